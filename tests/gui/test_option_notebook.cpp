// The option notebook: its pages and controls, what OK stores (only the pages shown), what
// Cancel leaves, the rules of the radio groups, spin buttons and entry fields, the filter and
// "choose" buttons that change the record at once, and the too-long transmission file name.
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <map>

#include "gui/dialogs/filter_dialog.h"
#include "gui/dialogs/notebook/option_notebook.h"
#include "gui_fixture.h"
#include "support/protocol_lines.h"

using namespace qv;
using namespace qv::test;

namespace {

// Types a name into the file dialog's name field, as the user would, and confirms it.
// A record with a distinct value, inside the controls' limits, in every field that the
// notebook edits.
to_do_list sample_record() {
    to_do_list r;
    r.matrix_dimension = 256;
    r.inversion_method = 2;
    r.kev_per_channel = 1.28;
    r.presmooth_start = 1;
    r.presmooth_start_par.kind = 1;
    r.presmooth_start_par.points_left = 3;
    r.presmooth_start_par.points_right = 4;
    r.presmooth_start_par.order_polynomial = 2;
    r.presmooth_start_par.points = 9;
    r.presmooth_start_par.window = 77;
    r.view_presmoothed = 0;
    r.start_method = 3;
    r.start_constant = 0.5;
    r.view_start_output = 1;
    r.postsmooth_background = 0;
    r.postsmooth_background_par.kind = 2;
    r.postsmooth_background_par.points = 4;
    r.view_postsmoothed = 1;
    r.use_sand = 1;
    r.presmooth_sand = 0;
    r.presmooth_sand_par.kind = 5;
    r.use_predictor = 1;
    r.force_iterations = 0;
    r.forced_iterations = 12;
    r.max_iterations = 3000;
    r.progress_view = 2;
    r.step_rate = 16;
    r.view_sand_input = 1;
    r.view_result = 0;
    r.calc_dose = 1;
    r.view_dose = 0;
    r.dose_class = 2;
    r.dose_depth = 0;
    r.azimuth_step = 5;
    r.inner_azimuth = 10;
    r.outer_azimuth = 170;
    r.write_parameters = 1;
    r.save_spectrum = 0;
    store_field(r.matrix_path, "mat");
    store_field(r.input_path, "in");
    r.force_condition_on = 1;
    r.condition_exponent = 12;
    r.subtract_background = 1;
    r.strip_percent = 30;
    r.view_rest = 0;
    r.force_reduced_dynamic = 1;
    r.dynamic_exponent = 6;
    r.avoid_negative = 1;
    r.comment_char = '#';
    r.fluence_only = 0;
    r.view_dose_time = 1;
    store_field(r.transmission_file, "trans.dat");
    r.use_transmission = 1;
    r.zero_first = 1;
    r.zero_first_count = 7;
    r.view_residuum = 0;
    return r;
}

// Opens the notebook over the session's main window and runs act on it; act ends it with OK
// or Cancel (if it does not, the notebook is cancelled after it).
void with_notebook(desktop_session& s, const std::function<void(option_notebook&)>& act) {
    bool ran = false;
    on_next_modal([&](QWidget* m) {
        auto* nb = qobject_cast<option_notebook*>(m);
        QVERIFY(nb);
        ran = true;
        act(*nb);
        if (nb->isVisible()) nb->reject();
    });
    run_option_notebook(s, &s.window());
    QVERIFY(ran);
}

// Turns to a page and gives its dialog.
notebook_page* turn_to(option_notebook& nb, int index) {
    nb.notebook()->setCurrentIndex(index);
    return nb.page(index);
}

void press(QWidget* w, int id) {
    control<QPushButton>(w, id)->click();
}

bool same(const to_do_list& a, const to_do_list& b) {
    return encode_to_do_list(a) == encode_to_do_list(b);
}

} // namespace

class option_notebook_tests : public QObject {
    Q_OBJECT
    scratch_directory scratch;
    std::unique_ptr<desktop_session> s;

    shared_record& record() { return s->app().record(); }

private slots:
    void init() {
        s = make_session();
        record().set(sample_record());
    }
    void cleanup() { s.reset(); }

    void five_pages_in_tab_order_made_when_first_shown() {
        with_notebook(*s, [](option_notebook& nb) {
            QCOMPARE(nb.objectName(), QString("dialog_1300"));
            QCOMPARE(nb.windowTitle(), QString("Option Notebook"));
            QCOMPARE(nb.notebook()->objectName(), QString("control_602"));
            QVERIFY(control<QPushButton>(&nb, 1)->isDefault());
            QCOMPARE(control<QPushButton>(&nb, 2)->text(), QString("Cancel"));
            QCOMPARE(control<QPushButton>(&nb, 601)->text(), QString("Help"));
            QVERIFY(control<QPushButton>(&nb, 603)->isHidden());
            const char* tabs[] = {"method", "SAND II", "dose", "output", "matrix"};
            const char* status[] = {"choose here the decolvolution method, pre- and postsmoothing",
                                    "choose parameters for SAND deconvolution",
                                    "choose dose not DOS Parameters", "output parameters",
                                    "you have some wishes for the matrix?"};
            const char* pages[] = {"dialog_1700", "dialog_1600", "dialog_1400", "dialog_1800",
                                   "dialog_1500"};
            QCOMPARE(nb.notebook()->count(), 5);
            QCOMPARE(nb.notebook()->currentIndex(), 0);
            QVERIFY(nb.page(0));
            for (int k = 1; k < 5; ++k) QVERIFY(!nb.page(k));
            for (int k = 0; k < 5; ++k) {
                QCOMPARE(nb.notebook()->tabText(k), QString(tabs[k]));
                notebook_page* page = turn_to(nb, k);
                QVERIFY(page);
                QCOMPARE(page->objectName(), QString(pages[k]));
                QCOMPARE(nb.status_line()->text(), QString(status[k]));
            }
            QCOMPARE(nb.page(0)->windowTitle(), QString("starting values for SAND II"));
            QCOMPARE(nb.page(4)->windowTitle(), QString("Matrix parameter"));
            // Turning back keeps the page made first.
            notebook_page* first = nb.page(0);
            QCOMPARE(turn_to(nb, 0), first);
            nb.reject();
        });
    }

