#pragma once

#include <optional>
#include <string>

#include "control/io/port_failure.h"

namespace kvnt::io {

// What the system says about a serial device, asked without opening it: one lookup for the window, its
// port dialog and kvnt.

// The group that owns the device node (`dialout`, `uucp`), its number where the group has no name;
// empty when it cannot be told (no such node, or Windows, which gives COM ports no groups).
std::string deviceGroup(const std::string& path);

// The link in `folder` whose target is `device` (both resolved): its stable name under by-id. Empty
// when none is.
std::string byIdNameFor(const std::string& device, const std::string& folder = "/dev/serial/by-id");

// Whoever holds the device by its lock file (LCK..<name> in a lock folder, the name the device's path
// below /dev with / as _, its first line the pid), which every program that opens serial ports through
// Qt or UUCP's rules writes.
struct LockHolder {
    long pid = 0;
    std::string program; // as /proc shows it, else as the lock file names it; may be empty
};
std::optional<LockHolder> lockHolder(const std::string& device);

// Why the device cannot be opened as far as a look without opening tells: no such device, not
// permitted, or another failure with the system's words. None when it looks openable (it may still be
// held by another program). Asked before an open, since an open reports a refusal and a device held by
// someone else alike.
struct DeviceLook {
    PortFailure failure = PortFailure::None;
    std::string systemText; // the system's words for the failure
};
DeviceLook lookBeforeOpen(const std::string& path);

} // namespace kvnt::io
