#include "update/progress_text.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace quorvel {

namespace {

constexpr std::uint64_t kMaximumHours = 99;

// Far above any real link, and low enough that every shown number converts to an integer exactly.
constexpr double kFastestShownMegabytes = 1e12;

// One decimal below 100 ("12,3"), whole above ("120"), both rounded down; `value` is finite and
// between 0 and kFastestShownMegabytes.
std::wstring ShortNumber(double value) {
    if (value < 100.0) {
        const auto tenths = static_cast<std::uint64_t>(std::floor(value * 10.0));
        return std::to_wstring(tenths / 10) + L"," + std::to_wstring(tenths % 10);
    }
    return GroupThousands(static_cast<std::uint64_t>(std::floor(value)));
}

std::wstring Falta(std::uint64_t leadingNumber) { return leadingNumber == 1 ? L"falta " : L"faltam "; }

}  // namespace

std::int32_t DownloadPercent(std::uint64_t received, std::uint64_t total) {
    if (total == 0) return 0;
    received = std::min(received, total);
    // Exact in 64 bits for anything below 184 PB; a larger total falls back to dividing first.
    const std::uint64_t percent = total <= UINT64_MAX / 100 ? received * 100 / total : received / (total / 100);
    return static_cast<std::int32_t>(std::min<std::uint64_t>(percent, 99));
}

std::wstring GroupThousands(std::uint64_t value) {
    std::wstring digits = std::to_wstring(value);
    for (std::size_t i = digits.size(); i > 3; i -= 3) digits.insert(i - 3, 1, L'.');
    return digits;
}

std::wstring CheckProgressText(std::uint64_t checked, std::uint64_t total) {
    return L"Verificando arquivos... (" + GroupThousands(checked) + L" de " + GroupThousands(total) + L")";
}

std::wstring TransferRateText(double bytesPerSecond) {
    // Not a number counts as nothing received; anything faster than the largest shown rate is shown
    // as that, before a conversion to an integer could overflow.
    const double rate = std::isnan(bytesPerSecond) ? 0.0 : std::max(bytesPerSecond, 0.0);
    const double kilobytes = rate / 1024.0;
    if (kilobytes < 1024.0) return ShortNumber(kilobytes) + L" KB/s";
    return ShortNumber(std::min(kilobytes / 1024.0, kFastestShownMegabytes)) + L" MB/s";
}

std::wstring ByteSizeText(std::uint64_t bytes) {
    static constexpr const wchar_t* kUnits[] = {L"KB", L"MB", L"GB", L"TB"};
    // Tenths of the unit, rounded up.
    std::uint64_t unit = 1024;
    std::size_t index = 0;
    while (index + 1 < std::size(kUnits) && bytes >= unit * 1000) {
        unit *= 1024;
        ++index;
    }
    const std::uint64_t tenths = std::max<std::uint64_t>(1, (bytes / unit) * 10 + ((bytes % unit) * 10 + unit - 1) / unit);
    const std::uint64_t whole = tenths / 10;
    if (whole >= 100 || tenths % 10 == 0) return GroupThousands((tenths + 9) / 10) + L" " + kUnits[index];
    return std::to_wstring(whole) + L"," + std::to_wstring(tenths % 10) + L" " + kUnits[index];
}

std::wstring TimeLeftText(std::uint64_t seconds) {
    if (seconds < 60) {
        const std::uint64_t shown = std::max<std::uint64_t>(seconds, 1);
        return Falta(shown) + std::to_wstring(shown) + L" s";
    }
    const std::uint64_t minutes = seconds / 60 + (seconds % 60 != 0 ? 1 : 0);
    if (minutes < 60) return Falta(minutes) + std::to_wstring(minutes) + L" min";
    const std::uint64_t hours = minutes / 60;
    if (hours > kMaximumHours) return L"faltam mais de " + std::to_wstring(kMaximumHours) + L" h";
    std::wstring text = Falta(hours) + std::to_wstring(hours) + L" h";
    if (minutes % 60 != 0) text += L" " + std::to_wstring(minutes % 60) + L" min";
    return text;
}

std::wstring TransferDetailText(double bytesPerSecond, std::uint64_t bytesLeft) {
    if (!(bytesPerSecond >= 1.0)) return L"";
    std::wstring text = TransferRateText(bytesPerSecond);
    if (bytesLeft == 0) return text;
    const double seconds = std::ceil(static_cast<double>(bytesLeft) / bytesPerSecond);
    // Far beyond what TimeLeftText shows in full; keeps the conversion defined.
    const double capped = std::min(seconds, 1e9);
    return text + L", " + TimeLeftText(static_cast<std::uint64_t>(capped));
}

