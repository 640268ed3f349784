// The preconfigured loopback tests: the place they choose, the receive
// share of the packet buffer they run each pass with and give back, and the
// extended test's segmentation pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dakt.h"
#include "dakt_private.h"
#include "hapt_loopback_fixture.h"
#include "sim_machine.h"
#include "vek_device.h"

namespace test_preconfigured_cases {

constexpr uint32_t kPacketBufferAllocation = 0x1000;

// The model's accesses while `run` ran.
template <typename Run>
const sim::gigabit::GigabitDevice::AccessLog& Accesses(sim::gigabit::GigabitDevice& model, Run run) {
    model.accesses.clear();
    model.log_accesses = true;
    run();
    model.log_accesses = false;
    return model.accesses;
}

// The values written to one register while `run` ran.
template <typename Run>
std::vector<uint32_t> WritesTo(sim::gigabit::GigabitDevice& model, uint32_t offset, Run run) {
    std::vector<uint32_t> values;
    for (const auto& access : Accesses(model, run)) {
        if (access.write && access.offset == offset) values.push_back(access.value);
    }
    return values;
}

// The receive share the split register held at each frame handed to the
// adapter (a transmit tail, 0x3818 + 0x100 per queue, moved past 0: a ring's
// set-up writes 0) while `run` ran, one entry per change; `split` is the
// value before the run.
template <typename Run>
std::vector<uint32_t> SplitsAtFrames(sim::gigabit::GigabitDevice& model, uint32_t split, Run run) {
    std::vector<uint32_t> seen;
    for (const auto& access : Accesses(model, run)) {
        if (!access.write) continue;
        if (access.offset == kPacketBufferAllocation) split = access.value;
        const bool frame = access.offset >= 0x3818 && access.offset <= 0x3B18 && (access.offset & 0xFF) == 0x18 &&
                           access.value != 0;
        if (frame && (seen.empty() || seen.back() != split)) seen.push_back(split);
    }
    return seen;
}

}  // namespace test_preconfigured_cases

