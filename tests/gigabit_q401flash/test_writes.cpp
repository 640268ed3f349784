// Verifying the Q401 flash against an image, the firmware update the part
// authenticates, shared images written module by module, whole images, and
// the erase with its fall-backs.
#include "q401flash_fixture.h"

namespace q401flash_test {
namespace {

using Writes = FlashTest;
using Authentication = Faults::Authentication;

// Option ROM 0x2000-0x2FFF, firmware 0x3000 (4 KB), free area 0x4000.
constexpr const char* kSmall = "0x10:0x8003,0x40:0x8004,0x41:0x0001,0x2F:0x0200,0x37:0x0300";

TEST_F(Writes, VerificationFromBankOneSkipsWhatDiffersBetweenAdapters) {
    BootPart(kSmall, kQ401DeviceId, "fla-strap=0xA0040");
    ASSERT_NE(OpenPart(), nullptr);
    ASSERT_EQ(handle_->Functions.VerifyFlash, _VekVerifyFlashQ401);
    std::vector<uint8_t> shadow(4096);
    for (uint32_t word = 0; word < 2048; ++word) PutWord(shadow, word, Word(word));
    const std::vector<uint8_t> rom = Pattern(0x1000, 1);
    const std::vector<uint8_t> firmware = Pattern(0x1000, 2);
    // The flash runs from bank 1: bank 0's word 0x12 is not marked valid.
    Fill(0, std::vector<uint8_t>(4096, 0x00));
    Fill(4096, shadow);
    Fill(0x2000, rom);
    Fill(0x3000, firmware);

    std::vector<uint8_t> image(0x4000, 0xFF);
    std::copy(shadow.begin(), shadow.end(), image.begin());
    PutWord(image, 0x12, 0x4000);
    for (uint32_t word : {0u, 1u, 2u}) PutWord(image, word, 0x1234);
    for (uint32_t byte = 0x600; byte < 0x606; ++byte) image[byte] = 0x77;  // the alternate address
    for (uint32_t byte = 0x400; byte < 0x800; byte += 97) image[byte] ^= 0x5A;  // word 0x2F's area
    std::copy(rom.begin(), rom.end(), image.begin() + 0x2000);
    std::copy(firmware.begin(), firmware.end(), image.begin() + 0x3000);

    uint32_t failing = 0xDEAD;
    EXPECT_EQ(VekVerifyFlash(handle_, 0, image.data(), 0x4000, &failing, nullptr), VEK_SUCCESS);
    EXPECT_EQ(failing, 0xDEADu);

    image[0x90] ^= 1;
    EXPECT_EQ(VekVerifyFlash(handle_, 0, image.data(), 0x4000, &failing, nullptr), VEK_FLASH_READ_FAILED);
    EXPECT_EQ(failing, 4096u + 0x90) << "at the flash offset";
    // The NVM verification is the same comparison.
    ASSERT_EQ(handle_->Functions.VerifyNvm, _VekVerifyNvmQ401);
    failing = 0;
    EXPECT_EQ(VekVerifyNvm(handle_, image.data(), 0x4000, nullptr, &failing, nullptr), VEK_FLASH_READ_FAILED);
    EXPECT_EQ(failing, 4096u + 0x90);
    image[0x90] ^= 1;
    image[0x3123] ^= 1;
    EXPECT_EQ(VekVerifyFlash(handle_, 0, image.data(), 0x4000, &failing, nullptr), VEK_INVALID_PARAMETER);
    EXPECT_EQ(failing, 0x3123u);
    image[0x3123] ^= 1;

    // An image that ends early is a mismatch at the start of the area it
    // cuts; no byte past its end is read (the buffer is exactly its length).
    std::vector<uint8_t> cut(image.begin(), image.begin() + 0x3800);
    EXPECT_EQ(VekVerifyFlash(handle_, 0, cut.data(), static_cast<uint32_t>(cut.size()), &failing, nullptr),
              VEK_INVALID_PARAMETER);
    EXPECT_EQ(failing, 0x3000u);
    cut.resize(0x800);
    cut.shrink_to_fit();
    EXPECT_EQ(VekVerifyFlash(handle_, 0, cut.data(), static_cast<uint32_t>(cut.size()), &failing, nullptr),
              VEK_FLASH_READ_FAILED);
    EXPECT_EQ(failing, 4096u);
}

// The staged firmware and the image's differ in size: not the same firmware.
TEST_F(Writes, Q406VerificationFailsOnFirmwareOfAnotherSize) {
    BootPart("0x10:0x8100,0x40:0x8180,0x41:0x0010,0x4A:0xFFFF", kQ406DeviceId, "fla-strap=0xA0040");
    ASSERT_NE(OpenPart(), nullptr);
    GiveQ406ItsChip();
    std::vector<uint8_t> image(0x2000, 0xFF);
    for (uint32_t word = 0; word < 2048; ++word) PutWord(image, word, Word(word));
    Fill(0, std::vector<uint8_t>(image.begin(), image.begin() + 4096));
    PutWord(image, 0x12, 0x4000);
    Fill(0x24, {0x00, 0x40});
    PutWord(image, 0x4A, 0x0400);  // the image's firmware is the larger kind
    uint32_t failing = 0;
    EXPECT_EQ(VekVerifyFlash(handle_, 0, image.data(), 0x2000, &failing, nullptr), VEK_INVALID_PARAMETER);
    EXPECT_EQ(failing, 0x180000u) << "at the free area";
    ASSERT_EQ(handle_->Functions.VerifyNvm, _VekVerifyNvmQ406);
    failing = 0;
    EXPECT_EQ(VekVerifyNvm(handle_, image.data(), 0x2000, nullptr, &failing, nullptr), VEK_INVALID_PARAMETER);
    EXPECT_EQ(failing, 0x180000u);
}

TEST_F(Writes, FirmwareUpdateIsAuthenticated) {
    struct Case {
        const char* name;
        bool pending;
        Authentication outcome;
        VEK_STATUS status;
        bool written, address_back;
    };
    const Case cases[] = {
        {"previous update unfinished", true, Authentication::kAccept, VEK_PREVIOUS_FIRMWARE_UPDATE_PENDING, false, false},
        {"rejected", false, Authentication::kReject, VEK_FIRMWARE_AUTHENTICATION_FAILED, true, false},
        {"accepted", false, Authentication::kAccept, VEK_SUCCESS, true, true},
        {"no answer", false, Authentication::kNever, VEK_FIRMWARE_AUTHENTICATION_TIMEOUT, true, false},
    };
    const std::vector<uint8_t> firmware = Pattern(0x1000, 9);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        BootPart(kSmall);
        Part().faults.authentication_pending = test.pending;
        Part().faults.authentication = test.outcome;
        ASSERT_NE(OpenPart(), nullptr);
        Part().faults.stuck_low[0x12010] = 0x40;  // no flash detected: the address lives in it
        Fill(0, std::vector<uint8_t>(6, 0xFF));
        const uint64_t start = NowUs();
        std::vector<uint8_t> data = firmware;
        EXPECT_EQ(handle_->Functions.UpdateFlashModule(handle_, 20, 0, data.data(), 0x1000), test.status);
        EXPECT_EQ(std::equal(firmware.begin(), firmware.end(), Chip().begin() + 0x4000), test.written)
            << "staged in the free area";
        EXPECT_EQ(Part().authentications, test.written ? 1u : 0u);
        // This part keeps its address in the flash's first bytes.
        const uint8_t mac[6] = {0x00, 0x1B, 0x21, 0x00, 0x03, 0x01};
        EXPECT_EQ(std::equal(mac, mac + 6, Chip().begin()), test.address_back) << "the address written back";
        if (test.address_back) {
            EXPECT_EQ(VekValidateEepromChecksum(handle_), VEK_SUCCESS);
        }
        if (test.outcome == Authentication::kNever) {
            EXPECT_GE(NowUs() - start, 5'000'000u);
        }
        EXPECT_EQ(VekReleaseAdapter(handle_), VEK_SUCCESS);
        handle_ = nullptr;
        VekExitOs();
        machine_.reset();
    }
}

TEST_F(Writes, ModuleUpdateMergesAtItsOffset) {
    BootPart(kSmall);
    ASSERT_NE(OpenPart(), nullptr);
    const std::vector<uint8_t> before = Pattern(0x1000, 4);
    Fill(0x2000, before);
    std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(handle_->Functions.UpdateFlashModule(handle_, 7, 8, data.data(), 8), VEK_INVALID_PARAMETER)
        << "offset not below the data length";
    EXPECT_TRUE(std::equal(before.begin(), before.end(), Chip().begin() + 0x2000)) << "a refused update writes nothing";
    std::vector<uint8_t> longer(0x20, 0xAB);
    ASSERT_EQ(handle_->Functions.UpdateFlashModule(handle_, 7, 0x10, longer.data(), 0x20), VEK_SUCCESS);
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + 0x10, Chip().begin() + 0x2000));
    EXPECT_TRUE(std::all_of(Chip().begin() + 0x2010, Chip().begin() + 0x2030, [](uint8_t b) { return b == 0xAB; }));
    EXPECT_TRUE(std::equal(before.begin() + 0x30, before.end(), Chip().begin() + 0x2030));
}

