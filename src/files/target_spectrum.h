// The ASCII spectrum of the multichannel-analyser program (Target format, ".asc", read only):
// counts separated by commas. Each line is cut into tokens at commas only, and every token that
// "%li" reads as an integer (number_scan.h) is the count of the next channel, in file order from
// channel 1; channel i gets x = i. Other tokens are skipped. A line ends at its line feed, however
// long it is; a zero byte hides the rest of its line.
#pragma once

#include <string_view>

#include "files/file_dialogs.h"

namespace qv {

// The spectrum of the file at path, or null: after ":-(( error opening" when the file cannot
// be opened, and without a message when it holds no integer.
spectrum_ptr read_target_spectrum(const char* path);
// The same for the bytes of a file.
spectrum_ptr read_target_spectrum_text(std::string_view text);

// With the dialog first (worker message 4102): ":-) input spectrum loaded!" or
// ":-( input spectrum not loaded!".
loaded_spectrum import_target_spectrum(ui_services& ui, const to_do_list& record);

} // namespace qv
