// The update run's lines in the support log (util/support_log.h), for the operator a player sends
// it to: English, one event a line, with the codes the player's texts leave out. The run handles
// no login or other secret, so none can reach these lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "update/patch/range_fetch.h"
#include "update/update_outcome.h"
#include "util/support_log.h"

namespace quorvel {

// Writes nothing without a log.
class RunLog {
public:
    explicit RunLog(SupportLog* log) : log_(log) {}

    void Line(std::string_view text) const;
    void Line(const std::wstring& text) const;

    // Writes the line `make` returns, made only when there is a log: a line that cannot be made is
    // lost, never the run's failure. Safe on a transfer's thread.
    template <typename Make>
    void Note(Make&& make) const noexcept {
        if (log_ == nullptr) return;
        try {
            Line(make());
        } catch (...) {
        }
    }

    bool enabled() const { return log_ != nullptr; }

private:
    SupportLog* log_;
};

// "Cancelled", "Download", ...: the failure kind's name.
const char* FailureKindName(UpdateFailure failure);

// "update failed: Replace, Windows 32, subject Data/B.bmd: Nao foi possivel ..." or "update done".
std::string OutcomeLogLine(const UpdateOutcome& outcome);

// "HTTP 404: Servidor HTTP retornou status 404 para ...": a failed transfer of `url`.
std::wstring TransferLogText(const std::wstring& url, const TransferFailure& failure);

// "SignatureMissing, HTTP 404, subject https://...: Manifesto recusado: ...".
std::string ManifestFailureLogText(const ManifestFailure& failure);

// "patch of Data/Main.pak dropped: NotWorthIt" or "...: Fetch, HTTP 416": why a file with a chunk
// index came whole.
std::string PatchNoteLogLine(const PatchNote& note);

// A text for a log line: UTF-8, with what cannot be shown (a control character) escaped.
std::string LogText(std::wstring_view text);

// A URL for a log line, without the user name and password it may carry.
std::string LogUrl(const std::wstring& url);

// The lines of one file's way through the download phase, each naming the entry first.
// "file Data/A.bmd: HTTP 503 from http://..., trying again in 1.20 s": a passing failure.
std::string RetryLogLine(std::wstring_view path, const std::wstring& url, const RetryNotice& notice);
// "file Data/Big.bmd: range 5000+1000 failed: HTTP 206, the patch ends": one failed range attempt,
// and the run's giving up on ranges with it.
std::string RangeFailureLogLine(const std::wstring& path, const RangeFailureNote& note);
// "file Data/A.bmd: not delivered by http://...: <kind, code: text>, asking the mirror".
std::string HostFailedLogLine(std::wstring_view path, const std::wstring& url, const UpdateOutcome& failed);
// "file Data/Big.bmd: patched, 96 % reused, 12000 bytes in 3 ranges".
std::string PatchedLogLine(std::wstring_view path, const PatchPlan& plan, std::uint64_t size, int retries);
// "file Data/A.bmd: downloaded whole from the mirror http://..., 300000 bytes, its patch dropped:
// Fetch, HTTP 206": `mirror` empty for the run's own host, `patch` null without an index.
std::string WholeLogLine(std::wstring_view path, std::uint64_t size, const std::wstring& mirror,
                         const PatchNote* patch, int retries);

}  // namespace quorvel
