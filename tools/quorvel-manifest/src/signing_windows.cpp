#include "signing_platform.h"

#include "key_pem.h"
#include "platform.h"
#include "update/manifest/manifest_signature.h"
#include "util/handles.h"
#include "util/sha256.h"

#include <windows.h>
#include <bcrypt.h>
#include <sddl.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace quorvel::tool {

namespace {

constexpr ULONG kCoordinateBytes = 32;

std::string StatusText(const char* what, NTSTATUS status) {
    char text[96];
    std::snprintf(text, sizeof text, "%s (NTSTATUS 0x%08lX)", what, static_cast<unsigned long>(status));
    return text;
}

bool OpenP256(UniqueAlgorithm& provider, std::string& error) {
    const NTSTATUS status = BCryptOpenAlgorithmProvider(provider.put(), BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0);
    if (status != 0) error = StatusText("CNG has no ECDSA P-256", status);
    return status == 0;
}

// SHA-256 of the message as 32 raw bytes, through the launcher's digest.
bool Digest(std::string_view message, std::string& raw) {
    Sha256 hash;
    hash.Update(message.data(), message.size());
    std::string hex;
    if (!hash.Finish(hex) || hex.size() != 64) return false;
    raw.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        raw.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return true;
}

// The SID of the user this process runs as, in SDDL text; empty when the token cannot be read.
std::wstring CurrentUserSid() {
    UniqueKernelHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return {};
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return {};
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) return {};
    std::wstring sid = text;
    LocalFree(text);
    return sid;
}

// What the owner may do: a folder everything (its files inherit it), a key file read, write, delete
// and change its access, but not run it.
enum class OwnerRights { Folder, File };

// A security descriptor that grants the user who runs the tool (the owner) its rights and nobody
// else anything. The user is named by its own SID, not by OWNER RIGHTS: Wine maps only a user's
// SID to Unix mode bits (the owner's and the group's), and made an OWNER RIGHTS key mode 000.
class OwnerOnly {
public:
    explicit OwnerOnly(OwnerRights rights) {
        const std::wstring user = CurrentUserSid();
        const std::wstring ace = rights == OwnerRights::Folder ? L"(A;OICI;FA;;;" : L"(A;;FRFWSDRCWDWO;;;";
        const std::wstring sddl = L"D:P" + ace + (user.empty() ? std::wstring(L"OW") : user) + L")";
        ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor_, nullptr);
        attributes_.nLength = sizeof attributes_;
        attributes_.lpSecurityDescriptor = descriptor_;
        attributes_.bInheritHandle = FALSE;
    }
    ~OwnerOnly() {
        if (descriptor_ != nullptr) LocalFree(descriptor_);
    }
    OwnerOnly(const OwnerOnly&) = delete;
    OwnerOnly& operator=(const OwnerOnly&) = delete;
    SECURITY_ATTRIBUTES* get() { return descriptor_ != nullptr ? &attributes_ : nullptr; }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{};
};

std::string WindowsError(const std::filesystem::path& file, DWORD code) {
    char text[64];
    std::snprintf(text, sizeof text, ": Windows error %lu", static_cast<unsigned long>(code));
    return PathToUtf8(file) + text;
}

}  // namespace

SignatureResult VerifyP256(std::string_view message, std::string_view publicKey, std::string_view signature,
                           std::string& error) {
    std::int32_t status = 0;
    switch (VerifyManifestSignature(message, publicKey, signature, status)) {
        case SignatureCheck::Valid:
            return SignatureResult::Valid;
        case SignatureCheck::Invalid:
            return SignatureResult::Invalid;
        case SignatureCheck::Unavailable:
            break;
    }
    error = StatusText("CNG cannot use the key", status);
    return SignatureResult::Unavailable;
}

