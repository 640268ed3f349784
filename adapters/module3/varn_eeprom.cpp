// NVM word access of 10-gigabit adapters over the shared code's EEPROM table:
// the size limit and status mapping, the checksum slots, lazy EEPROM type and
// size detection (stored settings, both address widths, EEC's geometry), the
// size word, the LAN port, the version text and the ETrack ID.
#include <cstdio>
#include <initializer_list>

#include "shared/varn_osdep.h"
#include "varn_i.h"

namespace {

constexpr VEK_DEBUG_PRINT_MASK kEepromTrace = 0x40000;
constexpr VEK_DEBUG_PRINT_MASK kDetectTrace = 0x50200;
constexpr VEK_DEBUG_PRINT_MASK kChecksumTrace = 0x40200;
constexpr uint32_t kVersionLength = 64;
constexpr uint16_t kLargestWordSize = 0x8000;

// What the module keeps of the EEPROM beside size and type.
VEK_VARN_EEPROM_FIELDS& Fields(VEK_ADAPTER_HANDLE handle) { return handle->EepromInfo.Varn; }

bool Valid(VEK_ADAPTER_HANDLE handle) { return VEK_HANDLE_VALID(handle) && VarnHw(handle) != nullptr; }

void _VekVarnFillEepromInfo(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(kDetectTrace, "Entering _VekVarnFillEepromInfo\n");
    const varn_eeprom_info& shared = VarnHw(handle)->eeprom;
    VEK_EEPROM_INFO& info = handle->EepromInfo;
    if (shared.type == varn_eeprom_spi || shared.type == varn_flash) {
        info.Varn.Present = 1;
        info.Varn.PresentSecond = 1;
        info.Type = shared.type;
        info.SizeInWords = shared.word_size;
        if (shared.type == varn_eeprom_spi) info.Varn.AddressBits = shared.address_bits;
    } else {
        info.Varn.Present = 0;
        info.Type = varn_eeprom_none;
        info.SizeInWords = 0;
        info.Varn.AddressBits = shared.address_bits;
    }
}

// EEC reports the SPI part's address width (bit 10) and size (bits 14:11)
// whether or not bit 8 shows the part.
void _VekVarnTakeEecGeometry(VEK_ADAPTER_HANDLE handle) {
    varn_hw* hw = VarnHw(handle);
    const uint32_t eec = varn_read_reg(hw, varn_mval(hw, VARN_EEC));
    const uint16_t width = (eec & VARN_EEC_ADDR_SIZE) != 0 ? 16 : 8;
    const uint32_t code = (eec & VARN_EEC_SIZE_MASK) >> VARN_EEC_SIZE_SHIFT;
    VekMaskedDebugPrint(kEepromTrace, "Setting SPI %d bit address EEPROM\n", width);
    varn_eeprom_info& shared = hw->eeprom;
    shared.type = varn_eeprom_spi;
    shared.address_bits = width;
    shared.word_size = static_cast<uint16_t>(code + VARN_EEPROM_WORD_SIZE_SHIFT < 16
                                                 ? 1u << (code + VARN_EEPROM_WORD_SIZE_SHIFT)
                                                 : kLargestWordSize);
    Fields(handle).AddressBits = width;
}

// A fitted part answers its status register with the ready bit; with no part
// the data line floats high and the status reads busy. Only the status is
// read.
bool PartAnswers(varn_hw* hw) {
    if (varn_acquire_eeprom(hw) != VARN_SUCCESS) return false;
    const bool ready = varn_ready_eeprom(hw) == VARN_SUCCESS;
    varn_release_eeprom(hw);
    return ready;
}

bool ComputeChecksum(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(kChecksumTrace, "Verifying EEPROM checksum\n");
    uint16_t checksum = 0;
    const bool correct = varn_validate_eeprom_checksum(VarnHw(handle), &checksum) == VARN_SUCCESS;
    VekMaskedDebugPrint(kChecksumTrace, "Checksum is %s\n", correct ? "Correct" : "Incorrect");
    return correct;
}

// The stored settings hold when the checksum is right with the stored width
// or, failing that, with the other one; the switched width stays either way.
bool _VekVarnAreStoredSettingsWorkable(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(kDetectTrace, "Entering _VekVarnAreStoredSettingsWorkable\n");
    _VekVarnFillEepromInfo(handle);
    varn_eeprom_info& shared = VarnHw(handle)->eeprom;
    if (handle->MacType > VEK_MAC_VARN_Q502 && shared.type == varn_flash) return true;
    if (ComputeChecksum(handle)) return true;
    shared.address_bits = static_cast<uint16_t>(shared.address_bits == 8 ? 16 : 8);
    Fields(handle).AddressBits = shared.address_bits;
    return ComputeChecksum(handle);
}

// Detection reads only. A trial write of a pattern into the last word would
// land as data at a width the chip does not have (the address bytes of a
// 16-bit command are written into an 8-bit part), and a power loss before
// the word is put back leaves a change no checksum covers. So the geometry
// is the one EEC reports; a stored image that checks out at the other width
// takes that width.
void _VekVarnDetermineEepromType(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(kDetectTrace, "Entering _VekVarnDetermineEepromType\n");
    varn_hw* hw = VarnHw(handle);
    _VekVarnTakeEecGeometry(handle);
    const uint16_t reported = hw->eeprom.address_bits;
    if (_VekVarnAreStoredSettingsWorkable(handle)) {
        VekMaskedDebugPrint(kDetectTrace, "Initial settings for EEPROM addressing works, usiing %d bit addressing.\n",
                            hw->eeprom.address_bits);
    } else {
        hw->eeprom.address_bits = reported;
        Fields(handle).AddressBits = reported;
        VekMaskedDebugPrint(kDetectTrace, "EEPROM image not valid: using the %d bit addressing and %d words EEC reports.\n",
                            reported, hw->eeprom.word_size);
    }
    if (PartAnswers(hw)) {
        Fields(handle).Detected = 1;
        return;
    }
    VekMaskedDebugPrint(0x840200, "EEPROM addressing mode manual detection not succeeded. No working addressing mode.\n");
}

void _VekVarnSetupEepromSettings(VEK_ADAPTER_HANDLE handle) {
    varn_hw* hw = VarnHw(handle);
    VekMaskedDebugPrint(kEepromTrace, "Setting shared code EEPROM settings..\n");
    (void)varn_init_eeprom_params(hw);
    hw->eeprom.semaphore_delay = 0;
    if (hw->eeprom.type == varn_eeprom_none) {
        VekMaskedDebugPrint(kEepromTrace,
                            "Manually detecting EEPROM settings because EEPROM image and EEC is invalid\n");
        (void)_VekVarnManuallyDetectEeprom(handle);
        return;
    }
    VekMaskedDebugPrint(kEepromTrace, "Shared code settings seem to work - bypassing manual EEPROM detection.\n");
    _VekVarnFillEepromInfo(handle);
    VekMaskedDebugPrint(kEepromTrace, "Validating EEPROM settings work\n");
    if (_VekVarnAreStoredSettingsWorkable(handle)) {
        hw->eeprom.semaphore_delay = 10;
        return;
    }
    if (handle->MacType > VEK_MAC_VARN_Q352) return;
    VekMaskedDebugPrint(kEepromTrace, "Manually detecting EEPROM settings because EEPROM image validation failed.\n");
    (void)_VekVarnManuallyDetectEeprom(handle);
}

VEK_STATUS ReadWord(VEK_ADAPTER_HANDLE handle, uint32_t word, uint16_t* value) { return VekReadEeprom16(handle, word, value); }

// Word 0x06 points at the port's PCIe configuration section.
VEK_STATUS ReadSectionWord(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t* value) {
    uint16_t pointer = 0;
    const VEK_STATUS status = ReadWord(handle, 0x06, &pointer);
    if (status != VEK_SUCCESS) return status;
    return ReadWord(handle, static_cast<uint32_t>(pointer) + offset, value);
}

uint32_t Log2(uint32_t value) {
    uint32_t bits = 0;
    while ((1u << (bits + 1)) <= value) ++bits;
    return bits;
}

VEK_STATUS _VekVarnComputeEepromSizeWord(VEK_ADAPTER_HANDLE handle, uint16_t* out, const uint16_t* image, bool use_image) {
    uint32_t size = 0;
    VEK_STATUS status = VekGetEepromSize(handle, &size);
    if (status != VEK_SUCCESS) return status;
    uint16_t word0 = 0;
    if (image != nullptr && use_image) {
        word0 = image[0];
    } else {
        status = ReadWord(handle, 0, &word0);
        if (status != VEK_SUCCESS) return status;
    }
    const uint32_t code = (Log2(size) - 6) & 0xF;
    *out = static_cast<uint16_t>((word0 & 0xF0FF) | (code << 8));
    return VEK_SUCCESS;
}

}  // namespace

