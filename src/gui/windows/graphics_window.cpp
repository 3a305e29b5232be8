#include "gui/windows/graphics_window.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QRubberBand>
#include <QShortcut>
#include <QStatusBar>
#include <QWheelEvent>
#include <QWindow>
#include <algorithm>
#include <cmath>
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
#include "plot/plot_layout.h"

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

plot_axes axes_of(const graf_inf& g) {
    return {g.axis ? &g.axis->energies : nullptr,
            g.x_axis_title.empty() ? std::string_view(energy_axis_title)
                                   : std::string_view(g.x_axis_title),
            g.axis ? std::string_view(g.axis->y_title) : std::string_view(), g.tick_step};
}

void paint_record(plot_canvas& canvas, const graf_inf* g) {
    const vector_inf* y = g && g->spectrum ? g->spectrum->vect_y.get() : nullptr;
    const plot_band band{g ? g->band_lower.get() : nullptr, g ? g->band_upper.get() : nullptr};
    const plot_band* with_band = y && band.lower && band.upper ? &band : nullptr;
    // The peaks marked on the curve ("mark peaks"), over the channels or the energies.
    const std::vector<plot_marker>* marks = y && !g->peak_marks.empty() ? &g->peak_marks : nullptr;
    if (y && !g->overlays.empty()) {
        static constexpr plot_colour colours[] = {plot_colour::green, plot_colour::violet,
                                                  plot_colour::orange, plot_colour::blue};
        std::vector<plot_overlay> curves;
        for (std::size_t k = 0; k < g->overlays.size(); ++k)
            curves.push_back({g->overlays[k].values.get(), colours[k % std::size(colours)],
                              g->overlays[k].name});
        const bool energies = g->axis && g->axis->energies.size() == std::size_t(y->count);
        plot_axes axes = energies ? axes_of(*g) : plot_axes{};
        axes.markers = marks;
        paint_plot(canvas, y, g->logarithmic, with_band, energies || marks ? &axes : nullptr,
                   plot_overlays{g->title, curves});
        return;
    }
    if (y && g->axis && g->axis->energies.size() == std::size_t(y->count)) {
        plot_axes axes = axes_of(*g);
        axes.markers = marks;
        paint_plot(canvas, y, g->logarithmic, with_band, axes);
        return;
    }
    if (marks) {
        plot_axes axes;
        axes.markers = marks;
        paint_plot(canvas, y, g->logarithmic, with_band, axes);
        return;
    }
    if (with_band) {
        paint_plot(canvas, y, g->logarithmic, band);
        return;
    }
    paint_plot(canvas, y, g ? g->logarithmic : 1);
}

namespace {

// A vector of the elements first..last of v.
vector_ptr slice(const vector_inf* v, int first, int last) {
    if (!v || first < 1 || last > v->count || last < first) return nullptr;
    vector_ptr out = new_vector_inf(last - first + 1);
    if (!out) return nullptr;
    for (int i = first; i <= last; ++i) out->vector[i - first + 1] = v->vector[i];
    return out;
}

// 1, 2 or 5 times a power of ten, about a sixth of n.
int tick_step_for(int n) {
    const double raw = std::max(1.0, n / 6.0);
    const double decade = std::pow(10.0, std::floor(std::log10(raw)));
    const double m = raw / decade;
    return std::max(1, int((m < 2 ? 1 : m < 5 ? 2 : 5) * decade));
}

} // namespace

std::unique_ptr<graf_inf> view_of(const graf_inf& g, int first, int last) {
    const vector_inf* y = g.spectrum ? g.spectrum->vect_y.get() : nullptr;
    if (!y || first < 1 || last > y->count || last <= first) return nullptr;
    auto v = std::make_unique<graf_inf>();
    v->spectrum = new_spectrum(last - first + 1);
    if (!v->spectrum) return nullptr;
    for (int i = first; i <= last; ++i) {
        v->spectrum->vect_x->vector[i - first + 1] = g.spectrum->vect_x->vector[i];
        v->spectrum->vect_y->vector[i - first + 1] = y->vector[i];
    }
    v->band_lower = slice(g.band_lower.get(), first, last);
    v->band_upper = slice(g.band_upper.get(), first, last);
    if (!v->band_lower || !v->band_upper) v->band_lower.reset(), v->band_upper.reset();
    v->logarithmic = g.logarithmic;
    v->title = g.title;
    // The marked peaks inside the view, at their places in it.
    for (const plot_marker& m : g.peak_marks)
        if (m.channel >= first && m.channel <= last)
            v->peak_marks.push_back({m.channel - (first - 1), m.label});
    for (const graf_inf::overlay& o : g.overlays)
        if (vector_ptr part = slice(o.values.get(), first, last))
            v->overlays.push_back({std::move(part), o.name});
    plot_axis axis;
    if (g.axis && g.axis->energies.size() == std::size_t(y->count)) {
        axis.energies.assign(g.axis->energies.begin() + (first - 1),
                             g.axis->energies.begin() + last);
        axis.y_title = g.axis->y_title;
    } else {
        // The channels of the whole record label the axis.
        for (int i = first; i <= last; ++i) axis.energies.push_back(i);
        v->x_axis_title = "channel";
    }
    v->axis = std::move(axis);
    v->tick_step = tick_step_for(last - first + 1);
    return v;
}

