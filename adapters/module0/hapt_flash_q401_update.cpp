// Writing the Q401/Q406 flash: the whole-flash erase (FLSW first, then the
// serial pins), whole images, single modules, and combined images written
// module by module. New firmware never overwrites the running one: it is
// staged in the free provisioning area, and the part authenticates it
// before it takes over; the station address is kept across the update.
#include <algorithm>
#include <cstring>
#include <vector>

#include "hapt_flash.h"
#include "hapt_i.h"
#include "vek_device.h"
#include "vek_flash.h"
#include "vek_os.h"

namespace {

using hapt::kFlashTrace;
using hapt::kFlashFailureTrace;

using hapt::EECD;
// Register offsets, read and written through VekHaptReadRegister and VekHaptWriteRegister; EECD
// comes from the shared namespace instead.
constexpr uint32_t FWSM = 0x5B54;
constexpr uint32_t kFlswControl = 0x12044;
constexpr uint32_t kAuthentication = 0x12108;

// WriteFirmware refuses to start while this EECD bit is clear, because a clear bit means an
// earlier flash update is still running.
constexpr uint32_t kEecdUpdateDone = 1u << 26;
constexpr uint32_t kFwsmValid = 1u << 15;
// EraseWithFlsw clears this bit before its last erase attempt and leaves the other bits of the
// register as they were.
constexpr uint32_t kFlswControlBit19 = 1u << 19;
// Start is set by the driver; rejected and done are read back. Rejected is looked at only once
// done is set, so a value with rejected alone still counts as waiting.
constexpr uint32_t kAuthStart = 1u << 31;
constexpr uint32_t kAuthRejected = 1u << 30;
constexpr uint32_t kAuthDone = 1u << 29;
constexpr uint32_t kEraseDevice = 0x03000000u;
constexpr uint32_t kAuthPollMs = 200;
// The limit covers the polling loop only. One more poll interval passes before the loop begins, so
// the longest wait is about 200 + 5000 = 5200 ms.
constexpr uint32_t kAuthLimitMs = 5000;

// Caller flags, combined by OR. The erased flag matters only to the whole-image write and the
// option-ROM flag only to the shared-image write, while the MAC flag is read by both.
constexpr uint32_t kFlagErased = 1u << 0;
constexpr uint32_t kFlagNoMacPreservation = 1u << 1;
constexpr uint32_t kFlagKeepOptionRom = 1u << 2;

using hapt::kModuleShadowRam;
using hapt::kModuleOptionRom;
using hapt::kModuleFirmware;
using hapt::kModuleFreeArea;
using hapt::kWordFreeAreaPointer;
using hapt::kWordFreeAreaSize;
// This is an index in 16-bit words, so the value sits at bytes 0x52 and 0x53 of the firmware
// module.
constexpr uint32_t kFirmwareExtraWord = 0x29;

// The callback is optional; callers may pass null and get no reports.
void Progress(VEK_PROGRESS_CALLBACK progress, uint8_t percent) {
    if (progress != nullptr) progress(percent);
}

// One erase-device command: its status, or a time-out.
VEK_STATUS EraseDevice(VEK_ADAPTER_HANDLE handle, bool* timed_out) {
    *timed_out = false;
    // A command that is not accepted leaves timed_out false. EraseWithFlsw relies on that to tell
    // a refused command, which it does not repeat, from one that started and did not finish well.
    if (_VekFlswIssueCommand(handle, kEraseDevice, 0) != VEK_SUCCESS) {
        VekMaskedDebugPrint(kFlashTrace, "Command not valid!\n");
        return VEK_FLASH_WRITE_FAILED;
    }
    BOOLEAN error = FALSE;
    // An error flagged by the hardware is reported in the same way as a wait that ran out, so
    // timed_out covers both and both qualify for the retry.
    if (_VekFlswWaitForCompletion(handle, &error) != VEK_SUCCESS || error) {
        *timed_out = true;
        return VEK_TIMEOUT;
    }
    return VEK_SUCCESS;
}

// Makes up to two attempts. With valid firmware it waits for the FLSW to be idle and erases; if
// that times out, or if the firmware is not valid to begin with, it clears bit 19 of the control
// register and erases once more. Any failure returned here sends _VekQ401EraseFlashImage on to the
// serial pins.
VEK_STATUS EraseWithFlsw(VEK_ADAPTER_HANDLE handle) {
    bool timed_out = false;
    if ((VekHaptReadRegister(handle, FWSM) & kFwsmValid) != 0) {
        // No erase has been issued yet, so a busy FLSW ends the attempt here without touching the
        // control register.
        if (_VekFlswWaitForCompletion(handle, nullptr) != VEK_SUCCESS) {
            VekMaskedDebugPrint(kFlashTrace, "Flash not ready!\n");
            return VEK_TIMEOUT;
        }
        if (EraseDevice(handle, &timed_out) == VEK_SUCCESS) {
            VekMaskedDebugPrint(kFlashTrace, "Flash erased successfully.\n");
            return VEK_SUCCESS;
        }
        // Only a time-out or a flagged error goes on to the second attempt; a refused command is
        // returned at once.
        if (!timed_out) return VEK_FLASH_WRITE_FAILED;
        VekMaskedDebugPrint(kFlashTrace, "Flash erase timed out Retrying.\n");
    } else {
        VekMaskedDebugPrint(kFlashTrace, "Firmware is corrupted!.\n");
    }
    // Both the time-out path and the invalid-firmware path arrive here. The read-modify-write
    // changes bit 19 alone.
    VekHaptWriteRegister(handle, kFlswControl, VekHaptReadRegister(handle, kFlswControl) & ~kFlswControlBit19);
    const VEK_STATUS status = EraseDevice(handle, &timed_out);
    if (timed_out) VekMaskedDebugPrint(kFlashTrace, "Flash erase timed out.\n");
    return status;
}

// Passes the status through unchanged, so that each return of _VekQ401WriteFlashModule can be
// wrapped in it and failures are logged in one place.
VEK_STATUS LogModuleWrite(VEK_STATUS status) {
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kFlashTrace, "Error: _VekQ401WriteFlashModule returned %x\n", status);
    }
    return status;
}

