// What module 0 tells about a device's firmware and identity: the firmware's
// status, version and load on the Q401 class, the version of the Q410 class,
// the unit identification data, where the register sets are, the indirect
// window of the hub parts, the LED blink of the Q410 class, and the byte
// checksum of a host-interface command.
#include <cstdio>
#include <cstring>

#include "hapt_device.h"
#include "hapt_i.h"
#include "shared/pelk_common.h"
#include "shared/pelk_manage.h"
#include "shared/pelk_type.h"
#include "vek_device.h"

namespace {

using hapt::kFlashTrace;
constexpr VEK_DEBUG_PRINT_MASK kEepromFailureTrace = 0x840000;
using hapt::kFlashFailureTrace;

constexpr uint32_t kLedControl = 0x0E00;
constexpr uint32_t kFirmwareStatus = 0x5B54;
constexpr uint32_t kFirmwareValid = 0x8000;
// Commands go out through this register, and kIndirectDone is polled in the same one.
constexpr uint32_t kIndirectCommand = 0x5B60;
constexpr uint32_t kIndirectAddress = 0x5B64;
constexpr uint32_t kIndirectReadData = 0x5B68;
constexpr uint32_t kIndirectWriteData = 0x5B6C;
constexpr uint32_t kIndirectRead = 1;
constexpr uint32_t kIndirectWrite = 3;
constexpr uint32_t kIndirectDone = 0x4;
// Fifty polls with 2 microseconds between them bound the wait at about 100 microseconds plus the
// register reads.
constexpr uint32_t kIndirectPolls = 50;
constexpr uint32_t kIndirectPollUs = 2;
constexpr uint32_t kUltWordA = 0x5B7C;
constexpr uint32_t kUltWordB = 0x5B80;
constexpr uint32_t kLedRouting = 0x8130;
using hapt::kHostInterfaceControl;

using hapt::kNoFlashProgrammingMode;
constexpr uint32_t kFirmwarePointerWord = 0x10;
// Bit 15 of the pointer word is not part of the location. A word of 0x8003 leads to 3 * 4096 +
// 0x290, which is flash offset 0x3290.
constexpr uint32_t kFirmwarePointerMask = 0x7FFF;
constexpr uint32_t kFirmwareUnitBytes = 4096;
constexpr uint32_t kFirmwareRevisionOffset = 0x290;
constexpr uint32_t kVersionBlockPointerWord = 0x51;
// Counts the terminating zero, so callers of both version functions provide 30 bytes. The longest
// text, with each number at 255, takes 28 characters.
constexpr uint32_t kFirmwareVersionTextSize = 30;

// Results of the shared code's firmware load.
constexpr int32_t kLoadBadArgument = -16;
// These values are matched against the return of pelk_load_firmware and have to agree with the
// shared code.
constexpr int32_t kLoadNotEnabled = -3;

// LED blink: the slowest blink steps through 16 patterns a period.
constexpr uint32_t kBlinkStepsPerCycle = 16;
constexpr uint32_t kBlinkMinimumCycles = 4;
constexpr uint32_t kBlinkSlowPeriodMs = 1600;
constexpr uint32_t kBlinkFastStepMs = 100;
// One byte per LED. The pattern loop sets bit 0 of an LED's byte, turning its 0x0E into 0x0F.
constexpr uint32_t kBlinkAllLedsOn = 0x0E0E0E0E;
constexpr uint32_t kBlinkLedCount = 4;
constexpr uint32_t kQ411LedRouting = 0x3210;
// On the Q411 a pass lasts 5 steps instead of 16 but still uses up a full cycle of the remaining
// time, so the total is stretched by this factor.
constexpr uint32_t kQ411TimeFactor = 5;
constexpr uint32_t kQ411StepsPerToggle = 5;
// Clears bits 1 to 3 and bit 6 of the low byte and bit 6 of the other three bytes. Bit 0 survives,
// since it carries the on or off state from one toggle to the next.
constexpr uint32_t kQ411LedKeep = 0xBFBFBFB1;
constexpr uint32_t kQ411LedOn = 0xE;
constexpr uint32_t kQ411PhyPage = 3;
constexpr uint32_t kQ411PhyLedControl = 16;
constexpr uint32_t kQ411PhyLedPolarity = 18;

// The unit identification fields: first bit and width in B:A.
struct UltField {
    uint32_t first;
    uint32_t width;
};
// The fields follow one another without gaps from bit 0 to bit 50. The fifth, at bits 22 to 35,
// crosses from word A into word B, which is why the two words are joined before extraction.
constexpr UltField kUltFields[] = {{0, 2}, {2, 4}, {6, 6}, {12, 10}, {22, 14}, {36, 7}, {43, 7}, {50, 1}};
// _VekHaptGetUltData addresses the fields by the fixed indices 0 to 7.
static_assert(sizeof(kUltFields) / sizeof(kUltFields[0]) == 8, "eight unit identification fields");
// Field 1 serves as the plausibility check: the whole record counts as valid when it lies between
// these two bounds, both included.
constexpr uint8_t kUltField1Lowest = 6;
constexpr uint8_t kUltField1Highest = 12;

// Shifts the field down, masks it to its width and passes it through VekReverseBits with that
// width. For field 1 and a value of 0x2C the raw bits are 0x2C >> 2, that is 1011. The mask is
// built in 64 bits to match the value.
uint32_t UltBits(uint64_t value, const UltField& field) {
    return VekReverseBits(static_cast<uint32_t>((value >> field.first) & ((1ull << field.width) - 1)), field.width);
}

bool IsHubIndirectCode(uint32_t code) { return VekHaptIsHubLan(code); }

// Waits for the indirect command to finish.
VEK_STATUS WaitIndirectDone(VEK_ADAPTER_HANDLE handle) {
    for (uint32_t poll = 0; poll < kIndirectPolls; ++poll) {
        // Starting from 0 makes a read that delivers nothing look like a command still under way.
        uint32_t command = 0;
        VekReadMacRegister32(handle, kIndirectCommand, &command);
        if ((command & kIndirectDone) != 0) return VEK_SUCCESS;
        VekDelayMicroseconds(kIndirectPollUs);
    }
    return VEK_TIMEOUT;
}

}  // namespace

