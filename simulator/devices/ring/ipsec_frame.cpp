// IPsec frames as the inline security engines see them (ipsec_frame.h).
#include "devices/ring/ipsec_frame.h"

#include <algorithm>

namespace sim::ring {

// Locates AH and ESP headers in untagged IPv4 frames and fills in or updates their fields in
// place. UntaggedIpv4At accepts the frame, FindIpsecHeader turns it into offsets, and the sealing
// and numbering functions start from those. Numbering has to come before sealing, because the ICV
// is computed over the sequence numbers too.
size_t UntaggedIpv4At(const Frame& frame) {
    if (frame.size() < 34 || frame[12] != 0x08 || frame[13] != 0x00 || (frame[14] >> 4) != 4) return 0;
    return 14;
}

bool FindIpsecHeader(const Frame& frame, IpsecHeader* found) {
    const size_t ip = UntaggedIpv4At(frame);
    if (ip == 0) return false;
    const uint8_t protocol = frame[ip + 9];
    if (protocol != kProtocolEsp && protocol != kProtocolAh) return false;
    IpsecHeader header;
    header.ip = ip;
    header.header = ip + (frame[ip] & 0xFu) * 4u;
    header.esp = protocol == kProtocolEsp;
    header.spi = header.header + (header.esp ? 0 : 4);
    if (header.spi + 4 > frame.size()) return false;
    *found = header;
    return true;
}

// Spreads the bytes over four words by position modulo 4, each word started from its own key word.
void FillIcv(const uint32_t key[4], const uint8_t* bytes, size_t length, uint8_t* icv) {
    uint32_t state[4] = {key[0] ^ 0x811C9DC5u, key[1] ^ 0x01000193u, key[2] ^ 0x9E3779B9u, key[3] ^ 0x7F4A7C15u};
    for (size_t i = 0; i < length; ++i) {
        uint32_t& word = state[i % 4];
        word = (word ^ bytes[i]) * 0x01000193u;
    }
    for (size_t i = 0; i < kIcvBytes; ++i) {
        const uint8_t byte = static_cast<uint8_t>(state[i / 4] >> (8 * (i % 4)));
        // Keeps each output byte nonzero: for i below 16, 0xA5 ^ i stays within 0xA0 to 0xAF.
        icv[i] = byte != 0 ? byte : static_cast<uint8_t>(0xA5 ^ i);
    }
}

bool SealEspFrame(Frame& frame, const uint32_t key[4]) {
    IpsecHeader header;
    if (!FindIpsecHeader(frame, &header) || !header.esp) return false;
    // At least one protected byte must be left before the ICV: with the ESP header at 34, the
    // frame needs 51 bytes.
    if (header.header + kIcvBytes >= frame.size()) return false;
    const size_t icv_at = frame.size() - kIcvBytes;
    FillIcv(key, frame.data() + header.header, icv_at - header.header, frame.data() + icv_at);
    return true;
}

namespace {

// Adds `value` to the `width` big-endian bytes at `at`, carrying across them.
void AddBigEndian(uint8_t* at, size_t width, uint64_t value) {
    // Stops once nothing is left to add; a carry out of the first byte is lost. The bytes 00 FF
    // plus 1 become 01 00.
    for (size_t i = width; i-- > 0 && value != 0;) {
        const uint64_t sum = at[i] + (value & 0xFF);
        at[i] = static_cast<uint8_t>(sum);
        value = (value >> 8) + (sum >> 8);
    }
}

}  // namespace

bool SealAhFrame(Frame& frame, const uint32_t key[4]) {
    IpsecHeader header;
    if (!FindIpsecHeader(frame, &header) || header.esp) return false;
    // A length field of 5 gives (5 + 2) * 4 = 28 bytes, the least that holds the 12 bytes up to
    // the sequence number's end and the ICV.
    const size_t length = (static_cast<size_t>(frame[header.header + 1]) + 2) * 4;
    const size_t end = header.header + length;
    if (length < 12 + kIcvBytes || end > frame.size()) return false;
    uint8_t* icv = frame.data() + end - kIcvBytes;
    std::fill(icv, icv + kIcvBytes, uint8_t{0});
    uint8_t sealed[kIcvBytes];
    FillIcv(key, frame.data() + header.ip, frame.size() - header.ip, sealed);
    std::copy(sealed, sealed + kIcvBytes, icv);
    return true;
}

void NumberSecuredSegments(std::vector<Frame>* segments) {
    for (size_t index = 0; index < segments->size(); ++index) {
        Frame& segment = (*segments)[index];
        IpsecHeader header;
        if (!FindIpsecHeader(segment, &header)) continue;
        const size_t sequence = header.header + (header.esp ? 4 : 8);
        // Both the 4-byte number and the 8-byte value after it must fit, or neither is changed.
        if (sequence + 12 > segment.size()) continue;
        AddBigEndian(segment.data() + sequence, 4, index);
        AddBigEndian(segment.data() + sequence + 4, 8, index);
    }
}

}  // namespace sim::ring
