// The import of an instrument file: the file chosen in the dialog is read by its content
// (import_spectrum writes the protocol line), its counts replace the input spectrum as every
// loaded spectrum does, and what the file says about the measurement goes with them. A linear
// calibration with an offset below half a channel is offered as kev_per_channel (the desktop
// program asks; quorvane-cli takes it and says so); any other calibration is reported and the
// record stays: the vendors' "no calibration" (0, 1) or all zeros, one that is not finite, does
// not increase or has a channel width outside 0.01 to 100 keV, and one that kev_per_channel
// cannot hold (the unfolding rebins the spectrum onto the matrix's grid). A measured background
// is imported the same way into its own workspace item.
#include "shell/commands_import.h"

#include <cerrno>

#include "files/sha256.h"

#include "core/atomic_file.h"
#include "core/protocol.h"
#include "files/file_dialogs.h"
#include "files/instrument_spectrum.h"
#include "files/n42_writer.h"
#include "shell/commands_files.h"
#include "unfold/measured_background.h"

namespace qv {

namespace {

void offer_calibration(command_context& c, const spectrum_metadata& m, int channels) {
    const calibration_check check = check_calibration(m.calibration, channels);
    if (check.what == calibration_check::kind::none) return;
    const std::string text = calibration_text(m.calibration) + " keV";
    if (check.what == calibration_check::kind::unset) {
        write_protocolf(":-O the calibration %s is the file's \"no calibration\"; the record "
                        "stays",
                        text.c_str());
        return;
    }
    if (check.what == calibration_check::kind::refused) {
        write_protocolf(":-( the calibration %s is not used (%s); the record stays", text.c_str(),
                        check.reason.c_str());
        return;
    }
    const std::optional<double> width = channel_width_of(m.calibration);
    if (!width) {
        write_protocolf(":-O the calibration %s cannot be held by kev_per_channel; the record "
                        "stays",
                        text.c_str());
        return;
    }
    const std::string question = format_text(
        "The file's calibration is %s.\nSet kev_per_channel to %g?", text.c_str(), *width);
    if (!c.ui.ask_yes_no(question, "Quorvane")) return;
    c.record.modify([&](to_do_list& r) { r.kev_per_channel = *width; });
    write_protocolf(":-) kev_per_channel = %g from the file's calibration", *width);
}

bool import_instrument_spectrum(command_context& c, const worker_message& w) {
    const auto path =
        c.ui.choose_file(make_file_dialog(file_dialog_kind::import_instrument, c.record.get()));
    if (!path) return true;
    std::optional<imported_spectrum> imported = import_spectrum(*path, int(w.mp1));
    if (!imported) {
        write_protocol(":-( input spectrum not loaded!");
        return false;
    }
    const metadata_handle metadata = imported->metadata;
    const int channels = imported->spectrum->channels;
    loaded_spectrum loaded;
    loaded.outcome = file_outcome::done;
    loaded.spectrum = std::move(imported->spectrum);
    loaded.path = *path;
    replace_input_spectrum(c, std::move(loaded), metadata, "instrument", int(w.mp1));
    offer_calibration(c, *metadata, channels);
    return true;
}

// A measured background: any file the import reads; for an N42 file without an index its
// Background spectrum. It needs a live time to be scaled by; a file without one is refused and
// the workspace stays as it was.
bool import_measured_background(command_context& c, const worker_message& w) {
    const auto path =
        c.ui.choose_file(make_file_dialog(file_dialog_kind::import_background, c.record.get()));
    if (!path) return true;
    const int index = w.mp1 == 0 ? background_index : int(w.mp1);
    std::optional<imported_spectrum> imported = import_spectrum(*path, index);
    if (!imported) {
        write_protocol(":-( measured background not loaded!");
        return false;
    }
    if (!usable_live_time(imported->metadata->live_time)) {
        write_protocolf(":-( import_background: %s: no live time: a background is scaled by its "
                        "live time",
                        path->c_str());
        write_protocol(":-( measured background not loaded!");
        return false;
    }
    const spectrum_handle background = std::move(imported->spectrum);
    origin_handle origin =
        file_origin("background", *path, background, imported->metadata->format, int(w.mp1));
    if (c.ws.set_background(background, imported->metadata, std::move(origin)))
        write_protocol(":-) old background thrown away!");
    write_protocolf(":-) measured background of %d channels, live time %g s", background->channels,
                    *imported->metadata->live_time);
    show_vector(c.ui, 1, background->vect_y.get(), "measured background", 1);
    return true;
}

std::vector<double> counts_of(const SPECTRUM& s) {
    std::vector<double> counts(std::size_t(s.channels));
    for (std::int32_t i = 1; i <= s.channels; ++i) counts[std::size_t(i - 1)] = s.vect_y->vector[i];
    return counts;
}

// "Export N42": the input spectrum and, when there is one, the measured background, with the
// times, calibration, start, title and instrument their files gave, as an N42 2011 file.
bool export_n42(command_context& c, const worker_message&) {
    const auto path =
        c.ui.choose_file(make_file_dialog(file_dialog_kind::export_n42, c.record.get()));
    if (!path) return true;
    const spectrum_handle input = c.ws.input_spectrum();
    if (!input || input->channels < 1) {
        write_protocol(":-( export_n42: no input spectrum");
        return false;
    }
    const metadata_handle metadata = c.ws.input_metadata();
    const spectrum_handle background = c.ws.background_spectrum();
    const metadata_handle background_metadata = c.ws.background_metadata();
    const std::vector<double> counts = counts_of(*input);
    std::vector<double> background_counts;
    if (background) background_counts = counts_of(*background);
    const n42_document d =
        n42_export_document({&counts, metadata.get()},
                            {background ? &background_counts : nullptr, background_metadata.get()});
    if (!d.fault.empty()) {
        write_protocolf(":-( export_n42: %s", d.fault.c_str());
        return false;
    }
    atomic_file f(*path);
    if (!f.stream() || !f.write(d.text.data(), d.text.size()) || !f.commit()) {
        report_file_error(":-( export_n42: cannot write " + *path, errno);
        return false;
    }
    for (const std::string& note : d.notes) write_protocol(note);
    if (background)
        write_protocolf(":-) N42 file saved: spectrum of %d channels, background of %d channels",
                        input->channels, background->channels);
    else
        write_protocolf(":-) N42 file saved: spectrum of %d channels", input->channels);
    return true;
}

} // namespace

void register_import_commands(command_table& table) {
    table.add(msg::import_spectrum, priority::regular, import_instrument_spectrum);
    table.add(msg::import_background, priority::regular, import_measured_background);
    table.add(msg::export_n42, priority::regular, export_n42);
}

} // namespace qv
