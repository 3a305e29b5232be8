// quorvane-cli: the desktop program's menu commands without a display.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "cli/script.h"
#include "cli/svg_plots.h"
#include "core/version.h"

namespace {

const char* usage_text =
    "usage: quorvane-cli [--par FILE] [--plots DIR] [--keep-going] [-c 'COMMANDS' | SCRIPT | -]\n";

int usage_error(const std::string& message) {
    std::fprintf(stderr, "quorvane-cli: %s\n", message.c_str());
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::optional<std::string> par_path;
    std::string plots_dir, script_text, script_source;
    bool have_script = false, help = false;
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
        } else if (arg == "--plots") {
            auto dir = value("--plots");
            if (!dir) return usage_error("--plots needs a directory");
            plots_dir = *dir;
        } else if (arg == "--keep-going") {
            options.keep_going = true;
        } else if (arg == "-c") {
            auto text = value("-c");
            if (!text || have_script) return usage_error("-c needs the commands, once");
            script_text = *text;
            have_script = true;
        } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
            return usage_error("unknown option '" + arg + "'");
        } else {
            if (have_script) return usage_error("only one script");
            script_source = arg;
            have_script = true;
            if (arg == "-") {
                std::ostringstream in;
                in << std::cin.rdbuf();
                script_text = in.str();
            } else {
                std::ifstream in(arg, std::ios::binary);
                if (!in) return usage_error("cannot read script '" + arg + "'");
                std::ostringstream text;
                text << in.rdbuf();
                script_text = text.str();
            }
        }
    }

    qv::headless_ui ui;
    qv::application app(ui);
    if (help) {
        std::cout << usage_text << "commands of this build:\n" << qv::cli::command_list(app);
        return 0;
    }
    if (!have_script) return usage_error("no commands (-c, a script file or -)");

    std::vector<qv::cli::command_line> script;
    std::string error;
    if (!qv::cli::split_script(script_text, script, error)) return usage_error(error);
    if (auto problem = qv::cli::check_script(script, app)) return usage_error(*problem);

    if (!plots_dir.empty()) ui.set_plot_directory(plots_dir, qv::cli::svg_plot_writer());
    app.start(par_path);
    const int status = qv::cli::run_script(script, app, ui, std::cout, options);
    app.close();
    return status;
}
