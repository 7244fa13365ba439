#include "update/check/verified_state.h"

#include <windows.h>

#include <algorithm>

#include "util/exception_boundary.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

std::uint64_t Joined(DWORD high, DWORD low) { return (static_cast<std::uint64_t>(high) << 32) | low; }

std::uint64_t SystemTimeNow() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return Joined(now.dwHighDateTime, now.dwLowDateTime);
}

// Neither time lies ahead of `now`: a clock set back, or a file stamped ahead, is hashed.
bool NotInFuture(const FileState& state, std::uint64_t now) {
    return state.lastWriteTime <= now && state.changeTime <= now;
}

bool Settled(const FileState& state, std::uint64_t runStart) {
    const std::uint64_t latest = std::max(state.lastWriteTime, state.changeTime);
    return latest <= runStart && runStart - latest >= kUnsettledFileTime;
}

}  // namespace

struct VerifiedStates::State {
    fs::path directory;
    bool stamped = false;
    ClientFolderStamp folder;
    bool trust = false;
    VerifiedStateRead read = VerifiedStateRead::Missing;
    std::size_t recordedCount = 0;  // files in the record read
    std::uint64_t runStart = 0;
    std::uint64_t now = 0;
    const ManifestEntries* entries = nullptr;
    ListedStates listed;
    std::optional<std::vector<std::wstring>> leftovers;
    // Per entry: what the run found (kUnchanged, kHashed, kReplaced) and how the record saw it.
    std::unique_ptr<std::uint8_t[]> marks;

    std::uint8_t Outcome(std::size_t i) const;
    void SetOutcome(std::size_t i, std::uint8_t outcome);

    void MarkAsRecorded();
};

namespace {
constexpr std::uint8_t kUnchanged = 1;
constexpr std::uint8_t kHashed = 2;
constexpr std::uint8_t kReplaced = 3;
constexpr std::uint8_t kOutcomeBits = 3;
// The state listed at the start is one the record holds.
constexpr std::uint8_t kAsRecorded = 4;
// ... and the record's digest there is the manifest's.
constexpr std::uint8_t kRecordedDigest = 8;
}  // namespace

std::uint8_t VerifiedStates::State::Outcome(std::size_t i) const { return marks[i] & kOutcomeBits; }

// The record streamed past the listed states in (volume, file id) order, never held whole: each
// entry whose listed state it holds is marked, with whether its digest is the manifest's. The marks
// count only once the whole record has checked out.
void VerifiedStates::State::MarkAsRecorded() {
    const auto key = [&](std::size_t i) { return std::pair(listed[i]->volumeSerial, listed[i]->fileId); };
    std::vector<std::uint32_t> order;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        if (listed[i]) order.push_back(static_cast<std::uint32_t>(i));
    }
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return key(a) < key(b); });
    std::size_t next = 0;
    read = StreamVerifiedState(folder, [&](const VerifiedFile& file) {
        const std::pair wanted(file.state.volumeSerial, file.state.fileId);
        while (next < order.size() && key(order[next]) < wanted) ++next;
        // Hard links: several listed names of one file.
        for (std::size_t at = next; at < order.size() && key(order[at]) == wanted; ++at) {
            const std::uint32_t i = order[at];
            if (*listed[i] != file.state) continue;
            marks[i] = kAsRecorded | ((*entries)[i].sha256 == file.digest ? kRecordedDigest : 0);
        }
        ++recordedCount;
    });
    if (read != VerifiedStateRead::Read) {
        trust = false;
        recordedCount = 0;
        std::fill(marks.get(), marks.get() + listed.size(), std::uint8_t{0});
        return;
    }
    for (const std::uint32_t i : order) {
        if ((marks[i] & kRecordedDigest) == 0 || !trust) continue;
        const FileState now = *listed[i];
        if (now.size == (*entries)[i].size && NotInFuture(now, this->now)) SetOutcome(i, kUnchanged);
    }
}

void VerifiedStates::State::SetOutcome(std::size_t i, std::uint8_t outcome) {
    marks[i] = static_cast<std::uint8_t>((marks[i] & ~kOutcomeBits) | outcome);
}

VerifiedStates::VerifiedStates(const fs::path& clientDirectory, bool trustRecord, std::optional<std::uint64_t> now) noexcept {
    Unthrowing([&] {
        auto state = std::make_unique<State>();
        state->directory = clientDirectory;
        state->runStart = now.value_or(SystemTimeNow());
        state->now = state->runStart;
        state->stamped = StampClientFolder(clientDirectory, state->folder);
        state->trust = trustRecord && state->stamped && RecordHeadNamesFolder(state->folder);
        state_ = std::move(state);
    });
}

VerifiedStates::~VerifiedStates() = default;

bool VerifiedStates::TrustsRecord() const noexcept { return state_ && state_->trust; }

