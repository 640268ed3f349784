// NVM of the gigabit shared code: EEPROM control and commands, NVM words, the
// NVM slot dispatchers, the generic EEPROM and flash operations, the board
// part number and the protected blocks.
#pragma once

#include <cstdint>

#include "pelk_type.h"

// EEPROM control and the register-driven read and write.
constexpr uint32_t PELK_EECD = 0x00010;
constexpr uint32_t PELK_EERD = 0x00014;
constexpr uint32_t PELK_EEWR = 0x0102C;

// EEPROM control.
constexpr uint32_t PELK_EECD_SK = 0x00000001;
constexpr uint32_t PELK_EECD_CS = 0x00000002;
// The pin names take the EEPROM's side: DI is driven by the host, DO is sampled by it.
constexpr uint32_t PELK_EECD_DI = 0x00000004;
constexpr uint32_t PELK_EECD_DO = 0x00000008;
constexpr uint32_t PELK_EECD_REQ = 0x00000040;
constexpr uint32_t PELK_EECD_GNT = 0x00000080;
constexpr uint32_t PELK_EECD_AUTO_RD = 0x00000200;
constexpr uint32_t PELK_EECD_FLASH_DETECTED = 0x00080000;

// Register-driven NVM read and write.
constexpr uint32_t PELK_NVM_RW_REG_START = 0x00000001;
constexpr uint32_t PELK_NVM_RW_REG_DONE = 0x00000002;
// Start and done take bits 0 and 1, so the word address begins at bit 2: asking for word 0x003F
// means (0x3F << 2) | 1 = 0xFD. With the data at bit 16 the address has 14 bits, and an offset
// above 0x3FFF would run into the data half.
constexpr uint32_t PELK_NVM_RW_ADDR_SHIFT = 2;
// The data word sits in the upper half: a register value of 0xBABA0002 has the done bit set and
// gives 0xBABA after a shift right by 16.
constexpr uint32_t PELK_NVM_RW_REG_DATA = 16;
// These two fit the bool parameter of pelk_poll_eerd_eewr_done: 0 converts to false for a read, 1
// to true for a write.
constexpr uint32_t PELK_NVM_POLL_READ = 0;
constexpr uint32_t PELK_NVM_POLL_WRITE = 1;
constexpr uint32_t PELK_CTRL_EXT_EE_RST = 0x00002000;

// NVM words.
constexpr uint16_t NVM_COMPAT = 0x0003;
constexpr uint16_t NVM_ID_LED_SETTINGS = 0x0004;
constexpr uint16_t NVM_VERSION = 0x0005;
constexpr uint16_t NVM_PBA_OFFSET_0 = 0x0008;
constexpr uint16_t NVM_PBA_OFFSET_1 = 0x0009;
constexpr uint16_t NVM_INIT_CONTROL2_REG = 0x000F;
constexpr uint16_t NVM_ALT_MAC_ADDR_PTR = 0x0037;
constexpr uint16_t NVM_COMB_VER_PTR = 0x003D;
constexpr uint16_t NVM_CHECKSUM_REG = 0x003F;
constexpr uint16_t NVM_ETRACK_WORD = 0x0042;
constexpr uint16_t NVM_ETRACK_HIWORD = 0x0043;
constexpr uint16_t NVM_SUM = 0xBABA;
constexpr uint16_t NVM_PBA_PTR_GUARD = 0xFAFA;
// The mask covers bits 12 and 13, and the next constant is bit 13 alone. Compare the masked field
// as a whole: 0x3000 has bit 13 set too, so a plain bit test cannot tell it from 0x2000.
constexpr uint16_t NVM_WORD0F_PAUSE_MASK = 0x3000;
constexpr uint16_t NVM_WORD0F_ASM_DIR = 0x2000;
constexpr uint16_t NVM_ID_LED_DEFAULT = 0x8911;
constexpr uint16_t NVM_PROTECTED_BLOCK_SIGNATURE = 0x4C56;

