// NVM modules, banks and whole images in the switch's flash.
#include <cstring>

#include "switchhost_nvm_fixture.h"

namespace switchhost_nvm_test {
namespace {

constexpr uint8_t kOtherMac[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x00};

// Low byte first: 0xBA followed by 0x45 gives 0x45BA. at + 1 must lie inside the vector.
uint16_t Word16(const std::vector<uint8_t>& bytes, size_t at) { return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8); }

// Offsets count from the start of module 23, not of the flash, so callers allow for its 0x1000.
// Both ends are inclusive: 8 to 79 is 72 bytes, 92 to 123 is 32, and 80 to 91 belongs to neither.
bool InMacRange(uint32_t offset) { return (offset >= 8 && offset <= 79) || (offset >= 92 && offset <= 123); }

TEST_F(SwitchNvmTest, TheBaseConfigurationLocatesTheModules) {
    OpenFlash("");
    uint32_t offset = 0;
    uint32_t size = 0;
    ASSERT_EQ(VekGetFlashModuleOffset(handle_, 23, &offset), VEK_SUCCESS);
    ASSERT_EQ(VekGetFlashModuleSize(handle_, 23, &size), VEK_SUCCESS);
    EXPECT_EQ(offset, 0x1000u);
    EXPECT_EQ(size, 8192u);
    EXPECT_TRUE(VekIsFlashModuleSupported(handle_, 28));
    EXPECT_FALSE(VekIsFlashModuleSupported(handle_, 27));
    EXPECT_EQ(VekValidateEepromChecksum(handle_), VEK_SUCCESS);
    uint32_t etrack = 0;
    EXPECT_EQ(VekReadETrackId(handle_, &etrack), VEK_SUCCESS);
    EXPECT_EQ(etrack, 0x80345678u);

    // Bytes 13 to 15 are module 23's offset, low byte first (00 10 00 for 0x1000). All ones, the
    // erased state, is reported as an empty region rather than a bad pointer.
    Array()[13] = Array()[14] = Array()[15] = 0xFF;
    EXPECT_EQ(VekGetFlashModuleOffset(handle_, 23, &offset), VEK_FLASH_REGION_EMPTY);
    // Byte 16 is module 24's size in 4 KB sectors. Erased, it is reported as corrupted pointers,
    // unlike the erased offset above.
    Array()[16] = 0xFF;
    EXPECT_EQ(VekGetFlashModuleSize(handle_, 24, &size), VEK_SHADOW_RAM_POINTERS_CORRUPTED);
}

TEST_F(SwitchNvmTest, ChecksumsSubtractTheBaseAndAVersionComesFromBytesFiveToSeven) {
    OpenFlash("");
    const std::vector<uint8_t> zeros(126, 0);
    uint16_t checksum = 0;
    // The sum of zeros is 0, and 0 - 0x4546 in 16 bits is 0xBABA. Module 22 is summed over its
    // first 126 bytes, so 125 are too few and are refused.
    ASSERT_EQ(_VekDrellCalculateModuleChecksum(handle_, 22, zeros.data(), 126, &checksum), VEK_SUCCESS);
    EXPECT_EQ(checksum, 0xBABA);
    EXPECT_EQ(_VekDrellCalculateModuleChecksum(handle_, 22, zeros.data(), 125, &checksum), VEK_FLASH_IMAGE_BAD);

    // These go to bytes 4 to 7. The text takes byte 6, byte 7 and then byte 5 in hex digits: 0x10,
    // 0x20 and 0x03 give 10.20.3, the last without its leading zero.
    const uint8_t version[4] = {0x00, 0x03, 0x10, 0x20};
    std::copy(version, version + 4, Array().begin() + 4);
    char text[64];
    std::memset(text, 'x', sizeof(text));
    ASSERT_EQ(VekGetEepromVersion(handle_, text), VEK_SUCCESS);
    EXPECT_STREQ(text, "10.20.3");
}

TEST_F(SwitchNvmTest, TheActiveBankIsNeverOverwrittenAndWritingTheOtherMakesItActive) {
    OpenFlash("");
    std::vector<uint8_t> bank = Pattern(8192, 0x44);
    // Module 26 is bank A at 0x4000, active in the fresh flash; module 25 is bank B at 0x6000.
    EXPECT_EQ(VekUpdateFlashModule(handle_, 26, bank.data(), 8192), VEK_FLASH_WRITE_FAILED);
    EXPECT_NE(Array()[0x4000], bank[0]);

    ASSERT_EQ(VekUpdateFlashModule(handle_, 25, bank.data(), 8192), VEK_SUCCESS);
    EXPECT_TRUE(std::equal(bank.begin(), bank.end(), Array().begin() + 0x6000));
    // Bit 0 of byte 11 names the active bank, 1 for B, and bytes 1 to 3 hold its offset low byte
    // first: 00 60 00 is 0x6000. The two must change together.
    EXPECT_EQ(Array()[11] & 1, 1);
    EXPECT_EQ(Array()[1], 0x00);
    EXPECT_EQ(Array()[2], 0x60);
    EXPECT_EQ(Array()[3], 0x00);
    // Module 22's checksum now counts bank B.
    EXPECT_EQ(VekValidateEepromChecksum(handle_), VEK_SUCCESS);
    // Summed from the flash after the update, because bytes 2 and 11 are among the 126 summed
    // bytes and have just changed. The new active bank is added, then 0x4546 taken off.
    uint16_t expected = 0;
    for (size_t i = 0; i < 126; ++i) expected = static_cast<uint16_t>(expected + Array()[i]);
    for (uint8_t b : bank) expected = static_cast<uint16_t>(expected + b);
    EXPECT_EQ(Word16(Array(), 126), static_cast<uint16_t>(expected - 0x4546));
    // Now bank B is the one kept.
    EXPECT_EQ(VekUpdateFlashModule(handle_, 25, bank.data(), 8192), VEK_FLASH_WRITE_FAILED);
}

TEST_F(SwitchNvmTest, PartialModuleReadsAndUpdatesStayInsideTheModule) {
    OpenFlash("");
    std::vector<uint8_t> buffer(100, 0x5A);
    // Module 22 ends at 4096, so 6 bytes exist from offset 4090 and the other 94 come back as
    // 0xFF. The 0x5A fill shows that the call wrote them.
    ASSERT_EQ(VekReadFlashModule(handle_, 22, 4090, buffer.data(), 100), VEK_SUCCESS);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 6, Array().begin() + 4090));
    EXPECT_TRUE(std::all_of(buffer.begin() + 6, buffer.end(), [](uint8_t b) { return b == 0xFF; }));

    // A part of module 24 is written into the module; its checksum follows.
    std::vector<uint8_t> part = Pattern(16, 0x61);
    ASSERT_EQ(_VekDrellUpdateFlashModule(handle_, 24, 0x100, part.data(), 16), VEK_SUCCESS);
    EXPECT_TRUE(std::equal(part.begin(), part.end(), Array().begin() + 0x3100));
    EXPECT_EQ(VekValidateEepromChecksum(handle_), VEK_SUCCESS);
    // 4090 + 16 = 4106 passes the module's 4096 bytes. Where a read is cut short and padded, an
    // update is refused.
    EXPECT_EQ(_VekDrellUpdateFlashModule(handle_, 24, 4090, part.data(), 16), VEK_FLASH_IMAGE_BAD);
}

