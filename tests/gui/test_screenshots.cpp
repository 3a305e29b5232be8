// The pictures of the desktop section of the README, taken from the program's own windows: a
// spectrum over keV zoomed to its 662 keV line with the cursor's readout, a gross spectrum with
// its measured background overlaid and the legend, the notebook refusing a value, and the help
// index. Each picture is checked for what it must show; with QUORVANE_SCREENSHOT_DIR set they
// are written there (docs/ of the source tree), else into a temporary folder.
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>

#include "files/instrument_spectrum.h"
#include "gui/dialogs/dialog_support.h"
#include "gui/dialogs/notebook/option_notebook.h"
#include "gui/windows/graphics_window.h"
#include "gui_fixture.h"
#include "plot/plot_layout.h"

using namespace qv;
using namespace qv::test;

namespace {

QString shipped(const char* name) {
    return QString::fromLocal8Bit(qgetenv("QUORVANE_SOURCE_DIR")) + "/data/examples/" + name;
}

// The pixels of a colour in a picture.
int count_colour(const QImage& image, std::uint32_t rgb) {
    int found = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) found += (image.pixel(x, y) & 0xFFFFFF) == rgb;
    return found;
}

// A window's picture under a title bar that names it, as a desktop shows it.
QImage framed(QWidget* w) {
    const int bar = 24;
    const QImage inside = w->grab().toImage();
    QImage image(inside.width() + 2, inside.height() + bar + 2, QImage::Format_RGB32);
    image.fill(QColor(0xd6, 0xdb, 0xe4));
    QPainter p(&image);
    p.fillRect(QRect(1, 1, inside.width(), bar), QColor(0x2b, 0x4a, 0x8a));
    p.setPen(Qt::white);
    QFont f = QApplication::font();
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRect(8, 1, inside.width() - 16, bar), Qt::AlignVCenter | Qt::AlignLeft,
               w->windowTitle());
    p.drawImage(1, bar + 1, inside);
    return image;
}

// The spectrum of an SPE file with its energies, in a window of its own.
graphics_window* open_spe(desktop_session& s, const char* name, double scale, const char* title) {
    std::optional<imported_spectrum> in = import_spectrum(local_name(shipped(name)), 0);
    if (!in) return nullptr;
    const std::vector<double>* c = usable_calibration(in->metadata.get(), in->spectrum->channels);
    if (!c) return nullptr;
    plot_axis axis;
    axis.y_title = "counts";
    for (int ch = 0; ch < in->spectrum->channels; ++ch)
        axis.energies.push_back(calibration_energy(*c, ch + 0.5));
    vector_ptr y = new_vector_inf(in->spectrum->channels);
    for (int i = 1; i <= y->count; ++i) y->vector[i] = in->spectrum->vect_y->vector[i] * scale;
    return s.ui().window(s.ui().show_view_energies(*y, nullptr, axis, title, 1));
}

} // namespace

class screenshot_tests : public QObject {
    Q_OBJECT
    scratch_directory scratch;
    std::unique_ptr<desktop_session> s;
    QString dir;

    void save(const QImage& image, const char* name) {
        QVERIFY(image.save(dir + "/" + name, "PNG"));
    }

private slots:
    void initTestCase() {
        dir = qEnvironmentVariable("QUORVANE_SCREENSHOT_DIR");
        if (dir.isEmpty()) dir = scratch.dir.path();
    }
    void init() { s = make_session(); }
    void cleanup() { s.reset(); }

    void a_spectrum_over_kev_zoomed_to_its_line_with_the_readout() {
        graphics_window* w =
            open_spe(*s, "cs137.spe", 1.0, "aktuelles Eingabespektrum - cs137.spe");
        QVERIFY(w && QTest::qWaitForWindowExposed(w));
        w->resize(640, 440);
        // The 662 keV line of Cs-137: channels 420 to 620 (1.28 keV each).
        w->set_view(420, 620);
        const int line = 518; // its middle at 662.0 keV
        const graf_inf* shown = w->shown_record();
        const auto layout =
            make_plot_layout(plot_area_of(0, 0, w->plot()->width(), w->plot()->height()),
                             *shown->spectrum->vect_y, true);
        QVERIFY(layout);
        const QPoint at(layout->x_of(line - w->view_first() + 1), w->plot()->height() / 2);
        QMouseEvent move(QEvent::MouseMove, at, w->plot()->mapToGlobal(at), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(w->plot(), &move);
        const QString readout = w->findChild<QLabel*>("readout")->text();
        QVERIFY2(readout.startsWith("channel 518   662.0 keV"), qPrintable(readout));
        const QImage picture = framed(w);
        QVERIFY(count_colour(picture, 0xFF0000) > 200); // the curve
        save(picture, "graphics-energy-zoom.png");
    }

    void a_gross_spectrum_with_its_background_overlaid() {
        // The background of an hour, scaled to the gross spectrum's 600 s of live time.
        graphics_window* gross = open_spe(*s, "cs137-gross.spe", 1.0, "cs137-gross.spe");
        graphics_window* background = open_spe(*s, "cs137-background.spe", 600.0 / 3600.0,
                                               "cs137-background.spe x 600 s / 3600 s");
        QVERIFY(gross && background);
        QVERIFY(gross->add_overlay(*background));
        gross->resize(640, 440);
        QVERIFY(QTest::qWaitForWindowExposed(gross));
        const QImage picture = framed(gross);
        QVERIFY(count_colour(picture, plot_rgb(plot_colour::green)) > 200); // the overlay
        QVERIFY(count_colour(picture, 0xFF0000) > 200);
        save(picture, "graphics-overlay.png");
    }

    void the_notebook_refusing_a_negative_calibration() {
        QImage picture;
        QString box_text;
        on_next_modal([&](QWidget* m) {
            auto* nb = qobject_cast<option_notebook*>(m);
            QVERIFY(nb);
            nb->notebook()->setCurrentIndex(4);
            auto* kev = nb->page(4)->findChild<QLineEdit*>("control_1412");
            QVERIFY(kev);
            kev->setText("-1.5");
            on_next_modal([&](QWidget* box) {
                auto* b = qobject_cast<QMessageBox*>(box);
                QVERIFY(b);
                box_text = b->text();
                // The notebook with the box over its middle.
                picture = framed(nb);
                QPainter p(&picture);
                const QImage boxed = framed(b);
                p.drawImage((picture.width() - boxed.width()) / 2,
                            (picture.height() - boxed.height()) / 2, boxed);
                b->accept();
            });
            nb->ok();
            QTRY_VERIFY(!box_text.isEmpty());
            nb->reject();
        });
        run_option_notebook(*s, &s->window());
        QVERIFY2(box_text.contains("kev_per_channel") && box_text.contains("-1.5"),
                 qPrintable(box_text));
        QVERIFY(!picture.isNull());
        save(picture, "notebook-refusal.png");
    }

    void the_help_index_at_a_keyword() {
        help_window* h = s->help()->window();
        s->help()->show_index();
        auto* filter = h->findChild<QLineEdit*>("help_index_filter");
        QTest::keyClicks(filter, "stop rule");
        QTest::keyClick(filter, Qt::Key_Return);
        QCOMPARE(h->current_panel(), methods_help_panel);
        h->resize(900, 560);
        QVERIFY(QTest::qWaitForWindowExposed(h));
        save(framed(h), "help-index.png");
    }
};

QTEST_MAIN(screenshot_tests)
#include "test_screenshots.moc"
