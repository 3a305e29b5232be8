// The ORTEC SPC reader through the recognising entry, the file named "*.spc"
// (read_as_named_file: what every reader promises, whatever the bytes).
#include "fuzz_instrument.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qv::fuzz::quiet_protocol();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qv::fuzz::read_as_named_file(data, size, "spectrum.spc");
    return 0;
}
