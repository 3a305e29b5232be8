// The main window's files and keys: recent files, dropped files, file dialogs that remember
// their folder and offer the instrument formats, "save protocol", Ctrl-a in the protocol window
// and from the keyboard.
#include <QAbstractButton>
#include <QAction>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QUrl>

#include "core/protocol.h"
#include "files/response_file.h"
#include "gui/dialogs/dialog_support.h"
#include "gui/windows/file_history.h"
#include "gui/windows/graphics_window.h"
#include "gui_fixture.h"
#include "shell/command_table.h"

using namespace qv;
using namespace qv::test;

namespace {

QString shipped(const char* name) {
    return QString::fromLocal8Bit(qgetenv("QUORVANE_SOURCE_DIR")) + "/data/examples/" + name;
}

// Drops files onto the main window as a file manager does.
void drop_files(main_window& w, const QStringList& paths) {
    QMimeData mime;
    QList<QUrl> urls;
    for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
    mime.setUrls(urls);
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &drop);
}

void write_file(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A response-matrix file of a 3 x 3 matrix at 2.5 keV per channel.
void write_matrix_file(const QString& path) {
    to_do_list r;
    r.matrix_dimension = 3;
    r.kev_per_channel = 2.5;
    workspace_items items;
    matrix_ptr m = new_matrix(3, 3);
    for (int i = 1; i <= 3; ++i) m->matrix[i][i] = 1.0;
    items.response_matrix = std::move(m);
    QVERIFY(save_response_file(QFile::encodeName(path).toStdString(), r, items));
}

// While it lives, the import's calibration questions are answered No.
struct calibration_answered_no {
    QTimer timer;
    calibration_answered_no() {
        QObject::connect(&timer, &QTimer::timeout, [] {
            auto* b = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (b && b->objectName() == "question_box") b->button(QMessageBox::No)->click();
        });
        timer.start(10);
    }
};

} // namespace

class desktop_files_tests : public QObject {
    Q_OBJECT
    scratch_directory scratch;
    std::unique_ptr<desktop_session> s;

private slots:
    void init() {
        QSettings("quorvane", "quorvane").clear();
        s = make_session();
    }
    void cleanup() { s.reset(); }

    void the_settings_of_the_tests_stay_out_of_the_users_configuration() {
        const QString file = QSettings("quorvane", "quorvane").fileName();
        QVERIFY2(file.startsWith(settings_of_the_tests.dir.path()), qPrintable(file));
    }

    void dropped_files_are_read_by_what_they_hold_and_become_recent_files() {
        // An SPE file, a Target spectrum and a response-matrix file: each by its own command.
        const QString matrix = scratch.file("three.rsp");
        write_matrix_file(matrix);
        calibration_answered_no no;
        drop_files(s->window(), {shipped("cs137.spe")});
        QTRY_VERIFY(s->app().ws().input_spectrum() && !s->app().worker_busy());
        QCOMPARE(s->app().ws().input_spectrum()->channels, 1024);
        QVERIFY(s->app().ws().items().input_metadata); // the instrument import
        // The input spectrum's window names its file.
        s->app().post(msg::show_input);
        QTRY_COMPARE(s->ui().windows().size(), std::size_t(1));
        QCOMPARE(s->ui().windows().front()->windowTitle(),
                 QString("aktuelles Eingabespektrum - cs137.spe"));
        drop_files(s->window(), {shipped("cs137.asc"), matrix});
        QTRY_VERIFY(s->app().ws().response_matrix() && !s->app().worker_busy());
        QVERIFY(!s->app().ws().items().input_metadata); // a Target file has none
        QCOMPARE(s->app().ws().response_matrix()->zeilen, 3);
        QCOMPARE(s->app().record().get().kev_per_channel, 2.5);
        QCOMPARE(protocol_lines(s->window())
                     .filter(QRegularExpression("^:-O kev_per_channel = 2.5 from the matrix file "
                                                "\\(was [0-9.]+\\)$"))
                     .size(),
                 1);

        // The File menu lists them, the newest first; choosing one reads it again.
        auto* recent = s->window().menuBar()->findChild<QMenu*>("menu_recent files");
        QVERIFY(recent);
        emit recent->aboutToShow();
        QStringList listed;
        for (QAction* a : recent->actions()) listed << a->text();
        QCOMPARE(listed.size(), 3);
        QVERIFY(listed[0].endsWith(QFileInfo(matrix).absoluteFilePath()));
        QVERIFY(listed[2].endsWith("cs137.spe"));
        s->app().ws().set_input_spectrum(nullptr);
        recent->actions().at(2)->trigger();
        QTRY_VERIFY(s->app().ws().input_spectrum() && !s->app().worker_busy());
        QCOMPARE(s->app().ws().input_spectrum()->channels, 1024);
        emit recent->aboutToShow();
        QVERIFY(recent->actions().at(0)->text().endsWith("cs137.spe")); // moved to the top

        // A file that cannot be read is said so and changes nothing.
        drop_files(s->window(), {scratch.file("no-such-file.spe")});
        QVERIFY(protocol_lines(s->window()).filter("cannot be read").size() == 1);
    }

