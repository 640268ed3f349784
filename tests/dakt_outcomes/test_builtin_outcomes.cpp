// Every test each row of the built-in machine offers, run as run-dakt runs
// it (init flags 0xF0000000, no packet counts, a message buffer), with the
// outcome a user gets: the tests that pass, and the tests that fail for want
// of a cable, a link partner or a loopback plug, each with its status. A row
// that offers a test the table has no outcome for, or no longer offers one
// it has, fails too: a change in any family shows here at once.
//
// The tests that want a cable again on the cabled machine (every port that
// a wire reaches wired to a peer station): the link, network and
// link-disconnect tests run on that cable, and the external loopback test
// and the time sync on a plug put in the port's place, the external loopback
// with packet counts at every speed, as a user runs it with a plug fitted.
// The other tests meet the cable only where these do, and the first table
// runs them.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_list.h"
#include "dakt_offload.h"
#include "devices/ring/frame_port.h"
#include "devices/ring/peer_station.h"
#include "outcome_table.h"
#include "sim_machine.h"
#include "test_support.h"

namespace dakt_outcomes {

constexpr uint32_t kRunDaktFlags = 0xF0000000u;
constexpr uint32_t kSupportedCapacity = kDaktSupportedTestsCapacity;
// The failure lines of the debug log (the dispatcher's verdict and what the
// adapter lacks).
constexpr uint32_t kFailureLines = 0x800000u;

std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", value);
    return text;
}

class OutcomeTable : public testing::TestWithParam<uint32_t> {
protected:
    virtual std::string Description() const = 0;
    virtual const RowOutcomes* Expected(uint32_t row) const = 0;
    // What a test gets besides the node: a record (nullptr: none), after
    // whatever the port needs for it is in place.
    virtual void* Prepare(DAKT_TEST_ID, uint32_t) { return nullptr; }
    virtual void Restore(DAKT_TEST_ID, uint32_t) {}
    // The tests the table covers (every one a row offers, by default).
    virtual bool Runs(DAKT_TEST_ID) const { return true; }
    // What a passed test moved, while its node still holds it.
    virtual void CheckFrames(DAKT_TEST_ID, uint32_t, const DAKT_ADAPTER_NODE&) {}
    void RunRow();

    void SetUp() override {
        machine_ = std::make_unique<testing_support::ScopedMachine>(Description());
        ASSERT_EQ(VekInitializeOs(), VEK_SUCCESS);
        ASSERT_EQ(testing_support::ListDiagnosticsAdapters(DAKT_LIST_SUPPORTED_DEVICES, &list_), VEK_SUCCESS);
    }
    void TearDown() override {
        DaktFreeAdapterList(&list_);
        VekExitOs();
        machine_.reset();
    }

    std::unique_ptr<testing_support::ScopedMachine> machine_;
    DAKT_ADAPTER_NODE* list_ = nullptr;
};

class BuiltInOutcomes : public OutcomeTable {
protected:
    std::string Description() const override { return sim::Machine::BuiltInDescription(); }
    const RowOutcomes* Expected(uint32_t row) const override { return FindRow(row); }
    // The external loopback with the counts run-dakt gives it.
    void* Prepare(DAKT_TEST_ID id, uint32_t) override {
        if (id != dakt_test::kExternalLoopback) return nullptr;
        counts_ = RunDaktDefaultCounts();
        return &counts_;
    }
    DAKT_EXTERNAL_LOOPBACK_COUNTS counts_ = {};
};

