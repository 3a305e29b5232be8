#include "gui/windows/graphics_window.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QShortcut>
#include <QWindow>
#include <new>

#include "core/protocol.h"
#include "files/instrument_spectrum.h"
#include "files/spectrum_ascii.h"
#include "files/spectrum_file.h"
#include "files/target_spectrum.h"
#include "gui/desktop.h"
#include "gui/help.h"
#include "gui/windows/matrix_examiner.h"
#include "gui/windows/menus.h"
#include "gui/windows/print_plot.h"
#include "gui/windows/qpainter_canvas.h"
#include "peaks/peak_table.h"
#include "plot/painter.h"

namespace qv {

std::unique_ptr<graf_inf> new_graf_inf(int n) {
    try {
        auto g = std::make_unique<graf_inf>();
        g->spectrum = new_spectrum(n);
        if (!g->spectrum) {
            write_protocol(":-(( no Mem");
            return nullptr;
        }
        return g;
    } catch (const std::bad_alloc&) {
        write_protocol(":-(( no Mem");
        return nullptr;
    }
}

matrix_handle matrix_by_id(const workspace& ws, int matrix_id) {
    switch (matrix_id) {
    case 38:
        return ws.response_matrix();
    case 39:
        return ws.matrix_u();
    case 40:
        return ws.matrix_v();
    }
    return nullptr;
}

spectrum_ptr matrix_line(const matrix_inf& m, bool column_mode, int k) {
    const int limit = column_mode ? m.spalten : m.zeilen;
    if (k < 1 || k > limit) {
        // The matrix may have been replaced by a smaller one since the index was chosen.
        write_protocolf(":-( %s %d is not in the matrix (1 .. %d)", column_mode ? "column" : "row",
                        k, limit);
        return nullptr;
    }
    const int n = column_mode ? m.zeilen : m.spalten;
    spectrum_ptr s = new_spectrum(n);
    if (!s) {
        write_protocol(":-(( no Mem");
        return nullptr;
    }
    for (int i = 1; i <= n; ++i) {
        s->vect_x->vector[i] = i;
        s->vect_y->vector[i] = column_mode ? m.matrix[i][k] : m.matrix[k][i];
    }
    return s;
}

plot_widget::plot_widget(QWidget* parent) : QWidget(parent) {
    setObjectName("client");
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(120, 80);
}

void plot_widget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    qpainter_canvas canvas(painter, width(), height());
    const vector_inf* y = g_ && g_->spectrum ? g_->spectrum->vect_y.get() : nullptr;
    if (y && !g_->peak_marks.empty()) {
        const plot_band band{g_->band_lower.get(), g_->band_upper.get()};
        plot_axes axes;
        axes.markers = &g_->peak_marks;
        paint_plot(canvas, y, g_->logarithmic, band.lower && band.upper ? &band : nullptr, axes);
        return;
    }
    if (y && g_->band_lower && g_->band_upper) {
        paint_plot(canvas, y, g_->logarithmic,
                   plot_band{g_->band_lower.get(), g_->band_upper.get()});
        return;
    }
    paint_plot(canvas, y, g_ ? g_->logarithmic : 1);
}

graphics_window::graphics_window(desktop_session& session, std::unique_ptr<graf_inf> g)
    : QMainWindow(nullptr), session_(session), g_(std::move(g)) {
    setObjectName("graphics_window");
    // A title bar with its close button, a sizing border and the menu: no minimise or maximise
    // buttons.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setAttribute(Qt::WA_DeleteOnClose);
    plot_ = new plot_widget(this);
    plot_->set_record(g_.get());
    setCentralWidget(plot_);
    menuBar()->setObjectName("menu_1002");
    actions_ = build_menu_bar(menuBar(), graphics_menu(), graphics_accelerators(),
                              [this](int id) { command(id); });
    // Items whose dialogs this build lacks.
    if (!session_.dialogs().filter) actions_.at(33)->setEnabled(false);
    if (!session_.dialogs().about) actions_.at(23)->setEnabled(false);
    install_menu_help(menuBar(), [this](int id) { show_item_help(id); });
    auto* f1 = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(f1, &QShortcut::activated, this, [this] { show_help(graphics_extended_help); });
    setWindowTitle(QString::fromUtf8(g_ ? g_->title.c_str() : ""));
}

