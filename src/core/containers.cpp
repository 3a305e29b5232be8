#include "core/containers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "core/protocol.h"

namespace qv {

namespace detail {

void advise_large_block([[maybe_unused]] void* p, [[maybe_unused]] std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t huge = std::uintptr_t(2) << 20;
    if (bytes < 2 * huge) return;
    const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(p) + huge - 1) & ~(huge - 1);
    const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(huge - 1);
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#endif
}

void zero_block(void* p, std::size_t bytes) {
    auto* b = static_cast<unsigned char*>(p);
#if defined(__linux__)
    // Below a few pages the system call costs more than the writing.
    static const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
    if (bytes >= 64 * page) {
        const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(b) + page - 1) & ~(page - 1);
        const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(b) + bytes) & ~(page - 1);
        // Private anonymous pages read as zero after MADV_DONTNEED; the partial pages at both
        // ends are written.
        if (::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED) == 0) {
            std::memset(b, 0, from - reinterpret_cast<std::uintptr_t>(b));
            std::memset(reinterpret_cast<void*>(to), 0,
                        reinterpret_cast<std::uintptr_t>(b) + bytes - to);
            return;
        }
    }
#endif
    std::memset(b, 0, bytes);
}

} // namespace detail

void numerics_error(const char* text) {
    write_protocol(":-(( Numerical Recipes run-time error...\n");
    std::string line = text ? text : "";
    line += '\n';
    write_protocol(std::string_view(line));
    write_protocol(":-(( ... could be better to exit the program ...\n");
}

namespace {

template <class V>
V allocate_vector(int nl, int nh, const char* failure) {
    try {
        return V(nl, nh);
    } catch (const std::bad_alloc&) {
        numerics_error(failure);
        return V();
    }
}

template <class M, class... Fill>
M allocate_matrix(int nrl, int nrh, int ncl, int nch, const char* failure, Fill... fill) {
    try {
        return M(nrl, nrh, ncl, nch, fill...);
    } catch (const std::bad_alloc&) {
        // The row table and the block are one allocation here, so the block's text applies.
        numerics_error(failure);
        return M();
    }
}

} // namespace

dvector make_dvector(int nl, int nh) {
    return allocate_vector<dvector>(nl, nh, "allocation failure in dvector()");
}
ivector make_ivector(int nl, int nh) {
    return allocate_vector<ivector>(nl, nh, "allocation failure in ivector()");
}
ldvector make_ldvector(int nl, int nh) {
    return allocate_vector<ldvector>(nl, nh, "allocation failure in ldvector()");
}
dmatrix make_dmatrix(int nrl, int nrh, int ncl, int nch) {
    return allocate_matrix<dmatrix>(nrl, nrh, ncl, nch, "allocation failure 2 in dmatrix()");
}
dmatrix make_dmatrix(int nrl, int nrh, int ncl, int nch, unfilled_t) {
    return allocate_matrix<dmatrix>(nrl, nrh, ncl, nch, "allocation failure 2 in dmatrix()",
                                    unfilled);
}
ldmatrix make_ldmatrix(int nrl, int nrh, int ncl, int nch) {
    return allocate_matrix<ldmatrix>(nrl, nrh, ncl, nch, "allocation failure 2 in ldmatrix()");
}

vector_ptr new_vector_inf(std::int32_t n) {
    if (n <= 0) return nullptr;
    auto v = std::make_unique<vector_inf>();
    v->vector = make_dvector(1, n);
    if (!v->vector) return nullptr;
    v->count = n;
    return v;
}

void free_vector_inf(vector_ptr& v) {
    if (!v) {
        write_protocol("free_vector_inf: p_vector = NULL \n");
        return;
    }
    if (!v->vector) {
        write_protocol("free_vector_inf: p_vector -> vector == NULL");
        return;
    }
    v.reset();
}

matrix_ptr new_matrix(std::int32_t zeilen, std::int32_t spalten) {
    if (zeilen <= 0 || spalten <= 0) {
        write_protocol("new_matrix: Zeilen oder Spalten = 0\n");
        return nullptr;
    }
    auto m = std::make_unique<matrix_inf>();
    m->matrix = make_dmatrix(1, zeilen, 1, spalten);
    if (!m->matrix) return nullptr;
    m->zeilen = zeilen;
    m->spalten = spalten;
    return m;
}

