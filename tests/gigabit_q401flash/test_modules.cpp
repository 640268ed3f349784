// The Q401/Q406 flash as modules: programming modes and the slots each
// gets, module offsets and sizes from the NVM and from images, protected
// region writes, and module reads.
#include "q401flash_fixture.h"

namespace q401flash_test {
namespace {

using Modules = FlashTest;

// Firmware at 0x40000, free area at 0x100000 of 1 MB.
constexpr const char* kLayout = "0x10:0x8040,0x40:0x8100,0x41:0x0100";

// Boots one part for each row, then checks the mode it reports and the function slots in its
// handle. Modes 1 and 4 share the last branch: valid and corrupted firmware give different modes
// but the same slots.
TEST_F(Modules, ProgrammingModesChooseTheSlots) {
    struct Case {
        const char* name;
        std::string extra;
        bool firmware_valid;
        uint32_t mode;
    };
    const Case cases[] = {
        {"no flash", "flash=no", true, 2},
        {"protected", "fla-strap=0xA0040", true, 0},
        {"valid firmware", "", true, 1},
        {"corrupted firmware", "", false, 4},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        BootPart(kLayout, kQ401DeviceId, test.extra);
        // Set between the boot and the open, so the firmware's state is already in place when the
        // handle under test is made.
        Part().firmware.valid = test.firmware_valid;
        ASSERT_NE(OpenPart(), nullptr);
        EXPECT_EQ(VekGetFlashProgrammingMode(handle_), test.mode);
        const VEK_ADAPTER_FUNCTIONS& slots = handle_->Functions;
        if (test.mode == 2) {
            EXPECT_EQ(slots.ReadFlashModule, nullptr);
            EXPECT_EQ(slots.ReadFlash8, nullptr);
            // Recording starts after the open, so the access check below covers the version query
            // alone and not what the open did.
            Record(Part());
            char text[64] = {};
            EXPECT_EQ(VekGetFirmwareVersion(handle_, text), VEK_FLASH_DOES_NOT_EXIST);
            EXPECT_TRUE(Accesses(Part(), 0x12048, true).empty()) << "no flash command";
        } else if (test.mode == 0) {
            EXPECT_EQ(slots.EraseFlashImage, nullptr);
            EXPECT_EQ(slots.WriteFlashImage, nullptr);
            EXPECT_EQ(slots.WriteFlashRegion, _VekQ401WriteFlashRegionWithProtectionCheck);
            EXPECT_EQ(slots.VerifyFlash, _VekVerifyFlashQ401);
        } else {
            EXPECT_EQ(slots.EraseFlashImage, _VekQ401EraseFlashImage);
            EXPECT_EQ(slots.WriteFlashImage, _VekQ401WriteFlashImage);
            EXPECT_EQ(slots.WriteFlashRegion, _VekFlswWriteFlashRegion);
            EXPECT_EQ(slots.ReadFlashModule, _VekQ401ReadFlashModule);
            EXPECT_EQ(slots.ReadFlash32, VekFlswReadFlash32);
        }
        // Each row needs a machine of its own, so the adapter is released before the OS layer and
        // the machine go away. Clearing the handle keeps a pointer to a released adapter from
        // being used again.
        EXPECT_EQ(VekReleaseAdapter(handle_), VEK_SUCCESS);
        handle_ = nullptr;
        VekExitOs();
        machine_.reset();
    }
}

// With device ID 0x15FD the shared-image slot holds the whole-image writer, while module reads and
// verification have no function at all, so a caller has to test those slots for null.
TEST_F(Modules, BlankQ406WritesSharedImagesWhole) {
    BootPart(kLayout, 0x15FD);
    ASSERT_NE(OpenPart(), nullptr);
    EXPECT_EQ(handle_->Functions.WriteSharedFlashImageEx, _VekQ401WriteFlashImageEx);
    EXPECT_EQ(handle_->Functions.ReadFlashModule, nullptr);
    EXPECT_EQ(handle_->Functions.VerifyFlash, nullptr);
}

TEST_F(Modules, Q401OffsetsAndSizesFromTheNvm) {
    BootPart(kLayout);
    ASSERT_NE(OpenPart(), nullptr);
    struct Case {
        uint32_t module, offset, size;
    };
    // Pointers and sizes count 4 KB units, with bit 15 of a pointer left out of the address:
    // 0x8040 gives 0x40 * 0x1000 = 0x40000. Module 7 starts at the fixed 0x2000 and runs up to the
    // firmware, so its size is 0x40000 - 0x2000 = 0x3E000. The size of module 20 comes from word
    // 0x41: 0x0100 * 0x1000 = 0x100000.
    const Case cases[] = {{0, 0, 4096}, {7, 0x2000, 0x3E000}, {20, 0x40000, 0x100000}, {29, 0x100000, 0x100000}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.module);
        uint32_t offset = 0;
        uint32_t size = 0;
        EXPECT_EQ(VekGetFlashModuleOffset(handle_, test.module, &offset), VEK_SUCCESS);
        EXPECT_EQ(VekGetFlashModuleSize(handle_, test.module, &size), VEK_SUCCESS);
        EXPECT_EQ(offset, test.offset);
        EXPECT_EQ(size, test.size);
    }
    EXPECT_TRUE(VekIsFlashModuleSigned(handle_, 20));
    EXPECT_FALSE(VekIsFlashModuleSupported(handle_, 30));
    uint32_t size = 0;
    EXPECT_EQ(VekGetFlashModuleSize(handle_, 5, &size), VEK_INVALID_PARAMETER);

