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

std::string OutcomeLogLine(const UpdateOutcome& outcome) {
    if (outcome.ok()) return outcome.launcherReplaced ? "update done: the launcher replaced itself" : "update done";
    std::string line = std::string("update failed: ") + FailureKindName(outcome.failure);
    if (outcome.code != 0) line += ", code " + std::to_string(outcome.code);
    if (!outcome.subject.empty()) line += ", subject " + LogText(outcome.subject);
    if (!outcome.message.empty()) line += ": " + LogText(outcome.message);
    return line;
}

}  // namespace quorvel
