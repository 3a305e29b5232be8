// Two-lane double vectors for the inner loops of the numerical routines (SSE2 on x86-64, the
// compiler's generic code elsewhere), the four-lane vectors of the AVX2 loops, and one shared
// loop with a four-lane version for AVX2.
// Each lane performs exactly the IEEE operation that the scalar loop would, so a loop written
// with them gives the scalar loop's results bit for bit.
#pragma once

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qv {

// Whether the processor has AVX2, tested once: the routines that have four-lane versions of
// their loops choose them by it (the same operations on every element, so the same results).
inline bool cpu_has_avx2() {
    static const bool yes = [] {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
#else
        return false;
#endif
    }();
    return yes;
}

// Whether the processor has AVX-512 (its foundation instructions), tested once, for the loops
// that have eight-lane versions (again the same operations on every element).
inline bool cpu_has_avx512() {
    static const bool yes = [] {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") != 0;
#else
        return false;
#endif
    }();
    return yes;
}

} // namespace qv

namespace qv::simd {

typedef double v2d __attribute__((vector_size(16)));

inline v2d load(const double* p) {
    v2d r;
    std::memcpy(&r, p, sizeof r);
    return r;
}
inline void store(double* p, v2d v) {
    std::memcpy(p, &v, sizeof v);
}
inline v2d splat(double x) {
    return v2d{x, x};
}
#if defined(__SSE2__)
inline v2d abs(v2d x) {
    return (v2d)_mm_and_pd((__m128d)x, _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL)));
}
// The lane-wise maximum that ignores values of `value` that are not numbers; `current` must be
// a number. (maxpd returns its second operand when the first is not a number.)
inline v2d max_ignoring_nan(v2d value, v2d current) {
    return (v2d)_mm_max_pd((__m128d)value, (__m128d)current);
}
#else
inline v2d abs(v2d x) {
    return x < v2d{0.0, 0.0} ? -x : x;
}
inline v2d max_ignoring_nan(v2d value, v2d current) {
    return value > current ? value : current;
}
#endif
inline double max_lanes(v2d v) {
    return v[1] >= v[0] ? v[1] : v[0];
}

// Four-lane double vectors for the loops that have AVX2 versions: each lane performs exactly the
// IEEE operation of the scalar code. Built into a function compiled for AVX2 (target("avx2")),
// they are its instructions; elsewhere the compiler makes two-lane code of them. They are always
// inlined, so a vector never crosses a call: the ABI note of vector returns does not apply
// (the files that use them are built with -Wno-psabi).
// A function built for AVX2 that calls them directly takes those of simd::avx2, the same
// helpers built for AVX2 (clang refuses a call that mixes the two conventions of a vector).
typedef double v4d __attribute__((vector_size(32)));
#define QV_FOUR_LANE_HELPERS(...)                                                                  \
    __VA_ARGS__ inline v4d load4(const double* p) {                                                \
        v4d r;                                                                                     \
        std::memcpy(&r, p, sizeof r);                                                              \
        return r;                                                                                  \
    }                                                                                              \
    __VA_ARGS__ inline void store4(double* p, v4d v) {                                             \
        std::memcpy(p, &v, sizeof v);                                                              \
    }                                                                                              \
    __VA_ARGS__ inline v4d splat4(double x) {                                                      \
        return v4d{x, x, x, x};                                                                    \
    }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
QV_FOUR_LANE_HELPERS([[gnu::always_inline]])
namespace avx2 {
QV_FOUR_LANE_HELPERS([[gnu::always_inline, gnu::target("avx2")]])
} // namespace avx2
#pragma GCC diagnostic pop
#undef QV_FOUR_LANE_HELPERS

// row[c] -= f * pivot[c] for c in [0, n), four lanes at a time on processors with AVX2 (chosen
// at the first call), else as sub_scaled: the same multiplication and subtraction per element,
// so the same bits. For long rows (it is a call, not inlined).
void sub_scaled_wide(double* row, const double* pivot, double f, int n);

// row[c] -= f * pivot[c] for c in [0, n).
inline void sub_scaled(double* __restrict row, const double* __restrict pivot, double f, int n) {
    const v2d fv = splat(f);
    int c = 0;
    for (; c + 4 <= n; c += 4) {
        store(row + c, load(row + c) - fv * load(pivot + c));
        store(row + c + 2, load(row + c + 2) - fv * load(pivot + c + 2));
    }
    for (; c + 2 <= n; c += 2) store(row + c, load(row + c) - fv * load(pivot + c));
    for (; c < n; ++c) row[c] -= f * pivot[c];
}

// row[c] += f * pivot[c] for c in [0, n).
inline void add_scaled(double* __restrict row, const double* __restrict pivot, double f, int n) {
    const v2d fv = splat(f);
    int c = 0;
    for (; c + 4 <= n; c += 4) {
        store(row + c, load(row + c) + fv * load(pivot + c));
        store(row + c + 2, load(row + c + 2) + fv * load(pivot + c + 2));
    }
    for (; c + 2 <= n; c += 2) store(row + c, load(row + c) + fv * load(pivot + c));
    for (; c < n; ++c) row[c] += f * pivot[c];
}

// row[c] += pivot[c] * f[c] for c in [0, n) (a per-column factor).
inline void add_products(double* __restrict row, const double* __restrict f, double pivot, int n) {
    const v2d pv = splat(pivot);
    int c = 0;
    for (; c + 4 <= n; c += 4) {
        store(row + c, load(row + c) + load(f + c) * pv);
        store(row + c + 2, load(row + c + 2) + load(f + c + 2) * pv);
    }
    for (; c + 2 <= n; c += 2) store(row + c, load(row + c) + load(f + c) * pv);
    for (; c < n; ++c) row[c] += f[c] * pivot;
}

// sum[c] += t * row[c] for c in [0, n).
inline void accumulate(double* __restrict sum, const double* __restrict row, double t, int n) {
    const v2d tv = splat(t);
    int c = 0;
    for (; c + 4 <= n; c += 4) {
        store(sum + c, load(sum + c) + tv * load(row + c));
        store(sum + c + 2, load(sum + c + 2) + tv * load(row + c + 2));
    }
    for (; c + 2 <= n; c += 2) store(sum + c, load(sum + c) + tv * load(row + c));
    for (; c < n; ++c) sum[c] += t * row[c];
}

} // namespace qv::simd
