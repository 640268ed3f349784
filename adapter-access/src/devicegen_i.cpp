// Device operations that add something of their own around a family's slot: a
// debug trace of the value read or written, an ownership flag, a range check
// against a size another slot reports, a generic implementation when the
// family has none, or a precondition such as available OTP memory.
#include <cstring>

#include "vek_adapter.h"
#include "vek_device.h"
#include "vek_flash.h"
#include "vek_flash_i.h"

namespace {

// The masks tag each trace text with a category. Reads and writes carry different bits, for the
// MAC as for the PHY. The alternate RAM functions reuse the two MAC masks, and the mPHY and SB
// NEXA accesses reuse the two PHY masks, so changing one of these values moves the traces of those
// functions as well.
constexpr VEK_DEBUG_PRINT_MASK kMacReadTrace = 0x00000002u;
constexpr VEK_DEBUG_PRINT_MASK kMacWriteTrace = 0x00000004u;
constexpr VEK_DEBUG_PRINT_MASK kPhyReadTrace = 0x00000080u;
constexpr VEK_DEBUG_PRINT_MASK kPhyWriteTrace = 0x00000100u;
constexpr VEK_DEBUG_PRINT_MASK kFunctionTrace = 0x00010000u;
constexpr VEK_DEBUG_PRINT_MASK kEepromTrace = 0x00040000u;
using vek_flash::kFlashTrace;
// A combined mask: 0x000C0000 is the EEPROM bit 0x00040000 together with 0x00080000. VekVerifyNvm
// uses it for its parameter error.
constexpr VEK_DEBUG_PRINT_MASK kEepromFlashTrace = 0x000C0000u;
constexpr VEK_DEBUG_PRINT_MASK kDeviceFailureTrace = 0x00800000u;
// This is kFunctionTrace (0x00010000) and kDeviceFailureTrace (0x00800000) in one value. If either
// of those changes, this literal has to follow by hand, because it is not computed from them.
constexpr VEK_DEBUG_PRINT_MASK kFunctionFailureTrace = 0x00810000u;
// Holds both PHY bits, 0x00000080 and 0x00000100, plus 0x00080000. The size checks for the PHY NVM
// serve reads and writes alike, so their messages carry both directions.
constexpr VEK_DEBUG_PRINT_MASK kPhyNvmTrace = 0x00080180u;

// The flash chip that shares its flash with firmware and only has a small
// window open to erasing.
constexpr uint16_t kSharedFlashId = 0x0120u;
// An exclusive end, counted from flash offset 0: byte 0x1FFFF is the last one VekEraseFlashRegion
// lets through for this chip. The type is 64 bits wide to match the sum it is compared with.
constexpr uint64_t kSharedFlashEraseLimit = 0x20000u;

// Capacity, in codes, of the stack array in VekGetSupportedLinkMode. The same number is passed to
// the family as the room it has, so the array and the announced limit cannot drift apart.
constexpr uint32_t kLinkModeListSize = 128;
// EEPROM word numbers for the generic part number: word 8 gives the upper 16 bits and word 9 the
// lower 16. They matter only when the family does not answer for itself.
constexpr uint32_t kPartNumberHighWord = 8;
constexpr uint32_t kPartNumberLowWord = 9;
// Three 16-bit words hold the six bytes of a MAC address, so the generic loops touch
// mac_address[0] to mac_address[5] and the caller's buffer must have at least that many bytes.
constexpr uint32_t kMacAddressWords = 3;
// VekWriteOtp keeps this many bytes of the OTP size out of reach of a bulk write. VekReadOtp does
// not subtract them and wants room for the full size.
constexpr uint32_t kOtpReservedBytes = 8;

// The result goes straight to a %s in the trace calls, where a null pointer would be undefined
// behaviour, so a status without a description becomes an empty text.
const char* StatusText(VEK_STATUS status) {
    const char* text = VekGetStatusCodeDescription(status);
    return text != nullptr ? text : "";
}

// A flash ID that names no flash at all: the values an absent or unreadable
// chip gives.
VEK_STATUS CheckFlashExists(uint16_t flash_id) {
    // An ID outside this list counts as an existing chip, known or not. A flash record that is
    // still all zero has ID 0x0000 and therefore reports a missing flash.
    switch (flash_id) {
        case 0x0000u:
        case 0x9090u:
        case 0x9292u:
        case 0xE700u:
        case 0xFFFFu:
            return VEK_FLASH_DOES_NOT_EXIST;
        default:
            return VEK_SUCCESS;
    }
}

// A family answer stands unless it says the family has no implementation.
bool FamilyAnswered(VEK_STATUS status) { return status != VEK_NOT_IMPLEMENTED; }

// After a successful start or unit switch, the matching event callback runs.
void RunEventHook(VEK_ADAPTER_HANDLE handle, uint32_t event) {
    // The event number indexes the table directly with no range check, so a caller must pass one
    // of the VEK_EVENT_ constants, as the three callers below do.
    const VEK_EVENT_HOOK& hook = handle->EventHooks[event];
    if (hook.Callback == nullptr) return;
    VekMaskedDebugPrint(0x00010800u, "Calling user-registered start event callback.");
    // The callback runs synchronously on the caller's thread, before the start or unit switch
    // returns. Its outcome does not feed back: the callers return VEK_SUCCESS after this whatever
    // it did.
    hook.Callback(hook.Data);
}

// Success leaves no trace. Since the OTP functions call each other and each traces its own result,
// one failure can show up more than once: a failing size query inside VekGetOtpLockBit is logged
// by VekGetOtpSize and then again by VekGetOtpLockBit.
void TraceOtpFailure(VEK_STATUS status) {
    if (status != VEK_SUCCESS) VekMaskedDebugPrint(kEepromTrace, "%08x - %s", status, StatusText(status));
}

// OTP availability as the OTP operations need it: the query's failure, or
// "not enabled" when the OTP is absent.
VEK_STATUS CheckOtpAvailable(VEK_ADAPTER_HANDLE handle) {
    // Starts as FALSE so that a slot which succeeds without writing the flag counts as an absent
    // OTP.
    BOOLEAN available = FALSE;
    const VEK_STATUS status = VekIsOtpAvailable(handle, &available);
    if (status != VEK_SUCCESS) return status;
    return available ? VEK_SUCCESS : VEK_FEATURE_NOT_ENABLED_IN_HW;
}

// The checks VekReadOtp and VekWriteOtp share. The lock-bit count needs the
// OTP geometry the family's detection fills in; before that the lock bits
// cannot be counted, and a transfer with lock bits counts as OTP not set up.
VEK_STATUS CheckOtpTransfer(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint32_t* length, uint8_t* lock_bits,
                            uint32_t* lock_count, uint32_t* otp_size) {
    if (!VEK_HANDLE_VALID(handle) || buffer == nullptr || length == nullptr) return VEK_INVALID_PARAMETER;
    // The lock-bit buffer and its count belong together: both null means the transfer goes without
    // lock bits, both set means with them, and one without the other is refused.
    if ((lock_bits == nullptr) != (lock_count == nullptr)) return VEK_INVALID_PARAMETER;
    // The size also travels back to the caller through otp_size, because reading and writing apply
    // different limits to the transfer length and do that comparison themselves.
    const VEK_STATUS status = VekGetOtpSize(handle, otp_size);
    if (status != VEK_SUCCESS) return status;
    if (lock_count != nullptr) {
        const VEK_OTP_INFO& info = handle->OtpInfo;
        // This must come before the next test, which divides by the same field. A zero here would
        // otherwise be an integer division by zero.
        if (info.AccessUnitsPerLockBit == 0) return VEK_FEATURE_NOT_ENABLED_IN_HW;
        // The caller's count must cover every lock bit. With 512 access units and 64 units per
        // lock bit there are 512 / 64 = 8 lock bits, so a count of 7 gives VEK_NOT_ENOUGH_SPACE
        // and 8 passes. The division truncates.
        if (*lock_count < static_cast<uint32_t>(info.SizeInAccessUnits / info.AccessUnitsPerLockBit)) {
            return VEK_NOT_ENOUGH_SPACE;
        }
    }
    return VEK_SUCCESS;
}

// The range checks of the external-PHY NVM: an image or offset against the
// size the family reports for the device.
enum class PhyNvm { Eeprom, Flash };

// Picks the size query for the chosen memory, so that the three checks below are written once for
// both. A failing query comes back unchanged and each check passes it on, which means no access
// goes ahead while the size is unknown.
VEK_STATUS PhyNvmSize(VEK_ADAPTER_HANDLE handle, PhyNvm nvm, uint32_t* size) {
    return nvm == PhyNvm::Eeprom ? VekGetPhyEepromSize(handle, size) : VekGetPhyFlashSize(handle, size);
}

// Used for single-byte access. Offsets count from zero, so the size itself is already outside:
// with a size of 0x1000, offset 0xFFF passes and 0x1000 is refused. A reported size of 0 refuses
// every offset.
VEK_STATUS CheckPhyNvmOffset(VEK_ADAPTER_HANDLE handle, PhyNvm nvm, uint32_t offset) {
    uint32_t size = 0;
    const VEK_STATUS status = PhyNvmSize(handle, nvm, &size);
    if (status != VEK_SUCCESS) return status;
    if (offset >= size) {
        VekMaskedDebugPrint(kPhyNvmTrace, nvm == PhyNvm::Eeprom ? "Specified offset is not in range of EEPROM."
                                                                : "Specified offset is not in range of FLASH.");
        return VEK_INVALID_PARAMETER;
    }
    return VEK_SUCCESS;
}

// Used before writing an image. It may be smaller than the memory or fill it exactly; only a
// larger one is refused. With a size of 0x8000, an image of 0x8000 bytes passes and one of 0x8001
// does not.
VEK_STATUS CheckPhyNvmImage(VEK_ADAPTER_HANDLE handle, PhyNvm nvm, uint32_t image_size) {
    uint32_t size = 0;
    const VEK_STATUS status = PhyNvmSize(handle, nvm, &size);
    if (status != VEK_SUCCESS) return status;
    if (image_size > size) {
        VekMaskedDebugPrint(kPhyNvmTrace, "Flash size is too small to fit image.");
        return VEK_INVALID_PARAMETER;
    }
    return VEK_SUCCESS;
}

// Used before reading an image, so the comparison runs the other way from CheckPhyNvmImage: the
// buffer must hold the whole memory. With a size of 0x8000, a buffer of 0x7FFF bytes is refused
// and a larger one than needed is accepted.
VEK_STATUS CheckPhyNvmBuffer(VEK_ADAPTER_HANDLE handle, PhyNvm nvm, uint32_t buffer_size) {
    uint32_t size = 0;
    const VEK_STATUS status = PhyNvmSize(handle, nvm, &size);
    if (status != VEK_SUCCESS) return status;
    if (buffer_size < size) {
        VekMaskedDebugPrint(kPhyNvmTrace, "Buffer is too small to fit image.");
        return VEK_INVALID_PARAMETER;
    }
    return VEK_SUCCESS;
}

// The alternate RAM's size; an adapter that cannot tell has none.
uint32_t AltRamSize(VEK_ADAPTER_HANDLE handle) {
    uint32_t size = 0;
    // A failure becomes size 0, and since the callers refuse address >= size, that turns down
    // every address, including 0. The access functions therefore need no separate error path for
    // the size query.
    if (VekGetAltRamSize(handle, &size) != VEK_SUCCESS) return 0;
    return size;
}

// The flash description that the shared-flash operations test the chip by.
VEK_STATUS ReadFlashInfo(VEK_ADAPTER_HANDLE handle, VEK_FLASH_INFO* info) {
    // Cleared first so that a field the family's slot leaves alone reads as zero instead of
    // leftover stack contents. The callers look at the structure only after a VEK_SUCCESS from
    // here.
    std::memset(info, 0, sizeof(*info));
    return VekGetFlashInfoStructure(handle, info);
}

}  // namespace

