// The blast test on a 40-gigabit port: the module's blast rings hold the
// preloaded frames and copies of them in turn, and every hand-over sends the
// ring but one descriptor, so what the node counts out is what the far end
// of the wire catches. Frames are checked against the 802.3 frame the test
// asks for; the payload file's bytes are 0x01 to 0x64.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "dakt.h"
#include "dakt_private.h"
#include "devices/fortygigabit/fortygigabit_device.h"
#include "devices/ring/frame_port.h"
#include "forty_firmware_port.h"
#include "sim_pci.h"
#include "twostation_fixture.h"

namespace test_blast_tosk_cases {

constexpr const char* kPayloadPath = "/tmp/payload.hex";
using twostation_fixture::kPatternFormat;
using twostation_fixture::kPayloadBytes;
using twostation_fixture::kUserDataFormat;
constexpr uint32_t kPreloaded = 3;
constexpr uint32_t kRing = 32;  // the smallest ring the family builds
constexpr uint32_t kDescriptorWriteback = 1;
constexpr uint32_t kHeadWriteback = 4;

// A 40-gigabit function on bus 3, and the payload file: bytes 0x01 to 0x64
// in hex, ended by ';' so that each frame reads exactly those 100 bytes.
std::string BlastMachine() {
    return std::string("pci 0000:03:00.0 id=8086:1572 subsystem=8086:0001 class=020000 bar0=mem:0xf4000000:16M "
           "bar3=mem:0xf5000000:32K caps=0x01,0x05,0x10,0x11 express model=fortygigabit mac=001b21a01000 "
           "flash=256K fw=7.1\n") +
           twostation_fixture::PayloadFileLine(kPayloadPath);
}

class ToskBlastTest : public twostation_fixture::TwoStationTest {
protected:
    // Boots the port, catches what it sends, sets how the device reports
    // its progress (`method`) and builds the blast rings for three frames of
    // `packet_size` bytes: the smallest ring on every queue.
    void Prepare(uint32_t method, uint32_t packet_size) {
        ASSERT_NO_FATAL_FAILURE(BootPort());
        partner_.receive = [this](const sim::ring::Frame& frame) {
            wire_.push_back(frame);
            return true;
        };
        partner_.Connect(Device().dma_port());
        ASSERT_EQ(VekSetResourceCalculationMethod(handle_, method, TRUE), VEK_SUCCESS);
        ring_ = kPreloaded;
        ASSERT_EQ(VekAllocateTxBlastResources(handle_, packet_size, &ring_), VEK_SUCCESS);
        queues_ = VekGetTxQueueCount(handle_);
        ASSERT_NE(queues_, 0u);
        ASSERT_EQ(ring_, kRing * queues_);
    }

    sim::fortygigabit::FortygigabitDevice& Device() {
        return *sim::fortygigabit::DeviceOf(*Machine().pci->Find(0, 3, 0, 0));
    }

    // The port runs firmware whose flash says so, and opens fully with its
    // rings, started out of loopback.
    void BootPort() {
        machine_ = std::make_unique<testing_support::ScopedMachine>(BlastMachine());
        testing_support::InstallFirmwarePort(Device());
        ASSERT_EQ(VekInitializeOsEx(0), VEK_SUCCESS);
        VekSetDebugPrintMask(0x900038u);
        ASSERT_EQ(testing_support::ListDiagnosticsAdapters(DAKT_LIST_SUPPORTED_DEVICES, &list_), VEK_SUCCESS);
        ASSERT_EQ(DaktGetAdapterCount(list_), 1u);
        node_ = DaktGetAdapterNode(list_, 0);
        ASSERT_EQ(DaktInitializeAdapter(kOpenFully, node_), VEK_SUCCESS);
        ASSERT_EQ(_DaktAllocatePacketTemplate(node_), VEK_SUCCESS);
        handle_ = node_->AdapterHandle;
        ASSERT_EQ(VekStartAdapter(handle_), VEK_SUCCESS);
    }
    static constexpr uint32_t kOpenFully = 0xF0000000u;

