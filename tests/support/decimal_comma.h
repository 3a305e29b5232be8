// Test helper: a numeric locale with a decimal comma for the calling process, as the desktop
// program gets in a German or French session. Where none is installed the test is skipped,
// unless QUORVANE_REQUIRE_DECIMAL_COMMA is set (CI builds one with localedef into the folder
// that LOCPATH names): then it fails.
#pragma once

#include <clocale>
#include <cstdlib>
#include <gtest/gtest.h>

namespace qv::test {

// Sets LC_NUMERIC to a locale whose decimal point is a comma; null when there is none.
inline const char* set_decimal_comma_locale() {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE"})
        if (std::setlocale(LC_NUMERIC, name)) {
            if (*std::localeconv()->decimal_point == ',') return name;
            std::setlocale(LC_NUMERIC, "C");
        }
    return nullptr;
}

} // namespace qv::test

// At the start of a test: sets the locale or skips (fails where one is required).
#define QV_USE_DECIMAL_COMMA_LOCALE()                                                              \
    do {                                                                                           \
        if (!::qv::test::set_decimal_comma_locale()) {                                             \
            if (std::getenv("QUORVANE_REQUIRE_DECIMAL_COMMA"))                                     \
                FAIL() << "no locale with a decimal comma (LOCPATH: "                              \
                       << (std::getenv("LOCPATH") ? std::getenv("LOCPATH") : "not set") << ")";    \
            GTEST_SKIP() << "no locale with a decimal comma installed";                            \
        }                                                                                          \
    } while (false)
