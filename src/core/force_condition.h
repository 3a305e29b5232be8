// Limiting the dynamic range of a response matrix.
#pragma once

#include <cstdint>

#include "core/containers.h"

namespace qv {

// Raises every element below M / 10^k to that floor, where M is the largest element and k the
// condition exponent; elements at or above the floor stay. Zero and negative elements are raised
// too, so for a matrix with a positive maximum the ratio of its largest to its smallest element
// is afterwards at most 10^k. Changes the matrix in place and returns it (null for none).
matrix_inf* force_condition(matrix_inf* matrix, std::int32_t condition_exponent);

} // namespace qv