void free_matrix(matrix_ptr& m) {
    if (!m) {
        write_protocol("free_matrix: p_matrix_inf = 0\n");
        return;
    }
    if (!m->matrix) {
        write_protocol("free_matrix_inf: p_matrix_inf -> matrix = NULL");
        return;
    }
    m.reset();
}

ldmatrix_ptr new_ldmatrix_inf(std::int32_t zeilen, std::int32_t spalten) {
    if (zeilen <= 0 || spalten <= 0) {
        write_protocol("new_ldmatrix_inf: Zeilen oder Spalten = 0\n");
        return nullptr;
    }
    auto m = std::make_unique<ldmatrix_inf>();
    m->matrix = make_ldmatrix(1, zeilen, 1, spalten);
    if (!m->matrix) return nullptr;
    m->zeilen = zeilen;
    m->spalten = spalten;
    return m;
}

void free_ldmatrix_inf(ldmatrix_ptr& m) {
    if (!m) {
        write_protocol("free_ldmatrix_inf: p_ldmatrix_inf = NULL\n");
        return;
    }
    m.reset();
}

spectrum_ptr new_spectrum_record() {
    return std::make_unique<SPECTRUM>();
}

spectrum_ptr new_spectrum(std::int32_t n) {
    spectrum_ptr s = new_spectrum_record();
    if (!s) {
        write_protocol(":-(( no Mem");
        return nullptr;
    }
    return init_spectrum(std::move(s), n);
}

spectrum_ptr init_spectrum(spectrum_ptr s, std::int32_t n) {
    if (!s) return nullptr;
    s->channels = n;
    s->vect_x = new_vector_inf(n);
    if (!s->vect_x) {
        s->vect_y.reset();
        free_spectrum(s);
        return nullptr;
    }
    s->vect_y = new_vector_inf(n);
    if (!s->vect_y) {
        free_spectrum(s);
        return nullptr;
    }
    return s;
}

void free_spectrum(spectrum_ptr& s) {
    if (!s) {
        write_protocol(":-(( pspec = NULL");
        return;
    }
    if (s->vect_x)
        free_vector_inf(s->vect_x);
    else
        write_protocol(":-(( pspec -> vect_x = NULL");
    if (s->vect_y) free_vector_inf(s->vect_y);
    s.reset();
}

matrix_inf* copy_matrix(const matrix_inf* from, matrix_inf* to) {
    if (!from || !to) {
        write_protocol("copy_matrix: from || to pointer is NULL");
        return nullptr;
    }
    if (from->zeilen != to->zeilen || from->spalten != to->spalten) {
        write_protocol("copy_matrix: copy not possible!");
        return nullptr;
    }
    const std::size_t n = from->matrix.element_count();
    std::copy(from->matrix.data(), from->matrix.data() + n, to->matrix.data());
    return to;
}

vector_inf* copy_vector(const vector_inf* from, vector_inf* to) {
    if (!from || !to) {
        write_protocol("copy_vector: from || to is NULL");
        return nullptr;
    }
    if (from->count != to->count) {
        write_protocol("copy_vector: copy not possible!");
        return nullptr;
    }
    std::copy(from->vector.data(), from->vector.data() + from->vector.size(), to->vector.data());
    return to;
}

ldmatrix_inf* copy_ldmatrix(const ldmatrix_inf* from, ldmatrix_inf* to) {
    if (!from || !to) {
        write_protocol("copy_ldmatrix: from || to pointer is NULL");
        return nullptr;
    }
    if (from->zeilen != to->zeilen || from->spalten != to->spalten) {
        write_protocol("copy_ldmatrix: copy not possible!");
        return nullptr;
    }
    const std::size_t n = from->matrix.element_count();
    std::copy(from->matrix.data(), from->matrix.data() + n, to->matrix.data());
    return to;
}

