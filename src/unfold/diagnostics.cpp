#include "unfold/diagnostics.h"

#include <algorithm>

#include "core/lu.h"
#include "core/protocol.h"
#include "files/spectrum_ascii.h"
#include "unfold/unfold.h"

namespace qv {

namespace {

const char* const no_inverse = ":-( no inverse matrix calculated";
const char* const wrong_dimensions = ":-( something wrong with matrix or vector dimensions";

// The chosen matrix, or null after its message. U and V count only when they hold an inverse
// or decomposition of the response matrix: the zero-filled matrices that an unfolding leaves
// without an inversion, or those of an inversion that failed, have nothing to examine.
const matrix_inf* chosen_matrix(const workspace_items& items, matrix_choice which) {
    switch (which) {
    case matrix_choice::response:
        if (!items.response_matrix) write_protocol(":-( there is no response matrix");
        return items.response_matrix.get();
    case matrix_choice::u:
        if (!items.matrix_u) {
            write_protocol(":-( there is no matrix U");
            return nullptr;
        }
        break;
    case matrix_choice::v:
        if (!items.matrix_v) {
            write_protocol(":-( there is no matrix V");
            return nullptr;
        }
        break;
    }
    if (!items.inverse_valid) {
        write_protocol(no_inverse);
        return nullptr;
    }
    return which == matrix_choice::u ? items.matrix_u.get() : items.matrix_v.get();
}

// The diagonal and off-diagonal extremes of a product that should be the unit matrix.
void report_unit_product(const matrix_inf& P) {
    double min_diag = 1e300, max_diag = -1e300;
    double min_off = 1e300, max_off = -1e300;
    for (int i = 1; i <= P.zeilen; ++i) {
        const double* row = P.matrix.row(i);
        for (int j = 1; j <= P.spalten; ++j) {
            const double e = row[j - 1];
            if (i == j) {
                min_diag = std::min(min_diag, e);
                max_diag = std::max(max_diag, e);
            } else {
                min_off = std::min(min_off, e);
                max_off = std::max(max_off, e);
            }
        }
    }
    write_protocolf(":-O Min:%e Max:%e on Diagonal!", min_diag, max_diag);
    write_protocolf(":-O Min:%e Max:%e beside the diagonal!", min_off, max_off);
}

// V diag(1/w) U^T R, the product of R with its singular value decomposition; null after the
// message. A singular value of 0 leaves its row of the product 0.
matrix_ptr svd_product(const matrix_inf& R, const matrix_inf& U, const matrix_inf& V,
                       const vector_inf& w) {
    matrix_ptr T = duplicate_matrix(U);
    if (!T) {
        write_protocol(":-( test_matrices: no Mem");
        return nullptr;
    }
    if (!transpose_matrix(T.get())) return nullptr;
    matrix_ptr M = mul_m_m(T.get(), &R);
    T.reset();
    if (!M) return nullptr;
    for (int i = 1; i <= M->zeilen; ++i) {
        double inverse = 0.0;
        if (w.vector[i] == 0.0)
            write_protocol(":-( test_matrices: probs with 1/w");
        else
            inverse = 1.0 / w.vector[i];
        double* row = M->matrix.row(i);
        for (int j = 0; j < M->spalten; ++j) row[j] *= inverse;
    }
    return mul_m_m(&V, M.get());
}

} // namespace

bool fold_output(fold_target target, workspace& ws, ui_services& ui) {
    const workspace_items items = ws.items();
    if (!items.output_spectrum) {
        write_protocol(":-( no folded output spectrum");
        return false;
    }
    if (!items.response_matrix) {
        write_protocol(":-( no response matrix");
        return false;
    }
    const matrix_inf& R = *items.response_matrix;
    const vector_inf* out = items.output_spectrum->vect_y.get();
    if (!out || out->count != R.spalten) {
        write_protocol(wrong_dimensions);
        return false;
    }
    vector_ptr folded = mul_m_v(&R, out);
    if (!folded) return false;

    const int n = R.zeilen;
    spectrum_ptr input = new_spectrum(n);
    if (!input) {
        write_protocol(":-(( no Mem");
        ws.set_input_spectrum(nullptr);
        return false;
    }
    for (int i = 1; i <= n; ++i) input->vect_x->vector[i] = i;
    copy_vector(folded.get(), input->vect_y.get());
    if (target == fold_target::graphic)
        show_vector(ui, 1, input->vect_y.get(), "by response matrix folded input vector", 1);
    ws.set_input_spectrum(std::move(input));
    return true;
}

vector_ptr residuum_vector(const matrix_inf* R, const SPECTRUM* input, const SPECTRUM* output) {
    if (!output) {
        write_protocol(":-( no unfolded output spectrum");
        return nullptr;
    }
    if (!R) {
        write_protocol(":-( no response matrix");
        return nullptr;
    }
    if (!input) {
        write_protocol(":-( no folded input spectrum");
        return nullptr;
    }
    vector_ptr folded = mul_m_v(R, output->vect_y.get());
    if (!folded) {
        write_protocol(":-(( no Mem");
        return nullptr;
    }
    const int m = input->vect_y ? input->vect_y->count : 0;
    const int n = folded->count;
    const int c = n > 0 ? m / n : 0;
    vector_ptr difference = pack_vector(input->vect_y.get(), c);
    if (!difference) {
        write_protocol(":-( vector not packed");
        return nullptr;
    }
    scale_vector(difference.get(), 1.0 / c);
    if (!sub_vector(difference.get(), folded.get())) {
        write_protocol(":-(( vector not subtr");
        return nullptr;
    }
    return difference;
}

bool residuum(const matrix_inf* R, const SPECTRUM* input, const SPECTRUM* output, ui_services& ui) {
    vector_ptr difference = residuum_vector(R, input, output);
    if (!difference) return false;
    show_vector(ui, 1, difference.get(), "residuum = folded - response * unfolded", 1);
    return true;
}

bool residuum(const workspace& ws, const to_do_list& record, ui_services& ui) {
    const workspace_items items = ws.items();
    // The spectrum the fold is compared with is the one the unfolding fitted: on the matrix's
    // grid, less the measured background.
    const spectrum_ptr seen = items.input_spectrum && items.output_spectrum && items.response_matrix
                                  ? spectrum_as_unfolded(unfold_inputs_from(items), record)
                                  : nullptr;
    return residuum(items.response_matrix.get(), seen ? seen.get() : items.input_spectrum.get(),
                    items.output_spectrum.get(), ui);
}

std::optional<matrix_choice> trace_menu_choice(int menu_id) {
    switch (menu_id) {
    case 47:
        return matrix_choice::response;
    case 64:
        return matrix_choice::u;
    case 65:
        return matrix_choice::v;
    default:
        return std::nullopt;
    }
}

std::optional<matrix_choice> determinant_menu_choice(int menu_id) {
    switch (menu_id) {
    case 68:
        return matrix_choice::response;
    case 69:
        return matrix_choice::u;
    case 70:
        return matrix_choice::v;
    default:
        return std::nullopt;
    }
}

bool matrix_trace(const workspace& ws, matrix_choice which) {
    const workspace_items items = ws.items();
    const matrix_inf* A = chosen_matrix(items, which);
    if (!A) return false;
    long double trace = 0.0L;
    const int n = std::min(A->zeilen, A->spalten);
    for (int i = 1; i <= n; ++i) trace += A->matrix[i][i];
    write_protocolf(":-O Spur: %25.16e", static_cast<double>(trace));
    return true;
}

bool determinant(const workspace& ws, matrix_choice which) {
    const workspace_items items = ws.items();
    const matrix_inf* A = chosen_matrix(items, which);
    if (!A) return false;
    if (A->zeilen != A->spalten) {
        write_protocol(wrong_dimensions);
        return false;
    }
    const int n = A->zeilen;
    ivector index = make_ivector(1, n);
    matrix_ptr copy = index ? duplicate_matrix(*A) : nullptr;
    if (!index || !copy) {
        write_protocol(":-(( no Mem");
        return false;
    }
    write_protocol(":-) starting LU-decomposition");
    double parity = 1.0;
    if (!ludcmp(copy->matrix, n, index, parity)) return false;
    long double det = parity;
    for (int i = 1; i <= n; ++i) det *= copy->matrix[i][i];
    write_protocolf(":-O determinant: %25.16Le", det);
    return true;
}

void report_condition_number(double smallest, double largest) {
    if (smallest == 0.0) {
        write_protocol(":-( test_matrices: a zero can't calculate condition number");
        return;
    }
    write_protocolf(":-O condition number %e", largest / smallest);
    write_protocolf(":-O Min %e   Max %e", smallest, largest);
}

bool test_matrices(const workspace& ws, const to_do_list& parameters) {
    const workspace_items items = ws.items();
    const matrix_inf* R = items.response_matrix.get();
    const matrix_inf* U = items.matrix_u.get();
    const matrix_inf* V = items.matrix_v.get();
    const vector_inf* w = items.diagonal_w ? items.diagonal_w->vect_y.get() : nullptr;
    const int method = parameters.inversion_method;

    if (method == 5) {
        write_protocol(":-( there is no response matrix");
        return false;
    }
    if (method < 1 || method > 5) {
        write_protocol(":-( inversion method expected");
        return false;
    }
    if (!R || !U || (method == 1 && (!V || !w))) {
        write_protocol(":-( I can't compute without input!");
        return false;
    }
    if (!items.inverse_valid) {
        write_protocol(no_inverse);
        return false;
    }
    const bool fits =
        method == 1 ? U->zeilen == R->zeilen && w->count == U->spalten && V->spalten == U->spalten
                    : U->zeilen == R->spalten;
    if (!fits) {
        write_protocol(wrong_dimensions);
        return false;
    }
    const double largest = querymax_matrix(R);
    const double smallest = querymin_matrix(R);
    matrix_ptr product = method == 1 ? svd_product(*R, *U, *V, *w) : mul_m_m(R, U);
    report_condition_number(smallest, largest);
    if (!product) return false;
    report_unit_product(*product);
    return true;
}

bool view_transmission(const to_do_list& parameters, ui_services& ui) {
    const std::string name = field_text(parameters.transmission_file);
    spectrum_ptr s = read_spectrum_ascii(name.c_str(), parameters.comment_char);
    if (!s) {
        write_protocol(":-( something wrong with file for transmission calculation");
        return false;
    }
    show_vector(ui, 1, s->vect_y.get(), "for transmission calculation used vector", 0);
    return true;
}

} // namespace qv
