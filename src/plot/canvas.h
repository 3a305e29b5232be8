// The drawing surface of the plot painters. The desktop program implements it on a QPainter,
// the command-line program and the tests with an SVG writer or a recorder.
//
// Coordinates are window coordinates in whole pixels: the origin is the bottom left pixel of the
// canvas, x to the right, y upwards, (width - 1, height - 1) the top right pixel. A surface that
// counts rows from the top maps the pixel (x, y) to the row height - 1 - y; a text's baseline at
// y lies on the lower edge of that row, height - y from the top.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace qv {

struct pixel {
    int x = 0;
    int y = 0;
    friend bool operator==(const pixel&, const pixel&) = default;
};

// The colours of a plot: the background, the frame (the surface's default foreground colour),
// the grid, ticks and labels, the curve, the uncertainty band behind the curve, and the curves
// drawn over it for comparison (overlays).
enum class plot_colour { white, neutral, blue, black, red, light_red, green, violet, orange };

// 0xRRGGBB of a colour; the default foreground is black, as on a white window.
constexpr std::uint32_t plot_rgb(plot_colour c) {
    switch (c) {
    case plot_colour::white:
        return 0xFFFFFF;
    case plot_colour::blue:
        return 0x0000FF;
    case plot_colour::red:
        return 0xFF0000;
    case plot_colour::light_red:
        return 0xFFC0C0;
    case plot_colour::green:
        return 0x008000;
    case plot_colour::violet:
        return 0x8000C0;
    case plot_colour::orange:
        return 0xE07000;
    case plot_colour::neutral:
    case plot_colour::black:
        break;
    }
    return 0x000000;
}

// Where a text stands relative to its point.
enum class text_halign { left, centre };     // starts at the point / is centred on it
enum class text_valign { baseline, middle }; // baseline on the point / centred on it vertically

class plot_canvas {
public:
    virtual ~plot_canvas() = default;

    // The client area in pixels.
    virtual int width() const = 0;
    virtual int height() const = 0;

    // The colour of everything drawn from now on.
    virtual void set_colour(plot_colour colour) = 0;
    // Fills the pixels left <= x < right, bottom <= y < top.
    virtual void fill_rect(int left, int bottom, int right, int top) = 0;
    // A one-pixel line; both end pixels belong to it.
    virtual void line(pixel from, pixel to) = 0;
    // The outline of the box with the opposite corners a and b (a box of no width or height is
    // a line). The corners are rounded by an ellipse with the full axes h_round and v_round;
    // where either is 0 the corners are square.
    virtual void box(pixel a, pixel b, int h_round, int v_round) = 0;
    // Lines from each point to the next (one point draws nothing).
    virtual void polyline(std::span<const pixel> points) = 0;
    // A line of text in the surface's plot font. A font of about 11 pixels fits the layout:
    // the x labels stand on a baseline 15 pixels below the axis, under ticks 5 pixels long.
    virtual void text(pixel at, std::string_view text, text_halign h, text_valign v) = 0;

    // The size of a text in the plot font, for labels that must not run into each other: its
    // width and the height of its digits (the font's ascent). The estimate here (7 pixels a
    // character, 11 high) holds for the usual 11-pixel fonts; a surface that knows its font
    // measures it.
    virtual int text_width(std::string_view text) const { return 7 * int(text.size()); }
    virtual int text_height() const { return 11; }
};

} // namespace qv
