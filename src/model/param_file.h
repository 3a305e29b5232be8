// The parameter file: the 648-byte image of to_do_list, "standard.par" at start-up.
#pragma once

#include <string>

#include "model/to_do_list.h"
#include "model/ui_services.h"

namespace qv {

// Reads "standard.par" (or `path`) from the current directory into record and applies the
// start-up resets. A missing file leaves the fresh record; a file shorter than 648 bytes changes
// nothing and is reported on the standard error stream with a beep.
void load_startup_parameters(to_do_list& record, ui_services& ui,
                             const std::string& path = "standard.par");

// Menu "load parameter file": the file dialog, then the whole 648-byte block or nothing.
// False when the chosen file could not be opened (":-( Parameter not loaded!"); a cancelled
// dialog is no failure.
bool load_parameter_file(to_do_list& record, ui_services& ui);
// Menu "save parameter file": the file dialog, then the image, replacing an old file only
// when it was written completely. False when it was not (":-( Parameter not saved!", then the
// line ":-O PATH: REASON").
bool save_parameter_file(const to_do_list& record, ui_services& ui);

// The two steps after the dialog, for callers that already have the name.
bool read_parameter_file(to_do_list& record, const std::string& path,
                         std::string* reason = nullptr);
// False, with errno the system's reason (EACCES for a write-protected file), when the file was
// not replaced.
bool write_parameter_file(const to_do_list& record, const std::string& path);

} // namespace qv
