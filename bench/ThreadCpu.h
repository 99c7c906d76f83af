// CPU time of the calling thread, which the benchmarks compare with the wall clock to tell what
// the main thread costs apart from what the machine's other load takes.
#pragma once

#include <time.h>

namespace vexabench {

inline double ThreadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace vexabench
