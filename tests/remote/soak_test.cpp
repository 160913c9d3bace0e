// Editing for hours: one section updated over and over through the slave
// mode, over real loopback TCP, as the editor drives it. The section holds
// in turn a GLSL pair with an image sampler and a textured model with a
// textured layer; now and then a text is refused half-way through its load.
// No table may fill, and the engine's memory must not grow with the edits.
#include "../models/fixtures.h"
#include "../platform/tcp_client.h"
#include "../sound/audio_fixtures.h"
#include "../support/engine_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace testsupport;

namespace {

#if defined(__SANITIZE_ADDRESS__)
const bool sanitized = true;
#elif defined(__has_feature)
#  if __has_feature(address_sanitizer)
const bool sanitized = true;
#  else
const bool sanitized = false;
#  endif
#else
const bool sanitized = false;
#endif

// A full run in the release build; the sanitizer build checks the same road,
// shorter (its allocator keeps freed memory, so the resident size says nothing).
const int UPDATES = sanitized ? 300 : 10000;
const int SETTLED = 100;   // memory is measured after this many updates and at the end

// `count` triangles in a grid, all of material "skin", with texture coordinates.
std::string texturedModel(int count) {
    using namespace fixtures;
    std::vector<std::vector<float>> points, uv;
    std::vector<Tri> faces;
    std::vector<unsigned> all;
    for (int i = 0; i < count; i++) {
        float x = (float)(i % 40) * 0.05f - 1, y = (float)(i / 40) * 0.05f - 1;
        unsigned first = (unsigned)points.size();
        points.push_back({x, 0, y});
        points.push_back({x + 0.04f, 0, y});
        points.push_back({x, 0, y + 0.04f});
        uv.push_back({0, 0});
        uv.push_back({1, 0});
        uv.push_back({0, 1});
        faces.push_back({first, first + 1, first + 2});
        all.push_back((unsigned)i);
    }
    std::string material = material3ds("skin", chunk(0xA200, chunk(0xA300, cstr("skin.tga"))));
    return file3ds(material + object3ds("grid", vertices3ds(points) + faces3ds(faces, materialGroup("skin", all)) +
                                                   texcoords3ds(uv)));
}

std::string block(const std::string& type, const std::string& lines) {
    return "[" + type + "]\nid soak\nstart 0\nend 1000\nlayer 2\n" + lines;
}

const char* kPlacement = "sP tx=0;ty=0;tz=0;\nsQ rx=0;ry=0;rz=0;\nsR sx=1;sy=1;sz=1;\n";

std::string modelText(const std::string& layerFile) {
    return block("objectShader", std::string("fClear 0\nsDir data/\nsObj grid.3ds\nsLay ") + layerFile +
                                     "\nsPos default\n" + kPlacement + kPlacement);
}

std::string shaderText(const std::string& sampler) {
    return block("glslshaderbind", "string data/soak.vert\nstring data/soak.frag\nstring sampler2D " + sampler +
                                       " data/picture.tga\nstring float level v1=0.5+0*t;\n");
}

long residentKiB(pid_t pid) {
    std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : atol(status.c_str() + at + 6);
}

class Soak : public ::testing::Test {
protected:
    std::string dir;
    int port = 0;
    pid_t pid = -1;

    virtual std::string soundSetting() { return "sound 0"; }

    void SetUp() override {
        dir = makeTempDir("vorlant-soak");
        std::vector<unsigned char> grey(16 * 16 * 3, 128);
        writeTga24(dir + "/data/black.tga", 4, 4, std::vector<unsigned char>(48, 0));
        writeTga24(dir + "/data/fonts/font.tga", 4, 4, std::vector<unsigned char>(48, 0));
        writeTga24(dir + "/data/picture.tga", 16, 16, grey);
        writeTga24(dir + "/data/skin.tga", 16, 16, grey);
        writeTga24(dir + "/data/layer.tga", 16, 16, grey);
        writeFile(dir + "/data/grid.3ds", texturedModel(1600));
        writeFile(dir + "/data/soak.lay", "{\nmode texture\ntexture data/layer.tga\n}\n");
        writeFile(dir + "/data/soak.vert",
                  "void main() { gl_TexCoord[0] = gl_MultiTexCoord0; gl_Position = ftransform(); }\n");
        writeFile(dir + "/data/soak.frag",
                  "uniform sampler2D picture; uniform float level;\n"
                  "void main() { gl_FragColor = texture2D(picture, gl_TexCoord[0].st) * level; }\n");
        // Six seconds of stereo noise: a music file of 1 MiB.
        std::vector<short> noise(6 * 44100 * 2);
        for (size_t i = 0; i < noise.size(); i++) noise[i] = (short)((i * 7919) % 2001 - 1000);
        writeFile(dir + "/data/music.wav", audiotest::encodeWav16(44100, 2, noise));
        writeFile(dir + "/data/demo.spo", "slave 1\n" + soundSetting() + "\ndemo_end 0\ngl_width 160\ngl_height 120\n" +
                                              loadingSection());
        port = freeLoopbackPort();
        pid = startEngine(dir, {"VORLANT_TEST_SLAVE_PORT=" + std::to_string(port)});
        ASSERT_GT(pid, 0);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            if (ask("up::command::ping").find("::OK::") != std::string::npos) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        FAIL() << "the engine never answered: " << readFile(dir + "/stderr.txt");
    }

