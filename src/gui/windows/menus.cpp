#include "gui/windows/menus.h"

#include <QAction>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>

#include "gui/help.h"

namespace qv {

namespace {

using k = menu_node::kind;

menu_node item(int id, const char* text) {
    return {k::item, id, text, {}};
}
menu_node disabled(int id, const char* text) {
    return {k::disabled, id, text, {}};
}
menu_node heading(const char* text) {
    return {k::heading, 0, text, {}};
}
menu_node separator() {
    return {k::separator, 0, "", {}};
}
menu_node submenu(const char* text, std::vector<menu_node> children) {
    return {k::submenu, 0, text, std::move(children)};
}

// The Help menu of both menu bars.
menu_node help_menu() {
    return submenu("~Help", {
                                item(19, "~Help for help"),
                                item(20, "~General help"),
                                disabled(21, "Help for ~Keys"),
                                item(22, "Help ~Index"),
                                item(35, "Help C~ontent"),
                                separator(),
                                item(23, "About ~Quorvane"),
                            });
}

// F1 on a menu item: the menu closes and the item's help shows.
class menu_help_filter : public QObject {
public:
    menu_help_filter(QObject* parent, std::function<void(int)> show)
        : QObject(parent), show_(std::move(show)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* menu = qobject_cast<QMenu*>(watched);
        if (!menu || event->type() != QEvent::KeyPress ||
            static_cast<QKeyEvent*>(event)->key() != Qt::Key_F1)
            return false;
        const QAction* a = menu->activeAction();
        const QString name = a ? a->objectName() : QString();
        const int id = name.startsWith("command_") ? name.mid(8).toInt() : 0;
        menu->close();
        show_(id);
        return true;
    }

private:
    std::function<void(int)> show_;
};

QKeySequence ctrl(Qt::Key key) {
    return QKeySequence(Qt::CTRL | key);
}

void add_nodes(QMenu* menu, const std::vector<menu_node>& nodes, std::map<int, QAction*>& actions,
               const std::function<void(int)>& choose) {
    for (const menu_node& n : nodes) {
        switch (n.what) {
        case k::separator:
            menu->addSeparator();
            break;
        case k::submenu: {
            QMenu* sub = menu->addMenu(menu_text(n.text));
            sub->setObjectName(QString("menu_") + QString(n.text).remove('~'));
            add_nodes(sub, n.children, actions, choose);
            break;
        }
        case k::heading: {
            QAction* a = menu->addAction(menu_text(n.text));
            a->setEnabled(false);
            a->setObjectName(QString("heading_") + QString(n.text).remove('~'));
            break;
        }
        case k::item:
        case k::disabled: {
            QAction* a = menu->addAction(menu_text(n.text));
            a->setObjectName(QString("command_%1").arg(n.id));
            a->setEnabled(n.what == k::item);
            const int id = n.id;
            QObject::connect(a, &QAction::triggered, a, [choose, id] { choose(id); });
            actions[id] = a;
            break;
        }
        }
    }
}

} // namespace

const std::vector<menu_node>& main_menu() {
    static const std::vector<menu_node> menu = {
        submenu("~File",
                {
                    heading("~Responsematrix"),
                    item(34, "load\tCtrl-m"),
                    item(2, "save"),
                    item(36, "Export (ORIGIN)"),
                    submenu("Import (ASCII)",
                            {item(54, "response matrix"), item(66, "inverse matrix")}),
                    separator(),
                    heading("~spectrum"),
                    item(5, "Import (TARGET)\tCtrl-I"),
                    item(42, "Import (ORIGIN)"),
                    item(80, "Import (SPE, CHN, N42, CSV)"),
                    item(81, "Import background"),
                    item(2700, "Export N42"),
                    item(calibrate_item, "Calibration ..."),
                    submenu("Export (ORIGIN)",
                            {item(8, "Input spectrum"), item(44, "Output spectrum")}),
                    item(6, "load"),
                    submenu("save", {item(7, "Input spectrum"), item(43, "Output spectrum")}),
                    // Filled when it opens: the last spectra and matrices opened.
                    submenu("recent files", {}),
                    separator(),
                    item(26, "save protocol"),
                    separator(),
                    disabled(9, "delete File\tCtrl-D"),
                    separator(),
                    item(10, "Quit\tF3"),
                }),
        submenu(
            "~Action",
            {
                item(37, "calculate CdTe matrix"),
                item(2301, "detector response..."),
                item(57, "calculate any matrix"),
                submenu("unfold", {item(11, "one spectrum\tCtrl-u"), item(12, "selected spectra"),
                                   item(53, "all spectra\tCtrl-a")}),
                submenu("fold",
                        {item(60, "output to input vector"), item(61, "output to graphic")}),
                item(59, "stop SAND\tCtrl-s"),
                separator(),
                item(63, "calculate inverse matrix"),
                item(46, "calc 1 matrix"),
                submenu("calculate spur of",
                        {item(47, "response matrix"), item(64, "matrix u (inverse)"),
                         item(65, "matrix v")}),
                submenu("determinant of", {item(68, "response matrix"),
                                           item(69, "matrix u (inverse)"), item(70, "matrix v")}),
                disabled(67, "input * output vector"),
                item(71, "residuum"),
                item(50, "set basevector as input"),
                item(48, "make noise on input"),
                item(51, "integrate all spectra"),
            }),
        submenu("View",
                {
                    item(13, "Input spectrum\tCtrl-p"),
                    item(show_prepared_item, "Input spectrum as unfolded"),
                    item(31, "Output spectrum\tCtrl-r"),
                    item(62, "transmission function\tCtrl-t"),
                    submenu("examine matrix", {item(38, "response matrix"), item(39, "matrix U"),
                                               item(40, "matrix V")}),
                    item(32, "diagonal of matrix W"),
                    separator(),
                    item(82, "close all graphics windows"),
                }),
        submenu("~Others",
                {
                    item(14, "define paths"),
                    item(17, "unfolding options\t^O"),
                    separator(),
                    item(3, "load parameter file"),
                    item(4, "save parameter file"),
                    separator(),
                    item(45, "reset protocol buffer"),
                }),
        help_menu(),
    };
    return menu;
}

const std::vector<accelerator>& main_accelerators() {
    static const std::vector<accelerator> table = {
        {QKeySequence(Qt::Key_F3), 10}, {ctrl(Qt::Key_I), 5},  {ctrl(Qt::Key_M), 34},
        {ctrl(Qt::Key_P), 13},          {ctrl(Qt::Key_R), 31}, {ctrl(Qt::Key_U), 11},
        {ctrl(Qt::Key_O), 17},          {ctrl(Qt::Key_A), 53}, {ctrl(Qt::Key_S), 59},
        {ctrl(Qt::Key_T), 62},
    };
    return table;
}

const std::vector<menu_node>& graphics_menu() {
    static const std::vector<menu_node> menu = {
        item(27, "~Close F4"), // a command of the menu bar itself
        submenu("~Presentation", {item(29, "l~inear"), item(28, "l~ogarithm"), separator(),
                                  // Filled when it opens: the other windows of as many channels.
                                  submenu("overlay of", {}), item(2521, "remove overlays")}),
        submenu("~Action",
                {
                    item(33, "filters / operators\tCtrl-s"),
                    item(56, "integrate"),
                    item(58, "differentiate"),
                    item(2400, "mark peaks"),
                    separator(),
                    item(5, "Import (TARGET)\tCtrl-i"),
                    item(42, "Import (ORIGIN)"),
                    item(8, "Export (ORIGIN)"),
                    item(6, "load"),
                    item(7, "save"),
                    separator(),
                    submenu("examine matrix", {item(38, "response matrix"), item(39, "matrix U"),
                                               item(40, "matrix V")}),
                    separator(),
                    item(41, "Print\tCtrl-p"),
                }),
        help_menu(),
    };
    return menu;
}

const std::vector<accelerator>& graphics_accelerators() {
    static const std::vector<accelerator> table = {
        {QKeySequence(Qt::Key_F4), 27},
        {ctrl(Qt::Key_I), 5},
        {ctrl(Qt::Key_S), 33},
        {ctrl(Qt::Key_P), 41},
    };
    return table;
}

void install_menu_help(QMenuBar* bar, std::function<void(int)> show) {
    auto* filter = new menu_help_filter(bar, std::move(show));
    for (QMenu* m : bar->findChildren<QMenu*>()) m->installEventFilter(filter);
}

QString menu_text(const char* text) {
    QString out;
    for (const QChar c : QString::fromUtf8(text)) {
        if (c == '~')
            out += '&';
        else if (c == '&')
            out += "&&";
        else
            out += c;
    }
    return out;
}

std::map<int, QAction*> build_menu_bar(QMenuBar* bar, const std::vector<menu_node>& menu,
                                       const std::vector<accelerator>& accelerators,
                                       const std::function<void(int)>& choose) {
    std::map<int, QAction*> actions;
    for (const menu_node& top : menu) {
        if (top.what == menu_node::kind::item) {
            // A command of the bar itself ("~Close F4").
            QAction* a = bar->addAction(menu_text(top.text));
            a->setObjectName(QString("command_%1").arg(top.id));
            actions[top.id] = a;
            const int id = top.id;
            QObject::connect(a, &QAction::triggered, a, [choose, id] { choose(id); });
            continue;
        }
        QMenu* m = bar->addMenu(menu_text(top.text));
        m->setObjectName(QString("menu_") + QString(top.text).remove('~'));
        add_nodes(m, top.children, actions, choose);
    }
    for (const accelerator& acc : accelerators) {
        auto it = actions.find(acc.id);
        if (it == actions.end()) continue;
        it->second->setShortcut(acc.key);
        // The shortcut works in the whole window, also while focus is in the protocol pane.
        it->second->setShortcutContext(Qt::WindowShortcut);
    }
    return actions;
}

} // namespace qv
