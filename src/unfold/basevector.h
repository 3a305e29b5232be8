// The operations of the base-vector dialog ("set input vector from base vectors"): an input
// spectrum built from columns of the response matrix, so that an unfolding can be tried on a
// spectrum whose fluence is known. Both do nothing while there is no response matrix.
#pragma once

#include "model/ui_services.h"
#include "model/workspace.h"

namespace qv {

// "Clear": the input spectrum becomes r zero channels (r = rows of the response matrix) with
// x[i] = i. False when there is no response matrix or no memory (":-(( no Mem").
bool basevector_clear(workspace& ws);

// "Add": column k of the response matrix (the response to bin k) is added to the input
// spectrum, which is first made as "Clear" makes it when there is none. An input spectrum of
// another channel count is refused with ":-( clear matrix!" and a beep of 440 Hz for 50 ms.
// k outside 1..columns, which the dialog's spin button does not offer, is refused with a message.
bool basevector_add(workspace& ws, int k, ui_services& ui);

} // namespace qv
