// Zoom, pan and the cursor's readout of a graphics window, with the mouse and the keys, and the
// picture of the channels in view.
#include <QAction>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "gui/windows/graphics_window.h"
#include "gui/windows/print_plot.h"
#include "gui_fixture.h"
#include "plot/plot_layout.h"

using namespace qv;
using namespace qv::test;

namespace {

// A peak on a flat part: 400 channels, channel i at 2 keV * i, with a band of +-10 %.
window_handle open_peak(desktop_session& s, bool energies) {
    const int n = 400;
    vector_ptr y = new_vector_inf(n);
    vector_ptr sigma = new_vector_inf(n);
    plot_axis axis;
    axis.y_title = "counts";
    for (int i = 1; i <= n; ++i) {
        y->vector[i] = 10.0 + 1000.0 * std::exp(-0.5 * std::pow((i - 300) / 5.0, 2));
        sigma->vector[i] = 0.1 * y->vector[i];
        axis.energies.push_back(2.0 * i);
    }
    return energies ? s.ui().show_view_energies(*y, sigma.get(), axis, "peak.spe", 1)
                    : s.ui().show_vector(*y, "peak", 1);
}

// The x pixel of a channel of the whole record, in the plot as it is shown now.
int pixel_of(graphics_window& w, int channel) {
    const graf_inf* shown = w.shown_record();
    const auto layout = make_plot_layout(plot_area_of(0, 0, w.plot()->width(), w.plot()->height()),
                                         *shown->spectrum->vect_y, shown->logarithmic != 0);
    return layout ? layout->x_of(channel - w.view_first() + 1) : -1;
}

// The mouse over a pixel, no button pressed.
void hover(QWidget* target, QPoint at) {
    QMouseEvent e(QEvent::MouseMove, at, target->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                  Qt::NoModifier);
    QApplication::sendEvent(target, &e);
}

void wheel(QWidget* target, QPoint at, int steps, Qt::KeyboardModifiers modifiers = {}) {
    QWheelEvent e(at, target->mapToGlobal(at), QPoint(), QPoint(0, 120 * steps), Qt::NoButton,
                  modifiers, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &e);
}

} // namespace

class plot_view_tests : public QObject {
    Q_OBJECT
    scratch_directory scratch;
    std::unique_ptr<desktop_session> s;

private slots:
    void init() { s = make_session(); }
    void cleanup() { s.reset(); }

