// sections/placement.cpp: the placement expression
// Errors:   sectionError "place_object: Expression evaluation Error (%d): %s"

#include "sections/placement.h"

#include "expr/driver/exprevaldriver.h"
#include "sections/catalogue.h"

#include <GL/glew.h>

// The order must match the header's tx ty tz rx ry rz sx sy sz, since placeObject reads indices
// 0-2 as translation, 3-5 as rotation and 6-8 as scale.
static const char* const outputNames[PLACEMENT_OUTPUT_COUNT] = {"tx", "ty", "tz", "rx", "ry", "rz", "sx", "sy", "sz"};

void placementInit(Placement* placement, int firstString, int count) {
    placement->expression = sectionExpression(firstString, count);
    // Cleared so placementValues looks each output up on first use.
    for (double*& output : placement->outputs) output = nullptr;
}

void placementValues(Placement* placement, double values[PLACEMENT_OUTPUT_COUNT]) {
    for (int i = 0; i < PLACEMENT_OUTPUT_COUNT; i++) {
        // Looked up until the variable exists; its address then stays valid.
        if (!placement->outputs[i])
            placement->outputs[i] = expressionVariableAddress(placement->expression, outputNames[i]);
        // An output the expression never created reads as 0; an unassigned sx, sy or sz therefore
        // scales that axis to nothing.
        values[i] = placement->outputs[i] ? *placement->outputs[i] : 0;
    }
}

void placeObject(Placement* placement) {
    evaluateExpressionRecord(placement->expression, "place_object");
    double v[PLACEMENT_OUTPUT_COUNT];
    placementValues(placement, v);
    glTranslated(v[0], v[1], v[2]);
    // Angles are in degrees; multiplied on in x, y, z order, so vertices turn about z first.
    glRotated(v[3], 1, 0, 0);
    glRotated(v[4], 0, 1, 0);
    glRotated(v[5], 0, 0, 1);
    glScaled(v[6], v[7], v[8]);
}