SPECTRUM* copy_spectrum(const SPECTRUM* from, SPECTRUM* to) {
    if (!from || !to) {
        write_protocol("copy_spectrum: from || to is NULL");
        return nullptr;
    }
    if (from->channels != to->channels) {
        write_protocol("copy_spectrum: copy not possible!");
        return nullptr;
    }
    if (!copy_vector(from->vect_x.get(), to->vect_x.get())) return nullptr;
    if (!copy_vector(from->vect_y.get(), to->vect_y.get())) return nullptr;
    return to;
}

matrix_ptr duplicate_matrix(const matrix_inf& m) {
    matrix_ptr copy = new_matrix(m.zeilen, m.spalten);
    if (copy) copy_matrix(&m, copy.get());
    return copy;
}

vector_ptr duplicate_vector(const vector_inf& v) {
    vector_ptr copy = new_vector_inf(v.count);
    if (copy) copy_vector(&v, copy.get());
    return copy;
}

spectrum_ptr duplicate_spectrum(const SPECTRUM& s) {
    spectrum_ptr copy = new_spectrum(s.channels);
    if (copy && !copy_spectrum(&s, copy.get())) free_spectrum(copy);
    return copy;
}

vector_ptr expand_vector(vector_ptr& v, std::int32_t k) {
    if (!v || k < 0) {
        write_protocol("expand_vector: pointer==NULL || amount <0");
        return nullptr;
    }
    vector_ptr grown = new_vector_inf(v->count + k);
    if (!grown) {
        write_protocol("expand_vector: no Mem");
        free_vector_inf(v);
        return nullptr;
    }
    for (int i = 1; i <= v->count; ++i) grown->vector[i] = v->vector[i];
    for (int i = v->count + 1; i <= grown->count; ++i) grown->vector[i] = 0.0;
    free_vector_inf(v);
    return grown;
}

ldmatrix_ptr convert_2_ldmatrix(const matrix_inf* m) {
    if (!m) {
        write_protocol("convert_2_ldmatrix: program more properly");
        return nullptr;
    }
    ldmatrix_ptr l = new_ldmatrix_inf(m->zeilen, m->spalten);
    if (!l) {
        write_protocol("convert_2_ldmatrix: no Mem");
        return nullptr;
    }
    const std::size_t n = m->matrix.element_count();
    const double* src = m->matrix.data();
    long double* dst = l->matrix.data();
    for (std::size_t k = 0; k < n; ++k) dst[k] = src[k];
    return l;
}

matrix_ptr convert_2_matrix(const ldmatrix_inf* l) {
    if (!l) {
        write_protocol("convert_2_matrix: program more properly");
        return nullptr;
    }
    matrix_ptr m = new_matrix(l->zeilen, l->spalten);
    if (!m) {
        write_protocol("convert_2_matrix: no Mem");
        return nullptr;
    }
    const std::size_t n = l->matrix.element_count();
    const long double* src = l->matrix.data();
    double* dst = m->matrix.data();
    for (std::size_t k = 0; k < n; ++k) dst[k] = static_cast<double>(src[k]);
    return m;
}

matrix_inf* set_zero(matrix_inf* m) {
    if (!m) {
        write_protocol("set_zero: where is the matrix");
        return nullptr;
    }
    std::fill(m->matrix.data(), m->matrix.data() + m->matrix.element_count(), 0.0);
    return m;
}

matrix_inf* scale_matrix(matrix_inf* m, double factor) {
    if (!m) return nullptr;
    double* p = m->matrix.data();
    const std::size_t n = m->matrix.element_count();
    for (std::size_t k = 0; k < n; ++k) p[k] *= factor;
    return m;
}

void scale_vector(vector_inf* v, double factor) {
    if (!v) return;
    for (int i = 1; i <= v->count; ++i) v->vector[i] *= factor;
}

vector_inf* sub_vector(vector_inf* a, const vector_inf* b) {
    if (!a || !b) {
        write_protocol("sub_vector: a || b pointer is NULL");
        return nullptr;
    }
    if (a->count != b->count) {
        write_protocolf("sub_vector: subtraction not possible! (%d - %d elements)", int(a->count),
                        int(b->count));
        return nullptr;
    }
    for (int i = 1; i <= a->count; ++i) a->vector[i] -= b->vector[i];
    return a;
}

