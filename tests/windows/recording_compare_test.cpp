// The Windows build's recording of the example demo against the Linux build's:
// run by tests/windows/wine_stage.sh, which records the same demo folder with
// both engines and names them in VORLANT_LINUX_RECORDING and
// VORLANT_WINE_RECORDING. Without them (a normal test run) the case is skipped.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "../support/engine_run.h"
#include "../support/example_checks.h"

using namespace testsupport;

// Every frame within the reference tolerance of the example's references,
// the same number of frames (at least 100), and the same sound to the byte.
TEST(WindowsRecording, FramesCloseAndSoundIdentical) {
    const char* onLinux = getenv("VORLANT_LINUX_RECORDING");
    const char* underWine = getenv("VORLANT_WINE_RECORDING");
    if (!onLinux || !underWine) GTEST_SKIP() << "run by tests/windows/wine_stage.sh";
    std::string a = onLinux, b = underWine;
    int frames = recordedFrames(a);
    EXPECT_GE(frames, 100);
    EXPECT_EQ(recordedFrames(b), frames);
    int far = 0;
    for (int n = 0; n < frames; n++) {
        char name[32];
        snprintf(name, sizeof name, "/video/%08d.tga", n);
        Image expected = readTga(a + name), actual = readTga(b + name);
        expectFrameClose(actual, expected, std::string("frame ") + name);
        if (actual.valid() && expected.valid() && actual.width == expected.width && actual.height == expected.height) {
            FrameDifference d = frameDifference(actual, expected);
            if (d.mean >= 2.0 || d.farShare > 0.01) far++;
        }
    }
    EXPECT_EQ(far, 0) << far << " of " << frames << " frames differ beyond the tolerance";
    std::string soundA = readFile(a + "/video/audio.wav"), soundB = readFile(b + "/video/audio.wav");
    EXPECT_GT(soundA.size(), 44u) << "no audio.wav from Linux";
    EXPECT_TRUE(soundA == soundB) << "audio.wav differs: " << soundA.size() << " bytes on Linux, " << soundB.size()
                                  << " under Wine";
}
