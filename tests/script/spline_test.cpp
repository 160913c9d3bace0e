/*
 * Checks how spline text is parsed and evaluated, how sections load and reload their splines, and
 * how files are read from directories or zip archives. The helpers parse text into a spline owned
 * by a unique_ptr that frees it with spline_free, set its duration, and read one channel at a
 * time. The TempDir fixture builds plain files next to zipped copies, so the same path can be read
 * both ways and the results compared. Fatal errors are checked through EXPECT_EXIT against exit
 * code 1 and the exact stderr text, or caught by a fatal hook that longjmps back.
 */
#include "animation/spline.h"
#include "kernel/archive.h"
#include "kernel/kernel.h"
#include "kernel/messages.h"
#include "kernel/section.h"

#include "../support/engine_run.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <string>

using namespace testsupport;

namespace {

// Matches the whole stderr text exactly, so any extra output also fails the check.
testing::Matcher<const std::string&> stderrIs(const std::string& text) {
    return testing::Matcher<const std::string&>(text);
}

struct SplineDeleter {
    void operator()(Spline* s) const { spline_free(s); }
};
using SplinePtr = std::unique_ptr<Spline, SplineDeleter>;

// The name "test.spl" is what the error messages quote. The duration is set after parsing because
// key times come from it: n keys sit evenly over [0, duration], for example 4 keys over 3 land at
// 0, 1, 2 and 3.
SplinePtr parsed(const std::string& text, float duration) {
    SplinePtr s(spline_parse(text.data(), text.size(), "test.spl"));
    spline_set_duration(s.get(), duration);
    return s;
}

// spline_eval fills every channel, so the buffer must hold SPLINE_MAX_CHANNELS values even when
// only one is returned.
float at(const Spline* s, float t, int channel = 0) {
    float out[SPLINE_MAX_CHANNELS];
    spline_eval(s, t, out);
    return out[channel];
}

// A temporary demo directory, removed at the end of the test.
class TempDir : public testing::Test {
protected:
    std::string dir;
    void SetUp() override { dir = makeTempDir(); }
    // Removes the whole tree, including the zip archives made inside it.
    void TearDown() override { runProgram({"/bin/rm", "-rf", dir}); }
    void zipInto(const std::string& archive, const std::string& fromDir) {
        // Makes the archive's parent directory first; the part before the last '/' is that
        // directory.
        makeDirs(archive.substr(0, archive.rfind('/')));
        // Runs zip from inside fromDir with ".", so entry names are relative to fromDir. A failed
        // ASSERT here only leaves this helper, not the test.
        ASSERT_EQ(runProgram({"/usr/bin/zip", "-q", "-r", archive, "."}, fromDir).exitCode, 0);
    }
};

}  // namespace

// Two keys over duration 2 sit at times 0 and 2, so t=1 gives 5. After the end the last key is
// held (10 at t=3), while before the start the curve carries on (-5 at t=-1). With three keys the
// middle one is hit at t=1, and either half-way point gives 6.25. A single key returns 7 at any
// time and any duration, zero included.
TEST(Spline, EvaluatesKeysSpreadOverTheDuration) {
    struct Case {
        const char* file;
        float duration, time, value;
    } cases[] = {
        {"0\n10\n", 2, 0, 0},       {"0\n10\n", 2, 2, 10},      {"0\n10\n", 2, 1, 5},
        {"0\n10\n", 2, 3, 10},      {"0\n10\n", 2, -1, -5},     {"0\n10\n0\n", 2, 1, 10},
        {"0\n10\n0\n", 2, 0.5f, 6.25f}, {"0\n10\n0\n", 2, 1.5f, 6.25f}, {"0\n10\n0\n", 2, 5, 0},
        {"7 8\n", 3, 0, 7},         {"7 8\n", 3, 99, 7},        {"7 8\n", 0, -4, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(c.time));
        SplinePtr s = parsed(c.file, c.duration);
        EXPECT_NEAR(at(s.get(), c.time), c.value, 1e-5);
    }
}