    // Word 0x41 supplies the size of module 20, so an erased value there has to be reported as
    // corrupt and not multiplied into a size.
    ASSERT_EQ(VekWriteEeprom16(handle_, 0x41, 0xFFFF), VEK_SUCCESS);
    EXPECT_EQ(VekGetFlashModuleSize(handle_, 20, &size), VEK_SHADOW_RAM_POINTERS_CORRUPTED);
    // Module 7 ends where the firmware pointer says, so losing word 0x10 makes its size unknowable
    // even though its start is fixed.
    ASSERT_EQ(VekWriteEeprom16(handle_, 0x10, 0x0000), VEK_SUCCESS);
    EXPECT_EQ(VekGetFlashModuleSize(handle_, 7, &size), VEK_SHADOW_RAM_POINTERS_CORRUPTED);
}

// Word 0x4A selects between two firmware layouts. With 0xFFFF the firmware starts at 0x100000 -
// 0x20000 = 0xE0000 and has 0x7B000 bytes; with 0x0400 it starts at 0x100000 - 0xA0000 = 0x60000
// and has 0xFB000 bytes. Word 0x41 is 0x0010 in both rows, which would be 0x10000 bytes, so the
// expected sizes show that it does not set the firmware's size here.
TEST_F(Modules, Q406FirmwareBelowItsPointer) {
    struct Case {
        uint16_t rom;
        uint32_t size, below;
    };
    for (const Case& test : {Case{0xFFFF, 0x7B000, 0x20000}, Case{0x0400, 0xFB000, 0xA0000}}) {
        SCOPED_TRACE(test.rom);
        char words[96];
        std::snprintf(words, sizeof(words), "0x10:0x8100,0x40:0x8180,0x41:0x0010,0x4A:0x%04x", test.rom);
        BootPart(words, kQ406DeviceId);
        ASSERT_NE(OpenPart(), nullptr);
        GiveQ406ItsChip();
        uint32_t offset = 0;
        uint32_t size = 0;
        EXPECT_EQ(VekGetFlashModuleOffset(handle_, 20, &offset), VEK_SUCCESS);
        EXPECT_EQ(VekGetFlashModuleSize(handle_, 20, &size), VEK_SUCCESS);
        EXPECT_EQ(offset, 0x100000u - test.below);
        EXPECT_EQ(size, test.size);
        EXPECT_EQ(VekGetFlashModuleOffset(handle_, 29, &offset), VEK_SUCCESS);
        EXPECT_EQ(offset, 0x180000u) << "the free area is where its pointer says";

        // The image repeats the part's words 0x10 and 0x4A, so the buffer functions must give the
        // same offset and size as the NVM ones. Its 0x200 bytes are enough, as word 0x4A ends at
        // byte 0x96.
        std::vector<uint8_t> image(0x200, 0xFF);
        PutWord(image, 0x10, 0x8100);
        PutWord(image, 0x4A, test.rom);
        EXPECT_EQ(_VekQ406GetFlashModuleOffsetFromBuffer(handle_, 20, image.data(), 0x200, &offset), VEK_SUCCESS);
        EXPECT_EQ(offset, 0x100000u - test.below);
        EXPECT_EQ(_VekQ406GetFlashModuleSizeFromBuffer(handle_, 20, image.data(), 0x200, &size), VEK_SUCCESS);
        EXPECT_EQ(size, test.size);
        EXPECT_EQ(VekReleaseAdapter(handle_), VEK_SUCCESS);
        handle_ = nullptr;
        VekExitOs();
        machine_.reset();
    }
}

TEST_F(Modules, CombinedImages) {
    BootPart(kLayout);
    ASSERT_NE(OpenPart(), nullptr);
    std::vector<uint8_t> image(0x42000, 0xFF);
    image[0x25] = 0xBF;  // bits 7:6 = 10: not a valid bank
    // Byte 0x25 of a bank is the high byte of its word 0x12, so 0x40 sets bits 15:14 of bank 1's
    // word to 01, the valid mark.
    image[0x1025] = 0x40;
    // These words put the firmware at 0x40000 and give it one 4 KB unit, so it ends at 0x41000,
    // inside the 0x42000-byte image.
    PutWord(image, 0x10, 0x8040);
    PutWord(image, 0x40, 0x8041);
    PutWord(image, 0x41, 0x0001);
    uint8_t* start = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(VekGetModuleFromComboImage(handle_, 0, image.data(), 0x42000, &start, &size), VEK_SUCCESS);
    EXPECT_EQ(start, image.data() + 4096) << "bank 1 holds the valid word";
    EXPECT_EQ(size, 4096u);
    EXPECT_EQ(VekGetModuleFromComboImage(handle_, 20, image.data(), 0x42000, &start, &size), VEK_SUCCESS);
    EXPECT_EQ(start, image.data() + 0x40000);
    // Only 0x800 of the module's 0x1000 bytes fit in an image of 0x40800 bytes. The size is
    // cleared on this failure, so a stale length from the call before cannot be used.
    EXPECT_EQ(VekGetModuleFromComboImage(handle_, 20, image.data(), 0x40800, &start, &size), VEK_FLASH_IMAGE_BAD)
        << "the module runs past the image";
    EXPECT_EQ(size, 0u);

    // The firmware pointer now gives 0x2000, the very place where module 7 starts, which leaves it
    // zero bytes.
    PutWord(image, 0x10, 0x8002);
    EXPECT_EQ(VekGetModuleFromComboImage(handle_, 7, image.data(), 0x42000, &start, &size), VEK_FLASH_REGION_EMPTY);
    EXPECT_EQ(start, image.data() + 0x2000) << "the start is set all the same";

    image[0x25] = 0xFF;
    image[0x1025] = 0xFF;
    EXPECT_EQ(VekGetModuleFromComboImage(handle_, 0, image.data(), 0x42000, &start, &size), VEK_FLASH_IMAGE_BAD);
    // No word is read past the image.
    EXPECT_EQ(VekGetFlashModuleSizeFromBuffer(handle_, 20, image.data(), 0x82, &size), VEK_FLASH_IMAGE_BAD);
    EXPECT_EQ(VekGetModuleFromComboImage(handle_, 0, image.data(), 0x1FFF, &start, &size), VEK_FLASH_IMAGE_BAD);

    // The 128 bytes are words 0x00 to 0x3F. The sum wraps at 16 bits and includes the checksum
    // word itself.
    std::vector<uint8_t> header = Pattern(128, 3);
    ASSERT_EQ(_VekHaptUpdateChecksumInImage(header.data()), VEK_SUCCESS);
    uint16_t sum = 0;
    for (uint32_t word = 0; word < 0x40; ++word) sum = static_cast<uint16_t>(sum + (header[2 * word] | header[2 * word + 1] << 8));
    EXPECT_EQ(sum, 0xBABA);
}

// In the protected mode each part refuses region writes over the shadow-RAM
// banks and over its running firmware, by its own firmware layout.
TEST_F(Modules, ProtectedModeRefusesRegionsOverTheFirmware) {
    struct Case {
        uint16_t device_id;
        const char* words;
        uint32_t firmware, end;  // the firmware's first byte and the byte after it
        VEK_STATUS (*slot)(VEK_ADAPTER_HANDLE, uint8_t*, uint32_t, uint32_t, VEK_PROGRESS_CALLBACK);
    };
    // Each row's end is its firmware start plus its size: 0x3000 + 0x1000 = 0x4000, and 0xE0000 +
    // 0x7B000 = 0x15B000. The two parts derive these bounds differently, so each has its own slot
    // function.
    const Case cases[] = {
        // Firmware at 0x3000, 4 KB.
        {kQ401DeviceId, "0x10:0x8003,0x40:0x8004,0x41:0x0001", 0x3000, 0x4000, _VekQ401WriteFlashRegionWithProtectionCheck},
        // Firmware 0x20000 below its pointer 0x100000, 0x7B000 bytes.
        {kQ406DeviceId, "0x10:0x8100,0x40:0x8180,0x41:0x007B,0x4A:0xFFFF", 0xE0000, 0x15B000,
         _VekQ406WriteFlashRegionWithProtectionCheck},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.device_id);
        BootPart(test.words, test.device_id, "fla-strap=0xA0040");
        ASSERT_NE(OpenPart(), nullptr);
        GiveQ406ItsChip();
        ASSERT_EQ(VekGetFlashProgrammingMode(handle_), 0u);
        ASSERT_EQ(handle_->Functions.WriteFlashRegion, test.slot);
        std::vector<uint8_t> data = Pattern(0x1000, 5);
        const std::vector<uint8_t> before = Chip();
        // The first refused write falls in bank 1. The next two are 0x100 bytes long and straddle
        // an edge of the firmware: for the Q401, 0x2F80 to 0x307F runs into its start and 0x3F80
        // to 0x407F begins in its last 0x80 bytes. A check of the first byte alone would miss the
        // former.
        EXPECT_EQ(handle_->Functions.WriteFlashRegion(handle_, data.data(), 0x100, 0x1000, nullptr), VEK_FLASH_REGION_PROTECTED);
        EXPECT_EQ(handle_->Functions.WriteFlashRegion(handle_, data.data(), 0x100, test.firmware - 0x80, nullptr),
                  VEK_FLASH_REGION_PROTECTED);
        EXPECT_EQ(handle_->Functions.WriteFlashRegion(handle_, data.data(), 0x100, test.end - 0x80, nullptr), VEK_FLASH_REGION_PROTECTED);
        EXPECT_TRUE(Chip() == before) << "nothing written";
        // The permitted writes touch the firmware on both sides without overlapping it, which pins
        // the limits exactly. For the Q401 this one covers 0x2000 to 0x2FFF, so it also starts
        // right after the banks.
        EXPECT_EQ(handle_->Functions.WriteFlashRegion(handle_, data.data(), 0x1000, test.firmware - 0x1000, nullptr), VEK_SUCCESS)
            << "ends a byte before the firmware";
        EXPECT_TRUE(std::equal(data.begin(), data.end(), Chip().begin() + test.firmware - 0x1000));
        EXPECT_EQ(handle_->Functions.WriteFlashRegion(handle_, data.data(), 0x100, test.end, nullptr), VEK_SUCCESS)
            << "starts a byte after it";
        EXPECT_EQ(VekReleaseAdapter(handle_), VEK_SUCCESS);
        handle_ = nullptr;
        VekExitOs();
        machine_.reset();
    }
}

