#pragma once

#include <optional>
#include <string>

#include "control/io/port_failure.h"
#include "control/io/port_lookup.h"

namespace kvnt::io {

// One port failure with what the user can do about it, as facts both faces put into their words: the
// window's port advice and kvnt's messages. Looked up once, here, so that the two name the same group,
// the same holder and the same way out.
struct PortProblem {
    PortFailure failure = PortFailure::None;
    bool lost = false;  // the device went away while open
    std::string device; // the device opened or looked at
    // PermissionDenied on a system with device groups: the group to join, "dialout" when the device's
    // cannot be told. Empty on Windows.
    std::string group;
    // The device is root's own: no group grants it until an administrator gives it to `group`.
    bool rootOnly = false;
    std::optional<LockHolder> holder; // Busy: who holds the device, when its lock file says
    std::string systemText;           // the system's words, for Other
};

// An open of `device` that failed with `failure`. `group` empty: looked up.
PortProblem openProblem(PortFailure failure, const std::string& device, std::string systemText = {},
                        std::string group = {});
// `device` went away while open.
PortProblem lossProblem(const std::string& device);

// "sudo usermod -aG GROUP", the start of the command that adds the user to the group.
std::string joinGroupCommand(const std::string& group);

} // namespace kvnt::io
