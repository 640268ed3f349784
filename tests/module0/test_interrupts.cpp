// The core's generic MSI and MSI-X routines as module 0 installs them: the
// capabilities read from configuration space and the MSI-X table in the
// function's BAR, and the other shared slots of the filler.
#include "module0_fixture.h"

namespace module0_test {
namespace interrupts_cases {

// A Q316 with its MSI-X table in a 64-bit BAR 2 above 4 GB.
std::string Q316WithMsix(const std::string& msix = "msix=2:0:10") {
    // The order of caps fixes where each capability lands in configuration space, so the offset
    // the MSI-X test expects depends on this list.
    return GigabitLine(3, 0x10C9, "bar2=mem64:0x4fd000000:16K caps=0x01,0x05,0x11,0x10 msi=64:4 " + msix);
}

class Interrupts : public Module0Test {};

TEST_F(Interrupts, MsiXCapabilityOfAQ316) {
    Boot(Q316WithMsix());
    VEK_ADAPTER_HANDLE handle = Open(3);
    ASSERT_NE(handle, nullptr);
    uint32_t mask = 0;
    uint64_t bar = 0;
    // Starts at 7 so that the zero expected below must have been written by the call.
    uint32_t table_offset = 7;
    uint32_t capability = 0;
    BOOLEAN present = FALSE;
    ASSERT_EQ(VekGetMsiXCapabilities(handle, &mask, &bar, &table_offset, &capability, &present), VEK_SUCCESS);
    EXPECT_EQ(present, TRUE);
    // The low dword is 0xFD000004: address 0xFD000000 with the type bits of a 64-bit memory BAR
    // still in it. The high half is 4.
    EXPECT_EQ(bar, 0x4FD000004ull) << "the raw BAR dword, the next BAR as high half";
    EXPECT_EQ(table_offset, 0u) << "the BAR indicator is not part of the offset";
    EXPECT_EQ(capability, 0x60u);  // after power management (8 bytes) and MSI (24)
    EXPECT_EQ(mask, 0x1FFFFFFu);

    uint32_t msi_offset = 0;
    ASSERT_EQ(VekGetMsiCapabilities(handle, &msi_offset, &present), VEK_SUCCESS);
    EXPECT_EQ(present, TRUE);
    EXPECT_EQ(Function(3).config[msi_offset], 0x05);
    // Low byte of the MSI message control: bit 7 is the 64-bit address flag, bits 3:1 hold log2 of
    // the vector count, so 0x80 | (2 << 1) = 0x84.
    EXPECT_EQ(Function(3).config[msi_offset + 2], 0x84) << "64-bit, four vectors";
}

TEST_F(Interrupts, MsiXTableInItsBar) {
    Boot(Q316WithMsix());
    VEK_ADAPTER_HANDLE handle = Open(3);
    ASSERT_NE(handle, nullptr);
    uint32_t value = 0;
    // The index counts dwords, four to a table entry: 3 is the vector control of entry 0, while 4
    // and 7 are the low address and vector control of entry 1.
    ASSERT_EQ(VekReadMsixMemory32(handle, 3, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 1u) << "vectors start masked";
    ASSERT_EQ(VekWriteMsixMemory32(handle, 4, 0xFEE00000u), VEK_SUCCESS);
    // Sets each bit except bit 0, the mask, so the value read back shows which bits the table
    // keeps.
    ASSERT_EQ(VekWriteMsixMemory32(handle, 7, 0xFFFFFFFEu), VEK_SUCCESS);
    ASSERT_EQ(VekReadMsixMemory32(handle, 4, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0xFEE00000u);
    ASSERT_EQ(VekReadMsixMemory32(handle, 7, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0u) << "only the mask bit of the vector control is writable";
    // Dword 0x1000 is byte 0x4000, the first one past the 16 KB BAR.
    EXPECT_EQ(VekReadMsixMemory32(handle, 0x1000, &value), VEK_INVALID_PARAMETER) << "beyond the table's window";
}

TEST_F(Interrupts, WithoutCapabilityOrWindow) {
    Boot(GigabitLine(3, 0x10C9));
    VEK_ADAPTER_HANDLE handle = Open(3);
    ASSERT_NE(handle, nullptr);
    // Nonzero starting values tell an output set to zero from one left alone.
    uint32_t mask = 9;
    uint64_t bar = 9;
    uint32_t table_offset = 9;
    uint32_t capability = 0x5A;
    BOOLEAN present = TRUE;
    ASSERT_EQ(VekGetMsiXCapabilities(handle, &mask, &bar, &table_offset, &capability, &present), VEK_SUCCESS);
    EXPECT_EQ(present, FALSE);
    EXPECT_EQ(bar | table_offset | mask, 0u);
    EXPECT_EQ(capability, 0x5Au) << "no capability, no offset written";
    ASSERT_EQ(VekGetMsiCapabilities(handle, &capability, &present), VEK_SUCCESS);
    EXPECT_EQ(present, FALSE);
    uint32_t value = 0;
    // Even index 0 fails here, and with a different status from an index out of range.
    EXPECT_EQ(VekReadMsixMemory32(handle, 0, &value), VEK_FEATURE_NOT_ENABLED_IN_HW);
    EXPECT_EQ(VekWriteMsixMemory32(handle, 0, 1), VEK_FEATURE_NOT_ENABLED_IN_HW);
}

struct SlotCase {
    uint16_t device_id;
    bool msi;
    bool msix;
    bool generic_image_copy;  // else the family's own, which keeps the port sections
};

TEST_F(Interrupts, SharedSlotsByMacCode) {
    // The 0x105E row has MSI without MSI-X, so the two slots must be filled independently.
    const SlotCase cases[] = {
        {0x100E, false, false, true},  // code 7
        {0x105E, true, false, true},   // code 20
        {0x10D3, true, true, true},    // code 31
        {0x10C9, true, true, true},    // code 62
        {0x1521, true, true, false},   // code 65
    };
    std::string description;
    // Row i sits on bus 3 + i, which the loop below relies on when it opens the adapters.
    for (unsigned i = 0; i < std::size(cases); ++i) description += GigabitLine(3 + i, cases[i].device_id);
    Boot(description);
    for (unsigned i = 0; i < std::size(cases); ++i) {
        // The trace shows the ID in decimal, 4110 for 0x100E.
        SCOPED_TRACE(cases[i].device_id);
        VEK_ADAPTER_HANDLE handle = Open(static_cast<uint8_t>(3 + i));
        ASSERT_NE(handle, nullptr);
        const VEK_ADAPTER_FUNCTIONS& slots = handle->Functions;
        EXPECT_EQ(slots.GetMsiCapabilities != nullptr, cases[i].msi);
        EXPECT_EQ(slots.GetMsiXCapabilities != nullptr, cases[i].msix);
        EXPECT_EQ(slots.WriteEepromImageToBuffer, cases[i].generic_image_copy ? _VekGenericWriteEepromImageToBuffer
                                                                               : _VekHaptWriteEepromImageToBuffer);
        // Expected for each row, even those whose GetMsiXCapabilities slot is null.
        EXPECT_EQ(slots.ReadMsixMemory32, _VekGenericReadMsixMemory32);
        EXPECT_EQ(slots.GetTransmitResourceCountOnQueue, _VekGetTransmitResourceCountOnQueue);
        uint32_t offset = 9;
        EXPECT_EQ(VekGetOriginalETrackIdOffset(handle, &offset), VEK_SUCCESS);
        EXPECT_EQ(offset, 0u);
    }
}

}  // namespace
}  // namespace module0_test
