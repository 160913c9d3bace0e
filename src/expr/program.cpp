// expr/program.cpp: the flat form of a compiled tree, for fast whole-text evaluation
// Owns:     ExpressionProgram (made when a parse succeeds, freed with its object)
// Not here: the tree walker (evaluate.cpp), which stays the reference
//
// After a successful parse the tree is also laid out as postfix code for a
// small stack machine: operands are computed in the same left-to-right order
// as the tree walker, assignments store at the same points, and every call
// that is not an operator or a plain one-argument built-in is run through the
// tree walker. So results, side effects and error codes are the walker's; only
// the per-node call overhead is gone. Texts whose operand stack would exceed
// PROGRAM_STACK, or whose code cannot be allocated, are simply walked.

#include "expr/expr_internal.h"

#include <cstdlib>

// ---- constants and types ----

namespace {

enum { PROGRAM_STACK = 64 };

enum ProgramOp : unsigned {
    P_LITERAL,   // push value
    P_VARIABLE,  // push *address
    P_ADD,       // a b -> a + b
    P_SUBTRACT,
    P_MULTIPLY,
    P_DIVIDE,    // checked for a zero divisor
    P_NEGATE,
    P_ADD_LITERAL,  // top = top op value: the right operand is a literal
    P_SUBTRACT_LITERAL,
    P_MULTIPLY_LITERAL,
    P_DIVIDE_LITERAL,  // non-zero literals only
    P_ADD_VARIABLE,    // top = top op *address: the right operand is a variable
    P_SUBTRACT_VARIABLE,
    P_MULTIPLY_VARIABLE,
    P_DIVIDE_VARIABLE,  // checked
    P_VARIABLE_ADD_LITERAL,  // push *address op value: variable op literal
    P_VARIABLE_SUBTRACT_LITERAL,
    P_VARIABLE_MULTIPLY_LITERAL,
    P_VARIABLE_DIVIDE_LITERAL,  // non-zero literals only
    P_VARIABLE_ADD_VARIABLE,    // push *address op *second: variable op variable
    P_VARIABLE_SUBTRACT_VARIABLE,
    P_VARIABLE_MULTIPLY_VARIABLE,
    P_VARIABLE_DIVIDE_VARIABLE,  // checked
    P_STORE,                     // *address = top (stays on the stack)
    P_POP,
    P_PLAIN,  // top = plain(top): a built-in that cannot fail
    P_NODE,   // push the tree walker's value of node
    P_END,
    P_OP_COUNT
};

struct Instruction {
    ProgramOp op;
    double value;
    double* address;
    union {
        double* second;
        double (*plain)(double);
        ExpressionNode* node;
    };
};

}  // namespace

struct ExpressionProgram {
    Instruction* code;
    int length, room;
    int depth, maxDepth;  // operand stack while compiling
    bool failed;
};

// ---- compiling ----

namespace {

Instruction* emit(ExpressionProgram* p, ProgramOp op, int stackChange) {
    if (p->failed) return nullptr;
    if (p->length == p->room) {
        int more = p->room ? p->room * 2 : 32;
        Instruction* grown = (Instruction*)realloc(p->code, more * sizeof(Instruction));
        if (!grown) {
            p->failed = true;
            return nullptr;
        }
        p->code = grown;
        p->room = more;
    }
    Instruction* i = &p->code[p->length++];
    i->op = op;
    i->value = 0;
    i->address = nullptr;
    i->second = nullptr;
    p->depth += stackChange;
    if (p->depth > p->maxDepth) p->maxDepth = p->depth;
    return i;
}

void emitValue(ExpressionProgram* p, ProgramOp op, int stackChange, double value) {
    if (Instruction* i = emit(p, op, stackChange)) i->value = value;
}

void emitAddress(ExpressionProgram* p, ProgramOp op, int stackChange, double* address) {
    if (Instruction* i = emit(p, op, stackChange)) i->address = address;
}

void compileNode(ExpressionProgram* p, ExpressionNode* n);

void emitNode(ExpressionProgram* p, ExpressionNode* n) {
    if (Instruction* i = emit(p, P_NODE, 1)) i->node = n;
}

// op is the plain form; the fused forms follow it in the enum at fixed
// distances (literal right operand +5, variable right operand +9, variable
// left operand with literal +13 or variable +17).
void compileBinary(ExpressionProgram* p, ExpressionNode* n, ProgramOp op) {
    ExpressionNode* left = &n->args[0];
    ExpressionNode* right = &n->args[1];
    bool literal = right->kind == EXPR_NODE_LITERAL && !(op == P_DIVIDE && right->value == 0);
    bool variable = right->kind == EXPR_NODE_VARIABLE;
    if (left->kind == EXPR_NODE_VARIABLE && (literal || variable)) {
        Instruction* i = emit(p, (ProgramOp)(op + (literal ? 13 : 17)), 1);
        if (!i) return;
        i->address = left->address;
        if (literal) i->value = right->value;
        else i->second = right->address;
        return;
    }
    compileNode(p, left);
    if (literal) {
        emitValue(p, (ProgramOp)(op + 5), 0, right->value);
    } else if (variable) {
        emitAddress(p, (ProgramOp)(op + 9), 0, right->address);
    } else {
        compileNode(p, right);
        emit(p, op, -1);
    }
}

void compileNode(ExpressionProgram* p, ExpressionNode* n) {
    switch (n->kind) {
    case EXPR_NODE_LITERAL:
        emitValue(p, P_LITERAL, 1, n->value);
        return;
    case EXPR_NODE_VARIABLE:
        emitAddress(p, P_VARIABLE, 1, n->address);
        return;
    case EXPR_NODE_ASSIGN:
        compileNode(p, n->args);
        emitAddress(p, P_STORE, 0, n->address);
        return;
    case EXPR_NODE_CALL:
        break;
    default:
        emitNode(p, n);
        return;
    }
    switch (n->op) {
    case EXPR_OP_ADD: compileBinary(p, n, P_ADD); return;
    case EXPR_OP_SUBTRACT: compileBinary(p, n, P_SUBTRACT); return;
    case EXPR_OP_MULTIPLY: compileBinary(p, n, P_MULTIPLY); return;
    case EXPR_OP_DIVIDE: compileBinary(p, n, P_DIVIDE); return;
    case EXPR_OP_NEGATE:
        compileNode(p, n->args);
        emit(p, P_NEGATE, 0);
        return;
    case EXPR_OP_SEQUENCE:
        if (n->argCount == 0) {
            emitValue(p, P_LITERAL, 1, 0);
            return;
        }
        for (int i = 0; i < n->argCount; i++) {
            if (i > 0) emit(p, P_POP, -1);
            compileNode(p, &n->args[i]);
        }
        return;
    default:
        break;
    }
    double (*plain)(double) = exprPlainFunction(n->function);
    if (plain && n->argCount == 1 && n->refCount == 0) {
        compileNode(p, n->args);
        if (Instruction* i = emit(p, P_PLAIN, 0)) i->plain = plain;
        return;
    }
    emitNode(p, n);
}

static_assert(P_ADD_LITERAL == P_ADD + 5 && P_DIVIDE_VARIABLE == P_DIVIDE + 9 &&
                  P_VARIABLE_ADD_LITERAL == P_ADD + 13 && P_VARIABLE_DIVIDE_VARIABLE == P_DIVIDE + 17,
              "fused operators keep their distance from the plain ones");

}  // namespace

