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

#include <cstdlib>
#include <cstring>

// ---- module state ----

namespace {
// written by: initExpression (once) / read by: every record
FunctionList* sharedFunctions = nullptr;
ValueList* sharedConstants = nullptr;

// The engine variables as last taken, and what they were taken for: a new
// frame, another section, another camera, a moved clock or beat take them
// again. The clock and beat are compared by their bits.
// written by: setEngineVariables, engineVariablesChanged / read by: setEngineVariables
struct EngineSnapshot {
    double values[ENGINE_VARIABLE_COUNT];
    uint32_t stamp;   // never 0 once taken
    unsigned int frameCount;
    const Section* section;   // &snapshot itself when marked stale: never a real section
    const Camera* camera;
    uint32_t runTime;
    uint32_t beat;
};
EngineSnapshot snapshot = {{0}, 0, 0, (const Section*)&snapshot, nullptr, 0, 0};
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
    snapshot.section = s;
    snapshot.camera = cam;
    snapshot.runTime = floatBits(s ? s->runTime : 0.0f);
    snapshot.beat = floatBits(dkernel.beat);
    if (++snapshot.stamp == 0) snapshot.stamp = 1;
}

inline bool snapshotCurrent() {
    const Section* s = dkernel.current;
    return snapshot.frameCount == dkernel.frameCount && snapshot.section == s && snapshot.camera == activeCamera &&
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
    if (record->error) fatalError("Expression Parse Error %d\n", (int)record->error);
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
        sectionError("%s: Expression evaluation Error (%d): %s", prefix, (int)record->error,
                     record->text ? record->text : "");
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
