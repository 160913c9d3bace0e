// sections/cameras.cpp: camera objects, camera, camera2, camera3, the interactive camera and light
// Owns:     the interactive speeds; the private data of the four types
// Not here: the active camera variable (camera_state.cpp), the placement expression (placement.cpp)
// Errors:   the shared load checks; expression failures of camera2 and camera3
//
// A camera section leaves its projection and modelview in force for the
// sections drawn after it in the frame, and makes its camera the active one.

#include "animation/spline.h"
#include "expr/driver/exprevaldriver.h"
#include "graphics/video_settings.h"
#include "kernel/kernel.h"
#include "kernel/messages.h"
#include "kernel/section.h"
#include "sections/camera.h"
#include "sections/catalogue.h"
#include "sections/load_checks.h"
#include "sections/types.h"

#include <GL/glew.h>
#include <GL/glu.h>
#include <SDL/SDL_keysym.h>

#include <cstdio>
#include <cstring>

// ---- module state ----

float cameraForwardSpeed = 0;    // written by: cameraInteractive / read by: cameraInteractive, tests
float cameraSidewaysSpeed = 0;

namespace {

const char* const cameraFile = "camera.cam";

// Camera expression outputs, in the order of the camera spline's channels, and
// the camera3 inputs that describe its base camera in the same order.
enum { CAMERA_VALUE_COUNT = 13 };
const char* const cameraOutputs[CAMERA_VALUE_COUNT] = {"posX",  "posY",  "posZ", "angX",  "angY",  "angZ", "lookX",
                                                       "lookY", "lookZ", "fov",  "zNear", "zFar",  "roll"};
const char* const baseCameraInputs[CAMERA_VALUE_COUNT] = {
    "cam_eye_x",    "cam_eye_y",    "cam_eye_z",    "cam_angle_x", "cam_angle_y", "cam_angle_z", "cam_target_x",
    "cam_target_y", "cam_target_z", "cam_fov",      "cam_znear",   "cam_zfar",    "cam_roll"};

// The camera's fields in channel order: position, angles, target, fov, near, far, roll.
void cameraValues(Camera* c, float* fields[CAMERA_VALUE_COUNT]) {
    float* f[CAMERA_VALUE_COUNT] = {&c->position[0], &c->position[1], &c->position[2], &c->angles[0], &c->angles[1],
                                    &c->angles[2],   &c->target[0],   &c->target[1],   &c->target[2], &c->fov,
                                    &c->near,        &c->far,         &c->roll};
    memcpy(fields, f, sizeof f);
}

struct CameraVars {
    Camera camera;
    int interactive;   // p0 = 1
};

struct Camera2Vars {
    Camera camera;
    ExpressionRecord* expression;
};

struct Camera3Vars {
    Camera output;
    Camera base;
    ExpressionRecord* expression;
    int interactive;   // p0 = 1: the base camera flies; otherwise spline 0 moves it when present
};

struct LightVars {
    int light;   // GL_LIGHT0 + p0
    float ambient[4], diffuse[4], specular[4], position[4];
};

// Reads the thirteen outputs of a camera expression into the camera; an output
// the text never assigns leaves its field alone.
void readCameraOutputs(ExpressionRecord* expression, Camera* camera) {
    float* fields[CAMERA_VALUE_COUNT];
    cameraValues(camera, fields);
    for (int i = 0; i < CAMERA_VALUE_COUNT; i++) {
        double value = *fields[i];
        getValue(expression->variables, cameraOutputs[i], &value);
        *fields[i] = (float)value;
    }
    camera->aspect = dvideo.aspectRatio;
}

bool held(int key) { return dkernel.keyState[key] != 0; }

// Appends the camera as one line of a camera spline key.
void appendCameraLine(Camera* camera) {
    FILE* f = fopen(cameraFile, "a");
    if (!f) {
        warning("Cannot append to '%s'", cameraFile);
        return;
    }
    float* v[CAMERA_VALUE_COUNT];
    cameraValues(camera, v);
    fprintf(f, "%f\t%f\t%f\t%f\t%f\t%f\t%f\t%f\t%f\t%f\t%f\t%f\t%f\n", *v[0], *v[1], *v[2], *v[3], *v[4], *v[5],
            *v[6], *v[7], *v[8], *v[9], *v[10], *v[11], *v[12]);
    fclose(f);
}

// One interactive speed: clamped, applied along an axis, then decayed.
void glide(float& speed, const float axis[3], float sign, float dt, Camera* camera) {
    if (speed == 0) return;
    if (speed > 15) speed = 15;
    if (speed < -15) speed = -15;
    for (int i = 0; i < 3; i++) {
        float step = sign * axis[i] * (speed * dt);
        camera->position[i] += step;
        camera->target[i] += step;
    }
    if (speed > 20 * dt) speed -= 20 * dt;
    else if (speed < -20 * dt) speed += 20 * dt;
    else speed = 0;
}

}  // namespace

