// vorlant-pack: the archive holds what the scripts reference at its root and
// plays the same frames as the folder; missing files are listed and no
// archive is written. The last case holds the reference table to the loaders:
// removing any one file it lists makes the engine refuse the demo.

#include "export_fixture.h"

#include <set>

using namespace exporttest;

namespace {

class PackTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    }
    void TearDown() override {
        for (const std::string& d : dirs) removeTree(d);
    }
    std::string keep(const std::string& dir) {
        dirs.push_back(dir);
        return dir;
    }
    std::vector<std::string> dirs;
};

RunResult pack(const std::string& dir, const std::vector<std::string>& options = {}) {
    std::vector<std::string> argv = {toolPath("pack")};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(dir);
    return runProgram(argv, "", {}, 300);
}

// Frames 0 .. count-1 recorded at 160x100 from `dir`.
std::vector<std::string> recordFrames(const std::string& dir, int count) {
    RunResult r = runProgram({enginePath(), dir, "--record", "--frames", std::to_string(count), "--size", "160x100"},
                             dir, {"SDL_AUDIODRIVER=dummy"}, 120);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> frames;
    for (int n = 0; n < count; n++) {
        char name[32];
        snprintf(name, sizeof name, "/video/%08d.tga", n);
        frames.push_back(readFile(dir + name));
    }
    return frames;
}

}  // namespace

