// Rules of the launcher window that need no window: button geometry, addresses the buttons may
// open, appearance values, the resolution text, the news rows, and the hand-over of posted payloads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/appearance.h"
#include "app/links.h"
#include "app/resolution_text.h"
#include "settings/server_addresses.h"
#include "app/worker_messages.h"
#include "ui/window_layout.h"
#include "ui/window_painter.h"
#include "util/text.h"

namespace quorvel {
namespace {

TEST(WindowLayout, ButtonRectanglesIncludeAllFourEdges) {
    struct Case {
        int x;
        int y;
        bool inside;
    };
    const Case cases[] = {{51, 446, true},  {421, 502, true},  {50, 446, false},  {421, 503, false},
                          {236, 474, true}, {422, 474, false}, {51, 445, false}};
    for (const Case& c : cases) EXPECT_EQ(kPlayRect.Contains(c.x, c.y), c.inside) << c.x << ", " << c.y;

    const RECT grown = ButtonInvalidRect(FloatRect{230.9f, 515.2f, 308.7f, 557.5f});
    EXPECT_EQ(grown.left, 228);
    EXPECT_EQ(grown.top, 513);
    EXPECT_EQ(grown.right, 310);
    EXPECT_EQ(grown.bottom, 559);
}

TEST(Links, OnlyWebAddressesMayBeOpenedAndInTheFormTheCheckAccepted) {
    // The second column is what the button opens; null for an address it must not open at all.
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"https://www.quorvel.example/", L"https://www.quorvel.example/"},
        {L"HTTP://Host/ranking", L"http://host/ranking"},
        {L"hTtPs://x", L"https://x/"},
        {L"https://sitio.example:8443/ranking?pagina=2#topo", L"https://sitio.example:8443/ranking?pagina=2#topo"},
        {L"https://sitio.example/noticias/", L"https://sitio.example/noticias/"},
        {L"https://sitio.example/a/./b/../c", L"https://sitio.example/a/c"},
        {L"https://sitio.example/a/..", L"https://sitio.example/"},
        {L"https://sitio.example?x=1", L"https://sitio.example/?x=1"},
        {L"https://sitio.example/Not\u00EDcias", L"https://sitio.example/Not\u00EDcias"},
        // A path that climbs out of the address, which the shell may take for the client's program.
        {L"https://a/../../Main.exe", L"https://a/Main.exe"},
        {L"https://a/%2e%2E/%2E./Main.exe", L"https://a/Main.exe"},
        {L"https://a/?/../../../Main.exe", nullptr},
        {L"https://a/#/../../Main.exe", nullptr},
        {L"https://a\\..\\..\\Main.exe", nullptr},
        {L"https://a/..\\Main.exe", nullptr},
        {L"https:///Main.exe", nullptr},
        {L"https://", nullptr},
        {L"https://a..b/", nullptr},
        {L"https://.a/", nullptr},
        {L"https://jogador@sitio.example/", nullptr},
        {L"https://sitio.example:0/", nullptr},
        {L"https://sitio.example:65536/", nullptr},
        {L"https://sitio.example:/", nullptr},
        {L"https://sitio.example/\"a b\"", nullptr},
        {L"https://sitio.example/a\tb", nullptr},
        {L"http:/host", nullptr},
        {L"C:\\Windows\\system32\\calc.exe", nullptr},
        {L"file:///C:/jogo/Main.exe", nullptr},
        {L"  https://host/", nullptr},
        {L"javascript:alert(1)", nullptr},
        {L"", nullptr},
    };
    for (const auto& [url, opened] : cases) {
        const std::optional<std::wstring> canonical = CanonicalWebAddress(url);
        if (opened == nullptr) {
            EXPECT_FALSE(canonical.has_value()) << WideToUtf8(url) << " -> " << WideToUtf8(canonical.value_or(L""));
        } else {
            EXPECT_EQ(canonical.value_or(L"(refused)"), opened) << WideToUtf8(url);
        }
    }
    // Every built-in page may be opened, whatever hosts the build was given.
    for (const wchar_t* url : {kPrimarySiteUrl, kPrimaryRankingUrl, kFallbackSiteUrl, kFallbackRankingUrl}) {
        EXPECT_TRUE(CanonicalWebAddress(url).has_value()) << WideToUtf8(url);
    }
}

TEST(Links, FallbackPagesUntilTheNewsHaveAnswered) {
    LauncherConfig config;
    config.site = L"https://sitio.example/";
    config.discord = L"https://sitio.example/ranking";
    EXPECT_EQ(LinkForButton(LauncherButton::Site, true, config), kFallbackSiteUrl);
    EXPECT_EQ(LinkForButton(LauncherButton::Ranking, true, config), kFallbackRankingUrl);
    EXPECT_EQ(LinkForButton(LauncherButton::Site, false, config), config.site);
    EXPECT_EQ(LinkForButton(LauncherButton::Ranking, false, config), config.discord);
    EXPECT_EQ(LinkForButton(LauncherButton::Play, false, config), L"");
}

