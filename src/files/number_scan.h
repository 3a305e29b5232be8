// The numbers of the ASCII formats, read exactly as the C library's "%le" and "%li" conversions
// of sscanf read them from one token: leading white space is skipped, a sign is allowed, and
// whatever follows the number in the token is ignored. "%le" takes decimal and hexadecimal
// forms, exponents, "inf", "infinity" and "nan" in any case; "%li" takes decimal, octal (a
// leading 0) and hexadecimal (0x) integers and saturates at the limits of long.
//
// The plain decimal forms that tables are made of are converted here directly, correctly
// rounded, so the value is the one strtod gives, bit for bit; every other form is handed to
// sscanf itself in the "C" locale, so its meaning is always the library's.
#pragma once

namespace qv {

// Whether sscanf(token, "%le", &value) would convert a number from [begin, end); if so, value
// is set to the number it reads.
bool scan_double(const char* begin, const char* end, double& value);

// Whether sscanf(token, "%li", &value) would convert an integer from [begin, end).
bool scan_long(const char* begin, const char* end, long& value);

} // namespace qv
