// Test helper: one-based vectors from and to std::vector, and a comparison bit for bit.
#pragma once

#include <cstring>
#include <vector>

#include "core/containers.h"

namespace qv::test {

// A vector_inf whose elements 1..n are the values.
inline vector_ptr vec(const std::vector<double>& values) {
    vector_ptr v = new_vector_inf(static_cast<std::int32_t>(values.size()));
    for (std::size_t k = 0; k < values.size(); ++k) v->vector[int(k) + 1] = values[k];
    return v;
}

// Elements 1..count of v.
inline std::vector<double> values(const vector_inf& v) {
    return std::vector<double>(v.vector.data(), v.vector.data() + v.count);
}

// The same count and the same bits in every element.
inline bool same_bits(const vector_inf& a, const vector_inf& b) {
    return a.count == b.count &&
           std::memcmp(a.vector.data(), b.vector.data(), sizeof(double) * a.count) == 0;
}

} // namespace qv::test