TEST(Appearance, PercentagesAreClampedAndTheLogoBoxIsAtLeastOnePixel) {
    LauncherConfig config;
    config.backgroundDarkness = 150;
    config.backgroundOpacity = -20;
    config.logoOpacity = 50;
    config.logoWidth = 0;
    config.logoHeight = -4;
    config.logoX = -30;
    config.logo = L"C:\\outro\\logo.png";
    const AppearanceSettings settings = AppearanceFromConfig(config, L"C:\\jogo");
    EXPECT_FLOAT_EQ(settings.backgroundDarkness, 1.0f);
    EXPECT_FLOAT_EQ(settings.backgroundOpacity, 0.0f);
    EXPECT_FLOAT_EQ(settings.logoOpacity, 0.5f);
    EXPECT_FLOAT_EQ(settings.logoWidth, 1.0f);
    EXPECT_FLOAT_EQ(settings.logoHeight, 1.0f);
    EXPECT_FLOAT_EQ(settings.logoX, -30.0f);
    EXPECT_EQ(settings.backgroundPath, L"C:\\jogo\\LauncherAssets\\background.jpg");
    EXPECT_EQ(settings.logoPath, L"C:\\outro\\logo.png") << "an absolute path stands alone";
}

TEST(ResolutionText, RoundTripsAndRefusesWhatDoesNotParse) {
    EXPECT_EQ(ResolutionText(1920, 1080), L"1920 x 1080");
    const std::tuple<const wchar_t*, bool, int, int> cases[] = {
        {L"1366 x 768", true, 1366, 768}, {L"800x600", true, 800, 600}, {L"", false, 5, 6},
        {L"1024 por 768", false, 5, 6},   {L"x 768", false, 5, 6},
    };
    for (const auto& [text, parsed, width, height] : cases) {
        int w = 5;
        int h = 6;
        EXPECT_EQ(ParseResolutionText(text, w, h), parsed) << WideToUtf8(text);
        EXPECT_EQ(w, width);
        EXPECT_EQ(h, height);
    }
}

TEST(NewsPanel, FiveRowsThirtyTwoPixelsApartAndFiveCharacterTags) {
    EXPECT_EQ(NewsEntryTop(0), 418);
    EXPECT_EQ(NewsEntryTop(4), 546);
    EXPECT_EQ(NewsTagShown(L"12/05/2024"), L"12/05");
    EXPECT_EQ(NewsTagShown(L"NOVO"), L"NOVO");
    EXPECT_EQ(NewsTagShown(L""), L"");
}

