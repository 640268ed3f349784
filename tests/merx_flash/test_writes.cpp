// Module writes through the firmware: erase and pages with completion
// events, merged updates, whole-image writes with activation and the EMP
// reset, rollback, the early-firmware workaround and the image's PFA checksum.
#include "merx_flash_fixture.h"

namespace merx_flash_test {
namespace {

constexpr uint32_t kModule14 = 0x20000;  // bank 0 of each module in a combined image
constexpr uint32_t kModule13 = 0x30000;

// The bytes run from 1 to 253, so none equals 0x00 or the blank 0xFF. With seed 0x11 the first two
// are 18 and 25. The pattern repeats every 253 bytes, which does not divide 4096, so a page stored
// in its neighbour's place is noticed as well.
std::vector<uint8_t> Patterned(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 7 + seed) % 253 + 1);
    return bytes;
}

class MerxFlashWriteTest : public MerxFlashTest {
protected:
    VEK_STATUS UpdateModule(VEK_FLASH_MODULE module, uint32_t offset, std::vector<uint8_t>& data) {
        return handle_->Functions.UpdateFlashModule(handle_, module, offset, data.data(),
                                                    static_cast<uint32_t>(data.size()));
    }
    // An image whose module 14 (bank 0) carries new bytes behind its header.
    std::vector<uint8_t> NewImage() {
        std::vector<uint8_t> image = Image();
        const auto fresh = Patterned(0x1000, 0x33);
        // The header in front of these bytes is left alone, so the image still passes the checks
        // against the device.
        std::copy(fresh.begin(), fresh.end(), image.begin() + kModule14 + 0x1000);
        return image;
    }
};

// A partial update rewrites the whole module: the active bank's contents, with the 100 bytes laid
// over them at 0x2000, go into the other bank, and the active bank is not written in place.
TEST_F(MerxFlashWriteTest, BytesAtAnOffsetAreMergedIntoTheWholeModule) {
    OpenFlash();
    std::vector<uint8_t> data = Patterned(100, 0x11);
    std::vector<uint8_t> expected = Bank(kType13);
    std::copy(data.begin(), data.end(), expected.begin() + 0x2000);
    ClearEvents();
    ASSERT_EQ(UpdateModule(13, 0x2000, data), VEK_SUCCESS) << Log();
    const auto erases = SentFor(0x0702, kType13);
    ASSERT_EQ(erases.size(), 1u);
    EXPECT_EQ(Length(erases[0]), 4u) << "the size word";
    const auto pages = SentFor(0x0703, kType13);
    ASSERT_EQ(pages.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(Offset(pages[i]), 0x1000u * i);
        EXPECT_EQ(Length(pages[i]), 4096u);
        EXPECT_EQ(Flags(pages[i]), i == 3 ? 0x03u : 0x02u) << "preservation 2, the last page flagged";
    }
    EXPECT_EQ(Bank(kType13, false), expected);
    ASSERT_FALSE(Device().activations.empty());
    // 0x20 selects module 13 and 0x02 is the preservation; module 14 alone gives 0x08 + 0x02 =
    // 0x0A in the next test.
    EXPECT_EQ(Device().activations.back(), 0x22u);
    EXPECT_EQ(Device().pending_updates, 4u);
    EXPECT_FALSE(Device().nvm_held());

    // Bytes that would leave the module: refused before anything is erased.
    ClearEvents();
    // 0x3FC0 + 100 is 0x4024, which is 0x24 bytes past the end.
    EXPECT_EQ(UpdateModule(13, 0x3FC0, data), 0xC86A2F0Du);
    EXPECT_TRUE(Logged("ERROR: Requested Offset + BufferSize overlaps module size 0x4000\n"));
    EXPECT_TRUE(Sent(0x0702).empty());
    EXPECT_EQ(UpdateModule(0, 0, data), 0xC86A2F00u);
}

// Module 14 alone: preservation 2 in its pages and its activation, and the
// reset its completion events ask for.
TEST_F(MerxFlashWriteTest, ModuleFourteenActivatesItselfWithPreservationTwo) {
    OpenFlash();
    std::vector<uint8_t> data = Patterned(0x5000, 0x21);
    ASSERT_EQ(UpdateModule(14, 0, data), VEK_SUCCESS) << Log();
    EXPECT_EQ(Device().activations.back(), 0x0Au);
    EXPECT_EQ(Bank(kType14, false), data);
    EXPECT_EQ(Block().required_reset_type, 1u);
    EXPECT_TRUE(Logged("Required reset type: POR\n"));
}