namespace {

// A cut must not fall between the halves of a surrogate pair.
bool IsTrailSurrogate(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

std::wstring EndOf(const std::wstring& text, std::size_t length) {
    std::size_t from = text.size() - std::min(length, text.size());
    if (from < text.size() && IsTrailSurrogate(text[from])) ++from;
    return text.substr(from);
}

std::wstring StartOf(const std::wstring& text, std::size_t length) {
    std::size_t to = std::min(length, text.size());
    if (to > 0 && to < text.size() && IsTrailSurrogate(text[to])) --to;
    return text.substr(0, to);
}

}  // namespace

std::wstring ShortenPathInTheMiddle(const std::wstring& path, std::size_t length) {
    static const std::wstring kEllipsis = L"...";
    if (path.size() <= length) return path;
    if (length <= kEllipsis.size()) return StartOf(kEllipsis, length);
    const std::size_t separator = path.find_last_of(L"/\\");
    const std::wstring name = separator == std::wstring::npos ? path : path.substr(separator);
    if (name.size() + kEllipsis.size() >= length) return kEllipsis + EndOf(name, length - kEllipsis.size());
    return StartOf(path, length - kEllipsis.size() - name.size()) + kEllipsis + name;
}

std::wstring StatusLineText(const std::wstring& message, const std::wstring& detail, const std::wstring& path,
                            const StatusLineFits& fits) {
    const std::wstring separator = detail.empty() ? std::wstring() : std::wstring(L" - ");
    const auto line = [&](const std::wstring& shown) { return shown + separator + detail; };
    if (fits(line(message))) return line(message);
    const std::size_t at = path.empty() ? std::wstring::npos : message.find(path);
    if (at != std::wstring::npos) {
        const std::wstring head = message.substr(0, at);
        const std::wstring tail = message.substr(at + path.size());
        // The longest shortening that fits: the line's width grows with the characters kept.
        std::size_t low = 0;
        std::size_t high = path.size();
        std::optional<std::wstring> best;
        while (low <= high) {
            const std::size_t middle = low + (high - low) / 2;
            const std::wstring candidate = line(head + ShortenPathInTheMiddle(path, middle) + tail);
            if (fits(candidate)) {
                best = candidate;
                low = middle + 1;
            } else {
                if (middle == 0) break;
                high = middle - 1;
            }
        }
        if (best && best->size() > line(head + tail).size() + 3) return *best;
        // No room for any of the file: what is said of it, then the detail alone.
        std::wstring rest = tail;
        while (!rest.empty() && rest.front() == L' ') rest.erase(rest.begin());
        if (!rest.empty() && fits(line(rest))) return line(rest);
    }
    if (detail.empty()) return message;
    if (fits(detail)) return detail;
    // Too narrow even for the detail: it goes first so that its start stays readable.
    return detail + separator + message;
}

std::wstring StatusLineText(const std::wstring& message, const std::wstring& detail, std::size_t budget) {
    if (detail.empty()) return message;
    const std::wstring separator = L" - ";
    const std::size_t reserved = separator.size() + detail.size();
    if (message.size() + reserved <= budget) return message + separator + detail;

    static constexpr std::wstring_view kEllipsis = L"...";
    const std::size_t colon = message.find(L": ");
    const std::size_t head = colon == std::wstring::npos ? 0 : colon + 2;
    const std::size_t minimumTail = 8;
    if (budget < reserved + head + kEllipsis.size() + minimumTail) {
        // No useful room for any of the message: the detail goes first so it stays readable.
        return detail + separator + message;
    }
    std::size_t tail = budget - reserved - head - kEllipsis.size();
    // A cut between the two halves of a surrogate pair would leave half a character: drop it whole.
    const wchar_t first = message[message.size() - tail];
    if (first >= 0xDC00 && first <= 0xDFFF) --tail;
    return message.substr(0, head) + std::wstring(kEllipsis) + message.substr(message.size() - tail) + separator +
           detail;
}

void TransferRateMeter::Add(Clock::time_point when, std::uint64_t receivedSoFar) {
    // A count that goes back (a transfer started over) restarts the measurement.
    if (!samples_.empty() && (receivedSoFar < samples_.back().received || when < samples_.back().when)) {
        samples_.clear();
    }
    samples_.push_back(Sample{when, receivedSoFar});
    // Keep one sample older than the window, so the span stays close to the window's length.
    while (samples_.size() > 2 && when - samples_[1].when >= kWindow) samples_.pop_front();
}

double TransferRateMeter::BytesPerSecond() const {
    if (samples_.size() < 2) return 0.0;
    const auto span = samples_.back().when - samples_.front().when;
    if (span < kMinimumSpan) return 0.0;
    const double seconds = std::chrono::duration<double>(span).count();
    return static_cast<double>(samples_.back().received - samples_.front().received) / seconds;
}

}  // namespace quorvel
