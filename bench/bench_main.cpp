#include <benchmark/benchmark.h>

// Figures are printed side by side with a baseline measured in the same run:
// compare ratios, not absolute times, on a shared machine.
BENCHMARK_MAIN();
