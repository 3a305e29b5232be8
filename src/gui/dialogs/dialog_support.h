// What the small dialogs of the desktop program share: the dialog base (named by its id,
// centred on the screen when it first shows, keys that no control takes optionally swallowed,
// its help button), controls named by their ids, the "%li" / "%lf" conversions of the entry
// fields, and the text fields of the parameter record with their length checks.
#pragma once

#include <QDialog>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

class QCheckBox;
class QHBoxLayout;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace qv {

class desktop_session;
class graphics_window;

// The session whose windows a dialog of the menus is opened from: the main window's or a
// graphics window's, found from the parent widget upwards; null when there is none.
desktop_session* session_of(QWidget* widget);

// Moves w, without changing its size, to the middle of its screen (integer halves of the
// differences), puts it on top and activates it.
void centre_on_screen(QWidget* w);

// Names a control by its id ("control_1703").
template <class W>
W* named(W* w, int id) {
    w->setObjectName(QStringLiteral("control_%1").arg(id));
    return w;
}
QPushButton* make_button(int id, const QString& text);
QCheckBox* make_check(int id, const QString& text);
QRadioButton* make_radio(int id, const QString& text);
QSpinBox* make_spin(int id, int minimum, int maximum);
QLineEdit* make_entry(int id, int max_length);

// Shows the help panel of a dialog's help button or control: its own page, else the panel the
// help table gives for the id, else the box "No Help available for this topic!".
void show_dialog_help(desktop_session* session, int id, QWidget* parent);
// The dialog's help: its Help button and F1 anywhere in the dialog run show.
void connect_help(QWidget* dialog, QPushButton* help_button, const std::function<void()>& show);
// The same with show_dialog_help for the button's id; F1 in a group whose widget carries the
// property "help_panel" (a group with a page of its own) shows that panel instead.
void connect_help(QWidget* dialog, QPushButton* help_button, desktop_session* session, int id);
// The "help_panel" of the focused control's nearest group inside dialog, or nothing.
std::optional<int> focused_help_panel(QWidget* dialog);

// The row of buttons at the foot of a dialog: `ok_text` (id 1, the default button), Cancel
// (id 2; it rejects the dialog), a stretch and Help (help_id; it and F1 anywhere in the dialog
// show the dialog's help). Other buttons go into the layout between them.
struct button_row {
    QPushButton* ok;
    QPushButton* cancel;
    QPushButton* help;
    QHBoxLayout* layout;
};
button_row make_button_row(QDialog* dialog, desktop_session* session, int help_id,
                           const QString& ok_text = QStringLiteral("OK"));

class program_dialog : public QDialog {
    Q_OBJECT
public:
    program_dialog(QWidget* parent, int id, const QString& title);

    // Swallowed keys: Esc and Enter outside a button do not end the dialog.
    void set_swallow_keys(bool on) { swallow_keys_ = on; }
    bool swallows_keys() const { return swallow_keys_; }

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool swallow_keys_ = false;
    bool centred_ = false;
};

// A message box of the program (caption "Quorvane", OK), modal over parent.
void program_message_box(QWidget* parent, const QString& text);

// ---- entry fields ----

// sscanf(text, "%li"): the number at the start of the first max_chars characters (leading
// white space skipped, base by prefix: 0x hexadecimal, 0 octal), as a 32-bit long; values
// beyond its range become its limits. Nothing when no number starts there.
std::optional<std::int32_t> scan_long(const QString& text, int max_chars);
// sscanf(text, "%lf") in the C conventions (a point as the decimal separator).
std::optional<double> scan_double(const QString& text, int max_chars);
// printf with one long or one double, in the C conventions.
QString format_long(std::int32_t value);
QString format_double(const char* format, double value);

// ---- text fields of the records ----

// A name as the program's files hold it (the local encoding) and back.
std::string local_name(const QString& text);
QString display_name(std::string_view name);

// The text before the first zero of a field.
template <std::size_t N>
QString field_string(const std::array<char, N>& field) {
    std::size_t n = 0;
    while (n < N && field[n] != '\0') ++n;
    return display_name(std::string_view(field.data(), n));
}
// Stores name into a field with its terminating zero; false (field unchanged) when it does
// not fit (more than N - 1 bytes).
template <std::size_t N>
bool store_field(std::array<char, N>& field, std::string_view name) {
    if (name.size() > N - 1) return false;
    field.fill('\0');
    name.copy(field.data(), name.size());
    return true;
}

// A file or directory name that fits `limit` bytes: the name itself, or else its name
// relative to the current directory when that fits; nothing when neither does.
std::optional<std::string> fitting_name(const std::string& name, std::size_t limit);
// The box that refuses a name longer than its field.
void refuse_long_name(QWidget* parent, const std::string& name, std::size_t limit);

} // namespace qv
