// Splines: key frames of up to 16 channels spread evenly over a duration,
// interpolated with Kochanek-Bartels (tension, continuity, bias) Hermite
// curves. Keys read from files have tension, continuity and bias 0 and are
// not linear, so a loaded spline is a Catmull-Rom curve through its keys.
//
// Spline file: one key per text line, numbers separated by blanks, tabs,
// commas or '{'; lines starting with ';' are comments. Every key has as many
// numbers as the first one. A file without any key is rejected
// ("Spline: incorrect format in '%s'").
//
// Degenerate timing: when the keys do not spread over a positive time (a
// duration of 0, or a negative one), the spline holds its first key's values
// before the keys' time and its last key's values from then on.
#pragma once

#include <cstddef>

struct Section;

enum { SPLINE_MAX_CHANNELS = 16, SPLINE_LINE_LENGTH = 511 };

struct SplineKey {
    float values[SPLINE_MAX_CHANNELS];   // the first `channels` are the key's numbers
    float tension;
    float continuity;
    float bias;
    int linear;   // non-zero: the segment that ends at this key is a straight line
    float time;   // seconds from the spline's start
};

struct Spline {
    SplineKey* keys;   // owned, key_count records in file order
    int key_count;
    float duration;    // seconds; 0 until spline_set_duration
    int channels;      // 1 to 16
};

// Reads a spline file through the archive layer. Every failure is fatal.
Spline* spline_load(const char* path);
// Reads spline text already in memory; `name` is the file named in messages.
Spline* spline_parse(const char* data, size_t size, const char* name);
void spline_free(Spline* spline);
// Sets the duration and gives key j of n the time j * duration / (n - 1).
void spline_set_duration(Spline* spline, float duration);
// Writes `channels` values at time t (seconds) into out (at least 16 floats).
void spline_eval(const Spline* spline, float t, float* out);

// Loads every spline of a section from its spline lines. A spline loaded
// before keeps its record (copies of the pointer stay valid) and takes the
// new keys and duration.
void setupSplines(Section* s);
// Evaluates spline `index` of the current section at `time` (seconds from the
// spline's start); fatal when that spline is not loaded.
void sectionSpline(int index, float time, float* out);
