// The data-file commands of the worker: response-matrix files, spectrum files, ASCII import
// and export (worker messages 4099 to 4104, 4106, 4109 to 4111 and 4125).
#pragma once

#include "files/file_dialogs.h"
#include "shell/command_table.h"

namespace qv {

void register_file_commands(command_table& table);

// A loaded spectrum becomes the input spectrum, with the metadata of its file (none but for an
// instrument file); an old one is thrown away (":-) old spectrum thrown away!"). When loading
// failed or was cancelled, the input spectrum stays as it was. False when loading failed.
// `kind` names how the file was read, for the provenance of results ("target", "spectrum",
// "origin", "instrument" with the spectrum's `index`).
bool replace_input_spectrum(command_context& c, loaded_spectrum loaded,
                            metadata_handle metadata = nullptr, const char* kind = "target",
                            int index = 0);

} // namespace qv
