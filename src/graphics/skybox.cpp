// graphics/skybox.cpp: the skybox cube, its image and its drawing
// Owns:     nothing engine-wide; Skybox records belong to the section that loads them
// Not here: the texture table (texture.cpp), the rtt textures (rendertarget.cpp)

#include "graphics/skybox.h"

#include "graphics/rendertarget.h"
#include "graphics/texture.h"
#include "graphics/video_settings.h"

#include <GL/glew.h>

namespace {

const float cubeCorners[8][3] = {
    {10, -10, 10}, {10, -10, -10}, {-10, -10, -10}, {-10, -10, 10},
    {10, 10, 10},  {10, 10, -10},  {-10, 10, -10},  {-10, 10, 10},
};

const int faceCorners[6][4] = {
    {2, 1, 0, 3}, {5, 6, 7, 4}, {6, 2, 3, 7}, {1, 5, 4, 0}, {0, 4, 7, 3}, {2, 6, 5, 1},
};

// Inset by 0.01 so the image's edges do not bleed across the seams.
const float faceTexcoords[4][2] = {{0.99f, 0.99f}, {0.01f, 0.99f}, {0.01f, 0.01f}, {0.99f, 0.01f}};

}  // namespace

Skybox* skybox_load(const char* path) {
    if (!path || !*path) return nullptr;
    // The image first: a missing one refuses the load before anything of the
    // box is allocated.
    int texture = tex_load(path, 1);
    Skybox* box = new Skybox();
    for (int c = 0; c < 8; c++)
        for (int k = 0; k < 3; k++) box->corners[c][k] = cubeCorners[c][k];
    box->texture = texture;
    tex_set_flags(box->texture, TEX_LINEAR | TEX_CLAMP);
    for (int f = 0; f < 6; f++) {
        SkyboxFace& face = box->faces[f];
        for (int k = 0; k < 4; k++) {
            face.corners[k] = faceCorners[f][k];
            face.texcoords[k][0] = faceTexcoords[k][0];
            face.texcoords[k][1] = faceTexcoords[k][1];
        }
        face.texture = box->texture;
    }
    return box;
}

void skybox_upload(Skybox* skybox) {
    if (!skybox) return;
    tex_set_flags(skybox->texture, TEX_LINEAR | TEX_CLAMP_TO_EDGE);
    tex_upload(skybox->texture, 1);
}

void skybox_draw(const Skybox* skybox, const float* eye, int rtt) {
    if (!skybox) return;
    bool useRtt = rtt >= 0 && rtt < RTT_COUNT;
    float scale = useRtt ? 1.0f / dvideo.aspectRatio : 1.0f;
    glDepthMask(GL_FALSE);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    if (eye) glTranslatef(eye[0], eye[1], eye[2]);
    glRotatef(270, 1, 0, 0);
    for (const SkyboxFace& face : skybox->faces) {
        tex_bind(useRtt ? dtargets.rtt[rtt] : face.texture);
        glBegin(GL_QUADS);
        for (int k = 0; k < 4; k++) {
            glTexCoord2f(face.texcoords[k][0] * scale, face.texcoords[k][1] * scale);
            glVertex3fv(skybox->corners[face.corners[k]]);
        }
        glEnd();
    }
    glPopMatrix();
    glDepthMask(GL_TRUE);
}
