// vorlant-new DIR: writes a small working demo to start from: a loading
// screen, the music, a shader-drawn background, a camera, a turning image, a
// glow and fades, and the overlay font. Every file is made here, so the tool
// needs nothing but itself. An existing DIR is never touched: the demo is
// written beside it under a temporary name and renamed into place at the end.
//
//   vorlant-new DIR        exit 0 written, 1 failure, 2 usage
#include "kernel/version.h"
#include "platform/platform.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// ---- constants and types ----

namespace {


// A 5 x 7 bitmap font: five column bytes per character from ' ' to '~', the
// low bit at the top (the example demo's font).
const unsigned char FONT5X7[] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x5F, 0x00, 0x00, 0x00, 0x07, 0x00, 0x07, 0x00,
    0x14, 0x7F, 0x14, 0x7F, 0x14, 0x24, 0x2A, 0x7F, 0x2A, 0x12, 0x23, 0x13, 0x08, 0x64, 0x62,
    0x36, 0x49, 0x55, 0x22, 0x50, 0x00, 0x05, 0x03, 0x00, 0x00, 0x00, 0x1C, 0x22, 0x41, 0x00,
    0x00, 0x41, 0x22, 0x1C, 0x00, 0x08, 0x2A, 0x1C, 0x2A, 0x08, 0x08, 0x08, 0x3E, 0x08, 0x08,
    0x00, 0x50, 0x30, 0x00, 0x00, 0x08, 0x08, 0x08, 0x08, 0x08, 0x00, 0x60, 0x60, 0x00, 0x00,
    0x20, 0x10, 0x08, 0x04, 0x02, 0x3E, 0x51, 0x49, 0x45, 0x3E, 0x00, 0x42, 0x7F, 0x40, 0x00,
    0x42, 0x61, 0x51, 0x49, 0x46, 0x21, 0x41, 0x45, 0x4B, 0x31, 0x18, 0x14, 0x12, 0x7F, 0x10,
    0x27, 0x45, 0x45, 0x45, 0x39, 0x3C, 0x4A, 0x49, 0x49, 0x30, 0x01, 0x71, 0x09, 0x05, 0x03,
    0x36, 0x49, 0x49, 0x49, 0x36, 0x06, 0x49, 0x49, 0x29, 0x1E, 0x00, 0x36, 0x36, 0x00, 0x00,
    0x00, 0x56, 0x36, 0x00, 0x00, 0x00, 0x08, 0x14, 0x22, 0x41, 0x14, 0x14, 0x14, 0x14, 0x14,
    0x41, 0x22, 0x14, 0x08, 0x00, 0x02, 0x01, 0x51, 0x09, 0x06, 0x32, 0x49, 0x79, 0x41, 0x3E,
    0x7E, 0x11, 0x11, 0x11, 0x7E, 0x7F, 0x49, 0x49, 0x49, 0x36, 0x3E, 0x41, 0x41, 0x41, 0x22,
    0x7F, 0x41, 0x41, 0x22, 0x1C, 0x7F, 0x49, 0x49, 0x49, 0x41, 0x7F, 0x09, 0x09, 0x01, 0x01,
    0x3E, 0x41, 0x41, 0x51, 0x32, 0x7F, 0x08, 0x08, 0x08, 0x7F, 0x00, 0x41, 0x7F, 0x41, 0x00,
    0x20, 0x40, 0x41, 0x3F, 0x01, 0x7F, 0x08, 0x14, 0x22, 0x41, 0x7F, 0x40, 0x40, 0x40, 0x40,
    0x7F, 0x02, 0x04, 0x02, 0x7F, 0x7F, 0x04, 0x08, 0x10, 0x7F, 0x3E, 0x41, 0x41, 0x41, 0x3E,
    0x7F, 0x09, 0x09, 0x09, 0x06, 0x3E, 0x41, 0x51, 0x21, 0x5E, 0x7F, 0x09, 0x19, 0x29, 0x46,
    0x46, 0x49, 0x49, 0x49, 0x31, 0x01, 0x01, 0x7F, 0x01, 0x01, 0x3F, 0x40, 0x40, 0x40, 0x3F,
    0x1F, 0x20, 0x40, 0x20, 0x1F, 0x7F, 0x20, 0x18, 0x20, 0x7F, 0x63, 0x14, 0x08, 0x14, 0x63,
    0x03, 0x04, 0x78, 0x04, 0x03, 0x61, 0x51, 0x49, 0x45, 0x43, 0x00, 0x00, 0x7F, 0x41, 0x41,
    0x02, 0x04, 0x08, 0x10, 0x20, 0x41, 0x41, 0x7F, 0x00, 0x00, 0x04, 0x02, 0x01, 0x02, 0x04,
    0x40, 0x40, 0x40, 0x40, 0x40, 0x00, 0x01, 0x02, 0x04, 0x00, 0x20, 0x54, 0x54, 0x54, 0x78,
    0x7F, 0x48, 0x44, 0x44, 0x38, 0x38, 0x44, 0x44, 0x44, 0x20, 0x38, 0x44, 0x44, 0x48, 0x7F,
    0x38, 0x54, 0x54, 0x54, 0x18, 0x08, 0x7E, 0x09, 0x01, 0x02, 0x08, 0x14, 0x54, 0x54, 0x3C,
    0x7F, 0x08, 0x04, 0x04, 0x78, 0x00, 0x44, 0x7D, 0x40, 0x00, 0x20, 0x40, 0x44, 0x3D, 0x00,
    0x00, 0x7F, 0x10, 0x28, 0x44, 0x00, 0x41, 0x7F, 0x40, 0x00, 0x7C, 0x04, 0x18, 0x04, 0x78,
    0x7C, 0x08, 0x04, 0x04, 0x78, 0x38, 0x44, 0x44, 0x44, 0x38, 0x7C, 0x14, 0x14, 0x14, 0x08,
    0x08, 0x14, 0x14, 0x18, 0x7C, 0x7C, 0x08, 0x04, 0x04, 0x08, 0x48, 0x54, 0x54, 0x54, 0x20,
    0x04, 0x3F, 0x44, 0x40, 0x20, 0x3C, 0x40, 0x40, 0x20, 0x7C, 0x1C, 0x20, 0x40, 0x20, 0x1C,
    0x3C, 0x40, 0x30, 0x40, 0x3C, 0x44, 0x28, 0x10, 0x28, 0x44, 0x0C, 0x50, 0x50, 0x50, 0x3C,
    0x44, 0x64, 0x54, 0x4C, 0x44, 0x00, 0x08, 0x36, 0x41, 0x00, 0x00, 0x00, 0x7F, 0x00, 0x00,
    0x00, 0x41, 0x36, 0x08, 0x00, 0x08, 0x04, 0x08, 0x10, 0x08,
};

