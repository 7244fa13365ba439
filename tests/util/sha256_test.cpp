#include "util/sha256.h"

#include <windows.h>
#include <psapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/case_name.h"
#include "support/temp_dir.h"
#include "util/handles.h"
#include "util/stop_signal.h"

namespace quorvel {
namespace {

using test::TempDir;

struct DigestCase {
    const char* name;
    std::string content;
    std::string digest;  // from an independent SHA-256 implementation
};
void PrintTo(const DigestCase& value, std::ostream* out) { *out << value.name; }

std::string Pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + 7) & 0xFF);
    return bytes;
}

class Sha256FileVector : public testing::TestWithParam<DigestCase> {};

TEST_P(Sha256FileVector, GivesTheLowerCaseHexDigest) {
    TempDir dir;
    test::WriteFileBytes(dir / L"file.bin", GetParam().content);
    std::string digest = "previous";
    ASSERT_TRUE(Sha256File(dir / L"file.bin", digest));
    EXPECT_EQ(digest, GetParam().digest);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Sha256FileVector,
    testing::Values(
        DigestCase{"Empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        DigestCase{"Abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        DigestCase{"TwoBlocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                   "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        DigestCase{"ExactlyOneBuffer", std::string(131072, 'a'),
                   "b44ffb72fcc259676bd80495fef1b44b808ca8f1ffe1b1706a4d7911b0e31f11"},
        DigestCase{"OneMebibyte", std::string(1048576, 'a'),
                   "9bc1b2a288b26af7257a36277ae3816a7d4f16e89c1e7e77d0a5c48bad62b360"},
        DigestCase{"LargerThanTheBuffer", Pattern(2 * 1048576 + 12345),
                   "8a7235b1459d77c512e367b38b2a4170a6d5bdb240b5d577b56726bc6f1a8b48"}),
    quorvel::test::CaseName());

TEST(Sha256File, UnopenableFilesLeaveTheResultUntouched) {
    TempDir dir;
    std::filesystem::create_directory(dir / L"Main.exe");
    test::WriteFileBytes(dir / L"locked.bin", "data");
    const UniqueFile locked(
        CreateFileW((dir / L"locked.bin").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(locked);

    for (const wchar_t* name : {L"missing.bin", L"Main.exe", L"locked.bin"}) {
        std::string digest = "previous";
        EXPECT_FALSE(Sha256File(dir / name, digest)) << testing::PrintToString(std::wstring(name));
        EXPECT_EQ(digest, "previous");
    }
}

// The size is the one of the file as opened; a file of any other size is not read at all.
const std::string kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
// What a digest held before a call that must leave it alone.
const Sha256Digest kPrevious = *Sha256Digest::FromHex(std::string(64, 'e'));

TEST(Sha256FileOfSize, HashesOnlyAFileOfTheExpectedSize) {
    TempDir dir;
    test::WriteFileBytes(dir / L"file.bin", "abc");
    std::filesystem::create_directory(dir / L"folder");
    struct Case {
        const wchar_t* name;
        std::uint64_t size;
        bool hashed;
    };
    for (const Case& c : {Case{L"file.bin", 3, true}, Case{L"file.bin", 2, false}, Case{L"file.bin", 4, false},
                          Case{L"file.bin", 0, false}, Case{L"missing.bin", 0, false}, Case{L"folder", 0, false}}) {
        Sha256Digest digest = kPrevious;
        EXPECT_EQ(Sha256FileOfSize(dir / c.name, c.size, digest), c.hashed)
            << testing::PrintToString(std::wstring(c.name)) << " size " << c.size;
        EXPECT_EQ(digest.Hex(), c.hashed ? kAbc : kPrevious.Hex());
    }
}

// The check's hashing of a file takes the run's stop: set, not even the first read is made, and
// the digest stays as it was; clear, the file is hashed as without one.
TEST(Sha256FileOfSize, GivesUpOnceTheStopIsSet) {
    TempDir dir;
    test::WriteFileBytes(dir / L"file.bin", "abc");
    StopSignal stop;
    Sha256Digest digest = kPrevious;
    EXPECT_TRUE(Sha256FileOfSize(dir / L"file.bin", 3, digest, &stop));
    EXPECT_EQ(digest.Hex(), kAbc);
    stop.Set();
    digest = kPrevious;
    EXPECT_FALSE(Sha256FileOfSize(dir / L"file.bin", 3, digest, &stop));
    EXPECT_EQ(digest, kPrevious);
}

// Each thread reads through a buffer of its own: files of different contents hashed at the same
// time on several threads, over and over, each give their own digest.
TEST(Sha256File, ThreadsHashingAtOnceGetTheirOwnDigests) {
    TempDir dir;
    constexpr int kThreads = 4;
    std::vector<std::string> expected(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        std::string bytes = Pattern(300000 + 4096 * t);
        bytes[static_cast<std::size_t>(t)] = 'x';
        test::WriteFileBytes(dir / (L"file" + std::to_wstring(t) + L".bin"), bytes);
        Sha256 hash;
        hash.Update(bytes.data(), bytes.size());
        ASSERT_TRUE(hash.Finish(expected[t]));
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                std::string digest;
                if (!Sha256File(dir / (L"file" + std::to_wstring(t) + L".bin"), digest) || digest != expected[t]) {
                    wrong.fetch_add(1);
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

// The process's committed private memory (what Windows also reports as its private bytes).
std::uint64_t CommittedBytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof(counters);
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters))) return 0;
    return counters.PagefileUsage;
}

// A hashing thread keeps its read buffer until it ends. Hundreds of threads hash a file and end,
// as the check's threads do at every update, while two others keep allocating small blocks and
// writing over them: each buffer must go at its thread's end without the end touching a block that
// is another thread's by then (which crashed the process), and none may stay behind.
TEST(Sha256File, ThreadsThatHashedEndWithoutHarmToOtherMemoryOrLeavingTheirBuffer) {
    TempDir dir;
    test::WriteFileBytes(dir / L"file.bin", "abc");
    std::atomic<bool> done{false};
    std::vector<std::thread> scribblers;
    for (int s = 0; s < 2; ++s) {
        scribblers.emplace_back([&done] {
            while (!done.load()) {
                std::vector<std::unique_ptr<char[]>> blocks;
                for (std::size_t size = 4; size <= 64; size += 4) {
                    blocks.push_back(std::make_unique<char[]>(size));
                    std::fill_n(blocks.back().get(), size, 'A');
                }
            }
        });
    }
    constexpr int kRounds = 100;
    constexpr int kThreadsPerRound = 4;
    const std::uint64_t before = CommittedBytes();
    std::atomic<int> wrong{0};
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreadsPerRound; ++t) {
            threads.emplace_back([&] {
                std::string digest;
                if (!Sha256File(dir / L"file.bin", digest) ||
                    digest != "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad") {
                    wrong.fetch_add(1);
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
    }
    const std::uint64_t after = CommittedBytes();
    done = true;
    for (std::thread& thread : scribblers) thread.join();

    EXPECT_EQ(wrong.load(), 0);
    // Kept buffers would come to 50 MiB; a few MiB of the heap's own are allowed for.
    ASSERT_NE(before, 0u);
    EXPECT_LT(after, before + (8u << 20)) << "committed before " << before << ", after " << after;
}

TEST(Sha256File, AFileOpenForWritingElsewhereCanStillBeHashed) {
    TempDir dir;
    test::WriteFileBytes(dir / L"open.bin", "abc");
    const UniqueFile open(CreateFileW((dir / L"open.bin").c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(open);
    std::string digest;
    EXPECT_TRUE(Sha256File(dir / L"open.bin", digest));
    EXPECT_EQ(digest, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Pieces of every size, in a fixed pseudo-random cut, must give the digest of the whole.
TEST(Sha256, PiecesGiveTheDigestOfTheWholeAndResetStartsOver) {
    const std::string bytes = Pattern(300000);
    const unsigned seed = 20261221;
    std::uint32_t state = seed;
    Sha256 hash;
    for (std::size_t at = 0; at < bytes.size();) {
        state = state * 1664525u + 1013904223u;
        const std::size_t piece = std::min<std::size_t>(bytes.size() - at, state % 70000);
        hash.Update(bytes.data() + at, piece);
        at += piece;
    }
    std::string digest;
    ASSERT_TRUE(hash.Finish(digest)) << "seed " << seed;
    TempDir dir;
    test::WriteFileBytes(dir / L"whole.bin", bytes);
    std::string whole;
    ASSERT_TRUE(Sha256File(dir / L"whole.bin", whole));
    EXPECT_EQ(digest, whole) << "seed " << seed;

    hash.Reset();
    hash.Update("abc", 3);
    ASSERT_TRUE(hash.Finish(digest));
    EXPECT_EQ(digest, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    hash.Reset();
    ASSERT_TRUE(hash.Finish(digest));
    EXPECT_EQ(digest, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace quorvel
