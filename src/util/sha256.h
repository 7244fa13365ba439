// SHA-256 digest of a file's contents through the Windows CNG hashing service, as its 32 bytes or
// as the 64 lower-case hexadecimal characters the update manifest uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "util/sha256_digest.h"

namespace quorvel {

class StopSignal;

// True and `digest` replaced on success; false and `digest` untouched when the file cannot be
// opened or read to its end, or the hashing service fails. Memory use is bounded: one 128 KiB read
// buffer per calling thread, kept for the thread's next file until the thread ends.
bool Sha256File(const std::filesystem::path& file, std::string& digest);

// The same, and also false when the file's size is not `expectedSize`; then nothing is read. Also
// false once `stop` (when given) is set, which is looked at before every read.
bool Sha256FileOfSize(const std::filesystem::path& file, std::uint64_t expectedSize, Sha256Digest& digest,
                      const StopSignal* stop = nullptr);

// A file as it was hashed whole: size and last write time (FILETIME units) from the open file.
struct HashedFile {
    std::uint64_t size = 0;
    std::uint64_t lastWriteTime = 0;
    Sha256Digest digest;
};

// The same as Sha256File, with the file's size and last write time taken from the same open file;
// also false once `stop` is set, which is looked at before every read.
bool Sha256FileUnlessStopped(const std::filesystem::path& file, const StopSignal& stop, HashedFile& hashed);

// A digest fed piece by piece, for bytes that pass by once (a download as it is written). Any
// failure of the hashing service sticks: `Finish` then returns false.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    // Starts over with no bytes.
    void Reset();
    void Update(const void* data, std::size_t size);
    // The digest of everything since the last reset; the object then needs a reset before reuse.
    bool Finish(Sha256Digest& digest);
    // The same as 64 lower-case hexadecimal characters.
    bool Finish(std::string& digest);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace quorvel
