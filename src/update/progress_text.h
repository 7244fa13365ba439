// What the update run tells the player while it works: the bar's percentage by bytes, the check
// phase's count, the transfer speed and time left, and the one status line built from them. All pure,
// so tests call them with values.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

namespace quorvel {

// Bytes received of all bytes to download, rounded down; 99 at most, because 100 belongs to the
// run's final report alone.
std::int32_t DownloadPercent(std::uint64_t received, std::uint64_t total);

// 1234567 -> "1.234.567" (Portuguese thousands separator).
std::wstring GroupThousands(std::uint64_t value);

// "Verificando arquivos... (1.234 de 3.404)"
std::wstring CheckProgressText(std::uint64_t checked, std::uint64_t total);

// "850 KB/s", "12,3 MB/s", "120 MB/s" (units of 1024).
std::wstring TransferRateText(double bytesPerSecond);

// "850 KB", "12,3 MB", "1,2 GB" (units of 1024, rounded up so a shortfall is never understated).
std::wstring ByteSizeText(std::uint64_t bytes);

// "falta 1 s", "faltam 40 s", "faltam 2 min", "faltam 1 h 5 min": whole units rounded up, so the
// estimate does not run out before the download does.
std::wstring TimeLeftText(std::uint64_t seconds);

// "12,3 MB/s, faltam 2 min", or empty while the rate is unknown.
std::wstring TransferDetailText(double bytesPerSecond, std::uint64_t bytesLeft);

// Characters that fit the status area (370 pixels of the window's 14-pixel text) with some room.
inline constexpr std::size_t kStatusLineCharacters = 56;

// The status line for a report: the message, and after it the detail when there is one. A message
// too long to leave the detail room is shortened in the middle with "...", keeping its start
// ("Atualizando: ") and the end of the path.
std::wstring StatusLineText(const std::wstring& message, const std::wstring& detail,
                            std::size_t budget = kStatusLineCharacters);

// Whether a line fits the status area as the window draws it.
using StatusLineFits = std::function<bool(const std::wstring& line)>;

// The same with the part of `message` that names a file: when the line does not fit, only `path`
// is shortened, in the middle, keeping the file's own name as long as any room is left for it;
// the rest of the message (a reused share after the path) and the detail stay whole. With no room
// for any of the file, the rest of the message and the detail; then the detail alone.
std::wstring StatusLineText(const std::wstring& message, const std::wstring& detail, const std::wstring& path,
                            const StatusLineFits& fits);

// "Data/Local/.../Guerreiro.bmd": `path` in at most `length` characters, its start and its file
// name around "..."; once the name alone does not fit, "..." and the name's end.
std::wstring ShortenPathInTheMiddle(const std::wstring& path, std::size_t length);

// The transfer speed over the last few seconds, from samples of the bytes received so far.
class TransferRateMeter {
public:
    using Clock = std::chrono::steady_clock;

    void Add(Clock::time_point when, std::uint64_t receivedSoFar);
    // Bytes per second over the samples kept, or 0 while they span less than a second.
    double BytesPerSecond() const;

    static constexpr std::chrono::milliseconds kWindow{5000};
    static constexpr std::chrono::milliseconds kMinimumSpan{1000};

private:
    struct Sample {
        Clock::time_point when;
        std::uint64_t received;
    };
    std::deque<Sample> samples_;
};

}  // namespace quorvel
