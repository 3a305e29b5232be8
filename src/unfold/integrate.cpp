#include "unfold/integrate.h"

#include <algorithm>
#include <cerrno>

#include "core/atomic_file.h"
#include "core/protocol.h"
#include "files/file_dialogs.h"
#include "files/spectrum_ascii.h"
#include "unfold/batch.h"
#include "unfold/batch_file.h"
#include "unfold/unfold.h"

namespace qv {

bool integrate_spectra(const to_do_list& parameters, ui_services& ui) {
    integration_parameters ip;
    if (!ui.run_integrate_dialog(ip)) return true;
    const std::string input_dir = field_text(parameters.input_path);
    const std::string output_dir = field_text(parameters.output_path);
    // Both files grow by this run's lines; each is rewritten whole at the end (or where the run
    // stops), so that it holds its old contents or the new ones, never a part.
    atomic_file comment(initial_file_name(output_dir, ip.comment_file), atomic_file::mode::append);
    atomic_file data(initial_file_name(output_dir, ip.data_file), atomic_file::mode::append);
    for (atomic_file* f : {&comment, &data})
        if (!open_text_file(*f)) {
            report_path_error(":-( problems with the filename", f->path(),
                              f->stream() ? EACCES : f->error());
            return false;
        }
    // The lines written so far go into the files; false after the message when they did not.
    auto close_both = [&] {
        const bool comment_ok = comment.commit();
        const bool data_ok = data.commit();
        if (comment_ok && data_ok) return true;
        report_file_error(":-(( integration files not written", errno);
        return false;
    };
    // Code page 850: u umlaut 0x81, a umlaut 0x84.
    comment.print("************ Integral \x81"
                  "ber alle Kan\x84"
                  "le ************\n");
    for (const std::string& path : find_files(input_dir, ip.file_mask)) {
        metadata_handle metadata;
        spectrum_ptr s = read_batch_input(path, metadata);
        if (!s || !s->vect_y) {
            write_protocol(":-( intergal error");
            close_both();
            return false;
        }
        vector_inf& y = *s->vect_y;
        const int n = y.count;
        auto limit = [n](int c) { return std::clamp(c, 1, std::max(n, 1)); };
        if (ip.subtract_background) {
            const int lo = limit(ip.background_centre - ip.background_width / 2);
            const int hi = limit(ip.background_centre + ip.background_width / 2);
            // A negative width gives no window and nothing to subtract.
            if (lo <= hi) subtract_level(y, lo, hi);
        }
        const int lo = limit(ip.first_channel), hi = limit(ip.last_channel);
        double integral = 0.0;
        for (int i = lo; i <= hi; ++i) integral += y.vector[i];
        s.reset();
        const std::string line = format_text("%s  int=%8.0f", path.c_str(), integral);
        write_protocol(line);
        comment.print("%s\n", line.c_str());
        data.print("%8.0f\n", integral);
    }
    if (!close_both()) return false;
    write_protocol(":-) integration ended");
    return true;
}

} // namespace qv
