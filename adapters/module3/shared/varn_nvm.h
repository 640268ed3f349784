// NVM of the 10-gigabit shared code: EEPROM/flash control, EERD/EEWR, the SPI
// EEPROM commands, NVM words and protected-block types, the part number, the
// NVM version and the generic EEPROM layer.
#pragma once

#include <cstdint>

#include "varn_type.h"

// Register-driven EEPROM read and write.
constexpr uint32_t VARN_EERD = 0x10014;
constexpr uint32_t VARN_EEWR = 0x10018;

// EEPROM/flash control (EEC).
constexpr uint32_t VARN_EEC_SK = 1u << 0;
constexpr uint32_t VARN_EEC_CS = 1u << 1;
constexpr uint32_t VARN_EEC_DI = 1u << 2;
constexpr uint32_t VARN_EEC_DO = 1u << 3;
constexpr uint32_t VARN_EEC_REQ = 1u << 6;
constexpr uint32_t VARN_EEC_GNT = 1u << 7;
constexpr uint32_t VARN_EEC_PRES = 1u << 8;
constexpr uint32_t VARN_EEC_ADDR_SIZE = 1u << 10;
constexpr uint32_t VARN_EEC_SIZE_SHIFT = 11;
// Four bits from bit 11 up, 0x7800; shift right by VARN_EEC_SIZE_SHIFT after masking to get the
// plain value.
constexpr uint32_t VARN_EEC_SIZE_MASK = 0xFu << VARN_EEC_SIZE_SHIFT;
constexpr uint32_t VARN_EEPROM_WORD_SIZE_SHIFT = 6;

// EERD and EEWR.
constexpr uint32_t VARN_EEPROM_RW_START = 1u << 0;
constexpr uint32_t VARN_EEPROM_RW_DONE = 1u << 1;
// The address sits above the start and done bits. Starting an access to word 0x3F takes 0x3F << 2
// | 1 = 0xFD.
constexpr uint32_t VARN_EEPROM_RW_ADDR_SHIFT = 2;
// Data fills the upper 16 bits, which leaves bits 2 to 15 for the address, so word offsets up to
// 0x3FFF fit without running into the data.
constexpr uint32_t VARN_EEPROM_RW_DATA_SHIFT = 16;
// A number of polls, not a time.
constexpr uint32_t VARN_EERD_EEWR_POLLS = 100000;

// SPI EEPROM commands and status.
constexpr uint8_t VARN_EEPROM_READ_OPCODE_SPI = 0x03;
constexpr uint8_t VARN_EEPROM_WRITE_OPCODE_SPI = 0x02;
// One 8-bit address reaches 256 bytes, which is words 0 to 127. From word 128 on the ninth bit
// travels in the opcode, turning read 0x03 into 0x0B.
constexpr uint8_t VARN_EEPROM_A8_OPCODE_SPI = 0x08;  // ninth address bit of 8-bit parts
// SPI EEPROMs accept a write only after this command, and the enable lapses when the write
// completes, so it has to be sent again for the next one.
constexpr uint8_t VARN_EEPROM_WREN_OPCODE_SPI = 0x06;
// Asks for the status byte, whose bit 0 is tested with VARN_EEPROM_STATUS_RDY_SPI.
constexpr uint8_t VARN_EEPROM_RDSR_OPCODE_SPI = 0x05;
// Despite the name, a set bit means busy; a part that is ready reads 0 here.
constexpr uint8_t VARN_EEPROM_STATUS_RDY_SPI = 0x01;  // write in progress
constexpr uint32_t VARN_EEPROM_OPCODE_BITS = 8;
constexpr uint32_t VARN_EEPROM_MAX_RETRY_SPI = 5000;
constexpr uint32_t VARN_EEPROM_GRANT_ATTEMPTS = 1000;
constexpr uint16_t VARN_EEPROM_RD_BUFFER_MAX_COUNT = 256;
constexpr uint16_t VARN_EEPROM_WR_BUFFER_MAX_COUNT = 256;
constexpr uint16_t VARN_EEPROM_PAGE_SIZE_MAX = 128;

