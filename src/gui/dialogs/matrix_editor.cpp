#include "gui/dialogs/matrix_editor.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStringDecoder>
#include <QTextBlock>
#include <QVBoxLayout>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <new>

#include "core/atomic_file.h"
#include "core/input_file.h"
#include "core/protocol.h"
#include "files/file_dialogs.h"
#include "gui/desktop.h"
#include "gui/dialogs/file_selection.h"

namespace qv {

namespace {

// Each editor has a handle of its own, never reused, so that a notice for an editor that was
// closed meanwhile reaches no other.
editor_handle next_editor_handle() {
    static std::atomic<editor_handle> next{1};
    return next++;
}

// The initial name of the text dialogs: the directory of the matrices and "*.txt".
std::string text_name(desktop_session& session) {
    const to_do_list r = session.app().record().get();
    return initial_file_name(field_text(r.matrix_path), "*.txt");
}

} // namespace

matrix_editor::matrix_editor(desktop_session& session, QWidget* parent)
    : program_dialog(parent, 400, "generate response matrix"), session_(session),
      handle_(next_editor_handle()) {
    setModal(false);
    // Keys that no control takes are swallowed: Esc does not end the editor.
    set_swallow_keys(true);

    text_ = named(new QPlainTextEdit, 401);
    text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text_->setFrameShape(QFrame::StyledPanel);
    QFont mono("monospace");
    mono.setStyleHint(QFont::TypeWriter);
    text_->setFont(mono);
    text_->setMinimumSize(520, 280);

    generate_ = make_button(402, "generate");
    generate_->setDefault(true);
    test_ = make_button(405, "test");
    auto* save_button = make_button(407, "save");
    auto* load_button = make_button(409, "load");
    cancel_ = make_button(2, "cancel");
    auto* help = make_button(403, "help");
    cursor_ = named(new QLabel("Text"), 404);
    cursor_->setMinimumWidth(50);
    status_ = named(new QLineEdit, 408);
    status_->setReadOnly(true);
    status_->setFocusPolicy(Qt::NoFocus);

    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {generate_, test_, save_button, load_button, cancel_})
        buttons->addWidget(b);
    buttons->addStretch();
    buttons->addWidget(new QLabel("cursor:"));
    buttons->addWidget(cursor_);
    buttons->addWidget(help);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text_, 1);
    layout->addWidget(status_);
    layout->addLayout(buttons);

    connect(generate_, &QPushButton::clicked, this, [this] { translate(msg::generate); });
    connect(test_, &QPushButton::clicked, this, [this] { translate(msg::test_definition); });
    connect(save_button, &QPushButton::clicked, this, &matrix_editor::save);
    connect(load_button, &QPushButton::clicked, this, &matrix_editor::load);
    connect(cancel_, &QPushButton::clicked, this, &matrix_editor::reject);
    connect_help(this, help, &session_, 403);
    connect(text_, &QPlainTextEdit::textChanged, this, &matrix_editor::update_cursor_line);
    connect(text_, &QPlainTextEdit::cursorPositionChanged, this,
            &matrix_editor::update_cursor_line);

    session_.ui().register_editor(
        handle_, [this](const QString& text) { set_status(text); },
        [this] { translation_ended(); });
}

matrix_editor::~matrix_editor() {
    session_.ui().unregister_editor(handle_);
}

