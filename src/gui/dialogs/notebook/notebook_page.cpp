#include "gui/dialogs/notebook/notebook_page.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "gui/desktop.h"
#include "gui/dialogs/filter_dialog.h"
#include "gui/help.h"

namespace qv {

array_spin_box::array_spin_box(QStringList items, QWidget* parent)
    : QSpinBox(parent), items_(std::move(items)) {
    setRange(0, int(items_.size()) - 1);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QString array_spin_box::textFromValue(int value) const {
    return value >= 0 && value < int(items_.size()) ? items_[value] : QString();
}

int array_spin_box::valueFromText(const QString& text) const {
    const int k = int(items_.indexOf(text.trimmed()));
    return k >= 0 ? k : value();
}

QValidator::State array_spin_box::validate(QString& text, int&) const {
    const QString t = text.trimmed();
    if (items_.contains(t)) return QValidator::Acceptable;
    for (const QString& item : items_)
        if (item.startsWith(t)) return QValidator::Intermediate;
    return QValidator::Invalid;
}

namespace {

// The box that refuses a value, with the values the field takes (the table of `set`'s limits,
// else the range of the field's type).
// The notebook turns to the page of a control.
void turn_to_control(QWidget* control) {
    QTabWidget* tabs = nullptr;
    for (QWidget* w = control; w && !tabs; w = w->parentWidget())
        tabs = qobject_cast<QTabWidget*>(w);
    if (!tabs) return;
    for (QWidget* w = control; w && w != tabs; w = w->parentWidget())
        if (tabs->indexOf(w) >= 0) tabs->setCurrentWidget(w);
}

void refuse_value(QWidget* control, std::string_view field, const QString& text) {
    turn_to_control(control);
    const field_info* f = find_field(field);
    std::string allowed = "a number";
    if (f) {
        if (auto limits = field_limit_problem(*f, "nan"))
            allowed = *limits;
        else if (f->type == field_type::int32)
            allowed = "a whole number from -2147483648 to 2147483647";
        else if (f->type == field_type::real32 || f->type == field_type::real)
            allowed = "a finite number";
    }
    program_message_box(control->window(),
                        QStringLiteral(":-( %1: '%2' is not allowed; the field takes %3.")
                            .arg(QString::fromUtf8(field.data(), qsizetype(field.size())), text,
                                 QString::fromStdString(allowed)));
    control->setFocus();
}

// What `set` says of a text for a field: nothing when it takes it.
bool field_takes(std::string_view field, const QString& text) {
    const field_info* f = find_field(field);
    if (!f) return false;
    const std::string value = text.trimmed().toStdString();
    to_do_list scratch;
    return set_field(scratch, *f, value) && !field_limit_problem(*f, value);
}

// The same for a text that the page reads with its conversion: the whole text one number.
bool converted_takes(std::string_view field, const QString& text, notebook::conversion how) {
    const field_info* f = find_field(field);
    if (!f) return false;
    const std::string t = text.trimmed().toStdString();
    if (t.empty()) return false;
    char* end = nullptr;
    errno = 0;
    std::string value;
    if (how == notebook::conversion::whole) {
        const long long v = std::strtoll(t.c_str(), &end, 0);
        if (errno != 0 || *end != '\0' || v < std::numeric_limits<std::int32_t>::min() ||
            v > std::numeric_limits<std::int32_t>::max())
            return false;
        value = std::to_string(v);
    } else {
        const double v = std::strtod(t.c_str(), &end);
        if (*end != '\0' || !std::isfinite(v)) return false;
        value = format_double("%.17g", v).toStdString();
    }
    return !field_limit_problem(*f, value);
}

} // namespace

checked_spin_box::checked_spin_box(std::string_view field, int minimum, int maximum)
    : field_(field), lowest_(minimum), highest_(maximum) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // As wide as the limits need, although the control takes any whole number.
    setRange(minimum, maximum);
    size_hint_ = QSpinBox::sizeHint();
    minimum_size_hint_ = QSpinBox::minimumSizeHint();
    setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
}

QSize checked_spin_box::sizeHint() const {
    return size_hint_;
}
QSize checked_spin_box::minimumSizeHint() const {
    return minimum_size_hint_;
}

bool checked_spin_box::untouched() const {
    return shown_ && lineEdit()->text() == shown_text_;
}

bool checked_spin_box::holds_value() const {
    if (untouched()) return true;
    bool ok = false;
    const int v = cleanText().trimmed().toInt(&ok);
    return ok && v >= lowest_ && v <= highest_;
}

void checked_spin_box::stepBy(int steps) {
    // The arrows move inside the limits; from a value outside them, to the nearer limit.
    bool ok = false;
    const long long now = cleanText().trimmed().toLongLong(&ok);
    const long long from = ok ? now : value();
    long long to = from + steps;
    if (from < lowest_) to = lowest_;
    if (from > highest_) to = highest_;
    setValue(int(std::clamp<long long>(to, lowest_, highest_)));
    selectAll();
}

QAbstractSpinBox::StepEnabled checked_spin_box::stepEnabled() const {
    bool ok = false;
    const long long v = cleanText().trimmed().toLongLong(&ok);
    if (!ok) return StepUpEnabled | StepDownEnabled;
    StepEnabled e = StepNone;
    if (v < highest_ || v > highest_) e |= StepUpEnabled;
    if (v > lowest_ || v < lowest_) e |= StepDownEnabled;
    return e;
}

QValidator::State checked_spin_box::validate(QString& text, int& pos) const {
    const QValidator::State s = QSpinBox::validate(text, pos);
    return s == QValidator::Invalid ? QValidator::Intermediate : s;
}

template <class F>
void checked_spin_box::keeping_text(F&& base) {
    const bool keep = !holds_value() || untouched();
    const QString text = lineEdit()->text();
    base();
    if (keep && lineEdit()->text() != text) lineEdit()->setText(text);
}

void checked_spin_box::focusOutEvent(QFocusEvent* event) {
    keeping_text([&] { QSpinBox::focusOutEvent(event); });
}

void checked_spin_box::hideEvent(QHideEvent* event) {
    keeping_text([&] { QSpinBox::hideEvent(event); });
}

void checked_spin_box::showEvent(QShowEvent* event) {
    if (!shown_) {
        // The value the page was filled with: kept until the user edits the control.
        shown_ = true;
        QSpinBox::showEvent(event);
        shown_text_ = lineEdit()->text();
        return;
    }
    keeping_text([&] { QSpinBox::showEvent(event); });
}

void checked_spin_box::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !holds_value()) {
        event->ignore(); // to the dialog, whose default button is OK
        return;
    }
    QSpinBox::keyPressEvent(event);
}

