// The shared code's shadow-RAM layer: its size and blank mode (0xB6100,
// 0xB6108), NVM ownership retried on the device's microsecond timer, word
// reads by register (GLNVM_SRCTL) or admin command 0x0701 under the
// one-sector rule, word writes by admin command 0x0703 and the software
// checksum.
#pragma once

#include <cstdint>

#include "tosk_type.h"

#define TOSK_NVM_RESOURCE_ID 1u
#define TOSK_RESOURCE_READ 1u
#define TOSK_RESOURCE_WRITE 2u

// Shared-code results of this layer.
#define TOSK_ERR_NVM (-1)
#define TOSK_ERR_NVM_CHECKSUM (-2)
#define TOSK_ERR_TIMEOUT (-37)
#define TOSK_ERR_NVM_BLANK_MODE (-59)

// Shadow-RAM registers and words.
#define TOSK_GLNVM_GENS 0xB6100u     // bits 5-7: size code
#define TOSK_GLNVM_FLA 0xB6108u      // bit 6: NVM loaded
#define TOSK_GLNVM_SRCTL 0xB6110u    // 31 done, 30 start, 29 write, 14-28 address
#define TOSK_GLNVM_SRDATA 0xB6114u   // read: bits 16-31; write: bits 0-15
#define TOSK_PRTTSYN_TIMER 0x881BCu  // free-running microseconds
#define TOSK_SR_SECTOR_WORDS 2048u
#define TOSK_SR_CHECKSUM_WORD 0x3Fu
#define TOSK_SR_FIRST_SKIPPED_AREA 0x2Fu
#define TOSK_SR_SECOND_SKIPPED_AREA 0x3Eu
#define TOSK_SR_CHECKSUM_BASE 0xBABAu

extern "C" {

int32_t tosk_init_nvm(tosk_hw* hw);
int32_t tosk_acquire_nvm(tosk_hw* hw, uint32_t access);
int32_t tosk_release_nvm(tosk_hw* hw);
int32_t tosk_poll_sr_srctl_done_bit(tosk_hw* hw);
int32_t tosk_read_nvm_word_srctl(tosk_hw* hw, uint32_t offset, uint16_t* data);
int32_t tosk_read_nvm_buffer_srctl(tosk_hw* hw, uint32_t offset, uint16_t* words, uint16_t* data);
int32_t tosk_read_nvm_aq(tosk_hw* hw, uint8_t module, uint32_t offset, uint16_t words, void* data, bool last);
int32_t tosk_read_nvm_word_aq(tosk_hw* hw, uint32_t offset, uint16_t* data);
int32_t tosk_read_nvm_buffer_aq(tosk_hw* hw, uint32_t offset, uint16_t* words, uint16_t* data);
int32_t __tosk_read_nvm_word(tosk_hw* hw, uint32_t offset, uint16_t* data);
int32_t __tosk_read_nvm_buffer(tosk_hw* hw, uint32_t offset, uint16_t* words, uint16_t* data);
int32_t tosk_read_nvm_word(tosk_hw* hw, uint32_t offset, uint16_t* data);
int32_t tosk_read_nvm_buffer(tosk_hw* hw, uint32_t offset, uint16_t* words, uint16_t* data);
int32_t tosk_write_nvm_aq(tosk_hw* hw, uint8_t module, uint32_t offset, uint16_t words, void* data, bool last);
int32_t __tosk_write_nvm_word(tosk_hw* hw, uint32_t offset, void* data);
int32_t __tosk_write_nvm_buffer(tosk_hw* hw, uint8_t module, uint32_t offset, uint16_t words, void* data);
int32_t tosk_calc_nvm_checksum(tosk_hw* hw, uint16_t* checksum);
// The checksum of `size` words held in memory, the two 512-word areas at
// `first` and `second` and the checksum word left out.
uint16_t tosk_checksum_of_words(const uint16_t* words, uint32_t size, uint16_t first, uint16_t second);
int32_t tosk_update_nvm_checksum(tosk_hw* hw);
int32_t tosk_validate_nvm_checksum(tosk_hw* hw, uint16_t* checksum);

}  // extern "C"
