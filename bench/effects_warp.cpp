// bench/effects_warp.cpp: what the expression-driven mesh warp (efxRenderMesh2)
// costs per frame at 640 x 480.
//
// One window for the whole run (needs an X display: run under xvfb-run). Every
// benchmark draws the same frame, a flat colour, through the kernel's frame
// steps and waits for the driver (glFinish); "Plain" stops there, the others
// add one warp section on top. CPU time is the whole process's, so the
// driver's rendering threads count too. Compare each with Plain:
//   RenderMesh2Identity   u and v straight from x and y (1681 evaluations)
//   RenderMesh2Ripple     a ripple over r, p and t, with a pulsing colour
//   RenderMesh            the formula warp (mode 4), for scale

#include "graphics/video.h"
#include "graphics/video_settings.h"
#include "kernel/kernel.h"
#include "kernel/section.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

Section* makeSection(const char* type, std::initializer_list<float> params,
                     std::initializer_list<const char*> strings = {}) {
    Section* s = newSection();
    s->type = findSectionType(type);
    s->start = 0;
    s->end = s->duration = 1000;
    for (float p : params) s->params[s->paramCount++] = p;
    for (const char* text : strings) s->strings[s->stringCount++] = strdup(text);
    dkernel.current = s;
    sectionTypes[s->type].load();
    return s;
}

void openOnce() {
    if (dviewport.opened) return;
    setVideoDefaults();
    dvideo.width = 640;
    dvideo.height = 480;
    dkernel.demoName = "Vorlant warp benchmark";
    openVideo();
}

void frame(Section* warp) {
    glClearColor(0.6f, 0.5f, 0.3f, 1);
    beginFrame(true);
    if (warp) {
        dkernel.current = warp;
        warp->runTime += 0.04f;
        sectionTypes[warp->type].render();
    }
    beginFrame(false);
    glFinish();
}

void runFrames(benchmark::State& state, Section* warp) {
    for (auto _ : state) frame(warp);
    state.SetItemsProcessed(state.iterations());
}

void BM_Plain(benchmark::State& state) {
    openOnce();
    runFrames(state, nullptr);
}

void BM_RenderMesh2Identity(benchmark::State& state) {
    openOnce();
    static Section* s = makeSection("efxRenderMesh2", {}, {"u=(x+1)/2;v=(y+1)/2;", "red=1;green=1;blue=1;alpha=1;"});
    runFrames(state, s);
}

void BM_RenderMesh2Ripple(benchmark::State& state) {
    openOnce();
    static Section* s = makeSection(
        "efxRenderMesh2", {},
        {"d=0.02*sin(r*12-t*4)/(1+r);u=(x+1)/2+d*cos(p);v=(y+1)/2+d*sin(p);", "red=1;green=0.8+0.2*beat;blue=1;alpha=1;"});
    runFrames(state, s);
}

void BM_RenderMesh(benchmark::State& state) {
    openOnce();
    static Section* s = makeSection("efxRenderMesh", {4, 1, 1});
    runFrames(state, s);
}

}  // namespace

BENCHMARK(BM_Plain)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_RenderMesh2Identity)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_RenderMesh2Ripple)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_RenderMesh)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

int main(int argc, char** argv) {
    if (!getenv("DISPLAY")) {
        fprintf(stderr, "bench_effects_warp needs an X display: run it under xvfb-run\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
