// Blocked Householder reduction to bidiagonal form and the blocked accumulations of U and V.
//
// Indices here are 0-based: element (r, c) of a view is element (r + 1, c + 1) of the one-based
// matrix. A reflection is I - tau·u·uᵀ with the unnormalised vector u of the classical
// formulation and tau = -1/h.
#include "core/bidiagonal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "core/block_product.h"
#include "core/math_error.h"
#include "core/parallel.h"
#include "core/simd.h"

namespace qv {

namespace {

using simd::load4;
using simd::splat4;
using simd::store4;
using simd::v4d;

// A one-based matrix from element (1, 1) (or a block of it), indexed from 0.
struct view {
    double* p;
    std::size_t ld;
    double* row(int r) const { return p + std::size_t(r) * ld; }
    double& operator()(int r, int c) const { return p[std::size_t(r) * ld + c]; }
};

// A matrix-vector product that reads fewer elements than this, and a block product of fewer
// multiply-adds than serial_products, is done by the serial part of its step: sharing it among
// the threads would cost more than it takes. (The results do not depend on it.)
constexpr long long serial_elements = 64 * 1024;
constexpr long long serial_products = 1024 * 1024;

// Chunk c of `chunks` over [lo, hi).
inline void share(int lo, int hi, int c, int chunks, int& from, int& to) {
    const long long span = hi - lo;
    from = lo + int(span * c / chunks);
    to = lo + int(span * (c + 1) / chunks);
}

inline double sign_of(double a, double b) {
    return b >= 0.0 ? std::fabs(a) : -std::fabs(a);
}

// The reflection of x (count elements `step` apart) as the classical formulation forms it: x
// becomes its vector u, the return value is the element that x becomes (scale·g), tau is
// -1/h, or 0 where x holds only zeros (no reflection; x is left as it is).
double make_reflection(double* x, std::size_t step, int count, double& tau) {
    double scale = 0.0;
    for (int k = 0; k < count; ++k) scale += std::fabs(x[k * step]);
    tau = 0.0;
    if (scale == 0.0) return 0.0;
    double s = 0.0;
    for (int k = 0; k < count; ++k) {
        x[k * step] /= scale;
        s += x[k * step] * x[k * step];
    }
    const double f = x[0];
    const double g = -sign_of(checked_sqrt(s), f);
    const double h = f * g - s;
    x[0] = f - g;
    if (g != 0.0) tau = -1.0 / h;
    return scale * g;
}

// y[j] += Σ_r u[r]·a_r[j] for j < count over `rows` rows from `a` (stride ld), each y[j]
// receiving its terms one at a time in ascending r, four rows per pass over y.
[[gnu::always_inline]] inline void column_sums_body(double* __restrict y, const double* a,
                                                    std::size_t ld, const double* u, int rows,
                                                    int count) {
    int r = 0;
    for (; r + 4 <= rows; r += 4) {
        const double* a0 = a + std::size_t(r) * ld;
        const double* a1 = a0 + ld;
        const double* a2 = a1 + ld;
        const double* a3 = a2 + ld;
        const v4d u0 = splat4(u[r]), u1 = splat4(u[r + 1]), u2 = splat4(u[r + 2]),
                  u3 = splat4(u[r + 3]);
        int j = 0;
        for (; j + 4 <= count; j += 4) {
            v4d s = load4(y + j);
            s += u0 * load4(a0 + j);
            s += u1 * load4(a1 + j);
            s += u2 * load4(a2 + j);
            s += u3 * load4(a3 + j);
            store4(y + j, s);
        }
        for (; j < count; ++j) {
            double s = y[j];
            s += u[r] * a0[j];
            s += u[r + 1] * a1[j];
            s += u[r + 2] * a2[j];
            s += u[r + 3] * a3[j];
            y[j] = s;
        }
    }
    for (; r < rows; ++r) {
        const double* a0 = a + std::size_t(r) * ld;
        const v4d u0 = splat4(u[r]);
        int j = 0;
        for (; j + 4 <= count; j += 4) store4(y + j, load4(y + j) + u0 * load4(a0 + j));
        for (; j < count; ++j) y[j] += u[r] * a0[j];
    }
}

// The dot product of one row with x, count elements: two four-lane sums over blocks of eight,
// the lanes added in a fixed order, then the rest one at a time. Every row goes through the
// same operations, alone or in a group.
struct dot_lanes {
    v4d even{0.0, 0.0, 0.0, 0.0}, odd{0.0, 0.0, 0.0, 0.0};
};
[[gnu::always_inline]] inline double finish_dot(const dot_lanes& s, const double* a,
                                                const double* x, int from, int count) {
    const v4d t = s.even + s.odd;
    double sum = (t[0] + t[1]) + (t[2] + t[3]);
    for (int c = from; c < count; ++c) sum += a[c] * x[c];
    return sum;
}

[[gnu::always_inline]] inline void row_dots_body(double* out, const double* a, std::size_t ld,
                                                 const double* __restrict x, int rows, int count) {
    const int blocks8 = count / 8 * 8;
    const int blocks4 = count / 4 * 4;
    int r = 0;
    for (; r + 4 <= rows; r += 4) {
        const double* row[4];
        dot_lanes s[4];
        for (int q = 0; q < 4; ++q) row[q] = a + std::size_t(r + q) * ld;
        for (int c = 0; c < blocks8; c += 8) {
            const v4d x0 = load4(x + c), x1 = load4(x + c + 4);
            for (int q = 0; q < 4; ++q) {
                s[q].even += load4(row[q] + c) * x0;
                s[q].odd += load4(row[q] + c + 4) * x1;
            }
        }
        if (blocks4 > blocks8) {
            const v4d x0 = load4(x + blocks8);
            for (int q = 0; q < 4; ++q) s[q].even += load4(row[q] + blocks8) * x0;
        }
        for (int q = 0; q < 4; ++q) out[r + q] = finish_dot(s[q], row[q], x, blocks4, count);
    }
    for (; r < rows; ++r) {
        const double* row = a + std::size_t(r) * ld;
        dot_lanes s;
        for (int c = 0; c < blocks8; c += 8) {
            s.even += load4(row + c) * load4(x + c);
            s.odd += load4(row + c + 4) * load4(x + c + 4);
        }
        if (blocks4 > blocks8) s.even += load4(row + blocks8) * load4(x + blocks8);
        out[r] = finish_dot(s, row, x, blocks4, count);
    }
}

#if defined(__x86_64__) || defined(__i386__)
[[gnu::target("avx2")]] void column_sums_avx2(double* y, const double* a, std::size_t ld,
                                              const double* u, int rows, int count) {
    column_sums_body(y, a, ld, u, rows, count);
}
[[gnu::target("avx2")]] void row_dots_avx2(double* out, const double* a, std::size_t ld,
                                           const double* x, int rows, int count) {
    row_dots_body(out, a, ld, x, rows, count);
}
#endif
void column_sums_plain(double* y, const double* a, std::size_t ld, const double* u, int rows,
                       int count) {
    column_sums_body(y, a, ld, u, rows, count);
}
void row_dots_plain(double* out, const double* a, std::size_t ld, const double* x, int rows,
                    int count) {
    row_dots_body(out, a, ld, x, rows, count);
}

void column_sums(double* y, const double* a, std::size_t ld, const double* u, int rows, int count) {
#if defined(__x86_64__) || defined(__i386__)
    if (cpu_has_avx2()) return column_sums_avx2(y, a, ld, u, rows, count);
#endif
    column_sums_plain(y, a, ld, u, rows, count);
}
void row_dots(double* out, const double* a, std::size_t ld, const double* x, int rows, int count) {
#if defined(__x86_64__) || defined(__i386__)
    if (cpu_has_avx2()) return row_dots_avx2(out, a, ld, x, rows, count);
#endif
    row_dots_plain(out, a, ld, x, rows, count);
}

// One reduction in progress: the panel's matrices and the work vectors of its steps. The steps
// of a panel are, for each of its columns, the column's reflection (the chunks: columns of
// Y's new column) and the row's reflection (the chunks: rows of X's new column); then the
// trailing update of the rest of the matrix (the chunks: its rows).
class reduction_run {
public:
    reduction_run(const view& A, int m, int n, int chunks, double* w, double* e, double* tau_c,
                  double* tau_r)
        : A(A), m(m), n(n), chunks(chunks), w(w), e(e), tau_c(tau_c), tau_r(tau_r),
          X(std::size_t(m) * nb), Yt(std::size_t(nb) * n), u(m), xbuf(m), ybuf(n), yi(nb), ui(nb),
          z1(nb), z2(nb), L(std::size_t(m) * 2 * nb), R(std::size_t(2) * nb * n) {
        for (int p = 0; p < n; p += nb) {
            const int b = std::min(nb, n - p);
            for (int t = 0; t < b; ++t) {
                steps.push_back({p, b, t, kind::column});
                steps.push_back({p, b, t, kind::row});
            }
            if (p + b < n) steps.push_back({p, b, 0, kind::trailing});
        }
    }