extern "C" {

// ---- Register and PHY access with traces -------------------------------------------

VEK_STATUS VekReadMacRegister32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value) {
    // For the three MAC register reads a bad handle and a null value pointer give the same code.
    // The MAC writes report a bad handle as VEK_INVALID_ADAPTER_HANDLE, so callers cannot test for
    // one code across both directions.
    if (!VEK_HANDLE_VALID(handle) || value == nullptr) return VEK_INVALID_PARAMETER;
    if (handle->Functions.ReadMacRegister32 == nullptr) return VEK_NOT_IMPLEMENTED;
    const VEK_STATUS status = handle->Functions.ReadMacRegister32(handle, offset, value);
    // The value is read back for the trace only after success, since a failed slot may not have
    // stored anything. A failed MAC access leaves no trace here, unlike a PHY access, and shows up
    // in the returned status alone.
    if (status == VEK_SUCCESS) {
        VekMaskedDebugPrint(kMacReadTrace, "Read  MAC Register offset 0x%08x = 0x%08x", offset, *value);
    }
    return status;
}

// The narrow reads have slots of their own and are not derived from a 32-bit read. A family that
// fills in only the 32-bit slot answers VEK_NOT_IMPLEMENTED here and for the 8-bit read.
VEK_STATUS VekReadMacRegister16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t* value) {
    if (!VEK_HANDLE_VALID(handle) || value == nullptr) return VEK_INVALID_PARAMETER;
    if (handle->Functions.ReadMacRegister16 == nullptr) return VEK_NOT_IMPLEMENTED;
    const VEK_STATUS status = handle->Functions.ReadMacRegister16(handle, offset, value);
    if (status == VEK_SUCCESS) {
        VekMaskedDebugPrint(kMacReadTrace, "Read MAC Register (16-bit) offset 0x%08x = 0x%04x", offset, *value);
    }
    return status;
}

VEK_STATUS VekReadMacRegister8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t* value) {
    if (!VEK_HANDLE_VALID(handle) || value == nullptr) return VEK_INVALID_PARAMETER;
    if (handle->Functions.ReadMacRegister8 == nullptr) return VEK_NOT_IMPLEMENTED;
    const VEK_STATUS status = handle->Functions.ReadMacRegister8(handle, offset, value);
    if (status == VEK_SUCCESS) {
        VekMaskedDebugPrint(kMacReadTrace, "Read MAC Register (8-bit) offset 0x%08x = 0x%02x", offset, *value);
    }
    return status;
}

// The trace comes after the slot has returned, so the log shows writes that were accepted, in the
// order they completed. A write that makes the family's slot issue further traced accesses appears
// after those.
VEK_STATUS VekWriteMacRegister32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (handle->Functions.WriteMacRegister32 == nullptr) return VEK_NOT_IMPLEMENTED;
    const VEK_STATUS status = handle->Functions.WriteMacRegister32(handle, offset, value);
    if (status == VEK_SUCCESS) {
        VekMaskedDebugPrint(kMacWriteTrace, "Write MAC Register offset 0x%08x = 0x%08x", offset, value);
    }
    return status;
}

// There is no read-modify-write fallback on the 32-bit slot when the 16-bit slot is missing; the
// same holds for the 8-bit write. The caller gets VEK_NOT_IMPLEMENTED and the register stays
// untouched.
VEK_STATUS VekWriteMacRegister16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t value) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (handle->Functions.WriteMacRegister16 == nullptr) return VEK_NOT_IMPLEMENTED;
    const VEK_STATUS status = handle->Functions.WriteMacRegister16(handle, offset, value);
    if (status == VEK_SUCCESS) {
        VekMaskedDebugPrint(kMacWriteTrace, "Write MAC Register (16-bit) offset 0x%08x = 0x%04x", offset, value);
    }
    return status;
}

VEK_STATUS VekWriteMacRegister8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t value) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (handle->Functions.WriteMacRegister8 == nullptr) return VEK_NOT_IMPLEMENTED;
    const VEK_STATUS status = handle->Functions.WriteMacRegister8(handle, offset, value);
    if (status == VEK_SUCCESS) {
        VekMaskedDebugPrint(kMacWriteTrace, "Write MAC Register (8-bit) offset 0x%08x = 0x%02x", offset, value);
    }
    return status;
}

// The PHY functions separate a bad handle from a null pointer in their codes, and they trace
// failures as well as successes. A missing slot returns before either trace.
VEK_STATUS VekReadPhyRegister16(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint16_t* value) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (value == nullptr) return VEK_INVALID_PARAMETER;
    if (handle->Functions.ReadPhyRegister16 == nullptr) return VEK_NOT_IMPLEMENTED;
    const VEK_STATUS status = handle->Functions.ReadPhyRegister16(handle, reg, value);
    if (status == VEK_SUCCESS) {
        VekMaskedDebugPrint(kPhyReadTrace, "Read PHY Register offset 0x%08x = 0x%04x", reg, *value);
    } else {
        // Only the register is named, because the contents of the value are not dependable after a
        // failure.
        VekMaskedDebugPrint(kPhyReadTrace, "FAILED to read PHY Register offset 0x%08x", reg);
    }
    return status;
}

// Paged access goes through a separate slot. Neither form falls back on the other: a family with
// only ReadPhyRegister16 gives VEK_NOT_IMPLEMENTED here, even for page 0.
VEK_STATUS VekReadPhyRegister16Ex(VEK_ADAPTER_HANDLE handle, uint32_t page, uint32_t reg, uint16_t* value) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (value == nullptr) return VEK_INVALID_PARAMETER;
    if (handle->Functions.ReadPhyRegister16Ex == nullptr) return VEK_NOT_IMPLEMENTED;
    const VEK_STATUS status = handle->Functions.ReadPhyRegister16Ex(handle, page, reg, value);
    if (status == VEK_SUCCESS) {
        VekMaskedDebugPrint(kPhyReadTrace, "Read PHY Register page 0x%04x, offset 0x%08x = 0x%04x", page, reg,
                            *value);
    } else {
        VekMaskedDebugPrint(kPhyReadTrace, "FAILED to read PHY Register page 0x%04x, offset 0x%08x", page, reg);
    }
    return status;
}

// The failure text carries the register but not the value that was to be written; a caller who
// needs the value in the log has to add it.
VEK_STATUS VekWritePhyRegister16(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint16_t value) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (handle->Functions.WritePhyRegister16 == nullptr) return VEK_NOT_IMPLEMENTED;
    const VEK_STATUS status = handle->Functions.WritePhyRegister16(handle, reg, value);
    if (status == VEK_SUCCESS) {
        VekMaskedDebugPrint(kPhyWriteTrace, "Write PHY Register offset 0x%08x = 0x%04x", reg, value);
    } else {
        VekMaskedDebugPrint(kPhyWriteTrace, "FAILED to Write PHY Register offset 0x%08x", reg);
    }
    return status;
}

// As with the paged read, the page is handed to the family as it is, with no range check on page
// or register at this level.
VEK_STATUS VekWritePhyRegister16Ex(VEK_ADAPTER_HANDLE handle, uint32_t page, uint32_t reg, uint16_t value) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (handle->Functions.WritePhyRegister16Ex == nullptr) return VEK_NOT_IMPLEMENTED;
    const VEK_STATUS status = handle->Functions.WritePhyRegister16Ex(handle, page, reg, value);
    if (status == VEK_SUCCESS) {
        VekMaskedDebugPrint(kPhyWriteTrace, "Write PHY Register page 0x%04x, offset 0x%08x = 0x%04x", page, reg,
                            value);
    } else {
        VekMaskedDebugPrint(kPhyWriteTrace, "FAILED to Write PHY Register page 0x%04x, offset 0x%08x", page, reg);
    }
    return status;
}

VEK_STATUS VekReadMphyRegister32(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint32_t* value) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (value == nullptr) return VEK_INVALID_PARAMETER;
    if (handle->Functions.ReadMphyRegister32 == nullptr) return VEK_NOT_IMPLEMENTED;
    const VEK_STATUS status = handle->Functions.ReadMphyRegister32(handle, reg, value);
    if (status == VEK_SUCCESS) {
        // The 04 in the format is a minimum width, so a 32-bit value above 0xFFFF still prints in
        // full: 0x12345 appears as 0x12345, while 0x12 appears as 0x0012.
        VekMaskedDebugPrint(kPhyReadTrace, "Read mPHY Register offset 0x%08x = 0x%04x", reg, *value);
    } else {
        VekMaskedDebugPrint(kPhyReadTrace, "FAILED to read mPHY Register offset 0x%08x", reg);
    }
    return status;
}

// The flag goes to the family's slot unchanged and does not appear in the trace, so two writes
// that differ only in the flag look the same in the log.
VEK_STATUS VekWriteMphyRegister32(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint32_t value, uint8_t flag) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (handle->Functions.WriteMphyRegister32 == nullptr) return VEK_NOT_IMPLEMENTED;
    const VEK_STATUS status = handle->Functions.WriteMphyRegister32(handle, reg, value, flag);
    if (status == VEK_SUCCESS) {
        VekMaskedDebugPrint(kPhyWriteTrace, "Write mPHY Register offset 0x%08x = 0x%04x", reg, value);
    } else {
        VekMaskedDebugPrint(kPhyWriteTrace, "FAILED to Write mPHY Register offset 0x%08x", reg);
    }
    return status;
}

