// expr/evaluate.cpp: expression objects, the tree evaluator, the operator functions
// Owns:     expression objects and their trees
// Not here: parsing (parser.cpp), the named built-ins (builtins.cpp)
//
// Evaluation never allocates: literals hold their value, variable nodes and
// assignments hold the address of the value in the variable list. Call nodes
// of the five operators and the statement sequence are run inline here (their
// `op` says which); every other call goes through its function pointer.

#include "expr/expr_internal.h"

#include <cstdlib>

// ---- error texts ----

const char* exprErrorText(int code) {
    // Codes 6, 7 and 18 have no enumerator, so they fall to the default text like any other value
    // outside the enum.
    switch (code) {
    case EXPR_OK: return "success";
    case EXPR_NO_MEMORY: return "out of memory, or an invalid name given to a list";
    case EXPR_MISSING_ARGUMENT: return "a required argument is missing";
    case EXPR_NOT_FOUND: return "name empty or not found";
    case EXPR_COMMENT: return "unmatched comment bracket";
    case EXPR_BAD_CHARACTER: return "a character outside the allowed set";
    case EXPR_PARSE_FAILED: return "the earlier parse of this expression failed";
    case EXPR_ALREADY_PARSED: return "the expression is already parsed";
    case EXPR_EMPTY_TEXT: return "empty expression text";
    case EXPR_PARENTHESIS: return "unmatched parenthesis";
    case EXPR_SYNTAX: return "syntax error";
    case EXPR_NO_SEMICOLON: return "the text does not end with ';'";
    case EXPR_BAD_TOKEN: return "invalid name or number, or a name or token longer than 255 characters";
    case EXPR_UNKNOWN_FUNCTION: return "unknown function, or no function list";
    case EXPR_ARGUMENT_COUNT: return "wrong number of arguments or references";
    case EXPR_NOT_PARSED: return "the expression is not parsed";
    case EXPR_MATH: return "math error (domain or range) in a function";
    case EXPR_DIVISION_BY_ZERO: return "division by zero";
    case EXPR_NO_VARIABLES: return "a variable is needed but there is no variable list";
    case EXPR_BREAK: return "a for loop was stopped";
    case EXPR_INTERNAL: return "internal error";
    default: return "unknown error code";
    }
}

// ---- the evaluator ----

namespace {

// Leaves are read in place; anything else recurses.
inline int operand(ExpressionObject* o, ExpressionNode* n, double* v) {
    // The result for these two kinds is the same as evaluateNode's; reading them here only skips a
    // call.
    if (n->kind == EXPR_NODE_LITERAL) {
        *v = n->value;
        return EXPR_OK;
    }
    if (n->kind == EXPR_NODE_VARIABLE) {
        *v = *n->address;
        return EXPR_OK;
    }
    return evaluateNode(o, n, v);
}

inline int divide(ExpressionObject* o, double a, double b, double* result) {
    // The test is exact, so -0.0 also counts as zero. With softErrors, 5 / 0 yields 0 and EXPR_OK
    // instead of failing.
    if (b == 0) {
        if (!o->softErrors) return EXPR_DIVISION_BY_ZERO;
        *result = 0;
        return EXPR_OK;
    }
    *result = a / b;
    return EXPR_OK;
}

}  // namespace

// Dispatches on the node kind. EXPR_NODE_EMPTY, which a parse that stopped early can leave behind,
// falls to the default and gives EXPR_INTERNAL.
int evaluateNode(ExpressionObject* o, ExpressionNode* n, double* value) {
    double a, b;
    int e;
    switch (n->kind) {
    case EXPR_NODE_LITERAL:
        *value = n->value;
        return EXPR_OK;
    case EXPR_NODE_VARIABLE:
        *value = *n->address;
        return EXPR_OK;
    case EXPR_NODE_ASSIGN:
        // args holds the single right-hand node. The value is stored through address and also
        // returned, so in `a=b=3` the inner assignment hands 3 to the outer one.
        if ((e = operand(o, n->args, &a))) return e;
        *n->address = a;
        *value = a;
        return EXPR_OK;
    case EXPR_NODE_CALL:
        // These cases must give the same results as the matching exprAdd and related functions,
        // which the node still carries in its function field.
        switch (n->op) {
        case EXPR_OP_ADD:
            // The left operand is evaluated first. If it fails, the right one is never evaluated,
            // so any assignment inside it does not happen.
            if ((e = operand(o, &n->args[0], &a)) || (e = operand(o, &n->args[1], &b))) return e;
            *value = a + b;
            return EXPR_OK;
        case EXPR_OP_SUBTRACT:
            if ((e = operand(o, &n->args[0], &a)) || (e = operand(o, &n->args[1], &b))) return e;
            *value = a - b;
            return EXPR_OK;
        case EXPR_OP_MULTIPLY:
            if ((e = operand(o, &n->args[0], &a)) || (e = operand(o, &n->args[1], &b))) return e;
            *value = a * b;
            return EXPR_OK;
        case EXPR_OP_DIVIDE:
            if ((e = operand(o, &n->args[0], &a)) || (e = operand(o, &n->args[1], &b))) return e;
            // divide decides what a zero divisor gives, following softErrors.
            return divide(o, a, b, value);
        case EXPR_OP_NEGATE:
            if ((e = operand(o, &n->args[0], &a))) return e;
            *value = -a;
            return EXPR_OK;
        case EXPR_OP_SEQUENCE:
            // Starting at 0 makes a sequence with no statements, such as a text of only comments,
            // evaluate to 0.
            a = 0;
            // Statements run in order and the first error stops the rest. Assignments already made
            // by earlier statements stay in the variable list.
            for (int i = 0; i < n->argCount; i++)
                if ((e = operand(o, &n->args[i], &a))) return e;
            *value = a;
            return EXPR_OK;
        default:
            // A call node without a shortcut op depends on its function pointer. A null pointer is
            // reported rather than called.
            if (!n->function) return EXPR_INTERNAL;
            // The arguments are passed unevaluated, so the function decides how often, and
            // whether, to evaluate each one.
            return n->function(o, n->args, n->argCount, n->refs, n->refCount, value);
        }
    default:
        return EXPR_INTERNAL;
    }
}

