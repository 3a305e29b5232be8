/*
 * Builds an input spectrum as a sum of response matrix columns. Each operation prepares a complete
 * spectrum first and then hands it to the workspace.
 */
#include "unfold/basevector.h"

#include "core/protocol.h"

namespace qv {

namespace {

spectrum_ptr zero_spectrum(int r) {
    spectrum_ptr s = new_spectrum(r);
    if (!s) {
        write_protocol(":-(( no Mem");
        return nullptr;
    }
    for (int i = 1; i <= r; ++i) s->vect_x->vector[i] = i;
    return s;
}

} // namespace

bool basevector_clear(workspace& ws) {
    const matrix_handle R = ws.response_matrix();
    if (!R) return false;
    spectrum_ptr s = zero_spectrum(R->zeilen);
    ws.set_input_spectrum(std::move(s)); // the old one is released either way
    // On lack of memory a null spectrum was stored, so reading it back tells whether the clearing
    // worked.
    return ws.input_spectrum() != nullptr;
}

bool basevector_add(workspace& ws, int k, ui_services& ui) {
    const workspace_items items = ws.items();
    if (!items.response_matrix) return false;
    const matrix_inf& R = *items.response_matrix;
    const int r = R.zeilen;
    if (k < 1 || k > R.spalten) {
        write_protocolf(":-( vector number must be between 1 and %d", int(R.spalten));
        return false;
    }
    spectrum_ptr s;
    if (items.input_spectrum) {
        // The loop below runs over all r rows, so the spectrum must have exactly that many
        // channels.
        if (items.input_spectrum->channels != r) {
            write_protocol(":-( clear matrix!");
            ui.beep(440, 50);
            return false;
        }
        // The sum is formed in a copy; if that fails, the workspace keeps its input unchanged.
        s = duplicate_spectrum(*items.input_spectrum);
        if (!s) {
            write_protocol(":-(( no Mem");
            return false;
        }
    } else {
        s = zero_spectrum(r);
        if (!s) return false;
    }
    for (int i = 1; i <= r; ++i) {
        s->vect_x->vector[i] = i;
        // With k = 2, y[1] = 1 and R[1][2] = 0.5, channel 1 becomes 1.5; adding the same column
        // again gives 2.
        s->vect_y->vector[i] += R.matrix[i][k];
    }
    ws.set_input_spectrum(std::move(s));
    return true;
}

} // namespace qv
