// The protocol sink: every message of the program goes through write_protocol, which echoes the
// line to the standard error stream and hands it to the protocol window, if one is plugged in.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// Writes one message as one line (the text and a line feed). A null text writes "internal joke".
// Callable from any thread; the lines of concurrent calls never interleave and reach the error
// stream and the window in the order of the calls. No message is cut.
void write_protocol(const char* text);
void write_protocol(std::string_view text);

// printf-style convenience: formats with the documented printf formats, then write_protocol.
void write_protocolf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The same formatting into a string, for messages built in pieces.
std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A file name as a message shows it: its control characters (a line feed, a carriage return) as
// the escapes \n, \r, \t and \xHH, so that a name never writes a line of its own into the
// protocol. Every message that names a file the user did not type names it so.
std::string shown_path(std::string_view path);

// Writes message, then ":-(( " followed by the library's text for error_number (strerror).
// Both report functions show the paths in their messages as shown_path does.
void report_file_error(std::string_view message, int error_number);
// Writes message (a described line that does not name the file), then the line
// ":-O PATH: REASON", the reason the library's text for error_number, or `reason` when given.
void report_path_error(std::string_view message, std::string_view path, int error_number,
                       const char* reason = nullptr);
// The second line alone, ":-O PATH: REASON", after a described line written elsewhere.
void write_path_reason(std::string_view path, int error_number, const char* reason = nullptr);

// The window half of the sink. It receives each line with its trailing line feed, under the
// sink's lock, so it must not block (the desktop program queues the lines for the GUI thread).
// An empty function unplugs the window.
using protocol_window_sink = std::function<void(std::string_view line)>;
void set_protocol_window_sink(protocol_window_sink sink);

// Whether lines are echoed to the standard error stream (on by default).
void set_protocol_echo(bool on);

// Which lines the error stream receives while echoing is on: those for which the filter says
// true (the line with its line feed); null, the default: every line. The window gets every line.
using protocol_echo_filter = bool (*)(std::string_view line);
void set_protocol_echo_filter(protocol_echo_filter filter);

// Collects the lines written by the calling thread instead of passing them on, until
// release() or destruction hands them to the sink together, in their order. Batch runs use
// this so that the lines of one file stay together while several files run at once.
class protocol_capture {
public:
    protocol_capture();
    ~protocol_capture();
    protocol_capture(const protocol_capture&) = delete;
    protocol_capture& operator=(const protocol_capture&) = delete;

    const std::vector<std::string>& lines() const { return lines_; }
    // Hands the collected lines to the sink and stops collecting.
    void release();
    // Stops collecting and throws the lines away (tests read them through lines()).
    void discard();

private:
    friend struct protocol_access;
    std::vector<std::string> lines_;
    protocol_capture* outer_;
    bool active_ = true;
};

} // namespace qv
