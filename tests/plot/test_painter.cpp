#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/containers.h"
#include "plot/canvas.h"
#include "plot/painter.h"
#include "plot/plot_layout.h"
#include "support/protocol_lines.h"

namespace qv {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
const double nan = std::nan("");

inline vector_ptr make_vector(const std::vector<double>& values) {
    vector_ptr v = new_vector_inf(static_cast<std::int32_t>(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i) v->vector[static_cast<int>(i) + 1] = values[i];
    return v;
}

class recording_canvas : public plot_canvas {
public:
    enum class kind { fill, line, box, polyline, text };
    struct call {
        kind what;
        plot_colour colour;
        std::vector<pixel> points; // fill: (left, bottom), (right, top); box: corners, then
                                   // the rounding as a pixel
        std::string text;
        text_halign h = text_halign::left;
        text_valign v = text_valign::baseline;
    };

    recording_canvas(int width, int height) : width_(width), height_(height) {}
    int width() const override { return width_; }
    int height() const override { return height_; }
    void set_colour(plot_colour c) override { colour_ = c; }
    void fill_rect(int left, int bottom, int right, int top) override {
        calls.push_back({kind::fill, colour_, {{left, bottom}, {right, top}}, {}});
    }
    void line(pixel from, pixel to) override {
        calls.push_back({kind::line, colour_, {from, to}, {}});
    }
    void box(pixel a, pixel b, int h_round, int v_round) override {
        calls.push_back({kind::box, colour_, {a, b, {h_round, v_round}}, {}});
    }
    void polyline(std::span<const pixel> points) override {
        calls.push_back({kind::polyline, colour_, {points.begin(), points.end()}, {}});
    }
    void text(pixel at, std::string_view t, text_halign h, text_valign v) override {
        calls.push_back({kind::text, colour_, {at}, std::string(t), h, v});
    }

    std::vector<call> of(kind k) const {
        std::vector<call> out;
        for (const auto& c : calls)
            if (c.what == k) out.push_back(c);
        return out;
    }
    std::vector<call> lines_in(plot_colour colour) const {
        std::vector<call> out;
        for (const auto& c : calls)
            if (c.what == kind::line && c.colour == colour) out.push_back(c);
        return out;
    }

    std::vector<call> calls;

private:
    int width_, height_;
    plot_colour colour_ = plot_colour::neutral;
};

// A plot area 300 pixels high and 1000 wide, as in a client area of 1105 x 345.
const plot_area area300 = plot_area_of(0, 0, 1105, 345);

std::vector<double> ramp(int n, double from, double to) {
    std::vector<double> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = from + (to - from) * i / (n - 1);
    return v;
}

// What a physicist checks on an axis: its ends, its step, and the labelled values.
struct axis_case {
    const char* name;
    bool logarithmic;
    std::vector<double> values;
    double ymin, ymax, step;
    std::vector<std::string> labels;
    std::size_t minor_lines;
};

TEST(PlotLayout, AxesOfTheDocumentedCases) {
    const std::vector<axis_case> cases = {
        {"linear 0..370",
         false,
         ramp(50, 0, 370),
         0,
         400,
         100,
         {"0.0e+00", "1.0e+02", "2.0e+02", "3.0e+02"},
         0},
        {"linear -5..12",
         false,
         ramp(50, -5, 12),
         -5,
         20,
         10,
         {"-5.0e+00", "5.0e+00", "1.5e+01"},
         0},
        {"linear maximum exactly 1000", false, {0, 1000, 20}, 0, 2000, 100, {}, 0},
        {"linear all zero",
         false,
         {0, 0, 0},
         0,
         1,
         0.1,
         {"0.0e+00", "1.0e-01", "2.0e-01", "3.0e-01", "4.0e-01", "5.0e-01", "6.0e-01", "7.0e-01",
          "8.0e-01", "9.0e-01"},
         0},
        {"linear maximum 0.3 stays below the top",
         false,
         {0.1, 0.3},
         0.1,
         0.4,
         0.1,
         {"1.0e-01", "2.0e-01", "3.0e-01"},
         0},
        {"log 3..5e4",
         true,
         {3, 40, 5e4},
         1,
         1e5,
         10,
         {"1.00e+00", "1.00e+01", "1.00e+02", "1.00e+03", "1.00e+04"},
         40},
        {"log 1e-3..1e9",
         true,
         {1e-3, 1, 1e9},
         1e-3,
         1e10,
         100,
         {"1.00e-03", "1.00e-01", "1.00e+01", "1.00e+03", "1.00e+05", "1.00e+07", "1.00e+09"},
         0},
        {"log without positive values",
         true,
         {0, -1, nan, -inf},
         1e300,
         1e302,
         10,
         {"1.00e+300", "1.00e+301"},
         16},
        {"log of negatives and positives",
         true,
         {-5, 20, 0, 700, -1e9},
         10,
         1000,
         10,
         {"1.00e+01", "1.00e+02"},
         16},
        {"log flat", true, {7, 7, 7}, 1, 10, 10, {"1.00e+00"}, 8},
        {"log below 1e-100 is raised to it",
         true,
         {1e-200, 1e-120},
         1e-100,
         1e-98,
         10,
         {"1.00e-100", "1.00e-99"},
         16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto y = make_vector(c.values);
        const auto p = make_plot_layout(area300, *y, c.logarithmic);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->ymin, c.ymin);
        EXPECT_DOUBLE_EQ(p->ymax, c.ymax);
        EXPECT_DOUBLE_EQ(p->step, c.step);
        if (!c.labels.empty()) {
            std::vector<std::string> labels;
            for (double w : p->y_ticks) labels.push_back(p->y_label(w));
            EXPECT_EQ(labels, c.labels);
        }
        EXPECT_EQ(p->minor_grid.size(), c.minor_lines);
        EXPECT_EQ(p->yt, p->area.y0 + 300) << "the axis fills the plot area";
    }
}

TEST(PlotLayout, ChannelTicksAndTheFrameWidth) {
    struct channel_case {
        int n;
        std::vector<int> ticks;
        int xr;
    };
    const std::vector<channel_case> cases = {
        {1, {}, 5},         // x_scale 1.0, a frame of no width
        {99, {}, 1005},     // no x labels below 100 channels
        {100, {100}, 1004}, // 99 * (1000 / 99) truncates to 999
        {1001, {100, 200, 300, 400, 500, 600, 700, 800, 900, 1000}, 1005},
    };
    for (const auto& c : cases) {
        auto y = make_vector(std::vector<double>(static_cast<std::size_t>(c.n), 1.0));
        const auto p = make_plot_layout(area300, *y, false);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->channel_ticks, c.ticks) << c.n;
        EXPECT_EQ(p->xr, c.xr) << c.n;
        if (c.n == 1) {
            EXPECT_EQ(p->xs, 1.0);
        }
    }
    auto y = make_vector(ramp(1001, 0, 1));
    const auto p = make_plot_layout(area300, *y, false);
    EXPECT_EQ(p->x_of(1), 5);
    EXPECT_EQ(p->x_of(500), 504);
    EXPECT_EQ(p->x_of(1001), 1005);
}

// Data that must neither hang nor crash and still give a plot whose every mark is inside it.
TEST(PlotLayout, HostileDataGiveABoundedPicture) {
    const std::vector<std::vector<double>> data = {
        {nan, nan},
        {inf, -inf},
        {1, inf, nan, 5, -inf},
        {-DBL_MAX, DBL_MAX},
        {1e-200, 1e300, DBL_MAX},
        {-1e20, -1e20, -1e20}, // floor(x) + 1 == x here
        {-1e20, -1e20 + 65536},
        {5e-324},
        {1e-300, 2e-300},
        {1, 1 + 1e-12},
        {-1e-8, 1e-6},
    };
    for (const auto& values : data)
        for (bool logarithmic : {false, true}) {
            SCOPED_TRACE(::testing::PrintToString(values) + (logarithmic ? " log" : " linear"));
            auto y = make_vector(values);
            const auto p = make_plot_layout(area300, *y, logarithmic);
            ASSERT_TRUE(p);
            ASSERT_TRUE(std::isfinite(p->ymin) && std::isfinite(p->ymax));
            ASSERT_LT(p->ymin, p->ymax);
            EXPECT_GT(p->ys, 0.0);
            EXPECT_TRUE(std::isfinite(p->ys));
            EXPECT_FALSE(p->y_ticks.empty());
            EXPECT_LE(p->y_ticks.size(), 300u / 15 + 2);
            for (std::size_t k = 0; k < p->y_ticks.size(); ++k) {
                EXPECT_LT(p->y_ticks[k], p->ymax);
                if (k > 0) {
                    EXPECT_GT(p->y_ticks[k], p->y_ticks[k - 1]);
                }
            }
            for (double v : values) {
                const int yv = p->y_of(v);
                EXPECT_GE(yv, p->area.y0);
                EXPECT_LE(yv, p->yt);
            }
        }
}

TEST(PlotLayout, ValuesOffScaleAreHeldAtTheFrame) {
    auto y = make_vector({1, inf, nan, 5, -inf});
    const auto lin = make_plot_layout(area300, *y, false);
    EXPECT_EQ(lin->ymin, 1);
    EXPECT_EQ(lin->ymax, 6) << "infinite values take no part in the range";
    EXPECT_EQ(lin->y_of(inf), lin->yt);
    EXPECT_EQ(lin->y_of(-inf), lin->area.y0);
    EXPECT_EQ(lin->y_of(nan), lin->area.y0);
    const auto log = make_plot_layout(area300, *y, true);
    EXPECT_EQ(log->ymax, 10);
    EXPECT_EQ(log->y_of(inf), log->yt);
    for (double v : {0.0, -3.0, nan, -inf, 1e-100}) EXPECT_EQ(log->y_of(v), log->area.y0) << v;
}

TEST(PlotLayout, NothingToDrawWithoutRoomOrData) {
    auto y = make_vector({1, 2, 3});
    for (auto [w, h] : {std::pair{600, 45}, {600, 30}, {105, 400}, {0, 0}}) {
        EXPECT_FALSE(make_plot_layout(plot_area_of(0, 0, w, h), *y, true)) << w << "x" << h;
        EXPECT_FALSE(make_plot_layout(plot_area_of(0, 0, w, h), *y, false)) << w << "x" << h;
    }
    EXPECT_TRUE(make_plot_layout(plot_area_of(0, 0, 106, 46), *y, true));
    vector_inf empty;
    EXPECT_FALSE(make_plot_layout(area300, empty, false));
}

TEST(Painter, LinearPlotDrawsEveryPartInItsColourAtItsPlace) {
    // 1001 channels over 1000 pixels: one pixel per channel; values 0 .. 370 over 300 pixels.
    auto y = make_vector(ramp(1001, 0, 370));
    recording_canvas c(1105, 345);
    paint_linear(c, y.get());

    ASSERT_FALSE(c.calls.empty());
    const auto& fill = c.calls.front();
    EXPECT_EQ(fill.what, recording_canvas::kind::fill);
    EXPECT_EQ(fill.colour, plot_colour::white);
    EXPECT_EQ(fill.points, (std::vector<pixel>{{0, 0}, {1105, 345}}));

    const auto boxes = c.of(recording_canvas::kind::box);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].colour, plot_colour::neutral);
    EXPECT_EQ(boxes[0].points, (std::vector<pixel>{{5, 40}, {1005, 340}, {0, 20}}));

    std::vector<std::pair<pixel, pixel>> blue;
    for (const auto& l : c.lines_in(plot_colour::blue)) blue.emplace_back(l.points[0], l.points[1]);
    ASSERT_EQ(blue.size(), 10u + 4u);
    EXPECT_EQ(blue[0], (std::pair{pixel{104, 40}, pixel{104, 340}}));   // channel 100
    EXPECT_EQ(blue[9], (std::pair{pixel{1004, 40}, pixel{1004, 340}})); // channel 1000
    EXPECT_EQ(blue[10], (std::pair{pixel{5, 40}, pixel{1005, 40}}));    // 0
    EXPECT_EQ(blue[11], (std::pair{pixel{5, 115}, pixel{1005, 115}}));  // 100: 75 pixels up
    EXPECT_EQ(blue[13], (std::pair{pixel{5, 265}, pixel{1005, 265}}));  // 300; 400 has none

    const auto black = c.lines_in(plot_colour::black);
    ASSERT_EQ(black.size(), 10u + 4u);
    EXPECT_EQ(black[0].points, (std::vector<pixel>{{104, 40}, {104, 35}}));
    EXPECT_EQ(black[11].points, (std::vector<pixel>{{1005, 115}, {1010, 115}}));

    const auto texts = c.of(recording_canvas::kind::text);
    ASSERT_EQ(texts.size(), 14u);
    EXPECT_EQ(texts[0].text, " 100");
    EXPECT_EQ(texts[0].points[0], (pixel{104, 25}));
    EXPECT_EQ(texts[0].h, text_halign::centre);
    EXPECT_EQ(texts[9].text, "1000");
    EXPECT_EQ(texts[11].text, "1.0e+02");
    EXPECT_EQ(texts[11].points[0], (pixel{1015, 115}));
    EXPECT_EQ(texts[11].h, text_halign::left);
    EXPECT_EQ(texts[11].v, text_valign::middle);
    for (const auto& t : texts) EXPECT_EQ(t.colour, plot_colour::black) << t.text;

    const auto curve = c.of(recording_canvas::kind::polyline);
    ASSERT_EQ(curve.size(), 1u);
    EXPECT_EQ(curve[0].colour, plot_colour::red);
    ASSERT_EQ(curve[0].points.size(), 1001u);
    EXPECT_EQ(curve[0].points[0], (pixel{5, 40}));
    EXPECT_EQ(curve[0].points[500], (pixel{505, 40 + 138}));   // 185 * 0.75 = 138.75
    EXPECT_EQ(curve[0].points[1000], (pixel{1005, 40 + 277})); // 370 * 0.75 = 277.5
    EXPECT_EQ(c.calls.back().what, recording_canvas::kind::polyline) << "the curve lies on top";
}

