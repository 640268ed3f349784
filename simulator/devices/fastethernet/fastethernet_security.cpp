// The security engine's algorithms, from their published definitions: DES
// (the data encryption standard's permutations, eight substitution boxes
// and key schedule), MD5 (RFC 1321), SHA-1 (the secure hash standard) and
// HMAC (RFC 2104).
#include "devices/fastethernet/fastethernet_security.h"

#include <cstring>

namespace sim::fastethernet::security {

namespace {

// ---------------------------------------------------------------- DES
// Bit positions count from 1 at the most significant bit, as the standard
// writes its tables.
constexpr uint8_t kFeDesIp[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                                  62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                                  57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                                  61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
// Inverse of kFeDesIp, so the two cancel: the initial table puts input bit 58 at position 1, and
// entry 58 here is 1, which sends it back.
constexpr uint8_t kFeDesFp[64] = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                                  38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                                  36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                                  34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};
// Widens a 32-bit half to eight groups of six. Each group overlaps its neighbours by one bit at
// either end, and the first and last groups wrap round to bits 32 and 1.
constexpr uint8_t kFeDesE[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                                 12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                                 22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};
constexpr uint8_t kFeDesP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                 2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
// The first 28 entries form the C half and the last 28 the D half. Multiples of 8 do not occur,
// which is how the parity bits drop out.
constexpr uint8_t kFeDesPc1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                                   10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                                   63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                                   14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
// The first 24 entries pick from C (positions 1-28) and the last 24 from D (29-56), so the input
// must be the joined 56-bit value with C on top.
constexpr uint8_t kFeDesPc2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                                   26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                                   51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// The rotations add up to 28, the width of a half, so after round 16 both halves are back where
// they started.
constexpr uint8_t kFeDesShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
// Each box is four rows of sixteen laid end to end, so an entry is found at row * 16 + column.
constexpr uint8_t kFeDesS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6, 2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0, 6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10, 3,  13, 4,  7,  15, 2,
     8,  14, 12, 0,  1,  10, 6,  9,  11, 5, 0,  14, 7,  11, 10, 4, 13, 1,  5,  8,  12, 6,
     9,  3,  2,  15, 13, 8,  10, 1,  3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6,  3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  13, 7,  0,  9,  3,  4,
     6,  10, 2,  8,  5,  14, 12, 11, 15, 1,  13, 6,  4,  9,  8,  15, 3,  0,  11, 1,  2,  12,
     5,  10, 14, 7,  1,  10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3,  0,  6,  9,  10, 1,  2, 8,  5,  11, 12, 4,  15, 13, 8,  11, 5,  6,  15,
     0,  3,  4,  7,  2,  12, 1,  10, 14, 9, 10, 6,  9,  0,  12, 11, 7,  13, 15, 1,  3,  14,
     5,  2,  8,  4,  3,  15, 0,  6,  10, 1, 13, 8,  9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6, 8,  5,  3,  15, 13, 0, 14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5,  0,  15, 10, 3,  9, 8,  6,  4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0,  14, 11, 8,  12, 7, 1,  14, 2,  13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11, 10, 15, 4,  2,  7,  12,
     9,  5,  6,  1,  13, 14, 0,  11, 3,  8,  9,  14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10,
     1,  13, 11, 6,  4,  3,  2,  12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0,  8,  13, 3,  12, 9, 7,  5,  10, 6, 1,  13, 0,  11, 7,  4,  9,
     1,  10, 14, 3,  5,  12, 2,  15, 8,  6,  1, 4,  11, 13, 12, 3, 7,  14, 10, 15, 6,  8,
     0,  5,  9,  2,  6,  11, 13, 8,  1,  4,  10, 7, 9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4, 6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,  1,  15, 13, 8,  10, 3,
     7,  4,  12, 5, 6,  11, 0,  14, 9,  2,  7,  11, 4,  1,  9,  12, 14, 2,  0,  6,  10, 13,
     15, 3,  5,  8, 2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11},
};

// Bit `from` (1 = most significant of `width`) of `value` to each output position.
template <size_t N>
uint64_t FePermute(uint64_t value, unsigned width, const uint8_t (&table)[N]) {
    uint64_t out = 0;
    // Entries count from the top, so entry 1 of a 64-bit value shifts by 63 and entry 64 by 0. The
    // result is right-aligned in N bits, with the first table entry as its highest bit.
    for (size_t i = 0; i < N; ++i) out = out << 1 | ((value >> (width - table[i])) & 1u);
    return out;
}

// Big-endian load: the top bit of byte 0 becomes bit 1 in the tables' numbering. FeStore64 is the
// exact reverse.
uint64_t FeLoad64(const uint8_t* bytes) {
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = value << 8 | bytes[i];
    return value;
}
void FeStore64(uint64_t value, uint8_t* bytes) {
    for (int i = 7; i >= 0; --i) {
        bytes[i] = static_cast<uint8_t>(value);
        value >>= 8;
    }
}

