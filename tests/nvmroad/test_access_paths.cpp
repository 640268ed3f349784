// How the word write and the checksum update reach each part's NVM, and the
// behaviours of the EEPROM layer that the road depends on.
#include <algorithm>
#include <initializer_list>
#include <iterator>

#include "nvmroad_fixture.h"
#include "shared/pelk_hw.h"
#include "vek_flash.h"

namespace nvmroad_test {
namespace {

// One IO-mode change as the utility makes it: read, write, checksum.
VEK_STATUS SwitchIoBit(VEK_ADAPTER_HANDLE handle, const Part& part) {
    uint16_t value = 0;
    VEK_STATUS status = VekReadEeprom16(handle, part.io_word, &value);
    if (status != VEK_SUCCESS) return status;
    status = VekWriteEeprom16(handle, part.io_word, static_cast<uint16_t>(value ^ part.io_bit));
    if (status != VEK_SUCCESS) return status;
    return VekUpdateEepromChecksum(handle);
}

class AccessPaths : public RoadTest, public testing::WithParamInterface<Part> {};

// Q311: bit-banged SPI under SMBI/SWESMBI and the EECD grant. Q313, Q314:
// the EEWR register, no grant. Q315 family: bit-banged SPI under SW_FW_SYNC
// and the EECD grant. Every part reads through EERD.
TEST_P(AccessPaths, TheWriteGoesOutTheFamilysWay) {
    const Part& part = GetParam();
    Boot(PartLine(2, part));
    VEK_ADAPTER_HANDLE handle = Open(2);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(VekGetMacType(handle), part.code);
    uint32_t size = 0;
    ASSERT_EQ(VekGetEepromSize(handle, &size), VEK_SUCCESS);
    EXPECT_EQ(size, part.words);

    GigabitDevice& device = Device(2);
    const auto before = device.counters;
    ASSERT_EQ(SwitchIoBit(handle, part), VEK_SUCCESS);
    const auto& after = device.counters;
    sim::gigabit::SpiEeprom* spi = device.spi_eeprom();
    const size_t page_writes = spi != nullptr ? spi->page_writes.size() : 0;
    EXPECT_GT(after.eerd_reads, before.eerd_reads);
    const bool by_eewr = part.code == VEK_MAC_HAPT_Q313 || part.code == VEK_MAC_HAPT_Q314;
    if (by_eewr) {
        EXPECT_GE(after.eewr_writes - before.eewr_writes, 2u);  // the word and the checksum
        EXPECT_EQ(page_writes, 0u);
        EXPECT_EQ(after.grants, before.grants);
    } else {
        EXPECT_EQ(after.eewr_writes, before.eewr_writes);
        EXPECT_GE(page_writes, 2u);
        EXPECT_GT(after.grants, before.grants);
    }
    if (part.code == VEK_MAC_HAPT_Q311) {
        EXPECT_GT(after.swesmbi_taken, before.swesmbi_taken);
        EXPECT_EQ(after.swfw_nvm_taken, 0u);
    }
    if (part.code >= VEK_MAC_HAPT_Q315) {
        EXPECT_GT(after.swfw_nvm_taken, before.swfw_nvm_taken);
    }
    // Everything taken was given back.
    EXPECT_EQ(device.Peek(0x5B50) & 3u, 0u);
    EXPECT_EQ(device.Read(0x5B5C, 4) & 0xFFFFu, 0u);
    EXPECT_EQ(device.Read(0x0010, 4) & 0x40u, 0u);

    const std::vector<uint16_t> words = Words(2);
    EXPECT_EQ(SectionSum(words, 0), 0xBABA);
    EXPECT_EQ(VekValidateEepromChecksum(handle), VEK_SUCCESS);
    EXPECT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Road, AccessPaths, testing::ValuesIn(RoadParts()),
                         [](const testing::TestParamInfo<Part>& info) { return std::string(info.param.name); });

// A 32768-word Q315 NVM is beyond the register read: reads go over the
// bit-banged lines too.
TEST_F(RoadTest, TheLargestQ315NvmIsReadOverSpi) {
    Boot(PartLine(2, RoadParts()[3], "nvm-words=32768 checksum"));
    VEK_ADAPTER_HANDLE handle = Open(2);
    uint32_t size = 0;
    ASSERT_EQ(VekGetEepromSize(handle, &size), VEK_SUCCESS);
    EXPECT_EQ(size, 32768u);
    EXPECT_EQ(VekHaptHw(handle)->nvm.page_size, 128);
    GigabitDevice& device = Device(2);
    uint16_t value = 0;
    ASSERT_EQ(VekReadEeprom16(handle, 0, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0x1B00);
    ASSERT_EQ(VekReadEeprom16(handle, 0x7FFF, &value), VEK_SUCCESS);
    EXPECT_EQ(value, 0xFFFF);
    EXPECT_EQ(device.counters.eerd_reads, 0u);
    const auto& instructions = device.spi_eeprom()->instructions;
    EXPECT_NE(std::find(instructions.begin(), instructions.end(), 0x03), instructions.end());
    ASSERT_EQ(SwitchIoBit(handle, RoadParts()[3]), VEK_SUCCESS);
    EXPECT_EQ(device.spi_eeprom()->page_writes.back().bytes, 2u);
    EXPECT_EQ(SectionSum(Words(2), 0), 0xBABA);
}

// A Q311 whose SMBI another agent keeps set: an acquisition waits out its
// polls for SMBI, logs it and goes on (SWESMBI decides); after three such
// time-outs SMBI is looked at once. Each word write acquires once, so the
// second and third writes wait as long as each other, and the fourth and
// later ones, shorter by that wait, as long as each other.
TEST_F(RoadTest, AQ311StopsWaitingForAStuckSmbiAfterThreeTimeOuts) {
    Boot(RoadMachineHead(testing_support::TemporaryDirectory() + "/state") + PartLine(2, RoadParts()[0], "checksum"));
    VEK_ADAPTER_HANDLE handle = Open(2);
    Device(2).faults.semaphore_held_forever = true;
    uint64_t took[6] = {};
    for (size_t n = 0; n < std::size(took); ++n) {
        const uint64_t before = (*machine_)->clock.Now();
        ASSERT_EQ(VekWriteEeprom16(handle, 0x30, static_cast<uint16_t>(0x1357 + 0x2222 * n)), VEK_SUCCESS);
        took[n] = (*machine_)->clock.Now() - before;
    }
    EXPECT_EQ(Words(2)[0x30], 0x1357 + 0x2222 * 5);
    EXPECT_EQ(took[1], took[2]);
    EXPECT_GT(took[2], took[3]);
    EXPECT_EQ(took[3], took[4]);
    EXPECT_EQ(took[4], took[5]);
}

// The flash NVM of the Q313 and Q314: 2048 words seen in a shadow copy; only
// the commit of the checksum update puts them into the flash.
TEST_F(RoadTest, AFlashNvmIsCommittedByTheChecksumUpdate) {
    const Part q313 = {"Q313", 0x108C, "family=q311 flash-nvm", VEK_MAC_HAPT_Q313, 0x1A, 0x0200, 2048};
    const Part& q314 = RoadParts()[2];
    Boot(PartLine(2, q313, "words=0x10:0x0010 checksum") + PartLine(3, q314, "words=0x10:0x0010 checksum"));
    for (uint8_t bus : {2, 3}) {
        SCOPED_TRACE(bus);
        const Part& part = bus == 2 ? q313 : q314;
        VEK_ADAPTER_HANDLE handle = Open(bus);
        uint32_t size = 0;
        ASSERT_EQ(VekGetEepromSize(handle, &size), VEK_SUCCESS);
        EXPECT_EQ(size, 2048u);
        EXPECT_EQ(VekGetEepromInfoStructure(handle)->Type, 2u);  // flash
        GigabitDevice& device = Device(bus);
        const std::vector<uint16_t> flash = Words(bus);
        uint16_t value = 0;
        ASSERT_EQ(VekReadEeprom16(handle, part.io_word, &value), VEK_SUCCESS);
        ASSERT_EQ(VekWriteEeprom16(handle, part.io_word, static_cast<uint16_t>(value | part.io_bit)), VEK_SUCCESS);
        EXPECT_EQ(Words(bus), flash);  // only the shadow copy changed
        EXPECT_EQ(device.shadow()[part.io_word] & part.io_bit, part.io_bit);
        ASSERT_EQ(VekUpdateEepromChecksum(handle), VEK_SUCCESS);
        EXPECT_EQ(device.counters.commits, 1u);
        EXPECT_EQ(Words(bus)[part.io_word] & part.io_bit, part.io_bit);
        EXPECT_EQ(SectionSum(Words(bus), 0), 0xBABA);
        // Without an identified flash chip the opcode words are left alone.
        EXPECT_EQ(Words(bus)[0x11], flash[0x11]);
        EXPECT_EQ(Words(bus)[0x12], flash[0x12]);
        EXPECT_EQ(Words(bus)[0x15], flash[0x15]);
    }
}

// The Q314 checksum update puts the flash chip's opcodes into words 0x11
// (sector-erase opcode, high byte) and 0x12 (bits 3:2 the sector size, bit 7)
// only from a chip record: on an adapter opened with flash access, a chip
// the flash tables identify (an Atmel 26DF081: opcode 0x20, 4 KB sectors)
// gets 0x2000 and 0x7E84; a flash shared with the platform whose FLOP names
// no chip is entered without a record, and its words stay (0xDB00, not the
// opcode 0 of an empty record, which no chip knows). Opened for the NVM
// alone, as the IO-mode utility's change opens it, neither is identified.
TEST_F(RoadTest, TheQ314UpdateTakesItsOpcodeWordsOnlyFromAChipRecord) {
    // With its flash window (BAR 1), as the built-in machine's Q314.
    auto line = [](unsigned bus, const char* chip) {
        char text[600];
        std::snprintf(text, sizeof(text),
                      "pci 0000:%02x:00.0 id=8086:10d3 subsystem=8086:a01f class=020000 bar0=mem:0x%08x:128K "
                      "bar1=mem:0x%08x:1M bar2=io:0x%04x:32 bar3=mem:0x%08x:16K flash-bar=1 caps=0x01,0x05,0x10 "
                      "express model=gigabit family=q311 flash-nvm %s flash-size=1M phy-id=0x01410CB1 "
                      "mac=001b2100%02x01 words=0x11:0xdb00,0x12:0x7e80,0x10:0x0010 checksum\n",
                      bus, 0xF0000000u + (bus << 20), 0xE0000000u + (bus << 20), 0xE000u + bus * 0x20,
                      0xF0020000u + (bus << 20), chip, bus);
        return std::string(text);
    };
    Boot(line(2, "flash-chip=1f4500") + line(3, "flash-shared flash-chip=yes") + line(4, "flash-chip=1f4500") +
         line(5, "flash-shared flash-chip=yes"));
    struct Case {
        uint8_t bus;
        uint32_t flags;
        uint16_t word11, word12;
    };
    const Case cases[] = {
        {2, VEK_INIT_NVM | VEK_INIT_FLASH, 0x2000, 0x7E84},
        {3, VEK_INIT_NVM | VEK_INIT_FLASH, 0xDB00, 0x7E80},
        {4, VEK_INIT_NVM, 0xDB00, 0x7E80},
        {5, VEK_INIT_NVM, 0xDB00, 0x7E80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bus) + ((c.flags & VEK_INIT_FLASH) != 0 ? " with flash access" : " for the NVM alone"));
        VEK_ADAPTER_HANDLE handle = Open(c.bus, c.flags);
        ASSERT_NE(handle, nullptr);
        ASSERT_EQ(VekWriteEeprom16(handle, 0x1A, 0x0200), VEK_SUCCESS);
        ASSERT_EQ(VekUpdateEepromChecksum(handle), VEK_SUCCESS);
        const std::vector<uint16_t>& copy = Device(c.bus).shadow();
        EXPECT_EQ(copy[0x11], c.word11);
        EXPECT_EQ(copy[0x12], c.word12);
        EXPECT_EQ(SectionSum(copy, 0), 0xBABA);
        EXPECT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
    }
}

TEST_F(RoadTest, ACommitThatNeverEndsFailsTheUpdate) {
    Boot(PartLine(2, RoadParts()[2], "words=0x10:0x0010 checksum"));
    VEK_ADAPTER_HANDLE handle = Open(2);
    Device(2).faults.flash_commit_never_ends = true;
    ASSERT_EQ(VekWriteEeprom16(handle, 0x1A, 0x0200), VEK_SUCCESS);
    EXPECT_EQ(VekUpdateEepromChecksum(handle), VEK_EEPROM_WRITE_FAILURE);
    EXPECT_EQ(Device(2).counters.commits, 0u);
}

// Decision: a trial write during detection never leaves its pattern behind,
// whether the trial worked or not.
// The SPI parts report their address width and size in EECD: a stored
// checksum that is wrong (a factory image, a blank part, a change cut short)
// starts no trial write, which at the wrong width would land as data.
TEST_F(RoadTest, DetectionOfAnNvmWithABadChecksumWritesNothing) {
    const Part parts[] = {RoadParts()[0], RoadParts()[3], RoadParts()[4]};
    const char* const images[] = {"nvm-words=512 mac=001b21000001 words=0x1ff:0x1234", "nvm-words=256 mac=001b21000001",
                                  "nvm-words=256 words=0x30:0x1234", "nvm-words=256", "nvm-words=512"};
    std::string description;
    uint8_t bus = 2;
    for (const Part& part : parts) {
        for (const char* image : images) {
            char line[320];
            std::snprintf(line, sizeof(line),
                          "pci 0000:%02x:00.0 id=8086:%04x class=020000 bar0=mem:0x%08x:128K model=gigabit %s %s\n",
                          bus, part.device_id, 0xF0000000u + (bus << 20), part.keys, image);
            description += line;
            ++bus;
        }
    }
    Boot(description);
    bus = 2;
    for (const Part& part : parts) {
        for (const char* image : images) {
            SCOPED_TRACE(std::string(part.name) + " " + image);
            VEK_ADAPTER_HANDLE handle = Open(bus);
            const std::vector<uint16_t> before = Words(bus);
            ASSERT_NE(SectionSum(before, 0), 0xBABA);
            uint32_t size = 0;
            ASSERT_EQ(VekGetEepromSize(handle, &size), VEK_SUCCESS);
            EXPECT_EQ(size, before.size());
            uint16_t word = 0;
            EXPECT_EQ(VekReadEeprom16(handle, 0x30, &word), VEK_SUCCESS);
            EXPECT_EQ(word, before[0x30]);
            EXPECT_EQ(Words(bus), before);
            EXPECT_EQ(Device(bus).spi_eeprom()->page_writes.size(), 0u);
            EXPECT_EQ(VekReleaseAdapter(handle), VEK_SUCCESS);
            ++bus;
        }
    }
}

// Decision: an NVM too small for the four sections of a Q320, Q410 or Q411
// update is refused before any word is written, with a status of its own.
TEST_F(RoadTest, AnNvmTooSmallForFourSectionsIsRefusedBeforeAnyWrite) {
    const uint16_t ids[] = {0x1509, 0x1521, 0x1F41};
    std::string description;
    for (uint8_t i = 0; i < 3; ++i) {
        const Part small = {"small", ids[i], "nvm-words=256", 0, 0x19, 0x4000, 256};
        description += PartLine(2 + i, small, "checksum");
    }
    Boot(description);
    for (uint8_t bus = 2; bus < 5; ++bus) {
        SCOPED_TRACE(bus);
        VEK_ADAPTER_HANDLE handle = Open(bus);
        const std::vector<uint16_t> before = Words(bus);
        EXPECT_EQ(VekUpdateEepromChecksum(handle), VEK_EEPROM_SIZE_INCORRECT);
        EXPECT_EQ(Words(bus), before);
        EXPECT_EQ(Device(bus).spi_eeprom()->page_writes.size(), 0u);
    }
}

// A Q320 without the compatibility bit checks section 0 only; one update
// converts it to four valid sections.
TEST_F(RoadTest, AQ320UpdateConvertsToFourSections) {
    Boot(PartLine(2, RoadParts()[5], "words=0x03:0x0000,0x80:0x1111,0xc0:0x2222,0x100:0x3333"));
    VEK_ADAPTER_HANDLE handle = Open(2);
    pelk_hw* hw = VekHaptHw(handle);
    // Only section 0 carries a checksum.
    std::vector<uint16_t> words = Words(2);
    uint16_t sum = 0;
    for (size_t i = 0; i < 0x3F; ++i) sum = static_cast<uint16_t>(sum + words[i]);
    Device(2).nvm().SetWord(0x3F, static_cast<uint16_t>(0xBABA - sum));
    EXPECT_EQ(pelk_validate_nvm_checksum(hw), 0);
    ASSERT_EQ(VekUpdateEepromChecksum(handle), VEK_SUCCESS);
    words = Words(2);
    EXPECT_EQ(words[0x03] & 0x8000, 0x8000);
    for (size_t start : {0x000u, 0x080u, 0x0C0u, 0x100u}) {
        EXPECT_EQ(SectionSum(words, start), 0xBABA) << start;
    }
    EXPECT_EQ(pelk_validate_nvm_checksum(hw), 0);
    Device(2).nvm().SetWord(0x101, 0x0001);
    EXPECT_EQ(pelk_validate_nvm_checksum(hw), -1);
}

// Decision: a word that cannot be read fails the checksum calculation.
TEST_F(RoadTest, AFailedReadFailsTheChecksumCalculation) {
    Boot(PartLine(2, RoadParts()[3]));
    VEK_ADAPTER_HANDLE handle = Open(2);
    uint32_t size = 0;
    ASSERT_EQ(VekGetEepromSize(handle, &size), VEK_SUCCESS);
    uint16_t checksum = 0;
    ASSERT_EQ(VekCalculateEepromChecksum(handle, &checksum), VEK_SUCCESS);
    EXPECT_EQ(checksum, Words(2)[0x3F]);
    Device(2).faults.eerd_never_done = true;
    EXPECT_NE(VekCalculateEepromChecksum(handle, &checksum), VEK_SUCCESS);
    EXPECT_EQ(checksum, 0);
}

// Word bounds, and an adapter opened without NVM access.
TEST_F(RoadTest, WordsOutsideTheNvmAndAdaptersWithoutNvmAccessAreRefused) {
    Boot(PartLine(2, RoadParts()[4]) + PartLine(3, RoadParts()[4]));
    VEK_ADAPTER_HANDLE handle = Open(2);
    uint16_t value = 0;
    EXPECT_EQ(VekReadEeprom16(handle, 255, &value), VEK_SUCCESS);
    EXPECT_EQ(VekReadEeprom16(handle, 256, &value), VEK_EEPROM_INDEX_OUT_OF_RANGE);
    EXPECT_EQ(VekWriteEeprom16(handle, 256, 0), VEK_EEPROM_INDEX_OUT_OF_RANGE);
    VEK_ADAPTER_HANDLE plain = Open(3, 0);
    uint32_t size = 1;
    EXPECT_EQ(VekGetEepromSize(plain, &size), VEK_SUCCESS);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(VekReadEeprom16(plain, 0, &value), VEK_EEPROM_INDEX_OUT_OF_RANGE);
}

// The Q311 family keeps some words in a fixed state whatever is written.
TEST_F(RoadTest, TheQ311FamilyFixesItsWordsOnWrite) {
    struct Case {
        uint8_t bus;
        uint16_t word_1b;
    };
    Boot(PartLine(2, RoadParts()[0]) + PartLine(3, RoadParts()[1]) +
         PartLine(4, RoadParts()[2], "words=0x10:0x0010 checksum"));
    const Case cases[] = {{2, 0xFC3F}, {3, 0xFC3F}, {4, 0xFFBF}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.bus);
        VEK_ADAPTER_HANDLE handle = Open(test.bus);
        pelk_hw* hw = VekHaptHw(handle);
        uint16_t words[3] = {0x0000, 0x0000, 0xFFFF};
        ASSERT_EQ(pelk_write_nvm(hw, 0x19, 3, words), 0);
        EXPECT_EQ(words[0], 0x1000);
        EXPECT_EQ(words[2], test.word_1b);
        uint16_t stored = 0;
        ASSERT_EQ(pelk_read_nvm(hw, 0x1B, 1, &stored), 0);
        EXPECT_EQ(stored, test.word_1b);
        if (test.bus != 2) {
            const auto writes = Device(test.bus).counters.eewr_writes;
            EXPECT_EQ(pelk_write_nvm_eewr_q311(hw, 0, 0, words), -1);
            EXPECT_EQ(pelk_write_nvm_eewr_q311(hw, static_cast<uint16_t>(hw->nvm.word_size - 1), 2, words), -1);
            EXPECT_EQ(Device(test.bus).counters.eewr_writes, writes);
        }
    }
}

// The Q410 class clears stale bit-banging errors before its word accesses:
// code 65 before reads and writes, code 67 before reads only, code 64 never.
TEST_F(RoadTest, StaleEecdErrorsAreClearedWhereThePartNeedsIt) {
    struct Case {
        uint8_t bus;
        bool read_clears;
        bool write_clears;
    };
    Boot(PartLine(2, RoadParts()[5]) + PartLine(3, RoadParts()[6]) + PartLine(4, RoadParts()[7]));
    const Case cases[] = {{2, false, false}, {3, true, true}, {4, true, false}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.bus);
        VEK_ADAPTER_HANDLE handle = Open(test.bus);
        uint32_t size = 0;
        ASSERT_EQ(VekGetEepromSize(handle, &size), VEK_SUCCESS);
        GigabitDevice& device = Device(test.bus);
        device.faults.eecd_errors = 0x20000;  // a time-out flag only: no acquire clears it
        uint16_t value = 0;
        ASSERT_EQ(VekReadEeprom16(handle, 3, &value), VEK_SUCCESS);
        EXPECT_EQ(device.faults.eecd_errors == 0, test.read_clears);
        device.faults.eecd_errors = 0x20000;
        // A write past the end stops right after that first step.
        EXPECT_EQ(VekWriteEeprom16(handle, size, 0), VEK_EEPROM_INDEX_OUT_OF_RANGE);
        EXPECT_EQ(device.faults.eecd_errors == 0, test.write_clears);
    }
}

