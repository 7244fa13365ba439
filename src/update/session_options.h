// The options of the update run's HTTP session: the update's user agent and time-outs, with its
// retry schedule for every passing failure.
#pragma once

#include "net/http_get.h"

namespace quorvel {

HttpSessionOptions UpdateSessionOptions();

}  // namespace quorvel
