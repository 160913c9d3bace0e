// The TGA writer byte for byte, read back by an independent reader, the
// screenshot names and the benchmark score.
#include "kernel_fixture.h"
#include "../support/engine_run.h"

#include "kernel/capture.h"

#include <cstdio>

using namespace kerneltest;

namespace {
// The raw pixel buffers and the file contents are both handled as plain byte vectors, so a whole
// written file can be compared with one EXPECT_EQ.
typedef std::vector<unsigned char> Bytes;

// Pixels given as one byte per pixel: pixel value v becomes (v, v+1, v+2).
Bytes pixelsOf(const std::vector<int>& values) {
    // Each value gives three different channels, so a swap of red and blue always shows in the
    // bytes: 10 becomes (10, 11, 12). Values above 253 would wrap in the unsigned char casts.
    Bytes out;
    for (int v : values) {
        out.push_back((unsigned char)v);
        out.push_back((unsigned char)(v + 1));
        out.push_back((unsigned char)(v + 2));
    }
    return out;
}
// Packet bytes: a pixel value v appears as blue, green, red = (v+2, v+1, v).
void pixelBgr(Bytes& out, int v) {
    // This is the reverse of pixelsOf: value 10 is written as 12, 11, 10, the blue-green-red order
    // the file is expected to hold.
    out.push_back((unsigned char)(v + 2));
    out.push_back((unsigned char)(v + 1));
    out.push_back((unsigned char)v);
}

// The pixels are taken by value, so whatever writeTga does to its buffer in place never reaches
// the caller's vector. The whole file is read back so that headers, packets and any trailing bytes
// are all compared.
Bytes writeAndRead(Bytes pixels, int width, int height, bool compress) {
    writeTga("out.tga", pixels.data(), width, height, compress);
    std::string data = testsupport::readFile("out.tga");
    return Bytes(data.begin(), data.end());
}

// The 18-byte header expected from the writer: the image type is at byte 2 (2 for plain, 10 for
// run-length here), and width and height are little-endian at 12 to 15, so width 300 gives 44 and
// 1. The depth of 24 is at byte 16. Every other byte must stay zero, so no image ID or colour map
// may be written.
Bytes header(int type, int width, int height) {
    Bytes h(18, 0);
    h[2] = (unsigned char)type;
    h[12] = width & 0xFF;
    h[13] = width >> 8;
    h[14] = height & 0xFF;
    h[15] = height >> 8;
    h[16] = 24;
    return h;
}
}  // namespace

TEST_F(KernelTest, RunLengthPackets) {
    struct Case {
        const char* what;
        std::vector<int> pixels;
        int width;
        std::vector<std::pair<int, std::vector<int>>> packets;   // (count, pixels); count < 0: run
    };
    std::vector<Case> cases = {
        {"two equal", {7, 7}, 2, {{-2, {7}}}},
        {"three different", {1, 2, 3}, 3, {{3, {1, 2, 3}}}},
        {"one pixel", {9}, 1, {{1, {9}}}},
        {"raw stops where a run starts", {1, 2, 5, 5, 5, 6}, 6, {{2, {1, 2}}, {-3, {5}}, {1, {6}}}},
        {"runs continue across rows", {4, 4, 4, 4, 4, 4}, 2, {{-6, {4}}}},
        {"equal then different then equal", {8, 8, 3, 8, 8}, 5, {{-2, {8}}, {1, {3}}, {-2, {8}}}},
    };
    // 200 equal: runs of 127 and 73. 128 equal then one other: a run of 127, then a raw packet of 2.
    Case longRun{"200 equal", std::vector<int>(200, 50), 200, {{-127, {50}}, {-73, {50}}}};
    cases.push_back(longRun);
    Case run128{"128 equal and one", std::vector<int>(128, 20), 129, {{-127, {20}}, {2, {20, 21}}}};
    run128.pixels.push_back(21);
    cases.push_back(run128);
    // 130 different: raw packets of 127 and 3.
    Case raw130{"130 different", {}, 130, {}};
    std::vector<int> first, rest;
    for (int i = 0; i < 130; i++) {
        raw130.pixels.push_back(i);
        (i < 127 ? first : rest).push_back(i);
    }
    raw130.packets = {{127, first}, {3, rest}};
    cases.push_back(raw130);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case divides evenly into rows: six pixels at width 2 make three rows, yet one run
        // of 6 is expected, so packets must not stop at row ends.
        int height = (int)c.pixels.size() / c.width;
        Bytes expected = header(10, c.width, height);
        for (const auto& packet : c.packets) {
            if (packet.first < 0) {
                // A run header is 0x80 plus the count minus one, followed by a single pixel, so a
                // run of 127 starts with 0xFE. A raw header is the count minus one with the high
                // bit clear, so 3 gives 0x02, followed by all three pixels.
                expected.push_back((unsigned char)(0x80 + (-packet.first - 1)));
                pixelBgr(expected, packet.second[0]);
            } else {
                expected.push_back((unsigned char)(packet.first - 1));
                for (int v : packet.second) pixelBgr(expected, v);
            }
        }
        EXPECT_EQ(writeAndRead(pixelsOf(c.pixels), c.width, height, true), expected);
    }
}

