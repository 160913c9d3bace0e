// sections/particle_system.cpp: emission, update, drawing and the particle pool
// Owns:     nothing global; every particle system lives in its section's private data
// Not here: the two section types (particles.cpp), the placement expression (placement.cpp)
// Errors:   sectionError "particleEngine: particles_generate: ..." and "... particles_update: ..."
//           for failed evaluations; fatalError when the pool cannot grow

#include "sections/particle_system.h"

#include "expr/driver/exprevaldriver.h"
#include "expr/random.h"
#include "graphics/rendertarget.h"
#include "graphics/texture.h"
#include "graphics/video_settings.h"
#include "kernel/messages.h"
#include "models/layers.h"
#include "sections/catalogue.h"

#include <GL/glew.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

// ---- constants and types ----

// A run of particles carved out of one allocation. Blocks are chained in the
// order they were made; the particles follow the header in the same block.
struct ParticleBlock {
    ParticleBlock* next;
    int capacity;
    Particle* items() { return (Particle*)(this + 1); }
};

namespace {

enum {
    FIRST_BLOCK_CAPACITY = 1024,
    LARGEST_BLOCK_CAPACITY = 1 << 16,
};

const char* const inputNames[PARTICLE_INPUT_COUNT] = {"count", "px", "py", "pz", "px0", "py0", "pz0",
                                                      "r0",    "g0", "b0", "n",  "r",   "age"};
enum { IN_COUNT, IN_PX, IN_PY, IN_PZ, IN_PX0, IN_PY0, IN_PZ0, IN_R0, IN_G0, IN_B0, IN_N, IN_R, IN_AGE };

const char* const outputNames[PARTICLE_OUTPUT_COUNT] = {"red", "green", "blue", "alpha", "x",    "y",
                                                        "z",   "rx",    "ry",   "rz",    "size", "life"};

}  // namespace

// ---- static helpers ----

namespace {

ExpressionRecord* heldText(char* text) {
    ExpressionRecord* record = newSectionExpressionRecord();
    record->text = text;
    return record;
}

// The slot for the next particle: the rest of the current block, then the
// blocks kept from before the last clear, then a new block as large as all
// the others together (up to a limit).
Particle* takeParticle(ParticleSystem* ps) {
    ParticleBlock* block = ps->fillBlock;
    if (!block || ps->fillUsed == block->capacity) {
        ParticleBlock* next = block ? block->next : ps->blocks;
        if (!next) {
            int capacity = particlesCapacity(ps);
            if (capacity < FIRST_BLOCK_CAPACITY) capacity = FIRST_BLOCK_CAPACITY;
            if (capacity > LARGEST_BLOCK_CAPACITY) capacity = LARGEST_BLOCK_CAPACITY;
            next = (ParticleBlock*)malloc(sizeof(ParticleBlock) + (size_t)capacity * sizeof(Particle));
            if (!next) fatalError("particleEngine: out of memory for %d more particles", capacity);
            next->next = nullptr;
            next->capacity = capacity;
            if (block) block->next = next;
            else ps->blocks = next;
        }
        ps->fillBlock = block = next;
        ps->fillUsed = 0;
    }
    return block->items() + ps->fillUsed++;
}

void readOutput(const double* address, double* field) {
    if (address) *field = *address;
}

}  // namespace

// ---- public: set-up ----

void particlesCompile(ParticleSystem* ps, char* generationText, char* updateText, char* placementText) {
    // Every text belongs to a record (freed with the section) before the
    // first compile can refuse the load.
    ps->placement.expression = heldText(placementText);
    ps->update = heldText(updateText);
    ps->generation = heldText(generationText);
    initExpression(ps->placement.expression);
    for (double*& output : ps->placement.outputs) output = nullptr;
    initExpression(ps->update);
    initExpression(ps->generation);

    // Every name a text mentions exists once it is compiled, and nothing else
    // creates outputs later, so the addresses are final now.
    for (int i = 0; i < PARTICLE_INPUT_COUNT; i++) {
        ps->inputs[i] = expressionInputAddress(ps->update, inputNames[i]);
        if (!ps->inputs[i]) fatalError("particleEngine: cannot create the variable %s", inputNames[i]);
    }
    for (int i = 0; i < PARTICLE_OUTPUT_COUNT; i++)
        ps->outputs[i] = expressionVariableAddress(ps->update, outputNames[i]);
    ps->rateOutput = expressionVariableAddress(ps->generation, "rate");
    ps->initialOutput = expressionVariableAddress(ps->generation, "initialParticles");
}

// ---- public: the frame ----

