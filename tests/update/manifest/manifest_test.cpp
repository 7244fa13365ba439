#include "update/manifest/manifest.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <limits>

#include "support/case_name.h"
#include "util/text.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// The containment check only normalises text, so the client folder need not exist here.
const fs::path kClient = L"C:\\Jogos\\Quorvel Client";

const std::string kDigest = "3a7bd3e2360a3d29eea436fcfb7e44c735d117c42d1c1835420b6b9942dd4f1b";
const std::string kDigestUpper = "3A7BD3E2360A3D29EEA436FCFB7E44C735D117C42D1C1835420B6B9942DD4F1B";

struct Parsed {
    bool ok = false;
    ManifestEntries entries;
    std::wstring error = L"(untouched)";
};

Parsed Parse(const std::string& manifest) {
    Parsed parsed;
    parsed.entries.Add({L"stale", 1, *Sha256Digest::FromHex(kDigest)});  // must be cleared
    parsed.ok = ParseManifest(manifest, kClient, parsed.entries, parsed.error);
    return parsed;
}

TEST(ParseManifest, ReadsRecordsInFileOrderKeepingPathsAsWritten) {
    const Parsed parsed = Parse("Main.exe|1024|" + kDigest + "\n" +
                                "Data/Local/Text File.bmd|0|" + kDigest + "\n" +
                                "Data\\Ma\xC3\xA7\xC3\xA3.bmd|7|" + kDigestUpper + "\n" +
                                "Data/x.bmd |3|" + kDigest);
    ASSERT_TRUE(parsed.ok) << parsed.error;
    EXPECT_EQ(parsed.error, L"(untouched)");
    ASSERT_EQ(parsed.entries.size(), 4u);
    EXPECT_EQ(parsed.entries[0].path, L"Main.exe");
    EXPECT_EQ(parsed.entries[0].size, 1024u);
    EXPECT_EQ(parsed.entries[0].sha256.Hex(), kDigest);
    EXPECT_EQ(parsed.entries[1].path, L"Data/Local/Text File.bmd");
    EXPECT_EQ(parsed.entries[1].size, 0u);
    EXPECT_EQ(parsed.entries[2].path, L"Data\\Ma\u00E7\u00E3.bmd");
    EXPECT_EQ(parsed.entries[2].sha256.Hex(), kDigest) << "upper-case digests read as the same digest";
    EXPECT_EQ(parsed.entries[3].path, L"Data/x.bmd ") << "a blank before the bar belongs to the path";
}

TEST(ParseManifest, ManifestsWithoutRecordsGiveNoEntries) {
    for (const std::string& manifest : {std::string(), std::string("\n\n\r\n"), std::string("# only\n\n#comments"),
                                       std::string("\xEF\xBB\xBF"), std::string("\xEF\xBB\xBF\r\n# x\r\n")}) {
        const Parsed parsed = Parse(manifest);
        EXPECT_TRUE(parsed.ok) << testing::PrintToString(manifest);
        EXPECT_TRUE(parsed.entries.empty()) << testing::PrintToString(manifest);
        EXPECT_EQ(parsed.error, L"(untouched)");
    }
}

TEST(ParseManifest, CrLfLinesAndAMissingFinalLineFeedParseLikeLf) {
    const std::string lf = "# header\nMain.exe|5|" + kDigest + "\n\nData/x.bmd|6|" + kDigest + "\n";
    const std::string crlf = "# header\r\nMain.exe|5|" + kDigest + "\r\n\r\nData/x.bmd|6|" + kDigest;
    const Parsed a = Parse(lf);
    const Parsed b = Parse(crlf);
    ASSERT_TRUE(a.ok && b.ok) << a.error << b.error;
    ASSERT_EQ(a.entries.size(), 2u);
    ASSERT_EQ(b.entries.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(a.entries[i].path, b.entries[i].path);
        EXPECT_EQ(a.entries[i].size, b.entries[i].size);
    }
}

