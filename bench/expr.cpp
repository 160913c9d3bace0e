// bench/expr.cpp: the mesh-warp per-vertex workload.
//
// One frame = 1681 evaluations (a 41 x 41 grid) of
//   u=(x+1)/2;v=(y+1)/2+0.01*sin(t*3+r*10);
// each preceded by the engine variables and the vertex inputs x, y, r, p and
// followed by reading u and v. Run through the engine's driver (inputs and
// outputs by cached address, and by name), through muParser with variables
// bound by address, and as plain C++. Allocations are counted by overriding
// malloc and operator new; "allocs/eval" must stay 0.

#include "expr/driver/exprevaldriver.h"
#include "expr/expr.h"
#include "graphics/video.h"
#include "graphics/video_settings.h"
#include "kernel/kernel.h"
#include "kernel/section.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#if HAVE_MUPARSER
#include <muParser.h>
#endif

// ---- allocation counting ----

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);

// Counts every malloc, calloc and realloc call in the process, the engine's and muParser's
// included. It is never reset, so each benchmark reads it before its timed loop and takes the
// difference afterwards.
static size_t allocations = 0;

// Defining malloc here replaces the C library's for the whole program. Each call is counted and
// then handed to glibc's own entry point, so the count adds nothing but an increment.
extern "C" void* malloc(size_t n) {
    allocations++;
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t m) {
    allocations++;
    return __libc_calloc(n, m);
}
extern "C" void* realloc(void* p, size_t n) {
    allocations++;
    return __libc_realloc(p, n);
}
// Frees are passed on uncounted, because "allocs/eval" measures acquisitions only.
extern "C" void free(void* p) { __libc_free(p); }

// C++ allocations go through the counting malloc too. A zero-byte request is made one byte, so a
// distinct non-null pointer still comes back, as operator new requires.
void* operator new(size_t n) {
    void* p = malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    return p;
}
void* operator new[](size_t n) { return operator new(n); }
// Every delete form frees through the same path that new allocated from.
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }

// ---- the workload ----

