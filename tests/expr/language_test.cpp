// The expression language: parsing, evaluation, the built-ins, the lists.

#include "expr/expr.h"
#include "expr/expr_internal.h"
#include "expr/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace {

// One compiled text with its own lists, all freed at the end.
struct Program {
    // A field stays null when the constructor is told to leave that list out.
    FunctionList* functions = nullptr;
    ValueList* variables = nullptr;
    ValueList* constants = nullptr;
    ExpressionObject* object = nullptr;

    // Leaving out lists lets tests check how parsing and evaluation behave without variables,
    // functions or constants.
    explicit Program(bool withFunctions = true, bool withVariables = true, bool withConstants = true,
                     ExpressionBreakCallback callback = nullptr, void* user = nullptr) {
        if (withFunctions) {
            EXPECT_EQ(createFunctionList(&functions), 0);
            EXPECT_EQ(addInternalFunctions(functions), 0);
        }
        if (withVariables) {
            EXPECT_EQ(createValueList(&variables), 0);
        }
        if (withConstants) {
            EXPECT_EQ(createValueList(&constants), 0);
            EXPECT_EQ(addInternalConstants(constants), 0);
        }
        // The object is built from whichever lists exist, null for the missing ones.
        EXPECT_EQ(createExpressionObject(&object, functions, variables, constants, callback, user), 0);
    }
    // The object is freed first, then the lists it was created with.
    ~Program() {
        freeExpressionObject(object);
        freeFunctionList(functions);
        freeValueList(variables);
        freeValueList(constants);
    }
    // Gathers every variable through the forEachValue callback; the map keys the result by name,
    // so lookups do not depend on visiting order.
    std::map<std::string, double> values() const {
        std::map<std::string, double> out;
        forEachValue(
            variables,
            [](const char* name, double v, void* user) { (*(std::map<std::string, double>*)user)[name] = v; },
            &out);
        return out;
    }
    // Returns -12345 when the name is missing, next to a failed expectation.
    double get(const char* name) const {
        double v = -12345;
        EXPECT_EQ(getValue(variables, name, &v), 0) << name;
        return v;
    }
};

// A NaN expected value means the actual value must also be a NaN, since NaN never compares equal.
const double NaN = std::nan("");
// Chosen so no case produces it: as an expected value it skips the check, and as the start of the
// result it shows a failed evaluation left the result alone.
const double ANY = -9.87654321e300;  // value not checked

struct Case {
    const char* text;
    int code;       // parse code if non-zero, else the evaluation code
    double value;   // value of the last statement (NaN: expect a NaN; ANY: unchecked)
    std::vector<std::pair<const char*, double>> variables;  // every variable afterwards (when code is 0 or 20/19...)
    // Values written into the variable list before parsing, as in the "x = a * 2;" case where a
    // starts at 3.
    std::vector<std::pair<const char*, double>> preset = {};
};