// NVM words.
constexpr uint16_t VARN_EEPROM_CHECKSUM = 0x3F;
// Not an offset but the total that the checksummed words and word 0x3F must reach together, modulo
// 0x10000.
constexpr uint16_t VARN_EEPROM_SUM = 0xBABA;
// Also the first of the pointer words whose sections the generic checksum follows.
constexpr uint16_t VARN_PCIE_ANALOG_PTR = 0x03;
// Lies just past the last pointer the generic checksum follows: this word is summed, the section
// it names is not.
constexpr uint16_t VARN_FW_PTR = 0x0F;
constexpr uint16_t VARN_PBANUM0_PTR = 0x15;
constexpr uint16_t VARN_PBANUM1_PTR = 0x16;
constexpr uint16_t VARN_OPTION_ROM_PTR = 0x17;
constexpr uint16_t VARN_NVM_IMAGE_VER = 0x18;
constexpr uint16_t VARN_NVM_IMAGE_VER_2 = 0x19;
constexpr uint16_t VARN_NVM_OEM_PROD_VER_PTR = 0x1B;
constexpr uint16_t VARN_NVM_VER_WORD_29 = 0x29;
constexpr uint16_t VARN_NVM_VER_WORD_2A = 0x2A;
constexpr uint16_t VARN_ETRACK_ID_LOW = 0x2D;
constexpr uint16_t VARN_ETRACK_ID_HIGH = 0x2E;
// A value to find in a word, unlike the offsets around it.
constexpr uint16_t VARN_PBANUM_PTR_GUARD = 0xFAFA;
constexpr uint16_t VARN_PBANUM_LENGTH = 11;
constexpr uint16_t VARN_OPTION_ROM_VERSION_A = 0x83;
constexpr uint16_t VARN_OPTION_ROM_VERSION_B = 0x84;

// A pointer word with this bit set counts 4 KB sectors, otherwise words.
constexpr uint16_t VARN_NVM_POINTER_IN_SECTORS = 0x8000;

// Protected-block types and the signature of a 0x1000 block.
constexpr uint32_t VARN_PROTECTED_BLOCK_0x80 = 0x80;
// The types are distinct single bits, so they can be combined into the mask of
// varn_get_protected_blocks_from_table; 0x1280 selects all three.
constexpr uint32_t VARN_PROTECTED_BLOCK_0x200 = 0x200;
constexpr uint32_t VARN_PROTECTED_BLOCK_0x1000 = 0x1000;
constexpr uint16_t VARN_PROTECTED_BLOCK_SIGNATURE = 0x4C56;

