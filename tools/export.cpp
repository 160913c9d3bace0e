// vorlant-export [--fps F] [--size WxH] [--preset P] [--force] DIR OUT: plays the demo in
// DIR headless, recording, and writes it with its sound to OUT through the ffmpeg program.
//
// The engine sends raw RGB frames over a pipe (--raw-frames) to an ffmpeg that encodes
// them (no image sequence on disk), and writes the exact sound of the recorded frames
// to a WAV beside OUT; a second ffmpeg run joins the two, copying the video. OUT's
// extension picks the container: .webm gets VP9 and Opus, .mp4, .m4v, .mov and .mkv get
// H.264 (yuv420p, so every player opens it) and AAC; any other extension is refused
// before anything is drawn. --preset sets the encoder's speed for both codecs. Work
// files are hidden names in OUT's folder; OUT appears only, by a rename, when
// everything succeeded, and work files that an export killed outright left behind are
// removed by the next export into that folder. Without a display (or with one smaller
// than the frames) the tool starts its own Xvfb. The engine, the encoder and the X
// server end with the tool, however it ends (a kill it cannot catch included).
//
// Exit codes: 0 written, 1 failure (nothing left under OUT's name), 2 usage error.

#include "graphics/video_settings.h"
#include "kernel/kernel.h"
#include "kernel/version.h"
#include "tool_support.h"
#include "kernel/startup.h"
#include "platform/child.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

// ---- constants and types ----

namespace {

const char* const USAGE =
    "usage: vorlant-export [options] DIR OUT\n"
    "Plays the demo in DIR headless and writes it with its sound to the video file OUT\n"
    "(H.264 + AAC for .mp4, .m4v, .mov, .mkv; VP9 + Opus for .webm).\n"
    "  --fps F       frames per second, above 0 and at most 1000 (default: the demo's record_fps)\n"
    "  --size WxH    frame size in pixels (default: the demo's gl_width x gl_height)\n"
    "  --preset P    encoder speed, ultrafast ... veryslow (default veryfast), for H.264 and VP9\n"
    "  --force       replace an existing OUT\n"
    "  --help, --version\n";

// Encoder speed by preset name: x264 takes the name itself; libvpx-vp9 gets a
// deadline and a cpu-used level of about the same place between fast and small.
struct Preset {
    const char* name;
    const char* vp9Deadline;
    const char* vp9CpuUsed;
};
const Preset PRESETS[] = {
    {"ultrafast", "realtime", "8"}, {"superfast", "realtime", "6"}, {"veryfast", "good", "5"},
    {"faster", "good", "4"},        {"fast", "good", "3"},          {"medium", "good", "2"},
    {"slow", "good", "1"},          {"slower", "good", "0"},        {"veryslow", "best", "0"},
};

// The extensions OUT may have; the first four get H.264 and AAC.
const char* const EXTENSIONS[] = {"mp4", "m4v", "mov", "mkv", "webm"};

struct Options {
    std::string dir, out, preset = "veryfast";
    double fps = 0;
    int width = 0, height = 0;
    bool force = false;
};

// Children and work files, for the cleanup on any failure.
// written by: main and the helpers it calls / read by: cleanup
struct Job {
    pid_t xvfb = -1, engine = -1, encoder = -1;
    std::vector<std::string> workFiles;
};
Job job;

volatile sig_atomic_t interrupted = 0;

}  // namespace

// ---- static helpers ----

