// Graphics windows: show and update requests, the window commands with their file dialogs, the
// matrix windows and the matrix examiner, the QPainter canvas and the print formats.
#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <cmath>
#include <thread>

#include "files/instrument_spectrum.h"
#include "gui/dialogs/dialog_support.h"
#include "gui/windows/graphics_window.h"
#include "gui/windows/matrix_examiner.h"
#include "gui/windows/print_plot.h"
#include "gui/windows/qpainter_canvas.h"
#include "gui_fixture.h"
#include "model/uncertainty_band.h"
#include "plot/canvas.h"
#include "support/protocol_lines.h"

using namespace qv;
using namespace qv::test;

namespace {

// A 3 x 3 matrix with element (i, j) = 10 i + j.
matrix_ptr example_matrix(int rows = 3, int columns = 3) {
    matrix_ptr m = new_matrix(rows, columns);
    for (int i = 1; i <= rows; ++i)
        for (int j = 1; j <= columns; ++j) m->matrix[i][j] = 10 * i + j;
    return m;
}

// Answers the next file dialog with a name, after checking its title, OK text and mask.
void answer_file_dialog(const QString& title, const QString& ok, const QString& mask,
                        const QString& name) {
    on_next_modal([=](QWidget* m) {
        auto* d = qobject_cast<QFileDialog*>(m);
        QVERIFY(d);
        QCOMPARE(d->windowTitle(), title);
        QCOMPARE(d->labelText(QFileDialog::Accept), ok);
        QCOMPARE(d->nameFilters().front(), mask);
        QCOMPARE(d->acceptMode(), QFileDialog::AcceptOpen);
        confirm_file_dialog(d, name);
    });
}

QString read_text(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
}

int count_colour(const QImage& image, std::uint32_t rgb) {
    int found = 0;
    for (int yy = 0; yy < image.height(); ++yy)
        for (int xx = 0; xx < image.width(); ++xx) found += (image.pixel(xx, yy) & 0xFFFFFF) == rgb;
    return found;
}

// Opens a vector window from the GUI thread.
graphics_window* open_vector(desktop_session& s, std::initializer_list<double> values,
                             int logarithmic = 1) {
    vector_ptr v = vector_of(values);
    const window_handle h = s.ui().show_vector(*v, "test", logarithmic);
    return s.ui().window(h);
}

} // namespace

class graphics_window_tests : public QObject {
    Q_OBJECT
    scratch_directory scratch;
    std::unique_ptr<desktop_session> s;

private slots:
    void init() { s = make_session(); }
    void cleanup() { s.reset(); }

    void a_show_request_of_the_worker_opens_a_window_on_copies() {
        spectrum_ptr input = new_spectrum(4);
        for (int i = 1; i <= 4; ++i) input->vect_y->vector[i] = 5.0 * i;
        s->app().ws().set_input_spectrum(std::move(input));
        std::future<bool> done = s->app().post(msg::show_input);
        QTRY_COMPARE(s->ui().windows().size(), std::size_t(1));
        QVERIFY(done.get());
        graphics_window* w = s->ui().windows().front();
        QCOMPARE(w->windowTitle(), QString("aktuelles Eingabespektrum"));
        QCOMPARE(w->size(), QSize(600, 400));
        QCOMPARE(w->record()->logarithmic, 1);
        QCOMPARE(w->record()->is_matrix, 0);
        QCOMPARE(values_of(w->record()->spectrum->vect_x.get()), (std::vector<double>{1, 2, 3, 4}));
        QCOMPARE(values_of(w->values()), (std::vector<double>{5, 10, 15, 20}));
        // The workspace moves on; the window keeps its copy.
        s->app().ws().set_input_spectrum(nullptr);
        QCOMPARE(values_of(w->values()), (std::vector<double>{5, 10, 15, 20}));
    }

    void a_request_from_another_thread_returns_the_new_window() {
        vector_ptr y = vector_of({3, 1, 2});
        std::atomic<window_handle> h{0};
        std::atomic<bool> changed{false};
        std::thread t([&] {
            h = s->ui().show_vector(*y, "Zwischenergebnis", 0);
            y->vector[1] = 99; // the caller moves on; the window has its own copy
            changed = true;
        });
        QTRY_VERIFY(changed.load());
        t.join();
        QVERIFY(h.load() != 0);
        graphics_window* w = s->ui().window(h);
        QVERIFY(w);
        QCOMPARE(w->windowTitle(), QString("Zwischenergebnis"));
        QCOMPARE(w->record()->logarithmic, 0);
        QCOMPARE(values_of(w->values()), (std::vector<double>{3, 1, 2}));
    }

