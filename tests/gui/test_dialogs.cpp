// The small dialogs: the About box, the paths dialog with its chooser, the filter dialog from
// the notebook and from a graphics window with the Savitzky-Golay parameters, the base-vector
// dialog, the integrate dialog, choose_file, and the dialogs as the menus open them.
#include <QButtonGroup>
#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include "core/smoothing.h"
#include "core/version.h"
#include "gui/dialogs/about_dialog.h"
#include "gui/dialogs/basevector_dialog.h"
#include "gui/dialogs/dialogs.h"
#include "gui/dialogs/file_selection.h"
#include "gui/dialogs/filter_dialog.h"
#include "gui/dialogs/integrate_dialog.h"
#include "gui/dialogs/paths_dialog.h"
#include "gui/windows/graphics_window.h"
#include "gui_fixture.h"
#include "model/integration.h"
#include "support/protocol_lines.h"

using namespace qv;
using namespace qv::test;

namespace {

// The text of a message box, which it then closes; any other dialog is closed as a failure.
QString box_text(QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (!box) {
        static_cast<QDialog*>(modal)->reject();
        return "(no message box: " + modal->objectName() + ")";
    }
    const QString text = box->text();
    box->accept();
    return text;
}

// Types a name into the file dialog's name field, as the user would, and confirms it.
void press(QWidget* w, int id) {
    control<QPushButton>(w, id)->click();
}

// Runs act on the next modal dialog, which must carry the object name; a dialog that act
// leaves open is rejected after it.
void on_dialog(const QString& name, std::function<void(QDialog*)> act) {
    on_next_modal([name, act](QWidget* m) {
        auto* d = qobject_cast<QDialog*>(m);
        QVERIFY(d);
        QCOMPARE(d->objectName(), name);
        act(d);
        if (d->isVisible()) d->reject();
    });
}

// A dialog is centred on its screen: the halves of the differences of the sizes.
void verify_centred(QWidget* d) {
    const QRect screen = d->screen()->geometry();
    const QRect frame = d->frameGeometry();
    QCOMPARE(frame.x(), screen.x() + (screen.width() - frame.width()) / 2);
    QCOMPARE(frame.y(), screen.y() + (screen.height() - frame.height()) / 2);
}

std::vector<double> spectrum_values(const spectrum_handle& s) {
    return s ? values_of(s->vect_y.get()) : std::vector<double>{};
}

// A 4 x 6 response matrix with element (i, j) = 10 i + j.
matrix_handle response(int rows = 4, int columns = 6) {
    matrix_ptr m = new_matrix(rows, columns);
    for (int i = 1; i <= rows; ++i)
        for (int j = 1; j <= columns; ++j) m->matrix[i][j] = 10 * i + j;
    return matrix_handle(std::move(m));
}

void set_response(workspace& ws, matrix_handle m) {
    ws.modify([&](workspace_items& items) { items.response_matrix = std::move(m); });
}

// A noisy peak, which a Fourier filter changes.
std::initializer_list<double> peak = {3, 1, 4, 1, 5, 9, 20, 60, 90, 70, 30, 12, 5, 3, 5, 2, 1, 3};

} // namespace

class dialogs_tests : public QObject {
    Q_OBJECT
    scratch_directory scratch;
    std::unique_ptr<desktop_session> s;

private slots:
    void init() {
        desktop_options o;
        o.dialogs = program_dialogs();
        s = make_session(std::move(o));
    }
    void cleanup() { s.reset(); }

    void the_about_box_keeps_esc_and_ends_with_its_button() {
        bool ran = false;
        on_dialog("dialog_200", [&](QDialog* d) {
            ran = true;
            QCOMPARE(d->windowTitle(), QString::fromUtf8("Über Quorvane"));
            QStringList texts;
            for (QLabel* l : d->findChildren<QLabel*>()) texts << l->text();
            QVERIFY(texts.contains("Quorvane V1.2"));
            QVERIFY(texts.contains(QString::fromUtf8("Ein Entfaltungsprogram für Gamma-Spektren")));
            QVERIFY(texts.contains("Quorvane development team"));
            const QString build = d->findChild<QLabel*>("about_version")->text();
            QVERIFY2(build.startsWith(QString("quorvane ") + program_version()), qPrintable(build));
            QCOMPARE(build, QString::fromStdString(version_line("quorvane")));
            for (const char* picture : {"icon_1001", "bitmap_1", "bitmap_2"})
                QVERIFY(!d->findChild<QLabel*>(picture)->pixmap().isNull());
            verify_centred(d);
            QTest::keyClick(d, Qt::Key_Escape);
            QTest::keyClick(d, Qt::Key_Return);
            QVERIFY(d->isVisible());
            auto* push = control<QPushButton>(d, 1);
            QCOMPARE(push->text(), QString("just push this one"));
            push->click();
            QVERIFY(!d->isVisible());
        });
        s->window().dispatch(23);
        QVERIFY(ran);
    }

