// Test helper: ui_services that answer file dialogs from a list and record what was asked and
// shown. Header-only and display-free, so every layer's tests can use it.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "model/ui_services.h"

namespace qv::test {

class scripted_ui : public ui_services {
public:
    struct shown {
        std::vector<double> y;
        std::string title;
        int logarithmic;
    };

    void answer(std::deque<std::string> names) {
        std::lock_guard lock(m_);
        answers_ = std::move(names);
    }

    window_handle show_vector(const vector_inf& y, std::string_view title,
                              int logarithmic) override {
        std::lock_guard lock(m_);
        shows.push_back({std::vector<double>(y.vector.data(), y.vector.data() + y.count),
                         std::string(title), logarithmic});
        return shows.size();
    }
    void update_graphic(window_handle window, const vector_inf& y) override {
        std::lock_guard lock(m_);
        updates.emplace_back(window,
                             std::vector<double>(y.vector.data(), y.vector.data() + y.count));
    }
    void forget_window(window_handle window) override {
        std::lock_guard lock(m_);
        forgotten.push_back(window);
    }
    std::optional<std::string> choose_file(const file_dialog& dialog) override {
        std::lock_guard lock(m_);
        dialogs.push_back(dialog);
        if (answers_.empty()) return std::nullopt;
        std::string name = answers_.front();
        answers_.pop_front();
        return name;
    }
    std::vector<std::string> choose_files(const file_dialog& dialog) override {
        std::lock_guard lock(m_);
        dialogs.push_back(dialog);
        std::vector<std::string> names(answers_.begin(), answers_.end());
        answers_.clear();
        return names;
    }
    bool run_integrate_dialog(integration_parameters& params) override {
        std::lock_guard lock(m_);
        if (!integrate_answer) return false;
        params = *integrate_answer;
        return true;
    }
    void message_box(std::string_view text, std::string_view) override {
        std::lock_guard lock(m_);
        boxes.emplace_back(text);
    }
    void beep(int frequency, int ms) override {
        std::lock_guard lock(m_);
        beeps.emplace_back(frequency, ms);
    }
    void pause(int) override {}
    void set_editor_status(editor_handle, std::string_view text) override {
        std::lock_guard lock(m_);
        statuses.emplace_back(text);
    }
    void translation_ended(editor_handle) override {
        std::lock_guard lock(m_);
        ++translations_ended;
    }

    std::vector<shown> shows;
    std::vector<std::pair<window_handle, std::vector<double>>> updates;
    std::vector<window_handle> forgotten;
    std::vector<file_dialog> dialogs;
    std::vector<std::string> boxes;
    std::vector<std::pair<int, int>> beeps;
    std::vector<std::string> statuses;
    int translations_ended = 0;
    std::optional<integration_parameters> integrate_answer; // none: the user cancels

private:
    std::mutex m_;
    std::deque<std::string> answers_;
};

// A scripted_ui that runs `hook` while the `at`-th update request is recorded: a test's way to
// act (a stop request, closing) at a known iteration of a running loop.
class update_hook_ui : public scripted_ui {
public:
    std::size_t at = 0;
    std::function<void()> hook;
    void update_graphic(window_handle window, const vector_inf& y) override {
        scripted_ui::update_graphic(window, y);
        if (updates.size() == at && hook) hook();
    }
};

} // namespace qv::test
