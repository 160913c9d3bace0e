// expr/solver/solver.cpp: evaluator::Solver over the expression driver
// Errors:   sectionError "Error #%d in evaluator::Solver : '%s'"; compile failures are fatal (driver)

#include "expr/solver/solver.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "kernel/messages.h"
#include "sections/catalogue.h"

namespace evaluator {

Solver::Solver() : ExpressionRecord() {}

void Solver::Compile(int s0, int s1, int s2, int s3, int s4, int s5, int s6, int s7) {
    const int indices[SOLVER_MAX_STRINGS] = {s0, s1, s2, s3, s4, s5, s6, s7};
    {
        // Gone before the compile: a parse error jumps out of this frame (slave
        // mode) without running destructors.
        std::string joined;
        for (int index : indices) {
            if (index == -1) break;
            joined += sectionString(index);
        }
        text = strdup(joined.c_str());
    }
    initExpression(this);
}

void Solver::Solve() {
    setEngineVariables(this);
    error = evaluateExpression(expression, &value);
    if (error) sectionError("Error #%d in evaluator::Solver : '%s'", (int)error, text ? text : "");
}

double Solver::Get(const char* name) {
    double result = 0;
    if (getValue(variables, name, &result) != EXPR_OK) return 0;
    return result;
}

bool Solver::Set(const char* name, double newValue) {
    double* address = nullptr;
    if (getValueAddress(variables, name, &address) != EXPR_OK || !address) return false;
    *address = newValue;
    return true;
}

}  // namespace evaluator
