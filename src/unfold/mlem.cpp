#include "unfold/mlem.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/parallel.h"
#include "core/protocol.h"
#include "core/simd.h"
#include "unfold/row_kernels.h"

namespace qv {

namespace {

constexpr double floor_value = 1e-270;

using row_kernels::fold_rows;
using simd::load4;
using simd::store4;
using simd::v4d;

std::atomic<int> widest_lanes{8}; // set_mlem_lanes

struct mlem_state {
    const double* b = nullptr;
    const double* sigma = nullptr;
    double* x = nullptr;
    const double* beta = nullptr; // a known additive background of the means, or none
    std::vector<double> F, sums;  // the fold R x and the sums sum_i R[i][j] b_i / F_i
    std::vector<double> ratio;    // b_i / F_i of the channels that add a term
    std::vector<unsigned char> active;
    double chi2_old = 0.0, delta = 1.0;
    int k = 0, c = 0, no_convergence = 0;
    bool running = true;
    deviance_level level;
    explicit mlem_state(int n) : F(n), sums(n), ratio(n), active(n) {}
};

// The kernels below serve one spectrum as well as many: R is read once per pass for all of
// them. Every sum of every spectrum is formed with the operations and in the order of the
// single spectrum's loops, so a spectrum's numbers never depend on its companions, on the
// blocks or on the thread that computed a block.

// The ratios b_i / F_i of rows [first, end) from their folded values. A channel that the
// iterate does not reach, or that counted nothing, adds no term. With a known background the
// mean of channel i is (R x)_i + beta_i: F holds it from here on.
[[gnu::always_inline]] inline void set_ratios(mlem_state& s, int first, int end) {
    if (s.beta)
        for (int i = first; i < end; ++i) s.F[i] += s.beta[i];
    for (int i = first; i < end; ++i) {
        const double F = s.F[i];
        s.active[i] = F > 0.0 && s.b[i] > 0.0;
        s.ratio[i] = s.active[i] ? s.b[i] / F : 0.0;
    }
}

// Adds the terms R[i][j] b_i / F_i of the G channels from `first` to the sums of all columns,
// channel after channel for each sum.
template <int G>
[[gnu::always_inline]] inline void add_rows(const matrix_inf& R, int first, const double* ratio,
                                            double* __restrict sums) {
    const double* __restrict r[G];
    for (int g = 0; g < G; ++g) r[g] = R.matrix.row(first + g + 1);
    const int cols = R.spalten;
    int j = 0;
    for (; j + 4 <= cols; j += 4) {
        v4d sj = load4(sums + j);
        for (int g = 0; g < G; ++g) sj += load4(r[g] + j) * simd::splat4(ratio[first + g]);
        store4(sums + j, sj);
    }
    for (; j < cols; ++j) {
        double sj = sums[j];
        for (int g = 0; g < G; ++g) sj += r[g][j] * ratio[first + g];
        sums[j] = sj;
    }
}

// The terms of channels [i, end) (at most four): the four at once when all add one, else those
// that do one after the other. Either way each sum receives its terms in channel order.
[[gnu::always_inline]] inline void add_channels(const matrix_inf& R, const mlem_state& s, int i,
                                                int end, double* __restrict sums) {
    const unsigned char* act = s.active.data();
    if (end == i + 4 && act[i] && act[i + 1] && act[i + 2] && act[i + 3]) {
        add_rows<4>(R, i, s.ratio.data(), sums);
        return;
    }
    for (int t = i; t < end; ++t)
        if (act[t]) add_rows<1>(R, t, s.ratio.data(), sums);
}

// The pass over rows [first, end) of R for every spectrum: four rows are folded with the
// spectrum's iterate, their ratios formed and their terms added to the spectrum's partial sums
// of this row block while the rows are in the cache, so that R is read from memory once per
// iteration for all the spectra. `partial` holds per spectrum the sums of all columns.
[[gnu::always_inline]] inline void pass_rows(const matrix_inf& R, int first, int end,
                                             mlem_state* const* states, int count,
                                             double* partial) {
    const int cols = R.spalten;
    for (int i = first; i < end; i += 4) {
        const int stop = std::min(end, i + 4);
        for (int k = 0; k < count; ++k) {
            mlem_state& s = *states[k];
            fold_rows(R, i, stop, s.x, s.F.data());
            set_ratios(s, i, stop);
            add_channels(R, s, i, stop, partial + std::size_t(k) * cols);
        }
    }
}

// The loops again for processors with AVX2, four columns per instruction: the same
// multiplications and additions in the same order (no fused multiply-add), so the same results.
[[gnu::target("avx2")]] void pass_avx2(const matrix_inf& R, int first, int end,
                                       mlem_state* const* states, int count, double* partial) {
    pass_rows(R, first, end, states, count, partial);
}
void pass_plain(const matrix_inf& R, int first, int end, mlem_state* const* states, int count,
                double* partial) {
    pass_rows(R, first, end, states, count, partial);
}

// The pass once more for processors with AVX-512, eight columns per instruction and eight rows
// at a time. A row's fold sums the same products in the same eight partial sums (lane k of the
// eight-lane sum is the k-th of the four-lane pair), combined and completed as fold_rows does;
// each column's sum receives the same terms in the same order. So the same bits.
#if defined(__x86_64__) || defined(__i386__)
typedef double v8d __attribute__((vector_size(64)));

[[gnu::always_inline]] inline v8d load8(const double* p) {
    v8d r;
    std::memcpy(&r, p, sizeof r);
    return r;
}

// F_i for the G rows from `first`, for S spectra (iterates x[s], folds F[s]) at once: the rows
// are read once for all of them.
template <int G, int S>
[[gnu::always_inline]] inline void fold_rows8(const matrix_inf& R, int first,
                                              const double* const* x, double* const* F) {
    const int n = R.spalten;
    const int whole = n - n % 8;
    const double* __restrict r[G];
    v8d sum[S][G];
    for (int g = 0; g < G; ++g) r[g] = R.matrix.row(first + g + 1);
    for (int t = 0; t < S; ++t)
        for (int g = 0; g < G; ++g) sum[t][g] = v8d{0, 0, 0, 0, 0, 0, 0, 0};
    for (int j = 0; j < whole; j += 8) {
        v8d xj[S];
        for (int t = 0; t < S; ++t) xj[t] = load8(x[t] + j);
        for (int g = 0; g < G; ++g) {
            const v8d a = load8(r[g] + j);
            for (int t = 0; t < S; ++t) sum[t][g] += a * xj[t];
        }
    }
    for (int t = 0; t < S; ++t)
        for (int g = 0; g < G; ++g) {
            const v8d& v = sum[t][g];
            double total = ((v[0] + v[1]) + (v[2] + v[3])) + ((v[4] + v[5]) + (v[6] + v[7]));
            for (int c = whole; c < n; ++c) total += r[g][c] * x[t][c];
            F[t][first + g] = total;
        }
}

// The terms of the G channels from `first` added to the sums of S spectra (ratios ratio[s],
// sums sums[s]), channel after channel for each sum.
template <int G, int S>
[[gnu::always_inline]] inline void add_rows8(const matrix_inf& R, int first,
                                             const double* const* ratio, double* const* sums) {
    const double* __restrict r[G];
    for (int g = 0; g < G; ++g) r[g] = R.matrix.row(first + g + 1);
    const int cols = R.spalten;
    int j = 0;
    for (; j + 8 <= cols; j += 8) {
        v8d sj[S];
        for (int t = 0; t < S; ++t) sj[t] = load8(sums[t] + j);
        for (int g = 0; g < G; ++g) {
            const v8d a = load8(r[g] + j);
            for (int t = 0; t < S; ++t) {
                const double f = ratio[t][first + g];
                sj[t] += a * v8d{f, f, f, f, f, f, f, f};
            }
        }
        for (int t = 0; t < S; ++t) std::memcpy(sums[t] + j, &sj[t], sizeof sj[t]);
    }
    for (; j < cols; ++j)
        for (int t = 0; t < S; ++t) {
            double sj = sums[t][j];
            for (int g = 0; g < G; ++g) sj += r[g][j] * ratio[t][first + g];
            sums[t][j] = sj;
        }
}

// Rows [i, stop) (at most eight) for the S spectra from states[0]: the eight rows of all of
// them at once where there are eight and every one adds a term, else row by row and spectrum by
// spectrum. The same sums either way.
template <int S>
[[gnu::always_inline]] inline void pass_group8(const matrix_inf& R, int i, int stop,
                                               mlem_state* const* states, double* const* sums) {
    const double* x[S];
    double* F[S];
    const double* ratio[S];
    for (int t = 0; t < S; ++t) {
        x[t] = states[t]->x;
        F[t] = states[t]->F.data();
        ratio[t] = states[t]->ratio.data();
    }
    const bool eight = stop == i + 8;
    if (eight)
        fold_rows8<8, S>(R, i, x, F);
    else
        for (int t = 0; t < S; ++t)
            for (int row = i; row < stop; ++row) fold_rows8<1, 1>(R, row, x + t, F + t);
    bool all = eight;
    for (int t = 0; t < S; ++t) {
        set_ratios(*states[t], i, stop);
        const unsigned char* act = states[t]->active.data();
        all = all && std::all_of(act + i, act + stop, [](unsigned char a) { return a; });
    }
    if (all) {
        add_rows8<8, S>(R, i, ratio, sums);
        return;
    }
    for (int t = 0; t < S; ++t)
        for (int row = i; row < stop; ++row)
            if (states[t]->active[row]) add_rows8<1, 1>(R, row, ratio + t, sums + t);
}

// Two spectra at a time where there are two, so that each row read serves both.
[[gnu::target("avx512f")]] void pass_avx512(const matrix_inf& R, int first, int end,
                                            mlem_state* const* states, int count, double* partial) {
    const int cols = R.spalten;
    for (int i = first; i < end; i += 8) {
        const int stop = std::min(end, i + 8);
        int k = 0;
        for (; k + 2 <= count; k += 2) {
            double* sums[2] = {partial + std::size_t(k) * cols,
                               partial + std::size_t(k + 1) * cols};
            pass_group8<2>(R, i, stop, states + k, sums);
        }
        for (; k < count; ++k) {
            double* sums[1] = {partial + std::size_t(k) * cols};
            pass_group8<1>(R, i, stop, states + k, sums);
        }
    }
}
#endif

// One pass over R per iteration for the running spectra, spread over the numerics threads by
// row blocks (row_kernels::ordered_block_pass): each block folds the iterates, forms the ratios
// and the block's partial sums, which are added to the spectra's sums in block order.
class fold_and_sum {
public:
    explicit fold_and_sum(const matrix_inf& R)
        : R_(R), rows_(R.zeilen), cols_(R.spalten),
          block_rows_(row_kernels::rows_per_block(rows_, 32)),
          blocks_((rows_ + block_rows_ - 1) / block_rows_), pass_(blocks_) {}