// ---- internal interface ----

void exprCompileProgram(ExpressionObject* object) {
    ExpressionProgram* p = (ExpressionProgram*)calloc(1, sizeof(ExpressionProgram));
    if (!p) return;
    compileNode(p, object->root);
    emit(p, P_END, 0);
    if (p->failed || p->maxDepth > PROGRAM_STACK) {
        free(p->code);
        free(p);
        return;
    }
    object->program = p;
}

void exprFreeProgram(ExpressionProgram* program) {
    if (!program) return;
    free(program->code);
    free(program);
}

// Threaded dispatch with the top of the stack kept in a register; stack[]
// holds the entries below it (stack[0] a dummy below the first push).
int exprRunProgram(ExpressionObject* o, double* value) {
    static const void* const labels[P_OP_COUNT] = {
        &&literal,         &&variable,         &&add,              &&subtract,         &&multiply,
        &&divide,          &&negate,           &&addLiteral,       &&subtractLiteral,  &&multiplyLiteral,
        &&divideLiteral,   &&addVariable,      &&subtractVariable, &&multiplyVariable, &&divideVariable,
        &&varAddLiteral,   &&varSubLiteral,    &&varMulLiteral,    &&varDivLiteral,    &&varAddVar,
        &&varSubVar,       &&varMulVar,        &&varDivVar,        &&store,            &&pop,
        &&plain,           &&node,             &&end};
    double stack[PROGRAM_STACK + 1];
    int top = 0;
    double tos = 0, b;
    int e;
    const Instruction* i = o->program->code;
#define NEXT goto* labels[(++i)->op]
#define PUSH(v) (stack[++top] = tos, tos = (v))
    goto* labels[i->op];
literal: PUSH(i->value); NEXT;
variable: PUSH(*i->address); NEXT;
add: tos = stack[top--] + tos; NEXT;
subtract: tos = stack[top--] - tos; NEXT;
multiply: tos = stack[top--] * tos; NEXT;
divide:
    b = tos;
    tos = stack[top--];
    goto divideTos;
negate: tos = -tos; NEXT;
addLiteral: tos = tos + i->value; NEXT;
subtractLiteral: tos = tos - i->value; NEXT;
multiplyLiteral: tos = tos * i->value; NEXT;
divideLiteral: tos = tos / i->value; NEXT;
addVariable: tos = tos + *i->address; NEXT;
subtractVariable: tos = tos - *i->address; NEXT;
multiplyVariable: tos = tos * *i->address; NEXT;
divideVariable:
    b = *i->address;
    goto divideTos;
varAddLiteral: PUSH(*i->address + i->value); NEXT;
varSubLiteral: PUSH(*i->address - i->value); NEXT;
varMulLiteral: PUSH(*i->address * i->value); NEXT;
varDivLiteral: PUSH(*i->address / i->value); NEXT;
varAddVar: PUSH(*i->address + *i->second); NEXT;
varSubVar: PUSH(*i->address - *i->second); NEXT;
varMulVar: PUSH(*i->address * *i->second); NEXT;
varDivVar:
    PUSH(*i->address);
    b = *i->second;
    goto divideTos;
store: *i->address = tos; NEXT;
pop: tos = stack[top--]; NEXT;
plain: tos = i->plain(tos); NEXT;
node:
    stack[++top] = tos;
    if ((e = evaluateNode(o, i->node, &tos))) return e;
    NEXT;
end:
    *value = tos;
    return EXPR_OK;
divideTos:  // tos = tos / b, unless b is 0
    if (b == 0) {
        if (!o->softErrors) return EXPR_DIVISION_BY_ZERO;
        tos = 0;
    } else {
        tos = tos / b;
    }
    NEXT;
#undef NEXT
#undef PUSH
}
