// The 10-gigabit flash opened with InitFlags 0x40000000: mapping and
// identification (over the bit-banged lines or the firmware), the size the
// device allows, ownership, write enables, the Q502's register erase and the
// Q503 family's firmware flash commands.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "flash_fixture.h"
#include "shared/varn_hw.h"
#include "varn_i.h"
#include "vek_flash.h"
#include "vek_private.h"

namespace tengigabit_flash_test {

// ---- Mapping and identification ----------------------------------------------------------

TEST_F(FlashTest, Q502IdentifiesOverTheLinesAndMapsItsWindow) {
    BootAndOpen(kQ502, "flash=256K flash-id=0xEF40", 512);
    EXPECT_GE(Instructions(0x9F), 1u) << "JEDEC ID read over the flash-access lines";
    EXPECT_GE(Device().counters.flash_grants, 1u);
    uint16_t id = 0;
    EXPECT_EQ(VekGetFlashChipId(handle_, &id), VEK_SUCCESS);
    EXPECT_EQ(id, 0xEF40);
    EXPECT_EQ(handle_->FlashInfo.FlashChipSize, 0x40000u);
    // The high byte 0xC7 is the chip-erase opcode and the low byte 0x20 the 4 KB sector-erase
    // opcode. The older Q351 expects 0xD8, a block erase, in the low byte instead.
    EXPECT_EQ(Device().Peek(kFlop), 0xC720u) << "chip erase over sector erase";
    EXPECT_TRUE(Logged("Wrote C720 to FLOP register"));
    EXPECT_TRUE(Logged("Physical flash size is larger than EEPROM setting - setting flash size to 131072"));
    uint64_t physical = 0;
    void* mapped = nullptr;
    ASSERT_EQ(VekGetFlashAddress(handle_, &physical, &mapped), VEK_SUCCESS);
    // On a Q502 the window starts 128 KB above the register BAR, so the expected address is
    // 0xF0300000 + 0x20000 = 0xF0320000.
    EXPECT_EQ(physical, kBar0 + 0x20000u);
    // Reads through the window under ownership.
    const std::vector<uint8_t> bytes = Pattern(16, 0x31);
    std::copy(bytes.begin(), bytes.end(), Chip().contents().begin() + 0x1230);
    uint32_t value = 0;
    ASSERT_EQ(VekReadFlash32(handle_, 0x1234, &value), VEK_SUCCESS);
    // The pattern was laid at 0x1230, so offset 0x1234 begins at its fifth byte. Bytes 4 to 7 are
    // 0x4E, 0x55, 0x5C and 0x63, and the low byte comes first, which makes 0x635C554E.
    EXPECT_EQ(value, uint32_t{bytes[4]} | bytes[5] << 8 | bytes[6] << 16 | uint32_t{bytes[7]} << 24);
    EXPECT_EQ(Device().sw_fw_sync() & 1u, 0u) << "ownership given back";
}

TEST_F(FlashTest, TheDeviceSizeRulesCapTheChip) {
    struct Case {
        uint16_t device_id;
        const char* extra;
        uint32_t bar0_kb;
        uint32_t size_register;
        uint32_t size_bits;  // set on top of what the board strapped
        uint32_t expected;
    };
    // The expected size is the chip less the firmware's share: 0x40000 - 0x20000 = 0x20000 in the
    // first row, and 0x80000 - 0x40000 = 0x40000 for the corrupt Q503.
    const Case cases[] = {
        // Q502, 256 KB (code 2): 128 KB kept for the firmware unless bit 13.
        {kQ502, "flash=256K", 512, kFlashSizeQ35x, 0, 0x20000},
        {kQ502, "flash=256K", 512, kFlashSizeQ35x, 0x2000, 0x40000},
        // 128 KB (code 1) is not reduced.
        {kQ502, "flash=128K", 256, kFlashSizeQ35x, 0, 0x20000},
        // Q503 whose firmware is corrupt keeps the window: 512 KB less 256 KB
        // unless bit 2.
        {kQ503, "flash=512K firmware=corrupt", 1024, kFlashSizeQ503, 0, 0x40000},
        {kQ503, "flash=512K firmware=corrupt", 1024, kFlashSizeQ503, 0x4, 0x80000},
        // With valid firmware the flash is the firmware's whole chip.
        {kQ503, "flash=512K", 1024, kFlashSizeQ503, 0, 0x80000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.extra) + " bits " + std::to_string(c.size_bits));
        Boot(c.device_id, c.extra, c.bar0_kb);
        // The bits go in after the machine starts and before the adapter opens, so the open
        // already sees them. ORing them onto the register keeps the size code that the board
        // strapped.
        Device().Set(c.size_register, Device().Peek(c.size_register) | c.size_bits);
        ASSERT_EQ(Open(3, kOpenFlash), VEK_SUCCESS);
        uint32_t size = 0;
        EXPECT_EQ(VekGetFlashSize(handle_, &size), VEK_SUCCESS);
        EXPECT_EQ(size, c.expected);
        // Each case needs its own machine. The handle has to be released while its device still
        // exists, and the member is cleared so that the next open starts from nothing.
        EndMachine();
    }
}

