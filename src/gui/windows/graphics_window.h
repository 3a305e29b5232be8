// The graphics windows: a top-level window per shown vector, with its own menu, that draws the
// vector as a curve over its channel numbers and owns a copy of it. Matrix windows show one row
// or column of a workspace matrix, picked in the matrix examiner.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QWidget>
#include <map>
#include <memory>
#include <string>

#include "core/containers.h"
#include "model/workspace.h"
#include "plot/painter.h"

class QAction;

namespace qv {

class desktop_session;

// The record of one graphics window ("g_inf" in messages).
struct graf_inf {
    spectrum_ptr spectrum;    // what is shown: vect_x the channels 1..n, vect_y the values
    vector_ptr filter_backup; // while the filter dialog is open: the shown values before it
    // The uncertainty band drawn behind the curve (y - sigma, y + sigma); none when null. It
    // belongs to the values it came with and goes when they are replaced.
    vector_ptr band_lower, band_upper;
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

// The workspace matrix of a matrix id (38, 39, 40), or null.
matrix_handle matrix_by_id(const workspace& ws, int matrix_id);

// One row (column_mode 0) or column (1) of m as a spectrum with channels 1..n; null when k is
// outside the matrix (after a protocol line) or on ":-(( no Mem".
spectrum_ptr matrix_line(const matrix_inf& m, bool column_mode, int k);

// The client area: paints the window's vector with the plot painters.
class plot_widget : public QWidget {
    Q_OBJECT
public:
    explicit plot_widget(QWidget* parent = nullptr);
    void set_record(const graf_inf* g) { g_ = g; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const graf_inf* g_ = nullptr;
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

    // Shows the window on top of the others without activating it: the window that has the
    // keyboard keeps it (Ctrl-s in the main window still stops SAND II while a progress window
    // opens).
    void show_on_top();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void import_spectrum(int id);
    void show_help(int panel);
    void show_item_help(int id);

    desktop_session& session_;
    std::unique_ptr<graf_inf> g_;
    plot_widget* plot_;
    std::map<int, QAction*> actions_;
    // From show_on_top until the window is first drawn: the window that was active before.
    QPointer<QWidget> keep_active_;
    bool shown_unexposed_ = false;
};

// "examine matrix" of the main window: a new matrix window on column 1 of the matrix, its
// examiner opened as soon as the window is (posted, not waited for). A matrix that does not
// exist gives the box "This Matrix is not available".
void show_matrix(desktop_session& session, int matrix_id, const char* title);

} // namespace qv
