// Test helper: runs quorvane-cli in a directory and collects its exit status and both streams.
#pragma once

#include <cstdio>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace qv::test {

struct cli_result {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string shell_quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

// args are passed as words; the streams go to files beside the working directory.
inline cli_result run_cli(const std::string& directory, const std::vector<std::string>& args,
                          const std::string& stdin_text = "") {
    const std::string out_file = directory + "/.stdout", err_file = directory + "/.stderr",
                      in_file = directory + "/.stdin";
    std::ofstream(in_file) << stdin_text;
    std::string command = "cd " + shell_quote(directory) + " && " + shell_quote(QUORVANE_CLI);
    for (const auto& a : args) command.append(" ").append(shell_quote(a));
    command +=
        " <" + shell_quote(in_file) + " >" + shell_quote(out_file) + " 2>" + shell_quote(err_file);
    const int raw = std::system(command.c_str());
    cli_result r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    auto slurp = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    r.out = slurp(out_file);
    r.err = slurp(err_file);
    std::remove(out_file.c_str());
    std::remove(err_file.c_str());
    std::remove(in_file.c_str());
    return r;
}

} // namespace qv::test
