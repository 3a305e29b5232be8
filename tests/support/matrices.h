// Test helper: one-based matrices written out as rows, filled from a seeded generator, copied.
#pragma once

#include <initializer_list>
#include <random>

#include "core/one_based.h"

namespace qv::test {

// The matrix of the rows as written: matrix_of({{1, 2}, {3, 4}}) is 2 x 2 with [1][2] = 2.
template <class T = double>
one_based_matrix<T> matrix_of(std::initializer_list<std::initializer_list<double>> rows) {
    const int r = int(rows.size()), c = int(rows.begin()->size());
    one_based_matrix<T> m(1, r, 1, c);
    int i = 1;
    for (auto& row : rows) {
        int j = 1;
        for (double x : row) m[i][j++] = T(x);
        ++i;
    }
    return m;
}

// Entries uniform in [-1, 1], row by row from a Mersenne twister with the seed.
template <class T = double>
one_based_matrix<T> random_matrix(int rows, int cols, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    one_based_matrix<T> m(1, rows, 1, cols);
    for (int i = 1; i <= rows; ++i)
        for (int j = 1; j <= cols; ++j) m[i][j] = T(uniform(gen));
    return m;
}

// Small integers from low to high (many ties of magnitude), row by row from the seed.
template <class T = double>
one_based_matrix<T> random_integer_matrix(int rows, int cols, unsigned seed, int low, int high) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> small(low, high);
    one_based_matrix<T> m(1, rows, 1, cols);
    for (int i = 1; i <= rows; ++i)
        for (int j = 1; j <= cols; ++j) m[i][j] = T(small(gen));
    return m;
}

template <class T>
one_based_matrix<T> copy_of(const one_based_matrix<T>& m) {
    one_based_matrix<T> c(1, m.row_high(), 1, m.col_high());
    for (std::size_t k = 0; k < m.element_count(); ++k) c.data()[k] = m.data()[k];
    return c;
}

} // namespace qv::test