class CabledOutcomes : public OutcomeTable {
protected:
    std::string Description() const override { return CabledDescription(); }
    const RowOutcomes* Expected(uint32_t row) const override { return FindCabledRow(row); }
    bool Runs(DAKT_TEST_ID id) const override { return IsCableTest(id); }
    static const char* PortOf(uint32_t row) {
        for (const CabledPort& port : CabledPorts()) {
            if (port.row == row) return port.address;
        }
        return nullptr;
    }
    // The tests that want their own frames back from the wire run with a
    // plug in the port: the external loopback test, with a count at every
    // speed, and the time sync (a part without a loopback of its own, the
    // Q503EM_a, sends its frames out); the port's cable goes back
    // afterwards.
    static bool NeedsPlug(DAKT_TEST_ID id) { return id == dakt_test::kExternalLoopback || id == dakt_test::kTimeSync; }
    void* Prepare(DAKT_TEST_ID id, uint32_t row) override {
        const char* address = PortOf(row);
        if (!NeedsPlug(id) || address == nullptr) return nullptr;
        sim::Machine& machine = **machine_;
        std::string error;
        EXPECT_TRUE(machine.JoinWire(machine.PlugWire(address), true, &error)) << error;
        if (id != dakt_test::kExternalLoopback) return nullptr;
        counts_ = ExternalLoopbackCounts(row);
        return &counts_;
    }
    void Restore(DAKT_TEST_ID id, uint32_t row) override {
        const char* address = PortOf(row);
        if (!NeedsPlug(id) || address == nullptr) return;
        sim::Machine& machine = **machine_;
        for (const sim::Machine::Wire& wire : machine.wires) {
            std::string error;
            if (wire.first != address) continue;
            EXPECT_TRUE(machine.JoinWire(wire, true, &error)) << error;
        }
    }
    // The frames the test's own parameters fix: the network test's 5000
    // frames each way through the responder, and the external loopback's
    // count at its last speed (each speed clears the node's counts) turned
    // round by the plug.
    void CheckFrames(DAKT_TEST_ID id, uint32_t row, const DAKT_ADAPTER_NODE& node) override {
        const char* address = PortOf(row);
        if (address == nullptr) return;
        sim::Machine& machine = **machine_;
        if (id == dakt_test::kNetwork) {
            EXPECT_EQ(node.Statistics.PacketsSent, kNetworkTestFrames) << "row " << row;
            EXPECT_EQ(node.Statistics.PacketsReceived, kNetworkTestFrames) << "row " << row;
            const sim::ring::PeerStation* peer = machine.PeerOf(address);
            ASSERT_NE(peer, nullptr);
            EXPECT_GE(peer->counters.echoed, kNetworkTestFrames) << "row " << row;
        }
        if (id == dakt_test::kExternalLoopback) {
            EXPECT_EQ(node.Statistics.PacketsSent, kExternalLoopbackPackets) << "row " << row;
            EXPECT_EQ(node.Statistics.PacketsReceived, kExternalLoopbackPackets) << "row " << row;
            const sim::ring::LoopbackPlug* plug = machine.plugs.empty() ? nullptr : machine.plugs.back().get();
            ASSERT_NE(plug, nullptr);
            EXPECT_GE(plug->returned(), kExternalLoopbackPackets) << "row " << row;
        }
    }
    static constexpr uint64_t kNetworkTestFrames = 5000;
    DAKT_EXTERNAL_LOOPBACK_COUNTS counts_ = {};
};

TEST_P(BuiltInOutcomes, EveryOfferedTestEndsAsTheTableSays) { RunRow(); }
TEST_P(CabledOutcomes, EveryOfferedTestEndsAsTheTableSays) { RunRow(); }

void OutcomeTable::RunRow() {
    const uint32_t row = GetParam();
    const RowOutcomes* expected = Expected(row);
    ASSERT_NE(expected, nullptr) << "row " << row << " is not in the table";
    ASSERT_EQ(DaktGetAdapterCount(list_), kBuiltInRows);
    DAKT_ADAPTER_NODE* node = DaktGetAdapterNode(list_, row - 1);
    ASSERT_NE(node, nullptr);

    ASSERT_EQ(DaktInitializeAdapter(kRunDaktFlags, node), VEK_SUCCESS);
    DAKT_TEST_ID ids[kSupportedCapacity] = {};
    uint32_t count = kSupportedCapacity;
    if (node->DaktFuncGetSupportedTests != nullptr) node->DaktFuncGetSupportedTests(node, &count, ids);
    else count = 0;
    DaktReleaseAdapter(node);

    std::map<DAKT_TEST_ID, VEK_STATUS> table;
    for (DAKT_TEST_ID id : expected->passes) table[id] = VEK_SUCCESS;
    for (const Failure& failure : expected->fails) table[failure.id] = failure.status;

    std::string actual;  // what the row answered, written as the table's entries
    std::map<DAKT_TEST_ID, bool> offered;
    for (uint32_t i = 0; i < count && i < kSupportedCapacity; ++i) {
        const DAKT_TEST_ID id = ids[i];
        if (!Runs(id)) continue;
        offered[id] = true;
        // Each test on a freshly opened node, as each run of run-dakt opens
        // it; where the adapter does not open again in the same machine, on
        // a freshly booted one, as a new run would find it.
        if (DaktInitializeAdapter(kRunDaktFlags, node) != VEK_SUCCESS) {
            TearDown();
            SetUp();
            node = DaktGetAdapterNode(list_, row - 1);
            ASSERT_EQ(DaktInitializeAdapter(kRunDaktFlags, node), VEK_SUCCESS);
        }
        DAKT_STOP stop = 0;
        char message[81] = {};
        void* record = Prepare(id, row);
        VekSetDebugPrintMask(kFailureLines);
        const size_t logged_before = testing_support::DebugLog(**machine_).size();
        char* message_buffer = id == dakt_test::kTdr || record != nullptr ? message : nullptr;
        const VEK_STATUS status = DaktPerformDiagnosticTest(node, nullptr, 0, id, &stop, record, message_buffer);
        const std::string log = testing_support::DebugLog(**machine_).substr(logged_before);
        VekSetDebugPrintMask(0);
        if (status == VEK_SUCCESS) CheckFrames(id, row, *node);
        DaktReleaseAdapter(node);
        Restore(id, row);
        actual += "{" + std::to_string(id) + ", " + Hex(status) + "}, ";
        const auto entry = table.find(id);
        if (entry == table.end()) {
            ADD_FAILURE() << "row " << row << " offers test " << id << " (" << DaktGetTestName(id)
                          << "), which has no outcome in the table; it answered " << Hex(status);
            continue;
        }
        EXPECT_NE(Hex(status), Hex(VEK_NOT_IMPLEMENTED))
            << "row " << row << " offers test " << id << " (" << DaktGetTestName(id) << "), which it cannot run";
        const char* text = VekGetStatusCodeDescription(status);
        EXPECT_NE(text, nullptr) << "row " << row << " test " << id << ": status " << Hex(status) << " has no text";
        EXPECT_EQ(Hex(status), Hex(entry->second)) << "row " << row << " test " << id << " (" << DaktGetTestName(id)
                                                   << "): " << (text != nullptr ? text : "");
        // A failure for want of a cable, plug, partner, modem or protection
        // says which as its last line.
        if (const char* lacks = WhatTheAdapterLacks(row, id, entry->second); lacks != nullptr) {
            const std::string line = lacks;
            EXPECT_TRUE(log.size() >= line.size() && log.compare(log.size() - line.size(), line.size(), line) == 0)
                << "row " << row << " test " << id << " should end with: " << line << log;
        }
    }
    for (const auto& [id, status] : table) {
        EXPECT_TRUE(offered.count(id) != 0) << "row " << row << " no longer offers test " << id << " ("
                                            << DaktGetTestName(id) << ")";
    }
    if (HasFailure()) std::printf("row %u answered: %s\n", row, actual.c_str());
}

