#include "gui/windows/main_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QScreen>
#include <QShortcut>
#include <cerrno>
#include <cstring>

#include "core/atomic_file.h"
#include "core/protocol.h"
#include "files/spectrum_calibration.h"
#include "gui/desktop.h"
#include "gui/help.h"
#include "gui/windows/file_history.h"
#include "gui/windows/graphics_window.h"
#include "gui/windows/menus.h"
#include "gui/windows/protocol_window.h"
#include "unfold/batch.h"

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
        {2700, {msg::export_n42, 0}},      // the input spectrum and the background as N42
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
    const std::pair<int, bool> dialogs[] = {
        {23, bool(d.about)},       {14, bool(d.paths)},         {17, bool(d.option_notebook)},
        {50, bool(d.base_vector)}, {57, bool(d.matrix_editor)}, {2301, bool(d.detector_response)}};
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
    // The protocol takes the keyboard when it is clicked: then Ctrl-a selects its text, and
    // until then the accelerators of the window have every key.
    protocol_->setFocusPolicy(Qt::ClickFocus);

    // Ctrl-a starts the batch from the keyboard only through keyboard_batch, which asks before
    // it replaces result files; the menu item itself starts it at once.
    if (QAction* all = action(53)) {
        all->setShortcutContext(Qt::WidgetShortcut);
        auto* key = new QShortcut(all->shortcut(), this);
        key->setObjectName("batch_key");
        connect(key, &QShortcut::activated, this, [this] { keyboard_batch(); });
    }
    if (auto* recent = menuBar()->findChild<QMenu*>("menu_recent files")) {
        connect(recent, &QMenu::aboutToShow, this, [this, recent] { fill_recent_files(recent); });
        fill_recent_files(recent);
    }
    setAcceptDrops(true);

    // F1 outside a menu: the extended help of the main window.
    auto* f1 = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(f1, &QShortcut::activated, this, [this] { show_help(main_extended_help); });
    place_on_screen();
}

void main_window::place_on_screen() {
    // Room for the protocol's lines and the menu, on the screen's free area with its frame.
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    QSize wanted = initial_size;
    if (!screen) {
        resize(wanted);
        return;
    }
    const QRect free = screen->availableGeometry();
    constexpr int frame = 32;
    wanted = wanted.boundedTo(QSize(free.width() - frame, free.height() - frame))
                 .expandedTo(QSize(320, 200));
    resize(wanted);
    move(free.topLeft() + QPoint(8, 8));
}

main_window::~main_window() = default;

QAction* main_window::action(int id) const {
    auto it = actions_.find(id);
    return it == actions_.end() ? nullptr : it->second;
}

// The commands that run on the main thread, by menu id.
const std::map<int, std::function<void(main_window&)>>& main_window::local_actions() {
    using w = main_window;
    static const std::map<int, std::function<void(main_window&)>> table = {
        // Quit: a close request, handled by the close sequence
        {10, [](w& m) { QMetaObject::invokeMethod(&m, "close", Qt::QueuedConnection); }},
        {59, [](w& m) { m.session_.app().request_stop_sand(); }},
        {48, [](w& m) { m.session_.app().make_noise_on_input(); }},
        {38, [](w& m) { show_matrix(m.session_, 38, "Response Matrix"); }},
        {39, [](w& m) { show_matrix(m.session_, 39, "Matrix U"); }},
        {40, [](w& m) { show_matrix(m.session_, 40, "Matrix V"); }},
        {3, [](w& m) { m.session_.app().load_parameter_file(); }},
        {4, [](w& m) { m.session_.app().save_parameter_file(); }},
        {45, [](w& m) { m.protocol_->reset(); }},
        {26, [](w& m) { m.save_protocol(); }},
        {82, [](w& m) { m.session_.ui().close_graphics_windows(); }},
        {50,
         [](w& m) {
             if (!m.session_.app().ws().response_matrix()) {
                 write_protocol(":-( no response matrix");
                 return;
             }
             m.run_dialog(50);
         }},
        {23, [](w& m) { m.run_dialog(23); }},
        {14, [](w& m) { m.run_dialog(14); }},
        {17, [](w& m) { m.run_dialog(17); }},
        {57, [](w& m) { m.run_dialog(57); }},
        {2301, [](w& m) { m.run_dialog(2301); }},
        {calibrate_item, [](w& m) { m.ask_calibration(); }},
    };
    return table;
}

bool main_window::has_action(int id) {
    return worker_command_of(id) || is_help_menu_item(id) || local_actions().count(id) != 0;
}

