#include "shell/application.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "core/protocol.h"
#include "model/param_file.h"

namespace qv {

int reference_rand() {
    static std::mutex mutex;
    static unsigned long next = 1;
    std::lock_guard lock(mutex);
    next = (next * 1103515245UL + 12345UL) & 0xFFFFFFFFUL;
    return static_cast<int>((next / 65536UL) % 32768UL);
}

application::application(ui_services& ui)
    : ui_(ui), table_(make_command_table()), context_{ws_, record_, ui_, control_, &dose_},
      worker_(table_, context_) {}

application::~application() {
    close();
}

void application::start(const std::optional<std::string>& par_path) {
    if (started_) return;
    started_ = true;
    record_.modify(
        [&](to_do_list& r) { load_startup_parameters(r, ui_, par_path.value_or("standard.par")); });
    load_dose_tables(dose_, ui_);
    worker_.start();
}

std::future<bool> application::post(worker_message message) {
    return worker_.post(std::move(message));
}

void application::make_noise_on_input() {
    const spectrum_handle input = ws_.input_spectrum();
    if (!input) {
        write_protocol(":-( no input spectrum");
        return;
    }
    spectrum_ptr noisy = duplicate_spectrum(*input);
    if (!noisy) return;
    for (int i = 1; i <= noisy->channels; ++i) {
        const int r = reference_rand();
        noisy->vect_y->vector[i] *= 1.0 + (r - 32000.0) / 100000.0;
    }
    // Replace only if nobody replaced the spectrum meanwhile.
    ws_.modify([&](workspace_items& items) {
        if (items.input_spectrum == input) items.input_spectrum = std::move(noisy);
    });
}

namespace {

// Writes into now the fields that differ between before and after: a whole field where any of
// its bytes differ, single bits elsewhere (the flags word, the marker of the reserved block).
void apply_changed_fields(to_do_list& now, const to_do_list& before, const to_do_list& after) {
    const parameter_image b = encode_to_do_list(before);
    const parameter_image a = encode_to_do_list(after);
    if (a == b) return;
    parameter_image out = encode_to_do_list(now);
    std::array<bool, to_do_list_size> in_field{};
    for (const field_info& f : to_do_list_fields()) {
        if (f.type == field_type::flag) continue;
        const auto first = b.begin() + std::ptrdiff_t(f.offset);
        const auto last = first + std::ptrdiff_t(f.width);
        if (!std::equal(first, last, a.begin() + std::ptrdiff_t(f.offset)))
            std::copy(a.begin() + std::ptrdiff_t(f.offset),
                      a.begin() + std::ptrdiff_t(f.offset + f.width),
                      out.begin() + std::ptrdiff_t(f.offset));
        std::fill_n(in_field.begin() + std::ptrdiff_t(f.offset), f.width, true);
    }
    for (std::size_t i = 0; i < to_do_list_size; ++i) {
        if (in_field[i]) continue;
        const std::uint8_t changed = std::uint8_t(a[i] ^ b[i]);
        out[i] = std::uint8_t((out[i] & ~changed) | (a[i] & changed));
    }
    now = decode_to_do_list(out);
}

} // namespace

bool application::load_parameter_file() {
    // The dialog runs outside the lock, on a copy; then only the fields that the load changed
    // go into the record, so that what the worker changed meanwhile (a batch's smoothing
    // windows, a calibration from an import) stays. A cancelled dialog changes nothing.
    const to_do_list before = record_.get();
    to_do_list loaded = before;
    const bool ok = qv::load_parameter_file(loaded, ui_);
    record_.modify([&](to_do_list& r) { apply_changed_fields(r, before, loaded); });
    return ok;
}

bool application::save_parameter_file() {
    return qv::save_parameter_file(record_.get(), ui_);
}

void application::close() {
    if (closed_) return;
    closed_ = true;
    if (!started_) return; // nothing was started, so there is nothing to stop or free
    write_protocol(":-) ClientMainProc: running threads will be stopped");
    worker_.stop();
    write_protocol(":-) ClientMainProc: all threads stopped");
    write_protocol(":-) freeing matrices");
    write_protocol(":-) see you later?");
    ws_.clear();
    free_dose_tables(dose_);
}

} // namespace qv
