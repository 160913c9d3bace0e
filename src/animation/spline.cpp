// Spline files and Kochanek-Bartels evaluation.
#include "animation/spline.h"

#include "kernel/archive.h"
#include "kernel/kernel.h"
#include "kernel/messages.h"
#include "kernel/parser.h"
#include "kernel/section.h"

#include <cstring>
#include <vector>

/* ==== Loading ==== */

namespace {

// The slave mode turns a fatal error into a jump back to its request, past
// these frames without unwinding them: the buffers a refused file was read
// into therefore live here, reused by the next load, rather than on the stack.
std::vector<SplineKey> parsedKeys;
std::vector<unsigned char> fileData;

}  // namespace

Spline* spline_parse(const char* data, size_t size, const char* name) {
    std::vector<SplineKey>& keys = parsedKeys;
    keys.clear();
    int channels = 0;
    size_t position = 0;
    int lineNumber = 0;   // counts every read, as the script parser counts lines (CR LF is two)
    char line[SPLINE_LINE_LENGTH + 1];
    while (position < size) {
        // One read: up to and including a line feed or carriage return, at
        // most SPLINE_LINE_LENGTH characters (a longer line goes on in the next read).
        size_t n = 0;
        bool ended = false;
        while (n < SPLINE_LINE_LENGTH && position < size && !ended) {
            char c = data[position++];
            line[n++] = c;
            ended = c == '\n' || c == '\r';
        }
        line[n] = 0;
        lineNumber++;
        if (line[0] == ';' || line[0] == '\n' || line[0] == '\r') continue;
        if (ended) line[n - 1] = 0;

        SplineKey key;
        memset(&key, 0, sizeof key);
        // A read of 511 characters holds at most 256 numbers: read them all,
        // so that a key with too many is reported with its line.
        float values[SPLINE_LINE_LENGTH / 2 + 1];
        int count = parseVector(line, values, SPLINE_LINE_LENGTH / 2 + 1);
        if (count > SPLINE_MAX_CHANNELS)
            fatalError("Script parser: too many floats in vector '%s' in '%s' (line %d: %d numbers, at most %d)",
                       line, name, lineNumber, count, (int)SPLINE_MAX_CHANNELS);
        memcpy(key.values, values, sizeof(float) * (size_t)count);
        if (keys.empty()) {
            if (count == 0)
                fatalError("Spline: incorrect format in '%s' (line %d: no number on the first key line)", name,
                           lineNumber);
            channels = count;
        } else if (count != channels) {
            fatalError("Spline: incorrect channel in '%s' (line %d: %d values, the first key has %d)", name,
                       lineNumber, count, channels);
        }
        keys.push_back(key);
    }
    // No key at all: there is no channel count to evaluate with.
    if (keys.empty()) fatalError("Spline: incorrect format in '%s' (no key line)", name);

    Spline* spline = new Spline;
    spline->key_count = (int)keys.size();
    spline->keys = new SplineKey[keys.size()];
    memcpy(spline->keys, keys.data(), keys.size() * sizeof(SplineKey));
    spline->duration = 0;
    spline->channels = channels;
    keys.clear();
    keys.shrink_to_fit();
    return spline;
}

Spline* spline_load(const char* path) {
    std::vector<unsigned char>& data = fileData;
    if (!arc_read_file(path, data)) {
        if (*arc_error()) fatalError("Error loading '%s': %s", path, arc_error());
        fatalError("Error loading '%s'", path);
    }
    Spline* spline = spline_parse((const char*)data.data(), data.size(), path);
    data.clear();
    data.shrink_to_fit();
    return spline;
}

void spline_free(Spline* spline) {
    if (!spline) return;
    delete[] spline->keys;
    delete spline;
}

void spline_set_duration(Spline* spline, float duration) {
    if (!spline) return;
    spline->duration = duration;
    int n = spline->key_count;
    for (int j = 0; j < n; j++)
        spline->keys[j].time = n > 1 ? (float)((double)j * duration / (n - 1)) : 0.0f;
}

/* ==== Evaluation ==== */

namespace {

void copyKey(const Spline* spline, const SplineKey& key, float* out) {
    for (int c = 0; c < spline->channels; c++) out[c] = key.values[c];
}

}  // namespace

