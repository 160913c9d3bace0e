// Recording with sound: the engine, recording its frames, writes the music of every frame
// into video/audio.wav, aligned to the frames whatever the drawing speed, and takes each
// frame's beat from that frame's own samples.

#include <gtest/gtest.h>

#include <sstream>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/soundlib.h"
#include "sound/sound.h"

#include <SDL/SDL.h>

#include "audio_fixtures.h"

using namespace audiotest;
using namespace testsupport;

namespace {

const short CLICK = 20000;
const int CLICK_SAMPLES = RATE / 200;   // 5 ms

// First sample of recorded frame n.
long frameStart(long n, double fps) { return std::lround(n * RATE / fps); }

// Silence with a 5 ms click at each of the given samples.
std::string clicksAt(const std::vector<long>& samples, double seconds) {
    std::vector<short> s((size_t)(seconds * RATE), 0);
    for (long at : samples)
        for (int i = 0; i < CLICK_SAMPLES; i++) s[(size_t)at + i] = (short)(i % 2 ? CLICK : -CLICK);
    return encodeWav16(RATE, 1, s);
}

// Rising edges of the clicks in the left channel.
std::vector<long> findClicks(const std::vector<short>& left) {
    std::vector<long> at;
    for (size_t i = 0; i < left.size(); i++)
        if (std::abs(left[i]) >= CLICK / 2 && (i == 0 || std::abs(left[i - 1]) < CLICK / 2)) at.push_back((long)i);
    return at;
}

struct Wav {
    bool valid = false;
    int rate = 0, channels = 0;
    long frames = 0;
    std::vector<short> left;
};

Wav readWav(const std::string& path) {
    Wav w;
    SF_INFO info = {};
    SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
    if (!sf) return w;
    w.valid = true;
    w.rate = info.samplerate;
    w.channels = info.channels;
    w.frames = (long)info.frames;
    std::vector<short> all((size_t)info.frames * info.channels);
    sf_readf_short(sf, all.data(), info.frames);
    sf_close(sf);
    for (size_t i = 0; i < all.size(); i += info.channels) w.left.push_back(all[i]);
    return w;
}

int countFrames(const std::string& dir) {
    int n = 0;
    char name[32];
    for (;; n++) {
        snprintf(name, sizeof name, "/video/%08d.tga", n);
        if (!fileExists(dir + name)) return n;
    }
}

// The beat as the demo shows it: an image quad 2 * beat wide over a black frame, so a
// beat of 1 fills the width and a beat of 0 draws nothing (the beat scales it: sizes are whole units).
bool showsFullBeat(const Image& img) {
    int y = img.height / 2;
    for (int x : {img.width / 20, img.width / 2, img.width - 1 - img.width / 20})
        if (img.at(x, y)[0] < 128) return false;
    return true;
}
bool showsNoBeat(const Image& img) { return img.valid() && img.at(img.width / 2, img.height / 2)[0] < 128; }

long wavDataFrames(const std::string& path) { return (long)(readFile(path).size() - 44) / 4; }

class Recording : public ::testing::Test {
protected:
    void SetUp() override {
        if (!getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
        dir = makeTempDir("vorlant-recording");
        writeTga24(dir + "/data/black.tga", 4, 4, std::vector<unsigned char>(4 * 4 * 3, 0));
        writeTga24(dir + "/data/white.tga", 4, 4, std::vector<unsigned char>(4 * 4 * 3, 255));
        writeTga24(dir + "/data/fonts/font.tga", 16, 16, std::vector<unsigned char>(16 * 16 * 3, 0));
        makeDirs(dir + "/video");
    }
    // A recorded demo: the music section from `sectionStart`, the beat shown over it.
    void writeDemo(const std::string& config, double sectionStart, int width = 160, int height = 120) {
        writeFile(dir + "/data/demo.spo",
                  "gl_width " + std::to_string(width) + "\ngl_height " + std::to_string(height) +
                      "\nrecord 1\ncompress_tga 1\nsound 1\n" + config + "\n" +
                      loadingSection() + "\n[sound]\nstart " + std::to_string(sectionStart) +
                      "\nend 30\nlayer 1\nsMusic data/music.wav\n"
                      "\n[image2]\nstart 0\nend 30\nlayer 2\nstring data/white.tga\n"
                      "string tx=0;ty=0;tz=0;rx=0;ry=0;rz=0;\nstring sx=beat;sy=1;sz=1;\nstring w=2;\nstring h=2;\n");
    }
    std::string dir;
};

}  // namespace

TEST(RecordingLayer, SpansFollowEachOtherWithoutGapOrRepeat) {
    // A ramp mixed in spans of 1837 and 1838 frames (24 per second), paused for a few
    // of them: the file holds the ramp unbroken, with exactly the paused spans of silence.
    std::string path = makeTempDir("vorlant-layer") + "/out.wav";
    std::string music = rampWav(3.0);
    ASSERT_TRUE(snd_set_output(SND_OUTPUT_FILE));
    ASSERT_TRUE(snd_set_output_file(path.c_str()));
    ASSERT_TRUE(snd_init(RATE, 32, 0)) << soundErrorText(snd_get_error());
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u) << "no device";
    SndStream* s = snd_stream_open_memory(music.data(), (long)music.size());
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(snd_stream_set_position(s, 1000.0 / RATE));   // from ramp value 1001
    ASSERT_GE(snd_stream_play(SND_FREE_CHANNEL, s), 0);
    snd_spectrum_set_active(true);
    for (int n = 1; n <= 40; n++) {
        if (n == 11) snd_set_paused(SND_ALL_CHANNELS, 1);
        if (n == 15) snd_set_paused(SND_ALL_CHANNELS, 0);
        long end = std::lround(n * RATE / 24.0);
        ASSERT_TRUE(snd_render_until(end));
        ASSERT_TRUE(snd_render_until(end)) << "a second call mixes nothing";
        EXPECT_EQ(snd_rendered_frames(), end);
        const float* bands = snd_get_spectrum();
        ASSERT_NE(bands, nullptr);
        float energy = 0;
        for (int b = 0; b < SND_SPECTRUM_BANDS; b++) energy += bands[b];
        // The analysis looks back up to 1535 frames: span 11 still sees music.
        if (n >= 12 && n <= 14) EXPECT_EQ(energy, 0) << "a paused span is silent: span " << n;
        else EXPECT_GT(energy, 0) << "span " << n;
    }
    snd_close();
    snd_stream_close(s);

