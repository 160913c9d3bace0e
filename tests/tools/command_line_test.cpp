// Every program's conventional command line: --help on standard output with
// exit 0, --version as "<program> <version>", and exit 2 for an unknown option.
#include "../support/engine_run.h"
#include "kernel/version.h"

#include <gtest/gtest.h>

#include <string>

using namespace testsupport;

TEST(CommandLine, HelpVersionAndUnknownOptions) {
    for (const char* program : {"vorlant", "vorlant-expr", "vorlant-modelinfo", "vorlant-remote", "vorlant-export",
                                "vorlant-pack", "vorlant-new", "vorlant-studio"}) {
        SCOPED_TRACE(program);
        std::string path = std::string(VORLANT_BINARY_DIR) + "/" + program;
        RunResult help = runProgram({path, "--help"});
        EXPECT_EQ(help.exitCode, 0);
        EXPECT_EQ(help.out.rfind(std::string("usage: ") + program + " ", 0), 0u) << help.out;
        EXPECT_EQ(help.err, "");
        RunResult version = runProgram({path, "--version"});
        EXPECT_EQ(version.exitCode, 0);
        EXPECT_EQ(version.out, std::string(program) + " " + VORLANT_VERSION + "\n");
        RunResult wrong = runProgram({path, "--no-such-option"});
        EXPECT_EQ(wrong.exitCode, 2);
        EXPECT_EQ(wrong.out, "");
        EXPECT_NE(wrong.err.find("--no-such-option"), std::string::npos) << wrong.err;
        EXPECT_NE(wrong.err.find("usage: "), std::string::npos) << wrong.err;
    }
}
