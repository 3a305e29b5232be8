// The version of this build: the project's version number and the git commit it was built from.
#pragma once

#include <string>

namespace qv {

// "0.2.0": the number of the project's version.
const char* program_version();
// The commit of the checkout this build came from ("1798c95a2b3c", "-dirty" appended for a tree
// with changes); empty for a build from an unpacked archive.
const char* build_commit();
// What --version prints: "quorvane-cli 0.2.0", and " (commit 1798c95a2b3c)" when it is known.
std::string version_line(const std::string& program);

} // namespace qv
