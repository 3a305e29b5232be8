#include "gui/windows/print_plot.h"

#include <QBuffer>
#include <QButtonGroup>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <cerrno>
#include <cstring>

#include "core/atomic_file.h"
#include "core/protocol.h"
#include "gui/desktop.h"
#include "gui/dialogs/dialog_support.h"
#include "gui/help.h"
#include "gui/windows/graphics_window.h"
#include "gui/windows/qpainter_canvas.h"
#include "plot/painter.h"
#include "plot/svg_canvas.h"

namespace qv {

namespace {

void not_written(const QString& path, const QString& reason) {
    write_protocolf(":-( plot file %s not written", QFile::encodeName(path).constData());
    write_protocolf(":-(( %s", reason.toUtf8().constData());
}

// Paints the plot into a rectangle of the painter's device, scaled from a client area of size.
void paint_scaled(QPainter& painter, const QRect& target, const graf_inf& g, QSize size) {
    const double sx = double(target.width()) / size.width();
    const double sy = double(target.height()) / size.height();
    const double s = std::min(sx, sy);
    painter.save();
    painter.translate(target.x() + (target.width() - s * size.width()) / 2,
                      target.y() + (target.height() - s * size.height()) / 2);
    painter.scale(s, s);
    qpainter_canvas canvas(painter, size.width(), size.height());
    paint_record(canvas, &g);
    painter.restore();
}

} // namespace

plot_format plot_format_of(const QString& path) {
    const QString ext = QFileInfo(path).suffix().toLower();
    if (ext == "png") return plot_format::png;
    if (ext == "svg") return plot_format::svg;
    return plot_format::pdf;
}

bool save_plot(const QString& path, const graf_inf& g, const QString& title, QSize size) {
    size = size.expandedTo(QSize(1, 1));
    const vector_inf* y = g.spectrum ? g.spectrum->vect_y.get() : nullptr;
    if (!y) {
        not_written(path, "the window has no values");
        return false;
    }
    switch (plot_format_of(path)) {
    case plot_format::svg: {
        // The document of the CLI's plots: the same painter with the band and the axes.
        const std::string file = QFile::encodeName(path).toStdString();
        const plot_band band{g.band_lower.get(), g.band_upper.get()};
        const plot_band* with_band = band.lower && band.upper ? &band : nullptr;
        if (!g.overlays.empty()) {
            // The window's own painting on the SVG canvas, overlays and legend included.
            svg_canvas canvas(size.width(), size.height(), title.toStdString());
            paint_record(canvas, &g);
            const std::string document = canvas.document();
            atomic_file out(file);
            if (!out.stream() || !out.write(document.data(), document.size()) || !out.commit()) {
                not_written(path, QString::fromLocal8Bit(std::strerror(errno)));
                return false;
            }
            return true;
        }
        if (g.axis && g.axis->energies.size() == std::size_t(y->count)) {
            const plot_axes axes = axes_of(g);
            return write_plot_svg(file, *y, with_band, axes, title.toStdString(), g.logarithmic,
                                  size.width(), size.height());
        }
        if (with_band)
            return write_plot_svg(file, *y, band, title.toStdString(), g.logarithmic, size.width(),
                                  size.height());
        return write_plot_svg(file, *y, title.toStdString(), g.logarithmic, size.width(),
                              size.height());
    }
    case plot_format::png: {
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::white);
        {
            QPainter painter(&image);
            qpainter_canvas canvas(painter, size.width(), size.height());
            paint_record(canvas, &g);
        }
        // Encoded in memory, then written through the atomic writer: an old file survives a
        // failure, and a symbolic link stays a link.
        QByteArray bytes;
        QBuffer buffer(&bytes);
        if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) {
            not_written(path, "the image could not be written");
            return false;
        }
        atomic_file file(QFile::encodeName(path).toStdString());
        if (!file.stream() || !file.write(bytes.constData(), std::size_t(bytes.size())) ||
            !file.commit()) {
            not_written(path, QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        return true;
    }
    case plot_format::pdf: {
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(path);
        printer.setDocName(title);
        printer.setPageOrientation(QPageLayout::Landscape);
        return print_plot(printer, g, size);
    }
    }
    return false;
}

bool print_plot(QPrinter& printer, const graf_inf& g, QSize size) {
    QPainter painter;
    if (!painter.begin(&printer)) {
        if (printer.outputFileName().isEmpty())
            write_protocol(":-( the printer could not be started");
        else
            not_written(printer.outputFileName(), "the file could not be opened");
        return false;
    }
    const QRect page = printer.pageLayout().paintRectPixels(printer.resolution());
    paint_scaled(painter, QRect(QPoint(0, 0), page.size()), g, size.expandedTo(QSize(1, 1)));
    return painter.end();
}

void run_print_dialog(graphics_window& window, desktop_session& session) {
    const vector_inf* y = window.values();
    if (!y) {
        write_protocol(":-(( no g_inf");
        return;
    }
    QDialog choice(&window);
    choice.setObjectName("dialog_41");
    choice.setWindowTitle("Print");
    auto* layout = new QVBoxLayout(&choice);
    const char* labels[] = {"Printer", "PDF file", "PNG picture", "SVG drawing"};
    auto* group = new QButtonGroup(&choice);
    for (int k = 0; k < 4; ++k) {
        auto* b = new QRadioButton(labels[k]);
        b->setObjectName(QString("control_41%1").arg(k + 1));
        group->addButton(b, k);
        layout->addWidget(b);
    }
    group->button(0)->setChecked(true);
    const button_row buttons = make_button_row(&choice, &session, print_help_panel);
    layout->addLayout(buttons.layout);
    QObject::connect(buttons.ok, &QPushButton::clicked, &choice, &QDialog::accept);
    if (choice.exec() != QDialog::Accepted) return;

    const QSize size = window.plot()->size();
    // The picture the window shows: the channels in view.
    const graf_inf& g = *window.shown_record();
    const QString title = window.windowTitle();
    const int kind = group->checkedId();
    if (kind == 0) {
        QPrinter printer(QPrinter::HighResolution);
        printer.setDocName(title);
        printer.setPageOrientation(QPageLayout::Landscape);
        QPrintDialog dialog(&printer, &window);
        if (dialog.exec() == QDialog::Accepted) print_plot(printer, g, size);
        return;
    }
    const char* ext = kind == 1 ? "pdf" : kind == 2 ? "png" : "svg";
    const std::string out_dir = field_text(session.app().record().get().output_path);
    QString base = title;
    base.replace(QRegularExpression("[^A-Za-z0-9_.-]+"), "_");
    if (base.isEmpty()) base = "plot";
    const QString dir = out_dir.empty() ? QDir::currentPath() : QFile::decodeName(out_dir.c_str());
    QFileDialog files(&window, "Print to file");
    files.setObjectName("file_dialog");
    files.setOption(QFileDialog::DontUseNativeDialog);
    files.setAcceptMode(QFileDialog::AcceptSave);
    files.setDirectory(dir);
    files.setNameFilter(QString("*.%1").arg(ext));
    files.setDefaultSuffix(ext);
    files.selectFile(base + "." + ext);
    if (files.exec() != QDialog::Accepted || files.selectedFiles().isEmpty()) return;
    QString path = files.selectedFiles().front();
    if (save_plot(path, g, title, size))
        write_protocolf(":-) plot saved in %s", QFile::encodeName(path).constData());
}

} // namespace qv