// When parsing fails, variables the parser reached before the error already exist with 0, as in "x
// = ();"; when evaluation fails with 20, statements before it keep their values and later ones
// stay 0, as in "a = 1; b = 1 / 0; c = 2;". Operands are evaluated left to right, so "x = y + (y =
// 2);" gives 0 + 2 = 2 and "x = y * (y = 3) - y / (y = 1);" gives 0 * 3 - 3 / 1 = -3. A name
// assigned while a constant of that name exists still reads the constant, so x gets M_PI and not
// 3.
const Case cases[] = {
    // statements and their separators
    {"x = 1", 13, ANY, {}},
    {"x = 1;;", 12, ANY, {}},
    {"; x = 1;", 12, ANY, {}},
    {"x = (1;", 12, ANY, {}},
    {"x = 1);", 11, ANY, {}},
    {"x = (2", 11, ANY, {}},          // unclosed parenthesis is found before the missing ';'
    {"", 10, ANY, {}},
    {"x = 1; y = 2;", 0, 2, {{"x", 1}, {"y", 2}}},
    {"   <only a comment>  \n", 0, 0, {}},
    // white space and comments
    {"a b = 2;", 0, 2, {{"ab", 2}}},
    {"x\t=\r\n1 <one <nested> comment> + 2;\v", 0, 3, {{"x", 3}}},
    {"x = 1; <open", 4, ANY, {}},
    {"x = 1; > ", 4, ANY, {}},
    {"x = #1; <", 4, ANY, {}},        // comments are checked before characters
    {"x = 1 # 2;", 5, ANY, {}},
    {"x = 'a';", 5, ANY, {}},
    {"x = \x80;", 5, ANY, {}},
    // operators, signs and parentheses
    {"x = 2 - 3 - 4;", 0, -5, {{"x", -5}}},
    {"x = 2 / 4 / 2;", 0, 0.25, {{"x", 0.25}}},
    {"x = -2 * 3;", 0, -6, {{"x", -6}}},
    {"x = 2 * -3;", 0, -6, {{"x", -6}}},
    {"x = 2 - -3;", 0, 5, {{"x", 5}}},
    {"x = +-3;", 0, -3, {{"x", -3}}},
    {"x = --3;", 0, 3, {{"x", 3}}},
    {"x = 2 + 3 * 4 - 6 / 2;", 0, 11, {{"x", 11}}},
    {"x = -(2 + 3) * 2;", 0, -10, {{"x", -10}}},
    {"x = ((2));", 0, 2, {{"x", 2}}},
    {"a = 7; b = 2; x = a - b; y = a / b; z = a * b - a / 2 + b * 3 - 1 / b + (a - 1) / (b + 1);", 0, 18,
     {{"a", 7}, {"b", 2}, {"x", 5}, {"y", 3.5}, {"z", 18}}},
    {"x = (y = 2) + y;", 0, 4, {{"x", 4}, {"y", 2}}},
    {"x = y + (y = 2);", 0, 2, {{"x", 2}, {"y", 2}}},
    {"x = y * (y = 3) - y / (y = 1);", 0, -3, {{"x", -3}, {"y", 1}}},
    {"x = ();", 12, ANY, {{"x", 0}}},
    {"x = (1)2;", 12, ANY, {{"x", 0}}},
    {"x = -;", 12, ANY, {{"x", 0}}},
    {"x = 5 -;", 12, ANY, {{"x", 0}}},
    {"x = *5;", 12, ANY, {{"x", 0}}},
    // assignments
    {"a = b = 3;", 0, 3, {{"a", 3}, {"b", 3}}},
    {"a = (b = 2) + 1;", 0, 3, {{"a", 3}, {"b", 2}}},
    {"2 = a;", 14, ANY, {}},
    {"x = ;", 12, ANY, {}},
    {"= 1;", 12, ANY, {}},
    {"x = y;", 0, 0, {{"x", 0}, {"y", 0}}},
    {"M_PI = 3; x = M_PI;", 0, M_PI, {{"M_PI", 3}, {"x", M_PI}}},
    {"x = a * 2;", 0, 6, {{"a", 3}, {"x", 6}}, {{"a", 3}}},
    // tokens
    {"x = 1e5;", 14, ANY, {{"x", 0}}},
    {"x = .5 + 5.;", 0, 5.5, {{"x", 5.5}}},
    {"x = 1.2.3;", 14, ANY, {{"x", 0}}},
    {"x = .;", 14, ANY, {{"x", 0}}},
    {"x = a&b;", 14, ANY, {{"x", 0}}},
    {"x = 2(3);", 14, ANY, {{"x", 0}}},
    // function calls
    {"x = sin(1)(2);", 12, ANY, {{"x", 0}}},
    {"x = nosuch(y);", 15, ANY, {{"x", 0}}},
    {"x = sin(1, 2);", 16, ANY, {{"x", 0}}},
    {"x = sin();", 16, ANY, {{"x", 0}}},
    {"x = sin(,);", 16, ANY, {{"x", 0}}},
    {"x = rand(1);", 16, ANY, {{"x", 0}}},
    {"x = sin(&y);", 16, ANY, {{"x", 0}}},
    {"x = max(1, &y);", 16, ANY, {{"x", 0}}},
    {"x = max(a, b&);", 12, ANY, {{"x", 0}}},
    {"x = max(1, );", 12, ANY, {{"x", 0}}},
    {"x = max(, 1);", 12, ANY, {{"x", 0}}},
    {"x = for(i = 0, below(i, 3), i = i + 1, i * 2);", 0, 4, {{"i", 3}, {"x", 4}}},
    {"x = for(i = 0, 0, i = i + 1, 5);", 0, 0, {{"i", 0}, {"x", 0}}},
    {"x = for(i = 0, below(i, 2), i = i + 1, a = a + 1, i);", 0, 1, {{"a", 2}, {"i", 2}, {"x", 1}}},
    {"x = many(a = 1, b = 2, 7);", 0, 7, {{"a", 1}, {"b", 2}, {"x", 7}}},
    // math errors, division by zero, plain arithmetic outside the domain
    {"x = 1 / 0;", 20, ANY, {{"x", 0}}},
    {"a = 1; b = 1 / 0; c = 2;", 20, ANY, {{"a", 1}, {"b", 0}, {"c", 0}}},
    {"x = 1 / y;", 20, ANY, {{"x", 0}, {"y", 0}}},
    {"x = y / z;", 20, ANY, {{"x", 0}, {"y", 0}, {"z", 0}}},
    {"x = y / 0;", 20, ANY, {{"x", 0}, {"y", 0}}},
    {"x = (y + 1) / (y * 2);", 20, ANY, {{"x", 0}, {"y", 0}}},
    {"x = sqrt(-1);", 0, NaN, {{"x", NaN}}},
    {"x = ln(0);", 0, -INFINITY, {{"x", -INFINITY}}},
    {"x = asin(2);", 19, ANY, {{"x", 0}}},
    {"x = acos(-2);", 19, ANY, {{"x", 0}}},
    {"x = pntchange(1, 1, 0, 1, 0);", 19, ANY, {{"x", 0}}},
    {"x = mod(1, 0);", 19, ANY, {{"x", 0}}},
    {"x = pow(0, -1);", 19, ANY, {{"x", 0}}},
    {"x = exp(1000);", 19, ANY, {{"x", 0}}},
    {"x = sinh(1000);", 19, ANY, {{"x", 0}}},
    {"x = pow10(400);", 19, ANY, {{"x", 0}}},
    {"x = logn(8, 1);", 19, ANY, {{"x", 0}}},
    {"x = poly(pow10(200), 1, 0, 0);", 19, ANY, {{"x", 0}}},
    {"x = clamp(1, 2, 2);", 19, ANY, {{"x", 0}}},
    // values of the built-ins
    {"x = select(-1, 10, 20, 30);", 0, 10, {{"x", 10}}},
    {"x = select(0, 10, 20, 30);", 0, 20, {{"x", 20}}},
    {"x = select(5, 10, 20, 30);", 0, 30, {{"x", 30}}},
    {"x = select(5, 10, 20);", 0, 20, {{"x", 20}}},
    {"x = if(1, 2, 1 / 0);", 0, 2, {{"x", 2}}},
    {"x = if(0, 1 / 0, 3);", 0, 3, {{"x", 3}}},
    {"x = and(0, y = 1);", 0, 0, {{"x", 0}, {"y", 1}}},
    {"x = or(0, 2) + not(0) * 10 + not(3) * 100;", 0, 11, {{"x", 11}}},
    {"x = equal(2, 2) + above(3, 2) * 10 + below(3, 2) * 100;", 0, 11, {{"x", 11}}},
    {"x = clamp(-1, 0, 10);", 0, 9, {{"x", 9}}},
    {"x = clamp(12, 0, 10);", 0, 2, {{"x", 2}}},
    {"x = clip(11, 0, 10);", 0, 10, {{"x", 10}}},
    {"x = clip(-1, 0, 10);", 0, 0, {{"x", 0}}},
    {"x = poly(2, 3, 2, 1);", 0, 17, {{"x", 17}}},
    {"x = poly(0, 1, 2);", 0, 2, {{"x", 2}}},
    {"x = recttopola(0, -1);", 0, 4.71238898038469, {{"x", 4.71238898038469}}},
    {"x = recttopolr(3, 4);", 0, 5, {{"x", 5}}},
    {"x = poltorectx(2, 0) + poltorecty(2, M_PI_2) * 10;", 0, 22, {{"x", 22}}},
    {"x = min(3, 1, 2); y = max(3, 1, 2); z = avg(1, 2, 6);", 0, 3, {{"x", 1}, {"y", 3}, {"z", 3}}},
    {"x = mod(-7, 3); y = ipart(-2.5); z = fpart(-2.5);", 0, -0.5, {{"x", -1}, {"y", -2}, {"z", -0.5}}},
    {"x = ceil(1.2); y = floor(-1.2); z = abs(-4);", 0, 4, {{"x", 2}, {"y", -2}, {"z", 4}}},
    {"x = pow(2, 10); y = pow10(2); z = logn(8, 2);", 0, 3, {{"x", 1024}, {"y", 100}, {"z", 3}}},
    {"x = log(1000); y = ln(M_E); z = exp(0);", 0, 1, {{"x", 3}, {"y", 1}, {"z", 1}}},
    {"x = deg(M_PI); y = rad(180);", 0, M_PI, {{"x", 180}, {"y", M_PI}}},
    {"x = atan2(1, 0); y = atan(1) * 4;", 0, M_PI, {{"x", M_PI_2}, {"y", M_PI}}},
    {"x = random(3, 3);", 0, 3, {{"x", 3}}},
    {"x = randomize();", 0, 0, {{"x", 0}}},
};

