// Random manifest paths built from the spellings Windows cuts, folds or reserves, read by the
// launcher's rules and by the tool's. On Windows both run in one process: the launcher's with the
// real GetFullPathNameW, the tool's with its copy of those rules, which must give the same full
// paths and so the same verdict. On Linux the copy alone must keep every accepted path inside.
#include "launcher_rules.h"
#include "tool_fixture.h"
#include "util/text.h"
#include "windows_full_path.h"
#include "windows_names.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "util/paths.h"
#endif

namespace quorvel::tool {
namespace {

constexpr std::uint32_t kSeed = 20261221;
constexpr int kPaths = 100000;

const std::wstring kClient = kTypicalClientDirectory;

std::wstring RandomPath(std::mt19937& random) {
    static const std::vector<std::wstring> pieces = {
        std::wstring(1, L'\0'), L"\x01", L"\x1F", L"\t", L"\r", L".", L"..", L"...", L" ", L". ", L" .", L"a",
        L"b.bmd", L"\\", L"/", L"//", L":", L"::$DATA", L"CON", L"nul", L"com1", L"COM\u00B9", L"lpt\u00B2",
        L"LPT\u00B3", L".txt", L"x.", L"x ", L"\u00E7"};
    std::wstring path;
    const std::uint32_t count = 1 + random() % 7;
    for (std::uint32_t i = 0; i < count; ++i) path += pieces[random() % pieces.size()];
    return path;
}

std::string Line(const std::wstring& path) { return WideToUtf8(path) + "|3|" + test::kAbcDigest + "\n"; }

std::string Shown(const std::wstring& text) { return testing::PrintToString(text); }

bool EqualsIgnoringAsciiCase(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto upper = [](wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - 32) : c; };
        if (upper(a[i]) != upper(b[i])) return false;
    }
    return true;
}

// Why the full paths of a target and its download file are not two files side by side strictly
// inside the client folder; empty when they are. Written apart from the launcher's rule.
std::string ContainmentProblem(const std::wstring& target, const std::wstring& download) {
    const std::wstring folder = kClient + L"\\";
    for (const std::wstring* full : {&target, &download}) {
        if (full->size() <= folder.size() || !EqualsIgnoringAsciiCase(full->substr(0, folder.size()), folder)) {
            return "outside the client folder: " + Shown(*full);
        }
        std::wstring rest = full->substr(folder.size()) + L"\\";
        for (std::size_t start = 0, end; (end = rest.find(L'\\', start)) != std::wstring::npos; start = end + 1) {
            const std::wstring element = rest.substr(start, end - start);
            if (element.empty() || element == L"." || element == L"..") return "element left over: " + Shown(*full);
        }
    }
    if (target.substr(0, target.rfind(L'\\')) != download.substr(0, download.rfind(L'\\'))) {
        return "download file in another folder: " + Shown(download);
    }
    if (EqualsIgnoringAsciiCase(target, download)) return "download file is the target: " + Shown(target);
    return {};
}

#ifdef _WIN32
std::wstring SystemFullPathName(const std::wstring& path) {
    wchar_t buffer[4096];
    const DWORD length = GetFullPathNameW(path.c_str(), 4096, buffer, nullptr);
    return length == 0 || length >= 4096 ? std::wstring() : std::wstring(buffer, length);
}
#endif

TEST(RandomManifestPaths, LauncherAndToolAgreeAndKeepEveryAcceptedFileInside) {
    std::mt19937 random(kSeed);
    int failures = 0;
    int accepted = 0;
    auto fail = [&](const std::wstring& path, const std::string& what) {
        if (++failures <= 10) ADD_FAILURE() << "seed " << kSeed << ", path " << Shown(path) << ": " << what;
    };
    for (int i = 0; i < kPaths && failures < 10; ++i) {
        const std::wstring path = RandomPath(random);
        const std::wstring target = kClient + L"\\" + path;
        const std::wstring download = target + kTemporaryFileSuffix;

        ManifestEntries entries;
        std::wstring toolError;
        const bool toolAccepts = ParseManifest(Line(path), kClient, kToolNameRules, entries, toolError);
        if (toolAccepts && (entries.size() != 1 || entries[0].path != path)) fail(path, "the tool reads another path");

#ifdef _WIN32
        for (const std::wstring& full : {target, download}) {
            if (WindowsFullPathName(full) != SystemFullPathName(full)) {
                fail(path, "the copy gives " + Shown(WindowsFullPathName(full)) + ", the system " +
                               Shown(SystemFullPathName(full)));
            }
        }
        std::wstring launcherError;
        const bool launcherAccepts =
            ParseManifest(Line(path), std::filesystem::path(kClient), entries, launcherError);
        if (launcherAccepts != toolAccepts || launcherError != toolError) {
            fail(path, "launcher " + Shown(launcherError) + ", tool " + Shown(toolError));
        }
        const std::wstring targetFull = SystemFullPathName(target);
        const std::wstring downloadFull = SystemFullPathName(download);
#else
        const std::wstring targetFull = WindowsFullPathName(target);
        const std::wstring downloadFull = WindowsFullPathName(download);
#endif
        if (toolAccepts) {
            ++accepted;
            if (const std::string problem = ContainmentProblem(targetFull, downloadFull); !problem.empty()) {
                fail(path, "accepted, but " + problem);
            }
        }
    }
    EXPECT_EQ(failures, 0) << "seed " << kSeed;
    // The corpus must reach the accepting side too, or the containment half proves nothing.
    EXPECT_GT(accepted, kPaths / 20) << "seed " << kSeed;
}