    void paths_cancel_keeps_and_ok_stores_the_four_paths() {
        to_do_list r = s->app().record().get();
        store_field(r.matrix_path, "matrices");
        store_field(r.input_path, "spectra/in");
        store_field(r.output_path, "spectra/out");
        store_field(r.aperture_path, "apertures");
        s->app().record().set(r);
        const int entries[] = {701, 702, 302, 304};
        const char* buttons[][2] = {{"321", "matrix"},
                                    {"325", "in spectrum"},
                                    {"301", "out spectrum"},
                                    {"305", "aperture"}};
        on_dialog("dialog_300", [&](QDialog* d) {
            QCOMPARE(d->windowTitle(), QString("choose the paths instead the weapons"));
            for (const auto& b : buttons)
                QCOMPARE(control<QPushButton>(d, QString(b[0]).toInt())->text(), QString(b[1]));
            QCOMPARE(control<QLineEdit>(d, 701)->text(), QString("matrices"));
            QCOMPARE(control<QLineEdit>(d, 304)->text(), QString("apertures"));
            for (int id : entries) control<QLineEdit>(d, id)->setText("typed");
            press(d, 2);
        });
        run_paths_dialog(*s, &s->window());
        QVERIFY(encode_to_do_list(s->app().record().get()) == encode_to_do_list(r));

        on_dialog("dialog_300", [&](QDialog* d) {
            for (int k = 0; k < 4; ++k)
                control<QLineEdit>(d, entries[k])->setText(QString("dir%1").arg(k));
            press(d, 1);
        });
        run_paths_dialog(*s, &s->window());
        const to_do_list after = s->app().record().get();
        QCOMPARE(field_text(after.matrix_path), std::string("dir0"));
        QCOMPARE(field_text(after.input_path), std::string("dir1"));
        QCOMPARE(field_text(after.output_path), std::string("dir2"));
        QCOMPARE(field_text(after.aperture_path), std::string("dir3"));
    }

    void the_path_chooser_takes_a_directory_and_refuses_one_too_long() {
        QVERIFY(QDir().mkpath(scratch.file("spectra")));
        QTemporaryDir elsewhere;
        const QString deep = elsewhere.filePath("a-directory-whose-name-does-not-fit-the-field");
        QVERIFY(QDir().mkpath(deep));
        const std::string absolute_spectra = local_name(scratch.file("spectra"));
        QString refusal;
        on_dialog("dialog_300", [&](QDialog* d) {
            auto* entry = control<QLineEdit>(d, 702);
            QCOMPARE(entry->maxLength(), 49);
            // A directory of the working directory: its full name, or its relative one.
            on_next_modal([&](QWidget* m) {
                auto* f = qobject_cast<QFileDialog*>(m);
                QVERIFY(f);
                QCOMPARE(f->windowTitle(), QString::fromUtf8("Pfad wählen"));
                QCOMPARE(f->labelText(QFileDialog::Accept), QString::fromUtf8("wählen"));
                QCOMPARE(f->fileMode(), QFileDialog::Directory);
                confirm_file_dialog(f, scratch.file("spectra"));
            });
            press(d, 325);
            QCOMPARE(entry->text(), absolute_spectra.size() <= 49 ? display_name(absolute_spectra)
                                                                  : QString("spectra"));
            // One that fits neither way is refused; the entry keeps its text.
            on_next_modal([&](QWidget* m) {
                auto* f = qobject_cast<QFileDialog*>(m);
                QVERIFY(f);
                on_next_modal([&](QWidget* box) { refusal = box_text(box); });
                confirm_file_dialog(f, deep);
            });
            const QString before = entry->text();
            press(d, 325);
            QTRY_VERIFY(!refusal.isEmpty());
            QCOMPARE(entry->text(), before);
            press(d, 1);
        });
        run_paths_dialog(*s, &s->window());
        QVERIFY(refusal.contains("too long"));
        QVERIFY(refusal.contains(deep));
        QCOMPARE(display_name(field_text(s->app().record().get().input_path)),
                 absolute_spectra.size() <= 49 ? display_name(absolute_spectra)
                                               : QString("spectra"));
    }