namespace {

void onSignal(int signo) { interrupted = signo; }

void stopChild(pid_t& pid) {
    if (pid <= 0) return;
    kill(-pid, SIGTERM);   // each child leads its own process group
    kill(pid, SIGTERM);
    for (int i = 0; i < 40; i++) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        usleep(50000);
    }
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

void cleanup() {
    stopChild(job.engine);
    stopChild(job.encoder);
    stopChild(job.xvfb);
    for (const std::string& f : job.workFiles) unlink(f.c_str());
}

[[noreturn]] void fail(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void fail(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    fprintf(stderr, "vorlant-export: ");
    vfprintf(stderr, fmt, args);
    fprintf(stderr, "\n");
    va_end(args);
    cleanup();
    exit(1);
}

[[noreturn]] void usageError(const char* message) {
    fprintf(stderr, "vorlant-export: %s\n%s", message, USAGE);
    exit(2);
}

std::string absolutePath(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return path;
    return std::string(cwd) + "/" + path;
}

std::string folderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string baseName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string lowerExtension(const std::string& path) {
    std::string name = baseName(path);
    size_t dot = name.rfind('.');
    std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    for (char& c : ext) c = (char)tolower((unsigned char)c);
    return ext;
}

// Starts argv in a process group of its own (Ctrl-C reaches only this tool,
// which then stops its children in order). keepFd stays open in the child.
pid_t spawn(const std::vector<std::string>& argv, int stdinFd, int keepFd, const std::vector<std::string>& env) {
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) fail("cannot start %s: %s", argv[0].c_str(), strerror(errno));
    if (pid == 0) {
        setpgid(0, 0);
        child_end_with_parent(parent);
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        signal(SIGHUP, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        if (stdinFd >= 0) dup2(stdinFd, 0);
        else {
            int devnull = open("/dev/null", O_RDONLY);
            if (devnull >= 0) dup2(devnull, 0);
        }
        for (int fd = 3; fd < 1024; fd++)
            if (fd != keepFd) close(fd);
        for (const std::string& kv : env) putenv(const_cast<char*>(kv.c_str()));
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        fprintf(stderr, "vorlant-export: cannot run %s: %s\n", args[0], strerror(errno));
        _exit(127);
    }
    setpgid(pid, pid);
    return pid;
}

const Preset* findPreset(const std::string& name) {
    for (const Preset& p : PRESETS)
        if (name == p.name) return &p;
    return nullptr;
}

std::string describeStatus(int status) {
    char text[64];
    if (WIFEXITED(status)) snprintf(text, sizeof text, "exit code %d", WEXITSTATUS(status));
    else if (WIFSIGNALED(status)) snprintf(text, sizeof text, "killed by signal %d", WTERMSIG(status));
    else snprintf(text, sizeof text, "status %d", status);
    return text;
}

bool succeeded(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

// Waits for `pid`, checking for Ctrl-C and for `other` stopping early.
int waitFor(pid_t& pid, const char* what, pid_t* other = nullptr, const char* otherWhat = nullptr) {
    int status = 0;
    for (;;) {
        if (interrupted) fail("interrupted (signal %d): no video written", (int)interrupted);
        pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid) {
            pid = -1;
            return status;
        }
        if (other && *other > 0) {
            int s = 0;
            if (waitpid(*other, &s, WNOHANG) == *other) {
                *other = -1;
                if (!succeeded(s)) fail("%s stopped (%s) while %s was running: no video written", otherWhat, describeStatus(s).c_str(), what);
            }
        }
        usleep(20000);
    }
}

// Size of the screen of the current display, through libX11 when it is there.
bool displaySize(int& width, int& height) {
    const char* display = getenv("DISPLAY");
    if (!display || !*display) return false;
    void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!x11) return false;
    typedef void* (*OpenFn)(const char*);
    typedef int (*IntFn)(void*);
    typedef int (*SizeFn)(void*, int);
    OpenFn open = (OpenFn)dlsym(x11, "XOpenDisplay");
    IntFn screen = (IntFn)dlsym(x11, "XDefaultScreen");
    SizeFn w = (SizeFn)dlsym(x11, "XDisplayWidth");
    SizeFn h = (SizeFn)dlsym(x11, "XDisplayHeight");
    IntFn close = (IntFn)dlsym(x11, "XCloseDisplay");
    bool ok = false;
    if (open && screen && w && h && close) {
        if (void* d = open(display)) {
            int s = screen(d);
            width = w(d, s);
            height = h(d, s);
            close(d);
            ok = true;
        }
    }
    dlclose(x11);
    return ok;
}

// Starts Xvfb with a screen of at least width x height and points DISPLAY at it.
void startXvfb(int width, int height) {
    std::string xvfb = findProgram("Xvfb");
    if (xvfb.empty()) fail("no display and no Xvfb to make one: install it with 'apt-get install xvfb'");
    int fds[2];
    if (pipe(fds) != 0) fail("pipe: %s", strerror(errno));
    char screen[64];
    snprintf(screen, sizeof screen, "%dx%dx24", width < 1024 ? 1024 : width, height < 768 ? 768 : height);
    job.xvfb = spawn({xvfb, "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten", "tcp",
                      "-noreset"},
                     -1, fds[1], {});
    close(fds[1]);
    std::string number;
    char c;
    for (;;) {
        if (interrupted) fail("interrupted while starting Xvfb");
        ssize_t n = read(fds[0], &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == '\n') break;
        number += c;
    }
    close(fds[0]);
    if (number.empty()) fail("Xvfb did not start");
    setenv("DISPLAY", (":" + number).c_str(), 1);
}

Options parseArguments(int argc, char** argv) {
    Options o;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usageError((a + " needs a value").c_str());
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            fputs(USAGE, stdout);
            exit(0);
        } else if (a == "--version") {
            printVersion("vorlant-export");
            exit(0);
        } else if (a == "--force" || a == "-f") {
            o.force = true;
        } else if (a == "--fps") {
            std::string v = value();
            char* end = nullptr;
            o.fps = strtod(v.c_str(), &end);
            if (end == v.c_str() || *end || !(o.fps > 0) || o.fps > 1000)
                usageError("--fps needs a number above 0 and at most 1000");
        } else if (a == "--size") {
            std::string v = value();
            char extra;
            if (sscanf(v.c_str(), "%dx%d%c", &o.width, &o.height, &extra) != 2 || o.width < 16 || o.height < 16 ||
                o.width > 16384 || o.height > 16384)
                usageError("--size needs WxH, each from 16 to 16384");
            if (o.width % 2 || o.height % 2) usageError("--size needs an even width and height (yuv420p)");
        } else if (a == "--preset") {
            o.preset = value();
            if (!findPreset(o.preset)) usageError(("--preset " + o.preset + ": not one of ultrafast, superfast, veryfast, "
                                                   "faster, fast, medium, slow, slower, veryslow").c_str());
        } else if (a.size() > 1 && a[0] == '-') {
            usageError(("unknown option " + a).c_str());
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 2) usageError("needs the demo folder DIR and the video file OUT");
    o.dir = positional[0];
    o.out = positional[1];
    std::string ext = lowerExtension(o.out);
    bool known = false;
    for (const char* e : EXTENSIONS) known = known || ext == e;
    if (!known)
        usageError(("cannot write '" + baseName(o.out) + "': give OUT the extension .mp4, .m4v, .mov, .mkv or .webm")
                       .c_str());
    return o;
}