    int step_count() const { return int(steps.size()); }

    // The serial part of step s (0-based): sets the chunks [first, end) that remain.
    void serial(int s, int& first, int& end) {
        const step& st = steps[s];
        first = end = 0;
        bool share_it = false;
        if (st.what == kind::column)
            share_it = column_reflection(st);
        else if (st.what == kind::row)
            share_it = row_reflection(st);
        else
            share_it = prepare_trailing(st);
        if (share_it)
            end = chunks;
        else
            work(s, 0, 1);
    }

    // Chunk c of `of` of step s.
    void work(int s, int c, int of) {
        const step& st = steps[s];
        const int i = st.p + st.t;
        int from, to;
        if (st.what == kind::column) {
            if (i >= n - 1 || tau_c[i] == 0.0) return;
            share(i + 1, n, c, of, from, to);
            if (from < to) column_products(st, from, to);
        } else if (st.what == kind::row) {
            if (i >= n - 1 || i >= m - 1 || tau_r[i] == 0.0) return;
            share(i + 1, m, c, of, from, to);
            if (from < to) row_products(st, from, to);
        } else {
            const int q = st.p + st.b;
            share(q, m, c, of, from, to);
            if (from < to)
                subtract_product(L.data() + std::size_t(from - q) * 2 * st.b, 2 * std::size_t(st.b),
                                 R.data(), std::size_t(n - q), &A(from, q), A.ld, to - from, n - q,
                                 2 * st.b);
        }
    }

private:
    static constexpr int nb = bidiagonal_block;
    enum class kind { column, row, trailing };
    struct step {
        int p, b, t; // the panel's first column, its width, the column within it
        kind what;
    };

