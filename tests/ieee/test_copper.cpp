// IEEE test types 1-19 on copper PHYs: over the gigabit and fast-ethernet
// models (the PHY's own transaction record, the frames the MAC sent), and
// the vendor sequences that differ by MAC over the test family's register
// map.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <utility>

#include "dakt_node.h"
#include "devices/fastethernet/fastethernet_device.h"
#include "devices/gigabit/gigabit_device.h"
#include "devices/ring/frame_port.h"
#include "devices/tengigabit/tengigabit_device.h"
#include "ieee_fixture.h"

namespace {

using ieee_fixture::g;

using ieee_fixture::kNotSupportedHere;

// A diagnostics node over a real family model on bus 4, opened as the
// transmit and receive tests open it.
class IeeeCopperModel : public ieee_fixture::ModelNodeTest {
protected:
    template <class Model>
    Model& Device() {
        return *dynamic_cast<Model*>((*machine_)->pci->Find(0, 4, 0, 0)->model.get());
    }
    void StopAfter(uint32_t ms) {
        stop_ = 0;
        (*machine_)->clock.on_alarm = [this]() { stop_ = 1; };
        (*machine_)->clock.SetTimer(uint64_t{ms} * 1000 * 1000, 0);
    }
    // The PHY writes of the gigabit model's record as "register=value",
    // without the page selects (register 22) the family makes on its own.
    static std::vector<std::string> PhyWrites(const sim::gigabit::CopperPhy& phy) {
        std::vector<std::string> lines;
        for (const auto& t : phy.transactions) {
            if (t.write && t.reg != 22) lines.push_back(std::to_string(t.reg) + "=" + ieee_fixture::Hex(t.value));
        }
        return lines;
    }

