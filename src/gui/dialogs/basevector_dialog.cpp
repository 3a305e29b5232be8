#include "gui/dialogs/basevector_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "gui/desktop.h"
#include "gui/dialogs/dialog_support.h"
#include "unfold/basevector.h"

namespace qv {

void run_base_vector_dialog(desktop_session& session, QWidget* parent) {
    application& app = session.app();
    const matrix_handle R = app.ws().response_matrix();
    if (!R) return;

    program_dialog dialog(parent, 600, "set input vector from base vectors");
    dialog.set_swallow_keys(true);
    auto* number = make_spin(604, 1, std::max<int>(1, R->spalten));
    number->setValue(1);
    auto* done = make_button(1, "Done");
    auto* add = make_button(606, "Add");
    auto* clear = make_button(607, "Clear");
    auto* help = make_button(605, "Help");
    done->setDefault(true);

    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel("vector number"));
    row->addWidget(number);
    row->addStretch();
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {done, add, clear}) buttons->addWidget(b);
    buttons->addStretch();
    buttons->addWidget(help);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addLayout(row);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    QObject::connect(done, &QPushButton::clicked, &dialog, &QDialog::accept);
    QObject::connect(clear, &QPushButton::clicked, &dialog, [&app] { basevector_clear(app.ws()); });
    QObject::connect(add, &QPushButton::clicked, &dialog,
                     [&app, number] { basevector_add(app.ws(), number->value(), app.ui()); });
    connect_help(&dialog, help, &session, 605);
    dialog.exec();
}

} // namespace qv
