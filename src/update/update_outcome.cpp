#include "update/update_outcome.h"

namespace quorvel {

UpdateOutcome FailedOutcome(UpdateFailure failure, std::wstring subject, std::uint32_t code) {
    UpdateOutcome outcome;
    outcome.message = UpdateFailureMessage(failure, subject, code);
    outcome.failure = failure;
    outcome.subject = std::move(subject);
    outcome.code = code;
    return outcome;
}

UpdateOutcome FailedOutcomeWith(UpdateFailure failure, std::wstring message, std::wstring subject,
                                std::uint32_t code) {
    UpdateOutcome outcome;
    outcome.failure = failure;
    outcome.message = std::move(message);
    outcome.subject = std::move(subject);
    outcome.code = code;
    return outcome;
}

}  // namespace quorvel