// The sideband flag is asked first; the access goes ahead whatever it says, as
// the family decides what its slot can reach.
VEK_STATUS VekReadSBNexaRegister32(VEK_ADAPTER_HANDLE handle, uint32_t port, uint32_t reg, uint32_t* value) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (value == nullptr) return VEK_INVALID_PARAMETER;
    VekIsSBNexaSupported(handle);
    // This test, not the sideband query above it, decides whether the call can go on. A null slot
    // returns without a trace, while a slot that refuses the access is traced as a failure.
    if (handle->Functions.ReadSBNexaRegister32 == nullptr) return VEK_NOT_IMPLEMENTED;
    const VEK_STATUS status = handle->Functions.ReadSBNexaRegister32(handle, port, reg, value);
    if (status == VEK_SUCCESS) {
        VekMaskedDebugPrint(kPhyReadTrace, "Read SB NEXA Register offset 0x%08x = 0x%08x", reg, *value);
    } else {
        VekMaskedDebugPrint(kPhyReadTrace, "FAILED to read SB NEXA Register offset 0x%08x", reg);
    }
    return status;
}

// The port reaches the family's slot but neither trace text mentions it, so accesses to the same
// register on different ports cannot be told apart in the log.
VEK_STATUS VekWriteSBNexaRegister32(VEK_ADAPTER_HANDLE handle, uint32_t port, uint32_t reg, uint32_t value) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    VekIsSBNexaSupported(handle);
    if (handle->Functions.WriteSBNexaRegister32 == nullptr) return VEK_NOT_IMPLEMENTED;
    const VEK_STATUS status = handle->Functions.WriteSBNexaRegister32(handle, port, reg, value);
    if (status == VEK_SUCCESS) {
        VekMaskedDebugPrint(kPhyWriteTrace, "Written SB NEXA Register offset 0x%08x = 0x%08x", reg, value);
    } else {
        VekMaskedDebugPrint(kPhyWriteTrace, "FAILED to write SB NEXA Register offset 0x%08x", reg);
    }
    return status;
}

// ---- EEPROM, ETrack and firmware with traces -----------------------------------------

VEK_STATUS VekReadEeprom16(VEK_ADAPTER_HANDLE handle, uint32_t word, uint16_t* value) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (value == nullptr) return VEK_INVALID_PARAMETER;
    // In this group a missing slot is turned into a status instead of an early return, so it runs
    // through the failure trace below. The log then shows an EEPROM read on a family without one,
    // which the register functions above leave silent.
    const VEK_STATUS status = handle->Functions.ReadEeprom16 != nullptr
                                  ? handle->Functions.ReadEeprom16(handle, word, value)
                                  : VEK_NOT_IMPLEMENTED;
    if (status == VEK_SUCCESS) {
        VekMaskedDebugPrint(kEepromTrace, "Read 0x%04x from word 0x%04x\n", *value, word);
    } else {
        // The failure text gives the word in decimal while the success text gives it in
        // hexadecimal: word 16 reads as 0x0010 when it worked and as 16 when it failed. Keep that
        // in mind when searching a log for one word.
        VekMaskedDebugPrint(kEepromTrace, "Read from word %d failed code %08x %s\n", static_cast<int>(word), status,
                            StatusText(status));
    }
    return status;
}

// The generic EEPROM operations further down, the erase and the MAC address write, go through this
// function word by word, so each of their writes leaves a trace line too.
VEK_STATUS VekWriteEeprom16(VEK_ADAPTER_HANDLE handle, uint32_t word, uint16_t value) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    const VEK_STATUS status = handle->Functions.WriteEeprom16 != nullptr
                                  ? handle->Functions.WriteEeprom16(handle, word, value)
                                  : VEK_NOT_IMPLEMENTED;
    if (status == VEK_SUCCESS) {
        VekMaskedDebugPrint(kEepromTrace, "Wrote 0x%04x to word %d\n", value, static_cast<int>(word));
    } else {
        VekMaskedDebugPrint(kEepromTrace, "Write to word %d failed code %08x %s\n", static_cast<int>(word), status,
                            StatusText(status));
    }
    return status;
}

VEK_STATUS VekReadEepromBuffer16(VEK_ADAPTER_HANDLE handle, uint32_t first_word, uint32_t word_count,
                                 uint16_t* values) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    // An empty transfer counts as a caller's mistake, not as a success with nothing to do. The
    // range first_word to first_word + word_count is not compared with the EEPROM size here; that
    // is left to the family.
    if (values == nullptr || word_count == 0) return VEK_INVALID_PARAMETER;
    const VEK_STATUS status = handle->Functions.ReadEepromBuffer16 != nullptr
                                  ? handle->Functions.ReadEepromBuffer16(handle, first_word, word_count, values)
                                  : VEK_NOT_IMPLEMENTED;
    if (status == VEK_SUCCESS) {
        VekMaskedDebugPrint(kEepromTrace, "Read %04d words from offset 0x%04x", static_cast<int>(word_count),
                            first_word);
    } else {
        VekMaskedDebugPrint(kEepromTrace, "Read from offset 0x%04x failed code %08x %s", first_word, status,
                            StatusText(status));
    }
    return status;
}

// The buffer is the source here and must hold word_count 16-bit values, so twice as many bytes.
// The parameter is not const because the family's slot takes the same pointer type.
VEK_STATUS VekWriteEepromBuffer16(VEK_ADAPTER_HANDLE handle, uint32_t first_word, uint32_t word_count,
                                  uint16_t* values) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (values == nullptr || word_count == 0) return VEK_INVALID_PARAMETER;
    const VEK_STATUS status = handle->Functions.WriteEepromBuffer16 != nullptr
                                  ? handle->Functions.WriteEepromBuffer16(handle, first_word, word_count, values)
                                  : VEK_NOT_IMPLEMENTED;
    if (status == VEK_SUCCESS) {
        VekMaskedDebugPrint(kEepromTrace, "Writen buffer of %04d words from offset 0x%04x",
                            static_cast<int>(word_count), first_word);
    } else {
        VekMaskedDebugPrint(kEepromTrace, "Write buffer from offset 0x%04x failed code %08x %s", first_word, status,
                            StatusText(status));
    }
    return status;
}

// The ID is dereferenced for the trace only after success. On failure the caller should not rely
// on the contents of etrack_id.
VEK_STATUS VekReadETrackId(VEK_ADAPTER_HANDLE handle, uint32_t* etrack_id) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (etrack_id == nullptr) return VEK_INVALID_PARAMETER;
    const VEK_STATUS status = handle->Functions.ReadETrackId != nullptr
                                  ? handle->Functions.ReadETrackId(handle, etrack_id)
                                  : VEK_NOT_IMPLEMENTED;
    if (status == VEK_SUCCESS) {
        VekMaskedDebugPrint(kEepromTrace, "Read ETrackId: 0x%08x", *etrack_id);
    } else {
        VekMaskedDebugPrint(kEepromTrace, "Read ETrackId failed code %08x %s", status, StatusText(status));
    }
    return status;
}

// The ID is taken by value, so any 32-bit number is passed on, zero included; the handle is the
// only thing checked before the family is asked.
VEK_STATUS VekWriteETrackId(VEK_ADAPTER_HANDLE handle, uint32_t etrack_id) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    const VEK_STATUS status = handle->Functions.WriteETrackId != nullptr
                                  ? handle->Functions.WriteETrackId(handle, etrack_id)
                                  : VEK_NOT_IMPLEMENTED;
    if (status == VEK_SUCCESS) {
        VekMaskedDebugPrint(kEepromTrace, "Wrote ETrackId 0x%08X", etrack_id);
    } else {
        VekMaskedDebugPrint(kEepromTrace, "Write ETrackId failed code %08X %s", status, StatusText(status));
    }
    return status;
}

// VekIsPhyIdNvmSupported depends on this result. A family that leaves this slot empty gives
// VEK_NOT_IMPLEMENTED here, and that function then reports the PHY-ID NVM as unsupported.
VEK_STATUS VekGetFirmwareRecoveryMode(VEK_ADAPTER_HANDLE handle, uint32_t* mode) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (mode == nullptr) return VEK_INVALID_PARAMETER;
    const VEK_STATUS status = handle->Functions.GetFirmwareRecoveryMode != nullptr
                                  ? handle->Functions.GetFirmwareRecoveryMode(handle, mode)
                                  : VEK_NOT_IMPLEMENTED;
    if (status == VEK_SUCCESS) {
        VekMaskedDebugPrint(kFunctionTrace, "Firmware recovery mode read successfully.");
    } else {
        // Failures go out under the combined mask, successes under the plain function mask. The
        // mode itself is not written to the log in either case.
        VekMaskedDebugPrint(kFunctionFailureTrace, "Firmware recovery mode read failed with status code %d: %s",
                            static_cast<int>(status), StatusText(status));
    }
    return status;
}

// firmware_status is the output and the local status is the result of the call. A successful
// return says only that the firmware status could be read, not what it contains.
VEK_STATUS VekGetFirmwareStatus(VEK_ADAPTER_HANDLE handle, uint32_t* firmware_status) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (firmware_status == nullptr) return VEK_INVALID_PARAMETER;
    const VEK_STATUS status = handle->Functions.GetFirmwareStatus != nullptr
                                  ? handle->Functions.GetFirmwareStatus(handle, firmware_status)
                                  : VEK_NOT_IMPLEMENTED;
    if (status == VEK_SUCCESS) {
        VekMaskedDebugPrint(kFunctionTrace, "Firmware status read successfully.");
    } else {
        VekMaskedDebugPrint(kFunctionFailureTrace, "Firmware status read failed with status code %d: %s",
                            static_cast<int>(status), StatusText(status));
    }
    return status;
}

// The call carries no buffer length, so the caller must supply room for the longest version text
// its family can write, including the terminating zero.
VEK_STATUS VekGetFirmwareVersion(VEK_ADAPTER_HANDLE handle, char* text) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (text == nullptr) return VEK_INVALID_PARAMETER;
    const VEK_STATUS status = handle->Functions.GetFirmwareVersion != nullptr
                                  ? handle->Functions.GetFirmwareVersion(handle, text)
                                  : VEK_NOT_IMPLEMENTED;
    if (status == VEK_SUCCESS) {
        VekMaskedDebugPrint(kFunctionTrace, "Firmware version read successfully");
    } else {
        VekMaskedDebugPrint(kFunctionFailureTrace, "Firmware version read failed with status code %d: %s",
                            static_cast<int>(status), StatusText(status));
    }
    return status;
}

// ---- Plain operations with an entry trace ------------------------------------------

// One wrapper that logs its entry and then checks and forwards.
#define VEK_TRACED_WRAPPER(result, wrapper, op, trace, bad, check, params, args)   \
    result wrapper params {                                                     \
        VekMaskedDebugPrint(kFunctionTrace, trace);                             \
        if (!VEK_HANDLE_VALID(handle) || !(check)) return (result)(bad);       \
        if (handle->Functions.op == nullptr) return (result)(VEK_NOT_IMPLEMENTED); \
        return handle->Functions.op args;                                       \
    }

