// The 40-gigabit module map over a device whose flash holds a built image:
// support, signing, pointer words and sizes by layout and MAC code, where
// modules start in the flash and in an image, the bank switch and the
// image check.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "flash_fixture.h"

namespace test_module_map_cases {

using namespace tosk_flash_test;

// A pointer word has 16 bits, so this 32-bit value can't be mistaken for a real one.
constexpr uint32_t kNoPointer = 0xFFFFFFFF;
// Marks a row whose size query must fail. It is kept apart from 0xFFFF000, which some rows expect
// as a real answer: a size word of 0xFFFF counted in sectors of 0x1000 bytes.
constexpr uint32_t kNoSize = 0xFFFFFFFF;

// One row of the map: the first fields after the name set up the device (MAC code, layout,
// transition flag, map version), the rest are the answers expected for `module`. Support, pointer
// and size are separate answers: a module can be unsupported and still have a size, or be
// supported and have no pointer word.
struct MapRow {
    const char* name;
    uint32_t mac;
    bool flat;
    bool transition;
    uint16_t map_version;
    uint32_t module;
    bool supported;
    bool is_signed;
    uint32_t pointer;
    uint32_t size;
};

// A flat image (second MAC): the option ROM behind 0x44, the NVM bank behind 0x42.
FlashImage FlatImage(uint16_t control = kValid | kFlat) {
    FlashImage image(0x400000);
    // Only the first bank's control word varies. The second stays valid and flat, so a test that
    // spoils the first still has a bank to fall back on.
    image.SetControl(0, control);
    image.SetControl(1, kValid | kFlat);
    image.SetWords(0x29, 0x2011);
    // Area sizes count sectors of 0x1000 bytes: 0x10 gives the 0x10000 bytes that the flat rows
    // expect for module 7.
    image.PlaceArea(0x44, 0x100000, 0x10, 0x12);
    image.PlaceArea(0x42, 0x200000, 0x10, 0x23);
    // 0x20 sectors are the 0x20000 bytes expected as the size of module 29, even on a flat device
    // that doesn't support that module.
    image.PlaceArea(0x40, 0x280000, 0x20, 0x34);
    return image;
}

class ModuleMap : public FlashTest, public testing::WithParamInterface<MapRow> {};

// Asks all four questions of one module on one device. The image has to be complete before
// OpenFlash, because later changes to it don't reach the device, while the transition flag lives
// in the driver's block and can only be set once the handle is open.
TEST_P(ModuleMap, SupportSigningPointerAndSizeFollowTheTargetLayout) {
    const MapRow& row = GetParam();
    FlashImage image = row.flat ? FlatImage() : StructuredImage();
    image.SetWords(0x29, row.map_version);
    OpenFlash(image, row.mac);
    // Set by hand, so that a structured flash can be seen in the middle of its move to flat
    // without an update being run.
    block().nvm_transition = row.transition ? 1 : 0;
    EXPECT_EQ(VekIsFlashModuleSupported(handle_, row.module), row.supported ? TRUE : FALSE);
    EXPECT_EQ(VekIsFlashModuleSigned(handle_, row.module), row.is_signed ? TRUE : FALSE);
    // The fill value shows whether a refused query wrote to its output: on failure it must still
    // be 0xA5A5.
    uint16_t pointer = 0xA5A5;
    const VEK_STATUS pointed = VekGetFlashModulePointerOffset(handle_, row.module, &pointer);
    if (row.pointer == kNoPointer) {
        EXPECT_EQ(pointed, 1u);
        EXPECT_EQ(pointer, 0xA5A5);
    } else {
        EXPECT_EQ(pointed, VEK_SUCCESS);
        EXPECT_EQ(pointer, row.pointer);
    }
    // Asked whether or not the module is supported. FlatNoEmp, for example, must get 0x138000
    // although module 20 is refused above.
    uint32_t size = 0xA5A5A5A5;
    const VEK_STATUS sized = VekGetFlashModuleSize(handle_, row.module, &size);
    if (row.size == kNoSize) {
        EXPECT_EQ(sized, 1u);
    } else {
        EXPECT_EQ(sized, VEK_SUCCESS);
        EXPECT_EQ(size, row.size);
    }
}

// The rows come in pairs where a rule has a threshold: module 16 on the second MAC is absent with
// map 0x1087 and present with 0x1088, and module 10 moves from word 0x3D to 0x53 between 0x1024
// and 0x1025. Row names become test names, so they must be unique and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    Rows, ModuleMap,
    testing::Values(
        // A flat device without transition: only 0, 7 and 14.
        MapRow{"FlatShadowRam", kSecondMac, true, false, 0x2011, 0, true, false, kNoPointer, 0x10000},
        MapRow{"FlatOptionRom", kSecondMac, true, false, 0x2011, 7, true, true, 0x44, 0x10000},
        MapRow{"FlatNvmBank", kSecondMac, true, false, 0x2011, 14, true, true, 0x42, 0x10000},
        MapRow{"FlatNoEmp", kSecondMac, true, false, 0x2011, 20, false, false, kNoPointer, 0x138000},
        MapRow{"FlatNoFpa", kSecondMac, true, false, 0x2011, 29, false, false, kNoPointer, 0x20000},
        // Structured to flat: the EMP image and its FPA join.
        MapRow{"ToFlatEmp", kSecondMac, false, true, 0x2011, 20, true, true, 0x0B, 0x138000},
        MapRow{"ToFlatOptionRomSize", kSecondMac, false, true, 0x2011, 7, true, true, 0x44, 0x96000},
        MapRow{"ToFlatBankSize", kSecondMac, false, true, 0x2011, 14, true, true, 0x42, 0x1F9000},
        // Structured, first MAC.
        MapRow{"FirstMacModule1", kFirstMac, false, false, 0x2011, 1, true, true, 0x03, 0x2000},
        MapRow{"FirstMacOptionRom", kFirstMac, false, false, 0x2011, 7, true, true, 0x05, kEmpSize},
        MapRow{"FirstMacNoBank", kFirstMac, false, false, 0x2011, 14, false, false, kNoPointer, 0xFFFF000},
        MapRow{"FirstMacModule10", kFirstMac, false, false, 0x2011, 10, false, false, kNoPointer, 0x2000},
        MapRow{"FirstMacModule11", kFirstMac, false, false, 0x2011, 11, true, false, 0x3D, 0x2000},
        MapRow{"FirstMacFpa30", kFirstMac, false, false, 0x2011, 30, true, false, 0x46, 0x2000},
        MapRow{"FirstMacFpa33", kFirstMac, false, false, 0x2011, 33, false, false, kNoPointer, 0xFFFF000},
        MapRow{"RoUpdateModule", kFirstMac, false, false, 0x2011, 36, true, true, kNoPointer, 0x2000},
        MapRow{"NoModule4", kFirstMac, false, false, 0x2011, 4, false, false, kNoPointer, kNoSize},
        // Structured, second MAC: map-version and revision rules (the
        // test function is revision 1: modules 10 and 11 move past map 0x1024).
        MapRow{"SecondMacEmp", kSecondMac, false, false, 0x2011, 20, true, true, 0x0B, 0x138000},
        MapRow{"SecondMacModule8", kSecondMac, false, false, 0x2011, 8, true, true, 0x0C, 0x138000},
        MapRow{"SecondMacModule1", kSecondMac, false, false, 0x2011, 1, false, false, kNoPointer, 0x2000},
        MapRow{"SecondMacModule16New", kSecondMac, false, false, 0x1088, 16, true, true, 0x04, 0x2000},
        MapRow{"SecondMacModule16Old", kSecondMac, false, false, 0x1087, 16, false, false, kNoPointer, 0x2000},
        MapRow{"SecondMacModule10Late", kSecondMac, false, false, 0x1025, 10, true, false, 0x53, 0x2000},
        MapRow{"SecondMacModule10Early", kSecondMac, false, false, 0x1024, 10, true, false, 0x3D, 0x2000},
        MapRow{"SecondMacModule11Late", kSecondMac, false, false, 0x1025, 11, true, false, 0x3D, 0x2000},
        MapRow{"SecondMacModule11Early", kSecondMac, false, false, 0x1024, 11, false, false, kNoPointer, 0x2000}),
    [](const testing::TestParamInfo<MapRow>& info) { return std::string(info.param.name); });

