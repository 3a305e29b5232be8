#include "gui/dialogs/paths_dialog.h"

#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/desktop.h"
#include "gui/dialogs/dialog_support.h"

namespace qv {

namespace {

constexpr std::size_t path_limit = 49; // a path field holds 49 characters and its zero

struct path_row {
    int button;
    const char* text;
    int entry;
    std::array<char, 51> to_do_list::*field;
};

const path_row rows[] = {
    {321, "matrix", 701, &to_do_list::matrix_path},
    {325, "in spectrum", 702, &to_do_list::input_path},
    {301, "out spectrum", 302, &to_do_list::output_path},
    {305, "aperture", 304, &to_do_list::aperture_path},
};

// The path chooser of one row: a directory dialog that starts at the entry's directory; the
// chosen directory replaces the entry's text when it fits.
void choose_path(QWidget* owner, QLineEdit* entry) {
    QFileDialog dialog(owner, QString::fromUtf8("Pfad wählen"));
    dialog.setObjectName("file_dialog");
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setLabelText(QFileDialog::Accept, QString::fromUtf8("wählen"));
    const QString start = entry->text();
    dialog.setDirectory(start.isEmpty() || !QDir(start).exists() ? QDir::currentPath() : start);
    if (dialog.exec() != QDialog::Accepted) return;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return;
    // A directory has no trailing separator, except the root itself.
    QString dir = QDir::cleanPath(chosen.front());
    const std::string name = local_name(dir);
    const std::optional<std::string> fits = fitting_name(name, path_limit);
    if (!fits) {
        refuse_long_name(owner, name, path_limit);
        return;
    }
    entry->setText(display_name(*fits));
}

} // namespace

void run_paths_dialog(desktop_session& session, QWidget* parent) {
    program_dialog dialog(parent, 300, "choose the paths instead the weapons");
    const to_do_list record = session.app().record().get();

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel("path for objects:"), 0, 0, 1, 3);
    QLineEdit* entries[4];
    for (int k = 0; k < 4; ++k) {
        const path_row& row = rows[k];
        auto* button = make_button(row.button, row.text);
        // The field holds 49 characters; the entry takes no more.
        auto* entry = make_entry(row.entry, int(path_limit));
        entry->setText(field_string(record.*(row.field)));
        entry->setMinimumWidth(320);
        entries[k] = entry;
        grid->addWidget(button, k + 1, 0);
        grid->addWidget(new QLabel("path:"), k + 1, 1);
        grid->addWidget(entry, k + 1, 2);
        QObject::connect(button, &QPushButton::clicked, &dialog,
                         [&dialog, entry] { choose_path(&dialog, entry); });
    }
    // Directories are joined with "/" on this platform: the hint names that separator.
    grid->addWidget(new QLabel("do not use ending /  !!!"), 5, 0, 1, 3);

    const button_row buttons = make_button_row(&dialog, &session, 706);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addLayout(grid);
    layout->addSpacing(6);
    layout->addLayout(buttons.layout);

    QObject::connect(buttons.ok, &QPushButton::clicked, &dialog, [&] {
        std::string names[4];
        for (int k = 0; k < 4; ++k) {
            names[k] = local_name(entries[k]->text());
            // Characters beyond ASCII take more than one byte: the field may still not hold
            // the text.
            if (names[k].size() > path_limit) {
                refuse_long_name(&dialog, names[k], path_limit);
                entries[k]->setFocus();
                return;
            }
        }
        session.app().record().modify([&](to_do_list& r) {
            for (int k = 0; k < 4; ++k) store_field(r.*(rows[k].field), names[k]);
        });
        dialog.accept();
    });
    dialog.exec();
}

} // namespace qv
