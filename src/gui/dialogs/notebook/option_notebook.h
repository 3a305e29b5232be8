// The option notebook (dialog 1300, "Option Notebook"): the editor of the parameter record in
// five pages, "method", "SAND II", "dose", "output" and "matrix". A page is made when it is
// first shown and filled from the record then; OK stores the pages that were shown (only
// their fields), Cancel stores nothing. The three "Smoothing Parameters" buttons and "choose"
// change the record at once, whatever button ends the notebook.
#pragma once

#include <array>

#include "gui/dialogs/notebook/notebook_page.h"

class QLabel;
class QTabWidget;

namespace qv {

class desktop_session;

class option_notebook : public program_dialog {
    Q_OBJECT
public:
    static constexpr int page_count = 5;

    option_notebook(desktop_session& session, QWidget* parent);

    QTabWidget* notebook() const { return notebook_; }
    QLabel* status_line() const { return status_; }
    // The page dialog of a tab (0 "method" ... 4 "matrix"), or null while it was not shown.
    notebook_page* page(int index) const { return pages_[std::size_t(index)]; }

    // OK: every page that exists stores (method, SAND II, matrix, dose, output), then the
    // notebook ends.
    void ok();

    // The page texts of the tab order.
    static const char* tab_text(int index);
    static const char* status_text(int index);

private:
    void page_selected(int index);
    notebook_page* make_page(int index, const to_do_list& r);
    QSize largest_page();
    // Names the SAND II page's iteration switch after the method page's choice, once both
    // pages exist.
    void link_method_and_iteration();

    desktop_session& session_;
    QTabWidget* notebook_;
    QLabel* status_;
    std::array<notebook_page*, page_count> pages_{};
};

// Command 17: the notebook, modal over parent, turned to its first page.
void run_option_notebook(desktop_session& session, QWidget* parent);

} // namespace qv