// N = 0x40000 from the image, the running firmware at F, S = 0x20000.
TEST_F(Writes, SharedImagesPlaceTheNewFirmware) {
    struct Case {
        uint16_t current;
        uint32_t place;
        std::vector<uint16_t> pointer_writes;
    };
    const Case cases[] = {
        {0x8080, 0x40000, {0x8040, 0x8060}},
        {0x8050, 0x70000, {0x8070, 0x8040}},
    };
    std::vector<uint8_t> image(0x60000, 0xFF);
    for (uint32_t byte = 0; byte < 4096; ++byte) image[byte] = static_cast<uint8_t>(byte);
    PutWord(image, 0x12, 0x4000);
    PutWord(image, 0x10, 0x8040);
    PutWord(image, 0x40, 0x8060);
    PutWord(image, 0x41, 0x0020);
    const std::vector<uint8_t> firmware = Pattern(0x20000, 6);
    std::copy(firmware.begin(), firmware.end(), image.begin() + 0x40000);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.place);
        char words[80];
        std::snprintf(words, sizeof(words), "0x10:0x%04x,0x40:0x8100,0x41:0x0020", test.current);
        BootPart(words);
        ASSERT_NE(OpenPart(), nullptr);
        Record(Part());
        ASSERT_EQ(VekWriteSharedFlashImageEx(handle_, image.data(), 0x60000, 0x6, nullptr), VEK_SUCCESS);
        EXPECT_TRUE(std::equal(firmware.begin(), firmware.end(), Chip().begin() + test.place));
        std::vector<uint16_t> pointer = ShadowWrites(0x40);
        ASSERT_GE(pointer.size(), 2u);
        pointer.resize(2);
        EXPECT_EQ(pointer, test.pointer_writes);
        EXPECT_EQ(Word(0x40), test.pointer_writes[1]);
        EXPECT_EQ(Word(0x41), 0x0020);
        EXPECT_EQ(VekReleaseAdapter(handle_), VEK_SUCCESS);
        handle_ = nullptr;
        VekExitOs();
        machine_.reset();
    }
}