void particlesEmit(ParticleSystem* ps, float frameStep, float runTime) {
    evaluateExpressionRecord(ps->generation, "particleEngine: particles_generate");
    readOutput(ps->rateOutput, &ps->rate);
    readOutput(ps->initialOutput, &ps->initialParticles);

    double k;
    if (ps->firstGeneration) {
        k = ps->initialParticles;
        ps->firstGeneration = 0;
    } else {
        k = frameStep * ps->rate;
    }
    k += ps->carry;
    // Truncated toward zero like an int conversion, without its overflow.
    double whole = std::isfinite(k) ? std::trunc(k) : 0;
    ps->carry = (float)(k - whole);
    if (!(k > 0) || whole < 1) return;
    // No emitter to pick from: nothing is born (the pick would divide by zero).
    if (ps->emitterCount <= 0) return;
    if (whole > (double)(INT_MAX - ps->count))
        sectionError("particleEngine: particles_generate: too many particles (%.0f)", whole);

    int made = (int)whole;
    for (int i = 0; i < made; i++) {
        Particle* p = takeParticle(ps);
        memset(p, 0, sizeof *p);
        int e = exprRand() % ps->emitterCount;
        for (int c = 0; c < 3; c++) {
            p->position[c] = p->birthPosition[c] = ps->emitterPositions[e][c];
            p->birthColour[c] = ps->emitterColours[e][c];
        }
        p->birthTime = runTime;
        p->life = 1;
        p->size = 1;
        if (ps->head) {
            p->next = ps->head;
            p->previous = ps->head->previous;
            ps->head->previous->next = p;
            ps->head->previous = p;
        } else {
            ps->head = p->next = p->previous = p;
        }
        ps->count++;
    }
}

void particlesUpdate(ParticleSystem* ps, float runTime) {
    double** in = ps->inputs;
    double* const* out = ps->outputs;
    *in[IN_COUNT] = ps->count;
    Particle* p = ps->head;
    for (int n = 0; n < ps->count; n++, p = p->next) {
        if (!(p->life >= 0)) continue;
        double age = (double)runTime - p->birthTime;
        if (!(age >= 0)) continue;
        *in[IN_PX] = p->position[0];
        *in[IN_PY] = p->position[1];
        *in[IN_PZ] = p->position[2];
        *in[IN_PX0] = p->birthPosition[0];
        *in[IN_PY0] = p->birthPosition[1];
        *in[IN_PZ0] = p->birthPosition[2];
        *in[IN_R0] = p->birthColour[0];
        *in[IN_G0] = p->birthColour[1];
        *in[IN_B0] = p->birthColour[2];
        *in[IN_N] = n;
        *in[IN_R] = std::sqrt(p->position[0] * p->position[0] + p->position[1] * p->position[1] +
                              p->position[2] * p->position[2]);
        *in[IN_AGE] = age;
        evaluateExpressionRecord(ps->update, "particleEngine: particles_update");
        for (int c = 0; c < 4; c++) readOutput(out[c], &p->colour[c]);
        for (int c = 0; c < 3; c++) readOutput(out[4 + c], &p->position[c]);
        for (int c = 0; c < 3; c++) readOutput(out[7 + c], &p->rotation[c]);
        readOutput(out[10], &p->size);
        readOutput(out[11], &p->life);
    }
}