// NaN matches only NaN, infinities must match exactly, and other values may differ by 4 epsilons
// relative to the expected value; for an expected 0 that tolerance is 0, so the exact-equality
// test is what lets 0 pass.
bool sameValue(double expected, double actual) {
    if (std::isnan(expected)) return std::isnan(actual);
    if (std::isinf(expected)) return expected == actual;
    return std::fabs(expected - actual) <= 4 * std::numeric_limits<double>::epsilon() * std::fabs(expected) ||
           expected == actual;
}

}  // namespace

// Every text runs twice: through the flat program that evaluateExpression
// uses, and through the tree walker alone; both must agree with the table.
TEST(ExpressionLanguage, TableOfTexts) {
    // Both passes run every case on a fresh Program, so no variable or parse state carries from
    // one text to the next.
    for (bool walk : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(walk ? "tree walker: " : "program: ") + c.text);
            Program p;
            // Presets go in before parsing so the parser finds those variables already defined.
            for (auto& v : c.preset) ASSERT_EQ(setValue(p.variables, v.first, v.second), 0);
            int code = parseExpression(p.object, c.text);
            double value = ANY;
            if (code == 0) {
                EXPECT_TRUE(p.object->parsed);
                if (walk) {
                    // The flat program is freed and its pointer cleared so evaluateExpression has
                    // no program and walks the tree.
                    exprFreeProgram(p.object->program);
                    p.object->program = nullptr;
                }
                // value stays ANY unless the evaluation writes it, which the check for failed
                // codes relies on.
                code = evaluateExpression(p.object, &value);
            }
            EXPECT_EQ(code, c.code);
            if (code == 0 && c.value != ANY) {
                EXPECT_TRUE(sameValue(c.value, value)) << "value " << value << ", expected " << c.value;
            }
            if (code != 0) {
                EXPECT_EQ(value, ANY) << "a failed evaluation writes no result";
            }
            std::map<std::string, double> got = p.values();
            // Comparing the count catches variables the table does not list, not just wrong
            // values.
            EXPECT_EQ(got.size(), c.variables.size());
            for (auto& v : c.variables) {
                auto it = got.find(v.first);
                if (it == got.end()) {
                    // continue keeps checking the remaining variables after a missing one.
                    ADD_FAILURE() << "no variable " << v.first;
                    continue;
                }
                EXPECT_TRUE(sameValue(v.second, it->second))
                    << v.first << " = " << it->second << ", expected " << v.second;
            }
        }
    }
}

