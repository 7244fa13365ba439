#include "update/session_options.h"

#include "net/retry_policy.h"

namespace quorvel {

HttpSessionOptions UpdateSessionOptions() {
    HttpSessionOptions options;
    options.retry = UpdateRetrySchedule();
    return options;
}

}  // namespace quorvel
