// The page "dose" (dialog 1400): the operational quantity, the angles, the table and direction
// of the dose, and the uncertainty.
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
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

class dose_page : public notebook_page {
public:
    explicit dose_page(const to_do_list& r) : notebook_page(1400, "dose"), options_(1400, r) {
        calc_ = make_check(1407, "calculate dose");
        view_ = make_check(1410, "View dose");
        h_star_ = make_radio(1102, QString::fromUtf8("H°(10mm)"));
        h_prime_ = make_radio(1409, QString::fromUtf8("H'(10mm,0°)"));
        hp_007_ = make_radio(1402, "H_p (0,07mm)");
        hp_10_ = make_radio(1403, "H_p (10mm)");
        h_x_ = make_radio(1411, "H_x");
        // One group: one quantity at a time.
        radio_group(this, {{h_star_, 0}, {h_prime_, 1}, {hp_007_, 2}, {hp_10_, 3}, {h_x_, 4}});
        step_ = make_checked_spin(1405, "azimuth_step", 1, 10);
        // "energy [eV]" has no function.
        auto* energy = named(new QSpinBox, 1404);
        inner_ = make_checked_spin(1401, "inner_azimuth", 0, 180);
        outer_ = make_checked_spin(1406, "outer_azimuth", 0, 180);
        // The detector shield has no entries and no function.
        auto* shield = named(new QComboBox, 1408);
        shield->setMinimumWidth(160);
        auto* dose = new QGroupBox("operational quantity");
        auto* q = new QGridLayout(dose);
        q->addWidget(h_star_, 0, 0);
        q->addWidget(h_prime_, 1, 0);
        q->addWidget(h_x_, 2, 0);
        q->addWidget(hp_007_, 0, 1);
        q->addWidget(hp_10_, 1, 1);

        auto* delta = new QGroupBox("delta step");
        auto* d = new QGridLayout(delta);
        d->addWidget(label(QString::fromUtf8("angle [°]")), 0, 0);
        d->addWidget(step_, 0, 1);
        d->addWidget(label("energy [eV]"), 1, 0);
        d->addWidget(energy, 1, 1);

        auto* sphere = new QGroupBox("interested sphere");
        auto* s = new QGridLayout(sphere);
        s->addWidget(label(QString::fromUtf8("inner angle [°]")), 0, 0);
        s->addWidget(inner_, 0, 1);
        s->addWidget(label(QString::fromUtf8("outer angle [°]")), 1, 0);
        s->addWidget(outer_, 1, 1);

        auto* angles = new QHBoxLayout;
        angles->addWidget(delta);
        angles->addWidget(sphere);

        auto* layout = new QVBoxLayout(this);
        layout->addLayout(row_of({calc_, view_}));
        layout->addWidget(dose);
        layout->addLayout(angles);
        layout->addWidget(label("detector shield W(E,theta):"));
        layout->addLayout(row_of({shield}));
        layout->addWidget(options_.take("table and direction"));
        layout->addWidget(options_.take("uncertainty"));
        for (QGroupBox* group : options_.rest()) layout->addWidget(group);
        layout->addStretch();

        show_flag(calc_, r.calc_dose);
        show_flag(view_, r.view_dose);
        switch (r.dose_class) {
        case 0:
            h_star_->setChecked(true);
            break;
        case 1:
            h_prime_->setChecked(true);
            break;
        case 2:
            (r.dose_depth == 0 ? hp_007_ : hp_10_)->setChecked(true);
            break;
        case 3:
            h_x_->setChecked(true);
            break;
        }
        step_->setValue(r.azimuth_step);
        inner_->setValue(r.inner_azimuth);
        outer_->setValue(r.outer_azimuth);
    }

    void store(to_do_list& r) const override {
        r.calc_dose = flag_of(calc_);
        r.view_dose = flag_of(view_);
        // The class and depth of the checked button; nothing checked keeps both.
        const struct {
            const QRadioButton* button;
            std::uint8_t dose_class, depth;
        } quantities[] = {
            {h_star_, 0, 1}, {h_prime_, 1, 1}, {hp_007_, 2, 0}, {hp_10_, 2, 1}, {h_x_, 3, 1}};
        for (const auto& q : quantities) {
            if (!q.button->isChecked()) continue;
            r.dose_class = q.dose_class;
            r.dose_depth = q.depth;
        }
        r.azimuth_step = step_->value();
        r.inner_azimuth = inner_->value();
        r.outer_azimuth = outer_->value();
        options_.store(r);
    }

private:
    QCheckBox *calc_, *view_;
    QRadioButton *h_star_, *h_prime_, *hp_007_, *hp_10_, *h_x_;
    QSpinBox *step_, *inner_, *outer_;
    option_controls options_; // the reserved block's options of this page
};

} // namespace

notebook_page* make_dose_page(const to_do_list& r) {
    return new dose_page(r);
}

} // namespace qv
