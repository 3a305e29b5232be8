// The Target spectrum reader on any bytes.
#include <string_view>

#include "files/target_spectrum.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qv::fuzz::quiet_protocol();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qv;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    spectrum_ptr s = read_target_spectrum_text(text);
    if (!s) return 0;
    fuzz::check(s->channels >= 1 && std::size_t(s->channels) <= size, "channels");
    fuzz::check(s->vect_x->count == s->channels && s->vect_y->count == s->channels, "vectors");
    for (int i = 1; i <= s->channels; ++i)
        fuzz::check(s->vect_x->vector[i] == i, "x is the channel");
    return 0;
}
