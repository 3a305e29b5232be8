// The matrix examiner (dialog 700): picks the row or column of a workspace matrix that a matrix
// window shows. "Column" / "Row" choose the mode, the spin button's arrows the index; "Apply"
// and "OK" recompute from the matrix as it is now in the workspace.
#pragma once

#include <QDialog>
#include <QSpinBox>

class QCheckBox;
class QPushButton;
class QRadioButton;

namespace qv {

class desktop_session;
class graphics_window;
struct graf_inf;

// A spin button that reports its arrows (buttons, arrow keys, page keys, wheel); a typed value
// is not reported.
class arrow_spin_box : public QSpinBox {
    Q_OBJECT
public:
    using QSpinBox::QSpinBox;
    void stepBy(int steps) override;

signals:
    void arrowed(int value);
};

class matrix_examiner : public QDialog {
    Q_OBJECT
public:
    // g is the record of the owning window, which the examiner changes.
    matrix_examiner(graphics_window& window, graf_inf& g, desktop_session& session);

    QRadioButton* column_button() const { return column_; }
    QRadioButton* row_button() const { return row_; }
    arrow_spin_box* spin() const { return spin_; }
    QCheckBox* update_immediately() const { return immediately_; }

    // "Apply": the row or column line_index of the matrix, looked up again, into the window.
    // False (nothing changed) when the matrix is gone or the index is not in it.
    bool recompute();

protected:
    // Keys that no control takes (Esc, Enter) do not end the dialog.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void mode_clicked(bool column);
    void set_range();

    graphics_window& window_;
    graf_inf& g_;
    desktop_session& session_;
    QRadioButton* column_;
    QRadioButton* row_;
    arrow_spin_box* spin_;
    QCheckBox* immediately_;
};

} // namespace qv
