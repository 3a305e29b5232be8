// The page "SAND II" (dialog 1600): the iteration and its progress windows.
#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "gui/desktop.h"
#include "gui/dialogs/notebook/notebook_page.h"

namespace qv {

namespace {

using namespace notebook;

} // namespace

QString use_iteration_text(int unfold_method) {
    return unfold_method == 1 ? QStringLiteral("use MLEM") : QStringLiteral("use SAND II");
}

namespace {

const QStringList step_rates = {"1", "2", "4", "8", "16", "32", "64"};

class sand_page : public notebook_page {
public:
    sand_page(desktop_session& session, const to_do_list& r) : notebook_page(1600, "SAND II") {
        // The switch of the iteration, named after the method of page "method" (SAND II or
        // MLEM): the notebook renames it when that choice changes.
        use_sand_ = make_check(104, use_iteration_text(unfold_method_option(r)));
        presmooth_ = make_check(101, "pre smooth");
        // "view" has no function: it is neither filled nor read.
        auto* view = make_check(1610, "view");
        predictor_ = make_check(1606, "use predictor");
        force_ = make_check(1609, "force");
        forced_ = make_checked_spin(1608, "forced_iterations", 1, 50000);
        max_ = make_checked_spin(1601, "max_iterations", 1, 50000);
        reduced_ = make_check(1607, "force reduced dynamic");
        dynamic_ = make_checked_spin(1611, "dynamic_exponent", 1, 15);
        auto* skip = make_radio(1602, "skip");
        auto* dynamic_window = make_radio(1605, "in dynamic window");
        auto* extra_window = make_radio(1603, "in extra window");
        progress_ = radio_group(this, {{skip, 0}, {dynamic_window, 1}, {extra_window, 2}});
        step_ = named(new array_spin_box(step_rates), 1604);
        view_result_ = make_check(120, "View result");

        auto* iteration = new QGroupBox("iteration");
        auto* it = new QGridLayout(iteration);
        it->addWidget(use_sand_, 0, 0);
        it->addWidget(predictor_, 0, 1);
        it->addWidget(presmooth_, 1, 0);
        it->addWidget(view, 1, 1);
        it->addWidget(smoothing_button(session, 108, &to_do_list::presmooth_sand_par, this), 1, 2);
        it->addWidget(force_, 2, 0);
        it->addLayout(row_of({forced_, label("iterations")}), 2, 1, 1, 2);
        it->addWidget(label("iteration max"), 3, 0);
        it->addLayout(row_of({max_}), 3, 1, 1, 2);
        it->addWidget(reduced_, 4, 0);
        it->addLayout(row_of({label("10^"), dynamic_}), 4, 1, 1, 2);

        auto* progress = new QGroupBox("progress");
        auto* pr = new QGridLayout(progress);
        pr->addWidget(skip, 0, 0);
        pr->addWidget(dynamic_window, 1, 0);
        pr->addWidget(extra_window, 2, 0);
        pr->addWidget(label("steprate"), 1, 1);
        pr->addWidget(step_, 1, 2);
        pr->setColumnStretch(3, 1);

        auto* layout = new QVBoxLayout(this);
        layout->addWidget(iteration);
        layout->addWidget(progress);
        layout->addLayout(row_of({view_result_}));
        layout->addStretch();

        show_flag(use_sand_, r.use_sand);
        show_flag(presmooth_, r.presmooth_sand);
        show_flag(predictor_, r.use_predictor);
        show_flag(force_, r.force_iterations);
        forced_->setValue(r.forced_iterations);
        max_->setValue(r.max_iterations);
        show_flag(reduced_, r.force_reduced_dynamic);
        dynamic_->setValue(r.dynamic_exponent);
        show_choice(progress_, r.progress_view);
        // The index of the step rate; a value that is no power of two up to 64 leaves the
        // spin button at its first entry.
        step_->setValue(0);
        for (int k = 0; k < int(step_rates.size()); ++k)
            if (r.step_rate == (1 << k)) step_->setValue(k);
        show_flag(view_result_, r.view_result);
    }

    void store(to_do_list& r) const override {
        r.use_sand = flag_of(use_sand_);
        r.presmooth_sand = flag_of(presmooth_);
        r.use_predictor = flag_of(predictor_);
        r.force_iterations = flag_of(force_);
        r.forced_iterations = forced_->value();
        r.max_iterations = max_->value();
        r.force_reduced_dynamic = flag_of(reduced_);
        r.dynamic_exponent = dynamic_->value();
        store_choice(progress_, r.progress_view);
        r.step_rate = 1 << step_->value();
        r.view_result = flag_of(view_result_);
    }

private:
    QCheckBox *use_sand_, *presmooth_, *predictor_, *force_, *reduced_, *view_result_;
    QSpinBox *forced_, *max_, *dynamic_;
    QButtonGroup* progress_;
    array_spin_box* step_;
};

} // namespace

notebook_page* make_sand_page(desktop_session& session, const to_do_list& r) {
    return new sand_page(session, r);
}

} // namespace qv
