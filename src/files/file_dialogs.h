// The file dialogs of the data-file commands, and what a dialog operation comes to.
#pragma once

#include <string>
#include <string_view>

#include "core/containers.h"
#include "model/to_do_list.h"
#include "model/ui_services.h"

namespace qv {

enum class file_outcome {
    done,      // the file was read or written
    cancelled, // the dialog was not confirmed: nothing was read or written, no message
    failed,    // reported in the protocol
};

// A loading dialog operation: the outcome and, when done, the new spectrum.
struct loaded_spectrum {
    file_outcome outcome = file_outcome::cancelled;
    spectrum_ptr spectrum;
    std::string path; // the file chosen
};

// The names of the instrument files the import reads, as the dialogs' filter (the desktop
// program offers "*" beside it: the content decides, not the name).
inline constexpr const char* instrument_file_mask =
    "*.spe *.chn *.n42 *.xml *.csv *.cnf *.spc *.iec *.pcf *.mca *.tka";

enum class file_dialog_kind {
    load_response_matrix,   // "Responsematrix laden", matrix_path, *.rsp
    save_response_matrix,   // "Responsematrix speichern", matrix_path, *.rsp
    export_response_matrix, // "Export Matrix for Origin", matrix_path, *.asc
    import_response_matrix, // "import response matrix", matrix_path, *.asc
    load_spectrum,          // "Standard Spektrum laden", input_path, *.spc
    save_spectrum,          // "Standard Spektrum speichern", output_path, *.spc
    import_target,          // "Target Spektrum laden", input_path, *.asc
    export_spectrum_ascii,  // "Origin Spektrum speichern", output_path, *.dat
    import_spectrum_ascii,  // "Origin Spektrum laden", output_path, *.dat
    import_instrument,      // "Import (SPE, CHN, N42, CSV)", input_path, instrument_file_mask
    import_background,      // "Import background", input_path, instrument_file_mask
    export_summary,         // "Export summary", output_path, *.json
    export_n42,             // "Export N42", output_path, *.n42
};

// A loading dialog operation: the file chosen in the dialog, read(path) its spectrum (null when
// it could not be read); with `report` the protocol then says ":-) input spectrum loaded!" or
// ":-( input spectrum not loaded!" (a reader that says it itself is given false). A cancelled
// dialog reads nothing and says nothing.
template <class Read>
loaded_spectrum load_through_dialog(ui_services& ui, const file_dialog& dialog, Read&& read,
                                    bool report);

// The directory, "/" and the mask; an empty directory gives the mask alone.
std::string initial_file_name(std::string_view directory, std::string_view mask);

// The dialog of a kind, with its initial name from the record's directories.
file_dialog make_file_dialog(file_dialog_kind kind, const to_do_list& record);

// The end of a loading dialog operation, once for every reader: the result of the chosen file.
loaded_spectrum loaded_from(std::string path, spectrum_ptr spectrum, bool report);

template <class Read>
loaded_spectrum load_through_dialog(ui_services& ui, const file_dialog& dialog, Read&& read,
                                    bool report) {
    const auto path = ui.choose_file(dialog);
    if (!path) return {};
    spectrum_ptr spectrum = read(*path);
    return loaded_from(*path, std::move(spectrum), report);
}

} // namespace qv
