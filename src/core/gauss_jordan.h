// Gauss-Jordan elimination with full pivoting, in place, on one-based square row tables.
//
// gauss_jordan(a, n, b, m): a (rows and columns 1..n) is replaced by its inverse and b (rows
// 1..n, columns 1..m; may be null when m is 0) by the solutions of a·x = b. The pivot of each
// step is the element of largest magnitude among the rows and columns not yet used as pivot
// column; of several of equal magnitude the last in row-major order wins. After the
// elimination the column interchanges are undone, so a holds A⁻¹ in its natural order.
//
// A singular matrix ends the elimination with a protocol message and leaves a and b in the
// partially eliminated state of that step (the program goes on):
//   ":-( Singular Matrix-1"  no pivot candidate left (only elements that are not numbers);
//   ":-( Singular Matrix-2"  the pivot is exactly 0.0 (gauss_jordan_ld: "GAUSSJ: Singular
//                            Matrix-2").
// The result is true after a complete elimination (also for n < 1, which has nothing to
// eliminate), false after such a message or when the work arrays cannot be had (after the
// allocation report).
//
// hooks.cancelled() is tested before every step: a cancelled elimination ends without a message
// and returns false, a and b partially eliminated.
//
// gauss_jordan_ld performs the same steps in extended precision (long double).
//
// The row updates of one step may run on several threads (see core/parallel.h); every element
// goes through the same operations in the same order as on one thread, so the result does not
// depend on the number of threads.
#pragma once

#include "core/containers.h"
#include "core/hooks.h"

namespace qv {

bool gauss_jordan(dmatrix& a, int n, dmatrix* b, int m, const numerics_hooks& hooks = {});
bool gauss_jordan_ld(ldmatrix& a, int n, ldmatrix* b, int m, const numerics_hooks& hooks = {});

} // namespace qv
