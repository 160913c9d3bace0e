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
