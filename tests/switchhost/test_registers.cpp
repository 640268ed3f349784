// Register addressing in the two windows, the VPD handshake, the
// host-interface link, loopback, VLAN table, RSS and offloads.
#include <cstring>

#include "switchhost_fixture.h"

namespace switchhost_test {
namespace {

// These tests check register access and the settings built on it, by calling the driver and
// comparing the simulated device's registers and write counts with what was asked. Values are
// planted in the device to test reads, and read back from it to test writes. Some tests call the
// handle's function table directly or set fields of the handle, to reach the family's own checks
// without the public layer in front. A test that boots several configurations in a loop has to
// take each one down completely before the next: release, clear the handle, exit the OS layer,
// then drop the machine.
TEST_F(SwitchHostTest, BarFourRegistersAreDwordsExceptInSimulationMode) {
    for (const bool sim_mode : {false, true}) {
        BootAndOpen(sim_mode ? "bar4-access sim-mode" : "bar4-access");
        // Bit 31 of the register number selects the BAR 4 window, and the rest is the register.
        // Register 3 lies at byte 3 * 4 = 12 when registers are dwords, but at byte 3 in
        // simulation mode.
        Device().PokeBar4Dword(sim_mode ? 3 : 12, 0xA5A55A5A);
        EXPECT_EQ(Register(0x80000003u), 0xA5A55A5Au) << sim_mode;
        ASSERT_EQ(VekWriteMacRegister32(handle_, 0x80000003u, 0x01020304u), VEK_SUCCESS);
        // One byte is read back; as the value is stored low byte first, the first address holds
        // the 0x04 of 0x01020304.
        EXPECT_EQ(Device().PeekBar4(sim_mode ? 3 : 12), 0x04);
        VekReleaseAdapter(handle_);
        handle_ = nullptr;
        VekExitOs();
        machine_.reset();
    }
}

// The operations the host interface has no hardware for: each says so in
// the log under its own name and answers "not implemented"; the link never
// reports a change and receive coalescing is not offered.
TEST_F(SwitchHostTest, OperationsWithoutHardwareSayEmptyAndAnswerNotImplemented) {
    Boot(SwitchLine(1, "bar4-access"));
    // The mask is set before the open and the calls below, because their log lines are searched
    // for afterwards.
    VekSetDebugPrintMask(0x10000);
    ASSERT_EQ(Open(1, kOpenUtility), VEK_SUCCESS);
    uint32_t phy_id = 0x5A5A5A5A;
    // The operations run while this array is being built, in the order listed, so all log lines
    // exist before the loop looks for them.
    struct Case {
        const char* name;
        VEK_STATUS status;
    } const cases[] = {
        {"_VekDrellResetPhy", VekResetPhy(handle_)},
        {"_VekDrellGetPhyId", VekGetPhyId(handle_, &phy_id)},
        {"_VekDrellSetInterrupts", VekSetInterrupts(handle_, TRUE)},
        {"_VekDrellSetupChecksumOffloadInDesc", _VekDrellSetupChecksumOffloadInDesc(handle_)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.status, VEK_NOT_IMPLEMENTED);
        EXPECT_TRUE(Logged(std::string("Entering =EMPTY= ") + c.name + "\n"));
    }
    // The caller's variable must keep its old value when the operation is not implemented.
    EXPECT_EQ(phy_id, 0x5A5A5A5Au);
    EXPECT_FALSE(VekHasLinkChanged(handle_));
    // The slot has to be filled before it can be called; having no coalescing is an answer of
    // false, not an empty slot.
    ASSERT_NE(handle_->Functions.IsRscCapable, nullptr);
    EXPECT_FALSE(handle_->Functions.IsRscCapable(handle_));
    // The window BAR 0 maps, at its physical address.
    uint64_t physical = 0;
    // The call gives the mapped pointer as its result and the physical address through the
    // argument.
    EXPECT_EQ(VekGetRegisterSetAddress(handle_, &physical), const_cast<uint8_t*>(handle_->RegisterSet));
    EXPECT_EQ(physical, 0xC0800000u);
}

TEST_F(SwitchHostTest, TheRegisterWindowEndsAtFourMegabytes) {
    BootAndOpen("bar4-access");
    // Register numbers count dwords, so 0xFFFFF is the last one: 0x100000 * 4 bytes is exactly
    // four megabytes.
    Device().Poke(0xFFFFF, 0x12345678);
    EXPECT_EQ(Register(0xFFFFF), 0x12345678u);
    uint32_t value = 0;
    EXPECT_EQ(VekReadMacRegister32(handle_, 0x100000, &value), 0xC86A2006u);
    EXPECT_EQ(VekWriteMacRegister32(handle_, 0x100000, 1), 0xC86A2006u);
    // The BAR 4 window has an end of its own, and going past it gives the same status as in the
    // main window.
    EXPECT_EQ(VekReadMacRegister32(handle_, 0x80000000u + 0x1000000u, &value), 0xC86A2006u);
    // The register is valid here, so the refusal comes from the missing result pointer alone, with
    // a different status.
    EXPECT_EQ(VekReadMacRegister32(handle_, 0, nullptr), VEK_INVALID_PARAMETER);
}

TEST_F(SwitchHostTest, AVpdReadAcrossADwordBoundaryReturnsEveryByte) {
    BootAndOpen("vpd=00112233445566778899");
    uint8_t bytes[3] = {};
    // Three bytes from offset 3 are bytes 3, 4 and 5: the last byte of the first dword and the
    // first two of the second. A read that used only one dword would get just one of them.
    ASSERT_EQ(_VekDrellReadPciVpd(handle_->Location, SwitchHostDevice::kVpdCapability, 3, 3, bytes), VEK_SUCCESS);
    EXPECT_EQ(bytes[0], 0x33);
    EXPECT_EQ(bytes[1], 0x44);
    EXPECT_EQ(bytes[2], 0x55);
    // A length of zero is refused with its own status rather than succeeding with nothing read.
    EXPECT_EQ(_VekDrellReadPciVpd(handle_->Location, SwitchHostDevice::kVpdCapability, 3, 0, bytes), 0xC86A0007u);
}

TEST_F(SwitchHostTest, AVpdThatNeverAnswersFailsAfterTenPolls) {
    BootAndOpen("pep=12 vpd-never-ready");
    // The device is set up as pep 12, but as its VPD never answers the open still succeeds with
    // 0xFF in place of the number.
    EXPECT_EQ(Block().PepNumber, 0xFF);
    // The open has already read the flag, so only the increase from here on counts.
    const unsigned before = Device().vpd_flag_reads();
    const uint64_t start = (*machine_)->clock.Now();
    uint8_t byte = 0;
    EXPECT_EQ(_VekDrellReadPciVpd(handle_->Location, SwitchHostDevice::kVpdCapability, 0, 1, &byte), 0xC86A4008u);
    // One read to build the address word, then ten polls a millisecond apart.
    EXPECT_EQ(Device().vpd_flag_reads() - before, 11u);
    // The clock counts nanoseconds: ten waits of a millisecond are 10,000,000. It is a lower
    // bound, since other steps may also take time.
    EXPECT_GE((*machine_)->clock.Now() - start, 10'000'000u);
}

TEST_F(SwitchHostTest, LinkCapabilitiesFollowTheHostLinksSpeedAndWidth) {
    const struct {
        const char* link;
        uint32_t capabilities;
        VEK_STATUS status;
    } cases[] = {
        {"8000x8", 0x2000, VEK_SUCCESS}, {"2500x1", 0x20, VEK_SUCCESS},  {"5000x4", 0x80, VEK_SUCCESS},
        {"2500x8", 0x80, VEK_SUCCESS},   {"2500x16", 0, 0xC86A4008u},   {"16000x8", 0, 0xC86A4008u},
    };
    for (const auto& c : cases) {
        BootAndOpen(std::string("link=") + c.link);
        // The start value shows that a failing call still writes its result, since zero is
        // expected there.
        uint32_t capabilities = 0xDEAD;
        EXPECT_EQ(VekGetLinkCapabilities(handle_, &capabilities), c.status) << c.link;
        EXPECT_EQ(capabilities, c.capabilities) << c.link;
        VEK_LINK_STATE state = {};
        // Reading the link state succeeds even for an unmatched link; the record then shows speed
        // 0 and no link.
        ASSERT_EQ(VekGetLinkState(handle_, &state), VEK_SUCCESS);
        EXPECT_EQ(state.Size, 36u);
        EXPECT_EQ(state.LinkSpeedDuplex, c.capabilities) << c.link;
        EXPECT_EQ(state.LinkEstablished, c.status == VEK_SUCCESS ? TRUE : FALSE) << c.link;
        VekReleaseAdapter(handle_);
        handle_ = nullptr;
        VekExitOs();
        machine_.reset();
    }
}

// The record takes the settings asked for before they are checked; a
// refusal applies nothing (the loopback register is not written).
TEST_F(SwitchHostTest, RefusedLinkSettingsAreRecordedButNotApplied) {
    BootAndOpen("link=8000x1", kOpenFull);
    // A copy, because the resets below overwrite the record in the handle.
    const VEK_LINK_SETTINGS before = handle_->LinkSettings;
    // One lane at 8000 gives 0x800, so the 0x80 and 0x2000 asked for below are not what this link
    // offers.
    EXPECT_EQ(before.ForcedSpeedDuplex, 0x800u);
    VEK_LINK_SETTINGS settings = before;
    settings.AutoNegEnabled = TRUE;
    settings.AutoNegAdvertisedSpeedDuplex = 0x80;
    VEK_LINK_STATE state = {};
    // The third argument is typed as settings but receives a link state, hence the cast. It is
    // filled in even though the request is refused.
    EXPECT_EQ(VekResetLink(handle_, &settings, reinterpret_cast<VEK_LINK_SETTINGS*>(&state)), VEK_INVALID_PARAMETER);
    EXPECT_EQ(std::memcmp(&handle_->LinkSettings, &settings, sizeof(settings)), 0);
    EXPECT_EQ(handle_->LinkSettings.AutoNegAdvertisedSpeedDuplex, 0x80u);
    EXPECT_EQ(state.LinkSpeedDuplex, 0x800u);
    EXPECT_EQ(Device().Writes(1), 0u);

    settings.AutoNegEnabled = FALSE;
    settings.ForcedSpeedDuplex = 0x2000;
    EXPECT_EQ(VekResetLink(handle_, &settings, nullptr), VEK_INVALID_PARAMETER);
    settings.ForcedSpeedDuplex = 0x800;
    // The same forced mode as at the open is accepted, so the two refusals came from the speeds
    // asked for and not from the call itself.
    EXPECT_EQ(VekResetLink(handle_, &settings, nullptr), VEK_SUCCESS);
    EXPECT_EQ(handle_->LinkSettings.ForcedSpeedDuplex, 0x800u);
}

TEST_F(SwitchHostTest, SwitchLoopbackChangesRegisterOneOnlyWhenItChanges) {
    BootAndOpen("");
    VEK_LINK_SETTINGS settings = handle_->LinkSettings;
    settings.LoopbackMode = 5;
    // Mode 5 is accepted without touching register 1; only mode 6 sets the loopback bit.
    EXPECT_EQ(VekResetLink(handle_, &settings, nullptr), VEK_SUCCESS);
    EXPECT_EQ(Device().Writes(1), 0u);
    settings.LoopbackMode = 6;
    EXPECT_EQ(VekResetLink(handle_, &settings, nullptr), VEK_SUCCESS);
    // The second identical request must not write again, so the count below stays at one.
    EXPECT_EQ(VekResetLink(handle_, &settings, nullptr), VEK_SUCCESS);
    EXPECT_EQ(Device().Writes(1), 1u);
    EXPECT_EQ(Device().Peek(1) & 0x4, 0x4u);
    VEK_LINK_STATE state = {};
    ASSERT_EQ(VekGetLinkState(handle_, &state), VEK_SUCCESS);
    EXPECT_EQ(state.LoopbackMode, 6u);
    // Leaving loopback goes through the same call, and bit 2 of register 1 must be cleared again.
    settings.LoopbackMode = 0;
    settings.AutoNegEnabled = FALSE;
    settings.ForcedSpeedDuplex = 0x2000;
    EXPECT_EQ(VekResetLink(handle_, &settings, nullptr), VEK_SUCCESS);
    EXPECT_EQ(Device().Peek(1) & 0x4, 0u);
}

TEST_F(SwitchHostTest, TheLinkModeIsCopperOnly) {
    BootAndOpen("");
    const uint32_t copper = VekGetLinkMode(handle_);
    EXPECT_STREQ(VekGetLinkModeName(copper), "Copper");
    EXPECT_EQ(VekSetLinkMode(handle_, copper), VEK_SUCCESS);
    // Called through the table so that the family's own check answers.
    EXPECT_EQ(handle_->Functions.SetLinkMode(handle_, copper + 1), VEK_INVALID_PARAMETER);
    uint32_t count = 0;
    // With no list and room for 0 entries, the call fails but reports how many there are; that
    // count is then the size given to the second call.
    EXPECT_EQ(VekGetSupportedLinkMode(handle_, nullptr, &count), VEK_NOT_ENOUGH_SPACE);
    EXPECT_EQ(count, 1u);
    uint32_t mode = 0;
    EXPECT_EQ(VekGetSupportedLinkMode(handle_, &mode, &count), VEK_SUCCESS);
    EXPECT_EQ(mode, copper);
}

TEST_F(SwitchHostTest, VlanFilteringPassesAllButTwoBlocks) {
    BootAndOpen("");
    // Only TRUE and FALSE are valid, and a bad value must be refused before the table is written.
    EXPECT_EQ(VekSetupVlanFiltering(handle_, 2), VEK_INVALID_PARAMETER);
    EXPECT_EQ(Device().Writes(0x14000), 0u);
    ASSERT_EQ(VekSetupVlanFiltering(handle_, TRUE), VEK_SUCCESS);
    // The ids sit at the edges of 32-id blocks. Ids 32 to 63 are block 1 and 4064 to 4095 are
    // block 127 (4064 / 32), the two that are blocked; 4096 is past the last VLAN id.
    for (const uint32_t vlan : {0u, 31u, 64u, 4063u}) EXPECT_TRUE(VekIsVlanIdEnabled(handle_, vlan)) << vlan;
    for (const uint32_t vlan : {32u, 63u, 4064u, 4095u, 4096u}) EXPECT_FALSE(VekIsVlanIdEnabled(handle_, vlan)) << vlan;
}

TEST_F(SwitchHostTest, RssProgramsKeyTableAndControlAndTheTableWrapsAt128) {
    BootAndOpen("", kOpenFull);
    ASSERT_EQ(VekSetOffloadMode(handle_, 0x01000000u), VEK_SUCCESS);
    EXPECT_EQ(Device().Peek(0x2100), 0x33u);
    EXPECT_EQ(Device().Peek(0x38), 0x07000000u);
    EXPECT_EQ(Device().Peek(0x3F), 0x07000000u);
    EXPECT_EQ(Device().Peek(0x800), 0xDA565A6Du);
    EXPECT_EQ(Device().Peek(0x809), 0xFA01ACBEu);
    EXPECT_EQ(Device().Peek(0x1000), 0x03020100u);
    // Each dword holds four one-byte entries, lowest first. The 32 dwords from 0x1000 to 0x101F
    // therefore give 128 entries, and the last dword holds 124 to 127.
    EXPECT_EQ(Device().Peek(0x101F), 0x7F7E7D7Cu);
    // The third byte of the first dword is entry 2, and 130 wraps to 130 - 128 = 2, so the lookup
    // must find 0x33.
    Device().Poke(0x1000, 0x00330000);
    EXPECT_EQ(VekGetQueueFromRDTable(handle_, 130), 0x33u);
    uint32_t key = 0, table = 0;
    EXPECT_EQ(VekGetRssHwSpecs(handle_, &key, &table), VEK_SUCCESS);
    EXPECT_EQ(key, 128u);
    EXPECT_EQ(table, 128u);

    // Mode 0x4 leaves out the RSS bit 0x01000000, and the control register must go back to zero.
    ASSERT_EQ(VekSetOffloadMode(handle_, 0x4u), VEK_SUCCESS);
    EXPECT_EQ(Device().Peek(0x2100), 0u);
    // A mode that changes nothing is refused by the family itself.
    EXPECT_EQ(handle_->Functions.SetOffloadMode(handle_, 0x4u), VEK_FEATURE_NOT_SUPPORTED);
}

TEST_F(SwitchHostTest, ThePacketContextMarksChangesOutsideKindsAndPayload) {
    BootAndOpen("");
    VEK_PACKET_CONTEXT context = {};
    context.MacHeaderLength = 14;
    ASSERT_EQ(VekUpdatePacketContextInfo(handle_, &context), VEK_SUCCESS);
    EXPECT_EQ(handle_->PacketContext.Changed, 1);
    // The mark is cleared by hand here, so that the next update shows whether it sets it again.
    handle_->PacketContext.Changed = 0;
    context.HeaderFlags = 0x12;
    context.PayloadLength = 100;
    ASSERT_EQ(VekUpdatePacketContextInfo(handle_, &context), VEK_SUCCESS);
    EXPECT_EQ(handle_->PacketContext.Changed, 0);
    // The new flags are stored all the same: an unmarked update is still copied, it just does not
    // count as a change.
    EXPECT_EQ(handle_->PacketContext.HeaderFlags, 0x12);
    context.MaximumSegmentSize = 1000;
    ASSERT_EQ(VekUpdatePacketContextInfo(handle_, &context), VEK_SUCCESS);
    EXPECT_EQ(handle_->PacketContext.Changed, 1);
}

TEST_F(SwitchHostTest, TransmitOffloadFlagsRefuseHeadersAndSegmentsOutOfRange) {
    BootAndOpen("");
    // Set directly in the handle, so that only the descriptor flags are tested and no offload is
    // programmed in the device.
    handle_->CurrentOffloadMode = 0x2000;
    const struct {
        uint16_t ip_length;
        uint32_t mss;
        VEK_STATUS status;
        uint32_t dword3;
    } cases[] = {
        {20, 1460, VEK_SUCCESS, 0x0C000000u | 54u << 16 | 1460u},
        {135, 1460, VEK_SUCCESS, 0x0C000000u | 169u << 16 | 1460u},  // 14 + 135 + 20 = 169
        {134, 1460, VEK_SUCCESS, 0x0C000000u | 168u << 16 | 1460u},
        {20, 64, VEK_INVALID_PARAMETER, 0},
        {20, 65, VEK_SUCCESS, 0x0C000000u | 54u << 16 | 65u},
    };
    for (const auto& c : cases) {
        VEK_PACKET_CONTEXT& context = handle_->PacketContext;
        // Starting from an empty context keeps the values of one case from reaching the next.
        context = {};
        context.HeaderFlags = 0x12;
        context.MacHeaderLength = 14;
        context.IpHeaderLength = c.ip_length;
        context.L4HeaderLength = 20;
        context.MaximumSegmentSize = c.mss;
        uint32_t descriptor[4] = {};
        const uint32_t header = 14u + c.ip_length + 20u;
        // The header limit overrides the status in the table: the row with 135 says success, but
        // its 169 bytes exceed 168 and a refusal is expected. The row with 134 sits exactly on the
        // limit.
        const VEK_STATUS expected = header > 168 ? VEK_INVALID_PARAMETER : c.status;
        EXPECT_EQ(_VekDrellSetTxOffloadFlags(handle_, 0, descriptor), expected) << header << " " << c.mss;
        if (expected == VEK_SUCCESS) {
            EXPECT_EQ(descriptor[3], c.dword3);
        }
    }
    // Checksums only: bit 26; nothing to do without RSS answers 1.
    handle_->CurrentOffloadMode = 0x8;
    handle_->PacketContext.HeaderFlags = 0x22;
    uint32_t descriptor[4] = {};
    EXPECT_EQ(_VekDrellSetTxOffloadFlags(handle_, 0, descriptor), VEK_SUCCESS);
    EXPECT_EQ(descriptor[3], 0x04000000u);
    handle_->PacketContext.HeaderFlags = 0x40;
    EXPECT_EQ(_VekDrellSetTxOffloadFlags(handle_, 0, descriptor), VEK_INVALID_PARAMETER);
    // The same packet flags as above, now with the RSS bit in the mode: the call succeeds where it
    // was refused before.
    handle_->CurrentOffloadMode = 0x01000008;
    EXPECT_EQ(_VekDrellSetTxOffloadFlags(handle_, 0, descriptor), VEK_SUCCESS);
    EXPECT_EQ(_VekDrellSetTxOffloadFlags(handle_, 0, nullptr), VEK_INVALID_PARAMETER);
}

}  // namespace
}  // namespace switchhost_test
