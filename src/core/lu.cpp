// LU decomposition (Crout, implicit partial pivoting) and its substitution.
//
// ludcmp works column by column as Crout's method does, but applies the contribution of each
// finished column to the rows below at once ("right-looking"): when column j has been pivoted
// and scaled, every row i > j subtracts a[i][j]·(row j) from its columns j+1..n. Each element
// thereby receives exactly Crout's terms a[i][k]·a[k][j], in ascending k, one subtraction at a
// time, and the pivot of column j is chosen among the same values; the factors are Crout's bit
// for bit. The difference is the memory walk: every update reads and writes rows contiguously,
// and the rows can be shared among threads. Each thread owns fixed blocks of rows (so they stay
// in its cache from step to step) and looks for the next column's pivot candidate while it
// updates them.
#include "core/lu.h"

#include <array>
#include <cassert>
#include <cmath>
#include <utility>

#include "core/parallel.h"
#include "core/protocol.h"
#include "core/simd.h"

namespace qv {

namespace {

constexpr double tiny = 1.0e-20;
// Rows per block of ownership; blocks are dealt to the members in turn.
constexpr int row_block = 4;
// Below this many trailing rows a step is too small to share; member 0 finishes alone.
constexpr int serial_tail = 96;

struct alignas(64) lu_candidate {
    double t = -1.0; // scaled magnitude; negative: no candidate
    int row = 0;
};

// Replaces best by c when c is a candidate with a larger scaled value, or an equal one in a
// later row (the last row with the largest scaled value wins).
inline void take_candidate(lu_candidate& best, const lu_candidate& c) {
    if (c.row == 0) return;
    if (best.row == 0 || c.t > best.t || (c.t == best.t && c.row > best.row)) best = c;
}

} // namespace

bool ludcmp(dmatrix& a, int n, ivector& indx, double& d) {
    d = 1.0;
    if (n < 1) return true;
    assert(a.row_high() >= n && a.col_high() >= n && indx.high() >= n);
    dvector vv = make_dvector(1, n);
    if (!vv) return false;

    // Implicit scaling: each row by its largest magnitude (a later element replaces the
    // current largest only when strictly greater, so elements that are not numbers are passed).
    for (int i = 1; i <= n; ++i) {
        const double* r = a.row(i);
        double big = 0.0;
        for (int j = 0; j < n; ++j) {
            const double t = std::fabs(r[j]);
            if (t > big) big = t;
        }
        if (big == 0.0) {
            write_protocol("ludcmp: Singular matrix!");
            return false;
        }
        vv[i] = 1.0 / big;
    }

    std::array<lu_candidate, numerics_max_team> candidates{};
    for (int i = 1; i <= n; ++i) {
        const double t = vv[i] * std::fabs(a[i][1]);
        if (t >= candidates[0].t) candidates[0] = {t, i};
    }
    int members_before = 1; // members whose candidates are current
    double dum = 0.0;

    // Pivot of column j from the members' candidates, row exchange, zero pivot, reciprocal.
    auto pivot_step = [&](int j, int members) {
        lu_candidate best;
        for (int t = 0; t < members; ++t) take_candidate(best, candidates[t]);
        // Only values that are not numbers leave no candidate; the column then stays in place.
        const int imax = best.row == 0 ? j : best.row;
        if (imax != j) {
            double* x = a.row(imax);
            double* y = a.row(j);
            for (int c = 0; c < n; ++c) std::swap(x[c], y[c]);
            d = -d;
            vv[imax] = vv[j];
        }
        indx[j] = imax;
        double* p = a.row(j);
        if (p[j - 1] == 0.0) p[j - 1] = tiny;
        if (j < n) dum = 1.0 / p[j - 1];
    };

    // Column j's contribution to row i > j; returns row i's candidate for column j + 1.
    auto update_row = [&](int i, int j) -> double {
        double* r = a.row(i);
        const double* p = a.row(j);
        const double l = r[j - 1] * dum;
        r[j - 1] = l;
        simd::sub_scaled(r + j, p + j, l, n - j);
        return vv[i] * std::fabs(r[j]);
    };

    const int parallel_end = n - serial_tail; // steps 1..parallel_end may be shared
    if (parallel_end >= 1) {
        const int team_size = numerics_team_size(n, 32);
        run_numerics_team(team_size, [&](int member, numerics_team& team) {
            const int members = team.size();
            for (int j = 1; j <= parallel_end; ++j) {
                team.barrier();
                if (member == 0) pivot_step(j, j == 1 ? members_before : members);
                team.barrier();
                lu_candidate mine;
                const int first_block = j / row_block; // block holding row j + 1
                int block = first_block - first_block % members + member;
                if (block < first_block) block += members;
                for (; block * row_block < n; block += members) {
                    const int lo = std::max(block * row_block + 1, j + 1);
                    const int hi = std::min(block * row_block + row_block, n);
                    for (int i = lo; i <= hi; ++i) {
                        const double t = update_row(i, j);
                        if (t >= mine.t) mine = {t, i};
                    }
                }
                candidates[member] = mine;
            }
            if (member == 0) members_before = members;
        });
    }
    for (int j = std::max(parallel_end + 1, 1); j <= n; ++j) {
        pivot_step(j, members_before);
        members_before = 1;
        lu_candidate mine;
        if (j < n) {
            for (int i = j + 1; i <= n; ++i) {
                const double t = update_row(i, j);
                if (t >= mine.t) mine = {t, i};
            }
        }
        candidates[0] = mine;
    }
    return true;
}

namespace {

// Rows per group whose sums run interleaved: independent chains hide the latency of the
// floating-point adder while every single sum keeps its order.
constexpr int chain_group = 4;

} // namespace

void lu_backsubst(const dmatrix& a, int n, const ivector& indx, dvector& b) {
    if (n < 1) return;
    assert(a.row_high() >= n && a.col_high() >= n && indx.high() >= n && b.high() >= n);
    double* x = &b[1]; // x[k - 1] is b[k]

    // The row exchanges of the decomposition, in their order. Every indx[i] is at least i, so
    // exchanging first and substituting afterwards reads the same values as exchanging while
    // substituting.
    for (int i = 1; i <= n; ++i) {
        const int p = indx[i];
        if (p != i) std::swap(x[p - 1], x[i - 1]);
    }

    // Forward substitution with L: b[i] -= a[i][k]·b[k] for k = first..i-1 in ascending order,
    // first being the first non-zero element of the permuted right-hand side.
    int first = 0;
    for (int i = 1; i <= n; ++i) {
        if (x[i - 1] != 0.0) {
            first = i;
            break;
        }
    }
    if (first != 0) {
        for (int g0 = first + 1; g0 <= n; g0 += chain_group) {
            const int g1 = std::min(g0 + chain_group - 1, n);
            if (g1 - g0 + 1 == chain_group) {
                const double* r0 = a.row(g0);
                const double* r1 = a.row(g0 + 1);
                const double* r2 = a.row(g0 + 2);
                const double* r3 = a.row(g0 + 3);
                double s0 = x[g0 - 1], s1 = x[g0], s2 = x[g0 + 1], s3 = x[g0 + 2];
                for (int k = first - 1; k < g0 - 1; ++k) {
                    const double xk = x[k];
                    s0 -= r0[k] * xk;
                    s1 -= r1[k] * xk;
                    s2 -= r2[k] * xk;
                    s3 -= r3[k] * xk;
                }
                s1 -= r1[g0 - 1] * s0;
                s2 -= r2[g0 - 1] * s0;
                s3 -= r3[g0 - 1] * s0;
                s2 -= r2[g0] * s1;
                s3 -= r3[g0] * s1;
                s3 -= r3[g0 + 1] * s2;
                x[g0 - 1] = s0;
                x[g0] = s1;
                x[g0 + 1] = s2;
                x[g0 + 2] = s3;
            } else {
                for (int i = g0; i <= g1; ++i) {
                    const double* r = a.row(i);
                    double s = x[i - 1];
                    for (int k = first - 1; k < i - 1; ++k) s -= r[k] * x[k];
                    x[i - 1] = s;
                }
            }
        }
    }

    // Back substitution with U: b[i] = (b[i] - Σ a[i][k]·b[k]) / a[i][i] over k = i+1..n, the
    // terms subtracted one at a time from k = n downwards (the order in which the solution
    // becomes known, so that the sums of several rows can run side by side).
    for (int g1 = n; g1 >= 1; g1 -= chain_group) {
        const int g0 = std::max(g1 - chain_group + 1, 1);
        if (g1 - g0 + 1 == chain_group) {
            const double* r0 = a.row(g0);
            const double* r1 = a.row(g0 + 1);
            const double* r2 = a.row(g0 + 2);
            const double* r3 = a.row(g0 + 3);
            double s0 = x[g0 - 1], s1 = x[g0], s2 = x[g0 + 1], s3 = x[g0 + 2];
            for (int k = n - 1; k > g1 - 1; --k) {
                const double xk = x[k];
                s0 -= r0[k] * xk;
                s1 -= r1[k] * xk;
                s2 -= r2[k] * xk;
                s3 -= r3[k] * xk;
            }
            s3 = s3 / r3[g0 + 2];
            s2 -= r2[g0 + 2] * s3;
            s1 -= r1[g0 + 2] * s3;
            s0 -= r0[g0 + 2] * s3;
            s2 = s2 / r2[g0 + 1];
            s1 -= r1[g0 + 1] * s2;
            s0 -= r0[g0 + 1] * s2;
            s1 = s1 / r1[g0];
            s0 -= r0[g0] * s1;
            s0 = s0 / r0[g0 - 1];
            x[g0 - 1] = s0;
            x[g0] = s1;
            x[g0 + 1] = s2;
            x[g0 + 2] = s3;
        } else {
            for (int i = g1; i >= g0; --i) {
                const double* r = a.row(i);
                double s = x[i - 1];
                for (int k = n - 1; k > i - 1; --k) s -= r[k] * x[k];
                x[i - 1] = s / r[i - 1];
            }
        }
    }
}

} // namespace qv
