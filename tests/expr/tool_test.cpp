// The vorlant-expr tool, run as a program.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

struct ToolRun {
    std::string output;  // standard output and standard error together
    int status;
};

// Builds a shell command, so args are split and unquoted by the shell; input is wrapped in single
// quotes, so it must not itself contain a single quote.
ToolRun runTool(const std::string& args, const char* input = nullptr) {
    std::string command = std::string(VORLANT_BINARY_DIR) + "/vorlant-expr " + args + " 2>&1";
    // printf '%s' feeds the input as is, without a trailing newline and without expanding % or
    // backslash sequences in it.
    if (input) command = "printf '%s' '" + std::string(input) + "' | " + command;
    ToolRun run{"", -1};
    FILE* f = popen(command.c_str(), "r");
    if (!f) return run;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) run.output.append(buf, n);
    int status = pclose(f);
    // A run killed by a signal reports -1, the same as a command that could not start.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace

TEST(ExprTool, PrintsEveryVariableAndTheValue) {
    // The expected output lists variables in name order, then the last assignment's value after
    // "=>".
    ToolRun r = runTool("'y = x * 2; z = M_PI;' x=1.5 k=-2");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "k = -2\nx = 1.5\ny = 3\nz = 3.141592653589793\n=> 3.141592653589793\n");
}

TEST(ExprTool, EvaluatesRepeatedlyAndReadsStandardInput) {
    // Starting from 10, three passes of c = c + 1 leave 13.
    ToolRun r = runTool("-n 3 c=10", "c = c + 1; <count> d = rand();");
    EXPECT_EQ(r.status, 0);
    // Three passes, three draws from the generator seeded with 1.
    EXPECT_EQ(r.output, "c = 13\nd = 0.19329833984375\n=> 0.19329833984375\n");
}

TEST(ExprTool, ReportsErrorCodesWithTheirMeaning) {
    ToolRun parse = runTool("-e 'x=1'");
    EXPECT_EQ(parse.status, 1);
    // The caret sits at column 4, one past the end of "x=1".
    EXPECT_EQ(parse.output, "vorlant-expr: parse error 13, column 4: the text does not end with ';'\n    x=1\n       ^\n");
    ToolRun eval = runTool("'x = 1 / y;'");
    EXPECT_EQ(eval.status, 1);
    EXPECT_EQ(eval.output, "vorlant-expr: evaluation error 20: division by zero\n");
    // The unset y reads as 0, so the same script fails without --soft; with it, the division gives
    // 0 and exit status 0.
    ToolRun soft = runTool("--soft 'x = 1 / y;'");
    EXPECT_EQ(soft.status, 0);
    EXPECT_EQ(soft.output, "x = 0\ny = 0\n=> 0\n");
    ToolRun usage = runTool("--bogus");
    EXPECT_EQ(usage.status, 2);
    ToolRun help = runTool("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("usage: vorlant-expr"), std::string::npos);
}