// A Base Configuration gets the flash's layout (active bank, its offset and
// the modules' pointers) in the module's copy: the caller's data stays as
// given, and a piece at offset 0 shorter than the pointers has nothing
// written past its end.
TEST_F(SwitchNvmTest, ABaseConfigurationKeepsTheFlashLayoutWithoutTouchingTheCallersData) {
    OpenFlash("");
    const std::vector<uint8_t> flash = Array();
    // The flash's module with another layout and one more byte changed.
    std::vector<uint8_t> base(flash.begin(), flash.begin() + 4096);
    // Byte 2 belongs to the active bank's offset and byte 14 to module 23's pointer, so these two
    // changes must not reach the flash. Byte 40 is ordinary content and must.
    base[2] ^= 0x10;
    base[14] ^= 0x20;
    base[40] ^= 0x5A;
    const std::vector<uint8_t> given = base;
    ASSERT_EQ(VekUpdateFlashModule(handle_, 22, base.data(), 4096), VEK_SUCCESS) << Log();
    EXPECT_EQ(base, given);
    for (uint32_t b : {1u, 2u, 3u, 13u, 14u, 15u}) EXPECT_EQ(Array()[b], flash[b]) << b;
    EXPECT_EQ(Array()[11] & 1, flash[11] & 1);
    EXPECT_EQ(Array()[40], given[40]);

    // Eight of the forty bytes are passed as the piece; the 32 bytes of 0xEE behind them are a
    // guard. The module pointers start at byte 13, so patching them in place without a length
    // check would show there.
    std::vector<uint8_t> piece(40, 0xEE);
    std::vector<uint8_t> short_given(flash.begin(), flash.begin() + 8);
    short_given[0] ^= 0x3C;
    short_given[1] ^= 0x01;
    std::copy(short_given.begin(), short_given.end(), piece.begin());
    (void)_VekDrellUpdateFlashModule(handle_, 22, 0, piece.data(), 8);
    EXPECT_TRUE(std::equal(short_given.begin(), short_given.end(), piece.begin()));
    EXPECT_TRUE(std::all_of(piece.begin() + 8, piece.end(), [](uint8_t b) { return b == 0xEE; }));
}

