// vorlant-pack --windows: the release zip (tools/pack_windows.h) read back by
// Info-ZIP's unzip, an independent reader: every member there with its bytes,
// the archive's checksums right, and the release named after the demo.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "../../tools/pack_windows.h"
#include "../support/engine_run.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// Runs cmd through the shell and returns all of its standard output, read in 4096-byte chunks; an
// empty string when popen fails, and standard error is not captured.
std::string commandOutput(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

}  // namespace

TEST(WindowsRelease, ZipHoldsPlayerDllsDataAndLicencesByteForByte) {
    std::string dir = makeTempDir("vorlant-release");
    std::string player = dir + "/player";
    makeDirs(player + "/licenses/libogg");
    // A compressible program, an incompressible DLL, an empty file, a nested licence.
    std::string exe(200000, 'M'), dll;
    // Bits 13 and up of i times a large odd constant give bytes with no short repeating pattern,
    // so deflate cannot shrink this file and it should be stored, which the "Stored" check below
    // expects.
    for (int i = 0; i < 70000; i++) dll += (char)((i * 2654435761u) >> 13);
    writeFile(player + "/vorlant.exe", exe);
    writeFile(player + "/SDL.dll", dll);
    writeFile(player + "/EMPTY.DLL", "");
    // Not a DLL, so the release must leave it out: the count of 5 and the listing check both
    // depend on that.
    writeFile(player + "/stderr.txt", "left out: not a DLL");
    writeFile(player + "/licenses/libogg/COPYING", "BSD-style\n");
    writeFile(dir + "/data.zip", "PK-not-really");

    int files = 0;
    std::string zip = dir + "/out.zip";
    ASSERT_EQ(packwin::writeRelease(player, "My_Demo", dir + "/data.zip", zip, files), "");
    // The five are the program, the two DLLs, the licence and the data.zip taken from outside the
    // player folder.
    EXPECT_EQ(files, 5);
    EXPECT_FALSE(fileExists(zip + ".part"));

    // unzip -t tests every member's CRC, and -q keeps it quiet, so exit code 0 means the archive
    // reads back without errors.
    EXPECT_EQ(system(("unzip -tq '" + zip + "' >/dev/null").c_str()), 0) << "unzip -t finds errors";
    // Every member sits under a folder named after the release, and vorlant.exe is renamed to that
    // name.
    const struct { const char* member; std::string bytes; } members[] = {
        {"My_Demo/My_Demo.exe", exe},
        {"My_Demo/SDL.dll", dll},
        {"My_Demo/EMPTY.DLL", ""},
        {"My_Demo/data.zip", "PK-not-really"},
        {"My_Demo/licenses/libogg/COPYING", "BSD-style\n"},
    };
    for (const auto& m : members)
        EXPECT_TRUE(commandOutput("unzip -p '" + zip + "' '" + m.member + "'") == m.bytes) << m.member;
    std::string listing = commandOutput("unzip -Z1 '" + zip + "'");
    EXPECT_EQ(listing.find("stderr.txt"), std::string::npos) << listing;
    // The program is stored deflated, the random DLL as it is.
    std::string verbose = commandOutput("unzip -v '" + zip + "'");
    EXPECT_NE(verbose.find("Defl:"), std::string::npos) << verbose;
    EXPECT_NE(verbose.find("Stored"), std::string::npos) << verbose;
    fs::remove_all(dir);
}

TEST(WindowsRelease, NoPlayerOrUnreadableFileIsAnErrorAndLeavesNothing) {
    std::string dir = makeTempDir("vorlant-release");
    makeDirs(dir + "/player");
    writeFile(dir + "/player/vorlant.exe", "MZ");
    int files = 0;
    // Only the data zip is missing here, so the error must name it and neither the zip nor its
    // .part file may remain.
    std::string err = packwin::writeRelease(dir + "/player", "x", dir + "/missing.zip", dir + "/out.zip", files);
    EXPECT_NE(err.find("missing.zip"), std::string::npos) << err;
    EXPECT_FALSE(fileExists(dir + "/out.zip"));
    EXPECT_FALSE(fileExists(dir + "/out.zip.part"));
    unsetenv("VORLANT_WINDOWS_PLAYER");
    EXPECT_TRUE(packwin::findPlayer(dir + "/nowhere").empty());
    EXPECT_EQ(packwin::findPlayer(dir + "/player"), fs::path(dir + "/player"));
    setenv("VORLANT_WINDOWS_PLAYER", (dir + "/nowhere").c_str(), 1);   // named but empty: no fallback
    EXPECT_TRUE(packwin::findPlayer(dir + "/player").empty());
    // Unset again so that no later test in this process inherits the variable.
    unsetenv("VORLANT_WINDOWS_PLAYER");
    fs::remove_all(dir);
}

TEST(WindowsRelease, NameComesFromDemoNameOrFolder) {
    // The expected names show runs of other characters becoming one '_', outer ones and a trailing
    // dot dropped, an empty name taking the folder's last part, and "demo" when nothing is left.
    const struct { const char* demoName; const char* dir; const char* name; } cases[] = {
        {"Wine Test", "/x/y", "Wine_Test"},
        {"  Sp@ce -- Odyssey!  ", "/x/y", "Sp_ce_--_Odyssey"},
        {"", "/tmp/party-entry", "party-entry"},
        {"***", "/tmp/a", "demo"},
        {"v1.2.", "/tmp/a", "v1.2"},
        {"\xc3\x9c" "n\xc3\xaf" "code", "/tmp/a", "n_code"},
    };
    for (const auto& c : cases) EXPECT_EQ(packwin::releaseName(c.demoName, c.dir), c.name) << c.demoName;
}
