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
#include "kernel/messages.h"
#include "kernel/version.h"
#include "tool_support.h"
#include "kernel/startup.h"
#include "platform/platform.h"
#include "platform/process.h"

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
    PlatformProcess* xvfb = nullptr;
    PlatformProcess* engine = nullptr;
    PlatformProcess* encoder = nullptr;
    std::vector<std::string> workFiles;
};
Job job;

// Set by the interrupt handler's thread, read by the waiting loops.
volatile bool interrupted = false;

}  // namespace

// ---- static helpers ----

namespace {

void onInterrupt() { interrupted = true; }

// Each child leads its own process group: asked to stop with it, then ended
// by force when it has not within two seconds.
void stopChild(PlatformProcess*& process) {
    if (!process) return;
    platform_process_stop(process, 2000);
    platform_process_free(process);
    process = nullptr;
}

void cleanup() {
    stopChild(job.engine);
    stopChild(job.encoder);
    stopChild(job.xvfb);
    for (const std::string& f : job.workFiles) platform_remove_file(f.c_str());
}

[[noreturn]] void fail(const char* fmt, ...) VORLANT_PRINTF(1, 2);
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
    if (platform_is_absolute(path)) return path;
    return platform_working_directory() + "/" + path;
}

std::string folderOf(const std::string& path) { return platform_folder_of(path); }

std::string baseName(const std::string& path) { return platform_base_name(path); }

std::string lowerExtension(const std::string& path) {
    std::string name = baseName(path);
    size_t dot = name.rfind('.');
    std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    for (char& c : ext) c = (char)tolower((unsigned char)c);
    return ext;
}

// Starts argv in a process group of its own (Ctrl-C reaches only this tool,
// which then stops its children in order), tied to this tool's life. Its
// standard input is `input`'s reading end (or nothing); `writer` stays open in
// it for writing by name.
PlatformProcess* spawn(const std::vector<std::string>& argv, PlatformPipe* input, PlatformPipe* writer,
                       const std::vector<std::string>& env) {
    PlatformSpawn how;
    how.argv = argv;
    how.environment = env;
    how.input = PLATFORM_STREAM_NULL;
    how.inputPipe = input;
    how.writerPipe = writer;
    how.ownGroup = true;
    how.endWithParent = true;
    PlatformProcess* p = platform_spawn(how);
    if (!p) fail("cannot start %s: %s", argv[0].c_str(), platform_error_reason());
    return p;
}

const Preset* findPreset(const std::string& name) {
    for (const Preset& p : PRESETS)
        if (name == p.name) return &p;
    return nullptr;
}

// Waits for `process` to end, checking for Ctrl-C and for `other` stopping
// early. Its end as text in `status` ("exit code 1"); true when it succeeded.
bool waitFor(PlatformProcess*& process, const char* what, std::string& status, PlatformProcess** other = nullptr,
             const char* otherWhat = nullptr) {
    for (;;) {
        if (interrupted) fail("interrupted (signal %d): no video written", platform_interrupt_number());
        if (platform_process_wait(process, 20)) {
            bool ok = platform_process_succeeded(process);
            status = platform_process_status(process);
            platform_process_free(process);
            process = nullptr;
            return ok;
        }
        if (other && *other && platform_process_wait(*other, 0)) {
            bool ok = platform_process_succeeded(*other);
            std::string s = platform_process_status(*other);
            platform_process_free(*other);
            *other = nullptr;
            if (!ok) fail("%s stopped (%s) while %s was running: no video written", otherWhat, s.c_str(), what);
        }
    }
}

