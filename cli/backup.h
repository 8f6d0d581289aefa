#pragma once

#include <string>

#include "cli/commands.h"

namespace kvnt::cli {

struct BackupOptions {
    std::string file;
};

struct RestoreOptions {
    std::string file;
    bool dryRun = false;      // read the meter and show the table; write nothing
    bool yes = false;         // write without asking
    bool calibration = false; // also write the file's calibration values to another meter
};

// Saves the meter's settings to FILE, replacing it atomically.
int runBackup(const LineOptions& line, const BackupOptions& options);
// Shows what will change, asks (or takes --yes), writes the changed settings, each echoed and read back.
int runRestore(const LineOptions& line, const RestoreOptions& options);

} // namespace kvnt::cli
