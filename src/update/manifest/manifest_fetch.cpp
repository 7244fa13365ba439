#include "update/manifest/manifest_fetch.h"


#include <cstdio>
#include <optional>

#include "update/manifest/manifest_signature.h"
#include "update/manifest/version_record.h"
#include "update/manifest/url_path.h"
#include "util/base64.h"
#include "util/local_time.h"
#include "util/utc_time.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

enum class SiteOutcome {
    Accepted,
    Unreachable,  // the manifest could not be downloaded
    Refused,      // downloaded, but failed a signature check
    Stopped,      // cancelled, or a local fault that another site would not mend
};

constexpr const wchar_t* kUnreadableSignature = L"Manifesto recusado: assinatura ilegivel.";
constexpr const wchar_t* kBrokenKeyList = L"Chave de assinatura do launcher invalida: atualizacoes bloqueadas.";

std::wstring HeaderMessage(ManifestHeaderStatus status) {
    switch (status) {
        case ManifestHeaderStatus::VersionMissing:
            return L"Manifesto recusado: falta a linha de versao.";
        case ManifestHeaderStatus::VersionMalformed:
            return L"Manifesto recusado: linha de versao invalida.";
        case ManifestHeaderStatus::ExpiryMissing:
            return L"Manifesto recusado: falta a linha de validade.";
        case ManifestHeaderStatus::ExpiryMalformed:
            return L"Manifesto recusado: linha de validade invalida.";
        case ManifestHeaderStatus::Ok:
            break;
    }
    return {};
}

SiteOutcome FetchFromSite(const fs::path& clientDirectory, const std::wstring& baseUrl, const std::wstring& name,
                          const std::vector<std::string>& publicKeys, const StopSignal& cancel,
                          const ManifestDownload& download, std::string& bytes, std::vector<ManifestEntry>& entries,
                          std::wstring& error) {
    if (download(JoinUrl(baseUrl, EncodeUrlPath(name)), kMaxManifestBytes, bytes, error) !=
        ManifestDownloadResult::Done) {
        return cancel.IsSet() ? SiteOutcome::Stopped : SiteOutcome::Unreachable;
    }
    if (publicKeys.empty()) {
        return ParseManifest(bytes, clientDirectory, entries, error) ? SiteOutcome::Accepted : SiteOutcome::Refused;
    }

    std::string signature;
    std::wstring signatureError;
    const ManifestDownloadResult signatureResult =
        download(JoinUrl(baseUrl, EncodeUrlPath(name + kManifestSignatureSuffix)), kMaxSignatureBytes, signature,
                 signatureError);
    if (signatureResult != ManifestDownloadResult::Done) {
        if (cancel.IsSet()) {
            error = signatureError;
            return SiteOutcome::Stopped;
        }
        error = signatureResult == ManifestDownloadResult::TooLarge
                    ? kUnreadableSignature
                    : L"Manifesto recusado: assinatura nao encontrada no servidor.";
        return SiteOutcome::Refused;
    }
    std::vector<std::uint64_t> accepted;
    if (!ReadAcceptedManifestVersions(clientDirectory, publicKeys, accepted, error)) return SiteOutcome::Stopped;
    ManifestHeader header;
    std::size_t verifiedBy = 0;
    if (!CheckSignedManifest(bytes, signature, publicKeys, CurrentUnixTime(), accepted, header, verifiedBy, error)) {
        return SiteOutcome::Refused;
    }
    // The version counts only for a manifest the run can use as a whole.
    if (!ParseManifest(bytes, clientDirectory, entries, error)) return SiteOutcome::Refused;
    if (!RaiseAcceptedManifestVersion(clientDirectory, publicKeys, verifiedBy, header.version, error)) {
        return SiteOutcome::Stopped;
    }
    return SiteOutcome::Accepted;
}

}  // namespace