void main_window::dispatch(int id) {
    if (closing_) return;
    emit command_chosen(id);
    if (const auto w = worker_command_of(id)) {
        session_.ui().set_question_help(main_help_panel(id));
        poster_(worker_message(w->message, w->mp1));
        return;
    }
    if (run_help_menu_item(id, session_.help(), [this](int panel) { show_help(panel); })) return;
    if (const auto it = local_actions().find(id); it != local_actions().end()) it->second(*this);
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
    const desktop_dialogs::dialog* dialog = id == 23     ? &d.about
                                            : id == 14   ? &d.paths
                                            : id == 17   ? &d.option_notebook
                                            : id == 50   ? &d.base_vector
                                            : id == 2301 ? &d.detector_response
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

void main_window::keyboard_batch() {
    QAction* all = action(53);
    if (closing_ || !all || !all->isEnabled()) return;
    const to_do_list r = session_.app().record().get();
    if (r.save_spectrum) {
        // The files the batch would write over: one result file per "*.asc" of the input
        // directory, in the output directory.
        const std::string out = field_text(r.output_path);
        int existing = 0;
        for (const std::string& in : find_files(field_text(r.input_path), "*.asc"))
            if (QFileInfo::exists(QFile::decodeName(output_file_name(in, out).c_str()))) ++existing;
        if (existing > 0) {
            QMessageBox box(
                QMessageBox::Question, "Quorvane",
                QStringLiteral("Unfolding all spectra replaces %1 result file%2 in "
                               "%3. Start the batch?")
                    .arg(existing)
                    .arg(existing == 1 ? "" : "s")
                    .arg(out.empty() ? QDir::currentPath() : QFile::decodeName(out.c_str())),
                QMessageBox::Yes | QMessageBox::No, this);
            box.setObjectName("question_box");
            box.setDefaultButton(QMessageBox::No);
            if (box.exec() != QMessageBox::Yes) return;
        }
    }
    dispatch(53);
}

void main_window::save_protocol() {
    protocol_->flush();
    file_dialog d{"save protocol", "save", "protocol.txt", false};
    const std::optional<std::string> name = session_.ui().run_file_dialog(d, false, nullptr);
    if (!name) return;
    const QByteArray text = protocol_->toPlainText().toUtf8() + '\n';
    atomic_file file(*name);
    if (!file.stream() || !file.write(text.constData(), std::size_t(text.size())) ||
        !file.commit()) {
        write_protocolf(":-( protocol not saved in %s: %s", name->c_str(), std::strerror(errno));
        return;
    }
    write_protocolf(":-) protocol saved in %s", name->c_str());
}

void main_window::fill_recent_files(QMenu* menu) {
    menu->clear();
    const std::vector<recent_file> files = recent_files();
    menu->setEnabled(!files.empty());
    int k = 0;
    for (const recent_file& f : files) {
        QAction* a = menu->addAction(QStringLiteral("&%1 %2").arg(++k % 10).arg(f.path));
        a->setObjectName(QStringLiteral("recent_%1").arg(k));
        a->setToolTip(QString::fromStdString(f.dialog_title));
        const std::string title = f.dialog_title;
        const QString path = f.path;
        connect(a, &QAction::triggered, this, [this, title, path] { open_file(title, path); });
    }
}

void main_window::open_file(const std::string& dialog_title, const QString& path) {
    const std::optional<open_command> c = open_command_of(dialog_title);
    if (closing_ || !c || !session_.app().has_command(c->message)) return;
    if (!QFileInfo(path).isFile()) {
        write_protocolf(":-( %s: the file is no longer there", QFile::encodeName(path).constData());
        return;
    }
    add_recent_file(dialog_title, path);
    session_.ui().preset_file(dialog_title, QFile::encodeName(path).toStdString());
    poster_(worker_message(c->message, c->mp1));
}

void main_window::dragEnterEvent(QDragEnterEvent* event) {
    if (!closing_ && event->mimeData()->hasUrls())
        for (const QUrl& url : event->mimeData()->urls())
            if (url.isLocalFile()) {
                event->acceptProposedAction();
                return;
            }
}

void main_window::dropEvent(QDropEvent* event) {
    // Each dropped file by what it holds, in the order dropped (the worker runs them in turn).
    bool taken = false;
    for (const QUrl& url : event->mimeData()->urls()) {
        if (!url.isLocalFile()) continue;
        const QString path = url.toLocalFile();
        const std::optional<open_command> c = dropped_file_command(path);
        if (!c) {
            write_protocolf(":-( %s cannot be read", QFile::encodeName(path).constData());
            continue;
        }
        open_file(c->dialog_title, path);
        taken = true;
    }
    if (taken) event->acceptProposedAction();
}

void main_window::closeEvent(QCloseEvent* event) {
    if (!closing_ && session_.app().worker_busy()) {
        // A close while a computation runs asks once; the computation stops if the user quits.
        if (asking_to_quit_) {
            event->ignore();
            return;
        }
        asking_to_quit_ = true;
        QMessageBox box(QMessageBox::Question, "Quorvane",
                        "A computation is running. Quit anyway? It is stopped, and what it has "
                        "not written yet is lost.",
                        QMessageBox::Yes | QMessageBox::No, this);
        box.setObjectName("question_box");
        box.setDefaultButton(QMessageBox::No);
        const bool quit = box.exec() == QMessageBox::Yes;
        asking_to_quit_ = false;
        if (!quit) {
            event->ignore();
            return;
        }
    }
    if (!closing_) {
        closing_ = true;
        session_.close();
        emit session_closed();
    }
    event->accept();
}

} // namespace qv
