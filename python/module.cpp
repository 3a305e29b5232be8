// The extension module quorvane._core: the engine's readers, matrices, unfolding and dose, and
// a session of quorvane-cli's command language, for the Python package quorvane (whose
// __init__.py gives them their Python faces). Every number comes from the same engine calls as
// the programs' commands make.
#include <pybind11/stl.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <tuple>

#include "bindings.h"
#include "core/atomic_file.h"
#include "core/parallel.h"
#include "core/version.h"
#include "dose/calc_dosis.h"
#include "files/instrument_spectrum.h"
#include "files/response_file.h"
#include "files/spectrum_ascii.h"
#include "files/spectrum_calibration.h"
#include "files/spectrum_file.h"
#include "files/target_spectrum.h"
#include "peaks/peak_table.h"
#include "respmat/cdte_model.h"
#include "respmat/detector_response.h"
#include "respmat/matrix_definition.h"
#include "shell/application.h"
#include "shell/script.h"
#include "unfold/covariance.h"
#include "unfold/inversion.h"
#include "unfold/replicas.h"
#include "unfold/unfold.h"

namespace qvpy {

using namespace pybind11::literals;

// The first failure of the call and its hint (the ":-O" line right after it, such as the
// reason of a file error or the scale the CdTe model needs); the whole protocol is the error's
// .protocol. A math error's report counts only where no failure line came.
std::string failure_message(const std::vector<std::string>& protocol, const std::string& fallback) {
    for (const bool math : {false, true})
        for (std::size_t k = 0; k < protocol.size(); ++k) {
            const std::string& line = protocol[k];
            const bool failure =
                math ? line.rfind("!!!", 0) == 0 : qv::severity_of(line) == qv::severity::failure;
            if (!failure) continue;
            std::string message = line;
            if (k + 1 < protocol.size() && protocol[k + 1].rfind(":-O ", 0) == 0)
                message += "\n" + protocol[k + 1];
            return message;
        }
    // Some refusals carry no mood prefix ("calc_dosis: angle step must be at least 1 degree!"):
    // the call's last line says why it stopped.
    return protocol.empty() ? fallback : protocol.back();
}

const qv::dose_tables& module_dose_tables() {
    static qv::dose_tables tables;
    static std::once_flag once;
    std::call_once(once, [] {
        qv::protocol_capture quiet; // where the tables came from is no news for a script
        qv::silent_ui ui;
        qv::load_dose_tables(tables, ui);
        quiet.discard();
    });
    return tables;
}

py::array_t<double> as_float64(py::handle value, int ndim, const char* what, const char* expected) {
    const py::module_ np = py::module_::import("numpy");
    const py::object array = np.attr("asarray")(value);
    const py::object dtype = array.attr("dtype");
    // Booleans cast safely to float64, but an array of them is a mask, not counts or responses.
    if (std::string(py::str(dtype.attr("kind"))) == "b" ||
        !py::cast<bool>(np.attr("can_cast")(dtype, np.attr("float64"), "safe")))
        throw py::type_error(std::string(what) + ": expected " + expected +
                             " of float64, got dtype " + std::string(py::str(dtype)));
    if (py::cast<int>(array.attr("ndim")) != ndim)
        throw py::type_error(std::string(what) + ": expected " + expected + ", got shape " +
                             std::string(py::str(array.attr("shape"))));
    // A copy of its own, C-ordered: nothing the caller passed is read later or changed.
    return np.attr("array")(array, "dtype"_a = np.attr("float64"), "order"_a = "C",
                            "copy"_a = true);
}

py::array_t<double> copy_array(const double* data, std::size_t n) {
    py::array_t<double> out(static_cast<py::ssize_t>(n));
    if (n) std::memcpy(out.mutable_data(), data, n * sizeof(double));
    return out;
}

namespace {

py::array_t<double> vector_array(const qv::vector_inf& v) {
    return copy_array(v.count ? &v.vector[1] : nullptr, std::size_t(v.count));
}

// The band's covariances: the fluence bins' (bins x bins) from the replicas, the replicas'
// fluence themselves (replicas x bins), and the dose quantities from the same replicas.
void add_band_covariances(py::dict& d, const qv::uncertainty_band& b) {
    const std::vector<double> c = qv::fluence_covariance(b);
    const py::ssize_t n = py::ssize_t(b.x.size());
    py::array_t<double> cov({n, n});
    if (!c.empty()) std::memcpy(cov.mutable_data(), c.data(), c.size() * sizeof(double));
    d["covariance"] = c.empty() ? py::object(py::none()) : py::object(cov);
    py::array_t<double> replicas({py::ssize_t(b.replicas), n});
    const bool have = b.replica_fluence.size() == std::size_t(b.replicas) * std::size_t(n);
    if (have)
        std::memcpy(replicas.mutable_data(), b.replica_fluence.data(),
                    b.replica_fluence.size() * sizeof(double));
    d["replica_fluence"] = have ? py::object(replicas) : py::object(py::none());
    py::list quantities;
    const std::size_t m = b.quantities.size();
    for (std::size_t q = 0; q < m; ++q) {
        py::dict one;
        one["quantity"] = b.quantities[q].name;
        one["dose"] = b.quantities[q].dose;
        one["sigma"] = b.quantities[q].sigma;
        one["covariance"] = copy_array(b.quantity_covariance.data() + q * m, m);
        one["correlation"] = copy_array(b.quantity_correlation.data() + q * m, m);
        quantities.append(one);
    }
    d["dose_quantities"] = quantities;
    d["replica_mean_dose"] = b.has_dose ? py::object(py::float_(b.mean_total_dose)) : py::none();
    if (b.has_dose && b.has_parts) {
        py::dict parts;
        parts["counting_and_background"] = b.sigma_counting;
        parts["response_parameters"] = b.sigma_response_parameters;
        parts["total"] = b.sigma_total_dose;
        d["sigma_parts"] = parts;
    }
}

py::array_t<double> matrix_array(const qv::matrix_inf& m) {
    py::array_t<double> out({py::ssize_t(m.zeilen), py::ssize_t(m.spalten)});
    if (m.zeilen && m.spalten)
        std::memcpy(out.mutable_data(), m.matrix.data(),
                    std::size_t(m.zeilen) * std::size_t(m.spalten) * sizeof(double));
    return out;
}

qv::matrix_ptr matrix_from(const py::array_t<double>& a) {
    const auto rows = a.shape(0), columns = a.shape(1);
    if (rows < 1 || columns < 1 || rows > INT32_MAX || columns > INT32_MAX)
        throw py::value_error("the response matrix needs at least one row and one column");
    if (rows != columns)
        throw py::value_error("the response matrix must be square (channels x channels), not " +
                              std::to_string(rows) + " x " + std::to_string(columns));
    qv::matrix_ptr m = qv::new_matrix(std::int32_t(rows), std::int32_t(columns));
    if (!m) throw std::bad_alloc();
    std::memcpy(m->matrix.data(), a.data(),
                std::size_t(rows) * std::size_t(columns) * sizeof(double));
    return m;
}

std::string path_text(py::handle path) {
    return py::str(py::module_::import("os").attr("fspath")(path));
}

// FileNotFoundError naming the path when nothing is there; anything else that is not a regular
// file goes to the engine's reader, which refuses it with its own message.
void require_existing(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::status(path, ec))) {
        errno = ENOENT;
        PyErr_SetFromErrnoWithFilenameObject(PyExc_FileNotFoundError, py::str(path).ptr());
        throw py::error_already_set();
    }
}

