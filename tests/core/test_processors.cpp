#include <gtest/gtest.h>

#include <sched.h>

#include <cstdlib>

#include "core/parallel.h"
#include "core/processors.h"

namespace qv {
namespace {

TEST(Processors, CpuMaxQuotaInProcessors) {
    const struct {
        const char* text;
        std::optional<int> processors;
    } rows[] = {
        {"max 100000\n", std::nullopt}, // no quota
        {"200000 100000\n", 2},         // two processors' worth
        {"150000 100000", 2},           // a part of a processor counts as one
        {"50000 100000", 1},            // less than one: still one thread
        {"100000 100000", 1},
        {"", std::nullopt},
        {"200000", std::nullopt}, // no period
        {"-5 100000", std::nullopt},
        {"200000 0", std::nullopt},
        {"2e5 100000", std::nullopt},
    };
    for (const auto& r : rows) EXPECT_EQ(cpu_max_processors(r.text), r.processors) << r.text;
}

TEST(Processors, ThreadCountAsTheUserWritesIt) {
    EXPECT_EQ(parse_thread_count("1"), 1);
    EXPECT_EQ(parse_thread_count(" 6\n"), 6);
    EXPECT_EQ(parse_thread_count("1024"), 1024);
    for (const char* bad : {"", "0", "-2", "1025", "six", "4x", "2.5", " "})
        EXPECT_EQ(parse_thread_count(bad), std::nullopt) << bad;
}

// Restores the calling thread's mask and the thread count.
class AffinityGuard {
public:
    AffinityGuard() { sched_getaffinity(0, sizeof saved_, &saved_); }
    ~AffinityGuard() {
        sched_setaffinity(0, sizeof saved_, &saved_);
        set_numerics_threads(0);
        unsetenv("QUORVANE_THREADS");
    }
    cpu_set_t saved_;
};

TEST(Processors, CountFollowsTheMaskThenTheEnvironmentThenTheSetting) {
    AffinityGuard guard;
    unsetenv("QUORVANE_THREADS");
    set_numerics_threads(0);
    cpu_set_t one;
    CPU_ZERO(&one);
    int first = 0;
    while (first < CPU_SETSIZE && !CPU_ISSET(first, &guard.saved_)) ++first;
    ASSERT_LT(first, CPU_SETSIZE);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(usable_processors(), 1);
    EXPECT_EQ(numerics_threads(), 1);
    EXPECT_EQ(numerics_team_size(1LL << 40, 1), 1);

    setenv("QUORVANE_THREADS", "3", 1);
    EXPECT_EQ(numerics_threads(), 3);
    setenv("QUORVANE_THREADS", "many", 1); // not a count: the mask again
    EXPECT_EQ(numerics_threads(), 1);
    set_numerics_threads(5); // the option wins over the environment
    setenv("QUORVANE_THREADS", "3", 1);
    EXPECT_EQ(numerics_threads(), 5);
    set_numerics_threads(100); // a team never grows beyond its largest size
    EXPECT_EQ(numerics_team_size(1LL << 40, 1), numerics_max_team);
    EXPECT_EQ(numerics_threads(), 100);

    ASSERT_EQ(sched_setaffinity(0, sizeof guard.saved_, &guard.saved_), 0);
    EXPECT_EQ(usable_processors() >= 1, true);
    EXPECT_LE(usable_processors(), CPU_COUNT(&guard.saved_));
}

} // namespace
} // namespace qv
