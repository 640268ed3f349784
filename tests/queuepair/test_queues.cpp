// The control path: StartAdapter creates the queues over the control queue
// pair in their order, on either port; control WQEs wrap; the completion
// checks refuse what the device did not confirm; ResetAdapter tears the
// queues down and creates them again on the same records.
#include "queuepair_fixture.h"
#include "sim_kwmodule.h"

namespace queuepair_test {
namespace {

using sim::queuepair::ControlCommand;
using sim::queuepair::PortQueues;

class QueuePairQueuesTest : public QueuePairTest {
protected:
    // Opens the port with the hardware usable and starts it.
    void Start(uint8_t function = 0, const std::string& extra = "") {
        OpenOne(extra, kOpenHardware, function);
        if (HasFatalFailure()) return;
        VekSetDebugPrintMask(0x900800);
        ASSERT_EQ(VekStartAdapter(handle_), VEK_SUCCESS);
        ASSERT_EQ(Block()->QueuesStarted, 1u);
    }
    PortQueues& Queues(unsigned port) { return TheBoard().queues(port); }
    std::vector<uint32_t> Opcodes(unsigned port) {
        std::vector<uint32_t> opcodes;
        for (const ControlCommand& command : Queues(port).commands) opcodes.push_back(command.opcode);
        return opcodes;
    }
};

TEST_F(QueuePairQueuesTest, StartCreatesEveryQueueInOrderOnPortZero) {
    Start(0);
    if (HasFatalFailure()) return;
    // Control CQ (owner 0), CEQ, NIC CQ (owner 16), NIC QP 16.
    const std::vector<ControlCommand> expected = {{3, 0x0, 0}, {22, 32, 1}, {3, 16, 2}, {0, 16, 3}};
    EXPECT_EQ(Queues(0).commands, expected);
    EXPECT_TRUE(Queues(0).QueuePairExists());
    EXPECT_TRUE(Queues(1).commands.empty());
    EXPECT_EQ(TheBoard().ReadIndexed(QUIB_QUEUE_STATUS(0)) & 0xB00u, 0xB00u);
    EXPECT_EQ(Queues(0).lost_cqes, 1u);  // the control CQ's own creation, before its credits
    // The CQ handles the device echoes are the records' 32-bit numbers.
    const VEK_QUIB_COMPLETION_QUEUE* cqs = Block()->CompletionQueues;
    EXPECT_EQ(Queues(0).CqHandle(0), cqs[0].Handle);
    EXPECT_EQ(Queues(0).CqHandle(16), cqs[1].Handle);
    EXPECT_NE(cqs[0].Handle, cqs[1].Handle);
    // The port MAC holds the station address.
    EXPECT_EQ(TheBoard().ReadIndexed(0x6200), 0x34567803u);
    EXPECT_EQ(TheBoard().ReadIndexed(0x6204), 0x100012u);
}

// A transmit pool that could be had only in part (8 of its 32 buffers) is
// the start's error: the queues count as not started.
TEST_F(QueuePairQueuesTest, APartialTransmitPoolFailsTheStart) {
    OpenOne("", kOpenHardware, 0);
    if (HasFatalFailure()) return;
    VekSetDebugPrintMask(0x900800);
    sim::KwModule& module = *machine().module;
    module.failing_device_dma = module.device_dma_requests + 10;  // the CEQ ring, then the ninth buffer
    EXPECT_EQ(VekStartAdapter(handle_), 0xC86A202Eu);
    EXPECT_TRUE(Logged("VekQuibStartAdapter failed to allocate TX resources\n")) << Log();
    EXPECT_EQ(Block()->QueuesStarted, 0u);
    EXPECT_TRUE(Queues(0).commands.empty());
}

TEST_F(QueuePairQueuesTest, PortOneUsesItsOwnIdsAndRegisters) {
    Start(1);
    if (HasFatalFailure()) return;
    const std::vector<ControlCommand> expected = {{3, 1 | 1u << 16, 0}, {22, 32, 1}, {3, 18 | 1u << 16, 2}, {0, 18, 3}};
    EXPECT_EQ(Queues(1).commands, expected);
    EXPECT_TRUE(Queues(0).commands.empty());
    EXPECT_EQ(TheBoard().ReadIndexed(QUIB_QUEUE_STATUS(1)) & 0xB00u, 0xB00u);
    EXPECT_EQ(TheBoard().ReadIndexed(QUIB_QUEUE_STATUS(0)), 0u);
    std::vector<uint32_t> context_writes;
    for (const auto& [reg, value] : TheBoard().indexed_writes) {
        if (reg < 0x10) context_writes.push_back(reg);
    }
    EXPECT_EQ(context_writes, (std::vector<uint32_t>{0x0C, 0x08}));

    // QP 17 is a control ID on port 1: refused before any WQE.
    EXPECT_EQ(_VekQuibCreateNicQp(handle_, 17), VEK_INITIALIZATION_FAILED);
    EXPECT_EQ(Queues(1).commands.size(), 4u);
    EXPECT_TRUE(Logged("Bad QP id 17\n"));
}

TEST_F(QueuePairQueuesTest, TheThirtyThirdControlWqeLandsInSlotZero) {
    Start(0);
    if (HasFatalFailure()) return;
    for (int round = 0; round < 15; ++round) {
        ASSERT_EQ(_VekQuibDestroyNicQp(handle_, 16), VEK_SUCCESS) << round;
        ASSERT_EQ(_VekQuibCreateNicQp(handle_, 16), VEK_SUCCESS) << round;
    }
    const auto& commands = Queues(0).commands;
    ASSERT_EQ(commands.size(), 34u);
    EXPECT_EQ(commands[31].slot, 31u);
    EXPECT_EQ(commands[32].slot, 0u);
    EXPECT_EQ(commands[32].opcode, 2u);
    EXPECT_EQ(Block()->ControlIndex, 2u);
    EXPECT_EQ(Block()->CompletionQueues[0].Head, 1u);  // 33 confirmed commands from head 0 (CEQ, NIC CQ, NIC QP, 30)
}

// Each way the device can fail to confirm a command fails the check, even a
// CQE that is valid and error-free but answers another opcode.
TEST_F(QueuePairQueuesTest, AnUnconfirmedCommandFailsTheCheck) {
    Start(0);
    if (HasFatalFailure()) return;
    struct Case {
        const char* name;
        uint32_t sim::queuepair::QueueFaults::*fault;
    };
    const Case cases[] = {
        {"error code", &sim::queuepair::QueueFaults::error_next},
        {"wrong opcode", &sim::queuepair::QueueFaults::wrong_opcode_next},
        {"no CQE", &sim::queuepair::QueueFaults::no_cqe_next},
        {"CEQE of another CQ", &sim::queuepair::QueueFaults::foreign_ceqe_next},
    };
    for (const Case& c : cases) {
        // A fresh start each time, so that every case meets a clean CEQ and CQ.
        ASSERT_EQ(VekResetAdapter(handle_), VEK_SUCCESS) << c.name;
        Queues(0).faults.*c.fault = 1;
        EXPECT_EQ(_VekQuibDestroyNicQp(handle_, 16), VEK_INITIALIZATION_FAILED) << c.name;
        EXPECT_EQ(Queues(0).faults.*c.fault, 0u) << c.name;
        EXPECT_EQ(Block()->QueuePairs->SendRing, nullptr) << c.name;  // kept aside, not reused
    }
    EXPECT_TRUE(Logged("Completion for Destroy QP WQE errored out\n"));
}

TEST_F(QueuePairQueuesTest, AControlCqNeverReadyTimesOutAndLeavesTheQueuesStopped) {
    OpenOne("", kOpenHardware);
    if (HasFatalFailure()) return;
    Queues(0).faults.error_next = 1;  // the control CQ is never created
    EXPECT_EQ(VekStartAdapter(handle_), VEK_TIMEOUT);
    EXPECT_EQ(Block()->QueuesStarted, 0u);
    EXPECT_EQ(VekResetAdapter(handle_), VEK_SUCCESS);  // the next start creates everything
    EXPECT_TRUE(Queues(0).QueuePairExists());
}

TEST_F(QueuePairQueuesTest, ResetTearsDownInOrderAndCreatesAgainOnTheSameRecords) {
    Start(0);
    if (HasFatalFailure()) return;
    VEK_QUIB_QUEUE_PAIR* records = Block()->QueuePairs;
    const uint32_t old_handle = Block()->CompletionQueues[1].Handle;
    ASSERT_EQ(VekResetAdapter(handle_), VEK_SUCCESS);
    const std::vector<uint32_t> expected = {3, 22, 3, 0, 2, 5, 5, 24, 3, 22, 3, 0};
    EXPECT_EQ(Opcodes(0), expected);
    EXPECT_EQ(Block()->QueuePairs, records);
    EXPECT_EQ(Block()->QueuesStarted, 1u);
    EXPECT_NE(Block()->CompletionQueues[1].Handle, old_handle);
    EXPECT_EQ(Queues(0).CqHandle(16), Block()->CompletionQueues[1].Handle);
    // The first tear-down's WQEs went to the old ring; the new ring starts at 0.
    EXPECT_EQ(Queues(0).commands[8].slot, 0u);
}

}  // namespace
}  // namespace queuepair_test
