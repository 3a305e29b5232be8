// Which window has the keyboard: windows that the worker opens leave it where it is, the help
// window asked for from a modal dialog takes input while the dialog stays open, and F1 in every
// dialog opens the dialog's help panel.
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabBar>
#include <QTabWidget>
#include <QTextBrowser>
#include <QWindow>
#include <cmath>

#include "gui/dialogs/basevector_dialog.h"
#include "gui/dialogs/dialogs.h"
#include "gui/dialogs/filter_dialog.h"
#include "gui/dialogs/integrate_dialog.h"
#include "gui/dialogs/matrix_editor.h"
#include "gui/dialogs/notebook/option_notebook.h"
#include "gui/dialogs/paths_dialog.h"
#include "gui/help.h"
#include "gui/windows/graphics_window.h"
#include "gui/windows/matrix_examiner.h"
#include "gui_fixture.h"
#include "model/integration.h"

using namespace qv;
using namespace qv::test;

namespace {

// A click and typed text that go through the window system, as the user's do: a window that a
// modal dialog blocks does not get them.
void click(QWidget* w, QPoint at) {
    QWidget* top = w->window();
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, w->mapTo(top, at));
}
void type(QWidget* w, const QString& text) {
    for (QChar c : text) QTest::keyClick(w->window()->windowHandle(), c.toLatin1());
}

} // namespace

