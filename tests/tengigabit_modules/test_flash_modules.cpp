// The 10-gigabit NVM modules: where the pointer words put them, module
// updates through the free provisioning area (the Q502's pointer swap, the
// Q503 family's authentication and apply by its firmware), whole images,
// validation by module headers and the firmware's information.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "../tengigabit_flash/flash_fixture.h"
#include "varn_i.h"
#include "vek_flash.h"
#include "vek_private.h"

namespace tengigabit_modules_test {

using sim::tengigabit::ModuleHeader;
using sim::tengigabit::PutModuleHeader;
using tengigabit_flash_test::kOpenFlash;
using tengigabit_flash_test::kQ502;
using tengigabit_flash_test::kQ503;
using tengigabit_flash_test::Pattern;

// The firmware's count of resets and applies. It reads 1 after power-up and 2 after one applied
// update, so a driver that remembers the value before an apply sees success as a change of this
// register.
constexpr uint32_t kUpdateCounter = 0x15F40;
// Shared between driver and firmware. The tests use two bits of it: 0x200 marks an image update in
// progress, and 0x80000000 is the semaphore guarding the register itself.
constexpr uint32_t kSwFwSync = 0x10160;

// Q503 layout (128 KB flash, 8 KB modules): option ROM 0x4000, firmware
// 0x8000, free area 0x10000, PHY image 0x14000, module 12 0x18000.
const char kQ503Words[] = "0x04:0x8014,0x05:0x8004,0x3A:0x8008,0x40:0x8010,0x41:0x0002,0x4D:0x8018";
// Q502 layout (512 KB flash): PHY image 0x8000, firmware 0x10000, free area
// 0x20000, option ROM 0x30000.
const char kQ502Words[] = "0x04:0x8008,0x05:0x8030,0x0F:0x8010,0x3E:0x8020";

// This describes the firmware the adapter already runs. Rows that should fail change one field of
// it, so a refusal can be tied to that field. The 5 is the security revision: 4 counts as a
// downgrade and 6 as an upgrade.
const ModuleHeader kRunningFirmware = {0x11223344, 0x2000, 5, kQ503, 0x21};

// Tests act through the driver's handle and then look from two sides: Word() asks the driver,
// while FlashHolds() and Commands() look at the simulated chip and at what the firmware was asked
// to do. The open helpers return void because gtest's ASSERT macros need that.
class ModuleTest : public tengigabit_flash_test::FlashTest {
protected:
    // `words` (ADDRESS:VALUE pairs) change the layout's words.
    void OpenQ503(const std::string& words = "", const std::string& extra = "") {
        // The changes are appended after the base list, so an address given twice takes the later
        // value. With words "0x05:0xFFFF" the list holds both 0x05:0x8004 and 0x05:0xFFFF, and the
        // option ROM's pointer ends up erased.
        Boot(kQ503, "flash=128K words=" + std::string(kQ503Words) + (words.empty() ? "" : ",") + words + " " + extra,
             512);
        // The header goes straight into the chip, at the place word 0x3A names (0x8008 is 8 units
        // of 4 KB, so 0x8000). A case that changes word 0x3A does not move the header along.
        PutModuleHeader(&Chip().contents()[0x8000], kRunningFirmware);
        ASSERT_EQ(Open(3, kOpenFlash), VEK_SUCCESS);
    }

    void OpenQ502(const std::string& words = "") {
        Boot(kQ502, "flash=512K words=" + std::string(kQ502Words) + (words.empty() ? "" : ",") + words, 1024);
        ASSERT_EQ(Open(3, kOpenFlash), VEK_SUCCESS);
    }

    // The index counts 16-bit words, so word 0x0F lies at bytes 0x1E and 0x1F. A failed read is
    // reported without stopping the test, since a function returning a value cannot use ASSERT,
    // and 0 is returned.
    uint16_t Word(uint32_t index) {
        uint16_t value = 0;
        EXPECT_EQ(VekReadEeprom16(handle_, index, &value), VEK_SUCCESS);
        return value;
    }

    // Compares with the chip's contents directly, so a driver that wrote and read back at the same
    // wrong place would still be caught. The range from `at` must lie inside the flash, as
    // std::equal checks only the end of `bytes`.
    bool FlashHolds(uint32_t at, const std::vector<uint8_t>& bytes) {
        return std::equal(bytes.begin(), bytes.end(), Chip().contents().begin() + at);
    }

    // Adds up the lengths that the write commands (0x32) carry as two big-endian bytes at offset
    // 8. The total covers the writes made through the firmware since the commands were first
    // recorded.
    uint32_t BytesWritten() {
        uint32_t total = 0;
        for (const auto& command : Commands(0x32)) total += BigEndian(command, 8, 2);
        return total;
    }