    // F = R x and the sums of the next update for every spectrum of `states`.
    void operator()(std::span<mlem_state* const> states) {
        running_ = states;
        const int count = int(states.size());
        const long long units = (long long)rows_ * cols_ * count;
        const int team = numerics_team_size(units, row_kernels::pass_units_per_thread);
        for (mlem_state* s : states) std::fill(s->sums.begin(), s->sums.end(), 0.0);
        pass_.run(
            team, std::size_t(count) * std::size_t(cols_),
            [this](int block, double* p) { compute_block(block, p); },
            [this](const double* p) { add_block(p); });
    }

private:
    // The partial sums p of row block `block`.
    void compute_block(int block, double* p) {
        const int first = block * block_rows_, end = std::min(rows_, first + block_rows_);
        const int count = int(running_.size());
        std::fill(p, p + std::size_t(count) * cols_, 0.0);
        const int lanes = widest_lanes.load(std::memory_order_relaxed);
#if defined(__x86_64__) || defined(__i386__)
        if (lanes >= 8 && cpu_has_avx512())
            pass_avx512(R_, first, end, running_.data(), count, p);
        else
#endif
            if (lanes >= 4 && cpu_has_avx2())
            pass_avx2(R_, first, end, running_.data(), count, p);
        else
            pass_plain(R_, first, end, running_.data(), count, p);
    }

