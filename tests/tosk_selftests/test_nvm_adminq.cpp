// The 40-gigabit EEPROM, shadow-RAM, autoload and admin-queue loopback
// tests on the model.
#include <string>
#include <vector>

#include "selftests_fixture.h"

namespace tosk_selftests {
namespace {

using NvmTests = SelfTest;

TEST_F(NvmTests, TheEepromTestNeedsAValidBankAndChecksum) {
    struct Case {
        const char* words;
        VEK_STATUS expected;
    };
    const Case cases[] = {
        {kValidNvm, VEK_SUCCESS},
        {"words=0x0:0x0080,0x3f:0xbaba", DAKT_EEPROM_TEST_FAILED},  // bits 6-7 read 10
        {"words=0x0:0x0040,0x3f:0xbabb", DAKT_EEPROM_TEST_FAILED},  // checksum off by one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        DAKT_ADAPTER_NODE* node = OpenNvm(0x1572, c.words);
        EXPECT_EQ(node->DaktFuncTestEeprom(node), c.expected) << Log();
        EXPECT_FALSE(Forty().nvm_held()) << "flash ownership given back";
    }
}

TEST_F(NvmTests, EachCommitMustFlipTheFirstBanksValidity) {
    for (bool faulty : {false, true}) {
        SCOPED_TRACE(faulty);
        DAKT_ADAPTER_NODE* node = OpenValid();
        Forty().commit_keeps_validity = faulty;
        const unsigned commits = Forty().nvm_commits;
        EXPECT_EQ(node->DaktFuncTestShadowRam(node), faulty ? 0xC86B8015u : VEK_SUCCESS) << Log();
        EXPECT_EQ(Forty().nvm_commits - commits, faulty ? 1u : 2u);
        EXPECT_EQ(Logged("Shadow RAM test failed: ShadowRAM commit failed!\n"), faulty);
        // Two flips leave the bank as it was.
        EXPECT_EQ(Forty().chip()->contents()[0] & 0xC0, 0x40);
    }
}

TEST_F(NvmTests, UpTo24AutoloadMismatchesAreTolerated) {
    struct Case {
        unsigned mismatches;
        VEK_STATUS expected;
    };
    for (const Case& c : {Case{0, VEK_SUCCESS}, Case{24, VEK_SUCCESS}, Case{25, 0xC86B8032u}}) {
        SCOPED_TRACE(c.mismatches);
        DAKT_ADAPTER_NODE* node =
            OpenValid(0x1572, "direct-access autoload=40 autoload-mismatch=" + std::to_string(c.mismatches));
        VekSetDebugPrintMask(0x900000u | 0x100000u);
        const unsigned resets = Forty().global_resets;
        EXPECT_EQ(_DaktToskTestResetAndCheckNvmAutoLoad(node), c.expected) << Log();
        EXPECT_EQ(Forty().global_resets - resets, 1u);
        EXPECT_EQ(Logged("ERROR: auto load (0) structure offset 0x108 to reg 0x2E0004."), c.mismatches >= 2);
    }
}

TEST_F(NvmTests, TheResetTypesPickTheirStructure) {
    DAKT_ADAPTER_NODE* node = OpenValid(0x1572, "direct-access autoload=40 autoload-mismatch=30");
    VekSetDebugPrintMask(0x900000u | 0x100000u);
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    EXPECT_EQ(_DaktToskVerifyNvmAutoLoad(handle, 7), 1u);
    // The core reset's structure (word 0x3C) is the same one; its reset has
    // not run, so every register still differs.
    ASSERT_EQ(VekResetAdapterEx(handle, 6), VEK_SUCCESS) << Log();
    EXPECT_EQ(_DaktToskVerifyNvmAutoLoad(handle, 6), 0xC86B8032u);
    EXPECT_TRUE(Logged("_DaktToskVerifyNvmAutoLoadModule: for module offset 0x3C\n"));
}

// A type-3 record whose stride selector names an entry past the four of
// the table occupies its three words: the type-2 record after it is walked.
TEST_F(NvmTests, AStrideSelectorPastTheTableCountsAsNoStride) {
    std::string words = std::string(kValidNvm) + ",0x3b:0x100,0x3c:0x100";
    const uint16_t structure[] = {
        0,                                                   // length, set below
        0x0003, 0x0000, 0x07E7,                              // type 3, selector 7, N = 63
        0x0042, 0x02E0, 0x0360,                              // type 2 at 0x2E0004, 27 elements of stride 4
    };
    std::vector<uint16_t> all(structure, structure + 7);
    for (uint32_t k = 0; k < 27; ++k) {
        all.push_back(static_cast<uint16_t>(0x1357 + k));
        all.push_back(static_cast<uint16_t>(0x2468 + k));
    }
    all[0] = static_cast<uint16_t>(all.size() - 1);
    for (size_t i = 0; i < all.size(); ++i) {
        char item[32];
        std::snprintf(item, sizeof(item), ",0x%zx:0x%x", 0x100 + i, all[i]);
        words += item;
    }
    DAKT_ADAPTER_NODE* node = OpenNvm(0x1572, "direct-access " + words + " autoload-mismatch=25");
    VekSetDebugPrintMask(0x900000u | 0x100000u);
    EXPECT_EQ(_DaktToskTestResetAndCheckNvmAutoLoad(node), 0xC86B8032u) << Log();
    EXPECT_TRUE(Logged("to reg 0x2E0064. CSR: 0xDB7FEC90 != NVM: 0x2480136F\n")) << Log();
}

using AdminQueueTests = SelfTest;

TEST_F(AdminQueueTests, TheLoopbackEchoesEachPhasesCookie) {
    DAKT_ADAPTER_NODE* node = OpenValid();
    const unsigned resets = Forty().pf_resets;
    EXPECT_EQ(_DaktToskTestAdminQueue(node), VEK_SUCCESS) << Log();
    EXPECT_GT(Forty().pf_resets, resets) << "the adapter is reset after the test";
}

// The first command's event is lost: the second one's arriving does not
// make the phase pass.
TEST_F(AdminQueueTests, ALostEventFailsItsPhase) {
    DAKT_ADAPTER_NODE* node = OpenValid();
    VekSetDebugPrintMask(0x900000u | 0x100000u);
    Forty().lose_loopback_events = 1;
    const unsigned resets = Forty().pf_resets;
    EXPECT_EQ(_DaktToskTestAdminQueue(node), 0xC86A0A02u);
    EXPECT_TRUE(Logged("ERROR: AQ Loopback phase 1 test failed")) << Log();
    EXPECT_FALSE(Logged("phase 2"));
    EXPECT_GT(Forty().pf_resets, resets);
}

}  // namespace
}  // namespace tosk_selftests
