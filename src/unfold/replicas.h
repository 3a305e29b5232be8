// The uncertainty of an unfolding from Poisson replicas of its measured spectrum.
//
// With the option `replicas` = N (2 to 10000) and `replica_seed` = s, N replicas of the measured
// spectrum are drawn channel by channel from Poisson distributions whose means are the measured
// counts (a count of 0 stays 0; a non-integer count is the mean of its distribution; a negative
// or undefined count gives 0 in every replica). With subtract_measured_background the measured
// background is drawn too, for every replica and independently of the spectrum (each channel
// from its own Poisson mean, the background's counts), and subtracted from it like the measured
// one: the band then holds the background's counting noise. With response_efficiency_sigma = s
// each replica also draws the response's efficiency 1 + s z (z standard normal, after its counts
// from the same generator; drawn again while below 0.05): the response scaled by it fits the
// same means with the fluence divided by it, so the replica's fluence and dose are divided by
// it, and the band holds the parts of the dose's sigma: the counts and background alone (the
// replicas' doses before the division), the response's parameters alone (the measured dose
// divided by the drawn efficiencies), and the total. With response_calibration_sigma_kev = s each
// replica also draws a calibration offset s z keV (after the efficiency) and takes its counts and
// background moved by it (response_draw.h); the calibration's part is taken to first order, from
// the measured dose's change between the spectrum moved by +s and -s keV. Each replica goes
// through the same
// preparation, starting values, SAND II and dose as the measured spectrum; the replicas' SAND II
// iterations run together, a block of replicas per pass over the response matrix. The result per
// energy bin is the standard deviation of the replicas' fluence and dose spectra, and of their
// total doses.
//
// Random numbers: replica r draws from its own std::mt19937_64, seeded with
// replica_stream_seed(s, r) (a SplitMix64 mix of the seed and the replica number), so that a
// replica's counts depend on nothing but s and r: a run gives the same band on any number of
// threads, and on any machine whose C library gives the same exp and log (the sampler's only
// library calls, with sqrt and cos for the response's normal draws; the file is built without
// contracted multiply-adds). The Poisson sampler is this
// unit's own (the standard library's distribution classes differ between libraries):
//   - uniform numbers in [0, 1): the upper 53 bits of the engine's output times 2^-53;
//   - a mean below 10: multiplication of uniform numbers until the product falls to
//     exp(-mean) or below (Knuth), the number of factors before that is the count;
//   - a mean of 10 or more: the transformed rejection with squeeze of W. Hoermann, "The
//     transformed rejection method for generating Poisson random variables", Insurance:
//     Mathematics and Economics 12 (1993) 39-45 (PTRS), with log k! from its Stirling series.
#pragma once

#include <cstdint>
#include <random>
#include <string>

#include "unfold/unfold.h"

namespace qv {

// The seed of replica r's generator for the seed s.
std::uint64_t replica_stream_seed(std::int32_t seed, int replica);

class poisson_sampler {
public:
    explicit poisson_sampler(std::uint64_t seed) : engine_(seed) {}
    // A uniform number in [0, 1).
    double uniform();
    // A count drawn from the Poisson distribution of the given mean (finite and above 0).
    double draw(double mean);

private:
    std::mt19937_64 engine_;
};

// Replica r of the counts y[1..n] (seed s): 0 where a count is 0, negative or not a number.
void draw_replica(const vector_inf& counts, std::int32_t seed, int replica, vector_inf& out);

// Draws and unfolds the replicas that `parameters` asks for and returns their band; `output`
// and `dose` are the measured spectrum's own results (dose null when none was computed). The
// replicas write no iteration lines and show nothing; the protocol gets one line per tenth of
// the replicas done. A stop request ends them ("no uncertainty computed"), closing ends them
// silently: no band then, and none either when a replica cannot be unfolded.
band_handle uncertainty_replicas(const unfold_inputs& in, const to_do_list& parameters,
                                 const dose_tables* tables, const SPECTRUM& output,
                                 const dosis_struct* dose, run_control& control);

// The band as a text file: one comment line (the record's comment character, "#" for a zero
// one), then per bin "%e %e %e %e %e %d": x, fluence, its sigma, dose, its sigma, and the mark
// no_spread (1 where all replicas gave the same fluence, so the sigma of 0 says nothing),
// followed by " %e", the bin's energy in keV, where the band's calibration is known. False
// after ":-( band file not written" when the file cannot be written.
bool write_band_file(const std::string& path, const uncertainty_band& band, char comment_char);

// ":-O Dose uncertainty: %7.3le [Sv] (1 sigma, %d replicas, %.1f %%)".
std::string uncertainty_line(const uncertainty_band& band);
// With the response drawn too (band.has_parts): ":-O Dose uncertainty parts (1 sigma): counting
// and background %.2f %%, response parameters %.2f %%, total %.2f %%", of the dose.
std::string uncertainty_parts_line(const uncertainty_band& band);

} // namespace qv
