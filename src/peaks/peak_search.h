// The search for peaks in a spectrum of counts: a matched filter, a Gaussian with its mean taken
// off (zero area, so that a linear continuum gives nothing), run at widths from a channel up,
// each output divided by its own Poisson noise. A candidate is a channel where the best of the
// widths reaches the threshold (in standard deviations) and no channel within one width of it
// does better.
//
// Positions are channel coordinates counted from 0: channel i (one-based channel i + 1 of the
// spectrum) spans [i, i + 1), so its middle is i + 0.5 and a calibration E(x) gives the energy of
// a position x directly.
#pragma once

#include <vector>

namespace qv {

struct peak_search_options {
    double threshold = 5.0;  // significance in standard deviations
    double min_sigma = 0.7;  // the narrowest filter, channels (Gaussian sigma)
    double max_sigma = 40.0; // the widest filter, channels
};

struct peak_candidate {
    double centroid = 0.0;       // channel coordinate of the peak's middle
    double sigma = 0.0;          // the width of the filter that saw it best, channels
    double area = 0.0;           // net counts estimated by that filter
    double significance = 0.0;   // the filter's output over its standard deviation
    double detected_sigma = 0.0; // the narrowest filter that found it, channels
};

// The candidates of counts (channel 1 first), by rising channel. Negative counts are taken as 0.
std::vector<peak_candidate> search_peaks(const std::vector<double>& counts,
                                         const peak_search_options& options = {});

} // namespace qv
