#include "files/ascii_table.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/protocol.h"
#include "files/byte_io.h"
#include "files/number_scan.h"

namespace qv {

namespace {

// The header lines of the matrix export; their ';' does not depend on the comment character.
bool is_export_header(const char* line, const char* end) {
    static constexpr std::string_view headers[] = {
        ";Zeilen: ", ";Spalten: ", ";Zeilen * Spalten: "};
    const std::string_view text(line, std::size_t(end - line));
    for (const auto h : headers)
        if (text.starts_with(h)) return true;
    return false;
}

const char* find(const char* from, const char* to, char c) {
    const void* hit = std::memchr(from, c, std::size_t(to - from));
    return hit ? static_cast<const char*>(hit) : to;
}

} // namespace

matrix_ptr read_ascii_matrix_text(std::string_view text, char comment_char) {
    std::vector<double> values;
    long rows = -1;
    long columns = -1;
    try {
        // A table of numbers in "%le " form holds about one number per 13 bytes.
        values.reserve(text.size() / 16);
        const char* p = text.data();
        const char* const end = p + text.size();
        while (p < end) {
            const char* newline = find(p, end, '\n');
            const char* line_end = newline == end ? end : newline + 1;
            const char* visible_end = find(p, line_end, '\0');
            if (*p == comment_char || is_export_header(p, visible_end)) {
                p = line_end;
                continue;
            }
            long count = 0;
            const char* t = p;
            while (t < visible_end) {
                while (t < visible_end && *t == ' ') ++t;
                if (t == visible_end) break;
                const char* token_end = find(t, visible_end, ' ');
                double v;
                if (scan_double(t, token_end, v)) {
                    values.push_back(v);
                    ++count;
                }
                t = token_end;
            }
            p = line_end;
            if (count == 0) continue;
            if (columns == -1) {
                columns = count;
            } else if (count != columns) {
                write_protocol(":-( number of elements in several lines not equal");
                write_protocolf(":-( error line: %li", rows);
                write_protocolf(":-( recognized columns: %li", columns);
                return nullptr;
            }
            rows = rows == -1 ? 1 : rows + 1;
        }
    } catch (const std::bad_alloc&) {
        write_protocol(":-(( no Mem");
        return nullptr;
    }
    write_protocolf(":-) recognized format %li * %li", rows, columns);
    if (columns == -1) {
        write_protocol(":-( number of columns not always equal");
        return nullptr;
    }
    if (rows == -1) {
        write_protocol(":-( problems with rows");
        return nullptr;
    }
    matrix_ptr m = rows <= INT32_MAX && columns <= INT32_MAX
                       ? new_matrix(std::int32_t(rows), std::int32_t(columns))
                       : nullptr;
    if (!m) {
        write_protocol(":-(( no Mem");
        return nullptr;
    }
    std::copy(values.begin(), values.end(), m->matrix.data());
    return m;
}

matrix_ptr read_ascii_matrix(const char* path, char comment_char) {
    if (!path) return nullptr;
    std::string text;
    try {
        if (!read_whole_file(path, text)) {
            report_path_error(":-( Where is my file?", path, errno);
            return nullptr;
        }
    } catch (const std::bad_alloc&) {
        write_protocol(":-(( no Mem");
        return nullptr;
    }
    return read_ascii_matrix_text(text, comment_char);
}

} // namespace qv
