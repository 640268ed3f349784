// The blast pair on a 10-gigabit adapter, whose family has the blast
// rings: frames preloaded with a payload read from a hex file (rewound for
// every frame) go out again and again over every transmit queue until the
// operator stops the blast.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "dakt.h"
#include "dakt_frame.h"
#include "devices/ring/frame_port.h"
#include "devices/tengigabit/tengigabit_device.h"
#include "sim_pci.h"
#include "twostation_fixture.h"

namespace test_blast_cases {

constexpr const char* kPayloadPath = "/tmp/payload.hex";
constexpr uint32_t kPayloadBytes = 100;
constexpr uint32_t kUserDataFormat = 0xFF010003u;  // frame type 1, payload from the caller

// A 10-gigabit function on bus 3, and the payload file: bytes 0x01 to 0x64
// in hex, ended by ';' so that each frame reads exactly those 100 bytes.
std::string BlastMachine() {
    std::string hex;
    for (uint32_t i = 1; i <= kPayloadBytes; ++i) {
        char pair[4];
        std::snprintf(pair, sizeof(pair), "%02X", i);
        hex += pair;
    }
    return "pci 0000:03:00.0 id=8086:10f8 subsystem=8086:0000 class=020000 rev=1 bar0=mem:0xf0300000:128K "
           "bar2=mem:0xf0380000:16K bar4=io:0xe060:32 caps=0x01,0x05,0x10 express model=tengigabit "
           "mac=001b21000e00 checksum\n"
           "file " +
           std::string(kPayloadPath) + " " + hex + ";\n";
}

// The slot a family matcher fills with the custom blast.
VEK_STATUS CustomBlast(DAKT_ADAPTER_NODE* node, DAKT_VALUE parameters, DAKT_VALUE destination, DAKT_VALUE stop) {
    return _DaktCustomBlastTransmit(node, reinterpret_cast<DAKT_TXRX_PARAMETERS*>(parameters),
                                    reinterpret_cast<uint8_t*>(destination), reinterpret_cast<DAKT_STOP*>(stop));
}

class BlastTest : public twostation_fixture::TwoStationTest {};

TEST_F(BlastTest, PreloadedPayloadFramesGoOutUntilStopped) {
    ASSERT_NO_FATAL_FAILURE(Boot(BlastMachine()));
    VekSetDebugPrintMask(0x900000u);
    DAKT_ADAPTER_NODE* node = nodes_[0];
    std::vector<sim::ring::Frame> wire;
    sim::ring::FramePort partner;
    partner.receive = [&wire](const sim::ring::Frame& frame) {
        wire.push_back(frame);
        return true;
    };
    partner.Connect(sim::tengigabit::DeviceOf(*Machine().pci->Find(0, 3, 0, 0))->port());

    DAKT_TXRX_PARAMETERS* parameters = Parameters();
    parameters->PacketFormat = kUserDataFormat;
    parameters->PacketSize = 1514;
    parameters->PacketsToSend = 3;
    parameters->VerifyReceiveData = 0;
    parameters->IgnoreLinkStatus = 1;  // the model has no link partner of its own
    // A pause after each queue's blast lets the virtual clock reach the
    // operator's deadline within a few rounds.
    parameters->PacketPacingMicrosecondValue = 1000;
    // A blast re-posts the ring from the head the device wrote back.
    ASSERT_EQ(VekSetResourceCalculationMethod(node->AdapterHandle, 4, TRUE), VEK_SUCCESS);
    uint32_t count = 3;
    ASSERT_EQ(VekAllocateTxBlastResources(node->AdapterHandle, 1514, &count), VEK_SUCCESS);
    node->DaktFuncBlastTransmit = &CustomBlast;
    twostation_fixture::Deadline deadline{&stop_, 3};
    ASSERT_EQ(DaktRegisterTxRxCallback(node, &twostation_fixture::Deadline::Tick, 1, &deadline), VEK_SUCCESS);
    uint8_t destination[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    EXPECT_EQ(_DaktGenericTestBlastTransmit(node, parameters, nullptr, destination, kPayloadPath, &stop_),
              VEK_SUCCESS);
    EXPECT_TRUE(deadline.expired);
    EXPECT_EQ(parameters->PacketSize, 1514u);  // restored after the preload
    EXPECT_EQ(node->TestState, 5u);

    // Every frame on the wire is header + the file's 100 bytes (the file
    // rewound for each).
    const uint32_t header = _DaktGetHeaderLength(node, 1);
    ASSERT_GE(wire.size(), 3u);
    // Each blast hands a queue's whole ring less one to the device and counts
    // it; only the three preloaded descriptors carry frames, and every round
    // sends them again.
    const uint32_t queues = VekGetTxQueueCount(node->AdapterHandle);
    ASSERT_NE(queues, 0u);
    const uint64_t per_round = uint64_t{queues} * (count / queues - 1);
    ASSERT_EQ(node->Statistics.PacketsSent % per_round, 0u);
    const uint64_t rounds = node->Statistics.PacketsSent / per_round;
    EXPECT_GE(rounds, 2u);
    EXPECT_EQ(wire.size(), 3 * rounds);
    for (const sim::ring::Frame& frame : wire) {
        ASSERT_GE(frame.size(), header + kPayloadBytes);
        EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + 6),
                  std::vector<uint8_t>(destination, destination + 6));
        for (uint32_t i = 0; i < kPayloadBytes; ++i) ASSERT_EQ(frame[header + i], i + 1) << i;
    }
    EXPECT_EQ(wire.front().size(), header + kPayloadBytes);
}

}  // namespace test_blast_cases
