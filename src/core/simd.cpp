// The four-lane loops that several routines share, chosen once by the processor.
#include "core/simd.h"

namespace qv::simd {

namespace {

#if defined(__x86_64__) || defined(__i386__)
[[gnu::target("avx2")]] void sub_scaled_avx2(double* __restrict row, const double* __restrict pivot,
                                             double f, int n) {
    using avx2::load4, avx2::store4;
    const v4d fv = avx2::splat4(f);
    int c = 0;
    for (; c + 4 <= n; c += 4) store4(row + c, load4(row + c) - fv * load4(pivot + c));
    for (; c < n; ++c) row[c] -= f * pivot[c];
}
#endif

} // namespace

void sub_scaled_wide(double* row, const double* pivot, double f, int n) {
#if defined(__x86_64__) || defined(__i386__)
    if (cpu_has_avx2()) {
        sub_scaled_avx2(row, pivot, f, n);
        return;
    }
#endif
    sub_scaled(row, pivot, f, n);
}

} // namespace qv::simd
