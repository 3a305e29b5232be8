// Worker threads for the dense numerical routines (elimination, decomposition, rotations).
//
// A routine runs as a sequence of steps. Step s consists of a serial part, run by one thread,
// which prepares the step and names its chunks of work, and then of the chunks themselves
// (blocks of rows or of columns), which any thread of the team may take. Every chunk is done
// exactly once, computed with the same operations in the same order whichever thread takes
// it, and the serial part of the next step begins only when all chunks are done. Reductions
// over chunks are combined by the serial part in chunk order. The results therefore never
// depend on how many threads took part: a team of one gives bit-identical results to a team
// of sixteen.
//
// Each thread first takes "its own" chunks (chunk % team size) in ascending order, so that the
// same rows stay in the same processor's cache from step to step, and then whatever is left,
// from the end. A thread that has lost its processor to other work therefore does not hold up
// a step: the others take its chunks; and a thread that keeps finding its chunks taken leaves
// the team.
#pragma once

#include <functional>

namespace qv {

// The largest team a routine forms, whatever the limit below says.
inline constexpr int numerics_max_team = 64;

// The thread count of the program's pools (the calling thread included): the numerical
// routines' team, the files a batch run unfolds at once, the CdTe model's columns. 0 selects
// the default: QUORVANE_THREADS when it holds a valid count, else usable_processors() (the
// affinity mask capped by the cgroup CPU quota). 1 keeps all work on the calling thread: no
// helper thread is started.
void set_numerics_threads(int count);
// The current count, between 1 and max_thread_count.
int numerics_threads();

// The team size for `units` units of work per step when each thread should get at least
// `min_units_per_member` of them: between 1 and numerics_threads() (at most numerics_max_team).
// 1 on a thread that is running a chunk of a team: a routine called there runs on that thread.
int numerics_team_size(long long units, long long min_units_per_member);

// While it lives, the numerical routines called on this thread run on it alone, as they do in
// a chunk of a team: for threads that are themselves one of many working at once (the files of
// a batch run), whose routines would otherwise take the team's threads from the others.
class numerics_alone_scope {
public:
    numerics_alone_scope();
    ~numerics_alone_scope();
    numerics_alone_scope(const numerics_alone_scope&) = delete;
    numerics_alone_scope& operator=(const numerics_alone_scope&) = delete;

private:
    bool outer_;
};

struct numerics_steps {
    int steps = 0;       // steps 1..steps
    int chunk_count = 0; // chunks are numbered 0..chunk_count-1
    // Run by one thread before the chunks of `step`: prepares the step and sets the half-open
    // range [first, end) of its chunks (empty: the step has none). Returning false ends the
    // routine at once.
    std::function<bool(int step, int& first, int& end)> serial;
    // Run once for every chunk of `step`, on any thread of the team.
    std::function<void(int step, int chunk)> work;
};

// Runs the steps on up to team_size threads, one of them the calling thread, and returns when
// the routine has ended. Called from a chunk of a team, it runs the steps on the calling thread.
// Neither function may throw. Protocol messages belong to the caller after the return (the
// functions may run on any thread of the team).
void run_numerics_steps(int team_size, const numerics_steps& plan);

} // namespace qv