// The SW_FW_SYNC lock waits for a resource the firmware holds, and gives up
// after 200 tries; a resource held for something else does not block it.
TEST_F(RoadTest, AResourceHeldByFirmwareIsWaitedForThenRefused) {
    Boot(PartLine(2, RoadParts()[3], "checksum fw-holds=0x2"));
    VEK_ADAPTER_HANDLE handle = Open(2);
    pelk_hw* hw = VekHaptHw(handle);
    const uint64_t start = (*machine_)->clock.Now();
    EXPECT_EQ(pelk_acquire_swfw_sync_q315(hw, 0x0001), 0);
    EXPECT_EQ(Device(2).Read(0x5B5C, 4) & 0xFFFFu, 0x0001u);
    pelk_release_swfw_sync_q315(hw, 0x0001);
    EXPECT_EQ((*machine_)->clock.Now() - start < 5'000'000u, true);
    EXPECT_EQ(pelk_acquire_swfw_sync_q315(hw, 0x0002), -13);
    EXPECT_GE((*machine_)->clock.Now() - start, 200u * 5'000'000u);
    EXPECT_EQ(Device(2).Read(0x5B5C, 4) & 0xFFFFu, 0u);
    EXPECT_EQ(Device(2).Peek(0x5B50) & 3u, 0u);
}

TEST_F(RoadTest, TheLanPortFollowsTheSwapBitOnTheQ315Only) {
    Boot(PartLine(2, RoadParts()[3], "words=0x21:0x1000 checksum") +
         PartLine(3, RoadParts()[5], "words=0x21:0x1000 checksum"));
    EXPECT_EQ(VekGetLanPort(Open(2)), 1u);
    EXPECT_EQ(VekGetLanPort(Open(3)), 0u);
}

}  // namespace
}  // namespace nvmroad_test