// 255 characters is the longest accepted name; one more gives EXPR_BAD_TOKEN whether the name is
// assigned, read or called, and a 256-digit number is refused the same way.
TEST(ExpressionLanguage, NamesUpTo255Characters) {
    std::string name(255, 'n');
    {
        Program p;
        EXPECT_EQ(parseExpression(p.object, (name + " = 1;").c_str()), 0);
    }
    std::string longName(256, 'n');
    const std::string texts[] = {longName + " = 1;", "x = " + longName + ";", "x = " + longName + "(1);",
                                 "x = " + std::string(256, '1') + ";"};
    for (const std::string& text : texts) {
        Program p;
        EXPECT_EQ(parseExpression(p.object, text.c_str()), EXPR_BAD_TOKEN) << text.substr(0, 10);
    }
}

TEST(ExpressionLanguage, ParseOnceAndOnlyParsedObjectsEvaluate) {
    Program p;
    double v = 0;
    EXPECT_EQ(evaluateExpression(p.object, &v), EXPR_NOT_PARSED);
    EXPECT_EQ(parseExpression(p.object, nullptr), EXPR_MISSING_ARGUMENT);
    // A bad character is caught while stripping, before parsing proper, so neither flag is set and
    // the same object can still parse the next text.
    EXPECT_EQ(parseExpression(p.object, "x = #;"), EXPR_BAD_CHARACTER);  // stripping stage: flags stay clear
    EXPECT_FALSE(p.object->parsed);
    EXPECT_FALSE(p.object->parseFailed);
    EXPECT_EQ(parseExpression(p.object, "x = 1;"), 0);
    // An object parses once; a second text is refused even after a success.
    EXPECT_EQ(parseExpression(p.object, "x = 2;"), EXPR_ALREADY_PARSED);
    EXPECT_EQ(evaluateExpression(p.object, nullptr), EXPR_MISSING_ARGUMENT);
    EXPECT_EQ(evaluateExpression(nullptr, &v), EXPR_MISSING_ARGUMENT);
    EXPECT_EQ(evaluateExpression(p.object, &v), 0);
    EXPECT_EQ(v, 1);

    Program q;
    // A syntax error in the second statement sets parseFailed; a and b already exist because the
    // parser created them on the way, while c sits after the failing point.
    EXPECT_EQ(parseExpression(q.object, "a = 1; b = c + ;"), EXPR_SYNTAX);
    EXPECT_TRUE(q.object->parseFailed);
    EXPECT_FALSE(q.object->parsed);
    EXPECT_EQ(q.values().size(), 2u) << "a and b were created, c was never reached";
    // After a failed parse the object refuses any further text and will not evaluate.
    EXPECT_EQ(parseExpression(q.object, "x = 1;"), EXPR_PARSE_FAILED);
    EXPECT_EQ(evaluateExpression(q.object, &v), EXPR_NOT_PARSED);
}

// Each block builds a Program without one list and shows what still works.
TEST(ExpressionLanguage, MissingLists) {
    double v = 0;
    {
        Program p(true, false, true);
        // Without a variable list an assignment cannot be parsed, but a text that only reads a
        // function and a constant evaluates: sin(M_PI_2) * 2 = 2.
        EXPECT_EQ(parseExpression(p.object, "x = 1;"), EXPR_NO_VARIABLES);
    }
    {
        Program p(true, false, true);
        EXPECT_EQ(parseExpression(p.object, "sin(M_PI_2) * 2;"), 0);
        EXPECT_EQ(evaluateExpression(p.object, &v), 0);
        EXPECT_EQ(v, 2);
    }
    {
        Program p(false, true, true);
        // Without a function list even built-in names are unknown functions.
        EXPECT_EQ(parseExpression(p.object, "x = sin(1);"), EXPR_UNKNOWN_FUNCTION);
    }
    {
        Program p(true, true, false);
        EXPECT_EQ(parseExpression(p.object, "x = M_PI + 1;"), 0);
        EXPECT_EQ(evaluateExpression(p.object, &v), 0);
        EXPECT_EQ(v, 1) << "without constants M_PI is a fresh variable";
    }
}

