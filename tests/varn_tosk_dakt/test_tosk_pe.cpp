// The 40-gigabit protocol-engine tests over the model's engine: the basic
// test's pass, disabled engine and refused ARP entry; the iWARP loopback's
// five payloads and the faults that fail it; neither leaves anything up.
#include <string>

#include "tosk_traffic_fixture.h"
#include "dakt_private.h"

namespace test_tosk_pe_cases {

using namespace tosk_traffic;

constexpr VEK_STATUS kPeTestFailed = 0xC86B6009u;

class ToskPeTest : public ToskTraffic {
protected:
    // The engine's failure lines go under its own categories.
    DAKT_ADAPTER_NODE* Open(uint16_t device_id, const std::string& keys = "") {
        DAKT_ADAPTER_NODE* node = ToskTraffic::Open(device_id, keys);
        VekSetDebugPrintMask(0x2000200u | 0x900000u | 0x10000u);
        return node;
    }
    VEK_STATUS Run(DAKT_ADAPTER_NODE* node) {
        DAKT_STOP stop = 0;
        return DaktPerformDiagnosticTest(node, nullptr, 0, dakt_test::kPeBasic, &stop, nullptr, nullptr);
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

TEST_F(ToskPeTest, DisabledEngineFailsWithItsMessageUnderTheEnginesCategoriesOnly) {
    DAKT_ADAPTER_NODE* node = Open(0x37D0, "pe=disabled");
    // The diagnostics' own categories (what run-dakt shows) leave it out.
    VekSetDebugPrintMask(0x900000u);
    EXPECT_EQ(Run(node), kPeTestFailed);
    EXPECT_FALSE(Logged("Failed to initialize PE")) << Log();
    VekSetDebugPrintMask(0x2000200u);
    EXPECT_EQ(Run(node), kPeTestFailed);
    EXPECT_TRUE(Logged("Failed to initialize PE: Protocol Engine is disabled\n"));
    EXPECT_TRUE(Pe().executed.empty());
}

TEST_F(ToskPeTest, RefusedArpEntryFailsAndStillTakesTheEngineDown) {
    DAKT_ADAPTER_NODE* node = Open(0x37D0);
    const size_t buffers = (*machine_)->physical->Buffers().size();
    Pe().failing_opcodes[0x0F] = {0x8005, 0x0F};
    EXPECT_EQ(Run(node), kPeTestFailed);
    // A refused entry is reported as an engine that did not come up.
    EXPECT_TRUE(Logged("Failed to initialize PE: Protocol Engine is disabled\n")) << Log();
    EXPECT_FALSE(Pe().up);
    EXPECT_EQ((*machine_)->physical->Buffers().size(), buffers);
}

class ToskIwarpLoopback : public ToskPeTest {
protected:
    void Expect(DAKT_ADAPTER_NODE* node, VEK_STATUS expected, const char* message) {
        const size_t buffers = (*machine_)->physical->Buffers().size();
        const uint32_t heap = _VekLiveAllocations(nullptr);
        EXPECT_EQ(_DaktToskPreconfiguredIwarpLoopbackTest(node), expected);
        if (message != nullptr) {
            EXPECT_TRUE(Logged(message)) << message;
        }
        // Whatever happened, nothing of the run stays: no buffer, no heap
        // block, and the engine holds no object.
        EXPECT_EQ((*machine_)->physical->Buffers().size(), buffers);
        EXPECT_EQ(_VekLiveAllocations(nullptr), heap);
        EXPECT_FALSE(Pe().up);
        EXPECT_TRUE(Pe().qps.empty());
        EXPECT_TRUE(Pe().cqs.empty());
        EXPECT_TRUE(Pe().stags.empty());
        EXPECT_TRUE(Pe().arp.empty());
        EXPECT_TRUE(Pe().local_addresses.empty());
        EXPECT_TRUE(Pe().ports.empty());
        EXPECT_TRUE(Pe().ceqs.empty());
        EXPECT_FALSE(Pe().aeq);
    }
};

TEST_F(ToskIwarpLoopback, FivePayloadsArriveAndNothingStays) {
    DAKT_ADAPTER_NODE* node = Open(0x37D0);
    ASSERT_NE(node->DaktFuncPreconfiguredIwarpLoopbackTest, nullptr);
    Expect(node, VEK_SUCCESS, nullptr);
    EXPECT_EQ(Pe().sends_placed, 5u);
    // Ten steering tags of their own were registered.
    uint32_t registrations = 0;
    for (const auto& run : Pe().executed) registrations += run.opcode == 0x0A ? 1 : 0;
    EXPECT_EQ(registrations, 10u);
}

TEST_F(ToskIwarpLoopback, FaultsFailTheTestAndLeaveNothing) {
    struct Case {
        const char* name;
        void (*fault)(sim::fortygigabit::PeEngine&);
        const char* message;
    };
    const Case cases[] = {
        {"corrupted byte", [](sim::fortygigabit::PeEngine& pe) { pe.corrupt_next_byte = true; },
         "Received data differs from the data sent\n"},
        // The first receive's completion is lost: the first poll finds the
        // second one's.
        {"lost completion", [](sim::fortygigabit::PeEngine& pe) { pe.lose_next_completion = true; },
         "Received data differs from the data sent\n"},
        {"refused registration",
         [](sim::fortygigabit::PeEngine& pe) { pe.failing_opcodes[0x0A] = {0x8005, 0x0A}; },
         "Failed to allocate STag resources for queue #1\n"},
        {"disabled engine", [](sim::fortygigabit::PeEngine& pe) { pe.enabled = false; },
         "Failed to initialize PE: Protocol Engine is disabled\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DAKT_ADAPTER_NODE* node = Open(0x37D0);
        c.fault(Pe());
        Expect(node, kPeTestFailed, c.message);
    }
}

}  // namespace test_tosk_pe_cases
