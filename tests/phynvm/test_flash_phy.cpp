// The flash behind a PHY's NVR interface: detection and its size rules,
// ownership, the DataFlash page-size change, image and byte transfers, erase,
// reset, firmware versions, private slot 28's fallback, and the interface's
// faults.
#include "phynvm_fixture.h"

namespace phynvm_test {
namespace {

// The tests read this register to see that the PHY has its interface back: zero after a release,
// and its low two bits clear after a reset.
constexpr uint32_t kProvisioning3 = 0xC452;

TEST_F(PhyNvmTest, DetectionSizesTheFlashFromItsJedecAnswerAndAlwaysReleasesTheInterface) {
    struct Case {
        uint8_t jedec[3];
        uint32_t size;
        VEK_STATUS status;
    };
    // The first two rows are accepted parts; for the second, the last byte is the power of two, 1
    // << 0x15 = 0x200000. The third is a maker that detection does not take, so its size is 0.
    const Case cases[] = {{{0x1F, 0x25, 0x00}, 0x100000, VEK_SUCCESS},
                          {{0xEF, 0x40, 0x15}, 0x200000, VEK_SUCCESS},
                          {{0xC2, 0x20, 0x17}, 0, VEK_FLASH_DOES_NOT_EXIST}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // The model's flash is 0x10000 bytes in every case, a size no row expects, so the result
        // can only come from the JEDEC bytes.
        NvrPhy& phy = InstallFlashPhy(Flash(c.jedec[0], c.jedec[1], c.jedec[2], 0x10000));
        // The starting value makes the failing row meaningful: the size must be set to 0 there,
        // not left as the caller had it.
        uint32_t size = 0xDEAD;
        EXPECT_EQ(VekGetPhyFlashSize(handle_, &size), c.status);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(handle_->PhyFlashInfo.ManufacturerId, c.jedec[0]);
        // The two device bytes are packed with the first on top, so 0x40 and 0x15 give 0x4015.
        // Maker and device are recorded even when the part is refused.
        EXPECT_EQ(handle_->PhyFlashInfo.DeviceId, static_cast<uint32_t>(c.jedec[1] << 8 | c.jedec[2]));
        EXPECT_EQ(Logged("PHY flash is not available.\n"), c.status != VEK_SUCCESS);
        // The release sequence ran: the PHY has its interface back.
        EXPECT_FALSE(handle_->PhyFlashOwned);
        EXPECT_EQ(phy.Peek(NvrPhy::kNvrDevice, kProvisioning3), 0);
        EXPECT_NE(std::find(phy.commands.begin(), phy.commands.end(), 0x809F), phy.commands.end());
    }
}

TEST_F(PhyNvmTest, DataFlashWithoutBinaryPagesIsSwitchedAndAsksForAPowerCycle) {
    NvrPhyConfig config = Flash(0x1F, 0x24, 0x00, 0x80000);
    config.flash.dataflash = true;
    config.flash.binary_pages = false;
    NvrPhy& phy = InstallFlashPhy(config);
    uint32_t size = 0;
    ASSERT_EQ(VekGetPhyFlashSize(handle_, &size), VEK_SUCCESS);
    EXPECT_EQ(size, 0x80000u);
    // The size could be read with the old page layout, but taking ownership fails, because the
    // requested change counts only after a power cycle. The caller is left owning nothing and has
    // nothing to release.
    EXPECT_EQ(VekAcquirePhyFlashOwnership(handle_), VEK_FLASH_WRITE_FAILED);
    EXPECT_TRUE(phy.flash()->binary_page_size_requested());
    EXPECT_TRUE(Logged("PHY flash page size is changed.\n"));
    EXPECT_TRUE(Logged("PowerOn reset is required.\n"));
    EXPECT_FALSE(handle_->PhyFlashOwned);

    // After the power cycle the part takes images through its buffer
    // program, which erases each page itself.
    phy.flash()->PowerCycle();
    // Programming flash normally only turns ones into zeros, so starting from zeros over two pages
    // makes the image come out right only if each page is erased first.
    std::fill(phy.flash()->contents().begin(), phy.flash()->contents().begin() + 512, 0x00);
    std::vector<uint8_t> image = Pattern(260);
    ASSERT_EQ(VekWritePhyFlashImage(handle_, image.data(), 260, FALSE, nullptr), VEK_SUCCESS);
    const std::vector<uint8_t>& flash = phy.flash()->contents();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
    EXPECT_EQ(flash[260], 0xFF);
    // One command per page: 260 bytes take a full page of 256 and a second one for the last 4.
    EXPECT_EQ(std::count(phy.commands.begin(), phy.commands.end(), 0xC082), 2);
}

TEST_F(PhyNvmTest, ImageGoesOutPageByPagePaddedWithOnesAndReadsBack) {
    NvrPhy& phy = InstallFlashPhy(Flash(0xEF, 0x40, 0x15, 0x200000));
    std::vector<uint8_t> image = Pattern(300);
    ASSERT_EQ(VekWritePhyFlashImage(handle_, image.data(), 300, FALSE, RecordProgress), VEK_SUCCESS);
    // After the first page 256 of 300 bytes are done, 85 percent rounded down. The write reports
    // 100 twice at the end, while the read below reports it once.
    EXPECT_EQ(g_progress, (std::vector<uint8_t>{0, 85, 100, 100}));
    const auto& programs = phy.flash()->programs;
    ASSERT_EQ(programs.size(), 2u);
    EXPECT_EQ(programs[0].address, 0u);
    EXPECT_EQ(programs[1].address, 256u);
    // Only 44 image bytes are left for the second page, but all 256 go out. The other 212 are
    // ones, which do not change erased flash.
    EXPECT_EQ(programs[1].bytes, 256u);
    const std::vector<uint8_t>& flash = phy.flash()->contents();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
    EXPECT_TRUE(std::all_of(flash.begin() + 300, flash.begin() + 512, [](uint8_t b) { return b == 0xFF; }));
    EXPECT_FALSE(handle_->PhyFlashOwned);

    // A length that is not a whole number of units fills only the buffer.
    g_progress.clear();
    // The vector holds exactly 299 bytes, an odd count, so the last unit read is only partly
    // wanted. Copying it whole would write past the end of the buffer.
    std::vector<uint8_t> back(299);
    ASSERT_EQ(_VekAquantiaReadPhyFlashImage(handle_, back.data(), 299, RecordProgress), VEK_SUCCESS);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), image.begin()));
    EXPECT_EQ(g_progress, (std::vector<uint8_t>{0, 85, 100}));
}

