#include "respmat/transmission.h"

#include <cmath>

#include "core/protocol.h"

namespace qv {

namespace {

bool spectrum_holds_channels(const SPECTRUM& s) {
    return s.channels > 0 && s.vect_y && s.vect_y->count == s.channels &&
           s.vect_y->vector.size() == std::size_t(s.channels);
}

} // namespace

bool apply_transmission(matrix_inf& matrix, const SPECTRUM* transmission) {
    if (!transmission || !spectrum_holds_channels(*transmission)) {
        write_protocol(":-( something wrong with file for transmission calculation");
        return false;
    }
    // One coefficient per row is the file's contract; the columns need one each as well, which a
    // square matrix has with it.
    if (transmission->channels != matrix.zeilen || transmission->channels < matrix.spalten ||
        !matrix.matrix) {
        write_protocol(":-( transmission file not useable for this matrix dimension");
        return false;
    }
    const double* t = transmission->vect_y->vector.data(); // t[j - 1] = T_j
    for (int j = 0; j < matrix.spalten; ++j) {
        if (!std::isfinite(t[j])) {
            write_protocol(":-( something wrong with file for transmission calculation");
            return false;
        }
    }
    for (int i = 1; i <= matrix.zeilen; ++i) {
        double* row = matrix.matrix.row(i);
        for (int j = 0; j < matrix.spalten; ++j) row[j] *= t[j];
    }
    return true;
}

} // namespace qv
