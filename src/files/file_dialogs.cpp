#include "files/file_dialogs.h"

#include "core/protocol.h"

namespace qv {

std::string initial_file_name(std::string_view directory, std::string_view mask) {
    std::string name(directory);
    if (!name.empty() && name.back() != '/') name += '/';
    name += mask;
    return name;
}

file_dialog make_file_dialog(file_dialog_kind kind, const to_do_list& record) {
    const std::string matrix_dir = field_text(record.matrix_path);
    const std::string input_dir = field_text(record.input_path);
    const std::string output_dir = field_text(record.output_path);
    switch (kind) {
    case file_dialog_kind::load_response_matrix:
        return {"Responsematrix laden", "laden", initial_file_name(matrix_dir, "*.rsp")};
    case file_dialog_kind::save_response_matrix:
        return {"Responsematrix speichern", "speichern", initial_file_name(matrix_dir, "*.rsp")};
    case file_dialog_kind::export_response_matrix:
        return {"Export Matrix for Origin", "export", initial_file_name(matrix_dir, "*.asc")};
    case file_dialog_kind::import_response_matrix:
        return {"import response matrix", "import", initial_file_name(matrix_dir, "*.asc")};
    case file_dialog_kind::load_spectrum:
        return {"Standard Spektrum laden", "laden", initial_file_name(input_dir, "*.spc")};
    case file_dialog_kind::save_spectrum:
        return {"Standard Spektrum speichern", "speichern", initial_file_name(output_dir, "*.spc")};
    case file_dialog_kind::import_target:
        return {"Target Spektrum laden", "laden", initial_file_name(input_dir, "*.asc")};
    case file_dialog_kind::export_spectrum_ascii:
        return {"Origin Spektrum speichern", "speichern", initial_file_name(output_dir, "*.dat")};
    case file_dialog_kind::import_spectrum_ascii:
        return {"Origin Spektrum laden", "laden", initial_file_name(output_dir, "*.dat")};
    case file_dialog_kind::import_instrument:
        return {"Import (SPE, CHN, N42, CSV)", "laden",
                initial_file_name(input_dir, instrument_file_mask)};
    case file_dialog_kind::import_background:
        return {"Import background", "laden", initial_file_name(input_dir, instrument_file_mask)};
    case file_dialog_kind::export_summary:
        return {"Export summary", "speichern", initial_file_name(output_dir, "*.json")};
    case file_dialog_kind::export_n42:
        return {"Export N42", "speichern", initial_file_name(output_dir, "*.n42")};
    }
    return {};
}

loaded_spectrum loaded_from(std::string path, spectrum_ptr spectrum, bool report) {
    loaded_spectrum result;
    result.outcome = spectrum ? file_outcome::done : file_outcome::failed;
    if (report)
        write_protocol(spectrum ? ":-) input spectrum loaded!" : ":-( input spectrum not loaded!");
    result.spectrum = std::move(spectrum);
    result.path = std::move(path);
    return result;
}

} // namespace qv
