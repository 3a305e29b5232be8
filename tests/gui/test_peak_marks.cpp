// The peaks of a graphics window marked on its curve ("mark peaks").
#include <QImage>
#include <cmath>

#include "gui/windows/graphics_window.h"
#include "gui_fixture.h"

using namespace qv;
using namespace qv::test;

class peak_mark_tests : public QObject {
    Q_OBJECT
    std::unique_ptr<desktop_session> s;

private slots:
    void init() { s = make_session(); }
    void cleanup() { s.reset(); }

    // "mark peaks": a marker and a label per peak, energies for the input spectrum with a
    // calibration, channels otherwise; a second time, or new values, and the marks go.
    void peaks_are_marked_with_their_energies_or_channels() {
        const int n = 400;
        spectrum_ptr input = new_spectrum(n);
        for (int i = 1; i <= n; ++i) {
            const double d = (i - 0.5 - 200.0) / 3.0;
            input->vect_x->vector[i] = i;
            input->vect_y->vector[i] = std::round(40.0 + 3000.0 * std::exp(-0.5 * d * d) / 7.52);
        }
        auto metadata = std::make_shared<spectrum_metadata>();
        metadata->format = "SPE";
        metadata->calibration = {2.0, 1.5};
        s->app().ws().set_input_spectrum(std::move(input), metadata);
        std::future<bool> done = s->app().post(msg::show_input);
        QTRY_COMPARE(s->ui().windows().size(), std::size_t(1));
        QVERIFY(done.get());
        graphics_window* w = s->ui().windows().front();
        QVERIFY(w->action(2400));
        w->action(2400)->trigger();
        const std::vector<plot_marker>& marks = w->record()->peak_marks;
        QCOMPARE(marks.size(), std::size_t(1));
        QVERIFY(std::fabs(marks[0].channel - 200.5) < 0.2);
        // 2 + 1.5 x at the centroid x = 200.0
        QCOMPARE(QString::fromStdString(marks[0].label), QString("302.0 keV"));
        auto black_near_peak = [&] {
            const QImage shown = w->plot()->grab().toImage();
            int found = 0;
            for (int yy = 0; yy < shown.height(); ++yy)
                for (int xx = shown.width() / 2 - 60; xx < shown.width() / 2 + 20; ++xx)
                    found += (shown.pixel(xx, yy) & 0xFFFFFF) == 0x000000;
            return found;
        };
        const int with_marks = black_near_peak();
        w->action(2400)->trigger();
        QVERIFY(w->record()->peak_marks.empty());
        QVERIFY(black_near_peak() < with_marks);

        // A window of other values: labelled with the channel.
        vector_ptr flat = vector_of({1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
        graphics_window* other = s->ui().window(s->ui().show_vector(*flat, "flat", 1));
        other->action(2400)->trigger();
        QVERIFY(other->record()->peak_marks.empty());
        w->action(2400)->trigger();
        QCOMPARE(w->record()->peak_marks.size(), std::size_t(1));
        s->app().ws().set_input_spectrum(nullptr);
        w->action(2400)->trigger(); // off
        w->action(2400)->trigger(); // on again: the workspace's input is gone
        QCOMPARE(QString::fromStdString(w->record()->peak_marks.at(0).label), QString("200.5"));
        w->replace_spectrum(new_spectrum(n));
        QVERIFY(w->record()->peak_marks.empty());
    }
};

QTEST_MAIN(peak_mark_tests)
#include "test_peak_marks.moc"
