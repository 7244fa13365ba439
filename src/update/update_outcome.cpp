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
    switch (failure.step) {
        case TransferStep::TooLarge:
        case TransferStep::Short: return FailedOutcome(UpdateFailure::SizeMismatch, entry);
        case TransferStep::Cancelled: return FailedOutcome(UpdateFailure::Cancelled);
        case TransferStep::Sink:
            if (IsDiskFullCode(failure.code)) {
                return FailedOutcomeWith(UpdateFailure::DiskSpace, DiskFullMessage(entry),
                                         VolumeNameOf(sink.target().parent_path()), TransferCode(failure));
            }
            return FailedOutcomeWith(UpdateFailure::Write, FileTransferMessage(url, sink, failure),
                                     sink.target().native(), TransferCode(failure));
        default:
            return FailedOutcomeWith(UpdateFailure::Download, FileTransferMessage(url, sink, failure), url,
                                     TransferCode(failure));
    }
}

}  // namespace quorvel
