#include "files/target_spectrum.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/protocol.h"
#include "files/byte_io.h"
#include "files/number_scan.h"

namespace qv {

namespace {

const char* find(const char* from, const char* to, char c) {
    const void* hit = std::memchr(from, c, std::size_t(to - from));
    return hit ? static_cast<const char*>(hit) : to;
}

} // namespace

spectrum_ptr read_target_spectrum_text(std::string_view text) {
    std::vector<double> counts;
    try {
        const char* p = text.data();
        const char* const end = p + text.size();
        while (p < end) {
            const char* newline = find(p, end, '\n');
            const char* line_end = newline == end ? end : newline + 1;
            const char* visible_end = find(p, line_end, '\0');
            for (const char* t = p; t < visible_end;) {
                const char* token_end = find(t, visible_end, ',');
                long v;
                if (token_end > t && scan_long(t, token_end, v)) counts.push_back(double(v));
                t = token_end + 1;
            }
            p = line_end;
        }
    } catch (const std::bad_alloc&) {
        write_protocol(":-(( no Mem");
        return nullptr;
    }
    // No integer at all (or more channels than a spectrum holds): no spectrum, no message.
    if (counts.empty() || counts.size() > std::size_t(INT32_MAX)) return nullptr;
    const auto n = std::int32_t(counts.size());
    spectrum_ptr s = init_spectrum(new_spectrum_record(), n);
    if (!s) return nullptr;
    double* x = s->vect_x->vector.data();
    double* y = s->vect_y->vector.data();
    for (std::int32_t i = 0; i < n; ++i) {
        x[i] = double(i + 1);
        y[i] = counts[std::size_t(i)];
    }
    return s;
}

spectrum_ptr read_target_spectrum(const char* path) {
    std::string text;
    try {
        if (!path) {
            write_protocol(":-(( error opening");
            return nullptr;
        }
        if (!read_whole_file(path, text)) {
            report_path_error(":-(( error opening", path, errno);
            return nullptr;
        }
    } catch (const std::bad_alloc&) {
        write_protocol(":-(( no Mem");
        return nullptr;
    }
    return read_target_spectrum_text(text);
}

loaded_spectrum import_target_spectrum(ui_services& ui, const to_do_list& record) {
    return load_through_dialog(
        ui, make_file_dialog(file_dialog_kind::import_target, record),
        [](const std::string& path) { return read_target_spectrum(path.c_str()); }, true);
}

} // namespace qv
