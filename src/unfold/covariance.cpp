#include "unfold/covariance.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/atomic_file.h"
#include "core/protocol.h"
#include "files/c_locale.h"
#include "files/spectrum_ascii.h"

namespace qv {

namespace {

// The quantities reported together: name, dose class, depth.
struct quantity_row {
    const char* name;
    int dose_class, dose_depth;
};
constexpr quantity_row reported[] = {{"H*(10)", 0, 1}, {"H_p(10)", 2, 1}, {"H_p(0.07)", 2, 0}};

} // namespace

std::vector<double> fluence_covariance(const uncertainty_band& band) {
    const std::size_t n = band.x.size();
    const int r = band.replicas;
    if (n == 0 || r < 2 || band.replica_fluence.size() != n * std::size_t(r)) return {};
    std::vector<double> mean(n, 0.0);
    for (int k = 0; k < r; ++k)
        for (std::size_t i = 0; i < n; ++i) mean[i] += band.replica_fluence[k * n + i];
    for (double& m : mean) m /= r;
    std::vector<double> c(n * n, 0.0), d(n);
    for (int k = 0; k < r; ++k) {
        for (std::size_t i = 0; i < n; ++i) d[i] = band.replica_fluence[k * n + i] - mean[i];
        for (std::size_t i = 0; i < n; ++i) {
            if (d[i] == 0.0) continue;
            double* row = c.data() + i * n;
            for (std::size_t j = 0; j < n; ++j) row[j] += d[i] * d[j];
        }
    }
    for (double& v : c) v /= (r - 1);
    return c;
}

void add_dose_quantities(uncertainty_band& band, const to_do_list& parameters,
                         const dose_tables* tables, const SPECTRUM& output) {
    const std::size_t n = band.x.size();
    const int r = band.replicas;
    if (!band.has_dose || r < 2 || band.replica_fluence.size() != n * std::size_t(r)) return;
    spectrum_ptr ones = new_spectrum(output.channels);
    if (!ones || !copy_spectrum(&output, ones.get())) return;
    for (int j = 1; j <= output.channels; ++j) ones->vect_y->vector[j] = 1.0;
    std::vector<std::vector<double>> coefficients;
    std::vector<uncertainty_band::dose_quantity> found;
    for (const quantity_row& q : reported) {
        to_do_list p = parameters;
        p.dose_class = q.dose_class;
        p.dose_depth = q.dose_depth;
        // The personal dose equivalents of a field from the front (0 degrees), where the record
        // names no direction: the angle sums of the record belong to the ambient quantity.
        if (q.dose_class == 2 && !dose_direction_option(p)) {
            set_extension_field(p, dose_direction_offset, 0);
            set_extension_flag(p, extension_bit::dose_direction_on, true);
        }
        dosis_ptr D;
        {
            protocol_capture notes; // the dose calculation's notes are the unfolding's
            D = compute_dose(p, *ones, tables);
            notes.discard();
        }
        if (!D) continue;
        const vector_inf& c = *D->p_dosis_sp->vect_y;
        std::vector<double> cq(c.vector.data(), c.vector.data() + n);
        double dose = 0.0;
        for (std::size_t j = 0; j < n; ++j) dose += cq[j] * band.fluence[j];
        found.push_back({q.name, dose, 0.0});
        coefficients.push_back(std::move(cq));
    }
    const std::size_t m = found.size();
    if (m == 0) return;
    // The doses of every replica, their means and co-moments in replica order.
    std::vector<double> mean(m, 0.0), d(m), cov(m * m, 0.0);
    std::vector<double> doses(std::size_t(r) * m);
    for (int k = 0; k < r; ++k)
        for (std::size_t q = 0; q < m; ++q) {
            double s = 0.0;
            const double* phi = band.replica_fluence.data() + std::size_t(k) * n;
            for (std::size_t j = 0; j < n; ++j) s += coefficients[q][j] * phi[j];
            doses[k * m + q] = s;
            mean[q] += s;
        }
    for (double& v : mean) v /= r;
    for (int k = 0; k < r; ++k) {
        for (std::size_t q = 0; q < m; ++q) d[q] = doses[k * m + q] - mean[q];
        for (std::size_t p = 0; p < m; ++p)
            for (std::size_t q = 0; q < m; ++q) cov[p * m + q] += d[p] * d[q];
    }
    for (double& v : cov) v /= (r - 1);
    std::vector<double> corr(m * m, 0.0);
    for (std::size_t p = 0; p < m; ++p) {
        found[p].sigma = std::sqrt(cov[p * m + p]);
        for (std::size_t q = 0; q < m; ++q) {
            const double s = std::sqrt(cov[p * m + p] * cov[q * m + q]);
            // Rounding may carry a ratio of two nearly equal doses past 1.
            const double r = s > 0.0 ? cov[p * m + q] / s : (p == q ? 1.0 : 0.0);
            corr[p * m + q] = p == q ? 1.0 : std::clamp(r, -1.0, 1.0);
        }
    }
    band.quantities = std::move(found);
    band.quantity_covariance = std::move(cov);
    band.quantity_correlation = std::move(corr);
}

bool write_covariance_file(const std::string& path, const uncertainty_band& band,
                           char comment_char) {
    const std::vector<double> c = fluence_covariance(band);
    const std::size_t n = band.x.size();
    atomic_file f(path);
    bool ok = open_text_file(f);
    if (ok) {
        c_numeric_scope c_numbers;
        const char cc = comment_char != 0 ? comment_char : '#';
        ok = f.print("%c covariance of the fluence of %d bins from %d Poisson replicas, seed %d "
                     "(n - 1 in the denominator): line i holds cov(fluence_i, fluence_j) for "
                     "j = 1 .. %d\n",
                     cc, int(n), band.replicas, band.seed, int(n));
        ok = ok && f.print("%c x:", cc);
        for (std::size_t i = 0; ok && i < n; ++i) ok = f.print(" %g", band.x[i]);
        ok = ok && f.print("\n");
        for (std::size_t i = 0; ok && i < n && !c.empty(); ++i) {
            for (std::size_t j = 0; ok && j < n; ++j)
                ok = f.print(j == 0 ? "%e" : " %e", c[i * n + j]);
            ok = ok && f.print("\n");
        }
        const std::size_t m = band.quantities.size();
        if (ok && m > 0) {
            ok = f.print("%c dose quantities from the same replicas: name dose_sv sigma_sv\n", cc);
            for (const auto& q : band.quantities)
                ok = ok && f.print("%c %s %e %e\n", cc, q.name, q.dose, q.sigma);
            const std::pair<const char*, const std::vector<double>*> tables[] = {
                {"covariance_sv2", &band.quantity_covariance},
                {"correlation", &band.quantity_correlation}};
            for (const auto& [what, values] : tables) {
                const std::vector<double>& v = *values;
                ok = ok && f.print("%c %s", cc, what);
                for (const auto& q : band.quantities) ok = ok && f.print(" %s", q.name);
                ok = ok && f.print("\n");
                for (std::size_t p = 0; ok && p < m; ++p) {
                    ok = f.print("%c", cc);
                    for (std::size_t q = 0; ok && q < m; ++q) ok = f.print(" %e", v[p * m + q]);
                    ok = ok && f.print("\n");
                }
            }
        }
        ok = f.commit() && ok;
    }
    if (!ok) write_protocolf(":-( covariance file %s not written", path.c_str());
    return ok;
}

} // namespace qv
