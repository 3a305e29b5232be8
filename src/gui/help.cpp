#include "gui/help.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QRegularExpression>
#include <QSplitter>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <map>

#include "core/data_files.h"
#include "core/protocol.h"
#include "model/to_do_list.h"

namespace qv {

namespace {

// Subtable 102, in file order: menu item or control -> panel.
const std::vector<std::pair<int, int>> main_subtable = {
    {19, 19},
    {20, 20},
    {21, 21},
    {22, 22},
    {34, 34},
    {2, 2},
    {36, 36},
    {5, 5},
    {8, 8},
    {44, 44},
    {42, 42},
    {25, 25},
    {2301, 2300},
    {37, 25},
    {11, 11},
    {53, 53},
    {12, 12},
    {46, 46},
    {50, 50},
    {605, 50},
    {48, 48},
    {51, 113},
    {14, 706},
    {45, 45},
    {3, 3},
    {4, 4},
    // Beyond the menu of old.
    {80, import_help_panel},
    {81, background_help_panel},
    {2700, export_n42_help_panel},
    {82, graphics_extended_help},
    {calibrate_item, calibrate_help_panel},
    {show_prepared_item, energy_axis_help_panel},
};
// Subtable 105.
const std::vector<std::pair<int, int>> graphics_subtable = {
    {33, 33}, {41, print_help_panel}, {2521, graphics_extended_help}, {2400, peaks_help_panel}};

const help_section* section_of(int panel) {
    for (const help_section& s : help_sections())
        if (s.panel == panel) return &s;
    return nullptr;
}

std::optional<int> lookup(const std::vector<std::pair<int, int>>& table, int id) {
    for (const auto& [item, panel] : table)
        if (item == id) return panel;
    return std::nullopt;
}

// The panels of the options beyond the described ones: those of the notebook's groups, then
// those the options' rows name (model/reserved_options.def), each once.
std::vector<int> options_chapter() {
    std::vector<int> panels = {methods_help_panel, uncertainty_help_panel, energy_axis_help_panel,
                               provenance_help_panel};
    for (const option_row& row : reserved_option_rows)
        if (row.panel != 0 && std::find(panels.begin(), panels.end(), row.panel) == panels.end())
            panels.push_back(row.panel);
    return panels;
}

// The contents: chapters and their panels, in the order of the menus.
struct chapter {
    const char* title;
    std::vector<int> panels;
};
const std::vector<chapter>& chapters() {
    static const std::vector<chapter> list = {
        {"Quorvane", {1001, 20}},
        {"File",
         {34, 2, 36, 5, 42, import_help_panel, background_help_panel, export_n42_help_panel,
          calibrate_help_panel, 8, 44}},
        {"Action", {25, 2300, 403, 11, 12, 53, 46, 50, 48, 113}},
        {"Others", {706, 601, 3, 4, 45}},
        {"The pages of the option notebook",
         {notebook_page_panels[0], notebook_page_panels[1], notebook_page_panels[2],
          notebook_page_panels[3], notebook_page_panels[4]}},
        {"Unfolding beyond the described options", options_chapter()},
        {"Graphics windows", {1002, 33, print_help_panel, peaks_help_panel, 1}},
        {"Using help", {19, 21, 22}},
    };
    return list;
}

QString read_text(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
}

QString page_title(const QString& html) {
    static const QRegularExpression re("<title>(.*?)</title>",
                                       QRegularExpression::DotMatchesEverythingOption |
                                           QRegularExpression::CaseInsensitiveOption);
    const auto m = re.match(html);
    return m.hasMatch() ? m.captured(1).simplified() : QString();
}

QStringList page_keywords(const QString& html) {
    static const QRegularExpression re("<meta\\s+name=\"keywords\"\\s+content=\"([^\"]*)\"",
                                       QRegularExpression::CaseInsensitiveOption);
    QStringList out;
    const auto m = re.match(html);
    if (!m.hasMatch()) return out;
    // Commas separate the keywords, except inside parentheses: "Import (SPE, CHN, N42, CSV)"
    // is one keyword, the menu item's text.
    QString word;
    int depth = 0;
    const auto take = [&] {
        if (!word.trimmed().isEmpty()) out << word.trimmed();
        word.clear();
    };
    for (const QChar c : m.captured(1)) {
        if (c == '(') ++depth;
        if (c == ')' && depth > 0) --depth;
        if (c == ',' && depth == 0) {
            take();
            continue;
        }
        word += c;
    }
    take();
    return out;
}

int panel_of_url(const QUrl& url) {
    static const QRegularExpression re("panel-(\\d+)\\.html$");
    const auto m = re.match(url.path());
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

} // namespace

const std::vector<help_section>& help_sections() {
    static const std::vector<help_section> list = {
        {2505, notebook_page_panels[0], "input", 1700, "input spectrum"},
        {2506, notebook_page_panels[0], "background", 1700, "background"},
        {2507, notebook_page_panels[0], "start", 1700, "starting values (SAND II and MLEM)"},
        {2508, notebook_page_panels[1], "iteration", 1600, "iteration"},
        {2509, notebook_page_panels[1], "progress", 1600, "progress"},
        {2510, notebook_page_panels[2], "quantity", 1400, "operational quantity"},
        {2511, notebook_page_panels[2], "step", 1400, "delta step"},
        {2512, notebook_page_panels[2], "sphere", 1400, "interested sphere"},
        {2513, notebook_page_panels[3], "file", 1800, "output spectrum"},
        {2514, notebook_page_panels[3], "batch", 1800, "batch processing"},
        {2515, notebook_page_panels[4], "matrix", 1500, "matrix"},
        {2516, notebook_page_panels[4], "condition", 1500, "Condition number"},
        {2517, notebook_page_panels[4], "inversion", 1500, "inversion"},
        {2518, notebook_page_panels[4], "transmission", 1500, "transmission calculation"},
    };
    return list;
}

std::optional<int> notebook_group_panel(int page_dialog, const QString& group_title) {
    for (const help_section& s : help_sections())
        if (s.page_dialog == page_dialog && group_title == QLatin1String(s.group)) return s.panel;
    return std::nullopt;
}

std::optional<int> main_help_panel(int id) {
    return lookup(main_subtable, id);
}
bool run_help_menu_item(int id, help_system* help, const std::function<void(int)>& show_panel) {
    switch (id) {
    case 19:
        show_panel(help_for_help_panel);
        return true;
    case 20:
        show_panel(main_extended_help);
        return true;
    case 21:
        show_panel(21);
        return true;
    case 22:
        if (help) help->show_index();
        return true;
    case 35:
        if (help) help->show_contents();
        return true;
    default:
        return false;
    }
}

bool is_help_menu_item(int id) {
    return id == 19 || id == 20 || id == 21 || id == 22 || id == 35;
}

std::optional<int> graphics_help_panel(int id) {
    return lookup(graphics_subtable, id);
}

const std::vector<int>& help_panels() {
    static const std::vector<int> panels = [] {
        std::vector<int> p = {main_extended_help,     graphics_extended_help,
                              examiner_help_panel,    33,
                              notebook_help_panel,    editor_help_panel,
                              uncertainty_help_panel, energy_axis_help_panel,
                              methods_help_panel,     provenance_help_panel};
        for (int page : notebook_page_panels) p.push_back(page);
        for (const auto& [item, panel] : main_subtable) p.push_back(panel);
        for (const auto& [item, panel] : graphics_subtable) p.push_back(panel);
        for (const option_row& row : reserved_option_rows)
            if (row.panel != 0) p.push_back(row.panel);
        std::sort(p.begin(), p.end());
        p.erase(std::unique(p.begin(), p.end()), p.end());
        return p;
    }();
    return panels;
}

help_system::help_system(QString directory) : directory_(std::move(directory)) {}
help_system::~help_system() = default;

QString help_system::find_help_directory() {
    const std::string page = find_data_file("help", "panel-1001.html");
    return page.empty() ? QString() : QFileInfo(QFile::decodeName(page.c_str())).absolutePath();
}

std::unique_ptr<help_system> help_system::create() {
    const QString dir = find_help_directory();
    if (dir.isEmpty()) {
        write_protocol(":-(( HELP_NOT_AVAILABLE");
        return nullptr;
    }
    return std::make_unique<help_system>(dir);
}

QString help_system::page_path(int panel) const {
    if (panel == help_for_help_panel) panel = 19;
    if (const help_section* s = section_of(panel)) panel = s->page_panel;
    const QString path = directory_ + QString("/panel-%1.html").arg(panel);
    return QFileInfo::exists(path) ? path : QString();
}

help_window* help_system::window() {
    if (!window_) window_ = std::make_unique<help_window>(*this);
    return window_.get();
}

bool help_system::display_panel(int panel) {
    if (page_path(panel).isEmpty()) return false;
    window()->show_panel(panel);
    return true;
}

void help_system::show_index() {
    window()->show_index();
}
void help_system::show_contents() {
    window()->show_contents();
}

void help_system::close() {
    window_.reset();
}

help_window::help_window(const help_system& help) : QWidget(nullptr), help_(help) {
    setObjectName("help_window");
    setWindowTitle("Quorvane Help Window");
    resize(900, 600);

    tabs_ = new QTabWidget;
    contents_ = new QTreeWidget;
    contents_->setObjectName("help_contents");
    contents_->setHeaderHidden(true);
    QWidget* index_page = new QWidget;
    index_filter_ = new QLineEdit;
    index_filter_->setObjectName("help_index_filter");
    index_filter_->setPlaceholderText("Type a keyword");
    index_ = new QListWidget;
    index_->setObjectName("help_index");
    auto* index_layout = new QVBoxLayout(index_page);
    index_layout->setContentsMargins(2, 2, 2, 2);
    index_layout->addWidget(index_filter_);
    index_layout->addWidget(index_);
    tabs_->addTab(contents_, "Contents");
    tabs_->addTab(index_page, "Index");

    browser_ = new QTextBrowser;
    browser_->setObjectName("help_browser");
    browser_->setOpenExternalLinks(true);
    browser_->setSearchPaths({help_.directory()});

    auto* split = new QSplitter;
    split->addWidget(tabs_);
    split->addWidget(browser_);
    split->setStretchFactor(1, 1);
    split->setSizes({280, 620});
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(split);

    fill_contents();
    fill_index();
    connect(contents_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        if (item && item->data(0, Qt::UserRole).isValid())
            show_panel(item->data(0, Qt::UserRole).toInt());
    });
    connect(index_, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        if (item) show_panel(item->data(Qt::UserRole).toInt());
    });
    connect(index_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        if (item) show_panel(item->data(Qt::UserRole).toInt());
    });
    connect(index_filter_, &QLineEdit::textChanged, this, &help_window::filter_index);
    // Return in the keyword field opens the first entry that matches.
    connect(index_filter_, &QLineEdit::returnPressed, this, [this] {
        QListWidgetItem* item = first_match_;
        if (!item || item->isHidden()) return;
        index_->setCurrentItem(item);
        show_panel(item->data(Qt::UserRole).toInt());
    });
    // Turned to the index, the keyword field takes what is typed.
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int page) {
        if (page == 1) index_filter_->setFocus();
    });
}

