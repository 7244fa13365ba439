// The update run's lines in the support log (util/support_log.h), for the operator a player sends
// it to: English, one event a line, with the codes the player's texts leave out. The run handles
// no login or other secret, so none can reach these lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "update/update_outcome.h"
#include "util/support_log.h"

namespace quorvel {

// Writes nothing without a log.
class RunLog {
public:
    explicit RunLog(SupportLog* log) : log_(log) {}

    void Line(std::string_view text) const;
    void Line(const std::wstring& text) const;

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
std::string LogText(const std::wstring& text);

}  // namespace quorvel
