// Screenshots, recorded frames and the benchmark score.
#pragma once

void computeBenchmarkScore();
