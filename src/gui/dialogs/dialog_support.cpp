#include "gui/dialogs/dialog_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShortcut>
#include <QSpinBox>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "files/c_locale.h"
#include "gui/desktop.h"
#include "gui/help.h"
#include "gui/windows/graphics_window.h"
#include "gui/windows/main_window.h"

namespace qv {

namespace {

// Help buttons of dialogs that have no page of their own, and the page that covers them.
std::optional<int> covering_panel(int id) {
    switch (id) {
    case 512: // the filter dialog
    case 501: // its Savitzky-Golay parameters
        return 33;
    }
    return std::nullopt;
}

} // namespace

desktop_session* session_of(QWidget* widget) {
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        if (auto* m = qobject_cast<main_window*>(w)) return &m->session();
        if (auto* g = qobject_cast<graphics_window*>(w)) return &g->session();
    }
    return nullptr;
}

void centre_on_screen(QWidget* w) {
    QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        const QSize s = screen->geometry().size();
        const QRect frame = w->frameGeometry();
        const int width = std::max(frame.width(), w->width());
        const int height = std::max(frame.height(), w->height());
        w->move(screen->geometry().x() + (s.width() - width) / 2,
                screen->geometry().y() + (s.height() - height) / 2);
    }
    w->raise();
    w->activateWindow();
}

QPushButton* make_button(int id, const QString& text) {
    auto* b = named(new QPushButton(text), id);
    b->setAutoDefault(false);
    return b;
}

QCheckBox* make_check(int id, const QString& text) {
    return named(new QCheckBox(text), id);
}

QRadioButton* make_radio(int id, const QString& text) {
    return named(new QRadioButton(text), id);
}

QSpinBox* make_spin(int id, int minimum, int maximum) {
    auto* s = named(new QSpinBox, id);
    s->setRange(minimum, maximum);
    s->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return s;
}

QLineEdit* make_entry(int id, int max_length) {
    auto* e = named(new QLineEdit, id);
    if (max_length > 0) e->setMaxLength(max_length);
    return e;
}

void show_dialog_help(desktop_session* session, int id, QWidget* parent) {
    help_system* help = session ? session->help() : nullptr;
    if (!help) return;
    if (help->display_panel(id)) return;
    if (const auto panel = main_help_panel(id); panel && help->display_panel(*panel)) return;
    if (const auto panel = covering_panel(id); panel && help->display_panel(*panel)) return;
    // The help manager's own box: no icon.
    QMessageBox box(QMessageBox::NoIcon, "Quorvane", "No Help available for this topic!",
                    QMessageBox::Ok, parent);
    box.setObjectName("message_box");
    box.exec();
}

namespace {

// F1 while the dialog is the active window, whichever control has the focus.
void add_help_key(QWidget* dialog, const std::function<void()>& show) {
    auto* f1 = new QShortcut(QKeySequence(Qt::Key_F1), dialog);
    f1->setObjectName("help_key");
    QObject::connect(f1, &QShortcut::activated, dialog, show);
}

} // namespace

std::optional<int> focused_help_panel(QWidget* dialog) {
    for (QWidget* w = QApplication::focusWidget(); w && w != dialog; w = w->parentWidget())
        if (const QVariant panel = w->property("help_panel"); panel.isValid()) return panel.toInt();
    return std::nullopt;
}

void connect_help(QWidget* dialog, QPushButton* help_button, const std::function<void()>& show) {
    QObject::connect(help_button, &QPushButton::clicked, dialog, show);
    add_help_key(dialog, show);
}

void connect_help(QWidget* dialog, QPushButton* help_button, desktop_session* session, int id) {
    QObject::connect(help_button, &QPushButton::clicked, dialog,
                     [session, id, dialog] { show_dialog_help(session, id, dialog); });
    add_help_key(dialog, [session, id, dialog] {
        show_dialog_help(session, focused_help_panel(dialog).value_or(id), dialog);
    });
}

button_row make_button_row(QDialog* dialog, desktop_session* session, int help_id,
                           const QString& ok_text) {
    button_row row;
    row.ok = make_button(1, ok_text);
    row.ok->setDefault(true);
    row.cancel = make_button(2, "Cancel");
    row.help = make_button(help_id, "Help");
    row.layout = new QHBoxLayout;
    row.layout->addWidget(row.ok);
    row.layout->addWidget(row.cancel);
    row.layout->addStretch();
    row.layout->addWidget(row.help);
    QObject::connect(row.cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect_help(dialog, row.help, session, help_id);
    return row;
}

program_dialog::program_dialog(QWidget* parent, int id, const QString& title) : QDialog(parent) {
    setObjectName(QStringLiteral("dialog_%1").arg(id));
    setWindowTitle(title);
}

void program_dialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (centred_) return;
    centred_ = true;
    centre_on_screen(this);
}

void program_dialog::keyPressEvent(QKeyEvent* event) {
    if (swallow_keys_) {
        switch (event->key()) {
        case Qt::Key_Escape:
        case Qt::Key_Enter:
        case Qt::Key_Return:
            event->accept();
            return;
        }
    }
    QDialog::keyPressEvent(event);
}

void program_message_box(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Warning, "Quorvane", text, QMessageBox::Ok, parent);
    box.setObjectName("message_box");
    box.exec();
}

std::optional<std::int32_t> scan_long(const QString& text, int max_chars) {
    const std::string s = text.left(max_chars).toStdString();
    const char* begin = s.c_str();
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(begin, &end, 0);
    if (end == begin) return std::nullopt;
    // The record's long is 32 bits wide: a value out of its range gives its limit, as the
    // conversion of a 32-bit long does.
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return std::int32_t(v);
}

std::optional<double> scan_double(const QString& text, int max_chars) {
    const std::string s = text.left(max_chars).toStdString();
    c_numeric_scope c_numbers;
    double v = 0.0;
    if (std::sscanf(s.c_str(), "%lf", &v) != 1) return std::nullopt;
    return v;
}

QString format_long(std::int32_t value) {
    return QString::number(value);
}

QString format_double(const char* format, double value) {
    c_numeric_scope c_numbers;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return QString::fromLatin1(buffer);
}

std::string local_name(const QString& text) {
    return QFile::encodeName(text).toStdString();
}

QString display_name(std::string_view name) {
    return QFile::decodeName(QByteArray(name.data(), qsizetype(name.size())));
}

std::optional<std::string> fitting_name(const std::string& name, std::size_t limit) {
    if (name.size() <= limit) return name;
    // The program's directories are taken relative to its working directory, so the same
    // file may be named from there.
    const QString relative = QDir::current().relativeFilePath(display_name(name));
    const std::string r = local_name(relative);
    if (!r.empty() && r.size() <= limit) return r;
    return std::nullopt;
}

void refuse_long_name(QWidget* parent, const std::string& name, std::size_t limit) {
    program_message_box(parent, QStringLiteral(":-( this name is too long: at most %1 characters "
                                               "fit, and it has %2:\n%3\n\nChoose a shorter "
                                               "name, or one in or below the working directory.")
                                    .arg(limit)
                                    .arg(name.size())
                                    .arg(display_name(name)));
}

} // namespace qv
