// sections/camera.h: the camera object that camera sections fill and apply,
// and the active camera that later sections of the frame read.
#pragma once

struct Camera {
    unsigned char mode;  // non-zero: look-at camera (every camera is created with 1)
    float position[3];   // eye
    float target[3];     // point looked at
    float roll;          // degrees about the view axis
    float angles[3];     // x, y, z rotation in degrees, applied before the look-at
    float right[3];      // view axes read back from the modelview after each apply
    float up[3];
    float back[3];
    float fov;           // vertical field of view, degrees
    float aspect;        // width / height
    float near, far;     // clipping planes
};

// The camera the last camera section of this frame applied; nullptr when
// none has yet (the frame loop clears it at the start of every section pass).
extern Camera* activeCamera;

// ---- camera object operations ----

// The values of a new camera object: zero-filled, then mode 1, position and
// angles 0, target (0, 0, -100), field of view 90, the demo aspect ratio,
// near 0.1, far 1000, roll 0.
void cameraReset(Camera* camera);
// glLoadIdentity on the projection, then gluPerspective(fov, aspect, near, far).
void cameraApplyProjection(const Camera* camera);
// glLoadIdentity on the modelview, the roll and angle rotations, gluLookAt with
// up (0, 1, 0); then reads the right, up and back axes back from the matrix.
// Leaves the modelview stack current.
void cameraApplyModelview(Camera* camera);
// Spline `index` of the current section at its run time: position, angles,
// target, field of view, near, far and, in a 13th channel only, the roll.
void cameraFromSpline(Camera* camera, int index);
// The free-flying camera, steered by the keys and mouse over dt seconds of
// real time. Acts only in debug mode and while none of the keys 1 to 9 is held.
void cameraInteractive(Camera* camera, float dt);

// The interactive speeds (units per second), shared by every interactive
// camera and kept across frames.
extern float cameraForwardSpeed;
extern float cameraSidewaysSpeed;

// The frame loop forgets the active camera at the start of every section pass.
void forgetActiveCamera();
