#include "gui/dialogs/notebook/notebook_page.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "gui/desktop.h"
#include "gui/dialogs/filter_dialog.h"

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
