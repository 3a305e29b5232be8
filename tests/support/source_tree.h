// Test helper: folders of the source tree, which ctest names in QUORVANE_SOURCE_DIR.
#pragma once

#include <cstdlib>
#include <string>

namespace qv::test {

// The dose tables' folder, with its trailing "/".
inline std::string dose_table_dir() {
    return std::string(std::getenv("QUORVANE_SOURCE_DIR")) + "/data/dose/";
}

} // namespace qv::test
