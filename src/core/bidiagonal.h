// The first half of the singular value decomposition: the reduction of A (m x n, m >= n) to
// bidiagonal form B = Uᵀ·A·V by Householder reflections, and the accumulation of those
// reflections into U (in place of A) and V.
//
// The reflections are those of the Golub-Reinsch formulation: column i's reflection
// I + u·uᵀ/h takes column i below the diagonal to (scale·g, 0, ..., 0) with scale = Σ|x|,
// x/scale = (f, ...), g = -sign(f)·|x/scale|, h = f·g - |x/scale|², u = x/scale with f - g
// in its first element; row i's reflection does the same to row i right of the superdiagonal.
// A column or row of zeros has no reflection. They are applied in blocks:
//
// - The reduction works in panels of `bidiagonal_block` columns and rows. Within a panel, a
//   column or row receives the panel's earlier reflections only when its own reflection is
//   formed, through the panel's matrices X and Y (what the reflections have made of the
//   matrix is A - V·Yᵀ - X·Uᵀ, V and U the panel's column and row vectors); the rest of the
//   matrix receives the whole panel at the end, as one block product.
// - The accumulations take the reflections in blocks from the last: a block's product is
//   I - V·T·Vᵀ (T upper triangular) and reaches the columns already formed as block products.
//
// The sums of the block products are not the classical order of summation: the results agree
// with the classical formulation to rounding (about 1e-15 of the matrix norm), not bit for bit.
// The work is shared among the numerical routines' threads (core/parallel.h); every element is
// computed with the same operations in the same order whatever their number, so the results do
// not depend on it.
#pragma once

#include <vector>

#include "core/containers.h"
#include "core/hooks.h"

namespace qv {

inline constexpr int bidiagonal_block = 32;

class bidiagonal_reduction {
public:
    // a: rows 1..m, columns 1..n (the arrays may be larger). Nothing is done until reduce().
    bidiagonal_reduction(dmatrix& a, int m, int n, const numerics_hooks& hooks);

    // Reduces a: w[1..n] becomes B's diagonal, e[k] (k = 1..n-1, 0-based array of n elements)
    // the element that couples columns k and k + 1 (1-based), e[0] = 0; a keeps the
    // reflections' vectors. False when the computation was cancelled.
    bool reduce(dvector& w, double* e);
    // v (1..n x 1..n) becomes V. After reduce(); before form_u(), which overwrites the row
    // reflections. False when cancelled.
    bool form_v(dmatrix& v);
    // a (1..m x 1..n) becomes U, with orthonormal columns. False when cancelled.
    bool form_u();

private:
    dmatrix& a_;
    const int m_, n_;
    const numerics_hooks& hooks_;
    const int team_;
    std::vector<double> tau_column_, tau_row_; // 0: no reflection
};

} // namespace qv