graphics_window::~graphics_window() = default;

QAction* graphics_window::action(int id) const {
    auto it = actions_.find(id);
    return it == actions_.end() ? nullptr : it->second;
}

const vector_inf* graphics_window::values() const {
    return g_ && g_->spectrum ? g_->spectrum->vect_y.get() : nullptr;
}

void graphics_window::replace_spectrum(spectrum_ptr s) {
    if (!g_) {
        write_protocol(":-(( no g_inf");
        return;
    }
    if (!s) return;
    g_->spectrum = std::move(s);
    g_->band_lower.reset();
    g_->band_upper.reset();
    g_->peak_marks.clear();
    plot_->update();
}

void graphics_window::mark_peaks() {
    if (!g_->peak_marks.empty()) {
        g_->peak_marks.clear();
        plot_->update();
        return;
    }
    const vector_inf* y = g_->spectrum ? g_->spectrum->vect_y.get() : nullptr;
    if (!y) return;
    std::vector<double> counts(static_cast<std::size_t>(y->count));
    for (int i = 1; i <= y->count; ++i) counts[std::size_t(i - 1)] = y->vector[i];
    // The input spectrum's calibration, when the window shows its counts.
    const workspace_items items = session_.app().ws().items();
    const std::vector<double>* calibration = nullptr;
    if (items.input_spectrum && items.input_spectrum->channels == y->count) {
        bool same = true;
        for (int i = 1; i <= y->count && same; ++i)
            same = items.input_spectrum->vect_y->vector[i] == y->vector[i];
        if (same) calibration = usable_calibration(items.input_metadata.get(), y->count);
    }
    const std::vector<found_peak> peaks = find_peaks(counts, {}, calibration);
    for (const found_peak& p : peaks)
        g_->peak_marks.push_back({p.centroid + 0.5, p.energy
                                                        ? format_text("%.1f keV", *p.energy)
                                                        : format_text("%.1f", p.centroid + 0.5)});
    write_protocolf(":-) %zu peaks marked", peaks.size());
    plot_->update();
}

void graphics_window::command(int id) {
    if (!g_ && id != 27) {
        write_protocol(":-(( no g_inf");
        return;
    }
    ui_services& ui = session_.ui();
    if (run_help_menu_item(id, session_.help(), [this](int panel) { show_help(panel); })) return;
    switch (id) {
    case 27: // "Close F4": posted, as a close request from outside would be
        QMetaObject::invokeMethod(this, "close", Qt::QueuedConnection);
        break;
    case 29:
        g_->logarithmic = 0;
        plot_->update();
        break;
    case 28:
        g_->logarithmic = 1;
        plot_->update();
        break;
    case 33:
        if (session_.dialogs().filter) session_.dialogs().filter(*this);
        break;
    case 56:
        write_protocolf(":-O vector_integral %le", vector_integral(values()));
        break;
    case 58:
        if (g_->spectrum) diff_vector(g_->spectrum->vect_y.get());
        g_->peak_marks.clear();
        plot_->update();
        break;
    case 2400:
        mark_peaks();
        break;
    case 5:
    case 42:
    case 6:
        import_spectrum(id);
        break;
    case 8:
        export_spectrum_ascii(ui, session_.app().record().get(), g_->spectrum.get());
        break;
    case 7:
        save_spectrum_file(ui, session_.app().record().get(), g_->spectrum.get());
        break;
    case 38:
    case 39:
    case 40:
        examine_matrix(id);
        break;
    case 41:
        run_print_dialog(*this, session_);
        break;
    case 23:
        if (session_.dialogs().about) session_.dialogs().about(this);
        break;
    }
}

void graphics_window::import_spectrum(int id) {
    const to_do_list record = session_.app().record().get();
    ui_services& ui = session_.ui();
    loaded_spectrum loaded = id == 5    ? import_target_spectrum(ui, record)
                             : id == 42 ? import_spectrum_ascii(ui, record)
                                        : load_spectrum_file(ui, record);
    if (loaded.spectrum) {
        replace_spectrum(std::move(loaded.spectrum));
        return;
    }
    if (id == 42) {
        write_protocol(":-(( Origin spectrum not loaded");
        plot_->update();
    }
}

