// The matrix-definition editor: modeless, "test" and "generate" through the worker with the
// status line and the buttons, the cursor line, the load and save of texts, and texts longer
// than the old edit control took.
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <algorithm>
#include <atomic>

#include "gui/dialogs/matrix_editor.h"
#include "gui_fixture.h"
#include "support/protocol_lines.h"

using namespace qv;
using namespace qv::test;

namespace {

// Types a name into the file dialog's name field, as the user would, and confirms it.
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
        confirm_file_dialog(d, path);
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

    void a_modeless_dialog_with_its_controls_that_esc_does_not_end() {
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
        QTest::keyClick(e, Qt::Key_Escape);
        QVERIFY(e->isVisible());
        // "cancel" ends it; a later notice for it reaches nobody.
        const editor_handle h = e->handle();
        control<QPushButton>(e, 2)->click();
        QTRY_VERIFY(e.isNull());
        s->ui().set_editor_status(h, "late");
        s->ui().translation_ended(h);
        // Each command 57 makes a new, empty editor with a handle of its own.
        e = open_matrix_editor(*s, &s->window());
        QVERIFY(e->handle() != h);
        QCOMPARE(e->text(), std::string());
    }

    void test_shows_ok_or_the_translators_error_and_gives_the_buttons_back() {
        struct test_case {
            const char* text;
            const char* status; // the status line contains it
        };
        const test_case cases[] = {
            {good_text, "expression is actually OK"},
            {"i = 1;\nmatrix(i, = 3;\n", "parse error in line 2"},
        };
        for (const test_case& c : cases) {
            e->put_text(c.text);
            control<QPushButton>(e, 405)->click();
            for (int id : {402, 405, 2}) QVERIFY(!enabled(e, id));
            QVERIFY(enabled(e, 407));
            QTRY_VERIFY(enabled(e, 402));
            QVERIFY(enabled(e, 405) && enabled(e, 2));
            QVERIFY2(e->status_line()->text().contains(c.status),
                     qPrintable(e->status_line()->text()));
            QVERIFY(!e->status_line()->text().contains('\n'));
        }
        QVERIFY(!s->app().ws().response_matrix()); // test only translates
    }

    void generate_keeps_the_editor_until_the_worker_has_ended() {
        e->put_text(good_text);
        control<QPushButton>(e, 402)->click();
        for (int id : {402, 405, 2}) QVERIFY(!enabled(e, id));
        // Neither "cancel" nor closing ends it meanwhile; the text can still be edited.
        e->close();
        QVERIFY(e && e->isVisible());
        QVERIFY(!control<QPlainTextEdit>(e, 401)->isReadOnly());
        QTRY_VERIFY(enabled(e, 402));
        QVERIFY(enabled(e, 405) && enabled(e, 2));
        QCOMPARE(e->status_line()->text(), QString(":-) matrix generated"));
        const matrix_handle m = s->app().ws().response_matrix();
        QVERIFY(m);
        QCOMPARE(m->zeilen, 8);
        QCOMPARE(m->matrix[3][3], 1.0);
        QCOMPARE(m->matrix[3][4], 0.0);

        // A failed generation gives the buttons back too.
        e->put_text("i = ;");
        control<QPushButton>(e, 402)->click();
        QVERIFY(!enabled(e, 402));
        QTRY_VERIFY(enabled(e, 402));
        QVERIFY(enabled(e, 2));
    }

    void cancel_asks_before_it_drops_a_changed_text() {
        // A text typed since it was loaded or saved: No keeps the editor with the text, Yes
        // ends it. After a save nothing is asked.
        auto* edit = control<QPlainTextEdit>(e, 401);
        edit->setFocus();
        QTest::keyClicks(edit, "i = 1;");
        QString question;
        on_next_modal([&](QWidget* m) {
            auto* box = qobject_cast<QMessageBox*>(m);
            QVERIFY(box);
            question = box->text();
            box->button(QMessageBox::No)->click();
        });
        control<QPushButton>(e, 2)->click();
        QVERIFY(question.contains("changed"));
        QVERIFY(e && e->isVisible());
        QCOMPARE(e->text(), std::string("i = 1;"));
        on_next_modal(
            [](QWidget* m) { qobject_cast<QMessageBox*>(m)->button(QMessageBox::Yes)->click(); });
        control<QPushButton>(e, 2)->click();
        QTRY_VERIFY(e.isNull());

        e = open_matrix_editor(*s, &s->window());
        QTest::keyClicks(control<QPlainTextEdit>(e, 401), "i = 2;");
        answer_file("save text", scratch.file("saved.txt"));
        control<QPushButton>(e, 407)->click();
        control<QPushButton>(e, 2)->click();
        QTRY_VERIFY(e.isNull());
        QCOMPARE(read_all(scratch.file("saved.txt")), QByteArray("i = 2;"));
    }

