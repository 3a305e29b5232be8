#include "files/tka_file.h"

#include "core/protocol.h"
#include "files/format_support.h"
#include "files/text_words.h"

namespace qv {

reader_result read_tka_spectrum(std::string_view bytes) {
    bytes = skip_utf8_mark(bytes);
    instrument_spectrum out;
    out.metadata.format = "TKA";
    double times[2] = {0, 0};
    int values = 0;
    std::string fault;
    out.counts.reserve(bytes.size() / 4 + 1);
    for_each_line(bytes, [&](std::string_view line, std::size_t number) {
        const std::string_view word = trim(line);
        if (word.empty()) return true;
        double v;
        if (!parse_number(word, v)) {
            fault = format_text("line %zu: '%.*s' is not a number", number,
                                int(std::min<std::size_t>(word.size(), 40)), word.data());
            return false;
        }
        if (v < 0) {
            fault = values < 2 ? format_text("line %zu: negative %s time", number,
                                             values == 0 ? "live" : "real")
                               : format_text("line %zu: negative count", number);
            return false;
        }
        if (values < 2)
            times[values] = v;
        else
            out.counts.push_back(v);
        ++values;
        return true;
    });
    if (!fault.empty()) return reader_fault(fault);
    if (values < 2) return reader_fault("the file ends before its live time and real time");
    if (out.counts.empty()) return reader_fault("no counts after the live time and real time");
    const std::string_view end = bytes.substr(bytes.find_last_not_of(" \t\r\n") + 1);
    if (end.find('\n') == std::string_view::npos)
        return reader_fault("the last line has no line end: the file is cut short");
    if (times[0] > 0) out.metadata.live_time = times[0];
    if (times[1] > 0) out.metadata.real_time = times[1];
    out.counts.shrink_to_fit();
    return spectrum_result(std::move(out));
}

} // namespace qv
