// quorvane-cli: the desktop program's menu commands without a display.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "cli/svg_plots.h"
#include "core/atomic_file.h"
#include "core/input_file.h"
#include "core/parallel.h"
#include "core/processors.h"
#include "core/protocol.h"
#include "core/version.h"
#include "model/to_do_list.h"
#include "shell/script.h"
#include "unfold/provenance.h"

namespace {

const char* usage_text =
    "usage: quorvane-cli [--par FILE] [--plots DIR] [--keep-going] [--threads N] [-q | -qq]\n"
    "                    [-c 'COMMANDS' | SCRIPT | - | rerun FILE | merge-summaries DIR]\n";

int usage_error(const std::string& message) {
    std::fprintf(stderr, "quorvane-cli: %s\n", message.c_str());
    return 2;
}

// SIGINT and SIGTERM end the run: the script runner stops waiting, the close sequence stops the
// worker and releases everything, and the exit status tells which signal it was (130, 143).
std::atomic<int> received_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

extern "C" void on_signal(int number) {
    int none = 0;
    received_signal.compare_exchange_strong(none, number);
}

void install_signal_handlers() {
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// A script read from standard input has no size to bound it: it may hold this many bytes.
constexpr std::size_t stdin_script_limit = std::size_t(64) << 20;

// Reads the script file (a regular file, up to its size) or standard input ("-"). 0, or the
// exit status after the message on the error stream: 2 for a script that cannot be read, 1 when
// memory ran out.
int read_script(const std::string& source, std::string& text) {
    try {
        if (source == "-") {
            if (qv::read_stream_bounded(stdin, stdin_script_limit, text)) return 0;
            return usage_error(std::ferror(stdin) ? "cannot read the script from standard input"
                                                  : "script on standard input longer than 64 MiB");
        }
        if (qv::read_whole_file(source.c_str(), text)) return 0;
        return usage_error("cannot read script '" + source + "': " + std::strerror(errno));
    } catch (const std::bad_alloc&) {
        std::fputs(":-(( no Mem\n", stderr);
        return 1;
    }
}

} // namespace

int main(int argc, char** argv) {
    qv::ignore_file_size_signal(); // a write beyond ulimit -f fails and is reported
    std::optional<std::string> par_path;
    std::string plots_dir, script_text, script_source;
    std::vector<std::string> direct_command; // rerun FILE, merge-summaries DIR: its words as given
    bool have_script = false, help = false;
    int quiet = 0; // -q: 1, -qq: 2
    qv::cli::run_options options;

    for (int k = 1; k < argc; ++k) {
        const std::string arg = argv[k];
        auto value = [&](const char* what) -> std::optional<std::string> {
            if (k + 1 >= argc) return std::nullopt;
            (void)what;
            return std::string(argv[++k]);
        };
        if (arg == "--help" || arg == "-h") {
            help = true;
        } else if (arg == "--version") {
            std::cout << qv::version_line("quorvane-cli") << "\n";
            return 0;
        } else if (arg == "--par") {
            par_path = value("--par");
            if (!par_path) return usage_error("--par needs a file");
            // The desktop program's standard.par may be missing; a file named by the user
            // must be there and hold a whole record, or the run would go on with defaults the
            // user did not ask for.
            std::uint64_t size = 0;
            if (!qv::open_regular_file(par_path->c_str(), &size))
                return usage_error("cannot read parameter file '" + *par_path +
                                   "': " + std::strerror(errno));
            if (size < qv::to_do_list_size)
                return usage_error("cannot read parameter file '" + *par_path +
                                   "': " + std::to_string(size) + " of the " +
                                   std::to_string(qv::to_do_list_size) +
                                   " bytes of a parameter record");
        } else if (arg == "--plots") {
            auto dir = value("--plots");
            if (!dir) return usage_error("--plots needs a directory");
            plots_dir = *dir;
        } else if (arg == "-q" || arg == "--quiet") {
            quiet = std::max(quiet, 1);
        } else if (arg == "-qq") {
            quiet = 2;
        } else if (arg == "--threads") {
            // The count of every pool; it wins over QUORVANE_THREADS.
            const auto text = value("--threads");
            const auto count = text ? qv::parse_thread_count(*text) : std::nullopt;
            if (!count)
                return usage_error("--threads needs a number of threads from 1 to " +
                                   std::to_string(qv::max_thread_count));
            qv::set_numerics_threads(*count);
        } else if (arg == "--keep-going") {
            options.keep_going = true;
        } else if (arg == "-c") {
            auto text = value("-c");
            if (!text || have_script) return usage_error("-c needs the commands, once");
            script_text = *text;
            have_script = true;
        } else if ((arg == "rerun" || arg == "merge-summaries") && !have_script) {
            // quorvane-cli rerun FILE, merge-summaries DIR: the rest of the line is the command,
            // its words taken as they are (a file name may hold any character, a double quote
            // or a semicolon too), not split as a script.
            for (; k < argc; ++k) direct_command.push_back(argv[k]);
            have_script = true;
        } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
            return usage_error("unknown option '" + arg + "'");
        } else {
            if (have_script) return usage_error("only one script");
            script_source = arg;
            have_script = true;
            if (const int status = read_script(arg, script_text)) return status;
        }
    }

