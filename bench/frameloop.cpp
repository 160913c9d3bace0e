// The frame loop's own cost: frames per second and CPU time per frame of an
// empty demo (and one with 32 sections that draw nothing) against a bare
// clear-and-swap loop in the same window, with the ratio printed at the end.
// Needs a display: xvfb-run -a -s "-screen 0 1024x768x24 -noreset" build/bench_frameloop
#include "graphics/video.h"
#include "graphics/video_settings.h"
#include "kernel/kernel.h"
#include "kernel/section.h"
#include "kernel/timeline.h"

#include <GL/gl.h>
#include <SDL/SDL.h>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace {

void nothing() {}

void clearAndSwap(benchmark::State& state) {
    for (auto _ : state) {
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        SDL_GL_SwapBuffers();
    }
    state.counters["fps"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

// runFrame on a demo of `sections` running sections of a type that does nothing.
void engineFrame(benchmark::State& state) {
    Kernel& k = dkernel;
    SectionType saved = sectionTypes[1];
    sectionTypes[1] = {saved.name, nothing, nothing, nothing, nothing, nothing};
    for (int i = 0; i < state.range(0); i++) {
        Section* s = newSection();
        s->type = 1;
        s->start = 0;
        s->end = 1e9f;
        s->layer = i % 4;
    }
    k.demoStart = 0;
    k.demoEnd = 0;
    resetTimeline();
    rebuildQueues();
    startClock();
    k.playState = PLAY_PLAYING;
    for (auto _ : state) runFrame();
    state.counters["fps"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);

    runClear();
    readyClear();
    while (k.allHead) {
        Section* s = k.allHead;
        unlinkAll(s);
        freeSection(s);
    }
    sectionTypes[1] = saved;
}

// Keeps each benchmark's time per frame so the ratio can be printed after the console report.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, std::pair<double, double>> perFrame;   // real, CPU
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration)
                perFrame[r.benchmark_name()] = {r.GetAdjustedRealTime(), r.GetAdjustedCPUTime()};
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

BENCHMARK(clearAndSwap)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(engineFrame)->Arg(0)->Arg(32)->Unit(benchmark::kMicrosecond)->UseRealTime();

int main(int argc, char** argv) {
    if (!getenv("DISPLAY")) {
        fprintf(stderr, "bench_frameloop needs a display (run it under xvfb-run)\n");
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    setVideoDefaults();
    dkernel.debug = 1;   // leave the swap interval to the driver
    dkernel.sound = 0;
    openVideo();

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto bare = reporter.perFrame.find("clearAndSwap/real_time");
    if (bare != reporter.perFrame.end() && bare->second.first > 0) {
        for (const auto& entry : reporter.perFrame) {
            if (entry.first == bare->first) continue;
            printf("%-20s per frame: %.2fx the bare loop's real time, %.2fx its CPU time\n", entry.first.c_str(),
                   entry.second.first / bare->second.first, entry.second.second / bare->second.second);
        }
    }
    closeVideo();
    return 0;
}
