#include "update/run_log.h"

#include <cstdio>

#include "util/text.h"

namespace quorvel {

void RunLog::Line(std::string_view text) const {
    if (log_ != nullptr) log_->Write(text);
}

void RunLog::Line(const std::wstring& text) const {
    if (log_ != nullptr) log_->Write(std::string_view(LogText(text)));
}

const char* FailureKindName(UpdateFailure failure) {
    switch (failure) {
        case UpdateFailure::None: return "None";
        case UpdateFailure::Cancelled: return "Cancelled";
        case UpdateFailure::Manifest: return "Manifest";
        case UpdateFailure::ManifestTooLarge: return "ManifestTooLarge";
        case UpdateFailure::Download: return "Download";
        case UpdateFailure::Write: return "Write";
        case UpdateFailure::SizeMismatch: return "SizeMismatch";
        case UpdateFailure::DigestMismatch: return "DigestMismatch";
        case UpdateFailure::CreateFolder: return "CreateFolder";
        case UpdateFailure::Replace: return "Replace";
        case UpdateFailure::DiskSpace: return "DiskSpace";
        case UpdateFailure::Unexpected: return "Unexpected";
    }
    return "Unknown";
}

std::string LogText(const std::wstring& text) {
    std::wstring shown;
    for (const wchar_t c : text) {
        if (c < L' ' || c == 0x7F) {
            wchar_t escaped[8];
            std::swprintf(escaped, 8, L"\\x%02X", static_cast<unsigned>(c));
            shown += escaped;
        } else {
            shown += c;
        }
    }
    std::string utf8 = WideToUtf8(shown);
    // Text that is not valid UTF-16 converts to nothing: say so rather than log an empty field.
    return utf8.empty() && !shown.empty() ? std::string("<not valid text>") : utf8;
}

namespace {

const char* ProblemName(ManifestProblem problem) {
    switch (problem) {
        case ManifestProblem::None: return "None";
        case ManifestProblem::KeyList: return "KeyList";
        case ManifestProblem::Download: return "Download";
        case ManifestProblem::TooLarge: return "TooLarge";
        case ManifestProblem::SignatureMissing: return "SignatureMissing";
        case ManifestProblem::SignatureUnreadable: return "SignatureUnreadable";
        case ManifestProblem::SignatureMismatch: return "SignatureMismatch";
        case ManifestProblem::SignatureUnchecked: return "SignatureUnchecked";
        case ManifestProblem::Header: return "Header";
        case ManifestProblem::Expired: return "Expired";
        case ManifestProblem::OlderVersion: return "OlderVersion";
        case ManifestProblem::Lines: return "Lines";
        case ManifestProblem::RecordRead: return "RecordRead";
        case ManifestProblem::RecordWrite: return "RecordWrite";
    }
    return "Unknown";
}

const char* RefusalName(PatchRefusal refusal) {
    switch (refusal) {
        case PatchRefusal::None: return "None";
        case PatchRefusal::IndexUnavailable: return "IndexUnavailable";
        case PatchRefusal::IndexOfAnotherFile: return "IndexOfAnotherFile";
        case PatchRefusal::NothingLocal: return "NothingLocal";
        case PatchRefusal::NotWorthIt: return "NotWorthIt";
        case PatchRefusal::Unreadable: return "Unreadable";
        case PatchRefusal::Stopped: return "Stopped";
        case PatchRefusal::TooManyChunks: return "TooManyChunks";
    }
    return "Unknown";
}

const char* PatchFailureName(PatchFailure failure) {
    switch (failure) {
        case PatchFailure::None: return "None";
        case PatchFailure::Open: return "Open";
        case PatchFailure::Copy: return "Copy";
        case PatchFailure::Fetch: return "Fetch";
        case PatchFailure::Finish: return "Finish";
        case PatchFailure::Verify: return "Verify";
    }
    return "Unknown";
}

}  // namespace

std::wstring TransferLogText(const std::wstring& url, const TransferFailure& failure) {
    const std::string code = ErrorCodeText(TransferCode(failure));
    return (code.empty() ? std::wstring() : std::wstring(code.begin(), code.end()) + L": ") +
           MemoryTransferMessage(url, failure);
}

std::string ManifestFailureLogText(const ManifestFailure& failure) {
    std::string text = ProblemName(failure.problem);
    if (failure.code) text += ", " + ErrorCodeText(failure.code);
    if (!failure.subject.empty()) text += ", subject " + LogText(failure.subject);
    const std::wstring message = ManifestFailureMessage(failure);
    if (!message.empty()) text += ": " + LogText(message);
    return text;
}

std::string PatchNoteLogLine(const PatchNote& note) {
    std::string line = "patch of " + LogText(note.path) + " dropped: ";
    line += note.failure != PatchFailure::None ? PatchFailureName(note.failure) : RefusalName(note.refusal);
    if (note.code) line += ", " + ErrorCodeText(note.code);
    return line;
}

std::string OutcomeLogLine(const UpdateOutcome& outcome) {
    if (outcome.ok()) return outcome.launcherReplaced ? "update done: the launcher replaced itself" : "update done";
    std::string line = std::string("update failed: ") + FailureKindName(outcome.failure);
    if (outcome.code) line += ", " + ErrorCodeText(outcome.code);
    if (!outcome.subject.empty()) line += ", subject " + LogText(outcome.subject);
    if (!outcome.message.empty()) line += ": " + LogText(outcome.message);
    return line;
}

}  // namespace quorvel