TEST_F(SwitchNvmTest, ModulesAreFoundInAnImageOnlyInsideIt) {
    OpenFlash("");
    std::vector<uint8_t> image = sim::switchhost::NvmImage(0x8000, kOtherMac);
    uint8_t* start = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(VekGetModuleFromComboImage(handle_, 22, image.data(), 4096, &start, &size), VEK_SUCCESS);
    EXPECT_EQ(size, 4096u);
    EXPECT_EQ(VekGetModuleFromComboImage(handle_, 22, image.data(), 4095, &start, &size), VEK_FLASH_IMAGE_BAD);
    ASSERT_EQ(VekGetModuleFromComboImage(handle_, 26, image.data(), 0x8000, &start, &size), VEK_SUCCESS);
    EXPECT_EQ(start, image.data() + 0x4000);
    // Bank B running past the end, and module 23 there, refuse the image.
    EXPECT_EQ(VekGetModuleFromComboImage(handle_, 25, image.data(), 0x7000, &start, &size), VEK_FLASH_IMAGE_BAD);
    image[14] = 0x70;  // module 23 at 0x7000: its 8 KB end past the image
    EXPECT_EQ(_VekDrellPreserveMacAddresses(handle_, image.data(), 0x8000), VEK_FLASH_IMAGE_BAD);
    // An offset of zero counts as an empty region, as all ones does.
    image[13] = image[14] = image[15] = 0;
    EXPECT_EQ(_VekDrellPreserveMacAddresses(handle_, image.data(), 0x8000), VEK_FLASH_REGION_EMPTY);

    image = sim::switchhost::NvmImage(0x8000, kOtherMac);
    EXPECT_EQ(VekValidateImageForUpdate(handle_, 0, image.data(), 0x8000), VEK_SUCCESS);
    image[11] = 1;
    EXPECT_EQ(VekValidateImageForUpdate(handle_, 0, image.data(), 0x8000), VEK_FLASH_IMAGE_BAD);
    image[11] = 0;
    // Byte 11 is put back first, so the failure here comes from module 24: the flipped bit moves
    // its sum by 0x40 while the checksum stored at 0x3004 stays.
    image[0x3010] ^= 0x40;
    EXPECT_EQ(VekValidateImageForUpdate(handle_, 0, image.data(), 0x8000), VEK_FLASH_IMAGE_BAD);
}