TEST(Spline, CatmullRomThroughInnerKeys) {
    // Key times 0, 1, 2, 3: the tangent at key 1 is half the span of its neighbours.
    SplinePtr s = parsed("0\n0\n10\n10\n", 3);
    // The curve is symmetric about the middle of the inner segment, so at t=1.5 it lands exactly
    // on the midpoint of 0 and 10.
    EXPECT_NEAR(at(s.get(), 1.5f), 5.0f, 1e-5);
    // s = 0.5 in the first segment: 0.125 * 0 (outgoing) - 0.125 * 5 (incoming 0.5 * 10).
    EXPECT_NEAR(at(s.get(), 0.5f), -0.625f, 1e-5);
    EXPECT_EQ(s->keys[2].time, 2.0f);
}

TEST(Spline, FileFormat) {
    // A leading ';' marks a comment line. Values may be separated by spaces or commas and wrapped
    // in braces, and the first key sets the channel count.
    SplinePtr s = parsed(";camera path\n0 0 -100\n50, 10, -80\n{100 0 -60}\n", 2);
    ASSERT_EQ(s->key_count, 3);
    EXPECT_EQ(s->channels, 3);
    EXPECT_EQ(s->keys[1].values[1], 10.0f);
    EXPECT_EQ(s->keys[2].values[2], -60.0f);
    // Parsed keys start with tension 0 and non-linear segments.
    EXPECT_EQ(s->keys[1].tension, 0.0f);
    EXPECT_EQ(s->keys[1].linear, 0);
    float out[SPLINE_MAX_CHANNELS];
    // With three keys over duration 2, key 1 sits exactly at t=1, so the output equals its values.
    spline_eval(s.get(), 1, out);
    EXPECT_EQ(out[0], 50.0f);
    EXPECT_EQ(out[2], -80.0f);

    // DOS line ends, a comment between keys: the same keys.
    SplinePtr dos = parsed(";x\r\n0 0 -100\r\n; middle\r\n50, 10, -80\r\n{100 0 -60}", 2);
    ASSERT_EQ(dos->key_count, 3);
    for (int k = 0; k < 3; k++)
        for (int c = 0; c < 3; c++) EXPECT_EQ(dos->keys[k].values[c], s->keys[k].values[c]);

    // Sixteen channels fit.
    std::string wide;
    // Sixteen numbers followed by a trailing space: the most a key may hold, as the 17-number case
    // below shows.
    for (int i = 0; i < 16; i++) wide += std::to_string(i) + " ";
    EXPECT_EQ(parsed(wide + "\n", 1)->channels, 16);
}

// The inputs show which lines count as key lines. A line holding only a space is read as a key
// with 0 values, while empty lines and ';' lines are skipped. When only comments and empty lines
// remain, the message is "no key line".
TEST(Spline, MalformedFilesAreFatal) {
    struct Case {
        std::string text, message;
    } cases[] = {
        {"abc\n1\n", "Spline: incorrect format in 'test.spl' (line 1: no number on the first key line)"},
        {" x\n", "Spline: incorrect format in 'test.spl' (line 1: no number on the first key line)"},
        {"1 2\n3\n", "Spline: incorrect channel in 'test.spl' (line 2: 1 values, the first key has 2)"},
        {"1\n x\n", "Spline: incorrect channel in 'test.spl' (line 2: 0 values, the first key has 1)"},
        {"1\n;\n \n", "Spline: incorrect channel in 'test.spl' (line 3: 0 values, the first key has 1)"},
        // No key at all: nothing to evaluate.
        {"", "Spline: incorrect format in 'test.spl' (no key line)"},
        {"; only a comment\r\n\r\n", "Spline: incorrect format in 'test.spl' (no key line)"},
        {"0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n",
         "Script parser: too many floats in vector '0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16' in 'test.spl' "
         "(line 1: 17 numbers, at most 16)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EXIT(spline_parse(c.text.data(), c.text.size(), "test.spl"), testing::ExitedWithCode(1),
                    stderrIs("Error: " + c.message + "\n"));
    }
    // An unreadable path is just as fatal as bad text.
    EXPECT_EXIT(spline_load("no/such/file.spl"), testing::ExitedWithCode(1),
                stderrIs("Error: Error loading 'no/such/file.spl'\n"));
}