// The tests below take no row, so they need a fixture without a parameter; TEST_F can't supply one
// to ModuleMap.
class Modules : public FlashTest {};

// Walks every number from 0 to 36 instead of sampling, so a module that slips into the flat set is
// caught and named by the streamed number.
TEST_F(Modules, AFlatDeviceWithoutTransitionHasOnlyTheShadowRamOptionRomAndBank) {
    OpenFlash(FlatImage(), kSecondMac);
    for (VEK_FLASH_MODULE module = 0; module <= 36; ++module) {
        const bool expected = module == 0 || module == 7 || module == 14;
        EXPECT_EQ(_VekToskIsFlashModuleSupported(handle_, module), expected ? TRUE : FALSE) << module;
    }
}

// The PHY image (module 9) is on three boards only; the 0x15FF keeps it
// behind another pointer word, twice the size, and stages it in FPA area 33
// where the others use 31.
TEST_F(Modules, ThePhyImageOfThe15FFHasItsOwnPointerSizeAndFpa) {
    struct Case {
        uint16_t device_id;
        bool supported;
        uint16_t pointer;
        uint32_t size;
        uint32_t fpa;
    };
    // The last row is a board without the PHY image. Its zeros are placeholders that are not
    // compared, since the loop moves on after checking the refusal.
    const Case cases[] = {{0x158A, true, 0x4F, 0x20000, 31}, {0x158B, true, 0x4F, 0x20000, 31},
                          {0x15FF, true, 0x52, 0x40000, 33}, {0x1572, false, 0, 0, 0}};
    OpenFlash(StructuredImage(), kFirstMac);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "device 0x" << std::hex << c.device_id);
        // The device id is changed on the open handle, so support, pointer, size and FPA must all
        // follow the current id and not something worked out when the flash was opened.
        handle_->DeviceId = c.device_id;
        EXPECT_EQ(VekIsFlashModuleSupported(handle_, 9), c.supported ? TRUE : FALSE);
        uint32_t fpa = 0xA5A5A5A5;
        if (!c.supported) {
            // Asking for the FPA area of a module the board lacks must fail with status 1, not
            // fall back to area 31.
            EXPECT_EQ(_VekToskGetModuleFpaType(handle_, 9, &fpa), 1u);
            continue;
        }
        uint16_t pointer = 0xA5A5;
        ASSERT_EQ(VekGetFlashModulePointerOffset(handle_, 9, &pointer), VEK_SUCCESS);
        EXPECT_EQ(pointer, c.pointer);
        uint32_t size = 0xA5A5A5A5;
        ASSERT_EQ(VekGetFlashModuleSize(handle_, 9, &size), VEK_SUCCESS);
        EXPECT_EQ(size, c.size);
        ASSERT_EQ(_VekToskGetModuleFpaType(handle_, 9, &fpa), VEK_SUCCESS);
        EXPECT_EQ(fpa, c.fpa);
    }
}