void help_window::fill_contents() {
    for (const chapter& c : chapters()) {
        auto* top = new QTreeWidgetItem(contents_, QStringList(c.title));
        for (int panel : c.panels) {
            const QString path = help_.page_path(panel);
            if (path.isEmpty()) continue;
            const QString title = page_title(read_text(path));
            auto* leaf = new QTreeWidgetItem(top, QStringList(title.isEmpty() ? path : title));
            leaf->setData(0, Qt::UserRole, panel);
        }
        top->setExpanded(true);
    }
}

void help_window::fill_index() {
    // Each keyword once; a keyword of several pages once for each, named with its page's title
    // ("asc: Import (TARGET)"), so that no two entries read alike.
    struct use {
        QString keyword, title;
        int panel;
    };
    std::map<QString, std::vector<use>> uses; // keyword in lower case -> its pages
    for (int panel : help_panels()) {
        const QString path = help_.page_path(panel);
        if (path.isEmpty()) continue;
        const QString html = read_text(path);
        QStringList keys = page_keywords(html);
        const QString title = page_title(html);
        if (!title.isEmpty()) keys << title;
        QStringList seen;
        for (const QString& k : keys) {
            if (seen.contains(k, Qt::CaseInsensitive)) continue;
            seen << k;
            uses[k.toLower()].push_back({k, title, panel});
        }
    }
    std::multimap<QString, std::pair<QString, int>> entries; // sort key -> (text, panel)
    for (const auto& [key, pages] : uses) {
        for (const use& u : pages) {
            const QString text = pages.size() == 1 || u.title.isEmpty()
                                     ? u.keyword
                                     : QString("%1: %2").arg(u.keyword, u.title);
            entries.emplace(text.toLower(), std::make_pair(text, u.panel));
        }
    }
    for (const auto& [key, entry] : entries) {
        auto* item = new QListWidgetItem(entry.first, index_);
        item->setData(Qt::UserRole, entry.second);
    }
}

