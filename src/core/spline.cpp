#include "core/spline.h"

#include <cassert>
#include <limits>

namespace qv {

namespace {

// The routines below work on the first element of each array (element 1 at p[0]), so that
// vectors and matrix rows are handled alike.
void setup(const double* x, const double* y, int n, double yp1, double ypn, double* y2) {
    if (n < 1) return;
    if (n == 1) {
        y2[0] = 0.0;
        return;
    }
    dvector work = make_dvector(1, n - 1);
    if (!work) return;
    auto X = [x](int i) { return x[i - 1]; };
    auto Y = [y](int i) { return y[i - 1]; };
    auto Y2 = [y2](int i) -> double& { return y2[i - 1]; };
    auto U = [&work](int i) -> double& { return work[i]; };

    if (yp1 > 0.99e30) {
        Y2(1) = U(1) = 0.0;
    } else {
        Y2(1) = -0.5;
        U(1) = (3.0 / (X(2) - X(1))) * ((Y(2) - Y(1)) / (X(2) - X(1)) - yp1);
    }
    for (int i = 2; i <= n - 1; ++i) {
        const double sig = (X(i) - X(i - 1)) / (X(i + 1) - X(i - 1));
        const double p = sig * Y2(i - 1) + 2.0;
        Y2(i) = (sig - 1.0) / p;
        U(i) = (Y(i + 1) - Y(i)) / (X(i + 1) - X(i)) - (Y(i) - Y(i - 1)) / (X(i) - X(i - 1));
        U(i) = (6.0 * U(i) / (X(i + 1) - X(i - 1)) - sig * U(i - 1)) / p;
    }
    double qn, un;
    if (ypn > 0.99e30) {
        qn = un = 0.0;
    } else {
        qn = 0.5;
        un = (3.0 / (X(n) - X(n - 1))) * (ypn - (Y(n) - Y(n - 1)) / (X(n) - X(n - 1)));
    }
    Y2(n) = (un - qn * U(n - 1)) / (qn * Y2(n - 1) + 1.0);
    for (int k = n - 1; k >= 1; --k) Y2(k) = Y2(k) * Y2(k + 1) + U(k);
}

double eval(const double* xa, const double* ya, const double* y2a, int n, double x) {
    auto XA = [xa](int i) { return xa[i - 1]; };
    int lo = 1, hi = n;
    while (hi - lo > 1) {
        const int mid = (hi + lo) / 2;
        if (x < XA(mid)) {
            hi = mid;
        } else {
            lo = mid;
        }
    }
    const double h = n >= 2 ? XA(hi) - XA(lo) : 0.0;
    if (h == 0.0) {
        numerics_error("Bad XA input to routine SPLINT");
        // The interval has no width, so the cubic has no value: the result is a quiet
        // not-a-number rather than whatever dividing by zero would give.
        return std::numeric_limits<double>::quiet_NaN();
    }
    const double a = (XA(hi) - x) / h;
    const double b = (x - XA(lo)) / h;
    return a * ya[lo - 1] + b * ya[hi - 1] +
           ((a * a * a - a) * y2a[lo - 1] + (b * b * b - b) * y2a[hi - 1]) * (h * h) / 6.0;
}

} // namespace

void spline_setup(const dvector& x, const dvector& y, int n, double yp1, double ypn, dvector& y2) {
    if (n < 1) return;
    assert(x.low() <= 1 && x.high() >= n && y.low() <= 1 && y.high() >= n && y2.low() <= 1 &&
           y2.high() >= n);
    setup(&x[1], &y[1], n, yp1, ypn, &y2[1]);
}

double spline_eval(const dvector& xa, const dvector& ya, const dvector& y2a, int n, double x) {
    if (n < 1) {
        numerics_error("Bad XA input to routine SPLINT");
        return std::numeric_limits<double>::quiet_NaN();
    }
    assert(xa.high() >= n && ya.high() >= n && y2a.high() >= n);
    return eval(&xa[1], &ya[1], &y2a[1], n, x);
}

void spline_rows(const dvector& /*x1*/, const dvector& x2, const dmatrix& ya, int m, int n,
                 dmatrix& y2a) {
    if (m < 1 || n < 1) return;
    assert(x2.high() >= n && ya.row_high() >= m && ya.col_high() >= n && y2a.row_high() >= m &&
           y2a.col_high() >= n);
    const double* x = &x2[1];
    for (int i = 1; i <= m; ++i) {
        const double* row = ya.row(i);
        // End slopes from the end secants (unused with a single knot).
        double s1 = 0.0, sn = 0.0;
        if (n >= 2) {
            s1 = (row[1] - row[0]) / (x[1] - x[0]);
            sn = (row[n - 1] - row[n - 2]) / (x[n - 1] - x[n - 2]);
        }
        setup(x, row, n, s1, sn, y2a.row(i));
    }
}

double spline_2d(const dvector& x1, const dvector& x2, const dmatrix& ya, const dmatrix& y2a, int m,
                 int n, double u1, double u2) {
    if (m < 1 || n < 1) {
        numerics_error("Bad XA input to routine SPLINT");
        return std::numeric_limits<double>::quiet_NaN();
    }
    assert(x1.high() >= m && x2.high() >= n && ya.row_high() >= m && y2a.row_high() >= m);
    dvector t = make_dvector(1, m);
    if (!t) return std::numeric_limits<double>::quiet_NaN();
    dvector t2 = make_dvector(1, m);
    if (!t2) return std::numeric_limits<double>::quiet_NaN();
    for (int i = 1; i <= m; ++i) t[i] = eval(&x2[1], ya.row(i), y2a.row(i), n, u2);
    setup(&x1[1], &t[1], m, 1.0e30, 1.0e30, &t2[1]);
    return eval(&x1[1], &t[1], &t2[1], m, u1);
}

} // namespace qv
