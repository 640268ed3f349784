// Register offsets and bits that several parts of the gigabit model use;
// each part keeps the ones only it needs.
#pragma once

#include <cstdint>

namespace sim::gigabit {

// The manageability firmware's host interface (gigabit_firmware.cpp) and the
// firmware image it runs.
inline constexpr uint32_t FWRESET = 0x1500;
inline constexpr uint32_t FWRESET_DONE = 1u << 18;
inline constexpr uint32_t FW_PAGE = 0x8F40;
inline constexpr uint32_t HICR = 0x8F00;
inline constexpr uint32_t HOST_RAM = 0x8800;
inline constexpr uint32_t HOST_RAM_BYTES = 0x700;  // the command block area
inline constexpr uint32_t SWSM_PATCH = 1u << 2;    // kQ311: the firmware reset runs the size-word patch
inline constexpr uint32_t kFirmwareImageDwords = 65536 / 4;

// Offsets in BAR 0.
inline constexpr uint32_t CTRL = 0x0000;
inline constexpr uint32_t STATUS = 0x0008;
inline constexpr uint32_t EECD = 0x0010;
inline constexpr uint32_t EERD = 0x0014;
inline constexpr uint32_t CTRL_EXT = 0x0018;
inline constexpr uint32_t SCTL = 0x0024;  // SerDes control: an 8-bit indirect register with a ready bit
inline constexpr uint32_t ICR = 0x00C0;
inline constexpr uint32_t IMS = 0x00D0;
inline constexpr uint32_t IMC = 0x00D8;
inline constexpr uint32_t RCTL = 0x0100;
inline constexpr uint32_t TCTL = 0x0400;
inline constexpr uint32_t MPHY_DATA = 0x0E10;
inline constexpr uint32_t PCS_LCTL = 0x4208;
inline constexpr uint32_t MRQC = 0x5818;
inline constexpr uint32_t MANC = 0x5820;
inline constexpr uint32_t SWSM = 0x5B50;
inline constexpr uint32_t FWSM = 0x5B54;
inline constexpr uint32_t INVM = 0x12120;

// Bits of those registers.
inline constexpr uint32_t CTRL_SLU = 1u << 6;
inline constexpr uint32_t STATUS_FD = 1u << 0;
inline constexpr uint32_t STATUS_LU = 1u << 1;
inline constexpr uint32_t STATUS_SPEED_100 = 1u << 6;
inline constexpr uint32_t STATUS_SPEED_1000 = 1u << 7;
inline constexpr uint32_t STATUS_SPEED_2500 = 1u << 22;
inline constexpr uint32_t EECD_PRES = 1u << 8;
inline constexpr uint32_t EECD_AUTO_RD = 1u << 9;
inline constexpr uint32_t EECD_SIZE_SHIFT = 11;  // bits 14:11: log2(words) - 6
inline constexpr uint32_t EECD_FLASH = 1u << 19;

// The part of a BAR 0 address that selects a register.
inline constexpr uint32_t kRegisterOffsetMask = 0x1FFFF;
// A deadline that never comes (virtual time).
inline constexpr uint64_t kNever = ~uint64_t{0};

// A register kept as written, with its reset value, for a table of them.
struct PlainRegister {
    uint32_t offset;
    const char* name;
    uint32_t reset;
};

}  // namespace sim::gigabit
