// How many threads the program's pools use: the processors this process may really run on, or
// the count the user asked for.
#pragma once

#include <optional>
#include <string_view>

namespace qv {

// The number of processors this process may run on: the CPUs of its affinity mask
// (sched_getaffinity, as taskset, a container or a batch-system allocation sets it), capped
// by the CPU quota of its cgroup v2 hierarchy (cpu.max of its own cgroup and of every parent)
// where one is set. At least 1. The mask is read at every call, so a changed mask counts at
// once; the quota at the first call.
int usable_processors();

// The processors that a cpu.max text ("QUOTA PERIOD" in microseconds, "max PERIOD" for no
// quota) allows: the quota over the period, rounded up, at least 1; nullopt for no quota or a
// text that is not of that form.
std::optional<int> cpu_max_processors(std::string_view cpu_max);

// A thread count as the user writes it (--threads, QUORVANE_THREADS): a whole decimal number
// from 1 to max_thread_count, blanks around it allowed; nullopt otherwise.
inline constexpr int max_thread_count = 1024;
std::optional<int> parse_thread_count(std::string_view text);

// QUORVANE_THREADS when it is set to a valid count, else nullopt.
std::optional<int> environment_thread_count();

} // namespace qv
