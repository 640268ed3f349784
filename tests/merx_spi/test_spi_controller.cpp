// The SPI controller's blocks, sectors and the flash-size discovery on a
// blank 100-gigabit flash.
#include "merx_spi_fixture.h"

namespace merx_spi_test {
namespace {

using module7_test::Answer;

// Opening alone must size the flash and choose the function slots, so everything here is read from
// the handle and the log, with no flash call made by the test itself.
TEST_F(MerxSpiTest, OpeningSizesTheFlashAndFillsTheSpiSlots) {
    OpenBlank();
    EXPECT_EQ(handle_->FlashInfo.FlashId, 0xFAFA);
    EXPECT_EQ(handle_->FlashInfo.Tosk.ChipFlashId, 0xFAFA);
    EXPECT_EQ(handle_->FlashInfo.FlashSize, 0x40000u);
    EXPECT_EQ(handle_->FlashInfo.FlashChipSize, 0x40000u);
    EXPECT_TRUE(Logged("Flash ID: 0xFAFA Size: 0x00040000; read using SPI controller.\n")) << Log();
    // The flash could not be mapped, yet the opening succeeded: on this path the mapping is not
    // needed, because reads go through the SPI controller.
    EXPECT_TRUE(Logged("ERROR: Flash was not mapped.\n"));
    const VEK_ADAPTER_FUNCTIONS& slots = handle_->Functions;
    EXPECT_EQ(slots.ReadFlash16, &_VekMerxSpiReadFlash16);
    EXPECT_EQ(slots.GetFlashSize, &_VekMerxSpiGetFlashSize);
    EXPECT_EQ(slots.WriteFlashImageEx, &_VekMerxSpiWriteFlashImageEx);
    // The shared-image slot and the plain image slot lead to the same function, so a change to
    // that function reaches both callers.
    EXPECT_EQ(slots.WriteSharedFlashImageEx, &_VekMerxSpiWriteFlashImageEx);
    EXPECT_EQ(slots.UpdateEepromChecksum, &_VekMerxSpiUpdateChecksum);
    EXPECT_EQ(slots.WriteMacAddressByIndex, &_VekMerxSpiWriteMacAddressByIndex);
    // No firmware was asked for anything.
    EXPECT_TRUE(Commands().empty());
}

// The counterpart of the blank adapter: with firmware present the same opening flags must not put
// these SPI functions in the slots. The flash ID is 0xFAFA in both cases, so it does not tell
// which path is in use.
TEST_F(MerxSpiTest, AFlashWithFirmwareKeepsItsOwnSlots) {
    OpenOne(0, kSpiFlags);
    EXPECT_NE(handle_->Functions.WriteMacAddressByIndex, &_VekMerxSpiWriteMacAddressByIndex);
    EXPECT_NE(handle_->Functions.ReadFlash16, &_VekMerxSpiReadFlash16);
    EXPECT_EQ(handle_->FlashInfo.FlashId, 0xFAFA);
}

TEST_F(MerxSpiTest, ABlockStaysInsideItsSixtyFourBytes) {
    OpenBlank();
    // The sector is set to the erased state first, since a write can only program erased bytes.
    // The 0xFF bytes left around the block then show whether the write overran it.
    std::fill(Flash().begin() + 0x1000, Flash().begin() + 0x2000, 0xFF);
    uint8_t data[64];
    for (uint8_t i = 0; i < 64; ++i) data[i] = static_cast<uint8_t>(0xA0 ^ (i * 5));
    Device().events.clear();
    // 64 bytes from 0x1020 would end at 0x105F, past the block boundary at 0x1040. The refusal
    // comes before the controller is touched, hence no start word.
    EXPECT_EQ(_VekMerxSpiWriteBlock(handle_, 0x1020, data, 64), 1u);
    EXPECT_EQ(Starts(), 0u);
    ASSERT_EQ(_VekMerxSpiWriteBlock(handle_, 0x1040, data, 64), VEK_SUCCESS) << Log();
    EXPECT_EQ(std::memcmp(Flash().data() + 0x1040, data, 64), 0);
    EXPECT_EQ(Flash()[0x103F], 0xFF);
    EXPECT_EQ(Flash()[0x1080], 0xFF);
    uint8_t back[64];
    std::memset(back, 0x5A, sizeof(back));
    ASSERT_EQ(_VekMerxSpiReadBlock(handle_, 0x1040, back, 64), VEK_SUCCESS);
    EXPECT_EQ(std::memcmp(back, data, 64), 0);
    struct Bad {
        uint32_t address;
        uint32_t count;
    };
    // Counts 3 and 6 are not whole dwords, 68 is more than a block, and 8 bytes from 0x103C run to
    // 0x1043, over the boundary at 0x1040. An empty transfer is refused at 0x1000, the start of a
    // block, but not at 0x1004 below.
    for (const Bad& bad : {Bad{0x1000, 0}, Bad{0x1000, 3}, Bad{0x1000, 6}, Bad{0x1000, 68}, Bad{0x103C, 8}}) {
        EXPECT_EQ(_VekMerxSpiReadBlock(handle_, bad.address, back, bad.count), 1u) << bad.count;
        EXPECT_EQ(_VekMerxSpiWriteBlock(handle_, bad.address, data, bad.count), 1u) << bad.count;
    }
    // Only the 64-byte write at 0x1040 was carried out; the refused ones left no trace in the
    // controller's record.
    EXPECT_EQ(Carried(SpiController::kWrite).size(), 1u);
    // No bytes inside a block pass the checks; the controller refuses the
    // empty transfer, and each of the four tries reaches it.
    Device().events.clear();
    EXPECT_EQ(_VekMerxSpiReadBlock(handle_, 0x1004, back, 0), VEK_FLASH_READ_FAILED);
    EXPECT_EQ(_VekMerxSpiWriteBlock(handle_, 0x1004, data, 0), VEK_FLASH_WRITE_FAILED);
    // Four tries of the read and four of the write, each with its own start word.
    EXPECT_EQ(Starts(), 8u);
    // A dword write is a block of four bytes, low byte first; a misaligned
    // one is refused like any block crossing its 64 bytes.
    ASSERT_EQ(_VekMerxSpiWriteFlashDword(handle_, 0x1084, 0x1A2B3C4Du), VEK_SUCCESS) << Log();
    EXPECT_EQ(Flash()[0x1084], 0x4D);
    EXPECT_EQ(Flash()[0x1087], 0x1A);
    EXPECT_EQ(Flash()[0x1088], 0xFF);
    // Four bytes from 0x10BE would reach 0x10C1, over the boundary at 0x10C0.
    EXPECT_EQ(_VekMerxSpiWriteFlashDword(handle_, 0x10BE, 0x1A2B3C4Du), 1u);
    // The full block and the dword. The empty writes were started but never carried out, so they
    // do not count here.
    EXPECT_EQ(Carried(SpiController::kWrite).size(), 2u);
}

TEST_F(MerxSpiTest, NarrowReadsTakeTheirBytesFromTheDwordAround) {
    OpenBlank();
    FillPattern(0, 16);
    uint16_t word = 0x5A5A;
    // A 16-bit read needs an even offset; an odd one is refused with 1, as is a 32-bit read at an
    // offset that is not a multiple of 4.
    EXPECT_EQ(_VekMerxSpiReadFlash16(handle_, 5, &word), 1u);
    ASSERT_EQ(VekReadFlash16(handle_, 6, &word), VEK_SUCCESS);
    // The low byte comes first: Pattern(6) is 43 (0x2B) and Pattern(7) is 50 (0x32), so the word
    // is 0x322B. Offset 6 is the upper half of the dword at 4, which a read that ignored the
    // position inside the dword would get wrong.
    EXPECT_EQ(word, Pattern(6) | Pattern(7) << 8);
    uint32_t dword = 0x5A5A5A5A;
    EXPECT_EQ(_VekMerxSpiReadFlash32(handle_, 2, &dword), 1u);
    ASSERT_EQ(VekReadFlash32(handle_, 8, &dword), VEK_SUCCESS);
    // The top byte is widened to unsigned before its shift, because a shift by 24 in a plain int
    // can reach the sign bit.
    EXPECT_EQ(dword, Pattern(8) | Pattern(9) << 8 | Pattern(10) << 16 | uint32_t(Pattern(11)) << 24);
    uint8_t byte = 0x5A;
    ASSERT_EQ(VekReadFlash8(handle_, 13, &byte), VEK_SUCCESS);
    EXPECT_EQ(byte, Pattern(13));
    // The controller answers only below the flash's end.
    EXPECT_EQ(_VekMerxSpiReadFlash32(handle_, 0x40000, &dword), VEK_FLASH_READ_FAILED);
    EXPECT_TRUE(Logged("ERROR: Read flash dword failed (Offset: 0x40000).\n"));
    // An aligned offset past the end is not caught beforehand: the read goes to the controller and
    // fails only once its tries are used up.
    EXPECT_TRUE(Logged("Maximum read trials achieved\n"));
}

// Reads and writes are tried four times; a write whose counts the
// controller saw differently is not tried again.
TEST_F(MerxSpiTest, FailedBlocksAreTriedFourTimes) {
    // The errors and mismatches are how many commands the model is to spoil in that way, and
    // starts is how many the library should then issue. Three errors leave the fourth try to
    // succeed; four use up every try.
    struct Case {
        const char* name;
        bool write;
        unsigned errors;
        unsigned mismatches;
        VEK_STATUS expected;
        size_t starts;
    };
    const Case cases[] = {
        {"read, three errors", false, 3, 0, VEK_SUCCESS, 4},
        {"read, four errors", false, 4, 0, VEK_FLASH_READ_FAILED, 4},
        {"read, a mismatch", false, 0, 1, VEK_SUCCESS, 2},
        {"write, three errors", true, 3, 0, VEK_SUCCESS, 4},
        {"write, four errors", true, 4, 0, VEK_FLASH_WRITE_FAILED, 4},
        {"write, a mismatch", true, 0, 1, VEK_FLASH_WRITE_FAILED, 1},
    };
    OpenBlank();
    uint8_t data[16];
    for (uint8_t i = 0; i < 16; ++i) data[i] = static_cast<uint8_t>(0x31 + 3 * i);
    for (const Case& c : cases) {
        // Each case starts from erased bytes. Otherwise data left by an earlier successful write
        // would make a failed one look as if it had moved.
        std::fill(Flash().begin() + 0x2000, Flash().begin() + 0x2010, 0xFF);
        Device().events.clear();
        Spi().errors = c.errors;
        Spi().mismatches = c.mismatches;
        uint8_t back[16];
        // The filler differs from the 0xFF in the flash, so a read that delivers nothing cannot
        // compare equal.
        std::memset(back, 0x5A, sizeof(back));
        const VEK_STATUS status = c.write ? _VekMerxSpiWriteBlock(handle_, 0x2000, data, 16)
                                          : _VekMerxSpiReadBlock(handle_, 0x2000, back, 16);
        EXPECT_EQ(status, c.expected) << c.name;
        EXPECT_EQ(Starts(), c.starts) << c.name;
        const bool moved = c.write ? std::memcmp(Flash().data() + 0x2000, data, 16) == 0
                                   : std::memcmp(back, Flash().data() + 0x2000, 16) == 0;
        EXPECT_EQ(moved, c.expected == VEK_SUCCESS) << c.name;
    }
    EXPECT_TRUE(Logged("Maximum write trials achieved\n"));
    // The index counts tries from 0: the mismatch ended the write at its first.
    EXPECT_TRUE(Logged("ERROR: Write flash failed - expected data size mismatch. Index = 0\n"));
}

TEST_F(MerxSpiTest, ABusyControllerIsReportedBeforeOrAfterTheCommand) {
    OpenBlank();
    uint8_t data[4] = {1, 2, 3, 4};
    Device().events.clear();
    Spi().busy_forever = true;
    EXPECT_EQ(_VekMerxSpiReadBlock(handle_, 0x100, data, 4), VEK_RESOURCE_UNAVAILABLE);
    EXPECT_EQ(_VekMerxSpiWriteBlock(handle_, 0x100, data, 4), VEK_RESOURCE_UNAVAILABLE);
    // An erase has one code for both a busy controller and tries that ran out, where reads and
    // writes return different ones.
    EXPECT_EQ(_VekMerxSpiEraseSector(handle_, 1), 0xC86A2025u);
    EXPECT_EQ(Starts(), 0u);
    EXPECT_TRUE(Logged("ERROR: Flash is busy. Read did not succeed.\n"));
    // Commands that outlast the wait.
    Spi().busy_forever = false;
    // The controller is now free at the outset, so the commands start, but each stays busy for 600
    // ms. The result is a failed read or write instead of an unavailable resource.
    Spi().busy_ns = 600'000'000;
    EXPECT_EQ(_VekMerxSpiReadBlock(handle_, 0x100, data, 4), VEK_FLASH_READ_FAILED);
    EXPECT_EQ(_VekMerxSpiWriteBlock(handle_, 0x100, data, 4), VEK_FLASH_WRITE_FAILED);
    EXPECT_TRUE(Logged("ERROR: Flash is busy. Read flash dword failed (Offset: 0x100).\n"));
    EXPECT_TRUE(Logged("ERROR: Write flash failed - flash is busy. Index = 3\n"));
}

// Sector 3 covers 0x3000 to 0x3FFF. The pattern laid down on both sides of it reveals an erase or
// write that strays into a neighbour.
TEST_F(MerxSpiTest, ASectorWriteErasesItAndWritesItFromTheBuffer) {
    OpenBlank();
    FillPattern(0x2000, 0x5000);
    // Zero bytes cannot be programmed to anything else: only an erase lets the buffer in.
    std::fill(Flash().begin() + 0x3000, Flash().begin() + 0x4000, 0x00);
    std::vector<uint8_t> sector(4096);
    // The values run from 0x80 to 0xFE, so no byte can be mistaken for an erased one. They repeat
    // every 127 bytes, which is out of step with the 64-byte blocks, so blocks written in the
    // wrong place would show.
    for (uint32_t i = 0; i < 4096; ++i) sector[i] = static_cast<uint8_t>(0x80 | (i * 11 % 127));
    Spi().carried_out.clear();
    ASSERT_EQ(_VekMerxSpiWriteFlashSector(handle_, 3, sector.data(), 4096), VEK_SUCCESS) << Log();
    EXPECT_TRUE(std::equal(sector.begin(), sector.end(), Flash().begin() + 0x3000));
    EXPECT_EQ(Flash()[0x2FFF], Pattern(0x2FFF));
    EXPECT_EQ(Flash()[0x4000], Pattern(0x4000));
    const auto erases = Carried(SpiController::kErase);
    ASSERT_EQ(erases.size(), 1u);
    EXPECT_EQ(erases[0].address, 0x3000u);
    const auto writes = Carried(SpiController::kWrite);
    // 4096 bytes make 64 blocks of 64, the last of them at 0x3000 + 63 * 64 = 0x3FC0.
    ASSERT_EQ(writes.size(), 64u);
    EXPECT_EQ(writes.front().address, 0x3000u);
    EXPECT_EQ(writes.back().address, 0x3FC0u);
    // Short buffers and sectors past the flash are refused.
    Spi().carried_out.clear();
    EXPECT_EQ(_VekMerxSpiWriteFlashSector(handle_, 3, sector.data(), 4095), 1u);
    uint32_t length = 4095;
    EXPECT_EQ(_VekMerxSpiReadFlashSector(handle_, 3, sector.data(), &length), VEK_FLASH_READ_FAILED);
    // Sector 0x40 would begin at 0x40000, exactly the flash's size, and is the first one out of
    // range.
    EXPECT_EQ(_VekMerxSpiEraseSector(handle_, 0x40), 1u);
    EXPECT_TRUE(Logged("ERROR: Offset out of flash size.\n"));
    EXPECT_TRUE(Spi().carried_out.empty());
    // An erase the controller fails is tried four times.
    Spi().errors = 4;
    EXPECT_EQ(_VekMerxSpiEraseSector(handle_, 3), 0xC86A2025u);
    EXPECT_TRUE(Logged("Maximum erase trials achieved\n"));
    // The failed erase left the sector as it was written above.
    EXPECT_EQ(Flash()[0x3000], sector[0]);
}

TEST_F(MerxSpiTest, DiscoveryFindsTheEndOfTheFlash) {
    OpenBlank();
    struct Case {
        uint32_t bytes;
        uint32_t expected;
    };
    // 0x3000 shows that the answer is not rounded to a power of two, and an empty flash is a size
    // of 0, not an error.
    for (const Case& c : {Case{0x1000000, 0x1000000}, Case{0x200000, 0x200000}, Case{0x3000, 0x3000}, Case{0, 0}}) {
        Flash().assign(c.bytes, 0xFF);
        Spi().carried_out.clear();
        // The preset value proves that the function writes its result; with a start of 0 the empty
        // flash would pass without that.
        uint32_t size = 0x5A5A;
        ASSERT_EQ(_VekMerxDiscoverFlashSize(handle_, &size), VEK_SUCCESS);
        EXPECT_EQ(size, c.expected) << c.bytes;
        // Twelve probes, at most all of them answered.
        EXPECT_LE(Spi().carried_out.size(), 12u);
    }
    EXPECT_TRUE(Logged("Estimated flash size: 0x1000000\n"));
}

// With firmware serving the NVM the probes are its flash reads; the
// opening sized the flash the same way.
TEST_F(MerxSpiTest, DiscoveryWithFirmwareProbesByFlashReads) {
    OpenOne(0, kSpiFlags);
    EXPECT_EQ(handle_->FlashInfo.FlashSize, 0x40000u);
    for (const uint32_t bytes : {0x1000000u, 0x3000u}) {
        // Resizing keeps the contents that remain below the new end, unlike the assign used for
        // the blank flash.
        Flash().resize(bytes, 0xFF);
        Device().events.clear();
        Spi().carried_out.clear();
        uint32_t size = 0x5A5A;
        ASSERT_EQ(_VekMerxDiscoverFlashSize(handle_, &size), VEK_SUCCESS) << Log();
        EXPECT_EQ(size, bytes);
        const auto commands = Commands();
        // The count is exact because refused reads are commands too. Twelve halvings take
        // 0x1000000 down to 0x1000, one 4 KB sector.
        EXPECT_EQ(std::count(commands.begin(), commands.end(), 0x0701), 12) << bytes;
        EXPECT_TRUE(Spi().carried_out.empty());
        // Ownership of the NVM taken for the probes must be given back, or later users would find
        // it held.
        EXPECT_FALSE(Device().nvm_held());
    }
}

// Without flash ownership no probe can be trusted: the refusal is the answer.
TEST_F(MerxSpiTest, DiscoveryWithoutOwnershipReturnsTheRefusal) {
    OpenOne(0, kSpiFlags);
    VekSetDebugPrintMask(0x80000u);
    Device().faults.push_back(Answer(sim::adminq::opcode::kRequestResource, sim::adminq::kRcNotPermitted, 5));
    uint32_t size = 0x5A5A;
    EXPECT_EQ(_VekMerxDiscoverFlashSize(handle_, &size), VEK_MERX_RESOURCE_BUSY);
    // On a refusal the caller's variable is left alone. The estimate is logged even so, with that
    // old value, so the log line is no sign of success.
    EXPECT_EQ(size, 0x5A5Au);
    EXPECT_TRUE(Logged("Estimated flash size: 0x5A5A\n")) << Log();
}

TEST_F(MerxSpiTest, TheWholeFlashIsErasedSectorBySector) {
    OpenBlank();
    FillPattern(0, 0x40000);
    Spi().carried_out.clear();
    ASSERT_EQ(VekEraseFlashImage(handle_), VEK_SUCCESS) << Log();
    // The pattern contains no 0xFF, so every byte counted here was really erased. 0x40000 bytes
    // are 64 sectors of 4 KB.
    EXPECT_EQ(std::count(Flash().begin(), Flash().end(), 0xFF), 0x40000);
    EXPECT_EQ(Carried(SpiController::kErase).size(), 64u);
    EXPECT_TRUE(Logged("Flash erase done.\n"));
}

}  // namespace
}  // namespace merx_spi_test

