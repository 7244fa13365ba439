// The signing rules on their own: header lines, the CNG signature check and the order of the
// checks, with signatures made by openssl from the test keys.
#include <gtest/gtest.h>

#include <cwchar>
#include <optional>

#include "net/transfer_sinks.h"
#include "support/error_code_print.h"
#include "support/signing_test_support.h"
#include "support/temp_dir.h"
#include "support/tls_site.h"
#include "support/update_test_support.h"
#include "update/client_updater.h"
#include "update/manifest/manifest_fetch.h"
#include "update/manifest/manifest_header.h"
#include "update/manifest/manifest_signature.h"
#include "update/session_options.h"
#include "update/update_messages.h"
#include "util/base64.h"
#include "util/stop_signal.h"

namespace quorvel {
namespace {

using test::kOtherTestKey;
using test::kTrustedTestKey;
using test::SignWithTestKey;
using test::TestKey;

constexpr std::int64_t k2030 = 1893456000;  // 2030-01-01T00:00:00Z

// Turns a test key constant into raw bytes; value() throws on undecodable text, so a damaged
// constant fails the test instead of passing on an empty key.
std::string Key(const char* base64) { return DecodeBase64(base64).value(); }

// One manifest text and the result its header lines must give. version and expiresAt count only
// where status is Ok; the refused rows hold 0 there because nothing compares them.
struct HeaderCase {
    const char* name;
    std::string manifest;
    ManifestHeaderStatus status;
    std::uint64_t version;
    std::int64_t expiresAt;
};

// A line that occurs twice is malformed even when both values agree. The ends of the version range
// are covered as well: 0 is refused, 18446744073709551615 is read, and one more than that is
// malformed rather than wrapped round to 0.
TEST(ManifestHeader, ReadsTheTwoCommentLinesOrNamesWhatIsWrong) {
    const std::string file = "Main.exe|1|" + std::string(64, 'a') + "\n";
    const HeaderCase cases[] = {
        {"plain", "#quorvel-version: 7\n#quorvel-expires: 2030-01-01T00:00:00Z\n" + file, ManifestHeaderStatus::Ok, 7,
         k2030},
        {"after the files, CR LF, BOM", "\xEF\xBB\xBF" + file + "#quorvel-expires: 2030-01-01T00:00:00Z\r\n#quorvel-version: 7\r\n",
         ManifestHeaderStatus::Ok, 7, k2030},
        {"no blank after the colon", "#quorvel-version:7\n#quorvel-expires:2030-01-01T00:00:00Z\n", ManifestHeaderStatus::Ok,
         7, k2030},
        {"largest version", "#quorvel-version: 18446744073709551615\n#quorvel-expires: 2030-01-01T00:00:00Z\n",
         ManifestHeaderStatus::Ok, UINT64_MAX, k2030},
        {"no version", "#quorvel-expires: 2030-01-01T00:00:00Z\n" + file, ManifestHeaderStatus::VersionMissing, 0, 0},
        {"indented version is a record line, not a header", " #quorvel-version: 7\n#quorvel-expires: 2030-01-01T00:00:00Z\n",
         ManifestHeaderStatus::VersionMissing, 0, 0},
        {"version zero", "#quorvel-version: 0\n#quorvel-expires: 2030-01-01T00:00:00Z\n",
         ManifestHeaderStatus::VersionMalformed, 0, 0},
        {"version with a sign", "#quorvel-version: +7\n#quorvel-expires: 2030-01-01T00:00:00Z\n",
         ManifestHeaderStatus::VersionMalformed, 0, 0},
        {"version with trailing text", "#quorvel-version: 7 beta\n#quorvel-expires: 2030-01-01T00:00:00Z\n",
         ManifestHeaderStatus::VersionMalformed, 0, 0},
        {"version above 2^64-1", "#quorvel-version: 18446744073709551616\n#quorvel-expires: 2030-01-01T00:00:00Z\n",
         ManifestHeaderStatus::VersionMalformed, 0, 0},
        {"version twice", "#quorvel-version: 7\n#quorvel-version: 7\n#quorvel-expires: 2030-01-01T00:00:00Z\n",
         ManifestHeaderStatus::VersionMalformed, 0, 0},
        {"no expiry", "#quorvel-version: 7\n" + file, ManifestHeaderStatus::ExpiryMissing, 0, 0},
        {"expiry without zone", "#quorvel-version: 7\n#quorvel-expires: 2030-01-01T00:00:00\n",
         ManifestHeaderStatus::ExpiryMalformed, 0, 0},
        {"expiry twice", "#quorvel-version: 7\n#quorvel-expires: 2030-01-01T00:00:00Z\n#quorvel-expires: 2031-01-01T00:00:00Z\n",
         ManifestHeaderStatus::ExpiryMalformed, 0, 0},
    };
    for (const HeaderCase& c : cases) {
        ManifestHeader header;
        EXPECT_EQ(ReadManifestHeader(c.manifest, header), c.status) << c.name;
        if (c.status == ManifestHeaderStatus::Ok) {
            EXPECT_EQ(header.version, c.version) << c.name;
            EXPECT_EQ(header.expiresAt, c.expiresAt) << c.name;
        }
    }
}

struct CheckLineCase {
    const char* name;
    std::string manifest;
    bool full;
};

// The line's presence decides, not its value: the unknown value "chunks" also gives true, so a
// value the launcher cannot interpret leads to the full check. The name has to follow a # that
// starts the line, which is why the spaced and the indented variants give false.
TEST(ManifestHeader, TheCheckLineAsksForTheFullCheckAndEveryReaderElseSkipsIt) {
    const std::string file = "Main.exe|1|" + std::string(64, 'a') + "\n";
    const std::string header = "#quorvel-version: 7\n#quorvel-expires: 2030-01-01T00:00:00Z\n";
    const CheckLineCase cases[] = {
        {"none", header + file, false},
        {"full", header + "#quorvel-check: full\n" + file, true},
        {"after the files, CR LF, BOM", "\xEF\xBB\xBF" + header + file + "#quorvel-check: full\r\n", true},
        {"no blank after the colon", "#quorvel-check:full\n" + header + file, true},
        {"a value this launcher does not know", header + "#quorvel-check: chunks\n" + file, true},
        {"another comment", header + "# quorvel-check: full\n" + file, false},
        {"indented is no header", header + " #quorvel-check: full\n" + file, false},
    };
    for (const CheckLineCase& c : cases) {
        EXPECT_EQ(ManifestAsksFullCheck(c.manifest), c.full) << c.name;
    }
    // Launchers that predate the line read the same header and the same files.
    for (const CheckLineCase& c : cases) {
        // Matches only the indented row, the one with a blank before the #. Such a line counts as
        // a record rather than a comment, so the expectation of a single entry below does not
        // apply to it.
        if (c.manifest.find(" #quorvel-check") != std::string::npos) continue;
        ManifestHeader read;
        EXPECT_EQ(ReadManifestHeader(c.manifest, read), ManifestHeaderStatus::Ok) << c.name;
        EXPECT_EQ(read.version, 7u) << c.name;
        ManifestEntries entries;
        std::wstring error;
        EXPECT_TRUE(ParseManifest(c.manifest, std::filesystem::path(L"C:\\Jogo"), entries, error)) << c.name;
        EXPECT_EQ(entries.size(), 1u) << c.name;
    }
}

TEST(ManifestSignature, CngAcceptsOnlyTheSignersKeyAndTheExactBytes) {
    const std::string manifest = test::SignedHeader(3, "2030-01-01T00:00:00Z") + "Main.exe|4|" + std::string(64, 'b') + "\n";
    const std::string signature = DecodeBase64(SignWithTestKey(manifest, TestKey::Trusted)).value_or("");
    // A failed signing or decoding gives an empty string here; stopping now keeps damaged[10] and
    // substr(32) below within the signature.
    ASSERT_EQ(signature.size(), kManifestSignatureBytes);
    std::int32_t status = 0;
    EXPECT_EQ(VerifyManifestSignature(manifest, Key(kTrustedTestKey), signature, status), SignatureCheck::Valid);
    EXPECT_EQ(VerifyManifestSignature(manifest, Key(kOtherTestKey), signature, status), SignatureCheck::Invalid);

    std::string changed = manifest;
    // The last character before the line feed: 'b' (0x62) becomes 'c' (0x63), so the text keeps
    // its length and form and only the signed bytes differ.
    changed[changed.size() - 2] ^= 0x01;
    EXPECT_EQ(VerifyManifestSignature(changed, Key(kTrustedTestKey), signature, status), SignatureCheck::Invalid);
    EXPECT_EQ(VerifyManifestSignature(manifest + "\n", Key(kTrustedTestKey), signature, status), SignatureCheck::Invalid);
    std::string damaged = signature;
    // Byte 10 lies in the first half, which holds r. The length stays right, so the refusal cannot
    // come from a size test.
    damaged[10] ^= 0x40;
    EXPECT_EQ(VerifyManifestSignature(manifest, Key(kTrustedTestKey), damaged, status), SignatureCheck::Invalid);
    // r = s = 0 is out of range: refused as a bad signature, not as a service failure.
    EXPECT_EQ(VerifyManifestSignature(manifest, Key(kTrustedTestKey), std::string(64, '\0'), status),
              SignatureCheck::Invalid);
    // Swapping r and s keeps the format but not the meaning.
    EXPECT_EQ(VerifyManifestSignature(manifest, Key(kTrustedTestKey), signature.substr(32) + signature.substr(0, 32),
                                      status),
              SignatureCheck::Invalid);
}

TEST(ManifestSignature, AKeyThatIsNoCurvePointCannotVerifyAnything) {
    const std::string manifest = "Main.exe|4|" + std::string(64, 'b') + "\n";
    const std::string signature = DecodeBase64(SignWithTestKey(manifest, TestKey::Trusted)).value_or("");
    std::int32_t status = 0;
    // The length is right and only the content is wrong; the test rules out Valid but leaves open
    // which refusal comes back. One byte fewer must give Unavailable.
    EXPECT_NE(VerifyManifestSignature(manifest, std::string(64, '\x01'), signature, status), SignatureCheck::Valid);
    EXPECT_EQ(VerifyManifestSignature(manifest, std::string(63, '\x01'), signature, status),
              SignatureCheck::Unavailable);
}

// One call of CheckSignedManifest with a single trusted key. accepted is the version already
// recorded for that key, error the message expected on refusal, and problem can be left out in
// rows that expect success.
struct CheckCase {
    const char* name;
    std::string manifest;
    std::string signature;  // empty: signed with the trusted key
    std::uint64_t accepted;
    std::wstring error;     // empty: accepted
    ManifestProblem problem = ManifestProblem::None;
};

// Rows that break two rules pin the order. With another key and the version "x" the signature is
// named, so the header is not what decides first; with a 2020 expiry and version 5 against a
// record of 6 the expiry is named, so the version comparison comes last.
TEST(ManifestSignature, ChecksRunSignatureFirstThenHeaderExpiryAndVersion) {
    const std::string files = "Main.exe|4|" + std::string(64, 'c') + "\n";
    const std::string good = test::SignedHeader(5, "2030-01-01T00:00:00Z") + files;
    // One minute before 2030, so now is 2029-12-31T23:59:00Z. An expiry of 23:58:59 is past, and
    // one of 23:59:00 equals now and is refused too: a manifest holds only while now is less than
    // its expiry.
    const std::int64_t now = k2030 - 60;
    const CheckCase cases[] = {
        {"good", good, "", 0, L""},
        {"same version as accepted", good, "", 5, L""},
        {"unreadable signature", good, "not base64!", 0, L"Manifesto recusado: assinatura ilegivel.",
         ManifestProblem::SignatureUnreadable},
        {"signature of the wrong length", good, EncodeBase64(std::string(63, 'x')), 0,
         L"Manifesto recusado: assinatura ilegivel.", ManifestProblem::SignatureUnreadable},
        {"other key, even with a bad header", "#quorvel-version: x\n" + files, SignWithTestKey("#quorvel-version: x\n" + files, TestKey::Other), 9,
         L"Manifesto recusado: a assinatura nao confere. O site de atualizacao pode ter sido adulterado.",
         ManifestProblem::SignatureMismatch},
        {"no version", "#quorvel-expires: 2030-01-01T00:00:00Z\n" + files, "", 0,
         L"Manifesto recusado: falta a linha de versao.", ManifestProblem::Header},
        {"bad version", "#quorvel-version: -5\n#quorvel-expires: 2030-01-01T00:00:00Z\n" + files, "", 0,
         L"Manifesto recusado: linha de versao invalida.", ManifestProblem::Header},
        {"no expiry", "#quorvel-version: 5\n" + files, "", 0, L"Manifesto recusado: falta a linha de validade.",
         ManifestProblem::Header},
        {"bad expiry", "#quorvel-version: 5\n#quorvel-expires: amanha\n" + files, "", 0,
         L"Manifesto recusado: linha de validade invalida.", ManifestProblem::Header},
        {"expired a second ago", test::SignedHeader(5, "2029-12-31T23:58:59Z") + files, "", 0,
         test::ExpiredManifestMessage("2029-12-31T23:58:59Z"), ManifestProblem::Expired},
        {"expires this very second", test::SignedHeader(5, "2029-12-31T23:59:00Z") + files, "", 0,
         test::ExpiredManifestMessage("2029-12-31T23:59:00Z"), ManifestProblem::Expired},
        {"older than accepted", good, "", 6,
         L"Manifesto recusado: versao 5 mais antiga que a versao 6 ja aceita neste computador.",
         ManifestProblem::OlderVersion},
        {"expired and older: expiry is named", test::SignedHeader(5, "2020-01-01T00:00:00Z") + files, "", 6,
         test::ExpiredManifestMessage("2020-01-01T00:00:00Z"), ManifestProblem::Expired},
    };
    for (const CheckCase& c : cases) {
        // Signing c.manifest itself gives the header, expiry and version rows a valid signature,
        // without which they would not reach the later checks.
        const std::string signature = c.signature.empty() ? SignWithTestKey(c.manifest, TestKey::Trusted) : c.signature;
        ManifestHeader header;
        // 7 is no index into the one-key list, so finding 0 afterwards shows that the call wrote
        // it.
        std::size_t verifiedBy = 7;
        ManifestFailure failure;
        // The records run parallel to the keys: entry 0 of {c.accepted} belongs to key 0. For a
        // manifest of version 5, records of 0 and 5 pass and 6 refuses, so the same version may be
        // taken again.
        const bool accepted = CheckSignedManifest(c.manifest, signature, {Key(kTrustedTestKey)}, now, {c.accepted},
                                                  header, verifiedBy, failure);
        EXPECT_EQ(failure.problem, c.problem) << c.name;
        if (c.error.empty()) {
            EXPECT_TRUE(accepted) << c.name << ": " << testing::PrintToString(ManifestFailureMessage(failure));
            EXPECT_EQ(header.version, 5u) << c.name;
            EXPECT_EQ(verifiedBy, 0u) << c.name;
        } else {
            EXPECT_FALSE(accepted) << c.name;
            EXPECT_EQ(ManifestFailureMessage(failure), c.error) << c.name;
            EXPECT_FALSE(failure.code) << c.name << ": the rules refused it, no call failed";
        }
    }
}

// Each key has its own record: a version at the maximum taken under one key (a typo, or a key that
// leaked) blocks nothing the other signs.
TEST(ManifestSignature, TheVersionIsComparedWithTheRecordOfTheKeyThatVerified) {
    const std::string manifest = test::SignedHeader(5, "2030-01-01T00:00:00Z") + "Main.exe|4|" + std::string(64, 'c');
    const std::vector<std::string> keys = {Key(kTrustedTestKey), Key(kOtherTestKey)};
    // By index, UINT64_MAX belongs to the trusted key and 4 to the other. The manifest has version
    // 5, so signed with the other key it passes against 4, and signed with the trusted key it
    // fails against the maximum.
    const std::vector<std::uint64_t> accepted = {UINT64_MAX, 4};
    ManifestHeader header;
    std::size_t verifiedBy = 7;
    ManifestFailure failure;
    EXPECT_TRUE(CheckSignedManifest(manifest, SignWithTestKey(manifest, TestKey::Other), keys, k2030 - 60, accepted,
                                    header, verifiedBy, failure))
        << testing::PrintToString(ManifestFailureMessage(failure));
    EXPECT_EQ(verifiedBy, 1u);
    EXPECT_FALSE(CheckSignedManifest(manifest, SignWithTestKey(manifest, TestKey::Trusted), keys, k2030 - 60, accepted,
                                     header, verifiedBy, failure));
    EXPECT_EQ(ManifestFailureMessage(failure),
              L"Manifesto recusado: versao 5 mais antiga que a versao 18446744073709551615 ja aceita neste "
              L"computador.");
}

// A key the system cannot use checks nothing: the refusal names the system's own status.
TEST(ManifestSignature, AKeyTheSystemCannotUseGivesItsNtStatus) {
    const std::string manifest = test::SignedHeader(5, "2030-01-01T00:00:00Z") + "Main.exe|4|" + std::string(64, 'c');
    const std::string brokenKey(63, '\x01');
    std::int32_t status = 0;
    // The direct call obtains the status on the running system, so the expectations below need no
    // fixed number.
    ASSERT_EQ(VerifyManifestSignature(manifest, brokenKey,
                                      DecodeBase64(SignWithTestKey(manifest, TestKey::Trusted)).value_or(""), status),
              SignatureCheck::Unavailable);
    ManifestHeader header;
    std::size_t verifiedBy = 7;
    ManifestFailure failure;
    EXPECT_FALSE(CheckSignedManifest(manifest, SignWithTestKey(manifest, TestKey::Trusted), {brokenKey}, k2030 - 60,
                                     {0}, header, verifiedBy, failure));
    // An unusable key is told apart from a signature that does not match: nothing was learned
    // about the manifest, so the message does not say that the site may have been altered.
    EXPECT_EQ(failure.problem, ManifestProblem::SignatureUnchecked);
    EXPECT_EQ(failure.code, NtStatusCode(static_cast<std::uint32_t>(status)));
    wchar_t hex[16];
    // The status is a signed number and failures are negative; going through uint32_t gives the
    // eight hex digits of its bit pattern, for example 0xC000000D for -1073741811. With "0x" and
    // the terminator that takes 11 of the 16 characters.
    std::swprintf(hex, 16, L"0x%08lX", static_cast<unsigned long>(static_cast<std::uint32_t>(status)));
    EXPECT_EQ(ManifestFailureMessage(failure),
              L"Nao foi possivel verificar a assinatura do manifesto (NTSTATUS " + std::wstring(hex) + L").");
}

// While a key is replaced the launcher is built with two: a manifest signed by either is taken.
TEST(ManifestKeyList, AnyListedKeyVerifiesAndABrokenListBlocksEverything) {
    test::TempDir root;
    const std::filesystem::path client = root / L"client";
    test::VersionRecordCleanup cleanup{client};
    // FetchManifest is given no time to compare with, so the expiry is set from the current clock
    // instead of a fixed date.
    const std::string header = test::SignedHeader(4, test::UtcTimestampFromNow(std::chrono::hours(1)));
    const std::string manifest = header + test::ManifestLine("Main.exe", "game");
    test::WriteFileBytes(root / L"site" / L"update" / L"manifest.txt", manifest);
    test::WriteFileBytes(root / L"site" / L"update" / L"manifest.txt.sig", SignWithTestKey(manifest, TestKey::Other));
    test::TlsSite site(root / L"site");
    ASSERT_TRUE(site.ok());
    LauncherConfig config;
    config.baseUrl = site.Url(L"/update/");
    StopSignal cancel;
    HttpSession session(UpdateSessionOptions());
    // Makes a single GET per call and ignores the patience argument and the number before it. It
    // captures cancel and session by reference, so both have to outlive the fetches below.
    const ManifestDownload download = [&](const std::wstring& url, std::uint64_t, const ManifestPatience&,
                                          TransferSink& sink, TransferFailure& failure) {
        TransferRequest request;
        request.cancel = &cancel;
        return session.Get(url, sink, request, failure);
    };
    const std::string trusted = kTrustedTestKey;
    const std::string other = kOtherTestKey;

    // Keys are separated by commas, and a blank after the comma is allowed. An empty item before
    // or after a comma spoils the whole list, and so does one damaged key: cutting four base64
    // characters removes three bytes, and the intact key that did sign the manifest does not help.
    const std::pair<std::string, std::wstring> cases[] = {
        {trusted, L"Manifesto recusado: a assinatura nao confere. O site de atualizacao pode ter sido adulterado."},
        {trusted + "," + other, L""},
        {other + ", " + trusted, L""},
        {trusted + ",", L"Chave de assinatura do launcher invalida: atualizacoes bloqueadas."},
        {"," + other, L"Chave de assinatura do launcher invalida: atualizacoes bloqueadas."},
        {other + "," + trusted.substr(4), L"Chave de assinatura do launcher invalida: atualizacoes bloqueadas."},
    };
    for (const auto& [keys, message] : cases) {
        const std::size_t requestsBefore = site.RequestedTargets().size();
        FetchedManifest fetched;
        ManifestFailure failure;
        const bool accepted = FetchManifest(client, config.baseUrl, config.manifest, UpdateSources{{}, {}, keys}, cancel, download, fetched, failure);
        const std::wstring error = ManifestFailureMessage(failure);
        if (message.empty()) {
            EXPECT_TRUE(accepted) << keys << ": " << testing::PrintToString(error);
            EXPECT_EQ(fetched.comments, header);
            ASSERT_EQ(fetched.entries.size(), 1u) << keys;
            EXPECT_EQ(fetched.entries[0].path, L"Main.exe");
            EXPECT_EQ(fetched.baseUrl, config.baseUrl);
            // The record follows the key and not its place in the list: the accepted rows hold the
            // other key at index 1 and then at index 0, and both read 4 here. The second also
            // shows version 4 passing against a stored 4. The trusted key signed nothing, so its
            // record stays 0.
            EXPECT_EQ(test::StoredVersionRecord(client, TestKey::Other), 4u);
            EXPECT_EQ(test::StoredVersionRecord(client, TestKey::Trusted), 0u);
        } else {
            EXPECT_FALSE(accepted) << keys;
            EXPECT_EQ(error, message) << keys;
            // A refused fetch must hand out nothing, not even when the manifest was downloaded and
            // only its signature failed, as in the first row.
            EXPECT_TRUE(fetched.comments.empty()) << keys;
            EXPECT_TRUE(fetched.entries.empty()) << keys;
        }
        // rfind with position 0 tests for a prefix. It picks the rows with an unusable key list;
        // the mismatch row starts with "Manifesto" and had to contact the site to get what it
        // refused.
        if (message.rfind(L"Chave", 0) == 0) {
            // A broken build key is found before anything is asked of the site.
            EXPECT_EQ(site.RequestedTargets().size(), requestsBefore) << keys;
        }
    }
}

}  // namespace
}  // namespace quorvel
