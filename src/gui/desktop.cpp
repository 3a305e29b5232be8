#include "gui/desktop.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QIcon>
#include <QImage>
#include <QMenuBar>
#include <QPainter>
#include <QTimer>
#include <clocale>
#include <cstdio>
#include <cstring>

#include "core/atomic_file.h"
#include "core/data_files.h"
#include "core/protocol.h"
#include "core/version.h"
#include "files/spectrum_ascii.h"
#include "files/target_spectrum.h"
#include "gui/dialogs/dialogs.h"
#include "gui/windows/graphics_window.h"
#include "gui/windows/main_window.h"

// The resources live in a static library: nothing else would pull them into the program. The
// macro must stand outside any namespace.
static void init_desktop_resources() {
    Q_INIT_RESOURCE(resources);
}

namespace qv {

desktop_session::desktop_session(desktop_options options)
    : dialogs_(std::move(options.dialogs)), protocol_capacity_(options.protocol_capacity),
      help_(options.use_help ? help_system::create() : nullptr), app_(ui_) {
    // The toolkit took the user's locale for the whole process; numbers in the protocol and in
    // every file are written in the C conventions (a point as the decimal separator).
    std::setlocale(LC_NUMERIC, "C");
    init_desktop_resources();
    // Every window of the program carries its icon.
    QApplication::setWindowIcon(QIcon(":/quorvane/quorvane.png"));
    ui_.attach(*this);
    if (options.commands) options.commands(app_.commands());
    // The parameter file and the worker; their messages reach only the error stream, since the
    // protocol window does not exist yet.
    app_.start(options.par_path);
    window_ = std::make_unique<main_window>(*this);
}

desktop_session::~desktop_session() {
    close();
    window_.reset();
}

void desktop_session::close() {
    if (closed_) return;
    closed_ = true;
    // Sets the cancel flag before it waits for the worker, so a worker waiting for this thread
    // (a show request, a file dialog) gives up instead of deadlocking.
    app_.close();
    ui_.close_all_windows();
    if (help_) help_->close();
}

namespace {

// The windows as they stand, each under a title bar, on a plain desktop.
QImage compose_desktop(const std::vector<QWidget*>& windows, QSize screen) {
    QImage image(screen, QImage::Format_RGB32);
    image.fill(QColor(0x3a, 0x5a, 0x80));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const int bar = 24;
    const QIcon icon = QApplication::windowIcon();
    for (QWidget* w : windows) {
        const QRect r = w->geometry();
        const QRect frame(r.x() - 1, r.y() - bar - 1, r.width() + 2, r.height() + bar + 2);
        p.fillRect(frame.adjusted(3, 3, 3, 3), QColor(0, 0, 0, 60));
        p.fillRect(frame, QColor(0xd6, 0xdb, 0xe4));
        p.fillRect(QRect(r.x(), r.y() - bar, r.width(), bar), QColor(0x2b, 0x4a, 0x8a));
        icon.paint(&p, QRect(r.x() + 4, r.y() - bar + 4, 16, 16));
        p.setPen(Qt::white);
        QFont f = QApplication::font();
        f.setBold(true);
        p.setFont(f);
        p.drawText(QRect(r.x() + 26, r.y() - bar, r.width() - 30, bar),
                   Qt::AlignVCenter | Qt::AlignLeft, w->windowTitle());
        p.drawImage(r.topLeft(), w->grab().toImage());
    }
    return image;
}

// --screenshot: a logarithmic and a linear window from the worker's show requests, beside the
// main window, saved as a picture; then the close sequence. False when the examples are missing.
bool take_screenshot(desktop_session& session, const QString& path) {
    // The example measurement that ships with the program: a Cs-137 spectrum of the CdTe
    // detector and the fluence it was made from.
    const std::string measured = find_data_file("examples", "cs137.asc");
    const std::string fluence = find_data_file("examples", "cs137-true.dat");
    spectrum_ptr input = measured.empty() ? nullptr : read_target_spectrum(measured.c_str());
    spectrum_ptr output = fluence.empty() ? nullptr : read_spectrum_ascii(fluence.c_str(), 0);
    if (!input || !output) {
        std::fprintf(stderr, "quorvane: the example spectra were not found\n");
        return false;
    }
    application& app = session.app();
    app.ws().set_input_spectrum(std::move(input));
    app.ws().set_output_spectrum(std::move(output));
    app.post(msg::show_input);  // logarithmic
    app.post(msg::show_output); // linear
    auto* poll = new QTimer(&session.window());
    auto* clock = new QElapsedTimer;
    clock->start();
    QObject::connect(poll, &QTimer::timeout, poll, [&session, path, poll, clock] {
        std::vector<graphics_window*> shown = session.ui().windows();
        if (shown.size() < 2 && clock->elapsed() < 10000) return;
        poll->stop();
        main_window& main = session.window();
        // Beside the graphics windows, at the size the picture has room for.
        main.resize(500, 300);
        main.move(24, 40);
        for (std::size_t k = 0; k < shown.size(); ++k) {
            shown[k]->move(548, 40 + int(k) * 432);
            shown[k]->command(56); // integrate: a protocol line for each
        }
        main.protocol()->flush();
        QTimer::singleShot(300, &main, [&session, path, shown, clock] {
            session.window().protocol()->flush();
            std::vector<QWidget*> all = {&session.window()};
            for (auto* w : shown) all.push_back(w);
            const QImage picture = compose_desktop(all, QSize(1172, 904));
            const bool ok = picture.save(path, "PNG");
            std::fprintf(stderr, "%s %s\n", ok ? "screenshot written:" : "screenshot failed:",
                         path.toLocal8Bit().constData());
            delete clock;
            session.window().close();
        });
    });
    poll->start(50);
    return true;
}

} // namespace

int run_desktop(int argc, char** argv) {
    ignore_file_size_signal(); // a write beyond ulimit -f fails and is reported
    // Before the application object, which needs a display.
    for (int k = 1; k < argc; ++k) {
        if (std::strcmp(argv[k], "--par") == 0 || std::strcmp(argv[k], "--screenshot") == 0) {
            ++k; // their operand
        } else if (std::strcmp(argv[k], "--version") == 0) {
            std::printf("%s\n", version_line("quorvane").c_str());
            return 0;
        }
    }
    QApplication qapp(argc, argv);
    QApplication::setApplicationName("quorvane");

    desktop_options options;
    options.dialogs = program_dialogs();
    QString screenshot;
    for (int k = 1; k < argc; ++k) {
        const char* arg = argv[k];
        if (std::strcmp(arg, "--par") == 0 && k + 1 < argc) {
            options.par_path = argv[++k];
        } else if (std::strcmp(arg, "--screenshot") == 0 && k + 1 < argc) {
            screenshot = QString::fromLocal8Bit(argv[++k]);
        } else {
            std::fprintf(stderr,
                         "usage: quorvane [--par FILE] [--screenshot FILE.png] [--version]\n");
            return 1;
        }
    }

    desktop_session session(std::move(options));
    main_window& window = session.window();
    QObject::connect(&window, &main_window::session_closed, &qapp, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    window.show();
    if (!screenshot.isEmpty() && !take_screenshot(session, screenshot)) return 1;
    const int status = qapp.exec();
    session.close();
    return status;
}

} // namespace qv
