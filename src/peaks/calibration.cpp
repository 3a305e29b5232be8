#include "peaks/calibration.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <set>

#include "core/protocol.h"
#include "files/instrument_spectrum.h"

namespace qv {

namespace {

struct pair_fit {
    bool ok = false;
    std::vector<double> c, cov;
    double chi2 = 0.0;
};

// Weighted least squares of E = sum c_k x^k through (x_i, e_i) with the variances of e_i; x is
// scaled by `scale` inside, so that the normal equations stay well conditioned.
pair_fit weighted_fit(const std::vector<double>& x, const std::vector<double>& e,
                      const std::vector<double>& var, int terms, double scale) {
    pair_fit out;
    const int n = int(x.size());
    if (n < terms) return out;
    std::vector<double> a(static_cast<std::size_t>(terms * terms), 0.0),
        b(static_cast<std::size_t>(terms), 0.0);
    for (int i = 0; i < n; ++i) {
        const double w = 1.0 / var[std::size_t(i)], u = x[std::size_t(i)] / scale;
        std::vector<double> p(static_cast<std::size_t>(terms));
        double v = 1.0;
        for (int k = 0; k < terms; ++k, v *= u) p[std::size_t(k)] = v;
        for (int r = 0; r < terms; ++r) {
            b[std::size_t(r)] += w * p[std::size_t(r)] * e[std::size_t(i)];
            for (int s = 0; s < terms; ++s)
                a[std::size_t(r * terms + s)] += w * p[std::size_t(r)] * p[std::size_t(s)];
        }
    }
    // Gauss-Jordan inverse of the small normal matrix, with partial pivoting.
    std::vector<double> inv(static_cast<std::size_t>(terms * terms), 0.0), m = a;
    for (int i = 0; i < terms; ++i) inv[std::size_t(i * terms + i)] = 1.0;
    for (int col = 0; col < terms; ++col) {
        int pivot = col;
        for (int r = col + 1; r < terms; ++r)
            if (std::fabs(m[std::size_t(r * terms + col)]) >
                std::fabs(m[std::size_t(pivot * terms + col)]))
                pivot = r;
        const double pv = m[std::size_t(pivot * terms + col)];
        if (!(std::fabs(pv) > 1e-300)) return out;
        for (int s = 0; s < terms; ++s) {
            std::swap(m[std::size_t(col * terms + s)], m[std::size_t(pivot * terms + s)]);
            std::swap(inv[std::size_t(col * terms + s)], inv[std::size_t(pivot * terms + s)]);
        }
        for (int s = 0; s < terms; ++s) {
            m[std::size_t(col * terms + s)] /= pv;
            inv[std::size_t(col * terms + s)] /= pv;
        }
        for (int r = 0; r < terms; ++r) {
            if (r == col) continue;
            const double f = m[std::size_t(r * terms + col)];
            for (int s = 0; s < terms; ++s) {
                m[std::size_t(r * terms + s)] -= f * m[std::size_t(col * terms + s)];
                inv[std::size_t(r * terms + s)] -= f * inv[std::size_t(col * terms + s)];
            }
        }
    }
    std::vector<double> d(static_cast<std::size_t>(terms), 0.0);
    for (int r = 0; r < terms; ++r)
        for (int s = 0; s < terms; ++s)
            d[std::size_t(r)] += inv[std::size_t(r * terms + s)] * b[std::size_t(s)];
    out.c.resize(std::size_t(terms));
    out.cov.resize(std::size_t(terms * terms));
    for (int r = 0; r < terms; ++r) {
        out.c[std::size_t(r)] = d[std::size_t(r)] / std::pow(scale, r);
        for (int s = 0; s < terms; ++s)
            out.cov[std::size_t(r * terms + s)] =
                inv[std::size_t(r * terms + s)] / (std::pow(scale, r) * std::pow(scale, s));
    }
    for (int i = 0; i < n; ++i) {
        const double r = calibration_energy(out.c, x[std::size_t(i)]) - e[std::size_t(i)];
        out.chi2 += r * r / var[std::size_t(i)];
    }
    out.ok = std::all_of(out.c.begin(), out.c.end(), [](double v) { return std::isfinite(v); });
    return out;
}

// The pairs (peak, line) of a matching.
using pairing = std::vector<std::pair<int, const gamma_line*>>;

// Each peak within tolerance * FWHM of a line of `pool` under the calibration c goes with one
// such line; a line claimed by two peaks stays with the nearer. Of several lines within reach
// the nearest is taken, or, with `sources` (the sources present), the line of a present source
// most likely to have made the peak: a background's peak at 240 keV is Pb-212's line, not
// Eu-152's at 244.7 keV nor Pb-214's at 242.0 keV. Returns the score, the sum over matched peaks of
// sqrt(significance).
double match_peaks(const std::vector<calibration_peak>& peaks, const std::vector<int>& order,
                   const std::vector<const gamma_line*>& pool, const std::vector<double>& c,
                   double tolerance, pairing& out, const std::set<std::string>* sources = nullptr) {
    out.clear();
    std::vector<double> distance;
    for (int p : order) {
        const calibration_peak& pk = peaks[std::size_t(p)];
        const double e = calibration_energy(c, pk.centroid), g = calibration_slope(c, pk.centroid);
        if (!(g > 0.0)) continue;
        const double tol = std::max(tolerance * pk.fwhm * g, 3.0 * g * pk.centroid_sigma);
        // The pool is sorted by energy: the lines within reach of e.
        auto j = std::lower_bound(pool.begin(), pool.end(), e - tol,
                                  [](const gamma_line* l, double v) { return l->energy < v; });
        const gamma_line* best = nullptr;
        // With `sources`: only their lines, the one most likely to have made the peak, its
        // intensity (annihilation's as that of a weak line) times the Gaussian of its distance
        // in the peak's sigma.
        const double sigma_kev = std::max(pk.fwhm * g / 2.3548, 1e-9);
        auto weight = [&](const gamma_line* l) {
            const double d = (l->energy - e) / sigma_kev;
            return std::max(l->intensity, 1.0) * std::exp(-0.5 * d * d);
        };
        auto better = [&](const gamma_line* l) {
            if (!best) return true;
            if (sources) return weight(l) > weight(best);
            return std::fabs(l->energy - e) < std::fabs(best->energy - e);
        };
        for (; j != pool.end() && (*j)->energy <= e + tol; ++j)
            if ((!sources || sources->count((*j)->source)) && better(*j)) best = *j;
        if (!best) continue;
        const double dist = std::fabs(best->energy - e) / tol;
        bool keep = true;
        for (std::size_t k = 0; k < out.size(); ++k)
            if (out[k].second->energy == best->energy) {
                if (distance[k] <= dist) {
                    keep = false;
                } else {
                    out.erase(out.begin() + long(k));
                    distance.erase(distance.begin() + long(k));
                }
                break;
            }
        if (!keep) continue;
        out.emplace_back(p, best);
        distance.push_back(dist);
    }
    double score = 0.0;
    for (const auto& [p, l] : out)
        score += std::sqrt(std::min(100.0, std::max(0.0, peaks[std::size_t(p)].significance)));
    return score;
}

// What a matching is worth beyond its count: a source whose lines matched must show its other
// strong lines too. For each source with a match, every line of it at least half as intense as
// its strongest matched line, from the lowest peak up to the spectrum's end, that has no peak
// within one FWHM costs as much as a peak of significance 9 gives. A match to annihilation
// radiation, which has no intensity, counts half.
double matching_score(const std::vector<calibration_peak>& peaks,
                      const std::vector<const gamma_line*>& pool, const std::vector<double>& c,
                      const pairing& pairs, double lowest, double highest) {
    double score = 0.0;
    std::map<std::string, double> strongest;
    for (const auto& [p, l] : pairs) {
        const double w =
            std::sqrt(std::min(100.0, std::max(0.0, peaks[std::size_t(p)].significance)));
        score += l->source == "annihilation" ? 0.5 * w : w;
        double& s = strongest[l->source];
        s = std::max(s, l->intensity);
    }
    for (const gamma_line* l : pool) {
        const auto it = strongest.find(l->source);
        if (it == strongest.end() || l->intensity < 0.5 * it->second || l->intensity <= 0.0)
            continue;
        if (l->energy < lowest || l->energy > highest) continue;
        bool seen = false;
        for (const calibration_peak& pk : peaks) {
            const double g = calibration_slope(c, pk.centroid);
            if (std::fabs(calibration_energy(c, pk.centroid) - l->energy) <= g * pk.fwhm) {
                seen = true;
                break;
            }
        }
        if (!seen) score -= 3.0;
    }
    return score;
}

// The sources present under the calibration c: the source whose lines come within tolerance *
// FWHM of the most peaks, then the one that explains most of the peaks left, and so on while one
// explains a peak (a check source's strong lines do not take a background's peaks from the
// series that explains them all).
std::set<std::string> present_sources(const std::vector<calibration_peak>& peaks,
                                      const std::vector<int>& order,
                                      const std::vector<const gamma_line*>& pool,
                                      const std::vector<double>& c, double tolerance) {
    std::map<std::string, std::set<int>> explains;
    for (int p : order) {
        const calibration_peak& pk = peaks[std::size_t(p)];
        const double e = calibration_energy(c, pk.centroid), g = calibration_slope(c, pk.centroid);
        const double tol = std::max(tolerance * pk.fwhm * g, 3.0 * g * pk.centroid_sigma);
        for (const gamma_line* l : pool)
            if (std::fabs(l->energy - e) <= tol) explains[l->source].insert(p);
    }
    std::set<std::string> chosen;
    std::set<int> covered;
    for (;;) {
        std::string best;
        std::size_t most = 0;
        for (const auto& [source, set] : explains) {
            if (chosen.count(source)) continue;
            std::size_t n = 0;
            for (int p : set) n += covered.count(p) == 0;
            if (n > most) {
                most = n;
                best = source;
            }
        }
        if (most == 0) break;
        chosen.insert(best);
        covered.insert(explains[best].begin(), explains[best].end());
    }
    return chosen;
}

// The fit of a pairing; the gain for the peaks' energy uncertainties from the guess c.
pair_fit fit_pairing(const std::vector<calibration_peak>& peaks, const pairing& pairs,
                     const std::vector<double>& c, int terms, int channels) {
    std::vector<double> x, e, var;
    for (const auto& [p, l] : pairs) {
        const calibration_peak& pk = peaks[std::size_t(p)];
        const double g = calibration_slope(c, pk.centroid);
        x.push_back(pk.centroid);
        e.push_back(l->energy);
        // A floor of a thousandth of a channel keeps a perfect synthetic peak from taking all
        // the weight.
        const double sx = std::max(pk.centroid_sigma, 1e-3);
        var.push_back(g * g * sx * sx + l->energy_sigma * l->energy_sigma);
    }
    return weighted_fit(x, e, var, terms, std::max(1.0, double(channels)));
}

bool plausible(const std::vector<double>& c, int channels) {
    const double g = c.size() > 1 ? c[1] : 0.0;
    return g >= 0.01 && g <= 100.0 && std::fabs(c[0]) <= 25.0 + 10.0 * g &&
           calibration_slope(c, channels) > 0.0;
}

} // namespace

line_calibration calibrate_from_lines(const std::vector<calibration_peak>& peaks,
                                      const line_library& library,
                                      const std::vector<gamma_line>& named, int terms,
                                      int channels) {
    line_calibration out;
    terms = terms == 3 ? 3 : 2;
    const int needed = named.empty() ? std::max(3, terms) : terms;
    if (!named.empty() && int(named.size()) < terms) {
        out.fault = format_text("a %s calibration needs %d lines at least, %zu named",
                                terms == 2 ? "linear" : "quadratic", terms, named.size());
        return out;
    }
    if (int(peaks.size()) < needed) {
        out.fault = format_text("%zu peaks found; %d are needed", peaks.size(), needed);
        return out;
    }
    // The peaks by falling significance.
    std::vector<int> order(peaks.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return peaks[std::size_t(a)].significance > peaks[std::size_t(b)].significance;
    });
    if (order.size() > 40) order.resize(40);

