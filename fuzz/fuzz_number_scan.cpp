// The direct number conversion against the C library: for any token, scan_double and scan_long
// must say what sscanf's "%le" and "%li" say, bit for bit.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "files/number_scan.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qv::fuzz::quiet_protocol();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qv;
    if (size > 4096) return 0;
    const std::string token(reinterpret_cast<const char*>(data), size);
    const char* begin = token.data();
    // A zero byte inside the token ends it for sscanf but not for this range: for the bytes "1",
    // 0, "2" the scanners get all three and must still answer 1.
    const char* end = begin + token.size();

    double expected = 0.0, got = 0.0;
    // Comparing with 1 treats both 0 (no match) and EOF (empty or blank input) as no number.
    const bool expected_ok = std::sscanf(token.c_str(), "%le", &expected) == 1;
    const bool ok = scan_double(begin, end, got);
    fuzz::check(ok == expected_ok, "%le: number or not");
    if (ok) {
        // NaNs need agree only in sign, not payload; other values are compared as bytes, which
        // tells -0.0 from 0.0.
        if (std::isnan(expected))
            fuzz::check(std::isnan(got) && std::signbit(got) == std::signbit(expected), "%le: nan");
        else
            fuzz::check(std::memcmp(&got, &expected, sizeof got) == 0, "%le: value");
    }

    long expected_long = 0, got_long = 0;
    // %li takes the base from the prefix, so "010" is 8 and "0x10" is 16.
    const bool expected_long_ok = std::sscanf(token.c_str(), "%li", &expected_long) == 1;
    const bool long_ok = scan_long(begin, end, got_long);
    fuzz::check(long_ok == expected_long_ok, "%li: integer or not");
    if (long_ok) fuzz::check(got_long == expected_long, "%li: value");
    return 0;
}
