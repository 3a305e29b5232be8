// Gauss-Jordan elimination with full pivoting.
//
// Each step: (1) the pivot search over the rows and columns whose pivot count is still 0,
// (2) the exchange of the pivot row onto the diagonal, (3) the scaling of the pivot row by the
// reciprocal pivot, (4) the elimination of the pivot column from every other row. Step (4) is
// the bulk of the work; it walks each row contiguously, the rows go in chunks to the threads
// (core/parallel.h), and every row is searched for the next pivot as it is updated. Steps (1)
// to (3) are the serial part of a step.
//
// The pivot rule, "the last element of largest magnitude in row-major order", is kept exactly:
// every chunk of rows reports its largest candidate magnitude (a later row wins a tie), the
// chunks are taken in row order with the same greater-or-equal rule, and the pivot is the last
// column of the winning row that holds that magnitude. Elements that are not numbers never
// compare greater-or-equal and so never become pivots.
//
// A column becomes pivot column only while its count is 0, so no count ever exceeds 1: the
// "Singular Matrix-1" of a column counted twice cannot arise, and that message remains for the
// search that finds no candidate at all.
#include "core/gauss_jordan.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include "core/parallel.h"
#include "core/protocol.h"
#include "core/simd.h"

namespace qv {

namespace {

enum class gj_status { ok, no_memory, singular_1, singular_2, cancelled };

// The pivot candidate of some rows: largest magnitude (negative: none) and the row holding it.
template <class T>
struct gj_candidate {
    T big = T(-1);
    int row = 0;
};

// Elimination kernels. `offset[c]` is 0 for a candidate column and minus infinity for a column
// already used, so that |x| + offset[c] is |x| for candidates and never a candidate otherwise.
inline double search_row_sse2(const double* __restrict row, const double* __restrict offset,
                              int n) {
    using namespace simd;
    v2d m0 = splat(-1.0), m1 = splat(-1.0);
    int c = 0;
    for (; c + 4 <= n; c += 4) {
        m0 = max_ignoring_nan(abs(load(row + c)) + load(offset + c), m0);
        m1 = max_ignoring_nan(abs(load(row + c + 2)) + load(offset + c + 2), m1);
    }
    for (; c + 2 <= n; c += 2) m0 = max_ignoring_nan(abs(load(row + c)) + load(offset + c), m0);
    double big = max_lanes(max_ignoring_nan(m1, m0));
    for (; c < n; ++c) {
        const double v = std::fabs(row[c]) + offset[c];
        if (v >= big) big = v;
    }
    return big;
}

inline double eliminate_search_row_sse2(double* __restrict row, const double* __restrict pivot,
                                        double f, const double* __restrict offset, int n) {
    using namespace simd;
    const v2d fv = splat(f);
    v2d m0 = splat(-1.0), m1 = splat(-1.0);
    int c = 0;
    for (; c + 4 <= n; c += 4) {
        const v2d x0 = load(row + c) - fv * load(pivot + c);
        const v2d x1 = load(row + c + 2) - fv * load(pivot + c + 2);
        store(row + c, x0);
        store(row + c + 2, x1);
        m0 = max_ignoring_nan(abs(x0) + load(offset + c), m0);
        m1 = max_ignoring_nan(abs(x1) + load(offset + c + 2), m1);
    }
    for (; c + 2 <= n; c += 2) {
        const v2d x0 = load(row + c) - fv * load(pivot + c);
        store(row + c, x0);
        m0 = max_ignoring_nan(abs(x0) + load(offset + c), m0);
    }
    double big = max_lanes(max_ignoring_nan(m1, m0));
    for (; c < n; ++c) {
        row[c] -= f * pivot[c];
        const double v = std::fabs(row[c]) + offset[c];
        if (v >= big) big = v;
    }
    return big;
}

// The same three kernels with four lanes for processors with AVX2, chosen at the first call:
// the same operations on every element (no fused multiply-add) and the same maximum, so the
// same results bit for bit.
#if defined(__x86_64__) || defined(__i386__)
using simd::v4d;
using simd::avx2::load4;
using simd::avx2::store4;
typedef long long v4i __attribute__((vector_size(32)));

[[gnu::always_inline, gnu::target("avx2")]] inline v4d abs4(v4d x) {
    const v4i mask = {0x7fffffffffffffffLL, 0x7fffffffffffffffLL, 0x7fffffffffffffffLL,
                      0x7fffffffffffffffLL};
    return (v4d)((v4i)x & mask);
}
// The lane-wise maximum that passes values that are not numbers (`current` is a number).
[[gnu::always_inline, gnu::target("avx2")]] inline v4d max4(v4d value, v4d current) {
    return value > current ? value : current;
}
[[gnu::always_inline, gnu::target("avx2")]] inline double max_of_lanes(v4d m) {
    double big = m[0];
    for (int k = 1; k < 4; ++k) big = m[k] >= big ? m[k] : big;
    return big;
}

[[gnu::target("avx2")]] double search_row_avx2(const double* __restrict row,
                                               const double* __restrict offset, int n) {
    v4d m0 = {-1.0, -1.0, -1.0, -1.0}, m1 = m0;
    int c = 0;
    for (; c + 8 <= n; c += 8) {
        m0 = max4(abs4(load4(row + c)) + load4(offset + c), m0);
        m1 = max4(abs4(load4(row + c + 4)) + load4(offset + c + 4), m1);
    }
    double big = max_of_lanes(max4(m1, m0));
    for (; c < n; ++c) {
        const double v = std::fabs(row[c]) + offset[c];
        if (v >= big) big = v;
    }
    return big;
}

[[gnu::target("avx2")]] double eliminate_search_row_avx2(double* __restrict row,
                                                         const double* __restrict pivot, double f,
                                                         const double* __restrict offset, int n) {
    const v4d fv = {f, f, f, f};
    v4d m0 = {-1.0, -1.0, -1.0, -1.0}, m1 = m0;
    int c = 0;
    for (; c + 8 <= n; c += 8) {
        const v4d x0 = load4(row + c) - fv * load4(pivot + c);
        const v4d x1 = load4(row + c + 4) - fv * load4(pivot + c + 4);
        store4(row + c, x0);
        store4(row + c + 4, x1);
        m0 = max4(abs4(x0) + load4(offset + c), m0);
        m1 = max4(abs4(x1) + load4(offset + c + 4), m1);
    }
    double big = max_of_lanes(max4(m1, m0));
    for (; c < n; ++c) {
        row[c] -= f * pivot[c];
        const double v = std::fabs(row[c]) + offset[c];
        if (v >= big) big = v;
    }
    return big;
}

[[gnu::target("avx2")]] void eliminate_row_avx2(double* __restrict row,
                                                const double* __restrict pivot, double f, int n) {
    const v4d fv = {f, f, f, f};
    int c = 0;
    for (; c + 4 <= n; c += 4) {
        store4(row + c, load4(row + c) - fv * load4(pivot + c));
    }
    for (; c < n; ++c) row[c] -= f * pivot[c];
}
#endif

inline double search_row(const double* __restrict row, const double* __restrict offset, int n) {
#if defined(__x86_64__) || defined(__i386__)
    if (cpu_has_avx2()) return search_row_avx2(row, offset, n);
#endif
    return search_row_sse2(row, offset, n);
}

inline double eliminate_search_row(double* __restrict row, const double* __restrict pivot, double f,
                                   const double* __restrict offset, int n) {
#if defined(__x86_64__) || defined(__i386__)
    if (cpu_has_avx2()) return eliminate_search_row_avx2(row, pivot, f, offset, n);
#endif
    return eliminate_search_row_sse2(row, pivot, f, offset, n);
}

inline void eliminate_row(double* __restrict row, const double* __restrict pivot, double f, int n) {
#if defined(__x86_64__) || defined(__i386__)
    if (cpu_has_avx2()) {
        eliminate_row_avx2(row, pivot, f, n);
        return;
    }
#endif
    simd::sub_scaled(row, pivot, f, n);
}

// Extended precision: the x87 unit has no vectors, so plain loops. Its 80-bit loads are slow,
// hence the column offsets in double precision (0 and minus infinity are exact in both).
inline long double search_row(const long double* __restrict row, const double* __restrict offset,
                              int n) {
    long double big = -1.0L;
    for (int c = 0; c < n; ++c) {
        const long double v = std::fabs(row[c]) + offset[c];
        big = v >= big ? v : big;
    }
    return big;
}

inline long double eliminate_search_row(long double* __restrict row,
                                        const long double* __restrict pivot, long double f,
                                        const double* __restrict offset, int n) {
    long double big = -1.0L;
    for (int c = 0; c < n; ++c) {
        const long double x = row[c] - f * pivot[c];
        row[c] = x;
        const long double v = std::fabs(x) + offset[c];
        big = v >= big ? v : big;
    }
    return big;
}

inline void eliminate_row(long double* __restrict row, const long double* __restrict pivot,
                          long double f, int n) {
    for (int c = 0; c < n; ++c) row[c] -= f * pivot[c];
}

template <class T>
void swap_rows(one_based_matrix<T>& a, int r1, int r2, int columns) {
    T* x = a.row(r1);
    T* y = a.row(r2);
    for (int c = 0; c < columns; ++c) std::swap(x[c], y[c]);
}

// Rows per chunk of work.
constexpr int gj_rows_per_chunk = 8;

template <class T>
gj_status eliminate(one_based_matrix<T>& a, int n, one_based_matrix<T>* b, int m,
                    const numerics_hooks& hooks) {
    ivector indxc = make_ivector(1, n);
    if (!indxc) return gj_status::no_memory;
    ivector indxr = make_ivector(1, n);
    if (!indxr) return gj_status::no_memory;
    ivector ipiv = make_ivector(1, n);
    if (!ipiv) return gj_status::no_memory;
    dvector offset = make_dvector(1, n);
    if (!offset) return gj_status::no_memory;
    // Each chunk's candidate: its largest magnitude and the row holding it (0: none).
    const int chunks = (n + gj_rows_per_chunk - 1) / gj_rows_per_chunk;
    one_based_vector<T> chunk_big;
    if constexpr (std::is_same_v<T, double>) {
        chunk_big = make_dvector(1, chunks);
    } else {
        chunk_big = make_ldvector(1, chunks);
    }
    if (!chunk_big) return gj_status::no_memory;
    ivector chunk_row = make_ivector(1, chunks);
    if (!chunk_row) return gj_status::no_memory;
    auto set_candidate = [&](int chunk, const gj_candidate<T>& c) {
        chunk_big[chunk + 1] = c.big;
        chunk_row[chunk + 1] = c.row;
    };
    for (int j = 1; j <= n; ++j) {
        ipiv[j] = 0;
        offset[j] = 0.0;
    }
    const double* off = offset.data(); // off[c - 1] belongs to column c

    gj_status status = gj_status::ok;
    int pivot_column = 0;

    // Pivot choice from the chunks' candidates (in row order), row exchange, pivot row scaling.
    auto pivot_step = [&](int step) {
        gj_candidate<T> best;
        for (int c = 1; c <= chunks; ++c) {
            if (chunk_row[c] > 0 && chunk_big[c] >= best.big) best = {chunk_big[c], chunk_row[c]};
        }
        if (best.row == 0) {
            status = gj_status::singular_1;
            return false;
        }
        const int irow = best.row;
        int icol = 0;
        const T* r = a.row(irow);
        for (int c = n; c >= 1; --c) {
            if (ipiv[c] == 0 && std::fabs(r[c - 1]) == best.big) {
                icol = c;
                break;
            }
        }
        ++ipiv[icol];
        offset[icol] = -std::numeric_limits<double>::infinity();
        if (irow != icol) {
            swap_rows(a, irow, icol, n);
            if (m > 0) swap_rows(*b, irow, icol, m);
        }
        indxr[step] = irow;
        indxc[step] = icol;
        pivot_column = icol;
        T* p = a.row(icol);
        if (p[icol - 1] == T(0)) {
            status = gj_status::singular_2;
            return false;
        }
        const T pivinv = T(1) / p[icol - 1];
        p[icol - 1] = T(1);
        for (int c = 0; c < n; ++c) p[c] *= pivinv;
        if (m > 0) {
            T* q = b->row(icol);
            for (int c = 0; c < m; ++c) q[c] *= pivinv;
        }
        return true;
    };

    // Steps: 1 the first pivot search; 2..n+1 the elimination of pivot step 1..n, each row
    // searched for the next pivot as it is updated; n+2 the column interchanges undone.
    numerics_steps plan;
    plan.steps = n + 2;
    plan.chunk_count = chunks;
    plan.serial = [&](int step, int& first, int& end) {
        if (hooks.cancelled()) {
            status = gj_status::cancelled;
            return false;
        }
        if (step >= 2 && step <= n + 1 && !pivot_step(step - 1)) return false;
        first = 0;
        end = chunks;
        return true;
    };
    plan.work = [&](int step, int chunk) {
        const int lo = chunk * gj_rows_per_chunk + 1;
        const int hi = std::min(lo + gj_rows_per_chunk - 1, n);
        gj_candidate<T> mine;
        if (step == 1) {
            for (int r = lo; r <= hi; ++r) {
                const T big = search_row(a.row(r), off, n);
                if (big >= T(0) && big >= mine.big) mine = {big, r};
            }
            set_candidate(chunk, mine);
        } else if (step <= n + 1) {
            const int pc = pivot_column;
            const T* prow = a.row(pc);
            const T* pb = m > 0 ? b->row(pc) : nullptr;
            const bool search = step - 1 < n;
            for (int r = lo; r <= hi; ++r) {
                if (r == pc) continue;
                T* row = a.row(r);
                const T f = row[pc - 1];
                row[pc - 1] = T(0);
                if (search && ipiv[r] == 0) {
                    const T big = eliminate_search_row(row, prow, f, off, n);
                    if (big >= T(0) && big >= mine.big) mine = {big, r};
                } else {
                    eliminate_row(row, prow, f, n);
                }
                if (m > 0) eliminate_row(b->row(r), pb, f, m);
            }
            set_candidate(chunk, mine);
        } else {
            // Undo the column interchanges, last step first, row by row.
            for (int r = lo; r <= hi; ++r) {
                T* row = a.row(r);
                for (int s = n; s >= 1; --s) {
                    if (indxr[s] != indxc[s]) std::swap(row[indxr[s] - 1], row[indxc[s] - 1]);
                }
            }
        }
    };
    run_numerics_steps(numerics_team_size(n, 32), plan);
    return status;
}

template <class T>
bool gauss_jordan_any(one_based_matrix<T>& a, int n, one_based_matrix<T>* b, int m,
                      const char* singular_2, const numerics_hooks& hooks) {
    if (n < 1) return true;
    if (!b || m < 0) m = 0;
    assert(a.row_high() >= n && a.col_high() >= n);
    assert(m == 0 || (b->row_high() >= n && b->col_high() >= m));
    switch (eliminate(a, n, b, m, hooks)) {
    case gj_status::ok:
        return true;
    case gj_status::no_memory:
        break; // reported by the allocation family
    case gj_status::cancelled:
        break; // the program is closing: no message
    case gj_status::singular_1:
        write_protocol(":-( Singular Matrix-1");
        break;
    case gj_status::singular_2:
        write_protocol(singular_2);
        break;
    }
    return false;
}

} // namespace

bool gauss_jordan(dmatrix& a, int n, dmatrix* b, int m, const numerics_hooks& hooks) {
    return gauss_jordan_any(a, n, b, m, ":-( Singular Matrix-2", hooks);
}

bool gauss_jordan_ld(ldmatrix& a, int n, ldmatrix* b, int m, const numerics_hooks& hooks) {
    return gauss_jordan_any(a, n, b, m, "GAUSSJ: Singular Matrix-2", hooks);
}

} // namespace qv