// EEPROM commands.
constexpr uint16_t NVM_READ_OPCODE_MICROWIRE = 0x6;
constexpr uint16_t NVM_WRITE_OPCODE_MICROWIRE = 0x5;
// Microwire parts power up with writes disabled and ignore a write until this enable has been
// sent; the disable code below closes them again.
constexpr uint16_t NVM_EWEN_OPCODE_MICROWIRE = 0x13;
constexpr uint16_t NVM_EWDS_OPCODE_MICROWIRE = 0x10;
constexpr uint16_t NVM_READ_OPCODE_SPI = 0x03;
constexpr uint16_t NVM_WRITE_OPCODE_SPI = 0x02;
// Small SPI parts with nine address bits take the ninth in bit 3 of the opcode, so a read in the
// upper half goes out as 0x03 | 0x08 = 0x0B.
constexpr uint16_t NVM_A8_OPCODE_SPI = 0x08;
// SPI EEPROMs drop their write-enable latch after a completed write, so this has to precede each
// page, not just the first.
constexpr uint16_t NVM_WREN_OPCODE_SPI = 0x06;
constexpr uint16_t NVM_RDSR_OPCODE_SPI = 0x05;
// A set bit means that a write is still in progress; the device is ready once bit 0 reads 0.
constexpr uint16_t NVM_STATUS_RDY_SPI = 0x01;
constexpr uint32_t NVM_MAX_RETRY_SPI = 5000;
constexpr uint32_t PELK_MNG_NVM_CONTROL = 0x01010;  // manageability NVM control
constexpr uint32_t PELK_NVM_CFG_DONE_PORT_0 = 0x00040000;  // configuration done, port 0 (port n: << n)

// Protected block types with a size rule.
constexpr uint32_t PELK_PROTECTED_BLOCK_TYPE_A = 0x80;
// Both types are single bits, so one type_mask can ask for the two together: 0x80 | 0x1000 =
// 0x1080.
constexpr uint32_t PELK_PROTECTED_BLOCK_TYPE_B = 0x1000;

