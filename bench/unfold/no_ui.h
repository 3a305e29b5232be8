// The front end of the unfolding benchmarks: shows nothing, asks nothing.
#pragma once

#include "model/ui_services.h"

namespace qv::bench {

class no_ui final : public ui_services {
public:
    window_handle show_vector(const vector_inf&, std::string_view, int) override { return 0; }
    void update_graphic(window_handle, const vector_inf&) override {}
    std::optional<std::string> choose_file(const file_dialog&) override { return {}; }
    std::vector<std::string> choose_files(const file_dialog&) override { return {}; }
    bool run_integrate_dialog(integration_parameters&) override { return false; }
    void message_box(std::string_view, std::string_view) override {}
    void beep(int, int) override {}
    void pause(int) override {}
    void set_editor_status(editor_handle, std::string_view) override {}
    void translation_ended(editor_handle) override {}
};

} // namespace qv::bench
