// bench/objects.cpp: what objectShader2 costs per frame on a model of 10,000
// vertices (a 100 x 100 grid, 19,602 triangles, 58,806 face corners).
//
// One window for the whole run (needs an X display: run under xvfb-run).
//   Expressions: the vertex pass and the texture pass alone (one evaluation
//                per vertex and one per corner), no drawing;
//   Normals:     the normal and tangent computation over the same model;
//   DrawOnly:    the same model drawn by objectShader in the same shaded
//                layer, with no per-vertex work (glFinish included);
//   Frame:       the whole objectShader2 frame (passes, normals, drawing).
// CPU time counts only the benchmark's thread; process_cpu_ms adds the
// driver's rendering threads.

#include "graphics/video.h"
#include "graphics/video_settings.h"
#include "kernel/kernel.h"
#include "kernel/section.h"
#include "models/scene.h"
#include "sections/objects.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

namespace {

// ---- a 3DS grid ----

std::string le16(unsigned v) { return std::string{char(v & 0xFF), char((v >> 8) & 0xFF)}; }
std::string le32(uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }
std::string lef(float f) {
    uint32_t bits;
    memcpy(&bits, &f, 4);
    return le32(bits);
}
std::string chunk(unsigned id, const std::string& body) { return le16(id) + le32(6 + body.size()) + body; }

const int GRID = 100;   // vertices per side

std::string gridModel() {
    std::string vertices = le16(GRID * GRID), uv = le16(GRID * GRID);
    for (int j = 0; j < GRID; j++)
        for (int i = 0; i < GRID; i++) {
            vertices += lef(i * 0.02f - 1) + lef(0) + lef(j * 0.02f - 1);
            uv += lef(i / (float)(GRID - 1)) + lef(j / (float)(GRID - 1));
        }
    std::string faces = le16(2 * (GRID - 1) * (GRID - 1));
    for (int j = 0; j + 1 < GRID; j++)
        for (int i = 0; i + 1 < GRID; i++) {
            unsigned a = j * GRID + i, b = a + 1, c = a + GRID + 1, d = a + GRID;
            faces += le16(a) + le16(b) + le16(c) + le16(0) + le16(a) + le16(c) + le16(d) + le16(0);
        }
    std::string mesh = chunk(0x4110, vertices) + chunk(0x4120, faces) + chunk(0x4140, uv);
    return chunk(0x4D4D, chunk(0x3D3D, chunk(0x4000, std::string("grid") + '\0' + chunk(0x4100, mesh))));
}

// ---- set-up ----

std::string dataDir;

Section* makeSection(const char* type, std::vector<std::string> strings) {
    Section* s = newSection();
    s->type = findSectionType(type);
    s->end = s->duration = 1000;
    s->runTime = 1;
    s->paramCount = 1;
    s->params[0] = 0;
    for (const std::string& text : strings) s->strings[s->stringCount++] = strdup(text.c_str());
    dkernel.current = s;
    sectionTypes[s->type].load();
    sectionTypes[s->type].init();
    return s;
}

Section* shader2;
Section* plain;
Scene* normalsModel;

void openOnce() {
    if (dviewport.opened) return;
    setVideoDefaults();
    dvideo.width = 640;
    dvideo.height = 480;
    dkernel.demoName = "Vorlant object benchmark";
    openVideo();
    char pattern[] = "/tmp/vorlant-bench-objects-XXXXXX";
    dataDir = std::string(mkdtemp(pattern)) + "/";
    std::ofstream(dataDir + "grid.3ds", std::ios::binary) << gridModel();
    std::ofstream(dataDir + "shaded.lay") << "{\nmode shaded\ncolor 1 1 1 1\n}\n";
    const char* identity[] = {"tx=0;ty=0;tz=-3;", "rx=90;ry=0;rz=0;", "sx=1;sy=1;sz=1;"};
    shader2 = makeSection("objectShader2", {dataDir, "grid.3ds", dataDir + "shaded.lay",
                                            "x=x0;y=y0+0.05*sin(t*2+x0*6);z=z0;", "u=u0+0.01*t;", "v=v0;",
                                            identity[0], identity[1], identity[2]});
    plain = makeSection("objectShader", {dataDir, "grid.3ds", dataDir + "shaded.lay", "default", identity[0],
                                         identity[1], identity[2], identity[0], identity[1], identity[2]});
    normalsModel = model_load((dataDir + "grid.3ds").c_str(), 0);
}

double processSeconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

template <class F>
void runFrames(benchmark::State& state, F work) {
    work();
    double start = processSeconds();
    for (auto _ : state) work();
    state.counters["process_cpu_ms"] = (processSeconds() - start) * 1000 / (double)state.iterations();
}

void drawFrame(Section* s) {
    beginFrame(true);
    dkernel.current = s;
    sectionTypes[s->type].render();
    glFinish();
}

void BM_Shader2Expressions(benchmark::State& state) {
    openOnce();
    dkernel.current = shader2;
    runFrames(state, [] { objectShader2::prepareCurrent(); });
    state.counters["evaluations"] = GRID * GRID + 6.0 * (GRID - 1) * (GRID - 1);
}

void BM_Normals(benchmark::State& state) {
    openOnce();
    runFrames(state, [] { model_compute_normals(normalsModel); });
}

void BM_DrawOnly(benchmark::State& state) {
    openOnce();
    runFrames(state, [] { drawFrame(plain); });
}

void BM_Shader2Frame(benchmark::State& state) {
    openOnce();
    runFrames(state, [] { drawFrame(shader2); });
}

}  // namespace

BENCHMARK(BM_Shader2Expressions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Normals)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Shader2Frame)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (!getenv("DISPLAY")) {
        fprintf(stderr, "bench_objects needs an X display: run it under xvfb-run\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
