// The smoothing filters and operators applied to spectra: one record (smoothing_parameters)
// chooses one of ten kinds, and smooth_vector applies it to a vector in place.
//
//  kind  filter                         steps
//   0    simple Fourier smooth          fftsm_vector with `points`
//   1    Savitzky-Golay                 smoothsavgol with points_left/right, orders
//   2    Fourier smooth (LLS)           shift_a = op_sqrt, shift_b = op_ln, shift_c = op_ln,
//                                       Fourier smooth, op_exp(shift_c), op_exp(shift_b),
//                                       op_sqr(shift_a)
//   3    Fourier smooth (ln/log^-1)     shift_a = op_ln, Fourier smooth, op_exp(shift_a)
//   4    exp                            op_exp(shift_a)
//   5    ln                             shift_a = op_ln
//   6    sqrt                           shift_b = op_sqrt
//   7    sqr                            op_sqr(shift_b)
//   8    ln ln sqrt                     shift_a = op_sqrt, shift_b = op_ln, shift_c = op_ln
//   9    sqr exp exp                    op_exp(shift_c), op_exp(shift_b), op_sqr(shift_a)
// Any other kind does nothing. 5 and 4, 6 and 7, 8 and 9 undo each other (up to rounding) when
// applied one after the other with the same record, which carries the shifts between the calls.
// The Fourier kinds (0, 2, 3) refuse a vector of fewer than two channels with
// "fftsm_vector: less than 2 channels" and leave it and the record unchanged.
#pragma once

#include "core/containers.h"
#include "core/smoothing_parameters.h"

namespace qv {

// Applies p.kind to v in place; may write the shifts of p. A missing v or p (or a vector
// without its elements): "smooth_vector: no pointers".
void smooth_vector(vector_inf* v, smoothing_parameters* p);

// Savitzky-Golay convolution of in into out (equal counts): out[i] = Σ c_k·in[i+k] over
// k = -nl..nr for i = nl+1..count-nr; the other channels of out are not written.
void smoothsavgol(const vector_inf* in, vector_inf* out, const smoothing_parameters* p);

// The Savitzky-Golay coefficients for nl points to the left, nr to the right, a polynomial of
// order m and the derivative of order ld (the ld-th derivative divided by ld!, per channel^ld),
// into c[1..np] in wrap-around order: c[1] holds c_0, c[2] c_-1, ..., c[nl+1] c_-nl, c[np] c_1,
// ..., c[np-nr+1] c_nr (elements beyond nl+nr+1 become 0.0). np < nl+nr+1, nl < 0, nr < 0,
// ld > m, nl+nr < m, and also ld < 0 or m < 0: "savgol: argument missmatch!" and false, c not
// written.
bool savgol(dvector& c, int np, int nl, int nr, int ld, int m);

// Level operations: lift_vector adds 1 - min to every element when the minimum is not above 1
// (the minimum becomes 1) and returns that shift, else 0.0; unlift_vector subtracts it again.
double lift_vector(vector_inf& v);
void unlift_vector(vector_inf& v, double shift);

// Operators in place. op_ln and op_sqrt lift the vector first and return the shift; the others
// transform and then subtract the shift that their inverse stored.
double op_ln(vector_inf& v);
double op_sqrt(vector_inf& v);
void op_exp(vector_inf& v, double shift);
void op_sqr(vector_inf& v, double shift);
void op_antilog10(vector_inf& v, double shift);

} // namespace qv
