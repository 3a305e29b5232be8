// LU decomposition by Crout's method with implicit (scaled) partial pivoting, and the forward
// and back substitution that goes with it, on one-based square row tables.
//
// ludcmp(a, n, indx, d): a (rows and columns 1..n) is replaced by the LU factors of its row
// permutation: the unit lower triangle L below the diagonal (its unit diagonal not stored), U
// on and above it. indx[j] (1..n) is the row exchanged with row j in step j; d is +1.0 or -1.0
// for an even or odd number of exchanges, so det A = d · Π a[j][j]. Each row is scaled by its
// largest magnitude for the pivot choice, and of several rows with the same largest scaled
// value in a column the last one wins. A pivot that is exactly 0.0 becomes 1e-20 so that a
// singular matrix still decomposes. A row of zeros ends the decomposition before anything is
// changed: "ludcmp: Singular matrix!" and false (indx is then not filled and must not be used).
// A column without any candidate (only elements that are not numbers) keeps its row. n < 1
// has nothing to decompose: true with d = +1.0. hooks.cancelled() is tested before every
// column: a cancelled decomposition returns false without a message (a partly decomposed).
//
// lu_backsubst(a, n, indx, b): b (1..n) is replaced by the solution x of A·x = b, A being the
// matrix before ludcmp; a and indx are not changed, so one decomposition serves many right-hand
// sides. Leading zeros of the permuted right-hand side are skipped in the forward sums. Each
// row's sum Σ a[i][k]·b[k] is formed in a fixed order (partial sums over groups of rows, see
// lu.cpp) and then subtracted, so the result is reproducible and equal to the plain
// term-by-term substitution up to rounding.
//
// lu_inverse(a, n, indx, inverse): inverse (rows and columns 1..n) becomes A⁻¹ from the factors
// and permutation of ludcmp, the columns of A⁻¹ being the solutions for the unit vectors as
// lu_backsubst gives them, equal to them up to rounding: the substitutions run for many unit
// vectors at once (as block products, core/block_product.h), in the same fixed order on any
// thread count. hooks.cancelled() ends it early with false (inverse then undefined).
//
// ludcmp is blocked: panels of 64 columns are decomposed column by column (pivot choice as
// above, among the values that every earlier column has updated), and the columns to the right
// of a panel receive its contribution as one block product. Its factors therefore equal those
// of the plain column-by-column method up to rounding (bit for bit up to n = 64), with the
// same pivot choice wherever no two candidates are within rounding of each other.
//
// The row updates of ludcmp may run on several threads (core/parallel.h) with results that do
// not depend on their number.
#pragma once

#include "core/containers.h"
#include "core/hooks.h"

namespace qv {

bool ludcmp(dmatrix& a, int n, ivector& indx, double& d, const numerics_hooks& hooks = {});
void lu_backsubst(const dmatrix& a, int n, const ivector& indx, dvector& b);
bool lu_inverse(const dmatrix& a, int n, const ivector& indx, dmatrix& inverse,
                const numerics_hooks& hooks = {});

} // namespace qv
