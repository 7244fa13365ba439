#include "update/manifest/manifest_fetch.h"

#include <chrono>
#include <optional>

#include "net/transfer_sinks.h"
#include "update/manifest/manifest_reader.h"
#include "update/manifest/manifest_signature.h"
#include "update/manifest/version_record.h"
#include "update/manifest/url_path.h"
#include "util/base64.h"
#include "util/exception_boundary.h"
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

ManifestFailure Failure(ManifestProblem problem, std::wstring subject = {}, ErrorCode code = {}) {
    ManifestFailure failure;
    failure.problem = problem;
    failure.subject = std::move(subject);
    failure.code = code;
    return failure;
}

ManifestFailure TransferFailed(ManifestProblem problem, const std::wstring& url, const TransferFailure& transfer) {
    ManifestFailure failure = Failure(problem, url, TransferCode(transfer));
    failure.transfer = transfer;
    return failure;
}

// The manifest's body as it arrives: hashed for its signature and read line by line, never kept.
class ManifestBodySink final : public TransferSink {
public:
    explicit ManifestBodySink(const fs::path& clientDirectory) : directory_(clientDirectory) { Restart(); }

    // A body that goes on after the bytes taken continues; one that starts over is read anew.
    bool Begin(std::uint64_t offset, DWORD& code) override {
        if (offset == received_) return true;
        if (offset != 0) {
            code = ERROR_INTERNAL_ERROR;
            return false;
        }
        return Taken([&] { Restart(); }, code);
    }
    bool Write(const char* data, std::size_t size, DWORD& code) override {
        return Taken(
            [&] {
                digest_->Update(std::string_view(data, size));
                reader_->Feed(std::string_view(data, size));
                received_ += size;
            },
            code);
    }
    bool Finish(DWORD&) override { return true; }
    std::size_t ChunkBytes() const override { return kMemoryChunkBytes; }

    ManifestReader& reader() { return *reader_; }
    // The SHA-256 of the body, and 0; or the NTSTATUS of the hashing's failure.
    std::int32_t Digest(Sha256Digest& digest) { return digest_->Finish(digest); }

private:
    void Restart() {
        reader_.emplace(directory_);
        digest_.emplace();
        received_ = 0;
    }
    template <typename Work>
    static bool Taken(Work work, DWORD& code) {
        return Guarded(
            [&] {
                work();
                return true;
            },
            [&](std::uint32_t) {
                code = ERROR_NOT_ENOUGH_MEMORY;
                return false;
            });
    }

    const fs::path& directory_;
    std::optional<ManifestReader> reader_;
    std::optional<ManifestDigest> digest_;
    std::uint64_t received_ = 0;
};

// CheckSignedManifest with the signed bytes' digest (or the status their hashing failed with) and
// the manifest's comment lines, where its header is (or the whole text).
bool CheckSigned(const Sha256Digest& digest, std::int32_t hashStatus, std::string_view comments,
                 std::string_view signatureText, const std::vector<std::string>& publicKeys, std::int64_t now,
                 const std::vector<std::uint64_t>& acceptedVersions, ManifestHeader& header, std::size_t& verifiedBy,
                 ManifestFailure& failure) {
    const std::optional<std::string> signature = DecodeBase64(signatureText);
    if (!signature || signature->size() != kManifestSignatureBytes) {
        failure = Failure(ManifestProblem::SignatureUnreadable);
        return false;
    }
    bool valid = false;
    std::size_t key = 0;
    std::optional<std::int32_t> unavailable;
    for (; key < publicKeys.size(); ++key) {
        std::int32_t status = hashStatus;
        const SignatureCheck check =
            hashStatus < 0 ? SignatureCheck::Unavailable
                           : VerifyManifestSignature(digest, publicKeys[key], *signature, status);
        if (check == SignatureCheck::Valid) {
            valid = true;
            break;
        }
        if (check == SignatureCheck::Unavailable) unavailable = status;
    }
    if (!valid && unavailable) {
        failure = Failure(ManifestProblem::SignatureUnchecked, {}, NtStatusCode(static_cast<std::uint32_t>(*unavailable)));
        return false;
    }
    if (!valid) {
        failure = Failure(ManifestProblem::SignatureMismatch);
        return false;
    }
    ManifestHeader read;
    if (const ManifestHeaderStatus headerStatus = ReadManifestHeader(comments, read);
        headerStatus != ManifestHeaderStatus::Ok) {
        failure = Failure(ManifestProblem::Header);
        failure.header = headerStatus;
        return false;
    }
    if (now >= read.expiresAt) {
        failure = Failure(ManifestProblem::Expired);
        failure.expiresAt = read.expiresAt;
        return false;
    }
    const std::uint64_t acceptedVersion = key < acceptedVersions.size() ? acceptedVersions[key] : 0;
    if (read.version < acceptedVersion) {
        failure = Failure(ManifestProblem::OlderVersion);
        failure.version = read.version;
        failure.acceptedVersion = acceptedVersion;
        return false;
    }
    header = read;
    verifiedBy = key;
    return true;
}

