// The `sound` section: its checks and messages, the beat value, positioning the music
// to the run time and following the demo clock, and the sound system's start-up errors.

#include "kernel/kernel.h"
#include "kernel/messages.h"
#include "kernel/section.h"
#include "platform/soundlib.h"
#include "sections/types.h"
#include "sound/sound.h"

#include <GL/gl.h>
#include <SDL/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstring>
#include <thread>
#include <unistd.h>

#include "audio_fixtures.h"

using namespace audiotest;

namespace {

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Waits until the mixer has played music long enough to fill the analysis window.
void waitForMusic() {
    for (int i = 0; i < 200; i++) {
        const float* bands = snd_get_spectrum();
        float energy = 0;
        for (int b = 0; bands && b < SND_SPECTRUM_BANDS; b++) energy += bands[b];
        if (energy > 0) break;
        sleepMs(10);
    }
    sleepMs(60);   // two more device buffers: the window holds music only
}

// A sine centred in spectrum band 46, so its energy is the same in every frame.
const double STEADY_HZ = 46 * 44100.0 / 1024;

// A demo directory with data/ holding the music files, made the working directory.
class SoundSection : public ::testing::Test {
protected:
    void SetUp() override {
        useDummyDriver();
        char buf[4096];
        oldCwd = getcwd(buf, sizeof buf) ? buf : ".";
        dir = testsupport::makeTempDir("vorlant-sound");
        testsupport::writeFile(dir + "/data/steady.wav",
                               encode(SF_FORMAT_WAV | SF_FORMAT_PCM_16, RATE, 1, sine(STEADY_HZ, 0.5f, 5.0)));
        testsupport::writeFile(dir + "/data/ramp.wav", rampWav(4.0));
        testsupport::writeFile(dir + "/data/text.ogg", "no music in here\n");
        testsupport::writeFile(dir + "/data/empty.ogg", "");
        std::string ogg = encode(SF_FORMAT_OGG | SF_FORMAT_VORBIS, RATE, 2, sine(500, 0.5f, 1.0, RATE, 2));
        testsupport::writeFile(dir + "/data/cut.ogg", ogg.substr(0, 60));
        ASSERT_EQ(chdir(dir.c_str()), 0);
        dkernel.sound = 1;
        dkernel.debug = 1;   // a fatal report then leaves the engine's shutdown alone
        dkernel.timing = 0;
        dkernel.playState = PLAY_PLAYING;
        dkernel.demoTime = 0;
        dkernel.frameStep = 0;
        dkernel.beat = 0;
    }
    void TearDown() override {
        if (section) {
            dkernel.current = section;
            sound::end();
        }
        snd_close();
        if (chdir(oldCwd.c_str()) != 0) ADD_FAILURE() << "cannot return to " << oldCwd;
    }
    // A sound section from `start` to 10 s made current.
    Section* make(std::vector<const char*> strings, std::vector<float> params, float start = 0) {
        Section* s = newSection();
        s->type = findSectionType("sound");
        s->start = start;
        s->end = 10;
        s->duration = s->end - s->start;
        for (const char* t : strings) s->strings[s->stringCount++] = strdup(t);
        for (float p : params) s->params[s->paramCount++] = p;
        dkernel.current = s;
        section = s;
        return s;
    }
    // The section activated the way the frame loop does at the current demo time.
    void activate() {
        section->runTime = dkernel.demoTime - section->start;
        dkernel.current = section;
        sound::init();
    }
    // One more frame: the clock moved by `step` since the last render.
    void frame(float step) {
        dkernel.frameStep = step;
        dkernel.demoTime += step;
        dkernel.current = section;
        sound::render();
        section->runTime = dkernel.demoTime - section->start;
    }
    std::string oldCwd, dir;
    Section* section = nullptr;
};

class SoundSectionDeath : public SoundSection {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        SoundSection::SetUp();
    }
};

const char* PREFIX = "Error: sound \\(0, 0\\.000000 -> 10\\.000000\\): ";

}  // namespace

TEST_F(SoundSection, BeatUsesTheDefaultsWithoutParameters) {
    soundInit();
    make({"data/steady.wav"}, {});
    sound::load();
    activate();
    waitForMusic();
    // historyStart 0: the first render sees an average of 0 and any energy is a beat.
    // A steady sine then gives ratios 2, 1.5 (beats over 1.4) and 1.33 (no beat).
    for (int i = 0; i < 3; i++) {
        frame(0.02f);
        EXPECT_EQ(dkernel.beat, 1.0f) << "render " << i;
    }
    frame(0.05f);
    EXPECT_NEAR(dkernel.beat, 1.0f - 4 * 0.05f, 1e-5);
}

