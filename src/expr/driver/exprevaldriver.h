// expr/driver/exprevaldriver.h: the engine's side of the expression library.
//
// A section type keeps one ExpressionRecord per expression in its private
// data (zero-filled, never freed), sets its text at load and calls
// initExpression. At render time, per evaluation:
//   1. set its own inputs in the record's variables (before or after step 2);
//   2. setEngineVariables;
//   3. evaluateExpression into the record's value and error;
//   4. on a non-zero code, sectionError "<prefix>: Expression evaluation Error (%d): %s";
//   5. read the outputs back from the record's variables.
// evaluateExpressionRecord does steps 2 to 4. Per-vertex and per-particle
// callers should look their input and output addresses up once (after the
// first setEngineVariables) and then read and write through them.
#pragma once
#include "expr/expr.h"

#include <cstdint>
#include <string>

enum { ENGINE_VARIABLE_COUNT = 17 };

struct ExpressionRecord {
    char* text;                    // owned (malloc); initExpression removes its spaces in place
    FunctionList* functions;       // the built-in functions, shared by every record: do not add to it
    ValueList* variables;          // this record's own: engine variables, inputs and whatever the text assigns
    ValueList* constants;          // the built-in constants, shared by every record: do not change it
    ExpressionObject* expression;  // the compiled text, bound to the three lists
    double value;                  // value of the last statement of the last evaluation
    int32_t error;                 // code of the last library operation (0 = success)

    // The driver's own, zero until first use.
    double* engineAddresses[ENGINE_VARIABLE_COUNT];  // where setEngineVariables writes
    uint32_t forPasses;                              // `for` passes in the current evaluation
    uint32_t engineStamp;      // snapshot last copied in; 0: copy at the next setEngineVariables
    int engineWritten;         // 1: the text assigns an engine variable (or passes one by reference)
};

// Most `for` passes one evaluation may run before it fails with EXPR_BREAK
// (a loop whose test never turns 0 would otherwise hang the engine).
enum { EXPRESSION_MAX_FOR_PASSES = 1 << 24 };

// Compiles record->text. Returns only on success: every failure is fatal; a
// parse error names the code, the current section (type, id, file and line of
// its header), the column and the meaning, then the text and a '^' under the
// place the parse stopped:
//   Expression Parse Error 12 in camera2 'intro' (file 'data/demo.spo', line 20), column 9: ...
//       posX=sin(t*0.5*30;
//               ^
void initExpression(ExpressionRecord* record);
// The part of that message after "Expression Parse Error N" for `text` (spaces
// already removed) and `code`; for tools that compile expressions themselves.
std::string expressionErrorReport(const std::string& text, int code);

// Writes t, tend, beat, fps, the nine cam_ variables, vpWidth, vpHeight,
// rttWidth and rttHeight into the record's variables. The values are taken
// once per frame, section and camera into a snapshot and copied from it; a
// record whose text never writes them and that already holds the snapshot
// is left as it is.
void setEngineVariables(ExpressionRecord* record);
// Takes a new snapshot at the next setEngineVariables (for code that changes
// the camera or the viewport in place while a section runs).
void engineVariablesChanged();
// Makes the next setEngineVariables copy the snapshot into this record (for
// callers that write engine-variable names through setValue).
void forgetEngineVariables(ExpressionRecord* record);

// setEngineVariables, then evaluates into record->value and record->error;
// a failure is the section error "<prefix>: Expression evaluation Error (%d): %s".
void evaluateExpressionRecord(ExpressionRecord* record, const char* prefix);

// Address of a variable of the record, or nullptr when the list has no such
// name (record->error gets the code).
double* expressionVariableAddress(ExpressionRecord* record, const char* name);
// Address of an input variable, created with 0 when absent.
double* expressionInputAddress(ExpressionRecord* record, const char* name);

// Releases what initExpression built and the text (the engine never does;
// tools and tests do). The shared lists stay.
void freeExpressionRecord(ExpressionRecord* record);

// Names of the engine variables in the order they are written.
extern const char* const engineVariableNames[ENGINE_VARIABLE_COUNT];
