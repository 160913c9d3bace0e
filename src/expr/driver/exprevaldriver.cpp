// expr/driver/exprevaldriver.cpp: compiling section expressions and feeding them the engine variables
// Owns:     the built-in function and constant lists every record shares
// Not here: the language itself (expr/), the camera sections (sections/cameras.cpp)
// Errors:   fatalError while compiling, sectionError while evaluating
//
// Every record has its own variable list, so what one expression assigns is
// invisible to the others and kept from one frame to the next. The function
// and constant lists hold the same built-ins for every record and nothing
// ever changes them, so they are built once and shared.

#include "expr/driver/exprevaldriver.h"

#include "graphics/video.h"
#include "graphics/video_settings.h"
#include "kernel/kernel.h"
#include "kernel/messages.h"
#include "kernel/section.h"
#include "sections/camera.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// ---- module state ----

namespace {
// written by: initExpression (once) / read by: every record
FunctionList* sharedFunctions = nullptr;
ValueList* sharedConstants = nullptr;

// The engine variables as last taken, and what they were taken for: a new
// frame or render pass (a toggle or a screenshot draws a pass without a new
// frame, and a camera moved in place in the pass before), another section,
// another camera, a moved clock or beat take them again. The clock and beat
// are compared by their bits.
// written by: setEngineVariables, engineVariablesChanged / read by: setEngineVariables
struct EngineSnapshot {
    double values[ENGINE_VARIABLE_COUNT];
    uint32_t stamp;   // never 0 once taken
    unsigned int frameCount;
    unsigned int pass;
    const Section* section;   // &snapshot itself when marked stale: never a real section
    const Camera* camera;
    uint32_t runTime;
    uint32_t beat;
};
EngineSnapshot snapshot = {{0}, 0, 0, 0, (const Section*)&snapshot, nullptr, 0, 0};
}  // namespace

const char* const engineVariableNames[ENGINE_VARIABLE_COUNT] = {
    "t",           "tend",         "beat",         "fps",         "cam_eye_x",   "cam_eye_y",
    "cam_eye_z",   "cam_target_x", "cam_target_y", "cam_target_z", "cam_angle_x", "cam_angle_y",
    "cam_angle_z", "vpWidth",      "vpHeight",     "rttWidth",    "rttHeight"};

// ---- static helpers ----

