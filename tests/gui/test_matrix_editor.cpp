// The matrix-definition editor: modeless, "test" and "generate" through the worker with the
// status line and the buttons, the cursor line, the load and save of texts, and texts longer
// than the old edit control took.
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <atomic>

#include "gui/matrix_editor.h"
#include "gui_fixture.h"
#include "support/protocol_lines.h"

using namespace qv;
using namespace qv::test;

namespace {

template <class T>
T* control(QWidget* w, int id) {
    T* c = w->findChild<T*>(QStringLiteral("control_%1").arg(id));
    if (!c) qFatal("control_%d is missing", id);
    return c;
}

bool enabled(QWidget* editor, int id) {
    return control<QPushButton>(editor, id)->isEnabled();
}

// Answers the next file dialog with a name of the scratch directory.
void answer_file(const QString& title, const QString& path) {
    on_next_modal([=](QWidget* m) {
        auto* d = qobject_cast<QFileDialog*>(m);
        QVERIFY(d);
        QCOMPARE(d->windowTitle(), title);
        QCOMPARE(d->nameFilters().front(), QString("*.txt"));
        d->selectFile(path);
        static_cast<QDialog*>(d)->accept();
    });
}

QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

void write_all(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

const char* good_text = "for (i = 1; i <= DIM; i++) matrix(i, i) = 1;\n";

} // namespace

class matrix_editor_tests : public QObject {
    Q_OBJECT
    scratch_directory scratch;
    std::unique_ptr<desktop_session> s;
    QPointer<matrix_editor> e;

private slots:
    void init() {
        s = make_session();
        to_do_list r = s->app().record().get();
        r.matrix_dimension = 8;
        s->app().record().set(r);
        e = open_matrix_editor(*s, &s->window());
    }
    void cleanup() {
        delete e.data();
        s.reset();
    }

    void a_modeless_dialog_with_its_controls() {
        QCOMPARE(e->objectName(), QString("dialog_400"));
        QCOMPARE(e->windowTitle(), QString("generate response matrix"));
        QVERIFY(e->isVisible());
        QVERIFY(!e->isModal());
        QVERIFY(!QApplication::activeModalWidget());
        const std::pair<int, const char*> buttons[] = {{402, "generate"}, {405, "test"},
                                                       {407, "save"},     {409, "load"},
                                                       {2, "cancel"},     {403, "help"}};
        for (const auto& [id, text] : buttons)
            QCOMPARE(control<QPushButton>(e, id)->text(), QString(text));
        QVERIFY(control<QPushButton>(e, 402)->isDefault());
        QCOMPARE(control<QLabel>(e, 404)->text(), QString("Text"));
        QVERIFY(control<QLineEdit>(e, 408)->isReadOnly());
        QCOMPARE(control<QPlainTextEdit>(e, 401)->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        QVERIFY(e->toPlainText_placeholder_unused_guard());
    }
};

QTEST_MAIN(matrix_editor_tests)
#include "test_matrix_editor.moc"
