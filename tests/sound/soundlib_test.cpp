// The sound layer on its own: decoding from memory, positioning, playing, pausing,
// the spectrum and the error codes, with SDL's dummy and disk audio drivers.

#include "platform/soundlib.h"
#include "sound/sound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <list>
#include <thread>

#include "audio_fixtures.h"

using namespace audiotest;

namespace {

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

class SoundLib : public ::testing::Test {
protected:
    void SetUp() override { useDummyDriver(); }
    void TearDown() override {
        snd_close();
        for (SndStream* s : streams) snd_stream_close(s);
    }
    void init() { ASSERT_TRUE(snd_init(RATE, 32, 0)) << soundErrorText(snd_get_error()); }
    // Opens a stream on a block that lives as long as the test.
    SndStream* open(const std::string& bytes) {
        blocks.push_back(bytes);
        SndStream* s = snd_stream_open_memory(blocks.back().data(), (long)blocks.back().size());
        if (s) streams.push_back(s);
        return s;
    }
    std::vector<float> decodeAll(SndStream* s) {
        std::vector<float> all, chunk(2 * 4096);
        for (int guard = 0; guard < 10000; guard++) {
            int n = snd_stream_decode(s, chunk.data(), 4096);
            if (n <= 0) break;
            all.insert(all.end(), chunk.begin(), chunk.begin() + 2 * n);
        }
        return all;
    }
    std::list<std::string> blocks;   // a list: the blocks must not move
    std::vector<SndStream*> streams;
};

int peakBand(const float* bands) { return (int)(std::max_element(bands, bands + SND_SPECTRUM_BANDS) - bands); }

}  // namespace

