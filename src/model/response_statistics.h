// What a response matrix made by the detector transport carries beside it: the detector's name
// and irradiation, the histories per column, and the Monte Carlo standard error of every
// element (a matrix of the response's size). It travels beside its matrix as a workspace item
// of its own; `item` says which matrix it describes, so that one left behind by a command that
// replaced the matrix some other way is never taken for its own.
#pragma once

#include <memory>
#include <string>

#include "core/containers.h"

namespace qv {

struct response_statistics {
    std::string detector;    // the description's name; empty for errors read from a file
    std::string irradiation; // parallel, angle, isotropic, point; empty from a file
    long long histories = 0; // per column; 0 from a file
    std::shared_ptr<const matrix_inf> errors;
    std::weak_ptr<const void> item; // the response matrix it describes
};
using statistics_handle = std::shared_ptr<const response_statistics>;

// The statistics if they still describe `current` (and have its size), else none.
inline statistics_handle statistics_of(const statistics_handle& s,
                                       const std::shared_ptr<const matrix_inf>& current) {
    if (!s || !current || !s->errors) return nullptr;
    if (s->item.lock() != std::static_pointer_cast<const void>(current)) return nullptr;
    if (s->errors->zeilen != current->zeilen || s->errors->spalten != current->spalten)
        return nullptr;
    return s;
}

} // namespace qv
