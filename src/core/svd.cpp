// Singular value decomposition (Golub-Reinsch) and the weighted least-squares fit.
//
// The steps and their arithmetic are those of the classical formulation; only the order in
// which independent elements are visited differs, so that the row-major arrays are read along
// their rows:
//
// - A Householder reflection of columns forms, for every column j to its right, the sum
//   s_j = Σ_k a[k][i]·a[k][j] over k in ascending order. Here the sums of all columns are
//   accumulated together, row after row, and then every row is updated; each s_j and each
//   element still sees its terms in the same order. The columns are shared among threads.
// - A reflection of rows works on whole rows already; rows are shared among threads and the
//   sums of four rows run side by side.
// - The QR sweeps rotate pairs of columns of U and V. The rotation angles depend only on the
//   bidiagonal form, never on U or V, so the sweeps first compute their rotations and record
//   them; the recorded rotations are then applied row by row, every row receiving them in the
//   order in which they were made. Rows are shared among threads.
#include "core/svd.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/math_error.h"
#include "core/parallel.h"
#include "core/protocol.h"
#include "core/simd.h"

namespace qv {

namespace {

// √(a² + b²) without intermediate overflow or underflow. The root's argument lies in [1, 2]
// (or is not a number), so the library cannot report an error for it.
inline double pythag(double a, double b) {
    const double at = std::fabs(a), bt = std::fabs(b);
    if (at > bt) {
        const double ct = bt / at;
        return at * std::sqrt(1.0 + ct * ct);
    }
    if (bt != 0.0) {
        const double ct = at / bt;
        return bt * std::sqrt(1.0 + ct * ct);
    }
    return 0.0;
}

inline double sign_of(double a, double b) {
    return b >= 0.0 ? std::fabs(a) : -std::fabs(a);
}

// Columns per chunk of a column-wise update, rows per chunk of a row-wise one.
constexpr int columns_per_chunk = 32;
constexpr int rows_per_chunk = 8;
constexpr int rotation_rows_per_chunk = 32;

inline int chunks_of(int count, int per_chunk) {
    return (count + per_chunk - 1) / per_chunk;
}

// The chunks (of `per_chunk` units numbered from 1) that hold units lo..hi.
inline void chunk_range(int lo, int hi, int per_chunk, int& first, int& end) {
    if (lo > hi) {
        first = end = 0;
        return;
    }
    first = (lo - 1) / per_chunk;
    end = chunks_of(hi, per_chunk);
}

// Units of chunk c, clipped to lo..hi.
inline void chunk_units(int c, int per_chunk, int lo, int hi, int& from, int& to) {
    from = std::max(c * per_chunk + 1, lo);
    to = std::min(c * per_chunk + per_chunk, hi);
}

// Recorded column operations, applied later to every row in their order: a rotation of the
// columns p and q, (x, z) -> (x·c + z·s, z·c - x·s), or (q = 0) the negation of column p.
class rotation_log {
public:
    bool allocate(int capacity) {
        columns_ = make_ivector(1, 2 * capacity);
        if (!columns_) return false;
        factors_ = make_dvector(1, 2 * capacity);
        if (!factors_) return false;
        capacity_ = capacity;
        return true;
    }
    bool full() const { return count_ == capacity_; }
    int size() const { return count_; }
    void clear() { count_ = 0; }
    void rotate(int p, int q, double c, double s) {
        columns_.data()[2 * count_] = p;
        columns_.data()[2 * count_ + 1] = q;
        factors_.data()[2 * count_] = c;
        factors_.data()[2 * count_ + 1] = s;
        ++count_;
    }
    void negate(int p) { rotate(p, 0, 0.0, 0.0); }

