// LU decomposition and substitution: documented cases, the zero-row refusal, and the fast
// row-wise, threaded decomposition against a plain Crout transcription (same pivots, same bits).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/lu.h"
#include "core/parallel.h"
#include "core/protocol.h"
#include "support/matrices.h"

namespace qv {
namespace {

using test::copy_of;
using test::matrix_of;

// Crout's method with implicit pivoting, column by column, as the algorithm states it.
bool reference_ludcmp(dmatrix& a, int n, std::vector<int>& indx, double& d) {
    // vv holds one scale factor per row, the reciprocal of its largest magnitude, so pivots are
    // compared relative to their row. d starts at 1 and changes sign with each exchange.
    std::vector<double> vv(n + 1);
    d = 1.0;
    for (int i = 1; i <= n; ++i) {
        double big = 0.0;
        for (int j = 1; j <= n; ++j) {
            if (std::fabs(a[i][j]) > big) big = std::fabs(a[i][j]);
        }
        // A row without a magnitude above zero ends the function before a is modified, as this
        // pass only reads the matrix. NaN elements fail the > test and do not contribute to the
        // scale.
        if (big == 0.0) return false;
        vv[i] = 1.0 / big;
    }
    for (int j = 1; j <= n; ++j) {
        // Elements above the diagonal, from the top down: each one needs those above it in the
        // same column, already reduced, and the finished columns to its left.
        for (int i = 1; i < j; ++i) {
            double sum = a[i][j];
            for (int k = 1; k < i; ++k) sum -= a[i][k] * a[k][j];
            a[i][j] = sum;
        }
        double big = 0.0;
        // Starting at j means that the row stays in place if no candidate passes the comparison,
        // as happens when the column holds only NaN.
        int imax = j;
        for (int i = j; i <= n; ++i) {
            double sum = a[i][j];
            for (int k = 1; k < j; ++k) sum -= a[i][k] * a[k][j];
            a[i][j] = sum;
            const double dum = vv[i] * std::fabs(sum);
            // With >= the lowest row wins among equal scaled magnitudes. Changing it to > would
            // choose other pivots on ties and break the comparison with the library.
            if (dum >= big) {
                big = dum;
                imax = i;
            }
        }
        if (j != imax) {
            // Whole rows are exchanged, including the multipliers already stored to the left, so
            // the factors stay consistent with the permutation.
            for (int k = 1; k <= n; ++k) std::swap(a[imax][k], a[j][k]);
            d = -d;
            // Copied one way only: row j is finished after this step, so its scale is not needed
            // again, while the row moved down to imax keeps its own.
            vv[imax] = vv[j];
        }
        indx[j] = imax;
        // A zero pivot is replaced by a tiny number and the decomposition goes on, so the division
        // below is defined and a singular matrix still returns true.
        if (a[j][j] == 0.0) a[j][j] = 1.0e-20;
        if (j != n) {
            // Turns the part below the diagonal into multipliers. The last column has nothing
            // below it.
            const double dum = 1.0 / a[j][j];
            for (int i = j + 1; i <= n; ++i) a[i][j] *= dum;
        }
    }
    return true;
}

// Solves for one right-hand side in place: b goes in as the right-hand side and comes out as the
// solution. a holds the multipliers below the diagonal, with an implied diagonal of ones, and the
// upper factor on and above it.
void reference_lubksb(const dmatrix& a, int n, const std::vector<int>& indx,
                      std::vector<double>& b) {
    // Stays 0 until the first non-zero element is met and then holds its index. Earlier elements
    // are zero and contribute nothing, so the sums start there; for a unit vector this can skip
    // much of the work.
    int ii = 0;
    for (int i = 1; i <= n; ++i) {
        const int ip = indx[i];
        // Applies the row exchanges on the way, in the order in which the decomposition made them:
        // the element for row i is fetched from ip, and the one it displaces is stored there.
        double sum = b[ip];
        b[ip] = b[i];
        if (ii) {
            for (int j = ii; j <= i - 1; ++j) sum -= a[i][j] * b[j];
        } else if (sum != 0.0) {
            ii = i;
        }
        b[i] = sum;
    }
    // Back substitution from the last row up, as each unknown needs those after it. This is the
    // only place where the diagonal divides.
    for (int i = n; i >= 1; --i) {
        double sum = b[i];
        for (int j = i + 1; j <= n; ++j) sum -= a[i][j] * b[j];
        b[i] = sum / a[i][i];
    }
}

dmatrix random_matrix(int n, unsigned seed, bool ties) {
    if (!ties) return test::random_matrix(n, n, seed);
    dmatrix m = test::random_integer_matrix(n, n, seed, -2, 2);
    // The drawn values start at -2, so the diagonal becomes at least 1 and no row can be refused
    // as zero.
    for (int i = 1; i <= n; ++i) m[i][i] += 3; // keeps the rows non-zero
    return m;
}

// Equality of value and sign, with NaN equal to NaN. Unlike ==, it tells 0.0 from -0.0.
bool same_bits(double x, double y) {
    if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
    return x == y && std::signbit(x) == std::signbit(y);
}

// Sets the thread setting to 0 at the end of the scope, even after a failed ASSERT, so the next
// test does not inherit a limit.
class thread_limit_guard {
public:
    ~thread_limit_guard() { set_numerics_threads(0); }
};

TEST(Ludcmp, ZeroRowIsRefusedBeforeAnythingChanges) {
    dmatrix a = matrix_of({{1, 2, 3}, {0, 0, 0}, {4, 5, 6}});
    const dmatrix before = copy_of(a);
    ivector indx(1, 3);
    // The value -7 is no row number, so any write to the permutation would be noticed. Together
    // with the copy of the matrix this pins the rule that the zero-row check comes before the
    // first change.
    indx[1] = indx[2] = indx[3] = -7;
    double d = 0.0;
    protocol_capture cap;
    EXPECT_FALSE(ludcmp(a, 3, indx, d));
    ASSERT_EQ(cap.lines().size(), 1u);
    EXPECT_EQ(cap.lines()[0], "ludcmp: Singular matrix!\n");
    cap.discard();
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(indx[i], -7);
        for (int j = 1; j <= 3; ++j) EXPECT_TRUE(same_bits(a[i][j], before[i][j]));
    }
}

TEST(Ludcmp, SingularMatrixCompletesWithTinyPivotAndTieToTheLastRow) {
    dmatrix a = matrix_of({{1, 2}, {2, 4}});
    ivector indx(1, 2);
    double d = 0.0;
    protocol_capture cap;
    EXPECT_TRUE(ludcmp(a, 2, indx, d));
    EXPECT_TRUE(cap.lines().empty());
    cap.discard();
    // One exchange was made, hence the negative parity.
    EXPECT_EQ(d, -1.0);
    EXPECT_EQ(indx[1], 2); // both rows scale to 0.5 in column 1; the later row wins
    EXPECT_EQ(indx[2], 2);
    EXPECT_EQ(a[1][1], 2.0);
    EXPECT_EQ(a[2][1], 0.5);
    // After the exchange the rows are {2, 4} and {1, 2}, and the multiplier is 0.5. The last pivot
    // is 2 - 0.5 * 4 = 0, which is replaced by the tiny value.
    EXPECT_EQ(a[2][2], 1.0e-20);
}

TEST(Ludcmp, DeterminantFromParityAndDiagonal) {
    struct {
        const char* name;
        dmatrix a;
        double det;
    } cases[] = {
        {"exchange", matrix_of({{0, 1}, {1, 0}}), -1.0},
        {"triangular", matrix_of({{2, 1, 1}, {0, 3, 1}, {0, 0, 4}}), 24.0},
        {"general", matrix_of({{1, 2, 3}, {4, 5, 6}, {7, 8, 10}}), -3.0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = c.a.row_high();
        ivector indx(1, n);
        double d = 0.0;
        ASSERT_TRUE(ludcmp(c.a, n, indx, d));
        // The determinant is the parity times the product of the diagonal. For the exchange case
        // one swap gives -1 and the diagonal is 1, 1, so the product is -1.
        for (int j = 1; j <= n; ++j) d *= c.a[j][j];
        EXPECT_NEAR(d, c.det, 1e-12);
    }
}

// Against the plain transcription of Crout's method: the same pivots and parity, the factors
// equal to rounding (bit for bit while the matrix fits one panel of the blocked decomposition,
// 64 columns), and the same bits on every thread count.
TEST(Ludcmp, MatchesCroutOnRandomMatricesAndThreadCounts) {
    thread_limit_guard restore;
    // The sizes lie on both sides of the panel width of 64, with 64 itself as the last one held to
    // identical bits and 97 among those that need a second panel.
    struct {
        int n;
        bool ties;
    } cases[] = {{1, false},  {2, true},   {5, false},   {40, true},  {64, false},
                 {97, false}, {150, true}, {230, false}, {333, true}, {400, false}};
    for (auto& c : cases) {
        SCOPED_TRACE("n = " + std::to_string(c.n) + (c.ties ? " with ties" : ""));
        const dmatrix original = random_matrix(c.n, 31u + c.n, c.ties);
        dmatrix expected = copy_of(original);
        std::vector<int> expected_indx(c.n + 1);
        double expected_d = 0.0;
        ASSERT_TRUE(reference_ludcmp(expected, c.n, expected_indx, expected_d));
        // Grows with n; for n = 400 it is about 7e-13, applied relative to 1 plus the magnitude of
        // the expected element.
        const double tolerance = 8.0 * c.n * std::numeric_limits<double>::epsilon();
        std::vector<double> first_bits;
        for (int threads : {1, 3, 0}) {
            SCOPED_TRACE("threads = " + std::to_string(threads));
            set_numerics_threads(threads);
            dmatrix a = copy_of(original);
            ivector indx(1, c.n);
            double d = 0.0;
            ASSERT_TRUE(ludcmp(a, c.n, indx, d));
            // Exact comparison is right even for large n, since the parity is only ever 1 or -1.
            EXPECT_EQ(d, expected_d);
            // Mismatches are counted and checked once after the loops, so a wrong matrix gives one
            // failure per kind instead of one per element.
            int pivot_mismatches = 0, bit_mismatches = 0, far = 0;
            for (int i = 1; i <= c.n; ++i) {
                if (indx[i] != expected_indx[i]) ++pivot_mismatches;
                for (int j = 1; j <= c.n; ++j) {
                    if (!same_bits(a[i][j], expected[i][j])) ++bit_mismatches;
                    // Written as a negated <= so that a NaN, which fails every ordered comparison,
                    // is counted as too far away.
                    if (!(std::fabs(a[i][j] - expected[i][j]) <=
                          tolerance * (1.0 + std::fabs(expected[i][j]))))
                        ++far;
                }
            }
            EXPECT_EQ(pivot_mismatches, 0);
            EXPECT_EQ(far, 0);
            if (c.n <= 64) {
                EXPECT_EQ(bit_mismatches, 0);
            }
            // The run on one thread comes first and becomes the yardstick for the others. They
            // must repeat its bits at every size, even where the reference is matched only to
            // rounding.
            if (first_bits.empty()) {
                first_bits.assign(a.data(), a.data() + a.element_count());
            } else {
                int thread_mismatches = 0;
                for (std::size_t k = 0; k < first_bits.size(); ++k)
                    if (!same_bits(a.data()[k], first_bits[k])) ++thread_mismatches;
                EXPECT_EQ(thread_mismatches, 0);
            }
        }
    }
}

TEST(Ludcmp, ColumnOfNonNumbersKeepsItsRowAndCompletes) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    dmatrix a = matrix_of({{1, nan, 2}, {3, nan, 1}, {2, nan, 5}});
    ivector indx(1, 3);
    double d = 0.0;
    EXPECT_TRUE(ludcmp(a, 3, indx, d));
    // The row scales ignore the NaN: 1/2, 1/3 and 1/5. Column 1 therefore offers 0.5, 1 and 0.4,
    // and row 2 wins.
    EXPECT_EQ(indx[1], 2);
    EXPECT_EQ(indx[2], 2); // no candidate in column 2: no exchange
    EXPECT_GE(indx[3], 3);
}

TEST(LuBacksubst, UnitVectorsGiveTheInverseAndZeroGivesZero) {
    for (int n : {1, 3, 7, 60, 131}) {
        SCOPED_TRACE("n = " + std::to_string(n));
        const dmatrix original = random_matrix(n, 7u + n, false);
        dmatrix a = copy_of(original);
        ivector indx(1, n);
        double d = 0.0;
        ASSERT_TRUE(ludcmp(a, n, indx, d));
        // The reference takes a std::vector with an unused slot 0, so the permutation is copied
        // over index by index.
        std::vector<int> rindx(n + 1);
        for (int i = 1; i <= n; ++i) rindx[i] = indx[i];
        double worst = 0.0;
        for (int j = 1; j <= n; ++j) {
            // The test relies on a new dvector being filled with zeros: setting one element is
            // enough for a unit vector, and the untouched vector further down serves as the zero
            // right-hand side.
            dvector b(1, n);
            b[j] = 1.0;
            lu_backsubst(a, n, indx, b);
            std::vector<double> rb(n + 1, 0.0);
            rb[j] = 1.0;
            reference_lubksb(a, n, rindx, rb);
            for (int i = 1; i <= n; ++i) {
                // Equal to rounding with the plain substitution, and a column of the inverse.
                EXPECT_NEAR(b[i], rb[i], 1e-12 * (1.0 + std::fabs(rb[i])));
                double s = 0.0;
                // b is column j of the inverse, so the original matrix times b must give the unit
                // vector back. The original is needed here because a now holds the factors.
                for (int k = 1; k <= n; ++k) s += original[i][k] * b[k];
                worst = std::max(worst, std::fabs(s - (i == j ? 1.0 : 0.0)));
            }
        }
        EXPECT_LT(worst, 1e-10);
        dvector zero(1, n);
        lu_backsubst(a, n, indx, zero);
        for (int i = 1; i <= n; ++i) EXPECT_EQ(zero[i], 0.0);
    }
}

// The substitution must not depend on the thread setting (it runs on the calling thread), and
// equal the plain substitution to rounding, for unit vectors (sums starting late) and full
// right-hand sides alike.
TEST(LuBacksubst, ThreadCountsGiveTheSameBits) {
    thread_limit_guard restore;
    for (int n : {256, 301}) {
        SCOPED_TRACE("n = " + std::to_string(n));
        dmatrix a = random_matrix(n, 5u + n, false);
        ivector indx(1, n);
        double d = 0.0;
        ASSERT_TRUE(ludcmp(a, n, indx, d));
        std::vector<std::vector<double>> rhs;
        // The position of the one decides where the sums begin: at the first row, near the start,
        // in the middle or at the very end. For n = 256 the later positions are 128, 223, 255 and
        // 256.
        for (int j : {1, 2, 9, 40, n / 2, n - 33, n - 1, n}) {
            std::vector<double> e(n + 1, 0.0);
            e[j] = 1.0;
            rhs.push_back(e);
        }
        std::vector<double> dense(n + 1);
        // A right-hand side without leading zeros, so the sums run from the first row on.
        for (int i = 1; i <= n; ++i) dense[i] = std::cos(0.37 * i);
        rhs.push_back(dense);
        for (const auto& r : rhs) {
            std::vector<std::vector<double>> results;
            for (int threads : {1, 3, 0}) {
                set_numerics_threads(threads);
                dvector b(1, n);
                // The right-hand side is rebuilt for every thread setting, since the substitution
                // overwrites it with the solution. The factors are reused unchanged.
                for (int i = 1; i <= n; ++i) b[i] = r[i];
                lu_backsubst(a, n, indx, b);
                // The copy is taken from data() and starts at 0, while expected is one-based. That
                // is why element i - 1 is compared with element i below.
                results.emplace_back(b.data(), b.data() + n);
            }
            int mismatches = 0;
            for (int i = 0; i < n; ++i) {
                // Entry 0 is the run on one thread; the runs with settings 3 and 0 are each held
                // against it.
                if (!same_bits(results[1][i], results[0][i])) ++mismatches;
                if (!same_bits(results[2][i], results[0][i])) ++mismatches;
            }
            EXPECT_EQ(mismatches, 0);
            std::vector<int> rindx(n + 1);
            for (int i = 1; i <= n; ++i) rindx[i] = indx[i];
            std::vector<double> expected = r;
            reference_lubksb(a, n, rindx, expected);
            for (int i = 1; i <= n; ++i) {
                EXPECT_NEAR(results[0][i - 1], expected[i], 1e-12 * (1.0 + std::fabs(expected[i])));
            }
        }
    }
}

// The inverse of all unit vectors at once equals the column-by-column substitution of the
// transcription to rounding, and gives the same bits on every thread count.
TEST(LuInverse, MatchesTheSubstitutionPerColumnOnAnyThreadCount) {
    thread_limit_guard restore;
    for (int n : {1, 5, 64, 65, 200, 333}) {
        SCOPED_TRACE("n = " + std::to_string(n));
        // Odd sizes take the integer matrix with many ties, even sizes the uniform one. The sizes
        // 64 and 65 lie on either side of the panel width of the decomposition.
        dmatrix a = random_matrix(n, 3u + n, n % 2 == 1);
        ivector indx(1, n);
        double d = 0.0;
        ASSERT_TRUE(ludcmp(a, n, indx, d));
        std::vector<int> rindx(n + 1);
        for (int i = 1; i <= n; ++i) rindx[i] = indx[i];
        std::vector<double> first_bits;
        for (int threads : {1, 4, 0}) {
            SCOPED_TRACE("threads = " + std::to_string(threads));
            set_numerics_threads(threads);
            dmatrix inverse(1, n, 1, n);
            // The factors in a are used again for each thread setting and also by the reference
            // below, so lu_inverse has to leave them as they are.
            ASSERT_TRUE(lu_inverse(a, n, indx, inverse));
            // Only the first run is compared with the reference. The later ones must equal the
            // first bit for bit, which ties them to the reference as well.
            if (first_bits.empty()) {
                int far = 0;
                for (int j = 1; j <= n; ++j) {
                    std::vector<double> e(n + 1, 0.0);
                    e[j] = 1.0;
                    // Substituting the unit vector with a one at j yields column j of the inverse,
                    // so e is compared with inverse[i][j] down the rows.
                    reference_lubksb(a, n, rindx, e);
                    for (int i = 1; i <= n; ++i) {
                        if (!(std::fabs(inverse[i][j] - e[i]) <=
                              8.0 * n * std::numeric_limits<double>::epsilon() *
                                  (1.0 + std::fabs(e[i]))))
                            ++far;
                    }
                }
                EXPECT_EQ(far, 0);
                first_bits.assign(inverse.data(), inverse.data() + inverse.element_count());
            } else {
                int mismatches = 0;
                for (std::size_t k = 0; k < first_bits.size(); ++k)
                    if (!same_bits(inverse.data()[k], first_bits[k])) ++mismatches;
                EXPECT_EQ(mismatches, 0);
            }
        }
    }
}

// One decomposition may serve many right-hand sides, as the tests above do. This holds only while
// the substitution writes to nothing but b.
TEST(LuBacksubst, LeavesFactorsAndPermutationAlone) {
    const int n = 9;
    dmatrix a = random_matrix(n, 4, false);
    ivector indx(1, n);
    double d = 0.0;
    ASSERT_TRUE(ludcmp(a, n, indx, d));
    const dmatrix factors = copy_of(a);
    std::vector<int> perm(n + 1);
    for (int i = 1; i <= n; ++i) perm[i] = indx[i];
    dvector b(1, n);
    // The right-hand side 1 to 9 has no zero element, so no part of the forward sums is skipped.
    for (int i = 1; i <= n; ++i) b[i] = i;
    lu_backsubst(a, n, indx, b);
    for (int i = 1; i <= n; ++i) {
        EXPECT_EQ(indx[i], perm[i]);
        // Compared by bits, so that even a change of sign on a zero would be noticed.
        for (int j = 1; j <= n; ++j) EXPECT_TRUE(same_bits(a[i][j], factors[i][j]));
    }
}

} // namespace
} // namespace qv