TEST(ExpressionLanguage, StateCarriesAcrossEvaluationsAndConstantsAreCopied) {
    Program p;
    ASSERT_EQ(parseExpression(p.object, "c = c + 1; k = M_E;"), 0);
    // The constant's value was taken when the text was parsed, so changing the list now leaves k
    // at 2.718281828459045.
    ASSERT_EQ(setValue(p.constants, "M_E", 5), 0);  // too late for the compiled tree
    double v;
    // c grows by 1 on each of 3 evaluations, 0 to 3, because variables persist between
    // evaluations; v is the value of the last statement, k.
    for (int i = 0; i < 3; i++) ASSERT_EQ(evaluateExpression(p.object, &v), 0);
    EXPECT_EQ(p.get("c"), 3);
    EXPECT_EQ(v, 2.718281828459045);
    // Callers write variables between evaluations.
    ASSERT_EQ(setValue(p.variables, "c", 10), 0);
    // The caller's write of 10 is what the next evaluation reads, giving 11.
    ASSERT_EQ(evaluateExpression(p.object, &v), 0);
    EXPECT_EQ(p.get("c"), 11);
}

TEST(ExpressionLanguage, ConstantsExactlyAsListed) {
    Program p;
    const std::pair<const char*, double> expected[] = {
        {"M_E", 2.718281828459045},        {"M_LOG2E", 1.4426950408889634}, {"M_LOG10E", 0.4342944819032518},
        {"M_LN2", 0.6931471805599453},     {"M_LN10", 2.302585092994046},   {"M_PI", 3.141592653589793},
        {"M_PI_2", 1.5707963267948966},    {"M_PI_4", 0.7853981633974483},  {"M_1_PI", 0.3183098861837907},
        {"M_2_PI", 0.6366197723675814},    {"M_1_SQRTPI", 0.56418958354776}, {"M_2_SQRTPI", 1.1283791670955126},
        {"M_SQRT2", 1.4142135623730951},   {"M_1_SQRT2", 0.7071067811865476}};
    // Exactly 14 constants exist, counted through the visiting callback.
    int count = 0;
    forEachValue(p.constants, [](const char*, double, void* n) { ++*(int*)n; }, &count);
    EXPECT_EQ(count, 14);
    for (auto& c : expected) {
        double v = 0;
        ASSERT_EQ(getValue(p.constants, c.first, &v), 0) << c.first;
        EXPECT_EQ(v, c.second) << c.first;
    }
    double v;
    getValue(p.constants, "M_1_SQRTPI", &v);
    // M_1_SQRTPI is stored as listed, not as 1 / sqrt(M_PI) computed here.
    EXPECT_NE(v, 1 / std::sqrt(M_PI));
}

// With softErrors set, each failing text evaluates with code 0 and a result of 0 in place of the
// error; pntchange with its bad arguments still returns EXPR_MATH.
TEST(ExpressionLanguage, SoftErrorsYieldZeroExceptPntchange) {
    const std::pair<const char*, int> texts[] = {
        {"x = 1 / 0;", 0}, {"x = asin(2);", 0}, {"x = logn(8, 1);", 0}, {"x = poly(pow10(200), 1, 0, 0);", 0},
        {"x = clamp(1, 2, 2);", 0}, {"x = 1 / y;", 0}, {"x = y / z;", 0}, {"x = y / 0;", 0},
        {"x = (y + 1) / (y * 2);", 0}, {"x = pntchange(1, 1, 0, 1, 0);", EXPR_MATH}};
    for (auto& t : texts) {
        Program p;
        p.object->softErrors = true;
        ASSERT_EQ(parseExpression(p.object, t.first), 0);
        double v = 7;
        EXPECT_EQ(evaluateExpression(p.object, &v), t.second) << t.first;
        if (t.second == 0) {
            EXPECT_EQ(v, 0) << t.first;
        }
    }
}

namespace {
// calls counts callback invocations; stopAt -1 is never reached, since calls starts counting at 1.
struct BreakCounter {
    int calls = 0;
    int stopAt = -1;
};
// Returns nonzero, asking the loop to stop, exactly when the call count reaches stopAt.
int countBreaks(ExpressionObject* o) {
    BreakCounter* b = (BreakCounter*)o->userData;
    return ++b->calls == b->stopAt;
}
}  // namespace

