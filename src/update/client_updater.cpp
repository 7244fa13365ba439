// ClientUpdater::Run: manifest, check phase, download phase.
#include "update/client_updater.h"

#include <windows.h>

#include <new>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "update/file_replacement.h"
#include "update/manifest.h"
#include "update/manifest_fetch.h"
#include "update/sha256.h"
#include "update/transfer_sinks.h"
#include "update/update_downloads.h"
#include "update/url_path.h"
#include "util/error_text.h"
#include "util/paths.h"
#include "util/text.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

// The download beside a target: removed when the scope ends unless it was renamed onto the target.
class TemporaryFile {
public:
    explicit TemporaryFile(fs::path path) : path_(std::move(path)) {}
    ~TemporaryFile() {
        if (!kept_) {
            std::error_code ignored;
            fs::remove(path_, ignored);
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const fs::path& path() const { return path_; }
    void MarkRenamed() { kept_ = true; }

private:
    fs::path path_;
    bool kept_ = false;
};

void Report(const UpdateProgressCallback& progress, std::int32_t percent, std::wstring message) {
    if (progress) progress(UpdateProgress{percent, std::move(message)});
}

bool IsCurrent(const fs::path& local, const ManifestEntry& entry) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(local, error);
    if (error || size != entry.size) return false;
    std::string digest;
    if (!Sha256File(local, digest)) return false;
    return ToLowerWide(Utf8ToWide(entry.sha256)) == ToLowerWide(Utf8ToWide(digest));
}

bool DownloadAndReplace(HttpSession& session, const fs::path& clientDirectory, const std::wstring& baseUrl,
                        const ManifestEntry& entry, const std::atomic<bool>& cancel, std::wstring& error,
                        bool& launcherReplaced) {
    const fs::path target = clientDirectory / entry.path;
    // Declared before the sink, so the file is closed before it is removed.
    TemporaryFile temporary(target.native() + kTemporaryFileSuffix);
    const std::wstring url = JoinUrl(baseUrl, EncodeUrlPath(entry.path));

    FileSink sink(temporary.path());
    TransferRequest request;
    request.cancel = &cancel;
    // One byte past the entry's size is enough to know the body is wrong.
    request.maxBytes = entry.size;
    TransferFailure failure;
    if (!session.Get(url, sink, request, failure)) {
        error = failure.step == TransferStep::TooLarge ? L"Tamanho divergente apos download: " + entry.path
                                                       : FileTransferMessage(url, sink, failure);
        return false;
    }
    if (sink.written() != entry.size) {
        error = L"Tamanho divergente apos download: " + entry.path;
        return false;
    }
    if (sink.digest() != entry.sha256) {
        error = L"SHA-256 divergente. Arquivo rejeitado: " + entry.path;
        return false;
    }
    if (!EnsureParentDirectory(target)) {
        error = L"Nao foi possivel criar pasta para: " + entry.path;
        return false;
    }
    const ReplacementResult replaced = ReplaceWithDownload(temporary.path(), target);
    if (!replaced.ok) {
        error = L"Nao foi possivel substituir " + entry.path + L": " + WindowsErrorText(replaced.errorCode);
        return false;
    }
    temporary.MarkRenamed();
    if (replaced.replacedRunningExe) launcherReplaced = true;
    return true;
}

// The manifest body (and its signature), capped so that a hostile or broken site cannot fill the
// memory.
bool DownloadManifest(HttpSession& session, const std::wstring& url, std::string& manifest,
                   const std::atomic<bool>& cancel, std::wstring& error) {
    MemorySink sink(manifest);
    TransferRequest request;
    request.cancel = &cancel;
    request.maxBytes = kMaxManifestBytes;
    TransferFailure failure;
    if (session.Get(url, sink, request, failure)) return true;
    if (failure.step == TransferStep::TooLarge) {
        std::string().swap(manifest);
        error = L"Manifesto de atualizacao maior que 64 MB: " + url;
    } else {
        error = MemoryTransferMessage(url, failure);
    }
    return false;
}

bool RunUnguarded(const fs::path& clientDirectory, const LauncherConfig& config, const UpdateProgressCallback& progress,
                  const std::atomic<bool>& cancel, std::wstring& error, const HttpSessionOptions& transfers) {
    Report(progress, 0, L"Baixando manifesto de atualizacao...");

    // One session for every request of the run, so kept-alive connections carry from file to file.
    HttpSession session(transfers);
    FetchedManifest manifest;
    const ManifestDownload download = [&](const std::wstring& url, std::string& body, std::wstring& message) {
        return DownloadManifest(session, url, body, cancel, message);
    };
    if (!FetchManifest(clientDirectory, config, cancel, download, manifest, error)) return false;
    const std::wstring& baseUrl = manifest.baseUrl;

    std::vector<ManifestEntry> entries;
    if (!ParseManifest(manifest.bytes, clientDirectory, entries, error)) return false;
    if (entries.empty()) {
        Report(progress, 100, L"Nenhum arquivo publicado no manifesto.");
        return true;
    }

    std::vector<const ManifestEntry*> downloads;
    for (const ManifestEntry& entry : entries) {
        if (cancel.load()) {
            error = L"Atualizacao cancelada.";
            return false;
        }
        if (!IsCurrent(clientDirectory / entry.path, entry)) downloads.push_back(&entry);
    }
    if (downloads.empty()) {
        Report(progress, 100, L"Cliente atualizado. Pronto para jogar.");
        return true;
    }

    bool launcherReplaced = false;
    const std::uint64_t count = downloads.size();
    for (std::uint64_t i = 0; i < count; ++i) {
        const ManifestEntry& entry = *downloads[i];
        Report(progress, static_cast<std::int32_t>(i * 100 / count), L"Atualizando: " + entry.path);
        if (!DownloadAndReplace(session, clientDirectory, baseUrl, entry, cancel, error, launcherReplaced)) {
            return false;
        }
    }
    if (launcherReplaced) {
        if (progress) progress(UpdateProgress{100, kLauncherReplacedMessage, true});
    } else {
        Report(progress, 100, L"Atualizacao concluida. Pronto para jogar.");
    }
    return true;
}

}  // namespace

bool ClientUpdater::Run(const fs::path& clientDirectory, const LauncherConfig& config,
                        const UpdateProgressCallback& progress, const std::atomic<bool>& cancel, std::wstring& error) {
    return Run(clientDirectory, config, progress, cancel, error, UpdateSessionOptions());
}

bool ClientUpdater::Run(const fs::path& clientDirectory, const LauncherConfig& config,
                        const UpdateProgressCallback& progress, const std::atomic<bool>& cancel, std::wstring& error,
                        const HttpSessionOptions& transfers) {
    try {
        return RunUnguarded(clientDirectory, config, progress, cancel, error, transfers);
    } catch (...) {
        // Temporary files have been removed by their owners during unwinding.
        try {
            throw;
        } catch (const std::bad_alloc&) {
            error = L"Falha na atualizacao: " + WindowsErrorText(ERROR_NOT_ENOUGH_MEMORY);
        } catch (const std::length_error&) {
            error = L"Falha na atualizacao: " + WindowsErrorText(ERROR_NOT_ENOUGH_MEMORY);
        } catch (...) {
            error = L"Falha na atualizacao: Erro desconhecido";
        }
        return false;
    }
}

}  // namespace quorvel