TEST_F(SwitchNvmTest, VerifyingTheActiveBankNamesIt) {
    OpenFlash("", kOpenFlash, 0x80000);
    std::vector<uint8_t> image(Array().begin(), Array().begin() + 0x8000);
    uint32_t offset = 0xFFFF;
    EXPECT_EQ(VekVerifyNvmModule(handle_, image.data(), 0x8000, 28, &offset, nullptr), VEK_SUCCESS);
    EXPECT_TRUE(Logged("Warning - verification will be done on currently active module Bank A\n"));
    image[0x4000 + 0x123] ^= 0x01;
    EXPECT_EQ(VekVerifyNvmModule(handle_, image.data(), 0x8000, 28, &offset, nullptr), VEK_FLASH_IMAGE_BAD);
    // Counted from the start of the module: 0x123, not 0x4123.
    EXPECT_EQ(offset, 0x123u);

    // The image's module 24 is two sectors where the flash's is one: the
    // first sector matches, the first byte past the flash module differs.
    image[0x4000 + 0x123] ^= 0x01;
    image[16] = 2;
    offset = 0xFFFF;
    EXPECT_EQ(VekVerifyNvmModule(handle_, image.data(), 0x8000, 24, &offset, nullptr), VEK_FLASH_IMAGE_BAD);
    EXPECT_EQ(offset, 0x1000u);
}

struct SharedCase {
    uint32_t flags;
    // False when the flags let the image's addresses replace the adapter's, as 0x2 does here.
    bool keeps_mac;
    // False when the flags leave module 24 as it was, as 0x10 does.
    bool writes_24;
};

TEST_F(SwitchNvmTest, TheSharedUpdateKeepsTheAdaptersMacAddressesAndVerifies) {
    const SharedCase cases[] = {{0x0, true, true}, {0x2, false, true}, {0x10, true, false}};
    for (const SharedCase& c : cases) {
        SCOPED_TRACE(c.flags);
        OpenFlash("");
        const std::vector<uint8_t> before(Array().begin(), Array().begin() + 0x8000);
        std::vector<uint8_t> image = sim::switchhost::NvmImage(0x8000, kOtherMac);
        // Contents that differ from the flash's in every module.
        for (uint32_t at : {0x200u, 0x1200u, 0x3200u, 0x4200u, 0x6200u}) image[at] = 0xC3;
        for (uint32_t module : {0x1000u, 0x3000u}) {
            // Checksums the image keeps valid.
            uint16_t sum = 0;
            // Module 23 is 8 KB with its checksum at byte 4094, module 24 is 4 KB with it at byte
            // 4. A checksum's own two bytes are left out of its sum.
            const uint32_t bytes = module == 0x1000 ? 8192 : 4096;
            const uint32_t skip = module == 0x1000 ? 4094 : 4;
            for (uint32_t i = 0; i < bytes; ++i) {
                if (i != skip && i != skip + 1) sum = static_cast<uint16_t>(sum + image[module + i]);
            }
            // sum - 0x4546 is an int and may be negative; the casts keep its low 16 bits. For a
            // sum of 0 both bytes are 0xBA.
            image[module + skip] = static_cast<uint8_t>(sum - 0x4546);
            image[module + skip + 1] = static_cast<uint8_t>((sum - 0x4546) >> 8);
        }
        uint16_t base = 0;
        // Module 22's checksum covers its first 126 bytes and the whole active bank, so it is made
        // after 0x4200 has been changed. The change at 0x200 lies outside it.
        for (uint32_t i = 0; i < 126; ++i) base = static_cast<uint16_t>(base + image[i]);
        for (uint32_t i = 0; i < 8192; ++i) base = static_cast<uint16_t>(base + image[0x4000 + i]);
        image[126] = static_cast<uint8_t>(base - 0x4546);
        image[127] = static_cast<uint8_t>((base - 0x4546) >> 8);
        // Kept because the call gets the image as writable memory; the checks need the contents as
        // they were given.
        std::vector<uint8_t> original = image;

        ASSERT_EQ(VekWriteSharedFlashImageEx(handle_, image.data(), 0x8000, c.flags, nullptr), VEK_SUCCESS);
        const std::vector<uint8_t>& flash = Array();
        for (uint32_t i = 0; i < 124; ++i) {
            if (!InMacRange(i)) continue;
            EXPECT_EQ(flash[0x1000 + i], c.keeps_mac ? before[0x1000 + i] : original[0x1000 + i]) << i;
        }
        EXPECT_EQ(flash[0x1200], 0xC3);
        EXPECT_EQ(flash[0x3200], c.writes_24 ? 0xC3 : before[0x3200]);
        // Both banks were written; bank A is active again.
        EXPECT_EQ(flash[0x4200], 0xC3);
        EXPECT_EQ(flash[0x6200], 0xC3);
        EXPECT_EQ(flash[11] & 1, 0);
        EXPECT_EQ(VekValidateEepromChecksum(handle_), VEK_SUCCESS);
        uint32_t module = 0;
        uint32_t offset = 0;
        // With flag 0x10 module 24 differs from the image, so verification is left out. With 0x0
        // the flash keeps other addresses than the image has and must still verify: the MAC ranges
        // do not count as differences.
        if (c.writes_24) {
            EXPECT_EQ(VekVerifyNvm(handle_, original.data(), 0x8000, &module, &offset, nullptr), VEK_SUCCESS);
        }
        TearDown();
    }
}