TEST_F(Modules, PointerWordsGiveSectorOrWordOffsetsInTheFlash) {
    FlashImage image = StructuredImage();
    // The top bit selects the unit. With it set, the other bits count sectors: 0x8003 is 3 *
    // 0x1000 = 0x3000. With it clear, the value counts 16-bit words: 0x0400 is 0x400 * 2 = 0x800.
    // Word 0x09 belongs to module 3 and word 0x0E to module 5.
    image.SetWords(0x09, 0x8003);
    image.SetWords(0x0E, 0x0400);
    OpenFlash(image, kFirstMac);
    uint32_t offset = 0xA5A5A5A5;
    ASSERT_EQ(VekGetFlashModuleOffset(handle_, 3, &offset), VEK_SUCCESS);
    EXPECT_EQ(offset, 0x3000u);
    offset = 0xA5A5A5A5;
    ASSERT_EQ(VekGetFlashModuleOffset(handle_, 5, &offset), VEK_SUCCESS);
    EXPECT_EQ(offset, 0x800u);
}

TEST_F(Modules, TheShadowRamModuleLiesInTheFirstValidBank) {
    FlashImage image = StructuredImage();
    // 0x00C0 doesn't count as valid, so the second bank, at 0x10000, must be chosen.
    image.SetControl(0, 0x00C0);
    OpenFlash(image, kFirstMac);
    // The control word also exists in the device's shadow RAM. Both copies are made invalid so
    // that they agree.
    device_->config().shadow_ram[0] = 0x00C0;
    uint32_t offset = 0xA5A5A5A5;
    ASSERT_EQ(VekGetFlashModuleOffset(handle_, 0, &offset), VEK_SUCCESS);
    EXPECT_EQ(offset, 0x10000u);
}