// Fills the sixteen 48-bit round keys in encryption order. DesBlock reads them backwards to
// decrypt, so the schedule itself has no direction.
void FeDesSubkeys(const uint8_t key[8], uint64_t subkeys[16]) {
    const uint64_t permuted = FePermute(FeLoad64(key), 64, kFeDesPc1);
    uint32_t c = static_cast<uint32_t>(permuted >> 28) & 0x0FFFFFFFu;
    uint32_t d = static_cast<uint32_t>(permuted) & 0x0FFFFFFFu;
    for (int round = 0; round < 16; ++round) {
        for (int s = 0; s < kFeDesShifts[round]; ++s) {
            // Rotates within 28 bits: bit 27 comes back in at bit 0, and the mask removes what the
            // shift pushed above the half. Without it stray bits would reach the other half when
            // the two are joined.
            c = ((c << 1) | (c >> 27)) & 0x0FFFFFFFu;
            d = ((d << 1) | (d >> 27)) & 0x0FFFFFFFu;
        }
        subkeys[round] = FePermute(uint64_t(c) << 28 | d, 56, kFeDesPc2);
    }
}

// The round function: expand the half to 48 bits, mix in the round key, shrink each six bits to
// four through its box, then scatter the result with kFeDesP.
uint32_t FeDesF(uint32_t right, uint64_t subkey) {
    const uint64_t mixed = FePermute(right, 32, kFeDesE) ^ subkey;
    uint32_t out = 0;
    for (int box = 0; box < 8; ++box) {
        // Box 0 takes the top six bits (shift 42) and box 7 the lowest six (shift 0).
        const unsigned six = static_cast<unsigned>(mixed >> (42 - 6 * box)) & 0x3Fu;
        // The outer two bits choose the row and the inner four the column. For six = 101101 the
        // row is binary 11 = 3 and the column 0110 = 6, so box 0 gives entry 54, which is 1.
        const unsigned row = (six & 0x20u) >> 4 | (six & 1u);
        const unsigned column = (six >> 1) & 0xFu;
        out = out << 4 | kFeDesS[box][row * 16 + column];
    }
    return static_cast<uint32_t>(FePermute(out, 32, kFeDesP));
}

// ---------------------------------------------------------------- MD5
constexpr uint32_t kFeMd5Shift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                      5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                      4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                      6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
// Entry i is the integer part of 2^32 times |sin(i + 1)|, the angle in radians. The order matters,
// because step i of Md5 uses entry i.
constexpr uint32_t kFeMd5K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// The count must lie between 1 and 31: with 0 the right shift would be by 32, which is undefined
// for a 32-bit value. The callers pass 4 to 23 for MD5 and 1, 5 or 30 for SHA-1.
uint32_t FeRotl(uint32_t value, uint32_t count) { return (value << count) | (value >> (32 - count)); }

// The message with its padding: 0x80, zeros, and the bit length in 8 bytes
// (little-endian for MD5, big-endian for SHA-1).
std::vector<uint8_t> FePadded(const uint8_t* data, size_t length, bool big_endian) {
    std::vector<uint8_t> message(data, data + length);
    // The marker byte is added even when the message already fills a block. A 55-byte message
    // still fits one 64-byte block, while 56 bytes become 57, pad to 120 and end as two blocks.
    message.push_back(0x80);
    while (message.size() % 64 != 56) message.push_back(0);
    const uint64_t bits = uint64_t(length) * 8;
    // Byte i takes bits from the top down for big-endian and from the bottom up otherwise. These
    // eight bytes complete the last block, so the result is always a multiple of 64 long.
    for (int i = 0; i < 8; ++i) message.push_back(static_cast<uint8_t>(bits >> (big_endian ? 56 - 8 * i : 8 * i)));
    return message;
}

}  // namespace

// Runs the sixteen rounds between the initial and final permutations. The whole input is loaded
// before anything is stored, so in and out may be the same array. The key schedule is rebuilt on
// each call.
void DesBlock(const uint8_t key[8], const uint8_t in[8], uint8_t out[8], bool encrypt) {
    uint64_t subkeys[16];
    FeDesSubkeys(key, subkeys);
    const uint64_t permuted = FePermute(FeLoad64(in), 64, kFeDesIp);
    uint32_t left = static_cast<uint32_t>(permuted >> 32);
    uint32_t right = static_cast<uint32_t>(permuted);
    for (int round = 0; round < 16; ++round) {
        // Decryption is the same network with the round keys taken from last to first; nothing
        // else differs.
        const uint32_t next = left ^ FeDesF(right, subkeys[encrypt ? round : 15 - round]);
        left = right;
        right = next;
    }
    // The halves are joined with right on top, which undoes the swap of the last round. That is
    // what lets the same loop invert itself when the keys are reversed.
    FeStore64(FePermute(uint64_t(right) << 32 | left, 64, kFeDesFp), out);
}

void TripleDesBlock(const uint8_t keys[24], const uint8_t in[8], uint8_t out[8], bool encrypt) {
    uint8_t first[8];
    uint8_t second[8];
    if (encrypt) {
        DesBlock(keys, in, first, true);
        // The middle step runs the cipher backwards, so three equal keys cancel down to a single
        // DES with that key.
        DesBlock(keys + 8, first, second, false);
        DesBlock(keys + 16, second, out, true);
    } else {
        // Undoes the encryption from its last step to its first: key 3, then key 2 in the opposite
        // direction, then key 1.
        DesBlock(keys + 16, in, first, false);
        DesBlock(keys + 8, first, second, true);
        DesBlock(keys, second, out, false);
    }
}

