#include "plot/svg_canvas.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ostream>

#include "core/atomic_file.h"
#include "core/protocol.h"
#include "plot/painter.h"

namespace qv {

namespace {

// A number in SVG syntax, whatever the process locale: the shortest text that reads back.
std::string num(double v) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, result.ptr);
}

std::string colour_text(plot_colour c) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "#%06x", static_cast<unsigned>(plot_rgb(c)));
    return buffer;
}

constexpr std::string_view replacement = "\xEF\xBF\xBD"; // U+FFFD

// The length of the valid UTF-8 sequence at the start of s and its code point, or 0.
std::size_t utf8_sequence(std::string_view s, char32_t& code) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(0);
    std::size_t len;
    char32_t min;
    if (b0 < 0x80) {
        code = b0;
        return 1;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, min = 0x80, code = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, min = 0x800, code = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, min = 0x10000, code = b0 & 0x07;
    } else {
        return 0;
    }
    if (s.size() < len) return 0;
    for (std::size_t i = 1; i < len; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(i) & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return len;
}

} // namespace

std::string xml_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        char32_t code = 0;
        const std::size_t len = utf8_sequence(text, code);
        if (len == 0) {
            out += replacement;
            text.remove_prefix(1);
            continue;
        }
        switch (code) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            if ((code < 0x20 && code != '\t' && code != '\n' && code != '\r') || code == 0xFFFE ||
                code == 0xFFFF)
                out += replacement;
            else
                out.append(text.substr(0, len));
        }
        text.remove_prefix(len);
    }
    return out;
}

svg_canvas::svg_canvas(int width, int height, std::string_view title)
    : width_(std::max(width, 0)), height_(std::max(height, 0)), title_(title) {}

// Each colour opens a group that holds it as fill and stroke of what follows.
void svg_canvas::set_colour(plot_colour colour) {
    if (group_open_) body_ += "</g>\n";
    const std::string c = colour_text(colour);
    body_ += "<g fill=\"" + c + "\" stroke=\"" + c + "\">\n";
    group_open_ = true;
}

void svg_canvas::fill_rect(int left, int bottom, int right, int top) {
    if (right <= left || top <= bottom) return;
    body_ += "<rect x=\"" + num(left) + "\" y=\"" + num(double(height_) - top) + "\" width=\"" +
             num(double(right) - left) + "\" height=\"" + num(double(top) - bottom) +
             "\" stroke=\"none\"/>\n";
}

// Lines run through the pixel centres: pixel (x, y) is centred at (x + 0.5, height - y - 0.5).
void svg_canvas::line(pixel from, pixel to) {
    body_ += "<line x1=\"" + num(from.x + 0.5) + "\" y1=\"" + num(height_ - from.y - 0.5) +
             "\" x2=\"" + num(to.x + 0.5) + "\" y2=\"" + num(height_ - to.y - 0.5) + "\"/>\n";
}

void svg_canvas::box(pixel a, pixel b, int h_round, int v_round) {
    const double left = std::min(a.x, b.x) + 0.5, right = std::max(a.x, b.x) + 0.5;
    const double top = height_ - std::max(a.y, b.y) - 0.5;
    const double bottom = height_ - std::min(a.y, b.y) - 0.5;
    if (h_round > 0 && v_round > 0 && right > left && bottom > top) {
        body_ += "<rect x=\"" + num(left) + "\" y=\"" + num(top) + "\" width=\"" +
                 num(right - left) + "\" height=\"" + num(bottom - top) + "\" rx=\"" +
                 num(h_round / 2.0) + "\" ry=\"" + num(v_round / 2.0) + "\" fill=\"none\"/>\n";
        return;
    }
    // A path rather than a rect, so that a box of no width still shows as a line.
    body_ += "<path d=\"M" + num(left) + " " + num(bottom) + "H" + num(right) + "V" + num(top) +
             "H" + num(left) + "Z\" fill=\"none\"/>\n";
}

