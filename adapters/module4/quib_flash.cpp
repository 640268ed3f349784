// The queue-pair flash: a 1 MB SPI part behind a small controller in the
// MAC register space (SPI opcode and 24-bit argument in 0x28, 32 bits of
// data in 0x2C). Reads go a dword at a time; an image is erased sector by
// sector (or the whole chip) and programmed one dword per page-program
// command; image writes and reads go in at most 100 steps so that progress
// is reported in whole percent.
#include <cstring>

#include "quib_i.h"

namespace {

// Drives the flash part through one command register and one data register: each operation waits
// for the controller to be idle, writes opcode and address, and waits again. Programming, erasing
// and status writes need a write enable first, and programming and erasing are then followed by a
// poll of the chip's own status, because the controller is idle long before the chip has finished.
// The image functions build on these single operations and share the step arithmetic that drives
// the progress callback. Opcodes for erasing and programming come from the chip information in the
// handle, so that must be filled in first.
constexpr VEK_DEBUG_PRINT_MASK kFlashTrace = 0x80000;
// With a 1 microsecond delay per poll, each wait lasts at least ten seconds before it gives up.
constexpr uint32_t kFlashPolls = 10000000;
constexpr uint32_t kBusy = 0x1;
constexpr uint32_t kFifoMask = 0x6;
// The FIFO state is a two-bit field; it counts as empty only when bit 1 is set and bit 2 is clear.
constexpr uint32_t kFifoEmpty = 0x2;
constexpr uint32_t kFifoPasses = 8;
// Serves both as the number of steps a large image is cut into and as the percent scale in
// Progress, so changing it changes both.
constexpr uint32_t kSteps = 100;

constexpr uint8_t kWriteStatus = 0x01;
constexpr uint8_t kPageProgram = 0x02;
constexpr uint8_t kReadStatus = 0x05;
constexpr uint8_t kWriteEnable = 0x06;
constexpr uint8_t kFastRead = 0x0B;
constexpr uint8_t kChipErase = 0xC7;
constexpr uint8_t kSectorErase = 0xD8;

// Initialised by position, so the values must stay in the order in which
// VEK_FLASH_CHIP_INFORMATION declares its fields.
constexpr VEK_FLASH_CHIP_INFORMATION kChip = {
    QUIB_FLASH_ID, 0, QUIB_FLASH_SIZE, 0, QUIB_FLASH_SECTOR, "Numonyx M25P080", VEK_FLASH_WRITE_PAGE_PROGRAM,
    kChipErase, 0, kSectorErase, kFastRead, kPageProgram, 0, kWriteEnable, 0, 0, {0, 0, 0}};

// The list of opcodes the controller may be given. A new command has to be added here as well, or
// _VekQuibIssueFlashCommand turns it down.
bool Accepted(uint8_t opcode) {
    switch (opcode) {
        case kWriteStatus: case kPageProgram: case kReadStatus: case kWriteEnable: case kFastRead: case kChipErase:
        case kSectorErase: return true;
        default: return false;
    }
}

// The command register doubles as the status register: reading it back gives the busy bit and the
// FIFO field.
uint32_t ReadCommand(VEK_ADAPTER_HANDLE handle) {
    uint32_t value = 0;
    VekReadMacRegister32(handle, QUIB_FLASH_COMMAND, &value);
    return value;
}

// Flash parts of this kind drop the write-enable latch after each program, erase or status write,
// so this has to be sent again before every one of them and not once per image.
VEK_STATUS WriteEnable(VEK_ADAPTER_HANDLE handle) {
    const VEK_STATUS status = _VekQuibIssueFlashCommand(handle, kWriteEnable, 0);
    if (status != VEK_SUCCESS) VekMaskedDebugPrint(kFlashTrace, "Failed to enable flash for write\n");
    return status;
}

VEK_STATUS WriteStatusZero(VEK_ADAPTER_HANDLE handle) {
    VEK_STATUS status = WriteEnable(handle);
    if (status != VEK_SUCCESS) return status;
    status = _VekQuibIssueFlashCommand(handle, kWriteStatus, 0);
    if (status != VEK_SUCCESS) VekMaskedDebugPrint(kFlashTrace, "Failed to write flash status register\n");
    return status;
}

// Gives up after kFlashPolls looks, so a false answer comes only after at least ten seconds.
bool FifoEmpty(VEK_ADAPTER_HANDLE handle) {
    for (uint32_t i = 0; i < kFlashPolls; ++i) {
        if ((ReadCommand(handle) & kFifoMask) == kFifoEmpty) return true;
        VekDelayMicroseconds(1);
    }
    return false;
}

// The image's steps: with q = length / 400 dwords per step, 100 steps (the
// last takes every remaining whole dword); a short image one dword a step.
struct Steps {
    // 100 for an image of 400 bytes or more, otherwise the number of whole dwords, which is 0 for
    // an image shorter than 4 bytes.
    uint32_t count;
    // The size of each step but the last, which takes what is left over.
    uint32_t per_step;
    uint32_t dwords;
};

// For 1000 bytes there are 250 dwords and q = 1000 / 400 = 2, giving 100 steps of 2 with 52 in the
// last (250 - 99 * 2). For 40 bytes q is 0, giving ten steps of one dword.
Steps StepsOf(uint32_t length) {
    const uint32_t dwords = length / 4;
    const uint32_t q = length / (4 * kSteps);
    return q != 0 ? Steps{kSteps, q, dwords} : Steps{dwords, 1, dwords};
}

uint32_t StepDwords(const Steps& steps, uint32_t step) {
    return step + 1 == steps.count ? steps.dwords - step * steps.per_step : steps.per_step;
}

void Progress(VEK_PROGRESS_CALLBACK progress, const Steps& steps, uint32_t step) {
    // Counts up towards the end of the scale: 100 steps report 0 to 99, while a short image of ten
    // steps reports 90 to 99.
    if (progress != nullptr) progress(static_cast<uint8_t>(kSteps - (steps.count - step)));
}

}  // namespace