bool notebook_page::storable() {
    for (checked_spin_box* spin : findChildren<checked_spin_box*>()) {
        if (spin->holds_value()) continue;
        refuse_value(spin, spin->field(), spin->cleanText());
        return false;
    }
    for (QLineEdit* entry : findChildren<QLineEdit*>()) {
        const QVariant field = entry->property("field");
        if (!field.isValid() || !notebook::text_edited(entry)) continue;
        const std::string name = field.toString().toStdString();
        const QVariant how = entry->property("conversion");
        if (how.isValid() ? converted_takes(name, entry->text(), notebook::conversion(how.toInt()))
                          : field_takes(name, entry->text()))
            continue;
        refuse_value(entry, name, entry->text());
        return false;
    }
    return true;
}

void give_help_sections(notebook_page* page, int panel) {
    page->setProperty("help_panel", panel);
    const int dialog = page->objectName().mid(7).toInt(); // "dialog_1700"
    for (QGroupBox* group : page->findChildren<QGroupBox*>()) {
        if (group->property("help_panel").isValid()) continue; // a page of its own
        if (const auto section = notebook_group_panel(dialog, group->title()))
            group->setProperty("help_panel", *section);
    }
}

notebook_page::notebook_page(int id, const QString& title) {
    setObjectName(QStringLiteral("dialog_%1").arg(id));
    setWindowTitle(title);
    // The page is filled with the colour of entry fields.
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, p.color(QPalette::Base));
    setPalette(p);
}