bool CheckSignedManifest(std::string_view manifest, std::string_view signatureText,
                         const std::vector<std::string>& publicKeys, std::int64_t now,
                         const std::vector<std::uint64_t>& acceptedVersions, ManifestHeader& header,
                         std::size_t& verifiedBy, std::wstring& error) {
    const std::optional<std::string> signature = DecodeBase64(signatureText);
    if (!signature || signature->size() != kManifestSignatureBytes) {
        error = kUnreadableSignature;
        return false;
    }
    bool valid = false;
    std::size_t key = 0;
    std::optional<std::int32_t> unavailable;
    for (; key < publicKeys.size(); ++key) {
        std::int32_t status = 0;
        const SignatureCheck check = VerifyManifestSignature(manifest, publicKeys[key], *signature, status);
        if (check == SignatureCheck::Valid) {
            valid = true;
            break;
        }
        if (check == SignatureCheck::Unavailable) unavailable = status;
    }
    if (!valid && unavailable) {
        wchar_t code[16];
        std::swprintf(code, 16, L"0x%08lX", static_cast<unsigned long>(*unavailable));
        error = L"Nao foi possivel verificar a assinatura do manifesto (NTSTATUS " + std::wstring(code) + L").";
        return false;
    }
    if (!valid) {
        error = L"Manifesto recusado: a assinatura nao confere. O site de atualizacao pode ter sido adulterado.";
        return false;
    }
    ManifestHeader read;
    if (const ManifestHeaderStatus headerStatus = ReadManifestHeader(manifest, read);
        headerStatus != ManifestHeaderStatus::Ok) {
        error = HeaderMessage(headerStatus);
        return false;
    }
    if (now >= read.expiresAt) {
        error = L"Manifesto recusado: validade vencida em " + FormatLocalDateTime(read.expiresAt) +
                L". Confira a data e a hora do computador.";
        return false;
    }
    const std::uint64_t acceptedVersion = key < acceptedVersions.size() ? acceptedVersions[key] : 0;
    if (read.version < acceptedVersion) {
        error = L"Manifesto recusado: versao " + std::to_wstring(read.version) + L" mais antiga que a versao " +
                std::to_wstring(acceptedVersion) + L" ja aceita neste computador.";
        return false;
    }
    header = read;
    verifiedBy = key;
    return true;
}

bool FetchManifest(const fs::path& clientDirectory, const std::wstring& configuredBaseUrl,
                   const std::wstring& manifestName, const UpdateSources& sources, const StopSignal& cancel,
                   const ManifestDownload& download, FetchedManifest& manifest, std::wstring& error) {
    std::vector<std::string> publicKeys;
    for (std::string_view rest = sources.publicKeys; !rest.empty();) {
        const std::size_t comma = rest.find(',');
        const std::optional<std::string> key = DecodeBase64(rest.substr(0, comma));
        if (!key || key->size() != kManifestKeyBytes) {
            error = kBrokenKeyList;
            return false;
        }
        publicKeys.push_back(*key);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (comma != std::string_view::npos && rest.empty()) {
            error = kBrokenKeyList;
            return false;
        }
    }

    std::wstring baseUrl = configuredBaseUrl;
    std::string bytes;
    std::vector<ManifestEntry> entries;
    const SiteOutcome primary =
        FetchFromSite(clientDirectory, baseUrl, manifestName, publicKeys, cancel, download, bytes, entries, error);
    if (primary != SiteOutcome::Accepted) {
        if (primary == SiteOutcome::Stopped) return false;
        // Only the built-in primary site has a known mirror; an address the operator configured
        // is used as it is.
        if (baseUrl != sources.primaryBaseUrl) return false;
        const std::wstring primaryError = error;
        baseUrl = sources.fallbackBaseUrl;
        bytes.clear();
        const SiteOutcome fallback =
            FetchFromSite(clientDirectory, baseUrl, manifestName, publicKeys, cancel, download, bytes, entries, error);
        if (fallback != SiteOutcome::Accepted) {
            // A refusal says more than a mirror that did not answer.
            if (fallback == SiteOutcome::Unreachable && primary == SiteOutcome::Refused) error = primaryError;
            return false;
        }
    }
    manifest.baseUrl = std::move(baseUrl);
    manifest.bytes = std::move(bytes);
    manifest.entries = std::move(entries);
    return true;
}

}  // namespace quorvel