    void the_input_window_shows_the_measured_background_scaled_by_live_time() {
        // The gross spectrum of 600 s and the background of 3600 s: View > Input spectrum
        // draws the background times 600/3600 over the gross counts, with a legend name.
        calibration_answered_no no;
        drop_files(s->window(), {shipped("cs137-gross.spe")});
        QTRY_VERIFY(s->app().ws().input_spectrum() && !s->app().worker_busy());
        s->ui().preset_file("Import background", local_name(shipped("cs137-background.spe")));
        s->app().post(msg::import_background);
        QTRY_VERIFY(s->app().ws().items().background_spectrum && !s->app().worker_busy());
        const std::size_t before = s->ui().windows().size(); // the import's own window
        s->app().post(msg::show_input);
        QTRY_COMPARE(s->ui().windows().size(), before + 1);
        graphics_window* w = s->ui().windows().back();
        QCOMPARE(w->windowTitle(), QString("aktuelles Eingabespektrum - cs137-gross.spe"));
        QCOMPARE(w->record()->overlays.size(), std::size_t(1));
        const auto& overlay = w->record()->overlays.front();
        QCOMPARE(overlay.name,
                 std::string("measured background cs137-background.spe x 600 s / 3600 s"));
        const vector_inf& bg = *s->app().ws().items().background_spectrum->vect_y;
        for (int i : {1, 300, 1024})
            QCOMPARE(overlay.values->vector[i], bg.vector[i] * (600.0 / 3600.0));
    }

    void recent_files_keep_the_last_ten_spectra_and_matrices() {
        for (int k = 1; k <= 12; ++k)
            add_recent_file("Target Spektrum laden", scratch.file(QString("s%1.asc").arg(k)));
        // A dialog that writes is no file one reopens.
        add_recent_file("Standard Spektrum speichern", scratch.file("out.spc"));
        const std::vector<recent_file> files = recent_files();
        QCOMPARE(int(files.size()), max_recent_files);
        QCOMPARE(files.front().path, scratch.file("s12.asc"));
        QCOMPARE(files.back().path, scratch.file("s3.asc"));
    }

    void file_dialogs_remember_their_folder_and_offer_the_instrument_formats() {
        // The first instrument import: its formats by extension; confirmed in a folder of its
        // own, the next one opens there, while another kind of dialog keeps its folder.
        QVERIFY(QDir().mkpath(scratch.file("campaign")));
        QVERIFY(QFile::copy(shipped("cs137.spe"), scratch.file("campaign/run1.spe")));
        QStringList filters;
        on_next_modal([&](QWidget* m) {
            auto* d = qobject_cast<QFileDialog*>(m);
            QVERIFY(d);
            filters = d->nameFilters();
            on_next_modal([](QWidget* q) { // the calibration question
                if (auto* b = qobject_cast<QMessageBox*>(q)) b->button(QMessageBox::No)->click();
            });
            confirm_file_dialog(d, scratch.file("campaign/run1.spe"));
        });
        s->window().action(80)->trigger();
        QTRY_VERIFY(s->app().ws().input_spectrum() && !s->app().worker_busy());
        QCOMPARE(filters.size(), 13);
        for (const char* f : {"SPE (*.spe", "CHN (*.chn", "N42.42 (*.n42", "CSV (*.csv",
                              "CNF (*.cnf", "SPC (*.spc", "1455 (*.iec", "PCF (*.pcf", "MCA (*.mca",
                              "TKA (*.tka", "RadiaCode XML (*.xml", "(*)"})
            QVERIFY2(!filters.filter(f).isEmpty(), f);

        QString dir;
        const auto directory_of_next = [&](int item) {
            dir.clear();
            on_next_modal([&](QWidget* m) {
                auto* d = qobject_cast<QFileDialog*>(m);
                QVERIFY(d);
                dir = d->directory().absolutePath();
                d->reject();
            });
            s->window().action(item)->trigger();
            QTRY_VERIFY(!dir.isEmpty() && !s->app().worker_busy());
        };
        directory_of_next(80);
        QCOMPARE(dir, QFileInfo(scratch.file("campaign")).absoluteFilePath());
        directory_of_next(5);
        QCOMPARE(dir, QDir::current().absolutePath()); // Target: not yet confirmed
        // The import went into the recent files.
        QCOMPARE(recent_files().front().path,
                 QFileInfo(scratch.file("campaign/run1.spe")).absoluteFilePath());
    }