py::list protocol_list(const std::vector<std::string>& lines) {
    py::list out;
    for (const std::string& line : lines)
        out.append(py::reinterpret_steal<py::object>(
            PyUnicode_DecodeUTF8(line.data(), Py_ssize_t(line.size()), "replace")));
    return out;
}

[[noreturn]] void fail(const engine_call& call, const std::string& fallback) {
    throw quorvane_error(failure_message(call.protocol, fallback), call.protocol);
}

// ---------------------------------------------------------------------------------------------
// Spectra

py::dict spectrum_dict(const qv::SPECTRUM& s, const qv::spectrum_metadata* m,
                       const std::string& format, const engine_call& call) {
    py::dict d;
    d["x"] = vector_array(*s.vect_x);
    d["counts"] = vector_array(*s.vect_y);
    d["format"] = m ? m->format : format;
    d["live_time"] = m && m->live_time ? py::object(py::float_(*m->live_time)) : py::none();
    d["real_time"] = m && m->real_time ? py::object(py::float_(*m->real_time)) : py::none();
    d["calibration"] = m ? m->calibration : std::vector<double>{};
    d["start_time"] = m ? m->start_time : std::string();
    d["title"] = m ? m->title : std::string();
    d["protocol"] = protocol_list(call.protocol);
    return d;
}

