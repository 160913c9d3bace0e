#include "kernel/startup.h"

#include "graphics/video.h"
#include "graphics/video_settings.h"
#include "kernel/capture.h"
#include "kernel/kernel.h"
#include "kernel/loading.h"
#include "kernel/messages.h"
#include "kernel/overlay.h"
#include "kernel/parser.h"
#include "kernel/timeline.h"
#include "platform/driver_libraries.h"
#include "platform/events.h"
#include "platform/platform.h"
#include "remote/slave.h"
#include "sound/sound.h"

#include <SDL/SDL.h>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

void setKernelDefaults() {
    dkernel.demoName = DEFAULT_DEMO_NAME;
    dkernel.configDialog = 0;
    dkernel.fps = 0;
    dkernel.timing = 0;
    dkernel.debug = 0;
    dkernel.record = 0;
    dkernel.recordFps = 25.0f;
    dkernel.loop = 0;
    dkernel.sound = 1;
    dkernel.bpm = 120.0f;
    dkernel.bench = 0;
    dkernel.demoStart = 0.0f;
    dkernel.demoEnd = 20.0f;
    dkernel.slave = 0;
    dkernel.slaveBind = "127.0.0.1";
    dkernel.allHead = nullptr;
    trace("dkernel: variables inited to default state.\n");
    setVideoDefaults();
    trace("OpenGL environment created.\n");
    if (!platform_change_directory(dkernel.baseDirectory.c_str())) {
        // The scan then looks for ./data where the process started; a missing
        // loading section will say why.
        setScriptSearchNote("the folder '" + dkernel.baseDirectory + "' could not be entered (" + platform_error_reason() +
                            "), so scripts were looked for under '" + platform_working_directory() + "'");
    }
    scanScripts("./data");
    trace("Scripts loaded\n");
}

void engineInit() {
    checkRecordingSettings();
    // Recording steps the clock by 1 / record_fps: a rate of 0 or below, or an
    // infinite one, would send the demo time to infinity, backwards or nowhere.
    if (dkernel.record && !(dkernel.recordFps > 0 && std::isfinite(dkernel.recordFps)))
        fatalError("Invalid record_fps %g: recording needs a frame rate greater than 0", dkernel.recordFps);
    checkVideoSettings();
    openVideo();
    if (events_init() != 0) fatalError("%s", events_error());
    if (dkernel.record) prepareRecordingFolder();
    if (dkernel.sound) soundInit();
    if (dkernel.slave) networkInit();
    resetTimeline();
    loadSections();
    loadOverlayFont();
    startClock();
}

void engineClose() {
    static bool closing = false;
    if (closing) return;
    closing = true;
    if (dkernel.sound) soundClose();
    keepDriverLibrariesLoaded();
    // The network thread may still post; stop it before the event queue goes away with the video.
    events_cancel();
    closeVideo();
    networkClose();
    if (dkernel.bench && dkernel.demoTime > 0) computeBenchmarkScore();
    SDL_Quit();
    closing = false;
}

const char* programDirectory(const char* programPath, char* out, int size) {
    // Up to the last separator: '/', and on Windows also '\' (and "C:").
    snprintf(out, size, "%s", platform_folder_of(programPath).c_str());
    return out;
}

void engineStart(int argc, char** argv) {
    trace("Vorlant: Starting up...\n");
    dkernel.argc = argc;
    dkernel.argv = argv;
    if (argc < 2) {
        char dir[4096];
        dkernel.baseDirectory = programDirectory(argc > 0 ? argv[0] : "", dir, sizeof dir);
    } else {
        dkernel.baseDirectory = argv[1];
    }
    trace("Vorlant: Got arguments\n");
    platform_remove_file("camera.cam");
    trace("Vorlant: Cleaning old camera files");
    setKernelDefaults();
    trace("Vorlant: Scripts Loaded\n");
    trace(dkernel.slave ? "Vorlant: Running in network slave mode\n" : "Vorlant: Running in standalone mode\n");
    // The configuration dialog hook does nothing in this engine.
    trace("Vorlant: Config Dialog executed\n");
    engineInit();
    trace("Vorlant: Engine inited successfully\n");
}

int engineMain(int argc, char** argv) {
    engineStart(argc, argv);
    mainLoop();
    trace("Vorlant: Main loop ended successfully\n");
    engineClose();
    trace("Vorlant: Engine closed\n");
    return 0;
}
