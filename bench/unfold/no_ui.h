// The front end of the unfolding benchmarks: shows nothing, asks nothing.
#pragma once

#include "model/ui_services.h"

namespace qv::bench {

using no_ui = silent_ui;

} // namespace qv::bench
