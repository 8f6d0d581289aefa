// The port dialog against a fake list of adapters, the by-id matching against real links, and the
// words for a device the user may not open.
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <pwd.h>

#include "control/io/port_info.h"
#include "tests/fakes/memory_store.h"
#include "tools/port_advice.h"
#include "tools/port_dialog.h"

namespace kvnt::tools {
namespace {

using kvnt::testing::MemoryStore;

// Answers with whatever list holds at the moment of the call, so a test plugs an adapter in or
// pulls it out by assigning list; an open dialog notices at its next poll.
class FakePortSource : public io::PortSource {
public:
    std::vector<io::PortInfo> list;
    std::vector<io::PortInfo> ports() const override { return list; }
};

// Fields in order: device node, by-id path, product, maker, serial number. This one has them all;
// the next lacks a by-id path and a serial number, and the last has nothing but its node.
const io::PortInfo kFtdi{"/dev/ttyUSB0", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0",
                         "FT232R USB UART", "FTDI", "A10K1234"};
const io::PortInfo kCh340{"/dev/ttyUSB1", "", "USB Serial", "QinHeng Electronics", ""};
const io::PortInfo kOnboard{"/dev/ttyS0", "", "", "", ""};

// The texts of one column from top to bottom. A cell without an item reads as "", the same as an
// item with empty text.
QStringList column(const QTableWidget& table, int c) {
    QStringList out;
    for (int row = 0; row < table.rowCount(); ++row)
        out << (table.item(row, c) ? table.item(row, c)->text() : "");
    return out;
}

// A dialog over a fake list and an in-memory store. The members are built in this order and
// destroyed in reverse, so the source and the store handed to the dialog are there before it and
// outlast it.
struct DialogRig {
    FakePortSource source;
    MemoryStore store;
    PortDialog dialog{source, store};
    DialogRig() {
        // Replaces the look at real device nodes, so the states shown depend on source.list and
        // not on what is plugged into the machine running the test.
        dialog.setDeviceLook([this](const QString& path) {
            // A COM port may be stored under either name, so both count as the same device.
            for (const auto& p : source.list)
                if (p.path == path || p.byIdPath == path) return io::PortFailure::None;
            return io::PortFailure::NoSuchDevice;
        });
    }
    // Picks COM n and the listed device in `row`, and clicks the button.
    void assign(int com, int row) {
        // COM numbers start at 1 and rows at 0, so COM3 is row 2. Both rows have to be selected
        // before the click, since the button joins the two selections.
        dialog.comTable()->selectRow(com - 1);
        dialog.portTable()->selectRow(row);
        QTest::mouseClick(dialog.assignButton(), Qt::LeftButton);
    }
};

TEST(PortDialog, ListsTheAdaptersAndNamesEachByIdWhereItHasOne) {
    DialogRig rig;
    rig.source.list = {kFtdi, kCh340, kOnboard};
    rig.dialog.openFor(1);
    const QTableWidget& ports = *rig.dialog.portTable();
    EXPECT_EQ(column(ports, PortDialog::PathColumn),
              (QStringList{"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyS0"}));
    EXPECT_EQ(ports.item(0, PortDialog::ByIdColumn)->text(), kFtdi.byIdPath);
    // A missing by-id path gets a placeholder, while a missing maker just leaves its cell empty.
    EXPECT_EQ(ports.item(1, PortDialog::ByIdColumn)->text(), QStringLiteral("（无）"));
    EXPECT_EQ(column(ports, PortDialog::MakerColumn), (QStringList{"FTDI", "QinHeng Electronics", ""}));
    EXPECT_EQ(ports.item(0, PortDialog::SerialColumn)->text(), QStringLiteral("A10K1234"));

    // Nothing stored: COM n is ttyUSB(n-1), there or not.
    const QTableWidget& coms = *rig.dialog.comTable();
    EXPECT_EQ(coms.rowCount(), 20);
    EXPECT_EQ(coms.item(0, PortDialog::ComDeviceColumn)->text(), QStringLiteral("/dev/ttyUSB0"));
    EXPECT_EQ(coms.item(0, PortDialog::ComStateColumn)->text(), QStringLiteral("可用"));
    // COM3 falls back to ttyUSB2, which is not in the list, so it is named all the same but marked
    // as absent.
    EXPECT_EQ(coms.item(2, PortDialog::ComDeviceColumn)->text(), QStringLiteral("/dev/ttyUSB2"));
    EXPECT_EQ(coms.item(2, PortDialog::ComStateColumn)->text(), QStringLiteral("不存在"));
}

TEST(PortDialog, ChoosingADeviceStoresItsByIdNameElseItsNode) {
    DialogRig rig;
    rig.source.list = {kFtdi, kCh340};
    rig.dialog.openFor(1);
    // Row 0 is the FTDI adapter. Its by-id path is preferred because it stays with the adapter,
    // while the ttyUSB number can change when it is plugged in again.
    rig.assign(3, 0);
    EXPECT_EQ(rig.store.text("Ports/COM3"), kFtdi.byIdPath.toStdString());
    EXPECT_EQ(rig.dialog.comTable()->item(2, PortDialog::ComDeviceColumn)->text(), kFtdi.byIdPath);
    EXPECT_EQ(rig.dialog.comTable()->item(2, PortDialog::ComStateColumn)->text(), QStringLiteral("可用"));
    // This adapter has no by-id path, so its node is the only name there is to store.
    rig.assign(4, 1);
    EXPECT_EQ(rig.store.text("Ports/COM4"), std::string("/dev/ttyUSB1"));
    // Back to the default device.
    rig.dialog.comTable()->selectRow(2);
    QTest::mouseClick(rig.dialog.defaultButton(), Qt::LeftButton);
    // COM3 without a choice of its own is ttyUSB(3-1) again.
    EXPECT_EQ(rig.dialog.comTable()->item(2, PortDialog::ComDeviceColumn)->text(),
              QStringLiteral("/dev/ttyUSB2"));
}

TEST(PortDialog, FollowsAdaptersThatComeAndGoWhileOpen) {
    DialogRig rig;
    rig.source.list = {kFtdi, kCh340};
    // Stored before the dialog opens, so that its first fill already ties COM1 to the by-id path.
    rig.store.setText("Ports/COM1", kFtdi.byIdPath.toStdString());
    rig.dialog.openFor(1);
    // The second row is chosen on purpose: once the first adapter is gone, this device moves up to
    // row 0, and the selection has to survive that move.
    rig.dialog.portTable()->selectRow(1);
    ASSERT_EQ(rig.dialog.portTable()->rowCount(), 2);

    rig.source.list = {kCh340}; // the FTDI adapter pulled out
    // The dialog's own poll, about once a second.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.dialog.portTable()->rowCount() == 1; }, 3000));
    EXPECT_EQ(rig.dialog.portTable()->item(0, PortDialog::PathColumn)->text(),
              QStringLiteral("/dev/ttyUSB1"));
    EXPECT_FALSE(rig.dialog.portTable()->selectedItems().isEmpty()) << "the chosen row stays chosen";
    // COM1 keeps its stored path although no listed device answers to it any more; only its state
    // changes.
    EXPECT_EQ(rig.dialog.comTable()->item(0, PortDialog::ComStateColumn)->text(), QStringLiteral("不存在"));
    EXPECT_TRUE(rig.dialog.problemLabel()->text().contains(QStringLiteral("没有设备")))
        << rig.dialog.problemLabel()->text().toStdString();

    // The adapter comes back in the other row. COM1 is matched by name, so the position makes no
    // difference.
    rig.source.list = {kCh340, kFtdi};
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.dialog.portTable()->rowCount() == 2; }, 3000));
    EXPECT_EQ(rig.dialog.comTable()->item(0, PortDialog::ComStateColumn)->text(), QStringLiteral("可用"));

    // Hidden, it stops looking.
    EXPECT_TRUE(rig.dialog.polling());
    rig.dialog.hide();
    EXPECT_FALSE(rig.dialog.polling());
}