TEST_F(FlashTest, Q503EmAIdentifiesThroughItsFirmware) {
    BootAndOpen(kQ503EmA, "flash=128K flash-id=0xC220", 512);
    const auto identity = Commands(0x37);
    // One identity command is the whole identification; together with the zero count of 0x9F below
    // it shows that the firmware was the only source of the ID.
    ASSERT_EQ(identity.size(), 1u);
    EXPECT_EQ(Instructions(0x9F), 0u) << "no bit-banged identification";
    EXPECT_EQ(handle_->FlashInfo.FlashId, 0xC220);
    EXPECT_EQ(handle_->FlashInfo.FlashChipSize, 0x20000u);
    EXPECT_EQ(handle_->FlashInfo.MappedFlashAddress, nullptr) << "the firmware serves the flash";
    // With no window mapped, a memory read has nothing to go through, so the function table must
    // hold the host-interface routines.
    EXPECT_EQ(handle_->Functions.ReadFlash32, _VekVarnHostIfReadFlash32);
    EXPECT_EQ(handle_->Functions.EraseFlashRegion, _VekVarnHostIfEraseFlashRegion);
    uint32_t size = 0;
    EXPECT_EQ(VekGetFlashSize(handle_, &size), VEK_SUCCESS);
    EXPECT_EQ(size, 0x20000u);
}

TEST_F(FlashTest, WithoutTheFlashFlagNothingIsMapped) {
    // The board does carry a flash chip, so the missing flash seen below comes from the open flags
    // and not from the hardware.
    BootAndOpen(kQ351, "flash=64K", 128, kOpenEeprom);
    uint16_t id = 0;
    EXPECT_EQ(VekGetFlashChipId(handle_, &id), VEK_FLASH_DOES_NOT_EXIST);
    // The output is written on failure too: it went in as 0 and comes back as 0xFFFF, so a caller
    // can't rely on its old value surviving.
    EXPECT_EQ(id, 0xFFFF);
    EXPECT_EQ(Chip().instructions.size(), 0u);
}

TEST_F(FlashTest, Q351ReadsItsFlashInTheSecondBar) {
    // The 128 KB register BAR is filled by the registers on this part, so the 64 KB flash gets the
    // second BAR, widened here from its default of 16 KB.
    Boot(kQ351, "flash=64K", 128, "64K");
    ASSERT_EQ(Open(3, kOpenFlash), VEK_SUCCESS);
    EXPECT_EQ(Device().Peek(kFlop), 0xC7D8u) << "chip erase over block erase on the older parts";
    const std::vector<uint8_t> bytes = Pattern(4, 0x52);
    std::copy(bytes.begin(), bytes.end(), Chip().contents().begin() + 0x800);
    uint32_t value = 0;
    ASSERT_EQ(VekReadFlash32(handle_, 0x800, &value), VEK_SUCCESS);
    EXPECT_EQ(value, uint32_t{bytes[0]} | bytes[1] << 8 | bytes[2] << 16 | uint32_t{bytes[3]} << 24);
}

