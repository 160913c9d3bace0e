// The drawing paths of models, particles and warp meshes, old (per vertex,
// immediate mode) against new (buffers and arrays), frame by frame, so that
// an allocation counter and callgrind can measure whole frames, driver
// included. Not a google-benchmark program: bench/draw.sh runs it under the
// counters and prints the table.
//
//   bench_draw mesh FACES FRAMES old|new       a UV sphere of about FACES
//       triangles (in meshes of at most 65,536 vertices) drawn in three
//       layers like the example's knot: texture, shaded (DST_COLOR ZERO),
//       wireframe (ONE ONE), 640 x 400, as the driver anchor draws it;
//       "mesh FACES FRAMES new quads": each pair of triangles one quad
//   bench_draw particles COUNT FRAMES old|new  COUNT live particles, one in
//       sixteen rotated
//   bench_draw warp FRAMES [old]               efxRenderMesh2's expression
//       workload alone: 41 x 41 vertices through a deformation expression,
//       engine variables set per evaluation (old: all seventeen worked out
//       every time, as before the snapshot); frames 2.. are counted when run
//       under callgrind with --collect-atstart=no
//
// Each frame ends with SDL_GL_SwapBuffers (where the counters cut frames).
#include <GL/glew.h>
#include <SDL/SDL.h>
#include <valgrind/callgrind.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "expr/driver/exprevaldriver.h"
#include "graphics/texture.h"
#include "graphics/video.h"
#include "graphics/video_settings.h"
#include "kernel/kernel.h"
#include "kernel/section.h"
#include "models/layers.h"
#include "models/scene.h"
#include "sections/camera.h"
#include "sections/particle_system.h"

namespace {

void openWindow() {
    setVideoDefaults();
    dvideo.width = 640;
    dvideo.height = 400;
    dkernel.demoName = "bench_draw";
    dkernel.playState = PLAY_LOADING;
    openVideo();
    glViewport(0, 0, 640, 400);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-0.8, 0.8, -0.5, 0.5, 1, 1000);
}

int checkerTexture() {
    int index = tex_create(64, 64, GL_RGB, 3);
    unsigned char* p = tex_get(index)->pixels;
    for (int i = 0; i < 64 * 64; i++) {
        unsigned char c = ((i / 64 / 8 + i % 64 / 8) & 1) ? 255 : 40;
        p[3 * i] = c, p[3 * i + 1] = c / 2, p[3 * i + 2] = 255 - c;
    }
    tex_set_flags(index, TEX_MODULATE | TEX_LINEAR);
    tex_upload(index, 0);
    return index;
}

// The anchor's sphere as a Scene: bands of the grid go into meshes of at
// most 65,536 vertices, each band row shared with the next mesh.
// quads: each cell of the grid one four-cornered face instead of two
// triangles (the same triangles reach the driver, with edge flags for the
// wireframe's hidden diagonals).
Scene* sphereScene(int faces, int texture, bool quads) {
    int bands = std::max(2, (int)std::sqrt(faces / 2.0)), segs = std::max(3, faces / (2 * bands));
    Scene* scene = scene_create();
    scene->kind = SCENE_KIND_3DS;
    Material* material = material_create();
    material->map_file = strdup("checker");
    material->texture = texture;
    material->diffuse[0] = material->diffuse[1] = material->diffuse[2] = 1;
    scene->materials = material;
    scene->material_count = 1;
    int rowsPerMesh = std::max(1, 65536 / (segs + 1) - 1);
    for (int b0 = 0; b0 < bands; b0 += rowsPerMesh) {
        int b1 = std::min(bands, b0 + rowsPerMesh);
        Mesh* mesh = scene_add_mesh(scene);
        mesh->vertex_count = (b1 - b0 + 1) * (segs + 1);
        mesh->vertices = (Vertex*)calloc((size_t)mesh->vertex_count, sizeof(Vertex));
        std::vector<float> us(mesh->vertex_count), vs(mesh->vertex_count);
        for (int b = b0; b <= b1; b++)
            for (int s = 0; s <= segs; s++) {
                float th = (float)M_PI * b / bands, ph = 2 * (float)M_PI * s / segs;
                int k = (b - b0) * (segs + 1) + s;
                float* p = mesh->vertices[k].position;
                p[0] = 10 * std::sin(th) * std::cos(ph);
                p[1] = 10 * std::cos(th);
                p[2] = 10 * std::sin(th) * std::sin(ph);
                us[k] = (float)s / segs;
                vs[k] = (float)b / bands;
            }
        int perCell = quads ? 1 : 2, corners = quads ? 4 : 3;
        mesh->face_count = perCell * (b1 - b0) * segs;
        mesh->faces = (Face*)calloc((size_t)mesh->face_count, sizeof(Face));
        Corner* store = corner_store_alloc(mesh->corner_store, (size_t)mesh->face_count * corners);
        int f = 0;
        for (int b = 0; b < b1 - b0; b++)
            for (int s = 0; s < segs; s++) {
                int a = b * (segs + 1) + s, c = a + segs + 1;
                // The quad's fan cuts the cell along the other diagonal: same cost.
                int cell[3][4] = {{a, c, a + 1}, {a + 1, c, c + 1}, {a, c, c + 1, a + 1}};
                for (int t = quads ? 2 : 0; t < (quads ? 3 : 2); t++) {
                    Face& face = mesh->faces[f];
                    face.corner_count = corners;
                    face.corners = store + corners * f;
                    face.material = material;
                    face.tag = -1;
                    for (int k = 0; k < corners; k++) {
                        face.corners[k].vertex = (uint16_t)cell[t][k];
                        face.corners[k].u = us[cell[t][k]];
                        face.corners[k].v = vs[cell[t][k]];
                    }
                    f++;
                }
            }
        mesh->uv_map_count = 1;
    }
    model_prepare(scene);
    return scene;
}

