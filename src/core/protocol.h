// The protocol sink: every message of the program goes through write_protocol, which echoes the
// line to the standard error stream and hands it to the protocol window, if one is plugged in.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// What a message is, beside its text: a step of a running computation (progress), a fact about
// the session (information), what a run came to (result: the dose lines, a batch's file names),
// something the user should look at although the run went on (warning), or a run or command
// that did not do what was asked (failure). A quiet run keeps results, warnings and failures.
enum class severity { progress, information, result, warning, failure };

// The severity of a message written without one, from what its text says: ":-((" and ":-("
// failures, except the iteration lines of SAND II (":-( Iteration: ...", an ordinary step:
// progress); ":-O Dose..." a result, other ":-O" and ":-)" lines progress; a line without a
// mood prefix a result (a batch's file names, the writers' warnings).
severity severity_of(std::string_view text);

// Writes one message as one line (the text and a line feed). A null text writes "internal joke".
// Callable from any thread; the lines of concurrent calls never interleave and reach the error
// stream and the window in the order of the calls. No message is cut. Without a severity the
// line has that of severity_of.
void write_protocol(const char* text);
void write_protocol(std::string_view text);
void write_protocol(std::string_view text, severity level);

// printf-style convenience: formats with the documented printf formats, then write_protocol.
void write_protocolf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void write_protocolf(severity level, const char* format, ...) __attribute__((format(printf, 2, 3)));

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
// The second line alone, ":-O PATH: REASON", after a described line written elsewhere; it has
// the severity of the failure it explains.
void write_path_reason(std::string_view path, int error_number, const char* reason = nullptr,
                       severity level = severity::failure);

// The window half of the sink. It receives each line with its trailing line feed, under the
// sink's lock, so it must not block (the desktop program queues the lines for the GUI thread).
// An empty function unplugs the window.
using protocol_window_sink = std::function<void(std::string_view line)>;
void set_protocol_window_sink(protocol_window_sink sink);

// Whether lines are echoed to the standard error stream (on by default).
void set_protocol_echo(bool on);

// Which lines the error stream receives while echoing is on: those for which the filter says
// true (the line with its line feed, and its severity); null, the default: every line. The
// window gets every line.
using protocol_echo_filter = bool (*)(std::string_view line, severity level);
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
    // The severity of each of lines(), in their order.
    const std::vector<severity>& severities() const { return severities_; }
    // Hands the collected lines to the sink and stops collecting.
    void release();
    // Stops collecting and throws the lines away (tests read them through lines()).
    void discard();

private:
    friend struct protocol_access;
    std::vector<std::string> lines_;
    std::vector<severity> severities_;
    protocol_capture* outer_;
    bool active_ = true;
};

} // namespace qv
