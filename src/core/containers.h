// The numeric records of the program and their operations: matrix_inf, ldmatrix_inf, vector_inf
// and SPECTRUM, each owning its one-based elements. Creating operations return an owning handle,
// or an empty one after their message; release operations report a null handle and reset it.
#pragma once

#include <cstdint>
#include <memory>

#include "core/one_based.h"

namespace qv {

using dvector = one_based_vector<double>;
using ivector = one_based_vector<std::int32_t>;
using ldvector = one_based_vector<long double>;
using dmatrix = one_based_matrix<double>;
using ldmatrix = one_based_matrix<long double>;

// The run-time error report of the numerical routines: three protocol lines, then it returns.
void numerics_error(const char* text);

// The allocation family. On failure: numerics_error with the documented text, empty result.
dvector make_dvector(int nl, int nh);
ivector make_ivector(int nl, int nh);
ldvector make_ldvector(int nl, int nh);
dmatrix make_dmatrix(int nrl, int nrh, int ncl, int nch);
// The same for a matrix that the caller fills at once, every element: not zeroed.
dmatrix make_dmatrix(int nrl, int nrh, int ncl, int nch, unfilled_t);
ldmatrix make_ldmatrix(int nrl, int nrh, int ncl, int nch);

// Release operations of the family; the bounds are those the array was made with.
inline void release_dvector(dvector& v, int /*nl*/) {
    v.reset();
}
inline void release_ivector(ivector& v, int /*nl*/) {
    v.reset();
}
inline void release_ldvector(ldvector& v, int /*nl*/) {
    v.reset();
}
inline void release_dmatrix(dmatrix& m, int, int, int, int) {
    m.reset();
}
inline void release_ldmatrix(ldmatrix& m, int, int, int, int) {
    m.reset();
}

struct vector_inf {
    std::int32_t count = 0;
    dvector vector; // elements 1..count
    double& operator[](int i) { return vector[i]; }
    const double& operator[](int i) const { return vector[i]; }
};

struct matrix_inf {
    std::int32_t zeilen = 0;
    std::int32_t spalten = 0;
    dmatrix matrix; // rows 1..zeilen, columns 1..spalten
};

struct ldmatrix_inf {
    std::int32_t zeilen = 0;
    std::int32_t spalten = 0;
    ldmatrix matrix;
};

struct SPECTRUM {
    std::unique_ptr<vector_inf> vect_x; // abscissa: channel numbers or energies
    std::unique_ptr<vector_inf> vect_y; // ordinate: counts or fluence per channel
    std::int32_t channels = 0;
};

using vector_ptr = std::unique_ptr<vector_inf>;
using matrix_ptr = std::unique_ptr<matrix_inf>;
using ldmatrix_ptr = std::unique_ptr<ldmatrix_inf>;
using spectrum_ptr = std::unique_ptr<SPECTRUM>;

// Create and release.
vector_ptr new_vector_inf(std::int32_t n);
void free_vector_inf(vector_ptr& v);
matrix_ptr new_matrix(std::int32_t zeilen, std::int32_t spalten);
void free_matrix(matrix_ptr& m);
ldmatrix_ptr new_ldmatrix_inf(std::int32_t zeilen, std::int32_t spalten);
void free_ldmatrix_inf(ldmatrix_ptr& m);
spectrum_ptr new_spectrum_record();
spectrum_ptr new_spectrum(std::int32_t n);
// Fills s with two vectors of n elements; on failure s is released and null returned.
spectrum_ptr init_spectrum(spectrum_ptr s, std::int32_t n);
void free_spectrum(spectrum_ptr& s);

// Copies into a record the caller has; returns `to`, or null after the message.
matrix_inf* copy_matrix(const matrix_inf* from, matrix_inf* to);
vector_inf* copy_vector(const vector_inf* from, vector_inf* to);
ldmatrix_inf* copy_ldmatrix(const ldmatrix_inf* from, ldmatrix_inf* to);
SPECTRUM* copy_spectrum(const SPECTRUM* from, SPECTRUM* to);

// New records with the same contents (new + copy); null after the allocation's message.
matrix_ptr duplicate_matrix(const matrix_inf& m);
vector_ptr duplicate_vector(const vector_inf& v);
spectrum_ptr duplicate_spectrum(const SPECTRUM& s);

// A vector longer by k, the new elements 0.0. v is released (and reset) on success and on
// allocation failure; a null v or a negative k is reported and leaves v alone.
vector_ptr expand_vector(vector_ptr& v, std::int32_t k);

// Convert and arithmetic. The in-place operations return their argument (null for none); those
// that make a record return it, or an empty handle when a record is missing, the shapes do not
// fit or memory runs out. sub_vector, mul_m_m and mul_m_v give null after their message when an
// operand is missing or the dimensions do not fit.

// A long-double copy of m, element by element (exact); "convert_2_ldmatrix: program more
// properly" for a missing m, "convert_2_ldmatrix: no Mem".
ldmatrix_ptr convert_2_ldmatrix(const matrix_inf* m);
// A double copy of l, each element rounded to the nearest double.
matrix_ptr convert_2_matrix(const ldmatrix_inf* l);
// Every element 0.0; "set_zero: where is the matrix" for a missing m.
matrix_inf* set_zero(matrix_inf* m);
// m[i][j] *= factor and v[i] *= factor for every element (one rounding each).
matrix_inf* scale_matrix(matrix_inf* m, double factor);
void scale_vector(vector_inf* v, double factor);
// a[i] -= b[i] for i = 1..count; null (a unchanged) after its message when either is missing or
// the counts differ.
vector_inf* sub_vector(vector_inf* a, const vector_inf* b);
// Sets channels 1..min(k, count) to 0.0 and returns min(k, count) (0 for a missing v).
std::int32_t zero_vector_head(vector_inf* v, std::int32_t k);
// Transposes a square matrix in place; a non-square one is refused with its message.
matrix_inf* transpose_matrix(matrix_inf* m);
// C = A·B for A of r x n and B of n x c: C[i][j] = sum over k = 1..n of A[i][k]·B[k][j], summed
// in ascending k with a rounding after every product and every sum. Empty, after its message,
// when B's rows are not A's columns.
matrix_ptr mul_m_m(const matrix_inf* a, const matrix_inf* b);
// r = M·v for M of r x n and v of n: r[i] = sum over j = 1..n of M[i][j]·v[j] in ascending j.
// Empty, after its message, when v's count is not M's columns.
vector_ptr mul_m_v(const matrix_inf* m, const vector_inf* v);
// The sum of v[1..count] in ascending order (0.0 for a missing v).
double vector_integral(const vector_inf* v);
// The number of elements that are NaN or infinite (0 for a missing record).
std::size_t count_not_finite(const matrix_inf* m);
std::size_t count_not_finite(const vector_inf* v);
// The difference of the neighbours in place: v[i] becomes v[i+1] - v[i-1] for 1 < i < n (not
// halved), v[1] becomes v[2] - v[1] and v[n] becomes v[n] - v[n-1]; a vector of fewer than three
// channels is left alone.
void diff_vector(vector_inf* v);

// Packing: f adjacent channels are summed into one.
matrix_ptr pack_matrix(const matrix_inf* m, std::int32_t f);
vector_ptr pack_vector(const vector_inf* v, std::int32_t f);
spectrum_ptr pack_spectrum(const SPECTRUM* s, std::int32_t f);

// Extreme values; a null record reports "querymax/querymin: no correct structure" and gives 0.0.
double querymax_positive(const vector_inf* v);
double querymin_positive(const vector_inf* v);
double querymax_vector(const vector_inf* v);
double querymin_vector(const vector_inf* v);
double querymax_matrix(const matrix_inf* m);
double querymin_matrix(const matrix_inf* m);

} // namespace qv
