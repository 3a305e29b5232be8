#include "core/parallel.h"

#include "core/processors.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace qv {

namespace {

std::atomic<int> thread_limit{0};

// Set while the thread is a member of a team: a routine called from a chunk runs on its thread
// alone, with the kernels of one thread, and never asks the pool for a second team.
thread_local bool in_team = false;

// A helper's record across routines, so that a routine of one step (an iteration that runs as
// one routine after another) sees it too: the steps in a row in which it found most of its own
// chunks taken, and the routines that it leaves to the others after it left a team.
thread_local int lagging_steps = 0;
thread_local int sitting_out = 0;
constexpr int routines_to_sit_out = 32;

// The count when none was set: QUORVANE_THREADS, else the processors the process may use.
int default_threads() {
    if (const auto n = environment_thread_count()) return *n;
    return usable_processors();
}

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Waits until `value` differs from `old`: spinning for a few microseconds (the usual wait
// between two steps), then sleeping, so that a waiting thread gives its processor back.
template <class T>
void spin_then_wait(const std::atomic<T>& value, T old,
                    std::chrono::nanoseconds spin_time = std::chrono::microseconds(20)) {
    const auto start = std::chrono::steady_clock::now();
    for (unsigned spins = 1;; ++spins) {
        if (value.load(std::memory_order_acquire) != old) return;
        cpu_relax();
        if (spins % 32 == 0 && std::chrono::steady_clock::now() - start > spin_time) break;
    }
    while (value.load(std::memory_order_acquire) == old) value.wait(old, std::memory_order_acquire);
}

using team_body = std::function<void(int member, int members)>;

// The pool threads. One team runs at a time; a caller that finds the pool busy runs alone.
class thread_pool {
public:
    ~thread_pool() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
            generation_.fetch_add(1, std::memory_order_release);
        }
        wake_.notify_all();
        for (auto& t : threads_) t.join();
    }

    // Runs body on `size` members (member 0 on the calling thread); false, having run
    // nothing, when the pool is in use by another caller.
    bool run(int size, const team_body& body) {
        std::unique_lock<std::mutex> use(use_mutex_, std::try_to_lock);
        if (!use.owns_lock()) return false;
        try {
            while (int(threads_.size()) < size - 1) {
                const int index = int(threads_.size()) + 1;
                // The new thread waits for the next generation, not for the ones before it.
                const std::uint64_t current = generation_.load(std::memory_order_acquire);
                threads_.emplace_back([this, index, current] { work(index, current); });
            }
        } catch (...) {
            // No more threads to be had: the team keeps the ones that exist.
        }
        const int members = std::min(size, int(threads_.size()) + 1);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            body_ = &body;
            members_ = members;
            remaining_.store(members - 1, std::memory_order_relaxed);
            generation_.fetch_add(1, std::memory_order_release);
        }
        wake_.notify_all();
        body(0, members);
        for (int left = remaining_.load(std::memory_order_acquire); left != 0;
             left = remaining_.load(std::memory_order_acquire)) {
            spin_then_wait(remaining_, left);
        }
        return true;
    }

private:
    void work(int index, std::uint64_t seen) {
        for (;;) {
            // Routines often follow one another: look for the next team for a moment before
            // going to sleep.
            const auto idle = std::chrono::steady_clock::now();
            for (unsigned spins = 1; generation_.load(std::memory_order_acquire) == seen; ++spins) {
                cpu_relax();
                if (spins % 32 == 0 &&
                    std::chrono::steady_clock::now() - idle > std::chrono::microseconds(50)) {
                    break;
                }
            }
            const team_body* body = nullptr;
            int members = 0;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] {
                    return stop_ || generation_.load(std::memory_order_acquire) != seen;
                });
                if (stop_) return;
                seen = generation_.load(std::memory_order_acquire);
                body = body_;
                members = members_;
            }
            if (index < members) {
                (*body)(index, members);
                if (remaining_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
                    remaining_.notify_all();
                }
            }
        }
    }

    std::mutex use_mutex_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::atomic<std::uint64_t> generation_{0};
    const team_body* body_ = nullptr;
    int members_ = 0;
    bool stop_ = false;
    std::atomic<int> remaining_{0};
};

thread_pool& pool() {
    static thread_pool p;
    return p;
}

void run_serially(const numerics_steps& plan) {
    for (int s = 1; s <= plan.steps; ++s) {
        int first = 0, end = 0;
        if (!plan.serial(s, first, end)) return;
        for (int c = first; c < end; ++c) plan.work(s, c);
    }
}

struct alignas(64) chunk_flag {
    std::atomic<int> step{0}; // the last step in which the chunk was taken
};

// The shared state of one run. `sequence` is 2s while the chunks of step s are being taken and
// odd while the serial part writes the next step's chunk range (a sequence lock, so that a
// thread that was asleep never acts on a range of another step). A chunk is taken by raising
// its flag from below s to s; once all chunks of step s are done every flag in its range is at
// least s, so a late thread can take none of them.
class step_run {
public:
    step_run(const numerics_steps& plan, chunk_flag* flags) : plan_(plan), flags_(flags) {}

