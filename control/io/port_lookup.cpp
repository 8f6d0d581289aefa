/*
 * Answers questions about a serial device without opening it: its owning group, its stable link
 * name, the holder of its lock file and whether an open would be refused. The functions share no
 * state and need no order of calls. Lookups that find nothing return an empty result; only the
 * look before an open gives a reason.
 */
#include "control/io/port_lookup.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "control/io/port_name.h"

#ifndef _WIN32
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace kvnt::io {

std::string deviceGroup(const std::string& path) {
#ifndef _WIN32
    struct stat info {};
    if (!isDevicePath(path) || ::stat(path.c_str(), &info) != 0) return {};
    // getgrgid_r: the window's port dialog and kvnt's threads may look at once.
    group entry{};
    group* found = nullptr;
    char buffer[4096];
    // A gid without an entry also returns 0, with `found` left null, so both are tested before
    // falling back to the number.
    if (::getgrgid_r(info.st_gid, &entry, buffer, sizeof buffer, &found) == 0 && found && found->gr_name)
        return found->gr_name;
    return std::to_string(info.st_gid);
#else
    (void)path;
    return {};
#endif
}

std::string byIdNameFor(const std::string& device, const std::string& folder) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path target = fs::canonical(device, error);
    if (error) return {};
    std::vector<fs::path> links;
    for (const auto& entry : fs::directory_iterator(folder, error)) links.push_back(entry.path());
    // Directory order is unspecified; sorted, the same link wins each time when several lead to
    // one device.
    std::sort(links.begin(), links.end());
    for (const fs::path& link : links) {
        // Each call resets `error`, so a dangling link is passed over without ending the search.
        const fs::path resolved = fs::canonical(link, error);
        if (!error && resolved == target) return fs::absolute(link, error).lexically_normal().string();
    }
    return {};
}

std::optional<LockHolder> lockHolder(const std::string& device) {
#ifndef _WIN32
    // Resolved first, so a by-id link to /dev/ttyUSB0 looks for LCK..ttyUSB0; /dev/pts/3 becomes
    // LCK..pts_3.
    std::string name = deviceItself(device);
    if (name.starts_with("/dev/")) name.erase(0, 5);
    std::replace(name.begin(), name.end(), '/', '_');
    for (const char* folder : {"/run/lock", "/var/lock", "/var/lock/lockdev", "/var/spool/locks",
                               "/var/spool/uucp", "/etc/locks", "/tmp", "/var/tmp"}) {
        std::ifstream lock(std::string(folder) + "/LCK.." + name);
        std::string pidText, program;
        if (!lock || !std::getline(lock, pidText)) continue;
        std::getline(lock, program);
        // The pid may be padded with leading spaces: "      1234" is read as 1234.
        const auto begin = pidText.find_first_not_of(' ');
        if (begin == std::string::npos) continue;
        pidText.erase(0, begin);
        // At most nine digits: no pid is longer, and a longer text is no pid.
        if (pidText.empty() || pidText.size() > 9 ||
            pidText.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream comm("/proc/" + pidText + "/comm");
        std::string running;
        if (comm && std::getline(comm, running) && !running.empty()) program = running;
        // Nine digits fit even a 32-bit long, so stol cannot throw here.
        return LockHolder{std::stol(pidText), program};
    }
#else
    (void)device; // Windows keeps no lock files: the open itself is exclusive
#endif
    return std::nullopt;
}

DeviceLook lookBeforeOpen(const std::string& path) {
    if (!isDevicePath(path))
        return {PortFailure::NoSuchDevice, "not a device path: the name holds a control character"};
#ifndef _WIN32
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        // Saved at once, since a later library call may change errno.
        const int error = errno;
        return {error == ENOENT || error == ENOTDIR ? PortFailure::NoSuchDevice
                : error == EACCES                   ? PortFailure::PermissionDenied
                                                    : PortFailure::Other,
                std::strerror(error)};
    }
    // Only EACCES counts as a refusal; another failure is left for the open to report.
    if (::access(path.c_str(), R_OK | W_OK) != 0 && errno == EACCES)
        return {PortFailure::PermissionDenied, std::strerror(EACCES)};
    return {};
#else
    std::error_code error;
    // Names such as \\.\COM3 are device names, so they pass without a file system check.
    if (path.starts_with("\\\\.\\") || std::filesystem::exists(path, error)) return {};
    return {PortFailure::NoSuchDevice, {}};
#endif
}

} // namespace kvnt::io
