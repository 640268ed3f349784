// Which receive queue a frame reaches: the RSS hash through the redirection
// table, the pool of the receive address it matched, and both together; the
// hash type in the status word and the hash kept as the adapter's last one.
#include <algorithm>
#include <cstring>
#include <vector>

#include "txrx_fixture.h"
#include "vek_device.h"
#include "vek_settings.h"

namespace tengigabit_txrx_test {
namespace test_steering_cases {

constexpr uint32_t kRxcsum = 0x5000;
constexpr uint32_t kMrqc = 0x5818;
constexpr uint32_t kReta = 0x5C00;
constexpr uint32_t kRssKey = 0x5C80;
constexpr uint32_t kVfre = 0x51E0;
constexpr uint16_t kQ503 = 0x1563;
constexpr uint32_t kHashTypes = 0x00330000;  // TCP over IPv4, IPv4, IPv6, TCP over IPv6

const std::vector<uint8_t> kStation = {0x02, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5};

// An Ethernet frame of `ethertype` around `payload`, to `destination`.
std::vector<uint8_t> EtherFrame(uint16_t ethertype, const std::vector<uint8_t>& payload,
                                const std::vector<uint8_t>& destination) {
    std::vector<uint8_t> frame(destination);
    for (uint8_t b : {0x02, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E}) frame.push_back(b);
    frame.push_back(static_cast<uint8_t>(ethertype >> 8));
    frame.push_back(static_cast<uint8_t>(ethertype));
    frame.insert(frame.end(), payload.begin(), payload.end());
    frame.resize(std::max<size_t>(frame.size(), 60), 0x3C);
    return frame;
}

// Ports after the addresses: source then destination, most significant byte
// first; a TCP header of 20 bytes.
void PutPorts(std::vector<uint8_t>& packet, size_t at, uint16_t source, uint16_t destination) {
    packet[at] = static_cast<uint8_t>(source >> 8);
    packet[at + 1] = static_cast<uint8_t>(source);
    packet[at + 2] = static_cast<uint8_t>(destination >> 8);
    packet[at + 3] = static_cast<uint8_t>(destination);
    packet[at + 12] = 0x50;
}

std::vector<uint8_t> Ipv4Frame(uint32_t source, uint32_t destination, uint8_t protocol, uint16_t source_port,
                               uint16_t destination_port, const std::vector<uint8_t>& to) {
    std::vector<uint8_t> ip(40, 0);
    ip[0] = 0x45;
    ip[3] = 40;
    ip[8] = 64;
    ip[9] = protocol;
    for (int i = 0; i < 4; ++i) {
        ip[12 + i] = static_cast<uint8_t>(source >> (24 - 8 * i));
        ip[16 + i] = static_cast<uint8_t>(destination >> (24 - 8 * i));
    }
    PutPorts(ip, 20, source_port, destination_port);
    return EtherFrame(0x0800, ip, to);
}

std::vector<uint8_t> Ipv6Frame(const std::vector<uint8_t>& source, const std::vector<uint8_t>& destination,
                               uint8_t next, uint16_t source_port, uint16_t destination_port) {
    std::vector<uint8_t> ip(60, 0);
    ip[0] = 0x60;
    ip[5] = 20;
    ip[6] = next;
    ip[7] = 64;
    std::copy(source.begin(), source.end(), ip.begin() + 8);
    std::copy(destination.begin(), destination.end(), ip.begin() + 24);
    PutPorts(ip, 40, source_port, destination_port);
    return EtherFrame(0x86DD, ip, std::vector<uint8_t>(6, 0xFF));
}

class Steering : public TxRxTest {
protected:
    // Advanced write-back on queues 0 to `count` - 1, each with its ring.
    void OpenQueues(uint32_t count) {
        ASSERT_EQ(VekSetRxDescriptorType(handle_, 1), VEK_SUCCESS);
        for (uint32_t q = count; q-- > 0;) ASSERT_EQ(VekSetCurrentRxQueue(handle_, q), VEK_SUCCESS) << q;
    }

    void Write(uint32_t offset, uint32_t value) { ASSERT_EQ(VekWriteMacRegister32(handle_, offset, value), VEK_SUCCESS); }

    // The RSS registers as the adapter's RSS set-up leaves them, with the
    // redirection entry n naming queue (n + 1) mod 4, so that entry 0 is not
    // queue 0.
    void ProgramRss(uint32_t mode) {
        for (uint32_t i = 0; i < 10; ++i) {
            uint32_t word = 0;
            std::memcpy(&word, VekRssRandomKey + 4 * i, 4);
            Write(kRssKey + 4 * i, word);
        }
        for (uint32_t r = 0; r < 32; ++r) Write(kReta + 4 * r, 0x00030201u);
        Write(kMrqc, (Reg(kMrqc) & ~0xFu) | kHashTypes | mode);
        Write(kRxcsum, Reg(kRxcsum) | (1u << 13));
    }

