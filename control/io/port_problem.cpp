#include "control/io/port_problem.h"

#include <utility>

namespace kvnt::io {
namespace {

// The group serial ports belong to on the systems that have it (Debian, Ubuntu, Fedora).
constexpr const char* kSerialGroup = "dialout";

} // namespace

PortProblem openProblem(PortFailure failure, const std::string& device, std::string systemText,
                        std::string group) {
    PortProblem problem;
    problem.failure = failure;
    problem.device = device;
    switch (failure) {
    case PortFailure::PermissionDenied:
#ifndef _WIN32
        if (group.empty()) group = deviceGroup(device);
        if (group.empty()) group = kSerialGroup;
        // Joining root's group to reach one port would hand the user every file of that group.
        if (group == "root") {
            problem.rootOnly = true;
            group = kSerialGroup;
        }
        problem.group = std::move(group);
#else
        (void)group; // a COM port has no group
#endif
        break;
    case PortFailure::Busy:
        problem.holder = lockHolder(device);
        break;
    case PortFailure::Other:
        problem.systemText = std::move(systemText);
        break;
    case PortFailure::None:
    case PortFailure::NoSuchDevice:
        break;
    }
    return problem;
}

PortProblem lossProblem(const std::string& device) {
    PortProblem problem;
    problem.failure = PortFailure::NoSuchDevice;
    problem.lost = true;
    problem.device = device;
    return problem;
}

std::string joinGroupCommand(const std::string& group) {
    return "sudo usermod -aG " + group;
}

} // namespace kvnt::io
