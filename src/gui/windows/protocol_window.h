// The protocol window: a read-only text pane in the main window that shows every protocol line,
// the newest on top, and the lines of one multi-line message in their own order.
//
// The protocol sink calls in from any thread, under its own lock, and must not block: a line is
// only queued there (protocol_feed), and a timer of the GUI thread takes the queued lines in
// batches and puts them into the pane. A busy GUI thread therefore never stalls a worker that
// writes, and the order of the lines is that of the calls. Both the queue and the pane hold at
// most `capacity` lines; beyond it the oldest lines go (they would be cut off at once anyway).
#pragma once

#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTimer>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace qv {

// The queue between the protocol sink and the window. Thread-safe.
class protocol_feed {
public:
    explicit protocol_feed(std::size_t capacity) : capacity_(capacity) {}

    // One message with its trailing line feed, as the sink hands it over.
    void push(std::string_view message);
    // Takes every queued message, oldest first.
    std::deque<std::string> take();
    // Lines dropped because the queue was full (they were older than the newest `capacity`).
    std::size_t dropped_lines() const;

private:
    mutable std::mutex mutex_;
    std::deque<std::string> messages_;
    std::size_t lines_ = 0; // line feeds in messages_
    std::size_t dropped_ = 0;
    std::size_t capacity_;
};

class protocol_window : public QPlainTextEdit {
    Q_OBJECT
public:
    // The lines the window keeps: enough for a long SAND II run with one line per iteration to
    // show its last 20 000 iterations, small enough that insertion and scrolling stay quick.
    static constexpr std::size_t default_capacity = 20000;
    // How often queued lines are put into the window.
    static constexpr int flush_interval_ms = 50;

    explicit protocol_window(QWidget* parent = nullptr, std::size_t capacity = default_capacity);
    ~protocol_window() override;

    // The welcome text shown at start.
    static const char* welcome_text();

    // Plugs the window into the protocol sink; unplugged again when the window goes.
    void connect_sink();
    // Puts every queued line into the window now (the timer does it otherwise).
    void flush();
    // "reset protocol buffer": empties the window, the welcome text included.
    void reset();

    std::size_t capacity() const { return capacity_; }
    const std::shared_ptr<protocol_feed>& feed() const { return feed_; }

protected:
    // With the keyboard, Ctrl-a (select all) selects the whole protocol instead of reaching the
    // window's accelerator.
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void trim(QTextCursor& cursor);

    std::size_t capacity_;
    std::shared_ptr<protocol_feed> feed_;
    QTimer timer_;
    bool sink_connected_ = false;
};

} // namespace qv
