// The sound layer on its own: decoding from memory, positioning, playing, pausing,
// the spectrum and the error codes, with SDL's dummy and disk audio drivers.

#include "platform/soundlib.h"
#include "sound/sound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <unistd.h>
#include <list>
#include <thread>

#include "audio_fixtures.h"

using namespace audiotest;

namespace {

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Waits up to two seconds for the device to play a stream past `ms`.
bool playsPast(SndStream* s, int ms) {
    // Polls at most 200 times, 10 ms apart, so a device that stops consuming fails the test after
    // about two seconds instead of hanging. The time is read again after the loop because the loop
    // may also end on its count.
    for (int i = 0; i < 200 && snd_stream_get_time(s) <= ms; i++) sleepMs(10);
    return snd_stream_get_time(s) > ms;
}

// Each test starts on the dummy driver. Streams opened through open() are remembered so that
// TearDown releases them even when an assertion ends the test early.
class SoundLib : public ::testing::Test {
protected:
    void SetUp() override { useDummyDriver(); }
    void TearDown() override {
        // The layer is closed before the streams. StreamsOutliveARestartOfTheLayer relies on a
        // stream staying valid across snd_close, so closing the tracked streams afterwards is
        // expected to work.
        snd_close();
        for (SndStream* s : streams) snd_stream_close(s);
    }
    // 32 channels is the largest count the tests use: ErrorCodes shows that 33 is refused with
    // SND_ERR_INVALID_PARAM.
    void init() { ASSERT_TRUE(snd_init(RATE, 32, 0)) << soundErrorText(snd_get_error()); }
    // Opens a stream on a block that lives as long as the test.
    SndStream* open(const std::string& bytes) {
        // The bytes are copied into the list first, so the pointer given to the stream stays valid
        // for the whole test. Nodes of a std::list never move when more are pushed, unlike a
        // vector's buffer.
        blocks.push_back(bytes);
        SndStream* s = snd_stream_open_memory(blocks.back().data(), (long)blocks.back().size());
        // A failed open is not recorded, so TearDown never hands a null stream to
        // snd_stream_close.
        if (s) streams.push_back(s);
        return s;
    }
    std::vector<float> decodeAll(SndStream* s) {
        // The stream decodes interleaved stereo, so a chunk of 4096 frames needs 2 * 4096 floats.
        std::vector<float> all, chunk(2 * 4096);
        // The guard stops after 10000 chunks. A decoder that never reports its end therefore
        // cannot keep the test running.
        for (int guard = 0; guard < 10000; guard++) {
            int n = snd_stream_decode(s, chunk.data(), 4096);
            if (n <= 0) break;
            // n counts frames, so 2 * n floats are appended. Zero or a negative count ends the
            // loop.
            all.insert(all.end(), chunk.begin(), chunk.begin() + 2 * n);
        }
        return all;
    }
    std::list<std::string> blocks;   // a list: the blocks must not move
    std::vector<SndStream*> streams;
};

// max_element returns the first of equal maxima, so an all-zero spectrum yields band 0.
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
        // A one-second stereo 1 kHz sine at half scale, written at RATE so no resampling is
        // involved.
        SndStream* s = open(encode(c.format, RATE, 2, sine(1000, 0.5f, 1.0, RATE, 2)));
        ASSERT_NE(s, nullptr) << soundErrorText(snd_get_error());
        EXPECT_EQ(snd_stream_get_length_ms(s), 1000);
        std::vector<float> pcm = decodeAll(s);
        // pcm holds two floats per frame, so half its size is the frame count, allowed to be two
        // frames off one second.
        EXPECT_NEAR((double)pcm.size() / 2, RATE, 2);
        float peak = 0;
        for (float v : pcm) peak = std::max(peak, std::fabs(v));
        // A tolerance of 0.05 on the peak leaves room for the lossy Vorbis case.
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
        // GTEST_SKIP inside the loop skips the rest of the test, including any files still to
        // come.
        if (!testsupport::fileExists(conformanceMusic(c.file))) GTEST_SKIP() << "no conformance files";
        std::string bytes = testsupport::readFile(conformanceMusic(c.file));
        SndStream* s = open(bytes);
        ASSERT_NE(s, nullptr) << soundErrorText(snd_get_error());
        // The expected length truncates to whole milliseconds. For example, bell.oga gives 6151 *
        // 1000 / 44100 = 139.47, so 139.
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
    // 1 ms comes last, after 2500, so positioning backwards and to a single millisecond are both
    // checked.
    for (int ms : {0, 1000, 2500, 1}) {
        SCOPED_TRACE(ms);
        ASSERT_TRUE(snd_stream_set_time(s, ms));
        EXPECT_EQ(snd_stream_get_time(s), ms);
        float frame[2 * 64];
        ASSERT_EQ(snd_stream_decode(s, frame, 64), 64);
        // The first expected frame is ms * RATE / 1000; the cast to long keeps ms * RATE from
        // overflowing int.
        long first = (long)ms * RATE / 1000;
        for (int i = 0; i < 64; i++) {
            // Scaling by 32768 and rounding turns each decoded float back into the 16-bit ramp
            // sample it came from.
            EXPECT_EQ(lrintf(frame[i * 2] * 32768), rampValue(first + i)) << i;
            EXPECT_EQ(frame[i * 2], frame[i * 2 + 1]);   // mono plays on both sides
        }
    }
    // Past the end: nothing more to play, and that is no error.
    EXPECT_TRUE(snd_stream_set_time(s, 60000));
    float frame[2];
    // At the end of the stream, decode returns 0 frames rather than a negative count.
    EXPECT_EQ(snd_stream_decode(s, frame, 1), 0);
    // A negative time is refused and sets SND_ERR_INVALID_PARAM.
    EXPECT_FALSE(snd_stream_set_time(s, -1));
    EXPECT_EQ(snd_get_error(), SND_ERR_INVALID_PARAM);
}

