// graphics/video.cpp: the window, the OpenGL context, driver capabilities, the viewport
// Owns:     dviewport (viewport geometry, driver limits), dcaps (capability flags),
//           the window-system extension string
// Not here: the settings themselves (video_settings.cpp), the render targets (rendertarget.cpp)
// Errors:   fatalError while opening and setting the default state; warnings per frame

#include "graphics/video.h"

#include "graphics/rendertarget.h"
#include "graphics/texture.h"
#include "graphics/video_settings.h"
#include "kernel/kernel.h"
#include "kernel/messages.h"

#include <GL/glew.h>
#include <GL/glu.h>
#include <GL/glx.h>
#include <SDL/SDL.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// As a global this starts zeroed, so opened is false and the four driver limits read 0 until
// checkExtensions queries them.
VideoState dviewport;
// Every flag reads false until checkExtensions, which resets the whole struct before it tests
// anything.
VideoCaps dcaps;

// ---- module state ----

namespace {

const char BANNER[] = "============================================================\n";

// The window system's own extension list (GLX here); null until found.
const char* windowSystemExtensions = nullptr;

// checkExtensions pairs this with hasExtension, so a capability needs both the advertised name and
// an entry point that SDL resolves.
bool haveEntryPoint(const char* name) { return SDL_GL_GetProcAddress(name) != nullptr; }

const char* yesNo(bool flag) { return flag ? "yes" : "no"; }

const char* errorText(GLenum error) { return (const char*)gluErrorString(error); }

// One name per trace line; splits a copy, never the driver's string.
void listNames(const char* names) {
    if (!names) return;
    std::string copy(names);
    size_t start = 0;
    while (start < copy.size()) {
        // Separators are space, comma, tab and newline; two in a row give an empty token, which
        // the check below skips, so "A  B" lists only A and B.
        size_t end = copy.find_first_of(" ,\t\n", start);
        if (end == std::string::npos) end = copy.size();
        if (end > start) trace("   %s\n", copy.substr(start, end - start).c_str());
        start = end + 1;
    }
}

// Texture coordinates 0 ... 1 on a 0 ... 1 square: under the 0 ... 1 orthographic projection that
// finishFrame sets, the whole bound texture fills the viewport.
void drawUnitQuad() {
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex2f(0, 0);
    glTexCoord2f(1, 0);
    glVertex2f(1, 0);
    glTexCoord2f(1, 1);
    glVertex2f(1, 1);
    glTexCoord2f(0, 1);
    glVertex2f(0, 1);
    glEnd();
}

}  // namespace

// ---- public: opening and closing ----

void openVideo() {
    if (dviewport.opened) return;   // one window per process
    // Only SDL's X11 driver gives OpenGL here; without a display the console
    // drivers would start in the terminal and fail later, so ask for it
    // unless the user chose a driver.
    setenv("SDL_VIDEODRIVER", "x11", 0);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) < 0) fatalError("Video initialization failed: %s", SDL_GetError());
    const SDL_VideoInfo* info = SDL_GetVideoInfo();
    if (!info) fatalError("Get video info failed: %s", SDL_GetError());
    SDL_ShowCursor(dkernel.debug ? SDL_ENABLE : SDL_DISABLE);

    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    // Depth and stencil sizes come from the settings; with stencil 0 no stencil bits are
    // requested, and every clear in this file then leaves out the stencil buffer.
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, dvideo.zbuffer);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, dvideo.stencil);
    if (dvideo.accum) {
        SDL_GL_SetAttribute(SDL_GL_ACCUM_RED_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_ACCUM_GREEN_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_ACCUM_BLUE_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_ACCUM_ALPHA_SIZE, 8);
    }
    // Setting 1 asks for 2 samples and 2 asks for 4; any other value disables multisampling and is
    // stored back as 0, so applyDefaultState leaves GL_MULTISAMPLE_ARB off.
    if (dvideo.multisampling == 1 || dvideo.multisampling == 2) {
        SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 1);
        SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, dvideo.multisampling == 1 ? 2 : 4);
    } else {
        dvideo.multisampling = 0;
    }
    SDL_WM_SetCaption(dkernel.demoName.c_str(), dkernel.demoName.c_str());
    // Swaps wait for the retrace, except while developing.
    if (!dkernel.debug) SDL_GL_SetAttribute(SDL_GL_SWAP_CONTROL, 1);

    Uint32 flags = SDL_OPENGL;
    if (dvideo.fullscreen) flags |= SDL_FULLSCREEN;
    else dvideo.bpp = info->vfmt->BitsPerPixel;   // a window takes the desktop's depth
    if (!SDL_SetVideoMode(dvideo.width, dvideo.height, dvideo.bpp, flags))
        fatalError("Set video mode failed: %s", SDL_GetError());
    // Set only once a mode exists; swapBuffers does nothing while this is false, and closeVideo
    // clears it.
    dviewport.opened = true;
    SDL_SetGamma(dvideo.gamma, dvideo.gamma, dvideo.gamma);

    // This first clear comes before any state is set, so it uses OpenGL's default clear colour of
    // black.
    GLbitfield buffers = GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_ACCUM_BUFFER_BIT;
    if (dvideo.stencil > 0) buffers |= GL_STENCIL_BUFFER_BIT;
    glClear(buffers);

    // Order matters: checkExtensions works through SDL alone and can stop the engine before GLEW
    // loads, applyDefaultState reads dcaps.multisample, and prepareViewport may switch to low
    // quality before the render targets are set up.
    checkExtensions();
    GLenum glewStatus = glewInit();
    if (glewStatus != GLEW_OK) fatalError("GLEW INIT failed: %s", (const char*)glewGetErrorString(glewStatus));
    if (dvideo.info) printDriverInfo();
    applyDefaultState();
    prepareViewport();
    render_targets_init();
}