    // Applies the log to rows first..last of m.
    void apply(dmatrix& m, int first, int last) const;

private:
    ivector columns_;
    dvector factors_;
    int capacity_ = 0;
    int count_ = 0;
};

// The recorded operations on rows first..last of m, 32 rows at a time: the rows are copied
// column by column into a block (the 32 values of one column side by side), every operation of
// the log is applied to the block in its order, four lanes at a time (the successive rotations
// of a sweep depend on each other; 32 rows give each of them enough independent work), and the
// rows are copied back. Each element goes through the operation's multiplications and additions as
// in a row-by-row loop, so the results are the same bits.
constexpr int rotation_lanes = 32;
thread_local std::vector<double> rotation_block;

[[gnu::always_inline]] inline void apply_log(const std::int32_t* col, const double* f, int count,
                                             dmatrix& m, int first, int last) {
    typedef double v4d __attribute__((vector_size(32)));
    const int width = int(m.columns());
    rotation_block.resize(std::size_t(width) * rotation_lanes);
    double* block = rotation_block.data();
    for (int r0 = first; r0 <= last; r0 += rotation_lanes) {
        const int rows = std::min(rotation_lanes, last - r0 + 1);
        for (int k = 0; k < rotation_lanes; ++k) {
            if (k < rows) {
                const double* row = m.row(r0 + k);
                for (int c = 0; c < width; ++c) block[c * rotation_lanes + k] = row[c];
            } else {
                for (int c = 0; c < width; ++c) block[c * rotation_lanes + k] = 0.0;
            }
        }
        for (int o = 0; o < count; ++o) {
            const int p = col[2 * o] - 1, q = col[2 * o + 1] - 1;
            double* x = block + p * rotation_lanes;
            if (q < 0) {
                for (int k = 0; k < rotation_lanes; ++k) x[k] = -x[k];
                continue;
            }
            double* z = block + q * rotation_lanes;
            const double c = f[2 * o], s = f[2 * o + 1];
            const v4d cv = {c, c, c, c}, sv = {s, s, s, s};
            for (int k = 0; k < rotation_lanes; k += 4) {
                v4d xv, zv;
                std::memcpy(&xv, x + k, sizeof xv);
                std::memcpy(&zv, z + k, sizeof zv);
                const v4d nx = xv * cv + zv * sv, nz = zv * cv - xv * sv;
                std::memcpy(x + k, &nx, sizeof nx);
                std::memcpy(z + k, &nz, sizeof nz);
            }
        }
        for (int k = 0; k < rows; ++k) {
            double* row = m.row(r0 + k);
            for (int c = 0; c < width; ++c) row[c] = block[c * rotation_lanes + k];
        }
    }
}

#if defined(__x86_64__) || defined(__i386__)
[[gnu::target("avx2")]] void apply_log_avx2(const std::int32_t* col, const double* f, int count,
                                            dmatrix& m, int first, int last) {
    apply_log(col, f, count, m, first, last);
}
#endif
void apply_log_plain(const std::int32_t* col, const double* f, int count, dmatrix& m, int first,
                     int last) {
    apply_log(col, f, count, m, first, last);
}

void rotation_log::apply(dmatrix& m, int first, int last) const {
#if defined(__x86_64__) || defined(__i386__)
    if (cpu_has_avx2()) {
        apply_log_avx2(columns_.data(), factors_.data(), count_, m, first, last);
        return;
    }
#endif
    apply_log_plain(columns_.data(), factors_.data(), count_, m, first, last);
}

// Row i's dot products with rows j..j+3 over columns l..n (0-based offsets lo..hi-1), each sum
// from 0.0 in ascending column order, then each row j += s_j·rv1.
void reflect_rows(dmatrix& a, const double* ri, const double* rv1, int lo, int hi, int first,
                  int last) {
    const int width = hi - lo;
    int j = first;
    for (; j + 3 <= last; j += 4) {
        double* r0 = a.row(j);
        double* r1 = a.row(j + 1);
        double* r2 = a.row(j + 2);
        double* r3 = a.row(j + 3);
        double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
        for (int k = lo; k < hi; ++k) {
            const double t = ri[k];
            s0 += r0[k] * t;
            s1 += r1[k] * t;
            s2 += r2[k] * t;
            s3 += r3[k] * t;
        }
        simd::add_scaled(r0 + lo, rv1 + lo, s0, width);
        simd::add_scaled(r1 + lo, rv1 + lo, s1, width);
        simd::add_scaled(r2 + lo, rv1 + lo, s2, width);
        simd::add_scaled(r3 + lo, rv1 + lo, s3, width);
    }
    for (; j <= last; ++j) {
        double* r0 = a.row(j);
        double s0 = 0.0;
        for (int k = lo; k < hi; ++k) s0 += r0[k] * ri[k];
        simd::add_scaled(r0 + lo, rv1 + lo, s0, width);
    }
}

// The values that did not converge: where what still couples each to its neighbour is
// negligible against the matrix (below 1e-12 of its norm), U·diag(w)·Vᵀ is the matrix to that
// accuracy and only those values are uncertain: they are set to 0 (not used) and the protocol
// says which. Otherwise the decomposition is no decomposition of the matrix: false.
bool settle_unconverged(const std::vector<int>& ks, dvector& w, int n, const double* rv1,
                        double anorm) {
    std::string list;
    for (int k : ks) {
        if (!(std::fabs(rv1[k - 1]) <= 1e-12 * anorm)) {
            write_protocolf(":-( svdcmp: singular value %d did not converge: no decomposition", k);
            return false;
        }
        list += (list.empty() ? "" : ", ") + std::to_string(k);
    }
    for (int k : ks) w[k] = 0.0;
    write_protocolf(":-O svdcmp: singular value(s) %s did not converge and are set to 0; the "
                    "other %d are used",
                    list.c_str(), n - int(ks.size()));
    return true;
}

// The state that the phases of svdcmp share: the arrays, the superdiagonal rv1, the norm of
// the bidiagonal form and the scalars that one step hands to the next, the logs of the
// diagonalisation's rotations and the thread team.
class svd_run {
public:
    svd_run(dmatrix& a, int m, int n, dvector& w, dmatrix& v, const numerics_hooks& hooks,
            double* rv1, dvector& sums_vector, rotation_log& log_a, rotation_log& log_v)
        : a(a), m(m), n(n), w(w), v(v), hooks(hooks), rv1(rv1), sums_vector(sums_vector),
          log_a(log_a), log_v(log_v), team_size(numerics_team_size(std::max(m, n), 32)),
          column_chunks(chunks_of(n, columns_per_chunk)), row_chunks(chunks_of(m, rows_per_chunk)) {
    }

