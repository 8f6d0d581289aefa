#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kvnt::sim {

// What pointing a COM port at the simulator changed, so that it can be put back when it ends.
struct PortEdit {
    std::string file; // empty: nothing was changed
    bool fileExisted = false;
    std::string before;                      // the whole file before, byte for byte
    std::string written;                     // the whole file as written
    std::string entry;                       // the line set, without its line end: "COM1=/dev/pts/7"
    std::optional<std::string> previousLine; // the line it replaced, exactly; none: it was added
    bool addedSection = false;               // [Ports] was added for it
    bool addedBlankLine = false;             // ... after a blank line added before it
    bool addedLineEnd = false;               // the file's last line had no line end, and got one
    std::vector<std::string> createdFolders; // outermost first
};

// Sets COM<com>=<device> in the [Ports] section of DIR/KVNT_B2/kvnt-host.conf, creating the folders,
// the file and the section as needed; every other byte stays as it was. Returns an empty text on
// success, otherwise what went wrong; `edit` says what was changed.
std::string pointPortAt(const std::string& configDir, int com, const std::string& device, PortEdit& edit);

// Undoes pointPortAt: the file as it was when nobody else changed it meanwhile, else only the COM line
// put back (or removed, with the section it came with); a file or folders it created are removed.
// A COM line that someone else has changed since is left alone. Returns what went wrong, if anything.
std::string restorePort(const PortEdit& edit);

// The file's new text: `text` with the COM line set (pure, for tests); `edit` gets what changed.
std::string withPortLine(const std::string& text, int com, const std::string& device, PortEdit& edit);
std::string withPortLine(const std::string& text, int com, const std::string& device);
// `text` with the line `edit` set put back as it was (pure, for tests).
std::string withoutPortLine(const std::string& text, const PortEdit& edit);

} // namespace kvnt::sim
