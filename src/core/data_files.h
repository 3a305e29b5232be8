// Where the program's data files are read from: the dose tables ("dose"), the help pages ("help")
// and the examples ("examples"), each kind a folder of the data directory.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qv {

// The data directories, in the order they are searched:
//   1. QUORVANE_DATA_DIR, when it is set and not empty;
//   2. for a program that runs from its build tree (decided by where the executable lies, not
//      by what exists on disk): the source tree's data/;
//   3. otherwise share/quorvane beside the running program (the real path of the executable,
//      ../share/quorvane from its bin/), so that a copied or relocated installation reads its
//      own files; then share/quorvane of the configured install prefix.
std::vector<std::filesystem::path> data_directories();

// The file `kind`/`name` in the first data directory that has it; empty when none has it.
std::string find_data_file(const std::string& kind, const std::string& name);

// The real path of the running executable (/proc/self/exe); empty when it cannot be read.
std::filesystem::path executable_path();

} // namespace qv
