// The file-selection routine of the option notebook and the matrix-definition editor: the
// standard file dialog over a 128-byte selection block (initial and chosen name, title, the
// confirmation and the style flags).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

class QWidget;

namespace qv {

class desktop_ui;

// The file-selection block.
struct file_selection {
    std::array<char, 60> name{};  // initial name on entry, chosen full name on return
    std::array<char, 60> title{}; // the dialog's title
    std::int32_t chosen = 0;      // 1 when the user confirmed
    std::uint32_t style = 0;      // style flags; the callers pass centred, open style
};

inline constexpr std::uint32_t fds_centre = 0x00000001;
inline constexpr std::uint32_t fds_open_dialog = 0x00000100;

// A block with an initial name and a title (each cut to its field).
file_selection make_file_selection(std::string_view initial_name, std::string_view title);

// Runs the file dialog of the block (title, OK button "Ok", the block's name as initial name)
// over owner. Confirmed: chosen = 1, the chosen name in the block's name, result 1. Not
// confirmed: 0. A null block: ":-(( internal error" and 0. A chosen name that does not fit the
// name field (59 characters) is named relative to the working directory when that fits, and
// refused with a box otherwise (result 0, the block unchanged).
int choose_file(desktop_ui& ui, file_selection* block, QWidget* owner);

} // namespace qv
