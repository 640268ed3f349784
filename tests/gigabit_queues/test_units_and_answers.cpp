// Receive buffer control and the receive unit per MAC code, and the
// capability and link-mode answers.
#include "queues_fixture.h"

namespace gigabit_queues_test {
namespace {

constexpr uint32_t kRctl = 0x0100;

// Buffers of 16 KB: the older parts say so in RCTL, the later ones in the
// queue's SRRCTL; an earlier size does not linger in either field.
TEST_F(QueuesTest, TheReceiveBufferSizeGoesToRctlOrToSrrctl) {
    ASSERT_EQ(BootAndOpen(kQ340, kOpenRings, "family=q311"), VEK_SUCCESS);
    Model().Poke(kRctl, 1u << 17);  // a 512-byte size left from before
    ASSERT_EQ(VekStartAdapter(handle_), VEK_SUCCESS);
    const uint32_t size_bits = (1u << 25) | (1u << 17) | (1u << 16);
    EXPECT_EQ(Model().Peek(kRctl) & size_bits, (1u << 25) | (1u << 16));
    EXPECT_EQ(Model().Peek(kRctl) & ((1u << 5) | (1u << 26)), (1u << 5) | (1u << 26));
    EndMachine();

    ASSERT_EQ(BootAndOpen(kQ316), VEK_SUCCESS);
    Model().Poke(0x280C, 0x7F);
    Model().Poke(kRctl, 0);
    ASSERT_EQ(VekStartAdapter(handle_), VEK_SUCCESS);
    EXPECT_EQ(Model().ReceiveQueue(0).split_control & 0x7F, 16u);
    EXPECT_EQ(Model().ReceiveQueue(0).split_control & (1u << 31), 1u << 31);
    EXPECT_EQ(Model().Peek(kRctl) & size_bits, 0u);
}

TEST_F(QueuesTest, WithQuplexPoolsTheReceiveUnitAcceptsNoPromiscuousTraffic) {
    ASSERT_EQ(BootAndOpen(kQ316), VEK_SUCCESS);
    ASSERT_EQ(VekStartAdapter(handle_), VEK_SUCCESS);
    Model().Poke(0x5818, 3);
    ASSERT_EQ(VekSetReceiveUnit(handle_, TRUE), VEK_SUCCESS);
    const uint32_t rctl = Model().Peek(kRctl);
    EXPECT_NE(rctl & (1u << 1), 0u);
    EXPECT_EQ(rctl & ((1u << 3) | (1u << 4) | (1u << 15)), 0u);
    EXPECT_NE(Model().Peek(0x5404) & (1u << 31), 0u);
    ASSERT_EQ(VekSetPromiscuousMode(handle_, 0x5), VEK_SUCCESS);
    EXPECT_EQ(Model().Peek(kRctl) & ((1u << 3) | (1u << 4) | (1u << 15)), (1u << 3) | (1u << 15));
}

TEST_F(QueuesTest, TheQ316ArbiterSplitsThePacketBuffersAndSelectsQueuesZeroAndEight) {
    ASSERT_EQ(BootAndOpen(kQ316), VEK_SUCCESS);
    ASSERT_EQ(VekStartAdapter(handle_), VEK_SUCCESS);
    uint32_t configuration[4] = {};
    ASSERT_EQ(VekSetHwDcbArbiterConfiguration(handle_, TRUE, configuration), VEK_SUCCESS);
    EXPECT_EQ(configuration[0], 2u);
    EXPECT_EQ(Model().Peek(0x3404), 0x00140014u);
    EXPECT_EQ(Model().Peek(0x2404), 0x00200020u);
    EXPECT_NE(Model().Peek(kCtrlExt) & (1u << 29), 0u);
    EXPECT_EQ(Model().Peek(0x5818) & 1u, 1u);
    EXPECT_EQ(VekGetRxDescriptorType(handle_), 1u);
    EXPECT_EQ(VekGetCurrentRxQueue(handle_), 8u);
    const VEK_HAPT_RX_CONTROL rx = RxRecord(8);
    EXPECT_EQ(rx.DescriptorCount, 16u);
    EXPECT_EQ(Model().ReceiveQueue(8).base, rx.RingPhysical);  // the block of the queues from 4 on
    EXPECT_EQ(Model().ReceiveQueue(8).tail, 15u);
    // Advanced descriptors carry the buffer as packet and header address.
    uint64_t descriptor[2] = {};
    ASSERT_TRUE(machine().physical->ReadBlock(rx.RingPhysical, descriptor, sizeof(descriptor)));
    EXPECT_EQ(descriptor[0], rx.BufferPhysical[0]);
    EXPECT_EQ(descriptor[1], rx.BufferPhysical[0]);

    ASSERT_EQ(VekSetHwDcbArbiterConfiguration(handle_, FALSE, configuration), VEK_SUCCESS);
    // Switched off: the receive rings are dropped, and queue 0, selected
    // again, gets a fresh one.
    EXPECT_EQ(RxRecord(8).Ring, nullptr);
    EXPECT_EQ(RxRecord(0).DescriptorCount, 64u);
    EXPECT_NE(RxRecord(0).Ring, nullptr);
    EXPECT_EQ(VekGetCurrentTxQueue(handle_), 0u);
}

TEST_F(QueuesTest, VlanFilteringFillsTheTableAndIsAskedPerId) {
    ASSERT_EQ(BootAndOpen(kQ316, 0), VEK_SUCCESS);
    ASSERT_EQ(VekSetupVlanFiltering(handle_, TRUE), VEK_SUCCESS);
    EXPECT_NE(Model().Peek(0x0000) & (1u << 30), 0u);
    EXPECT_EQ(Model().Peek(kRctl) & ((1u << 18) | (1u << 19)), 1u << 18);
    EXPECT_TRUE(VekIsVlanIdEnabled(handle_, 5));
    EXPECT_FALSE(VekIsVlanIdEnabled(handle_, 33));       // word 1 is clear
    EXPECT_TRUE(VekIsVlanIdEnabled(handle_, 127 * 32 + 1));  // word 127: every odd id
    EXPECT_FALSE(VekIsVlanIdEnabled(handle_, 127 * 32 + 2));
    ASSERT_EQ(VekSetupVlanFiltering(handle_, FALSE), VEK_SUCCESS);
    EXPECT_EQ(Model().Peek(kRctl) & (1u << 18), 0u);
    EXPECT_FALSE(VekIsVlanIdEnabled(handle_, 5));
}

TEST_F(QueuesTest, RssFiltersAndSfpAnswersFollowTheMacCode) {
    ASSERT_EQ(BootAndOpen(kQ402, 0, "family=q401 flash=no"), VEK_SUCCESS);
    uint32_t queues = 99;
    uint32_t table = 99;
    ASSERT_EQ(VekGetRssHwSpecs(handle_, &queues, &table), VEK_SUCCESS);
    EXPECT_EQ(queues, 2u);
    EXPECT_EQ(table, 128u);
    handle_->QuplexConfiguration.Enable = TRUE;
    table = 99;
    ASSERT_EQ(VekGetRssHwSpecs(handle_, &queues, &table), VEK_SUCCESS);
    EXPECT_EQ(queues, 0u);
    EXPECT_EQ(table, 99u);
    EXPECT_EQ(VekGetSfpType(handle_), 2u);  // no module in the cage
    EndMachine();

    ASSERT_EQ(BootAndOpen(kQ316, 0), VEK_SUCCESS);
    EXPECT_EQ(VekGetFilterCount(handle_, 0), 8u);
    EXPECT_EQ(VekGetFilterCount(handle_, 1), 0u);
    EXPECT_EQ(VekGetIpSecMaxSaCount(handle_), 256u);
    EXPECT_EQ(WritesDuring([&] { EXPECT_EQ(VekSetInterrupts(handle_, 2), VEK_SUCCESS); }), 0u);
}

// The pause time is read from FCTTV as it stands; a new one is kept, its low
// 16 bits, in the shared code's flow-control record for the next link
// set-up, and the register is left alone.
TEST_F(QueuesTest, PauseTimeIsReadFromFcttvAndKeptForTheNextLinkSetUp) {
    constexpr uint32_t kFcttv = 0x0170;
    ASSERT_EQ(BootAndOpen(kQ316, 0), VEK_SUCCESS);
    EXPECT_TRUE(handle_->Functions.IsWirelockCapable(handle_)) << "code 62";
    Model().Poke(kFcttv, 0x0000A5C3);
    uint32_t pause = 0;
    ASSERT_EQ(VekGetFlowControlPauseTime(handle_, &pause), VEK_SUCCESS);
    EXPECT_EQ(pause, 0xA5C3u);
    ASSERT_EQ(VekSetFlowControlPauseTime(handle_, 0x7E5B1D2C), VEK_SUCCESS);
    EXPECT_EQ(VekHaptHw(handle_)->fc.pause_time, 0x1D2C);
    EXPECT_EQ(Model().Peek(kFcttv), 0xA5C3u) << "not yet";
    EXPECT_EQ(VekGetFlowControlPauseTime(nullptr, &pause), VEK_INVALID_ADAPTER_HANDLE);
    EndMachine();

    ASSERT_EQ(BootAndOpen(kQ315, 0), VEK_SUCCESS);
    EXPECT_FALSE(handle_->Functions.IsWirelockCapable(handle_)) << "code 60";
}

TEST_F(QueuesTest, A2500BaseKxPortReportsItsLinkModeAndCapability) {
    ASSERT_EQ(BootAndOpen(kQ411, 0, "family=server"), VEK_SUCCESS);
    Model().faults.stuck_high[0x0008] = 1u << 12;
    Model().faults.stuck_low[0x0008] = 1u << 13;
    Model().Poke(kCtrlExt, (Model().Peek(kCtrlExt) & ~(3u << 22)) | (1u << 22));
    EXPECT_STREQ(VekGetLinkModeName(VekGetLinkMode(handle_)), "2500BASE-KX");
    uint32_t capabilities = 0;
    ASSERT_EQ(VekGetLinkCapabilities(handle_, &capabilities), VEK_SUCCESS);
    EXPECT_EQ(capabilities, 0x400u);
    Model().faults.stuck_high[0x0008] = 1u << 13;
    Model().faults.stuck_low[0x0008] = 1u << 12;
    EXPECT_STREQ(VekGetLinkModeName(VekGetLinkMode(handle_)), "1000BASE-KX");
}

// A copper port above code 63 is answered as an SGMII one: a 100BASE-FX
// module flag gives 100 Mb/s full alone, with or without SGMII.
TEST_F(QueuesTest, CopperPortsReadTheModuleFlagAsSgmiiPortsDo) {
    struct Case {
        bool sgmii;
        uint8_t flags;
        uint32_t expected;
    } const cases[] = {{false, 0x20, 0x008}, {true, 0x20, 0x008}, {false, 0xDF, 0x02F}, {true, 0x00, 0x02F}};
    ASSERT_EQ(BootAndOpen(kQ402, 0, "family=q401 flash=no"), VEK_SUCCESS);
    pelk_hw* hw = VekHaptHw(handle_);
    hw->phy.media_type = pelk_media_type_copper;
    for (const Case& c : cases) {
        hw->family.q315.sgmii_active = c.sgmii;
        hw->family.q315.sfp_flags = c.flags;
        uint32_t capabilities = 0;
        ASSERT_EQ(VekGetLinkCapabilities(handle_, &capabilities), VEK_SUCCESS);
        EXPECT_EQ(capabilities, c.expected) << c.sgmii << " " << int(c.flags);
    }
}

TEST_F(QueuesTest, SettingABackplaneModeOnAQ315IsRefusedWithoutAWrite) {
    ASSERT_EQ(BootAndOpen(kQ315, 0), VEK_SUCCESS);
    // The core offers only listed modes; the family refuses this one itself.
    auto set_link_mode = handle_->Functions.SetLinkMode;
    EXPECT_EQ(WritesDuring([&] { EXPECT_EQ(set_link_mode(handle_, 5), VEK_INVALID_PARAMETER); }), 0u);
    Model().Poke(kCtrlExt, Model().Peek(kCtrlExt) | (2u << 22));  // SGMII now
    ASSERT_EQ(VekSetLinkMode(handle_, 4), VEK_SUCCESS);
    EXPECT_EQ(Model().Peek(kCtrlExt) & (3u << 22), 0u);
    uint32_t modes[4] = {};
    uint32_t count = 3;
    ASSERT_EQ(VekGetSupportedLinkMode(handle_, modes, &count), VEK_SUCCESS);
    EXPECT_EQ(count, 3u);
}

TEST_F(QueuesTest, ALinkChangeShowsOnceBecauseReadingTheCausesClearsThem) {
    ASSERT_EQ(BootAndOpen(kQ316, 0), VEK_SUCCESS);
    Model().RaiseInterrupt(1u << 2);
    EXPECT_TRUE(VekHasLinkChanged(handle_));
    EXPECT_FALSE(VekHasLinkChanged(handle_));
}

}  // namespace
}  // namespace gigabit_queues_test
