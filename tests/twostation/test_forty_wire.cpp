// 40-gigabit ports on a cable: the link the two ends train (the fastest
// speed both run, as the link-speed byte and the library's speed bits name
// it: 0x10 is 0x200, 40 Gb/s, and 0x08 is 0x80, 10 Gb/s), a link reset that
// takes both ends down until they have trained again, a transmitter on one
// adapter and a receiver on the other, and the MAC's frame checks: a runt
// (under 60 bytes without its CRC) and a frame that with its CRC is longer
// than the 9728 bytes the start sets as the maximum frame are dropped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>

#include "dakt.h"
#include "dakt_private.h"
#include "devices/fortygigabit/fortygigabit_device.h"
#include "devices/ring/peer_station.h"
#include "sim_pci.h"
#include "twostation_fixture.h"
#include "vek_device.h"

namespace test_forty_wire_cases {

constexpr uint32_t kOpenFully = 0xF0000000u;  // as run-dakt opens, with the admin queue
constexpr const char* kFirstForty = "0000:10:00.0";
constexpr const char* kSecondForty = "0000:11:00.0";
constexpr uint32_t kLibrary40G = 0x200;
constexpr uint32_t kLibrary10G = 0x80;

// The built-in machine's two 40-gigabit adapters, a first-generation one on
// bus 0x10 and a second-generation one on bus 0x11, with the PHY types
// `types` (CR4: 0x01000400, the second's when none are given).
std::string FortyLine(unsigned bus, const std::string& types) {
    if (bus == 0x10) {
        return "pci 0000:10:00.0 id=8086:1572 subsystem=8086:0001 class=020000 bar0=mem:0xf4000000:16M "
               "bar3=mem:0xf5000000:32K caps=0x01@0x40,0x05@0x50,0x11@0x70,0x10@0xa0 express msix=3:0:129 "
               "model=fortygigabit mac=001b21a01000 flash=2M direct-access words=0x0:0x0040,0x3f:0xbaba "
               "autoload=32 phy-types=" + types + "\n";
    }
    return "pci 0000:11:00.0 id=8086:37d0 subsystem=8086:0001 class=020000 bar0=mem:0xf5800000:8M "
           "bar3=mem:0xf5010000:32K caps=0x01@0x40,0x05@0x50,0x11@0x70,0x10@0xa0 express msix=3:0:129 "
           "model=fortygigabit mac=001b21a01100 flash=2M words=0x0:0x0040,0x3f:0xbaba phy-types=" +
           (types.empty() ? std::string("0x01000400") : types) + "\n";
}
std::string Wire(const char* first, const char* second) { return std::string("wire ") + first + " " + second + "\n"; }
// A first 10-gigabit adapter (it offers 10 Gb/s only) on bus 3.
std::string TenGigabitLine() {
    return twostation_fixture::AdapterLine(twostation_fixture::Family::First10G, 3, 0x03);
}

class FortyWireTest : public twostation_fixture::TwoStationTest {
protected:
    void SetUp() override { DaktClearTxRxAdapterList(); }
    void TearDown() override {
        DaktClearTxRxAdapterList();
        TwoStationTest::TearDown();
    }
    sim::fortygigabit::FortygigabitDevice& Device(uint8_t bus) {
        return *sim::fortygigabit::DeviceOf(*Machine().pci->Find(0, bus, 0, 0));
    }
    // The node of the adapter on `bus` (the list is sorted by location).
    DAKT_ADAPTER_NODE* NodeOn(uint8_t bus) {
        for (DAKT_ADAPTER_NODE* node : nodes_) {
            if (node->AdapterHandle->Location.Bus == bus) return node;
        }
        ADD_FAILURE() << "no node on bus " << unsigned(bus);
        return nullptr;
    }
};

// Each end offers the speeds of its PHY types; the link comes up at the
// fastest one both run, or not at all.
struct LinkCase {
    const char* name;
    std::string machine;
    bool up;
    uint32_t speed;  // the library's speed bit while up
};

void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.name; }

class FortyLinkTest : public FortyWireTest, public testing::WithParamInterface<LinkCase> {};