TEST_F(FlashTest, TheUtilityOpenOfAQ502SetsTheFlashFlagToo) {
    BootAndOpen(kQ502, "flash=128K", 256, kOpenEeprom);
    // The open passed the EEPROM flag alone, so the driver itself added this one. A Q351 opened
    // the same way stays without a flash.
    EXPECT_NE(handle_->InitFlags & kOpenFlash, 0u);
    EXPECT_GE(Instructions(0x9F), 1u) << "identification runs on the EEPROM open";
}

TEST_F(FlashTest, ProgrammingModesOfTheQ503Family) {
    struct Case {
        const char* extra;
        uint32_t mode;
    };
    // The boards differ only in their extra settings. No flash at all gives mode 2, direct access
    // 0, a plain flash behind working firmware 1, and corrupt firmware 4.
    for (const Case& c : {Case{"", 2}, Case{"flash=64K flash-direct", 0}, Case{"flash=64K", 1},
                          Case{"flash=64K firmware=corrupt", 4}}) {
        SCOPED_TRACE(c.extra);
        BootAndOpen(kQ503, c.extra, 512);
        EXPECT_EQ(VekGetFlashProgrammingMode(handle_), c.mode);
        EndMachine();
    }
}

TEST_F(FlashTest, EepromFlashSizeFollowsTheNvm) {
    struct Case {
        const char* words;
        bool bad_checksum;
        uint32_t expected;
    };
    // Word 0 bits 8-10 give 512 KB; 128 KB is the firmware's unless bit 13
    // of the PCIe section's word 7 (word 0x67). The Q502 reads word 0 with
    // or without a valid checksum.
    for (const Case& c : {Case{"words=0x00:0x0300", false, 0x60000}, Case{"words=0x00:0x0300,0x67:0x2000", false, 0x80000},
                          Case{"words=0x00:0x0300", true, 0x60000}}) {
        // Size code 3 in word 0 (0x0300 >> 8) stands for 0x80000 bytes. Taking off the firmware's
        // 0x20000 leaves 0x60000, and bit 13 of word 0x67 keeps the full 0x80000.
        SCOPED_TRACE(testing::Message() << c.words << (c.bad_checksum ? " bad checksum" : ""));
        BootAndOpen(kQ502, c.words, 128, kOpenEeprom);
        if (c.bad_checksum) {
            uint16_t checksum = 0;
            ASSERT_EQ(VekReadEeprom16(handle_, 0x3F, &checksum), VEK_SUCCESS);
            // XOR with a nonzero constant changes the stored checksum whatever its value was, so
            // the word is sure to be wrong. The validation on the next line confirms this before
            // the size is read.
            ASSERT_EQ(VekWriteEeprom16(handle_, 0x3F, static_cast<uint16_t>(checksum ^ 0x5A5A)), VEK_SUCCESS);
            ASSERT_NE(VekValidateEepromChecksum(handle_), VEK_SUCCESS);
        }
        EXPECT_EQ(VekGetEepromFlashSize(handle_), c.expected);
        EndMachine();
    }
}

TEST_F(FlashTest, ForcingRegisterAccessMapsTheFlashAgain) {
    BootAndOpen(kQ502, "flash=128K", 256);
    // The open has already identified the chip once, so only a count above this baseline shows
    // that the forced access identified it again.
    const size_t identified = Instructions(0x9F);
    EXPECT_EQ(VekForceAccessToFlashByRegisters(handle_, kOpenFlash | 0x6), VEK_SUCCESS);
    EXPECT_GT(Instructions(0x9F), identified);
    void* mapped = nullptr;
    // The physical address is optional: a null pointer for it is accepted when only the mapping is
    // wanted.
    EXPECT_EQ(VekGetFlashAddress(handle_, nullptr, &mapped), VEK_SUCCESS);
    EXPECT_EQ(handle_->Functions.ReadFlash32, VekMemReadFlash32WithSemaphore) << "not the serial lines of flag 0x2";
    EXPECT_TRUE(Logged("_VekReInitializeAdapter returning 0"));
}