// The three retries are shared by all pages of one write, not given to each page. One refusal each
// at pages 1, 2 and 3 uses them up and the write still succeeds; a second refusal of page 3 is the
// fourth in all and ends it.
TEST_F(MerxFlashWriteTest, PageSendsAreRetriedThreeTimesInAModule) {
    OpenFlash();
    const std::vector<uint8_t> data = Patterned(0x5000, 0x44);
    const VEK_MERX_MODULE_SIZE size = {0x5000, 0};
    ASSERT_EQ(_VekMerxEraseFlashModuleFpa(handle_, 14), VEK_SUCCESS) << Log();
    Device().refused_pages = {{0x1000, 1}, {0x2000, 1}, {0x3000, 1}};
    ASSERT_EQ(_VekMerxWriteFlashModule(handle_, 14, data.data(), &size, 0x80), VEK_SUCCESS) << Log();
    EXPECT_EQ(Bank(kType14, false), data);

    Device().refused_pages = {{0x1000, 1}, {0x2000, 1}, {0x3000, 2}};
    ClearEvents();
    EXPECT_EQ(_VekMerxWriteFlashModule(handle_, 14, data.data(), &size, 0x80), 0xC86A0A02u);
    EXPECT_TRUE(Logged("ERROR: merx_aq_update_nvm page 3 failed\n"));
    EXPECT_TRUE(Logged("ERROR: NVM module 14 write failed 0xC86A0A02\n"));
    const auto pages = SentFor(0x0703, kType14);
    ASSERT_EQ(pages.size(), 7u) << "pages 1 and 2 twice, page 3 twice, page 4 never";
    EXPECT_EQ(Offset(pages.back()), 0x3000u);
    // Each retry took the NVM resource again after giving it back.
    const auto& events = Device().events;
    const auto first_page = std::find_if(events.begin(), events.end(), [](const module7_test::Event& e) {
        return e.kind == module7_test::Event::Kind::kCommand && e.what == 0x0703;
    });
    EXPECT_EQ(std::count_if(first_page, events.end(),
                            [](const module7_test::Event& e) {
                                return e.kind == module7_test::Event::Kind::kCommand && e.what == 0x0008;
                            }),
              3);
    EXPECT_FALSE(Device().nvm_held());
}

// The caller gets 0xC86A2F07 for either failure; the inner status, such as 0xC86A2025 for the
// erase, is found in the log.
TEST_F(MerxFlashWriteTest, AFailedEraseOrPageEventFailsTheModuleUpdate) {
    OpenFlash();
    std::vector<uint8_t> data = Patterned(0x3000, 0x55);
    Device().faults.push_back(Answer(0x0702, sim::hundredgigabit::kRcInvalid));
    ClearEvents();
    EXPECT_EQ(UpdateModule(7, 0, data), 0xC86A2F07u);
    EXPECT_TRUE(Logged("ERROR: NVM module 7 erase failed 0xC86A2025\n"));
    // After a refused erase no page may be sent, since flash must be blank before it is written.
    EXPECT_TRUE(SentFor(0x0703, kType7).empty());
    // Here the command is accepted and the failure arrives in its completion event. Only the first
    // of three pages goes out, so a page's event has to be awaited before the next page is sent.
    Device().event_retval = 5;
    EXPECT_EQ(UpdateModule(7, 0, data), 0xC86A2F07u);
    EXPECT_EQ(SentFor(0x0703, kType7).size(), 1u);
    EXPECT_TRUE(Logged("ERROR: NVM Module (7) update failed ().\n"));
    EXPECT_FALSE(Device().nvm_held());
}

// Flags 0x04 | 0x800 leave modules 7 and 13 alone; module 14 is activated
// and the new firmware started, which switches its bank.
TEST_F(MerxFlashWriteTest, AWholeImageWritesItsModulesAndStartsTheNewFirmware) {
    struct Case {
        bool perst;
        uint32_t flags;
        VEK_STATUS expected;
    };
    // Flag 0x20000 holds back the start of the new firmware: module 14 is written and activated,
    // but 0x0709 is not sent and the bank bit stays clear. The nonzero results are the expected
    // ones after a good write; 0x086A2058 replaces 0x086A2057 when the device asks for PERST.
    for (const Case c : {Case{false, 0x804, 0x086A2057u}, Case{true, 0x804, 0x086A2058u},
                         Case{false, 0x20804, 0x086A2057u}}) {
        OpenFlash("min-sec-rev=3,0x0A,0x05");
        Device().perst_required = c.perst;
        std::vector<uint8_t> image = NewImage();
        const std::vector<uint8_t> module14(image.begin() + kModule14, image.begin() + kModule14 + 0x5000);
        ClearEvents();
        EXPECT_EQ(VekWriteSharedFlashImageEx(handle_, image.data(), static_cast<uint32_t>(image.size()), c.flags,
                                             nullptr),
                  c.expected)
            << Log();
        EXPECT_TRUE(SentFor(0x0702, kType7).empty());
        EXPECT_TRUE(SentFor(0x0702, kType13).empty());
        EXPECT_EQ(SentFor(0x0703, kType14).size(), 5u);
        EXPECT_EQ(Device().activations, std::vector<uint8_t>{0x0E});
        const bool started = (c.flags & 0x20000) == 0;
        EXPECT_EQ(Sent(0x0709).size(), started ? 1u : 0u);
        EXPECT_EQ(Bank(kType14), started ? module14 : Bank(kType14, true));
        // Bit 0x20 of the first shadow-RAM word tells which bank of module 14 is active.
        // Activation alone does not change it; it is set once the new firmware has been started.
        EXPECT_EQ(Device().shadow_ram()[0] & 0x20, started ? 0x20 : 0);
        EXPECT_FALSE(Device().nvm_held());
        ASSERT_EQ(VekReleaseAdapter(handle_), VEK_SUCCESS);
        handle_ = nullptr;
    }
}

