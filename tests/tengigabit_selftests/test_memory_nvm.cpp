// The packet-memory and NVM tests over the model: memory shorts and error
// correction on a small packet buffer, the EEPROM's configuration checks and
// write test, the shadow RAM's commits and the firmware's NVM autoload.
#include <string>

#include "selftests_fixture.h"
#include "vek_tengigabit_ids.h"

namespace tengigabit_selftests {
namespace memory_nvm_cases {
namespace {

constexpr uint32_t kRxEcc = 0x3F70;
constexpr uint32_t kTxEcc = 0xCF70;
constexpr uint32_t kRxFifoControl = 0x3600;
constexpr uint32_t kTxFifoControl = 0xC600;
constexpr uint32_t kPxeWord = 0x30;
constexpr uint32_t kChecksumWord = 0x3F;

class MemoryTests : public SelftestTest {
protected:
    // 16 receive and 16 transmit dwords.
    void OpenSmall(uint16_t device, const std::string& keys = "") {
        Open(device, keys);
        ShrinkPacketBuffer(64, 64);
    }
    uint32_t FifoAccesses() {
        return Model().counters.writes[kRxFifoControl] + Model().counters.writes[kTxFifoControl];
    }
};

TEST_F(MemoryTests, MemoryShortsStopAtTheShortedBit) {
    OpenSmall(kQ352);
    DAKT_STOP stop = 0;
    EXPECT_EQ(_DaktVarnTestMemoryShorts(node_, &stop), VEK_SUCCESS);
    EXPECT_EQ(FifoAccesses(), 32u * 8 * 3) << "eight bits in each of 32 dwords";

    // Dword 5 of the receive part (byte 20: line 16, word 5): bits 4 and 8
    // tied together.
    Model().faults.fifo_shorts.push_back({0, 16, 5, 0x110});
    EXPECT_EQ(_DaktVarnTestMemoryShorts(node_, &stop), kFifoFailed);
    EXPECT_TRUE(Logged(" Error: Expected 0x00000010 but read 0x00000110 from DWORD offset 5 in FIFO\n")) << Log();
    EXPECT_FALSE(Logged("DWORD offset 6 in FIFO"));
    EXPECT_TRUE(Logged("Completed memory shorts test\n"));

    // The transmit part follows the receive part: dword 19 is its byte 12.
    Model().faults.fifo_shorts = {{1, 0, 3, 0x3}};
    EXPECT_EQ(_DaktVarnTestMemoryShorts(node_, &stop), kFifoFailed);
    EXPECT_TRUE(Logged(" Error: Expected 0x00000001 but read 0x00000003 from DWORD offset 19 in FIFO\n")) << Log();
}

TEST_F(MemoryTests, AFifoBelowOneDwordTouchesNothing) {
    OpenSmall(kQ352);
    ShrinkPacketBuffer(3, 0);
    DAKT_STOP stop = 0;
    EXPECT_EQ(_DaktVarnTestFifo(node_, &stop), VEK_SUCCESS);
    EXPECT_EQ(FifoAccesses(), 0u);
}

TEST_F(MemoryTests, TheEccTestHidesAndShowsAWordAndLeavesTheSwitchesAsItsLastStep) {
    OpenSmall(kQ352);
    DAKT_STOP stop = 0;
    EXPECT_EQ(_DaktVarnTestEcc(node_, &stop), VEK_SUCCESS) << Log();
    EXPECT_EQ(Model().counters.writes[kRxEcc], 4u * 3) << "dwords 0, 8, 16 and 24, off, on, off each";
    EXPECT_EQ(Register(kRxEcc), 0u);
    EXPECT_EQ(Register(kTxEcc), 0u);

    struct Case {
        const char* fault;
        uint32_t entry;  // both switches before the test
        const char* line;
        uint32_t left;  // both switches after it: as the failing step set them
    };
    const Case cases[] = {
        // A data line stuck high shows the word correction should hide.
        {"stuck", 0, " Error (ECC on): Expected 0 but read 0x00000001 from DWORD offset 0 in FIFO\n", 1},
        {"short", 1, " Error (ECC on): Expected 1 but read 0x00000003 from DWORD offset 8 in FIFO\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        OpenSmall(kQ352);
        if (std::string(c.fault) == "stuck") {
            Model().faults.stuck_high[kRxFifoControl + 0x10] = 0x1;  // the first data word
        } else {
            Model().faults.fifo_shorts.push_back({0, 32, 0, 0x3});  // dword 8: byte 32
        }
        ASSERT_EQ(VekWriteMacRegister32(Handle(), kRxEcc, c.entry), VEK_SUCCESS);
        ASSERT_EQ(VekWriteMacRegister32(Handle(), kTxEcc, c.entry), VEK_SUCCESS);
        EXPECT_EQ(_DaktVarnTestEcc(node_, &stop), kFifoFailed);
        EXPECT_TRUE(Logged(c.line)) << Log();
        EXPECT_EQ(Register(kRxEcc), c.left);
        EXPECT_EQ(Register(kTxEcc), c.left);
    }
}

TEST_F(MemoryTests, TheQ351PassesTheEccTestAtOnceAfterTheReset) {
    OpenSmall(kQ351);
    const uint32_t resets = Model().resets;
    DAKT_STOP stop = 0;
    EXPECT_EQ(_DaktVarnTestEcc(node_, &stop), VEK_SUCCESS);
    EXPECT_GT(Model().resets, resets);
    EXPECT_EQ(Model().counters.writes[kRxEcc], 0u);
    EXPECT_EQ(FifoAccesses(), 0u);
    EXPECT_FALSE(Logged("Starting ECC test."));
}

class NvmTests : public SelftestTest {
protected:
    // The Q502 with a flash behind its shadow RAM: the hardware sees its NVM.
    void OpenQ502(const std::string& keys = "") { Open(kQ502, "flash=64K " + keys); }
    uint16_t Word(uint32_t word) {
        uint16_t value = 0;
        EXPECT_EQ(VekReadEeprom16(Handle(), word, &value), VEK_SUCCESS);
        return value;
    }
};

TEST_F(NvmTests, TheEepromTestChecksTheSignatureAndWritesOnlyAFlashNvm) {
    Open(kQ352);
    EXPECT_EQ(DaktTestEeprom(node_), VEK_SUCCESS) << Log();
    EXPECT_FALSE(Logged("Entering _DaktVarnTestEepromWrite"));

    OpenQ502();
    const uint16_t pxe = Word(kPxeWord);
    const uint16_t checksum = Word(kChecksumWord);
    const uint32_t commits = Model().counters.commits;
    EXPECT_EQ(DaktTestEeprom(node_), VEK_SUCCESS) << Log();
    EXPECT_TRUE(Logged("Entering _DaktVarnTestEepromWrite to test EEPROM writes for Rlx\n"));
    EXPECT_EQ(Model().counters.commits, commits + 2);
    EXPECT_EQ(Word(kPxeWord), pxe);
    EXPECT_EQ(Word(kChecksumWord), checksum);
    EXPECT_EQ(Model().nvm().Word(kPxeWord), pxe) << "committed back";

    // Bits 7:6 = 11: unconfigured, and nothing written.
    OpenQ502("words=0x00:0x00C0");
    const uint32_t writes = Model().counters.eewr_writes;
    EXPECT_EQ(DaktTestEeprom(node_), kUnconfigured);
    EXPECT_TRUE(Logged("EEPROM configuration check failed (word 0x00 had invalid signature bits 7:6)\n"));
    EXPECT_FALSE(Logged("Entering _DaktVarnTestEepromWrite"));
    EXPECT_EQ(Model().counters.eewr_writes, writes);

    // Without its flash the Q502's EEC never shows the NVM.
    Open(kQ502);
    EXPECT_EQ(DaktTestEeprom(node_), kEepromFailed);
    EXPECT_TRUE(Logged("Hardware does not believe EEPROM is present/valid in EEC bit 8. Failing test\n"));
}

// Every physical function's device ID in the family's table opens on the
// simulated controller (the parts with a shadow RAM with a 64 KB flash
// behind it, the others with their SPI EEPROM) and passes the EEPROM test: the controller takes its register map from the same table,
// so an ID the family maps to a part never meets another part's registers.
TEST_F(NvmTests, EveryDeviceIdOfTheFamilyOpensAndPassesItsEepromTest) {
    using vek_tengigabit::Part;
    for (const vek_tengigabit::DeviceId& entry : vek_tengigabit::kDeviceIds) {
        if (entry.part == Part::kQ352Vf || entry.part == Part::kQ502Vf || entry.part == Part::kQ503Vf ||
            entry.part == Part::kQ503EmXVf || entry.part == Part::kQ503EmAVf) {
            continue;
        }
        SCOPED_TRACE(testing::Message() << "device 0x" << std::hex << entry.device_id);
        const bool shadow_ram = entry.part != Part::kQ351 && entry.part != Part::kQ352;
        std::string line = SelftestLine(entry.device_id, shadow_ram ? "flash=64K" : "");
        // The parts whose firmware serves the NVM map their flash window
        // above the registers, in a 512 KB BAR 0.
        if (shadow_ram && entry.part != Part::kQ502) {
            const std::string small = "bar0=mem:0xd0300000:256K bar2=mem:0xd0340000:16K";
            line.replace(line.find(small), small.size(), "bar0=mem:0xd0300000:512K bar2=mem:0xd0380000:16K");
        }
        ASSERT_NE(OpenLine(line), nullptr);
        EXPECT_EQ(DaktTestEeprom(node_), VEK_SUCCESS) << Log();
    }
}

TEST_F(NvmTests, AFirstWriteThatDoesNotTakeFailsOnceTheWordIsBack) {
    OpenQ502();
    const uint16_t pxe = Word(kPxeWord);
    Model().faults.eewr_failures = {Model().counters.eewr_writes + 1};
    EXPECT_EQ(_DaktVarnTestEepromWrite(node_), kEepromFailed);
    char line[80];
    std::snprintf(line, sizeof(line), "Eeprom write test failed. Wrote 0xdead and read 0x%04x\n", pxe);
    EXPECT_TRUE(Logged(line)) << Log();
    EXPECT_FALSE(Logged("may be corrupted"));
    EXPECT_EQ(Word(kPxeWord), pxe);
}

// An update the NVM refuses wrote nothing, though the library's copy of the
// image reads the new word back: the refusal fails the test.
TEST_F(NvmTests, AnUpdateTheNvmRefusesFailsTheWriteTest) {
    OpenQ502();
    Model().faults.eewr_never_done = true;
    EXPECT_EQ(_DaktVarnTestEepromWrite(node_), kEepromFailed);
    EXPECT_TRUE(Logged("Eeprom write test failed. The checksum update answered 0x")) << Log();
}

// EEC bit 8 is read again 100 us later while the other port loads the
// EEPROM; an autoload still running then fails the test.
TEST_F(NvmTests, EecBit8ThatComesLateIsReadAgain) {
    Open(kQ352);
    const uint64_t start = Now();
    ASSERT_EQ(_DaktVarnTestEeprom(node_), VEK_SUCCESS);
    const uint64_t first_read = Model().LastEecRead() - start;
    struct Case {
        uint64_t autoload_ns;
        VEK_STATUS status;
    };
    for (const Case& c : {Case{first_read + 50'000, VEK_SUCCESS}, Case{first_read + 1'000'000, kEepromFailed}}) {
        Open(kQ352);
        Model().StartOtherPortAutoload(c.autoload_ns);
        EXPECT_EQ(_DaktVarnTestEeprom(node_), c.status) << c.autoload_ns;
        EXPECT_TRUE(Logged("Delaying and rereading the EEC register again in case other port is in EEPROM autoload.\n"));
        EXPECT_EQ(Logged("EEC bit 8. Failing test\n"), c.status != VEK_SUCCESS);
    }
}

TEST_F(NvmTests, TwoCommitsFlipTheBankTwiceAndAnUnchangedBankOnlyWarns) {
    OpenQ502();
    const uint32_t eec = Model().EecOffset();
    const uint32_t bank = Register(eec) & 0x2000000u;
    const uint32_t commits = Model().counters.commits;
    EXPECT_EQ(DaktTestShadowRam(node_), VEK_SUCCESS) << Log();
    EXPECT_EQ(Model().counters.commits, commits + 2);
    EXPECT_EQ(Register(eec) & 0x2000000u, bank);
    EXPECT_FALSE(Logged("haven't changed")) << Log();

    // The later parts commit through their firmware, and their bank stays.
    Open(kQ503);
    EXPECT_EQ(DaktTestShadowRam(node_), VEK_SUCCESS) << Log();
    EXPECT_TRUE(Logged("Shadow RAM test: Verifying firmware status."));
    EXPECT_TRUE(Logged("Shadow RAM test warning: Shadow RAM bank haven't changed for first commit!\n"));
    EXPECT_FALSE(Logged("haven't changed for second commit"));

    Open(kQ503, "firmware=corrupt");
    EXPECT_EQ(DaktTestShadowRam(node_), kFlashFailed);
    EXPECT_TRUE(Logged("Shadow RAM test failed: Flash not present or not valid!\n"));
}

TEST_F(NvmTests, TheAutoloadCheckReadsFwsmAndTheResetCount) {
    Open(kQ503EmX);
    ASSERT_EQ(VekGetMacType(Handle()), 0x30005u);
    DAKT_STOP stop = 0;
    EXPECT_EQ(DaktVerifyNvmAutoload(node_, &stop), VEK_SUCCESS) << Log();

    Open(kQ503EmX, "firmware=corrupt");
    EXPECT_EQ(DaktVerifyNvmAutoload(node_, &stop), kRegisterFailed);
    EXPECT_TRUE(Logged("FWSM register autoload failed! Read: 0x00000000!\n")) << Log();
    EXPECT_FALSE(Logged("FWRESETCNT"));

    Open(kQ503);
    EXPECT_EQ(_DaktQ503emVerifyNvmAutoload(node_, &stop), kNotSupported);
}

}  // namespace
}  // namespace memory_nvm_cases
}  // namespace tengigabit_selftests
