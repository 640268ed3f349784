// The 40-gigabit protocol-engine basic test over the model's engine: a pass
// that leaves nothing up, an engine the firmware keeps disabled, and an ARP
// entry the engine refuses.
#include <string>

#include "tosk_traffic_fixture.h"

namespace test_tosk_pe_cases {

using namespace tosk_traffic;

constexpr VEK_STATUS kPeTestFailed = 0xC86B6009u;
constexpr uint32_t kPeBasicTest = 62;

class ToskPeTest : public ToskTraffic {
protected:
    VEK_STATUS Run(DAKT_ADAPTER_NODE* node) {
        DAKT_STOP stop = 0;
        return DaktPerformDiagnosticTest(node, nullptr, 0, kPeBasicTest, &stop, nullptr, nullptr);
    }
    sim::fortygigabit::PeEngine& Pe() { return Forty().pe; }
};

TEST_F(ToskPeTest, BasicTestPassesAndLeavesNothingUp) {
    DAKT_ADAPTER_NODE* node = Open(0x37D0);
    ASSERT_NE(node->DaktFuncPreconfiguredPeBasicTest, nullptr);
    const size_t buffers = (*machine_)->physical->Buffers().size();
    const uint32_t heap = _VekLiveAllocations("tosk_iwarp.cpp");
    ASSERT_EQ(Run(node), VEK_SUCCESS);
    // The ARP entry was added with the adapter's address and deleted.
    bool added = false;
    for (const auto& run : Pe().executed) {
        if (run.opcode == 0x0F && (run.qwords[3] >> 42 & 1) != 0) {
            added = true;
            EXPECT_EQ(run.qwords[2] & 0xFFFFFFFFFFFFull, 0x001B21A01000ull);
        }
    }
    EXPECT_TRUE(added);
    EXPECT_TRUE(Pe().arp.empty());
    EXPECT_FALSE(Pe().up);
    EXPECT_EQ((*machine_)->physical->Buffers().size(), buffers);
    EXPECT_EQ(_VekLiveAllocations("tosk_iwarp.cpp"), heap);
}

TEST_F(ToskPeTest, DisabledEngineFailsWithItsMessage) {
    DAKT_ADAPTER_NODE* node = Open(0x37D0, "pe=disabled");
    EXPECT_EQ(Run(node), kPeTestFailed);
    EXPECT_TRUE(Logged("Failed to initialize PE: Protocol Engine is disabled\n"));
    EXPECT_TRUE(Pe().executed.empty());
}

TEST_F(ToskPeTest, RefusedArpEntryFailsAndStillTakesTheEngineDown) {
    DAKT_ADAPTER_NODE* node = Open(0x37D0);
    const size_t buffers = (*machine_)->physical->Buffers().size();
    Pe().failing_opcodes[0x0F] = {0x8005, 0x0F};
    EXPECT_EQ(Run(node), kPeTestFailed);
    EXPECT_TRUE(Logged("Failed to initialize PE: Failed to add ARP Table entry\n"));
    EXPECT_FALSE(Pe().up);
    EXPECT_EQ((*machine_)->physical->Buffers().size(), buffers);
}

}  // namespace test_tosk_pe_cases
