// Where one result came from and what it came to: the provenance lines of an output file's
// header, the rows of a batch summary and the JSON summary of an unfolding. Plain data; the
// unfolding fills it in, the writers and the re-run read it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv {

struct provenance {
    std::string program; // the version text of the program, with its commit
    std::string date;    // of the unfolding, UTC, ISO 8601 ("2027-01-02T06:40:00Z")

    // The input spectrum's file: as item_origin's kind, path, format, index and digest.
    std::string input_kind, input_path, input_format, input_sha256;
    int input_index = 0;
    std::optional<double> live_time; // seconds, when the file gives it
    std::vector<double> calibration; // keV over the channel index, when the file gives one
    // With calibrate_from_lines, for a file calibrated from its own lines: each line matched
    // ("K-40 1460.8 keV") with its residual in keV; empty otherwise.
    std::vector<std::pair<std::string, double>> calibration_lines;

    // The measured background subtracted from the input (subtract_measured_background): its
    // file, digest and the spectrum's number as import-background took it; empty without one.
    std::string background_path, background_sha256;
    int background_index = 0;

    // The response matrix: its origin (kind "rsp", "ascii", "cdte", "program"; empty when it is
    // not known), the origin's file or program digest, the model's options, and the digest of
    // the matrix as used.
    std::string matrix_kind, matrix_path, matrix_source_sha256, matrix_options, matrix_sha256;
    int matrix_dimension = 0;

    // The 648-byte parameter record as hexadecimal digits, and its digest.
    std::string record_hex, record_sha256;

    // The results. Without a dose the dose fields are empty; without replicas the sigmas are.
    std::optional<double> dose, sigma_dose, dose_rate, sigma_dose_rate;
    std::optional<double> chi2_per_n; // of the iteration's last step
    int iterations = 0;
    std::string stop;   // why the iteration ended; empty when it did not run
    std::string method; // "SAND II" or "MLEM"; empty when no iteration ran
    // The fit-quality gate's figures of the result and its verdict ("good", "poor",
    // "accepted"); empty when it was not assessed.
    std::optional<double> deviance_per_n, expected_deviance_per_n, misplaced_share,
        beyond_noise_share;
    std::string fit;
    int replicas = 0, seed = 0;
    // With replicas and a dose: H*(10), H_p(10), H_p(0.07) from the one set of replicas, each
    // with its sigma and its correlation with every quantity of the list, and the covariance
    // (Sv^2) in the same order; empty otherwise.
    struct dose_quantity {
        std::string name;
        double dose = 0.0, sigma = 0.0;
        std::vector<double> covariance, correlation;
    };
    std::vector<dose_quantity> dose_quantities;
    // Where the replicas drew the response too: the parts of sigma_dose (Sv), the counts and
    // background alone and the response's parameters alone; empty otherwise.
    std::optional<double> sigma_counting, sigma_response_parameters;
    // The digest of the result's numbers: x and fluence, the dose spectrum, the band's sigmas.
    std::string results_sha256;
};
using provenance_handle = std::shared_ptr<const provenance>;

} // namespace qv
