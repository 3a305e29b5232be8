#include "core/processors.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace qv {

namespace {

std::string_view trimmed(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// The CPUs of the affinity mask; 0 when it cannot be read. The mask may be larger than the
// default cpu_set_t on machines of very many processors: the set grows until it fits.
int affinity_processors() {
    for (int cpus = CPU_SETSIZE; cpus <= (1 << 16); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (!set) return 0;
        const std::size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set);
        const int got = sched_getaffinity(0, size, set);
        const int count = got == 0 ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (got == 0) return count;
        if (errno != EINVAL) return 0;
    }
    return 0;
}

// The smallest CPU quota of the process's cgroup v2 and its parents, in processors.
std::optional<int> cgroup_processors() {
    std::ifstream self("/proc/self/cgroup");
    std::string line, path;
    bool found = false;
    while (std::getline(self, line)) {
        if (line.rfind("0::", 0) == 0) { // the unified (v2) hierarchy
            path = line.substr(3);
            found = true;
            break;
        }
    }
    if (!found) return std::nullopt;
    std::optional<int> limit;
    for (;;) {
        std::ifstream file("/sys/fs/cgroup" + (path == "/" ? std::string() : path) + "/cpu.max");
        std::string text;
        if (file && std::getline(file, text)) {
            if (const auto n = cpu_max_processors(text)) limit = limit ? std::min(*limit, *n) : *n;
        }
        if (path.empty() || path == "/") break;
        const auto slash = path.find_last_of('/');
        path = slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
    }
    return limit;
}

} // namespace

std::optional<int> cpu_max_processors(std::string_view cpu_max) {
    const std::string_view text = trimmed(cpu_max);
    const auto space = text.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const std::string_view quota = text.substr(0, space), period = trimmed(text.substr(space + 1));
    long long q = 0, p = 0;
    const auto parse = [](std::string_view s, long long& v) {
        const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
        return r.ec == std::errc() && r.ptr == s.data() + s.size() && v > 0;
    };
    if (quota == "max" || !parse(quota, q) || !parse(period, p)) return std::nullopt;
    const long long n = (q + p - 1) / p;
    return int(std::clamp<long long>(n, 1, max_thread_count));
}

int usable_processors() {
    int n = affinity_processors();
    if (n <= 0) n = 1;
    // The quota is read once: it is a property of where the process runs, and reading it costs
    // files, while the routines ask for the count at every step.
    static const std::optional<int> quota = cgroup_processors();
    if (quota) n = std::min(n, *quota);
    return std::clamp(n, 1, max_thread_count);
}

std::optional<int> parse_thread_count(std::string_view text) {
    const std::string_view s = trimmed(text);
    int v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
    if (v < 1 || v > max_thread_count) return std::nullopt;
    return v;
}

std::optional<int> environment_thread_count() {
    const char* value = std::getenv("QUORVANE_THREADS");
    if (!value) return std::nullopt;
    return parse_thread_count(value);
}

} // namespace qv
