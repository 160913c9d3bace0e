// dkernel: the kernel's global state.
#pragma once
#include <string>

struct Section;

enum PlayState {
    PLAY_LOADING = 0,
    PLAY_PLAYING = 2,
    PLAY_PAUSED = 4,
    PLAY_REWIND = 8,
    PLAY_FORWARD = 16,
};

enum { KEY_COUNT = 323 };

struct Kernel {
    // Configuration (scripts set these before the window opens).
    std::string demoName;
    int configDialog;
    int fps;
    int timing;
    int debug;
    int record;
    float recordFps;
    int compressTga;
    int loop;
    int sound;
    float bpm;
    int bench;
    float demoStart;
    float demoEnd;
    int slave;
    std::string slaveBind;

    std::string baseDirectory;
    int argc;
    char** argv;

    // Section lists and the current section.
    Section* allHead;
    Section* readyHead;
    Section* runHead;
    Section* current;

    // Loading progress.
    int preloadTotal;
    int loadTotal;
    int stepsDone;

    // Timeline.
    int playState;
    float demoTime;
    float frameStep;
    float realDelta;
    float previousClock;
    float currentClock;
    unsigned int frameCount;
    unsigned int passesDrawn;   // render passes, the extra ones (toggle, screenshot) too
    float framesPerSecond;
    int fpsWindowFrames;
    float fpsWindowTime;
    bool quitRequested;

    // Input.
    int keyState[KEY_COUNT];
    int mouseX, mouseY;
    unsigned char mouseButtons;
    int mouseDx, mouseDy;

    // Engine-wide values written by sections.
    float beat;
};

extern Kernel dkernel;