TEST_F(Modules, ImageModulesComeFromTheirPointerWords) {
    FlashImage image = StructuredImage();
    image.SetWords(0x09, 0x8003);
    image.SetWords(0x0E, 0x0400);
    OpenFlash(image, kFirstMac);
    uint8_t* data = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(VekGetModuleFromComboImage(handle_, 3, image.bytes.data(), 0x400000, &data, &size), VEK_SUCCESS);
    // The result points into the caller's buffer and is not a copy, so it lives only as long as
    // the image does.
    EXPECT_EQ(data, image.bytes.data() + 0x3000);
    EXPECT_EQ(size, 0x2000u);
    ASSERT_EQ(VekGetModuleFromComboImage(handle_, 5, image.bytes.data(), 0x400000, &data, &size), VEK_SUCCESS);
    EXPECT_EQ(data, image.bytes.data() + 0x800);
    // A bad first bank: the second one's pointers count.
    image.SetControl(0, 0x0080);
    // Only the second bank gets the new pointer. The first still says 0x8003, so an answer of
    // 0x5000 proves which bank was read.
    image.SetWord(0x09, 0x8005, 1);
    ASSERT_EQ(VekGetModuleFromComboImage(handle_, 3, image.bytes.data(), 0x400000, &data, &size), VEK_SUCCESS);
    EXPECT_EQ(data, image.bytes.data() + 0x5000);
    // Module 36 is supported on a device like this but has no pointer word, so there is nothing in
    // the image to locate it by.
    EXPECT_EQ(VekGetModuleFromComboImage(handle_, 36, image.bytes.data(), 0x400000, &data, &size),
              VEK_FEATURE_NOT_SUPPORTED_IN_MODE);
}

TEST_F(Modules, TheNvmBankOfAnImageWithBitFiveComesFromItsSecondCopy) {
    FlashImage image = FlatImage();
    OpenFlash(image, kSecondMac);
    // Changed after opening: the bit is set in the image handed over and not in the device's
    // flash, so the choice of copy must come from the image.
    image.SetControl(0, kValid | kFlat | kSecondCopy);
    uint8_t* data = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(VekGetModuleFromComboImage(handle_, 14, image.bytes.data(), 0x400000, &data, &size), VEK_SUCCESS);
    // The second copy follows the first directly, one bank size (0x10000) further on.
    EXPECT_EQ(data, image.bytes.data() + 0x200000 + 0x10000);
    EXPECT_EQ(size, 0x10000u);
    // The second copy must lie in the image too, not only the first.
    std::vector<uint8_t> shorter(image.bytes.begin(), image.bytes.begin() + 0x218000);
    // The length 0x218000 holds the whole first copy, which ends at 0x210000, but cuts the second,
    // which ends at 0x220000.
    EXPECT_EQ(VekGetModuleFromComboImage(handle_, 14, shorter.data(), 0x218000, &data, &size), VEK_FLASH_IMAGE_BAD);
    // With the bit clear again, the same image must give the first copy.
    image.SetControl(0, kValid | kFlat);
    ASSERT_EQ(VekGetModuleFromComboImage(handle_, 14, image.bytes.data(), 0x400000, &data, &size), VEK_SUCCESS);
    EXPECT_EQ(data, image.bytes.data() + 0x200000);
}

// Images are outside input: bad banks, pointers and lengths are refused
// before a byte past the image is touched.
TEST_F(Modules, ImageBoundsAreCheckedBeforeUse) {
    FlashImage image = StructuredImage();
    OpenFlash(image, kFirstMac);
    uint8_t* data = nullptr;
    uint32_t size = 0;
    struct Case {
        const char* name;
        uint32_t length;
        uint16_t control0, control1;
        uint16_t pointer;
        VEK_STATUS expected;
    };
    // Pointer 0x83E4 is sector 0x3E4, so module 3 runs from 0x3E4000 for 0x2000 bytes up to
    // 0x3E6000. A length of 0x3E6000 just fits, 0x3E5000 cuts the module, and 0x3E0000 ends before
    // it starts, which gives status 1 instead. A length of 0x10001 leaves one byte of the second
    // bank's two-byte control word, so that bank can't be read and the invalid first one leaves
    // nothing to use.
    const Case cases[] = {
        {"both banks invalid", 0x400000, 0x0080, 0x00C0, 0x83E4, VEK_FLASH_IMAGE_BAD},
        {"short image, first bank invalid", 0x10001, 0x0000, kValid, 0x83E4, VEK_FLASH_IMAGE_BAD},
        {"absent module", 0x400000, kValid, kValid, 0xFFFF, VEK_FLASH_INDEX_OUT_OF_RANGE},
        {"absent module, 0x7FFF", 0x400000, kValid, kValid, 0x7FFF, VEK_FLASH_INDEX_OUT_OF_RANGE},
        {"module starts past the image", 0x3E0000, kValid, kValid, 0x83E4, 1},
        {"module ends past the image", 0x3E5000, kValid, kValid, 0x83E4, VEK_FLASH_IMAGE_BAD},
        {"module ends at the image's end", 0x3E6000, kValid, kValid, 0x83E4, VEK_SUCCESS},
    };
    for (const Case& c : cases) {
        image.SetControl(0, c.control0);
        image.SetControl(1, c.control1);
        // Both 0xFFFF and 0x7FFF mean that there is no module. They must be recognised before the
        // value is turned into an offset.
        image.SetWords(0x09, c.pointer);
        // The image is handed over as exactly `length` bytes.
        std::vector<uint8_t> bytes(image.bytes.begin(), image.bytes.begin() + c.length);
        EXPECT_EQ(VekGetModuleFromComboImage(handle_, 3, bytes.data(), c.length, &data, &size), c.expected) << c.name;
    }
}