    // Adds the partial sums p of a block to the spectra's sums.
    void add_block(const double* p) {
        for (mlem_state* s : running_) {
            double* __restrict sums = s->sums.data();
            for (int j = 0; j < cols_; ++j) sums[j] += p[j];
            p += cols_;
        }
    }

    const matrix_inf& R_;
    const int rows_, cols_;
    const int block_rows_, blocks_;
    row_kernels::ordered_block_pass pass_;
    std::span<mlem_state* const> running_;
};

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
        s.level =
            noise_level_for_stop(s.b, s.F.data(), extent, n, s.k >= parameters.max_iterations);
        return !s.level.reached() && s.k < parameters.max_iterations;
    }
    return described_rules_continue(chi2_new, s.k, s.delta, s.c, parameters);
}

} // namespace

int mlem_iterate(const vector_inf& b_vec, const vector_inf& sigma_vec, vector_inf& x_vec,
                 const matrix_inf& R, const to_do_list& parameters, const unfold_extent& extent,
                 run_control& control, ui_services& ui, sand2_outcome* outcome,
                 const vector_inf* background) {
    const iteration_scope running(control);
    const int n = R.spalten;
    const bool noise_stop = stop_rule_option(parameters) == 1;
    mlem_state s(n);
    s.b = b_vec.vector.data();
    s.sigma = sigma_vec.vector.data();
    s.x = x_vec.vector.data();
    if (background) s.beta = background->vector.data();
    prepare(s, x_vec, n, parameters, extent);
    window_handle dynamic_window = 0;
    if (parameters.progress_view == 1)
        dynamic_window = show_vector(ui, 1, &x_vec, "dynamic output window of MLEM", 0);
    const int step_rate = parameters.step_rate > 0 ? parameters.step_rate : 1;
    const std::vector<double> sensitivity = sensitivities(R);

    mlem_state* one[] = {&s};
    fold_and_sum pass(R);
    pass(one);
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
        pass(one);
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

void set_mlem_lanes(int lanes) {
    widest_lanes.store(lanes > 0 ? lanes : 8, std::memory_order_relaxed);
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
        if (one.background) s.beta = one.background->vector.data();
        prepare(s, *one.x, n, parameters, extent);
    }
    const std::vector<double> sensitivity = sensitivities(R);
    std::vector<mlem_state*> running;
    for (mlem_state& s : states) running.push_back(&s);
    fold_and_sum pass(R);
    pass(running);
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
        pass(running);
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