// A message-only window that keeps what it receives.
class Receiver {
public:
    Receiver() {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"QuorvelTestReceiver";
        RegisterClassW(&windowClass);
        window_ = CreateWindowExW(0, L"QuorvelTestReceiver", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    }
    ~Receiver() {
        if (IsWindow(window_)) DestroyWindow(window_);
    }
    HWND window() const { return window_; }
    bool Next(MSG& message) const { return PeekMessageW(&message, window_, WM_APP, WM_APP + 100, PM_REMOVE) != FALSE; }

private:
    HWND window_ = nullptr;
};

TEST(WorkerMessages, PayloadsTravelWithTheirMessagesAndStayWithTheSenderWhenThePostFails) {
    EXPECT_EQ(WM_APP_UPDATE_PROGRESS, 0x800Au);
    EXPECT_EQ(WM_APP_UPDATE_FINISHED, 0x800Bu);
    EXPECT_EQ(WM_APP_NEWS_LOADED, 0x800Cu);

    Receiver receiver;
    ASSERT_TRUE(NotifyUpdateProgress(receiver.window(), UpdateProgress{42, L"Atualizando: Main.exe", L"1,5 MB/s, faltam 3 s", L"Main.exe"}));
    auto cancelled = std::make_unique<UpdateOutcome>();
    cancelled->failure = UpdateFailure::Cancelled;
    cancelled->message = L"Atualizacao cancelada.";
    ASSERT_TRUE(NotifyUpdateFinished(receiver.window(), std::move(cancelled)));
    auto replaced = std::make_unique<UpdateOutcome>();
    replaced->launcherReplaced = true;
    ASSERT_TRUE(NotifyUpdateFinished(receiver.window(), std::move(replaced)));
    auto result = std::make_unique<NewsResult>();
    result->ok = true;
    result->items.push_back(NewsItem{L"NOVO", L"Evento", L""});
    ASSERT_TRUE(NotifyNewsLoaded(receiver.window(), std::move(result)));

    MSG message{};
    ASSERT_TRUE(receiver.Next(message));
    ASSERT_EQ(message.message, WM_APP_UPDATE_PROGRESS);
    const auto progress = TakePayload<UpdateProgress>(message.lParam);
    EXPECT_EQ(progress->percent, 42);
    EXPECT_EQ(progress->message, L"Atualizando: Main.exe");
    EXPECT_EQ(progress->detail, L"1,5 MB/s, faltam 3 s");

    ASSERT_TRUE(receiver.Next(message));
    const auto failed = TakePayload<UpdateOutcome>(message.lParam);
    EXPECT_EQ(failed->failure, UpdateFailure::Cancelled);
    EXPECT_EQ(failed->message, L"Atualizacao cancelada.");

    ASSERT_TRUE(receiver.Next(message));
    const auto succeeded = TakePayload<UpdateOutcome>(message.lParam);
    EXPECT_TRUE(succeeded->ok());
    EXPECT_TRUE(succeeded->launcherReplaced);

    ASSERT_TRUE(receiver.Next(message));
    const auto news = TakePayload<NewsResult>(message.lParam);
    EXPECT_TRUE(news->ok);
    EXPECT_EQ(news->items.at(0).title, L"Evento");

    const HWND gone = receiver.window();
    DestroyWindow(gone);
    EXPECT_FALSE(NotifyUpdateFinished(gone, std::make_unique<UpdateOutcome>()));
    EXPECT_FALSE(NotifyNewsLoaded(gone, std::make_unique<NewsResult>()));
}

#pragma pack(push, 2)
struct IconGroupEntry {
    BYTE width;
    BYTE height;
    BYTE colours;
    BYTE reserved;
    WORD planes;
    WORD bitCount;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

TEST(ApplicationIcon, ResourceHoldsFour32BitImagesFrom64To16Pixels) {
    const std::wstring exe = Utf8ToWide(QUORVEL_BINARY_DIR) + L"/bin/QuorvelLauncher.exe";
    HMODULE module = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr);
    HRSRC group = FindResourceW(module, MAKEINTRESOURCEW(101), RT_GROUP_ICON);
    ASSERT_NE(group, nullptr);
    const auto* header = static_cast<const WORD*>(LockResource(LoadResource(module, group)));
    ASSERT_NE(header, nullptr);
    ASSERT_EQ(header[2], 4u);
    const auto* entries = reinterpret_cast<const IconGroupEntry*>(header + 3);
    const int sizes[] = {64, 48, 32, 16};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(entries[i].width, sizes[i]);
        EXPECT_EQ(entries[i].height, sizes[i]);
        EXPECT_EQ(entries[i].bitCount, 32);
    }
    FreeLibrary(module);
}

}  // namespace
// The names of the libraries an image imports, read from its import directory.
std::vector<std::string> ImportedLibraries(const std::vector<char>& image) {
    std::vector<std::string> names;
    const auto at = [&](std::size_t offset, std::size_t size) { return offset + size <= image.size(); };
    if (!at(0, sizeof(IMAGE_DOS_HEADER))) return names;
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image.data());
    if (!at(dos->e_lfanew, sizeof(IMAGE_NT_HEADERS32))) return names;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(image.data() + dos->e_lfanew);
    const auto* sections = IMAGE_FIRST_SECTION(nt);
    const auto toOffset = [&](DWORD rva) -> std::size_t {
        for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i) {
            const IMAGE_SECTION_HEADER& section = sections[i];
            if (rva >= section.VirtualAddress && rva < section.VirtualAddress + section.SizeOfRawData) {
                return rva - section.VirtualAddress + section.PointerToRawData;
            }
        }
        return image.size();
    };
    const DWORD importRva = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
    for (std::size_t offset = toOffset(importRva); at(offset, sizeof(IMAGE_IMPORT_DESCRIPTOR));
         offset += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        const auto* entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(image.data() + offset);
        if (entry->Name == 0) break;
        const std::size_t name = toOffset(entry->Name);
        if (!at(name, 1)) break;
        std::string text(image.data() + name, strnlen(image.data() + name, image.size() - name));
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        names.push_back(text);
    }
    return names;
}

// Libraries the first frame does not need are loaded when first used: importing them makes every
// start wait for their loading (comctl32 registers all of its window classes).
TEST(LauncherImage, ImportsNoLibraryTheFirstFrameDoesNotNeed) {
    std::ifstream file(std::filesystem::path(Utf8ToWide(QUORVEL_BINARY_DIR) + L"/bin/QuorvelLauncher.exe"), std::ios::binary);
    ASSERT_TRUE(file);
    const std::vector<char> image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::vector<std::string> imported = ImportedLibraries(image);
    ASSERT_NE(std::find(imported.begin(), imported.end(), "user32.dll"), imported.end());
    ASSERT_NE(std::find(imported.begin(), imported.end(), "gdiplus.dll"), imported.end());
    for (const char* late : {"comctl32.dll", "crypt32.dll", "shell32.dll"}) {
        EXPECT_EQ(std::find(imported.begin(), imported.end(), late), imported.end()) << late;
    }
}

}  // namespace quorvel