    // A firmware module of 8 KB whose header is the running one's but for
    // what `change` alters.
    static std::vector<uint8_t> FirmwareModule(ModuleHeader header) {
        // The buffer is 0x2000 bytes whatever size the header states. That lets a case claim
        // 0x2001 in the header while the data passed to the driver stays the same length.
        std::vector<uint8_t> module = Pattern(0x2000, 0x5C);
        PutModuleHeader(module.data(), header);
        return module;
    }
};

// ---- Module map ----------------------------------------------------------------------------

TEST_F(ModuleTest, OffsetsAndSizesFollowThePointerWords) {
    // Offset and size have statuses of their own because they can fail separately: an erased
    // pointer loses the offset while the size is still known, and a lost size word does the
    // reverse.
    struct Case {
        const char* what;
        bool q503;
        const char* words;  // changing the layout's
        VEK_FLASH_MODULE module;
        VEK_STATUS offset_status;
        uint32_t offset;
        VEK_STATUS size_status;
        uint32_t size;
        const char* logged;
    };
    // A pointer word with bit 15 set counts 4 KB units: 0x8030 is 0x30 times 0x1000, or 0x30000.
    // With the bit clear it is a byte offset, as 0x4000 shows. The 512 KB flash ends at 0x80000,
    // which leaves 0x50000 for an option ROM at 0x30000. The Q503's free-area size word counts 4
    // KB units too, so 2 means 0x2000.
    const Case cases[] = {
        {"Q502 option ROM passing the flash end", false, "", 7, VEK_SUCCESS, 0x30000, VEK_SUCCESS, 0x50000,
         "Warning! OROM size decreased to 0x50000"},
        {"Q502 pointer 0 is corrupt", false, "0x0F:0x0000", 20, VEK_SHADOW_RAM_POINTERS_CORRUPTED, 0,
         VEK_SUCCESS, 0x40000, "Shadow RAM pointer corrupted!"},
        {"Q502 free area in bytes", false, "0x3E:0x4000", 29, VEK_SUCCESS, 0x4000, VEK_SUCCESS, 0x40000, ""},
        {"Q503 pointer 0 is offset 0", true, "0x3A:0x0000", 20, VEK_SUCCESS, 0, VEK_SUCCESS, 0x2000, ""},
        {"Q503 erased pointer", true, "0x05:0xFFFF", 7, VEK_SHADOW_RAM_POINTERS_CORRUPTED, 0, VEK_SUCCESS,
         0x2000, "Shadow RAM pointer corrupted!"},
        {"Q503 free-area size lost", true, "0x41:0x0000", 29, VEK_SUCCESS, 0x10000,
         VEK_SHADOW_RAM_POINTERS_CORRUPTED, 0, "Shadow RAM FPA size corrupted!"},
        {"Q503 module 21 has no offset", true, "", 21, 1, 0, VEK_SUCCESS, 8192, ""},
        {"Q503 module 12", true, "", 12, VEK_SUCCESS, 0x18000, VEK_SUCCESS, 2048, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.q503) {
            OpenQ503(c.words);
        } else {
            OpenQ502(c.words);
        }
        // The filler differs from the expected offsets, so a call that reports success without
        // storing a result fails the comparison. After an expected failure the value is not looked
        // at.
        uint32_t offset = 0xA5A5A5A5;
        EXPECT_EQ(VekGetFlashModuleOffset(handle_, c.module, &offset), c.offset_status);
        if (c.offset_status == VEK_SUCCESS) {
            EXPECT_EQ(offset, c.offset);
        }
        uint32_t size = 0xA5A5A5A5;
        EXPECT_EQ(VekGetFlashModuleSize(handle_, c.module, &size), c.size_status);
        if (c.size_status == VEK_SUCCESS) {
            EXPECT_EQ(size, c.size);
        }
        // An empty string means the log is not checked for this row, not that the log must be
        // empty.
        if (*c.logged != '\0') {
            EXPECT_TRUE(Logged(c.logged));
        }
        // The layout's words are given at boot, so each row needs a machine of its own.
        EndMachine();
    }
}

TEST_F(ModuleTest, SupportAndSignaturesDifferByMac) {
    OpenQ502();
    EXPECT_TRUE(VekIsFlashModuleSupported(handle_, 9));
    EXPECT_FALSE(VekIsFlashModuleSupported(handle_, 12));
    EXPECT_FALSE(VekIsFlashModuleSigned(handle_, 20)) << "Q502 modules are unsigned";
    EXPECT_FALSE(VekIsFlashModuleSigned(handle_, 7));
    EndMachine();
    // On the Q503 support depends on the NVM's contents as well as on the MAC: the option ROM
    // counts as unsupported once its pointer word is erased, while modules whose pointers are
    // intact are unaffected.
    OpenQ503("0x05:0xFFFF");
    EXPECT_FALSE(VekIsFlashModuleSupported(handle_, 7)) << "an option ROM whose pointer is erased";
    EXPECT_TRUE(VekIsFlashModuleSupported(handle_, 12));
    EXPECT_FALSE(VekIsFlashModuleSupported(handle_, 21));
    EXPECT_TRUE(VekIsFlashModuleSigned(handle_, 20));
    EXPECT_TRUE(VekIsFlashModuleSigned(handle_, 9));
    EXPECT_FALSE(VekIsFlashModuleSigned(handle_, 7));
    EXPECT_FALSE(VekIsFlashModuleSigned(handle_, 29));
    EndMachine();
    // The Q503EM parts have module 21 and neither the PHY image nor module 12.
    Boot(tengigabit_flash_test::kQ503EmA, "flash=128K flash-id=0xC220 words=" + std::string(kQ503Words), 512);
    ASSERT_EQ(Open(3, kOpenFlash), VEK_SUCCESS);
    // Module 21 is the reverse of the plain Q503, which reports it as unsupported. The words still
    // carry pointers for the PHY image and module 12, so their absence here follows from the part
    // and not from the layout.
    for (VEK_FLASH_MODULE module : {0u, 7u, 20u, 21u, 29u}) EXPECT_TRUE(VekIsFlashModuleSupported(handle_, module)) << module;
    for (VEK_FLASH_MODULE module : {9u, 12u, 1u}) EXPECT_FALSE(VekIsFlashModuleSupported(handle_, module)) << module;
    EndMachine();
    // Word 0x05 appears twice in this list, and the later 0xFFFF replaces the pointer from the
    // base layout.
    Boot(tengigabit_flash_test::kQ503EmA,
         "flash=128K flash-id=0xC220 words=" + std::string(kQ503Words) + ",0x05:0xFFFF", 512);
    ASSERT_EQ(Open(3, kOpenFlash), VEK_SUCCESS);
    EXPECT_FALSE(VekIsFlashModuleSupported(handle_, 7)) << "an option ROM whose pointer is erased";
}

// ---- Q502: the free area and the pointer swap ---------------------------------------------

TEST_F(ModuleTest, Q502ModuleWriteSwapsThePointerWords) {
    OpenQ502();
    const std::vector<uint8_t> firmware = Pattern(0x1000, 0x3D);
    // The driver takes a buffer it may write to, so it gets a copy and the results are compared
    // with the untouched original.
    std::vector<uint8_t> data = firmware;
    ASSERT_NE(handle_->Functions.UpdateFlashModule, nullptr);
    ASSERT_EQ(handle_->Functions.UpdateFlashModule(handle_, 20, 0, data.data(), 0x1000), VEK_SUCCESS);
    EXPECT_TRUE(FlashHolds(0x20000, firmware)) << "written into the free area";
    EXPECT_EQ(Word(0x0F), 0x8020) << "the firmware is now the written copy";
    EXPECT_EQ(Word(0x3E), 0x8010) << "and the old copy the free area";
    EXPECT_EQ(VekValidateEepromChecksum(handle_), VEK_SUCCESS);
    // Byte 0x1E is the low byte of word 0x0F, and 0x20 is the low byte of the new pointer 0x8020.
    // Looking in the chip shows that the change was stored there and is not just held in the words
    // the driver reads back.
    EXPECT_EQ(Chip().contents()[0x1E], 0x20) << "the swap reached the flash's NVM bank";
    std::vector<uint8_t> read(16, 0xA5);
    // The read names only the module, so it has to follow the new pointer: offset 0x100 now means
    // flash address 0x20100. Using the old pointer would return bytes from 0x10100.
    ASSERT_EQ(VekReadFlashModule(handle_, 20, 0x100, read.data(), 16), VEK_SUCCESS);
    EXPECT_TRUE(std::equal(read.begin(), read.end(), firmware.begin() + 0x100));
}

TEST_F(ModuleTest, Q502RefusesWhatDoesNotFit) {
    OpenQ502();
    std::vector<uint8_t> data(16, 0x42);
    EXPECT_EQ(_VekQ502UpdateFlashModule(handle_, 12, 0, data.data(), 16), 0xC86A201Fu) << "no such module";
    // 0x3FFF8 plus 16 is 0x40008, 8 bytes past the 0x40000-byte module. The start offset alone
    // would be valid, so this tests the sum.
    EXPECT_EQ(_VekQ502UpdateFlashModule(handle_, 20, 0x3FFF8, data.data(), 16), VEK_FLASH_IMAGE_BAD);
    EXPECT_TRUE(Logged("Error: Requested Offset+BufferSize overlaps module size."));
    // The start is both input and output: 8192 is added to what the caller passes, giving 0x2100
    // for 0x100. The call needs no image, as the null buffer of size 0 shows.
    uint32_t start = 0x100;
    EXPECT_EQ(_VekQ502GetFlashVerifyStartOffset(handle_, nullptr, 0, &start), VEK_SUCCESS);
    EXPECT_EQ(start, 0x100u + 8192);
}

TEST_F(ModuleTest, AQ502PhyImageIsWrittenInPlaceAndReloaded) {
    OpenQ502();
    const std::vector<uint8_t> phy_image = Pattern(0x800, 0x2E);
    std::vector<uint8_t> data = phy_image;
    // Counted from here because booting and opening the adapter may already have written the
    // reload register.
    const uint32_t reloads = Device().counters.writes[0x10210];
    const uint64_t before = Now();
    ASSERT_EQ(handle_->Functions.UpdateFlashModule(handle_, 9, 0, data.data(), 0x800), VEK_SUCCESS);
    EXPECT_TRUE(FlashHolds(0x8000, phy_image));
    EXPECT_EQ(Word(0x04), 0x8008) << "module 9 is its own target";
    EXPECT_EQ(Device().counters.writes[0x10210] - reloads, 2u) << "the reload bit set and cleared";
    // The clock runs in nanoseconds, so this is one second. A shorter wait would let the update
    // return before the PHY has had its time to load the new image.
    EXPECT_GE(Now() - before, 1'000'000'000u) << "the PHY is given a second to load";
}

// ---- Q503 family: authenticate and apply --------------------------------------------------

TEST_F(ModuleTest, Q503UpdateAtAnOffsetWritesTheWholeModule) {
    OpenQ503();
    const std::vector<uint8_t> option_rom = Pattern(0x2000, 0x71);
    // Gives the current module known contents at 0x4000, where word 0x05 points. The bytes around
    // the patch must come from here, or the merged comparison fails.
    std::copy(option_rom.begin(), option_rom.end(), Chip().contents().begin() + 0x4000);
    std::vector<uint8_t> patch = Pattern(64, 0x0B);
    // Only 64 bytes are passed, yet the free area becomes the module once the pointers swap. The
    // driver therefore has to read the old module, patch it in memory and write all 0x2000 bytes;
    // otherwise the rest of the option ROM would be lost.
    ASSERT_EQ(handle_->Functions.UpdateFlashModule(handle_, 7, 0x100, patch.data(), 64), VEK_SUCCESS);
    std::vector<uint8_t> merged = option_rom;
    std::copy(patch.begin(), patch.end(), merged.begin() + 0x100);
    EXPECT_TRUE(FlashHolds(0x10000, merged)) << "the whole module, patched, in the free area";
    EXPECT_EQ(BytesWritten(), 0x2000u);
    // Finds the lowest address in the read commands, which hold it as four big-endian bytes at
    // offset 4. Starting from the largest value makes the check fail if nothing was read at all.
    uint32_t read_from = 0xFFFFFFFF;
    for (const auto& command : Commands(0x30)) read_from = std::min(read_from, BigEndian(command, 4, 4));
    EXPECT_EQ(read_from, 0x4000u) << "the module was read first";
    EXPECT_EQ(Commands(0x34).size(), 1u);
    EXPECT_EQ(Commands(0x34)[0][4], 0xFE) << "the option ROM's code";
    // The two pointers trade places: the option ROM goes from 0x8004 to 0x8010, and the free area
    // takes over 0x8004. The next update will therefore write to 0x4000.
    EXPECT_EQ(Word(0x05), 0x8010) << "the firmware took the copy over";
    EXPECT_EQ(Word(0x40), 0x8004);
    EXPECT_EQ(Device().sw_fw_sync() & 0x200u, 0u) << "update mark cleared";
    EXPECT_EQ(Commands(0x38).size(), 0u) << "only the firmware is applied";
}

TEST_F(ModuleTest, Q503ReadsWholeWordsThenBytesAndStopsAtTheModuleEnd) {
    OpenQ503();
    const std::vector<uint8_t> option_rom = Pattern(0x2000, 0x44);
    std::copy(option_rom.begin(), option_rom.end(), Chip().contents().begin() + 0x4000);
    // Seven bytes is one 4-byte word and a rest of 3, so both ways of reading are used. The
    // command's length field, at offset 8, should show only the 4.
    std::vector<uint8_t> read(7, 0xA5);
    ASSERT_EQ(VekReadFlashModule(handle_, 7, 0x10, read.data(), 7), VEK_SUCCESS);
    EXPECT_TRUE(std::equal(read.begin(), read.end(), option_rom.begin() + 0x10));
    ASSERT_EQ(Commands(0x30).size(), 1u);
    EXPECT_EQ(BigEndian(Commands(0x30)[0], 8, 2), 4u) << "the 4-byte multiple through the firmware";
    std::vector<uint8_t> tail(8, 0xA5);
    // 0x1FFC plus 8 is 0x2004, which passes the 0x2000-byte module by 4. The read still succeeds,
    // but it is cut to 4 bytes.
    ASSERT_EQ(VekReadFlashModule(handle_, 7, 0x1FFC, tail.data(), 8), VEK_SUCCESS);
    EXPECT_TRUE(std::equal(tail.begin(), tail.begin() + 4, option_rom.begin() + 0x1FFC));
    // The buffer held 0xA5 before the call, so 0xFF means the driver filled this byte itself and
    // did not leave it as it was.
    EXPECT_EQ(tail[4], 0xFF) << "nothing past the module";
    EXPECT_TRUE(Logged("Read size reduced to 4"));
    // 0x2000 is the first offset outside the module. A read starting there is refused, unlike one
    // that starts inside and runs over.
    EXPECT_EQ(VekReadFlashModule(handle_, 7, 0x2000, tail.data(), 4), 1u) << "an offset outside the module";
}

TEST_F(ModuleTest, Q503FirmwareIsAuthenticatedAndApplied) {
    OpenQ503();
    ModuleHeader header = kRunningFirmware;
    header.security_revision = 6;
    std::vector<uint8_t> firmware = FirmwareModule(header);
    // Kept from before the update, as the station address must come through it unchanged.
    const uint16_t mac_word = Word(0x81);
    ASSERT_EQ(_VekQ503WriteFlashModule(handle_, 20, firmware.data(), 0x2000), VEK_SUCCESS);
    EXPECT_EQ(Commands(0x34)[0][4], 1) << "the firmware's code";
    EXPECT_EQ(Commands(0x38).size(), 1u);
    EXPECT_EQ(Register(kUpdateCounter), 2u) << "the reset at power-up, then the apply";
    EXPECT_TRUE(Logged("Succesfully applied FW update"));
    EXPECT_TRUE(Logged("Reverting MAC Address and RW words"));
    // Words 0x3A and 0x40 trade values, 0x8008 and 0x8010. The firmware that ran before stays in
    // flash at 0x8000, which is now the free area.
    EXPECT_EQ(Word(0x3A), 0x8010) << "the applied copy is the firmware";
    EXPECT_EQ(Word(0x40), 0x8008);
    EXPECT_EQ(Word(0x81), mac_word);
    EXPECT_TRUE(FlashHolds(0x10000, firmware));
}

TEST_F(ModuleTest, TheApplyPollGivesUpAfter200Reads) {
    OpenQ503();
    // The fault keeps the update counter from moving, so the driver's wait has to end by its own
    // limit.
    Device().faults.firmware_apply_stuck = true;
    // The module has the same header as the running firmware. An equal security revision is
    // accepted, so the update gets past authentication and reaches the apply step being tested.
    std::vector<uint8_t> firmware = FirmwareModule(kRunningFirmware);
    const uint32_t before = Device().counters.reads[kUpdateCounter];
    EXPECT_EQ(_VekQ503WriteFlashModule(handle_, 20, firmware.data(), 0x2000), VEK_FIRMWARE_AUTHENTICATION_TIMEOUT);
    EXPECT_EQ(Device().counters.reads[kUpdateCounter] - before, 201u) << "the first value, then 200 polls";
    EXPECT_EQ(Word(0x3A), 0x8008) << "the running firmware stays";
}

TEST_F(ModuleTest, TheFirmwareRefusesABadModule) {
    struct Case {
        const char* what;
        const char* extra;
        ModuleHeader header;
        VEK_STATUS expected;
    };
    const ModuleHeader running = kRunningFirmware;
    // The free area is 2 units of 4 KB, 0x2000 bytes, so a stated size of 0x2001 is just too
    // large. The last two rows have the same header with revision 4 against the running 5: only
    // the update behaviour setting decides whether the downgrade is taken.
    const Case cases[] = {
        {"other device", "", {running.module_id, 0x2000, 5, 0x1560, running.key_seed}, VEK_FIRMWARE_AUTHENTICATION_FAILED},
        {"other public key", "", {running.module_id, 0x2000, 5, kQ503, 0x22}, VEK_FIRMWARE_AUTHENTICATION_FAILED},
        {"larger than the area", "", {running.module_id, 0x2001, 5, kQ503, running.key_seed},
         VEK_FIRMWARE_AUTHENTICATION_FAILED},
        {"lower security revision", "", {running.module_id, 0x2000, 4, kQ503, running.key_seed},
         VEK_FIRMWARE_AUTHENTICATION_FAILED},
        {"lower revision, behaviour 3", "update-behavior=3", {running.module_id, 0x2000, 4, kQ503, running.key_seed},
         VEK_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenQ503("", c.extra);
        std::vector<uint8_t> firmware = FirmwareModule(c.header);
        EXPECT_EQ(_VekQ503WriteFlashModule(handle_, 20, firmware.data(), 0x2000), c.expected);
        if (c.expected != VEK_SUCCESS) {
            // 0x01 is the code by which the firmware knows module 20, the same value the
            // authenticate command carries. The option ROM's code is 0xFE.
            EXPECT_TRUE(Logged("Error authenticating module 0x01"));
            EXPECT_EQ(Commands(0x38).size(), 0u) << "nothing applied";
            // The pointer still names the old copy. The refused data may already be in the free
            // area, but the firmware keeps running from 0x8000.
            EXPECT_EQ(Word(0x3A), 0x8008);
        }
        EndMachine();
    }
}

TEST_F(ModuleTest, AnotherImageUpdateInProgressIsLeftAlone) {
    OpenQ503();
    // Plays the part of another updater by setting the update mark by hand before the driver
    // starts.
    ASSERT_EQ(VekWriteMacRegister32(handle_, kSwFwSync, 0x200), VEK_SUCCESS);
    std::vector<uint8_t> data = Pattern(0x2000, 0x19);
    EXPECT_EQ(_VekQ503WriteFlashModule(handle_, 7, data.data(), 0x2000), 0xC86A2044u);
    EXPECT_TRUE(Logged("Another image update in progress, wait until it's finished and retry"));
    // The check has to come before anything touches the free area, since the other updater may be
    // using it.
    EXPECT_EQ(Commands(0x32).size(), 0u);
    EXPECT_EQ(Commands(0x35).size(), 0u);
    EXPECT_NE(Device().sw_fw_sync() & 0x200u, 0u) << "the other updater's mark stays";
    EXPECT_EQ(Device().sw_fw_sync() & 0x80000000u, 0u) << "the register's semaphore given back";
}

// ---- Images --------------------------------------------------------------------------------

// A combined image of `size` bytes: its first `nvm_bytes` zero but for
// `words` (the pointers of absent modules 0xFFFF) and the first byte, whose
// 0x40 marks the first NVM bank valid; the option ROM at `option_rom_at`;
// the rest erased.
std::vector<uint8_t> CombinedImage(uint32_t size, uint32_t nvm_bytes,
                                   std::initializer_list<std::pair<uint32_t, uint16_t>> words,
                                   const std::vector<uint8_t>& option_rom, uint32_t option_rom_at) {
    // The order of these steps matters: the zero fill would wipe words stored earlier, and a word
    // 0 in the list would overwrite the bank mark. The caller must keep the words and the option
    // ROM within `size`, as nothing here checks them.
    std::vector<uint8_t> image(size, 0xFF);
    std::fill(image.begin(), image.begin() + nvm_bytes, 0x00);
    image[0] = 0x40;
    for (const auto& [word, value] : words) {
        // Words are stored low byte first: word 0x05 with value 0x8008 puts 0x08 at byte 10 and
        // 0x80 at byte 11.
        image[2 * word] = static_cast<uint8_t>(value);
        image[2 * word + 1] = static_cast<uint8_t>(value >> 8);
    }
    std::copy(option_rom.begin(), option_rom.end(), image.begin() + option_rom_at);
    return image;
}

// A Q503 combined image: 16 KB banks, the option ROM at 0x8000 (pointer
// word 0x05), the free area's size word 0x41 set; no other module.
std::vector<uint8_t> Q503Image(const std::vector<uint8_t>& option_rom) {
    // The pointers of missing modules must be set to 0xFFFF explicitly, because the bank is
    // otherwise zero and a zero pointer is a real offset on the Q503. The option ROM takes 0x8000
    // to 0x9FFF, so it ends exactly with the image.
    return CombinedImage(0xA000, 0x4000, {{0x04, 0xFFFF}, {0x3A, 0xFFFF}, {0x4D, 0xFFFF}, {0x05, 0x8008}, {0x41, 0x0002}},
                         option_rom, 0x8000);
}

TEST_F(ModuleTest, AWholeImageWithFlag4LeavesTheOptionRom) {
    const std::vector<uint8_t> option_rom = Pattern(0x2000, 0x66);
    for (uint32_t flags : {0x4u, 0x0u}) {
        SCOPED_TRACE(flags);
        OpenQ503();
        std::vector<uint8_t> image = Q503Image(option_rom);
        // Without flags the image goes through the plain form.
        const uint32_t size = static_cast<uint32_t>(image.size());
        EXPECT_EQ(flags == 0 ? _VekQ503WriteProtectedFlashImage(handle_, image.data(), size, nullptr)
                             : _VekQ503WriteProtectedFlashImageEx(handle_, image.data(), size, flags, nullptr),
                  VEK_SUCCESS);
        // The number is in hexadecimal: 14 is module 20, the firmware, whose word 0x3A is 0xFFFF
        // in this image. A missing module gives a warning and does not fail the write.
        EXPECT_TRUE(Logged("Warning: Empty module pointer 14"));
        // The option ROM is the one module in the image. Leaving it out means no bytes are written
        // and the pointer stays at 0x8004; writing it sends 0x2000 bytes to the free area and
        // moves the pointer to 0x8010.
        EXPECT_EQ(Word(0x05), flags == 0x4 ? 0x8004 : 0x8010);
        EXPECT_EQ(FlashHolds(0x10000, option_rom), flags == 0);
        EXPECT_EQ(BytesWritten(), flags == 0x4 ? 0u : 0x2000u);
        EndMachine();
    }
}

TEST_F(ModuleTest, ModulesOfCombinedImages) {
    OpenQ503();
    const std::vector<uint8_t> option_rom = Pattern(0x2000, 0x66);
    struct Case {
        const char* what;
        uint32_t size;
        // A plain function pointer is enough because the lambdas capture nothing; each one changes
        // the image it is given.
        void (*spoil)(std::vector<uint8_t>&);
        VEK_FLASH_MODULE module;
        VEK_STATUS expected;
    };
    // Two 16 KB banks need 0x8000 bytes, so 0x7FFE is too small. A bank counts as valid with 0x40
    // in its first byte, not with 0x80, 0x3F or 0xFF. Byte 33 is the high byte of word 0x10, so
    // 0x08 there sets bit 11, which hides the option ROM although its pointer is good. The option
    // ROM ends at 0xA000, so a length of 0x9FFF cuts it by one byte.
    const Case cases[] = {
        {"option ROM", 0xA000, [](std::vector<uint8_t>&) {}, 7, VEK_SUCCESS},
        {"too small", 0x7FFE, [](std::vector<uint8_t>&) {}, 7, VEK_FLASH_IMAGE_BAD},
        {"no valid bank", 0xA000, [](std::vector<uint8_t>& i) {
             i[0] = 0x80;
             i[0x4000] = 0x3F;
         }, 7,
         VEK_FLASH_IMAGE_BAD},
        {"second bank", 0xA000, [](std::vector<uint8_t>& i) {
             std::copy(i.begin(), i.begin() + 0x4000, i.begin() + 0x4000);
             i[0] = 0xFF;
         }, 7, VEK_SUCCESS},
        {"empty pointer", 0xA000, [](std::vector<uint8_t>&) {}, 20, VEK_FLASH_REGION_EMPTY},
        {"option ROM marked absent", 0xA000, [](std::vector<uint8_t>& i) { i[33] = 0x08; }, 7, VEK_FLASH_REGION_EMPTY},
        {"module past the image", 0x9FFF, [](std::vector<uint8_t>&) {}, 7, VEK_FLASH_IMAGE_BAD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> image = Q503Image(option_rom);
        c.spoil(image);
        uint8_t* start = nullptr;
        uint32_t size = 0;
        // The length passed is the row's and not the vector's, which always holds 0xA000 bytes.
        // Short images are thus tested without reading outside the buffer.
        EXPECT_EQ(VekGetModuleFromComboImage(handle_, c.module, image.data(), c.size, &start, &size), c.expected);
        if (c.expected == VEK_SUCCESS) {
            // The result points into the caller's image and is not a copy, so it is valid only as
            // long as the image is.
            EXPECT_EQ(start, image.data() + 0x8000);
            EXPECT_EQ(size, 0x2000u);
        }
    }
}

// A Q502 combined image: 4 KB banks, the option ROM at 0x4000 (pointer word
// 0x05 in 4 KB units), word 0x30 a mark of its own; no other module.
std::vector<uint8_t> Q502Image(const std::vector<uint8_t>& option_rom) {
    // The first 0x2000 bytes hold the two banks. The pointer 0x8004 puts the option ROM at 0x4000,
    // and its 0x2000 bytes end with the image at 0x6000.
    return CombinedImage(0x6000, 0x2000, {{0x04, 0xFFFF}, {0x0F, 0xFFFF}, {0x3E, 0xFFFF}, {0x05, 0x8004}, {0x30, 0x6B7C}},
                         option_rom, 0x4000);
}

// Q502 banks are 4 KB and an image holds at least two; the option ROM's
// size is cut at the image's end.
TEST_F(ModuleTest, ModulesOfQ502CombinedImages) {
    OpenQ502();
    const std::vector<uint8_t> option_rom = Pattern(0x2000, 0x4E);
    struct Case {
        const char* what;
        uint32_t size;
        void (*spoil)(std::vector<uint8_t>&);
        uint32_t module;
        VEK_STATUS expected;
        uint32_t start;
        uint32_t length;
    };
    // Module 0 is the valid NVM bank itself, so its start moves from 0 to 0x1000 when only the
    // second bank is valid. Module 12 does not exist on the Q502 and gives an invalid parameter,
    // unlike module 20, which exists but has an empty pointer.
    const Case cases[] = {
        {"option ROM", 0x6000, [](std::vector<uint8_t>&) {}, 7, VEK_SUCCESS, 0x4000, 0x2000},
        {"the NVM bank", 0x6000, [](std::vector<uint8_t>&) {}, 0, VEK_SUCCESS, 0, 0x1000},
        {"too small", 0x1FFE, [](std::vector<uint8_t>&) {}, 7, VEK_FLASH_IMAGE_BAD, 0, 0},
        {"second bank", 0x6000, [](std::vector<uint8_t>& i) {
             std::copy(i.begin(), i.begin() + 0x1000, i.begin() + 0x1000);
             i[0] = 0xFF;
         }, 0, VEK_SUCCESS, 0x1000, 0x1000},
        {"no valid bank", 0x6000, [](std::vector<uint8_t>& i) {
             i[0] = 0x80;
             i[0x1000] = 0x3F;
         }, 7, VEK_FLASH_IMAGE_BAD, 0, 0},
        {"empty pointer", 0x6000, [](std::vector<uint8_t>&) {}, 20, VEK_FLASH_REGION_EMPTY, 0, 0},
        {"no such module", 0x6000, [](std::vector<uint8_t>&) {}, 12, VEK_INVALID_PARAMETER, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> image = Q502Image(option_rom);
        c.spoil(image);
        uint8_t* start = nullptr;
        uint32_t size = 0;
        EXPECT_EQ(VekGetModuleFromComboImage(handle_, c.module, image.data(), c.size, &start, &size), c.expected);
        if (c.expected == VEK_SUCCESS) {
            EXPECT_EQ(start, image.data() + c.start);
            EXPECT_EQ(size, c.length);
        }
    }
    std::vector<uint8_t> image = Q502Image(option_rom);
    // The option ROM's size is what is left of the image after its start: 0x6000 less 0x4000 is
    // 0x2000. Modules 9, 20 and 29 report 0x40000 even though their pointers are empty and the
    // image is smaller, so this size does not show that a module is present.
    const uint32_t sizes[][2] = {{0, 0x1000}, {9, 0x40000}, {20, 0x40000}, {29, 0x40000}, {7, 0x2000}};
    for (const auto& [module, expected] : sizes) {
        uint32_t size = 0;
        EXPECT_EQ(VekGetFlashModuleSizeFromBuffer(handle_, module, image.data(), 0x6000, &size), VEK_SUCCESS) << module;
        EXPECT_EQ(size, expected) << module;
    }
    EXPECT_TRUE(Logged("Warning! OROM size decreased to 0x2000"));
    uint32_t size = 0;
    EXPECT_EQ(VekGetFlashModuleSizeFromBuffer(handle_, 7, image.data(), 0x1FFF, &size), VEK_FLASH_IMAGE_BAD);
    EXPECT_EQ(VekGetFlashModuleSizeFromBuffer(handle_, 12, image.data(), 0x6000, &size), VEK_INVALID_PARAMETER);
}

// The present modules go in first (here the option ROM alone, in place),
// then the image's NVM bank through the shared NVM write.
TEST_F(ModuleTest, AQ502SharedImageWritesItsModulesThenItsNvmBank) {
    OpenQ502();
    const std::vector<uint8_t> option_rom = Pattern(0x2000, 0x4E);
    std::vector<uint8_t> image = Q502Image(option_rom);
    ASSERT_EQ(VekWriteSharedFlashImageEx(handle_, image.data(), static_cast<uint32_t>(image.size()), 0, nullptr),
              VEK_SUCCESS);
    EXPECT_TRUE(FlashHolds(0x30000, option_rom)) << "the option ROM is its own target";
    EXPECT_TRUE(Logged("Warning: Empty module pointer 14"));
    EXPECT_TRUE(Logged("Writing EEPROM portion of shared flash image."));
    // The mark exists only in the image's NVM bank, so finding it in the running NVM shows that
    // the bank was written after the modules.
    EXPECT_EQ(Word(0x30), 0x6B7C);
    EXPECT_EQ(VekValidateEepromChecksum(handle_), VEK_SUCCESS);
    // Spoils the marks of both banks. With no valid bank there are no pointers to find modules by,
    // so the write has to stop at the modules step with the bad-image status, c86a2010 in the log.
    image[0] = 0x80;
    image[0x1000] = 0x3F;
    EXPECT_EQ(VekWriteSharedFlashImageEx(handle_, image.data(), static_cast<uint32_t>(image.size()), 0, nullptr),
              VEK_FLASH_IMAGE_BAD);
    EXPECT_TRUE(Logged("Error: _VekQ502WriteProtectedFlashImageEx returned c86a2010")) << "no module from a bankless image";
}

// Unless told to skip the check (flags bit 0x20), the Q503 family first
// compares the image with the running modules; the NVM bank is written
// before and after the modules, each time with the running free area's
// place and size (words 0x40 and 0x41), which the firmware may move.
TEST_F(ModuleTest, AQ503SharedImageWritesItsNvmAroundTheModules) {
    OpenQ503();
    const std::vector<uint8_t> option_rom = Pattern(0x2000, 0x66);
    std::vector<uint8_t> image = Q503Image(option_rom);
    // Word 0x30 becomes 0x6B7C, low byte first, as a sign that the image's own NVM words arrived.
    image[2 * 0x30] = 0x7C;
    image[2 * 0x30 + 1] = 0x6B;
    ASSERT_EQ(VekWriteSharedFlashImageEx(handle_, image.data(), static_cast<uint32_t>(image.size()), 0x20, nullptr),
              VEK_SUCCESS);
    EXPECT_TRUE(FlashHolds(0x10000, option_rom)) << "the option ROM through the free area";
    EXPECT_EQ(Word(0x30), 0x6B7C);
    // The image has 0 in word 0x40, so 0x8004 cannot come from it. Writing the image's value would
    // lose the free area that the firmware moved to the old option ROM's place.
    EXPECT_EQ(Word(0x40), 0x8004) << "the free area where the firmware moved it";
    EXPECT_EQ(Word(0x41), 0x0002);
    EXPECT_EQ(Commands(0x34).size(), 1u) << "one module authenticated";
}

TEST_F(ModuleTest, TheDebugImageCarriesTheAdaptersWords) {
    OpenQ503();
    EXPECT_EQ(handle_->Functions.WriteFlashImage, _VekQ503DebugWriteFlashImage) << "the firmware is not in direct mode";
    std::vector<uint8_t> image = Q503Image(Pattern(0x2000, 0x66));
    // Word 0x09 becomes 0x0080, the start of the LAN section, so words 0x81 to 0x83 hold the six
    // bytes of the station address. The 0x99 filler must be replaced by the adapter's own address.
    image[2 * 0x09] = 0x80;  // the LAN section where the NVM has it, with another station address
    for (uint32_t byte = 2 * 0x81; byte < 2 * 0x84; ++byte) image[byte] = 0x99;
    // Starting from zero lets the check below tell a computed checksum from one that was left
    // alone.
    image[2 * 0x3F] = image[2 * 0x3F + 1] = 0x00;
    ASSERT_EQ(_VekQ503PrepareDebugImage(handle_, image.data(), static_cast<uint32_t>(image.size())), VEK_SUCCESS);
    for (uint32_t word = 0x81; word < 0x84; ++word) {
        EXPECT_EQ(image[2 * word] | image[2 * word + 1] << 8, Word(word)) << std::hex << word;
    }
    EXPECT_NE(image[2 * 0x3F] | image[2 * 0x3F + 1] << 8, 0) << "a checksum over the kept words";

    // The write and the verify prepare the caller's image the same way.
    std::vector<uint8_t> written = Q503Image(Pattern(0x2000, 0x66));
    written[2 * 0x09] = 0x80;
    for (uint32_t byte = 2 * 0x81; byte < 2 * 0x84; ++byte) written[byte] = 0x99;
    // The driver changes the buffer it is given, so each later call gets a fresh copy of the image
    // as it was before preparation.
    const std::vector<uint8_t> given = written;
    ASSERT_EQ(VekWriteFlashImage(handle_, written.data(), static_cast<uint32_t>(written.size()), nullptr), VEK_SUCCESS);
    // The whole image lies in flash from offset 0. In this mode it is written as one block, not
    // module by module through the free area.
    EXPECT_TRUE(FlashHolds(0, image)) << "the prepared image";
    std::vector<uint8_t> again = given;
    uint32_t mismatch = 0xA5A5A5A5u;
    EXPECT_EQ(VekVerifyFlash(handle_, 0, again.data(), static_cast<uint32_t>(again.size()), &mismatch, nullptr),
              VEK_SUCCESS);
    again = given;
    // The changed byte is in the option ROM, away from the words that preparation replaces. A
    // change in the station address would be overwritten before the comparison and go unnoticed.
    again[0x8123] ^= 0x5A;
    EXPECT_NE(VekVerifyFlash(handle_, 0, again.data(), static_cast<uint32_t>(again.size()), &mismatch, nullptr),
              VEK_SUCCESS);
    // The mismatch is reported as a byte offset from the start of the image.
    EXPECT_EQ(mismatch, 0x8123u);
}

// The running firmware against an image carrying a firmware module.
TEST_F(ModuleTest, ValidationComparesTheModuleHeaders) {
    struct Case {
        const char* what;
        const char* extra;
        uint32_t flags;
        ModuleHeader header;
        VEK_STATUS expected;
        const char* logged;
    };
    const ModuleHeader r = kRunningFirmware;
    // Each flag bit turns on one comparison: 0x1 the security revision, 0x2 the free area's size,
    // 0x4 the module ID, 0x10 the device and 0x20 the key. A failing row sets just its own bit,
    // and 0x1F leaves the key out, so a wrong key passes. Here 0x20 asks for a check, while in the
    // shared image write it skips the whole validation.
    const Case cases[] = {
        {"all fields equal", "", 0xFFFFFFFF, r, VEK_SUCCESS, ""},
        {"other module ID", "", 0x4, {r.module_id + 1, r.size, 5, kQ503, r.key_seed}, VEK_FLASH_IMAGE_BAD,
         "ERROR 0xC86A2010: LAD ModuleID for module 20 do not match"},
        {"other public key", "", 0x20, {r.module_id, r.size, 5, kQ503, 0x77}, VEK_FLASH_IMAGE_BAD,
         "ERROR 0xC86A2010: RSA Private Key for module 20 do not match"},
        {"other public key, key not checked", "", 0x1F, {r.module_id, r.size, 5, kQ503, 0x77}, VEK_SUCCESS, ""},
        {"lower security revision", "", 0x1, {r.module_id, r.size, 4, kQ503, r.key_seed}, 0xC86A205A,
         "ERROR 0xC86A205A: Module 20 has Security Revision lower than one in running NVM"},
        {"lower revision, behaviour 3", "update-behavior=3", 0x1, {r.module_id, r.size, 4, kQ503, r.key_seed},
         VEK_SUCCESS, ""},
        {"other device", "", 0x10, {r.module_id, r.size, 5, 0x1560, r.key_seed}, VEK_FLASH_IMAGE_BAD,
         "ERROR 0xC86A2010: Device ID for module 20 do not match"},
        {"other free-area size", "words=0x41:0x0003", 0x2, r, VEK_FLASH_IMAGE_BAD,
         "ERROR 0xC86A2010: FPA Module 29 size mismatch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string extra = c.extra;
        // OpenQ503 builds its own list of words, so a row that changes a word must pass it as the
        // first argument without the "words=" prefix, which is 6 characters long. Other settings
        // go through as they are.
        if (extra.rfind("words=", 0) == 0) {
            OpenQ503(extra.substr(6));
        } else {
            OpenQ503("", extra);
        }
        std::vector<uint8_t> image = Q503Image(Pattern(0x2000, 0x66));
        // Makes room for a firmware module of 0x2000 bytes at 0xA000. This has to come before the
        // header is written, since 0xA000 is just past the end of the original image.
        image.resize(0xC000, 0xFF);
        image[2 * 0x3A] = 0x0A;  // firmware at 0xA000
        image[2 * 0x3A + 1] = 0x80;
        PutModuleHeader(&image[0xA000], c.header);
        // The running option ROM is the image's: only the firmware differs.
        std::copy(image.begin() + 0x8000, image.begin() + 0xA000, Chip().contents().begin() + 0x4000);
        EXPECT_EQ(_VekQ503ValidateImageForUpdate(handle_, c.flags, image.data(), static_cast<uint32_t>(image.size())),
                  c.expected);
        if (*c.logged != '\0') {
            EXPECT_TRUE(Logged(c.logged));
        }
        EndMachine();
    }
}

// ---- Firmware information ------------------------------------------------------------------

TEST_F(ModuleTest, RecoveryModeAndFirmwareVersion) {
    OpenQ503("", "firmware=recovery");
    // The filler is neither 4 nor 0, the two modes expected, so the call must store its answer. It
    // is set again before the second call so that the first result cannot remain.
    uint32_t mode = 0xA5;
    EXPECT_EQ(VekGetFirmwareRecoveryMode(handle_, &mode), VEK_SUCCESS);
    EXPECT_EQ(mode, 4u);
    EXPECT_TRUE(Logged("WARNING: Firmware is in recovery mode NVM"));
    // The version is read from the firmware module at 0x8000, 656 bytes in. The low byte comes
    // first and is the part after the dot: 0x07 then 0x03 gives 3.7.
    Chip().contents()[0x8000 + 656] = 0x07;
    Chip().contents()[0x8000 + 657] = 0x03;
    char text[64] = {};
    ASSERT_EQ(VekGetFirmwareVersion(handle_, text), VEK_SUCCESS);
    EXPECT_STREQ(text, "REV:3.7");
    EndMachine();
    OpenQ503();
    mode = 0xA5;
    EXPECT_EQ(VekGetFirmwareRecoveryMode(handle_, &mode), VEK_SUCCESS);
    EXPECT_EQ(mode, 0u);
}

}  // namespace tengigabit_modules_test