std::vector<uint8_t> progress_seen;
void SeeProgress(uint8_t percent) { progress_seen.push_back(percent); }

// The Q406 (option-ROM word 0x4A invalid: firmware 0x7B000 bytes, 0x20000
// below its pointer) runs firmware at 0xE0000. The image's firmware pointer
// 0x80000 puts its firmware at 0x60000, below its free area, and it ends
// before the running one: the new firmware is staged there and the free area
// follows it. The shadow RAM of the image then goes in with the free-area
// words the first stage wrote.
TEST_F(Writes, Q406SharedImageStagesTheFirmwareInTheImagesFreeArea) {
    BootPart("0x10:0x8100,0x40:0x8180,0x41:0x007B,0x4A:0xFFFF", kQ406DeviceId);
    ASSERT_NE(OpenPart(), nullptr);
    GiveQ406ItsChip();
    ASSERT_EQ(handle_->Functions.WriteSharedFlashImageEx, _VekQ406WriteSharedFlashImageEx);
    const std::vector<uint8_t> running = Pattern(0x7B000, 0x31);
    Fill(0xE0000, running);

    std::vector<uint8_t> image(0x15B000, 0xFF);
    for (uint32_t byte = 0; byte < 4096; ++byte) image[byte] = static_cast<uint8_t>(0x11 + byte * 3);
    PutWord(image, 0x12, 0x4000);  // bank 0 is valid
    PutWord(image, 0x10, 0x8080);
    PutWord(image, 0x40, 0x8160);
    PutWord(image, 0x41, 0x007B);
    PutWord(image, 0x4A, 0xFFFF);
    const std::vector<uint8_t> firmware = Pattern(0x7B000, 0x52);
    // Module 20 of a Q406 image lies where the adapter's firmware lies.
    std::copy(firmware.begin(), firmware.end(), image.begin() + 0xE0000);
    Record(Part());
    progress_seen.clear();
    ASSERT_EQ(handle_->Functions.WriteSharedFlashImageEx(handle_, image.data(), 0x15B000, 0x2, SeeProgress), VEK_SUCCESS);
    EXPECT_TRUE(std::equal(firmware.begin(), firmware.end(), Chip().begin() + 0x60000)) << "staged at 0x60000";
    EXPECT_TRUE(std::equal(running.begin(), running.end(), Chip().begin() + 0xE0000)) << "the running firmware kept";
    EXPECT_EQ(Part().authentications, 1u);
    std::vector<uint16_t> pointer = ShadowWrites(0x40);
    ASSERT_GE(pointer.size(), 2u);
    pointer.resize(2);
    EXPECT_EQ(pointer, (std::vector<uint16_t>{0x8060, 0x80DB})) << "the new firmware's place, then behind it";
    EXPECT_EQ(Word(0x40), 0x80DB) << "the image's own pointer word is not taken";
    EXPECT_EQ(Word(0x41), 0x007B);
    for (uint32_t word : {0x03u, 0x20u, 0x155u, 0x7FEu}) {
        EXPECT_EQ(Word(word), image[2 * word] | image[2 * word + 1] << 8) << "shadow RAM word " << word;
    }
    EXPECT_EQ(progress_seen, (std::vector<uint8_t>{0, 70, 100})) << "no option-ROM stage";
}