    double* yt(int k) { return Yt.data() + std::size_t(k) * n; }
    double* x(int r) { return X.data() + std::size_t(r) * nb; }

    // Column i = p + t receives the panel's earlier reflections and gets its own; returns
    // whether Y's column t is to be shared among the threads (else the serial part makes it).
    bool column_reflection(const step& st) {
        const int p = st.p, t = st.t, i = p + t;
        for (int k = 0; k < t; ++k) {
            yi[k] = yt(k)[i];
            ui[k] = A(p + k, i);
        }
        for (int r = i; r < m; ++r) {
            const double* ar = A.row(r) + p;
            const double* xr = x(r);
            double s = 0.0;
            for (int k = 0; k < t; ++k) s += ar[k] * yi[k];
            for (int k = 0; k < t; ++k) s += xr[k] * ui[k];
            A(r, i) -= s;
        }
        double tau;
        w[i] = make_reflection(&A(i, i), A.ld, m - i, tau);
        tau_c[i] = tau;
        if (i >= n - 1) return false;
        if (tau == 0.0) {
            std::fill(yt(t) + i + 1, yt(t) + n, 0.0);
            return false;
        }
        for (int r = i; r < m; ++r) u[r] = A(r, i);
        for (int k = 0; k < t; ++k) z1[k] = z2[k] = 0.0;
        for (int r = i; r < m; ++r) {
            const double* ar = A.row(r) + p;
            const double* xr = x(r);
            for (int k = 0; k < t; ++k) z1[k] += ar[k] * u[r];
            for (int k = 0; k < t; ++k) z2[k] += xr[k] * u[r];
        }
        return (long long)(m - i) * (n - i - 1) >= serial_elements;
    }

    // Y's column t for columns from..to-1: tau·(what the reflections have made of A)ᵀ·u.
    void column_products(const step& st, int from, int to) {
        const int p = st.p, t = st.t, i = p + t, count = to - from;
        double* y = ybuf.data() + from;
        std::fill(y, y + count, 0.0);
        column_sums(y, &A(i, from), A.ld, u.data() + i, m - i, count);
        for (int k = 0; k < t; ++k) simd::sub_scaled_wide(y, yt(k) + from, z1[k], count);
        for (int k = 0; k < t; ++k) simd::sub_scaled_wide(y, A.row(p + k) + from, z2[k], count);
        const double tau = tau_c[i];
        double* out = yt(t) + from;
        for (int j = 0; j < count; ++j) out[j] = tau * y[j];
    }

