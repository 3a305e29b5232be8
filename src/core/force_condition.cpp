#include "core/force_condition.h"

#include "core/math_error.h"

namespace qv {

matrix_inf* force_condition(matrix_inf* matrix, std::int32_t condition_exponent) {
    const double largest = querymax_matrix(matrix);
    if (!matrix || !matrix->matrix) return nullptr;
    const double floor = largest / checked_pow(10.0, double(condition_exponent));
    double* p = matrix->matrix.data();
    for (std::size_t k = 0, n = matrix->matrix.element_count(); k < n; ++k)
        if (p[k] < floor) p[k] = floor;
    return matrix;
}

} // namespace qv
