// Sideband registers, the module's I2C bytes and the firmware's alternate
// RAM of a 100-gigabit adapter, with the PF's alternate MAC in it.
#include "merx_access_fixture.h"

namespace merx_access_test {
namespace {

// These opcodes do two jobs below: Sent() picks out the recorded commands by them, and Answer()
// uses them to choose which command a queued fault hits.
constexpr uint16_t kI2cRead = 0x06E2;
constexpr uint16_t kI2cWrite = 0x06E3;
constexpr uint16_t kModuleEeprom = 0x06EE;
constexpr uint16_t kAltRamRead = 0x0902;
constexpr uint16_t kAltRamWrite = 0x0900;
constexpr uint16_t kSideband = 0x0C00;
constexpr uint32_t kGate = 0x2300F0;
// Opening with this string gives old_firmware 0, while a plain OpenAccess() gives 1. Its MAC
// digits come back in alternate RAM units 0 and 1 in the last test.
constexpr char kNewFirmware[] = "fw=1.20 mac=5A6B7C8D9EAF";

TEST_F(MerxAccessTest, SidebandRegistersGoThroughTheOpenedGate) {
    OpenAccess();
    Device().Write(kGate, 0xFF00u);  // shut by another agent
    // The count is taken after the test's own write to the gate, so the one extra write expected
    // below can only be the library's.
    const size_t writes = Writes(kGate).size();
    ASSERT_EQ(VekWriteSBNexaRegister32(handle_, 0x00123456, 5, 0x8E7D6C5Bu), VEK_SUCCESS) << Log();
    ASSERT_EQ(Writes(kGate).size(), writes + 1) << "the gate is opened once";
    EXPECT_EQ(Writes(kGate).back(), 0xFFu);
    // The simulated registers are keyed by target and then address, the reverse of the call's
    // argument order.
    EXPECT_EQ((Device().sideband_registers[{5, 0x00123456}]), 0x8E7D6C5Bu);
    Device().sideband_registers[{5, 0x00123458}] = 0x1F2E3D4Cu;
    uint32_t value = 0;
    ASSERT_EQ(VekReadSBNexaRegister32(handle_, 0x00123458, 5, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0x1F2E3D4Cu);
    const auto sent = Sent(kSideband);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].Word(16), 16u) << "a write carries its data word";
    // A read's length is 12 and a write's 16; the 4 bytes between them are the 32-bit value.
    EXPECT_EQ(sent[1].Word(16), 12u);
    // Comparing the masked flags with the mask itself demands both bit 10 and bit 12; a test for
    // nonzero would pass with one of them.
    EXPECT_EQ(sent[1].flags & 0x1400, 0x1400);

