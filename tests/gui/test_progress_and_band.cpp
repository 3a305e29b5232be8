// The graphics windows beyond the described ones: the limit on the progress windows of SAND II
// "in extra window" with View > "close all graphics windows", and the uncertainty band centred
// on the curve's points in the window's painter and in the SVG.
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <algorithm>
#include <atomic>
#include <thread>

#include "core/protocol.h"
#include "gui/windows/graphics_window.h"
#include "gui/windows/qpainter_canvas.h"
#include "gui_fixture.h"
#include "plot/painter.h"
#include "plot/plot_layout.h"
#include "plot/scale.h"
#include "plot/svg_canvas.h"

using namespace qv;
using namespace qv::test;

class progress_and_band_tests : public QObject {
    Q_OBJECT
    scratch_directory scratch;
    std::unique_ptr<desktop_session> s;

    graphics_window* open_vector(std::initializer_list<double> values) {
        vector_ptr v = vector_of(values);
        return s->ui().window(s->ui().show_vector(*v, "test", 1));
    }

private slots:
    void init() { s = make_session(); }
    void cleanup() { s.reset(); }

    void at_most_fifty_graphics_windows_stay_open_each_on_the_screen() {
        // SAND II "in extra window" asks for one window per step_rate iterations, titled with
        // the iteration's protocol line, and each View command opens one more: all of them
        // count, the oldest closing as a new one opens, with one protocol line.
        graphics_window* input = open_vector({1, 2, 3});
        QPointer<graphics_window> first = input;
        const int requests = 57;
        // The requests wait for this thread, which runs its events meanwhile.
        std::atomic<bool> done = false;
        std::thread worker([&] {
            for (int k = 2; k <= requests; ++k) {
                const std::string title =
                    k % 3 == 0
                        ? std::string("aktuelles Ausgabespektrum")
                        : format_text(
                              k % 2 ? ":-) Iteration: (%5i,%5i) chi^2/N: %.7e"
                                    : ":-( Iteration: (%5i,%5i) chi^2/N: %.7e : no convergence",
                              k, k % 2 ? k : 0, 1.0 / k);
                s->ui().show_vector(*vector_of({double(k), 1.0}), title, 0);
            }
            done = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
        worker.join();
        QTRY_COMPARE(s->ui().windows().size(), desktop_ui::max_graphics_windows);
        QTRY_VERIFY(!first);
        // The newest stay: the oldest window left is the 8th request.
        std::vector<double> firsts;
        const QRect free = s->window().screen()->availableGeometry();
        for (graphics_window* w : s->ui().windows()) {
            firsts.push_back(w->values()->vector[1]);
            QVERIFY2(free.contains(w->frameGeometry()),
                     qPrintable(QString("window at %1,%2").arg(w->x()).arg(w->y())));
        }
        QCOMPARE(*std::min_element(firsts.begin(), firsts.end()), 8.0);
        const QStringList lines = protocol_lines(s->window());
        QCOMPARE(lines.filter("at most 50 graphics windows stay open").size(), 1);

        // View > "close all graphics windows".
        s->window().action(82)->trigger();
        QTRY_VERIFY(s->ui().windows().empty());
    }

    void the_band_is_centred_on_the_curve_in_the_window_and_in_the_svg() {
        // One painter for both: each point's block runs from the midpoint to the previous
        // point to the midpoint to the next, so the curve passes through its middle.
        const int width = 600, height = 400, n = 9;
        vector_ptr y = vector_of({50, 50, 50, 50, 100, 50, 50, 50, 50});
        const auto layout = make_plot_layout(plot_area_of(0, 0, width, height), *y, false);
        QVERIFY(layout);
        const auto check_block = [&](int i, int left, int right) { // right exclusive
            const int x = layout->x_of(i);
            QVERIFY2(left <= x && x < right,
                     qPrintable(QString("point %1: %2 %3 %4").arg(i).arg(left).arg(x).arg(right)));
            if (i == 1) QCOMPARE(left, x);
            if (i == n) QCOMPARE(right, x + 1);
            if (i > 1 && i < n)
                QVERIFY2(std::abs((x - left) - (right - 1 - x)) <= 1,
                         qPrintable(QString("point %1").arg(i)));
        };

        // The window's painter: a band only at point k, above the flat part of the curve.
        for (int k : {1, 3, 7, 9}) {
            vector_ptr lower = vector_of({50, 50, 50, 50, 100, 50, 50, 50, 50});
            vector_ptr upper = vector_of({50, 50, 50, 50, 100, 50, 50, 50, 50});
            lower->vector[k] -= 20;
            upper->vector[k] += 20;
            QImage image(width, height, QImage::Format_RGB32);
            {
                QPainter painter(&image);
                qpainter_canvas canvas(painter, width, height);
                paint_plot(canvas, y.get(), 0, plot_band{lower.get(), upper.get()});
            }
            // A row between the grid lines (60 is one), above the flat part of the curve.
            const int row = height - 1 - layout->y_of(63);
            int left = width, right = -1;
            for (int x = 0; x < width; ++x)
                if ((image.pixel(x, row) & 0xFFFFFF) == plot_rgb(plot_colour::light_red)) {
                    left = std::min(left, x);
                    right = std::max(right, x + 1);
                }
            check_block(k, left, right);
        }

        // The SVG: the light-red group holds one block per point, in order.
        vector_ptr lower = vector_of({45, 45, 45, 45, 95, 45, 45, 45, 45});
        vector_ptr upper = vector_of({55, 55, 55, 55, 105, 55, 55, 55, 55});
        const std::string svg =
            plot_svg(*y, plot_band{lower.get(), upper.get()}, "band", 0, width, height);
        const std::string group =
            "<g fill=\"#" + QString::number(plot_rgb(plot_colour::light_red), 16).toStdString();
        const std::size_t start = svg.find(group);
        QVERIFY(start != std::string::npos);
        const std::string blocks = svg.substr(start, svg.find("</g>", start) - start);
        static const QRegularExpression rect("<rect x=\"([0-9.]+)\" y=\"[0-9.]+\" "
                                             "width=\"([0-9.]+)\"");
        int i = 0;
        for (auto m = rect.globalMatch(QString::fromStdString(blocks)); m.hasNext();) {
            const auto r = m.next();
            const int left = r.captured(1).toInt();
            check_block(++i, left, left + r.captured(2).toInt());
        }
        QCOMPARE(i, n);
    }
};

QTEST_MAIN(progress_and_band_tests)
#include "test_progress_and_band.moc"