    void every_control_with_its_text_and_limits() {
        struct expected {
            int page, id;
            const char* text;             // buttons; "" for other controls
            int minimum = 0, maximum = 0; // spin buttons
        };
        const expected controls[] = {
            {0, 1703, "subtract background"},
            {0, 1705, "view rest"},
            {0, 1706, "avoid negative values"},
            {0, 106, "pre smooth"},
            {0, 116, "View"},
            {0, 114, "Smoothing Parameters"},
            {0, 1702, "set the first "},
            {0, 1708, ""},
            {0, 1002, "SVD-Fit"},
            {0, 1003, "multiply with inverse"},
            {0, 1004, "use constant"},
            {0, 1005, "stripping"},
            {0, 1701, ""},
            {0, 1704, "", 1, 100},
            {0, 107, "post smooth"},
            {0, 118, "View"},
            {0, 119, "Smoothing Parameters"},
            {0, 117, "view output"},
            {0, 1707, "view residuum"},
            {1, 104, "use SAND II"},
            {1, 101, "pre smooth"},
            {1, 108, "Smoothing Parameters"},
            {1, 1610, "view"},
            {1, 1606, "use predictor"},
            {1, 1609, "force"},
            {1, 1608, "", 1, 50000},
            {1, 1601, "", 1, 50000},
            {1, 1607, "force reduced dynamic"},
            {1, 1611, "", 1, 15},
            {1, 1602, "skip"},
            {1, 1605, "in dynamic window"},
            {1, 1603, "in extra window"},
            {1, 1604, "", 0, 6},
            {1, 120, "View result"},
            {2, 1407, "calculate dose"},
            {2, 1410, "View dose"},
            {2, 1102, "H°(10mm)"},
            {2, 1409, "H'(10mm,0°)"},
            {2, 1402, "H_p (0,07mm)"},
            {2, 1403, "H_p (10mm)"},
            {2, 1411, "H_x"},
            {2, 1405, "", 1, 10},
            {2, 1401, "", 0, 180},
            {2, 1406, "", 0, 180},
            {2, 1404, ""},
            {2, 1408, ""},
            {3, 102, "write parameters in the output spectrum"},
            {3, 109, "save spectrum"},
            {3, 1801, ""},
            {3, 1802, "write fluence only"},
            {3, 1804, "write fluence and dose spectrum"},
            {3, 1803, "view dose dependence"},
            {4, 112, "", 0, 10000},
            {4, 1412, ""},
            {4, 115, "precompute inverse Matrix"},
            {4, 1511, "Gauß-Jordan with pivoting"},
            {4, 1504, "by SVD-decomposition"},
            {4, 1513, "Gauß-Jordan with pivoting (high precision)"},
            {4, 1507, "by LU-decomposition"},
            {4, 1501, "force"},
            {4, 1502, "", 1, 50},
            {4, 1510, ""},
            {4, 1509, "choose"},
            {4, 1512, "do calculation"},
            {4, 1508, "force conditioning"},
            {4, 1514, ""},
        };
        with_notebook(*s, [&](option_notebook& nb) {
            for (int k = 0; k < 5; ++k) turn_to(nb, k);
            for (const expected& e : controls) {
                QWidget* c = control<QWidget>(nb.page(e.page), e.id);
                if (*e.text)
                    QCOMPARE(control<QAbstractButton>(c->parentWidget(), e.id)->text(),
                             QString::fromUtf8(e.text));
                if (auto* spin = qobject_cast<checked_spin_box*>(c); spin && e.maximum) {
                    QCOMPARE(spin->lowest(), e.minimum);
                    QCOMPARE(spin->highest(), e.maximum);
                } else if (auto* plain = qobject_cast<QSpinBox*>(c); plain && e.maximum) {
                    QCOMPARE(plain->minimum(), e.minimum);
                    QCOMPARE(plain->maximum(), e.maximum);
                }
            }
            // The steprate spin button runs over the powers of two.
            auto* step = control<QSpinBox>(nb.page(1), 1604);
            QStringList texts;
            for (int v = step->minimum(); v <= step->maximum(); ++v) {
                step->setValue(v);
                texts << step->text();
            }
            QCOMPARE(texts, (QStringList{"1", "2", "4", "8", "16", "32", "64"}));
            QCOMPARE(control<QLineEdit>(nb.page(3), 1801)->maxLength(), 1);
            QCOMPARE(control<QLineEdit>(nb.page(4), 1510)->maxLength(), 49);
            QCOMPARE(control<QComboBox>(nb.page(2), 1408)->count(), 0);
            QVERIFY(!control<QWidget>(nb.page(4), 1508)->isEnabled());
            QVERIFY(!control<QWidget>(nb.page(4), 1514)->isEnabled());
            nb.reject();
        });
    }

