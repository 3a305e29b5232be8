// The two-column spectrum (".dat") on any bytes: a spectrum of as many channels as the table
// has rows, or none; what it reads it writes back as a file that reads as the same table.
#include <cmath>
#include <string>
#include <string_view>
#include <unistd.h>

#include "core/atomic_file.h"
#include "files/ascii_table.h"
#include "files/spectrum_ascii.h"
#include "fuzz_support.h"

namespace {
std::string file_in_temp(const char* stem) {
    return std::string("/tmp/quorvane-fuzz-") + stem + "-" + std::to_string(::getpid());
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qv::fuzz::quiet_protocol();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qv;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (char comment : {'#', ';'}) {
        matrix_ptr table = read_ascii_matrix_text(text, comment);
        if (!table || table->spalten != 2) continue;
        // The reader of the file is read_ascii_matrix: the same bytes through the file.
        const std::string in = file_in_temp("in");
        {
            atomic_file f(in);
            fuzz::check(f.stream() && f.write(data, size) && f.commit(), "write input");
        }
        spectrum_ptr s = read_spectrum_ascii(in.c_str(), comment);
        fuzz::check(s != nullptr, "two columns read as a spectrum");
        fuzz::check(s->channels == table->zeilen, "one channel per row");
        for (int i = 1; i <= s->channels; ++i) {
            const double x = table->matrix[i][1], y = table->matrix[i][2];
            fuzz::check((std::isnan(x) && std::isnan(s->vect_x->vector[i])) ||
                            x == s->vect_x->vector[i],
                        "x");
            fuzz::check((std::isnan(y) && std::isnan(s->vect_y->vector[i])) ||
                            y == s->vect_y->vector[i],
                        "y");
        }
        const std::string out = file_in_temp("out");
        fuzz::check(write_spectrum_ascii(s.get(), out.c_str(), open_mode::create_or_truncate),
                    "write");
        spectrum_ptr back = read_spectrum_ascii(out.c_str(), comment);
        fuzz::check(back && back->channels == s->channels, "written file reads back");
        ::unlink(in.c_str());
        ::unlink(out.c_str());
    }
    return 0;
}
