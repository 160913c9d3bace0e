// tools/expr.cpp (vorlant-expr): try an expression outside the engine.
//
// Compiles an expression text with the built-in functions and constants,
// optionally sets variables first, evaluates it one or more times and prints
// every variable with its value, or the error code with its meaning.

#include "expr/expr.h"
#include "kernel/version.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* usageText =
    "usage: vorlant-expr [options] [name=value ...] [TEXT]\n"
    "Compiles an expression text, evaluates it and prints every variable.\n"
    "\n"
    "  TEXT         the expression, e.g. 'x = sin(t) * 2; y = x + 1;'\n"
    "               (without TEXT, or with '-', it is read from standard input)\n"
    "  -e TEXT      the expression, when it could be taken for name=value\n"
    "  name=value   sets a variable before compiling (value: a number)\n"
    "  -n COUNT     evaluates COUNT times (default 1); variables carry over\n"
    "  --soft       math errors and division by zero yield 0 instead of failing\n"
    "  -h, --help   shows this text\n"
    "  --version    prints the version\n"
    "\n"
    "Prints one line 'name = value' per variable in name order, then '=> value'\n"
    "with the value of the last statement. On an error prints the code and its\n"
    "meaning on standard error and exits with 1; a wrong command line exits with 2.\n";

enum { EXIT_FAILURE_CODE = 1, EXIT_USAGE = 2 };

struct Setting {
    std::string name;
    double value;
};

// name=number, the whole argument.
bool parseSetting(const char* arg, Setting* out) {
    // Splits at the first '=': the name before it must be non-empty and pass isValidName, and
    // strtod must use up everything after it, so "x=2.5" gives x = 2.5 while "=5", "x=", "x=2a" or
    // "2x=1" return false and the argument falls through to the option and text checks.
    const char* eq = strchr(arg, '=');
    if (!eq || eq == arg) return false;
    std::string name(arg, eq - arg);
    if (!isValidName(name.c_str()) || !eq[1]) return false;
    char* end = nullptr;
    double v = strtod(eq + 1, &end);
    if (*end) return false;
    out->name = name;
    out->value = v;
    return true;
}

// The shortest decimal that reads back as the same double.
void printNumber(double v) {
    // Tries 15, 16, then 17 significant digits and keeps the first that reads back equal, so 0.1
    // prints "0.1" at 15 digits; when none matches, as for NaN, the 17-digit text from the last
    // pass is printed.
    char buf[64];
    for (int digits = 15; digits <= 17; digits++) {
        snprintf(buf, sizeof buf, "%.*g", digits, v);
        if (strtod(buf, nullptr) == v) break;
    }
    fputs(buf, stdout);
}

// Callback for forEachValue, called once per variable; the context pointer is not used.
void printVariable(const char* name, double value, void*) {
    printf("%s = ", name);
    printNumber(value);
    putchar('\n');
}

// Returns the exit status so callers can write `return fail(...)`; the stage word ("setup",
// "parse", "evaluation") tells where the code came from.
int fail(const char* what, int code) {
    fprintf(stderr, "vorlant-expr: %s error %d: %s\n", what, code, exprErrorText(code));
    return EXIT_FAILURE_CODE;
}

}  // namespace