std::string matrix_editor::text() const {
    const QString t = text_->toPlainText();
    const QByteArray bytes = latin1_ ? t.toLatin1() : t.toUtf8();
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

void matrix_editor::put_text(const std::string& text) {
    // A text that is not UTF-8 (an older file) is shown byte by byte and saved back so.
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString t = utf8.decode(QByteArrayView(text.data(), qsizetype(text.size())));
    latin1_ = utf8.hasError();
    if (latin1_) t = QString::fromLatin1(text.data(), qsizetype(text.size()));
    text_->setPlainText(t);
    text_->document()->setModified(false);
    text_->moveCursor(QTextCursor::Start);
}

void matrix_editor::set_translating(bool on) {
    translating_ = on;
    generate_->setEnabled(!on);
    test_->setEnabled(!on);
    cancel_->setEnabled(!on);
}

void matrix_editor::translate(int message) {
    if (translating_) return;
    application& app = session_.app();
    if (app.closed() || !app.has_command(message)) return;
    worker_message m(message);
    // The worker gets its own copy of the whole text, however long it is.
    m.text = text();
    m.editor = handle_;
    set_translating(true);
    app.post(std::move(m));
}

void matrix_editor::translation_ended() {
    set_translating(false);
}

void matrix_editor::set_status(const QString& text) {
    QString t = text;
    while (t.endsWith('\n') || t.endsWith('\r')) t.chop(1);
    status_->setText(t);
    status_->setCursorPosition(0);
}

void matrix_editor::update_cursor_line() {
    cursor_->setText(QString::number(text_->textCursor().blockNumber()));
}

void matrix_editor::save() {
    if (save_editor_text(session_, text_name(session_), text(), this))
        text_->document()->setModified(false);
}

void matrix_editor::load() {
    if (const std::optional<std::string> t = load_editor_text(session_, text_name(session_), this))
        put_text(*t);
    else
        write_protocol(":-( no text");
}

void matrix_editor::keyPressEvent(QKeyEvent* event) {
    update_cursor_line();
    program_dialog::keyPressEvent(event);
}

void matrix_editor::closeEvent(QCloseEvent* event) {
    // While the worker translates, the editor stays, as its "cancel" is disabled then.
    if (translating_) {
        event->ignore();
        return;
    }
    program_dialog::closeEvent(event);
}

void matrix_editor::reject() {
    if (translating_) return;
    // A text typed since it was loaded or saved is not thrown away without asking.
    if (text_->document()->isModified() &&
        !session_.ui().ask_yes_no("The text was changed and not saved.\nClose the editor and "
                                  "lose the changes?",
                                  "Quorvane"))
        return;
    program_dialog::reject();
    deleteLater();
}

matrix_editor* open_matrix_editor(desktop_session& session, QWidget* parent) {
    auto* editor = new matrix_editor(session, parent);
    editor->show();
    return editor;
}

std::optional<std::string> load_editor_text(desktop_session& session, const std::string& initial,
                                            QWidget* owner) {
    file_selection block = make_file_selection(initial, "load text");
    if (!choose_file(session.ui(), &block, owner)) {
        write_protocol(":-( file not loaded");
        return std::nullopt;
    }
    const std::string name = field_text(block.name);
    std::uint64_t length = 0;
    file_ptr f = open_regular_file(name.c_str(), &length);
    if (!f) {
        report_file_error(":-(( can't open file", errno);
        return std::nullopt;
    }
    std::string text;
    try {
        text.resize(std::size_t(length));
    } catch (const std::bad_alloc&) {
        write_protocol(":-(( no Mem");
        return std::nullopt;
    }
    errno = 0;
    // One block of the whole length: an empty file is no text either.
    if (length == 0 || std::fread(text.data(), std::size_t(length), 1, f.get()) != 1) {
        report_file_error(":-(( fread error", errno);
        return std::nullopt;
    }
    f.reset();
    write_protocol(":-) file loaded");
    return text;
}

bool save_editor_text(desktop_session& session, const std::string& initial, const std::string& text,
                      QWidget* owner) {
    file_selection block = make_file_selection(initial, "save text");
    if (!choose_file(session.ui(), &block, owner)) {
        write_protocol(":-( file not saved");
        return false;
    }
    atomic_file f(field_text(block.name));
    if (!f.stream()) {
        report_file_error(":-(( can't open file", errno);
        return false;
    }
    // A text that was not written completely is not reported as saved, and the old file stays.
    if ((!text.empty() && !f.write(text.data(), text.size())) || !f.commit()) {
        report_file_error(":-(( fread error", errno);
        return false;
    }
    write_protocol(":-) file saved");
    return true;
}

} // namespace qv
