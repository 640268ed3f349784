// The offload checks over the device model: the FCoE CRC the adapter
// appends, the NFS packet type, and the IPv4 and SCTP receive verdicts, each
// failing when the model's side of it breaks.
#include <vector>

#include "varn_rx_fixture.h"

namespace varn_rx_offloads {

using varn_rx::kQ352Id;

class VarnRxOffloads : public varn_rx::VarnRxTest {};

TEST_F(VarnRxOffloads, FcoeCrcBytesMatchTheBuilders) {
    DAKT_ADAPTER_NODE* node = Open(kQ352Id);
    DAKT_TXRX_PARAMETERS parameters = Parameters();
    parameters.EnableOffloads = 0x800000;
    parameters.AcceptBroadcastPackets = 1;  // the FCoE frames go to the broadcast address
    EXPECT_EQ(_DaktVarnTestFcoeTxCrcOffload(node, &parameters, nullptr, nullptr), VEK_SUCCESS) << Log();
    EXPECT_EQ(VekGetOffloadMode(node->AdapterHandle) & 0x800000u, 0u);  // the offload is off again
}

TEST_F(VarnRxOffloads, CorruptedFcoeCrcFailsWithTheFourBytePairs) {
    DAKT_ADAPTER_NODE* node = Open(kQ352Id);
    Ten().faults.fcoe_crc_corrupt = true;
    DAKT_TXRX_PARAMETERS parameters = Parameters();
    parameters.EnableOffloads = 0x800000;
    parameters.AcceptBroadcastPackets = 1;  // the FCoE frames go to the broadcast address
    EXPECT_EQ(_DaktVarnTestFcoeTxCrcOffload(node, &parameters, nullptr, nullptr), 0x486B701Au);
    EXPECT_TRUE(Logged("\nFcoe Crc does not match.\n")) << Log();
    for (const char* pair : {"FcCrcExpected[0]=", "FcCrcExpected[1]=", "FcCrcExpected[2]=", "FcCrcExpected[3]="}) {
        EXPECT_TRUE(Logged(pair)) << pair;
    }
    // The first frame already failed: one frame went out.
    EXPECT_EQ(Ten().sent_packets.size(), 1u);
}

TEST_F(VarnRxOffloads, NfsFramesAreMarkedAndOthersAreNot) {
    DAKT_ADAPTER_NODE* node = Open(kQ352Id);
    DAKT_TXRX_PARAMETERS parameters = Parameters();
    EXPECT_EQ(_DaktVarnTestNfsPacketIdentification(node, &parameters, nullptr, nullptr), VEK_SUCCESS);
    EXPECT_EQ(Ten().Peek(0x5008) & 0x300u, 0x200u);
}

TEST_F(VarnRxOffloads, AModelThatMarksEveryFrameFailsTheNegativePass) {
    DAKT_ADAPTER_NODE* node = Open(kQ352Id);
    Ten().faults.nfs_marks_every_frame = true;
    DAKT_TXRX_PARAMETERS parameters = Parameters();
    EXPECT_EQ(_DaktVarnTestNfsPacketIdentification(node, &parameters, nullptr, nullptr), 0x486B701Au);
    EXPECT_TRUE(Logged("Non-NFS packet set NFS packet type bit incorrectly.\n"));
    EXPECT_FALSE(Logged("NFS packet did not set NFS packet type bit correctly.\n"));
}

// The SCTP verdicts from the descriptor words and the received frame.
TEST_F(VarnRxOffloads, SctpVerdicts) {
    DAKT_ADAPTER_NODE* node = Open(kQ352Id);
    std::vector<uint8_t> frame(128, 0x5A);
    const uint32_t checksum = 0x1C2D3E4Fu;
    frame[42] = 0x1C, frame[43] = 0x2D, frame[44] = 0x3E, frame[45] = 0x4F;  // header byte 8 from byte 34
    struct Case {
        uint32_t mode;
        uint32_t word0, status;
        uint32_t expected;
        uint8_t pass;
        VEK_STATUS result;
    };
    const Case cases[] = {
        {0, 0x000, 0x20, 0, 0, 0x486B701Au},                   // not recognised: no SCTP type
        {0, 0x400, 0x00, 0, 0, 0x486B701Au},                   // not recognised: not checked
        {0, 0x400, 0x20, 0, 0, VEK_SUCCESS},                   // good CRC, no error expected
        {0, 0x400, 0x40000020u, 0, 0, 0x486B701Au},            // error bit where none belongs
        {0, 0x400, 0x40000020u, 0, 1, VEK_SUCCESS},            // bad CRC caught
        {0, 0x400, 0x20, 0, 1, 0x486B701Au},                   // bad CRC missed
        {0x200000, 0x400, 0x20, checksum, 0, VEK_SUCCESS},     // transmit CRC as expected
        {0x200000, 0x400, 0x20, checksum + 1, 0, 0x486B701Au}, // transmit CRC wrong
        {0x200000, 0x400, 0x40000020u, checksum, 0, 0x486B701Au},
    };
    for (const Case& c : cases) {
        VekGetAdapterStructure(node->AdapterHandle)->CurrentOffloadMode = c.mode;
        EXPECT_EQ(_DaktVarnValidateSctpTxRxOffload(node, c.word0, 0, c.status, 0, c.expected, frame.data(), c.pass),
                  c.result)
            << std::hex << c.mode << " " << c.word0 << " " << c.status << " " << int(c.pass);
    }
}

TEST_F(VarnRxOffloads, SctpCheckRefusesTheVirtualFunctionMac) {
    DAKT_ADAPTER_NODE* node = Open(kQ352Id);
    VEK_ADAPTER_STRUCTURE* adapter = VekGetAdapterStructure(node->AdapterHandle);
    const VEK_MAC_TYPE own = adapter->MacType;
    adapter->MacType = 0x30064;
    EXPECT_EQ(_DaktVarnValidateSctpTxRxOffload(node, 0x400, 0, 0x20, 0, 0, nullptr, 0), 0x486B701Au);
    adapter->MacType = own;
    EXPECT_FALSE(Logged("SCTP packet is not recognized.\n"));
}

}  // namespace varn_rx_offloads
