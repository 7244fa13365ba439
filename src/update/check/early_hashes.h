// The check phase's head start. While the manifest is on its way (a new connection, its TLS
// handshake and certificate checks, retries in an outage) the hashing threads would sit idle; they
// hash the client folder's files in the order the folder lists them instead, so that the check can
// take the digest of a file done by then rather than read it again. What is kept cannot mislead the
// check: a file hashed to its end, under the one name the system gives it, with the size and last
// write time it had, both checked again when the digest is asked for.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "util/sha256_digest.h"
#include "util/thread_pool.h"

namespace quorvel {

// Files larger than this are left to the check: one would seldom be done before the manifest is
// in, and a file cut off is hashed again from its start.
inline constexpr std::uint64_t kEarlyHashMaxFileBytes = 8ull << 20;
// The walk of the folder stops after this many files, whatever the folder holds: the digests of a
// long outage's head start stay a few MiB.
inline constexpr std::size_t kEarlyHashMaxFiles = 16384;

class EarlyHashes {
public:
    // Starts the walk and the hashing at once, on every thread of `pool` (the walk on one of them
    // first). Whatever cannot be had (threads, memory) only shortens the head start; nothing here
    // fails the run. `pool` must outlive this.
    EarlyHashes(const std::filesystem::path& clientDirectory, ThreadPool& pool) noexcept;
    // Stops as Stop() does.
    ~EarlyHashes();
    EarlyHashes(const EarlyHashes&) = delete;
    EarlyHashes& operator=(const EarlyHashes&) = delete;

    // Waits until the whole folder is walked and every file found is hashed (or left).
    void Wait() noexcept;

    // Ends the walk and the hashing within one read of each thread and waits for them; a file not
    // hashed to its end by then is dropped. Safe to call more than once.
    void Stop() noexcept;

    // After Stop(), from any number of threads: the digest of `file` (any spelling of its path) when
    // it was hashed whole and its size is `size` and its size and last write time are still those
    // it was hashed with; nothing otherwise.
    std::optional<Sha256Digest> DigestOf(const std::filesystem::path& file, std::uint64_t size) const noexcept;

    // After Stop(): how many files were hashed whole.
    std::size_t HashedCount() const noexcept;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace quorvel
