// The whole engine on one drawing path, for bench/demo_frames.sh: the
// vorlant program's start-up, loading, frame loop and shutdown, with the path
// chosen before anything is drawn and callgrind's instrumentation on for the
// frame loop alone (run it with --instr-atstart=no; outside callgrind the
// requests do nothing).
//
//   bench_demo_frames new|old DIR [OPTIONS...]
//
// new: what the engine draws with by default (model layers, particles and
//      warp meshes from buffers and arrays, the post effects' GLSL programs);
// old: every face, particle and warp vertex in immediate mode, the post
//      effects' fixed-function passes and every still drawn and copied anew
//      each frame (layers_set_immediate(1),
//      setEffectPath(EFFECT_PATH_FIXED_FUNCTION), stills_set_enabled(false)).
// DIR and OPTIONS are the engine's own (--record, --record-fps, --frames ...).
// At the end it prints on standard error the frames played and the paths
// really drawn with (a shader program that does not build sends the effects
// back to the fixed-function path).
// Not a google-benchmark program.
#include "kernel/kernel.h"
#include "kernel/startup.h"
#include "kernel/timeline.h"
#include "models/layers.h"
#include "sections/effect_programs.h"
#include "sections/stills.h"

#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 3 || (strcmp(argv[1], "new") != 0 && strcmp(argv[1], "old") != 0)) {
        fprintf(stderr, "usage: bench_demo_frames new|old DIR [OPTIONS...]\n");
        return 2;
    }
    bool old = strcmp(argv[1], "old") == 0;
    layers_set_immediate(old ? 1 : 0);
    setEffectPath(old ? EFFECT_PATH_FIXED_FUNCTION : EFFECT_PATH_SHADERS);
    stills_set_enabled(!old);

    // engineMain, with the frame loop measured apart. The engine reads its
    // options from "PROGRAM DIR OPTIONS...", as vorlant passes them.
    std::vector<char*> engineArgs;
    engineArgs.push_back(argv[0]);
    for (int i = 2; i < argc; i++) engineArgs.push_back(argv[i]);
    engineArgs.push_back(nullptr);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    engineStart((int)engineArgs.size() - 1, engineArgs.data());
    CALLGRIND_START_INSTRUMENTATION;
    mainLoop();
    CALLGRIND_STOP_INSTRUMENTATION;
    engineClose();

    fprintf(stderr, "bench_demo_frames: %u frames, layers %s, effects %s\n", dkernel.frameCount,
            layers_immediate() ? "immediate" : "buffers",
            selectedEffectPath() == EFFECT_PATH_SHADERS ? "shaders" : "fixed-function");
    return 0;
}
