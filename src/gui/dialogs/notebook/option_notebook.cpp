#include "gui/dialogs/notebook/option_notebook.h"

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
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "core/protocol.h"
#include "gui/desktop.h"
#include "gui/dialogs/file_selection.h"
#include "gui/dialogs/filter_dialog.h"

namespace qv {

namespace {

constexpr std::size_t transmission_limit = 49; // the field holds 49 characters and its zero

void show_flag(QCheckBox* box, std::int32_t flag) {
    box->setChecked(flag != 0);
}
std::int32_t flag_of(const QCheckBox* box) {
    return box->isChecked() ? 1 : 0;
}

// A group of radio buttons whose ids are the values of one field.
QButtonGroup* radio_group(QWidget* owner,
                          std::initializer_list<std::pair<QRadioButton*, int>> buttons) {
    auto* group = new QButtonGroup(owner);
    for (const auto& [button, value] : buttons) group->addButton(button, value);
    return group;
}
void show_choice(QButtonGroup* group, int value) {
    if (QAbstractButton* b = group->button(value)) b->setChecked(true);
}
// The checked value, or the old one when nothing is checked.
template <class T>
void store_choice(const QButtonGroup* group, T& field) {
    if (const int id = group->checkedId(); id >= 0) field = T(id);
}

QHBoxLayout* row_of(std::initializer_list<QWidget*> widgets, bool stretch = true) {
    auto* row = new QHBoxLayout;
    for (QWidget* w : widgets) row->addWidget(w);
    if (stretch) row->addStretch();
    return row;
}

QLabel* label(const QString& text) {
    return new QLabel(text);
}

// "Smoothing Parameters": the filter dialog on one of the record's filter records, which it
// changes at once. The record is told first that no window belongs to it.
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

QPushButton* smoothing_button(desktop_session& session, int id,
                              smoothing_parameters to_do_list::*field, QWidget* owner) {
    auto* b = make_button(id, "Smoothing Parameters");
    QObject::connect(b, &QPushButton::clicked, owner,
                     [&session, field, owner] { edit_smoothing(session, field, owner); });
    return b;
}

// ---- page "method" ----

class method_page : public notebook_page {
public:
    method_page(desktop_session& session, const to_do_list& r)
        : notebook_page(1700, "starting values for SAND II") {
        subtract_ = make_check(1703, "subtract background");
        view_rest_ = make_check(1705, "view rest");
        avoid_negative_ = make_check(1706, "avoid negative values");
        presmooth_ = make_check(106, "pre smooth");
        view_presmoothed_ = make_check(116, "View");
        zero_first_ = make_check(1702, "set the first ");
        zero_count_ = make_entry(1708, 0);
        zero_count_->setMaximumWidth(70);
        auto* svd = make_radio(1002, "SVD-Fit");
        auto* inverse = make_radio(1003, "multiply with inverse");
        auto* constant = make_radio(1004, "use constant");
        auto* stripping = make_radio(1005, "stripping");
        method_ = radio_group(this, {{svd, 0}, {inverse, 1}, {constant, 2}, {stripping, 3}});
        constant_ = make_entry(1701, 0);
        constant_->setMaximumWidth(110);
        percent_ = make_spin(1704, 1, 100);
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

        auto* start = new QGroupBox("starting values for SAND II");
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
        layout->addWidget(start);
        layout->addStretch();

        show_flag(subtract_, r.subtract_background);
        show_flag(view_rest_, r.view_rest);
        show_flag(avoid_negative_, r.avoid_negative);
        show_flag(presmooth_, r.presmooth_start);
        show_flag(view_presmoothed_, r.view_presmoothed);
        show_flag(zero_first_, r.zero_first);
        zero_count_->setText(format_long(r.zero_first_count));
        show_choice(method_, r.start_method);
        constant_->setText(format_double("%lf", r.start_constant));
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
        if (const auto n = scan_long(zero_count_->text(), 48)) r.zero_first_count = *n;
        store_choice(method_, r.start_method);
        if (const auto c = scan_double(constant_->text(), 48)) r.start_constant = *c;
        r.strip_percent = percent_->value();
        r.postsmooth_background = flag_of(postsmooth_);
        r.view_postsmoothed = flag_of(view_postsmoothed_);
        r.view_start_output = flag_of(view_output_);
        r.view_residuum = flag_of(view_residuum_);
    }

private:
    QCheckBox *subtract_, *view_rest_, *avoid_negative_, *presmooth_, *view_presmoothed_,
        *zero_first_, *postsmooth_, *view_postsmoothed_, *view_output_, *view_residuum_;
    QLineEdit *zero_count_, *constant_;
    QButtonGroup* method_;
    QSpinBox* percent_;
};

// ---- page "SAND II" ----

const QStringList step_rates = {"1", "2", "4", "8", "16", "32", "64"};

class sand_page : public notebook_page {
public:
    sand_page(desktop_session& session, const to_do_list& r) : notebook_page(1600, "SAND II") {
        use_sand_ = make_check(104, "use SAND II");
        presmooth_ = make_check(101, "pre smooth");
        // "view" has no function: it is neither filled nor read.
        auto* view = make_check(1610, "view");
        predictor_ = make_check(1606, "use predictor");
        force_ = make_check(1609, "force");
        forced_ = make_spin(1608, 1, 50000);
        max_ = make_spin(1601, 1, 50000);
        reduced_ = make_check(1607, "force reduced dynamic");
        dynamic_ = make_spin(1611, 1, 15);
        auto* skip = make_radio(1602, "skip");
        auto* dynamic_window = make_radio(1605, "in dynamic window");
        auto* extra_window = make_radio(1603, "in extra window");
        progress_ = radio_group(this, {{skip, 0}, {dynamic_window, 1}, {extra_window, 2}});
        step_ = named(new array_spin_box(step_rates), 1604);
        view_result_ = make_check(120, "View result");

        auto* iteration = new QGroupBox("SAND II iteration");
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

// ---- page "dose" ----

class dose_page : public notebook_page {
public:
    explicit dose_page(const to_do_list& r) : notebook_page(1400, "dose") {
        calc_ = make_check(1407, "calculate dose");
        view_ = make_check(1410, "View dose");
        h_star_ = make_radio(1102, QString::fromUtf8("H°(10mm)"));
        h_prime_ = make_radio(1409, QString::fromUtf8("H'(10mm,0°)"));
        hp_007_ = make_radio(1402, "H_p (0,07mm)");
        hp_10_ = make_radio(1403, "H_p (10mm)");
        h_x_ = make_radio(1411, "H_x");
        // One group: one quantity at a time.
        radio_group(this, {{h_star_, 0}, {h_prime_, 1}, {hp_007_, 2}, {hp_10_, 3}, {h_x_, 4}});
        step_ = make_spin(1405, 1, 10);
        // "energy [eV]" has no function.
        auto* energy = named(new QSpinBox, 1404);
        inner_ = make_spin(1401, 0, 180);
        outer_ = make_spin(1406, 0, 180);
        // The detector shield has no entries and no function.
        auto* shield = named(new QComboBox, 1408);
        shield->setMinimumWidth(160);
        // The uncertainty from Poisson replicas (options of the reserved block).
        replicas_ = make_spin(1413, 0, max_replicas);
        seed_ = make_entry(1414, 11);
        seed_->setMaximumWidth(110);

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

        auto* uncertainty = new QGroupBox("uncertainty");
        auto* u = new QGridLayout(uncertainty);
        u->addWidget(label("replicas"), 0, 0);
        u->addWidget(replicas_, 0, 1);
        u->addWidget(label("seed"), 0, 2);
        u->addWidget(seed_, 0, 3);

        auto* layout = new QVBoxLayout(this);
        layout->addLayout(row_of({calc_, view_}));
        layout->addWidget(dose);
        layout->addLayout(angles);
        layout->addWidget(label("detector shield W(E,theta):"));
        layout->addLayout(row_of({shield}));
        layout->addWidget(uncertainty);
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
        replicas_->setValue(replicas_option(r));
        seed_->setText(format_long(replica_seed_option(r)));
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
        // Written (with the marker) only when changed, so that a record that never had the
        // options stays byte for byte as it was. One replica is no spread: it counts as two.
        const int replicas = replicas_->value() == 1 ? 2 : replicas_->value();
        const std::int32_t seed = scan_long(seed_->text(), 11).value_or(replica_seed_option(r));
        if (replicas != replicas_option(r) || extension_field(r, 484) != replicas)
            set_extension_field(r, 484, replicas);
        if (seed != replica_seed_option(r)) set_extension_field(r, 488, seed);
    }

private:
    QCheckBox *calc_, *view_;
    QRadioButton *h_star_, *h_prime_, *hp_007_, *hp_10_, *h_x_;
    QSpinBox *step_, *inner_, *outer_, *replicas_;
    QLineEdit* seed_;
};

// ---- page "output" ----

class output_page : public notebook_page {
public:
    explicit output_page(const to_do_list& r) : notebook_page(1800, "output") {
        parameters_ = make_check(102, "write parameters in the output spectrum");
        save_ = make_check(109, "save spectrum");
        comment_ = make_entry(1801, 1);
        comment_->setMaximumWidth(40);
        auto* fluence = make_radio(1802, "write fluence only");
        auto* both = make_radio(1804, "write fluence and dose spectrum");
        contents_ = radio_group(this, {{fluence, 1}, {both, 0}});
        dose_time_ = make_check(1803, "view dose dependence");

        auto* file = new QGroupBox("output spectrum");
        auto* f = new QVBoxLayout(file);
        f->addWidget(parameters_);
        f->addWidget(fluence);
        f->addWidget(both);
        f->addLayout(row_of({label("Comment character"), comment_}));

        auto* batch = new QGroupBox("batch processing");
        auto* b = new QVBoxLayout(batch);
        b->addWidget(save_);
        b->addWidget(dose_time_);

        auto* layout = new QVBoxLayout(this);
        layout->addWidget(file);
        layout->addWidget(batch);
        layout->addStretch();

        show_flag(parameters_, r.write_parameters);
        show_flag(save_, r.save_spectrum);
        if (r.comment_char != '\0')
            comment_->setText(QString(QChar(static_cast<unsigned char>(r.comment_char))));
        show_choice(contents_, r.fluence_only != 0 ? 1 : 0);
        show_flag(dose_time_, r.view_dose_time);
    }

    void store(to_do_list& r) const override {
        r.write_parameters = flag_of(parameters_);
        r.save_spectrum = flag_of(save_);
        const QString c = comment_->text();
        r.comment_char = c.isEmpty() ? '\0' : char(c.at(0).toLatin1());
        store_choice(contents_, r.fluence_only);
        r.view_dose_time = flag_of(dose_time_);
    }

private:
    QCheckBox *parameters_, *save_, *dose_time_;
    QLineEdit* comment_;
    QButtonGroup* contents_;
};

// ---- page "matrix" ----

class matrix_page : public notebook_page {
public:
    matrix_page(desktop_session& session, const to_do_list& r)
        : notebook_page(1500, "Matrix parameter"), session_(session) {
        channels_ = make_spin(112, 0, 10000);
        kev_ = make_entry(1412, 0);
        kev_->setMaximumWidth(110);
        precompute_ = make_check(115, "precompute inverse Matrix");
        gauss_jordan_ = make_radio(1511, QString::fromUtf8("Gauß-Jordan with pivoting"));
        svd_ = make_radio(1504, "by SVD-decomposition");
        gauss_jordan_long_ =
            make_radio(1513, QString::fromUtf8("Gauß-Jordan with pivoting (high precision)"));
        lu_ = make_radio(1507, "by LU-decomposition");
        methods_ =
            radio_group(this, {{svd_, 1}, {lu_, 2}, {gauss_jordan_, 3}, {gauss_jordan_long_, 4}});
        force_ = make_check(1501, "force");
        exponent_ = make_spin(1502, 1, 50);
        // The field holds 49 characters: the entry takes no more.
        transmission_ = make_entry(1510, int(transmission_limit));
        transmission_->setMinimumWidth(300);
        auto* choose = make_button(1509, "choose");
        use_transmission_ = make_check(1512, "do calculation");
        auto* conditioning = make_check(1508, "force conditioning");
        auto* conditioning_entry = make_entry(1514, 0);
        conditioning->setEnabled(false);
        conditioning_entry->setEnabled(false);
        conditioning_entry->setMaximumWidth(80);

        auto* dimension = new QGroupBox("matrix");
        auto* d = new QGridLayout(dimension);
        d->addWidget(label("Channels"), 0, 0);
        d->addLayout(row_of({channels_}), 0, 1);
        d->addWidget(label("energy calibration keV / channel"), 1, 0);
        d->addLayout(row_of({kev_}), 1, 1);

        auto* inversion = new QGroupBox("inversion");
        auto* in = new QGridLayout(inversion);
        in->addWidget(precompute_, 0, 0, 1, 2);
        in->addWidget(gauss_jordan_, 1, 1);
        in->addWidget(svd_, 2, 1);
        in->addWidget(gauss_jordan_long_, 3, 1);
        in->addWidget(lu_, 4, 1);
        in->setColumnMinimumWidth(0, 12);
        in->setColumnStretch(1, 1);

        auto* condition = new QGroupBox("Condition number");
        auto* c = new QGridLayout(condition);
        c->addWidget(force_, 0, 0);
        c->addLayout(row_of({label("10^"), exponent_}), 0, 1);
        c->addWidget(conditioning, 1, 0);
        c->addWidget(conditioning_entry, 1, 1);

        auto* transmission = new QGroupBox("transmission calculation");
        auto* t = new QGridLayout(transmission);
        t->addWidget(transmission_, 0, 0);
        t->addWidget(choose, 0, 1);
        t->addWidget(use_transmission_, 1, 0);

        auto* top = new QHBoxLayout;
        top->addWidget(dimension, 1);
        top->addWidget(condition);
        auto* layout = new QVBoxLayout(this);
        layout->addLayout(top);
        layout->addWidget(inversion);
        layout->addWidget(transmission);
        layout->addStretch();

        channels_->setValue(r.matrix_dimension);
        kev_->setText(format_double("%10.3lf", r.kev_per_channel));
        precompute_->setChecked(r.inversion_method != 0 && r.inversion_method != 5);
        switch (r.inversion_method) {
        case 1:
            svd_->setChecked(true);
            break;
        case 2:
            lu_->setChecked(true);
            break;
        case 3:
            gauss_jordan_->setChecked(true);
            break;
        case 4:
            gauss_jordan_long_->setChecked(true);
            break;
        }
        if (r.inversion_method > 5) write_protocol(":-( inversion method not defined");
        show_flag(force_, r.force_condition_on);
        exponent_->setValue(r.condition_exponent);
        transmission_->setText(field_string(r.transmission_file));
        show_flag(use_transmission_, r.use_transmission);

        connect(choose, &QPushButton::clicked, this, [this] { choose_transmission(); });
    }

    bool storable() override {
        const std::string name = local_name(transmission_->text());
        if (name.size() <= transmission_limit) return true;
        refuse_long_name(this, name, transmission_limit);
        return false;
    }

    void store(to_do_list& r) const override {
        r.matrix_dimension = channels_->value();
        if (const auto k = scan_double(kev_->text(), 49)) r.kev_per_channel = *k;
        if (!precompute_->isChecked()) {
            r.inversion_method = 0;
        } else {
            // The first checked of 1504, 1507, 1511, 1513; none keeps the old method.
            store_choice(methods_, r.inversion_method);
        }
        r.force_condition_on = flag_of(force_);
        r.condition_exponent = exponent_->value();
        store_field(r.transmission_file, local_name(transmission_->text()));
        r.use_transmission = flag_of(use_transmission_);
    }

    // "choose": the typed name goes into the record at once; then the file dialog, whose
    // confirmed name goes into the record and the entry.
    void choose_transmission() {
        shared_record& record = session_.app().record();
        const std::string typed = local_name(transmission_->text());
        if (typed.size() > transmission_limit) {
            refuse_long_name(this, typed, transmission_limit);
            return;
        }
        record.modify([&typed](to_do_list& r) { store_field(r.transmission_file, typed); });
        file_selection block = make_file_selection(typed, "choose transmission coefficients");
        if (!choose_file(session_.ui(), &block, this)) return;
        const std::string chosen = field_text(block.name);
        const std::optional<std::string> name = fitting_name(chosen, transmission_limit);
        if (!name) {
            refuse_long_name(this, chosen, transmission_limit);
            return;
        }
        record.modify([&name](to_do_list& r) { store_field(r.transmission_file, *name); });
        transmission_->setText(display_name(*name));
    }

private:
    desktop_session& session_;
    QSpinBox *channels_, *exponent_;
    QLineEdit *kev_, *transmission_;
    QCheckBox *precompute_, *force_, *use_transmission_;
    QRadioButton *gauss_jordan_, *svd_, *gauss_jordan_long_, *lu_;
    QButtonGroup* methods_;
};

struct page_text {
    const char* tab;
    const char* status;
};
const page_text page_texts[option_notebook::page_count] = {
    {"method", "choose here the decolvolution method, pre- and postsmoothing"},
    {"SAND II", "choose parameters for SAND deconvolution"},
    {"dose", "choose dose not DOS Parameters"},
    {"output", "output parameters"},
    {"matrix", "you have some wishes for the matrix?"},
};
// The order in which OK stores the pages: method, SAND II, matrix, dose, output.
constexpr int store_order[option_notebook::page_count] = {0, 1, 4, 2, 3};

} // namespace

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

const char* option_notebook::tab_text(int index) {
    return page_texts[index].tab;
}
const char* option_notebook::status_text(int index) {
    return page_texts[index].status;
}

option_notebook::option_notebook(desktop_session& session, QWidget* parent)
    : program_dialog(parent, 1300, "Option Notebook"), session_(session) {
    notebook_ = named(new QTabWidget, 602);
    // Major tabs of 90 x 27, all of them in view.
    notebook_->tabBar()->setStyleSheet("QTabBar::tab { min-width: 90px; min-height: 27px; }");
    notebook_->setUsesScrollButtons(false);
    for (int k = 0; k < page_count; ++k) {
        auto* holder = new QWidget;
        holder->setObjectName(QStringLiteral("page_%1").arg(k + 1));
        auto* l = new QVBoxLayout(holder);
        l->setContentsMargins(0, 0, 0, 0);
        notebook_->addTab(holder, tab_text(k));
    }
    status_ = new QLabel;
    status_->setObjectName("status_line");
    status_->setFrameShape(QFrame::StyledPanel);
    status_->setFrameShadow(QFrame::Sunken);

    auto* ok_button = make_button(1, "OK");
    ok_button->setDefault(true);
    auto* cancel = make_button(2, "Cancel");
    auto* help = make_button(601, "Help");
    // The template's "Default" button is never shown and has no action.
    auto* defaults = make_button(603, "Default");
    defaults->hide();
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ok_button);
    buttons->addWidget(cancel);
    buttons->addWidget(defaults);
    buttons->addStretch();
    buttons->addWidget(help);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(notebook_);
    layout->addWidget(status_);
    layout->addLayout(buttons);

