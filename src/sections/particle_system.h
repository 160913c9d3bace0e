// sections/particle_system.h: the particle engine behind particleMatrix2 and particleTex2
//
// A particle system emits camera-facing textured quads from a fixed set of
// emitter points. Three expressions drive it: the generation expression (once
// per frame: `rate`, `initialParticles`), the placement expression (once per
// frame, onto the modelview) and the update expression (once per live
// particle per frame: colour, position, rotation, size and life).
//
//     particlesCompile(ps, generationText, updateText, placementText);   // at load
//     particlesClear(ps); ps->firstGeneration = 1;                        // at init
//     particlesEmit(ps, dkernel.frameStep, section->runTime);             // every frame
//     placeObject(&ps->placement);
//     particlesUpdate(ps, section->runTime);
//     particlesDraw(ps);
//
// Particles are never removed while the system runs: a dead one (life <= 0)
// is not drawn, one with negative life is not updated either, and all of them
// stay in the list until particlesClear. They live in blocks that grow in
// large steps and are kept across clears, so emitting costs no heap call per
// particle.
#pragma once

#include "sections/placement.h"

struct ExpressionRecord;

struct Particle {
    double birthPosition[3];
    double birthColour[3];
    double position[3];
    double rotation[3];   // degrees about x, y, z
    double colour[4];     // red, green, blue, alpha
    double size;          // half-size of the quad; 1 at birth
    double life;          // 1 at birth; drawn while > 0, updated while >= 0
    double birthTime;     // the section's run time at birth
    Particle* next;       // circular list, in order of birth
    Particle* previous;
};

struct ParticleBlock;

enum {
    PARTICLE_INPUT_COUNT = 13,    // count px py pz px0 py0 pz0 r0 g0 b0 n r age
    PARTICLE_OUTPUT_COUNT = 12,   // red green blue alpha x y z rx ry rz size life
};

// A plain record: keep it inside a section's private data (zero-filled).
struct ParticleSystem {
    // Emitters, fixed at load (malloc'ed; emitterCount may be 0).
    double (*emitterPositions)[3];
    double (*emitterColours)[3];
    int emitterCount;

    // Particles: the circular list (head is the oldest) and its length.
    Particle* head;
    int count;

    int depthOff;        // 1: depth testing is off while the particles are drawn
    int spriteTexture;   // rtt texture number 0 ... 9
    float spriteS, spriteT;   // texture coordinates of the sprite's far edges
    float carry;         // fraction of a particle carried to the next frame
    int firstGeneration; // 1: the next emission makes initialParticles

    Placement placement;
    ExpressionRecord* update;
    ExpressionRecord* generation;

    // Variable addresses looked up once at compile time; a null output is a
    // name the text never mentions, so the particle keeps its own value.
    double* inputs[PARTICLE_INPUT_COUNT];
    double* outputs[PARTICLE_OUTPUT_COUNT];
    double* rateOutput;
    double* initialOutput;
    double rate;                // last values read from the generation expression
    double initialParticles;

    // The pool: blocks in the order they were made, and where the next particle goes.
    ParticleBlock* blocks;
    ParticleBlock* fillBlock;
    int fillUsed;
};

// Compiles the three expression texts (malloc'ed; the system takes them), the
// placement first, then the update, then the generation, and looks up the
// addresses of their inputs and outputs.
void particlesCompile(ParticleSystem* ps, char* generationText, char* updateText, char* placementText);

// One frame's emission: evaluates the generation expression and makes
// initialParticles (on the first emission after a clear) or frameStep * rate
// particles plus the carried fraction, each at an emitter chosen with the
// expression library's generator. With no emitters nothing is made.
void particlesEmit(ParticleSystem* ps, float frameStep, float runTime);

// Evaluates the update expression for every particle whose life is >= 0 and
// whose age (runTime - birth time) is >= 0, in list order.
void particlesUpdate(ParticleSystem* ps, float runTime);

// Draws every particle with life > 0 as a quad facing the viewer of the
// current modelview, textured with the sprite rtt texture.
void particlesDraw(ParticleSystem* ps);

// Forgets every particle (count 0, empty list); the pool keeps its blocks.
void particlesClear(ParticleSystem* ps);

// Releases the pool and the emitters: the holdings ledger does when a particle
// section goes, tests and tools that own a system do themselves.
void particlesRelease(ParticleSystem* ps);

// Number of particles the pool can hold before it grows again.
int particlesCapacity(const ParticleSystem* ps);