class window_focus_tests : public QObject {
    Q_OBJECT
    scratch_directory scratch;
    std::unique_ptr<desktop_session> s;

private slots:
    void init() {
        desktop_options o;
        o.dialogs = program_dialogs();
        s = make_session(std::move(o));
        s->window().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&s->window()));
    }
    void cleanup() { s.reset(); }

    void the_progress_window_of_sand_ii_leaves_the_keyboard_to_the_main_window() {
        // An unfolding whose SAND II runs until it is stopped (forced to the highest count),
        // with its progress in the dynamic window.
        constexpr int n = 512;
        matrix_ptr R = new_matrix(n, n);
        spectrum_ptr input = new_spectrum(n);
        for (int i = 1; i <= n; ++i) {
            for (int j = 1; j <= n; ++j) R->matrix[i][j] = i == j ? 0.8 : 0.2 / n;
            input->vect_x->vector[i] = i;
            input->vect_y->vector[i] = 100.0 + 50.0 * std::sin(0.05 * i);
        }
        s->app().ws().modify([&](workspace_items& items) {
            items.response_matrix = matrix_handle(std::move(R));
            items.input_spectrum = spectrum_handle(std::move(input));
        });
        s->app().record().modify([](to_do_list& r) {
            r.start_method = 2;
            r.start_constant = 1.0;
            r.use_sand = 1;
            r.force_iterations = 1;
            r.forced_iterations = 50000;
            r.max_iterations = 50000;
            r.progress_view = 1;
            r.calc_dose = 0;
            r.view_residuum = 0;
        });
        main_window& m = s->window();
        m.dispatch(11); // "one spectrum"
        QTRY_COMPARE(s->ui().windows().size(), std::size_t(1));
        graphics_window* progress = s->ui().windows().front();
        QCOMPARE(progress->windowTitle(), QString("dynamic output window of sand II"));
        QVERIFY(QTest::qWaitForWindowExposed(progress));
        QTest::qWait(50);
        QCOMPARE(QApplication::activeWindow(), static_cast<QWidget*>(&m));
        QVERIFY(s->app().worker_busy());

        // Ctrl-s as the user types it, into whichever window has the keyboard: the main
        // window's "stop SAND", not the progress window's filter dialog.
        QWindow* keyboard = QGuiApplication::focusWindow();
        QCOMPARE(keyboard, m.windowHandle());
        QTest::keyClick(keyboard, Qt::Key_S, Qt::ControlModifier);
        // The unfolding runs at idle priority: on a machine busy with other work it reaches its
        // next stop test late, so the wait is generous.
        QTRY_VERIFY_WITH_TIMEOUT(!s->app().worker_busy(), 60000);
        QVERIFY(!QApplication::activeModalWidget());
        // The newest iteration line (the protocol's newest line is on top) counts fewer
        // iterations than the run was forced to.
        const QStringList lines = protocol_lines(m);
        const QRegularExpression iteration("^:-[)(] Iteration: \\( *(\\d+),");
        QRegularExpressionMatch newest;
        for (const QString& line : lines)
            if ((newest = iteration.match(line)).hasMatch()) break;
        QVERIFY(newest.hasMatch());
        const int iterations = newest.captured(1).toInt();
        QVERIFY2(iterations > 0 && iterations < 50000, qPrintable(newest.captured(0)));
        QVERIFY(lines.contains(":-O SANDS-II ended"));
    }

    void graphics_windows_have_no_minimise_or_maximise_buttons() {
        vector_ptr y = new_vector_inf(2);
        graphics_window* w = s->ui().window(s->ui().show_vector(*y, "g", 1));
        const Qt::WindowFlags f = w->windowFlags();
        QVERIFY(f & Qt::CustomizeWindowHint);
        QVERIFY(f & Qt::WindowTitleHint);
        QVERIFY(!(f & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(f & Qt::WindowMaximizeButtonHint));
    }

    void the_help_window_takes_input_while_the_notebook_is_open() {
        help_window* h = s->help()->window();
        bool searched = false;
        // Runs on the notebook, which is closed after it, whatever the checks found.
        const auto search = [&](QWidget* notebook) {
            QCOMPARE(notebook->objectName(), QString("dialog_1300"));
            QVERIFY(QTest::qWaitForWindowActive(notebook));
            notebook->findChild<QPushButton*>("control_601")->click();
            QCOMPARE(h->current_panel(), 601);
            QVERIFY(QTest::qWaitForWindowActive(h));
            // The index page, its keyword field, a keyword: each by the window system.
            QTabBar* tabs = h->findChild<QTabWidget*>()->tabBar();
            click(tabs, tabs->tabRect(1).center());
            QCOMPARE(h->findChild<QTabWidget*>()->currentIndex(), 1);
            // Turned to the index, the keyword field has the keyboard.
            auto* keyword = h->findChild<QLineEdit*>("help_index_filter");
            type(keyword, "dose");
            QCOMPARE(keyword->text(), QString("dose"));
            auto* index = h->findChild<QListWidget*>("help_index");
            int shown = 0;
            for (int i = 0; i < index->count(); ++i)
                if (!index->item(i)->isHidden()) {
                    ++shown;
                    QVERIFY(index->item(i)->text().contains("dose", Qt::CaseInsensitive));
                }
            QVERIFY(shown > 0 && shown < index->count());
            // The notebook is still open, and still the modal dialog.
            QVERIFY(notebook->isVisible());
            QCOMPARE(QApplication::activeModalWidget(), notebook);
            searched = true;
        };
        on_next_modal([&](QWidget* notebook) {
            search(notebook);
            static_cast<QDialog*>(notebook)->reject();
        });
        run_option_notebook(*s, &s->window());
        QVERIFY(searched);
        // With the notebook gone the help window is a window of its own again.
        QVERIFY(h->isVisible());
        QVERIFY(!h->windowHandle()->transientParent());
    }

    void f1_in_every_dialog_opens_its_help_panel() {
        matrix_ptr R = new_matrix(3, 3);
        s->app().ws().modify(
            [&](workspace_items& items) { items.response_matrix = matrix_handle(std::move(R)); });
        main_window* w = &s->window();
        desktop_session* session = s.get();
        smoothing_parameters p;
        integration_parameters ip;
        vector_ptr y = new_vector_inf(3);
        graphics_window* g = s->ui().window(s->ui().show_vector(*y, "g", 1));
        g->record()->matrix_id = 38;
        // Let the platform's activation of the new window pass before the first dialog opens:
        // F1 is a shortcut of the active window, so a late activation would take it away.
        QVERIFY(QTest::qWaitForWindowExposed(g));
        struct dialog_case {
            const char* name;
            std::function<void()> run;
            int panel;
        };
        const dialog_case cases[] = {
            {"dialog_300", [&] { run_paths_dialog(*session, w); }, 706},
            {"dialog_600", [&] { run_base_vector_dialog(*session, w); }, 50},
            {"dialog_100", [&] { run_integrate_dialog(session, ip, w); }, 113},
            {"dialog_500", [&] { run_filter_dialog(w, session, &p, nullptr); }, 33},
            {"dialog_800", [&] { run_savgol_dialog(w, session, p); }, 33},
            // The notebook opens on its first page, whose help F1 opens.
            {"dialog_1300", [&] { run_option_notebook(*session, w); }, notebook_page_panels[0]},
            {"dialog_700", [&] { g->run_examiner(); }, 1},
        };
        (void)QTest::qWaitForWindowActive(g);
        help_window* h = s->help()->window();
        for (const dialog_case& c : cases) {
            // On a machine busy with other tests the platform may activate a window late and
            // take the dialog's activation (and with it F1) away: a dialog that was not the
            // active window when F1 came is opened once more, at most three times.
            int panel = -1;
            for (int attempt = 0; attempt < 3 && panel != c.panel; ++attempt) {
                h->browser()->setSource({});
                on_next_modal([&](QWidget* d) {
                    if (!d->isActiveWindow()) d->activateWindow();
                    if (d->objectName() == c.name && QTest::qWaitForWindowActive(d)) {
                        QTest::keyClick(d->focusWidget() ? d->focusWidget() : d, Qt::Key_F1);
                        panel = h->current_panel();
                    }
                    static_cast<QDialog*>(d)->reject();
                });
                c.run();
            }
            QVERIFY2(panel == c.panel, c.name);
        }
        // The matrix-definition editor, which is not modal.
        matrix_editor* editor = open_matrix_editor(*s, w);
        QVERIFY(QTest::qWaitForWindowActive(editor));
        QTest::keyClick(editor->focusWidget() ? editor->focusWidget() : editor, Qt::Key_F1);
        QCOMPARE(h->current_panel(), 403);
        editor->close();
    }
};

QTEST_MAIN(window_focus_tests)
#include "test_window_focus.moc"