// A failed image check leaves the flash untouched; a caller that skips the
// checks (update flag 0x20) has the image written as it is.
TEST_F(MerxFlashWriteTest, AForeignImageIsNotWrittenUnlessTheChecksAreSkipped) {
    OpenFlash("min-sec-rev=1,0x0A,0");
    const std::vector<uint8_t> before = Device().flash();
    // Another device, revision 9, another key block.
    for (const uint32_t at : {kModule14 + 644u, kModule14 + 40u, kModule14 + 200u}) {
        std::vector<uint8_t> image = NewImage();
        // Subtracting 1 turns revision 0x0A into 9, below the minimum, and makes the other two
        // bytes differ from the device's. Byte 200 lies in the key block, which starts at byte 128
        // of the header.
        image[at] = static_cast<uint8_t>(image[at] - 1);
        ClearEvents();
        EXPECT_NE(VekWriteSharedFlashImageEx(handle_, image.data(), static_cast<uint32_t>(image.size()), 0, nullptr),
                  VEK_SUCCESS)
            << at;
        EXPECT_TRUE(Sent(0x0702).empty());
        EXPECT_TRUE(Sent(0x0703).empty());
    }
    EXPECT_TRUE(Logged("ERROR 0xC86A2010: RSA Private Key for module 14 do not match\n"));
    EXPECT_TRUE(Logged("ERROR 0xC86A2010: Device ID for module 14 do not match\n"));
    EXPECT_TRUE(Logged("ERROR 0xC86A205A: Module 14 has Security Revision lower than MinSecRev on device\n"));
    EXPECT_EQ(Device().flash(), before);
    // Skipped: another device's image, below the minimum revision, is written.
    std::vector<uint8_t> image = NewImage();
    image[kModule14 + 644] ^= 0x01;
    image[kModule14 + 40] = static_cast<uint8_t>(image[kModule14 + 40] - 1);
    ClearEvents();
    // The log still holds the messages of the refused images, so only what is added from here on
    // is searched.
    const size_t logged = Log().size();
    // Flag 0x20 skips the checks here, whereas in VekValidateImageForUpdate 0x20 asks for the key
    // comparison; the two sets of flags must not be mixed.
    EXPECT_EQ(VekWriteSharedFlashImageEx(handle_, image.data(), static_cast<uint32_t>(image.size()), 0x20, nullptr),
              0x086A2057u)
        << Log();
    EXPECT_FALSE(Sent(0x0703).empty());
    const std::string written = Log().substr(logged);
    EXPECT_EQ(written.find("do not match"), std::string::npos) << written;
    EXPECT_EQ(written.find("MinSecRev"), std::string::npos) << written;
    EXPECT_NE(Device().flash(), before);
}

// Flag 0x40000 permits the rollback. Without it the check succeeds and leaves the pending update
// of module 13 in place; with it one more activation, 0x46, is sent and nothing is pending any
// longer.
TEST_F(MerxFlashWriteTest, APendingUpdateIsRevertedBeforeANewOneWhenAsked) {
    OpenFlash();
    std::vector<uint8_t> data = Patterned(10, 0x66);
    ASSERT_EQ(UpdateModule(13, 0x10, data), VEK_SUCCESS) << Log();
    ASSERT_EQ(Device().pending_updates, 4u);
    EXPECT_EQ(_VekMerxCheckPendingUpdate(handle_, 0), VEK_SUCCESS);
    EXPECT_EQ(Device().activations.size(), 1u);
    EXPECT_EQ(_VekMerxCheckPendingUpdate(handle_, 0x40000), VEK_SUCCESS) << Log();
    EXPECT_TRUE(Logged("Rollback is required to update new image\n"));
    EXPECT_EQ(Device().activations.back(), 0x46u);
    EXPECT_EQ(Device().pending_updates, 0u);
    // The EMP reset that would start new firmware, refused.
    Device().faults.push_back(Answer(0x0709, sim::hundredgigabit::kRcInvalid));
    EXPECT_EQ(VekActivateNewFirmware(handle_), 0xC86A0A02u);
    EXPECT_TRUE(Logged("ERROR: EMP reset failed\n"));
    EXPECT_FALSE(Device().nvm_held());
}

