// The alternate-RAM commands, the per-PF pair, the multi-function set-up
// with its core reset, and closing a configuration.
#include "altram_fixture.h"

namespace tosk_altram_test {
namespace {

// Drives the alternate-RAM calls against a simulated adapter and checks what reached it: the
// descriptors on the PF queue, the contents of alt_ram, the reset count and the log. The set-up
// tests share one path: Flex10() prepares the registers and the PF number, then
// tosk_init_mfp_altram sends one 0x0900 per function and a 0x0904, requests a core reset with the
// queues stopped, and restarts them. Faults are added before the call they should hit. The closing
// test swaps the reset slot for a recorder to see which reset type is requested.
constexpr uint32_t kPfCount = 0x1C0AB4;
// With 0x2 here the set-up goes ahead; with 0x1 it logs the mode as disabled and returns success
// without sending a command.
constexpr uint32_t kMfpMode = 0xBE4C0;

class AltRam : public AltRamTest {
protected:
    void SetUp() override {
        AltRamTest::SetUp();
        Open(Config());
    }
    // PF 0 of a Flex10 board with `pfs` functions; the reset trigger reached
    // directly unless `through_firmware`.
    void Flex10(uint32_t pfs, bool through_firmware = false) {
        // On another PF the set-up returns success without doing anything, so a test that forgot
        // this would check nothing.
        hw()->pf_id = 0;
        block().direct_access = through_firmware ? 0 : 1;
        // For 4 functions the register holds 0xE4, so a count taken without masking off the upper
        // bits would come out as 228.
        device_->Write(kPfCount, 0xE0u | pfs);  // bits 5-7 are not the count
        device_->Write(kMfpMode, 0x2);
    }
};

// 128 words are 512 bytes and 129 are 516. The two counts sit on either side of the limit, where
// bit 0x0200 joins 0x1400 in the flags, for the read as well as the write.
TEST_F(AltRam, BlockTransfersSetTheLargeBufferFlagAbove128Words) {
    for (uint32_t count : {128u, 129u}) {
        SCOPED_TRACE(count);
        std::vector<uint32_t> words(count);
        // Adding the count makes the second round's words differ from the first's at the same
        // addresses, so data left over from the 128-word round cannot pass for a good 129-word
        // write.
        for (uint32_t i = 0; i < count; ++i) words[i] = 0x81000000u + 0x10203u * (i + 1) + count;
        ASSERT_EQ(tosk_aq_write_alt_ram(hw(), 300, count, words.data()), TOSK_SUCCESS);
        const auto& write = Last(Pf()).desc;
        EXPECT_EQ(write.opcode, 0x0901);
        EXPECT_EQ(write.Dword(16), 300u);
        EXPECT_EQ(write.Dword(20), count);
        EXPECT_EQ(write.datalen, 4 * count);
        EXPECT_EQ(write.flags & 0x1600, count > 128 ? 0x1600 : 0x1400);
        for (uint32_t i = 0; i < count; ++i) ASSERT_EQ(device_->alt_ram[300 + i], words[i]) << i;

        std::vector<uint32_t> back(count, 0xA5A5A5A5u);
        ASSERT_EQ(tosk_aq_read_alt_ram(hw(), 300, count, back.data()), TOSK_SUCCESS);
        EXPECT_EQ(Last(Pf()).desc.flags & 0x1600, count > 128 ? 0x1600 : 0x1400);
        EXPECT_EQ(back, words);
    }
    // Nothing goes out without a buffer; the firmware refuses words past its RAM.
    const size_t sent = Pf().received.size();
    EXPECT_EQ(tosk_aq_write_alt_ram(hw(), 0, 4, nullptr), TOSK_ERR_PARAM);
    EXPECT_EQ(tosk_aq_read_alt_ram(hw(), 0, 4, nullptr), TOSK_ERR_PARAM);
    EXPECT_EQ(tosk_aq_read_alt_ram32(hw(), 0, nullptr, 1, nullptr), TOSK_ERR_PARAM);
    EXPECT_EQ(tosk_aq_alt_ram_write_done(hw(), 0, nullptr), TOSK_ERR_PARAM);
    EXPECT_EQ(Pf().received.size(), sent);
    uint32_t words[2] = {1, 2};
    // The block covers words 2047 and 2048. The refusal has to be whole: word 2047 stays 0
    // although it lies inside the RAM.
    EXPECT_EQ(tosk_aq_write_alt_ram(hw(), 2047, 2, words), TOSK_ERR_ADMIN_QUEUE_ERROR);
    EXPECT_EQ(device_->alt_ram[2047], 0u);
}

TEST_F(AltRam, TheTwoWordFormsAndThePfPair) {
    ASSERT_EQ(tosk_aq_write_alt_ram32(hw(), 7, 0x11223344u, 9, 0x55667788u), TOSK_SUCCESS);
    EXPECT_EQ(device_->alt_ram[7], 0x11223344u);
    EXPECT_EQ(device_->alt_ram[9], 0x55667788u);
    uint32_t first = 0;
    uint32_t second = 0;
    // The addresses are given in the opposite order to the write, which shows that a value follows
    // its address and not its position in the command.
    ASSERT_EQ(tosk_aq_read_alt_ram32(hw(), 9, &first, 7, &second), TOSK_SUCCESS);
    EXPECT_EQ(first, 0x55667788u);
    EXPECT_EQ(second, 0x11223344u);

    // PF 2's words 14 and 15 (128 + 14, 128 + 15) in one read.
    device_->alt_ram[142] = 0x00005678u;
    // Bit 31 is the valid mark: word 15 has it and word 14 does not. The two flags start out with
    // the opposite values, so both must really be set by the call.
    device_->alt_ram[143] = 0x80001234u;
    uint32_t value15 = 0;
    uint32_t value14 = 0;
    bool valid14 = true;
    bool valid15 = false;
    const size_t sent = Pf().received.size();
    ASSERT_EQ(tosk_read_pf_alt_ram_pair(hw(), &value15, &value14, &valid14, &valid15), TOSK_SUCCESS);
    ASSERT_EQ(Pf().received.size(), sent + 1);
    // The higher word travels as the first address and the lower one as the second. Swapping them
    // would also swap the two values handed back.
    EXPECT_EQ(Last(Pf()).desc.Dword(16), 143u);
    EXPECT_EQ(Last(Pf()).desc.Dword(24), 142u);
    EXPECT_EQ(value15, 0x80001234u);
    EXPECT_EQ(value14, 0x00005678u);
    EXPECT_TRUE(valid15);
    EXPECT_FALSE(valid14);
    AddFault(Answer(0x0902, 14));
    EXPECT_EQ(tosk_read_pf_alt_ram_pair(hw(), &value15, &value14, &valid14, &valid15), TOSK_ERR_ADMIN_QUEUE_ERROR);

    // 0x0905 empties the RAM; 0x0906 is the firmware's to answer.
    ASSERT_EQ(tosk_aq_alt_ram_clear(hw(), 3), TOSK_SUCCESS);
    EXPECT_EQ(Last(Pf()).desc.Word(16), 3);
    EXPECT_EQ(device_->alt_ram[7], 0u);
    EXPECT_EQ(tosk_aq_alt_ram_config(hw()), TOSK_SUCCESS);
    EXPECT_EQ(Last(Pf()).desc.opcode, 0x0906);
}

TEST_F(AltRam, OnlyPfZeroWithEnableOneSetsUpFlex10) {
    device_->Write(kMfpMode, 0x2);
    hw()->pf_id = 1;
    const size_t sent = Pf().received.size();
    // Both counters are taken after the test's own register write, so any increase comes from the
    // set-up call.
    const size_t writes = device_->writes.size();
    EXPECT_EQ(tosk_init_mfp_altram(hw(), 1), TOSK_SUCCESS);
    EXPECT_EQ(Pf().received.size(), sent);
    EXPECT_EQ(device_->writes.size(), writes);
    hw()->pf_id = 0;
    // An enable value other than 1 is refused even on PF 0 with the mode switched on.
    EXPECT_EQ(tosk_init_mfp_altram(hw(), 2), TOSK_ERR_CONFIG);
    device_->Write(kMfpMode, 0x1);
    EXPECT_EQ(tosk_init_mfp_altram(hw(), 1), TOSK_SUCCESS);
    EXPECT_TRUE(Logged("tosk_init_mfp_altram: MFP Flex10 mode disabled\n"));
    EXPECT_EQ(Pf().received.size(), sent);
    EXPECT_EQ(device_->core_resets, 0u);
}

TEST_F(AltRam, FourPfsGetTwoWordsEachBeforeWriteDoneAndACoreReset) {
    Flex10(4);
    const size_t from = Pf().received.size();
    ASSERT_EQ(tosk_init_mfp_altram(hw(), 1), TOSK_SUCCESS) << Log();
    const auto words = Since(from, 0x0900);
    ASSERT_EQ(words.size(), 4u);
    size_t written = 0;
    for (uint32_t pf = 0; pf < 4; ++pf) {
        // One command carries both words of a function, with word 13 as its first address. PF 3
        // gets 0x80000004 at 64 * 3 + 13 = 205 and 0x80000000 at 204.
        EXPECT_EQ(words[pf].desc.Dword(16), 64 * pf + 13);
        EXPECT_EQ(device_->alt_ram[64 * pf + 13], 0x80000000u | (pf + 1));
        EXPECT_EQ(device_->alt_ram[64 * pf + 12], 0x80000000u);
    }
    // Counting the nonzero words over the whole RAM catches a stray write outside the eight
    // expected places.
    for (uint32_t word : device_->alt_ram) written += word != 0 ? 1 : 0;
    EXPECT_EQ(written, 8u);
    // The write-done follows the last word.
    size_t last_word = 0;
    size_t done = 0;
    for (size_t i = from; i < Pf().received.size(); ++i) {
        if (Pf().received[i].desc.opcode == 0x0900) last_word = i;
        if (Pf().received[i].desc.opcode == 0x0904) done = i;
    }
    EXPECT_GT(done, last_word);
    EXPECT_TRUE(Logged("tosk_configure_alternate_structure: Start alt ram config for 4 pfs\n"));
    EXPECT_TRUE(Logged("tosk_configure_alternate_structure: PF[3], after alternate_set_outer _vlan_user_priority , "
                       "status = 0x0\n"));
    EXPECT_TRUE(Logged("tosk_configure_alternate_structure: end atr ram config , status = 0x0\n"));
    // The core reset ran and applied the RAM; the host's queues run again.
    EXPECT_EQ(device_->core_resets, 1u);
    EXPECT_FALSE(device_->alt_ram_pending);
    EXPECT_TRUE(Logged("tosk_init_mfp_altram: wait for CoreR done #"));
    EXPECT_TRUE(QueueAnswers());
}

TEST_F(AltRam, ACoreResetThatNeverEndsGivesMinus37AndTheQueuesStillRestart) {
    Flex10(2);
    device_->core_reset_never_ends = true;
    const uint64_t start = Now();
    EXPECT_EQ(tosk_init_mfp_altram(hw(), 1), TOSK_ERR_CORE_RESET_TIMEOUT);
    EXPECT_EQ(device_->core_resets, 1u);
    EXPECT_TRUE(Logged("tosk_init_mfp_altram: wait for Reset done timeout\n"));
    EXPECT_TRUE(Logged("tosk_init_mfp_altram: TOSK_GLNVM_ULD = 0x0\n"));
    // 1 s, 102 waits of 50 ms, 200 ms around the restart.
    EXPECT_GE(Now() - start, 6'300'000'000u);
    // Bit 31 of the length register is the queue's enable bit. It must be set again even though
    // the reset failed, or the host could send no further command.
    EXPECT_NE(Pf().send.length & 0x80000000u, 0u);
    EXPECT_TRUE(QueueAnswers());
}

// The reset request that would travel over the stopped queues never
// arrives: no reset runs, and the set-up says so instead of answering 0.
TEST_F(AltRam, AResetRequestThroughTheStoppedQueuesIsReportedAsFailed) {
    Flex10(1, true);
    // The status is the same as for a reset that never ends; the log line and the reset count of 0
    // tell the two cases apart.
    EXPECT_EQ(tosk_init_mfp_altram(hw(), 1), TOSK_ERR_CORE_RESET_TIMEOUT);
    EXPECT_EQ(device_->core_resets, 0u);
    EXPECT_TRUE(Logged("tosk_init_mfp_altram: core reset request failed\n"));
    EXPECT_TRUE(QueueAnswers());
}

TEST_F(AltRam, FailedWordsGoOnAndAFailedWriteDoneStopsTheSetUp) {
    Flex10(3);
    // The fault hits a single 0x0900, the one for PF 0. PF 1 and PF 2 still get their words, and
    // the status returned is that of the failed write-done.
    AddFault(Answer(0x0900, 14));
    AddFault(Answer(0x0904, 12));
    EXPECT_EQ(tosk_init_mfp_altram(hw(), 1), TOSK_ERR_NOT_READY);
    EXPECT_EQ(device_->alt_ram[13], 0u);
    EXPECT_EQ(device_->alt_ram[64 + 13], 0x80000002u);
    EXPECT_EQ(device_->alt_ram[128 + 13], 0x80000003u);
    EXPECT_TRUE(Logged("tosk_configure_alternate_structure: AQ command set outer vlan tag priority failed Opcode 900 "
                       "AQ Error: 14\n"));
    EXPECT_TRUE(Logged("tosk_configure_alternate_structure: AQ command alternate_write_done failed Opcode 904 "
                       "Status: -63\n"));
    EXPECT_EQ(device_->core_resets, 0u);
}

// The recorder is a plain function without a context, so its result has to live outside the
// fixture. 0 means no reset was requested, and a test must clear it first because it outlives the
// fixture.
uint32_t g_reset_type = 0;

VEK_STATUS RecordReset(VEK_ADAPTER_HANDLE, uint32_t type) {
    g_reset_type = type;
    return VEK_SUCCESS;
}

TEST_F(AltRam, ClosingResetsTheAdapterOnlyWhenTheFirmwareAsks) {
    g_reset_type = 0;
    handle_->Functions.ResetAdapterEx = RecordReset;
    EXPECT_EQ(_VekToskCloseAltRamConfiguration(handle_), VEK_SUCCESS);
    EXPECT_EQ(g_reset_type, 0u);
    // A newly written word makes the next close request a reset, where the close before it did
    // not.
    ASSERT_EQ(tosk_aq_write_alt_ram32(hw(), 5, 0x80000001u, 0xFFFFFFFFu, 0), TOSK_SUCCESS);
    EXPECT_EQ(_VekToskCloseAltRamConfiguration(handle_), VEK_SUCCESS);
    EXPECT_EQ(g_reset_type, 5u);  // a global reset

    AddFault(Answer(0x0904, 14));
    EXPECT_EQ(_VekToskCloseAltRamConfiguration(handle_), 0xC86A2002u);
    EXPECT_TRUE(Logged("Can't finish AltRAM configuration.\n"));
}

}  // namespace
}  // namespace tosk_altram_test
