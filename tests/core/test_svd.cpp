// Singular value decomposition and the SVD fit: documented cases, the refusal of short
// matrices, and the blocked, threaded decomposition against a plain transcription of the
// classical algorithm (the same to rounding; the same bits on any thread count).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/parallel.h"
#include "core/protocol.h"
#include "core/svd.h"
#include "support/matrices.h"

namespace qv {
namespace {

using test::copy_of;
using test::matrix_of;
using test::random_matrix;

double ref_pythag(double a, double b) {
    const double at = std::fabs(a), bt = std::fabs(b);
    if (at > bt) {
        const double ct = bt / at;
        return at * std::sqrt(1.0 + ct * ct);
    }
    if (bt != 0.0) {
        const double ct = at / bt;
        return bt * std::sqrt(1.0 + ct * ct);
    }
    return 0.0;
}

double ref_sign(double a, double b) {
    return b >= 0.0 ? std::fabs(a) : -std::fabs(a);
}

// The decomposition as the algorithm states it, walking columns of the row-major arrays.
int reference_svdcmp(dmatrix& a, int m, int n, std::vector<double>& w, dmatrix& v) {
    int unconverged = 0;
    std::vector<double> rv1(n + 1);
    double anorm = 0.0, g = 0.0, scale = 0.0, s, f, h, c, x, y, z;
    int l = 0, nm = 0;
    for (int i = 1; i <= n; ++i) {
        l = i + 1;
        rv1[i] = scale * g;
        g = s = scale = 0.0;
        for (int k = i; k <= m; ++k) scale += std::fabs(a[k][i]);
        if (scale != 0.0) {
            for (int k = i; k <= m; ++k) {
                a[k][i] /= scale;
                s += a[k][i] * a[k][i];
            }
            f = a[i][i];
            g = -ref_sign(std::sqrt(s), f);
            h = f * g - s;
            a[i][i] = f - g;
            if (i != n) {
                for (int j = l; j <= n; ++j) {
                    s = 0.0;
                    for (int k = i; k <= m; ++k) s += a[k][i] * a[k][j];
                    f = s / h;
                    for (int k = i; k <= m; ++k) a[k][j] += f * a[k][i];
                }
            }
            for (int k = i; k <= m; ++k) a[k][i] *= scale;
        }
        w[i] = scale * g;
        g = s = scale = 0.0;
        if (i <= m && i != n) {
            for (int k = l; k <= n; ++k) scale += std::fabs(a[i][k]);
            if (scale != 0.0) {
                for (int k = l; k <= n; ++k) {
                    a[i][k] /= scale;
                    s += a[i][k] * a[i][k];
                }
                f = a[i][l];
                g = -ref_sign(std::sqrt(s), f);
                h = f * g - s;
                a[i][l] = f - g;
                for (int k = l; k <= n; ++k) rv1[k] = a[i][k] / h;
                if (i != m) {
                    for (int j = l; j <= m; ++j) {
                        s = 0.0;
                        for (int k = l; k <= n; ++k) s += a[j][k] * a[i][k];
                        for (int k = l; k <= n; ++k) a[j][k] += s * rv1[k];
                    }
                }
                for (int k = l; k <= n; ++k) a[i][k] *= scale;
            }
        }
        const double t = std::fabs(w[i]) + std::fabs(rv1[i]);
        anorm = anorm > t ? anorm : t;
    }
    for (int i = n; i >= 1; --i) {
        if (i < n) {
            if (g != 0.0) {
                for (int j = l; j <= n; ++j) v[j][i] = (a[i][j] / a[i][l]) / g;
                for (int j = l; j <= n; ++j) {
                    s = 0.0;
                    for (int k = l; k <= n; ++k) s += a[i][k] * v[k][j];
                    for (int k = l; k <= n; ++k) v[k][j] += s * v[k][i];
                }
            }
            for (int j = l; j <= n; ++j) v[i][j] = v[j][i] = 0.0;
        }
        v[i][i] = 1.0;
        g = rv1[i];
        l = i;
    }
    for (int i = n; i >= 1; --i) {
        l = i + 1;
        g = w[i];
        if (i < n)
            for (int j = l; j <= n; ++j) a[i][j] = 0.0;
        if (g != 0.0) {
            g = 1.0 / g;
            if (i != n) {
                for (int j = l; j <= n; ++j) {
                    s = 0.0;
                    for (int k = l; k <= m; ++k) s += a[k][i] * a[k][j];
                    f = (s / a[i][i]) * g;
                    for (int k = i; k <= m; ++k) a[k][j] += f * a[k][i];
                }
            }
            for (int j = i; j <= m; ++j) a[j][i] *= g;
        } else {
            for (int j = i; j <= m; ++j) a[j][i] = 0.0;
        }
        ++a[i][i];
    }
    for (int k = n; k >= 1; --k) {
        for (int its = 1; its <= 30; ++its) {
            bool flag = true;
            for (l = k; l >= 1; --l) {
                nm = l - 1;
                if (std::fabs(rv1[l]) + anorm == anorm) {
                    flag = false;
                    break;
                }
                if (std::fabs(w[nm]) + anorm == anorm) break;
            }
            if (flag) {
                c = 0.0;
                s = 1.0;
                for (int i = l; i <= k; ++i) {
                    f = s * rv1[i];
                    if (std::fabs(f) + anorm != anorm) {
                        g = w[i];
                        h = ref_pythag(f, g);
                        w[i] = h;
                        h = 1.0 / h;
                        c = g * h;
                        s = -f * h;
                        for (int j = 1; j <= m; ++j) {
                            y = a[j][nm];
                            z = a[j][i];
                            a[j][nm] = y * c + z * s;
                            a[j][i] = z * c - y * s;
                        }
                    }
                }
            }
            z = w[k];
            if (l == k) {
                if (z < 0.0) {
                    w[k] = -z;
                    for (int j = 1; j <= n; ++j) v[j][k] = -v[j][k];
                }
                break;
            }
            if (its == 30) ++unconverged;
            x = w[l];
            nm = k - 1;
            y = w[nm];
            g = rv1[nm];
            h = rv1[k];
            f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2.0 * h * y);
            g = ref_pythag(f, 1.0);
            f = ((x - z) * (x + z) + h * ((y / (f + ref_sign(g, f))) - h)) / x;
            c = s = 1.0;
            for (int j = l; j <= nm; ++j) {
                const int i = j + 1;
                g = rv1[i];
                y = w[i];
                h = s * g;
                g = c * g;
                z = ref_pythag(f, h);
                rv1[j] = z;
                c = f / z;
                s = h / z;
                f = x * c + g * s;
                g = g * c - x * s;
                h = y * s;
                y = y * c;
                for (int jj = 1; jj <= n; ++jj) {
                    x = v[jj][j];
                    z = v[jj][i];
                    v[jj][j] = x * c + z * s;
                    v[jj][i] = z * c - x * s;
                }
                z = ref_pythag(f, h);
                w[j] = z;
                if (z != 0.0) {
                    z = 1.0 / z;
                    c = f * z;
                    s = h * z;
                }
                f = (c * g) + (s * y);
                x = (c * y) - (s * g);
                for (int jj = 1; jj <= m; ++jj) {
                    y = a[jj][j];
                    z = a[jj][i];
                    a[jj][j] = y * c + z * s;
                    a[jj][i] = z * c - y * s;
                }
            }
            rv1[l] = 0.0;
            rv1[k] = f;
            w[k] = x;
        }
    }
    return unconverged;
}

bool same_bits(double x, double y) {
    if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
    return x == y && std::signbit(x) == std::signbit(y);
}

// The largest |A - U·diag(w)·Vᵀ| over the elements.
double reconstruction_error(const dmatrix& a, const dmatrix& u, const dvector& w, const dmatrix& v,
                            int m, int n) {
    double worst = 0.0;
    for (int i = 1; i <= m; ++i) {
        for (int j = 1; j <= n; ++j) {
            double s = 0.0;
            for (int k = 1; k <= n; ++k) s += u[i][k] * w[k] * v[j][k];
            worst = std::max(worst, std::fabs(s - a[i][j]));
        }
    }
    return worst;
}

class thread_limit_guard {
public:
    ~thread_limit_guard() { set_numerics_threads(0); }
};

TEST(Svdcmp, DocumentedSmallMatricesKeepTheirOrder) {
    struct {
        const char* name;
        dmatrix a;
        double w1, w2;
    } cases[] = {
        {"diag(2, 5)", matrix_of({{2, 0}, {0, 5}}), 2.0, 5.0},
        {"[[1, 2], [3, 4]]", matrix_of({{1, 2}, {3, 4}}), 0.365966190626258, 5.464985704219043},
        {"diag(3, -2)", matrix_of({{3, 0}, {0, -2}}), 3.0, 2.0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const dmatrix original = copy_of(c.a);
        dvector w(1, 2);
        dmatrix v(1, 2, 1, 2);
        protocol_capture cap;
        ASSERT_TRUE(svdcmp(c.a, 2, 2, w, v));
        EXPECT_TRUE(cap.lines().empty());
        cap.discard();
        EXPECT_NEAR(w[1], c.w1, 1e-12);
        EXPECT_NEAR(w[2], c.w2, 1e-12);
        EXPECT_LT(reconstruction_error(original, c.a, w, v, 2, 2), 1e-14);
    }
}

TEST(Svdcmp, FewerRowsThanColumnsIsRefusedUntouched) {
    dmatrix a = matrix_of({{1, 2, 3}, {4, 5, 6}});
    dvector w(1, 3);
    dmatrix v(1, 3, 1, 3);
    for (int j = 1; j <= 3; ++j) {
        w[j] = -1.0;
        for (int k = 1; k <= 3; ++k) v[j][k] = 7.0;
    }
    protocol_capture cap;
    EXPECT_FALSE(svdcmp(a, 2, 3, w, v));
    ASSERT_EQ(cap.lines().size(), 1u);
    EXPECT_EQ(cap.lines()[0], "SVDCMP: You must augment A with extra zero rows\n");
    cap.discard();
    EXPECT_EQ(a[1][1], 1.0);
    EXPECT_EQ(a[2][3], 6.0);
    for (int j = 1; j <= 3; ++j) {
        EXPECT_EQ(w[j], -1.0);
        for (int k = 1; k <= 3; ++k) EXPECT_EQ(v[j][k], 7.0);
    }
}

// Where the decomposition differs from the classical transcription by more than rounding:
// singular values beyond 1e-12 of the value, elements of U's and V's columns beyond 1e-12 after
// the column's sign is matched (a singular pair may come out as (-u, -v)). The values are
// compared largest with largest: the sweeps leave them unsorted, and a difference in the last
// bit can make a sweep split the bidiagonal form one step earlier or later, which changes the
// order in which a few values are left, not the values.
int disagreements(const dmatrix& a, const dvector& w, const dmatrix& v, const dmatrix& ra,
                  const std::vector<double>& rw, const dmatrix& rv, int m, int n) {
    std::vector<int> ours(n), theirs(n);
    for (int j = 0; j < n; ++j) ours[j] = theirs[j] = j + 1;
    std::sort(ours.begin(), ours.end(), [&](int x, int y) { return w[x] > w[y]; });
    std::sort(theirs.begin(), theirs.end(), [&](int x, int y) { return rw[x] > rw[y]; });
    int count = 0;
    for (int q = 0; q < n; ++q) {
        const int j = ours[q], r = theirs[q];
        if (!(std::fabs(w[j] - rw[r]) <= 1e-12 * std::fabs(rw[r]))) ++count;
        double dot = 0.0;
        for (int k = 1; k <= n; ++k) dot += v[k][j] * rv[k][r];
        const double sign = dot < 0.0 ? -1.0 : 1.0;
        for (int k = 1; k <= n; ++k) {
            if (!(std::fabs(v[k][j] - sign * rv[k][r]) <= 1e-12)) ++count;
        }
        for (int i = 1; i <= m; ++i) {
            if (!(std::fabs(a[i][j] - sign * ra[i][r]) <= 1e-12)) ++count;
        }
    }
    return count;
}

TEST(Svdcmp, AgreesWithTheClassicalTranscriptionAndIsTheSameOnAnyThreadCount) {
    thread_limit_guard restore;
    // Sizes below, at and across the reduction's panels of 32, with a last panel of one column;
    // the largest is shared among the threads (the smaller ones are done by the serial parts).
    struct {
        int m, n;
    } cases[] = {{1, 1}, {3, 2}, {7, 5}, {40, 40}, {120, 70}, {100, 65}, {160, 160}, {400, 300}};
    for (auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.m) + " x " + std::to_string(c.n));
        const dmatrix original = random_matrix(c.m, c.n, 11u * c.m + c.n);
        dmatrix ra = copy_of(original);
        dmatrix rv(1, c.n, 1, c.n);
        std::vector<double> rw(c.n + 1);
        ASSERT_EQ(reference_svdcmp(ra, c.m, c.n, rw, rv), 0);

        set_numerics_threads(1);
        dmatrix a1 = copy_of(original);
        dmatrix v1(1, c.n, 1, c.n);
        dvector w1(1, c.n);
        ASSERT_TRUE(svdcmp(a1, c.m, c.n, w1, v1));
        EXPECT_EQ(disagreements(a1, w1, v1, ra, rw, rv, c.m, c.n), 0);
        EXPECT_LT(reconstruction_error(original, a1, w1, v1, c.m, c.n), 1e-12);
        for (int j = 1; j <= c.n; ++j) EXPECT_GE(w1[j], 0.0);

        for (int threads : {4, 0}) {
            SCOPED_TRACE("threads = " + std::to_string(threads));
            set_numerics_threads(threads);
            dmatrix a = copy_of(original);
            dmatrix v(1, c.n, 1, c.n);
            dvector w(1, c.n);
            ASSERT_TRUE(svdcmp(a, c.m, c.n, w, v));
            int mismatches = 0;
            for (int j = 1; j <= c.n; ++j) {
                if (!same_bits(w[j], w1[j])) ++mismatches;
                for (int k = 1; k <= c.n; ++k) {
                    if (!same_bits(v[j][k], v1[j][k])) ++mismatches;
                }
            }
            for (int i = 1; i <= c.m; ++i) {
                for (int j = 1; j <= c.n; ++j) {
                    if (!same_bits(a[i][j], a1[i][j])) ++mismatches;
                }
            }
            EXPECT_EQ(mismatches, 0);
        }
    }
}

