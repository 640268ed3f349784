// The blast test as the library's entry runs it on a 10-gigabit adapter,
// whose family has the blast rings: the node's filled slots (the test and
// the custom blast) preload frames, with a payload read from a hex file
// (rewound for every frame) or built from a pattern, and send them again
// and again over every transmit queue until the operator stops the blast.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_frame.h"
#include "devices/ring/frame_port.h"
#include "devices/tengigabit/tengigabit_device.h"
#include "sim_pci.h"
#include "twostation_fixture.h"

namespace test_blast_cases {

constexpr const char* kPayloadPath = "/tmp/payload.hex";
using twostation_fixture::kPatternFormat;
using twostation_fixture::kPayloadBytes;
using twostation_fixture::kUserDataFormat;
constexpr uint32_t kPreloaded = 3;

// A 10-gigabit function on bus 3, and the payload file: bytes 0x01 to 0x64
// in hex, ended by ';' so that each frame reads exactly those 100 bytes.
std::string BlastMachine() {
    return std::string("pci 0000:03:00.0 id=8086:10f8 subsystem=8086:0000 class=020000 rev=1 bar0=mem:0xf0300000:128K "
           "bar2=mem:0xf0380000:16K bar4=io:0xe060:32 caps=0x01,0x05,0x10 express model=tengigabit "
           "mac=001b21000e00 checksum\n") +
           twostation_fixture::PayloadFileLine(kPayloadPath);
}

class BlastTest : public twostation_fixture::TwoStationTest {
protected:
    // Boots the adapter with its blast rings, catches what it sends, and
    // runs the library's blast entry with `format` until three passes of
    // the node's callback; the ring count is kept for the checks.
    VEK_STATUS Blast(uint32_t format, const char* payload_path, uint32_t packet_size = 1514,
                     bool with_link_settings = false) {
        Boot(BlastMachine());
        if (HasFailure()) return 1;
        VekSetDebugPrintMask(0x900000u);
        node_ = nodes_[0];
        partner_.receive = [this](const sim::ring::Frame& frame) {
            wire_.push_back(frame);
            return true;
        };
        partner_.Connect(sim::tengigabit::DeviceOf(*Machine().pci->Find(0, 3, 0, 0))->port());
        DAKT_TXRX_PARAMETERS* parameters = Parameters();
        parameters->PacketFormat = format;
        parameters->PacketSize = packet_size;
        parameters->PacketsToSend = kPreloaded;
        parameters->VerifyReceiveData = 0;
        parameters->IgnoreLinkStatus = 1;  // the model has no link partner of its own
        // A pause after each queue's blast lets the virtual clock reach the
        // operator's deadline within a few rounds.
        parameters->PacketPacingMicrosecondValue = 1000;
        // A blast re-posts the ring from the head the device wrote back.
        EXPECT_EQ(VekSetResourceCalculationMethod(node_->AdapterHandle, 4, TRUE), VEK_SUCCESS);
        EXPECT_EQ(VekAllocateTxBlastResources(node_->AdapterHandle, packet_size, &ring_), VEK_SUCCESS);
        EXPECT_EQ(DaktRegisterTxRxCallback(node_, &twostation_fixture::Deadline::Tick, 1, &deadline_), VEK_SUCCESS);
        // The entry's two values are the link settings (none: the link as
        // it is) and the destination; its data is the payload file's path.
        settings_.Size = sizeof(settings_);
        EXPECT_EQ(VekGetLinkSettings(node_->AdapterHandle, &settings_), VEK_SUCCESS);
        const DAKT_VALUE link = with_link_settings ? reinterpret_cast<DAKT_VALUE>(&settings_) : 0;
        return DaktTestBlastTransmit(node_, *parameters, link, reinterpret_cast<DAKT_VALUE>(destination_),
                                     const_cast<char*>(payload_path), &stop_);
    }

    // Each blast hands a queue's whole ring less one to the device and
    // counts it; only the preloaded descriptors carry frames, and every round
    // sends them again. Answers the rounds the count shows.
    uint64_t Rounds() {
        const uint32_t queues = VekGetTxQueueCount(node_->AdapterHandle);
        EXPECT_NE(queues, 0u);
        if (queues == 0) return 0;
        const uint64_t per_round = uint64_t{queues} * (ring_ / queues - 1);
        EXPECT_EQ(node_->Statistics.PacketsSent % per_round, 0u);
        return node_->Statistics.PacketsSent / per_round;
    }

    DAKT_ADAPTER_NODE* node_ = nullptr;
    VEK_LINK_SETTINGS settings_{};
    uint32_t ring_ = kPreloaded;
    std::vector<sim::ring::Frame> wire_;
    sim::ring::FramePort partner_;
    twostation_fixture::Deadline deadline_{&stop_, 3};
    uint8_t destination_[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
};

TEST_F(BlastTest, TheFilledSlotsSendThePayloadFilesBytesUntilStopped) {
    ASSERT_EQ(Blast(kUserDataFormat, kPayloadPath), VEK_SUCCESS);
    EXPECT_STREQ(DaktGetSlotFunctionName(node_, 30), "_DaktGenericTestBlastTransmit");
    EXPECT_STREQ(DaktGetSlotFunctionName(node_, 6), "_DaktCustomBlastTransmit");
    EXPECT_TRUE(deadline_.expired);
    EXPECT_TRUE(Logged("_DaktStartAdapterForTest: Skipping link reset"));

    // Every frame on the wire is the 14-byte 802.3 header and the file's
    // 100 bytes (the file rewound for each), sent to the entry's destination.
    const uint64_t rounds = Rounds();
    EXPECT_GE(rounds, 2u);
    EXPECT_EQ(wire_.size(), kPreloaded * rounds);
    for (const sim::ring::Frame& frame : wire_) {
        ASSERT_EQ(frame.size(), 14 + kPayloadBytes);
        EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + 6),
                  std::vector<uint8_t>(destination_, destination_ + 6));
        EXPECT_EQ(frame[12], 0x00);
        EXPECT_EQ(frame[13], kPayloadBytes);  // the 802.3 length field
        for (uint32_t i = 0; i < kPayloadBytes; ++i) ASSERT_EQ(frame[14 + i], i + 1) << i;
    }
}

TEST_F(BlastTest, WithoutAFileThePatternFillsTheFramesAndTheLinkSettingsAreUsed) {
    ASSERT_EQ(Blast(kPatternFormat, nullptr, 200, true), VEK_SUCCESS);
    EXPECT_TRUE(deadline_.expired);
    EXPECT_TRUE(Logged("_DaktStartAdapterForTest: Resetting link"));
    const uint64_t rounds = Rounds();
    EXPECT_GE(rounds, 2u);
    EXPECT_EQ(wire_.size(), kPreloaded * rounds);
    for (const sim::ring::Frame& frame : wire_) {
        ASSERT_EQ(frame.size(), 200u);
        EXPECT_EQ(frame[13], 200 - 14);
        for (uint32_t i = 14; i < 200; ++i) ASSERT_EQ(frame[i], 0x5A) << i;
    }
}

TEST_F(BlastTest, AUserDataRunWithoutAPathIsRefused) {
    ASSERT_NO_FATAL_FAILURE(Boot(BlastMachine()));
    DAKT_TXRX_PARAMETERS* parameters = Parameters();
    parameters->PacketFormat = kUserDataFormat;
    EXPECT_EQ(DaktTestBlastTransmit(nodes_[0], *parameters, 0, 0, nullptr, &stop_), VEK_INVALID_PARAMETER);
    EXPECT_EQ(nodes_[0]->TestState, 0u);
}

}  // namespace test_blast_cases