TEST(ParseManifest, ByteOrderMarkIsRemovedOnlyAtTheStart) {
    const Parsed parsed = Parse("\xEF\xBB\xBFMain.exe|1|" + kDigest + "\n\xEF\xBB\xBFx.bmd|1|" + kDigest + "\n");
    ASSERT_TRUE(parsed.ok) << parsed.error;
    ASSERT_EQ(parsed.entries.size(), 2u);
    EXPECT_EQ(parsed.entries[0].path, L"Main.exe");
    EXPECT_EQ(parsed.entries[1].path, L"\uFEFFx.bmd");
}

const std::string kOtherDigest(64, 'b');

struct SameFilePair {
    const char* name;
    std::wstring first;
    std::wstring second;
};
void PrintTo(const SameFilePair& value, std::ostream* out) { *out << value.name; }

// Two spellings Windows resolves to one file: the second line would overwrite the first one's file
// on every run, so differing contents refuse the manifest and equal ones make a single entry.
class SameFileTwice : public testing::TestWithParam<SameFilePair> {};

TEST_P(SameFileTwice, IsRefusedWhenSizeOrDigestDiffer) {
    const std::string first = WideToUtf8(GetParam().first);
    const std::string second = WideToUtf8(GetParam().second);
    const std::wstring message = L"Arquivo listado duas vezes no manifesto: " + GetParam().first + L" e " +
                                 GetParam().second + L" (linhas 2 e 3)";
    for (const std::string& other : {"|2|" + kDigest, "|1|" + kOtherDigest}) {
        const Parsed parsed = Parse("ok.bmd|1|" + kDigest + "\n" + first + "|1|" + kDigest + "\n" + second + other);
        EXPECT_FALSE(parsed.ok) << other;
        EXPECT_EQ(parsed.error, message);
        EXPECT_EQ(parsed.entries.size(), 2u);
    }
}

TEST_P(SameFileTwice, IsOneEntryWhenTheLinesAgree) {
    const Parsed parsed = Parse(WideToUtf8(GetParam().first) + "|1|" + kDigest + "\n" +
                                WideToUtf8(GetParam().second) + "|1|" + kDigestUpper + "\nok.bmd|1|" + kDigest);
    ASSERT_TRUE(parsed.ok) << parsed.error;
    ASSERT_EQ(parsed.entries.size(), 2u);
    EXPECT_EQ(parsed.entries[0].path, GetParam().first);
    EXPECT_EQ(parsed.entries[1].path, L"ok.bmd");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SameFileTwice,
    testing::Values(SameFilePair{"SameSpelling", L"Main.exe", L"Main.exe"},
                    SameFilePair{"AsciiCase", L"Dados/Config.txt", L"Dados/config.txt"},
                    SameFilePair{"CaseInAFolder", L"Data/x/a.bmd", L"DATA/X/a.bmd"},
                    SameFilePair{"Separators", L"Data/a.bmd", L"Data\\a.bmd"},
                    SameFilePair{"TrailingDotAndBlank", L"Data/a.bmd", L"Data/a.bmd. "},
                    SameFilePair{"DotElements", L"Data/a.bmd", L"./Data/./a.bmd"},
                    SameFilePair{"LatinAccent", L"Dados/Caf\u00E9", L"Dados/CAF\u00C9"},
                    SameFilePair{"GreekTonos", L"Data/\u0386.bin", L"Data/\u03AC.bin"},
                    SameFilePair{"Cyrillic", L"\u0416\u0443\u0440\u043D\u0430\u043B", L"\u0436\u0443\u0440\u043D\u0430\u043B"},
                    SameFilePair{"FullWidth", L"\uFF21.txt", L"\uFF41.txt"},
                    SameFilePair{"YWithDiaeresis", L"\u00FF", L"\u0178"}),
    quorvel::test::CaseName());

