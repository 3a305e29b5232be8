// The cache-blocked matrix product that the blocked decompositions and substitutions share.
//
// subtract_product(a, lda, b, ldb, c, ldc, rows, cols, depth): c[i][j] -= Σ_k a[i][k]·b[k][j]
// for i < rows, j < cols, k < depth, on row-major blocks with the given row strides. The depth
// is taken in blocks of product_depth_block; for each block the sum is formed from 0.0 in
// ascending k with one multiplication and one addition per term (never fused) and then
// subtracted from the element. Every element thus goes through the same operations in the same
// order whatever the processor (AVX2, four lanes, is used where present, chosen at the first
// call) and whichever thread calls: the results are the same bits on every machine of the kind
// and on any thread count. The rows of a must not overlap the elements of c that are written.
#pragma once

#include <cstddef>

namespace qv {

inline constexpr int product_depth_block = 256;

void subtract_product(const double* a, std::size_t lda, const double* b, std::size_t ldb, double* c,
                      std::size_t ldc, int rows, int cols, int depth);

} // namespace qv
