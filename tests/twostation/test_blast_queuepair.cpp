// Blasting on a queue-pair adapter, its port cabled to a station that
// catches every frame: the blast pool and ring sized from the caller's
// count, packets loaded as send WQEs, and the whole send ring handed over
// with one doorbell again and again; and the library's blast test on the
// family's node, whose filled slots preload frames (a payload read from a
// hex file, or a pattern) and send them until the operator stops it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "dakt.h"
#include "dakt_private.h"
#include "devices/queuepair/queuepair_device.h"
#include "devices/ring/frame_port.h"
#include "sim_pci.h"
#include "twostation_fixture.h"
#include "vek_private.h"

namespace test_blast_queuepair_cases {

constexpr uint32_t kSendRing = 32;  // the device's send ring: 32 WQEs
constexpr VEK_STATUS kNoCompletion = 0xC86A8001u;
constexpr const char* kPayloadPath = "/tmp/blast-payload.hex";
using twostation_fixture::kPatternFormat;
using twostation_fixture::kPayloadBytes;
using twostation_fixture::kUserDataFormat;
constexpr uint32_t kPreloaded = 3;

// The payload file: bytes 0x01 to 0x64 in hex, ended by ';' so that each
// frame reads exactly those 100 bytes.
std::string PayloadFile() {
    return twostation_fixture::PayloadFileLine(kPayloadPath);
}

std::string QueuePairMachine(const std::string& extra = "") {
    return "kw-module installed\n"
           "pci 0000:03:00.0 id=1678:0100 subsystem=1678:0001 class=020000 bar0=mem:0xf0300000:4K model=queue-pair "
           "mac=001b21000e03\n" +
           extra;
}

// A frame of `size` bytes counting up from `tag`, none of them zero: the
// tags a test uses give frames that differ from their first byte on.
std::vector<uint8_t> Packet(uint32_t size, uint8_t tag) {
    std::vector<uint8_t> packet(size);
    for (uint32_t i = 0; i < size; ++i) packet[i] = static_cast<uint8_t>(tag + (i % 0x40));
    return packet;
}

class QueuePairBlastTest : public twostation_fixture::TwoStationTest {
protected:
    void BootCabled(const std::string& extra = "") {
        Boot(QueuePairMachine(extra));
        if (HasFailure()) return;
        node_ = nodes_[0];
        handle_ = node_->AdapterHandle;
        partner_.receive = [this](const sim::ring::Frame& frame) {
            wire_.push_back(frame);
            return true;
        };
        partner_.Connect(Board().queues(0).wire());
    }
    sim::queuepair::Board& Board() {
        return dynamic_cast<sim::queuepair::QueuePairFunction*>(Machine().pci->Find(0, 3, 0, 0)->model.get())->board();
    }
    VEK_STATUS Load(const std::vector<uint8_t>& packet) {
        return VekLoadBlastPacket(handle_, const_cast<uint8_t*>(packet.data()), static_cast<uint32_t>(packet.size()));
    }

    // The library's blast test with `format`, on blast rings for the three
    // preloaded frames, until three passes of the node's callback.
    VEK_STATUS Blast(uint32_t format, const char* payload_path, uint32_t packet_size, bool with_link_settings) {
        BootCabled(PayloadFile());
        if (HasFailure()) return 1;
        DAKT_TXRX_PARAMETERS* parameters = Parameters();
        parameters->PacketFormat = format;
        parameters->PacketSize = packet_size;
        parameters->PacketsToSend = kPreloaded;
        parameters->VerifyReceiveData = 0;
        parameters->IgnoreLinkStatus = 1;
        parameters->PacketPacingMicrosecondValue = 1000;
        uint32_t ring = kPreloaded;
        EXPECT_EQ(VekAllocateTxBlastResources(handle_, packet_size, &ring), VEK_SUCCESS);
        EXPECT_EQ(DaktRegisterTxRxCallback(node_, &twostation_fixture::Deadline::Tick, 1, &deadline_), VEK_SUCCESS);
        settings_.Size = sizeof(settings_);
        EXPECT_EQ(VekGetLinkSettings(handle_, &settings_), VEK_SUCCESS);
        const DAKT_VALUE link = with_link_settings ? reinterpret_cast<DAKT_VALUE>(&settings_) : 0;
        return DaktTestBlastTransmit(node_, *parameters, link, reinterpret_cast<DAKT_VALUE>(destination_),
                                     const_cast<char*>(payload_path), &stop_);
    }

    // The frames the node counted out are the frames the station caught,
    // whole send rings of them, at least two.
    void ExpectCountedAsCaught() {
        EXPECT_TRUE(deadline_.expired);
        EXPECT_EQ(node_->Statistics.PacketsSent, wire_.size());
        EXPECT_EQ(wire_.size() % kSendRing, 0u);
        EXPECT_GE(wire_.size(), 2 * kSendRing);
    }

