// sections/particles.cpp: particleMatrix2 and particleTex2
// Owns:     the private data of the two types
// Not here: the particle engine itself (particle_system.cpp)
// Errors:   the shared load checks; "particleMatrix2: Error loading %s"; an rtt
//           number outside 0..9 is "<type>: Invalid texture buffer number: %i"
//
// Both types emit from fixed points: particleMatrix2 from the vertices of the
// first mesh of a 3DS object, particleTex2 from the pixels of an image that
// are brighter than a threshold. Strings: s0 the file, s1 the generation
// expression, s2..s6 the update expression, s7..s9 the placement expression.

#include "expr/driver/exprevaldriver.h"
#include "graphics/rendertarget.h"
#include "graphics/texture.h"
#include "graphics/video.h"
#include "kernel/holdings.h"
#include "kernel/kernel.h"
#include "kernel/messages.h"
#include "kernel/section.h"
#include "models/scene.h"
#include "sections/catalogue.h"
#include "sections/load_checks.h"
#include "sections/particle_system.h"
#include "sections/placement.h"
#include "sections/types.h"

#include <GL/glew.h>

#include <cstdint>
#include <cstdlib>

// ---- constants and types ----

namespace {

struct ParticleVars {
    ParticleSystem system;
    Scene* object;   // particleMatrix2: the emitter object
    int texture;     // particleTex2: the image's texture index
    int threshold;   // particleTex2: brightness a pixel must exceed, 0 ... 255
};

}  // namespace

// ---- static helpers ----

namespace {

void releaseSystem(uintptr_t system) { particlesRelease((ParticleSystem*)system); }

// The parts both loads share before their emitters: the counts, the sprite
// texture and the depth flag.
ParticleVars* loadCommon(const char* type) {
    checkSectionCounts();
    const Section* s = dkernel.current;
    int sprite = truncateToInt(s->params[0]);
    if (sprite < 0 || sprite >= RTT_COUNT) sectionError("%s: Invalid texture buffer number: %i", type, sprite);
    ParticleVars* v = sectionNewVars<ParticleVars>();
    // Emitters and the particle pool go with the section (replaced, deleted
    // or refused half-way in slave mode).
    holdings_take(releaseSystem, (uintptr_t)&v->system);
    v->system.spriteTexture = sprite;
    v->system.depthOff = s->paramCount == 1 ? 1 : truncateToInt(s->params[1]);
    return v;
}

void allocateEmitters(ParticleSystem* ps, int count) {
    ps->emitterCount = count;
    if (count == 0) return;
    ps->emitterPositions = (double(*)[3])malloc((size_t)count * sizeof *ps->emitterPositions);
    ps->emitterColours = (double(*)[3])malloc((size_t)count * sizeof *ps->emitterColours);
    if (!ps->emitterPositions || !ps->emitterColours)
        fatalError("particleEngine: out of memory for %d emitters", count);
}

// The three expressions and the sprite extent, which is the part of an rtt
// texture a screen copy fills at the time of loading.
void loadExpressions(ParticleSystem* ps) {
    particlesCompile(ps, joinSectionStrings(1, 1), joinSectionStrings(2, 5), joinSectionStrings(7, 3));
    ps->spriteS = dviewport.rttCoverageS;
    ps->spriteT = dviewport.rttCoverageT;
}

void renderParticles() {
    Section* s = dkernel.current;
    ParticleSystem* ps = &sectionVars<ParticleVars>()->system;
    sectionBlendBegin();
    sectionAlphaTestBegin();
    glPushMatrix();
    setEngineVariables(ps->update);
    setEngineVariables(ps->generation);
    particlesEmit(ps, dkernel.frameStep, s->runTime);
    placeObject(&ps->placement);
    particlesUpdate(ps, s->runTime);
    particlesDraw(ps);
    glPopMatrix();
    sectionAlphaTestEnd();
    sectionBlendEnd();
}

void initParticles() {
    ParticleSystem* ps = &sectionVars<ParticleVars>()->system;
    particlesClear(ps);
    ps->firstGeneration = 1;
}

void endParticles() { particlesClear(&sectionVars<ParticleVars>()->system); }

}  // namespace

// ---- particleMatrix2 ----

namespace particleMatrix2 {

void preload() {}

void load() {
    ParticleVars* v = loadCommon("particleMatrix2");
    const char* file = sectionString(0);
    v->object = model_load(file, 1);
    if (!v->object) sectionError("particleMatrix2: Error loading %s", file);
    ParticleSystem* ps = &v->system;
    // An object without meshes, or whose first mesh has no vertices, has no emitters.
    const Mesh* mesh = v->object->mesh_count > 0 ? &v->object->meshes[0] : nullptr;
    allocateEmitters(ps, mesh ? mesh->vertex_count : 0);
    for (int i = 0; i < ps->emitterCount; i++) {
        for (int c = 0; c < 3; c++) {
            ps->emitterPositions[i][c] = mesh->vertices[i].position[c];
            ps->emitterColours[i][c] = 1;
        }
    }
    loadExpressions(ps);
    ps->firstGeneration = 1;
}

void init() { initParticles(); }
void render() { renderParticles(); }
void end() { endParticles(); }

}  // namespace particleMatrix2

// ---- particleTex2 ----

namespace particleTex2 {

void preload() {}

void load() {
    ParticleVars* v = loadCommon("particleTex2");
    const Section* s = dkernel.current;
    v->threshold = s->paramCount > 2 ? truncateToInt(s->params[2]) : 0;
    v->texture = tex_load(sectionString(0), 0);
    const Texture* t = tex_get(v->texture);

    // Colour channels by the layout the decoder gave; 32-bit images are read
    // the same way and their alpha is ignored.
    int components = t->components;
    bool blueFirst = t->pixel_format == GL_BGR || t->pixel_format == GL_BGRA;
    if (components < 3 || !t->pixels)
        sectionError("particleTex2: %s: 24- or 32-bit image needed", sectionString(0));
    int pitch = tex_row_pitch(t->width, components);
    int red = blueFirst ? 2 : 0, blue = blueFirst ? 0 : 2;

    auto bright = [&](const unsigned char* px) { return (px[0] + px[1] + px[2]) / 3 > v->threshold; };
    int count = 0;
    for (int r = 0; r < t->height; r++)
        for (int c = 0; c < t->width; c++) count += bright(t->pixels + (size_t)r * pitch + (size_t)c * components);

    ParticleSystem* ps = &v->system;
    allocateEmitters(ps, count);
    int e = 0;
    for (int r = 0; r < t->height; r++) {
        for (int c = 0; c < t->width; c++) {
            const unsigned char* px = t->pixels + (size_t)r * pitch + (size_t)c * components;
            if (!bright(px)) continue;
            ps->emitterPositions[e][0] = c - t->width / 2;
            ps->emitterPositions[e][1] = r - t->height / 2;
            ps->emitterPositions[e][2] = 0;
            ps->emitterColours[e][0] = px[red] * 0.0039215686;
            ps->emitterColours[e][1] = px[1] * 0.0039215686;
            ps->emitterColours[e][2] = px[blue] * 0.0039215686;
            e++;
        }
    }
    loadExpressions(ps);
    ps->firstGeneration = 1;
}

void init() { initParticles(); }
void render() { renderParticles(); }
void end() { endParticles(); }

}  // namespace particleTex2