    void every_page_shown_and_ok_gives_the_record_back() {
        // A record inside the limits goes through every page's fill and store unchanged;
        // this holds the two halves of each control together.
        const to_do_list before = record().get();
        with_notebook(*s, [](option_notebook& nb) {
            for (int k = 0; k < 5; ++k) turn_to(nb, k);
            QCOMPARE(control<QLineEdit>(nb.page(4), 1412)->text(), QString("     1.280"));
            QCOMPARE(control<QLineEdit>(nb.page(0), 1701)->text(), QString("0.500000"));
            QCOMPARE(control<QLineEdit>(nb.page(3), 1801)->text(), QString("#"));
            QCOMPARE(control<QSpinBox>(nb.page(1), 1604)->text(), QString("16"));
            QVERIFY(control<QRadioButton>(nb.page(2), 1402)->isChecked());
            nb.ok();
        });
        QVERIFY(same(record().get(), before));
    }

    void viewing_every_page_keeps_every_numeric_field_bit_for_bit() {
        // Values that the fields' display formats round ("%10.3lf" for the calibration,
        // "%lf" for the constant): a field the user did not edit keeps its exact value.
        struct row {
            double kev, constant;
            std::int32_t zero_count;
            int replicas, seed;
        } rows[] = {
            {1.279296875, 0.5, 7, 0, 0},
            {0.0625, 1e-7, -5, 2, -1},
            {12345.678901234, -2.5e-9, 2147483647, 10000, 2147483647},
            {1e-9, 0.1234567891, 0, 137, 42},
        };
        for (const row& c : rows) {
            to_do_list r = sample_record();
            r.kev_per_channel = c.kev;
            r.start_constant = c.constant;
            r.zero_first_count = c.zero_count;
            if (c.replicas) set_extension_field(r, replicas_offset, c.replicas);
            if (c.seed) set_extension_field(r, replica_seed_offset, c.seed);
            if (c.replicas == 137) { // and the options of the reserved block
                set_extension_real(r, unfold_min_kev_offset, 12.3456789f);
                set_extension_real(r, matrix_channel_kev_offset, 0.0012793f);
                set_extension_field(r, dose_direction_offset, 45);
                set_extension_flag(r, extension_bit::dose_direction_on, true);
                set_extension_field(r, unfold_method_offset, 1);
                set_extension_field(r, stop_rule_offset, 1);
            }
            record().set(r);
            with_notebook(*s, [](option_notebook& nb) {
                for (int k = 0; k < 5; ++k) turn_to(nb, k);
                nb.ok();
            });
            QVERIFY2(same(record().get(), r), qPrintable(QString::number(c.kev, 'g', 17)));
        }
        // An edited field keeps what was typed.
        with_notebook(*s, [](option_notebook& nb) {
            control<QLineEdit>(turn_to(nb, 4), 1412)->setText("0.0625");
            nb.ok();
        });
        QCOMPARE(record().get().kev_per_channel, 0.0625);
    }

    void ok_after_the_first_page_only_stores_that_page() {
        // Fields that the other pages would change if they were stored: a step rate that the
        // SAND II page cannot show, an imported inverse, an empty comment character.
        to_do_list r = sample_record();
        r.step_rate = 3;
        r.inversion_method = 5;
        r.comment_char = '\0';
        r.max_iterations = 0;
        record().set(r);
        with_notebook(*s, [](option_notebook& nb) {
            QWidget* p = nb.page(0);
            control<QCheckBox>(p, 1703)->setChecked(false);
            control<QRadioButton>(p, 1004)->setChecked(true);
            control<QLineEdit>(p, 1701)->setText("2.5e-3");
            control<QLineEdit>(p, 1708)->setText("  0x10");
            control<QSpinBox>(p, 1704)->setValue(42);
            control<QCheckBox>(p, 1707)->setChecked(true);
            nb.ok();
        });
        to_do_list expected = r;
        expected.subtract_background = 0;
        expected.start_method = 2;
        expected.start_constant = 2.5e-3;
        expected.zero_first_count = 16; // "%li" takes the hexadecimal prefix
        expected.strip_percent = 42;
        expected.view_residuum = 1;
        QVERIFY(same(record().get(), expected));
    }