TEST(ExpressionLanguage, ForAsksTheBreakCallbackAfterEveryPass) {
    BreakCounter counter;
    {
        Program p(true, true, true, countBreaks, &counter);
        ASSERT_EQ(parseExpression(p.object, "x = for(i = 0, below(i, 3), i = i + 1, i);"), 0);
        double v;
        ASSERT_EQ(evaluateExpression(p.object, &v), 0);
        // i runs 0, 1, 2, so three passes give three calls, and the value is the last body value,
        // 2.
        EXPECT_EQ(counter.calls, 3) << "asked after the last pass too";
        EXPECT_EQ(v, 2);
    }
    counter = BreakCounter();
    // The second call asks to stop: pass one runs body then step (i becomes 1) and the first call,
    // pass two takes i to 2 before the second call, so i is 2 when the evaluation breaks.
    counter.stopAt = 2;
    Program p(true, true, true, countBreaks, &counter);
    ASSERT_EQ(parseExpression(p.object, "x = for(i = 0, 1, i = i + 1, i);"), 0);
    double v = 9;
    EXPECT_EQ(evaluateExpression(p.object, &v), EXPR_BREAK);
    // A break ends the whole evaluation: the result is not written and x keeps the 0 it got at
    // parse time.
    EXPECT_EQ(v, 9);
    EXPECT_EQ(p.get("i"), 2);
    EXPECT_EQ(p.get("x"), 0);
}

namespace {
// swap(&a, &b, [scale]): exchanges two variables, optionally scaling both.
int swapFunction(ExpressionObject* o, ExpressionNode* args, int argCount, double** refs, int refCount,
                 double* result) {
    // 99 is this function's own failure code for any reference count other than two.
    if (refCount != 2) return 99;
    double scale = 1;
    if (argCount == 1) {
        int e = evaluateNode(o, &args[0], &scale);
        if (e) return e;
    }
    double t = *refs[0];
    *refs[0] = *refs[1] * scale;
    *refs[1] = t * scale;
    *result = *(double*)o->userData;
    return 0;
}
}  // namespace

TEST(ExpressionLanguage, FunctionsOfOurOwnWithReferences) {
    double user = 42;
    Program p(true, true, true, nullptr, &user);
    // With 2..2 references and 0..1 values, swap takes two '&' variables and an optional scale.
    ASSERT_EQ(addFunction(p.functions, swapFunction, "swap", 1, 0, 2, 2), 0);  // bounds 1..0 become 0..1
    ExpressionFunction f = nullptr;
    int lo, hi, rlo, rhi;
    ASSERT_EQ(findFunction(p.functions, "swap", &f, &lo, &hi, &rlo, &rhi), 0);
    EXPECT_EQ(f, swapFunction);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 1);
    EXPECT_EQ(rlo, 2);
    EXPECT_EQ(rhi, 2);

    // References and values may be mixed in any order: a = 2 * 10 = 20 and b = 1 * 10 = 10, and
    // the result is the 42 passed as user data.
    ASSERT_EQ(parseExpression(p.object, "a = 1; b = 2; r = swap(&a, 10, &b);"), 0);
    double v;
    ASSERT_EQ(evaluateExpression(p.object, &v), 0);
    EXPECT_EQ(p.get("a"), 20);
    EXPECT_EQ(p.get("b"), 10);
    EXPECT_EQ(v, 42);

    // One reference or three, or two values, break the counts; '&' must be followed by a plain
    // name, so a number, nothing or a parenthesised name is a bad token, and '&&' is a syntax
    // error.
    const std::pair<const char*, int> bad[] = {
        {"swap(&a);", EXPR_ARGUMENT_COUNT},     {"swap(&a, &b, &c);", EXPR_ARGUMENT_COUNT},
        {"swap(&a, &b, 1, 2);", EXPR_ARGUMENT_COUNT}, {"swap(&a, &1);", EXPR_BAD_TOKEN},
        {"swap(&a, &);", EXPR_BAD_TOKEN},       {"swap(&a, &&b);", EXPR_SYNTAX},
        {"swap(&a, &b, (&c));", EXPR_BAD_TOKEN},
    };
    // A new object for each text, because an object that has parsed or failed refuses further
    // texts.
    for (auto& b : bad) {
        ExpressionObject* o = nullptr;
        ASSERT_EQ(createExpressionObject(&o, p.functions, p.variables, p.constants, nullptr, nullptr), 0);
        EXPECT_EQ(parseExpression(o, b.first), b.second) << b.first;
        freeExpressionObject(o);
    }
    // A new definition replaces the old one.
    ASSERT_EQ(addFunction(p.functions, swapFunction, "swap", -1, -1, -1, -1), 0);
    ASSERT_EQ(findFunction(p.functions, "swap", nullptr, &lo, &hi, &rlo, &rhi), 0);
    EXPECT_EQ(lo, -1);
    EXPECT_EQ(rhi, -1);
    ExpressionObject* o = nullptr;
    ASSERT_EQ(createExpressionObject(&o, p.functions, p.variables, p.constants, nullptr, nullptr), 0);
    EXPECT_EQ(parseExpression(o, "swap(&a, &b, 1, 2, 3);"), 0);
    freeExpressionObject(o);
    // A function list entry without a function is unknown to texts.
    ASSERT_EQ(addFunction(p.functions, nullptr, "hollow", 0, 0, 0, 0), 0);
    ASSERT_EQ(createExpressionObject(&o, p.functions, p.variables, p.constants, nullptr, nullptr), 0);
    EXPECT_EQ(parseExpression(o, "hollow();"), EXPR_UNKNOWN_FUNCTION);
    freeExpressionObject(o);
}