// Firmware goes to the free area; the part is then told to authenticate it.
VEK_STATUS WriteFirmware(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t* data, uint32_t length) {
    VekMaskedDebugPrint(kFlashTrace, "Upgrading EMP Image - redirecting writes to 1st free area\n");
    // Done must still be set from the previous authentication. If it is clear, an earlier image
    // has not been taken over yet, and writing the free area now could overwrite it.
    if ((VekHaptReadRegister(handle, kAuthentication) & kAuthDone) == 0) {
        VekMaskedDebugPrint(kFlashTrace, "Previous FW update not succeeded.\n");
        return VEK_PREVIOUS_FIRMWARE_UPDATE_PENDING;
    }
    VekMaskedDebugPrint(kFlashTrace, "Previous FW update succeeded.\n");
    // A flash update still running would be overtaken by the new firmware.
    if ((VekHaptReadRegister(handle, EECD) & kEecdUpdateDone) == 0) {
        VekMaskedDebugPrint(kFlashTrace, "Previous EEPROM dump not succeeded.\n");
        return VEK_FLASH_BUSY;
    }
    VekMaskedDebugPrint(kFlashTrace, "Previous EEPROM dump succeeded.\n");
    VekMaskedDebugPrint(kFlashTrace, "Storing current MAC address.\n");
    // The address is read before the first write, so a failed read returns with the flash
    // unchanged. It stays in this local buffer until the new firmware has been accepted.
    uint8_t mac[6] = {};
    VEK_STATUS status = VekReadMacAddressFromEeprom(handle, 0, mac);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kFlashTrace, "Error: Cannot read MAC address!\n");
        return status;
    }
    VekMaskedDebugPrint(kFlashTrace, "Writing new image to free area\n");
    // The offset is an absolute flash address. UpdateModule passes the start of the free area
    // here, not that of the running firmware.
    status = VekWriteFlashRegion(handle, data, length, offset, nullptr);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kFlashTrace, "Writing flash region failed.\n");
        return status;
    }
    VekMaskedDebugPrint(kFlashTrace, "Triggering the update\n");
    // Done is cleared in the same write that sets start. Otherwise the loop below would find the
    // bit left by the previous update, which was required above, and take it for the new result.
    VekHaptWriteRegister(handle, kAuthentication,
                         (VekHaptReadRegister(handle, kAuthentication) | kAuthStart) & ~kAuthDone);
    VekDelayMilliseconds(kAuthPollMs);
    VekMaskedDebugPrint(kFlashTrace, "Waiting for authentication\n");
    // The register is read before the limit is tested, so the last read still counts. With 200 ms
    // steps and a 5000 ms limit, waited runs 0, 200, ... 5000, which gives at most 26 reads.
    for (uint32_t waited = 0;; waited += kAuthPollMs) {
        const uint32_t value = VekHaptReadRegister(handle, kAuthentication);
        if ((value & kAuthDone) != 0) {
            VekMaskedDebugPrint(kFlashTrace, "FW Image authentication finished.\n");
            if ((value & kAuthRejected) != 0) {
                VekMaskedDebugPrint(kFlashTrace, "Bad FW image!\n");
                return VEK_FIRMWARE_AUTHENTICATION_FAILED;
            }
            break;
        }
        if (waited >= kAuthLimitMs) {
            VekMaskedDebugPrint(kFlashTrace, "FW authentication timeout.\n");
            return VEK_FIRMWARE_AUTHENTICATION_TIMEOUT;
        }
        VekDelayMilliseconds(kAuthPollMs);
    }
    VekMaskedDebugPrint(kFlashTrace, "FW image authenticated.\n");
    VekMaskedDebugPrint(kFlashTrace, "Reverting MAC Address\n");
    status = VekWriteMacAddressToEeprom(handle, 0, mac);
    // Writing the address changes EEPROM contents, so the checksum and CRCs are brought up to date
    // afterwards, and only if the address was written. The caller gets the status of whichever
    // step ran last.
    if (status == VEK_SUCCESS) status = VekUpdateEepromChecksumAndCrcs(handle);
    return status;
}

