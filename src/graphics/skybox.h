// A textured cube drawn around the camera.
#pragma once

struct SkyboxFace {
    int corners[4];          // indices into Skybox::corners
    float texcoords[4][2];
    int texture;             // texture-table index
};

struct Skybox {
    float corners[8][3];
    SkyboxFace faces[6];
    int texture;             // the single image all faces show
};

// Loads the image (shared by name while loading) with flags 5; null when path
// is absent or empty. The record belongs to the caller.
Skybox* skybox_load(const char* path);
// Uploads unmipmapped and clamped to the edge (flags 3), shared by name.
void skybox_upload(Skybox* skybox);
// Draws the cube around eye (x, y, z; null for the origin) without writing
// depth. rtt 0 ... 9 shows that render-to-texture buffer instead of the image.
void skybox_draw(const Skybox* skybox, const float* eye, int rtt);
