// Singular value decomposition (Golub-Reinsch) and the weighted least-squares fit.
//
// The reduction to bidiagonal form and the accumulation of U and V are blocked Householder
// transformations (core/bidiagonal.h). The QR sweeps of the diagonalisation rotate pairs of
// columns of U and V; the rotation angles depend only on the bidiagonal form, never on U or V,
// so the sweeps first compute their rotations and record them; the recorded rotations are then
// applied row by row, every row receiving them in the order in which they were made. Rows are
// shared among threads.
#include "core/svd.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/bidiagonal.h"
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

// Rows per chunk of the rotations' application.
constexpr int rotation_rows_per_chunk = 32;

inline int chunks_of(int count, int per_chunk) {
    return (count + per_chunk - 1) / per_chunk;
}

// Units of chunk c, clipped to lo..hi.
inline void chunk_units(int c, int per_chunk, int lo, int hi, int& from, int& to) {
    from = std::max(c * per_chunk + 1, lo);
    to = std::min(c * per_chunk + per_chunk, hi);
}

// Recorded column operations, applied later to every row in their order: a rotation of the
// columns p and q, (x, z) -> (x·c + z·s, z·c - x·s), or (q = 0) the negation of column p, on
// columns 1..width.
class rotation_log {
public:
    bool allocate(int capacity, int width) {
        columns_ = make_ivector(1, 2 * capacity);
        if (!columns_) return false;
        factors_ = make_dvector(1, 2 * capacity);
        if (!factors_) return false;
        capacity_ = capacity;
        width_ = width;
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
    int width_ = 0;
    int count_ = 0;
};

// The recorded operations on rows first..last of m (its columns 1..width), 32 rows at a time:
// the rows are copied column by column into a block (the 32 values of one column side by side;
// eight columns at a time, so that the copy stays in the cache), every operation of the log is
// applied to the block in its order, four lanes at a time (the successive rotations of a sweep
// depend on each other; 32 rows give each of them enough independent work), and the rows are
// copied back. Each element goes through the operation's multiplications and additions as in a
// row-by-row loop, so the results are the same bits.
constexpr int rotation_lanes = 32;
constexpr int copy_columns = 8;
thread_local std::vector<double> rotation_block;

[[gnu::always_inline]] inline void apply_log(const std::int32_t* col, const double* f, int count,
                                             dmatrix& m, int width, int first, int last) {
    using simd::v4d;
    rotation_block.resize(std::size_t(width) * rotation_lanes);
    double* block = rotation_block.data();
    for (int r0 = first; r0 <= last; r0 += rotation_lanes) {
        const int rows = std::min(rotation_lanes, last - r0 + 1);
        for (int c0 = 0; c0 < width; c0 += copy_columns) {
            const int c1 = std::min(width, c0 + copy_columns);
            for (int k = 0; k < rotation_lanes; ++k) {
                if (k < rows) {
                    const double* row = m.row(r0 + k);
                    for (int c = c0; c < c1; ++c) block[c * rotation_lanes + k] = row[c];
                } else {
                    for (int c = c0; c < c1; ++c) block[c * rotation_lanes + k] = 0.0;
                }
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
                const v4d xv = simd::load4(x + k), zv = simd::load4(z + k);
                simd::store4(x + k, xv * cv + zv * sv);
                simd::store4(z + k, zv * cv - xv * sv);
            }
        }
        for (int c0 = 0; c0 < width; c0 += copy_columns) {
            const int c1 = std::min(width, c0 + copy_columns);
            for (int k = 0; k < rows; ++k) {
                double* row = m.row(r0 + k);
                for (int c = c0; c < c1; ++c) row[c] = block[c * rotation_lanes + k];
            }
        }
    }
}

#if defined(__x86_64__) || defined(__i386__)
[[gnu::target("avx2")]] void apply_log_avx2(const std::int32_t* col, const double* f, int count,
                                            dmatrix& m, int width, int first, int last) {
    apply_log(col, f, count, m, width, first, last);
}
#endif
void apply_log_plain(const std::int32_t* col, const double* f, int count, dmatrix& m, int width,
                     int first, int last) {
    apply_log(col, f, count, m, width, first, last);
}

void rotation_log::apply(dmatrix& m, int first, int last) const {
    const std::int32_t* col = columns_.data();
    const double* f = factors_.data();
#if defined(__x86_64__) || defined(__i386__)
    if (cpu_has_avx2()) return apply_log_avx2(col, f, count_, m, width_, first, last);
#endif
    apply_log_plain(col, f, count_, m, width_, first, last);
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

// The diagonalisation of the bidiagonal form (w, the superdiagonal rv1 and the norm anorm) and
// the logs of its rotations, which reach U (in a) and V.
class svd_run {
public:
    svd_run(dmatrix& a, int m, int n, dvector& w, dmatrix& v, const numerics_hooks& hooks,
            double* rv1, double anorm, rotation_log& log_a, rotation_log& log_v)
        : a(a), m(m), n(n), w(w), v(v), hooks(hooks), rv1(rv1), log_a(log_a), log_v(log_v),
          anorm(anorm) {}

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
    dmatrix& a;
    const int m, n;
    dvector& w;
    dmatrix& v;
    const numerics_hooks& hooks;
    double* rv1; // rv1[k - 1] is the superdiagonal element k
    rotation_log& log_a;
    rotation_log& log_v;
    const double anorm;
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
    // Every flush of the logs copies U and V into blocks and back: room for about 16 sweeps
    // of rotations of all n columns between flushes.
    const int log_capacity = std::max(32 * n, 256);
    rotation_log log_a, log_v;
    if (!log_a.allocate(log_capacity, n) || !log_v.allocate(log_capacity, n)) return false;

    double* rv1 = rv1_vector.data();
    bidiagonal_reduction reduction(a, m, n, hooks);
    if (!reduction.reduce(w, rv1)) return false;
    double anorm = 0.0;
    for (int i = 1; i <= n; ++i) {
        const double t = std::fabs(w[i]) + std::fabs(rv1[i - 1]);
        anorm = anorm > t ? anorm : t;
    }
    if (!reduction.form_v(v) || !reduction.form_u()) return false;
    svd_run run(a, m, n, w, v, hooks, rv1, anorm, log_a, log_v);
    return run.diagonalise();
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
