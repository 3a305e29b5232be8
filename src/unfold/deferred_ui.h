// The front end of one file of a batch run: it records what the file's unfolding asks of the
// user interface, so that the coordinator can replay it on the real front end in file order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/containers.h"
#include "model/ui_services.h"

namespace qv {

// Records what one file's unfolding asks of the front end and replays it later on the real
// front end, in the same order. A show request answers with a stand-in window, which the replay
// maps to the real one (a request that opened no window drops the updates meant for it, as the
// unfolding itself does when it gets no window). The unfolding opens no file dialog.
class deferred_ui final : public ui_services {
public:
    window_handle show_vector(const vector_inf& y, std::string_view title,
                              int logarithmic) override {
        event e(event::show);
        e.y = duplicate_vector(y);
        e.text = title;
        e.number = logarithmic;
        events_.push_back(std::move(e));
        return ++shown_;
    }
    void update_graphic(window_handle window, const vector_inf& y) override {
        event e(event::update);
        e.window = window;
        e.y = duplicate_vector(y);
        events_.push_back(std::move(e));
    }
    std::optional<std::string> choose_file(const file_dialog&) override { return std::nullopt; }
    std::vector<std::string> choose_files(const file_dialog&) override { return {}; }
    bool run_integrate_dialog(integration_parameters&) override { return false; }
    void message_box(std::string_view text, std::string_view caption) override {
        event e(event::box);
        e.text = text;
        e.caption = caption;
        events_.push_back(std::move(e));
    }
    void beep(int frequency_hz, int duration_ms) override {
        event e(event::beep);
        e.number = frequency_hz;
        e.second = duration_ms;
        events_.push_back(std::move(e));
    }
    void pause(int milliseconds) override {
        event e(event::pause);
        e.number = milliseconds;
        events_.push_back(std::move(e));
    }
    void set_editor_status(editor_handle editor, std::string_view text) override {
        event e(event::status);
        e.editor = editor;
        e.text = text;
        events_.push_back(std::move(e));
    }
    void translation_ended(editor_handle editor) override {
        event e(event::ended);
        e.editor = editor;
        events_.push_back(std::move(e));
    }

    void replay(ui_services& ui) {
        std::vector<window_handle> real;
        for (event& e : events_) {
            switch (e.kind) {
            case event::show:
                real.push_back(e.y ? ui.show_vector(*e.y, e.text, e.number) : 0);
                break;
            case event::update:
                if (e.y && e.window >= 1 && e.window <= real.size() && real[e.window - 1] != 0)
                    ui.update_graphic(real[e.window - 1], *e.y);
                break;
            case event::box:
                ui.message_box(e.text, e.caption);
                break;
            case event::beep:
                ui.beep(e.number, e.second);
                break;
            case event::pause:
                ui.pause(e.number);
                break;
            case event::status:
                ui.set_editor_status(e.editor, e.text);
                break;
            case event::ended:
                ui.translation_ended(e.editor);
                break;
            }
        }
        events_.clear();
        // The file's unfolding is over: its windows get no more updates.
        for (const window_handle w : real)
            if (w != 0) ui.forget_window(w);
    }

private:
    struct event {
        enum kind_t { show, update, box, beep, pause, status, ended };
        explicit event(kind_t k) : kind(k) {}
        kind_t kind;
        vector_ptr y;
        std::string text, caption;
        int number = 0, second = 0;
        window_handle window = 0;
        editor_handle editor = 0;
    };
    std::vector<event> events_;
    window_handle shown_ = 0;
};

} // namespace qv