void help_window::filter_index(const QString& text) {
    // The entries that contain the text stay; the first of those that start with it is the
    // first match (else the first that contains it), which Return opens.
    QListWidgetItem* first = nullptr;
    QListWidgetItem* first_start = nullptr;
    for (int i = 0; i < index_->count(); ++i) {
        QListWidgetItem* item = index_->item(i);
        const bool match = item->text().contains(text, Qt::CaseInsensitive);
        item->setHidden(!match);
        if (match && !first) first = item;
        if (match && !first_start && item->text().startsWith(text, Qt::CaseInsensitive))
            first_start = item;
    }
    if (first_start) first = first_start;
    if (first) {
        // Shown at the top of the list, so that the first visible entry is the first match.
        index_->scrollToItem(first, QAbstractItemView::PositionAtTop);
        first_match_ = first;
    } else {
        first_match_ = nullptr;
    }
}

void help_window::show_panel(int panel) {
    const QString path = help_.page_path(panel);
    if (path.isEmpty()) return;
    if (current_panel() != panel) {
        QUrl url = QUrl::fromLocalFile(path);
        // A section: its page, scrolled to the section's heading.
        if (const help_section* s = section_of(panel)) url.setFragment(s->anchor);
        browser_->setSource(url);
    }
    if (const help_section* s = section_of(panel)) panel = s->page_panel;
    // The contents follow the page shown.
    const QSignalBlocker block(contents_);
    for (QTreeWidgetItemIterator it(contents_); *it; ++it)
        if ((*it)->data(0, Qt::UserRole).toInt() == panel &&
            (*it)->data(0, Qt::UserRole).isValid()) {
            contents_->setCurrentItem(*it);
            break;
        }
    present();
}

