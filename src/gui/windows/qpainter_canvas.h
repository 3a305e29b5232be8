// The plot canvas on a QPainter: the graphics windows, the PNG and PDF exports and the printer
// draw the painters' picture through it.
#pragma once

#include <QFont>
#include <QPainter>

#include "plot/canvas.h"

namespace qv {

class qpainter_canvas final : public plot_canvas {
public:
    // A canvas of width x height pixels on painter, whose origin is the top left of the
    // canvas. The painter's state is saved here and restored when the canvas goes.
    qpainter_canvas(QPainter& painter, int width, int height);
    ~qpainter_canvas() override;
    qpainter_canvas(const qpainter_canvas&) = delete;
    qpainter_canvas& operator=(const qpainter_canvas&) = delete;

    int width() const override { return width_; }
    int height() const override { return height_; }
    void set_colour(plot_colour colour) override;
    void fill_rect(int left, int bottom, int right, int top) override;
    void line(pixel from, pixel to) override;
    void box(pixel a, pixel b, int h_round, int v_round) override;
    void polyline(std::span<const pixel> points) override;
    void text(pixel at, std::string_view text, text_halign h, text_valign v) override;
    int text_width(std::string_view text) const override;
    int text_height() const override;

    // The font of the tick labels: the application's font at 11 pixels.
    static QFont plot_font();

private:
    // The row of pixel y, counted from the top.
    int row(int y) const { return height_ - 1 - y; }

    QPainter& painter_;
    int width_;
    int height_;
    QColor colour_;
};

} // namespace qv