    void the_cursor_line_follows_line_feeds() {
        QPlainTextEdit* text = control<QPlainTextEdit>(e, 401);
        text->setFocus();
        QTest::keyClicks(text, "abc");
        QCOMPARE(control<QLabel>(e, 404)->text(), QString("0"));
        QTest::keyClick(text, Qt::Key_Return);
        QCOMPARE(control<QLabel>(e, 404)->text(), QString("1"));
        QTest::keyClicks(text, "d");
        QTest::keyClick(text, Qt::Key_Return);
        QTest::keyClick(text, Qt::Key_Return);
        QCOMPARE(control<QLabel>(e, 404)->text(), QString("3"));
        QTest::keyClick(text, Qt::Key_Up);
        QCOMPARE(control<QLabel>(e, 404)->text(), QString("2"));
        QCOMPARE(e->text(), std::string("abc\nd\n\n"));
    }

    void save_and_load_texts_with_their_messages() {
        to_do_list r = s->app().record().get();
        store_field(r.matrix_path, "defs");
        s->app().record().set(r);
        QVERIFY(QDir().mkpath(scratch.file("defs")));
        captured_protocol cap;

        // An empty editor saves an empty file.
        answer_file("save text", scratch.file("defs/empty.txt"));
        control<QPushButton>(e, 407)->click();
        QVERIFY(cap.contains(":-) file saved"));
        QCOMPARE(read_all(scratch.file("defs/empty.txt")), QByteArray());

        // Loading it fails and leaves the editor as it was.
        e->put_text("keep");
        cap.clear();
        answer_file("load text", scratch.file("defs/empty.txt"));
        control<QPushButton>(e, 409)->click();
        QVERIFY(cap.contains(":-(( fread error"));
        QVERIFY(!cap.contains(":-) file loaded"));
        QCOMPARE(e->text(), std::string("keep"));

        // A text goes out and comes back byte for byte, line feeds only.
        e->put_text(good_text);
        answer_file("save text", scratch.file("defs/identity.txt"));
        control<QPushButton>(e, 407)->click();
        QCOMPARE(read_all(scratch.file("defs/identity.txt")), QByteArray(good_text));
        e->put_text("");
        cap.clear();
        answer_file("load text", scratch.file("defs/identity.txt"));
        control<QPushButton>(e, 409)->click();
        QVERIFY(cap.contains(":-) file loaded"));
        QCOMPARE(e->text(), std::string(good_text));

        // A file that is not UTF-8 (an older text with a code page 850 umlaut) is saved back
        // as it came.
        const QByteArray old("# Gr\x81\xe1"
                             "e\nmatrix(1, 1) = 1;\n");
        write_all(scratch.file("defs/old.txt"), old);
        answer_file("load text", scratch.file("defs/old.txt"));
        control<QPushButton>(e, 409)->click();
        answer_file("save text", scratch.file("defs/old-again.txt"));
        control<QPushButton>(e, 407)->click();
        QCOMPARE(read_all(scratch.file("defs/old-again.txt")), old);

        // Dialogs not confirmed, and a file that cannot be opened.
        cap.clear();
        on_next_modal([](QWidget* m) { static_cast<QDialog*>(m)->reject(); });
        control<QPushButton>(e, 409)->click();
        QVERIFY(cap.contains(":-( file not loaded"));
        on_next_modal([](QWidget* m) { static_cast<QDialog*>(m)->reject(); });
        control<QPushButton>(e, 407)->click();
        QVERIFY(cap.contains(":-( file not saved"));
        answer_file("load text", scratch.file("defs/none.txt"));
        control<QPushButton>(e, 409)->click();
        QVERIFY(cap.contains(":-(( can't open file"));
        QVERIFY(cap.contains(":-(( No such file or directory"));
        answer_file("save text", scratch.file("no-such-dir/x.txt"));
        control<QPushButton>(e, 407)->click();
        const std::vector<std::string> lines = cap.texts();
        QCOMPARE(std::count(lines.begin(), lines.end(), ":-(( can't open file"), 2);
    }

    void a_text_longer_than_the_old_control_took_goes_whole() {
        // 10 000 statements of 7 bytes: 70 000 bytes, and the old limit of 65 535 would cut
        // one in the middle.
        std::string text;
        for (int k = 0; k < 10000; ++k) text += "k = 1;\n";
        e->put_text(text);
        QCOMPARE(e->text().size(), text.size());
        control<QPushButton>(e, 405)->click();
        QTRY_VERIFY(enabled(e, 405));
        QCOMPARE(e->status_line()->text(), QString("expression is actually OK"));
        answer_file("save text", scratch.file("long.txt"));
        control<QPushButton>(e, 407)->click();
        QCOMPARE(read_all(scratch.file("long.txt")).size(), qsizetype(text.size()));
        e->put_text("");
        answer_file("load text", scratch.file("long.txt"));
        control<QPushButton>(e, 409)->click();
        QVERIFY(e->text() == text);
    }
};

QTEST_MAIN(matrix_editor_tests)
#include "test_matrix_editor.moc"
