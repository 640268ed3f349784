// Moving 40-gigabit flash modules through the firmware: reads in pieces,
// the FPA erase, whole-module writes confirmed piece by piece, busy
// answers, the NVM ownership refresh and the EMP image's reset.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "flash_fixture.h"

namespace test_module_transfer_cases {

using namespace tosk_flash_test;

// Drives the flash-module read, update, erase and write calls against a simulated device and
// checks three things: the admin commands sent, the bytes that end up on the chip and the status
// returned. Each test opens the same structured image, then sets knobs on device_ (busy time,
// event delay, grant length) that change how the firmware answers. A write of module 3 lands in
// FPA 30 and leaves the running copy alone, so results are looked up there. The plain write call
// does not erase, so tests that expect it to succeed call the erase first.
class ModuleTransfer : public FlashTest {
protected:
    void SetUp() override {
        // The base set-up has to come first: OpenFlash works on the device and handle the fixture
        // provides.
        FlashTest::SetUp();
        OpenFlash(StructuredImage(), kFirstMac);
    }
    // The bytes of module 3 as the image placed them.
    static std::vector<uint8_t> Module3(uint32_t offset, uint32_t length) {
        std::vector<uint8_t> bytes(length);
        // The pattern depends on the position within the module, not within the buffer, so a piece
        // read from the wrong offset shows up as wrong bytes.
        for (uint32_t i = 0; i < length; ++i) bytes[i] = FlashImage::Pattern(0x88, offset + i);
        return bytes;
    }
    // Copies straight from the model's chip, past the firmware's commands, so a test sees what was
    // really stored. The range is not checked: at + length must stay within the chip.
    std::vector<uint8_t> ChipBytes(uint32_t at, uint32_t length) {
        return std::vector<uint8_t>(Chip().begin() + at, Chip().begin() + at + length);
    }
};

TEST_F(ModuleTransfer, AReadStopsEachPieceAtASectorBoundary) {
    std::vector<uint8_t> buffer(100, 0x5A);
    // Opening the flash may already have sent reads with this opcode, so the test looks only at
    // commands after this count.
    const size_t before = Commands(0x0701).size();
    ASSERT_EQ(VekReadFlashModule(handle_, 3, 4090, buffer.data(), 100), VEK_SUCCESS);
    EXPECT_EQ(buffer, Module3(4090, 100));
    const std::vector<sim::adminq::Command> reads = Commands(0x0701);
    ASSERT_EQ(reads.size(), before + 2);
    const auto& first = reads[before];
    const auto& second = reads[before + 1];
    EXPECT_EQ(first.desc.Byte(17), 0x09);
    EXPECT_EQ(first.desc.Dword(20), 4090u);
    // 4090 + 6 = 4096, the sector boundary. The remaining 100 - 6 = 94 bytes go in a second
    // command starting at 4096.
    EXPECT_EQ(first.desc.Word(18), 6);
    // Bit 0 marks the last piece of a transfer, so it is clear here and set on the second command.
    EXPECT_EQ(first.desc.Byte(16) & 1, 0);
    EXPECT_EQ(second.desc.Dword(20), 4096u);
    EXPECT_EQ(second.desc.Word(18), 94);
    EXPECT_EQ(second.desc.Byte(16) & 1, 1);
}

TEST_F(ModuleTransfer, RequestsOutsideTheModuleAreRefusedUntouched) {
    std::vector<uint8_t> buffer(16, 0x5A);
    // At the module's end there is nothing to read: a bad request.
    EXPECT_EQ(VekReadFlashModule(handle_, 3, 0x2000, buffer.data(), 16), 1u);
    // The start lies inside the module but 0x1FF8 + 16 = 0x2008 passes its end at 0x2000. The read
    // is refused whole, not shortened to the 8 bytes that exist.
    EXPECT_EQ(VekReadFlashModule(handle_, 3, 0x1FF8, buffer.data(), 16), 1u);
    EXPECT_EQ(_VekToskReadFlashModule(handle_, 4, 0, buffer.data(), 16), 1u);
    EXPECT_EQ(VekReadFlashModule(handle_, 36, 0, buffer.data(), 16), VEK_FEATURE_NOT_SUPPORTED_IN_MODE);
    EXPECT_EQ(ModuleCommands(0x0701), 0u);
    EXPECT_EQ(buffer, std::vector<uint8_t>(16, 0x5A));
}

TEST_F(ModuleTransfer, TheShadowRamModuleReadsTheValidBank) {
    std::vector<uint8_t> buffer(4, 0);
    // Offsets are in bytes while the shadow RAM is counted in words, hence 2 * 0x29 for word 0x29.
    // The low byte comes first, so 0x11, 0x20 is the word 0x2011.
    ASSERT_EQ(VekReadFlashModule(handle_, 0, 2 * 0x29, buffer.data(), 2), VEK_SUCCESS);
    EXPECT_EQ(buffer[0], 0x11);
    EXPECT_EQ(buffer[1], 0x20);
}

TEST_F(ModuleTransfer, APartialUpdateMergesErasesTheFpaAndWritesTheWholeModule) {
    std::vector<uint8_t> bytes(16);
    for (uint32_t i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(0xC1 + i);
    ASSERT_EQ(_VekToskUpdateFlashModule(handle_, 3, 0x100, bytes.data(), 16), VEK_SUCCESS);
    // The expected result is the old module with only bytes 0x100 to 0x10F replaced, since the
    // update must carry over everything the caller did not pass.
    std::vector<uint8_t> expected = Module3(0, 0x2000);
    std::copy(bytes.begin(), bytes.end(), expected.begin() + 0x100);
    // Staged in FPA 30, erased first: its old bytes would show through.
    EXPECT_EQ(ChipBytes(kFpa30At, 0x2000), expected);
    EXPECT_EQ(device_->module_erases, 1u);
    ASSERT_EQ(device_->module_updates.size(), 2u);
    EXPECT_EQ(device_->module_updates[0].pointer, 0x09);
    EXPECT_EQ(device_->module_updates[0].length, 4096u);
    // Only the final piece may carry the last flag; 0x2000 bytes make two pieces of 4096.
    EXPECT_FALSE(device_->module_updates[0].last);
    EXPECT_EQ(device_->module_updates[1].offset, 4096u);
    EXPECT_TRUE(device_->module_updates[1].last);
    // The module itself runs on until the firmware activates the FPA.
    EXPECT_EQ(ChipBytes(kModule3At, 0x2000), Module3(0, 0x2000));
    EXPECT_FALSE(device_->nvm_held());
}

TEST_F(ModuleTransfer, UpdatesThatDoNotFitAreRefusedBeforeAnyCommand) {
    std::vector<uint8_t> bytes(0x2000, 0x42);
    struct Case {
        const char* name;
        VEK_FLASH_MODULE module;
        uint32_t offset, size;
        VEK_STATUS expected;
    };
    // The last row misses by a single byte: 0x1FF0 + 17 = 0x2001, one more than the module holds.
    const Case cases[] = {
        {"shadow RAM", 0, 0, 16, 1},
        {"not on this device", 14, 0, 16, VEK_WRONG_MODULE_FOR_DEVICE},
        {"at the end", 3, 0x2000, 1, VEK_FLASH_IMAGE_BAD},
        {"past the end", 3, 0x1FF0, 17, VEK_FLASH_IMAGE_BAD},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(_VekToskUpdateFlashModule(handle_, c.module, c.offset, bytes.data(), c.size), c.expected) << c.name;
    }
    // Neither an erase nor a write may have gone out: a refusal after the erase would leave the
    // FPA blank.
    EXPECT_EQ(Commands(0x0702).size() + Commands(0x0703).size(), 0u);
}

TEST_F(ModuleTransfer, WritingTheShadowRamOrAnFpaModuleIsRefused) {
    std::vector<uint8_t> bytes(0x2000, 0x42);
    uint32_t size = 0x2000;
    EXPECT_EQ(_VekToskWriteFlashModule(handle_, 0, 2, bytes.data(), &size), VEK_RESOURCE_UNAVAILABLE);
    EXPECT_EQ(_VekToskWriteFlashModule(handle_, 30, 2, bytes.data(), &size), VEK_RESOURCE_UNAVAILABLE);
    // One byte more than the module and also more than the buffer holds, so the refusal has to
    // come before the data is read.
    size = 0x2001;
    EXPECT_EQ(_VekToskWriteFlashModule(handle_, 3, 2, bytes.data(), &size), VEK_FLASH_IMAGE_BAD);
    EXPECT_EQ(_VekToskWriteFlashModule(handle_, 14, 2, bytes.data(), &size), VEK_WRONG_MODULE_FOR_DEVICE);
    EXPECT_EQ(Commands(0x0703).size(), 0u);
}

TEST_F(ModuleTransfer, BusyPiecesAreAskedAgainEveryFiftyMilliseconds) {
    std::vector<uint8_t> buffer(100, 0);
    device_->modules_busy_until_ns = Now() + 320'000'000;
    const uint64_t start = Now();
    const size_t before = ModuleCommands(0x0701);
    ASSERT_EQ(VekReadFlashModule(handle_, 3, 0, buffer.data(), 100), VEK_SUCCESS);
    EXPECT_EQ(buffer, Module3(0, 100));
    EXPECT_GE(Now() - start, 320'000'000u);
    EXPECT_LT(Now() - start, 420'000'000u);
    // Asked at 0, 50 and so on to 300 ms the device is still busy; the eighth try at 350 ms falls
    // after 320 ms and succeeds.
    EXPECT_EQ(ModuleCommands(0x0701) - before, 8u);  // 7 busy answers, 50 ms apart, then the read
}

// Eight seconds of 50 ms waits: the first answer and 160 more.
TEST_F(ModuleTransfer, APieceBusyForEightSecondsFails) {
    std::vector<uint8_t> buffer(100, 0x5A);
    device_->modules_busy_until_ns = UINT64_MAX;
    const uint64_t start = Now();
    EXPECT_EQ(VekReadFlashModule(handle_, 3, 0, buffer.data(), 100), VEK_FLASH_READ_FAILED);
    EXPECT_GE(Now() - start, 8'000'000'000u);
    EXPECT_EQ(ModuleCommands(0x0701), 161u);
    std::vector<uint8_t> bytes(0x2000, 0x42);
    // The erase needs a device that answers, so the busy state is lifted for it and put back
    // before the write.
    device_->modules_busy_until_ns = 0;
    ASSERT_EQ(_VekToskEraseFlashModule(handle_, 3), VEK_SUCCESS);
    device_->modules_busy_until_ns = UINT64_MAX;
    uint32_t size = 0x2000;
    EXPECT_EQ(_VekToskWriteFlashModule(handle_, 3, 2, bytes.data(), &size), VEK_FLASH_WRITE_FAILED);
    // All 161 commands are tries of the first piece; giving up on it ends the write, so the second
    // is never sent.
    EXPECT_EQ(ModuleCommands(0x0703), 161u);
    EXPECT_TRUE(device_->module_updates.empty());
    EXPECT_FALSE(device_->nvm_held());
}

TEST_F(ModuleTransfer, AWriteThatWasBusyLandsWhole) {
    std::vector<uint8_t> bytes = Module3(0x100, 0x2000);
    ASSERT_EQ(_VekToskEraseFlashModule(handle_, 3), VEK_SUCCESS);
    // With 50 ms between tries, those at 0, 50 and 100 ms are turned away and the one at 150 ms is
    // taken. The repeated piece must neither lose nor shift data.
    device_->modules_busy_until_ns = Now() + 120'000'000;
    uint32_t size = 0x2000;
    ASSERT_EQ(_VekToskWriteFlashModule(handle_, 3, 2, bytes.data(), &size), VEK_SUCCESS);
    EXPECT_EQ(ChipBytes(kFpa30At, 0x2000), bytes);
}

// The grant lasts the firmware's hold time; a write refreshes it once its
// end is less than 80 s away.
TEST_F(ModuleTransfer, OwnershipIsRefreshedOnlyWhenTheGrantRunsOut) {
    std::vector<uint8_t> bytes = Module3(0, 0x2000);
    ASSERT_EQ(_VekToskEraseFlashModule(handle_, 3), VEK_SUCCESS);
    device_->config().nvm_timeout_ms = 200'000;
    // Counted after the erase, so that any grant the erase takes is left out.
    size_t grants = Grants();
    uint32_t size = 0x2000;
    ASSERT_EQ(_VekToskWriteFlashModule(handle_, 3, 2, bytes.data(), &size), VEK_SUCCESS);
    // 200 s of hold time leaves far more than 80 s at both pieces, so the write's own grant is
    // enough.
    EXPECT_EQ(Grants() - grants, 1u);
    ASSERT_EQ(_VekToskEraseFlashModule(handle_, 3), VEK_SUCCESS);
    // A 70 s grant is below the 80 s limit from the moment it is given, so even a fresh one is
    // renewed before each piece.
    device_->config().nvm_timeout_ms = 70'000;
    grants = Grants();
    ASSERT_EQ(_VekToskWriteFlashModule(handle_, 3, 2, bytes.data(), &size), VEK_SUCCESS);
    EXPECT_EQ(Grants() - grants, 3u);  // the write's own, then one per piece
    EXPECT_EQ(ChipBytes(kFpa30At, 0x2000), bytes);
}

// A grant that ran out while a piece was on its way is taken again before
// the next piece, not written on without it.
TEST_F(ModuleTransfer, APassedOwnershipDeadlineIsRefreshedToo) {
    std::vector<uint8_t> bytes = Module3(0x10, 0x2000);
    ASSERT_EQ(_VekToskEraseFlashModule(handle_, 3), VEK_SUCCESS);
    // Each piece's event comes a second after the firmware's grant ended.
    device_->config().nvm_timeout_ms = 1000;
    // Set after the erase so that it delays only the write's events. With a 1 s grant and a 2 s
    // wait, the deadline is already past at the second piece; a time left computed without sign
    // would wrap to a huge value and skip the refresh.
    device_->nvm_event_delay_ns = 2'000'000'000;
    const size_t grants = Grants();
    uint32_t size = 0x2000;
    ASSERT_EQ(_VekToskWriteFlashModule(handle_, 3, 2, bytes.data(), &size), VEK_SUCCESS);
    EXPECT_GE(Grants() - grants, 3u);
    EXPECT_EQ(ChipBytes(kFpa30At, 0x2000), bytes);
}

TEST_F(ModuleTransfer, AMissingCompletionEventFailsTheWrite) {
    std::vector<uint8_t> bytes = Module3(0, 0x2000);
    ASSERT_EQ(_VekToskEraseFlashModule(handle_, 3), VEK_SUCCESS);
    // The event now names another offset than the piece that was written, so it must not be taken
    // as that piece's confirmation.
    device_->nvm_event_offset_skew = 2;
    uint32_t size = 0x2000;
    EXPECT_EQ(_VekToskWriteFlashModule(handle_, 3, 2, bytes.data(), &size), VEK_TIMEOUT);
    // The first piece reached the device, but without its confirmation the second is not sent.
    // Ownership is given back all the same.
    EXPECT_EQ(device_->module_updates.size(), 1u);
    EXPECT_FALSE(device_->nvm_held());
}

// A piece's event that takes 100 s: awaited with the long timeout, given
// up after 80 s without it.
TEST_F(ModuleTransfer, TheLongTimeoutWaitsUpTo200SecondsForAPiece) {
    std::vector<uint8_t> bytes = Module3(0x20, 0x2000);
    // 300 s outlasts both 100 s waits: 200 s are still left at the second piece, so no refresh
    // mixes into the timing.
    device_->config().nvm_timeout_ms = 300'000;
    ASSERT_EQ(_VekToskEraseFlashModule(handle_, 3), VEK_SUCCESS);
    device_->nvm_event_delay_ns = 100'000'000'000;
    hw()->long_timeout = 1;
    uint32_t size = 0x2000;
    uint64_t start = Now();
    ASSERT_EQ(_VekToskWriteFlashModule(handle_, 3, 2, bytes.data(), &size), VEK_SUCCESS);
    // Two pieces, each confirmed after 100 s, one after the other.
    EXPECT_GE(Now() - start, 200'000'000'000u);
    EXPECT_EQ(ChipBytes(kFpa30At, 0x2000), bytes);

    // The delay is taken off for the erase, which runs before the short timeout is tested.
    device_->nvm_event_delay_ns = 0;
    ASSERT_EQ(_VekToskEraseFlashModule(handle_, 3), VEK_SUCCESS);
    device_->nvm_event_delay_ns = 100'000'000'000;
    hw()->long_timeout = 0;
    start = Now();
    EXPECT_EQ(_VekToskWriteFlashModule(handle_, 3, 2, bytes.data(), &size), VEK_TIMEOUT);
    EXPECT_GE(Now() - start, 80'000'000'000u);
    // The wait ends between 80 s and 100 s, so the write gave up before the late event could
    // arrive.
    EXPECT_LT(Now() - start, 100'000'000'000u);
    EXPECT_EQ(device_->module_updates.size(), 3u);  // two pieces, then the first again
}

TEST_F(ModuleTransfer, AnEmpImageWriteEndsWithTheResetAndAWorkingAdminQueue) {
    // The driver's state says the admin queue is up, with 32 send entries, before the reset takes
    // it down; the end of the test checks that it says so again.
    block().aq_initialized = 1;
    hw()->aq.num_asq_entries = 32;
    std::vector<uint8_t> image(kEmpSize);
    for (uint32_t i = 0; i < kEmpSize; ++i) image[i] = FlashImage::Pattern(0x99, i);
    // The image covers the module from offset 0, so no old bytes are merged in. Module 20 is
    // staged in FPA 29, not in the FPA 30 that module 3 uses.
    ASSERT_EQ(_VekToskUpdateFlashModule(handle_, 20, 0, image.data(), kEmpSize), VEK_SUCCESS);
    EXPECT_EQ(device_->emp_resets, 1u);
    const std::vector<uint8_t> fpa = ChipBytes(kFpa29At, kEmpSize);
    // Compared byte by byte so that a mismatch stops at the first wrong index instead of printing
    // two whole images.
    for (uint32_t i = 0; i < kEmpSize; ++i) ASSERT_EQ(fpa[i], image[i]) << i;
    EXPECT_EQ(device_->module_updates.size(), kEmpSize / 4096);
    // The queue the reset took away is there again.
    std::vector<uint8_t> buffer(16, 0);
    // A real read proves the queue works; the flag alone would not.
    ASSERT_EQ(VekReadFlashModule(handle_, 3, 0, buffer.data(), 16), VEK_SUCCESS);
    EXPECT_EQ(buffer, Module3(0, 16));
    EXPECT_EQ(block().aq_initialized, 1);
}

}  // namespace test_module_transfer_cases