std::int32_t zero_vector_head(vector_inf* v, std::int32_t k) {
    if (!v) return 0;
    const std::int32_t n = std::min(k, v->count);
    for (int i = 1; i <= n; ++i) v->vector[i] = 0.0;
    return n;
}

matrix_inf* transpose_matrix(matrix_inf* m) {
    if (!m) {
        write_protocol("transpose_matrix: no matrix pointer");
        return nullptr;
    }
    if (m->zeilen != m->spalten) {
        write_protocol(
            "transpose_matrix: transposition of non sqare matrixes\n    not yet implemented!");
        return nullptr;
    }
    for (int i = 1; i <= m->zeilen; ++i)
        for (int j = i + 1; j <= m->spalten; ++j) std::swap(m->matrix[i][j], m->matrix[j][i]);
    return m;
}

matrix_ptr mul_m_m(const matrix_inf* a, const matrix_inf* b) {
    if (!a || !b) {
        write_protocol("mul_m_m: a || b pointer is NULL");
        return nullptr;
    }
    if (b->zeilen != a->spalten) {
        write_protocolf("mul_m_m: multiplication not possible! (%d x %d times %d x %d)",
                        int(a->zeilen), int(a->spalten), int(b->zeilen), int(b->spalten));
        return nullptr;
    }
    matrix_ptr c = new_matrix(a->zeilen, b->spalten);
    if (!c) {
        write_protocol("mul_m_m: no MEM");
        return nullptr;
    }
    // Row order i, k, j keeps every access contiguous; each element still accumulates
    // a[i][k] * b[k][j] for k = 1..n in ascending k, rounded to double after every step.
    const std::size_t nc = std::size_t(b->spalten);
    for (int i = 1; i <= a->zeilen; ++i) {
        double* ci = c->matrix.row(i);
        const double* ai = a->matrix.row(i);
        for (int k = 1; k <= a->spalten; ++k) {
            const double aik = ai[k - 1];
            const double* bk = b->matrix.row(k);
            for (std::size_t j = 0; j < nc; ++j) ci[j] += aik * bk[j];
        }
    }
    return c;
}

namespace {

std::size_t not_finite_in(const double* values, std::size_t n) {
    std::size_t count = 0;
    for (std::size_t k = 0; k < n; ++k) count += !std::isfinite(values[k]);
    return count;
}

} // namespace

std::size_t count_not_finite(const matrix_inf* m) {
    if (!m || !m->matrix) return 0;
    return not_finite_in(m->matrix.data(), m->matrix.element_count());
}

std::size_t count_not_finite(const vector_inf* v) {
    if (!v || !v->vector) return 0;
    return not_finite_in(v->vector.data(), v->vector.size());
}

vector_ptr mul_m_v(const matrix_inf* m, const vector_inf* v) {
    if (!m || !v) {
        write_protocol("mul_m_v: m || v pointer is NULL");
        return nullptr;
    }
    if (v->count != m->spalten) {
        write_protocolf("mul_m_v: multiplication not possible! (%d x %d times %d)", int(m->zeilen),
                        int(m->spalten), int(v->count));
        return nullptr;
    }
    vector_ptr r = new_vector_inf(m->zeilen);
    if (!r) {
        write_protocol("mul_m_v: no mem");
        return nullptr;
    }
    const double* x = v->vector.data();
    for (int i = 1; i <= m->zeilen; ++i) {
        const double* mi = m->matrix.row(i);
        double sum = 0.0;
        for (int j = 0; j < v->count; ++j) sum += mi[j] * x[j];
        r->vector[i] = sum;
    }
    return r;
}

double vector_integral(const vector_inf* v) {
    if (!v) return 0.0;
    double sum = 0.0;
    for (int i = 1; i <= v->count; ++i) sum += v->vector[i];
    return sum;
}

void diff_vector(vector_inf* v) {
    if (!v) {
        write_protocol("diff_vector: no vector");
        return;
    }
    const int n = v->count;
    if (n < 3) return;
    double before = v->vector[1]; // y[i - 1] of the step in hand
    v->vector[1] = v->vector[2] - v->vector[1];
    for (int i = 2; i <= n - 1; ++i) {
        const double here = v->vector[i];
        v->vector[i] = v->vector[i + 1] - before;
        before = here;
    }
    v->vector[n] = v->vector[n] - before;
}

