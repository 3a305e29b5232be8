// The command language of quorvane-cli: words, commands and their checks, and the runner that
// carries them out on the application shell. It lives in the shell so that every front end that
// offers the language (quorvane-cli, the Python module's sessions) runs the same table.
#pragma once

#include <atomic>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/protocol.h"
#include "shell/application.h"
#include "shell/headless_ui.h"

namespace qv::cli {

// One command of a script: its words, the first being the command's name.
struct command_line {
    std::vector<std::string> words;
    int line = 0; // 1-based line of the script, for messages
};

// Splits a script into commands: one per line or separated by ';', a '#' where a word would
// begin starts a comment to the end of the line, words are separated by blanks and may be
// double-quoted (a ';', '#' or blank inside double quotes belongs to the word). An unterminated
// quote or a NUL byte is a usage error.
bool split_script(const std::string& text, std::vector<command_line>& out, std::string& error);

// Checks every command before anything runs: known to this build, operands present, fields
// known and values convertible. The first problem is returned as one line.
std::optional<std::string> check_script(const std::vector<command_line>& script,
                                        const application& app);

// The commands this build runs, one per line, for --help.
std::string command_list(const application& app);

// What a quiet run echoes to the error stream (-q): the lines of severity result (the dose lines,
// a batch's file names), warning and failure, whatever their prefix; not progress or
// information (the iteration lines, ":-O" steps, ":-)" successes).
bool quiet_echo(std::string_view line, severity level);
// What a very quiet run echoes (-qq): the failures alone.
bool failure_echo(std::string_view line, severity level);

struct run_options {
    bool keep_going = false;
    // The number of the signal (SIGINT, SIGTERM) that asks the run to end, 0 while none came.
    const std::atomic<int>* signal = nullptr;
};

// Runs the commands in order; returns the exit status: 0, or 1 when a command failed (and the
// run stopped, unless keep_going), or 128 + the signal's number when a signal ended the run
// (the running command is left to the caller's close sequence). A show request whose files
// could not be written fails its command. `out` receives what print and info write.
int run_script(const std::vector<command_line>& script, application& app, headless_ui& ui,
               std::ostream& out, const run_options& options);

} // namespace qv::cli
