// Checked calls of the mathematical library on data. Each wrapper reads the floating-point
// exception flags around the call and reports a library error with the message of its kind:
//   1 domain, 2 singularity, 3 overflow, 4 underflow (the result becomes 0.0),
//   5 total loss of significance, 6 partial loss of significance, other kinds.
// The library's own result stands (except for underflow) and the computation goes on.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <thread>

namespace qv {

enum math_error_kind : int {
    math_domain = 1,
    math_singularity = 2,
    math_overflow = 3,
    math_underflow = 4,
    math_total_loss = 5,
    math_partial_loss = 6,
};

// Writes the protocol line of one library error in function `function` (or, while a tally is
// open, only its first occurrence; see math_error_tally).
void report_math_error(int kind, const char* function);

// Keeps a flood of identical reports out of the protocol. While a tally is open, the first
// report of each (kind, function) pair is written as usual and later ones are only counted;
// closing the tally writes, per pair that came again and in the order of their first report,
// "!!!matherr: %s in function %s: %ld more times". Results do not change.
//
// A command tally covers every thread (the worker runs a command on helper threads too); a
// file tally covers the calling thread only and, while open, takes that thread's reports from
// any command tally (a batch run counts per file while several files run at once). One command
// tally is open at a time; opening a second one while the first is open does nothing. A tally
// is closed on the thread that opened it, after the other threads that report into it have
// ended their part (the command's helpers are joined); the function names are literals.
class math_error_tally {
public:
    enum class scope { command, file };
    explicit math_error_tally(scope s);
    ~math_error_tally();
    math_error_tally(const math_error_tally&) = delete;
    math_error_tally& operator=(const math_error_tally&) = delete;

    // Stops counting and writes the summary lines; the destructor does it otherwise.
    void close();

    struct entry {
        entry(int k, const char* f) : kind(k), function(f) {}
        int kind;
        const char* function;
        long more_here = 0;        // reports after the first, on the tally's own thread
        std::atomic<long> more{0}; // ... and on the other threads
    };

private:
    friend struct math_error_tally_access;
    scope scope_;
    bool open_ = false;
    math_error_tally* outer_ = nullptr; // the file tally this one hides on its thread
    std::uint64_t serial_;              // tells this tally from one made later at its address
    std::thread::id owner_;             // the thread that opens and closes it
    std::deque<entry> entries_;         // a deque keeps the counters in place
};

double checked_exp(double x);
double checked_log(double x);
double checked_log10(double x);
double checked_pow(double x, double y);
double checked_sqrt(double x);
double checked_sin(double x);
double checked_cos(double x);
double checked_tan(double x);
double checked_asin(double x);
double checked_acos(double x);
double checked_atan(double x);
double checked_sinh(double x);
double checked_cosh(double x);
double checked_tanh(double x);

} // namespace qv