// Reads one spectrum file the way its command does: "target" (import-target), "spc"
// (load-spectrum), "two-column" (import-origin, with the record's comment character) or
// "instrument" (import-spectrum, index 0 for the first foreground spectrum).
py::dict read_spectrum(py::object path_object, const std::string& kind, int index,
                       char comment_char) {
    const std::string path = path_text(path_object);
    require_existing(path);
    engine_call call;
    struct read_result {
        qv::spectrum_ptr spectrum;
        qv::metadata_handle metadata;
    };
    read_result r = run_engine(call, [&](engine_call&) {
        read_result out;
        if (kind == "instrument") {
            if (auto imported = qv::import_spectrum(path, index)) {
                out.spectrum = std::move(imported->spectrum);
                out.metadata = imported->metadata;
            }
        } else if (kind == "target") {
            out.spectrum = qv::read_target_spectrum(path.c_str());
            if (!out.spectrum) qv::write_protocol(":-( input spectrum not loaded!");
        } else if (kind == "spc") {
            out.spectrum = qv::load_spectrum_file(path);
        } else {
            out.spectrum = qv::read_spectrum_ascii(path.c_str(), comment_char);
            if (!out.spectrum) qv::write_protocol(":-( input spectrum not loaded!");
        }
        return out;
    });
    if (!r.spectrum) fail(call, ":-( input spectrum not loaded! (" + path + ")");
    const char* format = kind == "target" ? "Target" : kind == "spc" ? "SPC" : "two-column";
    return spectrum_dict(*r.spectrum, r.metadata.get(), format, call);
}

qv::spectrum_handle spectrum_from(const py::array_t<double>& x, const py::array_t<double>& y) {
    const auto n = y.shape(0);
    if (x.shape(0) != n) throw py::value_error("x and counts differ in length");
    if (n < 1 || n > INT32_MAX) throw py::value_error("the spectrum needs at least one channel");
    qv::spectrum_ptr s = qv::new_spectrum(std::int32_t(n));
    if (!s) throw std::bad_alloc();
    std::memcpy(&s->vect_x->vector[1], x.data(), std::size_t(n) * sizeof(double));
    std::memcpy(&s->vect_y->vector[1], y.data(), std::size_t(n) * sizeof(double));
    return s;
}

// ---------------------------------------------------------------------------------------------
// Response matrices

struct response_matrix {
    // The response matrix and its decomposition (only the matrix items are set).
    qv::workspace_items items;
    // The first 16 bytes of a .rsp file come from a parameter record: matrix_dimension,
    // inversion_method and kev_per_channel.
    qv::to_do_list header;
    std::vector<std::string> protocol;

    // The width of the input channels the matrix expects (its energy grid), when known.
    std::optional<double> kev_per_channel() const {
        if (!items.matrix_grid) return std::nullopt;
        return items.matrix_grid->kev_per_channel;
    }

    const qv::matrix_inf& R() const { return *items.response_matrix; }
    static response_matrix from(const qv::workspace_items& i, const qv::to_do_list& header,
                                const engine_call& call) {
        response_matrix m;
        m.items = i;
        m.items.input_spectrum = m.items.output_spectrum = nullptr;
        m.items.input_metadata = m.items.background_metadata = nullptr;
        m.items.background_spectrum = nullptr;
        m.items.output_band = nullptr;
        m.header = header;
        m.protocol = call.protocol;
        return m;
    }
};

response_matrix cdte_matrix(py::handle options, unsigned threads) {
    const qv::to_do_list record = options_record(options);
    engine_call call;
    qv::workspace ws;
    const bool ok = run_engine(
        call, [&](engine_call& c) { return qv::respm_calc(ws, record, c.control, threads); });
    if (!ok) fail(call, ":-( CdTe matrix not calculated");
    return response_matrix::from(ws.items(), record, call);
}

response_matrix detector_response(py::object path_object, long long histories, py::handle options,
                                  unsigned threads) {
    const std::string path = path_text(path_object);
    require_existing(path);
    const qv::to_do_list record = options_record(options);
    engine_call call;
    qv::workspace ws;
    const bool ok = run_engine(call, [&](engine_call& c) {
        return qv::detector_response_command(ws, record, path, histories, c.control, threads);
    });
    if (!ok || !ws.response_matrix())
        fail(call, ":-( detector response not calculated (" + path + ")");
    return response_matrix::from(ws.items(), record, call);
}

response_matrix run_matrix_program(const std::string& text, py::handle options) {
    const qv::to_do_list record = options_record(options);
    engine_call call;
    qv::workspace ws;
    const bool ok = run_engine(call, [&](engine_call& c) {
        return qv::generate_command(ws, record, c.ui, c.control, text.c_str(), 0);
    });
    // The translator writes its errors into the editor's status line.
    if (!ok || !ws.response_matrix()) {
        const std::string& status = call.ui.status();
        fail(call, status.empty() ? ":-( no response matrix generated" : status);
    }
    return response_matrix::from(ws.items(), record, call);
}