// Starts Xvfb with a screen of at least width x height and points DISPLAY at it.
void startXvfb(int width, int height) {
    std::string xvfb = findProgram("Xvfb");
    if (xvfb.empty()) fail("no display and no Xvfb to make one: install it with 'apt-get install xvfb'");
    PlatformPipe* told = platform_pipe_create(1 << 16);
    if (!told) fail("%s", platform_error());
    char screen[64];
    snprintf(screen, sizeof screen, "%dx%dx24", width < 1024 ? 1024 : width, height < 768 ? 768 : height);
    job.xvfb = spawn({xvfb, "-displayfd", std::to_string(platform_pipe_writer_number(told)), "-screen", "0", screen,
                      "-nolisten", "tcp", "-noreset"},
                     nullptr, told, {});
    platform_pipe_close_writer(told);
    std::string number;
    char c;
    for (;;) {
        if (interrupted) fail("interrupted while starting Xvfb");
        long n = platform_pipe_read(told, &c, 1);
        if (n <= 0 || c == '\n') break;
        number += c;
    }
    platform_pipe_free(told);
    if (number.empty()) fail("Xvfb did not start");
    platform_set_env("DISPLAY", (":" + number).c_str(), true);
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
    if (platform_file_kind(o.dir.c_str()) != PLATFORM_DIRECTORY) fail("'%s' is not a folder", o.dir.c_str());
    std::string data = o.dir + "/data";
    bool hasData = platform_file_kind(data.c_str()) != PLATFORM_MISSING;
    for (const char* suffix : {".zip", ".ZIP", ".dat", ".DAT"})
        hasData = hasData || platform_file_kind((data + suffix).c_str()) != PLATFORM_MISSING;
    if (!hasData) fail("'%s' holds no data folder or data.zip: not a demo", o.dir.c_str());
    std::string cwd = platform_working_directory();
    dkernel.baseDirectory = o.dir;
    setKernelDefaults();   // parses the scripts; a script error ends the tool with its message
    if (!platform_change_directory(cwd.c_str())) fail("cannot return to '%s'", cwd.c_str());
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
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::u8path(folder), error)) {
        std::string name = entry.path().filename().u8string();
        size_t mark = name.rfind(".export-");
        if (name[0] != '.' || mark == std::string::npos) continue;
        size_t digits = mark + 8, end = digits;
        while (end < name.size() && isdigit((unsigned char)name[end])) end++;
        if (end == digits || end - digits > 9) continue;
        std::string rest = name.substr(end);
        if (rest != ".video.mkv" && rest != ".audio.wav" && rest.compare(0, 6, ".part.") != 0) continue;
        long pid = atol(name.substr(digits, end - digits).c_str());
        if (pid == platform_process_id() || platform_process_exists(pid)) continue;
        stale.push_back(folder + "/" + name);
    }
    for (const std::string& f : stale)
        if (platform_remove_file(f.c_str())) fprintf(stderr, "vorlant-export: removed %s, left by an export that was killed\n", f.c_str());
}

}  // namespace

// ---- main ----

