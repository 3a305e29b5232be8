// The detector-response dialog of the Action menu: a preset fills the fields, "calculate" saves
// the description and the worker makes its matrix; a refused field keeps the dialog open with the
// refusal in a box.
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "gui/dialogs/detector_dialog.h"
#include "gui/dialogs/dialogs.h"
#include "gui_fixture.h"

using namespace qv;
using namespace qv::test;

class detector_dialog_tests : public QObject {
    Q_OBJECT
    scratch_directory scratch;
    std::unique_ptr<desktop_session> s;

private slots:
    void init() {
        desktop_options o;
        o.dialogs = program_dialogs();
        s = make_session(std::move(o));
        s->app().record().modify([](to_do_list& r) { r.matrix_dimension = 64; });
    }
    void cleanup() { s.reset(); }

    void a_preset_fills_the_fields_and_calculate_makes_the_matrix() {
        const QString saved = scratch.file("mine.det");
        on_next_modal([&](QWidget* m) {
            auto* d = qobject_cast<QDialog*>(m);
            QVERIFY(d);
            QCOMPARE(d->objectName(), QString("dialog_2300"));
            auto* presets = control<QComboBox>(d, 2302);
            const int nai = presets->findText("nai-3x3");
            QVERIFY(nai > 0);
            presets->setCurrentIndex(nai);
            QCOMPARE(control<QLineEdit>(d, 2305)->text(), QString("76.2"));
            QCOMPARE(control<QComboBox>(d, 2304)->currentText(), QString("NaI(Tl)"));
            QCOMPARE(control<QComboBox>(d, 2308)->currentText(), QString("MgO"));
            QCOMPARE(control<QComboBox>(d, 2314)->currentText(), QString("isotropic"));
            // A small grid and few photons, so that the worker is quick.
            control<QLineEdit>(d, 2320)->setText("256");
            control<QLineEdit>(d, 2321)->setText("12");
            control<QLineEdit>(d, 2322)->setText("200");
            control<QLineEdit>(d, 2324)->setText(saved);
            control<QPushButton>(d, 1)->click();
            if (d->isVisible()) d->reject();
        });
        s->window().action(2301)->trigger();
        QVERIFY(QFile::exists(saved));
        QTRY_VERIFY_WITH_TIMEOUT(s->app().ws().response_matrix() != nullptr, 30000);
        const auto items = s->app().ws().items();
        QCOMPARE(items.response_matrix->zeilen, 64);
        QVERIFY(items.matrix_grid);
        QCOMPARE(items.matrix_grid->channels, 256);
        const auto stats = statistics_of(items.matrix_statistics, items.response_matrix);
        QVERIFY(stats);
        QCOMPARE(stats->detector, std::string("NaI(Tl) 3x3"));
        QCOMPARE(stats->histories, 200LL);
    }

    void a_cuboid_preset_is_written_back_as_a_cuboid() {
        const QString saved = scratch.file("cube.det");
        on_next_modal([&](QWidget* m) {
            auto* d = qobject_cast<QDialog*>(m);
            QVERIFY(d);
            auto* presets = control<QComboBox>(d, 2302);
            presets->setCurrentIndex(presets->findText("cdznte-1cm3"));
            QCOMPARE(control<QComboBox>(d, 2325)->currentText(), QString("cuboid"));
            QCOMPARE(control<QLineEdit>(d, 2305)->text(), QString());
            QCOMPARE(control<QLineEdit>(d, 2326)->text(), QString("10"));
            QCOMPARE(control<QLineEdit>(d, 2327)->text(), QString("10"));
            control<QLineEdit>(d, 2320)->setText("256");
            control<QLineEdit>(d, 2322)->setText("200");
            control<QLineEdit>(d, 2324)->setText(saved);
            control<QPushButton>(d, 1)->click();
            if (d->isVisible()) d->reject();
        });
        s->window().action(2301)->trigger();
        QFile file(saved);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        QVERIFY2(text.contains("crystal_shape = cuboid\ncrystal_width_mm = 10\n"
                               "crystal_height_mm = 10\ncrystal_length_mm = 10\n"),
                 qPrintable(text));
        QVERIFY2(!text.contains("diameter"), qPrintable(text));
        QTRY_VERIFY_WITH_TIMEOUT(s->app().ws().response_matrix() != nullptr, 30000);
    }

    void a_refused_field_is_shown_and_the_dialog_stays() {
        QString box;
        bool stayed = false;
        on_next_modal([&](QWidget* m) {
            auto* d = qobject_cast<QDialog*>(m);
            QVERIFY(d);
            control<QLineEdit>(d, 2305)->setText("-5");
            control<QLineEdit>(d, 2306)->setText("10");
            control<QLineEdit>(d, 2324)->setText(scratch.file("bad.det"));
            on_next_modal([&](QWidget* b) {
                auto* mb = qobject_cast<QMessageBox*>(b);
                if (mb) {
                    box = mb->text();
                    mb->accept();
                } else {
                    static_cast<QDialog*>(b)->reject();
                }
            });
            control<QPushButton>(d, 1)->click();
            stayed = d->isVisible();
            d->reject();
        });
        s->window().action(2301)->trigger();
        QVERIFY(stayed);
        QVERIFY2(box.contains("crystal_diameter_mm"), qPrintable(box));
        QVERIFY(!QFile::exists(scratch.file("bad.det")));
        QVERIFY(!s->app().ws().response_matrix());
    }
};

QTEST_MAIN(detector_dialog_tests)
#include "test_detector_dialog.moc"
