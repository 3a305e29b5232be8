// Help: a page for every panel of the help tables, F1 and the Help menus open the right one.
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabBar>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <algorithm>
#include <set>
#include <tuple>

#include "gui/dialogs/dialog_support.h"
#include "gui/dialogs/dialogs.h"
#include "gui/dialogs/notebook/option_notebook.h"
#include "gui/help.h"
#include "gui/windows/graphics_window.h"
#include "gui/windows/main_window.h"
#include "gui/windows/matrix_examiner.h"
#include "gui/windows/menus.h"
#include "gui/windows/print_plot.h"
#include "gui_fixture.h"
#include "support/instrument_files.h"

using namespace qv;
using namespace qv::test;

namespace {

// The panels of the contents and of the index of a help window.
std::pair<std::set<int>, std::set<int>> listed_panels(help_window* h) {
    std::set<int> contents, index;
    auto* tree = h->findChild<QTreeWidget*>("help_contents");
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if ((*it)->data(0, Qt::UserRole).isValid())
            contents.insert((*it)->data(0, Qt::UserRole).toInt());
    auto* list = h->findChild<QListWidget*>("help_index");
    for (int i = 0; i < list->count(); ++i) index.insert(list->item(i)->data(Qt::UserRole).toInt());
    return {contents, index};
}

// F1 on a menu item: the menu (named) of a window's menu bar pops up with the item active.
void f1_on_menu_item(QMainWindow& window, const char* menu, QAction* item) {
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    auto* m = window.menuBar()->findChild<QMenu*>(menu);
    QVERIFY(m);
    m->popup(window.mapToGlobal(QPoint(0, 0)));
    QVERIFY(QTest::qWaitForWindowExposed(m));
    m->setActiveAction(item);
    QTest::keyClick(m, Qt::Key_F1);
}

} // namespace

class help_tests : public QObject {
    Q_OBJECT
    scratch_directory scratch;

private slots:
    void every_panel_has_a_page_with_title_keywords_and_working_links() {
        help_system help(help_system::find_help_directory());
        QVERIFY(!help.directory().isEmpty());
        const QRegularExpression link("href=\"([^\"#]+)");
        for (int panel : help_panels()) {
            const QString path = help.page_path(panel);
            QVERIFY2(!path.isEmpty(), qPrintable(QString("panel %1").arg(panel)));
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QString html = QString::fromUtf8(f.readAll());
            QVERIFY2(html.contains("<title>") && html.contains("name=\"keywords\""),
                     qPrintable(path));
            for (auto it = link.globalMatch(html); it.hasNext();) {
                const QString target = it.next().captured(1);
                QVERIFY2(QFile::exists(help.directory() + "/" + target),
                         qPrintable(path + " -> " + target));
            }
        }
        // The help tables.
        const std::pair<int, int> main_items[] = {
            {51, 113}, {14, 706}, {37, 25}, {605, 50}, {34, 34}};
        for (const auto& [item, panel] : main_items)
            QCOMPARE(main_help_panel(item).value_or(-1), panel);
        QVERIFY(!main_help_panel(13));
        QCOMPARE(graphics_help_panel(33).value_or(-1), 33);
        QVERIFY(!graphics_help_panel(34));
    }