    // Each phase returns false when the computation was cancelled; the diagonalisation also
    // when a value that did not converge leaves no decomposition.
    // Householder reduction to bidiagonal form. Step 2i-1: the column reflection of column i
    // (chunks: columns i+1..n); step 2i: the row reflection of row i (chunks: rows i+1..m);
    // step 2n+1: the end of the last row.
    bool bidiagonalise() {
        bool column_active = false, row_active = false;
        auto row_end = [&](int i) {
            if (scale != 0.0 && i != n) {
                for (int k = l; k <= n; ++k) A(i, k) *= scale;
            }
            const double t = std::fabs(w[i]) + std::fabs(rv1[i - 1]);
            anorm = anorm > t ? anorm : t;
        };
        numerics_steps plan;
        plan.steps = 2 * n + 1;
        plan.chunk_count = std::max(column_chunks, row_chunks);
        plan.serial = [&](int step, int& first, int& end) {
            if (hooks.cancelled()) return false;
            const int i = (step + 1) / 2;
            if (step % 2 == 1) {
                if (i > 1) row_end(i - 1);
                if (i > n) return true;
                l = i + 1;
                rv1[i - 1] = scale * g;
                g = scale = 0.0;
                double s = 0.0;
                for (int k = i; k <= m; ++k) scale += std::fabs(A(k, i));
                column_active = false;
                if (scale != 0.0) {
                    for (int k = i; k <= m; ++k) {
                        A(k, i) /= scale;
                        s += A(k, i) * A(k, i);
                    }
                    const double f = A(i, i);
                    g = -sign_of(checked_sqrt(s), f);
                    h = f * g - s;
                    A(i, i) = f - g;
                    column_active = i != n;
                }
                if (column_active) chunk_range(l, n, columns_per_chunk, first, end);
            } else {
                if (scale != 0.0) {
                    for (int k = i; k <= m; ++k) A(k, i) *= scale;
                }
                w[i] = scale * g;
                g = scale = 0.0;
                double s = 0.0;
                row_active = false;
                if (i <= m && i != n) {
                    for (int k = l; k <= n; ++k) scale += std::fabs(A(i, k));
                    if (scale != 0.0) {
                        for (int k = l; k <= n; ++k) {
                            A(i, k) /= scale;
                            s += A(i, k) * A(i, k);
                        }
                        const double f = A(i, l);
                        g = -sign_of(checked_sqrt(s), f);
                        h = f * g - s;
                        A(i, l) = f - g;
                        for (int k = l; k <= n; ++k) rv1[k - 1] = A(i, k) / h;
                        row_active = i != m;
                    }
                }
                if (row_active) chunk_range(l, m, rows_per_chunk, first, end);
            }
            return true;
        };
        plan.work = [&](int step, int chunk) {
            const int i = (step + 1) / 2;
            int from, to;
            if (step % 2 == 1) {
                chunk_units(chunk, columns_per_chunk, l, n, from, to);
                if (from > to) return;
                double* sums = sums_vector.data() + (from - 1);
                const int count = to - from + 1;
                for (int c = 0; c < count; ++c) sums[c] = 0.0;
                for (int k = i; k <= m; ++k) {
                    const double* r = a.row(k);
                    simd::accumulate(sums, r + (from - 1), r[i - 1], count);
                }
                for (int c = 0; c < count; ++c) sums[c] = sums[c] / h;
                for (int k = i; k <= m; ++k) {
                    double* r = a.row(k);
                    simd::add_products(r + (from - 1), sums, r[i - 1], count);
                }
            } else {
                chunk_units(chunk, rows_per_chunk, l, m, from, to);
                if (from <= to) reflect_rows(a, a.row(i), rv1, l - 1, n, from, to);
            }
        };
        run_numerics_steps(team_size, plan);
        return !hooks.cancelled();
    }

