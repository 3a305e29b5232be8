#include "unfold/sand2.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/math_error.h"
#include "core/parallel.h"
#include "core/protocol.h"
#include "core/simd.h"
#include "unfold/noise_level.h"
#include "unfold/row_kernels.h"

namespace qv {

namespace {

constexpr double floor_value = 1e-270;
constexpr int watched_flags = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW;

// The state of one spectrum in a block run: its data, its work vectors and its counters.
struct spectrum_state {
    double* b = nullptr;
    const double* sigma = nullptr;
    double* x = nullptr;
    std::vector<double> G, F, trial, numerator, denominator, P;
    // Per channel, from the last fold: whether the channel carries weight, its weight
    // 1 / (F_i G_i) and its weighted logarithm weight * ln(b_i / F_i).
    std::vector<double> weight, weighted_log;
    std::vector<unsigned char> active;
    double chi2_old = 0.0, delta = 1.0;
    int k = 0, c = 0, no_convergence = 0;
    bool running = true;
    bool accepted = true;                  // the last trial became the solution
    const unfold_extent* extent = nullptr; // held bins and counted channels, when any is held
    deviance_level level;                  // of the last accepted fold (the noise-level stop)
    std::vector<double> level_fold;        // that fold, for the expectation of the last line
    bool improved = false;                 // some iteration lowered chi^2/N