struct Picture {
    int width, height;
    std::vector<float> rgba;   // rows top first
    Picture(int w, int h, float r, float g, float b, float a) : width(w), height(h), rgba((size_t)w * h * 4) {
        for (size_t i = 0; i < rgba.size(); i += 4) {
            rgba[i] = r;
            rgba[i + 1] = g;
            rgba[i + 2] = b;
            rgba[i + 3] = a;
        }
    }
    float* at(int x, int y) { return &rgba[((size_t)y * width + x) * 4]; }
    void set(int x, int y, float r, float g, float b, float a) {
        if (x < 0 || y < 0 || x >= width || y >= height) return;
        float* p = at(x, y);
        p[0] = r;
        p[1] = g;
        p[2] = b;
        p[3] = a;
    }
};

// ---- text of the demo ----

const char* const CONFIG_SCRIPT = R"(; Configuration, loading screen and music. The scenes are in 10_scene.spo.
; Every script in data/ whose name holds ".spo" is read, in name order.
demo_name My demo
gl_width 640
gl_height 400
bpm 120
sound 1
demo_start 0
demo_end 20
record_fps 25

; Shown while the demo loads: the foreground fades in as the bar fills. Its
; time lies outside the played range, so it never plays as a section.
[loading]
start 1000
end 1001
sBackground data/images/loading_bg.tga
sForeground data/images/loading_fg.tga
fBarColour 1.0 0.8 0.3 0.9
fBarRect 0.2 0.2 0.8 0.23
fFrameColour 1 1 1 0.7
fFrameRect 0.195 0.195 0.805 0.235
fFrameLine 0.002

; The music; its beat drives `beat` in every expression.
[sound]
start 0
end 20
layer 0
sMusic data/music/music.wav
)";

const char* const SCENE_SCRIPT = R"(; The scene: lower layers draw first.

