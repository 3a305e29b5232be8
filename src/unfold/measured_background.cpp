#include "unfold/measured_background.h"

#include <cmath>

#include "core/protocol.h"
#include "files/instrument_spectrum.h"
#include "unfold/energy_axis.h"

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

bool subtract_measured_background(const unfold_inputs& in, vector_inf& counts,
                                  std::vector<double>* scaled) {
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
    const std::vector<double>* gross_cal = usable_calibration(gross_meta, n);
    const std::vector<double>* background_cal = usable_calibration(background_meta, b.count);
    // The background's counts on the spectrum's channels: as they are where both have the same
    // channels, else shared onto the spectrum's calibration by the overlap of the channels.
    std::vector<double> on_spectrum(b.vector.data(), b.vector.data() + b.count);
    if (gross_cal && background_cal &&
        !(b.count == n && same_calibration(*gross_cal, *background_cal, n))) {
        const double low = calibration_energy(*gross_cal, 0.0);
        const double high = calibration_energy(*gross_cal, n);
        const double width = (high - low) / n;
        const double b_low = calibration_energy(*background_cal, 0.0);
        const double b_high = calibration_energy(*background_cal, b.count);
        if (b_low > low + width || b_high < high - width) {
            write_protocolf(":-( measured background: it covers %.6g to %.6g keV, the spectrum "
                            "%.6g to %.6g keV: not subtracted",
                            b_low, b_high, low, high);
            return false;
        }
        on_spectrum = rebin_counts_onto(b.vector.data(), b.count, *background_cal, *gross_cal, n);
        write_protocolf(":-O measured background: rebinned from %s keV (%d channels) to the "
                        "spectrum's %s keV (%d channels)",
                        calibration_text(*background_cal).c_str(), b.count,
                        calibration_text(*gross_cal).c_str(), n);
    } else if (b.count != n) {
        write_protocolf(":-( measured background: %d channels, the spectrum %d: not subtracted",
                        b.count, n);
        return false;
    } else if (background_cal && !gross_cal) {
        // Channel by channel, as for two spectra of the program's own files; the user is told
        // that the background's energies played no part.
        write_protocolf(":-O measured background: its calibration %s keV is not used (the "
                        "spectrum has none): subtracted channel by channel",
                        calibration_text(*background_cal).c_str());
    } else if (gross_cal && !background_cal) {
        write_protocolf(":-O measured background: it has no usable calibration, the spectrum's "
                        "%s keV is not compared: subtracted channel by channel",
                        calibration_text(*gross_cal).c_str());
    }
    const double scale = *gross_meta->live_time / *background_meta->live_time;
    bool any = false;
    for (int i = 1; i <= n; ++i)
        any = any || counts.vector[i] - scale * on_spectrum[std::size_t(i - 1)] > 0.0;
    if (!any) {
        write_protocol(":-( measured background: no counts left, the background exceeds the "
                       "spectrum in every channel");
        return false;
    }
    for (int i = 1; i <= n; ++i) counts.vector[i] -= scale * on_spectrum[std::size_t(i - 1)];
    if (scaled) {
        scaled->resize(std::size_t(n));
        for (int i = 1; i <= n; ++i)
            (*scaled)[std::size_t(i - 1)] = scale * on_spectrum[std::size_t(i - 1)];
    }
    return true;
}

} // namespace qv