plot_widget::plot_widget(graphics_window* window) : QWidget(window), window_(window) {
    setObjectName("client");
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(120, 80);
    setMouseTracking(true);
}

void plot_widget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    qpainter_canvas canvas(painter, width(), height());
    paint_record(canvas, window_->shown_record());
}

int plot_widget::channel_at(int x) const {
    const graf_inf* shown = window_->shown_record();
    const vector_inf* y = shown && shown->spectrum ? shown->spectrum->vect_y.get() : nullptr;
    if (!y) return 0;
    const auto layout =
        make_plot_layout(plot_area_of(0, 0, width(), height()), *y, shown->logarithmic != 0);
    if (!layout || x < layout->area.x0 - 2 || x > layout->xr + 2) return 0;
    // The point whose pixel is nearest.
    const double at = layout->xs > 0 ? (x - layout->area.x0) / layout->xs + 1.0 : 1.0;
    int i = std::clamp(int(std::lround(at)), 1, layout->n);
    for (int k : {i - 1, i + 1})
        if (k >= 1 && k <= layout->n &&
            std::abs(layout->x_of(k) - x) < std::abs(layout->x_of(i) - x))
            i = k;
    return window_->view_first() + i - 1;
}

void plot_widget::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    drag_from_ = int(event->position().x());
    if (!band_) band_ = new QRubberBand(QRubberBand::Rectangle, this);
    band_->setGeometry(QRect(drag_from_, 0, 1, height()));
    band_->show();
}

void plot_widget::mouseMoveEvent(QMouseEvent* event) {
    const int x = int(event->position().x());
    if (drag_from_ >= 0 && band_)
        band_->setGeometry(
            QRect(std::min(x, drag_from_), 0, std::abs(x - drag_from_) + 1, height()));
    window_->show_readout(channel_at(x));
}

void plot_widget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || drag_from_ < 0)
        return QWidget::mouseReleaseEvent(event);
    if (band_) band_->hide();
    const int x = int(event->position().x());
    const int from = drag_from_;
    drag_from_ = -1;
    // A click is no range.
    if (std::abs(x - from) < 4) return;
    const int a = channel_at(std::min(from, x)), b = channel_at(std::max(from, x));
    const int first = a ? a : window_->view_first();
    const int last = b ? b : window_->view_last();
    if (last > first) window_->set_view(first, last);
}

void plot_widget::mouseDoubleClickEvent(QMouseEvent*) {
    window_->set_whole_view();
}

void plot_widget::wheelEvent(QWheelEvent* event) {
    const QPoint d = event->angleDelta();
    const int steps = (std::abs(d.y()) >= std::abs(d.x()) ? d.y() : d.x()) / 120;
    if (steps == 0) return;
    const int shown = window_->view_last() - window_->view_first() + 1;
    if ((event->modifiers() & Qt::ShiftModifier) || std::abs(d.x()) > std::abs(d.y())) {
        window_->pan(-steps * std::max(1, shown / 10));
    } else {
        const int about = channel_at(int(event->position().x()));
        window_->zoom(std::pow(0.8, steps), about ? about : (window_->view_first() + shown / 2));
    }
    event->accept();
}

