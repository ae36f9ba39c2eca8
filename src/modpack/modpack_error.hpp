// The failure of a modpack step: its text and the kinds of the download, the HTTP client or
// the unpacking that reported it.
#pragma once

#include "failure/step_error.hpp"

namespace omra::modpack {

using failure::aborted_text;
using ModpackError = failure::StepError;

}  // namespace omra::modpack
