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

// ---- module state ----

namespace {
// written by: initExpression (once) / read by: every record
FunctionList* sharedFunctions = nullptr;
ValueList* sharedConstants = nullptr;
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

void setEngineVariables(ExpressionRecord* record) {
    const Section* s = dkernel.current;
    const Camera* cam = activeCamera;
    double values[ENGINE_VARIABLE_COUNT] = {
        s ? s->runTime : 0.0,
        s ? s->duration : 0.0,
        dkernel.beat,
        dkernel.framesPerSecond,
        cam ? cam->position[0] : 0.0,
        cam ? cam->position[1] : 0.0,
        cam ? cam->position[2] : 0.0,
        cam ? cam->target[0] : 0.0,
        cam ? cam->target[1] : 0.0,
        cam ? cam->target[2] : 100.0,  // no camera: looking down +z
        cam ? cam->angles[0] : 0.0,
        cam ? cam->angles[1] : 0.0,
        cam ? cam->angles[2] : 0.0,
        (double)dviewport.viewportWidth,
        (double)dviewport.viewportHeight,
        (double)dvideo.rttWidth,
        (double)dvideo.rttHeight,
    };
    record->forPasses = 0;
    double** slots = record->engineAddresses;
    if (slots[ENGINE_VARIABLE_COUNT - 1]) {
        for (int i = 0; i < ENGINE_VARIABLE_COUNT; i++) *slots[i] = values[i];
        record->error = EXPR_OK;
        return;
    }
    // First use: create the variables in order and keep their addresses.
    for (int i = 0; i < ENGINE_VARIABLE_COUNT; i++) {
        record->error = setValue(record->variables, engineVariableNames[i], values[i]);
        if (record->error) return;
    }
    for (int i = 0; i < ENGINE_VARIABLE_COUNT; i++)
        getValueAddress(record->variables, engineVariableNames[i], &slots[i]);
}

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
}