// The offer rule asks, besides a test's slot, the core operations the shared
// function in it reaches: the fast-ethernet adapter (row 9) given the shared
// VLAN test in its slot leaves the test out, since its family fills no VLAN
// filter operation, and the test run anyway answers "Not Implemented"; the
// Q311 (row 1), whose family fills them, can run the same function.
TEST_F(BuiltInOutcomes, ATestIsOfferedOnlyWhereTheOperationsItsSharedFunctionReachesAreFilled) {
    constexpr uint32_t kFastEthernetRow = 9;
    constexpr uint32_t kGigabitRow = 1;
    DAKT_ADAPTER_NODE* fast = DaktGetAdapterNode(list_, kFastEthernetRow - 1);
    DAKT_ADAPTER_NODE* gigabit = DaktGetAdapterNode(list_, kGigabitRow - 1);
    ASSERT_NE(fast, nullptr);
    ASSERT_NE(gigabit, nullptr);
    ASSERT_EQ(DaktInitializeAdapter(kRunDaktFlags, fast), VEK_SUCCESS);
    ASSERT_EQ(DaktInitializeAdapter(kRunDaktFlags, gigabit), VEK_SUCCESS);
    ASSERT_EQ(gigabit->DaktFuncTestVlan, &_DaktGenericTestVlan);
    EXPECT_EQ(_DaktCanNodeRunTest(gigabit, dakt_test::kVlan), 1);

    ASSERT_EQ(fast->DaktFuncTestVlan, nullptr);
    EXPECT_EQ(_DaktCanNodeRunTest(fast, dakt_test::kVlan), 0);
    fast->DaktFuncTestVlan = _DaktGenericTestVlan;
    EXPECT_EQ(_DaktCanNodeRunTest(fast, dakt_test::kVlan), 0);
    DAKT_STOP stop = 0;
    EXPECT_EQ(Hex(DaktPerformDiagnosticTest(fast, nullptr, 0, dakt_test::kVlan, &stop, nullptr, nullptr)),
              Hex(VEK_NOT_IMPLEMENTED));
    DaktReleaseAdapter(fast);
    DaktReleaseAdapter(gigabit);
}