    void paths_ok_refuses_a_typed_path_longer_than_its_field() {
        // 49 characters of the entry, but more bytes than the field holds.
        const QString wide = QString::fromUtf8("ä").repeated(30);
        QString refusal;
        on_dialog("dialog_300", [&](QDialog* d) {
            control<QLineEdit>(d, 302)->setText(wide);
            on_next_modal([&](QWidget* box) { refusal = box_text(box); });
            press(d, 1);
            QVERIFY(!refusal.isEmpty());
            QVERIFY(d->isVisible()); // not stored, not ended
            control<QLineEdit>(d, 302)->setText(QString::fromUtf8("äöü"));
            press(d, 1);
            QVERIFY(!d->isVisible());
        });
        run_paths_dialog(*s, &s->window());
        QVERIFY(refusal.contains("too long"));
        QCOMPARE(field_text(s->app().record().get().output_path), std::string("äöü"));
    }

    void the_filter_dialog_of_the_notebook_stores_kind_and_points_only() {
        smoothing_parameters p;
        p.kind = 7;
        p.points = 3;
        p.points_left = 2;
        int changes = 0;
        on_dialog("dialog_500", [&](QDialog* d) {
            QCOMPARE(d->windowTitle(), QString("Filter parameters"));
            verify_centred(d);
            QVERIFY(control<QRadioButton>(d, 516)->isChecked()); // "sqr"
            QVERIFY(!control<QPushButton>(d, 510)->isEnabled());
            QVERIFY(!control<QPushButton>(d, 511)->isEnabled());
            QCOMPARE(control<QSpinBox>(d, 509)->maximum(), 50);
            QTest::keyClick(d, Qt::Key_Escape);
            QVERIFY(d->isVisible());
            // The Savitzky-Golay parameters: Cancel stores nothing, OK the four values.
            on_dialog("dialog_800", [](QDialog* sg) {
                QCOMPARE(sg->windowTitle(), QString("Smoothing Parameters"));
                control<QSpinBox>(sg, 503)->setValue(9);
                press(sg, 2);
            });
            press(d, 508);
            QCOMPARE(p.points_left, 2);
            on_dialog("dialog_800", [](QDialog* sg) {
                QCOMPARE(control<QSpinBox>(sg, 503)->value(), 2);
                control<QSpinBox>(sg, 503)->setValue(9);
                control<QSpinBox>(sg, 504)->setValue(8);
                control<QSpinBox>(sg, 505)->setValue(1);
                control<QSpinBox>(sg, 506)->setValue(4);
                QCOMPARE(control<QSpinBox>(sg, 506)->maximum(), 30);
                press(sg, 1);
            });
            press(d, 508);
            QCOMPARE(p.points_left, 9);
            QCOMPARE(changes, 1);
            control<QRadioButton>(d, 521)->setChecked(true);
            control<QSpinBox>(d, 509)->setValue(12);
            press(d, 1);
        });
        QCOMPARE(run_filter_dialog(&s->window(), s.get(), &p, nullptr, [&] { ++changes; }), 1);
        QCOMPARE(int(p.kind), 8);
        QCOMPARE(p.points, 12);
        QCOMPARE(p.points_right, 8);
        QCOMPARE(p.order_derivative, 1);
        QCOMPARE(p.order_polynomial, 4);
        QCOMPARE(changes, 2);

        captured_protocol cap;
        QCOMPARE(run_filter_dialog(&s->window(), s.get(), nullptr, nullptr), 0);
        QVERIFY(cap.contains(":-(( no pointer"));
    }

