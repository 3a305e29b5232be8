#include "gui/dialogs/about_dialog.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

#include "core/version.h"
#include "gui/dialogs/dialog_support.h"

namespace qv {

namespace {

// The two pictures of the box: a measured pulse-height spectrum (photopeak over its Compton
// continuum) and the line that the unfolding makes of it.
QPixmap spectrum_picture(bool unfolded) {
    QPixmap pixmap(120, 64);
    pixmap.fill(QColor(0xf4, 0xf6, 0xfa));
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor(0x9a, 0xa8, 0xc8));
    p.drawLine(6, 58, 116, 58);
    p.drawLine(6, 58, 6, 4);
    QPainterPath curve;
    for (int x = 0; x <= 108; ++x) {
        const double e = x / 108.0;
        double y;
        if (unfolded) {
            y = 0.9 * std::exp(-std::pow((e - 0.72) / 0.015, 2)) + 0.08 * std::exp(-e / 0.5);
        } else {
            const double compton =
                0.28 * (0.7 + 0.3 * e / 0.52) * 0.5 * std::erfc((e - 0.52) / 0.03);
            y = 0.7 * std::exp(-std::pow((e - 0.72) / 0.04, 2)) + compton +
                0.5 * std::exp(-e / 0.06);
        }
        const QPointF point(7 + x, 57 - 50 * std::min(y, 1.0));
        if (x == 0)
            curve.moveTo(point);
        else
            curve.lineTo(point);
    }
    p.setPen(QPen(unfolded ? QColor(0x1f, 0x3c, 0x88) : QColor(0xb0, 0x30, 0x30), 1.5));
    p.drawPath(curve);
    return pixmap;
}

QLabel* picture(const QPixmap& pixmap, const char* name) {
    auto* l = new QLabel;
    l->setObjectName(name);
    l->setPixmap(pixmap);
    return l;
}

} // namespace

void run_about_dialog(QWidget* parent) {
    program_dialog dialog(parent, 200, QString::fromUtf8("Über Quorvane"));
    dialog.set_swallow_keys(true);

    const QPixmap icon = QApplication::windowIcon().pixmap(48, 48);
    auto* name = new QLabel("Quorvane V1.2");
    QFont big = name->font();
    big.setPointSizeF(big.pointSizeF() * 1.6);
    big.setBold(true);
    name->setFont(big);
    name->setAlignment(Qt::AlignCenter);
    auto* line = new QLabel(QString::fromUtf8("Ein Entfaltungsprogram für Gamma-Spektren"));
    line->setAlignment(Qt::AlignCenter);
    auto* what =
        new QLabel("Unfolds measured gamma-ray pulse-height spectra into photon fluence spectra\n"
                   "(SAND II iteration from SVD, inverse-matrix, constant or stripping starting\n"
                   "values), builds and inverts detector response matrices, and computes doses\n"
                   "for H*(10), H'(10,0\u00b0), H_x, H_p(0.07) and H_p(10).");
    what->setAlignment(Qt::AlignCenter);
    auto* makers = new QLabel("Quorvane development team");
    makers->setAlignment(Qt::AlignCenter);
    QFont bold = makers->font();
    bold.setBold(true);
    makers->setFont(bold);
    auto* build = new QLabel(QString::fromStdString(version_line("quorvane")));
    build->setObjectName("about_version");
    build->setAlignment(Qt::AlignCenter);

    auto* top = new QHBoxLayout;
    top->addWidget(picture(icon, "icon_1001"));
    top->addStretch();
    top->addWidget(name);
    top->addStretch();
    top->addWidget(picture(icon, "icon_1001_2"));

    auto* pictures = new QHBoxLayout;
    pictures->addStretch();
    pictures->addWidget(picture(spectrum_picture(false), "bitmap_1"));
    pictures->addSpacing(16);
    pictures->addWidget(picture(spectrum_picture(true), "bitmap_2"));
    pictures->addStretch();

    auto* push = make_button(1, "just push this one");
    push->setDefault(true);
    QObject::connect(push, &QPushButton::clicked, &dialog, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(push);
    buttons->addStretch();

    auto* layout = new QVBoxLayout(&dialog);
    layout->addLayout(top);
    layout->addWidget(line);
    layout->addSpacing(6);
    layout->addLayout(pictures);
    layout->addSpacing(6);
    layout->addWidget(what);
    layout->addSpacing(6);
    layout->addWidget(makers);
    layout->addWidget(build);
    layout->addSpacing(8);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    dialog.exec();
}

} // namespace qv