// ---- Ownership and write enables ---------------------------------------------------------

TEST_F(FlashTest, OwnershipGivesUpAfterTenTries) {
    BootAndOpen(kQ502, "flash=128K", 256);
    // The fault is set after the open, so it strikes only the acquire measured here.
    Device().faults.smbi_never_free = true;  // another driver keeps the register's semaphore
    const uint64_t before = Now();
    EXPECT_EQ(VekAcquireFlashOwnership(handle_, TRUE), VEK_TIMEOUT);
    // The simulated clock counts nanoseconds: 10 tries x 800 ms = 8,000 ms, which is
    // 8,000,000,000.
    EXPECT_GE(Now() - before, 8'000'000'000u) << "ten waits of 800 ms";
    EXPECT_TRUE(Logged("Error: Unable to acquire SW semaphore"));
}

TEST_F(FlashTest, TheWindowProgramsOnlyWhileWritesAreEnabled) {
    BootAndOpen(kQ502, "flash=128K", 256);
    // Programming can only turn 1 bits into 0, so the byte has to start out erased for the later
    // 0x3C to appear exactly.
    ASSERT_EQ(Chip().contents()[0x5000], 0xFF);
    ASSERT_EQ(VekDisableFlashWrites(handle_), VEK_SUCCESS);
    // Bits 4 and 5 form the write-enable field: 0x10 is disabled and 0x20 enabled. The mask leaves
    // the register's other bits out of the comparison.
    EXPECT_EQ(Register(kEec) & 0x30u, 0x10u);
    // The call succeeds although nothing is programmed, so its status doesn't tell a caller that
    // the write was dropped. Only the chip's contents show it.
    EXPECT_EQ(VekWriteFlash8(handle_, 0x5000, 0x3C), VEK_SUCCESS);
    EXPECT_EQ(Chip().contents()[0x5000], 0xFF) << "the device drops a write while writes are disabled";
    ASSERT_EQ(VekEnableFlashWrites(handle_), VEK_SUCCESS);
    EXPECT_EQ(Register(kEec) & 0x30u, 0x20u);
    EXPECT_EQ(VekWriteFlash8(handle_, 0x5000, 0x3C), VEK_SUCCESS);
    EXPECT_EQ(Chip().contents()[0x5000], 0x3C);
    ASSERT_EQ(VekDisableFlashWrites(handle_), VEK_SUCCESS);
    // A fresh address is used because 0x5000 already holds 0x3C, and a dropped write of the same
    // value there would look like a successful one.
    EXPECT_EQ(VekWriteFlash8(handle_, 0x5001, 0x3C), VEK_SUCCESS);
    EXPECT_EQ(Chip().contents()[0x5001], 0xFF);
}

TEST_F(FlashTest, AQ502CommitProgramsTheShadowRamIntoTheFlash) {
    BootAndOpen(kQ502, "flash=128K", 256, kOpenEeprom);
    ASSERT_EQ(VekWriteEeprom16(handle_, 0x30, 0x5AA5), VEK_SUCCESS);
    EXPECT_EQ(Chip().contents()[0x60], 0x00) << "the shadow RAM alone until the commit";
    // Updating the checksum is what commits the shadow RAM. Word 0x30 lies at byte 0x60 of the
    // flash, low byte first, so 0x5AA5 lands as 0xA5 and then 0x5A.
    ASSERT_EQ(VekUpdateEepromChecksum(handle_), VEK_SUCCESS);
    EXPECT_EQ(Chip().contents()[0x60], 0xA5);
    EXPECT_EQ(Chip().contents()[0x61], 0x5A);
}

// ---- Register erase (Q502) ---------------------------------------------------------------

TEST_F(FlashTest, RegisterEraseClearsTheSectorsAndGivesEecBack) {
    BootAndOpen(kQ502, "flash=128K", 256);
    // A fill that isn't 0xFF makes erased bytes stand out from untouched ones.
    std::fill(Chip().contents().begin(), Chip().contents().end(), 0x5A);
    ASSERT_EQ(VekEnableFlashWrites(handle_), VEK_SUCCESS);
    // Taken after writes are enabled, so the comparison further down proves that the erase puts
    // back the caller's enabled state and not a default.
    const uint32_t eec = Register(kEec);
    // The region ends at 0x3800, in the middle of a sector, and the erase covers that sector
    // whole. Sectors 0x2000 and 0x3000 go, which makes the two register erases counted below, and
    // the bytes at 0x1FFF and 0x4000 must survive.
    EXPECT_EQ(VekEraseFlashRegion(handle_, 0x2000, 0x1800), VEK_SUCCESS);
    for (uint32_t at : {0x1FFFu, 0x2000u, 0x3FFFu, 0x4000u}) {
        EXPECT_EQ(Chip().contents()[at], at >= 0x2000 && at < 0x4000 ? 0xFF : 0x5A) << std::hex << at;
    }
    EXPECT_EQ(Device().counters.register_erases, 2u);
    EXPECT_EQ(Register(kEec), eec) << "the write-enable field restored";
    EXPECT_EQ(Device().sw_fw_sync() & 1u, 0u);
    EXPECT_EQ(VekEraseFlashImage(handle_), VEK_SUCCESS);
    EXPECT_EQ(Chip().contents()[0x1FFFF], 0xFF);
}

TEST_F(FlashTest, RegisterEraseRefusals) {
    BootAndOpen(kQ502, "flash=128K flash-busy=stuck", 256);
    // Sector 512 would begin at 512 x 4 KB = 2 MB, far beyond this 128 KB chip. It is refused with
    // status 1 before the busy bit matters.
    EXPECT_EQ(_VekVarnRegisterSetEraseSector(handle_, 512, FALSE), 1u);
    EXPECT_EQ(VekEraseFlashRegion(handle_, 0x1800, 0x1000), 1u) << "a start not on 4 KB";
    EXPECT_EQ(Device().counters.register_erases, 0u);
    // Sector 3 is a valid one, so this call gets past the argument checks and runs into the busy
    // bit that never clears. Bit 30 of FLA is still set afterwards.
    EXPECT_EQ(_VekVarnRegisterSetEraseSector(handle_, 3, FALSE), VEK_FLASH_WRITE_FAILED);
    EXPECT_TRUE(Logged("FLA bit indicates flash is busy and is not clearing."));
    EXPECT_NE(Register(kFla) & (1u << 30), 0u);
}

// ---- Firmware flash commands (Q503 family) -----------------------------------------------

// The 0x15AC and 0x15CE boards keep the PHY's image in an EEPROM that the
// NVM's own ownership arbitrates: taking the PHY's flash takes the NVM's for
// writing, and giving it back gives that back.
TEST_F(FlashTest, TheEepromPhyIsArbitratedThroughTheNvmOwnership) {
    BootAndOpen(0x15AC, "flash=128K flash-id=0xC220", 512, kOpenFlash | kOpenEeprom);
    // A fatal assertion inside BootAndOpen returns from that helper only, so without this check
    // the test would go on with an adapter that never opened.
    if (HasFatalFailure()) return;
    // The whole register must be clear at the start, because the later comparison with exactly 1
    // has to show that no other owner's bit was taken along.
    ASSERT_EQ(Device().sw_fw_sync(), 0u);
    ASSERT_EQ(VekAcquirePhyFlashOwnership(handle_), VEK_SUCCESS);
    EXPECT_TRUE(handle_->FlashInfo.FlashOwnedForWriting);
    EXPECT_EQ(Device().sw_fw_sync(), 1u) << "the NVM's software bit";
    ASSERT_EQ(VekReleasePhyFlashOwnership(handle_), VEK_SUCCESS);
    EXPECT_FALSE(handle_->FlashInfo.FlashOwnedForWriting);
    EXPECT_EQ(Device().sw_fw_sync(), 0u);
    Device().faults.smbi_never_free = true;  // another driver keeps the register's semaphore
    VekSetDebugPrintMask(0x180);
    EXPECT_NE(VekAcquirePhyFlashOwnership(handle_), VEK_SUCCESS);
    EXPECT_TRUE(Logged("ERROR: Failed to get NVM ownership (to arbitrate PHY flash access)."));
    EXPECT_FALSE(handle_->FlashInfo.FlashOwnedForWriting);
}

class HostIfTest : public FlashTest {
protected:
    // When an assertion fails in SetUp, GoogleTest skips the test body, so the tests of this
    // fixture can rely on an open handle.
    void SetUp() override { BootAndOpen(kQ503EmA, "flash=128K flash-id=0xC220", 512); }
};

// The progress callback takes a percentage and no context, so what it records has to live outside
// the fixture. It outlasts a test, so a test that checks it clears it first.
std::vector<uint8_t> progress_seen;
void RecordProgress(uint8_t percent) { progress_seen.push_back(percent); }

TEST_F(HostIfTest, ReadsTakeChunksOf1024UnderOwnership) {
    uint8_t six[8];
    std::memset(six, 0xA5, sizeof(six));
    // A read of six bytes is turned away before any command reaches the firmware. Writes have no
    // such limit: 2054 bytes and single bytes are accepted further down.
    EXPECT_EQ(_VekVarnHostIfReadFlashData(handle_, 0, 6, six, nullptr), 1u);
    EXPECT_EQ(Commands(0x30).size(), 0u);
    const std::vector<uint8_t> bytes = Pattern(2048, 0x11);
    std::copy(bytes.begin(), bytes.end(), Chip().contents().begin() + 0x3000);
    std::vector<uint8_t> read(2048, 0xA5);
    progress_seen.clear();
    ASSERT_EQ(_VekVarnHostIfReadFlashData(handle_, 0x3000, 2048, read.data(), RecordProgress), VEK_SUCCESS);
    EXPECT_EQ(read, bytes);
    const auto commands = Commands(0x30);
    ASSERT_EQ(commands.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        // The header's fields are big-endian: bytes 1 and 2 hold a fixed 6 for reads, bytes 4 to 7
        // the flash address and bytes 8 and 9 the data length. The second chunk's address is
        // 0x3000 + 1024 = 0x3400.
        EXPECT_EQ(BigEndian(commands[i], 1, 2), 6u);
        EXPECT_EQ(BigEndian(commands[i], 4, 4), 0x3000u + 1024 * i);
        EXPECT_EQ(BigEndian(commands[i], 8, 2), 1024u);
    }
    // The percentages count what was finished before each chunk, 0 and then 1024 of 2048, so a
    // read through this routine doesn't report 100.
    EXPECT_EQ(progress_seen, (std::vector<uint8_t>{0, 50}));
    EXPECT_EQ(Device().sw_fw_sync() & 1u, 0u);
    uint16_t word = 0;
    ASSERT_EQ(VekReadFlash16(handle_, 0x3004, &word), VEK_SUCCESS);
    EXPECT_EQ(word, bytes[4] | bytes[5] << 8);
}

TEST_F(HostIfTest, TheFirmwareRefusesWhatItCannotServe) {
    varn_hw* hw = VarnHw(handle_);
    struct Case {
        const char* what;
        bool owned;
        uint32_t address;
        uint16_t length;
    };
    // Each case breaks one rule: the first skips ownership, the second asks for 4 bytes more than
    // the 1024 a chunk carries, and the third ends at 0x1FFFC + 8 = 0x20004, four bytes past the
    // 128 KB chip.
    for (const Case& c : {Case{"not owned", false, 0, 4}, Case{"too long", true, 0, 1028},
                          Case{"past the end", true, 0x1FFFC, 8}}) {
        SCOPED_TRACE(c.what);
        if (c.owned) {
            ASSERT_EQ(VekAcquireFlashOwnership(handle_, FALSE), VEK_SUCCESS);
        }
        uint32_t words[448];
        std::memset(words, 0xFF, sizeof(words));
        uint8_t header[12] = {0x30, 0, 6, 0xFF};
        // The address goes out high byte first, so 0x1FFFC becomes 00 01 FF FC. The command is
        // built by hand because the driver's read routine takes ownership itself and splits long
        // reads, which would hide these refusals.
        for (int i = 0; i < 4; ++i) header[4 + i] = static_cast<uint8_t>(c.address >> (24 - 8 * i));
        header[8] = static_cast<uint8_t>(c.length >> 8);
        header[9] = static_cast<uint8_t>(c.length);
        header[10] = header[11] = 0;
        std::memcpy(words, header, sizeof(header));
        // Two results are kept apart: the exchange with the firmware succeeds, while the refusal
        // is found in bits 16 to 19 of the first word, since the reply replaces the command in the
        // same buffer.
        EXPECT_EQ(varn_host_interface_command(hw, words, sizeof(words), 500, true), VARN_SUCCESS);
        EXPECT_NE((words[0] >> 16) & 0xF, 1u) << "a failing status";
        if (c.owned) VekReleaseFlashOwnership(handle_);
    }
}

TEST_F(HostIfTest, WritesSendTheirDataInChunks) {
    const std::vector<uint8_t> bytes = Pattern(2054, 0x23);
    progress_seen.clear();
    ASSERT_EQ(_VekVarnHostIfWriteFlashData(handle_, 0x8000, 2054, bytes.data(), RecordProgress), VEK_SUCCESS);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), Chip().contents().begin() + 0x8000));
    EXPECT_EQ(Chip().contents()[0x8000 + 2054], 0xFF);
    const auto commands = Commands(0x32);
    ASSERT_EQ(commands.size(), 3u);
    const uint32_t lengths[] = {1024, 1024, 6};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(BigEndian(commands[i], 8, 2), lengths[i]);
        // A write's length field counts its data plus 8 more bytes, so the last chunk of 6 bytes
        // carries 14. The data itself isn't padded, as the erased byte after the image shows.
        EXPECT_EQ(BigEndian(commands[i], 1, 2), lengths[i] + 8);
    }
    // Writes count down, unlike reads: the value is the share still to be sent before each chunk.
    // That is 2054, 1030 and 6 of 2054, rounded down to 100, 50 and 0.
    EXPECT_EQ(progress_seen, (std::vector<uint8_t>{100, 50, 0}));
    // Each width sends its bytes low byte first, and no byte more.
    struct Width {
        uint32_t at;
        VEK_STATUS (*write)(VEK_ADAPTER_HANDLE, uint32_t);
        std::vector<uint8_t> bytes;
    };
    const Width widths[] = {
        {0x9000, [](VEK_ADAPTER_HANDLE h, uint32_t at) { return VekWriteFlash8(h, at, 0x5D); }, {0x5D}},
        {0x9010, [](VEK_ADAPTER_HANDLE h, uint32_t at) { return VekWriteFlash16(h, at, 0x4B3C); }, {0x3C, 0x4B}},
        {0x9020, [](VEK_ADAPTER_HANDLE h, uint32_t at) { return VekWriteFlash32(h, at, 0x8A796E5Fu); },
         {0x5F, 0x6E, 0x79, 0x8A}},
    };
    for (const Width& w : widths) {
        SCOPED_TRACE(w.bytes.size());
        const size_t before = Commands(0x32).size();
        ASSERT_EQ(w.write(handle_, w.at), VEK_SUCCESS);
        // Every width costs exactly one firmware command; a 32-bit write isn't split into smaller
        // ones.
        ASSERT_EQ(Commands(0x32).size(), before + 1);
        EXPECT_EQ(BigEndian(Commands(0x32).back(), 8, 2), w.bytes.size());
        EXPECT_TRUE(std::equal(w.bytes.begin(), w.bytes.end(), Chip().contents().begin() + w.at));
        EXPECT_EQ(Chip().contents()[w.at + w.bytes.size()], 0xFF);
    }
    uint8_t byte = 0;
    ASSERT_EQ(VekReadFlash8(handle_, 0x9021, &byte), VEK_SUCCESS);
    // The address is not aligned to four: 0x9021 is the second byte of the 32-bit value written at
    // 0x9020, so 0x8A796E5F gives 0x6E.
    EXPECT_EQ(byte, 0x6E);
    EXPECT_EQ(VekReadFlash8(handle_, 0x9021, nullptr), VEK_INVALID_PARAMETER);
}

