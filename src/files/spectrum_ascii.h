// The two-column ASCII spectrum of the data-analysis program (".dat"): one line per channel,
// written as "%.1lf %le\n" with x (fixed point, one decimal) and y (exponent form, six
// decimals); read as any ASCII table (ascii_table.h) of exactly two columns, x and y.
#pragma once

#include <string_view>

#include <string>

#include "core/atomic_file.h"

#include "files/file_dialogs.h"

namespace qv {

// How a text writer opens its file.
enum class open_mode {
    create_or_truncate, // "w": the first write of the file
    append,             // "a": add to what an earlier write of the same file left there
};

// Writes the spectrum; false after the message.
// `leading`, when not empty, is written before the data lines (comment lines, each ending with
// a line feed), in the same atomic write.
bool write_spectrum_ascii(const SPECTRUM* spectrum, const char* path, open_mode mode,
                          std::string_view leading = {});
// The table at path as a spectrum, or null after the messages.
spectrum_ptr read_spectrum_ascii(const char* path, char comment_char);

// With the dialogs first (worker messages 4104, 4111 and 4109).
file_outcome export_spectrum_ascii(ui_services& ui, const to_do_list& record,
                                   const SPECTRUM* spectrum, std::string_view leading = {});
loaded_spectrum import_spectrum_ascii(ui_services& ui, const to_do_list& record);

// The text writers replace their file atomically (core/atomic_file.h): "append" rewrites the
// whole file, the old contents and then the new lines, so that the file holds the old or the
// new contents and never a part.
atomic_file::mode atomic_mode(open_mode mode);
// Whether the file may be written: it was made and the file it replaces is not write-protected.
bool open_text_file(atomic_file& f);
// Checks a spectrum for the two-column lines (its messages: no spectrum, a vector missing or of
// another length than channels).
bool spectrum_lines_fit(const SPECTRUM* spectrum);
// Writes "%.1lf %le\n" per channel; false when a write failed.
bool put_spectrum_lines(atomic_file& f, const SPECTRUM& spectrum);

} // namespace qv
