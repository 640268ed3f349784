// The 40-gigabit flash modules: the module map of the family for both NVM
// layouts, pointer words, sizes, where a module starts in the flash or in
// an image, the layout and update type, the NVM bank switch and the check
// of an image against the flash.
//
// Images are outside input: every offset and size taken from one is
// checked against the image's length before a byte of it is used.
#include "tosk_flash_modules.h"

#include <cstring>
#include <initializer_list>
#include <iterator>

#include "shared/tosk_prototype.h"
#include "tosk_aq.h"
#include "tosk_private.h"
#include "vek_base.h"
#include "vek_device.h"
#include "vek_flash.h"
#include "vek_slots.h"

namespace {

// Sector-form pointers and the stored size words both count in this unit, so a size word of 0x96
// means 0x96 * 4096 = 0x96000 bytes.
constexpr uint32_t kSector = 4096u;
// A bank is valid when bits 7 and 6 of its control word read 01. An erased word, 0xFFFF, leaves
// 0xC0 after the mask and a zeroed word leaves 0, so neither passes for a valid bank.
constexpr uint16_t kBankValidMask = 0xC0u;
constexpr uint16_t kBankValid = 0x40u;
// Set in the control word when the NVM bank in use is the second copy, which lies one bank size
// behind the first. The image lookup adds that size to the offset; the bank switch works until the
// bit reads clear.
constexpr uint16_t kSecondCopyBit = 0x20u;
constexpr uint16_t kFlatBit = 0x1000u;
// With this bit set, the low 15 bits of a pointer word count sectors; without it the word counts
// 16-bit words.
constexpr uint16_t kSectorForm = 0x8000u;
constexpr uint16_t kOptionRomWord = 0x05;
// This word of an image's shadow RAM matters only when image and device are both flat and
// transition firmware answers. The bit below then decides between refusing the image and resuming
// the transition.
constexpr uint16_t kFlatUpdateWord = 0x10;
constexpr uint16_t kFlatUpdateSwitchBit = 0x8000u;
constexpr uint32_t kEmpSize = 0x122000u;
constexpr uint32_t kEmpSizeSecond = 0x138000u;
// Fixed sizes for a structured device on its way to flat. The words that hold these sizes in the
// flat layout still have their structured meaning on the device at that point.
constexpr uint32_t kTransitionOptionRomSize = 0x96000u;
constexpr uint32_t kTransitionBankSize = 0x1F9000u;
// Signed modules other than the EMP image carry their header fields in their last 660 bytes, so a
// field lies at module size - 660 + field offset. The EMP image has its header at its start.
constexpr uint32_t kHeaderTail = 660u;
constexpr uint32_t kSignedModulesChecked = 27;  // ids 0 to 26

// Signed-header fields: offset, width.
constexpr uint32_t kHeaderModuleSize = 24;
constexpr uint32_t kHeaderSecurityRevision = 40;
constexpr uint32_t kHeaderLadModuleId = 60;
constexpr uint32_t kHeaderKey = 128;
// Also the size of the compare buffer in the image validation, so it has to stay the widest field
// read there.
constexpr uint32_t kHeaderKeyBytes = 260;
constexpr uint32_t kHeaderDeviceId = 644;
// Counted from the start of the EMP image. It lies past the 660 bytes of a tail header, so it
// can't be used with the other signed modules.
constexpr uint32_t kHeaderEmpVersion = 968;

#define FLASH_MSG(...) VekMaskedDebugPrint(VEK_DEBUG_FLASH_ACCESS, __VA_ARGS__)
#define TRACE_MSG(...) VekMaskedDebugPrint(VEK_DEBUG_SDK_TRACE, __VA_ARGS__)

// Who has a module in the structured layout.
enum class Support : uint8_t {
    kNo,
    kYes,
    kFirstMac,       // MAC code 0x50001
    kSecondMac,      // MAC code 0x50003
    kPhyImage,       // device IDs 0x158A, 0x158B, 0x15FF
    kLateSecond,     // 0x50003 with map version above 0x1087
    kRevisionSplit,  // 0x50001, or 0x50003 past the revision's map version
    kMetadata,       // 0x50003, or firmware above 0x40015
    kDevice15FF,
    kRoUpdate,       // 0x50001 with firmware above 0x5FFFF
};
// Says how a module is signed if it is supported at all; _VekToskIsFlashModuleSigned checks
// support first and then resolves the two values that depend on the MAC.
enum class Signed : uint8_t { kNever, kAlways, kOnFirstMac, kOnSecondMac };

// Size codes beyond a plain byte count.
constexpr uint32_t kSizeEmp = 0xFFFFFFF0u;      // 0x122000, 0x138000 on 0x50003
// The codes sit at the very top of the 32-bit range, far above the byte counts in the table, so
// the switch in _VekToskGetFlashModuleSize can tell them apart and let plain counts through its
// default case.
constexpr uint32_t kSizeOptionRom = 0xFFFFFFF1u;
constexpr uint32_t kSizeNvmBank = 0xFFFFFFF2u;
constexpr uint32_t kSizePhyImage = 0xFFFFFFF3u;
constexpr uint32_t kSizeWord = 0xFFFFFFF4u;     // word after the pointer, in sectors
constexpr uint32_t kSizeNone = 0;

// Defaults for one module. The getters override the pointer of the option ROM, the PHY image and
// module 10, and the FPA of the option ROM and the PHY image, so a change to those rows may need a
// matching one there.
struct ModuleRow {
    // Consulted only while the target layout is structured; with a flat target the next field
    // decides.
    Support structured;
    bool flat;             // supported with a flat target
    Signed sign;
    uint16_t pointer;      // 0: none (or computed)
    uint32_t size;
    uint8_t fpa;           // 0: none
};

// The module map, by id 0 to 36.
constexpr ModuleRow kModules[] = {
    /* 0 */ {Support::kYes, true, Signed::kNever, 0, 0x10000, 0},
    /* 1 */ {Support::kFirstMac, false, Signed::kOnFirstMac, 0x03, 0x2000, 30},
    /* 2 */ {Support::kFirstMac, false, Signed::kOnFirstMac, 0x04, 0x2000, 30},
    /* 3 */ {Support::kYes, false, Signed::kNever, 0x09, 0x2000, 30},
    /* 4 */ {Support::kNo, false, Signed::kNever, 0, kSizeNone, 0},
    /* 5 */ {Support::kYes, false, Signed::kNever, 0x0E, 0x2000, 30},
    /* 6 */ {Support::kYes, false, Signed::kNever, 0x0F, 0x2000, 30},
    /* 7 */ {Support::kYes, true, Signed::kAlways, 0x05, kSizeOptionRom, 29},
    /* 8 */ {Support::kSecondMac, false, Signed::kAlways, 0x0C, kSizeEmp, 29},
    /* 9 */ {Support::kPhyImage, false, Signed::kNever, 0x4F, kSizePhyImage, 31},
    /* 10 */ {Support::kSecondMac, false, Signed::kNever, 0x3D, 0x2000, 30},
    /* 11 */ {Support::kRevisionSplit, false, Signed::kNever, 0x3D, 0x2000, 30},
    /* 12 */ {Support::kMetadata, false, Signed::kNever, 0x4D, 0x20000, 31},
    /* 13 */ {Support::kNo, false, Signed::kNever, 0, kSizeNone, 0},
    /* 14 */ {Support::kNo, true, Signed::kAlways, 0x42, kSizeNvmBank, 14},
    /* 15 */ {Support::kNo, false, Signed::kNever, 0, kSizeNone, 0},
    /* 16 */ {Support::kLateSecond, false, Signed::kOnSecondMac, 0x04, 0x2000, 30},
    /* 17 */ {Support::kLateSecond, false, Signed::kOnSecondMac, 0x54, 0x2000, 30},
    /* 18 */ {Support::kLateSecond, false, Signed::kOnSecondMac, 0x56, 0x2000, 30},
    /* 19 */ {Support::kLateSecond, false, Signed::kOnSecondMac, 0x57, 0x2000, 30},
    /* 20 */ {Support::kYes, false, Signed::kAlways, 0x0B, kSizeEmp, 29},
    /* 21 */ {Support::kNo, false, Signed::kNever, 0, kSizeNone, 0},
    /* 22 */ {Support::kNo, false, Signed::kNever, 0, kSizeNone, 0},
    /* 23 */ {Support::kNo, false, Signed::kNever, 0, kSizeNone, 0},
    /* 24 */ {Support::kNo, false, Signed::kNever, 0, kSizeNone, 0},
    /* 25 */ {Support::kNo, false, Signed::kNever, 0, kSizeNone, 0},
    /* 26 */ {Support::kNo, false, Signed::kNever, 0, kSizeNone, 0},
    /* 27 */ {Support::kNo, false, Signed::kNever, 0, kSizeNone, 0},
    /* 28 */ {Support::kNo, false, Signed::kNever, 0, kSizeNone, 0},
    /* 29 */ {Support::kYes, false, Signed::kNever, 0x40, kSizeWord, 0},
    /* 30 */ {Support::kYes, false, Signed::kNever, 0x46, kSizeWord, 0},
    /* 31 */ {Support::kYes, false, Signed::kNever, 0x44, kSizeWord, 0},
    /* 32 */ {Support::kYes, false, Signed::kNever, 0x42, kSizeWord, 0},
    /* 33 */ {Support::kDevice15FF, false, Signed::kNever, 0x50, kSizeWord, 0},
    /* 34 */ {Support::kNo, false, Signed::kNever, 0, kSizeNone, 0},
    /* 35 */ {Support::kNo, false, Signed::kNever, 0, kSizeNone, 0},
    /* 36 */ {Support::kRoUpdate, false, Signed::kAlways, 0, 0x2000, 30},
};
// The array index is the module id, so a new row must go in at its id. The assertion catches a
// missing or extra row but not two swapped ones.
static_assert(std::size(kModules) == 37, "one row per module id 0 to 36");

// Ids from 37 up give null. Code that indexes kModules directly relies on a support or range check
// that has already turned such ids away.
const ModuleRow* Row(VEK_FLASH_MODULE module) { return module < std::size(kModules) ? &kModules[module] : nullptr; }

uint32_t MacCode(VEK_ADAPTER_HANDLE handle) { return handle->MacType; }

// An adapter without its private block counts as not in transition.
bool Transitioning(VEK_ADAPTER_HANDLE handle) {
    const VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    return block != nullptr && block->nvm_transition != 0;
}

// A failed read of the control word also gives false, which looks the same as a structured device.
// Pass a status pointer wherever the two must be told apart.
bool DeviceFlat(VEK_ADAPTER_HANDLE handle, VEK_STATUS* status = nullptr) {
    BOOLEAN flat = FALSE;
    const VEK_STATUS read = _VekToskIsFlatNvm(handle, &flat, nullptr, 0);
    if (status != nullptr) *status = read;
    return read == VEK_SUCCESS && flat;
}

// Flat without a transition, or structured with one under way (to flat).
bool FlatTarget(VEK_ADAPTER_HANDLE handle, VEK_STATUS* status = nullptr) {
    // The inequality works as an exclusive or. Structured with a transition gives false != true, a
    // flat target; flat with a transition gives true != true, a structured one. A failed read
    // during a transition therefore comes out as flat, which is why callers look at the status.
    return DeviceFlat(handle, status) != Transitioning(handle);
}

// Zero fails the "above this version" tests, so an unreadable map version makes the modules that
// depend on it unsupported instead of raising an error.
uint16_t MapVersionOrZero(VEK_ADAPTER_HANDLE handle) {
    uint16_t version = 0;
    if (_VekToskGetNvmMapVersion(handle, &version, nullptr, nullptr, 0) != VEK_SUCCESS) return 0;
    return version;
}

// 0x50003 past the map version its revision needs for modules 10/11.
bool SecondMacLateMap(VEK_ADAPTER_HANDLE handle, uint16_t version) {
    if (MacCode(handle) != VEK_MAC_TOSK_SDM_PF) return false;
    // Revisions other than 0 and 1 don't count as late, whatever their map version. Version
    // 0x1030, for example, is late on revision 1, which needs more than 0x1024, but not on
    // revision 0, which needs more than 0x1034.
    return (handle->RevisionId == 0 && version > 0x1034) || (handle->RevisionId == 1 && version > 0x1024);
}

// Packs major and minor the way the version thresholds are written: major 6, minor 1 gives
// 0x60001, which is above 0x5FFFF. Without a hardware structure the result is 0.
uint32_t StructureFwVersion(VEK_ADAPTER_HANDLE handle) {
    const tosk_hw* hw = ToskHw(handle);
    return hw != nullptr ? uint32_t(hw->aq.fw_maj_ver) << 16 | hw->aq.fw_min_ver : 0;
}

// Answers for a structured target only; the caller has to settle the target layout before it asks.
bool StructuredSupport(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, const ModuleRow& row) {
    switch (row.structured) {
    case Support::kNo: return false;
    case Support::kYes: return true;
    case Support::kFirstMac: return MacCode(handle) == VEK_MAC_TOSK_PF;
    case Support::kSecondMac: return MacCode(handle) == VEK_MAC_TOSK_SDM_PF;
    case Support::kPhyImage:
        return handle->DeviceId == 0x158A || handle->DeviceId == 0x158B || handle->DeviceId == 0x15FF;
    case Support::kDevice15FF: return handle->DeviceId == 0x15FF;
    case Support::kLateSecond: return MacCode(handle) == VEK_MAC_TOSK_SDM_PF && MapVersionOrZero(handle) > 0x1087;
    case Support::kRevisionSplit:
        return MacCode(handle) == VEK_MAC_TOSK_PF || SecondMacLateMap(handle, MapVersionOrZero(handle));
    case Support::kMetadata:
    // Both cases need the version stored in flash and share one read. If it fails the module
    // counts as unsupported, even metadata on 0x50003, where the version itself would not matter.
    case Support::kRoUpdate: {
        uint32_t version = 0;
        if (_VekToskGetFlashFwVersion(handle, &version) != VEK_SUCCESS) {
            FLASH_MSG("Can't read flash module.\n");
            return false;
        }
        if (module == TOSK_MODULE_RO_UPDATE) return MacCode(handle) == VEK_MAC_TOSK_PF && version > 0x5FFFF;
        FLASH_MSG("FW version from: structure: %X, flash: %X.\n", StructureFwVersion(handle), version);
        if (MacCode(handle) == VEK_MAC_TOSK_SDM_PF || version > 0x40015) return true;
        FLASH_MSG("WARNING: FW do not support ANVM images skipping Metadata module update.\n");
        return false;
    }
    }
    return false;
}

VEK_STATUS ReadNvmWord(VEK_ADAPTER_HANDLE handle, uint32_t word, uint16_t* value) {
    return VekReadEeprom16(handle, word, value);
}

// A pointer word's byte offset; false for an absent module.
bool PointerToOffset(uint16_t value, uint32_t* offset) {
    // These two values mark an empty pointer, in word form and in sector form. Otherwise 0x0400
    // gives 0x400 * 2 = 0x800, and 0x8010 gives 0x10 * 4096 = 0x10000. The offset is left
    // unwritten when the result is false.
    if (value == 0x7FFF || value == 0xFFFF) return false;
    *offset = (value & kSectorForm) != 0 ? uint32_t(value & 0x7FFFu) * kSector : uint32_t(value) * 2u;
    return true;
}

// Reads a little-endian word with no bounds check of its own, so the caller must have shown that
// byte + 1 lies inside the buffer.
uint16_t ModuleImageWord(const uint8_t* image, uint32_t byte) {
    return static_cast<uint16_t>(image[byte] | image[byte + 1] << 8);
}

bool BankValid(const uint8_t* image, uint32_t image_size, uint32_t bank) {
    // The valid bits are in the low byte, yet both bytes of the word must fit, because the control
    // word of an accepted bank is later read whole.
    return bank + 1 < image_size && (image[bank] & kBankValidMask) == kBankValid;
}

// Put together byte by byte, so neither the alignment of the buffer nor the byte order of the host
// matters.
uint32_t Le32(const uint8_t* bytes) {
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

// The valid shadow-RAM bank of an image.
VEK_STATUS ImageBank(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t image_size, uint8_t** bank) {
    uint32_t size = 0;
    const VEK_STATUS status =
        VekGetModuleFromComboImage(handle, TOSK_MODULE_SHADOW_RAM, image, image_size, bank, &size);
    if (status != VEK_SUCCESS) FLASH_MSG("Error: Both SR basic banks are invalid.\n");
    return status;
}

// The family's own module update (the admin or base-driver form its
// slot holds); the device API's gate on a mapped flash does not apply to
// writes the firmware carries out.
VEK_STATUS UpdateModulePieces(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint8_t* data, uint32_t size) {
    // An empty slot is reported as not implemented, and the bank switch passes that status on to
    // its caller.
    if (handle->Functions.UpdateFlashModule == nullptr) return VEK_NOT_IMPLEMENTED;
    return handle->Functions.UpdateFlashModule(handle, module, 0, data, size);
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------- layout

VEK_STATUS _VekToskIsFlatNvm(VEK_ADAPTER_HANDLE handle, BOOLEAN* flat, uint8_t* image, uint32_t image_size) {
    if (flat == nullptr) return 1;
    *flat = FALSE;
    // This MAC is structured by definition, so success comes back without a look at the device or
    // the image. A damaged image goes unnoticed here.
    if (MacCode(handle) == VEK_MAC_TOSK_PF) return VEK_SUCCESS;
    uint16_t control = 0;
    VEK_STATUS status;
    // With an image the answer comes from the control word of its own valid bank; with a null
    // image it comes from word 0 of the device. The layout update decision calls this once each
    // way and compares the two.
    if (image != nullptr) {
        uint8_t* bank = nullptr;
        status = ImageBank(handle, image, image_size, &bank);
        if (status != VEK_SUCCESS) return status;
        control = ModuleImageWord(bank, 0);
    } else {
        status = ReadNvmWord(handle, 0, &control);
        if (status != VEK_SUCCESS) {
            FLASH_MSG("Error: Can't read NVM control word from device.\n");
            return status;
        }
    }
    *flat = (control & kFlatBit) != 0 ? TRUE : FALSE;
    return VEK_SUCCESS;
}

// Asks the firmware for its transition progress and takes a successful answer as proof that
// transition firmware is running; the progress value is not used. FALSE also covers a tools queue
// that could not be acquired. Once acquired, the queue is released whatever the query returned.
BOOLEAN _VekToskIsTransitionFwLoaded(VEK_ADAPTER_HANDLE handle) {
    if (_VekToskAcquireToolsAq(handle, TRUE) != VEK_SUCCESS) {
        FLASH_MSG("Error: Can not acquire Tools AQ.\n");
        return FALSE;
    }
    uint8_t progress = 0;
    const bool loaded = tosk_aq_nvm_progress(ToskHw(handle), &progress, nullptr) == TOSK_SUCCESS;
    FLASH_MSG(loaded ? "Transition FW is availavle.\n" : "Transition FW is not availavle.\n");
    (void)_VekToskReleaseToolsAq(handle);
    return loaded ? TRUE : FALSE;
}

// ---------------------------------------------------------------- the module map

BOOLEAN _VekToskIsFlashModuleSupported(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module) {
    const ModuleRow* row = Row(module);
    // Without private data the transition state is unknown, so no module is reported as supported.
    if (row == nullptr || ToskPrivate(handle) == nullptr) return FALSE;
    const bool flat = DeviceFlat(handle);
    const bool transition = Transitioning(handle);
    // Unequal means the target is flat, and then the row's flat column rules. Equal means a
    // structured device at rest or a flat one moving to structured, and both go on to the
    // structured rules below.
    if (flat != transition) {
        if (row->flat) return TRUE;
        // Structured to flat: the EMP image and its FPA go first.
        return !flat && transition && (module == TOSK_MODULE_EMP_IMAGE || module == 29) ? TRUE : FALSE;
    }
    return StructuredSupport(handle, module, *row) ? TRUE : FALSE;
}

BOOLEAN _VekToskIsFlashModuleSigned(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module) {
    // This also keeps the index below in range, since an id outside the table is not supported.
    if (!_VekToskIsFlashModuleSupported(handle, module)) return FALSE;
    switch (kModules[module].sign) {
    case Signed::kAlways: return TRUE;
    case Signed::kOnFirstMac: return MacCode(handle) == VEK_MAC_TOSK_PF ? TRUE : FALSE;
    case Signed::kOnSecondMac: return MacCode(handle) == VEK_MAC_TOSK_SDM_PF ? TRUE : FALSE;
    case Signed::kNever: break;
    }
    return FALSE;
}

VEK_STATUS _VekToskGetFlashModulePointerOffset(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, void* word) {
    // The limit of 33 leaves out module 36, which is supported on some adapters but has no pointer
    // word.
    if (word == nullptr || module > 33 || !_VekToskIsFlashModuleSupported(handle, module)) return 1;
    uint16_t pointer = kModules[module].pointer;
    if (module == TOSK_MODULE_OPTION_ROM) {
        BOOLEAN flat = FALSE;
        // The layout is read here with its status, because a failed read taken for "structured"
        // would hand out the wrong pointer word.
        const VEK_STATUS status = _VekToskIsFlatNvm(handle, &flat, nullptr, 0);
        if (status != VEK_SUCCESS) return status;
        // The target layout decides: flat keeps its option ROM behind 0x44.
        if ((flat != FALSE) != Transitioning(handle)) pointer = 0x44;
    } else if (module == TOSK_MODULE_PHY_IMAGE) {
        // The PHY image pointer of a 0x15FF is at 0x52, right behind the pointer and size words of
        // module 33 at 0x50 and 0x51.
        pointer = handle->DeviceId == 0x15FF ? 0x52 : 0x4F;
    } else if (module == 10 || module == 11) {
        uint16_t version = 0;
        const VEK_STATUS status = _VekToskGetNvmMapVersion(handle, &version, nullptr, nullptr, 0);
        if (status != VEK_SUCCESS) return status;
        // Word 0x3D changes owner with the map. On a 0x50003 of revision 0 with map 0x1034 it
        // points to module 10, and module 11 has no pointer. With map 0x1035 module 10 moves to
        // 0x53 and 0x3D belongs to module 11. The two must not claim the word at the same time.
        const bool late = MacCode(handle) == VEK_MAC_TOSK_PF || SecondMacLateMap(handle, version);
        if (module == 10) pointer = late ? 0x53 : 0x3D;
        else if (!late) return 1;
    }
    // Shadow RAM ends here, as its row has no pointer; the offset and image lookups deal with it
    // before they ask for one.
    if (pointer == 0) return 1;
    // Exactly two bytes are written. The copy lets the untyped destination have any alignment.
    std::memcpy(word, &pointer, sizeof(pointer));
    return VEK_SUCCESS;
}

// Sizes follow the device and its transition state, not an image. Support is not checked here: any
// row with a size gets an answer, so callers that care must ask for support themselves.
VEK_STATUS _VekToskGetFlashModuleSize(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t* size) {
    const ModuleRow* row = Row(module);
    if (size == nullptr || row == nullptr || row->size == kSizeNone) return 1;
    const bool second = MacCode(handle) == VEK_MAC_TOSK_SDM_PF;
    uint16_t word = 0;
    VEK_STATUS status = VEK_SUCCESS;
    switch (row->size) {
    case kSizeEmp: *size = second ? kEmpSizeSecond : kEmpSize; return VEK_SUCCESS;
    case kSizePhyImage: *size = handle->DeviceId == 0x15FF ? 0x40000u : 0x20000u; return VEK_SUCCESS;
    case kSizeOptionRom:
    case kSizeNvmBank: {
        // The status matters here, since a failed read would otherwise pass for a structured
        // layout and yield a plausible but wrong size.
        const bool flat = DeviceFlat(handle, &status);
        if (status != VEK_SUCCESS) return status;
        if (flat && Transitioning(handle)) {
            // Flat to structured: the sizes of the layout being written.
        }
        // Words 0x43 and 0x45 can't be used yet: in the structured layout they are the size words
        // of modules 32 and 31, whose pointers are 0x42 and 0x44. Hence the fixed sizes.
        if (!flat && Transitioning(handle)) {
            *size = row->size == kSizeOptionRom ? kTransitionOptionRomSize : kTransitionBankSize;
            return VEK_SUCCESS;
        }
        // What is left for the option ROM here is a structured device at rest or a flat one moving
        // to structured. In both the option ROM takes as much room as the EMP image on the same
        // MAC.
        if (row->size == kSizeOptionRom && !(flat && !Transitioning(handle))) {
            *size = second ? kEmpSizeSecond : kEmpSize;
            return VEK_SUCCESS;
        }
        // In the flat layout each size word directly follows its pointer word: 0x44 and 0x45 for
        // the option ROM, 0x42 and 0x43 for the NVM bank.
        status = ReadNvmWord(handle, row->size == kSizeOptionRom ? 0x45u : 0x43u, &word);
        if (status != VEK_SUCCESS) return status;
        *size = uint32_t(word) * kSector;
        return VEK_SUCCESS;
    }
    case kSizeWord:
        // Module 29, for example, has its pointer at 0x40 and its size at 0x41; a size word of 2
        // gives 0x2000 bytes.
        status = ReadNvmWord(handle, row->pointer + 1u, &word);
        if (status != VEK_SUCCESS) return status;
        *size = uint32_t(word) * kSector;
        return VEK_SUCCESS;
    default: *size = row->size; return VEK_SUCCESS;
    }
}

VEK_STATUS _VekToskGetFlashModuleSizeFromBuffer(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint8_t* image,
                                                uint32_t image_size, uint32_t* size) {
    if (size == nullptr || image == nullptr) return 1;
    // Zero stands for "no size word in the image". That can't clash with a real one, as the words
    // picked below are all 0x41 or higher.
    uint32_t word = 0;
    if (module == TOSK_MODULE_NVM_BANK) word = 0x43;
    else if (module >= 29 && module <= 33) word = kModules[module].pointer + 1u;
    // Modules without a size word in the image take the size that holds for the device.
    if (word == 0) return VekGetFlashModuleSize(handle, module, size);
    // Both bytes of the word must be there. Word 0x43 is at bytes 0x86 and 0x87, so the image has
    // to be at least 0x88 bytes long.
    if (2 * word + 1 >= image_size) return 1;
    *size = uint32_t(ModuleImageWord(image, 2 * word)) * kSector;
    return VEK_SUCCESS;
}

VEK_STATUS _VekToskGetFlashModuleOffset(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t* offset) {
    if (offset == nullptr) return 1;
    // Shadow RAM has no pointer word; its place is found from the control words of the two banks,
    // read at fixed flash addresses.
    if (module == TOSK_MODULE_SHADOW_RAM) {
        uint16_t first = 0;
        uint16_t second = 0;
        VEK_STATUS status = VekReadFlash16(handle, 0, &first);
        if (status != VEK_SUCCESS) {
            FLASH_MSG("%s: ERROR - failed to read first basic bank control word\n", __func__);
            return status;
        }
        status = VekReadFlash16(handle, TOSK_BANK_BYTES, &second);
        if (status != VEK_SUCCESS) {
            FLASH_MSG("%s: ERROR - failed to read second basic bank control word\n", __func__);
            return status;
        }
        // The first bank wins when both are marked valid, the same preference as in the image
        // lookup.
        if ((first & kBankValidMask) == kBankValid) *offset = 0;
        else if ((second & kBankValidMask) == kBankValid) *offset = TOSK_BANK_BYTES;
        return VEK_SUCCESS;
    }
    uint16_t pointer = 0;
    VEK_STATUS status = VekGetFlashModulePointerOffset(handle, module, &pointer);
    if (status != VEK_SUCCESS) return status;
    uint16_t value = 0;
    status = ReadNvmWord(handle, pointer, &value);
    if (status != VEK_SUCCESS) return status;
    // A word pointer counts in words, like a sector pointer in sectors.
    *offset = (value & kSectorForm) != 0 ? uint32_t(value & 0x7FFFu) * kSector : uint32_t(value) * 2u;
    return VEK_SUCCESS;
}

VEK_STATUS _VekToskGetModuleFromComboImage(VEK_ADAPTER_HANDLE handle, uint32_t module, uint8_t* image,
                                           uint32_t image_size, uint8_t** data, uint32_t* module_size) {
    if (image == nullptr || data == nullptr || module_size == nullptr) return 1;
    // Support depends on the connected device and its transition state, not on the image. The NVM
    // bank of a flat image, for instance, can't be fetched while the device is structured and no
    // transition is under way.
    if (!_VekToskIsFlashModuleSupported(handle, module)) return 1;
    if (module == TOSK_MODULE_RO_UPDATE) {
        FLASH_MSG("Error: Read of RO Update Module from combo image not supported\n");
        return VEK_FEATURE_NOT_SUPPORTED_IN_MODE;
    }
    // The second bank is only looked at in an image long enough to hold
    // its control word.
    uint32_t bank = 0;
    if (!BankValid(image, image_size, 0)) {
        if (image_size < TOSK_BANK_BYTES + 2 || !BankValid(image, image_size, TOSK_BANK_BYTES)) {
            FLASH_MSG("Error: Both SR basic banks are invalid. Status: %x\n", 1u);
            return VEK_FLASH_IMAGE_BAD;
        }
        bank = TOSK_BANK_BYTES;
    }
    uint32_t size = 0;
    if (module == TOSK_MODULE_SHADOW_RAM) {
        const VEK_STATUS status = VekGetFlashModuleSize(handle, TOSK_MODULE_SHADOW_RAM, &size);
        if (status != VEK_SUCCESS) return status;
        // The sum is taken in 64 bits so that it can't wrap around and slip past the length check.
        if (uint64_t(bank) + size > image_size) return VEK_FLASH_IMAGE_BAD;
        *data = image + bank;
        *module_size = size;
        return VEK_SUCCESS;
    }
    uint8_t* bank_data = nullptr;
    uint32_t bank_size = 0;
    // The function calls itself once, for the shadow RAM. That request returns in the branch
    // above, so the recursion goes no deeper.
    VEK_STATUS status =
        _VekToskGetModuleFromComboImage(handle, TOSK_MODULE_SHADOW_RAM, image, image_size, &bank_data, &bank_size);
    if (status != VEK_SUCCESS) return status;
    const uint16_t control = ModuleImageWord(bank_data, 0);
    // For the NVM bank the image's control word names the copy in use; the pointer word still
    // gives the start of the first one.
    bool second_copy = module == TOSK_MODULE_NVM_BANK && (control & kSecondCopyBit) != 0;
    uint32_t offset = bank;
    uint16_t pointer = 0;
    // The pointer word is chosen by the state of the device, but its value is read from the
    // image's own valid bank.
    if (VekGetFlashModulePointerOffset(handle, module, &pointer) == VEK_SUCCESS) {
        // The word index must fit the bank, not just the image, or the read could run on into the
        // data behind the bank.
        if (2u * pointer + 1 >= bank_size) return VEK_FLASH_IMAGE_BAD;
        const uint16_t value = ModuleImageWord(bank_data, 2u * pointer);
        if (!PointerToOffset(value, &offset)) {
            FLASH_MSG("Error: Invalid module pointer. Status: %x\n", VEK_FLASH_INDEX_OUT_OF_RANGE);
            return VEK_FLASH_INDEX_OUT_OF_RANGE;
        }
        // A flat image counts as using its second option ROM when the pointer just read differs
        // from word 0x05. With a flat target the pointer came from word 0x44, so the two can
        // differ; where it came from 0x05 itself they are equal and the first copy is taken.
        if (module == TOSK_MODULE_OPTION_ROM && (control & kFlatBit) != 0 &&
            value != ModuleImageWord(bank_data, 2u * kOptionRomWord)) {
            second_copy = true;
        }
    }
    if (offset > image_size) {
        FLASH_MSG("Error: Module offset exceeds buffer size. Status: %x\n", 1u);
        return 1;
    }
    status = VekGetFlashModuleSize(handle, module, &size);
    if (status != VEK_SUCCESS) return status;
    // The whole module, after the move to a second copy, lies in the image.
    const uint64_t start = uint64_t(offset) + (second_copy ? size : 0u);
    // Example: pointer 0x8010 gives offset 0x10000. With a size of 0x1F9000 a second copy starts
    // at 0x209000 and ends at 0x402000, so the image must be at least that long. The output
    // pointer refers into the caller's image, which has to outlive its use.
    if (start + size > image_size) {
        FLASH_MSG("Error: Module offset exceeds buffer size. Status: %x\n", VEK_FLASH_IMAGE_BAD);
        return VEK_FLASH_IMAGE_BAD;
    }
    *data = image + start;
    *module_size = size;
    return VEK_SUCCESS;
}

VEK_STATUS _VekToskGetRequiredUpdateType(VEK_ADAPTER_HANDLE handle, uint32_t* type, uint8_t* image,
                                         uint32_t image_size) {
    if (type == nullptr || image == nullptr) return 1;
    // No other layout exists on this MAC, so the answer is given without reading the image.
    if (MacCode(handle) == VEK_MAC_TOSK_PF) {
        *type = TOSK_UPDATE_STRUCTURED;
        FLASH_MSG("Structured NVM detected. Transition is not required.\n");
        return VEK_SUCCESS;
    }
    BOOLEAN image_flat = FALSE;
    BOOLEAN device_flat = FALSE;
    VEK_STATUS status = _VekToskIsFlatNvm(handle, &image_flat, image, image_size);
    if (status != VEK_SUCCESS) {
        FLASH_MSG("Can't read NVM structure version from image.\n");
        return status;
    }
    status = _VekToskIsFlatNvm(handle, &device_flat, nullptr, 0);
    if (status != VEK_SUCCESS) {
        FLASH_MSG("Can't read NVM structure version from device.\n");
        return status;
    }
    // Running transition firmware means an earlier update may have stopped half way. It changes
    // the answer only when image and device have the same layout; when they differ, the direction
    // is already clear.
    const bool transition_fw = _VekToskIsTransitionFwLoaded(handle) != FALSE;
    uint8_t* bank = nullptr;
    if ((status = ImageBank(handle, image, image_size, &bank)) != VEK_SUCCESS) return status;
    // The image's layout sets the direction. A flat image on a structured device needs the
    // transition whether or not its firmware is already running.
    if (image_flat && !device_flat) {
        *type = TOSK_UPDATE_TO_FLAT;
        FLASH_MSG("Transition from structured to flat is required.\n");
    } else if (image_flat) {
        // Both sides are flat here. Without transition firmware this is an ordinary flat update.
        // With it, the switch bit in the image's word 0x10 decides: set means the image is refused
        // and the type stays unwritten, clear means the move to flat is carried on.
        if (!transition_fw) {
            *type = TOSK_UPDATE_FLAT;
        } else if ((ModuleImageWord(bank, 2u * kFlatUpdateWord) & kFlatUpdateSwitchBit) != 0) {
            FLASH_MSG("TFW to structured NVM is running, can't perform regular flat update.\n");
            return VEK_FLASH_IMAGE_BAD;
        } else {
            *type = TOSK_UPDATE_TO_FLAT;
            FLASH_MSG("Transition from structured to flat is required - continure breaked update.\n");
        }
    } else if (device_flat) {
        *type = TOSK_UPDATE_TO_STRUCTURED;
        FLASH_MSG("Transition from flat to structured is required.\n");
    } else if (transition_fw) {
        *type = TOSK_UPDATE_TO_STRUCTURED;
        FLASH_MSG("Transition from flat to structured is required - continure breaked update.\n");
    } else {
        *type = TOSK_UPDATE_STRUCTURED;
        FLASH_MSG("Structured NVM detected. Transition is not required.\n");
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekToskGetModuleFpaType(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t* fpa) {
    // The support check also keeps the table index below in range.
    if (fpa == nullptr || !_VekToskIsFlashModuleSupported(handle, module)) return 1;
    uint32_t type = kModules[module].fpa;
    if (module == TOSK_MODULE_OPTION_ROM) {
        VEK_STATUS status = VEK_SUCCESS;
        const bool flat_target = FlatTarget(handle, &status);
        if (status != VEK_SUCCESS) return status;
        // With a flat target the option ROM has no separate staging area, so its own id is
        // returned in place of the table's 29.
        if (flat_target) type = TOSK_MODULE_OPTION_ROM;
    }
    // The 0x15FF keeps its PHY image staged in its own FPA area.
    if (module == TOSK_MODULE_PHY_IMAGE && handle->DeviceId == 0x15FF) type = 33;
    // A module without an FPA still returns success and leaves the output as it was, so the caller
    // must preset it to a value it can recognize.
    if (type != 0) *fpa = type;
    return VEK_SUCCESS;
}

BOOLEAN _VekToskIsFlashModulePointer(VEK_ADAPTER_HANDLE handle, uint32_t flash_fw_version, uint32_t word) {
    static constexpr uint16_t kPointers[] = {0x04, 0x05, 0x09, 0x0B, 0x0C, 0x0E, 0x0F,
                                             0x3D, 0x40, 0x42, 0x44, 0x46, 0x4D};
    // On MACs other than 0x50003 these two words count as pointers only with flash firmware above
    // 0x40016. The test has to come before the list, which contains both.
    if (MacCode(handle) != VEK_MAC_TOSK_SDM_PF && (word == 0x44 || word == 0x4D) && flash_fw_version <= 0x40016) {
        return FALSE;
    }
    // Word 0x03 is left out of the list because it is a pointer only on MACs other than 0x50003.
    if (MacCode(handle) != VEK_MAC_TOSK_SDM_PF && word == 0x03) return TRUE;
    for (uint16_t pointer : kPointers) {
        if (pointer == word) return TRUE;
    }
    return FALSE;
}

VEK_STATUS _VekToskGetFlashFwVersion(VEK_ADAPTER_HANDLE handle, uint32_t* version) {
    if (version == nullptr) return 1;
    BOOLEAN flat = FALSE;
    VEK_STATUS status = _VekToskIsFlatNvm(handle, &flat, nullptr, 0);
    if (status != VEK_SUCCESS) return status;
    // With a flat layout the version comes from the adapter's hardware structure; only a
    // structured one is read from the EMP image in flash.
    if (flat) {
        *version = StructureFwVersion(handle);
        return VEK_SUCCESS;
    }
    uint8_t bytes[4] = {};
    status = VekReadFlashModule(handle, TOSK_MODULE_EMP_IMAGE, kHeaderEmpVersion, bytes, sizeof(bytes));
    if (status != VEK_SUCCESS) {
        FLASH_MSG("Can't read flash module.\n");
        return status;
    }
    // The major number is stored in the low half, so the halves are swapped to match the form of
    // the thresholds. Bytes 06 00 01 00 read as 0x00010006 and become 0x00060001, major 6 and
    // minor 1.
    const uint32_t stored = Le32(bytes);
    *version = stored >> 16 | stored << 16;
    FLASH_MSG("FW version from flash: 0x%X.\n", *version);
    return VEK_SUCCESS;
}

VEK_STATUS _VekToskGetFlashFwVersionFromImage(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t image_size,
                                              uint32_t* version) {
    if (version == nullptr) return 1;
    uint8_t* emp = nullptr;
    uint32_t emp_size = 0;
    const VEK_STATUS status =
        VekGetModuleFromComboImage(handle, TOSK_MODULE_EMP_IMAGE, image, image_size, &emp, &emp_size);
    if (status != VEK_SUCCESS) return status;
    // The module lies inside the image; its header field must lie inside the module.
    if (emp_size < kHeaderEmpVersion + 4) return VEK_FLASH_IMAGE_BAD;
    const uint32_t stored = Le32(emp + kHeaderEmpVersion);
    *version = stored >> 16 | stored << 16;
    return VEK_SUCCESS;
}

// ---------------------------------------------------------------- bank switch

VEK_STATUS _VekToskSwitchNvmBank(VEK_ADAPTER_HANDLE handle) {
    // Brings the device to its first NVM bank before a transition. If the second copy is in use,
    // the whole bank is read and written back through the module update, and the control word is
    // read again to see whether the bit has cleared. The steps form one chain so that the first
    // failure skips the rest and still reaches the cleanup.
    uint16_t control = 0;
    VEK_STATUS status = ReadNvmWord(handle, 0, &control);
    uint8_t* bank = nullptr;
    uint32_t size = 0;
    if (status != VEK_SUCCESS) {
        FLASH_MSG("Can't read NVM control word from device.\n");
    } else if ((control & kSecondCopyBit) == 0) {
        FLASH_MSG("Correct NVM bank, we can procede with transition.\n");
    } else {
        FLASH_MSG("Switching NVM banks.\n");
        status = VekGetFlashModuleSize(handle, TOSK_MODULE_NVM_BANK, &size);
        if (status != VEK_SUCCESS) {
            FLASH_MSG("Can't read NVM bank size.\n");
        } else if ((bank = static_cast<uint8_t*>(VEK_ALLOCATE(size))) == nullptr) {
            FLASH_MSG("Can't allocate memory for NVM bank.\n");
            status = VEK_RESOURCE_ALLOCATION_FAILED;
        } else if ((status = VekReadFlashModule(handle, TOSK_MODULE_NVM_BANK, 0, bank, size)) != VEK_SUCCESS) {
            FLASH_MSG("Can't read NVM bank.\n");
        } else if ((status = UpdateModulePieces(handle, TOSK_MODULE_NVM_BANK, bank, size)) != VEK_SUCCESS) {
            FLASH_MSG("NVM bank update failed.\n");
        } else if ((status = ReadNvmWord(handle, 0, &control)) != VEK_SUCCESS) {
            FLASH_MSG("Can't read NVM control word from device.\n");
        } else if ((control & kSecondCopyBit) != 0) {
            FLASH_MSG("NVM bank, is still incorrect, can't continue transition.\n");
            status = VEK_FLASH_WRITE_FAILED;
        } else {
            FLASH_MSG("Correct NVM bank, switching bank succeeded.\n");
        }
    }
    // This function owns the buffer, and every path meets here to free it. It is still null when
    // no switch was needed or an earlier step failed.
    if (bank != nullptr) VEK_FREE(bank);
    TRACE_MSG("Exiting %s - status 0x%08X\n", __func__, status);
    return status;
}

// ---------------------------------------------------------------- image validation

VEK_STATUS _VekToskValidateImageForUpdate(VEK_ADAPTER_HANDLE handle, uint32_t flags, uint8_t* image,
                                          uint32_t image_size) {
    if (image == nullptr) return 1;
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_STATUS status = VEK_SUCCESS;
    // This flag compares the FPA sizes, which belong to the shadow RAM; the flags in the table
    // below concern the headers of signed modules.
    if ((flags & 0x2u) != 0) {
        uint8_t* bank = nullptr;
        uint32_t bank_size = 0;
        status = VekGetModuleFromComboImage(handle, TOSK_MODULE_SHADOW_RAM, image, image_size, &bank, &bank_size);
        if (status != VEK_SUCCESS) {
            FLASH_MSG("ERROR 0x%X: Cannot get module %d from image\n", status, 0);
            return status;
        }
        // Areas the device doesn't have in its present state are skipped, not counted as a
        // mismatch.
        for (VEK_FLASH_MODULE fpa : {29u, 30u, 33u}) {
            if (!_VekToskIsFlashModuleSupported(handle, fpa)) continue;
            uint16_t pointer = 0;
            status = VekGetFlashModulePointerOffset(handle, fpa, &pointer);
            if (status != VEK_SUCCESS) {
                FLASH_MSG("ERROR 0x%X: Cannot get FPA module %d pointer offset\n", status, fpa);
                return status;
            }
            uint16_t device = 0;
            // The size word directly follows the pointer word. It is compared raw, in sectors, so
            // no conversion to bytes is needed.
            status = ReadNvmWord(handle, pointer + 1u, &device);
            if (status != VEK_SUCCESS) {
                FLASH_MSG("ERROR 0x%X: Cannot get FPA module %d size\n", status, fpa);
                return status;
            }
            // Word n takes bytes 2n and 2n + 1. For module 29, n is 0x41 and the bank must reach
            // past byte 0x83. A bank too short for the word is treated like a mismatch.
            if (2u * (pointer + 1u) + 1 >= bank_size || ModuleImageWord(bank, 2u * (pointer + 1u)) != device) {
                FLASH_MSG("ERROR 0x%X: FPA Module %d size mismatch\n", VEK_FLASH_IMAGE_BAD, fpa);
                return VEK_FLASH_IMAGE_BAD;
            }
        }
    }
    struct Check {
        uint32_t flag;
        uint32_t field;
        uint32_t width;
        const char* read_failure;
        const char* mismatch;
    };
    static constexpr Check kChecks[] = {
        {0x04, kHeaderLadModuleId, 4, "ERROR 0x%X: Could not read LAD ModuleID for module %d\n",
         "ERROR 0x%X: LAD ModuleID for module %d do not match\n"},
        {0x08, kHeaderModuleSize, 4, "ERROR 0x%X: Could not read Module Size for module %d\n",
         "ERROR 0x%X: Module Size for module %d do not match\n"},
        {0x01, kHeaderSecurityRevision, 4, "ERROR 0x%X: Could not read module %d Security Revision\n", nullptr},
        {0x10, kHeaderDeviceId, 2, "ERROR 0x%X: Could not read DeviceID for module %d\n",
         "ERROR 0x%X: Device ID for module %d do not match\n"},
        {0x20, kHeaderKey, kHeaderKeyBytes, "ERROR 0x%X: Could not read module %d RSA Private Key\n",
         "ERROR 0x%X: RSA Private Key for module %d do not match\n"},
    };
    // Sized for the widest field in the table, the key. A new check wider than that needs a larger
    // buffer.
    uint8_t flash[kHeaderKeyBytes];
    // The bound keeps out module 36, which is signed but can't be fetched from a combo image and
    // would make the validation fail. Even with no flags set, each supported signed module below
    // the bound must be found in the image.
    for (VEK_FLASH_MODULE module = 0; module < kSignedModulesChecked; ++module) {
        if (!_VekToskIsFlashModuleSupported(handle, module) || !_VekToskIsFlashModuleSigned(handle, module)) continue;
        uint8_t* data = nullptr;
        uint32_t size = 0;
        status = VekGetModuleFromComboImage(handle, module, image, image_size, &data, &size);
        if (status != VEK_SUCCESS) {
            FLASH_MSG("ERROR 0x%X: Cannot get module %d from image\n", status, module);
            return status;
        }
        // Without this, the subtraction below would wrap around for a module shorter than a tail
        // header.
        if (size < kHeaderTail) return VEK_FLASH_IMAGE_BAD;
        // Example: a module of 0x2000 bytes has its header at 8192 - 660 = 7532, and its device ID
        // at 7532 + 644 = 8176.
        const uint32_t header = module == TOSK_MODULE_EMP_IMAGE ? 0 : size - kHeaderTail;
        for (const Check& check : kChecks) {
            if ((flags & check.flag) == 0) continue;
            const uint32_t at = header + check.field;
            // With the present rows the farthest field ends at 644 + 2 = 646, inside the 660 bytes
            // already required. The test matters once a row is added that reaches further.
            if (uint64_t(at) + check.width > size) return VEK_FLASH_IMAGE_BAD;
            std::memset(flash, 0, sizeof(flash));
            // The same offset is used for flash and image, so both copies of the module must have
            // the same size for the comparison to make sense.
            status = VekReadFlashModule(handle, module, at, flash, check.width);
            if (status != VEK_SUCCESS) {
                FLASH_MSG(check.read_failure, status, module);
                return status;
            }
            // The security revision is ordered, not just equal or different, so it has its own
            // comparison. Its row has no mismatch text, and the continue at the end of this block
            // keeps it from reaching the byte comparison that would print one.
            if (check.flag == 0x01) {
                // The disable flags are read from the capabilities, so these are fetched from the
                // device before the flags are used.
                status = _VekToskDiscoverCapabilities(handle);
                if (status != VEK_SUCCESS) return status;
                const uint32_t in_image = Le32(data + at);
                const uint32_t in_flash = Le32(flash);
                // Either set of capabilities, device or function, is enough to lift the check.
                const bool disabled = hw->dev_caps.sec_rev_disabled != 0 || hw->func_caps.sec_rev_disabled != 0;
                // An equal or higher revision passes. For example, 3 in the image against 5 in
                // flash is refused, unless the firmware has the check disabled; then it is only
                // logged.
                if (in_image < in_flash) {
                    if (!disabled) {
                        FLASH_MSG("ERROR 0x%X: Module %d has Security Revision lower than one in running NVM\n",
                                  VEK_LOWER_SECURITY_REVISION, module);
                        return VEK_LOWER_SECURITY_REVISION;
                    }
                    FLASH_MSG("NvmImageFieleValue<NvmValue\n, %d, %d", in_image, in_flash);
                }
                FLASH_MSG(disabled ? "FW disables sec_rev check\n" : "FW enables sec_rev check\n");
                continue;
            }
            if (std::memcmp(flash, data + at, check.width) != 0) {
                FLASH_MSG(check.mismatch, VEK_FLASH_IMAGE_BAD, module);
                return VEK_FLASH_IMAGE_BAD;
            }
        }
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekToskIsAdaptiveNvmEnabled(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t image_size,
                                        BOOLEAN* image_flag, BOOLEAN* flash_flag) {
    if (image_flag == nullptr || flash_flag == nullptr) return 1;
    *image_flag = FALSE;
    *flash_flag = FALSE;
    uint8_t* bank = nullptr;
    uint32_t bank_size = 0;
    // Both flags are already FALSE by now, so any error return from here on leaves them that way.
    VEK_STATUS status = VekGetModuleFromComboImage(handle, TOSK_MODULE_SHADOW_RAM, image, image_size, &bank, &bank_size);
    if (status != VEK_SUCCESS) {
        FLASH_MSG("ERROR 0x%X: Cannot get ShadowRAM module from image\n", status);
        return status;
    }
    uint16_t device_version = 0;
    status = _VekToskGetNvmMapVersion(handle, &device_version, nullptr, nullptr, 0);
    if (status != VEK_SUCCESS) {
        FLASH_MSG("ERROR 0x%X: Failed to get NVM map version\n", status);
        return status;
    }
    // Adaptive NVM counts as enabled only if all three words are filled in; a single empty one
    // turns the flag off for that side.
    static constexpr uint16_t kWords[] = {0x4D, 0x49, 0x4E};
    // Word 0x29 of the image is held against the same threshold as the device's map version. Up to
    // and including 0x2023 the three words are not read at all.
    const bool image_new = ModuleImageWord(bank, 2u * 0x29) > 0x2023;
    const bool device_new = device_version > 0x2023;
    bool image_on = true;
    bool flash_on = true;
    for (uint16_t word : kWords) {
        // The placeholder counts as empty in the test below, so a side with an older map comes out
        // as not enabled.
        const uint16_t in_image = image_new ? ModuleImageWord(bank, 2u * word) : 0xFFFF;
        uint16_t in_device = 0xFFFF;
        if (device_new) {
            status = ReadNvmWord(handle, word, &in_device);
            if (status != VEK_SUCCESS) return status;
        }
        // Masking off the top bit makes 0x7FFF and 0xFFFF the same, so either form of an empty
        // word is caught by one comparison.
        if ((in_image & 0x7FFFu) == 0x7FFFu) image_on = false;
        if ((in_device & 0x7FFFu) == 0x7FFFu) flash_on = false;
    }
    *image_flag = image_on ? TRUE : FALSE;
    *flash_flag = flash_on ? TRUE : FALSE;
    return VEK_SUCCESS;
}

}  // extern "C"

#undef FLASH_MSG
#undef TRACE_MSG