// The demo's own size, frame rate and sound switch, read from its scripts.
void readDemoSettings(Options& o, bool& sound) {
    struct stat st;
    if (stat(o.dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) fail("'%s' is not a folder", o.dir.c_str());
    std::string data = o.dir + "/data";
    bool hasData = stat(data.c_str(), &st) == 0;
    for (const char* suffix : {".zip", ".ZIP", ".dat", ".DAT"}) hasData = hasData || stat((data + suffix).c_str(), &st) == 0;
    if (!hasData) fail("'%s' holds no data folder or data.zip: not a demo", o.dir.c_str());
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) fail("getcwd: %s", strerror(errno));
    dkernel.baseDirectory = o.dir;
    setKernelDefaults();   // parses the scripts; a script error ends the tool with its message
    if (chdir(cwd) != 0) fail("cannot return to '%s'", cwd);
    if (o.fps == 0) o.fps = dkernel.recordFps;
    if (o.width == 0) {
        o.width = dvideo.width & ~1;
        o.height = dvideo.height & ~1;
    }
    sound = dkernel.sound != 0;
    if (!(o.fps > 0) || o.fps > 1000 || !std::isfinite(o.fps)) fail("the demo's record_fps %g cannot be exported: give --fps", o.fps);
    if (!(dkernel.demoEnd > 0))
        fail("the demo has demo_end %g (0 or below: it never ends): set demo_end in its scripts to export it",
             dkernel.demoEnd);
}

