// The menus and accelerator tables of the main window (1001) and the graphics windows (1002),
// as data, and the builder that turns them into a Qt menu bar.
#pragma once

#include <QKeySequence>
#include <QString>
#include <functional>
#include <map>
#include <vector>

class QAction;
class QMenuBar;
class QWidget;

namespace qv {

struct menu_node {
    enum class kind {
        item,     // a command
        disabled, // a command created disabled, which nothing enables
        heading,  // a disabled text used as a label
        separator,
        submenu,
    };
    kind what = kind::item;
    int id = 0;
    const char* text = "";
    std::vector<menu_node> children;
};

struct accelerator {
    QKeySequence key;
    int id;
};

const std::vector<menu_node>& main_menu();
const std::vector<accelerator>& main_accelerators();
const std::vector<menu_node>& graphics_menu();
const std::vector<accelerator>& graphics_accelerators();

// A menu text in Qt's form: '~' marks the mnemonic ('&' in Qt), a literal '&' is doubled; the
// accelerator text after the tab stays as it is.
QString menu_text(const char* text);

// Fills the menu bar; every item triggers choose(id). Each item's action is named
// "command_ID"; each accelerator becomes the shortcut of its command's action, so a disabled
// item's accelerator does nothing. Returns the actions by id.
std::map<int, QAction*> build_menu_bar(QMenuBar* bar, const std::vector<menu_node>& menu,
                                       const std::vector<accelerator>& accelerators,
                                       const std::function<void(int)>& choose);

// F1 on an item of one of bar's menus closes the menu and runs show(id) with the item's
// command id (0 on a heading or where no item is active).
void install_menu_help(QMenuBar* bar, std::function<void(int)> show);

} // namespace qv
