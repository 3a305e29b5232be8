#include "unfold/mlem.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/protocol.h"

namespace qv {

namespace {

constexpr double floor_value = 1e-270;

struct mlem_state {
    const double* b = nullptr;
    const double* sigma = nullptr;
    double* x = nullptr;
    std::vector<double> F, sums; // the fold R x and the sums sum_i R[i][j] b_i / F_i
    double chi2_old = 0.0, delta = 1.0;
    int k = 0, c = 0, no_convergence = 0;
    bool running = true;
    deviance_level level;
    explicit mlem_state(int n) : F(n), sums(n) {}
};

// (R x)_i of one row: four partial sums over the columns j, j + 1, j + 2, j + 3, combined in a
// fixed order, then the remaining columns.
double row_fold(const double* __restrict r, const double* __restrict x, int n) {
    double a0 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;
    int j = 0;
    for (; j + 4 <= n; j += 4) {
        a0 += r[j] * x[j];
        a1 += r[j + 1] * x[j + 1];
        a2 += r[j + 2] * x[j + 2];
        a3 += r[j + 3] * x[j + 3];
    }
    double sum = (a0 + a1) + (a2 + a3);
    for (; j < n; ++j) sum += r[j] * x[j];
    return sum;
}

// One pass over R for every spectrum of `states`: per row, the fold of each spectrum's iterate
// and, while the row is in the cache, its term R[i][j] b_i / F_i of the sums. Each spectrum's
// numbers are formed by the same operations in the same order whatever its companions.
void fold_and_sum(const matrix_inf& R, std::span<mlem_state* const> states) {
    const int rows = R.zeilen, n = R.spalten;
    for (mlem_state* s : states) std::fill(s->sums.begin(), s->sums.end(), 0.0);
    for (int i = 0; i < rows; ++i) {
        const double* __restrict r = R.matrix.row(i + 1);
        for (mlem_state* s : states) {
            const double F = row_fold(r, s->x, n);
            s->F[i] = F;
            // A channel that the iterate does not reach, or that counted nothing, adds no term.
            if (!(F > 0.0) || !(s->b[i] > 0.0)) continue;
            const double ratio = s->b[i] / F;
            double* __restrict sums = s->sums.data();
            for (int j = 0; j < n; ++j) sums[j] += r[j] * ratio;
        }
    }
}

// s_j = sum_i R[i][j], in row order.
std::vector<double> sensitivities(const matrix_inf& R) {
    std::vector<double> s(R.spalten, 0.0);
    for (int i = 1; i <= R.zeilen; ++i) {
        const double* r = R.matrix.row(i);
        for (int j = 0; j < R.spalten; ++j) s[j] += r[j];
    }
    return s;
}

void floor_free_bins(mlem_state& s, const unfold_extent& extent, int n) {
    for (int j = 0; j < n; ++j)
        if (s.x[j] < floor_value && (extent.held.empty() || !extent.held[j])) s.x[j] = floor_value;
}

void prepare(mlem_state& s, vector_inf& x_vec, int n, const to_do_list& parameters,
             const unfold_extent& extent) {
    for (int j = 0; j < n; ++j) s.x[j] = std::fabs(s.x[j]);
    if (parameters.force_reduced_dynamic) {
        const double m = querymax_vector(&x_vec) / std::pow(10.0, parameters.dynamic_exponent);
        for (int j = 0; j < n; ++j)
            if (s.x[j] < m) s.x[j] = m;
    }
    zero_held_bins(s.x, extent, n);
    floor_free_bins(s, extent, n);
}

// The update of the iterate from the sums of its fold.
void update(mlem_state& s, const std::vector<double>& sensitivity, const unfold_extent& extent,
            int n) {
    for (int j = 0; j < n; ++j)
        if (sensitivity[j] > 0.0) s.x[j] = s.x[j] * s.sums[j] / sensitivity[j];
    floor_free_bins(s, extent, n);
}

// After the fold of iterate k: chi^2/N, the counters of the described rules, the noise level;
// returns whether the iteration goes on.
bool assess(mlem_state& s, const to_do_list& parameters, const unfold_extent& extent, int n) {
    const double chi2_new = counted_chi2(s.b, s.F.data(), s.sigma, extent, n);
    if (chi2_new < s.chi2_old) {
        ++s.c;
        s.no_convergence = 0;
        s.delta = (s.chi2_old - chi2_new) / n;
    } else {
        s.c = 0;
        s.no_convergence = 1;
    }
    s.chi2_old = chi2_new;
    if (stop_rule_option(parameters) == 1) {
        s.level = noise_level_of(s.b, s.F.data(), extent, n);
        return !s.level.reached() && s.k < parameters.max_iterations;
    }
    return described_rules_continue(chi2_new, s.k, s.delta, s.c, parameters);
}

} // namespace

int mlem_iterate(const vector_inf& b_vec, const vector_inf& sigma_vec, vector_inf& x_vec,
                 const matrix_inf& R, const to_do_list& parameters, const unfold_extent& extent,
                 run_control& control, ui_services& ui, sand2_outcome* outcome) {
    const iteration_scope running(control);
    const int n = R.spalten;
    const bool noise_stop = stop_rule_option(parameters) == 1;
    mlem_state s(n);
    s.b = b_vec.vector.data();
    s.sigma = sigma_vec.vector.data();
    s.x = x_vec.vector.data();
    prepare(s, x_vec, n, parameters, extent);
    window_handle dynamic_window = 0;
    if (parameters.progress_view == 1)
        dynamic_window = show_vector(ui, 1, &x_vec, "dynamic output window of MLEM", 0);
    const int step_rate = parameters.step_rate > 0 ? parameters.step_rate : 1;
    const std::vector<double> sensitivity = sensitivities(R);

    mlem_state* one[] = {&s};
    fold_and_sum(R, one);
    s.chi2_old = counted_chi2(s.b, s.F.data(), s.sigma, extent, n);
    if (outcome) outcome->start_chi2 = s.chi2_old;
    if (noise_stop) {
        s.level = noise_level_of(s.b, s.F.data(), extent, n);
        if (s.level.reached()) {
            write_start_meets_noise_level("MLEM", s.level);
            if (outcome) {
                outcome->chi2_per_n = s.chi2_old;
                outcome->stop = "start meets noise level";
            }
            return 0;
        }
    }
    vector_ptr display = new_vector_inf(n);
    bool goes_on = true;
    while (goes_on) {
        update(s, sensitivity, extent, n);
        ++s.k;
        fold_and_sum(R, one);
        goes_on = assess(s, parameters, extent, n);
        if (outcome) {
            outcome->iterations = s.k;
            outcome->chi2_per_n = s.chi2_old;
            if (!s.no_convergence) outcome->improved = true;
        }
        // MLEM raises the likelihood in every step; chi^2/N may rise meanwhile, which is an
        // ordinary step, not a failure.
        const std::string line =
            s.no_convergence
                ? format_text(":-) MLEM Iteration: (%5i,%5i) chi^2/N: %.7e : chi^2/N did not fall",
                              s.k, 0, s.chi2_old)
                : format_text(":-) MLEM Iteration: (%5i,%5i) chi^2/N: %.7e", s.k, s.c, s.chi2_old);
        write_protocol(line, severity::progress);
        if (display && (parameters.progress_view == 1 || parameters.progress_view == 2)) {
            std::copy(s.x, s.x + n, display->vector.data());
            if (parameters.progress_view == 2 && s.k % step_rate == 0)
                show_vector(ui, 1, display.get(), line.c_str(), 0);
            else if (parameters.progress_view == 1 && dynamic_window)
                update_graphic(ui, dynamic_window, display.get());
        }
        if (!goes_on) break;
        if (control.cancelled()) {
            if (outcome) outcome->stop = "cancelled";
            return s.no_convergence;
        }
        if (control.take_stop_request()) {
            if (outcome) outcome->stop = "stopped";
            if (control.file.empty())
                write_protocolf(":-( MLEM stopped on request after %d iterations", s.k);
            else
                write_protocolf(":-( MLEM stopped on request after %d iterations: %s", s.k,
                                control.file.c_str());
            return s.no_convergence;
        }
    }
    if (noise_stop) write_noise_stop("MLEM", s.k, s.level);
    if (outcome)
        outcome->stop = noise_stop ? (s.level.reached() ? "noise level" : "maximum iterations")
                        : parameters.force_iterations      ? "forced iterations"
                        : s.chi2_old <= 10.0               ? "converged"
                        : s.k >= parameters.max_iterations ? "maximum iterations"
                                                           : "settled";
    return s.no_convergence;
}

bool mlem_iterate_block(std::span<sand2_spectrum> spectra, const matrix_inf& R,
                        const to_do_list& parameters, const unfold_extent& extent,
                        const run_control& control) {
    const int n = R.spalten;
    const bool noise_stop = stop_rule_option(parameters) == 1;
    std::vector<mlem_state> states;
    states.reserve(spectra.size());
    for (sand2_spectrum& one : spectra) {
        mlem_state& s = states.emplace_back(n);
        s.b = one.b->vector.data();
        s.sigma = one.sigma->vector.data();
        s.x = one.x->vector.data();
        prepare(s, *one.x, n, parameters, extent);
    }
    const std::vector<double> sensitivity = sensitivities(R);
    std::vector<mlem_state*> running;
    for (mlem_state& s : states) running.push_back(&s);
    fold_and_sum(R, running);
    for (mlem_state& s : states) {
        s.chi2_old = counted_chi2(s.b, s.F.data(), s.sigma, extent, n);
        if (noise_stop) {
            s.level = noise_level_of(s.b, s.F.data(), extent, n);
            s.running = !s.level.reached();
        }
    }
    bool stopped = false;
    for (;;) {
        running.clear();
        for (mlem_state& s : states)
            if (s.running) {
                update(s, sensitivity, extent, n);
                ++s.k;
                running.push_back(&s);
            }
        if (running.empty()) break;
        fold_and_sum(R, running);
        bool left = false;
        for (mlem_state* s : running) {
            s->running = assess(*s, parameters, extent, n);
            left = left || s->running;
        }
        if (left && (control.stop_sand.load() != 0 || control.cancelled())) {
            stopped = true;
            break;
        }
    }
    for (std::size_t k = 0; k < states.size(); ++k) {
        spectra[k].no_convergence = states[k].no_convergence;
        spectra[k].iterations = states[k].k;
    }
    return !stopped;
}

} // namespace qv
