// The fast-ethernet controller's security engine: the ciphers and digests
// it runs on a packet, written from the algorithms' public definitions
// (DES and triple DES in electronic-codebook mode, MD5, SHA-1 and HMAC with
// SHA-1).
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
