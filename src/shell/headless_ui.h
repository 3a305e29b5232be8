// ui_services without a display, for the command-line program and the tests: a file dialog
// takes the next file operand of the command, a show request writes the vector to files (or
// only its title to the protocol), a beep does nothing.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "model/ui_services.h"

namespace qv {

class headless_ui : public ui_services {
public:
    // Paints one vector as an SVG document, with its uncertainty band when sigma is not null;
    // provided by the front end (the plot layer). With an axis (energies known) the picture has
    // energy labels and axis titles. An empty document is a failure.
    using svg_writer =
        std::function<std::string(const vector_inf& y, const vector_inf* sigma,
                                  const plot_axis* axis, std::string_view title, int logarithmic)>;

    // With a directory, every show request writes DIR/NNN.csv and DIR/NNN.svg (NNN counts the
    // requests from 001) and an update request rewrites the files of its window: both files
    // or, when either cannot be written, neither (the old ones stay).
    void set_plot_directory(std::string directory, svg_writer writer = {});
    // The file operands that the next file dialogs of a command take, in order.
    void set_operands(std::deque<std::string> operands);
    // Whether a show request without a plot directory writes its title to the protocol (on by
    // default; quiet runs turn it off).
    void set_show_lines(bool on);

    window_handle show_vector(const vector_inf& y, std::string_view title,
                              int logarithmic) override;
    // A window with a band: the CSV file gets a third column, sigma.
    window_handle show_band(const vector_inf& y, const vector_inf& sigma, std::string_view title,
                            int logarithmic) override;
    // A window over energies: the CSV file gets the energy in keV as its last column.
    window_handle show_energies(const vector_inf& y, const plot_axis& axis, std::string_view title,
                                int logarithmic) override;
    void update_graphic(window_handle window, const vector_inf& y) override;
    void forget_window(window_handle window) override;
    std::optional<std::string> choose_file(const file_dialog& dialog) override;
    std::vector<std::string> choose_files(const file_dialog& dialog) override;
    // The integrate dialog takes the operands "key=value" (mask, data, comment, from, to, centre,
    // width, background) of the command; unnamed values keep the defaults.
    bool run_integrate_dialog(integration_parameters& params) override;
    void set_integration_values(std::vector<std::string> words);
    void message_box(std::string_view text, std::string_view caption) override;
    void beep(int, int) override {}
    void pause(int) override {}
    void set_editor_status(editor_handle editor, std::string_view text) override;
    void translation_ended(editor_handle) override {}

    // The last text of the editor status line (written to the error stream as well).
    std::string editor_status() const;
    int show_requests() const;

    // True when a plot file could not be written since the last call; resets the flag. A front
    // end that runs one command at a time fails the command with it.
    bool take_plot_failure();
    // Forgets the windows shown so far: nobody updates them once their command has ended (there
    // is no user to close them). Window numbers, and so the file names, keep counting.
    void release_windows();
    std::size_t window_records() const;

private:
    struct window {
        std::string title;
        int logarithmic = 0;
        std::optional<plot_axis> axis;
    };
    void write_files(window_handle id, const window& w, const vector_inf& y,
                     const vector_inf* sigma = nullptr);
    // A new window: its files, when there is a plot directory, and its record for updates.
    window_handle open_window(const vector_inf& y, const vector_inf* sigma, window w);

    mutable std::mutex mutex_;
    std::string plot_dir_;
    svg_writer svg_;
    std::deque<std::string> operands_;
    std::vector<std::string> integration_words_;
    std::map<window_handle, window> windows_;
    window_handle next_window_ = 1;
    bool plot_failed_ = false;
    bool show_lines_ = true;
    std::string editor_status_;
};

} // namespace qv
