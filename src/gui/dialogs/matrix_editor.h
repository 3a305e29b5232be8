// The matrix-definition editor (dialog 400, "generate response matrix"), modeless: the text of
// a matrix definition, "test" and "generate" that hand a copy of it to the worker, the status
// line that the translator writes, the cursor's line, and the load and save of texts.
#pragma once

#include <QPointer>
#include <optional>
#include <string>

#include "gui/dialogs/dialog_support.h"
#include "model/ui_services.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace qv {

class desktop_session;

class matrix_editor : public program_dialog {
    Q_OBJECT
public:
    matrix_editor(desktop_session& session, QWidget* parent);
    ~matrix_editor() override;

    // The handle under which the worker's notices reach this editor.
    editor_handle handle() const { return handle_; }

    QPlainTextEdit* text_edit() const { return text_; }
    QLineEdit* status_line() const { return status_; }
    QLabel* cursor_line() const { return cursor_; }

    // The whole text, as the worker and the files take it; put_text replaces it.
    std::string text() const;
    void put_text(const std::string& text);

    // The buttons' actions.
    void translate(int message); // 4121 "generate" or 4122 "test"
    void translation_ended();    // the worker's notice: the buttons come back
    void save();
    void load();
    void update_cursor_line();
    void set_status(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void set_translating(bool on);

    desktop_session& session_;
    editor_handle handle_;
    bool latin1_ = false; // the text came from a file that is not UTF-8: saved back as it came
    bool translating_ = false;
    QPlainTextEdit* text_;
    QPushButton *generate_, *test_, *cancel_;
    QLabel* cursor_;
    QLineEdit* status_;
};

// Command 57: a new, empty editor over parent, shown and left running; it goes when the user
// ends it. Returns it.
matrix_editor* open_matrix_editor(desktop_session& session, QWidget* parent);

// Reads the text of a file the user chooses (title "load text"), or nothing after its
// message: ":-( file not loaded", ":-(( can't open file", ":-(( seek error", ":-(( no Mem",
// ":-(( fread error" (an empty file too); ":-) file loaded" on success.
std::optional<std::string> load_editor_text(desktop_session& session, const std::string& initial,
                                            QWidget* owner);
// Writes text to a file the user chooses (title "save text"): ":-) file saved", or
// ":-( file not saved", ":-(( can't open file", ":-(( fread error"; true when it was saved.
bool save_editor_text(desktop_session& session, const std::string& initial, const std::string& text,
                      QWidget* owner);

} // namespace qv