TEST_F(Modules, BothBanksInvalidIsRefusedBeforeAnyModuleIsLocated) {
    FlashImage image = StructuredImage();
    OpenFlash(image, kFirstMac);
    image.SetControl(0, 0x0080);
    image.SetControl(1, 0x0000);
    // Counted after opening, because opening may read the flash itself. If the count is the same
    // after the call, the image was refused before the device was asked for anything.
    const size_t reads = Commands(0x0701).size();
    EXPECT_EQ(VekValidateImageForUpdate(handle_, 255, image.bytes.data(), 0x400000), VEK_FLASH_IMAGE_BAD);
    EXPECT_EQ(Commands(0x0701).size(), reads);
}

TEST_F(Modules, AnImageLikeTheFlashPassesEveryCheck) {
    FlashImage image = StructuredImage();
    OpenFlash(image, kFirstMac);
    EXPECT_EQ(VekValidateImageForUpdate(handle_, 255, image.bytes.data(), 0x400000), VEK_SUCCESS);
    // Success alone could also come from checks that were skipped. At least one read through
    // pointer word 0x0B shows that the EMP image in the flash was really consulted.
    EXPECT_GT(ModuleCommands(0x0701, 0x0B), 0u);
}

// `field` is a byte offset from the start of the EMP image, and `flag` is the bit of the check
// mask that turns on the comparison of that field.
struct HeaderChange {
    const char* name;
    uint32_t field;
    uint32_t flag;
};

// Each field is tested in both directions: its own flag alone must refuse the image, and all flags
// but its own must accept it. For the module size that is 0x08 and then 0xF7. This ties each field
// to exactly one bit of the mask.
TEST_F(Modules, EachCheckedHeaderFieldThatDiffersIsRefused) {
    FlashImage image = StructuredImage();
    OpenFlash(image, kFirstMac);
    const HeaderChange changes[] = {
        {"LAD module id", 60, 0x04}, {"module size", 24, 0x08}, {"device id", 644, 0x10}, {"key", 128 + 259, 0x20}};
    for (const HeaderChange& change : changes) {
        FlashImage other = image;
        // A single flipped bit is enough, and the fresh copy made for each round keeps the earlier
        // changes out.
        other.bytes[kEmpAt + change.field] ^= 0x01;
        EXPECT_EQ(VekValidateImageForUpdate(handle_, change.flag, other.bytes.data(), 0x400000), VEK_FLASH_IMAGE_BAD)
            << change.name;
        EXPECT_EQ(VekValidateImageForUpdate(handle_, 0xFF & ~change.flag, other.bytes.data(), 0x400000), VEK_SUCCESS)
            << change.name;
    }
    FlashImage other = image;
    // Word 0x47 is the size word behind pointer word 0x46. This difference lies outside the EMP
    // header and is covered by flag 0x02.
    other.SetWords(0x47, 3);  // FPA 30 sized differently
    EXPECT_EQ(VekValidateImageForUpdate(handle_, 0x02, other.bytes.data(), 0x400000), VEK_FLASH_IMAGE_BAD);
}

TEST_F(Modules, ALowerSecurityRevisionIsRefusedUnlessTheFirmwareDisabledTheCheck) {
    FlashImage image = StructuredImage();
    Config config;
    OpenFlash(image, kFirstMac, config);
    FlashImage older = image;
    // Byte 40 of the EMP header holds the security revision: 4 is below the flash's and 6 is above
    // it. An equal revision passes too, as the unchanged image shows in the test above.
    older.bytes[kEmpAt + 40] = 4;
    EXPECT_EQ(VekValidateImageForUpdate(handle_, 255, older.bytes.data(), 0x400000), VEK_LOWER_SECURITY_REVISION);
    // A newer revision passes.
    FlashImage newer = image;
    newer.bytes[kEmpAt + 40] = 6;
    EXPECT_EQ(VekValidateImageForUpdate(handle_, 255, newer.bytes.data(), 0x400000), VEK_SUCCESS);
    // The firmware's NVM-management capability, bit 0: the check is off.
    std::array<uint8_t, 32> record = {};
    record[0] = 128;
    record[4] = 0x01;
    // The capability is added while the handle is already open, and the image refused a moment ago
    // now passes. The capability must therefore be looked up during validation, not remembered
    // from opening.
    device_->config().device_capabilities.push_back(record);
    EXPECT_EQ(VekValidateImageForUpdate(handle_, 255, older.bytes.data(), 0x400000), VEK_SUCCESS);
}