// Many files, each listed again now and then under another spelling further down: the table of
// files seen keeps no path, so each later line must still find the very entry it repeats.
TEST(ParseManifest, ManyFilesKeepOneEntryEachAndARepeatNamesItsFirstLine) {
    std::string manifest = "# many\n";
    std::vector<std::wstring> paths;
    std::vector<std::size_t> lineOf;
    for (std::size_t i = 0; i < 6000; ++i) {
        const std::wstring path = L"Data/Pasta" + std::to_wstring(i % 50) + L"/Arquivo_" + std::to_wstring(i) + L".bmd";
        manifest += WideToUtf8(path) + "|" + std::to_string(i) + "|" + kDigest + "\n";
        paths.push_back(path);
        lineOf.push_back(paths.size() + (i / 10) + 1);
        if (i % 10 == 9) {
            const std::wstring again =
                L"DATA\\PASTA" + std::to_wstring((i / 2) % 50) + L"\\arquivo_" + std::to_wstring(i / 2) + L".BMD";
            manifest += WideToUtf8(again) + "|" + std::to_string(i / 2) + "|" + kDigestUpper + "\n";
        }
    }
    const Parsed parsed = Parse(manifest);
    ASSERT_TRUE(parsed.ok) << parsed.error;
    ASSERT_EQ(parsed.entries.size(), paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        ASSERT_EQ(parsed.entries[i].path, paths[i]) << i;
        ASSERT_EQ(parsed.entries[i].size, i) << i;
    }

    // The same repeat with another size: the manifest is refused at that line, naming the first.
    const std::size_t repeated = 4321;
    const std::string conflict = "data/pasta" + std::to_string(repeated % 50) + "/ARQUIVO_" +
                                 std::to_string(repeated) + ".bmd|1|" + kDigest + "\n";
    const Parsed refused = Parse(manifest + conflict);
    EXPECT_FALSE(refused.ok);
    const std::size_t lastLine = 1 + paths.size() + paths.size() / 10 + 1;
    EXPECT_EQ(refused.error, L"Arquivo listado duas vezes no manifesto: " + paths[repeated] + L" e " +
                                 Utf8ToWide(conflict.substr(0, conflict.find('|'))) + L" (linhas " +
                                 std::to_wstring(lineOf[repeated]) + L" e " + std::to_wstring(lastLine) + L")");
    EXPECT_EQ(refused.entries.size(), paths.size());
}

// Every letter with a case mapping of the system, against the system's own ordinal comparison
// without case (the file system's rule): the parser takes the two spellings for one file exactly
// when that comparison calls them equal.
TEST(ParseManifest, ListsTwoSpellingsAsOneFileExactlyWhenTheSystemComparesThemEqual) {
    int oneFile = 0;
    int failures = 0;
    for (unsigned unit = 0x20; unit < 0x10000 && failures < 10; ++unit) {
        if (unit >= 0xD800 && unit <= 0xDFFF) continue;
        const wchar_t letter = static_cast<wchar_t>(unit);
        for (const DWORD mapping : {DWORD{LCMAP_UPPERCASE}, DWORD{LCMAP_LOWERCASE}}) {
            wchar_t other = letter;
            ASSERT_EQ(LCMapStringEx(LOCALE_NAME_INVARIANT, mapping, &letter, 1, &other, 1, nullptr, nullptr, 0), 1);
            if (other == letter) continue;
            const bool equal = CompareStringOrdinal(&letter, 1, &other, 1, TRUE) == CSTR_EQUAL;
            const std::wstring first = std::wstring(L"Data/a") + letter + L".bin";
            const std::wstring second = std::wstring(L"Data/a") + other + L".bin";
            const Parsed parsed =
                Parse(WideToUtf8(first) + "|1|" + kDigest + "\n" + WideToUtf8(second) + "|2|" + kDigest);
            oneFile += equal ? 1 : 0;
            if (parsed.ok == equal) {
                ++failures;
                ADD_FAILURE() << "U+" << std::hex << unit << " and U+" << static_cast<unsigned>(other)
                              << (equal ? ": one file, but both listed" : ": two files, but refused");
            }
        }
    }
    // Both directions of each pair: more than a thousand letters beyond ASCII take part.
    EXPECT_GT(oneFile, 2000);
}

