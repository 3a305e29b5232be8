// The files of this program are written and read with the C conventions for numbers (a point
// as the decimal separator), whatever locale the front end has set for its own display.
#pragma once

#include <clocale>
#include <locale.h>

namespace qv {

// For the lifetime of the object the calling thread formats and scans numbers in the "C"
// locale; the thread's previous locale comes back at the end.
class c_numeric_scope {
public:
    c_numeric_scope();
    ~c_numeric_scope();
    c_numeric_scope(const c_numeric_scope&) = delete;
    c_numeric_scope& operator=(const c_numeric_scope&) = delete;

private:
    locale_t previous_ = nullptr;
};

} // namespace qv
