// Test support: temporary demo directories, running the engine program as a
// child process (to its end or in the background), and reading back the TGA
// frames it writes.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

inline std::string makeTempDir(const char* prefix = "vorlant-test") {
    std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) return "";
    return buf.data();
}

inline void makeDirs(const std::string& path) {
    std::string partial;
    std::stringstream ss(path);
    std::string item;
    if (!path.empty() && path[0] == '/') partial = "/";
    while (std::getline(ss, item, '/')) {
        if (item.empty()) continue;
        partial += item + "/";
        mkdir(partial.c_str(), 0755);
    }
}

inline void writeFile(const std::string& path, const std::string& content) {
    size_t slash = path.rfind('/');
    if (slash != std::string::npos) makeDirs(path.substr(0, slash));
    std::ofstream f(path, std::ios::binary);
    f << content;
}

inline std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline bool fileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

inline std::string enginePath() { return std::string(VORLANT_BINARY_DIR) + "/vorlant"; }
inline std::string sourcePath(const std::string& rel) { return std::string(VORLANT_SOURCE_DIR) + "/" + rel; }

struct RunResult {
    int exitCode = -1;   // -1 when killed by a signal or the timeout
    int signal = 0;
    bool timedOut = false;
    std::string out;
    std::string err;
};

// Sets environment entries in this process: "NAME=value", or "NAME=" with
// nothing after '=' to remove NAME.
inline void applyEnvironment(const std::vector<std::string>& env) {
    for (const std::string& kv : env) {
        size_t eq = kv.find('=');
        if (eq == std::string::npos) continue;
        std::string name = kv.substr(0, eq), value = kv.substr(eq + 1);
        if (value.empty()) unsetenv(name.c_str());
        else setenv(name.c_str(), value.c_str(), 1);
    }
}

// Runs `program args...` in `cwd` with extra environment entries ("NAME=value";
// "NAME=" with nothing after '=' removes NAME). Kills it after timeoutSeconds.
inline RunResult runProgram(const std::vector<std::string>& argv, const std::string& cwd = "",
                            const std::vector<std::string>& env = {}, double timeoutSeconds = 60) {
    RunResult r;
    std::string outPath = makeTempDir("vorlant-out") + "/";
    std::string errPath = outPath + "err", stdoutPath = outPath + "out";
    pid_t pid = fork();
    if (pid == 0) {
        int o = open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(o, 1);
        dup2(e, 2);
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
        applyEnvironment(env);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    auto start = std::chrono::steady_clock::now();
    int status = 0;
    for (;;) {
        pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid) break;
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (elapsed > timeoutSeconds) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            r.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    r.out = readFile(stdoutPath);
    r.err = readFile(errPath);
    unlink(stdoutPath.c_str());
    unlink(errPath.c_str());
    rmdir(outPath.c_str());
    return r;
}

// Runs the engine on a demo directory (which holds data/).
inline RunResult runEngine(const std::string& demoDir, const std::vector<std::string>& env = {},
                           double timeoutSeconds = 60) {
    std::vector<std::string> e = {"SDL_AUDIODRIVER=dummy"};
    e.insert(e.end(), env.begin(), env.end());
    return runProgram({enginePath(), demoDir}, demoDir, e, timeoutSeconds);
}

// Starts the engine on a demo directory and returns at once: it runs in that
// directory with SDL's dummy sound driver and the extra environment entries
// (as runProgram takes them), its standard output and error going to
// DIR/stdout.txt and DIR/stderr.txt. Returns its pid (-1 when fork failed).
inline pid_t startEngine(const std::string& demoDir, const std::vector<std::string>& env = {}) {
    std::string program = enginePath();
    pid_t pid = fork();
    if (pid == 0) {
        int out = open((demoDir + "/stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open((demoDir + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        if (chdir(demoDir.c_str()) != 0) _exit(127);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        applyEnvironment(env);
        execl(program.c_str(), program.c_str(), demoDir.c_str(), (char*)nullptr);
        _exit(127);
    }
    return pid;
}

// An X server of a test's own, for tests that read the screen from outside:
// the suite's windowed tests share one Xvfb and run side by side, and their
// windows would cover each other's. display is ":N", empty when Xvfb could
// not start.
struct PrivateXServer {
    pid_t pid = -1;
    std::string display;

    explicit PrivateXServer(const char* screen = "640x480x24") {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp",
                   "-noreset", (char*)nullptr);
            _exit(127);
        }
        close(fds[1]);
        // Xvfb writes the display number once it accepts connections.
        std::string number;
        char c;
        while (pid > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (!number.empty()) display = ":" + number;
    }
    ~PrivateXServer() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        int status;
        waitpid(pid, &status, 0);
    }
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;
};

// A TCP port of the loopback interface that was free a moment ago (-1 when
// none could be had).
inline int freeLoopbackPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (bind(fd, (sockaddr*)&a, sizeof a) == 0 && getsockname(fd, (sockaddr*)&a, &len) == 0) port = ntohs(a.sin_port);
    close(fd);
    return port;
}