// In this list, `bad` is the result for an invalid handle or a failed `check`, and `true` as the
// check means that only the handle is tested. The trace comes first, so refused calls are logged
// as well. The cast to the result type is there for VekGetEepromFlashSize, which returns a
// uint32_t and gives 0 for an invalid handle.
VEK_TRACED_WRAPPER(VEK_STATUS, VekAddUdpTunnel, AddUdpTunnel, "Enter VekAddUdpTunnel function",
                   VEK_INVALID_ADAPTER_HANDLE, true,
                   (VEK_ADAPTER_HANDLE handle, uint16_t udp_port, uint8_t tunnel_type, uint8_t* table_index),
                   (handle, udp_port, tunnel_type, table_index))
VEK_TRACED_WRAPPER(VEK_STATUS, VekDelUdpTunnel, DelUdpTunnel, "Enter VekDelUdpTunnel function",
                   VEK_INVALID_ADAPTER_HANDLE, true, (VEK_ADAPTER_HANDLE handle, uint8_t table_index),
                   (handle, table_index))
VEK_TRACED_WRAPPER(uint32_t, VekGetEepromFlashSize, GetEepromFlashSize, "Enter VekGetEepromFlashSize function", 0,
                   true, (VEK_ADAPTER_HANDLE handle), (handle))
VEK_TRACED_WRAPPER(VEK_STATUS, VekReadThermalData, ReadThermalData, "Enter VekReadThermalData function",
                   VEK_INVALID_PARAMETER, thermal != nullptr, (VEK_ADAPTER_HANDLE handle, void* thermal),
                   (handle, thermal))
VEK_TRACED_WRAPPER(VEK_STATUS, VekSetMphyGbeMode, SetMphyGbeMode, "Enter VekSetMphyGbeMode function",
                   VEK_INVALID_PARAMETER, true, (VEK_ADAPTER_HANDLE handle), (handle))
VEK_TRACED_WRAPPER(VEK_STATUS, VekSetMphySapisMode, SetMphySapisMode, "Enter VekSetMphySapisMode function",
                   VEK_INVALID_PARAMETER, true, (VEK_ADAPTER_HANDLE handle), (handle))
VEK_TRACED_WRAPPER(VEK_STATUS, VekSetMphyLoopbackInSapisMode, SetMphyLoopbackInSapisMode,
                   "Enter VekSetMphyLoopbackInSapisMode function", VEK_INVALID_PARAMETER, true,
                   (VEK_ADAPTER_HANDLE handle), (handle))
#undef VEK_TRACED_WRAPPER

VEK_STATUS VekVerifyFlash(VEK_ADAPTER_HANDLE handle, uint32_t skip, uint8_t* image, uint32_t image_size,
                          uint32_t* mismatch_offset, VEK_PROGRESS_CALLBACK progress) {
    // Written out by hand instead of through the macro because a bad handle and a null image need
    // different codes, and the macro has room for one.
    VekMaskedDebugPrint(kFunctionTrace, "Enter VekVerifyFlash function");
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (image == nullptr) return VEK_INVALID_PARAMETER;
    if (handle->Functions.VerifyFlash == nullptr) return VEK_NOT_IMPLEMENTED;
    // skip and mismatch_offset are passed on unchecked. VekVerifyNvm calls this with a skip of 0
    // as its fallback for the whole image.
    return handle->Functions.VerifyFlash(handle, skip, image, image_size, mismatch_offset, progress);
}

VEK_STATUS VekGetUltData(VEK_ADAPTER_HANDLE handle, uint8_t* ult_record) {
    if (!VEK_HANDLE_VALID(handle) || ult_record == nullptr) return VEK_INVALID_PARAMETER;
    // The record is cleared before the slot is looked up, so the caller sees zeros even when the
    // answer is VEK_NOT_IMPLEMENTED. The buffer must be at least VEK_ULT_DATA_SIZE bytes, since
    // nothing here knows its real length.
    std::memset(ult_record, 0, VEK_ULT_DATA_SIZE);
    if (handle->Functions.GetUltData == nullptr) return VEK_NOT_IMPLEMENTED;
    return handle->Functions.GetUltData(handle, ult_record);
}

BOOLEAN VekIsControlQSupported(VEK_ADAPTER_HANDLE handle, uint32_t queue_type) {
    if (!VEK_HANDLE_VALID(handle)) {
        // A BOOLEAN result has no room for an error code: an invalid handle, a missing slot and a
        // real "no" all come back as FALSE. The invalid handle is traced with file and line so
        // that it can be told apart in the log.
        VekMaskedDebugPrintFileLine(kDeviceFailureTrace, __FILE__, __LINE__, "Adapter handle is invalid: %p",
                                    static_cast<void*>(handle));
        return FALSE;
    }
    if (handle->Functions.IsControlQSupported == nullptr) return FALSE;
    return handle->Functions.IsControlQSupported(handle, queue_type);
}

// Families read this one for adapters they are still setting up; a handle the
// table does not list has no slot to ask.
BOOLEAN VekIsPciCsrSupported(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle) || handle->Functions.IsPciCsrSupported == nullptr) return FALSE;
    return handle->Functions.IsPciCsrSupported(handle);
}

VEK_STATUS VekUpdateChecksumInImage(VEK_ADAPTER_HANDLE handle, void* image) {
    // The handle serves only to find the family's slot, which takes the image alone. An invalid
    // handle therefore looks like a family without the operation, and both give
    // VEK_NOT_IMPLEMENTED.
    if (!VEK_HANDLE_VALID(handle) || handle->Functions.UpdateChecksumInImage == nullptr) return VEK_NOT_IMPLEMENTED;
    return handle->Functions.UpdateChecksumInImage(image);
}

VEK_STATUS VekGetOtpVersion(VEK_ADAPTER_HANDLE handle, void* version) {
    // Unlike the other OTP operations, this one neither asks for OTP availability nor traces a
    // failure; the family's slot decides alone.
    if (!VEK_HANDLE_VALID(handle) || handle->Functions.GetOtpVersion == nullptr) return VEK_NOT_IMPLEMENTED;
    return handle->Functions.GetOtpVersion(handle, version);
}

// ---- Operations with event callbacks --------------------------------------------------

VEK_STATUS VekStartAdapter(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (handle->Functions.StartAdapter == nullptr) return VEK_NOT_IMPLEMENTED;
    const VEK_STATUS status = handle->Functions.StartAdapter(handle);
    // A failed start returns before the hook, so a registered callback may take it that the
    // family's start has succeeded.
    if (status != VEK_SUCCESS) return status;
    RunEventHook(handle, VEK_EVENT_START);
    return VEK_SUCCESS;
}

// The same hook runs whether the unit is being switched on or off, and it gets only its own data
// pointer. A callback that needs the direction has to find it out by itself.
VEK_STATUS VekSetTransmitUnit(VEK_ADAPTER_HANDLE handle, BOOLEAN start) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (handle->Functions.SetTransmitUnit == nullptr) return VEK_NOT_IMPLEMENTED;
    const VEK_STATUS status = handle->Functions.SetTransmitUnit(handle, start);
    if (status != VEK_SUCCESS) return status;
    RunEventHook(handle, VEK_EVENT_TRANSMIT_UNIT);
    return VEK_SUCCESS;
}

// Works like VekSetTransmitUnit but with its own slot and its own hook entry, so the two units can
// have different callbacks.
VEK_STATUS VekSetReceiveUnit(VEK_ADAPTER_HANDLE handle, BOOLEAN start) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (handle->Functions.SetReceiveUnit == nullptr) return VEK_NOT_IMPLEMENTED;
    const VEK_STATUS status = handle->Functions.SetReceiveUnit(handle, start);
    if (status != VEK_SUCCESS) return status;
    RunEventHook(handle, VEK_EVENT_RECEIVE_UNIT);
    return VEK_SUCCESS;
}

// ---- Flash and PHY-flash ownership ------------------------------------------------------

// Ownership is held for reading or for writing. Asking again for the mode held
// changes nothing; asking for the other mode gives the flash back first. The
// flags change only after the family's slot succeeded.
VEK_STATUS VekAcquireFlashOwnership(VEK_ADAPTER_HANDLE handle, BOOLEAN write_access) {
    VekMaskedDebugPrint(kFunctionTrace, "Entering VekAcquireFlashOwnership");
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_FLASH_INFO& flash = handle->FlashInfo;
    // A reference, not a copy: setting `requested` at the end of the function writes the matching
    // flag in the handle. The copy in `other` is enough, because it is only tested once, before
    // the release clears the flags.
    BOOLEAN& requested = write_access ? flash.FlashOwnedForWriting : flash.FlashOwnedForReading;
    const BOOLEAN other = write_access ? flash.FlashOwnedForReading : flash.FlashOwnedForWriting;
    if (requested) {
        VekMaskedDebugPrint(kFlashTrace, "Warning! Trying to reacquire FLASH ownership!");
        return VEK_SUCCESS;
    }
    // Moving from reading to writing, for example, takes this path: the write flag is clear and
    // the read flag set, so the flash is released and then acquired again for writing. A
    // successful release clears both flags, so if the new request then fails, the flash is not
    // held in either mode.
    if (other) {
        VekMaskedDebugPrint(kFlashTrace, "Warning! Trying to reacquire FLASH ownership!");
        VekReleaseFlashOwnership(handle);
    }
    if (handle->Functions.AcquireFlashOwnership == nullptr) return VEK_NOT_IMPLEMENTED;
    const VEK_STATUS status = handle->Functions.AcquireFlashOwnership(handle, write_access);
    if (status != VEK_SUCCESS) return status;
    requested = TRUE;
    return VEK_SUCCESS;
}

// One release ends either mode, since the family's slot takes no mode. Ownership is not counted:
// two acquisitions in the same mode are undone by a single release, so nested users must not each
// release on their own.
VEK_STATUS VekReleaseFlashOwnership(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(kFunctionTrace, "Entering VekReleaseFlashOwnership");
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_FLASH_INFO& flash = handle->FlashInfo;
    // Releasing what is not held is harmless to the caller: it is traced and reported as a
    // success, and the family's slot is not called.
    if (!flash.FlashOwnedForWriting && !flash.FlashOwnedForReading) {
        VekMaskedDebugPrint(kFlashTrace, "Warning! Trying to release FLASH ownership that was not acquired!");
        return VEK_SUCCESS;
    }
    if (handle->Functions.ReleaseFlashOwnership == nullptr) return VEK_NOT_IMPLEMENTED;
    const VEK_STATUS status = handle->Functions.ReleaseFlashOwnership(handle);
    // On failure both flags stay as they were, so the flash still counts as owned and a later
    // release calls the family's slot again.
    if (status != VEK_SUCCESS) return status;
    flash.FlashOwnedForWriting = FALSE;
    flash.FlashOwnedForReading = FALSE;
    return VEK_SUCCESS;
}

