// The filter dialog (500, "Filter parameters") on a smoothing_parameters record, and its
// Savitzky-Golay parameter dialog (800, "Smoothing Parameters").
//
// From the option notebook the record is one of the parameter record's and no window is
// filtered: Apply and Restore are disabled, OK stores the kind and the width. From a graphics
// window the record is made afresh for the dialog and the window's data are filtered: the
// dialog keeps a backup of them, Apply filters the data as they are (again and again), Restore
// puts the backup back, OK filters once more and keeps the result, Cancel puts the backup back.
#pragma once

#include <QPointer>
#include <functional>

#include "core/smoothing_parameters.h"
#include "gui/dialogs/dialog_support.h"

class QButtonGroup;
class QPushButton;
class QSpinBox;

namespace qv {

class desktop_session;
class graphics_window;

class filter_dialog : public program_dialog {
    Q_OBJECT
public:
    // p must outlive the dialog; window is null from the notebook. changed runs whenever the
    // dialog has stored into p.
    filter_dialog(QWidget* owner, desktop_session* session, smoothing_parameters& p,
                  graphics_window* window, std::function<void()> changed = {});
    ~filter_dialog() override;

    QButtonGroup* kinds() const { return kinds_; }
    QSpinBox* points() const { return points_; }

    // The buttons' actions.
    void ok();
    void apply();
    void restore();
    void reject() override; // Cancel, and closing the dialog

private:
    void store();
    void filter_window();
    void redraw();

    desktop_session* session_;
    smoothing_parameters& p_;
    QPointer<graphics_window> window_;
    std::function<void()> changed_;
    QButtonGroup* kinds_;
    QSpinBox* points_;
};

// Runs the filter dialog modally; 1 after OK, 0 after Cancel. A null record: ":-(( no pointer",
// no dialog, 0.
int run_filter_dialog(QWidget* owner, desktop_session* session, smoothing_parameters* p,
                      graphics_window* window, std::function<void()> changed = {});

// A graphics window's "filters / operators": the dialog on a new record for that window (kind 0,
// 5 points, Savitzky-Golay 16 left, 16 right, derivative 0, polynomial 6).
int run_window_filter_dialog(graphics_window& window);

// The Savitzky-Golay parameters of p; OK stores the four values (1), Cancel nothing (0).
int run_savgol_dialog(QWidget* owner, desktop_session* session, smoothing_parameters& p);

} // namespace qv