TEST_F(Modules, ModuleReads) {
    // The free area: 4 KB at 0x100000.
    BootPart("0x10:0x8040,0x40:0x8100,0x41:0x0001");
    ASSERT_NE(OpenPart(), nullptr);
    const std::vector<uint8_t> module = Pattern(4096, 11);
    Fill(0x100000, module);
    // Filled with 0x55 so that an untouched buffer can be told from one padded with 0xFF.
    std::vector<uint8_t> buffer(4096 + 7, 0x55);
    // Offset 4096 is the module's size, the first offset outside it. Such a start is an error,
    // whereas a read that starts inside and runs over the end succeeds.
    EXPECT_EQ(VekReadFlashModule(handle_, 29, 4096, buffer.data(), 16), VEK_INVALID_PARAMETER);
    EXPECT_EQ(buffer[0], 0x55) << "untouched";
    ASSERT_EQ(VekReadFlashModule(handle_, 29, 0, buffer.data(), 4096 + 7), VEK_SUCCESS);
    EXPECT_TRUE(std::equal(module.begin(), module.end(), buffer.begin()));
    EXPECT_TRUE(std::all_of(buffer.begin() + 4096, buffer.end(), [](uint8_t b) { return b == 0xFF; }));
    // Offset 4090 is two bytes past a dword boundary and the six bytes end exactly at the module's
    // end, so neither a rounded-down start nor a dropped tail would pass.
    ASSERT_EQ(VekReadFlashModule(handle_, 29, 4090, buffer.data(), 6), VEK_SUCCESS) << "bytes past the dwords";
    EXPECT_TRUE(std::equal(module.begin() + 4090, module.end(), buffer.begin()));
    // The reads must not leave the adapter marked as owning the flash.
    EXPECT_FALSE(handle_->FlashInfo.FlashOwnedForReading);
}

