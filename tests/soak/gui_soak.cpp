// Soak run of the desktop program: opens and closes graphics windows of a 1024-channel spectrum
// (through the worker's show request, as the program does) and prints the resident memory after
// the first and after every further block of windows, which must stay flat.
// Usage: QT_QPA_PLATFORM=offscreen gui_soak [WINDOWS]
#include <QApplication>
#include <cstdio>
#include <fstream>
#include <string>

#include "gui/desktop.h"
#include "gui/windows/graphics_window.h"
#include "shell/command_table.h"

namespace {

long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int windows = argc > 1 ? std::atoi(argv[1]) : 1000;
    qv::desktop_options options;
    options.par_path = "/nonexistent.par";
    qv::desktop_session session(std::move(options));
    qv::spectrum_ptr s = qv::new_spectrum(1024);
    for (int i = 1; i <= 1024; ++i) s->vect_y->vector[i] = 1000.0 / i;
    session.app().ws().set_input_spectrum(std::move(s));
    for (int k = 1; k <= windows; ++k) {
        std::future<bool> done = session.app().post(qv::msg::show_input);
        while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
            QApplication::processEvents();
        for (qv::graphics_window* w : session.ui().windows()) w->close();
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (k == 1 || k % (windows / 10 > 0 ? windows / 10 : 1) == 0)
            std::printf("%5d windows opened and closed: resident %ld KiB, %zu open\n", k,
                        resident_kib(), session.ui().windows().size());
    }
    session.close();
    return 0;
}