using OffsetOperation = VEK_STATUS (*)(VEK_ADAPTER_HANDLE, VEK_FLASH_MODULE, uint32_t*);

// Data at `offset` inside a module: merged into the module's present
// contents, and the whole merged buffer written from the module's start so
// the data land where they were asked to.
VEK_STATUS UpdateModule(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t offset, uint8_t* data,
                        uint32_t length, OffsetOperation module_offset) {
    if (!VekIsFlashModuleSupported(handle, module)) {
        VekMaskedDebugPrint(kFlashTrace, "Error: Flash module not supported.\n");
        return VEK_INVALID_PARAMETER;
    }
    if (data == nullptr) return VEK_INVALID_PARAMETER;
    std::vector<uint8_t> buffer;
    // Data for the start of the module are written as they are: nothing is read back, and the
    // write covers exactly length bytes, even if the module is larger.
    if (offset == 0) {
        buffer.assign(data, data + length);
    } else {
        uint32_t size = 0;
        VEK_STATUS status = VekGetFlashModuleSize(handle, module, &size);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kFlashTrace, "Error reading module size.\n");
            return status;
        }
        if (offset >= length) {
            VekMaskedDebugPrint(kFlashTrace, "Error: Requested Offset is bigger than BufferSize.\n");
            return VEK_INVALID_PARAMETER;
        }
        // The buffer must hold both the whole present module and the end of the new data. Bytes
        // that neither one covers stay 0xFF, the erased state of flash. With size 0x1000, offset
        // 0x1800 and length 0x2000 the buffer is 0x3800 bytes, and 0x1000 to 0x17FF keep the fill.
        buffer.assign(std::max(offset + length, size), 0xFF);
        status = VekReadFlashModule(handle, module, 0, buffer.data(), size);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kFlashTrace, "Error reading module %d.\n", module);
            return status;
        }
        // The copy has to follow the read, which would otherwise put the old contents back over
        // the new data.
        std::memcpy(buffer.data() + offset, data, length);
    }
    uint32_t flash_offset = 0;
    // For firmware the offset looked up is that of the free area, which is what keeps the running
    // copy from being overwritten. The module number passed to the write below remains the
    // firmware's, so that it takes the authentication path.
    VEK_STATUS status =
        module_offset(handle, module == kModuleFirmware ? kModuleFreeArea : module, &flash_offset);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kFlashTrace, "Could not get flash module offset.\n");
        return status;
    }
    uint32_t count = static_cast<uint32_t>(buffer.size());
    status = _VekQ401WriteFlashModule(handle, module, flash_offset, buffer.data(), &count);
    if (status != VEK_SUCCESS) VekMaskedDebugPrint(kFlashTrace, "Error writing module %d.\n", module);
    return status;
}

