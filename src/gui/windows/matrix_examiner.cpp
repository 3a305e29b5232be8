#include "gui/windows/matrix_examiner.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "gui/desktop.h"
#include "gui/dialogs/dialog_support.h"
#include "gui/help.h"
#include "gui/windows/graphics_window.h"

namespace qv {

void arrow_spin_box::stepBy(int steps) {
    QSpinBox::stepBy(steps);
    emit arrowed(value());
}

matrix_examiner::matrix_examiner(graphics_window& window, graf_inf& g, desktop_session& session)
    : QDialog(&window), window_(window), g_(g), session_(session) {
    setObjectName("dialog_700");
    setWindowTitle("Matrix examiner");
    setModal(true);

    auto* show = new QGroupBox("Show");
    show->setObjectName("control_702");
    column_ = new QRadioButton("Column");
    column_->setObjectName("control_703");
    row_ = new QRadioButton("Row");
    row_->setObjectName("control_704");
    auto* group = new QButtonGroup(this);
    group->addButton(column_);
    group->addButton(row_);
    auto* show_layout = new QVBoxLayout(show);
    show_layout->addWidget(column_);
    show_layout->addWidget(row_);

    spin_ = new arrow_spin_box;
    spin_->setObjectName("control_705");
    spin_->setKeyboardTracking(false);
    immediately_ = new QCheckBox("update immediatly");
    immediately_->setObjectName("control_708");

    auto* ok = new QPushButton("OK");
    ok->setObjectName("control_1");
    ok->setAutoDefault(false);
    auto* apply = new QPushButton("Apply");
    apply->setObjectName("control_713");
    apply->setAutoDefault(false);
    auto* cancel = new QPushButton("Cancel");
    cancel->setObjectName("control_2");
    cancel->setAutoDefault(false);
    auto* help = new QPushButton("Help");
    help->setObjectName("control_710");
    help->setAutoDefault(false);

    auto* right = new QVBoxLayout;
    right->addWidget(new QLabel("Number"));
    right->addWidget(spin_);
    right->addWidget(immediately_);
    right->addStretch();
    auto* top = new QHBoxLayout;
    top->addWidget(show);
    top->addLayout(right);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {ok, apply, cancel, help}) buttons->addWidget(b);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);

    // Opening: the matrix that matrix_id names; the mode and index of the record.
    g_.shown_matrix = matrix_by_id(session_.app().ws(), g_.matrix_id);
    (g_.column_mode ? column_ : row_)->setChecked(true);
    set_range();
    spin_->setValue(g_.line_index);

    connect(column_, &QRadioButton::clicked, this, [this] { mode_clicked(true); });
    connect(row_, &QRadioButton::clicked, this, [this] { mode_clicked(false); });
    connect(spin_, &arrow_spin_box::arrowed, this, [this](int value) {
        g_.line_index = value;
        if (immediately_->isChecked()) recompute();
    });
    connect(apply, &QPushButton::clicked, this, [this] { recompute(); });
    connect(ok, &QPushButton::clicked, this, [this] {
        recompute();
        accept();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect_help(this, help, [this] {
        if (help_system* h = session_.help()) h->display_panel(examiner_help_panel);
    });
}

void matrix_examiner::set_range() {
    const matrix_inf* m = g_.shown_matrix.get();
    const int limit = m ? (g_.column_mode ? m->spalten : m->zeilen) : 1;
    spin_->setRange(1, std::max(limit, 1));
}

void matrix_examiner::mode_clicked(bool column) {
    g_.column_mode = column ? 1 : 0;
    // The index stays within the rows or columns of the new mode.
    set_range();
    if (g_.line_index > spin_->maximum()) g_.line_index = spin_->maximum();
    spin_->setValue(g_.line_index);
    // Only a repaint: the data are recomputed by the next Apply, OK or arrow.
    if (immediately_->isChecked()) window_.plot()->update();
}

bool matrix_examiner::recompute() {
    // The worker may have replaced the matrix since the examiner opened.
    g_.shown_matrix = matrix_by_id(session_.app().ws(), g_.matrix_id);
    if (!g_.shown_matrix) return false;
    spectrum_ptr s = matrix_line(*g_.shown_matrix, g_.column_mode != 0, g_.line_index);
    if (!s) return false;
    window_.replace_spectrum(std::move(s));
    return true;
}

void matrix_examiner::keyPressEvent(QKeyEvent* event) {
    event->accept();
}

} // namespace qv