    void the_filter_dialog_of_a_window_applies_restores_and_cancels() {
        vector_ptr y = vector_of(peak);
        graphics_window* w = s->ui().window(s->ui().show_vector(*y, "peak", 0));
        QVERIFY(w);
        const std::vector<double> original = values_of(w->values());
        // What the Fourier filter with 5 points makes of the data, once and twice.
        smoothing_parameters fourier;
        fourier.kind = 0;
        fourier.points = 5;
        vector_ptr once = duplicate_vector(*y);
        smooth_vector(once.get(), &fourier);
        vector_ptr twice = duplicate_vector(*once);
        smooth_vector(twice.get(), &fourier);
        QVERIFY(values_of(once.get()) != original);

        const auto run = [&](std::function<void(QDialog*)> act) {
            bool ran = false;
            on_dialog("dialog_500", [&](QDialog* d) {
                ran = true;
                act(d);
            });
            w->command(33); // "filters / operators"
            QVERIFY(ran);
        };
        run([&](QDialog* d) {
            // The record made for the window: kind 0 and 5 points.
            QVERIFY(control<QRadioButton>(d, 518)->isChecked());
            QCOMPARE(control<QSpinBox>(d, 509)->value(), 5);
            QVERIFY(control<QPushButton>(d, 510)->isEnabled());
            QVERIFY(w->record()->filter_backup);
            press(d, 510);
            QCOMPARE(values_of(w->values()), values_of(once.get()));
            press(d, 510);
            QCOMPARE(values_of(w->values()), values_of(twice.get()));
            press(d, 511);
            QCOMPARE(values_of(w->values()), original);
            press(d, 510);
            press(d, 2);
        });
        QCOMPARE(values_of(w->values()), original);
        QVERIFY(!w->record()->filter_backup);

        // OK filters once more and keeps the result. A new dialog starts from kind 0 again.
        run([&](QDialog* d) {
            control<QRadioButton>(d, 513)->setChecked(true); // ln
            press(d, 510);
            control<QRadioButton>(d, 518)->setChecked(true);
            press(d, 2);
        });
        QCOMPARE(values_of(w->values()), original);
        run([&](QDialog* d) {
            QVERIFY(control<QRadioButton>(d, 518)->isChecked());
            press(d, 1);
        });
        QCOMPARE(values_of(w->values()), values_of(once.get()));
        QVERIFY(!w->record()->filter_backup);
    }

    void base_vectors_three_and_five_after_clear() {
        set_response(s->app().ws(), response());
        captured_protocol cap;
        on_dialog("dialog_600", [&](QDialog* d) {
            QCOMPARE(d->windowTitle(), QString("set input vector from base vectors"));
            auto* number = control<QSpinBox>(d, 604);
            QCOMPARE(number->minimum(), 1);
            QCOMPARE(number->maximum(), 6);
            QCOMPARE(number->value(), 1);
            QTest::keyClick(d, Qt::Key_Escape);
            QVERIFY(d->isVisible());
            press(d, 607); // Clear
            QCOMPARE(spectrum_values(s->app().ws().input_spectrum()),
                     (std::vector<double>{0, 0, 0, 0}));
            number->setValue(3);
            press(d, 606);
            number->setValue(5);
            press(d, 606);
            press(d, 1);
        });
        run_base_vector_dialog(*s, &s->window());
        const spectrum_handle in = s->app().ws().input_spectrum();
        QCOMPARE(spectrum_values(in), (std::vector<double>{13 + 15, 23 + 25, 33 + 35, 43 + 45}));
        QCOMPARE(values_of(in->vect_x.get()), (std::vector<double>{1, 2, 3, 4}));

        // A spectrum of another length: refused, nothing changes.
        spectrum_ptr other = new_spectrum(3);
        s->app().ws().set_input_spectrum(std::move(other));
        const spectrum_handle loaded = s->app().ws().input_spectrum();
        on_dialog("dialog_600", [&](QDialog* d) { press(d, 606); });
        run_base_vector_dialog(*s, &s->window());
        QVERIFY(cap.contains(":-( clear matrix!"));
        QCOMPARE(s->app().ws().input_spectrum(), loaded);
    }

    void the_integrate_dialog_fills_and_returns_its_record() {
        integration_parameters p;
        on_dialog("dialog_100", [&](QDialog* d) {
            QCOMPARE(d->windowTitle(), QString("integrate spectra"));
            QCOMPARE(control<QLineEdit>(d, 111)->text(), QString("*.asc"));
            QCOMPARE(control<QLineEdit>(d, 121)->text(), QString("data.dat"));
            QCOMPARE(control<QLineEdit>(d, 122)->text(), QString("comment.txt"));
            QCOMPARE(control<QSpinBox>(d, 103)->value(), 1);
            QCOMPARE(control<QSpinBox>(d, 110)->value(), 1024);
            QCOMPARE(control<QSpinBox>(d, 105)->value(), 512);
            QCOMPARE(control<QSpinBox>(d, 123)->value(), 20);
            QCOMPARE(control<QSpinBox>(d, 123)->maximum(), 200);
            QVERIFY(control<QCheckBox>(d, 1703)->isChecked());
            control<QLineEdit>(d, 111)->setText("run*.asc");
            control<QSpinBox>(d, 103)->setValue(100);
            control<QSpinBox>(d, 110)->setValue(900);
            press(d, 2);
        });
        QVERIFY(!run_integrate_dialog(s.get(), p, &s->window()));
        QCOMPARE(p.file_mask, std::string("*.asc"));
        QCOMPARE(p.first_channel, 1);

        on_dialog("dialog_100", [&](QDialog* d) {
            control<QLineEdit>(d, 111)->setText("run*.asc");
            control<QLineEdit>(d, 122)->setText("notes.txt");
            control<QSpinBox>(d, 103)->setValue(100);
            control<QSpinBox>(d, 110)->setValue(900);
            control<QSpinBox>(d, 105)->setValue(950);
            control<QSpinBox>(d, 123)->setValue(40);
            control<QCheckBox>(d, 1703)->setChecked(false);
            QCOMPARE(control<QPushButton>(d, 1)->text(), QString("process"));
            press(d, 1);
        });
        QVERIFY(run_integrate_dialog(s.get(), p, &s->window()));
        QCOMPARE(p.file_mask, std::string("run*.asc"));
        QCOMPARE(p.data_file, std::string("data.dat"));
        QCOMPARE(p.comment_file, std::string("notes.txt"));
        QCOMPARE(p.first_channel, 100);
        QCOMPARE(p.last_channel, 900);
        QCOMPARE(p.background_centre, 950);
        QCOMPARE(p.background_width, 40);
        QCOMPARE(p.subtract_background, 0);
    }

