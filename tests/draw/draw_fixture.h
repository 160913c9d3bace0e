// A window, a model with every kind of face the layers draw, and frame
// read-back, shared by the drawing-path tests.
#pragma once

#include <gtest/gtest.h>

#include <GL/glew.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "graphics/shader.h"
#include "graphics/texture.h"
#include "graphics/video.h"
#include "graphics/video_settings.h"
#include "kernel/kernel.h"
#include "models/layers.h"
#include "models/scene.h"

namespace drawtest {

// readBack reads exactly SIZE x SIZE RGB pixels, so every Image holds 128 * 128 * 3 = 49152 bytes;
// the viewport in SetUp uses the same square.
const int SIZE = 128;   // the square of the window the tests draw into and read

// A wavy grid of quads (every fifth cell two triangles instead) in rows of
// four kinds: no material, an untextured red material, a textured material and
// a half-transparent blue one; then a second mesh without texture coordinates
// holding one hexagon. Prepared as a loaded model is.
inline Scene* makeScene(int cells, int texture, bool trianglesOnly = false) {
    Scene* scene = scene_create();
    scene->kind = SCENE_KIND_LWO;
    Material* red = material_create();
    red->diffuse[0] = 1, red->diffuse[1] = 0.2f, red->diffuse[2] = 0.1f;
    red->specular[0] = red->specular[1] = red->specular[2] = 0.5f;
    red->shininess = 20;
    Material* textured = material_create();
    textured->map_file = strdup("checker.tga");
    textured->texture = texture;
    Material* blue = material_create();
    blue->diffuse[0] = 0.1f, blue->diffuse[1] = 0.3f, blue->diffuse[2] = 1;
    blue->transparency = 0.5f;
    // The three materials form a linked list that starts at red, and material_count has to match
    // its length of three.
    red->next = textured;
    textured->next = blue;
    scene->materials = red;
    scene->material_count = 3;
    // Row i of the grid takes rowMaterial[i % 4]. With 8 cells, rows 0 and 4 have no material and
    // rows 3 and 7 are blue.
    Material* rowMaterial[4] = {nullptr, red, textured, blue};

    Mesh* grid = scene_add_mesh(scene);
    // There are n vertices per side, so 8 cells give 81 vertices. Corner indices are cast to
    // uint16_t, so n * n must stay below 65536, which means cells can be at most 254.
    const int n = cells + 1;
    grid->vertex_count = n * n;
    grid->vertices = (Vertex*)calloc((size_t)n * n, sizeof(Vertex));
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) {
            float* p = grid->vertices[i * n + j].position;
            // x and y span -0.8 to 0.8, inside the -1 to 1 box of the orthographic projection set
            // in SetUp.
            p[0] = -0.8f + 1.6f * j / cells;
            p[1] = -0.8f + 1.6f * i / cells;
            // The height wave never exceeds 0.25 in either direction.
            p[2] = 0.25f * std::sin(3.0f * p[0]) * std::cos(2.0f * p[1]);
        }
    std::vector<Face> faces;
    // Texture coordinates run from 0 to 2 across the grid, so the corner (cells, cells) gets u = v
    // = 2.
    auto corner = [&](int i, int j) {
        Corner c;
        c.vertex = (uint16_t)(i * n + j);
        c.u = (float)j / cells * 2;
        c.v = (float)i / cells * 2;
        return c;
    };
    for (int i = 0; i < cells; i++)
        for (int j = 0; j < cells; j++) {
            Corner quad[4] = {corner(i, j), corner(i, j + 1), corner(i + 1, j + 1), corner(i + 1, j)};
            Face face = {};
            face.material = rowMaterial[i % 4];
            face.tag = -1;
            // A cell is split where (i + j) % 5 == 0, for example (0,0) or (2,3), or everywhere
            // when trianglesOnly is set. Its halves are quad corners 0-1-2 and 0-2-3, which share
            // the diagonal from 0 to 2.
            if ((i + j) % 5 == 0 || trianglesOnly) {
                for (int half = 0; half < 2; half++) {
                    face.corner_count = 3;
                    // Each face takes its own corners from the mesh's corner_store. The Face
                    // struct is copied into the vector, so the two halves differ only in their
                    // corners pointer.
                    face.corners = corner_store_alloc(grid->corner_store, 3);
                    face.corners[0] = quad[0];
                    face.corners[1] = quad[half ? 2 : 1];
                    face.corners[2] = quad[half ? 3 : 2];
                    faces.push_back(face);
                }
            } else {
                face.corner_count = 4;
                face.corners = corner_store_alloc(grid->corner_store, 4);
                memcpy(face.corners, quad, sizeof quad);
                faces.push_back(face);
            }
        }
    grid->face_count = (int)faces.size();
    // The mesh gets its own malloc'd copy of the faces, because the vector is destroyed when the
    // function returns.
    grid->faces = (Face*)malloc(sizeof(Face) * faces.size());
    memcpy(grid->faces, faces.data(), sizeof(Face) * faces.size());
    grid->uv_map_count = 1;

