#include "unfold/output_file.h"

#include "core/atomic_file.h"
#include "core/protocol.h"
#include "files/c_locale.h"
#include "unfold/provenance.h"

namespace qv {

namespace {

// Who wrote the program, for the second header line.
constexpr const char* credit_line = "Quorvane development team";

const char* yes_no(std::int32_t flag) {
    return flag ? "YES\n" : "NO\n";
}

void add_smoothing(std::string& out, char c, std::int32_t on, const smoothing_parameters& p) {
    out += yes_no(on);
    if (on) out += filter_block_text(c, p);
}

} // namespace

std::string filter_block_text(char c, const smoothing_parameters& p) {
    std::string out = format_text("%c smoothing filter / operator:\n", c);
    switch (p.kind) {
    case 0:
        out += format_text("%c simple fourier filter over %li points\n", c, long(p.points));
        break;
    case 1:
        out += format_text("%c Savitzky-Golay smoothing:\n", c);
        out += format_text("%c points to left: %li\n", c, long(p.points_left));
        out += format_text("%c points to right: %li\n", c, long(p.points_right));
        out += format_text("%c order derivative: %li\n", c, long(p.order_derivative));
        out += format_text("%c order polynomial: %li\n", c, long(p.order_polynomial));
        break;
    case 2:
        out += format_text("%c fourier smoothing over %li points with LLS\n", c, long(p.points));
        break;
    case 3:
        out +=
            format_text("%c fourier smoothing over %li points with LNLOG^-1\n", c, long(p.points));
        break;
    case 4:
        out += format_text("%c operator exp(x)\n", c);
        break;
    case 5:
        out += format_text("%c operator ln(x)\n", c);
        break;
    case 6:
        out += format_text("%c operator sqrt(x)\n", c);
        break;
    case 7:
        out += format_text("%c operator sqr(x)\n", c);
        break;
    case 8:
        out += format_text("%c operator ln(ln(sqrt(x)))\n", c);
        break;
    case 9:
        out += format_text("%c operator sqr(exp(exp(x)))\n", c);
        break;
    default:
        break;
    }
    return out;
}

void write_filter_block(std::FILE* stream, char c, smoothing_parameters p) {
    if (!stream) return;
    const std::string text = filter_block_text(c, p);
    std::fwrite(text.data(), 1, text.size(), stream);
}

std::string output_header_text(const to_do_list& r, double dose) {
    c_numeric_scope c_numbers;
    const char c = r.comment_char;
    std::string out = format_text("%c spectrum unfolded by Quorvane V1.0\n", c);
    out += format_text("%c %s\n\n", c, credit_line);
    out += format_text("%c used channels: %li\n", c, long(r.matrix_dimension));

    out += format_text("%c inverse matrix was ", c);
    switch (r.inversion_method) {
    case 0:
        out += "not calculated\n";
        break;
    case 1:
        out += "designed by SVD-decomposition\n";
        break;
    case 2:
        out += "designed by LU-decomposition";
        break; // the empty line below ends it
    default:
        break;
    }

    out += format_text("\n%c Starting Values\n%c starting value method: ", c, c);
    switch (r.start_method) {
    case 0:
        out += "SVD-FIT\n";
        break;
    case 1:
        out += "multiply by inverse matrix\n";
        break;
    case 2:
        out += format_text("constanze = %lf\n", r.start_constant);
        break;
    case 3:
        out += "stripping\n";
        out += format_text("%c %li%% subtracted by stripping\n", c, long(r.strip_percent));
        break;
    default:
        break;
    }

    out += format_text("\n%c smoothing of input for starting value method:", c);
    add_smoothing(out, c, r.presmooth_start, r.presmooth_start_par);
    out += format_text("%c smoothing of output from starting value method:", c);
    add_smoothing(out, c, r.postsmooth_background, r.postsmooth_background_par);
    out += format_text("%c smoothing of input for SAND II:", c);
    add_smoothing(out, c, r.presmooth_sand, r.presmooth_sand_par);
    out += format_text("%c sub background: ", c);
    out += yes_no(r.subtract_background);
    out += format_text("%c avoid negative values in difference vector: ", c);
    out += yes_no(r.avoid_negative);

    out += format_text("\n%c SAND II\n%c use SAND II: ", c, c);
    if (r.use_sand) {
        out += "YES\n";
        out += format_text("%c maximal iteration runs: %li\n", c, long(r.max_iterations));
        out += format_text("%c force", c);
        if (r.force_iterations)
            out += format_text(" %li sand II runs: YES\n", long(r.forced_iterations));
        else
            out += "a number of sand II runs: NO\n";
    } else {
        out += "NO\n";
    }
    // The options beyond the described ones, each only when it is on: a file of the described
    // settings stays as it was.
    if (r.use_sand && unfold_method_option(r) == 1) out += format_text("%c method: MLEM\n", c);
    if (r.use_sand && stop_rule_option(r) == 1)
        out += format_text("%c stop: at the noise level, at most %li iterations\n", c,
                           long(r.max_iterations));
    if (const double limit = unfold_min_kev_option(r); limit > 0.0)
        out += format_text("%c lower energy limit: %g keV\n", c, limit);

    if (r.calc_dose) {
        out += format_text("\n%c DOSE\n%c dose class: ", c, c);
        switch (r.dose_class) {
        case 0:
            out += "H\xF8(10mm)\n";
            break;
        case 1:
            out += "H'(10mm, 0\xF8)\n";
            break;
        case 3:
            out += "H_x\n";
            break;
        default:
            out += r.dose_depth == 0 ? "H_p(0,07mm)\n" : "H_p(10mm)\n";
            break;
        }
        out += format_text("%c inner azimuth angle: %li\n", c, long(r.inner_azimuth));
        out += format_text("%c outer azimuth angle: %li\n", c, long(r.outer_azimuth));
        out += format_text("%c azimuth angle steps: %li\n", c, long(r.azimuth_step));
        out += format_text("%c dose: %le[Sv]\n", c, dose);
    }
    return out;
}

bool write_output_header(const char* path, const to_do_list* record, double dose) {
    if (!record) {
        write_protocol(":-( where is my todolist pointer");
        return false;
    }
    if (!path) {
        write_protocol(":-( problems during opening the file");
        return false;
    }
    atomic_file f(path);
    if (!open_text_file(f)) {
        write_protocol(":-( problems during opening the file");
        return false;
    }
    const std::string text = output_header_text(*record, dose);
    if (!f.write(text.data(), text.size()) || !f.commit()) {
        report_path_error(":-(( error structure!", path, f.error());
        return false;
    }
    return true;
}

namespace {

bool fluence_dose_fit(const SPECTRUM* spectrum, const dosis_struct* dosis) {
    if (!spectrum || !dosis) {
        write_protocol(":-( no pspec or d_s");
        return false;
    }
    const std::int32_t n = spectrum->channels;
    const auto fits = [n](const vector_ptr& v) { return v && v->count == n; };
    const SPECTRUM* d = dosis->p_dosis_sp.get();
    if (!fits(spectrum->vect_x) || !fits(spectrum->vect_y) || !d || d->channels != n ||
        !fits(d->vect_y)) {
        write_protocol(":-( dimension or data error!");
        return false;
    }
    return true;
}

bool put_fluence_dose_lines(atomic_file& f, const SPECTRUM& spectrum, const dosis_struct& dosis) {
    c_numeric_scope c_numbers;
    const double* x = spectrum.vect_x->vector.data();
    const double* y = spectrum.vect_y->vector.data();
    const double* dose = dosis.p_dosis_sp->vect_y->vector.data();
    bool ok = true;
    for (std::int32_t i = 0; ok && i < spectrum.channels; ++i)
        ok = f.print("%.1lf %le %le\n", x[i], y[i], dose[i]);
    return ok;
}

// The data lines with the band's columns after the usual ones.
bool put_band_lines(atomic_file& f, const SPECTRUM& spectrum, const dosis_struct* dosis,
                    const uncertainty_band& band) {
    c_numeric_scope c_numbers;
    const double* x = spectrum.vect_x->vector.data();
    const double* y = spectrum.vect_y->vector.data();
    bool ok = true;
    for (std::int32_t i = 0; ok && i < spectrum.channels; ++i) {
        if (dosis)
            ok = f.print("%.1lf %le %le %le %le\n", x[i], y[i],
                         dosis->p_dosis_sp->vect_y->vector.data()[i], band.sigma_fluence[i],
                         band.sigma_dose[i]);
        else
            ok = f.print("%.1lf %le %le\n", x[i], y[i], band.sigma_fluence[i]);
    }
    return ok;
}

} // namespace

bool write_fluence_dose(const SPECTRUM* spectrum, const dosis_struct* dosis, const char* path,
                        open_mode mode) {
    if (!fluence_dose_fit(spectrum, dosis)) return false;
    if (!path) {
        write_protocol(":-(( Filename not useable!");
        return false;
    }
    atomic_file f(path, atomic_mode(mode));
    if (!open_text_file(f)) {
        write_protocol(":-(( Filename not useable!");
        return false;
    }
    // A full disk may show only when the buffered rest is written at the commit.
    const bool ok = put_fluence_dose_lines(f, *spectrum, *dosis) && f.commit();
    if (!ok) report_path_error(":-(( error structure!", path, f.error());
    return ok;
}

bool write_output_spectrum(const char* path, const to_do_list& record, const SPECTRUM* spectrum,
                           const dosis_struct* dosis, double dose, open_mode data_mode,
                           const uncertainty_band* band, const provenance* origin) {
    // Which lines follow the header, checked before the file is touched.
    const bool fluence_only = record.fluence_only || !dosis;
    if (!record.fluence_only && !dosis) {
        write_protocol(
            "process_file: if you want to write a dose spectrum, so you must calc it too!");
        write_protocol("process_file: only deconvoluted spectrum saved!");
    }
    if (fluence_only ? !spectrum_lines_fit(spectrum) : !fluence_dose_fit(spectrum, dosis))
        return false;
    if (band && (band->sigma_fluence.size() != std::size_t(spectrum->channels) ||
                 band->sigma_dose.size() != std::size_t(spectrum->channels)))
        band = nullptr; // not this spectrum's
    if (band && !fluence_only && !band->has_dose) band = nullptr;
    // Header and data go into the file together: it holds the old contents or the whole new
    // file, never a header without its data.
    const char* open_failure =
        record.write_parameters
            ? ":-( problems during opening the file"
            : (fluence_only ? ":-( Filename not useable!" : ":-(( Filename not useable!");
    if (!path) {
        write_protocol(open_failure);
        return false;
    }
    atomic_file f(path,
                  record.write_parameters ? atomic_file::mode::replace : atomic_mode(data_mode));
    if (!open_text_file(f)) {
        write_protocol(open_failure);
        return false;
    }
    bool ok = true;
    // The provenance lines and the mark of a result the fit-quality gate refused stand above the
    // data of a new file even without the parameter header.
    const bool first_write = record.write_parameters || data_mode == open_mode::create_or_truncate;
    std::string header;
    if (record.write_parameters) {
        header = output_header_text(record, dose);
        if (band) {
            header += record.comment_char;
            header += format_text(" uncertainty: %d Poisson replicas, seed %d\n", band->replicas,
                                  band->seed);
        }
    }
    if (first_write && origin && origin->fit == "accepted") {
        c_numeric_scope c_numbers;
        header += format_text("%c fit: refused by the fit-quality gate (%.1f %% of the counts "
                              "misplaced beyond the noise), written as asked (accept_poor_fit=1)\n",
                              record.comment_char, 100.0 * origin->beyond_noise_share.value_or(0));
    }
    if (first_write && origin && provenance_option(record))
        header += provenance_text(record.comment_char, *origin);
    if (!header.empty()) ok = f.write(header.data(), header.size());
    if (band)
        ok = ok && put_band_lines(f, *spectrum, fluence_only ? nullptr : dosis, *band);
    else
        ok = ok && (fluence_only ? put_spectrum_lines(f, *spectrum)
                                 : put_fluence_dose_lines(f, *spectrum, *dosis));
    ok = f.commit() && ok;
    if (!ok) report_path_error(":-(( error structure!", path, f.error());
    return ok;
}

} // namespace qv
