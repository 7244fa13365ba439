// Fixtures for the signed-manifest suites: the throw-away test keys made when the build was
// configured, signatures made by openssl (the operator's side, independent of the code under
// test), the two header lines, and the cleanup of a client folder's version record.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace quorvel::test {

// Base64 X || Y of the two test key pairs.
extern const char* const kTrustedTestKey;
extern const char* const kOtherTestKey;

enum class TestKey { Trusted, Other };

// The published form of a signature: base64 of the raw r || s and a line break. Adds a test
// failure and returns "" when openssl fails.
std::string SignWithTestKey(const std::string& bytes, TestKey key);

// "#quorvel-version: N" and "#quorvel-expires: T" lines, LF-terminated.
std::string SignedHeader(std::uint64_t version, std::string_view expires);

// The timestamp `offset` from now, as the expiry line writes it.
std::string UtcTimestampFromNow(std::chrono::seconds offset);

// The player's message for a manifest that expired at `expires` (as the expiry line writes it),
// which names the moment in the computer's local date and time.
std::wstring ExpiredManifestMessage(std::string_view expires);

// Deletes the version records of one client folder (every key's and the earlier launchers') when
// the scope ends, and once at the start, so a crashed earlier run cannot leak into this one.
class VersionRecordCleanup {
public:
    explicit VersionRecordCleanup(std::filesystem::path clientDirectory);
    ~VersionRecordCleanup();
    VersionRecordCleanup(const VersionRecordCleanup&) = delete;
    VersionRecordCleanup& operator=(const VersionRecordCleanup&) = delete;

private:
    std::filesystem::path clientDirectory_;
};

// The 64 raw bytes X || Y of a test key.
std::string RawTestKey(TestKey key);

// The record of one key as stored in this process's HKEY_CURRENT_USER; 0 when there is none.
std::uint64_t StoredVersionRecord(const std::filesystem::path& clientDirectory, TestKey key = TestKey::Trusted);

// Raises the record of `key` as a manifest verified by it would.
bool RaiseTestKeyRecord(const std::filesystem::path& clientDirectory, std::uint64_t version,
                        TestKey key = TestKey::Trusted);

}  // namespace quorvel::test