    // Row i receives the panel's reflections so far and gets its own; returns whether X's
    // column t is to be shared among the threads.
    bool row_reflection(const step& st) {
        const int p = st.p, t = st.t, i = p + t;
        if (i >= n - 1) return false;
        double* ri = A.row(i);
        const int count = n - i - 1;
        for (int k = 0; k <= t; ++k)
            simd::sub_scaled_wide(ri + i + 1, yt(k) + i + 1, ri[p + k], count);
        for (int k = 0; k < t; ++k)
            simd::sub_scaled_wide(ri + i + 1, A.row(p + k) + i + 1, x(i)[k], count);
        double tau;
        e[i + 1] = make_reflection(ri + i + 1, 1, count, tau);
        tau_r[i] = tau;
        if (i >= m - 1) return false;
        if (tau == 0.0) {
            for (int r = i + 1; r < m; ++r) x(r)[t] = 0.0;
            return false;
        }
        for (int k = 0; k <= t; ++k) {
            const double* yk = yt(k);
            double s = 0.0;
            for (int c = i + 1; c < n; ++c) s += yk[c] * ri[c];
            z1[k] = s;
        }
        for (int k = 0; k < t; ++k) {
            const double* uk = A.row(p + k);
            double s = 0.0;
            for (int c = i + 1; c < n; ++c) s += uk[c] * ri[c];
            z2[k] = s;
        }
        return (long long)(m - i - 1) * count >= serial_elements;
    }

    // X's column t for rows from..to-1: tau·(what the reflections have made of A)·r.
    void row_products(const step& st, int from, int to) {
        const int p = st.p, t = st.t, i = p + t;
        const double* ri = A.row(i) + i + 1;
        row_dots(xbuf.data() + from, A.row(from) + i + 1, A.ld, ri, to - from, n - i - 1);
        const double tau = tau_r[i];
        for (int r = from; r < to; ++r) {
            const double* ar = A.row(r) + p;
            const double* xr = x(r);
            double s = xbuf[r];
            for (int k = 0; k <= t; ++k) s -= ar[k] * z1[k];
            for (int k = 0; k < t; ++k) s -= xr[k] * z2[k];
            x(r)[t] = tau * s;
        }
    }

    // The factors of the trailing update A -= [V X]·[Yᵀ; U] of rows and columns p + b..;
    // returns whether it is shared.
    bool prepare_trailing(const step& st) {
        const int p = st.p, b = st.b, q = p + b, cols = n - q;
        if (q >= n) return false;
        for (int r = q; r < m; ++r) {
            double* l = L.data() + std::size_t(r - q) * 2 * b;
            std::memcpy(l, A.row(r) + p, sizeof(double) * b);
            std::memcpy(l + b, x(r), sizeof(double) * b);
        }
        for (int k = 0; k < b; ++k) {
            std::memcpy(R.data() + std::size_t(k) * cols, yt(k) + q, sizeof(double) * cols);
            std::memcpy(R.data() + std::size_t(b + k) * cols, A.row(p + k) + q,
                        sizeof(double) * cols);
        }
        return (long long)(m - q) * cols * 2 * b >= serial_products;
    }

    const view A;
    const int m, n, chunks;
    double *w, *e, *tau_c, *tau_r;
    std::vector<step> steps;
    std::vector<double> X;  // m x nb: X's columns, row by row
    std::vector<double> Yt; // nb x n: Y's columns as rows
    std::vector<double> u, xbuf, ybuf, yi, ui, z1, z2, L, R;
};

// The accumulation of k reflections H_t = I - tau_t·v_t·v_tᵀ (v_t zero above element t) into
// dst (rows x k) = H_0·H_1···H_(k-1)·[I; 0], in blocks of nb from the last. The serial part of a
// block copies its vectors (vector(t, r): element r >= t of v_t), forms T and sets the block's
// columns of dst to unit vectors; the chunks are columns of dst from the block's first on,
// each receiving I - V·T·Vᵀ as W = Vᵀ·C, W := T·W, C -= V·W.
template <class Vector>
class accumulation_run {
public:
    accumulation_run(const view& dst, int rows, int k, const double* tau, Vector vector, int chunks)
        : dst(dst), rows(rows), k(k), tau(tau), vector(vector), chunks(chunks),
          blocks((k + nb - 1) / nb), V(std::size_t(rows) * nb), Vt(std::size_t(rows) * nb),
          T(std::size_t(nb) * nb), z(nb) {}

    int step_count() const { return blocks; }

