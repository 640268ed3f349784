// The bypass controller of the 10-gigabit bypass adapters, reached through
// the shared code's bypass exchange: the bypass state and the actions for
// its events, and the watchdog, all fields of the controller's control word;
// and the clearing of the event log the controller keeps in its EEPROM.
#include "shared/varn_osdep.h"
#include "shared/varn_slot_api.h"
#include "shared/varn_status.h"
#include "shared/varn_type.h"
#include "varn_i.h"
#include "vek_phynvm.h"
#include "vek_private.h"

namespace {

constexpr uint32_t kControlWord = 0;
constexpr uint32_t kLastType = 5;
constexpr uint32_t kLastMode = 4;
constexpr uint32_t kFieldMask = 0x3;
constexpr uint32_t kWatchdogEnable = 1u << 14;
constexpr uint32_t kWatchdogShift = 16;
constexpr uint32_t kWatchdogMask = 0x7u << kWatchdogShift;
constexpr uint32_t kLastTimeout = 7;
constexpr uint32_t kEventNoAction = 4;

constexpr uint32_t kLogInfoRequest = 0xA0000100;
constexpr uint32_t kLogInfoRead = 0x80000100;
constexpr uint32_t kLogEepromWrite = 0xA0010000;
constexpr uint32_t kLogEntries = 43;
constexpr uint32_t kLogEntryBytes = 5;
constexpr uint32_t kEventValid = 1u << 26;
constexpr uint32_t kEventCleared = 1u << 27;
constexpr uint8_t kClearedInByte3 = 0x08;  // bit 27 of the event word

// Type 0 is the bypass state in bits 1:0; event types 1 to 5 take two bits
// each from bit 4 up.
uint32_t ShiftOf(uint32_t type) { return type == 0 ? 0 : 4 + 2 * (type - 1); }

// The controller answers each exchange during the next one: a read of the
// control word is asked first and its answer comes with the second.
VEK_STATUS ReadControl(varn_hw* hw, uint32_t* control) {
    uint32_t earlier = 0;
    if (varn_bypass_rw(hw, kControlWord, &earlier) != VARN_SUCCESS) return VEK_CONFIGURATION_FAILED;
    return varn_bypass_rw(hw, kControlWord, control) == VARN_SUCCESS ? VEK_SUCCESS : VEK_CONFIGURATION_FAILED;
}

// The shared code's set reads the word once and keeps its other fields, so
// the read is asked beforehand for that answer to be the current word.
VEK_STATUS WriteField(varn_hw* hw, uint32_t mask, uint32_t value) {
    uint32_t earlier = 0;
    if (varn_bypass_rw(hw, kControlWord, &earlier) != VARN_SUCCESS) return 1;
    return varn_bypass_set(hw, kControlWord, mask, value) == VARN_SUCCESS ? VEK_SUCCESS : 1;
}

}  // namespace