// Letters that lower- or title-case alike but that the file system's upper-casing keeps apart
// are two files, as they are on the disk.
TEST(ParseManifest, NamesTheFileSystemKeepsApartAreTwoEntries) {
    const std::vector<std::pair<std::wstring, std::wstring>> pairs = {
        {L"\U00010428.bin", L"\U00010400.bin"},  // Deseret: no folding above U+FFFF
        {L"\u212A.txt", L"k.txt"},                // Kelvin sign and k upper-case differently
        {L"a.bmd", L"a.bmd.bak"},
    };
    for (const auto& [first, second] : pairs) {
        const Parsed parsed = Parse(WideToUtf8(first) + "|1|" + kDigest + "\n" + WideToUtf8(second) + "|2|" + kDigest);
        EXPECT_TRUE(parsed.ok) << parsed.error;
        EXPECT_EQ(parsed.entries.size(), 2u) << testing::PrintToString(first);
    }
}

// The run writes these beside listed files; a listed one would be removed or overwritten by it.
TEST(ParseManifest, RefusesNamesTheRunWritesBesideFiles) {
    const std::wstring refused[] = {L"Data/x.bmd.quorvel.tmp", L"Data/X.BMD.QUORVEL.TMP", L"Data/x.bmd.Quorvel.Tmp.",
                                    L"Data/x.bmd.quorvel.tmp ", L"QuorvelLauncher.exe.quorvel.old",
                                    L"Main.exe.QUORVEL.OLD", L"Data/x.bmd.quorvel-chunks", L"Data/.quorvel.tmp"};
    for (const std::wstring& path : refused) {
        const Parsed parsed = Parse("Data/x.bmd|1|" + kDigest + "\n" + WideToUtf8(path) + "|1|" + kDigest);
        EXPECT_FALSE(parsed.ok) << testing::PrintToString(path);
        EXPECT_EQ(parsed.error, L"Nome reservado ao launcher no manifesto: " + path + L" (linha 2)");
    }
    const std::wstring accepted[] = {L"Data/x.quorvel.tmp.bmd", L"Data/x.quorvel.tmpx", L"Data/quorvel.tmp",
                                     L"x.quorvel.old/Main.exe", L"Data/x.quorvel-chunks.bak"};
    for (const std::wstring& path : accepted) {
        const Parsed parsed = Parse(WideToUtf8(path) + "|1|" + kDigest);
        EXPECT_TRUE(parsed.ok) << testing::PrintToString(path) << " " << testing::PrintToString(parsed.error);
    }
}

TEST(ParseManifest, KeepsEntriesBeforeTheBadLine) {
    const Parsed parsed = Parse("a.bmd|1|" + kDigest + "\nb.bmd|2|" + kDigest + "\nbroken\nc.bmd|3|" + kDigest);
    EXPECT_FALSE(parsed.ok);
    EXPECT_EQ(parsed.error, L"Manifesto invalido na linha 3");
    EXPECT_EQ(parsed.entries.size(), 2u);
}

struct BadManifest {
    const char* name;
    std::string manifest;
    std::wstring message;
};
void PrintTo(const BadManifest& value, std::ostream* out) { *out << value.name; }

class ParseManifestFailure : public testing::TestWithParam<BadManifest> {};