    void save_protocol_writes_the_protocol_windows_text() {
        main_window& w = s->window();
        QVERIFY(w.action(26)->isEnabled());
        write_protocol(":-) a line to keep");
        const QString path = scratch.file("session.txt");
        on_next_modal([&](QWidget* m) {
            auto* d = qobject_cast<QFileDialog*>(m);
            QVERIFY(d);
            confirm_file_dialog(d, path);
        });
        w.action(26)->trigger();
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString saved = QString::fromUtf8(f.readAll());
        QVERIFY(saved.startsWith(":-) a line to keep\n"));
        QVERIFY(saved.contains("Welcome in deconvolution-wonderland"));
        QVERIFY(protocol_lines(w).at(0).startsWith(":-) protocol saved in"));
    }

    void ctrl_a_selects_the_protocol_and_a_keyboard_batch_asks_before_replacing_results() {
        main_window& w = s->window();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QSignalSpy chosen(&w, &main_window::command_chosen);
        std::vector<int> posts;
        w.set_worker_poster([&posts](const worker_message& m) { posts.push_back(m.id); });

        // Clicked, the protocol has the keyboard: Ctrl-a selects all of its text.
        QTest::mouseClick(w.protocol()->viewport(), Qt::LeftButton, {}, QPoint(20, 20));
        QVERIFY(w.protocol()->hasFocus());
        QTest::keyClick(w.protocol(), Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(w.protocol()->textCursor().selectedText().size(),
                 w.protocol()->toPlainText().size());
        QCOMPARE(chosen.count(), 0);
        QVERIFY(posts.empty());

        // Elsewhere Ctrl-a is "all spectra"; with a result file that the batch would replace it
        // asks once: No starts nothing, Yes starts the batch.
        QVERIFY(QDir().mkpath(scratch.file("in")) && QDir().mkpath(scratch.file("out")));
        QVERIFY(QFile::copy(shipped("cs137.asc"), scratch.file("in/a.asc")));
        QVERIFY(QFile::copy(shipped("cs137.asc"), scratch.file("in/b.asc")));
        write_file(scratch.file("out/a.DAT"), "old result\n");
        s->app().record().modify([&](to_do_list& r) {
            r.save_spectrum = 1;
            store_field(r.input_path, local_name(scratch.file("in")));
            store_field(r.output_path, local_name(scratch.file("out")));
        });
        w.protocol()->clearFocus();
        for (const auto answer : {QMessageBox::No, QMessageBox::Yes}) {
            int questions = 0;
            QString text;
            on_next_modal([&, answer](QWidget* m) {
                auto* b = qobject_cast<QMessageBox*>(m);
                QVERIFY(b);
                ++questions;
                text = b->text();
                b->button(answer)->click();
            });
            w.activateWindow(); // back from the box
            QVERIFY(QTest::qWaitForWindowActive(&w));
            QTest::keyClick(&w, Qt::Key_A, Qt::ControlModifier);
            QTRY_COMPARE(questions, 1);
            QVERIFY2(text.contains("replaces 1 result file in"), qPrintable(text));
            QCOMPARE(posts.size(), answer == QMessageBox::Yes ? std::size_t(1) : std::size_t(0));
        }
        QCOMPARE(posts, std::vector<int>{msg::unfold_all});
        // The menu item starts the batch at once, and without result files to replace the
        // key does too.
        w.action(53)->trigger();
        QVERIFY(QFile::remove(scratch.file("out/a.DAT")));
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QTest::keyClick(&w, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(posts, (std::vector<int>{msg::unfold_all, msg::unfold_all, msg::unfold_all}));
    }
};

QTEST_MAIN(desktop_files_tests)
#include "test_desktop_files.moc"