bool GenerateSigningKey(std::string& privatePem, std::string& publicKey, std::string& error) {
    UniqueAlgorithm provider;
    if (!OpenP256(provider, error)) return false;
    UniqueCryptKey key;
    NTSTATUS status = BCryptGenerateKeyPair(provider.get(), key.put(), 256, 0);
    if (status == 0) status = BCryptFinalizeKeyPair(key.get(), 0);
    if (status != 0) {
        error = StatusText("cannot make a P-256 key", status);
        return false;
    }
    std::vector<UCHAR> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 3 * kCoordinateBytes);
    ULONG size = 0;
    status = BCryptExportKey(key.get(), nullptr, BCRYPT_ECCPRIVATE_BLOB, blob.data(), static_cast<ULONG>(blob.size()),
                             &size, 0);
    BCRYPT_ECCKEY_BLOB header{};
    if (status == 0 && size == blob.size()) std::memcpy(&header, blob.data(), sizeof header);
    if (status != 0 || size != blob.size() || header.cbKey != kCoordinateBytes) {
        error = StatusText("cannot read the new key", status);
        return false;
    }
    const char* bytes = reinterpret_cast<const char*>(blob.data()) + sizeof header;
    P256PrivateKey pair{std::string(bytes + 2 * kCoordinateBytes, kCoordinateBytes),
                        std::string(bytes, 2 * kCoordinateBytes)};
    privatePem = EncodeP256PrivateKeyPem(pair);
    publicKey = pair.publicPoint;
    SecureZeroMemory(blob.data(), blob.size());
    SecureZeroMemory(pair.privateScalar.data(), pair.privateScalar.size());
    return true;
}

bool SignP256(std::string_view message, std::string_view privatePem, std::string& signature, std::string& publicKey,
              std::string& error) {
    P256PrivateKey pair;
    if (!DecodeP256PrivateKeyPem(privatePem, pair, error)) return false;
    UniqueAlgorithm provider;
    if (!OpenP256(provider, error)) return false;
    std::vector<UCHAR> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 3 * kCoordinateBytes);
    const BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PRIVATE_P256_MAGIC, kCoordinateBytes};
    std::memcpy(blob.data(), &header, sizeof header);
    std::memcpy(blob.data() + sizeof header, pair.publicPoint.data(), 2 * kCoordinateBytes);
    std::memcpy(blob.data() + sizeof header + 2 * kCoordinateBytes, pair.privateScalar.data(), kCoordinateBytes);
    UniqueCryptKey key;
    NTSTATUS status = BCryptImportKeyPair(provider.get(), nullptr, BCRYPT_ECCPRIVATE_BLOB, key.put(), blob.data(),
                                          static_cast<ULONG>(blob.size()), 0);
    SecureZeroMemory(blob.data(), blob.size());
    SecureZeroMemory(pair.privateScalar.data(), pair.privateScalar.size());
    if (status != 0) {
        error = StatusText("CNG refuses the key (not a P-256 key pair)", status);
        return false;
    }
    std::string digest;
    if (!Digest(message, digest)) {
        error = "cannot hash the manifest";
        return false;
    }
    std::string raw(2 * kCoordinateBytes, '\0');
    ULONG written = 0;
    status = BCryptSignHash(key.get(), nullptr, reinterpret_cast<PUCHAR>(digest.data()),
                            static_cast<ULONG>(digest.size()), reinterpret_cast<PUCHAR>(raw.data()),
                            static_cast<ULONG>(raw.size()), &written, 0);
    if (status != 0 || written != raw.size()) {
        error = StatusText("cannot sign", status);
        return false;
    }
    signature = std::move(raw);
    publicKey = pair.publicPoint;
    return true;
}

bool WriteNewPrivateFile(const std::filesystem::path& file, const std::string& bytes, std::string& error) {
    OwnerOnly security(OwnerRights::File);
    const UniqueFile handle(CreateFileW(file.c_str(), GENERIC_WRITE, 0, security.get(), CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) {
        error = WindowsError(file, GetLastError());
        return false;
    }
    DWORD written = 0;
    const bool ok = WriteFile(handle.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                    written == bytes.size() && FlushFileBuffers(handle.get());
    if (!ok) {
        error = WindowsError(file, GetLastError());
        DeleteFileW(file.c_str());
        return false;
    }
    return true;
}

void RestrictFolderToOwner(const std::filesystem::path& folder) {
    OwnerOnly security(OwnerRights::Folder);
    if (security.get() == nullptr) return;
    SetFileSecurityW(folder.c_str(), DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                     security.get()->lpSecurityDescriptor);
}

}  // namespace quorvel::tool
