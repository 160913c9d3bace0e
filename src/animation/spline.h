// Splines: keys of up to 16 channels spread evenly over a duration,
// Kochanek-Bartels interpolation.
#pragma once

struct Section;

enum { SPLINE_MAX_CHANNELS = 16 };

struct SplineKey {
    float time;
    float tension, continuity, bias;
    float values[SPLINE_MAX_CHANNELS];
};

struct Spline {
    char* fileName;
    int channels;
    int keyCount;
    SplineKey* keys;
    float duration;
};

Spline* spline_load(const char* fileName);
void spline_set_duration(Spline* spline, float duration);
// Evaluates every channel at time t (seconds) into out[channels].
void spline_eval(const Spline* spline, float t, float* out);
// Loads the current or given section's splines.
void setupSplines(Section* s);
// Evaluates spline `index` of the current section at its run time.
void sectionSpline(int index, float* out);
