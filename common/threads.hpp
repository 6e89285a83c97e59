// How many threads the engines use by default.
#pragma once

#include <sched.h>

#include <thread>

namespace hexlet {

// The hardware threads this process may run on: the processor affinity
// where the system reports it (so a process pinned to two CPUs, or a
// container with two, starts two), else every hardware thread.
inline unsigned hardware_threads()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    const unsigned hw = std::thread::hardware_concurrency();
    return hw == 0 ? 1 : hw;
}

}  // namespace hexlet