    void every_menu_item_has_a_command_and_a_help_page() {
        // Every item of both menu bars runs something (a worker command, a Help menu item or a
        // command of the window; an item made disabled runs nothing), and F1 on it opens a page
        // of its own, except on the items that the described help tables leave without one: in
        // the main window F1 on those says "No Help available for this topic!", in a graphics
        // window it opens the window's extended help.
        const std::set<int> main_without_page = {54, 66, 6,  7,  43, 26, 9,  10, 57, 60, 61,
                                                 59, 63, 47, 64, 65, 68, 69, 70, 67, 71, 13,
                                                 31, 62, 38, 39, 40, 32, 17, 35, 23};
        const std::set<int> graphics_without_page = {27, 29, 28, 56, 58, 5,  42, 8,  6, 7,
                                                     38, 39, 40, 19, 20, 21, 22, 35, 23};
        help_system help(help_system::find_help_directory());
        const auto check = [&](const std::vector<menu_node>& menu, bool main,
                               const std::set<int>& without_page) {
            std::vector<const menu_node*> nodes;
            for (const menu_node& n : menu) nodes.push_back(&n);
            int items = 0;
            while (!nodes.empty()) {
                const menu_node* n = nodes.back();
                nodes.pop_back();
                for (const menu_node& c : n->children) nodes.push_back(&c);
                if (n->what != menu_node::kind::item && n->what != menu_node::kind::disabled)
                    continue;
                ++items;
                const QString what = QString("%1 item %2 \"%3\"")
                                         .arg(main ? "main" : "graphics")
                                         .arg(n->id)
                                         .arg(n->text);
                if (n->what == menu_node::kind::item)
                    QVERIFY2(main ? main_window::has_action(n->id)
                                  : graphics_window::has_action(n->id),
                             qPrintable(what + ": no command"));
                const std::optional<int> panel =
                    main ? main_help_panel(n->id) : graphics_help_panel(n->id);
                if (!panel) {
                    QVERIFY2(without_page.count(n->id), qPrintable(what + ": no help panel"));
                    continue;
                }
                QVERIFY2(!without_page.count(n->id),
                         qPrintable(what + ": has a panel, but is listed without one"));
                QVERIFY2(!help.page_path(*panel).isEmpty(),
                         qPrintable(what + QString(": no page for panel %1").arg(*panel)));
                QVERIFY2(std::count(help_panels().begin(), help_panels().end(), *panel) == 1,
                         qPrintable(what + ": its panel is not among the help's panels"));
            }
            QVERIFY(items > 10);
        };
        check(main_menu(), true, main_without_page);
        check(graphics_menu(), false, graphics_without_page);
        QVERIFY(!help.page_path(graphics_extended_help).isEmpty());
    }

    void every_page_is_reachable_from_the_contents() {
        // From the panels of the contents, through the links of their pages: every page of the
        // help directory, and every panel the program knows, is reached.
        help_system help(help_system::find_help_directory());
        const auto [contents, index] = listed_panels(help.window());
        const QRegularExpression link("href=\"panel-(\\d+)\\.html");
        std::set<int> reached(contents.begin(), contents.end());
        std::vector<int> open(contents.begin(), contents.end());
        while (!open.empty()) {
            const int panel = open.back();
            open.pop_back();
            QFile f(help.page_path(panel));
            if (!f.open(QIODevice::ReadOnly)) continue;
            const QString html = QString::fromUtf8(f.readAll());
            for (auto it = link.globalMatch(html); it.hasNext();) {
                const int target = it.next().captured(1).toInt();
                if (reached.insert(target).second) open.push_back(target);
            }
        }
        const QStringList pages = QDir(help.directory()).entryList({"panel-*.html"}, QDir::Files);
        QVERIFY(pages.size() > 20);
        for (const QString& page : pages) {
            const int panel = page.mid(6, page.size() - 11).toInt();
            QVERIFY2(reached.count(panel) || (panel == 19 && reached.count(help_for_help_panel)),
                     qPrintable(page + " is not reached from the contents"));
        }
        for (int panel : help_panels())
            QVERIFY2(reached.count(panel), qPrintable(QString("panel %1").arg(panel)));
    }

    void the_contents_and_the_index_list_the_notebook_and_the_editor() {
        help_system help(help_system::find_help_directory());
        help_window* h = help.window();
        const auto [contents, index] = listed_panels(h);
        // Every page is in both.
        for (int panel : help_panels()) {
            QVERIFY2(contents.count(panel) == 1, qPrintable(QString("contents: %1").arg(panel)));
            QVERIFY2(index.count(panel) == 1, qPrintable(QString("index: %1").arg(panel)));
        }
        for (int panel : {notebook_help_panel, editor_help_panel}) {
            QVERIFY(contents.count(panel) == 1);
            QVERIFY(index.count(panel) == 1);
        }
    }

