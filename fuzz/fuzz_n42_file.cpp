// The N42 reader on any bytes, for the first foreground and for the second spectrum.
#include <string_view>

#include "files/n42_file.h"
#include "fuzz_instrument.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qv::fuzz::quiet_protocol();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qv;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // CountedZeroes may stand for many channels, up to the reader's limit.
    fuzz::check_result(read_n42_spectrum(text, 0), n42_max_channels);
    fuzz::check_result(read_n42_spectrum(text, 2), n42_max_channels);
    return 0;
}
