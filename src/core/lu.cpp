// LU decomposition (Crout, implicit partial pivoting) and its substitution.
//
// ludcmp works column by column as Crout's method does, but applies the contribution of each
// finished column to the rows below at once ("right-looking"): when column j has been pivoted
// and scaled, every row i > j subtracts a[i][j]·(row j) from its columns j+1..n. Each element
// thereby receives exactly Crout's terms a[i][k]·a[k][j], in ascending k, one subtraction at a
// time, and the pivot of column j is chosen among the same values; the factors are Crout's bit
// for bit. The difference is the memory walk: every update reads and writes rows contiguously,
// and the rows go in chunks to the threads (core/parallel.h), each of which looks for the next
// column's pivot candidate while it updates its rows.
#include "core/lu.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <utility>

#include "core/parallel.h"
#include "core/protocol.h"
#include "core/simd.h"

namespace qv {

namespace {

constexpr double tiny = 1.0e-20;
// Rows per chunk of work.
constexpr int rows_per_chunk = 8;
// Below this many trailing rows a step is too small to share: the serial part does it.
constexpr int serial_tail = 96;

struct lu_candidate {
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

bool ludcmp(dmatrix& a, int n, ivector& indx, double& d, const numerics_hooks& hooks) {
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

    // Each chunk's candidate for the next column: scaled magnitude and row (0: none).
    const int chunks = (n + rows_per_chunk - 1) / rows_per_chunk;
    dvector chunk_t = make_dvector(1, chunks);
    if (!chunk_t) return false;
    ivector chunk_row = make_ivector(1, chunks);
    if (!chunk_row) return false;

    // Candidates for the current column: those of chunks [cand_first, cand_end), or, after a
    // step done in the serial part, the single one in `serial_candidate`.
    lu_candidate serial_candidate;
    for (int i = 1; i <= n; ++i) {
        const double t = vv[i] * std::fabs(a[i][1]);
        if (t >= serial_candidate.t) serial_candidate = {t, i};
    }
    int cand_first = 0, cand_end = 0;
    double dum = 0.0;

    // Pivot of column j, row exchange, zero pivot, reciprocal.
    auto pivot_step = [&](int j) {
        lu_candidate best = serial_candidate;
        for (int c = cand_first; c < cand_end; ++c) {
            take_candidate(best, {chunk_t[c + 1], chunk_row[c + 1]});
        }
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

    // Column j's contribution to row i > j; returns row i's candidate value for column j + 1.
    auto update_row = [&](int i, int j) -> double {
        double* r = a.row(i);
        const double* p = a.row(j);
        const double l = r[j - 1] * dum;
        r[j - 1] = l;
        simd::sub_scaled(r + j, p + j, l, n - j);
        return vv[i] * std::fabs(r[j]);
    };

    numerics_steps plan;
    plan.steps = n;
    plan.chunk_count = chunks;
    bool cancelled = false;
    plan.serial = [&](int j, int& first, int& end) {
        if (hooks.cancelled()) {
            cancelled = true;
            return false;
        }
        pivot_step(j);
        serial_candidate = lu_candidate{};
        cand_first = cand_end = 0;
        if (j == n) return true;
        if (n - j < serial_tail) {
            for (int i = j + 1; i <= n; ++i) {
                const double t = update_row(i, j);
                if (t >= serial_candidate.t) serial_candidate = {t, i};
            }
            return true;
        }
        first = cand_first = j / rows_per_chunk; // the chunk holding row j + 1
        end = cand_end = chunks;
        return true;
    };
    plan.work = [&](int j, int chunk) {
        const int lo = std::max(chunk * rows_per_chunk + 1, j + 1);
        const int hi = std::min(chunk * rows_per_chunk + rows_per_chunk, n);
        lu_candidate mine;
        for (int i = lo; i <= hi; ++i) {
            const double t = update_row(i, j);
            if (t >= mine.t) mine = {t, i};
        }
        chunk_t[chunk + 1] = mine.t;
        chunk_row[chunk + 1] = mine.row;
    };
    run_numerics_steps(numerics_team_size(n, 32), plan);
    return !cancelled;
}

namespace {

// Rows whose sums are formed together, so that several rows stream from memory at once.
constexpr int row_group = 8;

// For each row r[q] (q < count) of a group: sum[q] = Σ r[q][k]·x[k] over k = lo..hi-1, as two
// partial sums (even and odd k - lo) added at the end, the last term of an odd count after
// them. The order depends only on lo and hi.
inline void group_dots(const double* const* r, int count, const double* __restrict x, int lo,
                       int hi, double* sum) {
    using namespace simd;
    v2d acc[row_group];
    for (int q = 0; q < count; ++q) acc[q] = splat(0.0);
    int k = lo;
    if (count == row_group) {
        for (; k + 2 <= hi; k += 2) {
            const v2d xv = load(x + k);
            for (int q = 0; q < row_group; ++q) acc[q] += load(r[q] + k) * xv;
        }
    } else {
        for (; k + 2 <= hi; k += 2) {
            const v2d xv = load(x + k);
            for (int q = 0; q < count; ++q) acc[q] += load(r[q] + k) * xv;
        }
    }
    for (int q = 0; q < count; ++q) {
        sum[q] = acc[q][0] + acc[q][1];
        if (k < hi) sum[q] += r[q][k] * x[k];
    }
}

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

    const double* r[row_group];
    double sum[row_group];

    // Forward substitution with L: b[i] = b[i] - Σ a[i][k]·b[k] over k = first..i-1, first
    // being the first non-zero element of the permuted right-hand side (a unit vector starts
    // its sums at its one). For a group of rows the sum is the part over the columns before the
    // group, then the terms inside the group in ascending k.
    int first = 0;
    for (int i = 1; i <= n; ++i) {
        if (x[i - 1] != 0.0) {
            first = i;
            break;
        }
    }
    if (first != 0) {
        for (int g0 = first + 1; g0 <= n; g0 += row_group) {
            const int count = std::min(row_group, n - g0 + 1);
            for (int q = 0; q < count; ++q) r[q] = a.row(g0 + q);
            group_dots(r, count, x, first - 1, g0 - 1, sum);
            for (int q = 0; q < count; ++q) {
                for (int u = 0; u < q; ++u) sum[q] += r[q][g0 - 1 + u] * x[g0 - 1 + u];
                x[g0 - 1 + q] -= sum[q];
            }
        }
    }

    // Back substitution with U: b[i] = (b[i] - Σ a[i][k]·b[k]) / a[i][i] over k = i+1..n; for
    // a group of rows the part over the columns after the group, then the terms inside the
    // group in descending k.
    for (int g1 = n; g1 >= 1; g1 -= row_group) {
        const int g0 = std::max(g1 - row_group + 1, 1);
        const int count = g1 - g0 + 1;
        for (int q = 0; q < count; ++q) r[q] = a.row(g0 + q);
        group_dots(r, count, x, g1, n, sum);
        for (int q = count - 1; q >= 0; --q) {
            for (int u = count - 1; u > q; --u) sum[q] += r[q][g0 - 1 + u] * x[g0 - 1 + u];
            x[g0 - 1 + q] = (x[g0 - 1 + q] - sum[q]) / r[q][g0 - 1 + q];
        }
    }
}

} // namespace qv
