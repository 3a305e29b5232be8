// The binary spectrum file (".spc"): exactly one spectrum record (binary_records.h).
#pragma once

#include <string>

#include "files/file_dialogs.h"

namespace qv {

// Reads the file at path; null after the messages (":-) Input Spectrum loaded!" or
// ":-( Input Spectrum not loaded!" close the operation).
spectrum_ptr load_spectrum_file(const std::string& path);
// Writes the spectrum to path. The old file is replaced only when the new one was written
// completely. ":-) vector saved!" or ":-( no vector saved" close the operation.
bool save_spectrum_file(const std::string& path, const SPECTRUM* spectrum);

// The same, with the file chosen in the dialog first.
loaded_spectrum load_spectrum_file(ui_services& ui, const to_do_list& record);
file_outcome save_spectrum_file(ui_services& ui, const to_do_list& record,
                                const SPECTRUM* spectrum);

} // namespace qv