response_matrix load_matrix(py::object path_object) {
    const std::string path = path_text(path_object);
    require_existing(path);
    engine_call call;
    qv::workspace ws;
    qv::shared_record record;
    record.modify([](qv::to_do_list& r) { qv::apply_startup_resets(r); });
    const bool ok =
        run_engine(call, [&](engine_call&) { return qv::load_response_file(path, record, ws); });
    if (!ok) fail(call, ":-( response matrix not loaded (" + path + ")");
    response_matrix m = response_matrix::from(ws.items(), record.get(), call);
    return m;
}

void save_matrix(const response_matrix& m, py::object path_object) {
    const std::string path = path_text(path_object);
    engine_call call;
    const bool ok = run_engine(
        call, [&](engine_call&) { return qv::save_response_file(path, m.header, m.items); });
    if (!ok) fail(call, ":-( response matrix not saved (" + path + ")");
}

response_matrix invert(const response_matrix& m, py::handle options) {
    const qv::to_do_list record = options_record(options);
    engine_call call;
    qv::workspace ws;
    ws.modify([&](qv::workspace_items& i) { i = m.items; });
    const bool ok = run_engine(
        call, [&](engine_call& c) { return qv::calc_inverse(ws, record, c.control.hooks()); });
    if (!ok) fail(call, ":-( calc_inverse: matrix not inverted");
    response_matrix out = response_matrix::from(ws.items(), m.header, call);
    out.header.inversion_method = record.inversion_method;
    return out;
}

// ---------------------------------------------------------------------------------------------
// Unfolding and dose

// The energy of each bin as the dose calculation takes it: x * kev_per_channel less half a bin.
py::array_t<double> bin_energies(const qv::vector_inf& x, double kev) {
    py::array_t<double> e(x.count);
    const double width = x.count > 1 ? (x.vector[2] - x.vector[1]) * kev : 0.0;
    for (int i = 1; i <= x.count; ++i) e.mutable_at(i - 1) = x.vector[i] * kev - width / 2.0;
    return e;
}

// The counts of a quorvane.Spectrum as the engine's spectrum record, and what its file said
// (none, as for the programs' own formats, when it gives neither a live time nor a calibration).
std::pair<qv::spectrum_handle, qv::metadata_handle> engine_spectrum(py::handle s) {
    const auto x = py::cast<py::array_t<double>>(s.attr("x"));
    const auto counts = py::cast<py::array_t<double>>(s.attr("counts"));
    const auto live_time = py::cast<std::optional<double>>(s.attr("live_time"));
    const auto calibration = py::cast<std::vector<double>>(s.attr("calibration"));
    qv::metadata_handle metadata;
    if (live_time || !calibration.empty()) {
        auto m = std::make_shared<qv::spectrum_metadata>();
        m->format = py::cast<std::string>(s.attr("format"));
        m->live_time = live_time;
        m->real_time = py::cast<std::optional<double>>(s.attr("real_time"));
        m->calibration = calibration;
        m->start_time = py::cast<std::string>(s.attr("start_time"));
        m->title = py::cast<std::string>(s.attr("title"));
        metadata = m;
    }
    return {spectrum_from(x, counts), metadata};
}

