// sections/placement.h: the placement expression that positions images, objects and particles
//
// An expression over the engine variables (and the caller's own inputs) whose
// outputs tx, ty, tz, rx, ry, rz, sx, sy, sz place the next drawing:
//
//     placementInit(&v->placement, 1, 4);               // at load: s1..s4 joined
//     ...
//     setValue(v->placement.expression->variables, "w0", width);   // own inputs
//     glPushMatrix();
//     placeObject(&v->placement);                       // evaluate, then multiply onto the matrix
//     ...draw...
//     glPopMatrix();
//
// An output the text never assigns counts as 0.
#pragma once

struct ExpressionRecord;

enum { PLACEMENT_OUTPUT_COUNT = 9 };

// A plain record: keep it inside a section's private data.
struct Placement {
    ExpressionRecord* expression;                  // owned, never freed
    double* outputs[PLACEMENT_OUTPUT_COUNT];       // tx ty tz rx ry rz sx sy sz, once they exist
};

// Joins the current section's strings first .. first+count-1 and compiles them.
void placementInit(Placement* placement, int firstString, int count);

// Sets the engine variables, evaluates (a failure is the section error
// "place_object: Expression evaluation Error (%d): %s") and multiplies
// translation, rotations about x, y, z and scale onto the current matrix.
void placeObject(Placement* placement);

// The nine outputs of the last evaluation, in the order above.
void placementValues(Placement* placement, double values[PLACEMENT_OUTPUT_COUNT]);
