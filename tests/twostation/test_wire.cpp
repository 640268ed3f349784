// The simulated wire: two functions' ports joined by a `wire` line carry
// frames both ways, the link is up on both ends only while they are joined,
// and the gigabit PHYs resolve the best speed both ends offer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "adapter_test.h"
#include "dakt.h"
#include "dakt_private.h"
#include "devices/gigabit/gigabit_device.h"
#include "devices/ring/frame_port.h"
#include "devices/ring/peer_station.h"
#include "devices/tengigabit/tengigabit_device.h"
#include "sim_machine.h"
#include "test_support.h"
#include "twostation_fixture.h"
#include "vek_device.h"

namespace test_wire_cases {

using twostation_fixture::Family;
using twostation_fixture::TwoStationTest;

class WireTest : public TwoStationTest, public testing::WithParamInterface<Family> {};

// A frame with every byte different from its neighbours, to `destination`.
std::vector<uint8_t> FrameTo(const uint8_t* destination, uint8_t seed) {
    std::vector<uint8_t> frame = testing_support::TestFrame(200, seed);
    std::memcpy(frame.data(), destination, 6);
    return frame;
}

TEST_P(WireTest, FramesCrossBothWaysWhileJoined) {
    ASSERT_NO_FATAL_FAILURE(Boot(twostation_fixture::PairMachine(GetParam())));
    ASSERT_EQ(nodes_.size(), 2u);
    EXPECT_TRUE(HasLink(nodes_[0]));
    EXPECT_TRUE(HasLink(nodes_[1]));
    for (int from = 0; from < 2; ++from) {
        DAKT_ADAPTER_NODE* sender = nodes_[from];
        DAKT_ADAPTER_NODE* receiver = nodes_[1 - from];
        std::vector<uint8_t> frame = FrameTo(receiver->StationAddress, static_cast<uint8_t>(0x31 + from));
        uint32_t status = 1;  // the whole frame in one descriptor
        ASSERT_EQ(VekTransmitDataAndConfirm(sender->AdapterHandle, frame.data(), 200, 500, &status), VEK_SUCCESS);
        std::vector<uint8_t> received(2048, 0xE7);
        uint32_t size = 2048;
        ASSERT_EQ(VekReceiveData(receiver->AdapterHandle, received.data(), &size, &status), VEK_SUCCESS) << from;
        ASSERT_GE(size, 200u);
        EXPECT_TRUE(std::equal(frame.begin(), frame.end(), received.begin())) << from;
    }

    // Unjoined, neither end has a partner and frames go nowhere.
    ASSERT_EQ(Machine().wires.size(), 1u);
    std::string error;
    ASSERT_TRUE(Machine().JoinWire(Machine().wires[0], false, &error)) << error;
    EXPECT_FALSE(HasLink(nodes_[0]));
    EXPECT_FALSE(HasLink(nodes_[1]));
    std::vector<uint8_t> frame = FrameTo(nodes_[1]->StationAddress, 0x51);
    uint32_t status = 1;
    const uint64_t delivered = PortOn(4).counters.delivered;
    const uint64_t dropped = PortOn(3).counters.dropped;
    VekTransmitDataAndConfirm(nodes_[0]->AdapterHandle, frame.data(), 200, 500, &status);
    EXPECT_EQ(PortOn(3).counters.dropped, dropped + 1);
    EXPECT_EQ(PortOn(4).counters.delivered, delivered);
    // (The queue-pair family adds its count to the caller's.)
    uint32_t pending = 0;
    VekGetReceiveResourceCount(nodes_[1]->AdapterHandle, &pending);
    EXPECT_EQ(pending, 0u);
}

// A port wired into a loopback plug has link and gets each frame it sends
// back unchanged, from the plug and not from its own loopback.
TEST_P(WireTest, PlugTurnsEveryFrameBack) {
    ASSERT_NO_FATAL_FAILURE(Boot(twostation_fixture::AdapterLine(GetParam(), 3, 0x03) + "wire " +
                                 twostation_fixture::kFirst + " plug\n"));
    ASSERT_EQ(nodes_.size(), 1u);
    sim::ring::LoopbackPlug* plug = Machine().PlugOf(twostation_fixture::kFirst);
    ASSERT_NE(plug, nullptr);
    EXPECT_TRUE(HasLink(nodes_[0]));
    for (uint8_t seed : {0x3Bu, 0x6Du}) {
        std::vector<uint8_t> frame = FrameTo(nodes_[0]->StationAddress, seed);
        uint32_t status = 1;
        ASSERT_EQ(VekTransmitDataAndConfirm(nodes_[0]->AdapterHandle, frame.data(), 200, 500, &status), VEK_SUCCESS);
        std::vector<uint8_t> received(2048, 0xE7);
        uint32_t size = 2048;
        ASSERT_EQ(VekReceiveData(nodes_[0]->AdapterHandle, received.data(), &size, &status), VEK_SUCCESS) << +seed;
        ASSERT_GE(size, 200u);
        EXPECT_TRUE(std::equal(frame.begin(), frame.end(), received.begin())) << +seed;
    }
    EXPECT_EQ(plug->returned(), 2u);
    EXPECT_EQ(PortOn(3).counters.delivered, 2u);
}

// An empty socket has no partner: no family's port has link without a wire.
TEST_P(WireTest, AnUnwiredPortHasNoLink) {
    ASSERT_NO_FATAL_FAILURE(Boot(twostation_fixture::PairMachine(GetParam(), false)));
    ASSERT_EQ(nodes_.size(), 2u);
    EXPECT_FALSE(HasLink(nodes_[0]));
    EXPECT_FALSE(HasLink(nodes_[1]));
}

INSTANTIATE_TEST_SUITE_P(Families, WireTest, testing::ValuesIn(twostation_fixture::kFamilies),
                         twostation_fixture::FamilyName);

// A fiber receiver sees light only from a joined wire.
TEST_F(TwoStationTest, FiberEndsHaveLinkOnlyWhileJoined) {
    ASSERT_NO_FATAL_FAILURE(Boot(twostation_fixture::FiberPair()));
    uint32_t speed = 0;
    EXPECT_TRUE(HasLink(nodes_[0], &speed));
    EXPECT_EQ(speed, 32u);
    EXPECT_TRUE(HasLink(nodes_[1]));
    std::string error;
    ASSERT_TRUE(Machine().JoinWire(Machine().wires[0], false, &error)) << error;
    EXPECT_FALSE(HasLink(nodes_[0]));
    EXPECT_FALSE(HasLink(nodes_[1]));
}


// Each end negotiates with what the other advertises: the best common mode,
// and a forced speed only meets the same speed.
TEST_F(TwoStationTest, GigabitEndsResolveTheBestCommonSpeed) {
    ASSERT_NO_FATAL_FAILURE(Boot(twostation_fixture::PairMachine(Family::Gigabit)));
    uint32_t speed = 0;
    ASSERT_TRUE(HasLink(nodes_[0], &speed));
    EXPECT_EQ(speed, 32u);  // 1000 Mb/s full
    struct Case {
        uint32_t first;   // advertised by the first adapter (autonegotiation)
        uint32_t second;  // by the second
        bool link;
        uint32_t speed;
    } cases[] = {
        {0x2F, 0x2F, true, 32},  // everything: 1 Gb/s
        {0x0F, 0x2F, true, 8},   // 10/100 on one end: 100 full
        {0x2F, 0x03, true, 2},   // 10 only on the other: 10 full
        {0x02, 0x08, false, 0},  // nothing in common
    };
    for (const Case& c : cases) {
        VEK_LINK_SETTINGS settings{};
        settings.Size = sizeof(settings);
        settings.AutoNegEnabled = TRUE;
        settings.AutoNegAdvertisedSpeedDuplex = c.first;
        VekResetLink(nodes_[0]->AdapterHandle, &settings, nullptr);
        settings.AutoNegAdvertisedSpeedDuplex = c.second;
        VekResetLink(nodes_[1]->AdapterHandle, &settings, nullptr);
        uint32_t first = 0;
        uint32_t second = 0;
        EXPECT_EQ(HasLink(nodes_[0], &first), c.link) << c.first << " " << c.second;
        EXPECT_EQ(HasLink(nodes_[1], &second), c.link) << c.first << " " << c.second;
        if (c.link) {
            EXPECT_EQ(first, c.speed) << c.first << " " << c.second;
            EXPECT_EQ(second, c.speed) << c.first << " " << c.second;
        }
    }
}

// The fast-ethernet PHY resolves the same way against a fast-ethernet or a
// gigabit far end: its advertisement, or its one forced mode, against the
// partner's offer.
TEST_F(TwoStationTest, FastEthernetEndsResolveAgainstTheirPartner) {
    struct Case {
        const char* name;
        bool gigabit_partner;  // the second end is a gigabit copper adapter
        BOOLEAN autoneg;       // the fast-ethernet end (the first)
        uint32_t first;        // its advertisement, or forced mode
        uint32_t second;       // the second end's advertisement
        uint32_t speed;        // both ends' speed; 0: no link
    } cases[] = {
        {"all", false, TRUE, 0x0F, 0x0F, 8},
        {"10 on one end", false, TRUE, 0x03, 0x0F, 2},
        {"10 half in common", false, TRUE, 0x01, 0x05, 1},
        {"nothing in common", false, TRUE, 0x02, 0x08, 0},
        {"forced 10 full", false, FALSE, 0x02, 0x0F, 2},
        {"gigabit partner", true, TRUE, 0x0F, 0x2F, 8},
        {"gigabit partner at 10", true, TRUE, 0x0F, 0x23, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string machine =
            twostation_fixture::AdapterLine(Family::FastEthernet, 3, 0x03) +
            twostation_fixture::AdapterLine(c.gigabit_partner ? Family::Gigabit : Family::FastEthernet, 4, 0x14) +
            "wire 0000:03:00.0 0000:04:00.0\n";
        ASSERT_NO_FATAL_FAILURE(Boot(machine));
        VEK_LINK_SETTINGS settings{};
        settings.Size = sizeof(settings);
        settings.AutoNegEnabled = TRUE;
        settings.AutoNegAdvertisedSpeedDuplex = c.second;
        VekResetLink(nodes_[1]->AdapterHandle, &settings, nullptr);
        settings.AutoNegEnabled = c.autoneg;
        settings.AutoNegAdvertisedSpeedDuplex = c.first;
        settings.ForcedSpeedDuplex = c.first;
        VekResetLink(nodes_[0]->AdapterHandle, &settings, nullptr);
        uint32_t first = 0;
        uint32_t second = 0;
        EXPECT_EQ(HasLink(nodes_[0], &first), c.speed != 0);
        EXPECT_EQ(HasLink(nodes_[1], &second), c.speed != 0);
        if (c.speed != 0) {
            EXPECT_EQ(first, c.speed);
            EXPECT_EQ(second, c.speed);
        }
        TearDown();
        machine_.reset();
        list_ = nullptr;
        nodes_.clear();
    }
}

TEST_F(TwoStationTest, WireLinesNeedTwoNetworkEnds) {
    const std::string adapter = twostation_fixture::AdapterLine(Family::Gigabit, 3, 0x03);
    for (const char* wire : {"wire 0000:03:00.0\n", "wire 0000:03:00.0 0000:03:00.0\n", "wire 0000:03:00.0 0000:09:00.0\n",
                             "wire 0000:03:00.0 nowhere\n", "wire 0000:03:00.0 peer extra\n"}) {
        sim::Machine machine;
        std::string error;
        EXPECT_FALSE(machine.LoadDescription(adapter + wire, &error)) << wire;
        EXPECT_FALSE(error.empty()) << wire;
    }
}

}  // namespace test_wire_cases

namespace test_wire_speeds {

using twostation_fixture::Family;
using twostation_fixture::TwoStationTest;

// A 10-gigabit port without a PHY and a queue-pair port run 10 Gb/s only:
// each links with a far end that offers 10 Gb/s, and neither end of a wire
// to a gigabit copper port (1 Gb/s at most) or a 10/100 port has link.
TEST_F(TwoStationTest, TenGigabitPortsLinkOnlyWhereTheFarEndOffersTenGigabit) {
    struct Case {
        Family first;
        Family second;
        bool link;
    } cases[] = {
        {Family::TenGigabit, Family::First10G, true},
        {Family::TenGigabit, Family::QueuePair, true},
        {Family::QueuePair, Family::First10G, true},
        {Family::TenGigabit, Family::Gigabit, false},
        {Family::QueuePair, Family::Gigabit, false},
        {Family::First10G, Family::FastEthernet, false},
    };
    for (const Case& c : cases) {
        TearDown();
        nodes_.clear();
        list_ = nullptr;
        ASSERT_NO_FATAL_FAILURE(Boot(twostation_fixture::AdapterLine(c.first, 3, 0x03) +
                                     twostation_fixture::AdapterLine(c.second, 4, 0x14) + "wire " +
                                     twostation_fixture::kFirst + " " + twostation_fixture::kSecond + "\n"));
        ASSERT_EQ(nodes_.size(), 2u);
        uint32_t speed = 0;
        EXPECT_EQ(HasLink(nodes_[0], &speed), c.link) << static_cast<int>(c.first) << " " << static_cast<int>(c.second);
        if (c.link) {
            EXPECT_EQ(speed, 0x80u);  // 10 Gb/s
        }
        EXPECT_EQ(HasLink(nodes_[1]), c.link) << static_cast<int>(c.first) << " " << static_cast<int>(c.second);
    }
}

// Two 10-gigabit ports with a copper PHY (Q502): the link set-up writes the
// PHY's advertisement (the PHY runs 10 and 1 Gb/s: library bits 0x80 and
// 0x20), and the link trains at the fastest speed both ends advertise, or
// not at all. One end is set up each time; the other keeps what it last
// advertised.
TEST_F(TwoStationTest, TenGigabitCopperTrainsAtTheSpeedItsSetUpAdvertises) {
    auto line = [](unsigned bus) {
        char text[400];
        std::snprintf(text, sizeof(text),
                      "pci 0000:%02x:00.0 id=8086:1560 subsystem=8086:0000 class=020000 rev=1 "
                      "bar0=mem:0xf%u300000:256K bar2=mem:0xf%u340000:16K bar4=io:0xe%u40:32 "
                      "caps=0x01,0x05,0x11,0x10 express msix=2:0:64 model=tengigabit mac=0012345678%02x checksum "
                      "phy=0x01540200\n",
                      bus, bus, bus, bus, bus == 3 ? 0x03 : 0x14);
        return std::string(text);
    };
    ASSERT_NO_FATAL_FAILURE(
        Boot(line(3) + line(4) + "wire " + twostation_fixture::kFirst + " " + twostation_fixture::kSecond + "\n"));
    ASSERT_EQ(nodes_.size(), 2u);
    const LinkCase kCases[] = {
        {"10 and 1 Gb/s", 0, 0x80 | 0x20, 0x80},
        {"the far end 10 and 1 Gb/s", 1, 0x80 | 0x20, 0x80},
        {"1 Gb/s", 0, 0x20, 0x20},
        {"10 Gb/s", 0, 0x80, 0x80},
        {"the far end 1 Gb/s against 10 Gb/s", 1, 0x20, 0},
        {"10 and 1 Gb/s against 1 Gb/s", 0, 0x80 | 0x20, 0x20},
    };
    for (const LinkCase& c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(SetUpEnd(c), VEK_SUCCESS);
        DAKT_STOP stop = 0;
        EXPECT_EQ(DaktPollForValidLink(nodes_[c.end], &stop, 0), c.speed != 0 ? 1 : 0);
        ExpectBothEnds(c);
    }
}

// A gigabit copper port cabled to a 10-gigabit copper port (Q502): the two
// ends settle on one speed, the fastest both advertise, whichever end's
// set-up last changed what it offers; the gigabit end negotiates again when
// the 10-gigabit PHY's advertisement changes, not only when its own PHY
// restarts.
TEST_F(TwoStationTest, GigabitAndTenGigabitCopperEndsAgreeOnOneSpeed) {
    const std::string q502 =
        "pci 0000:04:00.0 id=8086:1560 subsystem=8086:0000 class=020000 rev=1 bar0=mem:0xf4300000:256K "
        "bar2=mem:0xf4340000:16K bar4=io:0xe440:32 caps=0x01,0x05,0x11,0x10 express msix=2:0:64 model=tengigabit "
        "mac=001234567814 checksum phy=0x01540200\n";
    ASSERT_NO_FATAL_FAILURE(Boot(twostation_fixture::AdapterLine(Family::Gigabit, 3, 0x03) + q502 + "wire " +
                                 twostation_fixture::kFirst + " " + twostation_fixture::kSecond + "\n"));
    ASSERT_EQ(nodes_.size(), 2u);
    // End 0 is the gigabit port, end 1 the 10-gigabit one (its PHY runs 10
    // and 1 Gb/s).
    const LinkCase kCases[] = {
        {"the 10-gigabit end 10 Gb/s alone", 1, 0x80, 0},
        {"the 10-gigabit end 10 and 1 Gb/s", 1, 0x80 | 0x20, 0x20},
        {"the gigabit end 10/100", 0, 0x0F, 0},
        {"the gigabit end everything", 0, 0x2F, 0x20},
        {"the 10-gigabit end 10 Gb/s alone again", 1, 0x80, 0},
        {"the 10-gigabit end 1 Gb/s alone", 1, 0x20, 0x20},
    };
    for (const LinkCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // A set-up that ends without link may say so; one that links succeeds.
        const VEK_STATUS status = SetUpEnd(c);
        if (c.speed != 0) EXPECT_EQ(status, VEK_SUCCESS);
        ExpectBothEnds(c);
    }
}

// A 10-gigabit receiver takes a frame up to its longest with the CRC and
// drops a longer one, counting it as too long (RLEC, 0x04040): 1518 bytes
// with jumbo frames off (HLREG0 0x04240 bit 2 clear), else the size in MHADD
// (0x04268) bits 31:16.
TEST_F(TwoStationTest, TenGigabitReceiverDropsAFrameTooLongForIt) {
    ASSERT_NO_FATAL_FAILURE(Boot(twostation_fixture::PeerMachine(Family::TenGigabit)));
    DAKT_ADAPTER_NODE* node = nodes_[0];
    auto* device = sim::tengigabit::DeviceOf(*Machine().pci->Find(0, 3, 0, 0));
    ASSERT_NE(device, nullptr);
    uint32_t hlreg0 = 0;
    ASSERT_EQ(VekReadMacRegister32(node->AdapterHandle, 0x04240, &hlreg0), VEK_SUCCESS);
    struct Case {
        bool jumbo;
        uint32_t longest;  // with the CRC
    } cases[] = {{true, 2048}, {false, 1518}};
    uint32_t too_long = 0;
    for (const Case& c : cases) {
        ASSERT_EQ(VekWriteMacRegister32(node->AdapterHandle, 0x04268, c.longest << 16), VEK_SUCCESS);
        ASSERT_EQ(VekWriteMacRegister32(node->AdapterHandle, 0x04240, c.jumbo ? hlreg0 | 4u : hlreg0 & ~4u),
                  VEK_SUCCESS);
        if (!c.jumbo) {  // the standard bound, whatever MHADD says
            ASSERT_EQ(VekWriteMacRegister32(node->AdapterHandle, 0x04268, 0x40000000u), VEK_SUCCESS);
        }
        std::vector<uint8_t> frame = testing_support::TestFrame(c.longest - 3, static_cast<uint8_t>(0x2D + c.jumbo));
        std::memcpy(frame.data(), node->StationAddress, 6);
        const uint64_t delivered = PortOn(3).counters.delivered;
        Peer().Send(frame, 1);
        EXPECT_EQ(PortOn(3).counters.delivered, delivered) << c.longest;
        EXPECT_EQ(device->Peek(0x04040), ++too_long) << c.longest;
        frame.pop_back();
        Peer().Send(frame, 1);
        EXPECT_EQ(PortOn(3).counters.delivered, delivered + 1) << c.longest;
        std::vector<uint8_t> received(4096, 0xE7);
        uint32_t size = 4096;
        uint32_t status = 0;
        ASSERT_EQ(VekReceiveData(node->AdapterHandle, received.data(), &size, &status), VEK_SUCCESS) << c.longest;
        ASSERT_GE(size, c.longest - 4) << c.longest;
        EXPECT_TRUE(std::equal(frame.begin(), frame.end(), received.begin())) << c.longest;
        EXPECT_EQ(device->Peek(0x04040), too_long) << c.longest;
    }
}

// A frame damaged on the line fails the receiver's CRC check: it is dropped
// and counted in CRCERRS (0x4000 on the gigabit and 10-gigabit maps), and
// the next frame arrives whole. A plug checks no CRC: the damaged frame comes
// back to the port that sent it, which counts it.
class CrcCheckTest : public TwoStationTest, public testing::WithParamInterface<Family> {};

TEST_P(CrcCheckTest, AFrameDamagedOnTheLineIsDroppedAndCounted) {
    ASSERT_NO_FATAL_FAILURE(Boot(twostation_fixture::PeerMachine(GetParam())));
    DAKT_ADAPTER_NODE* node = nodes_[0];
    uint32_t errors = 0xA5;
    ASSERT_EQ(VekReadMacRegister32(node->AdapterHandle, 0x4000, &errors), VEK_SUCCESS);  // cleared by reading
    std::vector<uint8_t> frame = testing_support::TestFrame(400, 0x3C);
    std::memcpy(frame.data(), node->StationAddress, 6);
    Peer().port().line_error_next = 1;
    Peer().Send(frame, 2);
    EXPECT_EQ(PortOn(3).counters.crc_errors, 1u);
    EXPECT_EQ(PortOn(3).counters.delivered, 1u);
    ASSERT_EQ(VekReadMacRegister32(node->AdapterHandle, 0x4000, &errors), VEK_SUCCESS);
    EXPECT_EQ(errors, 1u);
    std::vector<uint8_t> received(2048, 0xE7);
    uint32_t size = 2048;
    uint32_t status = 0;
    ASSERT_EQ(VekReceiveData(node->AdapterHandle, received.data(), &size, &status), VEK_SUCCESS);
    ASSERT_GE(size, 400u);
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), received.begin()));

    std::string error;
    ASSERT_TRUE(Machine().JoinWire(Machine().PlugWire(twostation_fixture::kFirst), true, &error)) << error;
    PortOn(3).line_error_next = 1;
    status = 1;
    VekTransmitDataAndConfirm(node->AdapterHandle, frame.data(), 400, 500, &status);
    EXPECT_EQ(PortOn(3).counters.crc_errors, 2u);
    ASSERT_EQ(VekReadMacRegister32(node->AdapterHandle, 0x4000, &errors), VEK_SUCCESS);
    EXPECT_EQ(errors, 1u);
}