TEST(Painter, LogarithmicPlotDrawsZerosOnTheXAxis) {
    auto y = make_vector({0, 10, 0, 1000, -3, nan, 1e5});
    recording_canvas c(1105, 345);
    paint_logarithmic(c, y.get());
    const auto curve = c.of(recording_canvas::kind::polyline);
    ASSERT_EQ(curve.size(), 1u);
    const auto& pts = curve[0].points;
    ASSERT_EQ(pts.size(), 7u) << "no value is skipped";
    // 10 .. 1e5 spans the axis 10 .. 1e6: 5 decades of 60 pixels.
    const std::vector<int> expected_y = {40, 40, 40, 40 + 120, 40, 40, 40 + 240};
    for (std::size_t i = 0; i < pts.size(); ++i) {
        EXPECT_EQ(pts[i].y, expected_y[i]) << i;
        EXPECT_EQ(pts[i].x, 5 + static_cast<int>(i * 1000 / 6)) << i;
    }
    // Grid: 5 labelled decades, each with 8 minor lines; labels 1e1 .. 1e5, the top unlabelled.
    EXPECT_EQ(c.lines_in(plot_colour::blue).size(), 5u + 40u);
    std::vector<std::string> labels;
    for (const auto& t : c.of(recording_canvas::kind::text)) labels.push_back(t.text);
    EXPECT_EQ(labels, (std::vector<std::string>{"1.00e+01", "1.00e+02", "1.00e+03", "1.00e+04",
                                                "1.00e+05"}));
    const auto minor2 = c.lines_in(plot_colour::blue)[5].points[0].y; // 2 * 10
    EXPECT_EQ(minor2, 40 + static_cast<int>(std::log10(2.0) * 60));
}

