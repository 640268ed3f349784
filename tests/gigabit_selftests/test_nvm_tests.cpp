// The gigabit EEPROM test and the Q401's Shadow RAM test on simulated parts.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "dakt.h"
#include "dakt_private.h"
#include "selftests_fixture.h"
#include "vek_device.h"

namespace gigabit_selftests {
namespace {

using sim::gigabit::GigabitDevice;

// Word 0 comes back in the commit test, which expects 0x1B00 in the NVM and in the low half of
// register 0x5400 afterwards, so a new value here has to be carried there.
const std::string kQ401Keys = "family=q401 nvm-words=2048 flash-chip=1f4601 flash-size=2M "
                              "words=0x00:0x1B00,0x01:0xA021,0x02:0x0501,0x19:0x4000,0x10:0x8003,0x12:0x4000";

class EepromTest : public SelftestsTest {};

TEST_F(EepromTest, SignatureWordOfEachCode) {
    struct Case {
        uint16_t device;
        std::string keys;
        VEK_STATUS status;
    };
    // The top two bits of the signature word decide, and of these values only 01 passes: 0x4321
    // has 01, 0x8321 has 10 and 0xC321 has 11. The code 7 pair does the same in word 0x0A, where
    // 0x4B2C has 01 and 0x0B2C has 00.
    const Case cases[] = {
        {kQ315, "family=server words=0x12:0x4321", VEK_SUCCESS},
        {kQ315, "family=server words=0x12:0x8321", kUnconfigured},
        {kQ315, "family=server words=0x12:0xC321", kUnconfigured},
        // Code 7 looks at word 0x0A and not at EECD.
        {0x100E, "family=classic eeprom=microwire nvm-words=64 eecd=q301 reset-route=io words=0x0A:0x4B2C",
         VEK_SUCCESS},
        {0x100E, "family=classic eeprom=microwire nvm-words=64 eecd=q301 reset-route=io words=0x0A:0x0B2C",
         kUnconfigured},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        ASSERT_NE(Open(c.device, c.keys), nullptr);
        ASSERT_NE(node_->DaktFuncTestEeprom, nullptr);
        EXPECT_EQ(node_->DaktFuncTestEeprom(node_), c.status);
    }
}

TEST_F(EepromTest, TheHardwareMustSeeAValidNvm) {
    ASSERT_NE(Open(kQ315, "family=server words=0x12:0x4321"), nullptr);
    // Set after Open, so the part comes up healthy. Bit 8 then reads 0 while word 0x12 keeps a
    // signature that passes above, which leaves the register as the reason for the failure.
    Model().faults.stuck_low[0x0010] = 0x100;
    EXPECT_EQ(node_->DaktFuncTestEeprom(node_), kEepromFailed);
    EXPECT_NE(Log().find("Hardware does not believe EEPROM is present/valid in EEC bit 8. Failing test\n"),
              std::string::npos);
}

class ShadowRamTest : public SelftestsTest {};

TEST_F(ShadowRamTest, CommitsAnInvertedWordAndPutsTheAddressBack) {
    ASSERT_NE(Open(kQ401, kQ401Keys), nullptr);
    ASSERT_NE(node_->DaktFuncTestShadowRam, nullptr);
    EXPECT_EQ(node_->DaktFuncTestShadowRam(node_), VEK_SUCCESS) << Log();
    uint16_t word = 0;
    ASSERT_EQ(VekReadEeprom16(node_->AdapterHandle, 0, &word), VEK_SUCCESS);
    EXPECT_EQ(word, 0x1B00);
    EXPECT_EQ(Model().Peek(0x5400) & 0xFFFF, 0x1B00u);
}

TEST_F(ShadowRamTest, WithoutAFlashNothingIsWritten) {
    ASSERT_NE(Open(kQ401, kQ401Keys), nullptr);
    Model().faults.stuck_low[0x12010] = 0x40;
    // Taken after Open, so writes made while opening do not count. An equal count at the end shows
    // that the test gave up before its first write.
    const uint32_t writes = Model().counters.nvm_writes;
    EXPECT_EQ(node_->DaktFuncTestShadowRam(node_), kShadowRamFailed);
    EXPECT_EQ(Model().counters.nvm_writes, writes);
    EXPECT_NE(Log().find("Shadow RAM can't be committed because FLASH device is not detected\n"), std::string::npos);
}

TEST_F(ShadowRamTest, ACommitThatNeverEndsFails) {
    ASSERT_NE(Open(kQ401, kQ401Keys), nullptr);
    Model().faults.flash_update_never_done = true;
    EXPECT_EQ(node_->DaktFuncTestShadowRam(node_), kShadowRamFailed);
    EXPECT_NE(Log().find("Committing Shadow RAM to Flash failed\n"), std::string::npos) << Log();
}

// The check passes, but word 0 cannot be put back: the part is left with
// a changed station address, and the test says so.
TEST_F(ShadowRamTest, AnAddressThatCannotBePutBackFails) {
    ASSERT_NE(Open(kQ401, kQ401Keys), nullptr);
    // Writes from the test's start: word 0, checksum word, commit, then the
    // same three to put word 0 back; the last commit is refused.
    Model().faults.nvm_write_fault = sim::nvm::WriteFault::kRefused;
    // The fault position counts on the model's running total, hence the sum: with 10 writes so
    // far, the 16th is refused. One write more or less in the routine would move the refusal to
    // another step.
    Model().faults.nvm_write_fault_at = Model().counters.nvm_writes + 6;
    EXPECT_EQ(node_->DaktFuncTestShadowRam(node_), kShadowRamFailed);
    const std::string log = Log();
    EXPECT_NE(log.find("MAC address recovery failed on comitting Shadow RAM to Flash\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Shadow RAM word 0 was not restored\n"), std::string::npos);
    // Several failures share kShadowRamFailed, so the missing messages are what show that the
    // check and the first commit went through.
    EXPECT_EQ(log.find("RAL0 register content"), std::string::npos) << "the check itself passed";
    EXPECT_EQ(log.find("Committing Shadow RAM to Flash failed"), std::string::npos);
}

}  // namespace
}  // namespace gigabit_selftests
