// The failure of a game client step: its display text and the kinds of the download, the
// HTTP client or the unpacking that reported it, so that a caller tells a missing file, a
// time-out, a damaged bundle or an abort apart without reading the text.
#pragma once

#include "failure/step_error.hpp"

namespace omra::l2 {

using L2Error = failure::StepError;

}  // namespace omra::l2
