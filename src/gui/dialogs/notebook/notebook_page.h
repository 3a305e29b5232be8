// What the pages of the option notebook share: the page interface, the spin button over a
// list of texts, and the helpers that show a field in a control and store it back.
#pragma once

#include <QSpinBox>
#include <QStringList>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "gui/dialogs/dialog_support.h"
#include "model/to_do_list.h"

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;

namespace qv {

class desktop_session;

// A spin button over a list of texts; its value is the index of the text shown.
class array_spin_box : public QSpinBox {
    Q_OBJECT
public:
    explicit array_spin_box(QStringList items, QWidget* parent = nullptr);

protected:
    QString textFromValue(int value) const override;
    int valueFromText(const QString& text) const override;
    QValidator::State validate(QString& text, int& pos) const override;

private:
    QStringList items_;
};

// A spin button of a field: what the user types stays as typed, also outside the limits or not
// a number, so that OK can name the field and its range instead of clamping or dropping it, and
// so that turning to another page and back shows it unchanged. A stored value that the limits
// exclude (0 for a field that starts at 1) is shown and kept as it is until the user edits the
// control: the spin button itself takes any whole number, and only the arrows, the keys and
// OK know the field's limits.
class checked_spin_box : public QSpinBox {
    Q_OBJECT
public:
    checked_spin_box(std::string_view field, int minimum, int maximum);
    // The field's name, as `set` knows it.
    const std::string& field() const { return field_; }
    // The field's limits.
    int lowest() const { return lowest_; }
    int highest() const { return highest_; }
    // The text is a whole number inside the limits, or the value the page was shown with.
    bool holds_value() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    void stepBy(int steps) override;

protected:
    StepEnabled stepEnabled() const override;
    QValidator::State validate(QString& text, int& pos) const override;
    void focusOutEvent(QFocusEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The text is what the control showed when its page first appeared.
    bool untouched() const;
    // The spin button puts its value back into its text at these moments; a text that is not a
    // value inside the limits stays as the user left it.
    template <class F>
    void keeping_text(F&& base);

    std::string field_;
    int lowest_, highest_;
    QSize size_hint_, minimum_size_hint_;
    QString shown_text_;
    bool shown_ = false;
};

// One page: a dialog of its own inside the notebook.
class notebook_page : public QWidget {
    Q_OBJECT
public:
    notebook_page(int id, const QString& title);
    // Stores the controls into r (only this page's fields; a field whose control holds
    // nothing storable keeps its value).
    virtual void store(to_do_list& r) const = 0;
    // False, after a box that names the field and the values it takes, when a control holds
    // what its field cannot take: a checked spin button outside its limits, or an edited entry
    // of a field (see checked_entry) that does not convert or lies outside the field's limits.
    virtual bool storable();
};

// F1 on a page's controls: the page's help (panel), and in a group the group's own page or else
// its section of the page's help.
void give_help_sections(notebook_page* page, int panel);

// The text of the SAND II page's "use SAND II" (104) for an unfolding method: "use MLEM" for
// MLEM, whose iteration the same field switches.
QString use_iteration_text(int unfold_method);

// The pages in tab order, filled from r.
notebook_page* make_method_page(desktop_session& session, const to_do_list& r);
notebook_page* make_sand_page(desktop_session& session, const to_do_list& r);
notebook_page* make_dose_page(const to_do_list& r);
notebook_page* make_output_page(const to_do_list& r);
notebook_page* make_matrix_page(desktop_session& session, const to_do_list& r);

namespace notebook {

checked_spin_box* make_checked_spin(int id, std::string_view field, int minimum, int maximum);
// An entry field of a field of the record: OK refuses an edited text that `set` would refuse.
QLineEdit* checked_entry(int id, std::string_view field);
// An entry field of a field that the page reads with a C conversion ("%li" with its base
// prefixes, "%lf"): OK refuses an edited text that is not one number of that conversion as a
// whole ("1,5", "many", a number beyond the field's type) or whose number lies outside the
// field's limits, with the same words as `set`.
enum class conversion { whole, real };
QLineEdit* converted_entry(int id, std::string_view field, conversion how);

// A group box whose controls have a help page of their own: F1 on any of them opens it.
QGroupBox* help_group(const QString& title, int panel);

// The options of the reserved block: written (with the block's marker) only when they change,
// so that a record without them stays byte for byte as it was.
void show_option_flag(QCheckBox* box, const to_do_list& r, extension_bit bit);
void store_option_flag(to_do_list& r, extension_bit bit, const QCheckBox* box);
void store_option_int(to_do_list& r, std::size_t offset, std::int32_t value);
// A float32 option in an entry (shown with every digit it has); stored when edited.
void show_option_real(QLineEdit* entry, double value);
void store_option_real(to_do_list& r, const QLineEdit* entry);

void show_flag(QCheckBox* box, std::int32_t flag);
std::int32_t flag_of(const QCheckBox* box);

// A group of radio buttons whose ids are the values of one field.
QButtonGroup* radio_group(QWidget* owner,
                          std::initializer_list<std::pair<QRadioButton*, int>> buttons);
void show_choice(QButtonGroup* group, int value);
// The checked value, or the old one when nothing is checked.
int checked_or(const QButtonGroup* group, int old);
template <class T>
void store_choice(const QButtonGroup* group, T& field) {
    field = T(checked_or(group, int(field)));
}

// An entry field that shows its field through a conversion which may round it ("%10.3lf"):
// the text as shown is remembered, and a text the user did not change stores nothing, so that
// viewing a page keeps every field exactly as it was.
void show_text(QLineEdit* entry, const QString& text);
bool text_edited(const QLineEdit* entry);

QHBoxLayout* row_of(std::initializer_list<QWidget*> widgets, bool stretch = true);
QLabel* label(const QString& text);

// "Smoothing Parameters": the filter dialog on one of the record's filter records, which it
// changes at once.
QPushButton* smoothing_button(desktop_session& session, int id,
                              smoothing_parameters to_do_list::*field, QWidget* owner);

} // namespace notebook

} // namespace qv