namespace {

// One corner of a particle's quad, as the arrays give it to the driver.
struct ParticleCorner {
    float s, t;
    float colour[4];
    float position[3];
};

// written by: particlesDraw / read by: the driver during its draws. Grown to
// the largest count drawn and kept, so that steady frames allocate nothing.
std::vector<ParticleCorner> particleCorners;

// The old path: every corner sent on its own, unrotated particles in shared
// GL_QUADS batches (kept for comparison and for drivers without arrays).
void drawParticlesImmediate(ParticleSystem* ps, const double right[3], const double up[3]) {
    const double aspect = dvideo.aspectRatio;
    const double s = ps->spriteS, t = ps->spriteT;
    bool batchOpen = false;
    Particle* p = ps->head;
    for (int n = 0; n < ps->count; n++, p = p->next) {
        if (!(p->life > 0)) continue;
        double a[3], b[3], v[3];
        for (int c = 0; c < 3; c++) {
            a[c] = right[c] * (p->size * aspect);
            b[c] = up[c] * p->size;
        }
        bool rotated = p->rotation[0] != 0 || p->rotation[1] != 0 || p->rotation[2] != 0;
        if (rotated) {
            if (batchOpen) glEnd();
            batchOpen = false;
            glPushMatrix();
            glRotated(p->rotation[0], 1, 0, 0);
            glRotated(p->rotation[1], 0, 1, 0);
            glRotated(p->rotation[2], 0, 0, 1);
        }
        glColor4d(p->colour[0], p->colour[1], p->colour[2], p->colour[3]);
        if (!batchOpen) glBegin(GL_QUADS);
        batchOpen = true;
        const double* pos = p->position;
        glTexCoord2d(0, t);
        for (int c = 0; c < 3; c++) v[c] = pos[c] - a[c] + b[c];
        glVertex3dv(v);
        glTexCoord2d(s, t);
        for (int c = 0; c < 3; c++) v[c] = pos[c] + a[c] + b[c];
        glVertex3dv(v);
        glTexCoord2d(s, 0);
        for (int c = 0; c < 3; c++) v[c] = pos[c] + a[c] - b[c];
        glVertex3dv(v);
        glTexCoord2d(0, 0);
        for (int c = 0; c < 3; c++) v[c] = pos[c] - a[c] - b[c];
        glVertex3dv(v);
        if (rotated) {
            glEnd();
            batchOpen = false;
            glPopMatrix();
        }
    }
    if (batchOpen) glEnd();
}

// The same quads from arrays: the corners of all live particles in one
// array, unrotated stretches drawn with one call each, a rotated particle
// with its own matrix.
void drawParticlesFromArrays(ParticleSystem* ps, const double right[3], const double up[3]) {
    const double aspect = dvideo.aspectRatio;
    const float s = ps->spriteS, t = ps->spriteT;
    if (particleCorners.size() < (size_t)ps->count * 4) particleCorners.resize((size_t)ps->count * 4);
    ParticleCorner* corners = particleCorners.data();
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glVertexPointer(3, GL_FLOAT, sizeof(ParticleCorner), corners[0].position);
    glColorPointer(4, GL_FLOAT, sizeof(ParticleCorner), corners[0].colour);
    glTexCoordPointer(2, GL_FLOAT, sizeof(ParticleCorner), &corners[0].s);

    static const float cornerSides[4][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};   // along right, along up
    const float cornerUv[4][2] = {{0, t}, {s, t}, {s, 0}, {0, 0}};
    int used = 0, pending = 0;   // corners filled; first corner not yet drawn
    const Particle* last = nullptr;
    Particle* p = ps->head;
    for (int n = 0; n < ps->count; n++, p = p->next) {
        if (!(p->life > 0)) continue;
        double a[3], b[3];
        for (int c = 0; c < 3; c++) {
            a[c] = right[c] * (p->size * aspect);
            b[c] = up[c] * p->size;
        }
        ParticleCorner* q = corners + used;
        for (int k = 0; k < 4; k++) {
            q[k].s = cornerUv[k][0];
            q[k].t = cornerUv[k][1];
            for (int c = 0; c < 4; c++) q[k].colour[c] = (float)p->colour[c];
            for (int c = 0; c < 3; c++)
                q[k].position[c] = (float)(p->position[c] + cornerSides[k][0] * a[c] + cornerSides[k][1] * b[c]);
        }
        last = p;
        bool rotated = p->rotation[0] != 0 || p->rotation[1] != 0 || p->rotation[2] != 0;
        if (rotated) {
            if (used > pending) glDrawArrays(GL_QUADS, pending, used - pending);
            glPushMatrix();
            glRotated(p->rotation[0], 1, 0, 0);
            glRotated(p->rotation[1], 0, 1, 0);
            glRotated(p->rotation[2], 0, 0, 1);
            glDrawArrays(GL_QUADS, used, 4);
            glPopMatrix();
            pending = used + 4;
        }
        used += 4;
    }
    if (used > pending) glDrawArrays(GL_QUADS, pending, used - pending);
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    // Leave the current colour and coordinates as the corners sent one by one would.
    if (last) {
        glColor4d(last->colour[0], last->colour[1], last->colour[2], last->colour[3]);
        glTexCoord2d(0, 0);
    }
}

}  // namespace

void particlesDraw(ParticleSystem* ps) {
    if (ps->count == 0) return;
    int texture = dtargets.rtt[ps->spriteTexture];
    tex_set_flags(texture, TEX_MODULATE);
    tex_bind(texture);
    if (ps->depthOff == 1) glDisable(GL_DEPTH_TEST);

    // The viewer's right and up in the space the particles are placed in:
    // quads spanned by them face the camera.
    double m[16];
    glGetDoublev(GL_MODELVIEW_MATRIX, m);
    const double right[3] = {m[0], m[4], m[8]}, up[3] = {m[1], m[5], m[9]};
    if (layers_immediate()) drawParticlesImmediate(ps, right, up);
    else drawParticlesFromArrays(ps, right, up);

    tex_set_flags(texture, 0);
    if (ps->depthOff == 1) glEnable(GL_DEPTH_TEST);
}

void particlesClear(ParticleSystem* ps) {
    ps->head = nullptr;
    ps->count = 0;
    ps->fillBlock = nullptr;
    ps->fillUsed = 0;
}

void particlesRelease(ParticleSystem* ps) {
    particlesClear(ps);
    while (ps->blocks) {
        ParticleBlock* next = ps->blocks->next;
        free(ps->blocks);
        ps->blocks = next;
    }
    free(ps->emitterPositions);
    free(ps->emitterColours);
    ps->emitterPositions = nullptr;
    ps->emitterColours = nullptr;
    ps->emitterCount = 0;
}

int particlesCapacity(const ParticleSystem* ps) {
    long total = 0;
    for (const ParticleBlock* b = ps->blocks; b; b = b->next) total += b->capacity;
    return total > INT_MAX ? INT_MAX : (int)total;
}
