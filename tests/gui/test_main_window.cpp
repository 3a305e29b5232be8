// The main window: start-up, the menu 1001 and its accelerators, the dispatch of the commands.
#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>

#include <clocale>

#include "core/protocol.h"
#include "gui/dialogs/dialog_support.h"
#include "gui/windows/graphics_window.h"
#include "gui_fixture.h"
#include "model/param_file.h"

using namespace qv;
using namespace qv::test;

namespace {

struct posted {
    int id;
    std::intptr_t mp1;
    bool operator==(const posted&) const = default;
};

// A session whose worker messages are recorded instead of run, with every dialog present.
struct spied_session {
    int dialogs_run = 0;
    std::vector<posted> posts;
    std::unique_ptr<desktop_session> session;

    spied_session() {
        desktop_options o;
        const auto count = [this](QWidget*) { ++dialogs_run; };
        o.dialogs.about = o.dialogs.paths = o.dialogs.option_notebook = o.dialogs.base_vector =
            o.dialogs.matrix_editor = count;
        o.dialogs.integrate = [](integration_parameters&, QWidget*) { return false; };
        session = make_session(std::move(o));
        window().set_worker_poster([this](const worker_message& m) {
            posts.push_back({m.id, m.mp1});
        });
    }
    main_window& window() { return session->window(); }
};

} // namespace

