// The cancel hook of the decompositions: a set flag ends each routine with "not done" and no
// message; an unset flag changes nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <random>

#include "core/gauss_jordan.h"
#include "core/lu.h"
#include "core/svd.h"
#include "support/matrices.h"
#include "support/protocol_lines.h"

namespace qv {
namespace {

using test::copy_of;
using test::matrix_of;

// Diagonally dominant: every decomposition of it runs to its end.
dmatrix random_matrix(int n) {
    dmatrix a = test::random_matrix(n, n, 11u);
    for (int i = 1; i <= n; ++i) a[i][i] += 4.0;
    return a;
}

TEST(CancelHook, EveryDecompositionStopsWithoutAMessage) {
    constexpr int n = 64;
    using routine = std::function<bool(const numerics_hooks&)>;
    struct named {
        const char* name;
        routine run;
    };
    const named routines[] = {
        {"gauss_jordan",
         [](const numerics_hooks& h) {
             dmatrix a = random_matrix(n);
             return gauss_jordan(a, n, nullptr, 0, h);
         }},
        {"gauss_jordan_ld",
         [](const numerics_hooks& h) {
             const dmatrix d = random_matrix(n);
             ldmatrix a(1, n, 1, n);
             for (int i = 1; i <= n; ++i)
                 for (int j = 1; j <= n; ++j) a[i][j] = d[i][j];
             return gauss_jordan_ld(a, n, nullptr, 0, h);
         }},
        {"ludcmp",
         [](const numerics_hooks& h) {
             dmatrix a = random_matrix(n);
             ivector indx(1, n);
             double d;
             return ludcmp(a, n, indx, d, h);
         }},
        {"svdcmp",
         [](const numerics_hooks& h) {
             dmatrix a = random_matrix(n), v(1, n, 1, n);
             dvector w(1, n);
             return svdcmp(a, n, n, w, v, h);
         }},
        {"sv_fit",
         [](const numerics_hooks& h) {
             const dmatrix basis = random_matrix(n);
             dmatrix u(1, n, 1, n), v(1, n, 1, n);
             dvector y(1, n), sig(1, n), coef(1, n), w(1, n);
             for (int i = 1; i <= n; ++i) {
                 y[i] = i;
                 sig[i] = 1.0;
             }
             return sv_fit(y, sig, n, coef, n, u, v, w, basis, h);
         }},
    };
    std::atomic<bool> flag{false};
    const numerics_hooks hooks{&flag};
    for (const named& r : routines) {
        SCOPED_TRACE(r.name);
        test::captured_protocol protocol;
        flag = false;
        EXPECT_TRUE(r.run(hooks));
        flag = true;
        EXPECT_FALSE(r.run(hooks));
        EXPECT_TRUE(protocol.lines().empty());
    }
}

} // namespace
} // namespace qv
