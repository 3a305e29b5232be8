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
    bool sums_ready = false; // the weight sums of the next iteration were formed with the fold
    double chi2_old = 0.0, delta = 1.0;
    int k = 0, c = 0, no_convergence = 0;
    bool running = true;
    bool improved = false; // some iteration lowered chi^2/N

    explicit spectrum_state(int n)
        : G(n), F(n), trial(n), numerator(n), denominator(n), P(n, 1.0), weight(n), weighted_log(n),
          active(n) {}
};

// The kernels below serve one spectrum as well as many: R is read once per pass for all of
// them. Every sum of every spectrum is formed with the operations and in the order of the
// single spectrum's loops, so a spectrum's numbers never depend on its companions, on the
// blocks or on the thread that computed a block.

// Four-lane double vectors: each lane performs exactly the IEEE operation of the scalar code.
typedef double v4d __attribute__((vector_size(32)));
[[gnu::always_inline]] inline v4d load4(const double* p) {
    v4d r;
    std::memcpy(&r, p, sizeof r);
    return r;
}
[[gnu::always_inline]] inline void store4(double* p, v4d v) {
    std::memcpy(p, &v, sizeof v);
}

// F_i = (R x)_i for rows [first, end) of one spectrum. Each row is summed in eight interleaved
// partial sums (columns j, j + 8, j + 16, ... in the k-th), combined in a fixed order, so that
// the loop runs at the speed of memory instead of waiting on one chain of additions; two rows
// at a time for more independent chains. The order is fixed by this code, so every build gives
// the same sums.
[[gnu::always_inline]] inline double combine(v4d lo, v4d hi) {
    return ((lo[0] + lo[1]) + (lo[2] + lo[3])) + ((hi[0] + hi[1]) + (hi[2] + hi[3]));
}

[[gnu::always_inline]] inline void fold_rows(const matrix_inf& R, int first, int end,
                                             const double* __restrict x, double* __restrict F) {
    const int n = R.spalten;
    const int whole = n - n % 8;
    int i = first;
    for (; i + 2 <= end; i += 2) {
        const double* __restrict r0 = R.matrix.row(i + 1);
        const double* __restrict r1 = R.matrix.row(i + 2);
        v4d p0 = {0, 0, 0, 0}, p1 = p0, q0 = p0, q1 = p0;
        for (int j = 0; j < whole; j += 8) {
            const v4d x0 = load4(x + j), x1 = load4(x + j + 4);
            p0 += load4(r0 + j) * x0;
            p1 += load4(r0 + j + 4) * x1;
            q0 += load4(r1 + j) * x0;
            q1 += load4(r1 + j + 4) * x1;
        }
        double s0 = combine(p0, p1), s1 = combine(q0, q1);
        for (int t = whole; t < n; ++t) s0 += r0[t] * x[t];
        for (int t = whole; t < n; ++t) s1 += r1[t] * x[t];
        F[i] = s0;
        F[i + 1] = s1;
    }
    for (; i < end; ++i) {
        const double* __restrict r = R.matrix.row(i + 1);
        v4d p0 = {0, 0, 0, 0}, p1 = p0;
        for (int j = 0; j < whole; j += 8) {
            p0 += load4(r + j) * load4(x + j);
            p1 += load4(r + j + 4) * load4(x + j + 4);
        }
        double sum = combine(p0, p1);
        for (int t = whole; t < n; ++t) sum += r[t] * x[t];
        F[i] = sum;
    }
}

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