TEST_F(SoundLib, DecodesEveryFormatFromMemory) {
    init();
    struct Case {
        const char* name;
        int format;
    } cases[] = {
        {"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SndStream* s = open(encode(c.format, RATE, 2, sine(1000, 0.5f, 1.0, RATE, 2)));
        ASSERT_NE(s, nullptr) << soundErrorText(snd_get_error());
        EXPECT_EQ(snd_stream_get_length_ms(s), 1000);
        std::vector<float> pcm = decodeAll(s);
        EXPECT_NEAR((double)pcm.size() / 2, RATE, 2);
        float peak = 0;
        for (float v : pcm) peak = std::max(peak, std::fabs(v));
        EXPECT_NEAR(peak, 0.5f, 0.05f);
    }
}

TEST_F(SoundLib, ConformanceFilesDecodeToTheirLength) {
    init();
    struct Case {
        const char* file;
        long frames;
        int rate;
    } cases[] = {
        {"Front_Center.wav", 68545, 48000},
        {"bell.oga", 6151, 44100},
        {"house_lo.ogg", 78331, 11025},
        {"test.mp3", 441000, 44100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::string bytes = testsupport::readFile(std::string("/work/shared/conformance/music/") + c.file);
        ASSERT_FALSE(bytes.empty());
        SndStream* s = open(bytes);
        ASSERT_NE(s, nullptr) << soundErrorText(snd_get_error());
        EXPECT_EQ(snd_stream_get_length_ms(s), (int)(c.frames * 1000 / c.rate));
        std::vector<float> pcm = decodeAll(s);
        // Resampled to the mixing rate; the last source frame may be dropped.
        EXPECT_NEAR((double)pcm.size() / 2, (double)c.frames * RATE / c.rate, RATE / c.rate + 2);
    }
}

TEST_F(SoundLib, PositionsToTheExactSample) {
    init();
    SndStream* s = open(rampWav(3.0));
    ASSERT_NE(s, nullptr);
    for (int ms : {0, 1000, 2500, 1}) {
        SCOPED_TRACE(ms);
        ASSERT_TRUE(snd_stream_set_time(s, ms));
        EXPECT_EQ(snd_stream_get_time(s), ms);
        float frame[2 * 64];
        ASSERT_EQ(snd_stream_decode(s, frame, 64), 64);
        long first = (long)ms * RATE / 1000;
        for (int i = 0; i < 64; i++) {
            EXPECT_EQ(lrintf(frame[i * 2] * 32768), rampValue(first + i)) << i;
            EXPECT_EQ(frame[i * 2], frame[i * 2 + 1]);   // mono plays on both sides
        }
    }
    // Past the end: nothing more to play, and that is no error.
    EXPECT_TRUE(snd_stream_set_time(s, 60000));
    float frame[2];
    EXPECT_EQ(snd_stream_decode(s, frame, 1), 0);
    EXPECT_FALSE(snd_stream_set_time(s, -1));
    EXPECT_EQ(snd_get_error(), SND_ERR_INVALID_PARAM);
}

TEST_F(SoundLib, PlaysFromThePositionThroughTheDevice) {
    std::string capture = useDiskDriver();
    init();
    SndStream* s = open(rampWav(3.0));
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(snd_stream_set_time(s, 1000));
    int channel = snd_stream_play(SND_FREE_CHANNEL, s);
    EXPECT_GE(channel, 0);
    EXPECT_EQ(snd_get_channels_playing(), 1);
    sleepMs(300);
    EXPECT_GE(snd_stream_get_time(s), 1100);
    snd_close();

    std::vector<short> right;
    std::vector<short> left = readCaptureLeft(capture, &right);
    std::vector<SoundRun> runs = nonSilentRuns(left);
    ASSERT_EQ(runs.size(), 1u);
    ASSERT_GT(runs[0].length, (size_t)RATE / 10);
    for (size_t i = 0; i < runs[0].length; i++) {
        ASSERT_EQ(left[runs[0].start + i], rampValue(RATE + (long)i)) << i;
        ASSERT_EQ(right[runs[0].start + i], left[runs[0].start + i]) << i;
    }
}

TEST_F(SoundLib, PauseHoldsThePositionAndStopRewinds) {
    std::string capture = useDiskDriver();
    init();
    SndStream* s = open(rampWav(3.0));
    ASSERT_NE(s, nullptr);
    ASSERT_GE(snd_stream_play(SND_FREE_CHANNEL, s), 0);
    sleepMs(200);
    ASSERT_TRUE(snd_set_paused(SND_ALL_CHANNELS, 1));
    EXPECT_EQ(snd_get_channels_playing(), 0);
    sleepMs(50);
    int held = snd_stream_get_time(s);
    sleepMs(200);
    EXPECT_EQ(snd_stream_get_time(s), held);
    ASSERT_TRUE(snd_set_paused(SND_ALL_CHANNELS, 0));
    EXPECT_EQ(snd_get_channels_playing(), 1);
    sleepMs(200);
    EXPECT_GT(snd_stream_get_time(s), held);
    // Stopped, the stream goes back to its start and can be played again.
    ASSERT_TRUE(snd_stream_stop(s));
    EXPECT_EQ(snd_get_channels_playing(), 0);
    EXPECT_EQ(snd_stream_get_time(s), 0);
    sleepMs(100);
    ASSERT_GE(snd_stream_play(SND_FREE_CHANNEL, s), 0);
    sleepMs(200);
    snd_close();

    std::vector<short> left = readCaptureLeft(capture);
    std::vector<SoundRun> runs = nonSilentRuns(left);
    ASSERT_EQ(runs.size(), 3u) << "play, resume, play again";
    // The pause loses nothing: the resumed run continues the first exactly.
    long next = 0;
    for (int r = 0; r < 2; r++)
        for (size_t i = 0; i < runs[r].length; i++, next++) ASSERT_EQ(left[runs[r].start + i], rampValue(next));
    EXPECT_GT(runs[1].start - (runs[0].start + runs[0].length), (size_t)RATE / 10) << "paused about 250 ms";
    for (size_t i = 0; i < runs[2].length; i++) ASSERT_EQ(left[runs[2].start + i], rampValue((long)i));
}

TEST_F(SoundLib, SpectrumPeaksInTheBandOfASine) {
    init();
    EXPECT_EQ(snd_get_spectrum(), nullptr) << "analysis is off until switched on";
    snd_spectrum_set_active(true);
    const float* bands = snd_get_spectrum();
    ASSERT_NE(bands, nullptr);
    float silent = 0;
    for (int i = 0; i < SND_SPECTRUM_BANDS; i++) silent += bands[i];
    EXPECT_EQ(silent, 0.0f) << "nothing plays yet";

    // Band width is 44100 / 1024 Hz; a 48 kHz file goes through the resampler.
    struct Case {
        double hz;
        int rate;
        int band;
    } cases[] = {{2000, 44100, 46}, {5000, 48000, 116}, {440, 22050, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hz);
        SndStream* s = open(encode(SF_FORMAT_WAV | SF_FORMAT_FLOAT, c.rate, 1, sine(c.hz, 0.5f, 2.0, c.rate)));
        ASSERT_NE(s, nullptr);
        ASSERT_GE(snd_stream_play(SND_FREE_CHANNEL, s), 0);
        sleepMs(250);
        bands = snd_get_spectrum();
        ASSERT_NE(bands, nullptr);
        EXPECT_NEAR(peakBand(bands), c.band, 1);
        EXPECT_NEAR(bands[peakBand(bands)], 0.5f, 0.12f);
        snd_stream_stop(s);
    }
    // The analysis alone, on a full-scale sine centred in band 100.
    std::vector<float> samples(1024);
    for (int i = 0; i < 1024; i++) samples[i] = (float)sin(2 * M_PI * 100 * i / 1024.0);
    float out[SND_SPECTRUM_BANDS];
    snd_spectrum_analyse(samples.data(), out);
    EXPECT_EQ(peakBand(out), 100);
    EXPECT_NEAR(out[100], 1.0f, 0.01f);
    EXPECT_LT(out[50], 0.001f);
}

TEST_F(SoundLib, StreamsOutliveARestartOfTheLayer) {
    init();
    SndStream* s = open(rampWav(3.0));
    ASSERT_NE(s, nullptr);
    ASSERT_GE(snd_stream_play(SND_FREE_CHANNEL, s), 0);
    sleepMs(100);
    snd_close();
    EXPECT_EQ(snd_get_channels_playing(), 0);
    init();
    ASSERT_TRUE(snd_stream_set_time(s, 500));
    ASSERT_GE(snd_stream_play(SND_FREE_CHANNEL, s), 0);
    sleepMs(200);
    EXPECT_EQ(snd_get_channels_playing(), 1);
    EXPECT_GT(snd_stream_get_time(s), 550);
}

TEST_F(SoundLib, AShortStreamEndsAndFreesItsChannel) {
    init();
    SndStream* s = open(rampWav(0.1));
    ASSERT_GE(snd_stream_play(SND_FREE_CHANNEL, s), 0);
    for (int i = 0; i < 100 && snd_get_channels_playing() > 0; i++) sleepMs(10);
    EXPECT_EQ(snd_get_channels_playing(), 0);
    // Positioned again, it plays again.
    ASSERT_TRUE(snd_stream_set_time(s, 0));
    ASSERT_GE(snd_stream_play(SND_FREE_CHANNEL, s), 0);
    EXPECT_EQ(snd_get_channels_playing(), 1);
}

TEST_F(SoundLib, ErrorCodes) {
    std::string wav = rampWav(0.05);
    EXPECT_EQ(snd_stream_open_memory(wav.data(), (long)wav.size()), nullptr);
    EXPECT_EQ(snd_get_error(), SND_ERR_NOT_INIT);
    EXPECT_FALSE(snd_set_output(0));
    EXPECT_EQ(snd_get_error(), SND_ERR_INVALID_PARAM);
    EXPECT_FALSE(snd_set_driver(snd_get_num_drivers()));
    EXPECT_EQ(snd_get_error(), SND_ERR_INVALID_PARAM);
    EXPECT_FALSE(snd_init(RATE, 33, 0));
    EXPECT_EQ(snd_get_error(), SND_ERR_INVALID_PARAM);

    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    EXPECT_FALSE(snd_init(RATE, 32, 0));
    EXPECT_EQ(snd_get_error(), SND_ERR_OUTPUT_INIT);
    useDummyDriver();

    init();
    EXPECT_FALSE(snd_init(RATE, 32, 0));
    EXPECT_EQ(snd_get_error(), SND_ERR_ALREADY_INIT);
    EXPECT_FALSE(snd_set_output(SND_OUTPUT_SYSTEM));
    EXPECT_EQ(snd_get_error(), SND_ERR_ALREADY_INIT);

    struct Bad {
        const char* what;
        std::string bytes;
        int code;
    } bad[] = {
        {"text", "this is not music at all, just words\n", SND_ERR_FILE_FORMAT},
        {"empty", "", SND_ERR_FILE_BAD},
        {"wav header only", wav.substr(0, 12), SND_ERR_FILE_BAD},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        char none = 0;
        const char* data = b.bytes.empty() ? &none : b.bytes.data();
        EXPECT_EQ(snd_stream_open_memory(data, (long)b.bytes.size()), nullptr);
        EXPECT_EQ(snd_get_error(), b.code);
    }

    // 32 channels, then none free.
    for (int i = 0; i < 32; i++) ASSERT_GE(snd_stream_play(SND_FREE_CHANNEL, open(rampWav(1.0))), 0) << i;
    EXPECT_EQ(snd_stream_play(SND_FREE_CHANNEL, open(rampWav(1.0))), -1);
    EXPECT_EQ(snd_get_error(), SND_ERR_CHANNEL_ALLOC);
}

TEST_F(SoundLib, TruncatedFilesOpenOrFailButNeverHang) {
    init();
    std::string sources[] = {
        encode(SF_FORMAT_OGG | SF_FORMAT_VORBIS, RATE, 2, sine(300, 0.5f, 0.5, RATE, 2)),
        encode(SF_FORMAT_FLAC | SF_FORMAT_PCM_16, RATE, 1, sine(300, 0.5f, 0.5)),
        testsupport::readFile("/work/shared/conformance/music/test.mp3"),
    };
    for (const std::string& full : sources) {
        ASSERT_FALSE(full.empty());
        for (int k = 1; k < 24; k++) {
            size_t cut = full.size() * k / 24;
            SCOPED_TRACE(cut);
            SndStream* s = open(full.substr(0, cut));
            if (!s) {
                EXPECT_TRUE(snd_get_error() == SND_ERR_FILE_FORMAT || snd_get_error() == SND_ERR_FILE_BAD);
                continue;
            }
            // Whatever decodes is at most the whole file.
            EXPECT_LE(decodeAll(s).size() / 2, (size_t)11 * RATE);
        }
    }
}

TEST(SoundErrorText, MapsEveryCode) {
    struct Case {
        int code;
        const char* text;
    } cases[] = {
        {0, "No errors"},
        {1, "Cannot call this command after FSOUND_Init.  Call FSOUND_Close first."},
        {3, "Error initializing output device."},
        {10, "Unknown file format"},
        {12, "Not enough memory "},
        {18, "Required Mediaplayer codec is not installed"},
        {19, "Unknown error"},
        {-1, "Unknown error"},
    };
    for (const Case& c : cases) EXPECT_STREQ(soundErrorText(c.code), c.text) << c.code;
}
