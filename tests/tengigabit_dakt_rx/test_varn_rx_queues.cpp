// The receive-queue tests over the device model: frames land on the queue
// their pool, traffic class and RSS hash name, and a model that steers one
// queue too low fails them.
#include <string>

#include "varn_rx_fixture.h"

#include "sim_kwmodule.h"
#include "sim_machine.h"
#include "test_support.h"
#include "varn_i.h"
#include "dakt_private.h"

namespace varn_rx_queues {

using varn_rx::kQ351Id;
using varn_rx::kQ352Id;

class VarnRxQueues : public varn_rx::VarnRxTest {};

TEST_F(VarnRxQueues, Q352QuplexAndRssFramesArriveWhereTheTableSays) {
    DAKT_ADAPTER_NODE* node = Open(kQ352Id);
    DAKT_TXRX_PARAMETERS parameters = Parameters();
    EXPECT_EQ(_DaktQ352TestMultipleRxQueues(node, &parameters, nullptr, nullptr), VEK_SUCCESS) << Log();
    EXPECT_TRUE(Logged("Mutiple receive queue test passed. - All queues tested using Quplex and RSS\n"));
}

TEST_F(VarnRxQueues, Q352FrameOneQueueLowIsFoundThereAndFails) {
    DAKT_ADAPTER_NODE* node = Open(kQ352Id, "steer=off-by-one");
    DAKT_TXRX_PARAMETERS parameters = Parameters();
    EXPECT_EQ(_DaktQ352TestMultipleRxQueues(node, &parameters, nullptr, nullptr), 0x486B701Au);
    EXPECT_TRUE(Logged("Packet was not received or bad packet on expected queue in Quplex test.\n")) << Log();
    EXPECT_TRUE(Logged("Packet erroneously received in queue ")) << Log();
}

}  // namespace varn_rx_queues