namespace {

// Bounds the `for` passes of one evaluation; the count restarts with every
// setEngineVariables, which comes before every evaluation.
int stopRunawayLoop(ExpressionObject* object) {
    ExpressionRecord* record = (ExpressionRecord*)object->userData;
    return ++record->forPasses > (uint32_t)EXPRESSION_MAX_FOR_PASSES;
}

// ---- static helpers: locating a parse error ----

// The library reports only a code; these find the place it stopped at by
// reading the text the way its parser does (same strip, same statement split)
// and, inside the failing statement, by parsing parts of it on their own.

bool allowedCharacter(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return c && strchr("_.+-*/(),;=&", c) != nullptr;
}

bool tokenCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

// Parses `text` into a scratch object over a scratch variable list.
int scratchParse(const std::string& text) {
    ValueList* variables = nullptr;
    ExpressionObject* object = nullptr;
    if (createValueList(&variables) != EXPR_OK) return EXPR_NO_MEMORY;
    int e = createExpressionObject(&object, sharedFunctions, variables, sharedConstants, nullptr, nullptr);
    if (e == EXPR_OK) e = parseExpression(object, text.c_str());
    freeExpressionObject(object);
    freeValueList(variables);
    return e;
}

// A statement (stripped text[start, end)) failed with `code`: the column of
// the smallest parenthesised part (with the name before it) that fails alone
// with the same code, else the statement's first character.
int columnInStatement(const std::string& text, int start, int end, int code) {
    int bestStart = start, bestEnd = -1;
    for (int open = start; open < end; open++) {
        if (text[open] != '(') continue;
        int depth = 0, close = open;
        for (; close < end; close++) {
            if (text[close] == '(') depth++;
            else if (text[close] == ')' && --depth == 0) break;
        }
        if (close >= end) continue;
        int from = open;
        while (from > start && tokenCharacter(text[from - 1])) from--;
        std::string part = "_=" + text.substr(from, close + 1 - from) + ";";
        if (scratchParse(part) == code && (bestEnd < 0 || close < bestEnd)) {
            bestStart = from;
            bestEnd = close;
        }
    }
    if (bestEnd >= 0) return bestStart;
    if (code == EXPR_BAD_TOKEN) {
        // The first token that is neither a name nor a plain number.
        for (int i = start; i < end;) {
            if (!tokenCharacter(text[i])) {
                i++;
                continue;
            }
            int j = i;
            while (j < end && tokenCharacter(text[j])) j++;
            std::string token = text.substr(i, j - i);
            bool number = token.find_first_not_of("0123456789.") == std::string::npos &&
                          token.find_first_of("0123456789") != std::string::npos &&
                          token.find('.') == token.rfind('.');
            if ((int)token.size() > EXPR_MAX_NAME || (!number && !isValidName(token.c_str()))) return i;
            i = j;
        }
    }
    return start;
}

// Where in `text` (the record's text, spaces already removed) the parse
// stopped with `code`: a character index, text.size() for "at the end".
int parseErrorColumn(const std::string& text, int code) {
    // Strip as the library does, keeping where each kept character came from.
    std::string kept;
    std::vector<int> from;
    std::vector<int> comments;
    for (int i = 0; i < (int)text.size(); i++) {
        char c = text[i];
        if (c == '<') {
            comments.push_back(i);
        } else if (c == '>') {
            if (comments.empty()) return i;   // closes no comment
            comments.pop_back();
        } else if (comments.empty() && !(c >= 7 && c <= 13)) {
            kept += c;
            from.push_back(i);
        }
    }
    if (!comments.empty()) return comments.front();   // never closed
    from.push_back((int)text.size());
    for (int i = 0; i < (int)kept.size(); i++)
        if (!allowedCharacter((unsigned char)kept[i])) return from[i];

    std::vector<int> open;
    int statementStart = 0;
    for (int i = 0; i < (int)kept.size(); i++) {
        char c = kept[i];
        if (c == '(') {
            open.push_back(i);
        } else if (c == ')') {
            if (open.empty()) return from[i];   // closes nothing
            open.pop_back();
        } else if (c == ';') {
            if (!open.empty()) return from[open.back()];   // the statement ends inside this '('
            if (i == statementStart) return from[i];       // empty statement
            std::string statement = kept.substr(statementStart, i + 1 - statementStart);
            if (code >= EXPR_SYNTAX && scratchParse(statement) == code)
                return from[columnInStatement(kept, statementStart, i, code)];
            statementStart = i + 1;
        }
    }
    if (!open.empty()) return from[open.back()];
    return from[kept.size()];   // no final ';', or nothing better known
}

uint32_t floatBits(float f) {
    uint32_t bits;
    memcpy(&bits, &f, sizeof bits);
    return bits;
}

__attribute__((noinline)) void takeSnapshot() {
    const Section* s = dkernel.current;
    const Camera* cam = activeCamera;
    double* values = snapshot.values;
    values[0] = s ? s->runTime : 0.0;
    values[1] = s ? s->duration : 0.0;
    values[2] = dkernel.beat;
    values[3] = dkernel.framesPerSecond;
    for (int i = 0; i < 3; i++) {
        values[4 + i] = cam ? cam->position[i] : 0.0;
        values[7 + i] = cam ? cam->target[i] : 0.0;
        values[10 + i] = cam ? cam->angles[i] : 0.0;
    }
    if (!cam) values[9] = 100.0;   // no camera: looking down +z
    values[13] = (double)dviewport.viewportWidth;
    values[14] = (double)dviewport.viewportHeight;
    values[15] = (double)dvideo.rttWidth;
    values[16] = (double)dvideo.rttHeight;
    snapshot.frameCount = dkernel.frameCount;
    snapshot.pass = dkernel.passesDrawn;
    snapshot.section = s;
    snapshot.camera = cam;
    snapshot.runTime = floatBits(s ? s->runTime : 0.0f);
    snapshot.beat = floatBits(dkernel.beat);
    if (++snapshot.stamp == 0) snapshot.stamp = 1;
}

inline bool snapshotCurrent() {
    const Section* s = dkernel.current;
    return snapshot.frameCount == dkernel.frameCount && snapshot.pass == dkernel.passesDrawn &&
           snapshot.section == s && snapshot.camera == activeCamera &&
           snapshot.beat == floatBits(dkernel.beat) && (!s || snapshot.runTime == floatBits(s->runTime));
}

bool isEngineSlot(const ExpressionRecord* record, const double* address) {
    for (double* slot : record->engineAddresses)
        if (slot == address) return true;
    return false;
}

// True when some assignment of the tree targets an engine variable, or some
// call is given one by reference (a function may write through it).
bool writesEngineVariables(const ExpressionRecord* record, const ExpressionNode* node) {
    if (!node) return false;
    if (node->kind == EXPR_NODE_ASSIGN && isEngineSlot(record, node->address)) return true;
    if (node->kind == EXPR_NODE_CALL)
        for (int i = 0; i < node->refCount; i++)
            if (node->refs && isEngineSlot(record, node->refs[i])) return true;
    int children = node->kind == EXPR_NODE_CALL ? node->argCount : node->kind == EXPR_NODE_ASSIGN ? 1 : 0;
    for (int i = 0; i < children; i++)
        if (node->args && writesEngineVariables(record, &node->args[i])) return true;
    return false;
}

}  // namespace