extern "C" {

// Reports 0 for valid firmware and 1 for corrupted firmware. _VekQ401GetFlashProgrammingMode
// relies on this sense as well as on the returned status.
VEK_STATUS _VekQ401GetFirmwareStatus(VEK_ADAPTER_HANDLE handle, uint32_t* status) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (status == nullptr) {
        VekMaskedDebugPrint(kFlashTrace, "Error: _VekQ401GetFirmwareStatus returned %x\n", VEK_INVALID_PARAMETER);
        return VEK_INVALID_PARAMETER;
    }
    uint32_t value = 0;
    const VEK_STATUS read = VekReadMacRegister32(handle, kFirmwareStatus, &value);
    // A failed read must not pass for valid firmware, so the value is dropped; the caller gets a
    // status of 1 together with the read error.
    if (read != VEK_SUCCESS) value = 0;
    if ((value & kFirmwareValid) != 0) {
        VekMaskedDebugPrint(kFlashTrace, "Firmware is valid.\n");
        *status = 0;
    } else {
        VekMaskedDebugPrint(kFlashTrace, "Firmware is corrupted!.\n");
        *status = 1;
    }
    if (read != VEK_SUCCESS) VekMaskedDebugPrint(kFlashTrace, "Error: _VekQ401GetFirmwareStatus returned %x\n", read);
    return read;
}

// The revision word sits at a fixed place in the firmware module, which NVM
// word 0x10 locates in 4 KB units.
VEK_STATUS _VekQ401GetFirmwareVersion(VEK_ADAPTER_HANDLE handle, char* text) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (text == nullptr) return VEK_INVALID_PARAMETER;
    // The revision lies in the flash, so a part without one is turned away before the NVM pointer
    // is followed. The text stays untouched on this and the other error returns.
    if (VekGetFlashProgrammingMode(handle) == kNoFlashProgrammingMode) {
        VekMaskedDebugPrint(kEepromFailureTrace, "Flash not present");
        return VEK_FLASH_DOES_NOT_EXIST;
    }
    uint16_t pointer = 0;
    VEK_STATUS status = VekReadEeprom16(handle, kFirmwarePointerWord, &pointer);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kEepromFailureTrace, "Error reading EEPROM");
        return status;
    }
    uint16_t revision = 0;
    status = VekReadFlash16(handle, (pointer & kFirmwarePointerMask) * kFirmwareUnitBytes + kFirmwareRevisionOffset,
                            &revision);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kFlashFailureTrace, "Error reading FLASH");
        return status;
    }
    // The high byte is the major number and the low byte the minor one: 0x0105 prints as REV:1.5.
    std::snprintf(text, kFirmwareVersionTextSize, "REV:%d.%d", revision >> 8, revision & 0xFF);
    return VEK_SUCCESS;
}

