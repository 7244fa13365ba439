// Whole runs over the record of verified files: a start after an update reads no client file, the
// player's full verification and the manifest's full-check line hash every file.
#include <windows.h>

#include <gtest/gtest.h>

#include "support/http_test_server.h"
#include "support/temp_dir.h"
#include "support/update_run_fixture.h"
#include "support/update_test_support.h"
#include "update/check/verified_state.h"
#include "update/client_updater.h"
#include "util/handles.h"
#include "util/stop_signal.h"
#include "util/support_log.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test::HttpResponse;
using test::ManifestLine;
using test::PatternBytes;
using test::ReadFileBytes;
using test::WriteFileBytes;

class VerifiedStart : public test::UpdateRunFixture {
protected:
    void SetUp() override {
        UpdateRunFixture::SetUp();
        request.parallelDownloads = 2;
        for (const auto& [path, content] : files) {
            listing += ManifestLine(path, content);
            server.Serve("/update/" + path, HttpResponse::Ok(content));
        }
    }

    void Publish(const std::string& header = {}) { server.Serve("/update/manifest.txt", HttpResponse::Ok(header + listing)); }

    bool Run(bool fullCheck = false) {
        UpdateRequest run = request;
        run.fullCheck = fullCheck;
        run.log = &supportLog;
        return RunUpdate(run);
    }

    std::size_t FileRequests() const {
        std::size_t count = 0;
        for (const std::string& target : server.RequestedTargets()) count += target != "/update/manifest.txt";
        return count;
    }

    // What a record would hold had the player edited `path` and put every one of its times back:
    // the state the file now lists, under the digest it had.
    void RecordAsUnchanged(const std::wstring& path, const std::string& listedContent) {
        const ManifestEntries entries{{path, listedContent.size(), test::Sha256Of(listedContent)}};
        const ListedStates now = ListFileStates(client, entries).states;
        ASSERT_TRUE(now[0]);
        ClientFolderStamp stamp;
        ASSERT_TRUE(StampClientFolder(client, stamp));
        const VerifiedFile file{*now[0], entries[0].sha256};
        // The other files' entries stay as the run wrote them.
        std::vector<VerifiedFile> record;
        ASSERT_EQ(ReadVerifiedState(stamp, record), VerifiedStateRead::Read);
        std::erase_if(record, [&](const VerifiedFile& f) { return f.state.fileId == file.state.fileId; });
        record.push_back(file);
        ASSERT_TRUE(WriteVerifiedState(stamp, record));
    }

    const std::vector<std::pair<std::string, std::string>> files{
        {"Main.exe", PatternBytes(5000)}, {"Data/A.bmd", PatternBytes(3000)}, {"Data/Sub/B.bmd", "b"}};
    std::string listing;
};

TEST_F(VerifiedStart, AStartAfterAnUpdateReadsNoClientFile) {
    Publish();
    ASSERT_TRUE(Run()) << testing::PrintToString(outcome.message);
    EXPECT_EQ(FileRequests(), files.size());

    // Held open with no sharing: a check or a head start that opened one would fail the run.
    std::vector<UniqueFile> held;
    for (const auto& [path, content] : files) {
        held.emplace_back(CreateFileW((client / fs::path(path)).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                                      nullptr));
        ASSERT_TRUE(held.back()) << path;
    }
    ASSERT_TRUE(Run()) << testing::PrintToString(outcome.message);
    EXPECT_EQ(progress.Messages().back(), L"Cliente atualizado. Pronto para jogar.");
    EXPECT_EQ(FileRequests(), files.size()) << "nothing fetched again";
    const std::string log = ReadFileBytes(supportLog.path());
    EXPECT_NE(log.find("check: 3 files listed, 3 to download"), std::string::npos) << log;
    EXPECT_NE(log.find("no record yet"), std::string::npos) << log;
    EXPECT_NE(log.find("check: 3 files listed, 0 to download"), std::string::npos) << log;
    EXPECT_NE(log.find("3 current by the record"), std::string::npos) << log;
}

TEST_F(VerifiedStart, VerifyFilesFindsAFileChangedWithItsTimesPutBack) {
    Publish();
    ASSERT_TRUE(Run());
    const std::string edited(3000, 'e');
    WriteFileBytes(client / L"Data" / L"A.bmd", edited);
    RecordAsUnchanged(L"Data\\A.bmd", files[1].second);

    // The start trusts the record: that is the trade-off the operator's header line undoes.
    ASSERT_TRUE(Run());
    EXPECT_EQ(ReadFileBytes(client / L"Data" / L"A.bmd"), edited);
    EXPECT_EQ(server.CountRequests("/update/Data/A.bmd"), 1u);

    ASSERT_TRUE(Run(/*fullCheck=*/true)) << testing::PrintToString(outcome.message);
    EXPECT_EQ(ReadFileBytes(client / L"Data" / L"A.bmd"), files[1].second);
    EXPECT_EQ(server.CountRequests("/update/Data/A.bmd"), 2u);
    EXPECT_EQ(FileRequests(), files.size() + 1) << "only the edited file is fetched";

    // The full check refreshed the record: the next start reads nothing again.
    std::vector<UniqueFile> held;
    for (const auto& [path, content] : files) {
        held.emplace_back(CreateFileW((client / fs::path(path)).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                                      nullptr));
    }
    EXPECT_TRUE(Run()) << testing::PrintToString(outcome.message);
}

TEST_F(VerifiedStart, TheManifestsFullCheckLineHashesEveryFileAtEveryStart) {
    Publish("#quorvel-check: full\n");
    ASSERT_TRUE(Run());
    const std::string edited(3000, 'e');
    WriteFileBytes(client / L"Data" / L"A.bmd", edited);
    RecordAsUnchanged(L"Data\\A.bmd", files[1].second);

    ASSERT_TRUE(Run()) << testing::PrintToString(outcome.message);
    EXPECT_EQ(ReadFileBytes(client / L"Data" / L"A.bmd"), files[1].second);
    EXPECT_EQ(server.CountRequests("/update/Data/A.bmd"), 2u);
}

}  // namespace
}  // namespace quorvel
