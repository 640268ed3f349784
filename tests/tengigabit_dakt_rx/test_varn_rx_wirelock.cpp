// The Wirelock offload test of the 10-gigabit list as a user starts it, on
// the model's Wirelock engine: each frame leaves the port with the SecTAG
// the module's set-up asks for and comes back opened and marked; a frame
// the receive channel cannot accept fails the test as the hardware's would.
#include <vector>

#include "varn_rx_fixture.h"
#include "vek_adapter.h"

namespace varn_rx_wirelock {

class VarnRxWirelock : public varn_rx::VarnRxTest {
protected:
    DAKT_STOP stop_ = 0;
    std::vector<sim::ring::Frame> wire_;

    // Keeps every frame that reaches the port's receive side as it came.
    void Tap() {
        auto receive = Ten().port().receive;
        Ten().port().receive = [this, receive](const sim::ring::Frame& frame) {
            wire_.push_back(frame);
            return receive(frame);
        };
    }
};

// 100 frames, each on the wire with EtherType 0x88E5, TCI 0x2C (SCI
// included, encrypted and changed, AN 0), the short length, the packet
// numbers 1 to 100 and the SCI of the station address 00:1b:21:a0:05:00 with
// port 0; and a 16-byte ICV after the data.
TEST_F(VarnRxWirelock, FramesLeaveWithTheirSecTagAndComeBackOpenedAndMarked) {
    DAKT_ADAPTER_NODE* node = Open(varn_rx::kQ352Id);
    ASSERT_NE(node, nullptr);
    ASSERT_NE(node->DaktFuncTestMacSecOffload, nullptr);
    Tap();
    EXPECT_EQ(DaktTestMacSecOffload(node, nullptr, &stop_), VEK_SUCCESS) << Log().substr(0, 4000);
    ASSERT_EQ(wire_.size(), 100u);
    const uint8_t sci[8] = {0x00, 0x1B, 0x21, 0xA0, 0x05, 0x00, 0x00, 0x00};
    for (uint32_t n = 0; n < wire_.size(); ++n) {
        SCOPED_TRACE(n);
        const sim::ring::Frame& frame = wire_[n];
        ASSERT_GE(frame.size(), 60u + 32u);
        EXPECT_EQ(frame[12], 0x88);
        EXPECT_EQ(frame[13], 0xE5);
        EXPECT_EQ(frame[14], 0x2C);
        const size_t secure = frame.size() - 12 - 16 - 16;
        EXPECT_EQ(frame[15], secure < 48 ? secure : 0u);
        const uint32_t number = uint32_t(frame[16]) << 24 | uint32_t(frame[17]) << 16 | uint32_t(frame[18]) << 8 |
                                frame[19];
        EXPECT_EQ(number, n + 1);
        EXPECT_EQ(sim::ring::Frame(frame.begin() + 20, frame.begin() + 28), sim::ring::Frame(sci, sci + 8));
    }
    EXPECT_FALSE(Logged("Wirelock offload failure"));
}

// What the product's test reports when a frame does not come back opened:
// the engine's fault; a receive key other than the transmit key under the
// set-up's strict validation (dropped) and, for frames protected for
// integrity only, under check validation (the ICV result 3); a receive
// channel of another port (no SA, result 1). The status word carries the
// result once as the MACsec bit (0x2000 result 1, 0x8000 result 3) and once
// as write-back error bits 27 and 28 (0x200, 0x400), besides end of packet.
TEST_F(VarnRxWirelock, AFrameTheReceiveChannelDoesNotAcceptFailsTheTest) {
    struct Case {
        const char* name;
        bool not_processed;
        bool other_key;
        uint32_t validation;
        uint32_t transmit_mode;
        uint32_t port;
        const char* message;
        const char* flags;
    };
    const Case cases[] = {
        {"not processed", true, false, 2, 2, 0, "Wirelock offload failure.\n", "Receive Flags 1\n"},
        {"other key, strict", false, true, 2, 2, 0, "No packet received in Wirelock offload test.\n", nullptr},
        {"other key, check", false, true, 1, 1, 0, "Wirelock offload failure.\n", "Receive Flags 34305\n"},
        {"other port, check", false, false, 1, 1, 0x3C, "Wirelock offload failure.\n", "Receive Flags 8705\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DAKT_ADAPTER_NODE* node = Open(varn_rx::kQ352Id);
        ASSERT_NE(node, nullptr);
        Ten().faults.wirelock_not_processed = c.not_processed;
        VEK_MACSEC_CONFIGURATION& wirelock = node->AdapterHandle->MacsecConfiguration;
        if (c.other_key) wirelock.ReceiveKey[7] = static_cast<uint8_t>(wirelock.ReceiveKey[7] ^ 0x5A);
        wirelock.ReceiveValidationMode = c.validation;
        wirelock.TransmitMode = c.transmit_mode;
        wirelock.ReceiveChannelPort = c.port;
        EXPECT_EQ(DaktTestMacSecOffload(node, nullptr, &stop_), DAKT_PACKET_FAILED_VALIDATION)
            << Log().substr(0, 4000);
        EXPECT_TRUE(Logged(c.message));
        if (c.flags != nullptr) {
            EXPECT_TRUE(Logged(c.flags)) << Log().substr(0, 4000);
        }
        EXPECT_FALSE(Logged("Packet Match failed"));
    }
}

}  // namespace varn_rx_wirelock
