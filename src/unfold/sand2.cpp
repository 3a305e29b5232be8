#include "unfold/sand2.h"

#include <cmath>
#include <string>
#include <vector>

#include "core/math_error.h"
#include "core/protocol.h"

namespace qv {

namespace {

constexpr double floor_value = 1e-270;

// F = R x without allocating; F has R.zeilen elements. Each row is summed in eight interleaved
// partial sums (columns j, j + 8, j + 16, ... in the k-th), combined in a fixed order, so that the
// loop runs at the speed of memory instead of waiting on one chain of additions. The order is
// fixed by this code, so every build gives the same sums.
[[gnu::always_inline]] inline void fold_rows(const matrix_inf& R, const double* __restrict x,
                                             double* __restrict F) {
    const int n = R.spalten;
    for (int i = 1; i <= R.zeilen; ++i) {
        const double* __restrict r = R.matrix.row(i);
        double p[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        int j = 0;
        for (; j + 8 <= n; j += 8)
            for (int k = 0; k < 8; ++k) p[k] += r[j + k] * x[j + k];
        double sum = ((p[0] + p[1]) + (p[2] + p[3])) + ((p[4] + p[5]) + (p[6] + p[7]));
        for (; j < n; ++j) sum += r[j] * x[j];
        F[i - 1] = sum;
    }
}

// numerator_j += R[i][j] * wl_i and denominator_j += R[i][j] * scale_i over the given rows, in
// their order; four rows per sweep, so that the sums are read and written once per four rows.
[[gnu::always_inline]] inline void accumulate_rows(const matrix_inf& R,
                                                   const std::vector<int>& rows, const double* wl,
                                                   const double* scale, double* __restrict num,
                                                   double* __restrict den) {
    const int n = R.spalten;
    std::size_t k = 0;
    for (; k + 4 <= rows.size(); k += 4) {
        const double* __restrict r0 = R.matrix.row(rows[k] + 1);
        const double* __restrict r1 = R.matrix.row(rows[k + 1] + 1);
        const double* __restrict r2 = R.matrix.row(rows[k + 2] + 1);
        const double* __restrict r3 = R.matrix.row(rows[k + 3] + 1);
        const double w0 = wl[k], w1 = wl[k + 1], w2 = wl[k + 2], w3 = wl[k + 3];
        const double s0 = scale[k], s1 = scale[k + 1], s2 = scale[k + 2], s3 = scale[k + 3];
        for (int j = 0; j < n; ++j) {
            double nj = num[j], dj = den[j];
            nj += r0[j] * w0;
            dj += r0[j] * s0;
            nj += r1[j] * w1;
            dj += r1[j] * s1;
            nj += r2[j] * w2;
            dj += r2[j] * s2;
            nj += r3[j] * w3;
            dj += r3[j] * s3;
            num[j] = nj;
            den[j] = dj;
        }
    }
    for (; k < rows.size(); ++k) {
        const double* r = R.matrix.row(rows[k] + 1);
        for (int j = 0; j < n; ++j) {
            num[j] += r[j] * wl[k];
            den[j] += r[j] * scale[k];
        }
    }
}

// Both loops again for processors with AVX2, four columns per instruction: the same
// multiplications and additions in the same order (no fused multiply-add), so the same results.
// The choice is made once, at the first call.
[[gnu::target("avx2")]] void fold_avx2(const matrix_inf& R, const double* x, double* F) {
    fold_rows(R, x, F);
}
void fold_plain(const matrix_inf& R, const double* x, double* F) {
    fold_rows(R, x, F);
}
[[gnu::target("avx2")]] void accumulate_avx2(const matrix_inf& R, const std::vector<int>& rows,
                                             const double* wl, const double* scale, double* num,
                                             double* den) {
    accumulate_rows(R, rows, wl, scale, num, den);
}
void accumulate_plain(const matrix_inf& R, const std::vector<int>& rows, const double* wl,
                      const double* scale, double* num, double* den) {
    accumulate_rows(R, rows, wl, scale, num, den);
}

bool has_avx2() {
    static const bool yes = [] {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
#else
        return false;
#endif
    }();
    return yes;
}

void fold(const matrix_inf& R, const double* x, double* F) {
    has_avx2() ? fold_avx2(R, x, F) : fold_plain(R, x, F);
}

void accumulate_weights(const matrix_inf& R, const std::vector<int>& rows, const double* wl,
                        const double* scale, double* num, double* den) {
    has_avx2() ? accumulate_avx2(R, rows, wl, scale, num, den)
               : accumulate_plain(R, rows, wl, scale, num, den);
}

// chi^2/N = (1/N) sum_i ((b_i - F_i) / sigma_i)^2 over the N = R.spalten channels.
double chi2_per_n(const double* b, const double* F, const double* sigma, int n) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        const double d = (b[i] - F[i]) / sigma[i];
        sum += d * d;
    }
    return sum / n;
}

} // namespace