// The PHY flash has a single flag and no difference between reading and writing, so a second
// request while it is held succeeds without reaching the family. The flag is set only once the
// slot reports success.
VEK_STATUS VekAcquirePhyFlashOwnership(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (handle->PhyFlashOwned) {
        VekMaskedDebugPrint(kFlashTrace, "Warning! Trying to reacquire PHY FLASH ownership!");
        return VEK_SUCCESS;
    }
    if (handle->Functions.AcquirePhyFlashOwnership == nullptr) return VEK_NOT_IMPLEMENTED;
    const VEK_STATUS status = handle->Functions.AcquirePhyFlashOwnership(handle);
    if (status == VEK_SUCCESS) handle->PhyFlashOwned = TRUE;
    return status;
}

// The counterpart of VekAcquirePhyFlashOwnership. The flag is cleared only after the slot
// succeeded; after a failure the PHY flash still counts as owned and the release can be repeated.
VEK_STATUS VekReleasePhyFlashOwnership(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (!handle->PhyFlashOwned) {
        VekMaskedDebugPrint(kFlashTrace, "Warning! Trying to release FLASH ownership that was not acquired!");
        return VEK_SUCCESS;
    }
    if (handle->Functions.ReleasePhyFlashOwnership == nullptr) return VEK_NOT_IMPLEMENTED;
    const VEK_STATUS status = handle->Functions.ReleasePhyFlashOwnership(handle);
    if (status == VEK_SUCCESS) handle->PhyFlashOwned = FALSE;
    return status;
}

// ---- NVM verification and flash modules --------------------------------------------

// Without a module-aware verification from the family, the whole flash is
// compared with the image.
VEK_STATUS VekVerifyNvm(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t image_size, uint32_t* failing_module,
                        uint32_t* mismatch_offset, VEK_PROGRESS_CALLBACK progress) {
    VekMaskedDebugPrint(kFunctionTrace, "Enter VekVerifyNvm function");
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (image == nullptr) {
        VekMaskedDebugPrint(kEepromFlashTrace, "%s error: invalid input parameter.", "VekVerifyNvm");
        return VEK_INVALID_PARAMETER;
    }
    if (handle->Functions.VerifyNvm != nullptr) {
        const VEK_STATUS status =
            handle->Functions.VerifyNvm(handle, image, image_size, failing_module, mismatch_offset, progress);
        // Any answer but VEK_NOT_IMPLEMENTED is final, a mismatch included. A family can thus fill
        // in the slot and still hand single adapters over to the generic comparison by returning
        // that one code.
        if (FamilyAnswered(status)) return status;
    }
    const VEK_STATUS status = VekVerifyFlash(handle, 0, image, image_size, mismatch_offset, progress);
    // The whole-flash comparison knows no modules, so a failure is attributed to the flash as a
    // whole. After success, or when VekVerifyFlash is not implemented either, failing_module keeps
    // what it had. The pointer may be null if the caller does not want the module.
    if (status != VEK_SUCCESS && status != VEK_NOT_IMPLEMENTED && failing_module != nullptr) {
        *failing_module = VEK_FLASH_MODULE_WHOLE_FLASH;
    }
    return status;
}

// Without a module verification of the family's own, the generic one
// compares the module.
VEK_STATUS VekVerifyNvmModule(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t image_size, VEK_FLASH_MODULE module,
                              uint32_t* mismatch_offset, VEK_PROGRESS_CALLBACK progress) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    // The image, the module and the output pointer are not checked here; they go as they are to
    // the family's slot or to the generic comparison.
    if (handle->Functions.VerifyNvmModule != nullptr) {
        const VEK_STATUS status =
            handle->Functions.VerifyNvmModule(handle, image, image_size, module, mismatch_offset, progress);
        if (FamilyAnswered(status)) return status;
    }
    return _VekGenericVerifyNvmModule(handle, image, image_size, module, mismatch_offset, progress);
}

VEK_STATUS VekReadFlashModule(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t offset, uint8_t* buffer,
                              uint32_t length) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    // Support for the module is tested before the buffer and the length, so an unsupported module
    // gives VEK_WRONG_MODULE_FOR_DEVICE even when the other arguments are bad as well.
    if (!VekIsFlashModuleSupported(handle, module)) {
        VekMaskedDebugPrint(kFlashTrace, "Error: FLASH Module %d is not supported by this device.",
                            static_cast<int>(module));
        return VEK_WRONG_MODULE_FOR_DEVICE;
    }
    // A length of 0 is an error here, not an empty read. The offset counts within the call to the
    // family's slot and is not compared with a module size at this level.
    if (buffer == nullptr || length == 0) return VEK_INVALID_PARAMETER;
    if (handle->Functions.ReadFlashModule == nullptr) return VEK_NOT_IMPLEMENTED;
    return handle->Functions.ReadFlashModule(handle, module, offset, buffer, length);
}

// ---- Alternate RAM: every address is checked against the size the family reports ----

VEK_STATUS VekReadAltRam32(VEK_ADAPTER_HANDLE handle, uint32_t address, uint32_t* value) {
    VekMaskedDebugPrint(kMacReadTrace, "Enter VekReadAltRam32 function, Address: %x", address);
    // The order of the two tests matters: the size is asked for only with a valid handle. With a
    // reported size of 0x400, address 0x3FF passes this comparison and 0x400 gives
    // VEK_INVALID_PARAMETER.
    if (!VEK_HANDLE_VALID(handle) || address >= AltRamSize(handle)) return VEK_INVALID_PARAMETER;
    if (handle->Functions.ReadAltRam32 == nullptr) return VEK_NOT_IMPLEMENTED;
    return handle->Functions.ReadAltRam32(handle, address, value);
}

VEK_STATUS VekWriteAltRam32(VEK_ADAPTER_HANDLE handle, uint32_t address, uint32_t value) {
    VekMaskedDebugPrint(kMacWriteTrace, "Enter VekWriteAltRam32 function, Address: %x, Value: %x", address, value);
    if (!VEK_HANDLE_VALID(handle) || address >= AltRamSize(handle)) return VEK_INVALID_PARAMETER;
    if (handle->Functions.WriteAltRam32 == nullptr) return VEK_NOT_IMPLEMENTED;
    return handle->Functions.WriteAltRam32(handle, address, value);
}

VEK_STATUS VekReadAltRam(VEK_ADAPTER_HANDLE handle, uint32_t address, uint32_t count, uint8_t* data) {
    VekMaskedDebugPrint(kMacReadTrace, "Enter VekReadAltRam function, Address: %x, BufferSize: %x", address, count);
    // The trace above has already gone out by now, so a refused address can still be found in the
    // log together with the requested count.
    if (!VEK_HANDLE_VALID(handle) || data == nullptr || address >= AltRamSize(handle)) return VEK_INVALID_PARAMETER;
    if (handle->Functions.ReadAltRam == nullptr) return VEK_NOT_IMPLEMENTED;
    return handle->Functions.ReadAltRam(handle, address, count, data);
}

VEK_STATUS VekWriteAltRam(VEK_ADAPTER_HANDLE handle, uint32_t address, uint32_t count, uint8_t* data) {
    VekMaskedDebugPrint(kMacWriteTrace, "Enter VekWriteAltRam function, Address: %x, BufferSize: %x", address, count);
    if (!VEK_HANDLE_VALID(handle) || data == nullptr || address >= AltRamSize(handle)) return VEK_INVALID_PARAMETER;
    if (handle->Functions.WriteAltRam == nullptr) return VEK_NOT_IMPLEMENTED;
    return handle->Functions.WriteAltRam(handle, address, count, data);
}

// ---- External PHY EEPROM and PHY flash ------------------------------------------------

VEK_STATUS VekWritePhyEepromImage(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t size, uint32_t reserved,
                                  VEK_PROGRESS_CALLBACK progress) {
    if (!VEK_HANDLE_VALID(handle) || image == nullptr) return VEK_INVALID_PARAMETER;
    // The size check runs before the slot is looked up. If the family cannot report the EEPROM
    // size, that status is what the caller gets, even when the write slot is missing too.
    const VEK_STATUS status = CheckPhyNvmImage(handle, PhyNvm::Eeprom, size);
    if (status != VEK_SUCCESS) return status;
    if (handle->Functions.WritePhyEepromImage == nullptr) return VEK_NOT_IMPLEMENTED;
    return handle->Functions.WritePhyEepromImage(handle, image, size, reserved, progress);
}

VEK_STATUS VekWritePhyFlashImage(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t size, BOOLEAN erase_first,
                                 VEK_PROGRESS_CALLBACK progress) {
    if (!VEK_HANDLE_VALID(handle) || image == nullptr) return VEK_INVALID_PARAMETER;
    const VEK_STATUS status = CheckPhyNvmImage(handle, PhyNvm::Flash, size);
    if (status != VEK_SUCCESS) return status;
    if (handle->Functions.WritePhyFlashImage == nullptr) return VEK_NOT_IMPLEMENTED;
    // erase_first exists for the flash only; the EEPROM write takes a reserved value in the same
    // place instead. Both are passed on without being interpreted here.
    return handle->Functions.WritePhyFlashImage(handle, image, size, erase_first, progress);
}

VEK_STATUS VekReadPhyEepromImage(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint32_t size,
                                 VEK_PROGRESS_CALLBACK progress) {
    if (!VEK_HANDLE_VALID(handle) || buffer == nullptr) return VEK_INVALID_PARAMETER;
    // A read wants the buffer check, not the image check: size is the caller's buffer and must be
    // at least as large as the whole EEPROM. The same value is then passed on as the size of the
    // read.
    const VEK_STATUS status = CheckPhyNvmBuffer(handle, PhyNvm::Eeprom, size);
    if (status != VEK_SUCCESS) return status;
    if (handle->Functions.ReadPhyEepromImage == nullptr) return VEK_NOT_IMPLEMENTED;
    return handle->Functions.ReadPhyEepromImage(handle, buffer, size, progress);
}

VEK_STATUS VekReadPhyFlashImage(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint32_t size,
                                VEK_PROGRESS_CALLBACK progress) {
    if (!VEK_HANDLE_VALID(handle) || buffer == nullptr) return VEK_INVALID_PARAMETER;
    const VEK_STATUS status = CheckPhyNvmBuffer(handle, PhyNvm::Flash, size);
    if (status != VEK_SUCCESS) return status;
    if (handle->Functions.ReadPhyFlashImage == nullptr) return VEK_NOT_IMPLEMENTED;
    return handle->Functions.ReadPhyFlashImage(handle, buffer, size, progress);
}

