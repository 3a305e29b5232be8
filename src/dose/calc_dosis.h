// The dose of an unfolded fluence spectrum for one of the operational quantities:
// class 0 H*(10), 1 H'(10,0 deg), 2 H_p(d) with depth 0 = 0.07 mm or 1 = 10 mm, 3 H_x.
//
// Units and formula. The fluence phi_i of bin i is in photons per cm^2, the air kerma per fluence
// K(E) in Gy cm^2 (kermaair.dat), the conversion coefficients h(E, theta) and H*(10)/K_a in Sv/Gy,
// so each bin's dose d_i is in Sv, and the total is their sum. The bin energy is the centre of the
// bin: with x the channel positions of the fluence spectrum and k its keV per channel, the bin
// width is w = (x_2 - x_1) k and E_i = x_i k - w/2: for x_i = i that is E_i = (i - 1/2) k, and for
// x_i = c i (a spectrum reduced by c) E_i = (i - 1/2) w, the middle of [(i - 1) w, i w]. Per class:
//
//   0  d_i = phi_i K(E_i) h(E_i, 0) S / N      S = sum over theta = in, in + step, ... < out of
//   1  d_i = phi_i K(E_i) h(E_i, 0)                 sin(theta) step (radians), N the same sum
//   2  d_i = phi_i K(E_i) sum h(E_i, theta) sin(theta) step / N       over 0 <= theta < 180 (~2)
//   3  d_i = phi_i K(E_i) 1.141
//
// so classes 0 and 2 give the share of the dose from the directions between the inner and the
// outer angle of a field that is isotropic over the sphere. Two options change the coefficient
// (both off = as above): hstar_table takes H*(10)/K_a of ICRP 74 (hstar10.dat) in place of
// h(E, 0) for classes 0 and 1; dose_direction = alpha makes class 2 the dose of one direction,
// d_i = phi_i K(E_i) h(E_i, alpha), with alpha on the angle axis of the table.
#pragma once

#include <string>

#include "dose/dose_tables.h"
#include "dose/dosis.h"
#include "model/to_do_list.h"

namespace qv {

// A zero-filled dose record with both spectra of n channels, class 0, depth 1, calibration 1.0;
// null after "!!!new_dosis_struct: no Mem!" (record or dose spectrum) or
// "!!!new_dosis_struct: no Mem" (fluence spectrum).
dosis_ptr new_dosis_struct(int n);

// Fills the dose spectrum (y only) and total_dose of D from its fluence spectrum, its class,
// depth and energy calibration, with the angles azimuth_step, inner_azimuth and outer_azimuth and
// the options hstar_table and dose_direction of the record. Returns D, or null after its message
// when it refuses (nothing changed then). Besides the refusals of class, depth and angle step it
// refuses, for the angle sums of classes 0 and 2, an angle range that holds no angle (the inner
// angle at or above the outer one); a missing table that the class needs (the lookup's message
// once, then ":-( calc_dosis: no table for kermaair.dat loaded"); for class 2 an angle range, or
// a direction, that leaves the angle axis of the table; and a spectrum whose every channel lies
// outside the energies of the tables. Channels whose energy lies outside the energies of the
// tables get the tables' end values, reported in one line (":-O calc_dosis: %d channels below
// %g keV and %d above %g keV: end values of the table used"). With hstar_table on, classes 0
// and 1 say so in a line of their own.
dosis_struct* calc_dosis(dosis_struct* D, const to_do_list& parameters, const dose_tables& tables);

// The name of the quantity that calc_dosis computes for the record's class, depth and options,
// as the dose line appends it (" H\xC2\xB0(10mm)", " H_p(0.07mm)", " H_p(10mm, 45\xC2\xB0)", ...);
// empty for a class or depth that has none.
std::string dose_quantity_name(int dose_class, int dose_depth, const to_do_list& parameters);

} // namespace qv
