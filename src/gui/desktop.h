// The desktop program as one object: the application shell with its worker, the desktop
// ui_services, the help, the main window and the hooks of the dialogs, in start-up order.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "gui/desktop_ui.h"
#include "gui/help.h"
#include "gui/windows/protocol_window.h"
#include "shell/application.h"

class QWidget;

namespace qv {

class graphics_window;
class main_window;

// The dialogs that open from the menus. A menu item whose dialog is not set here is disabled.
struct desktop_dialogs {
    using dialog = std::function<void(QWidget* parent)>;
    dialog about;             // 23: About dialog 200
    dialog paths;             // 14: paths dialog 300
    dialog option_notebook;   // 17: the option notebook
    dialog base_vector;       // 50: base-vector dialog 600 (after the response-matrix check)
    dialog matrix_editor;     // 57: matrix-definition editor 400, modeless
    dialog detector_response; // 2301: the detector-response dialog 2300
    std::function<void(graphics_window& window)> filter; // 33 of the graphics windows: 500
    // 51, "integrate all spectra": the integrate dialog that the worker's command asks for;
    // true when the user chose to process.
    std::function<bool(integration_parameters& params, QWidget* parent)> integrate;
};

struct desktop_options {
    std::optional<std::string> par_path; // instead of "standard.par"
    std::size_t protocol_capacity = protocol_window::default_capacity;
    desktop_dialogs dialogs;
    bool use_help = true; // false: run without help, as when the pages are missing
    // Commands added to the worker's table before it starts.
    std::function<void(command_table& table)> commands;
};

class desktop_session {
public:
    // Start-up: the help, the parameter file and the worker, then the main window (not shown).
    explicit desktop_session(desktop_options options = {});
    ~desktop_session();
    desktop_session(const desktop_session&) = delete;
    desktop_session& operator=(const desktop_session&) = delete;

    application& app() { return app_; }
    desktop_ui& ui() { return ui_; }
    help_system* help() { return help_.get(); }
    const desktop_dialogs& dialogs() const { return dialogs_; }
    main_window& window() { return *window_; }
    // The main window, or null while start-up has not made it yet.
    main_window* main_window_if_made() const { return window_.get(); }
    std::size_t protocol_capacity() const { return protocol_capacity_; }

    // The close sequence (idempotent): the application's close (cancel flag, wait for the
    // worker, release the workspace, with its messages), then every graphics window and the
    // help window go.
    void close();
    bool closed() const { return closed_; }

private:
    desktop_dialogs dialogs_;
    std::size_t protocol_capacity_;
    std::unique_ptr<help_system> help_;
    desktop_ui ui_;
    application app_;
    std::unique_ptr<main_window> window_;
    bool closed_ = false;
};

// The program: start-up, the message loop, the close. Options: --par FILE, and
// --screenshot FILE (opens example windows, saves a picture of the screen, quits).
int run_desktop(int argc, char** argv);

} // namespace qv
