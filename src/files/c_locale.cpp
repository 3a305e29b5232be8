#include "files/c_locale.h"

namespace qv {

namespace {

locale_t c_locale() {
    static const locale_t c = ::newlocale(LC_ALL_MASK, "C", locale_t(0));
    return c;
}

} // namespace

c_numeric_scope::c_numeric_scope() {
    if (const locale_t c = c_locale()) previous_ = ::uselocale(c);
}

c_numeric_scope::~c_numeric_scope() {
    if (previous_) ::uselocale(previous_);
}

} // namespace qv