// With zero duration every key time is 0. Before 0 the first key is held, and from 0 on the last
// one.
TEST(Spline, ZeroDurationHoldsTheFirstKeyBeforeAndTheLastFrom) {
    SplinePtr s = parsed("1\n5\n9\n", 0);
    EXPECT_EQ(s->keys[2].time, 0.0f);
    EXPECT_EQ(at(s.get(), -0.5f), 1.0f);
    EXPECT_EQ(at(s.get(), 0), 9.0f);
    EXPECT_EQ(at(s.get(), 3), 9.0f);
    SplinePtr backwards = parsed("1\n5\n9\n", -2);
    // A negative duration also yields the last key at a positive time.
    EXPECT_EQ(at(backwards.get(), 1), 9.0f);
}

TEST(Spline, LinearKeysAndTensionFollowTheCurveRules) {
    SplinePtr s = parsed("0\n10\n0\n", 2);
    // A linear key 1 makes the first segment straight, so at its middle the value is 5 rather than
    // the curved 6.25 seen above.
    s->keys[1].linear = 1;
    EXPECT_NEAR(at(s.get(), 0.5f), 5.0f, 1e-5);
    s->keys[1].linear = 0;
    s->keys[0].tension = 1;   // no outgoing tangent at key 0
    EXPECT_NEAR(at(s.get(), 0.5f), 5.0f, 1e-5);
}

TEST_F(TempDir, SplineFromAnArchiveEqualsTheSameFileFromTheDirectory) {
    // A CRLF line end in the middle of the file must not change the keys.
    std::string text = "; path\n0 1\n10 3\r\n0 -2\n5 5\n";
    writeFile(dir + "/plain/data/Path.spl", text);
    writeFile(dir + "/src/Path.spl", text);
    // A path through "packed/data/" finds Path.spl inside packed/data.zip, as the loads below rely
    // on.
    zipInto(dir + "/packed/data.zip", dir + "/src");

    Spline* plain = spline_load((dir + "/plain/data/Path.spl").c_str());
    Spline* packed = spline_load((dir + "/packed/data/Path.spl").c_str());
    // Scripts written on case-insensitive systems: another spelling still finds it.
    Spline* caseless = spline_load((dir + "/packed/DATA/path.SPL").c_str());
    // Key counts are checked before durations are set, so a mismatch stops the test before
    // evaluation.
    for (Spline* s : {packed, caseless}) {
        ASSERT_EQ(s->key_count, plain->key_count);
        spline_set_duration(s, 3);
    }
    spline_set_duration(plain, 3);
    // Runs from before the first key to past the last, covering the held and extrapolated ranges
    // too.
    for (float t = -0.5f; t <= 3.5f; t += 0.25f) {
        float a[SPLINE_MAX_CHANNELS], b[SPLINE_MAX_CHANNELS], c[SPLINE_MAX_CHANNELS];
        spline_eval(plain, t, a);
        spline_eval(packed, t, b);
        spline_eval(caseless, t, c);
        // memcmp compares the two channels bit for bit, so archive and directory reads must
        // produce identical floats.
        EXPECT_EQ(0, memcmp(a, b, 2 * sizeof(float))) << t;
        EXPECT_EQ(0, memcmp(a, c, 2 * sizeof(float))) << t;
    }
    spline_free(plain);
    spline_free(packed);
    spline_free(caseless);
}

