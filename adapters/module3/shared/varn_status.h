// Status values and debug categories of the 10-gigabit shared code.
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
constexpr int32_t VARN_ERR_LINK_SETUP = -8;
constexpr int32_t VARN_ERR_INVALID_MAC_ADDR = -10;
constexpr int32_t VARN_ERR_DEVICE_NOT_SUPPORTED = -11;
constexpr int32_t VARN_ERR_MASTER_REQUESTS_PENDING = -12;
constexpr int32_t VARN_ERR_INVALID_LINK_SETTINGS = -13;
constexpr int32_t VARN_ERR_AUTONEG_NOT_COMPLETE = -14;
constexpr int32_t VARN_ERR_RESET_FAILED = -15;
constexpr int32_t VARN_ERR_SWFW_SYNC = -16;
constexpr int32_t VARN_ERR_PHY_ADDR_INVALID = -17;
constexpr int32_t VARN_ERR_I2C = -18;
constexpr int32_t VARN_ERR_SFP_NOT_SUPPORTED = -19;
constexpr int32_t VARN_ERR_SFP_NOT_PRESENT = -20;
constexpr int32_t VARN_ERR_NO_SAN_ADDR_PTR = -22;
constexpr int32_t VARN_ERR_SFP_NO_INIT_SEQ_PRESENT = -21;
constexpr int32_t VARN_ERR_EEPROM_VERSION = -24;
constexpr int32_t VARN_ERR_NO_SPACE = -25;
constexpr int32_t VARN_ERR_OVERTEMP = -26;
constexpr int32_t VARN_ERR_FC_NOT_NEGOTIATED = -27;
constexpr int32_t VARN_ERR_SFP_SETUP_NOT_COMPLETE = -30;
constexpr int32_t VARN_ERR_PBA_SECTION = -31;
constexpr int32_t VARN_ERR_INVALID_ARGUMENT = -32;
constexpr int32_t VARN_ERR_HOST_INTERFACE_COMMAND = -33;
constexpr int32_t VARN_ERR_OUT_OF_MEM = -34;
constexpr int32_t VARN_BYPASS_FW_WRITE_FAILURE = -35;
constexpr int32_t VARN_ERR_MBX = -100;
constexpr int32_t VARN_ERR_FW_RESP_INVALID = -39;
constexpr int32_t VARN_ERR_TOKEN_RETRY = -40;
constexpr int32_t VARN_NOT_IMPLEMENTED = 0x7FFFFFFF;

// Debug categories: traces of named operations and the shared code's messages.
constexpr uint32_t VARN_DEBUG_SHARED = 0x40;
constexpr uint32_t VARN_DEBUG_TRACE = 0x10000;
