// The sums a device computes over packet bytes: the ones'-complement
// Internet sum of IPv4, TCP and UDP (16-bit words, most significant byte
// first, an odd last byte padded with zero) and SCTP's CRC-32C (reflected
// polynomial 0x82F63B78, start and final inversion). Every model that
// inserts or checks these sums takes them from here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim::ring {

// The unfolded Internet sum of `length` bytes, added to `sum`.
inline uint32_t InternetSum(const uint8_t* bytes, size_t length, uint32_t sum = 0) {
    for (size_t at = 0; at + 1 < length; at += 2) sum += static_cast<uint32_t>(bytes[at] << 8 | bytes[at + 1]);
    if ((length & 1) != 0) sum += static_cast<uint32_t>(bytes[length - 1] << 8);
    return sum;
}

// An Internet sum folded to 16 bits (not yet complemented).
inline uint16_t FoldInternetSum(uint32_t sum) {
    while ((sum >> 16) != 0) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(sum);
}

// SCTP's CRC-32C of `length` bytes; the four bytes from `zero_from` count
// as zeros (the packet's own CRC field when a receiver checks it).
inline uint32_t Crc32c(const uint8_t* bytes, size_t length, size_t zero_from = SIZE_MAX) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t at = 0; at < length; ++at) {
        crc ^= at >= zero_from && at - zero_from < 4 ? 0u : bytes[at];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1) != 0 ? 0x82F63B78u : 0u);
    }
    return ~crc;
}

}  // namespace sim::ring