TEST_F(TempDir, SectionSplinesLoadAndEvaluate) {
    writeFile(dir + "/a.spl", "0\n10\n");
    writeFile(dir + "/b.spl", "0\n10\n0\n");
    Section s = {};
    strcpy(s.id, "cam");
    std::string a = dir + "/a.spl", b = dir + "/b.spl";
    s.splineFiles[0] = strdup(a.c_str());
    s.splineFiles[1] = strdup(b.c_str());
    s.splineDurations[0] = 4;
    s.splineDurations[1] = 2;
    s.splineCount = 2;
    // setupSplines loads splineFiles[i] for each of the splineCount entries and applies
    // splineDurations[i].
    setupSplines(&s);
    setupSplines(&s);   // loads again, releasing the earlier splines
    dkernel.current = &s;
    float out[SPLINE_MAX_CHANNELS];
    // sectionSpline reads the spline of dkernel.current. Spline 0 runs from 0 to 10 over 4, so t=1
    // gives 2.5.
    sectionSpline(0, 1, out);
    EXPECT_NEAR(out[0], 2.5f, 1e-5);
    sectionSpline(1, 0.5f, out);
    EXPECT_NEAR(out[0], 6.25f, 1e-5);
    EXPECT_EQ(s.splines[1]->duration, 2.0f);
    // Index 2 equals splineCount and -1 is negative: both are refused, and the message names the
    // section id.
    EXPECT_EXIT(sectionSpline(2, 0, out), testing::ExitedWithCode(1),
                stderrIs("Error: Spline not found for section cam\n"));
    EXPECT_EXIT(sectionSpline(-1, 0, out), testing::ExitedWithCode(1),
                stderrIs("Error: Spline not found for section cam\n"));
    s.splineFiles[2] = strdup((dir + "/gone.spl").c_str());
    s.splineCount = 3;
    // EXPECT_EXIT runs this in a child process, so this process's section still holds the two
    // splines loaded earlier.
    EXPECT_EXIT(setupSplines(&s), testing::ExitedWithCode(1),
                stderrIs("Error: Error loading '" + dir + "/gone.spl'\n"));
    dkernel.current = nullptr;
    for (int i = 0; i < 3; i++) {
        spline_free(s.splines[i]);
        free(s.splineFiles[i]);
    }
}

// efxRepeat's inner section holds copies of the outer section's spline
// pointers; a reload (the slave mode moves a section) must not leave them dangling.
TEST_F(TempDir, ReloadedSplinesKeepTheirRecords) {
    std::string path = dir + "/a.spl";
    writeFile(path, "0\n10\n");
    Section s = {};
    s.splineFiles[0] = strdup(path.c_str());
    s.splineDurations[0] = 4;
    s.splineCount = 1;
    setupSplines(&s);
    const Spline* copied = s.splines[0];
    writeFile(path, "0 1\n20 1\n40 1\n");
    s.splineDurations[0] = 2;
    setupSplines(&s);
    // The reload keeps the same Spline record and replaces its contents, so pointers copied before
    // the reload see the new keys, channels and duration.
    ASSERT_EQ(s.splines[0], copied);
    EXPECT_EQ(copied->key_count, 3);
    EXPECT_EQ(copied->channels, 2);
    EXPECT_EQ(copied->duration, 2.0f);
    // Three keys over duration 2 sit at 0, 1 and 2, so t=1 lands on the key of value 20.
    EXPECT_NEAR(at(copied, 1), 20.0f, 1e-5);
    EXPECT_NEAR(at(copied, 2, 1), 1.0f, 1e-5);
    spline_free(s.splines[0]);
    free(s.splineFiles[0]);
}

namespace {
jmp_buf refusedJump;
// The fatal hook must not return; jumping back lets the test carry on without exiting.
[[noreturn]] void jumpOut(const char*) { longjmp(refusedJump, 1); }

bool refusedThroughAJump(const char* path) {
    setFatalHook(jumpOut);
    // setjmp returns nonzero only when jumpOut fired. The hook is cleared on both paths so that
    // later fatal errors exit as usual.
    if (setjmp(refusedJump) != 0) {
        setFatalHook(nullptr);
        return true;
    }
    // spline_free covers the case where the file loads after all.
    spline_free(spline_load(path));
    setFatalHook(nullptr);
    return false;
}
}  // namespace