    std::vector<const gamma_line*> pool, anchors;
    if (named.empty()) {
        for (const gamma_line& l : library.lines) {
            pool.push_back(&l);
            if (l.intensity >= 3.0 || l.source == "annihilation") anchors.push_back(&l);
        }
    } else {
        for (const gamma_line& l : named) pool.push_back(&l);
        std::sort(pool.begin(), pool.end(),
                  [](const gamma_line* a, const gamma_line* b) { return a->energy < b->energy; });
        anchors = pool;
    }
    // Lines of the same energy (Na-22's and any annihilation) count once as anchors.
    anchors.erase(std::unique(anchors.begin(), anchors.end(),
                              [](const gamma_line* a, const gamma_line* b) {
                                  return a->energy == b->energy;
                              }),
                  anchors.end());
    std::vector<int> anchor_peaks(
        order.begin(),
        order.begin() + long(std::min<std::size_t>(order.size(), named.empty() ? 15 : 40)));

    // Lines below the lowest peak are not missed (the discriminator may have cut them); those
    // up to the spectrum's end are.
    double lowest_x = INFINITY;
    for (const calibration_peak& pk : peaks) lowest_x = std::min(lowest_x, pk.centroid - pk.fwhm);
    pairing best;
    double best_score = -INFINITY, best_worst = INFINITY;
    std::vector<double> best_c;
    pairing trial;
    for (std::size_t i = 0; i < anchor_peaks.size(); ++i)
        for (std::size_t j = 0; j < anchor_peaks.size(); ++j) {
            const calibration_peak& lo = peaks[std::size_t(anchor_peaks[i])];
            const calibration_peak& hi = peaks[std::size_t(anchor_peaks[j])];
            if (!(hi.centroid > lo.centroid + 1.0)) continue;
            for (std::size_t a = 0; a < anchors.size(); ++a)
                for (std::size_t b = a + 1; b < anchors.size(); ++b) {
                    const double g =
                        (anchors[b]->energy - anchors[a]->energy) / (hi.centroid - lo.centroid);
                    const std::vector<double> c = {anchors[a]->energy - g * lo.centroid, g};
                    if (!plausible(c, channels)) continue;
                    if (named.empty()) {
                        match_peaks(peaks, order, pool, c, 1.0 / 3.0, trial);
                        const double score =
                            matching_score(peaks, pool, c, trial, calibration_energy(c, lowest_x),
                                           calibration_energy(c, double(channels)));
                        if (score > best_score) {
                            best_score = score;
                            best = trial;
                            best_c = c;
                        }
                        continue;
                    }
                    // Each named line with the peak nearest it under the guess.
                    trial.clear();
                    bool unique = true;
                    for (const gamma_line* l : pool) {
                        int nearest = -1;
                        double d = INFINITY;
                        for (int p : order) {
                            const double dist = std::fabs(
                                calibration_energy(c, peaks[std::size_t(p)].centroid) - l->energy);
                            if (dist < d) {
                                d = dist;
                                nearest = p;
                            }
                        }
                        for (const auto& t : trial) unique = unique && t.first != nearest;
                        trial.emplace_back(nearest, l);
                    }
                    if (!unique) continue;
                    // The residuals under the guess itself: a named line that is no peak's
                    // shows its distance.
                    double worst = 0.0, weight = 0.0;
                    for (const auto& [p, l] : trial) {
                        const calibration_peak& pk = peaks[std::size_t(p)];
                        const double fw = pk.fwhm * calibration_slope(c, pk.centroid);
                        worst = std::max(worst,
                                         std::fabs(calibration_energy(c, pk.centroid) - l->energy) /
                                             std::max(fw, 1e-9));
                        weight += std::sqrt(std::max(0.0, pk.significance));
                    }
                    // Equal residuals (two lines are always met exactly): the stronger peaks.
                    if (worst < best_worst - 1e-9 ||
                        (std::fabs(worst - best_worst) <= 1e-9 && weight > best_score)) {
                        best_worst = worst;
                        best_score = weight;
                        best = trial;
                        best_c = c;
                    }
                }
        }
    // A best guess whose missing lines outweigh its matches is no set of lines at all.
    if (named.empty() && !best.empty() && !(best_score > 0.0)) best.clear();
    if (best.empty() || int(best.size()) < needed) {
        if (named.empty())
            out.fault = format_text("%zu found peaks match lines of the library, %d are needed "
                                    "(name the lines: calibrate-from-lines LINE...)",
                                    best.size(), needed);
        else
            out.fault = "the named lines match no peaks: no calibration of a gain within 0.01 to "
                        "100 keV and an offset within 25 keV and 10 channels puts them on peaks";
        return out;
    }
    // Refinement: fit, then match again within half a FWHM, until the pairs stay.
    std::vector<double> c = best_c;
    pair_fit f;
    for (int round = 0; round < 8; ++round) {
        const int t = int(best.size()) >= terms ? terms : 2;
        f = fit_pairing(peaks, best, c, t, channels);
        if (!f.ok) break;
        c = f.c;
        if (!named.empty()) break;
        pairing again;
        const std::set<std::string> sources = present_sources(peaks, order, pool, c, 0.5);
        match_peaks(peaks, order, pool, c, 0.5, again, &sources);
        std::sort(again.begin(), again.end());
        pairing sorted = best;
        std::sort(sorted.begin(), sorted.end());
        if (again == sorted || int(again.size()) < needed) break;
        best = again;
    }
    if (!f.ok) {
        out.fault = "the weighted fit of the lines failed";
        return out;
    }
    if (int(c.size()) < terms) c.resize(std::size_t(terms), 0.0);
    out.coefficients = c;
    out.covariance = f.cov;
    out.chi2 = f.chi2;
    out.dof = int(best.size()) - int(f.c.size());
    for (const auto& [p, l] : best) {
        const calibration_peak& pk = peaks[std::size_t(p)];
        line_match m;
        m.peak = p;
        m.line = *l;
        const double g = calibration_slope(c, pk.centroid);
        m.energy = calibration_energy(c, pk.centroid);
        m.energy_sigma = g * pk.centroid_sigma;
        m.residual = m.energy - l->energy;
        m.fwhm_kev = g * pk.fwhm;
        out.matches.push_back(m);
    }
    std::sort(out.matches.begin(), out.matches.end(), [](const line_match& a, const line_match& b) {
        return a.line.energy < b.line.energy;
    });
    for (const line_match& m : out.matches)
        if (std::fabs(m.residual) > 3.0 * m.fwhm_kev) {
            out.fault = format_text("%s does not match: its residual %.3g keV exceeds 3 FWHM "
                                    "(%.3g keV)",
                                    m.line.name().c_str(), m.residual, 3.0 * m.fwhm_kev);
            return out;
        }
    if (!plausible(c, channels)) {
        out.fault = format_text("the lines do not match the peaks: they give E = %g + %g ch%s, "
                                "an offset beyond 25 keV and 10 channels or a gain outside 0.01 "
                                "to 100 keV",
                                c[0], c[1], c.size() > 2 ? " + ..." : "");
        return out;
    }
    out.ok = true;
    return out;
}