int main(int argc, char** argv) {
    platform_utf8_arguments(argc, argv);
    Options o = parseArguments(argc, argv);
    o.dir = absolutePath(o.dir);
    o.out = absolutePath(o.out);

    std::string ffmpeg = findProgram("ffmpeg");
    if (ffmpeg.empty()) fail("ffmpeg not found: install it with 'apt-get install ffmpeg' (or run scripts/setup)");
    std::string folder = folderOf(o.out);
    if (platform_file_kind(folder.c_str()) != PLATFORM_DIRECTORY) fail("the folder of '%s' does not exist", o.out.c_str());
    if (!platform_can_write(folder.c_str())) fail("cannot write into '%s': %s", folder.c_str(), platform_error_reason());
    removeStaleWorkFiles(folder);
    PlatformFileKind outKind = platform_file_kind(o.out.c_str());
    if (outKind != PLATFORM_MISSING) {
        if (!o.force) fail("'%s' exists: give --force to replace it", o.out.c_str());
        if (outKind == PLATFORM_DIRECTORY) fail("'%s' is a folder", o.out.c_str());
    }
    bool sound = true;
    readDemoSettings(o, sound);

    platform_catch_interrupts(onInterrupt, PLATFORM_INTERRUPT_HANGUPS | PLATFORM_INTERRUPT_EVERY_TIME);

    int screenW = 0, screenH = 0;
    if (!platform_display_size(screenW, screenH) || screenW < o.width || screenH < o.height) startXvfb(o.width, o.height);

    // Work files: hidden names beside OUT, removed on every way out.
    std::string stem = folder + "/." + baseName(o.out) + ".export-" + std::to_string(platform_process_id());
    std::string videoPart = stem + ".video.mkv", audioPart = stem + ".audio.wav";
    std::string outPart = stem + ".part." + lowerExtension(o.out);
    job.workFiles = {videoPart, audioPart, outPart};

    fprintf(stderr, "vorlant-export: %s at %dx%d, %g frames/s, into %s\n", o.dir.c_str(), o.width, o.height, o.fps,
            o.out.c_str());

    // Pass 1: the engine's frames through a pipe into the encoder. Room for a
    // whole frame or more in the pipe lets the engine draw the next frame while
    // ffmpeg encodes this one (the default 64 KB holds a fraction).
    PlatformPipe* frames = platform_pipe_create(1 << 24);
    if (!frames) fail("%s", platform_error());
    char size[32], rate[32];
    snprintf(size, sizeof size, "%dx%d", o.width, o.height);
    snprintf(rate, sizeof rate, "%.9g", o.fps);

    std::string engine = platform_find_program((folderOf(platform_program_path()) + "/vorlant").c_str());
    if (engine.empty()) fail("the engine '%s' is missing", (folderOf(platform_program_path()) + "/vorlant").c_str());
    std::vector<std::string> run = {engine,         o.dir,   "--record",   "--record-fps",
                                    rate,           "--size", size,        "--raw-frames",
                                    platform_pipe_writer_name(frames), "--audio-out", audioPart};
    std::vector<std::string> env;
    std::string audioDriver;
    if (!platform_get_env("SDL_AUDIODRIVER", audioDriver)) env.push_back("SDL_AUDIODRIVER=dummy");
    job.engine = spawn(run, nullptr, frames, env);
    // The encoder starts once the engine holds the pipe's other end (Windows
    // cannot read a pipe nobody opened yet; elsewhere this returns at once).
    std::string status;
    if (!platform_pipe_wait_writer(frames, job.engine, -1)) {
        if (!waitFor(job.engine, "the engine", status))
            fail("the engine failed (%s): no video written", status.c_str());
        fail("the engine ended without opening its frame output: no video written");
    }

    std::vector<std::string> encode = {ffmpeg, "-hide_banner", "-loglevel", "error", "-nostdin", "-f", "rawvideo",
                                       "-pix_fmt", "rgb24", "-s", size, "-framerate", rate, "-i", "pipe:0", "-vf", "vflip"};
    for (const std::string& a : codecArguments(o, false)) encode.push_back(a);
    encode.insert(encode.end(), {"-y", videoPart});
    job.encoder = spawn(encode, frames, nullptr, {});
    platform_pipe_free(frames);

    if (!waitFor(job.engine, "the engine", status, &job.encoder, "ffmpeg"))
        fail("the engine failed (%s): no video written", status.c_str());
    if (job.encoder) {
        if (!waitFor(job.encoder, "ffmpeg", status))
            fail("ffmpeg failed to encode the frames (%s): no video written", status.c_str());
    }

    // Pass 2: the video copied, the sound encoded, into the final container.
    bool haveAudio = sound && platform_file_size(audioPart.c_str()) > 44;
    std::vector<std::string> join = {ffmpeg, "-hide_banner", "-loglevel", "error", "-nostdin", "-i", videoPart};
    if (haveAudio) join.insert(join.end(), {"-i", audioPart, "-map", "0:v", "-map", "1:a"});
    join.insert(join.end(), {"-c:v", "copy"});
    if (haveAudio)
        for (const std::string& a : codecArguments(o, true)) join.push_back(a);
    std::string ext = lowerExtension(o.out);
    if (ext == "mp4" || ext == "mov" || ext == "m4v") join.insert(join.end(), {"-movflags", "+faststart"});
    join.insert(join.end(), {"-y", outPart});
    job.encoder = spawn(join, nullptr, nullptr, {});
    if (!waitFor(job.encoder, "ffmpeg", status))
        fail("ffmpeg failed to write the video (%s): no video written", status.c_str());
    if (interrupted) fail("interrupted (signal %d): no video written", platform_interrupt_number());

    if (!platform_rename(outPart.c_str(), o.out.c_str()))
        fail("cannot rename the finished video to '%s': %s", o.out.c_str(), platform_error_reason());
    job.workFiles = {videoPart, audioPart};
    long long written = platform_file_size(o.out.c_str());
    cleanup();
    fprintf(stderr, "vorlant-export: wrote %s (%.1f MB)%s\n", o.out.c_str(), written / 1048576.0,
            haveAudio ? "" : ", without sound (the demo has none)");
    return 0;
}