    explicit spectrum_state(int n)
        : G(n), F(n), trial(n), numerator(n), denominator(n), P(n, 1.0), weight(n), weighted_log(n),
          active(n) {}
};

// The kernels below serve one spectrum as well as many: R is read once per pass for all of
// them. Every sum of every spectrum is formed with the operations and in the order of the
// single spectrum's loops, so a spectrum's numbers never depend on its companions, on the
// blocks or on the thread that computed a block.

using row_kernels::fold_rows;
using row_kernels::rows_per_block;
using simd::load4;
using simd::store4;
using simd::v4d;

// Adds the terms of the G channels from `first` to the sums of columns [j0, j1), channel after
// channel for each sum.
template <int G>
[[gnu::always_inline]] inline void add_rows(const matrix_inf& R, int first, const double* wl,
                                            const double* sc, double* __restrict num,
                                            double* __restrict den, int j0, int j1) {
    const double* __restrict r[G];
    for (int g = 0; g < G; ++g) r[g] = R.matrix.row(first + g + 1);
    int j = j0;
    for (; j + 4 <= j1; j += 4) {
        v4d nj = load4(num + j), dj = load4(den + j);
        for (int g = 0; g < G; ++g) {
            const v4d a = load4(r[g] + j);
            const double w = wl[first + g], v = sc[first + g];
            nj += a * v4d{w, w, w, w};
            dj += a * v4d{v, v, v, v};
        }
        store4(num + j, nj);
        store4(den + j, dj);
    }
    for (; j < j1; ++j) {
        double nj = num[j], dj = den[j];
        for (int g = 0; g < G; ++g) {
            nj += r[g][j] * wl[first + g];
            dj += r[g][j] * sc[first + g];
        }
        num[j] = nj;
        den[j] = dj;
    }
}

// The terms of channels [i, end) (at most four) added to the sums num and den of all columns:
// the four at once when all carry weight, else those that do one after the other. Either way
// each sum receives its terms one after the other in channel order.
[[gnu::always_inline]] inline void add_channels(const matrix_inf& R, const spectrum_state& s, int i,
                                                int end, double* __restrict num,
                                                double* __restrict den) {
    const unsigned char* act = s.active.data();
    const double* wl = s.weighted_log.data();
    const double* sc = s.weight.data();
    const int cols = R.spalten;
    if (end == i + 4 && act[i] && act[i + 1] && act[i + 2] && act[i + 3]) {
        add_rows<4>(R, i, wl, sc, num, den, 0, cols);
        return;
    }
    for (int t = i; t < end; ++t)
        if (act[t]) add_rows<1>(R, t, wl, sc, num, den, 0, cols);
}

// The weights of rows [first, end) from their folded values F.
[[gnu::always_inline]] inline void set_weights(spectrum_state& s, int first, int end) {
    for (int i = first; i < end; ++i) {
        const double F = s.F[i];
        s.active[i] = 0;
        if (!(F > 0.0)) continue; // no ratio, no weight: the channel says nothing
        const double scale = 1.0 / (F * s.G[i]);
        if (scale == 0.0) continue; // an empty channel (G = inf) has zero weight
        s.weighted_log[i] = scale * std::log(s.b[i] / F);
        s.weight[i] = scale;
        s.active[i] = 1;
    }
}

// The pass over rows [first, end) of R for every spectrum of the block: four rows are folded
// (F = R v, v the trial or x), their weights formed and their terms added to the spectrum's
// partial sums of this row block while the rows are in the cache; the rows are read from
// memory once for all the spectra. `partial` holds per spectrum the numerator sums, then the
// denominator sums, of all columns.
[[gnu::always_inline]] inline void pass_rows(const matrix_inf& R, int first, int end,
                                             spectrum_state* const* spectra, int count, bool trial,
                                             double* partial) {
    const int cols = R.spalten;
    for (int i = first; i < end; i += 4) {
        const int stop = std::min(end, i + 4);
        for (int k = 0; k < count; ++k) {
            spectrum_state& s = *spectra[k];
            fold_rows(R, i, stop, trial ? s.trial.data() : s.x, s.F.data());
            set_weights(s, i, stop);
            double* num = partial + 2 * std::size_t(k) * cols;
            add_channels(R, s, i, stop, num, num + cols);
        }
    }
}

// The loops again for processors with AVX2, four columns per instruction: the same
// multiplications and additions in the same order (no fused multiply-add), so the same results.
// The choice is made once, at the first call.
[[gnu::target("avx2")]] void pass_avx2(const matrix_inf& R, int first, int end,
                                       spectrum_state* const* spectra, int count, bool trial,
                                       double* partial) {
    pass_rows(R, first, end, spectra, count, trial, partial);
}
void pass_plain(const matrix_inf& R, int first, int end, spectrum_state* const* spectra, int count,
                bool trial, double* partial) {
    pass_rows(R, first, end, spectra, count, trial, partial);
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

// chi^2/N of the spectrum's fold F: over the counted channels when bins are held at 0.
double chi2_of(const spectrum_state& s, int n) {
    if (s.extent && !s.extent->held.empty())
        return counted_chi2(s.b, s.F.data(), s.sigma, *s.extent, n);
    return chi2_per_n(s.b, s.F.data(), s.sigma, n);
}

// Whether a bin whose weight sum is den gets an update factor exp(num / den); one whose column
// gives no weight keeps its value (factor 1).
bool has_weight(double den) {
    return den != 0.0 && std::isfinite(den);
}

// One pass over R per iteration for K spectra, spread over the numerics threads. The trial of
// every spectrum is formed from the weight sums of the last pass on the calling thread; the
// pass then runs by row blocks, each block folding the trial, forming the weights and the
// block's partial weight sums, which are added to the spectrum's sums in block order
// (row_kernels::ordered_block_pass), so that the sums do not depend on the team.
//
// The exponentials of the trial are computed without a check; the floating-point flags are
// read after them, and an iteration in which one was raised computes every factor again
// through the checked wrappers, so that the protocol receives exactly the reports of the
// checked calls, in their order.
class block_kernel {
public:
    block_kernel(const matrix_inf& R, bool use_predictor)
        : R_(R), rows_(R.zeilen), cols_(R.spalten), use_predictor_(use_predictor),
          block_rows_(rows_per_block(rows_)), blocks_((rows_ + block_rows_ - 1) / block_rows_),
          pass_(blocks_), factor_(cols_) {}

    // F = R x and the weight sums of the next iteration, for every running spectrum.
    void fold_start(std::vector<spectrum_state*>& running) {
        running_.swap(running);
        pass(false);
    }

    // The trial of every running spectrum from its weight sums, x and P, then F = R trial and
    // the weight sums of the next iteration.
    void iterate(std::vector<spectrum_state*>& running) {
        running_.swap(running);
        make_trials();
        pass(true);
    }

private:
    void trial(spectrum_state& s, int j, double factor) const {
        s.trial[j] = s.x[j] * factor;
        if (use_predictor_) s.trial[j] *= s.P[j];
    }

    void make_trials() {
        bool flagged = false;
        double* q = factor_.data();
        for (spectrum_state* s : running_) {
            for (int j = 0; j < cols_; ++j)
                q[j] = has_weight(s->denominator[j]) ? s->numerator[j] / s->denominator[j] : 0.0;
            if (std::fetestexcept(watched_flags)) std::feclearexcept(watched_flags);
            for (int j = 0; j < cols_; ++j)
                q[j] = has_weight(s->denominator[j]) ? std::exp(q[j]) : 1.0;
            if (std::fetestexcept(watched_flags)) flagged = true;
            for (int j = 0; j < cols_; ++j) trial(*s, j, q[j]);
        }
        if (!flagged) return;
        // A flag was raised by an exponential: the checked wrappers compute every factor again,
        // spectrum by spectrum and bin by bin, with their reports.
        for (spectrum_state* s : running_)
            for (int j = 0; j < cols_; ++j) {
                double factor = 1.0;
                if (has_weight(s->denominator[j]))
                    factor = checked_exp(s->numerator[j] / s->denominator[j]);
                trial(*s, j, factor);
            }
    }

    // The partial weight sums p of row block `block`.
    void compute_block(int block, double* p) {
        const int first = block * block_rows_, end = std::min(rows_, first + block_rows_);
        const int count = int(running_.size());
        std::fill(p, p + 2 * std::size_t(count) * cols_, 0.0);
        cpu_has_avx2() ? pass_avx2(R_, first, end, running_.data(), count, from_trial_, p)
                       : pass_plain(R_, first, end, running_.data(), count, from_trial_, p);
    }

    // Adds the partial sums p of a block to the spectra's weight sums.
    void add_block(const double* p) {
        for (spectrum_state* s : running_) {
            double* __restrict num = s->numerator.data();
            double* __restrict den = s->denominator.data();
            for (int j = 0; j < cols_; ++j) num[j] += p[j];
            for (int j = 0; j < cols_; ++j) den[j] += p[cols_ + j];
            p += 2 * std::size_t(cols_);
        }
    }

    void pass(bool from_trial) {
        from_trial_ = from_trial;
        const int count = int(running_.size());
        const long long units = (long long)rows_ * cols_ * count;
        const int team = numerics_team_size(units, row_kernels::pass_units_per_thread);
        for (spectrum_state* s : running_) {
            std::fill(s->numerator.begin(), s->numerator.end(), 0.0);
            std::fill(s->denominator.begin(), s->denominator.end(), 0.0);
        }
        pass_.run(
            team, 2 * std::size_t(count) * std::size_t(cols_),
            [this](int block, double* p) { compute_block(block, p); },
            [this](const double* p) { add_block(p); });
    }

    const matrix_inf& R_;
    const int rows_, cols_;
    const bool use_predictor_;
    const int block_rows_, blocks_;
    row_kernels::ordered_block_pass pass_;
    std::vector<double> factor_; // the factors of a spectrum, before the trial
    std::vector<spectrum_state*> running_;
    bool from_trial_ = false;
};

// The preparation of one spectrum: absolute values, the floor of b, the reduced dynamic, the
// relative variances.
void prepare(spectrum_state& s, vector_inf& x_vec, int n, const to_do_list& parameters) {
    for (int j = 0; j < n; ++j) s.x[j] = std::fabs(s.x[j]);
    for (int i = 0; i < n; ++i)
        if (s.b[i] < floor_value) s.b[i] = floor_value;
    if (parameters.force_reduced_dynamic) {
        const double m = querymax_vector(&x_vec) / std::pow(10.0, parameters.dynamic_exponent);
        for (int j = 0; j < n; ++j)
            if (s.x[j] < m) s.x[j] = m;
    }
    for (int i = 0; i < n; ++i) {
        const double rel = s.sigma[i] / s.b[i];
        s.G[i] = rel * rel; // +inf for an empty channel: its weight becomes 0
    }
}

// The acceptance of the trial by chi^2: the start phase takes every trial, after it a trial
// is taken only when chi^2 improves (and the predictor follows the step); returns chi2_new.
double accept(spectrum_state& s, int n, const to_do_list& parameters) {
    const double chi2_new = chi2_of(s, n);
    ++s.k;
    s.accepted = s.c <= 10 || chi2_new < s.chi2_old;
    if (chi2_new < s.chi2_old) s.improved = true;
    if (s.c <= 10) {
        if (chi2_new < s.chi2_old) {
            ++s.c;
            s.no_convergence = 0;
        } else {
            s.c = 0;
            s.no_convergence = 1;
        }
        std::copy(s.trial.begin(), s.trial.end(), s.x);
        s.chi2_old = chi2_new;
        s.delta = 1.0;
    } else if (chi2_new < s.chi2_old) {
        ++s.c;
        s.no_convergence = 0;
        double rho = chi2_new / s.chi2_old;
        if (parameters.use_predictor) {
            if (rho > 0.9) rho = 1.0;
            for (int j = 0; j < n; ++j) {
                const double sum = s.trial[j] + s.x[j];
                const double q = sum == 0.0 ? 1.0 : (s.trial[j] - s.x[j]) / sum;
                s.P[j] = 1.0 + (q > 0.0 ? 1.0 : -1.0) * std::pow(std::fabs(q), rho);
            }
        }
        std::copy(s.trial.begin(), s.trial.end(), s.x);
        s.delta = (s.chi2_old - chi2_new) / n;
        s.chi2_old = chi2_new;
    } else {
        if (parameters.use_predictor) std::fill(s.P.begin(), s.P.end(), 1.0);
        if (s.no_convergence == 1) s.c = 0;
        s.no_convergence = 1;
    }
    return chi2_new;
}

// Whether the iteration goes on after iteration k of s: by the described rules, or with the
// noise-level stop until an accepted trial's fold reaches the noise level (at most
// max_iterations).
bool goes_on(spectrum_state& s, double chi2_new, const to_do_list& parameters) {
    if (s.extent && stop_rule_option(parameters) == 1) {
        if (s.accepted) {
            s.level = noise_level_for_stop(s.b, s.F.data(), *s.extent, int(s.F.size()), false);
            s.level_fold = s.F;
        }
        return !(s.accepted && s.level.reached()) && s.k < parameters.max_iterations;
    }
    return described_rules_continue(chi2_new, s.k, s.delta, s.c, parameters);
}

// With the noise-level stop: whether the start already meets it (its fold is in s.F).
bool start_meets_noise_level(spectrum_state& s, const to_do_list& parameters) {
    if (!s.extent || stop_rule_option(parameters) != 1) return false;
    s.level = noise_level_of(s.b, s.F.data(), *s.extent, int(s.F.size()));
    return s.level.reached();
}

void floor_x(spectrum_state& s, int n) {
    for (int j = 0; j < n; ++j)
        if (s.x[j] < floor_value) s.x[j] = floor_value;
}

} // namespace

int sand2_iterate(vector_inf& b_vec, const vector_inf& sigma_vec, vector_inf& x_vec,
                  const matrix_inf& R, const to_do_list& parameters, run_control& control,
                  ui_services& ui, sand2_outcome* outcome, const unfold_extent* extent) {
    const iteration_scope running(control); // a stop request made from here on is for this run
    const int n = R.spalten;
    spectrum_state s(n);
    s.b = b_vec.vector.data();
    s.x = x_vec.vector.data();
    s.sigma = sigma_vec.vector.data();
    s.extent = extent;
    double* x = s.x;

    // Preparation.
    prepare(s, x_vec, n, parameters);
    window_handle dynamic_window = 0;
    if (parameters.progress_view == 1)
        dynamic_window = show_vector(ui, 1, &x_vec, "dynamic output window of sand II", 0);
    const int step_rate = parameters.step_rate > 0 ? parameters.step_rate : 1;

    block_kernel kernel(R, parameters.use_predictor != 0);
    std::vector<spectrum_state*> block{&s};
    kernel.fold_start(block);
    s.chi2_old = chi2_of(s, n);
    if (outcome) outcome->start_chi2 = s.chi2_old;
    if (start_meets_noise_level(s, parameters)) {
        write_start_meets_noise_level("SAND II", s.level);
        if (outcome) {
            outcome->chi2_per_n = s.chi2_old;
            outcome->stop = "start meets noise level";
        }
        zero_held_bins(x, *extent, n);
        return 0;
    }

    vector_ptr display = new_vector_inf(n); // x as a vector_inf for the show requests
    for (;;) {
        floor_x(s, n);
        block.assign(1, &s);
        kernel.iterate(block);
        const double chi2_new = accept(s, n, parameters);
        const int k = s.k, c = s.c, no_convergence = s.no_convergence;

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

        if (outcome) {
            outcome->iterations = k;
            outcome->chi2_per_n = chi2_new;
        }
        if (!goes_on(s, chi2_new, parameters)) {
            const bool noise_stop = extent && stop_rule_option(parameters) == 1;
            if (noise_stop) {
                // The stop tested the level without its expectation while the deviance was
                // above any; the line that gives it needs it.
                if (!s.level.reached() && !s.level_fold.empty())
                    s.level = noise_level_of(s.b, s.level_fold.data(), *extent, n);
                write_noise_stop("SAND II", k, s.level);
            }
            if (outcome)
                outcome->stop = noise_stop
                                    ? (s.level.reached() ? "noise level" : "maximum iterations")
                                : parameters.force_iterations      ? "forced iterations"
                                : chi2_new <= 10.0                 ? "converged"
                                : s.k >= parameters.max_iterations ? "maximum iterations"
                                                                   : "settled";
            break;
        }
        if (control.cancelled()) {
            if (outcome) outcome->stop = "cancelled";
            break;
        }
        if (control.take_stop_request()) {
            if (outcome) outcome->stop = "stopped";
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
    if (extent) zero_held_bins(x, *extent, n);
    if (outcome) outcome->improved = s.improved;
    return s.no_convergence;
}

bool sand2_iterate_block(std::span<sand2_spectrum> spectra, const matrix_inf& R,
                         const to_do_list& parameters, const run_control& control,
                         const unfold_extent* extent) {
    const int n = R.spalten;
    std::vector<spectrum_state> states;
    states.reserve(spectra.size());
    for (sand2_spectrum& one : spectra) {
        spectrum_state& s = states.emplace_back(n);
        s.b = one.b->vector.data();
        s.x = one.x->vector.data();
        s.sigma = one.sigma->vector.data();
        s.extent = extent;
        prepare(s, *one.x, n, parameters);
    }
    block_kernel kernel(R, parameters.use_predictor != 0);
    std::vector<spectrum_state*> running;
    for (spectrum_state& s : states) running.push_back(&s);
    kernel.fold_start(running);
    for (spectrum_state& s : states) {
        s.chi2_old = chi2_of(s, n);
        s.running = !start_meets_noise_level(s, parameters);
    }

    bool stopped = false;
    while (!states.empty()) {
        running.clear();
        for (spectrum_state& s : states)
            if (s.running) {
                floor_x(s, n);
                running.push_back(&s);
            }
        if (running.empty()) break;
        kernel.iterate(running);
        bool left = false;
        for (spectrum_state& s : states)
            if (s.running) {
                s.running = goes_on(s, accept(s, n, parameters), parameters);
                left = left || s.running;
            }
        if (left && (control.stop_sand.load() != 0 || control.cancelled())) {
            stopped = true;
            break;
        }
    }
    for (std::size_t k = 0; k < states.size(); ++k) {
        if (extent) zero_held_bins(states[k].x, *extent, n);
        spectra[k].no_convergence = states[k].no_convergence;
        spectra[k].iterations = states[k].k;
    }
    return !stopped;
}

} // namespace qv
