// efxRenderMesh's nine texture-coordinate formulas, read back from the frame.
//
// The painter's colour tells where on the screen a pixel was taken from: red is
// fract(x / 37) and green fract(y / 23) of the window pixel, and the screen
// texture filters linearly, so a pixel of the warped frame shows the texel
// position it sampled (modulo 37 and 23) to a fraction of a pixel. Each
// formula is written out again here from its definition and compared with
// that position near the lower-left corner of every inner grid cell.

#include "demo.h"

#include <cmath>
#include <functional>

using namespace shadertest;

namespace {

const double PI = 3.14159265358979323846;
const int N = 21;           // vertices per side
const double BPM = 150;     // not the default 120, so that a formula ignoring it shows
const double SLOT = 0.8;    // seconds per mode; mode 7's logarithm is defined while bpm * T / 120 < 1.0039
const double STEP = 0.04;   // recorded frames are 1 / 25 s apart

// (sa, tb) of vertex (i, j) at run time T: texture s = sa * coverage, so sa = 1
// is the right edge of the copied frame.
using Formula = std::function<void(int i, int j, double T, double* sa, double* tb)>;

struct Mode {
    int mode;
    const char* shows;
    Formula formula;
    double from = 0.1;       // run times sampled: from .. length - 0.06
    double length = SLOT;    // the section's length
    bool distorted = true;   // differs from the plain grid by more than a pixel
};

const double F = N / 2.0, G = N / 2, E = N - 1;
const double k120 = (double)(1.0f / 120.0f), piTenth = (double)(float)(PI / 10);

// Mode 7: where the logarithm's argument is not positive, t keeps its plain value.
void mode7(int i, int j, double T, double* sa, double* tb) {
    double g = T * BPM * k120, drift = std::sin(std::cos(std::tan(g)));
    *sa = i / E + 0.001 * std::cos((g + 100) * N * i * j / PI);
    *tb = j / E + (drift > 0 ? 0.01 * std::log(drift) : 0);
}

const Mode modes[] = {
    {0, "the whole picture taken from 1/100 further up and right",
     [](int i, int j, double, double* sa, double* tb) {
         *sa = i / E + 0.01;
         *tb = j / E + 0.01;
     }},
    {1, "a 2% zoom out about the centre",
     [](int i, int j, double, double* sa, double* tb) {
         *sa = i / E + (i - F) * 0.001;
         *tb = j / E + (j - F) * 0.001;
     }},
    {2, "s pulled toward the left edge by cos((i + j - 21) pi / 50), t by cos((i - j) pi / 100)",
     [](int i, int j, double, double* sa, double* tb) {
         *sa = i / E * std::cos((i + j - N) * PI / 50);
         *tb = j / E * std::cos((i - j) * PI / 100);
     }},
    {3, "a zoom out by 6% turned by angles that grow along i (cos) and j (sin)",
     [](int i, int j, double, double* sa, double* tb) {
         double x = i / E + (i - F) * 0.003 - 0.5, y = j / E + (j - F) * 0.003 - 0.5;
         double s = std::sin((j - G + 1) * PI / 32), c = std::cos((i - G + 1) * PI / 32);
         *sa = c * x - s * y + 0.5;
         *tb = s * x + c * y + 0.5;
     }},
    {4, "a twirl: each vertex turned about the centre by pi/64 per grid step of distance",
     [](int i, int j, double, double* sa, double* tb) {
         double g = std::hypot(i - F, j - F) * PI / 64, x = i / E - 0.5, y = j / E - 0.5;
         *sa = x * std::cos(g) - y * std::sin(g) + 0.5;
         *tb = x * std::sin(g) + y * std::cos(g) + 0.5;
     }},
    {5, "a jitter of 0.02 sin along s and 0.02 tan along t, moving with time and bpm",
     [](int i, int j, double T, double* sa, double* tb) {
         double w = T * BPM * k120 + 100;
         *sa = i / E + 0.02 * std::sin((double)N * i * j * w / PI);
         *tb = j / E + 0.02 * std::tan((double)i * j * w * 0.01);
     }},
    {6, "a wave of 0.02 along s and t whose frequency swings with time and bpm",
     [](int i, int j, double T, double* sa, double* tb) {
         double g = BPM * T * PI / 120;
         *sa = i / E + 0.02 * std::sin(i * std::sin(g) * piTenth);
         *tb = j / E + 0.02 * std::cos(j * std::cos(g) * piTenth);
     }},
    {7, "a whole-picture drift along t of 0.01 ln(sin(cos(tan g))), g growing with time and bpm", mode7},
    {8, "a ripple of 0.01 cos along s and t, moving with time",
     [](int i, int j, double T, double* sa, double* tb) {
         double w = T + 100;
         *sa = i / E + 0.01 * std::cos((double)N * i * j * w / PI);
         *tb = j / E + 0.01 * std::cos(w * std::log((double)i * j + 2) * 0.01);
     }},
    // g from 1.06 to 1.36: cos(tan g) < 0, so the logarithm has no value there.
    {7, "no drift along t where the logarithm is undefined", mode7, 0.85, 1.15, false},
};

std::string timed(const std::string& type, double start, double end, int layer, const std::string& line) {
    char head[160];
    snprintf(head, sizeof head, "\n[%s]\nstart %g\nend %g\nlayer %d\n", type.c_str(), start, end, layer);
    return head + line + "\n";
}

// Distance from a to b on a circle of the given length, in -length/2 .. length/2.
double wrapped(double a, double b, double length) {
    double d = std::fmod(a - b, length);
    if (d > length / 2) d -= length;
    if (d < -length / 2) d += length;
    return d;
}

struct Check {
    int samples = 0, wrong = 0;
    int distinct = 0;   // samples where the formula is more than a pixel from the plain grid
    double worst = 0;
};

using Grid = double[N][N];

// The pixel sampled for cell (i, j) is the one beside its vertex (i, j): its
// centre lies 0.5 / 8 and 0.5 / 6 of the cell from that vertex. A quad is drawn
// as two triangles split along one diagonal or the other, which the driver
// chooses; `split` 0 interpolates in the triangle (v0, v2, v3) of the split
// v0-v2 that holds the pixel, 1 in the triangle (v0, v1, v3) of the split v1-v3.
double interpolate(const Grid& v, int i, int j, int split) {
    const double fx = 0.5 / 8, fy = 0.5 / 6;
    double v0 = v[i][j], v1 = v[i + 1][j], v2 = v[i + 1][j + 1], v3 = v[i][j + 1];
    return split == 0 ? v0 + fx * (v2 - v3) + fy * (v3 - v0) : v0 + fx * (v1 - v0) + fy * (v3 - v0);
}

// Compares one axis of one sample: `candidates` are the texel positions the
// formula gives under either split, `plain` the one of the undistorted grid,
// and `channel` the colour read, with its painter period.
void compareAxis(const double candidates[2], double plain, int channel, double period, Check& check, bool& counted) {
    double error = 1e9;
    for (int split = 0; split < 2; split++) {
        double expected = std::fmod(candidates[split], period);
        if (expected < 1 || expected > period - 1) return;   // the filter mixes the wrap there
        error = std::min(error, std::fabs(wrapped(channel / 255.0 * period, expected, period)));
    }
    check.samples++;
    if (error > 0.3) check.wrong++;
    check.worst = std::max(check.worst, error);
    if (!counted && std::fabs(candidates[0] - plain) > 1 && std::fabs(candidates[1] - plain) > 1) {
        check.distinct++;
        counted = true;
    }
}

}  // namespace