TEST_F(KernelTest, UncompressedSwapsRedAndBlueInPlace) {
    Bytes pixels = pixelsOf({10, 20, 30, 40});
    // The test writes from a copy, so the untouched pixels stay at hand to show what the writer
    // did to its buffer.
    Bytes buffer = pixels;
    writeTga("plain.tga", buffer.data(), 2, 2, false);
    std::string data = testsupport::readFile("plain.tga");
    Bytes expected = header(2, 2, 2);
    for (int v : {10, 20, 30, 40}) pixelBgr(expected, v);
    EXPECT_EQ(Bytes(data.begin(), data.end()), expected);
    // The uncompressed writer leaves its buffer in file order: the first pixel (10, 11, 12) is now
    // (12, 11, 10).
    EXPECT_EQ(buffer[0], pixels[2]);
    EXPECT_EQ(buffer[2], pixels[0]);

    writeTga("nodir/x.tga", buffer.data(), 2, 2, false);   // cannot be created: skipped quietly
    EXPECT_FALSE(fileExists("nodir/x.tga"));
}

// ImageMagick reads what we write, compressed or not, with the bottom row first.
TEST_F(KernelTest, AnIndependentReaderAgrees) {
    // Width 37 is not a multiple of 9, so x / 9 gives four stretches of nine columns and a last
    // stretch of one column in each row. The y term flips flat and noisy from one row to the next.
    const int w = 37, h = 5;
    Bytes image;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            bool flat = (x / 9 + y) % 2 == 0;   // flat stretches and noisy ones, crossing rows
            image.push_back(flat ? 200 : (unsigned char)(x * 7 + y * 31));
            image.push_back(flat ? 10 : (unsigned char)(x * 13));
            image.push_back(flat ? 90 : (unsigned char)(y * 50 + x));
        }
    for (bool compress : {false, true}) {
        SCOPED_TRACE(compress);
        Bytes buffer = image;
        writeTga("check.tga", buffer.data(), w, h, compress);
        testsupport::Image ours = testsupport::readTga("check.tga");
        EXPECT_EQ(ours.rgb, image);

        FILE* p = popen("convert check.tga -auto-orient ppm:- 2>/dev/null", "r");
        ASSERT_TRUE(p);
        char magic[3] = {0};
        int pw = 0, ph = 0, maxval = 0;
        // A P6 header is the magic, width, height and maxval. The single fgetc takes the one
        // whitespace byte between that header and the binary pixels.
        ASSERT_EQ(fscanf(p, "%2s %d %d %d", magic, &pw, &ph, &maxval), 4);
        fgetc(p);
        Bytes ppm((size_t)w * h * 3);
        size_t got = fread(ppm.data(), 1, ppm.size(), p);
        pclose(p);
        EXPECT_STREQ(magic, "P6");
        ASSERT_EQ(pw, w);
        ASSERT_EQ(ph, h);
        ASSERT_EQ(got, ppm.size());
        for (int y = 0; y < h; y++)   // PPM rows run top to bottom
            EXPECT_EQ(0, memcmp(&ppm[(size_t)(h - 1 - y) * w * 3], &image[(size_t)y * w * 3], w * 3)) << "row " << y;
    }
}

// Names count up past the files already present. Once screen00 through screen99 all exist, no name
// is left and nullptr comes back.
TEST_F(KernelTest, ScreenshotNamesAndTheScore) {
    EXPECT_STREQ(nextScreenshotName(), "screen00.tga");
    testsupport::writeFile("screen00.tga", "x");
    testsupport::writeFile("screen01.tga", "x");
    EXPECT_STREQ(nextScreenshotName(), "screen02.tga");
    char name[32];
    for (int n = 0; n < 100; n++) {
        snprintf(name, sizeof name, "screen%02d.tga", n);
        testsupport::writeFile(name, "x");
    }
    EXPECT_EQ(nextScreenshotName(), nullptr);

    dkernel.frameCount = 500;
    dkernel.demoTime = 10;
    ::testing::internal::CaptureStdout();
    computeBenchmarkScore();
    // 500 frames over 10 seconds must print exactly this line. With a demo time of zero, nothing
    // is printed at all.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Score: 8333.33\n");
    dkernel.demoTime = 0;
    ::testing::internal::CaptureStdout();
    computeBenchmarkScore();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}