TEST_F(PhyNvmTest, WiderAccessorsAreBigEndianOverTheByteSlots) {
    NvrPhy& phy = InstallFlashPhy(Flash(0xEF, 0x40, 0x15, 0x200000));
    ASSERT_EQ(VekWritePhyFlash32(handle_, 0x100, 0x12345678), VEK_SUCCESS);
    // A write followed by a read of the same width would agree in either byte order, so the order
    // is checked on the raw contents: the most significant byte lies at the lowest offset.
    const std::vector<uint8_t>& flash = phy.flash()->contents();
    EXPECT_EQ(std::vector<uint8_t>(flash.begin() + 0x100, flash.begin() + 0x104),
              (std::vector<uint8_t>{0x12, 0x34, 0x56, 0x78}));
    uint32_t word32 = 0;
    uint16_t word16 = 0;
    uint8_t byte = 0;
    ASSERT_EQ(VekReadPhyFlash32(handle_, 0x100, &word32), VEK_SUCCESS);
    EXPECT_EQ(word32, 0x12345678u);
    // Starting two bytes into the 32-bit value picks up its low half, 0x56 and 0x78.
    ASSERT_EQ(VekReadPhyFlash16(handle_, 0x102, &word16), VEK_SUCCESS);
    EXPECT_EQ(word16, 0x5678);
    ASSERT_EQ(VekReadPhyFlash8(handle_, 0x101, &byte), VEK_SUCCESS);
    EXPECT_EQ(byte, 0x34);
    // Writes are disabled again after each byte.
    EXPECT_EQ(phy.flash()->Status(Now()) & 0x02, 0);

    // The flash is 0x200000 bytes long, so this is the first offset past its end; 0x1FFFFF would
    // be the last valid one.
    EXPECT_EQ(_VekAquantiaWritePhyFlash8(handle_, 0x200000, 0x55), VEK_INVALID_PARAMETER);
    EXPECT_TRUE(Logged("Specified offset is not in range of flash.\n"));
    EXPECT_FALSE(handle_->PhyFlashOwned);
}