TEST(Svdcmp, NonNumbersAndInfinitiesEndWithoutCrashing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (double bad : {nan, inf}) {
        SCOPED_TRACE(bad);
        dmatrix a = matrix_of({{1, 2, 3}, {4, bad, 6}, {7, 8, 10}, {1, 1, 1}});
        dvector w(1, 3);
        dmatrix v(1, 3, 1, 3);
        protocol_capture cap;
        // Nothing is negligible next to a norm that is not a number: the two upper values
        // each end their 30 sweeps with the report, the first one needs none; what still
        // couples them is no small part of the matrix, so there is no decomposition.
        EXPECT_FALSE(svdcmp(a, 4, 3, w, v));
        EXPECT_EQ(cap.lines(),
                  (std::vector<std::string>{
                      "svdcmp: No convergence in 30 SVDCMP iterations\n",
                      "svdcmp: No convergence in 30 SVDCMP iterations\n",
                      ":-( svdcmp: singular value 3 did not converge: no decomposition\n"}));
        cap.discard();
    }
}

// A detector-like response: each column a full-energy peak (a Gaussian of 2.5 channels) on a
// flat continuum below it; ill-conditioned (about 1e4) as the unfoldings' matrices are.
dmatrix response_like(int n) {
    dmatrix r(1, n, 1, n);
    for (int j = 1; j <= n; ++j) {
        for (int i = 1; i <= n; ++i) {
            const double d = (i - j) / 2.5;
            r[i][j] = std::exp(-0.5 * d * d) + (i < j ? 0.3 / j : 0.0);
        }
    }
    return r;
}