TEST_F(Modules, TheBankSwitch) {
    // Bit 5 clear: nothing to do, nothing written.
    OpenFlash(FlatImage(), kSecondMac);
    EXPECT_EQ(_VekToskSwitchNvmBank(handle_), VEK_SUCCESS);
    // These are totals since the start of the test, so opening the device may not send these
    // commands either.
    EXPECT_EQ(Commands(0x0703).size(), 0u);
    EXPECT_EQ(Commands(0x0702).size(), 0u);
}

TEST_F(Modules, BankSwitchRewritesTheBankAndChecksTheControlWord) {
    OpenFlash(FlatImage(kValid | kFlat | kSecondCopy), kSecondMac);
    // Copied before the call, since the switch erases and rewrites this range of the chip.
    const std::vector<uint8_t> bank(Chip().begin() + 0x200000, Chip().begin() + 0x210000);
    ASSERT_EQ(_VekToskSwitchNvmBank(handle_), VEK_SUCCESS);
    // The cleared bit in the shadow RAM is the proof that the switch took place; the bank's
    // contents must come out the same as before.
    EXPECT_EQ(device_->config().shadow_ram[0] & kSecondCopy, 0);
    EXPECT_EQ(std::vector<uint8_t>(Chip().begin() + 0x200000, Chip().begin() + 0x210000), bank);
    // Exactly one erase: the bank is rewritten once, and no other module is erased along the way.
    EXPECT_EQ(device_->module_erases, 1u);
    EXPECT_EQ(block().required_reset, 2u);  // the firmware asked for a reboot (level 1)
}

TEST_F(Modules, ABankSwitchWithoutEffectFails) {
    OpenFlash(FlatImage(kValid | kFlat | kSecondCopy), kSecondMac);
    // The device still takes the commands but leaves the control bit set. The switch must look at
    // the control word afterwards and report a failed write, instead of trusting that the commands
    // succeeded.
    device_->bank_switch_works = false;
    EXPECT_EQ(_VekToskSwitchNvmBank(handle_), VEK_FLASH_WRITE_FAILED);
}

// `type` is the expected output even when the call fails; 0xA5 there means that the output was
// left as it was.
struct UpdateCase {
    const char* name;
    bool device_flat, image_flat, transition_fw;
    uint16_t image_word_16;
    uint32_t type;
    VEK_STATUS expected;
};

class UpdateType : public FlashTest, public testing::WithParamInterface<UpdateCase> {};

// The type comes from the device's layout, the image's layout and whether transition firmware is
// running. The device always has the second MAC, because the first is treated as structured
// whatever its flash holds.
TEST_P(UpdateType, FollowsTheLayoutsAndTheTransitionFirmware) {
    const UpdateCase& c = GetParam();
    OpenFlash(c.device_flat ? FlatImage() : StructuredImage(), kSecondMac);
    device_->transition_firmware = c.transition_fw;
    FlashImage image = c.image_flat ? FlatImage() : StructuredImage();
    // Bit 15 of this image word matters only when both sides are flat and transition firmware
    // runs: clear, the move to flat goes on; set, the image is refused. Without transition
    // firmware the same 0x8000 is an ordinary flat update.
    image.SetWords(0x10, c.image_word_16);
    uint32_t type = 0xA5;
    EXPECT_EQ(_VekToskGetRequiredUpdateType(handle_, &type, image.bytes.data(), 0x400000), c.expected);
    EXPECT_EQ(type, c.type);
}