    void every_numeric_field_refuses_outside_its_limits_and_keeps_what_was_typed() {
        // Every control of a number, with a text outside what its field takes (found from the
        // record's limits, so that a changed limit moves the test with it): OK refuses it and
        // stores nothing, and the text stays as typed across a page change and a second OK.
        struct row {
            int page, id;
            const char* field;
        } rows[] = {
            {0, 1708, "zero_first_count"},   {0, 1701, "start_constant"},
            {0, 1704, "strip_percent"},      {0, 1713, "unfold_min_kev"},
            {1, 1608, "forced_iterations"},  {1, 1601, "max_iterations"},
            {1, 1611, "dynamic_exponent"},   {2, 1405, "azimuth_step"},
            {2, 1401, "inner_azimuth"},      {2, 1406, "outer_azimuth"},
            {2, 1413, "replicas"},           {2, 1414, "replica_seed"},
            {2, 1416, "dose_direction"},     {4, 112, "matrix_dimension"},
            {4, 1412, "kev_per_channel"},    {4, 1502, "condition_exponent"},
            {4, 1515, "matrix_channel_kev"},
        };
        const auto outside = [](const char* field) -> std::vector<QString> {
            for (const field_limit& l : to_do_list_limits()) {
                if (std::string_view(l.name) != field) continue;
                switch (l.how) {
                case field_limit::rule::range:
                    return {QString::number(l.high + 1), QString::number(l.low - 1)};
                case field_limit::rule::off_or_range:
                    return {QString::number(l.high + 1), "-1"};
                case field_limit::rule::positive:
                    return {"-1.5", "0", "1,5"};
                case field_limit::rule::non_negative:
                    return {"-5"};
                case field_limit::rule::finite:
                    return {"1e999"};
                case field_limit::rule::powers_of_two:
                case field_limit::rule::none:
                    break;
                }
            }
            // A whole number of the record without limits of its own: beyond its type.
            return {"99999999999", "1,5", "many"};
        };
        for (const row& c : rows) {
            for (const QString& typed : outside(c.field)) {
                const QString what = QString("%1 '%2'").arg(c.field, typed);
                record().set(sample_record());
                const to_do_list before = record().get();
                int refusals = 0;
                QString box_text;
                with_notebook(*s, [&](option_notebook& nb) {
                    for (int k = 0; k < 5; ++k) turn_to(nb, k);
                    QWidget* w = control<QWidget>(turn_to(nb, c.page), c.id);
                    auto* spin = qobject_cast<QSpinBox*>(w);
                    auto* entry = spin ? nullptr : qobject_cast<QLineEdit*>(w);
                    QVERIFY2(spin || entry, qPrintable(what));
                    const auto text = [&] { return spin ? spin->text() : entry->text(); };
                    w->setFocus();
                    if (spin)
                        spin->selectAll();
                    else
                        entry->selectAll();
                    QTest::keyClicks(w, typed);
                    QCOMPARE(text(), typed);
                    for (int round = 0; round < 2; ++round) {
                        on_next_modal([&](QWidget* m) {
                            if (auto* b = qobject_cast<QMessageBox*>(m)) {
                                box_text = b->text();
                                ++refusals;
                            }
                            static_cast<QDialog*>(m)->accept();
                        });
                        nb.ok();
                        QTRY_COMPARE(refusals, round + 1);
                        QVERIFY2(nb.isVisible(), qPrintable(what));
                        // Another page and back: the text as typed, not clamped or dropped.
                        turn_to(nb, (c.page + 2) % 5);
                        turn_to(nb, c.page);
                        QVERIFY2(text() == typed, qPrintable(what + " became " + text()));
                    }
                    nb.reject();
                });
                QVERIFY2(box_text.contains(c.field) && box_text.contains(typed),
                         qPrintable(box_text));
                QVERIFY2(same(record().get(), before), qPrintable(what));
            }
        }
    }

    void the_shipped_standard_par_viewed_and_confirmed_stays_byte_for_byte() {
        // The parameter file that ships holds 0 in three fields whose controls start at 1
        // (condition_exponent, strip_percent, dynamic_exponent): viewing every page and OK keeps
        // them, and the saved file is the loaded one, byte for byte.
        const QString shipped =
            QString::fromLocal8Bit(qgetenv("QUORVANE_SOURCE_DIR")) + "/data/examples/standard.par";
        QFile in(shipped);
        QVERIFY2(in.open(QIODevice::ReadOnly), qPrintable(shipped));
        const QByteArray bytes = in.readAll();
        in.close();
        QVERIFY(QFile::copy(shipped, scratch.file("loaded.par")));
        s.reset();
        desktop_options options;
        options.par_path = local_name(scratch.file("loaded.par"));
        s = make_session(std::move(options));
        const to_do_list loaded = record().get();
        QCOMPARE(loaded.condition_exponent, 0);
        QCOMPARE(loaded.strip_percent, 0);
        QCOMPARE(int(loaded.dynamic_exponent), 0);
        with_notebook(*s, [](option_notebook& nb) {
            for (int k = 0; k < 5; ++k) turn_to(nb, k);
            for (int k = 4; k >= 0; --k) turn_to(nb, k); // each page shown a second time
            QCOMPARE(control<QSpinBox>(nb.page(4), 1502)->text(), QString("0"));
            nb.ok();
        });
        QVERIFY(same(record().get(), loaded));
        const std::string saved = local_name(scratch.file("saved.par"));
        on_next_modal([&](QWidget* m) {
            auto* d = qobject_cast<QFileDialog*>(m);
            QVERIFY(d);
            confirm_file_dialog(d, QString::fromLocal8Bit(saved.c_str()));
        });
        s->app().save_parameter_file();
        QFile out(QString::fromLocal8Bit(saved.c_str()));
        QVERIFY(out.open(QIODevice::ReadOnly));
        QCOMPARE(out.readAll(), bytes);

        // The arrows from a stored value outside the limits go to the nearer limit, and that
        // edit is stored.
        with_notebook(*s, [](option_notebook& nb) {
            auto* exponent = control<QSpinBox>(turn_to(nb, 4), 1502);
            exponent->setFocus();
            QTest::keyClick(exponent, Qt::Key_Up);
            QCOMPARE(exponent->text(), QString("1"));
            nb.ok();
        });
        QCOMPARE(record().get().condition_exponent, 1);
    }

