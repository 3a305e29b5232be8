#include "files/spectrum_calibration.h"

#include "core/protocol.h"
#include "files/instrument_spectrum.h"

namespace qv {

const char* how_to_calibrate() {
    return "give the spectrum a calibration in keV with calibrate A B [C] (E = A + B ch + C ch^2, "
           "ch from 0)";
}

std::string calibration_problem(const std::vector<double>& calibration, int channels) {
    const calibration_check check = check_calibration(calibration, channels);
    switch (check.what) {
    case calibration_check::kind::usable:
        return {};
    case calibration_check::kind::unset:
        return "it is the vendors' \"no calibration\"";
    case calibration_check::kind::none:
        return "it has no coefficients";
    default:
        return check.reason;
    }
}

std::optional<double> offered_channel_width(const std::vector<double>& calibration, int channels) {
    if (!calibration_problem(calibration, channels).empty()) return std::nullopt;
    return channel_width_of(calibration);
}

metadata_handle calibrated_metadata(const metadata_handle& metadata,
                                    const std::vector<double>& calibration, int channels) {
    const std::string text = calibration_text(calibration) + " keV";
    if (const std::string problem = calibration_problem(calibration, channels); !problem.empty()) {
        write_protocolf(":-( calibrate: %s is no calibration the unfolding can use (%s)",
                        text.c_str(), problem.c_str());
        return nullptr;
    }
    auto out = metadata ? std::make_shared<spectrum_metadata>(*metadata)
                        : std::make_shared<spectrum_metadata>();
    out->calibration = calibration;
    return out;
}

bool set_input_calibration(workspace& ws, const std::vector<double>& calibration) {
    const spectrum_handle input = ws.input_spectrum();
    if (!input) {
        write_protocol(":-( calibrate: no input spectrum");
        return false;
    }
    const metadata_handle calibrated =
        calibrated_metadata(ws.input_metadata(), calibration, input->channels);
    if (!calibrated) return false;
    // The spectrum stays the same item; only its metadata are replaced (not if another spectrum
    // came meanwhile).
    const bool set = ws.modify([&](workspace_items& items) {
        if (items.input_spectrum != input) return false;
        items.input_metadata = calibrated;
        return true;
    });
    if (!set) {
        write_protocol(":-( calibrate: the input spectrum was replaced meanwhile");
        return false;
    }
    write_protocolf(":-) calibration of the input spectrum: %s keV (%d channels, %g to %g keV)",
                    calibration_text(calibration).c_str(), input->channels,
                    calibration_energy(calibration, 0.0),
                    calibration_energy(calibration, input->channels));
    return true;
}

} // namespace qv