extern "C" {

// Records fixed values without asking the chip. The size query, both erase paths and the block
// write read their values from this record, so it has to run before them.
void _VekQuibSetFlashInformation(VEK_ADAPTER_HANDLE handle) {
    if (handle == nullptr || handle->MacType != VEK_MAC_QUIB) return;
    VEK_FLASH_INFO& flash = handle->FlashInfo;
    flash.FlashId = QUIB_FLASH_ID;
    flash.FlashSize = QUIB_FLASH_SIZE;
    flash.FlashChipSize = QUIB_FLASH_SIZE;
    flash.ChipInformation = kChip;
    flash.ChipInformationValid = TRUE;
}

VEK_STATUS _VekQuibGetFlashSize(VEK_ADAPTER_HANDLE handle, uint32_t* size) {
    if (handle == nullptr || size == nullptr) return VEK_INVALID_PARAMETER;
    *size = handle->FlashInfo.ChipInformation.Size;
    return VEK_SUCCESS;
}

VEK_STATUS _VekQuibGetFlashChipId(VEK_ADAPTER_HANDLE handle, uint16_t* flash_id) {
    if (handle == nullptr || flash_id == nullptr) return VEK_INVALID_PARAMETER;
    *flash_id = handle->FlashInfo.FlashId;
    return VEK_SUCCESS;
}

VEK_STATUS _VekQuibGetFlashChipIdString(VEK_ADAPTER_HANDLE handle, char* text, uint32_t* length) {
    if (handle == nullptr || length == nullptr) return VEK_INVALID_PARAMETER;
    const char* name = handle->FlashInfo.ChipInformation.Name;
    if (name == nullptr) return VEK_INVALID_PARAMETER;
    // The count leaves out the terminating zero: 15 for the name in kChip.
    const uint32_t needed = static_cast<uint32_t>(std::strlen(name));
    // Works as a size query too: a null text or a short length gets the needed count back with
    // VEK_NOT_ENOUGH_SPACE, and the caller can try again with a larger buffer.
    if (*length < needed || text == nullptr) {
        *length = needed;
        return VEK_NOT_ENOUGH_SPACE;
    }
    VekStringCopySafe(text, *length, name, needed);
    return VEK_SUCCESS;
}

// Waits for the controller only. A chip that is still erasing or programming is waited for by
// _VekQuibWaitFlashWriteDone.
VEK_STATUS _VekQuibWaitFlashIdle(VEK_ADAPTER_HANDLE handle) {
    for (uint32_t i = 0; i < kFlashPolls; ++i) {
        if ((ReadCommand(handle) & kBusy) == 0) return VEK_SUCCESS;
        VekDelayMicroseconds(1);
    }
    VekMaskedDebugPrint(kFlashTrace, "Flash command register busy timeout. Fatal flash controller error\n");
    return VEK_TIMEOUT;
}

// The wait before the write keeps a running command from being overwritten; the wait after it
// means that on success the data register can be read at once.
VEK_STATUS _VekQuibIssueFlashCommand(VEK_ADAPTER_HANDLE handle, uint8_t opcode, uint32_t argument) {
    VEK_STATUS status = _VekQuibWaitFlashIdle(handle);
    if (status != VEK_SUCCESS) return status;
    if (!Accepted(opcode)) return VEK_QUIB_FLASH_BAD_OPCODE;
    // The opcode takes the top byte and the argument is cut to 24 bits: a fast read at 0x010004
    // writes 0x0B010004.
    VekWriteMacRegister32(handle, QUIB_FLASH_COMMAND, uint32_t(opcode) << 24 | (argument & 0xFFFFFF));
    return _VekQuibWaitFlashIdle(handle);
}

VEK_STATUS _VekQuibWaitFlashWriteDone(VEK_ADAPTER_HANDLE handle) {
    for (uint32_t i = 0; i < kFlashPolls; ++i) {
        // The chip's status has to be fetched anew on each pass with a read-status command. A pass
        // whose command fails counts as not finished and is tried again, up to the poll limit.
        if (_VekQuibIssueFlashCommand(handle, kReadStatus, 0) == VEK_SUCCESS) {
            uint32_t status = 0;
            VekReadMacRegister32(handle, QUIB_FLASH_DATA, &status);
            // Bit 0 of the chip's status register is set while a program, erase or status write is
            // running.
            if ((status & 1) == 0) return VEK_SUCCESS;
        }
        VekDelayMicroseconds(1);
    }
    VekMaskedDebugPrint(kFlashTrace, "Flash command is in progress. Fatal flash controller error\n");
    return VEK_TIMEOUT;
}

// The address is in bytes and travels as the command's 24-bit argument; the dword is picked up
// from the data register once the controller is idle.
VEK_STATUS _VekQuibReadFlash32(VEK_ADAPTER_HANDLE handle, uint32_t address, uint32_t* value) {
    if (value == nullptr) return VEK_INVALID_PARAMETER;
    const VEK_STATUS status = _VekQuibIssueFlashCommand(handle, kFastRead, address);
    if (status != VEK_SUCCESS) return status;
    return VekReadMacRegister32(handle, QUIB_FLASH_DATA, value);
}

VEK_STATUS _VekQuibReadFlash16(VEK_ADAPTER_HANDLE handle, uint32_t address, uint16_t* value) {
    if (value == nullptr) return VEK_INVALID_PARAMETER;
    uint32_t dword = 0;
    const VEK_STATUS status = _VekQuibReadFlash32(handle, address, &dword);
    if (status != VEK_SUCCESS) return status;
    *value = static_cast<uint16_t>((address & 1) != 0 ? dword >> 16 : dword);
    return VEK_SUCCESS;
}

VEK_STATUS _VekQuibReadFlash8(VEK_ADAPTER_HANDLE handle, uint32_t address, uint8_t* value) {
    if (value == nullptr) return VEK_INVALID_PARAMETER;
    uint32_t dword = 0;
    const VEK_STATUS status = _VekQuibReadFlash32(handle, address, &dword);
    if (status != VEK_SUCCESS) return status;
    // The low two address bits pick the byte, counting from the lowest. With 0x44332211 read, an
    // address ending in binary 10 takes the upper half 0x4433 and then its low byte, 0x33.
    const uint16_t half = static_cast<uint16_t>((address & 3) >= 2 ? dword >> 16 : dword);
    *value = static_cast<uint8_t>((address & 1) != 0 ? half >> 8 : half);
    return VEK_SUCCESS;
}

VEK_STATUS _VekQuibReadFlashBlock(VEK_ADAPTER_HANDLE handle, uint32_t address, uint32_t count, uint32_t* dwords) {
    // Rounds the byte address down to a dword and keeps it within 24 bits: 0x1006 starts at
    // 0x1004. The count is in dwords, and after a failure the dwords already read stay in the
    // caller's array.
    const uint32_t base = address & 0xFFFFFC;
    for (uint32_t i = 0; i < count; ++i) {
        const VEK_STATUS status = _VekQuibReadFlash32(handle, base + 4 * i, &dwords[i]);
        if (status != VEK_SUCCESS) return status;
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekQuibEraseEntireFlashImage(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(kFlashTrace, "Entering _VekQuibEraseEntireFlashImage ...\n");
    if (handle == nullptr) return VEK_INVALID_PARAMETER;
    VEK_STATUS status = WriteEnable(handle);
    if (status != VEK_SUCCESS) return status;
    status = _VekQuibIssueFlashCommand(handle, handle->FlashInfo.ChipInformation.ChipEraseOpcode, 0);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kFlashTrace, "Failed to erase entire flash\n");
        return status;
    }
    // The erase command returns as soon as the controller has passed it on; the chip goes on
    // erasing, so its status has to be polled before anything else is sent.
    return _VekQuibWaitFlashWriteDone(handle);
}

VEK_STATUS _VekQuibEraseFlashSectors(VEK_ADAPTER_HANDLE handle, uint32_t length, uint8_t opcode, uint32_t sector_size) {
    VekMaskedDebugPrint(kFlashTrace, "Entering _VekQuibEraseFlashSectors...\n");
    // An empty range or a sector size of 0 is refused before any command goes out; this also keeps
    // the division below from dividing by 0.
    if (length == 0 || sector_size == 0) return VEK_TIMEOUT;
    // Rounds up to whole sectors counted from address 0, so the last sector is erased beyond the
    // length too: 0x10001 bytes with 0x10000-byte sectors erase two, up to 0x20000. The 64-bit sum
    // cannot overflow for lengths near the 32-bit limit.
    const uint64_t sectors = (uint64_t(length) + sector_size - 1) / sector_size;
    for (uint64_t i = 0; i < sectors; ++i) {
        const uint32_t from = static_cast<uint32_t>(i * sector_size);
        const uint32_t to = static_cast<uint32_t>((i + 1) * sector_size);
        VekMaskedDebugPrint(kFlashTrace, "Erasing Sector cmd(%x) range %d-%d\n", opcode, from, to);
        // Enabled again for each sector, since the latch does not outlast the previous erase.
        VEK_STATUS status = WriteEnable(handle);
        if (status != VEK_SUCCESS) return status;
        status = _VekQuibIssueFlashCommand(handle, opcode, from);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kFlashTrace, "Failed to erase Sector range %d-%d\n", from, to);
            return status;
        }
        status = _VekQuibWaitFlashWriteDone(handle);
        if (status != VEK_SUCCESS) return status;
    }
    return VEK_SUCCESS;
}