py::dict unfold(const response_matrix& m, py::handle spectrum, py::handle background,
                py::handle options) {
    qv::to_do_list record = options_record(options);
    if (record.kev_per_channel == 0.0 && m.kev_per_channel())
        record.kev_per_channel = *m.kev_per_channel();
    qv::unfold_inputs in = qv::unfold_inputs_from(m.items);
    std::tie(in.input_spectrum, in.input_metadata) = engine_spectrum(spectrum);
    if (!background.is_none())
        std::tie(in.background_spectrum, in.background_metadata) = engine_spectrum(background);
    const qv::dose_tables& tables = module_dose_tables();
    engine_call call;
    qv::unfold_result r = run_engine(call, [&](engine_call& c) {
        return qv::unfold_one(1, in, record, &tables, c.ui, c.control);
    });
    if (!r.output_spectrum || !r.calculated) fail(call, ":-( unfold_one: no vector calculated");
    if (r.dose_refused) fail(call, ":-( the dose was not computed");

    py::dict d;
    const qv::SPECTRUM& out = *r.output_spectrum;
    d["x"] = vector_array(*out.vect_x);
    d["fluence"] = vector_array(*out.vect_y);
    // The keV per channel of the bins: the dose's (the matrix grid's, when the spectrum was
    // rebinned onto it), else the grid's, else the record's.
    const double kev = r.dose                ? r.dose->kev_per_channel
                       : m.kev_per_channel() ? *m.kev_per_channel()
                                             : record.kev_per_channel;
    d["energies"] = bin_energies(*out.vect_x, kev);
    d["kev_per_channel"] = kev;
    d["dose_class"] = int(record.dose_class);
    d["dose_depth"] = int(record.dose_depth);
    // The name the dose line gives the quantity, with the options that change it.
    std::string label = qv::dose_quantity_name(record.dose_class, record.dose_depth, record);
    if (!label.empty() && label.front() == ' ') label.erase(0, 1);
    d["quantity_label"] = label;
    if (r.dose) {
        d["dose_spectrum"] = vector_array(*r.dose->p_dosis_sp->vect_y);
        d["dose"] = r.dose->total_dose;
        qv::free_dosis_struct(r.dose);
    } else {
        d["dose_spectrum"] = py::none();
        d["dose"] = py::none();
    }
    if (r.band) {
        const qv::uncertainty_band& b = *r.band;
        d["replicas"] = b.replicas;
        d["sigma_fluence"] = copy_array(b.sigma_fluence.data(), b.sigma_fluence.size());
        d["sigma_dose_spectrum"] =
            b.has_dose ? py::object(copy_array(b.sigma_dose.data(), b.sigma_dose.size()))
                       : py::none();
        d["sigma_dose"] = b.has_dose ? py::object(py::float_(b.sigma_total_dose)) : py::none();
        add_band_covariances(d, b);
    }
    // How the iteration ended and the fit-quality gate's verdict.
    const qv::sand2_outcome& o = r.sand;
    const bool iterated = *o.method != '\0';
    const auto text_or_none = [](const char* t) {
        return *t ? py::object(py::str(t)) : py::none();
    };
    d["method"] = text_or_none(o.method);
    d["stop"] = text_or_none(o.stop);
    d["iterations"] = iterated ? py::object(py::int_(o.iterations)) : py::none();
    d["chi2_per_n"] = iterated && (o.iterations > 0 || *o.stop)
                          ? py::object(py::float_(o.chi2_per_n))
                          : py::none();
    const qv::fit_quality& f = o.fit;
    const bool assessed = f.verdict != qv::fit_verdict::none;
    const auto figure = [assessed](double v) {
        return assessed ? py::object(py::float_(v)) : py::none();
    };
    d["deviance_per_n"] = figure(f.deviance);
    d["expected_deviance_per_n"] = figure(f.expected);
    d["misplaced"] = figure(f.misplaced);
    d["beyond_noise"] = figure(f.excess());
    d["fit"] = text_or_none(qv::fit_word(f));
    d["protocol"] = protocol_list(call.protocol);
    return d;
}

py::dict dose(const py::array_t<double>& x, const py::array_t<double>& fluence, double kev,
              py::handle options) {
    const qv::to_do_list record = options_record(options);
    const auto n = fluence.shape(0);
    if (n < 2 || n > INT32_MAX) throw py::value_error("the fluence needs at least two bins");
    const qv::spectrum_handle s = spectrum_from(x, fluence);
    const qv::dose_tables& tables = module_dose_tables();
    engine_call call;
    qv::dosis_ptr D = run_engine(call, [&](engine_call&) {
        qv::dosis_ptr d = qv::new_dosis_struct(int(n));
        if (!d) return d;
        qv::copy_spectrum(s.get(), d->p_fluenz_sp.get());
        d->dose_class = record.dose_class;
        d->dose_depth = record.dose_depth;
        d->kev_per_channel = kev;
        if (!qv::calc_dosis(d.get(), record, tables)) d.reset();
        return d;
    });
    if (!D) fail(call, ":-( calc_dosis: no dose computed");
    py::dict d;
    d["dose_spectrum"] = vector_array(*D->p_dosis_sp->vect_y);
    d["dose"] = D->total_dose;
    d["energies"] = bin_energies(*D->p_fluenz_sp->vect_x, kev);
    d["protocol"] = protocol_list(call.protocol);
    qv::free_dosis_struct(D);
    return d;
}

// ---------------------------------------------------------------------------------------------
// Session: quorvane-cli's command language on an application shell of its own

// The protocol of a session's commands comes from its worker thread: while a session runs, the
// protocol's window half collects the lines (one session at a time) and the echo on the error
// stream is off.
std::mutex session_mutex;

// The sessions' lock, waited for without the GIL: the session that holds it may need the GIL to
// look for Ctrl-C while its commands run.
std::unique_lock<std::mutex> lock_sessions() {
    std::unique_lock lock(session_mutex, std::defer_lock);
    if (_Py_IsFinalizing()) { // a session freed at exit: no other thread runs Python now
        lock.lock();
        return lock;
    }
    py::gil_scoped_release release;
    lock.lock();
    return lock;
}