TEST_F(HostIfTest, EraseGroupsThreeSectorsWhileMoreThanThreeRemain) {
    struct Case {
        uint32_t offset;
        uint32_t length;
        std::vector<uint32_t> counts;
    };
    // Five sectors are more than three, so one command takes 3 and the two left go singly. Exactly
    // three are not more than three and go one by one. The start 0x1800 is rounded down to 0x1000,
    // where the Q502's register erase refuses it.
    for (const Case& c : {Case{0x4000, 5 * 4096, {3, 1, 1}}, Case{0x10000, 3 * 4096, {1, 1, 1}},
                          Case{0x1800, 0x100, {1}}}) {
        std::fill(Chip().contents().begin(), Chip().contents().end(), 0x66);
        // Commands() searches everything the device has taken, so the commands of the previous
        // case have to go before the next count.
        Device().host_commands.clear();
        ASSERT_EQ(VekEraseFlashRegion(handle_, c.offset, c.length), VEK_SUCCESS);
        const auto commands = Commands(0x35);
        ASSERT_EQ(commands.size(), c.counts.size());
        uint32_t address = c.offset & ~0xFFFu;
        for (size_t i = 0; i < commands.size(); ++i) {
            EXPECT_EQ(BigEndian(commands[i], 4, 4), address);
            EXPECT_EQ(commands[i][8], c.counts[i]);
            // After the loop the address is the first byte behind the erased area. In the first
            // case it runs 0x4000, 0x7000, 0x8000, 0x9000, so 0x8FFF must be erased and 0x9000
            // untouched.
            address += c.counts[i] * 4096;
        }
        EXPECT_EQ(Chip().contents()[c.offset & ~0xFFFu], 0xFF);
        EXPECT_EQ(Chip().contents()[address - 1], 0xFF);
        EXPECT_EQ(Chip().contents()[address], 0x66);
    }
    // The end would be 0x1F000 + 0x1001 = 0x20001, a single byte beyond the chip, and that is
    // enough to refuse the whole erase.
    EXPECT_EQ(VekEraseFlashRegion(handle_, 0x1F000, 0x1001), 1u) << "past the flash";
}

