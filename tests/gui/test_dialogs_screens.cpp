// The layouts of the option notebook's pages, the filter dialog and the matrix-definition
// editor: every control lies inside its dialog, none covers another, and none is squeezed below
// its minimum size. With QUORVANE_SCREENSHOT_DIR set, the pictures of the documentation are
// written there (notebook-<page>.png, filter-dialog.png, matrix-editor.png).
#include <QAbstractButton>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

#include "gui/dialogs/filter_dialog.h"
#include "gui/dialogs/matrix_editor.h"
#include "gui/dialogs/notebook/option_notebook.h"
#include "gui/windows/graphics_window.h"
#include "gui_fixture.h"

using namespace qv;
using namespace qv::test;

namespace {

// The controls of a dialog that show now, without the containers of other controls.
std::vector<QWidget*> shown_controls(QWidget* dialog) {
    std::vector<QWidget*> out;
    for (QWidget* w : dialog->findChildren<QWidget*>()) {
        if (!w->objectName().startsWith("control_") || !w->isVisibleTo(dialog)) continue;
        if (qobject_cast<QTabWidget*>(w) || qobject_cast<QGroupBox*>(w)) continue;
        out.push_back(w);
    }
    return out;
}

QRect in_dialog(QWidget* w, QWidget* dialog) {
    return QRect(w->mapTo(dialog, QPoint(0, 0)), w->size());
}

void verify_layout(QWidget* dialog) {
    const std::vector<QWidget*> controls = shown_controls(dialog);
    QVERIFY(controls.size() > 3);
    for (std::size_t a = 0; a < controls.size(); ++a) {
        QWidget* w = controls[a];
        const QRect r = in_dialog(w, dialog);
        QVERIFY2(dialog->rect().contains(r), qPrintable(w->objectName()));
        const QSize least = w->minimumSizeHint();
        QVERIFY2(w->width() >= least.width() && w->height() >= least.height(),
                 qPrintable(w->objectName()));
        for (std::size_t b = a + 1; b < controls.size(); ++b)
            QVERIFY2(!r.intersects(in_dialog(controls[b], dialog)),
                     qPrintable(w->objectName() + " / " + controls[b]->objectName()));
    }
}

void save_picture(QWidget* w, const QString& name) {
    const QString dir = qEnvironmentVariable("QUORVANE_SCREENSHOT_DIR");
    if (dir.isEmpty()) return;
    QVERIFY(w->grab().save(dir + "/" + name, "PNG"));
}

QString page_file(const QString& tab) {
    return "notebook-" + tab.toLower().replace(' ', '-') + ".png";
}

} // namespace

class dialog_screens_tests : public QObject {
    Q_OBJECT
    scratch_directory scratch;
    std::unique_ptr<desktop_session> s;

private slots:
    void init() {
        desktop_options o;
        // The options of the example data, as a user has them.
        o.par_path = qEnvironmentVariable("QUORVANE_SOURCE_DIR").toStdString() +
                     "/data/examples/standard.par";
        s = make_session(std::move(o));
        s->app().record().modify([](to_do_list& r) {
            r.presmooth_start = 1;
            r.view_result = 1;
            r.progress_view = 1;
            r.step_rate = 16;
            r.force_condition_on = 1;
            r.condition_exponent = 12;
            r.strip_percent = 20;
            store_field(r.transmission_file, "cdte-window.dat");
        });
    }
    void cleanup() { s.reset(); }

    void notebook_pages() {
        option_notebook nb(*s, &s->window());
        nb.show();
        QVERIFY(QTest::qWaitForWindowExposed(&nb));
        for (int k = 0; k < option_notebook::page_count; ++k) {
            nb.notebook()->setCurrentIndex(k);
            QApplication::processEvents();
            verify_layout(&nb);
            save_picture(&nb, page_file(option_notebook::tab_text(k)));
        }
    }

    void filter_dialog_of_a_window() {
        vector_ptr y = vector_of({1, 4, 9, 4, 1});
        graphics_window* w = s->ui().window(s->ui().show_vector(*y, "peak", 0));
        QVERIFY(w);
        smoothing_parameters p;
        p.kind = 1;
        p.points = 5;
        p.window = 1;
        filter_dialog d(w, s.get(), p, w);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        verify_layout(&d);
        save_picture(&d, "filter-dialog.png");
        d.reject();
    }

    void matrix_editor_with_a_text() {
        matrix_editor* e = open_matrix_editor(*s, &s->window());
        QVERIFY(QTest::qWaitForWindowExposed(e));
        // A Gaussian response whose width grows with the energy bin, tested by the worker.
        e->put_text("for (i = 1; i <= DIM; i++)\n"
                    "    for (j = 1; j <= DIM; j++) {\n"
                    "        s = 0.02 * j + 1;\n"
                    "        matrix(i, j) = exp(-(i - j) * (i - j) / (2 * s * s));\n"
                    "    }\n");
        e->findChild<QPushButton*>("control_405")->click();
        QTRY_COMPARE(e->status_line()->text(), QString("expression is actually OK"));
        QTRY_VERIFY(e->findChild<QPushButton*>("control_405")->isEnabled());
        e->text_edit()->setFocus();
        QTextCursor c = e->text_edit()->textCursor();
        c.movePosition(QTextCursor::Down, QTextCursor::MoveAnchor, 3);
        c.movePosition(QTextCursor::EndOfLine);
        e->text_edit()->setTextCursor(c);
        verify_layout(e);
        save_picture(e, "matrix-editor.png");
        delete e;
    }
};

QTEST_MAIN(dialog_screens_tests)
#include "test_dialogs_screens.moc"
