// The particle engine: emission, update and drawing on a system driven
// directly; the loads of particleMatrix2 and particleTex2 on small files; and
// particles drawn by the real program, read back from its recorded frames.

#include "expr/driver/exprevaldriver.h"
#include "expr/random.h"
#include "graphics/rendertarget.h"
#include "graphics/texture.h"
#include "graphics/video.h"
#include "graphics/video_settings.h"
#include "kernel/kernel.h"
#include "kernel/section.h"
#include "platform/driver_libraries.h"
#include "sections/particle_system.h"
#include "../support/current_section.h"
#include "../support/engine_run.h"

#include <GL/glew.h>
#include <SDL/SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

// A null record is skipped; otherwise what the record holds is released first and then the record
// block itself is freed, so the record must not be used afterwards.
void freeRecord(ExpressionRecord* record) {
    if (!record) return;
    freeExpressionRecord(record);
    free(record);
}

// Releases the particles, then the three compiled expression records, but not the ParticleSystem
// itself; when the system lives in section data, as in loadEmitters, the caller frees that block
// after this call.
void releaseSystem(ParticleSystem* ps) {
    particlesRelease(ps);
    freeRecord(ps->placement.expression);
    freeRecord(ps->update);
    freeRecord(ps->generation);
}

// A particle system with the given emitters and expressions, driven frame by
// frame as a particle section drives it (without the placement and drawing).
struct System {
    // frame() writes this section's runTime before each emission, so expressions see the same time
    // that is passed to the engine.
    CurrentSection section{"particleMatrix2"};
    ParticleSystem ps{};
    // Run time of the next frame; it starts at 0 and grows by each frame's step, so the first
    // frame emits and updates at time 0.
    float runTime = 0;

    // Emitter i sits at (i, 0, 0) with colour (0.5, 0, 0); calloc zeroes every other coordinate
    // and channel. Tests read the emitter index back from a particle's x and expect red 0.5 from
    // birth.
    System(const std::string& generation, const std::string& update, int emitters = 1) {
        ps.emitterCount = emitters;
        if (emitters > 0) {
            ps.emitterPositions = (double(*)[3])calloc(emitters, sizeof *ps.emitterPositions);
            ps.emitterColours = (double(*)[3])calloc(emitters, sizeof *ps.emitterColours);
            for (int i = 0; i < emitters; i++) {
                ps.emitterPositions[i][0] = i;
                ps.emitterColours[i][0] = 0.5;
            }
        }
        // The texts are duplicated before compiling. The placement text is an identity transform:
        // no translation or rotation, and scale 1.
        particlesCompile(&ps, strdup(generation.c_str()), strdup(update.c_str()),
                         strdup("tx=0;ty=0;tz=0;rx=0;ry=0;rz=0;sx=1;sy=1;sz=1;"));
        // Makes the first emission produce initialParticles. Later frames use only the rate; in
        // the second emission case 7 particles are born first, then 100 × 0.05 = 5.
        ps.firstGeneration = 1;
    }
    ~System() { releaseSystem(&ps); }

    // One frame of frameStep seconds; returns the particles born in it.
    int frame(float frameStep) {
        // Births are counted as the change in ps.count, which holds because particles are never
        // removed during a frame.
        int before = ps.count;
        section.s.runTime = runTime;
        // Emission comes before the update, so particles born this frame are updated once at the
        // same run time, with age 0.
        particlesEmit(&ps, frameStep, runTime);
        particlesUpdate(&ps, runTime);
        runTime += frameStep;
        return ps.count - before;
    }

    // Takes n steps along next from the head, with no bounds check; because the list is circular,
    // n ≥ count wraps back to older particles.
    Particle* particle(int n) {
        Particle* p = ps.head;
        while (n-- > 0) p = p->next;
        return p;
    }
};

}  // namespace

// ---- the engine on its own ----

