/*
 * Builds the text of the update run's log lines and hands finished lines to the log. Small helpers
 * turn enum values, error codes, waits and retry counts into words, and the line builders join
 * those pieces and return a string without writing it. Paths and messages go through LogText,
 * which keeps a line whole. Addresses go through WithoutUserInfo first, and a message that may
 * quote an address goes through WithUrlHidden before LogText. The builders keep no state between
 * calls, so their order is free.
 */
#include "update/run_log.h"

#include <chrono>
#include <cstdio>

#include "util/text.h"

namespace quorvel {

// Writes the text as it stands, with no escaping, so a caller passes a line whose outside parts
// have already been through LogText.
void RunLog::Line(std::string_view text) const {
    if (log_ != nullptr) log_->Write(text);
}

// Takes unescaped wide text, such as TransferLogText returns, and runs LogText on it here. The
// temporary string lives until Write returns, so the view stays valid during the call.
void RunLog::Line(const std::wstring& text) const {
    if (log_ != nullptr) log_->Write(std::string_view(LogText(text)));
}

// The switch has no default, so a value outside the listed ones leaves it and gives "Unknown". The
// result is a string literal in every case: it is not null, needs no freeing and can be appended
// directly.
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

// Works one character at a time, so a line break inside a path or message becomes the four
// characters \x0A and cannot split the log line; a tab becomes \x09.
std::string LogText(std::wstring_view text) {
    std::wstring shown;
    for (const wchar_t c : text) {
        if (c < L' ' || c == 0x7F) {
            // The escaped values are below 0x80, so two hex digits are enough: four characters and
            // the terminator fit in the eight.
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

// Gives ManifestFailureLogText its first word, so even a failure without code, subject or message
// still leaves something in the log.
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

// PatchNoteReason uses this name only when the note's failure is None.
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
        case PatchRefusal::RangesFailed: return "RangesFailed";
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

std::wstring WithoutUserInfo(const std::wstring& url) {
    const std::size_t scheme = url.find(L"://");
    if (scheme == std::wstring::npos) return url;
    const std::size_t authority = scheme + 3;
    const std::size_t end = url.find_first_of(L"/?#", authority);
    // Searching backwards from the end of the authority finds its last "@", so a password that
    // itself contains "@" is hidden whole, and an "@" in the path or query is not mistaken for the
    // separator.
    const std::size_t at = url.rfind(L'@', end == std::wstring::npos ? url.size() : end);
    if (at == std::wstring::npos || at < authority) return url;
    return url.substr(0, authority) + L"***@" + url.substr(at + 1);
}

// The player's text of a failure, which names the address as it was written, with the address as
// the log gives it.
std::wstring WithUrlHidden(std::wstring text, const std::wstring& url) {
    const std::wstring hidden = WithoutUserInfo(url);
    // An empty url must stop here: find would match it at every position and the loop below would
    // not end.
    if (url.empty() || hidden == url) return text;
    // The search goes on after the inserted text, so a replacement is not scanned again and each
    // round moves forward.
    for (std::size_t at = text.find(url); at != std::wstring::npos; at = text.find(url, at + hidden.size())) {
        text.replace(at, url.size(), hidden);
    }
    return text;
}

}  // namespace

// The address is hidden before the message is built from it, so no replacement is needed
// afterwards. Control characters are not escaped here; the wide RunLog::Line does that.
std::wstring TransferLogText(const std::wstring& url, const TransferFailure& failure) {
    const std::string code = ErrorCodeText(TransferCode(failure));
    // Widening the code byte by byte is right for ASCII text only.
    return (code.empty() ? std::wstring() : std::wstring(code.begin(), code.end()) + L": ") +
           MemoryTransferMessage(WithoutUserInfo(url), failure);
}

// Appends code, subject and message only where the failure has them. The subject also serves as
// the address to hide inside the message, which works only where the message quotes it exactly as
// written.
std::string ManifestFailureLogText(const ManifestFailure& failure) {
    std::string text = ProblemName(failure.problem);
    if (failure.code) text += ", " + ErrorCodeText(failure.code);
    if (!failure.subject.empty()) text += ", subject " + LogUrl(failure.subject);
    const std::wstring message = ManifestFailureMessage(failure);
    if (!message.empty()) text += ": " + LogText(WithUrlHidden(message, failure.subject));
    return text;
}

namespace {

// "Fetch, HTTP 206" or "NotWorthIt": why a patch was not made.
std::string PatchNoteReason(const PatchNote& note) {
    // A failure outranks a refusal: the refusal is named only when failure is None.
    std::string reason = note.failure != PatchFailure::None ? PatchFailureName(note.failure) : RefusalName(note.refusal);
    if (note.code) reason += ", " + ErrorCodeText(note.code);
    return reason;
}

std::string FileLine(std::wstring_view path) { return "file " + LogText(path) + ": "; }

// Milliseconds to seconds with two decimals: 1200 gives "1.20 s".
std::string Seconds(std::chrono::milliseconds wait) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.2f s", static_cast<double>(wait.count()) / 1000.0);
    return text;
}

// "HTTP 503", "Windows 12002, timed out", or the step when there is no code.
std::string TransferFailureText(const TransferFailure& failure) {
    std::string text = ErrorCodeText(TransferCode(failure));
    // Without a code the step has to explain the failure, and the default covers the steps not
    // listed, so the text is not left empty.
    if (text.empty()) {
        switch (failure.step) {
            case TransferStep::Read: text = "body broke off"; break;
            case TransferStep::TooLarge: text = "body too long"; break;
            case TransferStep::Short: text = "body too short"; break;
            case TransferStep::Changed: text = "file changed on the server"; break;
            case TransferStep::Cancelled: text = "stopped"; break;
            default: text = "transfer failed"; break;
        }
    }
    if (failure.timedOut) text += ", timed out";
    return text;
}

// Brings its own leading comma and is empty for zero retries, so callers can append it to the end
// of a line without a check: 1 gives ", after 1 retry".
std::string RetriesText(int retries) {
    if (retries <= 0) return {};
    return ", after " + std::to_string(retries) + (retries == 1 ? " retry" : " retries");
}

}  // namespace

std::string PatchNoteLogLine(const PatchNote& note) {
    return "patch of " + LogText(note.path) + " dropped: " + PatchNoteReason(note);
}

// Hides the user info first and escapes second, so the address is searched as it was written.
std::string LogUrl(const std::wstring& url) { return LogText(WithoutUserInfo(url)); }

std::string RetryLogLine(std::wstring_view path, const std::wstring& url, const RetryNotice& notice) {
    return FileLine(path) + TransferFailureText(notice.failure) + " from " + LogUrl(url) + ", trying again in " +
           Seconds(notice.wait);
}

std::string RangeFailureLogLine(const std::wstring& path, const RangeFailureNote& note) {
    std::string line = FileLine(path) + "range " + std::to_string(note.first) + "+" + std::to_string(note.length) +
                       " failed: " + TransferFailureText(note.failure);
    // The wait is printed only for a range that is tried again; otherwise the line tells how the
    // file continues.
    line += note.retried ? ", trying again in " + Seconds(note.wait) : ", the patch ends and the file comes whole";
    if (note.runGaveUp) {
        line += "; " + std::to_string(kFailedRangesBeforeWhole) +
                " range attempts failed in this run, so no further file is patched";
    }
    return line;
}

// `url` must be the address as the failure's message quotes it, since the same string is used to
// hide it there.
std::string HostFailedLogLine(std::wstring_view path, const std::wstring& url, const UpdateOutcome& failed) {
    std::string line = FileLine(path) + "not delivered by " + LogUrl(url) + ": " + FailureKindName(failed.failure);
    if (failed.code) line += ", " + ErrorCodeText(failed.code);
    if (!failed.message.empty()) line += ": " + LogText(WithUrlHidden(failed.message, url));
    return line + "; asking the mirror";
}

std::string PatchedLogLine(std::wstring_view path, const PatchPlan& plan, std::uint64_t size, int retries) {
    // Rounded down: 960000 reused of 1000000 gives 96. An empty file counts as fully reused, which
    // also avoids dividing by zero.
    const std::uint64_t reused = size > 0 ? plan.reusedBytes * 100 / size : 100;
    return FileLine(path) + "patched, " + std::to_string(reused) + " % reused, " + std::to_string(plan.fetchBytes) +
           " bytes in " + std::to_string(plan.fetchCount) + (plan.fetchCount == 1 ? " range" : " ranges") +
           RetriesText(retries);
}

std::string WholeLogLine(std::wstring_view path, std::uint64_t size, const std::wstring& mirror,
                         const PatchNote* patch, int retries) {
    std::string line = FileLine(path) + "downloaded whole";
    if (!mirror.empty()) line += " from the mirror " + LogUrl(mirror);
    line += ", " + std::to_string(size) + " bytes";
    if (patch != nullptr) {
        // The same test as in PatchNoteReason, so "dropped" is followed by a failure's name and
        // "refused" by a refusal's.
        line += patch->failure != PatchFailure::None ? ", its patch dropped: " : ", its patch refused: ";
        line += PatchNoteReason(*patch);
    }
    return line + RetriesText(retries);
}

// Success returns before the failure fields are read, so they matter only when ok() is false.
std::string OutcomeLogLine(const UpdateOutcome& outcome) {
    if (outcome.ok()) return outcome.launcherReplaced ? "update done: the launcher replaced itself" : "update done";
    std::string line = std::string("update failed: ") + FailureKindName(outcome.failure);
    if (outcome.code) line += ", " + ErrorCodeText(outcome.code);
    if (!outcome.subject.empty()) line += ", subject " + LogUrl(outcome.subject);
    if (!outcome.message.empty()) line += ": " + LogText(WithUrlHidden(outcome.message, outcome.subject));
    return line;
}

}  // namespace quorvel
