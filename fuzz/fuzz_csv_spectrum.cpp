// The CSV reader on any bytes: a whole spectrum or a fault.
#include <string_view>

#include "files/csv_spectrum.h"
#include "fuzz_instrument.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qv::fuzz::quiet_protocol();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qv;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // A count takes a line of its own.
    fuzz::check_result(read_csv_spectrum(text), size);
    return 0;
}
