// The SOV parts' read of the chipset's flash component words, the flash
// configuration check built on it (a chipset function at 00:1f.0) and their
// EEPROM test over the LAN's bank in the platform flash.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "dakt.h"
#include "dakt_private.h"
#include "selftests_fixture.h"
#include "sim_physical.h"
#include "vek_device.h"

namespace gigabit_selftests {
namespace {

constexpr uint16_t kSov8 = 0x1049;   // shared MAC type 19
constexpr uint16_t kSov9 = 0x10BD;   // type 20
constexpr uint16_t kHobLan = 0x10EA;  // type 22
constexpr uint32_t kNoVscc = 0xFFFFFFFFu;
constexpr VEK_STATUS kSovFlashError = 0xC86B701Eu;

std::string Chipset(const std::string& bar, const std::string& words = "0x38C4:0x2005A1B2,0x38C8:0x3006C3D4,0x30E0:0x00201500") {
    return "pci 0000:00:1f.0 id=8086:2810 class=060100 model=chipset spi-bar=" + bar + " spi-words=" + words + "\n";
}

class SovTest : public SelftestsTest {
protected:
    // The LAN opened without its NVM: these reads do not need it.
    DAKT_ADAPTER_NODE* OpenWith(const std::string& chipset, uint16_t lan) {
        Boot(chipset + hapt_diag::Gigabit(kSelftestBus, lan, "family=hub"));
        VekSetDebugPrintMask(0x900000);
        node_ = Node(kSelftestBus, 0);
        return node_;
    }
    size_t Mappings() { return (*machine_)->physical->LiveMappings(); }
};

TEST_F(SovTest, TheVsccComesFromTheChipsetsBlockByMacType) {
    struct Case {
        std::string chipset;
        uint16_t lan;
        uint32_t vscc;
        const char* line;
    };
    const Case cases[] = {
        {Chipset("0xFED1C001"), kSov9, 0x2005A1B2u, "\nSOV9 Raw UVSCC Register Value: 3006C3D4\n"},
        {Chipset("0xFED1C001"), kSov8, 0x00002015u, "\nSOV8 Raw VSCC Register Value: 00201500\n"},
        {Chipset("0xFED1C001"), kHobLan, kNoVscc, "Found SOV8 - Mapping SPI BAR 0xFED1C000 at DW offset 60"},
        // The last block that ends at 4 GB is still the chipset's.
        {Chipset("0xFFFFC001"), kSov9, 0x2005A1B2u, "Mapping SPI BAR 0xFFFFC000"},
        {Chipset("0x00000001"), kSov9, kNoVscc, "SOV8 SPIBAR not found - cannot read VSCC register\n"},
        {Chipset("0xFFFFFFFF"), kSov9, kNoVscc, "SOV8 SPIBAR not found - cannot read VSCC register\n"},
        {Chipset("0xFFFFE001"), kSov9, kNoVscc, "SOV8 SPIBAR not found - cannot read VSCC register\n"},
        {"", kSov9, kNoVscc, "No SOV8 or SOV9 found in the system!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chipset + std::to_string(c.lan));
        ASSERT_NE(OpenWith(c.chipset, c.lan), nullptr);
        VekSetDebugPrintMask(0x100000);
        const size_t before = Mappings();
        EXPECT_EQ(_DaktHaptReadSovVscc(node_), c.vscc);
        EXPECT_NE(Log().find(c.line), std::string::npos) << Log();
        EXPECT_EQ(Mappings(), before) << "the block is unmapped again";
    }
}

TEST_F(SovTest, TheFlashCheckFailsOnlyOnAFinding) {
    struct Case {
        std::string chipset;
        VEK_STATUS status;
        const char* line;
    };
    const Case cases[] = {
        {"", VEK_SUCCESS, "VSCC register could not be read. Not doing SOV VSCC validation.\n"},
        {Chipset("0xFED1C001", "0x38C4:0"), kSovFlashError,
         "VSCC register is 0 and not programmed - failing due to misconfigured BIOS.\n"},
        // No flash controller mapped: its status word reads 0.
        {Chipset("0xFED1C001"), kSovFlashError, "SOV Flash status register error.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ASSERT_NE(OpenWith(c.chipset, kSov9), nullptr);
        VekSetDebugPrintMask(0x100000);
        EXPECT_EQ(_DaktHaptCheckSovFlashConfiguration(node_), c.status);
        EXPECT_NE(Log().find(c.line), std::string::npos) << Log();
        EXPECT_NE(Log().find("Flash Status Register Value: 0000\n"), std::string::npos);
    }
}

// A part with its flash controller (BAR 1) and a LAN region in the flash:
// the controller's status word decides first; a chip whose ID the table
// does not know cannot have its opcodes checked; a known one must find one
// of its erase opcodes in the VSCC's bits 8-15, and a Macronix or SST chip
// needs the VSCC's write-status bit 3 as well.
TEST_F(SovTest, TheFlashCheckReadsTheControllersStatusAndTheChipsId) {
    struct Case {
        const char* keys;
        const char* vscc;
        VEK_STATUS status;
        const char* line;
    };
    // The menu the platform left: read ID (0x9F) at entry 5, where the
    // library's ID cycle looks.
    constexpr const char* kAtmel = " flash-menu=0x04030201:0xD8209F05 flash-chip=1f4601";  // erases 0x20, 0xD8
    constexpr const char* kMacronix = " flash-menu=0x04030201:0xD8209F05 flash-chip=c22015";
    const Case cases[] = {
        {"", "0x00002005", VEK_SUCCESS, "Unable to validate opcodes - returning success by default.\n"},
        {" flash-descriptor=invalid", "0x00002005", kSovFlashError, "SOV Flash status register error.\n"},
        {kAtmel, "0x00002005", VEK_SUCCESS, "Flash Id: 1F46 - Atmel 26DF161\n"},
        {kAtmel, "0x0000D805", VEK_SUCCESS, "Large Erase Opcode: D8\n"},
        {kAtmel, "0x00005205", kSovFlashError, "Flash ID is recognized but erase opcodes are not correct.\n"},
        {kMacronix, "0x00002005", kSovFlashError, "SST Valid write status bit is not set.\n"},
        {kMacronix, "0x0000200D", VEK_SUCCESS, "Flash Id: C220 - MX 25L Family\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.keys) + " " + c.vscc);
        const std::string lan = std::string("family=hub bar1=mem:0xf2500000:4K eeprom=none flash-region=0:1 "
                                            "bank0=0x0000,0x1111,0x2222,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0x8000") +
                                c.keys;
        Boot(Chipset("0xFED1C001", std::string("0x38C4:") + c.vscc) + hapt_diag::Gigabit(kSelftestBus, kSov9, lan));
        VekSetDebugPrintMask(0x100000);
        node_ = Node(kSelftestBus, hapt_diag::kFullFlags);
        ASSERT_NE(node_, nullptr);
        EXPECT_EQ(_DaktHaptCheckSovFlashConfiguration(node_), c.status);
        EXPECT_NE(Log().find(c.line), std::string::npos) << Log();
        // Bit 14: the flash descriptor is valid.
        EXPECT_EQ(Log().find("Flash Status Register Value: 4008\n") != std::string::npos,
                  std::string(c.keys) != " flash-descriptor=invalid");
    }
}

// The LAN's bank in the platform flash: words 0-0x3F summing to 0xBABA,
// the SOV signature (10b) in word 0x13 and a PXE word 0x30 of its own.
std::string SovBank() {
    uint16_t words[0x40];
    for (uint16_t i = 0; i < 0x40; ++i) words[i] = static_cast<uint16_t>(0x0101 * (i + 1));
    words[0x03] |= 0x0001;
    words[0x13] = 0x8A13;
    words[0x19] |= 0x0040;
    words[0x30] = 0x5A3C;
    uint16_t sum = 0;
    for (uint16_t i = 0; i < 0x3F; ++i) sum = static_cast<uint16_t>(sum + words[i]);
    words[0x3F] = static_cast<uint16_t>(0xBABA - sum);
    std::string text = "bank0=";
    for (uint16_t i = 0; i < 0x40; ++i) text += (i == 0 ? "" : ",") + std::to_string(words[i]);
    return text;
}

TEST_F(SovTest, TheEepromTestWritesWord0x30AndPutsItBack) {
    const std::string lan = "family=hub bar1=mem:0xf2500000:4K eeprom=none flash-region=0:1 " + SovBank();
    Boot(Chipset("0xFED1C001") + hapt_diag::Gigabit(kSelftestBus, kSov9, lan));
    VekSetDebugPrintMask(0x100000);
    constexpr uint32_t kFlashAccess = 0x40000000u;  // the NVM lives in the platform flash
    node_ = Node(kSelftestBus, hapt_diag::kFullFlags | hapt_diag::kUtilityFlags | kFlashAccess);
    ASSERT_NE(node_, nullptr);
    uint16_t checksum = 0;
    ASSERT_EQ(VekReadEeprom16(node_->AdapterHandle, 0x3F, &checksum), VEK_SUCCESS);
    EXPECT_EQ(node_->DaktFuncTestEeprom(node_), VEK_SUCCESS) << Log();
    uint16_t word = 0;
    ASSERT_EQ(VekReadEeprom16(node_->AdapterHandle, 0x30, &word), VEK_SUCCESS);
    EXPECT_EQ(word, 0x5A3C);
    ASSERT_EQ(VekReadEeprom16(node_->AdapterHandle, 0x3F, &word), VEK_SUCCESS);
    EXPECT_EQ(word, checksum);
    EXPECT_NE(Log().find("Entering _DaktHaptTestEepromWrite to test EEPROM writes for SOV\n"), std::string::npos);
    EXPECT_EQ(Log().find("Flash Status Register Value"), std::string::npos) << "no check after a passing write";
}

// A write of word 0x30 that does not hold (a flash byte of the bank the
// commit fills stays erased) fails the test, and the flash configuration
// check then runs for its findings only: its own failure (here an
// unprogrammed VSCC) is logged, the write test's status answered.
TEST_F(SovTest, AFailingWriteRunsTheFlashCheckForItsFindings) {
    const std::string lan = "family=hub bar1=mem:0xf2500000:4K eeprom=none flash-region=0:1 flash-fault=stuck@0x1060 " +
                            SovBank();
    Boot(Chipset("0xFED1C001", "0x38C4:0") + hapt_diag::Gigabit(kSelftestBus, kSov9, lan));
    VekSetDebugPrintMask(0x100000);
    constexpr uint32_t kFlashAccess = 0x40000000u;
    node_ = Node(kSelftestBus, hapt_diag::kFullFlags | hapt_diag::kUtilityFlags | kFlashAccess);
    ASSERT_NE(node_, nullptr);
    EXPECT_EQ(node_->DaktFuncTestEeprom(node_), kEepromFailed) << Log();
    EXPECT_NE(Log().find("Eeprom write test failed. Wrote 0xdead and read 0xdeff\n"), std::string::npos) << Log();
    EXPECT_NE(Log().find("Flash Status Register Value: 4009\n"), std::string::npos) << Log();
    EXPECT_NE(Log().find("VSCC register is 0 and not programmed - failing due to misconfigured BIOS.\n"),
              std::string::npos)
        << Log();
    uint16_t word = 0;
    ASSERT_EQ(VekReadEeprom16(node_->AdapterHandle, 0x30, &word), VEK_SUCCESS);
    EXPECT_EQ(word, 0x5A3C);
}

}  // namespace
}  // namespace gigabit_selftests