TEST_F(SoundLib, PlaysFromThePositionThroughTheDevice) {
    // The disk driver writes the mixed output to the returned capture path. It is read only after
    // snd_close.
    std::string capture = useDiskDriver();
    init();
    SndStream* s = open(rampWav(3.0));
    ASSERT_NE(s, nullptr);
    // Playing from 1000 ms means the captured ramp must start at rampValue(RATE), the sample one
    // second in.
    ASSERT_TRUE(snd_stream_set_time(s, 1000));
    int channel = snd_stream_play(SND_FREE_CHANNEL, s);
    EXPECT_GE(channel, 0);
    EXPECT_EQ(snd_get_channels_playing(), 1);
    EXPECT_TRUE(playsPast(s, 1100));
    // An extra 100 ms of play puts more output in the capture before the layer is closed.
    sleepMs(100);
    snd_close();

    std::vector<short> right;
    std::vector<short> left = readCaptureLeft(capture, &right);
    std::vector<RampPiece> pieces = rampPieces(left);
    // A single piece means the ramp continued without a jump from the start position onward.
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].firstValue, rampValue(RATE));
    EXPECT_GT(pieces[0].length, (size_t)RATE / 10);
    EXPECT_EQ(pieces[0].silence, 0u) << "no underrun";
    EXPECT_TRUE(left == right) << "mono plays on both sides";
}

