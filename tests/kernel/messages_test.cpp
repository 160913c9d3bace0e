/*
 * Tests the kernel message functions. Fatal, script and section errors each print one "Error: "
 * line and exit with status 1, which is checked in child processes. Warnings appear on standard
 * error only with dkernel.debug set and carry the demo time; traces reach standard output only in
 * slave mode. Message boxes drop an immediate repeat, and programDirectory cuts a path at its last
 * slash. FlagsGuard restores the process-wide debug and slave flags after each test that changes
 * them.
 */
#include "kernel/kernel.h"
#include "kernel/messages.h"
#include "kernel/section.h"
#include "kernel/startup.h"

#include <gtest/gtest.h>
#include <string>

namespace {
struct FlagsGuard {
    int debug = dkernel.debug, slave = dkernel.slave;
    ~FlagsGuard() {
        dkernel.debug = debug;
        dkernel.slave = slave;
    }
};
}  // namespace

TEST(Messages, FatalErrorWritesErrorLineAndExitsOne) {
    EXPECT_EXIT(fatalError("bad %s %d", "thing", 7), testing::ExitedWithCode(1), "^Error: bad thing 7\n$");
}

// The regex is anchored at both ends, so only exactly 1023 x's after the prefix match out of the
// 5000 passed in.
TEST(Messages, LongMessagesAreCutAt1023Characters) {
    std::string big(5000, 'x');
    std::string expected = "^Error: " + std::string(1023, 'x') + "\n$";
    EXPECT_EXIT(fatalError("%s", big.c_str()), testing::ExitedWithCode(1), expected);
}

TEST(Messages, ScriptErrorNamesFileAndLine) {
    EXPECT_EXIT(scriptError("Invalid start", "./data/a.spo", 12), testing::ExitedWithCode(1),
                "^Error: Invalid start \\(file '\\./data/a\\.spo', line 12\\)\n$");
}

// Type 0 is "loading", the first name in the section registry, and start and end print with six
// decimals. dkernel.current is cleared afterwards so it does not keep pointing at this stack
// Section.
TEST(Messages, SectionErrorPrefixesTypeLayerStartEnd) {
    Section s = {};
    s.type = 0;
    s.layer = -2;
    s.start = 1.5f;
    s.end = 3;
    dkernel.current = &s;
    EXPECT_EXIT(sectionError("17 params needed"), testing::ExitedWithCode(1),
                "^Error: loading \\(-2, 1\\.500000 -> 3\\.000000\\): 17 params needed\n$");
    dkernel.current = nullptr;
}

TEST(Messages, WarningOnlyInDebugWithTheDemoTime) {
    FlagsGuard guard;
    dkernel.demoTime = 2.345f;
    dkernel.debug = 0;
    testing::internal::CaptureStderr();
    warning("odd %d", 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    dkernel.debug = 1;
    testing::internal::CaptureStderr();
    warning("odd %d", 1);
    // The demo time 2.345 prints with two decimals as 2.35.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: second 2.35, message 'odd 1'\n");
}

TEST(Messages, TraceReachesStandardOutputOnlyInSlaveMode) {
    FlagsGuard guard;
    dkernel.slave = 0;
    testing::internal::CaptureStdout();
    trace("hello %s", "there");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    dkernel.slave = 1;
    testing::internal::CaptureStdout();
    trace("hello %s\n", "there");
    // The second call already ends in a newline and the output holds two, so trace appends a
    // newline of its own.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Trace: hello there\n\n");
}

TEST(Messages, MessageBoxSuppressesAnImmediateRepeat) {
    // The count is process-wide, so the test compares against its value on entry. Only a repeat of
    // the directly preceding text is dropped: "first" after "second" counts again, for 3 in all.
    int before = messageBoxCount();
    showMessageBox("Engine Error", "first");
    showMessageBox("Engine Error", "first");
    EXPECT_EQ(messageBoxCount(), before + 1);
    showMessageBox("Engine Error", "second");
    showMessageBox("Engine Error", "first");
    EXPECT_EQ(messageBoxCount(), before + 3);
    EXPECT_STREQ(lastMessageBoxText(), "first");
}

TEST(Startup, ProgramDirectoryIsThePathBeforeTheLastSlash) {
    struct Case {
        const char* path;
        const char* dir;
    } cases[] = {
        {"vorlant", "."}, {"./vorlant", "."}, {"/opt/demo/vorlant", "/opt/demo"},
        {"/vorlant", "/"}, {"a/b/c/vorlant", "a/b/c"}, {"", "."},
    };
    for (const Case& c : cases) {
        char out[256];
        EXPECT_STREQ(programDirectory(c.path, out, sizeof out), c.dir) << c.path;
    }
}
