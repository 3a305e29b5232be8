// What the desktop program remembers of the files a user opens, in the user's settings of the
// program (QSettings "quorvane"): the folder each kind of file dialog was last confirmed in,
// and the last ten spectra and matrices opened, for File > "recent files". It also says which
// command opens a file dropped onto the main window, from what the file holds.
#pragma once

#include <QString>
#include <optional>
#include <string>
#include <vector>

namespace qv {

// The folder a file dialog of this title was last confirmed in, if it still exists.
std::optional<QString> remembered_folder(const std::string& dialog_title);
void remember_folder(const std::string& dialog_title, const QString& folder);

// A file opened through a dialog that reads spectra or matrices: the dialog's title (its kind)
// and the file.
struct recent_file {
    std::string dialog_title;
    QString path;
};
inline constexpr int max_recent_files = 10;
// The recent files, the newest first.
std::vector<recent_file> recent_files();
// Records an opened file when its dialog reads spectra or matrices (others are not recorded);
// a file already listed moves to the top.
void add_recent_file(const std::string& dialog_title, const QString& path);

// The worker command that reads a file through the dialog of that title (the command's mp1 in
// mp1), or nothing for a dialog that opens no spectrum or matrix.
struct open_command {
    int message = 0;
    int mp1 = 0;
    std::string dialog_title;
};
std::optional<open_command> open_command_of(const std::string& dialog_title);
// The command that reads a dropped file: a response-matrix file (".rsp", recognised by its
// records) loads as the response matrix; a Target spectrum (".asc") imports as one; every
// other file is an instrument spectrum, whose format the import recognises by its content.
// Nothing for a file that cannot be read.
std::optional<open_command> dropped_file_command(const QString& path);

// The name filters of a file dialog: the instrument imports offer their formats by extension
// and all files; other dialogs keep their mask.
QStringList instrument_name_filters();
bool is_instrument_dialog(const std::string& dialog_title);

} // namespace qv
