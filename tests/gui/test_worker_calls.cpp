// The worker's calls into the GUI thread (a show request, a file chooser, a message box), and the
// close sequence: it stops a running command through the cancel flag and cannot deadlock with a
// worker that waits for the GUI thread.
#include <QAbstractButton>
#include <QFileDialog>
#include <QMessageBox>
#include <atomic>
#include <optional>
#include <thread>

#include "gui/windows/graphics_window.h"
#include "gui_fixture.h"
#include "support/protocol_lines.h"

using namespace qv;
using namespace qv::test;

namespace {

constexpr int long_command = 5000;    // runs until cancelled
constexpr int waiting_command = 5001; // asks the GUI thread for something, by mp1

enum ask { show_request, file_chooser, box };

struct probes {
    std::atomic<bool> running{false};
    std::atomic<bool> saw_cancel{false};
    std::atomic<bool> returned{false};
    std::atomic<window_handle> shown{999};
};

desktop_options with_probes(probes& p) {
    desktop_options o;
    o.commands = [&p](command_table& table) {
        table.add(long_command, priority::idle, [&p](command_context& c, const worker_message&) {
            p.running = true;
            while (!c.control.cancelled())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            p.saw_cancel = true;
            return true;
        });
        table.add(
            waiting_command, priority::regular, [&p](command_context& c, const worker_message& m) {
                p.running = true;
                if (m.mp1 == show_request) {
                    vector_ptr y = new_vector_inf(3);
                    p.shown = c.ui.show_vector(*y, "late", 1);
                } else if (m.mp1 == file_chooser) {
                    const auto name = c.ui.choose_file({"Responsematrix laden", "laden", "*.rsp"});
                    p.shown = name ? 1 : 0;
                } else {
                    c.ui.message_box("never seen", "Quorvane");
                    p.shown = 0;
                }
                p.returned = true;
                return true;
            });
    };
    return o;
}

// Waits without running this thread's event loop.
template <class F>
bool wait_for(F condition) {
    for (int k = 0; k < 5000 && !condition(); ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return condition();
}

} // namespace

class worker_call_tests : public QObject {
    Q_OBJECT
    scratch_directory scratch;

private slots:
    void the_gui_thread_answers_the_workers_dialogs() {
        auto s = make_session();
        std::optional<std::string> chosen;
        std::atomic<bool> finished{false};
        std::thread worker([&] {
            s->ui().message_box("Help Error Occurred", "Quorvane");
            chosen = s->ui().choose_file({"Responsematrix laden", "laden", "/nowhere/*.rsp"});
            finished = true;
        });
        QString box;
        on_next_modal([&](QWidget* m) {
            auto* b = qobject_cast<QMessageBox*>(m);
            QVERIFY(b);
            box = b->windowTitle() + "|" + b->text();
            b->accept();
            on_next_modal([&](QWidget* d) {
                auto* f = qobject_cast<QFileDialog*>(d);
                QVERIFY(f);
                QCOMPARE(f->windowTitle(), QString("Responsematrix laden"));
                QCOMPARE(f->labelText(QFileDialog::Accept), QString("laden"));
                QCOMPARE(f->nameFilters().front(), QString("*.rsp"));
                confirm_file_dialog(f, scratch.file("chosen.rsp"));
            });
        });
        QTRY_VERIFY(finished.load());
        worker.join();
        QVERIFY(chosen.has_value());
        QCOMPARE(box, QString("Quorvane|Help Error Occurred"));
        QCOMPARE(QString::fromStdString(*chosen), scratch.file("chosen.rsp"));
    }