    void cancel_keeps_only_what_the_filter_and_choose_buttons_changed() {
        QFile trans(scratch.file("coefficients.dat"));
        QVERIFY(trans.open(QIODevice::WriteOnly));
        trans.close();
        const to_do_list before = record().get();
        with_notebook(*s, [&](option_notebook& nb) {
            for (int k = 0; k < 5; ++k) turn_to(nb, k);
            // Changes in every page, which Cancel drops.
            control<QCheckBox>(nb.page(0), 1703)->setChecked(false);
            control<QSpinBox>(nb.page(1), 1601)->setValue(17);
            control<QCheckBox>(nb.page(2), 1407)->setChecked(false);
            control<QLineEdit>(nb.page(3), 1801)->setText("%");
            control<QSpinBox>(nb.page(4), 112)->setValue(64);

            // "Smoothing Parameters" of "pre smooth": the filter dialog on the record itself.
            on_next_modal([](QWidget* m) {
                auto* f = qobject_cast<filter_dialog*>(m);
                QVERIFY(f);
                QVERIFY(!control<QPushButton>(f, 510)->isEnabled()); // Apply
                QVERIFY(!control<QPushButton>(f, 511)->isEnabled()); // Restore
                QVERIFY(control<QRadioButton>(f, 502)->isChecked()); // kind 1
                QCOMPARE(control<QSpinBox>(f, 509)->value(), 9);
                control<QRadioButton>(f, 523)->setChecked(true);
                control<QSpinBox>(f, 509)->setValue(11);
                f->ok();
            });
            press(nb.page(0), 114);
            const to_do_list now = record().get();
            QCOMPARE(int(now.presmooth_start_par.kind), 3);
            QCOMPARE(now.presmooth_start_par.points, 11);
            QCOMPARE(now.presmooth_start_par.window, 0u);
            QCOMPARE(now.presmooth_start_par.points_left, 3); // not the dialog's to change here
            QCOMPARE(now.subtract_background, 1);             // the page is not stored

            // "Smoothing Parameters" of "post smooth": the Savitzky-Golay values are stored
            // when their dialog is confirmed, even when the filter dialog is then cancelled.
            on_next_modal([](QWidget* m) {
                auto* f = qobject_cast<filter_dialog*>(m);
                QVERIFY(f);
                on_next_modal([](QWidget* sg) {
                    control<QSpinBox>(sg, 503)->setValue(6);
                    control<QSpinBox>(sg, 506)->setValue(3);
                    press(sg, 1);
                });
                press(f, 508);
                control<QRadioButton>(f, 514)->setChecked(true);
                f->reject();
            });
            press(nb.page(0), 119);

            // "choose": the typed name at once, then the chosen one.
            auto* entry = control<QLineEdit>(nb.page(4), 1510);
            entry->setText("typed.dat");
            on_next_modal([&](QWidget* m) {
                QCOMPARE(field_text(record().get().transmission_file), std::string("typed.dat"));
                auto* d = qobject_cast<QFileDialog*>(m);
                QVERIFY(d);
                QCOMPARE(d->windowTitle(), QString("choose transmission coefficients"));
                QCOMPARE(d->labelText(QFileDialog::Accept), QString("Ok"));
                confirm_file_dialog(d, scratch.file("coefficients.dat"));
            });
            press(nb.page(4), 1509);
            nb.reject();
        });
        const to_do_list after = record().get();
        const std::string chosen = local_name(scratch.file("coefficients.dat"));
        const std::string expected_name =
            chosen.size() <= 49 ? chosen : std::string("coefficients.dat");
        QCOMPARE(field_text(after.transmission_file), expected_name);
        to_do_list expected = before;
        expected.presmooth_start_par.kind = 3;
        expected.presmooth_start_par.points = 11;
        expected.presmooth_start_par.window = 0;
        expected.postsmooth_background_par.points_left = 6;
        expected.postsmooth_background_par.order_polynomial = 3;
        store_field(expected.transmission_file, expected_name);
        QVERIFY(same(after, expected));
    }

    void step_rate_is_shown_by_its_index_and_stored_as_a_power_of_two() {
        const std::pair<int, int> cases[] = {{1, 1}, {2, 2}, {64, 64}, {3, 1}, {0, 1}, {128, 1}};
        for (const auto& [stored, after] : cases) {
            to_do_list r = sample_record();
            r.step_rate = stored;
            record().set(r);
            with_notebook(*s, [&](option_notebook& nb) {
                auto* step = control<QSpinBox>(turn_to(nb, 1), 1604);
                QCOMPARE(step->text(), QString::number(after));
                nb.ok();
            });
            QCOMPARE(record().get().step_rate, after);
        }
        with_notebook(*s, [](option_notebook& nb) {
            control<QSpinBox>(turn_to(nb, 1), 1604)->setValue(5);
            nb.ok();
        });
        QCOMPARE(record().get().step_rate, 32);
    }

    void the_view_box_of_sand_ii_is_not_the_view_of_the_sand_input() {
        for (int flag : {0, 1}) {
            to_do_list r = sample_record();
            r.view_sand_input = flag;
            record().set(r);
            with_notebook(*s, [](option_notebook& nb) {
                auto* view = control<QCheckBox>(turn_to(nb, 1), 1610);
                QVERIFY(!view->isChecked());
                view->setChecked(true);
                nb.ok();
            });
            QCOMPARE(record().get().view_sand_input, flag);
        }
    }