int evaluateExpression(ExpressionObject* object, double* value) {
    if (!object || !value) return EXPR_MISSING_ARGUMENT;
    // Only a successful parse that built a root can be evaluated; a failed or partial parse is
    // reported as EXPR_NOT_PARSED.
    if (!object->parsed || object->parseFailed || !object->root) return EXPR_NOT_PARSED;
    double v;
    // The compiled program is used when the parse produced one; otherwise the tree is walked. The
    // result goes into v first so that *value stays untouched on failure.
    int e = object->program ? exprRunProgram(object, &v) : evaluateNode(object, object->root, &v);
    if (e) return e;
    *value = v;
    return EXPR_OK;
}

// ---- the operator functions ----
// Reached only by code that calls a node's function itself; the evaluator
// runs these operators inline above.

int exprAdd(ExpressionObject* o, ExpressionNode* args, int, double**, int, double* r) {
    double a, b;
    int e;
    // Goes through evaluateNode, not the operand shortcut; for every node kind the value is the
    // same.
    if ((e = evaluateNode(o, &args[0], &a)) || (e = evaluateNode(o, &args[1], &b))) return e;
    *r = a + b;
    return EXPR_OK;
}

int exprSubtract(ExpressionObject* o, ExpressionNode* args, int, double**, int, double* r) {
    double a, b;
    int e;
    if ((e = evaluateNode(o, &args[0], &a)) || (e = evaluateNode(o, &args[1], &b))) return e;
    *r = a - b;
    return EXPR_OK;
}

int exprMultiply(ExpressionObject* o, ExpressionNode* args, int, double**, int, double* r) {
    double a, b;
    int e;
    if ((e = evaluateNode(o, &args[0], &a)) || (e = evaluateNode(o, &args[1], &b))) return e;
    *r = a * b;
    return EXPR_OK;
}

int exprDivide(ExpressionObject* o, ExpressionNode* args, int, double**, int, double* r) {
    double a, b;
    int e;
    if ((e = evaluateNode(o, &args[0], &a)) || (e = evaluateNode(o, &args[1], &b))) return e;
    return divide(o, a, b, r);
}

int exprNegate(ExpressionObject* o, ExpressionNode* args, int, double**, int, double* r) {
    double a;
    int e;
    if ((e = evaluateNode(o, &args[0], &a))) return e;
    *r = -a;
    return EXPR_OK;
}

int exprSequence(ExpressionObject* o, ExpressionNode* args, int count, double**, int, double* r) {
    // With count 0 the loop never runs and the result is 0, as in the inline sequence case.
    double a = 0;
    for (int i = 0; i < count; i++) {
        int e = evaluateNode(o, &args[i], &a);
        if (e) return e;
    }
    *r = a;
    return EXPR_OK;
}

// ---- expression objects ----

int createExpressionObject(ExpressionObject** object, FunctionList* functions, ValueList* variables,
                           ValueList* constants, ExpressionBreakCallback breakCallback, void* userData) {
    // Checked before allocating so there is somewhere to report the new object.
    if (!object) return EXPR_MISSING_ARGUMENT;
    // calloc zeroes the object, so parsed, parseFailed and softErrors start false and root and
    // program start null.
    ExpressionObject* o = (ExpressionObject*)calloc(1, sizeof(ExpressionObject));
    *object = o;
    // *object has already been set, so on failure the caller's pointer holds null rather than an
    // old value.
    if (!o) return EXPR_NO_MEMORY;
    o->functions = functions;
    o->variables = variables;
    o->constants = constants;
    o->breakCallback = breakCallback;
    o->userData = userData;
    return EXPR_OK;
}

void freeNodeContents(ExpressionNode* node) {
    // Depth is bounded by the parser's nesting limit.
    if (node->args) {
        // An assignment owns exactly one right-hand node. Every other kind frees argCount
        // children, each one's contents before the array that holds them.
        int count = node->kind == EXPR_NODE_ASSIGN ? 1 : node->argCount;
        for (int i = 0; i < count; i++) freeNodeContents(&node->args[i]);
        free(node->args);
        node->args = nullptr;
    }
    // Only the refs array is freed. The addresses in it point into a value list that this node
    // does not own.
    free(node->refs);
    node->refs = nullptr;
}

void freeExpressionObject(ExpressionObject* object) {
    if (!object) return;
    // The flat program is released before the tree it was made from.
    exprFreeProgram(object->program);
    // root is null when no parse ran or when the root allocation failed.
    if (object->root) {
        freeNodeContents(object->root);
        free(object->root);
    }
    free(object);
}
