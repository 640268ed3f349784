// The flash module map and flash reads by admin command: pieces of a module
// read, the two banks of the device and of an image, the flash window's
// address, verification and module 13's version.
#include <numeric>
#include <string>

#include "merx_flash_fixture.h"

namespace merx_flash_test {
namespace {

// The read is cut wherever it meets a multiple of 4096, so a start in mid-page gives a short first
// piece. From 0x1F00, 10000 bytes end at 0x4610: 0x100 bytes reach 0x2000, two full pages reach
// 0x4000 and 1552 bytes remain.
TEST_F(MerxFlashTest, AModuleReadGoesInPiecesEndingAt4KBoundaries) {
    OpenFlash();
    ClearEvents();
    std::vector<uint8_t> buffer(10000, 0x5A);
    ASSERT_EQ(VekReadFlashModule(handle_, 14, 0x1F00, buffer.data(), 10000), VEK_SUCCESS) << Log();
    const auto reads = SentFor(0x0701, kType14);
    const uint32_t offsets[] = {0x1F00, 0x2000, 0x3000, 0x4000};
    const uint16_t lengths[] = {0x100, 4096, 4096, 1552};
    ASSERT_EQ(reads.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(Offset(reads[i]), offsets[i]) << i;
        EXPECT_EQ(Length(reads[i]), lengths[i]) << i;
        EXPECT_EQ(LastFlag(reads[i]), i == 3) << i;
    }
    const auto bank = Bank(kType14);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), bank.begin() + 0x1F00));
    EXPECT_TRUE(Logged("Releasing FLASH ownership\n"));
    EXPECT_FALSE(Device().nvm_held());

    // Nothing lies at or past the module's end: an empty read there
    // succeeds, one that asks for bytes is refused; neither is sent.
    ClearEvents();
    EXPECT_EQ(_VekMerxReadFlashModule(handle_, 14, 0x5000, buffer.data(), 0), VEK_SUCCESS);
    EXPECT_EQ(_VekMerxReadFlashModule(handle_, 14, 0x7000, buffer.data(), 0), VEK_SUCCESS);
    EXPECT_FALSE(Logged("ERROR: Requested Offset+BufferSize overlaps module size.\n"));
    EXPECT_EQ(Block().tools_aq_references, 0u);
    EXPECT_EQ(VekReadFlashModule(handle_, 14, 0x5000, buffer.data(), 1), 1u);
    // One byte lies inside and one outside: 0x4FFF + 2 is 0x5001, past the 0x5000 bytes of module
    // 14. The whole request is refused, not shortened.
    EXPECT_EQ(VekReadFlashModule(handle_, 14, 0x4FFF, buffer.data(), 2), 1u);
    EXPECT_TRUE(Logged("ERROR: Requested Offset+BufferSize overlaps module size.\n"));
    // Each refusal ends with the read's failure line, as every failure does.
    const auto failures = [this] {
        const std::string log = Log();
        const std::string line = "ERROR: NVM Module read failed (0x1)\n";
        size_t count = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
        return count;
    };
    EXPECT_EQ(failures(), 2u);
    EXPECT_TRUE(SentFor(0x0701, kType14).empty());
    // A read that ends on the module's last byte is whole.
    buffer[0] = static_cast<uint8_t>(~bank[0x4FFF]);
    EXPECT_EQ(VekReadFlashModule(handle_, 14, 0x4FFF, buffer.data(), 1), VEK_SUCCESS);
    EXPECT_EQ(buffer[0], bank[0x4FFF]);
    // Through the general entry point an absent module has a status of its own, while the family's
    // read below answers with a plain 1. The two calls add only one failure line between them,
    // from two to three.
    EXPECT_EQ(VekReadFlashModule(handle_, 8, 0, buffer.data(), 1), VEK_WRONG_MODULE_FOR_DEVICE);
    // The family's read of a module the device does not have.
    EXPECT_EQ(_VekMerxReadFlashModule(handle_, 8, 0, buffer.data(), 1), 1u);
    EXPECT_EQ(failures(), 3u);
}

