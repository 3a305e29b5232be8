#include "peaks/peak_table.h"

#include <algorithm>
#include <cmath>

#include "core/protocol.h"

namespace qv {

namespace {

double poly(const std::vector<double>& c, double x) {
    double e = 0.0;
    for (std::size_t k = c.size(); k-- > 0;) e = e * x + c[k];
    return e;
}
double poly_slope(const std::vector<double>& c, double x) {
    double d = 0.0;
    for (std::size_t k = c.size(); k-- > 1;) d = d * x + double(k) * c[k];
    return d;
}

constexpr double fwhm_per_sigma = 2.3548200450309493;

found_peak from_candidate(const peak_candidate& c) {
    found_peak p;
    p.centroid = c.centroid;
    p.fwhm = fwhm_per_sigma * c.sigma;
    p.area = c.area;
    p.significance = c.significance;
    return p;
}

} // namespace

std::vector<found_peak> find_peaks(const std::vector<double>& counts,
                                   const find_peaks_options& options,
                                   const std::vector<double>* calibration) {
    const std::vector<peak_candidate> cands = search_peaks(counts, options.search);
    std::vector<found_peak> out;
    const int n = int(counts.size());
    // Each candidate's region reaches 3 FWHM to either side; regions that overlap are one.
    std::size_t k = 0;
    int region = 0;
    while (k < cands.size()) {
        auto reach = [&](const peak_candidate& c, int side) {
            const double r = c.centroid + side * 3.0 * fwhm_per_sigma * c.sigma;
            return int(std::floor(std::clamp(r, 0.0, double(n - 1))));
        };
        std::size_t end = k + 1;
        int first = reach(cands[k], -1), last = reach(cands[k], +1);
        while (end < cands.size() && reach(cands[end], -1) <= last) {
            last = std::max(last, reach(cands[end], +1));
            ++end;
        }
        ++region;
        std::vector<peak_start> start;
        for (std::size_t j = k; j < end; ++j)
            start.push_back({cands[j].centroid, cands[j].sigma, cands[j].area});
        region_fit fit = fit_region(counts, first, last, start, options.fit);
        for (std::size_t j = k; j < end; ++j) {
            found_peak p = from_candidate(cands[j]);
            p.region = region;
            if (fit.ok) {
                const fitted_peak& f = fit.peaks[j - k];
                p.centroid = f.centroid;
                p.centroid_sigma = f.centroid_sigma;
                p.fwhm = f.fwhm();
                p.fwhm_sigma = f.fwhm_sigma();
                p.area = f.area;
                p.area_sigma = f.area_sigma;
                p.fitted = true;
                p.deviance = fit.deviance;
                p.expected_deviance = fit.expected_deviance;
            }
            out.push_back(p);
        }
        k = end;
    }
    if (calibration) add_energies(out, *calibration);
    return out;
}

void add_energies(std::vector<found_peak>& peaks, const std::vector<double>& c) {
    for (found_peak& p : peaks) {
        const double g = poly_slope(c, p.centroid);
        p.energy = poly(c, p.centroid);
        p.energy_sigma = std::fabs(g) * p.centroid_sigma;
        p.fwhm_kev = std::fabs(g) * p.fwhm;
        p.fwhm_kev_sigma = std::fabs(g) * p.fwhm_sigma;
    }
}

std::string peak_table_text(const std::vector<found_peak>& peaks) {
    std::string t = "  peak    channel  +-        energy  +-    FWHM [ch]       area  +-"
                    "      signif.  region\n";
    int number = 0;
    for (const found_peak& p : peaks) {
        ++number;
        const std::string energy =
            p.energy ? format_text("%9.2f %6.2f", *p.energy, *p.energy_sigma) : "        -       ";
        if (p.fitted)
            t += format_text("  %4d  %9.2f %5.2f  %s  %8.2f  %10.1f %8.1f  %7.1f  %4d\n", number,
                             p.centroid + 0.5, p.centroid_sigma, energy.c_str(), p.fwhm, p.area,
                             p.area_sigma, p.significance, p.region);
        else
            t += format_text("  %4d  %9.2f     -  %s  %8.2f  %10.1f        -  %7.1f  %4d not "
                             "fitted\n",
                             number, p.centroid + 0.5, energy.c_str(), p.fwhm, p.area,
                             p.significance, p.region);
    }
    return t;
}

std::string peak_csv(const std::vector<found_peak>& peaks) {
    std::string t = "channel,channel_sigma,energy_kev,energy_sigma_kev,fwhm_channels,fwhm_kev,"
                    "area,area_sigma,significance,fitted,region\n";
    auto number = [](double v) { return format_text("%.10g", v); };
    for (const found_peak& p : peaks) {
        t += number(p.centroid + 0.5) + ",";
        t += (p.fitted ? number(p.centroid_sigma) : std::string()) + ",";
        t += (p.energy ? number(*p.energy) : std::string()) + ",";
        t += (p.energy && p.fitted ? number(*p.energy_sigma) : std::string()) + ",";
        t += number(p.fwhm) + ",";
        t += (p.fwhm_kev ? number(*p.fwhm_kev) : std::string()) + ",";
        t += number(p.area) + ",";
        t += (p.fitted ? number(p.area_sigma) : std::string()) + ",";
        t += number(p.significance) + ",";
        t += std::string(p.fitted ? "1" : "0") + ",";
        t += std::to_string(p.region) + "\n";
    }
    return t;
}

std::vector<calibration_peak> calibration_peaks(const std::vector<found_peak>& peaks) {
    std::vector<calibration_peak> out;
    for (const found_peak& p : peaks) {
        calibration_peak c;
        c.centroid = p.centroid;
        // An unfitted peak's centroid is known to about a tenth of its width.
        c.centroid_sigma = p.fitted ? p.centroid_sigma : 0.1 * p.fwhm;
        c.fwhm = p.fwhm;
        c.significance = p.significance;
        out.push_back(c);
    }
    return out;
}

std::vector<width_point> width_points(const std::vector<found_peak>& peaks) {
    std::vector<width_point> out;
    for (const found_peak& p : peaks)
        if (p.fitted && p.energy && p.fwhm_kev_sigma && *p.fwhm_kev_sigma > 0.0)
            out.push_back({*p.energy, *p.fwhm_kev, *p.fwhm_kev_sigma});
    return out;
}

} // namespace qv
