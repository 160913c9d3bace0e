// expr/solver/solver.h: evaluator::Solver, a section expression with its own
// operations: compile from a run of the section's strings, solve over the
// engine variables, and get and set variables by name.
#pragma once

#include "expr/driver/exprevaldriver.h"

namespace evaluator {

enum { SOLVER_MAX_STRINGS = 8 };

class Solver : public ExpressionRecord {
public:
    Solver();
    // The text is the current section's strings at the given indices (up to
    // eight; a -1 ends the list early), joined without separators.
    void Compile(int s0, int s1 = -1, int s2 = -1, int s3 = -1, int s4 = -1, int s5 = -1, int s6 = -1,
                 int s7 = -1);
    // Engine variables, then evaluation; a failure is the section error
    // "Error #%d in evaluator::Solver : '%s'".
    void Solve();
    // The variable's value; 0 for a name the expression does not hold.
    double Get(const char* name);
    // Writes the value when the variable exists and reports whether it did.
    bool Set(const char* name, double value);
};

}  // namespace evaluator