    // Accumulation of the right-hand transformations into v, i = n down to 1 (step n + 1 - i;
    // chunks: columns i+1..n of v); step n+1: the end of i = 1.
    bool accumulate_right() {
        numerics_steps plan;
        plan.steps = n + 1;
        plan.chunk_count = column_chunks;
        plan.serial = [&](int step, int& first, int& end) {
            if (hooks.cancelled()) return false;
            const int i = n + 1 - step;
            if (step > 1) {
                const int done = i + 1;
                if (done < n) {
                    for (int j = l; j <= n; ++j) V(done, j) = V(j, done) = 0.0;
                }
                V(done, done) = 1.0;
                g = rv1[done - 1];
                l = done;
            }
            if (i < 1) return true;
            if (i < n && g != 0.0) {
                for (int j = l; j <= n; ++j) V(j, i) = (A(i, j) / A(i, l)) / g;
                chunk_range(l, n, columns_per_chunk, first, end);
            }
            return true;
        };
        plan.work = [&](int step, int chunk) {
            const int i = n + 1 - step;
            int from, to;
            chunk_units(chunk, columns_per_chunk, l, n, from, to);
            if (from > to) return;
            double* sums = sums_vector.data() + (from - 1);
            const int count = to - from + 1;
            for (int c = 0; c < count; ++c) sums[c] = 0.0;
            const double* ri = a.row(i);
            for (int k = l; k <= n; ++k) {
                simd::accumulate(sums, v.row(k) + (from - 1), ri[k - 1], count);
            }
            for (int k = l; k <= n; ++k) {
                double* r = v.row(k);
                simd::add_products(r + (from - 1), sums, r[i - 1], count);
            }
        };
        run_numerics_steps(team_size, plan);
        return !hooks.cancelled();
    }

    // Accumulation of the left-hand transformations into a, i = n down to 1 (step n + 1 - i;
    // chunks: columns i+1..n); step n+1: the end of i = 1.
    bool accumulate_left() {
        numerics_steps plan;
        plan.steps = n + 1;
        plan.chunk_count = column_chunks;
        plan.serial = [&](int step, int& first, int& end) {
            if (hooks.cancelled()) return false;
            const int i = n + 1 - step;
            if (step > 1) {
                const int done = i + 1;
                if (w[done] != 0.0) {
                    for (int j = done; j <= m; ++j) A(j, done) *= g;
                } else {
                    for (int j = done; j <= m; ++j) A(j, done) = 0.0;
                }
                ++A(done, done);
            }
            if (i < 1) return true;
            l = i + 1;
            g = w[i];
            if (i < n) {
                for (int j = l; j <= n; ++j) A(i, j) = 0.0;
            }
            if (g != 0.0) {
                g = 1.0 / g;
                if (i != n) chunk_range(l, n, columns_per_chunk, first, end);
            }
            return true;
        };
        plan.work = [&](int step, int chunk) {
            const int i = n + 1 - step;
            int from, to;
            chunk_units(chunk, columns_per_chunk, l, n, from, to);
            if (from > to) return;
            double* sums = sums_vector.data() + (from - 1);
            const int count = to - from + 1;
            for (int c = 0; c < count; ++c) sums[c] = 0.0;
            for (int k = l; k <= m; ++k) {
                const double* r = a.row(k);
                simd::accumulate(sums, r + (from - 1), r[i - 1], count);
            }
            const double aii = A(i, i);
            for (int c = 0; c < count; ++c) sums[c] = (sums[c] / aii) * g;
            for (int k = i; k <= m; ++k) {
                double* r = a.row(k);
                simd::add_products(r + (from - 1), sums, r[i - 1], count);
            }
        };
        run_numerics_steps(team_size, plan);
        return !hooks.cancelled();
    }

