#include "core/smoothing.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "core/fourier.h"
#include "core/lu.h"
#include "core/math_error.h"
#include "core/protocol.h"

namespace qv {

namespace {

// The argument rule of savgol, with its message. ld < 0 and m < 0 are refused too: they would
// address coefficients and equations that do not exist.
bool savgol_arguments_ok(std::int64_t np, std::int64_t nl, std::int64_t nr, int ld, int m) {
    if (np < nl + nr + 1 || nl < 0 || nr < 0 || ld > m || nl + nr < m || ld < 0 || m < 0) {
        write_protocol("savgol: argument missmatch!");
        return false;
    }
    return true;
}

// The Fourier kinds need two channels for the line through the end points.
bool fourier_refused(const vector_inf& v) {
    if (v.count >= 2) return false;
    write_protocol("fftsm_vector: less than 2 channels");
    return true;
}

bool run_smoothsavgol(const vector_inf* in, vector_inf* out, const smoothing_parameters* p) {
    if (!in || !out || in->count != out->count ||
        in->vector.size() < std::size_t(std::max(in->count, 0)) ||
        out->vector.size() < std::size_t(std::max(out->count, 0))) {
        write_protocol("smoothsavgol: you should program more properly");
        return false;
    }
    if (!p) {
        write_protocol("smoothsavgol: no *param");
        return false;
    }
    const std::int64_t nl = p->points_left, nr = p->points_right;
    const std::int64_t np = nl + nr + 1;
    if (nl < 0 || nr < 0 || np > INT_MAX) {
        write_protocol("savgol: argument missmatch!");
        return false;
    }
    if (!savgol_arguments_ok(np, nl, nr, p->order_derivative, p->order_polynomial)) return false;
    const std::int64_t count = in->count;
    // A window wider than the vector leaves no channel to compute.
    if (np > count) return true;
    dvector c = make_dvector(1, int(np));
    if (!c) {
        write_protocol("smoothsavgol: no Mem");
        return false;
    }
    if (!savgol(c, int(np), int(nl), int(nr), p->order_derivative, p->order_polynomial)) {
        return false;
    }
    for (std::int64_t i = nl + 1; i <= count - nr; ++i) {
        double sum = 0.0;
        for (std::int64_t k = -nl; k <= nr; ++k) {
            sum += c[int((np - k) % np) + 1] * (*in)[int(i + k)];
        }
        (*out)[int(i)] = sum;
    }
    return true;
}

} // namespace

bool savgol(dvector& c, int np, int nl, int nr, int ld, int m) {
    if (!savgol_arguments_ok(np, nl, nr, ld, m)) return false;
    const int size = m + 1;
    ivector indx = make_ivector(1, size);
    if (!indx) return false;
    dmatrix a = make_dmatrix(1, size, 1, size);
    if (!a) return false;
    dvector b = make_dvector(1, size);
    if (!b) return false;

    // Normal equations: A[i][j] = Σ k^(i+j-2) over the window, the k = 0 term being 0^0 = 1.
    for (int ipj = 0; ipj <= 2 * m; ++ipj) {
        double sum = ipj ? 0.0 : 1.0;
        for (int k = 1; k <= nr; ++k) sum += checked_pow(double(k), double(ipj));
        for (int k = 1; k <= nl; ++k) sum += checked_pow(double(-k), double(ipj));
        const int mm = std::min(ipj, 2 * m - ipj);
        for (int imj = -mm; imj <= mm; imj += 2) a[1 + (ipj + imj) / 2][1 + (ipj - imj) / 2] = sum;
    }
    double d;
    if (!ludcmp(a, size, indx, d)) return false;
    for (int j = 1; j <= size; ++j) b[j] = 0.0;
    b[ld + 1] = 1.0;
    lu_backsubst(a, size, indx, b);

    for (int kk = 1; kk <= np; ++kk) c[kk] = 0.0;
    for (int k = -nl; k <= nr; ++k) {
        double sum = b[1];
        double fac = 1.0;
        for (int q = 1; q <= m; ++q) sum += b[q + 1] * (fac *= k);
        c[((np - k) % np) + 1] = sum;
    }
    return true;
}

void smoothsavgol(const vector_inf* in, vector_inf* out, const smoothing_parameters* p) {
    run_smoothsavgol(in, out, p);
}

double lift_vector(vector_inf& v) {
    const double mn = querymin_vector(&v);
    if (mn > 1.0) return 0.0;
    const double shift = 1.0 - mn;
    for (int i = 1; i <= v.count; ++i) v[i] += shift;
    return shift;
}

void unlift_vector(vector_inf& v, double shift) {
    for (int i = 1; i <= v.count; ++i) v[i] -= shift;
}

double op_ln(vector_inf& v) {
    const double shift = lift_vector(v);
    for (int i = 1; i <= v.count; ++i) v[i] = checked_log(v[i]);
    return shift;
}

double op_sqrt(vector_inf& v) {
    const double shift = lift_vector(v);
    for (int i = 1; i <= v.count; ++i) v[i] = checked_sqrt(v[i]);
    return shift;
}

void op_exp(vector_inf& v, double shift) {
    for (int i = 1; i <= v.count; ++i) v[i] = checked_exp(v[i]);
    unlift_vector(v, shift);
}

void op_sqr(vector_inf& v, double shift) {
    for (int i = 1; i <= v.count; ++i) v[i] = checked_pow(v[i], 2.0);
    unlift_vector(v, shift);
}

void op_antilog10(vector_inf& v, double shift) {
    for (int i = 1; i <= v.count; ++i) v[i] = checked_pow(10.0, v[i]);
    unlift_vector(v, shift);
}

void smooth_vector(vector_inf* v, smoothing_parameters* p) {
    if (!v || !p || v->count < 1 || v->vector.size() < std::size_t(v->count)) {
        write_protocol("smooth_vector: no pointers");
        return;
    }
    const double points = p->points;
    switch (p->kind) {
    case 0:
        if (fourier_refused(*v)) return;
        fftsm_vector(*v, points);
        break;
    case 1: {
        vector_ptr work = new_vector_inf(v->count);
        if (!work) {
            write_protocol("SmoothDlgProc: no Mem");
            return;
        }
        if (!run_smoothsavgol(v, work.get(), p)) return;
        // Only the channels with a full window were computed; the others keep their values.
        const std::int64_t last = std::int64_t(v->count) - p->points_right;
        for (std::int64_t i = std::int64_t(p->points_left) + 1; i <= last; ++i) {
            (*v)[int(i)] = (*work)[int(i)];
        }
        break;
    }
    case 2:
        if (fourier_refused(*v)) return;
        p->shift_a = op_sqrt(*v);
        p->shift_b = op_ln(*v);
        p->shift_c = op_ln(*v);
        fftsm_vector(*v, points);
        op_exp(*v, p->shift_c);
        op_exp(*v, p->shift_b);
        op_sqr(*v, p->shift_a);
        break;
    case 3:
        // Back through e^x, the inverse of the natural logarithm taken on the way in. (Going
        // back through 10^x would return the smoothed data raised to the power ln 10.)
        if (fourier_refused(*v)) return;
        p->shift_a = op_ln(*v);
        fftsm_vector(*v, points);
        op_exp(*v, p->shift_a);
        break;
    case 4:
        op_exp(*v, p->shift_a);
        break;
    case 5:
        p->shift_a = op_ln(*v);
        break;
    case 6:
        p->shift_b = op_sqrt(*v);
        break;
    case 7:
        op_sqr(*v, p->shift_b);
        break;
    case 8:
        p->shift_a = op_sqrt(*v);
        p->shift_b = op_ln(*v);
        p->shift_c = op_ln(*v);
        break;
    case 9:
        op_exp(*v, p->shift_c);
        op_exp(*v, p->shift_b);
        op_sqr(*v, p->shift_a);
        break;
    default:
        break;
    }
}

} // namespace qv