int main(int argc, char** argv) {
    platform_utf8_arguments(argc, argv);
    std::string text;
    bool haveText = false;
    bool fromStdin = false;
    long count = 1;
    bool soft = false;
    // Filled in place by parseSetting; the check after each accepted setting stops at 256, so at
    // most 255 are kept and no write goes past the array.
    Setting settings[256];
    int settingCount = 0;

    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        if (!strcmp(a, "-h") || !strcmp(a, "--help")) {
            fputs(usageText, stdout);
            return 0;
        }
        if (!strcmp(a, "--version")) {
            printVersion("vorlant-expr");
            return 0;
        }
        if (!strcmp(a, "--soft")) {
            soft = true;
        } else if (!strcmp(a, "-n") || !strcmp(a, "-e")) {
            if (i + 1 >= argc) {
                fprintf(stderr, "vorlant-expr: %s needs a value\n%s", a, usageText);
                return EXIT_USAGE;
            }
            const char* v = argv[++i];
            if (a[1] == 'n') {
                char* end = nullptr;
                count = strtol(v, &end, 10);
                // The whole argument must be a number of at least 1, so "-n 0" and "-n 3x" end
                // with exit code 2.
                if (*end || count < 1) {
                    fprintf(stderr, "vorlant-expr: -n needs a positive count, not '%s'\n", v);
                    return EXIT_USAGE;
                }
            } else {
                if (haveText || fromStdin) {
                    fprintf(stderr, "vorlant-expr: more than one expression text\n");
                    return EXIT_USAGE;
                }
                text = v;
                haveText = true;
            }
        } else if (parseSetting(a, &settings[settingCount])) {
            if (++settingCount == 256) {
                fprintf(stderr, "vorlant-expr: too many variables (at most 255)\n");
                return EXIT_USAGE;
            }
        } else if (a[0] == '-' && a[1] && strcmp(a, "-")) {
            fprintf(stderr, "vorlant-expr: unknown option '%s'\n%s", a, usageText);
            return EXIT_USAGE;
        } else {
            if (haveText || fromStdin) {
                fprintf(stderr, "vorlant-expr: more than one expression text\n");
                return EXIT_USAGE;
            }
            if (!strcmp(a, "-")) {
                fromStdin = true;
            } else {
                text = a;
                haveText = true;
            }
        }
    }
    // Reached both with no text at all and with "-"; reads standard input until end of file.
    if (!haveText) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, stdin)) > 0) text.append(buf, n);
    }

    // Like the engine, stop a runaway for loop instead of hanging.
    static long loopPasses = 0;
    // The lambda captures nothing, so it converts to the plain callback type; it stops the
    // evaluation after 1048576 calls, counted in the static loopPasses, which is reset before each
    // pass.
    ExpressionBreakCallback stopRunaway = [](ExpressionObject*) { return ++loopPasses > (1L << 20) ? 1 : 0; };

    FunctionList* functions = nullptr;
    ValueList* variables = nullptr;
    ValueList* constants = nullptr;
    ExpressionObject* object = nullptr;
    int e;
    // The chain stops at the first call that returns a nonzero code, which is left in e for the
    // message.
    if ((e = createFunctionList(&functions)) || (e = addInternalFunctions(functions)) ||
        (e = createValueList(&variables)) || (e = createValueList(&constants)) ||
        (e = addInternalConstants(constants)) ||
        (e = createExpressionObject(&object, functions, variables, constants, stopRunaway, nullptr)))
        return fail("setup", e);
    object->softErrors = soft;
    // The settings go into the variable list before parsing, so the text already sees them.
    for (int i = 0; i < settingCount; i++)
        if ((e = setValue(variables, settings[i].name.c_str(), settings[i].value))) return fail("setup", e);

    int status = 0;
    double value = 0;
    if ((e = parseExpression(object, text.c_str()))) {
        status = fail("parse", e);
    } else {
        // Variables keep their values from pass to pass, and value ends as the result of the last
        // pass.
        for (long pass = 0; pass < count; pass++) {
            loopPasses = 0;
            if ((e = evaluateExpression(object, &value))) {
                status = fail("evaluation", e);
                break;
            }
        }
    }
    // Nothing reaches standard output on an error, only the message on standard error.
    if (status == 0) {
        forEachValue(variables, printVariable, nullptr);
        fputs("=> ", stdout);
        printNumber(value);
        putchar('\n');
    }
    // The expression object is freed before the lists it was created with.
    freeExpressionObject(object);
    freeValueList(constants);
    freeValueList(variables);
    freeFunctionList(functions);
    return status;
}