void plot_widget::leaveEvent(QEvent*) {
    window_->show_readout(0);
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
    readout_ = new QLabel;
    readout_->setObjectName("readout");
    statusBar()->addWidget(readout_, 1);
    statusBar()->setSizeGripEnabled(false);
    menuBar()->setObjectName("menu_1002");
    actions_ = build_menu_bar(menuBar(), graphics_menu(), graphics_accelerators(),
                              [this](int id) { command(id); });
    // Items whose dialogs this build lacks.
    if (!session_.dialogs().filter) actions_.at(33)->setEnabled(false);
    if (!session_.dialogs().about) actions_.at(23)->setEnabled(false);
    install_menu_help(menuBar(), [this](int id) { show_item_help(id); });
    if (auto* overlay = menuBar()->findChild<QMenu*>("menu_overlay of"))
        connect(overlay, &QMenu::aboutToShow, this,
                [this, overlay] { fill_overlay_menu(overlay); });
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
    if (g_->axis && g_->axis->energies.size() != std::size_t(s->channels)) g_->axis.reset();
    const bool same_length = g_->spectrum && g_->spectrum->channels == s->channels;
    g_->spectrum = std::move(s);
    if (!same_length) {
        first_ = last_ = 0;
        g_->overlays.clear(); // they belong to values of the old length
    }
    view_.reset();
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

int graphics_window::view_first() const {
    return first_ > 0 ? first_ : 1;
}
int graphics_window::view_last() const {
    const vector_inf* y = values();
    return last_ > 0 ? last_ : y ? y->count : 1;
}

void graphics_window::set_view(int first, int last) {
    const vector_inf* y = values();
    if (!y || y->count < 2) return;
    first = std::clamp(first, 1, y->count);
    last = std::clamp(last, 1, y->count);
    if (last - first < 1) {
        // At least two channels: the one given and its neighbour.
        last = std::min(first + 1, y->count);
        first = last - 1;
    }
    if (first == 1 && last == y->count) first = last = 0;
    first_ = first;
    last_ = last;
    view_.reset();
    plot_->update();
}

void graphics_window::set_whole_view() {
    first_ = last_ = 0;
    view_.reset();
    plot_->update();
}

void graphics_window::zoom(double factor, int about) {
    const vector_inf* y = values();
    if (!y) return;
    const int first = view_first(), last = view_last();
    const double width = std::max(1.0, (last - first) * factor);
    const double share = last > first ? double(about - first) / (last - first) : 0.5;
    const int new_first = int(std::lround(about - share * width));
    int new_last = int(std::lround(new_first + width));
    if (new_last <= new_first) new_last = new_first + 1;
    // Out to the whole spectrum at most, shifted back inside it.
    if (new_last - new_first >= y->count - 1) return set_whole_view();
    const int shift = new_first < 1 ? 1 - new_first : new_last > y->count ? y->count - new_last : 0;
    set_view(new_first + shift, new_last + shift);
}

void graphics_window::pan(int channels) {
    const vector_inf* y = values();
    if (!y || (first_ == 0 && last_ == 0)) return;
    const int width = last_ - first_;
    const int first = std::clamp(first_ + channels, 1, y->count - width);
    set_view(first, first + width);
}

const graf_inf* graphics_window::shown_record() const {
    if (!g_ || (first_ == 0 && last_ == 0)) return g_.get();
    // Made afresh from the data each time: the filter dialog and the examiner change them in
    // place. Values that no longer reach the view show whole.
    view_ = view_of(*g_, first_, last_);
    if (!view_) first_ = last_ = 0;
    return view_ ? view_.get() : g_.get();
}

QString graphics_window::readout(int channel) const {
    const vector_inf* y = values();
    if (!y || channel < 1 || channel > y->count) return {};
    QString text = QStringLiteral("channel %1").arg(channel);
    if (g_->axis && g_->axis->energies.size() == std::size_t(y->count))
        text += QString::asprintf("   %.1f keV", g_->axis->energies[std::size_t(channel - 1)]);
    text += QString::asprintf("   %.4g", y->vector[channel]);
    if (g_->band_lower && g_->band_upper && g_->band_lower->count == y->count)
        text += QString::asprintf("   band %.4g to %.4g", g_->band_lower->vector[channel],
                                  g_->band_upper->vector[channel]);
    return text;
}

void graphics_window::show_readout(int channel) {
    readout_->setText(readout(channel));
}

bool graphics_window::add_overlay(const graphics_window& other) {
    const vector_inf* mine = values();
    const vector_inf* theirs = other.values();
    if (!g_ || !mine || !theirs || theirs->count != mine->count || &other == this) return false;
    vector_ptr copy = new_vector_inf(theirs->count);
    if (!copy) {
        write_protocol(":-(( no Mem");
        return false;
    }
    for (int i = 1; i <= theirs->count; ++i) copy->vector[i] = theirs->vector[i];
    g_->overlays.push_back({std::move(copy), other.windowTitle().toStdString()});
    view_.reset();
    plot_->update();
    return true;
}

void graphics_window::remove_overlays() {
    if (!g_) return;
    g_->overlays.clear();
    plot_->update();
}

void graphics_window::fill_overlay_menu(QMenu* menu) {
    menu->clear();
    const vector_inf* mine = values();
    for (graphics_window* other : session_.ui().windows()) {
        const vector_inf* theirs = other->values();
        if (other == this || !mine || !theirs || theirs->count != mine->count) continue;
        QAction* a = menu->addAction(other->windowTitle());
        a->setObjectName(
            QStringLiteral("overlay_%1").arg(other->property("window_handle").toULongLong()));
        QPointer<graphics_window> source = other;
        connect(a, &QAction::triggered, this, [this, source] {
            if (source) add_overlay(*source);
        });
    }
    if (menu->isEmpty()) menu->addAction("no other window of as many channels")->setEnabled(false);
}

void graphics_window::keyPressEvent(QKeyEvent* event) {
    // The keys of the mouse's zoom and pan: + and - zoom about the middle of the view, the
    // arrows pan by a quarter of it, Home shows every channel.
    const int first = view_first(), last = view_last();
    switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        zoom(0.5, (first + last) / 2);
        return;
    case Qt::Key_Minus:
        zoom(2.0, (first + last) / 2);
        return;
    case Qt::Key_Left:
        pan(-std::max(1, (last - first) / 4));
        return;
    case Qt::Key_Right:
        pan(std::max(1, (last - first) / 4));
        return;
    case Qt::Key_Home:
        set_whole_view();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void graphics_window::command(int id) {
    if (!g_ && id != 27) {
        write_protocol(":-(( no g_inf");
        return;
    }
    if (run_help_menu_item(id, session_.help(), [this](int panel) { show_help(panel); })) return;
    if (const auto it = actions().find(id); it != actions().end()) it->second(*this);
}

// The window procedure's commands beside the Help menu, by menu id.
const std::map<int, std::function<void(graphics_window&)>>& graphics_window::actions() {
    using w = graphics_window;
    static const std::map<int, std::function<void(graphics_window&)>> table = {
        // "Close F4": posted, as a close request from outside would be
        {27, [](w& g) { QMetaObject::invokeMethod(&g, "close", Qt::QueuedConnection); }},
        {2521, [](w& g) { g.remove_overlays(); }},
        {2400, [](w& g) { g.mark_peaks(); }},
        {29,
         [](w& g) {
             g.g_->logarithmic = 0;
             g.view_.reset();
             g.plot_->update();
         }},
        {28,
         [](w& g) {
             g.g_->logarithmic = 1;
             g.view_.reset();
             g.plot_->update();
         }},
        {33,
         [](w& g) {
             if (g.session_.dialogs().filter) g.session_.dialogs().filter(g);
         }},
        {56, [](w& g) { write_protocolf(":-O vector_integral %le", vector_integral(g.values())); }},
        {58,
         [](w& g) {
             if (g.g_->spectrum) diff_vector(g.g_->spectrum->vect_y.get());
             g.view_.reset();
             g.plot_->update();
         }},
        {5, [](w& g) { g.import_spectrum(5); }},
        {42, [](w& g) { g.import_spectrum(42); }},
        {6, [](w& g) { g.import_spectrum(6); }},
        {8,
         [](w& g) {
             export_spectrum_ascii(g.session_.ui(), g.session_.app().record().get(),
                                   g.g_->spectrum.get());
         }},
        {7,
         [](w& g) {
             save_spectrum_file(g.session_.ui(), g.session_.app().record().get(),
                                g.g_->spectrum.get());
         }},
        {38, [](w& g) { g.examine_matrix(38); }},
        {39, [](w& g) { g.examine_matrix(39); }},
        {40, [](w& g) { g.examine_matrix(40); }},
        {41, [](w& g) { run_print_dialog(g, g.session_); }},
        {23,
         [](w& g) {
             if (g.session_.dialogs().about) g.session_.dialogs().about(&g);
         }},
    };
    return table;
}

bool graphics_window::has_action(int id) {
    return is_help_menu_item(id) || actions().count(id) != 0;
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