// Standard error without the recording's progress lines ("recording: ..."),
// which every recording writes there.
inline std::string withoutProgressLines(const std::string& err) {
    std::string kept;
    size_t from = 0;
    while (from < err.size()) {
        size_t end = err.find('\n', from);
        end = end == std::string::npos ? err.size() : end + 1;
        if (err.compare(from, 11, "recording: ") != 0) kept += err.substr(from, end - from);
        from = end;
    }
    return kept;
}

struct Image {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;   // rows bottom to top, as OpenGL reads them
    bool valid() const { return width > 0 && height > 0; }
    const unsigned char* at(int x, int y) const { return &rgb[((size_t)y * width + x) * 3]; }
};

// Reads a 24- or 32-bit true-colour TGA (type 2 or run-length type 10).
inline Image readTga(const std::string& path) {
    Image img;
    std::string data = readFile(path);
    if (data.size() < 18) return img;
    const unsigned char* p = (const unsigned char*)data.data();
    int idLength = p[0], type = p[2];
    int w = p[12] | (p[13] << 8), h = p[14] | (p[15] << 8), bpp = p[16], desc = p[17];
    if ((type != 2 && type != 10) || (bpp != 24 && bpp != 32) || w <= 0 || h <= 0) return img;
    int bytes = bpp / 8;
    size_t pos = 18 + idLength, total = (size_t)w * h, n = 0;
    std::vector<unsigned char> px(total * 3);
    auto put = [&](const unsigned char* c) {
        px[n * 3 + 0] = c[2];
        px[n * 3 + 1] = c[1];
        px[n * 3 + 2] = c[0];
        n++;
    };
    while (n < total) {
        if (type == 2) {
            if (pos + bytes > data.size()) return img;
            put(p + pos);
            pos += bytes;
        } else {
            if (pos >= data.size()) return img;
            int header = p[pos++], count = (header & 0x7F) + 1;
            if (header & 0x80) {
                if (pos + bytes > data.size()) return img;
                for (int i = 0; i < count && n < total; i++) put(p + pos);
                pos += bytes;
            } else {
                for (int i = 0; i < count && n < total; i++) {
                    if (pos + bytes > data.size()) return img;
                    put(p + pos);
                    pos += bytes;
                }
            }
        }
    }
    if (desc & 0x20) {   // top-left origin: flip to bottom-up rows
        for (int y = 0; y < h / 2; y++)
            for (int x = 0; x < w * 3; x++) std::swap(px[(size_t)y * w * 3 + x], px[(size_t)(h - 1 - y) * w * 3 + x]);
    }
    img.width = w;
    img.height = h;
    img.rgb.swap(px);
    return img;
}

// Writes an uncompressed bottom-left TGA of 24 or 32 bits: pixels holds RGB or
// RGBA by the depth, rows bottom to top.
inline void writeTgaFile(const std::string& path, int w, int h, int bits, const std::vector<unsigned char>& pixels) {
    std::string out(18, '\0');
    out[2] = 2;
    out[12] = (char)(w & 0xFF);
    out[13] = (char)(w >> 8);
    out[14] = (char)(h & 0xFF);
    out[15] = (char)(h >> 8);
    out[16] = (char)bits;
    if (bits == 32) out[17] = 8;   // eight alpha bits
    size_t stride = bits / 8;
    for (size_t i = 0; i < (size_t)w * h; i++) {
        out.push_back((char)pixels[i * stride + 2]);
        out.push_back((char)pixels[i * stride + 1]);
        out.push_back((char)pixels[i * stride + 0]);
        if (bits == 32) out.push_back((char)pixels[i * stride + 3]);
    }
    writeFile(path, out);
}

// Writes a 24-bit uncompressed bottom-left TGA (pixels RGB, rows bottom to top).
inline void writeTga24(const std::string& path, int w, int h, const std::vector<unsigned char>& rgb) {
    writeTgaFile(path, w, h, 24, rgb);
}

// A minimal valid loading section for demos in tests (needs two images).
inline std::string loadingSection(const std::string& background = "data/black.tga",
                                  const std::string& foreground = "data/black.tga") {
    return "[loading]\nstart 0\nend 0.01\nlayer 0\n"
           "fParams 1 1 1 1 0.1 0.1 0.9 0.15 1 1 1 1 0.1 0.1 0.9 0.15 0.001\n"
           "sBack " + background + "\nsFront " + foreground + "\n";
}

}  // namespace testsupport
