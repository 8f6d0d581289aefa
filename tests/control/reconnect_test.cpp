// A lost device brought back by waiting for it, with fakes: what the wait does and what ends it.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QSignalSpy>

#include <set>

#include "control/reconnect.h"
#include "tests/control/rig.h"
#include "window/names.h"

namespace kvnt::testing {
namespace {

using window::colour::kGreen;
using window::colour::kGrey;
using window::colour::kRed;

// Checks how a lost serial device is waited for and opened again, with a set of names standing for
// the devices that exist. Unplugging removes the name and reports the loss through the port, which
// starts the wait if the link was open. Each poll is then one look: the first that finds the
// device only notes it, and the next one opens it. A successful open or a disconnect click ends
// the wait, while a failed open leaves it running.
const QString kDevice = QStringLiteral("/dev/serial/by-id/usb-test-if00-port0");

struct ReconnectRig : Rig {
    // Declared before reconnect, whose check reads this set anew at each look, so a test plugs the
    // device in or out by changing it.
    std::set<QString> present{kDevice};
    control::Reconnect reconnect{port, controller->link(),
                                 [this](const QString& p) { return present.count(p) > 0; }};

    ReconnectRig() { port.setDevice(kDevice); }
    // The name goes first, so that nothing handling the loss can still find the device. vanish
    // only queues the loss; processDeliveries hands it to the controller.
    void unplug() {
        present.erase(kDevice);
        port.vanish();
        port.processDeliveries();
    }
};

TEST(Reconnect, TheSameDeviceBackIsOpenedAgainWithTheSameSettingsAndRefreshCarriesOn) {
    ReconnectRig rig;
    rig.w.portSelector->setCurrentIndex(2);
    rig.connectLink();
    rig.w.intervalBox->setText(QStringLiteral("1"));
    rig.click(rig.w.autoReadBox);
    ASSERT_TRUE(rig.refreshTimer.isCounting());
    ASSERT_TRUE(rig.refreshTimer.fire()); // a read waits for its answer when the adapter goes
    rig.unplug();
    ASSERT_TRUE(rig.reconnect.waiting());
    EXPECT_EQ(rig.reconnect.waitingFor(), kDevice);
    EXPECT_EQ(rig.colour(), kRed);

    // Gone: looking costs no open, and the timer's reads go nowhere.
    for (int i = 0; i < 5; ++i) rig.reconnect.poll();
    rig.refreshTimer.fire();
    EXPECT_EQ(rig.port.openCalls(), 1);

    QSignalSpy reopened(&rig.reconnect, &control::Reconnect::reopened);
    rig.present.insert(kDevice);
    rig.reconnect.poll(); // just appeared: given one look's time to settle
    EXPECT_EQ(reopened.count(), 0);
    EXPECT_EQ(rig.port.openCalls(), 1);
    rig.reconnect.poll();
    EXPECT_EQ(reopened.count(), 1);
    EXPECT_FALSE(rig.reconnect.waiting());
    EXPECT_EQ(rig.port.openCalls(), 2);
    // Selector index 2 is port number 3: the reopen uses the settings of the first connect.
    EXPECT_EQ(rig.port.openedPortNumber(), 3);
    EXPECT_EQ(rig.port.openedBaudRate(), 9600);
    EXPECT_EQ(rig.colour(), kGreen);
    EXPECT_EQ(rig.w.connectButton->text(), QString::fromUtf8(names::kDisconnectCaption));
    EXPECT_TRUE(rig.w.autoReadBox->isChecked());

    // Drops the request sent before the loss. That read was never answered, yet the tick below
    // must send again, so the reopen also has to release the old latch.
    rig.port.clearSent();
    ASSERT_TRUE(rig.refreshTimer.fire());
    ASSERT_EQ(rig.port.sent().size(), 1u);
    EXPECT_EQ(rig.port.sent()[0].size(), 8u);
    EXPECT_EQ(rig.colour(), kRed); // waiting for the answer, as after any read
}

// The looks find the device present, absent, present, present. The absent look cancels the first
// sighting, so the third look counts as a first one again and only the fourth opens.
TEST(Reconnect, ADeviceGoneAgainBetweenTwoLooksIsNotOpened) {
    ReconnectRig rig;
    rig.connectLink();
    rig.unplug();
    rig.present.insert(kDevice);
    rig.reconnect.poll();
    rig.present.erase(kDevice);
    rig.reconnect.poll();
    rig.present.insert(kDevice);
    rig.reconnect.poll();
    EXPECT_EQ(rig.port.openCalls(), 1);
    rig.reconnect.poll();
    EXPECT_EQ(rig.port.openCalls(), 2);
    EXPECT_EQ(rig.colour(), kGreen);
}

TEST(Reconnect, BackButNotOpenableYetIsTriedAgain) {
    ReconnectRig rig;
    rig.connectLink();
    rig.unplug();
    rig.present.insert(kDevice);
    rig.port.setOpenResult(false, io::PortFailure::PermissionDenied); // its group not yet set
    rig.reconnect.poll();
    rig.reconnect.poll();
    EXPECT_EQ(rig.port.openCalls(), 2);
    EXPECT_TRUE(rig.reconnect.waiting());
    EXPECT_EQ(rig.colour(), kRed);
    rig.port.setOpenResult(true);
    // One look is enough here, because the device stayed present after the failed open and need
    // not settle again.
    rig.reconnect.poll();
    EXPECT_FALSE(rig.reconnect.waiting());
    EXPECT_EQ(rig.colour(), kGreen);
}

TEST(Reconnect, ADisconnectClickEndsTheWaitAsTheDesignDisconnects) {
    ReconnectRig rig;
    rig.connectLink();
    rig.click(rig.w.autoReadBox);
    rig.unplug();
    QSignalSpy ended(&rig.reconnect, &control::Reconnect::waitingEnded);
    // The loss left the button on its disconnect caption, so this click disconnects. Unlike the
    // loss, it also unchecks automatic refresh.
    rig.connectLink(); // 断开
    EXPECT_EQ(ended.count(), 1);
    EXPECT_FALSE(rig.reconnect.waiting());
    EXPECT_EQ(rig.colour(), kGrey);
    EXPECT_FALSE(rig.w.autoReadBox->isChecked());
    EXPECT_FALSE(rig.refreshTimer.isCounting());
    rig.present.insert(kDevice);
    rig.reconnect.poll();
    rig.reconnect.poll();
    EXPECT_EQ(rig.port.openCalls(), 1);
    EXPECT_EQ(rig.colour(), kGrey);
}

TEST(Reconnect, NothingWaitsForALinkTheUserHadClosed) {
    struct Case {
        const char* name;
        void (*before)(ReconnectRig&);
    };
    const Case cases[] = {
        // The loss comes after the disconnect click that closed the port.
        {"disconnected first",
         [](ReconnectRig& r) {
             // vanish queues the loss while the link is open, but the second click closes the link
             // before processDeliveries reports it.
             r.connectLink();
             r.port.vanish();
             r.connectLink();
         }},
        {"never connected", [](ReconnectRig& r) { r.port.vanish(); }},
        {"the open failed",
         [](ReconnectRig& r) {
             r.port.setOpenResult(false);
             r.connectLink();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReconnectRig rig;
        c.before(rig);
        rig.port.processDeliveries();
        // The cases differ in how many opens they made themselves, so only the increase counts.
        // The device is present and would open, and two looks are what a reopen takes; only the
        // missing wait prevents one.
        const int opens = rig.port.openCalls();
        rig.port.setOpenResult(true);
        rig.reconnect.poll();
        rig.reconnect.poll();
        EXPECT_FALSE(rig.reconnect.waiting());
        EXPECT_EQ(rig.port.openCalls(), opens);
    }
}

} // namespace
} // namespace kvnt::testing