// numerator_j += R[i][j] * wl_i and denominator_j += R[i][j] * weight_i for the columns
// [j0, j1), over the channels i that carry weight, in ascending order. Four channels per sweep
// where all four carry weight, so that the sums are read and written once per four channels;
// channel by channel otherwise. Either way each sum receives its terms one after the other in
// channel order.
// The rows of a group of G channels from `i` added to the sums of spectrum s: all at once when
// all carry weight, else those that do one after the other.
template <int G>
[[gnu::always_inline]] inline void add_group(const matrix_inf& R, spectrum_state& s, int i, int j0,
                                             int j1) {
    const unsigned char* act = s.active.data();
    const double* wl = s.weighted_log.data();
    const double* sc = s.weight.data();
    double* num = s.numerator.data();
    double* den = s.denominator.data();
    bool all = true;
    for (int g = 0; g < G; ++g) all = all && act[i + g];
    if (all) {
        add_rows<G>(R, i, wl, sc, num, den, j0, j1);
        return;
    }
    for (int t = i; t < i + G; ++t)
        if (act[t]) add_rows<1>(R, t, wl, sc, num, den, j0, j1);
}

// The weight sums of columns [j0, j1) for every spectrum of the block; the rows of a group are
// read from memory once and from the cache for the other spectra.
[[gnu::always_inline]] inline void
accumulate_columns(const matrix_inf& R, spectrum_state* const* spectra, int count, int j0, int j1) {
    constexpr int G = 4;
    const int rows = R.zeilen;
    for (int k = 0; k < count; ++k)
        for (int j = j0; j < j1; ++j) spectra[k]->numerator[j] = spectra[k]->denominator[j] = 0.0;
    int i = 0;
    for (; i + G <= rows; i += G)
        for (int k = 0; k < count; ++k) add_group<G>(R, *spectra[k], i, j0, j1);
    for (; i < rows; ++i)
        for (int k = 0; k < count; ++k) add_group<1>(R, *spectra[k], i, j0, j1);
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

// On one thread the fold and the next weight sums share the pass over R: two rows are folded,
// their weights formed and their terms added to the sums while the rows are in the cache. The
// sums receive the same terms in the same order as from accumulate_columns.
[[gnu::always_inline]] inline void fold_accumulate(const matrix_inf& R, spectrum_state& s,
                                                   const double* v) {
    const int rows = R.zeilen, cols = R.spalten;
    double* __restrict num = s.numerator.data();
    double* __restrict den = s.denominator.data();
    for (int j = 0; j < cols; ++j) num[j] = den[j] = 0.0;
    const unsigned char* act = s.active.data();
    constexpr int G = 4;
    for (int i = 0; i < rows; i += G) {
        const int end = std::min(rows, i + G);
        fold_rows(R, i, end, v, s.F.data());
        set_weights(s, i, end);
        if (end == i + G && act[i] && act[i + 1] && act[i + 2] && act[i + 3]) {
            add_rows<G>(R, i, s.weighted_log.data(), s.weight.data(), num, den, 0, cols);
            continue;
        }
        for (int t = i; t < end; ++t)
            if (act[t])
                add_rows<1>(R, t, s.weighted_log.data(), s.weight.data(), num, den, 0, cols);
    }
    s.sums_ready = true;
}

// The loops again for processors with AVX2, four columns per instruction: the same
// multiplications and additions in the same order (no fused multiply-add), so the same results.
// The choice is made once, at the first call.
// F of rows [first, end) for every spectrum of the block, two rows at a time for all of them,
// so that the rows are read from memory once. `trial` selects the trial or x.
[[gnu::always_inline]] inline void fold_spectra(const matrix_inf& R, int first, int end,
                                                spectrum_state* const* spectra, int count,
                                                bool trial) {
    for (int i = first; i < end; i += 2) {
        const int stop = std::min(end, i + 2);
        for (int k = 0; k < count; ++k) {
            spectrum_state& s = *spectra[k];
            fold_rows(R, i, stop, trial ? s.trial.data() : s.x, s.F.data());
        }
    }
}
[[gnu::target("avx2")]] void fold_avx2(const matrix_inf& R, int first, int end,
                                       spectrum_state* const* spectra, int count, bool trial) {
    fold_spectra(R, first, end, spectra, count, trial);
}
void fold_plain(const matrix_inf& R, int first, int end, spectrum_state* const* spectra, int count,
                bool trial) {
    fold_spectra(R, first, end, spectra, count, trial);
}
[[gnu::target("avx2")]] void accumulate_avx2(const matrix_inf& R, spectrum_state* const* spectra,
                                             int count, int j0, int j1) {
    accumulate_columns(R, spectra, count, j0, j1);
}
void accumulate_plain(const matrix_inf& R, spectrum_state* const* spectra, int count, int j0,
                      int j1) {
    accumulate_columns(R, spectra, count, j0, j1);
}
[[gnu::target("avx2")]] void fold_accumulate_avx2(const matrix_inf& R, spectrum_state& s,
                                                  const double* v) {
    fold_accumulate(R, s, v);
}
void fold_accumulate_plain(const matrix_inf& R, spectrum_state& s, const double* v) {
    fold_accumulate(R, s, v);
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

// Columns per block of the weight sums when the columns are cut into blocks: about one block
// per thread, and at least 64 columns.
int block_columns(int cols, int team, std::size_t spectra) {
    const int per = (cols + team - 1) / team;
    const int width = std::max(64, (per + 7) / 8 * 8);
    // For several spectra the sums of all of them for one block stay in the second-level cache.
    return spectra > 1 ? std::min(width, 256) : width;
}
constexpr int block_rows = 16; // rows per block of the fold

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
          row_blocks_((rows_ + block_rows - 1) / block_rows), factor_(cols_) {}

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
        const int j0 = block * width_, j1 = std::min(cols_, j0 + width_);
        bool flagged = false;
        const int count = int(running_.size());
        if (!running_.front()->sums_ready) {
            cpu_has_avx2() ? accumulate_avx2(R_, running_.data(), count, j0, j1)
                           : accumulate_plain(R_, running_.data(), count, j0, j1);
        }
        for (spectrum_state* s : running_) {
            double* q = factor_.data() + j0;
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
        const int count = int(running_.size());
        cpu_has_avx2() ? fold_avx2(R_, first, end, running_.data(), count, from_trial_)
                       : fold_plain(R_, first, end, running_.data(), count, from_trial_);
        for (spectrum_state* s : running_) set_weights(*s, first, end);
    }

    // Runs the weight step (when `weights`) and the fold step; false, with the fold not done,
    // when an exponential raised a flag.
    bool run(bool weights) {
        const long long units = (long long)rows_ * cols_ * (long long)running_.size();
        const int team = numerics_team_size(units, 1 << 15);
        if (team <= 1 && running_.size() == 1) {
            // One spectrum on one thread: the fold and the next sums in one pass.
            spectrum_state& s = *running_.front();
            width_ = cols_;
            if (weights && weights_block(0)) return false;
            const double* v = from_trial_ ? s.trial.data() : s.x;
            cpu_has_avx2() ? fold_accumulate_avx2(R_, s, v) : fold_accumulate_plain(R_, s, v);
            return true;
        }
        for (spectrum_state* s : running_) s->sums_ready = false; // the blocks form no sums
        numerics_steps plan;
        plan.steps = 2;
        width_ = block_columns(cols_, team, running_.size());
        const int column_blocks = (cols_ + width_ - 1) / width_;
        flagged_.assign(column_blocks, 0);
        plan.chunk_count = std::max(column_blocks, row_blocks_);
        bool clean = true;
        plan.serial = [&](int step, int& first, int& end) {
            first = 0;
            if (step == 1) {
                end = weights ? column_blocks : 0;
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
    const int row_blocks_;
    int width_ = 1;                      // columns per block of the weight sums in this run
    std::vector<double> factor_;         // the factors of a column block, before the trial
    std::vector<unsigned char> flagged_; // per column block: an exponential raised a flag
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
                  ui_services& ui, sand2_outcome* outcome) {
    const iteration_scope running(control); // a stop request made from here on is for this run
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
    std::vector<spectrum_state*> block{&s};
    kernel.fold_start(block);
    s.chi2_old = chi2_per_n(s.b, s.F.data(), s.sigma, n);
    if (outcome) outcome->start_chi2 = s.chi2_old;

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
            if (outcome)
                outcome->stop = parameters.force_iterations        ? "forced iterations"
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
    if (outcome) outcome->improved = s.improved;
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
