// The texts and figures of the update's progress reports, from values.
#include "update/progress_text.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "util/text.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

TEST(DownloadPercent, CountsBytesRoundsDownAndLeavesOneHundredToTheEnd) {
    struct Case {
        std::uint64_t received;
        std::uint64_t total;
        std::int32_t percent;
    };
    const std::vector<Case> cases = {
        {0, 0, 0},
        {0, 63, 0},
        {25, 63, 39},
        {44, 63, 69},
        {62, 63, 98},
        {63, 63, 99},
        {70, 63, 99},  // a server that sends too much does not push the bar past the end
        {1, 3, 33},
        {999, 1000, 99},
        {(5ull << 40) - 1, 10ull << 40, 49},  // 10 TiB: no overflow in the product
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DownloadPercent(c.received, c.total), c.percent) << c.received << " of " << c.total;
    }
}

TEST(ProgressText, CheckCountUsesThePortugueseThousandsSeparator) {
    struct Case {
        std::uint64_t checked;
        std::uint64_t total;
        const wchar_t* text;
    };
    const std::vector<Case> cases = {
        {0, 1, L"Verificando arquivos... (0 de 1)"},
        {999, 1000, L"Verificando arquivos... (999 de 1.000)"},
        {1234, 3404, L"Verificando arquivos... (1.234 de 3.404)"},
        {100000, 1234567, L"Verificando arquivos... (100.000 de 1.234.567)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CheckProgressText(c.checked, c.total), c.text);
    }
}

TEST(ProgressText, RateShowsOneDecimalBelowOneHundredAndWholeAbove) {
    struct Case {
        double bytesPerSecond;
        const wchar_t* text;
    };
    const std::vector<Case> cases = {
        {0, L"0,0 KB/s"},
        {512, L"0,5 KB/s"},
        {10 * 1024 + 1000, L"10,9 KB/s"},
        {850 * 1024, L"850 KB/s"},
        {1023.99 * 1024, L"1.023 KB/s"},
        {1024 * 1024, L"1,0 MB/s"},
        {12.39 * 1024 * 1024, L"12,3 MB/s"},
        {99.99 * 1024 * 1024, L"99,9 MB/s"},
        {120.7 * 1024 * 1024, L"120 MB/s"},
        {2500.0 * 1024 * 1024, L"2.500 MB/s"},
        {-5, L"0,0 KB/s"},
        // Beyond any link: shown at the largest rate, never converted past an integer's range.
        {1e30, L"1.000.000.000.000 MB/s"},
        {std::numeric_limits<double>::infinity(), L"1.000.000.000.000 MB/s"},
        {std::numeric_limits<double>::quiet_NaN(), L"0,0 KB/s"},
        {-std::numeric_limits<double>::infinity(), L"0,0 KB/s"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TransferRateText(c.bytesPerSecond), c.text) << c.bytesPerSecond;
    }
}

TEST(ProgressText, ByteSizesRoundUpSoAShortfallIsNeverUnderstated) {
    const struct {
        std::uint64_t bytes;
        const wchar_t* text;
    } cases[] = {
        {0, L"0,1 KB"},  // something is missing, however little
        {1, L"0,1 KB"},
        {1024, L"1 KB"},
        {1025, L"1,1 KB"},
        {850 * 1024, L"850 KB"},
        {999 * 1024 + 1, L"1.000 KB"},
        {1000 * 1024, L"1 MB"},  // not "1.000 KB"
        {12 * 1024 * 1024 + 300 * 1024, L"12,3 MB"},
        {1024ull * 1024 * 1024 + 1, L"1,1 GB"},
        {5ull * 1024 * 1024 * 1024 * 1024, L"5 TB"},
    };
    for (const auto& c : cases) EXPECT_EQ(ByteSizeText(c.bytes), c.text) << c.bytes;
}

TEST(ProgressText, TimeLeftRoundsUpToWholeUnitsWithSingularForOne) {
    struct Case {
        std::uint64_t seconds;
        const wchar_t* text;
    };
    const std::vector<Case> cases = {
        {0, L"falta 1 s"},          {1, L"falta 1 s"},         {2, L"faltam 2 s"},
        {59, L"faltam 59 s"},       {60, L"falta 1 min"},      {61, L"faltam 2 min"},
        {119, L"faltam 2 min"},     {3540, L"faltam 59 min"},  {3541, L"falta 1 h"},
        {3600, L"falta 1 h"},       {3601, L"falta 1 h 1 min"}, {3900, L"falta 1 h 5 min"},
        {7200, L"faltam 2 h"},      {99 * 3600, L"faltam 99 h"}, {99 * 3600 + 1, L"faltam 99 h 1 min"},
        {100 * 3600, L"faltam mais de 99 h"},
        {UINT64_MAX, L"faltam mais de 99 h"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TimeLeftText(c.seconds), c.text) << c.seconds;
    }
}

TEST(ProgressText, DetailJoinsRateAndTimeLeftAndIsEmptyWhileTheRateIsUnknown) {
    struct Case {
        double bytesPerSecond;
        std::uint64_t bytesLeft;
        const wchar_t* text;
    };
    const std::vector<Case> cases = {
        {0, 1000, L""},
        {0.5, 1000, L""},
        {12.3 * 1024 * 1024 + 1, 1289748480, L"12,3 MB/s, faltam 2 min"},  // 100 s at that rate
        {1024 * 1024, 1, L"1,0 MB/s, falta 1 s"},
        {1024 * 1024, 0, L"1,0 MB/s"},
        {1, UINT64_MAX, L"0,0 KB/s, faltam mais de 99 h"},
        {1e30, UINT64_MAX, L"1.000.000.000.000 MB/s, falta 1 s"},
        {std::numeric_limits<double>::infinity(), 1000, L"1.000.000.000.000 MB/s, falta 1 s"},
        {std::numeric_limits<double>::quiet_NaN(), 1000, L""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TransferDetailText(c.bytesPerSecond, c.bytesLeft), c.text);
    }
}

TEST(ProgressText, StatusLineFitsTheStatusAreaAndKeepsTheDetailReadable) {
    const std::wstring detail = L"12,3 MB/s, faltam 2 min";
    struct Case {
        std::wstring message;
        std::wstring detail;
        std::wstring line;
    };
    const std::vector<Case> cases = {
        {L"Atualizando: Main.exe", L"", L"Atualizando: Main.exe"},
        {L"Atualizando: Main.exe", detail, L"Atualizando: Main.exe - 12,3 MB/s, faltam 2 min"},
        {L"Atualizando: Data/Local/Texturas/Personagens/Guerreiro.bmd", L"",
         L"Atualizando: Data/Local/Texturas/Personagens/Guerreiro.bmd"},
        {L"Atualizando: Data/Local/Texturas/Personagens/Guerreiro.bmd", detail,
         L"Atualizando: .../Guerreiro.bmd - 12,3 MB/s, faltam 2 min"},
        {L"Uma mensagem comprida sem dois pontos para cortar no meio", detail,
         L"... pontos para cortar no meio - 12,3 MB/s, faltam 2 min"},
        // The cut would fall inside the emoji's surrogate pair: the whole emoji goes.
        {L"Atualizando: Data/Local/Texturas/\U0001F600Guerreiro.bmd", detail,
         L"Atualizando: ...Guerreiro.bmd - 12,3 MB/s, faltam 2 min"},
        {L"Atualizando: Data/Local/Texturas/\U0001F600uerreiro.bmd", detail,
         L"Atualizando: ...\U0001F600uerreiro.bmd - 12,3 MB/s, faltam 2 min"},
    };
    for (const Case& c : cases) {
        const std::wstring line = StatusLineText(c.message, c.detail);
        EXPECT_EQ(line, c.line) << WideToUtf8(c.message);
        if (!c.detail.empty()) {
            EXPECT_LE(line.size(), kStatusLineCharacters) << WideToUtf8(line);
        }
    }
    // No room at all for the message: the detail comes first, where the end ellipsis cannot reach it.
    EXPECT_EQ(StatusLineText(L"Atualizando: Main.exe", detail, 20), detail + L" - Atualizando: Main.exe");
}

TEST(ProgressText, AStatusLineTooLongShortensOnlyThePathAndKeepsTheShareAndTheDetail) {
    const std::wstring detail = L"2,0 MB/s, faltam 30 s";
    const std::wstring path = L"Data/Local/Texturas/Personagens/Guerreiro.bmd";
    const std::wstring patched = L"Atualizando: " + path + L" (62% reaproveitado)";
    struct Case {
        std::wstring message;
        std::size_t width;  // characters the line may take
        std::wstring line;
    };
    const std::vector<Case> cases = {
        {L"Atualizando: " + path, 200, L"Atualizando: " + path + L" - " + detail},
        {L"Atualizando: " + path, 60, L"Atualizando: Data/L.../Guerreiro.bmd - " + detail},
        // Once the name alone does not fit, the end of the name.
        {L"Atualizando: " + path, 50, L"Atualizando: ...rreiro.bmd - " + detail},
        {L"Atualizando: " + path, 45, L"Atualizando: ...o.bmd - " + detail},
        {patched, 80, L"Atualizando: Data/L.../Guerreiro.bmd (62% reaproveitado) - " + detail},
        {patched, 70, L"Atualizando: ...rreiro.bmd (62% reaproveitado) - " + detail},
        // No room for any of the file: the share and the detail, then the detail alone.
        {patched, 55, L"(62% reaproveitado) - " + detail},
        {patched, 25, detail},
    };
    for (const Case& c : cases) {
        const auto fits = [&c](const std::wstring& line) { return line.size() <= c.width; };
        const std::wstring line = StatusLineText(c.message, detail, path, fits);
        EXPECT_EQ(line, c.line) << c.width;
        EXPECT_LE(line.size(), c.width);
    }
}

TEST(TransferRateMeter, MeasuresOverTheLastSecondsAndRestartsWhenTheCountGoesBack) {
    using Clock = TransferRateMeter::Clock;
    const Clock::time_point t0{};
    struct Sample {
        std::chrono::milliseconds at;
        std::uint64_t received;
    };
    struct Case {
        const char* name;
        std::vector<Sample> samples;
        double bytesPerSecond;
    };
    const std::vector<Case> cases = {
        {"nothing yet", {}, 0},
        {"one sample", {{0ms, 0}}, 0},
        {"less than a second", {{0ms, 0}, {900ms, 9000}}, 0},
        {"one second", {{0ms, 0}, {1000ms, 5000}}, 5000},
        {"steady", {{0ms, 0}, {1000ms, 1000}, {2000ms, 2000}, {3000ms, 3000}}, 1000},
        // Only the last five seconds count: a fast start no longer lifts a slow end.
        {"window", {{0ms, 0}, {1000ms, 100000}, {7000ms, 106000}, {8000ms, 107000}}, 1000},
        {"count goes back", {{0ms, 0}, {2000ms, 50000}, {2500ms, 100}, {3500ms, 2100}}, 2000},
    };
    for (const Case& c : cases) {
        TransferRateMeter meter;
        for (const Sample& s : c.samples) meter.Add(t0 + s.at, s.received);
        EXPECT_DOUBLE_EQ(meter.BytesPerSecond(), c.bytesPerSecond) << c.name;
    }
}

}  // namespace
}  // namespace quorvel