TEST_F(SoundSection, BeatDecaysByFrameStepAndHoldsWhilePaused) {
    soundInit();
    make({"data/steady.wav"}, {0, 1e9f, 2});   // threshold no steady ratio reaches
    sound::load();
    activate();
    waitForMusic();
    frame(0.02f);
    ASSERT_EQ(dkernel.beat, 1.0f);
    frame(0.1f);
    EXPECT_NEAR(dkernel.beat, 0.8f, 1e-5);
    frame(0.25f);
    EXPECT_NEAR(dkernel.beat, 0.3f, 1e-5);
    dkernel.playState = PLAY_PAUSED;
    musicPause();
    for (int i = 0; i < 3; i++) frame(0);
    EXPECT_NEAR(dkernel.beat, 0.3f, 1e-5) << "no decay while paused";
    dkernel.playState = PLAY_PLAYING;
    musicResume();
    frame(1.0f);
    EXPECT_EQ(dkernel.beat, 0.0f) << "stops at 0";
}

TEST_F(SoundSection, RendersBeforeAnyStartAreSafeAndSilenceIsNoBeat) {
    soundInit();
    make({"data/steady.wav"}, {0, -1, 4});
    sound::load();
    // Activated while paused: init starts nothing, yet render runs once another
    // section has switched the analysis on.
    dkernel.playState = PLAY_PAUSED;
    activate();
    snd_spectrum_set_active(true);
    dkernel.beat = 0.5f;
    for (int i = 0; i < 600; i++) frame(0);
    EXPECT_EQ(dkernel.beat, 0.0f) << "0 / 0 is no beat, even under a negative threshold";

    // The same before any start, with energy from music played elsewhere: the history
    // starts at historyStart 0 as after a start, so the first render is a beat.
    make({"data/steady.wav"}, {0, 1e9f, 4});
    sound::load();
    activate();
    std::string other = testsupport::readFile("data/steady.wav");
    SndStream* elsewhere = snd_stream_open_memory(other.data(), (long)other.size());
    ASSERT_GE(snd_stream_play(SND_FREE_CHANNEL, elsewhere), 0);
    waitForMusic();
    frame(0);
    EXPECT_EQ(dkernel.beat, 1.0f);
    snd_close();
    snd_stream_close(elsewhere);
}

TEST_F(SoundSection, MusicStartsAtTheRunTime) {
    std::string capture = useDiskDriver();
    soundInit();
    make({"data/ramp.wav"}, {}, 2.0f);
    sound::load();
    dkernel.demoTime = 3.0f;   // the demo starts one second into the section
    activate();
    sleepMs(200);
    EXPECT_EQ(soundChannelsPlaying(), 1);
    sound::end();
    EXPECT_EQ(soundChannelsPlaying(), 0);
    dkernel.demoTime = 2.0f;   // exactly at the start: played from the beginning
    activate();
    sleepMs(200);
    soundClose();

    std::vector<RampPiece> pieces = rampPieces(readCaptureLeft(capture));
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].firstValue, rampValue(RATE));
    EXPECT_EQ(pieces[1].firstValue, rampValue(0));
}

TEST_F(SoundSection, MusicFollowsASeekWhilePlaying) {
    std::string capture = useDiskDriver();
    soundInit();
    make({"data/ramp.wav"}, {}, 1.0f);
    sound::load();
    dkernel.demoTime = 1.0f;
    activate();
    frame(0);
    sleepMs(150);
    frame(0.15f);   // ordinary frames: the music keeps running
    sound::render();  // rendered again between frames (a toggle): no jump
    sleepMs(100);
    frame(0.1f);
    dkernel.demoTime = 3.5f;   // a seek between frames
    frame(0.02f);
    sleepMs(150);
    dkernel.demoTime = 0.5f;   // back before the section's start: silence
    frame(0.02f);
    EXPECT_EQ(soundChannelsPlaying(), 0);
    sleepMs(100);
    frame(0.5f);               // the clock passes the start again
    EXPECT_EQ(soundChannelsPlaying(), 1);
    sleepMs(100);
    soundClose();

    std::vector<RampPiece> pieces = rampPieces(readCaptureLeft(capture));
    ASSERT_EQ(pieces.size(), 3u) << "start, seek forward, back to the start";
    EXPECT_EQ(pieces[0].firstValue, rampValue(0));
    EXPECT_GT(pieces[0].length, (size_t)RATE / 100) << "played on until the seek";
    // The seek moved the music to run time 2.52 s, then 0.02 s (within two milliseconds: the run time is truncated to whole ones).
    EXPECT_NEAR(pieces[1].firstValue, rampValue((long)(2.52 * RATE)), 2 * RATE / 1000);
    EXPECT_NEAR(pieces[2].firstValue, rampValue((long)(0.02 * RATE)), 2 * RATE / 1000);
}

TEST_F(SoundSection, StreamsSurviveARestartOfTheSoundSystem) {
    soundInit();
    make({"data/ramp.wav"}, {});
    sound::load();
    activate();
    EXPECT_EQ(soundChannelsPlaying(), 1);
    soundClose();
    soundInit();
    sound::end();
    activate();
    EXPECT_EQ(soundChannelsPlaying(), 1);
    musicPause();
    EXPECT_EQ(soundChannelsPlaying(), 0);
    musicResume();
    EXPECT_EQ(soundChannelsPlaying(), 1);
}