    Wav wav = readWav(path);
    ASSERT_TRUE(wav.valid);
    EXPECT_EQ(wav.frames, std::lround(40 * RATE / 24.0));
    std::vector<RampPiece> pieces = rampPieces(wav.left);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].start, 0u);
    EXPECT_EQ(pieces[0].firstValue, rampValue(1000));
    EXPECT_EQ(pieces[0].silence, (size_t)(std::lround(14 * RATE / 24.0) - std::lround(10 * RATE / 24.0)));
    EXPECT_EQ(pieces[0].length + pieces[0].silence, (size_t)wav.frames);
}

TEST_F(Recording, TheSoundOfEveryFrameIsItsOwnSpan) {
    // The clicks are placed by the frame they must land in: a quarter into frames 12 and
    // 40, and on the first sample of frame 25 (integral, fractional and shifted spans).
    struct Case {
        double fps, demoStart, sectionStart;
        long offsetQuarters;   // of a frame, for the clicks of frames 12 and 40
    } cases[] = {
        {25, 0, 0, 1},     // 1764 samples a frame; the music from its first sample
        {30, 0.5, 0, 2},   // 1470 a frame; the demo starts half a second into the music
        {24, 0, 0.3, 1},   // 1837.5 a frame; the music starts between two frames
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("record_fps " + std::to_string(c.fps));
        // Music sample m is heard at output sample m + shift.
        long shift = std::lround((c.sectionStart - c.demoStart) * RATE);
        struct Click {
            long frame, output;
        } clicks[] = {
            {12, frameStart(12, c.fps) + std::lround(c.offsetQuarters * RATE / c.fps / 4)},
            {25, frameStart(25, c.fps) + (shift == 0 ? 0 : std::lround(RATE / c.fps / 4))},
            {40, frameStart(40, c.fps) + std::lround(c.offsetQuarters * RATE / c.fps / 4)},
        };
        SetUp();   // a fresh directory for every case
        std::vector<long> music;
        for (const Click& k : clicks) music.push_back(k.output - shift);
        writeFile(dir + "/data/music.wav", clicksAt(music, 4));
        writeDemo("record_fps " + std::to_string(c.fps) + "\ndemo_start " + std::to_string(c.demoStart) +
                      "\ndemo_end " + std::to_string(c.demoStart + 2.1),
                  c.sectionStart);
        // No audio driver at all: recording opens no device.
        RunResult r = runEngine(dir, {"SDL_AUDIODRIVER="}, 120);
        ASSERT_EQ(r.exitCode, 0) << r.err;

        int frames = countFrames(dir);
        ASSERT_GE(frames, 50);
        Wav wav = readWav(dir + "/video/audio.wav");
        ASSERT_TRUE(wav.valid);
        EXPECT_EQ(wav.rate, RATE);
        EXPECT_EQ(wav.channels, 2);
        EXPECT_EQ(wav.frames, frameStart(frames, c.fps)) << frames << " frames";

        std::vector<long> heard = findClicks(wav.left);
        ASSERT_EQ(heard.size(), 3u);
        for (size_t i = 0; i < 3; i++) {
            SCOPED_TRACE("click in frame " + std::to_string(clicks[i].frame));
            EXPECT_NEAR(heard[i], clicks[i].output, shift == 0 ? 0 : 1);
            char name[32];
            snprintf(name, sizeof name, "/video/%08ld.tga", clicks[i].frame);
            Image on = readTga(dir + name);
            snprintf(name, sizeof name, "/video/%08ld.tga", clicks[i].frame - 1);
            Image before = readTga(dir + name);
            ASSERT_TRUE(on.valid());
            EXPECT_TRUE(showsNoBeat(before)) << "no beat before the click is heard";
            EXPECT_TRUE(showsFullBeat(on)) << "the beat in the frame that holds the click";
        }
        // Three frames after a click the beat has decayed by 4 per second over two or three
        // frame steps, linearly.
        char name[32];
        snprintf(name, sizeof name, "/video/%08ld.tga", clicks[0].frame + 3);   // click + 3
        Image later = readTga(dir + name);
        ASSERT_TRUE(later.valid());
        int lit = 0;
        for (int x = 0; x < later.width; x++) lit += later.at(x, later.height / 2)[0] >= 128;
        double expected = 1 - 4 * 2 / c.fps;   // the click may still be seen in the next frame
        EXPECT_GE((double)lit / later.width, 1 - 4 * 3 / c.fps - 0.03);
        EXPECT_LE((double)lit / later.width, expected + 0.03);

        if (c.fps == 25) {
            // Frames four times the size take longer to draw: the sound is the same to the byte.
            std::string first = readFile(dir + "/video/audio.wav");
            writeDemo("record_fps 25\ndemo_end 2.1", c.sectionStart, 640, 480);
            r = runEngine(dir, {}, 120);
            ASSERT_EQ(r.exitCode, 0) << r.err;
            EXPECT_TRUE(readFile(dir + "/video/audio.wav") == first) << "the same sound at another drawing speed";
        }
    }
}