void graphics_window::examine_matrix(int matrix_id) {
    if (!g_) {
        write_protocol(":-(( no g_inf");
        return;
    }
    const matrix_handle m = matrix_by_id(session_.app().ws(), matrix_id);
    if (!m) {
        QMessageBox box(QMessageBox::Warning, "Oh No!", "This matrix is not available",
                        QMessageBox::Ok, this);
        box.setObjectName("message_box");
        box.exec();
        return;
    }
    spectrum_ptr s = matrix_line(*m, true, 1);
    if (!s) return;
    g_->line_index = 1;
    g_->is_matrix = 1;
    g_->column_mode = 0;
    g_->matrix_id = matrix_id;
    g_->spectrum = std::move(s);
    plot_->update();
    run_examiner();
}

void graphics_window::run_examiner() {
    if (!g_) return;
    matrix_examiner examiner(*this, *g_, session_);
    examiner.exec();
}

void graphics_window::show_help(int panel) {
    help_system* help = session_.help();
    if (!help) return;
    if (!help->display_panel(panel)) session_.ui().run_message_box("There was an !", "Quorvane");
}

void graphics_window::show_item_help(int id) {
    help_system* help = session_.help();
    if (!help) return;
    if (auto panel = graphics_help_panel(id)) {
        help->display_panel(*panel);
        return;
    }
    session_.ui().run_message_box("No Help available for this topic!", "Quorvane");
    help->display_panel(graphics_extended_help);
}

void graphics_window::show_on_top() {
    keep_active_ = QApplication::activeWindow();
    shown_unexposed_ = true;
    setAttribute(Qt::WA_ShowWithoutActivating);
    show();
    raise();
    if (QWindow* native = windowHandle()) native->installEventFilter(this);
}

bool graphics_window::event(QEvent* event) {
    // A platform that activates every window it shows (whatever the window asks for) does so
    // before the window is first drawn, so before a user could have clicked it: the window
    // that had the keyboard gets it back.
    if (event->type() == QEvent::WindowActivate && shown_unexposed_) {
        shown_unexposed_ = false;
        if (keep_active_ && keep_active_ != this && keep_active_->isVisible() &&
            !QApplication::activeModalWidget())
            keep_active_->activateWindow();
        keep_active_ = nullptr;
    }
    return QMainWindow::event(event);
}

bool graphics_window::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Expose && watched == windowHandle() &&
        windowHandle()->isExposed()) {
        shown_unexposed_ = false;
        keep_active_ = nullptr;
        windowHandle()->removeEventFilter(this);
    }
    return QMainWindow::eventFilter(watched, event);
}

void show_matrix(desktop_session& session, int matrix_id, const char* title) {
    if (!title) {
        write_protocol(":-(( Parameter mismatch");
        return;
    }
    const matrix_handle m = matrix_by_id(session.app().ws(), matrix_id);
    if (!m) {
        session.ui().run_message_box("This Matrix is not available", "Quorvane");
        return;
    }
    std::unique_ptr<graf_inf> g = new_graf_inf(m->zeilen);
    if (!g) {
        write_protocol(":-(( no graf_inf");
        return;
    }
    g->is_matrix = 1;
    g->matrix_id = matrix_id;
    g->column_mode = 0;
    g->line_index = 1;
    for (int i = 1; i <= m->zeilen; ++i) {
        g->spectrum->vect_x->vector[i] = i;
        g->spectrum->vect_y->vector[i] = m->matrix[i][1];
    }
    g->title = title;
    // Opened from the message loop, like any window request; its examiner runs there.
    auto holder = std::make_shared<std::unique_ptr<graf_inf>>(std::move(g));
    desktop_ui* ui = &session.ui();
    QMetaObject::invokeMethod(
        ui, [ui, holder] { ui->open_graphics_window(std::move(*holder)); }, Qt::QueuedConnection);
}

} // namespace qv