    void updates_replace_the_data_and_one_to_a_closed_window_is_harmless() {
        graphics_window* w = open_vector(*s, {1, 1, 1});
        const auto handle = window_handle(w->property("window_handle").toULongLong());
        std::thread([&] {
            s->ui().update_graphic(handle, *vector_of({2, 2}));
            s->ui().update_graphic(handle, *vector_of({3, 4, 5, 6}));
        }).join();
        QTRY_COMPARE(values_of(w->values()), (std::vector<double>{3, 4, 5, 6}));
        QCOMPARE(values_of(w->record()->spectrum->vect_x.get()), (std::vector<double>{1, 2, 3, 4}));

        w->close(); // deletes the window
        QTRY_VERIFY(s->ui().window(handle) == nullptr);
        std::thread([&] { s->ui().update_graphic(handle, *vector_of({7})); }).join();
        s->ui().update_graphic(handle, *vector_of({8}));
        QTest::qWait(50);
        QVERIFY(s->ui().windows().empty());
    }

    void window_commands() {
        graphics_window* w = open_vector(*s, {1, 4, 9, 16});
        w->command(29);
        QCOMPARE(w->record()->logarithmic, 0);
        w->command(28);
        QCOMPARE(w->record()->logarithmic, 1);
        {
            captured_protocol cap;
            w->command(56);
            QVERIFY(cap.contains(":-O vector_integral 3.000000e+01"));
        }
        QCOMPARE(values_of(w->values()), (std::vector<double>{1, 4, 9, 16}));
        w->command(58);
        vector_ptr expected = vector_of({1, 4, 9, 16});
        diff_vector(expected.get());
        QCOMPARE(values_of(w->values()), values_of(expected.get()));
        QVERIFY(!w->action(33)->isEnabled()); // no filter dialog in this build
        QVERIFY(w->action(41)->isEnabled());
        QVERIFY(!w->action(21)->isEnabled());

        // F4: close.
        QPointer<graphics_window> alive(w);
        QVERIFY(QTest::qWaitForWindowExposed(w));
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w));
        QTest::keyClick(w->plot(), Qt::Key_F4);
        QTRY_VERIFY(alive.isNull());
    }

    void files_are_saved_and_loaded_through_the_window_menu() {
        graphics_window* w = open_vector(*s, {0.5, 1.25, 1e6});
        const QString spc = scratch.file("w.spc");
        answer_file_dialog("Standard Spektrum speichern", "speichern", "*.spc", spc);
        w->command(7);
        QVERIFY(QFile::exists(spc));
        const QString dat = scratch.file("w.dat");
        answer_file_dialog("Origin Spektrum speichern", "speichern", "*.dat", dat);
        w->command(8);
        QVERIFY(QFile::exists(dat));

        graphics_window* other = open_vector(*s, {7});
        answer_file_dialog("Standard Spektrum laden", "laden", "*.spc", spc);
        other->command(6);
        QCOMPARE(values_of(other->values()), (std::vector<double>{0.5, 1.25, 1e6}));
        other->command(29);
        answer_file_dialog("Origin Spektrum laden", "laden", "*.dat", dat);
        other->command(42);
        QCOMPARE(values_of(other->values()), (std::vector<double>{0.5, 1.25, 1e6}));

        QFile asc(scratch.file("t.asc"));
        QVERIFY(asc.open(QIODevice::WriteOnly));
        asc.write("12,0,7\n3\n");
        asc.close();
        answer_file_dialog("Target Spektrum laden", "laden", "*.asc", asc.fileName());
        other->command(5);
        QCOMPARE(values_of(other->values()), (std::vector<double>{12, 0, 7, 3}));

        // A cancelled ORIGIN import keeps the data and says so.
        on_next_modal([](QWidget* m) { static_cast<QDialog*>(m)->reject(); });
        captured_protocol cap;
        other->command(42);
        QVERIFY(cap.contains(":-(( Origin spectrum not loaded"));
        QCOMPARE(values_of(other->values()), (std::vector<double>{12, 0, 7, 3}));
    }

    void a_matrix_window_opens_on_column_1_with_its_examiner() {
        s->app().ws().modify([](workspace_items& it) { it.response_matrix = example_matrix(); });
        bool checked = false;
        on_next_modal([&](QWidget* m) {
            auto* e = qobject_cast<matrix_examiner*>(m);
            QVERIFY(e);
            QCOMPARE(e->objectName(), QString("dialog_700"));
            QVERIFY(e->row_button()->isChecked());
            QCOMPARE(e->spin()->value(), 1);
            QCOMPARE(e->spin()->maximum(), 3);
            graphics_window* w = s->ui().windows().front();
            QCOMPARE(w->windowTitle(), QString("Response Matrix"));
            QCOMPARE(values_of(w->values()), (std::vector<double>{11, 21, 31}));
            e->findChild<QPushButton*>("control_1")->click(); // OK: row 1
            checked = true;
        });
        s->window().dispatch(38);
        QTRY_VERIFY(checked);
        QCOMPARE(values_of(s->ui().windows().front()->values()), (std::vector<double>{11, 12, 13}));
    }

    void examiner_rules() {
        s->app().ws().modify([](workspace_items& it) { it.matrix_v = example_matrix(); });
        graphics_window* w = open_vector(*s, {0});
        graf_inf& g = *w->record();
        g.matrix_id = 40;
        g.is_matrix = 1;
        matrix_examiner e(*w, g, *s);
        e.show();
        auto* apply = e.findChild<QPushButton*>("control_713");
        auto* column = e.findChild<QRadioButton*>("control_703");
        auto* immediately = e.findChild<QCheckBox*>("control_708");
        QVERIFY(apply && column && immediately);

        apply->click(); // row 1
        QCOMPARE(values_of(w->values()), (std::vector<double>{11, 12, 13}));
        // Column chosen: nothing recomputed yet.
        column->click();
        QCOMPARE(g.column_mode, 1);
        QCOMPARE(values_of(w->values()), (std::vector<double>{11, 12, 13}));
        // An arrow sets the index; without "update immediatly" nothing is recomputed.
        e.spin()->setFocus();
        QTest::keyClick(e.spin(), Qt::Key_Up);
        QCOMPARE(g.line_index, 2);
        QCOMPARE(values_of(w->values()), (std::vector<double>{11, 12, 13}));
        apply->click();
        QCOMPARE(values_of(w->values()), (std::vector<double>{12, 22, 32}));
        // With it, the arrow recomputes at once.
        immediately->click();
        QTest::keyClick(e.spin(), Qt::Key_Up);
        QCOMPARE(values_of(w->values()), (std::vector<double>{13, 23, 33}));
        // A typed value takes effect only through the arrows.
        auto* field = e.spin()->findChild<QLineEdit*>();
        QVERIFY(field);
        field->selectAll();
        QTest::keyClicks(field, "1");
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(e.spin()->value(), 1);
        apply->click();
        QCOMPARE(g.line_index, 3);
        QCOMPARE(values_of(w->values()), (std::vector<double>{13, 23, 33}));
        // Esc does not end the dialog; Cancel does, without recomputing.
        QTest::keyClick(&e, Qt::Key_Escape);
        QVERIFY(e.isVisible());
        s->app().ws().modify([](workspace_items& it) { it.matrix_v = example_matrix(2, 2); });
        e.findChild<QPushButton*>("control_2")->click();
        QVERIFY(!e.isVisible());
        QCOMPARE(values_of(w->values()), (std::vector<double>{13, 23, 33}));
    }

    void the_examiner_looks_the_matrix_up_again_before_each_recomputation() {
        s->app().ws().modify([](workspace_items& it) { it.response_matrix = example_matrix(); });
        graphics_window* w = open_vector(*s, {0});
        graf_inf& g = *w->record();
        g.matrix_id = 38;
        g.line_index = 3;
        matrix_examiner e(*w, g, *s);
        QVERIFY(e.recompute());
        QCOMPARE(values_of(w->values()), (std::vector<double>{31, 32, 33}));
        // The worker replaced the matrix by a smaller one: row 3 is gone, nothing changes.
        s->app().ws().modify(
            [](workspace_items& it) { it.response_matrix = example_matrix(2, 4); });
        captured_protocol cap;
        QVERIFY(!e.recompute());
        QVERIFY(cap.contains(":-( row 3 is not in the matrix (1 .. 2)"));
        QCOMPARE(values_of(w->values()), (std::vector<double>{31, 32, 33}));
        g.line_index = 2;
        QVERIFY(e.recompute());
        QCOMPARE(values_of(w->values()), (std::vector<double>{21, 22, 23, 24}));
        // Gone altogether: nothing changes.
        s->app().ws().modify([](workspace_items& it) { it.response_matrix.reset(); });
        QVERIFY(!e.recompute());
        QCOMPARE(values_of(w->values()), (std::vector<double>{21, 22, 23, 24}));
    }

    void examining_a_missing_matrix_shows_its_box() {
        graphics_window* w = open_vector(*s, {1, 2});
        QString seen;
        on_next_modal([&](QWidget* m) {
            auto* box = qobject_cast<QMessageBox*>(m);
            QVERIFY(box);
            seen = box->windowTitle() + "|" + box->text();
            QCOMPARE(box->icon(), QMessageBox::Warning);
            box->accept();
        });
        w->command(39);
        QCOMPARE(seen, QString("Oh No!|This matrix is not available"));
        QCOMPARE(values_of(w->values()), (std::vector<double>{1, 2}));
    }

    void the_qpainter_canvas_maps_window_coordinates() {
        QImage image(10, 8, QImage::Format_RGB32);
        image.fill(Qt::black);
        {
            QPainter p(&image);
            qpainter_canvas c(p, 10, 8);
            c.set_colour(plot_colour::white);
            c.fill_rect(0, 0, 10, 8);
            c.set_colour(plot_colour::red);
            c.line({0, 0}, {9, 0}); // the bottom row, both end pixels
            c.set_colour(plot_colour::blue);
            c.fill_rect(2, 2, 4, 3); // x 2..3 of row y = 2
            c.set_colour(plot_colour::black);
            c.box({5, 3}, {8, 6}, 0, 0);
        }
        const auto at = [&](int x, int y) { return image.pixel(x, 7 - y) & 0xFFFFFF; };
        QCOMPARE(at(0, 0), 0xFF0000u);
        QCOMPARE(at(9, 0), 0xFF0000u);
        QCOMPARE(at(0, 1), 0xFFFFFFu);
        QCOMPARE(at(2, 2), 0x0000FFu);
        QCOMPARE(at(3, 2), 0x0000FFu);
        QCOMPARE(at(4, 2), 0xFFFFFFu);
        QCOMPARE(at(2, 3), 0xFFFFFFu);
        for (int k = 5; k <= 8; ++k) {
            QCOMPARE(at(k, 3), 0u);
            QCOMPARE(at(k, 6), 0u);
        }
        QCOMPARE(at(5, 4), 0u);
        QCOMPARE(at(8, 5), 0u);
        QCOMPARE(at(6, 4), 0xFFFFFFu);
        QCOMPARE(at(9, 4), 0xFFFFFFu);
    }

    void the_plot_is_drawn_and_saved_in_each_format() {
        graphics_window* w = open_vector(*s, {1, 10, 100, 1000, 10, 1});
        const QImage shown = w->plot()->grab().toImage();
        int red = 0;
        for (int yy = 0; yy < shown.height(); ++yy)
            for (int xx = 0; xx < shown.width(); ++xx)
                if ((shown.pixel(xx, yy) & 0xFFFFFF) == 0xFF0000) ++red;
        QVERIFY(red > 100); // the curve

        const std::pair<const char*, QByteArray> formats[] = {
            {"p.png", "\x89PNG"}, {"p.svg", "<?xml"}, {"p.pdf", "%PDF"}};
        for (const auto& [name, magic] : formats) {
            const QString path = scratch.file(name);
            QVERIFY(save_plot(path, *w->record(), "Spektrum", QSize(600, 360)));
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QVERIFY2(f.read(magic.size()) == magic, name);
        }
        QCOMPARE(QImage(scratch.file("p.png")).size(), QSize(600, 360));
        captured_protocol cap;
        QVERIFY(!save_plot("/nonexistent-dir/p.png", *w->record(), "x", QSize(60, 40)));
        QVERIFY(cap.contains(":-( plot file /nonexistent-dir/p.png not written"));
    }

    void the_band_is_drawn_behind_the_curve_and_goes_with_new_values() {
        vector_ptr y = vector_of({100, 400, 900, 400, 100, 50});
        vector_ptr sigma = vector_of({10, 20, 30, 20, 10, 7});
        const window_handle h = s->ui().show_band(*y, *sigma, "band", 0);
        graphics_window* w = s->ui().window(h);
        QVERIFY(w);
        QCOMPARE(values_of(w->record()->band_lower.get()),
                 (std::vector<double>{90, 380, 870, 380, 90, 43}));
        auto count = [&](std::uint32_t rgb) {
            const QImage shown = w->plot()->grab().toImage();
            int found = 0;
            for (int yy = 0; yy < shown.height(); ++yy)
                for (int xx = 0; xx < shown.width(); ++xx)
                    found += (shown.pixel(xx, yy) & 0xFFFFFF) == rgb;
            return found;
        };
        QVERIFY(count(plot_rgb(plot_colour::light_red)) > 100);
        QVERIFY(count(0xFF0000) > 100); // the curve over the band
        w->replace_spectrum(new_spectrum(6));
        QVERIFY(!w->record()->band_lower);
        QCOMPARE(count(plot_rgb(plot_colour::light_red)), 0);
    }

    void view_windows_draw_energies_titles_and_the_band_in_every_picture() {
        // The input spectrum of an SPE file with its calibration: the x axis in keV (channel
        // 100 at its energy, 127 keV), with the titles of both axes.
        const QString spe =
            QString::fromLocal8Bit(qgetenv("QUORVANE_SOURCE_DIR")) + "/data/examples/cs137.spe";
        std::optional<imported_spectrum> in = import_spectrum(local_name(spe), 0);
        QVERIFY(in);
        s->app().ws().set_input_spectrum(std::move(in->spectrum), in->metadata);
        s->app().post(msg::show_input);
        QTRY_COMPARE(s->ui().windows().size(), std::size_t(1));
        graphics_window* input = s->ui().windows().front();
        QVERIFY(input->record()->axis);
        QCOMPARE(input->record()->axis->energies.size(), std::size_t(1024));
        QVERIFY(save_plot(scratch.file("in.svg"), *input->record(), "in", QSize(600, 400)));
        const QString in_svg = read_text(scratch.file("in.svg"));
        for (const char* text : {">energy [keV]<", ">counts<", ">127<"})
            QVERIFY2(in_svg.contains(text), text);
        QVERIFY(!in_svg.contains(">100<")); // not the channel
        // The logarithmic axis is labelled between its decades too (2 and 5 times a decade);
        // a plot over channels keeps the decades alone.
        static const QRegularExpression between(">[25]\\.00e[+-][0-9]{2}<");
        QVERIFY(in_svg.contains(between));
        graphics_window* channels = open_vector(*s, {3, 30, 300, 3000, 300, 30});
        QVERIFY(save_plot(scratch.file("ch.svg"), *channels->record(), "ch", QSize(600, 400)));
        QVERIFY(!read_text(scratch.file("ch.svg")).contains(between));
        channels->close();
        QTRY_COMPARE(s->ui().windows().size(), std::size_t(1));

        // The output spectrum with its band: over the bins' energies (E = x k - w/2 at the
        // band's 2 keV per bin), and every picture of the window holds the band: the SVG one
        // block per bin beside the background, as the CLI's plot of the same.
        const int n = 256;
        spectrum_ptr out = new_spectrum(n);
        auto band = std::make_shared<uncertainty_band>();
        band->kev_per_channel = 2.0;
        for (int i = 1; i <= n; ++i) {
            out->vect_x->vector[i] = i;
            out->vect_y->vector[i] = 100.0 + 50.0 * std::sin(i / 10.0);
            band->sigma_fluence.push_back(5.0 + i % 7);
        }
        s->app().ws().set_output_spectrum(std::move(out), band);
        s->app().post(msg::show_output);
        QTRY_COMPARE(s->ui().windows().size(), std::size_t(2));
        graphics_window* output = s->ui().windows().back();
        QVERIFY(output->record()->band_lower && output->record()->axis);
        QCOMPARE(output->record()->axis->energies.front(), 1.0);
        QCOMPARE(output->record()->axis->energies.back(), 2.0 * n - 1.0);
        QCOMPARE(output->record()->axis->y_title, std::string("fluence [1/cm\xC2\xB2]"));
        QVERIFY(save_plot(scratch.file("out.svg"), *output->record(), "out", QSize(600, 400)));
        const QString out_svg = read_text(scratch.file("out.svg"));
        QCOMPARE(int(out_svg.count("<rect")), n + 1);
        QVERIFY(out_svg.contains(">energy [keV]<") && out_svg.contains("fluence [1/cm"));
        QVERIFY(save_plot(scratch.file("out.png"), *output->record(), "out", QSize(600, 400)));
        QVERIFY(count_colour(QImage(scratch.file("out.png")), plot_rgb(plot_colour::light_red)) >
                100);
    }
};

QTEST_MAIN(graphics_window_tests)
#include "test_graphics_windows.moc"