namespace merx_spi_test {
namespace {

// The controller's own checks, driven register by register.
TEST_F(MerxSpiTest, TheControllerRefusesWhatCrossesABlockOrMiscounts) {
    OpenBlank();
    FillPattern(0x1000, 0x1100);
    // The control register is written last, because it starts the command with the opcode,
    // address, count and queued data set before it.
    auto start = [&](uint32_t opcode, uint32_t address, uint32_t count, uint32_t start_word,
                     const std::vector<uint32_t>& data) {
        // An ASSERT leaves only the lambda, not the test, and needs a function without a return
        // value; the result lambda below therefore uses EXPECT.
        ASSERT_EQ(VekWriteMacRegister32(handle_, SpiController::kOpcode, opcode), VEK_SUCCESS);
        (void)VekWriteMacRegister32(handle_, SpiController::kAddress, address);
        (void)VekWriteMacRegister32(handle_, SpiController::kCount, count);
        for (uint32_t word : data) (void)VekWriteMacRegister32(handle_, SpiController::kWriteData, word);
        (void)VekWriteMacRegister32(handle_, SpiController::kControl, start_word);
        // Gives the command time to finish before its result is read.
        VekDelayMicroseconds(100);
    };
    auto result = [&] {
        uint32_t value = 0;
        EXPECT_EQ(VekReadMacRegister32(handle_, SpiController::kResult, &value), VEK_SUCCESS);
        return value;
    };
    // A write of 8 bytes at 0x103C would cross into the next block.
    start(SpiController::kWrite, 0x103C, 8, 0xC0000003u, {0, 0});
    EXPECT_EQ(result(), 0x80000000u);
    // Two dwords queued for a count of 12.
    start(SpiController::kWrite, 0x1000, 12, 0xC0000003u, {0, 0});
    // A count of 12 needs three dwords. Miscounts have a result of their own, distinct from the
    // 0x80000000 of a refused command.
    EXPECT_EQ(result(), 0x40000000u);
    // A read whose start word asks for 2 dwords of a 16-byte count.
    start(SpiController::kRead, 0x1000, 16, 0x80000203u, {});
    EXPECT_EQ(result(), 0x40000000u);
    EXPECT_EQ(Flash()[0x103C], Pattern(0x103C));
    EXPECT_EQ(Flash()[0x1000], Pattern(0x1000));
    // The record still holds what the opening carried out, so the last entry's address is checked
    // instead of requiring an empty list.
    EXPECT_TRUE(Spi().carried_out.empty() || Spi().carried_out.back().address != 0x103C);
    // An erase clears the whole 4 KB sector holding its address.
    start(SpiController::kErase, 0x1234, 16, 0xC0000003u, {});
    EXPECT_EQ(result(), 0u);
    // The address lies in the middle of the sector and the count is 16, yet neither limits the
    // erase: 0x1000 to 0x1FFF is cleared.
    EXPECT_TRUE(std::all_of(Flash().begin() + 0x1000, Flash().begin() + 0x2000, [](uint8_t b) { return b == 0xFF; }));
}

}  // namespace
}  // namespace merx_spi_test