TEST_P(ParseManifestFailure, NamesTheFirstFaultWithItsLine) {
    const Parsed parsed = Parse(GetParam().manifest);
    EXPECT_FALSE(parsed.ok);
    EXPECT_EQ(parsed.error, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseManifestFailure,
    testing::Values(
        BadManifest{"NoBar", "Main.exe 10 " + kDigest, L"Manifesto invalido na linha 1"},
        BadManifest{"OneBar", "Main.exe|10", L"Manifesto invalido na linha 1"},
        BadManifest{"LineCountIncludesCommentsAndBlanks", "# a\n\n# b\r\n\r\nMain.exe|10\n",
                    L"Manifesto invalido na linha 5"},
        BadManifest{"BlankBeforeHashIsARecord", " # not a comment\n", L"Manifesto invalido na linha 1"},
        BadManifest{"EmptyPath", "|10|" + kDigest, L"Caminho inseguro no manifesto: (linha 1)"},
        BadManifest{"InvalidUtf8Path", "Dados\xC3\x28.bmd|10|" + kDigest,
                    L"Caminho inseguro no manifesto: Dados\\xC3(.bmd (linha 1)"},
        BadManifest{"Latin1Path", "# a\nDados/caf\xE9.txt|10|" + kDigest,
                    L"Caminho inseguro no manifesto: Dados/caf\\xE9.txt (linha 2)"},
        BadManifest{"TruncatedSequenceAmongGoodOnes", "Dados/a\xC3\xA7\xE2\x82|10|" + kDigest,
                    L"Caminho inseguro no manifesto: Dados/a\u00E7\\xE2\\x82 (linha 1)"},
        BadManifest{"EncodedSurrogate", "x\xED\xA0\x80\x01|10|" + kDigest,
                    L"Caminho inseguro no manifesto: x\\xED\\xA0\\x80<U+0001> (linha 1)"},
        BadManifest{"ParentElement", "ok.bmd|1|" + kDigest + "\nData/../Main.exe|1|" + kDigest,
                    L"Caminho inseguro no manifesto: Data/../Main.exe (linha 2)"},
        BadManifest{"NulInPathIsSpelledOut", std::string("Main.exe\0|12|", 13) + std::string(64, '0'),
                    L"Caminho inseguro no manifesto: Main.exe<U+0000> (linha 1)"},
        BadManifest{"ControlCharactersAreSpelledOut", "Data/a\tb\x1F.bmd|1|" + kDigest,
                    L"Caminho inseguro no manifesto: Data/a<U+0009>b<U+001F>.bmd (linha 1)"},
        BadManifest{"PathFaultWinsOverSizeFault", "../Main.exe|abc|" + kDigest,
                    L"Caminho inseguro no manifesto: ../Main.exe (linha 1)"},
        BadManifest{"SizeLetters", "Main.exe|abc|" + kDigest, L"Tamanho invalido no manifesto, linha 1: Main.exe"},
        BadManifest{"SizeEmpty", "# x\nMain.exe||" + kDigest, L"Tamanho invalido no manifesto, linha 2: Main.exe"},
        BadManifest{"SizeSignOnly", "Main.exe| -|" + kDigest, L"Tamanho invalido no manifesto, linha 1: Main.exe"},
        BadManifest{"SizeTwoSigns", "Main.exe|+-5|" + kDigest, L"Tamanho invalido no manifesto, linha 1: Main.exe"},
        BadManifest{"SizeTwoToTheSixtyFour", "Main.exe|18446744073709551616|" + kDigest,
                    L"Tamanho invalido no manifesto, linha 1: Main.exe"},
        BadManifest{"SizeFaultWinsOverDigestFault", "Main.exe|x|zz", L"Tamanho invalido no manifesto, linha 1: Main.exe"},
        BadManifest{"SizeMinusOne", "Main.exe|-1|" + kDigest, L"Tamanho invalido no manifesto, linha 1: Main.exe"},
        BadManifest{"SizePlusSign", "Main.exe|+7|" + kDigest, L"Tamanho invalido no manifesto, linha 1: Main.exe"},
        BadManifest{"SizeTrailingLetters", "Main.exe|12abc|" + kDigest, L"Tamanho invalido no manifesto, linha 1: Main.exe"},
        BadManifest{"SizeLeadingBlanks", "Main.exe| \t 120|" + kDigest, L"Tamanho invalido no manifesto, linha 1: Main.exe"},
        BadManifest{"SizeTrailingBlank", "Main.exe|120 |" + kDigest, L"Tamanho invalido no manifesto, linha 1: Main.exe"},
        BadManifest{"SizeFullWidthDigits", "Main.exe|\xEF\xBC\x91|" + kDigest, L"Tamanho invalido no manifesto, linha 1: Main.exe"},
        BadManifest{"Digest63", "Main.exe|1|" + kDigest.substr(1), L"SHA-256 invalido no manifesto, linha 1: Main.exe"},
        BadManifest{"Digest65", "Main.exe|1|" + kDigest + "0", L"SHA-256 invalido no manifesto, linha 1: Main.exe"},
        BadManifest{"BlankBeforeDigest", "Main.exe|1| " + kDigest.substr(1), L"SHA-256 invalido no manifesto, linha 1: Main.exe"},
        BadManifest{"ThirdBar", "Main.exe|1|" + kDigest.substr(2) + "|0", L"SHA-256 invalido no manifesto, linha 1: Main.exe"},
        BadManifest{"NotHex", "Main.exe|1|" + std::string(63, 'a') + "g", L"SHA-256 invalido no manifesto, linha 1: Main.exe"},
        BadManifest{"OnlyOneCarriageReturnRemoved", "Main.exe|1|" + kDigest + "\r\r\n",
                    L"SHA-256 invalido no manifesto, linha 1: Main.exe"}),
    quorvel::test::CaseName());

struct SizeCase {
    const char* name;
    std::string field;
    std::uint64_t size;
};
void PrintTo(const SizeCase& value, std::ostream* out) { *out << value.name; }

class ParseManifestSize : public testing::TestWithParam<SizeCase> {};

TEST_P(ParseManifestSize, ReadsTheFieldAsDecimalDigits) {
    const Parsed parsed = Parse("Main.exe|" + GetParam().field + "|" + kDigest);
    ASSERT_TRUE(parsed.ok) << parsed.error;
    ASSERT_EQ(parsed.entries.size(), 1u);
    EXPECT_EQ(parsed.entries[0].size, GetParam().size);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseManifestSize,
    testing::Values(SizeCase{"Plain", "120", 120}, SizeCase{"Zero", "0", 0}, SizeCase{"LeadingZeros", "007", 7},
                    SizeCase{"Largest", "18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
                    SizeCase{"LargestWithLeadingZeros", "0018446744073709551615",
                             std::numeric_limits<std::uint64_t>::max()}),
    quorvel::test::CaseName());

struct PathCase {
    const char* name;
    std::wstring path;
};
void PrintTo(const PathCase& value, std::ostream* out) { *out << value.name; }

class UnsafeByRule : public testing::TestWithParam<PathCase> {};
class SafeByRule : public testing::TestWithParam<PathCase> {};

TEST_P(UnsafeByRule, IsRejected) { EXPECT_FALSE(IsSafeRelativePath(GetParam().path)); }
TEST_P(SafeByRule, IsAccepted) { EXPECT_TRUE(IsSafeRelativePath(GetParam().path)); }

INSTANTIATE_TEST_SUITE_P(
    Cases, UnsafeByRule,
    testing::Values(PathCase{"Empty", L""}, PathCase{"ParentInside", L"Data/../Main.exe"},
                    PathCase{"ParentBackslash", L"Data\\..\\Main.exe"}, PathCase{"ParentFirst", L"../Main.exe"},
                    PathCase{"ParentLast", L"Data/.."}, PathCase{"ParentAlone", L".."},
                    PathCase{"RootSlash", L"/Main.exe"}, PathCase{"RootBackslash", L"\\Main.exe"},
                    PathCase{"UncServer", L"\\\\server\\share\\Main.exe"}, PathCase{"DevicePrefix", L"\\\\?\\C:\\x"},
                    PathCase{"DriveRelative", L"C:Main.exe"}, PathCase{"DriveAbsolute", L"C:\\Main.exe"},
                    PathCase{"AnyCharacterBeforeColon", L"x:stream"}, PathCase{"ColonLater", L"Data:x"},
                    PathCase{"StreamOfAListedFile", L"Main.exe::$DATA"},
                    PathCase{"StreamOfTheSettings", L"LauncherOption.ini:hidden"},
                    PathCase{"Nul", std::wstring(L"Main.exe\0", 9)}, PathCase{"NulFirst", std::wstring(L"\0x", 2)},
                    PathCase{"Tab", L"Data/a\tb"}, PathCase{"LineFeed", L"a\nb"}, PathCase{"CarriageReturn", L"a\rb"},
                    PathCase{"Unit1F", L"a\x1F"}, PathCase{"TrailingSeparator", L"Data/"},
                    PathCase{"TrailingBackslash", L"Data\\x\\"}, PathCase{"TheFolderItself", L"."},
                    PathCase{"TheFolderItselfWithSlash", L"./"}, PathCase{"LastElementDot", L"Data/."},
                    PathCase{"DotAfterThreeDots", L"Data/.../."}, PathCase{"DotAfterBlankFolder", L"Data/x. /."},
                    PathCase{"SuperscriptCom1", L"COM\u00B9"}, PathCase{"SuperscriptCom2Lower", L"com\u00B2"},
                    PathCase{"SuperscriptCom3Extension", L"Data/Com\u00B3.txt"},
                    PathCase{"SuperscriptLpt1BlankExtension", L"a\\lPt\u00B9 .dat"},
                    PathCase{"SuperscriptLpt2AsFolder", L"LPT\u00B2/x.bmd"},
                    PathCase{"SuperscriptLpt3TrailingDot", L"lpt\u00B3."},
                    PathCase{"LongerThanAnyWindowsPath", std::wstring(32766, L'a') + L"/b"}),
    quorvel::test::CaseName());

INSTANTIATE_TEST_SUITE_P(
    Cases, SafeByRule,
    testing::Values(PathCase{"DotElement", L"./Main.exe"}, PathCase{"DoubleSeparator", L"Data//x.bmd"},
                    PathCase{"Backslashes", L"Data\\x.bmd"}, PathCase{"ThreeDots", L"..."},
                    PathCase{"DotsInName", L"a..b"}, PathCase{"OtherSuperscript", L"COM\u2074"},
                    PathCase{"SuperscriptInsideAName", L"COM\u00B9x"}, PathCase{"BlankBeforeDevice", L" COM\u00B9"},
                    PathCase{"Delete", L"a\x7F"}, PathCase{"DotFile", L"Data/.hidden"},
                    PathCase{"AsLongAsAWindowsPath", std::wstring(32765, L'a') + L"/b"}),
    quorvel::test::CaseName());

// Spellings the written rule lets through but that Windows folds into something that is not a
// file inside the client folder.
class OutsideAfterNormalising : public testing::TestWithParam<PathCase> {};

TEST_P(OutsideAfterNormalising, IsRefusedByTheParser) {
    ASSERT_TRUE(IsSafeRelativePath(GetParam().path));
    EXPECT_FALSE(IsInsideDirectory(kClient, GetParam().path));
    ManifestEntries entries;
    std::wstring error;
    EXPECT_FALSE(ParseManifest(WideToUtf8(GetParam().path) + "|1|" + kDigest, kClient, entries, error));
    EXPECT_EQ(error, L"Caminho inseguro no manifesto: " + GetParam().path + L" (linha 1)");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutsideAfterNormalising,
    testing::Values(PathCase{"ThreeDotsFoldToParent", L".../Main.exe"},
                    PathCase{"ThreeDotsDeeper", L"Data\\...\\...\\Main.exe"},
                    PathCase{"ParentWithTrailingSpace", L".. "}, PathCase{"DotSpaceDot", L". ."},
                    PathCase{"ThreeDotsNameTheFolderAbove", L"Data/..."},
                    PathCase{"BlankDotsNameTheFolderAbove", L"Data\\ .."},
                    PathCase{"ConsoleDevice", L"CON"}, PathCase{"NullDeviceInFolder", L"Data/NUL"},
                    PathCase{"SerialDevice", L"COM1"}),
    quorvel::test::CaseName());

class InsideAfterNormalising : public testing::TestWithParam<PathCase> {};

TEST_P(InsideAfterNormalising, IsAccepted) { EXPECT_TRUE(IsInsideDirectory(kClient, GetParam().path)); }

INSTANTIATE_TEST_SUITE_P(
    Cases, InsideAfterNormalising,
    testing::Values(PathCase{"Plain", L"Main.exe"}, PathCase{"Nested", L"Data/Local/x.bmd"},
                    PathCase{"TrailingDotDropped", L"Main.exe."}, PathCase{"FolderTrailingDot", L"Data./x.bmd"},
                    PathCase{"DotElement", L"./Main.exe"}, PathCase{"BlankThenDots", L" ../x.bmd"},
                    PathCase{"NonAscii", L"Dados/Ma\u00E7\u00E3.bmd"}),
    quorvel::test::CaseName());

TEST(IsInsideDirectory, PathsThatNameARootOrDriveAreNeverInside) {
    for (const wchar_t* path : {L"", L"\\x", L"/x", L"C:x", L"C:\\Jogos\\Quorvel Client\\x", L"\\\\srv\\s\\x"}) {
        EXPECT_FALSE(IsInsideDirectory(kClient, path)) << testing::PrintToString(std::wstring(path));
    }
}

// Windows reads a name up to U+0000, so "Main.exe" + U+0000 and its download file are one file.
TEST(IsInsideDirectory, ATargetThatIsItsOwnDownloadFileIsNeverInside) {
    EXPECT_FALSE(IsInsideDirectory(kClient, std::wstring(L"Main.exe\0", 9)));
    EXPECT_FALSE(IsInsideDirectory(kClient, std::wstring(L"Data/Main.exe\0.bmd", 18)));
    EXPECT_TRUE(IsInsideDirectory(kClient, L"Main.exe"));
}

// A file system that resolved the download file into another folder than its target (none is
// known to; the rule must not depend on it) or onto the target itself.
std::wstring DownloadElsewhere(std::wstring_view path) {
    std::wstring full(path);
    if (const std::size_t suffix = full.find(kTemporaryFileSuffix); suffix != std::wstring::npos) {
        full.insert(full.rfind(L'\\', suffix) + 1, L"Other\\");
    }
    return full;
}
std::wstring DownloadOntoTarget(std::wstring_view path) {
    std::wstring full(path);
    if (const std::size_t suffix = full.find(kTemporaryFileSuffix); suffix != std::wstring::npos) full.resize(suffix);
    return full;
}
std::wstring AsWritten(std::wstring_view path) { return std::wstring(path); }

TEST(IsInsideDirectory, TheDownloadFileMustLieBesideTheTargetAndDifferFromIt) {
    EXPECT_TRUE(IsInsideDirectory(L"C:\\Q", L"Data\\x.bmd", &AsWritten));
    EXPECT_FALSE(IsInsideDirectory(L"C:\\Q", L"Data\\x.bmd", &DownloadElsewhere));
    EXPECT_FALSE(IsInsideDirectory(L"C:\\Q", L"Data\\x.bmd", &DownloadOntoTarget));
}

TEST(IsInsideDirectory, FolderWithTrailingSeparatorOrAtADriveRootWorks) {
    EXPECT_TRUE(IsInsideDirectory(L"C:\\Jogos\\Quorvel Client\\", L"x.bmd"));
    EXPECT_TRUE(IsInsideDirectory(L"C:\\", L"x.bmd"));
    EXPECT_FALSE(IsInsideDirectory(L"C:\\", L"."));
}

}  // namespace
}  // namespace quorvel
