// Help: one HTML page per help panel under the help directory ("panel-ID.html"), shown in a
// help window with its contents and an index. The help tables map the menu items and controls
// of the main window (subtable 102) and of the graphics windows (subtable 105) to panels; each
// window has an extended-help panel for F1 outside a menu.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QTabWidget;
class QTextBrowser;
class QTreeWidget;

namespace qv {

inline constexpr int main_extended_help = 1001;
inline constexpr int graphics_extended_help = 1002;
// "Help for help" asks for panel 0: the page on using help.
inline constexpr int help_for_help_panel = 0;
// The matrix examiner's Help button.
inline constexpr int examiner_help_panel = 1;
// The pages of the option notebook's and the matrix-definition editor's Help buttons.
inline constexpr int notebook_help_panel = 601;
// The pages of what the program has beyond its described panels: the instrument import, the
// measured background, the uncertainty, the energy axis, the unfolding methods and stop rules,
// provenance and summaries, and printing a graphics window.
inline constexpr int import_help_panel = 80;
inline constexpr int export_n42_help_panel = 2700;
// Peaks and the calibration from lines ("mark peaks" and the commands of quorvane-cli).
inline constexpr int peaks_help_panel = 2400;
inline constexpr int background_help_panel = 81;
inline constexpr int uncertainty_help_panel = 1413;
inline constexpr int energy_axis_help_panel = 1415;
inline constexpr int methods_help_panel = 1709;
inline constexpr int provenance_help_panel = 1805;
inline constexpr int print_help_panel = 41;
inline constexpr int editor_help_panel = 403;
// File > spectrum > "Calibration ..." (the input spectrum's calibration) and its page.
inline constexpr int calibrate_item = 2600;
inline constexpr int calibrate_help_panel = 2600;
// View > "Input spectrum as unfolded": on the matrix's grid, less the measured background (its
// page is the energy axis's).
inline constexpr int show_prepared_item = 2601;

// The pages of the option notebook's pages (method, SAND II, dose, output, matrix), which F1
// opens from a page's controls and from its tab.
inline constexpr int notebook_page_panels[5] = {2500, 2501, 2502, 2503, 2504};
// A section of one of those pages, opened by F1 in a group of a notebook page: the group's own
// panel, the panel of its page and the section's anchor there.
struct help_section {
    int panel;
    int page_panel;
    const char* anchor;
    int page_dialog;   // the notebook page (dialog id) the group is on
    const char* group; // the group's title
};
const std::vector<help_section>& help_sections();
// The section of a group of a notebook page, or nothing.
std::optional<int> notebook_group_panel(int page_dialog, const QString& group_title);

// The panel of a menu item or control of the main window, or nothing.
std::optional<int> main_help_panel(int id);
// The same for the graphics windows.
std::optional<int> graphics_help_panel(int id);
// Every panel that has a page.
const std::vector<int>& help_panels();

class help_window;
class help_system;

// The items of a Help menu: 19 "Help for help", 20 "General help", 21 "Help for Keys",
// 22 "Help Index", 35 "Help Content". Returns false for any other id. show_panel shows a panel
// with the window's own box for a missing page; without help nothing happens.
bool run_help_menu_item(int id, help_system* help,
                        const std::function<void(int panel)>& show_panel);
// The id is one of these items.
bool is_help_menu_item(int id);

class help_system {
public:
    explicit help_system(QString directory);
    ~help_system();
    help_system(const help_system&) = delete;
    help_system& operator=(const help_system&) = delete;

    // The help of this installation: help/ of the first data directory that has the pages
    // (find_data_file); none after ":-(( HELP_NOT_AVAILABLE".
    static std::unique_ptr<help_system> create();
    static QString find_help_directory();

    const QString& directory() const { return directory_; }
    // The page of a panel (panel 0 is the page on using help; a section's panel gives the page
    // it is on); empty when there is none.
    QString page_path(int panel) const;

    // Shows a panel in the help window; false when it has no page.
    bool display_panel(int panel);
    void show_index();
    void show_contents();
    // The help window, made on first use.
    help_window* window();
    void close();

private:
    QString directory_;
    std::unique_ptr<help_window> window_;
};

class help_window : public QWidget {
    Q_OBJECT
public:
    explicit help_window(const help_system& help);

    void show_panel(int panel);
    void show_index();
    void show_contents();
    QTextBrowser* browser() const { return browser_; }
    // The panel shown now (a section's own panel when the page was opened at it), or -1.
    int current_panel() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Shows the window on top and gives it the keyboard.
    void present();
    // Makes the window the transient window of modal (none: a window of its own).
    void follow_modal_dialog(QWidget* modal);
    void fill_contents();
    void fill_index();
    void filter_index(const QString& text);

    const help_system& help_;
    QTabWidget* tabs_;
    QTreeWidget* contents_;
    QLineEdit* index_filter_;
    QListWidget* index_;
    QListWidgetItem* first_match_ = nullptr; // of the keyword typed, for Return
    QTextBrowser* browser_;
    QPointer<QWidget> modal_; // the modal dialog the window belongs to now
};

} // namespace qv
