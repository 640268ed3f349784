// The 10-gigabit NVM's modules: where the pointer words put them in the
// flash, how large they are and whether they are signed; taking them out of
// combined images; reading and updating them. A Q502 writes a new module
// into the free provisioning area and swaps the two pointer words, so the
// new copy becomes the module and the old one the free area. The Q503
// family's firmware takes over a module written into the free area after it
// authenticated it (and, for its own module, applies it).
#include <cstring>

#include "shared/varn_manage.h"
#include "shared/varn_nvm.h"
#include "shared/varn_osdep.h"
#include "shared/varn_parts_early.h"
#include "shared/varn_parts_q503.h"
#include "shared/varn_status.h"
#include "shared/varn_type.h"
#include "varn_i.h"
#include "vek_branding.h"
#include "vek_flash.h"
#include "vek_os.h"
#include "vek_private.h"

namespace {

constexpr VEK_DEBUG_PRINT_MASK kSharedTrace = 0xC0000;
constexpr VEK_DEBUG_PRINT_MASK kRecoveryTrace = 0x80200;
constexpr VEK_DEBUG_PRINT_MASK kVersionTrace = 0x840000;

constexpr VEK_FLASH_MODULE kShadowRam = 0;
constexpr VEK_FLASH_MODULE kOptionRom = 7;
constexpr VEK_FLASH_MODULE kPhyImage = 9;
constexpr VEK_FLASH_MODULE kModule12 = 12;
constexpr VEK_FLASH_MODULE kFirmware = 20;
constexpr VEK_FLASH_MODULE kModule21 = 21;
constexpr VEK_FLASH_MODULE kFreeArea = 29;
// Loops over an image's modules run from 1 to this number, so the shadow RAM (0) and the free area
// (29) stay out of them. The shadow RAM needs the adapter's own words merged in, and the free area
// is only the place writes go to. WriteProtectedImage also sizes its array by it: 1 to 26 gives at
// most 26 entries.
constexpr VEK_FLASH_MODULE kLastImageModule = 26;

constexpr VEK_STATUS kLowerSecurityRevision = 0xC86A205Au;
constexpr VEK_STATUS kImageUpdateBusy = 0xC86A2044u;
// The low byte is zero so that the module number can be added and read back from the status: a
// failed firmware update (module 20) gives 0xC86A2F14.
constexpr VEK_STATUS kModuleUpdateFailed = 0xC86A2F00u;  // plus the module

// It is the word right after the free area's pointer word 0x40. CheckFpaSize (pointer + 1) and the
// loop in _VekQ503WriteSharedFlashImageEx both depend on the two being neighbours.
constexpr uint32_t kFpaSizeWord = 0x41;
constexpr uint32_t kQ503FpaPointerWord = 0x40;
constexpr uint32_t kPhyImageWord = 0x19;
constexpr uint32_t kPhyImageWordByte = 1534;
constexpr uint32_t kEecSecondBank = 0x200;
constexpr uint32_t kImageUpdateInProgress = 0x200;  // software/firmware sync register
constexpr uint32_t kRecoveryMode = 0x20;            // firmware status register
constexpr uint32_t kPhyReload = 0x40;
constexpr uint32_t kUpdateCounter = 0x15F40;
// Each poll waits one millisecond first, so the firmware has about 200 ms to move the update
// counter before the apply counts as timed out.
constexpr uint32_t kApplyPolls = 200;
constexpr uint32_t kApplySettleMs = 1000;
constexpr uint32_t kPhyReloadSettleMs = 1000;
// The option ROM's header is found from the module's end, not its start. The short fields at 644
// end at 646 and the public key at 388, so each checked field fits into these 660 bytes.
constexpr uint32_t kOptionRomHeaderFromEnd = 660;
constexpr uint32_t kQ502OptionRomSize = 0x80000;
constexpr uint32_t kQ502LargeModule = 0x40000;
// Two NVM banks of 4096 bytes each, which lie at the start of a Q502 flash.
constexpr uint32_t kQ502VerifySkip = 8192;
constexpr uint32_t kFirmwareRevisionByte = 656;

// The firmware's update commands.
constexpr uint8_t kAuthenticateCommand = 0x34;
constexpr uint8_t kApplyCommand = 0x38;
constexpr uint8_t kUpdateBehaviorCommand = 0x39;
constexpr uint32_t kAuthenticateTimeoutMs = 5000;
constexpr uint32_t kBehaviorTimeoutMs = 5000;
// The one update behavior under which validation lets a module with a lower security revision
// through.
constexpr uint8_t kWaiveSecurityRevision = 3;

// A range test on the enum's order: it holds for the codes after the Q502 up to and including the
// Q503EM_A. A new MAC code placed between them counts as Q503 family without any change here.
bool IsQ503Mac(VEK_MAC_TYPE code) { return code > VEK_MAC_VARN_Q502 && code <= VEK_MAC_VARN_Q503EM_A; }

// Register offsets differ between MACs, so they come from the shared code's table for this
// adapter. Before the varn_hw exists the Q35x table stands in, which lets the callers read
// registers without a null check of their own.
uint32_t RegisterOffset(VEK_ADAPTER_HANDLE handle, varn_mvals_entry entry) {
    varn_hw* hw = VarnHw(handle);
    return hw != nullptr ? varn_mval(hw, entry) : varn_mvals_q35x[entry];
}

uint32_t ReadMac(VEK_ADAPTER_HANDLE handle, uint32_t offset) { return VekReadMacRegister32Value(handle, offset); }

// The NVM word that points at a module; 0 where the MAC has no such module.
uint16_t PointerWordOf(bool q503, VEK_FLASH_MODULE module) {
    struct Row {
        VEK_FLASH_MODULE module;
        uint16_t q502;
        uint16_t q503;
    };
    // Modules 12 and 21 have no pointer on a Q502, hence the zeros. On the Q503 family module 21
    // and the free area share word 0x40, and the callers tell them apart. The shadow RAM has no
    // row, so it yields 0 like an unknown module and must be handled before the lookup.
    static constexpr Row kRows[] = {{kOptionRom, 0x05, 0x05}, {kPhyImage, 0x04, 0x04}, {kModule12, 0, 0x4D},
                                    {kFirmware, 0x0F, 0x3A},  {kModule21, 0, 0x40},    {kFreeArea, 0x3E, 0x40}};
    for (const Row& row : kRows) {
        if (row.module == module) return q503 ? row.q503 : row.q502;
    }
    return 0;
}

// A word with the sector flag counts 4 KB sectors in its low 15 bits: 0x40 there gives 0x40 << 12
// = 0x40000. Without the flag the word is the offset itself. Erased or zero words are not caught
// here, so callers test for them first or bound the result.
uint32_t PointerOffset(uint16_t word) {
    return (word & VARN_NVM_POINTER_IN_SECTORS) != 0 ? uint32_t{word & 0x7FFFu} << 12 : word;
}

// Words lie low byte first: the bytes 34 12 give 0x1234. The index counts words, so word 0x41 is
// at bytes 130 and 131, and the caller must know that the buffer reaches that far.
uint16_t ImageWord(const uint8_t* bytes, uint32_t word) {
    return static_cast<uint16_t>(bytes[2 * word] | bytes[2 * word + 1] << 8);
}

// Hands out the number of the NVM word that holds the pointer, not the pointer it contains. The
// output is written as 16 bits although it is passed as void*. A module without a pointer word,
// the shadow RAM included, is an invalid parameter, and that is tested before the handle.
VEK_STATUS PointerOf(VEK_ADAPTER_HANDLE handle, bool q503, VEK_FLASH_MODULE module, void* word) {
    const uint16_t pointer = PointerWordOf(q503, module);
    if (word == nullptr || pointer == 0) return VEK_INVALID_PARAMETER;
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    *static_cast<uint16_t*>(word) = pointer;
    return VEK_SUCCESS;
}

// Finds a module's byte offset in the running flash. The shadow RAM's comes from a register bit,
// the others' from their pointer word in the NVM. The output is set only on success.
VEK_STATUS ModuleOffset(VEK_ADAPTER_HANDLE handle, bool q503, VEK_FLASH_MODULE module, uint32_t* offset) {
    if (offset == nullptr) return VEK_INVALID_PARAMETER;
    if (module == kShadowRam) {
        // The register bit says which of the two banks is current. The second starts one bank
        // length in, at 16 KB on the Q503 family and 4 KB on a Q502.
        const bool second = (ReadMac(handle, RegisterOffset(handle, VARN_EEC)) & kEecSecondBank) != 0;
        *offset = second ? (q503 ? 0x4000u : 0x1000u) : 0;
        return VEK_SUCCESS;
    }
    const uint16_t pointer = PointerWordOf(q503, module);
    // Module 21 is refused although the table has a word for it: in the running NVM that word 0x40
    // is the free area's pointer, so following it would give the free area's place under module
    // 21's number.
    if (pointer == 0 || module == kModule21) return VEK_INVALID_PARAMETER;
    uint16_t word = 0;
    const VEK_STATUS status = VekReadEeprom16(handle, pointer, &word);
    if (status != VEK_SUCCESS) return status;
    // A Q503 module may start at the flash's first byte; on a Q502 the NVM
    // bank lies there, so a pointer of 0 is as corrupt as an erased one.
    if (word == 0xFFFF || (!q503 && word == 0)) {
        VekMaskedDebugPrint(VARN_DEBUG_FLASH, "Shadow RAM pointer corrupted!\n");
        return VEK_SHADOW_RAM_POINTERS_CORRUPTED;
    }
    *offset = PointerOffset(word);
    return VEK_SUCCESS;
}

// Modules 7, 9, 20 and 29 of the Q503 family are as large as the free area:
// word 0x41 counts 4 KB sectors.
VEK_STATUS Q503SectorSize(uint16_t word, const char* corrupt, uint32_t* size) {
    // Zero and the erased value 0xFFFF cannot be sizes, and the output is left alone for them.
    // Otherwise a word of 0x80 gives 0x80 * 4096 = 0x80000 bytes.
    if (word == 0 || word == 0xFFFF) {
        VekMaskedDebugPrint(VARN_DEBUG_FLASH, "%s", corrupt);
        return VEK_SHADOW_RAM_POINTERS_CORRUPTED;
    }
    *size = uint32_t{word} * 4096;
    return VEK_SUCCESS;
}

// The modules whose size is not a constant on the Q503 family. A module written into the free area
// can trade places with it, so the two have to be equally large.
bool SharesFpaSize(VEK_FLASH_MODULE module) {
    return module == kOptionRom || module == kPhyImage || module == kFirmware || module == kFreeArea;
}

// The shadow-RAM bank of a combined image: the first one whose first byte,
// read as a signed byte, is at least 64.
const uint8_t* ImageBank(const uint8_t* image, uint32_t bank_bytes) {
    // As a signed byte, 64 and up means 0x40 to 0x7F, that is, the top two bits are 01. An erased
    // bank starts with 0xFF, which is -1, and is passed over, as is one that starts with 0. The
    // second test reads the byte at bank_bytes, so callers check for two banks' length beforehand.
    if (static_cast<int8_t>(image[0]) >= 64) return image;
    if (static_cast<int8_t>(image[bank_bytes]) >= 64) return image + bank_bytes;
    return nullptr;
}

VEK_STATUS ComboModule(VEK_ADAPTER_HANDLE handle, bool q503, VEK_FLASH_MODULE module, uint8_t* image,
                       uint32_t image_size, uint8_t** start, uint32_t* size) {
    // A successful call sets start to a place inside the caller's image, not to a copy, so it is
    // good only as long as the image is. An empty region has its own status because callers skip
    // such modules instead of failing.
    const uint32_t bank_bytes = q503 ? 0x4000 : 4096;
    if (start == nullptr || image == nullptr || size == nullptr || !VekIsFlashModuleSupported(handle, module)) {
        return VEK_INVALID_PARAMETER;
    }
    VEK_STATUS status = VekGetFlashModuleSizeFromBuffer(handle, module, image, image_size, size);
    if (status != VEK_SUCCESS) return status;
    // Both banks must be there before ImageBank looks at the second one: 32 KB for the Q503
    // family, 8 KB for a Q502.
    if (image_size < 2 * bank_bytes) {
        VekMaskedDebugPrint(VARN_DEBUG_FLASH, "Given image is too small!\n");
        return VEK_FLASH_IMAGE_BAD;
    }
    const uint8_t* bank = ImageBank(image, bank_bytes);
    if (bank == nullptr) {
        VekMaskedDebugPrint(VARN_DEBUG_FLASH, "No valid Shadow RAM bank found in image!\n");
        return VEK_FLASH_IMAGE_BAD;
    }
    if (module == kShadowRam) {
        *start = const_cast<uint8_t*>(bank);
        return VEK_SUCCESS;
    }
    // Byte 33 is the high byte of word 16, so this is bit 11 of that word. With it set the image
    // counts as having no option ROM, and its pointer is not looked at.
    if (q503 && module == kOptionRom && (bank[33] & 0x8) != 0) return VEK_FLASH_REGION_EMPTY;
    // Module 21's pointer is taken from the start of the image, whichever bank was found valid.
    // All other pointers come from the valid bank.
    const uint8_t* words = q503 && module == kModule21 ? image : bank;
    const uint16_t pointer = ImageWord(words, PointerWordOf(q503, module));
    if (pointer == 0 || pointer == 0xFFFF) {
        VekMaskedDebugPrint(VARN_DEBUG_FLASH, "Pointer for module %d is empty\n", module);
        return VEK_FLASH_REGION_EMPTY;
    }
    const uint32_t offset = PointerOffset(pointer);
    // A module that ends exactly at the end of the image still fits. A pointer to 0xC0000 with a
    // 0x80000 byte module, for example, needs an image of at least 0x140000 bytes. The size is
    // cleared on failure so that a caller cannot use it with an unset start.
    if (uint64_t{offset} + *size > image_size) {
        *size = 0;
        VekMaskedDebugPrint(VARN_DEBUG_FLASH,
                            "Corrupted image detected!\nModuleOffset + ModuleSize exceeds buffer size\n");
        return VEK_FLASH_IMAGE_BAD;
    }
    // The bounds check above has to come first, since this reads the module's first byte. 0xFF
    // there is erased flash: the pointer is filled in but nothing was placed behind it.
    if (q503 && module == kModule21 && image[offset] == 0xFF) {
        *size = 0;
        VekMaskedDebugPrint(VARN_DEBUG_FLASH, "Pointer for module %d is empty\n", module);
        return VEK_FLASH_REGION_EMPTY;
    }
    *start = image + offset;
    return VEK_SUCCESS;
}

// The module's range is checked first, then the resulting flash range. A request that starts
// inside the module but runs past its end is shortened and still succeeds, while one that starts
// at or past the end is an invalid parameter.
VEK_STATUS ReadModule(VEK_ADAPTER_HANDLE handle, bool q503, VEK_FLASH_MODULE module, uint32_t offset,
                      uint8_t* buffer, uint32_t length) {
    uint32_t size = 0;
    if (buffer == nullptr || !VekIsFlashModuleSupported(handle, module) ||
        VekGetFlashModuleSize(handle, module, &size) != VEK_SUCCESS || offset >= size) {
        return VEK_INVALID_PARAMETER;
    }
    // The full requested length is filled before it is cut, so bytes past the module's end look
    // like erased flash. Reading 0x200 bytes at 0xF00 of a 0x1000 byte module takes 0x100 from the
    // flash and leaves the last 0x100 at 0xFF.
    std::memset(buffer, 0xFF, length);
    // The sum is made in 64 bits because the caller chooses both values: offset 0x10 with length
    // 0xFFFFFFFF would wrap to 0xF in 32 bits and pass.
    if (uint64_t{offset} + length > size) {
        length = size - offset;
        VekMaskedDebugPrint(VARN_DEBUG_FLASH,
                            "Warning: Requested Offset+BufferSize overlaps module size.\nRead size reduced to %d\n",
                            static_cast<int>(length));
    }
    VekMaskedDebugPrint(VARN_DEBUG_FLASH, "Requested to read Module=%d of size=0x%X from offset=0x%X\n", module, length,
                        offset);
    uint32_t start = 0;
    VEK_STATUS status = VekGetFlashModuleOffset(handle, module, &start);
    if (status != VEK_SUCCESS) return status;
    // The status is dropped on purpose: if the size stays 0, the range test below refuses the
    // read.
    uint32_t flash_size = 0;
    (void)VekGetFlashSize(handle, &flash_size);
    const uint64_t at = uint64_t{start} + offset;
    if (q503 ? at + length >= flash_size : at + length > flash_size) {
        VekMaskedDebugPrint(VARN_DEBUG_FLASH, "Error: Requested read region overlaps flash size!\n");
        return VEK_INVALID_PARAMETER;
    }
    const uint32_t from = static_cast<uint32_t>(at);
    if (!q503) return VekMemReadFlashData(handle, from, length, buffer, nullptr);
    // The Q503 family's block read gets only whole 32-bit words, and the one to three bytes left
    // over are read singly. A length of 10 becomes one read of 8 bytes and two byte reads, so
    // nothing is written past the caller's buffer.
    const uint32_t whole = length & ~3u;
    if (whole != 0) {
        status = _VekVarnHostIfReadFlashData(handle, from, whole, buffer, nullptr);
        if (status != VEK_SUCCESS) return status;
    }
    for (uint32_t i = whole; i < length; ++i) {
        status = VekReadFlash8(handle, from + i, &buffer[i]);
        if (status != VEK_SUCCESS) return status;
    }
    return VEK_SUCCESS;
}

// The Q503 family's "image update in progress" mark, tested and changed
// under the register's hardware semaphore so that two updaters cannot both
// find it clear.
VEK_STATUS MarkImageUpdate(VEK_ADAPTER_HANDLE handle, bool start) {
    varn_hw* hw = VarnHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (varn_get_swfw_sync_semaphore(hw) != VARN_SUCCESS) return VEK_TIMEOUT;
    const uint32_t sync = varn_mval(hw, VARN_SW_FW_SYNC);
    const uint32_t value = varn_read_reg(hw, sync);
    VEK_STATUS status = VEK_SUCCESS;
    // Only starting can fail on a mark that is already set, and then the register stays untouched,
    // as the mark belongs to the other updater. Clearing is unconditional, so it may be called
    // only by the one that set the mark.
    if (start && (value & kImageUpdateInProgress) != 0) {
        status = kImageUpdateBusy;
    } else {
        varn_write_reg(hw, sync, start ? value | kImageUpdateInProgress : value & ~kImageUpdateInProgress);
    }
    // Both branches come through here, so the semaphore is given back in the busy case too.
    varn_release_swfw_sync_semaphore(hw);
    return status;
}

// Fills the four header bytes of a firmware command. The payload length goes high byte first: 1
// becomes 00 01 in bytes 1 and 2. In the reply byte 2 carries the status instead.
void BeginCommand(uint8_t* bytes, uint8_t code, uint16_t payload) {
    bytes[0] = code;
    bytes[1] = static_cast<uint8_t>(payload >> 8);
    bytes[2] = static_cast<uint8_t>(payload);
    bytes[3] = 0xFF;
}

// Sends the command and puts the reply into the same bytes. They are copied back even when the
// command failed, so callers must look at the result before they believe what is in the buffer.
bool SendUpdateCommand(VEK_ADAPTER_HANDLE handle, uint8_t* bytes, uint32_t length, uint32_t timeout_ms, bool reply) {
    varn_hw* hw = VarnHw(handle);
    if (hw == nullptr) return false;
    // The shared code takes 32-bit words, so the bytes go through an aligned copy. It holds 16
    // bytes, which is the limit for length; the commands here use 8 and 4.
    uint32_t words[4] = {};
    std::memcpy(words, bytes, length);
    const int32_t status = varn_host_interface_command(hw, words, length, timeout_ms, reply);
    std::memcpy(bytes, words, length);
    return status == VARN_SUCCESS;
}

// The new contents are written first and the pointers changed afterwards, so a failed flash write
// leaves the module pointer on the old, intact copy.
VEK_STATUS WriteQ502Module(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint8_t* data, uint32_t length) {
    if (data == nullptr || !VekIsFlashModuleSupported(handle, module)) return VEK_INVALID_PARAMETER;
    // The option ROM and the PHY image are written over their own place. Other modules go to the
    // free area, which has to be large enough for them.
    const VEK_FLASH_MODULE target = module == kOptionRom || module == kPhyImage ? module : kFreeArea;
    uint32_t offset = 0;
    uint32_t size = 0;
    if (VekGetFlashModuleOffset(handle, target, &offset) != VEK_SUCCESS) return VEK_RESOURCE_UNAVAILABLE;
    if (VekGetFlashModuleSize(handle, target, &size) != VEK_SUCCESS) return VEK_FLASH_IMAGE_BAD;
    if (size < length) {
        VekMaskedDebugPrint(VARN_DEBUG_FLASH, "Module too big for provisioning area.\n");
        return VEK_FLASH_TOO_SMALL;
    }
    VekMaskedDebugPrint(VARN_DEBUG_FLASH, "Writing new image to free area\n");
    if (VekWriteFlashRegion(handle, data, length, offset, nullptr) != VEK_SUCCESS) return VEK_FLASH_WRITE_FAILED;
    // With the firmware's word 0x0F holding A and the free area's word 0x3E holding B, the swap
    // leaves B in 0x0F and A in 0x3E. Both are read before either is written, or one of the two
    // places would be lost. For the PHY image module and target are the same, so the same value is
    // written back.
    if (module != kShadowRam && module != kOptionRom) {
        uint16_t module_pointer = 0;
        uint16_t target_pointer = 0;
        (void)VekGetFlashModulePointerOffset(handle, module, &module_pointer);
        (void)VekGetFlashModulePointerOffset(handle, target, &target_pointer);
        uint16_t module_word = 0;
        uint16_t target_word = 0;
        if (VekReadEeprom16(handle, module_pointer, &module_word) != VEK_SUCCESS ||
            VekReadEeprom16(handle, target_pointer, &target_word) != VEK_SUCCESS) {
            return VEK_VARN_EEPROM_READ_FAILED;
        }
        if (VekWriteEeprom16(handle, module_pointer, target_word) != VEK_SUCCESS ||
            VekWriteEeprom16(handle, target_pointer, module_word) != VEK_SUCCESS) {
            return VEK_VARN_EEPROM_WRITE_FAILED;
        }
        // The pointer words are part of what the NVM's checksum covers, so it is computed again
        // once both are in place.
        if (VekUpdateEepromChecksumAndCrcs(handle) != VEK_SUCCESS) return VEK_MANAGEABILITY_CRC_FAILURE;
    }
    // The new PHY image is in the flash by now, so a failed reload does not turn the update into a
    // failure.
    if (module == kPhyImage) (void)VekReloadPhyImage(handle);
    return VEK_SUCCESS;
}

VEK_STATUS WriteQ503Module(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint8_t* data, uint32_t length) {
    varn_hw* hw = VarnHw(handle);
    // An FPGA platform reports success for the PHY image without touching the flash, so that an
    // update of a whole image can go on to the next module.
    if (module == kPhyImage && hw != nullptr && hw->mac.fpga_platform) return VEK_SUCCESS;
    if (data == nullptr || !VekIsFlashModuleSupported(handle, module)) return VEK_INVALID_PARAMETER;
    // The PHY image carries the NVM word it needs at bytes 1534-1535.
    if (module == kPhyImage && length < kPhyImageWordByte + 2) return VEK_FLASH_IMAGE_BAD;
    uint32_t offset = 0;
    uint32_t size = 0;
    // On this family each module goes through the free area, the option ROM and PHY image too. No
    // pointer is changed here: the firmware does that once it has authenticated what was written.
    if (VekGetFlashModuleOffset(handle, kFreeArea, &offset) != VEK_SUCCESS) return VEK_RESOURCE_UNAVAILABLE;
    if (VekGetFlashModuleSize(handle, kFreeArea, &size) != VEK_SUCCESS) return VEK_VARN_FLASH_DOES_NOT_EXIST;
    if (size < length) {
        VekMaskedDebugPrint(VARN_DEBUG_FLASH, "Module too big for provisioning area.\n");
        return VEK_FLASH_TOO_SMALL;
    }
    VekMaskedDebugPrint(VARN_DEBUG_FLASH, "Upgrading NVM module - redirecting writes to 1st free area\n");
    // A new firmware rewrites the NVM: its own words are put back afterwards.
    uint16_t* saved = nullptr;
    uint32_t saved_words = 0;
    VEK_STATUS status = VEK_SUCCESS;
    if (module == kFirmware) {
        // The copy must be made before anything is written, since the firmware may change the NVM
        // as soon as it applies its new module. A read error is not returned at once but carried
        // in status, so that the buffer is freed at the end.
        status = VekGetEepromSize(handle, &saved_words);
        if (status != VEK_SUCCESS) return status;
        saved = static_cast<uint16_t*>(VEK_ALLOCATE(saved_words * sizeof(uint16_t)));
        if (saved == nullptr) return VEK_NOT_ENOUGH_SPACE;
        status = VekReadEepromBuffer16(handle, 0, saved_words, saved);
    }
    if (status == VEK_SUCCESS) {
        VekMaskedDebugPrint(VARN_DEBUG_FLASH, "Writing new image to free area\n");
        status = MarkImageUpdate(handle, true);
        if (status == kImageUpdateBusy) {
            VekMaskedDebugPrint(VARN_DEBUG_FLASH,
                                "Another image update in progress, wait until it's finished and retry\n");
        }
    }
    if (status == VEK_SUCCESS) {
        // The mark is cleared whether or not the write worked, otherwise later updates would find
        // it set and be refused as busy. Authentication follows only after a complete write, so
        // the firmware is not asked to take over half a module.
        const VEK_STATUS written = VekWriteFlashRegion(handle, data, length, offset, nullptr);
        (void)MarkImageUpdate(handle, false);
        status = written == VEK_SUCCESS ? _VekVarnAuthenticateFlashModule(handle, module) : VEK_FLASH_WRITE_FAILED;
    }
    if (status == VEK_SUCCESS && module == kFirmware) {
        VekMaskedDebugPrint(VARN_DEBUG_FLASH, "Reverting MAC Address and RW words\n");
        status = VekWriteSharedEepromImage(handle, saved, saved_words, TRUE, FALSE, nullptr);
    }
    if (status == VEK_SUCCESS && module == kPhyImage) {
        // This word is stored high byte first, the reverse of ImageWord: the bytes 12 34 give
        // 0x1234. The length check at the top makes sure that both bytes exist.
        const uint16_t word = static_cast<uint16_t>(data[kPhyImageWordByte] << 8 | data[kPhyImageWordByte + 1]);
        status = VekWriteEeprom16(handle, kPhyImageWord, word);
        // The PHY is restarted only after the NVM word that belongs to the new image is in place.
        if (status == VEK_SUCCESS) status = VekReloadPhyImage(handle);
    }
    if (saved != nullptr) VEK_FREE(saved);
    return status;
}

// Checks that the change lies inside the module, completes it to a whole module where it starts in
// the middle, and hands it to the family's writer.
VEK_STATUS UpdateModule(VEK_ADAPTER_HANDLE handle, bool q503, VEK_FLASH_MODULE module, uint32_t offset,
                        uint8_t* data, uint32_t length) {
    if (!VekIsFlashModuleSupported(handle, module)) return q503 ? VEK_INVALID_PARAMETER : VEK_VARN_WRONG_MODULE;
    uint32_t size = 0;
    if (VekGetFlashModuleSize(handle, module, &size) != VEK_SUCCESS) {
        VekMaskedDebugPrint(VARN_DEBUG_FLASH, "Error reading module size.\n");
        return VEK_VARN_FLASH_DOES_NOT_EXIST;
    }
    if (offset >= size || uint64_t{offset} + length > size) {
        VekMaskedDebugPrint(VARN_DEBUG_FLASH, "Error: Requested Offset+BufferSize overlaps module size.\n");
        return VEK_FLASH_IMAGE_BAD;
    }
    uint8_t* merged = nullptr;
    // A change at offset 0 goes to the writer as it is, with the caller's own buffer and length,
    // and no copy is made.
    uint8_t* bytes = data;
    uint32_t count = length;
    if (offset != 0) {
        // Only whole modules are written: the rest comes from the flash.
        merged = static_cast<uint8_t*>(VEK_ALLOCATE(size));
        if (merged == nullptr) return VEK_RESOURCE_ALLOCATION_FAILED;
        std::memset(merged, 0xFF, size);
        // The module is read before the caller's bytes are laid over it. A change of 0x10 bytes at
        // 0x100 in a 0x40000 byte module replaces bytes 0x100 to 0x10F, and all 0x40000 bytes are
        // then written.
        if (VekReadFlashModule(handle, module, 0, merged, size) != VEK_SUCCESS) {
            VekMaskedDebugPrint(VARN_DEBUG_FLASH, "Error reading module %d.\n", module);
            VEK_FREE(merged);
            return VEK_FLASH_READ_FAILED;
        }
        if (data != nullptr) std::memcpy(merged + offset, data, length);
        bytes = merged;
        count = size;
    }
    VEK_STATUS status = q503 ? _VekQ503WriteFlashModule(handle, module, bytes, count)
                             : _VekQ502WriteFlashModule(handle, module, bytes, count);
    // The writer's own status, for example the busy one, is replaced by a general one here. The
    // exact value shows only in the debug line that the writer's wrapper prints through Logged.
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(VARN_DEBUG_FLASH, "Error writing module %d.\n", module);
        status = VEK_FLASH_WRITE_FAILED;
    }
    if (merged != nullptr) VEK_FREE(merged);
    return status;
}

