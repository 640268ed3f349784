// Image validation against the device's signed headers and minimum security
// revisions, and raising those minimums.
#include "merx_flash_fixture.h"

namespace merx_flash_test {
namespace {

constexpr uint32_t kHeader14 = 0x20000;                   // module 14's active bank, header at 0
// The header is 660 bytes long, so it starts at 0x2CD6C and ends with the bank at 0x2D000.
constexpr uint32_t kHeader7 = 0x2A000 + 0x3000 - 660;     // module 7's header at its end

void SetDword(std::vector<uint8_t>& image, uint32_t at, uint32_t value) { std::memcpy(image.data() + at, &value, 4); }

// Flag 0x01 asks for the revision check and 0x40 brings in module 7. Module 7's minimum of 0x30
// would refuse its lower revision, but the first number, 1, marks only module 14's minimum valid,
// so the unchanged image passes.
TEST_F(MerxFlashTest, ARevisionBelowTheDevicesMinimumIsRefused) {
    OpenFlash("min-sec-rev=1,0x0A,0x30");  // module 7's minimum is not marked valid
    std::vector<uint8_t> image = Image();
    const auto size = static_cast<uint32_t>(image.size());
    ClearEvents();
    ASSERT_EQ(VekValidateImageForUpdate(handle_, 0x41, image.data(), size), VEK_SUCCESS) << Log();
    EXPECT_TRUE(Logged("FW enables sec_rev check\n"));
    EXPECT_FALSE(Sent(0x000A).empty()) << "the function capabilities are refreshed first";
    EXPECT_FALSE(Device().nvm_held());
    SetDword(image, kHeader14 + 40, 9);
    EXPECT_EQ(VekValidateImageForUpdate(handle_, 0x41, image.data(), size), 0xC86A205Au);
    EXPECT_TRUE(Logged("ERROR 0xC86A205A: Module 14 has Security Revision lower than MinSecRev on device\n"));
    EXPECT_FALSE(Device().nvm_held());
    // Without the revision flag the revision is not looked at.
    EXPECT_EQ(VekValidateImageForUpdate(handle_, 0x40, image.data(), size), VEK_SUCCESS);

    // In recovery mode a low revision is reported and the checks go on.
    Device().config().recovery = 0x0B;
    EXPECT_EQ(VekValidateImageForUpdate(handle_, 0x41, image.data(), size), VEK_SUCCESS) << Log();
    EXPECT_TRUE(Logged("Image Security Revision - 9 is lower than MinSecRev on device - 10 \n"));
    image[kHeader14 + 644] ^= 0x01;
    // The revision is still 9 here, yet the answer is the device ID's: in recovery the low
    // revision no longer ends the validation.
    EXPECT_EQ(VekValidateImageForUpdate(handle_, 0x51, image.data(), size), 0xC86A2010u);
    EXPECT_TRUE(Logged("ERROR 0xC86A2010: Device ID for module 14 do not match\n"));
}

TEST_F(MerxFlashTest, HeaderFieldsThatDifferFromTheDevicesAreRefused) {
    OpenFlash();
    const std::vector<uint8_t> good = Image();
    struct Case {
        uint32_t flags;
        uint32_t at;
        const char* message;
    };
    // Each flag chooses one header field: 0x04, 0x08, 0x10 and 0x20 in module 14's header, with
    // 0x40 extending the check to module 7. Hence 0x60 in the last case, where only module 7's key
    // differs.
    const Case cases[] = {
        {0x10, kHeader14 + 645, "ERROR 0xC86A2010: Device ID for module 14 do not match\n"},
        {0x20, kHeader14 + 128 + 259, "ERROR 0xC86A2010: RSA Private Key for module 14 do not match\n"},
        {0x04, kHeader14 + 63, "ERROR 0xC86A2010: LAD ModuleID for module 14 do not match\n"},
        {0x08, kHeader14 + 24, "ERROR 0xC86A2010: Module Size for module 14 do not match\n"},
        {0x60, kHeader7 + 128, "ERROR 0xC86A2010: RSA Private Key for module 7 do not match\n"},
    };
    // Each image is validated twice: with the flags that must catch the changed byte, then with
    // those flags masked out, for example 0x7C without 0x10 is 0x6C. Flag 0x01 is in neither,
    // because this device has no minimum revisions.
    for (const Case& c : cases) {
        std::vector<uint8_t> image = good;
        image[c.at] ^= 0x80;
        const auto size = static_cast<uint32_t>(image.size());
        EXPECT_EQ(VekValidateImageForUpdate(handle_, c.flags, image.data(), size), 0xC86A2010u) << c.message;
        EXPECT_TRUE(Logged(c.message)) << Log();
        // The other checks pass.
        EXPECT_EQ(VekValidateImageForUpdate(handle_, 0x7C & ~c.flags, image.data(), size), VEK_SUCCESS) << c.message;
    }
    // Module 7 is examined only when asked for.
    std::vector<uint8_t> image = good;
    image[kHeader7 + 644] ^= 0x01;
    EXPECT_EQ(VekValidateImageForUpdate(handle_, 0x30, image.data(), static_cast<uint32_t>(image.size())),
              VEK_SUCCESS);
    // A module that leaves the image.
    EXPECT_EQ(VekValidateImageForUpdate(handle_, 0x30, image.data(), 0x25000), 1u);
    // 0x25000 bytes hold module 14 to its last byte but not module 7 at 0x2A000. Module 7 is
    // located even without flag 0x40, so an image cut there is refused.
    EXPECT_TRUE(Logged("ERROR 0x1: Cannot get module 7 from image\n"));
}

// The mask's bits go by module number: 0x80 is module 7 and 0x4000 module 14. Module 7 holds
// revision 5 under a minimum of 6, so a request for it alone changes nothing; with 0x4080 module
// 14 goes from 8 to 0x0A and module 7 is passed over.
TEST_F(MerxFlashTest, TheMinimumRisesOnlyToARevisionTheFlashHolds) {
    OpenFlash("min-sec-rev=0,8,6");  // module 14 holds 0x0A, module 7 0x05
    ClearEvents();
    EXPECT_EQ(VekUpdateMinimalSecurityRevision(handle_, 0x80, 0), 0xC86A2FFEu);
    EXPECT_TRUE(Logged("Sec Rev won't be updated for any module\n"));
    EXPECT_TRUE(SentFor(0x0703, 0).empty());
    EXPECT_FALSE(Device().nvm_held());
    EXPECT_EQ(VekUpdateMinimalSecurityRevision(handle_, 0x81, 0), 1u);
    EXPECT_EQ(VekUpdateMinimalSecurityRevision(handle_, 0x80, 1), 1u);
    EXPECT_EQ(VekUpdateMinimalSecurityRevision(handle_, 0, 0), 1u);

    ASSERT_EQ(VekUpdateMinimalSecurityRevision(handle_, 0x4080, 0), VEK_SUCCESS) << Log();
    EXPECT_TRUE(Logged("MinSecRev will be updated for module 14\n"));
    uint32_t offset = 0;
    ASSERT_EQ(VekGetTlvOffset(handle_, 0x130, nullptr, 0, &offset), VEK_SUCCESS);
    const std::vector<uint16_t> tlv(ShadowRam().begin() + offset, ShadowRam().begin() + offset + 5);
    // The first word holds the valid marks, then each minimum takes two words, the low one first.
    // Module 14's mark is now set with 0x0A; module 7 keeps its 6 and stays unmarked.
    EXPECT_EQ(tlv, (std::vector<uint16_t>{1, 0x0A, 0, 6, 0}));
    const auto updates = SentFor(0x0703, 0);
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(Flags(updates[0]), 0x40u);
    EXPECT_EQ(VekValidateEepromChecksum(handle_), VEK_SUCCESS);
    EXPECT_FALSE(Device().nvm_held());
}

// With no minimum to compare with, a requested revision check fails rather than being passed over;
// the lookup of TLV 0x130 is what stops it.
TEST_F(MerxFlashTest, ADeviceWithoutMinimumsCannotCheckRevisions) {
    OpenFlash();
    std::vector<uint8_t> image = Image();
    EXPECT_EQ(VekValidateImageForUpdate(handle_, 0x01, image.data(), static_cast<uint32_t>(image.size())),
              0xC86A200Bu);
    EXPECT_TRUE(Logged("ERROR 0xC86A200B: Could not read TLV offset for ID 0x130 \n")) << Log();
    EXPECT_FALSE(Device().nvm_held());
}

}  // namespace
}  // namespace merx_flash_test
