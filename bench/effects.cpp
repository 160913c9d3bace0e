// bench/effects.cpp: what the heavy post effects cost per frame at 640 x 480.
//
// One window for the whole run (needs an X display: run under xvfb-run). Every
// benchmark draws the same frame, a flat colour, through the kernel's frame
// steps and waits for the driver (glFinish); "Plain" stops there, the others
// add one effect section on top: efxGlow (blur radius 8), efxRadialGlow with a
// screen copy per pass (8 passes), efxBoxBlur with radius 8. CPU time counts
// only the benchmark's thread; process_cpu_ms counts the driver's rendering
// threads too. Compare each with Plain.

#include "graphics/video.h"
#include "graphics/video_settings.h"
#include "kernel/kernel.h"
#include "kernel/section.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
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

void BM_Plain(benchmark::State& state) {
    openOnce();
    runFrames(state, nullptr);
}

void BM_Glow(benchmark::State& state) {
    openOnce();
    static Section* s = makeSection("efxGlow", {0.2f, 0.2f, 0.2f, 3, 8});
    runFrames(state, s);
}

void BM_RadialGlowCopyPerPass(benchmark::State& state) {
    openOnce();
    static Section* s =
        makeSection("efxRadialGlow", {0.2f, 0.2f, 0.2f, 3, 8, 1, 0.5f, 0.5f, 0.2f, 0.2f, 0.3f, 0.6f, 0.7f, 0.4f});
    runFrames(state, s);
}

void BM_BoxBlurRadius8(benchmark::State& state) {
    openOnce();
    static Section* s = makeSection("efxBoxBlur", {8});
    runFrames(state, s);
}

}  // namespace

BENCHMARK(BM_Plain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Glow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RadialGlowCopyPerPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoxBlurRadius8)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (!getenv("DISPLAY")) {
        fprintf(stderr, "bench_effects needs an X display: run it under xvfb-run\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
