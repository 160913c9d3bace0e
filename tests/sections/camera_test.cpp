// Camera objects, the interactive camera, camera3 over its base camera, and
// light, in-process under a real OpenGL context.

#include "animation/spline.h"
#include "kernel/kernel.h"
#include "kernel/messages.h"
#include "kernel/section.h"
#include "sections/camera.h"
#include "../support/engine_run.h"

#include <GL/gl.h>
#include <SDL/SDL.h>
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstring>
#include <string>

namespace {

// Private data of the sections made here, kept reachable as the kernel keeps
// it for a section's life (a plain array: nothing releases it before the leak check).
void* kept[64];
int keptCount = 0;

// A small OpenGL window for the length of one test.
class GlTest : public testing::Test {
protected:
    void SetUp() override {
        memset(dkernel.keyState, 0, sizeof dkernel.keyState);
        dkernel.debug = 1;
        dkernel.mouseButtons = 0;
        dkernel.mouseDx = dkernel.mouseDy = 0;
        cameraForwardSpeed = cameraSidewaysSpeed = 0;
        activeCamera = nullptr;
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        ASSERT_NE(SDL_SetVideoMode(64, 48, 0, SDL_OPENGL), nullptr) << SDL_GetError();
    }
    void TearDown() override {
        // Private data stays reachable, as the kernel keeps it for a section's life.
        if (s.vars && keptCount < 64) kept[keptCount++] = s.vars;
        SDL_Quit();
        dkernel.debug = 0;
        dkernel.current = nullptr;
        activeCamera = nullptr;
        memset(dkernel.keyState, 0, sizeof dkernel.keyState);
        cameraForwardSpeed = cameraSidewaysSpeed = 0;
    }

    // A zero-filled section of a type, made current.
    Section* section(const char* type) {
        memset(&s, 0, sizeof s);
        s.type = findSectionType(type);
        s.start = 0;
        s.end = 10;
        s.duration = 10;
        s.enabled = 1;
        dkernel.current = &s;
        return &s;
    }

    Section s{};
};

void expectSameCamera(const Camera& a, const Camera& b) {
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(a.position[i], b.position[i]);
        EXPECT_EQ(a.target[i], b.target[i]);
        EXPECT_EQ(a.angles[i], b.angles[i]);
    }
    EXPECT_EQ(a.fov, b.fov);
    EXPECT_EQ(a.near, b.near);
    EXPECT_EQ(a.far, b.far);
    EXPECT_EQ(a.roll, b.roll);
    EXPECT_EQ(a.aspect, b.aspect);
}

}  // namespace

TEST_F(GlTest, NewCameraLooksDownMinusZ) {
    Camera c;
    memset(&c, 0x55, sizeof c);
    cameraReset(&c);
    EXPECT_EQ(c.mode, 1);
    EXPECT_EQ(c.target[2], -100);
    EXPECT_EQ(c.fov, 90);
    EXPECT_FLOAT_EQ(c.near, 0.1f);
    EXPECT_EQ(c.far, 1000);
    cameraApplyModelview(&c);
    const float right[3] = {1, 0, 0}, up[3] = {0, 1, 0}, back[3] = {0, 0, 1};
    for (int i = 0; i < 3; i++) {
        EXPECT_NEAR(c.right[i], right[i], 1e-6);
        EXPECT_NEAR(c.up[i], up[i], 1e-6);
        EXPECT_NEAR(c.back[i], back[i], 1e-6);
    }
    // A quarter turn about y turns the view to the left: back becomes +x.
    c.angles[1] = 90;
    cameraApplyModelview(&c);
    EXPECT_NEAR(c.back[0], 1, 1e-6);
    EXPECT_NEAR(c.back[2], 0, 1e-6);
}

TEST_F(GlTest, ForwardSpeedRampsToTheClampAndDecays) {
    Camera c;
    cameraReset(&c);
    cameraApplyModelview(&c);
    const float dt = 0.01f;
    dkernel.keyState[SDLK_h] = 1;
    float travelled = 0;
    for (int frame = 1; frame <= 49; frame++) {
        cameraInteractive(&c, dt);
        EXPECT_NEAR(cameraForwardSpeed, 0.3f * frame, 1e-4) << "frame " << frame;   // +50 -20 per second
    }
    cameraInteractive(&c, dt);   // meets the clamp after half a second
    EXPECT_NEAR(cameraForwardSpeed, 15 - 20 * dt, 1e-4);
    for (int frame = 0; frame < 20; frame++) cameraInteractive(&c, dt);
    EXPECT_NEAR(cameraForwardSpeed, 15 - 20 * dt, 1e-4);
    travelled = -c.position[2];
    EXPECT_GT(travelled, 0);   // forward is -z for this camera
    EXPECT_FLOAT_EQ(c.target[2], -100 - travelled);

    dkernel.keyState[SDLK_h] = 0;
    int frames = 0;
    while (cameraForwardSpeed != 0 && frames < 1000) {
        cameraInteractive(&c, dt);
        frames++;
    }
    EXPECT_GE(frames, 73);
    EXPECT_LE(frames, 75);   // 0 after 0.75 s
    EXPECT_EQ(cameraSidewaysSpeed, 0);
}

