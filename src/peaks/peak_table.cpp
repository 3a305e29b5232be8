#include "peaks/peak_table.h"

#include <algorithm>
#include <cmath>

#include "core/protocol.h"
#include "files/instrument_spectrum.h"

namespace qv {

namespace {

constexpr double fwhm_per_sigma = 2.3548200450309493;

found_peak from_candidate(const peak_candidate& c) {
    found_peak p;
    p.centroid = c.centroid;
    p.fwhm = fwhm_per_sigma * c.sigma;
    p.area = c.area;
    p.significance = c.significance;
    return p;
}

// The candidates that are peaks: a structure much wider than the peaks around it (a FWHM more
// than three times the median of FWHM / sqrt(channel) at its channel: the resolution of every
// detector widens more slowly than the channel), that only wide filters found, is the
// continuum's shape, a Compton edge or the scattered photons' hump, not a peak.
std::vector<peak_candidate> narrow_candidates(std::vector<peak_candidate> cands) {
    if (cands.size() < 3) return cands;
    std::vector<double> r;
    for (const peak_candidate& c : cands) r.push_back(c.sigma / std::sqrt(c.centroid + 1.0));
    std::vector<double> sorted = r;
    std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() / 2), sorted.end());
    const double median = sorted[sorted.size() / 2];
    std::vector<peak_candidate> out;
    for (std::size_t k = 0; k < cands.size(); ++k) {
        if (r[k] <= 3.0 * median && r[k] >= median / 2.5) {
            out.push_back(cands[k]);
            continue;
        }
        // Far narrower than the others, or found by a filter as narrow as the peaks around it,
        // it is a peak whose width the filters misjudged (a weak peak beside a strong one, a
        // peak whose noise made a narrow top): it takes the width the others give at its
        // channel.
        const double expected = median * std::sqrt(cands[k].centroid + 1.0);
        if (r[k] < median || cands[k].detected_sigma <= 2.0 * expected) {
            peak_candidate c = cands[k];
            c.area *= std::sqrt(expected / c.sigma); // the filters' area went with their width
            c.sigma = expected;
            out.push_back(c);
        }
    }
    return out;
}

// A candidate closer than 2 FWHM to either end of the spectrum has no continuum on that side
// to be fitted on (at the lowest channels it is most often the discriminator's edge).
std::vector<peak_candidate> inside_candidates(const std::vector<peak_candidate>& cands, int n) {
    std::vector<peak_candidate> out;
    for (const peak_candidate& c : cands) {
        const double reach = 2.0 * fwhm_per_sigma * c.sigma;
        if (c.centroid - reach >= 0.0 && c.centroid + reach <= n) out.push_back(c);
    }
    return out;
}

// The widths of the peaks over the channels: log sigma = alpha + beta log(channel + 1) fitted
// to the candidates by least squares weighted by the square root of their significance (of at
// most 100), beta held
// within 0 and 1 (every detector's resolution lies between a constant width and one growing as
// the energy). None with fewer than three candidates.
struct width_trend {
    bool known = false;
    double alpha = 0.0, beta = 0.5;
    double at(double centroid) const { return std::exp(alpha + beta * std::log(centroid + 1.0)); }
};

width_trend trend_of(const std::vector<peak_candidate>& cands) {
    width_trend t;
    if (cands.size() < 3) return t;
    double sw = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const peak_candidate& c : cands) {
        const double w = std::sqrt(std::min(c.significance, 100.0)), x = std::log(c.centroid + 1.0),
                     y = std::log(c.sigma);
        sw += w;
        sx += w * x;
        sy += w * y;
        sxx += w * x * x;
        sxy += w * x * y;
    }
    const double d = sw * sxx - sx * sx;
    t.beta = d > 0.0 ? std::clamp((sw * sxy - sx * sy) / d, 0.0, 1.0) : 0.5;
    t.alpha = (sy - t.beta * sx) / sw;
    t.known = std::isfinite(t.alpha);
    return t;
}

// A candidate far narrower (below 0.6 times) or wider (above 1.7 times) than the trend at its
// channel has a width the filters misjudged: it starts from the trend's.
std::vector<peak_candidate> trend_widths(std::vector<peak_candidate> cands, const width_trend& t) {
    if (!t.known) return cands;
    for (peak_candidate& c : cands) {
        const double expected = t.at(c.centroid);
        if (c.sigma < 0.6 * expected || c.sigma > 1.7 * expected) {
            c.area *= std::sqrt(expected / c.sigma);
            c.sigma = expected;
        }
    }
    return cands;
}

// A fit is believed when every centroid stayed within half a FWHM (a channel at least) of
// where the search put it and every area is at least its standard deviation (a fit that gave
// the counts to the continuum and left the peaks empty is not).
bool believable(const region_fit& f, const std::vector<peak_start>& start) {
    if (!f.ok) return false;
    for (std::size_t k = 0; k < start.size(); ++k) {
        const fitted_peak& p = f.peaks[k];
        if (!(p.area > 0.0) || !(p.area >= p.area_sigma) ||
            std::fabs(p.centroid - start[k].centroid) >
                std::max(1.0, 0.5 * fwhm_per_sigma * start[k].sigma))
            return false;
    }
    return true;
}

} // namespace