void closeVideo() {
    if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    dviewport.opened = false;
    // Cleared together with the window, so hasExtension stops reading the window system's list
    // even though dcaps.windowSystemExtensions stays set.
    windowSystemExtensions = nullptr;
}

// ---- public: driver capabilities ----

bool hasExtension(const char* name) {
    const char* extensions = (const char*)glGetString(GL_EXTENSIONS);
    if (extensions && strstr(extensions, name)) return true;
    // While checkExtensions fills its flags, dcaps has just been reset, so those tests read only
    // the OpenGL list; the window system's list counts only after checkExtensions records it.
    return dcaps.windowSystemExtensions && windowSystemExtensions && strstr(windowSystemExtensions, name);
}

void checkExtensions() {
    // Zeroed first because a glGetIntegerv that the driver rejects leaves its output untouched,
    // which is what lets 0 mean unknown.
    dviewport.maxTextureSize = dviewport.maxTextureUnits = 0;
    dviewport.maxColorAttachments = dviewport.maxDrawBuffers = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &dviewport.maxTextureSize);
    glGetIntegerv(GL_MAX_TEXTURE_UNITS_ARB, &dviewport.maxTextureUnits);
    glGetIntegerv(GL_MAX_COLOR_ATTACHMENTS_EXT, &dviewport.maxColorAttachments);
    glGetIntegerv(GL_MAX_DRAW_BUFFERS_ARB, &dviewport.maxDrawBuffers);
    // A limit the driver does not know leaves its 0 and an error we drop here.
    while (glGetError() != GL_NO_ERROR) {
    }

    VideoCaps& c = dcaps;
    c = VideoCaps();
    // Each flag needs the extension name, and the flags whose extensions add functions also need
    // every listed entry point.
    c.multitexture = hasExtension("GL_ARB_multitexture") && haveEntryPoint("glActiveTextureARB") &&
                     haveEntryPoint("glClientActiveTextureARB") && haveEntryPoint("glMultiTexCoord2fARB") &&
                     haveEntryPoint("glMultiTexCoord2fvARB") && haveEntryPoint("glMultiTexCoord3fARB") &&
                     haveEntryPoint("glMultiTexCoord3fvARB");
    c.shaders = hasExtension("GL_ARB_vertex_program") && hasExtension("GL_ARB_vertex_shader") &&
                hasExtension("GL_ARB_fragment_program") && hasExtension("GL_ARB_fragment_shader");
    c.multisample = hasExtension("GL_ARB_multisample");
    c.textureCompression = hasExtension("GL_ARB_texture_compression") && haveEntryPoint("glCompressedTexImage2DARB");
    c.cubeMap = hasExtension("GL_ARB_texture_cube_map");
    c.envAdd = hasExtension("GL_ARB_texture_env_add");
    c.envCombine = hasExtension("GL_ARB_texture_env_combine");
    c.envDot3 = hasExtension("GL_ARB_texture_env_dot3");
    c.anisotropic = hasExtension("GL_EXT_texture_filter_anisotropic");
    c.compiledVertexArrays = hasExtension("GL_EXT_compiled_vertex_array") && haveEntryPoint("glLockArraysEXT") &&
                             haveEntryPoint("glUnlockArraysEXT");
    c.blendSubtract = hasExtension("GL_EXT_blend_subtract") && haveEntryPoint("glBlendEquationEXT");
    c.generateMipmap = hasExtension("GL_SGIS_generate_mipmap");
    // GLX lists the window system's extensions of the current screen.
    Display* display = glXGetCurrentDisplay();
    // Without a current display there is no list, and the flag below stays false.
    windowSystemExtensions = display ? glXQueryExtensionsString(display, DefaultScreen(display)) : nullptr;
    c.windowSystemExtensions = windowSystemExtensions != nullptr;
    c.pixelBuffers = true;

    if (dkernel.debug) {
        trace("\n%s", BANNER);
        trace("Maximum texture size: %d\n", dviewport.maxTextureSize);
        trace("Number of TUs: %d\n", dviewport.maxTextureUnits);
        trace("Maximum Color Attachments (buffers): %d\n", dviewport.maxColorAttachments);
        trace("Max draw buffers: %d\n", dviewport.maxDrawBuffers);
        trace("\n%s", BANNER);
        trace("GL_ARB_multitexture: %s\n", yesNo(c.multitexture));
        trace("GL_ARB_vertex/program: %s\n", yesNo(c.shaders));
        trace("GL_ARB_multisample: %s\n", yesNo(c.multisample));
        trace("GL_ARB_texture_compression: %s\n", yesNo(c.textureCompression));
        trace("GL_ARB_texture_cube_map: %s\n", yesNo(c.cubeMap));
        trace("GL_ARB_texture_env_add: %s\n", yesNo(c.envAdd));
        trace("GL_ARB_texture_env_combine: %s\n", yesNo(c.envCombine));
        trace("GL_ARB_texture_env_dot3: %s\n", yesNo(c.envDot3));
        trace("GL_EXT_texture_filter_anisotropic: %s\n", yesNo(c.anisotropic));
        trace("GL_EXT_compiled_vertex_array: %s\n", yesNo(c.compiledVertexArrays));
        trace("GL_EXT_blend_subtract: %s\n", yesNo(c.blendSubtract));
        trace("GL_SGIS_generate_mipmap: %s\n", yesNo(c.generateMipmap));
        trace("WGL_EXT_extensions_string: %s\n", yesNo(c.windowSystemExtensions));
        trace("WGL_ARB_pbuffer... : %s\n", yesNo(c.pixelBuffers));
    }

    // Missing any of these six stops the engine; missing shader support only brings a message box
    // and a warning, and the run goes on with dcaps.shaders false.
    if (!c.multitexture || !c.cubeMap || !c.envAdd || !c.envCombine || !c.blendSubtract || !c.generateMipmap)
        fatalError("Required extension not available. OpenGL 1.5 required");
    if (!c.shaders) {
        showMessageBox("GLSL shader support not available",
                       "Pixel shader 2.0 support not available.\n"
                       "The demo will run with disabled shaders, so aome scenes may appear badly.");
        warning("Vertex/Pixel shader support not available, running demo with disabled shaders.");
    }
}

