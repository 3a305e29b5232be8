#include "respmat/cdte_model.h"

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <cmath>
#include <math.h>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/force_condition.h"
#include "core/math_error.h"
#include "core/parallel.h"
#include "core/protocol.h"
#include "files/spectrum_ascii.h"
#include "respmat/transmission.h"
#include "unfold/inversion.h"

namespace qv {

namespace {

// The model is written once, over a policy for the library calls, and compiled twice:
//
// - library_math calls the library directly. Columns are computed with it first, a block of
//   columns at a time, and the floating-point exception flags are read once for the block.
// - reporting_math goes through the checked wrappers, which report each library error. A block
//   whose flags show an error is computed again with it, column by column as the model runs, so
//   the protocol receives exactly the reports of the checked calls, in their order.
//
// Both run the same arithmetic on the same library functions, so an element has the same value
// whichever path computed it; the second path only adds the reports (and the checked wrappers'
// underflow result 0.0, which the first path cannot meet without raising a flag).
struct library_math {
    static double exp(double x) { return std::exp(x); }
    static double log(double x) { return std::log(x); }
    // Through a pointer the compiler cannot see through, so that x^2 is the library's pow as in
    // the checked path, never an inlined x * x.
    static double pow(double x, double y) { return library_pow(x, y); }
    static double (*volatile library_pow)(double, double);
};
double (*volatile library_math::library_pow)(double, double) =
    static_cast<double (*)(double, double)>(::pow);

struct reporting_math {
    static double exp(double x) { return checked_exp(x); }
    static double log(double x) { return checked_log(x); }
    static double pow(double x, double y) { return checked_pow(x, y); }
};

// Every call of the library is its own statement, so the reports come in the order of the
// formulas.
template <class M>
cdte_parameters column_parameters(double e0) {
    cdte_parameters p;
    p.e0 = e0;
    // E0^q for a non-integer q (and for q = -1) as exp(q ln E0); the five terms of the width
    // polynomial with the power function.
    const double ln_e0 = M::log(e0);
    const auto power = [ln_e0](double q) { return M::exp(q * ln_e0); };

    p.p_bs = e0 / (2 * e0 / 409 + 1);

    const double e1 = M::pow(e0, 1);
    const double e2 = M::pow(e0, 2);
    const double e3 = M::pow(e0, 3);
    const double e4 = M::pow(e0, 4);
    const double e5 = M::pow(e0, 5);
    p.p_wbs = 14.5 - 0.0963 * e1 + 0.000467 * e2 - 7.38e-07 * e3 + 4.79e-10 * e4 - 1.04e-13 * e5;

    p.p_sh = e0 / (2 * e0 / 353.5 + 1);

    const double co_power = power(-1);
    const double co_decay = M::exp(-e0 / 200);
    p.p_co = 1600000 * co_power + 30000 * co_decay;

    p.p_ce = e0 - e0 / (2 * e0 / 400.2 + 1);

    const double sce_decay = M::exp(-e0 / 31.9);
    const double sce_power = power(-0.433);
    p.p_sce = 11.5 * sce_decay + 1.8 * sce_power;

    p.p_wfe = 0.0191 * e0 + 2.34;
    p.p_tl = 0.984 * e0;
    p.p_sct = 0.2 / (M::exp((e0 - 330) * 0.25) + 1) + 0.1;

    p.a_bs = e0 < 63.3 ? 612 * power(1.46) : 252000000 * power(-1.66);
    p.a_sh = e0 < 76.6 ? 42550 * power(0.201) : 153000000 * power(-1.69);

    const double wsh_power = power(0.0983);
    const double wsh_decay = M::exp(-e0 / 26.5);
    p.p_wsh = 7.49 * wsh_power - 7.7 * wsh_decay;

    p.p_cc = e0 < 76.5 ? 34 * power(-0.105) : 0.0843 * power(1.28);
    p.p_cw = e0 < 168.9 ? 0.0172 * power(0.805) : 2.05e-07 * power(3.01);
    p.a_fe = e0 < 109.2 ? 137000000 * power(-1.02) : 2600000000000 * power(-3.12);
    p.a_tl = e0 < 89.29 ? 74300000 * power(-0.872) : 2160000000000 * power(-3.16);
    p.p_wtl = 0.0127 * e0 + 3.26;
    p.a_ct = e0 < 67.7 ? 21 * power(2.01) : 3200000000 * power(-2.46);
    return p;
}

// e^x + 1. For -708 < x < -37, e^x lies between the smallest normal number and 2^-53, so the
// library reports nothing and the sum rounds to exactly 1: the exponential is not called there.
template <class M>
inline double logistic_denominator(double x) {
    return x < -37.0 && x > -708.0 ? 1.0 : M::exp(x) + 1;
}

// The six components at deposited energy e; each exponential is skipped when its argument
// exceeds 500.
template <class M>
inline std::array<double, 6> components(const cdte_parameters& p, double e) {
    std::array<double, 6> c{};

    double t = (e - p.p_bs) / p.p_wbs; // backscatter peak
    t = t * t;
    if (t < 500) c[0] = p.a_bs * M::exp(-t);

    // Below its centre P_sh - E is positive, so |P_sh - E| / P_wsh and (P_sh - E) / P_wsh are
    // the same number.
    if (e < p.p_sh) { // shoulder below its centre
        t = (p.p_sh - e) / p.p_wsh;
        if (t < 500) c[1] = t * p.a_sh * M::exp(-t);
    }

    const double u = (e - p.p_ce) * p.p_sce; // Compton step
    const double d = e - p.p_cc;
    const double q = d * d / p.p_cw + p.p_co;
    if (std::fabs(u) < 500) {
        c[2] = q / logistic_denominator<M>(u);
    } else {
        c[2] = u > 0 ? 0.0 : q;
    }

    t = (e - p.e0) / p.p_wfe; // full-energy peak
    t = t * t;
    if (t < 500) c[3] = p.a_fe * M::exp(-t);

    if (e < p.p_tl) { // tail below the peak
        t = (p.p_tl - e) / p.p_wtl;
        if (t < 500) c[4] = t * p.a_tl * M::exp(-t);
    }

    c[5] = p.a_ct / logistic_denominator<M>((e - (p.e0 + p.p_tl) * 0.5) * p.p_sct); // continuum
    return c;
}

template <class M>
inline double element(const cdte_parameters& p, double e) {
    const std::array<double, 6> c = components<M>(p, e);
    return (c[0] + c[1] + c[2] + c[3] + c[4] + c[5]) * cdte_element_factor;
}

// Columns are handed out in blocks; a block is computed row by row, so that it writes runs of
// adjacent elements and keeps its parameters at hand.
constexpr int block_columns = 16;
constexpr int error_flags = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW;

void fill_block_fast(matrix_inf& m, double s, int first, int last) {
    std::array<cdte_parameters, block_columns> p;
    const int n = last - first + 1;
    for (int c = 0; c < n; ++c) p[c] = column_parameters<library_math>(double(first + c) * s);
    for (int i = 1; i <= m.zeilen; ++i) {
        const double e = double(i) * s;
        double* row = m.matrix.row(i) + (first - 1);
        for (int c = 0; c < n; ++c) row[c] = element<library_math>(p[c], e);
    }
}

void fill_block_reporting(matrix_inf& m, double s, int first, int last) {
    for (int j = first; j <= last; ++j) {
        const cdte_parameters p = column_parameters<reporting_math>(double(j) * s);
        for (int i = 1; i <= m.zeilen; ++i) {
            m.matrix.row(i)[j - 1] = element<reporting_math>(p, double(i) * s);
        }
    }
}

struct model_job {
    matrix_inf& m;
    double s;
    int blocks;
    const run_control* control;
    std::vector<std::vector<std::string>> reports; // the library's reports, by block
    std::atomic<int> next{0};
    std::atomic<bool> cancelled{false};
    std::atomic<bool> out_of_memory{false};
};

void run_block(model_job& job, int block) {
    const int first = block * block_columns + 1;
    const int last = std::min(job.m.spalten, first + block_columns - 1);
    std::feclearexcept(error_flags);
    fill_block_fast(job.m, job.s, first, last);
    if (std::fetestexcept(error_flags)) {
        // The checked wrappers write to this thread's protocol; the lines are kept and written
        // by the calling thread after the last column, in column order.
        protocol_capture capture;
        fill_block_reporting(job.m, job.s, first, last);
        job.reports[block] = capture.lines();
        capture.discard();
        std::feclearexcept(error_flags);
    }
}

void work(model_job& job) {
    try {
        for (;;) {
            if (job.control && job.control->cancelled()) {
                job.cancelled.store(true);
                return;
            }
            if (job.out_of_memory.load(std::memory_order_relaxed)) return;
            const int block = job.next.fetch_add(1, std::memory_order_relaxed);
            if (block >= job.blocks) return;
            run_block(job, block);
        }
    } catch (const std::bad_alloc&) {
        job.out_of_memory.store(true);
    }
}

unsigned thread_count(unsigned asked, int blocks) {
    const unsigned n = asked != 0 ? asked : unsigned(numerics_threads());
    return std::min<unsigned>(n, unsigned(std::max(blocks, 1)));
}

bool fillable(const matrix_inf* m) {
    return m && m->zeilen > 0 && m->spalten > 0 && m->matrix && m->matrix.row_low() == 1 &&
           m->matrix.row_high() == m->zeilen && m->matrix.col_low() == 1 &&
           m->matrix.col_high() == m->spalten;
}

bool is_pack_dimension(std::int32_t d) {
    return d > 0 && d <= cdte_native_dimension && cdte_native_dimension % d == 0;
}

} // namespace

cdte_parameters cdte_column_parameters(double e0) {
    return column_parameters<reporting_math>(e0);
}

std::array<double, 6> cdte_components(const cdte_parameters& p, double e) {
    return components<reporting_math>(p, e);
}

double cdte_element(const cdte_parameters& p, double e) {
    return element<reporting_math>(p, e);
}

bool cdte_energy_scale_ok(double kev_per_channel) {
    if (std::isfinite(kev_per_channel) && kev_per_channel > 0 &&
        kev_per_channel / cdte_kev_per_unit > 0) {
        return true;
    }
    write_protocolf(":-( cdte_model: energy calibration %g keV / channel not useable",
                    kev_per_channel);
    return false;
}

matrix_inf* cdte_model(matrix_inf* matrix, const to_do_list& parameters, const cdte_run& run) {
    if (!fillable(matrix)) {
        write_protocol(":-( cdte_model: no matrix to fill");
        return nullptr;
    }
    if (!cdte_energy_scale_ok(parameters.kev_per_channel)) return nullptr;
    write_protocolf(":-O begin calculation matrix for CdTe 2 dimension rows:%li columns:%li",
                    long(matrix->zeilen), long(matrix->spalten));

    const int blocks = (matrix->spalten + block_columns - 1) / block_columns;
    model_job job{*matrix, parameters.kev_per_channel / cdte_kev_per_unit, blocks, run.control, {}};
    try {
        job.reports.resize(std::size_t(blocks));
    } catch (const std::bad_alloc&) {
        write_protocol(":-(( no Mem");
        return nullptr;
    }

    const unsigned threads = thread_count(run.threads, blocks);
    std::vector<std::thread> helpers;
    try {
        helpers.reserve(threads - 1);
        for (unsigned t = 1; t < threads; ++t) helpers.emplace_back(work, std::ref(job));
    } catch (const std::exception&) {
        // Fewer helpers (or none): the calling thread and those started do all columns.
    }
    work(job);
    for (std::thread& helper : helpers) helper.join();

    for (const std::vector<std::string>& lines : job.reports) {
        for (const std::string& line : lines) {
            write_protocol(std::string_view(line).substr(0, line.size() - 1)); // without its '\n'
        }
    }
    if (job.out_of_memory.load()) {
        write_protocol(":-(( no Mem");
        return nullptr;
    }
    if (job.cancelled.load()) return nullptr;
    return matrix;
}

bool respm_calc(workspace& ws, const to_do_list& parameters, const run_control& control,
                unsigned threads) {
    // An unusable energy scale is refused while the workspace is still as it was.
    if (!cdte_energy_scale_ok(parameters.kev_per_channel)) return false;

    // The new matrix is built outside the workspace and put in only when complete and made of
    // finite numbers. The current response matrix goes when the model cannot be computed at all
    // (no memory, closing); a model that is not finite leaves it as it was.
    auto drop_response_matrix = [&ws] {
        ws.modify([](workspace_items& items) {
            items.response_matrix.reset();
            items.matrix_grid.reset();
            items.inverse_valid = false;
        });
    };
    matrix_ptr model = new_matrix(cdte_native_dimension, cdte_native_dimension);
    if (!model) {
        drop_response_matrix();
        write_protocol(":-( respm_calc: no Mem for response matrix!");
        return false;
    }

    // The model, then the steps that follow its last column.
    if (!cdte_model(model.get(), parameters, cdte_run{threads, &control})) {
        drop_response_matrix();
        return false;
    }
    if (parameters.use_transmission) {
        // A failed read leaves the model without transmission, after the reader's messages and
        // apply_transmission's.
        const std::string path = field_text(parameters.transmission_file);
        const spectrum_ptr transmission =
            read_spectrum_ascii(path.c_str(), parameters.comment_char);
        apply_transmission(*model, transmission.get());
    }
    if (parameters.force_condition_on) force_condition(model.get(), parameters.condition_exponent);
    if (control.cancelled()) {
        drop_response_matrix();
        return false;
    }
    // Outside the energy range the model holds for, its powers overflow: such a matrix would
    // invert and unfold into numbers that look like results.
    if (const std::size_t bad = count_not_finite(model.get())) {
        write_protocolf(
            ":-( cdte_model: %d elements are not finite (energy scale %g): response matrix "
            "unchanged",
            int(bad), parameters.kev_per_channel / cdte_kev_per_unit);
        write_protocolf(":-O cdte_model: the model's scale is kev_per_channel = %g (%d channels of "
                        "%g keV); kev_per_channel is %g",
                        cdte_kev_per_unit, cdte_native_dimension,
                        cdte_kev_per_unit / cdte_native_dimension, parameters.kev_per_channel);
        return false;
    }
    write_protocol(":-) CdTe matrix 2 calculated!");
    drop_response_matrix();

    const matrix_handle native = std::move(model);
    // The model's channels: 1024 of k / 1024 keV at its scale k (1310: one model unit each).
    const energy_grid grid{cdte_native_dimension,
                           parameters.kev_per_channel / cdte_native_dimension, "the CdTe model"};
    ws.modify([&native, &grid](workspace_items& items) {
        items.response_matrix = native;
        items.matrix_grid = grid;
    });

    // Reduction to the working dimension: each element the mean of its c x c block. When that is
    // not possible the native matrix stays the response matrix.
    const std::int32_t d = parameters.matrix_dimension;
    if (d != cdte_native_dimension) {
        if (!is_pack_dimension(d)) {
            write_protocol(":-( no correct pack factor!");
            return false;
        }
        const std::int32_t c = cdte_native_dimension / d;
        matrix_ptr packed = pack_matrix(native.get(), c);
        if (!packed) {
            write_protocol(":-( respm_calc: matrix not packed! ");
            return false;
        }
        write_protocol(":-) respm_calc: response matrix packed");
        scale_matrix(packed.get(), 1.0 / (double(c) * double(c)));
        const matrix_handle reduced = std::move(packed);
        ws.modify([&reduced](workspace_items& items) { items.response_matrix = reduced; });
    }

    // The inversion, when a method is chosen.
    if (parameters.inversion_method != 0) {
        if (control.cancelled()) return false;
        calc_inverse(ws, parameters, control.hooks());
    }
    return true;
}

} // namespace qv