void help_window::present() {
    follow_modal_dialog(QApplication::activeModalWidget());
    show();
    raise();
    activateWindow();
}

void help_window::follow_modal_dialog(QWidget* modal) {
    if (modal == modal_) return;
    if (modal_) modal_->removeEventFilter(this);
    modal_ = modal;
    // A modal dialog blocks every window but its own: asked for from such a dialog, the help
    // window becomes the dialog's (transient) window, stays above it and takes input while
    // the dialog stays open. Once the dialog ends, it follows the modal dialog below, if any.
    winId();
    windowHandle()->setTransientParent(modal ? modal->windowHandle() : nullptr);
    if (modal) modal->installEventFilter(this);
}

bool help_window::eventFilter(QObject* watched, QEvent* event) {
    if (watched == modal_ && event->type() == QEvent::Hide) {
        QWidget* below = QApplication::activeModalWidget();
        follow_modal_dialog(below == watched ? nullptr : below);
    }
    return QWidget::eventFilter(watched, event);
}

int help_window::current_panel() const {
    const QUrl source = browser_->source();
    const int page = panel_of_url(source);
    if (source.hasFragment())
        for (const help_section& s : help_sections())
            if (s.page_panel == page && source.fragment() == QLatin1String(s.anchor))
                return s.panel;
    return page;
}

void help_window::show_index() {
    tabs_->setCurrentIndex(1);
    if (browser_->source().isEmpty()) show_panel(22);
    present();
    index_filter_->setFocus();
}

void help_window::show_contents() {
    tabs_->setCurrentIndex(0);
    if (browser_->source().isEmpty()) show_panel(main_extended_help);
    present();
    contents_->setFocus();
}

} // namespace qv