TEST_F(GlTest, InteractiveCameraKeepsStillOutsideDebugOrWithADigitHeld) {
    Camera c;
    cameraReset(&c);
    cameraApplyModelview(&c);
    dkernel.keyState[SDLK_h] = 1;
    dkernel.keyState[SDLK_u] = 1;
    dkernel.debug = 0;
    cameraInteractive(&c, 0.1f);
    dkernel.debug = 1;
    dkernel.keyState[SDLK_5] = 1;
    cameraInteractive(&c, 0.1f);
    Camera fresh;
    cameraReset(&fresh);
    EXPECT_EQ(cameraForwardSpeed, 0);
    EXPECT_EQ(c.position[2], fresh.position[2]);
    EXPECT_EQ(c.fov, 90);
}

TEST_F(GlTest, KeyCAppendsOneLinePerPress) {
    std::string dir = testsupport::makeTempDir("vorlant-camfile");
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    Camera c;
    cameraReset(&c);
    c.position[0] = 1.5f;
    c.roll = -2;
    dkernel.keyState[SDLK_c] = 1;
    cameraInteractive(&c, 0.01f);
    EXPECT_EQ(dkernel.keyState[SDLK_c], 0);
    cameraInteractive(&c, 0.01f);   // still the same press: nothing more
    std::string text = testsupport::readFile("camera.cam");
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_EQ(text,
              "1.500000\t0.000000\t0.000000\t0.000000\t0.000000\t0.000000\t0.000000\t0.000000\t-100.000000\t"
              "90.000000\t0.100000\t1000.000000\t-2.000000\n");
}

TEST_F(GlTest, Camera3CopyingItsBaseReproducesIt) {
    Section* sec = section("camera3");
    const char* parts[6] = {"posX=cam_eye_x;posY=cam_eye_y;posZ=cam_eye_z;",
                            "angX=cam_angle_x;angY=cam_angle_y;angZ=cam_angle_z;",
                            "lookX=cam_target_x;lookY=cam_target_y;lookZ=cam_target_z;",
                            "fov=cam_fov;",
                            "zNear=cam_znear;zFar=cam_zfar;",
                            "roll=cam_roll;"};
    sec->stringCount = 6;
    for (int i = 0; i < 6; i++) sec->strings[i] = strdup(parts[i]);
    sec->paramCount = 1;
    sec->params[0] = 1;   // interactive base camera
    sectionTypes[sec->type].load();

    // Fly the base camera somewhere awkward: turned by the mouse, moved, rolled, zoomed.
    dkernel.mouseButtons = 1;
    dkernel.mouseDx = 37;
    dkernel.mouseDy = -11;
    dkernel.keyState[SDLK_h] = dkernel.keyState[SDLK_m] = dkernel.keyState[SDLK_i] = dkernel.keyState[SDLK_u] = 1;
    dkernel.realDelta = 0.03f;
    for (int frame = 0; frame < 10; frame++) {
        activeCamera = nullptr;
        sectionTypes[sec->type].render();
    }
    ASSERT_NE(activeCamera, nullptr);
    const Camera out = *activeCamera;
    float matrix[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, matrix);

    // The same flight on a camera of our own, from the same start.
    cameraForwardSpeed = cameraSidewaysSpeed = 0;
    Camera base;
    cameraReset(&base);
    for (int frame = 0; frame < 10; frame++) {
        cameraInteractive(&base, 0.03f);
        cameraApplyModelview(&base);
    }
    EXPECT_NE(base.position[0], 0);
    EXPECT_NE(base.roll, 0);
    EXPECT_NE(base.angles[1], 0);
    expectSameCamera(out, base);
    // The output camera's modelview is the one left in force.
    float expected[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, expected);
    for (int i = 0; i < 16; i++) EXPECT_EQ(matrix[i], expected[i]);
    for (int i = 0; i < 6; i++) free(sec->strings[i]);
}

TEST_F(GlTest, ForgetActiveCamera) {
    Camera c;
    activeCamera = &c;
    forgetActiveCamera();
    EXPECT_EQ(activeCamera, nullptr);
}

namespace {

// A one-key spline from the numbers of one line.
Spline* oneKey(const char* line) {
    Spline* spline = spline_parse(line, strlen(line), "test.spl");
    spline_set_duration(spline, 1);
    return spline;
}

}  // namespace

namespace {

jmp_buf refused;
char refusedText[512];

[[noreturn]] void refuse(const char* text) {
    snprintf(refusedText, sizeof refusedText, "%s", text);
    longjmp(refused, 1);
}

}  // namespace

