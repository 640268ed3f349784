// The fast-ethernet controller's security engine: the ciphers and digests
// it runs on a packet, written from the algorithms' public definitions
// (DES and triple DES in electronic-codebook mode, MD5, SHA-1 and HMAC with
// SHA-1).
//
// The security engine (`fastethernet_security.*`: DES and triple DES in
// electronic-codebook mode, MD5, SHA-1 and HMAC-SHA-1, written from the
// published definitions and checked against published vectors) runs command
// blocks with code 6, only when CSR 0x1D bit 3 is set. The block holds the
// packet inline at 32 with its count at 12 (byte 15 = 0) or through the buffer
// descriptor {address, count} at the address in bytes 8-11 (byte 15 non-zero),
// and the security record's address at 24. The record: control (bits 0-2 the
// algorithm: 0 DES, 1 triple DES, 2 MD5, 3 SHA-1, 4 HMAC-SHA-1; bit 10
// encrypt), the start in the packet at 2, the HMAC key's length at 4, the
// result buffer at 8, the integrity value's address at 12, keys from 16.
// Ciphers run over the whole 8-byte blocks from the start; digests cover the
// packet from the start. The result buffer receives the packet (128 bytes) and
// status 9 at byte 148. `faults.security_plain` hands back the plain packet,
// `faults.security_bad_status` writes status 1,
// `faults.security_fifth_word_zero` zeroes the last word of a 20-byte digest;
// without the engine or for another algorithm the block completes without its
// OK bit. The status byte shows the command unit (bits 6-7: idle, suspended,
// active) and the receive unit in bits 2-5 of the status word (0x10 ready,
// 0x08 no resources). The command unit runs blocks from DMA memory along their
// links (codes 0, 1 address set-up, 2 configure, 4 transmit with the data in
// the block), sets status bit 15 (and 13) on each, and stops at a suspended
// block or at the end of the list. The receive unit fills the descriptor it
// points at (data at 16, actual count with bits 14/15 at 12, status bit 15)
// and goes to "no resources" after a descriptor marked end of list.
// Transmitted frames come back into the descriptors when configure byte 10
// bits 6-7 are 01 or 11 or PHY register 0 bit 14 is set; otherwise they leave
// through the model's `ring::FramePort` (`simulator/devices/ring/`), which
// drops them while no cable joins it to another port. Tests switch faults on
// the device: `faults.mdi_never_ready`, `faults.command_never_taken`, the
// chip's `stuck_busy` (an EEPROM write that never sees ready), and the port's
// `corrupt_next` and `drop_next` (looped frames). `faults.stuck_high` and
// `faults.stuck_low` (CSR dword offset to bits) and `faults.phy_stuck_high`
// and `faults.phy_stuck_low` (PHY register to bits) hold bits that always read
// 1 or 0, for the register walkers. Limits: interrupts are not delivered to
// the host (the software interrupt only shows in the status byte); the
// counters kept are transmitted frames (0), received frames (9), CRC errors
// (10), frames lost for want of a descriptor (12) and overruns (13).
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
