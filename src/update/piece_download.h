// A whole download of a big file as ranged pieces, so that no single answer carries 2^31 bytes
// (under Wine's WinHTTP an answer stops at 2,147,483,647) and a transfer that breaks off resumes
// where it stopped without the server naming a version of the file. The pieces go one after the
// other into one file sink, which hashes the bytes as they are written; the whole file's digest is
// checked by the caller at the end, so bytes of two versions of a file never pass.
#pragma once

#include <cstdint>
#include <string>

#include "net/http_get.h"
#include "net/transfer_sinks.h"

namespace quorvel {

// A file above this size is fetched as pieces of at most this size.
inline constexpr std::uint64_t kDownloadPieceBytes = 1ull << 30;

enum class PiecedDownload {
    Done,      // every piece in `sink`, finished; its size and digest are the caller's to check
    NoRanges,  // the server answered a piece with anything but exactly its bytes: fetch it whole
    Failed,    // `failure` says why
};

// The `size` bytes of `url` into `sink` as pieces of at most `pieceBytes`, each with `base`'s signals,
// retries and byte counter (which counts the whole file). A piece that breaks off is asked again for
// the bytes it still lacks. The sink may hold the file's first `from` bytes already (an earlier
// run's, FileSink::Continue): the pieces then start there.
PiecedDownload DownloadInPieces(HttpSession& session, const std::wstring& url, std::uint64_t size,
                                std::uint64_t pieceBytes, FileSink& sink, const TransferRequest& base,
                                TransferFailure& failure, std::uint64_t from = 0);

}  // namespace quorvel