// The format must contain exactly one conversion for the status, such as %x. It is used on failure
// only, and the status is returned unchanged.
VEK_STATUS LogUpdate(const char* format, VEK_STATUS status) {
    if (status != VEK_SUCCESS) VekMaskedDebugPrint(kFlashTrace, format, status);
    return status;
}

// Unlike LogUpdate, this prints the module number and not the status, and it prints even when the
// status is a success. The message needs one conversion for the module.
VEK_STATUS Problem(const char* message, uint32_t module, VEK_STATUS status) {
    VekMaskedDebugPrint(kFlashTrace, message, module);
    return status;
}

// The message is printed through %s, so a percent sign in it is not taken as a conversion.
VEK_STATUS Say(const char* message, VEK_STATUS status) {
    VekMaskedDebugPrint(kFlashTrace, "%s", message);
    return status;
}

using ComboOperation = VEK_STATUS (*)(VEK_ADAPTER_HANDLE, uint32_t, uint8_t*, uint32_t, uint8_t**, uint32_t*);
using UpdateOperation = VEK_STATUS (*)(VEK_ADAPTER_HANDLE, VEK_FLASH_MODULE, uint32_t, uint8_t*, uint32_t);
using ImageOffsetOperation = VEK_STATUS (*)(VEK_ADAPTER_HANDLE, VEK_FLASH_MODULE, uint8_t*, uint32_t, uint32_t*);

using SharedImageOperation = VEK_STATUS (*)(VEK_ADAPTER_HANDLE, uint8_t*, uint32_t, uint32_t, VEK_PROGRESS_CALLBACK);

// What differs between the two parts in a shared-image write. WriteSharedModules, PlaceFirmware
// and WriteSharedImage are written once and reach the part through these pointers, so a further
// part needs its own table and exported entry points.
struct Part {
    // When false, the option ROM is neither looked up in the image nor written, and
    // kFlagKeepOptionRom has no effect.
    bool option_rom;
    ComboOperation combo;
    UpdateOperation update;
    ImageOffsetOperation image_offset;
    SharedImageOperation first_stage;  // the part's own module stage of a shared-image write
};

constexpr Part kQ401 = {true, _VekQ401GetModuleFromComboImage, _VekQ401UpdateFlashModule,
                        _VekQ401GetFlashModuleOffsetFromBuffer, _VekQ401WriteSharedFlashModules};
constexpr Part kQ406 = {false, _VekQ406GetModuleFromComboImage, _VekQ406UpdateFlashModule,
                        _VekQ406GetFlashModuleOffsetFromBuffer, _VekQ406WriteSharedFlashModules};

