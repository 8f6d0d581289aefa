#pragma once

#include <optional>
#include <string>
#include <string_view>

// File I/O for the tools' files. The rest of meter/ does none.
namespace kvnt::meter {

// Replaces `path` with `contents` so that a crash at any moment leaves the old file or the new one,
// never part of either: a temporary file in the same folder, flushed to the disk, then renamed over.
// The folder must exist. On failure "" is not returned: the reason in words is, and `path` is unchanged.
std::string writeFileAtomically(const std::string& path, std::string_view contents);

// The whole file; nothing when it cannot be read or is larger than `maxBytes`.
std::optional<std::string> readWholeFile(const std::string& path, std::size_t maxBytes, std::string& error);

} // namespace kvnt::meter
