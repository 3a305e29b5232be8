// The product kernel: the depth block of b is copied into panels of eight columns (zero-padded
// at the right edge), and six rows of c at a time receive the product of their six rows of a
// with each panel, the 6 x 8 sums held in registers.
#include "core/block_product.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/simd.h"

namespace qv {

namespace {

using simd::load4;
using simd::store4;
using simd::v4d;

constexpr int panel_width = 8;
constexpr int strip_rows = 6;

thread_local std::vector<double> packed_b;

// The sums of `R` rows of a (ar[r], depth elements) with one packed panel (depth x 8), then
// subtracted from the rows of c (cr[r], the first `width` elements).
template <int R>
[[gnu::always_inline]] inline void strip_times_panel(const double* const* ar, const double* bp,
                                                     int depth, double* const* cr, int width) {
    v4d lo[R], hi[R];
    for (int r = 0; r < R; ++r) lo[r] = hi[r] = v4d{0.0, 0.0, 0.0, 0.0};
    for (int k = 0; k < depth; ++k) {
        const v4d b0 = load4(bp + panel_width * k), b1 = load4(bp + panel_width * k + 4);
        for (int r = 0; r < R; ++r) {
            const double s = ar[r][k];
            const v4d x = {s, s, s, s};
            lo[r] += x * b0;
            hi[r] += x * b1;
        }
    }
    for (int r = 0; r < R; ++r) {
        double sum[panel_width];
        store4(sum, lo[r]);
        store4(sum + 4, hi[r]);
        double* out = cr[r];
        if (width == panel_width) {
            store4(out, load4(out) - lo[r]);
            store4(out + 4, load4(out + 4) - hi[r]);
        } else {
            for (int j = 0; j < width; ++j) out[j] -= sum[j];
        }
    }
}

[[gnu::always_inline]] inline void product_body(const double* a, std::size_t lda, const double* b,
                                                std::size_t ldb, double* c, std::size_t ldc,
                                                int rows, int cols, int depth) {
    const int panels = (cols + panel_width - 1) / panel_width;
    for (int k0 = 0; k0 < depth; k0 += product_depth_block) {
        const int kd = std::min(product_depth_block, depth - k0);
        packed_b.resize(std::size_t(panels) * kd * panel_width);
        double* pack = packed_b.data();
        for (int p = 0; p < panels; ++p) {
            const int j0 = p * panel_width;
            const int width = std::min(panel_width, cols - j0);
            double* dst = pack + std::size_t(p) * kd * panel_width;
            for (int k = 0; k < kd; ++k) {
                const double* src = b + std::size_t(k0 + k) * ldb + j0;
                int j = 0;
                for (; j < width; ++j) dst[j] = src[j];
                for (; j < panel_width; ++j) dst[j] = 0.0;
                dst += panel_width;
            }
        }
        for (int i = 0; i < rows; i += strip_rows) {
            const int count = std::min(strip_rows, rows - i);
            const double* ar[strip_rows];
            double* cr[strip_rows];
            for (int r = 0; r < count; ++r) ar[r] = a + std::size_t(i + r) * lda + k0;
            for (int p = 0; p < panels; ++p) {
                const int j0 = p * panel_width;
                const int width = std::min(panel_width, cols - j0);
                for (int r = 0; r < count; ++r) cr[r] = c + std::size_t(i + r) * ldc + j0;
                const double* bp = pack + std::size_t(p) * kd * panel_width;
                switch (count) {
                case 6:
                    strip_times_panel<6>(ar, bp, kd, cr, width);
                    break;
                case 5:
                    strip_times_panel<5>(ar, bp, kd, cr, width);
                    break;
                case 4:
                    strip_times_panel<4>(ar, bp, kd, cr, width);
                    break;
                case 3:
                    strip_times_panel<3>(ar, bp, kd, cr, width);
                    break;
                case 2:
                    strip_times_panel<2>(ar, bp, kd, cr, width);
                    break;
                default:
                    strip_times_panel<1>(ar, bp, kd, cr, width);
                    break;
                }
            }
        }
    }
}

#if defined(__x86_64__) || defined(__i386__)
[[gnu::target("avx2")]] void product_avx2(const double* a, std::size_t lda, const double* b,
                                          std::size_t ldb, double* c, std::size_t ldc, int rows,
                                          int cols, int depth) {
    product_body(a, lda, b, ldb, c, ldc, rows, cols, depth);
}
#endif

void product_plain(const double* a, std::size_t lda, const double* b, std::size_t ldb, double* c,
                   std::size_t ldc, int rows, int cols, int depth) {
    product_body(a, lda, b, ldb, c, ldc, rows, cols, depth);
}

} // namespace

void subtract_product(const double* a, std::size_t lda, const double* b, std::size_t ldb, double* c,
                      std::size_t ldc, int rows, int cols, int depth) {
    if (rows <= 0 || cols <= 0 || depth <= 0) return;
#if defined(__x86_64__) || defined(__i386__)
    if (cpu_has_avx2()) {
        product_avx2(a, lda, b, ldb, c, ldc, rows, cols, depth);
        return;
    }
#endif
    product_plain(a, lda, b, ldb, c, ldc, rows, cols, depth);
}

} // namespace qv