void endFrame() {
    SDL_GL_SwapBuffers();
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
    }
}

int benchMesh(int faces, int frames, bool quads) {
    Scene* scene = sphereScene(faces, checkerTexture(), quads);
    Layer layers[3] = {};
    layers[0].mode = LAYER_TEXTURE;
    layers[1].mode = LAYER_SHADED;
    layers[1].blend_on = 1, layers[1].blend_src = GL_DST_COLOR, layers[1].blend_dst = GL_ZERO;
    layers[2].mode = LAYER_WIREFRAME;
    layers[2].blend_on = 1, layers[2].blend_src = GL_ONE, layers[2].blend_dst = GL_ONE;
    float colours[3][4] = {{1, 1, 1, 1}, {1, 1, 1, 1}, {0.25f, 0.15f, 0.45f, 1}};
    for (int i = 0; i < 3; i++) {
        memcpy(layers[i].color, colours[i], sizeof colours[i]);
        layers[i].line_width = 1;
        layers[i].cull_mode = GL_BACK;
        layers[i].next = i < 2 ? &layers[i + 1] : nullptr;
    }
    int count = 0;
    for (int m = 0; m < scene->mesh_count; m++) count += scene->meshes[m].face_count;
    printf("mesh: %d faces in %d meshes\n", count, scene->mesh_count);
    for (int f = 0; f < frames; f++) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glTranslatef(0, 0, -30);
        glRotatef(f * 3.0f, 0.3f, 1, 0);
        layers_draw(scene, layers, 0);
        endFrame();
    }
    return 0;
}

int benchParticles(int count, int frames) {
    std::vector<Particle> particles((size_t)count);
    ParticleSystem ps = {};
    for (int i = 0; i < count; i++) {
        Particle& p = particles[(size_t)i];
        double a = i * 0.0137, r = 0.2 + 0.8 * ((i * 7919) % 1000) / 1000.0;
        p.position[0] = 8 * r * std::cos(a);
        p.position[1] = 8 * r * std::sin(a * 1.3);
        p.position[2] = 4 * std::sin(a * 0.7);
        p.colour[0] = 0.5 + 0.5 * std::sin(a), p.colour[1] = 0.5, p.colour[2] = 1 - 0.5 * r, p.colour[3] = 0.6;
        p.size = 0.1;
        p.life = 1;
        if (i % 16 == 0) p.rotation[2] = i % 90;
        p.next = &particles[(size_t)(i + 1) % particles.size()];
    }
    ps.head = &particles[0];
    ps.count = count;
    ps.spriteS = ps.spriteT = 1;
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE);
    for (int f = 0; f < frames; f++) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glTranslatef(0, 0, -20);
        glRotatef(f * 2.0f, 0, 1, 0);
        particlesDraw(&ps);
        endFrame();
    }
    return 0;
}

