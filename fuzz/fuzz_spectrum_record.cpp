// A spectrum record read from any bytes is whole, and writing it back gives the same bytes (but
// for the two words without meaning at offsets 0 and 4).
#include <cstring>

#include "files/binary_records.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qv::fuzz::quiet_protocol();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qv;
    byte_source in(std::span<const std::uint8_t>(data, size));
    spectrum_ptr s = read_spectrum_record(&in);
    if (!s) return 0;
    fuzz::check(s->channels >= 1 && s->vect_x && s->vect_y, "record");
    fuzz::check(s->vect_x->count == s->channels && s->vect_y->count == s->channels, "vectors");
    string_sink out;
    fuzz::check(write_spectrum_record(s.get(), &out), "write");
    fuzz::check(out.bytes.size() <= size, "size");
    fuzz::check(std::memcmp(out.bytes.data() + 8, data + 8, out.bytes.size() - 8) == 0, "contents");
    return 0;
}