std::vector<std::string> codecArguments(const Options& o, bool audio) {
    std::string ext = lowerExtension(o.out);
    if (ext == "webm") {
        if (audio) return {"-c:a", "libopus", "-b:a", "160k"};
        const Preset* p = findPreset(o.preset);
        return {"-c:v", "libvpx-vp9", "-crf", "30", "-b:v", "0", "-deadline", p->vp9Deadline, "-cpu-used",
                p->vp9CpuUsed, "-row-mt", "1", "-pix_fmt", "yuv420p"};
    }
    if (audio) return {"-c:a", "aac", "-b:a", "192k"};
    return {"-c:v", "libx264", "-preset", o.preset, "-crf", "18", "-pix_fmt", "yuv420p"};
}

// Work files of exports that were killed outright (their process is gone):
// ".NAME.export-PID.video.mkv", ".audio.wav", ".part.EXT" in `folder`.
void removeStaleWorkFiles(const std::string& folder) {
    std::vector<std::string> stale;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::string name = entry.path().filename().string();
        size_t mark = name.rfind(".export-");
        if (name[0] != '.' || mark == std::string::npos) continue;
        size_t digits = mark + 8, end = digits;
        while (end < name.size() && isdigit((unsigned char)name[end])) end++;
        if (end == digits || end - digits > 9) continue;
        std::string rest = name.substr(end);
        if (rest != ".video.mkv" && rest != ".audio.wav" && rest.compare(0, 6, ".part.") != 0) continue;
        pid_t pid = (pid_t)atol(name.substr(digits, end - digits).c_str());
        if (pid == getpid() || kill(pid, 0) == 0 || errno != ESRCH) continue;
        stale.push_back(folder + "/" + name);
    }
    for (const std::string& f : stale)
        if (unlink(f.c_str()) == 0) fprintf(stderr, "vorlant-export: removed %s, left by an export that was killed\n", f.c_str());
}

}  // namespace

// ---- main ----