// The same-packet slots run through the entries a caller of the library
// uses, each on a freshly opened node of a cabled port, with 100 frames of the default fixed
// format (not random, so the transmit test hands the run to slot 5). Both
// engines stop once the node counts as many frames sent as asked for.
TEST_F(BuiltInOutcomes, TheSamePacketSlotsEndAsTheTableSays) {
    constexpr uint64_t kFrames = 100;
    ASSERT_EQ(DaktGetAdapterCount(list_), kBuiltInRows);
    for (const SamePacketOutcomes& expected : SamePacketRows()) {
        DAKT_ADAPTER_NODE* node = DaktGetAdapterNode(list_, expected.row - 1);
        ASSERT_NE(node, nullptr);
        // Both engines wait for link: the row's port is cabled to a peer.
        const auto port = std::find_if(CabledPorts().begin(), CabledPorts().end(),
                                       [&](const CabledPort& p) { return p.row == expected.row; });
        ASSERT_NE(port, CabledPorts().end());
        sim::Machine& machine = **machine_;
        std::string error;
        ASSERT_TRUE(machine.JoinWire(machine.PeerWire(port->address), true, &error)) << error;
        DAKT_TXRX_PARAMETERS* parameters = DaktAllocateTxrxParameters(1);
        ASSERT_NE(parameters, nullptr);
        parameters->PacketsToSend = kFrames;
        DAKT_STOP stop = 0;
        ASSERT_EQ(DaktInitializeAdapter(kRunDaktFlags, node), VEK_SUCCESS);
        const VEK_STATUS both = DaktTestTransmitAndReceive(node, *parameters, nullptr, nullptr, 0, nullptr, &stop);
        const uint64_t both_sent = node->Statistics.PacketsSent;
        DaktReleaseAdapter(node);
        stop = 0;
        ASSERT_EQ(DaktInitializeAdapter(kRunDaktFlags, node), VEK_SUCCESS);
        const VEK_STATUS transmit = DaktTestTransmit(node, *parameters, nullptr, nullptr, 0, nullptr, &stop);
        const uint64_t transmit_sent = node->Statistics.PacketsSent;
        DaktReleaseAdapter(node);
        _VekFreeMemory(parameters, "test", __LINE__);
        EXPECT_EQ(Hex(both), Hex(expected.transmit_and_receive)) << "row " << expected.row << " slot 4";
        EXPECT_EQ(both_sent, kFrames) << "row " << expected.row << " slot 4";
        EXPECT_EQ(Hex(transmit), Hex(expected.transmit)) << "row " << expected.row << " slot 5";
        EXPECT_EQ(transmit_sent, kFrames) << "row " << expected.row << " slot 5";
    }
}

// The cases of cabled machines of a user's own, each run as run-dakt runs
// it, ending with its status and its last log line.
class CabledCaseOutcome : public testing::TestWithParam<CabledCase> {};

TEST_P(CabledCaseOutcome, EndsAsTheCaseSays) {
    const CabledCase& c = GetParam();
    testing_support::ScopedMachine machine(CaseDescription(c));
    ASSERT_EQ(VekInitializeOs(), VEK_SUCCESS);
    DAKT_ADAPTER_NODE* list = nullptr;
    ASSERT_EQ(testing_support::ListDiagnosticsAdapters(DAKT_LIST_SUPPORTED_DEVICES, &list), VEK_SUCCESS);
    DAKT_ADAPTER_NODE* node = DaktGetAdapterNode(list, c.row - 1);
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(DaktInitializeAdapter(kRunDaktFlags, node), VEK_SUCCESS);
    DAKT_EXTERNAL_LOOPBACK_COUNTS counts = RunDaktDefaultCounts();
    if (!c.counts.empty()) {
        counts = {};
        for (size_t i = 0; i < c.counts.size() && i < 7; ++i) counts.Packets[i] = c.counts[i];
    }
    const bool external = c.id == dakt_test::kExternalLoopback;
    DAKT_STOP stop = 0;
    char message[81] = {};
    VekSetDebugPrintMask(kFailureLines);
    const VEK_STATUS status =
        DaktPerformDiagnosticTest(node, nullptr, 0, c.id, &stop, external ? &counts : nullptr, external ? message : nullptr);
    const std::string log = testing_support::DebugLog(*machine);
    VekSetDebugPrintMask(0);
    const uint64_t sent = node->Statistics.PacketsSent;
    const uint64_t received = node->Statistics.PacketsReceived;
    DaktReleaseAdapter(node);
    DaktFreeAdapterList(&list);
    VekExitOs();
    EXPECT_EQ(Hex(status), Hex(c.status)) << log;
    if (c.last_line != nullptr) {
        const std::string line = c.last_line;
        EXPECT_TRUE(log.size() >= line.size() && log.compare(log.size() - line.size(), line.size(), line) == 0)
            << "should end with: " << line << log;
    } else if (external) {
        // A pass moved its frames at its last speed, each back.
        EXPECT_NE(sent, 0u);
        EXPECT_EQ(received, sent);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CabledCaseOutcome, testing::ValuesIn(CabledCases()),
                         [](const testing::TestParamInfo<CabledCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Rows, BuiltInOutcomes, testing::Range(1u, kBuiltInRows + 1),
                         [](const testing::TestParamInfo<uint32_t>& info) {
                             return "Row" + std::to_string(info.param);
                         });
INSTANTIATE_TEST_SUITE_P(Rows, CabledOutcomes, testing::Range(1u, kBuiltInRows + 1),
                         [](const testing::TestParamInfo<uint32_t>& info) {
                             return "Row" + std::to_string(info.param);
                         });

}  // namespace dakt_outcomes
