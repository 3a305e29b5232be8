// The batch's window "dose dependence in time domain": the doses of the files as they come.
#pragma once

#include <chrono>

#include "core/containers.h"
#include "core/protocol.h"
#include "model/ui_services.h"

namespace qv {

// The window grows by one dose per file. Redrawing it costs its length (a front end without a
// display rewrites its files), so after every file the cost of a run would grow with the square
// of the files: it is updated at most every 200 ms, and at the end of the run.
class dose_dependence {
public:
    dose_dependence(bool on, const char* error) : on_(on), error_(error) {}
    static constexpr std::chrono::milliseconds update_interval{200};

    // False after the error message when the vector cannot be made or extended.
    bool add(double dose, ui_services& ui) {
        if (!on_) return true;
        if (!doses_) {
            doses_ = new_vector_inf(1);
            if (!doses_) {
                write_protocol(error_);
                return false;
            }
            doses_->vector[1] = dose;
            window_ = show_vector(ui, 1, doses_.get(), "dose dependence in time domain", 0);
            last_update_ = std::chrono::steady_clock::now();
            return true;
        }
        vector_ptr longer = expand_vector(doses_, 1);
        if (!longer) {
            write_protocol(error_);
            return false;
        }
        doses_ = std::move(longer);
        doses_->vector[doses_->count] = dose;
        const auto now = std::chrono::steady_clock::now();
        if (now - last_update_ >= update_interval) {
            update_graphic(ui, window_, doses_.get());
            last_update_ = now;
            pending_ = false;
        } else {
            pending_ = true;
        }
        return true;
    }
    // The last doses that no update has shown yet.
    void finish(ui_services& ui) {
        if (pending_) update_graphic(ui, window_, doses_.get());
        pending_ = false;
    }

private:
    bool on_;
    const char* error_;
    vector_ptr doses_;
    window_handle window_ = 0;
    std::chrono::steady_clock::time_point last_update_;
    bool pending_ = false;
};

} // namespace qv
