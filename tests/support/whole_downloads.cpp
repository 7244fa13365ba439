#include "support/whole_downloads.h"

#include "net/transfer_sinks.h"
#include "update/update_messages.h"
#include "util/exception_boundary.h"

namespace quorvel {

namespace {

// A failure while the message itself cannot be built leaves an empty text rather than a stale one.
template <typename Build>
void SetMessageNoThrow(std::wstring& error, Build build) noexcept {
    try {
        error = build();
    } catch (...) {
        error.clear();
    }
}

// A transfer on a session of its own with the update's options; a session that cannot be made
// for want of memory fails with `outOfMemory`'s text.
template <typename Transfer>
bool WithOwnSession(Transfer transfer, std::wstring (*outOfMemory)(), std::wstring& error) {
    return Guarded(
        [&] {
            HttpSession session(UpdateSessionOptions());
            return transfer(session);
        },
        [&](std::uint32_t) {
            SetMessageNoThrow(error, outOfMemory);
            return false;
        });
}

}  // namespace

bool DownloadToMemory(HttpSession& session, const std::wstring& url, std::string& body,
                      const StopSignal& cancel, std::wstring& error) {
    MemorySink sink(body);
    TransferRequest request;
    request.cancel = &cancel;
    TransferFailure failure;
    if (session.Get(url, sink, request, failure)) return true;
    SetMessageNoThrow(error, [&] { return MemoryTransferMessage(url, failure); });
    return false;
}

bool DownloadToFile(HttpSession& session, const std::wstring& url, const std::filesystem::path& target,
                    const StopSignal& cancel, std::wstring& error) {
    return Guarded(
        [&] {
            FileSink sink(target);
            TransferRequest request;
            request.cancel = &cancel;
            TransferFailure failure;
            if (session.Get(url, sink, request, failure)) return true;
            SetMessageNoThrow(error, [&] { return FileTransferMessage(url, sink, failure); });
            return false;
        },
        [&](std::uint32_t) {
            SetMessageNoThrow(error, [] { return FileTransferOutOfMemoryMessage(); });
            return false;
        });
}

bool DownloadToMemory(const std::wstring& url, std::string& body, const StopSignal& cancel,
                      std::wstring& error) {
    return WithOwnSession(
        [&](HttpSession& session) { return DownloadToMemory(session, url, body, cancel, error); },
        MemoryTransferOutOfMemoryMessage, error);
}

bool DownloadToFile(const std::wstring& url, const std::filesystem::path& target, const StopSignal& cancel,
                    std::wstring& error) {
    return WithOwnSession(
        [&](HttpSession& session) { return DownloadToFile(session, url, target, cancel, error); },
        FileTransferOutOfMemoryMessage, error);
}

}  // namespace quorvel