// Different layouts ask for a conversion towards the image's layout. Equal layouts ask for a plain
// update, unless transition firmware shows that an earlier conversion is unfinished and has to be
// continued.
INSTANTIATE_TEST_SUITE_P(
    Layouts, UpdateType,
    testing::Values(UpdateCase{"StructuredToFlat", false, true, false, 0, TOSK_UPDATE_TO_FLAT, VEK_SUCCESS},
                    UpdateCase{"Flat", true, true, false, 0x8000, TOSK_UPDATE_FLAT, VEK_SUCCESS},
                    UpdateCase{"FlatContinued", true, true, true, 0, TOSK_UPDATE_TO_FLAT, VEK_SUCCESS},
                    UpdateCase{"FlatWhileGoingStructured", true, true, true, 0x8000, 0xA5, VEK_FLASH_IMAGE_BAD},
                    UpdateCase{"FlatToStructured", true, false, false, 0, TOSK_UPDATE_TO_STRUCTURED, VEK_SUCCESS},
                    UpdateCase{"StructuredContinued", false, false, true, 0, TOSK_UPDATE_TO_STRUCTURED, VEK_SUCCESS},
                    UpdateCase{"Structured", false, false, false, 0, TOSK_UPDATE_STRUCTURED, VEK_SUCCESS}),
    [](const testing::TestParamInfo<UpdateCase>& info) { return std::string(info.param.name); });

TEST_F(Modules, TheFirstMacIsAlwaysStructured) {
    OpenFlash(FlatImage(), kFirstMac);
    // Starts as TRUE so that the expected FALSE must have been written by the call.
    BOOLEAN flat = TRUE;
    ASSERT_EQ(_VekToskIsFlatNvm(handle_, &flat, nullptr, 0), VEK_SUCCESS);
    EXPECT_FALSE(flat);
    uint32_t type = 0;
    // The image is flat as well, yet the MAC code decides. The temporary image lives until the
    // call has returned, so its data pointer stays valid for the call.
    ASSERT_EQ(_VekToskGetRequiredUpdateType(handle_, &type, FlatImage().bytes.data(), 0x400000), VEK_SUCCESS);
    EXPECT_EQ(type, TOSK_UPDATE_STRUCTURED);
}

TEST_F(Modules, TheFlashFirmwareVersionComesFromTheEmpHeaderOnStructuredNvm) {
    OpenFlash(StructuredImage(), kFirstMac);
    uint32_t version = 0;
    ASSERT_EQ(_VekToskGetFlashFwVersion(handle_, &version), VEK_SUCCESS);
    // The major version is in the upper 16 bits and the minor in the lower, so this is 6.2, which
    // is above the 5.x limit for module 36.
    EXPECT_EQ(version, 0x00060002u);
    // The read-only update module needs firmware above 5.x.
    EXPECT_TRUE(VekIsFlashModuleSupported(handle_, 36));
}

TEST_F(Modules, AnImagesFirmwareVersionComesFromItsEmpHeader) {
    OpenFlash(StructuredImage(), kFirstMac);
    FlashImage image = StructuredImage();
    SignedHeader header;
    header.module_size = kEmpSize;
    // Differs from the 0x00060002 in the flash, so a version taken from the device by mistake
    // would show.
    header.emp_version = 0x00090004;
    image.WriteHeader(kEmpAt, header);
    uint32_t version = 0x5A5A5A5A;
    ASSERT_EQ(_VekToskGetFlashFwVersionFromImage(handle_, image.bytes.data(), 0x400000, &version), VEK_SUCCESS);
    EXPECT_EQ(version, 0x00090004u);
    // An image that ends inside the EMP image, and one without a valid bank.
    version = 0x5A5A5A5A;
    // The 0x1000 bytes left of the EMP image would be enough to reach its version field, but the
    // whole module has to lie inside the image.
    EXPECT_EQ(_VekToskGetFlashFwVersionFromImage(handle_, image.bytes.data(), kEmpAt + 0x1000, &version),
              VEK_FLASH_IMAGE_BAD);
    image.SetControl(0, 0x80);
    image.SetControl(1, 0x80);
    EXPECT_EQ(_VekToskGetFlashFwVersionFromImage(handle_, image.bytes.data(), 0x400000, &version),
              VEK_FLASH_IMAGE_BAD);
    // Neither failure may touch the output.
    EXPECT_EQ(version, 0x5A5A5A5Au);
}

TEST_F(Modules, TheFlashFirmwareVersionComesFromTheHandshakeOnFlatNvm) {
    OpenFlash(FlatImage(), kSecondMac);
    uint32_t version = 0;
    ASSERT_EQ(_VekToskGetFlashFwVersion(handle_, &version), VEK_SUCCESS);
    // Differs from the 6.2 of the structured image's header, so the source of the number can be
    // told apart.
    EXPECT_EQ(version, 0x00070001u);
}

