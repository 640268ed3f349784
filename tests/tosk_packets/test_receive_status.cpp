// The receive status word of a 40-gigabit port for each error the device
// reports on its own: write-back bit 22 (IP header) gives 0x40 and bit 23
// (layer 4) gives 0x20; bit 19 gives 0x100000, bit 20 0x200000 and bit 21
// 0x400000; each with end of packet (1) and nothing else.
#include <cstring>
#include <vector>

#include "../tosk_queues/queues_fixture.h"
#include "tosk_packets.h"
#include "tosk_txrx.h"
#include "vek_private.h"

namespace tosk_packets_test {
namespace receive_status_cases {

using namespace tosk_queues_test;

class ReceiveStatus : public QueuesTest {
protected:
    void SetUp() override {
        QueuesTest::SetUp();
        block().tx_queue_count = block().rx_queue_count = 1;
        block().tx_control = VEK_ALLOCATE(sizeof(VEK_TOSK_TX_CONTROL));
        block().rx_control = VEK_ALLOCATE(sizeof(VEK_TOSK_RX_CONTROL));
        std::memset(block().tx_control, 0, sizeof(VEK_TOSK_TX_CONTROL));
        std::memset(block().rx_control, 0, sizeof(VEK_TOSK_RX_CONTROL));
        VEK_ADAPTER_FUNCTIONS& slots = handle_->Functions;
        slots.GetTransmitDescriptorCountOnQueue = _VekToskGetTransmitDescriptorCountOnQueue;
        slots.GetTransmitResourceCountOnQueue = _VekGetTransmitResourceCountOnQueue;
        slots.TransmitDataOnQueue = _VekToskTransmitDataOnQueue;
        slots.TransmitDataOnQueueAndConfirm = _VekToskTransmitDataOnQueueAndConfirm;
        slots.TransmitDataAndDescriptorOnQueue = _VekToskTransmitDataAndDescriptorOnQueue;
        slots.ReceiveDataOnQueue = _VekToskReceiveDataOnQueue;
        slots.ReceiveDataAndDescriptorOnQueue = _VekToskReceiveDataAndDescriptorOnQueue;
        handle_->MaximumPacketSize = 9728;
        device_->config().pf_number = static_cast<uint8_t>(hw()->pf_id);
        ASSERT_EQ(tosk_init_lan_hmc(hw(), 1, 1, 0, 0), TOSK_SUCCESS);
        ASSERT_EQ(tosk_configure_lan_hmc(hw(), TOSK_HMC_MODEL_PAGED_ONLY), TOSK_SUCCESS);
        ASSERT_EQ(_VekToskSetResourceCalculationMethod(handle_, TOSK_METHOD_WRITEBACK, TRUE), VEK_SUCCESS);
        ASSERT_EQ(_VekToskAllocateTransmitResources(handle_, 16, 0), VEK_SUCCESS);
        ASSERT_EQ(_VekToskAllocateReceiveResources(handle_, 16, 0), VEK_SUCCESS);
        ASSERT_EQ(_VekToskSetupTxRing(handle_, 0), VEK_SUCCESS);
        ASSERT_EQ(_VekToskSetupRxRing(handle_, 0), VEK_SUCCESS);
        device_->Write(0x1E2000 + 4 * device_->config().port, 0x8000);  // MAC loopback
    }
    void TearDown() override {
        (void)_VekToskFreeTransmitResources(handle_);
        (void)_VekToskFreeReceiveResources(handle_);
        VEK_FREE(block().tx_control);
        VEK_FREE(block().rx_control);
        block().tx_control = block().rx_control = nullptr;
        QueuesTest::TearDown();
    }
};

// An IPv4 frame (header of 20 bytes, total length 46) carrying `protocol`,
// its header checksum right unless `break_header`.
std::vector<uint8_t> Ipv4Frame(uint8_t protocol, bool break_header) {
    std::vector<uint8_t> frame(60);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(0x11 + 3 * i);
    frame[0] = 0x02;
    frame[12] = 0x08;
    frame[13] = 0x00;
    uint8_t* ip = frame.data() + 14;
    ip[0] = 0x45;
    ip[2] = 0;
    ip[3] = 46;
    ip[6] = 0x40;  // don't fragment, offset 0
    ip[7] = 0;
    ip[9] = protocol;
    ip[10] = ip[11] = 0;
    uint32_t sum = 0;
    for (int i = 0; i < 20; i += 2) sum += uint32_t(ip[i]) << 8 | ip[i + 1];
    while ((sum >> 16) != 0) sum = (sum & 0xFFFF) + (sum >> 16);
    const uint16_t check = static_cast<uint16_t>(~sum ^ (break_header ? 0x0101 : 0));
    ip[10] = static_cast<uint8_t>(check >> 8);
    ip[11] = static_cast<uint8_t>(check);
    if (protocol == 17) ip[20 + 6] = ip[20 + 7] = 0;  // a UDP checksum of 0 is none
    return frame;
}

TEST_F(ReceiveStatus, EachChecksumErrorGivesItsOwnStatusBit) {
    using Device = sim::fortygigabit::FortygigabitDevice;
    struct Case {
        const char* name;
        uint8_t protocol;
        bool break_header;
        uint32_t Device::*fault;  // the device's error for the next frame, if any
        uint32_t word;
    };
    // TCP over a right header: its checksum over the fill bytes is wrong. The
    // other errors come on a frame whose checksums are all right.
    for (const Case& c : {Case{"IP header", 17, true, nullptr, 0x41}, Case{"TCP", 6, false, nullptr, 0x21},
                          Case{"damaged frame", 17, false, &Device::rx_damaged_frame_next, 0x100001},
                          Case{"parser", 17, false, &Device::rx_parser_error_next, 0x200001},
                          Case{"header overflow", 17, false, &Device::rx_header_overflow_next, 0x400001},
                          Case{"none", 17, false, nullptr, 0x1}}) {
        SCOPED_TRACE(c.name);
        if (c.fault != nullptr) (*device_).*c.fault = 1;
        std::vector<uint8_t> frame = Ipv4Frame(c.protocol, c.break_header);
        ASSERT_EQ(VekTransmitDataOnQueueAndConfirm(handle_, 0, frame.data(), static_cast<uint32_t>(frame.size()), 10,
                                                   nullptr),
                  VEK_SUCCESS);
        std::vector<uint8_t> got(2048);
        uint32_t length = 2048, status = 0xA5A5A5A5u;
        ASSERT_EQ(VekReceiveDataOnQueue(handle_, 0, got.data(), &length, &status), VEK_SUCCESS);
        EXPECT_EQ(status, c.word);
    }
}

}  // namespace receive_status_cases
}  // namespace tosk_packets_test
