// The uncertainty of an unfolded spectrum from Poisson replicas of its measured spectrum: per
// energy bin the standard deviation of the replicas' fluence and dose spectra, and of their
// total doses, beside the values of the measured spectrum's own unfolding.
#pragma once

#include <memory>
#include <vector>

namespace qv {

struct uncertainty_band {
    int replicas = 0; // the number of replicas that were unfolded
    int seed = 0;     // replica_seed
    // Per bin, the first bin first: the bin's position, the fluence and the dose spectrum of the
    // measured spectrum, and the standard deviations over the replicas (n - 1 in the
    // denominator). The dose columns are 0 when no dose was computed.
    std::vector<double> x, fluence, sigma_fluence, dose, sigma_dose;
    // Per bin, 1 where every replica gave the same fluence (a bin held at 0, or one the data do
    // not reach): its sigma of 0 is no uncertainty but a mark that the replicas say nothing.
    std::vector<unsigned char> no_spread;
    bool has_dose = false;
    // keV per channel of the dose spectrum (the bin of position x lies at E = x k - w / 2, w the
    // bin width); 0 when no dose was computed.
    double kev_per_channel = 0.0;
    double total_dose = 0.0;
    double sigma_total_dose = 0.0; // of everything the replicas drew
    double mean_total_dose = 0.0;  // the replicas' mean total dose
    // The parts of the dose's sigma, where the replicas drew the response too: the counts and
    // the background alone, and the response's parameters alone.
    bool has_parts = false;
    double sigma_counting = 0.0, sigma_response_parameters = 0.0;

    // The replicas' fluence spectra themselves, replica after replica (replicas x bins): the
    // low-rank form of the bins' covariance (covariance.h).
    std::vector<double> replica_fluence;
    // With a dose: H*(10), H_p(10) and H_p(0.07) of the measured spectrum's fluence and of every
    // replica's (those the dose tables give; H_p at the record's direction, else at 0 degrees),
    // their covariance and correlation over the same replicas (row-major, quantities x
    // quantities).
    struct dose_quantity {
        const char* name = "";
        double dose = 0.0, sigma = 0.0;
    };
    std::vector<dose_quantity> quantities;
    std::vector<double> quantity_covariance, quantity_correlation;
};

using band_handle = std::shared_ptr<const uncertainty_band>;

} // namespace qv