SiteOutcome FetchFromSite(const fs::path& clientDirectory, const std::wstring& baseUrl, const std::wstring& name,
                          const std::vector<std::string>& publicKeys, const StopSignal& cancel,
                          const ManifestDownload& download, const ManifestPatience& patience, std::string& comments,
                          ManifestEntries& entries, ManifestFailure& failure) {
    const std::wstring url = JoinUrl(baseUrl, EncodeUrlPath(name));
    TransferFailure transfer;
    ManifestBodySink body(clientDirectory);
    if (!download(url, kMaxManifestBytes, patience, body, transfer)) {
        failure = transfer.step == TransferStep::TooLarge
                      ? Failure(ManifestProblem::TooLarge, url)
                      : TransferFailed(ManifestProblem::Download, url, transfer);
        return cancel.IsSet() ? SiteOutcome::Stopped : SiteOutcome::Unreachable;
    }
    // Read to its end now; a bad line is told in its turn, after the signature's checks.
    std::wstring lineError;
    const bool linesRead = body.reader().Finish(entries, lineError);
    comments = body.reader().Comments();
    const auto readLines = [&] {
        if (linesRead) return true;
        failure = Failure(ManifestProblem::Lines, url);
        failure.text = std::move(lineError);
        return false;
    };
    if (publicKeys.empty()) return readLines() ? SiteOutcome::Accepted : SiteOutcome::Refused;

    const std::wstring signatureUrl = JoinUrl(baseUrl, EncodeUrlPath(name + kManifestSignatureSuffix));
    std::string signature;
    MemorySink signatureSink(signature);
    TransferFailure signatureTransfer;
    // The site has just answered: its signature gets the same time, without the manifest's holdoff.
    ManifestPatience signaturePatience = patience;
    signaturePatience.holdoff.reset();
    if (!download(signatureUrl, kMaxSignatureBytes, signaturePatience, signatureSink, signatureTransfer)) {
        const bool tooLarge = signatureTransfer.step == TransferStep::TooLarge;
        if (cancel.IsSet()) {
            failure = tooLarge ? Failure(ManifestProblem::TooLarge, signatureUrl)
                               : TransferFailed(ManifestProblem::Download, signatureUrl, signatureTransfer);
            return SiteOutcome::Stopped;
        }
        failure = tooLarge ? Failure(ManifestProblem::SignatureUnreadable, signatureUrl)
                           : TransferFailed(ManifestProblem::SignatureMissing, signatureUrl, signatureTransfer);
        return SiteOutcome::Refused;
    }
    std::vector<std::uint64_t> accepted;
    if (const std::uint32_t status = ReadAcceptedManifestVersions(clientDirectory, publicKeys, accepted); status != 0) {
        failure = Failure(ManifestProblem::RecordRead, url, WindowsCode(status));
        return SiteOutcome::Stopped;
    }
    ManifestHeader header;
    std::size_t verifiedBy = 0;
    Sha256Digest digest;
    const std::int32_t hashStatus = body.Digest(digest);
    if (!CheckSigned(digest, hashStatus, comments, signature, publicKeys, CurrentUnixTime(), accepted, header,
                     verifiedBy, failure)) {
        failure.subject = failure.problem == ManifestProblem::SignatureUnreadable ? signatureUrl : url;
        return SiteOutcome::Refused;
    }
    // The version counts only for a manifest the run can use as a whole.
    if (!readLines()) return SiteOutcome::Refused;
    if (const std::uint32_t status =
            RaiseAcceptedManifestVersion(clientDirectory, publicKeys, verifiedBy, header.version);
        status != 0) {
        failure = Failure(ManifestProblem::RecordWrite, url, WindowsCode(status));
        return SiteOutcome::Stopped;
    }
    return SiteOutcome::Accepted;
}

}  // namespace

