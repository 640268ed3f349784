// IPsec frames as the adapters' inline security engines see them.
//
// The engines do no cryptography: where a real one writes an integrity
// check value (ICV), the models write 16 bytes made from the SA's key and
// the protected bytes, never all zero and different for each key and each
// content, so that a test can see that the field was written and by which
// key.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devices/ring/descriptor_ring.h"

namespace sim::ring {

inline constexpr size_t kIcvBytes = 16;
inline constexpr uint8_t kProtocolEsp = 50;
inline constexpr uint8_t kProtocolAh = 51;

// Where an untagged IPv4 frame's IP header starts (0: not such a frame).
size_t UntaggedIpv4At(const Frame& frame);

// The AH or ESP header of an untagged IPv4 frame.
struct IpsecHeader {
    size_t ip = 0;      // the IPv4 header
    size_t header = 0;  // the AH or ESP header, after the IPv4 header
    size_t spi = 0;     // the SPI's four bytes (ESP: first, AH: after four bytes)
    bool esp = false;
};

// Whether `frame` is an untagged IPv4 frame carrying AH or ESP whose SPI
// lies within it; `found` gets its layout.
bool FindIpsecHeader(const Frame& frame, IpsecHeader* found);

// The 16 bytes an engine writes where an ICV goes, from the SA's four key
// words and the protected bytes.
void FillIcv(const uint32_t key[4], const uint8_t* bytes, size_t length, uint8_t* icv);

// An ESP frame leaving under an SA: its ICV (the frame's last 16 bytes)
// written over the bytes from the ESP header on. False, with nothing
// written, when the frame is no ESP frame or too short to hold an ICV after
// its ESP header.
bool SealEspFrame(Frame& frame, const uint32_t key[4]);

}  // namespace sim::ring