extern "C" {

VEK_STATUS _VekVarnGetEepromSize(VEK_ADAPTER_HANDLE handle, uint32_t* size) {
    if (size == nullptr) return VEK_INVALID_PARAMETER;
    if (!Valid(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if ((handle->InitFlags & VARN_FLAG_EEPROM) == 0) {
        *size = 0;
        return VEK_SUCCESS;
    }
    if (!Fields(handle).Detected) {
        _VekVarnFillEepromInfo(handle);
        const varn_eeprom_type type = VarnHw(handle)->eeprom.type;
        if (type == varn_eeprom_uninitialized || type == varn_eeprom_none) _VekVarnSetupEepromSettings(handle);
    }
    *size = handle->EepromInfo.SizeInWords;
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnReadEeprom16(VEK_ADAPTER_HANDLE handle, uint32_t word, uint16_t* value) {
    uint32_t size = 0;
    const VEK_STATUS status = VekGetEepromSize(handle, &size);
    if (status != VEK_SUCCESS) return status;
    if (word >= size) return VEK_VARN_EEPROM_INDEX_OUT_OF_RANGE;
    if (varn_read_eeprom(VarnHw(handle), static_cast<uint16_t>(word), value) != VARN_SUCCESS) {
        return VEK_VARN_EEPROM_READ_FAILED;
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnWriteEeprom16(VEK_ADAPTER_HANDLE handle, uint32_t word, uint16_t value) {
    uint32_t size = 0;
    const VEK_STATUS status = VekGetEepromSize(handle, &size);
    if (status != VEK_SUCCESS) return status;
    if (word >= size) return VEK_VARN_EEPROM_INDEX_OUT_OF_RANGE;
    if (varn_write_eeprom(VarnHw(handle), static_cast<uint16_t>(word), value) != VARN_SUCCESS) {
        return VEK_VARN_EEPROM_WRITE_FAILED;
    }
    return VEK_SUCCESS;
}

}  // extern "C"

namespace {

template <typename Transfer>
VEK_STATUS BufferTransfer(VEK_ADAPTER_HANDLE handle, uint32_t first, uint32_t count, uint16_t* values,
                          VEK_STATUS failure, Transfer transfer) {
    if (values == nullptr || count == 0) return VEK_INVALID_PARAMETER;
    uint32_t size = 0;
    const VEK_STATUS status = VekGetEepromSize(handle, &size);
    if (status != VEK_SUCCESS) return status;
    if (static_cast<uint64_t>(first) + count - 1 >= size) return VEK_INVALID_PARAMETER;
    const int32_t result = transfer(VarnHw(handle), static_cast<uint16_t>(first), static_cast<uint16_t>(count), values);
    if (result == VARN_SUCCESS) return VEK_SUCCESS;
    return result == VARN_NOT_IMPLEMENTED ? VEK_NOT_IMPLEMENTED : failure;
}

}  // namespace

extern "C" {

VEK_STATUS _VekVarnReadEepromBuffer16(VEK_ADAPTER_HANDLE handle, uint32_t first, uint32_t count, uint16_t* values) {
    return BufferTransfer(handle, first, count, values, VEK_VARN_EEPROM_READ_FAILED, varn_read_eeprom_buffer);
}

VEK_STATUS _VekVarnWriteEepromBuffer16(VEK_ADAPTER_HANDLE handle, uint32_t first, uint32_t count, uint16_t* values) {
    return BufferTransfer(handle, first, count, values, VEK_VARN_EEPROM_WRITE_FAILED, varn_write_eeprom_buffer);
}

VEK_STATUS _VekVarnUpdateEepromChecksum(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(0x50000, "Entering _VekVarnUpdateEepromChecksum to update checksum in EEPROM\n");
    if (!Valid(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    return varn_update_eeprom_checksum(VarnHw(handle)) == VARN_SUCCESS ? VEK_SUCCESS : VEK_VARN_EEPROM_WRITE_FAILED;
}

VEK_STATUS _VekVarnValidateEepromChecksum(VEK_ADAPTER_HANDLE handle) {
    if (!Valid(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    return varn_validate_eeprom_checksum(VarnHw(handle), nullptr) == VARN_SUCCESS ? VEK_SUCCESS
                                                                                   : VEK_VARN_EEPROM_READ_FAILED;
}

VEK_STATUS _VekVarnCalculateEepromChecksum(VEK_ADAPTER_HANDLE handle, uint16_t* checksum) {
    if (!Valid(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (checksum == nullptr) return VEK_INVALID_PARAMETER;
    return varn_validate_eeprom_checksum(VarnHw(handle), checksum) == VARN_SUCCESS ? VEK_SUCCESS
                                                                                    : VEK_VARN_EEPROM_IMAGE_BAD;
}

BOOLEAN _VekVarnIsEepromValid(VEK_ADAPTER_HANDLE handle) {
    return _VekVarnValidateEepromChecksum(handle) == VEK_SUCCESS ? TRUE : FALSE;
}

VEK_STATUS _VekVarnManuallyDetectEeprom(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(kDetectTrace, "Entering _VekVarnManuallyDetectEeprom\n");
    if (!Valid(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    Fields(handle).Detected = 0;
    _VekVarnDetermineEepromType(handle);
    VEK_STATUS status = VEK_SUCCESS;
    if (!Fields(handle).Detected) {
        // A part that does not answer has no NVM to address.
        VekMaskedDebugPrint(kDetectTrace, "Unable to detect EEPROM\n");
        VarnHw(handle)->eeprom.type = varn_eeprom_none;
        status = VEK_VARN_EEPROM_IMAGE_BAD;
    }
    _VekVarnFillEepromInfo(handle);
    return status;
}

VEK_STATUS _VekVarnCalculateEepromSizeWord(VEK_ADAPTER_HANDLE handle, uint16_t* size_word) {
    // clang-format off
    VekMaskedDebugPrint(0x50000, "Entering _VekVarnCalculateEepromSizeWord to calculate the EEPROM size value to be written to the EEPROM\n");
    // clang-format on
    if (!Valid(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (size_word == nullptr) return VEK_INVALID_PARAMETER;
    return _VekVarnComputeEepromSizeWord(handle, size_word, nullptr, false);
}

VEK_STATUS _VekVarnUpdateEepromSizeWord(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t use_image,
                                        BOOLEAN* changed) {
    if (!Valid(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (handle->EepromInfo.Type != varn_eeprom_spi) return VEK_SUCCESS;
    VekMaskedDebugPrint(0x50000, "Entering _VekVarnUpdateEepromSizeWord to update the EEPROM size in the EEPROM\n");
    const bool from_image = image != nullptr && use_image != 0;
    uint16_t computed = 0;
    VEK_STATUS status = _VekVarnComputeEepromSizeWord(handle, &computed, image, from_image);
    if (status != VEK_SUCCESS) {
        if (changed != nullptr) *changed = FALSE;
        return status;
    }
    uint16_t current = 0;
    if (from_image) current = image[0];
    else if ((status = ReadWord(handle, 0, &current)) != VEK_SUCCESS) return status;
    bool written = false;
    if (current != computed) {
        if (from_image) {
            image[0] = computed;
            written = true;
        } else {
            status = VekWriteEeprom16(handle, 0, computed);
            written = status == VEK_SUCCESS;
        }
    }
    if (changed != nullptr) *changed = written ? TRUE : FALSE;
    return status;
}

VEK_STATUS _VekVarnVerifyEepromSizeWord(VEK_ADAPTER_HANDLE handle) {
    if (!Valid(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (handle->EepromInfo.Type != varn_eeprom_spi) return VEK_SUCCESS;
    // clang-format off
    VekMaskedDebugPrint(0x50000, "Entering _VekVarnVerifyEepromSizeWord to verify the EEPROM size is set correctly in the EEPROM\n");
    // clang-format on
    uint16_t computed = 0;
    uint16_t word0 = 0;
    VEK_STATUS status = _VekVarnComputeEepromSizeWord(handle, &computed, nullptr, false);
    if (status == VEK_SUCCESS) status = ReadWord(handle, 0, &word0);
    if (status != VEK_SUCCESS) return status;
    return computed == word0 ? VEK_SUCCESS : VEK_VARN_EEPROM_SIZE_INCORRECT;
}

BOOLEAN _VekVarnIsLanFunctionSwapped(VEK_ADAPTER_HANDLE handle) {
    uint16_t word = 0;
    const VEK_MAC_TYPE code = handle->MacType;
    if (code == VEK_MAC_VARN_Q351) return ReadSectionWord(handle, 5, &word) == VEK_SUCCESS && (word & 0x400) != 0;
    if (code <= VEK_MAC_VARN_Q502) return ReadSectionWord(handle, 5, &word) == VEK_SUCCESS && (word & 0x8) != 0;
    return ReadWord(handle, 0x01, &word) == VEK_SUCCESS && (word & 0x8000) != 0;
}

uint32_t _VekVarnGetLanPort(VEK_ADAPTER_HANDLE handle) {
    const uint32_t function = (handle->Location.DeviceFunction >> 5) & 7;
    if (handle->DeviceId == 0x10C7 || handle->DeviceId == 0x10C8) {
        uint16_t word = 0;
        const bool read = ReadSectionWord(handle, 5, &word) == VEK_SUCCESS;
        if (read && !_VekVarnIsLanFunctionSwapped(handle) && (word & 0x400) != 0 && function == 0) {
            return (word & 1) != 0 ? 0 : 1;
        }
        return function;
    }
    if (_VekVarnIsLanFunctionSwapped(handle)) return function == 0 ? 1 : 0;
    return function;
}

VEK_STATUS _VekVarnGetEepromVersion(VEK_ADAPTER_HANDLE handle, void* text) {
    if (handle == nullptr || text == nullptr) return VEK_INVALID_PARAMETER;
    char* buffer = static_cast<char*>(text);
    const VEK_MAC_TYPE code = handle->MacType;
    uint16_t first = 0;
    if (code <= VEK_MAC_VARN_Q352) {
        uint16_t second = 0;
        VEK_STATUS status = ReadWord(handle, 0x29, &first);
        if (status == VEK_SUCCESS) status = ReadWord(handle, 0x2A, &second);
        if (status != VEK_SUCCESS) return status;
        std::snprintf(buffer, kVersionLength, "%04x.%04x", first, second);
        return VEK_SUCCESS;
    }
    const VEK_STATUS status = ReadWord(handle, 0x18, &first);
    if (status != VEK_SUCCESS) return status;
    if (code == VEK_MAC_VARN_Q502) {
        std::snprintf(buffer, kVersionLength, "%.1x.%02x.%.1x", first >> 12, (first >> 4) & 0xFF, first & 0xF);
    } else {
        std::snprintf(buffer, kVersionLength, "%.1x.%02x", first >> 12, first & 0xFF);
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekVarnReadETrackId(VEK_ADAPTER_HANDLE handle, uint32_t* etrack_id) {
    if (!Valid(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (etrack_id == nullptr) return VEK_INVALID_PARAMETER;
    varn_nvm_version version = {};
    varn_get_nvm_version(VarnHw(handle), &version);
    *etrack_id = version.etk_id;
    return VEK_SUCCESS;
}

// A half-written ID is reported as the failing write.
VEK_STATUS _VekVarnWriteETrackId(VEK_ADAPTER_HANDLE handle, uint32_t etrack_id) {
    VEK_STATUS status = VekWriteEeprom16(handle, 0x2D, static_cast<uint16_t>(etrack_id));
    if (status == VEK_SUCCESS) status = VekWriteEeprom16(handle, 0x2E, static_cast<uint16_t>(etrack_id >> 16));
    return status;
}

VEK_STATUS _VekVarnGetOriginalETrackIdOffset(uint32_t* offset) {
    if (offset != nullptr) *offset = 0;
    return VEK_SUCCESS;
}

uint32_t _VekVarnGetAsfEepromSupport(VEK_ADAPTER_HANDLE, uint32_t, uint32_t) { return 2; }

BOOLEAN _VekVarnIsEepromWordPointer(VEK_ADAPTER_HANDLE, uint32_t word) {
    return (word >= 0x03 && word <= 0x0F) || word == 0x2B ? TRUE : FALSE;
}

}  // extern "C"
