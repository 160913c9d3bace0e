// bench/effects.cpp: what the heavy post effects cost per frame at 640 x 480.
//
// One window for the whole run (needs an X display: run under xvfb-run). Every
// benchmark draws the same frame, a flat colour, through the kernel's frame
// steps and waits for the driver (glFinish); "Plain" stops there, the others
// add one effect section on top: efxGlow (blur radius 8), efxBoxBlur with
// radius 8, efxRadialGlow with 8 passes from one screen copy and with a screen
// copy per pass. CPU time counts
// only the benchmark's thread; process_cpu_ms counts the driver's rendering
// threads too. Compare each with Plain. Every effect runs on both paths of the
// many-tap passes: /0 the fixed-function one, /1 the shader programs.
//
// With --callgrind N [CASE or CASE/PATH] (run under valgrind --tool=callgrind, as
// bench/effects_callgrind.sh does) it draws N frames of each case on each path
// instead and dumps callgrind's counts after each, so the dumps hold the
// instructions of N frames, driver threads included.

#include "graphics/video.h"
#include "graphics/video_settings.h"
#include "kernel/kernel.h"
#include "kernel/section.h"
#include "sections/effect_passes.h"
#include "sections/effect_programs.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

namespace {

Section* makeSection(const char* type, std::initializer_list<float> params) {
    Section* s = newSection();
    s->type = findSectionType(type);
    s->start = 0;
    s->end = s->duration = 1000;
    s->paramCount = 0;
    for (float p : params) s->params[s->paramCount++] = p;
    dkernel.current = s;
    sectionTypes[s->type].load();
    return s;
}

Section* colour;

void openOnce() {
    if (dviewport.opened) return;
    setVideoDefaults();
    dvideo.width = 640;
    dvideo.height = 480;
    dkernel.demoName = "Vorlant effect benchmark";
    openVideo();
    colour = makeSection("efxFader", {0.6f, 0.5f, 0.3f, 1, 0.7f, 0.4f, 0.2f, 1});
}

void render(Section* s) {
    dkernel.current = s;
    sectionTypes[s->type].render();
}

void frame(Section* effect) {
    beginFrame(true);
    render(colour);
    if (effect) render(effect);
    beginFrame(false);
    glFinish();
}

double processSeconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

// "CPU" is the benchmark thread's; process_cpu_ms adds the driver's threads.
void runFrames(benchmark::State& state, Section* effect) {
    frame(effect);   // the first frame of an effect fills its copies
    double start = processSeconds();
    for (auto _ : state) frame(effect);
    state.counters["process_cpu_ms"] = (processSeconds() - start) * 1000 / (double)state.iterations();
}

// The effects measured, made on first use.
struct Case {
    const char* name;
    Section* (*make)();
};

const Case cases[] = {
    {"Plain", [] { return (Section*)nullptr; }},
    {"Glow", [] { return makeSection("efxGlow", {0.2f, 0.2f, 0.2f, 3, 8}); }},
    {"BoxBlurRadius8", [] { return makeSection("efxBoxBlur", {8}); }},
    {"RadialGlow",
     [] { return makeSection("efxRadialGlow", {0.2f, 0.2f, 0.2f, 3, 8, 0, 0.5f, 0.5f, 0.2f, 0.2f, 0.3f, 0.6f, 0.7f, 0.4f}); }},
    {"RadialGlowCopyPerPass",
     [] { return makeSection("efxRadialGlow", {0.2f, 0.2f, 0.2f, 3, 8, 1, 0.5f, 0.5f, 0.2f, 0.2f, 0.3f, 0.6f, 0.7f, 0.4f}); }},
};
const int caseCount = (int)(sizeof cases / sizeof cases[0]);

Section* caseSection(int i) {
    static Section* made[caseCount];
    static bool done[caseCount];
    if (!done[i]) made[i] = cases[i].make();
    done[i] = true;
    return made[i];
}

void BM_Effect(benchmark::State& state, int which) {
    openOnce();
    setEffectPath(state.range(0) ? EFFECT_PATH_SHADERS : EFFECT_PATH_FIXED_FUNCTION);
    runFrames(state, caseSection(which));
}

// Under callgrind: N frames of every case on each path, one dump each, named
// "<case>/<path>".
int runCallgrind(int frames, const char* only) {
    openOnce();
    // The first dump also holds costs from before the first zeroing; it is
    // thrown away ("start-up").
    frame(nullptr);
    CALLGRIND_DUMP_STATS_AT("start-up");
    for (int i = 0; i < caseCount; i++) {
        for (int path = 0; path < 2; path++) {
            char name[96];
            snprintf(name, sizeof name, "%s/%s", cases[i].name, path ? "shaders" : "fixed");
            if (only && strcmp(only, cases[i].name) != 0 && strcmp(only, name) != 0) continue;
            setEffectPath(path ? EFFECT_PATH_SHADERS : EFFECT_PATH_FIXED_FUNCTION);
            Section* s = caseSection(i);
            // Warm-up: the first copies; the programs and the driver's code
            // for each state built (that takes more than one frame).
            // A dump, not CALLGRIND_ZERO_STATS: zeroing leaves the counts of
            // the driver's rendering threads, which would add the warm-up.
            for (int f = 0; f < 3; f++) frame(s);
            CALLGRIND_DUMP_STATS_AT("warm-up");
            for (int f = 0; f < frames; f++) frame(s);
            CALLGRIND_DUMP_STATS_AT(name);
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (!getenv("DISPLAY")) {
        fprintf(stderr, "bench_effects needs an X display: run it under xvfb-run\n");
        return 1;
    }
    if ((argc == 3 || argc == 4) && strcmp(argv[1], "--callgrind") == 0)
        return runCallgrind(atoi(argv[2]) > 0 ? atoi(argv[2]) : 1, argc == 4 ? argv[3] : nullptr);
    for (int i = 0; i < caseCount; i++)
        benchmark::RegisterBenchmark(cases[i].name, BM_Effect, i)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