    void inversion_methods_of_the_matrix_page() {
        struct inversion_case {
            int method;
            bool precompute;
            int checked; // the radio button checked, 0 for none
            std::function<void(QWidget*)> change;
            int stored;
        };
        const auto none = [](QWidget*) {};
        const inversion_case cases[] = {
            {0, false, 0, none, 0},
            {1, true, 1504, none, 1},
            {2, true, 1507, none, 2},
            {3, true, 1511, none, 3},
            {4, true, 1513, none, 4},
            // The imported inverse: nothing checked, and OK makes it 0 ...
            {5, false, 0, none, 0},
            // ... unless a method is chosen.
            {5, false, 0,
             [](QWidget* p) {
                 control<QCheckBox>(p, 115)->setChecked(true);
                 control<QRadioButton>(p, 1507)->setChecked(true);
             },
             2},
            // Checked without a method keeps the method: 5 stays.
            {5, false, 0, [](QWidget* p) { control<QCheckBox>(p, 115)->setChecked(true); }, 5},
            // Unchecking drops any method.
            {4, true, 1513, [](QWidget* p) { control<QCheckBox>(p, 115)->setChecked(false); }, 0},
            // An undefined method is reported, shown as "precompute" without a method, kept.
            {9, true, 0, none, 9},
        };
        const int radios[] = {1504, 1507, 1511, 1513};
        for (const inversion_case& c : cases) {
            to_do_list r = sample_record();
            r.inversion_method = std::uint8_t(c.method);
            record().set(r);
            captured_protocol cap;
            with_notebook(*s, [&](option_notebook& nb) {
                QWidget* p = turn_to(nb, 4);
                QCOMPARE(control<QCheckBox>(p, 115)->isChecked(), c.precompute);
                for (int id : radios)
                    QCOMPARE(control<QRadioButton>(p, id)->isChecked(), id == c.checked);
                c.change(p);
                nb.ok();
            });
            QCOMPARE(int(record().get().inversion_method), c.stored);
            QCOMPARE(cap.contains(":-( inversion method not defined"), c.method > 5);
        }
    }

    void dose_quantities_store_class_and_depth() {
        struct dose_case {
            int dose_class, depth, shown, pressed, stored_class, stored_depth;
        };
        const dose_case cases[] = {
            {0, 0, 1102, 1409, 1, 1},
            {1, 0, 1409, 1411, 3, 1},
            {2, 0, 1402, 1403, 2, 1},
            {2, 1, 1403, 1402, 2, 0},
            {3, 0, 1411, 1102, 0, 1},
            // An unknown class checks nothing and keeps class and depth.
            {7, 0, 0, 0, 7, 0},
        };
        for (const dose_case& c : cases) {
            to_do_list r = sample_record();
            r.dose_class = std::uint8_t(c.dose_class);
            r.dose_depth = std::uint8_t(c.depth);
            record().set(r);
            with_notebook(*s, [&](option_notebook& nb) {
                QWidget* p = turn_to(nb, 2);
                for (int id : {1102, 1409, 1402, 1403, 1411})
                    QCOMPARE(control<QRadioButton>(p, id)->isChecked(), id == c.shown);
                if (c.pressed) control<QRadioButton>(p, c.pressed)->setChecked(true);
                nb.ok();
            });
            QCOMPARE(int(record().get().dose_class), c.stored_class);
            QCOMPARE(int(record().get().dose_depth), c.stored_depth);
        }
    }

    void uncertainty_group_stores_replicas_and_seed_behind_the_marker() {
        struct row {
            int replicas;
            const char* seed;
            int stored;
        } rows[] = {{100, "7", 100}, {1, "-3", 2}, {10000, "0", 10000}};
        for (const row& c : rows) {
            record().set(sample_record());
            with_notebook(*s, [&](option_notebook& nb) {
                QWidget* p = turn_to(nb, 2);
                QCOMPARE(control<QSpinBox>(p, 1413)->value(), 0);
                QCOMPARE(control<checked_spin_box>(p, 1413)->highest(), 10000);
                control<QSpinBox>(p, 1413)->setValue(c.replicas);
                control<QLineEdit>(p, 1414)->setText(c.seed);
                nb.ok();
            });
            const to_do_list r = record().get();
            QVERIFY(has_extension_marker(r));
            QCOMPARE(replicas_option(r), c.stored);
            QCOMPARE(replica_seed_option(r), std::atoi(c.seed));
            with_notebook(*s, [&](option_notebook& nb) {
                QWidget* p = turn_to(nb, 2);
                QCOMPARE(control<QSpinBox>(p, 1413)->value(), c.stored);
                QCOMPARE(control<QLineEdit>(p, 1414)->text(), QString(c.seed));
                nb.ok();
            });
            QVERIFY(same(record().get(), r));
        }
    }

