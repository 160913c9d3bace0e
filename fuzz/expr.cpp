// fuzz/expr.cpp: parse and evaluate any text, twice: through the flat program
// and through the tree walker alone; both must give the same codes, values
// and variables. The first byte picks soft errors; `for` loops are bounded
// by the break callback.

#include "expr/expr.h"
#include "expr/expr_internal.h"
#include "expr/random.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Passes allowed across all for loops of one evaluation; passes is reset before each evaluation,
// so both evaluators stop at the same point.
enum { MAX_FOR_PASSES = 2000 };

int passes = 0;
// Answering true makes a running for loop end with EXPR_BREAK, on pass 2001.
int bounded(ExpressionObject*) { return ++passes > MAX_FOR_PASSES; }

// ref(&a, &b, ..., x, y, ...): adds the sum of its arguments to every reference.
int refFunction(ExpressionObject* o, ExpressionNode* args, int argCount, double** refs, int refCount,
                double* result) {
    double sum = 0;
    for (int i = 0; i < argCount; i++) {
        double v;
        int e = evaluateNode(o, &args[i], &v);
        if (e) return e;
        sum += v;
    }
    // Every reference gains the same sum, which is also the call's value.
    for (int i = 0; i < refCount; i++) *refs[i] += sum;
    *result = sum;
    return 0;
}

FunctionList* functions() {
    // Built once and shared by both objects of every input.
    static FunctionList* list = nullptr;
    if (!list) {
        createFunctionList(&list);
        addInternalFunctions(list);
        addFunction(list, refFunction, "ref", 0, -1, 0, 3);
    }
    return list;
}

ValueList* constants() {
    static ValueList* list = nullptr;
    if (!list) {
        createValueList(&list);
        addInternalConstants(list);
    }
    return list;
}

typedef std::vector<std::pair<std::string, double>> Values;

Values valuesOf(ValueList* list) {
    Values out;
    forEachValue(list, [](const char* n, double v, void* u) { ((Values*)u)->emplace_back(n, v); }, &out);
    return out;
}

// Any NaN matches any NaN; other values must match bit for bit, so 0 and -0 differ.
bool same(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return memcmp(&a, &b, sizeof a) == 0;
}

void check(bool ok, const char* what, const std::string& text) {
    if (ok) return;
    fprintf(stderr, "program and tree walker differ (%s) on: %s\n", what, text.c_str());
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The low bit of the first byte sets soft errors for both objects; the remaining bytes are the
    // expression.
    bool soft = data[0] & 1;
    std::string text((const char*)data + 1, size - 1);  // stops at an embedded NUL, as a C string does

    ValueList* vars[2] = {nullptr, nullptr};
    ExpressionObject* obj[2] = {nullptr, nullptr};
    int parseCode[2];
    for (int k = 0; k < 2; k++) {
        createValueList(&vars[k]);
        createExpressionObject(&obj[k], functions(), vars[k], constants(), bounded, nullptr);
        obj[k]->softErrors = soft;
        parseCode[k] = parseExpression(obj[k], text.c_str());
    }
    check(parseCode[0] == parseCode[1], "parse code", text);
    if (parseCode[0] == 0) {
        // Without its program, the second object is evaluated by the tree walker alone.
        exprFreeProgram(obj[1]->program);
        obj[1]->program = nullptr;
        // A second round runs on the variables the first round left, with seed 8 instead of 7.
        for (int round = 0; round < 2; round++) {
            int code[2];
            double value[2] = {0, 0};
            for (int k = 0; k < 2; k++) {
                // Both objects in a round get the same seed and an empty pass count, so rand and
                // the for bound act alike in each.
                exprSrand(7 + round);
                passes = 0;
                code[k] = evaluateExpression(obj[k], &value[k]);
            }
            check(code[0] == code[1], "evaluation code", text);
            check(same(value[0], value[1]), "value", text);
        }
    }
    // Variables are compared whatever the parse returned, in the order forEachValue reports them,
    // by name and value.
    Values v0 = valuesOf(vars[0]), v1 = valuesOf(vars[1]);
    check(v0.size() == v1.size(), "variable count", text);
    for (size_t i = 0; i < v0.size(); i++)
        check(v0[i].first == v1[i].first && same(v0[i].second, v1[i].second), "variables", text);

    for (int k = 0; k < 2; k++) {
        freeExpressionObject(obj[k]);
        freeValueList(vars[k]);
    }
    return 0;
}