// The version block that NVM word 0x51 leads to holds the date and revision.
VEK_STATUS _VekQ410GetFirmwareVersion(VEK_ADAPTER_HANDLE handle, char* text) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (text == nullptr) return VEK_INVALID_PARAMETER;
    uint16_t pointer = 0;
    uint16_t block = 0;
    uint16_t date = 0;
    uint16_t day = 0;
    uint16_t revision = 0;
    // Follows a chain: word 0x51 gives a pointer, the word after that location gives the block,
    // and the block's words 5 to 7 hold the contents. Each read depends on the one before, so the
    // first failure skips the rest.
    VEK_STATUS status = VekReadEeprom16(handle, kVersionBlockPointerWord, &pointer);
    if (status == VEK_SUCCESS) status = VekReadEeprom16(handle, pointer + 1u, &block);
    if (status == VEK_SUCCESS) status = VekReadEeprom16(handle, block + 5u, &date);
    if (status == VEK_SUCCESS) status = VekReadEeprom16(handle, block + 6u, &day);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kEepromFailureTrace, "Failed to read EEPROM.");
        return status;
    }
    status = VekReadEeprom16(handle, block + 7u, &revision);
    // A failure of this last read is logged and returned, but the text is still written, with the
    // revision shown as 0.0.
    if (status != VEK_SUCCESS) VekMaskedDebugPrint(kEepromFailureTrace, "Failed to read EEPROM.");
    std::snprintf(text, kFirmwareVersionTextSize, "DATE:%d-%d-%d REV:%d.%d", date >> 8, date & 0xFF, day & 0xFF,
                  revision >> 8, revision & 0xFF);
    return status;
}

VEK_STATUS _VekQ402LoadFirmware(VEK_ADAPTER_HANDLE handle, uint32_t* image, uint32_t length) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    // The shared code's result is translated below; codes without a case of their own become a
    // general host interface failure.
    const int32_t ret_val = pelk_load_firmware(VekHaptHw(handle), image, length);
    switch (ret_val) {
        case PELK_SUCCESS: return VEK_SUCCESS;
        case kLoadBadArgument: return VEK_INVALID_PARAMETER;
        case kLoadNotEnabled: return VEK_FEATURE_NOT_ENABLED_IN_HW;
        default: return VEK_HOST_INTERFACE_COMMAND_FAILURE;
    }
}

VEK_STATUS _VekHaptGetUltData(VEK_ADAPTER_HANDLE handle, uint8_t* record) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (record == nullptr) return VEK_INVALID_PARAMETER;
    if (handle->MacType < VEK_MAC_HAPT_Q315) return VEK_NOT_IMPLEMENTED;
    uint32_t word_a = 0;
    uint32_t word_b = 0;
    VekReadMacRegister32(handle, kUltWordA, &word_a);
    VekReadMacRegister32(handle, kUltWordB, &word_b);
    // Two zero words mean that the part carries no identification data, and the caller's record is
    // left alone.
    if (word_a == 0 && word_b == 0) return VEK_NOT_IMPLEMENTED;
    const uint64_t value = (static_cast<uint64_t>(word_b) << 32) | word_a;

    VEK_HAPT_ULT_DATA ult;
    std::memset(&ult, 0, sizeof(ult));
    // The record is input as well as output: bytes that are not assigned below go back as the
    // caller had them, so it has to be initialized and at least VEK_HAPT_ULT_RECORD_BYTES long.
    std::memcpy(&ult, record, VEK_HAPT_ULT_RECORD_BYTES);
    ult.WordA = word_a;
    ult.WordB = word_b;
    ult.Field0 = static_cast<uint8_t>(UltBits(value, kUltFields[0]));
    ult.Field1 = static_cast<uint8_t>(UltBits(value, kUltFields[1]));
    ult.Field2 = static_cast<uint8_t>(UltBits(value, kUltFields[2]));
    ult.Field3 = static_cast<uint16_t>(UltBits(value, kUltFields[3]));
    const uint32_t field4 = UltBits(value, kUltFields[4]);
    // The 14 bits split into the upper ten and the lower four: 0x123 gives 0x12 in Field4 and 3 in
    // Field4Low.
    ult.Field4 = field4 >> 4;
    ult.Field4Low = static_cast<uint8_t>(field4 & 0xF);
    const uint32_t field5 = UltBits(value, kUltFields[5]);
    // Fields 5 and 6 are 7 bits wide, six bits of number below one separate bit: 0x45 gives 5 with
    // the high part 1.
    ult.Field5 = static_cast<uint8_t>(field5 & 0x3F);
    ult.Field5High = static_cast<uint8_t>((field5 >> 6) & 1);
    const uint32_t field6 = UltBits(value, kUltFields[6]);
    ult.Field6 = static_cast<uint8_t>(field6 & 0x3F);
    ult.Field6High = static_cast<uint8_t>((field6 >> 6) & 1);
    ult.Field7 = static_cast<uint8_t>(UltBits(value, kUltFields[7]));
    const bool valid = ult.Field1 >= kUltField1Lowest && ult.Field1 <= kUltField1Highest;
    // Valid is set here but not cleared, so a value the caller passed in survives when the check
    // fails.
    if (valid) ult.Valid = 1;
    // The decoded fields are handed back even when the range check fails; the return value tells
    // the two cases apart.
    std::memcpy(record, &ult, VEK_HAPT_ULT_RECORD_BYTES);
    return valid ? VEK_SUCCESS : VEK_NOT_IMPLEMENTED;
}

