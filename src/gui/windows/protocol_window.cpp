#include "gui/windows/protocol_window.h"

#include <QKeyEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <algorithm>

#include "core/protocol.h"

namespace qv {

namespace {

std::size_t line_feeds(std::string_view s) {
    return std::size_t(std::count(s.begin(), s.end(), '\n'));
}

} // namespace

void protocol_feed::push(std::string_view message) {
    std::lock_guard lock(mutex_);
    messages_.emplace_back(message);
    lines_ += line_feeds(message);
    // The oldest messages go while the rest still fills the window: what the window would cut
    // off at once need not wait in the queue.
    while (messages_.size() > 1) {
        const std::size_t oldest = line_feeds(messages_.front());
        if (lines_ - oldest < capacity_) break;
        lines_ -= oldest;
        dropped_ += oldest;
        messages_.pop_front();
    }
}

std::deque<std::string> protocol_feed::take() {
    std::lock_guard lock(mutex_);
    std::deque<std::string> out;
    out.swap(messages_);
    lines_ = 0;
    return out;
}

std::size_t protocol_feed::dropped_lines() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

const char* protocol_window::welcome_text() {
    return ":-O Welcome in deconvolution-wonderland\n    now guest in Orvel\n\n"
           ":-O Application errors will be promted in this window";
}

protocol_window::protocol_window(QWidget* parent, std::size_t capacity)
    : QPlainTextEdit(parent), capacity_(std::max<std::size_t>(capacity, 1)),
      feed_(std::make_shared<protocol_feed>(capacity_)) {
    setObjectName("protocol_window");
    setReadOnly(true);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setUndoRedoEnabled(false);
    QFont mono("Monospace");
    mono.setStyleHint(QFont::TypeWriter);
    setFont(mono);
    setPlainText(QString::fromUtf8(welcome_text()));
    timer_.setInterval(flush_interval_ms);
    connect(&timer_, &QTimer::timeout, this, &protocol_window::flush);
    timer_.start();
}

bool protocol_window::event(QEvent* e) {
    if (e->type() == QEvent::ShortcutOverride &&
        static_cast<QKeyEvent*>(e)->matches(QKeySequence::SelectAll)) {
        e->accept();
        return true;
    }
    return QPlainTextEdit::event(e);
}

void protocol_window::keyPressEvent(QKeyEvent* e) {
    if (e->matches(QKeySequence::SelectAll)) {
        selectAll();
        e->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(e);
}

protocol_window::~protocol_window() {
    if (sink_connected_) set_protocol_window_sink({});
}

void protocol_window::connect_sink() {
    std::weak_ptr<protocol_feed> feed = feed_;
    // Called under the sink's lock from any thread: only queues.
    set_protocol_window_sink([feed](std::string_view line) {
        if (auto f = feed.lock()) f->push(line);
    });
    sink_connected_ = true;
}

void protocol_window::flush() {
    std::deque<std::string> messages = feed_->take();
    if (messages.empty()) return;
    // The newest message goes on top; each message keeps its own line order.
    std::string batch;
    std::size_t bytes = 0;
    for (const auto& m : messages) bytes += m.size();
    batch.reserve(bytes);
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) batch += *it;

    QScrollBar* v = verticalScrollBar();
    const bool at_top = v->value() == v->minimum();
    QTextCursor cursor(document());
    // One edit for the insertion and the trimming: the layout is updated once per batch.
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::Start);
    cursor.insertText(QString::fromUtf8(batch.data(), qsizetype(batch.size())));
    trim(cursor);
    cursor.endEditBlock();
    // Keep the newest line in view unless the user has scrolled down to read older ones.
    if (at_top) v->setValue(v->minimum());
}

void protocol_window::trim(QTextCursor& cursor) {
    QTextDocument* doc = document();
    if (std::size_t(doc->blockCount()) <= capacity_) return;
    // Everything from the start of the first line beyond the capacity to the end goes, with
    // the line feed before it.
    const QTextBlock first_cut = doc->findBlockByNumber(int(capacity_));
    cursor.setPosition(first_cut.position() - 1);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

void protocol_window::reset() {
    feed_->take();
    clear();
}

} // namespace qv