VEK_STATUS VekReadPhyEeprom8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t* value) {
    if (!VEK_HANDLE_VALID(handle) || value == nullptr) return VEK_INVALID_PARAMETER;
    // The byte functions ask the family for the size on every call, so a loop over many bytes pays
    // for that query each time. The image functions ask once for the whole transfer.
    const VEK_STATUS status = CheckPhyNvmOffset(handle, PhyNvm::Eeprom, offset);
    if (status != VEK_SUCCESS) return status;
    if (handle->Functions.ReadPhyEeprom8 == nullptr) return VEK_NOT_IMPLEMENTED;
    return handle->Functions.ReadPhyEeprom8(handle, offset, value);
}

VEK_STATUS VekReadPhyFlash8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t* value) {
    if (!VEK_HANDLE_VALID(handle) || value == nullptr) return VEK_INVALID_PARAMETER;
    const VEK_STATUS status = CheckPhyNvmOffset(handle, PhyNvm::Flash, offset);
    if (status != VEK_SUCCESS) return status;
    if (handle->Functions.ReadPhyFlash8 == nullptr) return VEK_NOT_IMPLEMENTED;
    return handle->Functions.ReadPhyFlash8(handle, offset, value);
}

VEK_STATUS VekWritePhyEeprom8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t value) {
    // With no output pointer to test, the handle is the only argument checked before the offset.
    // The byte value itself can be anything from 0x00 to 0xFF.
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_PARAMETER;
    const VEK_STATUS status = CheckPhyNvmOffset(handle, PhyNvm::Eeprom, offset);
    if (status != VEK_SUCCESS) return status;
    if (handle->Functions.WritePhyEeprom8 == nullptr) return VEK_NOT_IMPLEMENTED;
    return handle->Functions.WritePhyEeprom8(handle, offset, value);
}

VEK_STATUS VekWritePhyFlash8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t value) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_PARAMETER;
    const VEK_STATUS status = CheckPhyNvmOffset(handle, PhyNvm::Flash, offset);
    if (status != VEK_SUCCESS) return status;
    if (handle->Functions.WritePhyFlash8 == nullptr) return VEK_NOT_IMPLEMENTED;
    return handle->Functions.WritePhyFlash8(handle, offset, value);
}

// ---- PHY-ID NVM: not reachable while the firmware is in recovery ------------------------

BOOLEAN VekIsPhyIdNvmSupported(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle)) {
        VekMaskedDebugPrint(kFlashTrace, "Invalid adapter handle passed to VekIsPhyIdNvmSupported function.");
        return FALSE;
    }
    uint32_t recovery_mode = 0;
    // The recovery mode must be known before the question can be answered. A family without a
    // recovery-mode slot fails here and so counts as having no PHY-ID NVM, even if its own
    // IsPhyIdNvmSupported would say yes.
    if (VekGetFirmwareRecoveryMode(handle, &recovery_mode) != VEK_SUCCESS) {
        VekMaskedDebugPrint(kFlashTrace, "Can't get reocovery mode type.");
        return FALSE;
    }
    // Any mode other than 0 blocks the access, and the family is not asked in that case.
    if (recovery_mode != 0 || handle->Functions.IsPhyIdNvmSupported == nullptr) return FALSE;
    return handle->Functions.IsPhyIdNvmSupported(handle);
}

// The handle is tested first because VekIsPhyIdNvmSupported answers a bad one with plain FALSE,
// which would come out as VEK_FEATURE_NOT_SUPPORTED_IN_MODE. That same code covers recovery mode,
// an unreadable mode and a family without support. Support is asked again on every call, so an
// adapter that enters recovery between two calls is refused on the next one.
#define VEK_PHY_ID_NVM_WRAPPER(wrapper, op, params, args)                              \
    VEK_STATUS wrapper params {                                                        \
        if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;              \
        if (!VekIsPhyIdNvmSupported(handle)) return VEK_FEATURE_NOT_SUPPORTED_IN_MODE; \
        if (handle->Functions.op == nullptr) return VEK_NOT_IMPLEMENTED;               \
        return handle->Functions.op args;                                              \
    }

// Each of these four calls makes one recovery-mode query before its own access. For byte-by-byte
// work that means a query per byte, so the image forms are the cheaper choice for larger ranges.
VEK_PHY_ID_NVM_WRAPPER(VekReadPhyIdNvmImage, ReadPhyIdNvmImage,
                       (VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint32_t size, VEK_PROGRESS_CALLBACK progress),
                       (handle, buffer, size, progress))
VEK_PHY_ID_NVM_WRAPPER(VekWritePhyIdNvmImage, WritePhyIdNvmImage,
                       (VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t size, VEK_PROGRESS_CALLBACK progress),
                       (handle, image, size, progress))
VEK_PHY_ID_NVM_WRAPPER(VekReadPhyIdNvm8, ReadPhyIdNvm8, (VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t* value),
                       (handle, offset, value))
VEK_PHY_ID_NVM_WRAPPER(VekWritePhyIdNvm8, WritePhyIdNvm8, (VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t value),
                       (handle, offset, value))
#undef VEK_PHY_ID_NVM_WRAPPER

// ---- OTP memory: bits can only ever be set ---------------------------------------------

VEK_STATUS VekDetectOtp(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(kFunctionTrace, "Enter VekDetectOtp function");
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_PARAMETER;
    // The family's detection is what fills in the OTP geometry in the handle. Run it before a
    // transfer with lock bits, which CheckOtpTransfer otherwise refuses with
    // VEK_FEATURE_NOT_ENABLED_IN_HW.
    const VEK_STATUS status =
        handle->Functions.InitializeOtp != nullptr ? handle->Functions.InitializeOtp(handle) : VEK_NOT_IMPLEMENTED;
    TraceOtpFailure(status);
    return status;
}

VEK_STATUS VekIsOtpAvailable(VEK_ADAPTER_HANDLE handle, BOOLEAN* available) {
    VekMaskedDebugPrint(kFunctionTrace, "Enter VekIsOtpAvailable function");
    if (!VEK_HANDLE_VALID(handle) || available == nullptr) return VEK_INVALID_PARAMETER;
    // A success means that the question was answered, not that an OTP is there: the caller must
    // look at `available` too. CheckOtpAvailable folds the two into one status for the operations
    // below.
    const VEK_STATUS status = handle->Functions.IsOtpAvailable != nullptr
                                  ? handle->Functions.IsOtpAvailable(handle, available)
                                  : VEK_NOT_IMPLEMENTED;
    TraceOtpFailure(status);
    return status;
}

VEK_STATUS VekGetOtpSize(VEK_ADAPTER_HANDLE handle, uint32_t* size) {
    VekMaskedDebugPrint(kFunctionTrace, "Enter VekGetOtpSize function");
    if (!VEK_HANDLE_VALID(handle) || size == nullptr) return VEK_INVALID_PARAMETER;
    // VekReadOtp32 and the bulk transfers take their limits from this size, so a family without
    // the slot cannot use them and they all return VEK_NOT_IMPLEMENTED.
    const VEK_STATUS status =
        handle->Functions.GetOtpSize != nullptr ? handle->Functions.GetOtpSize(handle, size) : VEK_NOT_IMPLEMENTED;
    TraceOtpFailure(status);
    return status;
}

VEK_STATUS VekGetOtpLockBit(VEK_ADAPTER_HANDLE handle, uint32_t index, uint8_t* value) {
    VekMaskedDebugPrint(kFunctionTrace, "Enter VekGetOtpLockBit function");
    if (!VEK_HANDLE_VALID(handle) || value == nullptr) return VEK_INVALID_PARAMETER;
    uint32_t otp_size = 0;
    VEK_STATUS status = VekGetOtpSize(handle, &otp_size);
    if (status == VEK_SUCCESS && index >= otp_size) status = VEK_INVALID_PARAMETER;
    if (status == VEK_SUCCESS) {
        status = handle->Functions.GetOtpLockBit != nullptr ? handle->Functions.GetOtpLockBit(handle, index, value)
                                                            : VEK_NOT_IMPLEMENTED;
    }
    // The steps above are chained on status instead of returning early, so whichever of them
    // failed, the function ends in this one trace. Most OTP operations below follow the same
    // pattern; a new step has to keep the test on VEK_SUCCESS, or it would overwrite an earlier
    // failure.
    TraceOtpFailure(status);
    return status;
}

VEK_STATUS VekSetOtpLockBit(VEK_ADAPTER_HANDLE handle, uint32_t index, uint32_t value) {
    VekMaskedDebugPrint(kFunctionTrace, "Enter VekSetOtpLockBit function");
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_PARAMETER;
    uint8_t current = 0;
    VEK_STATUS status = VekGetOtpLockBit(handle, index, &current);
    // The current state is read first, which also applies the checks of VekGetOtpLockBit to the
    // index. If the bit already has the wanted value, the call succeeds without touching the
    // hardware, so setting a lock twice is fine.
    if (status == VEK_SUCCESS && current != value) {
        if (value == 1 && current == 0) {
            status = handle->Functions.SetOtpLockBit != nullptr ? handle->Functions.SetOtpLockBit(handle, index, 1)
                                                                : VEK_NOT_IMPLEMENTED;
        } else if (value == 0 && current != 0) {
            // A lock bit that is set cannot be cleared again, so this request fails before any
            // slot is called.
            status = VEK_OTP_CANNOT_BE_UPDATED;
        }
    }
    TraceOtpFailure(status);
    return status;
}

VEK_STATUS VekGetAvailableOtpSize(VEK_ADAPTER_HANDLE handle, uint32_t* size) {
    VekMaskedDebugPrint(kFunctionTrace, "Enter VekGetAvailableOtpSize function");
    if (!VEK_HANDLE_VALID(handle) || size == nullptr) return VEK_INVALID_PARAMETER;
    BOOLEAN available = FALSE;
    VEK_STATUS status = VekIsOtpAvailable(handle, &available);
    // A failed availability query is reported as VEK_FEATURE_NOT_ENABLED_IN_HW too.
    // CheckOtpAvailable, which the next functions use, passes the query's own status on, so the
    // same hardware state can give different codes there.
    if (status != VEK_SUCCESS || !available) {
        status = VEK_FEATURE_NOT_ENABLED_IN_HW;
    } else {
        status = handle->Functions.GetAvailableOtpSize != nullptr ? handle->Functions.GetAvailableOtpSize(handle, size)
                                                                  : VEK_NOT_IMPLEMENTED;
    }
    TraceOtpFailure(status);
    return status;
}

