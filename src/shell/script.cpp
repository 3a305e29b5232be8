#include "shell/script.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <limits>
#include <new>
#include <ostream>

#include "core/input_file.h"
#include "core/protocol.h"
#include "files/instrument_spectrum.h"
#include "files/spectrum_calibration.h"
#include "model/to_do_list.h"
#include "shell/rerun.h"
#include "unfold/basevector.h"
#include "unfold/covariance.h"
#include "unfold/replicas.h"
#include "unfold/summary.h"

namespace qv::cli {

namespace {

// What a command of the script runs with.
struct invocation {
    const command_line& cl;
    application& app;
    headless_ui& ui;
    std::ostream& out;
    const std::atomic<int>* signal; // the signal that asks the run to end, if any
    int failure_status = 1;         // the exit status when the command fails
};

// Checks a command's operands beyond their number; nullptr: any operand will do.
using check_fn = std::optional<std::string> (*)(const command_line&);
// Fills a worker message from the command's words, and the operands its file dialogs take;
// false when that already failed (with its message in the protocol). nullptr: every word after
// the command's name is a file operand.
using prepare_fn = bool (*)(const command_line&, worker_message&, std::deque<std::string>&,
                            headless_ui&);
// Runs a command on the main thread; false when it failed.
using run_fn = bool (*)(invocation&);

// One command of the command line: its word, operands, check and run. A command with a
// message and no run is posted to the worker; with a run it runs here (and, with a message,
// exists only where the worker has that message).
// One command of the language, written with designated initialisers: what a row leaves out is
// empty (no operands, no check, no worker message, nothing to prepare or run).
struct command_spec {
    const char* name;
    const char* operands = ""; // for --help and usage messages
    int min_operands = 0;
    int max_operands = 0; // -1: any number
    check_fn check = nullptr;
    int message = 0; // worker message, or 0
    std::intptr_t mp1 = 0;
    prepare_fn prepare = nullptr;
    run_fn run = nullptr;
    const char* description = ""; // one line for --help
};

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

// ---- checks ------------------------------------------------------------------------------------

std::optional<std::string> check_matrix_choice(const command_line& cl) {
    if (!matrix_choice(cl.words[0], cl.words[1]))
        return cl.words[0] + ": expected response, u or v";
    return std::nullopt;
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

std::optional<std::string> check_set(const command_line& cl) {
    for (std::size_t k = 1; k < cl.words.size(); ++k)
        if (auto e = check_set_word(cl.words[k])) return e;
    return std::nullopt;
}

std::optional<std::string> check_print(const command_line& cl) {
    for (std::size_t k = 1; k < cl.words.size(); ++k)
        if (!find_field(cl.words[k])) return "print: unknown field '" + cl.words[k] + "'";
    return std::nullopt;
}

std::optional<std::string> check_show_matrix(const command_line& cl) {
    const std::string& which = cl.words[1];
    if (which != "response" && which != "u" && which != "v")
        return "show-matrix: expected response, u or v";
    const std::size_t n = cl.words.size() - 1;
    long index = 0;
    if (n == 2 || (n == 3 && ((cl.words[2] != "row" && cl.words[2] != "column") ||
                              !parse_positive(cl.words[3], index))))
        return "show-matrix: expected row N or column N after the matrix";
    return std::nullopt;
}

std::optional<std::string> check_basevector(const command_line& cl) {
    const std::size_t n = cl.words.size() - 1;
    long k = 0;
    const bool clear = n == 1 && cl.words[1] == "clear";
    const bool add = n == 2 && cl.words[1] == "add" && parse_positive(cl.words[2], k);
    if (!clear && !add) return "basevector: expected clear or add N";
    return std::nullopt;
}

// FILE [N]: N picks the N-th spectrum of a file with several.
std::optional<std::string> check_spectrum_number(const command_line& cl) {
    long index = 0;
    if (cl.words.size() == 3 && !parse_positive(cl.words[2], index))
        return cl.words[0] + ": expected a spectrum number N >= 1 after the file";
    return std::nullopt;
}

// "--shard K/N" among the operands of a batch command: K and N (1 <= K <= N), {0, 0} without
// one, none when the option is there but not K/N.
std::optional<std::pair<long, long>> shard_of(const command_line& cl) {
    for (std::size_t k = 1; k < cl.words.size(); ++k) {
        if (cl.words[k] != "--shard") continue;
        if (k + 1 >= cl.words.size()) return std::nullopt;
        const std::string& text = cl.words[k + 1];
        const std::size_t slash = text.find('/');
        long shard = 0, shards = 0;
        if (slash == std::string::npos || !parse_positive(text.substr(0, slash), shard) ||
            !parse_positive(text.substr(slash + 1), shards) || shard > shards)
            return std::nullopt;
        return std::pair{shard, shards};
    }
    return std::pair{0L, 0L};
}

// The operands of a batch command without its "--shard K/N".
std::vector<std::string> batch_operands(const command_line& cl) {
    std::vector<std::string> words;
    for (std::size_t k = 1; k < cl.words.size(); ++k) {
        if (cl.words[k] == "--shard") {
            ++k;
            continue;
        }
        words.push_back(cl.words[k]);
    }
    return words;
}

// unfold-all [MASK] [--shard K/N], unfold-selected FILE... [--shard K/N].
std::optional<std::string> check_batch(const command_line& cl) {
    const std::string& name = cl.words[0];
    if (!shard_of(cl))
        return name + ": --shard needs K/N with 1 <= K <= N (usage: " + name +
               (name == "unfold-all" ? " [MASK]" : " FILE...") + " [--shard K/N])";
    const std::size_t files = batch_operands(cl).size();
    if (name == "unfold-all" && files > 1)
        return "unfold-all: too many operands (usage: unfold-all [MASK] [--shard K/N])";
    if (name == "unfold-selected" && files == 0)
        return "unfold-selected: missing operand (usage: unfold-selected FILE... [--shard K/N])";
    return std::nullopt;
}

std::optional<std::string> check_integrate(const command_line& cl) {
    static const char* keys[] = {"mask", "data",   "comment", "from",
                                 "to",   "centre", "width",   "background"};
    for (std::size_t k = 1; k < cl.words.size(); ++k) {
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
    return std::nullopt;
}

// find-peaks [SIGMA]: a threshold above 0.
std::optional<std::string> check_find_peaks(const command_line& cl) {
    if (cl.words.size() < 2) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(cl.words[1].c_str(), &end);
    if (end == cl.words[1].c_str() || *end != '\0' || !(v > 0.0) || !(v < 1e6))
        return "find-peaks: expected a significance SIGMA above 0, got '" + cl.words[1] + "'";
    return std::nullopt;
}

// fit-region FIRST LAST [CHANNEL...] [quadratic]
std::optional<std::string> check_fit_region(const command_line& cl) {
    long first = 0, last = 0;
    if (!parse_positive(cl.words[1], first) || !parse_positive(cl.words[2], last))
        return "fit-region: expected the first and the last channel (1, 2, ...)";
    for (std::size_t k = 3; k < cl.words.size(); ++k) {
        if (cl.words[k] == "quadratic") continue;
        char* end = nullptr;
        const double v = std::strtod(cl.words[k].c_str(), &end);
        if (end == cl.words[k].c_str() || *end != '\0' || !std::isfinite(v))
            return "fit-region: expected a peak's channel or 'quadratic', got '" + cl.words[k] +
                   "'";
    }
    return std::nullopt;
}

// detector-response FILE [HISTORIES]: histories a count of at least 1.
std::optional<std::string> check_detector_response(const command_line& cl) {
    long histories = 0;
    if (cl.words.size() == 3 && !parse_positive(cl.words[2], histories))
        return "detector-response: histories must be a count of at least 1, not '" + cl.words[2] +
               "'";
    return std::nullopt;
}

// ---- worker messages from words ----------------------------------------------------------------

// The peak commands: the operands are the message's text, one word a line.
bool prepare_words(const command_line& cl, worker_message& m, std::deque<std::string>&,
                   headless_ui&) {
    for (std::size_t k = 1; k < cl.words.size(); ++k) m.text += cl.words[k] + "\n";
    return true;
}

bool prepare_matrix_choice(const command_line& cl, worker_message& m, std::deque<std::string>&,
                           headless_ui&) {
    m.mp1 = *matrix_choice(cl.words[0], cl.words[1]);
    return true;
}

// FILE [N]: the file is the dialog's operand, N the message's mp1.
bool prepare_spectrum_number(const command_line& cl, worker_message& m,
                             std::deque<std::string>& operands, headless_ui&) {
    operands.push_back(cl.words[1]);
    if (cl.words.size() > 2) m.mp1 = std::strtol(cl.words[2].c_str(), nullptr, 10);
    return true;
}

// The batch commands: the shard K of N in mp1 and mp2 (0 and 0: every file); unfold-all's mask
// is the message's text, unfold-selected's files are the operands of its dialog.
bool prepare_batch(const command_line& cl, worker_message& m, std::deque<std::string>& operands,
                   headless_ui&) {
    const auto shard = *shard_of(cl);
    m.mp1 = shard.first;
    m.mp2 = shard.second;
    const std::vector<std::string> words = batch_operands(cl);
    if (cl.words[0] == "unfold-all") {
        if (!words.empty()) m.text = words.front();
    } else {
        operands.assign(words.begin(), words.end());
    }
    return true;
}

// integrate: the words are the dialog's values.
bool prepare_integration(const command_line& cl, worker_message&, std::deque<std::string>&,
                         headless_ui& ui) {
    ui.set_integration_values({cl.words.begin() + 1, cl.words.end()});
    return true;
}

// The text of a matrix definition: a regular file, read up to its size.
bool prepare_definition_text(const command_line& cl, worker_message& m, std::deque<std::string>&,
                             headless_ui&) {
    try {
        if (read_whole_file(cl.words[1].c_str(), m.text)) return true;
        report_file_error(":-( cannot read " + cl.words[1], errno);
    } catch (const std::bad_alloc&) {
        write_protocol(":-(( no Mem");
    }
    return false;
}

// detector-response: the description's path is the message's text, the histories its mp1.
bool prepare_detector_response(const command_line& cl, worker_message& m, std::deque<std::string>&,
                               headless_ui&) {
    m.text = cl.words[1];
    if (cl.words.size() > 2) m.mp1 = std::strtol(cl.words[2].c_str(), nullptr, 10);
    return true;
}

// ---- commands on the main thread ---------------------------------------------------------------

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
    if (const auto& g = items.matrix_grid) {
        out << "matrix_grid: " << g->channels << " channels of "
            << format_text("%g", g->kev_per_channel) << " keV";
        if (*g->source) out << " (from " << g->source << ")";
        out << "\n";
    } else if (items.response_matrix) {
        out << "matrix_grid: none (the spectra's channels are kev_per_channel wide)\n";
    }
    // Only for a response matrix made by the detector transport or read with its errors.
    if (const auto st = statistics_of(items.matrix_statistics, items.response_matrix)) {
        out << "matrix_detector: ";
        if (!st->detector.empty())
            out << st->detector << ", " << st->irradiation << " field, " << st->histories
                << " histories per column, ";
        out << "Monte Carlo errors " << st->errors->zeilen << " x " << st->errors->spalten << "\n";
    }
}

bool run_info(invocation& inv) {
    print_info(inv.app, inv.out);
    inv.out.flush();
    return true;
}

// The matrix window of "examine matrix": one row or column of a workspace matrix.
bool run_show_matrix(invocation& inv) {
    const command_line& cl = inv.cl;
    application& app = inv.app;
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

bool run_noise(invocation& inv) {
    inv.app.make_noise_on_input();
    return true;
}

bool run_stop_sand(invocation& inv) {
    inv.app.request_stop_sand();
    return true;
}

bool run_load_par(invocation& inv) {
    inv.ui.set_operands({inv.cl.words[1]});
    return inv.app.load_parameter_file();
}

bool run_save_par(invocation& inv) {
    inv.ui.set_operands({inv.cl.words[1]});
    return inv.app.save_parameter_file();
}

bool run_set(invocation& inv) {
    // A class and depth that the dose page cannot make are refused, the record unchanged.
    return inv.app.record().modify([&](to_do_list& r) {
        to_do_list changed = r;
        bool names_quantity = false;
        for (std::size_t k = 1; k < inv.cl.words.size(); ++k) {
            const std::string& w = inv.cl.words[k];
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
}

bool run_print(invocation& inv) {
    const to_do_list r = inv.app.record().get();
    for (std::size_t k = 1; k < inv.cl.words.size(); ++k)
        inv.out << inv.cl.words[k] << "=" << get_field(r, *find_field(inv.cl.words[k])) << "\n";
    inv.out.flush();
    return true;
}

bool run_export_band(invocation& inv) {
    const band_handle band = inv.app.ws().output_band();
    if (!band) {
        write_protocol(":-( no uncertainty computed");
        return false;
    }
    return write_band_file(inv.cl.words[1], *band, inv.app.record().get().comment_char);
}

bool run_export_covariance(invocation& inv) {
    const band_handle band = inv.app.ws().output_band();
    if (!band) {
        write_protocol(":-( no uncertainty computed");
        return false;
    }
    return write_covariance_file(inv.cl.words[1], *band, inv.app.record().get().comment_char);
}

bool run_basevector(invocation& inv) {
    workspace& ws = inv.app.ws();
    // The base-vector dialog works only while there is a response matrix.
    if (!ws.response_matrix()) {
        write_protocol(":-( no response matrix");
        return false;
    }
    if (inv.cl.words[1] == "clear") return basevector_clear(ws);
    return basevector_add(ws, int(std::strtol(inv.cl.words[2].c_str(), nullptr, 10)), inv.app.ui());
}

// calibrate A B [C]: the coefficients as numbers of the C locale, whole words.
std::optional<std::vector<double>> calibration_operands(const command_line& cl) {
    std::vector<double> c;
    for (std::size_t k = 1; k < cl.words.size(); ++k) {
        const std::string& w = cl.words[k];
        double v = 0.0;
        const auto r = std::from_chars(w.data(), w.data() + w.size(), v);
        if (r.ec != std::errc() || r.ptr != w.data() + w.size()) return std::nullopt;
        c.push_back(v);
    }
    return c;
}

std::optional<std::string> check_calibrate(const command_line& cl) {
    if (!calibration_operands(cl))
        return "calibrate: expected the numbers A B [C] of E = A + B ch + C ch^2 in keV";
    return std::nullopt;
}

bool run_calibrate(invocation& inv) {
    return set_input_calibration(inv.app.ws(), *calibration_operands(inv.cl));
}

bool run_rerun(invocation& inv) {
    return rerun_output_file(inv.cl.words[1], inv.app, inv.ui, inv.out, inv.signal,
                             inv.failure_status);
}

// The summaries of a sharded batch in DIR become DIR/summary.csv (and summary.json).
bool run_merge_summaries(invocation& inv) {
    const std::string& dir = inv.cl.words[1];
    summary_lock lock;
    if (!lock.take(dir)) {
        write_protocolf(":-( merge-summaries: another batch is writing its summary in %s",
                        shown_path(dir).c_str());
        return false;
    }
    std::string csv, json;
    if (!merge_summaries(dir, csv, json)) return false;
    if (!write_summary_pair(dir + "/summary.csv", csv, dir + "/summary.json", json)) return false;
    write_protocolf(":-) summaries of %s merged", shown_path(dir).c_str());
    return true;
}

// There is no protocol window to clear; accepted so that scripts run in both front ends.
bool run_nothing(invocation&) {
    return true;
}

// ---- the table ---------------------------------------------------------------------------------

// The commands of the desktop program's menu, by their command-line names, and those of this
// front end.
const command_spec commands[] = {
    {.name = "load-matrix",
     .operands = "FILE",
     .min_operands = 1,
     .max_operands = 1,
     .message = msg::load_matrix,
     .description = "read a response-matrix file (.rsp)"},
    {.name = "save-matrix",
     .operands = "FILE",
     .min_operands = 1,
     .max_operands = 1,
     .message = msg::save_matrix,
     .description = "write the response matrix as a .rsp file"},
    {.name = "export-matrix",
     .operands = "FILE",
     .min_operands = 1,
     .max_operands = 1,
     .message = msg::export_matrix,
     .description = "write the response matrix as an ASCII table (ORIGIN)"},
    {.name = "import-matrix",
     .operands = "FILE",
     .min_operands = 1,
     .max_operands = 1,
     .message = msg::import_ascii_matrix,
     .mp1 = 54,
     .description = "read a response matrix from an ASCII table"},
    {.name = "import-inverse",
     .operands = "FILE",
     .min_operands = 1,
     .max_operands = 1,
     .message = msg::import_ascii_matrix,
     .mp1 = 66,
     .description = "read an inverse matrix from an ASCII table"},
    {.name = "load-spectrum",
     .operands = "FILE",
     .min_operands = 1,
     .max_operands = 1,
     .message = msg::load_spectrum,
     .description = "read an input spectrum file (.spc)"},
    {.name = "import-target",
     .operands = "FILE",
     .min_operands = 1,
     .max_operands = 1,
     .message = msg::import_target,
     .description = "read a Target spectrum (.asc) as the input spectrum"},
    {.name = "import-origin",
     .operands = "FILE",
     .min_operands = 1,
     .max_operands = 1,
     .message = msg::import_origin,
     .description = "read a two-column spectrum (ORIGIN) as the input spectrum"},
    {.name = "save-input",
     .operands = "FILE",
     .min_operands = 1,
     .max_operands = 1,
     .message = msg::save_input,
     .description = "write the input spectrum as a .spc file"},
    {.name = "save-output",
     .operands = "FILE",
     .min_operands = 1,
     .max_operands = 1,
     .message = msg::save_output,
     .description = "write the output spectrum as a .spc file"},
    {.name = "export-input",
     .operands = "FILE",
     .min_operands = 1,
     .max_operands = 1,
     .message = msg::export_input,
     .description = "write the input spectrum as two columns (ORIGIN)"},
    {.name = "export-output",
     .operands = "FILE",
     .min_operands = 1,
     .max_operands = 1,
     .message = msg::export_output,
     .description = "write the output spectrum as two columns (ORIGIN)"},
    {.name = "cdte",
     .message = msg::cdte,
     .description = "compute the response matrix of the CdTe model"},
    {.name = "generate",
     .operands = "FILE",
     .min_operands = 1,
     .max_operands = 1,
     .message = msg::generate,
     .prepare = prepare_definition_text,
     .description = "compute a response matrix from a matrix-definition program"},
    {.name = "test-definition",
     .operands = "FILE",
     .min_operands = 1,
     .max_operands = 1,
     .message = msg::test_definition,
     .prepare = prepare_definition_text,
     .description = "translate a matrix-definition program without computing it"},
    {.name = "unfold-one",
     .message = msg::unfold_one,
     .description = "unfold the input spectrum into the output spectrum"},
    {.name = "unfold-selected",
     .operands = "FILE... [--shard K/N]",
     .min_operands = 1,
     .max_operands = -1,
     .check = check_batch,
     .message = msg::unfold_selected,
     .prepare = prepare_batch,
     .description = "unfold the files given, each into its output file"},
    {.name = "unfold-all",
     .operands = "[MASK] [--shard K/N]",
     .max_operands = 3,
     .check = check_batch,
     .message = msg::unfold_all,
     .prepare = prepare_batch,
     .description = "unfold every file that matches the mask"},
    {.name = "fold",
     .message = msg::fold,
     .description = "fold the output spectrum into a new input spectrum"},
    {.name = "fold-show",
     .message = msg::fold_show,
     .description = "fold the output spectrum and show the result"},
    {.name = "inverse",
     .message = msg::inverse,
     .description = "compute the inverse or decomposition of the response matrix"},
    {.name = "test-matrices",
     .message = msg::test_matrices,
     .description = "the condition number, and the product of the matrix and its inverse"},
    {.name = "trace",
     .operands = "response|u|v",
     .min_operands = 1,
     .max_operands = 1,
     .check = check_matrix_choice,
     .message = msg::trace,
     .prepare = prepare_matrix_choice,
     .description = "the trace of a matrix"},
    {.name = "determinant",
     .operands = "response|u|v",
     .min_operands = 1,
     .max_operands = 1,
     .check = check_matrix_choice,
     .message = msg::determinant,
     .prepare = prepare_matrix_choice,
     .description = "the determinant of a matrix"},
    {.name = "residuum",
     .message = msg::residuum,
     .description = "the residuum of the last unfolding"},
    {.name = "integrate",
     .operands =
         "[mask=M] [data=F] [comment=F] [from=N] [to=N] [centre=N] [width=N] [background=0|1]",
     .max_operands = -1,
     .check = check_integrate,
     .message = msg::integrate,
     .prepare = prepare_integration,
     .description = "integrate all spectra, with the values of the integration dialog"},
    {.name = "show-input", .message = msg::show_input, .description = "show the input spectrum"},
    // The input spectrum as the unfolding sees it: on the matrix's grid, less the background.
    {.name = "show-prepared",
     .message = msg::show_prepared,
     .description = "show the input spectrum as the unfolding sees it"},
    {.name = "export-prepared",
     .operands = "FILE",
     .min_operands = 1,
     .max_operands = 1,
     .message = msg::export_prepared,
     .description = "write the input spectrum as the unfolding sees it"},
    {.name = "show-output", .message = msg::show_output, .description = "show the output spectrum"},
    {.name = "show-w",
     .message = msg::show_w,
     .description = "show the diagonal of the SVD's matrix W"},
    {.name = "show-transmission",
     .message = msg::show_transmission,
     .description = "show the transmission function"},
    {.name = "show-matrix",
     .operands = "response|u|v [row|column N]",
     .min_operands = 1,
     .max_operands = 3,
     .check = check_show_matrix,
     .run = run_show_matrix,
     .description = "open the matrix window, with a row or column of the matrix"},
    {.name = "basevector",
     .operands = "clear | add N",
     .min_operands = 1,
     .max_operands = 2,
     .check = check_basevector,
     .run = run_basevector,
     .description = "make the input spectrum a sum of columns of the response matrix"},
    {.name = "noise", .run = run_noise, .description = "make noise on the input spectrum"},
    {.name = "stop-sand", .run = run_stop_sand, .description = "ask the running iteration to stop"},
    {.name = "load-par",
     .operands = "FILE",
     .min_operands = 1,
     .max_operands = 1,
     .run = run_load_par,
     .description = "read a parameter file"},
    {.name = "save-par",
     .operands = "FILE",
     .min_operands = 1,
     .max_operands = 1,
     .run = run_save_par,
     .description = "write the parameter file"},
    {.name = "set",
     .operands = "FIELD=VALUE...",
     .min_operands = 1,
     .max_operands = -1,
     .check = check_set,
     .run = run_set,
     .description = "set fields of the parameter record"},
    {.name = "print",
     .operands = "FIELD...",
     .min_operands = 1,
     .max_operands = -1,
     .check = check_print,
     .run = run_print,
     .description = "write fields of the parameter record on standard output"},
    {.name = "info",
     .run = run_info,
     .description = "write the workspace's items and their sizes on standard output"},
    {.name = "reset-protocol",
     .run = run_nothing,
     .description = "accepted for scripts of both front ends; does nothing"},
    // Instrument files (SPE, CHN, N42, CSV); N picks the N-th spectrum of a file with several.
    {.name = "import-spectrum",
     .operands = "FILE [N]",
     .min_operands = 1,
     .max_operands = 2,
     .check = check_spectrum_number,
     .message = msg::import_spectrum,
     .prepare = prepare_spectrum_number,
     .description = "read an instrument spectrum (SPE, CHN, N42, CSV)"},
    // A measured background (SPE, CHN, N42, CSV); without N an N42 file's Background spectrum.
    {.name = "import-background",
     .operands = "FILE [N]",
     .min_operands = 1,
     .max_operands = 2,
     .check = check_spectrum_number,
     .message = msg::import_background,
     .prepare = prepare_spectrum_number,
     .description = "read a measured background spectrum"},
    // The input spectrum (and the measured background) with its times and calibration as N42.
    {.name = "export-n42",
     .operands = "FILE",
     .min_operands = 1,
     .max_operands = 1,
     .message = msg::export_n42,
     .description = "write the input spectrum and the measured background as an N42 file"},
    // The uncertainty band of the last unfolding (option replicas).
    {.name = "export-band",
     .operands = "FILE",
     .min_operands = 1,
     .max_operands = 1,
     .run = run_export_band,
     .description = "write the uncertainty band of the last unfolding"},
    // The fluence bins' covariance and the dose quantities' from the same replicas.
    {.name = "export-covariance",
     .operands = "FILE",
     .min_operands = 1,
     .max_operands = 1,
     .run = run_export_covariance,
     .description =
         "write the covariance of the fluence bins and the dose quantities from the replicas"},
    // The last unfolding's input, matrix, options and results as one JSON object.
    {.name = "export-summary",
     .operands = "FILE.json",
     .min_operands = 1,
     .max_operands = 1,
     .message = msg::export_summary,
     .description = "write the last unfolding as one JSON object"},
    // The response matrix of a described detector by the photon transport.
    {.name = "detector-response",
     .operands = "FILE [HISTORIES]",
     .min_operands = 1,
     .max_operands = 2,
     .check = check_detector_response,
     .message = msg::detector_response,
     .prepare = prepare_detector_response,
     .description = "compute the response matrix of a described detector by photon transport"},
    // Joins the summary-K-of-N.csv files of a sharded batch in file order.
    {.name = "merge-summaries",
     .operands = "DIR",
     .min_operands = 1,
     .max_operands = 1,
     .run = run_merge_summaries,
     .description = "join the summaries of a sharded batch"},
    // Sets or replaces the input spectrum's calibration, E = A + B ch + C ch^2 keV.
    {.name = "calibrate",
     .operands = "A B [C]",
     .min_operands = 2,
     .max_operands = 3,
     .check = check_calibrate,
     .run = run_calibrate,
     .description = "set the input spectrum's calibration, E = A + B ch + C ch^2 keV"},
    // Unfolds again from an output file's provenance lines and compares the results.
    {.name = "rerun",
     .operands = "FILE",
     .min_operands = 1,
     .max_operands = 1,
     .message = msg::unfold_one,
     .run = run_rerun,
     .description = "unfold an output file again from its provenance and compare"},
    // Peaks of the input spectrum (search and fit), their CSV table, the fit of one region.
    {.name = "find-peaks",
     .operands = "[SIGMA]",
     .max_operands = 1,
     .check = check_find_peaks,
     .message = msg::find_peaks,
     .prepare = prepare_words,
     .description = "search the input spectrum for peaks and fit them"},
    {.name = "export-peaks",
     .operands = "FILE",
     .min_operands = 1,
     .max_operands = 1,
     .message = msg::export_peaks,
     .prepare = prepare_words,
     .description = "write the peaks found as a CSV table"},
    {.name = "fit-region",
     .operands = "FIRST LAST [CHANNEL...] [quadratic]",
     .min_operands = 2,
     .max_operands = -1,
     .check = check_fit_region,
     .message = msg::fit_region,
     .prepare = prepare_words,
     .description = "fit peaks on their continuum over a region of channels"},
    // The calibration from the lines found (automatic, or the lines named), and its check.
    {.name = "calibrate-from-lines",
     .operands = "[quadratic] [LINE...]",
     .max_operands = -1,
     .message = msg::calibrate_from_lines,
     .prepare = prepare_words,
     .description = "calibrate the input spectrum from the lines of its peaks"},
    {.name = "check-calibration",
     .operands = "[quadratic] [LINE...]",
     .max_operands = -1,
     .message = msg::check_calibration,
     .prepare = prepare_words,
     .description = "check the stated calibration against the lines found"},
    // The resolution model from the peaks' widths, written into a detector description.
    {.name = "fit-resolution",
     .operands = "[DETECTOR-FILE]",
     .max_operands = 1,
     .message = msg::fit_resolution,
     .prepare = prepare_words,
     .description = "fit the resolution model to the peaks' widths"},
    // The input spectrum as an IAEA SPE file with its calibration.
    {.name = "export-spe",
     .operands = "FILE",
     .min_operands = 1,
     .max_operands = 1,
     .message = msg::export_spe,
     .prepare = prepare_words,
     .description = "write the input spectrum as an IAEA SPE file with its calibration"},
};

const command_spec* find_command(const std::string& name) {
    for (const auto& c : commands)
        if (name == c.name) return &c;
    return nullptr;
}

bool available(const command_spec& c, const application& app) {
    return c.message == 0 || app.has_command(c.message);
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
    return c->check ? c->check(cl) : std::nullopt;
}

} // namespace

bool failure_echo(std::string_view, severity level) {
    return level == severity::failure;
}

bool quiet_echo(std::string_view, severity level) {
    return level == severity::result || level == severity::warning || level == severity::failure;
}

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
        std::string usage = std::string("  ") + c.name;
        if (*c.operands) usage += std::string(" ") + c.operands;
        if (*c.description) {
            // The description in a column of its own where the usage leaves room for it.
            usage.resize(std::max(usage.size() + 2, std::size_t(32)), ' ');
            usage += c.description;
        }
        list += usage + '\n';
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
        invocation inv{cl, app, ui, out, options.signal};
        bool ok = true;
        if (c.run) {
            ok = c.run(inv);
        } else {
            worker_message m(c.message, c.mp1);
            std::deque<std::string> operands;
            if (c.prepare)
                ok = c.prepare(cl, m, operands, ui);
            else
                operands.assign(cl.words.begin() + 1, cl.words.end());
            if (ok) {
                const std::optional<bool> done =
                    post_and_wait(app, ui, std::move(m), std::move(operands), options.signal);
                if (!done) return 128 + options.signal->load();
                ok = *done;
            }
        }
        if (ui.take_plot_failure()) ok = false;
        ui.release_windows();
        if (interrupted()) return 128 + options.signal->load();
        if (!ok) {
            status = inv.failure_status;
            if (!options.keep_going) break;
        }
    }
    return status;
}

} // namespace qv::cli
