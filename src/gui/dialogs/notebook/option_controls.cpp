#include "gui/dialogs/notebook/option_controls.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

#include "gui/dialogs/notebook/notebook_page.h"

namespace qv {

namespace {

using namespace notebook;

// The parts of a label: "caption|first|second" (radio buttons) or "caption|unit".
QStringList label_parts(const option_row& row) {
    return QString::fromUtf8(row.label).split('|');
}

} // namespace

option_controls::group& option_controls::group_of(const option_row& row) {
    for (group& g : groups_)
        if (g.title == row.group) return g;
    QGroupBox* box = help_group(QString::fromUtf8(row.group), row.panel);
    new QGridLayout(box);
    groups_.push_back({row.group, box});
    return groups_.back();
}

const option_controls::control* option_controls::control_of(std::string_view name) const {
    for (const control& c : controls_)
        if (c.row->name == name) return &c;
    return nullptr;
}

option_controls::option_controls(int page, const to_do_list& r) {
    for (const option_row& row : reserved_option_rows) {
        if (row.page != page || row.kind == option_control::none || *row.turns_on) continue;
        add(row, r);
        // A value that counts only with this flag follows its check box.
        for (const option_row& value : reserved_option_rows)
            if (value.page == page && value.kind != option_control::none &&
                std::string_view(value.turns_on) == row.name)
                add(value, r);
    }
}

void option_controls::add(const option_row& row, const to_do_list& r) {
    group& g = group_of(row);
    auto* grid = static_cast<QGridLayout*>(g.box->layout());
    if (row.below || g.line < 0) {
        ++g.line;
        g.column = 0;
    }
    const auto place = [&](QWidget* w) { grid->addWidget(w, g.line, g.column++); };
    const QStringList parts = label_parts(row);
    const QString caption = parts.value(0);
    const QString help = QString::fromUtf8(row.help);
    control c{&row, nullptr, nullptr};
    switch (row.kind) {
    case option_control::check: {
        auto* box = make_check(row.control, caption);
        box->setChecked(extension_flag(r, extension_bit(row.bit)));
        c.widget = box;
        break;
    }
    case option_control::radios: {
        if (!caption.isEmpty()) place(label(caption));
        c.radios = new QButtonGroup(g.box);
        for (qsizetype k = 1; k < parts.size(); ++k) {
            auto* button = make_radio(row.control + int(k) - 1, parts[k]);
            button->setToolTip(help);
            button->setProperty("help_panel", row.panel);
            c.radios->addButton(button, int(k) - 1);
            place(button);
        }
        show_choice(c.radios, option_int(r, row));
        break;
    }
    case option_control::spin: {
        if (!caption.isEmpty()) place(label(caption));
        const int low = row.how == limit_rule::off_or_range ? 0 : int(row.low);
        auto* spin = make_checked_spin(row.control, row.name, low, int(row.high));
        spin->setValue(option_int(r, row));
        c.widget = spin;
        break;
    }
    case option_control::entry: {
        if (!caption.isEmpty()) place(label(caption));
        QLineEdit* entry = checked_entry(row.control, row.name);
        entry->setMaximumWidth(110);
        if (row.type == field_type::real32) {
            show_option_real(entry, option_real(r, row));
        } else {
            entry->setMaxLength(11);
            show_text(entry, format_long(option_int(r, row)));
        }
        c.widget = entry;
        break;
    }
    case option_control::none:
        break;
    }
    if (c.widget) {
        c.widget->setToolTip(help);
        c.widget->setProperty("help_panel", row.panel);
        place(c.widget);
    }
    if (parts.size() > 1 && row.kind != option_control::radios) place(label(parts[1]));
    grid->setColumnStretch(grid->columnCount(), 1);
    controls_.push_back(c);
}

QGroupBox* option_controls::take(std::string_view title) {
    for (group& g : groups_) {
        if (g.title != title) continue;
        g.taken = true;
        return g.box;
    }
    return nullptr;
}

std::vector<QGroupBox*> option_controls::rest() const {
    std::vector<QGroupBox*> out;
    for (const group& g : groups_)
        if (!g.taken) out.push_back(g.box);
    return out;
}

void option_controls::store(to_do_list& r) const {
    for (const control& c : controls_) {
        const option_row& row = *c.row;
        switch (row.kind) {
        case option_control::check:
            store_option_flag(r, extension_bit(row.bit), static_cast<QCheckBox*>(c.widget));
            break;
        case option_control::radios:
            store_option_int(r, row.offset, checked_or(c.radios, option_int(r, row)));
            break;
        case option_control::spin: {
            // A value that counts only with its flag is written only with the flag checked.
            if (*row.turns_on) {
                const control* flag = control_of(row.turns_on);
                const bool on =
                    flag ? static_cast<QCheckBox*>(flag->widget)->isChecked()
                         : extension_flag(r, extension_bit(find_option(row.turns_on)->bit));
                if (!on) break;
            }
            int v = static_cast<QSpinBox*>(c.widget)->value();
            // Off, or at least the lowest value that counts (one replica is no spread: two).
            if (row.how == limit_rule::off_or_range && v > 0 && v < row.low) v = int(row.low);
            store_option_int(r, row.offset, v);
            break;
        }
        case option_control::entry: {
            auto* entry = static_cast<QLineEdit*>(c.widget);
            if (row.type == field_type::real32) {
                store_option_real(r, entry);
            } else if (text_edited(entry)) {
                if (const auto v = scan_long(entry->text(), 11))
                    store_option_int(r, row.offset, *v);
            }
            break;
        }
        case option_control::none:
            break;
        }
    }
}

} // namespace qv