extern "C" {

BOOLEAN _VekVarnHasBypass(VEK_ADAPTER_HANDLE handle) {
    const bool bypass_device = handle->DeviceId == 0x155C || handle->DeviceId == 0x155D;
    return bypass_device && (handle->Location.DeviceFunction >> 5) == 0 ? TRUE : FALSE;
}

VEK_STATUS _VekVarnGetBypassMode(VEK_ADAPTER_HANDLE handle, uint32_t type, uint32_t* mode) {
    varn_hw* hw = VarnHw(handle);
    if (hw == nullptr || mode == nullptr) return 1;
    uint32_t control = 0;
    const VEK_STATUS status = ReadControl(hw, &control);
    if (status != VEK_SUCCESS) return status;
    if (type > kLastType) return 1;
    const uint32_t field = (control >> ShiftOf(type)) & kFieldMask;
    *mode = field == 0 && type != 0 ? kEventNoAction : field;
    return VEK_SUCCESS;
}

// Modes 1 to 3 are stored as they are; 0 and 4 both mean "none" and
// store 0.
VEK_STATUS _VekVarnSetBypassMode(VEK_ADAPTER_HANDLE handle, uint32_t type, uint32_t mode) {
    varn_hw* hw = VarnHw(handle);
    if (hw == nullptr || mode > kLastMode || type > kLastType) return 1;
    const uint32_t stored = mode == kLastMode ? 0 : mode;
    const uint32_t shift = ShiftOf(type);
    return WriteField(hw, kFieldMask << shift, stored << shift);
}

VEK_STATUS _VekVarnSetBypassWatchdogTimer(VEK_ADAPTER_HANDLE handle, uint32_t timeout) {
    varn_hw* hw = VarnHw(handle);
    if (hw == nullptr || timeout > kLastTimeout) return 1;
    return WriteField(hw, kWatchdogMask, timeout << kWatchdogShift);
}

VEK_STATUS _VekVarnEnableBypassWatchdogTimer(VEK_ADAPTER_HANDLE handle, BOOLEAN on) {
    varn_hw* hw = VarnHw(handle);
    if (hw == nullptr) return 1;
    return WriteField(hw, kWatchdogEnable, on ? kWatchdogEnable : 0);
}

VEK_STATUS _VekVarnGetBypassWatchdogSettings(VEK_ADAPTER_HANDLE handle, uint8_t* enabled, uint32_t* timeout) {
    varn_hw* hw = VarnHw(handle);
    if (hw == nullptr || enabled == nullptr || timeout == nullptr) return 1;
    uint32_t control = 0;
    const VEK_STATUS status = ReadControl(hw, &control);
    if (status != VEK_SUCCESS) return status;
    *enabled = (control & kWatchdogEnable) != 0 ? 1 : 0;
    *timeout = (control & kWatchdogMask) >> kWatchdogShift;
    return VEK_SUCCESS;
}

// Walks the log from its newest entry down (position 0 is followed by 43)
// to the first entry that is not valid, then marks the valid ones cleared,
// oldest first, so that a walk stopped half-way leaves a log that still
// reads from its head.
VEK_STATUS _VekVarnClearBypassLog(VEK_ADAPTER_HANDLE handle) {
    varn_hw* hw = VarnHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    uint32_t info = 0;
    if (varn_bypass_rw(hw, kLogInfoRequest, &info) != VARN_SUCCESS ||
        varn_bypass_rw(hw, kLogInfoRead, &info) != VARN_SUCCESS) {
        VekMaskedDebugPrint(VARN_DEBUG_SHARED, "Error in _VekVarnClearBypassLog: varn_bypass_rw() failed ");
        return VEK_CONFIGURATION_FAILED;
    }
    const uint32_t base = info & 0xFF;
    uint32_t head = (info >> 20) & 0xFF;
    uint32_t addresses[kLogEntries];
    uint8_t byte3[kLogEntries];
    uint32_t count = 0;
    while (count < kLogEntries) {
        const uint32_t address = base + kLogEntryBytes * head;
        uint8_t bytes[kLogEntryBytes] = {};
        for (uint32_t i = 0; i < kLogEntryBytes; ++i) {
            if (varn_bypass_rd_eep(hw, address + i, &bytes[i]) != VARN_SUCCESS) {
                VekMaskedDebugPrint(VARN_DEBUG_SHARED, "Error in _VekVarnClearBypassLog: varn_bypass_rd_eep() failed ");
                return VEK_VARN_EEPROM_READ_FAILED;
            }
        }
        const uint32_t event = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                               static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
        if ((event & (kEventValid | kEventCleared)) != kEventValid) break;
        addresses[count] = address;
        byte3[count] = bytes[3];
        ++count;
        head = head == 0 ? kLogEntries : head - 1;
    }
    while (count > 0) {
        --count;
        const uint32_t target = addresses[count] + 3;
        const uint32_t command = kLogEepromWrite | ((target << 8) & 0xFFFF) | (byte3[count] | kClearedInByte3);
        uint32_t reply = 0;
        if (varn_bypass_rw(hw, command, &reply) != VARN_SUCCESS) {
            VekMaskedDebugPrint(VARN_DEBUG_SHARED, "Error in _VekVarnClearBypassLog: varn_bypass_rw() failed ");
            return VEK_CONFIGURATION_FAILED;
        }
    }
    return VEK_SUCCESS;
}

}  // extern "C"
