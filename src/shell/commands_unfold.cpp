// "unfold", "fold", "matrix" and "residuum": each command takes the parameter record as it is
// when the command starts and works on the workspace; the engine writes the messages.
#include "shell/commands_unfold.h"

#include "core/protocol.h"
#include "dose/dosis.h"
#include "files/file_dialogs.h"
#include "unfold/batch.h"
#include "unfold/diagnostics.h"
#include "unfold/integrate.h"
#include "unfold/inversion.h"
#include "unfold/provenance.h"
#include "unfold/summary.h"
#include "unfold/unfold.h"

namespace qv {

namespace {

// "unfold" > "one spectrum": the unfolding of the input spectrum; its output spectrum replaces
// the workspace's, with matrix_u, matrix_v and diagonal_w made (zero-filled) where missing, then
// the residuum when "view residuum" is set. The dose record is released at the end. A refused
// dose fails the command (the unfolded spectrum is kept). The shifts that the smoothing
// operators stored go into the parameter record, and nothing else of it: the dialogs may have
// changed other fields meanwhile.
bool unfold_one_command(command_context& c) {
    const to_do_list parameters = c.record.get();
    const workspace_items items = c.ws.items();
    unfold_result r = unfold_one(1, unfold_inputs_from(items), parameters, c.dose, c.ui, c.control);
    c.record.modify([&](to_do_list& record) { store_smoothing_shifts(record, r.shifts); });
    // Only a spectrum the unfolding computed is a result: without one ("no vector calculated")
    // nothing is stored for export and the command fails.
    const bool unfolded = r.output_spectrum != nullptr && r.calculated;
    provenance_handle origin;
    if (unfolded) {
        provenance_sources sources = session_sources(parameters, items);
        sources.input = origin_of(items.input_origin, items.input_spectrum);
        sources.metadata = items.input_metadata.get();
        set_result(sources, r.output_spectrum.get(), r.dose.get(), r.band.get(), r.sand);
        origin = std::make_shared<const provenance>(gather_provenance(sources));
    }
    bool ok = unfolded && store_unfolding(c.ws, std::move(r.output_spectrum), std::move(r.band),
                                          std::move(origin));
    if (ok && parameters.view_residuum && !c.control.cancelled()) residuum(c.ws, parameters, c.ui);
    if (r.dose) free_dosis_struct(r.dose);
    return ok && !r.dose_refused;
}

template <class F>
void add_batch(command_table& table, int message, F run) {
    table.add(message, priority::idle, [run](command_context& c, const worker_message& w) {
        const to_do_list parameters = c.record.get();
        batch_environment env{c.ws, parameters, c.dose, c.ui, c.control};
        env.record = &c.record;
        // quorvane-cli's "--shard K/N": K in mp1, N in mp2 (the menu posts 0 and 0).
        if (w.mp2 > 0 && w.mp1 >= 1 && w.mp1 <= w.mp2) {
            env.shard = int(w.mp1);
            env.shards = int(w.mp2);
        }
        return run(env, w);
    });
}

} // namespace

// "Export summary": the last unfolding as one JSON object, with the options it ran with.
bool export_summary_command(command_context& c) {
    const auto path =
        c.ui.choose_file(make_file_dialog(file_dialog_kind::export_summary, c.record.get()));
    if (!path) return true;
    const provenance_handle result = c.ws.output_provenance();
    const std::optional<to_do_list> used = result ? stored_record(*result) : std::nullopt;
    if (!used) {
        write_protocol(":-( no unfolding to summarise");
        return false;
    }
    if (!write_summary_file(*path, unfolding_summary_json(*result, *used))) return false;
    write_protocol(":-) summary saved!");
    return true;
}

void register_unfold_commands(command_table& table) {
    table.add(msg::export_summary, priority::regular,
              [](command_context& c, const worker_message&) { return export_summary_command(c); });
    table.add(msg::unfold_one, priority::idle,
              [](command_context& c, const worker_message&) { return unfold_one_command(c); });
    add_batch(table, msg::unfold_selected,
              [](batch_environment& env, const worker_message&) { return unfold_many(env); });
    // The text of the message may carry a file mask in place of "*.asc" (quorvane-cli).
    add_batch(table, msg::unfold_all, [](batch_environment& env, const worker_message& w) {
        return unfold_all_spectra(env, w.text);
    });
    table.add(msg::integrate, priority::idle, [](command_context& c, const worker_message&) {
        return integrate_spectra(c.record.get(), c.ui);
    });
    table.add(msg::test_matrices, priority::idle, [](command_context& c, const worker_message&) {
        return test_matrices(c.ws, c.record.get());
    });
    table.add(msg::fold, priority::idle, [](command_context& c, const worker_message&) {
        return fold_output(fold_target::input, c.ws, c.ui);
    });
    table.add(msg::fold_show, priority::idle, [](command_context& c, const worker_message&) {
        return fold_output(fold_target::graphic, c.ws, c.ui);
    });
    table.add(msg::inverse, priority::idle, [](command_context& c, const worker_message&) {
        return calc_inverse(c.ws, c.record.get(), c.control.hooks());
    });
    table.add(msg::trace, priority::idle, [](command_context& c, const worker_message& w) {
        const std::optional<matrix_choice> which = trace_menu_choice(int(w.mp1));
        return which && matrix_trace(c.ws, *which);
    });
    table.add(msg::determinant, priority::idle, [](command_context& c, const worker_message& w) {
        const std::optional<matrix_choice> which = determinant_menu_choice(int(w.mp1));
        return which && determinant(c.ws, *which);
    });
    table.add(msg::residuum, priority::idle, [](command_context& c, const worker_message&) {
        return residuum(c.ws, c.record.get(), c.ui);
    });
    table.add(msg::show_transmission, priority::idle,
              [](command_context& c, const worker_message&) {
                  return view_transmission(c.record.get(), c.ui);
              });
}

} // namespace qv
