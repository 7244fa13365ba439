// keygen, sign and verify-signature through the command line and the command functions; the
// signing round trip where the build can sign (Linux), the refusals everywhere.
#include "commands.h"
#include "signing_commands.h"
#include "signing_platform.h"
#include "signing_record.h"
#include "update/manifest/manifest_header.h"
#include "util/base64.h"
#include "util/utc_time.h"

#include "tool_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace quorvel::tool {
namespace {

using test::ReadAll;
using test::Result;
using test::RunTool;
using test::ScratchFolder;

constexpr std::int64_t k2030 = 1893456000;  // 2030-01-01T00:00:00Z

TEST(SignOptions, ExpiryIsARelativeSpanOrAFutureTime) {
    const std::int64_t now = k2030;
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"30d", now + 30 * 86400},
        {"12h", now + 12 * 3600},
        {"1d", now + 86400},
        {"3660d", now + 3660LL * 86400},
        {"2030-01-02T00:00:00Z", now + 86400},
        {"2040-01-09T00:00:00Z", now + 3660LL * 86400},
        {"2040-01-09T00:00:01Z", std::nullopt},
        {"3661d", std::nullopt},  // beyond ten years
        {"0d", std::nullopt},
        {"30", std::nullopt},
        {"30m", std::nullopt},
        {"-1d", std::nullopt},
        {"d", std::nullopt},
        {"2030-01-01T00:00:00Z", std::nullopt},  // now is not in the future
        {"2029-06-01T00:00:00Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        std::int64_t expiresAt = 0;
        std::string error;
        const bool ok = ParseExpiryArgument(text, now, expiresAt, error);
        EXPECT_EQ(ok ? std::optional<std::int64_t>(expiresAt) : std::nullopt, expected) << text;
        if (!ok) {
            EXPECT_FALSE(error.empty()) << text;
        }
    }
}

TEST(SignOptions, APublicKeyIsGivenAsTextOrAsTheFileKeygenWrote) {
    ScratchFolder folder;
    const std::string key = EncodeBase64(std::string(64, '\x07'));
    const auto keyFile = folder.Write("manifest-public-key.txt", key + "\n");
    folder.Write("short.txt", EncodeBase64(std::string(63, '\x07')) + "\n");
    std::string decoded;
    std::string error;
    EXPECT_TRUE(ReadPublicKeyArgument(key, decoded, error)) << error;
    EXPECT_EQ(decoded, std::string(64, '\x07'));
    decoded.clear();
    EXPECT_TRUE(ReadPublicKeyArgument(PathToUtf8(keyFile), decoded, error)) << error;
    EXPECT_EQ(decoded, std::string(64, '\x07'));
    EXPECT_FALSE(ReadPublicKeyArgument(PathToUtf8(folder.path() / "short.txt"), decoded, error));
    EXPECT_FALSE(ReadPublicKeyArgument(PathToUtf8(folder.path() / "missing.txt"), decoded, error));
    EXPECT_FALSE(ReadPublicKeyArgument("not a key", decoded, error));
}

TEST(SignCommandLine, RefusesWhatItCannotRun) {
    const std::vector<std::vector<std::string>> lines = {
        {"keygen"},
        {"keygen", "a", "b"},
        {"sign", "m.txt"},
        {"sign", "m.txt", "--key", "k.pem", "--version", "3"},
        {"sign", "m.txt", "--key", "k.pem", "--version", "3", "--expires", "30d", "--public-key", "x"},
        {"sign", "m.txt", "--key", "k.pem", "--key", "l.pem", "--version", "3", "--expires", "30d"},
        {"verify-signature", "m.txt"},
        {"verify-signature", "m.txt", "--key", "k.pem"},
        {"check-site", "https://x/", "--signature", "s"},
        {"generate", "a", "--public-key", "x"},
    };
    for (const auto& line : lines) {
        const Result result = RunTool(line);
        EXPECT_EQ(result.status, kExitTrouble) << line[0] << " " << line.size();
        EXPECT_NE(result.err.find("usage:"), std::string::npos) << result.err;
    }
}