TEST_F(Writes, WholeImagesAndTheErase) {
    BootPart(kSmall);
    ASSERT_NE(OpenPart(), nullptr);
    std::vector<uint8_t> image = Pattern(0x3000, 8);
    Record(Part());
    EXPECT_EQ(_VekQ401WriteFlashImageEx(handle_, image.data(), 0x3000, 0, nullptr), VEK_NOT_IMPLEMENTED);
    EXPECT_TRUE(Accesses(Part(), 0x12048, true).empty()) << "no flash access";

    Fill(0, std::vector<uint8_t>(0x3000, 0xFF));
    ASSERT_EQ(_VekQ401WriteFlashImageEx(handle_, image.data(), 0x3000, 3, nullptr), VEK_SUCCESS);
    EXPECT_EQ(Part().device_erases, 0u);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), Chip().begin()));

    // An erase held up while 0x12044 bit 19 is set is retried with it clear.
    Part().faults.flsw_erase_stalls = true;
    ASSERT_EQ(VekEraseFlashImage(handle_), VEK_SUCCESS);
    EXPECT_EQ(Part().device_erases, 1u);
    EXPECT_EQ(Part().Read(0x12044, 4) & (1u << 19), 0u);
    EXPECT_TRUE(std::all_of(Chip().begin(), Chip().end(), [](uint8_t b) { return b == 0xFF; }));

    // Refused commands: the serial pins erase the chip.
    Part().faults.flsw_rejected = true;
    Fill(0, image);
    Part().spi_flash()->instructions.clear();
    ASSERT_EQ(VekEraseFlashImage(handle_), VEK_SUCCESS);
    EXPECT_EQ(Part().device_erases, 1u);
    EXPECT_TRUE(std::all_of(Chip().begin(), Chip().begin() + 0x3000, [](uint8_t b) { return b == 0xFF; }));
    EXPECT_FALSE(Part().spi_flash()->instructions.empty());
}

