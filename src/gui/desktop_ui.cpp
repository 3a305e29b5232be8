#include "gui/desktop_ui.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <chrono>
#include <future>

#include "core/protocol.h"
#include "files/file_dialogs.h"
#include "gui/desktop.h"
#include "gui/windows/file_history.h"
#include "gui/windows/graphics_window.h"
#include "gui/windows/main_window.h"

namespace qv {

namespace {

std::string to_local(const QString& s) {
    return QFile::encodeName(s).toStdString();
}
QString from_local(std::string_view s) {
    return QFile::decodeName(QByteArray(s.data(), qsizetype(s.size())));
}

// A new spectrum with y's values over the channels 1..n.
spectrum_ptr spectrum_of(const vector_inf& y) {
    spectrum_ptr s = new_spectrum(y.count);
    if (!s) return nullptr;
    for (int i = 1; i <= y.count; ++i) {
        s->vect_x->vector[i] = i;
        s->vect_y->vector[i] = y.vector[i];
    }
    return s;
}

// The measured background over the input spectrum's window: the background's counts times the
// ratio of the live times, where both are known and the channels agree.
void add_background_overlay(graf_inf& g, const workspace_items& items) {
    const spectrum_handle& bg = items.background_spectrum;
    if (!bg || !bg->vect_y || !items.input_metadata || !items.background_metadata) return;
    const std::optional<double> live = items.input_metadata->live_time;
    const std::optional<double> bg_live = items.background_metadata->live_time;
    if (!live || !bg_live || !(*live > 0.0) || !(*bg_live > 0.0)) return;
    if (bg->vect_y->count != g.spectrum->vect_y->count) return;
    vector_ptr scaled = new_vector_inf(bg->vect_y->count);
    if (!scaled) return;
    const double ratio = *live / *bg_live;
    for (int i = 1; i <= scaled->count; ++i) scaled->vector[i] = bg->vect_y->vector[i] * ratio;
    std::string name = "measured background";
    if (items.background_origin && !items.background_origin->path.empty()) {
        const std::string& path = items.background_origin->path;
        const std::size_t slash = path.find_last_of('/');
        name += ' ';
        name.append(path, slash == std::string::npos ? 0 : slash + 1, std::string::npos);
    }
    name += format_text(" x %g s / %g s", *live, *bg_live);
    g.overlays.push_back({std::move(scaled), std::move(name)});
}

} // namespace

desktop_ui::desktop_ui() : gui_thread_(std::this_thread::get_id()) {}

desktop_ui::~desktop_ui() {
    close_all_windows();
}

bool desktop_ui::cancelled() const {
    return session_ && session_->app().control().cancelled();
}

QWidget* desktop_ui::dialog_parent() const {
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    if (QWidget* active = QApplication::activeWindow()) return active;
    return session_ ? session_->main_window_if_made() : nullptr;
}

void desktop_ui::post_to_gui(std::function<void()> task) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        if (task) tasks_.push_back(std::move(task));
        wake = !wake_posted_;
        wake_posted_ = true;
    }
    // Only a wake-up crosses the threads through Qt; the work itself is in the queue.
    if (wake) QMetaObject::invokeMethod(this, "run_pending", Qt::QueuedConnection);
}

template <class R>
R desktop_ui::call_in_gui(std::function<R()> f, R fallback) {
    if (on_gui_thread()) return f();
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
    std::future<R> result = task->get_future();
    ++waiting_;
    post_to_gui([this, task] {
        // Nothing more is shown once the program closes; the caller has given up.
        if (!cancelled()) (*task)();
    });
    while (result.wait_for(std::chrono::milliseconds(wait_slice_ms)) != std::future_status::ready) {
        if (cancelled()) {
            --waiting_;
            return fallback;
        }
    }
    --waiting_;
    try {
        return result.get();
    } catch (const std::future_error&) { // dropped unrun at close
        return fallback;
    }
}

void desktop_ui::run_pending() {
    {
        std::lock_guard lock(mutex_);
        wake_posted_ = false;
    }
    for (;;) {
        std::function<void()> task;
        std::map<window_handle, spectrum_ptr> updates;
        {
            std::lock_guard lock(mutex_);
            if (tasks_.empty() && updates_.empty()) return;
            if (!tasks_.empty()) {
                task = std::move(tasks_.front());
                tasks_.pop_front();
            } else {
                updates.swap(updates_);
            }
        }
        if (task) {
            // A task may run a dialog whose event loop runs further tasks meanwhile.
            task();
            continue;
        }
        for (auto& [handle, s] : updates)
            if (graphics_window* w = window(handle)) w->replace_spectrum(std::move(s));
    }
}