namespace notebook {

checked_spin_box* make_checked_spin(int id, std::string_view field, int minimum, int maximum) {
    return named(new checked_spin_box(field, minimum, maximum), id);
}

QLineEdit* checked_entry(int id, std::string_view field) {
    QLineEdit* e = make_entry(id, 0);
    e->setProperty("field", QString::fromUtf8(field.data(), qsizetype(field.size())));
    return e;
}

QLineEdit* converted_entry(int id, std::string_view field, conversion how) {
    QLineEdit* e = checked_entry(id, field);
    e->setProperty("conversion", int(how));
    return e;
}

QGroupBox* help_group(const QString& title, int panel) {
    auto* g = new QGroupBox(title);
    g->setProperty("help_panel", panel);
    return g;
}

void show_option_flag(QCheckBox* box, const to_do_list& r, extension_bit bit) {
    box->setChecked(extension_flag(r, bit));
}
void store_option_flag(to_do_list& r, extension_bit bit, const QCheckBox* box) {
    if (box->isChecked() != extension_flag(r, bit)) set_extension_flag(r, bit, box->isChecked());
}
void store_option_int(to_do_list& r, std::size_t offset, std::int32_t value) {
    if (value != extension_field(r, offset)) set_extension_field(r, offset, value);
}
void show_option_real(QLineEdit* entry, double value) {
    show_text(entry, format_double("%.9g", value));
}
void store_option_real(to_do_list& r, const QLineEdit* entry) {
    if (!text_edited(entry)) return;
    if (const field_info* f = find_field(entry->property("field").toString().toStdString()))
        set_field(r, *f, entry->text().trimmed().toStdString());
}

void show_flag(QCheckBox* box, std::int32_t flag) {
    box->setChecked(flag != 0);
}
std::int32_t flag_of(const QCheckBox* box) {
    return box->isChecked() ? 1 : 0;
}

QButtonGroup* radio_group(QWidget* owner,
                          std::initializer_list<std::pair<QRadioButton*, int>> buttons) {
    auto* group = new QButtonGroup(owner);
    for (const auto& [button, value] : buttons) group->addButton(button, value);
    return group;
}
void show_choice(QButtonGroup* group, int value) {
    if (QAbstractButton* b = group->button(value)) b->setChecked(true);
}
int checked_or(const QButtonGroup* group, int old) {
    const int id = group->checkedId();
    return id >= 0 ? id : old;
}

void show_text(QLineEdit* entry, const QString& text) {
    entry->setText(text);
    entry->setProperty("shown_text", text);
}
bool text_edited(const QLineEdit* entry) {
    return entry->text() != entry->property("shown_text").toString();
}

QHBoxLayout* row_of(std::initializer_list<QWidget*> widgets, bool stretch) {
    auto* row = new QHBoxLayout;
    for (QWidget* w : widgets) row->addWidget(w);
    if (stretch) row->addStretch();
    return row;
}

QLabel* label(const QString& text) {
    return new QLabel(text);
}

namespace {

// The record is told first that no window belongs to the filter record.
void edit_smoothing(desktop_session& session, smoothing_parameters to_do_list::*field,
                    QWidget* owner) {
    shared_record& record = session.app().record();
    smoothing_parameters p = record.modify([field](to_do_list& r) {
        (r.*field).window = 0;
        return r.*field;
    });
    run_filter_dialog(owner, &session, &p, nullptr, [&record, &p, field] {
        record.modify([&p, field](to_do_list& r) {
            smoothing_parameters& q = r.*field;
            q.kind = p.kind;
            q.points = p.points;
            q.points_left = p.points_left;
            q.points_right = p.points_right;
            q.order_derivative = p.order_derivative;
            q.order_polynomial = p.order_polynomial;
        });
    });
}

} // namespace

QPushButton* smoothing_button(desktop_session& session, int id,
                              smoothing_parameters to_do_list::*field, QWidget* owner) {
    auto* b = make_button(id, "Smoothing Parameters");
    QObject::connect(b, &QPushButton::clicked, owner,
                     [&session, field, owner] { edit_smoothing(session, field, owner); });
    return b;
}

} // namespace notebook

} // namespace qv