    DAKT_ADAPTER_NODE* node_ = nullptr;
    VEK_ADAPTER_HANDLE handle_ = nullptr;
    VEK_LINK_SETTINGS settings_{};
    twostation_fixture::Deadline deadline_{&stop_, 3};
    uint8_t destination_[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::vector<sim::ring::Frame> wire_;
    sim::ring::FramePort partner_;
};

// The ring per queue is the count rounded up to whole groups of eight
// WQEs; it lies in the device's send ring of 32, so a count it cannot hold
// is refused as the 10-gigabit family refuses one, and so is a packet no
// buffer of 4 KB can take. The ordinary pool comes back: a plain send works.
TEST_F(QueuePairBlastTest, TheRingFollowsTheCountAndWhatTheSendRingCannotHoldIsRefused) {
    ASSERT_NO_FATAL_FAILURE(BootCabled());
    struct Case {
        uint32_t packet_size;
        uint32_t asked;
        VEK_STATUS status;
        uint32_t ring;
    };
    const Case cases[] = {
        {60, 1, VEK_SUCCESS, 8},           {1514, 3, VEK_SUCCESS, 8},  {1514, 9, VEK_SUCCESS, 16},
        {1514, 25, VEK_SUCCESS, 32},       {4096, 32, VEK_SUCCESS, 32}, {1514, 33, VEK_NOT_ENOUGH_SPACE, 40},
        {4097, 8, VEK_NOT_ENOUGH_SPACE, 8}, {60, 0, VEK_NOT_ENOUGH_SPACE, 0},
    };
    for (const Case& c : cases) {
        uint32_t count = c.asked;
        EXPECT_EQ(VekAllocateTxBlastResources(handle_, c.packet_size, &count), c.status) << c.asked;
        EXPECT_EQ(count, c.ring) << c.asked;
    }
    const std::vector<uint8_t> frame = Packet(1000, 0x21);
    EXPECT_EQ(VekTransmitDataOnQueueAndConfirm(handle_, 0, const_cast<uint8_t*>(frame.data()), 1000, 500, nullptr),
              VEK_SUCCESS);
    ASSERT_EQ(wire_.size(), 1u);
    EXPECT_EQ(wire_[0], frame);
}

// Three packets in a ring of eight: each hand-over sends the whole send ring
// of 32 WQEs, the loaded packets over and over in their order, and gives
// that count; the next hand-over goes on where the device stands. A plain
// send first leaves the device on the send ring's second WQE, where the
// blast ring starts, so the ring wraps at the send ring's end.
TEST_F(QueuePairBlastTest, EachHandOverSendsTheWholeSendRingOfTheLoadedPacketsInTheirOrder) {
    ASSERT_NO_FATAL_FAILURE(BootCabled());
    std::vector<uint8_t> plain = Packet(90, 0xC1);
    ASSERT_EQ(VekTransmitDataOnQueueAndConfirm(handle_, 0, plain.data(), 90, 500, nullptr), VEK_SUCCESS);
    ASSERT_EQ(wire_.size(), 1u);
    wire_.clear();
    uint32_t count = 3;
    ASSERT_EQ(VekAllocateTxBlastResources(handle_, 200, &count), VEK_SUCCESS);
    const std::vector<std::vector<uint8_t>> packets = {Packet(200, 0x01), Packet(150, 0x41), Packet(64, 0x81)};
    for (const std::vector<uint8_t>& packet : packets) ASSERT_EQ(Load(packet), VEK_SUCCESS);
    EXPECT_TRUE(wire_.empty());  // loading sends nothing

    for (uint32_t round = 1; round <= 2; ++round) {
        uint32_t sent = 0;
        ASSERT_EQ(VekBlastTransmitPackets(handle_, 0, &sent), VEK_SUCCESS);
        EXPECT_EQ(sent, kSendRing);
        ASSERT_EQ(wire_.size(), round * kSendRing);
    }
    for (size_t k = 0; k < wire_.size(); ++k) ASSERT_EQ(wire_[k], packets[(k % kSendRing) % 3]) << k;
}

// Loads past the ring's end start again at its first WQE.
TEST_F(QueuePairBlastTest, LoadsPastTheRingsEndReplaceItsFirstPackets) {
    ASSERT_NO_FATAL_FAILURE(BootCabled());
    uint32_t count = 8;
    ASSERT_EQ(VekAllocateTxBlastResources(handle_, 100, &count), VEK_SUCCESS);
    std::vector<std::vector<uint8_t>> packets;
    for (uint8_t i = 0; i < 10; ++i) packets.push_back(Packet(100, static_cast<uint8_t>(0x01 + i * 0x10)));
    for (const std::vector<uint8_t>& packet : packets) ASSERT_EQ(Load(packet), VEK_SUCCESS);
    uint32_t sent = 0;
    ASSERT_EQ(VekBlastTransmitPackets(handle_, 0, &sent), VEK_SUCCESS);
    ASSERT_EQ(wire_.size(), kSendRing);
    for (size_t k = 0; k < wire_.size(); ++k) {
        const size_t slot = k % 8;
        ASSERT_EQ(wire_[k], packets[slot < 2 ? slot + 8 : slot]) << k;
    }
}

// The ring's last WQE asks for a completion; until it came, the ring is not
// handed over again (the device may still be reading it).
TEST_F(QueuePairBlastTest, TheRingIsNotHandedOverAgainBeforeItsCompletionCame) {
    ASSERT_NO_FATAL_FAILURE(BootCabled());
    uint32_t count = 8;
    ASSERT_EQ(VekAllocateTxBlastResources(handle_, 100, &count), VEK_SUCCESS);
    ASSERT_EQ(Load(Packet(100, 0x11)), VEK_SUCCESS);
    Board().queues(0).faults.no_send_completion = true;
    for (int call = 0; call < 2; ++call) {
        uint32_t sent = 7;
        EXPECT_EQ(VekBlastTransmitPackets(handle_, 0, &sent), kNoCompletion);
        EXPECT_EQ(sent, 0u);
        EXPECT_EQ(wire_.size(), kSendRing);
    }
}

// What cannot be blasted is refused, sending nothing: a load before the
// blast pool exists or larger than its packet slot, a hand-over before the
// blast rings exist (as the other families: the blast test's loop ends on
// it), of a ring with nothing loaded or of a queue the adapter does not
// have, and a ring loaded before a reset (the device got a new, empty send
// ring).
TEST_F(QueuePairBlastTest, WhatCannotBeBlastedIsRefusedAndSendsNothing) {
    ASSERT_NO_FATAL_FAILURE(BootCabled());
    uint32_t sent = 0;
    EXPECT_EQ(Load(Packet(100, 0x11)), VEK_INVALID_PARAMETER);
    EXPECT_EQ(VekBlastTransmitPackets(handle_, 0, &sent), VEK_NOT_IMPLEMENTED);
    uint32_t count = 8;
    ASSERT_EQ(VekAllocateTxBlastResources(handle_, 100, &count), VEK_SUCCESS);
    EXPECT_EQ(Load(Packet(129, 0x11)), VEK_INVALID_PARAMETER);  // the slot is 128 bytes
    EXPECT_EQ(VekBlastTransmitPackets(handle_, 0, &sent), VEK_RESOURCE_UNAVAILABLE);
    ASSERT_EQ(Load(Packet(128, 0x11)), VEK_SUCCESS);
    EXPECT_EQ(VekBlastTransmitPackets(handle_, 1, &sent), VEK_INVALID_PARAMETER);
    ASSERT_EQ(VekResetAdapter(handle_), VEK_SUCCESS);
    EXPECT_EQ(VekBlastTransmitPackets(handle_, 0, &sent), VEK_RESOURCE_UNAVAILABLE);
    EXPECT_EQ(sent, 0u);
    EXPECT_TRUE(wire_.empty());
}

TEST_F(QueuePairBlastTest, TheBlastTestSendsThePayloadFilesBytesUntilStopped) {
    ASSERT_EQ(Blast(kUserDataFormat, kPayloadPath, 1514, false), VEK_SUCCESS);
    EXPECT_STREQ(DaktGetSlotFunctionName(node_, 30), "_DaktGenericTestBlastTransmit");
    EXPECT_STREQ(DaktGetSlotFunctionName(node_, 6), "_DaktCustomBlastTransmit");
    EXPECT_TRUE(Logged("_DaktStartAdapterForTest: Skipping link reset"));
    ExpectCountedAsCaught();
    // Every frame is the 14-byte 802.3 header and the file's 100 bytes (the
    // file rewound for each), sent to the entry's destination.
    for (const sim::ring::Frame& frame : wire_) {
        ASSERT_EQ(frame.size(), 14 + kPayloadBytes);
        EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + 6),
                  std::vector<uint8_t>(destination_, destination_ + 6));
        EXPECT_EQ(frame[12], 0x00);
        EXPECT_EQ(frame[13], kPayloadBytes);  // the 802.3 length field
        for (uint32_t i = 0; i < kPayloadBytes; ++i) ASSERT_EQ(frame[14 + i], i + 1) << i;
    }
}

TEST_F(QueuePairBlastTest, WithoutAFileThePatternFillsTheFramesAndTheLinkSettingsAreUsed) {
    ASSERT_EQ(Blast(kPatternFormat, nullptr, 200, true), VEK_SUCCESS);
    EXPECT_TRUE(Logged("_DaktStartAdapterForTest: Resetting link"));
    ExpectCountedAsCaught();
    for (const sim::ring::Frame& frame : wire_) {
        ASSERT_EQ(frame.size(), 200u);
        EXPECT_EQ(frame[13], 200 - 14);
        for (uint32_t i = 14; i < 200; ++i) ASSERT_EQ(frame[i], 0x5A) << i;
    }
}

}  // namespace test_blast_queuepair_cases