// The new firmware's place: the lower of the image's firmware and free
// area, unless the running firmware lies there; then behind both.
VEK_STATUS PlaceFirmware(VEK_ADAPTER_HANDLE handle, const Part& part, uint8_t* image, uint32_t length,
                         const uint8_t* firmware, uint32_t size, uint32_t* place, uint32_t* lower) {
    // This is where the running firmware lies in the flash, whereas the two offsets below come
    // from the image and describe the layout it was built with.
    uint32_t current = 0;
    VEK_STATUS status = VekGetFlashModuleOffset(handle, kModuleFirmware, &current);
    if (status != VEK_SUCCESS) return Say("Could not get flash module offset.\n", status);
    uint32_t image_firmware = 0;
    uint32_t image_free = 0;
    status = part.image_offset(handle, kModuleFirmware, image, length, &image_firmware);
    if (status == VEK_SUCCESS) status = part.image_offset(handle, kModuleFreeArea, image, length, &image_free);
    if (status != VEK_SUCCESS) return Say("Could not get flash module offset from buffer.\n", status);
    *lower = std::min(image_firmware, image_free);
    *place = *lower;
    // The subtraction is unsigned. With lower 0x40000 and size 0x80000, a running firmware at
    // 0xC0000 gives 0x80000, which is enough room, so lower is used. One at 0x40000 gives 0, and
    // the place moves to max(0xC0000, 0x40000 + current_size). A firmware starting below lower
    // wraps to a large value and leaves lower in use.
    if (current - *lower >= size) return VEK_SUCCESS;
    uint32_t current_size = 0;
    status = VekGetFlashModuleSize(handle, kModuleFirmware, &current_size);
    if (status != VEK_SUCCESS) return Say("Could not get flash module size.\n", status);
    *place = std::max(*lower + size, current + current_size);
    uint32_t flash_size = 0;
    status = VekGetFlashSize(handle, &flash_size);
    if (status != VEK_SUCCESS) return Say("Could not get correct flash size\n", status);
    uint32_t extra = 0;
    // The size test keeps the two byte reads inside the module: the word ends at byte 0x53, so at
    // least 84 bytes are needed. The word is stored low byte first, and 0 and 0xFFFF count as not
    // set.
    if (size >= 2 * kFirmwareExtraWord + 2) {
        const uint16_t word = static_cast<uint16_t>(firmware[2 * kFirmwareExtraWord] |
                                                    firmware[2 * kFirmwareExtraWord + 1] << 8);
        if (word != 0 && word != 0xFFFF) extra = word;
    }
    // A missing word is only logged; the fit test then goes on with no extra room.
    if (extra == 0) VekMaskedDebugPrint(kFlashTrace, "mDNS size is incorrect\n");
    // The sum is formed in 64 bits, since in 32 bits it could wrap and pass as small. The test is
    // made only when the place was moved behind the running firmware; the lower place returned
    // earlier.
    if (uint64_t(*place) + size + extra > flash_size) return Say("Flash device too small\n", VEK_FLASH_TOO_SMALL);
    return VEK_SUCCESS;
}