std::vector<found_peak> find_peaks(const std::vector<double>& counts,
                                   const find_peaks_options& options,
                                   const std::vector<double>* calibration) {
    const std::vector<peak_candidate> narrow = narrow_candidates(
        inside_candidates(search_peaks(counts, options.search), int(counts.size())));
    const width_trend trend = trend_of(narrow);
    const std::vector<peak_candidate> cands = trend_widths(narrow, trend);
    std::vector<found_peak> out;
    const int n = int(counts.size());
    // The regions are drawn with the wider of a peak's width and the trend's at its channel.
    auto fwhm_of = [&](std::size_t j) {
        const double s =
            trend.known ? std::max(cands[j].sigma, trend.at(cands[j].centroid)) : cands[j].sigma;
        return fwhm_per_sigma * s;
    };
    // Peaks closer than three FWHM are fitted together; a region reaches 2.5 FWHM beyond its
    // outer peaks, but stops 1.5 FWHM short of the next peak outside it.
    std::size_t k = 0;
    int region = 0;
    while (k < cands.size()) {
        std::size_t end = k + 1;
        while (end < cands.size() && cands[end].centroid - cands[end - 1].centroid <
                                         1.5 * (fwhm_of(end) + fwhm_of(end - 1)))
            ++end;
        double lo = cands[k].centroid - 2.5 * fwhm_of(k);
        double hi = cands[end - 1].centroid + 2.5 * fwhm_of(end - 1);
        if (k > 0) lo = std::max(lo, cands[k - 1].centroid + 1.5 * fwhm_of(k - 1));
        if (end < cands.size()) hi = std::min(hi, cands[end].centroid - 1.5 * fwhm_of(end));
        const int first = int(std::floor(std::clamp(lo, 0.0, double(n - 1))));
        const int last = int(std::floor(std::clamp(hi, 0.0, double(n - 1))));
        ++region;
        std::vector<peak_start> start;
        for (std::size_t j = k; j < end; ++j)
            start.push_back({cands[j].centroid, cands[j].sigma, cands[j].area});
        // A group is fitted from the search's widths and, where one of them lies more than 25 %
        // off the widths' trend over the channels or the fit is not believed, again from the
        // trend's (a width the filters misjudged can hold the fit in a false minimum); the lower
        // deviance wins. The continuum is linear unless a quadratic one explains the region
        // better by more than chance would (a deviance lower by 3.84, the 95 % point of chi^2
        // with one degree of freedom): a continuum falling steeply bends under a wide peak.
        auto fit_both = [&](const std::vector<peak_start>& s) {
            region_fit f = fit_region(counts, first, last, s, options.fit);
            if (options.fit.continuum_terms == 2) {
                peak_fit_options quadratic = options.fit;
                quadratic.continuum_terms = 3;
                region_fit bent = fit_region(counts, first, last, s, quadratic);
                if (bent.ok && (!f.ok || f.deviance - bent.deviance > 3.84)) f = std::move(bent);
            }
            return f;
        };
        region_fit fit = fit_both(start);
        bool off_trend = false;
        for (const peak_start& s : start)
            if (trend.known && std::fabs(s.sigma / trend.at(s.centroid) - 1.0) > 0.25)
                off_trend = true;
        if (off_trend || (trend.known && !believable(fit, start))) {
            std::vector<peak_start> same = start;
            for (peak_start& s : same) s.sigma = trend.at(s.centroid);
            region_fit other = fit_both(same);
            if (believable(other, same) &&
                (!believable(fit, start) || other.deviance < fit.deviance - 1e-6))
                fit = std::move(other);
        }
        const bool together = believable(fit, start);
        for (std::size_t j = k; j < end; ++j) {
            found_peak p = from_candidate(cands[j]);
            p.region = region;
            const fitted_peak* f = together ? &fit.peaks[j - k] : nullptr;
            region_fit alone;
            if (!together && end - k > 1) {
                // The group's fit failed: each peak on its own, over 2 FWHM to either side.
                const std::vector<peak_start> one = {start[j - k]};
                const int a = int(std::floor(
                    std::clamp(cands[j].centroid - 2.0 * fwhm_of(j), 0.0, double(n - 1))));
                const int b = int(std::floor(
                    std::clamp(cands[j].centroid + 2.0 * fwhm_of(j), 0.0, double(n - 1))));
                alone = fit_region(counts, a, b, one, options.fit);
                if (believable(alone, one)) f = &alone.peaks[0];
            }
            if (f) {
                const region_fit& used = together ? fit : alone;
                p.centroid = f->centroid;
                p.centroid_sigma = f->centroid_sigma;
                p.fwhm = f->fwhm();
                p.fwhm_sigma = f->fwhm_sigma();
                p.area = f->area;
                p.area_sigma = f->area_sigma;
                p.fitted = true;
                p.deviance = used.deviance;
                p.expected_deviance = used.expected_deviance;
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
        const double g = calibration_slope(c, p.centroid);
        p.energy = calibration_energy(c, p.centroid);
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
