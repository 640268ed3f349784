// What a 10-gigabit adapter answers about itself through module 3: its
// numeric part number, its I/O port base and the register access through
// those ports.
#include <algorithm>
#include <cstring>

#include "module3_fixture.h"
#include "shared/varn_parts_early.h"
#include "shared/varn_slot_api.h"

namespace module3_test {
namespace adapter_facts_cases {

using AdapterFacts = Module3Test;

// The registry asks module 3 for the MAC type behind a location it claims.
TEST_F(AdapterFacts, TheMacTypeComesFromTheConfigurationSpace) {
    Boot(TenGigabitLine(3, kQ502) + TenGigabitLine(4, kQ351));
    const VEK_DEVICE_LOCATION q502 = Location(3);
    const VEK_DEVICE_LOCATION q351 = Location(4);
    EXPECT_EQ(VekGetMacTypeFromPci(&q502), VEK_MAC_VARN_Q502);
    EXPECT_EQ(VekGetMacTypeFromPci(&q351), VEK_MAC_VARN_Q351);
}

// Words 0x15 and 0x16 hold the number's halves, unless word 0x15 marks
// the string form.
TEST_F(AdapterFacts, ThePartNumberIsTwoWordsUnlessStoredAsText) {
    Boot(TenGigabitLine(3, kQ352, "", "mac=001b21000e00 words=0x15:0x1b2c,0x16:0x3d4e checksum") +
         TenGigabitLine(4, kQ352, "", "mac=001b21000e00 words=0x15:0xfafa,0x16:0x0100,0x100:0x0002,0x101:0x4142 checksum"));
    ASSERT_EQ(Open(3, kOpenEeprom), VEK_SUCCESS);
    uint32_t number = 0;
    ASSERT_EQ(VekReadPartNumber(handle_, &number), VEK_SUCCESS);
    EXPECT_EQ(number, 0x1B2C3D4Eu);
    VEK_ADAPTER_HANDLE text_form = nullptr;
    ASSERT_EQ(VekInitializeAdapter(Location(4), nullptr, &text_form, kOpenEeprom), VEK_SUCCESS);
    number = 0x5A5A5A5Au;
    EXPECT_EQ(VekReadPartNumber(text_form, &number), VEK_VARN_EEPROM_READ_FAILED);
    VekReleaseAdapter(text_form);
}

// With the memory BAR reading all ones, the I/O ports still reach the
// registers once the register slots are switched to them; flag 1 answers
// that it is not implemented, yet switches all the same.
TEST_F(AdapterFacts, RegistersThroughTheIoPorts) {
    Boot(TenGigabitLine(3, kQ352));
    ASSERT_EQ(Open(3, kOpenEeprom), VEK_SUCCESS);
    EXPECT_EQ(VekGetRegisterSetIoAddress(handle_), 0xE060u);
    // A register of the driver's own: the receive address low of entry 5.
    constexpr uint32_t kRal5 = 0xA200 + 8 * 5;
    constexpr uint32_t kValue = 0x3C4B5A69;
    ASSERT_EQ(VekWriteMacRegister32(handle_, kRal5, kValue), VEK_SUCCESS);
    Device().faults.bar_reads_all_ones = true;
    EXPECT_EQ(Register(kRal5), 0xFFFFFFFFu) << "the memory BAR";
    ASSERT_EQ(VekSetIoMode(handle_, 1, 0), VEK_SUCCESS);
    EXPECT_EQ(Register(kRal5), kValue) << "the I/O ports";
    EXPECT_EQ(VekSetIoMode(handle_, 0, 1), VEK_NOT_IMPLEMENTED);
    EXPECT_EQ(Register(kRal5), 0xFFFFFFFFu) << "back on the memory BAR";
    EXPECT_EQ(VekSetIoMode(handle_, 1, 1), VEK_NOT_IMPLEMENTED);
    EXPECT_EQ(Register(kRal5), kValue);
}

// A driver that stopped left software bits in SW_FW_SYNC: the Q502's
// synchronisation set-up takes every resource once and gives it back, which
// clears them.
TEST_F(AdapterFacts, TheQ502SyncSetUpClearsAStoppedDriversBits) {
    Boot(TenGigabitLine(3, kQ502, "sw-holds=0x406"));
    ASSERT_EQ(Open(3, 0), VEK_SUCCESS);
    ASSERT_EQ(Device().sw_fw_sync() & 0x406u, 0x406u);
    varn_init_swfw_sync(VarnHw(handle_));
    EXPECT_EQ(Device().sw_fw_sync(), 0u);
    EXPECT_EQ(Device().swsm(), 0u) << "the register's semaphore given back";
}

// A PHY reset goes to the shared code, with its own messages added while it
// runs; only the two firmware-PHY types have a firmware version to tell.
TEST_F(AdapterFacts, PhyResetAndThePhysFirmwareVersion) {
    Boot(TenGigabitLine(3, kQ502) + TenGigabitLine(4, kQ352));
    VEK_ADAPTER_HANDLE q502 = nullptr;
    ASSERT_EQ(VekInitializeAdapter(Location(3), nullptr, &q502, kOpenEeprom), VEK_SUCCESS);
    // No PHY answers on this board's MDIO bus: the reset failed.
    EXPECT_EQ(VekResetPhy(q502), VEK_VARN_ADAPTER_RESET_FAILED);
    VekReleaseAdapter(q502);
    // The Q352's optics have no reset of their own: the shared code's
    // not-implemented answer.
    ASSERT_EQ(Open(4, kOpenEeprom), VEK_SUCCESS);
    VekSetDebugPrintMask(0x800);
    EXPECT_EQ(VekResetPhy(handle_), VEK_NOT_IMPLEMENTED);
    EXPECT_TRUE(Logged("Calling into shared code to reset the PHY\n"));
    EXPECT_EQ(VekGetDebugPrintMask(), 0x800u) << "the shared code's messages only while it runs";
    EXPECT_FALSE(VarnHw(handle_)->phy.reset_if_overtemp);
    uint16_t version = 0x5A5A;
    EXPECT_EQ(VekGetPhyFirmwareVersion(handle_, &version), VEK_FEATURE_NOT_ENABLED_IN_HW);
    EXPECT_EQ(version, 0x5A5A);
}

// A run of words from the Q352's SPI EEPROM comes through EERD.
TEST_F(AdapterFacts, TheQ352ReadsARunOfWordsThroughEerd) {
    Boot(TenGigabitLine(3, kQ352, "", "mac=001b21000e00 words=0x20:0x1a2b,0x21:0x3c4d,0x22:0x5e6f,0x23:0x7182 checksum"));
    ASSERT_EQ(Open(3, kOpenEeprom), VEK_SUCCESS);
    uint32_t size = 0;
    ASSERT_EQ(VekGetEepromSize(handle_, &size), VEK_SUCCESS);  // the part is described once
    const uint32_t before = Device().counters.eerd_reads;
    uint16_t words[5] = {0xA5A5, 0xA5A5, 0xA5A5, 0xA5A5, 0xA5A5};
    ASSERT_EQ(VekReadEepromBuffer16(handle_, 0x20, 4, words), VEK_SUCCESS);
    const uint16_t expected[5] = {0x1A2B, 0x3C4D, 0x5E6F, 0x7182, 0xA5A5};
    EXPECT_EQ(std::memcmp(words, expected, sizeof(words)), 0);
    EXPECT_EQ(Device().counters.eerd_reads - before, 4u);
}

// Relaxed ordering: bit 11 of the first sixteen transmit DCA controls and
// bits 13 and 15 of the first sixteen receive ones.
TEST_F(AdapterFacts, TheQ351RelaxedOrderingSetsTheDcaBits) {
    Boot(TenGigabitLine(3, kQ351));
    ASSERT_EQ(Open(3, kOpenEeprom), VEK_SUCCESS);
    for (uint32_t queue : {0u, 7u, 15u}) {
        ASSERT_EQ(VekWriteMacRegister32(handle_, 0x7200 + 4 * queue, 0), VEK_SUCCESS);
        ASSERT_EQ(VekWriteMacRegister32(handle_, 0x2200 + 4 * queue, 0), VEK_SUCCESS);
    }
    varn_enable_relaxed_ordering(VarnHw(handle_));
    for (uint32_t queue : {0u, 7u, 15u}) {
        EXPECT_EQ(Register(0x7200 + 4 * queue), 0x00000800u) << queue;
        EXPECT_EQ(Register(0x2200 + 4 * queue), 0x0000A000u) << queue;
    }
}

// A revision-0 Q352 starts by setting bits 0 and 2 of PCI configuration
// word 0xC8 (device control 2), a write the core makes through the kernel
// module.
TEST_F(AdapterFacts, TheQ352RevisionZeroStartWritesDeviceControl2) {
    StartMachine(TenGigabitLine(3, kQ352, "", "mac=001b21000e00 checksum", 0), 0, 0x200);
    ASSERT_EQ(Open(3, kOpenEeprom), VEK_SUCCESS);
    varn_hw* hw = VarnHw(handle_);
    ASSERT_EQ(hw->mac.ops.start_hw, varn_start_hw_rev_0_q352);
    const uint16_t before = VekReadAdapterPciConfig16(handle_, 0xC8);
    std::vector<sim::PciFunction::ConfigWrite>& writes = FunctionAt(3).config_writes;
    writes.clear();
    ASSERT_EQ(varn_start_hw(hw), 0);
    const auto control = std::find_if(writes.begin(), writes.end(), [](const auto& w) { return w.offset == 0xC8; });
    ASSERT_NE(control, writes.end());
    EXPECT_EQ(control->value & 0xFFFFu, before | 0x5u);
}

// Through the base driver, the flash's offset in the driver's space.
TEST_F(AdapterFacts, TheBaseDriverPathPutsTheFlashAt0x20000) {
    Boot("pci-driver hrv\n" + TenGigabitLine(3, kQ352, "driver=hrv if=eth3"));
    ASSERT_EQ(Open(3, 0x2000), VEK_SUCCESS);
    uint32_t offset = 0;
    ASSERT_EQ(VekGetFlashOffset(handle_, &offset), VEK_SUCCESS);
    EXPECT_EQ(offset, 0x20000u);
}

// A virtual function's device ID met as a function of its own (no parent to
// reach it through) opens with a reset that does nothing.
TEST_F(AdapterFacts, AVfIdOpenedAsItsOwnFunctionResetsToNothing) {
    Boot(TenGigabitLine(3, 0x10ED));
    ASSERT_EQ(Open(3, 0), VEK_SUCCESS);
    uint64_t before = 0;
    for (const auto& entry : Device().counters.writes) before += entry.second;
    EXPECT_EQ(VekResetAdapter(handle_), VEK_SUCCESS);
    uint64_t after = 0;
    for (const auto& entry : Device().counters.writes) after += entry.second;
    EXPECT_EQ(after, before);
}

}  // namespace adapter_facts_cases
}  // namespace module3_test
