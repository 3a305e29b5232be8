// The dose of an unfolded fluence spectrum for one of the operational quantities:
// class 0 H*(10), 1 H'(10,0 deg), 2 H_p(d) with depth 0 = 0.07 mm or 1 = 10 mm, 3 H_x.
#pragma once

#include "dose/dose_tables.h"
#include "dose/dosis.h"
#include "model/to_do_list.h"

namespace qv {

// A zero-filled dose record with both spectra of n channels, class 0, depth 1, calibration 1.0;
// null after "!!!new_dosis_struct: no Mem!" (record or dose spectrum) or
// "!!!new_dosis_struct: no Mem" (fluence spectrum).
dosis_ptr new_dosis_struct(int n);

// Fills the dose spectrum (y only) and total_dose of D from its fluence spectrum, its class,
// depth and energy calibration, with the angles azimuth_step, inner_azimuth and outer_azimuth of
// the record. Returns D, or null after its message when it refuses (nothing changed then).
// Besides the refusals of class, depth and angle step it refuses, for the angle sums of classes
// 0 and 2, an inner angle above the outer one; a missing table that the class needs (the
// lookup's message once, then ":-( calc_dosis: no table for kermaair.dat loaded"); and for
// class 2 an angle range that leaves the angle axis of the table. Channels whose energy lies
// outside the energies of the tables get the tables' end values, reported in one line
// (":-O calc_dosis: %d channels below %g keV and %d above %g keV: end values of the table
// used").
dosis_struct* calc_dosis(dosis_struct* D, const to_do_list& parameters, const dose_tables& tables);

} // namespace qv