    void a_dragged_range_the_wheel_and_the_keys_zoom_and_pan() {
        graphics_window* w = s->ui().window(open_peak(*s, true));
        QVERIFY(w && QTest::qWaitForWindowExposed(w));
        plot_widget* plot = w->plot();
        const int y = plot->height() / 2;
        QCOMPARE(w->view_first(), 1);
        QCOMPARE(w->view_last(), 400);

        // A range dragged across the plot: the channels under its ends.
        const int from = pixel_of(*w, 250), to = pixel_of(*w, 350);
        QTest::mousePress(plot, Qt::LeftButton, {}, QPoint(from, y));
        QTest::mouseMove(plot, QPoint((from + to) / 2, y));
        QTest::mouseRelease(plot, Qt::LeftButton, {}, QPoint(to, y));
        QCOMPARE(w->view_first(), 250);
        QCOMPARE(w->view_last(), 350);
        const graf_inf* shown = w->shown_record();
        QCOMPARE(shown->spectrum->channels, 101);
        QCOMPARE(shown->spectrum->vect_y->vector[51], w->values()->vector[300]);
        QCOMPARE(shown->axis->energies.front(), 500.0);
        QCOMPARE(shown->band_lower->count, 101);
        // A click is no range.
        QTest::mouseClick(plot, Qt::LeftButton, {}, QPoint(to, y));
        QCOMPARE(w->view_last(), 350);

        // The wheel zooms about the cursor's channel, which stays under the cursor.
        const int at = pixel_of(*w, 300);
        wheel(plot, QPoint(at, y), 2);
        QVERIFY(w->view_last() - w->view_first() < 100);
        QVERIFY(w->view_first() < 300 && w->view_last() > 300);
        QVERIFY(std::abs(plot->channel_at(at) - 300) <= 1);
        wheel(plot, QPoint(at, y), -2);
        QVERIFY(std::abs((w->view_last() - w->view_first()) - 100) <= 2);
        // With Shift it pans.
        const int before = w->view_first();
        wheel(plot, QPoint(at, y), -1, Qt::ShiftModifier);
        QVERIFY(w->view_first() > before);
        QCOMPARE(w->view_last() - w->view_first(), 100);

        // Double click: every channel.
        QTest::mouseDClick(plot, Qt::LeftButton, {}, QPoint(at, y));
        QCOMPARE(w->view_first(), 1);
        QCOMPARE(w->view_last(), 400);
        QCOMPARE(w->shown_record(), w->record());

        // The keys: + zooms about the middle, the arrows pan inside the spectrum, - and Home
        // go back out.
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w));
        QTest::keyClick(w, Qt::Key_Plus);
        QCOMPARE(w->view_last() - w->view_first(), 200);
        for (int k = 0; k < 10; ++k) QTest::keyClick(w, Qt::Key_Right);
        QCOMPARE(w->view_last(), 400);
        QTest::keyClick(w, Qt::Key_Left);
        QCOMPARE(w->view_last(), 350);
        QTest::keyClick(w, Qt::Key_Minus);
        QCOMPARE(w->view_first(), 1);
        QCOMPARE(w->view_last(), 400);
        QTest::keyClick(w, Qt::Key_Plus);
        QTest::keyClick(w, Qt::Key_Home);
        QCOMPARE(w->view_last() - w->view_first(), 399);
    }

    void the_cursor_reads_out_channel_energy_value_and_band() {
        graphics_window* w = s->ui().window(open_peak(*s, true));
        QVERIFY(w && QTest::qWaitForWindowExposed(w));
        auto* readout = w->findChild<QLabel*>("readout");
        QVERIFY(readout);
        const int y = w->plot()->height() / 2;
        hover(w->plot(), QPoint(pixel_of(*w, 300), y));
        QTRY_COMPARE(readout->text(), QString("channel 300   600.0 keV   1010   band 909 to 1111"));
        // Zoomed, the same channel at its new pixel.
        w->set_view(290, 310);
        hover(w->plot(), QPoint(pixel_of(*w, 301), y));
        QTRY_VERIFY(readout->text().startsWith("channel 301   602.0 keV"));
        // Without energies: channel and value only.
        graphics_window* plain = s->ui().window(open_peak(*s, false));
        QCOMPARE(plain->readout(300), QString("channel 300   1010"));
        QCOMPARE(plain->readout(0), QString());
    }

    void a_zoomed_view_is_labelled_with_the_channels_of_the_whole_spectrum() {
        // Without energies the x axis of a view counts the channels of the whole spectrum,
        // with ticks closer than every 100th; saving the plot saves the view.
        graphics_window* w = s->ui().window(open_peak(*s, false));
        QVERIFY(w);
        w->set_view(101, 200);
        QVERIFY(save_plot(scratch.file("view.svg"), *w->shown_record(), "view", QSize(600, 400)));
        QFile f(scratch.file("view.svg"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray svg = f.readAll();
        for (const char* label : {">120<", ">140<", ">160<", ">180<", ">channel<"})
            QVERIFY2(svg.contains(label), label);
        QVERIFY(!svg.contains(">20<"));
    }

    void another_window_is_overlaid_with_a_legend_and_its_range() {
        // The measured spectrum and its fold in one window: the fold (ten times larger at its
        // top) widens the y axis, the legend names both windows, the picture holds both
        // curves; a window of another length is not offered.
        vector_ptr measured = new_vector_inf(64), fold = new_vector_inf(64);
        for (int i = 1; i <= 64; ++i) {
            measured->vector[i] = 100.0 + i;
            fold->vector[i] = i == 32 ? 5000.0 : 90.0 + i;
        }
        graphics_window* a = s->ui().window(s->ui().show_vector(*measured, "measured", 0));
        graphics_window* b = s->ui().window(s->ui().show_vector(*fold, "fold", 0));
        vector_ptr other = new_vector_inf(10);
        s->ui().show_vector(*other, "other length", 0);
        QVERIFY(a && b);
        auto* menu = a->menuBar()->findChild<QMenu*>("menu_overlay of");
        QVERIFY(menu);
        emit menu->aboutToShow();
        QCOMPARE(menu->actions().size(), 1);
        QCOMPARE(menu->actions().front()->text(), QString("fold"));
        menu->actions().front()->trigger();
        QCOMPARE(a->record()->overlays.size(), std::size_t(1));
        QCOMPARE(a->record()->overlays.front().values->vector[32], 5000.0);

        QVERIFY(save_plot(scratch.file("overlay.svg"), *a->shown_record(), "o", QSize(600, 400)));
        QFile f(scratch.file("overlay.svg"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString svg = QString::fromUtf8(f.readAll());
        QVERIFY(svg.contains(">measured<") && svg.contains(">fold<"));
        const QString green = QString("#%1").arg(plot_rgb(plot_colour::green), 6, 16, QChar('0'));
        QVERIFY2(svg.contains(green), qPrintable(green));
        // The axis spans the fold's top: labels reach beyond 4000 (the measured spectrum
        // alone ends at 200).
        double top_label = 0.0;
        static const QRegularExpression label(">(-?[0-9.]+e[+-][0-9]+)<");
        for (auto m = label.globalMatch(svg); m.hasNext();)
            top_label = std::max(top_label, m.next().captured(1).toDouble());
        QVERIFY2(top_label > 4000.0, qPrintable(QString::number(top_label)));

        // A zoomed view keeps the overlay's channels; "remove overlays" takes it away.
        a->set_view(20, 40);
        QCOMPARE(a->shown_record()->overlays.front().values->count, 21);
        a->action(2521)->trigger();
        QVERIFY(a->record()->overlays.empty());
    }
};

QTEST_MAIN(plot_view_tests)
#include "test_plot_view.moc"
