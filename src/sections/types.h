// Entry points of every section type, one namespace per type.
#pragma once

// Declares the five entry points preload, load, init, render and end inside a namespace named by
// the argument; the namespace doubles as the section type's name.
#define VORLANT_SECTION_TYPE(name) \
    namespace name {               \
    void preload();                \
    void load();                   \
    void init();                   \
    void render();                 \
    void end();                    \
    }

// Defines all five entry points with empty bodies, for a section type that has nothing to do at
// any stage.
#define VORLANT_EMPTY_ENTRY_POINTS(name) \
    namespace name {                     \
    void preload() {}                    \
    void load() {}                       \
    void init() {}                       \
    void render() {}                     \
    void end() {}                        \
    }

// An X-macro: the caller passes a one-argument macro, and it is expanded once for each section
// type name in this list.
#define VORLANT_SECTION_TYPES(X)                                                        \
    X(loading) X(efxRepeat) X(efxAccum) X(efxBlackWhite) X(efxBoxBlur) X(efxColor)     \
    X(efxDeform) X(efxFader) X(efxFog) X(efxGlow) X(efxGlow2) X(efxHighPassFilter)      \
    X(efxInverse) X(efxMotionBlur) X(efxMotionBlurAccum) X(efxRadialBlur)               \
    X(efxRadialBlur2) X(efxRadialGlow) X(efxRenderMesh) X(efxRenderMesh2) X(efxSwirl)  \
    X(efxViewport) X(background) X(camera) X(camera2) X(camera3) X(image) X(image2)     \
    X(image2D) X(imageMatrix) X(imagePart) X(light) X(macroBox) X(objectExtruder)       \
    X(objectMorph) X(objectShader) X(objectShader2) X(particleMatrix2) X(particleTex2)  \
    X(ray) X(sound) X(saveBuffer) X(renderBuffer) X(fbobind) X(fbounbind) X(renderFbo)  \
    X(glslshaderbind) X(glslshaderunbind)

// Declares the entry points of every listed type, so a type added to the list must have its five
// functions defined, by hand or with VORLANT_EMPTY_ENTRY_POINTS.
VORLANT_SECTION_TYPES(VORLANT_SECTION_TYPE)