// Each module's checksum as the flash should hold it: its bytes (module 22:
// its first 126 and the active bank's 8 KB) summed, less 0x4546.
struct Checksums {
    uint16_t base;
    uint16_t mac_module;
    uint16_t module24;
};

// Sums the bytes in [from, to) modulo 0x10000 without the two at skip. A skip outside the range
// leaves out nothing, as with 126 for the range 0 to 126.
uint16_t SumOf(const std::vector<uint8_t>& bytes, size_t from, size_t to, size_t skip) {
    uint16_t sum = 0;
    for (size_t i = from; i < to; ++i) {
        if (i != skip && i != skip + 1) sum = static_cast<uint16_t>(sum + bytes[i]);
    }
    return sum;
}

Checksums Expected(const std::vector<uint8_t>& flash) {
    // Bank A's range is fixed here, so the result holds while bank A is the active one. The stored
    // checksums are not part of the sums, so it is the same before and after a checksum update.
    return {static_cast<uint16_t>(SumOf(flash, 0, 126, 126) + SumOf(flash, 0x4000, 0x6000, 0) - 0x4546),
            static_cast<uint16_t>(SumOf(flash, 0x1000, 0x3000, 0x1000 + 4094) - 0x4546),
            static_cast<uint16_t>(SumOf(flash, 0x3000, 0x4000, 0x3004) - 0x4546)};
}

void ExpectStoredChecksums(const std::vector<uint8_t>& flash, const Checksums& want) {
    EXPECT_EQ(Word16(flash, 126), want.base);
    EXPECT_EQ(Word16(flash, 0x1000 + 4094), want.mac_module);
    EXPECT_EQ(Word16(flash, 0x3004), want.module24);
}

