#include "gui/dialogs/file_selection.h"

#include <algorithm>

#include "core/protocol.h"
#include "gui/desktop_ui.h"
#include "gui/dialogs/dialog_support.h"

namespace qv {

namespace {

template <std::size_t N>
void put_cut(std::array<char, N>& field, std::string_view text) {
    field.fill('\0');
    text.substr(0, N - 1).copy(field.data(), std::min(text.size(), N - 1));
}

template <std::size_t N>
std::string text_of(const std::array<char, N>& field) {
    const auto end = std::find(field.begin(), field.end(), '\0');
    return std::string(field.begin(), end);
}

} // namespace

file_selection make_file_selection(std::string_view initial_name, std::string_view title) {
    file_selection block;
    put_cut(block.name, initial_name);
    put_cut(block.title, title);
    block.style = fds_centre | fds_open_dialog;
    return block;
}

int choose_file(desktop_ui& ui, file_selection* block, QWidget* owner) {
    if (!block) {
        write_protocol(":-(( internal error");
        return 0;
    }
    const file_dialog dialog{text_of(block->title), "Ok", text_of(block->name), false};
    const std::optional<std::string> chosen = ui.run_file_dialog(dialog, false, nullptr);
    if (!chosen) return 0;
    const std::size_t limit = block->name.size() - 1;
    const std::optional<std::string> name = fitting_name(*chosen, limit);
    if (!name) {
        refuse_long_name(owner, *chosen, limit);
        return 0;
    }
    block->chosen = 1;
    store_field(block->name, *name);
    return 1;
}

} // namespace qv