// A wrong key value is one line on what was expected, not the whole usage.
TEST(SignCommandLine, ABadPublicKeyIsOneLineSayingWhatWasExpected) {
    ScratchFolder folder;
    const auto manifest = folder.Write("manifest.txt", "Main.exe|3|" + std::string(test::kAbcDigest) + "\n");
    const auto shortKey = folder.Write("short.txt", EncodeBase64(std::string(63, '\x07')) + "\n");
    const auto privateKey = folder.Write("manifest-signing-key.pem",
                                         "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
    const std::pair<std::string, const char*> values[] = {
        {"not a key", "--public-key not a key: neither a key nor a readable file; expected the public key"},
        {PathToUtf8(folder.path()), "neither a key nor a readable file; expected the public key"},
        {PathToUtf8(shortKey), "holds no public key; expected the public key as keygen prints it"},
        {PathToUtf8(privateKey), "a private key, which never leaves the signing machine; expected the public key"},
    };
    for (const auto& [value, message] : values) {
        for (const std::vector<std::string>& line :
             {std::vector<std::string>{"check-site", "https://localhost:1/update/", "--public-key", value},
              std::vector<std::string>{"verify-signature", PathToUtf8(manifest), "--public-key", value}}) {
            const Result result = RunTool(line);
            EXPECT_EQ(result.status, kExitTrouble) << line[0] << " " << value;
            EXPECT_EQ(result.out, "") << line[0] << " " << value;
            EXPECT_NE(result.err.find(message), std::string::npos) << line[0] << "\n" << result.err;
            EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << line[0] << "\n" << result.err;
        }
    }
}

// Both builds sign: OpenSSL on Linux, CNG on Windows.
class SigningRoundTrip : public testing::Test {
protected:
    void SetUp() override {
        const Result keygen = RunTool({"keygen", PathToUtf8(keys.path() / "new-folder")});
        ASSERT_EQ(keygen.status, kExitOk) << keygen.err;
        keyFolder = keys.path() / "new-folder";
        publicKey = ReadAll(keyFolder / kPublicKeyFileName);
        privateKey = PathToUtf8(keyFolder / kPrivateKeyFileName);
    }

    Result Sign(const std::filesystem::path& manifest, const std::string& version, const std::string& expires = "30d",
                bool force = false) {
        std::vector<std::string> line = {"sign", PathToUtf8(manifest), "--key", privateKey, "--expires", expires};
        if (!version.empty()) line.insert(line.end(), {"--version", version});
        if (force) line.push_back("--force-version");
        return RunTool(line);
    }
    Result VerifySignatureOf(const std::filesystem::path& manifest) {
        return RunTool({"verify-signature", PathToUtf8(manifest), "--public-key", PathToUtf8(keyFolder / kPublicKeyFileName)});
    }
    std::uint64_t SignedVersionOf(const std::filesystem::path& manifest) {
        ManifestHeader header;
        EXPECT_EQ(ReadManifestHeader(ReadAll(manifest), header), ManifestHeaderStatus::Ok);
        return header.version;
    }
    std::optional<std::uint64_t> Record() { return ParseSignedVersionRecord(ReadAll(keyFolder / kSignedVersionFileName)); }
    void SetRecord(std::uint64_t version) {
        std::ofstream(keyFolder / kSignedVersionFileName, std::ios::binary | std::ios::trunc)
            << FormatSignedVersionRecord(version);
    }

    ScratchFolder keys;
    std::filesystem::path keyFolder;
    ScratchFolder site;
    std::string publicKey;
    std::string privateKey;
    const std::string files = "Main.exe|3|" + std::string(test::kAbcDigest) + "\n";
};

TEST_F(SigningRoundTrip, KeygenSignVerify) {
    EXPECT_EQ(Record(), std::optional<std::uint64_t>(0)) << "keygen starts the record at nothing signed";
#ifndef _WIN32
    // The folder keygen made is its owner's alone.
    EXPECT_EQ(std::filesystem::status(keyFolder).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
#endif
    const auto manifest = site.Write("manifest.txt", files);
    const Result signing = Sign(manifest, "7");
    ASSERT_EQ(signing.status, kExitOk) << signing.err;
    const std::string text = ReadAll(manifest);
    EXPECT_EQ(SignedVersionOf(manifest), 7u);
    EXPECT_EQ(text.substr(text.find('\n', text.find('\n') + 1) + 1), files);
    const std::optional<std::string> signature = DecodeBase64(ReadAll(site.path() / "manifest.txt.sig"));
    ASSERT_TRUE(signature);
    EXPECT_EQ(signature->size(), kManifestSignatureBytes);

    const Result verified = VerifySignatureOf(manifest);
    EXPECT_EQ(verified.status, kExitOk) << verified.out << verified.err;
    EXPECT_EQ(verified.out.rfind("SIGNED version 7, expires ", 0), 0u) << verified.out;
    // The signature is over the exact bytes: one more line break breaks it.
    std::ofstream(manifest, std::ios::app) << "\n";
    const Result changed = VerifySignatureOf(manifest);
    EXPECT_EQ(changed.status, kExitFindings);
    EXPECT_NE(changed.out.find("does not verify"), std::string::npos) << changed.out;
}

// keygen -> sign -> sign -> an equal or lower version refused -> forced with a warning.
TEST_F(SigningRoundTrip, TheKeysRecordGivesTheNextVersionAndRefusesOneNotAboveIt) {
    const auto manifest = site.Write("manifest.txt", files);
    ASSERT_EQ(Sign(manifest, "").status, kExitOk);
    EXPECT_EQ(SignedVersionOf(manifest), 1u);
    ASSERT_EQ(Sign(manifest, "").status, kExitOk);
    EXPECT_EQ(SignedVersionOf(manifest), 2u);
    EXPECT_EQ(Record(), std::optional<std::uint64_t>(2));

    const std::string signed2 = ReadAll(manifest);
    const std::string signature2 = ReadAll(site.path() / "manifest.txt.sig");
    // A new manifest of other files, as after the next generate: without the version line.
    const auto fresh = site.Write("fresh.txt", files);
    for (const char* version : {"2", "1"}) {
        for (const auto& target : {manifest, fresh}) {
            const Result refused = Sign(target, version);
            EXPECT_EQ(refused.status, kExitFindings) << version;
            EXPECT_NE(refused.err.find(std::string("version ") + version +
                                       " is not above 2, the last one signed with this key"),
                      std::string::npos)
                << refused.err;
        }
    }
    EXPECT_EQ(ReadAll(manifest), signed2);
    EXPECT_EQ(ReadAll(site.path() / "manifest.txt.sig"), signature2);
    EXPECT_EQ(ReadAll(fresh), files);
    EXPECT_FALSE(std::filesystem::exists(site.path() / "fresh.txt.sig"));
    EXPECT_EQ(Record(), std::optional<std::uint64_t>(2));

    const Result forced = Sign(fresh, "1", "30d", true);
    ASSERT_EQ(forced.status, kExitOk) << forced.err;
    EXPECT_NE(forced.err.find("warning: --force-version: players whose launcher took version 2 refuse this manifest "
                              "(\"Manifesto recusado: versao 1 mais antiga que a versao 2 ja aceita neste "
                              "computador.\")"),
              std::string::npos)
        << forced.err;
    EXPECT_EQ(SignedVersionOf(fresh), 1u);
    EXPECT_EQ(VerifySignatureOf(fresh).status, kExitOk);
    EXPECT_EQ(Record(), std::optional<std::uint64_t>(2)) << "a forced lower version does not lower the record";
    ASSERT_EQ(Sign(fresh, "").status, kExitOk);
    EXPECT_EQ(SignedVersionOf(fresh), 3u);
}

TEST_F(SigningRoundTrip, AVersionFarAboveTheLastIsRefusedUnlessForced) {
    constexpr std::uint64_t kLast = 5000;
    struct Case {
        std::uint64_t version;
        bool accepted;
    };
    const Case cases[] = {
        {kLast + kLargestPlainStep, true},
        {kLast + kLargestPlainStep + 1, false},
        {kHighestPlainVersion + 1, false},
        {18446744073709551615ULL, false},
    };
    for (const Case& c : cases) {
        SetRecord(kLast);
        const auto manifest = site.Write("manifest.txt", files);
        const Result plain = Sign(manifest, std::to_string(c.version));
        EXPECT_EQ(plain.status, c.accepted ? kExitOk : kExitFindings) << c.version << ": " << plain.err;
        if (c.accepted) continue;
        EXPECT_EQ(ReadAll(manifest), files) << c.version;
        EXPECT_EQ(Record(), std::optional<std::uint64_t>(kLast)) << c.version;
        const Result forced = Sign(manifest, std::to_string(c.version), "30d", true);
        EXPECT_EQ(forced.status, kExitOk) << c.version << ": " << forced.err;
        EXPECT_NE(forced.err.find("refuse every later manifest that is not above " + std::to_string(c.version)),
                  std::string::npos)
            << forced.err;
        EXPECT_EQ(Record(), std::optional<std::uint64_t>(c.version));
    }
    // Past a forced one the next version is plain again, and at the very top there is none.
    SetRecord(kHighestPlainVersion + 7);
    EXPECT_EQ(Sign(site.Write("manifest.txt", files), "").status, kExitOk);
    EXPECT_EQ(Record(), std::optional<std::uint64_t>(kHighestPlainVersion + 8));
    SetRecord(18446744073709551615ULL);
    const Result none = Sign(site.Write("manifest.txt", files), "", "30d", true);
    EXPECT_EQ(none.status, kExitFindings);
    EXPECT_NE(none.err.find("this key cannot sign again"), std::string::npos) << none.err;
    // The first version of a new key is free (a date form such as 2027012001), below 2^53.
    SetRecord(0);
    EXPECT_EQ(Sign(site.Write("manifest.txt", files), "2027012001").status, kExitOk);
    // A manifest already ahead of this copy of the record (signed from another copy) is not gone below.
    SetRecord(3);
    const auto ahead = site.Write("ahead.txt", "#quorvel-version: 9\n" + files);
    const Result behind = Sign(ahead, "5");
    EXPECT_EQ(behind.status, kExitFindings);
    EXPECT_NE(behind.err.find("version 5 is not above 9"), std::string::npos) << behind.err;
    ASSERT_EQ(Sign(ahead, "").status, kExitOk);
    EXPECT_EQ(SignedVersionOf(ahead), 10u);
}

TEST_F(SigningRoundTrip, AKeyWithoutRecordNeedsAVersionOnceAndThenHasOne) {
    std::filesystem::remove(keyFolder / kSignedVersionFileName);
    const auto manifest = site.Write("manifest.txt", files);
    const Result unknown = Sign(manifest, "");
    EXPECT_EQ(unknown.status, kExitFindings);
    EXPECT_NE(unknown.err.find("no version record beside the key"), std::string::npos) << unknown.err;
    EXPECT_EQ(ReadAll(manifest), files);
    ASSERT_EQ(Sign(manifest, "40").status, kExitOk);
    EXPECT_EQ(Record(), std::optional<std::uint64_t>(40));
    // A record this tool cannot read is never guessed at.
    std::ofstream(keyFolder / kSignedVersionFileName, std::ios::trunc) << "format: 2\nlast-version: 41\n";
    EXPECT_EQ(Sign(manifest, "").status, kExitTrouble);
    EXPECT_EQ(SignedVersionOf(manifest), 40u);
}

TEST_F(SigningRoundTrip, KeepsOneByteOrderMarkAndCrLfLinesAndRefusesTwo) {
    const auto manifest = site.Write("manifest.txt", "\xEF\xBB\xBFMain.exe|3|" + std::string(test::kAbcDigest) + "\r\n");
    ASSERT_EQ(Sign(manifest, "1").status, kExitOk);
    const std::string text = ReadAll(manifest);
    EXPECT_EQ(text.rfind("\xEF\xBB\xBF#quorvel-version: 1\r\n#quorvel-expires: ", 0), 0u) << text;
    EXPECT_EQ(VerifySignatureOf(manifest).status, kExitOk);

    const std::string twice = "\xEF\xBB\xBF\xEF\xBB\xBFMain.exe|3|" + std::string(test::kAbcDigest) + "\n";
    const auto doubled = site.Write("doubled.txt", twice);
    const Result refused = Sign(doubled, "2");
    EXPECT_EQ(refused.status, kExitFindings);
    EXPECT_NE(refused.err.find("two byte order marks"), std::string::npos) << refused.err;
    EXPECT_EQ(ReadAll(doubled), twice);
    EXPECT_FALSE(std::filesystem::exists(site.path() / "doubled.txt.sig"));
}

TEST_F(SigningRoundTrip, RefusesToSignWhatPlayersWouldRefuse) {
    const auto manifest = site.Write("manifest.txt", "Data/../Main.exe|3|" + std::string(test::kAbcDigest) + "\n");
    const Result result = Sign(manifest, "1");
    EXPECT_EQ(result.status, kExitFindings);
    EXPECT_NE(result.err.find("Caminho inseguro no manifesto"), std::string::npos) << result.err;
    EXPECT_FALSE(std::filesystem::exists(site.path() / "manifest.txt.sig"));
    const auto notAKey = site.Write("key.pem", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
    const auto good = site.Write("good.txt", files);
    const Result badKey =
        RunTool({"sign", PathToUtf8(good), "--key", PathToUtf8(notAKey), "--version", "1", "--expires", "1d"});
    EXPECT_EQ(badKey.status, kExitTrouble);
    EXPECT_EQ(ReadAll(good), files);
}

// Without --version the next one is above both the key's record and the manifest's own version line,
// so a new key does not go below what players took from the manifest signed before.
TEST_F(SigningRoundTrip, WithoutVersionTakesOneAboveTheRecordAndTheManifestsOwnLine) {
    struct Case {
        std::uint64_t record;
        const char* header;
        std::uint64_t signedAs;
    };
    const Case cases[] = {
        {0, "", 1},
        {0, "#quorvel-version: 2\n", 3},  // a new key on a manifest signed before
        {5, "#quorvel-version: 2\n", 6},
        {5, "#quorvel-version: 9\n#quorvel-expires: 2030-01-01T00:00:00Z\n", 10},
    };
    for (const Case& c : cases) {
        SetRecord(c.record);
        const auto manifest = site.Write("manifest.txt", c.header + files);
        const Result result = Sign(manifest, "");
        ASSERT_EQ(result.status, kExitOk) << c.header << result.err;
        EXPECT_EQ(SignedVersionOf(manifest), c.signedAs) << c.header;
        EXPECT_EQ(Record(), std::optional<std::uint64_t>(c.signedAs)) << c.header;
    }
}

// An expiry within check-site's week of warning is signed with a warning; one already past, never.
TEST_F(SigningRoundTrip, WarnsOfAShortExpiryAndRefusesAPastOne) {
    const std::int64_t now = NowUtc();
    const struct {
        std::string expires;
        bool warned;
    } cases[] = {
        {"3h", true},
        {"6d", true},
        {FormatUtcTimestamp(now + 2 * 3600), true},
        {"8d", false},
        {"30d", false},
    };
    for (const auto& c : cases) {
        const auto manifest = site.Write("manifest.txt", files);
        const Result result = Sign(manifest, "", c.expires);
        ASSERT_EQ(result.status, kExitOk) << c.expires << "\n" << result.err;
        EXPECT_EQ(result.err.find("warning: the signature expires in ") != std::string::npos, c.warned)
            << c.expires << "\n" << result.err;
        if (c.warned) {
            EXPECT_NE(result.err.find("within the 7 days in which check-site warns"), std::string::npos) << result.err;
        }
        EXPECT_EQ(VerifySignatureOf(manifest).status, kExitOk) << c.expires;
    }
    const auto manifest = site.Write("past.txt", files);
    const Result past = Sign(manifest, "", FormatUtcTimestamp(now - 60));
    EXPECT_EQ(past.status, kExitTrouble);
    EXPECT_NE(past.err.find("is not in the future"), std::string::npos) << past.err;
    EXPECT_EQ(ReadAll(manifest), files);
    EXPECT_FALSE(std::filesystem::exists(site.path() / "past.txt.sig"));
}

// The expiry as check-site and verify-signature report it: a week's warning, then a failure.
TEST_F(SigningRoundTrip, WarnsInTheLastWeekAndFailsOnceExpired) {
    const auto manifest = site.Write("manifest.txt", files);
    const std::int64_t expiresAt = NowUtc() + 30 * 86400;
    const std::string expires = FormatUtcTimestamp(expiresAt);
    ASSERT_EQ(Sign(manifest, "2", expires).status, kExitOk);
    struct Case {
        std::int64_t before;  // seconds before the expiry
        int status;
        const char* line;  // expected on its own after the first line; empty: the SIGNED line alone
    };
    const Case cases[] = {
        {8 * 86400, kExitOk, ""},
        {7 * 86400, kExitOk, ""},
        {7 * 86400 - 1, kExitOk, "WARNING: the signature expires in 7 days; "},
        {3600, kExitOk, "WARNING: the signature expires in 60 minutes; "},
        {0, kExitFindings, nullptr},
        {-86400, kExitFindings, nullptr},
    };
    for (const Case& c : cases) {
        std::ostringstream out;
        std::ostringstream err;
        const int status = VerifySignature({manifest, {}, publicKey, expiresAt - c.before}, out, err);
        EXPECT_EQ(status, c.status) << c.before << ": " << out.str();
        if (c.line == nullptr) {
            EXPECT_EQ(out.str(), "EXPIRED: the manifest expired at " + expires +
                                     "; players refuse it until it is signed again\n");
        } else if (*c.line == '\0') {
            EXPECT_EQ(out.str().find("WARNING"), std::string::npos) << c.before << ": " << out.str();
        } else {
            EXPECT_NE(out.str().find(std::string("\n") + c.line), std::string::npos) << c.before << ": " << out.str();
        }
    }
}

}  // namespace
}  // namespace quorvel::tool