    // kStation as receive address `entry`, valid.
    void PutStation(uint32_t entry) {
        uint32_t low = 0;
        std::memcpy(&low, kStation.data(), 4);
        Write(0x5400 + 8 * entry, low);
        Write(0x5404 + 8 * entry, 0x80000000u | kStation[4] | kStation[5] << 8);
    }

    static uint32_t RssQueue(uint32_t hash) { return ((hash & 0x7F) + 1) % 4; }

    // Every queue below `count` but `queue` is empty.
    void ExpectOnlyOn(uint32_t queue, uint32_t count) {
        for (uint32_t q = 0; q < count; ++q) {
            if (q == queue) continue;
            EXPECT_EQ(Receive(q).status, VEK_RESOURCE_UNAVAILABLE) << q;
        }
    }
};

// The published checks of the sample key, one of each hash type.
TEST_F(Steering, RssSpreadsFramesByTheirHash) {
    Start(kQ352);
    OpenQueues(4);
    ProgramRss(0x1);
    const std::vector<uint8_t> v6_source = {0x3F, 0xFE, 0x25, 0x01, 0x02, 0x00, 0x1F, 0xFF,
                                            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07};
    const std::vector<uint8_t> v6_destination = {0x3F, 0xFE, 0x25, 0x01, 0x02, 0x00, 0x00, 0x03,
                                                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01};
    const std::vector<uint8_t> broadcast(6, 0xFF);
    struct Case {
        std::vector<uint8_t> frame;
        uint32_t hash;
        uint32_t type;
    };
    const Case cases[] = {
        {Ipv4Frame(0x420995BB, 0xA18E6450, 6, 2794, 1766, broadcast), 0x51CCC178u, 1},
        {Ipv4Frame(0xC75C6F02, 0x41458C53, 17, 14230, 4739, broadcast), 0xD718262Au, 2},
        {Ipv6Frame(v6_source, v6_destination, 6, 2794, 1766), 0x40207D3Du, 3},
        {Ipv6Frame(v6_source, v6_destination, 17, 2794, 1766), 0x2CC18CD5u, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hash);
        handle_->LastRssHash = 0x5A5A5A5A;
        ASSERT_EQ(Send(c.frame), VEK_SUCCESS);
        const Received got = Receive(RssQueue(c.hash));
        ASSERT_EQ(got.status, VEK_SUCCESS);
        EXPECT_EQ(got.data, c.frame);
        EXPECT_EQ(got.word, 1u | c.type << 23);
        EXPECT_EQ(handle_->LastRssHash, c.hash);
        ExpectOnlyOn(RssQueue(c.hash), 4);
    }

    // A frame without addresses to hash stays on queue 0 and leaves the last
    // hash alone.
    handle_->LastRssHash = 0x5A5A5A5A;
    const std::vector<uint8_t> arp = EtherFrame(0x0806, std::vector<uint8_t>(28, 0x11), broadcast);
    ASSERT_EQ(Send(arp), VEK_SUCCESS);
    const Received got = Receive(0);
    ASSERT_EQ(got.status, VEK_SUCCESS);
    EXPECT_EQ(got.word, 1u);
    EXPECT_EQ(handle_->LastRssHash, 0x5A5A5A5Au);

    // The TCP type switched off: the same TCP frame is hashed by its
    // addresses alone.
    Write(kMrqc, Reg(kMrqc) & ~(1u << 16));
    ASSERT_EQ(Send(cases[0].frame), VEK_SUCCESS);
    const Received addresses = Receive(RssQueue(0x323E8FC2u));
    ASSERT_EQ(addresses.status, VEK_SUCCESS);
    EXPECT_EQ(addresses.word, 1u | 2u << 23);
    EXPECT_EQ(handle_->LastRssHash, 0x323E8FC2u);
}

// The Q503 parts take nine bits of the hash: entry 0x178 of 512 lies in the
// upper table.
TEST_F(Steering, Q503PartsRedirectByNineBits) {
    Start(kQ503);
    OpenQueues(4);
    ProgramRss(0x1);
    Write(0xEE00 + 4 * (0x178 / 4), 0x02020203u);
    const std::vector<uint8_t> frame = Ipv4Frame(0x420995BB, 0xA18E6450, 6, 2794, 1766, std::vector<uint8_t>(6, 0xFF));
    ASSERT_EQ(Send(frame), VEK_SUCCESS);
    const Received got = Receive(3);
    ASSERT_EQ(got.status, VEK_SUCCESS);
    EXPECT_EQ(got.data, frame);
    ExpectOnlyOn(3, 4);
}

// A Q351 reports neither the RSS type nor the hash, whatever the device
// wrote back.
TEST_F(Steering, Q351KeepsNoRssHash) {
    Start(kQ351);
    OpenQueues(4);
    ProgramRss(0x1);
    handle_->LastRssHash = 0x5A5A5A5A;
    const std::vector<uint8_t> frame = Ipv4Frame(0x420995BB, 0xA18E6450, 6, 2794, 1766, std::vector<uint8_t>(6, 0xFF));
    ASSERT_EQ(Send(frame), VEK_SUCCESS);
    const Received got = Receive(RssQueue(0x51CCC178u));
    ASSERT_EQ(got.status, VEK_SUCCESS);
    EXPECT_EQ(got.word, 1u);
    EXPECT_EQ(handle_->LastRssHash, 0x5A5A5A5Au);
}

// Classification puts receive address i into pool i mod 64; pool p receives
// on queue 2p, and only while its receive enable is set.
TEST_F(Steering, PoolsTakeTheFramesOfTheirAddresses) {
    Start(kQ352);
    OpenQueues(11);
    PutStation(5);
    ASSERT_EQ(VekSetHwMacAddressPacketClassification(handle_, TRUE), VEK_SUCCESS);
    EXPECT_EQ(Reg(kMrqc) & 0xF, 0x8u);

    const std::vector<uint8_t> to_station = Frame(60, 0x21, -1, kStation);
    ASSERT_EQ(Send(to_station), VEK_SUCCESS);
    EXPECT_EQ(Receive(10).data, to_station);
    ExpectOnlyOn(10, 11);

    // A broadcast matches no address: the default pool 0.
    ASSERT_EQ(Send(Frame(60, 0x31)), VEK_SUCCESS);
    EXPECT_EQ(Receive(0).data, Frame(60, 0x31));

    Write(kVfre, ~(1u << 5));
    ASSERT_EQ(Send(Frame(60, 0x41, -1, kStation)), VEK_SUCCESS);
    ExpectOnlyOn(11, 11);

    ASSERT_EQ(VekSetHwMacAddressPacketClassification(handle_, FALSE), VEK_SUCCESS);
    ASSERT_EQ(Send(Frame(60, 0x51, -1, kStation)), VEK_SUCCESS);
    EXPECT_EQ(Receive(0).data, Frame(60, 0x51, -1, kStation));
}

// The Q351 names the pool in the receive address itself: entry 5 is pool 5,
// and pool p is queue p.
TEST_F(Steering, Q351PoolsAreQueues) {
    Start(kQ351);
    OpenQueues(6);
    PutStation(5);
    ASSERT_EQ(VekSetHwMacAddressPacketClassification(handle_, TRUE), VEK_SUCCESS);
    const std::vector<uint8_t> to_station = Frame(60, 0x61, -1, kStation);
    ASSERT_EQ(Send(to_station), VEK_SUCCESS);
    EXPECT_EQ(Receive(5).data, to_station);
    ExpectOnlyOn(5, 6);
    ASSERT_EQ(VekSetHwMacAddressPacketClassification(handle_, FALSE), VEK_SUCCESS);
    ASSERT_EQ(Send(to_station), VEK_SUCCESS);
    EXPECT_EQ(Receive(0).data, to_station);
}

// Two queues per pool with RSS: the pool's first queue plus the redirection
// entry modulo two.
TEST_F(Steering, RssSpreadsWithinThePool) {
    Start(kQ352);
    OpenQueues(12);
    VEK_QUPLEX_CONFIGURATION quplex = {};
    quplex.Enable = TRUE;
    quplex.QueuesPerPool = 2;
    ASSERT_EQ(VekSetQuplexConfiguration(handle_, &quplex), VEK_SUCCESS);
    PutStation(5);
    ProgramRss(0);
    ASSERT_EQ(VekSetHwMacAddressPacketClassification(handle_, TRUE), VEK_SUCCESS);
    EXPECT_EQ(Reg(kMrqc) & 0xF, 0xBu);

    const std::vector<uint8_t> frame = Ipv4Frame(0x420995BB, 0xA18E6450, 6, 2794, 1766, kStation);
    ASSERT_EQ(Send(frame), VEK_SUCCESS);
    const uint32_t queue = 2 * 5 + RssQueue(0x51CCC178u) % 2;
    const Received got = Receive(queue);
    ASSERT_EQ(got.status, VEK_SUCCESS);
    EXPECT_EQ(got.data, frame);
    EXPECT_EQ(handle_->LastRssHash, 0x51CCC178u);
    ExpectOnlyOn(queue, 12);
}

}  // namespace test_steering_cases
}  // namespace tengigabit_txrx_test
