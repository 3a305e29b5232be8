#include "gui/dialogs/integrate_dialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "gui/dialogs/dialog_support.h"
#include "model/integration.h"

namespace qv {

bool run_integrate_dialog(desktop_session* session, integration_parameters& params,
                          QWidget* parent) {
    program_dialog dialog(parent, 100, "integrate spectra");
    dialog.set_swallow_keys(true);

    // The record holds whole names: nothing is cut from them.
    auto* mask = make_entry(111, 0);
    auto* data = make_entry(121, 0);
    auto* comments = make_entry(122, 0);
    mask->setText(display_name(params.file_mask));
    data->setText(display_name(params.data_file));
    comments->setText(display_name(params.comment_file));
    auto* first = make_spin(103, 1, 1024);
    auto* last = make_spin(110, 1, 1024);
    auto* centre = make_spin(105, 1, 1024);
    auto* width = make_spin(123, 1, 200);
    first->setValue(params.first_channel);
    last->setValue(params.last_channel);
    centre->setValue(params.background_centre);
    width->setValue(params.background_width);
    auto* subtract = make_check(1703, "subtract background");
    subtract->setChecked(params.subtract_background != 0);

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel("input filemask"), 0, 0);
    grid->addWidget(mask, 0, 1, 1, 3);
    grid->addWidget(new QLabel("write data to"), 1, 0);
    grid->addWidget(data, 1, 1, 1, 3);
    grid->addWidget(new QLabel("write comments to"), 2, 0);
    grid->addWidget(comments, 2, 1, 1, 3);
    grid->addWidget(new QLabel("integrate from channel"), 3, 0);
    grid->addWidget(first, 3, 1);
    grid->addWidget(new QLabel("to channel"), 3, 2);
    grid->addWidget(last, 3, 3);
    grid->addWidget(subtract, 4, 0);
    grid->addWidget(new QLabel("sub values at channel"), 5, 0);
    grid->addWidget(centre, 5, 1);
    grid->addWidget(new QLabel("sum over"), 5, 2);
    auto* sum = new QHBoxLayout;
    sum->addWidget(width);
    sum->addWidget(new QLabel("channels"));
    grid->addLayout(sum, 5, 3);

    const button_row buttons = make_button_row(&dialog, session, 113, "process");
    auto* layout = new QVBoxLayout(&dialog);
    layout->addLayout(grid);
    layout->addLayout(buttons.layout);

    QObject::connect(buttons.ok, &QPushButton::clicked, &dialog, [&] {
        params.first_channel = first->value();
        params.last_channel = last->value();
        params.background_centre = centre->value();
        params.background_width = width->value();
        params.file_mask = local_name(mask->text());
        params.data_file = local_name(data->text());
        params.comment_file = local_name(comments->text());
        params.subtract_background = subtract->isChecked() ? 1 : 0;
        dialog.accept();
    });
    return dialog.exec() == QDialog::Accepted;
}

} // namespace qv