void svg_canvas::polyline(std::span<const pixel> points) {
    if (points.empty()) return;
    body_.reserve(body_.size() + 96 + points.size() * 14);
    body_ += "<polyline fill=\"none\" stroke-linejoin=\"round\" shape-rendering=\"auto\" "
             "points=\"";
    bool first = true;
    for (const pixel& p : points) {
        if (!first) body_ += ' ';
        first = false;
        body_ += num(p.x + 0.5);
        body_ += ',';
        body_ += num(height_ - p.y - 0.5);
    }
    body_ += "\"/>\n";
}

void svg_canvas::text(pixel at, std::string_view text, text_halign h, text_valign v) {
    // The baseline of row y is its lower edge; a text centred on the row has its digits' middle
    // (about 0.36 of the 11-pixel font above the baseline) on the row's centre.
    const double baseline = v == text_valign::middle ? height_ - at.y + 3.5 : height_ - at.y;
    body_ += "<text x=\"" + num(at.x + (h == text_halign::centre ? 0.5 : 0.0)) + "\" y=\"" +
             num(baseline) + "\" stroke=\"none\"" +
             (h == text_halign::centre ? " text-anchor=\"middle\"" : "") + ">" + xml_text(text) +
             "</text>\n";
}

std::string svg_canvas::document() const {
    const std::string w = num(width_), h = num(height_);
    std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" +
                      w + "\" height=\"" + h + "\" viewBox=\"0 0 " + w + " " + h +
                      "\" font-family=\"sans-serif\" font-size=\"11\" stroke-width=\"1\" "
                      "stroke-linecap=\"square\" shape-rendering=\"crispEdges\">\n";
    doc += "<title>" + xml_text(title_) + "</title>\n";
    doc += body_;
    if (group_open_) doc += "</g>\n";
    doc += "</svg>\n";
    return doc;
}

std::string plot_svg(const vector_inf& y, std::string_view title, int logarithmic, int width,
                     int height) {
    svg_canvas canvas(width, height, title);
    paint_plot(canvas, &y, logarithmic);
    return canvas.document();
}

bool write_plot_svg(std::ostream& out, const vector_inf& y, std::string_view title, int logarithmic,
                    int width, int height) {
    const std::string doc = plot_svg(y, title, logarithmic, width, height);
    out.write(doc.data(), static_cast<std::streamsize>(doc.size()));
    out.flush();
    return !out.fail();
}

namespace {

bool write_document(const std::string& path, const std::string& doc) {
    atomic_file file(path);
    if (!file.stream() || !file.write(doc.data(), doc.size()) || !file.commit()) {
        report_file_error(format_text(":-( plot file %s not written", path.c_str()), errno);
        return false;
    }
    return true;
}

} // namespace

bool write_plot_svg(const std::string& path, const vector_inf& y, std::string_view title,
                    int logarithmic, int width, int height) {
    return write_document(path, plot_svg(y, title, logarithmic, width, height));
}

std::string plot_svg(const vector_inf& y, const plot_band& band, std::string_view title,
                     int logarithmic, int width, int height) {
    svg_canvas canvas(width, height, title);
    paint_plot(canvas, &y, logarithmic, band);
    return canvas.document();
}

bool write_plot_svg(const std::string& path, const vector_inf& y, const plot_band& band,
                    std::string_view title, int logarithmic, int width, int height) {
    return write_document(path, plot_svg(y, band, title, logarithmic, width, height));
}

std::string plot_svg(const vector_inf& y, const plot_band* band, const plot_axes& axes,
                     std::string_view title, int logarithmic, int width, int height) {
    svg_canvas canvas(width, height, title);
    paint_plot(canvas, &y, logarithmic, band, axes);
    return canvas.document();
}

bool write_plot_svg(const std::string& path, const vector_inf& y, const plot_band* band,
                    const plot_axes& axes, std::string_view title, int logarithmic, int width,
                    int height) {
    return write_document(path, plot_svg(y, band, axes, title, logarithmic, width, height));
}

} // namespace qv
