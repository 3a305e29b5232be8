// The CHN reader on any bytes: a whole spectrum or a fault.
#include <string_view>

#include "files/chn_file.h"
#include "fuzz_instrument.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qv::fuzz::quiet_protocol();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qv;
    byte_source in(std::span<const std::uint8_t>(data, size));
    // Four bytes per channel after the 32-byte header.
    fuzz::check_result(read_chn_spectrum(in), size < 32 ? 0 : (size - 32) / 4);
    return 0;
}
