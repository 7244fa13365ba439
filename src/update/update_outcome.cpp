#include "update/update_outcome.h"

#include "update/disk_space.h"

namespace quorvel {

UpdateOutcome FailedOutcome(UpdateFailure failure, std::wstring_view subject, ErrorCode code) {
    UpdateOutcome outcome;
    outcome.subject = subject;
    outcome.message = UpdateFailureMessage(failure, outcome.subject, code.value);
    outcome.failure = failure;
    outcome.code = code;
    return outcome;
}

UpdateOutcome FailedOutcomeWith(UpdateFailure failure, std::wstring message, std::wstring subject, ErrorCode code) {
    UpdateOutcome outcome;
    outcome.failure = failure;
    outcome.message = std::move(message);
    outcome.subject = std::move(subject);
    outcome.code = code;
    return outcome;
}

UpdateOutcome ManifestFailedOutcome(const ManifestFailure& failure, bool cancelled) {
    UpdateFailure kind = failure.problem == ManifestProblem::TooLarge ? UpdateFailure::ManifestTooLarge
                                                                      : UpdateFailure::Manifest;
    if (cancelled) kind = UpdateFailure::Cancelled;
    UpdateOutcome outcome = FailedOutcomeWith(kind, ManifestFailureMessage(failure), failure.subject, failure.code);
    outcome.manifestProblem = failure.problem;
    return outcome;
}

UpdateOutcome TransferFailedOutcome(const std::wstring& url, std::wstring_view entry, const FileSink& sink,
                                    const TransferFailure& failure) {
    return TransferFailedOutcome(url, entry, sink.target(), sink.failure(), failure);
}

UpdateOutcome TransferFailedOutcome(const std::wstring& url, std::wstring_view entry,
                                    const std::filesystem::path& target, FileSinkFailure sinkFailure,
                                    const TransferFailure& failure) {
    switch (failure.step) {
        case TransferStep::TooLarge:
        case TransferStep::Short: return FailedOutcome(UpdateFailure::SizeMismatch, entry);
        case TransferStep::Cancelled: return FailedOutcome(UpdateFailure::Cancelled);
        case TransferStep::Sink:
            if (IsDiskFullCode(failure.code)) {
                return FailedOutcomeWith(UpdateFailure::DiskSpace, DiskFullMessage(entry),
                                         VolumeNameOf(target.parent_path()), TransferCode(failure));
            }
            return FailedOutcomeWith(UpdateFailure::Write, FileTransferMessage(url, target, sinkFailure, failure),
                                     target.native(), TransferCode(failure));
        default:
            return FailedOutcomeWith(UpdateFailure::Download, FileTransferMessage(url, target, sinkFailure, failure), url,
                                     TransferCode(failure));
    }
}

}  // namespace quorvel