TEST(PortDialog, ABusyDeviceSaysSoFromTheWindowsLastOpen) {
    DialogRig rig;
    rig.source.list = {kCh340};
    rig.dialog.openFor(2);
    // The look finds this device present and well, so only the failure reported here can turn
    // COM2's state to busy.
    rig.dialog.setOpenFailure("/dev/ttyUSB1", io::PortFailure::Busy, "Device or resource busy");
    EXPECT_EQ(rig.dialog.comTable()->item(1, PortDialog::ComStateColumn)->text(), QStringLiteral("被占用"));
    EXPECT_TRUE(rig.dialog.problemLabel()->text().contains(QStringLiteral("另一个程序占用")));
}

TEST(PortDialog, ThePortOpenHereSaysSoAndAllTwentyRowsShow) {
    DialogRig rig;
    rig.source.list = {kCh340};
    rig.dialog.openFor(2);
    // The row check at the end measures real geometry, which is settled only once the window has
    // been shown and laid out.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&rig.dialog));
    rig.dialog.setOpenHere("/dev/ttyUSB1");
    EXPECT_EQ(rig.dialog.comTable()->item(1, PortDialog::ComStateColumn)->text(),
              QStringLiteral("已在本程序中打开"));
    EXPECT_TRUE(rig.dialog.problemLabel()->text().contains(QStringLiteral("已在本程序中打开")));
    // An empty path means no port is open here, and the state goes back to what the look says.
    rig.dialog.setOpenHere({});
    EXPECT_EQ(rig.dialog.comTable()->item(1, PortDialog::ComStateColumn)->text(), QStringLiteral("可用"));

    // At the dialog's first size, every COM row lies whole inside the table's view.
    const QTableWidget& coms = *rig.dialog.comTable();
    for (int row = 0; row < PortDialog::kComPorts; ++row) {
        // visualRect is in viewport coordinates, so a row cut off or scrolled out of view is not
        // contained in the viewport's rectangle. One column is enough, as all cells of a row share
        // its height.
        const QRect cell = coms.visualRect(coms.model()->index(row, 0));
        EXPECT_TRUE(coms.viewport()->rect().contains(cell)) << "COM" << row + 1;
    }
}