    // Runs the library's blast entry with `format` until three passes of
    // the node's callback.
    VEK_STATUS Blast(uint32_t format, const char* payload_path, uint32_t packet_size) {
        DAKT_TXRX_PARAMETERS* parameters = Parameters();
        parameters->PacketFormat = format;
        parameters->PacketSize = packet_size;
        parameters->PacketsToSend = kPreloaded;
        parameters->VerifyReceiveData = 0;
        parameters->IgnoreLinkStatus = 1;  // the partner is a bare port
        parameters->PacketPacingMicrosecondValue = 1000;
        EXPECT_EQ(DaktRegisterTxRxCallback(node_, &twostation_fixture::Deadline::Tick, 1, &deadline_), VEK_SUCCESS);
        return DaktTestBlastTransmit(node_, *parameters, 0, reinterpret_cast<DAKT_VALUE>(destination_),
                                     const_cast<char*>(payload_path), &stop_);
    }

    // Every round hands queue 0's ring but one descriptor over, each a whole
    // frame; the other queues were loaded with nothing and send nothing.
    void ExpectCountedFramesOnTheWire() {
        EXPECT_TRUE(deadline_.expired);
        EXPECT_EQ(node_->Statistics.PacketsSent, wire_.size());
        EXPECT_GE(wire_.size(), 2u * (kRing - 1));
        EXPECT_EQ(wire_.size() % (kRing - 1), 0u);
    }

    DAKT_ADAPTER_NODE* node_ = nullptr;
    VEK_ADAPTER_HANDLE handle_ = nullptr;
    uint32_t ring_ = 0;
    uint32_t queues_ = 0;
    std::vector<sim::ring::Frame> wire_;
    sim::ring::FramePort partner_;
    twostation_fixture::Deadline deadline_{&stop_, 3};
    uint8_t destination_[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
};

// Both ways the device reports its progress: done descriptors, or its head
// in the write-back word.
class ToskBlastByMethod : public ToskBlastTest, public testing::WithParamInterface<uint32_t> {};

TEST_P(ToskBlastByMethod, ThePayloadFilesBytesGoOutUntilStoppedAndEveryFrameIsCounted) {
    ASSERT_NO_FATAL_FAILURE(Prepare(GetParam(), 1514));
    EXPECT_STREQ(DaktGetSlotFunctionName(node_, 30), "_DaktGenericTestBlastTransmit");
    EXPECT_STREQ(DaktGetSlotFunctionName(node_, 6), "_DaktCustomBlastTransmit");
    ASSERT_EQ(Blast(kUserDataFormat, kPayloadPath, 1514), VEK_SUCCESS);
    ExpectCountedFramesOnTheWire();
    // The 14-byte 802.3 header and the file's 100 bytes, to the destination.
    for (const sim::ring::Frame& frame : wire_) {
        ASSERT_EQ(frame.size(), 14 + kPayloadBytes);
        EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + 6),
                  std::vector<uint8_t>(destination_, destination_ + 6));
        EXPECT_EQ(frame[12], 0x00);
        EXPECT_EQ(frame[13], kPayloadBytes);  // the 802.3 length field
        for (uint32_t i = 0; i < kPayloadBytes; ++i) ASSERT_EQ(frame[14 + i], i + 1) << i;
    }
}

