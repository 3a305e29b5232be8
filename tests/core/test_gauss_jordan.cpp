// Gauss-Jordan elimination: documented cases, singular matrices, and the fast row-wise and
// threaded loops against a plain transcription of the algorithm (same pivots, same bits).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/gauss_jordan.h"
#include "core/parallel.h"
#include "core/protocol.h"
#include "support/matrices.h"

namespace qv {
namespace {

using test::copy_of;
using test::matrix_of;

// The elimination as the algorithm states it, column walks and all.
template <class T>
bool reference_gauss_jordan(one_based_matrix<T>& a, int n, one_based_matrix<T>* b, int m,
                            std::string& message) {
    std::vector<int> indxc(n + 1), indxr(n + 1), ipiv(n + 1, 0);
    for (int i = 1; i <= n; ++i) {
        T big = 0;
        int irow = 0, icol = 0;
        for (int j = 1; j <= n; ++j) {
            if (ipiv[j] != 1) {
                for (int k = 1; k <= n; ++k) {
                    if (ipiv[k] == 0) {
                        if (std::fabs(a[j][k]) >= big) {
                            big = std::fabs(a[j][k]);
                            irow = j;
                            icol = k;
                        }
                    } else if (ipiv[k] > 1) {
                        message = ":-( Singular Matrix-1";
                        return false;
                    }
                }
            }
        }
        if (irow == 0) {
            message = ":-( Singular Matrix-1";
            return false;
        }
        ++ipiv[icol];
        if (irow != icol) {
            for (int l = 1; l <= n; ++l) std::swap(a[irow][l], a[icol][l]);
            for (int l = 1; l <= m; ++l) std::swap((*b)[irow][l], (*b)[icol][l]);
        }
        indxr[i] = irow;
        indxc[i] = icol;
        if (a[icol][icol] == T(0)) {
            message = "singular 2";
            return false;
        }
        const T pivinv = T(1) / a[icol][icol];
        a[icol][icol] = T(1);
        for (int l = 1; l <= n; ++l) a[icol][l] *= pivinv;
        for (int l = 1; l <= m; ++l) (*b)[icol][l] *= pivinv;
        for (int ll = 1; ll <= n; ++ll) {
            if (ll != icol) {
                const T dum = a[ll][icol];
                a[ll][icol] = T(0);
                for (int l = 1; l <= n; ++l) a[ll][l] -= a[icol][l] * dum;
                for (int l = 1; l <= m; ++l) (*b)[ll][l] -= (*b)[icol][l] * dum;
            }
        }
    }
    for (int l = n; l >= 1; --l) {
        if (indxr[l] != indxc[l]) {
            for (int k = 1; k <= n; ++k) std::swap(a[k][indxr[l]], a[k][indxc[l]]);
        }
    }
    return true;
}

template <class T>
bool same_value(T x, T y) {
    if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
    return x == y && std::signbit(x) == std::signbit(y);
}

template <class T>
::testing::AssertionResult same_matrix(const one_based_matrix<T>& x, const one_based_matrix<T>& y,
                                       int rows, int cols) {
    for (int i = 1; i <= rows; ++i) {
        for (int j = 1; j <= cols; ++j) {
            if (!same_value(x[i][j], y[i][j])) {
                return ::testing::AssertionFailure()
                       << "element (" << i << ", " << j << "): " << double(x[i][j]) << " vs "
                       << double(y[i][j]);
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// Uniform entries in [-1, 1], or small integers (many ties of magnitude) when ties is set.
template <class T>
one_based_matrix<T> random_matrix(int rows, int cols, unsigned seed, bool ties = false) {
    return ties ? test::random_integer_matrix<T>(rows, cols, seed, -3, 3)
                : test::random_matrix<T>(rows, cols, seed);
}

class thread_limit_guard {
public:
    ~thread_limit_guard() { set_numerics_threads(0); }
};

TEST(GaussJordan, DocumentedInverses) {
    struct {
        const char* name;
        dmatrix a, inverse;
    } cases[] = {
        {"diagonal", matrix_of<double>({{2, 0}, {0, 4}}), matrix_of<double>({{0.5, 0}, {0, 0.25}})},
        {"exchange", matrix_of<double>({{0, 1}, {1, 0}}), matrix_of<double>({{0, 1}, {1, 0}})},
        {"one", matrix_of<double>({{-8}}), matrix_of<double>({{-0.125}})},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        protocol_capture cap;
        const int n = c.a.row_high();
        EXPECT_TRUE(gauss_jordan(c.a, n, nullptr, 0));
        EXPECT_TRUE(cap.lines().empty());
        for (int i = 1; i <= n; ++i) {
            for (int j = 1; j <= n; ++j) EXPECT_DOUBLE_EQ(c.a[i][j], c.inverse[i][j]);
        }
        cap.discard();
    }
}

TEST(GaussJordan, SingularMatricesReportAndStopWhereTheReferenceStops) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct {
        const char* name;
        dmatrix a;
        const char* message;
        const char* message_ld;
    } cases[] = {
        {"rank one", matrix_of<double>({{1, 2}, {2, 4}}), ":-( Singular Matrix-2\n",
         "GAUSSJ: Singular Matrix-2\n"},
        {"all zero", matrix_of<double>({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}),
         ":-( Singular Matrix-2\n", "GAUSSJ: Singular Matrix-2\n"},
        {"dependent first row", matrix_of<double>({{1, 2, 4}, {2, 4, 8}, {1, 1, 1}}),
         ":-( Singular Matrix-2\n", "GAUSSJ: Singular Matrix-2\n"},
        {"not a number", matrix_of<double>({{nan, nan}, {nan, nan}}), ":-( Singular Matrix-1\n",
         ":-( Singular Matrix-1\n"},
        {"numbers run out", matrix_of<double>({{1, nan}, {nan, nan}}), ":-( Singular Matrix-1\n",
         ":-( Singular Matrix-1\n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = c.a.row_high();
        dmatrix expected = copy_of(c.a);
        std::string ref_message;
        ASSERT_FALSE(reference_gauss_jordan<double>(expected, n, nullptr, 0, ref_message));

        ldmatrix ld(1, n, 1, n);
        for (int i = 1; i <= n; ++i)
            for (int j = 1; j <= n; ++j) ld[i][j] = c.a[i][j];
        {
            protocol_capture cap;
            EXPECT_FALSE(gauss_jordan(c.a, n, nullptr, 0));
            ASSERT_EQ(cap.lines().size(), 1u);
            EXPECT_EQ(cap.lines()[0], c.message);
            cap.discard();
        }
        // The partially eliminated state of the failing step, as the plain algorithm leaves it.
        EXPECT_TRUE(same_matrix(c.a, expected, n, n));
        protocol_capture cap;
        EXPECT_FALSE(gauss_jordan_ld(ld, n, nullptr, 0));
        ASSERT_EQ(cap.lines().size(), 1u);
        EXPECT_EQ(cap.lines()[0], c.message_ld);
        cap.discard();
    }
}

TEST(GaussJordan, MatchesTheReferenceBitForBitOnRandomMatricesAndThreadCounts) {
    thread_limit_guard restore;
    struct {
        int n;
        bool ties;
    } cases[] = {{1, false}, {2, false},  {3, true},   {7, false},
                 {33, true}, {64, false}, {130, true}, {200, false}};
    for (auto& c : cases) {
        SCOPED_TRACE("n = " + std::to_string(c.n) + (c.ties ? " with ties" : ""));
        const dmatrix original = random_matrix<double>(c.n, c.n, 17u + c.n, c.ties);
        dmatrix expected = copy_of(original);
        std::string message;
        const bool ok = reference_gauss_jordan<double>(expected, c.n, nullptr, 0, message);
        for (int threads : {1, 3, 0}) {
            SCOPED_TRACE("threads = " + std::to_string(threads));
            set_numerics_threads(threads);
            dmatrix a = copy_of(original);
            protocol_capture cap;
            EXPECT_EQ(gauss_jordan(a, c.n, nullptr, 0), ok);
            cap.discard();
            EXPECT_TRUE(same_matrix(a, expected, c.n, c.n));
        }
    }
}

// A zero column is never a pivot column until only it is left: the elimination runs to its
// last step and stops there. The partial state must be the reference's whatever the threads.
TEST(GaussJordan, ZeroColumnStopsTheLastStepOnAnyNumberOfThreads) {
    thread_limit_guard restore;
    const int n = 150;
    dmatrix original = random_matrix<double>(n, n, 8);
    for (int i = 1; i <= n; ++i) original[i][77] = 0.0;
    dmatrix expected = copy_of(original);
    std::string message;
    ASSERT_FALSE(reference_gauss_jordan<double>(expected, n, nullptr, 0, message));
    for (int threads : {1, 3, 0}) {
        SCOPED_TRACE("threads = " + std::to_string(threads));
        set_numerics_threads(threads);
        dmatrix a = copy_of(original);
        protocol_capture cap;
        EXPECT_FALSE(gauss_jordan(a, n, nullptr, 0));
        ASSERT_EQ(cap.lines().size(), 1u);
        EXPECT_EQ(cap.lines()[0], ":-( Singular Matrix-2\n");
        cap.discard();
        EXPECT_TRUE(same_matrix(a, expected, n, n));
    }
}

TEST(GaussJordan, RightHandSidesAreSolvedAlongside) {
    const int n = 40, m = 3;
    const dmatrix a0 = random_matrix<double>(n, n, 5);
    const dmatrix b0 = random_matrix<double>(n, m, 6);
    dmatrix a = copy_of(a0), b = copy_of(b0);
    dmatrix ra = copy_of(a0), rb = copy_of(b0);
    std::string message;
    ASSERT_TRUE(reference_gauss_jordan<double>(ra, n, &rb, m, message));
    ASSERT_TRUE(gauss_jordan(a, n, &b, m));
    EXPECT_TRUE(same_matrix(a, ra, n, n));
    EXPECT_TRUE(same_matrix(b, rb, n, m));
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= m; ++j) {
            double s = 0.0;
            for (int k = 1; k <= n; ++k) s += a0[i][k] * b[k][j];
            EXPECT_NEAR(s, b0[i][j], 1e-12);
        }
    }
}

TEST(GaussJordan, InfiniteElementsGiveTheReferenceResult) {
    const double inf = std::numeric_limits<double>::infinity();
    dmatrix a = matrix_of<double>({{1, inf, 2}, {3, 4, 5}, {6, 7, -8}});
    dmatrix expected = copy_of(a);
    std::string message;
    const bool ok = reference_gauss_jordan<double>(expected, 3, nullptr, 0, message);
    protocol_capture cap;
    EXPECT_EQ(gauss_jordan(a, 3, nullptr, 0), ok);
    cap.discard();
    EXPECT_TRUE(same_matrix(a, expected, 3, 3));
}

TEST(GaussJordanLd, MatchesTheReferenceAndThreadCounts) {
    thread_limit_guard restore;
    for (int n : {5, 70, 150}) {
        SCOPED_TRACE("n = " + std::to_string(n));
        const ldmatrix original = random_matrix<long double>(n, n, 99u + n, n == 70);
        ldmatrix expected = copy_of(original);
        std::string message;
        ASSERT_TRUE(reference_gauss_jordan<long double>(expected, n, nullptr, 0, message));
        for (int threads : {1, 4}) {
            set_numerics_threads(threads);
            ldmatrix a = copy_of(original);
            EXPECT_TRUE(gauss_jordan_ld(a, n, nullptr, 0));
            EXPECT_TRUE(same_matrix(a, expected, n, n));
        }
    }
}

// Extended precision exists to invert badly conditioned response matrices more accurately: on
// the Hilbert matrix its residual A·X - I must be far smaller than that of double precision.
TEST(GaussJordanLd, InvertsAnIllConditionedMatrixMoreAccurately) {
    const int n = 9;
    dmatrix a(1, n, 1, n);
    ldmatrix l(1, n, 1, n);
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= n; ++j) {
            a[i][j] = 1.0 / (i + j - 1);
            l[i][j] = a[i][j]; // the same (rounded) matrix in both precisions
        }
    }
    // The residual is measured in extended precision.
    const dmatrix a0 = copy_of(a);
    ASSERT_TRUE(gauss_jordan(a, n, nullptr, 0));
    ASSERT_TRUE(gauss_jordan_ld(l, n, nullptr, 0));
    long double worst_d = 0, worst_l = 0;
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= n; ++j) {
            long double sd = 0, sl = 0;
            for (int k = 1; k <= n; ++k) {
                sd += (long double)a0[i][k] * a[k][j];
                sl += (long double)a0[i][k] * l[k][j];
            }
            const long double id = i == j ? 1 : 0;
            worst_d = std::max(worst_d, std::fabs(sd - id));
            worst_l = std::max(worst_l, std::fabs(sl - id));
        }
    }
    EXPECT_LT(worst_l * 100, worst_d);
}

TEST(GaussJordan, TwoCallersAtOnceGetTheSameResults) {
    const int n = 160;
    const dmatrix original = random_matrix<double>(n, n, 3);
    dmatrix expected = copy_of(original);
    std::string message;
    ASSERT_TRUE(reference_gauss_jordan<double>(expected, n, nullptr, 0, message));
    dmatrix x = copy_of(original), y = copy_of(original);
    std::thread other([&] { gauss_jordan(y, n, nullptr, 0); });
    gauss_jordan(x, n, nullptr, 0);
    other.join();
    EXPECT_TRUE(same_matrix(x, expected, n, n));
    EXPECT_TRUE(same_matrix(y, expected, n, n));
}

} // namespace
} // namespace qv