matrix_ptr pack_matrix(const matrix_inf* m, std::int32_t f) {
    if (!m) {
        write_protocol("pack_matrix: no matrix handle!");
        return nullptr;
    }
    if (f <= 0 || m->zeilen % f != 0 || m->spalten % f != 0) {
        write_protocol("pack_matrix: packing factor not allowed!");
        return nullptr;
    }
    matrix_ptr p = new_matrix(m->zeilen / f, m->spalten / f);
    if (!p) {
        write_protocol("pack_matrix: no pack-matrix!");
        return nullptr;
    }
    for (int i = 1; i <= m->zeilen; ++i) {
        const double* mi = m->matrix.row(i);
        double* pi = p->matrix.row((i - 1) / f + 1);
        for (int j = 0; j < m->spalten; ++j) pi[j / f] += mi[j];
    }
    return p;
}

vector_ptr pack_vector(const vector_inf* v, std::int32_t f) {
    if (!v) {
        write_protocol("pack_vector: no vector handle!");
        return nullptr;
    }
    if (f <= 0 || v->count % f != 0) {
        write_protocol("pack_vect: packing factor not allowed!");
        return nullptr;
    }
    vector_ptr p = new_vector_inf(v->count / f);
    if (!p) {
        write_protocol("pack_vector: no new pack-vector!");
        return nullptr;
    }
    for (int k = 1; k <= p->count; ++k) {
        double sum = 0.0;
        for (int i = (k - 1) * f + 1; i <= k * f; ++i) sum += v->vector[i];
        p->vector[k] = sum;
    }
    return p;
}

spectrum_ptr pack_spectrum(const SPECTRUM* s, std::int32_t f) {
    if (!s) {
        write_protocol("pack_spectrum: no pspec!");
        return nullptr;
    }
    spectrum_ptr p = new_spectrum_record();
    p->vect_y = pack_vector(s->vect_y.get(), f);
    if (!p->vect_y) {
        free_spectrum(p);
        return nullptr;
    }
    p->channels = p->vect_y->count;
    p->vect_x = new_vector_inf(p->channels);
    if (!p->vect_x) {
        free_spectrum(p);
        return nullptr;
    }
    for (int k = 1; k <= p->channels; ++k) p->vect_x->vector[k] = double(f) * k;
    return p;
}

namespace {

double no_structure(const char* which) {
    write_protocolf("%s: no correct structure", which);
    return 0.0;
}

} // namespace

double querymax_positive(const vector_inf* v) {
    if (!v) return no_structure("querymax");
    double best = 1e-300;
    for (int i = 1; i <= v->count; ++i)
        if (v->vector[i] > best) best = v->vector[i];
    return best;
}

double querymin_positive(const vector_inf* v) {
    if (!v) return no_structure("querymin");
    double best = 1e300;
    for (int i = 1; i <= v->count; ++i)
        if (v->vector[i] < best && v->vector[i] > 1e-300) best = v->vector[i];
    return best;
}

double querymax_vector(const vector_inf* v) {
    if (!v) return no_structure("querymax");
    double best = -1e300;
    for (int i = 1; i <= v->count; ++i)
        if (v->vector[i] > best) best = v->vector[i];
    return best;
}

double querymin_vector(const vector_inf* v) {
    if (!v) return no_structure("querymin");
    double best = 1e300;
    for (int i = 1; i <= v->count; ++i)
        if (v->vector[i] < best) best = v->vector[i];
    return best;
}

double querymax_matrix(const matrix_inf* m) {
    if (!m) return no_structure("querymax");
    double best = -1e300;
    const double* p = m->matrix.data();
    for (std::size_t k = 0, n = m->matrix.element_count(); k < n; ++k)
        if (p[k] > best) best = p[k];
    return best;
}

double querymin_matrix(const matrix_inf* m) {
    if (!m) return no_structure("querymin");
    double best = 1e300;
    const double* p = m->matrix.data();
    for (std::size_t k = 0, n = m->matrix.element_count(); k < n; ++k)
        if (p[k] < best) best = p[k];
    return best;
}

} // namespace qv
