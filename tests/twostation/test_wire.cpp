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
#include "devices/ring/frame_port.h"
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

TEST_F(TwoStationTest, UnwiredGigabitCopperHasNoLink) {
    ASSERT_NO_FATAL_FAILURE(Boot(twostation_fixture::PairMachine(Family::Gigabit, false)));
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
