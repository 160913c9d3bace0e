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

// A command line that no part of the program reads is refused with exit code 2
// and says what it did not take, never silently ignored.
TEST(CommandLine, WhatNoModuleReadsIsRefused) {
    std::string dir = makeTempDir("vorlant-cli");
    writeTga24(dir + "/data/black.tga", 4, 4, std::vector<unsigned char>(48, 0));
    writeTga24(dir + "/data/fonts/font.tga", 4, 4, std::vector<unsigned char>(48, 0));
    writeFile(dir + "/data/demo.spo", "sound 0\ndemo_end 0.05\n" + loadingSection());
    const std::string bin = std::string(VORLANT_BINARY_DIR) + "/";
    struct {
        std::vector<std::string> args;
        int exitCode;
        std::vector<std::string> err;   // each on standard error
    } cases[] = {
        {{bin + "vorlant", dir, "--bogus"}, 2, {"vorlant: unknown option '--bogus'", "usage: vorlant [DIR [OPTIONS]]"}},
        {{bin + "vorlant", dir, "stray"},
         2,
         {"vorlant: unexpected argument after the demo folder 'stray'", "usage: vorlant [DIR [OPTIONS]]"}},
        {{bin + "vorlant", dir, "--frames", "3", "-x"}, 2, {"unknown option '-x'"}},
        {{bin + "vorlant", dir, "--slave-port"}, 2, {"a value is needed after '--slave-port'", "usage: vorlant "}},
        {{bin + "vorlant", dir, "--frames", "2"}, 0, {}},   // what the engine reads still plays
        {{bin + "vorlant-remote", "-V"}, 2, {"vorlant-remote: unknown option -V", "usage: vorlant-remote "}},
        {{bin + "vorlant-remote", "-x", "command", "ping"}, 2, {"unknown option -x"}},
        // Parse errors show the column and a '^' under it, as the engine prints them.
        {{bin + "vorlant-expr", "-e", "x = sin(t*0.5*30;"},
         1,
         {"vorlant-expr: parse error 12, column 6: syntax error: this '(' is not closed before the ';'\n"
          "    x=sin(t*0.5*30;\n"
          "         ^\n"}},
        {{bin + "vorlant-expr", "-e", "a=1; b=2"},
         1,
         {"vorlant-expr: parse error 13, column 8: the text does not end with ';'\n    a=1;b=2\n           ^\n"}},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += a.substr(a.rfind('/') + 1) + " ";
        SCOPED_TRACE(shown);
        RunResult r = runProgram(c.args, dir, {"SDL_AUDIODRIVER=dummy"}, 60);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        for (const std::string& text : c.err) EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
    }
    runProgram({"/bin/rm", "-rf", dir});
}