TEST(Painter, LogarithmicLabelsEverySecondDecadeWithoutMinorLines) {
    auto y = make_vector({1e-3, 5, 1e9});
    recording_canvas c(1105, 345);
    paint_logarithmic(c, y.get());
    EXPECT_EQ(c.lines_in(plot_colour::blue).size(), 7u);
    const auto texts = c.of(recording_canvas::kind::text);
    ASSERT_EQ(texts.size(), 7u);
    EXPECT_EQ(texts[1].text, "1.00e-01");
    // 13 decades over 300 pixels: 1e-1 is 2 decades up.
    EXPECT_EQ(texts[1].points[0], (pixel{1015, 40 + static_cast<int>(2 * 300.0 / 13)}));
}

TEST(Painter, WithoutDataOnlyTheBackgroundAndTheMessage) {
    test::captured_protocol p;
    recording_canvas c(600, 400);
    paint_plot(c, nullptr, 1);
    EXPECT_EQ(p.texts(), (std::vector<std::string>{":-(( no g_inf"}));
    ASSERT_EQ(c.calls.size(), 1u);
    EXPECT_EQ(c.calls[0].what, recording_canvas::kind::fill);
    EXPECT_EQ(c.calls[0].colour, plot_colour::white);
}

TEST(Painter, TooSmallAWindowPaintsTheBackgroundOnly) {
    auto y = make_vector({1, 100, 1e4});
    for (auto [w, h] : {std::pair{600, 30}, {50, 400}, {0, 0}})
        for (int logarithmic : {0, 1}) {
            recording_canvas c(w, h);
            paint_plot(c, y.get(), logarithmic);
            ASSERT_EQ(c.calls.size(), 1u) << w << "x" << h;
            EXPECT_EQ(c.calls[0].what, recording_canvas::kind::fill);
        }
}