TEST_F(PackTest, TheArchiveAlonePlaysTheSameFramesAsTheFolder) {
#ifdef VORLANT_SANITIZED
    GTEST_SKIP() << "four engine runs on the example: release stage only";
#endif
    // Starting at 5 s the knot with its textures and layers is on screen.
    std::string dir = keep(exampleDemo("40", "demo_start 5\nrecord_fps 25"));
    writeFile(dir + "/data/notes.txt", "not part of the demo");
    RunResult r = pack(dir);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("not referenced (left out): data/notes.txt"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("play check: passed"), std::string::npos) << r.out;

    // Members at the archive's root, scripts included; nothing unreferenced.
    std::string listing = capture("unzip -Z1 '" + dir + "/data.zip'");
    EXPECT_NE(listing.find("00_demo.spo\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("models/checker.tga\n"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("data/"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("notes.txt"), std::string::npos) << listing;

    std::string alone = keep(makeTempDir("vorlant-packed"));
    fs::copy_file(dir + "/data.zip", alone + "/data.zip");
    std::vector<std::string> fromFolder = recordFrames(dir, 3), fromArchive = recordFrames(alone, 3);
    for (int n = 0; n < 3; n++) {
        SCOPED_TRACE(n);
        ASSERT_GT(fromFolder[n].size(), 18u);
        EXPECT_TRUE(fromFolder[n] == fromArchive[n]);
    }
}

TEST_F(PackTest, AMissingTextureIsListedAndNoArchiveWritten) {
    std::string dir = keep(exampleDemo("40"));
    fs::remove(dir + "/data/models/checker.tga");
    RunResult r = pack(dir, {"--json"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("missing texture: data/models/checker.tga"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("\"missing\": [\n    {\"path\": \"data/models/checker.tga\", \"kind\": \"texture\"}"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(fileExists(dir + "/data.zip"));

    struct Case {
        std::vector<std::string> args;
        int exitCode;
    } usage[] = {{{"--help"}, 0}, {{"--bogus", dir}, 2}, {{}, 2}, {{"/nonexistent"}, 1}};
    for (const Case& c : usage) {
        std::vector<std::string> argv = {toolPath("pack")};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(runProgram(argv).exitCode, c.exitCode) << (c.args.empty() ? "" : c.args[0]);
    }
}

TEST_F(PackTest, EveryFileTheTableListsIsOneTheLoadersNeed) {
#ifdef VORLANT_SANITIZED
    GTEST_SKIP() << "one engine start per file: release stage only";
#endif
    // Without any one of the files pack lists the engine stops: one file of each
    // kind (an image, a model's texture, a layer file's texture, a spline, ...).
    std::string dir = keep(exampleDemo("40"));
    RunResult r = pack(dir, {"--json", "--no-play"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> chosen;
    std::set<std::string> kinds;
    std::regex member("\"member\": \"([^\"]+)\", \"kind\": \"([a-z]+)\"");
    for (std::sregex_iterator it(r.out.begin(), r.out.end(), member), end; it != end; ++it)
        if ((*it)[2] != "script" && kinds.insert((*it)[2]).second) chosen.push_back((*it)[1]);
    EXPECT_EQ(kinds.size(), 8u) << r.out;   // all but script
    std::string probeDir = keep(makeTempDir("vorlant-loaders"));
    for (const std::string& m : chosen) {
        SCOPED_TRACE(m);
        removeTree(probeDir + "/data");
        fs::copy(dir + "/data", probeDir + "/data", fs::copy_options::recursive);
        fs::remove(probeDir + "/data/" + m);
        RunResult run = runProgram({enginePath(), probeDir, "--frames", "1"}, probeDir, {"SDL_AUDIODRIVER=dummy"}, 60);
        EXPECT_EQ(run.exitCode, 1) << run.err;
    }
    // And with all of them the demo plays (no file is needed that pack left out).
    removeTree(probeDir + "/data");
    fs::copy(dir + "/data", probeDir + "/data", fs::copy_options::recursive);
    RunResult all = runProgram({enginePath(), probeDir, "--frames", "1"}, probeDir, {"SDL_AUDIODRIVER=dummy"}, 60);
    EXPECT_EQ(all.exitCode, 0) << all.err;
}

TEST_F(PackTest, LinksOutOfTheFolderAndLinkLoopsAreNeverFollowedSilently) {
    // A texture that is a link to a file outside the demo (a private key would do as
    // well), and two links to "." that made the walk over data/ run forever.
    std::string dir = keep(exampleDemo("40"));
    std::string outside = keep(makeTempDir("vorlant-outside")) + "/private.tga";
    fs::copy_file(dir + "/data/models/checker.tga", outside);
    fs::remove(dir + "/data/models/checker.tga");
    fs::create_symlink(outside, dir + "/data/models/checker.tga");
    fs::create_directory_symlink(".", dir + "/data/a");
    fs::create_directory_symlink(".", dir + "/data/b");
    fs::create_directory_symlink("..", dir + "/data/images/up");

    RunResult r = runProgram({toolPath("pack"), "--no-play", dir}, "", {}, 60);
    ASSERT_FALSE(r.timedOut) << "the walk over data/ ended";
    EXPECT_EQ(r.exitCode, 1) << r.err;
    std::string real = fs::canonical(outside).string();
    EXPECT_NE(r.err.find("link leads out of " + fs::canonical(dir).string() + ": data/models/checker.tga -> " + real),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("no archive written (copy them into data/, or give --links-out"), std::string::npos) << r.err;
    for (const char* loop : {"data/a -> ", "data/b -> ", "data/images/up -> "})
        EXPECT_NE(r.err.find(std::string("link loop (not followed): ") + loop), std::string::npos) << loop << r.err;
    EXPECT_FALSE(fileExists(dir + "/data.zip"));

    // Asked for, the file goes in, and the report still says where it came from.
    r = runProgram({toolPath("pack"), "--no-play", "--links-out", dir}, "", {}, 60);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("(packed: --links-out): data/models/checker.tga -> " + real), std::string::npos) << r.err;
    EXPECT_NE(capture("unzip -Z1 '" + dir + "/data.zip'").find("models/checker.tga\n"), std::string::npos);
}

TEST_F(PackTest, AFailingPlayCheckKeepsTheOldArchiveAndAbsolutePathsAreNamed) {
    std::string dir = keep(exampleDemo("40"));
    // An image named by its absolute path plays: it is listed as such, not as missing.
    std::string absolute = keep(makeTempDir("vorlant-absolute")) + "/abs.tga";
    fs::copy_file(dir + "/data/models/checker.tga", absolute);
    writeFile(dir + "/data/zz_absolute.spo", "[image2]\nstart 0\nend 1\nlayer 90\nstring " + absolute +
                                                 "\nstring tx=0;ty=0;tz=0;rx=0;ry=0;rz=0;\nstring sx=1;sy=1;sz=1;\n");
    RunResult r = pack(dir, {"--no-play"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("absolute path (not packed, it must exist at that path where the demo runs): " + absolute),
              std::string::npos)
        << r.out;
    std::string old = readFile(dir + "/data.zip");
    ASSERT_FALSE(old.empty());

    // A texture that packs but does not load: the new archive fails its play check and
    // the working one stays, with no temporary file beside it.
    writeFile(dir + "/data/models/checker.tga", "not an image");
    r = pack(dir);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("the archive alone does not play (" + fs::canonical(dir).string() + "/data.zip left as it was)"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(readFile(dir + "/data.zip") == old) << "the old archive is kept";
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find(".data.zip.pack"), std::string::npos) << e.path();
}
