// Status values, registers and bits of the 10-gigabit shared code.
#pragma once

#include <cstdint>

// Statuses of the shared code: 0, small negative numbers, and "not
// implemented" for an empty slot or an operation the MAC type declines.
constexpr int32_t VARN_SUCCESS = 0;
constexpr int32_t VARN_ERR_EEPROM = -1;
constexpr int32_t VARN_ERR_EEPROM_CHECKSUM = -2;
constexpr int32_t VARN_ERR_PHY = -3;
constexpr int32_t VARN_ERR_CONFIG = -4;
constexpr int32_t VARN_ERR_PARAM = -5;
constexpr int32_t VARN_ERR_INVALID_MAC_ADDR = -10;
constexpr int32_t VARN_ERR_DEVICE_NOT_SUPPORTED = -11;
constexpr int32_t VARN_ERR_MASTER_REQUESTS_PENDING = -12;
constexpr int32_t VARN_ERR_INVALID_LINK_SETTINGS = -13;
constexpr int32_t VARN_ERR_SWFW_SYNC = -16;
constexpr int32_t VARN_ERR_SFP_NOT_PRESENT = -20;
constexpr int32_t VARN_ERR_NO_SAN_ADDR_PTR = -22;
constexpr int32_t VARN_ERR_NO_SPACE = -25;
constexpr int32_t VARN_ERR_FC_NOT_NEGOTIATED = -27;
constexpr int32_t VARN_ERR_PBA_SECTION = -31;
constexpr int32_t VARN_ERR_INVALID_ARGUMENT = -32;
constexpr int32_t VARN_ERR_HOST_INTERFACE_COMMAND = -33;
constexpr int32_t VARN_BYPASS_FW_WRITE_FAILURE = -35;
constexpr int32_t VARN_NOT_IMPLEMENTED = 0x7FFFFFFF;

// Debug categories: traces of named operations and the shared code's messages.
constexpr uint32_t VARN_DEBUG_SHARED = 0x40;
constexpr uint32_t VARN_DEBUG_TRACE = 0x10000;

// Registers at the same place on every MAC type.
constexpr uint32_t VARN_STATUS = 0x00008;
constexpr uint32_t VARN_EERD = 0x10014;
constexpr uint32_t VARN_EEWR = 0x10018;
constexpr uint32_t VARN_GSSR = 0x10160;  // software/firmware synchronisation of the generic code

// Entries of the register-offset table.
enum varn_mvals_entry : uint32_t {
    VARN_EEC = 0,
    VARN_FLA = 1,
    VARN_GRC = 2,
    VARN_FACTPS_ENTRY_3 = 3,  // bit 6 reloads the PHY image (Q502)
    VARN_FACTPS = 4,
    VARN_SWSM = 5,
    VARN_SW_FW_SYNC = 6,
    VARN_FWSM = 7,
    VARN_I2C_CLK_IN = 16,
    VARN_I2C_CLK_OUT = 17,
    VARN_I2C_DATA_IN = 18,
    VARN_I2C_DATA_OUT = 19,
    VARN_I2C_DATA_OE_N_EN = 20,
    VARN_I2C_BB_EN = 21,
    VARN_I2C_CLK_OE_N_EN = 22,
    VARN_I2CCTL = 23,
    VARN_MVALS_ENTRIES = 24,
};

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
constexpr uint32_t VARN_EEC_SIZE_MASK = 0xFu << VARN_EEC_SIZE_SHIFT;
constexpr uint32_t VARN_EEPROM_WORD_SIZE_SHIFT = 6;

// EERD and EEWR.
constexpr uint32_t VARN_EEPROM_RW_START = 1u << 0;
constexpr uint32_t VARN_EEPROM_RW_DONE = 1u << 1;
constexpr uint32_t VARN_EEPROM_RW_ADDR_SHIFT = 2;
constexpr uint32_t VARN_EEPROM_RW_DATA_SHIFT = 16;
constexpr uint32_t VARN_EERD_EEWR_POLLS = 100000;

// Software semaphore (SWSM).
constexpr uint32_t VARN_SWSM_SMBI = 1u << 0;
constexpr uint32_t VARN_SWSM_SWESMBI = 1u << 1;

// Software/firmware synchronisation: the software owners in bits 4:0, the
// same resources held by firmware five bits higher.
constexpr uint32_t VARN_GSSR_EEP_SM = 0x0001;
constexpr uint32_t VARN_GSSR_FW_SHIFT = 5;

// SPI EEPROM commands and status.
constexpr uint8_t VARN_EEPROM_READ_OPCODE_SPI = 0x03;
constexpr uint8_t VARN_EEPROM_WRITE_OPCODE_SPI = 0x02;
constexpr uint8_t VARN_EEPROM_A8_OPCODE_SPI = 0x08;  // ninth address bit of 8-bit parts
constexpr uint8_t VARN_EEPROM_WREN_OPCODE_SPI = 0x06;
constexpr uint8_t VARN_EEPROM_RDSR_OPCODE_SPI = 0x05;
constexpr uint8_t VARN_EEPROM_STATUS_RDY_SPI = 0x01;  // write in progress
constexpr uint32_t VARN_EEPROM_OPCODE_BITS = 8;
constexpr uint32_t VARN_EEPROM_MAX_RETRY_SPI = 5000;
constexpr uint32_t VARN_EEPROM_GRANT_ATTEMPTS = 1000;
constexpr uint16_t VARN_EEPROM_RD_BUFFER_MAX_COUNT = 256;
constexpr uint16_t VARN_EEPROM_WR_BUFFER_MAX_COUNT = 256;
constexpr uint16_t VARN_EEPROM_PAGE_SIZE_MAX = 128;

// NVM words.
constexpr uint16_t VARN_EEPROM_CHECKSUM = 0x3F;
constexpr uint16_t VARN_EEPROM_SUM = 0xBABA;
constexpr uint16_t VARN_PCIE_ANALOG_PTR = 0x03;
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
constexpr uint16_t VARN_PBANUM_PTR_GUARD = 0xFAFA;
constexpr uint16_t VARN_PBANUM_LENGTH = 11;
constexpr uint16_t VARN_OPTION_ROM_VERSION_A = 0x83;
constexpr uint16_t VARN_OPTION_ROM_VERSION_B = 0x84;

// Protected-block types and the signature of a 0x1000 block.
constexpr uint32_t VARN_PROTECTED_BLOCK_0x80 = 0x80;
constexpr uint32_t VARN_PROTECTED_BLOCK_0x200 = 0x200;
constexpr uint32_t VARN_PROTECTED_BLOCK_0x1000 = 0x1000;
constexpr uint16_t VARN_PROTECTED_BLOCK_SIGNATURE = 0x4C56;
