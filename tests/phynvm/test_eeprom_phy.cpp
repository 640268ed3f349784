// The register-EEPROM PHY: detection over combined I2C and over MDIO, its
// EEPROM bytes and images with the ownership pauses and the closing steps,
// its faults, and its firmware version.
#include "phynvm_fixture.h"
#include "vek_branding.h"

namespace phynvm_test {
namespace {

using sim::i2c::ChecksumRegisters;

// A device at a two-wire address that answers the register protocol with
// another identification.
ChecksumRegisters& AddDecoy(tengigabit_test::TengigabitDevice& device, uint8_t address) {
    auto decoy = std::make_unique<ChecksumRegisters>(address);
    decoy->registers[0] = 0x1234;
    // The reference is taken before the pointer moves into the bus, which owns the decoy from then
    // on; afterwards it is the test's way to the decoy's registers and selection count.
    ChecksumRegisters& result = *decoy;
    device.i2c.Add(std::move(decoy));
    return result;
}

TEST_F(PhyNvmTest, I2cDetectionTriesTheUsualAddressFirstThenScansInOrder) {
    InstallI2cEepromPhy(0xBE);
    ChecksumRegisters& low = AddDecoy(*device_, 0x00);
    VEK_PHY_EEPROM_INFO description = {};
    ASSERT_EQ(VekDetectPhyEeprom(handle_, &description), VEK_SUCCESS);
    // Zero selections at 0x00 prove the order: a plain ascending scan would have asked the decoy
    // there before it reached the PHY at 0xBE.
    EXPECT_EQ(low.selections, 0u);
    EXPECT_EQ(handle_->PhyEepromAddress, 0xBEu);
    EXPECT_EQ(description.Size, 0xFFFFu);
    EXPECT_TRUE(Logged("Detected Cortina PHY at address 0x00BE\n"));

    // With nothing at 0xBE this time, detection has to scan. The decoys sit one even address below
    // and one above 0x20, so a selection at 0x1E and none at 0x22 show that the scan climbs and
    // stops at the first match.
    EepromPhy& phy = InstallI2cEepromPhy(0x20);
    ChecksumRegisters& before = AddDecoy(*device_, 0x1E);
    ChecksumRegisters& after = AddDecoy(*device_, 0x22);
    ASSERT_EQ(VekDetectPhyEeprom(handle_, &description), VEK_SUCCESS);
    EXPECT_EQ(handle_->PhyEepromAddress, 0x20u);
    EXPECT_GT(before.selections, 0u);
    EXPECT_EQ(after.selections, 0u);
    EXPECT_EQ(_VekCortinaGetI2CPhyAddress(handle_), 0x20u);
    // Registers are reached at the detected address.
    uint16_t version = 0;
    ASSERT_EQ(VekGetPhyFirmwareVersion(handle_, &version), VEK_SUCCESS);
    EXPECT_EQ(version, 0x1234);
    // Writes reach the PHY there too; the paged form has no pages to choose.
    ASSERT_EQ(VekWritePhyRegister16(handle_, 0x0123, 0x4B5C), VEK_SUCCESS);
    EXPECT_EQ(phy.Peek(0x0123), 0x4B5C);
    ASSERT_EQ(VekWritePhyRegister16Ex(handle_, 7, 0x0124, 0x6D7E), VEK_SUCCESS);
    EXPECT_EQ(phy.Peek(0x0124), 0x6D7E);
    EXPECT_EQ(before.registers[0x0123], 0u) << "nothing at another address";
}

TEST_F(PhyNvmTest, NoRegisterEepromPhyIsAHardwareFailure) {
    EepromPhyConfig other;
    other.identifier = 0x3E4;
    // The PHY answers at address 7 but with a foreign identifier, so an answer alone must not
    // count as a match. The scan then runs on to 31, the last of the 32 MDIO addresses, and the
    // fixture's SetPhyAddress slot leaves that number in hw_.phy.addr.
    InstallMdioEepromPhy(7, other);
    VEK_PHY_EEPROM_INFO description = {};
    EXPECT_EQ(VekDetectPhyEeprom(handle_, &description), VEK_HARDWARE_FAILURE);
    EXPECT_TRUE(Logged("Unable to detect Cortina PHY!\n"));
    EXPECT_FALSE(description.Detected);
    // The scan leaves the last address it tried selected.
    EXPECT_EQ(hw_.phy.addr, 31u);

    // Over I2C every even address is tried.
    InstallI2cEepromPhy(0x40, other);
    // 0xFE is the highest even 8-bit address, so a selection there shows that the scan ran to its
    // end and did not give up at the mismatching PHY at 0x40.
    ChecksumRegisters& last = AddDecoy(*device_, 0xFE);
    EXPECT_EQ(VekDetectPhyEeprom(handle_, &description), VEK_HARDWARE_FAILURE);
    EXPECT_GT(last.selections, 0u);
}

TEST_F(PhyNvmTest, MdioDetectionScansTheAddressesAndVersionReadsThere) {
    InstallMdioEepromPhy(5);
    VEK_PHY_EEPROM_INFO description = {};
    ASSERT_EQ(VekDetectPhyEeprom(handle_, &description), VEK_SUCCESS);
    EXPECT_EQ(handle_->PhyEepromAddress, 5u);
    EXPECT_TRUE(Logged("Detected Cortina PHY at address 0x0005\n"));
    char text[16] = {};
    ASSERT_EQ(VekGetPhyFirmwareVersionExString(handle_, 0, text, sizeof(text)), VEK_SUCCESS);
    // The version word is 0x1234: its top two nibbles become 1 and 2, and the low byte is printed
    // in hex as 34, not as decimal 52.
    EXPECT_STREQ(text, "1.2.34");
    VEK_PHY_FIRMWARE_VERSION record = {};
    ASSERT_EQ(VekGetPhyFirmwareVersionEx(handle_, 0, &record), VEK_SUCCESS);
    // Each component in use carries the present flag beside its value, which tells a real zero
    // from a missing part. The plain 0 in component 3 therefore marks a version of only three
    // parts.
    EXPECT_EQ(record.Components[2], VEK_PHY_VERSION_PRESENT | 0x34);
    EXPECT_EQ(record.Components[3], 0u);
    EXPECT_EQ(_VekCortinaGetPhyFirmwareVersionEx(handle_, 1, &record), VEK_INVALID_PARAMETER);
    // Without a detection slot there is no version.
    handle_->Functions.DetectPhyEeprom = nullptr;
    uint16_t word = 0;
    // Detection has already succeeded and PhyEepromAddress is set, yet the routine still refuses:
    // it depends on the slot itself and not just on an earlier result.
    EXPECT_EQ(_VekCortinaGetPhyFirmwareVersion(handle_, &word), VEK_INVALID_PARAMETER);
}

TEST_F(PhyNvmTest, ImageWriteMarksTheImageInvalidUntilItsFirstByteLandsLast) {
    EepromPhy& phy = InstallMdioEepromPhy(3);
    // The seed makes byte 0 equal 0x5A. It must not be zero, or the closing write of the real
    // first byte would look the same as the invalid mark that opens the transfer.
    std::vector<uint8_t> image = Pattern(1100, 0x5A);
    ASSERT_EQ(VekWritePhyEepromImage(handle_, image.data(), 1100, 0, RecordProgress), VEK_SUCCESS);
    // The 1101 writes are the zero at address 0, bytes 1 to 1099, and byte 0 again with its real
    // value. A transfer cut short in between leaves the zero in place.
    ASSERT_EQ(phy.byte_writes.size(), 1101u);
    EXPECT_EQ(phy.byte_writes.front().address, 0u);
    EXPECT_EQ(phy.byte_writes.front().value, 0u);
    EXPECT_EQ(phy.byte_writes.back().address, 0u);
    EXPECT_EQ(phy.byte_writes.back().value, 0x5A);
    EXPECT_TRUE(std::all_of(phy.byte_writes.begin(), phy.byte_writes.end(), [](const auto& w) { return w.enabled; }));
    EXPECT_TRUE(std::equal(image.begin(), image.end(), phy.eeprom().begin()));
    // The reports come every 256 bytes, rounded down: 256 of 1100 is 23 percent, 1024 is 93, and
    // 100 follows at the end.
    EXPECT_EQ(g_progress, (std::vector<uint8_t>{23, 46, 69, 93, 100}));
    // The PHY gets its interface back at 512 and 1024.
    EXPECT_EQ(g_eeprom_ownership_takes, 3u);
    EXPECT_FALSE(handle_->PhyFlashOwned);
    // Closing: write enable off, the marker, then the reload.
    const auto& writes = phy.register_writes;
    // The closing steps are looked up from the end of the log, so the writes before them do not
    // matter. The size check keeps size() - 3 from wrapping round.
    ASSERT_GE(writes.size(), 3u);
    EXPECT_EQ(writes[writes.size() - 3], (std::pair<uint16_t, uint16_t>{17, 0}));
    EXPECT_EQ(writes[writes.size() - 2], (std::pair<uint16_t, uint16_t>{20, 0xD232}));
    EXPECT_EQ(writes.back(), (std::pair<uint16_t, uint16_t>{13, 0xDEAD}));
    EXPECT_EQ(phy.reloads, 1u);

    g_progress.clear();
    g_eeprom_ownership_takes = 0;
    std::vector<uint8_t> back(1100);
    ASSERT_EQ(_VekCortinaReadPhyEepromImage(handle_, back.data(), 1100, RecordProgress), VEK_SUCCESS);
    EXPECT_EQ(back, image);
    // The read reports at the start of each 256-byte step, so it begins with 0 and ends at 93 for
    // offset 1024, with no closing 100.
    EXPECT_EQ(g_progress, (std::vector<uint8_t>{0, 23, 46, 69, 93}));
    EXPECT_EQ(g_eeprom_ownership_takes, 4u);  // taken, and again at 0, 512 and 1024

    ASSERT_EQ(VekErasePhyEeprom(handle_), VEK_SUCCESS);
    // Byte 0 held 0x5A until now, so a zero shows that the erase leaves the same invalid mark with
    // which an image write begins.
    EXPECT_EQ(phy.eeprom()[0], 0);
}

TEST_F(PhyNvmTest, EepromThatNeverFinishesFailsEachWayAndStillClosesTheImageWrite) {
    EepromPhy& phy = InstallMdioEepromPhy(3);
    phy.done_never = true;
    uint8_t byte = 0;
    EXPECT_EQ(VekReadPhyEeprom8(handle_, 4, &byte), VEK_EEPROM_READ_FAILURE);
    EXPECT_EQ(VekWritePhyEeprom8(handle_, 4, 0x44), VEK_EEPROM_WRITE_FAILURE);
    const uint64_t start = Now();
    // Emptied so that the closing steps checked below can only come from the image write, not from
    // the single-byte calls above.
    phy.register_writes.clear();
    std::vector<uint8_t> image = Pattern(64);
    EXPECT_EQ(VekWritePhyEepromImage(handle_, image.data(), 64, 0, nullptr), VEK_EEPROM_WRITE_FAILURE);
    // One byte's 501 polls, then the closing steps.
    EXPECT_LT(Now() - start, 2'000'000'000u);
    // The last byte write is still the zero at address 0. The image's own first byte, 0x11, never
    // followed, so the failed transfer stopped at the mark and the image stays invalid.
    EXPECT_EQ(phy.byte_writes.back().address, 0u);
    EXPECT_EQ(phy.byte_writes.back().value, 0u);
    const auto& writes = phy.register_writes;
    ASSERT_GE(writes.size(), 3u);
    // The failure path ends with the same three writes in the same order as a good transfer, so an
    // error does not leave write enable on.
    EXPECT_EQ(writes[writes.size() - 3], (std::pair<uint16_t, uint16_t>{17, 0}));
    EXPECT_EQ(writes[writes.size() - 2], (std::pair<uint16_t, uint16_t>{20, 0xD232}));
    EXPECT_EQ(writes.back(), (std::pair<uint16_t, uint16_t>{13, 0xDEAD}));
}

}  // namespace
}  // namespace phynvm_test