TEST_F(HostIfTest, RegionWriteErasesThenWritesAndImageReadNeedsRoom) {
    // From all zeros no programming could produce the pattern, so the data can match only if the
    // region was erased first.
    std::fill(Chip().contents().begin(), Chip().contents().end(), 0x00);
    std::vector<uint8_t> bytes = Pattern(5000, 0x47);
    ASSERT_EQ(VekWriteFlashRegion(handle_, bytes.data(), 5000, 0x2000, nullptr), VEK_SUCCESS);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), Chip().contents().begin() + 0x2000));
    EXPECT_EQ(Chip().contents()[0x2000 + 5000], 0xFF) << "the rest of the erased sector";
    // 5000 bytes are 0x1388, so this image would end at 0x20388, past the chip's 0x20000.
    EXPECT_EQ(VekWriteFlashRegion(handle_, bytes.data(), 5000, 0x1F000, nullptr), VEK_FLASH_IMAGE_BAD);
    uint32_t length = 0x1000;
    std::vector<uint8_t> small(length);
    // The length works both ways: it goes in as the buffer's size, 0x1000, and comes back as the
    // size needed, 0x20000, so a caller can allocate that much and call again.
    EXPECT_EQ(VekReadFlashImage(handle_, small.data(), &length, nullptr), VEK_NOT_ENOUGH_SPACE);
    EXPECT_EQ(length, 0x20000u);
}

}  // namespace tengigabit_flash_test