    connect(ok_button, &QPushButton::clicked, this, &option_notebook::ok);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect_help(this, help, &session_, 601);
    connect(notebook_, &QTabWidget::currentChanged, this, &option_notebook::page_selected);
    // The notebook is as large as its largest page.
    const QSize page_size = largest_page();
    for (int k = 0; k < page_count; ++k) notebook_->widget(k)->setMinimumSize(page_size);
    // Turned to the first page, which is made now.
    notebook_->setCurrentIndex(0);
    page_selected(0);
}

notebook_page* option_notebook::make_page(int index, const to_do_list& r) {
    switch (index) {
    case 0:
        return new method_page(session_, r);
    case 1:
        return new sand_page(session_, r);
    case 2:
        return new dose_page(r);
    case 3:
        return new output_page(r);
    case 4:
        return new matrix_page(session_, r);
    }
    return nullptr;
}

QSize option_notebook::largest_page() {
    // Pages of a fresh record, made only to be measured.
    const to_do_list fresh;
    QSize size;
    for (int k = 0; k < page_count; ++k) {
        std::unique_ptr<notebook_page> page(make_page(k, fresh));
        size = size.expandedTo(page->sizeHint());
    }
    return size;
}

void option_notebook::page_selected(int index) {
    if (index < 0 || index >= page_count) return;
    status_->setText(status_text(index));
    if (pages_[std::size_t(index)]) return;
    notebook_page* page = make_page(index, session_.app().record().get());
    pages_[std::size_t(index)] = page;
    notebook_->widget(index)->layout()->addWidget(page);
    page->show();
    // The notebook takes the size of its largest page: it grows, about its centre, when a
    // page needs more room than those before.
    notebook_->widget(index)->updateGeometry();
    notebook_->updateGeometry();
    layout()->invalidate();
    layout()->activate();
    const QSize needed = size().expandedTo(sizeHint());
    if (needed != size() && isVisible()) {
        const QPoint centre = frameGeometry().center();
        resize(needed);
        move(centre - QPoint(frameGeometry().width() / 2, frameGeometry().height() / 2));
    }
}

void option_notebook::ok() {
    for (int k = 0; k < page_count; ++k) {
        notebook_page* page = pages_[std::size_t(k)];
        if (page && !page->storable()) {
            notebook_->setCurrentIndex(k);
            return;
        }
    }
    session_.app().record().modify([this](to_do_list& r) {
        for (int k : store_order)
            if (const notebook_page* page = pages_[std::size_t(k)]) page->store(r);
    });
    accept();
}

void run_option_notebook(desktop_session& session, QWidget* parent) {
    option_notebook notebook(session, parent);
    notebook.exec();
}

} // namespace qv
