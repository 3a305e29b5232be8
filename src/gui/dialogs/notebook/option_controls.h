// The controls of the reserved block's options on one page of the option notebook, made from
// the options' rows (model/reserved_options.def): a titled group per group the rows name, each
// control named control_<id>, with the option's help line as its tooltip and F1 to its panel.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/to_do_list.h"

class QButtonGroup;
class QGroupBox;
class QWidget;

namespace qv {

class option_controls {
public:
    // The controls of the page with that dialog id, shown from r.
    option_controls(int page, const to_do_list& r);

    // The group of that title, for the page to place; null when the page has none.
    QGroupBox* take(std::string_view title);
    // The groups the page did not take, in the order of their rows: a group a new row brings
    // shows without the page knowing it.
    std::vector<QGroupBox*> rest() const;

    // Stores the controls into r. An option is written (with the block's marker) only when its
    // value changes, so that a record without the options stays byte for byte as it was.
    void store(to_do_list& r) const;

private:
    struct control {
        const option_row* row;
        QWidget* widget;      // the check box, spin button or entry
        QButtonGroup* radios; // radio buttons: their group (ids are the values)
    };
    struct group {
        std::string title;
        QGroupBox* box;
        int line = -1, column = 0;
        bool taken = false;
    };
    void add(const option_row& row, const to_do_list& r);
    group& group_of(const option_row& row);
    const control* control_of(std::string_view name) const;

    std::vector<control> controls_;
    std::vector<group> groups_;
};

} // namespace qv