TEST_F(SoundLib, PauseHoldsThePositionAndStopRewinds) {
    std::string capture = useDiskDriver();
    init();
    SndStream* s = open(rampWav(3.0));
    ASSERT_NE(s, nullptr);
    ASSERT_GE(snd_stream_play(SND_FREE_CHANNEL, s), 0);
    ASSERT_TRUE(playsPast(s, 100));
    // snd_get_channels_playing counts only unpaused channels, so pausing every channel brings it
    // to 0.
    ASSERT_TRUE(snd_set_paused(SND_ALL_CHANNELS, 1));
    EXPECT_EQ(snd_get_channels_playing(), 0);
    sleepMs(50);
    // The position is taken 50 ms after pausing and compared again 200 ms later. Any change means
    // the paused channel still consumed the stream.
    int held = snd_stream_get_time(s);
    sleepMs(200);
    EXPECT_EQ(snd_stream_get_time(s), held);
    ASSERT_TRUE(snd_set_paused(SND_ALL_CHANNELS, 0));
    EXPECT_EQ(snd_get_channels_playing(), 1);
    EXPECT_TRUE(playsPast(s, held + 100));
    // Stopped, the stream goes back to its start and can be played again.
    ASSERT_TRUE(snd_stream_stop(s));
    EXPECT_EQ(snd_get_channels_playing(), 0);
    EXPECT_EQ(snd_stream_get_time(s), 0);
    ASSERT_GE(snd_stream_play(SND_FREE_CHANNEL, s), 0);
    EXPECT_TRUE(playsPast(s, 100));
    snd_close();

    std::vector<RampPiece> pieces = rampPieces(readCaptureLeft(capture));
    // The pause must appear as silence inside the first piece, not as a break that starts a new
    // piece.
    ASSERT_EQ(pieces.size(), 2u) << "the first play with its pause, then the play after the stop";
    EXPECT_EQ(pieces[0].firstValue, rampValue(0));
    EXPECT_GT(pieces[0].silence, 0u) << "the pause is silent and loses nothing";
    EXPECT_EQ(pieces[1].firstValue, rampValue(0));
}

TEST_F(SoundLib, SpectrumPeaksInTheBandOfASine) {
    init();
    // The spectrum pointer is null until analysis is switched on, and all zero while nothing
    // plays.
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
    // The expected band is hz * 1024 / 44100, truncated. 2000 Hz gives 46.4 (band 46), 5000 Hz
    // gives 116.1, and 440 Hz gives 10.2, each allowed one band either way.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hz);
        SndStream* s = open(encode(SF_FORMAT_WAV | SF_FORMAT_FLOAT, c.rate, 1, sine(c.hz, 0.5f, 2.0, c.rate)));
        ASSERT_NE(s, nullptr);
        ASSERT_GE(snd_stream_play(SND_FREE_CHANNEL, s), 0);
        ASSERT_TRUE(playsPast(s, 100));
        bands = snd_get_spectrum();
        ASSERT_NE(bands, nullptr);
        EXPECT_NEAR(peakBand(bands), c.band, 1);
        // The magnitude in the peak band should be close to the sine's 0.5 amplitude.
        EXPECT_NEAR(bands[peakBand(bands)], 0.5f, 0.12f);
        // Stopping each case's stream leaves only the next sine feeding the analysis.
        snd_stream_stop(s);
    }
    // The analysis alone, on a full-scale sine centred in band 100.
    std::vector<float> samples(1024);
    // Exactly 100 cycles over the 1024-sample window land on band 100 with no leakage, so band 50
    // stays near zero.
    for (int i = 0; i < 1024; i++) samples[i] = (float)sin(2 * M_PI * 100 * i / 1024.0);
    float out[SND_SPECTRUM_BANDS];
    snd_spectrum_analyse(samples.data(), out);
    EXPECT_EQ(peakBand(out), 100);
    EXPECT_NEAR(out[100], 1.0f, 0.01f);
    EXPECT_LT(out[50], 0.001f);
}

