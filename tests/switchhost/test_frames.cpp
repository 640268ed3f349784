// Frames through the switch host-interface queues in switch loopback: push
// mode, pool buffers given back by the counts and the completion wait, the
// receive results (flags, small packets, VLAN tags, RSS), checksum and
// segmentation offloads, the lock-step engine over rotating queues, and the
// MAC address from the NVM.
#include <cstring>
#include <vector>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_list.h"
#include "sim_physical.h"
#include "switchhost_fixture.h"
#include "vek_flash.h"
#include "vek_private.h"

namespace switchhost_test {
namespace {

using testing_support::TestFrame;

constexpr VEK_STATUS kTxTimeout = 0xC86A2024u;

// An Ethernet frame carrying TCP over IPv4 with `payload` bytes, both
// checksums left zero for the device to fill.
std::vector<uint8_t> TcpFrame(uint32_t source, uint32_t destination, uint16_t source_port, uint16_t destination_port,
                              size_t payload) {
    std::vector<uint8_t> frame(14 + 20 + 20 + payload);
    const uint8_t head[14] = {0x02, 0x1B, 0x21, 0x3C, 0x4D, 0x5E, 0x02, 0x6F, 0x71, 0x82, 0x93, 0xA4, 0x08, 0x00};
    std::memcpy(frame.data(), head, sizeof(head));
    uint8_t* ip = frame.data() + 14;
    const size_t total = frame.size() - 14;
    const uint8_t ip_header[20] = {0x45, 0, static_cast<uint8_t>(total >> 8), static_cast<uint8_t>(total), 0x12, 0x34,
                                   0x40, 0, 64, 6, 0, 0,
                                   static_cast<uint8_t>(source >> 24), static_cast<uint8_t>(source >> 16),
                                   static_cast<uint8_t>(source >> 8), static_cast<uint8_t>(source),
                                   static_cast<uint8_t>(destination >> 24), static_cast<uint8_t>(destination >> 16),
                                   static_cast<uint8_t>(destination >> 8), static_cast<uint8_t>(destination)};
    std::memcpy(ip, ip_header, sizeof(ip_header));
    uint8_t* tcp = ip + 20;
    const uint8_t tcp_header[20] = {static_cast<uint8_t>(source_port >> 8), static_cast<uint8_t>(source_port),
                                    static_cast<uint8_t>(destination_port >> 8), static_cast<uint8_t>(destination_port),
                                    0x0A, 0x0B, 0x0C, 0x0D, 0, 0, 0, 0, 0x50, 0x19, 0x20, 0x00, 0, 0, 0, 0};
    std::memcpy(tcp, tcp_header, sizeof(tcp_header));
    for (size_t i = 0; i < payload; ++i) tcp[20 + i] = static_cast<uint8_t>(0x21 + i * 11);
    return frame;
}

// The Internet checksum as RFC 1071 gives it, written out on its own.
uint16_t InternetChecksum(const std::vector<uint8_t>& bytes, uint32_t sum = 0) {
    for (size_t i = 0; i < bytes.size(); i += 2) {
        sum += static_cast<uint32_t>(bytes[i]) << 8 | (i + 1 < bytes.size() ? bytes[i + 1] : 0);
    }
    while ((sum >> 16) != 0) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

uint16_t Word(const std::vector<uint8_t>& frame, size_t at) {
    return static_cast<uint16_t>(frame[at] << 8 | frame[at + 1]);
}

// The IPv4 and TCP checksums of `frame` computed from scratch.
void ExpectedChecksums(std::vector<uint8_t> frame, uint16_t* ip_checksum, uint16_t* tcp_checksum) {
    frame[24] = frame[25] = 0;
    *ip_checksum = InternetChecksum({frame.begin() + 14, frame.begin() + 34});
    frame[50] = frame[51] = 0;
    std::vector<uint8_t> pseudo(frame.begin() + 26, frame.begin() + 34);
    const size_t tcp_length = frame.size() - 34;
    pseudo.insert(pseudo.end(), {0, 6, static_cast<uint8_t>(tcp_length >> 8), static_cast<uint8_t>(tcp_length)});
    pseudo.insert(pseudo.end(), frame.begin() + 34, frame.end());
    *tcp_checksum = InternetChecksum(pseudo);
}

class SwitchHostFramesTest : public SwitchHostTest {
protected:
    // A PF opened for full use, started with its queues set up, in switch
    // loopback.
    void Start(const std::string& keys = "", uint32_t tx_mode = 0) {
        Boot(SwitchLine(1, keys));
        ASSERT_EQ(Open(1, kOpenFull), VEK_SUCCESS);
        ASSERT_EQ(VekSetTxMode(handle_, tx_mode), VEK_SUCCESS);
        ASSERT_EQ(VekStopAdapter(handle_), VEK_SUCCESS);
        ASSERT_EQ(VekStartAdapter(handle_), VEK_SUCCESS);
        ASSERT_EQ(VekWriteMacRegister32(handle_, 1, DRELL_SWITCH_LOOPBACK), VEK_SUCCESS);
    }

    VEK_STATUS Send(uint32_t queue, std::vector<uint8_t> frame, uint32_t flags = 0) {
        return VekTransmitDataOnQueue(handle_, queue, frame.data(), static_cast<uint32_t>(frame.size()), &flags);
    }

    testing_support::Received Take(uint32_t queue, uint32_t capacity = 2048) {
        return testing_support::ReceiveOnQueue(handle_, queue, capacity);
    }

    VEK_DRELL_TX_QUEUE Tx(uint32_t queue) {
        VEK_DRELL_TX_QUEUE record;
        std::memset(&record, 0xA5, sizeof(record));
        EXPECT_EQ(VekGetTxControlStructureForQueue(handle_, queue, &record), VEK_SUCCESS);
        return record;
    }

    // The 32-byte descriptor software takes next on receive queue 0, as a
    // test rewrites it to show the driver a write-back the model never makes.
    uint64_t NextRxSlot(uint32_t queue = 0) {
        VEK_DRELL_RX_QUEUE rx;
        EXPECT_EQ(VekGetRxControlStructureForQueue(handle_, queue, &rx), VEK_SUCCESS);
        return rx.RingPhysical + 32ull * rx.NextIndex;
    }
};

TEST_F(SwitchHostFramesTest, PushModeSendsThroughTheWindowWithoutATailWrite) {
    Start("", 1);
    if (HasFatalFailure()) return;
    EXPECT_EQ(Device().Peek(0x8006u), DRELL_TX_PUSH_MODE | DRELL_TXDCTL_ENABLE);
    const unsigned tail_writes = Device().Writes(0x8005u);
    for (uint8_t seed : {0x31, 0x47}) {
        const std::vector<uint8_t> frame = TestFrame(90, seed);
        ASSERT_EQ(Send(0, frame), VEK_SUCCESS);
        const testing_support::Received got = Take(0);
        ASSERT_EQ(got.status, VEK_SUCCESS);
        EXPECT_EQ(got.data, frame);
    }
    EXPECT_EQ(Device().Writes(0x8005u), tail_writes);
    EXPECT_EQ(Device().Peek(0x8004u), 2u);
    EXPECT_NE(machine().physical->Read(Tx(0).RingPhysical + 16 + 12, 4) & 0x80000000u, 0u);
    const uint32_t words[4] = {0x11, 0x22, 0x33, 0x44};
    EXPECT_EQ(_VekDrellPushTxDescriptor(handle_, 0, 256, words), 1u);
    EXPECT_EQ(_VekDrellPushTxDescriptor(handle_, 0, 255, words), VEK_SUCCESS);
    EXPECT_EQ(Device().Peek(0x40000u + 4u * 255u + 2u), 0x33u);
}

// Each descriptor reused gives its pool buffer back, so a queue sends far
// more frames than the pool holds.
TEST_F(SwitchHostFramesTest, AQueueSendsMoreFramesThanThePoolHolds) {
    Start();
    if (HasFatalFailure()) return;
    const uint32_t pool = handle_->TransmitBufferPool.Count;
    ASSERT_EQ(pool, 128u);
    ASSERT_EQ(VekSetCurrentRxQueue(handle_, 2), VEK_SUCCESS);
    for (uint32_t i = 0; i < 3 * pool; ++i) {
        ASSERT_EQ(Send(2, TestFrame(64, static_cast<uint8_t>(i))), VEK_SUCCESS) << i;
        ASSERT_EQ(Take(2).data, TestFrame(64, static_cast<uint8_t>(i))) << i;
    }
    EXPECT_EQ(Device().Peek(0x8009u + 64u * 2), 3 * pool);
    EXPECT_GE(_VekGetFreeTransmitBufferCount(handle_), pool - Tx(2).DescriptorCount);
}

// The descriptor count by the descriptors' done bits (1), the head and tail
// registers (2) and the head write-back word (4): done descriptors give
// their buffers back; descriptors the device holds back (its queue off) are
// not free.
TEST_F(SwitchHostFramesTest, DescriptorCountsByEachMethodGiveBackDoneBuffers) {
    Start();
    if (HasFatalFailure()) return;
    for (uint32_t method : {1u, 2u, 4u}) {
        SCOPED_TRACE(method);
        const uint32_t q = 10 + method;
        ASSERT_EQ(VekSetResourceCalculationMethod(handle_, method, TRUE), VEK_SUCCESS);
        for (uint8_t i = 0; i < 3; ++i) ASSERT_EQ(Send(q, TestFrame(70, static_cast<uint8_t>(0x40 + i))), VEK_SUCCESS);
        const uint32_t free_before = _VekGetFreeTransmitBufferCount(handle_);
        uint32_t count = 0xA5A5A5A5u;
        ASSERT_EQ(VekGetTransmitDescriptorCountOnQueue(handle_, q, &count), VEK_SUCCESS);
        EXPECT_EQ(count, 31u);
        EXPECT_EQ(_VekGetFreeTransmitBufferCount(handle_), free_before + 3);
        Device().Poke(0x8006u + 64u * q, 0);  // held back
        for (uint8_t i = 0; i < 2; ++i) ASSERT_EQ(Send(q, TestFrame(70, static_cast<uint8_t>(0x60 + i))), VEK_SUCCESS);
        count = 0xA5A5A5A5u;
        ASSERT_EQ(VekGetTransmitDescriptorCountOnQueue(handle_, q, &count), VEK_SUCCESS);
        EXPECT_EQ(count, 29u);
        EXPECT_EQ(_VekGetFreeTransmitBufferCount(handle_), free_before + 1);
    }
    // The write-back word holds the head the device reached.
    EXPECT_EQ(*Tx(14).Writeback, 3u);
    EXPECT_EQ(Device().Peek(0x8008u + 64u * 14), static_cast<uint32_t>(Tx(14).WritebackPhysical));
}

// The other side of the head and tail arithmetic: the tail has wrapped past
// the ring's end while the device's head has not. Of 32 descriptors, the
// five the device holds back and the one always kept empty are not free:
// head - tail - 1, for the head registers (2) and the head write-back (4).
TEST_F(SwitchHostFramesTest, AWrappedTailCountsHeadLessTailLessOneFree) {
    Start();
    if (HasFatalFailure()) return;
    for (uint32_t method : {2u, 4u}) {
        SCOPED_TRACE(method);
        const uint32_t q = 20 + method;
        ASSERT_EQ(VekSetResourceCalculationMethod(handle_, method, TRUE), VEK_SUCCESS);
        for (uint8_t i = 0; i < 29; ++i) {
            ASSERT_EQ(Send(q, TestFrame(66, static_cast<uint8_t>(0x30 + i))), VEK_SUCCESS) << int{i};
        }
        Device().Poke(0x8006u + 64u * q, 0);  // held back from here on
        for (uint8_t i = 0; i < 5; ++i) ASSERT_EQ(Send(q, TestFrame(66, static_cast<uint8_t>(0x70 + i))), VEK_SUCCESS);
        ASSERT_EQ(Tx(q).NextIndex, 2u);
        uint32_t count = 0xA5A5A5A5u;
        ASSERT_EQ(VekGetTransmitDescriptorCountOnQueue(handle_, q, &count), VEK_SUCCESS);
        EXPECT_EQ(count, 26u);
    }
}

// A head write-back word the device never writes: one not below the ring's
// 32 descriptors is refused and counts none free; 31, the last valid head,
// still counts head - tail - 1.
TEST_F(SwitchHostFramesTest, AHeadWriteBackAtTheRingSizeCountsNoneFree) {
    Start();
    if (HasFatalFailure()) return;
    const uint32_t q = 13;
    VekSetDebugPrintMask(0x20);
    ASSERT_EQ(VekSetResourceCalculationMethod(handle_, 4, TRUE), VEK_SUCCESS);
    for (uint8_t i = 0; i < 3; ++i) ASSERT_EQ(Send(q, TestFrame(70, static_cast<uint8_t>(0x51 + i))), VEK_SUCCESS);
    const uint64_t writeback = Tx(q).WritebackPhysical;
    const struct {
        uint32_t head;
        uint32_t free;
    } cases[] = {{32, 0}, {0x80000001u, 0}, {31, 27}};
    for (const auto& c : cases) {
        machine().physical->Write(writeback, 4, c.head);
        uint32_t count = 0xA5A5A5A5u;
        ASSERT_EQ(VekGetTransmitDescriptorCountOnQueue(handle_, q, &count), VEK_SUCCESS) << c.head;
        EXPECT_EQ(count, c.free) << c.head;
    }
    EXPECT_TRUE(Logged("Invalid value read from head writeback: Head = 0x20, Descriptor count = 0x20\n"));
}

// The adapter's fabric-tag flag sets bit 28 of dword 3 in every descriptor
// a transmit path writes (one frame, loaded and started packets); without
// the flag the bit stays clear.
TEST_F(SwitchHostFramesTest, TheFabricTagFlagSetsBit28OfEachDescriptor) {
    Start();
    if (HasFatalFailure()) return;
    VEK_ADAPTER_STRUCTURE* adapter = VekGetAdapterStructure(handle_);
    ASSERT_NE(adapter, nullptr);
    std::vector<uint8_t> frame = TestFrame(96, 0x5C);
    for (BOOLEAN tagged : {FALSE, TRUE}) {
        SCOPED_TRACE(int{tagged});
        adapter->FabricTagEnabled = tagged;
        const uint32_t q = tagged ? 7 : 6;
        const uint64_t ring = Tx(q).RingPhysical;
        ASSERT_EQ(Send(q, frame), VEK_SUCCESS);
        uint32_t count = 2;
        ASSERT_EQ(VekTransmitPackets(handle_, q, frame.data(), 96, 96, &count), VEK_SUCCESS);
        ASSERT_EQ(count, 2u);
        for (uint32_t slot = 0; slot < 3; ++slot) {
            const uint64_t dword3 = machine().physical->Read(ring + 16ull * slot + 12, 4);
            EXPECT_EQ(dword3 & 0x10000000u, tagged ? 0x10000000u : 0u) << slot;
        }
    }
    adapter->FabricTagEnabled = FALSE;
}

// A descriptor handed over without data goes into the ring as it is, and
// the tail moves past it; no descriptor at all is refused.
TEST_F(SwitchHostFramesTest, ADescriptorWithoutDataGoesIntoTheRingAsItIs) {
    Start();
    if (HasFatalFailure()) return;
    const uint32_t q = 5;
    const VEK_DRELL_TX_QUEUE before = Tx(q);
    const uint32_t descriptor[4] = {0, 0, 0x00A50000u, 0x64000000u};
    ASSERT_EQ(VekTransmitDescriptorOnQueue(handle_, q, const_cast<uint32_t*>(descriptor)), VEK_SUCCESS) << Log();
    // Bit 31 of dword 3 is the device's done bit, set once it took the slot.
    for (uint32_t d = 0; d < 4; ++d) {
        const uint64_t seen = machine().physical->Read(before.RingPhysical + 16ull * before.NextIndex + 4 * d, 4);
        EXPECT_EQ(d == 3 ? seen & 0x7FFFFFFFu : seen, descriptor[d]) << d;
    }
    const VEK_DRELL_TX_QUEUE after = Tx(q);
    EXPECT_EQ(after.NextIndex, (before.NextIndex + 1) % before.DescriptorCount);
    EXPECT_EQ(Register(after.TailRegister), after.NextIndex);
    EXPECT_EQ(VekTransmitDescriptorOnQueue(handle_, q, nullptr), 1u);
}

TEST_F(SwitchHostFramesTest, ConfirmWaitsForTheDoneDescriptorAndGivesItsBufferBack) {
    Start();
    if (HasFatalFailure()) return;
    std::vector<uint8_t> frame = TestFrame(80, 0x19);
    const uint32_t free_before = _VekGetFreeTransmitBufferCount(handle_);
    EXPECT_EQ(_VekDrellTransmitDataOnQueueAndConfirm(handle_, 3, frame.data(), 80, 0, nullptr), kTxTimeout);
    EXPECT_EQ(_VekGetFreeTransmitBufferCount(handle_), free_before - 1);
    EXPECT_EQ(VekTransmitDataOnQueueAndConfirm(handle_, 3, frame.data(), 80, 10, nullptr), VEK_SUCCESS);
    EXPECT_EQ(_VekGetFreeTransmitBufferCount(handle_), free_before - 1);
    EXPECT_EQ(Tx(3).BufferIndex[1], -1);
    ASSERT_EQ(VekSetResourceCalculationMethod(handle_, 4, TRUE), VEK_SUCCESS);
    uint32_t words[4] = {0, 0, 0, 0x64000000u};
    EXPECT_EQ(VekTransmitDataAndDescOnQueueAndConfirm(handle_, 3, frame.data(), 80, 10, nullptr, words), VEK_SUCCESS);
}

TEST_F(SwitchHostFramesTest, ADescriptorNeverDoneTimesTheConfirmOut) {
    Start("tx-never-done");
    if (HasFatalFailure()) return;
    std::vector<uint8_t> frame = TestFrame(80, 0x23);
    for (uint32_t method : {1u, 4u}) {
        ASSERT_EQ(VekSetResourceCalculationMethod(handle_, method, TRUE), VEK_SUCCESS);
        EXPECT_EQ(VekTransmitDataOnQueueAndConfirm(handle_, 0, frame.data(), 80, 20, nullptr), kTxTimeout) << method;
    }
    EXPECT_EQ(Device().queue_counts.sent, 2u);
}

TEST_F(SwitchHostFramesTest, LoadedPacketsLeaveTogetherWhenStarted) {
    Start();
    if (HasFatalFailure()) return;
    std::vector<uint8_t> packets;
    for (uint8_t seed : {0x15, 0x2A, 0x3F}) {
        const std::vector<uint8_t> one = TestFrame(100, seed);
        packets.insert(packets.end(), one.begin(), one.end());
    }
    uint32_t count = 5;
    ASSERT_EQ(VekLoadPackets(handle_, 0, packets.data(), 300, 100, &count), VEK_SUCCESS);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(Device().queue_counts.sent, 0u);
    count = 5;
    ASSERT_EQ(VekTransmitPackets(handle_, 0, nullptr, 0, 100, &count), VEK_SUCCESS);
    EXPECT_EQ(count, 5u);
    for (uint32_t i = 0; i < 5; ++i) {
        const testing_support::Received got = Take(0);
        ASSERT_EQ(got.status, VEK_SUCCESS) << i;
        EXPECT_EQ(got.data, TestFrame(100, std::vector<uint8_t>{0x15, 0x2A, 0x3F}[i % 3])) << i;
    }
    // A packet longer than a pool buffer is refused before anything is copied.
    std::vector<uint8_t> big(2 * 15361, 0x5C);
    count = 1;
    EXPECT_EQ(_VekDrellLoadPackets(handle_, 0, big.data(), 2 * 15361, 15361, &count), 0xC86A2022u);
}

// The receive word: 1 with the gate bit, the hash type << 23 with the hash
// kept, 0x40 and 0x20 for checksum errors, the tag << 16; small packets
// deliver their header alone, cut to the caller's buffer.
TEST_F(SwitchHostFramesTest, ReceiveFlagsSmallPacketsAndTags) {
    Start();
    if (HasFatalFailure()) return;
    VekSetDebugPrintMask(0x20);
    // A 14-byte frame is delivered and logged as too small.
    ASSERT_EQ(Send(0, TestFrame(14, 0x61)), VEK_SUCCESS);
    testing_support::Received got = Take(0);
    ASSERT_EQ(got.status, VEK_SUCCESS);
    EXPECT_EQ(got.data, TestFrame(14, 0x61));
    EXPECT_TRUE(Logged("Error: too small packet received (length = 14)"));

    // A looped frame travels on the VLAN its descriptor gave, whatever tag
    // its own bytes carry: the word reports that VLAN and the bytes come
    // back as sent; a frame given no VLAN reports none.
    std::vector<uint8_t> tagged = TestFrame(80, 0x71);
    tagged[12] = 0x81;
    tagged[13] = 0x00;
    tagged[14] = 0x30;
    tagged[15] = 0x4C;
    ASSERT_EQ(Send(0, tagged, 0x202Bu << 16 | 0x5u), VEK_SUCCESS);
    got = Take(0);
    ASSERT_EQ(got.status, VEK_SUCCESS);
    EXPECT_EQ(got.word, 0x202Bu << 16 | 1u);
    EXPECT_EQ(got.data, tagged);
    ASSERT_EQ(Send(0, tagged, 0x5u), VEK_SUCCESS);
    got = Take(0);
    ASSERT_EQ(got.status, VEK_SUCCESS);
    EXPECT_EQ(got.word, 1u);
    // Refused by the VLAN table: the frame is dropped.
    ASSERT_EQ(VekWriteMacRegister32(handle_, DRELL_VLAN_TABLE(0x02B / 32), 0), VEK_SUCCESS);
    ASSERT_EQ(Send(0, tagged, 0x202Bu << 16 | 0x5u), VEK_SUCCESS);
    EXPECT_EQ(Take(0).status, VEK_RESOURCE_UNAVAILABLE);
    EXPECT_EQ(Device().queue_counts.vlan_refused, 1u);

    // Hash type and value, each status bit with a flag on its own, and the
    // gate (status bit 1): written straight into the next descriptor's
    // write-back. Expected words from the receive flags' rules: 0x100000
    // for bit 13, 0x400000 for bit 10, 0x40 for bit 15 or 12, 0x20 for bit
    // 11 or 14, the hash type << 23.
    struct Case {
        uint32_t dword0, hash, status;
        uint32_t word;
    };
    for (const Case c : {Case{0x00000002u, 0x19D908AFu, 0x0003u, 1u | 2u << 23},
                         Case{0x00000005u, 0x2FE5E854u, 0xC003u, 1u | 5u << 23 | 0x40u | 0x20u},
                         Case{0x0000000Fu, 0x6A7B8C9Du, 0x0003u, 1u | 0xFu << 23},
                         Case{0x00000000u, 0x11223344u, 0x8003u, 1u | 0x40u},
                         Case{0x00000000u, 0x11223344u, 0x1003u, 1u | 0x40u},
                         Case{0x00000000u, 0x11223344u, 0x4003u, 1u | 0x20u},
                         Case{0x00000000u, 0x11223344u, 0x0803u, 1u | 0x20u},
                         Case{0x00000000u, 0x11223344u, 0x2003u, 1u | 0x100000u},
                         Case{0x00000000u, 0x11223344u, 0x0403u, 1u | 0x400000u},
                         Case{0x00000000u, 0x11223344u, 0x03FBu, 1u},
                         Case{0x00000001u, 0x5C2B394Au, 0x2401u, 0u},
                         Case{0x00000003u, 0x5C2B394Au, 0xFC01u, 0u}}) {
        ASSERT_EQ(Send(0, TestFrame(64, 0x33)), VEK_SUCCESS);
        const uint64_t slot = NextRxSlot();
        machine().physical->Write(slot, 4, c.dword0);
        machine().physical->Write(slot + 4, 4, c.hash);
        machine().physical->Write(slot + 8, 2, c.status);
        handle_->LastRssHash = 0xA5A5A5A5u;
        got = Take(0);
        ASSERT_EQ(got.status, VEK_SUCCESS);
        EXPECT_EQ(got.word, c.word) << std::hex << c.status;
        EXPECT_EQ(handle_->LastRssHash, (c.status & 2u) != 0 && (c.dword0 & 0xFu) != 0 ? c.hash : 0xA5A5A5A5u);
    }

    // A short TCP frame lands whole in the header part: reported small,
    // with its whole length as the header length.
    const std::vector<uint8_t> short_frame = TcpFrame(0x0A010203, 0x0A040506, 1000, 2000, 4);
    ASSERT_EQ(Send(0, short_frame, 0x10), VEK_SUCCESS);  // as it stands, no checksums inserted
    uint8_t descriptor[32];
    std::memset(descriptor, 0xA5, sizeof(descriptor));
    uint32_t length = 200, word = 0;
    std::vector<uint8_t> buffer(200, 0x5A);
    ASSERT_EQ(VekReceiveDataAndDescriptorOnQueue(handle_, 0, buffer.data(), &length, &word, descriptor), VEK_SUCCESS);
    EXPECT_EQ(descriptor[3] & 0x80u, 0x80u);
    EXPECT_EQ((descriptor[2] | descriptor[3] << 8) >> 5 & 0x3FFu, 58u);
    ASSERT_EQ(length, 58u);
    EXPECT_EQ(std::memcmp(buffer.data(), short_frame.data(), 58), 0);
    EXPECT_TRUE(Logged("Length of the small packet = 58"));
    // A small-packet descriptor delivers its header length alone, cut to
    // the caller's buffer.
    for (const uint32_t capacity : {200u, 30u}) {
        const std::vector<uint8_t> frame = TestFrame(120, 0x52);
        ASSERT_EQ(Send(0, frame), VEK_SUCCESS);
        machine().physical->Write(NextRxSlot(), 4, 0x80000000u | 40u << 21);
        got = Take(0, capacity);
        ASSERT_EQ(got.status, VEK_SUCCESS);
        const std::vector<uint8_t> expected(frame.begin(), frame.begin() + (capacity < 40 ? capacity : 40));
        EXPECT_EQ(got.data, expected) << capacity;
    }
}

// With RSS on and the identity redirection table, the first row of the RSS
// test table lands on the queue its hash picks.
TEST_F(SwitchHostFramesTest, RssStreersAFrameToTheQueueItsHashSelects) {
    Start();
    if (HasFatalFailure()) return;
    ASSERT_EQ(_VekDrellConfigureRss(handle_, TRUE), VEK_SUCCESS);
    ASSERT_EQ(Device().Peek(DRELL_RSS_CONTROL), 0x33u);
    const uint32_t queue = 0x19D908AFu & 0x7F;
    ASSERT_EQ(VekSetCurrentRxQueue(handle_, queue), VEK_SUCCESS);
    EXPECT_TRUE(VekIsQueueEnabled(handle_, queue, FALSE));
    // 66.9.149.187:2749 to 161.142.100.80:1766.
    const std::vector<uint8_t> frame = TcpFrame(0x420995BB, 0xA18E6450, 2749, 1766, 40);
    ASSERT_EQ(Send(0, frame), VEK_SUCCESS);
    EXPECT_EQ(Take(0).status, VEK_RESOURCE_UNAVAILABLE);
    const testing_support::Received got = Take(queue);
    ASSERT_EQ(got.status, VEK_SUCCESS);
    EXPECT_EQ(got.word, 1u | 1u << 23);
    EXPECT_EQ(handle_->LastRssHash, 0x19D908AFu);
    EXPECT_EQ(Device().Peek(0x400Au + 64u * queue), 1u);
}

// The looped TCP frame carries the checksums an independent calculation
// gives; without insertion (flag bit 4) the receive side reports both
// wrong. Segmentation cuts it by the MSS.
TEST_F(SwitchHostFramesTest, ChecksumInsertionAndSegmentation) {
    Start();
    if (HasFatalFailure()) return;
    const std::vector<uint8_t> frame = TcpFrame(0xC0A80101, 0xC0A80202, 0x1234, 0x5678, 301);
    VEK_PACKET_CONTEXT context = {};
    context.HeaderFlags = 0x12;
    context.MacHeaderLength = 14;
    context.IpHeaderLength = 20;
    context.L4HeaderLength = 20;
    context.MaximumSegmentSize = 100;
    ASSERT_EQ(VekUpdatePacketContextInfo(handle_, &context), VEK_SUCCESS);
    handle_->CurrentOffloadMode = 0x5;
    ASSERT_EQ(Send(0, frame), VEK_SUCCESS);
    testing_support::Received got = Take(0);
    ASSERT_EQ(got.status, VEK_SUCCESS);
    uint16_t ip_checksum = 0, tcp_checksum = 0;
    ExpectedChecksums(frame, &ip_checksum, &tcp_checksum);
    EXPECT_NE(tcp_checksum, 0u);
    EXPECT_EQ(Word(got.data, 24), ip_checksum);
    EXPECT_EQ(Word(got.data, 50), tcp_checksum);
    EXPECT_EQ(got.word, 1u);
    handle_->CurrentOffloadMode = 0;
    ASSERT_EQ(Send(0, frame, 0x10), VEK_SUCCESS);
    got = Take(0);
    ASSERT_EQ(got.status, VEK_SUCCESS);
    EXPECT_EQ(got.data, frame);
    EXPECT_EQ(got.word, 1u | 0x40u | 0x20u);

    handle_->CurrentOffloadMode = 0x2000;
    ASSERT_EQ(Send(0, frame), VEK_SUCCESS);
    for (uint32_t i = 0; i < 4; ++i) {
        got = Take(0);
        ASSERT_EQ(got.status, VEK_SUCCESS) << i;
        const size_t payload = i < 3 ? 100 : 1;
        ASSERT_EQ(got.data.size(), 54 + payload) << i;
        EXPECT_EQ(std::memcmp(got.data.data() + 54, frame.data() + 54 + 100 * i, payload), 0) << i;
        EXPECT_EQ(Word(got.data, 18), 0x1234u + i);
        EXPECT_EQ(Word(got.data, 40), 0x0C0Du + 100 * i);
        EXPECT_EQ(got.data[47], i < 3 ? 0x10 : 0x19) << i;
        ExpectedChecksums(got.data, &ip_checksum, &tcp_checksum);
        EXPECT_EQ(Word(got.data, 50), tcp_checksum) << i;
        EXPECT_EQ(got.word, 1u) << i;
    }
    EXPECT_EQ(Take(0).status, VEK_RESOURCE_UNAVAILABLE);
}

// The device checks an arriving IPv4 frame's header checksum and its TCP
// checksum on its own; a frame damaged in one field reports that error
// alone (0x40 the IPv4 header, 0x20 the TCP checksum), in both fields both.
TEST_F(SwitchHostFramesTest, EachChecksumErrorTheDeviceFindsIsReportedOnItsOwn) {
    Start();
    if (HasFatalFailure()) return;
    const std::vector<uint8_t> frame = TcpFrame(0xC0A80101, 0xC0A80202, 0x1234, 0x5678, 40);
    VEK_PACKET_CONTEXT context = {};
    context.HeaderFlags = 0x12;
    context.MacHeaderLength = 14;
    context.IpHeaderLength = 20;
    context.L4HeaderLength = 20;
    ASSERT_EQ(VekUpdatePacketContextInfo(handle_, &context), VEK_SUCCESS);
    handle_->CurrentOffloadMode = 0x5;
    struct Case {
        bool ip, l4;
        uint32_t word;
    };
    for (const Case c : {Case{false, false, 1u}, Case{true, false, 1u | 0x40u}, Case{false, true, 1u | 0x20u},
                         Case{true, true, 1u | 0x40u | 0x20u}}) {
        Device().faults.rx_ip_checksum_damaged = c.ip;
        Device().faults.rx_l4_checksum_damaged = c.l4;
        ASSERT_EQ(Send(0, frame), VEK_SUCCESS);
        const testing_support::Received got = Take(0);
        ASSERT_EQ(got.status, VEK_SUCCESS);
        EXPECT_EQ(got.word, c.word) << c.ip << c.l4;
        // The damage is one bit of the field it names.
        uint16_t ip_checksum = 0, tcp_checksum = 0;
        ExpectedChecksums(frame, &ip_checksum, &tcp_checksum);
        EXPECT_EQ(Word(got.data, 24), static_cast<uint16_t>(ip_checksum ^ (c.ip ? 1 : 0)));
        EXPECT_EQ(Word(got.data, 50), static_cast<uint16_t>(tcp_checksum ^ (c.l4 ? 1 : 0)));
    }
}

TEST_F(SwitchHostFramesTest, CurrentQueuesUnitsAndTheSmallOperations) {
    Start();
    if (HasFatalFailure()) return;
    EXPECT_EQ(VekSetCurrentTxQueue(handle_, 128), 1u);
    EXPECT_EQ(VekSetCurrentRxQueue(handle_, 128), VEK_INVALID_ADAPTER_HANDLE);
    ASSERT_EQ(VekSetCurrentRxQueue(handle_, 6), VEK_SUCCESS);
    EXPECT_EQ(VekGetCurrentRxQueue(handle_), 6u);
    uint32_t amount = 0;
    ASSERT_EQ(VekGetRxResourceAllocationAmount(handle_, &amount), VEK_SUCCESS);
    EXPECT_EQ(amount, 128u);
    VEK_DRELL_RX_QUEUE rx;
    std::memset(&rx, 0xA5, sizeof(rx));
    ASSERT_EQ(VekGetRxControlStructure(handle_, &rx), VEK_SUCCESS);
    EXPECT_EQ(rx.HeadRegister, 0x4004u + 64u * 6);
    // Nothing waits on a fresh queue; one frame looped from transmit queue 6.
    uint32_t ready = 0xA5A5A5A5u;
    ASSERT_EQ(VekGetReceiveResourceCountOnQueue(handle_, 6, &ready), VEK_SUCCESS);
    EXPECT_EQ(ready, 0u);
    ASSERT_EQ(VekSetCurrentTxQueue(handle_, 6), VEK_SUCCESS);
    VEK_DRELL_TX_QUEUE tx;
    std::memset(&tx, 0xA5, sizeof(tx));
    ASSERT_EQ(VekGetTxControlStructure(handle_, &tx), VEK_SUCCESS);
    EXPECT_EQ(tx.HeadRegister, 0x8004u + 64u * 6);
    ASSERT_EQ(Send(6, TestFrame(60, 0x44)), VEK_SUCCESS);
    // Every receive method: the default and head/tail math read the
    // registers, descriptor write-back walks the done bits.
    for (uint32_t method : {0u, 1u, 2u}) {
        ASSERT_EQ(VekSetResourceCalculationMethod(handle_, method, FALSE), VEK_SUCCESS);
        ASSERT_EQ(VekGetReceiveResourceCountOnQueue(handle_, 6, &ready), VEK_SUCCESS);
        EXPECT_EQ(ready, 1u) << method;
    }
    // A done bit the registers do not show: only the walk counts it.
    const uint64_t next_slot = NextRxSlot(6) + 32;
    machine().physical->Write(next_slot + 8, 2, 0x0003);
    for (uint32_t method : {0u, 1u, 2u}) {
        ASSERT_EQ(VekSetResourceCalculationMethod(handle_, method, FALSE), VEK_SUCCESS);
        ASSERT_EQ(VekGetReceiveResourceCountOnQueue(handle_, 6, &ready), VEK_SUCCESS);
        EXPECT_EQ(ready, method == 1 ? 2u : 1u) << method;
    }
    machine().physical->Write(next_slot + 8, 2, 0);
    ASSERT_EQ(VekSetResourceCalculationMethod(handle_, 0, FALSE), VEK_SUCCESS);
    ASSERT_EQ(Take(6).status, VEK_SUCCESS);
    ASSERT_EQ(VekGetReceiveResourceCountOnQueue(handle_, 6, &ready), VEK_SUCCESS);
    EXPECT_EQ(ready, 0u);

    ASSERT_EQ(VekSetTransmitUnit(handle_, FALSE), VEK_SUCCESS);
    EXPECT_FALSE(VekIsQueueEnabled(handle_, 6, TRUE));
    EXPECT_EQ(Device().Peek(DRELL_DATA_PATH_CONTROL) & 0x1u, 0u);
    ASSERT_EQ(VekSetTransmitUnit(handle_, TRUE), VEK_SUCCESS);
    EXPECT_TRUE(VekIsQueueEnabled(handle_, 6, TRUE));
    EXPECT_FALSE(VekIsQueueEnabled(handle_, 7, TRUE));
    ASSERT_EQ(VekSetReceiveUnit(handle_, FALSE), VEK_SUCCESS);
    EXPECT_EQ(Device().Peek(DRELL_DATA_PATH_CONTROL) & 0x10u, 0u);
    ASSERT_EQ(VekSetReceiveUnit(handle_, TRUE), VEK_SUCCESS);
    EXPECT_TRUE(VekIsQueueEnabled(handle_, 6, FALSE));
    EXPECT_EQ(Device().Peek(0x4005u + 64u * 6), 127u);

    uint32_t size = 0;
    ASSERT_EQ(VekGetMaxPacketSize(handle_, &size), VEK_SUCCESS);
    EXPECT_EQ(size, 15360u);
    uint8_t mac[6] = {};
    EXPECT_EQ(VekSetMacAddress(handle_, 0, mac), VEK_NOT_IMPLEMENTED);
    EXPECT_EQ(VekSetStoreBadPacket(handle_, TRUE), VEK_NOT_IMPLEMENTED);
    EXPECT_EQ(VekGetHwStatFailures(handle_), 0u);
}

// The lock-step engine over the queues in turn: each frame leaves on the next
// transmit queue and, through a redirection table of zeros, comes back on
// receive queue 0.
TEST_F(SwitchHostFramesTest, TheLockStepEngineExchangesAHundredFramesOverRotatingQueues) {
    Boot(SwitchLine(1, "mac=001b21a01400"));
    DAKT_ADAPTER_NODE* list = nullptr;
    ASSERT_EQ(testing_support::ListDiagnosticsAdapters(DAKT_LIST_SUPPORTED_DEVICES, &list), VEK_SUCCESS);
    DAKT_ADAPTER_NODE* node = DaktGetAdapterNode(list, 0);
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(DaktInitializeAdapter(kOpenFull, node), VEK_SUCCESS);
    VEK_ADAPTER_HANDLE handle = node->AdapterHandle;
    // The open leaves the adapter stopped: the start builds every queue.
    ASSERT_EQ(VekStartAdapter(handle), VEK_SUCCESS);
    EXPECT_EQ(handle->TransmitBufferPool.Count, 128u);
    ASSERT_EQ(VekWriteMacRegister32(handle, 1, DRELL_SWITCH_LOOPBACK), VEK_SUCCESS);
    ASSERT_EQ(_VekDrellConfigureRss(handle, TRUE), VEK_SUCCESS);
    for (uint32_t r = 0; r < 32; ++r) ASSERT_EQ(VekWriteMacRegister32(handle, DRELL_RSS_TABLE(r), 0), VEK_SUCCESS);
    DAKT_TXRX_PARAMETERS* parameters = DaktAllocateTxrxParameters(1);
    ASSERT_NE(parameters, nullptr);
    parameters->PacketsToSend = 100;
    parameters->PacketSize = 200;
    parameters->VerifyReceiveData = 1;
    parameters->IgnoreLinkStatus = 1;
    parameters->TxQueueNumber = 0xFFFFFFFFu;
    DAKT_STOP stop = 0;
    const VEK_STATUS result =
        _DaktGenericTestTransmitAndReceiveLockStep(node, parameters, node->StationAddress, 0, nullptr, &stop);
    _VekFreeMemory(parameters, "test", __LINE__);
    EXPECT_EQ(result, VEK_SUCCESS);
    EXPECT_EQ(node->Statistics.PacketsReceived, 100u);
    EXPECT_EQ(node->Statistics.DataCompareFailures, 0u);
    uint32_t queues_used = 0;
    for (uint32_t q = 0; q < 128; ++q) {
        const uint32_t sent = Device().Peek(0x8009u + 64u * q);
        EXPECT_LE(sent, 1u) << q;
        queues_used += sent;
    }
    EXPECT_EQ(queues_used, 100u);
    DaktFreeAdapterList(&list);
}

// The per-queue counters the model keeps are credited to the queue's
// statistics while its owner stays; a reset rebuilds the queues; frames the
// wire loses or corrupts show on the receive side.
TEST_F(SwitchHostFramesTest, QueueCountersResetAndWireFaults) {
    Start();
    if (HasFatalFailure()) return;
    ASSERT_EQ(VekUpdateTxRxStatistics(handle_, TRUE, TRUE), VEK_SUCCESS);  // takes the bases
    for (size_t length : {60u, 77u, 94u}) {
        ASSERT_EQ(Send(0, TestFrame(length, 0x27)), VEK_SUCCESS);
        ASSERT_EQ(Take(0).status, VEK_SUCCESS);
    }
    ASSERT_EQ(VekUpdateTxRxStatistics(handle_, TRUE, TRUE), VEK_SUCCESS);
    const drell_hw_stats_q& counted = Block().HwStats.q[0];
    EXPECT_EQ(counted.tx_packets.count, 3u);
    EXPECT_EQ(counted.tx_bytes.count, 231u);
    EXPECT_EQ(counted.rx_packets.count, 3u);
    EXPECT_EQ(counted.rx_bytes.count, 231u);

    ASSERT_EQ(VekResetAdapter(handle_), VEK_SUCCESS);
    ASSERT_EQ(VekWriteMacRegister32(handle_, 1, DRELL_SWITCH_LOOPBACK), VEK_SUCCESS);
    EXPECT_EQ(Tx(0).NextIndex, 0u);
    const std::vector<uint8_t> frame = TestFrame(70, 0x3B);
    ASSERT_EQ(Send(0, frame), VEK_SUCCESS);
    EXPECT_EQ(Take(0).data, frame);

    Device().port.drop_next = 1;
    ASSERT_EQ(Send(0, frame), VEK_SUCCESS);
    EXPECT_EQ(Take(0).status, VEK_RESOURCE_UNAVAILABLE);
    Device().port.corrupt_next = 1;
    ASSERT_EQ(Send(0, frame), VEK_SUCCESS);
    const testing_support::Received got = Take(0);
    ASSERT_EQ(got.status, VEK_SUCCESS);
    EXPECT_EQ(got.data.size(), frame.size());
    EXPECT_NE(got.data, frame);
}

TEST_F(SwitchHostFramesTest, TheMacAddressComesFromThePepsNvmEntry) {
    Boot(SwitchLine(1, "bar4-access mac=001b21a01400 pep=12"));
    ASSERT_EQ(Open(1, 0x40000000u), VEK_SUCCESS);
    // PEP 12's entry: module 23 (at 0x1000) + 8 x 12 + 8.
    std::vector<uint8_t>& flash = Device().flash()->contents();
    const uint8_t entry[8] = {0x9C, 0x3D, 0x4E, 0x5F, 0x0A, 0x1B, 0x2C, 0x8D};
    std::memcpy(&flash[0x1000 + 8 * 12 + 8], entry, sizeof(entry));
    uint8_t mac[6];
    std::memset(mac, 0xA5, sizeof(mac));
    ASSERT_EQ(VekReadMacAddressFromEeprom(handle_, 0, mac), VEK_SUCCESS);
    const uint8_t expected[6] = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
    EXPECT_EQ(std::memcmp(mac, expected, sizeof(mac)), 0);
}

TEST_F(SwitchHostFramesTest, WithoutAPepNumberTheNvmIsNotRead) {
    Boot(SwitchLine(1, "bar4-access mac=001b21a01400 vpd=none"));
    ASSERT_EQ(Open(1, 0x40000000u), VEK_SUCCESS);
    ASSERT_EQ(Block().PepNumber, DRELL_PEP_UNKNOWN);
    const size_t transactions = Device().spi_transactions.size();
    uint8_t mac[6] = {};
    EXPECT_EQ(VekReadMacAddressFromEeprom(handle_, 0, mac), 0xC86A2052u);
    EXPECT_EQ(Device().spi_transactions.size(), transactions);
}

}  // namespace
}  // namespace switchhost_test