window_handle desktop_ui::show_band(const vector_inf& y, const vector_inf& sigma,
                                    std::string_view title, int logarithmic) {
    return open_window(y, &sigma, title, logarithmic);
}

window_handle desktop_ui::show_vector(const vector_inf& y, std::string_view title,
                                      int logarithmic) {
    return open_window(y, nullptr, title, logarithmic);
}

window_handle desktop_ui::show_energies(const vector_inf& y, const plot_axis& axis,
                                        std::string_view title, int logarithmic) {
    return open_window(y, nullptr, title, logarithmic, &axis);
}

window_handle desktop_ui::show_view_energies(const vector_inf& y, const vector_inf* sigma,
                                             const plot_axis& axis, std::string_view title,
                                             int logarithmic) {
    return open_window(y, sigma, title, logarithmic, &axis);
}

window_handle desktop_ui::open_window(const vector_inf& y, const vector_inf* sigma,
                                      std::string_view title, int logarithmic,
                                      const plot_axis* axis) {
    // The window's own copy, made here, so the caller may change or release y at once.
    std::unique_ptr<graf_inf> g = new_graf_inf(y.count);
    if (!g) {
        write_protocol(":-(( no graf_inf");
        return 0;
    }
    if (sigma && sigma->count == y.count) {
        g->band_lower = new_vector_inf(y.count);
        g->band_upper = new_vector_inf(y.count);
        if (!g->band_lower || !g->band_upper) {
            write_protocol(":-(( no graf_inf");
            return 0;
        }
        for (int i = 1; i <= y.count; ++i) {
            g->band_lower->vector[i] = y.vector[i] - sigma->vector[i];
            g->band_upper->vector[i] = y.vector[i] + sigma->vector[i];
        }
    }
    if (axis && axis->energies.size() == std::size_t(y.count)) g->axis = *axis;
    g->is_matrix = 0;
    g->logarithmic = logarithmic;
    for (int i = 1; i <= y.count; ++i) {
        g->spectrum->vect_x->vector[i] = i;
        g->spectrum->vect_y->vector[i] = y.vector[i];
    }
    g->title = std::string(title);
    // The window of the current input spectrum names the file it was read from, and shows the
    // measured background over it, scaled by the live times to the spectrum's.
    if (session_ && title == "aktuelles Eingabespektrum") {
        const workspace_items items = session_->app().ws().items();
        const origin_handle& origin = items.input_origin;
        if (origin && !origin->path.empty() && items.input_spectrum &&
            origin->item.lock() == items.input_spectrum) {
            const std::string& path = origin->path;
            const std::size_t slash = path.find_last_of('/');
            g->title += " - ";
            g->title.append(path, slash == std::string::npos ? 0 : slash + 1, std::string::npos);
        }
        add_background_overlay(*g, items);
    }
    if (on_gui_thread()) return open_graphics_window(std::move(g));
    auto holder = std::make_shared<std::unique_ptr<graf_inf>>(std::move(g));
    return call_in_gui<window_handle>(
        [this, holder] { return open_graphics_window(std::move(*holder)); }, 0);
}

void desktop_ui::update_graphic(window_handle handle, const vector_inf& y) {
    spectrum_ptr s = spectrum_of(y);
    if (!s) {
        write_protocol(":-(( no graf_inf");
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // An update not yet shown is replaced by a newer one of the same window.
        updates_[handle] = std::move(s);
    }
    post_to_gui({});
}

window_handle desktop_ui::open_graphics_window(std::unique_ptr<graf_inf> g) {
    if (!g || !session_) return 0;
    const bool matrix = g->is_matrix != 0;
    auto* w = new graphics_window(*session_, std::move(g));
    const window_handle handle = next_handle_++;
    windows_[handle] = w;
    w->setProperty("window_handle", QVariant::fromValue<qulonglong>(handle));
    connect(w, &QObject::destroyed, this, [this, handle] { windows_.erase(handle); });
    w->resize(600, 400);
    place_new_window(w);
    limit_graphics_windows();
    w->show_on_top();
    if (matrix) w->run_examiner();
    return handle;
}