TEST_F(SoundLib, SamplesThatAreNotNumbersPlayAsSilence) {
    // A damaged float file: a second of NaN after 0.1 s, and an infinity after it.
    std::vector<float> samples = sine(1000, 0.5f, 2.0);
    // The NaN stretch runs from 0.1 s to 1.1 s of the two-second mono sine.
    for (size_t i = RATE / 10; i < RATE / 10 + RATE; i++) samples[i] = NAN;
    // A single infinite sample at 1.5 s, after the NaN stretch ends.
    samples[RATE * 3 / 2] = INFINITY;
    init();
    snd_spectrum_set_active(true);
    SndStream* s = open(encode(SF_FORMAT_WAV | SF_FORMAT_FLOAT, RATE, 1, samples));
    ASSERT_NE(s, nullptr);
    ASSERT_GE(snd_stream_play(SND_FREE_CHANNEL, s), 0);
    // At 400 ms, the analysed window lies inside the NaN stretch.
    ASSERT_TRUE(playsPast(s, 400));
    const float* bands = snd_get_spectrum();
    ASSERT_NE(bands, nullptr);
    float energy = 0;
    for (int b = 0; b < SND_SPECTRUM_BANDS; b++) energy += bands[b];
    EXPECT_EQ(energy, 0.0f) << "the damaged stretch is silence, not a spectrum of NaN";
    // 1300 ms is past the end of the NaN stretch and before the infinity.
    ASSERT_TRUE(playsPast(s, 1300));
    bands = snd_get_spectrum();
    // A 1000 Hz tone falls in band 23 (1000 * 1024 / 44100 = 23.2).
    EXPECT_NEAR(bands[23], 0.5f, 0.12f) << "the music after it is analysed again";
}

TEST_F(SoundLib, StreamsOutliveARestartOfTheLayer) {
    init();
    SndStream* s = open(rampWav(3.0));
    ASSERT_NE(s, nullptr);
    ASSERT_GE(snd_stream_play(SND_FREE_CHANNEL, s), 0);
    sleepMs(100);
    // The layer is closed while the stream is still playing; the stream is then repositioned and
    // played on the new layer.
    snd_close();
    EXPECT_EQ(snd_get_channels_playing(), 0);
    init();
    ASSERT_TRUE(snd_stream_set_time(s, 500));
    ASSERT_GE(snd_stream_play(SND_FREE_CHANNEL, s), 0);
    EXPECT_EQ(snd_get_channels_playing(), 1);
    EXPECT_TRUE(playsPast(s, 550));
}

TEST_F(SoundLib, AShortStreamEndsAndFreesItsChannel) {
    init();
    // A 0.1 s ramp. The loop waits up to one second for its channel to free itself at the end.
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
    // Before snd_init, opening a stream fails with SND_ERR_NOT_INIT.
    EXPECT_EQ(snd_stream_open_memory(wav.data(), (long)wav.size()), nullptr);
    EXPECT_EQ(snd_get_error(), SND_ERR_NOT_INIT);
    EXPECT_FALSE(snd_set_output(0));
    EXPECT_EQ(snd_get_error(), SND_ERR_INVALID_PARAM);
    // Driver indices run from 0 up to, but not including, snd_get_num_drivers(), so the count
    // itself is out of range.
    EXPECT_FALSE(snd_set_driver(snd_get_num_drivers()));
    EXPECT_EQ(snd_get_error(), SND_ERR_INVALID_PARAM);
    EXPECT_FALSE(snd_init(RATE, 33, 0));
    EXPECT_EQ(snd_get_error(), SND_ERR_INVALID_PARAM);

    // An unknown SDL driver name makes snd_init fail with SND_ERR_OUTPUT_INIT. The dummy driver is
    // then selected again so that init() below can succeed.
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    EXPECT_FALSE(snd_init(RATE, 32, 0));
    EXPECT_EQ(snd_get_error(), SND_ERR_OUTPUT_INIT);
    useDummyDriver();

    init();
    // Once the layer is running, both a second snd_init and snd_set_output fail with
    // SND_ERR_ALREADY_INIT.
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
        // For the empty case, a pointer to a local byte is passed with length 0, so the open never
        // receives the data pointer of an empty string.
        const char* data = b.bytes.empty() ? &none : b.bytes.data();
        EXPECT_EQ(snd_stream_open_memory(data, (long)b.bytes.size()), nullptr);
        EXPECT_EQ(snd_get_error(), b.code);
    }

    // 32 channels, then none free.
    blocks.push_back(rampWav(30.0));   // long enough that none ends during the test
    // i <= 32 opens 33 streams over the same 30-second block.
    for (int i = 0; i <= 32; i++) streams.push_back(snd_stream_open_memory(blocks.back().data(), (long)blocks.back().size()));
    // streams.size() - 33 is the first of the 33 streams just pushed; only 32 of them are played.
    for (int i = 0; i < 32; i++) ASSERT_GE(snd_stream_play(SND_FREE_CHANNEL, streams[streams.size() - 33 + i]), 0) << i;
    // The 33rd play finds no free channel and returns -1 with SND_ERR_CHANNEL_ALLOC.
    EXPECT_EQ(snd_stream_play(SND_FREE_CHANNEL, streams.back()), -1);
    EXPECT_EQ(snd_get_error(), SND_ERR_CHANNEL_ALLOC);
}