void printDriverInfo() {
    trace("\n%sOpenGL driver information\n", BANNER);
    trace("vendor: %s\n", (const char*)glGetString(GL_VENDOR));
    trace("renderer: %s\n", (const char*)glGetString(GL_RENDERER));
    trace("version: %s\n", (const char*)glGetString(GL_VERSION));
    printf("standard extensions:\n");
    listNames((const char*)glGetString(GL_EXTENSIONS));
    trace("WGL extensions:\n");
    if (dcaps.windowSystemExtensions) listNames(windowSystemExtensions);
}

// ---- public: state and viewport ----

void applyDefaultState() {
    // Read in every mode, so only errors of the code below can stop the engine.
    GLenum error = glGetError();
    if (error != GL_NO_ERROR && dkernel.debug) warning("Error before init OpenGL state: %s", errorText(error));
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearColor(0, 0, 0, 0);
    glDisable(GL_BLEND);
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_LIGHTING);
    glDisable(GL_LIGHT0);
    glDisable(GL_CULL_FACE);
    // Plain 2D texturing is on by default; disableTextureUnits comes back to this state on unit 0.
    glEnable(GL_TEXTURE_2D);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glShadeModel(GL_SMOOTH);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    if (dvideo.multisampling && dcaps.multisample) glEnable(GL_MULTISAMPLE_ARB);
    error = glGetError();
    if (error != GL_NO_ERROR) fatalError("Error setting OpenGL default state: %s", errorText(error));
    // Runs on every call, and beginFrame calls this function every frame, so a change to dvideo
    // reaches the geometry on the next frame.
    computeViewportGeometry();
}

