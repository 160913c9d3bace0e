// expr/parser.cpp: compiling an expression text into a tree
// Owns:     parseExpression and the range parser
// Not here: evaluation (evaluate.cpp)
//
// The text is copied, stripped of white space and comments, split into
// statements at ';', and each statement is parsed as a range of the stripped
// copy. A range is split at its loosest operator: the first '=' (assignment,
// right-associative), else the last binary '+'/'-', else the last '*'/'/',
// else a leading sign, parentheses, a token or a function call.

#include "expr/expr_internal.h"

#include <cstdlib>
#include <cstring>

// Deepest nesting of ranges a text may have. Parsing and evaluating are
// recursive, so a limit keeps a pathological text from exhausting the stack.
enum { EXPR_MAX_NESTING = 1000 };

// ---- static helpers ----

namespace {

// State carried through one parse. nesting counts the parseRange calls currently active, so the
// depth limit covers recursion through calls, operators and assignments alike.
struct Parser {
    ExpressionObject* object;
    char* text;  // the stripped copy; ranges index into it
    int nesting;
};

// The c test keeps the NUL character out, because strchr would otherwise match the string's own
// terminator.
bool isAllowed(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return c && strchr("_.+-*/(),;=&", c) != nullptr;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Makes text[start..end] a C string for the duration of a lookup.
struct TerminatedRange {
    char* at;
    char saved;
    // Writes a terminator just after end and puts the saved character back on destruction, so
    // text[end + 1] must exist; at most it is the copy's own final NUL. start is unused.
    TerminatedRange(char* text, int start, int end) : at(text + end + 1), saved(*at) { *at = 0; (void)start; }
    ~TerminatedRange() { *at = saved; }
};

// The address of the named variable, created with 0 when absent.
int variableAddress(ExpressionObject* o, const char* name, double** address) {
    // A name that is not yet in the list is created with the value 0. A failure of setValue, for
    // example from an invalid name, is passed on.
    if (!o->variables) return EXPR_NO_VARIABLES;
    if (getValueAddress(o->variables, name, address) == EXPR_OK) return EXPR_OK;
    int e = setValue(o->variables, name, 0);
    if (e) return e;
    return getValueAddress(o->variables, name, address);
}

// A name of at most EXPR_MAX_NAME characters in text[start..end].
int checkName(Parser& p, int start, int end) {
    // The length is checked before terminating, so a name of 256 characters fails without any
    // lookup.
    if (end - start + 1 > EXPR_MAX_NAME) return EXPR_BAD_TOKEN;
    TerminatedRange name(p.text, start, end);
    return isValidName(p.text + start) ? EXPR_OK : EXPR_BAD_TOKEN;
}

int parseRange(Parser& p, ExpressionNode* node, int start, int end);

// argCount is set only once the array exists, so after a failed allocation the node stays
// consistent for freeNodeContents.
int makeCall(ExpressionNode* node, ExpressionFunction f, int op, int argCount) {
    node->kind = EXPR_NODE_CALL;
    node->function = f;
    node->op = (unsigned char)op;
    node->args = (ExpressionNode*)calloc(argCount, sizeof(ExpressionNode));
    if (!node->args) return EXPR_NO_MEMORY;
    node->argCount = argCount;
    return EXPR_OK;
}

// A name found among the constants becomes a literal holding a copy of its value, so a later
// change to that constant does not reach this tree. Any other valid name becomes a variable and is
// created when missing.
int parseToken(Parser& p, ExpressionNode* node, int start, int end) {
    if (end - start + 1 > EXPR_MAX_NAME) return EXPR_BAD_TOKEN;
    TerminatedRange token(p.text, start, end);
    const char* t = p.text + start;
    ExpressionObject* o = p.object;
    if (isValidName(t)) {
        double constant;
        if (o->constants && getValue(o->constants, t, &constant) == EXPR_OK) {
            node->kind = EXPR_NODE_LITERAL;
            node->value = constant;
            return EXPR_OK;
        }
        double* address;
        int e = variableAddress(o, t, &address);
        if (e) return e;
        node->kind = EXPR_NODE_VARIABLE;
        node->address = address;
        return EXPR_OK;
    }
    // A number is digits with at most one dot: "3." and ".5" pass, while "1.2.3" and "1e5" fail.
    // "1e5" fails because its 'e' is neither a digit nor a dot.
    int digits = 0, dots = 0;
    for (const char* c = t; *c; c++) {
        if (isDigit(*c)) digits++;
        else if (*c == '.') dots++;
        else return EXPR_BAD_TOKEN;
    }
    if (digits == 0 || dots > 1) return EXPR_BAD_TOKEN;
    node->kind = EXPR_NODE_LITERAL;
    // After the character check, strtod consumes the whole token.
    node->value = strtod(t, nullptr);
    return EXPR_OK;
}

// name(args): `open` is the '(' after the name, `end` the matching ')'.
int parseCall(Parser& p, ExpressionNode* node, int start, int open, int end) {
    ExpressionObject* o = p.object;
    if (!o->functions) return EXPR_UNKNOWN_FUNCTION;
    int e = checkName(p, start, open - 1);
    if (e) return e;
    ExpressionFunction function = nullptr;
    int minArgs, maxArgs, minRefs, maxRefs;
    {
        TerminatedRange name(p.text, start, open - 1);
        e = findFunction(o->functions, p.text + start, &function, &minArgs, &maxArgs, &minRefs, &maxRefs);
    }
    // An entry registered with a null function counts as unknown.
    if (e == EXPR_NOT_FOUND || (!e && !function)) return EXPR_UNKNOWN_FUNCTION;
    if (e) return e;

    // Count the pieces and the references among them.
    int pieces = 0, refs = 0;
    // Empty parentheses give zero pieces; for "f(a,b)" the count is 2. Commas and '&' count only
    // at the call's own depth.
    if (open + 1 < end) {
        pieces = 1;
        int depth = 0;
        for (int i = open + 1; i < end; i++) {
            char c = p.text[i];
            if (c == '(') depth++;
            else if (c == ')') depth--;
            else if (depth == 0 && c == ',') pieces++;
            else if (depth == 0 && c == '&') {
                // A reference mark must begin a piece: "f(&x,1)" is accepted, "f(1&x)" is a syntax
                // error.
                if (i != open + 1 && p.text[i - 1] != ',') return EXPR_SYNTAX;
                refs++;
            }
        }
    }
    int ordinary = pieces - refs;
    // Ordinary arguments and references are checked against their own bounds, and a negative bound
    // imposes no limit.
    if ((minArgs >= 0 && ordinary < minArgs) || (maxArgs >= 0 && ordinary > maxArgs) ||
        (minRefs >= 0 && refs < minRefs) || (maxRefs >= 0 && refs > maxRefs))
        return EXPR_ARGUMENT_COUNT;

    node->kind = EXPR_NODE_CALL;
    node->function = function;
    node->op = EXPR_OP_NONE;
    if (ordinary > 0) {
        node->args = (ExpressionNode*)calloc(ordinary, sizeof(ExpressionNode));
        if (!node->args) return EXPR_NO_MEMORY;
        node->argCount = ordinary;
    }
    if (refs > 0) {
        node->refs = (double**)calloc(refs, sizeof(double*));
        if (!node->refs) return EXPR_NO_MEMORY;
        node->refCount = refs;
    }
    if (pieces == 0) return EXPR_OK;

    // This second pass splits at the same top-level commas. At i == end, the closing parenthesis
    // ends the last piece. An empty piece, as in "f(1,)", reaches parseRange with start > end and
    // gives a syntax error.
    int arg = 0, ref = 0, depth = 0, pieceStart = open + 1;
    for (int i = open + 1; i <= end; i++) {
        char c = p.text[i];
        if (i < end) {
            if (c == '(') depth++;
            else if (c == ')') depth--;
            if (depth != 0 || c != ',') continue;
        }
        // text[pieceStart .. i-1] is one piece.
        if (pieceStart < i && p.text[pieceStart] == '&') {
            e = checkName(p, pieceStart + 1, i - 1);
            if (e) return e;
            TerminatedRange name(p.text, pieceStart + 1, i - 1);
            // References and ordinary arguments fill separate arrays, each in the order they
            // appear in the text.
            e = variableAddress(o, p.text + pieceStart + 1, &node->refs[ref++]);
        } else {
            e = parseRange(p, &node->args[arg++], pieceStart, i - 1);
        }
        if (e) return e;
        pieceStart = i + 1;
    }
    return EXPR_OK;
}

// Dropping a unary plus or a pair of enclosing parentheses loops instead of recursing, so "((x))"
// uses no extra nesting.
int parseRangeBody(Parser& p, ExpressionNode* node, int start, int end) {
    char* s = p.text;
    for (;;) {
        if (start > end) return EXPR_SYNTAX;

        int equals = -1, lastAdd = -1, lastMul = -1, firstSign = -1, lastSign = -1;
        int open = -1, close = -1, depth = 0;
        // One scan at parenthesis depth 0 records the first '=', the last binary '+' or '-', the
        // last '*' or '/', the signs, and the first top-level '(' with its matching ')'.
        for (int i = start; i <= end; i++) {
            char c = s[i];
            if (c == '(') {
                if (++depth == 1 && open < 0) open = i;
                continue;
            }
            if (c == ')') {
                if (--depth < 0) return EXPR_PARENTHESIS;
                if (depth == 0 && close < 0) close = i;
                continue;
            }
            if (depth > 0) continue;
            if (c == '=') {
                if (equals < 0) equals = i;
            } else if (c == '+' || c == '-') {
                // A '+' or '-' is a sign when it starts the range or directly follows '=', a
                // binary operator or another sign. In "a--b" the first '-' is binary and the
                // second is a sign; in "a*-b" the '-' is a sign.
                bool sign = i == start || (equals >= 0 && i == equals + 1) ||
                            (lastAdd >= 0 && i == lastAdd + 1) || (lastMul >= 0 && i == lastMul + 1) ||
                            (lastSign >= 0 && i == lastSign + 1);
                if (sign) {
                    if (firstSign < 0) firstSign = i;
                    lastSign = i;
                } else {
                    lastAdd = i;
                }
            } else if (c == '*' || c == '/') {
                lastMul = i;
            }
        }
        if (depth > 0) return EXPR_PARENTHESIS;

        if (equals >= 0) {
            if (equals == start || equals == end) return EXPR_SYNTAX;
            // The text before the first '=' must be a bare name. The rest is parsed as its own
            // range, so "a=b=1" assigns from right to left.
            int e = checkName(p, start, equals - 1);
            if (e) return e;
            if (!p.object->variables) return EXPR_NO_VARIABLES;
            double* target;
            {
                TerminatedRange name(s, start, equals - 1);
                e = variableAddress(p.object, s + start, &target);
            }
            if (e) return e;
            node->kind = EXPR_NODE_ASSIGN;
            node->address = target;
            node->args = (ExpressionNode*)calloc(1, sizeof(ExpressionNode));
            if (!node->args) return EXPR_NO_MEMORY;
            node->argCount = 1;
            return parseRange(p, node->args, equals + 1, end);
        }
        // Additive operators are split before multiplicative ones, and the last occurrence is
        // chosen, so "a-b-c" becomes (a-b)-c and "a+b*c" becomes a+(b*c).
        if (lastAdd >= 0 || lastMul >= 0) {
            int at = lastAdd >= 0 ? lastAdd : lastMul;
            // An operator at either edge, as in "*a" or "a+", leaves an empty operand.
            if (at == start || at == end) return EXPR_SYNTAX;
            int op;
            ExpressionFunction f;
            switch (s[at]) {
            case '+': op = EXPR_OP_ADD, f = exprAdd; break;
            case '-': op = EXPR_OP_SUBTRACT, f = exprSubtract; break;
            case '*': op = EXPR_OP_MULTIPLY, f = exprMultiply; break;
            default: op = EXPR_OP_DIVIDE, f = exprDivide; break;
            }
            int e = makeCall(node, f, op, 2);
            if (e) return e;
            if ((e = parseRange(p, &node->args[0], start, at - 1))) return e;
            return parseRange(p, &node->args[1], at + 1, end);
        }
        if (firstSign >= 0) {
            // With no '=' and no binary operator, a chain of signs can only begin at start, so any
            // other position is reported as an internal error.
            if (firstSign != start) return EXPR_INTERNAL;
            if (s[start] == '+') {
                start++;
                continue;
            }
            int e = makeCall(node, exprNegate, EXPR_OP_NEGATE, 1);
            if (e) return e;
            return parseRange(p, node->args, start + 1, end);
        }
        // The range loses its outer parentheses only when the first top-level '(' closes at end:
        // "(a)(b)" fails, and so does "()" because nothing lies inside it.
        if (s[start] == '(') {
            if (close != end || end - start < 2) return EXPR_SYNTAX;
            start++;
            end--;
            continue;
        }
        // With no top-level parenthesis the range is a single token, such as a name or a number.
        if (open < 0) return parseToken(p, node, start, end);
        // Text after the call's closing parenthesis, as in "f(a)b", is a syntax error.
        if (close != end) return EXPR_SYNTAX;
        return parseCall(p, node, start, open, end);
    }
}

int parseRange(Parser& p, ExpressionNode* node, int start, int end) {
    // A range beyond the limit is reported as a syntax error rather than parsed, which keeps the
    // recursion bounded.
    if (p.nesting >= EXPR_MAX_NESTING) return EXPR_SYNTAX;
    p.nesting++;
    int e = parseRangeBody(p, node, start, end);
    p.nesting--;
    return e;
}

// Removes characters 7 to 13, spaces and (nested) <comments> in place.
int strip(char* s) {
    // Comments open with '<' and close with '>' and may nest. A stray '>' fails at once, and an
    // unclosed '<' fails after the scan. Characters 7 to 13 include tab and newline.
    int depth = 0;
    char* out = s;
    for (const char* in = s; *in; in++) {
        char c = *in;
        if (c == '<') {
            depth++;
        } else if (c == '>') {
            if (depth == 0) return EXPR_COMMENT;
            depth--;
        } else if (depth == 0 && c != ' ' && !(c >= 7 && c <= 13)) {
            *out++ = c;
        }
    }
    *out = 0;
    return depth > 0 ? EXPR_COMMENT : EXPR_OK;
}

// Steps after stripping: split into statements and parse each one.
int parseStatements(ExpressionObject* o, char* s) {
    // This first pass checks the statement structure before anything is allocated. A ';' inside
    // parentheses, at the very start, or right after another ';' is a syntax error.
    int n = (int)strlen(s);
    int depth = 0, count = 0;
    for (int i = 0; i < n; i++) {
        char c = s[i];
        if (c == '(') depth++;
        else if (c == ')' && --depth < 0) return EXPR_PARENTHESIS;
        else if (c == ';') {
            if (depth > 0 || i == 0 || s[i - 1] == ';') return EXPR_SYNTAX;
            count++;
        }
    }
    if (depth > 0) return EXPR_PARENTHESIS;
    // A text that is empty after stripping, such as one holding only comments, skips this check
    // and becomes a sequence of zero statements that evaluates to 0.
    if (n > 0 && s[n - 1] != ';') return EXPR_NO_SEMICOLON;

    ExpressionNode* root = (ExpressionNode*)calloc(1, sizeof(ExpressionNode));
    if (!root) return EXPR_NO_MEMORY;
    // The root is attached before it is filled, so if a later step fails, freeExpressionObject
    // still frees the partial tree.
    o->root = root;
    root->kind = EXPR_NODE_CALL;
    root->function = exprSequence;
    root->op = EXPR_OP_SEQUENCE;
    if (count == 0) return EXPR_OK;
    root->args = (ExpressionNode*)calloc(count, sizeof(ExpressionNode));
    if (!root->args) return EXPR_NO_MEMORY;
    root->argCount = count;

    Parser p = {o, s, 0};
    int statement = 0, start = 0;
    // Each statement is parsed as the range from the previous ';' to just before the current one.
    for (int i = 0; i < n; i++) {
        if (s[i] != ';') continue;
        int e = parseRange(p, &root->args[statement++], start, i - 1);
        if (e) return e;
        start = i + 1;
    }
    return EXPR_OK;
}

}  // namespace

// ---- public ----

int parseExpression(ExpressionObject* object, const char* text) {
    if (!object) return EXPR_MISSING_ARGUMENT;
    // A failed parse is final: the object can never be parsed again.
    if (object->parseFailed) return EXPR_PARSE_FAILED;
    if (object->parsed) return EXPR_ALREADY_PARSED;
    if (!text) return EXPR_MISSING_ARGUMENT;
    if (!text[0]) return EXPR_EMPTY_TEXT;

    size_t n = strlen(text);
    char* s = (char*)malloc(n + 1);
    if (!s) return EXPR_NO_MEMORY;
    memcpy(s, text, n + 1);

    // Stripping runs before the character check, so comments may contain characters that are not
    // otherwise allowed.
    int e = strip(s);
    for (const char* c = s; !e && *c; c++)
        if (!isAllowed((unsigned char)*c)) e = EXPR_BAD_CHARACTER;
    // Errors found at this stage set neither flag, so the same object may still be given another
    // text.
    if (e) {
        free(s);
        return e;
    }

    e = parseStatements(object, s);
    free(s);
    // A failure here leaves any partial tree in object->root, which the object owns from now on.
    object->parsed = e == EXPR_OK;
    object->parseFailed = e != EXPR_OK;
    // Compiling may quietly produce no program, in which case evaluation walks the tree.
    if (object->parsed) exprCompileProgram(object);
    return e;
}
