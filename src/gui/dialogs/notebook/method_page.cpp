// The page "method" (dialog 1700): the input spectrum's zeroing and pre-smoothing, the
// background (flat and measured), the starting values of the iteration and the unfolding method
// with its stop rule and lower energy limit.
#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "gui/desktop.h"
#include "gui/dialogs/notebook/notebook_page.h"
#include "gui/dialogs/notebook/option_controls.h"

namespace qv {

namespace {

using namespace notebook;

class method_page : public notebook_page {
public:
    method_page(desktop_session& session, const to_do_list& r)
        : notebook_page(1700, "starting values for SAND II"), options_(1700, r) {
        subtract_ = make_check(1703, "subtract background");
        view_rest_ = make_check(1705, "view rest");
        avoid_negative_ = make_check(1706, "avoid negative values");
        presmooth_ = make_check(106, "pre smooth");
        view_presmoothed_ = make_check(116, "View");
        zero_first_ = make_check(1702, "set the first ");
        zero_count_ = converted_entry(1708, "zero_first_count", conversion::whole);
        zero_count_->setMaximumWidth(70);
        auto* svd = make_radio(1002, "SVD-Fit");
        auto* inverse = make_radio(1003, "multiply with inverse");
        auto* constant = make_radio(1004, "use constant");
        auto* stripping = make_radio(1005, "stripping");
        method_ = radio_group(this, {{svd, 0}, {inverse, 1}, {constant, 2}, {stripping, 3}});
        constant_ = converted_entry(1701, "start_constant", conversion::real);
        constant_->setMaximumWidth(110);
        percent_ = make_checked_spin(1704, "strip_percent", 1, 100);
        postsmooth_ = make_check(107, "post smooth");
        view_postsmoothed_ = make_check(118, "View");
        view_output_ = make_check(117, "view output");
        view_residuum_ = make_check(1707, "view residuum");
        auto* input = new QGroupBox("input spectrum");
        auto* in = new QGridLayout(input);
        in->addLayout(row_of({zero_first_, zero_count_, label("elements to zero")}), 0, 0, 1, 3);
        in->addWidget(presmooth_, 1, 0);
        in->addWidget(view_presmoothed_, 1, 1);
        in->addWidget(smoothing_button(session, 114, &to_do_list::presmooth_start_par, this), 1, 2);

        auto* background = new QGroupBox("background");
        auto* bg = new QGridLayout(background);
        bg->addWidget(subtract_, 0, 0);
        bg->addWidget(view_rest_, 0, 1);
        bg->addWidget(postsmooth_, 1, 0);
        bg->addWidget(view_postsmoothed_, 1, 1);
        bg->addWidget(smoothing_button(session, 119, &to_do_list::postsmooth_background_par, this),
                      1, 2);

        auto* start = new QGroupBox("starting values (SAND II and MLEM)");
        auto* st = new QGridLayout(start);
        st->addWidget(svd, 0, 0);
        st->addWidget(inverse, 1, 0);
        st->addWidget(constant, 2, 0);
        st->addWidget(constant_, 2, 1);
        st->addWidget(stripping, 3, 0);
        st->addLayout(row_of({percent_, label("%")}), 3, 1);
        st->addWidget(avoid_negative_, 3, 2);
        st->addWidget(view_output_, 4, 0);
        st->addWidget(view_residuum_, 4, 1);
        st->setColumnStretch(3, 1);

        auto* layout = new QVBoxLayout(this);
        layout->addWidget(input);
        layout->addWidget(background);
        layout->addWidget(options_.take("measured background"));
        layout->addWidget(start);
        layout->addWidget(options_.take("unfolding"));
        for (QGroupBox* group : options_.rest()) layout->addWidget(group);
        layout->addStretch();

        show_flag(subtract_, r.subtract_background);
        show_flag(view_rest_, r.view_rest);
        show_flag(avoid_negative_, r.avoid_negative);
        show_flag(presmooth_, r.presmooth_start);
        show_flag(view_presmoothed_, r.view_presmoothed);
        show_flag(zero_first_, r.zero_first);
        show_text(zero_count_, format_long(r.zero_first_count));
        show_choice(method_, r.start_method);
        show_text(constant_, format_double("%lf", r.start_constant));
        percent_->setValue(r.strip_percent);
        show_flag(postsmooth_, r.postsmooth_background);
        show_flag(view_postsmoothed_, r.view_postsmoothed);
        show_flag(view_output_, r.view_start_output);
        show_flag(view_residuum_, r.view_residuum);
    }

    void store(to_do_list& r) const override {
        r.subtract_background = flag_of(subtract_);
        r.view_rest = flag_of(view_rest_);
        r.avoid_negative = flag_of(avoid_negative_);
        r.presmooth_start = flag_of(presmooth_);
        r.view_presmoothed = flag_of(view_presmoothed_);
        r.zero_first = flag_of(zero_first_);
        if (const auto n = scan_long(zero_count_->text(), 48); n && text_edited(zero_count_))
            r.zero_first_count = *n;
        store_choice(method_, r.start_method);
        if (const auto c = scan_double(constant_->text(), 48); c && text_edited(constant_))
            r.start_constant = *c;
        r.strip_percent = percent_->value();
        r.postsmooth_background = flag_of(postsmooth_);
        r.view_postsmoothed = flag_of(view_postsmoothed_);
        r.view_start_output = flag_of(view_output_);
        r.view_residuum = flag_of(view_residuum_);
        options_.store(r);
    }

private:
    QCheckBox *subtract_, *view_rest_, *avoid_negative_, *presmooth_, *view_presmoothed_,
        *zero_first_, *postsmooth_, *view_postsmoothed_, *view_output_, *view_residuum_;
    QLineEdit *zero_count_, *constant_;
    QButtonGroup* method_;
    QSpinBox* percent_;
    option_controls options_; // the reserved block's options of this page
};

} // namespace

notebook_page* make_method_page(desktop_session& session, const to_do_list& r) {
    return new method_page(session, r);
}

} // namespace qv
