#include "support/signing_test_support.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>

#include "support/temp_dir.h"
#include "support/tls_site.h"
#include "support/unix_path.h"
#include "update/manifest/manifest_fetch.h"
#include "update/manifest/version_record.h"
#include "update/manifest/manifest_header.h"
#include "util/base64.h"
#include "util/local_time.h"
#include "util/utc_time.h"

namespace quorvel::test {

const char* const kTrustedTestKey = QUORVEL_TEST_TRUSTED_KEY;
const char* const kOtherTestKey = QUORVEL_TEST_OTHER_KEY;

namespace fs = std::filesystem;

namespace {

// One INTEGER of a DER ECDSA signature as 32 big-endian bytes.
std::optional<std::string> FixedWidthInteger(std::string_view der, std::size_t& at) {
    if (at + 2 > der.size() || der[at] != 0x02) return std::nullopt;
    const std::size_t length = static_cast<unsigned char>(der[at + 1]);
    at += 2;
    if (at + length > der.size()) return std::nullopt;
    std::string_view value = der.substr(at, length);
    at += length;
    while (value.size() > 32 && value.front() == '\0') value.remove_prefix(1);
    if (value.size() > 32) return std::nullopt;
    return std::string(32 - value.size(), '\0') + std::string(value);
}

// SEQUENCE { INTEGER r, INTEGER s } to r || s.
std::optional<std::string> RawSignature(std::string_view der) {
    if (der.size() < 2 || der[0] != 0x30 || static_cast<unsigned char>(der[1]) != der.size() - 2) return std::nullopt;
    std::size_t at = 2;
    const auto r = FixedWidthInteger(der, at);
    const auto s = FixedWidthInteger(der, at);
    if (!r || !s || at != der.size()) return std::nullopt;
    return *r + *s;
}

}  // namespace

std::string SignWithTestKey(const std::string& bytes, TestKey key) {
    const fs::path keyFile = fs::path(QUORVEL_TEST_KEY_DIR) / (key == TestKey::Trusted ? L"trusted.pem" : L"other.pem");
    TempDir work;
    WriteFileBytes(work / L"manifest", bytes);
    const std::string dir = UnixPath(work.path());
    const int status = RunUnixCommands(work.path(),
                                       "/usr/bin/openssl dgst -sha256 -sign '" + UnixPath(keyFile) +
                                           "' -out '" + dir + "/signature.der' '" + dir + "/manifest'",
                                       std::chrono::seconds(30));
    std::error_code ignored;
    const std::optional<std::string> raw =
        status == 0 && fs::exists(work / L"signature.der", ignored) ? RawSignature(ReadFileBytes(work / L"signature.der"))
                                                                    : std::nullopt;
    if (!raw) {
        ADD_FAILURE() << "openssl could not sign (status " << status << "):\n" << ReadFileBytes(work / L"run.log");
        return {};
    }
    return EncodeBase64(*raw) + "\n";
}

std::string SignedHeader(std::uint64_t version, std::string_view expires) {
    return "#quorvel-version: " + std::to_string(version) + "\n#quorvel-expires: " + std::string(expires) + "\n";
}

std::string UtcTimestampFromNow(std::chrono::seconds offset) {
    return FormatUtcTimestamp(CurrentUnixTime() + offset.count());
}

std::wstring ExpiredManifestMessage(std::string_view expires) {
    const std::optional<std::int64_t> moment = ParseUtcTimestamp(expires);
    EXPECT_TRUE(moment) << expires;
    return L"Manifesto recusado: validade vencida em " + FormatLocalDateTime(moment.value_or(0)) +
           L". Confira a data e a hora do computador.";
}

std::string RawTestKey(TestKey key) {
    const std::optional<std::string> raw = DecodeBase64(key == TestKey::Trusted ? kTrustedTestKey : kOtherTestKey);
    EXPECT_TRUE(raw && raw->size() == kManifestKeyBytes);
    return raw.value_or(std::string());
}

namespace {

// Every record of the folder: the earlier launchers' one and each key's.
void DeleteVersionRecords(const fs::path& clientDirectory) {
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kManifestVersionKey, ManifestVersionRecordName(clientDirectory).c_str());
    const std::wstring identity = ClientFolderIdentity(clientDirectory);
    HKEY byKey = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kManifestVersionByKeyKey, 0, KEY_ENUMERATE_SUB_KEYS | KEY_SET_VALUE,
                      &byKey) != ERROR_SUCCESS) {
        return;
    }
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        DWORD length = 256;
        if (RegEnumKeyExW(byKey, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        RegDeleteKeyValueW(byKey, name, identity.c_str());
    }
    RegCloseKey(byKey);
}

}  // namespace

VersionRecordCleanup::VersionRecordCleanup(fs::path clientDirectory) : clientDirectory_(std::move(clientDirectory)) {
    DeleteVersionRecords(clientDirectory_);
}

// The folder may exist only now, and its identity be its final path rather than its spelling.
VersionRecordCleanup::~VersionRecordCleanup() { DeleteVersionRecords(clientDirectory_); }

std::uint64_t StoredVersionRecord(const fs::path& clientDirectory, TestKey key) {
    std::uint64_t value = 0;
    DWORD size = sizeof value;
    DWORD type = 0;
    const std::wstring path =
        std::wstring(kManifestVersionByKeyKey) + L"\\" + ManifestKeyRecordName(RawTestKey(key));
    const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, path.c_str(), ClientFolderIdentity(clientDirectory).c_str(),
                                        RRF_RT_ANY, &type, &value, &size);
    if (status != ERROR_SUCCESS) return 0;
    EXPECT_EQ(type, static_cast<DWORD>(REG_QWORD));
    return value;
}

bool RaiseTestKeyRecord(const fs::path& clientDirectory, std::uint64_t version, TestKey key) {
    const std::uint32_t status = RaiseAcceptedManifestVersion(clientDirectory, {RawTestKey(key)}, 0, version);
    EXPECT_EQ(status, 0u);
    return status == 0;
}

}  // namespace quorvel::test