// A spline-driven camera reads c0..c11, and c12 as the roll only with exactly
// 13 channels; more channels play, fewer than 12 are refused. An interactive
// camera never reads its spline, whatever its channels.
TEST_F(GlTest, CameraSplineChannels) {
    const float values[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 60, 0.5f, 700, 33, 44, 55, 66};
    struct {
        int p0, channels;
        bool loads;
        float roll;
    } cases[] = {
        {0, 12, true, 0}, {0, 13, true, 33}, {0, 14, true, 0}, {0, 16, true, 0},
        {0, 11, false, 0}, {0, 9, false, 0}, {1, 9, true, 0}, {1, 3, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("p0 " + std::to_string(c.p0) + ", " + std::to_string(c.channels) + " channels");
        std::string key;
        for (int i = 0; i < c.channels; i++) key += std::to_string(values[i]) + " ";
        key += "\n";
        Section* sec = section("camera");
        sec->paramCount = 1;
        sec->params[0] = (float)c.p0;
        sec->splineCount = 1;
        sec->splines[0] = oneKey(key.c_str());
        sec->splineFiles[0] = (char*)"cam.spl";
        refusedText[0] = 0;
        setFatalHook(refuse);
        volatile bool loaded = false;
        if (setjmp(refused) == 0) {
            sectionTypes[sec->type].load();
            loaded = true;
        }
        setFatalHook(nullptr);
        EXPECT_EQ(loaded, c.loads) << refusedText;
        if (!loaded) {
            EXPECT_NE(strstr(refusedText, "spline 0 needs 12 or 13 channels"), nullptr) << refusedText;
        } else {
            sectionTypes[sec->type].render();
            ASSERT_NE(activeCamera, nullptr);
            const Camera& cam = *activeCamera;
            if (c.p0 == 1) {
                Camera fresh;   // outside debug mode it keeps its new values
                cameraReset(&fresh);
                EXPECT_EQ(cam.position[2], fresh.position[2]);
                EXPECT_EQ(cam.far, 500);
            } else {
                EXPECT_EQ(cam.position[2], 3);
                EXPECT_EQ(cam.angles[0], 4);
                EXPECT_EQ(cam.target[1], 8);
                EXPECT_EQ(cam.fov, 60);
                EXPECT_EQ(cam.near, 0.5f);
                EXPECT_EQ(cam.far, 700);
                EXPECT_EQ(cam.roll, c.roll);
            }
        }
        spline_free(sec->splines[0]);
        if (sec->vars && keptCount < 64) kept[keptCount++] = sec->vars;
        sec->vars = nullptr;
        activeCamera = nullptr;
    }
}

TEST_F(GlTest, InteractiveCameraOutsideDebugKeepsItsNewValues) {
    dkernel.debug = 0;
    Section* sec = section("camera");
    sec->paramCount = 1;
    sec->params[0] = 1;
    sec->splineCount = 1;   // required by the counts, never read
    dkernel.keyState[SDLK_h] = 1;
    dkernel.realDelta = 0.1f;
    sectionTypes[sec->type].load();
    sectionTypes[sec->type].render();
    sectionTypes[sec->type].render();
    Camera expected;
    cameraReset(&expected);
    expected.far = 500;
    expectSameCamera(*activeCamera, expected);
}

TEST_F(GlTest, LightNumberIsTruncatedAndLastsUntilEnd) {
    Section* sec = section("light");
    sec->paramCount = 1;
    sec->params[0] = 7.9f;
    sec->splineCount = 2;
    sec->splines[0] = oneKey("0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 0.9\n");
    sec->splines[1] = oneKey("1 2 3\n");
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    sectionTypes[sec->type].load();
    sectionTypes[sec->type].render();
    EXPECT_TRUE(glIsEnabled(GL_LIGHT7));
    EXPECT_FALSE(glIsEnabled(GL_LIGHT6));
    float diffuse[4], position[4];
    glGetLightfv(GL_LIGHT7, GL_DIFFUSE, diffuse);
    glGetLightfv(GL_LIGHT7, GL_POSITION, position);
    const float expectedDiffuse[4] = {0.4f, 0.5f, 0.6f, 1}, expectedPosition[4] = {1, 2, 3, 0};
    for (int i = 0; i < 4; i++) {
        EXPECT_FLOAT_EQ(diffuse[i], expectedDiffuse[i]);
        EXPECT_FLOAT_EQ(position[i], expectedPosition[i]);
    }
    sectionTypes[sec->type].end();
    EXPECT_FALSE(glIsEnabled(GL_LIGHT7));
    spline_free(sec->splines[0]);
    spline_free(sec->splines[1]);
}

TEST_F(GlTest, InteractiveCamerasShareTheirSpeeds) {
    Camera a, b;
    cameraReset(&a);
    cameraReset(&b);
    cameraApplyModelview(&a);
    cameraApplyModelview(&b);
    dkernel.keyState[SDLK_m] = 1;
    cameraInteractive(&a, 0.1f);   // sideways speed 5, decayed to 3
    dkernel.keyState[SDLK_m] = 0;
    cameraInteractive(&b, 0.1f);   // no key: b glides on the shared speed
    EXPECT_FLOAT_EQ(a.position[0], 0.5f);
    EXPECT_FLOAT_EQ(b.position[0], 0.3f);
    EXPECT_FLOAT_EQ(cameraSidewaysSpeed, 1);
}