VerifiedStateRead VerifiedStates::RecordRead() const noexcept {
    return state_ ? state_->read : VerifiedStateRead::Missing;
}

const std::optional<std::vector<std::wstring>>& VerifiedStates::Leftovers() const noexcept {
    static const std::optional<std::vector<std::wstring>> kNone;
    return state_ ? state_->leftovers : kNone;
}

std::size_t VerifiedStates::UnchangedCount() const noexcept {
    if (!state_ || !state_->marks || !state_->entries) return 0;
    std::size_t count = 0;
    for (std::size_t i = 0; i < state_->entries->size(); ++i) count += Unchanged(i);
    return count;
}

void VerifiedStates::DistrustRecord() noexcept {
    if (state_) state_->trust = false;
}

void VerifiedStates::List(const ManifestEntries& entries) noexcept {
    if (!state_ || !state_->stamped) return;
    State& s = *state_;
    const auto list = [&] {
        s.entries = &entries;
        s.marks = std::make_unique<std::uint8_t[]>(entries.size());
        FileListing listing = ListFileStates(s.directory, entries);
        s.listed = std::move(listing.states);
        s.leftovers = std::move(listing.leftovers);
        // Read for the full check too: a file it hashes that is still as recorded stays recorded.
        s.MarkAsRecorded();
        return true;
    };
    // Without the listing nothing is taken from the record and nothing is written.
    if (!Guarded(list, [](std::uint32_t) { return false; })) {
        s.stamped = false;
        s.trust = false;
    }
}

bool VerifiedStates::Unchanged(std::size_t index) const noexcept {
    return state_ && state_->marks && state_->trust && state_->Outcome(index) == kUnchanged;
}

void VerifiedStates::Verified(std::size_t index) noexcept {
    if (state_ && state_->marks) state_->SetOutcome(index, kHashed);
}

void VerifiedStates::Replaced(const ManifestEntry* entry) noexcept {
    if (!state_ || !state_->marks || state_->entries == nullptr || state_->entries->empty()) return;
    const ManifestEntry* first = state_->entries->begin();
    if (entry < first || entry >= first + state_->entries->size()) return;
    state_->SetOutcome(static_cast<std::size_t>(entry - first), kReplaced);
}

void VerifiedStates::Save() noexcept {
    if (!state_ || !state_->stamped || !state_->marks) return;
    Unthrowing([&] {
        State& s = *state_;
        const ManifestEntries& entries = *s.entries;
        std::vector<bool> replaced(entries.size(), false);
        bool anyReplaced = false;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            replaced[i] = s.Outcome(i) == kReplaced;
            anyReplaced = anyReplaced || replaced[i];
        }
        // A replaced file has a new identity and times: listed again now that it is in place.
        if (anyReplaced) {
            const std::uint64_t now = SystemTimeNow();
            FileListing after = ListFileStates(s.directory, entries, &replaced);
            for (std::size_t i = 0; i < entries.size(); ++i) {
                if (!replaced[i]) continue;
                const std::optional<FileState> state = after.states[i];
                s.listed.Set(i, state && NotInFuture(*state, now) ? state : std::nullopt);
            }
        }
        // The entries kept, by index: their states stay where they are listed.
        std::vector<std::uint32_t> kept;
        // Whether every file kept is kept as the record already holds it.
        bool asRecorded = true;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const std::optional<FileState> state = s.listed[i];
            const std::uint8_t outcome = s.Outcome(i);
            // A file recorded in this very state was settled when it was recorded.
            const bool keep = outcome == kUnchanged || outcome == kReplaced ||
                              (outcome == kHashed && state &&
                               (Settled(*state, s.runStart) || (s.marks[i] & kAsRecorded) != 0));
            if (!keep || !state || state->size != entries[i].size) continue;
            kept.push_back(static_cast<std::uint32_t>(i));
            asRecorded = asRecorded && outcome != kReplaced && (s.marks[i] & kRecordedDigest) != 0;
        }
        const auto key = [&](std::uint32_t i) { return std::pair(s.listed[i]->volumeSerial, s.listed[i]->fileId); };
        std::sort(kept.begin(), kept.end(), [&](std::uint32_t a, std::uint32_t b) { return key(a) < key(b); });
        // Hard links: one file under two listed names.
        kept.erase(std::unique(kept.begin(), kept.end(), [&](std::uint32_t a, std::uint32_t b) { return key(a) == key(b); }),
                   kept.end());
        // An unchanged client leaves its record as it was, only marked as used now.
        if (asRecorded && kept.size() == s.recordedCount) {
            MarkRecordUsed(s.folder);
            return;
        }
        WriteVerifiedStateOf(s.folder, kept.size(), [&](std::size_t k) {
            VerifiedFile file;
            file.state = *s.listed[kept[k]];
            file.digest = entries[kept[k]].sha256;
            return file;
        });
    });
}

}  // namespace quorvel

