// No heap allocation by the engine's own code in a steady frame: after a
// first frame has built the buffers and grown the arrays, drawing layers,
// geometry that moves, particles and expressions with their engine variables
// calls no allocator from the engine. The allocator here counts the calls
// whose caller lies in this program's code (the engine is linked into it);
// the driver's own allocations come from its libraries and are not counted.
#include "draw_fixture.h"

#include <atomic>
#include <new>

#include "expr/driver/exprevaldriver.h"
#include "kernel/section.h"
#include "sections/particle_system.h"

#if defined(__SANITIZE_ADDRESS__)
#define DRAW_COUNTING_ALLOCATOR 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DRAW_COUNTING_ALLOCATOR 0
#endif
#endif
#ifndef DRAW_COUNTING_ALLOCATOR
#define DRAW_COUNTING_ALLOCATOR 1
#endif

#if DRAW_COUNTING_ALLOCATOR

extern "C" {
extern char __executable_start;
extern char etext;
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
}

namespace {
std::atomic<bool> counting{false};
std::atomic<long> engineAllocations{0};

inline void noteCaller(void* caller) {
    if (counting.load(std::memory_order_relaxed) && (char*)caller >= &__executable_start && (char*)caller < &etext)
        engineAllocations++;
}
}  // namespace

extern "C" {
void* malloc(size_t size) {
    noteCaller(__builtin_return_address(0));
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    noteCaller(__builtin_return_address(0));
    return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size) {
    noteCaller(__builtin_return_address(0));
    return __libc_realloc(p, size);
}
void free(void* p) { __libc_free(p); }
}

void* operator new(size_t size) {
    noteCaller(__builtin_return_address(0));
    void* p = __libc_malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    return p;
}
void* operator new[](size_t size) {
    noteCaller(__builtin_return_address(0));
    void* p = __libc_malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    return p;
}
void operator delete(void* p) noexcept { __libc_free(p); }
void operator delete[](void* p) noexcept { __libc_free(p); }
void operator delete(void* p, size_t) noexcept { __libc_free(p); }
void operator delete[](void* p, size_t) noexcept { __libc_free(p); }

#endif

using namespace drawtest;

namespace {

class SteadyFrame : public DrawTest {};

// One frame of everything the test draws.
struct FrameParts {
    Scene* still;
    Scene* moving;
    Layer* layers;
    ParticleSystem* particles;
    ExpressionRecord* expression;
    double* x;
};

void drawFrame(FrameParts& f, int frame) {
    DrawTest::clear();
    layers_draw(f.still, f.layers, 1);
    Mesh& grid = f.moving->meshes[0];
    for (int i = 0; i < grid.vertex_count; i++) grid.vertices[i].position[2] = 0.01f * ((i + frame) % 7);
    layers_scene_changed(f.moving);
    layers_draw(f.moving, f.layers, 0);
    particlesDraw(f.particles);
    for (int i = 0; i < 100; i++) {
        *f.x = i;
        setEngineVariables(f.expression);
        f.expression->error = evaluateExpression(f.expression->expression, &f.expression->value);
    }
    dkernel.frameCount++;
}

}  // namespace

TEST_F(SteadyFrame, TheEngineAllocatesNothingOnceItsBuffersAreBuilt) {
#if !DRAW_COUNTING_ALLOCATOR
    GTEST_SKIP() << "the sanitizer's allocator cannot be counted this way";
#else
    int texture = checker(8, 8, TEX_MODULATE);
    FrameParts f;
    f.still = makeScene(8, texture);
    f.moving = makeScene(8, texture);
    // Texture, shaded and wireframe layers, as a demo's objects use them.
    int modes[] = {LAYER_TEXTURE, LAYER_SHADED, LAYER_WIREFRAME, LAYER_FLAT, LAYER_VERTEXES, LAYER_NORMALS};
    Layer layers[6] = {};
    for (int i = 0; i < 6; i++) {
        layers[i].mode = modes[i];
        layers[i].line_width = 1;
        layers[i].cull_mode = GL_BACK;
        for (float& c : layers[i].color) c = 1;
        layers[i].next = i < 5 ? &layers[i + 1] : nullptr;
    }
    f.layers = layers;

    std::vector<Particle> particles(50);
    ParticleSystem ps = {};
    for (size_t i = 0; i < particles.size(); i++) {
        Particle& p = particles[i];
        p = {};
        p.position[0] = 0.01 * i;
        p.colour[0] = p.colour[3] = 1;
        p.size = 0.05;
        p.life = 1;
        if (i % 9 == 0) p.rotation[0] = 20;
        p.next = &particles[(i + 1) % particles.size()];
    }
    ps.head = &particles[0];
    ps.count = (int)particles.size();
    ps.spriteS = ps.spriteT = 1;
    f.particles = &ps;

    Section section = {};
    section.runTime = 1;
    dkernel.current = &section;
    ExpressionRecord* record = (ExpressionRecord*)calloc(1, sizeof(ExpressionRecord));
    record->text = strdup("u = sin(x * t) + cam_eye_x; v = u * beat;");
    initExpression(record);
    f.expression = record;
    f.x = expressionInputAddress(record, "x");

    drawFrame(f, 0);
    engineAllocations = 0;
    counting = true;
    for (int frame = 1; frame <= 3; frame++) {
        section.runTime = 1 + frame * 0.02f;
        drawFrame(f, frame);
    }
    counting = false;
    EXPECT_EQ(engineAllocations.load(), 0);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);

    // The count sees the engine's allocations at all: a first draw of a new
    // Scene builds its batch.
    Scene* fresh = makeScene(2, texture);
    counting = true;
    layers_draw(fresh, layers, 0);
    counting = false;
    EXPECT_GT(engineAllocations.load(), 0);

    dkernel.current = nullptr;
    freeExpressionRecord(record);
    free(record);
    for (Scene* s : {f.still, f.moving, fresh}) scene_free(s);
#endif
}
