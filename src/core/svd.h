// Singular value decomposition A = U·diag(w)·Vᵀ (Golub-Reinsch: Householder reduction to
// bidiagonal form, accumulation of the transformations, implicitly shifted QR sweeps) and the
// weighted least-squares fit built on it. One-based arrays throughout.
//
// svdcmp(a, m, n, w, v): A in a (rows 1..m, columns 1..n, m >= n) becomes U (orthonormal
// columns), w (1..n) the singular values in the order in which the sweeps leave them (not
// sorted, all non-negative unless a value did not converge), v (1..n x 1..n) becomes V itself.
// Fewer rows than columns: "SVDCMP: You must augment A with extra zero rows", nothing written,
// false. A value still unconverged after 30 sweeps: "svdcmp: No convergence in 30 SVDCMP
// iterations"; the 30th sweep is done all the same and the decomposition goes on with the next
// value. At the end, where what still couples each such value to its neighbour is below 1e-12
// of the matrix norm, U·diag(w)·Vᵀ is A to that accuracy: those values are set to 0.0 (not
// used) and ":-O svdcmp: singular value(s) K, ... did not converge and are set to 0; the other
// N are used" says which (true); otherwise ":-( svdcmp: singular value K did not converge: no
// decomposition" and false. False also when the work vector cannot be had, and for n < 1.
//
// sv_backsubst(u, w, v, m, n, b, x): x (1..n) = V·diag(1/w)·Uᵀ·b for b (1..m), with 1/w taken as
// 0 where w is exactly 0.0 (no other threshold).
//
// sv_fit(y, sig, ndata, coef, ma, u, v, w, basis): the coefficients coef (1..ma) that minimise
// Σ ((y[i] - Σ coef[j]·basis[i][j]) / sig[i])² over i = 1..ndata. u (ndata x ma), v (ma x ma)
// and w (ma) are work arrays that keep the decomposition of the weighted basis, with every
// singular value below 1e-5 times the largest set to 0.0.
//
// hooks.cancelled() is tested before every step of the reduction and the accumulations and
// before every singular value of the diagonalisation: a cancelled svdcmp returns false without a
// message (a, w and v partly transformed), and so does sv_fit, which otherwise returns whether
// the decomposition was made (coef is written only then).
//
// The transformations may run on several threads (core/parallel.h); each element is computed
// with the same operations in the same order as on one thread, so the results do not depend on
// their number.
#pragma once

#include "core/containers.h"
#include "core/hooks.h"

namespace qv {

bool svdcmp(dmatrix& a, int m, int n, dvector& w, dmatrix& v, const numerics_hooks& hooks = {});
void sv_backsubst(const dmatrix& u, const dvector& w, const dmatrix& v, int m, int n,
                  const dvector& b, dvector& x);
bool sv_fit(const dvector& y, const dvector& sig, int ndata, dvector& coef, int ma, dmatrix& u,
            dmatrix& v, dvector& w, const dmatrix& basis, const numerics_hooks& hooks = {});

} // namespace qv
