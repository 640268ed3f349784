// What the older gigabit families (Q301 to Q308, Q303, Q304/Q305, Q340LAN)
// share: their register names, the station address in words 0-2, the
// Microwire geometry, the multicast clearing, the quiescing before a reset,
// the reset through the I/O window, and the statistics they clear on top of
// the base set.
#pragma once

#include "pelk_mac.h"
#include "pelk_type.h"

namespace pelk_older {

constexpr uint32_t PELK_CTRL_DUP = 0x00004;  // a duplicate of CTRL on some parts
constexpr uint32_t PELK_VET = 0x00038;
using pelk_shared::PELK_ICR;
constexpr uint32_t PELK_ICS = 0x000C8;
constexpr uint32_t PELK_IMS = 0x000D0;
using pelk_shared::PELK_RCTL;
using pelk_shared::PELK_RCTL_SBP;
using pelk_shared::PELK_TCTL_EN;
constexpr uint32_t PELK_TCTL_PSP = 0x00000008;
constexpr uint32_t PELK_PBA = 0x01000;
using pelk_shared::PELK_TXDCTL0;
using pelk_shared::PELK_CTRL_FRCSPD;
using pelk_shared::PELK_CTRL_FRCDPX;
using pelk_shared::PELK_CTRL_RST;
constexpr uint32_t PELK_MANC_ARP_EN = 0x00002000;

}  // namespace pelk_older

extern "C" {

// Words 0-2 into mac.perm_addr and mac.addr, low byte first; bit 0 of the
// last byte flipped when asked (the second port of a dual part); a failed
// read is logged under the caller's name.
int32_t pelk_read_station_address_words(pelk_hw* hw, bool flip_port_bit, const char* caller);
// The Microwire EEPROM of these parts: 256 words and 8 address bits, or 64
// and 6, with the generic read, write, checksum and LED-default slots (the
// request/grant is the caller's: not every part has it).
void pelk_use_microwire_nvm(pelk_hw* hw, bool large);
// "Zeroing the MTA" under the caller's name; each write flushed.
void pelk_zero_multicast_table(pelk_hw* hw, const char* caller);
// Transmit descriptor control: write-back threshold 1, bit 24 set.
void pelk_set_tx_descriptor_writeback(pelk_hw* hw, uint32_t offset);
// Interrupts masked, receiver off, transmitter padding only, 10 ms to settle.
void pelk_quiesce_mac(pelk_hw* hw, const char* caller);
// CTRL through the I/O-mapped register window; a refused write (no I/O BAR)
// is the caller's failure.
int32_t pelk_write_ctrl_through_io(pelk_hw* hw, uint32_t value);
// Reads (clears) the first `count` (at most 30) of the counters these
// families keep beyond the base set.
void pelk_clear_family_counters(pelk_hw* hw, uint32_t count);

}  // extern "C"
