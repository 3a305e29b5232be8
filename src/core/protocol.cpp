#include "core/protocol.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace qv {

namespace {

std::mutex sink_mutex;
protocol_window_sink window_sink;
bool echo_on = true;
protocol_echo_filter echo_filter = nullptr;

bool echoed(std::string_view line, severity level) {
    return echo_on && (!echo_filter || echo_filter(line, level));
}
thread_local protocol_capture* current_capture = nullptr;

void emit_line(const std::string& line, severity level) {
    std::lock_guard lock(sink_mutex);
    if (echoed(line, level)) {
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }
    if (window_sink) window_sink(line);
}

std::string vformat(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (needed <= 0) return {};
    std::string out(static_cast<std::size_t>(needed), '\0');
    std::vsnprintf(out.data(), out.size() + 1, format, args);
    return out;
}

// The text with its control characters written as escapes (\n, \r, \t, \xHH), so that a file
// name with a line feed cannot write a line of its own into the protocol. Line feeds that end
// the text stay: some messages end with an empty line.
void append_shown(std::string& line, std::string_view text) {
    std::size_t end = text.size();
    while (end > 0 && text[end - 1] == '\n') --end;
    for (std::size_t k = 0; k < end; ++k) {
        const unsigned char c = static_cast<unsigned char>(text[k]);
        if (c >= 0x20 && c != 0x7F) {
            line.push_back(char(c));
        } else if (c == '\n') {
            line += "\\n";
        } else if (c == '\r') {
            line += "\\r";
        } else if (c == '\t') {
            line += "\\t";
        } else {
            static const char digits[] = "0123456789abcdef";
            line += "\\x";
            line.push_back(digits[c >> 4]);
            line.push_back(digits[c & 15]);
        }
    }
    line.append(text.substr(end));
}

} // namespace

std::string shown_path(std::string_view path) {
    std::string shown;
    shown.reserve(path.size());
    append_shown(shown, path);
    return shown;
}

struct protocol_access {
    static void collect(protocol_capture& c, std::string line, severity level) {
        c.lines_.push_back(std::move(line));
        c.severities_.push_back(level);
    }
};

severity severity_of(std::string_view text) {
    if (text.starts_with(":-( Iteration:")) return severity::progress;
    if (text.starts_with(":-(")) return severity::failure;
    if (text.starts_with(":-O Dose")) return severity::result;
    if (text.starts_with(":-O") || text.starts_with(":-)")) return severity::progress;
    return severity::result;
}

void write_protocol(std::string_view text) {
    write_protocol(text, severity_of(text));
}

void write_protocol(std::string_view text, severity level) {
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line.push_back('\n');
    if (current_capture) {
        protocol_access::collect(*current_capture, std::move(line), level);
        return;
    }
    emit_line(line, level);
}

void write_protocol(const char* text) {
    if (text == nullptr) {
        write_protocol(std::string_view("internal joke"));
        return;
    }
    write_protocol(std::string_view(text));
}

void write_protocolf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    write_protocol(std::string_view(text));
}

void write_protocolf(severity level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    write_protocol(std::string_view(text), level);
}

std::string format_text(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    return text;
}

void report_file_error(std::string_view message, int error_number) {
    write_protocol(shown_path(message));
    std::string second = ":-(( ";
    second += std::strerror(error_number);
    write_protocol(std::string_view(second));
}

void report_path_error(std::string_view message, std::string_view path, int error_number,
                       const char* reason) {
    write_protocol(message);
    write_path_reason(path, error_number, reason, severity_of(message));
}

void write_path_reason(std::string_view path, int error_number, const char* reason,
                       severity level) {
    std::string second = ":-O ";
    second += shown_path(path);
    second += ": ";
    second += reason ? reason : std::strerror(error_number);
    // The reason belongs to the failure above it.
    write_protocol(std::string_view(second), level);
}

void set_protocol_window_sink(protocol_window_sink sink) {
    std::lock_guard lock(sink_mutex);
    window_sink = std::move(sink);
}

void set_protocol_echo(bool on) {
    std::lock_guard lock(sink_mutex);
    echo_on = on;
}

void set_protocol_echo_filter(protocol_echo_filter filter) {
    std::lock_guard lock(sink_mutex);
    echo_filter = filter;
}

protocol_capture::protocol_capture() : outer_(current_capture) {
    current_capture = this;
}

protocol_capture::~protocol_capture() {
    release();
}

void protocol_capture::release() {
    if (!active_) return;
    active_ = false;
    current_capture = outer_;
    if (outer_) {
        for (std::size_t k = 0; k < lines_.size(); ++k)
            protocol_access::collect(*outer_, lines_[k], severities_[k]);
        return;
    }
    std::lock_guard lock(sink_mutex);
    for (std::size_t k = 0; k < lines_.size(); ++k) {
        const std::string& line = lines_[k];
        if (echoed(line, severities_[k])) std::fwrite(line.data(), 1, line.size(), stderr);
        if (window_sink) window_sink(line);
    }
    if (echo_on) std::fflush(stderr);
}

void protocol_capture::discard() {
    if (!active_) return;
    active_ = false;
    current_capture = outer_;
}

} // namespace qv