bool CheckSignedManifest(std::string_view manifest, std::string_view signatureText,
                         const std::vector<std::string>& publicKeys, std::int64_t now,
                         const std::vector<std::uint64_t>& acceptedVersions, ManifestHeader& header,
                         std::size_t& verifiedBy, ManifestFailure& failure) {
    ManifestDigest hash;
    hash.Update(manifest);
    Sha256Digest digest;
    const std::int32_t hashStatus = hash.Finish(digest);
    return CheckSigned(digest, hashStatus, manifest, signatureText, publicKeys, now, acceptedVersions, header,
                       verifiedBy, failure);
}

bool FetchManifest(const fs::path& clientDirectory, const std::wstring& configuredBaseUrl,
                   const std::wstring& manifestName, const UpdateSources& sources, const StopSignal& cancel,
                   const ManifestDownload& download, FetchedManifest& manifest, ManifestFailure& failure,
                   std::chrono::milliseconds keepTrying) {
    std::vector<std::string> publicKeys;
    for (std::string_view rest = sources.publicKeys; !rest.empty();) {
        const std::size_t comma = rest.find(',');
        const std::optional<std::string> key = DecodeBase64(rest.substr(0, comma));
        if (!key || key->size() != kManifestKeyBytes) {
            failure = Failure(ManifestProblem::KeyList);
            return false;
        }
        publicKeys.push_back(*key);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (comma != std::string_view::npos && rest.empty()) {
            failure = Failure(ManifestProblem::KeyList);
            return false;
        }
    }

    struct Site {
        std::wstring baseUrl;
        SiteOutcome outcome = SiteOutcome::Unreachable;
        ManifestFailure failure = {};
        bool asked = false;
        bool askAgain = true;  // not refused, and it may yet deliver
        // How long it asked to be left alone when it was last asked.
        std::optional<RetryHoldoff> holdoff = std::nullopt;
    };
    std::vector<Site> sites{Site{configuredBaseUrl}};
    // Only the built-in primary site has a known mirror; an address the operator configured is used
    // as it is.
    if (configuredBaseUrl == sources.primaryBaseUrl && !sources.fallbackBaseUrl.empty()) {
        sites.push_back(Site{sources.fallbackBaseUrl});
    }
    using Clock = std::chrono::steady_clock;
    const auto giveUpAt = Clock::now() + keepTrying;
    const auto othersLeft = [&](std::size_t site) {
        for (std::size_t other = 0; other < sites.size(); ++other) {
            if (other != site && sites[other].askAgain) return true;
        }
        return false;
    };
    std::string comments;
    ManifestEntries entries;
    for (bool firstRound = true;; firstRound = false) {
        for (std::size_t i = 0; i < sites.size(); ++i) {
            Site& site = sites[i];
            if (!site.askAgain) continue;
            if (!firstRound && (Clock::now() >= giveUpAt || (site.holdoff && site.holdoff->until > giveUpAt))) {
                site.askAgain = false;
                continue;
            }
            ManifestPatience patience;
            patience.giveWay = othersLeft(i);
            if (keepTrying.count() > 0) patience.giveUpAt = giveUpAt;
            patience.holdoff = site.holdoff;
            // The last site's refused entries go before the next are read.
            comments.clear();
            entries.Clear();
            site.outcome = FetchFromSite(clientDirectory, site.baseUrl, manifestName, publicKeys, cancel, download,
                                         patience, comments, entries, site.failure);
            site.asked = true;
            // Why the primary was not taken, whenever the fallback was asked.
            if (sites.size() > 1 && sites[1].asked) manifest.primaryFailure = sites[0].failure;
            if (site.outcome == SiteOutcome::Stopped) {
                failure = site.failure;
                return false;
            }
            if (site.outcome == SiteOutcome::Accepted) {
                if (i == 0) manifest.primaryFailure.reset();
                manifest.baseUrl = site.baseUrl;
                manifest.comments = std::move(comments);
                manifest.entries = std::move(entries);
                return true;
            }
            const std::optional<std::chrono::milliseconds>& wait = site.failure.transfer.retryWait;
            site.askAgain = site.outcome == SiteOutcome::Unreachable && site.failure.problem == ManifestProblem::Download &&
                            wait.has_value();
            site.holdoff.reset();
            if (site.askAgain) site.holdoff = RetryHoldoff{Clock::now() + *wait, site.failure.transfer};
        }
        if (!othersLeft(sites.size())) break;
    }
    if (sites.size() == 1) {
        failure = sites[0].failure;
        return false;
    }
    const Site& primary = sites[0];
    const Site& fallback = sites[1];
    // A refusal says more than a mirror that did not answer.
    failure = fallback.outcome == SiteOutcome::Unreachable && primary.outcome == SiteOutcome::Refused
                  ? primary.failure
                  : fallback.failure;
    return false;
}

}  // namespace quorvel
