// Where the tool reads a manifest from, and the one text rule it adds to the launcher's parser:
// the launcher strips a single byte order mark, so a second one would be read as part of the
// first line; the tool refuses such a file instead of reading it another way.
#pragma once

#include "platform.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::tool {

// True for a site address (https:// or http://), as against a manifest file or folder on disk.
bool IsSiteUrl(const std::string& source);

// Empty, or why the launcher would read these bytes otherwise than they look.
std::string ByteOrderMarkProblem(std::string_view manifest);

// `source` is a site URL (https:// or http://, the manifest `name` under it), a folder holding
// `name`, or a manifest file. `where` names what was read (the URL or the file).
bool ReadManifestSource(const std::string& source, const std::string& name, const TransferOptions& transfer,
                        std::string& bytes, std::string& where, std::string& error);

// A file published beside the manifest that `source` names: `relativePath` (UTF-8, as its manifest
// line writes it) under the site URL, or under the folder that holds the manifest file. `where`
// names what was read. More than `maxBytes` is refused unread.
bool ReadBesideManifest(const std::string& source, const std::string& relativePath, std::uint64_t maxBytes,
                        const TransferOptions& transfer, std::string& bytes, std::string& where, std::string& error);

// The size of the signature published with the manifest that `source` names (`name`.sig under a
// site or folder, FILE.sig beside a manifest file); nothing when there is none.
std::optional<std::uint64_t> SignatureSizeBeside(const std::string& source, const std::string& name,
                                                 const TransferOptions& transfer);

// The local file at `relativePath` beside the manifest that `source` names; empty for a site URL.
std::filesystem::path LocalFileBesideManifest(const std::string& source, const std::string& relativePath);

}  // namespace quorvel::tool