#ifdef _WIN32
// A name of letters that have a case mapping (beyond ASCII too), other letters, digits and dots, in
// one to three elements; its twin has every letter in a case of the system's choosing.
std::pair<std::wstring, std::wstring> RandomNameAndTwin(std::mt19937& random, const std::vector<wchar_t>& cased) {
    static const std::wstring plain = L"0123456789-_.\u00DF\u0131\u212A\u01C5";
    std::wstring name;
    std::wstring twin;
    const std::uint32_t elements = 1 + random() % 3;
    for (std::uint32_t e = 0; e < elements; ++e) {
        if (e > 0) {
            name += L'/';
            twin += random() % 2 ? L'/' : L'\\';
        }
        const std::uint32_t length = 1 + random() % 6;
        for (std::uint32_t i = 0; i < length; ++i) {
            const wchar_t c = random() % 4 == 0 ? plain[random() % plain.size()] : cased[random() % cased.size()];
            name += c;
            wchar_t other = c;
            const DWORD mapping = random() % 3 == 0 ? DWORD{LCMAP_LOWERCASE} : random() % 2 ? DWORD{LCMAP_UPPERCASE} : 0;
            if (mapping != 0) LCMapStringEx(LOCALE_NAME_INVARIANT, mapping, &c, 1, &other, 1, nullptr, nullptr, 0);
            twin += other;
        }
        // A dot at the end would be dropped by Windows; both rules refuse such names elsewhere.
        if (name.back() == L'.') name.back() = twin.back() = L'x';
    }
    return {name, twin};
}

// The launcher's same-file key (the system's full path and upper-casing) and the tool's clash
// check (its table) give one verdict on each pair.
TEST(RandomManifestPaths, LauncherSameFileKeyAndToolClashCheckAgree) {
    std::vector<wchar_t> cased;
    for (unsigned unit = 0x80; unit < 0x10000; ++unit) {
        if (unit >= 0xD800 && unit <= 0xDFFF) continue;
        const wchar_t c = static_cast<wchar_t>(unit);
        if (FileSystemUpperCase(std::wstring(1, c))[0] != c) cased.push_back(c);
    }
    for (wchar_t c = L'a'; c <= L'z'; ++c) cased.push_back(c);
    ASSERT_GT(cased.size(), 1000u);

    const WindowsNameRules launcherRules{&FullPathName, &FileSystemUpperCase};
    std::mt19937 random(kSeed);
    int failures = 0;
    int sameFile = 0;
    constexpr int kPairs = 20000;
    for (int i = 0; i < kPairs && failures < 10; ++i) {
        const auto [name, twin] = RandomNameAndTwin(random, cased);
        // Now and then an unrelated name, so that the verdict "two files" is tried too.
        const std::wstring other = random() % 4 == 0 ? RandomNameAndTwin(random, cased).first : twin;
        const bool launcherOne = SameFileKey(kClient, name, launcherRules) == SameFileKey(kClient, other, launcherRules);
        const std::vector<NameClash> clashes = FindNameClashes({WideToUtf8(name), WideToUtf8(other)});
        const bool toolOne = name == other || !clashes.empty();
        sameFile += launcherOne ? 1 : 0;
        if (launcherOne != toolOne) {
            ++failures;
            ADD_FAILURE() << "seed " << kSeed << ", " << Shown(name) << " and " << Shown(other) << ": launcher "
                          << (launcherOne ? "one file" : "two files") << ", tool "
                          << (toolOne ? "one file" : "two files");
        }
    }
    EXPECT_EQ(failures, 0) << "seed " << kSeed;
    EXPECT_GT(sameFile, kPairs / 2) << "seed " << kSeed;
    EXPECT_LT(sameFile, kPairs) << "seed " << kSeed;
}
#endif

}  // namespace
}  // namespace quorvel::tool