TEST(ExpressionLanguage, ListsKeepValueAddressesAndCheckNames) {
    ValueList* list = nullptr;
    ASSERT_EQ(createValueList(&list), 0);
    ASSERT_EQ(setValue(list, "m", 1), 0);
    double* first = nullptr;
    ASSERT_EQ(getValueAddress(list, "m", &first), 0);
    // 2000 further names are added to check that the list does not move existing values as it
    // grows.
    for (int i = 0; i < 2000; i++) ASSERT_EQ(setValue(list, ("v" + std::to_string(i)).c_str(), i), 0);
    double* again = nullptr;
    ASSERT_EQ(getValueAddress(list, "m", &again), 0);
    EXPECT_EQ(first, again);
    *first = 8;
    double v = 0;
    ASSERT_EQ(getValue(list, "m", &v), 0);
    EXPECT_EQ(v, 8);

    double* address = first;
    // A failed lookup also clears the address it was given.
    EXPECT_EQ(getValueAddress(list, "absent", &address), EXPR_NOT_FOUND);
    EXPECT_EQ(address, nullptr);
    EXPECT_EQ(getValue(list, "", &v), EXPR_NOT_FOUND);
    EXPECT_EQ(getValue(nullptr, "m", &v), EXPR_MISSING_ARGUMENT);
    EXPECT_EQ(setValue(nullptr, "m", 1), EXPR_MISSING_ARGUMENT);
    // Names starting with a digit or containing '-' are refused with EXPR_NO_MEMORY.
    EXPECT_EQ(setValue(list, "1m", 1), EXPR_NO_MEMORY);
    EXPECT_EQ(setValue(list, "a-b", 1), EXPR_NO_MEMORY);

    // Visited in strcmp order, whatever the insertion order.
    std::vector<std::string> names;
    // 2001 names, m and v0 to v1999, come back sorted even though they were added in another
    // order.
    forEachValue(list, [](const char* n, double, void* u) { ((std::vector<std::string>*)u)->push_back(n); }, &names);
    EXPECT_EQ(names.size(), 2001u);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    freeValueList(list);

    FunctionList* functions = nullptr;
    ASSERT_EQ(createFunctionList(&functions), 0);
    EXPECT_EQ(addFunction(functions, nullptr, "9lives", 0, 0, 0, 0), EXPR_NO_MEMORY);
    EXPECT_EQ(addFunction(nullptr, nullptr, "f", 0, 0, 0, 0), EXPR_MISSING_ARGUMENT);
    EXPECT_EQ(findFunction(functions, "sin", nullptr, nullptr, nullptr, nullptr, nullptr), EXPR_NOT_FOUND);
    EXPECT_EQ(findFunction(functions, "", nullptr, nullptr, nullptr, nullptr, nullptr), EXPR_NOT_FOUND);
    EXPECT_EQ(findFunction(nullptr, "sin", nullptr, nullptr, nullptr, nullptr, nullptr), EXPR_MISSING_ARGUMENT);
    ASSERT_EQ(addInternalFunctions(functions), 0);
    // None of the 50 built-ins takes '&' references, so both reference bounds must read 0.
    const char* names50[] = {"abs", "mod", "ipart", "fpart", "min", "max", "pow", "sqrt", "sin", "sinh",
                             "asin", "cos", "cosh", "acos", "tan", "tanh", "atan", "atan2", "log", "pow10",
                             "ln", "exp", "logn", "ceil", "floor", "rand", "random", "randomize", "srand",
                             "deg", "rad", "recttopolr", "recttopola", "poltorectx", "poltorecty", "if",
                             "select", "equal", "above", "below", "avg", "clip", "clamp", "pntchange", "poly",
                             "and", "or", "not", "for", "many"};
    for (const char* n : names50) {
        int rlo = 1, rhi = 1;
        EXPECT_EQ(findFunction(functions, n, nullptr, nullptr, nullptr, &rlo, &rhi), 0) << n;
        EXPECT_EQ(rlo, 0);
        EXPECT_EQ(rhi, 0);
    }
    int lo, hi;
    findFunction(functions, "select", nullptr, &lo, &hi, nullptr, nullptr);
    // select takes 3 or 4 value arguments, and for at least 4 with no upper bound, given as -1.
    EXPECT_EQ(lo, 3);
    EXPECT_EQ(hi, 4);
    findFunction(functions, "for", nullptr, &lo, &hi, nullptr, nullptr);
    EXPECT_EQ(lo, 4);
    EXPECT_EQ(hi, -1);
    freeFunctionList(functions);
}

