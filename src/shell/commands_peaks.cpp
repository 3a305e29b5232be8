// The peak commands. The peaks found last are kept with the input spectrum they were found in
// (by the spectrum's handle): a new spectrum, or a new calibration of it, is searched again.
#include "shell/commands_peaks.h"

#include "files/spectrum_calibration.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>

#include "core/atomic_file.h"
#include "core/input_file.h"
#include "core/protocol.h"
#include "files/instrument_spectrum.h"
#include "files/spe_writer.h"
#include "peaks/calibration.h"
#include "peaks/line_library.h"
#include "peaks/peak_table.h"
#include "peaks/resolution.h"

namespace qv {

namespace {

struct peak_store {
    std::mutex mutex;
    spectrum_handle spectrum;
    std::vector<double> calibration; // the one the energies were computed with
    std::vector<found_peak> peaks;
};
using store_handle = std::shared_ptr<peak_store>;

std::vector<std::string> words_of(const worker_message& w) {
    std::vector<std::string> out;
    std::istringstream in(w.text);
    for (std::string word; std::getline(in, word);)
        if (!word.empty()) out.push_back(word);
    return out;
}

std::vector<double> counts_of(const SPECTRUM& s) {
    std::vector<double> y(static_cast<std::size_t>(s.channels));
    for (int i = 1; i <= s.channels; ++i) y[std::size_t(i - 1)] = s.vect_y->vector[i];
    return y;
}

std::vector<double> calibration_of(const workspace_items& items) {
    if (!items.input_spectrum) return {};
    const std::vector<double>* c =
        usable_calibration(items.input_metadata.get(), items.input_spectrum->channels);
    return c ? *c : std::vector<double>{};
}

bool write_text_file(const std::string& path, const std::string& text) {
    atomic_file f(path);
    if (!f.stream() || !f.write(text.data(), text.size()) || !f.commit()) {
        report_file_error(":-( cannot write " + path, errno);
        return false;
    }
    return true;
}

void print_table(const std::vector<found_peak>& peaks) {
    std::istringstream in(peak_table_text(peaks));
    for (std::string line; std::getline(in, line);) write_protocol(line);
}

// The peaks of the current input spectrum: those kept when they belong to it, else a search
// at `threshold` (0: the default), kept for the next command.
std::optional<std::vector<found_peak>> current_peaks(command_context& c, peak_store& store,
                                                     double threshold, bool search_again) {
    const workspace_items items = c.ws.items();
    if (!items.input_spectrum) {
        write_protocol(":-( no input spectrum");
        return std::nullopt;
    }
    const std::vector<double> cal = calibration_of(items);
    {
        std::lock_guard lock(store.mutex);
        if (!search_again && store.spectrum == items.input_spectrum && store.calibration == cal)
            return store.peaks;
    }
    find_peaks_options o;
    if (threshold > 0.0) o.search.threshold = threshold;
    std::vector<found_peak> peaks =
        find_peaks(counts_of(*items.input_spectrum), o, cal.empty() ? nullptr : &cal);
    std::lock_guard lock(store.mutex);
    store.spectrum = items.input_spectrum;
    store.calibration = cal;
    store.peaks = peaks;
    return peaks;
}

bool find_peaks_command(command_context& c, const worker_message& w, peak_store& store) {
    const std::vector<std::string> words = words_of(w);
    const double threshold = words.empty() ? 5.0 : std::strtod(words[0].c_str(), nullptr);
    const auto peaks = current_peaks(c, store, threshold, true);
    if (!peaks) return false;
    write_protocolf(":-) %zu peaks above %g sigma", peaks->size(), threshold);
    if (!peaks->empty()) print_table(*peaks);
    return true;
}

// The file operand of a command; none after a message when the command came without one.
std::optional<std::string> file_operand(const worker_message& w, const char* command) {
    const std::vector<std::string> words = words_of(w);
    if (words.empty()) {
        write_protocolf(":-( %s: no file named", command);
        return std::nullopt;
    }
    return words[0];
}

bool export_peaks_command(command_context& c, const worker_message& w, peak_store& store) {
    const auto file = file_operand(w, "export-peaks");
    if (!file) return false;
    const auto peaks = current_peaks(c, store, 0.0, false);
    if (!peaks) return false;
    const std::string& path = *file;
    if (!write_text_file(path, peak_csv(*peaks))) return false;
    write_protocolf(":-) %zu peaks written to %s", peaks->size(), path.c_str());
    return true;
}

// fit-region FIRST LAST [CHANNEL...] [quadratic]: channels one-based as the table's.
bool fit_region_command(command_context& c, const worker_message& w, peak_store& store) {
    const std::vector<std::string> words = words_of(w);
    const workspace_items items = c.ws.items();
    if (!items.input_spectrum) {
        write_protocol(":-( no input spectrum");
        return false;
    }
    if (words.size() < 2) {
        write_protocol(":-( fit-region: the first and the last channel are needed");
        return false;
    }
    const int first = std::atoi(words[0].c_str()), last = std::atoi(words[1].c_str());
    const int n = items.input_spectrum->channels;
    if (first < 1 || last > n || first >= last) {
        write_protocolf(":-( fit-region: channels %d to %d are not a region of the spectrum (1 .. "
                        "%d)",
                        first, last, n);
        return false;
    }
    peak_fit_options o;
    std::vector<peak_start> start;
    for (std::size_t k = 2; k < words.size(); ++k) {
        if (words[k] == "quadratic") {
            o.continuum_terms = 3;
            continue;
        }
        start.push_back({std::strtod(words[k].c_str(), nullptr) - 0.5, 0.0, 0.0});
    }
    // Without channels: the peaks found inside the region; widths from the search.
    const auto found = current_peaks(c, store, 0.0, false);
    if (!found) return false;
    // A named channel takes the width of the found peak nearest it (2 channels without one).
    for (peak_start& s : start) {
        s.sigma = 2.0;
        double nearest = INFINITY;
        for (const found_peak& p : *found)
            if (std::fabs(p.centroid - s.centroid) < nearest) {
                nearest = std::fabs(p.centroid - s.centroid);
                s.sigma = p.fwhm / 2.3548;
            }
    }
    if (start.empty())
        for (const found_peak& p : *found)
            if (p.centroid + 0.5 >= first && p.centroid + 0.5 <= last)
                start.push_back({p.centroid, p.fwhm / 2.3548, p.area});
    if (start.empty()) {
        write_protocolf(":-( fit-region: no peak in channels %d to %d (name its channel)", first,
                        last);
        return false;
    }
    const region_fit f =
        fit_region(counts_of(*items.input_spectrum), first - 1, last - 1, start, o);
    if (!f.ok) {
        write_protocolf(":-( fit-region: %s", f.fault.c_str());
        return false;
    }
    const std::vector<double> cal = calibration_of(items);
    write_protocolf(":-) channels %d to %d: %zu peaks on a %s continuum, deviance %.1f "
                    "(expected %.1f for the noise), %d iterations",
                    first, last, f.peaks.size(), o.continuum_terms == 3 ? "quadratic" : "linear",
                    f.deviance, f.expected_deviance, f.iterations);
    for (const fitted_peak& p : f.peaks) {
        std::string energy;
        if (!cal.empty()) {
            std::vector<found_peak> one(1);
            one[0].centroid = p.centroid;
            one[0].centroid_sigma = p.centroid_sigma;
            one[0].fwhm = p.fwhm();
            add_energies(one, cal);
            energy = format_text(", %.2f +- %.2f keV, FWHM %.2f keV", *one[0].energy,
                                 *one[0].energy_sigma, *one[0].fwhm_kev);
        }
        write_protocolf(":-) peak at channel %.2f +- %.2f%s, FWHM %.2f +- %.2f channels, area "
                        "%.1f +- %.1f",
                        p.centroid + 0.5, p.centroid_sigma, energy.c_str(), p.fwhm(),
                        p.fwhm_sigma(), p.area, p.area_sigma);
    }
    return true;
}

// The operands of calibrate-from-lines and check-calibration: "quadratic" and the lines.
struct line_request {
    int terms = 2;
    std::vector<std::string> names;
};
line_request request_of(const worker_message& w) {
    line_request r;
    for (const std::string& word : words_of(w)) {
        if (word == "quadratic")
            r.terms = 3;
        else
            r.names.push_back(word);
    }
    return r;
}

// The calibration from the lines of the current peaks; with `apply` given to the spectrum.
bool lines_command(command_context& c, const worker_message& w, peak_store& store, bool apply) {
    const char* name = apply ? "calibrate-from-lines" : "check-calibration";
    const line_request req = request_of(w);
    const auto peaks = current_peaks(c, store, 0.0, false);
    if (!peaks) return false;
    const workspace_items items = c.ws.items();
    if (!items.input_spectrum) return false;
    const int channels = items.input_spectrum->channels;
    const std::vector<double> stated = calibration_of(items);
    if (!apply && stated.empty()) {
        write_protocolf(":-( %s: the spectrum has no usable calibration to check", name);
        return false;
    }
    const auto library = load_line_library();
    if (!library) return false;
    std::string fault;
    const auto named = select_lines(*library, req.names, fault);
    if (!named) {
        write_protocolf(":-( %s: %s; the spectrum keeps its calibration", name, fault.c_str());
        return false;
    }
    const line_calibration cal =
        calibrate_from_lines(calibration_peaks(*peaks), *library, *named, req.terms, channels);
    if (!cal.ok) {
        write_protocolf(":-( %s: %s; the spectrum keeps its calibration", name, cal.fault.c_str());
        return false;
    }
    for (const line_match& m : cal.matches)
        write_protocolf(":-) %s: channel %.2f, %.2f keV, residual %+.3f keV (%.2f FWHM)",
                        m.line.name().c_str(), (*peaks)[std::size_t(m.peak)].centroid + 0.5,
                        m.energy, m.residual, m.fwhm_kev > 0.0 ? m.residual / m.fwhm_kev : 0.0);
    if (!stated.empty())
        for (const std::string& line :
             drift_lines(check_stated_calibration(stated, calibration_peaks(*peaks), cal.matches)))
            write_protocol(line);
    const std::string text = calibration_text(cal.coefficients);
    if (!apply) {
        write_protocolf(":-) the lines give %s keV", text.c_str());
        return true;
    }
    const calibration_check check = check_calibration(cal.coefficients, channels);
    if (check.what != calibration_check::kind::usable) {
        write_protocolf(":-( %s: the calibration %s keV is not used (%s); the spectrum keeps its "
                        "calibration",
                        name, text.c_str(), check.reason.c_str());
        return false;
    }
    if (!set_input_calibration(c.ws, cal.coefficients)) return false;
    const double sigma_gain = std::sqrt(std::max(0.0, cal.covariance[cal.coefficients.size() + 1]));
    write_protocolf(":-) calibration %s keV from %zu lines (gain +- %.3g keV, chi^2 %.3g for %d "
                    "degrees of freedom)",
                    text.c_str(), cal.matches.size(), sigma_gain, cal.chi2, cal.dof);
    return true;
}

// fit-resolution [FILE]: the resolution model from the widths of the peaks found, written into
// the detector description FILE when one is named.
bool fit_resolution_command(command_context& c, const worker_message& w, peak_store& store) {
    const auto peaks = current_peaks(c, store, 0.0, false);
    if (!peaks) return false;
    if (calibration_of(c.ws.items()).empty()) {
        write_protocol(
            ":-( fit-resolution: the spectrum has no usable calibration (calibrate-from-lines "
            "gives one)");
        return false;
    }
    const resolution_fit f = fit_resolution(width_points(*peaks));
    if (!f.ok) {
        write_protocolf(":-( fit-resolution: %s", f.fault.c_str());
        return false;
    }
    write_protocolf(":-) FWHM(E) = sqrt(a^2 + b^2 E + c^2 E^2): a = %.4g +- %.2g keV, b = %.4g +- "
                    "%.2g keV^0.5, c = %.4g +- %.2g from %d peaks (chi^2 %.3g)",
                    f.a, f.a_sigma, f.b, f.b_sigma, f.c, f.c_sigma, f.points, f.chi2);
    const std::vector<std::string> words = words_of(w);
    if (words.empty()) return true;
    const std::string& path = words[0];
    std::string text;
    errno = 0;
    if (!read_whole_file(path.c_str(), text) && errno != ENOENT) {
        report_file_error(":-( cannot read " + path, errno);
        return false;
    }
    if (!write_text_file(path, with_resolution_keys(text, f.a, f.b, f.c))) return false;
    write_protocolf(":-) resolution_a_kev, resolution_b_sqrtkev and resolution_c written to %s",
                    path.c_str());
    return true;
}

bool export_spe_command(command_context& c, const worker_message& w) {
    const workspace_items items = c.ws.items();
    if (!items.input_spectrum) {
        write_protocol(":-( no input spectrum");
        return false;
    }
    const auto file = file_operand(w, "export-spe");
    if (!file) return false;
    spectrum_metadata m;
    if (items.input_metadata) m = *items.input_metadata;
    const std::string& path = *file;
    if (!write_text_file(path, spe_text(counts_of(*items.input_spectrum), m))) return false;
    write_protocolf(":-) input spectrum written to %s%s", path.c_str(),
                    m.calibration.empty() ? " (no calibration)" : "");
    return true;
}

} // namespace

void register_peak_commands(command_table& table) {
    const store_handle store = std::make_shared<peak_store>();
    table.add(msg::find_peaks, priority::regular,
              [store](command_context& c, const worker_message& w) {
                  return find_peaks_command(c, w, *store);
              });
    table.add(msg::export_peaks, priority::regular,
              [store](command_context& c, const worker_message& w) {
                  return export_peaks_command(c, w, *store);
              });
    table.add(msg::fit_region, priority::regular,
              [store](command_context& c, const worker_message& w) {
                  return fit_region_command(c, w, *store);
              });
    table.add(msg::calibrate_from_lines, priority::regular,
              [store](command_context& c, const worker_message& w) {
                  return lines_command(c, w, *store, true);
              });
    table.add(msg::check_calibration, priority::regular,
              [store](command_context& c, const worker_message& w) {
                  return lines_command(c, w, *store, false);
              });
    table.add(msg::fit_resolution, priority::regular,
              [store](command_context& c, const worker_message& w) {
                  return fit_resolution_command(c, w, *store);
              });
    table.add(msg::export_spe, priority::regular, export_spe_command);
}

} // namespace qv