    DAKT_STOP stop_ = 0;
};

std::string GigabitLine(const std::string& phy_id) {
    return "pci 0000:04:00.0 id=8086:10d3 subsystem=8086:a01f class=020000 bar0=mem:0xf1200000:128K "
           "bar2=io:0xe100:32 caps=0x01,0x05,0x10 express model=gigabit family=q311 flash-nvm mac=001b21a00401 "
           "words=0x1a:0x0200,0x10:0x0010 checksum phy-id=" + phy_id;
}

TEST_F(IeeeCopperModel, FastEthernetTypeOneSendsFramesAtTenMegabitsUntilStopped) {
    Boot("pci 0000:04:00.0 id=8086:1229 subsystem=8086:0001 class=020000 rev=8 bar0=mem:0xf0400000:4K "
         "bar1=io:0xe100:64 model=fast-ethernet mac=001234567804 checksum");
    auto& device = Device<sim::fastethernet::FastEthernetDevice>();
    IEEE_TEST_PARAMETERS record = {};
    ASSERT_EQ(IeeeSetupTest(node_, 1, &record), 0u);
    EXPECT_EQ(record.SpeedDuplex, 1u);
    EXPECT_EQ(record.FrameSize, 1500u);
    EXPECT_EQ(record.PayloadPattern, 6u);
    EXPECT_EQ(record.TransmitMode, 3u);
    // Forced 10 Mb/s half duplex: auto-negotiation (bit 12), speed (13) and
    // duplex (8) all clear.
    EXPECT_EQ(device.phy_register(0) & 0x3100, 0);

    // The far end of the wire counts the frames and their lengths.
    std::vector<size_t> lengths;
    sim::ring::FramePort far;
    far.receive = [&lengths](const sim::ring::Frame& frame) {
        lengths.push_back(frame.size());
        return true;
    };
    device.port().Connect(far);
    StopAfter(520);  // the set-up's link reset and its wait take 470 ms of it
    EXPECT_EQ(DaktIeeeRunTest(node_, 1, &stop_), 0u);
    EXPECT_GT(lengths.size(), 10u) << "frames flow while the mode is held";
    EXPECT_EQ(std::count(lengths.begin(), lengths.end(), size_t{1500}), static_cast<std::ptrdiff_t>(lengths.size()));
    device.port().Disconnect();
    // The stop switched both units on again.
    EXPECT_EQ(stop_, 1);
}

TEST_F(IeeeCopperModel, FastEthernetHasNoGigabitTypes) {
    Boot("pci 0000:04:00.0 id=8086:1229 subsystem=8086:0001 class=020000 rev=8 bar0=mem:0xf0400000:4K "
         "bar1=io:0xe100:64 model=fast-ethernet mac=001234567804 checksum");
    IEEE_TEST_PARAMETERS record = {};
    EXPECT_EQ(IeeeSetupTest(node_, 16, &record), kNotSupportedHere);
    EXPECT_EQ(record.SpeedDuplex, 0x20u) << "after the link reset";
    // The set-up failure is what the run answers, after its stop.
    StopAfter(5);
    EXPECT_EQ(DaktIeeeRunTest(node_, 16, &stop_), kNotSupportedHere);
}

// A copper PHY has no test mode past type 19: such a type is refused before
// any PHY register is written, so nothing is held that is no test mode.
TEST_F(IeeeCopperModel, GigabitTypeOutsideTheCopperTableIsNotSupportedAndWritesNothing) {
    Boot(GigabitLine("0x01410C20"));
    auto& phy = Device<sim::gigabit::GigabitDevice>().phy();
    phy.Poke(16, 0x0B78);
    phy.transactions.clear();
    phy.log_transactions = true;
    for (uint32_t type : {20u, 25u, 73u, 74u, 99999u}) {
        IEEE_TEST_PARAMETERS record = {};
        EXPECT_EQ(IeeeSetupTest(node_, type, &record), 0xC86B7021u) << type;
    }
    EXPECT_EQ(PhyWrites(phy), std::vector<std::string>{});
}

TEST_F(IeeeCopperModel, GigabitTestModeTwoOnA0154PhyIsNotSupportedButSet) {
    Boot(GigabitLine("0x01540050"));
    auto& phy = Device<sim::gigabit::GigabitDevice>().phy();
    IEEE_TEST_PARAMETERS record = {};
    EXPECT_EQ(IeeeSetupTest(node_, 17, &record), 0xC86A0003u);
    EXPECT_EQ(phy.Peek(9) & 0xE000, 0x4000) << "test mode 2 in bits 15:13";
    EXPECT_EQ(phy.Peek(0) & 0x1000, 0) << "auto-negotiation off";
    // The stop takes the test mode out again.
    EXPECT_EQ(IeeeStopTest(node_), 0u);
    EXPECT_EQ(phy.Peek(9) & 0xE000, 0);
}

TEST_F(IeeeCopperModel, MarvellTestModeOneKeepsOnlyTheLowByteOfRegisterNine) {
    Boot(GigabitLine("0x01410C20"));
    auto& phy = Device<sim::gigabit::GigabitDevice>().phy();
    phy.Poke(9, 0x0300);  // 1000 full and half advertised
    IEEE_TEST_PARAMETERS record = {};
    ASSERT_EQ(IeeeSetupTest(node_, 16, &record), 0u);
    EXPECT_EQ(phy.Peek(9), 0x3B00);
    EXPECT_EQ(record.TransmitMode, 0u) << "the PHY sends the pattern itself";
    EXPECT_EQ(IeeeStopTest(node_), 0u);
    EXPECT_EQ(phy.Peek(9), 0x1B00) << "test mode bits cleared, the rest kept";
}

// Each 1000BASE-T test mode ORs its own value into register 9 (types 16 to
// 19: 0x3B00, 0x5B00, 0x7300, 0x9B00) and keeps the register's other bits.
TEST_F(IeeeCopperModel, EachGigabitTestModeOrsItsOwnValueIntoRegisterNine) {
    Boot(GigabitLine("0x01410C20"));
    auto& phy = Device<sim::gigabit::GigabitDevice>().phy();
    const struct {
        uint32_t type;
        uint16_t value;
    } rows[] = {{16, 0x3B00}, {17, 0x5B00}, {18, 0x7300}, {19, 0x9B00}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.type);
        phy.Poke(9, 0x0024);
        IEEE_TEST_PARAMETERS record = {};
        ASSERT_EQ(IeeeSetupTest(node_, row.type, &record), 0u);
        EXPECT_EQ(phy.Peek(9), 0x0024 | row.value);
        EXPECT_EQ(IeeeStopTest(node_), 0u);
    }
}