    Mesh* hexagon = scene_add_mesh(scene);
    hexagon->vertex_count = 6;
    hexagon->vertices = (Vertex*)calloc(6, sizeof(Vertex));
    for (int k = 0; k < 6; k++) {
        float* p = hexagon->vertices[k].position;
        // The hexagon is centred at (0.5, -0.5) with radius 0.3. Its height of 0.4 lies above
        // every grid height, which is at most 0.25.
        p[0] = 0.5f + 0.3f * std::cos(k * (float)M_PI / 3);
        p[1] = -0.5f + 0.3f * std::sin(k * (float)M_PI / 3);
        p[2] = 0.4f;
    }
    hexagon->face_count = 1;
    hexagon->faces = (Face*)calloc(1, sizeof(Face));
    hexagon->faces[0].corner_count = 6;
    hexagon->faces[0].tag = -1;
    hexagon->faces[0].corners = corner_store_alloc(hexagon->corner_store, 6);
    for (int k = 0; k < 6; k++) hexagon->faces[0].corners[k].vertex = (uint16_t)k;
    model_prepare(scene);
    return scene;
}

struct Image {
    std::vector<unsigned char> rgb;
};

// The tolerance of the reference-frame tests: mean channel difference under
// 2, at most 1% of pixels off by more than 24 in a channel.
inline ::testing::AssertionResult closeImages(const Image& a, const Image& b) {
    double sum = 0;
    // The loop walks a's pixel count and assumes b is the same size.
    size_t far = 0, pixels = a.rgb.size() / 3;
    for (size_t i = 0; i < pixels; i++) {
        int worst = 0;
        for (int c = 0; c < 3; c++) {
            int d = std::abs((int)a.rgb[i * 3 + c] - (int)b.rgb[i * 3 + c]);
            sum += d;
            worst = std::max(worst, d);
        }
        if (worst > 24) far++;
    }
    double mean = sum / (pixels * 3.0);
    // pixels / 100 is integer division: for 16384 pixels, up to 163 may be far off.
    if (mean < 2.0 && far <= pixels / 100) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "mean difference " << mean << ", " << far << " of " << pixels
                                         << " pixels far off";
}

inline size_t litPixels(const Image& img) {
    size_t lit = 0;
    for (size_t i = 0; i < img.rgb.size(); i += 3)
        if (img.rgb[i] > 8 || img.rgb[i + 1] > 8 || img.rgb[i + 2] > 8) lit++;
    return lit;
}

// The engine's window, opened once per process; each test draws into the
// lower left SIZE x SIZE square.
class DrawTest : public ::testing::Test {
public:
    void SetUp() override {
        if (!getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
        // The window stays open across tests, so only the first test in the process sets up the
        // video defaults.
        if (!dviewport.opened) {
            setVideoDefaults();
            dkernel.demoName = "Vorlant drawing tests";
            openVideo();
        }
        // The play state is saved here, and TearDown restores it even after a failing test.
        savedState = dkernel.playState;
        dkernel.playState = PLAY_LOADING;
        glViewport(0, 0, SIZE, SIZE);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-1, 1, -1, 1, -10, 10);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        // The two rotations tilt the model so that the faces and their shading are seen at an
        // angle rather than flat-on.
        glRotatef(-35, 1, 0, 0);
        glRotatef(20, 0, 1, 0);
        glEnable(GL_DEPTH_TEST);
        // Culling is off by default, so both sides of a face draw unless a layer's cull mode
        // changes that.
        glDisable(GL_CULL_FACE);
    }
    void TearDown() override {
        // This resets the immediate setting that a test may have switched on, so the next test
        // starts from the default drawing path.
        layers_set_immediate(0);
        dkernel.playState = savedState;
    }
    static Image readBack() {
        Image img;
        img.rgb.resize((size_t)SIZE * SIZE * 3);
        // Rows are packed without padding, so pixel (x, y) sits at 3 * (y * SIZE + x), counting
        // from the bottom row.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, SIZE, SIZE, GL_RGB, GL_UNSIGNED_BYTE, img.rgb.data());
        return img;
    }
    static void clear() {
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    // A texture of w x h with a two-colour check pattern.
    static int checker(int w, int h, int flags) {
        int index = tex_create(w, h, GL_RGB, 3);
        unsigned char* p = tex_get(index)->pixels;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                // The check pattern alternates in 2 x 2 pixel blocks: (0,0) is off, (2,0) is on
                // and (2,2) is off again.
                bool on = ((x / 2) + (y / 2)) % 2;
                unsigned char* q = p + 3 * (y * w + x);
                q[0] = on ? 250 : 40, q[1] = on ? 220 : 90, q[2] = on ? 60 : 200;
            }
        tex_set_flags(index, flags);
        tex_upload(index, 0);
        return index;
    }
    int savedState = 0;
};

}  // namespace drawtest