    // Target 16 returns status 1 and the count of sent messages stays at 2, so the refusal comes
    // before anything reaches the firmware.
    EXPECT_EQ(VekReadSBNexaRegister32(handle_, 0x10, 16, &value), 1u);
    EXPECT_EQ(VekWriteSBNexaRegister32(handle_, 0x10, 16, 1), 1u);
    EXPECT_EQ(Sent(kSideband).size(), 2u);
}

TEST_F(MerxAccessTest, AClosedSidebandGateAndAFailedMessageAreNexaFailures) {
    OpenAccess();
    // While this entry stands the gate cannot be opened, and the read fails without a sideband
    // message. It has to be erased before the second half, or the queued fault would never meet a
    // message.
    Device().stuck[kGate] = 0x00000A00u;
    // The pattern shows whether a failed access touches the caller's variable; it is checked at
    // the end, after both failures.
    uint32_t value = 0x5A5A5A5Au;
    EXPECT_EQ(VekReadSBNexaRegister32(handle_, 0x40, 3, &value), 0xC86A4012u);
    EXPECT_TRUE(Logged("Could not enable RW to SB_Nexa targets!")) << Log();
    EXPECT_TRUE(Sent(kSideband).empty());
    Device().stuck.erase(kGate);
    Device().faults.push_back(Answer(kSideband, 23));
    EXPECT_EQ(VekWriteSBNexaRegister32(handle_, 0x40, 3, 7), 0xC86A4012u);
    EXPECT_TRUE(Logged("Error reading from SB Nexa"));
    EXPECT_EQ(value, 0x5A5A5A5Au);
}

TEST_F(MerxAccessTest, ModuleBytesByPageOrByAddress) {
    OpenAccess(kListing, kNewFirmware);
    // This flag decides the route: 0 sends module accesses through the EEPROM command, 1 through
    // the separate I2C read and write commands of the next test.
    ASSERT_EQ(Block().old_firmware, 0u);
    uint8_t byte = 0;
    // The third argument is either a page or a device address: 2 means page 2 of 0xA0, while 0xA2
    // below names the device itself and leaves the page 0.
    ASSERT_EQ(VekReadI2CByte(handle_, 0x40, 2, &byte), VEK_SUCCESS) << Log();
    EXPECT_EQ(byte, (Device().module_pages[{0xA0, 2}][0x40]));
    ASSERT_EQ(VekReadI2CByte(handle_, 0x10, 0xA2, &byte), VEK_SUCCESS);
    EXPECT_EQ(byte, (Device().module_pages[{0xA2, 0}][0x10]));
    const auto sent = Sent(kModuleEeprom);
    ASSERT_EQ(sent.size(), 2u);
    // The command holds the address without its lowest bit, 0xA0 >> 1 = 0x50. The shift binds
    // before the OR, so the word is 0x50 | 0x800 = 0x850.
    EXPECT_EQ(sent[0].Word(18), 0x50u | 1u << 11) << "0xA0 with the page flag";
    EXPECT_EQ(sent[0].Byte(23), 2u);
    EXPECT_EQ(sent[0].Word(20), 0x40u);
    EXPECT_EQ(sent[1].Word(18), 0x51u) << "0xA2 itself, no page";
    EXPECT_EQ(sent[1].Byte(23), 0u);
    EXPECT_TRUE(Sent(kI2cRead).empty());

    ASSERT_EQ(VekWriteI2CEeprom8(handle_, 0x7E, 0xC4), VEK_SUCCESS);
    EXPECT_EQ((Device().module_pages[{0xA0, 0}][0x7E]), 0xC4u) << "0xA0 is page 0";
    // A write sets bit 15, giving 0x8050. Bit 11 stays clear because no page was asked for.
    EXPECT_EQ(Sent(kModuleEeprom).back().Word(18), 0x8000u | 0x50u);
    // A reference not given back by one of the calls above would leave this count above 0.
    EXPECT_EQ(Block().tools_aq_references, 0u);

    Device().faults.push_back(Answer(kModuleEeprom, 5));
    EXPECT_EQ(VekReadI2CEeprom8(handle_, 0x01, &byte), 0xC86A0A02u);
    EXPECT_TRUE(Logged("ERROR: can't read PHY register via AQ command.\n"));
}

TEST_F(MerxAccessTest, OldFirmwareUsesTheI2cCommandsOnTheModuleNode) {
    OpenAccess();
    ASSERT_EQ(Block().old_firmware, 1u);
    Device().module_pages[{0xA0, 0}][0x33] = 0x9C;
    uint8_t byte = 0;
    ASSERT_EQ(VekReadI2CEeprom8(handle_, 0x33, &byte), VEK_SUCCESS) << Log();
    EXPECT_EQ(byte, 0x9Cu);
    const auto reads = Sent(kI2cRead);
    ASSERT_EQ(reads.size(), 1u);
    // Read low byte first, 0x00260100 is 0x00, 0x01, 0x26 and 0x00, and 0x26 is 38.
    EXPECT_EQ(reads[0].Dword(16), 0x00260100u) << "logical port 0, 1, 38, 0";
    EXPECT_EQ(reads[0].Byte(24), 0xA1u);
    EXPECT_EQ(reads[0].Word(26), 0x50u);
    EXPECT_EQ(reads[0].Word(22), 0x33u);
    ASSERT_EQ(VekWriteI2CByte(handle_, 0x35, 0xA2, 0x6D), VEK_SUCCESS);
    EXPECT_EQ((Device().module_pages[{0xA2, 0}][0x35]), 0x6Du);
    // The byte to write travels inside the command itself, at offset 28.
    EXPECT_EQ(Sent(kI2cWrite).back().Byte(28), 0x6Du);
    Device().faults.push_back(Answer(kI2cWrite, 5));
    EXPECT_EQ(VekWriteI2CByte(handle_, 0x35, 0xA2, 0x6E), 0xC86A0A02u);
    EXPECT_TRUE(Logged("ERROR: can't write PHY register via AQ command.\n"));
}

// A read longer than 4 bytes, or than the caller's buffer, is refused before
// anything is sent; no more than the length asked is copied.
TEST_F(MerxAccessTest, I2cReadsNeverCopyBeyondTheCallersBuffer) {
    OpenAccess();
    uint8_t data[4];
    const uint32_t topology = 0x00260100u;
    EXPECT_EQ(merx_aq_i2c_read(Hw(), topology, 0, 0xA0, 0, 0x05, data, sizeof(data), nullptr), MERX_ERR_INVALID_PARAM);
    // Three bytes are within the limit of 4, so only the check against the caller's 2 bytes can
    // refuse this one.
    EXPECT_EQ(merx_aq_i2c_read(Hw(), topology, 0, 0xA0, 0, 0x03, data, 2, nullptr), MERX_ERR_INVALID_PARAM);
    EXPECT_EQ(merx_aq_i2c_write(Hw(), topology, 0, 0xA0, 0, 0x05, data, nullptr), MERX_ERR_INVALID_PARAM);
    EXPECT_TRUE(Sent(kI2cRead).empty());
    EXPECT_TRUE(Sent(kI2cWrite).empty());
    // The fill makes untouched bytes visible: after a read of two bytes, the last two must still
    // be 0xE7.
    std::memset(data, 0xE7, sizeof(data));
    ASSERT_EQ(merx_aq_i2c_read(Hw(), topology, 0, 0xA0, 0x20, 0x02, data, sizeof(data), nullptr), MERX_SUCCESS);
    EXPECT_EQ(data[0], (Device().module_pages[{0xA0, 0}][0x20]));
    EXPECT_EQ(data[1], (Device().module_pages[{0xA0, 0}][0x21]));
    EXPECT_EQ(data[2], 0xE7u);
    EXPECT_EQ(data[3], 0xE7u);
    // Length 0 fits a capacity of 0, so this succeeds instead of being refused.
    ASSERT_EQ(merx_aq_i2c_read(Hw(), topology, 0, 0xA0, 0x20, 0x00, data, 0, nullptr), MERX_SUCCESS);
    EXPECT_EQ(data[2], 0xE7u) << "length 0 copies nothing";
}

TEST_F(MerxAccessTest, AlternateRamUnitsBehindTheSize) {
    OpenAccess(kListing);
    uint32_t size = 0;
    ASSERT_EQ(VekGetAltRamSize(handle_, &size), VEK_SUCCESS);
    EXPECT_EQ(size, 2048u);
    ASSERT_EQ(VekWriteAltRam32(handle_, 100, 0x3B4C5D6Eu), VEK_SUCCESS) << Log();
    EXPECT_EQ(Device().alt_ram()[100], 0x3B4C5D6Eu);
    EXPECT_EQ(Sent(kAltRamWrite).back().Dword(16), 100u);
    uint32_t value = 0;
    ASSERT_EQ(VekReadAltRam32(handle_, 100, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0x3B4C5D6Eu);
    EXPECT_EQ(Block().tools_aq_references, 0u);

    // The adapter's own check, behind the core's.
    EXPECT_EQ(handle_->Functions.ReadAltRam32(handle_, 2048, &value), 0xC86A2040u);
    EXPECT_EQ(handle_->Functions.WriteAltRam32(handle_, 2048, 1), 0xC86A2041u);
    // The log prints the address in hexadecimal: 0x800 is 2048, the first unit past the last valid
    // one, 2047.
    EXPECT_TRUE(Logged("_VekMerxReadAltRam32: address: 800 is beyond AltRAM size\n")) << Log();
    Device().faults.push_back(Answer(kAltRamRead, 14));
    EXPECT_EQ(VekReadAltRam32(handle_, 7, &value), 0xC86A2040u);
    EXPECT_TRUE(Logged("_VekMerxReadAltRam32: read failed at address: 7\n"));
    Device().faults.push_back(Answer(kAltRamWrite, 14));
    EXPECT_EQ(VekWriteAltRam32(handle_, 7, 5), 0xC86A2041u);
    EXPECT_TRUE(Logged("_VekMerxWriteAltRam32: write failed at address: 7\n"));
    // Unit 7 still reads 0, so the refused write's 5 never reached the RAM.
    EXPECT_EQ(Device().alt_ram()[7], 0u);
}

TEST_F(MerxAccessTest, WriteDoneReportsChangesAndAPortClearEmptiesThePfsUnits) {
    OpenAccess();
    // Starting from true proves that the call itself stores false when nothing has changed.
    bool reset_needed = true;
    ASSERT_EQ(merx_aq_alt_ram_write_done(Hw(), 0, &reset_needed), MERX_SUCCESS);
    EXPECT_FALSE(reset_needed);
    ASSERT_EQ(merx_aq_alt_ram_write(Hw(), 70, 0x11223344u, 71, 0x55667788u), MERX_SUCCESS);
    EXPECT_EQ(Device().alt_ram()[70], 0x11223344u);
    EXPECT_EQ(Device().alt_ram()[71], 0x55667788u);
    ASSERT_EQ(merx_aq_alt_ram_write_done(Hw(), 0, &reset_needed), MERX_SUCCESS);
    EXPECT_TRUE(reset_needed);
    EXPECT_EQ(merx_aq_alt_ram_write_done(Hw(), 0, nullptr), MERX_ERR_INVALID_PARAM);
    // Without a nonzero unit here, the checks after the clear would pass even if it did nothing.
    ASSERT_NE(Device().alt_ram()[1], 0u);
    ASSERT_EQ(merx_aq_alt_ram_clear_port(Hw()), MERX_SUCCESS);
    EXPECT_EQ(Device().alt_ram()[0], 0u);
    EXPECT_EQ(Device().alt_ram()[1], 0u);
    EXPECT_EQ(Device().alt_ram()[70], 0x11223344u) << "another PF's units stay";
    // Of the three write-done calls only two are counted: the one with a null result pointer is
    // refused before it reaches the firmware.
    EXPECT_EQ(Device().alt_ram_write_dones, 2u);
    ASSERT_EQ(merx_aq_phy_debug_mode(Hw(), 0, 0x30, 0, nullptr), MERX_SUCCESS);
    EXPECT_EQ(Device().link.debug_mode, 0x30u);
}

TEST_F(MerxAccessTest, MacKindSixReadsThePfsUnitsAndReportsAnInvalidOne) {
    OpenAccess(kListing, kNewFirmware);
    const std::vector<uint32_t>& units = Device().alt_ram();
    EXPECT_EQ(units[0], 0x8D7C6B5Au) << "bytes 0-3 low byte first";
    EXPECT_EQ(units[1], 0x8000AF9Eu) << "bytes 4-5 and the valid bit";
    uint8_t mac[6];
    std::memset(mac, 0xE7, sizeof(mac));
    ASSERT_EQ(VekReadMacAddressByIndex(handle_, 6, mac, 0), VEK_SUCCESS) << Log();
    const uint8_t expected[6] = {0x5A, 0x6B, 0x7C, 0x8D, 0x9E, 0xAF};
    EXPECT_EQ(std::memcmp(mac, expected, 6), 0);
    const auto reads = Sent(kAltRamRead);
    ASSERT_FALSE(reads.empty());
    EXPECT_EQ(reads.back().Dword(16), 0u);
    // One command names both units, 0 and 1, so the whole MAC arrives in a single answer.
    EXPECT_EQ(reads.back().Dword(24), 1u);

    // Only bit 31 goes, turning 0x8000AF9E into 0x0000AF9E; the address bytes stay, so the failure
    // below comes from the valid bit alone.
    Device().alt_ram()[1] &= 0x7FFFFFFFu;
    // The buffer is refilled because it still holds the right bytes from the first read, which
    // would make the last comparison pass by itself.
    std::memset(mac, 0xE7, sizeof(mac));
    // A caller has to go by the status, since the buffer is filled with a plausible address even
    // when the unit is marked invalid.
    EXPECT_EQ(VekReadMacAddressByIndex(handle_, 6, mac, 0), 0x886A205Cu);
    EXPECT_EQ(std::memcmp(mac, expected, 6), 0) << "the bytes come back all the same";
}

}  // namespace
}  // namespace merx_access_test