void computeViewportGeometry() {
    VideoState& v = dviewport;
    // Low quality draws at render-texture size from the window's corner, so the whole texture is
    // used (coverage 1); letterboxHeight is the band the stretched picture gets, e.g. ceil(640 /
    // 1.6) = 400.
    if (dvideo.lowquality) {
        v.viewportX = v.viewportY = 0;
        v.viewportWidth = dvideo.rttWidth;
        v.viewportHeight = dvideo.rttHeight;
        v.letterboxHeight = (int)std::ceil(dvideo.width / dvideo.aspectRatio);
        v.rttCoverageS = v.rttCoverageT = 1.0f;
        return;
    }
    v.viewportX = 0;
    v.viewportWidth = dvideo.width;
    // Panoramic keeps the full width in a centred band: a 640x480 window at 1.6 gets height
    // ceil(640 / 1.6) = 400 and y = (480 - 400) * 0.5 = 40.
    if (dvideo.panoramic) {
        v.viewportHeight = (int)std::ceil(dvideo.width / dvideo.aspectRatio);
        v.viewportY = (int)((dvideo.height - v.viewportHeight) * 0.5f);
    } else {
        v.viewportHeight = dvideo.height;
        v.viewportY = 0;
    }
    // The fraction of a render texture that a viewport copy fills: 640 / 1024 = 0.625 and 400 /
    // 512 = 0.78125 with the defaults; drawViewportQuad uses these as its far texture coordinates.
    v.rttCoverageS = (float)v.viewportWidth / dvideo.rttWidth;
    v.rttCoverageT = (float)v.viewportHeight / dvideo.rttHeight;
}

void prepareViewport() {
    // Render textures smaller than the window cannot hold a full copy of it.
    if (!dvideo.lowquality && (dvideo.rttWidth < dvideo.width || dvideo.rttHeight < dvideo.height)) {
        // For example, a 1280x720 window against the default 1024x512 render textures.
        dvideo.lowquality = 1;
        notice("the window %dx%d is larger than the render textures gl_rttWidth x gl_rttHeight %dx%d: low-quality "
               "mode is on, the demo is drawn at %dx%d and stretched (recorded frames hold it in their lower-left "
               "part); raise gl_rttWidth and gl_rttHeight to cover the window",
               dvideo.width, dvideo.height, dvideo.rttWidth, dvideo.rttHeight, dvideo.rttWidth, dvideo.rttHeight);
    }
    // This pass still uses the aspect ratio held before the line below; the next
    // applyDefaultState, which beginFrame runs, recomputes with the new value.
    computeViewportGeometry();
    dvideo.aspectRatio = dvideo.panoramic ? 1.6f : 4.0f / 3.0f;
}

// ---- public: per frame ----

void beginFrame(bool clear) {
    const VideoState& v = dviewport;
    // In low quality the frame is drawn into the lower-left rttWidth x rttHeight pixels, the
    // region that finishFrame copies into a texture.
    if (dvideo.lowquality) glViewport(0, 0, dvideo.rttWidth, dvideo.rttHeight);
    else glViewport(v.viewportX, v.viewportY, v.viewportWidth, v.viewportHeight);
    if (clear) {
        GLbitfield buffers = GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT;
        if (dvideo.stencil > 0) buffers |= GL_STENCIL_BUFFER_BIT;
        glClear(buffers);
    }
    // The default state is applied again after the clear, so each frame starts from the same state
    // whatever the previous frame left.
    applyDefaultState();
}

