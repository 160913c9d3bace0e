// kernel/loading.cpp: the loading sequence and the `loading` section type
// Owns:     the loading progress counters of dkernel (preloadTotal, loadTotal, stepsDone)
// Not here: the events kept back while loading (events.cpp), the textures (graphics/texture.cpp)

#include "kernel/loading.h"

#include "animation/spline.h"
#include "graphics/texture.h"
#include "graphics/video.h"
#include "graphics/video_settings.h"
#include "kernel/events.h"
#include "kernel/holdings.h"
#include "kernel/kernel.h"
#include "kernel/messages.h"
#include "kernel/parser.h"
#include "kernel/section.h"
#include "kernel/startup.h"
#include "platform/events.h"
#include "sections/catalogue.h"
#include "sections/types.h"

#include <GL/gl.h>
#include <SDL/SDL.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>

// ---- constants and types ----

namespace {

const int PRELOAD_ROWS = SECTION_TYPE_COUNT - 1;   // every row but `loading` itself

struct LoadingVars {
    int background, foreground;
    float corners[4][2];
    float texCoords[4][2];
    float barColor[4];
    float barLeft, barBottom, barRight, barTop, barWidth;
    float frameColor[4];
    float frameX1, frameY1, frameX2, frameY2;
    float frameLineWidth;   // fraction of the window width
};

Uint32 loadingStartTicks;

// The display's refresh interval: the screen is redrawn at most this often.
// SDL does not tell the refresh rate, so the usual 60 Hz is taken.
const Uint32 LOADING_REDRAW_INTERVAL_MS = 1000 / 60;
const int LOADING_ALPHA_LEVELS = 255;   // the foreground's fade, in 8-bit steps

// What the last redraw showed, in whole pixels and colour steps, and when it ended.
// written by: loadSections / read by: redrawDue
struct LoadingRedraw {
    bool drawn;
    int barRight;     // the bar's right edge, in pixels
    int alphaLevel;   // the foreground's alpha, in steps
    Uint32 ticks;
    int count;        // redraws after steps since loading began
} lastRedraw;

}  // namespace

// ---- static helpers ----

static float secondsSinceStart() { return (SDL_GetTicks() - loadingStartTicks) * 0.001f; }

// One pending event at most; a quit request ends the process here.
static void handleOneEventBetweenSteps() {
    SDL_Event event;
    if (events_poll(&event)) handleEvent(&event);
    if (dkernel.quitRequested) {
        engineClose();
        exit(0);
    }
}

static void renderLoadingScreen(Section* loadingSection) {
    callEntry(loadingSection, &SectionType::render);
}

// Whether the screen must be drawn again after a step. It shows the progress
// as a bar and as the fade of the foreground, so it is drawn again only when
// one of them moved by a pixel or a colour step, and at most once per refresh
// of the display; the last step is always drawn. A screen section of another
// type than `loading` (its look unknown) is drawn after every step.
static bool redrawDue(const Section* screen, bool last) {
    const Kernel& k = dkernel;
    if (last || sectionTypes[screen->type].render != loading::render || !screen->vars) return true;
    const LoadingVars* v = (const LoadingVars*)screen->vars;
    int total = k.preloadTotal + k.loadTotal;
    float progress = total > 0 ? (float)k.stepsDone / total : 0.0f;
    int barRight = (int)std::floor((v->barLeft + progress * v->barWidth) * dviewport.viewportWidth);
    int alphaLevel = (int)std::lround(progress * LOADING_ALPHA_LEVELS);
    if (lastRedraw.drawn && barRight == lastRedraw.barRight && alphaLevel == lastRedraw.alphaLevel) return false;
    if (lastRedraw.drawn && SDL_GetTicks() - lastRedraw.ticks < LOADING_REDRAW_INTERVAL_MS) return false;
    lastRedraw = {true, barRight, alphaLevel, 0, lastRedraw.count};
    return true;
}

static void redrawAfterStep(Section* screen, bool last) {
    if (!redrawDue(screen, last)) return;
    renderLoadingScreen(screen);
    lastRedraw.count++;
    // The interval runs from the end of a redraw: a driver slower than the
    // display then spends at most half the loading time drawing.
    lastRedraw.ticks = SDL_GetTicks();
}

// ---- public: the sequence ----

bool scheduledForLoading(const Section* s) {
    const Kernel& k = dkernel;
    if (k.slave) return true;
    return (k.demoEnd > s->start || k.demoEnd == 0) && k.demoStart < s->end;
}

