#include "update/manifest/manifest_reader.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/case_name.h"
#include "update/manifest/manifest_fetch.h"
#include "util/text_lines.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

const fs::path kClient = L"C:\\Jogos\\Quorvel Client";
const std::string kDigest = "3a7bd3e2360a3d29eea436fcfb7e44c735d117c42d1c1835420b6b9942dd4f1b";

struct Read {
    bool ok = false;
    std::wstring error;
    std::vector<std::wstring> paths;
    std::vector<std::uint64_t> sizes;
    std::string comments;
    bool operator==(const Read&) const = default;
};

// The text fed in pieces, cut at `cuts` (in order; none: at once).
Read ReadInPieces(const std::string& text, const std::vector<std::size_t>& cuts) {
    ManifestReader reader(kClient);
    std::size_t at = 0;
    for (const std::size_t cut : cuts) {
        reader.Feed(std::string_view(text).substr(at, cut - at));
        at = cut;
    }
    reader.Feed(std::string_view(text).substr(at));
    Read read;
    ManifestEntries entries;
    read.ok = reader.Finish(entries, read.error);
    for (const ManifestEntry& entry : entries) {
        read.paths.emplace_back(entry.path);
        read.sizes.push_back(entry.size);
    }
    read.comments = reader.Comments();
    return read;
}

// The comment lines as the whole text's lines show them.
std::string CommentLinesOf(const std::string& text) {
    std::string comments;
    TextLines lines(text);
    std::string_view line;
    while (lines.Next(line)) {
        if (!line.empty() && line.front() == '#') comments += std::string(line) + "\n";
    }
    return comments;
}

struct TextCase {
    const char* name;
    std::string text;
};
void PrintTo(const TextCase& value, std::ostream* out) { *out << value.name; }

class ManifestReaderPieces : public testing::TestWithParam<TextCase> {};

// However the bytes come, one at a time, in runs that split the byte order mark, a CR from its LF
// or a line into many pieces, the reading is the one of the text at once.
TEST_P(ManifestReaderPieces, ReadsAsTheWholeText) {
    const std::string& text = GetParam().text;
    const Read whole = ReadInPieces(text, {});
    EXPECT_EQ(whole.comments, CommentLinesOf(text));
    for (const std::size_t piece : {1u, 2u, 3u, 4u, 7u, 13u, 64u}) {
        std::vector<std::size_t> cuts;
        for (std::size_t at = piece; at < text.size(); at += piece) cuts.push_back(at);
        EXPECT_EQ(ReadInPieces(text, cuts), whole) << "pieces of " << piece;
    }
    constexpr unsigned kSeed = 20270103;
    std::mt19937 random(kSeed);
    for (int round = 0; round < 20; ++round) {
        std::vector<std::size_t> cuts;
        for (std::size_t at = 0; at < text.size();) {
            at += 1 + random() % 40;
            if (at < text.size()) cuts.push_back(at);
        }
        // An empty piece now and then, as a read of no bytes would give.
        if (!cuts.empty()) {
            const std::size_t twice = random() % cuts.size();
            cuts.insert(cuts.begin() + static_cast<long>(twice), cuts[twice]);
        }
        EXPECT_EQ(ReadInPieces(text, cuts), whole) << "seed " << kSeed << ", round " << round;
    }
}

const std::string kLine = "Data/x.bmd|3|" + kDigest;

INSTANTIATE_TEST_SUITE_P(
    Cases, ManifestReaderPieces,
    testing::Values(
        TextCase{"Empty", ""}, TextCase{"MarkOnly", "\xEF\xBB\xBF"}, TextCase{"MarkCut", "\xEF\xBB"},
        TextCase{"LoneCarriageReturn", "\r"},
        TextCase{"MarkHeaderAndLines", "\xEF\xBB\xBF#quorvel-version: 3\r\n#quorvel-expires: 2030-01-01T00:00:00Z\r\n" +
                                           kLine + "\r\n\r\nMain.exe|10|" + kDigest + "\r\n"},
        TextCase{"SecondMarkIsText", "\xEF\xBB\xBF\xEF\xBB\xBF" + kLine + "\n"},
        TextCase{"MarkLaterIsText", kLine + "\n\xEF\xBB\xBF#x\n"},
        TextCase{"LastLineWithoutEnd", "# a\n" + kLine + "\n#quorvel-check: full"},
        TextCase{"LastLineEndsInCarriageReturn", kLine + "\r"},
        TextCase{"CommentsAfterTheBadLineStillCount", "# one\nbroken\n# two\n" + kLine + "\n#quorvel-version: 2\n"},
        TextCase{"SameFileTwiceAgreeing", kLine + "\nDATA\\X.BMD|3|" + kDigest + "\n"},
        TextCase{"SameFileTwiceDiffering", "# c\n" + kLine + "\nDATA/X.BMD|4|" + kDigest + "\n"},
        TextCase{"LongLine", "Data/" + std::string(3000, 'a') + ".bmd|1|" + kDigest + "\n" + kLine}),
    quorvel::test::CaseName());

// A transfer that starts the body over, or goes on after the bytes taken, gives the manifest once;
// one that would go on from elsewhere fails rather than read a body with a hole or a repeat.
TEST(ManifestFetch, ABodyStartedOverOrResumedIsReadOnce) {
    const std::string manifest = "#quorvel-check: full\n" + kLine + "\nMain.exe|10|" + kDigest + "\n";
    struct Attempt {
        const char* name;
        std::vector<std::pair<std::size_t, std::size_t>> ranges;  // each written after Begin(first)
        bool delivered;
    };
    const std::size_t half = manifest.size() / 2;
    const Attempt attempts[] = {
        {"at once", {{0, manifest.size()}}, true},
        {"started over", {{0, half}, {0, manifest.size()}}, true},
        {"resumed where it broke off", {{0, half}, {half, manifest.size()}}, true},
        {"resumed before where it broke off", {{0, half}, {half - 1, manifest.size()}}, false},
    };
    for (const Attempt& attempt : attempts) {
        SCOPED_TRACE(attempt.name);
        const ManifestDownload download = [&](const std::wstring&, std::uint64_t, const ManifestPatience&,
                                              TransferSink& sink, TransferFailure& failure) {
            for (const auto& [first, end] : attempt.ranges) {
                DWORD code = 0;
                if (!sink.Begin(first, code) || !sink.Write(manifest.data() + first, end - first, code)) {
                    failure.step = TransferStep::Sink;
                    failure.code = code;
                    return false;
                }
            }
            DWORD code = 0;
            return sink.Finish(code);
        };
        FetchedManifest fetched;
        ManifestFailure failure;
        const StopSignal cancel;
        const bool accepted = FetchManifest(kClient, L"https://example.invalid/update/", L"manifest.txt",
                                            UpdateSources{}, cancel, download, fetched, failure);
        ASSERT_EQ(accepted, attempt.delivered);
        if (!accepted) continue;
        ASSERT_EQ(fetched.entries.size(), 2u);
        EXPECT_EQ(fetched.entries[0].path, L"Data/x.bmd");
        EXPECT_EQ(fetched.entries[1].path, L"Main.exe");
        EXPECT_EQ(fetched.comments, "#quorvel-check: full\n");
    }
}

}  // namespace
}  // namespace quorvel
