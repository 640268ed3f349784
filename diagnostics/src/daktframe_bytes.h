// Field access for the test-frame code: host-order fields of header images,
// big-endian fields of frames in network order, and byte swaps in place.
#pragma once

#include <cstdint>
#include <cstring>

#include "dakt.h"
#include "dakt_frame.h"
#include "vek_base.h"

namespace dakt_frame {

inline uint16_t Host16(const uint8_t* at) {
    uint16_t value;
    std::memcpy(&value, at, sizeof(value));
    return value;
}
inline uint32_t Host32(const uint8_t* at) {
    uint32_t value;
    std::memcpy(&value, at, sizeof(value));
    return value;
}
inline void PutHost16(uint8_t* at, uint16_t value) { std::memcpy(at, &value, sizeof(value)); }
inline void PutHost32(uint8_t* at, uint32_t value) { std::memcpy(at, &value, sizeof(value)); }

inline uint16_t Big16(const uint8_t* at) { return static_cast<uint16_t>(at[0] << 8 | at[1]); }
inline uint32_t Big32(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) << 24 | static_cast<uint32_t>(at[1]) << 16 |
           static_cast<uint32_t>(at[2]) << 8 | at[3];
}
inline void PutBig16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
}

inline void PutBig32(uint8_t* at, uint32_t value) {
    PutBig16(at, static_cast<uint16_t>(value >> 16));
    PutBig16(at + 2, static_cast<uint16_t>(value));
}

// A one's-complement sum folded to 16 bits: the carries out of bit 15 are
// added back in until none is left, which keeps the value modulo 0xFFFF.
inline uint16_t FoldCarries(uint64_t sum) {
    while ((sum >> 16) != 0) sum = (sum & 0xFFFFu) + (sum >> 16);
    return static_cast<uint16_t>(sum);
}

// The Internet checksum's one's-complement sum of data[0, length), read as
// big-endian 16-bit words with an odd last byte as its value times 256,
// folded to 16 bits: 0 only when every byte is 0. It reads 32 bits at a time:
// 0x10000 is 1 modulo 0xFFFF, so a 32-bit word counts as the sum of its
// halves.
inline uint32_t OnesComplementSum(const uint8_t* data, uint32_t length) {
    uint64_t sum = 0;
    uint32_t at = 0;
    for (; length - at >= 4; at += 4) sum += Big32(data + at);
    if (length - at >= 2) {
        sum += Big16(data + at);
        at += 2;
    }
    if (at < length) sum += static_cast<uint32_t>(data[at]) << 8;
    return FoldCarries(sum);
}

// Reverses `width` bytes in place.
inline void Reverse(uint8_t* at, uint32_t width) {
    for (uint32_t i = 0; i < width / 2; ++i) {
        uint8_t swap = at[i];
        at[i] = at[width - 1 - i];
        at[width - 1 - i] = swap;
    }
}

// From the IP header at `ip_offset` of a network-order frame to the
// transport header: its offset and type (36, 37, 38, or 0 when there is
// none), and in `last_ip` the offset of the innermost IP header (whose
// addresses the pseudo-header takes). A CTSL3 tag length other than 0 is
// skipped where IPv4 announces protocol 50.
uint32_t WalkToTransport(const uint8_t* frame, uint32_t frame_length, uint32_t ip_offset, uint32_t* type,
                         uint32_t ctsl3_length, uint32_t* last_ip);

// Whether `width` bytes at `offset` stay inside a frame buffer of
// DAKT_FRAME_BUFFER_SIZE bytes, the size every builder allocates.
inline bool FitsFrameBuffer(uint32_t offset, uint32_t width) {
    return offset <= DAKT_FRAME_BUFFER_SIZE && width <= DAKT_FRAME_BUFFER_SIZE - offset;
}

// The IPv4 protocol that the record inside the one at `index` calls for
// (253 for the first record and for inner types without a value).
uint8_t Ipv4ProtocolFor(const DAKT_PACKET_TEMPLATE* packet_template, uint32_t index);

