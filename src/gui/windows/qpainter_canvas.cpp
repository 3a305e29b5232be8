#include "gui/windows/qpainter_canvas.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPolygon>
#include <algorithm>

namespace qv {

namespace {

QColor to_qcolor(plot_colour c) {
    const std::uint32_t rgb = plot_rgb(c);
    return QColor(int((rgb >> 16) & 0xFF), int((rgb >> 8) & 0xFF), int(rgb & 0xFF));
}

} // namespace

qpainter_canvas::qpainter_canvas(QPainter& painter, int width, int height)
    : painter_(painter), width_(std::max(width, 0)), height_(std::max(height, 0)),
      colour_(Qt::black) {
    painter_.save();
    // Whole pixels, as the painters compute them: no smoothing of lines or boxes.
    painter_.setRenderHint(QPainter::Antialiasing, false);
    painter_.setRenderHint(QPainter::TextAntialiasing, true);
    painter_.setFont(plot_font());
    set_colour(plot_colour::black);
}

qpainter_canvas::~qpainter_canvas() {
    painter_.restore();
}

QFont qpainter_canvas::plot_font() {
    QFont font = QGuiApplication::font();
    font.setPixelSize(11);
    return font;
}

void qpainter_canvas::set_colour(plot_colour colour) {
    colour_ = to_qcolor(colour);
    QPen pen(colour_);
    pen.setWidth(1);
    pen.setCapStyle(Qt::SquareCap); // both end pixels of a line belong to it
    pen.setJoinStyle(Qt::MiterJoin);
    painter_.setPen(pen);
    painter_.setBrush(Qt::NoBrush);
}

void qpainter_canvas::fill_rect(int left, int bottom, int right, int top) {
    if (right <= left || top <= bottom) return;
    painter_.fillRect(QRect(left, height_ - top, right - left, top - bottom), colour_);
}

void qpainter_canvas::line(pixel from, pixel to) {
    painter_.drawLine(QPoint(from.x, row(from.y)), QPoint(to.x, row(to.y)));
}

void qpainter_canvas::box(pixel a, pixel b, int h_round, int v_round) {
    const int left = std::min(a.x, b.x), right = std::max(a.x, b.x);
    const int top = row(std::max(a.y, b.y)), bottom = row(std::min(a.y, b.y));
    if (right == left || bottom == top) {
        painter_.drawLine(QPoint(left, top), QPoint(right, bottom));
        return;
    }
    // The pixel rectangle from (left, top) to (right, bottom), both edges inclusive.
    const QRect r(QPoint(left, top), QPoint(right - 1, bottom - 1));
    if (h_round > 0 && v_round > 0)
        painter_.drawRoundedRect(r, h_round / 2.0, v_round / 2.0, Qt::AbsoluteSize);
    else
        painter_.drawRect(r);
}

void qpainter_canvas::polyline(std::span<const pixel> points) {
    if (points.size() < 2) return;
    QPolygon poly(int(points.size()));
    for (std::size_t k = 0; k < points.size(); ++k)
        poly.setPoint(int(k), points[k].x, row(points[k].y));
    painter_.drawPolyline(poly);
}

int qpainter_canvas::text_width(std::string_view text) const {
    return QFontMetrics(painter_.font())
        .horizontalAdvance(QString::fromUtf8(text.data(), qsizetype(text.size())));
}

int qpainter_canvas::text_height() const {
    return QFontMetrics(painter_.font()).ascent();
}

void qpainter_canvas::text(pixel at, std::string_view text, text_halign h, text_valign v) {
    const QString s = QString::fromUtf8(text.data(), qsizetype(text.size()));
    const QFontMetrics fm(painter_.font());
    int x = at.x;
    if (h == text_halign::centre) x -= fm.horizontalAdvance(s) / 2;
    // The baseline of row y is its lower edge: height - y from the top.
    int baseline = height_ - at.y;
    if (v == text_valign::middle) baseline = row(at.y) + (fm.ascent() - fm.descent()) / 2 + 1;
    painter_.drawText(QPoint(x, baseline), s);
}

} // namespace qv
