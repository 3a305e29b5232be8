// The output spectrum file writer on any parameter record and spectrum: it writes a whole file
// whose data lines read back as the spectrum's table (header lines are comments), or fails after
// its message and leaves no file.
#include <cstring>
#include <string>
#include <unistd.h>

#include "dose/calc_dosis.h"
#include "files/ascii_table.h"
#include "fuzz_support.h"
#include "unfold/output_file.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qv::fuzz::quiet_protocol();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qv;
    parameter_image image{};
    if (size < image.size() + 1) return 0;
    std::memcpy(image.data(), data, image.size());
    to_do_list record = decode_to_do_list(image);
    // A comment character that is also a number's first byte would make header lines read as
    // data; the writer writes it as it is, the check below needs one that is not.
    if (std::strchr("0123456789+-.eEiInN \t\r\n", record.comment_char) || record.comment_char == 0)
        record.comment_char = '#';
    data += image.size();
    size -= image.size();
    const int n = int(std::min<std::size_t>(size / 16, 64));
    spectrum_ptr s = new_spectrum(n > 0 ? n : 1);
    dosis_ptr d = new_dosis_struct(s->channels);
    for (int i = 1; i <= s->channels; ++i) {
        double v[2] = {0.0, 0.0};
        if (size >= std::size_t(16 * i)) std::memcpy(v, data + 16 * (i - 1), 16);
        s->vect_x->vector[i] = double(i);
        s->vect_y->vector[i] = v[0];
        d->p_dosis_sp->vect_y->vector[i] = v[1];
    }
    const std::string path = "/tmp/quorvane-fuzz-out-" + std::to_string(::getpid()) + ".dat";
    ::unlink(path.c_str());
    const bool written =
        write_output_spectrum(path.c_str(), record, s.get(), size % 2 ? d.get() : nullptr, 1e-9);
    fuzz::check(written == (::access(path.c_str(), F_OK) == 0), "file only when written");
    if (written) {
        matrix_ptr table = read_ascii_matrix(path.c_str(), record.comment_char);
        fuzz::check(table != nullptr && table->zeilen == s->channels, "data lines read back");
        ::unlink(path.c_str());
    }
    return 0;
}