VEK_STATUS VekGetOtpProtectionStatus(VEK_ADAPTER_HANDLE handle, uint8_t* protection) {
    VekMaskedDebugPrint(kFunctionTrace, "Enter VekGetOtpProtectionStatus function");
    if (!VEK_HANDLE_VALID(handle) || protection == nullptr) return VEK_INVALID_PARAMETER;
    // The family is asked for the protection only when the OTP is present; otherwise `protection`
    // stays as the caller left it.
    VEK_STATUS status = CheckOtpAvailable(handle);
    if (status == VEK_SUCCESS) {
        status = handle->Functions.GetOtpProtectionStatus != nullptr
                     ? handle->Functions.GetOtpProtectionStatus(handle, protection)
                     : VEK_NOT_IMPLEMENTED;
    }
    TraceOtpFailure(status);
    return status;
}

VEK_STATUS VekReadOtp32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value) {
    VekMaskedDebugPrint(kFunctionTrace, "Enter VekReadOtp32 function");
    // Offsets count in bytes and must fall on a 32-bit boundary: 0, 4 and 8 are accepted, 6 is
    // refused. This error returns before the status chain and so leaves no failure trace.
    if (!VEK_HANDLE_VALID(handle) || value == nullptr || offset % 4 != 0) return VEK_INVALID_PARAMETER;
    VEK_STATUS status = CheckOtpAvailable(handle);
    uint32_t otp_size = 0;
    if (status == VEK_SUCCESS) status = VekGetOtpSize(handle, &otp_size);
    // With an OTP of 2048 bytes the last offset that passes is 2044; 2048 is refused. The size is
    // known only after the two queries above, which is why this test cannot join the early ones.
    if (status == VEK_SUCCESS && offset >= otp_size) status = VEK_INVALID_PARAMETER;
    if (status == VEK_SUCCESS) {
        status = handle->Functions.ReadOtp32 != nullptr ? handle->Functions.ReadOtp32(handle, offset, value)
                                                        : VEK_NOT_IMPLEMENTED;
    }
    TraceOtpFailure(status);
    return status;
}

VEK_STATUS VekWriteOtp32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value) {
    VekMaskedDebugPrint(kFunctionTrace, "Enter VekWriteOtp32 function");
    if (!VEK_HANDLE_VALID(handle) || offset % 4 != 0) return VEK_INVALID_PARAMETER;
    VEK_STATUS status = CheckOtpAvailable(handle);
    uint32_t current = 0;
    // Reading first brings in the range check on the offset, which is not repeated here, and gives
    // the current contents for the comparison below. Writing a value that is already there
    // succeeds without a write.
    if (status == VEK_SUCCESS) status = VekReadOtp32(handle, offset, &current);
    if (status == VEK_SUCCESS && current != value) {
        // Finds bits that are set now and would have to become 0. With 0101 stored, writing 0100
        // gives 0101 & 1011 = 0001 and is refused, while 0111 gives 0101 & 1000 = 0 and is
        // written. One such bit refuses the whole word, so no part of it is changed.
        if ((current & ~value) != 0) {
            status = VEK_OTP_CANNOT_BE_UPDATED;
        } else {
            status = handle->Functions.WriteOtp32 != nullptr ? handle->Functions.WriteOtp32(handle, offset, value)
                                                             : VEK_NOT_IMPLEMENTED;
        }
    }
    TraceOtpFailure(status);
    return status;
}

VEK_STATUS VekReadOtp(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint32_t* length, uint8_t* lock_bits,
                      uint32_t* lock_count) {
    VekMaskedDebugPrint(kFunctionTrace, "Enter VekReadOtp function");
    uint32_t otp_size = 0;
    VEK_STATUS status = CheckOtpTransfer(handle, buffer, length, lock_bits, lock_count, &otp_size);
    // The buffer must take the complete OTP, since there is no partial read here; VekReadOtp32
    // serves single words. The length pointer was checked for null in CheckOtpTransfer, so it must
    // not be dereferenced before that succeeded.
    if (status == VEK_SUCCESS && *length < otp_size) status = VEK_NOT_ENOUGH_SPACE;
    if (status == VEK_SUCCESS) {
        status = handle->Functions.ReadOtp != nullptr
                     ? handle->Functions.ReadOtp(handle, buffer, length, lock_bits, lock_count)
                     : VEK_NOT_IMPLEMENTED;
    }
    TraceOtpFailure(status);
    return status;
}

// What was written to the OTP also goes to the shadow RAM when the family keeps
// one.
VEK_STATUS VekWriteOtp(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint32_t* length, uint8_t* lock_bits,
                       uint32_t* lock_count) {
    VekMaskedDebugPrint(kFunctionTrace, "Enter VekWriteOtp function");
    uint32_t otp_size = 0;
    VEK_STATUS status = CheckOtpTransfer(handle, buffer, length, lock_bits, lock_count, &otp_size);
    // The first comparison protects the subtraction: both values are unsigned, so a size of 4
    // would make 4 - 8 wrap to a huge limit and let any length through. With a size of 2048 the
    // longest transfer is 2040 bytes; 2041 gives VEK_NOT_ENOUGH_SPACE.
    if (status == VEK_SUCCESS && (otp_size < kOtpReservedBytes || *length > otp_size - kOtpReservedBytes)) {
        status = VEK_NOT_ENOUGH_SPACE;
    }
    if (status == VEK_SUCCESS) {
        status = handle->Functions.WriteOtp != nullptr
                     ? handle->Functions.WriteOtp(handle, buffer, length, lock_bits, lock_count)
                     : VEK_NOT_IMPLEMENTED;
    }
    // Runs only after the OTP itself was written, so the shadow never holds data the OTP refused.
    // The length is read again through the pointer, so a change the write slot made to it counts
    // here. If this step fails, the caller sees its status although the OTP already has the new
    // contents.
    if (status == VEK_SUCCESS && handle->Functions.WriteOtpToShadowRam != nullptr) {
        status = handle->Functions.WriteOtpToShadowRam(handle, buffer, *length);
    }
    TraceOtpFailure(status);
    return status;
}

VEK_STATUS VekGetOtpInfoStructure(VEK_ADAPTER_HANDLE handle, VEK_OTP_INFO* info) {
    if (!VEK_HANDLE_VALID(handle) || info == nullptr) return VEK_INVALID_PARAMETER;
    BOOLEAN available = FALSE;
    const VEK_STATUS status = VekIsOtpAvailable(handle, &available);
    if (status != VEK_SUCCESS) return status;
    // Without an OTP the call still succeeds and leaves `info` as it was. A caller who needs to
    // know whether the structure was filled has to clear it first or ask VekIsOtpAvailable. The
    // copy is taken from the handle, so it shows what the detection stored there.
    if (available) *info = handle->OtpInfo;
    return VEK_SUCCESS;
}

// ---- EEPROM operations with generic fallbacks -----------------------------------------

// Without a family erase, every word is written with 0xFFFF.
VEK_STATUS VekEraseEepromImage(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (handle->Functions.EraseEepromImage != nullptr) {
        const VEK_STATUS status = handle->Functions.EraseEepromImage(handle);
        if (FamilyAnswered(status)) return status;
    }
    uint32_t size = 0;
    // A size that cannot be read is treated as 0, so the loop below does not run and the function
    // returns its starting value, VEK_NOT_IMPLEMENTED.
    if (VekGetEepromSize(handle, &size) != VEK_SUCCESS) size = 0;
    VekMaskedDebugPrint(kEepromTrace, "Erasing EEPROM generically");
    VEK_STATUS status = VEK_NOT_IMPLEMENTED;
    // The size serves as the number of words: a size of 64 writes words 0 to 63. Each write goes
    // through VekWriteEeprom16 and so appears in the trace.
    for (uint32_t word = 0; word < size; ++word) status = VekWriteEeprom16(handle, word, 0xFFFFu);
    return status;
}

// The generic layout keeps the first MAC address in words 0 to 2, low byte
// first.
VEK_STATUS VekWriteMacAddressToEeprom(VEK_ADAPTER_HANDLE handle, uint32_t index, uint8_t* mac_address) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (mac_address == nullptr) return VEK_INVALID_PARAMETER;
    if (handle->Functions.WriteMacAddressToEeprom != nullptr) {
        const VEK_STATUS status = handle->Functions.WriteMacAddressToEeprom(handle, index, mac_address);
        if (FamilyAnswered(status)) return status;
    }
    // The generic layout has a place for one address only, so a further index needs a family that
    // answers for itself.
    if (index != 0) return VEK_NOT_IMPLEMENTED;
    VEK_STATUS status = VEK_SUCCESS;
    for (uint32_t word = 0; word < kMacAddressWords; ++word) {
        // Two neighbouring bytes form one word, the first in the low half. For the address
        // 02:11:22:33:44:55 the words are 0x1102, 0x3322 and 0x5544. VekReadMacAddressFromEeprom
        // takes them apart in the same order, so the two must be changed together.
        const uint16_t value = static_cast<uint16_t>(mac_address[2 * word] | (mac_address[2 * word + 1] << 8));
        status = VekWriteEeprom16(handle, word, value);
    }
    return status;
}

VEK_STATUS VekReadMacAddressFromEeprom(VEK_ADAPTER_HANDLE handle, uint32_t index, uint8_t* mac_address) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (mac_address == nullptr) return VEK_INVALID_PARAMETER;
    if (handle->Functions.ReadMacAddressFromEeprom != nullptr) {
        const VEK_STATUS status = handle->Functions.ReadMacAddressFromEeprom(handle, index, mac_address);
        if (FamilyAnswered(status)) return status;
    }
    // Index 1 has a code of its own: the generic layout says the feature is not supported, while
    // higher indexes give VEK_NOT_IMPLEMENTED. The write function makes no such difference and
    // answers VEK_NOT_IMPLEMENTED for index 1 too.
    if (index == 1) return VEK_FEATURE_NOT_SUPPORTED;
    if (index != 0) return VEK_NOT_IMPLEMENTED;
    VEK_STATUS status = VEK_SUCCESS;
    for (uint32_t word = 0; word < kMacAddressWords; ++word) {
        // Declared inside the loop so that it starts at 0 for each word; a read that stores
        // nothing then gives two zero bytes instead of repeating the previous word.
        uint16_t value = 0;
        status = VekReadEeprom16(handle, word, &value);
        mac_address[2 * word] = static_cast<uint8_t>(value & 0xFFu);
        mac_address[2 * word + 1] = static_cast<uint8_t>(value >> 8);
    }
    return status;
}