class main_window_tests : public QObject {
    Q_OBJECT
    scratch_directory scratch;

private slots:
    void starts_with_the_welcome_text_on_the_screen() {
        auto s = make_session();
        main_window& w = s->window();
        QCOMPARE(w.windowTitle(), QString("Quorvane"));
        // Room for the protocol, as large as the screen's free area allows, all of it on it.
        const QRect free = w.screen()->availableGeometry();
        QVERIFY2(
            free.contains(w.frameGeometry()),
            qPrintable(
                QString("%1x%2 at %3,%4").arg(w.width()).arg(w.height()).arg(w.x()).arg(w.y())));
        QCOMPARE(w.size(), main_window::initial_size.boundedTo(free.size() - QSize(32, 32)));
        QVERIFY(w.width() > 500 && w.height() > 300);
        QVERIFY(!QApplication::windowIcon().isNull());
        protocol_window* p = w.protocol();
        QCOMPARE(p->toPlainText(),
                 QString(":-O Welcome in deconvolution-wonderland\n"
                         "    now guest in Orvel\n\n"
                         ":-O Application errors will be promted in this window"));
        QVERIFY(p->isReadOnly());
        QCOMPARE(p->lineWrapMode(), QPlainTextEdit::NoWrap);
        QCOMPARE(p->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(p->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(w.centralWidget(), static_cast<QWidget*>(p));
    }

    void menu_texts_mnemonics_headings_and_disabled_items() {
        spied_session s;
        main_window& w = s.window();
        QStringList top;
        for (QAction* a : w.menuBar()->actions()) top << a->text();
        QCOMPARE(top, (QStringList{"&File", "&Action", "View", "&Others", "&Help"}));
        const std::pair<int, const char*> texts[] = {
            {34, "load\tCtrl-m"},
            {5, "Import (TARGET)\tCtrl-I"},
            {10, "Quit\tF3"},
            {9, "delete File\tCtrl-D"},
            {17, "unfolding options\t^O"},
            {19, "&Help for help"},
            {35, "Help C&ontent"},
            {23, "About &Quorvane"},
            {64, "matrix u (inverse)"},
            {13, "Input spectrum\tCtrl-p"},
        };
        for (const auto& [id, text] : texts) QCOMPARE(w.action(id)->text(), QString(text));
        for (int id : {9, 67, 21})
            QVERIFY2(!w.action(id)->isEnabled(), qPrintable(QString::number(id)));
        auto* file = w.menuBar()->findChild<QMenu*>("menu_File");
        QVERIFY(file);
        QStringList headings;
        for (QAction* a : file->actions())
            if (a->objectName().startsWith("heading_")) {
                QVERIFY(!a->isEnabled());
                headings << a->text();
            }
        QCOMPARE(headings, (QStringList{"&Responsematrix", "&spectrum"}));
    }

    void every_worker_item_posts_its_message() {
        spied_session s;
        // The worker messages of the main menu, with mp1 where the menu passes one.
        const std::vector<std::pair<int, posted>> expected = {
            {34, {4099, 0}},  {2, {4100, 0}},   {36, {4106, 0}},  {54, {4125, 54}},
            {66, {4125, 66}}, {5, {4102, 0}},   {42, {4109, 0}},  {8, {4104, 0}},
            {44, {4111, 0}},  {6, {4101, 0}},   {7, {4103, 0}},   {43, {4110, 0}},
            {37, {4108, 0}},  {11, {4105, 0}},  {12, {4117, 0}},  {53, {4118, 0}},
            {60, {4123, 0}},  {61, {4124, 0}},  {63, {4126, 0}},  {46, {4112, 0}},
            {47, {4127, 47}}, {64, {4127, 64}}, {65, {4127, 65}}, {68, {4128, 68}},
            {69, {4128, 69}}, {70, {4128, 70}}, {71, {4129, 0}},  {51, {4114, 0}},
            {13, {4130, 0}},  {31, {4131, 0}},  {62, {4133, 0}},  {32, {4132, 0}},
            {80, {4150, 0}},
        };
        for (const auto& [id, message] : expected) {
            s.posts.clear();
            QAction* a = s.window().action(id);
            QVERIFY2(a && a->isEnabled(), qPrintable(QString::number(id)));
            a->trigger();
            QCOMPARE(s.posts.size(), std::size_t(1));
            QVERIFY2(s.posts.front() == message, qPrintable(QString::number(id)));
        }
        // Main-thread commands post nothing.
        s.posts.clear();
        for (int id : {59, 48, 45, 14, 17, 23, 57}) s.window().action(id)->trigger();
        QVERIFY(s.posts.empty());
        QCOMPARE(s.dialogs_run, 4); // 14, 17, 23, 57
    }

    void accelerators_choose_their_commands() {
        spied_session s;
        main_window& w = s.window();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QSignalSpy chosen(&w, &main_window::command_chosen);
        const std::pair<Qt::Key, int> keys[] = {
            {Qt::Key_I, 5},  {Qt::Key_M, 34}, {Qt::Key_P, 13}, {Qt::Key_R, 31}, {Qt::Key_U, 11},
            {Qt::Key_O, 17}, {Qt::Key_A, 53}, {Qt::Key_S, 59}, {Qt::Key_T, 62},
        };
        // The protocol window takes the keyboard only when it is clicked (then Ctrl-a selects
        // its text): the keys go to the window.
        QVERIFY(!w.protocol()->hasFocus());
        for (const auto& [key, id] : keys) {
            chosen.clear();
            QTest::keyClick(&w, key, Qt::ControlModifier);
            QCOMPARE(chosen.count(), 1);
            QCOMPARE(chosen.at(0).at(0).toInt(), id);
        }
        // Ctrl-s reached the stop request; with nothing iterating it is dropped.
        QCOMPARE(s.session->app().control().stop_sand.load(), 0);
        QVERIFY(protocol_lines(w).contains(":-O no iteration running: stop request dropped"));
        QCOMPARE(s.dialogs_run, 1); // Ctrl-o: the option notebook
        QVERIFY((s.posts ==
                 std::vector<posted>{
                     {4102, 0}, {4099, 0}, {4130, 0}, {4131, 0}, {4105, 0}, {4118, 0}, {4133, 0}}));
    }

    void a_disabled_item_or_its_accelerator_cannot_be_chosen() {
        // Without an option notebook, item 17 is disabled, and so is Ctrl-o.
        auto s = make_session();
        main_window& w = s->window();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QSignalSpy chosen(&w, &main_window::command_chosen);
        QVERIFY(!w.action(17)->isEnabled());
        QTest::keyClick(w.protocol(), Qt::Key_O, Qt::ControlModifier);
        QCOMPARE(chosen.count(), 0);
        // A click on a disabled item and on a heading of the open menu does nothing; a click
        // on an enabled one chooses it.
        auto* file = w.menuBar()->findChild<QMenu*>("menu_File");
        file->popup(w.mapToGlobal(QPoint(0, 0)));
        QVERIFY(QTest::qWaitForWindowExposed(file));
        QAction* heading = file->findChild<QAction*>("heading_spectrum");
        QVERIFY(heading);
        for (QAction* a : {w.action(9), heading})
            QTest::mouseClick(file, Qt::LeftButton, {}, file->actionGeometry(a).center());
        QCOMPARE(chosen.count(), 0);
        std::vector<int> posts;
        w.set_worker_poster([&posts](const worker_message& m) { posts.push_back(m.id); });
        QTest::mouseClick(file, Qt::LeftButton, {}, file->actionGeometry(w.action(2)).center());
        QCOMPARE(chosen.count(), 1);
        QCOMPARE(posts, std::vector<int>{4100});
    }

    void main_thread_commands_act_at_once() {
        int base_vector_dialogs = 0;
        desktop_options o;
        o.dialogs.base_vector = [&](QWidget*) { ++base_vector_dialogs; };
        auto s = make_session(std::move(o));
        main_window& w = s->window();

        w.dispatch(48); // make noise, without an input spectrum
        w.dispatch(50); // base vector, without a response matrix
        QStringList lines = protocol_lines(w);
        QCOMPARE(lines.at(0), QString(":-( no response matrix"));
        QCOMPARE(lines.at(1), QString(":-( no input spectrum"));
        QCOMPARE(base_vector_dialogs, 0);
        s->app().ws().modify([](workspace_items& it) { it.response_matrix = new_matrix(2, 2); });
        w.dispatch(50);
        QCOMPARE(base_vector_dialogs, 1);

        w.dispatch(45); // reset protocol buffer: the window is empty, the next line alone
        QCOMPARE(w.protocol()->toPlainText(), QString());
        write_protocol("only line");
        QCOMPARE(protocol_lines(w), (QStringList{"only line", ""}));

        // View / examine matrix without matrix U: a box, no window.
        QString box_text;
        on_next_modal([&](QWidget* m) {
            auto* box = qobject_cast<QMessageBox*>(m);
            QVERIFY(box);
            box_text = box->windowTitle() + "|" + box->text();
            box->accept();
        });
        w.dispatch(39);
        QTRY_VERIFY(!box_text.isEmpty());
        QCOMPARE(box_text, QString("Quorvane|This Matrix is not available"));
        QCoreApplication::processEvents();
        QVERIFY(s->ui().windows().empty());
    }

    void parameter_files_are_saved_and_loaded_through_their_dialogs() {
        auto s = make_session();
        main_window& w = s->window();
        const QString path = scratch.file("run.par");
        QString seen;
        on_next_modal([&](QWidget* m) {
            auto* d = qobject_cast<QFileDialog*>(m);
            QVERIFY(d);
            seen = d->windowTitle() + "|" + d->labelText(QFileDialog::Accept);
            QCOMPARE(d->acceptMode(), QFileDialog::AcceptOpen); // open style also for saving
            confirm_file_dialog(d, path);
        });
        s->app().record().modify([](to_do_list& r) { r.max_iterations = 4321; });
        w.dispatch(4);
        QCOMPARE(seen, QString("Parameter Datei speichern|speichern"));
        QCOMPARE(QFileInfo(path).size(), qint64(to_do_list_size));

        s->app().record().modify([](to_do_list& r) { r.max_iterations = 1; });
        on_next_modal([&](QWidget* m) {
            auto* d = qobject_cast<QFileDialog*>(m);
            QVERIFY(d);
            QCOMPARE(d->windowTitle(), QString("Parameter Datei laden"));
            QCOMPARE(d->nameFilters().front(), QString("*.par"));
            confirm_file_dialog(d, path);
        });
        w.dispatch(3);
        QCOMPARE(s->app().record().get().max_iterations, 4321);
    }

    void every_enabled_item_runs_on_an_empty_workspace() {
        auto s = make_session();
        main_window& w = s->window();
        // Every dialog that opens is cancelled, every box confirmed.
        QTimer dismiss;
        QObject::connect(&dismiss, &QTimer::timeout, [] {
            if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) d->reject();
        });
        dismiss.start(5);
        w.dispatch(45);
        std::vector<int> ran;
        for (QAction* a : w.findChildren<QAction*>()) {
            const QString name = a->objectName();
            if (!name.startsWith("command_") || !a->isEnabled()) continue;
            const int id = name.mid(8).toInt();
            if (id == 10 || id == 45) continue; // Quit; reset would clear what is checked
            a->trigger();
            QTRY_VERIFY_WITH_TIMEOUT(!s->app().worker_busy(), 20000);
            ran.push_back(id);
        }
        dismiss.stop();
        QVERIFY(ran.size() > 40);
        QVERIFY(!s->closed());
        const QStringList lines = protocol_lines(w);
        // The three View commands without spectra, and the noise without an input spectrum.
        QVERIFY(lines.count(":-( no input spectra") >= 3);
        QVERIFY(lines.contains(":-( no input spectrum"));
        if (auto* h = s->help()) h->close();
        QVERIFY(s->ui().windows().empty());
    }

    void import_background_posts_its_message_only_where_the_command_exists() {
        {
            spied_session s;
            QAction* a = s.window().action(81);
            QVERIFY(a);
            QCOMPARE(a->text(), QString("Import background"));
            QCOMPARE(a->isEnabled(), s.session->app().has_command(4151));
        }
        desktop_options o;
        o.commands = [](command_table& table) {
            table.add(4151, priority::regular,
                      [](command_context&, const worker_message&) { return true; });
        };
        auto s = make_session(std::move(o));
        std::vector<posted> posts;
        s->window().set_worker_poster([&posts](const worker_message& m) {
            posts.push_back({m.id, m.mp1});
        });
        QVERIFY(s->window().action(81)->isEnabled());
        s->window().action(81)->trigger();
        QVERIFY((posts == std::vector<posted>{{4151, 0}}));
    }

    void loading_a_parameter_file_writes_back_only_what_the_load_changed() {
        auto s = make_session();
        main_window& w = s->window();
        shared_record& record = s->app().record();
        const QString path = scratch.file("load.par");
        record.modify([](to_do_list& r) {
            r.max_iterations = 4321;
            r.kev_per_channel = 2.0;
        });
        QVERIFY(write_parameter_file(record.get(), local_name(path)));
        record.modify([](to_do_list& r) { r.max_iterations = 1; });

        // While the file dialog is open, the worker changes other fields (an import's
        // calibration); OK loads the file, Cancel loads nothing.
        for (const bool ok : {true, false}) {
            const double calibration = ok ? 0.0625 : 0.125;
            on_next_modal([&](QWidget* m) {
                auto* d = qobject_cast<QFileDialog*>(m);
                QVERIFY(d);
                record.modify([calibration](to_do_list& r) {
                    r.kev_per_channel = calibration;
                    r.strip_percent = 77;
                });
                if (ok)
                    confirm_file_dialog(d, path);
                else
                    static_cast<QDialog*>(d)->reject();
            });
            if (!ok) record.modify([](to_do_list& r) { r.max_iterations = 5; });
            w.dispatch(3);
            const to_do_list r = record.get();
            QCOMPARE(r.max_iterations, ok ? 4321 : 5);
            QCOMPARE(r.kev_per_channel, calibration);
            QCOMPARE(r.strip_percent, 77);
        }
    }

    void the_protocol_is_written_in_the_c_locale() {
        const char* chosen = nullptr;
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE"})
            if (std::setlocale(LC_NUMERIC, name)) {
                chosen = name;
                break;
            }
        if (!chosen) QSKIP("no locale with a decimal comma installed");
        // The toolkit takes the user's locale for the process, as the program's start does.
        desktop_options o;
        o.commands = [](command_table& table) {
            table.add(4190, priority::regular, [](command_context&, const worker_message&) {
                write_protocolf(":-O Dose: %7.3le [Sv] at %.2f keV", 9.145e-10, 661.66);
                return true;
            });
        };
        auto s = make_session(std::move(o));
        s->app().post(worker_message(4190, 0)).wait();
        QTRY_VERIFY(protocol_lines(s->window()).contains(":-O Dose: 9.145e-10 [Sv] at 661.66 keV"));
        std::setlocale(LC_NUMERIC, "C");
    }

    void quit_closes_through_the_close_sequence() {
        auto s = make_session();
        main_window& w = s->window();
        QSignalSpy closed(&w, &main_window::session_closed);
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QTest::keyClick(w.protocol(), Qt::Key_F3);
        QTRY_COMPARE(closed.count(), 1);
        QVERIFY(s->closed());
        QVERIFY(s->app().closed());
    }
};

QTEST_MAIN(main_window_tests)
#include "test_main_window.moc"
