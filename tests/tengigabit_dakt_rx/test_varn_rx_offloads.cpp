// The offload checks over the device model: the FCoE CRC the adapter
// appends, the NFS packet type, and the IPv4 and SCTP receive verdicts, each
// failing when the model's side of it breaks.
#include <cstring>
#include <vector>

#include "dakt_frame.h"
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

namespace varn_rx_offloads {

// A 64-byte IPv4/UDP frame to `to`; `good` decides the header checksum.
std::vector<uint8_t> Ipv4Frame(const uint8_t* to, bool good) {
    std::vector<uint8_t> frame(64, 0);
    std::memcpy(frame.data(), to, 6);
    const uint8_t from[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::memcpy(frame.data() + 6, from, 6);
    frame[12] = 0x08, frame[13] = 0x00;
    const uint8_t ip[20] = {0x45, 0, 0, 46, 0x12, 0x34, 0, 0, 64, 17, 0, 0, 10, 1, 2, 3, 10, 4, 5, 6};
    std::memcpy(frame.data() + 14, ip, 20);
    uint32_t sum = 0;
    for (int i = 0; i < 20; i += 2) sum += uint32_t(frame[14 + i] << 8 | frame[15 + i]);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    const uint16_t checksum = static_cast<uint16_t>(~sum ^ (good ? 0 : 0x0101));
    frame[24] = static_cast<uint8_t>(checksum >> 8), frame[25] = static_cast<uint8_t>(checksum);
    return frame;
}

TEST_F(VarnRxOffloads, Ipv4ChecksumVerdictFromTheLegacyWriteBack) {
    DAKT_ADAPTER_NODE* node = Open(kQ352Id);
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    DAKT_TXRX_PARAMETERS parameters = Parameters();
    _DaktStartAdapterForTest(node, &parameters, nullptr, 1);
    VekSetRxDescriptorType(handle, 0);
    _DaktResetLinkForTest(node, nullptr);
    VekReadAdapterMacAddress(handle, node->StationAddress);
    uint8_t verdict = 0xA5;
    // Nothing sent: nothing to check.
    EXPECT_EQ(_DaktVarnReceiveAndCheckIpv4Checksum(node, &parameters, 0, &verdict), 0xC86B7014u);
    for (const bool good : {true, false}) {
        std::vector<uint8_t> frame = Ipv4Frame(node->StationAddress, good);
        uint32_t flags = 1;
        ASSERT_EQ(VekTransmitDataAndConfirm(handle, frame.data(), static_cast<uint32_t>(frame.size()), 500, &flags),
                  VEK_SUCCESS);
        verdict = 0xA5;
        EXPECT_EQ(_DaktVarnReceiveAndCheckIpv4Checksum(node, &parameters, 0, &verdict), VEK_SUCCESS) << good;
        EXPECT_EQ(verdict, good ? 1 : 0);
    }
    // A frame that is not IPv4 carries no verdict.
    std::vector<uint8_t> other = Ipv4Frame(node->StationAddress, true);
    other[12] = 0x88, other[13] = 0xB5;
    uint32_t flags = 1;
    ASSERT_EQ(VekTransmitDataAndConfirm(handle, other.data(), static_cast<uint32_t>(other.size()), 500, &flags),
              VEK_SUCCESS);
    EXPECT_EQ(_DaktVarnReceiveAndCheckIpv4Checksum(node, &parameters, 0, &verdict), 0x486B701Au);
    EXPECT_TRUE(Logged("IPv4 checksum test failed to set IPCS in RX descriptor.\n"));
    VekStopAdapter(handle);
}

}  // namespace varn_rx_offloads

namespace varn_rx_offloads {

// An IPv4/SCTP frame to `to` with one 16-byte chunk; a bad CRC has its
// last byte flipped.
std::vector<uint8_t> SctpFrame(const uint8_t* to, bool good_crc) {
    std::vector<uint8_t> frame = Ipv4Frame(to, true);
    frame[23] = 132;  // protocol; the header checksum covers it
    frame[24] = frame[25] = 0;
    uint32_t sum = 0;
    for (int i = 0; i < 20; i += 2) sum += uint32_t(frame[14 + i] << 8 | frame[15 + i]);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    frame[24] = static_cast<uint8_t>(~sum >> 8), frame[25] = static_cast<uint8_t>(~sum);
    const uint8_t sctp[28] = {0x13, 0x88, 0x13, 0x89, 0xA1, 0xB2, 0xC3, 0xD4, 0, 0, 0, 0, 0, 0x03, 0, 16,
                              0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x18, 0x29, 0x3A, 0x4B, 0x5C};
    frame.resize(34);
    frame.insert(frame.end(), sctp, sctp + sizeof(sctp));
    const uint32_t crc = _DaktCalculateCrc32c(frame.data() + 34, static_cast<uint16_t>(frame.size() - 34));
    frame[42] = static_cast<uint8_t>(crc >> 24), frame[43] = static_cast<uint8_t>(crc >> 16);
    frame[44] = static_cast<uint8_t>(crc >> 8), frame[45] = static_cast<uint8_t>(crc ^ (good_crc ? 0 : 0xFF));
    return frame;
}

// The model's write-back of SCTP frames through the receive check.
TEST_F(VarnRxOffloads, SctpFramesCarryTheirRecognitionAndCrcVerdict) {
    DAKT_ADAPTER_NODE* node = Open(kQ352Id);
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    DAKT_TXRX_PARAMETERS parameters = Parameters();
    _DaktStartAdapterForTest(node, &parameters, nullptr, 1);
    VekSetRxDescriptorType(handle, 1);
    _DaktResetLinkForTest(node, nullptr);
    VekReadAdapterMacAddress(handle, node->StationAddress);
    for (const bool good : {true, false}) {
        std::vector<uint8_t> frame = SctpFrame(node->StationAddress, good);
        uint32_t flags = 1;
        ASSERT_EQ(VekTransmitDataAndConfirm(handle, frame.data(), static_cast<uint32_t>(frame.size()), 500, &flags),
                  VEK_SUCCESS);
        std::vector<uint8_t> received(2048, 0xC3);
        uint8_t descriptor[16];
        std::memset(descriptor, 0xC3, sizeof(descriptor));
        uint32_t length = static_cast<uint32_t>(received.size());
        uint32_t status = 0;
        ASSERT_EQ(VekReceiveDataAndDescriptorOnQueue(handle, 0, received.data(), &length, &status, descriptor),
                  VEK_SUCCESS);
        uint32_t word0 = 0, word2 = 0;
        std::memcpy(&word0, descriptor, 4);
        std::memcpy(&word2, descriptor + 8, 4);
        // Pass 1 wants the error bit, pass 0 wants it clear: each frame passes its own.
        EXPECT_EQ(_DaktVarnValidateSctpTxRxOffload(node, word0, 0, word2, 0, 0, received.data(), good ? 0 : 1),
                  VEK_SUCCESS)
            << good << std::hex << " " << word0 << " " << word2;
        EXPECT_EQ(_DaktVarnValidateSctpTxRxOffload(node, word0, 0, word2, 0, 0, received.data(), good ? 1 : 0),
                  0x486B701Au);
    }
    VekStopAdapter(handle);
}

}  // namespace varn_rx_offloads
