// The protocol window: newest line on top, the lines of a message in their order, the reset,
// the bounded capacity, and a worker that writes while the GUI thread is busy.
#include <atomic>
#include <thread>

#include "core/protocol.h"
#include "gui/windows/protocol_window.h"
#include "gui_fixture.h"

using namespace qv;

namespace {

QStringList lines_of(protocol_window& w) {
    w.flush();
    return w.toPlainText().split('\n');
}

} // namespace

class protocol_window_tests : public QObject {
    Q_OBJECT

private slots:
    void init() { set_protocol_echo(false); }
    void cleanup() { set_protocol_echo(true); }

    void newest_message_on_top_and_a_message_keeps_its_line_order() {
        protocol_window w;
        w.connect_sink();
        write_protocol("first");
        write_protocol("second\nsecond, line 2");
        write_protocol("third");
        write_protocol(nullptr);
        write_protocol("");
        const QStringList lines = lines_of(w);
        const QStringList expected = {"",
                                      "internal joke",
                                      "third",
                                      "second",
                                      "second, line 2",
                                      "first",
                                      ":-O Welcome in deconvolution-wonderland",
                                      "    now guest in Orvel",
                                      "",
                                      ":-O Application errors will be promted in this window"};
        QCOMPARE(lines, expected);
    }

    void reset_empties_the_window_including_lines_not_yet_shown() {
        protocol_window w;
        w.connect_sink();
        write_protocol("shown");
        w.flush();
        write_protocol("queued before the reset");
        w.reset();
        QCOMPARE(w.toPlainText(), QString());
        write_protocol("after");
        QCOMPARE(lines_of(w), (QStringList{"after", ""}));
    }

    void the_window_keeps_the_newest_lines_up_to_its_capacity() {
        protocol_window w(nullptr, 5);
        w.connect_sink();
        w.reset();
        // Shown one by one and in one batch: either way the newest five lines stay.
        for (int i = 1; i <= 4; ++i) {
            write_protocol(std::to_string(i));
            w.flush();
        }
        for (int i = 5; i <= 40; ++i) write_protocol(std::to_string(i));
        QCOMPARE(lines_of(w), (QStringList{"40", "39", "38", "37", "36"}));
        QVERIFY(w.document()->blockCount() <= 5);
        // The queue holds no more than the window would keep.
        QVERIFY(w.feed()->dropped_lines() >= 30);
    }

    void a_worker_writing_while_the_gui_is_busy_is_not_stalled() {
        protocol_window w(nullptr, 1000);
        w.connect_sink();
        w.reset();
        // This thread does not run its event loop while the worker writes: a sink that waited
        // for the window would never return, and the test would time out.
        std::atomic<bool> done{false};
        std::thread worker([&] {
            for (int i = 1; i <= 20000; ++i) write_protocol(":-O iteration " + std::to_string(i));
            done = true;
        });
        worker.join();
        QVERIFY(done);
        const QStringList lines = lines_of(w);
        QCOMPARE(lines.size(), 1000);
        for (int k = 0; k < 1000; ++k)
            QCOMPARE(lines.at(k), QString(":-O iteration %1").arg(20000 - k));
    }

    void lines_of_both_threads_keep_the_order_of_the_calls() {
        protocol_window w;
        w.connect_sink();
        w.reset();
        write_protocol("gui 1");
        std::thread([] { write_protocol("worker 1\nworker 1b"); }).join();
        write_protocol("gui 2");
        QCOMPARE(lines_of(w), (QStringList{"gui 2", "worker 1", "worker 1b", "gui 1", ""}));
    }

    void an_unplugged_window_gets_nothing() {
        auto w = std::make_unique<protocol_window>();
        w->connect_sink();
        w.reset(); // the sink goes with the window
        write_protocol("nobody listens");
        protocol_window other;
        QCOMPARE(lines_of(other).front(), QString(":-O Welcome in deconvolution-wonderland"));
    }
};

QTEST_MAIN(protocol_window_tests)
#include "test_protocol_window.moc"