INSTANTIATE_TEST_SUITE_P(Families, CrcCheckTest, testing::Values(Family::Gigabit, Family::TenGigabit),
                         twostation_fixture::FamilyName);

}  // namespace test_wire_speeds

namespace test_wire_q303 {

using twostation_fixture::TwoStationTest;

// The oldest gigabit part keeps its rings low in the map (transmit at 0x420,
// receive at 0x110) and its address table at 0x40: a frame the peer sends to
// its station address lands in the receive ring byte for byte, and a frame
// it sends reaches the peer.
TEST_F(TwoStationTest, Q303ReceivesAndSendsOnItsWire) {
    ASSERT_NO_FATAL_FAILURE(Boot("pci 0000:03:00.0 id=8086:1000 subsystem=8086:0001 class=020000 "
                                 "bar0=mem:0xf0300000:128K model=gigabit family=q303 eeprom=microwire nvm-words=64 "
                                 "mac=00a1b2c3d4e5 checksum\n"
                                 "wire 0000:03:00.0 peer\n"));
    ASSERT_EQ(nodes_.size(), 1u);
    DAKT_ADAPTER_NODE* node = nodes_[0];
    const uint8_t station[6] = {0x00, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5};
    ASSERT_EQ(std::memcmp(node->StationAddress, station, 6), 0);
    EXPECT_TRUE(HasLink(node));

    std::vector<uint8_t> frame = testing_support::TestFrame(300, 0x47);
    std::memcpy(frame.data(), station, 6);
    Peer().Send(frame, 1);
    std::vector<uint8_t> received(2048, 0xE7);
    uint32_t size = 2048;
    uint32_t status = 0;
    ASSERT_EQ(VekReceiveData(node->AdapterHandle, received.data(), &size, &status), VEK_SUCCESS);
    ASSERT_GE(size, 300u);
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), received.begin()));
    // The rings the library set up are the Q303's own: receive base at
    // 0x110 (length 0x118, head 0x120), transmit base at 0x420.
    auto& device = dynamic_cast<sim::gigabit::GigabitDevice&>(*Machine().pci->Find(0, 3, 0, 0)->model);
    EXPECT_NE(device.Peek(0x0110), 0u);
    EXPECT_NE(device.Peek(0x0118), 0u);
    EXPECT_EQ(device.Peek(0x0120), 1u);
    EXPECT_NE(device.Peek(0x0420), 0u);
    EXPECT_EQ(device.Peek(0x2800), 0u);

    std::vector<uint8_t> out = testing_support::TestFrame(200, 0x6B);
    std::memcpy(out.data(), Peer().address(), 6);
    status = 1;
    const size_t before = Peer().received.size();
    ASSERT_EQ(VekTransmitDataAndConfirm(node->AdapterHandle, out.data(), 200, 500, &status), VEK_SUCCESS);
    ASSERT_EQ(Peer().received.size(), before + 1);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), Peer().received.back().begin()));
}

}  // namespace test_wire_q303