void spline_eval(const Spline* spline, float time, float* out) {
    if (!spline || !out) return;
    int n = spline->key_count;
    if (spline->channels < 0 || spline->channels > SPLINE_MAX_CHANNELS) return;
    if (n <= 0) {
        for (int c = 0; c < spline->channels; c++) out[c] = 0;
        return;
    }
    const SplineKey* keys = spline->keys;
    if (n == 1) {
        copyKey(spline, keys[0], out);
        return;
    }
    // Keys that do not spread over a positive time have no segment to
    // interpolate in: hold the first key before their time, the last one after.
    if (!(keys[n - 1].time > keys[0].time)) {
        copyKey(spline, time < keys[0].time ? keys[0] : keys[n - 1], out);
        return;
    }

    double t = time;
    int i0 = 0;   // the segment runs from key i0 to key i0 + 1
    while (t > keys[i0 + 1].time) {
        if (i0 + 2 < n) {
            i0++;
        } else {
            t = keys[i0 + 1].time;   // after the last key: its values
            break;
        }
    }
    int i1 = i0 + 1;
    const SplineKey& k0 = keys[i0];
    const SplineKey& k1 = keys[i1];
    double t0 = k0.time, t1 = k1.time;
    double span = t1 - t0;
    if (!(span > 0)) {   // keys out of order or at one time: no curve between them
        copyKey(spline, t < t0 ? k0 : k1, out);
        return;
    }
    double s = (t - t0) / span;

    if (k1.linear) {
        for (int c = 0; c < spline->channels; c++)
            out[c] = (float)(k0.values[c] + s * ((double)k1.values[c] - k0.values[c]));
        return;
    }

    double s2 = s * s, s3 = s2 * s;
    double h01 = 3 * s2 - 2 * s3;
    double h00 = 1 - h01;
    double h10 = s3 - 2 * s2 + s;
    double h11 = s3 - s2;

    double a = (1.0 - k0.tension) * (1.0 + k0.continuity) * (1.0 + k0.bias);
    double b = (1.0 - k0.tension) * (1.0 - k0.continuity) * (1.0 - k0.bias);
    double c = (1.0 - k1.tension) * (1.0 - k1.continuity) * (1.0 + k1.bias);
    double d = (1.0 - k1.tension) * (1.0 + k1.continuity) * (1.0 - k1.bias);

    bool first = i0 == 0, last = i1 == n - 1;
    // Tangents are scaled for unevenly spaced neighbours.
    double v = 0, w = 0;
    if (!first) {
        double wide = t1 - keys[i0 - 1].time;
        v = wide > 0 ? span / wide : 0;
    }
    if (!last) {
        double wide = keys[i1 + 1].time - t0;
        w = wide > 0 ? span / wide : 0;
    }

    for (int ch = 0; ch < spline->channels; ch++) {
        double p0 = k0.values[ch], p1 = k1.values[ch];
        double outgoing = first ? 0.5 * (a + b) * (p1 - p0) : v * (a * (p0 - keys[i0 - 1].values[ch]) + b * (p1 - p0));
        double incoming = last ? 0.5 * (c + d) * (p1 - p0) : w * (c * (p1 - p0) + d * (keys[i1 + 1].values[ch] - p1));
        out[ch] = (float)(h00 * p0 + h01 * p1 + h10 * outgoing + h11 * incoming);
    }
}

/* ==== Sections ==== */

void setupSplines(Section* s) {
    if (!s) return;
    const Section* outer = setLoadSection(s);   // a spline file that fails names its section
    for (int i = 0; i < s->splineCount && i < MAX_SPLINES; i++) {
        Spline* spline = spline_load(s->splineFiles[i]);
        spline_set_duration(spline, s->splineDurations[i]);
        Spline* kept = s->splines[i];
        if (!kept) {
            s->splines[i] = spline;
            continue;
        }
        // A reload goes into the record already there: a section that drives
        // an inner section (efxRepeat) holds copies of these pointers.
        delete[] kept->keys;
        *kept = *spline;
        delete spline;
    }
    setLoadSection(outer);
}

void sectionSpline(int index, float time, float* out) {
    const Section* s = dkernel.current;
    if (!s) fatalError("Spline not found for section %s", "");
    if (index < 0 || index >= MAX_SPLINES || !s->splines[index])
        fatalError("Spline not found for section %s", s->id);
    spline_eval(s->splines[index], time, out);
}