namespace {

// 41 x 41 gives 1681 vertices, so one benchmark iteration is 1681 evaluations.
enum { GRID = 41, VERTICES = GRID * GRID };

// This is the engine's syntax, with semicolons between assignments; the muParser case writes the
// same formula with commas.
const char* TEXT = "u=(x+1)/2;v=(y+1)/2+0.01*sin(t*3+r*10);";

struct Vertex {
    double x, y, r, p;
};
Vertex mesh[VERTICES];
Section section;

// The grid runs from -1 to 1 in steps of 2/40 = 0.05, so i = 0 gives x = -1 and i = 40 gives x =
// 1. r and p are worked out here once, so the timed loops pay for no sqrt or atan2. The kernel
// values are fixed, so every evaluation sees t = 1.25 and the same viewport.
void setUpEngine() {
    for (int j = 0; j < GRID; j++)
        for (int i = 0; i < GRID; i++) {
            Vertex& v = mesh[j * GRID + i];
            v.x = -1 + 2.0 * i / (GRID - 1);
            v.y = -1 + 2.0 * j / (GRID - 1);
            v.r = std::sqrt(v.x * v.x + v.y * v.y);
            v.p = std::atan2(v.y, v.x);
        }
    section.type = findSectionType("efxRenderMesh2");
    section.duration = 10;
    section.runTime = 1.25f;
    // The engine variables are read through dkernel.current, so it must point at this file-level
    // section before any of them are set.
    dkernel.current = &section;
    dkernel.framesPerSecond = 60;
    dkernel.beat = 0.5f;
    dviewport.viewportWidth = 640;
    dviewport.viewportHeight = 480;
    dvideo.rttWidth = 512;
    dvideo.rttHeight = 512;
}

// Total evaluations are iterations times 1681; for example 1000 iterations give 1,681,000. The
// inverted rate counter reports seconds per evaluation rather than evaluations per second.
void report(benchmark::State& state, size_t allocs) {
    double evals = (double)state.iterations() * VERTICES;
    state.SetItemsProcessed((int64_t)evals);
    state.counters["allocs/eval"] = evals > 0 ? allocs / evals : 0;
    state.counters["ns/eval"] = benchmark::Counter(evals, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// calloc zeroes the record before initExpression compiles it. The caller releases it with
// freeExpressionRecord and then free.
ExpressionRecord* compiledRecord() {
    ExpressionRecord* r = (ExpressionRecord*)calloc(1, sizeof(ExpressionRecord));
    r->text = strdup(TEXT);
    initExpression(r);
    return r;
}

// The engine's way: inputs and outputs looked up once, then by address.
void BM_MeshWarp_Vorlant(benchmark::State& state) {
    setUpEngine();
    ExpressionRecord* rec = compiledRecord();
    setEngineVariables(rec);
    double* x = expressionInputAddress(rec, "x");
    double* y = expressionInputAddress(rec, "y");
    double* r = expressionInputAddress(rec, "r");
    double* p = expressionInputAddress(rec, "p");
    const double* u = expressionVariableAddress(rec, "u");
    const double* v = expressionVariableAddress(rec, "v");
    double sum = 0;
    // Taken after compiling and the address lookups, so setup allocations stay out of
    // "allocs/eval".
    size_t before = allocations;
    for (auto _ : state) {
        for (const Vertex& m : mesh) {
            // Rewritten per vertex, matching the per-evaluation cost this benchmark sets out to
            // measure.
            setEngineVariables(rec);
            *x = m.x, *y = m.y, *r = m.r, *p = m.p;
            rec->error = evaluateExpression(rec->expression, &rec->value);
            if (rec->error) state.SkipWithError("evaluation failed");
            // Accumulating u + v, then passing the sum to DoNotOptimize, keeps the evaluation
            // results from being discarded.
            sum += *u + *v;
        }
    }
    report(state, allocations - before);
    benchmark::DoNotOptimize(sum);
    freeExpressionRecord(rec);
    free(rec);
}
BENCHMARK(BM_MeshWarp_Vorlant);

// The same with every input and output by name (a tree lookup each).
void BM_MeshWarp_VorlantByName(benchmark::State& state) {
    setUpEngine();
    ExpressionRecord* rec = compiledRecord();
    double sum = 0, u = 0, v = 0;
    setEngineVariables(rec);  // the names exist from here on
    // The expression never reads p, so it is written once here, before the allocation count
    // starts.
    setValue(rec->variables, "p", 0);
    size_t before = allocations;
    for (auto _ : state) {
        for (const Vertex& m : mesh) {
            setEngineVariables(rec);
            setValue(rec->variables, "x", m.x);
            setValue(rec->variables, "y", m.y);
            setValue(rec->variables, "r", m.r);
            setValue(rec->variables, "p", m.p);
            rec->error = evaluateExpression(rec->expression, &rec->value);
            if (rec->error) state.SkipWithError("evaluation failed");
            getValue(rec->variables, "u", &u);
            getValue(rec->variables, "v", &v);
            sum += u + v;
        }
    }
    report(state, allocations - before);
    benchmark::DoNotOptimize(sum);
    freeExpressionRecord(rec);
    free(rec);
}
BENCHMARK(BM_MeshWarp_VorlantByName);

// The engine variables as plain doubles, written the same way for the
// comparisons below.
struct EngineValues {
    // Seventeen doubles in the same order as the engine variables. The camera values are
    // constants: eye at the origin, target at z = 100, angles zero.
    double t, tend, beat, fps, eye[3], target[3], angle[3], vpWidth, vpHeight, rttWidth, rttHeight;
    void write() {
        t = dkernel.current->runTime;
        tend = dkernel.current->duration;
        beat = dkernel.beat;
        fps = dkernel.framesPerSecond;
        eye[0] = eye[1] = eye[2] = 0;
        target[0] = target[1] = 0;
        target[2] = 100;
        angle[0] = angle[1] = angle[2] = 0;
        vpWidth = dviewport.viewportWidth;
        vpHeight = dviewport.viewportHeight;
        rttWidth = dvideo.rttWidth;
        rttHeight = dvideo.rttHeight;
    }
};

#if HAVE_MUPARSER
void BM_MeshWarp_MuParser(benchmark::State& state) {
    setUpEngine();
    EngineValues e;
    double x = 0, y = 0, r = 0, p = 0, u = 0, v = 0;
    // muParser binds every name to an address below, so Eval reads e and x, y, r, p in place and
    // writes u and v back without any lookup.
    mu::Parser parser;
    try {
        const char* camNames[] = {"cam_eye_x", "cam_eye_y", "cam_eye_z", "cam_target_x", "cam_target_y",
                                  "cam_target_z", "cam_angle_x", "cam_angle_y", "cam_angle_z"};
        double* cam[] = {&e.eye[0], &e.eye[1], &e.eye[2], &e.target[0], &e.target[1],
                         &e.target[2], &e.angle[0], &e.angle[1], &e.angle[2]};
        parser.DefineVar("t", &e.t);
        parser.DefineVar("tend", &e.tend);
        parser.DefineVar("beat", &e.beat);
        parser.DefineVar("fps", &e.fps);
        for (int i = 0; i < 9; i++) parser.DefineVar(camNames[i], cam[i]);
        parser.DefineVar("vpWidth", &e.vpWidth);
        parser.DefineVar("vpHeight", &e.vpHeight);
        parser.DefineVar("rttWidth", &e.rttWidth);
        parser.DefineVar("rttHeight", &e.rttHeight);
        parser.DefineVar("x", &x);
        parser.DefineVar("y", &y);
        parser.DefineVar("r", &r);
        parser.DefineVar("p", &p);
        parser.DefineVar("u", &u);
        parser.DefineVar("v", &v);
        parser.SetExpr("u=(x+1)/2, v=(y+1)/2+0.01*sin(t*3+r*10)");
        // The first Eval parses the text, so a bad expression throws here, outside the timed loop.
        parser.Eval();
    } catch (mu::Parser::exception_type& ex) {
        state.SkipWithError(ex.GetMsg().c_str());
        return;
    }
    double sum = 0;
    size_t before = allocations;
    for (auto _ : state) {
        for (const Vertex& m : mesh) {
            e.write();
            x = m.x, y = m.y, r = m.r, p = m.p;
            parser.Eval();
            sum += u + v;
        }
    }
    report(state, allocations - before);
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_MeshWarp_MuParser);
#endif

// The floor: the same arithmetic compiled as C++.
void BM_MeshWarp_Native(benchmark::State& state) {
    setUpEngine();
    EngineValues e;
    double sum = 0;
    size_t before = allocations;
    for (auto _ : state) {
        for (const Vertex& m : mesh) {
            e.write();
            // Forces the seventeen writes to happen, so the native floor pays the same
            // engine-variable cost as the other cases.
            benchmark::DoNotOptimize(e);
            double u = (m.x + 1) / 2;
            double v = (m.y + 1) / 2 + 0.01 * std::sin(e.t * 3 + m.r * 10);
            sum += u + v;
        }
    }
    report(state, allocations - before);
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_MeshWarp_Native);

}  // namespace

// Supplies main, which runs every benchmark registered above.
BENCHMARK_MAIN();