int main(int argc, char** argv) {
    Options o = parseArguments(argc, argv);
    o.dir = absolutePath(o.dir);
    o.out = absolutePath(o.out);

    std::string ffmpeg = findProgram("ffmpeg");
    if (ffmpeg.empty()) fail("ffmpeg not found: install it with 'apt-get install ffmpeg' (or run scripts/setup)");
    std::string folder = folderOf(o.out);
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) fail("the folder of '%s' does not exist", o.out.c_str());
    if (access(folder.c_str(), W_OK | X_OK) != 0) fail("cannot write into '%s': %s", folder.c_str(), strerror(errno));
    removeStaleWorkFiles(folder);
    if (stat(o.out.c_str(), &st) == 0) {
        if (!o.force) fail("'%s' exists: give --force to replace it", o.out.c_str());
        if (S_ISDIR(st.st_mode)) fail("'%s' is a folder", o.out.c_str());
    }
    bool sound = true;
    readDemoSettings(o, sound);

    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = onSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    int screenW = 0, screenH = 0;
    if (!displaySize(screenW, screenH) || screenW < o.width || screenH < o.height) startXvfb(o.width, o.height);

    // Work files: hidden names beside OUT, removed on every way out.
    std::string stem = folder + "/." + baseName(o.out) + ".export-" + std::to_string(getpid());
    std::string videoPart = stem + ".video.mkv", audioPart = stem + ".audio.wav";
    std::string outPart = stem + ".part." + lowerExtension(o.out);
    job.workFiles = {videoPart, audioPart, outPart};

    fprintf(stderr, "vorlant-export: %s at %dx%d, %g frames/s, into %s\n", o.dir.c_str(), o.width, o.height, o.fps,
            o.out.c_str());

    // Pass 1: the engine's frames through a pipe into the encoder.
    int frames[2];
    if (pipe(frames) != 0) fail("pipe: %s", strerror(errno));
    // Room for a whole frame or more in the pipe lets the engine draw the next
    // frame while ffmpeg encodes this one (the default 64 KB holds a fraction).
    for (int bytes = 1 << 24; bytes >= 1 << 16; bytes >>= 1)
        if (fcntl(frames[1], F_SETPIPE_SZ, bytes) >= 0) break;
    char size[32], rate[32];
    snprintf(size, sizeof size, "%dx%d", o.width, o.height);
    snprintf(rate, sizeof rate, "%.9g", o.fps);
    std::vector<std::string> encode = {ffmpeg, "-hide_banner", "-loglevel", "error", "-nostdin", "-f", "rawvideo",
                                       "-pix_fmt", "rgb24", "-s", size, "-framerate", rate, "-i", "pipe:0", "-vf", "vflip"};
    for (const std::string& a : codecArguments(o, false)) encode.push_back(a);
    encode.insert(encode.end(), {"-y", videoPart});
    job.encoder = spawn(encode, frames[0], -1, {});
    close(frames[0]);

    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string engine = n > 0 ? folderOf(std::string(self, (size_t)n)) + "/vorlant" : "vorlant";
    if (access(engine.c_str(), X_OK) != 0) fail("the engine '%s' is missing", engine.c_str());
    std::vector<std::string> run = {engine,         o.dir,   "--record",   "--record-fps",
                                    rate,           "--size", size,        "--raw-frames",
                                    "/dev/fd/" + std::to_string(frames[1]), "--audio-out", audioPart};
    std::vector<std::string> env;
    if (!getenv("SDL_AUDIODRIVER")) env.push_back("SDL_AUDIODRIVER=dummy");
    job.engine = spawn(run, -1, frames[1], env);
    close(frames[1]);

    int status = waitFor(job.engine, "the engine", &job.encoder, "ffmpeg");
    if (!succeeded(status)) fail("the engine failed (%s): no video written", describeStatus(status).c_str());
    if (job.encoder > 0) {
        status = waitFor(job.encoder, "ffmpeg");
        if (!succeeded(status)) fail("ffmpeg failed to encode the frames (%s): no video written", describeStatus(status).c_str());
    }

    // Pass 2: the video copied, the sound encoded, into the final container.
    bool haveAudio = sound && stat(audioPart.c_str(), &st) == 0 && st.st_size > 44;
    std::vector<std::string> join = {ffmpeg, "-hide_banner", "-loglevel", "error", "-nostdin", "-i", videoPart};
    if (haveAudio) join.insert(join.end(), {"-i", audioPart, "-map", "0:v", "-map", "1:a"});
    join.insert(join.end(), {"-c:v", "copy"});
    if (haveAudio)
        for (const std::string& a : codecArguments(o, true)) join.push_back(a);
    std::string ext = lowerExtension(o.out);
    if (ext == "mp4" || ext == "mov" || ext == "m4v") join.insert(join.end(), {"-movflags", "+faststart"});
    join.insert(join.end(), {"-y", outPart});
    job.encoder = spawn(join, -1, -1, {});
    status = waitFor(job.encoder, "ffmpeg");
    if (!succeeded(status)) fail("ffmpeg failed to write the video (%s): no video written", describeStatus(status).c_str());
    if (interrupted) fail("interrupted (signal %d): no video written", (int)interrupted);

    if (rename(outPart.c_str(), o.out.c_str()) != 0) fail("cannot rename the finished video to '%s': %s", o.out.c_str(), strerror(errno));
    job.workFiles = {videoPart, audioPart};
    stat(o.out.c_str(), &st);
    cleanup();
    fprintf(stderr, "vorlant-export: wrote %s (%.1f MB)%s\n", o.out.c_str(), st.st_size / 1048576.0,
            haveAudio ? "" : ", without sound (the demo has none)");
    return 0;
}
