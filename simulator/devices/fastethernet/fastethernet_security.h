// The fast-ethernet controller's security engine: DES and triple DES in
// electronic-codebook mode, MD5, SHA-1 and HMAC-SHA-1, written from the
// algorithms' published definitions, and the command block (code 6) that runs
// them on a packet while CSR 0x1D bit 3 says the engine is fitted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim::fastethernet::security {

// One 8-byte block with a 64-bit DES key (parity bits ignored).
void DesBlock(const uint8_t key[8], const uint8_t in[8], uint8_t out[8], bool encrypt);
// Encrypt-decrypt-encrypt with three keys (24 bytes); decryption reverses it.
void TripleDesBlock(const uint8_t keys[24], const uint8_t in[8], uint8_t out[8], bool encrypt);

std::vector<uint8_t> Md5(const uint8_t* data, size_t length);
std::vector<uint8_t> Sha1(const uint8_t* data, size_t length);
std::vector<uint8_t> HmacSha1(const uint8_t* key, size_t key_length, const uint8_t* data, size_t length);

}  // namespace sim::fastethernet::security