// A path typed for COM n is taken once it names a character device, or a link to one (socat's pty link,
// a by-id name the list lacks); anything else is refused and COM n keeps its device.
TEST(PortDialog, ATypedPathIsCheckedBeforeItIsTaken) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("ttyMeter"));
    ASSERT_EQ(::symlink("/dev/null", link.toLocal8Bit().constData()), 0); // a character device
    const QString plain = dir.filePath(QStringLiteral("notes.txt"));
    {
        QFile file(plain);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // The list is left empty, so the rig's own look would call every path absent. The verdicts
    // below have to come from the files made above.
    DialogRig rig;
    rig.dialog.openFor(3);
    struct Case {
        QString typed;
        const char* says; // empty: taken
    };
    // The accepted path must stay last: every refusal checks that COM3 has nothing stored, which
    // no longer holds after one has been taken.
    const Case cases[] = {
        {dir.filePath(QStringLiteral("missing")), "不存在"},
        {plain, "不是串口设备"},
        {dir.path(), "不是串口设备"},
        {QStringLiteral("  ") + link + QStringLiteral(" "), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        rig.dialog.pathEdit()->setText(c.typed);
        QTest::mouseClick(rig.dialog.usePathButton(), Qt::LeftButton);
        if (*c.says) {
            EXPECT_TRUE(rig.dialog.problemLabel()->text().contains(QString::fromUtf8(c.says)))
                << rig.dialog.problemLabel()->text().toStdString();
            EXPECT_FALSE(rig.store.text("Ports/COM3").has_value());
        } else {
            // What is stored is the link as typed, less the spaces around it, and not the device
            // it leads to; the table shows both.
            EXPECT_EQ(rig.store.text("Ports/COM3"), link.toStdString());
            EXPECT_EQ(rig.dialog.comTable()->item(2, PortDialog::ComDeviceColumn)->text(),
                      link + QStringLiteral(" → /dev/null"));
        }
    }
}

TEST(ByIdName, FindsTheLinkThatResolvesToTheDevice) {
    QTemporaryDir dir;
    const QString byId = dir.path() + "/by-id";
    ASSERT_TRUE(QDir().mkpath(byId));
    // Plain files are enough here, since the match rests on where a link resolves and not on the
    // kind of file it reaches.
    for (const char* node : {"ttyUSB0", "ttyUSB1"}) {
        QFile f(dir.path() + "/" + node);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // The target is relative to the by-id directory, so ../ttyUSB1 leads to the file next to that
    // directory.
    ASSERT_EQ(::symlink("../ttyUSB1", (byId + "/usb-B-if00-port0").toLocal8Bit().constData()), 0);
    // ttyUSB9 is never created, which leaves this link dangling.
    ASSERT_EQ(::symlink("../ttyUSB9", (byId + "/usb-gone-if00-port0").toLocal8Bit().constData()), 0);
    EXPECT_EQ(io::byIdNameFor(dir.path() + "/ttyUSB1", byId), byId + "/usb-B-if00-port0");
    // A device without a link and, further down, a directory that does not exist both give an
    // empty name.
    EXPECT_EQ(io::byIdNameFor(dir.path() + "/ttyUSB0", byId), QString());
    EXPECT_EQ(io::byIdNameFor(dir.path() + "/ttyUSB9", byId), QString()) << "a dangling link names nothing";
    EXPECT_EQ(io::byIdNameFor(dir.path() + "/ttyUSB1", dir.path() + "/none"), QString());
}

TEST(PortAdvice, NamesTheProblemInPlainWords) {
    struct Case {
        io::PortFailure failure;
        const char* expected;
    } cases[] = {
        {io::PortFailure::NoSuchDevice, "没有设备 /dev/ttyUSB3"},
        {io::PortFailure::Busy, "/dev/ttyUSB3 正被另一个程序占用"},
        {io::PortFailure::Other, "/dev/ttyUSB3 打不开：Input/output error"},
    };
    // The system's own error text is passed in each case, but it is required in the words only for
    // Other, which has nothing more exact to say.
    for (const Case& c : cases)
        EXPECT_TRUE(portProblem(c.failure, "/dev/ttyUSB3", "Input/output error")
                        .contains(QString::fromUtf8(c.expected)))
            << c.expected;
    EXPECT_TRUE(portProblem(io::PortFailure::None, "/dev/ttyUSB3").isEmpty());
}

// A device node of group dialout that "nobody" may not open, as a serial adapter is for a user outside
// the group. Root opens everything, so the look is taken in a child running as nobody.
TEST(PortAdvice, ARefusedDeviceNamesItsGroupAndTheCommandThatAddsTheUser) {
    // Giving the file to another group and taking on another user's identity both need root.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to look as another user";
    const group* dialout = ::getgrnam("dialout");
    const passwd* nobody = ::getpwnam("nobody");
    if (!dialout || !nobody) GTEST_SKIP() << "no group dialout or user nobody here";
    QTemporaryDir dir;
    // QTemporaryDir makes a directory that only its owner can enter. Left so, nobody would be
    // refused at the directory, and the test would pass without the device's own mode being tried.
    ASSERT_EQ(::chmod(dir.path().toLocal8Bit().constData(), 0755), 0);
    const QString device = dir.path() + "/ttyUSB0";
    {
        QFile f(device);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const QByteArray name = device.toLocal8Bit();
    ASSERT_EQ(::chown(name.constData(), 0, dialout->gr_gid), 0);
    // Read and write for root and the group, nothing for others, and nobody counts among the
    // others.
    ASSERT_EQ(::chmod(name.constData(), 0660), 0);
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;

    // The change of user cannot be undone, so it is made in a child; the test itself goes on as
    // root.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The order matters: once setuid has given up root, the groups could no longer be changed.
        // Clearing the extra groups keeps one inherited from root from opening the device. Exit
        // code 2 marks a failed switch, apart from 1 for a wrong answer. _exit leaves without
        // running the exit handlers or flushing the buffers copied from the test process.
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(2);
        ::_exit(io::lookAtDevice(device) == io::PortFailure::PermissionDenied ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit code means something only if the child ended by itself and not by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "nobody's look did not find the device refused";

    EXPECT_EQ(io::deviceGroup(device), QStringLiteral("dialout"));
    // Only the failure and the path are passed, so the group named in the advice has to be looked
    // up from the device.
    const QString advice = portProblem(io::PortFailure::PermissionDenied, device);
    EXPECT_TRUE(advice.contains(QStringLiteral("dialout 组"))) << advice.toStdString();
    EXPECT_TRUE(advice.contains(QStringLiteral("sudo usermod -aG dialout $USER"))) << advice.toStdString();
    EXPECT_TRUE(advice.contains(QStringLiteral("重新登录"))) << advice.toStdString();
}

} // namespace
} // namespace kvnt::tools
