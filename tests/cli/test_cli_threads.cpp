// The thread count of quorvane-cli: from the processors the process may use, from
// QUORVANE_THREADS, from --threads; counted from the outside in /proc/PID/task while it runs.
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/run_cli.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

int task_count(pid_t pid) {
    std::error_code ec;
    int n = 0;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/task", ec), end;
         !ec && it != end; it.increment(ec))
        ++n;
    return n;
}

struct run_counts {
    int status = -1;
    int most_threads = 0;
};

// Runs the CLI in `dir` with `args`, on one processor when `one_cpu`, with QUORVANE_THREADS set
// to `env` unless it is empty; returns its exit status and the most threads seen at once.
run_counts run_counted(const fs::path& dir, const std::vector<std::string>& args, bool one_cpu,
                       const std::string& env) {
    std::vector<std::string> words{QUORVANE_CLI};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    cpu_set_t mask;
    sched_getaffinity(0, sizeof mask, &mask);
    int first = 0;
    while (first < CPU_SETSIZE && !CPU_ISSET(first, &mask)) ++first;
    const pid_t pid = fork();
    if (pid == 0) {
        if (one_cpu) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(first, &one);
            if (sched_setaffinity(0, sizeof one, &one) != 0) _exit(120);
        }
        if (env.empty())
            unsetenv("QUORVANE_THREADS");
        else
            setenv("QUORVANE_THREADS", env.c_str(), 1);
        if (chdir(dir.c_str()) != 0) _exit(121);
        if (!freopen("/dev/null", "w", stderr) || !freopen("/dev/null", "w", stdout)) _exit(122);
        execv(argv[0], argv.data());
        _exit(123);
    }
    run_counts r;
    if (pid < 0) return r;
    int raw = 0;
    for (;;) {
        const int n = task_count(pid);
        if (n > r.most_threads) r.most_threads = n;
        const pid_t done = waitpid(pid, &raw, WNOHANG);
        if (done == pid) break;
        if (done < 0) return r;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
}

// ThreadSanitizer's run-time keeps a thread of its own in every process it instruments.
#if defined(__SANITIZE_THREAD__)
constexpr int runtime_threads = 1;
#else
constexpr int runtime_threads = 0;
#endif

TEST(CliThreads, CountFromTheMaskTheEnvironmentAndTheOption) {
    const char* source = std::getenv("QUORVANE_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    test::temp_dir dir;
    // The model, an unfolding with forced iterations and a few replicas: every pool of the run.
    const std::string script =
        "set matrix_dimension=256 kev_per_channel=1310 inversion_method=1; cdte\n"
        "import-target " +
        std::string(source) +
        "/data/examples/cs137.asc\n"
        "set start_method=2 start_constant=1 use_sand=1 force_iterations=1\n"
        "set forced_iterations=300 max_iterations=300 replicas=4 replica_seed=3\n"
        "unfold-one\n";
    const struct {
        bool one_cpu;
        const char* env;
        std::vector<std::string> options;
        // Threads at once: the main thread, the worker and the thread in which the worker
        // runs a command at idle priority are 3; every helper of a pool adds one.
        int at_most;
        int at_least;
    } rows[] = {
        {true, "", {}, 3, 3},                   // one processor: no helper
        {false, "1", {}, 3, 3},                 // 1: no helper thread at all
        {false, "4", {"--threads", "1"}, 3, 3}, // the option wins
        {true, "", {"--threads", "3"}, 5, 4},   // the count asked for, whatever the mask
        {true, "junk", {}, 3, 3},               // not a count: the mask's
    };
    for (const auto& r : rows) {
        std::vector<std::string> args = r.options;
        args.insert(args.end(), {"-c", script});
        const run_counts c = run_counted(dir.path(), args, r.one_cpu, r.env);
        EXPECT_EQ(c.status, 0) << r.env;
        EXPECT_LE(c.most_threads, r.at_most + runtime_threads)
            << "QUORVANE_THREADS=" << r.env << " one cpu " << r.one_cpu;
        EXPECT_GE(c.most_threads, r.at_least + runtime_threads)
            << "QUORVANE_THREADS=" << r.env << " one cpu " << r.one_cpu;
    }
}

TEST(CliThreads, ABadCountIsAUsageError) {
    test::temp_dir dir;
    for (const char* bad : {"0", "x", "1025"}) {
        const auto r = test::run_cli(dir.path().string(), {"--threads", bad, "-c", "info"});
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_EQ(r.err, "quorvane-cli: --threads needs a number of threads from 1 to 1024\n");
    }
    const auto r = test::run_cli(dir.path().string(), {"--threads"});
    EXPECT_EQ(r.status, 2);
}

} // namespace
} // namespace qv
