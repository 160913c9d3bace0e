// bench/particles.cpp: what 10,000 live particles cost per frame.
//
// Update: the update expression over 10,000 particles (inputs written, the
// expression evaluated, twelve outputs read back), no OpenGL involved.
// Draw: the same 10,000 particles drawn as sprites at 640 x 480 and waited
// for (glFinish); needs an X display (run under xvfb-run), skipped without
// one. CPU time counts only the benchmark's thread; process_cpu_ms adds the
// driver's rendering threads. EmitMinute: one minute of emission at 100
// particles a second in 0.02 s frames, reported per frame, to show that the
// pool keeps allocation out of the frame.

#include "expr/driver/exprevaldriver.h"
#include "graphics/rendertarget.h"
#include "graphics/texture.h"
#include "graphics/video.h"
#include "graphics/video_settings.h"
#include "kernel/kernel.h"
#include "kernel/section.h"
#include "sections/particle_system.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

enum { LIVE = 10000 };

const char* const typicalUpdate =
    "x=px0+age*3*sin(n*0.1);y=py0+age*2-age*age*0.5;z=pz0+age*cos(n*0.1);"
    "red=r0;green=g0*(1-age/8);blue=b0;alpha=1-age/8;size=0.3+0.1*beat;life=if(above(age,8),-1,1);";

// A system of 100 emitters on a circle with `live` particles born over the
// last few seconds, ready to update at run time 4.
ParticleSystem* makeSystem(const char* generation, const char* update, int live) {
    static Section* section = nullptr;
    if (!section) {
        section = newSection();
        section->type = findSectionType("particleMatrix2");
        section->end = section->duration = 1000;
    }
    dkernel.current = section;
    ParticleSystem* ps = (ParticleSystem*)calloc(1, sizeof(ParticleSystem));
    ps->emitterCount = 100;
    ps->emitterPositions = (double(*)[3])calloc(100, sizeof *ps->emitterPositions);
    ps->emitterColours = (double(*)[3])calloc(100, sizeof *ps->emitterColours);
    for (int i = 0; i < 100; i++) {
        ps->emitterPositions[i][0] = 10 * cos(i * 0.0628);
        ps->emitterPositions[i][1] = 10 * sin(i * 0.0628);
        ps->emitterColours[i][0] = ps->emitterColours[i][1] = ps->emitterColours[i][2] = 1;
    }
    char initial[64];
    snprintf(initial, sizeof initial, "initialParticles=%d;rate=0;", live);
    particlesCompile(ps, strdup(generation ? generation : initial), strdup(update),
                     strdup("tx=0;ty=0;tz=-40;rx=0;ry=0;rz=0;sx=1;sy=1;sz=1;"));
    ps->firstGeneration = 1;
    ps->spriteS = ps->spriteT = 1;
    particlesEmit(ps, 0, 0);
    // Spread the births over four seconds.
    Particle* p = ps->head;
    for (int n = 0; n < ps->count; n++, p = p->next) p->birthTime = 4.0 * n / ps->count;
    section->runTime = 4;
    return ps;
}

void BM_Update(benchmark::State& state) {
    static ParticleSystem* ps = makeSystem(nullptr, typicalUpdate, LIVE);
    for (auto _ : state) particlesUpdate(ps, 4);
    state.counters["particles"] = ps->count;
    state.counters["time_per_particle"] =
        benchmark::Counter((double)ps->count, benchmark::Counter::kIsIterationInvariantRate |
                                                  benchmark::Counter::kInvert);
}

double processSeconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

void BM_Draw(benchmark::State& state) {
    if (!dviewport.opened) {
        setVideoDefaults();
        dvideo.width = 640;
        dvideo.height = 480;
        dkernel.demoName = "Vorlant particle benchmark";
        openVideo();
    }
    static ParticleSystem* ps = makeSystem(nullptr, typicalUpdate, LIVE);
    particlesUpdate(ps, 4);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(90, dvideo.aspectRatio, 0.1, 1000);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslated(0, 0, -40);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE);
    double start = processSeconds();
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        tex_reset_bind_cache();
        particlesDraw(ps);
        glFinish();
    }
    glDisable(GL_BLEND);
    state.counters["process_cpu_ms"] = (processSeconds() - start) * 1000 / (double)state.iterations();
}

// 100 particles a second for a minute: 6,000 particles in 3,000 frames of
// emission alone (an empty update keeps the expression cost out).
void BM_EmitMinute(benchmark::State& state) {
    static ParticleSystem* ps = makeSystem("rate=100;initialParticles=0;", "a=1;", 0);
    for (auto _ : state) {
        particlesClear(ps);
        ps->firstGeneration = 1;
        for (int f = 0; f < 3000; f++) particlesEmit(ps, 0.02f, f * 0.02f);
    }
    state.counters["particles"] = ps->count;
    state.counters["pool_capacity"] = particlesCapacity(ps);
    state.counters["time_per_frame"] = benchmark::Counter(
        3000, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert,
        benchmark::Counter::OneK::kIs1000);
}

}  // namespace

BENCHMARK(BM_Update)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmitMinute)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (getenv("DISPLAY")) benchmark::RegisterBenchmark("BM_Draw", BM_Draw)->Unit(benchmark::kMillisecond);
    else fprintf(stderr, "bench_particles: no X display, the drawing benchmark is skipped\n");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