// Word 0 of the shadow RAM holds the bank choice: with 0x48, bit 0x08 moves module 7 one module
// size on, from 0x2A000 to 0x2D000, while module 14 stays at 0x20000. Clearing that bit in an
// image moves module 7 back, as the end of this test shows.
TEST_F(MerxFlashTest, TheModuleMapFollowsTheShadowRamAndItsBankBits) {
    OpenFlash("words=0x0:0x48");  // bank 0 valid, module 7 in its second bank
    uint32_t offset = 0;
    ASSERT_EQ(VekGetFlashModuleOffset(handle_, 7, &offset), VEK_SUCCESS) << Log();
    EXPECT_EQ(offset, 0x2A000u + 0x3000u);
    ASSERT_EQ(VekGetFlashModuleOffset(handle_, 14, &offset), VEK_SUCCESS);
    EXPECT_EQ(offset, 0x20000u);
    ASSERT_EQ(VekGetFlashModuleOffset(handle_, 0, &offset), VEK_SUCCESS);
    EXPECT_EQ(offset, 0u);
    uint32_t size = 0;
    ASSERT_EQ(VekGetFlashModuleSize(handle_, 13, &size), VEK_SUCCESS);
    EXPECT_EQ(size, 0x4000u);
    // The pointer offset is a word index into the shadow RAM, not a flash address: 0x46 means
    // bytes 0x8C and 0x8D of an image.
    uint8_t pointer = 0;
    ASSERT_EQ(VekGetFlashModulePointerOffset(handle_, 13, &pointer), VEK_SUCCESS);
    EXPECT_EQ(pointer, kType13);
    EXPECT_TRUE(VekIsFlashModuleSupported(handle_, 14));
    EXPECT_FALSE(VekIsFlashModuleSupported(handle_, 8));

    // The firmware serves module 7 from its second bank.
    std::vector<uint8_t> bytes(16, 0x5A);
    ASSERT_EQ(VekReadFlashModule(handle_, 7, 0, bytes.data(), 16), VEK_SUCCESS);
    const auto& chip = Device().flash();
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), chip.begin() + 0x2D000));
    EXPECT_FALSE(std::equal(bytes.begin(), bytes.end(), chip.begin() + 0x2A000));

    // An image follows its own control word and pointer words.
    std::vector<uint8_t> image = Image();
    uint8_t* start = nullptr;
    ASSERT_EQ(VekGetModuleFromComboImage(handle_, 7, image.data(), static_cast<uint32_t>(image.size()), &start, &size),
              VEK_SUCCESS) << Log();
    EXPECT_EQ(start, image.data() + 0x2D000);
    EXPECT_EQ(size, 0x3000u);
    image[0] = 0x40;
    image[2 * 0x46] = 0x00;  // module 13's pointer counted in words: 0x1000 words
    image[2 * 0x46 + 1] = 0x10;
    ASSERT_EQ(VekGetModuleFromComboImage(handle_, 7, image.data(), static_cast<uint32_t>(image.size()), &start, &size),
              VEK_SUCCESS);
    EXPECT_EQ(start, image.data() + 0x2A000);
    ASSERT_EQ(VekGetModuleFromComboImage(handle_, 13, image.data(), static_cast<uint32_t>(image.size()), &start, &size),
              VEK_SUCCESS);
    // The pointer's low byte comes first, so 00 10 reads as 0x1000; doubled to bytes, that is
    // 0x2000.
    EXPECT_EQ(start, image.data() + 0x2000);
}