// Outside the protected mode the whole-image slot erases the chip first and
// keeps no station address; an image larger than the chip is refused.
TEST_F(Writes, WholeImageSlotErasesTheChipFirst) {
    BootPart(kSmall);
    ASSERT_NE(OpenPart(), nullptr);
    ASSERT_EQ(handle_->Functions.WriteFlashImage, _VekQ401WriteFlashImage);
    Fill(0x3000, std::vector<uint8_t>(0x100, 0x42));
    const std::vector<uint8_t> image = Pattern(0x3000, 0x1D);
    std::vector<uint8_t> data = image;
    ASSERT_EQ(VekWriteFlashImage(handle_, data.data(), 0x3000, nullptr), VEK_SUCCESS);
    EXPECT_EQ(Part().device_erases, 1u);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), Chip().begin()));
    EXPECT_TRUE(std::all_of(Chip().begin() + 0x3000, Chip().begin() + 0x3100, [](uint8_t b) { return b == 0xFF; }))
        << "erased past the image";

    std::vector<uint8_t> larger(0x200001, 0x66);
    EXPECT_EQ(VekWriteFlashImage(handle_, larger.data(), 0x200001, nullptr), VEK_FLASH_IMAGE_BAD);
    EXPECT_EQ(Part().device_erases, 1u) << "nothing erased";
}

// The station address kept for a firmware update: copied only when asked
// and only when it is an address (not all zeros, not all ones).
TEST_F(Writes, SavedStationAddress) {
    struct Case {
        uint16_t words[3];
        BOOLEAN copy;
        bool copied;
    };
    const Case cases[] = {
        {{0x1B02, 0xA721, 0x593C}, TRUE, true},
        {{0x1B02, 0xA721, 0x593C}, FALSE, false},
        {{0x0000, 0x0000, 0x0000}, TRUE, false},
        {{0xFFFF, 0xFFFF, 0xFFFF}, TRUE, false},
    };
    BootPart(kSmall);
    ASSERT_NE(OpenPart(), nullptr);
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << test.words[0] << " copy " << int(test.copy));
        for (uint32_t word = 0; word < 3; ++word) ASSERT_EQ(VekWriteEeprom16(handle_, word, test.words[word]), VEK_SUCCESS);
        uint8_t saved[6] = {0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A};
        EXPECT_EQ(_VekHaptSaveMacAddress(handle_, saved, test.copy), VEK_SUCCESS);
        const uint8_t address[6] = {0x02, 0x1B, 0x21, 0xA7, 0x3C, 0x59};
        const uint8_t untouched[6] = {0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A};
        EXPECT_TRUE(std::equal(saved, saved + 6, test.copied ? address : untouched));
    }
    Part().faults.eerd_never_done = true;
    uint8_t saved[6] = {0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A};
    EXPECT_NE(_VekHaptSaveMacAddress(handle_, saved, TRUE), VEK_SUCCESS);
    EXPECT_EQ(saved[0], 0x5A);
    Part().faults.eerd_never_done = false;
}