// ---- public: camera objects ----

void cameraReset(Camera* camera) {
    memset(camera, 0, sizeof *camera);
    camera->mode = 1;
    camera->target[2] = -100;
    camera->fov = 90;
    camera->aspect = dvideo.aspectRatio;
    camera->near = 0.1f;
    camera->far = 1000;
}

void cameraApplyProjection(const Camera* camera) {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(camera->fov, camera->aspect, camera->near, camera->far);
}

void cameraApplyModelview(Camera* camera) {
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    if (camera->roll != 0) glRotatef(-camera->roll, 0, 0, 1);
    glRotatef(-camera->angles[0], 1, 0, 0);
    glRotatef(-camera->angles[2], 0, 0, 1);
    glRotatef(-camera->angles[1], 0, 1, 0);
    gluLookAt(camera->position[0], camera->position[1], camera->position[2], camera->target[0], camera->target[1],
              camera->target[2], 0, 1, 0);
    float m[16] = {0};
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    for (int i = 0; i < 3; i++) {
        camera->right[i] = m[i * 4];
        camera->up[i] = m[i * 4 + 1];
        camera->back[i] = m[i * 4 + 2];
    }
}

void cameraFromSpline(Camera* camera, int index) {
    float c[SPLINE_MAX_CHANNELS] = {0};
    sampleSectionSpline(index, c);
    float* fields[CAMERA_VALUE_COUNT];
    cameraValues(camera, fields);
    int count = sectionSplineChannels(index) == CAMERA_VALUE_COUNT ? CAMERA_VALUE_COUNT : CAMERA_VALUE_COUNT - 1;
    for (int i = 0; i < count; i++) *fields[i] = c[i];
    camera->aspect = dvideo.aspectRatio;
}

void cameraInteractive(Camera* camera, float dt) {
    if (!dkernel.debug) return;
    for (int key = SDLK_1; key <= SDLK_9; key++)
        if (held(key)) return;   // the digits belong to other adjustments

    if (held(SDLK_c)) {
        appendCameraLine(camera);
        dkernel.keyState[SDLK_c] = 0;   // one line per press
    }
    if (dkernel.mouseButtons) {
        float dx = dkernel.mouseDx * 0.0625f, dy = dkernel.mouseDy * 0.0625f;
        if (dx != 0 || dy != 0) {
            camera->angles[0] += dy;
            camera->angles[1] += dx;
        }
    }
    if (held(SDLK_h)) cameraForwardSpeed += 50 * dt;
    if (held(SDLK_n)) cameraForwardSpeed -= 50 * dt;
    glide(cameraForwardSpeed, camera->back, -1, dt, camera);   // forward is -back
    if (held(SDLK_b)) cameraSidewaysSpeed -= 50 * dt;
    if (held(SDLK_m)) cameraSidewaysSpeed += 50 * dt;
    glide(cameraSidewaysSpeed, camera->right, 1, dt, camera);
    if (held(SDLK_u)) camera->fov += 1;
    if (held(SDLK_j)) camera->fov -= 1;
    if (held(SDLK_i)) camera->roll -= 1;
    if (held(SDLK_k)) camera->roll += 1;
    if (held(SDLK_r)) {
        camera->fov = 90;
        camera->roll = 0;
    }
}

void forgetActiveCamera() { activeCamera = nullptr; }

// ---- camera ----