// Each step multiplies the state by 214013, adds 2531011 modulo 2^32, and returns 15 bits of the
// new state, 0 to 32767.
TEST(ExpressionLanguage, RandomFollowsTheSharedLinearCongruentialGenerator) {
    // The reference rule, step by step.
    struct Lcg {
        uint32_t state;
        int next() {
            state = state * 214013u + 2531011u;
            return (state >> 16) & 32767;
        }
    };
    exprSrand(1);
    Lcg ref{1};
    // After seeding with 1 the first number is 41; ref is stepped once to catch up before the two
    // are compared.
    EXPECT_EQ(exprRand(), 41);
    ref.next();
    for (int i = 0; i < 100; i++) ASSERT_EQ(exprRand(), ref.next());

    Program p;
    ASSERT_EQ(parseExpression(p.object, "s = srand(2); a = rand(); b = random(10, 20); c = rand();"), 0);
    double v;
    ASSERT_EQ(evaluateExpression(p.object, &v), 0);
    // srand(2) seeds the generator with 2 * 32767; rand() divides by 32768, giving values below 1,
    // while random(10, 20) scales by 1/32767 onto 10 to 20.
    Lcg r{2 * 32767};
    EXPECT_EQ(p.get("a"), r.next() / 32768.0);
    EXPECT_EQ(p.get("b"), (r.next() * (1.0 / 32767)) * (20 - 10) + 10);
    EXPECT_EQ(p.get("c"), r.next() / 32768.0);
    EXPECT_EQ(exprRand(), r.next()) << "the engine's other users draw from the same sequence";

    // srand runs again at the start of every evaluation, so a repeats.
    ASSERT_EQ(evaluateExpression(p.object, &v), 0);  // reseeds: the same values again
    Lcg r2{2 * 32767};
    EXPECT_EQ(p.get("a"), r2.next() / 32768.0);

    Program q;  // the seed is truncated toward zero and wraps; a NaN seeds with 0
    ASSERT_EQ(parseExpression(q.object, "srand(0.00003); a = rand(); srand(0/1 - 1); b = rand(); srand(sqrt(-1)); c = rand();"), 0);
    ASSERT_EQ(evaluateExpression(q.object, &v), 0);
    // 0.00003 * 32767 is below 1 and truncates to 0; -1 * 32767 wraps to an unsigned state; the
    // NaN from sqrt(-1) seeds with 0 as well.
    EXPECT_EQ(q.get("a"), Lcg{0}.next() / 32768.0);
    EXPECT_EQ(q.get("b"), Lcg{(uint32_t)-32767}.next() / 32768.0);
    EXPECT_EQ(q.get("c"), Lcg{0}.next() / 32768.0);
}

TEST(ExpressionLanguage, DeepNestingIsRefusedNotOverflowed) {
    // 900 minus signs nest 900 unary operations; the count is even, so the value is 1.
    std::string ok = "x = " + std::string(900, '-') + "1;";
    std::string deep = "x = " + std::string(5000, '-') + "1;";
    std::string calls = "x = ";
    for (int i = 0; i < 3000; i++) calls += "abs(";
    calls += "1" + std::string(3000, ')') + ";";
    std::string parens = "x = " + std::string(2000, '(') + "7" + std::string(2000, ')') + ";";
    std::string wide = "x = 1";  // right-nested: more pending operands than the flat program holds
    for (int i = 0; i < 99; i++) wide += " + (1";
    wide += std::string(99, ')') + ";";
    double v;
    {
        Program p;
        ASSERT_EQ(parseExpression(p.object, ok.c_str()), 0);
        ASSERT_EQ(evaluateExpression(p.object, &v), 0);
        EXPECT_EQ(v, 1);
    }
    // 5000 minus signs or 3000 nested abs calls exceed the nesting limit and are refused as
    // EXPR_SYNTAX while parsing, rather than overflowing the stack.
    for (const std::string* t : {&deep, &calls}) {
        Program p;
        EXPECT_EQ(parseExpression(p.object, t->c_str()), EXPR_SYNTAX);
    }
    {
        Program p;
        // 99 right-nested additions of 1 on top of the first 1 give 100, evaluated correctly even
        // though they hold more pending operands than the flat program does.
        ASSERT_EQ(parseExpression(p.object, wide.c_str()), 0);
        ASSERT_EQ(evaluateExpression(p.object, &v), 0);
        EXPECT_EQ(v, 100);
    }
    {
        Program p;  // parentheses alone add no depth to the tree
        ASSERT_EQ(parseExpression(p.object, parens.c_str()), 0);
        ASSERT_EQ(evaluateExpression(p.object, &v), 0);
        EXPECT_EQ(v, 7);
    }
}