// Early firmware takes the device's MAC TLVs into the shadow RAM that its
// module 14 carries from byte 704.
TEST_F(MerxFlashWriteTest, EarlyFirmwareGetsTheDevicesMacsInItsModule) {
    OpenFlash("fw=1.7 api=1.3 debug-mode min-sec-rev=1,0x0A,0 mac=02AABBCCDD00");
    std::vector<uint8_t> image = NewImage();
    // The new module's shadow RAM: the device's, with other MACs.
    std::vector<uint16_t> sr = ShadowRam();
    uint32_t offset = 0;
    ASSERT_EQ(VekGetTlvOffset(handle_, 0x10F, nullptr, 0, &offset), VEK_SUCCESS) << Log();
    // These 32 words are the device's own. The image gets 0x7100 to 0x711F in their place, so the
    // words found in the written module show which side they came from.
    const std::vector<uint16_t> device_macs(sr.begin() + offset, sr.begin() + offset + 32);
    for (uint32_t i = 0; i < 32; ++i) sr[offset + i] = static_cast<uint16_t>(0x7100 + i);
    std::memcpy(image.data() + kModule14 + 704, sr.data(), sr.size() * 2);
    ASSERT_EQ(VekWriteSharedFlashImageEx(handle_, image.data(), static_cast<uint32_t>(image.size()), 0x9A0, nullptr),
              0x086A2057u)
        << Log();
    EXPECT_TRUE(Logged("Rnv FW version alpha 2 or alpha 2.1 or Wvm alpha detected"));
    // Starting the new firmware has switched module 14, so the active bank is now the one just
    // written.
    const std::vector<uint8_t> written = Bank(kType14);
    std::vector<uint16_t> macs(32);
    // The TLV offset counts words, so it is doubled before it is added to the start at byte 704;
    // 32 words are 64 bytes.
    std::memcpy(macs.data(), written.data() + 704 + 2 * offset, 64);
    EXPECT_EQ(macs, device_macs);

    // 705 bytes leave a single byte for the shadow RAM that starts at 704, too little to find the
    // MACs in.
    std::vector<uint8_t> short_module(705, 0x40);
    EXPECT_EQ(_VekMerxApplyUpdateWorkaround(handle_, short_module.data(), 705), 0xC86A200Bu);
    EXPECT_EQ(_VekMerxApplyUpdateWorkaround(handle_, nullptr, 705), 1u);
}

TEST_F(MerxFlashWriteTest, TheImagesPfaChecksumCoversEveryOtherPfaWord) {
    OpenFlash();
    std::vector<uint8_t> image = Image();
    EXPECT_NE(_VekMerxUpdateChecksumInBuffer(handle_, image.data(), static_cast<uint32_t>(image.size())),
              VEK_SUCCESS);
    EXPECT_TRUE(Logged("ERROR: Failed to get Checksum offset\n"));
    // A checksum TLV {0x3F, 1, word} at the PFA's end.
    auto* sr = reinterpret_cast<uint16_t*>(image.data());
    // Word 0x40 points to the PFA, counted in words, and the PFA's first word is its length with
    // that word included, so the next free word is at pfa + length.
    const uint16_t pfa = sr[0x40];
    const uint16_t length = sr[pfa];
    sr[pfa + length] = 0x3F;
    sr[pfa + length + 1] = 1;
    sr[pfa + length + 2] = 0x1234;
    // The three added words have to be counted in the length, or the new TLV would lie outside the
    // PFA.
    sr[pfa] = static_cast<uint16_t>(length + 3);
    ASSERT_EQ(_VekMerxUpdateChecksumInBuffer(handle_, image.data(), static_cast<uint32_t>(image.size())), VEK_SUCCESS)
        << Log();
    uint16_t sum = 0;
    // The sum wraps at 16 bits and takes in the length word and the checksum itself. If the other
    // words added up to 0x1000, the checksum would have to be 0xAABA.
    for (uint32_t i = 0; i < length + 3u; ++i) sum = static_cast<uint16_t>(sum + sr[pfa + i]);
    EXPECT_EQ(sum, 0xBABA) << "the checksum word makes the PFA's sum";
    EXPECT_NE(sr[pfa + length + 2], 0x1234);
}

}  // namespace
}  // namespace merx_flash_test
