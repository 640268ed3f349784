// Status codes of the gigabit shared code, its debug categories, the speed and
// duplex values and two small helpers that every area uses.
#pragma once

#include <cstddef>
#include <cstdint>

// Status values of the shared code: 0 or a small negative number, which the
// family module translates into a VEK_STATUS.
constexpr int32_t PELK_SUCCESS = 0;
constexpr int32_t PELK_ERR_NVM_ACCESS = -1;    // NVM bounds, checksum, grant or semaphore
constexpr int32_t PELK_ERR_PHY = -2;           // an indirect control register never became ready
constexpr int32_t PELK_ERR_SETUP = -3;         // empty slot, unsupported hardware, bad setting
constexpr int32_t PELK_ERR_RANGE = -4;         // argument out of range
constexpr int32_t PELK_ERR_DEVICE = -5;        // unknown device ID, VF request refused
constexpr int32_t PELK_ERR_PHY_NOT_FOUND = -6;  // no known PHY at any MDIO address
constexpr int32_t PELK_ERR_FIFO_NOT_IDLE = -8;  // a transmit-FIFO wrap is due while frames are queued
constexpr int32_t PELK_ERR_AUTO_READ = -9;     // NVM auto-read not completed
constexpr int32_t PELK_ERR_MASTER_BUSY = -10;  // PCI Express master requests did not stop
constexpr int32_t PELK_ERR_HOST_IF = -11;      // host interface, ARC or firmware load
constexpr int32_t PELK_ERR_SWFW_SYNC = -13;     // SW/FW resource not obtained
constexpr int32_t PELK_ERR_UNSUPPORTED = -14;  // PBA number not kept in the numeric form
constexpr int32_t PELK_ERR_MAILBOX = -15;
constexpr int32_t PELK_ERR_ARGUMENT = -16;     // null pointer, bad length
constexpr int32_t PELK_ERR_BUFFER_SIZE = -17;  // caller's buffer or list too small
constexpr int32_t PELK_ERR_PBA_SECTION = -18;  // PBA section absent or of invalid length
constexpr int32_t PELK_ERR_INVM_VALUE_NOT_FOUND = -20;
constexpr int32_t PELK_ERR_NVM_SIZE = -21;      // NVM too small for the layout an update rewrites; nothing written

// Positive statuses: the resource of an I2C transfer not obtained, not
// implemented for this part, an I2C protocol error.
constexpr int32_t PELK_SWFW_SYNC_NOT_OBTAINED = 13;
constexpr int32_t PELK_NOT_IMPLEMENTED = 14;
constexpr int32_t PELK_I2C_ERR = 19;

// Debug categories the shared code prints under.
constexpr uint32_t PELK_DEBUG_SHARED = 0x40;    // diagnostics, "<function>: ..."
constexpr uint32_t PELK_DEBUG_TRACE = 0x10000;  // "Entering <function>"

// Speed and duplex.
constexpr uint16_t SPEED_10 = 10;
constexpr uint16_t SPEED_100 = 100;
constexpr uint16_t SPEED_1000 = 1000;
constexpr uint16_t SPEED_2500 = 2500;
constexpr uint16_t HALF_DUPLEX = 1;
constexpr uint16_t FULL_DUPLEX = 2;

namespace pelk_shared {

// Helpers that several of the family files use.
template <size_t N>
inline bool Contains(const uint16_t (&ids)[N], uint16_t id) {
    for (uint16_t entry : ids) {
        if (entry == id) return true;
    }
    return false;
}

// The two bytes of a 16-bit word exchanged.
inline uint16_t SwapBytes(uint16_t word) { return static_cast<uint16_t>((word >> 8) | (word << 8)); }

}  // namespace pelk_shared