class session {
public:
    explicit session(std::optional<std::string> par) : app_(ui_) {
        const auto lock = lock_sessions();
        collect collecting(lines_);
        app_.start(par);
        start_protocol_ = std::move(lines_);
        lines_.clear();
    }
    ~session() { close(); }

    py::tuple run(const std::string& text) {
        if (app_.closed()) throw quorvane_error(":-( the session is closed");
        std::vector<qv::cli::command_line> script;
        std::string error;
        if (!qv::cli::split_script(text, script, error)) throw py::value_error(error);
        if (auto problem = qv::cli::check_script(script, app_)) throw py::value_error(*problem);
        std::ostringstream out;
        signal_.store(0);
        qv::cli::run_options options;
        options.signal = &signal_;
        int status = 0;
        engine_call call; // only its thread and Ctrl-C: the lines come from the sink
        {
            const auto lock = lock_sessions();
            collect collecting(lines_);
            try {
                status = run_engine(call, [&](engine_call& c) {
                    // Ctrl-C on the Python side sets c.control.cancel; the script then ends
                    // as on SIGINT.
                    std::atomic<bool> watching{true};
                    std::thread relay([&] {
                        while (watching.load()) {
                            if (c.control.cancelled()) {
                                signal_.store(SIGINT);
                                return;
                            }
                            std::this_thread::sleep_for(std::chrono::milliseconds(10));
                        }
                    });
                    const int s = qv::cli::run_script(script, app_, ui_, out, options);
                    watching.store(false);
                    relay.join();
                    return s;
                });
            } catch (...) { // Ctrl-C (KeyboardInterrupt), or memory that ran out
                stop_running_command();
                lines_.clear();
                throw;
            }
        }
        std::vector<std::string> lines = std::move(lines_);
        lines_.clear();
        return py::make_tuple(status, protocol_list(lines), out.str());
    }

    void close() {
        if (app_.closed()) return;
        const auto lock = lock_sessions();
        collect collecting(lines_);
        app_.close();
        lines_.clear();
    }
    bool closed() const { return app_.closed(); }
    qv::application& app() { return app_; }
    const std::vector<std::string>& start_protocol() const { return start_protocol_; }

private:
    // The window sink collects into lines for the lifetime of the object; echo is off meanwhile.
    struct collect {
        explicit collect(std::vector<std::string>& lines) {
            qv::set_protocol_echo(false);
            qv::set_protocol_window_sink([&lines](std::string_view line) {
                if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
                lines.emplace_back(line);
            });
        }
        ~collect() {
            qv::set_protocol_window_sink({});
            qv::set_protocol_echo(true);
        }
    };
    // A command that a Ctrl-C left running is cancelled and waited for; the session goes on.
    void stop_running_command() {
        py::gil_scoped_release release;
        app_.control().cancel.store(true);
        while (app_.worker_busy()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        app_.control().cancel.store(false);
    }

    qv::headless_ui ui_;
    qv::application app_;
    std::atomic<int> signal_{0};
    std::vector<std::string> lines_;
    std::vector<std::string> start_protocol_;
};

// The peaks of counts (search and fit) as columns: one array per field, the energies NaN where
// no usable calibration is given.
py::dict find_peaks(const py::array_t<double>& counts, double threshold,
                    const std::vector<double>& calibration) {
    std::vector<double> y(counts.data(), counts.data() + counts.size());
    // A calibration that is none (the vendors' (0, 1)) or not usable gives no energies.
    const bool usable = qv::check_calibration(calibration, int(y.size())).what ==
                        qv::calibration_check::kind::usable;
    qv::find_peaks_options o;
    o.search.threshold = threshold;
    std::vector<qv::found_peak> peaks;
    {
        py::gil_scoped_release unlocked;
        peaks = qv::find_peaks(y, o, usable ? &calibration : nullptr);
    }
    const std::size_t n = peaks.size();
    auto column = [&](auto value) {
        py::array_t<double> a(static_cast<py::ssize_t>(n));
        for (std::size_t k = 0; k < n; ++k) a.mutable_at(py::ssize_t(k)) = value(peaks[k]);
        return a;
    };
    const double nan = std::nan("");
    py::dict d;
    d["channel"] = column([](const qv::found_peak& p) { return p.centroid + 0.5; });
    d["channel_sigma"] =
        column([&](const qv::found_peak& p) { return p.fitted ? p.centroid_sigma : nan; });
    d["energy_kev"] = column([&](const qv::found_peak& p) { return p.energy ? *p.energy : nan; });
    d["energy_sigma_kev"] = column(
        [&](const qv::found_peak& p) { return p.energy && p.fitted ? *p.energy_sigma : nan; });
    d["fwhm_channels"] = column([](const qv::found_peak& p) { return p.fwhm; });
    d["fwhm_kev"] = column([&](const qv::found_peak& p) { return p.fwhm_kev ? *p.fwhm_kev : nan; });
    d["area"] = column([](const qv::found_peak& p) { return p.area; });
    d["area_sigma"] =
        column([&](const qv::found_peak& p) { return p.fitted ? p.area_sigma : nan; });
    d["significance"] = column([](const qv::found_peak& p) { return p.significance; });
    py::array_t<bool> fitted(static_cast<py::ssize_t>(n));
    py::array_t<int> region(static_cast<py::ssize_t>(n));
    for (std::size_t k = 0; k < n; ++k) {
        fitted.mutable_at(py::ssize_t(k)) = peaks[k].fitted;
        region.mutable_at(py::ssize_t(k)) = peaks[k].region;
    }
    d["fitted"] = fitted;
    d["region"] = region;
    return d;
}

py::object optional_spectrum(const qv::spectrum_handle& s) {
    if (!s) return py::none();
    return py::make_tuple(vector_array(*s->vect_x), vector_array(*s->vect_y));
}

} // namespace

} // namespace qvpy

