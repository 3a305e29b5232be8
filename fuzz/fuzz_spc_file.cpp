// The ".spc" spectrum file on any bytes, through the file: a whole spectrum or none, and what is
// saved loads back bit for bit.
#include <cstring>
#include <string>
#include <unistd.h>

#include "core/atomic_file.h"
#include "files/spectrum_file.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qv::fuzz::quiet_protocol();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qv;
    const std::string stem = "/tmp/quorvane-fuzz-spc-" + std::to_string(::getpid());
    const std::string in = stem + ".in", out = stem + ".out";
    {
        atomic_file f(in);
        fuzz::check(f.stream() && f.write(data, size) && f.commit(), "write input");
    }
    spectrum_ptr s = load_spectrum_file(in);
    if (s) {
        fuzz::check(s->channels >= 1 && s->vect_x && s->vect_y, "record");
        fuzz::check(s->vect_x->count == s->channels && s->vect_y->count == s->channels, "vectors");
        fuzz::check(std::size_t(s->channels) * 16 + 12 <= size, "no more than the file holds");
        fuzz::check(save_spectrum_file(out, s.get()), "save");
        spectrum_ptr back = load_spectrum_file(out);
        fuzz::check(back && back->channels == s->channels, "loads back");
        const std::size_t bytes = sizeof(double) * std::size_t(s->channels);
        fuzz::check(
            std::memcmp(back->vect_x->vector.data(), s->vect_x->vector.data(), bytes) == 0 &&
                std::memcmp(back->vect_y->vector.data(), s->vect_y->vector.data(), bytes) == 0,
            "bit for bit");
        ::unlink(out.c_str());
    }
    ::unlink(in.c_str());
    return 0;
}