std::string expressionErrorReport(const std::string& text, int code) {
    std::string out;
    const Section* s = dkernel.current;
    if (s && s->type >= 0 && s->type < SECTION_TYPE_COUNT) {
        out += std::string(" in ") + sectionTypes[s->type].name;
        if (s->id[0]) out += std::string(" '") + s->id + "'";
        out += sectionOrigin(s, false);
    }
    int column = parseErrorColumn(text, code);
    out += ", column " + std::to_string(column + 1) + ": " + exprErrorText(code);
    if (code == EXPR_SYNTAX && column < (int)text.size() && text[(size_t)column] == '(')
        out += ": this '(' is not closed before the ';'";
    // A long text is shown around the place (messages hold 1023 characters);
    // control characters show as blanks so the '^' stays under its column.
    const int WINDOW = 100;
    int first = column > WINDOW / 2 ? column - WINDOW / 2 : 0;
    std::string shown = text.substr((size_t)first, WINDOW);
    for (char& c : shown)
        if ((unsigned char)c < 32) c = ' ';
    int caret = column - first;
    if (first > 0) {
        shown = "..." + shown;
        caret += 3;
    }
    if ((size_t)first + WINDOW < text.size()) shown += "...";
    out += "\n    " + shown + "\n    " + std::string((size_t)caret, ' ') + "^";
    return out;
}

// ---- public: compiling ----