    void f1_on_every_addition_opens_its_page_in_the_contents_and_the_index() {
        // The menu items, dialog and notebook groups that the program has beyond the
        // described ones; "Import background" is enabled by its command.
        desktop_options o;
        o.dialogs = program_dialogs();
        o.commands = [](command_table& table) {
            table.add(4151, priority::regular,
                      [](command_context&, const worker_message&) { return true; });
        };
        auto s = make_session(std::move(o));
        main_window& w = s->window();
        help_window* h = s->help()->window();
        const auto [contents, index] = listed_panels(h);
        std::vector<std::pair<QString, int>> opened; // what, panel shown

        const std::tuple<const char*, int, int> main_items[] = {
            {"menu_File", 80, import_help_panel},
            {"menu_File", 81, background_help_panel},
            {"menu_View", 82, graphics_extended_help},
        };
        for (const auto& [menu, id, panel] : main_items) {
            h->browser()->setSource({});
            f1_on_menu_item(w, menu, w.action(id));
            opened.push_back({QString("menu item %1").arg(id), h->current_panel()});
            QCOMPARE(h->current_panel(), panel);
        }
        vector_ptr y = vector_of({1, 2, 3});
        graphics_window* g = s->ui().window(s->ui().show_vector(*y, "g", 1));
        QVERIFY(QTest::qWaitForWindowExposed(g));
        h->browser()->setSource({});
        f1_on_menu_item(*g, "menu_Action", g->action(41));
        QCOMPARE(h->current_panel(), print_help_panel);

        // The Print dialog: its Help button and F1.
        for (const bool key : {false, true}) {
            h->browser()->setSource({});
            on_next_modal([&](QWidget* d) {
                QCOMPARE(d->objectName(), QString("dialog_41"));
                if (key) {
                    d->activateWindow();
                    QVERIFY(QTest::qWaitForWindowActive(d));
                    QTest::keyClick(d->focusWidget() ? d->focusWidget() : d, Qt::Key_F1);
                } else {
                    d->findChild<QPushButton*>(QString("control_%1").arg(print_help_panel))
                        ->click();
                }
                static_cast<QDialog*>(d)->reject();
            });
            run_print_dialog(*g, *s);
            QCOMPARE(h->current_panel(), print_help_panel);
        }

        // The notebook's groups: F1 on a control of the group, whichever page.
        const std::tuple<int, int, int> groups[] = {
            {0, 1714, background_help_panel},  {0, 1710, methods_help_panel},
            {0, 1713, methods_help_panel},     {2, 1413, uncertainty_help_panel},
            {2, 1414, uncertainty_help_panel}, {2, 1416, energy_axis_help_panel},
            {3, 1806, provenance_help_panel},  {4, 1515, energy_axis_help_panel},
        };
        on_next_modal([&](QWidget* d) {
            auto* nb = qobject_cast<option_notebook*>(d);
            QVERIFY(nb);
            nb->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(nb));
            for (const auto& [page, id, panel] : groups) {
                nb->notebook()->setCurrentIndex(page);
                auto* c = nb->page(page)->findChild<QWidget*>(QString("control_%1").arg(id));
                QVERIFY(c);
                c->setFocus();
                h->browser()->setSource({});
                QTest::keyClick(c, Qt::Key_F1);
                QVERIFY2(h->current_panel() == panel, qPrintable(QString::number(id)));
            }
            nb->reject();
        });
        run_option_notebook(*s, &w);

        // The calibration question of an instrument import.
        QFile spe(scratch.file("calibrated.spe"));
        QVERIFY(spe.open(QIODevice::WriteOnly));
        spe.write(QByteArray::fromStdString(spe_file({10, 20, 30, 40})));
        spe.close();
        h->browser()->setSource({});
        int asked_panel = -1;
        on_next_modal([&](QWidget* d) {
            auto* files = qobject_cast<QFileDialog*>(d);
            QVERIFY(files);
            on_next_modal([&](QWidget* m) {
                auto* box = qobject_cast<QMessageBox*>(m);
                QVERIFY(box);
                box->activateWindow();
                QVERIFY(QTest::qWaitForWindowActive(box));
                QTest::keyClick(box, Qt::Key_F1);
                asked_panel = h->current_panel();
                box->button(QMessageBox::No)->click();
            });
            confirm_file_dialog(files, scratch.file("calibrated.spe"));
        });
        w.action(80)->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(asked_panel != -1, 10000);
        QTRY_VERIFY(!s->app().worker_busy());
        QCOMPARE(asked_panel, import_help_panel);

