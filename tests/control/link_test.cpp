// Link control, the mode switch and the saved selections, with fakes around the real window.
#include <gtest/gtest.h>

#include <QCheckBox>

#include "control/selections.h"
#include "tests/control/rig.h"
#include "window/names.h"

namespace kvnt::testing {
namespace {

using window::colour::kBlack;
using window::colour::kGreen;
using window::colour::kGrey;
using window::colour::kRed;

// The button's caption tells what the next click does, so the tests compare it along with the
// colour. A failed open and a lost device both show the disconnect caption although no port is
// usable, which is why the colour alone or the caption alone would not pin down the state.
const QString kConnect = QString::fromUtf8(names::kConnectCaption);
const QString kDisconnect = QString::fromUtf8(names::kDisconnectCaption);

// The store holds list positions, not the labels shown. Port labels start at 1, so a saved "3"
// shows "4", while device labels equal their positions, so "7" shows "7". Positions past the end
// land on the last item: 75 gives "50", and 20 gives port "20", which is position 19. Negative
// ones leave nothing selected, and text without a leading number gives the first item.
TEST(Startup, RestoresTheSavedSelections) {
    struct Case {
        const char* name;
        std::optional<std::string> id;  // nullopt: missing
        std::optional<std::string> com; // nullopt: missing
        // Stores a value under the port key that is not text. It must restore like a missing one,
        // to the first item.
        bool comNotText;
        QString idShown;
        QString comShown;
    };
    const Case cases[] = {
        {"nothing saved", std::nullopt, std::nullopt, false, "0", "1"},
        {"plain values", "7", "3", false, "7", "4"},
        {"beyond the lists", "75", "20", false, "50", "20"},
        {"no selection", "-1", "-5", false, "", ""},
        {"letters and empty", "abc", "", false, "0", "1"},
        {"a leading blank and a trailing letter", " 12x", "2", false, "12", "3"},
        {"a value that is not text", "5", std::nullopt, true, "5", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryStore store;
        if (c.id) store.setText("Modbus_id", *c.id);
        if (c.com) store.setText("Modbus_com", *c.com);
        if (c.comNotText) store.setNonText("Modbus_com");
        // A new window for each case, so that no selection carries over from the case before.
        window::MainWindow window;
        control::restoreSelection(*window.widgets().deviceId, store, "Modbus_id");
        control::restoreSelection(*window.widgets().portSelector, store, "Modbus_com");
        EXPECT_EQ(window.widgets().deviceId->currentText(), c.idShown);
        EXPECT_EQ(window.widgets().portSelector->currentText(), c.comShown);
    }
}

// Starting must not open the port by itself: no open call is counted until the button is clicked.
TEST(Startup, StartsClosedBlackWithTheCatalogueLoaded) {
    Rig rig(false);
    EXPECT_EQ(rig.colour(), kBlack);
    EXPECT_EQ(rig.w.connectButton->text(), kConnect);
    EXPECT_EQ(rig.port.openCalls(), 0);
    EXPECT_EQ(rig.globals.catalogue.maxLimits.size(), 35u);
    // Checking the last unit shows that the list was loaded to its end and that its UTF-8 text
    // came through intact.
    EXPECT_EQ(rig.globals.catalogue.units.back(), "次");
    EXPECT_EQ(rig.w.deviceId->currentText(), "0");
    EXPECT_EQ(rig.w.portSelector->currentText(), "1");
}

// Position 2 opens port 3, yet "2" is what gets saved, so that restoring it selects the same item
// again.
TEST(LinkControl, ConnectThatSucceedsSavesBothSelections) {
    Rig rig;
    rig.w.deviceId->setCurrentIndex(5);
    rig.w.portSelector->setCurrentIndex(2);
    rig.connectLink();
    EXPECT_EQ(rig.port.openedPortNumber(), 3);
    EXPECT_EQ(rig.port.openedBaudRate(), 9600);
    EXPECT_TRUE(rig.port.isOpen());
    EXPECT_EQ(rig.colour(), kGreen);
    EXPECT_EQ(rig.w.connectButton->text(), kDisconnect);
    EXPECT_EQ(rig.store.text("Modbus_id"), "5");
    EXPECT_EQ(rig.store.text("Modbus_com"), "2");
}

// Nothing is saved when the open fails, so the store keeps its earlier state. The second click
// takes the disconnect path: the open count stays at 1, which proves it did not retry.
TEST(LinkControl, FailedOpenIsRedAndTheNextClickOnlyDisconnects) {
    Rig rig;
    rig.port.setOpenResult(false);
    rig.connectLink();
    EXPECT_EQ(rig.colour(), kRed);
    EXPECT_EQ(rig.w.connectButton->text(), kDisconnect);
    EXPECT_FALSE(rig.store.contains("Modbus_id"));
    EXPECT_FALSE(rig.store.contains("Modbus_com"));

    rig.connectLink();
    EXPECT_EQ(rig.colour(), kGrey);
    EXPECT_EQ(rig.w.connectButton->text(), kConnect);
    EXPECT_EQ(rig.port.openCalls(), 1);
}

// With position -1 the usual position plus one would ask for port 0, so port 1 is opened instead.
// The saved text keeps the -1, which restores as no selection.
TEST(LinkControl, NoPortSelectedOpensComOne) {
    Rig rig;
    window::setComboPosition(*rig.w.portSelector, -1);
    rig.connectLink();
    EXPECT_EQ(rig.port.openedPortNumber(), 1);
    EXPECT_EQ(rig.store.text("Modbus_com"), "-1");
}

TEST(LinkControl, DisconnectStopsRefreshAndClearsTheCheckBox) {
    Rig rig;
    rig.connectLink();
    rig.click(rig.w.autoReadBox);
    ASSERT_TRUE(rig.refreshTimer.isCounting());
    rig.connectLink();
    EXPECT_FALSE(rig.refreshTimer.isCounting());
    EXPECT_FALSE(rig.w.autoReadBox->isChecked());
    EXPECT_EQ(rig.colour(), kGrey);
    EXPECT_FALSE(rig.port.isOpen());
    rig.connectLink(); // opening again does not restart refresh
    EXPECT_FALSE(rig.refreshTimer.isCounting());
}

TEST(ModeSwitch, SendsOnlyWhileGreenAndAlwaysTurnsRed) {
    struct Case {
        const char* name;
        // The lambdas capture nothing, so they convert to plain function pointers; each brings a
        // fresh rig to the colour its case names.
        void (*prepare)(Rig&);
        bool sends;
    };
    const Case cases[] = {
        {"green", [](Rig& r) { r.connectLink(); }, true},
        {"black", [](Rig&) {}, false},
        {"grey",
         [](Rig& r) {
             r.connectLink();
             // The button toggles, so this second call disconnects and leaves the link grey.
             r.connectLink();
         },
         false},
        {"red",
         [](Rig& r) {
             r.connectLink();
             // Sending a read turns the link red until bytes come in.
             r.read();
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        c.prepare(rig);
        // Drops the read request sent by the red case, so that the count below covers the mode
        // click alone.
        rig.port.clearSent();
        rig.w.rxBufferBox->setText("1,3,70,"); // a reply partly received: the count restarts, the text stays
        // Matches the three values in the text. A nonzero start is needed to see the click reset
        // it.
        rig.globals.rx.rxByteCount = 3;
        rig.click(rig.w.modeButton);
        EXPECT_EQ(rig.port.sent().size(), c.sends ? 1u : 0u);
        if (c.sends) {
            EXPECT_EQ(rig.port.sent()[0], (Bytes{'Q', 'R', 'M', 'Z'}));
        }
        EXPECT_EQ(rig.colour(), kRed);
        EXPECT_EQ(rig.globals.rx.rxByteCount, 0);
        EXPECT_EQ(rig.globals.rx.frameComplete, 0);
        EXPECT_EQ(rig.buffer(), "1,3,70,");
    }
}

// One byte is enough to turn the link green; it need not complete a reply.
TEST(ModeSwitch, AByteFromTheMeterTurnsItGreenAgain) {
    Rig rig;
    rig.connectLink();
    rig.click(rig.w.modeButton);
    ASSERT_EQ(rig.colour(), kRed);
    rig.receive({0x55});
    EXPECT_EQ(rig.colour(), kGreen);
}

// A loss ends in the same state as a failed open, whatever the link was doing. One click
// acknowledges it by disconnecting, and only the click after that opens the port again, so the
// open count goes from 1 to 2.
TEST(LinkControl, ALostDeviceIsRedAndTheNextClickOnlyDisconnects) {
    struct Case {
        const char* name;
        void (*before)(Rig&); // where the link stands when the device goes
    };
    const Case cases[] = {
        {"just opened", [](Rig&) {}},
        {"waiting for a reply", [](Rig& r) { r.read(); }},
        {"halfway through a reply",
         [](Rig& r) {
             r.read();
             r.port.deliver({1, 3, 70}); // queued, never delivered: the device goes first
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.connectLink();
        c.before(rig);
        rig.port.vanish();
        // The loss reaches the controller only when deliveries are processed, not at the moment
        // the device vanishes.
        rig.port.processDeliveries();
        EXPECT_EQ(rig.colour(), kRed);
        EXPECT_EQ(rig.controller->linkState(), control::LinkState::Failed);
        EXPECT_EQ(rig.w.connectButton->text(), kDisconnect);
        EXPECT_EQ(rig.buffer(), "");

        rig.port.clearSent();
        rig.read(); // nothing to send to; stays red
        rig.click(rig.w.modeButton);
        EXPECT_EQ(rig.colour(), kRed);
        EXPECT_TRUE(rig.port.sent().empty());

        rig.connectLink();
        EXPECT_EQ(rig.colour(), kGrey);
        EXPECT_EQ(rig.w.connectButton->text(), kConnect);
        EXPECT_EQ(rig.port.openCalls(), 1) << "the click after a loss opened the port";
        rig.connectLink();
        EXPECT_EQ(rig.colour(), kGreen);
        EXPECT_EQ(rig.port.openCalls(), 2);
    }
}

// The late notice finds a link that is already disconnected and must leave it grey. If it turned
// the link red, the next click would only disconnect again instead of connecting.
TEST(LinkControl, ALossTheUserDisconnectedBeforeChangesNothing) {
    Rig rig;
    rig.connectLink();
    rig.port.vanish();
    rig.connectLink(); // the click comes before the loss is delivered
    rig.port.processDeliveries();
    EXPECT_EQ(rig.colour(), kGrey);
    EXPECT_EQ(rig.w.connectButton->text(), kConnect);
}

} // namespace
} // namespace kvnt::testing
