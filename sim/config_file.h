#pragma once

#include <string>

namespace kvnt::sim {

// Sets COM<com>=<device> in the [Ports] section of DIR/KVNT_B2/kvnt-host.conf, creating the folders,
// the file and the section as needed; every other line stays as it was, in its order.
// Returns an empty text on success, otherwise what went wrong.
std::string pointPortAt(const std::string& configDir, int com, const std::string& device);

// The file's new text: `text` with the COM line set (pure, for tests).
std::string withPortLine(const std::string& text, int com, const std::string& device);

} // namespace kvnt::sim
