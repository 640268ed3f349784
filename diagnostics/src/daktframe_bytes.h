// Field access for the test-frame code: host-order fields of header images,
// big-endian fields of frames in network order, and byte swaps in place.
#pragma once

#include <cstdint>
#include <cstring>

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

// An RPC credential or verifier body of `length` bytes and its padding
// (length mod 4) within its 400-byte place in the header image.
inline bool RpcBodyFits(uint32_t length) { return length <= 400 && length + length % 4 <= 400; }

// The two statuses of the frame code, registered with their texts.
inline VEK_STATUS HeaderTypeInvalid() {
    return VekMakeCode(3, VEK_COMPONENT_DIAGNOSTICS, 0x6013, "Header Type Invalid");
}
inline VEK_STATUS FailedValidation() {
    return VekMakeCode(1, VEK_COMPONENT_DIAGNOSTICS, 0x701A, "Packet failed validation");
}

}  // namespace dakt_frame