TEST_F(SwitchNvmTest, TheChecksumUpdateStoresEveryModulesSumAndTouchesNothingElse) {
    OpenFlash("");
    // Contents changed in module 22, module 23 (past its first sector), module
    // 24 and bank A, so that every stored checksum is stale.
    Array()[0x20] ^= 0x5A;
    Array()[0x1800] ^= 0x21;
    Array()[0x3100] ^= 0x33;
    Array()[0x4100] ^= 0x0F;
    const std::vector<uint8_t> before(Array().begin(), Array().begin() + 0x8000);
    const Checksums want = Expected(before);
    // Makes sure the stored sums are stale beforehand; otherwise an update that writes nothing
    // would pass too.
    ASSERT_NE(Word16(before, 126), want.base);
    ASSERT_NE(Word16(before, 0x1000 + 4094), want.mac_module);
    ASSERT_NE(Word16(before, 0x3004), want.module24);
    EXPECT_EQ(VekValidateEepromChecksum(handle_), VEK_FLASH_IMAGE_BAD);

    uint16_t computed = 0;
    // Works from the contents, not the stored field: it must give the new sum while the flash
    // still holds the old one.
    ASSERT_EQ(_VekDrellGetModuleChecksum(handle_, 22, &computed), VEK_SUCCESS);
    EXPECT_EQ(computed, want.base);
    ASSERT_EQ(_VekDrellGetModuleChecksum(handle_, 23, &computed), VEK_SUCCESS);
    EXPECT_EQ(computed, want.mac_module);

    ASSERT_EQ(VekUpdateEepromChecksum(handle_), VEK_SUCCESS);
    ExpectStoredChecksums(Array(), want);
    for (uint32_t i = 0; i < 0x8000; ++i) {
        if (i == 126 || i == 127 || i == 0x1000 + 4094 || i == 0x1000 + 4095 || i == 0x3004 || i == 0x3005) continue;
        ASSERT_EQ(Array()[i], before[i]) << i;
    }
    EXPECT_EQ(VekValidateEepromChecksum(handle_), VEK_SUCCESS);
}

TEST_F(SwitchNvmTest, AChecksumUpdateStopsAtTheFirstModuleItCannotWrite) {
    OpenFlash("flash-fault=erase-fails", kOpenFlash, 0x80000);
    Array()[0x20] ^= 0x5A;
    Array()[0x3100] ^= 0x33;
    const std::vector<uint8_t> before(Array().begin(), Array().begin() + 0x8000);
    EXPECT_EQ(VekUpdateEepromChecksum(handle_), VEK_TIMEOUT);
    EXPECT_TRUE(Logged("Error updating module 22 checksum.\n"));
    EXPECT_FALSE(Logged("Error updating module 23 checksum.\n"));
    EXPECT_TRUE(std::equal(before.begin(), before.end(), Array().begin()));
}