// Writes the modules in a fixed order: the option ROM if it fits its present region, then the
// firmware, then the free-area words, and last an option ROM that did not fit. The shadow RAM is
// left to WriteSharedImage, which is why progress stops at 70 or below here.
VEK_STATUS WriteSharedModules(VEK_ADAPTER_HANDLE handle, const Part& part, uint8_t* image, uint32_t length,
                              uint32_t flags, VEK_PROGRESS_CALLBACK progress) {
    Progress(progress, 0);
    bool rom_done = true;
    uint8_t* rom = nullptr;
    uint32_t rom_size = 0;
    if (part.option_rom) {
        if (!VekIsFlashModuleSupported(handle, kModuleOptionRom) || (flags & kFlagKeepOptionRom) != 0) {
            Progress(progress, 30);
        } else {
            const VEK_STATUS status = part.combo(handle, kModuleOptionRom, image, length, &rom, &rom_size);
            // An image without an option ROM is no error; the step counts as done and the firmware
            // follows.
            if (status == VEK_FLASH_REGION_EMPTY) {
                VekMaskedDebugPrint(kFlashTrace, "Warning: Empty module pointer %x\n", kModuleOptionRom);
                Progress(progress, 30);
            } else if (status != VEK_SUCCESS) {
                return Problem("Error: Problem getting module %x from combo image\n", kModuleOptionRom, status);
            } else {
                uint32_t flash_rom = 0;
                const VEK_STATUS sized = VekGetFlashModuleSize(handle, kModuleOptionRom, &flash_rom);
                if (sized != VEK_SUCCESS) return Problem("Error: Could not get module size: %x\n", kModuleOptionRom, sized);
                // The ROM is written now only if it fits the region it has in flash. A ROM of
                // 0x20000 bytes against a region of 0x10000 is held back until the firmware and
                // the free-area words have been written.
                if (rom_size <= flash_rom) {
                    const VEK_STATUS updated = part.update(handle, kModuleOptionRom, 0, rom, rom_size);
                    if (updated != VEK_SUCCESS) {
                        return Problem("Error: Problem updating module %x\n", kModuleOptionRom, updated);
                    }
                    Progress(progress, 30);
                } else {
                    rom_done = false;
                }
            }
        }
    }
    uint8_t* firmware = nullptr;
    uint32_t size = 0;
    VEK_STATUS status = part.combo(handle, kModuleFirmware, image, length, &firmware, &size);
    // An image without firmware leaves the free-area words alone, and the success lets
    // WriteSharedImage go on to the shadow RAM.
    if (status == VEK_FLASH_REGION_EMPTY) {
        VekMaskedDebugPrint(kFlashTrace, "Warning: Empty module pointer %x\n", kModuleFirmware);
        return VEK_SUCCESS;
    }
    if (status != VEK_SUCCESS) return Problem("Error: Problem getting module %x from combo image\n", kModuleFirmware, status);
    uint32_t place = 0;
    uint32_t lower = 0;
    status = PlaceFirmware(handle, part, image, length, firmware, size, &place, &lower);
    if (status != VEK_SUCCESS) return status;
    VekMaskedDebugPrint(kFlashTrace, "New FW pointer: %x\n", place);
    // UpdateModule writes firmware to wherever the free area is, so the pointer has to name the
    // chosen place before the update runs. The word holds the address in 4 KB units with bit 15
    // set: 0x140000 becomes 0x140 and is stored as 0x8140.
    status = VekWriteEeprom16(handle, kWordFreeAreaPointer, static_cast<uint16_t>((place >> 12) | 0x8000));
    if (status != VEK_SUCCESS) return Say("New FPA pointer write failed.\n", status);
    status = part.update(handle, kModuleFirmware, 0, firmware, size);
    if (status != VEK_SUCCESS) return Problem("Error: Problem updating module %x\n", kModuleFirmware, status);
    // The free area must not stay on the firmware just written. If that went to the lower place,
    // the free area starts right behind it, for example 0x40000 + 0x80000 = 0xC0000; if it went
    // higher, the lower place becomes the free area.
    const uint32_t free_area = place == lower ? lower + size : lower;
    VekMaskedDebugPrint(kFlashTrace, "New FPA pointer: %x\n", free_area);
    status = VekWriteEeprom16(handle, kWordFreeAreaPointer, static_cast<uint16_t>((free_area >> 12) | 0x8000));
    if (status != VEK_SUCCESS) return Say("Writing FPA pointer failed.\n", status);
    // The size is in 4 KB units too, but without the top bit: 0x80000 gives 0x80. The free area is
    // recorded as being as large as the firmware just written.
    status = VekWriteEeprom16(handle, kWordFreeAreaSize, static_cast<uint16_t>(size >> 12));
    if (status != VEK_SUCCESS) return Say("Writing new FPA size failed.\n", status);
    if (!part.option_rom) {
        Progress(progress, 70);
        return VEK_SUCCESS;
    }
    // The lower figure shows that the option ROM is still to come.
    Progress(progress, rom_done ? 70 : 40);
    if (rom_done) return VEK_SUCCESS;
    status = part.update(handle, kModuleOptionRom, 0, rom, rom_size);
    if (status != VEK_SUCCESS) return Problem("Error: Problem updating module %x\n", kModuleOptionRom, status);
    return status;
}