double largest_difference(const dvector& x, const dvector& y, int n, double& largest) {
    double worst = 0.0;
    largest = 0.0;
    for (int j = 1; j <= n; ++j) {
        worst = std::max(worst, std::fabs(x[j] - y[j]));
        largest = std::max(largest, std::fabs(y[j]));
    }
    return worst;
}

TEST(SvdResults, TheInversionAndTheFitAgreeWithTheClassicalDecomposition) {
    const int n = 96;
    const dmatrix r = response_like(n);
    dvector b(1, n), sig(1, n);
    for (int i = 1; i <= n; ++i) {
        double s = 0.0;
        for (int j = 1; j <= n; ++j) s += r[i][j] * (1000.0 + 400.0 * std::sin(0.1 * j));
        b[i] = s + 30.0 * std::cos(1.7 * i); // not quite in the range of the fold
        sig[i] = std::sqrt(b[i]);
    }
    auto reference = [n](dmatrix& u, dvector& w, dmatrix& v) {
        std::vector<double> rw(n + 1);
        ASSERT_EQ(reference_svdcmp(u, n, n, rw, v), 0);
        for (int j = 1; j <= n; ++j) w[j] = rw[j];
    };
    double largest = 0.0;

    // The inversion: x = V·diag(1/w)·Uᵀ·b.
    dmatrix ru = copy_of(r), rv(1, n, 1, n), u = copy_of(r), v(1, n, 1, n);
    dvector rw(1, n), w(1, n), rx(1, n), x(1, n);
    reference(ru, rw, rv);
    ASSERT_TRUE(svdcmp(u, n, n, w, v));
    sv_backsubst(ru, rw, rv, n, n, b, rx);
    sv_backsubst(u, w, v, n, n, b, x);
    const double inversion_difference = largest_difference(x, rx, n, largest);
    EXPECT_LE(inversion_difference, 1e-10 * largest);

    // The fit: the weighted basis decomposed, values below 1e-5 of the largest dropped.
    dmatrix fu(1, n, 1, n), fv(1, n, 1, n);
    dvector fw(1, n), coef(1, n);
    ASSERT_TRUE(sv_fit(b, sig, n, coef, n, fu, fv, fw, r));
    dmatrix gu(1, n, 1, n), gv(1, n, 1, n);
    dvector gw(1, n), gb(1, n), gcoef(1, n);
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= n; ++j) gu[i][j] = r[i][j] * (1.0 / sig[i]);
        gb[i] = b[i] * (1.0 / sig[i]);
    }
    reference(gu, gw, gv);
    double wmax = 0.0;
    for (int j = 1; j <= n; ++j) wmax = std::max(wmax, gw[j]);
    for (int j = 1; j <= n; ++j) {
        if (gw[j] < 1.0e-5 * wmax) gw[j] = 0.0;
    }
    sv_backsubst(gu, gw, gv, n, n, gb, gcoef);
    const double fit_difference = largest_difference(coef, gcoef, n, largest);
    EXPECT_LE(fit_difference, 1e-10 * largest);
}

