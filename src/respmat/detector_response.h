// The response matrix of a described detector: the photon transport run for every energy bin of
// the user's grid (the deposited-energy spectrum, kept unbroadened), then broadened with the
// detector's resolution and reduced to the matrix's rows, with the Monte Carlo standard error of
// every element.
//
// Column J covers the incident energies ((J - 1) c w, J c w] (c input channels of w keV per row);
// its photons have energies uniform in the bin. Element (I, J) is the mean count per input
// channel of row I per unit fluence in bin J (on the detector's front for the beams, of the field
// for the isotropic case), as the unfolding's reduction by channel means expects.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/containers.h"
#include "model/run_control.h"
#include "model/workspace.h"
#include "respmat/detector_description.h"
#include "respmat/photon_transport.h"

namespace qv {

// Histories run with one random stream; the same seed, column and block give the same numbers
// on any thread.
inline constexpr long long histories_per_block = 4096;
inline constexpr long long default_detector_histories = 100000;

struct deposition_request {
    int channels = 0;           // input channels of the grid
    double kev_per_channel = 0; // their width
    int columns = 0;            // energy bins (a divisor of channels)
    long long histories = 0;    // per column
    std::uint64_t seed = 1;
    unsigned threads = 0; // 0: numerics_threads()
    const run_control* control = nullptr;
};

// The unbroadened deposition: counts[(J - 1) * channels + (i - 1)] histories of column J that
// left an energy in input channel i.
struct detector_deposition {
    int channels = 0;
    double kev_per_channel = 0.0;
    int columns = 0;
    long long histories = 0;
    double area_cm2 = 0.0;
    std::vector<std::uint64_t> counts;

    std::uint64_t count(int i, int j) const {
        return counts[std::size_t(j - 1) * std::size_t(channels) + std::size_t(i - 1)];
    }
};

// Runs the transport; none after a message, or without one when cancelled.
std::optional<detector_deposition> transport_deposition(const photon_transport& transport,
                                                        const deposition_request& request);

// The deposition broadened with the resolution (a Gaussian of the FWHM at each channel's
// energy; the part below zero energy folded back onto the grid, the part above its top lost as
// in an analyser) and reduced to `rows` rows (a divisor of the channels).
struct detector_matrix {
    matrix_ptr response;
    matrix_ptr errors; // the standard errors of the elements
};
detector_matrix broaden_deposition(const detector_deposition& deposition,
                                   const detector_description& resolution, int rows);

// The broadened spectrum of one column on the input channels (index 0 unused), for checks.
std::vector<double> broadened_column(const detector_deposition& deposition,
                                     const detector_description& resolution, int column);

// The command: reads the description at path, makes the response on its grid (or the record's
// kev_per_channel with 1024 channels) with matrix_dimension rows, and puts it into the
// workspace as the response matrix with its grid, its errors and its origin; inverts it when an
// inversion method is set. histories 0: the description's, else 100000. Refused with a message
// naming the key, the workspace unchanged, when an input is not usable.
bool detector_response_command(workspace& ws, const to_do_list& record, const std::string& path,
                               long long histories, const run_control& control,
                               unsigned threads = 0);

} // namespace qv
