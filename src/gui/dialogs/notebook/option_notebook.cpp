#include "gui/dialogs/notebook/option_notebook.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <memory>

#include "gui/desktop.h"
#include "gui/help.h"

namespace qv {

namespace {

struct page_text {
    const char* tab;
    const char* status;
};
const page_text page_texts[option_notebook::page_count] = {
    {"method", "choose here the decolvolution method, pre- and postsmoothing"},
    {"SAND II", "choose parameters for SAND deconvolution"},
    {"dose", "choose dose not DOS Parameters"},
    {"output", "output parameters"},
    {"matrix", "you have some wishes for the matrix?"},
};
// The order in which OK stores the pages: method, SAND II, matrix, dose, output.
constexpr int store_order[option_notebook::page_count] = {0, 1, 4, 2, 3};

} // namespace

const char* option_notebook::tab_text(int index) {
    return page_texts[index].tab;
}
const char* option_notebook::status_text(int index) {
    return page_texts[index].status;
}

option_notebook::option_notebook(desktop_session& session, QWidget* parent)
    : program_dialog(parent, 1300, "Option Notebook"), session_(session) {
    notebook_ = named(new QTabWidget, 602);
    // Major tabs of 90 x 27, all of them in view.
    notebook_->tabBar()->setStyleSheet("QTabBar::tab { min-width: 90px; min-height: 27px; }");
    notebook_->setUsesScrollButtons(false);
    for (int k = 0; k < page_count; ++k) {
        auto* holder = new QWidget;
        holder->setObjectName(QStringLiteral("page_%1").arg(k + 1));
        auto* l = new QVBoxLayout(holder);
        l->setContentsMargins(0, 0, 0, 0);
        notebook_->addTab(holder, tab_text(k));
    }
    status_ = new QLabel;
    status_->setObjectName("status_line");
    status_->setFrameShape(QFrame::StyledPanel);
    status_->setFrameShadow(QFrame::Sunken);

    const button_row buttons = make_button_row(this, &session_, 601);
    // The template's "Default" button is never shown and has no action.
    auto* defaults = make_button(603, "Default");
    defaults->hide();
    buttons.layout->insertWidget(2, defaults);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(notebook_);
    layout->addWidget(status_);
    layout->addLayout(buttons.layout);

    connect(buttons.ok, &QPushButton::clicked, this, &option_notebook::ok);
    connect(notebook_, &QTabWidget::currentChanged, this, &option_notebook::page_selected);
    // The notebook is as large as its largest page.
    const QSize page_size = largest_page();
    for (int k = 0; k < page_count; ++k) notebook_->widget(k)->setMinimumSize(page_size);
    // Turned to the first page, which is made now.
    notebook_->setCurrentIndex(0);
    page_selected(0);
}

notebook_page* option_notebook::make_page(int index, const to_do_list& r) {
    switch (index) {
    case 0:
        return make_method_page(session_, r);
    case 1:
        return make_sand_page(session_, r);
    case 2:
        return make_dose_page(r);
    case 3:
        return make_output_page(r);
    case 4:
        return make_matrix_page(session_, r);
    }
    return nullptr;
}

QSize option_notebook::largest_page() {
    // Pages of a fresh record, made only to be measured.
    const to_do_list fresh;
    QSize size;
    for (int k = 0; k < page_count; ++k) {
        std::unique_ptr<notebook_page> page(make_page(k, fresh));
        size = size.expandedTo(page->sizeHint());
    }
    return size;
}

void option_notebook::page_selected(int index) {
    if (index < 0 || index >= page_count) return;
    status_->setText(status_text(index));
    // F1 on the tab opens the page's help.
    notebook_->setProperty("help_panel", notebook_page_panels[index]);
    if (pages_[std::size_t(index)]) return;
    notebook_page* page = make_page(index, session_.app().record().get());
    pages_[std::size_t(index)] = page;
    give_help_sections(page, notebook_page_panels[index]);
    link_method_and_iteration();
    notebook_->widget(index)->layout()->addWidget(page);
    page->show();
    // The notebook takes the size of its largest page: it grows, about its centre, when a
    // page needs more room than those before.
    notebook_->widget(index)->updateGeometry();
    notebook_->updateGeometry();
    layout()->invalidate();
    layout()->activate();
    const QSize needed = size().expandedTo(sizeHint());
    if (needed != size() && isVisible()) {
        const QPoint centre = frameGeometry().center();
        resize(needed);
        move(centre - QPoint(frameGeometry().width() / 2, frameGeometry().height() / 2));
    }
}

void option_notebook::link_method_and_iteration() {
    // "use SAND II" of page "SAND II" switches the iteration of the method that page "method"
    // chooses: it reads "use MLEM" while MLEM is chosen there.
    notebook_page* method = pages_[0];
    notebook_page* sand = pages_[1];
    if (!method || !sand) return;
    auto* mlem = method->findChild<QRadioButton*>("control_1710");
    auto* use = sand->findChild<QCheckBox*>("control_104");
    if (!mlem || !use || use->property("follows_method").isValid()) return;
    use->setProperty("follows_method", true);
    const auto follow = [use, mlem] {
        use->setText(use_iteration_text(mlem->isChecked() ? 1 : 0));
    };
    follow();
    connect(mlem, &QRadioButton::toggled, use, follow);
}

void option_notebook::ok() {
    for (int k = 0; k < page_count; ++k) {
        notebook_page* page = pages_[std::size_t(k)];
        if (page && !page->storable()) {
            notebook_->setCurrentIndex(k);
            return;
        }
    }
    session_.app().record().modify([this](to_do_list& r) {
        for (int k : store_order)
            if (const notebook_page* page = pages_[std::size_t(k)]) page->store(r);
    });
    accept();
}

void run_option_notebook(desktop_session& session, QWidget* parent) {
    option_notebook notebook(session, parent);
    notebook.exec();
}

} // namespace qv