TEST_P(FortyLinkTest, ComesUpAtTheFastestSpeedBothEndsRun) {
    ASSERT_NO_FATAL_FAILURE(Boot(GetParam().machine, kOpenFully));
    uint32_t speed = 0;
    EXPECT_EQ(HasLink(NodeOn(0x10), &speed), GetParam().up);
    if (GetParam().up) {
        EXPECT_EQ(speed, GetParam().speed);
    }
    // The link test agrees: a pass with a cable, "Link test failed" without.
    DAKT_STOP stop = 0;
    EXPECT_EQ(DaktPerformDiagnosticTest(NodeOn(0x10), nullptr, 0, dakt_test::kLink, &stop, nullptr, nullptr),
              GetParam().up ? VEK_SUCCESS : 0xC86B8007u);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, FortyLinkTest,
    testing::Values(
        LinkCase{"TwoFortyGigabitPorts",
                 FortyLine(0x10, "0x01000400") + FortyLine(0x11, "") + Wire(kFirstForty, kSecondForty), true,
                 kLibrary40G},
        // CR4 and CR1 types: 40 and 10 Gb/s; the far end runs 10 Gb/s only.
        LinkCase{"TenGigabitPartner",
                 TenGigabitLine() + FortyLine(0x10, "0x01000C00") + Wire(kFirstForty, "0000:03:00.0"), true,
                 kLibrary10G},
        LinkCase{"NoCommonSpeed", TenGigabitLine() + FortyLine(0x10, "0x01000400") + Wire(kFirstForty, "0000:03:00.0"),
                 false, 0},
        LinkCase{"NoCable", FortyLine(0x10, "0x01000400") + FortyLine(0x11, ""), false, 0}),
    [](const testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

// A link reset retrains: both ends lose the link at once (and take no frame
// meanwhile), and the family's own poll finds it up again at 40 Gb/s within
// its wait.
TEST_F(FortyWireTest, ALinkResetTakesBothEndsDownUntilTheyTrain) {
    ASSERT_NO_FATAL_FAILURE(
        Boot(FortyLine(0x10, "0x01000400") + FortyLine(0x11, "") + Wire(kFirstForty, kSecondForty), kOpenFully));
    DAKT_ADAPTER_NODE* first = NodeOn(0x10);
    DAKT_ADAPTER_NODE* second = NodeOn(0x11);
    ASSERT_TRUE(HasLink(first));
    ASSERT_TRUE(HasLink(second));
    ASSERT_EQ(VekResetLink(first->AdapterHandle, nullptr, nullptr), VEK_SUCCESS);
    EXPECT_FALSE(HasLink(first));
    EXPECT_FALSE(HasLink(second));
    // A frame reaching the first port while it trains is not taken.
    sim::ring::Frame frame(100);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(0x51 + i);
    std::copy(first->StationAddress, first->StationAddress + 6, frame.begin());
    const uint64_t delivered = PortOn(0x10).counters.delivered;
    PortOn(0x11).Transmit(frame, false);
    EXPECT_EQ(PortOn(0x10).counters.delivered, delivered);
    EXPECT_EQ(Device(0x10).wire_counts.no_link, 1u);
    DAKT_STOP stop = 0;
    EXPECT_EQ(DaktPollForValidLink(first, &stop, 0), 1);
    uint32_t speed = 0;
    EXPECT_TRUE(HasLink(first, &speed));
    EXPECT_EQ(speed, kLibrary40G);
    EXPECT_TRUE(HasLink(second, &speed));
    EXPECT_EQ(speed, kLibrary40G);
}

// The transmitter on the first-generation adapter, the receiver on the
// second: the sender's ten frames go out, and the receiver takes and checks
// the nine of the turns before the sender reached its goal (the tenth is
// still on the wire when the run ends, the turn-taking engine's rule).
TEST_F(FortyWireTest, TransmitterOnOneAdapterReceiverOnTheOther) {
    ASSERT_NO_FATAL_FAILURE(
        Boot(FortyLine(0x10, "0x01000400") + FortyLine(0x11, "") + Wire(kFirstForty, kSecondForty), kOpenFully));
    DAKT_ADAPTER_NODE* sender = NodeOn(0x10);
    DAKT_ADAPTER_NODE* receiver = NodeOn(0x11);
    ASSERT_EQ(DaktAddTxRxAdapter(sender, receiver->StationAddress, 2), VEK_SUCCESS);    // transmit only
    ASSERT_EQ(DaktAddTxRxAdapter(receiver, sender->StationAddress, 3), VEK_SUCCESS);   // receive only
    DAKT_TXRX_PARAMETERS* parameters = Parameters();
    parameters->PacketsToSend = 10;
    EXPECT_EQ(_DaktRunMultipleAdapterTxRx(parameters, nullptr, 0, nullptr, &stop_), VEK_SUCCESS);
    EXPECT_EQ(sender->Statistics.PacketsSent, 10u);
    EXPECT_EQ(sender->Statistics.PacketsReceived, 0u);
    EXPECT_EQ(receiver->Statistics.PacketsSent, 0u);
    EXPECT_EQ(receiver->Statistics.PacketsReceived, 9u);
    EXPECT_EQ(receiver->Statistics.PacketsFailedValidation, 0u);
    EXPECT_GE(receiver->Statistics.DataCompareSuccesses, 9u);
    EXPECT_EQ(PortOn(0x10).counters.sent, 10u);
    EXPECT_EQ(PortOn(0x11).counters.delivered, 10u);
}

// A byte damaged on the cable: the frame's CRC no longer matches, so the
// receiving MAC drops it and its port counts a CRC error, which the family's
// basic statistics report (port counter 0x300080); of the nine frames of the
// turns, the other eight arrive and pass their check.
TEST_F(FortyWireTest, AByteDamagedOnTheCableIsACrcErrorAtTheReceiver) {
    ASSERT_NO_FATAL_FAILURE(
        Boot(FortyLine(0x10, "0x01000400") + FortyLine(0x11, "") + Wire(kFirstForty, kSecondForty), kOpenFully));
    DAKT_ADAPTER_NODE* sender = NodeOn(0x10);
    DAKT_ADAPTER_NODE* receiver = NodeOn(0x11);
    ASSERT_EQ(DaktAddTxRxAdapter(sender, receiver->StationAddress, 2), VEK_SUCCESS);
    ASSERT_EQ(DaktAddTxRxAdapter(receiver, sender->StationAddress, 3), VEK_SUCCESS);
    PortOn(0x10).corrupt_next = 1;
    DAKT_TXRX_PARAMETERS* parameters = Parameters();
    parameters->PacketsToSend = 10;
    EXPECT_EQ(_DaktRunMultipleAdapterTxRx(parameters, nullptr, 0, nullptr, &stop_), VEK_SUCCESS);
    EXPECT_EQ(sender->Statistics.PacketsSent, 10u);
    EXPECT_EQ(receiver->Statistics.PacketsReceived, 8u);
    EXPECT_EQ(receiver->Statistics.PacketsFailedValidation, 0u);
    DAKT_BASIC_HW_STATS stats{};
    ASSERT_EQ(DaktGetBasicHwStats(receiver, &stats), VEK_SUCCESS);
    EXPECT_EQ(stats.CrcErrors, 1u);
}

// Frames from a station on the cable, to the port's own address, of the
// lengths around each bound: 59 and 9725 bytes (9729 with the CRC) are
// dropped, 60 and 9724 taken.
TEST_F(FortyWireTest, TheMacDropsRuntsAndFramesLongerThanItsMaximum) {
    ASSERT_NO_FATAL_FAILURE(Boot(FortyLine(0x10, "0x01000400") + Wire(kFirstForty, "peer"), kOpenFully));
    ASSERT_EQ(Device(0x10).link.max_frame, 9728u);
    sim::ring::PeerStation& peer = *Machine().PeerOf(kFirstForty);
    sim::ring::FramePort& port = PortOn(0x10);
    struct Case {
        size_t length;
        bool taken;
    };
    for (const Case& c : {Case{59, false}, Case{60, true}, Case{9724, true}, Case{9725, false}}) {
        sim::ring::Frame frame(c.length);
        for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(1 + i % 251);
        std::copy(NodeOn(0x10)->StationAddress, NodeOn(0x10)->StationAddress + 6, frame.begin());
        const uint64_t delivered = port.counters.delivered;
        const uint64_t dropped = port.counters.dropped;
        peer.Send(frame, 1);
        EXPECT_EQ(port.counters.delivered, delivered + (c.taken ? 1 : 0)) << c.length;
        EXPECT_EQ(port.counters.dropped, dropped + (c.taken ? 0 : 1)) << c.length;
    }
    EXPECT_EQ(Device(0x10).wire_counts.undersize, 1u);
    EXPECT_EQ(Device(0x10).wire_counts.oversize, 1u);
}

// A PHY set-up names the speeds the port may train at (its link-speed byte,
// from the library's speed bits: 0x400 0x01, 0x8 0x02 (100 Mb/s), 0x20
// 0x04 (1 Gb/s), 0x80 0x08 (10 Gb/s), 0x200 0x10 (40 Gb/s), 0x100 0x20
// (20 Gb/s), 0x1000 0x40, 0x800 0x80), and the link comes up at the fastest
// of those both ends run, or stays down. Both ports here run 1, 10, 20 and
// 40 Gb/s (KX, CR1, KR2, CR4 and a second CR4 type); 20 Gb/s is offered on
// no cable. Sets of speeds advertised from the second-generation end (the
// first MAC's firmware 6 runs a single forced speed only), then each bit of
// the byte once, alone, forced from the first-generation end.
TEST_F(FortyWireTest, TheLinkTrainsAtTheSpeedThePhySetUpAskedFor) {
    constexpr const char* kTypes = "0x41000C02";
    ASSERT_NO_FATAL_FAILURE(
        Boot(FortyLine(0x10, kTypes) + FortyLine(0x11, kTypes) + Wire(kFirstForty, kSecondForty), kOpenFully));
    DAKT_ADAPTER_NODE* first = NodeOn(0x10);
    DAKT_ADAPTER_NODE* second = NodeOn(0x11);
    uint32_t speed = 0;
    ASSERT_TRUE(HasLink(first, &speed));
    ASSERT_EQ(speed, kLibrary40G);
    struct Case {
        const char* name;
        bool auto_negotiation;
        uint32_t asked;  // library speed bits
        uint32_t speed;  // the library's speed bit of the link; 0 down
    };
    // The advertised sets first, ending with every speed, so that the far
    // end then offers all it runs to each forced one.
    const Case kCases[] = {
        {"1 and 10 Gb/s advertised", true, 0x20 | 0x80, 0x80},
        {"10 and 40 Gb/s advertised", true, 0x80 | 0x200, 0x200},
        {"1, 10, 20 and 40 Gb/s advertised", true, 0x20 | 0x80 | 0x100 | 0x200, 0x200},
        {"byte 0x01", false, 0x400, 0},
        {"byte 0x02, 100 Mb/s", false, 0x8, 0},
        {"byte 0x04, 1 Gb/s", false, 0x20, 0x20},
        {"byte 0x08, 10 Gb/s", false, 0x80, 0x80},
        {"byte 0x10, 40 Gb/s", false, 0x200, 0x200},
        {"byte 0x20, 20 Gb/s", false, 0x100, 0},
        {"byte 0x40", false, 0x1000, 0},
        {"byte 0x80", false, 0x800, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        VEK_LINK_SETTINGS settings{};
        settings.Size = sizeof(settings);
        settings.AutoNegEnabled = c.auto_negotiation ? TRUE : FALSE;
        settings.AutoNegAdvertisedSpeedDuplex = c.auto_negotiation ? c.asked : 0;
        settings.ForcedSpeedDuplex = c.auto_negotiation ? 0 : c.asked;
        DAKT_ADAPTER_NODE* asking = c.auto_negotiation ? second : first;
        ASSERT_EQ(VekResetLink(asking->AdapterHandle, &settings, nullptr), VEK_SUCCESS);
        DAKT_STOP stop = 0;
        EXPECT_EQ(DaktPollForValidLink(asking, &stop, 0), c.speed != 0 ? 1 : 0);
        speed = 0;
        EXPECT_EQ(HasLink(first, &speed), c.speed != 0);
        if (c.speed != 0) EXPECT_EQ(speed, c.speed);
        speed = 0;
        EXPECT_EQ(HasLink(second, &speed), c.speed != 0);
        if (c.speed != 0) EXPECT_EQ(speed, c.speed);
    }
}

}  // namespace test_forty_wire_cases