    // Diagonalisation of the bidiagonal form. The rotations go to the logs and reach a and v
    // whenever a log is full, and at the end.
    bool diagonalise() {
        const int a_chunks = chunks_of(m, rotation_rows_per_chunk);
        const int v_chunks = chunks_of(n, rotation_rows_per_chunk);
        numerics_steps flush_plan;
        flush_plan.steps = 1;
        flush_plan.chunk_count = a_chunks + v_chunks;
        flush_plan.serial = [&](int, int& first, int& end) {
            first = 0;
            end = a_chunks + v_chunks;
            return true;
        };
        flush_plan.work = [&](int, int chunk) {
            int from, to;
            if (chunk < a_chunks) {
                chunk_units(chunk, rotation_rows_per_chunk, 1, m, from, to);
                if (log_a.size() > 0) log_a.apply(a, from, to);
            } else {
                chunk_units(chunk - a_chunks, rotation_rows_per_chunk, 1, n, from, to);
                if (log_v.size() > 0) log_v.apply(v, from, to);
            }
        };
        const int flush_team = numerics_team_size(m + n, 64);
        auto flush = [&] {
            if (log_a.size() == 0 && log_v.size() == 0) return;
            run_numerics_steps(flush_team, flush_plan);
            log_a.clear();
            log_v.clear();
        };
        auto make_room = [&] {
            if (log_a.full() || log_v.full()) flush();
        };

        std::vector<int> unconverged; // values still coupled to their neighbour after 30 sweeps
        for (int k = n; k >= 1; --k) {
            if (hooks.cancelled()) return false;
            for (int its = 1; its <= 30; ++its) {
                bool flag = true;
                int nm = 0;
                for (l = k; l >= 1; --l) {
                    nm = l - 1;
                    // The first superdiagonal element is always 0, so the test at l = 1 always ends
                    // the search; it is made without w[0], which does not exist, even when anorm is
                    // not a number.
                    if (l == 1 || std::fabs(rv1[l - 1]) + anorm == anorm) {
                        flag = false;
                        break;
                    }
                    if (std::fabs(w[nm]) + anorm == anorm) break;
                }
                if (flag) {
                    double c = 0.0, s = 1.0;
                    for (int i = l; i <= k; ++i) {
                        const double f = s * rv1[i - 1];
                        if (std::fabs(f) + anorm != anorm) {
                            const double gg = w[i];
                            double hh = pythag(f, gg);
                            w[i] = hh;
                            hh = 1.0 / hh;
                            c = gg * hh;
                            s = -f * hh;
                            make_room();
                            log_a.rotate(nm, i, c, s);
                        }
                    }
                }
                double z = w[k];
                if (l == k) {
                    if (z < 0.0) {
                        w[k] = -z;
                        make_room();
                        log_v.negate(k);
                    }
                    break;
                }
                if (its == 30) {
                    write_protocol("svdcmp: No convergence in 30 SVDCMP iterations");
                    unconverged.push_back(k);
                }
                double x = w[l];
                nm = k - 1;
                double y = w[nm];
                double gg = rv1[nm - 1];
                double hh = rv1[k - 1];
                double f = ((y - z) * (y + z) + (gg - hh) * (gg + hh)) / (2.0 * hh * y);
                gg = pythag(f, 1.0);
                f = ((x - z) * (x + z) + hh * ((y / (f + sign_of(gg, f))) - hh)) / x;
                double c = 1.0, s = 1.0;
                for (int j = l; j <= nm; ++j) {
                    const int i = j + 1;
                    gg = rv1[i - 1];
                    y = w[i];
                    hh = s * gg;
                    gg = c * gg;
                    z = pythag(f, hh);
                    rv1[j - 1] = z;
                    c = f / z;
                    s = hh / z;
                    f = x * c + gg * s;
                    gg = gg * c - x * s;
                    hh = y * s;
                    y = y * c;
                    make_room();
                    log_v.rotate(j, i, c, s);
                    z = pythag(f, hh);
                    w[j] = z;
                    if (z != 0.0) {
                        z = 1.0 / z;
                        c = f * z;
                        s = hh * z;
                    }
                    f = (c * gg) + (s * y);
                    x = (c * y) - (s * gg);
                    log_a.rotate(j, i, c, s);
                }
                rv1[l - 1] = 0.0;
                rv1[k - 1] = f;
                w[k] = x;
            }
        }
        flush();
        return unconverged.empty() || settle_unconverged(unconverged, w, n, rv1, anorm);
    }

private:
    double& A(int i, int j) { return a.row(i)[j - 1]; }
    double& V(int i, int j) { return v.row(i)[j - 1]; }