namespace hapt_loopback {
namespace {

using namespace test_preconfigured_cases;

TEST_F(HaptLoopbackTest, TwoPassesWithTheLeastAndTheMostReceiveRoomThenTheSplitComesBack) {
    ASSERT_NE(Open(kQ315), nullptr);
    Model().Poke(kPacketBufferAllocation, 0x1C);
    const std::vector<uint32_t> writes = WritesTo(Model(), kPacketBufferAllocation, [&] {
        EXPECT_EQ(DaktPreconfiguredMacLoopbackTest(node_, &stop_), VEK_SUCCESS) << Log();
    });
    ASSERT_GE(writes.size(), 3u);
    EXPECT_EQ(writes.front(), 8u);        // least receive room
    EXPECT_NE(std::find(writes.begin(), writes.end(), 0x18u), writes.end());  // most: 32 KB less 8
    EXPECT_EQ(Model().Peek(kPacketBufferAllocation), 0x1Cu);
    EXPECT_EQ(Occurrences(Log(), "Loopback function returned 00000000\n"), 2);
    EXPECT_EQ(Occurrences(Log(), "MAC Loopback Test ending returning 00000000"), 2);
    EXPECT_EQ(node_->Statistics.DataCompareFailures, 0u);
    EXPECT_EQ(node_->Statistics.DataCompareSuccesses, 50000u);  // the second pass's
}

// The adapter reset before each pass's frames must not undo the pass's
// split: the first pass's frames go out with 8 KB of receive room, the
// second's with the most the part's default split of 32 KB leaves (32 - 8);
// afterwards the split found comes back, and a later reset writes the
// default again.
// The same through the public entry, the family's slot called as it stands
// and the family's own entry with the kind and the extended flag.
TEST_F(HaptLoopbackTest, EachPassSendsItsFramesWithTheSplitItSet) {
    struct Case {
        const char* way;
        VEK_STATUS (*run)(DAKT_ADAPTER_NODE*, DAKT_STOP*);
    } cases[] = {
        {"entry", [](DAKT_ADAPTER_NODE* node, DAKT_STOP* stop) { return DaktPreconfiguredMacLoopbackTest(node, stop); }},
        {"slot",
         [](DAKT_ADAPTER_NODE* node, DAKT_STOP* stop) { return node->DaktFuncPreconfiguredLoopbackTest(node, 0, stop); }},
        {"family entry",
         [](DAKT_ADAPTER_NODE* node, DAKT_STOP* stop) {
             return _DaktHaptPerformPreconfiguredLoopbackTest(node, 0, 0, stop);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        ASSERT_NE(Open(kQ315), nullptr);
        ASSERT_NE(node_->DaktFuncPreconfiguredLoopbackTest, nullptr);
        Model().Poke(kPacketBufferAllocation, 0x1C);
        const std::vector<uint32_t> splits = SplitsAtFrames(Model(), 0x1C, [&] {
            EXPECT_EQ(c.run(node_, &stop_), VEK_SUCCESS) << Log();
        });
        EXPECT_EQ(splits, (std::vector<uint32_t>{0x08, 0x18}));
        EXPECT_NE(Log().find("Running MAC loopback\n"), std::string::npos) << "kind 0 is the MAC loopback";
        EXPECT_EQ(Log().find("Running PHY loopback\n"), std::string::npos);
        EXPECT_EQ(Model().Peek(kPacketBufferAllocation), 0x1Cu);
        EXPECT_EQ(VekResetAdapter(node_->AdapterHandle), VEK_SUCCESS);
        EXPECT_EQ(Model().Peek(kPacketBufferAllocation), 0x20u);
    }
}

TEST_F(HaptLoopbackTest, TheOldestPartsRunOnePassAndLeaveTheSplitAlone) {
    Boot(sim::Machine::BuiltInDescription());
    VekSetDebugPrintMask(0x900000);
    node_ = Node(0x16, kFullFlags);  // the Q301, code 7
    ASSERT_NE(node_, nullptr);
    const std::vector<uint32_t> writes = WritesTo(Device(0x16), kPacketBufferAllocation, [&] {
        EXPECT_EQ(DaktPreconfiguredMacLoopbackTest(node_, &stop_), VEK_SUCCESS) << Log();
    });
    EXPECT_EQ(std::find(writes.begin(), writes.end(), 8u), writes.end());
    EXPECT_EQ(Occurrences(Log(), "Loopback function returned"), 1);
    EXPECT_EQ(Occurrences(Log(), "Setting PBA to"), 0);
}

TEST_F(HaptLoopbackTest, ThePhyFlagTakesTheTransceiverOffCopper) {
    ASSERT_NE(Open(kQ316, "media=serdes link-mode=serdes serdes-partner=none"), nullptr);
    EXPECT_EQ(DaktPreconfiguredPhyLoopbackTest(node_, &stop_), VEK_SUCCESS) << Log();
    EXPECT_NE(Log().find("Running Transceiver loopback\n"), std::string::npos);
    EXPECT_EQ(Occurrences(Log(), "Loopback function returned 00000000\n"), 2);

    ASSERT_NE(Open(kQ315), nullptr);
    EXPECT_EQ(DaktPreconfiguredPhyLoopbackTest(node_, &stop_), VEK_SUCCESS) << Log();
    EXPECT_NE(Log().find("Running PHY loopback\n"), std::string::npos);
}

// The segmentation pass runs where the part offers it and switches the
// offload off again; a part without it runs the plain set in both passes.
TEST_F(HaptLoopbackTest, TheExtendedTestSegmentsItsSecondPassOnlyWhereThePartCan) {
    ASSERT_NE(Open(kQ315), nullptr);
    ASSERT_NE(VekGetOffloadCapabilities(node_->AdapterHandle) & 0x2000u, 0u);
    EXPECT_EQ(DaktPreconfiguredExtendedMacLoopbackTest(node_, &stop_), VEK_SUCCESS) << Log();
    EXPECT_EQ(Occurrences(Log(), "Running Loopback with TSO enabled\n"), 1);
    EXPECT_EQ(Occurrences(Log(), "Loopback function returned"), 2);
    EXPECT_EQ(VekGetOffloadMode(node_->AdapterHandle) & 0x2000u, 0u);

    Boot(hapt_diag::Gigabit(kBus, kQ315, "mac=001b21a00301 checksum"));
    VekSetDebugPrintMask(0x900000);
    node_ = Node(kBus, kFullFlags);
    // The same part without segmentation: two plain passes.
    VEK_ADAPTER_STRUCTURE* adapter = VekGetAdapterStructure(node_->AdapterHandle);
    ASSERT_NE(adapter, nullptr);
    adapter->OffloadCapabilities &= ~0x2000u;
    EXPECT_EQ(DaktPreconfiguredExtendedMacLoopbackTest(node_, &stop_), VEK_SUCCESS) << Log();
    EXPECT_EQ(Occurrences(Log(), "Running Loopback with TSO enabled\n"), 0);
    EXPECT_EQ(Occurrences(Log(), "Loopback function returned 00000000\n"), 2);
}

// The operator's stop in the first pass ends the whole test: no second pass
// starts (each pass would begin with its stop flag cleared), the split comes
// back, and the dispatcher says the operator stopped it instead of logging a
// failure of the adapter.
namespace stopped_pass {
// The dispatcher gives its callback the node: the stop flag and the count
// are the test's own.
DAKT_STOP* g_stop = nullptr;
uint32_t g_calls = 0;
void StopAtTenthCall(void*) {
    if (++g_calls == 10) *g_stop = 1;
}
}  // namespace stopped_pass

TEST_F(HaptLoopbackTest, AStopInTheFirstPassEndsTheWholeTest) {
    ASSERT_NE(Open(kQ315), nullptr);
    VekSetDebugPrintMask(0x900000);
    stopped_pass::g_stop = &stop_;
    stopped_pass::g_calls = 0;
    // The stopped pass answers what its last exchange did; the stop itself
    // is the dispatcher's to say.
    EXPECT_EQ(DaktPerformDiagnosticTest(node_, stopped_pass::StopAtTenthCall, 1, dakt_test::kMacLoopback, &stop_,
                                        nullptr, nullptr),
              VEK_SUCCESS)
        << Log();
    EXPECT_GE(stopped_pass::g_calls, 10u);
    EXPECT_EQ(Occurrences(Log(), "MAC Loopback Test Beginning"), 1) << Log();
    EXPECT_EQ(Occurrences(Log(), "Not running second pass: stopped by the operator\n"), 1) << Log();
    EXPECT_EQ(Occurrences(Log(), "MAC Loopback Test ending returning 00000000 - Success\n"), 1) << Log();
    EXPECT_EQ(Occurrences(Log(), "Test 'MAC Loopback' stopped by the operator\n"), 1) << Log();
    EXPECT_EQ(Occurrences(Log(), "failed"), 0) << Log();
    EXPECT_LT(node_->Statistics.PacketsSent, 50000u);
}

}  // namespace
}  // namespace hapt_loopback
