#include "shell/headless_ui.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

#include "core/atomic_file.h"
#include "core/protocol.h"

namespace qv {

void headless_ui::set_plot_directory(std::string directory, svg_writer writer) {
    std::lock_guard lock(mutex_);
    plot_dir_ = std::move(directory);
    svg_ = std::move(writer);
}

void headless_ui::set_operands(std::deque<std::string> operands) {
    std::lock_guard lock(mutex_);
    operands_ = std::move(operands);
}

void headless_ui::set_show_lines(bool on) {
    std::lock_guard lock(mutex_);
    show_lines_ = on;
}

void headless_ui::write_files(window_handle id, const window& w, const vector_inf& y,
                              const vector_inf* sigma) {
    if (sigma && sigma->count != y.count) sigma = nullptr;
    char stem[32];
    std::snprintf(stem, sizeof stem, "/%03lu", static_cast<unsigned long>(id));
    const std::string base = plot_dir_ + stem;
    const std::string csv = base + ".csv", svg = base + ".svg";
    // may_replace and the writer set errno when they refuse.
    atomic_file f(csv);
    const plot_axis* axis =
        w.axis && w.axis->energies.size() == std::size_t(y.count) ? &*w.axis : nullptr;
    bool ok = may_replace(csv) && f.stream() && f.print("%s\n", w.title.c_str());
    for (int i = 1; ok && i <= y.count; ++i) {
        ok = sigma ? f.print("%d,%.17g,%.17g", i, y.vector[i], sigma->vector[i])
                   : f.print("%d,%.17g", i, y.vector[i]);
        if (ok && axis) ok = f.print(",%.17g", axis->energies[std::size_t(i - 1)]);
        ok = ok && f.print("\n");
    }
    if (!ok || !f.prepare() || (!svg_ && !f.commit())) {
        report_file_error(":-( cannot write " + csv, errno);
        plot_failed_ = true;
        return;
    }
    if (!svg_) return;
    // Both files are written out before either replaces its old one: a plot gets both new
    // files or keeps both old ones.
    const std::string doc = svg_(y, sigma, axis, w.title, w.logarithmic);
    errno = ENOMEM; // an empty document could not be painted
    std::optional<atomic_file> g;
    if (!doc.empty() && may_replace(svg)) g.emplace(svg);
    if (!g || !g->write(doc.data(), doc.size()) || !g->prepare() || !f.commit() || !g->commit()) {
        report_file_error(format_text(":-( plot file %s not written", svg.c_str()), errno);
        plot_failed_ = true;
    }
}

window_handle headless_ui::open_window(const vector_inf& y, const vector_inf* sigma, window w) {
    std::lock_guard lock(mutex_);
    const window_handle id = next_window_++;
    if (plot_dir_.empty()) {
        // Without files there is nothing an update could rewrite: no record is kept.
        if (show_lines_) write_protocol(w.title);
        return id;
    }
    write_files(id, w, y, sigma);
    windows_[id] = std::move(w);
    return id;
}

window_handle headless_ui::show_vector(const vector_inf& y, std::string_view title,
                                       int logarithmic) {
    return open_window(y, nullptr, window{std::string(title), logarithmic, std::nullopt});
}

window_handle headless_ui::show_energies(const vector_inf& y, const plot_axis& axis,
                                         std::string_view title, int logarithmic) {
    return open_window(y, nullptr, window{std::string(title), logarithmic, axis});
}

window_handle headless_ui::show_band(const vector_inf& y, const vector_inf& sigma,
                                     std::string_view title, int logarithmic) {
    return open_window(y, &sigma, window{std::string(title), logarithmic, std::nullopt});
}

void headless_ui::update_graphic(window_handle id, const vector_inf& y) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(id);
    if (it == windows_.end() || plot_dir_.empty()) return;
    write_files(id, it->second, y);
}

void headless_ui::forget_window(window_handle id) {
    std::lock_guard lock(mutex_);
    windows_.erase(id);
}

std::optional<std::string> headless_ui::choose_file(const file_dialog&) {
    std::lock_guard lock(mutex_);
    if (operands_.empty()) return std::nullopt;
    std::string name = std::move(operands_.front());
    operands_.pop_front();
    return name;
}

std::vector<std::string> headless_ui::choose_files(const file_dialog&) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names(operands_.begin(), operands_.end());
    operands_.clear();
    return names;
}

void headless_ui::set_integration_values(std::vector<std::string> words) {
    std::lock_guard lock(mutex_);
    integration_words_ = std::move(words);
}

bool headless_ui::run_integrate_dialog(integration_parameters& p) {
    std::lock_guard lock(mutex_);
    for (const auto& w : integration_words_) {
        const auto eq = w.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = w.substr(0, eq), value = w.substr(eq + 1);
        const int number = std::atoi(value.c_str());
        if (key == "mask")
            p.file_mask = value;
        else if (key == "data")
            p.data_file = value;
        else if (key == "comment")
            p.comment_file = value;
        else if (key == "from")
            p.first_channel = number;
        else if (key == "to")
            p.last_channel = number;
        else if (key == "centre")
            p.background_centre = number;
        else if (key == "width")
            p.background_width = number;
        else if (key == "background")
            p.subtract_background = number;
    }
    return true;
}

void headless_ui::message_box(std::string_view text, std::string_view) {
    write_protocol(text);
}

void headless_ui::set_editor_status(editor_handle, std::string_view text) {
    std::lock_guard lock(mutex_);
    editor_status_ = std::string(text);
    std::fprintf(stderr, "%s\n", editor_status_.c_str());
}

std::string headless_ui::editor_status() const {
    std::lock_guard lock(mutex_);
    return editor_status_;
}

bool headless_ui::take_plot_failure() {
    std::lock_guard lock(mutex_);
    return std::exchange(plot_failed_, false);
}

void headless_ui::release_windows() {
    std::lock_guard lock(mutex_);
    windows_.clear();
}

std::size_t headless_ui::window_records() const {
    std::lock_guard lock(mutex_);
    return windows_.size();
}

int headless_ui::show_requests() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(next_window_ - 1);
}

} // namespace qv