// The EtherType of a link-layer header over the inner record.
inline uint16_t EtherTypeOver(uint32_t inner) {
    switch (inner) {
    case DAKT_HEADER_PTP: return 0x88F7;
    case DAKT_HEADER_IPV4: return 0x0800;
    case DAKT_HEADER_IPV6: return 0x86DD;
    default: return 0x8888;
    }
}

// The inner protocol P of a switch tag: the value the next record towards
// the payload calls for.
inline uint16_t TagProtocolOver(uint32_t inner) {
    switch (inner) {
    case DAKT_HEADER_IPV4: return 0x0800;
    case DAKT_HEADER_IPV6: return 0x86DD;
    case DAKT_HEADER_TCP: return 6;
    case DAKT_HEADER_UDP: return 17;
    default: return 0;
    }
}

// Turns the fixed fields of one header of `type` (the first `length`
// bytes) between host and network order in place.
void SwapHeaderFields(uint32_t type, uint8_t* header, uint32_t length);

// The header checksum of the IPv4 header at `ip` of a network-order frame
// (0xFFFFFFFF when its length nibble is 0), and the offset of its field (0
// when there is no IPv4 header inside the frame).
uint32_t Ipv4ChecksumAt(const uint8_t* frame, uint32_t frame_length, uint32_t ip, uint32_t* checksum_offset);

// Writes the switch tag `record` (type 41, 42 or 43) at `offset` of a
// frame buffer of DAKT_FRAME_BUFFER_SIZE bytes; `ip_version` is the IP
// version written so far.
VEK_STATUS WriteSwitchTag(const DAKT_PACKET_TEMPLATE* packet_template, const DAKT_HEADER_RECORD& record,
                          uint8_t* frame, uint32_t offset, uint32_t ip_version);

// An RPC credential or verifier body of `length` bytes and its padding
// (length mod 4) within its 400-byte place in the header image.
inline bool RpcBodyFits(uint32_t length) { return length <= 400 && length + length % 4 <= 400; }

// The FCoE frame of the template's first record, at most `room` bytes long
// (0 when it would be longer): the frame length, and the FC CRC in *fc_crc.
uint32_t BuildFcoeFrame(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, uint32_t* fc_crc, uint8_t* frame,
                        uint32_t room);

// The custom header values of a parameter record.
inline DAKT_CUSTOM_PROTOCOL_INFO CustomOf(const DAKT_TXRX_PARAMETERS* parameters) {
    DAKT_CUSTOM_PROTOCOL_INFO custom;
    static_assert(sizeof(custom) == sizeof(parameters->CustomProtocolInfo), "one layout for the custom values");
    std::memcpy(&custom, parameters->CustomProtocolInfo, sizeof(custom));
    return custom;
}

// Puts the custom values that a record of its type takes into it;
// `tunnel_vlan` marks the outer 802.1Q record of a tunnel stack.
void ApplyCustomValues(DAKT_HEADER_RECORD* record, const DAKT_CUSTOM_PROTOCOL_INFO& custom, bool tunnel_vlan);

// The template frame and the IPsec frame, at most `room` bytes long.
uint32_t BuildTemplateFrame(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, const void* user_data,
                            uint16_t user_data_length, uint8_t* frame, uint32_t room);
uint32_t BuildIpsecFrame(DAKT_ADAPTER_NODE* node, DAKT_TXRX_PARAMETERS* parameters, const uint8_t* destination,
                         uint16_t user_data_length, const void* user_data, uint32_t transport_type, uint8_t* frame,
                         uint32_t room);

// The two statuses of the frame code, registered with their texts.
inline VEK_STATUS HeaderTypeInvalid() {
    return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x6013, "Header Type Invalid");
}
inline VEK_STATUS FailedValidation() {
    return VekMakeCode(1, VEK_COMPONENT_DIAGNOSTICS, 0x701A, "Packet failed validation");
}

}  // namespace dakt_frame
