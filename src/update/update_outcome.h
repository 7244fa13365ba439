// How an update run ended: success, or one failure with its kind, subject, code and the player's
// text. Every step of the run hands its failure up in this one value, with the code its failing
// call gave; beside it, what went otherwise than planned without failing the run (a mirror that
// served the manifest, a patch that was dropped), for a log of the run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_get.h"
#include "update/manifest/manifest_fetch.h"
#include "update/patch/patcher.h"
#include "update/update_messages.h"
#include "util/error_code.h"

namespace quorvel {

// A changed file with a chunk index that came whole after all, and why: the plan was refused
// (`refusal`), or applying it failed at `failure`; `code` is the failing call's (the index's or a
// range's transfer, a file call).
struct PatchNote {
    std::wstring path;  // the entry
    PatchRefusal refusal = PatchRefusal::None;
    PatchFailure failure = PatchFailure::None;
    ErrorCode code;
};

// What went otherwise than planned without failing the run, for a log of it.
struct UpdateNotes {
    // Why the built-in primary's manifest was not taken, whenever the fallback was asked.
    std::optional<ManifestFailure> primarySiteFailure;
    std::vector<PatchNote> droppedPatches;
};

struct UpdateOutcome {
    UpdateFailure failure = UpdateFailure::None;
    std::wstring subject;  // see UpdateFailure
    ErrorCode code;
    std::wstring message;  // the player's text of the failure; empty on success
    // The run replaced the launcher's own exe (also when a later file then failed); the new
    // launcher opens at the next start.
    bool launcherReplaced = false;

    // With failure Manifest or ManifestTooLarge: which of the manifest's checks failed.
    ManifestProblem manifestProblem = ManifestProblem::None;
    // Also after a failure: what the run had learned until then.
    UpdateNotes notes;

    bool ok() const { return failure == UpdateFailure::None; }
};

// A failure worded by its kind (update_messages.h); `code` a Windows error code.
UpdateOutcome FailedOutcome(UpdateFailure failure, std::wstring_view subject = {}, ErrorCode code = {});

// A failure worded by the step that found it (a transfer, a file's sink).
UpdateOutcome FailedOutcomeWith(UpdateFailure failure, std::wstring message, std::wstring subject = {},
                                ErrorCode code = {});

// The manifest's failure as the run ends with it (Cancelled when the player cancelled meanwhile).
UpdateOutcome ManifestFailedOutcome(const ManifestFailure& failure, bool cancelled);

// A file's failed transfer: a refused size (TooLarge, Short), a cancel, a file that could not be written
// (Write, subject `sink`'s file; DiskSpace, subject its volume, when the volume is full) or any other
// step of the transfer (Download, subject `url`).
UpdateOutcome TransferFailedOutcome(const std::wstring& url, std::wstring_view entry, const FileSink& sink,
                                    const TransferFailure& failure);
// The same for a file written by another writer than a FileSink, which met `sinkFailure`.
UpdateOutcome TransferFailedOutcome(const std::wstring& url, std::wstring_view entry,
                                    const std::filesystem::path& target, FileSinkFailure sinkFailure,
                                    const TransferFailure& failure);

}  // namespace quorvel
