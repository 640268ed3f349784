// The far station's IEEE 1588 roles and its bridge frame. Frames on the
// wire arrive at once, so a wire delay is folded into the stamps: a master
// dates its Sync the delay earlier than it leaves and its Delay_Req arrival
// the delay later, and a slave does the same from its side.
#include <cstring>

#include "devices/ring/peer_station.h"

namespace sim::ring {

namespace {

// Plays either end of a clock synchronisation over frames and works out a slave's offset from its
// master. A master sends Sync and Follow_Up on each run of SendSync and answers a Delay_Req; a
// slave notes when the Sync arrived, replies to the Follow_Up with a Delay_Req and finishes the
// calculation when the answer comes. Both keep their stamps in ptp_exchanges, matched by sequence
// number. ReceivePtp has PeerPtpLayout check the frame before the message is read. The bridge
// frame at the end is independent of all this.
constexpr uint16_t kPeerPtpEtherType = 0x88F7;
constexpr uint8_t kPeerSync = 0;
constexpr uint8_t kPeerDelayRequest = 1;
constexpr uint8_t kPeerFollowUp = 8;
constexpr uint8_t kPeerDelayResponse = 9;
constexpr size_t kPeerPtpHeader = 34;
constexpr size_t kPeerIpHeader = 20;
constexpr size_t kPeerTcpHeader = 20;
constexpr uint8_t kBridgeGroup[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x00};

// Where the PTP header and the message body start; false for a frame that
// is no PTP frame or too short to carry its stamp.
bool PeerPtpLayout(const Frame& frame, size_t* header, size_t* body) {
    if (frame.size() < 14) return false;
    size_t link = 14;
    uint16_t type = static_cast<uint16_t>(frame[12] << 8 | frame[13]);
    if (type == 0x8100 && frame.size() >= 18) {
        link = 18;
        type = static_cast<uint16_t>(frame[16] << 8 | frame[17]);
    }
    if (type != kPeerPtpEtherType || frame.size() < link + kPeerPtpHeader + kPeerIpHeader) return false;
    *header = link;
    // The IP header follows the PTP header here. It and the TCP header each give their own length,
    // so the body can be found only after both are read.
    const size_t ip = link + kPeerPtpHeader;
    const size_t tcp = ip + (frame[ip] & 0x0F) * 4u;
    if (frame.size() < tcp + 13) return false;
    *body = tcp + (frame[tcp + 12] >> 4) * 4u;
    return frame.size() >= *body + 8;
}

// Stamps are least significant byte first, as PtpFrame writes them.
uint64_t PeerStamp(const Frame& frame, size_t at) {
    uint64_t stamp = 0;
    for (unsigned i = 0; i < 8; ++i) stamp |= static_cast<uint64_t>(frame[at + i]) << (8 * i);
    return stamp;
}

}  // namespace

// At a base of 1,000,000,000 units, a rate_ppb of 100 adds 100. A negative offset or drift wraps
// in the unsigned sum and so subtracts. With no clock set, only the offset remains.
uint64_t PeerStation::PtpTime() const {
    const uint64_t now = clock ? clock() : 0;
    const uint64_t base = now * ptp.units_per_ns;
    const int64_t drift = static_cast<int64_t>(static_cast<double>(base) * static_cast<double>(ptp.rate_ppb) / 1e9);
    return base + static_cast<uint64_t>(ptp.offset) + static_cast<uint64_t>(drift);
}

// Builds 14 + 34 + 20 + 20 + 8 = 96 bytes in the layout PeerPtpLayout parses. Fields not set
// below, the checksums included, stay zero.
Frame PeerStation::PtpFrame(const uint8_t destination[6], const uint8_t source[6], uint8_t type, uint16_t sequence,
                            uint64_t stamp) {
    const size_t ip = 14 + kPeerPtpHeader;
    const size_t tcp = ip + kPeerIpHeader;
    const size_t body = tcp + kPeerTcpHeader;
    Frame frame(body + 8, 0);
    std::memcpy(frame.data(), destination, 6);
    std::memcpy(frame.data() + 6, source, 6);
    frame[12] = kPeerPtpEtherType >> 8;
    frame[13] = kPeerPtpEtherType & 0xFF;
    frame[14] = type;
    frame[15] = 2;  // version
    frame[16] = 0;
    frame[17] = static_cast<uint8_t>(kPeerPtpHeader);
    frame[14 + 30] = static_cast<uint8_t>(sequence);
    frame[14 + 31] = static_cast<uint8_t>(sequence >> 8);
    const size_t ip_length = kPeerIpHeader + kPeerTcpHeader + 8;
    frame[ip] = 0x45;
    frame[ip + 2] = static_cast<uint8_t>(ip_length >> 8);
    frame[ip + 3] = static_cast<uint8_t>(ip_length);
    frame[ip + 8] = 64;  // time to live
    frame[ip + 9] = 6;   // TCP
    frame[tcp + 12] = 0x50;
    for (unsigned i = 0; i < 8; ++i) frame[body + i] = static_cast<uint8_t>(stamp >> (8 * i));
    return frame;
}

void PeerStation::StartPtpMaster(const uint8_t destination[6]) {
    ptp.role = Ptp::Role::kMaster;
    std::memcpy(ptp_destination, destination, 6);
    SendSync();
}

void PeerStation::SendSync() {
    // Ends the chain of scheduled runs once the station is no longer a master.
    if (ptp.role != Ptp::Role::kMaster) return;
    // The first Sync goes out without a jump; each later one is preceded by it.
    if (ptp.sequence != 0) ptp.offset += ptp.jump_each_sync;
    ++ptp.sequence;
    PtpExchange exchange;
    exchange.sequence = ptp.sequence;
    exchange.t1 = PtpTime() - ptp.path_delay;
    // Stored before the frames go out, because a Delay_Req can come back while Emit is still
    // running and its t4 is filed under this entry.
    ptp_exchanges.push_back(exchange);
    Emit(PtpFrame(ptp_destination, address_, kPeerSync, ptp.sequence, 0));
    if (!ptp.lose_follow_ups) Emit(PtpFrame(ptp_destination, address_, kPeerFollowUp, ptp.sequence, exchange.t1));
    if (schedule) schedule(ptp.sync_interval_ns, [this] { SendSync(); });
}

// True means the frame was a PTP frame, even when the current role ignored its message.
bool PeerStation::ReceivePtp(const Frame& frame) {
    size_t header = 0;
    size_t body = 0;
    if (ptp.role == Ptp::Role::kOff || !PeerPtpLayout(frame, &header, &body)) return false;
    const uint8_t type = frame[header] & 0x0F;
    const uint16_t sequence = static_cast<uint16_t>(frame[header + 30] | frame[header + 31] << 8);
    const uint8_t* source = frame.data() + 6;
    TakePtpMessage(frame, type, sequence, source, body);
    if (ptp_seen) ptp_seen(type);
    return true;
}

void PeerStation::TakePtpMessage(const Frame& frame, uint8_t type, uint16_t sequence, const uint8_t* source,
                                 size_t body) {
    if (ptp.role == Ptp::Role::kMaster) {
        if (type != kPeerDelayRequest) return;
        const uint64_t t4 = PtpTime() + ptp.path_delay;
        for (PtpExchange& exchange : ptp_exchanges) {
            if (exchange.sequence == sequence) exchange.t4 = t4;
        }
        Emit(PtpFrame(source, address_, kPeerDelayResponse, sequence, t4));
        return;
    }
    // The slave: Sync, Follow_Up, then its own Delay_Req and the answer.
    if (type == kPeerSync) {
        PtpExchange exchange;
        exchange.sequence = sequence;
        exchange.t2 = PtpTime() + ptp.path_delay;
        ptp_exchanges.push_back(exchange);
    } else if (!ptp_exchanges.empty() && ptp_exchanges.back().sequence == sequence) {
        PtpExchange& exchange = ptp_exchanges.back();
        // A t1 of 0 stands for no Follow_Up yet, so a repeated one sends no second Delay_Req. When
        // the Follow_Up is lost, the exchange stays unfinished and the next Sync opens another.
        if (type == kPeerFollowUp && exchange.t1 == 0) {
            exchange.t1 = PeerStamp(frame, body);
            // t3 has to be set before Emit, since the answer may arrive inside that call and is
            // reckoned from it.
            exchange.t3 = PtpTime() - ptp.path_delay;
            Emit(PtpFrame(source, address_, kPeerDelayRequest, sequence, 0));
        } else if (type == kPeerDelayResponse && exchange.t1 != 0 && exchange.t4 == 0) {
            exchange.t4 = PeerStamp(frame, body);
            // With t1 = 1000, t2 = 1150, t3 = 1200 and t4 = 1250, outward is 150 and inward 50, so
            // the delay is 100 and the offset 50: the slave is 50 ahead, which `adjust` takes off
            // its clock.
            const int64_t outward = static_cast<int64_t>(exchange.t2 - exchange.t1);
            const int64_t inward = static_cast<int64_t>(exchange.t4 - exchange.t3);
            exchange.delay = (outward + inward) / 2;
            exchange.offset = outward - exchange.delay;
            if (ptp.adjust) ptp.offset -= exchange.offset;
        }
    }
}

void PeerStation::SendBridgeFrame() {
    Frame frame(60, 0);
    std::memcpy(frame.data(), kBridgeGroup, 6);
    std::memcpy(frame.data() + 6, address_, 6);
    // The length counts from byte 14 and so ends at byte 52; the last 8 of the 60 bytes are
    // padding.
    frame[13] = 38;  // an 802.3 length: LLC and a configuration BPDU
    frame[14] = 0x42;
    frame[15] = 0x42;
    frame[16] = 0x03;
    frame[22] = 0x80;  // root priority
    std::memcpy(frame.data() + 23, address_, 6);
    Emit(std::move(frame));
}

}  // namespace sim::ring
