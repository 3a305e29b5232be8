#include "shell/script.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <limits>
#include <new>
#include <ostream>

#include "core/input_file.h"
#include "core/protocol.h"
#include "files/instrument_spectrum.h"
#include "model/to_do_list.h"
#include "unfold/basevector.h"
#include "unfold/replicas.h"

namespace qv::cli {

namespace {

enum class kind {
    worker,      // a worker message; operands are file operands for its dialogs
    worker_text, // a worker message carrying the text of its file operand
    worker_args, // a worker message carrying its operands as words (integrate)
    main,        // runs on the main thread
};

struct command_spec {
    const char* name;
    kind how;
    int message; // worker message, or 0
    std::intptr_t mp1;
    int min_operands;
    int max_operands;     // -1: any number
    const char* operands; // for --help and usage messages
};

// The commands of the desktop program's menu, by their command-line names.
const command_spec commands[] = {
    {"load-matrix", kind::worker, 4099, 0, 1, 1, "FILE"},
    {"save-matrix", kind::worker, 4100, 0, 1, 1, "FILE"},
    {"export-matrix", kind::worker, 4106, 0, 1, 1, "FILE"},
    {"import-matrix", kind::worker, 4125, 54, 1, 1, "FILE"},
    {"import-inverse", kind::worker, 4125, 66, 1, 1, "FILE"},
    {"load-spectrum", kind::worker, 4101, 0, 1, 1, "FILE"},
    {"import-target", kind::worker, 4102, 0, 1, 1, "FILE"},
    {"import-origin", kind::worker, 4109, 0, 1, 1, "FILE"},
    {"save-input", kind::worker, 4103, 0, 1, 1, "FILE"},
    {"save-output", kind::worker, 4110, 0, 1, 1, "FILE"},
    {"export-input", kind::worker, 4104, 0, 1, 1, "FILE"},
    {"export-output", kind::worker, 4111, 0, 1, 1, "FILE"},
    {"cdte", kind::worker, 4108, 0, 0, 0, ""},
    {"generate", kind::worker_text, 4121, 0, 1, 1, "FILE"},
    {"test-definition", kind::worker_text, 4122, 0, 1, 1, "FILE"},
    {"unfold-one", kind::worker, 4105, 0, 0, 0, ""},
    {"unfold-selected", kind::worker, 4117, 0, 1, -1, "FILE..."},
    {"unfold-all", kind::worker, 4118, 0, 0, 1, "[MASK]"},
    {"fold", kind::worker, 4123, 0, 0, 0, ""},
    {"fold-show", kind::worker, 4124, 0, 0, 0, ""},
    {"inverse", kind::worker, 4126, 0, 0, 0, ""},
    {"test-matrices", kind::worker, 4112, 0, 0, 0, ""},
    {"trace", kind::worker, 4127, 0, 1, 1, "response|u|v"},
    {"determinant", kind::worker, 4128, 0, 1, 1, "response|u|v"},
    {"residuum", kind::worker, 4129, 0, 0, 0, ""},
    {"integrate", kind::worker_args, 4114, 0, 0, -1,
     "[mask=M] [data=F] [comment=F] [from=N] [to=N] [centre=N] [width=N] [background=0|1]"},
    {"show-input", kind::worker, 4130, 0, 0, 0, ""},
    {"show-output", kind::worker, 4131, 0, 0, 0, ""},
    {"show-w", kind::worker, 4132, 0, 0, 0, ""},
    {"show-transmission", kind::worker, 4133, 0, 0, 0, ""},
    {"show-matrix", kind::main, 0, 0, 1, 3, "response|u|v [row|column N]"},
    {"basevector", kind::main, 0, 0, 1, 2, "clear | add N"},
    {"noise", kind::main, 0, 0, 0, 0, ""},
    {"stop-sand", kind::main, 0, 0, 0, 0, ""},
    {"load-par", kind::main, 0, 0, 1, 1, "FILE"},
    {"save-par", kind::main, 0, 0, 1, 1, "FILE"},
    {"set", kind::main, 0, 0, 1, -1, "FIELD=VALUE..."},
    {"print", kind::main, 0, 0, 1, -1, "FIELD..."},
    {"info", kind::main, 0, 0, 0, 0, ""},
    {"reset-protocol", kind::main, 0, 0, 0, 0, ""},
    // Instrument files (SPE, CHN, N42, CSV); N picks the N-th spectrum of a file with several.
    {"import-spectrum", kind::worker, 4150, 0, 1, 2, "FILE [N]"},
    // A measured background (SPE, CHN, N42, CSV); without N an N42 file's Background spectrum.
    {"import-background", kind::worker, 4151, 0, 1, 2, "FILE [N]"},
    // The uncertainty band of the last unfolding (option replicas).
    {"export-band", kind::main, 0, 0, 1, 1, "FILE"},
};

const command_spec* find_command(const std::string& name) {
    for (const auto& c : commands)
        if (name == c.name) return &c;
    return nullptr;
}

bool available(const command_spec& c, const application& app) {
    if (c.message != 0) return app.has_command(c.message);
    return true;
}

// "response|u|v" operands: the menu ids of trace and determinant.
std::optional<std::intptr_t> matrix_choice(const std::string& command, const std::string& which) {
    const bool trace = command == "trace";
    if (which == "response") return trace ? 47 : 68;
    if (which == "u") return trace ? 64 : 69;
    if (which == "v") return trace ? 65 : 70;
    return std::nullopt;
}

// An integer operand: decimal, within low .. high (the range of the int it goes into).
bool parse_int(const std::string& text, long low, long high, long& value) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    return errno == 0 && end != text.c_str() && *end == '\0' && value >= low && value <= high;
}

bool parse_positive(const std::string& text, long& value) {
    return parse_int(text, 1, std::numeric_limits<int>::max(), value);
}

std::optional<std::string> check_set_word(const std::string& word) {
    const auto eq = word.find('=');
    if (eq == std::string::npos) return "set: expected FIELD=VALUE, got '" + word + "'";
    const std::string name = word.substr(0, eq);
    const field_info* f = find_field(name);
    if (!f) return "set: unknown field '" + name + "'";
    const std::string value = word.substr(eq + 1);
    to_do_list scratch;
    if (!set_field(scratch, *f, value))
        return "set: value '" + value + "' does not fit field '" + name + "'";
    if (auto allowed = field_limit_problem(*f, value))
        return "set: value '" + value + "' of field '" + name + "' is outside " + *allowed;
    return std::nullopt;
}

std::optional<std::string> check_command(const command_line& cl, const application& app) {
    const std::string& name = cl.words.front();
    const command_spec* c = find_command(name);
    if (!c || !available(*c, app)) return "unknown command '" + name + "'";
    const int n = static_cast<int>(cl.words.size()) - 1;
    if (n < c->min_operands)
        return name + ": missing operand (usage: " + name + " " + c->operands + ")";
    if (c->max_operands >= 0 && n > c->max_operands)
        return name + ": too many operands (usage: " + name + " " + c->operands + ")";
    if (name == "trace" || name == "determinant") {
        if (!matrix_choice(name, cl.words[1])) return name + ": expected response, u or v";
    } else if (name == "set") {
        for (int k = 1; k <= n; ++k)
            if (auto e = check_set_word(cl.words[k])) return e;
    } else if (name == "print") {
        for (int k = 1; k <= n; ++k)
            if (!find_field(cl.words[k])) return "print: unknown field '" + cl.words[k] + "'";
    } else if (name == "show-matrix") {
        const std::string& which = cl.words[1];
        if (which != "response" && which != "u" && which != "v")
            return "show-matrix: expected response, u or v";
        long index = 0;
        if (n == 2 || (n == 3 && ((cl.words[2] != "row" && cl.words[2] != "column") ||
                                  !parse_positive(cl.words[3], index))))
            return "show-matrix: expected row N or column N after the matrix";
    } else if (name == "basevector") {
        long k = 0;
        const bool clear = n == 1 && cl.words[1] == "clear";
        const bool add = n == 2 && cl.words[1] == "add" && parse_positive(cl.words[2], k);
        if (!clear && !add) return "basevector: expected clear or add N";
    } else if (name == "import-spectrum" || name == "import-background") {
        long index = 0;
        if (n == 2 && !parse_positive(cl.words[2], index))
            return name + ": expected a spectrum number N >= 1 after the file";
    } else if (name == "integrate") {
        static const char* keys[] = {"mask", "data",   "comment", "from",
                                     "to",   "centre", "width",   "background"};
        for (int k = 1; k <= n; ++k) {
            const std::string& w = cl.words[k];
            const auto eq = w.find('=');
            bool known = false;
            for (const char* key : keys)
                if (eq != std::string::npos && w.compare(0, eq, key) == 0 && eq == std::strlen(key))
                    known = true;
            if (!known) return "integrate: unknown value '" + w + "'";
            const bool text = w.compare(0, eq, "mask") == 0 || w.compare(0, eq, "data") == 0 ||
                              w.compare(0, eq, "comment") == 0;
            long number = 0;
            if (!text && !parse_int(w.substr(eq + 1), std::numeric_limits<int>::min(),
                                    std::numeric_limits<int>::max(), number))
                return "integrate: '" + w + "' needs an integer";
        }
    }
    return std::nullopt;
}

void print_info(application& app, std::ostream& out) {
    const workspace_items items = app.ws().items();
    auto matrix = [&](const char* name, const matrix_handle& m) {
        out << name << ": ";
        if (m)
            out << m->zeilen << " x " << m->spalten << "\n";
        else
            out << "none\n";
    };
    auto spectrum = [&](const char* name, const spectrum_handle& s) {
        out << name << ": ";
        if (s)
            out << s->channels << " channels\n";
        else
            out << "none\n";
    };
    matrix("response_matrix", items.response_matrix);
    matrix("matrix_u", items.matrix_u);
    matrix("matrix_v", items.matrix_v);
    spectrum("diagonal_w", items.diagonal_w);
    spectrum("input_spectrum", items.input_spectrum);
    // Only for a spectrum of an instrument file: what the file said about its measurement.
    auto metadata = [&](const char* name, const metadata_handle& m) {
        if (!m) return;
        out << name << ": " << m->format;
        if (m->live_time) out << ", live time " << format_text("%g", *m->live_time) << " s";
        if (m->real_time) out << ", real time " << format_text("%g", *m->real_time) << " s";
        if (!m->calibration.empty())
            out << ", calibration " << calibration_text(m->calibration) << " keV";
        if (!m->start_time.empty()) out << ", start " << m->start_time;
        if (!m->title.empty()) out << ", title " << m->title;
        out << "\n";
    };
    metadata("input_metadata", items.input_metadata);
    // The measured background, when one was imported.
    if (items.background_spectrum) {
        spectrum("background_spectrum", items.background_spectrum);
        metadata("background_metadata", items.background_metadata);
    }
    spectrum("output_spectrum", items.output_spectrum);
    // Only for a response matrix whose energy grid is known.
    if (const auto& g = items.matrix_grid)
        out << "matrix_grid: " << g->channels << " channels of "
            << format_text("%g", g->kev_per_channel) << " keV\n";
}

// The matrix window of "examine matrix": one row or column of a workspace matrix.
bool show_matrix(application& app, const command_line& cl) {
    const std::string& which = cl.words[1];
    const workspace_items items = app.ws().items();
    const matrix_handle m = which == "response" ? items.response_matrix
                            : which == "u"      ? items.matrix_u
                                                : items.matrix_v;
    const char* title = which == "response" ? "Response Matrix"
                        : which == "u"      ? "Matrix U"
                                            : "Matrix V";
    if (!m) {
        app.ui().message_box("This Matrix is not available", "Quorvane");
        return false;
    }
    const bool column = cl.words.size() < 3 || cl.words[2] == "column";
    const long index = cl.words.size() < 4 ? 1 : std::strtol(cl.words[3].c_str(), nullptr, 10);
    const long limit = column ? m->spalten : m->zeilen;
    if (index < 1 || index > limit) {
        write_protocolf(":-( %s %ld is not in the matrix (1 .. %ld)", column ? "column" : "row",
                        index, limit);
        return false;
    }
    const int n = column ? m->zeilen : m->spalten;
    vector_ptr line = new_vector_inf(n);
    if (!line) return false;
    for (int i = 1; i <= n; ++i)
        line->vector[i] = column ? m->matrix[i][int(index)] : m->matrix[int(index)][i];
    show_vector(app.ui(), 1, line.get(), title, 1);
    return true;
}

bool run_main_command(const command_line& cl, application& app, headless_ui& ui,
                      std::ostream& out) {
    const std::string& name = cl.words.front();
    if (name == "noise") {
        app.make_noise_on_input();
    } else if (name == "stop-sand") {
        app.request_stop_sand();
    } else if (name == "load-par") {
        ui.set_operands({cl.words[1]});
        return app.load_parameter_file();
    } else if (name == "save-par") {
        ui.set_operands({cl.words[1]});
        return app.save_parameter_file();
    } else if (name == "set") {
        // A class and depth that the dose page cannot make are refused, the record unchanged.
        return app.record().modify([&](to_do_list& r) {
            to_do_list changed = r;
            bool names_quantity = false;
            for (std::size_t k = 1; k < cl.words.size(); ++k) {
                const std::string& w = cl.words[k];
                const auto eq = w.find('=');
                const std::string field = w.substr(0, eq);
                names_quantity |= field == "dose_class" || field == "dose_depth";
                set_field(changed, *find_field(field), w.substr(eq + 1));
            }
            if (names_quantity)
                if (const auto problem = dose_quantity_problem(changed)) {
                    write_protocolf(":-( set: %s; the record stays", problem->c_str());
                    return false;
                }
            r = changed;
            return true;
        });
    } else if (name == "print") {
        const to_do_list r = app.record().get();
        for (std::size_t k = 1; k < cl.words.size(); ++k)
            out << cl.words[k] << "=" << get_field(r, *find_field(cl.words[k])) << "\n";
        out.flush();
    } else if (name == "export-band") {
        const band_handle band = app.ws().output_band();
        if (!band) {
            write_protocol(":-( no uncertainty computed");
            return false;
        }
        return write_band_file(cl.words[1], *band, app.record().get().comment_char);
    } else if (name == "info") {
        print_info(app, out);
        out.flush();
    } else if (name == "show-matrix") {
        return show_matrix(app, cl);
    } else if (name == "basevector") {
        // The base-vector dialog works only while there is a response matrix.
        if (!app.ws().response_matrix()) {
            write_protocol(":-( no response matrix");
            return false;
        }
        if (cl.words[1] == "clear") return basevector_clear(app.ws());
        return basevector_add(app.ws(), int(std::strtol(cl.words[2].c_str(), nullptr, 10)),
                              app.ui());
    }
    // reset-protocol: there is no protocol window to clear.
    return true;
}

} // namespace