// An image's shadow-RAM banks must be told apart, and every module must lie
// inside the image.
TEST_F(MerxFlashTest, ImagesWithoutOneValidBankOrTooShortAreRefused) {
    OpenFlash();
    const std::vector<uint8_t> good = Image();
    struct Case {
        const char* name;
        uint32_t size;
        uint8_t second_bank;
        VEK_STATUS expected;
        const char* message;
    };
    // The top two bits of a bank's first byte must be 01 for it to count as valid: 0x40 and 0x7F
    // pass, 0x80 and the blank 0xFF do not. The last case ends one byte into the second bank's
    // control word and is refused for its length before the two valid marks can matter.
    const Case cases[] = {
        {"both valid", 0x40000, 0x40, 0xC86A200Fu, "ERROR: both banks marked valid\n"},
        {"second valid", 0x40000, 0x7F, VEK_SUCCESS, nullptr},
        {"no second bank word", 0x10001, 0x40, 0xC86A2010u, nullptr},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> image = good;
        image[0x10000] = c.second_bank;
        if (c.expected == VEK_SUCCESS) image[0] = 0x80;
        uint32_t size = 0x5A5A5A5A;
        EXPECT_EQ(VekGetFlashModuleSizeFromBuffer(handle_, 14, image.data(), c.size, &size), c.expected) << c.name;
        if (c.message != nullptr) {
            EXPECT_TRUE(Logged(c.message)) << c.name;
        }
        if (c.expected != VEK_SUCCESS) {
            EXPECT_EQ(size, 0x5A5A5A5Au) << c.name;
        }
    }
    std::vector<uint8_t> image = good;
    image[0] = 0x00;
    uint32_t size = 0;
    // Bank 0 is cleared and the second bank is blank, so there is none to choose. The status is
    // the same as for two valid banks; only the message tells them apart.
    EXPECT_EQ(VekGetFlashModuleSizeFromBuffer(handle_, 14, image.data(), 0x40000, &size), 0xC86A200Fu);
    EXPECT_TRUE(Logged("ERROR: both banks marked not valid\n"));
    // Module 13's bank 0 ends at 0x34000: one byte less cuts it.
    uint8_t* start = nullptr;
    image = good;
    ASSERT_EQ(VekGetModuleFromComboImage(handle_, 13, image.data(), 0x34000, &start, &size), VEK_SUCCESS);
    EXPECT_EQ(VekGetModuleFromComboImage(handle_, 13, image.data(), 0x33FFF, &start, &size), 1u);
    EXPECT_TRUE(Logged("ERROR: Module offset = 30000 exceeds buf size = 33fff\n"));
}

// Each read, of four, two or one bytes, becomes one 0x0701 command with module type 0, where the
// offset counts from the start of the flash and not from a module. The NVM resource is given back
// after a success and after a failure alike.
TEST_F(MerxFlashTest, FlashReadsAreAdminCommandsOfModuleZero) {
    OpenFlash();
    ClearEvents();
    uint32_t dword = 0;
    ASSERT_EQ(VekReadFlash32(handle_, 0x20004, &dword), VEK_SUCCESS) << Log();
    uint32_t expected = 0;
    std::memcpy(&expected, Device().flash().data() + 0x20004, 4);
    EXPECT_EQ(dword, expected);
    uint16_t word = 0;
    ASSERT_EQ(VekReadFlash16(handle_, 0x10000, &word), VEK_SUCCESS);
    EXPECT_EQ(word, 0xFFFF);
    uint8_t byte = 0;
    ASSERT_EQ(VekReadFlash8(handle_, 0x20005, &byte), VEK_SUCCESS);
    EXPECT_EQ(byte, Device().flash()[0x20005]);
    const auto reads = SentFor(0x0701, 0);
    ASSERT_EQ(reads.size(), 3u);
    EXPECT_EQ(Length(reads[0]), 4u);
    EXPECT_EQ(Length(reads[1]), 2u);
    EXPECT_EQ(Length(reads[2]), 1u);
    EXPECT_TRUE(LastFlag(reads[2]));
    EXPECT_FALSE(Device().nvm_held());
    Device().faults.push_back(Answer(0x0701, sim::hundredgigabit::kRcInvalid));
    EXPECT_EQ(VekReadFlash32(handle_, 0x20004, &dword), 0xC86A2052u);
    EXPECT_FALSE(Device().nvm_held());
}

// The callback gets a percentage and no context pointer, so the values are kept in a variable at
// namespace scope; a test must clear it before use.
std::vector<uint8_t> image_progress;
void RecordImageProgress(uint8_t percent) { image_progress.push_back(percent); }