namespace merx_spi_test {
namespace {

// In the flash debug mode the first size query finds the real size once.
TEST_F(MerxSpiTest, TheDebugModeRediscoversTheSizeOnce) {
    Boot(module7_test::AdapterLine(0x12));
    // The mode has to be set between booting the device and opening it, so that the opening
    // already sees it.
    Device().config().programming_mode_1 = true;
    ASSERT_EQ(Open(kSpiFlags), VEK_SUCCESS) << Log();
    VekSetDebugPrintMask(0x80000u);
    EXPECT_EQ(handle_->FlashInfo.FlashSize, 0x40000u);
    EXPECT_EQ(handle_->Functions.GetFlashSize, &_VekMerxSpiGetFlashSize);
    // The flash grows after the opening recorded 0x40000, so only a new discovery can report
    // 0x80000.
    Flash().resize(0x80000, 0xFF);
    uint32_t size = 0;
    ASSERT_EQ(VekGetFlashSize(handle_, &size), VEK_SUCCESS) << Log();
    EXPECT_EQ(size, 0x80000u);
    EXPECT_EQ(handle_->FlashInfo.FlashChipSize, 0x80000u);
    EXPECT_TRUE(Logged("Flash size updated to: 0x80000 (debug mode ON).\n"));
    EXPECT_FALSE(Device().nvm_held());
    // A second growth goes unnoticed: the later query returns the size found by the first, which
    // is what limits the discovery to one run.
    Flash().resize(0x100000, 0xFF);
    ASSERT_EQ(VekGetFlashSize(handle_, &size), VEK_SUCCESS);
    EXPECT_EQ(size, 0x80000u);
}

}  // namespace
}  // namespace merx_spi_test
