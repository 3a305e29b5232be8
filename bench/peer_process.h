// A peer in a process of its own: the benchmark program starts itself again with the peer's
// arguments and reads what that process prints. OpenBLAS starts its threads when the library is
// loaded, and they poll for work after each call: in one process with ours they take the
// processors of our threads, and ours theirs.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace qv::bench {

// Starts the program again when the environment is not yet right: the peer (argv[1] ==
// peer_flag) without OPENBLAS_CORETYPE and OPENBLAS_L2_SIZE (which slow OpenBLAS down) and
// with OPENBLAS_NUM_THREADS unset; our side with OPENBLAS_NUM_THREADS=1, so that the loaded
// library starts no thread. Returns only when nothing had to change (or the restart failed,
// after a message).
inline void restart_for_side(int argc, char** argv, const char* peer_flag) {
    const bool peer = argc > 1 && std::strcmp(argv[1], peer_flag) == 0;
    const char* blas_threads = std::getenv("OPENBLAS_NUM_THREADS");
    const bool wrong_threads =
        peer ? blas_threads != nullptr : !blas_threads || std::strcmp(blas_threads, "1") != 0;
    if (!wrong_threads && !std::getenv("OPENBLAS_CORETYPE") && !std::getenv("OPENBLAS_L2_SIZE"))
        return;
    unsetenv("OPENBLAS_CORETYPE");
    unsetenv("OPENBLAS_L2_SIZE");
    if (peer)
        unsetenv("OPENBLAS_NUM_THREADS");
    else
        setenv("OPENBLAS_NUM_THREADS", "1", 1);
    execv("/proc/self/exe", argv);
    std::perror("cannot start the benchmark again with the OpenBLAS variables set");
}

// Runs this program with `arguments` (the peer flag first) and returns its standard output.
inline std::string run_peer(const std::string& arguments) {
    static const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string out;
    std::FILE* pipe = popen((self + " " + arguments).c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, got);
    pclose(pipe);
    return out;
}

} // namespace qv::bench