TEST_P(ToskBlastByMethod, WithoutAFileThePatternFillsTheFrames) {
    ASSERT_NO_FATAL_FAILURE(Prepare(GetParam(), 200));
    ASSERT_EQ(Blast(kPatternFormat, nullptr, 200), VEK_SUCCESS);
    ExpectCountedFramesOnTheWire();
    for (const sim::ring::Frame& frame : wire_) {
        ASSERT_EQ(frame.size(), 200u);
        EXPECT_EQ(frame[12], 0x00);
        EXPECT_EQ(frame[13], 200 - 14);
        for (uint32_t i = 14; i < 200; ++i) ASSERT_EQ(frame[i], 0x5A) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Methods, ToskBlastByMethod, testing::Values(kDescriptorWriteback, kHeadWriteback),
                         [](const testing::TestParamInfo<uint32_t>& info) {
                             return info.param == kHeadWriteback ? "HeadWriteback" : "DescriptorWriteback";
                         });

// Three different frames loaded by hand: descriptor i carries frame i mod 3,
// and a hand-over starts where the last one ended.
TEST_F(ToskBlastTest, EachDescriptorCarriesTheLoadedFramesInTurn) {
    ASSERT_NO_FATAL_FAILURE(Prepare(kDescriptorWriteback, 60));
    std::vector<std::vector<uint8_t>> frames;
    for (uint8_t k = 0; k < 3; ++k) {
        std::vector<uint8_t> frame(60 - 4 * k);
        for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(0x11 + 0x40 * k + i);
        frames.push_back(frame);
        ASSERT_EQ(VekLoadBlastPacket(handle_, frame.data(), static_cast<uint32_t>(frame.size())), VEK_SUCCESS);
    }
    uint32_t sent = 0;
    ASSERT_EQ(VekBlastTransmitPackets(handle_, 0, &sent), VEK_SUCCESS);
    EXPECT_EQ(sent, kRing - 1);
    ASSERT_EQ(VekBlastTransmitPackets(handle_, 0, &sent), VEK_SUCCESS);
    EXPECT_EQ(sent, kRing - 1);
    // A queue nothing was loaded on sends nothing.
    if (queues_ > 1) {
        ASSERT_EQ(VekBlastTransmitPackets(handle_, 1, &sent), VEK_SUCCESS);
        EXPECT_EQ(sent, 0u);
    }
    ASSERT_EQ(wire_.size(), 2 * (kRing - 1));
    // Descriptors 0 to 30, then 31 and 0 to 29 around the ring: frame n of
    // the wire left from descriptor n mod 32.
    for (uint32_t n = 0; n < wire_.size(); ++n) EXPECT_EQ(wire_[n], frames[n % kRing % 3]) << n;
}

TEST_F(ToskBlastTest, ARingOrAPacketTheFamilyCannotHoldIsRefusedAndTheOrdinaryRingsComeBack) {
    ASSERT_NO_FATAL_FAILURE(Prepare(kDescriptorWriteback, 60));
    struct Case {
        uint32_t count;
        uint32_t packet_size;
        VEK_STATUS status;
        uint32_t count_out;
    };
    const uint32_t q = queues_;
    const Case cases[] = {
        {8160 * q + 1, 60, VEK_NOT_ENOUGH_SPACE, 8192 * q},  // 8192 descriptors a queue: past the context's 13 bits
        {8160 * q, 64, VEK_SUCCESS, 8160 * q},                // the largest multiple of 32 it holds
        {0xFFFFFFFFu, 60, VEK_NOT_ENOUGH_SPACE, 0},          // must not wrap to a small ring
        {3, 9729, VEK_NOT_ENOUGH_SPACE, kRing * q},          // larger than a pool buffer
        {3, 9728, VEK_SUCCESS, kRing * q},
        {0, 60, VEK_NOT_ENOUGH_SPACE, 0},
    };
    for (const Case& c : cases) {
        uint32_t count = c.count;
        EXPECT_EQ(VekAllocateTxBlastResources(handle_, c.packet_size, &count), c.status) << c.count << " " << c.packet_size;
        if (c.count_out != 0) {
            EXPECT_EQ(count, c.count_out) << c.count;
        }
    }
    // After a refusal the port sends as it did before the blast.
    uint32_t count = 0xFFFFFFFFu;
    ASSERT_EQ(VekAllocateTxBlastResources(handle_, 60, &count), VEK_NOT_ENOUGH_SPACE);
    std::vector<uint8_t> frame(64);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(0xA1 + i);
    wire_.clear();
    ASSERT_EQ(VekTransmitDataOnQueueAndConfirm(handle_, 0, frame.data(), 64, 100, nullptr), VEK_SUCCESS);
    ASSERT_EQ(wire_.size(), 1u);
    EXPECT_EQ(wire_[0], frame);
}

}  // namespace test_blast_tosk_cases
