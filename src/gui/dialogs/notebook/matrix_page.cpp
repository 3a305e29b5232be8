// The page "matrix" (dialog 1500): dimension, calibration, inversion, condition number and
// transmission.
#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "core/protocol.h"
#include "gui/desktop.h"
#include "gui/dialogs/file_selection.h"
#include "gui/dialogs/notebook/notebook_page.h"
#include "gui/dialogs/notebook/option_controls.h"

namespace qv {

namespace {

using namespace notebook;

constexpr std::size_t transmission_limit = 49; // the field holds 49 characters and its zero

class matrix_page : public notebook_page {
public:
    matrix_page(desktop_session& session, const to_do_list& r)
        : notebook_page(1500, "Matrix parameter"), session_(session), options_(1500, r) {
        channels_ = make_checked_spin(112, "matrix_dimension", 0, 10000);
        kev_ = converted_entry(1412, "kev_per_channel", conversion::real);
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
        exponent_ = make_checked_spin(1502, "condition_exponent", 1, 50);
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
        layout->addWidget(options_.take("energy grid of the matrix"));
        for (QGroupBox* group : options_.rest()) layout->addWidget(group);
        layout->addWidget(transmission);
        layout->addStretch();

        channels_->setValue(r.matrix_dimension);
        show_text(kev_, format_double("%10.3lf", r.kev_per_channel));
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
        show_text(transmission_, field_string(r.transmission_file));
        show_flag(use_transmission_, r.use_transmission);

        connect(choose, &QPushButton::clicked, this, [this] { choose_transmission(); });
    }

    bool storable() override {
        if (!notebook_page::storable()) return false;
        const std::string name = local_name(transmission_->text());
        if (name.size() <= transmission_limit) return true;
        refuse_long_name(this, name, transmission_limit);
        return false;
    }

    void store(to_do_list& r) const override {
        r.matrix_dimension = channels_->value();
        if (const auto k = scan_double(kev_->text(), 49); k && text_edited(kev_))
            r.kev_per_channel = *k;
        if (!precompute_->isChecked()) {
            r.inversion_method = 0;
        } else {
            // The first checked of 1504, 1507, 1511, 1513; none keeps the old method.
            store_choice(methods_, r.inversion_method);
        }
        r.force_condition_on = flag_of(force_);
        r.condition_exponent = exponent_->value();
        if (text_edited(transmission_))
            store_field(r.transmission_file, local_name(transmission_->text()));
        r.use_transmission = flag_of(use_transmission_);
        options_.store(r);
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
    option_controls options_; // the reserved block's options of this page
};

} // namespace

notebook_page* make_matrix_page(desktop_session& session, const to_do_list& r) {
    return new matrix_page(session, r);
}

} // namespace qv
