#include "gui/dialogs/filter_dialog.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "core/protocol.h"
#include "core/smoothing.h"
#include "gui/windows/graphics_window.h"

namespace qv {

namespace {

struct kind_button {
    int id;
    const char* text;
    int kind;
};
// Filters in the left column, operators in the right.
const kind_button filters[] = {
    {518, "simple Fourier smooth", 0},
    {502, "Savitzky Golay", 1},
    {522, "Fourier smooth (LLS)", 2},
    {523, "Fourier smooth  (ln/log^-1)", 3},
};
const kind_button operators[] = {
    {514, "exp", 4}, {513, "ln", 5},         {515, "sqrt", 6},
    {516, "sqr", 7}, {521, "ln ln sqrt", 8}, {517, "sqr exp exp", 9},
};

} // namespace

filter_dialog::filter_dialog(QWidget* owner, desktop_session* session, smoothing_parameters& p,
                             graphics_window* window, std::function<void()> changed)
    : program_dialog(owner, 500, "Filter parameters"), session_(session), p_(p), window_(window),
      changed_(std::move(changed)) {
    set_swallow_keys(true);
    kinds_ = new QButtonGroup(this);

    auto* filter_box = new QGroupBox("filters");
    auto* filter_grid = new QGridLayout(filter_box);
    int row = 0;
    for (const kind_button& k : filters) {
        QRadioButton* b = make_radio(k.id, k.text);
        kinds_->addButton(b, k.kind);
        filter_grid->addWidget(b, row++, 0);
    }
    auto* parameters = make_button(508, "Parameters");
    filter_grid->addWidget(parameters, 1, 1);
    auto* width = new QHBoxLayout;
    width->addWidget(new QLabel("FFT smooth over"));
    points_ = make_spin(509, 1, 50);
    width->addWidget(points_);
    width->addWidget(new QLabel("points"));
    width->addStretch();
    filter_grid->addLayout(width, row, 0, 1, 2);

    auto* operator_box = new QGroupBox("operators");
    auto* operator_grid = new QGridLayout(operator_box);
    for (int k = 0; k < 6; ++k) {
        QRadioButton* b = make_radio(operators[k].id, operators[k].text);
        kinds_->addButton(b, operators[k].kind);
        operator_grid->addWidget(b, k % 3, k / 3);
    }

    const button_row buttons = make_button_row(this, session_, 512);
    auto* apply_button = make_button(510, "Apply");
    auto* restore_button = make_button(511, "Restore");
    buttons.layout->insertWidget(1, apply_button);
    buttons.layout->insertWidget(3, restore_button);

    auto* boxes = new QHBoxLayout;
    boxes->addWidget(filter_box, 3);
    boxes->addWidget(operator_box, 2);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(boxes);
    layout->addLayout(buttons.layout);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(buttons.ok, &QPushButton::clicked, this, &filter_dialog::ok);
    connect(apply_button, &QPushButton::clicked, this, &filter_dialog::apply);
    connect(restore_button, &QPushButton::clicked, this, &filter_dialog::restore);
    connect(parameters, &QPushButton::clicked, this, [this] {
        if (run_savgol_dialog(this, session_, p_) && changed_) changed_();
    });

    // Initialisation: the record's kind and width; a window's data are backed up.
    if (QAbstractButton* b = kinds_->button(p_.kind)) b->setChecked(true);
    points_->setValue(p_.points);
    if (p_.window != 0 && window_ && window_->record()) {
        graf_inf& g = *window_->record();
        g.filter_backup.reset();
        if (g.spectrum && g.spectrum->vect_y) {
            g.filter_backup = new_vector_inf(g.spectrum->channels);
            if (g.filter_backup) copy_vector(g.spectrum->vect_y.get(), g.filter_backup.get());
        }
    } else {
        apply_button->setEnabled(false);
        restore_button->setEnabled(false);
    }
}

filter_dialog::~filter_dialog() {
    // However the dialog ends, the window keeps no backup.
    if (window_ && window_->record()) window_->record()->filter_backup.reset();
}

void filter_dialog::store() {
    // A group with nothing checked keeps the old kind.
    if (const int kind = kinds_->checkedId(); kind >= 0) p_.kind = std::uint8_t(kind);
    p_.points = points_->value();
    if (changed_) changed_();
}

void filter_dialog::redraw() {
    if (window_ && window_->plot()) window_->plot()->update();
}

void filter_dialog::filter_window() {
    if (p_.window == 0 || !window_ || !window_->record()) return;
    graf_inf& g = *window_->record();
    if (!g.spectrum) return;
    smooth_vector(g.spectrum->vect_y.get(), &p_);
    redraw();
}

void filter_dialog::ok() {
    store();
    filter_window();
    if (window_ && window_->record()) window_->record()->filter_backup.reset();
    accept();
}

void filter_dialog::apply() {
    store();
    filter_window();
}

void filter_dialog::restore() {
    if (p_.window == 0 || !window_ || !window_->record()) return;
    graf_inf& g = *window_->record();
    if (!g.spectrum || !g.filter_backup) return;
    // The backup stays for a later Restore or Cancel. Data of another length (a newer update
    // of the window) are not overwritten: copy_vector refuses them.
    copy_vector(g.filter_backup.get(), g.spectrum->vect_y.get());
    redraw();
}

void filter_dialog::reject() {
    if (p_.window != 0 && window_ && window_->record()) {
        graf_inf& g = *window_->record();
        if (g.spectrum && g.filter_backup) {
            copy_vector(g.filter_backup.get(), g.spectrum->vect_y.get());
            redraw();
        }
        g.filter_backup.reset();
    }
    program_dialog::reject();
}

int run_filter_dialog(QWidget* owner, desktop_session* session, smoothing_parameters* p,
                      graphics_window* window, std::function<void()> changed) {
    if (!p) {
        write_protocol(":-(( no pointer");
        return 0;
    }
    filter_dialog dialog(owner, session, *p, window, std::move(changed));
    return dialog.exec() == QDialog::Accepted ? 1 : 0;
}

int run_window_filter_dialog(graphics_window& window) {
    smoothing_parameters p;
    p.kind = 0;
    p.points = 5;
    p.points_left = 16;
    p.points_right = 16;
    p.order_derivative = 0;
    p.order_polynomial = 6;
    // The record names its window; any value but 0 does.
    const qulonglong handle = window.property("window_handle").toULongLong();
    p.window = handle != 0 ? std::uint32_t(handle) : 1u;
    return run_filter_dialog(&window, session_of(&window), &p, &window);
}

int run_savgol_dialog(QWidget* owner, desktop_session* session, smoothing_parameters& p) {
    program_dialog dialog(owner, 800, "Smoothing Parameters");
    dialog.set_swallow_keys(true);
    struct row {
        int id;
        const char* text;
        int minimum, maximum;
        std::int32_t smoothing_parameters::*field;
    };
    const row rows[] = {
        {503, "No. of datapoints to the left", 0, 50, &smoothing_parameters::points_left},
        {504, "No. of datapoints to the right", 0, 50, &smoothing_parameters::points_right},
        {505, "order of the derivative desired", 0, 10, &smoothing_parameters::order_derivative},
        {506, "order of the smoothing polynominal", 0, 30, &smoothing_parameters::order_polynomial},
    };
    auto* grid = new QGridLayout;
    QSpinBox* spins[4];
    for (int k = 0; k < 4; ++k) {
        spins[k] = make_spin(rows[k].id, rows[k].minimum, rows[k].maximum);
        spins[k]->setValue(p.*(rows[k].field));
        grid->addWidget(new QLabel(rows[k].text), k, 0);
        grid->addWidget(spins[k], k, 1);
    }
    const button_row buttons = make_button_row(&dialog, session, 501);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addLayout(grid);
    layout->addLayout(buttons.layout);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    QObject::connect(buttons.ok, &QPushButton::clicked, &dialog, [&] {
        for (int k = 0; k < 4; ++k) p.*(rows[k].field) = spins[k]->value();
        dialog.accept();
    });
    return dialog.exec() == QDialog::Accepted ? 1 : 0;
}

} // namespace qv
