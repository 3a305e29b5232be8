// LU decomposition (Crout, implicit partial pivoting), its substitution and the inverse.
//
// ludcmp is right-looking and blocked. Within a panel of columns, when column j has been
// pivoted and scaled, every row i > j subtracts a[i][j]·(row j) from its panel columns j+1..;
// the rows go in chunks to the threads (core/parallel.h), each of which looks for the next
// column's pivot candidate while it updates its rows. When the panel is done, the columns to
// its right receive its contribution at once: the panel's rows by its unit lower triangle, the
// rows below as one block product (core/block_product.h), in chunks of columns. Each element
// receives Crout's terms, a panel's terms as one sum; within one panel (n up to 64) that is
// Crout's order term by term, bit for bit.
//
// lu_inverse solves for all unit vectors at once, in chunks of columns, each chunk a forward
// and a back substitution by blocks of rows whose bulk is a block product.
#include "core/lu.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "core/block_product.h"
#include "core/parallel.h"
#include "core/protocol.h"
#include "core/simd.h"

namespace qv {

namespace {

constexpr double tiny = 1.0e-20;
// Rows per chunk of work.
constexpr int rows_per_chunk = 8;
// A column step that updates fewer elements than this is too small to share (the threads would
// wait for each other longer than the work takes): the serial part does it.
constexpr long long serial_elements = 96 * 1024;
// Columns per panel of the blocked decomposition, and columns per chunk of its trailing update
// and of the inverse's substitutions.
constexpr int panel_columns = 64;
constexpr int columns_per_chunk = 64;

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

// What step s (1-based) of the blocked decomposition does: the pivot and the elimination of
// column j within its panel, or (trailing) the update of the columns right of the panel.
struct lu_step {
    int j = 0;  // the column; for a trailing step the panel's last column
    int k0 = 0; // the panel's first column
    bool trailing = false;
};

inline lu_step step_of(int s, int n) {
    const int p = (s - 1) / (panel_columns + 1), o = (s - 1) % (panel_columns + 1);
    lu_step st;
    st.k0 = p * panel_columns + 1;
    st.trailing = o == panel_columns;
    st.j = st.trailing ? std::min(st.k0 + panel_columns - 1, n) : st.k0 + o;
    return st;
}

} // namespace

namespace {

// One blocked decomposition in progress: the matrix, its row scales and the pivot candidates
// that the chunks of a column step leave for the next column. The serial part of each step
// (pivot, row exchange, small steps) runs on one thread; the chunks of a large step on the team,
// each writing only its rows (or, for a trailing update, its columns) and its own candidate slot.
class lu_blocked {
public:
    lu_blocked(dmatrix& a, int n, ivector& indx, double& d, dvector& vv, dvector& chunk_t,
               ivector& chunk_row)
        : a_(a), n_(n), indx_(indx), d_(d), vv_(vv), chunk_t_(chunk_t), chunk_row_(chunk_row),
          ld_(a.columns()) {}

    // The serial part of step s: false to stop (cancelled). Sets the chunks [first, end) that
    // the team runs for the step.
    bool serial(int s, int& first, int& end, const numerics_hooks& hooks);
    // The work of one chunk of step s.
    void work(int s, int chunk);

    static int row_chunks(int n) { return (n + rows_per_chunk - 1) / rows_per_chunk; }
    static int column_chunks(int n) { return (n + columns_per_chunk - 1) / columns_per_chunk; }

private:
    void scan_column(int j);
    void pivot_step(int j);
    double update_row(int i, int j, int k1);
    void trailing_update(int k0, int k1, int from, int to);

