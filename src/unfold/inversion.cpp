#include "unfold/inversion.h"

#include "core/gauss_jordan.h"
#include "core/lu.h"
#include "core/protocol.h"
#include "core/svd.h"

namespace qv {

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

    // The success line of the method, written once the result is known to be an inverse.
    const char* success = nullptr;
    switch (method) {
    case 1:
        copy_matrix(R, r.matrix_u.get());
        r.inverted = svdcmp(r.matrix_u->matrix, n, n, r.diagonal_w->vect_y->vector,
                            r.matrix_v->matrix, hooks);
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
