// Loading a 200,000-face .3ds file, geometry preparation included, beside
// Assimp's importer asked for smooth normals and tangents.
//
// Peak memory: each benchmark reports the process's peak resident size; run
// one at a time (--benchmark_filter=Engine or =Assimp) to see each alone.
//
// Repeated loads in one process measure the allocator too: glibc hands large
// blocks back to the system after each load and faults them in again on the
// next. The *Warm benchmarks therefore keep the heap (mallopt below;
// --default-malloc keeps glibc's defaults). The *Cold ones load once in a
// fresh process, as a demo does, and report that process's CPU time (manual
// time) and peak resident size; BM_ColdBaseline is the same process loading
// nothing.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "models/scene.h"

#if HAVE_ASSIMP
#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#endif

namespace {

// Appends the low 16 bits of v low byte first, so 0x1234 goes out as 0x34 then 0x12; a value above
// 65535 would lose its high bits, but the largest one written here is 50,000.
void put16(std::string& s, unsigned v) {
    s += char(v & 0xFF);
    s += char((v >> 8) & 0xFF);
}
// Writes the low half before the high half, which keeps the whole 32-bit value little-endian:
// 0x12345678 becomes 78 56 34 12.
void put32(std::string& s, uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}
// memcpy takes the float's bit pattern without a pointer cast, and those four bytes are written
// like any 32-bit integer.
void putf(std::string& s, float f) {
    uint32_t bits;
    memcpy(&bits, &f, 4);
    put32(s, bits);
}
// Each chunk starts with a 16-bit id and a 32-bit length that counts the 6 header bytes as well as
// the body, so a 5-byte body gives a length of 11; nested calls make every parent's length include
// its children.
std::string chunk(unsigned id, const std::string& body) {
    std::string s;
    put16(s, id);
    put32(s, 6 + body.size());
    return s + body;
}

// Four objects, each a wavy grid of 125 x 200 quads (50,000 triangles) with
// texture coordinates, all of one textured material.
const std::string& benchFile() {
    // The file is written once per process; an empty path means it has not been built yet, and
    // later calls return the cached path.
    static std::string path;
    if (!path.empty()) return path;
    const int columns = 125, rows = 200;
    // One material, named "Skin", with a texture file name; both strings are zero-terminated, and
    // the face groups below refer to it by that name.
    std::string material = chunk(0xAFFF, chunk(0xA000, std::string("Skin") + '\0') +
                                             chunk(0xA200, chunk(0xA300, std::string("skin.jpg") + '\0')));
    std::string objects;
    for (int o = 0; o < 4; o++) {
        std::string vertices, uvs, faces, group;
        // (125 + 1) x (200 + 1) = 25,326 vertices per object, which fits the 16-bit count.
        int count = (columns + 1) * (rows + 1);
        put16(vertices, count);
        put16(uvs, count);
        // Each object is shifted by 200 in x, so its 0..125 span never overlaps the next one; z
        // takes the values 0 to 2.0 in steps of 0.5 from (7x + 13y) % 5, which makes the waves; u
        // and v run from 0 to 1.
        for (int y = 0; y <= rows; y++)
            for (int x = 0; x <= columns; x++) {
                putf(vertices, x + 200.0f * o);
                putf(vertices, (float)y);
                putf(vertices, 0.5f * ((x * 7 + y * 13) % 5));
                putf(uvs, x / (float)columns);
                putf(uvs, y / (float)rows);
            }
        // 125 x 200 x 2 = 50,000 triangles per object, so 200,000 for the four.
        int faceCount = columns * rows * 2;
        put16(faces, faceCount);
        for (int y = 0; y < rows; y++)
            for (int x = 0; x < columns; x++) {
                // a is a cell's corner, b its right neighbour, c the vertex one row below a, and d
                // the one right of c; the cell is split into triangles a-b-d and a-d-c, each
                // followed by a 0 word.
                unsigned a = y * (columns + 1) + x, b = a + 1, c = a + columns + 1, d = c + 1;
                put16(faces, a), put16(faces, b), put16(faces, d), put16(faces, 0);
                put16(faces, a), put16(faces, d), put16(faces, c), put16(faces, 0);
            }
        // Lists all 50,000 face indices under "Skin", so every face uses the one material; this
        // group is nested inside the face chunk.
        group = std::string("Skin") + '\0';
        put16(group, faceCount);
        for (int f = 0; f < faceCount; f++) put16(group, f);
        std::string mesh = chunk(0x4110, vertices) + chunk(0x4140, uvs) + chunk(0x4120, faces + chunk(0x4130, group));
        objects += chunk(0x4000, "Grid" + std::to_string(o) + '\0' + chunk(0x4100, mesh));
    }
    // The process id in the name keeps runs that happen at the same time from writing the same
    // file.
    std::string file = chunk(0x4D4D, chunk(0x3D3D, material + objects));
    path = "/tmp/vorlant-bench-models-" + std::to_string(getpid()) + ".3ds";
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(file.data(), 1, file.size(), f);
    fclose(f);
    return path;
}

// On Linux ru_maxrss is in kilobytes. It is the peak of the whole process so far and never falls,
// so a later benchmark's figure includes any earlier benchmark's peak.
double peakRssMegabytes() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

long engineLoadOnce(const std::string& path, std::string* error);
#if HAVE_ASSIMP
long assimpLoadOnce(const std::string& path, std::string* error);
#endif

// Loads the same file again in this process on every iteration; the counters report the face count
// from the last load, and a failed load stops the loop.
void BM_EngineLoad3dsWarm(benchmark::State& state) {
    const std::string& path = benchFile();
    long faces = 0;
    for (auto _ : state) {
        std::string error;
        faces = engineLoadOnce(path, &error);
        if (faces < 0) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
    state.counters["faces"] = faces;
    state.counters["peak_rss_MB"] = peakRssMegabytes();
}

// Reads the whole file into memory before parsing, so only model_read_memory's work is repeated.
// The inner block frees the buffer on every path. A failure sets the message and returns -1
// through the comma operator. DoNotOptimize on a tangent keeps the prepared geometry from being
// discarded as unused.
long engineLoadOnce(const std::string& path, std::string* message) {
    long faces = 0;
    {
        FILE* f = fopen(path.c_str(), "rb");
        fseek(f, 0, SEEK_END);
        size_t size = ftell(f);
        std::unique_ptr<unsigned char[]> bytes(new unsigned char[size]);
        fseek(f, 0, SEEK_SET);
        size_t got = fread(bytes.get(), 1, size, f);
        fclose(f);
        if (got != size) return *message = "short read", -1;
        char error[MODEL_ERROR_SIZE];
        Scene* scene = model_read_memory(bytes.get(), size, error, sizeof error);
        if (!scene) return *message = error, -1;
        for (int m = 0; m < scene->mesh_count; m++) faces += scene->meshes[m].face_count;
        benchmark::DoNotOptimize(scene->meshes[0].vertices[0].tangent[0]);
        scene_free(scene);
    }
    return faces;
}

#if HAVE_ASSIMP
// The importer owns the scene and frees it when it goes out of scope, so the face count is read
// before returning. The two flags ask for the smooth normals and tangents that the engine's
// preparation also produces.
long assimpLoadOnce(const std::string& path, std::string* message) {
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(path, aiProcess_GenSmoothNormals | aiProcess_CalcTangentSpace);
    if (!scene) return *message = importer.GetErrorString(), -1;
    long faces = 0;
    for (unsigned m = 0; m < scene->mNumMeshes; m++) faces += scene->mMeshes[m]->mNumFaces;
    benchmark::DoNotOptimize(scene->mMeshes[0]->mTangents);
    return faces;
}

void BM_AssimpLoad3dsWarm(benchmark::State& state) {
    const std::string& path = benchFile();
    long faces = 0;
    for (auto _ : state) {
        std::string error;
        faces = assimpLoadOnce(path, &error);
        if (faces < 0) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
    state.counters["faces"] = faces;
    state.counters["peak_rss_MB"] = peakRssMegabytes();
}
#endif

// Runs this program again as "--load-once LOADER FILE" and reports the
// child's CPU time and peak resident size.
std::string selfPath;

// Each iteration forks a child that sends its standard output into the pipe and execs this program
// in --load-once mode; _exit(127) reports a failed exec. The parent closes its write end so the
// read ends when the child exits. wait4 returns the child's own rusage, and its user plus system
// seconds become the manual iteration time. The peak is the child's printed kilobyte figure from
// the last iteration, divided by 1024.
void coldRun(benchmark::State& state, const char* loader) {
    const std::string& path = benchFile();
    double peak = 0;
    for (auto _ : state) {
        int channel[2];
        if (pipe(channel) != 0) {
            state.SkipWithError("pipe");
            break;
        }
        pid_t pid = fork();
        if (pid == 0) {
            dup2(channel[1], 1);
            close(channel[0]);
            close(channel[1]);
            execl(selfPath.c_str(), selfPath.c_str(), "--load-once", loader, path.c_str(), (char*)nullptr);
            _exit(127);
        }
        close(channel[1]);
        char report[64] = {0};
        ssize_t got = read(channel[0], report, sizeof report - 1);
        close(channel[0]);
        int status = 0;
        struct rusage usage;
        if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || got <= 0) {
            state.SkipWithError("the loading process failed");
            break;
        }
        double cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6 + usage.ru_stime.tv_sec +
                     usage.ru_stime.tv_usec * 1e-6;
        state.SetIterationTime(cpu);
        peak = atol(report) / 1024.0;
    }
    state.counters["peak_rss_MB"] = peak;
}

// "none" matches no loader in main, so the child only starts, reads its own peak and exits: the
// cost that both loaders' cold figures include.
void BM_ColdBaseline(benchmark::State& state) { coldRun(state, "none"); }
void BM_EngineLoad3dsCold(benchmark::State& state) { coldRun(state, "engine"); }
BENCHMARK(BM_ColdBaseline)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_EngineLoad3dsCold)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
#if HAVE_ASSIMP
void BM_AssimpLoad3dsCold(benchmark::State& state) { coldRun(state, "assimp"); }
BENCHMARK(BM_AssimpLoad3dsCold)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
#endif
BENCHMARK(BM_EngineLoad3dsWarm)->Unit(benchmark::kMillisecond);
#if HAVE_ASSIMP
BENCHMARK(BM_AssimpLoad3dsWarm)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

// Child mode needs exactly these three arguments. It returns before the mallopt calls below, so
// cold loads run with glibc's default allocator settings.
int main(int argc, char** argv) {
    if (argc == 4 && strcmp(argv[1], "--load-once") == 0) {
        std::string error;
        long faces = 0;
        if (strcmp(argv[2], "engine") == 0) faces = engineLoadOnce(argv[3], &error);
#if HAVE_ASSIMP
        if (strcmp(argv[2], "assimp") == 0) faces = assimpLoadOnce(argv[3], &error);
#endif
        if (faces < 0) {
            fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        // The peak resident size of this process alone (ru_maxrss of a child
        // also counts the parent's pages it was forked with).
        FILE* status = fopen("/proc/self/status", "r");
        char line[256];
        long peakKb = 0;
        // The figure after "VmHWM:" is in kilobytes, and atol skips the spaces before it; without
        // /proc the child prints 0.
        while (status && fgets(line, sizeof line, status))
            if (strncmp(line, "VmHWM:", 6) == 0) peakKb = atol(line + 6);
        if (status) fclose(status);
        printf("%ld\n", peakKb);
        return 0;
    }
    char self[4096];
    // readlink does not add a terminating zero, so the string is built from the returned length;
    // execl does not search PATH, so an absolute path does not depend on how the program was
    // started.
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    selfPath = length > 0 ? std::string(self, length) : argv[0];
    bool defaultMalloc = false;
    // Only the first --default-malloc is taken out, by shifting the later arguments down, so that
    // benchmark::Initialize does not see it.
    for (int i = 1; i < argc; i++)
        if (strcmp(argv[i], "--default-malloc") == 0) {
            defaultMalloc = true;
            for (int j = i; j < argc - 1; j++) argv[j] = argv[j + 1];
            argc--;
            break;
        }
    if (!defaultMalloc) {
        // 256 << 20 is 256 MiB: smaller blocks come from the heap instead of their own mappings,
        // and freed memory at the top is only trimmed once 512 MiB of it is free, so the warm
        // loads reuse pages that are already mapped.
        mallopt(M_MMAP_THRESHOLD, 256 << 20);
        mallopt(M_TRIM_THRESHOLD, 512 << 20);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // benchFile returns the cached path, first building the file if no benchmark has, and the file
    // is then removed.
    if (!benchFile().empty()) unlink(benchFile().c_str());
    return 0;
}
