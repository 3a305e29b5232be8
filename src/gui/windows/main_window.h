// The main window "Quorvane": the menu 1001 with its accelerators, the protocol window over the
// client area, the dispatch of every menu command, and the close sequence.
#pragma once

#include <QMainWindow>
#include <functional>
#include <map>
#include <string>

#include "shell/command_table.h"

class QAction;
class QMenu;

namespace qv {

class desktop_session;
class protocol_window;

// What a menu command does: post a worker message (with its mp1), or run at once on the main
// thread.
struct main_command {
    int message = 0; // worker message, 0 for a main-thread command
    std::intptr_t mp1 = 0;
};
// The worker message of a main-menu command, or none for main-thread commands.
std::optional<main_command> worker_command_of(int id);

class main_window : public QMainWindow {
    Q_OBJECT
public:
    explicit main_window(desktop_session& session);

    // The size the window starts with where the screen has room for it.
    static constexpr QSize initial_size{800, 560};
    ~main_window() override;

    protocol_window* protocol() const { return protocol_; }
    QAction* action(int id) const;
    // The session the window belongs to (the dialogs it opens reach the program through it).
    desktop_session& session() const { return session_; }

    // WM_COMMAND: runs the command of a menu id as the menu table says.
    void dispatch(int id);
    // The menu id has something to run: a worker command, a Help menu item or a command of the
    // main thread.
    static bool has_action(int id);

    // Where worker messages go; the application's worker unless replaced (tests watch it).
    using worker_poster = std::function<void(const worker_message&)>;
    void set_worker_poster(worker_poster poster) { poster_ = std::move(poster); }

    // Ctrl-a outside the protocol window: "unfold all spectra", after one question when the
    // batch would replace result files that exist.
    void keyboard_batch();
    // "save protocol": the protocol window's text into a file the user names.
    void save_protocol();
    // Opens a file as its dialog of that title would (a recent or a dropped file).
    void open_file(const std::string& dialog_title, const QString& path);

signals:
    // A menu command or accelerator was chosen (before it runs).
    void command_chosen(int id);
    // The close sequence has ended: the program's message loop may end.
    void session_closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // The initial size, within the screen's free area, at its top left.
    void place_on_screen();
    static const std::map<int, std::function<void(main_window&)>>& local_actions();
    void show_help(int panel);
    void show_item_help(int id);
    void ask_calibration();
    void run_dialog(int id);
    void fill_recent_files(QMenu* menu);

    desktop_session& session_;
    protocol_window* protocol_;
    std::map<int, QAction*> actions_;
    worker_poster poster_;
    bool closing_ = false;
    bool asking_to_quit_ = false; // the question of a close during a computation is open
};

} // namespace qv
