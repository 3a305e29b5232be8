// Cubic spline interpolation of tabulated data, in one and two dimensions. One-based arrays;
// the knots must be strictly increasing.
//
// spline_setup(x, y, n, yp1, ypn, y2): the second derivatives y2[1..n] of the cubic spline
// through (x[i], y[i]). An end slope above 0.99e30 selects the natural end (second derivative
// 0), any other value is the first derivative prescribed at that end. n = 1 gives y2[1] = 0.
//
// spline_eval(xa, ya, y2a, n, x): the spline's value at x; the interval is found by bisection
// (a knot selects the interval to its right, except the last knot), and outside [xa[1], xa[n]]
// the first or last interval's cubic extrapolates. Two equal knots around x (or fewer than two
// knots): the run-time error report with "Bad XA input to routine SPLINT", and the value is a
// quiet not-a-number, so that whatever is computed from it shows that it has no meaning.
//
// spline_rows(x1, x2, ya, m, n, y2a): for a table ya (rows 1..m over x1, columns 1..n over x2)
// each row of y2a gets the second derivatives of that row's spline along x2, clamped at both
// ends to the slope of the end secant. x1 is not used.
//
// spline_2d(x1, x2, ya, y2a, m, n, u1, u2): the value at (u1, u2): each row's spline at u2, then
// a natural spline across the rows at u1.
//
// A work vector that cannot be had ends an operation after the allocation report
// (spline_2d then gives a not-a-number).
#pragma once

#include "core/containers.h"

namespace qv {

void spline_setup(const dvector& x, const dvector& y, int n, double yp1, double ypn, dvector& y2);
double spline_eval(const dvector& xa, const dvector& ya, const dvector& y2a, int n, double x);
void spline_rows(const dvector& x1, const dvector& x2, const dmatrix& ya, int m, int n,
                 dmatrix& y2a);
double spline_2d(const dvector& x1, const dvector& x2, const dmatrix& ya, const dmatrix& y2a, int m,
                 int n, double u1, double u2);

} // namespace qv