// Lets an entry point print a failure and return it in one expression. The text is used as a
// format with the status as its only argument, so it must hold exactly one conversion for it.
VEK_STATUS Logged(const char* text, VEK_STATUS status) {
    if (status != VEK_SUCCESS) VekMaskedDebugPrint(VARN_DEBUG_FLASH, text, status);
    return status;
}

// Every present module 1 to 26 of the image, each updated whole.
VEK_STATUS WriteProtectedImage(VEK_ADAPTER_HANDLE handle, bool q503, uint8_t* image, uint32_t length, uint32_t flags,
                               VEK_PROGRESS_CALLBACK progress) {
    // The supported modules are gathered first because the progress needs their number: with three
    // modules the callback gets 0, 33, 66 and 100. With none the loop does not run, and nothing is
    // divided by zero.
    VEK_FLASH_MODULE modules[kLastImageModule];
    uint32_t count = 0;
    for (VEK_FLASH_MODULE module = 1; module <= kLastImageModule; ++module) {
        if (VekIsFlashModuleSupported(handle, module)) modules[count++] = module;
    }
    if (progress != nullptr) progress(0);
    VEK_STATUS last = VEK_SUCCESS;
    for (uint32_t i = 0; i < count; ++i) {
        const VEK_FLASH_MODULE module = modules[i];
        // Flag 0x4 leaves the adapter's option ROM as it is. The module still counts as a step, so
        // the progress reaches 100.
        if (module == kOptionRom && (flags & 0x4) != 0) {
            if (progress != nullptr) progress(static_cast<uint8_t>((i + 1) * 100 / count));
            continue;
        }
        uint8_t* start = nullptr;
        uint32_t size = 0;
        VEK_STATUS status = VekGetModuleFromComboImage(handle, module, image, length, &start, &size);
        if (status == VEK_FLASH_REGION_EMPTY) {
            VekMaskedDebugPrint(VARN_DEBUG_FLASH, "Warning: Empty module pointer %x\n", module);
            // A Q502 keeps the empty status, but a later module that is written replaces it. It is
            // returned when the last module handled was empty, and _VekQ502WriteSharedFlashImageEx
            // accepts it as no error.
            last = q503 ? VEK_SUCCESS : status;
        } else if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(VARN_DEBUG_FLASH, "Error: Problem updating module %x\n", module);
            return q503 ? kModuleUpdateFailed + module : VEK_FLASH_IMAGE_BAD;
        } else {
            // The update goes through the adapter's function table, so it ends in the family's own
            // UpdateModule. An adapter without that slot fails at its first module that is
            // present. Modules already written stay written, as there is no way back from here.
            status = handle->Functions.UpdateFlashModule != nullptr
                         ? handle->Functions.UpdateFlashModule(handle, module, 0, start, size)
                         : VEK_NOT_IMPLEMENTED;
            if (status != VEK_SUCCESS) {
                VekMaskedDebugPrint(VARN_DEBUG_FLASH, "Error: Problem updating module %x\n", module);
                return kModuleUpdateFailed + module;
            }
            last = status;
        }
        if (progress != nullptr) progress(static_cast<uint8_t>((i + 1) * 100 / count));
    }
    return last;
}

