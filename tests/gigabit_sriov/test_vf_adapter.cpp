// A VF opened as an adapter of its own: the parent it opens, its register
// window and offset list, units that the PF enables, statistics from
// free-running counters, its link, its rings and descriptor types.
#include "sriov_fixture.h"

namespace gigabit_sriov_test {
namespace {

using sim::mailbox::PfResponder;

constexpr uint32_t kVf = 2;

TEST_F(SriovTest, AVfOpensItsParentAndClosesItAgain) {
    BootPf();
    const size_t before = module0_test::OpenAdapters() - 1;  // the PF the fixture opened, closed for the VF
    VEK_ADAPTER_HANDLE vf = OpenVf(kVf);
    ASSERT_NE(vf, nullptr);
    EXPECT_EQ(module0_test::OpenAdapters(), before + 2);
    EXPECT_EQ(VekGetMacType(vf), uint32_t(VEK_MAC_HAPT_Q316_VF));
    ASSERT_NE(vf->ParentHandle, nullptr);
    EXPECT_EQ(vf->ParentHandle->Location.DeviceFunction, kPfDeviceFunction);
    EXPECT_TRUE(vf->VirtualFunction);
    // A VF has no NVM, flash or PHY of its own, and no MSI-X window.
    uint16_t word = 0;
    EXPECT_EQ(VekReadEeprom16(vf, 0, &word), VEK_NOT_IMPLEMENTED);
    uint32_t value = 0;
    EXPECT_EQ(VekReadMsixMemory32(vf, 0, &value), 0xC86A0005u);
    EXPECT_EQ(VekGetMsixMemorySize(vf), 0x4000u);
    EXPECT_EQ(VekGetAdapterMsiXInterruptMask(vf), 7u);
    EXPECT_EQ(VekGetAdapterFamily(vf), 0u);
    vf->OffloadCapabilities = 0xFFFFFFFFu;
    ASSERT_EQ(VekInitializeOffloadCapabilities(vf), VEK_SUCCESS);
    EXPECT_EQ(vf->OffloadCapabilities, 0x2055u);

    ASSERT_EQ(VekReleaseAdapter(vf), VEK_SUCCESS);
    handles_.erase(handles_.begin());
    EXPECT_EQ(module0_test::OpenAdapters(), before);
}

// While another user holds the PF's memory regions the VF cannot open its
// parent: the open answers why and leaves nothing open.
TEST_F(SriovTest, AVfWhoseParentCannotBeOpenedGivesEverythingBack) {
    BootPf();
    const VEK_DEVICE_LOCATION location = EnableVfs(4)[kVf];
    ASSERT_EQ(VekReleaseAdapter(pf_), VEK_SUCCESS);
    handles_.erase(std::find(handles_.begin(), handles_.end(), pf_));
    pf_ = nullptr;
    PfFunction().regions_requested = true;  // another user holds them
    const size_t before = module0_test::OpenAdapters();
    VEK_ADAPTER_HANDLE vf = nullptr;
    EXPECT_EQ(VekInitializeAdapter(location, nullptr, &vf, 0), 0xC86A2014u);
    EXPECT_EQ(vf, nullptr);
    EXPECT_EQ(module0_test::OpenAdapters(), before);
}

TEST_F(SriovTest, TheWindowIsTheVfsShareAndItsListOnlyTracesStrayOffsets) {
    BootPf();
    VEK_ADAPTER_HANDLE vf = OpenVf(kVf);
    GigabitVfDevice& model = Sriov().vf(kVf);
    model.Poke(0x0F10, 0x1234);
    uint32_t value = 0;
    ASSERT_EQ(VekReadMacRegister32(vf, 0x0F10, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0x1234u);
    // The same register through the PF's indirect window.
    value = 0;
    ASSERT_EQ(_VekHaptVirtReadRegisterIndirect(vf, 0x0F10 / 4, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0x1234u);
    ASSERT_EQ(_VekHaptVirtWriteRegisterIndirect(vf, 0x2830 / 4, 0x77), VEK_SUCCESS);
    EXPECT_EQ(model.Peek(0x2830), 0x77u);
    EXPECT_EQ(PfFunction().ReadBar(0, 0x5B88, 4), 0u);  // the window closed again

    Trace(0x6);
    model.Poke(0x3000, 0x5A5A);
    ASSERT_EQ(VekReadMacRegister32(vf, 0x3000, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0x5A5Au);
    EXPECT_TRUE(Logged("Read of illegal register offset 0x03000"));
    // An offset outside the list is written too, after its message.
    EXPECT_EQ(VekWriteMacRegister32(vf, 0x3000, 0x0C3D5E71), VEK_SUCCESS);
    EXPECT_TRUE(Logged("Write of illegal register offset 0x03000"));
    EXPECT_EQ(model.Peek(0x3000), 0x0C3D5E71u);
    EXPECT_EQ(VekReadMacRegister32(vf, 0x4000, &value), VEK_INVALID_MAC_REGISTER);
    EXPECT_EQ(VekWriteMacRegister32(vf, 0x4000, 0x0C3D5E71), VEK_INVALID_MAC_REGISTER);
    EXPECT_EQ(VekWriteMacRegister32(vf, 0x2830, 9), VEK_SUCCESS);
    EXPECT_EQ(model.Peek(0x2830), 9u);
}

TEST_F(SriovTest, TheVfsUnitsAreEnabledInThePf) {
    BootPf();
    VEK_ADAPTER_HANDLE vf = OpenVf(kVf);
    GigabitVfDevice& model = Sriov().vf(kVf);
    ASSERT_EQ(VekSetTransmitUnit(vf, TRUE), VEK_SUCCESS);
    ASSERT_EQ(VekSetReceiveUnit(vf, TRUE), VEK_SUCCESS);
    EXPECT_EQ(Sriov().transmit_enables, 1u << kVf);
    EXPECT_EQ(Sriov().receive_enables, 1u << kVf);
    EXPECT_NE(Pf().Peek(0x0400) & 0x2, 0u);
    EXPECT_EQ(Pf().Peek(0x0100) & 0x801A, 0x801Au);
    EXPECT_NE(model.Peek(0x3828) & (1u << 25), 0u);
    EXPECT_TRUE(VekIsQueueEnabled(vf, 0, FALSE));
    EXPECT_FALSE(VekIsQueueEnabled(vf, 2, FALSE));

    ASSERT_EQ(VekSetReceiveUnit(vf, FALSE), VEK_SUCCESS);
    EXPECT_FALSE(VekIsQueueEnabled(vf, 0, FALSE));
    EXPECT_TRUE(VekIsQueueEnabled(vf, 0, TRUE));
}

TEST_F(SriovTest, StatisticsExtendTheFreeRunningCounters) {
    BootPf();
    VEK_ADAPTER_HANDLE vf = OpenVf(kVf);
    GigabitVfDevice& model = Sriov().vf(kVf);
    uint64_t statistics[VEK_HAPT_STATISTICS_COUNT] = {};
    model.Poke(0x0F10, 0xFFFFFFF0u);
    model.Poke(0x0F34, 0x300);
    model.Poke(0x0F3C, 5);
    ASSERT_EQ(VekGetAdapterStatistics(vf, statistics, sizeof(statistics)), VEK_SUCCESS);
    EXPECT_EQ(statistics[26], 0xFFFFFFF0u);
    model.Poke(0x0F10, 0x10);
    ASSERT_EQ(VekGetAdapterStatistics(vf, statistics, sizeof(statistics)), VEK_SUCCESS);
    EXPECT_EQ(statistics[26], 0x100000010u);
    EXPECT_EQ(statistics[42], 0x100000010u);
    EXPECT_EQ(statistics[31], 0x300u);
    EXPECT_EQ(statistics[28], 5u);
    EXPECT_EQ(VekGetAdapterStatistics(vf, statistics, sizeof(statistics) - 1), VEK_NOT_ENOUGH_SPACE);
}

// Link state and the clearing of statistics are the PF's own operations: the
// link is the parent's; a VF's counters run free, so after a clear its totals
// are what the counters say again, not a fresh start or a jump.
TEST_F(SriovTest, TheLinkStateIsTheParentsAndAClearLeavesTheFreeRunningTotals) {
    BootPf();
    VEK_ADAPTER_HANDLE vf = OpenVf(kVf);
    for (bool up : {true, false}) {
        Pf().phy().SetLink(up);
        VEK_LINK_STATE state{};
        state.Size = sizeof(state);
        ASSERT_EQ(VekGetLinkState(vf, &state), VEK_SUCCESS);
        EXPECT_EQ(state.LinkEstablished != 0, up);
        // A VF cannot set a link up: its reset answers the parent's state.
        VEK_LINK_STATE reset{};
        reset.Size = sizeof(reset);
        ASSERT_EQ(VekResetLink(vf, nullptr, reinterpret_cast<VEK_LINK_SETTINGS*>(&reset)), VEK_SUCCESS);
        EXPECT_EQ(reset.LinkEstablished != 0, up);
    }
    GigabitVfDevice& model = Sriov().vf(kVf);
    uint64_t statistics[VEK_HAPT_STATISTICS_COUNT] = {};
    model.Poke(0x0F3C, 5);
    ASSERT_EQ(VekGetAdapterStatistics(vf, statistics, sizeof(statistics)), VEK_SUCCESS);
    ASSERT_EQ(statistics[28], 5u);
    ASSERT_EQ(VekClearAdapterStatistics(vf), VEK_SUCCESS);
    model.Poke(0x0F3C, 7);
    ASSERT_EQ(VekGetAdapterStatistics(vf, statistics, sizeof(statistics)), VEK_SUCCESS);
    EXPECT_EQ(statistics[28], 7u);
}

TEST_F(SriovTest, LinkChangesAreSeenInTheVfsStatus) {
    BootPf();
    VEK_ADAPTER_HANDLE vf = OpenVf(kVf);
    Pf().phy().SetLink(true);
    EXPECT_FALSE(VekHasLinkChanged(vf));
    Pf().phy().SetLink(false);
    EXPECT_TRUE(VekHasLinkChanged(vf));
    EXPECT_FALSE(VekHasLinkChanged(vf));
}

// Top byte 0x80: the rings are set up without the hardware initialisation,
// and so without the receive defaults.
TEST_F(SriovTest, AStartForRingsProgramsThemInTheVfsWindow) {
    BootPf();
    VEK_ADAPTER_HANDLE vf = OpenVf(kVf, VEK_INIT_TXRX);
    ASSERT_NE(vf, nullptr);
    Trace(0x800);
    ASSERT_EQ(VekStartAdapter(vf), VEK_SUCCESS);
    EXPECT_FALSE(Logged("Setting up tx/rx defaults"));
    GigabitVfDevice& model = Sriov().vf(kVf);
    VEK_HAPT_RX_CONTROL rx = {};
    ASSERT_EQ(VekGetRxControlStructureForQueue(vf, 0, &rx), VEK_SUCCESS);
    EXPECT_EQ(rx.DescriptorType, 1u);
    EXPECT_EQ(model.Peek(0x2800), static_cast<uint32_t>(rx.RingPhysical));
    EXPECT_EQ(model.Peek(0x2808), rx.DescriptorCount * 16);
    EXPECT_EQ(model.Peek(0x280C) >> 25 & 3, 1u);  // advanced descriptors in SRRCTL
    EXPECT_NE(model.Peek(0x280C) & (1u << 31), 0u);
    EXPECT_EQ(model.Peek(0x2818), 0u);  // the tail is the receive unit's
    VEK_HAPT_TX_CONTROL tx = {};
    ASSERT_EQ(VekGetTxControlStructureForQueue(vf, 1, &tx), VEK_SUCCESS);
    EXPECT_EQ(model.Peek(0x3900), static_cast<uint32_t>(tx.RingPhysical));
    EXPECT_TRUE(Logged("Wrote 0x59010000 to the VMOLR"));

    ASSERT_EQ(VekSetTxDescriptorType(vf, 0), VEK_SUCCESS);
    EXPECT_TRUE(Logged("_VekHaptVirtSetTxDescriptorType forcing advanced descriptor type. 0 was requested."));
    EXPECT_EQ(VekGetTxDescriptorType(vf), 1u);
    ASSERT_EQ(VekGetTxControlStructureForQueue(vf, 0, &tx), VEK_SUCCESS);
    EXPECT_EQ(tx.DescriptorType, 1u);
}

// The rings of a VF come from its parent's kernel device and go back there
// at the release: none is left behind in the module.
TEST_F(SriovTest, AVfsRingsAreGivenBackToTheModuleAtTheRelease) {
    BootPf();
    VEK_ADAPTER_HANDLE vf = OpenVf(kVf, VEK_INIT_TXRX);
    ASSERT_NE(vf, nullptr);
    ASSERT_EQ(VekStartAdapter(vf), VEK_SUCCESS);
    ASSERT_GT(machine().physical->Buffers().size(), 0u);
    ASSERT_EQ(VekReleaseAdapter(vf), VEK_SUCCESS);
    handles_.erase(handles_.begin());
    EXPECT_EQ(machine().physical->Buffers().size(), 0u) << "no adapter is open any more";
}

// Any other top byte initialises the VF's hardware at the start: a reset
// through the mailbox, whose reply carries the permanent address.
TEST_F(SriovTest, AStartWithHardwareInitialisationResetsThroughTheMailbox) {
    BootPf();
    VEK_ADAPTER_HANDLE vf = OpenVf(kVf, VEK_INIT_TXRX | VEK_INIT_NVM);
    PfResponder pf(machine(), Pf().vf_mailboxes[kVf]);
    pf.replies[1] = {{0x80000001u, 0x33221100u, 0x5544u}, 1000000, false};
    pf.replies[2] = {{0x80000002u}, 0, false};
    Trace(0x800);
    ASSERT_EQ(VekStartAdapter(vf), VEK_SUCCESS);
    EXPECT_EQ(Sriov().vf(kVf).resets, 1u);
    EXPECT_TRUE(vf->HardwareInitialized);
    EXPECT_EQ(VekHaptHw(vf)->family.vf.vf_number, kVf);
    EXPECT_EQ(VekHaptHw(vf)->mac.perm_addr[5], 0x55);
    EXPECT_TRUE(Logged("Setting up tx/rx defaults by writing to several tx and rx registers"));
}

TEST_F(SriovTest, VfCapablePartsAreTheQ316AndLater) {
    VEK_DEVICE_IDS ids = {0x8086, 0x10C9, 0x8086, 0x0001, 0};
    EXPECT_TRUE(_VekHaptIsVfCapableByIds(&ids));
    ids.DeviceId = 0x10A7;  // a Q315
    EXPECT_FALSE(_VekHaptIsVfCapableByIds(&ids));
    EXPECT_FALSE(_VekHaptIsVfCapableByIds(nullptr));
}

}  // namespace
}  // namespace gigabit_sriov_test
