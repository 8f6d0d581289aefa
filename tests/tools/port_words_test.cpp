// The window and kvnt tell a port problem in their own words and languages, over the same facts: the
// device, the group to join and the command that joins it, the program that holds the port. Each case
// is set up for real (a missing node, a node of another group, a port held by an open of this process,
// a port gone while open), and both faces must name every fact the case has.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>

#include <fstream>
#include <string>
#include <vector>

#include "cli/port.h"
#include "control/io/port_problem.h"
#include "control/io/qt_serial_port.h"
#include "tests/io/pty.h"
#include "tools/port_advice.h"

namespace kvnt::tools {
namespace {

std::string ownProgramName() {
    std::ifstream comm("/proc/self/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// A regular file stands in for a device node where only its owner and mode matter.
std::string nodeOf(const QTemporaryDir& dir, const char* name, gid_t group, mode_t mode) {
    const std::string path = dir.path().toStdString() + "/" + name;
    std::ofstream(path).put('\0');
    if (::chown(path.c_str(), 0, group) != 0 || ::chmod(path.c_str(), mode) != 0) return {};
    return path;
}

TEST(PortWords, BothFacesNameTheSameFacts) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    testing::Pty held;
    ASSERT_TRUE(held.ok());
    // This process holds the pty as the window holds a port: through its serial port, lock file and all.
    io::QtSerialPort holder([&](int) { return held.path(); });
    ASSERT_TRUE(holder.open());

    const group* dialout = ::getgrnam("dialout");
    const bool mayChown = ::geteuid() == 0 && dialout;

    struct Case {
        const char* name;
        io::PortProblem problem;
        std::vector<std::string> facts; // each face says every one
    };
    std::vector<Case> cases;
    const std::string missing = dir.path().toStdString() + "/ttyUSB7";
    cases.push_back({"missing", io::openProblem(io::PortFailure::NoSuchDevice, missing), {missing}});
    const std::string pid = std::to_string(::getpid());
    cases.push_back({"busy, with the holder named by its lock file",
                     io::openProblem(io::PortFailure::Busy, held.path()),
                     {held.path(), pid, ownProgramName()}});
    cases.push_back({"gone while open", io::lossProblem(held.path()), {held.path()}});
    if (mayChown) {
        const std::string node = nodeOf(dir, "ttyUSB0", dialout->gr_gid, 0660);
        cases.push_back({"permission, the device's group named",
                         io::openProblem(io::PortFailure::PermissionDenied, node),
                         {node, "dialout", "sudo usermod -aG dialout"}});
        // Joining root's group would grant far more than the port: both faces send the user to an
        // administrator and the serial group instead.
        const std::string rootOnly = nodeOf(dir, "ttyS9", 0, 0600);
        cases.push_back({"permission, root's own device",
                         io::openProblem(io::PortFailure::PermissionDenied, rootOnly),
                         {rootOnly, "root", "udev", "sudo usermod -aG dialout"}});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string window = portProblem(c.problem).toStdString();
        const std::string kvnt = cli::portProblemMessage(c.problem, {c.problem.device, c.problem.device});
        ASSERT_FALSE(window.empty());
        for (const std::string& fact : c.facts) {
            EXPECT_NE(window.find(fact), std::string::npos) << "the window: " << window << "\nlacks " << fact;
            EXPECT_NE(kvnt.find(fact), std::string::npos) << "kvnt: " << kvnt << "\nlacks " << fact;
        }
        EXPECT_EQ(window.find("usermod -aG root"), std::string::npos) << window;
        EXPECT_EQ(kvnt.find("usermod -aG root"), std::string::npos) << kvnt;
    }
    if (!mayChown) GTEST_SKIP() << "the permission cases need root and a group dialout";
}

} // namespace
} // namespace kvnt::tools
