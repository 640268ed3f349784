// NVM of the 100-gigabit shared code: the NVM admin commands, the shadow RAM read
// and write, its checksum and the NVM lock.
#pragma once

#include <cstdint>

#include "merx_type.h"

extern "C" {

// At 16 bits a word, a sector is 4096 bytes.
constexpr uint32_t MERX_SR_SECTOR_WORDS = 2048;
// Offset and length are in bytes here, whereas the sr functions below count in words.
int32_t merx_aq_read_nvm(merx_hw* hw, uint16_t module, uint32_t offset, uint16_t length, void* buffer,
                         bool last_command, merx_sq_cd* cd);
int32_t merx_aq_update_nvm(merx_hw* hw, uint16_t module, uint32_t offset, uint16_t length, void* buffer,
                           bool last_command, bool flag_40, uint8_t command_flags, merx_sq_cd* cd);
// Sends two commands, a read for the module's length and then the erase, so an error may come from
// either.
int32_t merx_aq_erase_nvm(merx_hw* hw, uint16_t module, merx_sq_cd* cd);
int32_t merx_aq_nvm_checksum(merx_hw* hw, bool recalculate, merx_sq_cd* cd);
int32_t merx_aq_read_nvm_cfg(merx_hw* hw, uint8_t command_flags, uint16_t field_id, void* buffer,
                             uint16_t buffer_size, uint16_t* element_count, merx_sq_cd* cd);
int32_t merx_aq_write_nvm_cfg(merx_hw* hw, uint8_t command_flags, void* buffer, uint16_t buffer_size,
                              uint16_t element_count, merx_sq_cd* cd);
int32_t merx_nvm_write_activate(merx_hw* hw, uint8_t activation_flags);
int32_t merx_nvm_save_factory_settings(merx_hw* hw);
int32_t merx_aq_nvm_update_empr(merx_hw* hw);
int32_t merx_aq_get_fw_log(merx_hw* hw, uint16_t buffer_size, void* buffer, merx_sq_cd* cd);
int32_t merx_check_sr_bounds(merx_hw* hw, uint32_t offset, uint16_t words);
int32_t merx_read_sr_aq(merx_hw* hw, uint32_t offset, uint16_t words, uint16_t* data, bool last_command);
int32_t merx_write_sr_aq(merx_hw* hw, uint32_t offset, uint16_t words, uint16_t* data, bool last_command);
int32_t merx_read_sr_word_aq(merx_hw* hw, uint16_t offset, uint16_t* data);
int32_t merx_read_sr_buf_aq(merx_hw* hw, uint16_t offset, uint16_t* words, uint16_t* data);
// This and the buffer variant below send their data without the last-command flag and do not
// refresh the checksum; merx_update_sr_checksum does that and sets the flag.
int32_t __merx_write_sr_word(merx_hw* hw, uint32_t offset, const uint16_t* data);
int32_t __merx_write_sr_buf(merx_hw* hw, uint32_t offset, uint16_t words, const uint16_t* data);
int32_t merx_read_sr_word_locked(merx_hw* hw, uint16_t offset, uint16_t* data);
int32_t merx_read_sr_buf_locked(merx_hw* hw, uint16_t offset, uint16_t* words, uint16_t* data);
int32_t merx_calc_sr_checksum(merx_hw* hw, uint16_t* checksum);
int32_t merx_update_sr_checksum(merx_hw* hw);
int32_t merx_validate_sr_checksum(merx_hw* hw, uint16_t* checksum);
// Relies on the firmware's checksum command and takes the NVM resource itself, so the caller need
// not hold it.
int32_t merx_nvm_validate_checksum(merx_hw* hw);
// Pair each success with one merx_release_nvm; after a failure there is nothing to release.
int32_t merx_acquire_nvm(merx_hw* hw, uint16_t access);
void merx_release_nvm(merx_hw* hw);
// Sets the shadow RAM size and the blank-mode flag that acquire and release depend on, so run it
// before them.
int32_t merx_init_nvm(merx_hw* hw);

}  // extern "C"
