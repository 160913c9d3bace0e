#include "animation/spline.h"

// Still to be written: spline files and evaluation.
Spline* spline_load(const char*) { return nullptr; }
void spline_set_duration(Spline*, float) {}
void spline_eval(const Spline*, float, float*) {}
void setupSplines(Section*) {}
void sectionSpline(int, float*) {}
