// keygen, sign and verify-signature through the command line and the command functions; the
// signing round trip where the build can sign (Linux), the refusals everywhere.
#include "commands.h"
#include "signing_commands.h"
#include "signing_platform.h"
#include "update/manifest_header.h"
#include "util/base64.h"
#include "util/utc_time.h"

#include "tool_fixture.h"

#include <gtest/gtest.h>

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
        {"check-site", "https://x/", "--public-key", "not a key"},
        {"generate", "a", "--public-key", "x"},
    };
    for (const auto& line : lines) {
        const Result result = RunTool(line);
        EXPECT_EQ(result.status, kExitTrouble) << line[0] << " " << line.size();
        EXPECT_NE(result.err.find("usage:"), std::string::npos) << result.err;
    }
}

#ifndef _WIN32
// The Linux build signs; the Windows build only verifies.
class SigningRoundTrip : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SigningSupported());
        ASSERT_EQ(RunTool({"keygen", PathToUtf8(keys.path())}).status, kExitOk);
        publicKey = ReadAll(keys.path() / kPublicKeyFileName);
        privateKey = PathToUtf8(keys.path() / kPrivateKeyFileName);
    }

    Result Sign(const std::filesystem::path& manifest, const std::string& version, const std::string& expires = "30d") {
        return RunTool({"sign", PathToUtf8(manifest), "--key", privateKey, "--version", version, "--expires", expires});
    }
    Result VerifySignatureOf(const std::filesystem::path& manifest) {
        return RunTool({"verify-signature", PathToUtf8(manifest), "--public-key", PathToUtf8(keys.path() / kPublicKeyFileName)});
    }

    ScratchFolder keys;
    ScratchFolder site;
    std::string publicKey;
    std::string privateKey;
    const std::string files = "Main.exe|3|" + std::string(test::kAbcDigest) + "\n";
};

TEST_F(SigningRoundTrip, KeygenSignVerify) {
    const auto manifest = site.Write("manifest.txt", files);
    const Result signing = Sign(manifest, "7");
    ASSERT_EQ(signing.status, kExitOk) << signing.err;
    const std::string text = ReadAll(manifest);
    ManifestHeader header;
    ASSERT_EQ(ReadManifestHeader(text, header), ManifestHeaderStatus::Ok);
    EXPECT_EQ(header.version, 7u);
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

TEST_F(SigningRoundTrip, ResigningReplacesTheHeaderAndNeverLowersTheVersion) {
    const auto manifest = site.Write("manifest.txt", files);
    ASSERT_EQ(Sign(manifest, "7").status, kExitOk);
    const std::string signed7 = ReadAll(manifest);
    const std::string signature7 = ReadAll(site.path() / "manifest.txt.sig");

    const Result lower = Sign(manifest, "6");
    EXPECT_EQ(lower.status, kExitFindings);
    EXPECT_NE(lower.err.find("already carries version 7"), std::string::npos) << lower.err;
    EXPECT_EQ(ReadAll(manifest), signed7);
    EXPECT_EQ(ReadAll(site.path() / "manifest.txt.sig"), signature7);

    const Result same = Sign(manifest, "7", "12h");
    EXPECT_EQ(same.status, kExitOk);
    EXPECT_NE(same.err.find("warning: version 7 again"), std::string::npos) << same.err;

    ASSERT_EQ(Sign(manifest, "8").status, kExitOk);
    const std::string text = ReadAll(manifest);
    ManifestHeader header;
    ASSERT_EQ(ReadManifestHeader(text, header), ManifestHeaderStatus::Ok);  // one line of each, not two
    EXPECT_EQ(header.version, 8u);
    EXPECT_EQ(VerifySignatureOf(manifest).status, kExitOk);
}

TEST_F(SigningRoundTrip, KeepsTheByteOrderMarkAndCrLfLines) {
    const auto manifest = site.Write("manifest.txt", "\xEF\xBB\xBFMain.exe|3|" + std::string(test::kAbcDigest) + "\r\n");
    ASSERT_EQ(Sign(manifest, "1").status, kExitOk);
    const std::string text = ReadAll(manifest);
    EXPECT_EQ(text.rfind("\xEF\xBB\xBF#quorvel-version: 1\r\n#quorvel-expires: ", 0), 0u) << text;
    EXPECT_EQ(VerifySignatureOf(manifest).status, kExitOk);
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

TEST_F(SigningRoundTrip, AnExpiredManifestIsReportedAsSuch) {
    const auto manifest = site.Write("manifest.txt", files);
    const std::string expires = FormatUtcTimestamp(NowUtc() + 3600);
    ASSERT_EQ(Sign(manifest, "2", expires).status, kExitOk);
    std::ostringstream out;
    std::ostringstream err;
    const int status = VerifySignature({manifest, {}, publicKey, *ParseUtcTimestamp(expires)}, out, err);
    EXPECT_EQ(status, kExitFindings);
    EXPECT_EQ(out.str(), "EXPIRED: the manifest expired at " + expires + "; players refuse it until it is signed again\n");
}

#else
TEST(SigningOnWindows, KeygenAndSignPointToTheLinuxTool) {
    EXPECT_FALSE(SigningSupported());
    ScratchFolder folder;
    const Result keygen = RunTool({"keygen", PathToUtf8(folder.path())});
    EXPECT_EQ(keygen.status, kExitTrouble);
    EXPECT_NE(keygen.err.find("only in the Linux build"), std::string::npos) << keygen.err;
    EXPECT_FALSE(std::filesystem::exists(folder.path() / kPrivateKeyFileName));
    const auto manifest = folder.Write("manifest.txt", "Main.exe|3|" + std::string(test::kAbcDigest) + "\n");
    const Result sign = RunTool({"sign", PathToUtf8(manifest), "--key", "k.pem", "--version", "1", "--expires", "1d"});
    EXPECT_EQ(sign.status, kExitTrouble);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "manifest.txt.sig"));
}
#endif

}  // namespace
}  // namespace quorvel::tool