    dmatrix& a;
    const int m, n;
    dvector& w;
    dmatrix& v;
    const numerics_hooks& hooks;
    double* rv1; // rv1[k - 1] is the superdiagonal element k
    dvector& sums_vector;
    rotation_log& log_a;
    rotation_log& log_v;
    const int team_size, column_chunks, row_chunks;
    double anorm = 0.0, g = 0.0, scale = 0.0, h = 0.0;
    int l = 0;
};

} // namespace

bool svdcmp(dmatrix& a, int m, int n, dvector& w, dmatrix& v, const numerics_hooks& hooks) {
    if (m < n) {
        write_protocol("SVDCMP: You must augment A with extra zero rows");
        return false;
    }
    if (n < 1) return false;
    assert(a.row_high() >= m && a.col_high() >= n && w.high() >= n && v.row_high() >= n &&
           v.col_high() >= n);
    dvector rv1_vector = make_dvector(1, n);
    if (!rv1_vector) return false;
    dvector sums_vector = make_dvector(1, n);
    if (!sums_vector) return false;
    const int log_capacity = std::max(8 * n, 256);
    rotation_log log_a, log_v;
    if (!log_a.allocate(log_capacity) || !log_v.allocate(log_capacity)) return false;

    svd_run run(a, m, n, w, v, hooks, rv1_vector.data(), sums_vector, log_a, log_v);
    return run.bidiagonalise() && run.accumulate_right() && run.accumulate_left() &&
           run.diagonalise();
}

void sv_backsubst(const dmatrix& u, const dvector& w, const dmatrix& v, int m, int n,
                  const dvector& b, dvector& x) {
    if (n < 1) return;
    assert(u.row_high() >= m && u.col_high() >= n && v.row_high() >= n && v.col_high() >= n &&
           w.high() >= n && b.high() >= m && x.high() >= n);
    dvector tmp = make_dvector(1, n);
    if (!tmp) return;
    // t_j = (Σ_i u[i][j]·b[i]) / w_j, every sum from 0.0 in ascending i; all sums are formed
    // together row by row of u.
    double* t = tmp.data();
    for (int i = 1; i <= m; ++i) simd::accumulate(t, u.row(i), b[i], n);
    for (int j = 1; j <= n; ++j) t[j - 1] = w[j] != 0.0 ? t[j - 1] / w[j] : 0.0;
    for (int j = 1; j <= n; ++j) {
        const double* r = v.row(j);
        double s = 0.0;
        for (int k = 0; k < n; ++k) s += r[k] * t[k];
        x[j] = s;
    }
}

bool sv_fit(const dvector& y, const dvector& sig, int ndata, dvector& coef, int ma, dmatrix& u,
            dmatrix& v, dvector& w, const dmatrix& basis, const numerics_hooks& hooks) {
    if (ndata < 1 || ma < 1) return false;
    assert(y.high() >= ndata && sig.high() >= ndata && coef.high() >= ma && u.row_high() >= ndata &&
           u.col_high() >= ma && basis.row_high() >= ndata && basis.col_high() >= ma);
    dvector b = make_dvector(1, ndata);
    if (!b) return false;
    for (int i = 1; i <= ndata; ++i) {
        const double t = 1.0 / sig[i];
        const double* p = basis.row(i);
        double* q = u.row(i);
        for (int j = 0; j < ma; ++j) q[j] = p[j] * t;
        b[i] = y[i] * t;
    }
    if (!svdcmp(u, ndata, ma, w, v, hooks)) return false;
    double wmax = 0.0;
    for (int j = 1; j <= ma; ++j) {
        if (w[j] > wmax) wmax = w[j];
    }
    const double thresh = 1.0e-5 * wmax;
    for (int j = 1; j <= ma; ++j) {
        if (w[j] < thresh) w[j] = 0.0;
    }
    sv_backsubst(u, w, v, ndata, ma, b, coef);
    return true;
}

} // namespace qv