// Opens every 24th truncation of an OGG, a FLAC and an MP3 and decodes what opens.
// libvorbis keeps a block when libsndfile gives up on a broken header, so the sweep runs
// in a child that ends without the leak report: crashes, hangs and wrong codes still count.
void truncationSweep() {
    useDummyDriver();
    // Exit code 2 tells a failed init apart from a failed sweep, which exits with 1.
    if (!snd_init(RATE, 32, 0)) _exit(2);
    std::string sources[] = {
        encode(SF_FORMAT_OGG | SF_FORMAT_VORBIS, RATE, 2, sine(300, 0.5f, 0.5, RATE, 2)),
        encode(SF_FORMAT_FLAC | SF_FORMAT_PCM_16, RATE, 1, sine(300, 0.5f, 0.5)),
        testsupport::readFile(conformanceMusic("test.mp3")),   // empty when absent
    };
    int bad = 0;
    std::vector<float> chunk(2 * 4096);
    for (const std::string& full : sources) {
        // k runs from 1 to 23, so each cut keeps between 1/24 and 23/24 of the file. An empty MP3
        // source yields only empty cuts.
        for (int k = 1; k < 24; k++) {
            std::string part = full.substr(0, full.size() * k / 24);
            SndStream* s = snd_stream_open_memory(part.data(), (long)part.size());
            if (!s) {
                int e = snd_get_error();
                // Only the two file errors are acceptable for a cut that does not open; any other
                // code counts as bad.
                if (e != SND_ERR_FILE_FORMAT && e != SND_ERR_FILE_BAD) {
                    fprintf(stderr, "cut %zu: error %d\n", part.size(), e);
                    bad++;
                }
                continue;
            }
            // Whatever decodes is at most the whole file.
            long frames = 0;
            // Decoding stops once 20 s of frames have been read. More than 11 s is bad, since the
            // longest source is the 10 s MP3.
            int n;
            while ((n = snd_stream_decode(s, chunk.data(), 4096)) > 0 && frames < 20L * RATE) frames += n;
            if (frames > 11L * RATE) {
                fprintf(stderr, "cut %zu: %ld frames\n", part.size(), frames);
                bad++;
            }
            snd_stream_close(s);
        }
    }
    snd_close();
    // EXPECT_EXIT matches this text on stderr, so it must be written before _exit.
    fprintf(stderr, "sweep done\n");
    // _exit ends the child without running destructors or atexit handlers.
    _exit(bad ? 1 : 0);
}

TEST(SoundLibBadInput, TruncatedFilesOpenOrFailButNeverHang) {
    // The threadsafe style runs the death test in a fresh run of the test binary rather than a
    // plain fork of the current process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(truncationSweep(), ::testing::ExitedWithCode(0), "sweep done");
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
    // Codes 19 and -1 fall back to "Unknown error". The text for code 12 is compared exactly,
    // trailing space included.
    for (const Case& c : cases) EXPECT_STREQ(soundErrorText(c.code), c.text) << c.code;
}