// The engine variables as they were set before the per-frame snapshot: all
// seventeen worked out and written at every evaluation (kept here to measure
// the old cost beside the new one).
void setEngineVariablesEveryTime(ExpressionRecord* record) {
    const Section* s = dkernel.current;
    const Camera* cam = activeCamera;
    double values[ENGINE_VARIABLE_COUNT] = {
        s ? s->runTime : 0.0,         s ? s->duration : 0.0,         dkernel.beat,
        dkernel.framesPerSecond,      cam ? cam->position[0] : 0.0,  cam ? cam->position[1] : 0.0,
        cam ? cam->position[2] : 0.0, cam ? cam->target[0] : 0.0,    cam ? cam->target[1] : 0.0,
        cam ? cam->target[2] : 100.0, cam ? cam->angles[0] : 0.0,    cam ? cam->angles[1] : 0.0,
        cam ? cam->angles[2] : 0.0,   (double)dviewport.viewportWidth, (double)dviewport.viewportHeight,
        (double)dvideo.rttWidth,      (double)dvideo.rttHeight,
    };
    record->forPasses = 0;
    for (int i = 0; i < ENGINE_VARIABLE_COUNT; i++) *record->engineAddresses[i] = values[i];
    record->error = 0;
}

// efxRenderMesh2's per-vertex work: inputs, the engine variables, one
// evaluation, outputs. Counted between the callgrind toggles.
int benchWarp(int frames, bool old) {
    Section section = {};
    section.duration = 10;
    dkernel.current = &section;
    ExpressionRecord* d = (ExpressionRecord*)calloc(1, sizeof(ExpressionRecord));
    d->text = strdup("u=(x+1)/2;v=(y+1)/2+0.01*sin(t*3+r*10);");   // bench_expr's workload
    initExpression(d);
    double* x = expressionInputAddress(d, "x");
    double* y = expressionInputAddress(d, "y");
    double* r = expressionInputAddress(d, "r");
    double* p = expressionInputAddress(d, "p");
    setEngineVariables(d);
    double* u = expressionVariableAddress(d, "u");
    double* v = expressionVariableAddress(d, "v");
    const int N = 41;
    std::vector<float> out(2 * N * N);
    std::vector<double> inputs(4 * N * N);   // x y r p of each vertex, worked out once
    for (int n = 0; n < N * N; n++) {
        double vx = -1 + 0.05 * (n % N), vy = 1 - 0.05 * (n / N);
        double* in = &inputs[4 * n];
        in[0] = vx, in[1] = vy, in[2] = std::sqrt(vx * vx + vy * vy), in[3] = vx != 0 ? std::atan(vy / vx) : 0;
    }
    double sum = 0;
    for (int f = 0; f < frames; f++) {
        section.runTime = f * 0.04f;
        dkernel.frameCount++;
        if (f == 1) CALLGRIND_TOGGLE_COLLECT;
        for (int n = 0; n < N * N; n++) {
            const double* in = &inputs[4 * n];
            *x = in[0], *y = in[1], *r = in[2], *p = in[3];
            if (old) setEngineVariablesEveryTime(d);
            else setEngineVariables(d);
            d->error = evaluateExpression(d->expression, &d->value);
            out[2 * n] = (float)*u;
            out[2 * n + 1] = (float)*v;
        }
        if (f == frames - 1) CALLGRIND_TOGGLE_COLLECT;
        sum += out[7];
    }
    printf("warp: %d vertices x %d measured frames (checksum %.3f)\n", N * N, frames - 1, sum);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: bench_draw mesh FACES FRAMES old|new | particles COUNT FRAMES old|new | warp FRAMES\n");
        return 2;
    }
    std::string what = argv[1];
    if (what == "warp") return benchWarp(atoi(argv[2]), argc > 3 && strcmp(argv[3], "old") == 0);
    if (argc < 5) return 2;
    layers_set_immediate(strcmp(argv[4], "old") == 0);
    openWindow();
    if (what == "mesh") return benchMesh(atoi(argv[2]), atoi(argv[3]), argc > 5 && strcmp(argv[5], "quads") == 0);
    if (what == "particles") return benchParticles(atoi(argv[2]), atoi(argv[3]));
    return 2;
}
