#pragma once

#include <gtest/gtest.h>

#include <ctime>

// CPU time of this process, for the tests that compare a cost with a yardstick read in the same run.
inline double CpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Runs `measure` (which fills the ratio at 1x and at the larger size) until the larger one is within
// slack x the first + plus, at most three times: a cost that grows too fast fails every time, while a
// busy machine seldom slows the same side in each of three rounds. The caller checks the bound.
template <class Measure>
void MeasureGrowth(double (&ratio)[2], double slack, double plus, Measure measure) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        ratio[0] = ratio[1] = 0;
        measure();
        if (::testing::Test::HasFatalFailure() || ratio[1] < slack * ratio[0] + plus) return;
    }
}
