// The receive-queue tests over the device model: frames land on the queue
// their pool, traffic class and RSS hash name, and a model that steers one
// queue too low fails them.
#include "varn_rx_fixture.h"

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