void desktop_ui::place_new_window(QWidget* w) {
    const QWidget* main = session_ ? session_->main_window_if_made() : nullptr;
    QScreen* screen = main && main->screen() ? main->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect free = screen->availableGeometry();
    // Room for the frame that the window system adds around the client area.
    constexpr int frame = 32, step = 28;
    const QSize room(std::max(free.width() - w->width() - frame, 0),
                     std::max(free.height() - w->height() - frame, 0));
    // From the top right, where the main window (at the top left) leaves room.
    const int offset = step * (cascade_++ % 64);
    w->move(free.left() + room.width() - offset % (room.width() + 1),
            free.top() + offset % (room.height() + 1));
}

void desktop_ui::limit_graphics_windows() {
    // Windows the user closed meanwhile are no longer counted; the oldest have the lowest
    // handles.
    std::erase_if(windows_, [](const auto& entry) { return !entry.second; });
    while (windows_.size() > max_graphics_windows) {
        if (!window_limit_told_) {
            window_limit_told_ = true;
            write_protocolf(":-O at most %d graphics windows stay open: the oldest closes as a "
                            "new one opens",
                            int(max_graphics_windows));
        }
        const auto oldest = windows_.begin();
        QPointer<graphics_window> w = oldest->second;
        windows_.erase(oldest);
        if (w) w->close();
    }
}

void desktop_ui::close_graphics_windows() {
    for (graphics_window* w : windows()) w->close();
}

graphics_window* desktop_ui::window(window_handle handle) const {
    auto it = windows_.find(handle);
    return it == windows_.end() ? nullptr : it->second.data();
}

std::vector<graphics_window*> desktop_ui::windows() const {
    std::vector<graphics_window*> out;
    for (const auto& [handle, w] : windows_)
        if (w) out.push_back(w.data());
    return out;
}

void desktop_ui::close_all_windows() {
    const std::vector<graphics_window*> open = windows();
    windows_.clear();
    for (graphics_window* w : open) delete w;
}

std::optional<std::string> desktop_ui::run_file_dialog(const file_dialog& d, bool multiple,
                                                       std::vector<std::string>* names) {
    QFileDialog dialog(dialog_parent(), from_local(d.title));
    dialog.setObjectName("file_dialog");
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // Open style also for saving, as the program always did: a new name may be typed.
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::AnyFile);
    if (!d.ok_text.empty()) dialog.setLabelText(QFileDialog::Accept, from_local(d.ok_text));
    // The initial name: a directory, "/" and a mask or a file name.
    const QString initial = from_local(d.initial_name);
    const qsizetype slash = initial.lastIndexOf('/');
    const QString dir = slash < 0 ? QString() : initial.left(slash == 0 ? 1 : slash);
    const QString leaf = slash < 0 ? initial : initial.mid(slash + 1);
    const std::optional<QString> remembered = remembered_folder(d.title);
    dialog.setDirectory(remembered ? *remembered : dir.isEmpty() ? QDir::currentPath() : dir);
    const bool mask = leaf.contains('*') || leaf.contains('?');
    if (is_instrument_dialog(d.title) &&
        (leaf.isEmpty() || leaf == "*" || leaf == QLatin1String(instrument_file_mask))) {
        dialog.setNameFilters(instrument_name_filters());
    } else if (mask) {
        dialog.setNameFilters({leaf, "*"});
    } else if (!leaf.isEmpty()) {
        dialog.selectFile(leaf);
    }
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return std::nullopt;
    remember_folder(d.title, QFileInfo(chosen.front()).absolutePath());
    for (const QString& f : chosen) add_recent_file(d.title, f);
    if (names)
        for (const QString& f : chosen) names->push_back(to_local(f));
    return to_local(chosen.front());
}

void desktop_ui::preset_file(const std::string& dialog_title, std::string path) {
    std::lock_guard lock(mutex_);
    presets_[dialog_title] = std::move(path);
}

std::optional<std::string> desktop_ui::choose_file(const file_dialog& dialog) {
    {
        std::lock_guard lock(mutex_);
        if (auto it = presets_.find(dialog.title); it != presets_.end()) {
            std::string path = std::move(it->second);
            presets_.erase(it);
            return path;
        }
    }
    return call_in_gui<std::optional<std::string>>(
        [this, dialog] { return run_file_dialog(dialog, false, nullptr); }, std::nullopt);
}