// The image's shadow-RAM bank as words.
VEK_STATUS BankWords(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length, uint8_t** bank, uint16_t** words,
                     uint32_t* count) {
    // On success the caller owns the words and must release them with VEK_FREE, while bank still
    // points into the image. On failure there is nothing to free. A 0x4000 byte bank gives 0x2000
    // words.
    uint32_t size = 0;
    VEK_STATUS status = VekGetModuleFromComboImage(handle, kShadowRam, image, length, bank, &size);
    if (status != VEK_SUCCESS) return status;
    *count = size / 2;
    *words = static_cast<uint16_t*>(VEK_ALLOCATE(*count * sizeof(uint16_t)));
    if (*words == nullptr) return VEK_RESOURCE_ALLOCATION_FAILED;
    for (uint32_t i = 0; i < *count; ++i) (*words)[i] = ImageWord(*bank, i);
    return VEK_SUCCESS;
}

// The debug path writes the image as it stands, its NVM bank carrying the
// adapter's own words and a checksum that covers them.
VEK_STATUS PrepareDebugImage(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length) {
    // Changes the caller's image in place. _VekQ503DebugWriteFlashImage and
    // _VekQ503DebugVerifyFlash both call it, so that the verification compares with what was
    // really written and not with the words the image came with.
    uint8_t* bank = nullptr;
    uint16_t* words = nullptr;
    uint32_t count = 0;
    VEK_STATUS status = BankWords(handle, image, length, &bank, &words, &count);
    if (status != VEK_SUCCESS) return status;
    (void)_VekVarnPreserveImageWords(handle, words, count);
    varn_hw* hw = VarnHw(handle);
    // The checksum is taken after the adapter's words went in, because it has to cover them. A
    // negative result means it could not be computed, and the checksum word then stays as it is.
    const int32_t checksum = hw != nullptr ? varn_calc_checksum_Q503(hw, words, count) : -1;
    if (checksum >= 0 && count > VARN_EEPROM_CHECKSUM) words[VARN_EEPROM_CHECKSUM] = static_cast<uint16_t>(checksum);
    // Puts the words back low byte first, the reverse of what BankWords did when it read them.
    for (uint32_t i = 0; i < count; ++i) {
        bank[2 * i] = static_cast<uint8_t>(words[i]);
        bank[2 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
    }
    VEK_FREE(words);
    return VEK_SUCCESS;
}

// Bit 0x2 of the caller's flags decides on the preserving argument of the shared write. Whatever
// goes wrong there comes back as the one EEPROM write status.
VEK_STATUS WriteNvmPortion(VEK_ADAPTER_HANDLE handle, uint16_t* words, uint32_t count, uint32_t flags) {
    VekMaskedDebugPrint(kSharedTrace, "Writing EEPROM portion of shared flash image.\n");
    if (VekWriteSharedEepromImage(handle, words, count, (flags & 0x2) != 0, FALSE, nullptr) != VEK_SUCCESS) {
        VekMaskedDebugPrint(VARN_DEBUG_FLASH, "Error: Problem updating module %x\n", kShadowRam);
        return VEK_VARN_EEPROM_WRITE_FAILED;
    }
    return VEK_SUCCESS;
}

// One field of a module header: where it lies and what its checks print.
struct HeaderCheck {
    // The bit by which the caller of the validation asks for this check.
    uint32_t flag;
    uint32_t offset;
    // In bytes, and at most kPublicKeyBytes, since the running module's field is read into a
    // buffer of that size.
    uint32_t width;
    // Both texts are used as formats with the status first and the module number second, so the
    // order of their conversions must not change.
    const char* unreadable;
    const char* mismatch;
};

constexpr uint32_t kCheckSecurityRevision = 0x1;
// This bit has no row in the table below: the free area's size concerns the image as a whole and
// is checked once by CheckFpaSize, before the modules are gone through.
constexpr uint32_t kCheckFpaSize = 0x2;
constexpr uint32_t kPublicKeyBytes = 260;

// Offsets count from the start of a module's header. The rows are checked in this order for each
// module and the first failure ends the validation. The security revision is the exception to the
// byte comparison: it may be higher than the running one.
constexpr HeaderCheck kHeaderChecks[] = {
    {0x4, 60, 4, "ERROR 0x%X: Could not read LAD ModuleID for module %d\n",
     "ERROR 0x%X: LAD ModuleID for module %d do not match\n"},
    {0x8, 24, 4, "ERROR 0x%X: Could not read Module Size for module %d\n",
     "ERROR 0x%X: Module Size for module %d do not match\n"},
    {kCheckSecurityRevision, 40, 4, "ERROR 0x%X: Could not read module %d Security Revision\n",
     "ERROR 0x%X: Module %d has Security Revision lower than one in running NVM\n"},
    {0x10, 644, 2, "ERROR 0x%X: Could not read DeviceID for module %d\n",
     "ERROR 0x%X: Device ID for module %d do not match\n"},
    // The module's public key; the texts are the ones update tools match.
    {0x20, 128, kPublicKeyBytes, "ERROR 0x%X: Could not read module %d RSA Private Key\n",
     "ERROR 0x%X: RSA Private Key for module %d do not match\n"},
};

// Joins four bytes, lowest first, and reads them as signed: 02 00 00 00 is 2. An erased field of
// four FF bytes is -1, so any revision from 0 up counts as newer than it.
int32_t SignedValue(const uint8_t* bytes) {
    return static_cast<int32_t>(uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
                                uint32_t{bytes[3]} << 24);
}

// The size word follows the free area's pointer word, so with the pointer in 0x40 the image's word
// 0x41 is compared with the running NVM's. They must be equal, as four of the modules take their
// size from this word.
VEK_STATUS CheckFpaSize(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t size) {
    uint8_t* bank = nullptr;
    uint32_t bank_size = 0;
    VEK_STATUS status = VekGetModuleFromComboImage(handle, kShadowRam, image, size, &bank, &bank_size);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(VARN_DEBUG_FLASH, "ERROR 0x%X: Cannot get module %d from image\n", status, kShadowRam);
        return status;
    }
    uint16_t pointer = 0;
    status = VekGetFlashModulePointerOffset(handle, kFreeArea, &pointer);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(VARN_DEBUG_FLASH, "ERROR 0x%X: Cannot get FPA module %d pointer offset\n", status,
                            kFreeArea);
        return status;
    }
    uint16_t running = 0;
    status = VekReadEeprom16(handle, pointer + 1u, &running);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(VARN_DEBUG_FLASH, "ERROR 0x%X: Cannot get FPA module %d size\n", status, kFreeArea);
        return status;
    }
    // The image's word comes from the valid bank, whose size is far above word 0x41, so the read
    // stays inside it.
    if (ImageWord(bank, pointer + 1u) != running) {
        VekMaskedDebugPrint(VARN_DEBUG_FLASH, "ERROR 0x%X: FPA Module %d size mismatch\n", VEK_FLASH_IMAGE_BAD,
                            kFreeArea);
        return VEK_FLASH_IMAGE_BAD;
    }
    return VEK_SUCCESS;
}

}  // namespace

