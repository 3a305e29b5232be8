// The graphics windows: a top-level window per shown vector, with its own menu, that draws the
// vector as a curve over its channel numbers and owns a copy of it. Matrix windows show one row
// or column of a workspace matrix, picked in the matrix examiner.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/containers.h"
#include "model/ui_services.h"
#include "model/workspace.h"
#include "plot/canvas.h"
#include "plot/painter.h"

class QAction;
class QLabel;
class QMenu;
class QRubberBand;

namespace qv {

class desktop_session;

// The record of one graphics window ("g_inf" in messages).
struct graf_inf {
    spectrum_ptr spectrum;    // what is shown: vect_x the channels 1..n, vect_y the values
    vector_ptr filter_backup; // while the filter dialog is open: the shown values before it
    // The uncertainty band drawn behind the curve (y - sigma, y + sigma); none when null. It
    // belongs to the values it came with and goes when they are replaced.
    vector_ptr band_lower, band_upper;
    // The energies of the channels and the quantity of the y axis where they are known: the x
    // axis is labelled in keV and both axes get their titles. It belongs to values of its
    // length and goes when values of another length replace them.
    std::optional<plot_axis> axis;
    // A view of some channels (made by view_of): the title of its x axis where the axis shows
    // channels, and the channels between its ticks.
    std::string x_axis_title;
    int tick_step = 100;
    // Curves of other windows drawn over this one, with a legend: copies of their values (of
    // this record's length) and the titles of their windows.
    struct overlay {
        vector_ptr values;
        std::string name;
    };
    std::vector<overlay> overlays;
    int matrix_id = 0;          // matrix windows: 38 response matrix, 39 matrix U, 40 matrix V
    matrix_handle shown_matrix; // the matrix matrix_id names, looked up before each use
    int is_matrix = 0;          // 1: a matrix window (its examiner opens with it)
    int column_mode = 0;        // 1: the examiner takes a column, 0 a row
    int line_index = 1;         // the row or column the examiner takes, from 1
    int logarithmic = 1;        // 1: logarithmic y axis, 0 linear
    // The peaks marked on the curve ("mark peaks"); they go when the values are replaced.
    std::vector<plot_marker> peak_marks;
    std::string x_label = "Kanal";
    std::string y_label = "Counts";
    std::string title = "Spektrum";
    std::string x_unit = "[1]";
    std::string y_unit = "[1]";
};

// A record with a new spectrum of n channels and the defaults; null after ":-(( no Mem".
std::unique_ptr<graf_inf> new_graf_inf(int n);

// Paints the record's plot as its window shows it: the curve, the band behind it and the axes.
void paint_record(plot_canvas& canvas, const graf_inf* g);
// The axes of a record with energies (g.axis set): its energies and titles and tick step.
plot_axes axes_of(const graf_inf& g);
// The title of the x axis over energies.
inline constexpr const char* energy_axis_title = "energy [keV]";

// The channels first..last (one-based, inside the record's values) of a record as a record of
// their own, for painting: its values, band and energies, its x axis labelled with the energies
// or else with the channel numbers of the whole record, with closer ticks.
std::unique_ptr<graf_inf> view_of(const graf_inf& g, int first, int last);

// The workspace matrix of a matrix id (38, 39, 40), or null.
matrix_handle matrix_by_id(const workspace& ws, int matrix_id);

// One row (column_mode 0) or column (1) of m as a spectrum with channels 1..n; null when k is
// outside the matrix (after a protocol line) or on ":-(( no Mem".
spectrum_ptr matrix_line(const matrix_inf& m, bool column_mode, int k);

class graphics_window;

// The client area: paints the window's vector (or the channels in view) with the plot painters.
// With the mouse: a range dragged across the plot is zoomed to, the wheel zooms about the
// cursor (with Shift, or a horizontal wheel, it pans), a double click shows every channel; the
// cursor's channel, energy and value are read out in the window's status bar.
class plot_widget : public QWidget {
    Q_OBJECT
public:
    explicit plot_widget(graphics_window* window);
    void set_record(const graf_inf* g) { g_ = g; }
    // The channel (one-based, of the whole record) under the x pixel of the widget, or 0.
    int channel_at(int x) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    graphics_window* window_;
    const graf_inf* g_ = nullptr;
    int drag_from_ = -1; // the x pixel a drag started at, -1 for none
    QRubberBand* band_ = nullptr;
};

class graphics_window : public QMainWindow {
    Q_OBJECT
public:
    graphics_window(desktop_session& session, std::unique_ptr<graf_inf> g);
    ~graphics_window() override;

    graf_inf* record() { return g_.get(); }
    desktop_session& session() const { return session_; }
    plot_widget* plot() { return plot_; }
    QAction* action(int id) const;

    // The window procedure's commands, by menu id.
    void command(int id);
    // The menu id has something to run here (a command or a Help menu item).
    static bool has_action(int id);
    // "mark peaks": the peaks of the shown values (found and fitted as find-peaks does) marked
    // on the curve, labelled with their energies where the window shows the input spectrum and
    // that has a usable calibration, else with their channels; a second time, the marks go.
    void mark_peaks();
    // Message 4116: the new spectrum replaces the shown one, and the window repaints.
    void replace_spectrum(spectrum_ptr s);
    // "examine matrix": column 1 of the matrix, then the examiner, modally.
    void examine_matrix(int matrix_id);
    // Runs the matrix examiner on this window's record, modally.
    void run_examiner();

    // The values shown (null without data).
    const vector_inf* values() const;

    // The channels in view, first..last (one-based); every channel when nothing is zoomed.
    int view_first() const;
    int view_last() const;
    // Shows the channels first..last (limited to the values; at least two); set_whole_view
    // shows them all.
    void set_view(int first, int last);
    void set_whole_view();
    // Zooms by factor (below 1 in, above 1 out) about a channel; pans by a number of channels.
    void zoom(double factor, int about);
    void pan(int channels);
    // The record as painted now: the view's own record when zoomed, else the window's record.
    const graf_inf* shown_record() const;
    // The status bar's readout of a channel: "channel 517   662.1 keV   1.234e+03" and the
    // band there; empty for 0.
    QString readout(int channel) const;
    void show_readout(int channel);
    // Draws the values of another window over this one (a copy, named by its window's title);
    // false when their lengths differ. remove_overlays takes them away again.
    bool add_overlay(const graphics_window& other);
    void remove_overlays();

    // Shows the window on top of the others without activating it: the window that has the
    // keyboard keeps it (Ctrl-s in the main window still stops SAND II while a progress window
    // opens).
    void show_on_top();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static const std::map<int, std::function<void(graphics_window&)>>& actions();
    void import_spectrum(int id);
    void fill_overlay_menu(QMenu* menu);
    void show_help(int panel);
    void show_item_help(int id);

    desktop_session& session_;
    std::unique_ptr<graf_inf> g_;
    plot_widget* plot_;
    std::map<int, QAction*> actions_;
    // From show_on_top until the window is first drawn: the window that was active before.
    QPointer<QWidget> keep_active_;
    bool shown_unexposed_ = false;
    mutable int first_ = 0, last_ = 0; // the channels in view; 0: all of them
    mutable std::unique_ptr<graf_inf> view_;
    QLabel* readout_;
};

// "examine matrix" of the main window: a new matrix window on column 1 of the matrix, its
// examiner opened as soon as the window is (posted, not waited for). A matrix that does not
// exist gives the box "This Matrix is not available".
void show_matrix(desktop_session& session, int matrix_id, const char* title);

} // namespace qv
