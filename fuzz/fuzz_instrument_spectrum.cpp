// The recognising entry on any bytes: the first byte picks the index (the background, the first
// foreground, spectrum 1 or 2) and the name the file goes by (none, "*.spe", "*.chn", "*.n42"),
// the rest is the file. Whatever the format it is taken for, a whole spectrum or a fault; a note
// only beside a spectrum.
#include <string_view>

#include "files/instrument_spectrum.h"
#include "files/n42_file.h"
#include "fuzz_instrument.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qv::fuzz::quiet_protocol();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qv;
    if (size == 0) return 0;
    static const int indices[] = {background_index, 0, 1, 2};
    static const char* names[] = {"", "a.spe", "a.chn", "a.n42"};
    const int index = indices[data[0] & 3];
    const char* name = names[(data[0] >> 2) & 3];
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    // CountedZeroes may stand for many channels, up to the N42 reader's limit; every other
    // count takes a digit and a separator (CHN: four bytes).
    const std::size_t limit =
        recognise_format(bytes) == instrument_format::n42 ? n42_max_channels : bytes.size() / 2 + 1;
    const reader_result r = read_instrument_spectrum(bytes, index, name);
    fuzz::check_result(r, limit);
    if (r.spectrum)
        for (const std::string& note : r.spectrum->notes) fuzz::check(!note.empty(), "note");
    return 0;
}