// A FIFO that does not empty is nudged with a status write, up to eight
// times; once it empties after such a nudge the controller is settled again.
VEK_STATUS _VekQuibPrepareFlashFifo(VEK_ADAPTER_HANDLE handle) {
    // The usual case: an empty FIFO needs no nudge and no further command. With eight more tries
    // below, each ending in a full FifoEmpty wait, a stuck FIFO can hold the caller for more than
    // 90 seconds.
    if (FifoEmpty(handle)) return VEK_SUCCESS;
    for (uint32_t pass = 0; pass < kFifoPasses; ++pass) {
        const VEK_STATUS status = WriteStatusZero(handle);
        if (status != VEK_SUCCESS) return status;
        if (FifoEmpty(handle)) {
            VekWriteMacRegister32(handle, QUIB_FLASH_DATA, 0);
            (void)_VekQuibWaitFlashWriteDone(handle);
            return WriteStatusZero(handle);
        }
    }
    VekMaskedDebugPrint(kFlashTrace, "Flash FIFO is not empty. Fatal flash controller error\n");
    return VEK_QUIB_FLASH_FIFO_STUCK;
}

VEK_STATUS _VekQuibWriteFlashBlock(VEK_ADAPTER_HANDLE handle, const uint32_t* dwords, uint32_t address,
                                   uint32_t count) {
    // Runs even for a count of 0, so an empty write still reports a stuck FIFO.
    VEK_STATUS status = _VekQuibPrepareFlashFifo(handle);
    if (status != VEK_SUCCESS || count == 0) return status;
    const uint8_t program = handle->FlashInfo.ChipInformation.ProgramOpcode;
    for (uint32_t i = 0; i < count; ++i) {
        // The order within a pass is fixed: data into the register, write enable, program command,
        // then the wait for the chip. The next dword must not replace the data before the chip is
        // done with this one. Programming can only turn 1 bits into 0, so the range has to be
        // erased beforehand.
        VekWriteMacRegister32(handle, QUIB_FLASH_DATA, dwords[i]);
        status = WriteEnable(handle);
        if (status != VEK_SUCCESS) return status;
        (void)_VekQuibIssueFlashCommand(handle, program, (address & ~3u) + 4 * i);
        status = _VekQuibWaitFlashWriteDone(handle);
        if (status != VEK_SUCCESS) return status;
    }
    return VEK_SUCCESS;
}

