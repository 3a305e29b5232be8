#include "unfold/unfold.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/protocol.h"
#include "core/smoothing.h"
#include "core/svd.h"
#include "dose/calc_dosis.h"
#include "files/instrument_spectrum.h"
#include "unfold/energy_axis.h"
#include "unfold/fit_quality.h"
#include "unfold/measured_background.h"
#include "unfold/mlem.h"
#include "unfold/mlem_background.h"
#include "unfold/noise_level.h"
#include "unfold/replicas.h"
#include "unfold/sand2.h"

namespace qv {

unfold_inputs unfold_inputs_from(const workspace_items& items) {
    unfold_inputs in;
    in.response_matrix = items.response_matrix;
    in.matrix_grid = items.matrix_grid;
    in.matrix_u = items.matrix_u;
    in.matrix_v = items.matrix_v;
    in.diagonal_w = items.diagonal_w;
    in.inverse_valid = items.inverse_valid;
    in.input_spectrum = items.input_spectrum;
    in.input_metadata = items.input_metadata;
    in.background_spectrum = items.background_spectrum;
    in.background_metadata = items.background_metadata;
    return in;
}

std::string dose_line(double total_dose, int dose_class, int dose_depth,
                      const to_do_list& options) {
    return format_text(":-O Dose: %7.3e [Sv]", total_dose) +
           dose_quantity_name(dose_class, dose_depth, options);
}

std::string dose_rate_line(double total_dose, double live_time) {
    return format_text(":-O Dose rate: %7.3e [Sv/h] (live time %g s)",
                       total_dose / live_time * 3600.0, live_time);
}

std::string dose_rate_uncertainty_line(double sigma_dose, double live_time) {
    return format_text(":-O Dose rate uncertainty: %7.3e [Sv/h] (1 sigma, live time %g s)",
                       sigma_dose / live_time * 3600.0, live_time);
}

void subtract_level(vector_inf& v, int first, int last) {
    double sum = 0.0;
    for (int j = first; j <= last; ++j) sum += v.vector[j];
    const double level = sum / (last - first + 1);
    for (int j = 1; j <= v.count; ++j) {
        const double r = v.vector[j] - level;
        v.vector[j] = r < 0.0 ? 0.0 : r;
    }
}

void remove_background(vector_inf& v) {
    const int n = v.count;
    subtract_level(v, 19 * n / 20 + 1, n); // the window: floor(19 n / 20) < j <= n
}

void strip_spectrum(const matrix_inf& R, const vector_inf& b, vector_inf& x,
                    const to_do_list& parameters, ui_services& ui) {
    const int n = R.zeilen;
    if (b.count != n || x.count != n || R.spalten < n) return;
    vector_ptr rest = new_vector_inf(n), shown = new_vector_inf(n);
    if (!rest || !shown) return;
    copy_vector(&b, rest.get());
    for (int j = 1; j <= n; ++j) x.vector[j] = 0.0;
    const double q = parameters.strip_percent / 100.0;
    double a = 0.0;
    for (int i = n; i >= 1; --i) {
        if (R.matrix[i][i] != 0.0) a = rest->vector[i] / R.matrix[i][i];
        x.vector[i] = a;
        a *= q;
        for (int j = 1; j <= n; ++j) {
            double& r = rest->vector[j];
            r -= a * R.matrix[j][i];
            shown->vector[j] = r;
            if (parameters.avoid_negative && r < 0.0) r = 0.0;
        }
    }
    if (parameters.view_rest) show_vector(ui, 1, shown.get(), "test the rest", 1);
}

namespace {

// Starting values by multiplication with the inverse (or the decomposition) of R.
// Returns false on the fatal error.
bool multiply_with_inverse(const vector_inf& b, const matrix_inf* U, const matrix_inf* V,
                           const vector_inf* w, bool inverse_valid, int method, vector_inf& out) {
    if (!inverse_valid || !U || method == 0 || method > 5) {
        write_protocol(":-( no inverse matrix calculated");
        return true;
    }
    if (method == 1) {
        if (!V || !w || U->spalten != out.count || U->zeilen != b.count) {
            write_protocol(":-(( fatal error");
            return false;
        }
        sv_backsubst(U->matrix, w->vector, V->matrix, U->zeilen, U->spalten, b.vector, out.vector);
        return true;
    }
    vector_ptr product = mul_m_v(U, &b);
    if (!product || product->count != out.count) {
        write_protocol(":-(( fatal error");
        return false;
    }
    copy_vector(product.get(), &out);
    return true;
}

// The channels of a spectrum whose x or y is NaN or infinite.
std::size_t not_finite_channels(const SPECTRUM& s) {
    std::size_t bad = 0;
    for (int i = 1; i <= s.channels; ++i)
        bad += !std::isfinite(s.vect_x->vector[i]) || !std::isfinite(s.vect_y->vector[i]);
    return bad;
}

// Whether the unfolded spectrum x and its chi^2/N against the measured b (with sigma) are finite
// numbers; otherwise says which is not. An overflow on the way (counts near the largest double)
// shows here.
bool result_is_finite(const matrix_inf& R, const vector_inf& b, const vector_inf& sigma,
                      const vector_inf& x) {
    if (const std::size_t bad = count_not_finite(&x)) {
        write_protocolf(":-( unfold_one: %d channels of the result are not finite numbers",
                        int(bad));
        return false;
    }
    const vector_ptr folded = mul_m_v(&R, &x);
    if (!folded || folded->count != b.count || sigma.count != b.count) return true;
    double sum = 0.0;
    for (int i = 1; i <= b.count; ++i) {
        const double d = (b.vector[i] - folded->vector[i]) / sigma.vector[i];
        sum += d * d;
    }
    const double chi2 = sum / b.count;
    if (std::isfinite(chi2)) return true;
    write_protocolf(":-( unfold_one: chi^2/N of the result is not a finite number (%g)", chi2);
    return false;
}

} // namespace

unfold_problem problem_of(unfold_stage& stage, const unfold_inputs& in) {
    return {stage.P->vect_x.get(),
            stage.P->vect_y.get(),
            stage.sigma.get(),
            stage.R.get(),
            in.matrix_u.get(),
            in.matrix_v.get(),
            in.diagonal_w ? in.diagonal_w->vect_y.get() : nullptr,
            in.inverse_valid};
}

bool starting_values(int owner, const unfold_problem& problem, to_do_list& par, vector_inf* out,
                     ui_services& ui, run_control& control) {
    const auto [x, b, sigma, R, U, V, w, inverse_valid] = problem;
    if (!x || !b || !sigma || !R || !out) {
        write_protocol(":-( one of the matrix or vector pointers is not initialisized!");
        return false;
    }
    if (R->spalten != b->count || b->count != x->count || x->count != sigma->count) {
        write_protocol(":-( something wrong with matrix or vector dimensions");
        return false;
    }
    if (par.subtract_background) remove_background(*b);
    if (par.postsmooth_background) {
        write_protocol(":-O start post-smoothing");
        smooth_vector(b, &par.postsmooth_background_par);
        write_protocol(":-O end post-smoothing");
    }
    if (par.view_postsmoothed)
        show_vector(ui, owner, b, "smoothed output of underground subtracting", 1);

    switch (par.start_method) {
    case 0: {
        write_protocol(":-O SVD-Fit in progress");
        matrix_ptr u = new_matrix(R->zeilen, R->spalten), v = new_matrix(R->spalten, R->spalten);
        vector_ptr wv = new_vector_inf(R->spalten);
        if (!u || !v || !wv) {
            write_protocol(":-(( no Mem");
            return false;
        }
        if (!sv_fit(b->vector, sigma->vector, R->zeilen, out->vector, R->spalten, u->matrix,
                    v->matrix, wv->vector, R->matrix, control.hooks()) &&
            control.cancelled())
            return false; // closing: no further step
        write_protocol(":-O SVD-Fit ended");
        break;
    }
    case 1:
        if (!multiply_with_inverse(*b, U, V, w, inverse_valid, par.inversion_method, *out))
            return false;
        break;
    case 2:
        for (int j = 1; j <= out->count; ++j) out->vector[j] = par.start_constant;
        break;
    case 3:
        strip_spectrum(*R, *b, *out, par, ui);
        break;
    default:
        break;
    }

    for (int j = 1; j <= out->count; ++j)
        if (out->vector[j] <= 0.0) out->vector[j] = 0.0;
    if (unfold_min_kev_option(par) > 0.0)
        zero_held_bins(out->vector.data(), make_unfold_extent(*R, *x, par, 1.0, true), out->count);
    if (par.view_start_output) show_vector(ui, owner, out, "output of starting value method", 0);
    if (par.presmooth_sand) {
        write_protocol(":-O start pre-smoothing for SAND II");
        smooth_vector(out, &par.presmooth_sand_par);
        write_protocol(":-O end pre-smoothing for SAND II");
    }
    if (par.view_sand_input) show_vector(ui, owner, out, "smoothed input vector for SAND II", 0);
    return true;
}

namespace {

bool e_has_held(const unfold_extent& e) {
    return std::any_of(e.held.begin(), e.held.end(), [](auto h) { return h; });
}

void write_uncovered_line(const fit_extent& f) {
    if (f.emptied_bins > 0)
        write_protocolf(severity::warning,
                        ":-O unfolding: %d channels of the matrix's grid lie outside the "
                        "spectrum's energies and take no part in the fit; the %d bins that only "
                        "they would show are 0",
                        f.uncovered_channels, f.emptied_bins);
    else
        write_protocolf(severity::information,
                        ":-O unfolding: %d channels of the matrix's grid lie outside the "
                        "spectrum's energies and take no part in the fit",
                        f.uncovered_channels);
}

} // namespace

fit_extent make_fit_extent(const matrix_inf& R, const vector_inf& x, const to_do_list& par,
                           double count_scale, const std::vector<unsigned char>* uncovered) {
    fit_extent f;
    f.extent = make_unfold_extent(R, x, par, count_scale);
    const int n = R.spalten, rows = R.zeilen;
    const bool any = uncovered && std::size_t(rows) == uncovered->size() &&
                     std::any_of(uncovered->begin(), uncovered->end(), [](auto u) { return u; });
    if (any) {
        unfold_extent& e = f.extent;
        if (e.held.empty()) e.held.assign(std::size_t(n), 0);
        // A bin that only uncovered channels would show is not measured: it is held at 0.
        for (int j = 1; j <= n; ++j) {
            if (e.held[j - 1]) continue;
            bool seen = false;
            for (int i = 1; i <= rows && !seen; ++i)
                seen = !(*uncovered)[i - 1] && R.matrix[i][j] != 0.0;
            if (!seen) {
                e.held[j - 1] = 1;
                ++f.emptied_bins;
            }
        }
        e.counted_channels = 0;
        for (int i = 0; i < rows; ++i) {
            if ((*uncovered)[i]) {
                e.counted[i] = 0;
                ++f.uncovered_channels;
            }
            e.counted_channels += e.counted[i];
        }
    }
    if (e_has_held(f.extent) || any) {
        matrix_ptr used = duplicate_matrix(R);
        if (used) {
            for (int i = 1; i <= rows; ++i) {
                const bool row_out = any && (*uncovered)[i - 1];
                for (int j = 1; j <= n; ++j)
                    if (row_out || (!f.extent.held.empty() && f.extent.held[j - 1]))
                        used->matrix[i][j] = 0.0;
            }
        }
        f.used = std::move(used);
    }
    return f;
}

vector_inf* unfold_vector(int owner, const unfold_problem& problem, to_do_list& par,
                          vector_inf* out, ui_services& ui, run_control& control,
                          const unfold_extras& extras) {
    if (!starting_values(owner, problem, par, out, ui, control)) return nullptr;
    const auto [x, b, sigma, R, U, V, w, inverse_valid] = problem;
    const auto [found_nothing, count_scale, sand, uncovered, background] = extras;
    if (par.use_sand) {
        // The bins below the lower energy limit take no part: their columns of R are 0; nor do
        // the channels the spectrum does not cover: their rows are 0.
        const fit_extent fit = make_fit_extent(*R, *x, par, count_scale, uncovered);
        const unfold_extent& extent = fit.extent;
        const matrix_inf& used = fit.used ? *fit.used : *R;
        if (fit.uncovered_channels > 0) write_uncovered_line(fit);
        const bool mlem = unfold_method_option(par) == 1;
        write_protocol(mlem ? ":-O MLEM started" : ":-O SANDS-II started");
        sand2_outcome outcome;
        outcome.method = mlem ? "MLEM" : "SAND II";
        if (mlem && background && background->gross)
            mlem_iterate(*background->gross, *background->sigma, *out, used, par, extent, control,
                         ui, &outcome, background->beta);
        else if (mlem)
            mlem_iterate(*b, *sigma, *out, used, par, extent, control, ui, &outcome);
        else
            sand2_iterate(*b, *sigma, *out, used, par, control, ui, &outcome, &extent);
        if (sand) *sand = outcome;
        if (control.cancelled()) return nullptr; // closing: nothing more of this run
        write_protocol(mlem ? ":-O MLEM ended" : ":-O SANDS-II ended");
        if (!mlem && outcome.found_nothing()) {
            write_protocolf(":-( SAND II: no iteration improved on the starting values, which do "
                            "not fit the spectrum (chi^2/N %.7e)",
                            outcome.start_chi2);
            if (found_nothing) *found_nothing = true;
            return nullptr;
        }
    }
    if (par.view_result)
        show_vector(ui, owner, out, "unfolded vector", 0,
                    energy_axis_of(*x, par.kev_per_channel, "fluence [1/cm\xC2\xB2]"));
    return out;
}

namespace {

constexpr double smoothing_parameters::*shift_fields[] = {
    &smoothing_parameters::shift_a, &smoothing_parameters::shift_b, &smoothing_parameters::shift_c};

// The shifts of `used` that differ from those of `before` (bit for bit).
smoothing_shifts::stored changed(const smoothing_parameters& before,
                                 const smoothing_parameters& used) {
    smoothing_shifts::stored out;
    for (std::size_t k = 0; k < out.size(); ++k) {
        const double was = before.*shift_fields[k];
        const double now = used.*shift_fields[k];
        if (std::memcmp(&was, &now, sizeof now) != 0) out[k] = now;
    }
    return out;
}

void store(smoothing_parameters& p, const smoothing_shifts::stored& s) {
    for (std::size_t k = 0; k < s.size(); ++k)
        if (s[k]) p.*shift_fields[k] = *s[k];
}

} // namespace

smoothing_shifts changed_shifts(const to_do_list& before, const to_do_list& used) {
    smoothing_shifts s;
    s.presmooth_start = changed(before.presmooth_start_par, used.presmooth_start_par);
    s.postsmooth_background =
        changed(before.postsmooth_background_par, used.postsmooth_background_par);
    s.presmooth_sand = changed(before.presmooth_sand_par, used.presmooth_sand_par);
    return s;
}

void store_smoothing_shifts(to_do_list& record, const smoothing_shifts& stored) {
    store(record.presmooth_start_par, stored.presmooth_start);
    store(record.postsmooth_background_par, stored.postsmooth_background);
    store(record.presmooth_sand_par, stored.presmooth_sand);
}

spectrum_ptr spectrum_as_unfolded(const unfold_inputs& in, to_do_list& par, bool& refused,
                                  std::vector<unsigned char>* uncovered,
                                  spectrum_ptr* model_background) {
    if (model_background) model_background->reset();
    if (!in.input_spectrum) {
        write_protocol(":-( sorry, no input vector");
        return nullptr;
    }
    const SPECTRUM& input = *in.input_spectrum;
    spectrum_ptr work = new_spectrum(input.channels);
    if (!work) {
        write_protocol(":-(( unfold_one: no Mem");
        return nullptr;
    }
    if (!copy_spectrum(&input, work.get())) {
        write_protocol(":-(( unfold_one: problems during copying spectrum");
        return nullptr;
    }
    // A measured background is subtracted on the spectrum's own channels, before they are
    // compared with the matrix's. For MLEM with the background in its model the subtracted
    // background is kept: it goes through the same steps as the spectrum (mlem_background.h).
    const bool in_model = model_background && background_in_model(par);
    std::vector<double> scaled_background;
    if (subtract_measured_background_option(par) &&
        !subtract_measured_background(in, *work->vect_y, in_model ? &scaled_background : nullptr)) {
        refused = true;
        return nullptr;
    }
    spectrum_ptr background;
    if (in_model && scaled_background.size() == std::size_t(input.channels)) {
        background = new_spectrum(input.channels);
        if (!background || !copy_spectrum(&input, background.get())) {
            write_protocol(":-(( unfold_one: no Mem");
            return nullptr;
        }
        for (int i = 1; i <= input.channels; ++i)
            background->vect_y->vector[i] = scaled_background[std::size_t(i - 1)];
    }
    // The spectrum's energies against the matrix's grid: as it is, rebinned onto the grid (the
    // dose then reads the grid's width), or refused.
    aligned_spectrum aligned =
        align_energy_axis(*work, in.input_metadata.get(), in.matrix_grid, par.kev_per_channel);
    if (aligned.what == aligned_spectrum::kind::refused) {
        refused = true;
        return nullptr;
    }
    if (background) {
        // The same rebinning again: its lines were said for the spectrum.
        protocol_capture repeated;
        aligned_spectrum b = align_energy_axis(*background, in.input_metadata.get(), in.matrix_grid,
                                               par.kev_per_channel);
        repeated.discard();
        if (b.rebinned) background = std::move(b.rebinned);
        if (model_background) *model_background = std::move(background);
    }
    if (aligned.dose_kev) par.kev_per_channel = *aligned.dose_kev;
    if (aligned.rebinned) work = std::move(aligned.rebinned);
    if (uncovered) *uncovered = std::move(aligned.uncovered);
    return work;
}

spectrum_ptr spectrum_as_unfolded(const unfold_inputs& in, const to_do_list& record, double* kev) {
    to_do_list par = record;
    bool refused = false;
    protocol_capture said;
    spectrum_ptr seen = spectrum_as_unfolded(in, par, refused);
    if (seen)
        said.discard();
    else
        said.release();
    if (kev) *kev = par.kev_per_channel;
    return seen;
}

bool prepare_unfolding(int owner, const unfold_inputs& in, to_do_list& par, ui_services& ui,
                       unfold_stage& stage, bool& refused) {

    // 1. The response matrix, or for an imported inverse alone a zero placeholder.
    matrix_handle R = in.response_matrix;
    if (!R) {
        if (par.inversion_method != 5) {
            write_protocol(":-( sorry, no response matrix");
            return false;
        }
        const int d = par.matrix_dimension;
        matrix_ptr placeholder = d > 0 ? new_matrix(d, d) : nullptr;
        if (!placeholder) {
            write_protocol(":-(( no mem");
            return false;
        }
        R = std::move(placeholder);
    }
    // 2. The input.
    if (!in.input_spectrum) {
        write_protocol(":-( sorry, no input vector");
        return false;
    }
    const SPECTRUM& input = *in.input_spectrum;
    // NaN or infinite counts or elements would run through every step and come out as a dose
    // that looks like one.
    if (const std::size_t bad = not_finite_channels(input)) {
        write_protocolf(":-( input spectrum: %d channels are not finite numbers", int(bad));
        refused = true;
        return false;
    }
    if (const std::size_t bad = count_not_finite(R.get())) {
        write_protocolf(":-( response matrix: %d elements are not finite numbers", int(bad));
        refused = true;
        return false;
    }
    if (R->zeilen != R->spalten) {
        write_protocolf(":-( response matrix: %d rows and %d columns: the unfolding needs a "
                        "square matrix",
                        int(R->zeilen), int(R->spalten));
        refused = true;
        return false;
    }

    // 3. The working copy (less the measured background, on the matrix's grid), 4. zeroing,
    // 5. smoothing, 6. display. For MLEM with the background in its model (mlem_background.h)
    // the background that was subtracted goes through the same steps as the spectrum.
    std::vector<unsigned char> uncovered_grid;
    spectrum_ptr background;
    spectrum_ptr work = spectrum_as_unfolded(in, par, refused, &uncovered_grid, &background);
    if (!work) return false;
    const int m = work->channels;
    if (par.zero_first) zero_vector_head(work->vect_y.get(), par.zero_first_count);
    if (background && par.zero_first)
        zero_vector_head(background->vect_y.get(), par.zero_first_count);
    if (background && par.presmooth_start) {
        // The filter with the settings the spectrum's smoothing starts from.
        smoothing_parameters same = par.presmooth_start_par;
        smooth_vector(background->vect_y.get(), &same);
    }
    if (par.presmooth_start) smooth_vector(work->vect_y.get(), &par.presmooth_start_par);
    if (par.view_presmoothed)
        show_vector(ui, owner, work->vect_y.get(),
                    "smoothed folded vector for underground subtracting", 1);

    // 7. Reduction to the n channels of R by channel means.
    const int n = R->zeilen;
    spectrum_ptr P;
    if (m == n) {
        P = new_spectrum(n);
        if (!P) {
            write_protocol(":-(( no Mem");
            return false;
        }
        if (!copy_spectrum(work.get(), P.get())) {
            write_protocol(":-( problems during copying spectrum");
            return false;
        }
    } else if (m < n) {
        write_protocol(":-( unfolding not possible dim( input vector ) < dim( response matrix )");
        return false;
    } else if (m % n != 0) {
        write_protocol(":-( dim( input vector ) must be multiple of dim( response matrix )!");
        write_protocolf(":-O dim( input vector ) = %d, dim( response matrix ) = %d", m, n);
        return false;
    } else {
        const int c = m / n;
        P = pack_spectrum(work.get(), c);
        if (!P) {
            write_protocol(":-( input vector not packed! ");
            return false;
        }
        write_protocol(":-) input vector packed");
        scale_vector(P->vect_y.get(), 1.0 / c);
        stage.count_scale = c;
        if (background) {
            background = pack_spectrum(background.get(), c);
            if (!background) {
                write_protocol(":-(( no Mem");
                return false;
            }
            scale_vector(background->vect_y.get(), 1.0 / c);
        }
    }
    work.reset();
    // A channel of R is not measured when any grid channel it holds is not covered.
    if (uncovered_grid.size() == std::size_t(m) && m % n == 0) {
        const int c = m / n;
        stage.uncovered.assign(std::size_t(n), 0);
        for (int t = 0; t < m; ++t)
            if (uncovered_grid[std::size_t(t)]) stage.uncovered[std::size_t(t / c)] = 1;
    }
    if (background) {
        if (background->channels != n ||
            !gross_from_net(*P->vect_y, *background->vect_y, stage.gross, stage.gross_sigma)) {
            write_protocol(":-(( no Mem");
            return false;
        }
        // The flat level of "subtract background" joins the background in the model: the mean
        // of the net's top 5 % of channels (as the starting values take it off the net), added
        // to beta, at least 0.
        if (par.subtract_background) {
            const int first = 19 * n / 20 + 1;
            double sum = 0.0;
            for (int j = first; j <= n; ++j) sum += P->vect_y->vector[j];
            const double level = sum / (n - first + 1);
            for (int j = 1; j <= n; ++j) {
                double& v = background->vect_y->vector[j];
                v = v + level > 0.0 ? v + level : 0.0;
            }
        }
        stage.background = std::move(background->vect_y);
    }

    // 8. Uncertainties.
    vector_ptr sigma = new_vector_inf(n);
    if (!sigma) {
        write_protocol(":-(( no Mem");
        return false;
    }
    for (int i = 1; i <= n; ++i) {
        const double p = P->vect_y->vector[i];
        sigma->vector[i] = p == 0.0 ? 1.0 : std::sqrt(std::fabs(p));
    }

    // 10. The new output spectrum starts as a copy of P.
    spectrum_ptr output = new_spectrum(n);
    if (!output) {
        write_protocol(":-(( no mem");
        return false;
    }
    copy_spectrum(P.get(), output.get());
    stage.R = std::move(R);
    stage.P = std::move(P);
    stage.sigma = std::move(sigma);
    stage.output = std::move(output);
    return true;
}

poisson_background model_of(const unfold_stage& stage) {
    if (!stage.gross) return {};
    return {stage.gross.get(), stage.gross_sigma.get(), stage.background.get()};
}

bool iterate_block(std::span<sand2_spectrum> spectra, const unfold_stage& stage,
                   const to_do_list& par, const run_control& control) {
    const fit_extent fit =
        make_fit_extent(*stage.R, *stage.P->vect_x, par, stage.count_scale, &stage.uncovered);
    const unfold_extent& extent = fit.extent;
    const matrix_inf& used = fit.used ? *fit.used : *stage.R;
    if (unfold_method_option(par) == 1)
        return mlem_iterate_block(spectra, used, par, extent, control);
    return sand2_iterate_block(spectra, used, par, control, &extent);
}

dosis_ptr compute_dose(const to_do_list& par, const SPECTRUM& output, const dose_tables* tables) {
    dosis_ptr D = new_dosis_struct(output.channels);
    if (!D) return nullptr;
    copy_spectrum(&output, D->p_fluenz_sp.get());
    D->dose_class = par.dose_class;
    D->dose_depth = par.dose_depth;
    D->kev_per_channel = par.kev_per_channel;
    static const dose_tables no_tables;
    if (!calc_dosis(D.get(), par, tables ? *tables : no_tables)) return nullptr;
    return D;
}

namespace {

// The live time of an instrument file that gives a finite dose rate; one that does not is said.
std::optional<double> live_time_of(const unfold_inputs& in) {
    if (!in.input_metadata || !in.input_metadata->live_time) return std::nullopt;
    const std::optional<double>& live = in.input_metadata->live_time;
    if (usable_live_time(live)) return live;
    write_protocolf(":-( live time %g s gives no dose rate", *live);
    return std::nullopt;
}

// The gate's figures of the result x: its fold against the prepared counts over the channels
// that took part in the fit.
fit_quality fit_of(const matrix_inf& R, const SPECTRUM& P, const vector_inf& x,
                   const to_do_list& par, const unfold_stage& stage) {
    const fit_extent fit = make_fit_extent(R, *P.vect_x, par, stage.count_scale, &stage.uncovered);
    const vector_ptr folded = mul_m_v(fit.used ? fit.used.get() : &R, &x);
    if (!folded || folded->count != P.vect_y->count) return {};
    return assess_fit(P.vect_y->vector.data(), folded->vector.data(), fit.extent, folded->count,
                      accept_poor_fit_option(par));
}

// unfold_one on par, a copy of the record in which the filters store their shifts.
unfold_result unfold_copy(int owner, const unfold_inputs& in, to_do_list& par,
                          const dose_tables* tables, ui_services& ui, run_control& control) {
    unfold_result result;
    unfold_stage stage;
    if (!prepare_unfolding(owner, in, par, ui, stage, result.refused)) return result;
    const matrix_handle& R = stage.R;
    const spectrum_ptr& P = stage.P;
    const vector_ptr& sigma = stage.sigma;
    spectrum_ptr& output = stage.output;

    // Without a single positive count there is nothing to unfold: every method would return
    // its start, and the dose of that would look like a result.
    const vector_inf& counts = *P->vect_y;
    if (std::none_of(counts.vector.data(), counts.vector.data() + counts.count,
                     [](double c) { return c > 0.0; })) {
        write_protocol(":-( unfold_one: the spectrum holds no counts");
        result.refused = true;
        return result;
    }

    // 11. Starting values and SAND II.
    const poisson_background stage_background = model_of(stage);
    bool found_nothing = false;
    vector_inf* done = unfold_vector(
        owner, problem_of(stage, in), par, output->vect_y.get(), ui, control,
        {&found_nothing, stage.count_scale, &result.sand, &stage.uncovered, &stage_background});
    if (control.cancelled()) return result; // closing: nothing more runs, nothing is kept
    if (found_nothing) {
        // The output is the start, no unfolding: no dose, no output spectrum.
        write_protocol(":-( unfold_one: no vector calculated");
        result.refused = true;
        return result;
    }
    if (done && !result_is_finite(*R, *P->vect_y, *sigma, *done)) {
        write_protocol(":-( unfold_one: no vector calculated");
        result.refused = true;
        return result;
    }
    write_protocol(done ? ":-) vector calculated deconvoluted"
                        : ":-( unfold_one: no vector calculated");
    // The fit-quality gate: after the iteration's own lines, on the fold of the result.
    // An imported inverse alone has a placeholder of zeros for R: there is no fold to judge.
    if (done && par.use_sand && in.response_matrix) {
        result.sand.fit = fit_of(*R, *P, *done, par, stage);
        if (!report_fit(result.sand.fit)) {
            result.refused = true;
            result.fit_refused = true;
            return result;
        }
    }
    result.calculated = done != nullptr;

    // 12. The dose. A refused dose gets no dose line and fails the unfolding's command.
    if (par.calc_dose) {
        dosis_ptr D = compute_dose(par, *output, tables);
        result.dose_refused = true;
        if (D) {
            if (par.view_dose)
                show_vector(
                    ui, 1, D->p_dosis_sp->vect_y.get(), "Dosis Spectrum", 0,
                    energy_axis_of(*D->p_fluenz_sp->vect_x, D->kev_per_channel, "dose [Sv]"));
            write_protocol(dose_line(D->total_dose, par.dose_class, par.dose_depth, par));
            // The counts of an instrument file were gathered over its live time.
            if (const std::optional<double> live = live_time_of(in))
                write_protocol(dose_rate_line(D->total_dose, *live));
            result.dose = std::move(D);
            result.dose_refused = false;
        }
    }
    result.output_spectrum = std::move(output);
    return result;
}

} // namespace

unfold_result unfold_one(int owner, const unfold_inputs& in, const to_do_list& parameters,
                         const dose_tables* tables, ui_services& ui, run_control& control) {
    to_do_list par = parameters;
    unfold_result result = unfold_copy(owner, in, par, tables, ui, control);
    result.shifts = changed_shifts(parameters, par);
    // 13. The uncertainty from Poisson replicas, when asked for and the unfolding gave a result.
    if (result.calculated && replicas_option(parameters) != 0 && !control.cancelled()) {
        result.band = uncertainty_replicas(in, parameters, tables, *result.output_spectrum,
                                           result.dose.get(), control);
        if (result.band && result.dose) {
            write_protocol(uncertainty_line(*result.band));
            if (result.band->has_parts) write_protocol(uncertainty_parts_line(*result.band));
            if (const std::optional<double> live = live_time_of(in))
                write_protocol(dose_rate_uncertainty_line(result.band->sigma_total_dose, *live));
        }
    }
    return result;
}

} // namespace qv
