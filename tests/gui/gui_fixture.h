// Test helpers for the desktop program: a session in a fresh working directory, modal dialogs
// answered from a timer, and the protocol window's lines.
#pragma once

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>

#include "gui/desktop.h"
#include "gui/windows/main_window.h"
#include "gui/windows/protocol_window.h"

namespace qv::test {

// The program's settings (recent files, remembered folders) of a test program go to a folder of
// its own, made before the application object, never to the user's configuration.
struct isolated_settings {
    QTemporaryDir dir;
    isolated_settings() {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path()));
        for (QSettings::Format f : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(f, QSettings::UserScope, dir.path());
    }
};
inline isolated_settings settings_of_the_tests;

// Runs act on the next modal dialog that opens (a message box, a file dialog, the examiner).
inline void on_next_modal(std::function<void(QWidget*)> act, int timeout_ms = 10000) {
    auto* timer = new QTimer;
    const auto start = std::chrono::steady_clock::now();
    QObject::connect(timer, &QTimer::timeout, [timer, act, start, timeout_ms] {
        QWidget* modal = QApplication::activeModalWidget();
        const bool late =
            std::chrono::steady_clock::now() - start > std::chrono::milliseconds(timeout_ms);
        if (!modal && !late) return;
        timer->stop();
        timer->deleteLater();
        if (modal) act(modal);
    });
    timer->start(10);
}

// Confirms a file dialog with a name. The name goes into the name field itself: selectFile()
// leaves that field alone while it has the focus, which depends on when the window got active.
// A dialog without that field is rejected (nothing waits on it) and the test fails.
inline void confirm_file_dialog(QFileDialog* dialog, const QString& name) {
    auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
    if (!edit) {
        static_cast<QDialog*>(dialog)->reject();
        QFAIL("the file dialog has no name field");
    }
    edit->setText(name);
    static_cast<QDialog*>(dialog)->accept();
}

// The control of a window or dialog by its id (objectName "control_<id>"); a missing control
// ends the test program with its id and the window's name.
template <class T>
T* control(QWidget* w, int id) {
    T* c = w->findChild<T*>(QStringLiteral("control_%1").arg(id));
    if (!c) qFatal("control_%d is missing in %s", id, qPrintable(w->objectName()));
    return c;
}

// The protocol window's lines, top to bottom, after the queued lines went in.
inline QStringList protocol_lines(main_window& w) {
    w.protocol()->flush();
    return w.protocol()->toPlainText().split('\n');
}

// Each test in a working directory of its own, without "standard.par".
struct scratch_directory {
    QTemporaryDir dir;
    QString previous = QDir::currentPath();
    scratch_directory() { QDir::setCurrent(dir.path()); }
    ~scratch_directory() { QDir::setCurrent(previous); }
    QString file(const QString& name) const { return dir.filePath(name); }
};

inline std::unique_ptr<desktop_session> make_session(desktop_options options = {}) {
    auto s = std::make_unique<desktop_session>(std::move(options));
    s->window().show();
    return s;
}

// A vector of the given values.
inline vector_ptr vector_of(std::initializer_list<double> values) {
    vector_ptr v = new_vector_inf(int(values.size()));
    int i = 1;
    for (double x : values) v->vector[i++] = x;
    return v;
}

inline std::vector<double> values_of(const vector_inf* v) {
    std::vector<double> out;
    if (!v || v->count <= 0) return out;
    const double* first = v->vector.data();
    out.reserve(std::size_t(v->count));
    for (int i = 0; i < v->count; ++i) out.push_back(first[i]);
    return out;
}

} // namespace qv::test
