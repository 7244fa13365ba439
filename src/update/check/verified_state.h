// One run's use of the record of verified files (verified_record.h), so that a start finds an
// unchanged file current without reading it. For each file hashed to its manifest digest, or
// downloaded and checked, the record keeps the state its folder listing gave (file_listing.h) with
// the digest. A listed file is current without a read when its listing shows that very state and
// the record's digest is the manifest's; every other file is hashed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "update/check/file_listing.h"
#include "update/check/verified_record.h"
#include "update/manifest/manifest.h"

namespace quorvel {

// A file written or changed this shortly (FILETIME units, 2 s) before the run began could be changed
// again within the same tick of the file system's clock without its times moving: it is not
// recorded, and the next start hashes it.
inline constexpr std::uint64_t kUnsettledFileTime = 20'000'000;

// One run's use of the record. Nothing here fails the run: a record that cannot be read or
// written only means more hashing.
class VerifiedStates {
public:
    // Looks at the record's head. With `trustRecord` false (the player's full verification) no file
    // is taken as current from it, but it is written anew at the end. `now` stands for the system
    // time.
    VerifiedStates(const std::filesystem::path& clientDirectory, bool trustRecord,
                   std::optional<std::uint64_t> now = std::nullopt) noexcept;
    ~VerifiedStates();
    VerifiedStates(const VerifiedStates&) = delete;
    VerifiedStates& operator=(const VerifiedStates&) = delete;

    // Whether a record of this folder may be trusted: before List, as far as its head tells; after
    // List, once read and checked whole.
    bool TrustsRecord() const noexcept;
    // After List: what reading the record gave (Missing when the folder could not be stamped).
    VerifiedStateRead RecordRead() const noexcept;
    // After List: the entries current by the record alone.
    std::size_t UnchangedCount() const noexcept;
    // After List: the leftover downloads its listing saw (FileListing::leftovers).
    const std::optional<std::vector<std::wstring>>& Leftovers() const noexcept;
    // The manifest asks for the full check: nothing is taken from the record.
    void DistrustRecord() noexcept;
    // Lists the states of `entries`, which must outlive this object.
    void List(const ManifestEntries& entries) noexcept;

    // From any thread, after List: whether entry `index` is current by the record alone.
    bool Unchanged(std::size_t index) const noexcept;
    // From any thread, each index from one thread only: entry `index` was hashed to its digest.
    void Verified(std::size_t index) noexcept;
    // Entry `entry` (one of those listed) was downloaded, checked and put in place.
    void Replaced(const ManifestEntry* entry) noexcept;
    // Writes the record of every file known current now.
    void Save() noexcept;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace quorvel