// A short flash keeps the read small.
TEST_F(MerxFlashTest, TheFlashImageIsReadDwordByDword) {
    OpenFlash();
    uint32_t size = 0;
    // A null buffer asks for the size: the call returns 0xC86A0002 but stores the bytes needed. A
    // buffer one byte short, 0xFF for 0x100, gets the same answer, and the size stored then serves
    // the full read below.
    EXPECT_EQ(VekReadFlashImage(handle_, nullptr, &size, nullptr), 0xC86A0002u);
    EXPECT_EQ(size, 0x40000u) << "the size found at opening";
    handle_->FlashInfo.FlashSize = 0x100;
    std::vector<uint8_t> buffer(0x100, 0x5A);
    size = 0xFF;
    EXPECT_EQ(VekReadFlashImage(handle_, buffer.data(), &size, nullptr), 0xC86A0002u);
    EXPECT_EQ(size, 0x100u);
    image_progress.clear();
    ASSERT_EQ(VekReadFlashImage(handle_, buffer.data(), &size, RecordImageProgress), VEK_SUCCESS) << Log();
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), Device().flash().begin()));
    EXPECT_EQ(image_progress, std::vector<uint8_t>{0});
    Device().faults.push_back(Answer(0x0701, sim::hundredgigabit::kRcInvalid));
    EXPECT_EQ(VekReadFlashImage(handle_, buffer.data(), &size, nullptr), 0xC86A2052u);
    EXPECT_TRUE(Logged("ERROR: Read flash failed (0xC86A2052)\n"));
}

// The device's BAR 0 starts at 0xC0000000 and the flash appears 16 MB into it, at 0xC1000000. With
// the window there, single reads are plain memory reads, while whole-module reads stay with the
// family's function.
TEST_F(MerxFlashTest, AnOpeningWithFlashMapsTheWindowTheDeviceExposes) {
    Boot("pci 0000:12:00.0 id=8086:1592 subsystem=8086:0002 class=020000 rev=0 "
         "bar0=mem64:0xc0000000:32M model=hundred-gigabit flash-window\n");
    ShowNvmMessages();
    ASSERT_EQ(Open(kFlashFlags), VEK_SUCCESS) << Log();
    EXPECT_EQ(handle_->FlashInfo.FlashPhysicalAddress, 0xC1000000u);
    EXPECT_TRUE(Logged("Flash Physical Address: 00000000'C1000000\n"));
    void* mapped = nullptr;
    uint64_t physical = 0;
    ASSERT_EQ(_VekMerxGetFlashAddress(handle_, &mapped, &physical), VEK_SUCCESS);
    EXPECT_EQ(physical, 0xC1000000u);
    ASSERT_NE(mapped, nullptr);
    // The flash reads go through the window, and the window shows the chip.
    EXPECT_EQ(handle_->Functions.ReadFlash16, VekMemReadFlash16);
    EXPECT_EQ(handle_->Functions.ReadFlashModule, _VekMerxReadFlashModule);
    auto* bytes = static_cast<volatile uint8_t*>(mapped);
    const auto& chip = Device().flash();
    // The samples take in the first and last byte of the 0x40000-byte chip and an odd address, so
    // a window that is shifted or too short is noticed.
    for (uint32_t at : {0u, 0x20000u, 0x2A123u, 0x3FFFFu}) EXPECT_EQ(VekReadRegister8(bytes + at), chip[at]) << at;
    uint16_t word = 0;
    ASSERT_EQ(handle_->Functions.ReadFlash16(handle_, 0x2A122, &word), VEK_SUCCESS);
    EXPECT_EQ(word, chip[0x2A122] | (chip[0x2A123] << 8));
}

// Without a window the physical address is 0 and the log names the protected mode. A later opening
// without the flash flag leaves the flash read slots null, so callers must test them; the image
// type function works on a buffer alone and stays set.
TEST_F(MerxFlashTest, AProtectedFlashHasNoAddressAndNoFlashFlagNoFlashSlots) {
    OpenFlash();
    EXPECT_EQ(handle_->FlashInfo.FlashPhysicalAddress, 0u);
    EXPECT_TRUE(Logged("Flash Physical Address: 00000000'00000000 - we are in Protected Flash mode"));
    ASSERT_EQ(VekReleaseAdapter(handle_), VEK_SUCCESS);
    handle_ = nullptr;
    ASSERT_EQ(Open(merx_nvm_test::kNvmFlags), VEK_SUCCESS) << Log();
    EXPECT_EQ(handle_->Functions.ReadFlash16, nullptr);
    EXPECT_EQ(handle_->Functions.ReadFlashModule, nullptr);
    EXPECT_EQ(handle_->Functions.GetFlashImageType, _VekMerxGetFlashImageType);
}