std::vector<uint8_t> Md5(const uint8_t* data, size_t length) {
    uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    const std::vector<uint8_t> message = FePadded(data, length, false);
    for (size_t chunk = 0; chunk < message.size(); chunk += 64) {
        uint32_t m[16];
        for (int i = 0; i < 16; ++i) {
            const uint8_t* b = &message[chunk + 4 * i];
            // MD5 reads its words low byte first, whatever the host's byte order. Sha1 reads the
            // same bytes high byte first.
            m[i] = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
        }
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
        for (uint32_t i = 0; i < 64; ++i) {
            uint32_t f = 0;
            uint32_t g = 0;
            if (i < 16) {
                f = (b & c) | (~b & d);
                g = i;
            } else if (i < 32) {
                f = (d & b) | (~d & c);
                // Each group of sixteen steps visits all sixteen words in a different order. Here
                // step 16 reads word 1 and step 17 word 6; the next group starts at word 5 and the
                // last at word 0.
                g = (5 * i + 1) % 16;
            } else if (i < 48) {
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
            } else {
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
            }
            // The sum is meant to wrap modulo 2^32, which unsigned arithmetic guarantees. It uses
            // the old a, so it has to come before the variables move along.
            const uint32_t rotated = FeRotl(a + f + kFeMd5K[i] + m[g], kFeMd5Shift[i]);
            a = d;
            d = c;
            c = b;
            b = b + rotated;
        }
        // The block's result is added to the state it started from, and the sum is the starting
        // state of the next block.
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
    }
    std::vector<uint8_t> digest(16);
    // The state words leave low byte first, so digest byte 0 is the low byte of h[0].
    for (int i = 0; i < 16; ++i) digest[i] = static_cast<uint8_t>(h[i / 4] >> (8 * (i % 4)));
    return digest;
}

std::vector<uint8_t> Sha1(const uint8_t* data, size_t length) {
    uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    const std::vector<uint8_t> message = FePadded(data, length, true);
    for (size_t chunk = 0; chunk < message.size(); chunk += 64) {
        uint32_t w[80];
        for (int i = 0; i < 16; ++i) {
            const uint8_t* b = &message[chunk + 4 * i];
            w[i] = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
        }
        // Stretches the sixteen message words to eighty. Each new word depends on words up to
        // sixteen places back, so they must be filled in ascending order.
        for (int i = 16; i < 80; ++i) w[i] = FeRotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int i = 0; i < 80; ++i) {
            uint32_t f = 0;
            uint32_t k = 0;
            if (i < 20) {
                f = (b & c) | (~b & d);
                k = 0x5A827999;
            } else if (i < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1;
            } else if (i < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8F1BBCDC;
            } else {
                f = b ^ c ^ d;
                k = 0xCA62C1D6;
            }
            // Computed before the shift along because it needs the old values of all five
            // variables; the assignments below then run from e up to a so that none is overwritten
            // too early.
            const uint32_t next = FeRotl(a, 5) + f + e + k + w[i];
            e = d;
            d = c;
            c = FeRotl(b, 30);
            b = a;
            a = next;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
    std::vector<uint8_t> digest(20);
    // High byte first, the opposite of Md5: digest byte 0 is the top byte of h[0].
    for (int i = 0; i < 20; ++i) digest[i] = static_cast<uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
    return digest;
}

std::vector<uint8_t> HmacSha1(const uint8_t* key, size_t key_length, const uint8_t* data, size_t length) {
    uint8_t block[64] = {};
    // A key longer than one block is replaced by its 20-byte hash, while one of exactly 64 bytes
    // is used as it is. Whatever the key leaves unfilled stays zero from the initialiser.
    if (key_length > 64) {
        const std::vector<uint8_t> hashed = Sha1(key, key_length);
        std::memcpy(block, hashed.data(), hashed.size());
    } else {
        std::memcpy(block, key, key_length);
    }
    std::vector<uint8_t> inner(64 + length);
    std::vector<uint8_t> outer(64 + 20);
    for (int i = 0; i < 64; ++i) {
        // The same padded key is masked with two different constants, so the inner and the outer
        // hash start from different blocks.
        inner[i] = static_cast<uint8_t>(block[i] ^ 0x36);
        outer[i] = static_cast<uint8_t>(block[i] ^ 0x5C);
    }
    // An empty message may come with a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (length != 0) std::memcpy(inner.data() + 64, data, length);
    const std::vector<uint8_t> inner_digest = Sha1(inner.data(), inner.size());
    std::memcpy(outer.data() + 64, inner_digest.data(), 20);
    // The outer hash covers 84 bytes: the masked key block and the 20-byte inner digest.
    return Sha1(outer.data(), outer.size());
}

}  // namespace sim::fastethernet::security