// The physical address is optional. With an invalid handle it is set to 0, so the caller does not
// go on with an old value.
void* _VekHaptGetRegisterSetAddress(VEK_ADAPTER_HANDLE handle, uint64_t* physical) {
    if (!VEK_HANDLE_VALID(handle)) {
        if (physical != nullptr) *physical = 0;
        return nullptr;
    }
    if (physical != nullptr) *physical = handle->RegisterSetPhysical;
    return const_cast<uint8_t*>(handle->RegisterSet);
}

uint32_t _VekHaptGetRegisterSetIoAddress(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle)) return 0;
    return handle->IoPortBase;
}

// The hub parts reach their registers through the indirect window as well;
// elsewhere this is plain register access.
VEK_STATUS _VekHaptWriteMacRegisterIndirect32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (!IsHubIndirectCode(handle->MacType)) return VekWriteMacRegister32(handle, offset, value);
    // Address and data have to be in place before the command is written, because the command sets
    // the transfer off.
    VekWriteMacRegister32(handle, kIndirectAddress, offset);
    VekWriteMacRegister32(handle, kIndirectWriteData, value);
    VekWriteMacRegister32(handle, kIndirectCommand, kIndirectWrite);
    return WaitIndirectDone(handle);
}

VEK_STATUS _VekHaptReadMacRegisterIndirect32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (value == nullptr) return VEK_INVALID_PARAMETER;
    if (!IsHubIndirectCode(handle->MacType)) return VekReadMacRegister32(handle, offset, value);
    VekWriteMacRegister32(handle, kIndirectAddress, offset);
    VekWriteMacRegister32(handle, kIndirectCommand, kIndirectRead);
    const VEK_STATUS status = WaitIndirectDone(handle);
    // The data register is read once the command has finished; after a timeout the caller's value
    // stays as it was.
    if (status == VEK_SUCCESS) VekReadMacRegister32(handle, kIndirectReadData, value);
    return status;
}

// Bytes and checksum add up to 0 modulo 256.
uint8_t _VekHaptCalculateByteChecksum(const uint8_t* buffer, uint16_t length) {
    uint8_t sum = 0;
    // Addition wraps at 8 bits. The bytes 1, 2, 3 sum to 6 and give 0xFA, and 6 + 0xFA is 0x100. A
    // null buffer counts as empty and gives 0.
    for (uint16_t i = 0; buffer != nullptr && i < length; ++i) sum = static_cast<uint8_t>(sum + buffer[i]);
    return static_cast<uint8_t>(0u - sum);
}

void _VekHaptPulseManageabilityRegister(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle)) return;
    const pelk_hw* hw = VekHaptHw(handle);
    // Without a valid ARC subsystem there is nothing to pulse, and the function returns without
    // writing.
    if (hw == nullptr || !hw->mac.arc_subsystem_valid) return;
    VekWriteMacRegister32(handle, kHostInterfaceControl, 0x40);
    VekDelayMilliseconds(2);
    VekWriteMacRegister32(handle, kHostInterfaceControl, 0x80);
    VekDelayMilliseconds(2);
}