    void TearDown() override {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int status = 0;
            waitpid(pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(dir + "/stderr.txt");
        }
        std::string cmd = "rm -rf '" + dir + "'";
        if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cleanup";
    }

    std::string ask(const std::string& request) { return tcp::request(port, request + '\0', 30000); }
};

}  // namespace

TEST_F(Soak, TenThousandUpdatesOfOneSectionKeepTablesAndMemoryFlat) {
    // Each refused text fails after its load took something: the model and
    // its texture before the missing layer file, the program and the image
    // before the unknown uniform.
    struct Refusal {
        std::string text;
        const char* detail;
    } refusals[] = {
        {modelText("data/missing.lay"), "data/missing.lay"},
        {shaderText("nothere"), "UNIFORM variable [nothere] not found"},
    };
    std::string first = ask("n::section::new::" + modelText("data/soak.lay"));
    ASSERT_NE(first.find("n::OK::"), std::string::npos) << first;

    int wrong = 0;
    long settled = -1;
    std::string firstWrong;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < UPDATES; i++) {
        std::string tag = "u" + std::to_string(i);
        bool refuse = i % 50 == 49;
        std::string text, expected = tag + "::OK::", detail;
        if (refuse) {
            const Refusal& r = refusals[(i / 50) % 2];
            text = r.text;
            expected = tag + "::NOK::";
            detail = r.detail;
        } else {
            text = i % 2 ? shaderText("picture") : modelText("data/soak.lay");
        }
        std::string reply = ask(tag + "::section::update::soak::" + text);
        bool right = reply.compare(0, expected.size(), expected) == 0 &&
                     (refuse ? reply.find(detail) != std::string::npos : reply.substr(reply.size() - 2) == "::");
        if (!right) {
            if (wrong++ == 0) firstWrong = reply;
            if (wrong > 5) break;   // a full table refuses every update from then on
        }
        if (i + 1 == SETTLED) settled = residentKiB(pid);
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    long last = residentKiB(pid);
    EXPECT_EQ(wrong, 0) << "first wrong reply: " << firstWrong;
    std::string after = ask("a::section::delete::soak");
    EXPECT_NE(after.find("a::OK::"), std::string::npos) << after;
    printf("[ soak ] %d updates in %.1f s; resident %ld KiB after %d, %ld KiB after the last\n", UPDATES, seconds,
           settled, SETTLED, last);
    ASSERT_GT(settled, 0);
    if (!sanitized) {
        EXPECT_LE(last, settled + settled / 10) << "memory grew with the edits";
    }
}

// The music is read whole into memory by its section: every update reads it
// again, and the old copy must go with the old section.
class SoakMusic : public Soak {
protected:
    std::string soundSetting() override { return "sound 1"; }
};

TEST_F(SoakMusic, UpdatesOfAMusicSectionKeepMemoryFlat) {
    const int updates = sanitized ? 40 : 300, settledAfter = sanitized ? 10 : 50;
    const std::string text = "[sound]\nid music\nstart 0\nend 1000\nlayer 1\nsMusic data/music.wav\n";
    std::string first = ask("m::section::new::" + text);
    ASSERT_NE(first.find("m::OK::"), std::string::npos) << first;
    long settled = -1;
    int wrong = 0;
    for (int i = 0; i < updates; i++) {
        std::string reply = ask("m::section::update::music::" + text);
        if (reply.find("m::OK::") != 0) wrong++;
        if (i + 1 == settledAfter) settled = residentKiB(pid);
    }
    long last = residentKiB(pid);
    EXPECT_EQ(wrong, 0);
    printf("[ soak ] %d music updates; resident %ld KiB after %d, %ld KiB after the last\n", updates, settled,
           settledAfter, last);
    ASSERT_GT(settled, 0);
    if (!sanitized) {
        EXPECT_LE(last, settled + settled / 10) << "memory grew with the edits";
    }
}
