#include "update/downloads.h"

#include "net/transfer_sinks.h"
#include "update/update_messages.h"
#include "util/exception_boundary.h"

namespace quorvel {

namespace {

constexpr int kUpdateRetries = 2;

// A failure while the message itself cannot be built leaves an empty text rather than a stale one.
template <typename Build>
void SetMessageNoThrow(std::wstring& error, Build build) noexcept {
    try {
        error = build();
    } catch (...) {
        error.clear();
    }
}

}  // namespace

HttpSessionOptions UpdateSessionOptions() {
    HttpSessionOptions options;
    options.retries = kUpdateRetries;
    return options;
}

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
    return Guarded(
        [&] {
            HttpSession session(UpdateSessionOptions());
            return DownloadToMemory(session, url, body, cancel, error);
        },
        [&](std::uint32_t) {
            SetMessageNoThrow(error, [] { return MemoryTransferOutOfMemoryMessage(); });
            return false;
        });
}

bool DownloadToFile(const std::wstring& url, const std::filesystem::path& target, const StopSignal& cancel,
                    std::wstring& error) {
    return Guarded(
        [&] {
            HttpSession session(UpdateSessionOptions());
            return DownloadToFile(session, url, target, cancel, error);
        },
        [&](std::uint32_t) {
            SetMessageNoThrow(error, [] { return FileTransferOutOfMemoryMessage(); });
            return false;
        });
}

}  // namespace quorvel