    void member(int index, int members) {
        const numerics_alone_scope membership;
        if (index == 0) advance(1);
        if (index != 0 && sitting_out > 0) {
            // It lost its processor too often lately: the others take its chunks.
            --sitting_out;
            return;
        }
        std::uint32_t seen = 0;
        for (;;) {
            // Steps follow each other closely: stay awake for a while before sleeping.
            spin_then_wait(sequence_, seen, std::chrono::microseconds(200));
            const std::uint32_t s1 = sequence_.load(std::memory_order_acquire);
            if (s1 == finished) return;
            if (s1 & 1u) continue; // the next range is being written
            // The range stores are releases that follow the odd sequence number: having read a
            // new range, this thread reads a new sequence number below and tries again.
            const int first = first_.load(std::memory_order_acquire);
            const int end = end_.load(std::memory_order_acquire);
            if (sequence_.load(std::memory_order_relaxed) != s1) continue;
            seen = s1;
            const int step = int(s1 / 2);
            const int total = end - first;
            // Own chunks first, in ascending order.
            int completed = 0, own_count = 0;
            const int own = first + ((index - first % members) % members + members) % members;
            for (int c = own; c < end; c += members) {
                ++own_count;
                if (take(c, step)) {
                    plan_.work(step, c);
                    ++completed;
                }
            }
            // A thread that finds most of its own chunks taken, step after step, is not getting
            // its processor often enough; it leaves the team, and sits out the next routines,
            // rather than hold up later steps by being interrupted in the middle of a chunk.
            // (The calling thread always stays.)
            if (own_count >= 2 && 2 * completed < own_count) {
                ++lagging_steps;
            } else if (own_count >= 2) {
                lagging_steps = 0;
            }
            const bool leave = index != 0 && lagging_steps >= 3;
            if (completed > 0 &&
                done_.fetch_add(completed, std::memory_order_acq_rel) + completed == total) {
                advance(step + 1);
                continue;
            }
            if (leave) {
                lagging_steps = 0;
                sitting_out = routines_to_sit_out;
                return;
            }
            // Then the chunks that are left, from the end of the range: their owners work from
            // the start, so in an even race only the last few chunks change hands.
            completed = 0;
            for (int c = end - 1; c >= first; --c) {
                if (take(c, step)) {
                    plan_.work(step, c);
                    ++completed;
                }
            }
            if (completed > 0 &&
                done_.fetch_add(completed, std::memory_order_acq_rel) + completed == total) {
                advance(step + 1);
            }
        }
    }

private:
    static constexpr std::uint32_t finished = UINT32_MAX - 1; // even, and above every 2s

    bool take(int chunk, int step) {
        int v = flags_[chunk].step.load(std::memory_order_relaxed);
        while (v < step) {
            if (flags_[chunk].step.compare_exchange_weak(v, step, std::memory_order_acq_rel)) {
                return true;
            }
        }
        return false;
    }

    // Runs the serial parts from step s on until a step has chunks, and publishes that step.
    void advance(int s) {
        for (;; ++s) {
            int first = 0, end = 0;
            if (s > plan_.steps || !plan_.serial(s, first, end)) break;
            if (end > first) {
                sequence_.store(std::uint32_t(2 * s - 1), std::memory_order_relaxed);
                first_.store(first, std::memory_order_release);
                end_.store(end, std::memory_order_release);
                done_.store(0, std::memory_order_relaxed);
                sequence_.store(std::uint32_t(2 * s), std::memory_order_release);
                sequence_.notify_all();
                return;
            }
        }
        sequence_.store(finished, std::memory_order_release);
        sequence_.notify_all();
    }

    const numerics_steps& plan_;
    chunk_flag* flags_;
    alignas(64) std::atomic<std::uint32_t> sequence_{0};
    std::atomic<int> first_{0};
    std::atomic<int> end_{0};
    alignas(64) std::atomic<int> done_{0};
};

} // namespace

numerics_alone_scope::numerics_alone_scope() : outer_(in_team) {
    in_team = true;
}

numerics_alone_scope::~numerics_alone_scope() {
    in_team = outer_;
}

void set_numerics_threads(int count) {
    thread_limit.store(std::clamp(count, 0, max_thread_count));
}

int numerics_threads() {
    const int limit = thread_limit.load();
    return limit > 0 ? limit : default_threads();
}

int numerics_team_size(long long units, long long min_units_per_member) {
    if (in_team) return 1;
    if (min_units_per_member < 1) min_units_per_member = 1;
    const long long by_work = units / min_units_per_member;
    return int(std::clamp<long long>(by_work, 1, std::min(numerics_threads(), numerics_max_team)));
}

void run_numerics_steps(int team_size, const numerics_steps& plan) {
    if (team_size <= 1 || in_team || plan.chunk_count <= 0 || plan.steps >= INT_MAX / 2 - 1) {
        run_serially(plan);
        return;
    }
    std::unique_ptr<chunk_flag[]> flags(new (std::nothrow) chunk_flag[plan.chunk_count]);
    if (!flags) {
        run_serially(plan);
        return;
    }
    step_run run(plan, flags.get());
    const team_body body = [&run](int member, int members) { run.member(member, members); };
    if (!pool().run(team_size, body)) run_serially(plan);
}

} // namespace qv
