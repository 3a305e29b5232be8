#include "unfold/response_draw.h"

#include <cmath>
#include <vector>

#include "core/protocol.h"
#include "files/instrument_spectrum.h"
#include "unfold/energy_axis.h"

namespace qv {

void shift_counts(vector_inf& y, double channels) {
    const int n = y.count;
    std::vector<double> out(std::size_t(n) + 2, 0.0);
    for (int c = 1; c <= n; ++c) {
        const double from = double(c - 1) + channels; // the moved lower edge, from 0
        const double a = std::floor(from);
        const double frac = from - a;
        const long first = long(a) + 1; // the channel holding the lower edge
        if (first >= 1 && first <= n) out[std::size_t(first)] += (1.0 - frac) * y.vector[c];
        if (first + 1 >= 1 && first + 1 <= n) out[std::size_t(first + 1)] += frac * y.vector[c];
    }
    for (int c = 1; c <= n; ++c) y.vector[c] = out[std::size_t(c)];
}

double input_kev_per_channel(const unfold_inputs& in, const to_do_list& parameters) {
    const int n = in.input_spectrum ? in.input_spectrum->channels : 0;
    if (const std::vector<double>* cal = usable_calibration(in.input_metadata.get(), n)) {
        const double middle = 0.5 * n;
        const double w =
            calibration_energy(*cal, middle + 0.5) - calibration_energy(*cal, middle - 0.5);
        if (w > 0.0) return w;
    }
    return parameters.kev_per_channel;
}

namespace {

spectrum_handle shifted_copy(const SPECTRUM& s, double channels) {
    spectrum_ptr copy = new_spectrum(s.channels);
    if (!copy || !copy_spectrum(&s, copy.get())) return nullptr;
    shift_counts(*copy->vect_y, channels);
    return copy;
}

} // namespace

bool shifted_inputs(const unfold_inputs& in, const to_do_list& parameters, double delta_kev,
                    unfold_inputs& out) {
    out = in;
    const double w = input_kev_per_channel(in, parameters);
    if (!(w > 0.0) || !in.input_spectrum) return false;
    // The counts of energy E sit at the channel of E - delta: moved up by delta.
    out.input_spectrum = shifted_copy(*in.input_spectrum, delta_kev / w);
    if (!out.input_spectrum) return false;
    if (in.background_spectrum && in.background_spectrum->vect_y) {
        // The background, measured with the same detector, is off by as much, on its channels.
        unfold_inputs background;
        background.input_spectrum = in.background_spectrum;
        background.input_metadata = in.background_metadata;
        const double wb = in.background_spectrum->channels == in.input_spectrum->channels
                              ? w
                              : input_kev_per_channel(background, parameters);
        out.background_spectrum = shifted_copy(*in.background_spectrum, delta_kev / wb);
        if (!out.background_spectrum) return false;
    }
    return true;
}

bool shifted_dose(const unfold_inputs& in, const to_do_list& parameters, const dose_tables* tables,
                  double delta_kev, const run_control& control, double& dose) {
    unfold_inputs moved;
    if (!shifted_inputs(in, parameters, delta_kev, moved)) return false;
    protocol_capture quiet_lines; // a replica's lines are not the user's
    silent_ui quiet;
    run_control own;
    unfold_stage st;
    to_do_list par = parameters;
    bool refused = false;
    bool ok = prepare_unfolding(1, moved, par, quiet, st, refused) &&
              starting_values(1, problem_of(st, in), par, st.output->vect_y.get(), quiet, own);
    if (ok && par.use_sand) {
        sand2_spectrum one{st.gross ? st.gross.get() : st.P->vect_y.get(),
                           st.gross ? st.gross_sigma.get() : st.sigma.get(),
                           st.output->vect_y.get()};
        one.background = st.background.get();
        ok = iterate_block({&one, 1}, st, par, control);
    }
    dosis_ptr D = ok ? compute_dose(par, *st.output, tables) : nullptr;
    quiet_lines.discard();
    if (!D) return false;
    dose = D->total_dose;
    return true;
}

} // namespace qv