// Checks the arguments, erases every sector the image touches, then programs it from address 0
// step by step. A failure part way leaves the chip erased or partly written, with no attempt to
// restore the old contents.
VEK_STATUS _VekQuibWriteFlashImage(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length,
                                   VEK_PROGRESS_CALLBACK progress) {
    VekMaskedDebugPrint(kFlashTrace, "Entering _VekQuibWriteFlashImage...\n");
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    uint32_t size = 0;
    (void)VekGetFlashSize(handle, &size);
    if (image == nullptr || length > size) return VEK_FLASH_IMAGE_BAD;
    const VEK_FLASH_CHIP_INFORMATION& chip = handle->FlashInfo.ChipInformation;
    // Without valid chip information the write still goes ahead when a large erase opcode is
    // recorded and the small erase size is below the image length.
    if (!handle->FlashInfo.ChipInformationValid && (chip.LargeEraseOpcode == 0 || chip.SmallEraseSize >= length)) {
        return VekMakeCode(3, VEK_COMPONENT_ADAPTER, 0x200E, "Flash ID is unknown");
    }
    // An empty image ends here, because the sector erase refuses a length of 0.
    VEK_STATUS status = _VekQuibEraseFlashSectors(handle, length, chip.LargeEraseOpcode, chip.LargeEraseSize);
    if (status != VEK_SUCCESS) return status;
    // The steps split the whole dwords; a tail that ends inside a dword goes
    // with the last step, padded with 0xFF (which leaves those bytes erased).
    Steps steps = StepsOf(length);
    const uint32_t tail = length % 4 != 0 ? 1 : 0;
    // An image of 1 to 3 bytes has no whole dword and so no steps; this gives it a single step of
    // 0 dwords, to which the tail adds its one.
    if (steps.count == 0 && tail != 0) steps = Steps{1, 0, 0};
    uint32_t done = 0;
    for (uint32_t step = 0; step < steps.count; ++step) {
        // The tail adds one dword to the last step: for 1002 bytes the last step takes 52 + 1 = 53
        // dwords, and the final one holds two image bytes and two of 0xFF.
        const uint32_t count = StepDwords(steps, step) + (step + 1 == steps.count ? tail : 0);
        uint32_t* dwords = static_cast<uint32_t*>(VEK_ALLOCATE(count * sizeof(uint32_t) + 1));
        if (dwords == nullptr) return VEK_RESOURCE_ALLOCATION_FAILED;
        for (uint32_t i = 0; i < count; ++i) {
            uint8_t bytes[4] = {0xFF, 0xFF, 0xFF, 0xFF};
            const uint32_t at = (done + i) * 4;
            // Copies only what the image still has, so nothing is read past its end.
            std::memcpy(bytes, image + at, at + 4 <= length ? 4 : length - at);
            std::memcpy(&dwords[i], bytes, 4);
        }
        status = _VekQuibWriteFlashBlock(handle, dwords, done * 4, count);
        // Released before the status is tested, so an early return does not leak the step's
        // buffer.
        VEK_FREE(dwords);
        if (status != VEK_SUCCESS) return status;
        done += count;
        Progress(progress, steps, step);
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekQuibReadFlashImage(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint32_t* length,
                                  VEK_PROGRESS_CALLBACK progress) {
    VekMaskedDebugPrint(kFlashTrace, "Entering _VekQuibReadFlashImage ...\n");
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (length == nullptr) return VEK_INVALID_PARAMETER;
    uint32_t size = 0;
    (void)VekGetFlashSize(handle, &size);
    // A missing or short buffer gets the recorded flash size back through length, so one call with
    // a null buffer asks how much to allocate.
    if (buffer == nullptr || *length < size) {
        *length = size;
        return VEK_NOT_ENOUGH_SPACE;
    }
    // Reached only when the recorded flash size is below 4 as well, since the test above already
    // asks for room for all of it.
    if (*length < 4) return VEK_INVALID_ADAPTER_HANDLE;
    const Steps steps = StepsOf(*length);
    uint32_t done = 0;
    for (uint32_t step = 0; step < steps.count; ++step) {
        const uint32_t count = StepDwords(steps, step);
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t dword = 0;
            const VEK_STATUS status = _VekQuibReadFlash32(handle, (done + i) * 4, &dword);
            if (status != VEK_SUCCESS) return status;
            // Copied byte by byte because the caller's buffer need not be aligned. The write path
            // copies the same way, so bytes come back in the order in which they were written.
            std::memcpy(buffer + (done + i) * 4, &dword, 4);
        }
        done += count;
        Progress(progress, steps, step);
    }
    return VEK_SUCCESS;
}

}  // extern "C"