TEST_F(Modules, SizesFromAnImageComeFromItsOwnSizeWords) {
    FlashImage image = FlatImage();
    OpenFlash(image, kSecondMac);
    // Changed after opening: the device still has 0x10 sectors for module 14, so 0x21000 can only
    // come from the image.
    image.SetWords(0x43, 0x21);
    // Word 0x47 occupies bytes 0x8E and 0x8F. The length of 0x8F used below therefore cuts it in
    // half, and the size must be refused with status 1.
    image.SetWords(0x47, 0x03);
    uint32_t size = 0;
    ASSERT_EQ(VekGetFlashModuleSizeFromBuffer(handle_, 14, image.bytes.data(), 0x400000, &size), VEK_SUCCESS);
    EXPECT_EQ(size, 0x21000u);
    ASSERT_EQ(VekGetFlashModuleSizeFromBuffer(handle_, 30, image.bytes.data(), 0x400000, &size), VEK_SUCCESS);
    EXPECT_EQ(size, 0x3000u);
    // A size word past the image's end.
    EXPECT_EQ(VekGetFlashModuleSizeFromBuffer(handle_, 30, image.bytes.data(), 0x8F, &size), 1u);
    // Other modules: the device's size.
    ASSERT_EQ(VekGetFlashModuleSizeFromBuffer(handle_, 7, image.bytes.data(), 0x400000, &size), VEK_SUCCESS);
    EXPECT_EQ(size, 0x10000u);
}

TEST_F(Modules, PointerWordsByMacCodeAndFirmwareVersion) {
    OpenFlash(StructuredImage(), kFirstMac);
    struct Case {
        uint32_t mac, version, word;
        BOOLEAN pointer;
    };
    // Whether a word is a pointer depends on MAC code and firmware version together. On the first
    // MAC, word 0x44 becomes one between 0x40016 and 0x40017, while word 0x03 is one there but not
    // on the second MAC.
    const Case cases[] = {
        {kFirstMac, 0x40016, 0x44, FALSE}, {kFirstMac, 0x40017, 0x44, TRUE}, {kFirstMac, 0x40016, 0x4D, FALSE},
        {kFirstMac, 0x40016, 0x03, TRUE},  {kSecondMac, 0x40016, 0x03, FALSE}, {kSecondMac, 0x10000, 0x4D, TRUE},
        {kFirstMac, 0x50000, 0x0B, TRUE},  {kFirstMac, 0x50000, 0x10, FALSE},
    };
    for (const Case& c : cases) {
        // The MAC code is switched on the open handle, so one device serves all the rows.
        handle_->MacType = c.mac;
        EXPECT_EQ(_VekToskIsFlashModulePointer(handle_, c.version, c.word), c.pointer)
            << std::hex << c.mac << " " << c.version << " " << c.word;
    }
}

TEST_F(Modules, AdaptiveNvmNeedsANewMapAndAllThreeWords) {
    FlashImage image = StructuredImage();
    // These three words are set before opening, so the flash and the image both hold them. Later
    // only the map version tells the two apart.
    image.SetWords(0x4D, 0x8123);
    image.SetWords(0x49, 0x0456);
    image.SetWords(0x4E, 0x8789);
    OpenFlash(image, kFirstMac);
    // Raises the map version in the image alone; the device keeps 0x2011.
    image.SetWords(0x29, 0x2024);
    // Both flags start as the opposite of what the first call should give, so each must have been
    // written.
    BOOLEAN in_image = FALSE;
    BOOLEAN in_flash = TRUE;
    ASSERT_EQ(_VekToskIsAdaptiveNvmEnabled(handle_, image.bytes.data(), 0x400000, &in_image, &in_flash), VEK_SUCCESS);
    EXPECT_TRUE(in_image);
    EXPECT_FALSE(in_flash);  // the device's map 0x2011 is too old
    // Changing the device's map version is enough to turn the second flag, without reopening,
    // since the three words are already in its flash.
    device_->config().shadow_ram[0x29] = 0x2024;
    ASSERT_EQ(_VekToskIsAdaptiveNvmEnabled(handle_, image.bytes.data(), 0x400000, &in_image, &in_flash), VEK_SUCCESS);
    EXPECT_TRUE(in_flash);
    // One erased word out of three switches the feature off, even with a new enough map.
    image.SetWords(0x49, 0xFFFF);
    ASSERT_EQ(_VekToskIsAdaptiveNvmEnabled(handle_, image.bytes.data(), 0x400000, &in_image, &in_flash), VEK_SUCCESS);
    EXPECT_FALSE(in_image);
}

}  // namespace test_module_map_cases
