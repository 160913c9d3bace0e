// expr/expr.h: the expression library, a small language of assignment
// statements compiled once into a tree and evaluated on demand in doubles.
//
// Self-contained: it knows nothing of the engine. Three kinds of object:
//   FunctionList      the callable functions (a search tree by name)
//   ValueList         named doubles; used for variables and for constants
//   ExpressionObject  one compiled text bound to one list of each kind
// Every operation returns an ExprError code, 0 for success.
//
// Lists are unbalanced binary search trees ordered by strcmp. An entry is
// never moved or removed while its list lives, so the address of a value is
// stable: compiled trees keep those addresses and callers may hold them too.
#pragma once

// ---- error codes ----

enum ExprError {
    EXPR_OK = 0,
    EXPR_NO_MEMORY = 1,          // also an invalid name given to addFunction or setValue
    EXPR_MISSING_ARGUMENT = 2,   // no list, object, text or result place
    EXPR_NOT_FOUND = 3,          // name empty or not in the list
    EXPR_COMMENT = 4,            // unmatched comment bracket
    EXPR_BAD_CHARACTER = 5,
    EXPR_PARSE_FAILED = 8,       // the object's earlier parse failed
    EXPR_ALREADY_PARSED = 9,
    EXPR_EMPTY_TEXT = 10,
    EXPR_PARENTHESIS = 11,       // unmatched parenthesis
    EXPR_SYNTAX = 12,
    EXPR_NO_SEMICOLON = 13,      // the text does not end with ';'
    EXPR_BAD_TOKEN = 14,         // invalid name or number, or longer than 255 characters
    EXPR_UNKNOWN_FUNCTION = 15,  // or no function list
    EXPR_ARGUMENT_COUNT = 16,    // wrong number of arguments or references
    EXPR_NOT_PARSED = 17,
    EXPR_MATH = 19,              // domain or range error in a function
    EXPR_DIVISION_BY_ZERO = 20,
    EXPR_NO_VARIABLES = 21,      // a variable is needed but there is no variable list
    EXPR_BREAK = 22,             // the break callback stopped a for loop
    EXPR_INTERNAL = 255,
};

// A short English meaning of a code ("unknown error code" for others).
const char* exprErrorText(int code);

// Longest name or token an expression text may use.
enum { EXPR_MAX_NAME = 255 };

// ---- types ----

struct FunctionList;
struct ValueList;
struct ExpressionNode;
struct ExpressionObject;
struct ExpressionProgram;

// Every callable function: receives its argument nodes unevaluated (it calls
// evaluateNode on them as often as it needs), the addresses of its reference
// arguments, and the place for its result.
typedef int (*ExpressionFunction)(ExpressionObject* object, ExpressionNode* args, int argCount,
                                  double** refs, int refCount, double* result);

// Asked after every pass of a running `for`; non-zero stops it with EXPR_BREAK.
typedef int (*ExpressionBreakCallback)(ExpressionObject* object);

enum ExpressionNodeKind {
    EXPR_NODE_EMPTY = 0,     // not built (a parse stopped before it)
    EXPR_NODE_LITERAL = 1,   // value
    EXPR_NODE_VARIABLE = 2,  // *address
    EXPR_NODE_CALL = 3,      // function(args[argCount], refs[refCount])
    EXPR_NODE_ASSIGN = 4,    // *address = args[0]
};

struct ExpressionNode {
    unsigned char kind;           // ExpressionNodeKind
    unsigned char op;             // the evaluator's shortcut for the operator functions; 0 otherwise
    int argCount;
    int refCount;
    double value;                 // literal
    double* address;              // variable read, assignment target
    ExpressionFunction function;  // call
    ExpressionNode* args;         // call: argCount nodes; assignment: the right-hand side
    double** refs;                // call: refCount value addresses
};

struct ExpressionObject {
    FunctionList* functions;  // not owned; any of the three may be absent
    ValueList* variables;
    ValueList* constants;
    ExpressionNode* root;     // owned: a call of the sequence function, one argument per statement
    ExpressionBreakCallback breakCallback;
    void* userData;           // for callers' functions and callbacks
    bool parsed;
    bool parseFailed;
    bool softErrors;          // math errors and division by zero yield 0 instead of failing
    ExpressionProgram* program;  // owned: the evaluator's flat copy of the tree, made by a successful parse
};

// ---- function lists ----

int createFunctionList(FunctionList** list);
// Adds an entry, or replaces the function and bounds of the entry of that
// name. A negative bound means no limit; a minimum above its maximum (both
// non-negative) is swapped with it.
int addFunction(FunctionList* list, ExpressionFunction function, const char* name, int minArgs,
                int maxArgs, int minRefs, int maxRefs);
// Any out pointer may be null.
int findFunction(const FunctionList* list, const char* name, ExpressionFunction* function,
                 int* minArgs, int* maxArgs, int* minRefs, int* maxRefs);
// The 50 built-in functions, in their fixed order.
int addInternalFunctions(FunctionList* list);
void freeFunctionList(FunctionList* list);

// ---- value lists ----

int createValueList(ValueList** list);
// Sets the value, creating the entry when absent.
int setValue(ValueList* list, const char* name, double value);
int getValue(const ValueList* list, const char* name, double* value);
// Sets *address to null first.
int getValueAddress(ValueList* list, const char* name, double** address);
// The 14 built-in constants, in their fixed order.
int addInternalConstants(ValueList* list);
// Visits every entry in name order.
typedef void (*ValueVisitor)(const char* name, double value, void* user);
void forEachValue(const ValueList* list, ValueVisitor visit, void* user);
void freeValueList(ValueList* list);

// True when name is a letter or '_' followed by letters, digits or '_'.
bool isValidName(const char* name);

// ---- expression objects ----

int createExpressionObject(ExpressionObject** object, FunctionList* functions, ValueList* variables,
                           ValueList* constants, ExpressionBreakCallback breakCallback, void* userData);
// Compiles the text; an object is parsed at most once.
int parseExpression(ExpressionObject* object, const char* text);
// Evaluates every statement; *value gets the last one's value (nothing is
// written on failure).
int evaluateExpression(ExpressionObject* object, double* value);
// For functions: evaluates one argument node.
int evaluateNode(ExpressionObject* object, ExpressionNode* node, double* value);
// Frees the tree and the object, not its lists.
void freeExpressionObject(ExpressionObject* object);
