#include "peaks/peak_search.h"

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

// One filter width: the zero-area kernel k[-m .. m] and its response to a unit Gaussian peak of
// the same width in the middle of a channel.
struct filter {
    double sigma = 0.0;
    int half = 0;
    std::vector<double> k; // k[j + half]
    double unit_response = 0.0;
};

// The content of channel j of a unit Gaussian of width s centred on the middle of channel 0.
double gaussian_bin(int j, double s) {
    const double r = 1.0 / (s * std::sqrt(2.0));
    return 0.5 * (std::erf((j + 0.5) * r) - std::erf((j - 0.5) * r));
}

filter make_filter(double sigma) {
    filter f;
    f.sigma = sigma;
    f.half = std::max(2, int(std::ceil(3.0 * sigma)));
    const int n = 2 * f.half + 1;
    f.k.resize(std::size_t(n));
    double mean = 0.0;
    for (int j = -f.half; j <= f.half; ++j) {
        f.k[std::size_t(j + f.half)] = gaussian_bin(j, sigma);
        mean += f.k[std::size_t(j + f.half)];
    }
    mean /= n;
    for (double& v : f.k) v -= mean;
    for (int j = -f.half; j <= f.half; ++j)
        f.unit_response += f.k[std::size_t(j + f.half)] * gaussian_bin(j, sigma);
    return f;
}

} // namespace

