#include "peaks/resolution.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qv {

namespace {

// Solves the symmetric 3 x 3 system restricted to the free parameters; false when singular.
bool solve_free(std::vector<double> a, std::vector<double>& x, const bool free[3],
                std::vector<double>* inverse) {
    int idx[3], n = 0;
    for (int i = 0; i < 3; ++i)
        if (free[i]) idx[n++] = i;
    std::vector<double> m(static_cast<std::size_t>(n * n)),
        inv(static_cast<std::size_t>(n * n), 0.0);
    std::vector<double> rhs(static_cast<std::size_t>(n));
    for (int r = 0; r < n; ++r) {
        rhs[std::size_t(r)] = x[std::size_t(idx[r])];
        inv[std::size_t(r * n + r)] = 1.0;
        for (int s = 0; s < n; ++s) m[std::size_t(r * n + s)] = a[std::size_t(idx[r] * 3 + idx[s])];
    }
    for (int col = 0; col < n; ++col) {
        int pivot = col;
        for (int r = col + 1; r < n; ++r)
            if (std::fabs(m[std::size_t(r * n + col)]) > std::fabs(m[std::size_t(pivot * n + col)]))
                pivot = r;
        const double pv = m[std::size_t(pivot * n + col)];
        if (!(std::fabs(pv) > 1e-300)) return false;
        for (int s = 0; s < n; ++s) {
            std::swap(m[std::size_t(col * n + s)], m[std::size_t(pivot * n + s)]);
            std::swap(inv[std::size_t(col * n + s)], inv[std::size_t(pivot * n + s)]);
        }
        std::swap(rhs[std::size_t(col)], rhs[std::size_t(pivot)]);
        for (int s = 0; s < n; ++s) {
            m[std::size_t(col * n + s)] /= pv;
            inv[std::size_t(col * n + s)] /= pv;
        }
        rhs[std::size_t(col)] /= pv;
        for (int r = 0; r < n; ++r) {
            if (r == col) continue;
            const double f = m[std::size_t(r * n + col)];
            for (int s = 0; s < n; ++s) {
                m[std::size_t(r * n + s)] -= f * m[std::size_t(col * n + s)];
                inv[std::size_t(r * n + s)] -= f * inv[std::size_t(col * n + s)];
            }
            rhs[std::size_t(r)] -= f * rhs[std::size_t(col)];
        }
    }
    std::fill(x.begin(), x.end(), 0.0);
    for (int r = 0; r < n; ++r) x[std::size_t(idx[r])] = rhs[std::size_t(r)];
    if (inverse) {
        inverse->assign(9, 0.0);
        for (int r = 0; r < n; ++r)
            for (int s = 0; s < n; ++s)
                (*inverse)[std::size_t(idx[r] * 3 + idx[s])] = inv[std::size_t(r * n + s)];
    }
    return true;
}

} // namespace

double resolution_fwhm(double a, double b, double c, double e) {
    return std::sqrt(a * a + b * b * e + c * c * e * e);
}