void loadSections() {
    Kernel& k = dkernel;
    k.playState = PLAY_LOADING;
    if (k.debug) {
        printBanner();
        printf("loading: start\n");
        loadingStartTicks = SDL_GetTicks();
    }

    Section* screen = nullptr;
    for (Section* s = k.allHead; s; s = s->allNext)
        if (s->type == 0) {
            screen = s;
            break;
        }
    if (!screen) fatalError("Loading section not found%s", scriptSearchReport().c_str());

    k.preloadTotal = k.loadTotal = k.stepsDone = 0;
    callEntry(screen, &SectionType::preload);
    setLoadSection(screen);
    callEntry(screen, &SectionType::load);
    setLoadSection(nullptr);
    callEntry(screen, &SectionType::init);
    callEntry(screen, &SectionType::render);
    lastRedraw = {false, 0, 0, 0, 0};

    readyClear();
    runClear();
    if (k.debug) printf("loading: section setup complete, %.2f seconds\n", secondsSinceStart());

    for (Section* s = k.allHead; s; s = s->allNext) {
        if (!scheduledForLoading(s)) continue;
        k.loadTotal++;
        setupSplines(s);
        readyInsert(s);
    }
    k.preloadTotal += PRELOAD_ROWS;
    if (k.debug) {
        printf("loading: build ready queue, %.2f seconds\n", secondsSinceStart());
        printf("loading: %d sections to be preloaded\n", k.preloadTotal);
        fflush(stdout);
    }

    for (int row = 1; row < SECTION_TYPE_COUNT; row++) {
        k.current = screen;
        if (sectionTypes[row].preload) sectionTypes[row].preload();
        k.stepsDone++;
        redrawAfterStep(screen, row == SECTION_TYPE_COUNT - 1 && !k.readyHead);
        handleOneEventBetweenSteps();
    }
    if (k.debug) {
        printf("loading: sections preloaded, %.2f seconds\n", secondsSinceStart());
        printf("loading: %d sections to be loaded\n", k.loadTotal);
        fflush(stdout);
    }

    // Events that could rebuild the ready queue wait until loading is over
    // (events.cpp), so the queue is stable while this walks it.
    for (Section* s = k.readyHead; s;) {
        holdings_call_load(s);   // what the load takes is recorded as the section's
        k.stepsDone++;
        Section* next = s->readyNext;
        redrawAfterStep(screen, !next);
        handleOneEventBetweenSteps();
        s = next;
    }
    if (k.debug) {
        printf("\nloading: sections loaded, %.2f seconds\n", secondsSinceStart());
        fflush(stdout);
    }
    callEntry(screen, &SectionType::end);
}

int loadingRedraws() { return lastRedraw.count; }

// ---- the `loading` section type ----

namespace loading {

void preload() {}
void init() {}
void end() {}

void load() {
    Section* s = dkernel.current;
    if (s->paramCount != 17) sectionError("17 params needed");
    if (s->stringCount != 2) sectionError("2 strings needed");
    LoadingVars* v = (LoadingVars*)calloc(1, sizeof(LoadingVars));
    if (!v) fatalError("loading: out of memory");
    free(s->vars);   // the screen section is loaded a second time when it is scheduled
    s->vars = v;

    int* textures[2] = {&v->background, &v->foreground};
    for (int i = 0; i < 2; i++) {
        *textures[i] = tex_load(s->strings[i], 1);
        tex_set_flags(*textures[i], TEX_CLAMP);
        tex_upload(*textures[i], 1);
    }
    static const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    static const float texCoords[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    for (int i = 0; i < 4; i++) {
        v->corners[i][0] = corners[i][0];
        v->corners[i][1] = corners[i][1];
        v->texCoords[i][0] = texCoords[i][0];
        v->texCoords[i][1] = texCoords[i][1];
    }
    const float* p = s->params;
    for (int i = 0; i < 4; i++) v->barColor[i] = p[i];
    v->barLeft = p[4];
    v->barBottom = p[5];
    v->barRight = p[6];
    v->barTop = p[7];
    v->barWidth = p[6] - p[4];
    for (int i = 0; i < 4; i++) v->frameColor[i] = p[8 + i];
    v->frameX1 = p[12];
    v->frameY1 = p[13];
    v->frameX2 = p[14];
    v->frameY2 = p[15];
    v->frameLineWidth = p[16];
}

}  // namespace loading

static void drawScreenQuad(const LoadingVars* v) {
    glBegin(GL_QUADS);
    for (int i = 0; i < 4; i++) {
        glTexCoord2fv(v->texCoords[i]);
        glVertex2fv(v->corners[i]);
    }
    glEnd();
}

namespace loading {

void render() {
    drawLoadingScreen();
    swapBuffers();
}

}  // namespace loading

void drawLoadingScreen() {
    const Kernel& k = dkernel;
    const LoadingVars* v = (const LoadingVars*)k.current->vars;
    if (!v) return;
    int total = k.preloadTotal + k.loadTotal;
    float progress = (k.stepsDone != 0 && total > 0) ? (float)k.stepsDone / total : 0.0f;

    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    overlayBegin();

    glEnable(GL_TEXTURE_2D);
    glColor4f(1, 1, 1, 1);
    tex_bind(v->background);
    drawScreenQuad(v);
    glColor4f(1, 1, 1, progress);
    tex_bind(v->foreground);
    drawScreenQuad(v);

    glDisable(GL_TEXTURE_2D);
    glColor4fv(v->frameColor);
    glLineWidth(dvideo.width * v->frameLineWidth);
    glBegin(GL_LINE_LOOP);
    glVertex2f(v->frameX1, v->frameY1);
    glVertex2f(v->frameX1, v->frameY2);
    glVertex2f(v->frameX2, v->frameY2);
    glVertex2f(v->frameX2, v->frameY1);
    glEnd();
    glLineWidth(1);

    float right = v->barLeft + progress * v->barWidth;
    glColor4fv(v->barColor);
    glBegin(GL_QUADS);
    glVertex2f(v->barLeft, v->barBottom);
    glVertex2f(v->barLeft, v->barTop);
    glVertex2f(right, v->barTop);
    glVertex2f(right, v->barBottom);
    glEnd();

    glEnable(GL_TEXTURE_2D);
    overlayEnd();
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
}
