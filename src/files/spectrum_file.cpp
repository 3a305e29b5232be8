#include "files/spectrum_file.h"

#include <cstdio>

#include "core/atomic_file.h"
#include "core/input_file.h"
#include "core/protocol.h"
#include "files/binary_records.h"

namespace qv {

spectrum_ptr load_spectrum_file(const std::string& path) {
    file_ptr f = open_regular_file(path.c_str());
    if (!f) {
        write_protocol(":-( problems with filename");
        return nullptr;
    }
    byte_source in(f.get());
    spectrum_ptr s = read_spectrum_record(&in);
    write_protocol(s ? ":-) Input Spectrum loaded!" : ":-( Input Spectrum not loaded!");
    return s;
}

bool save_spectrum_file(const std::string& path, const SPECTRUM* spectrum) {
    if (!spectrum) {
        write_protocol(":-( no vector to save");
        return false;
    }
    if (!may_replace(path)) {
        report_path_error(":-( problems with the filename", path, EACCES);
        return false;
    }
    atomic_file file(path);
    if (!file.stream()) {
        report_path_error(":-( problems with the filename", path, file.error());
        return false;
    }
    atomic_file_sink out(file);
    bool saved = write_spectrum_record(spectrum, &out);
    if (saved && !file.commit()) {
        // The data did not reach the disk (a full disk shows only when the file is closed).
        report_path_error(":-(( error writing!", path, file.error());
        saved = false;
    }
    write_protocol(saved ? ":-) vector saved!" : ":-( no vector saved");
    return saved;
}

loaded_spectrum load_spectrum_file(ui_services& ui, const to_do_list& record) {
    // load_spectrum_file(path) writes its own protocol line.
    return load_through_dialog(
        ui, make_file_dialog(file_dialog_kind::load_spectrum, record),
        [](const std::string& path) { return load_spectrum_file(path); }, false);
}

file_outcome save_spectrum_file(ui_services& ui, const to_do_list& record,
                                const SPECTRUM* spectrum) {
    const auto path = ui.choose_file(make_file_dialog(file_dialog_kind::save_spectrum, record));
    if (!path) return file_outcome::cancelled;
    return save_spectrum_file(*path, spectrum) ? file_outcome::done : file_outcome::failed;
}

} // namespace qv