TEST(SvBacksubst, ZeroSingularValueDropsItsDirection) {
    // U = I, V = I: x_j = b_j / w_j, and 0 where w_j is exactly 0.
    dmatrix u = matrix_of({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
    dmatrix v = copy_of(u);
    dvector w(1, 3), b(1, 3), x(1, 3);
    w[1] = 2.0;
    w[2] = 0.0;
    w[3] = 4.0;
    b[1] = 1.0;
    b[2] = 5.0;
    b[3] = 2.0;
    sv_backsubst(u, w, v, 3, 3, b, x);
    EXPECT_EQ(x[1], 0.5);
    EXPECT_EQ(x[2], 0.0);
    EXPECT_EQ(x[3], 0.5);
}

TEST(SvBacksubst, SolvesANonSingularSystem) {
    const int n = 30;
    const dmatrix a0 = random_matrix(n, n, 21);
    dmatrix u = copy_of(a0);
    dmatrix v(1, n, 1, n);
    dvector w(1, n), b(1, n), x(1, n);
    for (int i = 1; i <= n; ++i) b[i] = std::sin(double(i));
    ASSERT_TRUE(svdcmp(u, n, n, w, v));
    sv_backsubst(u, w, v, n, n, b, x);
    for (int i = 1; i <= n; ++i) {
        double s = 0.0;
        for (int k = 1; k <= n; ++k) s += a0[i][k] * x[k];
        EXPECT_NEAR(s, b[i], 1e-10);
    }
}

TEST(SvFit, IdentityBasisReturnsTheData) {
    const int n = 5;
    dmatrix basis(1, n, 1, n), u(1, n, 1, n), v(1, n, 1, n);
    dvector y(1, n), sig(1, n), coef(1, n), w(1, n);
    for (int i = 1; i <= n; ++i) {
        basis[i][i] = 1.0;
        y[i] = 3.0 * i - 7.0;
        sig[i] = 1.0;
    }
    sv_fit(y, sig, n, coef, n, u, v, w, basis);
    for (int i = 1; i <= n; ++i) EXPECT_NEAR(coef[i], y[i], 1e-14);
}

TEST(SvFit, RankDeficientBasisDropsSmallValuesAndStaysFinite) {
    // Columns 3 = column 1 + column 2: one singular value vanishes.
    const int ndata = 8, ma = 3;
    dmatrix basis(1, ndata, 1, ma), u(1, ndata, 1, ma), v(1, ma, 1, ma);
    dvector y(1, ndata), sig(1, ndata), coef(1, ma), w(1, ma);
    for (int i = 1; i <= ndata; ++i) {
        basis[i][1] = 1.0;
        basis[i][2] = i;
        basis[i][3] = 1.0 + i;
        y[i] = 2.0 + 0.5 * i;
        sig[i] = 0.5 + 0.1 * i;
    }
    sv_fit(y, sig, ndata, coef, ma, u, v, w, basis);
    double wmax = 0.0;
    int zeros = 0;
    for (int j = 1; j <= ma; ++j) {
        wmax = std::max(wmax, w[j]);
        if (w[j] == 0.0) ++zeros;
    }
    EXPECT_EQ(zeros, 1);
    for (int j = 1; j <= ma; ++j) {
        EXPECT_TRUE(w[j] == 0.0 || w[j] >= 1e-5 * wmax);
        EXPECT_TRUE(std::isfinite(coef[j]));
    }
    // The data lie in the span of the basis, so the fit reproduces them.
    for (int i = 1; i <= ndata; ++i) {
        double s = 0.0;
        for (int j = 1; j <= ma; ++j) s += coef[j] * basis[i][j];
        EXPECT_NEAR(s, y[i], 1e-10);
    }
}

} // namespace
} // namespace qv