TEST_F(Recording, WithoutAVideoDirectoryTheFolderIsMadeAndEverythingRecorded) {
    rmdir((dir + "/video").c_str());
    writeFile(dir + "/data/music.wav", clicksAt({RATE / 2}, 2));
    writeDemo("record_fps 25\ndemo_end 1", 0);
    RunResult r = runEngine(dir, {}, 120);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Nothing on standard error but the progress lines.
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);) EXPECT_EQ(line.rfind("recording: ", 0), 0u) << line;
    EXPECT_TRUE(fileExists(dir + "/video/00000000.tga"));
    EXPECT_TRUE(fileExists(dir + "/video/audio.wav"));
}

TEST_F(Recording, AnInterruptedRecordingLeavesAPlayableFile) {
    // An endless demo (demo_end 0 with a frame limit far away) killed after at least three
    // seconds of recorded sound: the header counts every whole second written so far.
    writeFile(dir + "/data/music.wav", clicksAt({RATE / 2}, 2));
    writeDemo("record_fps 25\ndemo_end 0", 0);
    std::string program = enginePath();
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        unsetenv("SDL_AUDIODRIVER");
        if (chdir(dir.c_str()) != 0) _exit(127);
        execl(program.c_str(), program.c_str(), dir.c_str(), "--frames", "1000000", (char*)nullptr);
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    bool far = false;
    for (int i = 0; i < 1200 && !far; i++) {
        far = fileExists(dir + "/video/00000080.tga");
        if (!far) usleep(50000);
        if (waitpid(pid, nullptr, WNOHANG) == pid) break;
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    ASSERT_TRUE(far) << "the engine recorded 80 frames";

    Wav wav = readWav(dir + "/video/audio.wav");
    ASSERT_TRUE(wav.valid);
    long written = wavDataFrames(dir + "/video/audio.wav");
    EXPECT_GE(wav.frames, 3 * RATE);
    EXPECT_LE(wav.frames, written);
    EXPECT_GT(wav.frames, written - 2 * RATE) << "brought up to date every second";
    std::vector<long> heard = findClicks(wav.left);
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard[0], RATE / 2);
}