void initExpression(ExpressionRecord* record) {
    int removed = 0;
    if (record->text) {
        char* out = record->text;
        for (const char* in = record->text; *in; in++) {
            if (*in == ' ') removed++;
            else *out++ = *in;
        }
        *out = 0;
    }
    trace("exprevaldriver: initExpression: [%s] (%d spaces removed)", record->text ? record->text : "",
          removed);

    record->error = EXPR_OK;
    if (!sharedFunctions) {
        FunctionList* functions = nullptr;
        record->error = createFunctionList(&functions);
        if (record->error) fatalError("Function List Creation Error %d\n", (int)record->error);
        record->error = addInternalFunctions(functions);
        if (record->error) fatalError("Function List Initialization Error %d\n", (int)record->error);
        sharedFunctions = functions;
    }
    record->functions = sharedFunctions;

    record->error = createValueList(&record->variables);
    if (record->error) fatalError("Variable List Creation Error %d\n", (int)record->error);

    if (!sharedConstants) {
        ValueList* constants = nullptr;
        record->error = createValueList(&constants);
        if (record->error) fatalError("Constant List Creation Error %d\n", (int)record->error);
        record->error = addInternalConstants(constants);
        if (record->error) fatalError("Constant List Initialization Error %d\n", (int)record->error);
        sharedConstants = constants;
    }
    record->constants = sharedConstants;

    record->error = createExpressionObject(&record->expression, record->functions, record->variables,
                                           record->constants, stopRunawayLoop, record);
    if (record->error) fatalError("Expression Object Creation Error %d\n", (int)record->error);

    record->error = parseExpression(record->expression, record->text);
    if (record->error) {
        // Copied out of the string first: in slave mode the error jumps out of
        // this frame without running destructors.
        static char report[4096];
        snprintf(report, sizeof report, "%s",
                 expressionErrorReport(record->text ? record->text : "", record->error).c_str());
        fatalError("Expression Parse Error %d%s", (int)record->error, report);
    }
}

// ---- public: evaluating ----

namespace {

// The snapshot into the record's variables; on first use the variables are
// made, in order, and the text is searched for writes to them. A record whose
// text writes them keeps stamp 0, so it is given the values every time.
__attribute__((noinline)) void copyEngineVariables(ExpressionRecord* record) {
    double** slots = record->engineAddresses;
    record->error = EXPR_OK;
    if (!slots[ENGINE_VARIABLE_COUNT - 1]) {
        for (int i = 0; i < ENGINE_VARIABLE_COUNT; i++) {
            record->error = setValue(record->variables, engineVariableNames[i], snapshot.values[i]);
            if (record->error) return;
        }
        for (int i = 0; i < ENGINE_VARIABLE_COUNT; i++)
            getValueAddress(record->variables, engineVariableNames[i], &slots[i]);
        record->engineWritten =
            record->expression && writesEngineVariables(record, record->expression->root) ? 1 : 0;
    } else {
        for (int i = 0; i < ENGINE_VARIABLE_COUNT; i++) *slots[i] = snapshot.values[i];
    }
    record->engineStamp = record->engineWritten ? 0 : snapshot.stamp;
}

}  // namespace

void setEngineVariables(ExpressionRecord* record) {
    record->forPasses = 0;
    if (__builtin_expect(!snapshotCurrent(), 0)) takeSnapshot();
    if (record->engineStamp == snapshot.stamp) {
        record->error = EXPR_OK;
        return;
    }
    copyEngineVariables(record);
}

void engineVariablesChanged() { snapshot.section = (const Section*)&snapshot; }

void forgetEngineVariables(ExpressionRecord* record) { record->engineStamp = 0; }

void evaluateExpressionRecord(ExpressionRecord* record, const char* prefix) {
    setEngineVariables(record);
    record->error = evaluateExpression(record->expression, &record->value);
    if (record->error)
        sectionError("%s: Expression evaluation Error (%d): %s (%s)", prefix, (int)record->error,
                     record->text ? record->text : "", exprErrorText(record->error));
}

double* expressionVariableAddress(ExpressionRecord* record, const char* name) {
    double* address = nullptr;
    record->error = getValueAddress(record->variables, name, &address);
    return address;
}

double* expressionInputAddress(ExpressionRecord* record, const char* name) {
    double* address = nullptr;
    if (getValueAddress(record->variables, name, &address) == EXPR_OK) {
        record->error = EXPR_OK;
        return address;
    }
    record->error = setValue(record->variables, name, 0);
    if (record->error) return nullptr;
    record->error = getValueAddress(record->variables, name, &address);
    return address;
}

void freeExpressionRecord(ExpressionRecord* record) {
    freeExpressionObject(record->expression);
    freeValueList(record->variables);
    free(record->text);
    record->expression = nullptr;
    record->variables = nullptr;
    record->text = nullptr;
    for (double*& slot : record->engineAddresses) slot = nullptr;
    record->engineStamp = 0;
    record->engineWritten = 0;
}