extern "C" {

// Part number and NVM version.
int32_t varn_read_pba_num(varn_hw* hw, uint32_t* pba_num);
int32_t varn_read_pba_string(varn_hw* hw, uint8_t* pba_num, uint32_t pba_num_size);
int32_t varn_read_pba_num_generic(varn_hw* hw, uint32_t* pba_num);
int32_t varn_read_pba_string_generic(varn_hw* hw, uint8_t* pba_num, uint32_t pba_num_size);
int32_t varn_get_pba_block_size(varn_hw* hw, uint16_t* image, uint32_t image_size, uint16_t* pba_block_size);
int32_t varn_read_pba_block(varn_hw* hw, uint16_t* image, uint32_t image_size, uint32_t max_pba_block_size,
                            varn_pba* pba);
int32_t varn_write_pba_block(varn_hw* hw, uint16_t* image, uint32_t image_size, varn_pba* pba);
void varn_get_nvm_version(varn_hw* hw, varn_nvm_version* nvm_ver);
void varn_get_etrack_id(varn_hw* hw, varn_nvm_version* nvm_ver);
void varn_get_option_rom_version(varn_hw* hw, varn_nvm_version* nvm_ver);
void varn_get_oem_product_version(varn_hw* hw, varn_nvm_version* nvm_ver);

// The generic EEPROM layer.
int32_t varn_init_eeprom_params_generic(varn_hw* hw);
int32_t varn_read_eeprom_bit_bang_generic(varn_hw* hw, uint16_t offset, uint16_t* data);
int32_t varn_read_eeprom_buffer_bit_bang_generic(varn_hw* hw, uint16_t offset, uint16_t words, uint16_t* data);
int32_t varn_read_eeprom_buffer_bit_bang(varn_hw* hw, uint16_t offset, uint16_t words, uint16_t* data);
int32_t varn_write_eeprom_generic(varn_hw* hw, uint16_t offset, uint16_t data);
int32_t varn_write_eeprom_buffer_bit_bang_generic(varn_hw* hw, uint16_t offset, uint16_t words, uint16_t* data);
int32_t varn_write_eeprom_buffer_bit_bang(varn_hw* hw, uint16_t offset, uint16_t words, uint16_t* data);
int32_t varn_detect_eeprom_page_size_generic(varn_hw* hw, uint16_t offset);
int32_t varn_acquire_eeprom(varn_hw* hw);
void varn_release_eeprom(varn_hw* hw);
int32_t varn_ready_eeprom(varn_hw* hw);
void varn_standby_eeprom(varn_hw* hw);
void varn_shift_out_eeprom_bits(varn_hw* hw, uint16_t data, uint16_t count);
uint16_t varn_shift_in_eeprom_bits(varn_hw* hw, uint16_t count);
void varn_raise_eeprom_clk(varn_hw* hw, uint32_t* eec);
void varn_lower_eeprom_clk(varn_hw* hw, uint32_t* eec);
int32_t varn_read_eerd_generic(varn_hw* hw, uint16_t offset, uint16_t* data);
int32_t varn_read_eerd_buffer_generic(varn_hw* hw, uint16_t offset, uint16_t words, uint16_t* data);
int32_t varn_write_eewr_generic(varn_hw* hw, uint16_t offset, uint16_t data);
int32_t varn_write_eewr_buffer_generic(varn_hw* hw, uint16_t offset, uint16_t words, uint16_t* data);
int32_t varn_poll_eerd_eewr_done(varn_hw* hw, uint32_t ee_reg);
int32_t varn_get_eeprom_semaphore(varn_hw* hw);
void varn_release_eeprom_semaphore(varn_hw* hw);
int32_t varn_acquire_swfw_sync(varn_hw* hw, uint32_t mask);
void varn_release_swfw_sync(varn_hw* hw, uint32_t mask);
// Returns the checksum itself, 0 to 0xFFFF, or a negative error. Comparing the result with
// VARN_SUCCESS would be wrong here.
int32_t varn_calc_eeprom_checksum_generic(varn_hw* hw);
// checksum_val may be null when only the verdict matters. A mismatch is reported as
// VARN_ERR_EEPROM_CHECKSUM, apart from read failures.
int32_t varn_validate_eeprom_checksum_generic(varn_hw* hw, uint16_t* checksum_val);
// Recomputes the checksum through the EEPROM table and stores it in word 0x3F; needed after a
// change to any word that the sum covers.
int32_t varn_update_eeprom_checksum_generic(varn_hw* hw);
// Set block->length to 0 to have it looked up. Types other than the three above are then refused,
// unless a blank pointer ends the lookup first.
int32_t varn_get_protected_block_size_generic(varn_hw* hw, varn_protected_block* block, uint16_t* image,
                                              uint32_t image_size);
// Call it first with blocks null to learn how many entries to allocate, then again with the array
// and that count. Table rows are copied, so the table stays unchanged, and the buffers must be set
// before the blocks are read or written.
int32_t varn_get_protected_blocks_from_table(varn_hw* hw, const varn_protected_block* table, uint32_t table_rows,
                                             varn_protected_block* blocks, uint32_t* count, uint32_t mask,
                                             uint16_t* image, uint32_t image_size);
// Callers must pass a valid skip pointer. Only type 0x1000 can be skipped; other types pass
// without a read.
int32_t varn_validate_protected_block(varn_hw* hw, varn_protected_block* block, uint16_t* image,
                                      uint32_t image_size, bool* skip);
// The buffer must have room for block->length words, so settle the length before allocating it.
int32_t varn_read_eeprom_protected_block_generic(varn_hw* hw, varn_protected_block* block, uint16_t* image,
                                                 uint32_t image_size);
// With an image the merged words go into the image and the device is only read; with a null image
// they go to the device.
int32_t varn_write_eeprom_protected_block_generic(varn_hw* hw, varn_protected_block* block, uint16_t* image,
                                                  uint32_t image_size);
// Blocks are taken in array order. An empty list succeeds, but the blocks pointer must still not
// be null.
int32_t varn_read_protected_blocks_generic(varn_hw* hw, varn_protected_block* blocks, uint16_t count,
                                           uint16_t* image, uint32_t image_size);
// There is no rollback: after an error, the blocks before the failing one have already been
// merged.
int32_t varn_write_protected_blocks_generic(varn_hw* hw, varn_protected_block* blocks, uint16_t count,
                                            uint16_t* image, uint32_t image_size);

}  // extern "C"