namespace camera {

void preload() {}
void init() {}
void end() {}

void load() {
    checkSectionCounts();
    CameraVars* v = sectionNewVars<CameraVars>();
    cameraReset(&v->camera);
    v->camera.far = 500;
    v->interactive = truncateToInt(dkernel.current->params[0]) == 1;
}

void render() {
    CameraVars* v = sectionVars<CameraVars>();
    activeCamera = &v->camera;
    if (v->interactive) cameraInteractive(&v->camera, dkernel.realDelta);
    else cameraFromSpline(&v->camera, 0);
    cameraApplyProjection(&v->camera);
    cameraApplyModelview(&v->camera);
}

}  // namespace camera

// ---- camera2 ----

namespace camera2 {

void preload() {}
void init() {}
void end() {}

void load() {
    checkSectionCounts();
    Camera2Vars* v = sectionNewVars<Camera2Vars>();
    v->expression = sectionExpression(0, 6);
    cameraReset(&v->camera);
    v->camera.far = 500;
}

void render() {
    Camera2Vars* v = sectionVars<Camera2Vars>();
    // Made active first, so the cam_ variables describe this camera as it was last frame.
    activeCamera = &v->camera;
    evaluateExpressionRecord(v->expression, "cameraSection2: render_camera2");
    readCameraOutputs(v->expression, &v->camera);
    cameraApplyProjection(&v->camera);
    cameraApplyModelview(&v->camera);
}

}  // namespace camera2

// ---- camera3 ----

namespace camera3 {

void preload() {}
void init() {}
void end() {}

void load() {
    checkSectionCounts();
    Camera3Vars* v = sectionNewVars<Camera3Vars>();
    v->expression = sectionExpression(0, 6);
    cameraReset(&v->output);
    cameraReset(&v->base);
    v->interactive = truncateToInt(dkernel.current->params[0]) == 1;
}

void render() {
    Camera3Vars* v = sectionVars<Camera3Vars>();
    ExpressionRecord* e = v->expression;
    activeCamera = nullptr;
    if (v->interactive) cameraInteractive(&v->base, dkernel.realDelta);
    else if (dkernel.current->splineCount > 0) cameraFromSpline(&v->base, 0);

    // The engine variables describe no camera; the cam_ inputs then describe the base camera.
    setEngineVariables(e);
    float* base[CAMERA_VALUE_COUNT];
    cameraValues(&v->base, base);
    for (int i = 0; i < CAMERA_VALUE_COUNT; i++) setValue(e->variables, baseCameraInputs[i], *base[i]);
    forgetEngineVariables(e);   // the cam_ inputs above overwrote the engine's
    e->error = evaluateExpression(e->expression, &e->value);
    if (e->error)
        sectionError("cameraSection3: render_camera3: Expression evaluation Error (%d): %s", (int)e->error, e->text);
    readCameraOutputs(e, &v->output);

    activeCamera = &v->output;
    cameraApplyProjection(&v->output);
    cameraApplyModelview(&v->base);   // refreshes the base camera's axes for its flight
    cameraApplyModelview(&v->output);
}

}  // namespace camera3

// ---- light ----

namespace light {

void preload() {}
void init() {}

void load() {
    checkSectionCounts();
    LightVars* v = sectionNewVars<LightVars>();
    v->light = GL_LIGHT0 + truncateToInt(dkernel.current->params[0]);
}

void render() {
    LightVars* v = sectionVars<LightVars>();
    float colours[SPLINE_MAX_CHANNELS] = {0}, place[SPLINE_MAX_CHANNELS] = {0};
    sampleSectionSpline(0, colours);
    sampleSectionSpline(1, place);
    for (int i = 0; i < 3; i++) {
        v->ambient[i] = colours[i];
        v->diffuse[i] = colours[3 + i];
        v->specular[i] = colours[6 + i];
        v->position[i] = place[i];
    }
    v->ambient[3] = v->diffuse[3] = v->specular[3] = 1;
    v->position[3] = 0;   // directional
    glEnable(v->light);
    glLightfv(v->light, GL_AMBIENT, v->ambient);
    glLightfv(v->light, GL_DIFFUSE, v->diffuse);
    glLightfv(v->light, GL_SPECULAR, v->specular);
    glLightfv(v->light, GL_POSITION, v->position);
    drawDebugAxes();
}

void end() {
    LightVars* v = sectionVars<LightVars>();
    glDisable(v->light);
}

}  // namespace light
