// "integrate all spectra": many spectrum files summed over a channel range, each sum appended
// to a comment file and a data file.
#pragma once

#include "model/to_do_list.h"
#include "model/ui_services.h"

namespace qv {

// The integrate dialog, then every file of input_path matching its mask summed over its channel
// range, appended to its comment and data files in output_path.
bool integrate_spectra(const to_do_list& parameters, ui_services& ui);

} // namespace qv