bool split_script(const std::string& text, std::vector<command_line>& out, std::string& error) {
    command_line current;
    std::string word;
    bool in_word = false, in_quotes = false;
    int line = 1, quote_line = 0;
    auto end_word = [&] {
        if (in_word) current.words.push_back(word);
        word.clear();
        in_word = false;
    };
    auto end_command = [&] {
        end_word();
        if (!current.words.empty()) out.push_back(std::move(current));
        current = command_line{};
        current.line = line;
    };
    current.line = line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (ch == '\0') {
            // A NUL would end the word wherever the word becomes a C string.
            error = "line " + std::to_string(line) + ": NUL byte in the script";
            return false;
        }
        if (in_quotes) {
            if (ch == '"') {
                in_quotes = false;
            } else {
                if (ch == '\n') ++line;
                word.push_back(ch);
            }
            continue;
        }
        switch (ch) {
        case '"':
            in_quotes = true;
            in_word = true;
            quote_line = line;
            break;
        case '#':
            // A comment begins only where a word could begin: "run#1.asc" is one word.
            if (in_word) {
                word.push_back(ch);
                break;
            }
            while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
            break;
        case ';':
            end_command();
            break;
        case '\n':
            end_command();
            ++line;
            current.line = line;
            break;
        case ' ':
        case '\t':
        case '\r':
            end_word();
            break;
        default:
            word.push_back(ch);
            in_word = true;
        }
    }
    if (in_quotes) {
        error = "line " + std::to_string(quote_line) + ": unterminated double quote";
        return false;
    }
    end_command();
    return true;
}