// The LEDs count through 16 patterns a cycle (on the Q411, LED 0 toggles
// between on and off) until the time is up; the time is at least four slow
// cycles. Everything touched is put back.
VEK_STATUS _VekQ410BlinkAdapterLeds(VEK_ADAPTER_HANDLE handle, uint32_t seconds, uint32_t period_ms) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    const bool q411 = handle->MacType == VEK_MAC_HAPT_Q411;
    uint32_t saved_leds = 0;
    VekReadMacRegister32(handle, kLedControl, &saved_leds);

    // These defaults hold for periods under 1600 ms: 16 steps of 100 ms make a cycle, and four
    // cycles give a minimum of 6400 ms.
    uint32_t step_ms = kBlinkFastStepMs;
    uint32_t cycle_ms = kBlinkSlowPeriodMs;
    uint32_t minimum_ms = kBlinkSlowPeriodMs * kBlinkMinimumCycles;
    if (period_ms >= kBlinkSlowPeriodMs) {
        step_ms = period_ms / kBlinkStepsPerCycle;
        // The cycle is computed back from the rounded step so that the time accounting matches the
        // real delays: 2010 ms gives steps of 125 ms and a cycle of 2000 ms.
        cycle_ms = step_ms * kBlinkStepsPerCycle;
        minimum_ms = cycle_ms * kBlinkMinimumCycles;
    }
    // Widened to 64 bits before the multiplication, as a large number of seconds would overflow 32
    // bits.
    uint64_t total_ms = static_cast<uint64_t>(seconds) * 1000;
    if (total_ms < minimum_ms) total_ms = minimum_ms;

    uint32_t saved_routing = 0;
    uint16_t saved_phy_control = 0;
    uint16_t saved_phy_polarity = 0;
    if (q411) {
        // The routing and both PHY registers are read before they are changed, because the saved
        // values are what the end of the function writes back.
        VekReadMacRegister32(handle, kLedRouting, &saved_routing);
        VekWriteMacRegister32(handle, kLedRouting, kQ411LedRouting);
        total_ms *= kQ411TimeFactor;
        VekReadPhyRegister16Ex(handle, kQ411PhyPage, kQ411PhyLedControl, &saved_phy_control);
        VekReadPhyRegister16Ex(handle, kQ411PhyPage, kQ411PhyLedPolarity, &saved_phy_polarity);
        // Keeps bits 4 to 7 of the old value and replaces the others.
        VekWritePhyRegister16Ex(handle, kQ411PhyPage, kQ411PhyLedControl,
                                static_cast<uint16_t>((saved_phy_control & 0x00F0) | 0xBB0B));
        VekWritePhyRegister16Ex(handle, kQ411PhyPage, kQ411PhyLedPolarity,
                                static_cast<uint16_t>((saved_phy_polarity & 0xF8FF) | 0x0400));
    }

    uint32_t leds = 0;
    // Runs while more than one cycle remains. Ten seconds with a cycle of 1600 ms make six passes,
    // after which 400 ms are left over.
    for (uint64_t remaining = total_ms; remaining > cycle_ms; remaining -= cycle_ms) {
        if (q411) {
            // Sets bits 1 to 3 and flips bit 0. Starting from 0, the low nibble goes 0xF, 0xE, 0xF
            // and so on.
            leds = ((leds & kQ411LedKeep) | kQ411LedOn) ^ 1;
            VekWriteMacRegister32(handle, kLedControl, leds);
            VekDelayMilliseconds(step_ms * kQ411StepsPerToggle);
            continue;
        }
        for (uint32_t counter = 0; counter < kBlinkStepsPerCycle; ++counter) {
            uint32_t pattern = kBlinkAllLedsOn;
            for (uint32_t led = 0; led < kBlinkLedCount; ++led) {
                // Bit n of the counter drives LED n. Counter 5 has bits 0 and 2 set and gives
                // 0x0E0F0E0F.
                if ((counter >> led) & 1) pattern |= 1u << (8 * led);
            }
            VekWriteMacRegister32(handle, kLedControl, pattern);
            VekDelayMilliseconds(step_ms);
        }
    }

    // Reached on both blink paths, since no step in the loops leaves the function early.
    VekWriteMacRegister32(handle, kLedControl, saved_leds);
    if (q411) {
        VekWriteMacRegister32(handle, kLedRouting, saved_routing);
        VekWritePhyRegister16Ex(handle, kQ411PhyPage, kQ411PhyLedControl, saved_phy_control);
        VekWritePhyRegister16Ex(handle, kQ411PhyPage, kQ411PhyLedPolarity, saved_phy_polarity);
    }
    return VEK_SUCCESS;
}

}  // extern "C"
