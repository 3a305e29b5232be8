// The plot canvas as a standalone SVG document, for the command-line program's show requests:
// the same picture as in a graphics window of the same client size, written as text.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "core/containers.h"
#include "plot/canvas.h"
#include "plot/painter.h"

namespace qv {

// The size of a new graphics window.
inline constexpr int graphics_window_width = 600;
inline constexpr int graphics_window_height = 400;

class svg_canvas final : public plot_canvas {
public:
    // A canvas of width x height pixels (negative sizes count as 0); title becomes the
    // document's <title>.
    svg_canvas(int width, int height, std::string_view title = {});

    int width() const override { return width_; }
    int height() const override { return height_; }
    void set_colour(plot_colour colour) override;
    void fill_rect(int left, int bottom, int right, int top) override;
    void line(pixel from, pixel to) override;
    void box(pixel a, pixel b, int h_round, int v_round) override;
    void polyline(std::span<const pixel> points) override;
    void text(pixel at, std::string_view text, text_halign h, text_valign v) override;

    // The complete document with everything drawn so far, ending in a line feed.
    std::string document() const;

private:
    int width_;
    int height_;
    std::string title_;
    std::string body_;
    bool group_open_ = false;
};

// text made fit for XML character data and attribute values: & < > " ' as entities, and every
// byte that is not part of valid UTF-8, every control character other than tab, line feed and
// carriage return, and U+FFFE and U+FFFF as U+FFFD (the replacement character).
std::string xml_text(std::string_view text);

// The SVG document of y as a graphics window with a client area of width x height pixels paints
// it (logarithmic non-zero: logarithmic axis); title is the document's title.
std::string plot_svg(const vector_inf& y, std::string_view title, int logarithmic, int width,
                     int height);
// Writes that document to out; false when the stream failed.
bool write_plot_svg(std::ostream& out, const vector_inf& y, std::string_view title, int logarithmic,
                    int width, int height);
// Writes it to the file path, which is replaced only by a complete document. On failure the
// protocol gets ":-( plot file PATH not written" and the reason, and the result is false.
bool write_plot_svg(const std::string& path, const vector_inf& y, std::string_view title,
                    int logarithmic, int width, int height);
// The same with an uncertainty band behind the curve (paint_plot with a band).
std::string plot_svg(const vector_inf& y, const plot_band& band, std::string_view title,
                     int logarithmic, int width, int height);
bool write_plot_svg(const std::string& path, const vector_inf& y, const plot_band& band,
                    std::string_view title, int logarithmic, int width, int height);
// The same with the titles and energies of the axes (band may be null).
std::string plot_svg(const vector_inf& y, const plot_band* band, const plot_axes& axes,
                     std::string_view title, int logarithmic, int width, int height);
bool write_plot_svg(const std::string& path, const vector_inf& y, const plot_band* band,
                    const plot_axes& axes, std::string_view title, int logarithmic, int width,
                    int height);

} // namespace qv