        for (int panel : {import_help_panel, background_help_panel, uncertainty_help_panel,
                          energy_axis_help_panel, methods_help_panel, provenance_help_panel,
                          print_help_panel}) {
            QVERIFY2(contents.count(panel) == 1, qPrintable(QString::number(panel)));
            QVERIFY2(index.count(panel) >= 1, qPrintable(QString::number(panel)));
        }
    }

    void the_index_finds_the_keywords_of_the_additions() {
        help_system help(help_system::find_help_directory());
        auto* list = help.window()->findChild<QListWidget*>("help_index");
        QStringList entries;
        for (int i = 0; i < list->count(); ++i) entries << list->item(i)->text().toLower();
        // A keyword of one page is its entry; one of several pages has an entry for each,
        // "keyword: page title".
        for (const QString& e : QStringList(entries))
            if (const qsizetype colon = e.indexOf(": "); colon > 0) entries << e.left(colon);
        for (const char* keyword :
             {"import", "SPE", "CHN", "N42", "CSV", "calibration", "live time", "dose rate",
              "background", "uncertainty", "replica", "band", "rebinning", "direction", "MLEM",
              "stop rule", "provenance"})
            QVERIFY2(entries.contains(QString(keyword).toLower()), keyword);
    }

    void f1_in_the_notebook_opens_the_section_of_each_page_and_group() {
        // Every described group opens its section of its page's help, a control outside the
        // groups and the tab open the page's help, the Help button the notebook's page.
        auto s = make_session();
        help_window* h = s->help()->window();
        struct row {
            int page, id, panel; // id 0: the tab
        } rows[] = {
            {0, 1702, 2505}, {0, 1703, 2506}, {0, 1002, 2507}, {0, 1704, 2507}, {0, 0, 2500},
            {1, 104, 2508},  {1, 1601, 2508}, {1, 1602, 2509}, {1, 120, 2501},  {1, 0, 2501},
            {2, 1102, 2510}, {2, 1405, 2511}, {2, 1406, 2512}, {2, 1407, 2502}, {2, 1413, 1413},
            {3, 102, 2513},  {3, 109, 2514},  {3, 0, 2503},    {4, 112, 2515},  {4, 1412, 2515},
            {4, 1502, 2516}, {4, 1504, 2517}, {4, 1510, 2518}, {4, 0, 2504},
        };
        std::set<int> sections_opened;
        on_next_modal([&](QWidget* d) {
            auto* nb = qobject_cast<option_notebook*>(d);
            QVERIFY(nb);
            nb->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(nb));
            for (const row& r : rows) {
                nb->notebook()->setCurrentIndex(r.page);
                QWidget* c =
                    r.id ? nb->page(r.page)->findChild<QWidget*>(QString("control_%1").arg(r.id))
                         : static_cast<QWidget*>(nb->notebook()->tabBar());
                QVERIFY(c);
                c->setFocus();
                h->browser()->setSource({});
                QTest::keyClick(c, Qt::Key_F1);
                QVERIFY2(h->current_panel() == r.panel,
                         qPrintable(QString("control %1 on page %2: panel %3")
                                        .arg(r.id)
                                        .arg(r.page)
                                        .arg(h->current_panel())));
                sections_opened.insert(r.panel);
            }
            h->browser()->setSource({});
            nb->findChild<QPushButton*>("control_601")->click();
            QCOMPARE(h->current_panel(), notebook_help_panel);
            nb->reject();
        });
        run_option_notebook(*s, &s->window());
        // Every section of the table is reached by its group, and its anchor is on its page.
        for (const help_section& section : help_sections()) {
            QVERIFY2(sections_opened.count(section.panel), qPrintable(QString(section.group)));
            QFile page(s->help()->page_path(section.page_panel));
            QVERIFY(page.open(QIODevice::ReadOnly));
            QVERIFY2(page.readAll().contains(QByteArray("name=\"") + section.anchor + "\""),
                     section.anchor);
        }
    }

    void the_index_lists_each_entry_once_and_return_opens_the_first_match() {
        help_system help(help_system::find_help_directory());
        help.show_index();
        help_window* h = help.window();
        auto* list = h->findChild<QListWidget*>("help_index");
        QStringList entries;
        for (int i = 0; i < list->count(); ++i) entries << list->item(i)->text();
        // No two entries read alike, none is a piece of a keyword cut at a comma inside
        // parentheses, and a bare file extension or key name is no entry.
        QStringList seen;
        for (const QString& e : entries) {
            QVERIFY2(!seen.contains(e, Qt::CaseInsensitive), qPrintable("twice: " + e));
            seen << e;
            QVERIFY2(e.count('(') == e.count(')'), qPrintable(e));
        }
        QVERIFY(entries.contains("Import (SPE, CHN, N42, CSV)"));
        for (const char* stray : {"asc", "dat", "Ctrl", "Apply", "CSV)"})
            QVERIFY2(!entries.contains(stray, Qt::CaseInsensitive), stray);
        QCOMPARE(int(std::count_if(entries.begin(), entries.end(),
                                   [](const QString& e) { return e.startsWith("Apply: "); })),
                 2);

        // A keyword typed and Return: the first entry that starts with it opens.
        const struct {
            const char* typed;
            int panel;
        } typed[] = {{"stop rule", methods_help_panel},
                     {"replica", uncertainty_help_panel},
                     {"noise level", methods_help_panel}};
        auto* filter = h->findChild<QLineEdit*>("help_index_filter");
        for (const auto& t : typed) {
            h->browser()->setSource({});
            filter->setFocus();
            filter->clear();
            QTest::keyClicks(filter, t.typed);
            QTest::keyClick(filter, Qt::Key_Return);
            QVERIFY2(h->current_panel() == t.panel, t.typed);
        }
    }

    void menus_f1_and_the_help_button_open_their_panels() {
        auto s = make_session();
        main_window& w = s->window();
        help_window* h = s->help()->window();
        w.dispatch(20);
        QCOMPARE(h->current_panel(), 1001);
        w.dispatch(19);
        QCOMPARE(h->current_panel(), 19);
        w.dispatch(22);
        QCOMPARE(h->findChild<QTabWidget*>()->currentIndex(), 1);
        QVERIFY(h->findChild<QListWidget*>("help_index")->count() > 20);
        w.dispatch(35);
        QCOMPARE(h->findChild<QTabWidget*>()->currentIndex(), 0);
        QVERIFY(h->findChild<QTreeWidget*>("help_contents")->topLevelItemCount() >= 5);

        // F1 on an item of an open menu: that item's panel (subtable 102).
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        auto* action = w.menuBar()->findChild<QMenu*>("menu_Action");
        action->popup(w.mapToGlobal(QPoint(0, 0)));
        QVERIFY(QTest::qWaitForWindowExposed(action));
        action->setActiveAction(w.action(37));
        QTest::keyClick(action, Qt::Key_F1);
        QCOMPARE(h->current_panel(), 25);

        // F1 in a graphics window: its extended help; the examiner's Help button: panel 1.
        vector_ptr y = new_vector_inf(2);
        graphics_window* g = s->ui().window(s->ui().show_vector(*y, "g", 1));
        QVERIFY(QTest::qWaitForWindowExposed(g));
        g->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(g));
        QTest::keyClick(g->plot(), Qt::Key_F1);
        QCOMPARE(h->current_panel(), 1002);
        matrix_examiner e(*g, *g->record(), *s);
        e.findChild<QPushButton*>("control_710")->click();
        QCOMPARE(h->current_panel(), 1);

        // A dialog's help without a page: the help manager's box, without an icon.
        QString text;
        QMessageBox::Icon icon = QMessageBox::Critical;
        on_next_modal([&](QWidget* m) {
            if (auto* box = qobject_cast<QMessageBox*>(m)) {
                text = box->text();
                icon = box->icon();
            }
            static_cast<QDialog*>(m)->reject();
        });
        show_dialog_help(s.get(), 9999, &w);
        QCOMPARE(text, QString("No Help available for this topic!"));
        QCOMPARE(icon, QMessageBox::NoIcon);
    }
};

QTEST_MAIN(help_tests)
#include "test_help.moc"