// Each 0x0154 PHY is set up through its own row of indirect addresses A1 to
// A6 (page 0 register 16 the address, register 17 the data): A1 = 3, A1 = 0,
// A2 = 4, A2 = 0, then A6, A5, A4 and A3 cleared.
TEST_F(IeeeCopperModel, Each0154PhyIsSetUpThroughItsOwnIndirectAddresses) {
    const struct {
        const char* id;
        uint16_t a[6];
    } rows[] = {
        {"0x01540050", {0x888B, 0x888A, 0x280F, 0x2817, 0x2810, 0x280E}},
        {"0x015403A0", {0x888B, 0x888A, 0x280F, 0x2817, 0x2810, 0x280E}},
        {"0x01540090", {0x38AD, 0x38AC, 0x180F, 0x1817, 0x1810, 0x180E}},
        {"0x015403B0", {0x38B5, 0x38B4, 0x180F, 0x1817, 0x1810, 0x180E}},
        {"0x015400A0", {0xB413, 0xB412, 0x940D, 0x9411, 0x9414, 0x940C}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        if (machine_ != nullptr) {
            DaktFreeAdapterList(&list_);
            VekExitOs();
            machine_.reset();
        }
        Boot(GigabitLine(row.id));
        auto& phy = Device<sim::gigabit::GigabitDevice>().phy();
        phy.transactions.clear();
        phy.log_transactions = true;
        IEEE_TEST_PARAMETERS record = {};
        ASSERT_EQ(IeeeSetupTest(node_, 4, &record), 0u);
        const uint16_t* a = row.a;
        const std::vector<std::pair<uint16_t, uint16_t>> steps = {{a[0], 3}, {a[0], 0}, {a[1], 4}, {a[1], 0},
                                                                 {a[5], 0}, {a[4], 0}, {a[3], 0}, {a[2], 0}};
        std::vector<std::string> expected;
        for (const auto& [address, data] : steps) {
            expected.push_back("16=" + ieee_fixture::Hex(address));
            expected.push_back("17=" + ieee_fixture::Hex(data));
        }
        const std::vector<std::string> writes = PhyWrites(phy);
        const auto first = std::find(writes.begin(), writes.end(), expected.front());
        ASSERT_GE(writes.end() - first, 16);
        EXPECT_EQ(std::vector<std::string>(first, first + 16), expected);
    }
}

TEST_F(IeeeCopperModel, MarvellGroupATypeTwelveSetsTheControlBitsAndTheStopClearsThem) {
    Boot("pci 0000:04:00.0 id=8086:1533 subsystem=8086:0001 class=020000 bar0=mem:0xd1800000:128K "
         "caps=0x01,0x05,0x10 express model=gigabit family=q401 nvm-words=2048 flash-chip=1f4601 flash-size=2M "
         "mac=001b21a01801 words=0x19:0x4000,0x10:0x8003,0x40:0x8004,0x41:0x0001 checksum phy-id=0x01410C00");
    auto& phy = Device<sim::gigabit::GigabitDevice>().phy();
    phy.Poke(26, 0x0A51);
    phy.transactions.clear();
    phy.log_transactions = true;
    IEEE_TEST_PARAMETERS record = {};
    ASSERT_EQ(IeeeSetupTest(node_, 12, &record), 0u);
    EXPECT_EQ(phy.Peek(26) & 0x000C, 0x000C);
    const std::vector<std::string> writes = PhyWrites(phy);
    EXPECT_NE(std::find(writes.begin(), writes.end(), "0=0xA000"), writes.end());
    EXPECT_EQ(IeeeStopTest(node_), 0u);
    EXPECT_EQ(phy.Peek(26), 0x0A51 & 0xFFF3);
}

// A group-A PHY takes the group's first step at the 1000BASE-T test modes
// too: register 26 bits 3:2 and MAC register 0x0E14 bit 5 cleared.
TEST_F(IeeeCopperModel, MarvellGroupAGigabitTestModesClearTheGroupBitsFirst) {
    Boot("pci 0000:04:00.0 id=8086:1533 subsystem=8086:0001 class=020000 bar0=mem:0xd1800000:128K "
         "caps=0x01,0x05,0x10 express model=gigabit family=q401 nvm-words=2048 flash-chip=1f4601 flash-size=2M "
         "mac=001b21a01801 words=0x19:0x4000,0x10:0x8003,0x40:0x8004,0x41:0x0001 checksum phy-id=0x01410C00");
    auto& phy = Device<sim::gigabit::GigabitDevice>().phy();
    phy.Poke(26, 0x0A5D);
    uint32_t mac = 0;
    ASSERT_EQ(VekReadMacRegister32(node_->AdapterHandle, 0x0E14, &mac), 0u);
    ASSERT_EQ(VekWriteMacRegister32(node_->AdapterHandle, 0x0E14, mac | 0x00C3A5E4u), 0u);
    IEEE_TEST_PARAMETERS record = {};
    ASSERT_EQ(IeeeSetupTest(node_, 17, &record), 0u);
    EXPECT_EQ(phy.Peek(26), 0x0A51);
    uint32_t after = 0;
    ASSERT_EQ(VekReadMacRegister32(node_->AdapterHandle, 0x0E14, &after), 0u);
    EXPECT_EQ(after, (mac | 0x00C3A5E4u) & ~0x20u);
    EXPECT_EQ(phy.Peek(0), 0x0140);
}

TEST_F(IeeeCopperModel, TenGigabitTestControlBitsOnTheModel) {
    Boot("pci 0000:04:00.0 id=8086:1563 subsystem=8086:0001 class=020000 rev=1 bar0=mem:0xD0300000:256K "
         "bar2=mem:0xD0340000:16K bar4=io:0xE840:32 caps=0x01,0x05,0x10 express model=tengigabit "
         "mac=001b21a01b00 checksum");
    uint32_t before = 0;
    ASSERT_EQ(VekReadMacRegister32(node_->AdapterHandle, 0x42B8, &before), 0u);
    uint8_t set[4] = {1, 0, 0, 1};
    ASSERT_EQ(IeeeSetTestControlBits(node_, set), 0u);
    uint32_t after = 0;
    ASSERT_EQ(VekReadMacRegister32(node_->AdapterHandle, 0x42B8, &after), 0u);
    EXPECT_EQ(after, (before & ~0x1E000000u) | 0x12000000u);
    uint8_t flags[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    ASSERT_EQ(IeeeGetTestControlBits(node_, flags), 0u);
    EXPECT_EQ(std::vector<uint8_t>(flags, flags + 4), std::vector<uint8_t>({1, 0, 0, 1}));
}

// The 10-gigabit family's set-up and stop over the 10-gigabit model: a Q502
// with a clause-45 PHY of vendor 0x0154, as the built-in machine's. The
// 10GBASE-T types put their value into the PMA test-mode register 1.0x84
// after the speed selection of 7.0xC400 and 1.0xC412; the serial types put
// the test mode into MACC bits 31:29 and the pattern into 0x42C4/0x42C8;
// the stop takes both out again.
TEST_F(IeeeCopperModel, TenGigabitSetUpAndStopOnTheModelsPhyAndMac) {
    Boot("pci 0000:04:00.0 id=8086:1560 subsystem=8086:0000 class=020000 rev=1 bar0=mem:0xD0300000:256K "
         "bar2=mem:0xD0340000:16K bar4=io:0xE840:32 caps=0x01,0x05,0x10 express model=tengigabit "
         "mac=001b21a00e00 checksum phy=0x01540200");
    auto& device = *sim::tengigabit::DeviceOf(*(*machine_)->pci->Find(0, 4, 0, 0));
    sim::phy::Clause45Phy* phy = device.Phy(0);
    ASSERT_NE(phy, nullptr);
    struct TenGigabitBaseT {
        uint32_t type;
        uint16_t mode;        // 1.0x84 bits 15:10
        uint16_t speed7;      // 7.0xC400 bits 11:10
        uint16_t speed1;      // 1.0xC412 bits 15:14
    };
    for (const TenGigabitBaseT& c : {TenGigabitBaseT{20, 0x2000, 0x0000, 0x0000},
                                     TenGigabitBaseT{37, 0x9400, 0x0400, 0x8000},
                                     TenGigabitBaseT{52, 0xE000, 0x0800, 0x4000}}) {
        IEEE_TEST_PARAMETERS record = {};
        ASSERT_EQ(IeeeSetupTest(node_, c.type, &record), 0u) << c.type;
        EXPECT_EQ(phy->Peek(1, 0x84) & 0xFC00, c.mode) << c.type;
        EXPECT_EQ(phy->Peek(7, 0xC400) & 0x0C00, c.speed7) << c.type;
        EXPECT_EQ(phy->Peek(1, 0xC412) & 0xC000, c.speed1) << c.type;
        EXPECT_EQ(IeeeStopTest(node_), 0u) << c.type;
        EXPECT_EQ(phy->Peek(1, 0x84) & 0xFC00, 0) << c.type;
    }
    struct Pattern {
        uint32_t type;
        uint32_t low, high;
    };
    for (const Pattern& c : {Pattern{64, 0x00FFFFFF, 0xFFF}, Pattern{66, 0x0FAAAB05, 0x155}}) {
        IEEE_TEST_PARAMETERS record = {};
        ASSERT_EQ(IeeeSetupTest(node_, c.type, &record), 0u) << c.type;
        EXPECT_EQ(device.Peek(0x42A0) & 1, 1u) << c.type;
        EXPECT_EQ(device.Peek(0x42B8) >> 29, 4u) << c.type;
        EXPECT_EQ(device.Peek(0x42C4), c.low) << c.type;
        EXPECT_EQ(device.Peek(0x42C8), c.high) << c.type;
        EXPECT_EQ(IeeeStopTest(node_), 0u) << c.type;
        EXPECT_EQ(device.Peek(0x42A0) & 1, 0u) << c.type;
        EXPECT_EQ(device.Peek(0x42B8) >> 29, 0u) << c.type;
    }
}

// The 004D PHY's debug register 0x12 behind the two MACs: type 4 sets its
// bits 1:0 behind a fast-ethernet MAC only.
class Ieee004DOnGigabit : public ieee_fixture::IeeeTest {
protected:
    Ieee004DOnGigabit() : IeeeTest(0) {}
};
class Ieee004DOnFastEthernet : public ieee_fixture::IeeeTest {
protected:
    Ieee004DOnFastEthernet() : IeeeTest(1) {}
};

TEST_F(Ieee004DOnGigabit, TypeFourLeavesTheDebugBitsClear) {
    g.phy_id = 0x004DD072;
    g.phy[16] = 0xFFFF;
    g.phy[(uint64_t{0xDEB} << 16) | 0x12] = 0xFFFF;
    IEEE_TEST_PARAMETERS record = {};
    EXPECT_EQ(IeeeSetupTest(node_, 4, &record), 0u);
    const std::vector<std::string> writes = ieee_fixture::Writes();
    const std::vector<std::string> expected = {
        "w mac 0x20=0x43F6100", "w mac 0x20=0x4320001", "w phy 16=0xFF9F", "w phy 0=0x8000",
        "w phy 29=0xB",         "w phy 30=0x3C09",      "w phy 29=0x29",   "w phy 30=0x0",
        "w phy 29=0x12",        "w phy 30=0xFFDC"};
    ASSERT_GE(writes.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(writes.end() - expected.size(), writes.end()), expected);
    EXPECT_EQ(g.resets.size(), 1u);
    EXPECT_EQ(g.resets[0].ForcedSpeedDuplex, 1u);
    EXPECT_EQ(g.resets[0].AutoNegEnabled, 0);
}

TEST_F(Ieee004DOnFastEthernet, TypeFourSetsTheDebugBits) {
    g.phy_id = 0x004DD061;
    g.phy[(uint64_t{0xDEB} << 16) | 0x12] = 0xFFFC;
    IEEE_TEST_PARAMETERS record = {};
    const uint64_t start = Now();
    EXPECT_EQ(IeeeSetupTest(node_, 4, &record), 0u);
    const std::vector<std::string> writes = ieee_fixture::Writes();
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back(), "w phy 30=0xFFDF") << "bits 1:0 set, bits 5 and 1:0 of the old value cleared first";
    EXPECT_EQ(std::count(writes.begin(), writes.end(), std::string("w mac 0x20=0x43F6100")), 0);
    EXPECT_GE(Now() - start, (250ull + 6 * 10) * 1000 * 1000) << "10 ms after each debug access";
}

}  // namespace