// The address lives in the flash's first bytes when 0x12010 bit 6 is clear.
TEST_F(Writes, StationAddressInTheFlash) {
    BootPart(kSmall);
    ASSERT_NE(OpenPart(), nullptr);
    Part().faults.stuck_low[0x12010] = 0x40;  // no flash detected: the address lives in it
    uint8_t address[6] = {0x00, 0x1B, 0x21, 0xA0, 0x07, 0x09};
    Fill(0, std::vector<uint8_t>(6, 0xFF));
    EXPECT_EQ(_VekQ320WriteMacAddressToEeprom(handle_, 0, address), VEK_SUCCESS);
    EXPECT_TRUE(std::equal(address, address + 6, Chip().begin()));
}

// A refused write ends the address write with its failure: nothing after it
// is written, and the alternate copy (words 0x300-0x302 here) is touched only
// after the whole address went in.
TEST_F(Writes, StationAddressWriteStopsAtTheFirstFailure) {
    BootPart(kSmall);
    ASSERT_NE(OpenPart(), nullptr);
    Part().faults.stuck_low[0x12010] = 0x40;  // the address lives in the flash
    uint8_t address[6] = {0x02, 0x1B, 0x21, 0xA7, 0x3C, 0x59};
    Record(Part());

    // The flash does not program byte 1: its write times out.
    Fill(0, std::vector<uint8_t>(6, 0xFF));
    Part().faults.flsw_stuck_byte = 1;
    EXPECT_EQ(_VekQ320WriteMacAddressToEeprom(handle_, 0, address), VEK_TIMEOUT);
    EXPECT_EQ(Chip()[0], address[0]);
    EXPECT_TRUE(std::all_of(Chip().begin() + 1, Chip().begin() + 6, [](uint8_t b) { return b == 0xFF; }))
        << "no byte written after the refused one";
    EXPECT_TRUE(ShadowWrites(0x300).empty()) << "the alternate copy kept";
    Part().faults.flsw_stuck_byte = -1;

    // The address goes in, but the alternate copy's first word finds the part
    // still busy: that failure is the answer, and the copy's later words are
    // not written.
    Fill(0, std::vector<uint8_t>(6, 0xFF));
    Part().faults.nvm_write_fault = sim::nvm::WriteFault::kSlow;
    Part().faults.nvm_write_fault_at = Part().counters.nvm_writes + 1;
    EXPECT_EQ(_VekQ320WriteMacAddressToEeprom(handle_, 0, address), VEK_EEPROM_WRITE_FAILURE);
    EXPECT_TRUE(std::equal(address, address + 6, Chip().begin()));
    EXPECT_EQ(ShadowWrites(0x300), std::vector<uint16_t>{0x1B02});
    EXPECT_EQ(ShadowWrites(0x301).size() + ShadowWrites(0x302).size(), 0u);
}

// Ownership for reading takes no semaphore, so its release gives none back:
// another driver's hold of the NVM resource (SW_FW_SYNC bit 0) stays.
TEST_F(Writes, ReleasingOwnershipGivesBackOnlyTheSemaphoreThisAdapterTook) {
    BootPart(kSmall);
    ASSERT_NE(OpenPart(), nullptr);
    Part().Poke(0x5B5C, 0x0001);  // another port's driver holds the NVM
    ASSERT_EQ(VekAcquireFlashOwnership(handle_, FALSE), VEK_SUCCESS);
    ASSERT_EQ(VekReleaseFlashOwnership(handle_), VEK_SUCCESS);
    EXPECT_EQ(Part().Read(0x5B5C, 4) & 0x1, 0x1u);

    Part().Poke(0x5B5C, 0x0000);
    ASSERT_EQ(VekAcquireFlashOwnership(handle_, TRUE), VEK_SUCCESS);
    EXPECT_EQ(Part().Read(0x5B5C, 4) & 0x1, 0x1u);
    ASSERT_EQ(VekReleaseFlashOwnership(handle_), VEK_SUCCESS);
    EXPECT_EQ(Part().Read(0x5B5C, 4) & 0x1, 0x0u);
}

}  // namespace
}  // namespace q401flash_test
