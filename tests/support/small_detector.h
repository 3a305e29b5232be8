// Test helper: a small detector response and spectra on it, for tests of the unfolding that
// want a physical shape at little cost.
#pragma once

#include <vector>

#include "core/containers.h"
#include "model/to_do_list.h"

namespace qv::test {

// n bins: a photopeak of 0.6 on the diagonal, a flat continuum of 0.25 / j below it and a spill
// of 0.05 into the next channel above.
inline matrix_ptr small_detector(int n) {
    matrix_ptr R = new_matrix(n, n);
    for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= n; ++i)
            R->matrix[i][j] = i == j ? 0.6 : i < j ? 0.25 / j : i == j + 1 ? 0.05 : 0.0;
    return R;
}

// The options of an unfolding on the small detector of n channels of `kev` keV: a flat start of
// 100, SAND II with at most 300 iterations, every iteration shown, the dose as H_x (the kerma
// table alone).
inline to_do_list small_detector_options(int n, double kev) {
    to_do_list par;
    par.matrix_dimension = n;
    par.kev_per_channel = kev;
    par.start_method = 2;
    par.start_constant = 100.0;
    par.use_sand = 1;
    par.max_iterations = 300;
    par.calc_dose = 1;
    par.dose_class = 3;
    par.step_rate = 1;
    return par;
}

// The spectrum of y[1 ... n] (y[0] is not used), with x = 1 ... n.
inline spectrum_ptr spectrum_of(const std::vector<double>& y) {
    const int n = int(y.size()) - 1;
    spectrum_ptr s = new_spectrum(n);
    for (int i = 1; i <= n; ++i) {
        s->vect_x->vector[i] = i;
        s->vect_y->vector[i] = y[std::size_t(i)];
    }
    return s;
}

} // namespace qv::test
