// kernel/events.cpp: the event handler (keys, window close, network events), the mouse
// Owns:     keyState and the mouse fields of dkernel; the events kept during loading
// Not here: what the play keys do (timeline.cpp), network requests (remote/slave.cpp)

#include "kernel/events.h"

#include "graphics/video_settings.h"
#include "kernel/capture.h"
#include "kernel/kernel.h"
#include "kernel/timeline.h"
#include "remote/slave.h"

#include <SDL/SDL.h>
#include <cstdio>
#include <vector>

// ---- module state ----

namespace {
// Events that arrived during loading and must wait for its end.
std::vector<SDL_Event> deferred;
}  // namespace

// ---- static helpers ----

// The play keys and network requests can rebuild the ready queue, which the
// loading steps are walking.
static bool rebuildsQueues(const SDL_Event* e) {
    if (e->type >= SDL_USEREVENT) return true;   // the network kit posts user events
    if (e->type != SDL_KEYDOWN && e->type != SDL_KEYUP) return false;
    SDLKey key = e->key.keysym.sym;
    if (key == SDLK_F2 || key == SDLK_F3) return true;   // release plays or pauses always
    return e->type == SDL_KEYDOWN && dkernel.debug && (key == SDLK_SPACE || key == SDLK_F1);
}

static void setKey(SDLKey key, int value) {
    if ((int)key >= 0 && (int)key < KEY_COUNT) dkernel.keyState[key] = value;
}

static void keyPressed(SDLKey key) {
    Kernel& k = dkernel;
    if (key == SDLK_ESCAPE) {
        k.quitRequested = true;
        return;
    }
    if (key == SDLK_s) {
        takeScreenshot();
        return;
    }
    if (k.debug) {
        switch (key) {
        case SDLK_RETURN:
            printf("%f\n", k.demoTime);
            fflush(stdout);
            break;
        case SDLK_SPACE:
            if (k.playState == PLAY_PLAYING) pauseDemo();
            else playDemo();
            break;
        case SDLK_f:
            k.fps = !k.fps;
            k.timing = 0;
            break;
        case SDLK_t:
            k.fps = 0;
            k.timing = !k.timing;
            break;
        case SDLK_F1: restartDemo(); break;
        case SDLK_F2: rewindDemo(); break;
        case SDLK_F3: fastForwardDemo(); break;
        default: break;
        }
    }
    setKey(key, 1);
}

static void keyReleased(SDLKey key) {
    if (key == SDLK_F2 || key == SDLK_F3) {
        if (dkernel.playState & PLAY_PAUSED) pauseDemo();
        else playDemo();
    }
    setKey(key, 0);
}

// ---- public ----

void handleEvent(const SDL_Event* event) {
    if (dkernel.playState == PLAY_LOADING && rebuildsQueues(event)) {
        deferred.push_back(*event);
        return;
    }
    switch (event->type) {
    case SDL_KEYDOWN: keyPressed(event->key.keysym.sym); break;
    case SDL_KEYUP: keyReleased(event->key.keysym.sym); break;
    case SDL_QUIT: dkernel.quitRequested = true; break;
    default:
        if (event->type >= SDL_USEREVENT) handleNetworkEvent(event);
        break;
    }
}

void handleDeferredEvents() {
    std::vector<SDL_Event> waiting;
    waiting.swap(deferred);
    for (const SDL_Event& e : waiting) {
        if (dkernel.quitRequested) break;
        handleEvent(&e);
    }
}

int deferredEventCount() { return (int)deferred.size(); }

void readMouse() {
    Kernel& k = dkernel;
    int x = 0, y = 0;
    Uint8 buttons = SDL_GetMouseState(&x, &y);
    k.mouseX = x;
    k.mouseY = y;
    k.mouseButtons = buttons;
    k.mouseDx = dvideo.width / 2 - x;
    k.mouseDy = dvideo.height / 2 - y;
    if (buttons & SDL_BUTTON(SDL_BUTTON_LEFT)) {
        SDL_ShowCursor(SDL_DISABLE);
        SDL_WarpMouse((Uint16)(dvideo.width / 2), (Uint16)(dvideo.height / 2));
    } else if (k.debug) {
        SDL_ShowCursor(SDL_ENABLE);
    }
}