// The slave mode turns a fatal error into a jump back to its request, without
// unwinding: refused spline files must not leave their buffers behind.
TEST_F(TempDir, RefusedSplinesLeaveNothingBehindAJumpingFatalHook) {
    std::string keys;
    // 2000 lines of "1 2 3" make each file about 12 KB, so a leak on each refusal would show up in
    // the heap total.
    for (int i = 0; i < 2000; i++) keys += "1 2 3\n";
    const std::string paths[] = {dir + "/channel.spl", dir + "/wide.spl"};
    // The first file fails on its last line with a channel count that differs from the first key;
    // the second fails on its last line with 17 numbers.
    writeFile(paths[0], keys + "1 2\n");
    writeFile(paths[1], keys + "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17\n");
    auto heapInUse = [] {
        struct mallinfo2 m = mallinfo2();
        return (long)(m.uordblks + m.hblkhd);   // small blocks and mapped ones
    };
    long before = heapInUse();
    int refused = 0;
    for (int round = 0; round < 100; round++) {
        for (const std::string& path : paths) refused += refusedThroughAJump(path.c_str());
    }
    long grown = heapInUse() - before;
    EXPECT_EQ(refused, 200);
    // If the roughly 12 KB text of each of the 200 refused loads stayed behind, the heap would
    // grow by about 2.4 MB, well past this 1 MiB bound.
    EXPECT_LT(grown, 1L << 20);
}

TEST_F(TempDir, ArchiveFilesReadSeekTellAndSize) {
    std::string content;
    for (int i = 0; i < 5000; i++) content += (char)('a' + i % 26);
    writeFile(dir + "/plain/data/sub/Big.txt", content);
    writeFile(dir + "/src/sub/Big.txt", content);
    // The archive is named data.DAT, yet "data/" paths still reach its entries.
    zipInto(dir + "/packed/data.DAT", dir + "/src");
    for (const std::string& root : {dir + "/plain", dir + "/packed"}) {
        SCOPED_TRACE(root);
        ArchiveFile* f = arc_open((root + "/data/sub/Big.txt").c_str());
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(arc_size(f), 5000);
        char buffer[16];
        EXPECT_EQ(arc_read(f, buffer, 3), 3);
        EXPECT_EQ(std::string(buffer, 3), "abc");
        EXPECT_EQ(arc_tell(f), 3);
        // Offset 2601 is 100 full alphabets plus 1, so the next two bytes are "bc".
        EXPECT_EQ(arc_seek(f, 26 * 100 + 1, SEEK_SET), 2601);
        EXPECT_EQ(arc_read(f, buffer, 2), 2);
        EXPECT_EQ(std::string(buffer, 2), "bc");
        // From 4996 a 16-byte read returns only the 4 bytes left, and the next read returns 0.
        EXPECT_EQ(arc_seek(f, -4, SEEK_END), 4996);
        EXPECT_EQ(arc_read(f, buffer, 16), 4);
        EXPECT_EQ(arc_read(f, buffer, 16), 0);
        EXPECT_EQ(arc_seek(f, -10, SEEK_CUR), 4990);
        // Seeks past the end or before the start return -1 and leave the position at 4990, as the
        // tell below confirms.
        EXPECT_EQ(arc_seek(f, 1, SEEK_END), -1);
        EXPECT_EQ(arc_seek(f, -6000, SEEK_CUR), -1);
        EXPECT_EQ(arc_tell(f), 4990);
        arc_close(f);
        std::vector<unsigned char> whole;
        // Reading a whole file ignores letter case in every path component.
        ASSERT_TRUE(arc_read_file((root + "/DATA/SUB/big.TXT").c_str(), whole));
        EXPECT_EQ(std::string(whole.begin(), whole.end()), content);
        EXPECT_FALSE(arc_exists((root + "/data/sub/none.txt").c_str()));
        // A directory does not count as an existing file.
        EXPECT_FALSE(arc_exists((root + "/data/sub").c_str()));
    }
}

