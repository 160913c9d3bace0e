#include "kernel/capture.h"

// Still to be written: frame capture and the benchmark score.
void computeBenchmarkScore() {}