TEST_F(SoundSection, DebugTimingModeDrawsTheSpectrum) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    ASSERT_NE(SDL_SetVideoMode(640, 100, 0, SDL_OPENGL), nullptr) << SDL_GetError();
    glViewport(0, 0, 640, 100);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_TEXTURE_2D);
    soundInit();
    make({"data/steady.wav"}, {});
    sound::load();
    activate();
    waitForMusic();
    dkernel.timing = 1;
    frame(0.02f);
    dkernel.timing = 0;
    std::vector<unsigned char> px(640 * 100 * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, 640, 100, GL_RGB, GL_UNSIGNED_BYTE, px.data());
    // Height in pixels of the white line at column x.
    auto height = [&](int x) {
        int h = 0;
        while (h < 100 && px[(h * 640 + x) * 3] == 255 && px[(h * 640 + x) * 3 + 2] == 255) h++;
        return h;
    };
    int peak = 0;
    for (int x = 44; x <= 48; x++) peak = std::max(peak, height(x));
    EXPECT_NEAR(peak, 50, 8) << "band 46 holds a sine of amplitude 0.5";
    EXPECT_LT(height(300), 3);
    for (int x = 513; x < 640; x++) ASSERT_EQ(height(x), 0) << "512 bands fill the left 80 percent: " << x;
    // The state is left as the frame had it.
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    GLint depth = 0;
    glGetIntegerv(GL_PROJECTION_STACK_DEPTH, &depth);
    EXPECT_EQ(depth, 1);
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth);
    EXPECT_EQ(depth, 1);
    // The window stays: closing it unloads the GL driver, whose leftovers the leak
    // check could then no longer tell apart from ours.
}

TEST_F(SoundSection, SoundOffDoesNothing) {
    dkernel.sound = 0;
    make({"data/missing.ogg", "second string"}, {1});
    sound::load();
    EXPECT_EQ(section->vars, nullptr);
    activate();
    frame(0.1f);
    sound::end();
    EXPECT_EQ(dkernel.beat, 0.0f);
}

namespace {
jmp_buf fatalJump;
std::string fatalText;
[[noreturn]] void jumpBack(const char* text) {
    fatalText = text;
    longjmp(fatalJump, 1);
}
}  // namespace

TEST_F(SoundSection, LoadErrorsThatReturnLeaveNoStreamBehind) {
    // The slave mode turns section errors into replies and frees the section's vars block.
    soundInit();
    struct Case {
        const char* file;
        int params;
        const char* message;
    } cases[] = {
        {"data/ramp.wav", 2, "sound: 3 params needed"},
        {"data/text.ogg", 0, "FMod: Unknown file format"},
        {"data/empty.ogg", 0, "FMod: Error loading file"},
        {"data/missing.ogg", 0, "file 'data/missing.ogg' not found"},
    };
    int before = snd_open_streams();
    for (const Case& c : cases) {
        Section* s = make({c.file}, std::vector<float>(c.params, 1.0f));
        fatalText.clear();
        setFatalHook(jumpBack);
        if (setjmp(fatalJump) == 0) sound::load();
        setFatalHook(nullptr);
        EXPECT_NE(fatalText.find(c.message), std::string::npos) << fatalText;
        unlinkAll(s);
        freeSection(s);
        section = nullptr;
        EXPECT_EQ(snd_open_streams(), before) << c.file;
    }
}

TEST_F(SoundSectionDeath, CountsAreChecked) {
    EXPECT_EXIT(
        {
            soundInit();
            make({"data/ramp.wav", "data/ramp.wav"}, {});
            sound::load();
        },
        ::testing::ExitedWithCode(1), std::string(PREFIX) + "1 string needed");
    for (int count : {1, 2, 4}) {
        EXPECT_EXIT(
            {
                soundInit();
                make({"data/ramp.wav"}, std::vector<float>(count, 1.0f));
                sound::load();
            },
            ::testing::ExitedWithCode(1), std::string(PREFIX) + "sound: 3 params needed")
            << count;
    }
}

TEST_F(SoundSectionDeath, BadFilesGiveSectionErrors) {
    struct Case {
        const char* file;
        const char* message;
    } cases[] = {
        {"data/missing.ogg", "file 'data/missing.ogg' not found"},
        {"data/text.ogg", "FMod: Unknown file format"},
        {"data/empty.ogg", "FMod: Error loading file"},
        {"data/cut.ogg", "FMod: Error loading file"},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                soundInit();
                make({c.file}, {});
                sound::load();
            },
            ::testing::ExitedWithCode(1), std::string(PREFIX) + c.message)
            << c.file;
    }
}

TEST_F(SoundSectionDeath, StartUpFailures) {
    EXPECT_EXIT(
        {
            snd_override_version(3.74f);
            soundInit();
        },
        ::testing::ExitedWithCode(1), "Error: Wrong FMOD version\nIt should be 3.75");
    EXPECT_EXIT(
        {
            setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
            soundInit();
        },
        ::testing::ExitedWithCode(1), "Error: FMod: Error initializing output device\\.");
}
