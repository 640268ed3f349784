// The first 10-gigabit module's claim, lifecycle, registers, flash mapping
// and EEPROM, over the simulated controller, and the utility's rows.
#include "first10g_fixture.h"

namespace first10g_test {
namespace {

// All five devices sit in one machine, on buses 3 to 7. The last one, 0x1049, differs in its ID
// only, so the refusals rest on the ID and not on a different set-up.
TEST_F(First10gTest, FourDevicesAreClaimedAsOneMacTypeAndOthersAreNot) {
    const uint16_t ids[] = {0x1048, 0x109E, 0x1A48, 0x1B48, 0x1049};
    std::string description;
    for (size_t i = 0; i < std::size(ids); ++i) description += First10gLine(static_cast<unsigned>(3 + i), ids[i]);
    Boot(description, false);
    for (size_t i = 0; i < std::size(ids); ++i) {
        const VEK_DEVICE_LOCATION location = Location(static_cast<uint8_t>(3 + i));
        // Preset to a value that neither branch expects, so the lookup must write the type even
        // for the device that is not claimed.
        VEK_MAC_TYPE mac_type = 0xFFFF;
        EXPECT_EQ(_VekBrelGetMacTypeByLocation(&location, &mac_type), VEK_SUCCESS);
        if (ids[i] == 0x1049) {
            EXPECT_FALSE(_VekBrelIsDeviceSupportedByLocation(&location));
            // The one MAC code of the family, whatever the location holds.
            EXPECT_EQ(mac_type, 0x20001u);
            // The module's own entry points are called here, because the refusal to check is the
            // module's: it names the wrong module both for opening and for the branding text.
            VEK_DEVICE device = {};
            VEK_ADAPTER_HANDLE handle = nullptr;
            EXPECT_EQ(_VekBrelInitializeAdapterByLocation(&location, &device, &handle, kOpenEeprom),
                      VEK_WRONG_MODULE_FOR_DEVICE);
            char text[64] = {};
            uint32_t length = sizeof(text);
            EXPECT_EQ(_VekBrelGetBrandingStringByLocation(&location, text, &length), VEK_WRONG_MODULE_FOR_DEVICE);
            continue;
        }
        EXPECT_EQ(mac_type, VEK_MAC_BREL) << std::hex << ids[i];
        // The family has no virtual or special devices: the record stays as given.
        EXPECT_FALSE(VekIsSpecialDevice(&location));
        VEK_DEVICE device;
        // The first and last bytes of the fill pattern are checked afterwards. The call reports
        // success, yet the record must come back as it went in at both ends.
        std::memset(&device, 0x5C, sizeof(device));
        EXPECT_EQ(VekGetModuleDeviceInformation(&location, &device), VEK_SUCCESS);
        EXPECT_EQ(reinterpret_cast<const uint8_t*>(&device)[0], 0x5C);
        EXPECT_EQ(reinterpret_cast<const uint8_t*>(&device)[sizeof(device) - 1], 0x5C);
        VEK_ADAPTER_HANDLE handle = nullptr;
        ASSERT_EQ(VekInitializeAdapter(location, nullptr, &handle, kOpenEeprom), VEK_SUCCESS);
        EXPECT_EQ(VekGetMacType(handle), VEK_MAC_BREL);
        // The handle is local to the pass and not the fixture's, so it is released here; the
        // fixture would not know of it.
        VekReleaseAdapter(handle);
    }
}

TEST_F(First10gTest, BrandingByIdsCutsToTheBuffer) {
    const VEK_DEVICE_IDS ids = {0x8086, 0x1A48, 0x8086, 0xA11F, 0};
    char text[64] = {};
    uint32_t length = sizeof(text);
    EXPECT_EQ(_VekBrelGetBrandingStringByIds(&ids, text, &length), VEK_SUCCESS);
    EXPECT_STREQ(text, "X110 10 Gigabit SR Dual Port Server Adapter");
    // Five bytes hold "X110" and its terminator. The cut text is still a valid string, and the
    // status tells the caller that it is not the whole one.
    char small[5] = {};
    length = sizeof(small);
    EXPECT_EQ(_VekBrelGetBrandingStringByIds(&ids, small, &length), VEK_NOT_ENOUGH_SPACE);
    EXPECT_STREQ(small, "X110");
    // On a short buffer the length comes back as that of the full text, 43 characters without the
    // terminator, so a caller needs one byte more than this.
    EXPECT_EQ(length, std::strlen(text));
}

TEST_F(First10gTest, OpeningMapsTheRegisterSetAndTheUtilityStartSkipsSetUp) {
    Boot(First10gLine(3), false);
    // Counted before opening because the machine may already hold mappings; opening must add
    // exactly one, the register set.
    const size_t mappings = (*machine_)->physical->LiveMappings();
    ASSERT_EQ(Open(3, kOpenEeprom), VEK_SUCCESS);
    EXPECT_EQ((*machine_)->physical->LiveMappings(), mappings + 1);
    EXPECT_NE(handle_->RegisterSet, nullptr);
    EXPECT_EQ(VekGetAdapterFamily(handle_), 2u);
    // An adapter opened with the EEPROM flag alone starts with success but without being set up:
    // it still counts as stopped, and the transmit control register stays 0.
    EXPECT_EQ(VekStartAdapter(handle_), VEK_SUCCESS);
    EXPECT_EQ(BrelHw(handle_)->adapter_stopped, 1);
    EXPECT_EQ(Register(BREL_TCTL), 0u);
}

TEST_F(First10gTest, RegistersStayInsideTheWindowOnBothPaths) {
    Boot(First10gLine(3), false);
    ASSERT_EQ(Open(3, kOpenEeprom), VEK_SUCCESS);
    EXPECT_EQ(VekWriteMacRegister32(handle_, 0x20000, 0), VEK_BREL_INVALID_MAC_REGISTER);
    // The window is 128 KB, so offsets end at 0x20000. A 32-bit read at 0x1FFFE would reach
    // 0x20002 and is refused with the value untouched, while one at 0x1FFFC ends exactly at
    // 0x20000 and passes.
    uint32_t value = 0x11223344;
    EXPECT_EQ(VekReadMacRegister32(handle_, 0x1FFFE, &value), VEK_BREL_INVALID_MAC_REGISTER);  // runs past the end
    EXPECT_EQ(value, 0x11223344u);
    EXPECT_EQ(VekReadMacRegister32(handle_, 0x1FFFC, &value), VEK_SUCCESS);
    // The mapped set and the I/O window reach the same register.
    ASSERT_EQ(VekWriteMacRegister32(handle_, BREL_PAUSE_TIME, 0x1234), VEK_SUCCESS);
    // The value written through one path is read through the other, then the same in reverse after
    // the switch back. The limit is tried again in between, since the I/O accessors have to keep
    // it themselves.
    ASSERT_EQ(VekSetIoMode(handle_, 1, 0), VEK_SUCCESS);
    EXPECT_EQ(handle_->Functions.ReadMacRegister32, _VekBrelReadMacRegisterIo32);
    EXPECT_EQ(Register(BREL_PAUSE_TIME), 0x1234u);
    ASSERT_EQ(VekWriteMacRegister32(handle_, BREL_PAUSE_TIME, 0x4321), VEK_SUCCESS);
    EXPECT_EQ(VekWriteMacRegister32(handle_, 0x20000, 0), VEK_BREL_INVALID_MAC_REGISTER);
    ASSERT_EQ(VekSetIoMode(handle_, 0, 0), VEK_SUCCESS);
    EXPECT_EQ(Register(BREL_PAUSE_TIME), 0x4321u);
    // Without an I/O BAR the window has no port to go through.
    const uint16_t ports = handle_->IoPortBase;
    // The base is taken away only for the two calls below and then restored. They name the I/O
    // accessors directly because the adapter is back in mode 0 by now and would use the mapped
    // ones.
    handle_->IoPortBase = 0;
    EXPECT_EQ(_VekBrelReadMacRegisterIo32(handle_, BREL_STATUS, &value), VEK_IO_FAILURE);
    EXPECT_EQ(_VekBrelWriteMacRegisterIo32(handle_, BREL_STATUS, 0), VEK_IO_FAILURE);
    handle_->IoPortBase = ports;
}

// One adapter per case: the EEPROM words it is built with, and the FlashSize that opening should
// arrive at from them.
struct FlashCase {
    const char* words;
    uint32_t mapped;
};

TEST_F(First10gTest, FlashMappingIsSizedFromTheEepromWord) {
    // The three sizes fit 64 KB shifted left by word 0x0f >> 9: 0x0200 gives 1 and 128 KB, 0x0600
    // gives 3 and 512 KB, and without the word the shift is 0 and 64 KB remain.
    const FlashCase cases[] = {
        {"0x0a:0x4000,0x0d:0x1048,0x0f:0x0200", 0x20000},  // 128 KB of the 512 KB chip
        {"0x0a:0x4000,0x0d:0x1048,0x0f:0x0600", 0x80000},
        {"0x0a:0x4000,0x0d:0x1048", 0x10000},
    };
    std::string description;
    for (size_t i = 0; i < std::size(cases); ++i) {
        // The decimal digits are read as hex in the address, so the flash BARs land at 0x80000000,
        // 0x81000000 and 0x82000000, far enough apart for 512 KB each.
        description += First10gLine(static_cast<unsigned>(3 + i), 0x1048,
                                    "bar2=mem:0x" + std::to_string(80 + i) + "000000:512K flash=512K flash-id=0xBFD7",
                                    cases[i].words);
    }
    Boot(description);
    for (size_t i = 0; i < std::size(cases); ++i) {
        VEK_ADAPTER_HANDLE handle = nullptr;
        ASSERT_EQ(VekInitializeAdapter(Location(static_cast<uint8_t>(3 + i)), nullptr, &handle, kOpenFlash),
                  VEK_SUCCESS);
        // The chip is the same in all cases and is reported at its full 512 KB. Only FlashSize
        // follows the EEPROM, so the two fields must not be used for each other.
        EXPECT_EQ(handle->FlashInfo.FlashChipSize, 0x80000u) << i;
        EXPECT_EQ(handle->FlashInfo.FlashSize, cases[i].mapped) << i;
        EXPECT_EQ(handle->FlashInfo.FlashId, 0xBFD7);
        void* mapped = nullptr;
        uint64_t physical = 0;
        EXPECT_EQ(VekGetFlashAddress(handle, &physical, &mapped), VEK_SUCCESS);
        EXPECT_EQ(mapped, handle->FlashInfo.MappedFlashAddress);
        // Reading the chip's ID puts a parallel flash into a mode where reads return the ID and
        // not the contents. Opening must have left that mode again.
        EXPECT_FALSE(Device(static_cast<uint8_t>(3 + i)).parallel_flash()->identification_mode());
        VekReleaseAdapter(handle);
    }
}

TEST_F(First10gTest, ABadChecksumMapsTheSmallestFlash) {
    Boot(First10gLine(3, 0x1048, "bar2=mem:0x80000000:512K flash=512K flash-id=0xBFD7",
                      "0x0a:0x4000,0x0d:0x1048,0x0f:0x0600"));
    // Changed after the boot wrote a good checksum and before opening reads it. Word 0x0f still
    // asks for 512 KB, but with a wrong sum it is not followed and 64 KB are mapped; the chip size
    // does not depend on it.
    Device().eeprom().SetWord(20, 0x1111);
    ASSERT_EQ(Open(3, kOpenFlash), VEK_SUCCESS);
    EXPECT_EQ(handle_->FlashInfo.FlashSize, 0x10000u);
    EXPECT_EQ(handle_->FlashInfo.FlashChipSize, 0x80000u);
}

// ---- EEPROM ------------------------------------------------------------------------

TEST_F(First10gTest, EepromWordsChecksumAndImageRenewal) {
    Boot(First10gLine(3), false);
    ASSERT_EQ(Open(3, kOpenEeprom), VEK_SUCCESS);
    uint16_t word = 0;
    // The part has 64 words, so 63 is the last valid index and also the checksum's place. Reads
    // and writes of word 64 are both refused.
    EXPECT_EQ(VekReadEeprom16(handle_, 63, &word), VEK_SUCCESS);
    EXPECT_EQ(word, Device().eeprom().Word(63));
    EXPECT_EQ(VekReadEeprom16(handle_, 64, &word), VEK_EEPROM_INDEX_OUT_OF_RANGE);
    EXPECT_EQ(VekWriteEeprom16(handle_, 64, 0), VEK_EEPROM_INDEX_OUT_OF_RANGE);

    uint8_t mac[6] = {};
    ASSERT_EQ(VekReadAdapterMacAddress(handle_, mac), VEK_SUCCESS);
    EXPECT_EQ(mac[5], 0x03);
    // Word 2 holds the last two address bytes, low byte first. It starts as 0x0378 for 78:03, and
    // 0x9903 makes them 03:99, which is what mac[4] and mac[5] show once the checksum is right
    // again.
    ASSERT_EQ(VekWriteEeprom16(handle_, 2, 0x9903), VEK_SUCCESS);
    EXPECT_EQ(Device().eeprom().Word(2), 0x9903);
    // The write dropped the cached image: the next user reads the part again
    // and finds the checksum broken.
    EXPECT_EQ(BrelHw(handle_)->eeprom[10], 0);
    EXPECT_EQ(VekReadAdapterMacAddress(handle_, mac), VEK_EEPROM_IMAGE_BAD);
    ASSERT_EQ(VekUpdateEepromChecksum(handle_), VEK_SUCCESS);
    uint16_t sum = 0;
    // The sum runs over all 64 words, the checksum included, and wraps at 16 bits. The checksum
    // word is whatever brings that total to BREL_EEPROM_SUM.
    for (uint16_t w : Device().eeprom().All()) sum = static_cast<uint16_t>(sum + w);
    EXPECT_EQ(sum, BREL_EEPROM_SUM);
    ASSERT_EQ(VekReadAdapterMacAddress(handle_, mac), VEK_SUCCESS);
    EXPECT_EQ(mac[4], 0x03);
    EXPECT_EQ(mac[5], 0x99);
    uint16_t checksum = 0;
    EXPECT_EQ(VekCalculateEepromChecksum(handle_, &checksum), VEK_SUCCESS);
    EXPECT_EQ(checksum, Device().eeprom().Word(63));
}

TEST_F(First10gTest, TheSignatureWordDecidesWhetherAGoodSumIsAnImage) {
    // Both images carry a good checksum and differ only in word 10, the signature: 0x8000 on bus 3
    // and 0x4000 on bus 4. A refusal of the first can therefore only come from the signature.
    Boot(First10gLine(3, 0x1048, "", "0x0a:0x8000,0x0d:0x1048") +
             First10gLine(4, 0x1048, "", "0x0a:0x4000,0x0d:0x1048"),
         false);
    ASSERT_EQ(Open(3, kOpenEeprom), VEK_SUCCESS);
    // The pattern shows that the failed read wrote nothing into the caller's address. The same
    // array is used for the second adapter, whose bytes then replace it.
    uint8_t mac[6] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(VekReadAdapterMacAddress(handle_, mac), VEK_EEPROM_IMAGE_BAD);
    EXPECT_EQ(sorb_check_eeprom_image(BrelHw(handle_)), 0);
    EXPECT_EQ(BrelHw(handle_)->eeprom[10], 0x8000);  // the sum was good: the image was read whole
    EXPECT_EQ(mac[0], 0xEE);
    // The fixture keeps a single handle, so the first adapter is released and the handle cleared
    // before the second one is opened into it.
    VekReleaseAdapter(handle_);
    handle_ = nullptr;
    ASSERT_EQ(Open(4, kOpenEeprom), VEK_SUCCESS);
    EXPECT_EQ(VekReadAdapterMacAddress(handle_, mac), VEK_SUCCESS);
    EXPECT_EQ(mac[0], 0x00);
    EXPECT_EQ(mac[5], 0x04);
}

TEST_F(First10gTest, AWriteThatNeverFinishesIsReported) {
    Boot(First10gLine(3), false);
    ASSERT_EQ(Open(3, kOpenEeprom), VEK_SUCCESS);
    // Set after opening, so only the write meets the part that stays busy. It has to give up with
    // a timeout and not wait for ever.
    Device().chip().stuck_busy = true;
    EXPECT_EQ(VekWriteEeprom16(handle_, 5, 0x5555), VEK_TIMEOUT);
}

TEST_F(First10gTest, WriteEepromImageKeepsTheMacAddressUnlessAskedAndSkipsEqualWords) {
    Boot(First10gLine(3), false);
    ASSERT_EQ(Open(3, kOpenEeprom), VEK_SUCCESS);
    std::vector<uint16_t> image = Device().eeprom().All();
    std::vector<uint16_t> old_image = image;
    // Word 0 belongs to the MAC address and word 7 does not. With FALSE for the address, the first
    // change must be dropped and the second one written.
    image[0] = 0xAAAA;
    image[7] = 0x0707;
    // The count is compared as a difference, so writes done earlier do not matter. Rewriting all
    // 64 words would give the same contents but fail this check.
    const uint32_t writes = Device().chip().writes_done;
    EXPECT_EQ(VekWriteEepromImage(handle_, image.data(), 64, FALSE, old_image.data()), VEK_SUCCESS);
    EXPECT_EQ(Device().eeprom().Word(0), old_image[0]);
    EXPECT_EQ(Device().eeprom().Word(7), 0x0707);
    EXPECT_EQ(Device().chip().writes_done, writes + 2);  // word 7 and the checksum
    EXPECT_EQ(_VekBrelWriteEepromImage(handle_, nullptr, 64, TRUE, nullptr), VEK_EEPROM_IMAGE_BAD);
}

// ---- The utility ---------------------------------------------------------------------

TEST(First10gUtility, RowsShowTheImageMacAndNoIoMode) {
    // With the kernel module absent, the rows come from what the utility can do without it. The
    // second adapter's signature of 0x8000 makes its image bad, so its row shows no address, while
    // its branding is still found.
    const std::string description = "kw-module absent\n" + First10gLine(3) +
                                    First10gLine(4, 0x1A48, "", "0x0a:0x8000,0x0d:0x1A48");
    const auto run = testing_support::RunOstrel(description, {});
    EXPECT_NE(run.output.find(" 1) 03/00/00 8086-1048 001234567803 NA  X110 10 Gigabit LR Server Adapter"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find(" 2) 04/00/00 8086-1A48  NA  X110 10 Gigabit SR Server Adapter"),
              std::string::npos)
        << run.output;
    // Adapter 1 is chosen and asked for a change of I/O mode; the family's answer is a message
    // that nothing was done.
    const auto switched = testing_support::RunOstrel(description, {"/NIC=1", "/E"});
    EXPECT_NE(switched.output.find("Adapter  1: IO is not supported. No action."), std::string::npos) << switched.output;
}

}  // namespace
}  // namespace first10g_test