extern "C" {

// ---- Module map --------------------------------------------------------------------------

VEK_STATUS _VekQ502GetFlashModulePointer(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, void* word) {
    return PointerOf(handle, false, module, word);
}

VEK_STATUS _VekQ503GetFlashModulePointer(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, void* word) {
    return PointerOf(handle, true, module, word);
}

BOOLEAN _VekQ502IsFlashModuleSupported(VEK_ADAPTER_HANDLE, VEK_FLASH_MODULE module) {
    return module == kShadowRam || module == kOptionRom || module == kPhyImage || module == kFirmware ||
           module == kFreeArea;
}

BOOLEAN _VekQ503IsFlashModuleSupported(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module) {
    uint32_t offset = 0;
    // The option ROM counts as supported only while its pointer word can be read and is not
    // erased. This answer therefore costs an NVM access and may change after an update, unlike the
    // fixed list below.
    if (module == kOptionRom) return ModuleOffset(handle, true, module, &offset) == VEK_SUCCESS;
    return module == kShadowRam || module == kPhyImage || module == kModule12 || module == kFirmware ||
           module == kFreeArea;
}

BOOLEAN _VekQ504IsFlashModuleSupported(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module) {
    uint32_t offset = 0;
    if (module == kOptionRom) return ModuleOffset(handle, true, module, &offset) == VEK_SUCCESS;
    // Compared with the Q503, the PHY image and module 12 are gone and module 21 is new. The
    // option ROM depends on its pointer here too.
    return module == kShadowRam || module == kFirmware || module == kModule21 || module == kFreeArea;
}

VEK_STATUS _VekQ502GetFlashModuleOffset(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t* offset) {
    if (module != kShadowRam && module != kOptionRom && module != kPhyImage && module != kFirmware &&
        module != kFreeArea) {
        return VEK_INVALID_PARAMETER;
    }
    return ModuleOffset(handle, false, module, offset);
}

VEK_STATUS _VekQ503GetFlashModuleOffset(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t* offset) {
    return ModuleOffset(handle, true, module, offset);
}

VEK_STATUS _VekQ502GetFlashModuleSize(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t* size) {
    if (size == nullptr) return VEK_INVALID_PARAMETER;
    if (module == kShadowRam) {
        *size = 0x1000;
    } else if (module == kPhyImage || module == kFirmware || module == kFreeArea) {
        *size = kQ502LargeModule;
    } else if (module == kOptionRom) {
        uint32_t offset = 0;
        const VEK_STATUS status = ModuleOffset(handle, false, module, &offset);
        if (status != VEK_SUCCESS) return status;
        // The option ROM may run into the end of the chip and is then cut: on a 0x100000 byte chip
        // an offset of 0xC0000 leaves 0x40000 of the nominal 0x80000. An offset past the chip
        // gives size 0, and the call still succeeds.
        const uint32_t chip = handle->FlashInfo.FlashChipSize;
        *size = kQ502OptionRomSize;
        if (uint64_t{offset} + kQ502OptionRomSize > chip) {
            *size = chip > offset ? chip - offset : 0;
            VekMaskedDebugPrint(VARN_DEBUG_FLASH, "Warning! OROM size decreased to 0x%x", *size);
        }
    } else {
        return VEK_INVALID_PARAMETER;
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekQ503GetFlashModuleSize(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t* size) {
    if (size == nullptr) return VEK_INVALID_PARAMETER;
    if (module == kShadowRam) {
        *size = 0x4000;
    } else if (module == kModule12) {
        *size = 2048;
    } else if (module == kModule21) {
        *size = 8192;
    } else if (SharesFpaSize(module)) {
        // The size is read from the running NVM each time, so it follows any change an update
        // makes to that word.
        uint16_t word = 0;
        const VEK_STATUS status = VekReadEeprom16(handle, kFpaSizeWord, &word);
        if (status != VEK_SUCCESS) return status;
        return Q503SectorSize(word, "Shadow RAM FPA size corrupted!\n", size);
    } else {
        return VEK_INVALID_PARAMETER;
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekQ502GetFlashModuleSizeFromBuffer(VEK_ADAPTER_HANDLE, VEK_FLASH_MODULE module, uint8_t* image,
                                                uint32_t image_size, uint32_t* size) {
    if (size == nullptr || image == nullptr) return VEK_INVALID_PARAMETER;
    if (module == kShadowRam) {
        *size = 0x1000;
    } else if (module == kPhyImage || module == kFirmware || module == kFreeArea) {
        *size = kQ502LargeModule;
    } else if (module == kOptionRom) {
        // 0x2000 bytes are the two 4 KB banks that ImageBank looks at. The same cut as in the
        // flash follows, with the image's length in place of the chip's.
        const uint8_t* bank = image_size >= 0x2000 ? ImageBank(image, 4096) : nullptr;
        if (bank == nullptr) return VEK_FLASH_IMAGE_BAD;
        const uint32_t offset = PointerOffset(ImageWord(bank, PointerWordOf(false, kOptionRom)));
        *size = kQ502OptionRomSize;
        if (uint64_t{offset} + kQ502OptionRomSize > image_size) {
            *size = image_size > offset ? image_size - offset : 0;
            VekMaskedDebugPrint(VARN_DEBUG_FLASH, "Warning! OROM size decreased to 0x%x", *size);
        }
    } else {
        return VEK_INVALID_PARAMETER;
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekQ503GetFlashModuleSizeFromBuffer(VEK_ADAPTER_HANDLE, VEK_FLASH_MODULE module, uint8_t* image,
                                                uint32_t image_size, uint32_t* size) {
    if (size == nullptr || image == nullptr) return VEK_INVALID_PARAMETER;
    if (module == kShadowRam) {
        *size = 0x4000;
    } else if (module == kModule12) {
        *size = 2048;  // as in the flash: without it no Q503 image could be taken apart
    } else if (module == kModule21) {
        *size = 8192;
    } else if (SharesFpaSize(module)) {
        // The size word is the 66th word, so the image needs at least 132 bytes before it may be
        // read.
        if (image_size < 2 * (kFpaSizeWord + 1)) return VEK_FLASH_IMAGE_BAD;
        return Q503SectorSize(ImageWord(image, kFpaSizeWord), "Shadow RAM FPA size offset corrupted!\n", size);
    } else {
        return VEK_INVALID_PARAMETER;
    }
    return VEK_SUCCESS;
}

BOOLEAN _VekVarnIsFlashModuleSigned(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module) {
    VekMaskedDebugPrint(VARN_DEBUG_TRACE, "Entering function %s", "_VekVarnIsFlashModuleSigned");
    // An invalid handle or a module the adapter does not have gives the same answer as an unsigned
    // module, so FALSE alone does not show that the module exists.
    if (!VEK_HANDLE_VALID(handle) || !VekIsFlashModuleSupported(handle, module)) return FALSE;
    const VEK_MAC_TYPE code = handle->MacType;
    // The firmware is signed on each MAC but the Q502, the option ROM within the Q503 range, and
    // the PHY image on the plain Q503 alone.
    if (module == kFirmware) return code != VEK_MAC_VARN_Q502;
    if (module == kOptionRom) return IsQ503Mac(code);
    if (module == kPhyImage) return code == VEK_MAC_VARN_Q503;
    return FALSE;
}

VEK_STATUS _VekQ502GetFlashVerifyStartOffset(VEK_ADAPTER_HANDLE, uint8_t*, uint32_t, uint32_t* start_offset) {
    // The skip is added to what the caller already has there, so the variable must be set before
    // the call. From 0 the verification starts at 8192, behind the two NVM banks, whose words
    // differ from the image's after an update.
    if (start_offset == nullptr) return VEK_INVALID_PARAMETER;
    *start_offset += kQ502VerifySkip;
    return VEK_SUCCESS;
}

// ---- Modules of images, reading and updating -----------------------------------------------

VEK_STATUS _VekQ502GetModuleFromComboImage(VEK_ADAPTER_HANDLE handle, uint32_t module, uint8_t* image,
                                           uint32_t image_size, uint8_t** start, uint32_t* size) {
    return Logged("Error: _VekQ502GetModuleFromComboImage returned %x\n",
                  ComboModule(handle, false, module, image, image_size, start, size));
}

VEK_STATUS _VekQ503GetModuleFromComboImage(VEK_ADAPTER_HANDLE handle, uint32_t module, uint8_t* image,
                                           uint32_t image_size, uint8_t** start, uint32_t* size) {
    return Logged("Error: _VekQ503GetModuleFromComboImage returned %x\n",
                  ComboModule(handle, true, module, image, image_size, start, size));
}

VEK_STATUS _VekQ502ReadFlashModule(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t offset,
                                   uint8_t* buffer, uint32_t length) {
    return Logged("Error: _VekQ502ReadFlashModule returned %x\n",
                  ReadModule(handle, false, module, offset, buffer, length));
}

VEK_STATUS _VekQ503ReadFlashModule(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t offset,
                                   uint8_t* buffer, uint32_t length) {
    return Logged("Error: _VekQ503ReadFlashModule returned %x\n",
                  ReadModule(handle, true, module, offset, buffer, length));
}

VEK_STATUS _VekQ502WriteFlashModule(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint8_t* data,
                                    uint32_t length) {
    return Logged("Error: _VekQ502WriteFlashModule returned %x\n", WriteQ502Module(handle, module, data, length));
}

VEK_STATUS _VekQ503WriteFlashModule(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint8_t* data,
                                    uint32_t length) {
    return Logged("Error: _VekQ503WriteFlashModule returned %x\n", WriteQ503Module(handle, module, data, length));
}

VEK_STATUS _VekQ502UpdateFlashModule(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t offset,
                                     uint8_t* data, uint32_t length) {
    return Logged("Error: _VekQ502UpdateFlashModule returned %x\n",
                  UpdateModule(handle, false, module, offset, data, length));
}

VEK_STATUS _VekQ503UpdateFlashModule(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t offset,
                                     uint8_t* data, uint32_t length) {
    return Logged("Error: _VekQ503UpdateFlashModule returned %x\n",
                  UpdateModule(handle, true, module, offset, data, length));
}

// ---- The firmware's part in an update (Q503 family) ---------------------------------------

uint8_t _VekVarnGetHostIfModuleCode(VEK_FLASH_MODULE module) {
    // The firmware numbers the modules in its own way: 20 is its 1, 9 its 5. A module that gets
    // written through the free area needs its own case here, as this code is all the firmware is
    // told about what lies there.
    switch (module) {
        case kShadowRam: return 0xFF;
        case kOptionRom: return 0xFE;
        case kPhyImage: return 5;
        case kModule12: return 6;
        case kFirmware: return 1;
        case kModule21: return 4;
        default: return 0;
    }
}

// The firmware checks the module in the free area and takes it over; its own
// module it applies, and the update counter then moves on.
VEK_STATUS _VekVarnAuthenticateFlashModule(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module) {
    const uint8_t code = _VekVarnGetHostIfModuleCode(module);
    // The flash must be owned while the firmware works on it. Ownership is given back right after
    // the command and before the result is looked at, so a rejected module does not keep it.
    VEK_STATUS status = VekAcquireFlashOwnership(handle, TRUE);
    if (status != VEK_SUCCESS) return status;
    uint8_t bytes[8] = {};
    BeginCommand(bytes, kAuthenticateCommand, 1);
    // The one payload byte announced in the header: which module the free area now holds.
    bytes[4] = code;
    const bool sent = SendUpdateCommand(handle, bytes, sizeof(bytes), kAuthenticateTimeoutMs, true);
    (void)VekReleaseFlashOwnership(handle);
    // Byte 2 held the low byte of the length on the way out and holds the reply's status now. It
    // counts only if the command itself went through, which is why that is tested first.
    if (!sent || bytes[2] != VARN_COMMAND_STATUS_OK) {
        VekMaskedDebugPrint(VARN_DEBUG_FLASH, "Error authenticating module 0x%02x\n", code);
        return VEK_FIRMWARE_AUTHENTICATION_FAILED;
    }
    if (module != kFirmware) return VEK_SUCCESS;
    // The counter must be read before the apply command goes out. Read afterwards, it could
    // already show the new value, and the loop would wait in vain for a further step.
    const uint32_t first = ReadMac(handle, kUpdateCounter);
    uint8_t apply[4] = {};
    BeginCommand(apply, kApplyCommand, 0);
    // No reply is asked for, since the firmware is about to replace itself. The update counter
    // tells how it went.
    if (!SendUpdateCommand(handle, apply, sizeof(apply), 0, false)) return VEK_FIRMWARE_AUTHENTICATION_FAILED;
    for (uint32_t i = 0; i < kApplyPolls; ++i) {
        VekDelayMilliseconds(1);
        if (ReadMac(handle, kUpdateCounter) > first) {
            VekMaskedDebugPrint(VARN_DEBUG_FLASH, "Succesfully applied FW update\n");
            // The counter has moved, say from 7 to 8, but the caller goes on to write the NVM, so
            // the new firmware gets a second to settle first.
            VekDelayMilliseconds(kApplySettleMs);
            return VEK_SUCCESS;
        }
    }
    return VEK_FIRMWARE_AUTHENTICATION_TIMEOUT;
}

// Asks the firmware how strictly updates are to be handled. If it cannot be asked the answer is 1,
// which is not the waiving value 3, so the security revision check stays in force.
uint8_t _VekVarnReadUpdateBehavior(VEK_ADAPTER_HANDLE handle) {
    uint8_t bytes[8] = {};
    BeginCommand(bytes, kUpdateBehaviorCommand, 0);
    const bool sent = SendUpdateCommand(handle, bytes, sizeof(bytes), kBehaviorTimeoutMs, true);
    uint8_t status = 0;
    varn_hw* hw = VarnHw(handle);
    const bool answered = hw != nullptr && varn_get_hi_status(hw, &status) == VARN_SUCCESS;
    if (!sent || !answered) {
        VekMaskedDebugPrint(VARN_DEBUG_FLASH, "Unable to read Update Behavior 0x%02x\n", status);
        return 1;
    }
    return bytes[4];
}

// ---- Whole images ----------------------------------------------------------------------

VEK_STATUS _VekQ502WriteProtectedFlashImageEx(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length,
                                              uint32_t flags, VEK_PROGRESS_CALLBACK progress) {
    return Logged("Error: _VekQ502WriteProtectedFlashImageEx returned %x\n",
                  WriteProtectedImage(handle, false, image, length, flags, progress));
}

VEK_STATUS _VekQ503WriteProtectedFlashImageEx(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length,
                                              uint32_t flags, VEK_PROGRESS_CALLBACK progress) {
    return Logged("Error: _VekQ503WriteProtectedFlashImageEx returned %x\n",
                  WriteProtectedImage(handle, true, image, length, flags, progress));
}

VEK_STATUS _VekQ503WriteProtectedFlashImage(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length,
                                            VEK_PROGRESS_CALLBACK progress) {
    return _VekQ503WriteProtectedFlashImageEx(handle, image, length, 0, progress);
}

// The modules first, then the NVM bank with the adapter's words kept as the
// flags say. Without a readable firmware pointer the modules cannot be
// placed: the image is then written as a whole.
VEK_STATUS _VekQ502WriteSharedFlashImageEx(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length, uint32_t flags,
                                           VEK_PROGRESS_CALLBACK progress) {
    uint32_t offset = 0;
    // Only the status matters here, the offset is not used. Other errors than corrupted pointers
    // go on to the module path, which reports them itself.
    if (VekGetFlashModuleOffset(handle, kFirmware, &offset) == VEK_SHADOW_RAM_POINTERS_CORRUPTED) {
        return VekGenericWriteSharedFlashImage(handle, image, length, progress);
    }
    VEK_STATUS status = _VekQ502WriteProtectedFlashImageEx(handle, image, length, flags, progress);
    // An empty last module is no reason to leave out the NVM bank, so that status passes and is
    // then overwritten.
    if (status != VEK_SUCCESS && status != VEK_FLASH_REGION_EMPTY) return status;
    uint8_t* bank = nullptr;
    uint16_t* words = nullptr;
    uint32_t count = 0;
    status = BankWords(handle, image, length, &bank, &words, &count);
    if (status == VEK_FLASH_REGION_EMPTY) {
        VekMaskedDebugPrint(VARN_DEBUG_FLASH, "Warning: Empty module pointer %x\n", kShadowRam);
    } else if (status != VEK_SUCCESS && status != VEK_RESOURCE_ALLOCATION_FAILED) {
        VekMaskedDebugPrint(VARN_DEBUG_FLASH, "Error: Problem updating module %x\n", kShadowRam);
        status = VEK_FLASH_IMAGE_BAD;
    }
    // The words exist only if BankWords succeeded, so they are used and freed in this branch
    // alone.
    if (status == VEK_SUCCESS) {
        status = WriteNvmPortion(handle, words, count, flags);
        VEK_FREE(words);
    }
    return Logged("Error: _VekQ502WriteSharedFlashImageEx returned %x\n", status);
}

VEK_STATUS _VekQ503WriteSharedFlashImageEx(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length, uint32_t flags,
                                           VEK_PROGRESS_CALLBACK progress) {
    VEK_STATUS status = VEK_SUCCESS;
    // The checks run before anything is written, so a rejected image leaves the flash untouched.
    // All flag bits are set, which asks for every header check and the free area's size. Flag 0x20
    // or another programming mode skips them.
    if (VekGetFlashProgrammingMode(handle) == 0 && (flags & 0x20) == 0) {
        status = VekValidateImageForUpdate(handle, 0xFFFFFFFFu, image, length);
    }
    // Null until BankWords allocates them, so the single release at the end works for each way
    // through. All steps below hang on status, and none of them returns early.
    uint8_t* bank = nullptr;
    uint16_t* words = nullptr;
    uint32_t count = 0;
    if (status == VEK_SUCCESS) {
        status = BankWords(handle, image, length, &bank, &words, &count);
        if (status != VEK_SUCCESS && status != VEK_RESOURCE_ALLOCATION_FAILED) {
            VekMaskedDebugPrint(VARN_DEBUG_FLASH, "Error: Problem updating module %x\n", kShadowRam);
        }
    }
    // The free area's place and size stay the running NVM's until the modules
    // are in, and are read again afterwards: the firmware may have moved it.
    auto keep_free_area = [&]() {
        for (uint32_t word = kQ503FpaPointerWord; word <= kFpaSizeWord && word < count; ++word) {
            (void)VekReadEeprom16(handle, word, &words[word]);
        }
    };
    if (status == VEK_SUCCESS) {
        // WriteQ503Module finds its target through this pointer word. If the image's own value
        // were written here, the modules would follow it to a place that need not be free in the
        // running flash.
        keep_free_area();
        status = WriteNvmPortion(handle, words, count, flags);
    }
    if (status == VEK_SUCCESS) status = _VekQ503WriteProtectedFlashImageEx(handle, image, length, flags, progress);
    if (status == VEK_SUCCESS) {
        keep_free_area();
        // The second write brings the image's words back over what the firmware changed while it
        // took over the modules, now with the free area where it really is.
        status = WriteNvmPortion(handle, words, count, flags);
    }
    if (words != nullptr) VEK_FREE(words);
    return Logged("Error: _VekQ503WriteSharedFlashImageEx returned %x\n", status);
}

VEK_STATUS _VekQ503PrepareDebugImage(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length) {
    return PrepareDebugImage(handle, image, length);
}

VEK_STATUS _VekQ503DebugWriteFlashImage(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length,
                                        VEK_PROGRESS_CALLBACK progress) {
    const VEK_STATUS status = PrepareDebugImage(handle, image, length);
    if (status != VEK_SUCCESS) return status;
    return VekGenericWriteFlashImage(handle, image, length, progress);
}

VEK_STATUS _VekQ503DebugVerifyFlash(VEK_ADAPTER_HANDLE handle, uint32_t skip, uint8_t* image, uint32_t image_size,
                                    uint32_t* mismatch_offset, VEK_PROGRESS_CALLBACK progress) {
    // The adapter's words are merged into the image again before comparing. Without this, its own
    // address words and the checksum would show up as mismatches.
    const VEK_STATUS status = PrepareDebugImage(handle, image, image_size);
    if (status != VEK_SUCCESS) return status;
    return _VekVerifyFlash(handle, skip, image, image_size, mismatch_offset, progress);
}

// Compares the image's module headers with the running modules' before an
// update: identity, size, device, public key, and that the security
// revision does not go back.
VEK_STATUS _VekQ503ValidateImageForUpdate(VEK_ADAPTER_HANDLE handle, uint32_t flags, uint8_t* image, uint32_t size) {
    VekMaskedDebugPrint(VARN_DEBUG_TRACE, "Entering %s\n", "_VekQ503ValidateImageForUpdate");
    if (image == nullptr) return VEK_INVALID_PARAMETER;
    VEK_STATUS status = VEK_SUCCESS;
    // Done once and first, because it needs no module header and decides whether the image fits
    // this flash layout at all.
    if ((flags & kCheckFpaSize) != 0) {
        status = CheckFpaSize(handle, image, size);
        if (status != VEK_SUCCESS) return status;
    }
    bool behavior_known = false;
    uint8_t behavior = 0;
    for (VEK_FLASH_MODULE module = 1; module <= kLastImageModule; ++module) {
        // Module 21 has no place that ModuleOffset would give, so there is no running copy to
        // compare with.
        if (module == kModule21 || !VekIsFlashModuleSupported(handle, module)) continue;
        uint8_t* start = nullptr;
        uint32_t module_size = 0;
        status = VekGetModuleFromComboImage(handle, module, image, size, &start, &module_size);
        // A module the image does not bring is not going to be changed, so there is nothing to
        // check.
        if (status == VEK_FLASH_REGION_EMPTY) continue;
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(VARN_DEBUG_FLASH, "ERROR 0x%X: Cannot get module %d from image\n", status, module);
            return status;
        }
        uint32_t header = 0;
        uint32_t running_header = 0;
        // Other modules have their header at the start, offset 0. For the option ROM each copy is
        // measured from its own end, as the two may differ in size: 0x80000 bytes put the header
        // at 0x80000 - 660 = 0x7FD6C.
        if (module == kOptionRom) {
            uint32_t running_size = 0;
            status = VekGetFlashModuleSize(handle, module, &running_size);
            if (status != VEK_SUCCESS) return status;
            header = module_size - kOptionRomHeaderFromEnd;
            running_header = running_size - kOptionRomHeaderFromEnd;
        }
        for (const HeaderCheck& check : kHeaderChecks) {
            if ((flags & check.flag) == 0) continue;
            uint8_t running[kPublicKeyBytes];
            std::memset(running, 0xFF, sizeof(running));
            status = VekReadFlashModule(handle, module, running_header + check.offset, running, check.width);
            if (status != VEK_SUCCESS) {
                VekMaskedDebugPrint(VARN_DEBUG_FLASH, check.unreadable, status, module);
                return status;
            }
            const uint8_t* given = start + header + check.offset;
            if (check.flag == kCheckSecurityRevision) {
                // The firmware is asked once per validation at most, and only if a security
                // revision is really compared, because the command can take seconds to time out.
                if (!behavior_known) {
                    behavior = _VekVarnReadUpdateBehavior(handle);
                    behavior_known = true;
                }
                // With revision 3 running, an image with 2 is refused, while 3 or 4 passes. Only
                // the waiving behavior lets the 2 through.
                if (SignedValue(given) < SignedValue(running) && behavior != kWaiveSecurityRevision) {
                    VekMaskedDebugPrint(VARN_DEBUG_FLASH, check.mismatch, kLowerSecurityRevision, module);
                    return kLowerSecurityRevision;
                }
            } else if (std::memcmp(given, running, check.width) != 0) {
                VekMaskedDebugPrint(VARN_DEBUG_FLASH, check.mismatch, VEK_FLASH_IMAGE_BAD, module);
                return VEK_FLASH_IMAGE_BAD;
            }
        }
    }
    return VEK_SUCCESS;
}

// ---- Firmware information ------------------------------------------------------------------

VEK_STATUS _VekVarnGetFirmwareRecoveryMode(VEK_ADAPTER_HANDLE handle, uint32_t* mode) {
    if (mode == nullptr) return VEK_INVALID_PARAMETER;
    *mode = 0;
    // The mode is the only sign of recovery: the call succeeds either way, so callers must look at
    // the value, which is 0 in normal operation and 4 in recovery.
    if ((ReadMac(handle, RegisterOffset(handle, VARN_FWSM)) & kRecoveryMode) != 0) {
        *mode = 4;
        VekMaskedDebugPrint(kRecoveryTrace, "WARNING: Firmware is in recovery mode NVM");
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekQ503GetFirmwareVersion(VEK_ADAPTER_HANDLE handle, char* text) {
    if (text == nullptr) return VEK_INVALID_PARAMETER;
    // In this programming mode there is no flash to read, so the call ends before it touches the
    // NVM.
    if (VekGetFlashProgrammingMode(handle) == 2) {
        VekMaskedDebugPrint(kVersionTrace, "Flash not present");
        return VEK_VARN_FLASH_DOES_NOT_EXIST;
    }
    uint32_t offset = 0;
    VEK_STATUS status = VekGetFlashModuleOffset(handle, kFirmware, &offset);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kVersionTrace, "Error reading EEPROM");
        return status;
    }
    uint16_t revision = 0;
    status = VekReadFlash16(handle, offset + kFirmwareRevisionByte, &revision);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(VARN_DEBUG_VERSION_FLASH, "Error reading FLASH");
        return status;
    }
    // The high byte is the major number and the low byte the minor one: 0x0102 becomes REV:1.2.
    // The caller's buffer must hold VARN_VERSION_TEXT_BYTES.
    VekPrintStringFormatted(text, VARN_VERSION_TEXT_BYTES, "REV:%d.%d", revision >> 8, revision & 0xFF);
    return VEK_SUCCESS;
}

// The PHY loads its image again: the MAC's reload pulse, then the PHY's own
// restart of its microcontroller.
VEK_STATUS _VekQ502ReloadPhyImage(VEK_ADAPTER_HANDLE handle) {
    const uint32_t reload = RegisterOffset(handle, VARN_FACTPS_ENTRY_3);
    // The bit is set and then cleared to make the pulse. The register is read again before each
    // write so that its other bits keep their values.
    VekWriteMacRegister32(handle, reload, ReadMac(handle, reload) | kPhyReload);
    VekWriteMacRegister32(handle, reload, ReadMac(handle, reload) & ~kPhyReload);
    uint16_t value = 0;
    // A PHY register that cannot be read is left alone rather than written with a made-up value.
    // The errors are not reported, and the reload returns success in any case.
    if (VekReadPhyRegister16Ex(handle, 30, 0xC474, &value) == VEK_SUCCESS) {
        (void)VekWritePhyRegister16Ex(handle, 30, 0xC474, static_cast<uint16_t>(value & ~1u));
    }
    if (VekReadPhyRegister16Ex(handle, 30, 0xC442, &value) == VEK_SUCCESS) {
        (void)VekWritePhyRegister16Ex(handle, 30, 0xC442, static_cast<uint16_t>(value | 1u));
    }
    // The PHY is not usable while it loads, so the caller is held for a second before it may go on
    // to use it.
    VekDelayMilliseconds(kPhyReloadSettleMs);
    return VEK_SUCCESS;
}

}  // extern "C"

namespace varn {
namespace {

// The module layout: the Q502's, or from the Q503 on the Q503's.
enum ModuleLayout : uint32_t { kNoModuleLayout, kQ502Modules, kQ503Modules };
// A code below the Q502 gets no layout and so matches none of the layout rows. The Q502 is tested
// first, and what lies above it takes the Q503's layout.
uint32_t ModuleLayoutOf(const SlotFacts& f) {
    if (IsQ502(f)) return kQ502Modules;
    return AboveQ502(f) ? kQ503Modules : kNoModuleLayout;
}
// These are the MACs that have a PHY image among their modules: the Q504's list of supported
// modules leaves it out.
bool ReloadsPhyImage(const SlotFacts& f) { return IsQ502(f) || f.code == VEK_MAC_VARN_Q503; }

// The module and update slots of the Q502 and of every code above it; the
// Q503 family's others come when its firmware serves the flash.
constexpr SlotRow kModuleSlotRows[] = {
    {VEK_SLOT(WriteSharedFlashImageEx, _VekQ502WriteSharedFlashImageEx), Is(ModuleLayoutOf, kQ502Modules)},
    {VEK_SLOT(IsFlashModuleSupported, _VekQ502IsFlashModuleSupported), Is(ModuleLayoutOf, kQ502Modules)},
    {VEK_SLOT(IsFlashModuleSigned, _VekVarnIsFlashModuleSigned), Is(ModuleLayoutOf, kQ502Modules)},
    {VEK_SLOT(GetFlashModuleSize, _VekQ502GetFlashModuleSize), Is(ModuleLayoutOf, kQ502Modules)},
    {VEK_SLOT(GetFlashModuleSizeFromBuffer, _VekQ502GetFlashModuleSizeFromBuffer), Is(ModuleLayoutOf, kQ502Modules)},
    {VEK_SLOT(GetModuleFromComboImage, _VekQ502GetModuleFromComboImage), Is(ModuleLayoutOf, kQ502Modules)},
    {VEK_SLOT(GetFlashModulePointerOffset, _VekQ502GetFlashModulePointer), Is(ModuleLayoutOf, kQ502Modules)},
    {VEK_SLOT(GetFlashModuleOffset, _VekQ502GetFlashModuleOffset), Is(ModuleLayoutOf, kQ502Modules)},
    {VEK_SLOT(ReadFlashModule, _VekQ502ReadFlashModule), Is(ModuleLayoutOf, kQ502Modules)},
    {VEK_SLOT(UpdateFlashModule, _VekQ502UpdateFlashModule), Is(ModuleLayoutOf, kQ502Modules)},
    {VEK_SLOT(GetFlashVerifyStartOffset, _VekQ502GetFlashVerifyStartOffset), Is(ModuleLayoutOf, kQ502Modules)},
    {VEK_SLOT(GetModuleFromComboImage, _VekQ503GetModuleFromComboImage), Is(ModuleLayoutOf, kQ503Modules)},
    {VEK_SLOT(GetFirmwareVersion, _VekQ503GetFirmwareVersion), Is(ModuleLayoutOf, kQ503Modules)},
    {VEK_SLOT(GetFirmwareRecoveryMode, _VekVarnGetFirmwareRecoveryMode), Is(ModuleLayoutOf, kQ503Modules)},
    {VEK_SLOT(ReloadPhyImage, _VekQ502ReloadPhyImage), If(ReloadsPhyImage)},
};
static_assert(vek_slot_rows::Sound(kModuleSlotRows));

// Chooses between the two lists of supported modules: the plain Q503 has its own, and any other
// code in this table gets the Q504's.
bool IsQ503(const FirmwareFlashFacts& f) { return f.code == VEK_MAC_VARN_Q503; }

// Around the firmware (the debug path) the image is written and verified
// whole; else the firmware takes it as a protected update.
constexpr vek_slot_rows::Row<FirmwareFlashFacts> kFirmwareModuleSlotRows[] = {
    {VEK_SLOT(GetFlashModuleSizeFromBuffer, _VekQ503GetFlashModuleSizeFromBuffer)},
    {VEK_SLOT(IsFlashModuleSupported, _VekQ503IsFlashModuleSupported), If(IsQ503)},
    {VEK_SLOT(IsFlashModuleSupported, _VekQ504IsFlashModuleSupported), Unless(IsQ503)},
    {VEK_SLOT(GetFlashModuleSize, _VekQ503GetFlashModuleSize)},
    {VEK_SLOT(GetFlashModulePointerOffset, _VekQ503GetFlashModulePointer)},
    {VEK_SLOT(GetFlashModuleOffset, _VekQ503GetFlashModuleOffset)},
    {VEK_SLOT(IsFlashModuleSigned, _VekVarnIsFlashModuleSigned)},
    {VEK_SLOT(WriteFlashImage, _VekQ503DebugWriteFlashImage), If(AroundTheFirmware)},
    {VEK_SLOT(WriteFlashImage, _VekQ503WriteProtectedFlashImage), Unless(AroundTheFirmware)},
    {VEK_SLOT(VerifyFlash, _VekQ503DebugVerifyFlash), If(AroundTheFirmware)},
    {VEK_SLOT(VerifyFlash, _VekVerifyFlash), Unless(AroundTheFirmware)},
    {VEK_SLOT(WriteSharedFlashImageEx, _VekQ503WriteSharedFlashImageEx)},
    {VEK_SLOT(ValidateImageForUpdate, _VekQ503ValidateImageForUpdate)},
    {VEK_SLOT(ReadFlashModule, _VekQ503ReadFlashModule)},
    {VEK_SLOT(UpdateFlashModule, _VekQ503UpdateFlashModule)},
};
static_assert(vek_slot_rows::Sound(kFirmwareModuleSlotRows));

}  // namespace
}  // namespace varn

// For the Q503 family this sets only the slots that do not depend on who serves the flash, such as
// taking modules out of images. Their sizes, offsets and updates come from
// _VekQ503FillModuleSlots.
void _VekVarnFillModuleSlots(VEK_ADAPTER_HANDLE handle, const varn::SlotFacts& facts) {
    vek_slot_rows::Fill(varn::kModuleSlotRows, facts, handle->Functions);
}

// Taking a Q503 image apart needs both fills: GetModuleFromComboImage comes from the other table,
// while the size and support slots for this family come from this one.
void _VekQ503FillModuleSlots(VEK_ADAPTER_HANDLE handle, const varn::FirmwareFlashFacts& facts) {
    vek_slot_rows::Fill(varn::kFirmwareModuleSlotRows, facts, handle->Functions);
}