// The shadow RAM of the image, with the free-area words the first stage
// left, as an EEPROM image.
VEK_STATUS WriteSharedImage(VEK_ADAPTER_HANDLE handle, const Part& part, uint8_t* image, uint32_t length,
                            uint32_t flags, VEK_PROGRESS_CALLBACK progress) {
    // The modules have to go first, because this stage settles the free-area words that are read
    // back below. If it fails, the EEPROM part is not written.
    VEK_STATUS status = part.first_stage(handle, image, length, flags, progress);
    if (status != VEK_SUCCESS) return status;
    uint8_t* shadow = nullptr;
    uint32_t size = 0;
    status = part.combo(handle, kModuleShadowRam, image, length, &shadow, &size);
    // Here an empty module is an error, unlike in the first stage, as there would be nothing to
    // write to the EEPROM.
    if (status == VEK_FLASH_REGION_EMPTY) return Problem("Warning: Empty module pointer %x\n", 0, status);
    if (status != VEK_SUCCESS) return Problem("Error: Problem updating module %x\n", 0, status);
    std::vector<uint16_t> words(size / 2);
    // Words are stored low byte first: bytes 0x34 0x12 give 0x1234. Building them from bytes
    // avoids any dependence on the host's byte order or the alignment of the image.
    for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint16_t>(shadow[2 * i] | shadow[2 * i + 1] << 8);
    // The image carries its own free-area words, and writing those would undo the pointer and size
    // the first stage stored. The present values replace them in the copy; the caller's image is
    // not changed. The length test keeps the size word's index inside the copy.
    if (words.size() > kWordFreeAreaSize) {
        (void)VekReadEeprom16(handle, kWordFreeAreaPointer, &words[kWordFreeAreaPointer]);
        (void)VekReadEeprom16(handle, kWordFreeAreaSize, &words[kWordFreeAreaSize]);
    }
    VekMaskedDebugPrint(0xC0000, "Writing EEPROM portion of shared flash image.\n");
    status = VekWriteEepromImage(handle, words.data(), static_cast<uint32_t>(words.size()),
                                 (flags & kFlagNoMacPreservation) != 0 ? TRUE : FALSE, nullptr);
    if (status != VEK_SUCCESS) return Problem("Error: Problem updating module %x\n", 0, status);
    Progress(progress, 100);
    return VEK_SUCCESS;
}

}  // namespace

extern "C" {

// Any failure of the FLSW erase leads to the serial erase, and the status returned is then that of
// the serial erase alone.
VEK_STATUS _VekQ401EraseFlashImage(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(0x90000, "Entering _VekQ401EraseFlashmage\n");
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (EraseWithFlsw(handle) == VEK_SUCCESS) return VEK_SUCCESS;
    VekMaskedDebugPrint(kFlashTrace, "Erase operation failed using FLSW! Trying to erase using Bit-banging\n");
    return _VekSerialEraseFlashImage(handle);
}

VEK_STATUS _VekQ401WriteFlashImageEx(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length, uint32_t flags,
                                     VEK_PROGRESS_CALLBACK progress) {
    VekMaskedDebugPrint(0x10000, "Entering _VekQ401WriteFlashImage\n");
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    uint32_t size = 0;
    VEK_STATUS status = VekGetFlashSize(handle, &size);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kFlashFailureTrace, "Flash size cannot be defined\n");
        return status;
    }
    // The image may be shorter than the flash but not longer. It is written from address 0, and
    // nothing is written beyond its length.
    if (image == nullptr || length == 0 || length > size) {
        VekMaskedDebugPrint(kFlashFailureTrace, "Flash image doesn't fit flash device\n");
        return VEK_FLASH_IMAGE_BAD;
    }
    // The caller has to give up the MAC address explicitly. The test comes before the erase, so a
    // refused request leaves the flash as it was.
    if ((flags & kFlagNoMacPreservation) == 0) {
        VekMaskedDebugPrint(kFlashTrace, "MAC address preservation not supported.\n");
        return VEK_NOT_IMPLEMENTED;
    }
    // A caller that has already erased the flash sets the flag to avoid a second erase.
    if ((flags & kFlagErased) == 0) {
        status = VekEraseFlashImage(handle);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kFlashFailureTrace, "Flash region cannot be erased\n");
            return status;
        }
    }
    status = _VekFlswWriteFlashData(handle, 0, length, image, progress);
    if (status != VEK_SUCCESS) VekMaskedDebugPrint(kFlashFailureTrace, "Flash region cannot be written\n");
    return status;
}

// Passes only the MAC flag, so this form erases the flash before writing and does not keep the
// address.
VEK_STATUS _VekQ401WriteFlashImage(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length,
                                   VEK_PROGRESS_CALLBACK progress) {
    return _VekQ401WriteFlashImageEx(handle, image, length, kFlagNoMacPreservation, progress);
}