TEST_F(SwitchNvmTest, AWholeImageWriteKeepsTheMacAddressesAndLeavesValidChecksums) {
    struct Case {
        const char* keys;
        uint32_t flash_size;
    } const cases[] = {
        {"", 0x100000},
        {"flash-chip=1F2700 flash-dataflash=512 flash-size=0x400000", 0x400000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        OpenFlash(c.keys, kOpenFlash, 0x80000);
        // The adapter's NVM, also on the data-flash part that comes erased,
        // and programmed bytes behind it.
        const std::vector<uint8_t> nvm = sim::switchhost::NvmImage(0x8000, kPortMac);
        std::copy(nvm.begin(), nvm.begin() + 0x8000, Array().begin());
        // Zeros behind the NVM, because on an erased part 0xFF there would not prove that the
        // write erased it.
        std::fill(Array().begin() + 0x8000, Array().end(), 0x00);
        const std::vector<uint8_t> before(Array().begin(), Array().begin() + 0x8000);
        std::vector<uint8_t> image = sim::switchhost::NvmImage(0x8000, kOtherMac);
        // Contents unlike the flash's in every module: the image's own
        // checksums no longer hold, the written ones must.
        for (uint32_t at : {0x30u, 0x1200u, 0x1900u, 0x3200u, 0x4200u, 0x6200u}) image[at] = 0xC3;
        const std::vector<uint8_t> original = image;
        ASSERT_EQ(VekWriteFlashImage(handle_, image.data(), 0x8000, nullptr), VEK_SUCCESS) << Log();
        const std::vector<uint8_t>& flash = Array();
        for (uint32_t i = 0; i < 0x8000; ++i) {
            if (i == 126 || i == 127 || i == 0x1000 + 4094 || i == 0x1000 + 4095 || i == 0x3004 || i == 0x3005) continue;
            // InMacRange takes offsets within module 23, so the kept bytes are 0x1008 to 0x104F
            // and 0x105C to 0x107B in the flash; the others must equal the image.
            const bool mac = i >= 0x1000 && InMacRange(i - 0x1000);
            ASSERT_EQ(flash[i], mac ? before[i] : original[i]) << i;
        }
        // The rest of the flash was erased.
        EXPECT_TRUE(std::all_of(flash.begin() + 0x8000, flash.begin() + c.flash_size, [](uint8_t b) { return b == 0xFF; }));
        // The expected sums come from the flash as written, since the kept MAC addresses count in
        // module 23's sum and the image has others.
        ExpectStoredChecksums(flash, Expected(std::vector<uint8_t>(flash.begin(), flash.begin() + 0x8000)));
        TearDown();
    }
}

// The ID's bytes are programmed already; its new value must be stored as
// it is, not ANDed into the old one, and the rest of its sector kept.
TEST_F(SwitchNvmTest, TheETrackIdIsWrittenAtByte84LowByteFirstOverTheOldOne) {
    OpenFlash("");
    const std::vector<uint8_t> before(Array().begin(), Array().begin() + 0x1000);
    // The low byte of the ID 0x80345678 in the fresh flash. Programming 0x4D over it without an
    // erase would leave 0x78 & 0x4D = 0x48.
    ASSERT_EQ(Array()[84], 0x78);
    ASSERT_EQ(VekWriteETrackId(handle_, 0x1A2B3C4Du), VEK_SUCCESS);
    EXPECT_EQ(Array()[84], 0x4D);
    EXPECT_EQ(Array()[85], 0x3C);
    EXPECT_EQ(Array()[86], 0x2B);
    EXPECT_EQ(Array()[87], 0x1A);
    // The checksum at 126 is among the bytes that stay, though bytes 84 to 87 count in it: they
    // summed to 0x182 and now to 0xCE. It is stale until VekUpdateEepromChecksum runs.
    for (uint32_t i = 0; i < 0x1000; ++i) {
        if (i < 84 || i > 87) {
            ASSERT_EQ(Array()[i], before[i]) << i;
        }
    }
    uint32_t etrack = 0;
    ASSERT_EQ(VekReadETrackId(handle_, &etrack), VEK_SUCCESS);
    EXPECT_EQ(etrack, 0x1A2B3C4Du);
}

// A sector that will not erase is not programmed: the failure is told.
TEST_F(SwitchNvmTest, AnETrackIdWhoseSectorWillNotEraseIsNotWritten) {
    OpenFlash("flash-fault=erase-fails", kOpenFlash, 0x80000);
    const size_t programs = Chip().programs.size();
    EXPECT_EQ(VekWriteETrackId(handle_, 0x1A2B3C4Du), VEK_TIMEOUT);
    EXPECT_TRUE(Logged("_VekDrellWriteETrackId: Error writing ETrackId: 0x"));
    EXPECT_EQ(Chip().programs.size(), programs);
}

TEST_F(SwitchNvmTest, AFailedEraseLeavesTheImageUnwritten) {
    OpenFlash("flash-fault=erase-fails");
    std::vector<uint8_t> image = sim::switchhost::NvmImage(0x8000, kOtherMac);
    const size_t programs = Chip().programs.size();
    // The image write turns the erase failure into VEK_FLASH_WRITE_FAILED, while the region write
    // below passes on VEK_TIMEOUT. Neither may program anything, so both are held against the same
    // count.
    EXPECT_EQ(VekWriteFlashImageEx(handle_, image.data(), 0x8000, 0x2, nullptr), VEK_FLASH_WRITE_FAILED);
    EXPECT_EQ(Chip().programs.size(), programs);
    EXPECT_EQ(VekWriteFlashRegion(handle_, image.data(), 0x1000, 0x1000, nullptr), VEK_TIMEOUT);
    EXPECT_EQ(Chip().programs.size(), programs);
}

}  // namespace
}  // namespace switchhost_nvm_test
