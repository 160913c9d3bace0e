// expr/builtins.cpp: the 50 built-in functions and the 14 built-in constants
// Owns:     the tables behind addInternalFunctions and addInternalConstants
// Not here: the operator functions (evaluate.cpp), the generator (random.cpp)
//
// Functions marked "checked" clear errno, compute, and fail with EXPR_MATH on
// a domain or range error (0 with soft errors). The others are plain
// arithmetic: outside their domain they give a NaN or an infinity.

#include "expr/expr_internal.h"
#include "expr/random.h"

#include <cerrno>
#include <cmath>

namespace {

// ---- static helpers ----

typedef ExpressionNode Node;

// Evaluates the first count arguments left to right; the first error is returned at once, and the
// later out entries are left unset.
int evalArgs(ExpressionObject* o, Node* args, int count, double* out) {
    for (int i = 0; i < count; i++) {
        int e = evaluateNode(o, &args[i], &out[i]);
        if (e) return e;
    }
    return EXPR_OK;
}

// A math error (or a forced failure) ends the call, or yields 0 with soft errors.
int mathFailure(ExpressionObject* o, double* r) {
    // With soft errors the failure becomes a result of 0 and success, so the expression goes on.
    if (!o->softErrors) return EXPR_MATH;
    *r = 0;
    return EXPR_OK;
}

// Only these two errno values count; any other value left in errno is ignored.
bool mathErrorRaised() { return errno == EDOM || errno == ERANGE; }

int checked(ExpressionObject* o, double v, double* r) {
    if (mathErrorRaised()) return mathFailure(o, r);
    *r = v;
    return EXPR_OK;
}

// Unary functions: F computes the value; Checked says whether errno counts.
template <double (*F)(double), bool Checked>
int unary(ExpressionObject* o, Node* args, int, double**, int, double* r) {
    double a;
    int e = evaluateNode(o, &args[0], &a);
    if (e) return e;
    if (!Checked) {
        *r = F(a);
        return EXPR_OK;
    }
    // errno is cleared just before F so that a value left by earlier code is not taken for F's;
    // exp(1000) overflows and, where the C library reports through errno, sets ERANGE, giving
    // EXPR_MATH, or 0 with soft errors.
    errno = 0;
    double v = F(a);
    return checked(o, v, r);
}

// Both arguments are evaluated, first then second, before F runs; the errno check is the same as
// in unary.
template <double (*F)(double, double), bool Checked>
int binary(ExpressionObject* o, Node* args, int, double**, int, double* r) {
    double a[2];
    int e = evalArgs(o, args, 2, a);
    if (e) return e;
    if (!Checked) {
        *r = F(a[0], a[1]);
        return EXPR_OK;
    }
    errno = 0;
    double v = F(a[0], a[1]);
    return checked(o, v, r);
}

// ---- the value of each function ----

double fAbs(double a) { return fabs(a); }
double fMod(double a, double b) { return fmod(a, b); }
// The integer part keeps the sign: ipart(-2.7) is -2 and fpart(-2.7) is -0.7.
double fIpart(double a) { double i; modf(a, &i); return i; }
double fFpart(double a) { double i; return modf(a, &i); }
double fPow(double a, double b) { return pow(a, b); }
double fSqrt(double a) { return sqrt(a); }
double fSin(double a) { return sin(a); }
double fSinh(double a) { return sinh(a); }
double fAsin(double a) { return asin(a); }
double fCos(double a) { return cos(a); }
double fCosh(double a) { return cosh(a); }
double fAcos(double a) { return acos(a); }
double fTan(double a) { return tan(a); }
double fTanh(double a) { return tanh(a); }
double fAtan(double a) { return atan(a); }
double fAtan2(double a, double b) { return atan2(a, b); }
// log is base 10; ln is the natural logarithm.
double fLog(double a) { return log10(a); }
double fPow10(double a) { return pow(10.0, a); }
double fLn(double a) { return log(a); }
double fExp(double a) { return exp(a); }
double fCeil(double a) { return ceil(a); }
double fFloor(double a) { return floor(a); }
// Multiplies by 180/pi; rad below multiplies by pi/180.
double fDeg(double a) { return a * 57.29577951308232; }
double fRad(double a) { return a * 0.017453292519943295; }
double fRectToPolR(double a, double b) { return sqrt(a * a + b * b); }
double fRectToPolA(double a, double b) {
    // atan2 gives -pi to pi; a negative angle gains 2 pi, so the result lies from 0 to 2 pi: (0,
    // -1) gives 3 pi/2 rather than -pi/2.
    double angle = atan2(b, a);
    return angle < 0 ? angle + 6.283185307179586 : angle;
}
double fPolToRectX(double a, double b) { return a * cos(b); }
double fPolToRectY(double a, double b) { return a * sin(b); }
double fEqual(double a, double b) { return a == b ? 1 : 0; }
double fAbove(double a, double b) { return a > b ? 1 : 0; }
double fBelow(double a, double b) { return a < b ? 1 : 0; }
// Any value not equal to 0, NaN included, counts as true.
double fAnd(double a, double b) { return a != 0 && b != 0 ? 1 : 0; }
double fOr(double a, double b) { return a != 0 || b != 0 ? 1 : 0; }
double fNot(double a) { return a == 0 ? 1 : 0; }

int fnMin(ExpressionObject* o, Node* args, int count, double**, int, double* r) {
    double best = 0;
    for (int i = 0; i < count; i++) {
        double v;
        int e = evaluateNode(o, &args[i], &v);
        if (e) return e;
        // The first argument seeds best; a NaN there stays, since no comparison with it is true,
        // while a later NaN is skipped.
        if (i == 0 || v < best) best = v;
    }
    *r = best;
    return EXPR_OK;
}

int fnMax(ExpressionObject* o, Node* args, int count, double**, int, double* r) {
    double best = 0;
    for (int i = 0; i < count; i++) {
        double v;
        int e = evaluateNode(o, &args[i], &v);
        if (e) return e;
        if (i == 0 || v > best) best = v;
    }
    *r = best;
    return EXPR_OK;
}

// avg is registered with at least one argument.
int fnAvg(ExpressionObject* o, Node* args, int count, double**, int, double* r) {
    double sum = 0;
    for (int i = 0; i < count; i++) {
        double v;
        int e = evaluateNode(o, &args[i], &v);
        if (e) return e;
        sum += v;
    }
    *r = sum / count;
    return EXPR_OK;
}

// ln(a) / ln(b); a base whose logarithm is 0 is a math error.
int fnLogn(ExpressionObject* o, Node* args, int, double**, int, double* r) {
    double a[2];
    int e = evalArgs(o, args, 2, a);
    if (e) return e;
    double lb = log(a[1]);
    // Only a base of 1 has a logarithm of exactly 0; logn(8, 2) is ln 8 / ln 2, which is 3 up to
    // rounding.
    if (lb == 0) return mathFailure(o, r);
    *r = log(a[0]) / lb;
    return EXPR_OK;
}

// Unlike random, this divides by 32768, not 32767.
int fnRand(ExpressionObject*, Node*, int, double**, int, double* r) {
    *r = exprRand() / 32768.0;
    return EXPR_OK;
}

// A value from a to b with both ends reachable.
int fnRandom(ExpressionObject* o, Node* args, int, double**, int, double* r) {
    double a[2];
    int e = evalArgs(o, args, 2, a);
    if (e) return e;
    // A draw of 0 gives a, and a draw of 32767 gives b up to rounding.
    const double step = 1.0 / 32767.0;
    *r = (exprRand() * step) * (a[1] - a[0]) + a[0];
    return EXPR_OK;
}

// The generator is left as it is; the call only yields 0.
int fnRandomize(ExpressionObject*, Node*, int, double**, int, double* r) {
    *r = 0;
    return EXPR_OK;
}

// Seeds with a * 32767 truncated toward zero. The seed wraps modulo 2^32; a
// product that is not a number or beyond 64 bits seeds with 0.
int fnSrand(ExpressionObject* o, Node* args, int, double**, int, double* r) {
    double a;
    int e = evaluateNode(o, &args[0], &a);
    if (e) return e;
    double t = trunc(a * 32767);
    unsigned int seed = 0;
    // The bounds lie inside the range of long long, and a NaN fails both tests; srand(0.5) seeds
    // 16383, and srand(-1) gives -32767, which wraps to 4294934529.
    if (t > -9.2e18 && t < 9.2e18) seed = (unsigned int)(long long)t;
    exprSrand(seed);
    *r = 0;
    return EXPR_OK;
}

// Only the chosen branch is evaluated.
int fnIf(ExpressionObject* o, Node* args, int, double**, int, double* r) {
    double a;
    int e = evaluateNode(o, &args[0], &a);
    if (e) return e;
    // A NaN condition is not equal to 0, so it picks the second argument.
    return evaluateNode(o, &args[a != 0 ? 1 : 2], r);
}

// Below 0: the second argument; 0: the third; above 0 (or not a number): the last.
int fnSelect(ExpressionObject* o, Node* args, int count, double**, int, double* r) {
    double a;
    int e = evaluateNode(o, &args[0], &a);
    if (e) return e;
    // With three arguments count - 1 is 2, so 0 and anything above both pick the third: select(5,
    // x, y) gives y.
    int pick = a < 0 ? 1 : a == 0 ? 2 : count - 1;
    return evaluateNode(o, &args[pick], r);
}

int fnClip(ExpressionObject* o, Node* args, int, double**, int, double* r) {
    double a[3];
    int e = evalArgs(o, args, 3, a);
    // The lower bound is tested first: clip(5, 0, 3) is 3, a NaN a comes back unchanged, and when
    // b is above c any a below b gives b.
    if (e) return e;
    *r = a[0] < a[1] ? a[1] : a[0] > a[2] ? a[2] : a[0];
    return EXPR_OK;
}

// a wrapped into the range b..c.
int fnClamp(ExpressionObject* o, Node* args, int, double**, int, double* r) {
    double a[3];
    int e = evalArgs(o, args, 3, a);
    if (e) return e;
    errno = 0;
    // clamp(7, 0, 5): fmod gives 2, so the result is 2; clamp(-1, 0, 5): fmod keeps the sign of
    // -1, so the result is 5 - 1 = 4.
    double rem = fmod(a[0] - a[1], a[2] - a[1]);
    if (mathErrorRaised()) return mathFailure(o, r);
    *r = rem >= 0 ? a[1] + rem : a[2] + rem;
    return EXPR_OK;
}

// Maps e from a..b onto c..d; an empty source range fails even with soft errors.
int fnPntchange(ExpressionObject* o, Node* args, int, double**, int, double* r) {
    double a[5];
    int e = evalArgs(o, args, 5, a);
    if (e) return e;
    double span = a[1] - a[0];
    // This failure bypasses mathFailure, so soft errors do not apply; pntchange(0, 10, 0, 100, 5)
    // is 50.
    if (span == 0) return EXPR_MATH;
    *r = a[2] + (a[3] - a[2]) * (a[4] - a[0]) / span;
    return EXPR_OK;
}

// poly(x, c1, ..., cm) = c1 x^(m-1) + ... + cm; each power is checked.
int fnPoly(ExpressionObject* o, Node* args, int count, double**, int, double* r) {
    double x;
    int e = evaluateNode(o, &args[0], &x);
    if (e) return e;
    double sum = 0;
    for (int i = 1; i < count; i++) {
        double c;
        if ((e = evaluateNode(o, &args[i], &c))) return e;
        errno = 0;
        // Powers fall from count - 2 to 0: poly(2, 1, 3, 5) sums 1*4, 3*2 and 5*1, giving 15.
        double power = pow(x, count - 1 - i);
        if (mathErrorRaised()) return mathFailure(o, r);
        sum += c * power;
    }
    *r = sum;
    return EXPR_OK;
}

// for(init, test, step, body...): the value of the last body argument of the
// last pass, 0 when the test fails at once.
int fnFor(ExpressionObject* o, Node* args, int count, double**, int, double* r) {
    double test, value = 0;
    int e;
    // The init value lands in test and is at once replaced by the test's value; the order is init,
    // then test, then for each pass the body, step, test and the break callback.
    if ((e = evaluateNode(o, &args[0], &test)) || (e = evaluateNode(o, &args[1], &test))) return e;
    while (test != 0) {
        for (int i = 3; i < count; i++)
            if ((e = evaluateNode(o, &args[i], &value))) return e;
        if ((e = evaluateNode(o, &args[2], &test)) || (e = evaluateNode(o, &args[1], &test))) return e;
        // A callback answering true stops the loop with EXPR_BREAK whether or not soft errors are
        // on, so a loop whose test never fails ends only through it.
        if (o->breakCallback && o->breakCallback(o)) return EXPR_BREAK;
    }
    *r = value;
    return EXPR_OK;
}

int fnMany(ExpressionObject* o, Node* args, int count, double**, int, double* r) {
    double v = 0;
    // Every argument runs in order for its side effects; only the last value is kept.
    for (int i = 0; i < count; i++) {
        int e = evaluateNode(o, &args[i], &v);
        if (e) return e;
    }
    *r = v;
    return EXPR_OK;
}

// ---- the tables ----

struct BuiltinFunction {
    const char* name;
    ExpressionFunction function;
    int minArgs, maxArgs;  // -1: no maximum
    ExprPlainFunction plain;  // one argument, never fails: the evaluator may call this directly
};

// Entries are registered in this order; plain is set only for unary entries that skip the errno
// check.
const BuiltinFunction builtinFunctions[] = {
    {"abs", unary<fAbs, false>, 1, 1, fAbs},
    {"mod", binary<fMod, true>, 2, 2, nullptr},
    {"ipart", unary<fIpart, true>, 1, 1, nullptr},
    {"fpart", unary<fFpart, true>, 1, 1, nullptr},
    {"min", fnMin, 1, -1, nullptr},
    {"max", fnMax, 1, -1, nullptr},
    {"pow", binary<fPow, true>, 2, 2, nullptr},
    {"sqrt", unary<fSqrt, false>, 1, 1, fSqrt},
    {"sin", unary<fSin, false>, 1, 1, fSin},
    {"sinh", unary<fSinh, true>, 1, 1, nullptr},
    {"asin", unary<fAsin, true>, 1, 1, nullptr},
    {"cos", unary<fCos, false>, 1, 1, fCos},
    {"cosh", unary<fCosh, true>, 1, 1, nullptr},
    {"acos", unary<fAcos, true>, 1, 1, nullptr},
    {"tan", unary<fTan, false>, 1, 1, fTan},
    {"tanh", unary<fTanh, true>, 1, 1, nullptr},
    {"atan", unary<fAtan, false>, 1, 1, fAtan},
    {"atan2", binary<fAtan2, false>, 2, 2, nullptr},
    {"log", unary<fLog, false>, 1, 1, fLog},
    {"pow10", unary<fPow10, true>, 1, 1, nullptr},
    {"ln", unary<fLn, false>, 1, 1, fLn},
    {"exp", unary<fExp, true>, 1, 1, nullptr},
    {"logn", fnLogn, 2, 2, nullptr},
    {"ceil", unary<fCeil, true>, 1, 1, nullptr},
    {"floor", unary<fFloor, true>, 1, 1, nullptr},
    {"rand", fnRand, 0, 0, nullptr},
    {"random", fnRandom, 2, 2, nullptr},
    {"randomize", fnRandomize, 0, 0, nullptr},
    {"srand", fnSrand, 1, 1, nullptr},
    {"deg", unary<fDeg, false>, 1, 1, fDeg},
    {"rad", unary<fRad, false>, 1, 1, fRad},
    {"recttopolr", binary<fRectToPolR, false>, 2, 2, nullptr},
    {"recttopola", binary<fRectToPolA, false>, 2, 2, nullptr},
    {"poltorectx", binary<fPolToRectX, false>, 2, 2, nullptr},
    {"poltorecty", binary<fPolToRectY, false>, 2, 2, nullptr},
    {"if", fnIf, 3, 3, nullptr},
    {"select", fnSelect, 3, 4, nullptr},
    {"equal", binary<fEqual, false>, 2, 2, nullptr},
    {"above", binary<fAbove, false>, 2, 2, nullptr},
    {"below", binary<fBelow, false>, 2, 2, nullptr},
    {"avg", fnAvg, 1, -1, nullptr},
    {"clip", fnClip, 3, 3, nullptr},
    {"clamp", fnClamp, 3, 3, nullptr},
    {"pntchange", fnPntchange, 5, 5, nullptr},
    {"poly", fnPoly, 2, -1, nullptr},
    {"and", binary<fAnd, false>, 2, 2, nullptr},
    {"or", binary<fOr, false>, 2, 2, nullptr},
    {"not", unary<fNot, false>, 1, 1, fNot},
    {"for", fnFor, 4, -1, nullptr},
    {"many", fnMany, 1, -1, nullptr},
};
// Keeps the table at the count the file's header names.
static_assert(sizeof builtinFunctions / sizeof builtinFunctions[0] == 50, "50 built-in functions");

struct BuiltinConstant {
    const char* name;
    double value;
};

const BuiltinConstant builtinConstants[] = {
    {"M_E", 2.718281828459045},
    {"M_LOG2E", 1.4426950408889634},
    {"M_LOG10E", 0.4342944819032518},
    {"M_LN2", 0.6931471805599453},
    {"M_LN10", 2.302585092994046},
    {"M_PI", 3.141592653589793},
    {"M_PI_2", 1.5707963267948966},
    {"M_PI_4", 0.7853981633974483},
    {"M_1_PI", 0.3183098861837907},
    {"M_2_PI", 0.6366197723675814},
    {"M_1_SQRTPI", 0.56418958354776},  // as it always was, not the rounded 1/sqrt(pi)
    {"M_2_SQRTPI", 1.1283791670955126},
    {"M_SQRT2", 1.4142135623730951},
    {"M_1_SQRT2", 0.7071067811865476},
};
// The same check for the constants.
static_assert(sizeof builtinConstants / sizeof builtinConstants[0] == 14, "14 built-in constants");

}  // namespace

// ---- public ----

ExprPlainFunction exprPlainFunction(ExpressionFunction function) {
    // A linear search by function pointer; checked entries and entries taking more than one
    // argument have no plain form, so they give nullptr, as does a function not in the table.
    for (const BuiltinFunction& f : builtinFunctions)
        if (f.plain && f.function == function) return f.plain;
    return nullptr;
}

int addInternalFunctions(FunctionList* list) {
    for (const BuiltinFunction& f : builtinFunctions) {
        // The first failing registration ends the loop and leaves the entries before it in the
        // list.
        int e = addFunction(list, f.function, f.name, f.minArgs, f.maxArgs, 0, 0);
        if (e) return e;
    }
    return EXPR_OK;
}

int addInternalConstants(ValueList* list) {
    for (const BuiltinConstant& c : builtinConstants) {
        // Each constant goes into the list as a value; as above, the first error stops the rest.
        int e = setValue(list, c.name, c.value);
        if (e) return e;
    }
    return EXPR_OK;
}