// Writes one module at an absolute flash offset. Firmware goes through WriteFirmware with its
// authentication and MAC handling; other modules are plain region writes. The length is taken by
// pointer but only read, so it does not report how much was written.
VEK_STATUS _VekQ401WriteFlashModule(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t flash_offset,
                                    uint8_t* data, uint32_t* length) {
    if (!VekIsFlashModuleSupported(handle, module) || length == nullptr || data == nullptr) {
        VekMaskedDebugPrint(kFlashTrace, "Flash module not supported.\n");
        return LogModuleWrite(VEK_INVALID_PARAMETER);
    }
    if (module == kModuleFirmware) return LogModuleWrite(WriteFirmware(handle, flash_offset, data, *length));
    const VEK_STATUS status = VekWriteFlashRegion(handle, data, *length, flash_offset, nullptr);
    if (status != VEK_SUCCESS) VekMaskedDebugPrint(kFlashTrace, "Writing flash region failed.\n");
    return LogModuleWrite(status);
}

// The parts share UpdateModule and differ in the offset lookup and the name in the log. Both then
// write through _VekQ401WriteFlashModule.
VEK_STATUS _VekQ401UpdateFlashModule(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t offset,
                                     uint8_t* data, uint32_t length) {
    return LogUpdate("Error: _VekQ401UpdateFlashModule returned %x\n",
                     UpdateModule(handle, module, offset, data, length, _VekQ401GetFlashModuleOffset));
}

VEK_STATUS _VekQ406UpdateFlashModule(VEK_ADAPTER_HANDLE handle, VEK_FLASH_MODULE module, uint32_t offset,
                                     uint8_t* data, uint32_t length) {
    return LogUpdate("Error: _VekQ406UpdateFlashModule returned %x\n",
                     UpdateModule(handle, module, offset, data, length, _VekQ406GetFlashModuleOffset));
}

// This is also the first_stage entry of kQ401, so WriteSharedImage comes back here through the
// table. Called directly, it writes the modules without the shadow RAM.
VEK_STATUS _VekQ401WriteSharedFlashModules(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length, uint32_t flags,
                                           VEK_PROGRESS_CALLBACK progress) {
    return WriteSharedModules(handle, kQ401, image, length, flags, progress);
}

VEK_STATUS _VekQ406WriteSharedFlashModules(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length, uint32_t flags,
                                           VEK_PROGRESS_CALLBACK progress) {
    return WriteSharedModules(handle, kQ406, image, length, flags, progress);
}

VEK_STATUS _VekQ401WriteSharedFlashImageEx(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length, uint32_t flags,
                                           VEK_PROGRESS_CALLBACK progress) {
    return LogUpdate("Error: _VekQ401WriteSharedFlashImageEx returned %x\n", WriteSharedImage(handle, kQ401, image, length, flags, progress));
}

VEK_STATUS _VekQ406WriteSharedFlashImageEx(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length, uint32_t flags,
                                           VEK_PROGRESS_CALLBACK progress) {
    return LogUpdate("Error: _VekQ406WriteSharedFlashImageEx returned %x\n", WriteSharedImage(handle, kQ406, image, length, flags, progress));
}

// The destination needs room for six bytes and is written only if copy is set. With copy false or
// a null destination the call merely checks that the address can be read.
VEK_STATUS _VekHaptSaveMacAddress(VEK_ADAPTER_HANDLE handle, uint8_t* destination, BOOLEAN copy) {
    uint8_t mac[6] = {};
    const VEK_STATUS status = VekReadMacAddressFromEeprom(handle, 0, mac);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kFlashFailureTrace, "MAC Address cannot be saved\n");
        return status;
    }
    const bool zero = std::all_of(mac, mac + 6, [](uint8_t b) { return b == 0x00; });
    const bool ones = std::all_of(mac, mac + 6, [](uint8_t b) { return b == 0xFF; });
    // An address of all 0x00 or all 0xFF is treated as not set and is not copied. The call still
    // succeeds, so a caller that must know should fill the destination with a known value
    // beforehand.
    if (!zero && !ones && copy && destination != nullptr) std::memcpy(destination, mac, 6);
    return VEK_SUCCESS;
}

}  // extern "C"