int sand2_iterate(vector_inf& b_vec, const vector_inf& sigma_vec, vector_inf& x_vec,
                  const matrix_inf& R, const to_do_list& parameters, run_control& control,
                  ui_services& ui) {
    const iteration_scope running(control); // a stop request made from here on is for this run
    const int n = R.spalten;
    double* b = b_vec.vector.data();
    double* x = x_vec.vector.data();
    const double* sigma = sigma_vec.vector.data();

    // Preparation.
    for (int j = 0; j < n; ++j) x[j] = std::fabs(x[j]);
    for (int i = 0; i < n; ++i)
        if (b[i] < floor_value) b[i] = floor_value;
    if (parameters.force_reduced_dynamic) {
        const double m = querymax_vector(&x_vec) / std::pow(10.0, parameters.dynamic_exponent);
        for (int j = 0; j < n; ++j)
            if (x[j] < m) x[j] = m;
    }
    window_handle dynamic_window = 0;
    if (parameters.progress_view == 1)
        dynamic_window = show_vector(ui, 1, &x_vec, "dynamic output window of sand II", 0);
    const int step_rate = parameters.step_rate > 0 ? parameters.step_rate : 1;

    std::vector<double> G(n), F(n), trial(n), numerator(n), denominator(n), P(n, 1.0);
    std::vector<double> weight(n), weighted_log(n); // of the channels that carry weight
    std::vector<int> active;
    active.reserve(n);
    for (int i = 0; i < n; ++i) {
        const double rel = sigma[i] / b[i];
        G[i] = rel * rel; // +inf for an empty channel: its weight becomes 0
    }
    fold(R, x, F.data());
    double chi2_old = chi2_per_n(b, F.data(), sigma, n);
    double delta = 1.0;
    int k = 0, c = 0, no_convergence = 0;

    vector_ptr display = new_vector_inf(n); // x as a vector_inf for the show requests
    for (;;) {
        for (int j = 0; j < n; ++j)
            if (x[j] < floor_value) x[j] = floor_value;

        // Step 2, row by row so that R is read contiguously: w_ij = R[i][j] / (F_i G_i).
        std::fill(numerator.begin(), numerator.end(), 0.0);
        std::fill(denominator.begin(), denominator.end(), 0.0);
        active.clear();
        for (int i = 0; i < n; ++i) {
            if (!(F[i] > 0.0)) continue; // no ratio, no weight: the channel says nothing
            const double scale = 1.0 / (F[i] * G[i]);
            if (scale == 0.0) continue; // an empty channel (G = inf) has zero weight
            weighted_log[active.size()] = scale * std::log(b[i] / F[i]);
            weight[active.size()] = scale;
            active.push_back(i);
        }
        accumulate_weights(R, active, weighted_log.data(), weight.data(), numerator.data(),
                           denominator.data());
        for (int j = 0; j < n; ++j) {
            double factor = 1.0;
            if (denominator[j] != 0.0 && std::isfinite(denominator[j]))
                factor = checked_exp(numerator[j] / denominator[j]);
            trial[j] = x[j] * factor;
            if (parameters.use_predictor) trial[j] *= P[j];
        }

        fold(R, trial.data(), F.data());
        const double chi2_new = chi2_per_n(b, F.data(), sigma, n);
        ++k;

        if (c <= 10) {
            if (chi2_new < chi2_old) {
                ++c;
                no_convergence = 0;
            } else {
                c = 0;
                no_convergence = 1;
            }
            std::copy(trial.begin(), trial.end(), x);
            chi2_old = chi2_new;
            delta = 1.0;
        } else if (chi2_new < chi2_old) {
            ++c;
            no_convergence = 0;
            double rho = chi2_new / chi2_old;
            if (parameters.use_predictor) {
                if (rho > 0.9) rho = 1.0;
                for (int j = 0; j < n; ++j) {
                    const double sum = trial[j] + x[j];
                    const double q = sum == 0.0 ? 1.0 : (trial[j] - x[j]) / sum;
                    P[j] = 1.0 + (q > 0.0 ? 1.0 : -1.0) * std::pow(std::fabs(q), rho);
                }
            }
            std::copy(trial.begin(), trial.end(), x);
            delta = (chi2_old - chi2_new) / n;
            chi2_old = chi2_new;
        } else {
            if (parameters.use_predictor) std::fill(P.begin(), P.end(), 1.0);
            if (no_convergence == 1) c = 0;
            no_convergence = 1;
        }

        const std::string line =
            no_convergence ? format_text(":-( Iteration: (%5i,%5i) chi^2/N: %.7e : no convergence",
                                         k, 0, chi2_new)
                           : format_text(":-) Iteration: (%5i,%5i) chi^2/N: %.7e", k, c, chi2_new);
        write_protocol(line);

        if (display && (parameters.progress_view == 1 || parameters.progress_view == 2)) {
            std::copy(x, x + n, display->vector.data());
            if (parameters.progress_view == 2 && k % step_rate == 0)
                show_vector(ui, 1, display.get(), line.c_str(), 0);
            else if (parameters.progress_view == 1 && dynamic_window)
                update_graphic(ui, dynamic_window, display.get());
        }

        const bool rule_a =
            chi2_new > 10.0 && k < parameters.max_iterations && delta > 1e-6 && c < 10;
        const bool rule_b = parameters.force_iterations && k < parameters.forced_iterations;
        if (!rule_a && !rule_b) break;
        if (control.cancelled()) break;
        if (control.take_stop_request()) {
            // The run is cut short: say so, so that a result of fewer iterations than the
            // options ask for is never taken for a finished one.
            if (control.file.empty())
                write_protocolf(":-( SAND II stopped on request after %d iterations", k);
            else
                write_protocolf(":-( SAND II stopped on request after %d iterations: %s", k,
                                control.file.c_str());
            break;
        }
    }
    return no_convergence;
}

} // namespace qv
