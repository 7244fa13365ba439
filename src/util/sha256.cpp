#include "util/sha256.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "util/exception_boundary.h"
#include "util/handles.h"
#include "util/stop_signal.h"

namespace quorvel {

namespace {

constexpr DWORD kReadBufferBytes = 128 * 1024;

// Frees a thread's read buffer when the thread ends.
void WINAPI FreeReadBuffer(void* buffer) {
    if (buffer != nullptr) HeapFree(GetProcessHeap(), 0, buffer);
}

// The read buffer of the calling thread, made for its first file and kept until the thread ends;
// null when none can be had. Under Wine a block this size comes straight from the system, so a
// fresh one per file is faulted in and zeroed again each time, more work than reading most files;
// with one per thread the hashing threads of the check phase allocate nothing after their first
// file. Kept in a fiber-local slot, whose callback the system runs as the thread ends, rather than
// in a thread_local object: this toolchain's runtime frees a thread_local's storage before it runs
// the object's destructor, so every thread's end freed a pointer read from freed memory, now and
// then another thread's block.
UCHAR* ThreadReadBuffer() {
    static const DWORD slot = FlsAlloc(&FreeReadBuffer);
    if (slot == FLS_OUT_OF_INDEXES) return nullptr;
    if (void* kept = FlsGetValue(slot)) return static_cast<UCHAR*>(kept);
    void* buffer = HeapAlloc(GetProcessHeap(), 0, kReadBufferBytes);
    if (buffer == nullptr) return nullptr;
    if (!FlsSetValue(slot, buffer)) {
        HeapFree(GetProcessHeap(), 0, buffer);
        return nullptr;
    }
    return static_cast<UCHAR*>(buffer);
}

bool Succeeded(NTSTATUS status) { return status >= 0; }

bool QueryLength(BCRYPT_ALG_HANDLE provider, const wchar_t* property, DWORD& value) {
    ULONG written = 0;
    return Succeeded(
        BCryptGetProperty(provider, property, reinterpret_cast<PUCHAR>(&value), sizeof value, &written, 0));
}

// `expectedSize` is read from the open handle before any byte is hashed, so a file of another size
// costs one open and no reads, and the size and the digest come from the same open file. With
// `stop`, the hashing gives up before the first read after it turned true; with `hashed`, the
// file's size and last write time are taken from the open file too.
bool HashWholeFile(const std::filesystem::path& file, const std::uint64_t* expectedSize, Sha256Digest& digest,
                   const StopSignal* stop = nullptr, HashedFile* hashed = nullptr) {
    // Shared for reading and writing so a file another program merely has open can still be
    // checked; a file opened without sharing fails here and counts as out of date.
    const UniqueFile input(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!input) return false;
    if (expectedSize != nullptr || hashed != nullptr) {
        LARGE_INTEGER size{};
        if (!GetFileSizeEx(input.get(), &size)) return false;
        if (expectedSize != nullptr && static_cast<std::uint64_t>(size.QuadPart) != *expectedSize) return false;
        if (hashed != nullptr) {
            FILETIME written{};
            if (!GetFileTime(input.get(), nullptr, nullptr, &written)) return false;
            hashed->size = static_cast<std::uint64_t>(size.QuadPart);
            hashed->lastWriteTime = (static_cast<std::uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
        }
    }

    // Without a buffer of the thread's, one of this file's own.
    std::unique_ptr<UCHAR[]> ownBuffer;
    UCHAR* buffer = ThreadReadBuffer();
    if (buffer == nullptr) {
        ownBuffer = std::make_unique_for_overwrite<UCHAR[]>(kReadBufferBytes);
        buffer = ownBuffer.get();
    }
    Sha256 hash;
    for (;;) {
        if (stop != nullptr && stop->IsSet()) return false;
        DWORD read = 0;
        // A read error ends in false rather than in the digest of the bytes read so far.
        if (!ReadFile(input.get(), buffer, kReadBufferBytes, &read, nullptr)) return false;
        if (read == 0) break;
        hash.Update(buffer, read);
    }
    return hash.Finish(digest);
}

}  // namespace

struct Sha256::State {
    UniqueAlgorithm provider;
    std::vector<UCHAR> hashObject;
    UniqueHash hash;
    DWORD digestLength = 0;
    bool failed = false;
};

Sha256::Sha256() : state_(std::make_unique<State>()) { Reset(); }

Sha256::~Sha256() = default;

void Sha256::Reset() {
    State& s = *state_;
    s.hash.reset();
    s.failed = false;
    if (!s.provider) {
        DWORD objectLength = 0;
        if (!Succeeded(BCryptOpenAlgorithmProvider(s.provider.put(), BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
            !QueryLength(s.provider.get(), BCRYPT_OBJECT_LENGTH, objectLength) ||
            !QueryLength(s.provider.get(), BCRYPT_HASH_LENGTH, s.digestLength)) {
            s.provider.reset();
            s.failed = true;
            return;
        }
        const auto allocate = [&] {
            s.hashObject.assign(objectLength, 0);
            return true;
        };
        if (!Guarded(allocate, [](std::uint32_t) { return false; })) {
            s.provider.reset();
            s.failed = true;
            return;
        }
    }
    if (!Succeeded(BCryptCreateHash(s.provider.get(), s.hash.put(), s.hashObject.data(),
                                    static_cast<ULONG>(s.hashObject.size()), nullptr, 0, 0))) {
        s.failed = true;
    }
}

void Sha256::Update(const void* data, std::size_t size) {
    State& s = *state_;
    if (s.failed || !s.hash || size == 0) return;
    auto* bytes = static_cast<PUCHAR>(const_cast<void*>(data));
    while (size > 0 && !s.failed) {
        const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
        if (!Succeeded(BCryptHashData(s.hash.get(), bytes, piece, 0))) s.failed = true;
        bytes += piece;
        size -= piece;
    }
}

bool Sha256::Finish(Sha256Digest& digest) {
    State& s = *state_;
    if (s.failed || !s.hash) return false;
    Sha256Digest finished;
    const bool ok = s.digestLength == finished.bytes.size() &&
                    Succeeded(BCryptFinishHash(s.hash.get(), finished.bytes.data(), s.digestLength, 0));
    s.hash.reset();
    if (ok) digest = finished;
    return ok;
}

bool Sha256::Finish(std::string& digest) {
    Sha256Digest finished;
    if (!Finish(finished)) return false;
    return Guarded(
        [&] {
            digest = finished.Hex();
            return true;
        },
        [](std::uint32_t) { return false; });
}

bool Sha256File(const std::filesystem::path& file, std::string& digest) {
    // Only an allocation can throw here; it is a failure like any other.
    return Guarded(
        [&] {
            Sha256Digest hashed;
            if (!HashWholeFile(file, nullptr, hashed)) return false;
            digest = hashed.Hex();
            return true;
        },
        [](std::uint32_t) { return false; });
}

bool Sha256FileUnlessStopped(const std::filesystem::path& file, const StopSignal& stop, HashedFile& hashed) {
    return Guarded([&] { return HashWholeFile(file, nullptr, hashed.digest, &stop, &hashed); },
                   [](std::uint32_t) { return false; });
}

bool Sha256FileOfSize(const std::filesystem::path& file, std::uint64_t expectedSize, Sha256Digest& digest,
                      const StopSignal* stop) {
    return Guarded([&] { return HashWholeFile(file, &expectedSize, digest, stop); },
                   [](std::uint32_t) { return false; });
}

}  // namespace quorvel
