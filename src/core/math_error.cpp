// Built with -fno-builtin so that every wrapped function is a real library call that the
// compiler cannot move across the flag tests.
#include "core/math_error.h"

#include <cfenv>
#include <cmath>
#include <cstring>
#include <mutex>

#if defined(__x86_64__) && defined(__SSE2_MATH__)
#include <xmmintrin.h>
#endif

#include "core/protocol.h"

namespace qv {

namespace {

// The words of each kind in "!!!matherr: %s in function %s".
const char* kind_words(int kind) {
    switch (kind) {
    case math_domain:
        return "domain error";
    case math_singularity:
        return "singularity";
    case math_overflow:
        return "overflow";
    case math_underflow:
        return "underflow";
    case math_total_loss:
        return "total loss of significance";
    case math_partial_loss:
        return "partial loss of significance";
    default:
        return "unknown error";
    }
}

void write_report(int kind, const char* function) {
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

// The open command tally, shared by all threads, and the open file tally of this thread.
std::mutex tally_mutex;
std::atomic<math_error_tally*> command_tally{nullptr};
thread_local math_error_tally* file_tally = nullptr;
std::atomic<std::uint64_t> next_serial{1};

// The pair this thread counted last, and where: a flood of one pair is counted without the lock.
struct last_count {
    std::uint64_t serial = 0;
    int kind = 0;
    const char* function = nullptr;
    math_error_tally::entry* entry = nullptr;
    bool owner = false; // this thread opened the tally: it counts without an atomic operation
};
thread_local last_count last;

math_error_tally* open_tally() {
    return file_tally ? file_tally : command_tally.load(std::memory_order_acquire);
}

} // namespace

struct math_error_tally_access {
    static void count(math_error_tally::entry& e, bool owner) {
        if (owner)
            ++e.more_here;
        else
            e.more.fetch_add(1, std::memory_order_relaxed);
    }
    // True when the report is the first of its pair (or no tally is open): write it.
    static bool first(int kind, const char* function) {
        math_error_tally* t = open_tally();
        if (!t) return true;
        if (last.serial == t->serial_ && last.kind == kind && last.function == function) {
            count(*last.entry, last.owner);
            return false;
        }
        const bool owner = t->owner_ == std::this_thread::get_id();
        std::lock_guard lock(tally_mutex);
        for (auto& e : t->entries_) {
            if (e.kind == kind &&
                (e.function == function || std::strcmp(e.function, function) == 0)) {
                count(e, owner);
                last = {t->serial_, kind, function, &e, owner};
                return false;
            }
        }
        math_error_tally::entry& e = t->entries_.emplace_back(kind, function);
        last = {t->serial_, kind, function, &e, owner};
        return true;
    }
};

math_error_tally::math_error_tally(scope s)
    : scope_(s), serial_(next_serial.fetch_add(1, std::memory_order_relaxed)),
      owner_(std::this_thread::get_id()) {
    std::lock_guard lock(tally_mutex);
    if (s == scope::command) {
        if (command_tally.load(std::memory_order_relaxed))
            return; // one at a time: the open one goes on counting
        command_tally.store(this, std::memory_order_release);
    } else {
        outer_ = file_tally;
        file_tally = this;
    }
    open_ = true;
}

math_error_tally::~math_error_tally() {
    close();
}

void math_error_tally::close() {
    std::deque<entry> entries;
    {
        std::lock_guard lock(tally_mutex);
        if (!open_) return;
        open_ = false;
        if (scope_ == scope::command)
            command_tally.store(nullptr, std::memory_order_release);
        else
            file_tally = outer_;
        entries.swap(entries_);
    }
    // The threads that counted into this tally have ended their part of the command.
    for (const auto& e : entries) {
        const long more = e.more_here + e.more.load(std::memory_order_relaxed);
        if (more > 0)
            write_protocolf("!!!matherr: %s in function %s: %ld more times", kind_words(e.kind),
                            e.function, more);
    }
}

void report_math_error(int kind, const char* function) {
    if (math_error_tally_access::first(kind, function)) write_report(kind, function);
}

namespace {

constexpr int watched = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW;

#if defined(__x86_64__) && defined(__SSE2_MATH__)
// The double-precision library computes with SSE, whose flags live in MXCSR at the bit places
// of the FE_ constants. Reading and clearing them there costs a few cycles; fetestexcept and
// feclearexcept also go through the x87 unit, whose flags (of the extended arithmetic of the
// matrix-definition language) no double call raises.
static_assert(FE_INVALID == 0x01 && FE_DIVBYZERO == 0x04 && FE_OVERFLOW == 0x08 &&
              FE_UNDERFLOW == 0x10);
int raised_flags() {
    return int(_mm_getcsr()) & watched;
}
void clear_flags() {
    _mm_setcsr(_mm_getcsr() & ~unsigned(watched));
}
#else
int raised_flags() {
    return std::fetestexcept(watched);
}
void clear_flags() {
    std::feclearexcept(watched);
}
#endif

template <class F, class... A>
double checked(const char* name, F f, A... args) {
    const int before = raised_flags();
    double result = f(args...);
    // In round-to-nearest every error of the watched kinds leaves a result that is not a normal
    // number (a domain error NaN, a singularity or an overflow infinity, an underflow a
    // subnormal or zero), so a normal result needs no further look at the flags.
    if (std::isnormal(result)) [[likely]]
        return result;
    // The flags after the call belong to it only if they were clear before; if not, the call
    // runs again on cleared flags (the functions are pure: the second result is the first).
    if (before) {
        clear_flags();
        result = f(args...);
    }
    const int flags = raised_flags();
    if (flags == 0) return result;
    if (flags & FE_INVALID) {
        report_math_error(math_domain, name);
    } else if (flags & FE_DIVBYZERO) {
        report_math_error(math_singularity, name);
    } else if (flags & FE_OVERFLOW) {
        report_math_error(math_overflow, name);
    } else if (flags & FE_UNDERFLOW) {
        // Only a result that really lost range counts; a tiny exact result is no error.
        if (std::fpclassify(result) == FP_SUBNORMAL || result == 0.0) {
            report_math_error(math_underflow, name);
            result = 0.0;
        }
    }
    clear_flags();
    return result;
}

} // namespace

#define QV_CHECKED1(name, type, fn)                                                                \
    type checked_##name(type x) {                                                                  \
        return checked(                                                                            \
            #name, [](type a) { return fn(a); }, x);                                               \
    }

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

#undef QV_CHECKED1

// The exponential needs no flags: for a finite argument its value is never exact (except
// exp(0) = 1), so an infinite result is an overflow and a subnormal or zero one an underflow,
// which is what the flags would say; infinite and NaN arguments raise nothing. Floods of
// underflows (a Gaussian far from its centre) and overflows (a model at a large energy scale)
// come from this function, and reading and clearing the flags would cost more than the call.
double checked_exp(double x) {
    double result = std::exp(x);
    if (std::isnormal(result) || !std::isfinite(x)) [[likely]]
        return result;
    if (std::isinf(result)) {
        report_math_error(math_overflow, "exp");
    } else {
        report_math_error(math_underflow, "exp");
        result = 0.0;
    }
    return result;
}

double checked_pow(double x, double y) {
    return checked(
        "pow", [](double a, double b) { return std::pow(a, b); }, x, y);
}

} // namespace qv