VEK_STATUS VekReadPartNumber(VEK_ADAPTER_HANDLE handle, uint32_t* part_number) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (part_number == nullptr) return VEK_INVALID_PARAMETER;
    if (handle->Functions.ReadPartNumber != nullptr) {
        const VEK_STATUS status = handle->Functions.ReadPartNumber(handle, part_number);
        if (FamilyAnswered(status)) return status;
    }
    // The generic number is put together from two words, the first as the upper half: 0x1234 in
    // word 8 and 0x5678 in word 9 give 0x12345678. Both start at 0, so a word that is not filled
    // in contributes zeros.
    uint16_t high = 0;
    uint16_t low = 0;
    const VEK_STATUS status = VekReadEeprom16(handle, kPartNumberHighWord, &high);
    VekReadEeprom16(handle, kPartNumberLowWord, &low);
    *part_number = (static_cast<uint32_t>(high) << 16) | low;
    return status;
}

// ---- Flash description with the structure's record as fallback --------------------------

VEK_STATUS VekGetFlashChipId(VEK_ADAPTER_HANDLE handle, uint16_t* flash_id) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (flash_id == nullptr) return VEK_INVALID_PARAMETER;
    if (handle->Functions.GetFlashChipId != nullptr) {
        const VEK_STATUS status = handle->Functions.GetFlashChipId(handle, flash_id);
        if (FamilyAnswered(status)) return status;
    }
    *flash_id = handle->FlashInfo.FlashId;
    // The ID from the handle's record has been stored for the caller even when this returns
    // VEK_FLASH_DOES_NOT_EXIST, so the caller can see which value stood for the missing chip.
    return CheckFlashExists(handle->FlashInfo.FlashId);
}

VEK_STATUS VekGetFlashInfoStructure(VEK_ADAPTER_HANDLE handle, VEK_FLASH_INFO* flash_info) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (flash_info == nullptr) return VEK_INVALID_PARAMETER;
    if (handle->Functions.GetFlashInfoStructure != nullptr) {
        const VEK_STATUS status = handle->Functions.GetFlashInfoStructure(handle, flash_info);
        if (FamilyAnswered(status)) return status;
    }
    // Here the check comes before the copy, so without a flash the caller's structure keeps its
    // old contents. The ID and size functions next to this one store their value first and check
    // afterwards.
    const VEK_STATUS exists = CheckFlashExists(handle->FlashInfo.FlashId);
    if (exists != VEK_SUCCESS) return exists;
    *flash_info = handle->FlashInfo;
    return VEK_SUCCESS;
}

VEK_STATUS VekGetFlashSize(VEK_ADAPTER_HANDLE handle, uint32_t* size) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (size == nullptr) return VEK_INVALID_PARAMETER;
    if (handle->Functions.GetFlashSize != nullptr) {
        const VEK_STATUS status = handle->Functions.GetFlashSize(handle, size);
        if (FamilyAnswered(status)) return status;
    }
    *size = handle->FlashInfo.FlashSize;
    // The size is valid only together with a success from this check: for a missing chip the
    // record's size has been stored, but the status says that there is no flash behind it.
    return CheckFlashExists(handle->FlashInfo.FlashId);
}

// No family slot is asked here. The chip size comes from the handle's record, which is a different
// field from the FlashSize that VekGetFlashSize falls back on.
VEK_STATUS VekGetFlashChipSize(VEK_ADAPTER_HANDLE handle, uint32_t* size) {
    if (!VEK_HANDLE_VALID(handle)) return 0;
    if (size == nullptr) return VEK_INVALID_PARAMETER;
    *size = handle->FlashInfo.FlashChipSize;
    return CheckFlashExists(handle->FlashInfo.FlashId);
}

VEK_STATUS VekWriteSharedFlashImageEx(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t size, uint32_t word,
                                      VEK_PROGRESS_CALLBACK progress) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_FLASH_INFO info;
    const VEK_STATUS info_status = ReadFlashInfo(handle, &info);
    if (info_status != VEK_SUCCESS) return info_status;
    // The chip is tested before the image or the slot, so on the shared flash the answer is the
    // same whatever the other arguments are. The same test opens VekUpdateFlashModule.
    if (info.FlashId == kSharedFlashId) return VEK_FLASH_CHIP_NOT_SUPPORTED;
    // A null image is not an error: nothing is written and the function goes on to report
    // completion. The family's slot is not even looked up in that case.
    if (image != nullptr) {
        if (handle->Functions.WriteSharedFlashImageEx == nullptr) return VEK_NOT_IMPLEMENTED;
        const VEK_STATUS status = handle->Functions.WriteSharedFlashImageEx(handle, image, size, word, progress);
        if (status != VEK_SUCCESS) return status;
    }
    // Reports the end to a caller that draws a progress bar, also when there was nothing to write.
    // A failed write returns earlier, so 100 from this line means success.
    if (progress != nullptr) progress(100);
    return VEK_SUCCESS;
}

VEK_STATUS VekWriteSharedFlashImage(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t size,
                                    VEK_PROGRESS_CALLBACK progress) {
    // The plain form is the extended one with a word of 0, so the chip test, the handling of a
    // null image and the final progress report apply here without change.
    return VekWriteSharedFlashImageEx(handle, image, size, 0, progress);
}

VEK_STATUS VekUpdateFlashModule(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint8_t* image, uint32_t length) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_FLASH_INFO info;
    const VEK_STATUS info_status = ReadFlashInfo(handle, &info);
    if (info_status != VEK_SUCCESS) return info_status;
    if (info.FlashId == kSharedFlashId) return VEK_FLASH_CHIP_NOT_SUPPORTED;
    // The arguments are checked after the flash description was read, so a missing flash or the
    // shared chip is reported ahead of a bad module, a null image or a length of 0.
    if (length == 0 || image == nullptr || !VEK_FLASH_MODULE_ID_OK(module)) return VEK_INVALID_PARAMETER;
    if (handle->Functions.UpdateFlashModule == nullptr) return VEK_NOT_IMPLEMENTED;
    // The offset argument is fixed at 0, so an update starts at the beginning of the module; this
    // function gives the caller no way to choose another place.
    return handle->Functions.UpdateFlashModule(handle, module, 0, image, length);
}

VEK_STATUS VekEraseFlashRegion(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t length) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_FLASH_INFO info;
    const VEK_STATUS info_status = ReadFlashInfo(handle, &info);
    if (info_status != VEK_SUCCESS) return info_status;
    // The sum is built in 64 bits because it can pass 32: offset 0xFFFFF000 with length 0x2000
    // would wrap to 0x1000 and look acceptable. For the shared chip, offset 0x1F000 with length
    // 0x1000 ends exactly at 0x20000 and passes, while one byte more is refused. Other chips are
    // not limited here.
    if (info.FlashId == kSharedFlashId && static_cast<uint64_t>(offset) + length > kSharedFlashEraseLimit) {
        return VEK_FLASH_INDEX_OUT_OF_RANGE;
    }
    if (handle->Functions.EraseFlashRegion == nullptr) return VEK_NOT_IMPLEMENTED;
    return handle->Functions.EraseFlashRegion(handle, offset, length);
}

// ---- Link modes -------------------------------------------------------------------

// Asked twice by a caller: once without a list to learn the count, then with a
// list of exactly that many codes. The family gets the list's capacity and may
// not report more codes than fit.
VEK_STATUS VekGetSupportedLinkMode(VEK_ADAPTER_HANDLE handle, uint32_t* modes, uint32_t* count) {
    if (count == nullptr) return VEK_NOT_ENOUGH_SPACE;
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    // The caller's number has to be saved first, since the same variable is about to carry the
    // capacity to the family and then bring back the real count.
    const uint32_t callers_count = *count;
    *count = kLinkModeListSize;
    // The family writes into this local list, not into the caller's, so the caller's memory is
    // touched only once the count is known to match.
    uint32_t list[kLinkModeListSize] = {};
    VEK_STATUS status = VEK_NOT_IMPLEMENTED;
    if (handle->Functions.GetSupportedLinkMode != nullptr) {
        status = handle->Functions.GetSupportedLinkMode(handle, list, count);
    } else {
        *count = 0;
    }
    // A count above the capacity cannot be used as a copy length, as it would read past the local
    // list. It is reset to 0 so that the caller does not allocate by it either.
    if (*count > kLinkModeListSize) {
        *count = 0;
        return VEK_NOT_ENOUGH_SPACE;
    }
    // The size query ends here by design: with three modes and no list, the caller gets
    // VEK_NOT_ENOUGH_SPACE and a count of 3. A second call with a list and a count of 3 copies 12
    // bytes. The match must be exact; a larger list is refused as well, with the right count left
    // in *count.
    if (*count != callers_count || modes == nullptr) return VEK_NOT_ENOUGH_SPACE;
    std::memcpy(modes, list, *count * sizeof(uint32_t));
    // The family's own status is returned after the copy, so the codes should be used only when it
    // is VEK_SUCCESS. With an empty slot and a caller who passed a list and a count of 0, this is
    // VEK_NOT_IMPLEMENTED.
    return status;
}

// A mode the adapter does not list is ignored.
VEK_STATUS VekSetLinkMode(VEK_ADAPTER_HANDLE handle, uint32_t mode) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    // Setting the mode that is already in use ends here, without the list query and without a call
    // to the family's slot.
    if (VekGetLinkMode(handle) == mode) return VEK_SUCCESS;
    uint32_t count = 0;
    // The status is ignored on purpose: a call without a list returns VEK_NOT_ENOUGH_SPACE even
    // when all went well, and the count is what matters here.
    VekGetSupportedLinkMode(handle, nullptr, &count);
    // At least one element is requested, so an empty mode list does not turn into an allocation of
    // zero bytes, which may return null and would look like a failed allocation.
    auto* list = static_cast<uint32_t*>(VEK_ALLOCATE((count != 0 ? count : 1) * sizeof(uint32_t)));
    if (list == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // count still holds the number from the first call, and the list was sized by it. If the
    // family reports another number this time, nothing is copied and the status is
    // VEK_NOT_ENOUGH_SPACE, so the list cannot be overrun.
    VEK_STATUS status = VekGetSupportedLinkMode(handle, list, &count);
    if (status == VEK_SUCCESS && count != 0) {
        bool listed = false;
        // Once a match is found, `listed` stays true for the rest of the loop, so duplicate codes
        // in the list do no harm.
        for (uint32_t index = 0; index < count; ++index) listed = listed || list[index] == mode;
        if (listed) {
            // Reached only for a listed mode, and its result replaces the status of the list
            // query. For a mode that is not listed, the VEK_SUCCESS of the query is what the
            // caller gets.
            status = handle->Functions.SetLinkMode != nullptr ? handle->Functions.SetLinkMode(handle, mode)
                                                              : VEK_NOT_IMPLEMENTED;
        }
    }
    // Every path after the allocation comes through here, so a new early return between the two
    // would leak the list.
    VEK_FREE(list);
    return status;
}

}  // extern "C"
