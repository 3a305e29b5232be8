#include "unfold/measured_background.h"

#include <cmath>

#include "core/protocol.h"
#include "files/instrument_spectrum.h"

namespace qv {

bool same_calibration(const std::vector<double>& a, const std::vector<double>& b, int channels) {
    const double n = double(channels);
    const double width = std::fabs(calibration_energy(a, n) - calibration_energy(a, 0.0)) / n;
    // The energies of a polynomial of low degree agree everywhere when they agree at these.
    for (double at : {0.0, 0.25 * n, 0.5 * n, 0.75 * n, n})
        if (!(std::fabs(calibration_energy(a, at) - calibration_energy(b, at)) <= 0.01 * width))
            return false;
    return true;
}

bool subtract_measured_background(const unfold_inputs& in, vector_inf& counts) {
    const spectrum_handle& background = in.background_spectrum;
    if (!background || !background->vect_y) {
        write_protocol(":-( sorry, no measured background");
        return false;
    }
    const spectrum_metadata* gross_meta = in.input_metadata.get();
    const spectrum_metadata* background_meta = in.background_metadata.get();
    if (!gross_meta || !usable_live_time(gross_meta->live_time)) {
        write_protocol(":-( measured background: the live time of the spectrum is not known");
        return false;
    }
    if (!background_meta || !usable_live_time(background_meta->live_time)) {
        write_protocol(":-( measured background: the live time of the background is not known");
        return false;
    }
    const vector_inf& b = *background->vect_y;
    const int n = counts.count;
    if (b.count != n) {
        write_protocolf(":-( measured background: %d channels, the spectrum %d: not subtracted",
                        b.count, n);
        return false;
    }
    const std::vector<double>& gross_cal = gross_meta->calibration;
    const std::vector<double>& background_cal = background_meta->calibration;
    if (!gross_cal.empty() && !background_cal.empty() &&
        !same_calibration(gross_cal, background_cal, n)) {
        write_protocolf(":-( measured background: calibration %s keV, the spectrum's %s keV: not "
                        "subtracted",
                        calibration_text(background_cal).c_str(),
                        calibration_text(gross_cal).c_str());
        return false;
    }
    const double scale = *gross_meta->live_time / *background_meta->live_time;
    bool any = false;
    for (int i = 1; i <= n; ++i) any = any || counts.vector[i] - scale * b.vector[i] > 0.0;
    if (!any) {
        write_protocol(":-( measured background: no counts left, the background exceeds the "
                       "spectrum in every channel");
        return false;
    }
    for (int i = 1; i <= n; ++i) counts.vector[i] -= scale * b.vector[i];
    return true;
}

} // namespace qv