    // The calibration offer of an imported instrument file: a Yes/No question.
    void the_gui_thread_answers_a_question() {
        auto s = make_session();
        std::atomic<int> answers{0}; // bit 0: first answer, bit 1: second, bit 2: done
        std::thread worker([&] {
            const bool first = s->ui().ask_yes_no("Set kev_per_channel to 1.5?", "Quorvane");
            const bool second = s->ui().ask_yes_no("Set kev_per_channel to 2?", "Quorvane");
            answers = (first ? 1 : 0) | (second ? 2 : 0) | 4;
        });
        QString asked;
        on_next_modal([&](QWidget* m) {
            auto* b = qobject_cast<QMessageBox*>(m);
            QVERIFY(b);
            QCOMPARE(b->objectName(), QString("question_box"));
            asked = b->windowTitle() + "|" + b->text();
            b->button(QMessageBox::No)->click();
            on_next_modal([&](QWidget* m2) {
                auto* b2 = qobject_cast<QMessageBox*>(m2);
                QVERIFY(b2);
                b2->button(QMessageBox::Yes)->click();
            });
        });
        QTRY_VERIFY(answers.load() & 4);
        worker.join();
        QCOMPARE(asked, QString("Quorvane|Set kev_per_channel to 1.5?"));
        QCOMPARE(answers.load(), 2 | 4); // No, then Yes
    }

    void quitting_during_a_computation_asks_once_and_stops_it_through_the_cancel_flag() {
        probes p;
        auto s = make_session(with_probes(p));
        s->app().ws().modify([](workspace_items& it) { it.response_matrix = new_matrix(2, 2); });
        s->app().post(long_command);
        QVERIFY(wait_for([&] { return p.running.load(); }));
        // The first close is answered No: the computation goes on, the program stays; a
        // second close request while the question is open asks nothing more.
        int questions = 0;
        const auto answer = [&](QMessageBox::StandardButton button, bool close_again) {
            on_next_modal([&, button, close_again](QWidget* m) {
                auto* b = qobject_cast<QMessageBox*>(m);
                QVERIFY(b);
                QCOMPARE(b->objectName(), QString("question_box"));
                QVERIFY(b->text().contains("computation is running"));
                ++questions;
                if (close_again) s->window().close();
                b->button(button)->click();
            });
        };
        answer(QMessageBox::No, true);
        s->window().close();
        QCOMPARE(questions, 1);
        QVERIFY(!s->closed());
        QVERIFY(s->app().worker_busy());
        QVERIFY(!p.saw_cancel);
        captured_protocol cap;
        answer(QMessageBox::Yes, false);
        s->window().close();
        QCOMPARE(questions, 2);
        QVERIFY(p.saw_cancel);
        QVERIFY(s->closed());
        QVERIFY(!s->app().ws().response_matrix());
        QCOMPARE(cap.texts(),
                 (std::vector<std::string>{":-) ClientMainProc: running threads will be stopped",
                                           ":-) ClientMainProc: all threads stopped",
                                           ":-) freeing matrices", ":-) see you later?"}));
    }

    void close_while_the_worker_waits_for_the_gui_thread() {
        for (int kind : {show_request, file_chooser, box}) {
            probes p;
            auto s = make_session(with_probes(p));
            s->app().post(worker_message(waiting_command, kind));
            // The worker's call is queued for this thread, which does not run its loop now.
            QVERIFY(wait_for([&] { return s->ui().waiting_calls() == 1; }));
            // The close sequence itself (the window's close first asks whether to quit while
            // a computation runs): it must return, the waiting call gives up on the flag.
            s->close();
            QVERIFY(p.returned);
            QCOMPARE(p.shown.load(), window_handle(0));
            // The queued request is not carried out after the close.
            QCoreApplication::processEvents();
            QVERIFY(s->ui().windows().empty());
            QVERIFY(QApplication::activeModalWidget() == nullptr);
        }
    }

    void closing_closes_the_graphics_windows() {
        auto s = make_session();
        vector_ptr y = new_vector_inf(2);
        s->ui().show_vector(*y, "a", 1);
        s->ui().show_vector(*y, "b", 0);
        QCOMPARE(s->ui().windows().size(), std::size_t(2));
        s->window().close();
        QVERIFY(s->ui().windows().empty());
    }
};

QTEST_MAIN(worker_call_tests)
#include "test_worker_calls.moc"