PYBIND11_MODULE(_core, m) {
    using namespace qvpy;
    using namespace pybind11::literals;
    m.doc() = "The engine of Quorvane; use it through the package quorvane.";
    qv::ignore_file_size_signal(); // a write beyond ulimit -f raises an error, not SIGXFSZ
    m.attr("__version__") = qv::program_version();
    m.attr("build_commit") = qv::build_commit();
    static py::exception<quorvane_error> error_type(m, "QuorvaneError", PyExc_RuntimeError);
    error_type.doc() = "A failure the engine reported; `protocol` holds the lines of the call.";
    py::register_exception_translator([](std::exception_ptr failure) {
        try {
            if (failure) std::rethrow_exception(failure);
        } catch (const quorvane_error& e) {
            py::object error = py::reinterpret_borrow<py::object>(error_type.ptr())(e.what());
            error.attr("protocol") = protocol_list(e.protocol());
            PyErr_SetObject(error_type.ptr(), error.ptr());
        }
    });

    register_options(m);

    m.def("read_spectrum", &read_spectrum, "path"_a, "kind"_a, "index"_a, "comment_char"_a);
    m.def("set_threads", &qv::set_numerics_threads, "count"_a);
    m.def("channel_width", &qv::offered_channel_width, "calibration"_a, "channels"_a);
    m.def("calibration_problem", &qv::calibration_problem, "calibration"_a, "channels"_a);
    m.def("threads", &qv::numerics_threads);

    py::class_<response_matrix>(m, "ResponseMatrix")
        .def(py::init([](py::object array, std::optional<double> kev, std::optional<int> channels) {
                 if (kev && !(std::isfinite(*kev) && *kev > 0))
                     throw py::value_error("kev_per_channel: a finite number above 0");
                 response_matrix r;
                 r.items.response_matrix =
                     matrix_from(as_float64(array, 2, "matrix", "a 2-D array (channels x bins)"));
                 r.header.matrix_dimension = r.R().zeilen;
                 if (kev) {
                     r.header.kev_per_channel = *kev;
                     const int n = channels.value_or(r.R().zeilen);
                     if (n < 1) throw py::value_error("channels: 1 or more");
                     r.items.matrix_grid = qv::energy_grid{n, *kev, "the keV per channel given"};
                 }
                 return r;
             }),
             "array"_a, "kev_per_channel"_a = py::none(), "channels"_a = py::none())
        .def_property_readonly("array",
                               [](const response_matrix& r) { return matrix_array(r.R()); })
        .def_property_readonly(
            "shape",
            [](const response_matrix& r) { return py::make_tuple(r.R().zeilen, r.R().spalten); })
        .def_property_readonly("kev_per_channel",
                               [](const response_matrix& r) { return r.kev_per_channel(); })
        .def_property_readonly("channels",
                               [](const response_matrix& r) -> std::optional<int> {
                                   if (!r.items.matrix_grid) return std::nullopt;
                                   return r.items.matrix_grid->channels;
                               })
        .def_property_readonly("has_decomposition",
                               [](const response_matrix& r) { return r.items.inverse_valid; })
        .def_property_readonly(
            "inversion_method",
            [](const response_matrix& r) { return int(r.header.inversion_method); })
        .def_property_readonly("u",
                               [](const response_matrix& r) -> py::object {
                                   if (!r.items.inverse_valid || !r.items.matrix_u)
                                       return py::none();
                                   return matrix_array(*r.items.matrix_u);
                               })
        .def_property_readonly("v",
                               [](const response_matrix& r) -> py::object {
                                   if (!r.items.inverse_valid || !r.items.matrix_v)
                                       return py::none();
                                   return matrix_array(*r.items.matrix_v);
                               })
        .def_property_readonly("w",
                               [](const response_matrix& r) -> py::object {
                                   if (!r.items.inverse_valid || !r.items.diagonal_w)
                                       return py::none();
                                   return vector_array(*r.items.diagonal_w->vect_y);
                               })
        .def_property_readonly("protocol",
                               [](const response_matrix& r) { return protocol_list(r.protocol); })
        .def_property_readonly("errors",
                               [](const response_matrix& r) -> py::object {
                                   const auto st = qv::statistics_of(r.items.matrix_statistics,
                                                                     r.items.response_matrix);
                                   if (!st) return py::none();
                                   return matrix_array(*st->errors);
                               })
        .def_property_readonly("detector",
                               [](const response_matrix& r) -> py::object {
                                   const auto st = qv::statistics_of(r.items.matrix_statistics,
                                                                     r.items.response_matrix);
                                   if (!st || st->detector.empty()) return py::none();
                                   return py::str(st->detector);
                               })
        .def("save", &save_matrix, "path"_a)
        .def("_invert", &invert, "options"_a)
        .def("__repr__", [](const response_matrix& r) {
            std::string text = "quorvane.ResponseMatrix(" + std::to_string(r.R().zeilen) + " x " +
                               std::to_string(r.R().spalten);
            if (const auto& g = r.items.matrix_grid)
                text += qv::format_text(", %d channels of %g keV", g->channels, g->kev_per_channel);
            if (r.items.inverse_valid) text += ", with its decomposition";
            return text + ")";
        });

    m.def("cdte_matrix", &cdte_matrix, "options"_a, "threads"_a);
    m.def("detector_response", &detector_response, "path"_a, "histories"_a, "options"_a,
          "threads"_a);
    m.def("run_matrix_program", &run_matrix_program, "text"_a, "options"_a);
    m.def("load_matrix", &load_matrix, "path"_a);
    m.def("unfold", &unfold, "matrix"_a, "spectrum"_a, "background"_a, "options"_a);
    m.def("dose", &dose, "x"_a, "fluence"_a, "kev_per_channel"_a, "options"_a);
    m.def("find_peaks", &find_peaks, "counts"_a, "threshold"_a, "calibration"_a);
    m.def("as_float64", &as_float64, "value"_a, "ndim"_a, "what"_a, "expected"_a);

    py::class_<session>(m, "Session")
        .def(py::init<std::optional<std::string>>(), "par"_a = py::none())
        .def("run", &session::run, "text"_a)
        .def("close", &session::close)
        .def_property_readonly("closed", &session::closed)
        .def_property_readonly("start_protocol",
                               [](const session& s) { return protocol_list(s.start_protocol()); })
        .def_property_readonly("response_matrix",
                               [](session& s) -> py::object {
                                   const qv::workspace_items i = s.app().ws().items();
                                   if (!i.response_matrix) return py::none();
                                   engine_call none;
                                   response_matrix r =
                                       response_matrix::from(i, s.app().record().get(), none);
                                   return py::cast(std::move(r));
                               })
        .def_property_readonly(
            "input_spectrum",
            [](session& s) { return optional_spectrum(s.app().ws().input_spectrum()); })
        .def_property_readonly(
            "output_spectrum",
            [](session& s) { return optional_spectrum(s.app().ws().output_spectrum()); })
        .def_property_readonly("output_band",
                               [](session& s) -> py::object {
                                   const qv::band_handle b = s.app().ws().output_band();
                                   if (!b) return py::none();
                                   py::dict d;
                                   d["sigma_fluence"] =
                                       copy_array(b->sigma_fluence.data(), b->sigma_fluence.size());
                                   d["sigma_dose_spectrum"] =
                                       copy_array(b->sigma_dose.data(), b->sigma_dose.size());
                                   d["sigma_dose"] = b->sigma_total_dose;
                                   d["replicas"] = b->replicas;
                                   return d;
                               })
        .def_property_readonly("_record_bytes", [](session& s) {
            const qv::parameter_image image = qv::encode_to_do_list(s.app().record().get());
            return py::bytes(reinterpret_cast<const char*>(image.data()), image.size());
        });
}