namespace varn_rx_queues {

TEST_F(VarnRxQueues, Q352WithoutReceiveAddressesFailsBeforeAnyTraffic) {
    DAKT_ADAPTER_NODE* node = Open(kQ352Id);
    VarnHw(node->AdapterHandle)->mac.num_rar_entries = 0;
    const size_t sent_before = Ten().sent_packets.size();
    DAKT_TXRX_PARAMETERS parameters = Parameters();
    parameters.DontResetAdapter = 1;  // a reset would read the count again
    EXPECT_EQ(_DaktQ352TestMultipleRxQueues(node, &parameters, nullptr, nullptr), 0xC86B7010u);
    EXPECT_EQ(Ten().sent_packets.size(), sent_before);
}

TEST_F(VarnRxQueues, Q351PoolAndClassPickTheQueue) {
    DAKT_ADAPTER_NODE* node = Open(kQ351Id);
    DAKT_TXRX_PARAMETERS parameters = Parameters();
    EXPECT_EQ(_DaktVarnTestMultipleRxQueues(node, &parameters, nullptr, nullptr), VEK_SUCCESS) << Log();
    // Pool 7's frames of class 7 went out last: 8 pools x 8 classes x 100 frames.
    ASSERT_FALSE(Ten().sent_packets.empty());
    const auto& last = Ten().sent_packets.back().data;
    ASSERT_GE(last.size(), 16u);
    EXPECT_EQ(last[14] >> 5, 7);
    EXPECT_EQ(last[2], 0x21 + 7);  // the station address with the pool added to its third byte
}

TEST_F(VarnRxQueues, Q351SteeredOneQueueLowFails) {
    DAKT_ADAPTER_NODE* node = Open(kQ351Id, "steer=off-by-one");
    DAKT_TXRX_PARAMETERS parameters = Parameters();
    EXPECT_EQ(_DaktVarnTestMultipleRxQueues(node, &parameters, nullptr, nullptr), 0x486B701Au);
}

// A frame that cannot go (the start ran out of memory for transmit
// resources: its tenth device DMA allocation fails) is one the expected queue
// does not receive: the test fails there with its cause line, not with the
// send's status.
TEST_F(VarnRxQueues, Q351FrameThatDoesNotGoFailsOnItsQueue) {
    DAKT_ADAPTER_NODE* node = Open(kQ351Id);
    DAKT_TXRX_PARAMETERS parameters = Parameters();
    sim::KwModule& module = *(*machine_)->module;
    module.failing_device_dma = module.device_dma_requests + 10;
    EXPECT_EQ(_DaktVarnTestMultipleRxQueues(node, &parameters, nullptr, nullptr), 0x486B701Au) << Log();
    EXPECT_TRUE(Logged("Packet was not received on expected queue 0 in MRQ test.\n")) << Log();
}

TEST_F(VarnRxQueues, DcbArbiterTakesEachClassToItsQueue) {
    EXPECT_EQ(_DaktQ352ArbiterTransmitQueue(0), 0u);
    const uint32_t expected[8] = {0, 32, 64, 80, 96, 104, 112, 120};
    for (uint32_t t = 0; t < 8; ++t) EXPECT_EQ(_DaktQ352ArbiterTransmitQueue(t), expected[t]) << t;
    DAKT_ADAPTER_NODE* node = Open(kQ352Id);
    DAKT_TXRX_PARAMETERS parameters = Parameters();
    EXPECT_EQ(_DaktQ352TestDceArbiters(node, &parameters, nullptr, nullptr), VEK_SUCCESS) << Log();
    EXPECT_TRUE(Logged("Packet WAS received on expected queue in DCE arbiter test.\n"));
    // The arbiter is off again: every priority maps to class 0.
    EXPECT_EQ(Ten().Peek(0x03020), 0u);
}

TEST_F(VarnRxQueues, DcbArbiterFrameOnAnotherQueueFails) {
    DAKT_ADAPTER_NODE* node = Open(kQ352Id, "steer=off-by-one");
    DAKT_TXRX_PARAMETERS parameters = Parameters();
    EXPECT_EQ(_DaktQ352TestDceArbiters(node, &parameters, nullptr, nullptr), 0x486B701Au);
    EXPECT_TRUE(Logged("Packet was not received on expected queue in DCE arbiter test.\n"));
}

// run-dakt's Q352 queue test on the built-in machine, and on the same
// machine with its Q352 steering one queue low.
TEST(VarnRxQueuesBuiltIn, RunDaktQ352QueueTestPassesAndFailsWithTheSteeringFault) {
    const std::string machine = sim::Machine::BuiltInDescription();
    const std::string q352 = "model=tengigabit mac=001b21a01900 checksum";
    const size_t at = machine.find(q352);
    ASSERT_NE(at, std::string::npos);
    std::string faulty = machine;
    faulty.insert(at + q352.size(), " steer=off-by-one");
    testing_support::RunResult run =
        testing_support::RunDakt(machine, {"test", "24", std::to_string(dakt_test::kRxQueues)});
    EXPECT_NE(run.output.find("status 0x00000000"), std::string::npos) << run.output << run.errors;
    run = testing_support::RunDakt(faulty, {"test", "24", std::to_string(dakt_test::kRxQueues)});
    EXPECT_NE(run.output.find("status 0x486B701A Packet failed validation"), std::string::npos)
        << run.output << run.errors;
}

}  // namespace varn_rx_queues

namespace varn_rx_queues {

// The multiple-queue and arbiter tests leave their pool and DCB steering
// behind; the RSS test after them resets the adapter, and the reset puts
// the steering back to its power-on state, so RSS spreads the frames again.
// (The node is opened again before it, as each run of run-dakt opens it.)
// A model that kept the steering over the reset sends them all to queue 0.
TEST_F(VarnRxQueues, TheRssTestAfterTheQueueTestsStartsFromAResetSteering) {
    for (const bool survives : {false, true}) {
        DAKT_ADAPTER_NODE* node = Open(kQ352Id);
        Ten().faults.steering_survives_reset = survives;
        DAKT_STOP stop = 0;
        ASSERT_EQ(DaktTestDceArbiters(node, nullptr, &stop), VEK_SUCCESS) << Log();
        ASSERT_EQ(DaktTestMultipleRxQueues(node, nullptr, &stop), VEK_SUCCESS) << Log();
        // The next run opens the node again, as each run of run-dakt does.
        DaktReleaseAdapter(node);
        node = Node(varn_rx::kVarnRxBus, kOpenFlags);
        EXPECT_EQ(DaktTestRssOffload(node, nullptr, &stop), survives ? 0x486B701Au : VEK_SUCCESS) << survives;
        EXPECT_EQ(Logged("Packet erroneously received in queue 0 in RSS test\n"), survives);
    }
}

}  // namespace varn_rx_queues