calibration_drift check_stated_calibration(const std::vector<double>& stated,
                                           const std::vector<calibration_peak>& peaks,
                                           const std::vector<line_match>& matches) {
    calibration_drift out;
    double sw = 0.0, swd = 0.0;
    for (const line_match& m : matches) {
        const calibration_peak& pk = peaks[std::size_t(m.peak)];
        stated_line s;
        s.name = m.line.name();
        s.line_energy = m.line.energy;
        s.stated_energy = calibration_energy(stated, pk.centroid);
        s.difference = s.stated_energy - m.line.energy;
        const double g = calibration_slope(stated, pk.centroid);
        s.sigma = std::hypot(g * pk.centroid_sigma, m.line.energy_sigma);
        const double w = 1.0 / std::max(s.sigma * s.sigma, 1e-12);
        sw += w;
        swd += w * s.difference;
        out.lines.push_back(s);
    }
    if (sw > 0.0) {
        out.shift = swd / sw;
        out.shift_sigma = 1.0 / std::sqrt(sw);
        double mean_x = 0.0;
        for (const line_match& m : matches) mean_x += peaks[std::size_t(m.peak)].centroid;
        mean_x /= double(matches.size());
        const double channel = std::fabs(calibration_slope(stated, mean_x));
        out.drifted =
            std::fabs(out.shift) > 3.0 * out.shift_sigma && std::fabs(out.shift) > 0.5 * channel;
        // A gain that drifted moves the lines apart rather than together.
        for (const stated_line& s : out.lines)
            if (std::fabs(s.difference) > 3.0 * s.sigma && std::fabs(s.difference) > channel)
                out.drifted = true;
    }
    return out;
}

std::vector<std::string> drift_lines(const calibration_drift& d) {
    std::vector<std::string> out;
    for (const stated_line& s : d.lines)
        out.push_back(format_text(":-O %s at %.1f keV by the stated calibration, %.1f keV %s its "
                                  "energy",
                                  s.name.c_str(), s.stated_energy, std::fabs(s.difference),
                                  s.difference < 0.0 ? "below" : "above"));
    if (d.lines.empty()) return out;
    if (d.drifted)
        out.push_back(format_text(":-( the stated calibration puts the lines %.1f +- %.1f keV %s "
                                  "their energies: the calibration has drifted",
                                  std::fabs(d.shift), d.shift_sigma,
                                  d.shift < 0.0 ? "below" : "above"));
    else
        out.push_back(format_text(":-) the stated calibration agrees with the lines (%+.2f +- "
                                  "%.2f keV)",
                                  d.shift, d.shift_sigma));
    return out;
}

} // namespace qv