    void integrate_all_spectra_asks_its_dialog_from_the_worker() {
        bool asked = false;
        on_dialog("dialog_100", [&](QDialog* d) {
            asked = true;
            control<QLineEdit>(d, 121)->setText("sums.dat");
            press(d, 1);
        });
        std::future<bool> done = s->app().post(msg::integrate);
        QTRY_VERIFY(done.wait_for(std::chrono::seconds(0)) == std::future_status::ready);
        QVERIFY(asked);
        QVERIFY(done.get());
        QVERIFY(QFile::exists(scratch.file("sums.dat")));
        QVERIFY(QFile::exists(scratch.file("comment.txt")));
    }

    void choose_file_fills_its_block_and_refuses_a_name_too_long() {
        captured_protocol cap;
        QCOMPARE(choose_file(s->ui(), nullptr, &s->window()), 0);
        QVERIFY(cap.contains(":-(( internal error"));

        file_selection block = make_file_selection("*.txt", "load text");
        on_next_modal([&](QWidget* m) {
            auto* f = qobject_cast<QFileDialog*>(m);
            QVERIFY(f);
            QCOMPARE(f->windowTitle(), QString("load text"));
            QCOMPARE(f->labelText(QFileDialog::Accept), QString("Ok"));
            confirm_file_dialog(f, "short.txt");
        });
        QCOMPARE(choose_file(s->ui(), &block, &s->window()), 1);
        QCOMPARE(block.chosen, 1);
        const std::string chosen = field_text(block.name);
        QVERIFY(chosen == local_name(scratch.file("short.txt")) || chosen == "short.txt");

        QTemporaryDir elsewhere;
        const QString far = elsewhere.filePath("definitions-of-the-cadmium-telluride-detector.txt");
        block = make_file_selection("*.txt", "load text");
        QString refusal;
        on_next_modal([&](QWidget* m) {
            on_next_modal([&](QWidget* box) { refusal = box_text(box); });
            auto* f = qobject_cast<QFileDialog*>(m);
            confirm_file_dialog(f, far);
        });
        QCOMPARE(choose_file(s->ui(), &block, &s->window()), 0);
        QVERIFY(refusal.contains("at most 59 characters"));
        QCOMPARE(block.chosen, 0);
        QCOMPARE(field_text(block.name), std::string("*.txt"));
    }

    void the_menus_open_their_dialogs() {
        if (!session_of(&s->window()))
            QSKIP("the windows do not give their session to the dialogs yet");
        set_response(s->app().ws(), response());
        const std::pair<int, const char*> items[] = {
            {14, "dialog_300"}, {17, "dialog_1300"}, {50, "dialog_600"}, {23, "dialog_200"}};
        for (const auto& [id, name] : items) {
            QVERIFY(s->window().action(id)->isEnabled());
            bool ran = false;
            on_dialog(name, [&](QDialog*) { ran = true; });
            s->window().dispatch(id);
            QVERIFY2(ran, name);
        }
        s->window().dispatch(57);
        QWidget* editor = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "dialog_400" && w->isVisible()) editor = w;
        QVERIFY(editor);
        QVERIFY(!editor->isModal());
    }
};

QTEST_MAIN(dialogs_tests)
#include "test_dialogs.moc"
