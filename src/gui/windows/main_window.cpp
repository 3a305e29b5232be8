#include "gui/windows/main_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>

#include "core/protocol.h"
#include "files/spectrum_calibration.h"
#include "gui/desktop.h"
#include "gui/help.h"
#include "gui/windows/graphics_window.h"
#include "gui/windows/menus.h"
#include "gui/windows/protocol_window.h"

namespace qv {

std::optional<main_command> worker_command_of(int id) {
    static const std::map<int, main_command> table = {
        {34, {msg::load_matrix, 0}},
        {2, {msg::save_matrix, 0}},
        {36, {msg::export_matrix, 0}},
        {54, {msg::import_ascii_matrix, 54}},
        {66, {msg::import_ascii_matrix, 66}},
        {5, {msg::import_target, 0}},
        {42, {msg::import_origin, 0}},
        {80, {msg::import_spectrum, 0}},   // instrument files, the first foreground spectrum
        {81, {msg::import_background, 0}}, // a measured background; of an N42 file its Background
        {8, {msg::export_input, 0}},
        {44, {msg::export_output, 0}},
        {6, {msg::load_spectrum, 0}},
        {7, {msg::save_input, 0}},
        {43, {msg::save_output, 0}},
        {37, {msg::cdte, 0}},
        {11, {msg::unfold_one, 0}},
        {12, {msg::unfold_selected, 0}},
        {53, {msg::unfold_all, 0}},
        {60, {msg::fold, 0}},
        {61, {msg::fold_show, 0}},
        {63, {msg::inverse, 0}},
        {46, {msg::test_matrices, 0}},
        {47, {msg::trace, 47}},
        {64, {msg::trace, 64}},
        {65, {msg::trace, 65}},
        {68, {msg::determinant, 68}},
        {69, {msg::determinant, 69}},
        {70, {msg::determinant, 70}},
        {71, {msg::residuum, 0}},
        {51, {msg::integrate, 0}},
        {13, {msg::show_input, 0}},
        {31, {msg::show_output, 0}},
        {62, {msg::show_transmission, 0}},
        {32, {msg::show_w, 0}},
        {show_prepared_item, {msg::show_prepared, 0}},
    };
    auto it = table.find(id);
    if (it == table.end()) return std::nullopt;
    return it->second;
}

main_window::main_window(desktop_session& session) : QMainWindow(nullptr), session_(session) {
    setObjectName("main_window");
    setWindowTitle("Quorvane");
    poster_ = [this](const worker_message& m) { session_.app().post(m); };

    menuBar()->setObjectName("menu_1001");
    actions_ = build_menu_bar(menuBar(), main_menu(), main_accelerators(),
                              [this](int id) { dispatch(id); });
    // Items whose dialog this build lacks stay disabled.
    const desktop_dialogs& d = session_.dialogs();
    const std::pair<int, bool> dialogs[] = {{23, bool(d.about)},
                                            {14, bool(d.paths)},
                                            {17, bool(d.option_notebook)},
                                            {50, bool(d.base_vector)},
                                            {57, bool(d.matrix_editor)}};
    for (const auto& [id, present] : dialogs)
        if (!present) actions_.at(id)->setEnabled(false);
    // "integrate all spectra" runs on the worker but asks for its dialog first.
    if (!d.integrate) actions_.at(51)->setEnabled(false);
    // Items of worker commands that this build's command table lacks.
    for (const auto& [item, action] : actions_)
        if (const auto w = worker_command_of(item); w && !session_.app().has_command(w->message))
            action->setEnabled(false);
    install_menu_help(menuBar(), [this](int id) { show_item_help(id); });

    protocol_ = new protocol_window(this, session_.protocol_capacity());
    setCentralWidget(protocol_);
    protocol_->connect_sink();

    // F1 outside a menu: the extended help of the main window.
    auto* f1 = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(f1, &QShortcut::activated, this, [this] { show_help(main_extended_help); });
    resize(500, 300);
}

main_window::~main_window() = default;

QAction* main_window::action(int id) const {
    auto it = actions_.find(id);
    return it == actions_.end() ? nullptr : it->second;
}

void main_window::dispatch(int id) {
    if (closing_) return;
    emit command_chosen(id);
    if (const auto w = worker_command_of(id)) {
        session_.ui().set_question_help(main_help_panel(id));
        poster_(worker_message(w->message, w->mp1));
        return;
    }
    application& app = session_.app();
    if (run_help_menu_item(id, session_.help(), [this](int panel) { show_help(panel); })) return;
    switch (id) {
    case 10: // Quit: a close request, handled by the close sequence
        QMetaObject::invokeMethod(this, "close", Qt::QueuedConnection);
        break;
    case 59:
        app.request_stop_sand();
        break;
    case 48:
        app.make_noise_on_input();
        break;
    case 38:
        show_matrix(session_, 38, "Response Matrix");
        break;
    case 39:
        show_matrix(session_, 39, "Matrix U");
        break;
    case 40:
        show_matrix(session_, 40, "Matrix V");
        break;
    case 3:
        app.load_parameter_file();
        break;
    case 4:
        app.save_parameter_file();
        break;
    case 45:
        protocol_->reset();
        break;
    case 82:
        session_.ui().close_graphics_windows();
        break;
    case 50:
        if (!app.ws().response_matrix()) {
            write_protocol(":-( no response matrix");
            break;
        }
        run_dialog(id);
        break;
    case 23:
    case 14:
    case 17:
    case 57:
        run_dialog(id);
        break;
    case calibrate_item:
        ask_calibration();
        break;
    }
}

// "Calibration ...": the coefficients of E = A + B ch + C ch^2 keV for the input spectrum, set
// as calibrate A B [C] sets them (the workspace's items are swapped under their lock).
void main_window::ask_calibration() {
    application& app = session_.app();
    if (!app.ws().input_spectrum()) {
        write_protocol(":-( calibrate: no input spectrum");
        return;
    }
    bool ok = false;
    const QString text = QInputDialog::getText(
        this, "Calibration of the input spectrum",
        "E = A + B ch + C ch\u00B2 in keV, ch counted from 0 (A B or A B C):", QLineEdit::Normal,
        QString(), &ok);
    if (!ok) return;
    std::vector<double> c;
    for (const QString& word : text.split(' ', Qt::SkipEmptyParts)) {
        bool number = false;
        const double v = QLocale::c().toDouble(word, &number);
        if (!number) {
            write_protocol(":-( calibrate: expected the numbers A B [C] of E = A + B ch + C ch^2 "
                           "in keV");
            return;
        }
        c.push_back(v);
    }
    if (c.size() < 2 || c.size() > 3) {
        write_protocol(":-( calibrate: expected the numbers A B [C] of E = A + B ch + C ch^2 in "
                       "keV");
        return;
    }
    set_input_calibration(app.ws(), c);
}

void main_window::run_dialog(int id) {
    const desktop_dialogs& d = session_.dialogs();
    const desktop_dialogs::dialog* dialog = id == 23   ? &d.about
                                            : id == 14 ? &d.paths
                                            : id == 17 ? &d.option_notebook
                                            : id == 50 ? &d.base_vector
                                                       : &d.matrix_editor;
    if (*dialog) (*dialog)(this);
}

void main_window::show_help(int panel) {
    help_system* help = session_.help();
    if (!help) return;
    if (!help->display_panel(panel))
        session_.ui().run_message_box("WM_HELP generated!", "Quorvane");
}

void main_window::show_item_help(int id) {
    help_system* help = session_.help();
    if (!help) return;
    if (auto panel = main_help_panel(id)) {
        show_help(*panel);
        return;
    }
    session_.ui().run_message_box("No Help available for this topic!", "Quorvane");
}

void main_window::closeEvent(QCloseEvent* event) {
    if (!closing_) {
        closing_ = true;
        session_.close();
        emit session_closed();
    }
    event->accept();
}

} // namespace qv