; A GLSL plasma fills the frame: the program is bound, a full-screen quad
; drawn with it (renderBuffer -1 keeps the bound program), then unbound.
[glslshaderbind]
start 0
end 20
layer 1
sVertex data/shaders/plasma.vert
sFragment data/shaders/plasma.frag
sTime float time v1=t;
sBeat float beat v1=beat;

[renderBuffer]
start 0
end 20
layer 2
fBuffer -1 0 1 1

[glslshaderunbind]
start 0
end 20
layer 3

; A camera swaying in front of the origin, by expression.
[camera2]
start 0
end 20
layer 4
sPosition posX=25*sin(t*0.4);posY=8*sin(t*0.3);posZ=60;
sAngles angX=0;angY=0;angZ=0;
sTarget lookX=0;lookY=0;lookZ=0;
sLens fov=60;zNear=1;zFar=1000;
sRoll roll=0;
sEnd dummy=0;

; The logo on a quad in the scene, swelling on the beat.
[image2]
start 0
end 20
layer 10
blend SRC_ALPHA ONE_MINUS_SRC_ALPHA
sImage data/images/logo.tga
sSize w=w0;h=h0;
sMove tx=0;ty=0;tz=0;
sTurn rx=0;ry=0;rz=0;
sScale sx=0.25+0.05*beat;sy=sx;sz=1;

; Post effect: bright pixels glow.
[efxGlow]
start 0
end 20
layer 20
fThreshold 0.6 0.6 0.6
fAmount 2
fRadius 4

; Fade in from black and out again.
[efxFader]
start 0
end 2
layer 30
fFrom 0 0 0 1
fTo 0 0 0 0

[efxFader]
start 18
end 20
layer 30
fFrom 0 0 0 0
fTo 0 0 0 1
)";

const char* const PLASMA_VERT = R"(// Passes the texture coordinate on.
varying vec2 uv;

void main() {
    uv = gl_MultiTexCoord0.xy;
    gl_Position = ftransform();
}
)";

const char* const PLASMA_FRAG = R"(// Moving sine fields, brightened on the beat.
uniform float time;
uniform float beat;
varying vec2 uv;

void main() {
    vec2 p = uv * 10.0;
    float v = sin(p.x + time) + sin(p.y * 1.3 - time * 0.7) + sin((p.x + p.y) * 0.7 + time * 1.3);
    vec3 c = 0.5 + 0.5 * vec3(sin(v), sin(v + 2.1), sin(v + 4.2));
    gl_FragColor = vec4(c * (0.35 + 0.25 * beat), 1.0);
}
)";

const char* const README_TEXT = R"(A new Vorlant demo, written by vorlant-new.

  vorlant .                 play it (from this folder; Escape quits)
  data/00_demo.spo          configuration, loading screen, music
  data/10_scene.spo         the scene: shader background, camera, logo, glow, fades
  data/fonts/font.tga       the overlay font (the engine needs it)

Record it: add a script that is read last, e.g. data/zz_record.spo holding
"record 1", make the folder video/, and run the engine: one TGA per frame
goes to video/. Replace the images, music and scripts with your own.
)";

// ---- static helpers: pictures and sound ----

bool glyphOn(char ch, int col, int row) {
    int code = (unsigned char)ch;
    if (code < 32 || code > 126 || col < 0 || col >= 5 || row < 0 || row >= 7) return false;
    return (FONT5X7[(code - 32) * 5 + col] >> row) & 1;
}

void drawText(Picture& p, const std::string& s, int x0, int y0, int scale, float r, float g, float b) {
    for (size_t i = 0; i < s.size(); i++)
        for (int col = 0; col < 5; col++)
            for (int row = 0; row < 7; row++)
                if (glyphOn(s[i], col, row))
                    for (int dy = 0; dy < scale; dy++)
                        for (int dx = 0; dx < scale; dx++)
                            p.set(x0 + ((int)i * 6 + col) * scale + dx, y0 + row * scale + dy, r, g, b, 1);
}

int textWidth(const std::string& s, int scale) { return ((int)s.size() * 6 - 1) * scale; }

// The overlay font: 16 x 16 cells; cell i holds ASCII 32 + i, except that
// cell 63 shows '-' ('_' has no glyph).
Picture makeFont() {
    Picture p(256, 256, 1, 1, 1, 0);
    for (int cell = 0; cell < 95; cell++) {
        char ch = cell == 63 ? '-' : (char)(32 + cell);
        int cx = (cell % 16) * 16, cy = (cell / 16) * 16;
        for (int col = 0; col < 5; col++)
            for (int row = 0; row < 7; row++)
                if (glyphOn(ch, col, row))
                    for (int d = 0; d < 4; d++) p.set(cx + 3 + col * 2 + d % 2, cy + 1 + row * 2 + d / 2, 1, 1, 1, 1);
    }
    return p;
}

