// How an update run ended: success, or one failure with its kind, subject, code and the player's
// text. Every step of the run hands its failure up in this one value.
#pragma once

#include <cstdint>
#include <string>

#include "update/update_messages.h"

namespace quorvel {

struct UpdateOutcome {
    UpdateFailure failure = UpdateFailure::None;
    std::wstring subject;  // see UpdateFailure
    std::uint32_t code = 0;
    std::wstring message;  // the player's text of the failure; empty on success
    // The run replaced the launcher's own exe (also when a later file then failed); the new
    // launcher opens at the next start.
    bool launcherReplaced = false;

    bool ok() const { return failure == UpdateFailure::None; }
};

// A failure worded by its kind (update_messages.h).
UpdateOutcome FailedOutcome(UpdateFailure failure, std::wstring subject = {}, std::uint32_t code = 0);

// A failure worded by the step that found it (the manifest's rules, a transfer).
UpdateOutcome FailedOutcomeWith(UpdateFailure failure, std::wstring message, std::wstring subject = {},
                                std::uint32_t code = 0);

}  // namespace quorvel
