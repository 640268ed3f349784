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
#include <vector>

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

// An AH frame leaving under an SA: its ICV, the last 16 bytes of the AH
// header as the header's own length field gives it (4-byte words less 2),
// written over the bytes from the IPv4 header to the frame's end with that
// field zero. False, with nothing written, when the frame is no AH frame or
// its header has no room for an ICV after its sequence number.
bool SealAhFrame(Frame& frame, const uint32_t key[4]);

// The segments of one TCP packet cut behind AH or ESP, each numbered as the
// engine numbers what it sends under an SA: the sequence number (AH bytes
// 8-11, ESP bytes 4-7) is the packet's plus the segment's index, and so is
// the 64-bit value right after it (carried across its bytes, all
// big-endian). Segments that are not AH or ESP frames are left as they are.
void NumberSecuredSegments(std::vector<Frame>* segments);

}  // namespace sim::ring
