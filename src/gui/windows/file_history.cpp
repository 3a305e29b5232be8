#include "gui/windows/file_history.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>

#include "files/file_dialogs.h"
#include "shell/command_table.h"

namespace qv {

namespace {

QSettings settings() {
    return QSettings(QStringLiteral("quorvane"), QStringLiteral("quorvane"));
}

std::string title_of(file_dialog_kind kind) {
    return make_file_dialog(kind, to_do_list{}).title;
}

// The dialogs that open a spectrum or a matrix, with the command that runs them.
const std::vector<open_command>& open_commands() {
    static const std::vector<open_command> list = {
        {msg::load_matrix, 0, title_of(file_dialog_kind::load_response_matrix)},
        {msg::import_ascii_matrix, 54, title_of(file_dialog_kind::import_response_matrix)},
        {msg::import_target, 0, title_of(file_dialog_kind::import_target)},
        {msg::import_origin, 0, title_of(file_dialog_kind::import_spectrum_ascii)},
        {msg::load_spectrum, 0, title_of(file_dialog_kind::load_spectrum)},
        {msg::import_spectrum, 0, title_of(file_dialog_kind::import_instrument)},
    };
    return list;
}

QString folder_key(const std::string& title) {
    // One key per dialog; the title's characters that the settings file treats specially are
    // kept out of the key.
    return QStringLiteral("folders/") + QString::fromUtf8(QByteArray::fromStdString(title).toHex());
}

} // namespace

std::optional<QString> remembered_folder(const std::string& dialog_title) {
    const QString folder = settings().value(folder_key(dialog_title)).toString();
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) return std::nullopt;
    return folder;
}

void remember_folder(const std::string& dialog_title, const QString& folder) {
    if (folder.isEmpty()) return;
    settings().setValue(folder_key(dialog_title), folder);
}

std::vector<recent_file> recent_files() {
    std::vector<recent_file> out;
    const QStringList entries = settings().value(QStringLiteral("recent_files")).toStringList();
    for (const QString& e : entries) {
        // "title\npath"
        const qsizetype cut = e.indexOf('\n');
        if (cut <= 0) continue;
        out.push_back({e.left(cut).toStdString(), e.mid(cut + 1)});
        if (out.size() == std::size_t(max_recent_files)) break;
    }
    return out;
}

void add_recent_file(const std::string& dialog_title, const QString& path) {
    if (!open_command_of(dialog_title) || path.isEmpty()) return;
    const QString absolute = QFileInfo(path).absoluteFilePath();
    QStringList entries = settings().value(QStringLiteral("recent_files")).toStringList();
    const QString entry = QString::fromStdString(dialog_title) + '\n' + absolute;
    entries.removeAll(entry);
    entries.prepend(entry);
    while (entries.size() > max_recent_files) entries.removeLast();
    settings().setValue(QStringLiteral("recent_files"), entries);
}

std::optional<open_command> open_command_of(const std::string& dialog_title) {
    for (const open_command& c : open_commands())
        if (c.dialog_title == dialog_title) return c;
    return std::nullopt;
}

std::optional<open_command> dropped_file_command(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile() || !info.isReadable()) return std::nullopt;
    const QString ext = info.suffix().toLower();
    if (ext == QLatin1String("rsp"))
        return open_command_of(title_of(file_dialog_kind::load_response_matrix));
    if (ext == QLatin1String("asc"))
        return open_command_of(title_of(file_dialog_kind::import_target));
    return open_command_of(title_of(file_dialog_kind::import_instrument));
}

QStringList instrument_name_filters() {
    // The content decides the format; the filters only narrow what the dialog lists.
    return {QStringLiteral("Instrument spectra (*.spe *.SPE *.chn *.CHN *.n42 *.N42 *.xml *.XML "
                           "*.csv *.CSV *.cnf *.CNF *.spc *.SPC *.iec *.IEC *.pcf *.PCF *.mca "
                           "*.MCA *.tka *.TKA)"),
            QStringLiteral("IAEA SPE (*.spe *.SPE)"),
            QStringLiteral("ORTEC CHN (*.chn *.CHN)"),
            QStringLiteral("ANSI N42.42 (*.n42 *.N42 *.xml *.XML)"),
            QStringLiteral("CSV (*.csv *.CSV)"),
            QStringLiteral("Canberra CNF (*.cnf *.CNF)"),
            QStringLiteral("ORTEC SPC (*.spc *.SPC)"),
            QStringLiteral("IEC 1455 (*.iec *.IEC)"),
            QStringLiteral("GADRAS PCF (*.pcf *.PCF)"),
            QStringLiteral("Amptek MCA (*.mca *.MCA)"),
            QStringLiteral("TKA (*.tka *.TKA)"),
            QStringLiteral("RadiaCode XML (*.xml *.XML)"),
            QStringLiteral("All files (*)")};
}

bool is_instrument_dialog(const std::string& dialog_title) {
    return dialog_title == title_of(file_dialog_kind::import_instrument) ||
           dialog_title == title_of(file_dialog_kind::import_background);
}

} // namespace qv
