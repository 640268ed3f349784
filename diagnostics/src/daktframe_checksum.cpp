// CRCs and Internet checksums of test frames. The routines read frames in
// network order and never past the length they are given; the insertion
// pass turns a built frame to network order for its sums (so that a sum over
// inner headers sees them as they go out), writes each result and turns the
// frame back.
#include <cstring>

#include "dakt.h"
#include "dakt_private.h"
#include "daktframe_bytes.h"

using dakt_frame::Big16;
using dakt_frame::FoldCarries;
using dakt_frame::Ipv4ChecksumAt;
using dakt_frame::PutBig16;
using dakt_frame::PutHost16;
using dakt_frame::PutHost32;

namespace {

constexpr uint32_t CrcEntry(uint32_t polynomial, uint32_t index) {
    uint32_t value = index;
    for (int bit = 0; bit < 8; ++bit) value = (value & 1) != 0 ? (value >> 1) ^ polynomial : value >> 1;
    return value;
}

#define DAKT_CRC_ROW4(p, i) CrcEntry(p, i), CrcEntry(p, (i) + 1), CrcEntry(p, (i) + 2), CrcEntry(p, (i) + 3)
#define DAKT_CRC_ROW16(p, i) \
    DAKT_CRC_ROW4(p, i), DAKT_CRC_ROW4(p, (i) + 4), DAKT_CRC_ROW4(p, (i) + 8), DAKT_CRC_ROW4(p, (i) + 12)
#define DAKT_CRC_ROW64(p, i) \
    DAKT_CRC_ROW16(p, i), DAKT_CRC_ROW16(p, (i) + 16), DAKT_CRC_ROW16(p, (i) + 32), DAKT_CRC_ROW16(p, (i) + 48)
#define DAKT_CRC_TABLE(p) \
    { DAKT_CRC_ROW64(p, 0u), DAKT_CRC_ROW64(p, 64u), DAKT_CRC_ROW64(p, 128u), DAKT_CRC_ROW64(p, 192u) }

constexpr uint32_t kReceivedCrcOffsetMask = DAKT_OFFLOAD_SIA_TAG | DAKT_OFFLOAD_CTSL2_TAG;

// Big-endian 16-bit words of data[0, length), an odd last byte as its value
// times 256; the word at `skip` (a checksum field, at an even offset) counts
// as zero.
uint32_t SumWords(const uint8_t* data, uint32_t length, uint32_t skip = 0xFFFFFFFFu) {
    if (skip % 2 != 0 || length < 2 || skip > length - 2) return dakt_frame::OnesComplementSum(data, length);
    return dakt_frame::OnesComplementSum(data, skip) +
           dakt_frame::OnesComplementSum(data + skip + 2, length - skip - 2);
}

// Where the IP header starts: behind a SIA or CTSL2 tag that carries it
// directly, else behind the link-layer header.
uint32_t IpOffset(DAKT_ADAPTER_NODE* node, const uint8_t* frame, uint32_t frame_length) {
    uint32_t tag = _DaktGetSwitchTagLength(node, kReceivedCrcOffsetMask);
    if (tag > 16) return tag;
    return _DaktGetLinkLayerHeaderLength(frame, frame_length, nullptr);
}

// The transport header of `wanted` type: its offset (0 when the walk finds
// another or none) and the innermost IP header.
uint32_t FindTransport(DAKT_ADAPTER_NODE* node, const uint8_t* frame, uint32_t frame_length, uint32_t wanted,
                       uint32_t* ip) {
    if (frame == nullptr) return 0;
    uint32_t type = 0;
    uint32_t offset = dakt_frame::WalkToTransport(frame, frame_length, IpOffset(node, frame, frame_length), &type,
                                                  _DaktGetSwitchTagLength(node, DAKT_OFFLOAD_CTSL3_TAG), ip);
    return type == wanted ? offset : 0;
}

// The pseudo-header's addresses and protocol; the length is added apart.
uint32_t PseudoHeader(const uint8_t* frame, uint32_t ip, uint32_t protocol) {
    bool version6 = frame[ip] >> 4 == 6;
    return SumWords(frame + ip + (version6 ? 8 : 12), version6 ? 32 : 8) + protocol;
}

}  // namespace