Picture makeLoading(bool ready) {
    Picture p(256, 256, 0, 0, 0, 1);
    for (int y = 0; y < 256; y++)
        for (int x = 0; x < 256; x++) p.set(x, y, 0.02f + 0.1f * y / 255, 0.03f, 0.1f + 0.08f * y / 255, 1);
    std::string title = "MY DEMO", line = ready ? "ready" : "loading";
    float r = ready ? 1.0f : 0.35f, g = ready ? 0.85f : 0.35f, b = ready ? 0.35f : 0.45f;
    drawText(p, title, (256 - textWidth(title, 5)) / 2, 80, 5, r, g, b);
    drawText(p, line, (256 - textWidth(line, 2)) / 2, 140, 2, r, g, b);
    return p;
}

Picture makeLogo() {
    Picture p(256, 64, 1, 1, 1, 0);
    std::string s = "MY DEMO";
    drawText(p, s, (256 - textWidth(s, 5)) / 2, 14, 5, 1.0f, 0.9f, 0.5f);
    return p;
}

void putLE(std::string& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; i++) out += (char)((v >> (8 * i)) & 0xFF);
}

// Uncompressed true-colour TGA, bottom-left origin.
std::string tgaBytes(const Picture& p, bool alpha) {
    std::string out;
    const unsigned char header[12] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    out.append((const char*)header, sizeof header);
    putLE(out, p.width, 2);
    putLE(out, p.height, 2);
    out += (char)(alpha ? 32 : 24);
    out += (char)(alpha ? 8 : 0);
    for (int y = p.height - 1; y >= 0; y--)
        for (int x = 0; x < p.width; x++) {
            const float* c = &p.rgba[((size_t)y * p.width + x) * 4];
            int order[4] = {2, 1, 0, 3};
            for (int k = 0; k < (alpha ? 4 : 3); k++) {
                float v = c[order[k]] < 0 ? 0 : c[order[k]] > 1 ? 1 : c[order[k]];
                out += (char)(int)std::lround(v * 255);
            }
        }
    return out;
}

// 20 s at 120 beats per minute, mono 16-bit at 11025 Hz: a kick on every
// beat and a square-wave bass line.
std::string musicBytes() {
    const int rate = 11025, seconds = 20;
    const double beat = 0.5;
    const int bass[8] = {0, 0, 3, 5, 7, 7, 5, 3};
    std::string pcm;
    double phase = 0;
    for (int i = 0; i < rate * seconds; i++) {
        double t = (double)i / rate;
        int nb = (int)(t / beat);
        double tb = t - nb * beat, s = 0;
        if (tb < 0.25) {
            double f = 45 + 90 * std::exp(-tb * 30);
            s += 0.75 * std::sin(2 * M_PI * f * tb) * std::exp(-tb * 9);
        }
        phase += 55.0 * std::pow(2.0, bass[nb % 8] / 12.0) / rate;
        s += 0.2 * (std::fmod(phase, 1.0) < 0.5 ? 1 : -1) * (0.6 + 0.4 * std::exp(-tb * 4));
        if (t > seconds - 2) s *= (seconds - t) / 2;
        long v = std::lround(s * 26000);
        v = v < -32767 ? -32767 : v > 32767 ? 32767 : v;
        putLE(pcm, (uint32_t)(uint16_t)(int16_t)v, 2);
    }
    std::string out = "RIFF";
    putLE(out, 36 + (uint32_t)pcm.size(), 4);
    out += "WAVEfmt ";
    putLE(out, 16, 4);
    putLE(out, 1, 2);          // PCM
    putLE(out, 1, 2);          // mono
    putLE(out, rate, 4);
    putLE(out, rate * 2, 4);   // bytes per second
    putLE(out, 2, 2);          // bytes per frame
    putLE(out, 16, 2);         // bits per sample
    out += "data";
    putLE(out, (uint32_t)pcm.size(), 4);
    return out + pcm;
}

// ---- static helpers: writing ----

