#include "manifest_source.h"

#include "client_files.h"
#include "launcher_rules.h"
#include "update/manifest/manifest_header.h"
#include "util/text.h"
#include "util/text_lines.h"

#include <system_error>

namespace quorvel::tool {

namespace {

bool DownloadFromSite(const std::string& site, const std::string& relativePath, std::uint64_t maxBytes,
                      const TransferOptions& transfer, std::string& bytes, std::string& where, std::string& error) {
    const std::wstring url = LauncherFileUrl(Utf8ToWide(site), Utf8ToWide(relativePath));
    where = WideToUtf8(url);
    if (DownloadToMemory(url, transfer, maxBytes, bytes, error)) return true;
    error = where + ": cannot be downloaded: " + error;
    return false;
}

bool ReadLocalFile(const std::filesystem::path& file, std::string& bytes, std::string& where, std::string& error) {
    where = PathToUtf8(file);
    if (ReadWholeFile(file, bytes)) return true;
    error = "cannot read " + where;
    return false;
}

}  // namespace

bool IsSiteUrl(const std::string& source) { return source.starts_with("https://") || source.starts_with("http://"); }

std::string ByteOrderMarkProblem(std::string_view manifest) {
    if (manifest.starts_with(kUtf8ByteOrderMark) && WithoutByteOrderMark(manifest).starts_with(kUtf8ByteOrderMark)) {
        return "it begins with two byte order marks; the launcher strips one and reads the second as part of the "
               "first line (save it as UTF-8 with one mark at most)";
    }
    return {};
}

bool ReadManifestSource(const std::string& source, const std::string& name, const TransferOptions& transfer,
                        std::string& bytes, std::string& where, std::string& error) {
    if (IsSiteUrl(source)) return DownloadFromSite(source, name, kMaxManifestBytes, transfer, bytes, where, error);
    std::filesystem::path file = PathFromUtf8(source);
    std::error_code ignored;
    if (std::filesystem::is_directory(file, ignored)) file /= PathFromUtf8(name);
    return ReadLocalFile(file, bytes, where, error);
}

std::optional<std::uint64_t> SignatureSizeBeside(const std::string& source, const std::string& name,
                                                 const TransferOptions& transfer) {
    // Launchers read at most 4 KiB of a signature; a little more tells a broken one apart.
    constexpr std::uint64_t kSignatureReadLimit = 64 * 1024;
    const std::string signatureName = name + WideToUtf8(kManifestSignatureSuffix);
    std::string bytes;
    std::string where;
    std::string error;
    if (IsSiteUrl(source)) {
        if (!DownloadFromSite(source, signatureName, kSignatureReadLimit, transfer, bytes, where, error)) return {};
        return bytes.size();
    }
    std::filesystem::path file = PathFromUtf8(source);
    std::error_code ignored;
    if (std::filesystem::is_directory(file, ignored)) {
        file /= PathFromUtf8(signatureName);
    } else {
        file += kManifestSignatureSuffix;
    }
    const std::uintmax_t size = std::filesystem::file_size(file, ignored);
    if (ignored) return {};
    return size;
}

std::filesystem::path LocalFileBesideManifest(const std::string& source, const std::string& relativePath) {
    if (IsSiteUrl(source)) return {};
    std::filesystem::path folder = PathFromUtf8(source);
    std::error_code ignored;
    if (!std::filesystem::is_directory(folder, ignored)) folder = folder.parent_path();
    if (folder.empty()) folder = ".";
    return LocalPath(folder, Utf8ToWide(relativePath));
}

bool ReadBesideManifest(const std::string& source, const std::string& relativePath, std::uint64_t maxBytes,
                        const TransferOptions& transfer, std::string& bytes, std::string& where, std::string& error) {
    if (IsSiteUrl(source)) return DownloadFromSite(source, relativePath, maxBytes, transfer, bytes, where, error);
    const std::filesystem::path file = LocalFileBesideManifest(source, relativePath);
    std::error_code sizeError;
    if (const std::uintmax_t size = std::filesystem::file_size(file, sizeError); !sizeError && size > maxBytes) {
        where = PathToUtf8(file);
        error = where + ": " + std::to_string(size) + " bytes, more than the " + std::to_string(maxBytes) + " expected";
        return false;
    }
    return ReadLocalFile(file, bytes, where, error);
}

}  // namespace quorvel::tool
