#include "unfold/sand2.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <string>
#include <vector>

#include "core/math_error.h"
#include "core/parallel.h"
#include "core/protocol.h"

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

    explicit spectrum_state(int n)
        : G(n), F(n), trial(n), numerator(n), denominator(n), P(n, 1.0), weight(n), weighted_log(n),
          active(n) {}
};

// The kernels below serve one spectrum as well as many: R is read once per pass for all of
// them. Every sum of every spectrum is formed with the operations and in the order of the
// single spectrum's loops, so a spectrum's numbers never depend on its companions, on the
// blocks or on the thread that computed a block.

// F_i = (R x)_i for rows [first, end) of one spectrum. Each row is summed in eight interleaved
// partial sums (columns j, j + 8, j + 16, ... in the k-th), combined in a fixed order, so that
// the loop runs at the speed of memory instead of waiting on one chain of additions; two rows
// at a time for more independent chains. The order is fixed by this code, so every build gives
// the same sums.
[[gnu::always_inline]] inline double combine(const double* p) {
    return ((p[0] + p[1]) + (p[2] + p[3])) + ((p[4] + p[5]) + (p[6] + p[7]));
}

[[gnu::always_inline]] inline void fold_rows(const matrix_inf& R, int first, int end,
                                             const double* __restrict x, double* __restrict F) {
    const int n = R.spalten;
    int i = first;
    for (; i + 2 <= end; i += 2) {
        const double* __restrict r0 = R.matrix.row(i + 1);
        const double* __restrict r1 = R.matrix.row(i + 2);
        double p[8] = {0, 0, 0, 0, 0, 0, 0, 0}, q[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        int j = 0;
        for (; j + 8 <= n; j += 8)
            for (int k = 0; k < 8; ++k) {
                p[k] += r0[j + k] * x[j + k];
                q[k] += r1[j + k] * x[j + k];
            }
        double s0 = combine(p), s1 = combine(q);
        for (int t = j; t < n; ++t) s0 += r0[t] * x[t];
        for (int t = j; t < n; ++t) s1 += r1[t] * x[t];
        F[i] = s0;
        F[i + 1] = s1;
    }
    for (; i < end; ++i) {
        const double* __restrict r = R.matrix.row(i + 1);
        double p[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        int j = 0;
        for (; j + 8 <= n; j += 8)
            for (int k = 0; k < 8; ++k) p[k] += r[j + k] * x[j + k];
        double sum = combine(p);
        for (; j < n; ++j) sum += r[j] * x[j];
        F[i] = sum;
    }
}

// numerator_j += R[i][j] * wl_i and denominator_j += R[i][j] * weight_i for the columns
// [j0, j1), over the channels i that carry weight, in ascending order. Four channels per sweep
// where all four carry weight, so that the sums are read and written once per four channels;
// channel by channel otherwise. Either way each sum receives its terms one after the other in
// channel order.
[[gnu::always_inline]] inline void accumulate_columns(const matrix_inf& R, spectrum_state& s,
                                                      int j0, int j1) {
    const int rows = R.zeilen;
    const unsigned char* act = s.active.data();
    const double* wl = s.weighted_log.data();
    const double* sc = s.weight.data();
    double* __restrict num = s.numerator.data();
    double* __restrict den = s.denominator.data();
    for (int j = j0; j < j1; ++j) num[j] = den[j] = 0.0;
    int i = 0;
    for (; i + 4 <= rows; i += 4) {
        if (act[i] & act[i + 1] & act[i + 2] & act[i + 3]) {
            const double* __restrict r0 = R.matrix.row(i + 1);
            const double* __restrict r1 = R.matrix.row(i + 2);
            const double* __restrict r2 = R.matrix.row(i + 3);
            const double* __restrict r3 = R.matrix.row(i + 4);
            const double w0 = wl[i], w1 = wl[i + 1], w2 = wl[i + 2], w3 = wl[i + 3];
            const double s0 = sc[i], s1 = sc[i + 1], s2 = sc[i + 2], s3 = sc[i + 3];
            for (int j = j0; j < j1; ++j) {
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
            continue;
        }
        for (int t = i; t < i + 4; ++t) {
            if (!act[t]) continue;
            const double* __restrict r = R.matrix.row(t + 1);
            const double w = wl[t], v = sc[t];
            for (int j = j0; j < j1; ++j) {
                num[j] += r[j] * w;
                den[j] += r[j] * v;
            }
        }
    }
    for (; i < rows; ++i) {
        if (!act[i]) continue;
        const double* __restrict r = R.matrix.row(i + 1);
        const double w = wl[i], v = sc[i];
        for (int j = j0; j < j1; ++j) {
            num[j] += r[j] * w;
            den[j] += r[j] * v;
        }
    }
}

// The loops again for processors with AVX2, four columns per instruction: the same
// multiplications and additions in the same order (no fused multiply-add), so the same results.
// The choice is made once, at the first call.
[[gnu::target("avx2")]] void fold_avx2(const matrix_inf& R, int first, int end, const double* x,
                                       double* F) {
    fold_rows(R, first, end, x, F);
}
void fold_plain(const matrix_inf& R, int first, int end, const double* x, double* F) {
    fold_rows(R, first, end, x, F);
}
[[gnu::target("avx2")]] void accumulate_avx2(const matrix_inf& R, spectrum_state& s, int j0,
                                             int j1) {
    accumulate_columns(R, s, j0, j1);
}
void accumulate_plain(const matrix_inf& R, spectrum_state& s, int j0, int j1) {
    accumulate_columns(R, s, j0, j1);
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

// chi^2/N = (1/N) sum_i ((b_i - F_i) / sigma_i)^2 over the N = R.spalten channels.
double chi2_per_n(const double* b, const double* F, const double* sigma, int n) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        const double d = (b[i] - F[i]) / sigma[i];
        sum += d * d;
    }
    return sum / n;
}

// The update factor of a bin whose weight sums are num and den: exp(num / den), or 1 where the
// column gives no weight.
bool has_weight(double den) {
    return den != 0.0 && std::isfinite(den);
}

constexpr int block_columns = 64; // columns per block of the weight sums
constexpr int block_rows = 16;    // rows per block of the fold

// One pass structure for K spectra over R, spread over the numerics threads: the weight sums
// and the trial by column blocks, then the fold of the trial and the next weights by row
// blocks. The exponentials of a column block are computed without a check; the block's
// floating-point flags are read once after them, and an iteration in which one was raised is
// computed again through the checked wrappers on the calling thread, so that the protocol
// receives exactly the reports of the checked calls, in their order.
class block_kernel {
public:
    block_kernel(const matrix_inf& R, bool use_predictor)
        : R_(R), rows_(R.zeilen), cols_(R.spalten), use_predictor_(use_predictor),
          column_blocks_((cols_ + block_columns - 1) / block_columns),
          row_blocks_((rows_ + block_rows - 1) / block_rows), flagged_(column_blocks_) {}

    // F = R x and the weights of the next iteration, for every running spectrum.
    void fold_start(std::vector<spectrum_state*>& running) {
        set_running(running);
        from_trial_ = false;
        run(false);
    }

    // The trial of every running spectrum from its weights, x and P, then F = R trial and the
    // weights of the next iteration.
    void iterate(std::vector<spectrum_state*>& running) {
        set_running(running);
        from_trial_ = true;
        if (run(true)) return;
        // A flag was raised by an exponential: the checked wrappers compute every factor of
        // this iteration again, spectrum by spectrum and bin by bin, with their reports.
        for (spectrum_state* s : running_)
            for (int j = 0; j < cols_; ++j) {
                double factor = 1.0;
                if (has_weight(s->denominator[j]))
                    factor = checked_exp(s->numerator[j] / s->denominator[j]);
                trial(*s, j, factor);
            }
        run(false);
    }

private:
    void set_running(std::vector<spectrum_state*>& running) { running_.swap(running); }

    void trial(spectrum_state& s, int j, double factor) const {
        s.trial[j] = s.x[j] * factor;
        if (use_predictor_) s.trial[j] *= s.P[j];
    }

    // Column block `block`: the weight sums, the factors without check and the trial. Returns
    // whether a floating-point flag was raised by the exponentials.
    bool weights_block(int block) {
        const int j0 = block * block_columns, j1 = std::min(cols_, j0 + block_columns);
        bool flagged = false;
        for (spectrum_state* s : running_) {
            has_avx2() ? accumulate_avx2(R_, *s, j0, j1) : accumulate_plain(R_, *s, j0, j1);
            double q[block_columns];
            for (int j = j0; j < j1; ++j)
                q[j - j0] =
                    has_weight(s->denominator[j]) ? s->numerator[j] / s->denominator[j] : 0.0;
            if (std::fetestexcept(watched_flags)) std::feclearexcept(watched_flags);
            for (int j = j0; j < j1; ++j)
                q[j - j0] = has_weight(s->denominator[j]) ? std::exp(q[j - j0]) : 1.0;
            if (std::fetestexcept(watched_flags)) flagged = true;
            for (int j = j0; j < j1; ++j) trial(*s, j, q[j - j0]);
        }
        return flagged;
    }

    // Row block `block`: F of the trial (or of x at the start) and the weights from it.
    void fold_block(int block) const {
        const int first = block * block_rows, end = std::min(rows_, first + block_rows);
        for (spectrum_state* s : running_) {
            const double* v = from_trial_ ? s->trial.data() : s->x;
            has_avx2() ? fold_avx2(R_, first, end, v, s->F.data())
                       : fold_plain(R_, first, end, v, s->F.data());
            for (int i = first; i < end; ++i) {
                const double F = s->F[i];
                s->active[i] = 0;
                if (!(F > 0.0)) continue; // no ratio, no weight: the channel says nothing
                const double scale = 1.0 / (F * s->G[i]);
                if (scale == 0.0) continue; // an empty channel (G = inf) has zero weight
                s->weighted_log[i] = scale * std::log(s->b[i] / F);
                s->weight[i] = scale;
                s->active[i] = 1;
            }
        }
    }

    // Runs the weight step (when `weights`) and the fold step; false, with the fold not done,
    // when an exponential raised a flag.
    bool run(bool weights) {
        const long long units = (long long)rows_ * cols_ * (long long)running_.size();
        const int team = numerics_team_size(units, 1 << 15);
        numerics_steps plan;
        plan.steps = 2;
        plan.chunk_count = std::max(column_blocks_, row_blocks_);
        bool clean = true;
        plan.serial = [&](int step, int& first, int& end) {
            first = 0;
            if (step == 1) {
                end = weights ? column_blocks_ : 0;
                std::fill(flagged_.begin(), flagged_.end(), 0);
                return true;
            }
            for (unsigned char f : flagged_)
                if (f) clean = false;
            end = row_blocks_;
            return clean;
        };
        plan.work = [this](int step, int chunk) {
            if (step == 1)
                flagged_[chunk] = weights_block(chunk);
            else
                fold_block(chunk);
        };
        run_numerics_steps(team, plan);
        return clean;
    }

    const matrix_inf& R_;
    const int rows_, cols_;
    const bool use_predictor_;
    const int column_blocks_, row_blocks_;
    std::vector<unsigned char> flagged_;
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
    const double chi2_new = chi2_per_n(s.b, s.F.data(), s.sigma, n);
    ++s.k;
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

// Whether the iteration goes on after iteration k of s: rule a (chi^2/N above 10, below the
// maximum, still moving, not settled) or rule b (forced iterations left).
bool goes_on(const spectrum_state& s, double chi2_new, const to_do_list& parameters) {
    const bool rule_a =
        chi2_new > 10.0 && s.k < parameters.max_iterations && s.delta > 1e-6 && s.c < 10;
    const bool rule_b = parameters.force_iterations && s.k < parameters.forced_iterations;
    return rule_a || rule_b;
}

void floor_x(spectrum_state& s, int n) {
    for (int j = 0; j < n; ++j)
        if (s.x[j] < floor_value) s.x[j] = floor_value;
}

} // namespace

int sand2_iterate(vector_inf& b_vec, const vector_inf& sigma_vec, vector_inf& x_vec,
                  const matrix_inf& R, const to_do_list& parameters, run_control& control,
                  ui_services& ui) {
    const int n = R.spalten;
    spectrum_state s(n);
    s.b = b_vec.vector.data();
    s.x = x_vec.vector.data();
    s.sigma = sigma_vec.vector.data();
    double* x = s.x;

    // Preparation.
    prepare(s, x_vec, n, parameters);
    window_handle dynamic_window = 0;
    if (parameters.progress_view == 1)
        dynamic_window = show_vector(ui, 1, &x_vec, "dynamic output window of sand II", 0);
    const int step_rate = parameters.step_rate > 0 ? parameters.step_rate : 1;

    block_kernel kernel(R, parameters.use_predictor != 0);
    std::vector<spectrum_state*> running{&s};
    kernel.fold_start(running);
    s.chi2_old = chi2_per_n(s.b, s.F.data(), s.sigma, n);

    vector_ptr display = new_vector_inf(n); // x as a vector_inf for the show requests
    for (;;) {
        floor_x(s, n);
        running.assign(1, &s);
        kernel.iterate(running);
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

        const bool stop = control.stop_sand.load() != 0 || control.cancelled();
        if (stop || !goes_on(s, chi2_new, parameters)) break;
    }
    control.stop_sand.store(0);
    return s.no_convergence;
}

bool sand2_iterate_block(std::span<sand2_spectrum> spectra, const matrix_inf& R,
                         const to_do_list& parameters, const run_control& control) {
    const int n = R.spalten;
    std::vector<spectrum_state> states;
    states.reserve(spectra.size());
    for (sand2_spectrum& one : spectra) {
        spectrum_state& s = states.emplace_back(n);
        s.b = one.b->vector.data();
        s.x = one.x->vector.data();
        s.sigma = one.sigma->vector.data();
        prepare(s, *one.x, n, parameters);
    }
    block_kernel kernel(R, parameters.use_predictor != 0);
    std::vector<spectrum_state*> running;
    for (spectrum_state& s : states) running.push_back(&s);
    kernel.fold_start(running);
    for (spectrum_state& s : states) s.chi2_old = chi2_per_n(s.b, s.F.data(), s.sigma, n);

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
        spectra[k].no_convergence = states[k].no_convergence;
        spectra[k].iterations = states[k].k;
    }
    return !stopped;
}

} // namespace qv