bool writeFile(const fs::path& path, const std::string& bytes, std::string& error) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    FILE* f = platform_fopen(path.u8string().c_str(), "wb");
    if (!f) {
        error = path.u8string() + ": " + platform_error_reason();
        return false;
    }
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = (fclose(f) == 0) && ok;
    if (!ok) error = path.u8string() + ": write failed: " + strerror(errno);
    return ok;
}

bool writeDemo(const fs::path& dir, std::string& error) {
    const fs::path data = dir / "data";
    struct Entry {
        fs::path path;
        std::string bytes;
    } files[] = {
        {data / "00_demo.spo", CONFIG_SCRIPT},
        {data / "10_scene.spo", SCENE_SCRIPT},
        {data / "shaders" / "plasma.vert", PLASMA_VERT},
        {data / "shaders" / "plasma.frag", PLASMA_FRAG},
        {data / "fonts" / "font.tga", tgaBytes(makeFont(), true)},
        {data / "images" / "loading_bg.tga", tgaBytes(makeLoading(false), false)},
        {data / "images" / "loading_fg.tga", tgaBytes(makeLoading(true), false)},
        {data / "images" / "logo.tga", tgaBytes(makeLogo(), true)},
        {data / "music" / "music.wav", musicBytes()},
        {dir / "README.txt", README_TEXT},
    };
    for (const Entry& e : files)
        if (!writeFile(e.path, e.bytes, error)) return false;
    return true;
}

void usage(FILE* to) {
    fprintf(to,
            "usage: vorlant-new DIR\n"
            "Writes a small working demo into the new folder DIR: scripts with a loading\n"
            "screen, music, a GLSL shader background, a camera, an image, a glow and fades,\n"
            "and the overlay font. DIR must not exist yet. Play it with: vorlant DIR\n"
            "\n"
            "  --help      this text\n"
            "  --version   the version\n");
}

}  // namespace

// ---- public: entry point ----

int main(int argc, char** argv) {
    platform_utf8_arguments(argc, argv);
    std::vector<std::string> args;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        }
        if (a == "--version") {
            printVersion("vorlant-new");
            return 0;
        }
        if (a.size() > 1 && a[0] == '-' && a != "--") {
            fprintf(stderr, "vorlant-new: unknown option '%s'\n", a.c_str());
            usage(stderr);
            return 2;
        }
        if (a != "--") args.push_back(a);
    }
    if (args.size() != 1 || args[0].empty()) {
        usage(stderr);
        return 2;
    }
    fs::path dir = fs::u8path(args[0]);
    while (dir.has_filename() == false && dir.has_parent_path() && dir != dir.root_path()) dir = dir.parent_path();
    std::error_code ec;
    if (fs::exists(fs::symlink_status(dir, ec))) {
        fprintf(stderr, "vorlant-new: '%s' already exists; nothing was written (choose a new folder name)\n",
                args[0].c_str());
        return 1;
    }
    fs::path parent = dir.has_parent_path() ? dir.parent_path() : fs::path(".");
    if (!fs::is_directory(parent, ec)) {
        fprintf(stderr, "vorlant-new: '%s' is not a folder\n", parent.u8string().c_str());
        return 1;
    }
    // Written under a temporary name first, so that a failure leaves no
    // half-made demo under DIR.
    std::string made =
        platform_make_unique_directory((parent / ("." + dir.filename().u8string() + ".new-")).u8string());
    if (made.empty()) {
        fprintf(stderr, "vorlant-new: cannot write in '%s': %s\n", parent.u8string().c_str(), platform_error_reason());
        return 1;
    }
    fs::path temp = fs::u8path(made);
    std::string error;
    if (!writeDemo(temp, error)) {
        fs::remove_all(temp, ec);
        fprintf(stderr, "vorlant-new: %s\n", error.c_str());
        return 1;
    }
    platform_default_permissions(made.c_str());
    // A rename replaces a folder made meanwhile when it is empty; check again
    // so that even an empty one is left alone.
    if (fs::exists(fs::symlink_status(dir, ec)) || !platform_rename(made.c_str(), dir.u8string().c_str())) {
        std::string why = platform_error_reason();
        fs::remove_all(temp, ec);
        fprintf(stderr, "vorlant-new: cannot create '%s': %s\n", args[0].c_str(),
                fs::exists(dir, ec) ? "it exists" : why.c_str());
        return 1;
    }
    printf("vorlant-new: wrote a new demo to %s; play it with: vorlant %s\n", args[0].c_str(), args[0].c_str());
    return 0;
}
