// The transmission correction of a response matrix: column j (incident-energy bin j) is
// multiplied by the transmission coefficient T_j of that bin, the y value of channel j of the
// transmission spectrum (the two-column file named in transmission_file, as read by
// read_spectrum_ascii; its x column is not used).
#pragma once

#include "core/containers.h"

namespace qv {

// Multiplies column j of the matrix by T_j, for every column; true when done. Without a
// transmission spectrum, with a spectrum whose vectors do not hold its channels or with a
// coefficient that is not a finite number, writes ":-( something wrong with file for transmission
// calculation"; when the spectrum has not as many channels as the matrix has rows (or too few for
// its columns), writes ":-( transmission file not useable for this matrix dimension". In both
// cases the matrix stays unchanged and the result is false.
bool apply_transmission(matrix_inf& matrix, const SPECTRUM* transmission);

} // namespace qv