std::vector<std::string> desktop_ui::choose_files(const file_dialog& dialog) {
    return call_in_gui<std::vector<std::string>>(
        [this, dialog] {
            std::vector<std::string> names;
            run_file_dialog(dialog, true, &names);
            return names;
        },
        {});
}

bool desktop_ui::run_integrate_dialog(integration_parameters& params) {
    if (!session_ || !session_->dialogs().integrate) return false;
    // The dialog edits a copy on the GUI thread; the caller's record takes it when confirmed.
    auto copy = std::make_shared<integration_parameters>(params);
    const bool ok = call_in_gui<bool>(
        [this, copy] { return session_->dialogs().integrate(*copy, dialog_parent()); }, false);
    if (ok) params = *copy;
    return ok;
}

void desktop_ui::run_message_box(const QString& text, const QString& caption) {
    QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, dialog_parent());
    box.setObjectName("message_box");
    box.exec();
}

// A question of the engine (the calibration of an imported spectrum): Yes or No.
bool desktop_ui::ask_yes_no(std::string_view question, std::string_view caption) {
    const QString t = QString::fromUtf8(question.data(), qsizetype(question.size()));
    const QString c = QString::fromUtf8(caption.data(), qsizetype(caption.size()));
    return call_in_gui<bool>(
        [this, t, c] {
            QMessageBox box(QMessageBox::Question, c, t, QMessageBox::Yes | QMessageBox::No,
                            dialog_parent());
            box.setObjectName("question_box");
            box.setDefaultButton(QMessageBox::Yes);
            if (help_system* help = session_ ? session_->help() : nullptr; help && question_help_) {
                auto* f1 = new QShortcut(QKeySequence(Qt::Key_F1), &box);
                const int panel = *question_help_;
                connect(f1, &QShortcut::activated, &box,
                        [help, panel] { help->display_panel(panel); });
            }
            return box.exec() == QMessageBox::Yes;
        },
        false);
}

void desktop_ui::message_box(std::string_view text, std::string_view caption) {
    const QString t = QString::fromUtf8(text.data(), qsizetype(text.size()));
    const QString c = QString::fromUtf8(caption.data(), qsizetype(caption.size()));
    call_in_gui<bool>(
        [this, t, c] {
            run_message_box(t, c);
            return true;
        },
        false);
}

void desktop_ui::beep(int, int) {
    if (on_gui_thread()) {
        QApplication::beep();
        return;
    }
    post_to_gui([] { QApplication::beep(); });
}

void desktop_ui::pause(int milliseconds) {
    if (on_gui_thread()) {
        // The windows stay alive meanwhile.
        QEventLoop loop;
        QTimer::singleShot(std::max(milliseconds, 0), &loop, &QEventLoop::quit);
        loop.exec();
        return;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    const std::chrono::steady_clock::duration slice = std::chrono::milliseconds(wait_slice_ms);
    for (auto now = std::chrono::steady_clock::now(); !cancelled() && now < end;
         now = std::chrono::steady_clock::now())
        std::this_thread::sleep_for(std::min(slice, end - now));
}

void desktop_ui::register_editor(editor_handle editor, std::function<void(const QString&)> status,
                                 std::function<void()> ended) {
    editors_[editor] = {std::move(status), std::move(ended)};
}

void desktop_ui::unregister_editor(editor_handle editor) {
    editors_.erase(editor);
}

void desktop_ui::set_editor_status(editor_handle editor, std::string_view text) {
    const QString t = QString::fromUtf8(text.data(), qsizetype(text.size()));
    auto deliver = [this, editor, t] {
        auto it = editors_.find(editor);
        if (it != editors_.end() && it->second.status) it->second.status(t);
    };
    if (on_gui_thread())
        deliver();
    else
        post_to_gui(deliver);
}

void desktop_ui::translation_ended(editor_handle editor) {
    auto deliver = [this, editor] {
        auto it = editors_.find(editor);
        if (it != editors_.end() && it->second.ended) it->second.ended();
    };
    if (on_gui_thread())
        deliver();
    else
        post_to_gui(deliver);
}

} // namespace qv
