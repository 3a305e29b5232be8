// The Amptek MCA reader through the recognising entry, as a file named "*.mca": the first byte
// picks the index (the background, the first foreground, spectrum 1 or 2), the rest is the file. A
// whole spectrum or a fault, whatever the bytes; a note only beside a spectrum.
#include <string_view>

#include "files/instrument_spectrum.h"
#include "fuzz_instrument.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qv::fuzz::quiet_protocol();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qv;
    if (size == 0) return 0;
    static const int indices[] = {background_index, 0, 1, 2};
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const char* name = "spectrum.mca";
    const reader_result r = read_instrument_spectrum(bytes, indices[data[0] & 3], name);
    fuzz::check_result(r, fuzz::most_channels(bytes, name));
    if (r.spectrum)
        for (const std::string& note : r.spectrum->notes) fuzz::check(!note.empty(), "note");
    return 0;
}
