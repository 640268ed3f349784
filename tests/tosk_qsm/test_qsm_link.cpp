// The Qsm PHY set's link side: resets, FEC per lane and side, the loopbacks,
// the statistics and the temperature sensor, and the set's adapter slots.
#include <cstring>

#include "qsm_fixture.h"
#include "tosk_phy.h"

namespace tosk_qsm_test {
namespace test_qsm_link_cases {

constexpr uint32_t kGpioControlFirstPair = 0x88140;

using QsmLink = QsmTest;

TEST_F(QsmLink, ResetPhyWritesTheResetRegisterAndNeverPullsTheResetLine) {
    Open();
    device_->Write(kGpioControlFirstPair, 0x00000010);
    ASSERT_EQ(VekResetPhy(handle_), VEK_SUCCESS) << Log();
    EXPECT_EQ(qsm_.reset_writes, (std::vector<uint16_t>{0xE000}));
    EXPECT_TRUE(device_->gpio_drives.empty());
    EXPECT_EQ(qsm_.gpio_resets, 0u);
    // Selection 8 alone pulses the line: low, then released.
    ASSERT_EQ(_VekToskQsmResetPhyEx(handle_, 8), VEK_SUCCESS);
    EXPECT_EQ(device_->gpio_drives, (std::vector<uint32_t>{0x50, 0x70}));
    EXPECT_EQ(qsm_.gpio_resets, 1u);
    EXPECT_EQ(qsm_.reset_writes.size(), 1u);
    // Bits 0 and 2 go to the register; no bit refuses.
    ASSERT_EQ(_VekToskQsmResetPhyEx(handle_, 5), VEK_SUCCESS);
    EXPECT_EQ(qsm_.reset_writes.back(), 0x6000);
    EXPECT_EQ(_VekToskQsmResetPhyEx(handle_, 0), 1u);
    EXPECT_EQ(qsm_.reset_writes.size(), 2u);
}

TEST_F(QsmLink, TheGpioResetNeedsItsPinSetUpAsAnOutput) {
    Open();
    device_->Write(kGpioControlFirstPair, 0x00000090);  // bit 7: not a plain output
    EXPECT_EQ(_VekToskQsmResetPhyEx(handle_, 8), 0xC86A2005u);
    EXPECT_TRUE(device_->gpio_drives.empty());
    EXPECT_EQ(qsm_.gpio_resets, 0u);
}

TEST_F(QsmLink, FecModeDecodesEachLaneAndSide) {
    Open();
    struct Row {
        uint8_t lane, side;
        uint16_t a, s, b;
        uint32_t mode;
    };
    const Row rows[] = {
        {4, 1, 0x0003, 0x0006, 0x0003, 0x19},  // lane 4, host side: 0x9000 up
        {2, 0, 0x0001, 0x0005, 0x0003, 0x0F},  // BASE-R without its error indication
        {0, 7, 0x0003, 0x0003, 0x0002, 0x00},  // RS-FEC off (bit 2 clear), B lacks bit 0
    };
    for (const Row& row : rows) {
        const uint32_t o = uint32_t(row.lane) << 13 | (row.side == 1 ? 0x1000u : 0u);
        qsm_.Set(1, 0xAB + o, row.a);
        qsm_.Set(1, 0xC8 + o, row.s);
        qsm_.Set(1, 0xAA + o, row.b);
        uint32_t mode = 0xA5A5A5A5u;
        ASSERT_EQ(_VekToskQsmGetFecMode(handle_, row.lane, row.side, &mode), VEK_SUCCESS) << Log();
        EXPECT_EQ(mode, row.mode) << int(row.lane);
    }
    uint32_t mode = 0xA5A5A5A5u;
    EXPECT_EQ(VekQsmGetFecMode(handle_, 5, 0, &mode), 1u);
    EXPECT_EQ(mode, 0xA5A5A5A5u);
}

TEST_F(QsmLink, SettingFecAcceptsLaneFourAndRefusesLaneFive) {
    Open();
    qsm_.Set(1, 0x90AA, 0x0003);
    qsm_.Set(1, 0xD900, 0xABCD);
    ASSERT_EQ(VekQsmSetFecMode(handle_, 4, 1, 0x1D), VEK_SUCCESS) << Log();
    EXPECT_EQ(qsm_.Peek(1, 0xD900), 0xABCC);  // the lane's bit 0 cleared
    EXPECT_EQ(qsm_.Peek(1, 0x90AB), 3);       // BASE-R with error indication
    EXPECT_EQ(qsm_.Peek(1, 0x90C8), 4);
    // Line side of lane 1: a PHY without BASE-R error indication.
    qsm_.Set(1, 0x20AA, 0x0001);
    qsm_.Set(1, 0xC300, 0x0F0F);
    ASSERT_EQ(_VekToskQsmSetFecMode(handle_, 1, 0, 0x1B), VEK_SUCCESS);
    EXPECT_EQ(qsm_.Peek(1, 0xC300), 0x0F0E);
    EXPECT_EQ(qsm_.Peek(1, 0x20AB), 1);
    EXPECT_EQ(qsm_.Peek(1, 0x20C8), 6);
    ASSERT_EQ(_VekToskQsmSetFecMode(handle_, 1, 0, 0x00), VEK_SUCCESS);
    EXPECT_EQ(qsm_.Peek(1, 0x20AB), 0);
    EXPECT_EQ(qsm_.Peek(1, 0x20C8), 0);
    qsm_.Set(1, 0xA0AB, 0x7777);
    EXPECT_EQ(_VekToskQsmSetFecMode(handle_, 5, 0, 0x1D), 1u);
    EXPECT_EQ(qsm_.Peek(1, 0xA0AB), 0x7777);
}

// The fault mask: two bits per register, bit 11 of the k-th register at bit
// 2k and its bit 10 at bit 2k + 1, over 1.0x0008 and eighteen registers of
// device 3 ending with 3.0xA602.
TEST_F(QsmLink, TheFaultMaskTakesBitsElevenAndTenOfEachRegister) {
    Open();
    qsm_.Set(1, 0x0008, 0x0800);   // k = 0, bit 11
    qsm_.Set(3, 0x8005, 0x0400);   // k = 3, bit 10
    qsm_.Set(3, 0xA000, 0x0C00);   // k = 7, both
    qsm_.Set(3, 0xA602, 0x03FF);   // k = 18, neither
    qsm_.Set(3, 0xA601, 0xF7FF);   // k = 17, bit 10 only
    uint64_t mask = 0;
    ASSERT_EQ(_VekToskQsmGetFaultStatus(handle_, &mask), VEK_SUCCESS) << Log();
    EXPECT_EQ(mask, (1ull << 0) | (1ull << 7) | (3ull << 14) | (1ull << 35));
    EXPECT_EQ(_VekToskQsmGetFaultStatus(handle_, nullptr), VEK_INVALID_PARAMETER);
}

TEST_F(QsmLink, TemperatureAndThresholdTakeTheSensorOffset) {
    Open();
    qsm_.Set(kGlobal, 0xF707, 0x4B69);
    qsm_.Set(kGlobal, 0xF706, 0xC5A3);
    qsm_.Set(kGlobal, 0xF705, 0x1203);
    int8_t thermal[3] = {0x5A, 0x5A, 0x5A};
    ASSERT_EQ(VekReadThermalData(handle_, thermal), VEK_SUCCESS) << Log();
    EXPECT_EQ(thermal[0], 0x5A);
    EXPECT_EQ(thermal[1], 30);
    EXPECT_EQ(thermal[2], 0);
    // The sensor was set up, triggered and given its configuration back.
    EXPECT_EQ(Global(0xF006) & 0x8000, 0x8000);
    EXPECT_EQ(Global(0xF706), 0xC5A3);
    EXPECT_EQ(Global(0xF705), 0x1203);
    ASSERT_EQ(_VekToskQsmSetPhyTemperatureThreshold(handle_, 20), VEK_SUCCESS);
    EXPECT_EQ(Global(0xF707), 0x5F69);
    ASSERT_EQ(_VekToskQsmSetPhyTemperatureThreshold(handle_, -10), VEK_SUCCESS);
    EXPECT_EQ(Global(0xF707), 0x4169);
    int8_t threshold = 0;
    ASSERT_EQ(_VekToskQsmGetPhyTemperatureThreshold(handle_, &threshold), VEK_SUCCESS);
    EXPECT_EQ(threshold, -10);
}

TEST_F(QsmLink, LineLoopbackSwitchesTheTopNibbleOnlyForOne) {
    Open();
    qsm_.Set(3, 0xF010, 0x0A5A);
    ASSERT_EQ(VekSetLineLoopback(handle_, 1), VEK_SUCCESS) << Log();
    EXPECT_EQ(qsm_.Peek(3, 0xF010), 0xFA5A);
    ASSERT_EQ(VekSetLineLoopback(handle_, 2), VEK_SUCCESS);
    EXPECT_EQ(qsm_.Peek(3, 0xF010), 0x0A5A);
}

class QsmLoopback : public QsmTest {
protected:
    void OpenWithLink(bool up) {
        Open();
        FortygigabitDevice::Link link;
        link.speed = 0x40;
        link.info = up ? 0x41 : 0x40;
        device_->SetLink(link);
        handle_->LinkSettings.AutoNegEnabled = 0;
        handle_->LinkSettings.LoopbackMode = 2;
    }
    // The link reset asked for auto-negotiation and no loopback.
    void ExpectAutoNegotiatingReset() {
        EXPECT_TRUE(Logged("VekToskResetLink - New specified settings:")) << Log();
        EXPECT_TRUE(Logged(" AutoNegEnabled               = 1"));
        EXPECT_TRUE(Logged(" LoopbackMode                 = 0x0"));
    }
};

TEST_F(QsmLoopback, PmaLoopbackWaitsForTheLinkAndEndsWithAnAutoNegotiatingReset) {
    OpenWithLink(true);
    for (uint32_t reg : {0x0000u, 0x2000u, 0x4000u, 0x6000u}) qsm_.Set(1, reg, 0x2040);
    qsm_.Set(4, 0xF085, 0x8123);
    qsm_.Set(3, 0x2000, 0x0C00);
    ASSERT_EQ(_VekToskQsmSetPmaLoopback(handle_, TRUE), 1u) << Log();
    for (uint32_t reg : {0x0000u, 0x2000u, 0x4000u, 0x6000u}) EXPECT_EQ(qsm_.Peek(1, reg), 0x2041) << reg;
    // The set was prepared for loopback.
    EXPECT_EQ(qsm_.Peek(4, 0xF085), 0x0123);
    EXPECT_EQ(qsm_.Peek(3, 0x2000), 0x0400);
    EXPECT_EQ(qsm_.Peek(3, 0xF000), 0x8024);
    EXPECT_EQ(qsm_.Peek(7, 0x1000), 0x1200);
    EXPECT_EQ(DebugFlags(), (std::vector<uint8_t>{0x10}));
    EXPECT_FALSE(Logged("VekToskResetLink - New specified settings:"));
    ASSERT_EQ(_VekToskQsmSetPmaLoopback(handle_, FALSE), 1u) << Log();
    for (uint32_t reg : {0x0000u, 0x2000u, 0x4000u, 0x6000u}) EXPECT_EQ(qsm_.Peek(1, reg), 0x2040) << reg;
    EXPECT_EQ(DebugFlags(), (std::vector<uint8_t>{0x10, 0x00}));
    ExpectAutoNegotiatingReset();
}

TEST_F(QsmLoopback, PmaLoopbackWithoutLinkFails) {
    OpenWithLink(false);
    const uint64_t start = Now();
    EXPECT_EQ(_VekToskQsmSetPmaLoopback(handle_, TRUE), 0u);
    EXPECT_TRUE(Logged("Link between MAC and PHY not estabilished."));
    EXPECT_GE(Now() - start, 39'000'000'000u);  // 200 reads, 200 ms apart
}

TEST_F(QsmLoopback, PcsLoopbackDoesNotWaitAndEndsWithAnAutoNegotiatingReset) {
    OpenWithLink(false);
    const uint32_t regs[] = {0x0000, 0x1000, 0x2000, 0x2200, 0x2400, 0x2600, 0x3000, 0x3200, 0x3400, 0x3600};
    for (uint32_t reg : regs) qsm_.Set(3, reg, 0x0801);
    ASSERT_EQ(_VekToskQsmSetPcsLoopback(handle_, TRUE), 1u) << Log();
    // 3.0x2000 also loses bit 11 in the preparation.
    for (uint32_t reg : regs) EXPECT_EQ(qsm_.Peek(3, reg), reg == 0x2000 ? 0x4001 : 0x4801) << reg;
    ASSERT_EQ(_VekToskQsmSetPcsLoopback(handle_, FALSE), 1u) << Log();
    for (uint32_t reg : regs) EXPECT_EQ(qsm_.Peek(3, reg) & 0x4000, 0) << reg;
    ExpectAutoNegotiatingReset();
}

TEST_F(QsmLink, StatisticsAddTheCountersOfTheLinkSpeed) {
    Open();
    // No link: device 4 counts at 0x9010, device 3 at 0xA010.
    const uint16_t first[] = {0x1111, 0x2222, 0x0033};
    for (uint32_t i = 0; i < 3; ++i) {
        qsm_.Set(4, 0x9010 + 17 + i, first[i]);
        qsm_.Set(3, 0xA010 + 23 + i, static_cast<uint16_t>(first[i] + 1));
    }
    qsm_.Set(4, 0x9010, 0x0002);  // counting off: enabled by the read
    qsm_.Set(3, 0xA010, 0x0001);
    qsm_.Set(kGlobal, 0xF60A, 0x0102);
    qsm_.Set(kGlobal, 0xF644, 0x0300);
    qsm_.Set(kGlobal, 0xF645, 0x0405);
    qsm_.Set(kGlobal, 0xF684, 0xFFFF);
    qsm_.Set(kGlobal, 0xF685, 0x0002);
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_EQ(_VekToskQsmGetTxRxStatistics(handle_, TRUE, TRUE), VEK_SUCCESS) << Log();
    }
    const auto& counters = handle_->ExternalPhyStatistics;
    EXPECT_EQ(counters.Device4First, 2 * 0x003322221111ull);
    EXPECT_EQ(counters.Device3Third, 2 * 0x003422231112ull);
    EXPECT_EQ(counters.GlobalF60A, 0x1020);
    EXPECT_EQ(counters.GlobalF644F645, 0x0705u);
    EXPECT_EQ(counters.GlobalF684F685, 0x10001u);
    EXPECT_EQ(qsm_.Peek(4, 0x9010), 0x0001);
    // A counter reset that never finishes.
    qsm_.Set(3, 0x8100, 0x0040);
    EXPECT_EQ(_VekToskQsmClearStatiscs(handle_), VEK_TIMEOUT);
}

TEST_F(QsmLink, TheSetsSlotsOverrideTheGenericOnes) {
    Open();
    const VEK_ADAPTER_FUNCTIONS& slots = handle_->Functions;
    EXPECT_EQ(slots.ResetPhy, &_VekToskQsmResetPhy);
    EXPECT_EQ(slots.SetLineLoopback, &_VekToskQsmSetLineLoopback);
    EXPECT_EQ(slots.AcquirePhyFlashOwnership, &_VekToskQsmPrepareEepromAccess);
    EXPECT_EQ(slots.ReleasePhyFlashOwnership, &_VekToskQsmReleaseEepromAccess);
    EXPECT_EQ(slots.UploadFirmwareModule, &_VekToskQsmUploadFirmwareModule);
    EXPECT_EQ(slots.DetectPhyEeprom, &_VekToskQsmDetectPhyEeprom);
    EXPECT_EQ(slots.GetPhyFirmwareVersionExString, &_VekToskQsmGetFirmwareVersionExString);
    // Another board keeps the generic line loopback.
    handle_->DeviceId = 0x1572;
    ASSERT_EQ(_VekToskInitAdapterFunctions(handle_, 0), VEK_SUCCESS);
    EXPECT_EQ(slots.SetLineLoopback, &_VekToskSetLineLoopback);
}

}  // namespace test_qsm_link_cases
}  // namespace tosk_qsm_test