// The Q406's free area (0x7B000 bytes at 0x180000 here) is read by the same
// rules: a read past the module's end is cut to it, the rest left 0xFF.
TEST_F(Modules, Q406ModuleReads) {
    BootPart("0x10:0x8100,0x40:0x8180,0x41:0x007B,0x4A:0xFFFF", kQ406DeviceId);
    ASSERT_NE(OpenPart(), nullptr);
    GiveQ406ItsChip();
    ASSERT_EQ(handle_->Functions.ReadFlashModule, _VekQ406ReadFlashModule);
    // The module ends at 0x180000 + 0x7B000 = 0x1FB000, so this pattern lies half inside and half
    // behind it. A read that was not cut at the end would bring back the second half of the
    // pattern in place of 0xFF.
    const std::vector<uint8_t> tail = Pattern(0x20, 13);
    Fill(0x1FAFF0, tail);
    std::vector<uint8_t> buffer(0x20, 0x55);
    EXPECT_EQ(VekReadFlashModule(handle_, 29, 0x7B000, buffer.data(), 4), VEK_INVALID_PARAMETER);
    EXPECT_EQ(buffer[0], 0x55) << "untouched";
    ASSERT_EQ(VekReadFlashModule(handle_, 29, 0x7AFF0, buffer.data(), 0x20), VEK_SUCCESS);
    EXPECT_TRUE(std::equal(tail.begin(), tail.begin() + 0x10, buffer.begin()));
    EXPECT_TRUE(std::all_of(buffer.begin() + 0x10, buffer.end(), [](uint8_t b) { return b == 0xFF; }));
}

}  // namespace
}  // namespace q401flash_test
