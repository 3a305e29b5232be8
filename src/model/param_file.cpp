#include "model/param_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/atomic_file.h"
#include "core/input_file.h"
#include "core/protocol.h"

namespace qv {

namespace {

// Reads the first 648 bytes; false when the file does not deliver them all.
bool read_block(std::FILE* f, parameter_image& image) {
    return std::fread(image.data(), 1, image.size(), f) == image.size();
}

} // namespace

void load_startup_parameters(to_do_list& record, ui_services& ui, const std::string& path) {
    file_ptr f = open_regular_file(path.c_str());
    if (f) {
        parameter_image image{};
        if (read_block(f.get(), image)) {
            record = decode_to_do_list(image);
            check_extension_fields(record);
        } else {
            // A short file would leave a record that is part old, part new: keep the old one.
            std::fputs("standard.par is not useable!\ndelete standard.par and restart Quorvane!\n",
                       stderr);
            ui.beep(400, 300);
            ui.pause(500);
        }
    }
    apply_startup_resets(record);
}

bool read_parameter_file(to_do_list& record, const std::string& path, std::string* reason) {
    file_ptr f = open_regular_file(path.c_str());
    bool loaded = false;
    if (!f && reason) *reason = std::strerror(errno);
    if (f) {
        parameter_image image{};
        if (read_block(f.get(), image)) {
            record = decode_to_do_list(image);
            check_extension_fields(record);
            loaded = true;
        } else if (reason) {
            *reason = "shorter than the 648 bytes of a parameter file";
        }
    }
    reset_smoothing_sizes(record);
    return loaded;
}

bool load_parameter_file(to_do_list& record, ui_services& ui) {
    const auto chosen = ui.choose_file({"Parameter Datei laden", "laden", "*.par"});
    if (!chosen) return true;
    std::string reason;
    if (read_parameter_file(record, *chosen, &reason)) {
        write_protocol(":-) Parameter loaded!");
        return true;
    }
    report_path_error(":-( Parameter not loaded!", *chosen, 0, reason.c_str());
    return false;
}

bool write_parameter_file(const to_do_list& record, const std::string& path) {
    // A write-protected parameter file stays as it is, as every other writer keeps its file.
    if (!may_replace(path)) {
        errno = EACCES;
        return false;
    }
    const parameter_image image = encode_to_do_list(record);
    atomic_file out(path);
    if (out.write(image.data(), image.size()) && out.commit()) return true;
    errno = out.error();
    return false;
}

bool save_parameter_file(const to_do_list& record, ui_services& ui) {
    const auto chosen = ui.choose_file({"Parameter Datei speichern", "speichern", "standard.par"});
    if (!chosen) return true;
    if (write_parameter_file(record, *chosen)) {
        write_protocol(":-) Parameters saved!");
        return true;
    }
    report_path_error(":-( Parameter not saved!", *chosen, errno);
    return false;
}

} // namespace qv