    void serial(int s, int& first, int& end) {
        first = end = 0;
        const int kb = (blocks - 1 - s) * nb, ib = std::min(nb, k - kb), height = rows - kb;
        for (int r = 0; r < height; ++r) {
            double* vr = V.data() + std::size_t(r) * nb;
            for (int t = 0; t < ib; ++t) {
                vr[t] = r >= t && tau[kb + t] != 0.0 ? vector(kb + t, kb + r) : 0.0;
                Vt[std::size_t(t) * height + r] = -vr[t];
            }
        }
        for (int t = 0; t < ib; ++t) {
            for (int q = 0; q < t; ++q) z[q] = 0.0;
            for (int r = t; r < height; ++r) {
                const double* vr = V.data() + std::size_t(r) * nb;
                for (int q = 0; q < t; ++q) z[q] += vr[q] * vr[t];
            }
            double* tt = T.data();
            tt[t * nb + t] = tau[kb + t];
            for (int q = 0; q < t; ++q) {
                double s = 0.0;
                for (int l = q; l < t; ++l) s += tt[q * nb + l] * z[l];
                tt[q * nb + t] = -tau[kb + t] * s;
            }
        }
        for (int r = 0; r < rows; ++r) {
            double* d = dst.row(r) + kb;
            for (int t = 0; t < ib; ++t) d[t] = r == kb + t ? 1.0 : 0.0;
        }
        if (2LL * height * (k - kb) * ib >= serial_products)
            end = chunks;
        else
            work(s, 0, 1);
    }

    void work(int s, int c, int of) {
        const int kb = (blocks - 1 - s) * nb, ib = std::min(nb, k - kb), height = rows - kb;
        int from, to;
        share(kb, k, c, of, from, to);
        if (from >= to) return;
        const int count = to - from;
        thread_local std::vector<double> W, W2;
        W.assign(std::size_t(ib) * count, 0.0);
        W2.assign(std::size_t(ib) * count, 0.0);
        double* C = &dst(kb, from);
        subtract_product(Vt.data(), std::size_t(height), C, dst.ld, W.data(), std::size_t(count),
                         ib, count, height);
        for (int q = 0; q < ib; ++q) {
            double* out = W2.data() + std::size_t(q) * count;
            for (int l = q; l < ib; ++l) {
                const double f = T[std::size_t(q) * nb + l];
                simd::sub_scaled_wide(out, W.data() + std::size_t(l) * count, -f, count);
            }
        }
        subtract_product(V.data(), nb, W2.data(), std::size_t(count), C, dst.ld, height, count, ib);
    }

private:
    static constexpr int nb = bidiagonal_block;
    const view dst;
    const int rows, k;
    const double* tau;
    Vector vector;
    const int chunks, blocks;
    std::vector<double> V, Vt, T, z; // V: height x nb; Vt: -Vᵀ, ib x height
};

// Runs a run's steps on the team.
template <class Run>
bool run_steps(Run& run, int team, int chunks, const numerics_hooks& hooks) {
    numerics_steps plan;
    plan.steps = run.step_count();
    plan.chunk_count = chunks;
    plan.serial = [&](int step, int& first, int& end) {
        if (hooks.cancelled()) return false;
        run.serial(step - 1, first, end);
        return true;
    };
    plan.work = [&](int step, int chunk) { run.work(step - 1, chunk, chunks); };
    run_numerics_steps(team, plan);
    return !hooks.cancelled();
}

} // namespace

bidiagonal_reduction::bidiagonal_reduction(dmatrix& a, int m, int n, const numerics_hooks& hooks)
    : a_(a), m_(m), n_(n), hooks_(hooks), team_(numerics_team_size(std::max(m, n), 32)) {}

bool bidiagonal_reduction::reduce(dvector& w, double* e) {
    const int chunks = team_ > 1 ? 4 * team_ : 1;
    try {
        tau_column_.assign(n_, 0.0);
        tau_row_.assign(n_, 0.0);
        e[0] = 0.0;
        reduction_run run(view{a_.row(1), a_.columns()}, m_, n_, chunks, w.data() + (1 - w.low()),
                          e, tau_column_.data(), tau_row_.data());
        return run_steps(run, team_, chunks, hooks_);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool bidiagonal_reduction::form_v(dmatrix& v) {
    const int n = n_;
    const view V{v.row(1), v.columns()};
    V(0, 0) = 1.0;
    for (int c = 1; c < n; ++c) V(0, c) = V(c, 0) = 0.0;
    if (n == 1) return !hooks_.cancelled();
    const view A{a_.row(1), a_.columns()};
    auto row_vector = [A](int t, int r) { return A(t, r + 1); };
    const int chunks = team_ > 1 ? 4 * team_ : 1;
    try {
        accumulation_run run(view{V.row(1) + 1, V.ld}, n - 1, n - 1, tau_row_.data(), row_vector,
                             chunks);
        return run_steps(run, team_, chunks, hooks_);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool bidiagonal_reduction::form_u() {
    const view A{a_.row(1), a_.columns()};
    auto column_vector = [A](int t, int r) { return A(r, t); };
    const int chunks = team_ > 1 ? 4 * team_ : 1;
    try {
        accumulation_run run(A, m_, n_, tau_column_.data(), column_vector, chunks);
        return run_steps(run, team_, chunks, hooks_);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

} // namespace qv