TEST(Warps, RenderMeshModesSampleWhereTheirFormulasSay) {
    Demo demo;
    demo.file("data/tempo.spo", "bpm 150\n");
    std::string sections = painter(1);
    double length = 0;
    for (const Mode& m : modes) {
        sections += timed("efxRenderMesh", length, length + m.length, 4, "param " + std::to_string(m.mode) + " 1 1");
        length += m.length;
    }
    RunResult r = demo.run(sections, length);
    ASSERT_EQ(r.exitCode, 0) << r.err;

    double start = 0;
    for (const Mode& m : modes) {
        SCOPED_TRACE("mode " + std::to_string(m.mode) + ": " + m.shows);
        double sectionStart = start;
        start += m.length;
        Check check;
        int frames = 0;
        // Frames well inside the section's span. Frame n is drawn at demo time
        // n * STEP, but a section's render sees the run time of the frame before.
        for (int n = (int)std::ceil((sectionStart + m.from) / STEP); n * STEP < sectionStart + m.length - 0.06; n++) {
            Image frame = demo.frame(n);
            ASSERT_TRUE(frame.valid()) << n;
            frames++;
            // The clock is a float advanced by a float step; run time is its
            // difference from the start, in float too.
            float clock = 0;
            for (int f = 0; f < n - 1; f++) clock += (float)(1 / 25.0);
            double T = clock - (float)sectionStart;
            // The formula at T and 10 microseconds either side: where a sample
            // moves by a quarter pixel in that time (modes 5 and 8 multiply the
            // time by thousands, mode 5's tangent has poles) rounding could
            // show, so it is skipped.
            Grid sa[3], tb[3];
            for (int k = 0; k < 3; k++)
                for (int i = 0; i < N; i++)
                    for (int j = 0; j < N; j++) m.formula(i, j, T + (k - 1) * 1e-5, &sa[k][i][j], &tb[k][i][j]);
            for (int i = 1; i < N - 2; i++) {
                for (int j = 1; j < N - 2; j++) {
                    double x[2], y[2];
                    bool usable = true;
                    for (int split = 0; split < 2; split++) {
                        x[split] = interpolate(sa[1], i, j, split) * WIDTH;
                        y[split] = interpolate(tb[1], i, j, split) * HEIGHT;
                        // Outside the copied frame the texture holds nothing of the painter.
                        usable = usable && x[split] >= 1 && x[split] <= WIDTH - 1 && y[split] >= 1 &&
                                 y[split] <= HEIGHT - 1;
                        for (int k : {0, 2})
                            usable = usable && std::fabs(interpolate(sa[k], i, j, split) * WIDTH - x[split]) < 0.25 &&
                                     std::fabs(interpolate(tb[k], i, j, split) * HEIGHT - y[split]) < 0.25;
                    }
                    if (!usable) continue;
                    const unsigned char* p = frame.at(8 * i, 6 * j);
                    bool counted = false;
                    compareAxis(x, 8 * i + 0.5, p[0], 37, check, counted);
                    compareAxis(y, 6 * j + 0.5, p[1], 23, check, counted);
                }
            }
        }
        EXPECT_GE(frames, m.distorted ? 15 : 5);
        // Enough samples, and enough of them that the plain grid would get
        // wrong, for the comparison to mean something.
        EXPECT_GT(check.samples, frames * 400);
        if (m.distorted) {
            EXPECT_GT(check.distinct, frames * 5);
        }
        EXPECT_EQ(check.wrong, 0) << "of " << check.samples << ", worst error " << check.worst << " pixels";
    }
}
