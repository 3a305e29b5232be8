// The library of gamma lines that a spectrum is calibrated from (data/lines/lines.txt): the
// common check sources and the natural background, each line with its energy, its intensity and
// their uncertainties.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct gamma_line {
    std::string source;  // the check source or the decay series ("Cs-137", "U-238")
    std::string nuclide; // the emitter ("Bi-214"; "e+e-" for annihilation)
    double energy = 0.0, energy_sigma = 0.0;       // keV
    double intensity = 0.0, intensity_sigma = 0.0; // photons per 100 decays of the source
    // "Bi-214 609.3 keV", "annihilation 511.0 keV"
    std::string name() const;
};

struct line_library {
    std::vector<gamma_line> lines; // by rising energy
};

// The library from its text: one line per gamma line (source, nuclide, energy, its uncertainty,
// intensity, its uncertainty), blank lines and '#' comments skipped. None, with the fault and
// its line number, for a line that is not six fields with numbers where numbers belong.
std::optional<line_library> read_line_library(std::string_view text, std::string& fault);

// The shipped library (lines/lines.txt of the data directories); none with ":-( ..." written.
std::optional<line_library> load_line_library();

// The lines a user names: "K-40" (the strongest line of that source or nuclide), "Bi-214:1764"
// (the nuclide's or source's line nearest 1764 keV, within 2 keV), "1460.8" (the library's line
// nearest that energy, within 2 keV). None, with the fault naming the word, for a name the
// library does not hold; a line named twice is refused too.
std::optional<std::vector<gamma_line>> select_lines(const line_library& library,
                                                    const std::vector<std::string>& names,
                                                    std::string& fault);

} // namespace qv