    if (const char* env = std::getenv("QUORVANE_THREADS"); env && !qv::parse_thread_count(env))
        std::fprintf(stderr,
                     "quorvane-cli: QUORVANE_THREADS='%s' is not a number of threads from 1 to "
                     "%d: ignored\n",
                     env, qv::max_thread_count);

    qv::headless_ui ui;
    qv::application app(ui);
    qv::set_provenance_program("quorvane-cli"); // results name this program's version
    if (quiet) {
        qv::set_protocol_echo_filter(quiet == 1 ? qv::cli::quiet_echo : qv::cli::failure_echo);
        ui.set_show_lines(false);
    }
    if (help) {
        std::cout << usage_text << "commands of this build:\n"
                  << qv::cli::command_list(app)
                  << "fields of the parameter record (set FIELD=VALUE, print FIELD):\n";
        // The file's own fields by name, as many to a line as fit; then the options beyond
        // them, each with its line of help.
        std::string line = "   ";
        for (const qv::field_info& f : qv::to_do_list_fields()) {
            if (qv::find_option(f.name)) continue;
            if (line.size() + 1 + f.name.size() > 99) {
                std::cout << line << "\n";
                line = "   ";
            }
            line += " " + f.name;
        }
        std::cout << line << "\n"
                  << "fields beyond the parameter file's own:\n";
        for (const qv::option_row& row : qv::reserved_option_rows)
            std::cout << "  " << row.name << ": " << row.help << "\n";
        return 0;
    }
    if (!have_script) return usage_error("no commands (-c, a script file or -)");

    // Memory that runs out on this thread (a script of many commands, a command run here) ends
    // the run with the message of the worker's commands, not with an abort.
    try {
        std::vector<qv::cli::command_line> script;
        std::string error;
        if (!direct_command.empty())
            script.push_back({direct_command, 1});
        else if (!qv::cli::split_script(script_text, script, error))
            return usage_error(error);
        script_text = std::string();
        if (auto problem = qv::cli::check_script(script, app)) return usage_error(*problem);

        if (!plots_dir.empty()) {
            // A missing plot directory is made, with its parents; if that fails, the show
            // requests report their files and fail their commands.
            std::error_code ec;
            std::filesystem::create_directories(plots_dir, ec);
            if (ec)
                std::fprintf(stderr, "quorvane-cli: cannot create directory '%s': %s\n",
                             plots_dir.c_str(), ec.message().c_str());
            ui.set_plot_directory(plots_dir, qv::cli::svg_plot_writer());
        }
        install_signal_handlers();
        options.signal = &received_signal;
        app.start(par_path);
        const int status = qv::cli::run_script(script, app, ui, std::cout, options);
        app.close();
        // A signal that came during the close sequence ends the run all the same.
        if (status < 128 && received_signal.load() != 0) return 128 + received_signal.load();
        return status;
    } catch (const std::bad_alloc&) {
        std::fputs(":-(( no Mem\n", stderr);
        return 1;
    }
}