extern "C" {

int32_t pelk_validate_nvm_checksum(pelk_hw* hw);
int32_t pelk_update_nvm_checksum(pelk_hw* hw);
void pelk_reload_nvm(pelk_hw* hw);
int32_t pelk_read_nvm(pelk_hw* hw, uint16_t offset, uint16_t words, uint16_t* data);
int32_t pelk_write_nvm(pelk_hw* hw, uint16_t offset, uint16_t words, uint16_t* data);
// The image is an array of 16-bit words and its length is counted the same way, so a byte length
// must be halved first: 4096 bytes are 2048 words.
int32_t pelk_get_protected_block_size(pelk_hw* hw, pelk_protected_block* block, uint16_t* image,
                                      uint32_t image_words);
int32_t pelk_get_protected_blocks(pelk_hw* hw, pelk_protected_block* blocks, uint16_t* count, uint32_t type_mask,
                                  uint16_t* image, uint32_t image_words);
int32_t pelk_read_protected_blocks(pelk_hw* hw, pelk_protected_block* blocks, uint16_t count, uint16_t* image,
                                   uint32_t image_words);
int32_t pelk_write_protected_blocks(pelk_hw* hw, pelk_protected_block* blocks, uint16_t count, uint16_t* image,
                                    uint32_t image_words);
int32_t pelk_read_pba_num(pelk_hw* hw, uint32_t* pba_num);
int32_t pelk_read_pba_length(pelk_hw* hw, uint32_t* pba_num_size);
int32_t pelk_read_pba_string(pelk_hw* hw, uint8_t* pba_num, uint32_t pba_num_size);

// Generic NVM operations.
int32_t pelk_validate_nvm_checksum_generic(pelk_hw* hw);
int32_t pelk_update_nvm_checksum_generic(pelk_hw* hw);
int32_t pelk_read_nvm_eerd(pelk_hw* hw, uint16_t offset, uint16_t words, uint16_t* data);
int32_t pelk_read_nvm_microwire(pelk_hw* hw, uint16_t offset, uint16_t words, uint16_t* data);
int32_t pelk_write_nvm_microwire(pelk_hw* hw, uint16_t offset, uint16_t words, uint16_t* data);
int32_t pelk_read_nvm_spi(pelk_hw* hw, uint16_t offset, uint16_t words, uint16_t* data);
int32_t pelk_write_nvm_spi(pelk_hw* hw, uint16_t offset, uint16_t words, uint16_t* data);
int32_t pelk_acquire_nvm_generic(pelk_hw* hw);
void pelk_release_nvm_generic(pelk_hw* hw);
int32_t pelk_ready_nvm_eeprom(pelk_hw* hw);
void pelk_standby_nvm(pelk_hw* hw);
void pelk_stop_nvm(pelk_hw* hw);
// Both serial protocols send the high bit first, so the value is right-aligned and bit count - 1
// leads: 0x6 with a count of 3 goes out as 1, 1, 0. One call carries at most the 16 bits of data.
void pelk_shift_out_eec_bits(pelk_hw* hw, uint16_t data, uint16_t count);
uint16_t pelk_shift_in_eec_bits(pelk_hw* hw, uint16_t count);
void pelk_eec_clock_high(pelk_hw* hw, uint32_t* eecd);
void pelk_eec_clock_low(pelk_hw* hw, uint32_t* eecd);
int32_t pelk_poll_eerd_eewr_done(pelk_hw* hw, bool write_register);
void pelk_reload_nvm_generic(pelk_hw* hw);
int32_t pelk_read_mac_addr_generic(pelk_hw* hw);
int32_t pelk_read_pba_num_generic(pelk_hw* hw, uint32_t* pba_num);
int32_t pelk_read_pba_length_generic(pelk_hw* hw, uint32_t* pba_num_size);
int32_t pelk_read_pba_string_generic(pelk_hw* hw, uint8_t* pba_num, uint32_t pba_num_size);
int32_t pelk_get_pba_block_size(pelk_hw* hw, uint16_t* image, uint32_t image_words, uint16_t* pba_block_size);
int32_t pelk_read_pba_block(pelk_hw* hw, uint16_t* image, uint32_t image_words, uint16_t max_pba_block_size,
                            pelk_pba* pba);
int32_t pelk_write_pba_block(pelk_hw* hw, uint16_t* image, uint32_t image_words, pelk_pba* pba);
int32_t pelk_get_protected_block_size_generic(pelk_hw* hw, pelk_protected_block* block, uint16_t* image,
                                              uint32_t image_words);
int32_t pelk_read_protected_block_generic(pelk_hw* hw, pelk_protected_block* block, uint16_t* image,
                                          uint32_t image_words);
int32_t pelk_read_protected_blocks_generic(pelk_hw* hw, pelk_protected_block* blocks, uint16_t count,
                                           uint16_t* image, uint32_t image_words);
int32_t pelk_write_protected_block_generic(pelk_hw* hw, pelk_protected_block* block, uint16_t* image,
                                           uint32_t image_words);
int32_t pelk_write_protected_blocks_generic(pelk_hw* hw, pelk_protected_block* blocks, uint16_t count,
                                            uint16_t* image, uint32_t image_words);
int32_t pelk_validate_protected_block(pelk_hw* hw, pelk_protected_block* block, uint16_t* image,
                                      uint32_t image_words, bool* skip);
int32_t pelk_get_protected_blocks_from_table(pelk_hw* hw, const pelk_protected_block* table, uint16_t table_entries,
                                             pelk_protected_block* blocks, uint16_t* count, uint32_t type_mask,
                                             uint16_t* image, uint32_t image_words);
void pelk_get_fw_version(pelk_hw* hw, pelk_fw_version* fw_vers);

}  // extern "C"

// Names that several of the family files use; each file names the ones it uses.
namespace pelk_shared {

constexpr uint32_t PELK_EECD_ADDR_BITS = 0x00000400;
constexpr uint32_t PELK_EECD_PRES = 0x00000100;
constexpr uint32_t PELK_EECD_SIZE_MASK = 0x00007800;
// Mask before shifting, since higher bits such as PELK_EECD_FLASH_DETECTED would otherwise stay in
// the result. A control value of 0x00002900 gives 0x2800 after the mask and 5 after the shift; the
// field has four bits, so it ranges from 0 to 15.
constexpr uint32_t PELK_EECD_SIZE_SHIFT = 11;

}  // namespace pelk_shared
