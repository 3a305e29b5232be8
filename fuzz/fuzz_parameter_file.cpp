// The parameter file: any 648 bytes decode to a record, and the record encodes back to the same
// bytes (pad and reserved bytes are kept as loaded); the load-time resets keep it whole.
#include <cstring>

#include "fuzz_support.h"
#include "model/to_do_list.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qv::fuzz::quiet_protocol();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qv;
    parameter_image image{};
    if (size < image.size()) return 0;
    std::memcpy(image.data(), data, image.size());
    to_do_list record = decode_to_do_list(image);
    const parameter_image again = encode_to_do_list(record);
    qv::fuzz::check(std::memcmp(again.data(), image.data(), image.size()) == 0, "round trip");
    apply_startup_resets(record);
    reset_smoothing_sizes(record);
    (void)encode_to_do_list(record);
    return 0;
}