// The image is compared module by module, and a difference is given as a module number and an
// offset within that module: byte 0x30123 differs and module 13 starts at 0x30000, so 13 and 0x123
// come back.
TEST_F(MerxFlashTest, VerificationComparesEachModuleFromTheImagesStart) {
    OpenFlash();
    std::vector<uint8_t> image = Image();
    uint32_t module = 0;
    uint32_t mismatch = 0;
    ASSERT_EQ(VekVerifyNvm(handle_, image.data(), static_cast<uint32_t>(image.size()), &module, &mismatch, nullptr),
              VEK_SUCCESS) << Log();
    image[0x30000 + 0x123] ^= 0xFF;
    EXPECT_EQ(VekVerifyNvm(handle_, image.data(), static_cast<uint32_t>(image.size()), &module, &mismatch, nullptr),
              0xC86A2010u);
    EXPECT_EQ(module, 13u);
    EXPECT_EQ(mismatch, 0x123u);
    EXPECT_TRUE(Logged("ERROR: module 13 verification failed 0xC86A2010\n"));

    // An image behind an SPI-controller header starts 4 KB in.
    std::vector<uint8_t> headed(image.size() + 4096, 0);
    const uint8_t marker[] = {0x5A, 0xA5, 0xF0, 0x0F};
    std::memcpy(headed.data() + 16, marker, 4);
    uint32_t type = 0;
    ASSERT_EQ(_VekMerxGetFlashImageType(headed.data(), 20, &type), VEK_SUCCESS);
    EXPECT_EQ(type, 1u);
    // The marker occupies bytes 16 to 19, so 20 bytes are the least that can be judged; with 19
    // the call is refused.
    EXPECT_EQ(_VekMerxGetFlashImageType(headed.data(), 19, &type), 1u);
    uint32_t start = 0;
    ASSERT_EQ(handle_->Functions.GetFlashVerifyStartOffset(handle_, headed.data(), 20, &start), VEK_SUCCESS);
    EXPECT_EQ(start, 4096u);
    ASSERT_EQ(handle_->Functions.GetFlashVerifyStartOffset(handle_, image.data(), 20, &start), VEK_SUCCESS);
    EXPECT_EQ(start, 0u);
    // The body is copied from the device, since the local image still has the flipped byte. The
    // whole buffer is passed, and the verification itself skips the 4 KB in front.
    std::copy(Device().flash().begin(), Device().flash().end(), headed.begin() + 4096);
    EXPECT_EQ(VekVerifyNvm(handle_, headed.data(), static_cast<uint32_t>(headed.size()), &module, &mismatch, nullptr),
              VEK_SUCCESS) << Log();
}

TEST_F(MerxFlashTest, ModuleThirteensVersionComesFromFlashOrImage) {
    OpenFlash("fw=1.30");
    char text[64] = "pattern";
    ASSERT_EQ(_VekMerxGetModuleVersionString(handle_, nullptr, 0, text), VEK_SUCCESS) << Log();
    EXPECT_STREQ(text, "1.3.16.7");
    std::vector<uint8_t> image = Image();
    image[0x30000 + 8 * 4 + 16 + 8] = 42;
    ASSERT_EQ(_VekMerxGetModuleVersionString(handle_, image.data(), static_cast<uint32_t>(image.size()), text),
              VEK_SUCCESS);
    EXPECT_STREQ(text, "1.3.42.7");
    // A table reaching past the fields' room.
    image[0x30000 + 4] = 0xFF;
    image[0x30000 + 5] = 0x0F;
    EXPECT_EQ(_VekMerxGetModuleVersionString(handle_, image.data(), static_cast<uint32_t>(image.size()), text),
              0xC86A200Fu);
    Block().old_firmware = 1;
    EXPECT_EQ(_VekMerxGetModuleVersionString(handle_, nullptr, 0, text), 0xC86A0007u);
}

// The events of the opening are cleared first, so the single 0x000A command counted is the one
// this call sends. A refusal by the firmware comes back as 0xC86A0A02.
TEST_F(MerxFlashTest, FunctionCapabilitiesAreReadOnRequest) {
    OpenFlash();
    ClearEvents();
    ASSERT_EQ(_VekMerxReadFunctionCapabilities(handle_), VEK_SUCCESS) << Log();
    EXPECT_EQ(Sent(0x000A).size(), 1u);
    Device().faults.push_back(Answer(0x000A, sim::hundredgigabit::kRcInvalid));
    EXPECT_EQ(_VekMerxReadFunctionCapabilities(handle_), 0xC86A0A02u);
}

}  // namespace
}  // namespace merx_flash_test
