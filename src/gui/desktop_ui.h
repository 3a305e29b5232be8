// ui_services of the desktop program. The GUI thread owns every window; a call from the worker
// thread that needs a window or a dialog (a show request, a file chooser, a message box) is
// queued for the GUI thread and waited for, in slices that also watch the cancel flag: at close
// the flag is set before the worker is waited for, so a worker waiting here gives up and the
// close cannot deadlock. Update requests and beeps are queued and not waited for.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "model/ui_services.h"

namespace qv {

class desktop_session;
class graphics_window;
struct graf_inf;

class desktop_ui : public QObject, public ui_services {
    Q_OBJECT
public:
    // Made on the GUI thread, which it takes as the thread of the windows.
    desktop_ui();
    ~desktop_ui() override;

    // The session whose windows and cancel flag the calls use; before the worker starts.
    void attach(desktop_session& session) { session_ = &session; }

    window_handle show_band(const vector_inf& y, const vector_inf& sigma, std::string_view title,
                            int logarithmic) override;
    window_handle show_vector(const vector_inf& y, std::string_view title,
                              int logarithmic) override;
    window_handle show_energies(const vector_inf& y, const plot_axis& axis, std::string_view title,
                                int logarithmic) override;
    window_handle show_view_energies(const vector_inf& y, const vector_inf* sigma,
                                     const plot_axis& axis, std::string_view title,
                                     int logarithmic) override;
    void update_graphic(window_handle window, const vector_inf& y) override;
    std::optional<std::string> choose_file(const file_dialog& dialog) override;
    std::vector<std::string> choose_files(const file_dialog& dialog) override;
    bool run_integrate_dialog(integration_parameters& params) override;
    void message_box(std::string_view text, std::string_view caption) override;
    bool ask_yes_no(std::string_view question, std::string_view caption) override;
    void beep(int frequency_hz, int duration_ms) override;
    void pause(int milliseconds) override;
    void set_editor_status(editor_handle editor, std::string_view text) override;
    void translation_ended(editor_handle editor) override;

    // GUI thread: opens a graphics window that takes g (600 x 400, on top, without taking the
    // keyboard from the active window; a matrix window runs its examiner at once, modally). Returns
    // the window's handle, 0 when none was made.
    window_handle open_graphics_window(std::unique_ptr<graf_inf> g);
    // The open window of a handle, or null once it was closed.
    graphics_window* window(window_handle handle) const;
    std::vector<graphics_window*> windows() const;
    // Closes every graphics window (the close sequence).
    void close_all_windows();
    // "close all graphics windows" of the View menu: each window closes as by its close button.
    void close_graphics_windows();

    // At most this many graphics windows stay open (the progress of SAND II "in extra window"
    // opens one every step_rate iterations, and each View command one more): the oldest closes
    // as a new one opens, and the first time one protocol line says so.
    static constexpr std::size_t max_graphics_windows = 50;

    // The matrix-definition editors: where their status line and end-of-translation notices
    // go (GUI thread). An unknown editor's notices are dropped.
    void register_editor(editor_handle editor, std::function<void(const QString&)> status,
                         std::function<void()> ended);
    void unregister_editor(editor_handle editor);

    // GUI thread: the help panel of the command that runs now, which F1 opens in its Yes/No
    // questions (the calibration question of an import); nothing for none.
    void set_question_help(std::optional<int> panel) { question_help_ = panel; }

    // The next file dialog of this title is answered with path without showing it (a recent
    // file chosen from the File menu, a file dropped onto the main window); any thread.
    void preset_file(const std::string& dialog_title, std::string path);

    // GUI thread: the file dialog and the message box themselves. A dialog opens in the folder
    // it was last confirmed in; the instrument imports offer their formats by extension; a
    // confirmed dialog that opens a spectrum or a matrix adds its file to the recent files.
    std::optional<std::string> run_file_dialog(const file_dialog& dialog, bool multiple,
                                               std::vector<std::string>* names);
    void run_message_box(const QString& text, const QString& caption);

    bool on_gui_thread() const { return std::this_thread::get_id() == gui_thread_; }
    // Calls of other threads that wait for the GUI thread right now.
    int waiting_calls() const { return waiting_.load(); }

    // Runs the queued calls and updates (GUI thread; woken by the callers).
    Q_INVOKABLE void run_pending();

    // How long one slice of a waiting call is.
    static constexpr int wait_slice_ms = 20;

private:
    // The graphics window of a show request, with the band of sigma and the energies of axis
    // when they are given.
    window_handle open_window(const vector_inf& y, const vector_inf* sigma, std::string_view title,
                              int logarithmic, const plot_axis* axis = nullptr);
    // Closes the oldest windows beyond the limit.
    void limit_graphics_windows();
    // Where a new window goes: cascaded from the top right of the screen's free area, so that
    // the whole window is on the screen.
    void place_new_window(QWidget* w);
    template <class R>
    R call_in_gui(std::function<R()> f, R fallback);
    void post_to_gui(std::function<void()> task);
    bool cancelled() const;
    QWidget* dialog_parent() const;

    desktop_session* session_ = nullptr;
    std::thread::id gui_thread_;
    std::atomic<int> waiting_{0};

    std::mutex mutex_; // guards the queues below
    std::deque<std::function<void()>> tasks_;
    std::map<window_handle, spectrum_ptr> updates_; // the newest update of each window
    std::map<std::string, std::string> presets_;    // dialog title -> the file it answers
    bool wake_posted_ = false;

    // GUI thread only.
    std::map<window_handle, QPointer<graphics_window>> windows_;
    std::optional<int> question_help_;
    bool window_limit_told_ = false;
    int cascade_ = 0; // the place of the next new window in the cascade
    window_handle next_handle_ = 1;
    struct editor_sinks {
        std::function<void(const QString&)> status;
        std::function<void()> ended;
    };
    std::map<editor_handle, editor_sinks> editors_;
};

} // namespace qv