TEST(Painter, OneChannel) {
    auto y = make_vector({42});
    recording_canvas c(600, 400);
    paint_linear(c, y.get());
    const auto boxes = c.of(recording_canvas::kind::box);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].points[0].x, boxes[0].points[1].x) << "a frame of no width";
    EXPECT_EQ(c.of(recording_canvas::kind::polyline).at(0).points.size(), 1u);
    for (const auto& t : c.of(recording_canvas::kind::text))
        EXPECT_EQ(t.h, text_halign::left) << "no channel label: " << t.text;
}

// A canvas whose font is as large as asked: 7 pixels a character and `height` pixels high.
class big_font_canvas : public recording_canvas {
public:
    big_font_canvas(int width, int height, int text_height)
        : recording_canvas(width, height), text_height_(text_height) {}
    int text_height() const override { return text_height_; }

private:
    int text_height_;
};

// Labels that would run into each other are skipped, in a narrow window on the x axis and with
// a large font on the y axis; every tick is still drawn. A window with room draws them all.
TEST(Painter, LabelsThatWouldOverlapAreSkipped) {
    struct label_case {
        int width, height, text_height, channels;
        int x_labels; // drawn, or -1: fewer than the ticks
    };
    const label_case cases[] = {
        {1105, 345, 11, 1001, 10}, // 100 pixels apart: every label
        {300, 400, 11, 4096, -1},  // 40 ticks about 5 pixels apart: some
        {600, 400, 11, 4096, -1},
        {600, 120, 40, 1000, 10}, // y labels 19 pixels apart, a font 40 pixels high
    };
    for (const label_case& k : cases) {
        std::vector<double> values = ramp(k.channels, 0, 370);
        auto y = make_vector(values);
        big_font_canvas c(k.width, k.height, k.text_height);
        paint_linear(c, y.get());
        const auto layout = make_plot_layout(plot_area_of(0, 0, k.width, k.height), *y, false);
        ASSERT_TRUE(layout);
        std::vector<recording_canvas::call> x_labels, y_labels;
        for (const auto& t : c.of(recording_canvas::kind::text))
            (t.h == text_halign::centre ? x_labels : y_labels).push_back(t);
        if (k.x_labels >= 0) {
            EXPECT_EQ(int(x_labels.size()), k.x_labels) << k.width;
        } else {
            EXPECT_LT(x_labels.size(), layout->channel_ticks.size()) << k.width;
        }
        ASSERT_FALSE(x_labels.empty());
        EXPECT_EQ(x_labels.front().text, channel_label(100)) << "the first label is drawn";
        for (std::size_t i = 1; i < x_labels.size(); ++i) {
            const int w = c.text_width(x_labels[i].text);
            EXPECT_GE(x_labels[i].points[0].x - x_labels[i - 1].points[0].x, w + 4)
                << k.width << ": " << x_labels[i - 1].text << " and " << x_labels[i].text;
        }
        ASSERT_FALSE(y_labels.empty());
        for (std::size_t i = 1; i < y_labels.size(); ++i)
            EXPECT_GE(y_labels[i].points[0].y - y_labels[i - 1].points[0].y, k.text_height);
        // Every tick: x ticks 5 pixels down from the axis, y ticks 5 to the right of the frame.
        int x_ticks = 0, y_ticks = 0;
        for (const auto& l : c.lines_in(plot_colour::black)) {
            if (l.points[0].y == layout->area.y0 && l.points[1].y == layout->area.y0 - 5) ++x_ticks;
            if (l.points[0].x == layout->xr && l.points[1].x == layout->xr + 5) ++y_ticks;
        }
        EXPECT_EQ(x_ticks, int(layout->channel_ticks.size())) << k.width;
        EXPECT_EQ(y_ticks, int(layout->y_ticks.size())) << k.width;
        if (k.text_height > 15) {
            EXPECT_LT(y_labels.size(), layout->y_ticks.size());
        } else {
            EXPECT_EQ(y_labels.size(), layout->y_ticks.size());
        }
    }
}

} // namespace
} // namespace qv