TEST_F(TempDir, ExactSpellingWinsOverOtherCases) {
    writeFile(dir + "/plain/data/Tex.tga", "upper");
    writeFile(dir + "/plain/data/tex.tga", "lower");
    writeFile(dir + "/src/Tex.tga", "upper");
    writeFile(dir + "/src/tex.tga", "lower");
    writeFile(dir + "/src/Maps/Ground.tga", "ground");
    zipInto(dir + "/packed/data.zip", dir + "/src");
    for (const std::string& root : {dir + "/plain", dir + "/packed"}) {
        SCOPED_TRACE(root);
        std::vector<unsigned char> bytes;
        ASSERT_TRUE(arc_read_file((root + "/data/tex.tga").c_str(), bytes));
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "lower");
        ASSERT_TRUE(arc_read_file((root + "/data/Tex.tga").c_str(), bytes));
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "upper");
        // Neither spelling as written: the first match in name order.
        ASSERT_TRUE(arc_read_file((root + "/data/TEX.TGA").c_str(), bytes));
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "upper");
    }
    std::vector<unsigned char> bytes;
    // Inside the archive, the case of both directory components is ignored as well.
    ASSERT_TRUE(arc_read_file((dir + "/packed/Data/maps/GROUND.tga").c_str(), bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "ground");
}

TEST_F(TempDir, ListingsAreSortedAndShowDirectChildren) {
    for (const char* name : {"b.spo", "a.spo", "B.txt", "sub/inner.tga", "sub/deeper/x.tga"}) {
        writeFile(dir + "/plain/data/" + name, "x");
        writeFile(dir + "/src/" + name, "x");
    }
    zipInto(dir + "/packed/data.zip", dir + "/src");
    // Byte order puts "B.txt" before "a.spo". Only direct children are listed, with "sub" standing
    // for everything beneath it.
    std::vector<std::string> expected = {"B.txt", "a.spo", "b.spo", "sub"};
    for (const std::string& root : {dir + "/plain", dir + "/packed"}) {
        SCOPED_TRACE(root);
        std::vector<std::string> names;
        ASSERT_TRUE(arc_list((root + "/data").c_str(), names));
        EXPECT_EQ(names, expected);
        ASSERT_TRUE(arc_list((root + "/DATA/Sub").c_str(), names));
        EXPECT_EQ(names, (std::vector<std::string>{"deeper", "inner.tga"}));
        EXPECT_FALSE(arc_list((root + "/other").c_str(), names));
    }
}

TEST_F(TempDir, DamagedArchivesReadAsMissing) {
    // 3000 digits and a newline give an entry of 3001 bytes.
    writeFile(dir + "/src/a.spl", std::string(3000, '1') + "\n");
    zipInto(dir + "/good/data.zip", dir + "/src");
    std::string zip = readFile(dir + "/good/data.zip");
    std::vector<std::string> damaged = {"not an archive at all", zip.substr(0, zip.size() / 2),
                                        zip.substr(0, zip.size() - 10), zip.substr(40)};
    std::string flipped = zip;
    // Inverts every seventh byte from offset 30 on.
    for (size_t i = 30; i < flipped.size(); i += 7) flipped[i] = (char)~flipped[i];
    damaged.push_back(flipped);
    for (size_t i = 0; i < damaged.size(); i++) {
        SCOPED_TRACE(i);
        std::string root = dir + "/bad" + std::to_string(i);
        writeFile(root + "/data.zip", damaged[i]);
        std::vector<unsigned char> bytes;
        std::vector<std::string> names;
        // Either refused or read in full: never a crash or a short read taken as whole.
        if (arc_read_file((root + "/data/a.spl").c_str(), bytes)) {
            EXPECT_EQ(bytes.size(), 3001u);
        }
        // These results are ignored: the calls only have to return without crashing.
        arc_read_file((root + "/DATA/A.SPL").c_str(), bytes);
        arc_list((root + "/data").c_str(), names);
    }
}