void finishFrame() {
    // During a frame an OpenGL error is only a warning; reading it also clears it.
    GLenum error = glGetError();
    if (error != GL_NO_ERROR) warning("Error in OpenGL: %s", errorText(error));
    const VideoState& v = dviewport;
    if (dvideo.lowquality) {
        // Copies the lower-left rttWidth x rttHeight pixels, where beginFrame had the scene drawn,
        // into level 0 of the screenFirst texture at offset 0, 0.
        tex_bind(dtargets.screenFirst);
        glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, dvideo.rttWidth, dvideo.rttHeight);
        // Depth too: the scene's depth values would hide parts of the stretched quad.
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, 1, 0, 1, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        // Panoramic puts the stretched copy in a centred band letterboxHeight tall, e.g. y = (480
        // - 400) * 0.5 = 40 for a 640x480 window; otherwise it fills the whole window.
        if (dvideo.panoramic)
            glViewport(0, (int)((dvideo.height - v.letterboxHeight) * 0.5f), dvideo.width, v.letterboxHeight);
        else glViewport(0, 0, dvideo.width, dvideo.height);
        drawUnitQuad();
        return;
    }
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // A projection in pixel units over the whole window, so the line coordinates below are window
    // pixels; without panoramic nothing more is drawn.
    glOrtho(0, dvideo.width, 0, dvideo.height, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glViewport(0, 0, dvideo.width, dvideo.height);
    if (dvideo.panoramic) {
        // Debug runs mark the letterbox edges in white.
        glDisable(GL_TEXTURE_2D);
        if (dkernel.debug) glColor4f(1, 1, 1, 0);
        else glColor4f(0, 0, 0, 0);
        // Through the pixel centres of the rows just below and just above the
        // viewport: a line on a row boundary may land on either side of it.
        float below = v.viewportY - 1 + 0.5f, above = v.viewportY + v.viewportHeight + 0.5f;
        // With viewportY 40 and height 400 the lines run at y 39.5 and 440.5, one row outside each
        // edge of the viewport.
        glBegin(GL_LINES);
        glVertex2f(0, below);
        glVertex2f(v.viewportWidth, below);
        glVertex2f(0, above);
        glVertex2f(v.viewportWidth, above);
        glEnd();
        glEnable(GL_TEXTURE_2D);
    }
}

void swapBuffers() {
    if (!dviewport.opened) return;   // SDL crashes swapping without a window
    glFlush();
    SDL_GL_SwapBuffers();
}

// ---- public: screen helpers ----

void drawViewportQuad() {
    // Maps the unit square onto just the part of a render texture that a viewport copy filled,
    // e.g. s 0.625 and t 0.78125 for 640x400 in 1024x512; in low quality both are 1.
    float s = dviewport.rttCoverageS, t = dviewport.rttCoverageT;
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex2f(0, 0);
    glTexCoord2f(s, 0);
    glVertex2f(1, 0);
    glTexCoord2f(s, t);
    glVertex2f(1, 1);
    glTexCoord2f(0, t);
    glVertex2f(0, 1);
    glEnd();
}

// Reaches 0.005 past every edge of the unit square, so under a 0 ... 1 projection it covers the
// border pixels too.
void drawCoverQuad() {
    glBegin(GL_QUADS);
    glVertex2f(-0.005f, -0.005f);
    glVertex2f(1.005f, -0.005f);
    glVertex2f(1.005f, 1.005f);
    glVertex2f(-0.005f, 1.005f);
    glEnd();
}

// Units 0 to 3, leaving unit 3 active; glActiveTextureARB comes through GLEW, so openVideo must
// have run first.
void enableTextureUnits() {
    for (int unit = 0; unit < 4; unit++) {
        glActiveTextureARB(GL_TEXTURE0_ARB + unit);
        glEnable(GL_TEXTURE_2D);
    }
    // Both caches describe one unit; they are stale once another is active.
    tex_reset_bind_cache();
    fbo_forget_texture_cache();
}

void disableTextureUnits() {
    // Disabled from unit 3 down so that unit 0 ends up active, and the glEnable below then gives
    // it back plain 2D texturing, the state applyDefaultState sets.
    for (int unit = 3; unit >= 0; unit--) {
        glActiveTextureARB(GL_TEXTURE0_ARB + unit);
        glDisable(GL_TEXTURE_2D);
    }
    glEnable(GL_TEXTURE_2D);
    tex_reset_bind_cache();
    fbo_forget_texture_cache();
}
