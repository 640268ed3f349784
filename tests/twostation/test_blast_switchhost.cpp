// The blast test on a switch host-interface function: the family's blast
// rings (one per transmit queue, eight descriptors each for a small preload)
// are filled with frames built from a payload file or a pattern, and each
// hand-over gives the device a queue's ring less one descriptor; a station
// on the far end of the port catches every frame the product counts.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "dakt.h"
#include "dakt_private.h"
#include "devices/ring/frame_port.h"
#include "devices/switchhost/switchhost_device.h"
#include "sim_pci.h"
#include "twostation_fixture.h"

namespace test_blast_switchhost_cases {

constexpr const char* kPayloadPath = "/tmp/switch-payload.hex";
using twostation_fixture::kPatternFormat;
using twostation_fixture::kPayloadBytes;
using twostation_fixture::kUserDataFormat;
constexpr uint32_t kQueues = 128;
// Twelve frames fill queue 0's eight descriptors and half of queue 1's.
constexpr uint32_t kPreloaded = 12;
constexpr uint32_t kRing = 8;
constexpr uint32_t kTxBase = 0x8000;
constexpr uint32_t kQueueStride = 64;
constexpr uint32_t kTxPacketsCounter = 9;

// A switch-host PF on bus 3, and the payload file: bytes 0x01 to 0x64 in
// hex, ended by ';' so that each frame reads exactly those 100 bytes.
std::string BlastMachine() {
    return std::string("pci 0000:03:00.0 id=8086:15a4 subsystem=8086:0001 class=020000 bar0=mem:0xc1800000:4M "
           "bar1=mem:0xc1c00000:8K bar4=mem:0x8c000000:64M express model=switch-host mac=001b21a01403\n") +
           twostation_fixture::PayloadFileLine(kPayloadPath);
}

enum class Mode { Pull, Push };
void PrintTo(Mode mode, std::ostream* out) { *out << (mode == Mode::Pull ? "pull" : "push"); }

class SwitchBlastTest : public twostation_fixture::TwoStationTest {
protected:
    sim::switchhost::SwitchHostDevice& Device() {
        return *dynamic_cast<sim::switchhost::SwitchHostDevice*>(Machine().pci->Find(0, 3, 0, 0)->model.get());
    }

    // Boots the function, catches what its port sends, and builds the blast
    // rings for `ring_` descriptors of `packet_size` bytes in `mode`.
    VEK_STATUS BootAndAllocate(uint32_t packet_size, Mode mode) {
        Boot(BlastMachine());
        if (HasFailure()) return 1;
        node_ = nodes_[0];
        partner_.receive = [this](const sim::ring::Frame& frame) {
            wire_.push_back(frame);
            return true;
        };
        partner_.Connect(Device().port);
        EXPECT_EQ(VekSetTxMode(node_->AdapterHandle, mode == Mode::Push ? 1 : 0), VEK_SUCCESS);
        return VekAllocateTxBlastResources(node_->AdapterHandle, packet_size, &ring_);
    }

    // Runs the library's blast entry with `format` until three passes of the
    // node's callback.
    VEK_STATUS Blast(uint32_t format, const char* payload_path, uint32_t packet_size, Mode mode,
                     bool with_link_settings = false) {
        const VEK_STATUS allocated = BootAndAllocate(packet_size, mode);
        if (HasFailure()) return 1;
        EXPECT_EQ(allocated, VEK_SUCCESS);
        DAKT_TXRX_PARAMETERS* parameters = Parameters();
        parameters->PacketFormat = format;
        parameters->PacketSize = packet_size;
        parameters->PacketsToSend = kPreloaded;
        parameters->VerifyReceiveData = 0;
        parameters->IgnoreLinkStatus = 1;
        // A short pause after each queue lets the clock pass the callback's
        // interval in every round.
        parameters->PacketPacingMicrosecondValue = 10;
        EXPECT_EQ(DaktRegisterTxRxCallback(node_, &twostation_fixture::Deadline::Tick, 1, &deadline_), VEK_SUCCESS);
        settings_.Size = sizeof(settings_);
        EXPECT_EQ(VekGetLinkSettings(node_->AdapterHandle, &settings_), VEK_SUCCESS);
        const DAKT_VALUE link = with_link_settings ? reinterpret_cast<DAKT_VALUE>(&settings_) : 0;
        return DaktTestBlastTransmit(node_, *parameters, link, reinterpret_cast<DAKT_VALUE>(destination_),
                                     const_cast<char*>(payload_path), &stop_);
    }

    // Every frame the product counted is on the wire, and each hand-over
    // sent a ring of eight less one on queues 0 and 1 and nothing elsewhere.
    void ExpectCountedFramesCaught() {
        EXPECT_TRUE(deadline_.expired);
        EXPECT_EQ(ring_, kQueues * kRing);
        EXPECT_EQ(wire_.size(), node_->Statistics.PacketsSent);
        const uint64_t per_queue = node_->Statistics.PacketsSent / 2;
        EXPECT_EQ(per_queue % (kRing - 1), 0u);
        EXPECT_GE(per_queue / (kRing - 1), 2u);  // rounds
        EXPECT_EQ(Device().Peek(kTxBase + kTxPacketsCounter), per_queue);
        EXPECT_EQ(Device().Peek(kTxBase + kQueueStride + kTxPacketsCounter), per_queue);
        EXPECT_EQ(Device().Peek(kTxBase + 2 * kQueueStride + kTxPacketsCounter), 0u);
    }

