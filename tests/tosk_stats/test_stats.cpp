// Statistics, receive filters and port settings of a 40-gigabit port: the
// counters against their baselines (wrapped ones included), promiscuous
// modes, VLAN filtering of the main VSI, store-bad-packet, the station
// address and the default link settings.
#include <cstring>
#include <vector>

#include "../tosk_link/link_fixture.h"
#include "tosk_i.h"
#include "tosk_link.h"
#include "tosk_stats.h"
#include "tosk_txrx.h"

namespace tosk_stats_test {
namespace {

using namespace tosk_link_test;

constexpr uint16_t kMainVsi = 512;
constexpr uint8_t kPort = 1;
// Per-port counters sit 8 bytes apart, so port 1 reads 0x300000 at 0x300008. With a port other
// than 0, code that drops the port offset reads the wrong register and the tests notice.
constexpr uint32_t kP = 8u * kPort;
constexpr uint16_t kVsiNumber = 3;
// The VSI counters also step by 8 bytes, but by VSI number and not by seid: VSI 3 gives 24, so
// 0x36C000 is read at 0x36C018.
constexpr uint32_t kV = 8u * kVsiNumber;
// What a call returns once the firmware has answered one of its commands with an error. The PHY
// abilities query in the last test ends with it too, so it is not tied to filters.
constexpr VEK_STATUS kFilterFailed = 0xC86A0A02u;
constexpr uint16_t kRcInvalid = 14;

class Stats : public LinkTest {
protected:
    // The port number goes into both the device's configuration and the hw structure, because the
    // model and the driver must agree on which port's registers are in use. The main VSI's seid
    // and number are filled in by hand, and so are three function slots.
    void SetUp() override {
        LinkTest::SetUp();
        Config config;
        config.port = kPort;
        Open(config);
        hw()->port = kPort;
        block().main_vsi.seid = kMainVsi;
        block().main_vsi.vsi_number = kVsiNumber;
        VEK_ADAPTER_FUNCTIONS& slots = handle_->Functions;
        slots.ReadAdapterMacAddress = _VekToskReadAdapterMacAddress;
        slots.SetRxDescriptorType = _VekToskSetRxDescriptorType;
        slots.GetLinkCapabilities = _VekToskGetLinkCapabilities;
    }
    // Reads the whole record into slots filled with 0xA5 bytes, so a slot the driver leaves
    // unwritten shows up as a huge value instead of passing for zero.
    std::vector<uint64_t> Read() {
        std::vector<uint64_t> slots(TOSK_STATISTICS_SLOTS, 0xA5A5A5A5A5A5A5A5u);
        EXPECT_EQ(_VekToskGetAdapterStatistics(handle_, slots.data(), TOSK_STATISTICS_SIZE), VEK_SUCCESS);
        return slots;
    }
};

// One counter of each kind: its slot, register and width.
struct CounterCase {
    unsigned slot;
    uint32_t reg;
    // The width at which the register wraps; the tests use it to place a counter just below its
    // top.
    unsigned bits;
};
// The priority rows add 32 bytes per priority to the port's offset: priority 3 is 96 and priority
// 6 is 192.
const CounterCase kCases[] = {
    {0, 0x300000 + kP, 48},          // port receive, 48-bit
    {4, 0x300600 + kP, 32},          // port receive, 32-bit
    {9, 0x300A00 + kP, 48},          // port transmit
    {13, 0x300080 + kP, 32},         // read with the record
    {58, 0x300380 + kP + 96, 32},    // priority 3 of the G group
    {24, 0x300180 + kP + 96, 32},    // priority 3 of the G - 0x200 group
    {45, 0x300780 + kP + 192, 32},   // priority 6 of the G + 0x400 group
    {91, 0x36C000 + kV, 48},         // VSI receive
    {101, 0x344000 + kV, 32},        // VSI transmit
};

TEST_F(Stats, AfterAClearEverySlotReadsZeroUntilItsCounterMoves) {
    // Each counter gets a different non-zero start, so the zeros after the clear can only come
    // from subtracting a baseline.
    for (size_t i = 0; i < std::size(kCases); ++i) {
        device_->MoveCounter(kCases[i].reg, 0x1111 * (i + 3), kCases[i].bits);
    }
    ASSERT_EQ(_VekToskClearAdapterStatistics(handle_), VEK_SUCCESS);
    EXPECT_EQ(Read(), std::vector<uint64_t>(TOSK_STATISTICS_SLOTS, 0));
    // The host cannot move a counter: only frames do.
    device_->Write(kCases[0].reg, 0);
    // Had the write reached the counter, it would stand below its baseline of 0x3333 and the slot
    // would no longer read zero.
    EXPECT_EQ(Read()[0], 0u);
    std::vector<uint64_t> expected(TOSK_STATISTICS_SLOTS, 0);
    for (size_t i = 0; i < std::size(kCases); ++i) {
        device_->MoveCounter(kCases[i].reg, 17 + i, kCases[i].bits);
        expected[kCases[i].slot] = 17 + i;
    }
    EXPECT_EQ(Read(), expected);
    // Row 3, slot 13, is the one that moved by 17 + 3 = 20, so the failures call reports that
    // counter, relative to the same baseline.
    EXPECT_EQ(_VekToskGetHwStatFailures(handle_), 20u);
}

TEST_F(Stats, AWrappedCounterReportsTheFramesSinceTheClear) {
    // Leaves a counter that began at zero 5 steps below its top, and the clear then takes that
    // value as the baseline.
    for (const CounterCase& c : kCases) device_->MoveCounter(c.reg, (uint64_t(1) << c.bits) - 5, c.bits);
    ASSERT_EQ(_VekToskClearAdapterStatistics(handle_), VEK_SUCCESS);
    // Twelve steps carry a 32-bit counter from 2^32 - 5 past zero to 7. The plain difference is
    // negative; adding 2^32 gives 12. A 48-bit counter needs 2^48 instead, so a wrong width in the
    // driver's table fails here.
    for (const CounterCase& c : kCases) device_->MoveCounter(c.reg, 12, c.bits);
    const std::vector<uint64_t> slots = Read();
    for (const CounterCase& c : kCases) EXPECT_EQ(slots[c.slot], 12u) << "slot " << c.slot;
    // Only the counter the failures slot names moved past its top.
    EXPECT_EQ(_VekToskGetHwStatFailures(handle_), 12u);
}

TEST_F(Stats, TheUpdateRefreshesOnlyTheDirectionsAskedFor) {
    device_->MoveCounter(0x300000 + kP, 7, 48);   // receive
    device_->MoveCounter(0x300680 + kP, 9, 48);   // transmit
    // The first flag asks for transmit and the second for receive: slot 6 moves now, while slot 0
    // keeps its old value until the second call.
    ASSERT_EQ(_VekToskUpdateTxRxStatistics(handle_, TRUE, FALSE), VEK_SUCCESS);
    EXPECT_EQ(block().statistics[6], 9u);
    EXPECT_EQ(block().statistics[0], 0u);
    ASSERT_EQ(_VekToskUpdateTxRxStatistics(handle_, FALSE, TRUE), VEK_SUCCESS);
    EXPECT_EQ(block().statistics[0], 7u);
}

TEST_F(Stats, TheRecordNeedsRoomAndABuffer) {
    std::vector<uint8_t> buffer(TOSK_STATISTICS_SIZE, 0x5A);
    // One byte too few is refused before anything is written; there is no partial record. A null
    // buffer gets a different status, 1.
    EXPECT_EQ(_VekToskGetAdapterStatistics(handle_, buffer.data(), TOSK_STATISTICS_SIZE - 1), 0xC86A0002u);
    EXPECT_EQ(buffer, std::vector<uint8_t>(TOSK_STATISTICS_SIZE, 0x5A));
    EXPECT_EQ(_VekToskGetAdapterStatistics(handle_, nullptr, TOSK_STATISTICS_SIZE), 1u);
}

TEST_F(Stats, PromiscuousModesFollowTheFlags) {
    ASSERT_EQ(_VekToskSetPromiscuousMode(handle_, 0x7), VEK_SUCCESS) << Log();
    EXPECT_EQ(device_->promiscuous, 0x7u);
    // The flags replace the earlier modes and are not added to them: going from 0x7 to 0x2 must
    // switch two modes off.
    ASSERT_EQ(_VekToskSetPromiscuousMode(handle_, 0x2), VEK_SUCCESS);
    EXPECT_EQ(device_->promiscuous, 0x2u);
}

TEST_F(Stats, ABroadcastFailureLeavesUnicastAndMulticastUntouched) {
    ASSERT_EQ(_VekToskSetPromiscuousMode(handle_, 0x3), VEK_SUCCESS);
    const size_t sent = Received(Pf(), 0x0254);
    AddFault(Answer(0x0254, kRcInvalid));
    // Asking for 0x4 alone would also switch off the two modes set above. Broadcast is sent first,
    // so its refusal ends the call after one command and 0x3 stays in force.
    EXPECT_EQ(_VekToskSetPromiscuousMode(handle_, 0x4), kFilterFailed);
    EXPECT_EQ(device_->promiscuous, 0x3u);
    EXPECT_EQ(Received(Pf(), 0x0254), sent + 1);
    EXPECT_TRUE(Logged("Failed to set/remove broadcast filters")) << Log();
    EXPECT_EQ(Log().find("broadcast filters\n"), std::string::npos);  // the line carries no line end
}

TEST_F(Stats, VlanFilteringInstallsVlansOneTo127) {
    uint8_t mac[6];
    std::memset(mac, 0xA5, sizeof(mac));  // a read that writes nothing matches no filter
    ASSERT_EQ(_VekToskReadAdapterMacAddress(handle_, mac), VEK_SUCCESS) << Log();
    ASSERT_EQ(_VekToskSetupVlanFiltering(handle_, TRUE), VEK_SUCCESS) << Log();
    ASSERT_EQ(device_->macvlan_filters.size(), 127u);
    for (uint16_t k = 0; k < 127; ++k) {
        // Filters are added in ascending order, so entry 0 is VLAN 1 and entry 126 is VLAN 127;
        // 128 is the first ID past the range.
        EXPECT_EQ(device_->macvlan_filters[k].vlan, k + 1);
        EXPECT_EQ(0, std::memcmp(device_->macvlan_filters[k].mac.data(), mac, 6));
    }
    EXPECT_EQ(device_->vsi_info[6] & 0x06, 0x06);
    EXPECT_EQ(device_->vsi_info[12], 3);
    EXPECT_TRUE(_VekToskIsVlanIdEnabled(handle_, 100));
    EXPECT_TRUE(_VekToskIsVlanIdEnabled(handle_, 127));
    EXPECT_FALSE(_VekToskIsVlanIdEnabled(handle_, 128));
    EXPECT_FALSE(_VekToskIsVlanIdEnabled(handle_, 200));

    ASSERT_EQ(_VekToskSetupVlanFiltering(handle_, FALSE), VEK_SUCCESS);
    EXPECT_TRUE(device_->macvlan_filters.empty());
    EXPECT_FALSE(_VekToskIsVlanIdEnabled(handle_, 100));
}

TEST_F(Stats, AFailedVsiUpdateInstallsNoFilters) {
    // The VSI update precedes the filters, so refusing it must leave the filter list empty.
    AddFault(Answer(0x0211, kRcInvalid));
    EXPECT_EQ(_VekToskSetupVlanFiltering(handle_, TRUE), kFilterFailed);
    EXPECT_TRUE(device_->macvlan_filters.empty());
    EXPECT_FALSE(_VekToskIsVlanIdEnabled(handle_, 100));
    EXPECT_TRUE(Logged("failed to setup VSI loopback")) << Log();
}

TEST_F(Stats, ARefusedFilterAddIsReportedAndInstallsNothing) {
    // Here the VSI update goes through and the filter command after it is refused.
    AddFault(Answer(0x0250, kRcInvalid));
    EXPECT_EQ(_VekToskSetupVlanFiltering(handle_, TRUE), kFilterFailed);
    EXPECT_TRUE(device_->macvlan_filters.empty());
    EXPECT_FALSE(_VekToskIsVlanIdEnabled(handle_, 100));
}

TEST_F(Stats, ASinglePortVlanTagsTheVsiAndComesOffAgain) {
    ASSERT_EQ(_VekToskSetupVlanFilteringEx(handle_, TRUE, TRUE, 0x2A3), VEK_SUCCESS) << Log();
    ASSERT_EQ(device_->macvlan_filters.size(), 1u);
    EXPECT_EQ(device_->macvlan_filters[0].vlan, 0x2A3);
    // The tag is stored low byte first: 0xA3 in byte 8 and 0x02 in byte 9 make 0x2A3.
    EXPECT_EQ(device_->vsi_info[8] | device_->vsi_info[9] << 8, 0x2A3);
    EXPECT_EQ(device_->vsi_info[12], 0x1F);
    ASSERT_EQ(_VekToskSetupVlanFilteringEx(handle_, FALSE, TRUE, 0x2A3), VEK_SUCCESS);
    EXPECT_TRUE(device_->macvlan_filters.empty());
    EXPECT_EQ(device_->vsi_info[12], 3);
    // Changes the tag in the VSI on its own, with no port VLAN filter installed at this point.
    ASSERT_EQ(_VekToskChangeVlanTag(handle_, 0x1B4), VEK_SUCCESS);
    EXPECT_EQ(device_->vsi_info[8] | device_->vsi_info[9] << 8, 0x1B4);
}

TEST_F(Stats, StoreBadPacketSetsAndClearsItsBit) {
    device_->Write(0x256BE0, 0x1234567F);
    ASSERT_EQ(_VekToskSetStoreBadPacket(handle_, TRUE), VEK_SUCCESS);
    // Bit 31 turns 0x12 into 0x92, and the low byte 0x7F ends up as zero. Switching off is not the
    // mirror image: below, only bit 31 changes and the low byte stays.
    EXPECT_EQ(device_->Read(0x256BE0), 0x92345600u);
    device_->Write(0x256BE0, 0xF234567Fu);
    ASSERT_EQ(_VekToskSetStoreBadPacket(handle_, FALSE), VEK_SUCCESS);
    EXPECT_EQ(device_->Read(0x256BE0), 0x7234567Fu);
}

TEST_F(Stats, TheStationAddressBecomesAFilter) {
    uint8_t mac[6] = {0x02, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
    ASSERT_EQ(_VekToskSetMacAddress(handle_, 9, mac), VEK_SUCCESS);
    ASSERT_EQ(device_->macvlan_filters.size(), 1u);
    EXPECT_EQ(0, std::memcmp(device_->macvlan_filters[0].mac.data(), mac, 6));
    EXPECT_EQ(device_->macvlan_filters[0].vlan, 0);
    EXPECT_EQ(device_->macvlan_filters[0].flags, 5);
    AddFault(Answer(0x0250, kRcInvalid));
    EXPECT_EQ(_VekToskSetMacAddress(handle_, 0, mac), kFilterFailed);
}

TEST_F(Stats, DefaultLinkSettings) {
    VEK_LINK_SETTINGS settings;
    uint32_t fec = 0;
    std::memset(&settings, 0xA5, sizeof(settings));
    hw()->is_fpga = 1;
    handle_->DeviceId = 0x158A;
    ASSERT_EQ(_VekToskSetDefaultLinkSettings(handle_, &settings), VEK_SUCCESS);
    // The FEC mode lies at an odd offset inside the reserved bytes, so it is copied out and not
    // read through a pointer.
    std::memcpy(&fec, settings.Reserved + 7, sizeof(fec));
    EXPECT_EQ(settings.Size, 36u);
    EXPECT_EQ(settings.AutoNegEnabled, TRUE);
    EXPECT_EQ(settings.AutoNegAdvertisedSpeedDuplex, 32u);
    EXPECT_EQ(settings.ForcedSpeedDuplex, 0x80u);
    EXPECT_EQ(settings.AutoNegWaitToComplete, 1);
    EXPECT_EQ(fec, 10u);

    // Without auto-negotiation among the PHY's abilities it is off; a
    // firmware that will not report them fails the settings.
    hw()->is_fpga = 0;
    handle_->DeviceId = 0x1572;
    device_->phy_abilities_initial[5] = 0x08;
    ASSERT_EQ(_VekToskSetDefaultLinkSettings(handle_, &settings), VEK_SUCCESS) << Log();
    std::memcpy(&fec, settings.Reserved + 7, sizeof(fec));
    EXPECT_EQ(settings.AutoNegEnabled, FALSE);
    EXPECT_EQ(fec, 1u);
    EXPECT_EQ(settings.ForcedSpeedDuplex, settings.AutoNegAdvertisedSpeedDuplex);
    // Differs from the 0x08 above by bit 0x10, the one that offers auto-negotiation.
    device_->phy_abilities_initial[5] = 0x18;
    AddFault(Answer(0x0600, kRcInvalid, -1));
    EXPECT_EQ(_VekToskSetDefaultLinkSettings(handle_, &settings), kFilterFailed);
    // The previous call left this FALSE, so TRUE shows that the settings are written even when the
    // call returns a failure.
    EXPECT_EQ(settings.AutoNegEnabled, TRUE);
    EXPECT_TRUE(Logged("Cannot get PHY abilities")) << Log();
}

}  // namespace
}  // namespace tosk_stats_test