std::optional<std::string> check_script(const std::vector<command_line>& script,
                                        const application& app) {
    for (const auto& cl : script)
        if (auto e = check_command(cl, app)) return "line " + std::to_string(cl.line) + ": " + *e;
    return std::nullopt;
}

std::string command_list(const application& app) {
    std::string list;
    for (const auto& c : commands) {
        if (!available(c, app)) continue;
        list += "  ";
        list += c.name;
        if (*c.operands) {
            list += ' ';
            list += c.operands;
        }
        list += '\n';
    }
    return list;
}

int run_script(const std::vector<command_line>& script, application& app, headless_ui& ui,
               std::ostream& out, const run_options& options) {
    int status = 0;
    auto interrupted = [&] { return options.signal && options.signal->load() != 0; };
    for (const auto& cl : script) {
        if (interrupted()) return 128 + options.signal->load();
        const command_spec& c = *find_command(cl.words.front());
        bool ok = true;
        if (c.how == kind::main) {
            ok = run_main_command(cl, app, ui, out);
        } else {
            worker_message m(c.message, c.mp1);
            if (c.message == 4127 || c.message == 4128)
                m.mp1 = *matrix_choice(cl.words[0], cl.words[1]);
            std::deque<std::string> operands;
            const bool file_and_index = c.message == 4150 || c.message == 4151;
            if (file_and_index || c.message == 4118) {
                // import-spectrum and import-background FILE [N]: N is the message's mp1;
                // unfold-all [MASK]: the mask is its text.
                if (file_and_index) operands.push_back(cl.words[1]);
                if (file_and_index && cl.words.size() > 2)
                    m.mp1 = std::strtol(cl.words[2].c_str(), nullptr, 10);
                if (c.message == 4118 && cl.words.size() > 1) m.text = cl.words[1];
            } else if (c.how == kind::worker) {
                operands.assign(cl.words.begin() + 1, cl.words.end());
            } else if (c.how == kind::worker_args) {
                ui.set_integration_values({cl.words.begin() + 1, cl.words.end()});
            } else {
                // The text of a matrix definition: a regular file, read up to its size.
                try {
                    if (!read_whole_file(cl.words[1].c_str(), m.text)) {
                        report_file_error(":-( cannot read " + cl.words[1], errno);
                        ok = false;
                    }
                } catch (const std::bad_alloc&) {
                    write_protocol(":-(( no Mem");
                    ok = false;
                }
            }
            if (ok) {
                ui.set_operands(std::move(operands));
                std::future<bool> done = app.post(std::move(m));
                // A signal ends the wait at once; the caller's close sequence then stops the
                // command.
                while (done.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
                    if (interrupted()) return 128 + options.signal->load();
                ok = done.get();
                ui.set_operands({});
            }
        }
        if (ui.take_plot_failure()) ok = false;
        ui.release_windows();
        if (interrupted()) return 128 + options.signal->load();
        if (!ok) {
            status = 1;
            if (!options.keep_going) break;
        }
    }
    return status;
}

} // namespace qv::cli