// 0xFFFFFFFF also when the header is no IPv4 header inside the frame
// (offset 0); with a length nibble of 0 the field's offset is still given.
uint32_t dakt_frame::Ipv4ChecksumAt(const uint8_t* frame, uint32_t frame_length, uint32_t ip, uint32_t* checksum_offset) {
    uint32_t offset = 0, result = 0xFFFFFFFFu;
    if (frame != nullptr && ip <= frame_length && frame_length - ip >= 20 && frame[ip] >> 4 == 4) {
        uint32_t length = (frame[ip] & 0x0Fu) * 4;
        offset = ip + 10;
        if (length >= 20 && length <= frame_length - ip) result = static_cast<uint16_t>(~FoldCarries(SumWords(frame + ip, length, 10)));
        else if (length != 0) offset = 0;
    }
    if (checksum_offset != nullptr) *checksum_offset = offset;
    return result;
}

extern "C" {

const uint32_t Global_StandardCrc32Table[256] = DAKT_CRC_TABLE(0xEDB88320u);
const uint32_t Global_CastagnoliCrc32Table[256] = DAKT_CRC_TABLE(0x82F63B78u);

uint32_t _DaktCrc32Update(const uint32_t* table, uint32_t crc, const uint8_t* data, uint32_t length) {
    if (table == nullptr || data == nullptr) return crc;
    for (uint32_t i = 0; i < length; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

uint32_t _DaktCalculateCrc32(const uint8_t* data, uint32_t length) {
    return ~_DaktCrc32Update(Global_StandardCrc32Table, 0xFFFFFFFFu, data, length);
}

uint32_t _DaktCalculateCrc32c(const uint8_t* data, uint16_t length) {
    uint32_t crc = ~_DaktCrc32Update(Global_CastagnoliCrc32Table, 0xFFFFFFFFu, data, length);
    return crc >> 24 | (crc >> 8 & 0xFF00u) | (crc << 8 & 0xFF0000u) | crc << 24;
}

uint32_t _DaktCalculateIpv4HeaderChecksum(DAKT_ADAPTER_NODE* node, const uint8_t* frame, uint32_t* checksum_offset,
                                          uint32_t frame_length) {
    uint32_t ip = frame != nullptr ? IpOffset(node, frame, frame_length) : 0;
    return Ipv4ChecksumAt(frame, frame_length, ip, checksum_offset);
}

uint32_t _DaktCalculateTcpChecksum(DAKT_ADAPTER_NODE* node, const uint8_t* frame, uint32_t* checksum_offset,
                                   uint32_t mode, uint32_t frame_length) {
    uint32_t ip = 0, result = 0;
    uint32_t tcp = FindTransport(node, frame, frame_length, DAKT_HEADER_TCP, &ip);
    if (tcp != 0) {
        uint32_t segment = frame_length - tcp;
        uint32_t pseudo = PseudoHeader(frame, ip, 6);
        if (mode == 0) result = static_cast<uint16_t>(~FoldCarries(SumWords(frame + tcp, segment, 16) + pseudo + segment));
        else if (mode == 1) result = FoldCarries(pseudo + segment);
        else result = FoldCarries(pseudo);
    }
    if (checksum_offset != nullptr) *checksum_offset = tcp != 0 ? tcp + 16 : 0;
    return result;
}

uint32_t _DaktCalculateUdpChecksum(DAKT_ADAPTER_NODE* node, const uint8_t* frame, uint32_t* checksum_offset,
                                   uint32_t frame_length, uint8_t pseudo_only) {
    uint32_t ip = 0, result = 0;
    uint32_t udp = FindTransport(node, frame, frame_length, DAKT_HEADER_UDP, &ip);
    if (udp != 0) {
        uint32_t length = Big16(frame + udp + 4);
        uint32_t sum = PseudoHeader(frame, ip, 17) + length;
        if (pseudo_only == 0) {
            // A length past the frame sums what the frame holds.
            uint32_t covered = length < 8 ? 8 : length;
            if (covered > frame_length - udp) covered = frame_length - udp;
            sum += SumWords(frame + udp, covered, 6);
            result = static_cast<uint16_t>(~FoldCarries(sum));
        } else {
            result = FoldCarries(sum);
        }
        if (result == 0) result = 0xFFFF;
    }
    if (checksum_offset != nullptr) *checksum_offset = udp != 0 ? udp + 6 : 0;
    return result;
}

uint32_t _DaktCalculateSctpChecksum(DAKT_ADAPTER_NODE* node, uint8_t* frame, uint32_t* checksum_offset,
                                    uint32_t frame_length, uint8_t enabled) {
    if (enabled != 1 || checksum_offset == nullptr) return 0;
    uint32_t ip = 0;
    uint32_t sctp = FindTransport(node, frame, frame_length, DAKT_HEADER_SCTP, &ip);
    *checksum_offset = sctp != 0 ? sctp + 8 : 0;
    if (sctp == 0 || frame_length - sctp > 0xFFFF) return 0;
    std::memset(frame + sctp + 8, 0, 4);
    return _DaktCalculateCrc32c(frame + sctp, static_cast<uint16_t>(frame_length - sctp));
}

VEK_STATUS _DaktInsertPacketChecksums(DAKT_ADAPTER_NODE* node, uint32_t count, uint32_t start, uint8_t* frame,
                                      uint32_t* frame_length) {
    if (count < 1 || count > DAKT_HEADER_RECORD_COUNT) return VEK_INVALID_PARAMETER;
    if (node == nullptr || node->PacketTemplate == nullptr || frame == nullptr || frame_length == nullptr) {
        return VEK_INVALID_PARAMETER;
    }
    DAKT_PACKET_TEMPLATE* packet_template = node->PacketTemplate;
    const uint32_t entry_length = *frame_length;
    uint32_t length = entry_length;
    uint8_t udp_checksum = 1;
    bool missing = false;
    _DaktHeadersToNetworkOrder(node, count, frame, length);
    // An Ethernet CRC-32 after the frame, least significant byte first as
    // an FCS goes out; it counts in the frame's length.
    auto append_crc = [&]() {
        if (length + 4 > DAKT_FRAME_BUFFER_SIZE) return;
        uint32_t crc = _DaktCalculateCrc32(frame, length);
        for (uint32_t i = 0; i < 4; ++i) frame[length + i] = static_cast<uint8_t>(crc >> (8 * i));
        length += 4;
    };
    for (uint32_t index = start; index < count; ++index) {
        DAKT_HEADER_RECORD& record = packet_template->HeaderRecords[index];
        uint32_t offset = 0;
        switch (record.HeaderType) {
        case 1: case 3: case 4: case 25: case 26: case 29:
            if (record.Control.Ethernet.InsertCrc == 1) append_crc();
            offset = 1;
            break;
        case 10: case 11: case 22: case 23: {
            bool long_frame = record.HeaderType == 10 || record.HeaderType == 22;
            uint32_t at = long_frame ? 120 : 56;
            if (record.Control.Fcoe.InsertCrc == 1 && at + 4 <= length) {
                uint32_t crc = _DaktCalculateCrc32(frame + 32, long_frame ? 88 : 24);
                for (uint32_t i = 0; i < 4; ++i) frame[at + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
                PutHost32(record.Header + at, crc);
            }
            if (record.Control.Fcoe.InsertFrameCrc == 1) append_crc();
            offset = 1;
            break;
        }
        case DAKT_HEADER_IPV4:
            if (record.Control.Ipv4.InsertChecksum == 1) {
                // At the record's own place, so that each of nested IPv4
                // headers gets its own checksum.
                uint32_t at = 0;
                for (uint32_t outer = index + 1; outer < count; ++outer) at += packet_template->HeaderRecords[outer].HeaderLength;
                uint32_t sum = Ipv4ChecksumAt(frame, entry_length, at, &offset);
                if (offset == 0) break;
                PutBig16(frame + offset, static_cast<uint16_t>(sum));
                PutHost16(record.Header + 10, static_cast<uint16_t>(sum));
            } else {
                offset = 1;
            }
            break;
        case DAKT_HEADER_TCP: {
            uint32_t sum = _DaktCalculateTcpChecksum(node, frame, &offset, record.Control.Tcp.ChecksumMode, entry_length);
            if (offset == 0) break;
            PutBig16(frame + offset, static_cast<uint16_t>(sum));
            PutHost16(record.Header + 16, static_cast<uint16_t>(sum));
            break;
        }
        case DAKT_HEADER_UDP: {
            udp_checksum = record.Control.Udp.InsertChecksum;
            uint32_t sum = _DaktCalculateUdpChecksum(node, frame, &offset, entry_length, udp_checksum != 1);
            if (offset == 0) break;
            PutBig16(frame + offset, static_cast<uint16_t>(sum));
            PutHost16(record.Header + 6, static_cast<uint16_t>(sum));
            break;
        }
        case DAKT_HEADER_SCTP: {
            if (udp_checksum != 1) {
                offset = 1;  // left as written
                break;
            }
            uint32_t crc = _DaktCalculateSctpChecksum(node, frame, &offset, entry_length, 1);
            if (offset == 0) break;
            // The byte-reversed CRC-32C in the host-order field goes out least
            // significant byte first.
            for (uint32_t i = 0; i < 4; ++i) frame[offset + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
            PutHost32(record.Header + 8, crc);
            break;
        }
        default: offset = 1; break;
        }
        if (offset == 0) missing = true;
    }
    _DaktHeadersToHostOrder(node, count, frame, length);
    *frame_length = missing ? 0 : length;
    return missing ? VEK_NOT_ENOUGH_SPACE : VEK_SUCCESS;
}

}  // extern "C"