resolution_fit fit_resolution(const std::vector<width_point>& widths) {
    resolution_fit out;
    std::vector<width_point> w;
    for (const width_point& p : widths)
        if (p.energy > 0.0 && p.fwhm > 0.0 && p.fwhm_sigma > 0.0 && std::isfinite(p.fwhm_sigma))
            w.push_back(p);
    out.points = int(w.size());
    if (w.size() < 3) {
        out.fault = "three peaks with widths at least are needed";
        return out;
    }
    // The linear fit of FWHM^2 = p0 + p1 E + p2 E^2, var(FWHM^2) = (2 FWHM sigma)^2, in scaled
    // energies (u = E / Emax) for the conditioning.
    double emax = 0.0;
    for (const width_point& p : w) emax = std::max(emax, p.energy);
    bool free[3] = {true, true, true};
    std::vector<double> q(3, 0.0);
    auto linear = [&] {
        std::vector<double> a(9, 0.0), r(3, 0.0);
        for (const width_point& p : w) {
            const double u = p.energy / emax, v = 2.0 * p.fwhm * p.fwhm_sigma;
            const double f[3] = {1.0, u, u * u}, wt = 1.0 / (v * v);
            for (int i = 0; i < 3; ++i) {
                r[std::size_t(i)] += wt * f[i] * p.fwhm * p.fwhm;
                for (int j = 0; j < 3; ++j) a[std::size_t(i * 3 + j)] += wt * f[i] * f[j];
            }
        }
        q = r;
        return solve_free(a, q, free, nullptr);
    };
    if (!linear()) {
        out.fault = "the widths do not determine the resolution (energies too close)";
        return out;
    }
    for (int round = 0; round < 3; ++round) {
        bool changed = false;
        for (int i = 0; i < 3; ++i)
            if (free[i] && q[std::size_t(i)] <= 0.0) {
                free[i] = false;
                changed = true;
            }
        if (!changed) break;
        if (!linear()) break;
    }
    // Parameters in scaled units: FWHM^2 = A^2 + B^2 u + C^2 u^2.
    std::vector<double> t = {std::sqrt(std::max(q[0], 0.0)), std::sqrt(std::max(q[1], 0.0)),
                             std::sqrt(std::max(q[2], 0.0))};
    for (int i = 0; i < 3; ++i)
        if (free[i] && t[std::size_t(i)] == 0.0) t[std::size_t(i)] = 1e-3;
    auto chi2_of = [&](const std::vector<double>& v) {
        double s = 0.0;
        for (const width_point& p : w) {
            const double u = p.energy / emax;
            const double f = std::sqrt(v[0] * v[0] + v[1] * v[1] * u + v[2] * v[2] * u * u);
            s += (f - p.fwhm) * (f - p.fwhm) / (p.fwhm_sigma * p.fwhm_sigma);
        }
        return s;
    };
    std::vector<double> jtj(9), jtr(3), cov;
    auto normal = [&](const std::vector<double>& v) {
        std::fill(jtj.begin(), jtj.end(), 0.0);
        std::fill(jtr.begin(), jtr.end(), 0.0);
        for (const width_point& p : w) {
            const double u = p.energy / emax;
            const double f = std::sqrt(v[0] * v[0] + v[1] * v[1] * u + v[2] * v[2] * u * u);
            const double d[3] = {v[0] / f, v[1] * u / f, v[2] * u * u / f};
            const double wt = 1.0 / (p.fwhm_sigma * p.fwhm_sigma), r = p.fwhm - f;
            for (int i = 0; i < 3; ++i) {
                jtr[std::size_t(i)] += wt * d[i] * r;
                for (int j = 0; j < 3; ++j) jtj[std::size_t(i * 3 + j)] += wt * d[i] * d[j];
            }
        }
    };
    double chi2 = chi2_of(t), lambda = 1e-3;
    for (int it = 0; it < 200; ++it) {
        normal(t);
        bool better = false;
        for (int attempt = 0; attempt < 30 && !better; ++attempt) {
            std::vector<double> h = jtj, step = jtr;
            for (int i = 0; i < 3; ++i) h[std::size_t(i * 3 + i)] *= 1.0 + lambda;
            if (!solve_free(h, step, free, nullptr)) {
                lambda *= 10.0;
                continue;
            }
            std::vector<double> trial = t;
            for (int i = 0; i < 3; ++i) trial[std::size_t(i)] += step[std::size_t(i)];
            const double c2 = chi2_of(trial);
            if (c2 <= chi2) {
                better = chi2 - c2 > 1e-12 * (1.0 + chi2);
                t = trial;
                chi2 = c2;
                lambda = std::max(lambda * 0.1, 1e-12);
                if (!better) attempt = 30;
            } else {
                lambda *= 10.0;
            }
        }
        if (!better) break;
    }
    normal(t);
    std::vector<double> dummy(3, 0.0);
    if (!solve_free(jtj, dummy, free, &cov)) {
        out.fault = "the widths do not determine the resolution";
        return out;
    }
    // Back from u = E / emax: b = B / sqrt(emax), c = C / emax.
    const double scale[3] = {1.0, 1.0 / std::sqrt(emax), 1.0 / emax};
    out.a = std::fabs(t[0]) * scale[0];
    out.b = std::fabs(t[1]) * scale[1];
    out.c = std::fabs(t[2]) * scale[2];
    out.covariance.assign(9, 0.0);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out.covariance[std::size_t(i * 3 + j)] =
                cov[std::size_t(i * 3 + j)] * scale[i] * scale[j] *
                (t[std::size_t(i)] < 0.0 ? -1.0 : 1.0) * (t[std::size_t(j)] < 0.0 ? -1.0 : 1.0);
    out.a_sigma = std::sqrt(std::max(0.0, out.covariance[0]));
    out.b_sigma = std::sqrt(std::max(0.0, out.covariance[4]));
    out.c_sigma = std::sqrt(std::max(0.0, out.covariance[8]));
    out.chi2 = chi2;
    out.ok = true;
    return out;
}

} // namespace qv

namespace qv {

std::string with_resolution_keys(const std::string& text, double a, double b, double c) {
    static const char* keys[3] = {"resolution_a_kev", "resolution_b_sqrtkev", "resolution_c"};
    const double values[3] = {a, b, c};
    bool written[3] = {false, false, false};
    auto value_line = [&](int k) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.6g", values[k]);
        return std::string(keys[k]) + " = " + buffer;
    };
    std::string out;
    std::size_t pos = 0;
    // Keeps the file's line ends: LF or CR LF.
    const bool crlf = text.find("\r\n") != std::string::npos;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        const bool last = end == std::string::npos;
        if (last) end = text.size();
        std::string line = text.substr(pos, end - pos);
        const bool cr = !line.empty() && line.back() == '\r';
        const std::string body = cr ? line.substr(0, line.size() - 1) : line;
        const std::size_t eq = body.find('=');
        int which = -1;
        if (eq != std::string::npos && body.find('#') > eq) {
            std::size_t b0 = body.find_first_not_of(" \t"),
                        b1 = body.find_last_not_of(" \t", eq - 1);
            if (b0 != std::string::npos && b1 != std::string::npos && b0 <= b1) {
                const std::string key = body.substr(b0, b1 - b0 + 1);
                for (int k = 0; k < 3; ++k)
                    if (key == keys[k]) which = k;
            }
        }
        if (which < 0) {
            out += line;
        } else if (!written[which]) {
            out += value_line(which) + (cr ? "\r" : "");
            written[which] = true;
        } else {
            // A second line of the same key goes, with its line end.
            pos = last ? end : end + 1;
            continue;
        }
        if (!last) out += '\n';
        pos = last ? end : end + 1;
    }
    for (int k = 0; k < 3; ++k)
        if (!written[k]) {
            if (!out.empty() && out.back() != '\n') out += crlf ? "\r\n" : "\n";
            out += value_line(k) + (crlf ? "\r\n" : "\n");
        }
    return out;
}

} // namespace qv
