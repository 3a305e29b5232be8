#include "unfold/inversion.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/gauss_jordan.h"
#include "core/lu.h"
#include "core/protocol.h"
#include "core/svd.h"

namespace qv {

namespace {

// The columns of R that hold nothing or next to nothing (a sum of magnitudes at most 1e-12 of
// the largest column's): the lowest energy bins of a detector behind a window, which no photon
// reaches. An inversion can give them nothing back.
std::vector<int> empty_columns(const matrix_inf& R) {
    std::vector<double> sums(std::size_t(R.spalten) + 1, 0.0);
    double largest = 0.0;
    for (int j = 1; j <= R.spalten; ++j) {
        for (int i = 1; i <= R.zeilen; ++i) sums[std::size_t(j)] += std::fabs(R.matrix[i][j]);
        largest = std::max(largest, sums[std::size_t(j)]);
    }
    std::vector<int> empty;
    for (int j = 1; j <= R.spalten; ++j)
        if (sums[std::size_t(j)] <= 1e-12 * largest) empty.push_back(j);
    return empty;
}

// "1 .. 3, 7" for the columns' numbers.
std::string column_list(const std::vector<int>& columns) {
    std::string text;
    for (std::size_t k = 0; k < columns.size();) {
        std::size_t e = k;
        while (e + 1 < columns.size() && columns[e + 1] == columns[e] + 1) ++e;
        if (!text.empty()) text += ", ";
        text += std::to_string(columns[k]);
        if (e > k) text += " .. " + std::to_string(columns[e]);
        k = e + 1;
    }
    return text;
}

} // namespace

std::optional<inversion_result> invert_matrix(const matrix_inf* R, int method,
                                              const numerics_hooks& hooks) {
    if (!R) {
        write_protocol(":-( calc_inverse: no response matrix");
        return std::nullopt;
    }
    if (method == 0) {
        write_protocol(":-( calc_inverse: choose an inversion method in option notebook");
        return std::nullopt;
    }
    if (method == 5) {
        write_protocol(":-( you can't calculate the inverse if you don't have an response matrix");
        return std::nullopt;
    }
    const int n = R->zeilen;
    inversion_result r;
    r.matrix_u = new_matrix(n, n);
    if (!r.matrix_u) {
        write_protocol(":-(( calc_inverse: no Mem for U!");
        return r;
    }
    r.matrix_v = new_matrix(n, n);
    if (!r.matrix_v) {
        write_protocol(":-(( calc_inverse: no Mem for V!");
        return r;
    }
    r.diagonal_w = new_spectrum(n);
    if (!r.diagonal_w) {
        write_protocol(":-(( calc_inverse: no Mem for W!");
        return r;
    }
    ivector index = make_ivector(1, n);
    if (!index) {
        write_protocol(":-(( calc_inverse: no Mem");
        return r;
    }
    for (int i = 1; i <= n; ++i) r.diagonal_w->vect_x->vector[i] = i;
    // Some methods step over a NaN or an infinity and give finite numbers that are no inverse.
    if (const std::size_t bad = count_not_finite(R)) {
        write_protocolf(":-( response matrix: %d elements are not finite numbers", int(bad));
        write_protocol(":-( calc_inverse: matrix not inverted!");
        return r;
    }
    write_protocol(":-) calc_inverse: starting response matrix inversion");
    // Empty columns make the matrix singular: the decomposition gives them the singular value 0
    // (exactly: their elements are set to 0 in its copy, so that round-off in them cannot keep
    // the sweeps from converging); the other methods cannot invert such a matrix.
    const std::vector<int> empty = empty_columns(*R);
    if (!empty.empty())
        write_protocolf(":-O calc_inverse: %d columns of the response matrix are empty or nearly "
                        "empty (%s): %s",
                        int(empty.size()), column_list(empty).c_str(),
                        method == 1 ? "their singular values are 0, the unfolding gets no "
                                      "fluence there from the inverse"
                                    : "the matrix is singular; inversion_method=1 (singular value "
                                      "decomposition) inverts the rest");
    if (!empty.empty() && method != 1) {
        // An elimination would divide by round-off and call the result an inverse.
        write_protocol(":-( calc_inverse: matrix not inverted!");
        return r;
    }

    // The success line of the method, written once the result is known to be an inverse.
    const char* success = nullptr;
    switch (method) {
    case 1:
        copy_matrix(R, r.matrix_u.get());
        for (int j : empty)
            for (int i = 1; i <= n; ++i) r.matrix_u->matrix[i][j] = 0.0;
        r.inverted = svdcmp(r.matrix_u->matrix, n, n, r.diagonal_w->vect_y->vector,
                            r.matrix_v->matrix, hooks);
        // The singular values of the empty columns are 0 but for round-off, which the back
        // substitution would divide by: those whose right singular vector lies in the empty
        // columns are set to 0.
        if (r.inverted && !empty.empty())
            for (int k = 1; k <= n; ++k) {
                double weight = 0.0;
                for (int j : empty) weight += r.matrix_v->matrix[j][k] * r.matrix_v->matrix[j][k];
                if (weight > 0.5) r.diagonal_w->vect_y->vector[k] = 0.0;
            }
        success = ":-) calc_inverse: matrix inverted by singular value decomposition!";
        break;
    case 2: {
        copy_matrix(R, r.matrix_v.get());
        double parity = 0.0;
        if (!ludcmp(r.matrix_v->matrix, n, index, parity, hooks)) break;
        if (!lu_inverse(r.matrix_v->matrix, n, index, r.matrix_u->matrix, hooks)) break;
        // The scratch vector of the column-by-column substitution keeps the last column.
        for (int i = 1; i <= n; ++i) r.diagonal_w->vect_y->vector[i] = r.matrix_u->matrix[i][n];
        r.inverted = true;
        success = ":-) calc_inverse: matrix inverted by LU-decomposition!";
        break;
    }
    case 3:
        copy_matrix(R, r.matrix_u.get());
        r.inverted = gauss_jordan(r.matrix_u->matrix, n, nullptr, 0, hooks);
        success = ":-) calc_inverse: matrix inverted Gau\xC3\x9F-Jordan!";
        break;
    case 4: {
        ldmatrix_ptr wide = convert_2_ldmatrix(R);
        if (!wide) {
            write_protocol(":-(( no Mem");
            return r;
        }
        r.inverted = gauss_jordan_ld(wide->matrix, n, nullptr, 0, hooks);
        if (r.inverted) {
            matrix_ptr narrow = convert_2_matrix(wide.get());
            r.inverted = narrow != nullptr;
            if (narrow) r.matrix_u = std::move(narrow);
            success = ":-) calc_inverse: matrix inverted Gau\xC3\x9F-Jordan! (long double)";
        }
        break;
    }
    default:
        write_protocol(":-) calc_inverse: no correct inversion method");
        return r;
    }
    if (hooks.cancelled()) return std::nullopt;
    // A result with a NaN or an infinity in it (from such an element of R, or from an overflow)
    // is no inverse: nothing may use it as one.
    if (r.inverted && (count_not_finite(r.matrix_u.get()) != 0 ||
                       (method == 1 && (count_not_finite(r.matrix_v.get()) != 0 ||
                                        count_not_finite(r.diagonal_w->vect_y.get()) != 0))))
        r.inverted = false;
    write_protocol(r.inverted ? success : ":-( calc_inverse: matrix not inverted!");
    return r;
}

bool calc_inverse(workspace& ws, const to_do_list& parameters, const numerics_hooks& hooks) {
    const matrix_handle R = ws.response_matrix();
    std::optional<inversion_result> r = invert_matrix(R.get(), parameters.inversion_method, hooks);
    if (!r) return false;
    ws.modify([&](workspace_items& items) {
        items.matrix_u = std::move(r->matrix_u);
        items.matrix_v = std::move(r->matrix_v);
        items.diagonal_w = std::move(r->diagonal_w);
        // The inverse belongs to R only if nobody replaced R meanwhile.
        items.inverse_valid = r->inverted && items.response_matrix == R;
    });
    return r->inverted;
}

} // namespace qv