TEST_F(PhyNvmTest, EraseClearsTheChipOrReportsTheStatusErrorBit) {
    struct Case {
        uint8_t protect;
        VEK_STATUS status;
    };
    for (const Case& c : {Case{0x00, VEK_SUCCESS}, Case{0x20, VEK_FLASH_NOT_ERASED}}) {
        SCOPED_TRACE(c.protect);
        NvrPhyConfig config = Flash(0xEF, 0x40, 0x15, 0x200000);
        config.flash.protect = c.protect;
        NvrPhy& phy = InstallFlashPhy(config);
        // A zero byte is planted because erased flash reads 0xFF: only a real erase changes it,
        // and on the protected part it has to survive.
        phy.flash()->contents()[0x1234] = 0x00;
        EXPECT_EQ(VekErasePhyFlash(handle_), c.status);
        EXPECT_EQ(phy.flash()->contents()[0x1234], c.status == VEK_SUCCESS ? 0xFF : 0x00);
        EXPECT_EQ(Logged("Erase error.\n"), c.status != VEK_SUCCESS);
        EXPECT_FALSE(handle_->PhyFlashOwned);
    }
}

TEST_F(PhyNvmTest, StuckInterfaceAndFlashTimeOutInBoundedTime) {
    NvrPhy& phy = InstallFlashPhy(Flash(0xEF, 0x40, 0x15, 0x200000));
    phy.faults.nvr_busy_forever = true;
    uint64_t start = Now();
    EXPECT_EQ(VekAcquirePhyFlashOwnership(handle_), VEK_TIMEOUT);
    EXPECT_TRUE(Logged("Timeout, PHY NVR is busy.\n"));
    // The times are in nanoseconds. The wait must last 3 seconds and end within a further 100 ms,
    // so both giving up early and polling on are caught.
    EXPECT_GE(Now() - start, 3'000'000'000u);
    EXPECT_LT(Now() - start, 3'100'000'000u);

    // An execute bit that never clears ends the unbounded waits too.
    phy.faults.nvr_busy_forever = false;
    // Ownership is taken while the interface still works, so the time-outs that follow come from
    // the execute bit and not from the acquire.
    ASSERT_EQ(VekAcquirePhyFlashOwnership(handle_), VEK_SUCCESS);
    phy.faults.execute_never_clears = true;
    uint8_t byte = 0;
    EXPECT_EQ(_VekAquantiaReadPhyFlash8(handle_, 0, &byte), VEK_TIMEOUT);
    std::vector<uint8_t> buffer(8);
    EXPECT_EQ(_VekAquantiaReadPhyFlashImage(handle_, buffer.data(), 8, nullptr), VEK_TIMEOUT);
    EXPECT_TRUE(Logged("PHY flash read error."));

    // A DataFlash part that stays busy: the erase gives up after its polls.
    NvrPhyConfig config = Flash(0x1F, 0x24, 0x00, 0x80000);
    config.flash.dataflash = true;
    // Installing another PHY destroys the one held in flash_phy_, so phy must not be used from
    // here on.
    NvrPhy& dataflash = InstallFlashPhy(config);
    uint32_t size = 0;
    // The part has to be identified while it still answers; it is made busy only afterwards, so
    // that the erase fails in its own wait and not in detection.
    ASSERT_EQ(VekGetPhyFlashSize(handle_, &size), VEK_SUCCESS);
    dataflash.flash()->busy_forever = true;
    start = Now();
    EXPECT_EQ(VekErasePhyFlash(handle_), VEK_TIMEOUT);
    // The erase keeps polling for almost 15 seconds before it gives up, and it returns ownership
    // even then.
    EXPECT_GE(Now() - start, 14'900'000'000u);
    EXPECT_FALSE(handle_->PhyFlashOwned);
}

TEST_F(PhyNvmTest, ResetWaitsForThePmaResetBit) {
    NvrPhyConfig config = Flash(0xEF, 0x40, 0x15, 0x200000);
    config.reset_ns = 250'000'000;
    NvrPhy& phy = InstallFlashPhy(config);
    EXPECT_EQ(_VekAquantiaResetPhy(handle_), VEK_SUCCESS);
    EXPECT_EQ(phy.resets, 1u);
    // The model's reset is set to 250 ms while the log says 800, so the figure follows the
    // routine's own waiting and not the moment the PHY is ready. Changing those waits changes this
    // text.
    EXPECT_TRUE(Logged("GlobalControlRegister check: PHY reset is done after 800 ms.\n"));
    EXPECT_EQ(phy.Peek(NvrPhy::kNvrDevice, kProvisioning3) & 0x3, 0);
}

TEST_F(PhyNvmTest, FirmwareVersionsOfTheFlashPhyAndTheBoard) {
    InstallFlashPhy(Flash(0xEF, 0x40, 0x15, 0x200000));
    uint16_t word = 0;
    ASSERT_EQ(VekGetPhyFirmwareVersion(handle_, &word), VEK_SUCCESS);
    // The high byte is the major number and the low byte the minor one, read as hex digits: 0x0312
    // is the 3.12 that opens the string below.
    EXPECT_EQ(word, 0x0312);
    // The filled buffer shows that the text was really written; a success that left it alone would
    // fail the comparison.
    char text[32] = "untouched";
    ASSERT_EQ(VekGetPhyFirmwareVersionExString(handle_, 0, text, sizeof(text)), VEK_SUCCESS);
    EXPECT_STREQ(text, "3.12.4.5.7");
    VEK_PHY_FIRMWARE_VERSION record = {};
    EXPECT_EQ(_VekTinmarshGetPhyFirmwareVersionEx(handle_, 1, &record), VEK_INVALID_PARAMETER);
    ASSERT_EQ(_VekTinmarshGetPhyFirmwareVersionEx(handle_, 0, &record), VEK_SUCCESS);
    EXPECT_EQ(record.Components[4], VEK_PHY_VERSION_PRESENT | 7);
    // A short buffer gets what fits, terminated.
    char short_text[5] = {};
    // Five bytes hold four characters and the terminator, so 3.12.4.5.7 is cut to 3.12. The status
    // is still success, so a caller cannot tell from it that the text was shortened.
    ASSERT_EQ(_VekTinmarshGetPhyFirmwareVersionExString(handle_, 0, short_text, sizeof(short_text)), VEK_SUCCESS);
    EXPECT_STREQ(short_text, "3.12");
}

// The slot is a plain function pointer and cannot capture anything, so the answer to give and the
// call count live in these two variables, which each case sets again before its write.
VEK_STATUS g_page_slot_answer = 0;
uint32_t g_page_slot_calls = 0;
VEK_STATUS FamilyPageWrite(VEK_ADAPTER_HANDLE, uint8_t*, uint32_t, uint32_t) {
    // Nothing is written here, so a page program seen in the model must come from the generic
    // routine.
    ++g_page_slot_calls;
    return g_page_slot_answer;
}

TEST_F(PhyNvmTest, PrivateSlot28FallsBackToTheGenericPageWrite) {
    struct Case {
        VEK_STATUS family_answer;
        bool generic_runs;
    };
    // Only VEK_NOT_IMPLEMENTED leads to the generic write. Success counts as the page being done,
    // and another error such as VEK_TIMEOUT goes back to the caller without a second try.
    for (const Case& c : {Case{VEK_NOT_IMPLEMENTED, true}, Case{VEK_SUCCESS, false}, Case{VEK_TIMEOUT, false}}) {
        SCOPED_TRACE(c.family_answer);
        NvrPhy& phy = InstallFlashPhy(Flash(0xEF, 0x40, 0x15, 0x200000));
        handle_->PrivateFunctions->WriteAquantiaPhyFlashPage = FamilyPageWrite;
        g_page_slot_answer = c.family_answer;
        g_page_slot_calls = 0;
        std::vector<uint8_t> image = Pattern(16);
        EXPECT_EQ(VekWritePhyFlashImage(handle_, image.data(), 16, FALSE, nullptr),
                  c.generic_runs ? VEK_SUCCESS : c.family_answer);
        // The 16 bytes fit in one page, so the family slot is asked once in every case, also when
        // it declines.
        EXPECT_EQ(g_page_slot_calls, 1u);
        EXPECT_EQ(phy.flash()->programs.size(), c.generic_runs ? 1u : 0u);
    }
    // Without a family page write the generic one runs.
    handle_->PrivateFunctions->WriteAquantiaPhyFlashPage = nullptr;
    // An empty slot has to act like one that answers VEK_NOT_IMPLEMENTED; it must be tested before
    // it is called.
    std::vector<uint8_t> image = Pattern(16);
    EXPECT_EQ(VekWritePhyFlashImage(handle_, image.data(), 16, FALSE, nullptr), VEK_SUCCESS);
}

}  // namespace
}  // namespace phynvm_test
