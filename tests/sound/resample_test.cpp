// Music at rates other than the mixing rate: resampled band-limited, in time,
// to the right length, without the aliasing of linear interpolation.

#include "platform/soundlib.h"
#include "sound/sound.h"

#include <gtest/gtest.h>

#include <cmath>
#include <list>

#include "audio_fixtures.h"

using namespace audiotest;

namespace {

class Resample : public ::testing::Test {
protected:
    void SetUp() override {
        useDummyDriver();
        ASSERT_TRUE(snd_init(RATE, 32, 0)) << soundErrorText(snd_get_error());
    }
    void TearDown() override {
        for (SndStream* s : streams) snd_stream_close(s);
        snd_close();
    }
    // The whole file decoded at the mixing rate (left channel).
    std::vector<float> decode(const std::string& bytes) {
        blocks.push_back(bytes);
        SndStream* s = snd_stream_open_memory(blocks.back().data(), (long)blocks.back().size());
        EXPECT_NE(s, nullptr);
        if (!s) return {};
        streams.push_back(s);
        std::vector<float> left, chunk(2 * 4096);
        for (int guard = 0; guard < 10000; guard++) {
            int n = snd_stream_decode(s, chunk.data(), 4096);
            if (n <= 0) break;
            for (int i = 0; i < n; i++) left.push_back(chunk[i * 2]);
        }
        return left;
    }
    std::list<std::string> blocks;
    std::vector<SndStream*> streams;
};

double rms(const std::vector<float>& v, size_t from, size_t to) {
    double sum = 0;
    for (size_t i = from; i < to && i < v.size(); i++) sum += (double)v[i] * v[i];
    return std::sqrt(sum / (double)(to - from));
}

}  // namespace

TEST_F(Resample, KeepsLengthAndLevelAndDropsWhatTheMixCannotHold) {
    struct Case {
        int rate;
        double hz;
        double expectedRms;   // of the decoded tone, away from the ends
    } cases[] = {
        {48000, 1000, 0.5 / std::sqrt(2.0)},   // passband: kept
        {22050, 5000, 0.5 / std::sqrt(2.0)},
        {96000, 30000, 0},                     // above 22.05 kHz: removed, not folded down
        {48000, 23000, 0},                     // linear interpolation folded this to 21.1 kHz at ~0.2
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz file, " + std::to_string(c.hz) + " Hz tone");
        std::vector<float> out = decode(encode(SF_FORMAT_WAV | SF_FORMAT_FLOAT, c.rate, 1, sine(c.hz, 0.5f, 1.0, c.rate)));
        EXPECT_NEAR((double)out.size(), RATE, 64);
        double level = rms(out, 2000, out.size() - 2000);
        if (c.expectedRms > 0) EXPECT_NEAR(level, c.expectedRms, 0.01);
        else EXPECT_LT(level, 0.005);
    }
}

TEST_F(Resample, AClickStaysAtItsTime) {
    // 22.05 kHz silence with one sample at 0.5 s: it must come out at 0.5 s of
    // the mix, not shifted by the converter's filter.
    const int rate = 22050;
    std::vector<float> in(rate, 0.0f);
    in[rate / 2] = 0.9f;
    std::vector<float> out = decode(encode(SF_FORMAT_WAV | SF_FORMAT_FLOAT, rate, 1, in));
    ASSERT_GT(out.size(), (size_t)RATE / 2 + 100);
    size_t peak = 0;
    for (size_t i = 0; i < out.size(); i++)
        if (std::fabs(out[i]) > std::fabs(out[peak])) peak = i;
    EXPECT_NEAR((double)peak, RATE / 2, 2);
}

TEST_F(Resample, AtTheMixingRateSamplesPassUnchanged) {
    std::vector<float> out = decode(rampWav(0.5));
    ASSERT_EQ(out.size(), (size_t)RATE / 2);
    for (size_t i = 0; i < out.size(); i += 997) EXPECT_FLOAT_EQ(out[i], rampValue((long)i) / 32768.0f);
}
