// The page "output" (dialog 1800): the output spectrum's contents and the batch's files.
#include <QButtonGroup>
#include <QCheckBox>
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

class output_page : public notebook_page {
public:
    explicit output_page(const to_do_list& r) : notebook_page(1800, "output"), options_(1800, r) {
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
        layout->addWidget(options_.take("provenance and summary"));
        for (QGroupBox* group : options_.rest()) layout->addWidget(group);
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
        options_.store(r);
    }

private:
    QCheckBox *parameters_, *save_, *dose_time_;
    QLineEdit* comment_;
    QButtonGroup* contents_;
    option_controls options_; // the reserved block's options of this page
};

} // namespace

notebook_page* make_output_page(const to_do_list& r) {
    return new output_page(r);
}

} // namespace qv
