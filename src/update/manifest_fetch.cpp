#include "update/manifest_fetch.h"

#include <windows.h>

#include <cstdio>
#include <optional>

#include "settings/server_addresses.h"
#include "update/manifest_key.h"
#include "update/manifest_signature.h"
#include "update/manifest_version_record.h"
#include "update/url_path.h"
#include "util/base64.h"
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

std::wstring Widen(std::string_view ascii) { return std::wstring(ascii.begin(), ascii.end()); }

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
                          const std::vector<std::string>& publicKeys, const std::atomic<bool>& cancel,
                          const ManifestDownload& download, std::string& bytes, std::wstring& error) {
    if (!download(JoinUrl(baseUrl, EncodeUrlPath(name)), bytes, error)) {
        return cancel.load() ? SiteOutcome::Stopped : SiteOutcome::Unreachable;
    }
    if (publicKeys.empty()) return SiteOutcome::Accepted;

    std::string signature;
    std::wstring signatureError;
    if (!download(JoinUrl(baseUrl, EncodeUrlPath(name + kManifestSignatureSuffix)), signature, signatureError)) {
        if (cancel.load()) {
            error = signatureError;
            return SiteOutcome::Stopped;
        }
        error = L"Manifesto recusado: assinatura nao encontrada no servidor.";
        return SiteOutcome::Refused;
    }
    std::uint64_t accepted = 0;
    if (!ReadAcceptedManifestVersion(clientDirectory, accepted, error)) return SiteOutcome::Stopped;
    ManifestHeader header;
    if (!CheckSignedManifest(bytes, signature, publicKeys, CurrentUnixTime(), accepted, header, error)) {
        return SiteOutcome::Refused;
    }
    if (!RaiseAcceptedManifestVersion(clientDirectory, header.version, error)) return SiteOutcome::Stopped;
    return SiteOutcome::Accepted;
}

}  // namespace

bool CheckSignedManifest(std::string_view manifest, std::string_view signatureText,
                         const std::vector<std::string>& publicKeys, std::int64_t now, std::uint64_t acceptedVersion,
                         ManifestHeader& header, std::wstring& error) {
    const std::optional<std::string> signature = DecodeBase64(signatureText);
    if (!signature || signature->size() != kManifestSignatureBytes) {
        error = L"Manifesto recusado: assinatura ilegivel.";
        return false;
    }
    bool valid = false;
    std::optional<std::int32_t> unavailable;
    for (const std::string& key : publicKeys) {
        std::int32_t status = 0;
        const SignatureCheck check = VerifyManifestSignature(manifest, key, *signature, status);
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
        error = L"Manifesto recusado: validade vencida em " + Widen(FormatUtcTimestamp(read.expiresAt)) +
                L". Confira a data e a hora do computador.";
        return false;
    }
    if (read.version < acceptedVersion) {
        error = L"Manifesto recusado: versao " + std::to_wstring(read.version) + L" mais antiga que a versao " +
                std::to_wstring(acceptedVersion) + L" ja aceita neste computador.";
        return false;
    }
    header = read;
    return true;
}

bool FetchManifest(const fs::path& clientDirectory, const LauncherConfig& config, const std::atomic<bool>& cancel,
                   const ManifestDownload& download, FetchedManifest& manifest, std::wstring& error) {
    return FetchManifest(clientDirectory, config, BuiltInManifestPublicKey(), cancel, download, manifest, error);
}

bool FetchManifest(const fs::path& clientDirectory, const LauncherConfig& config, std::string_view publicKeysBase64,
                   const std::atomic<bool>& cancel, const ManifestDownload& download, FetchedManifest& manifest,
                   std::wstring& error) {
    std::vector<std::string> publicKeys;
    for (std::string_view rest = publicKeysBase64; !rest.empty();) {
        const std::size_t comma = rest.find(',');
        const std::optional<std::string> key = DecodeBase64(rest.substr(0, comma));
        if (!key || key->size() != kManifestKeyBytes) {
            error = L"Chave de assinatura do launcher invalida: atualizacoes bloqueadas.";
            return false;
        }
        publicKeys.push_back(*key);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (comma != std::string_view::npos && rest.empty()) {
            error = L"Chave de assinatura do launcher invalida: atualizacoes bloqueadas.";
            return false;
        }
    }

    std::wstring baseUrl = config.baseUrl;
    std::string bytes;
    const SiteOutcome primary =
        FetchFromSite(clientDirectory, baseUrl, config.manifest, publicKeys, cancel, download, bytes, error);
    if (primary != SiteOutcome::Accepted) {
        if (primary == SiteOutcome::Stopped) return false;
        // Only the built-in primary site has a known mirror; an address the operator configured
        // is used as it is.
        if (baseUrl != kPrimaryUpdateBaseUrl) return false;
        const std::wstring primaryError = error;
        baseUrl = kFallbackUpdateBaseUrl;
        bytes.clear();
        const SiteOutcome fallback =
            FetchFromSite(clientDirectory, baseUrl, config.manifest, publicKeys, cancel, download, bytes, error);
        if (fallback != SiteOutcome::Accepted) {
            // A refusal says more than a mirror that did not answer.
            if (fallback == SiteOutcome::Unreachable && primary == SiteOutcome::Refused) error = primaryError;
            return false;
        }
    }
    manifest.baseUrl = std::move(baseUrl);
    manifest.bytes = std::move(bytes);
    return true;
}

}  // namespace quorvel
