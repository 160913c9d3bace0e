// Export speed: vorlant-export of the example demo (frames piped to ffmpeg,
// H.264 + AAC, and VP9 + Opus at the same default preset) against recording
// the same frames as a TGA sequence, in the same
// run, on the wall clock. Loading is measured once (a run that loads and draws
// one frame) and taken off both. Prints frames per second, the ratio, and the
// disk each leaves behind.
// Needs a display: xvfb-run -a -s "-screen 0 1024x768x24 -noreset" build/bench_export
//   VORLANT_BENCH_SECONDS=N   demo seconds recorded (default 8, at 25 frames/s)
//   VORLANT_BENCH_SIZE=WxH    frame size (default the demo's 640x400)
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string binaryDir() {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string exe = n > 0 ? std::string(self, (size_t)n) : "./bench_export";
    return exe.substr(0, exe.rfind('/'));
}

// Wall seconds of a program run with standard output and error thrown away; < 0 on failure.
double timed(const std::vector<std::string>& argv) {
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

uintmax_t treeBytes(const std::string& dir) {
    uintmax_t total = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) total += e.file_size();
    return total;
}

}  // namespace

int main() {
    const char* secondsText = getenv("VORLANT_BENCH_SECONDS");
    double seconds = secondsText ? atof(secondsText) : 8;
    const char* sizeText = getenv("VORLANT_BENCH_SIZE");
    std::string size = sizeText ? sizeText : "640x400";
    const double fps = 25;
    int frames = (int)std::floor(seconds * fps) + 1;

    std::string bin = binaryDir(), engine = bin + "/vorlant", exporter = bin + "/vorlant-export";
    std::string work = fs::temp_directory_path() / ("vorlant-bench-export-" + std::to_string(getpid()));
    fs::create_directories(work);
    std::string demo = work + "/demo";
    fs::copy(std::string(VORLANT_SOURCE_DIR) + "/examples/demo", demo, fs::copy_options::recursive);
    std::string script = demo + "/data/00_demo.spo";
    std::stringstream text;
    text << std::ifstream(script).rdbuf();
    char end[32];
    snprintf(end, sizeof end, "\ndemo_end %g", seconds);
    std::ofstream(script) << std::regex_replace(text.str(), std::regex("\ndemo_end [^\n]*"), end);

    std::string rate = "25";
    double load = timed({engine, demo, "--record", "--record-fps", rate, "--size", size, "--frames", "1"});
    double tga = timed({engine, demo, "--record", "--record-fps", rate, "--size", size});
    uintmax_t tgaBytes = treeBytes(demo + "/video");
    fs::remove_all(demo + "/video");
    std::string out = work + "/demo.mp4";
    double mp4 = timed({exporter, "--fps", rate, "--size", size, demo, out});
    uintmax_t mp4Bytes = fs::exists(out) ? fs::file_size(out) : 0;
    std::string outWebm = work + "/demo.webm";
    double webm = timed({exporter, "--fps", rate, "--size", size, demo, outWebm});
    uintmax_t webmBytes = fs::exists(outWebm) ? fs::file_size(outWebm) : 0;
    fs::remove_all(work);
    if (load < 0 || tga < 0 || mp4 < 0 || webm < 0) {
        fprintf(stderr, "bench_export: a run failed (load %.2f, tga %.2f, mp4 %.2f, webm %.2f)\n", load, tga, mp4,
                webm);
        return 1;
    }
    double tgaFps = frames / std::max(tga - load, 1e-3), mp4Fps = frames / std::max(mp4 - load, 1e-3);
    double webmFps = frames / std::max(webm - load, 1e-3);
    printf("example demo, %d frames at %s, %g frames/s of demo time; loading %.2f s taken off each\n", frames,
           size.c_str(), fps, load);
    printf("  TGA sequence:   %7.1f frames/s  (%.2f s)  disk %8.1f MB\n", tgaFps, tga, tgaBytes / 1048576.0);
    printf("  vorlant-export: %7.1f frames/s  (%.2f s)  disk %8.1f MB (the MP4 only)\n", mp4Fps, mp4,
           mp4Bytes / 1048576.0);
    printf("  export WebM:    %7.1f frames/s  (%.2f s)  disk %8.1f MB (the WebM only)\n", webmFps, webm,
           webmBytes / 1048576.0);
    printf("  export / TGA:   %7.2f (1 or more: the export is at least as fast)\n", mp4Fps / tgaFps);
    return 0;
}
