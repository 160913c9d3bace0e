// expr/expr_internal.h: what the library's own files share.
#pragma once
#include "expr/expr.h"

// Evaluator shortcuts for the operator functions (ExpressionNode::op). A call
// node with one of these still carries the matching function, so code that
// calls node->function sees the same result.
enum ExprOperator {
    EXPR_OP_NONE = 0,
    EXPR_OP_ADD,
    EXPR_OP_SUBTRACT,
    EXPR_OP_MULTIPLY,
    EXPR_OP_DIVIDE,
    EXPR_OP_NEGATE,
    EXPR_OP_SEQUENCE,
};

// The operator functions: cannot be called by name from a text.
int exprAdd(ExpressionObject*, ExpressionNode*, int, double**, int, double*);
int exprSubtract(ExpressionObject*, ExpressionNode*, int, double**, int, double*);
int exprMultiply(ExpressionObject*, ExpressionNode*, int, double**, int, double*);
int exprDivide(ExpressionObject*, ExpressionNode*, int, double**, int, double*);
int exprNegate(ExpressionObject*, ExpressionNode*, int, double**, int, double*);
// Evaluates its arguments in order; the value of the last (0 when none).
int exprSequence(ExpressionObject*, ExpressionNode*, int, double**, int, double*);

// Frees what a node owns (its argument nodes, recursively, and its arrays).
void freeNodeContents(ExpressionNode* node);

// The flat form of a parsed tree (program.cpp). Compiling may fail quietly:
// without a program the tree is walked.
void exprCompileProgram(ExpressionObject* object);
int exprRunProgram(ExpressionObject* object, double* value);
void exprFreeProgram(ExpressionProgram* program);

// The plain one-argument function behind a built-in that cannot fail (sin,
// sqrt, ...), or null for any other function.
typedef double (*ExprPlainFunction)(double);
ExprPlainFunction exprPlainFunction(ExpressionFunction function);
