// Checked calls of the mathematical library on data. Each wrapper reads the floating-point
// exception flags around the call and reports a library error with the message of its kind:
//   1 domain, 2 singularity, 3 overflow, 4 underflow (the result becomes 0.0),
//   5 total loss of significance, 6 partial loss of significance, other kinds.
// The library's own result stands (except for underflow) and the computation goes on.
#pragma once

namespace qv {

enum math_error_kind : int {
    math_domain = 1,
    math_singularity = 2,
    math_overflow = 3,
    math_underflow = 4,
    math_total_loss = 5,
    math_partial_loss = 6,
};

// Writes the protocol line of one library error in function `function`.
void report_math_error(int kind, const char* function);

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

long double checked_expl(long double x);
long double checked_logl(long double x);
long double checked_log10l(long double x);
long double checked_powl(long double x, long double y);
long double checked_sqrtl(long double x);
long double checked_sinl(long double x);
long double checked_cosl(long double x);
long double checked_tanl(long double x);
long double checked_asinl(long double x);
long double checked_acosl(long double x);
long double checked_atanl(long double x);
long double checked_sinhl(long double x);
long double checked_coshl(long double x);
long double checked_tanhl(long double x);

} // namespace qv