    void a_value_outside_its_range_keeps_the_notebook_open_and_names_the_field() {
        // Typed as the user types, then OK: the notebook stays on the page, a box names the
        // field and the values it takes (the limits of `set`), and nothing is stored.
        struct row {
            int page, id;
            const char* typed;
            const char* named; // in the box: the field, then what it takes
            const char* allowed;
        } rows[] = {
            {2, 1413, "20000", "replicas", "0 or 2 to 10000"},
            {2, 1414, "abc", "replica_seed", "whole number"},
            {0, 1704, "250", "strip_percent", "1 to 100"},
            {2, 1416, "91", "dose_direction", "0 to 90"},
            {0, 1713, "-5", "unfold_min_kev", "0 or above"},
            {4, 1515, "keV", "matrix_channel_kev", "0 or above"},
        };
        for (const row& c : rows) {
            record().set(sample_record());
            const to_do_list before = record().get();
            QString box_text;
            bool open_after = false;
            with_notebook(*s, [&](option_notebook& nb) {
                QWidget* w = control<QWidget>(turn_to(nb, c.page), c.id);
                if (auto* spin = qobject_cast<QSpinBox*>(w)) {
                    spin->setFocus();
                    spin->selectAll();
                    QTest::keyClicks(spin, c.typed);
                    QCOMPARE(spin->text(), QString(c.typed)); // not clamped while typed
                } else {
                    auto* entry = qobject_cast<QLineEdit*>(w);
                    entry->selectAll();
                    QTest::keyClicks(entry, c.typed);
                }
                turn_to(nb, (c.page + 1) % 5); // OK from another page
                int page_shown = -1; // the notebook turned to the field's page for the box
                on_next_modal([&](QWidget* m) {
                    if (auto* b = qobject_cast<QMessageBox*>(m)) box_text = b->text();
                    page_shown = nb.notebook()->currentIndex();
                    static_cast<QDialog*>(m)->accept();
                });
                nb.ok();
                QTRY_VERIFY(!box_text.isEmpty());
                open_after = nb.isVisible() && nb.result() != QDialog::Accepted;
                QCOMPARE(page_shown, c.page);
                QCOMPARE(nb.notebook()->currentIndex(), c.page);
            });
            QVERIFY2(open_after, c.named);
            QVERIFY2(box_text.contains(c.named) && box_text.contains(c.typed) &&
                         box_text.contains(c.allowed),
                     qPrintable(box_text));
            QVERIFY2(same(record().get(), before), c.named);
        }
    }

    void the_options_of_the_reserved_block_are_shown_and_stored() {
        // The control of every option's row on its page: changed to a value it takes, OK, and
        // the field holds it; shown again as stored, a second OK changes nothing. A record
        // without the options keeps its reserved block until one of them changes.
        const std::map<int, int> page_index = {{1700, 0}, {1400, 2}, {1800, 3}, {1500, 4}};
        for (const option_row& row : reserved_option_rows) {
            if (row.kind == option_control::none) continue;
            QVERIFY2(page_index.count(row.page), row.name);
            const int page = page_index.at(row.page);
            QString want;
            record().set(sample_record());
            with_notebook(*s, [&](option_notebook& nb) {
                for (int k = 0; k < 5; ++k) turn_to(nb, k);
                QWidget* p = nb.page(page);
                if (*row.turns_on) // the value counts with its flag checked
                    control<QCheckBox>(p, find_option(row.turns_on)->control)->setChecked(true);
                switch (row.kind) {
                case option_control::check:
                    control<QCheckBox>(p, row.control)->setChecked(true);
                    want = QStringLiteral("1");
                    break;
                case option_control::radios: {
                    // The last of its buttons, one per text after the label's caption.
                    const int buttons = int(QString::fromUtf8(row.label).count('|'));
                    QVERIFY2(buttons >= 2, row.name);
                    control<QRadioButton>(p, row.control + buttons - 1)->setChecked(true);
                    want = QString::number(buttons - 1);
                    break;
                }
                case option_control::spin:
                    control<QSpinBox>(p, row.control)->setValue(int(row.high));
                    // The control takes any whole number; its own limits are the row's.
                    QCOMPARE(control<checked_spin_box>(p, row.control)->highest(), int(row.high));
                    want = QString::number(row.high);
                    break;
                case option_control::entry:
                    want = row.type == field_type::real32 ? QStringLiteral("1.25")
                                                          : QStringLiteral("-3");
                    control<QLineEdit>(p, row.control)->setText(want);
                    break;
                case option_control::none:
                    break;
                }
                QCOMPARE(control<QWidget>(p, row.control)->toolTip(), QString::fromUtf8(row.help));
                nb.ok();
            });
            const to_do_list r = record().get();
            QVERIFY2(has_extension_marker(r), row.name);
            QCOMPARE(QString::fromStdString(get_field(r, *find_field(row.name))) + " " + row.name,
                     want + " " + row.name);
            with_notebook(*s, [&](option_notebook& nb) {
                for (int k = 0; k < 5; ++k) turn_to(nb, k);
                nb.ok();
            });
            QVERIFY2(same(record().get(), r), row.name);
        }
        // The accessors the engine reads, on controls of each kind.
        struct row {
            int page, id;
            std::function<void(QWidget*)> change;
            std::function<bool(const to_do_list&)> holds;
        } rows[] = {
            {0, 1712, [](QWidget* w) { static_cast<QRadioButton*>(w)->setChecked(true); },
             [](const to_do_list& r) { return stop_rule_option(r) == 1; }},
            {0, 1713, [](QWidget* w) { static_cast<QLineEdit*>(w)->setText("20"); },
             [](const to_do_list& r) { return unfold_min_kev_option(r) == 20.0; }},
            {2, 1415,
             [](QWidget* w) {
                 static_cast<QCheckBox*>(w)->setChecked(true);
                 w->parentWidget()->findChild<QSpinBox*>("control_1416")->setValue(45);
             },
             [](const to_do_list& r) { return dose_direction_option(r) == 45; }},
            {3, 1806, [](QWidget* w) { static_cast<QCheckBox*>(w)->setChecked(true); },
             [](const to_do_list& r) { return summary_option(r); }},
        };
        for (const row& c : rows) {
            record().set(sample_record());
            with_notebook(*s, [&](option_notebook& nb) {
                for (int k = 0; k < 5; ++k) turn_to(nb, k);
                c.change(control<QWidget>(nb.page(c.page), c.id));
                nb.ok();
            });
            const to_do_list r = record().get();
            QVERIFY2(has_extension_marker(r) && c.holds(r), qPrintable(QString::number(c.id)));
            // Shown again as stored, and a second OK changes nothing.
            with_notebook(*s, [&](option_notebook& nb) {
                for (int k = 0; k < 5; ++k) turn_to(nb, k);
                nb.ok();
            });
            QVERIFY2(same(record().get(), r), qPrintable(QString::number(c.id)));
        }
        record().set(sample_record());
        with_notebook(*s, [](option_notebook& nb) {
            for (int k = 0; k < 5; ++k) turn_to(nb, k);
            nb.ok();
        });
        QVERIFY(!has_extension_marker(record().get()));
    }