    DAKT_ADAPTER_NODE* node_ = nullptr;
    VEK_LINK_SETTINGS settings_{};
    uint32_t ring_ = kPreloaded;
    std::vector<sim::ring::Frame> wire_;
    sim::ring::FramePort partner_;
    twostation_fixture::Deadline deadline_{&stop_, 3};
    uint8_t destination_[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
};

class SwitchBlastModes : public SwitchBlastTest, public testing::WithParamInterface<Mode> {};

TEST_P(SwitchBlastModes, EveryFrameCarriesThePayloadFilesBytesUntilStopped) {
    ASSERT_EQ(Blast(kUserDataFormat, kPayloadPath, 1514, GetParam()), VEK_SUCCESS);
    ExpectCountedFramesCaught();
    // The 14-byte 802.3 header and the file's 100 bytes (the file rewound
    // for each frame), sent to the entry's destination.
    for (const sim::ring::Frame& frame : wire_) {
        ASSERT_EQ(frame.size(), 14 + kPayloadBytes);
        EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + 6),
                  std::vector<uint8_t>(destination_, destination_ + 6));
        EXPECT_EQ(frame[12], 0x00);
        EXPECT_EQ(frame[13], kPayloadBytes);  // the 802.3 length field
        for (uint32_t i = 0; i < kPayloadBytes; ++i) ASSERT_EQ(frame[14 + i], i + 1) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(TxModes, SwitchBlastModes, testing::Values(Mode::Pull, Mode::Push),
                         [](const testing::TestParamInfo<Mode>& info) {
                             return std::string(info.param == Mode::Pull ? "Pull" : "Push");
                         });

TEST_F(SwitchBlastTest, WithoutAFileThePatternFillsTheFramesAndTheLinkSettingsAreUsed) {
    ASSERT_EQ(Blast(kPatternFormat, nullptr, 200, Mode::Pull, true), VEK_SUCCESS);
    EXPECT_TRUE(Logged("_DaktStartAdapterForTest: Resetting link"));
    ExpectCountedFramesCaught();
    for (const sim::ring::Frame& frame : wire_) {
        ASSERT_EQ(frame.size(), 200u);
        EXPECT_EQ(frame[13], 200 - 14);
        for (uint32_t i = 14; i < 200; ++i) ASSERT_EQ(frame[i], 0x5A) << i;
    }
}

// Rings the family cannot hold are refused as the 10-gigabit family refuses
// them, and the adapter goes back to its ordinary rings (32 descriptors) and
// still sends.
struct Refusal {
    const char* name;
    uint32_t packet_size;
    uint32_t descriptors;
    Mode mode;
};

void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }

class SwitchBlastRefusals : public SwitchBlastTest, public testing::WithParamInterface<Refusal> {};

TEST_P(SwitchBlastRefusals, AreAnsweredNotEnoughSpaceAndTheOrdinaryRingsComeBack) {
    ring_ = GetParam().descriptors;
    ASSERT_EQ(BootAndAllocate(GetParam().packet_size, GetParam().mode), VEK_NOT_ENOUGH_SPACE);
    uint32_t amount = 0;
    ASSERT_EQ(VekSetCurrentTxQueue(node_->AdapterHandle, 5), VEK_SUCCESS);
    EXPECT_EQ(VekGetTxResourceAllocationAmount(node_->AdapterHandle, &amount), VEK_SUCCESS);
    EXPECT_EQ(amount, 32u);
    uint8_t frame[60] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0x00, 0x1B, 0x21, 0xA0, 0x14, 0x03, 0x00, 0x2E};
    for (uint32_t i = 14; i < sizeof(frame); ++i) frame[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(VekTransmitDataOnQueue(node_->AdapterHandle, 5, frame, sizeof(frame), nullptr), VEK_SUCCESS);
    ASSERT_EQ(wire_.size(), 1u);
    EXPECT_EQ(wire_[0], sim::ring::Frame(frame, frame + sizeof(frame)));
    // Without blast rings there is nothing to hand over.
    uint32_t sent = 0xA5;
    EXPECT_EQ(VekBlastTransmitPackets(node_->AdapterHandle, 0, &sent), VEK_NOT_IMPLEMENTED);
    EXPECT_EQ(sent, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SwitchBlastRefusals,
    testing::Values(
        // 8200 descriptors of 16 bytes a queue are more than one 128 KB DMA block.
        Refusal{"RingLargerThanADmaBlock", 60, kQueues * 8200, Mode::Pull},
        // A 15,361-byte packet fills no 15,360-byte pool buffer.
        Refusal{"PacketLargerThanABuffer", 15361, kQueues * 8, Mode::Pull},
        // The push window holds descriptors 0 to 255 of a queue.
        Refusal{"PushRingPastTheWindow", 60, kQueues * 264, Mode::Push}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

}  // namespace test_blast_switchhost_cases