TEST(ParticleEmission, CarriesFractionsFromFrameToFrame) {
    // steps[i] is the length of frame i, and born[i] is how many particles that frame must
    // produce.
    struct Case {
        const char* what;
        std::string generation;
        int emitters;
        std::vector<float> steps;   // the first frame makes initialParticles
        std::vector<int> born;
    };
    // Case one: the first frame gives only initialParticles (0); the next three add 0.4 each,
    // reaching 0.4, 0.8, then 1.2, so one particle is born in frame four and 0.2 carries over.
    // Case two: 7, then 5, then 2.5 gives 2 with 0.5 kept, then 2.5 + 0.5 gives 3.
    std::vector<Case> cases = {
        {"rate 10 at 0.04 s a frame", "rate=10;initialParticles=0;", 1, {0.04f, 0.04f, 0.04f, 0.04f},
         {0, 0, 0, 1}},
        {"initial particles, then the rate", "rate=100;initialParticles=7;", 3, {0.04f, 0.05f, 0.025f, 0.025f},
         {7, 5, 2, 3}},
        {"a fractional start is carried", "rate=0;initialParticles=2.5;", 1, {0.04f, 0.04f}, {2, 0}},
        {"paused: nothing is born", "rate=1000;initialParticles=0;", 1, {0, 0, 0}, {0, 0, 0}},
        {"no emitters: nothing is born", "rate=1000;initialParticles=5;", 0, {0.04f, 0.04f}, {0, 0}},
        {"names the expression never assigns count as 0", "a=1;", 2, {1, 1}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        System sys(c.generation, "x=px;", c.emitters);
        std::vector<int> born;
        for (float step : c.steps) born.push_back(sys.frame(step));
        EXPECT_EQ(born, c.born);
    }
}

// Each new particle takes one exprRand() value modulo the emitter count. Reseeding with the same
// seed before emitting lets the test predict every particle's emitter.
TEST(ParticleEmission, NewParticlesStartAtAnEmitterChosenByTheSharedGenerator) {
    System sys("rate=0;initialParticles=20;", "a=1;", 3);
    // Only emitter 2 gets y = 7 and blue 0.25, so these two values show which emitter a particle
    // came from.
    sys.ps.emitterPositions[2][1] = 7;
    sys.ps.emitterColours[2][2] = 0.25;
    exprSrand(99);
    std::vector<int> expected;
    for (int i = 0; i < 20; i++) expected.push_back(exprRand() % 3);
    exprSrand(99);
    sys.section.s.runTime = 1.5f;
    particlesEmit(&sys.ps, 0.04f, 1.5f);
    ASSERT_EQ(sys.ps.count, 20);
    for (int i = 0; i < 20; i++) {
        Particle* p = sys.particle(i);
        int e = expected[i];
        EXPECT_EQ(p->position[0], e);
        EXPECT_EQ(p->birthPosition[0], e);
        EXPECT_EQ(p->position[1], e == 2 ? 7 : 0);
        EXPECT_EQ(p->birthColour[0], 0.5);
        EXPECT_EQ(p->birthColour[2], e == 2 ? 0.25 : 0);
        // The emission time passed in becomes birthTime; the new particle starts with life 1, size
        // 1, alpha 0 and no rotation.
        EXPECT_EQ(p->birthTime, 1.5);
        EXPECT_EQ(p->life, 1);
        EXPECT_EQ(p->size, 1);
        EXPECT_EQ(p->colour[3], 0);
        EXPECT_EQ(p->rotation[0], 0);
    }
    // The list is circular, oldest first.
    EXPECT_EQ(sys.ps.head->previous, sys.particle(19));
    EXPECT_EQ(sys.particle(19)->next, sys.ps.head);
}

// The update reads birth colour (r0, g0, b0), index n, count, age and positions. Particle n=0 gets
// life -1, n=1 gets 0 and n=2 gets 0.5.
TEST(ParticleUpdate, ReadsTheOutputsItsInputsGive) {
    System sys("rate=0;initialParticles=3;",
               "red=r0;green=n;blue=count;alpha=age;x=px+1;y=py0+r;z=pz;rx=g0;ry=b0;rz=3;size=size*2;"
               "life=if(equal(n,0),-1,if(equal(n,1),0,0.5));",
               1);
    // With px 0 and py0 4, the expression x = px + 1 gives 1 and y = py0 + r = 4 + 4 gives 8.
    sys.ps.emitterPositions[0][1] = 4;   // emitter (0, 4, 0): r = 4 at birth
    sys.frame(0.5f);
    // Born and updated once at run time 0.
    for (int n = 0; n < 3; n++) {
        Particle* p = sys.particle(n);
        EXPECT_EQ(p->colour[0], 0.5);
        EXPECT_EQ(p->colour[1], n);
        EXPECT_EQ(p->colour[2], 3);
        EXPECT_EQ(p->colour[3], 0);
        EXPECT_EQ(p->position[0], 1);
        EXPECT_EQ(p->position[1], 8);
        EXPECT_EQ(p->rotation[2], 3);
        EXPECT_EQ(p->size, 0);   // size*2 reads the variable, which held 0, not the particle
    }
    // Second frame: life -1 is never updated again, life 0 still is.
    sys.frame(0.5f);
    EXPECT_EQ(sys.particle(0)->position[0], 1);
    EXPECT_EQ(sys.particle(0)->life, -1);
    EXPECT_EQ(sys.particle(1)->position[0], 2);
    EXPECT_EQ(sys.particle(1)->colour[3], 0.5);
    EXPECT_EQ(sys.particle(2)->position[0], 2);
    EXPECT_EQ(sys.ps.count, 3);   // dead particles stay in the list and the count
}

// Frames of length 0 still run the update: three frames give x = 0 + 1 + 1 + 1 = 3.
TEST(ParticleUpdate, RunsWhilePausedAndSkipsParticlesNotYetBorn) {
    System sys("rate=0;initialParticles=2;", "x=px+1;", 1);
    sys.frame(0);
    sys.frame(0);
    sys.frame(0);
    ASSERT_EQ(sys.ps.count, 2);
    EXPECT_EQ(sys.particle(0)->position[0], 3);
    // A particle whose birth time lies ahead of the run time (age < 0) waits.
    sys.particle(1)->birthTime = 100;
    sys.frame(0);
    EXPECT_EQ(sys.particle(0)->position[0], 4);
    EXPECT_EQ(sys.particle(1)->position[0], 3);
}

// Outputs the update text does not assign keep their earlier values: y stays at the emitter's 5,
// and life and size keep their birth defaults of 1.
TEST(ParticleUpdate, OutputsTheTextNeverMentionsKeepTheParticlesValues) {
    System sys("rate=0;initialParticles=1;", "x=px+2;", 1);
    sys.ps.emitterPositions[0][1] = 5;
    sys.frame(0.1f);
    Particle* p = sys.particle(0);
    EXPECT_EQ(p->position[0], 2);
    EXPECT_EQ(p->position[1], 5);
    EXPECT_EQ(p->life, 1);
    EXPECT_EQ(p->size, 1);
}

TEST(ParticlePool, ManyParticlesComeFromFewBlocksThatAClearKeeps) {
    // 5000 initial particles are shared out among four emitters; the capacity bounds show the pool
    // grew to hold them without a huge overshoot.
    System sys("rate=0;initialParticles=5000;", "a=1;", 4);
    sys.frame(0.04f);
    ASSERT_EQ(sys.ps.count, 5000);
    int capacity = particlesCapacity(&sys.ps);
    EXPECT_GE(capacity, 5000);
    EXPECT_LT(capacity, 20000);
    // Walking the list visits every particle once, in birth order.
    int visited = 0;
    Particle* p = sys.ps.head;
    do {
        visited++;
        p = p->next;
    } while (p != sys.ps.head && visited <= 5000);
    EXPECT_EQ(visited, 5000);

    // Clearing empties the list but keeps the pool. firstGeneration has to be set again, or the
    // next frame would give no initialParticles.
    particlesClear(&sys.ps);
    EXPECT_EQ(sys.ps.count, 0);
    EXPECT_EQ(sys.ps.head, nullptr);
    sys.ps.firstGeneration = 1;
    sys.frame(0.04f);
    EXPECT_EQ(sys.ps.count, 5000);
    EXPECT_EQ(particlesCapacity(&sys.ps), capacity);   // reused, not grown
}

// ---- loads and drawing in-process ----

namespace {

// Builds a chunk: a 2-byte little-endian id, then a 4-byte little-endian length that includes the
// 6-byte header, then the content. For example, 10 bytes of content give a length of 16.
std::string chunk(uint16_t id, const std::string& content) {
    std::string out;
    uint32_t length = 6 + (uint32_t)content.size();
    out.push_back((char)(id & 0xFF));
    out.push_back((char)(id >> 8));
    for (int i = 0; i < 4; i++) out.push_back((char)(length >> (8 * i)));
    return out + content;
}

// A .3ds file of one object with these vertices (file coordinates).
std::string object3ds(const std::vector<float>& xyz) {
    // The vertex list is a 16-bit little-endian count followed by the floats in host byte order,
    // three per vertex.
    std::string vertices;
    uint16_t count = (uint16_t)(xyz.size() / 3);
    vertices.push_back((char)(count & 0xFF));
    vertices.push_back((char)(count >> 8));
    for (float f : xyz) vertices.append((const char*)&f, 4);
    std::string mesh = chunk(0x4100, chunk(0x4110, vertices));
    // Five nested chunks; the third begins with the name "dots" and its NUL (the length 5 keeps
    // the terminator), ahead of the two chunks that carry the vertex list.
    return chunk(0x4D4D, chunk(0x3D3D, chunk(0x4000, std::string("dots", 5) + mesh)));
}

// A 32-bit TGA, pixels given as RGBA rows bottom to top.
void writeTga32(const std::string& path, int w, int h, const std::vector<unsigned char>& rgba) {
    // The 18-byte TGA header: image type 2 (uncompressed true colour), 32 bits a pixel and 8 alpha
    // bits. Only the low byte of width and height is written, so both must stay below 256.
    std::string out(18, '\0');
    out[2] = 2;
    out[12] = (char)w;
    out[14] = (char)h;
    out[16] = 32;
    out[17] = 8;
    // TGA stores channels as blue, green, red, alpha, so each RGBA input pixel is reordered on the
    // way out.
    for (int i = 0; i < w * h; i++) {
        out.push_back((char)rgba[i * 4 + 2]);
        out.push_back((char)rgba[i * 4 + 1]);
        out.push_back((char)rgba[i * 4 + 0]);
        out.push_back((char)rgba[i * 4 + 3]);
    }
    writeFile(path, out);
}

std::vector<std::string> strings(const std::string& file, const std::string& generation, const std::string& update) {
    // Ten section strings: the file, the generation and update texts, four empty ones, then
    // translation, rotation and scale placement texts that leave positions unchanged.
    return {file, generation, update, "", "", "", "", "tx=0;ty=0;tz=0;", "rx=0;ry=0;rz=0;", "sx=1;sy=1;sz=1;"};
}

// Positions are compared exactly. Colours come from byte values times 1/255 and get a 1e-6
// tolerance.
struct Emitter {
    double x, y, z, r, g, b;
    bool operator==(const Emitter& o) const {
        return x == o.x && y == o.y && z == o.z && std::fabs(r - o.r) < 1e-6 && std::fabs(g - o.g) < 1e-6 &&
               std::fabs(b - o.b) < 1e-6;
    }
};

std::ostream& operator<<(std::ostream& os, const Emitter& e) {
    return os << "(" << e.x << "," << e.y << "," << e.z << " / " << e.r << "," << e.g << "," << e.b << ")";
}

// Loads a section of the type and returns its emitters; the system is released.
std::vector<Emitter> loadEmitters(const char* type, std::vector<float> params, const std::string& file,
                                  int* depthOff = nullptr) {
    // Every load uses initialParticles=3, so the single emission below must give 3 particles when
    // any emitter exists.
    CurrentSection section(type, params, strings(file, "initialParticles=3;", "x=px;"));
    sectionTypes[section.s.type].load();
    ParticleSystem* ps = (ParticleSystem*)section.s.vars;   // the system leads the private data
    std::vector<Emitter> out;
    for (int i = 0; i < ps->emitterCount; i++) {
        const double* p = ps->emitterPositions[i];
        const double* c = ps->emitterColours[i];
        out.push_back({p[0], p[1], p[2], c[0], c[1], c[2]});
    }
    if (depthOff) *depthOff = ps->depthOff;
    // An empty emitter set makes no particle, and nothing divides by zero.
    section.s.runTime = 0;
    particlesEmit(ps, 0.04f, 0);
    // With zero emitters the emission must give no particles rather than pick an emitter modulo
    // zero.
    EXPECT_EQ(ps->count, ps->emitterCount ? 3 : 0);
    releaseSystem(ps);
    // The section's private block is freed here because releaseSystem leaves the system's own
    // memory alone.
    free(section.s.vars);
    return out;
}

}  // namespace

TEST(ParticleLoads, EmittersFromTheBrightPixelsOfAnImage) {
    std::string dir = makeTempDir("vorlant-particles");
    // 3 x 2, rows bottom to top: the decoder stores the top row first.
    writeTga24(dir + "/rgb.tga", 3, 2, {255, 0, 0, 10, 10, 10, 0, 0, 0,         // bottom
                                        90, 90, 93, 0, 0, 0, 255, 255, 255});   // top
    // Alpha values of 0, 255 and 9 are mixed across the pixels, yet the expected emitters are the
    // same as the 24-bit file's.
    writeTga32(dir + "/rgba.tga", 3, 2, {255, 0, 0, 0, 10, 10, 10, 255, 0, 0, 0, 255,
                                         90, 90, 93, 0, 0, 0, 0, 255, 255, 255, 255, 9});
    // Roughly 1/255, the factor that turns a byte channel into a colour from 0 to 1.
    const double k = 0.0039215686;
    struct Case {
        const char* what;
        std::string file;
        float threshold;
        std::vector<Emitter> emitters;
    };
    // Emitters are listed stored-top-row first. The mean of (90, 90, 93) is 91, red (255, 0, 0)
    // gives 85 and grey gives 10. Black pixels are missing even at threshold 0, so a pixel needs a
    // mean strictly above the threshold.
    std::vector<Emitter> all = {{-1, -1, 0, 90 * k, 90 * k, 93 * k},
                                {1, -1, 0, 1, 1, 1},
                                {-1, 0, 0, 1, 0, 0},
                                {0, 0, 0, 10 * k, 10 * k, 10 * k}};
    std::vector<Case> cases = {
        {"threshold 0", dir + "/rgb.tga", 0, all},
        {"means above 84 only", dir + "/rgb.tga", 84, {all[0], all[1], all[2]}},
        {"a mean of 91 is not above 91", dir + "/rgb.tga", 91, {all[1]}},
        {"threshold 255 finds none", dir + "/rgb.tga", 255, {}},
        {"32-bit: alpha plays no part", dir + "/rgba.tga", 0, all},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(loadEmitters("particleTex2", {0, 0, c.threshold}, c.file), c.emitters);
    }
    runProgram({"/bin/rm", "-rf", dir});
}

TEST(ParticleLoads, EmittersFromTheVerticesOfTheFirstMeshAndTheDepthFlag) {
    std::string dir = makeTempDir("vorlant-particles");
    writeFile(dir + "/dots.3ds", object3ds({1, 2, 3, -4, 0, 0.5f}));
    writeFile(dir + "/none.3ds", object3ds({}));
    int depthOff = -1;
    // File vertex (x, y, z) becomes emitter (x, z, -y): (1, 2, 3) goes to (1, 3, -2). Mesh
    // emitters are white.
    EXPECT_EQ(loadEmitters("particleMatrix2", {9}, dir + "/dots.3ds", &depthOff),
              (std::vector<Emitter>{{1, 3, -2, 1, 1, 1}, {-4, 0.5, 0, 1, 1, 1}}));
    EXPECT_EQ(depthOff, 1) << "one param: depth testing off";
    // With a second parameter of 0, depth testing stays on (depthOff 0). The empty mesh yields no
    // emitters, and the emission check in loadEmitters expects no particles.
    loadEmitters("particleMatrix2", {9, 0}, dir + "/none.3ds", &depthOff);
    EXPECT_EQ(depthOff, 0);
    EXPECT_TRUE(loadEmitters("particleMatrix2", {0, 1}, dir + "/none.3ds").empty());
    runProgram({"/bin/rm", "-rf", dir});
}

class ParticleFailures : public testing::Test {
protected:
    // The threadsafe style runs each death test in a freshly started copy of the test binary
    // instead of a plain fork.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Each case must exit with code 1 and print a message matching the regex; the parentheses around
// the error number are escaped for that reason.
TEST_F(ParticleFailures, LoadAndEvaluationErrorsStopWithTheirMessages) {
    std::string dir = makeTempDir("vorlant-particles");
    writeFile(dir + "/dots.3ds", object3ds({1, 2, 3}));
    struct Case {
        const char* type;
        std::vector<float> params;
        std::string file, generation, update;
        // Expression errors appear only when particles are generated or updated, so those cases
        // emit and update after loading.
        bool render;
        const char* message;
    };
    std::vector<Case> cases = {
        {"particleMatrix2", {0}, dir + "/missing.3ds", "a=1;", "a=1;", false,
         "particleMatrix2: Error loading .*missing.3ds"},
        {"particleMatrix2", {10}, dir + "/dots.3ds", "a=1;", "a=1;", false,
         "particleMatrix2: Invalid texture buffer number: 10"},
        {"particleTex2", {-1}, dir + "/dots.3ds", "a=1;", "a=1;", false,
         "particleTex2: Invalid texture buffer number: -1"},
        {"particleMatrix2", {0}, dir + "/dots.3ds", "initialParticles=1/0;", "a=1;", true,
         "particleEngine: particles_generate: Expression evaluation Error \\(20\\): initialParticles=1/0;"},
        {"particleMatrix2", {0}, dir + "/dots.3ds", "initialParticles=1;", "x=1/0;", true,
         "particleEngine: particles_update: Expression evaluation Error \\(20\\): x=1/0;"},
    };
    for (const Case& c : cases) {
        CurrentSection section(c.type, c.params, strings(c.file, c.generation, c.update));
        EXPECT_EXIT(
            {
                sectionTypes[section.s.type].load();
                if (c.render) {
                    ParticleSystem* ps = (ParticleSystem*)section.s.vars;
                    particlesEmit(ps, 0.04f, 0);
                    particlesUpdate(ps, 0);
                }
            },
            testing::ExitedWithCode(1), c.message)
            << c.message;
    }
    runProgram({"/bin/rm", "-rf", dir});
}

class ParticleDrawing : public testing::Test {
protected:
    void SetUp() override {
        // Tests are skipped without an X display. Otherwise the setup opens a 64 × 64 GL window
        // with a 16-bit depth buffer.
        if (!getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 16);
        ASSERT_NE(SDL_SetVideoMode(64, 64, 0, SDL_OPENGL), nullptr) << SDL_GetError();
        keepDriverLibrariesLoaded();   // its lifelong allocations stay attributable
        glewInit();
        // A white sprite in rtt slot 0.
        int texture = tex_create(4, 4, GL_RGB, 3);
        // Fills four rows of row-pitch bytes, the whole 4 × 4 RGB image, with 255 so the sprite
        // draws in the particle's own colour.
        memset(const_cast<Texture*>(tex_get(texture))->pixels, 255, tex_row_pitch(4, 3) * 4);
        tex_set_flags(texture, TEX_LINEAR);
        tex_upload(texture, 0);
        dtargets.rtt[0] = texture;
        tex_reset_bind_cache();
        dvideo.aspectRatio = 1;
        glViewport(0, 0, 64, 64);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        // The view spans -8 to 8 on both axes over 64 pixels, 4 pixels a unit, so x = -6 lands at
        // pixel (−6 + 8) × 4 = 8.
        glOrtho(-8, 8, -8, 8, -10, 10);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glEnable(GL_TEXTURE_2D);
    }
    void TearDown() override { SDL_Quit(); }

    static unsigned char redAt(int x, int y) {
        unsigned char px[4];
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
        return px[0];
    }
};

// Four particles in a row at x = -6, -2, 2, 6 (pixels 8, 24, 40, 56): the
// update gives them lives 1, 0, -1 and 1, and the last one a turn about z.
TEST_F(ParticleDrawing, DrawsLiveParticlesAsSpritesWithTheirDepthFlag) {
    for (int depthOff : {0, 1}) {
        SCOPED_TRACE(depthOff ? "depth testing off" : "depth testing on");
        System sys("rate=0;initialParticles=4;",
                   "red=1;green=1;blue=1;alpha=1;x=px*4-6;y=0;z=0;size=1;"
                   "life=if(equal(n,1),0,if(equal(n,2),-1,1));rz=if(equal(n,3),90,0);",
                   4);
        exprSrand(1);
        // Four emitters were allocated, but only emitter 0 is used. The update puts every particle
        // at x = -6, so the loop below moves them to -6, -2, 2 and 6.
        sys.ps.emitterCount = 1;   // all four at emitter 0 at first
        sys.ps.spriteS = sys.ps.spriteT = 1;
        sys.ps.depthOff = depthOff;
        sys.frame(0);
        for (int n = 0; n < 4; n++) sys.particle(n)->position[0] = n * 4 - 6;

        glClearColor(0, 0, 0, 1);
        // With the depth cleared to 0 and GL_LESS, every fragment fails the depth test. A sprite
        // shows only when drawing turns depth testing off, and depth testing must be on again
        // afterwards.
        glClearDepth(0);   // everything lies behind the cleared depth
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        particlesDraw(&sys.ps);
        EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
        EXPECT_EQ(tex_get(dtargets.rtt[0])->flags, 0);

        int lit = depthOff ? 255 : 0;
        EXPECT_EQ(redAt(8, 32), lit) << "life 1";
        EXPECT_EQ(redAt(24, 32), 0) << "life 0 is not drawn";
        EXPECT_EQ(redAt(40, 32), 0) << "life -1 is not drawn";
        // Turned 90 degrees about z around the origin: (6, 0) goes to (0, 6).
        EXPECT_EQ(redAt(56, 32), 0);
        // The turn is applied about the origin, not about the particle, so particle 3's sprite
        // appears at pixel (32, 56) instead of (56, 32).
        EXPECT_EQ(redAt(32, 56), lit) << "rotated";
        glClearDepth(1);
    }
}

// The sprite covers texture coordinates 0 to (s, t), t upwards: an 8 x 8
// sprite whose bottom-left quarter is red, seen whole and through (0.5, 0.5).
TEST_F(ParticleDrawing, SpriteExtentSetsTheFarTextureCoordinates) {
    // Rows are written from the start of the buffer, which is t = 0 at the bottom. Red fills x < 4
    // and y < 4, and the rest is green.
    int texture = tex_create(8, 8, GL_RGB, 3);
    unsigned char* px = const_cast<Texture*>(tex_get(texture))->pixels;
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
            unsigned char* p = px + y * tex_row_pitch(8, 3) + x * 3;
            bool red = x < 4 && y < 4;
            p[0] = red ? 255 : 0;
            p[1] = red ? 0 : 255;
            p[2] = 0;
        }
    tex_set_flags(texture, TEX_LINEAR | TEX_CLAMP_TO_EDGE);
    tex_upload(texture, 0);
    dtargets.rtt[1] = texture;
    struct Case {
        float extent;
        int x, y;
        bool red;
    };
    // The size-2 sprite at the origin covers at least pixels 26 to 38 around the centre 32. At
    // extent 1 only the lower-left quarter is red; at extent 0.5 the whole sprite samples the red
    // quarter, so (34, 34) is red too.
    const Case cases[] = {{1, 26, 26, true},  {1, 38, 38, false}, {1, 26, 38, false}, {1, 38, 26, false},
                          {0.5f, 26, 26, true}, {0.5f, 34, 34, true}, {0.5f, 26, 34, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE("extent " + std::to_string(c.extent) + " at " + std::to_string(c.x) + "," + std::to_string(c.y));
        System sys("rate=0;initialParticles=1;", "red=1;green=1;blue=1;alpha=1;size=2;", 1);
        sys.ps.spriteTexture = 1;
        sys.ps.spriteS = sys.ps.spriteT = c.extent;
        sys.frame(0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // Clears the bind cache so this case's texture is bound again rather than assumed to be
        // still bound from the last draw.
        tex_reset_bind_cache();
        particlesDraw(&sys.ps);
        unsigned char rgba[4];
        glReadPixels(c.x, c.y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        EXPECT_EQ(rgba[0], c.red ? 255 : 0);
        EXPECT_EQ(rgba[1], c.red ? 0 : 255);
    }
}

// ---- the real program ----

namespace {

// Must match gl_width and gl_height in the script below.
enum { WIDTH = 160, HEIGHT = 120 };

struct Rgb {
    int r, g, b;
};

// A camera section whose position comes from the eye expression, looking at the origin with a 90
// degree field of view.
std::string camera(const char* eye, float start, float end, int layer) {
    return "[camera2]\nstart " + std::to_string(start) + "\nend " + std::to_string(end) + "\nlayer " +
           std::to_string(layer) + "\nstring " + eye +
           "\nstring lookX=0;lookY=0;lookZ=0;\nstring angX=0;angY=0;angZ=0;\nstring fov=90;roll=0;\n"
           "string zNear=1;\nstring zFar=1000;\n";
}

// params carries the timing lines and fParams. The ten strings follow: image, generation, update,
// four "a=0;" fillers and the identity placement.
std::string particleSection(const std::string& type, const std::string& params, const std::string& image,
                            const std::string& generation, const std::string& update) {
    std::string text = "[" + type + "]\n" + params + "string " + image + "\nstring " + generation + "\nstring " +
                       update + "\n";
    for (int i = 0; i < 4; i++) text += "string a=0;\n";
    return text + "string tx=0;ty=0;tz=0;\nstring rx=0;ry=0;rz=0;\nstring sx=1;sy=1;sz=1;\n";
}

std::string timed(float start, float end, int layer) {
    return "start " + std::to_string(start) + "\nend " + std::to_string(end) + "\nlayer " + std::to_string(layer) +
           "\n";
}

// Maps fractions to the nearest pixel: 0.5 on a width of 160 gives (int)(0.5 × 159 + 0.5) = 80.
Rgb at(const Image& img, double fx, double fy) {
    const unsigned char* p = img.at((int)(fx * (img.width - 1) + 0.5), (int)(fy * (img.height - 1) + 0.5));
    return {p[0], p[1], p[2]};
}

// Allows 6 levels per channel for rounding in blending and recording.
bool near(Rgb a, Rgb b) { return abs(a.r - b.r) <= 6 && abs(a.g - b.g) <= 6 && abs(a.b - b.b) <= 6; }

std::string str(Rgb c) {
    return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

#define EXPECT_PIXEL(img, fx, fy, colour) \
    EXPECT_TRUE(near(at(img, fx, fy), colour)) << "at " << fx << "," << fy << ": " << str(at(img, fx, fy))

// Columns of the middle row that are not black.
std::vector<int> litColumns(const Image& img) {
    std::vector<int> columns;
    for (int x = 0; x < img.width; x++)
        if (img.at(x, img.height / 2)[1] > 20) columns.push_back(x);
    return columns;
}

}  // namespace

class ParticlePixels : public testing::Test {
protected:
    void SetUp() override {
        if (!getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    }
};

// The demo starts at 0.5 s, inside a section that began at 0; frames are
// recorded 4 a second, so frame n shows 0.5 + n / 4 seconds.
//   [0, 1.5)   a particle born when the seek lands, moving right with its age
//   [1.5, 2.5) a saved frame on particles seen from +z
//   [2.5, 3.5) the same seen from +x: they still face the camera
//   [3.5, 5)   a particle section restarted every 0.75 s by efxRepeat
TEST_F(ParticlePixels, SpritesFromASavedFrameFaceTheCameraAndInitStartsAfresh) {
    std::string dir = makeTempDir("vorlant-particles");
    std::vector<unsigned char> black(4 * 4 * 3, 0);
    writeTga24(dir + "/data/black.tga", 4, 4, black);
    writeTga24(dir + "/data/fonts/font.tga", 4, 4, black);
    writeTga24(dir + "/data/dot.tga", 1, 1, {255, 255, 255});
    // A 1 × 5 image: only its first and last stored pixels are white, and in the frames they give
    // particles 0.1 of the height above and below the centre.
    writeTga24(dir + "/data/ends.tga", 1, 5, {255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 255});
    makeDirs(dir + "/video");

    const std::string white = "red=1;green=1;blue=1;alpha=1;size=1;life=1;";
    const std::string moving = white + "x=age*8;y=0;z=0;";
    const std::string still = white + "x=px;y=py;z=pz;";
    const std::string counted = white + "x=n*2;y=0;z=0;";
    // The second fader's colour times 255: 0.2, 0.8 and 0.4 give 51, 204 and 102.
    const Rgb saved = {51, 204, 102}, none = {0, 0, 0};
    // Records 4 frames a second from 0.5 s to 5 s at 160 × 120 with sound off; frame files are
    // numbered from 0.
    std::string script = "sound 0\nrecord 1\nrecord_fps 4\ndemo_start 0.5\ndemo_end 5\ngl_width 160\n"
                         "gl_height 120\ngl_panoramic 0\n" + loadingSection();
    // A white sprite for the moving particles, then the saved colour.
    script += "[efxFader]\n" + timed(0, 1.5f, 1) + "fParams 1 1 1 1 1 1 1 1\n";
    script += "[saveBuffer]\n" + timed(0, 5, 2) + "fParams 4 1 1\n";
    script += "[efxFader]\n" + timed(1.5f, 5, 1) + "fParams 0.2 0.8 0.4 1 0.2 0.8 0.4 1\n";
    script += camera("posX=0;posY=0;posZ=10;", 0, 2.5f, 3);
    script += camera("posX=10;posY=0;posZ=0;", 2.5f, 3.5f, 3);
    script += camera("posX=0;posY=0;posZ=10;", 3.5f, 5, 3);
    script += particleSection("particleTex2", timed(0, 1.5f, 4) + "fParams 4\n", "data/dot.tga",
                              "initialParticles=1;rate=0;", moving);
    script += particleSection("particleTex2", timed(1.5f, 3.5f, 4) + "fParams 4 1 0\n", "data/ends.tga",
                              "initialParticles=40;rate=0;", still);
    // efxRepeat takes the repeated section's type and file as its first two strings, which is why
    // the image slot holds both lines.
    script += particleSection("efxRepeat", timed(3.5f, 5, 4) + "fParams 0.75 0.3 0 4\n",
                              "particleTex2\nstring data/dot.tga", "initialParticles=1;rate=4;", counted);
    writeFile(dir + "/data/demo.spo", script);

    RunResult r = runEngine(dir);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Frame files are named with the frame number padded to eight digits.
    auto frame = [&](int n) {
        char name[32];
        snprintf(name, sizeof name, "/video/%08d.tga", n);
        Image img = readTga(dir + name);
        EXPECT_TRUE(img.valid()) << name;
        EXPECT_EQ(img.width, WIDTH);
        return img;
    };

    // The seek: the section begins with its initial particle at age 0.
    Image first = frame(0), later = frame(2);
    // A missing frame has already failed inside the lambda; returning avoids reading pixels of an
    // invalid image.
    if (!first.valid() || !later.valid()) return;
    EXPECT_PIXEL(first, 0.5, 0.5, Rgb({255, 255, 255}));
    EXPECT_PIXEL(first, 0.62, 0.5, none);
    // Frame 2 is 1.0 s: age 0.5 puts the particle at x = 0.5 × 8 = 4, away from the centre but
    // still on the middle row.
    EXPECT_PIXEL(later, 0.5, 0.5, none);
    EXPECT_FALSE(litColumns(later).empty());

    // From +z and from +x the particles at y = -2 and 2 are squares of the
    // saved colour 0.1 of the height above and below the centre.
    for (int n : {6, 10}) {
        SCOPED_TRACE("frame " + std::to_string(n));
        Image img = frame(n);
        if (!img.valid()) return;
        EXPECT_PIXEL(img, 0.5, 0.6, saved);
        EXPECT_PIXEL(img, 0.5, 0.4, saved);
        EXPECT_PIXEL(img, 0.47, 0.6, saved);   // 8 pixels wide on either side: a face, not an edge
        EXPECT_PIXEL(img, 0.5, 0.5, none);
        EXPECT_PIXEL(img, 0.5, 0.75, none);
        EXPECT_PIXEL(img, 0.6, 0.6, none);
    }

    // Restarted at 3.5 and 4.25 s: each start clears the list and begins
    // again from initialParticles, one more particle a frame at x = 2 n.
    for (int n : {12, 13}) {
        SCOPED_TRACE("frames " + std::to_string(n) + " and " + std::to_string(n + 3));
        Image firstRun = frame(n), secondRun = frame(n + 3);
        if (!firstRun.valid() || !secondRun.valid()) return;
        EXPECT_FALSE(litColumns(firstRun).empty());
        EXPECT_EQ(litColumns(firstRun), litColumns(secondRun));
    }
    // Rate 4 adds one particle per 0.25 s frame at x = 2n, so one frame later the lit columns
    // differ.
    EXPECT_NE(litColumns(frame(12)), litColumns(frame(13)));
    // The directory is removed only after a pass, so a failing run leaves its frames on disk.
    if (!HasFailure()) runProgram({"/bin/rm", "-rf", dir});
}
