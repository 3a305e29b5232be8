// Built with -fno-builtin so that every wrapped function is a real library call that the
// compiler cannot move across the flag tests.
#include "core/math_error.h"

#include <cfenv>
#include <cmath>

#include "core/protocol.h"

namespace qv {

void report_math_error(int kind, const char* function) {
    switch (kind) {
    case math_domain:
        write_protocolf("!!!matherr: domain error in function %s", function);
        break;
    case math_singularity:
        write_protocolf("!!!matherr: singularity in math-func %s", function);
        break;
    case math_overflow:
        write_protocolf("!!!matherr: overflow in function %s", function);
        break;
    case math_underflow:
        write_protocolf("!!!matherr: underflow in function %s", function);
        break;
    case math_total_loss:
        write_protocolf("!!!matherr: total loss of significance in a function %s", function);
        break;
    case math_partial_loss:
        write_protocolf("!!!matherr: partial loss of significance in a function %s", function);
        break;
    default:
        write_protocolf("!!!matherr: what's going on in function %s?", function);
        break;
    }
}

namespace {

template <class R, class F, class... A>
R checked(const char* name, F f, A... args) {
    constexpr int watched = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW;
    // Reading the flags is cheap, clearing them is not: clear only what an earlier operation
    // left set, so that the flags after the call belong to the call.
    if (std::fetestexcept(watched)) std::feclearexcept(watched);
    R result = f(args...);
    const int flags = std::fetestexcept(watched);
    if (flags == 0) return result;
    if (flags & FE_INVALID) {
        report_math_error(math_domain, name);
    } else if (flags & FE_DIVBYZERO) {
        report_math_error(math_singularity, name);
    } else if (flags & FE_OVERFLOW) {
        report_math_error(math_overflow, name);
    } else if (flags & FE_UNDERFLOW) {
        // Only a result that really lost range counts; a tiny exact result is no error.
        if (std::fpclassify(result) == FP_SUBNORMAL || result == R(0)) {
            report_math_error(math_underflow, name);
            result = R(0);
        }
    }
    std::feclearexcept(watched);
    return result;
}

} // namespace

#define QV_CHECKED1(name, type, fn)                                                                \
    type checked_##name(type x) {                                                                  \
        return checked<type>(                                                                      \
            #name, [](type a) { return fn(a); }, x);                                               \
    }

QV_CHECKED1(exp, double, std::exp)
QV_CHECKED1(log, double, std::log)
QV_CHECKED1(log10, double, std::log10)
QV_CHECKED1(sqrt, double, std::sqrt)
QV_CHECKED1(sin, double, std::sin)
QV_CHECKED1(cos, double, std::cos)
QV_CHECKED1(tan, double, std::tan)
QV_CHECKED1(asin, double, std::asin)
QV_CHECKED1(acos, double, std::acos)
QV_CHECKED1(atan, double, std::atan)
QV_CHECKED1(sinh, double, std::sinh)
QV_CHECKED1(cosh, double, std::cosh)
QV_CHECKED1(tanh, double, std::tanh)
QV_CHECKED1(expl, long double, ::expl)
QV_CHECKED1(logl, long double, ::logl)
QV_CHECKED1(log10l, long double, ::log10l)
QV_CHECKED1(sqrtl, long double, ::sqrtl)
QV_CHECKED1(sinl, long double, ::sinl)
QV_CHECKED1(cosl, long double, ::cosl)
QV_CHECKED1(tanl, long double, ::tanl)
QV_CHECKED1(asinl, long double, ::asinl)
QV_CHECKED1(acosl, long double, ::acosl)
QV_CHECKED1(atanl, long double, ::atanl)
QV_CHECKED1(sinhl, long double, ::sinhl)
QV_CHECKED1(coshl, long double, ::coshl)
QV_CHECKED1(tanhl, long double, ::tanhl)

#undef QV_CHECKED1

double checked_pow(double x, double y) {
    return checked<double>(
        "pow", [](double a, double b) { return std::pow(a, b); }, x, y);
}

long double checked_powl(long double x, long double y) {
    return checked<long double>(
        "powl", [](long double a, long double b) { return ::powl(a, b); }, x, y);
}

} // namespace qv