    dmatrix& a_;
    const int n_;
    ivector& indx_;
    double& d_;
    dvector& vv_;
    dvector& chunk_t_;   // each chunk's candidate for the next column: scaled magnitude
    ivector& chunk_row_; // and row (0: none)
    const std::size_t ld_;
    // Candidates for the current column: those of chunks [cand_first_, cand_end_), or, after a
    // step done in the serial part or a trailing update, the single one in serial_candidate_.
    lu_candidate serial_candidate_;
    int cand_first_ = 0, cand_end_ = 0;
    double dum_ = 0.0; // the reciprocal of the current pivot
};

void lu_blocked::scan_column(int j) {
    serial_candidate_ = lu_candidate{};
    for (int i = j; i <= n_; ++i) {
        const double t = vv_[i] * std::fabs(a_[i][j]);
        if (t >= serial_candidate_.t) serial_candidate_ = {t, i};
    }
}

// Pivot of column j, row exchange, zero pivot, reciprocal.
void lu_blocked::pivot_step(int j) {
    lu_candidate best = serial_candidate_;
    for (int c = cand_first_; c < cand_end_; ++c) {
        take_candidate(best, {chunk_t_[c + 1], chunk_row_[c + 1]});
    }
    // Only values that are not numbers leave no candidate; the column then stays in place.
    const int imax = best.row == 0 ? j : best.row;
    if (imax != j) {
        double* x = a_.row(imax);
        double* y = a_.row(j);
        for (int c = 0; c < n_; ++c) std::swap(x[c], y[c]);
        d_ = -d_;
        vv_[imax] = vv_[j];
    }
    indx_[j] = imax;
    double* p = a_.row(j);
    if (p[j - 1] == 0.0) p[j - 1] = tiny;
    if (j < n_) dum_ = 1.0 / p[j - 1];
}

// Column j's contribution to row i > j within the panel (columns up to k1); returns row i's
// candidate value for column j + 1.
double lu_blocked::update_row(int i, int j, int k1) {
    double* r = a_.row(i);
    const double* p = a_.row(j);
    const double l = r[j - 1] * dum_;
    r[j - 1] = l;
    simd::sub_scaled_wide(r + j, p + j, l, k1 - j);
    return j < k1 ? vv_[i] * std::fabs(r[j]) : -1.0;
}

// The trailing update of the panel k0..k1 for columns from..to: the rows of the panel by the
// unit lower triangle of the panel (row by row), then the rows below by the product of their
// panel part with the panel's rows.
void lu_blocked::trailing_update(int k0, int k1, int from, int to) {
    const int width = to - from + 1;
    for (int r = k0 + 1; r <= k1; ++r) {
        double* row = a_.row(r) + (from - 1);
        const double* l = a_.row(r);
        for (int k = k0; k < r; ++k)
            simd::sub_scaled_wide(row, a_.row(k) + (from - 1), l[k - 1], width);
    }
    if (k1 < n_) {
        subtract_product(a_.row(k1 + 1) + (k0 - 1), ld_, a_.row(k0) + (from - 1), ld_,
                         a_.row(k1 + 1) + (from - 1), ld_, n_ - k1, width, k1 - k0 + 1);
    }
}

bool lu_blocked::serial(int s, int& first, int& end, const numerics_hooks& hooks) {
    if (hooks.cancelled()) return false;
    const lu_step st = step_of(s, n_);
    const int k1 = std::min(st.k0 + panel_columns - 1, n_);
    if (st.trailing) {
        // Columns k1+1..n in chunks, numbered from the first column right of the panel.
        first = 0;
        end = (n_ - k1 + columns_per_chunk - 1) / columns_per_chunk;
        return true;
    }
    const int j = st.j;
    if (j == st.k0) {
        // The first column of a panel has had every update: its candidates from a scan.
        scan_column(j);
        cand_first_ = cand_end_ = 0;
    }
    pivot_step(j);
    serial_candidate_ = lu_candidate{};
    cand_first_ = cand_end_ = 0;
    if (j == n_) return true;
    // The last column of a panel is only scaled: its rows give no candidates.
    if ((long long)(n_ - j) * (k1 - j + 1) < serial_elements) {
        for (int i = j + 1; i <= n_; ++i) {
            const double t = update_row(i, j, k1);
            if (j < k1 && t >= serial_candidate_.t) serial_candidate_ = {t, i};
        }
        return true;
    }
    first = j / rows_per_chunk; // the chunk holding row j + 1
    end = row_chunks(n_);
    if (j < k1) {
        cand_first_ = first;
        cand_end_ = end;
    }
    return true;
}

void lu_blocked::work(int s, int chunk) {
    const lu_step st = step_of(s, n_);
    const int k1 = std::min(st.k0 + panel_columns - 1, n_);
    if (st.trailing) {
        const int from = k1 + 1 + chunk * columns_per_chunk;
        const int to = std::min(from + columns_per_chunk - 1, n_);
        trailing_update(st.k0, k1, from, to);
        return;
    }
    const int j = st.j;
    const int lo = std::max(chunk * rows_per_chunk + 1, j + 1);
    const int hi = std::min(chunk * rows_per_chunk + rows_per_chunk, n_);
    lu_candidate mine;
    for (int i = lo; i <= hi; ++i) {
        const double t = update_row(i, j, k1);
        if (t >= mine.t) mine = {t, i};
    }
    chunk_t_[chunk + 1] = mine.t;
    chunk_row_[chunk + 1] = mine.row;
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

    const int row_chunks = lu_blocked::row_chunks(n);
    dvector chunk_t = make_dvector(1, row_chunks);
    if (!chunk_t) return false;
    ivector chunk_row = make_ivector(1, row_chunks);
    if (!chunk_row) return false;
    lu_blocked lu(a, n, indx, d, vv, chunk_t, chunk_row);

    const int panels = (n + panel_columns - 1) / panel_columns;
    numerics_steps plan;
    plan.steps = (panels - 1) * (panel_columns + 1) + (n - (panels - 1) * panel_columns);
    plan.chunk_count = std::max(row_chunks, lu_blocked::column_chunks(n));
    bool cancelled = false;
    plan.serial = [&](int s, int& first, int& end) {
        if (lu.serial(s, first, end, hooks)) return true;
        cancelled = true;
        return false;
    };
    plan.work = [&](int s, int chunk) { lu.work(s, chunk); };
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

namespace qv {

bool lu_inverse(const dmatrix& a, int n, const ivector& indx, dmatrix& inverse,
                const numerics_hooks& hooks) {
    if (n < 1) return true;
    assert(a.row_high() >= n && a.col_high() >= n && indx.high() >= n && inverse.row_high() >= n &&
           inverse.col_high() >= n);
    // The right-hand side e_j, after the row exchanges, has its one at position pos[j].
    ivector row_of = make_ivector(1, n);
    if (!row_of) return false;
    ivector pos = make_ivector(1, n);
    if (!pos) return false;
    for (int r = 1; r <= n; ++r) row_of[r] = r;
    for (int i = 1; i <= n; ++i) std::swap(row_of[i], row_of[indx[i]]);
    for (int r = 1; r <= n; ++r) pos[row_of[r]] = r;

    const std::size_t la = a.columns(), lw = inverse.columns();
    auto W = [&](int i, int c) { return inverse.row(i) + (c - 1); };
    // Columns p0..p1 of W = U⁻¹·L⁻¹: column p is the solution for the unit vector e_p (its
    // forward sums start at row p, where its one is).
    auto solve_columns = [&](int p0, int p1) {
        const int width = p1 - p0 + 1;
        for (int i = 1; i <= n; ++i) {
            double* w = W(i, p0);
            for (int c = 0; c < width; ++c) w[c] = 0.0;
        }
        for (int p = p0; p <= p1; ++p) W(p, p0)[p - p0] = 1.0;
        // Forward substitution with L, block rows from p0 down: the part over the rows before
        // the block as one product, then the terms inside the block in ascending k.
        for (int i0 = p0; i0 <= n; i0 += panel_columns) {
            const int i1 = std::min(i0 + panel_columns - 1, n);
            if (i0 > p0) {
                subtract_product(a.row(i0) + (p0 - 1), la, W(p0, p0), lw, W(i0, p0), lw,
                                 i1 - i0 + 1, width, i0 - p0);
            }
            for (int i = i0; i <= i1; ++i) {
                const double* l = a.row(i);
                for (int k = i0; k < i; ++k)
                    simd::sub_scaled_wide(W(i, p0), W(k, p0), l[k - 1], width);
            }
        }
        // Back substitution with U, block rows from the bottom: the part over the rows after
        // the block as one product, then the terms inside the block in descending k, then the
        // division by the diagonal.
        for (int i1 = n; i1 >= 1; i1 -= panel_columns) {
            const int i0 = std::max(i1 - panel_columns + 1, 1);
            if (i1 < n) {
                subtract_product(a.row(i0) + i1, la, W(i1 + 1, p0), lw, W(i0, p0), lw, i1 - i0 + 1,
                                 width, n - i1);
            }
            for (int i = i1; i >= i0; --i) {
                const double* u = a.row(i);
                double* w = W(i, p0);
                for (int k = i1; k > i; --k) simd::sub_scaled_wide(w, W(k, p0), u[k - 1], width);
                const double diagonal = u[i - 1];
                for (int c = 0; c < width; ++c) w[c] /= diagonal;
            }
        }
    };

    // Step 1: the columns of W in chunks; step 2: every row's columns put in the order of the
    // unit vectors (column j of the inverse is column pos[j] of W), rows in chunks.
    const int column_chunks = (n + columns_per_chunk - 1) / columns_per_chunk;
    const int row_chunks = (n + rows_per_chunk - 1) / rows_per_chunk;
    std::atomic<bool> cancelled{false};
    numerics_steps plan;
    plan.steps = 2;
    plan.chunk_count = std::max(column_chunks, row_chunks);
    plan.serial = [&](int step, int& first, int& end) {
        if (hooks.cancelled()) {
            cancelled = true;
            return false;
        }
        first = 0;
        end = step == 1 ? column_chunks : row_chunks;
        return true;
    };
    plan.work = [&](int step, int chunk) {
        if (step == 1) {
            // A chunk is long (a whole substitution of many columns): each tests the flag.
            if (hooks.cancelled()) {
                cancelled.store(true, std::memory_order_relaxed);
                return;
            }
            const int p0 = chunk * columns_per_chunk + 1;
            solve_columns(p0, std::min(p0 + columns_per_chunk - 1, n));
            return;
        }
        if (cancelled.load(std::memory_order_relaxed)) return;
        thread_local std::vector<double> row;
        row.resize(std::size_t(n));
        const int lo = chunk * rows_per_chunk + 1;
        const int hi = std::min(lo + rows_per_chunk - 1, n);
        for (int i = lo; i <= hi; ++i) {
            double* w = inverse.row(i);
            for (int j = 1; j <= n; ++j) row[std::size_t(j - 1)] = w[pos[j] - 1];
            std::copy(row.begin(), row.end(), w);
        }
    };
    run_numerics_steps(numerics_team_size(n, 16), plan);
    return !cancelled.load();
}

} // namespace qv
