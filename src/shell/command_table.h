// The worker's command table: message number -> what runs, at which priority.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "model/run_control.h"
#include "model/ui_services.h"
#include "model/workspace.h"

namespace qv {

struct dose_tables; // the four dose tables, owned by the application (dose layer)

// Everything a command may read or write. Commands take the record as a copy at their start
// (shared_record::get) and write back only the fields they change, under its lock.
struct command_context {
    workspace& ws;
    shared_record& record;
    ui_services& ui;
    run_control& control;
    const dose_tables* dose = nullptr;
};

// One posted command: its number and parameters. `text` carries the text block of the
// matrix-definition commands; `editor` the editor that posted them.
struct worker_message {
    worker_message() = default;
    worker_message(int id_, std::intptr_t mp1_ = 0, std::intptr_t mp2_ = 0)
        : id(id_), mp1(mp1_), mp2(mp2_) {}

    int id = 0;
    std::intptr_t mp1 = 0;
    std::intptr_t mp2 = 0;
    std::string text;
    editor_handle editor = 0;
};

enum class priority { regular, idle };

// A command returns false when it failed (its messages are already in the protocol); the
// command-line program stops on such a failure.
using command_fn = std::function<bool(command_context&, const worker_message&)>;

struct command_entry {
    priority prio = priority::regular;
    command_fn run;
};

class command_table {
public:
    void add(int message, priority prio, command_fn run) {
        entries_[message] = {prio, std::move(run)};
    }
    const command_entry* find(int message) const {
        auto it = entries_.find(message);
        return it == entries_.end() ? nullptr : &it->second;
    }
    bool has(int message) const { return entries_.count(message) != 0; }

private:
    std::map<int, command_entry> entries_;
};

// Worker message numbers (WM_USER + offset).
namespace msg {
inline constexpr int load_matrix = 4099, save_matrix = 4100, load_spectrum = 4101,
                     import_target = 4102, save_input = 4103, export_input = 4104,
                     unfold_one = 4105, export_matrix = 4106, cdte = 4108, import_origin = 4109,
                     save_output = 4110, export_output = 4111, test_matrices = 4112,
                     integrate = 4114, unfold_selected = 4117, unfold_all = 4118, generate = 4121,
                     test_definition = 4122, fold = 4123, fold_show = 4124,
                     import_ascii_matrix = 4125, inverse = 4126, trace = 4127, determinant = 4128,
                     residuum = 4129, show_input = 4130, show_output = 4131, show_w = 4132,
                     show_transmission = 4133;
// Beyond the menu of old: an instrument file (SPE, CHN, N42, CSV), mp1 the spectrum's index.
inline constexpr int import_spectrum = 4150;
// A measured background from an instrument file, mp1 the spectrum's index (0: an N42 file's
// Background spectrum).
inline constexpr int import_background = 4151;
// The last unfolding's input, matrix, options and results as one JSON object.
inline constexpr int export_summary = 4152;
// Peaks and the calibration from lines; the operands are the words of `text`, one a line.
inline constexpr int find_peaks = 4200, export_peaks = 4201, fit_region = 4202,
                     calibrate_from_lines = 4203, check_calibration = 4204, fit_resolution = 4205,
                     export_spe = 4206;
// The input spectrum and the measured background, with what their files said, as an N42 file.
inline constexpr int export_n42 = 4210;
// The response matrix of a described detector (text: the description's path, mp1: histories per
// column, 0: the description's).
inline constexpr int detector_response = 4160;
// The input spectrum as the unfolding sees it (on the matrix's grid, less the measured
// background): shown in a graphics window, or exported as an ASCII table.
inline constexpr int show_prepared = 4170;
inline constexpr int export_prepared = 4171;
} // namespace msg

// The command groups; each adds its commands to the table.
void register_view_commands(command_table& table);

// The table of this build: every group that exists.
command_table make_command_table();

} // namespace qv