    void groups_and_switches_are_named_by_what_they_apply_to() {
        // The starting values serve SAND II and MLEM; the iteration's switch on page "SAND II"
        // names the method chosen on page "method", also when the choice changes there.
        to_do_list r = sample_record();
        set_extension_field(r, 496, 1); // MLEM
        record().set(r);
        with_notebook(*s, [](option_notebook& nb) {
            QStringList groups;
            for (QGroupBox* g : nb.page(0)->findChildren<QGroupBox*>()) groups << g->title();
            QVERIFY(groups.contains("starting values (SAND II and MLEM)"));
            QVERIFY(!groups.filter("for SAND II").size());
            QCOMPARE(control<QRadioButton>(nb.page(0), 1711)->text(),
                     QString("SAND II's convergence rules"));
            auto* use = control<QCheckBox>(turn_to(nb, 1), 104);
            QCOMPARE(use->text(), QString("use MLEM"));
            control<QRadioButton>(nb.page(0), 1709)->setChecked(true);
            QCOMPARE(use->text(), QString("use SAND II"));
            control<QRadioButton>(nb.page(0), 1710)->setChecked(true);
            QCOMPARE(use->text(), QString("use MLEM"));
            nb.reject();
        });
        // Opened again: the record's method.
        with_notebook(*s, [](option_notebook& nb) {
            QCOMPARE(control<QCheckBox>(turn_to(nb, 1), 104)->text(), QString("use MLEM"));
            nb.reject();
        });
    }

    void an_empty_comment_character_stores_zero() {
        with_notebook(*s, [](option_notebook& nb) {
            auto* comment = control<QLineEdit>(turn_to(nb, 3), 1801);
            QCOMPARE(comment->text(), QString("#"));
            comment->clear();
            control<QRadioButton>(nb.page(3), 1802)->setChecked(true);
            nb.ok();
        });
        QCOMPARE(record().get().comment_char, '\0');
        QCOMPARE(record().get().fluence_only, 1);
        // And a zero character shows as an empty field.
        with_notebook(*s, [](option_notebook& nb) {
            QCOMPARE(control<QLineEdit>(turn_to(nb, 3), 1801)->text(), QString());
            nb.reject();
        });
    }

    void a_chosen_transmission_file_too_long_for_its_field_is_refused() {
        // A file outside the working directory with a long name: neither its full name nor
        // its name relative to the working directory fits the 49 characters of the field.
        QTemporaryDir elsewhere;
        const QString dir = elsewhere.filePath("transmission-coefficients-of-the-filter-stack");
        QVERIFY(QDir().mkpath(dir));
        const QString long_name = dir + "/tungsten-0.5mm.dat";
        QFile f(long_name);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QVERIFY(local_name(QDir::current().relativeFilePath(long_name)).size() > 49);

        QString refusal;
        with_notebook(*s, [&](option_notebook& nb) {
            auto* entry = control<QLineEdit>(turn_to(nb, 4), 1510);
            on_next_modal([&](QWidget* m) {
                auto* d = qobject_cast<QFileDialog*>(m);
                QVERIFY(d);
                // The refusal comes as the next box, over the notebook.
                on_next_modal([&](QWidget* box) {
                    auto* b = qobject_cast<QMessageBox*>(box);
                    if (!b) {
                        static_cast<QDialog*>(box)->reject();
                        return;
                    }
                    refusal = b->text();
                    b->accept();
                });
                confirm_file_dialog(d, long_name);
            });
            press(nb.page(4), 1509);
            QTRY_VERIFY(!refusal.isEmpty());
            QCOMPARE(entry->text(), QString("trans.dat"));
            nb.ok();
        });
        QVERIFY2(refusal.contains("too long"), qPrintable(refusal));
        QVERIFY(refusal.contains(long_name));
        QCOMPARE(field_text(record().get().transmission_file), std::string("trans.dat"));

        // A long name in or below the working directory is taken by its relative name.
        const QString relative = "spring-campaign/tungsten-coefficients.dat";
        QVERIFY(QDir().mkpath(scratch.file("spring-campaign")));
        QFile near(scratch.file(relative));
        QVERIFY(near.open(QIODevice::WriteOnly));
        near.close();
        QVERIFY(local_name(QFileInfo(near).absoluteFilePath()).size() > 59);
        with_notebook(*s, [&](option_notebook& nb) {
            turn_to(nb, 4);
            on_next_modal([&](QWidget* m) {
                auto* d = qobject_cast<QFileDialog*>(m);
                QVERIFY(d);
                confirm_file_dialog(d, QFileInfo(near).absoluteFilePath());
            });
            press(nb.page(4), 1509);
            QCOMPARE(control<QLineEdit>(nb.page(4), 1510)->text(), relative);
            nb.reject();
        });
        QCOMPARE(field_text(record().get().transmission_file), local_name(relative));
    }
};

QTEST_MAIN(option_notebook_tests)
#include "test_option_notebook.moc"