std::vector<peak_candidate> search_peaks(const std::vector<double>& counts,
                                         const peak_search_options& options) {
    const int n = int(counts.size());
    std::vector<peak_candidate> out;
    if (n < 5 || !(options.min_sigma > 0.0) || !(options.max_sigma >= options.min_sigma))
        return out;
    std::vector<double> y(counts.size());
    for (std::size_t i = 0; i < y.size(); ++i) y[i] = counts[i] > 0.0 ? counts[i] : 0.0;

    // Every width's output and significance over the channels.
    std::vector<filter> filters;
    std::vector<std::vector<double>> output, significance;
    for (double s = options.min_sigma; s <= options.max_sigma * 1.0001; s *= 1.3) {
        filter f = make_filter(s);
        if (2 * f.half + 1 > n) break;
        std::vector<double> v_out(counts.size(), 0.0), s_out(counts.size(), 0.0);
        // The sums tap by tap over all channels at once (each channel's sum in the taps' order,
        // as a loop over the taps per channel gives it), so that the inner loop runs over
        // channels side by side.
        std::vector<double> var_out(counts.size(), 0.0);
        const std::size_t first = std::size_t(f.half), last = std::size_t(n - f.half);
        for (std::size_t j = 0; j < f.k.size(); ++j) {
            const double kj = f.k[j], k2 = f.k[j] * f.k[j];
            // Channel first + i takes the count of channel i + j.
            const double* yy = y.data() + j;
            double* vo = v_out.data() + first;
            double* va = var_out.data() + first;
            for (std::size_t i = 0; i < last - first; ++i) {
                vo[i] += kj * yy[i];
                va[i] += k2 * yy[i];
            }
        }
        for (std::size_t i = first; i < last; ++i)
            s_out[i] = var_out[i] > 0.0 ? v_out[i] / std::sqrt(var_out[i]) : 0.0;
        filters.push_back(std::move(f));
        output.push_back(std::move(v_out));
        significance.push_back(std::move(s_out));
    }
    if (filters.empty()) return out;
    const std::size_t widths = filters.size();

    // The best width of every channel.
    std::vector<double> best(counts.size(), 0.0);
    std::vector<std::size_t> best_w(counts.size(), 0);
    for (std::size_t w = 0; w < widths; ++w)
        for (int i = 0; i < n; ++i)
            if (significance[w][std::size_t(i)] > best[std::size_t(i)]) {
                best[std::size_t(i)] = significance[w][std::size_t(i)];
                best_w[std::size_t(i)] = w;
            }

    // The responses of every filter to unit peaks of a finer set of widths: a peak's width and
    // area are those whose responses fit its outputs over the filters best. (The most
    // significant filter is wider than a strong peak, whose own counts dominate the noise.)
    std::vector<double> trial_sigma;
    for (double s = options.min_sigma / 1.3; s <= options.max_sigma * 1.3; s *= std::pow(1.3, 0.25))
        trial_sigma.push_back(s);
    std::vector<std::vector<double>> response(widths, std::vector<double>(trial_sigma.size()));
    for (std::size_t w = 0; w < widths; ++w)
        for (std::size_t m = 0; m < trial_sigma.size(); ++m) {
            double r = 0.0;
            for (int j = -filters[w].half; j <= filters[w].half; ++j)
                r += filters[w].k[std::size_t(j + filters[w].half)] *
                     gaussian_bin(j, trial_sigma[m]);
            response[w][m] = r;
        }

    // Detections: the tops of each width's significance at the threshold, narrow widths first;
    // a wider filter's top counts only where no narrower one found a peak within its width (a
    // wide filter sees two neighbours as one).
    struct detection {
        int channel;
        std::size_t w;
    };
    std::vector<detection> found;
    for (std::size_t w = 0; w < widths; ++w) {
        const std::vector<double>& sg = significance[w];
        const int reach = std::max(1, int(std::lround(0.5 * filters[w].sigma)));
        for (int i = 1; i < n - 1; ++i) {
            const double b = sg[std::size_t(i)];
            if (!(b >= options.threshold)) continue;
            bool top = true;
            for (int j = std::max(0, i - reach); j <= std::min(n - 1, i + reach) && top; ++j)
                if (j != i && (sg[std::size_t(j)] > b || (sg[std::size_t(j)] == b && j < i)))
                    top = false;
            if (!top) continue;
            bool seen = false;
            for (const detection& d : found)
                if (std::abs(d.channel - i) <= std::max(1.0, filters[w].sigma)) seen = true;
            if (!seen) found.push_back({i, w});
        }
    }

    for (const detection& d : found) {
        const int i = d.channel;
        const std::size_t bw = best_w[std::size_t(i)];
        const std::vector<double>& sg = significance[d.w];
        // The vertex of the parabola through the detecting width's significance at i - 1, i, i + 1.
        const double l = sg[std::size_t(i - 1)], m0 = sg[std::size_t(i)],
                     r = sg[std::size_t(i + 1)];
        const double curvature = l - 2.0 * m0 + r;
        double shift = curvature < 0.0 ? 0.5 * (l - r) / curvature : 0.0;
        shift = std::clamp(shift, -0.5, 0.5);
        // Width and area: least squares of the outputs of the filters up to twice the most
        // significant one.
        double best_fit = INFINITY, sigma = filters[bw].sigma,
               area = output[bw][std::size_t(i)] / filters[bw].unit_response;
        for (std::size_t m = 0; m < trial_sigma.size(); ++m) {
            double fr = 0.0, rr = 0.0, ff = 0.0;
            for (std::size_t w = 0; w < widths && filters[w].sigma <= 2.0 * filters[bw].sigma;
                 ++w) {
                if (i < filters[w].half || i >= n - filters[w].half) continue;
                const double f = output[w][std::size_t(i)], rs = response[w][m];
                fr += f * rs;
                rr += rs * rs;
                ff += f * f;
            }
            if (!(rr > 0.0)) continue;
            const double misfit = ff - fr * fr / rr;
            if (misfit < best_fit) {
                best_fit = misfit;
                sigma = trial_sigma[m];
                area = fr / rr;
            }
        }
        // The most significant filter is as wide as the peak where the continuum's noise
        // dominates, about twice as wide where the peak's own counts do and wider still over two
        // neighbours: the width lies
        // between.
        sigma = std::clamp(sigma, 0.3 * filters[bw].sigma, filters[bw].sigma);
        if (!(area > 0.0)) continue; // no peak's shape: an edge of the spectrum
        peak_candidate c;
        c.centroid = i + 0.5 + shift;
        c.sigma = sigma;
        c.area = area;
        c.significance = best[std::size_t(i)];
        c.detected_sigma = filters[d.w].sigma;
        out.push_back(c);
    }
    // By channel; of two candidates closer than 1.5 times the wider one's width (0.64 FWHM: two
    // tops of one peak's noise), the more significant.
    std::sort(out.begin(), out.end(), [](const peak_candidate& a, const peak_candidate& b) {
        return a.centroid < b.centroid;
    });
    std::vector<peak_candidate> kept;
    for (const peak_candidate& c : out) {
        if (!kept.empty() &&
            c.centroid - kept.back().centroid < 1.5 * std::max(c.sigma, kept.back().sigma)) {
            if (c.significance > kept.back().significance) kept.back() = c;
            continue;
        }
        kept.push_back(c);
    }
    return kept;
}

} // namespace qv
