// The switch host-interface family's flash: the SPI flash chip that the host
// reaches only through the switch's SPI master in the BAR4 window. Flash
// ownership (the switch's flash semaphore), the SPI transactions, the chip's
// identification and geometry, single reads and writes, page programming,
// erases and region and image writes.
#include <cstring>

#include "drell_i.h"
#include "vek_flash.h"
#include "vek_private.h"
#include "vek_slot_rows.h"

namespace {

constexpr VEK_DEBUG_PRINT_MASK kFlBusTrace = 0x80000;
constexpr VEK_DEBUG_PRINT_MASK kFlInfoTrace = 0x80200;
constexpr VEK_DEBUG_PRINT_MASK kFlFailTrace = 0x880000;
constexpr VEK_DEBUG_PRINT_MASK kFlStatusTrace = 0x10200;

// Each failed try is followed by an 800 ms wait, so a semaphore that never comes free costs the
// caller about 8 seconds before VEK_TIMEOUT.
constexpr uint32_t kFlSemaphoreTries = 10;
// With 10 microseconds between polls, one SPI transaction may stay busy for about 1 ms, plus the
// register reads themselves, before it counts as timed out.
constexpr uint32_t kFlControlPolls = 100;
// Ten milliseconds follow each poll that finds the chip busy, so the limit is at least 1000
// seconds. It has to outlast the longest wait made through it, which is a whole-chip erase.
constexpr uint32_t kFlBusyPolls = 100001;
// Region erases are rounded out to this unit and step by it, whatever page size the chip is
// programmed in.
constexpr uint32_t kFlSectorBytes = 4096;

constexpr uint32_t kFlAccess = 0x400;
constexpr uint32_t kFlKeepSpeed = 0x7FF;   // speed and access bits
constexpr uint32_t kFlSpeedOnly = 0x3FF;
// Header, data and end are separate bits, so one chip command can be spread over several control
// writes: the first sends the header, later ones only data, and the chip stays selected until a
// write with the end bit.
constexpr uint32_t kFlHeader = 0x800;
constexpr uint32_t kFlData = 0x2000;
constexpr uint32_t kFlEnd = 0x4000;
// This is kFlHeader, kFlEnd and 0x8000 for a header of one byte. A one-byte opcode is written to
// the low byte of the header register, while commands with an address use the full four bytes.
constexpr uint32_t kFlCommand = 0xC800;       // one header byte, end
constexpr uint32_t kFlJedec = 0xE800;         // one header byte, four data bytes, end
constexpr uint32_t kFlAtmelStatus = 0x2E800;  // one header byte, one data byte, end
// Header and end with no header-size bits, which means the full four-byte header: opcode in the
// top byte, 24-bit address below it. The erase commands that take an address use it.
constexpr uint32_t kFlAddressCommand = 0x4800;
constexpr uint32_t kFlStatusWrite = 0x14800;
// Header, data and end in one transaction. The caller adds the data size: 0x20000 for one byte,
// 0x40000 for two, and no bits for four.
constexpr uint32_t kFlSingle = 0x6800;
// The first poll sends the status opcode and takes one byte without ending the command. The next
// polls only clock further status bytes out of the same open command, so the opcode is sent once
// however long the wait is.
constexpr uint32_t kFlFirstPoll = 0x2A800;
constexpr uint32_t kFlNextPoll = 0x22000;
constexpr uint32_t kFlBusy = 0x200000;
constexpr uint32_t kFlClearedAfter = 0x7800;  // bits 11-14

constexpr uint8_t kFlWriteEnable = 0x06;
constexpr uint8_t kFlWriteDisable = 0x04;
constexpr uint8_t kFlStatus = 0x05;
constexpr uint8_t kFlAtmelStatusOpcode = 0xD7;
constexpr uint8_t kFlJedecOpcode = 0x9F;
constexpr uint8_t kFlEnableStatusWrite = 0x50;
constexpr uint8_t kFlAtmel = 0x1F;
constexpr uint8_t kFlNumonyx = 0x20;
constexpr uint8_t kFlWinbond = 0xEF;

// The register offset is relative to the BAR4 window. The value alone does not show a failed read,
// so callers that have to tell a failure from data pass `status`; the others go on with whatever
// value came back.
uint32_t FlRead(VEK_ADAPTER_HANDLE handle, uint32_t reg, VEK_STATUS* status = nullptr) {
    uint32_t value = 0;
    const VEK_STATUS result = _VekDrellReadMacRegister32(handle, DRELL_BAR4_OFFSET + reg, &value);
    if (status != nullptr) *status = result;
    return value;
}

VEK_STATUS FlWrite(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint32_t value) {
    return _VekDrellWriteMacRegister32(handle, DRELL_BAR4_OFFSET + reg, value);
}

uint32_t FlControl(VEK_ADAPTER_HANDLE handle) { return FlRead(handle, DRELL_SPI_CONTROL); }

// Header h and control c: the header, then the transaction.
VEK_STATUS FlSpiCommand(VEK_ADAPTER_HANDLE handle, uint32_t header, uint32_t control) {
    (void)FlWrite(handle, DRELL_SPI_HEADER, header);
    // Only the low 11 bits survive, because the size bits of the previous transaction are still in
    // the register and would otherwise mix with the new ones. A control value of 0x28405 is cut to
    // 0x405, and with kFlCommand becomes 0xCC05.
    return _VekDrellSetSpiControlRegister(handle, (FlControl(handle) & kFlKeepSpeed) | control);
}

// A reference into the handle: what identification stores here is what every later read, write and
// erase works from.
VEK_FLASH_INFO& FlInfo(VEK_ADAPTER_HANDLE handle) { return handle->FlashInfo; }
// The id holds the top 16 bits of the JEDEC answer, so the maker is its high byte: 0x1F27 gives
// 0x1F. Before identification the id names no maker, and a zero id takes the non-Atmel paths.
uint8_t FlMaker(VEK_ADAPTER_HANDLE handle) { return static_cast<uint8_t>(FlInfo(handle).FlashId >> 8); }
bool FlIsAtmel(VEK_ADAPTER_HANDLE handle) { return FlMaker(handle) == kFlAtmel; }
// In this family SmallEraseSize carries the programming page size, because identification
// overwrites the table's value with it. It does not give the erase unit of a region. It can still
// be zero before identification, so the page writers bring their own default.
uint32_t FlPageSize(VEK_ADAPTER_HANDLE handle) { return FlInfo(handle).ChipInformation.SmallEraseSize; }

// A clock rate of zero gives 0 ms instead of a division by zero; the result is used only in trace
// messages.
uint32_t FlMilliseconds(uint64_t start) {
    const uint64_t per = VekGetTimeStampsPerMillisecond();
    return per == 0 ? 0 : static_cast<uint32_t>((VekGetTimeStamp() - start) / per);
}

// Ownership for `write` unless the caller holds it for that purpose;
// `taken` says whether it has to be given back here.
VEK_STATUS FlTakeOwnership(VEK_ADAPTER_HANDLE handle, BOOLEAN write, bool* taken, const char* who) {
    *taken = false;
    // The two purposes are tracked apart, so holding the flash for reading does not satisfy a
    // request to write. Asking again while it is held matters: the semaphore bit is already set
    // then, and a second acquisition would wait for it until the timeout.
    const BOOLEAN held = write ? FlInfo(handle).FlashOwnedForWriting : FlInfo(handle).FlashOwnedForReading;
    if (held) return VEK_SUCCESS;
    const VEK_STATUS status = VekAcquireFlashOwnership(handle, write);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kFlBusTrace, "%s: Error: Failed to obtain flash ownership.\n", who);
        return status;
    }
    *taken = true;
    return VEK_SUCCESS;
}

// The reported flash size, or the status when it cannot be defined.
VEK_STATUS FlFlashSize(VEK_ADAPTER_HANDLE handle, uint32_t* size) {
    *size = 0;
    // The size is cleared first, so a caller that goes on after a failure sees an empty flash
    // rather than an old value.
    return VekGetFlashSize(handle, size);
}

// The sum is made in 64 bits. In 32 bits an offset of 0xFFFFFFFF with length 1 would wrap to 0 and
// pass the test.
bool FlFits(uint32_t offset, uint32_t length, uint32_t size) {
    return static_cast<uint64_t>(offset) + length <= size;
}

// One chunk of up to four bytes, first byte most significant.
uint32_t FlChunk(const uint8_t* data, uint32_t count) {
    // A short chunk ends up in the low bytes: 0x12, 0x34 give 0x1234, and 0x12, 0x34, 0x56 give
    // 0x123456. The data register takes it that way together with the byte count in the control
    // word.
    uint32_t word = 0;
    for (uint32_t i = 0; i < count; ++i) word = word << 8 | data[i];
    return word;
}

void FlProgress(VEK_PROGRESS_CALLBACK progress, uint32_t position, uint32_t whole) {
    // Positions mostly advance by four, so a report comes at multiples of 100 bytes. For 4096
    // bytes the last one is at 4000 and says 97, so a callback must not wait for 100 as its sign
    // of completion. The product is made in 64 bits because position * 100 passes 32 bits from
    // about 43 MB on.
    if (progress != nullptr && whole != 0 && position % 100 == 0) {
        progress(static_cast<uint8_t>(static_cast<uint64_t>(position) * 100 / whole));
    }
}

// Ends the open page command and waits for the chip; true when it stayed busy.
bool FlClosePage(VEK_ADAPTER_HANDLE handle, const char* who) {
    (void)_VekDrellSetSpiControlRegister(handle, (FlControl(handle) & kFlKeepSpeed) | kFlEnd);
    // The chip starts programming only once the command has ended, so the busy poll has to follow
    // the end bit and cannot be merged into the last data chunk.
    if (!_VekDrellIsFlashBusy(handle)) return false;
    VekMaskedDebugPrint(kFlBusTrace, "%s: Flash programming FAILED!\n", who);
    return true;
}

// The order matters: write disable is itself an SPI command and needs SPI access still on, and the
// semaphore goes back last so that no other agent reaches the chip in between. With `taken` false
// the caller keeps the ownership it came with.
void FlCloseWrite(VEK_ADAPTER_HANDLE handle, bool taken) {
    (void)_VekDrellFlashWriteDisable(handle);
    (void)_VekDrellDisableSpiAccess(handle);
    if (taken) (void)VekReleaseFlashOwnership(handle);
}

}  // namespace

extern "C" {

// ---- Ownership ---------------------------------------------------------------------

VEK_STATUS _VekDrellAcquireFlashOwnership(VEK_ADAPTER_HANDLE handle, BOOLEAN) {
    // The purpose argument is ignored, since the semaphore is the same for reading and writing. On
    // success the semaphore bit is set, the previous access mask is kept in the adapter block for
    // the release, and the mask registers are all ones.
    VekMaskedDebugPrint(kFlBusTrace, "Entering %s\n", __func__);
    VEK_DRELL_ADAPTER_INTERFACE* block = DrellInterface(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    for (uint32_t attempt = 0; attempt < kFlSemaphoreTries; ++attempt) {
        VEK_STATUS status = VEK_SUCCESS;
        // A read that fails is treated like a taken semaphore: it uses up one try and is repeated
        // after the wait.
        const uint32_t semaphore = FlRead(handle, DRELL_FLASH_SEMAPHORE, &status);
        if (status == VEK_SUCCESS && (semaphore & 1u) == 0) {
            (void)FlWrite(handle, DRELL_FLASH_SEMAPHORE, semaphore | 1u);
            // A semaphore another agent took in between reads back as not ours
            // only through the SPI master; the switch gives it to one writer.
            const uint64_t low = FlRead(handle, DRELL_FLASH_MASK_LOW);
            const uint64_t high = FlRead(handle, DRELL_FLASH_MASK_HIGH);
            // The saved mask is valid until the release. It must be read before the all-ones
            // writes below, or the release would restore the opened mask instead of the original
            // one.
            block->SavedFlashAccessMask = high << 32 | low;
            (void)FlWrite(handle, DRELL_FLASH_MASK_LOW, 0xFFFFFFFFu);
            (void)FlWrite(handle, DRELL_FLASH_MASK_HIGH, 0xFFFFFFFFu);
            VekDelayMilliseconds(100);
            return VEK_SUCCESS;
        }
        VekDelayMilliseconds(800);
    }
    return VEK_TIMEOUT;
}

VEK_STATUS _VekDrellReleaseFlashOwnership(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(kFlBusTrace, "Entering %s\n", __func__);
    VEK_DRELL_ADAPTER_INTERFACE* block = DrellInterface(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    (void)FlWrite(handle, DRELL_FLASH_MASK_LOW, static_cast<uint32_t>(block->SavedFlashAccessMask));
    (void)FlWrite(handle, DRELL_FLASH_MASK_HIGH, static_cast<uint32_t>(block->SavedFlashAccessMask >> 32));
    // The mask is restored while the semaphore is still held. Were bit 0 cleared first, the next
    // owner could save the all-ones mask as the original. The other semaphore bits are written
    // back as read.
    const uint32_t semaphore = FlRead(handle, DRELL_FLASH_SEMAPHORE);
    (void)FlWrite(handle, DRELL_FLASH_SEMAPHORE, semaphore & ~1u);
    return VEK_SUCCESS;
}

// ---- SPI primitives ------------------------------------------------------------------

VEK_STATUS _VekDrellSetSpiControlRegister(VEK_ADAPTER_HANDLE handle, uint32_t value) {
    (void)FlWrite(handle, DRELL_SPI_CONTROL, value);
    // Each SPI transaction of this family passes through this function: it writes the control
    // word, waits for the busy bit to drop, and then clears the command bits. On return the speed,
    // access and size fields are still in the register, but a later control write starts no old
    // command again.
    VekDelayMicroseconds(2);
    uint32_t control = 0;
    // VEK_TIMEOUT stands until a poll changes it: a clear busy bit turns it into success, and a
    // failed register read replaces it with that error and ends the wait at once.
    VEK_STATUS status = VEK_TIMEOUT;
    for (uint32_t poll = 0; poll < kFlControlPolls; ++poll) {
        VEK_STATUS read = VEK_SUCCESS;
        control = FlRead(handle, DRELL_SPI_CONTROL, &read);
        if (read != VEK_SUCCESS) {
            status = read;
            break;
        }
        if ((control & kFlBusy) == 0) {
            status = VEK_SUCCESS;
            break;
        }
        VekDelayMicroseconds(10);
    }
    if (status == VEK_TIMEOUT) VekMaskedDebugPrint(kFlBusTrace, "%s: Busy bit still set!\n", __func__);
    (void)FlWrite(handle, DRELL_SPI_CONTROL, control & ~(kFlClearedAfter | kFlBusy));
    return status;
}

VEK_STATUS _VekDrellEnableSpiAccess(VEK_ADAPTER_HANDLE handle) {
    // Everything above the speed bits is dropped and the access bit set, so a run of transactions
    // starts without leftovers. Callers take the flash ownership before this and pair it with
    // _VekDrellDisableSpiAccess.
    return _VekDrellSetSpiControlRegister(handle, (FlControl(handle) & kFlSpeedOnly) | kFlAccess);
}

VEK_STATUS _VekDrellDisableSpiAccess(VEK_ADAPTER_HANDLE handle) {
    // Masking with the speed bits alone removes the access bit, so no chip command may follow
    // until access is enabled again.
    return _VekDrellSetSpiControlRegister(handle, FlControl(handle) & kFlSpeedOnly);
}

VEK_STATUS _VekDrellFlashWriteEnable(VEK_ADAPTER_HANDLE handle) {
    // A serial flash drops its write-enable latch when a program or erase completes, which is why
    // the writers send this again before each new page or sector. SPI access must be on. The
    // command's own outcome is not passed on.
    VekMaskedDebugPrint(kEntryTrace, "Entering %s\n", __func__);
    (void)FlSpiCommand(handle, kFlWriteEnable, kFlCommand);
    return VEK_SUCCESS;
}

VEK_STATUS _VekDrellFlashWriteDisable(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(kEntryTrace, "Entering %s\n", __func__);
    (void)FlSpiCommand(handle, kFlWriteDisable, kFlCommand);
    return VEK_SUCCESS;
}

BOOLEAN _VekDrellIsFlashBusy(VEK_ADAPTER_HANDLE handle) {
    // The two status registers have opposite sense: Atmel sets bit 7 when ready, the others set
    // bit 0 while busy. A status of 0x80 therefore means ready on Atmel, and 0x03 means busy
    // elsewhere. The answer is TRUE only when the polls ran out.
    const bool atmel = FlIsAtmel(handle);
    (void)FlWrite(handle, DRELL_SPI_HEADER, atmel ? kFlAtmelStatusOpcode : kFlStatus);
    uint32_t control = (FlControl(handle) & kFlKeepSpeed) | kFlFirstPoll;
    uint32_t status = 0;
    bool ready = false;
    for (uint32_t poll = 0; poll < kFlBusyPolls && !ready; ++poll) {
        (void)_VekDrellSetSpiControlRegister(handle, control);
        status = FlRead(handle, DRELL_SPI_DATA_IN) & 0xFFu;
        ready = atmel ? (status & 0x80u) != 0 : (status & 0x01u) == 0;
        if (!ready) VekDelayMilliseconds(10);
        // From the second poll on the header bit must be gone, or the opcode would be sent again
        // in the middle of the open command. Only speed and access are carried over.
        control = (control & kFlKeepSpeed) | kFlNextPoll;
    }
    (void)_VekDrellSetSpiControlRegister(handle, (FlControl(handle) & kFlKeepSpeed) | kFlEnd);
    if (ready) return FALSE;
    VekMaskedDebugPrint(kFlBusTrace, "%s: Flash 0x%04x is still busy! (StatusReg=0x%02x, Timeout=%d)\n", __func__,
                        FlInfo(handle).FlashId, status, static_cast<int>(kFlBusyPolls));
    return TRUE;
}

// The status-register write is a transaction in a run the caller owns.
VEK_STATUS _VekDrellWriteStatusRegister(VEK_ADAPTER_HANDLE handle, BOOLEAN unprotect) {
    VekMaskedDebugPrint(kFlStatusTrace, "Entering %s - writing status register \n", __func__);
    if (!VEK_HANDLE_VALID(handle) || DrellInterface(handle) == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_STATUS status = VEK_SUCCESS;
    // Some chips want their own enable command (0x50) before a status write, and the chip table
    // marks them with the value 1; the rest use the ordinary write enable. Either one must come
    // directly before the write.
    if (FlInfo(handle).ChipInformation.StatusWriteEnableOpcode == 1) {
        status = FlSpiCommand(handle, kFlEnableStatusWrite, kFlCommand);
    } else {
        status = _VekDrellFlashWriteEnable(handle);
    }
    // The control register is read after the enable command, when its command bits are already
    // cleared, and gives the speed and access bits for the write below. The function does not wait
    // for the chip to finish, so a caller with more commands polls for that itself.
    const uint32_t enable_control = FlControl(handle);
    if (status == VEK_SUCCESS) {
        VekDelayMicroseconds(5);
        (void)FlWrite(handle, DRELL_SPI_HEADER, unprotect ? 0x01020000u : 0x01BE0000u);
        status = _VekDrellSetSpiControlRegister(handle, (enable_control & kFlKeepSpeed) | kFlStatusWrite);
    }
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kFlStatusTrace, "Error: Setting Flash Status Register failed! Error code: 0x%08x\n", status);
    }
    return status;
}

// ---- Identification and the flash description ------------------------------------------

VEK_STATUS _VekDrellGetFlashInformation(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(kEntryTrace, "Entering %s\n", __func__);
    VEK_DRELL_ADAPTER_INTERFACE* block = DrellInterface(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_FLASH_INFO& flash = FlInfo(handle);
    // An id other than 0 and 0xFFFF means the chip was identified before, and the description is
    // reused without touching the bus. A failed attempt stores no id, so the next call tries
    // again.
    if (flash.FlashId >= 0x0001 && flash.FlashId <= 0xFFFE) {
        VekMaskedDebugPrint(kEntryTrace, "Flash ID 0x%04X\n", flash.FlashId);
        return VEK_SUCCESS;
    }
    // All SPI registers lie in the BAR4 window, so without it the function must stop before it
    // tries the semaphore there.
    if (block->Bar4Enabled == 0) {
        VekMaskedDebugPrint(kFlBusTrace, "%s: PEP does not have access to BAR4!\n", __func__);
        return VEK_RESOURCE_UNAVAILABLE;
    }
    bool taken = false;
    VEK_STATUS status = FlTakeOwnership(handle, FALSE, &taken, __func__);
    if (status != VEK_SUCCESS) return status;
    status = _VekDrellEnableSpiAccess(handle);
    if (status == VEK_SUCCESS) {
        (void)FlWrite(handle, DRELL_SPI_HEADER, kFlJedecOpcode);
        // Only the access bit is kept here, so the id is read with the speed bits at zero, as the
        // other read commands are.
        status = _VekDrellSetSpiControlRegister(handle, (FlControl(handle) & kFlAccess) | kFlJedec);
    }
    const uint32_t jedec = status == VEK_SUCCESS ? FlRead(handle, DRELL_SPI_DATA_IN, &status) : 0;
    if (status == VEK_SUCCESS) VekMaskedDebugPrint(kFlInfoTrace, "Detected Jedec ID is 0x%08x\n", jedec);
    // The answer has the maker in the top byte, the device byte next and, for chips other than
    // Atmel, a power-of-two size code below it. 0xEF401700 gives maker 0xEF and code 0x17, that is
    // 1 << 23 or 8 MB.
    const uint8_t maker = static_cast<uint8_t>(jedec >> 24);
    const uint8_t device = static_cast<uint8_t>(jedec >> 16);
    uint64_t chip_size = 0;
    if (maker == kFlAtmel) {
        // The density code counts from 2 (128 KB); smaller codes name no size.
        if ((device & 0x1Fu) >= 2) chip_size = uint64_t(0x20000) << ((device & 0x1Fu) - 2);
    } else {
        chip_size = uint64_t(1) << ((jedec >> 8) & 0x1Fu);
    }
    // All zeros or all ones is what an unanswered bus gives. A size of zero is treated as no
    // identification too, because every later bounds check depends on the size.
    if (status == VEK_SUCCESS && (jedec == 0 || jedec == 0xFFFFFFFFu || chip_size == 0)) {
        VekMaskedDebugPrint(kFlInfoTrace, "%s: FAILED to read Flash Jedec ID.\n", __func__);
        // A chip busy with an operation answers nothing but its status
        // register, whose busy bit says so; no chip reads all ones.
        (void)FlSpiCommand(handle, kFlStatus, kFlAtmelStatus);
        const uint32_t chip_status = FlRead(handle, DRELL_SPI_DATA_IN) & 0xFFu;
        // A status of 0x03 has the busy bit set and answers VEK_FLASH_BUSY, which tells the caller
        // that a retry makes sense; 0x00 and 0xFF both answer that there is no flash.
        status = (chip_status & 0x01u) != 0 && chip_status != 0xFFu ? VEK_FLASH_BUSY : VEK_FLASH_DOES_NOT_EXIST;
        if (status == VEK_FLASH_BUSY) VekMaskedDebugPrint(kFlInfoTrace, "%s: the flash is busy\n", __func__);
    }
    if (status == VEK_SUCCESS) {
        uint16_t id = static_cast<uint16_t>(jedec >> 16);
        const VEK_FLASH_CHIP_INFORMATION* row = nullptr;
        // A chip missing from the table is no error: its id and size from the JEDEC answer are
        // stored all the same, and only the table's own details are not set.
        if (!VekGetFlashChipTableEntry(&id, &row)) {
            VekMaskedDebugPrint(kFlInfoTrace, "%s: FAILED to get flash chip information.\n", __func__);
        }
        if (row != nullptr) (void)VekSetFlashChipInformation(handle, row, static_cast<uint32_t>(chip_size));
        flash.FlashId = id;
        // The chip answers through the SPI master in the switch window: that
        // window is where this adapter shows its flash, as others show it in
        // a flash BAR.
        flash.FlashPhysicalAddress = handle->SwitchWindowPhysical;
        flash.FlashChipSize = static_cast<uint32_t>(chip_size);
        // FlashChipSize is the real chip, while FlashSize is capped at the size this family
        // reports. Region reads, writes and erases are checked against the capped size; the Atmel
        // full erase covers the whole chip.
        flash.FlashSize = chip_size < DRELL_FLASH_REPORTED_SIZE ? static_cast<uint32_t>(chip_size)
                                                                 : DRELL_FLASH_REPORTED_SIZE;
        // Chips other than Atmel program in 256-byte pages. For Atmel the value is replaced by
        // what the chip's status register says, 512 or 528.
        uint32_t page = 256;
        if (maker == kFlAtmel) {
            (void)FlSpiCommand(handle, kFlAtmelStatusOpcode, kFlAtmelStatus);
            const uint32_t chip_status = FlRead(handle, DRELL_SPI_DATA_IN) & 0xFFu;
            VekMaskedDebugPrint(kFlInfoTrace, "Flash Status Register=0x%08x\n", chip_status);
            // The page-size command would reconfigure the chip for good: the
            // page layout is used as found.
            if ((chip_status & 0x01u) != 0) {
                page = 512;
            } else {
                page = 528;
                VekMaskedDebugPrint(kFlInfoTrace, "%s: Detected unsupported page size\n", __func__);
            }
            if ((chip_status & 0x02u) != 0) VekMaskedDebugPrint(kFlInfoTrace, "Sector protection is enabled on this FLASH!\n");
        } else if (maker == kFlNumonyx || maker == kFlWinbond) {
            VekMaskedDebugPrint(kFlInfoTrace, "%s: Setting SmallSectorSize to 256.\n", __func__);
        }
        // This has to come after the table entry was applied, since it overwrites the erase size
        // from the table with the page size that FlPageSize answers.
        flash.ChipInformation.SmallEraseSize = page;
        VekMaskedDebugPrint(kFlInfoTrace, "Flash ID: %04X, Size: 0x%08X (%d KB), Page size: %d.\n", flash.FlashId,
                            flash.FlashChipSize, static_cast<int>(flash.FlashChipSize / 1024), static_cast<int>(page));
    }
    (void)_VekDrellDisableSpiAccess(handle);
    // Failures reach this point too, so SPI access is turned off and a semaphore taken here is
    // given back on each path that got that far.
    if (taken) (void)VekReleaseFlashOwnership(handle);
    return status;
}

VEK_STATUS _VekDrellGetFlashSize(VEK_ADAPTER_HANDLE handle, uint32_t* size) {
    // This reports the stored description and does not identify the chip. The size is written
    // before the id is looked up, so with an unknown id the caller gets an error status together
    // with the stored size.
    if (size == nullptr) return VEK_INVALID_PARAMETER;
    *size = FlInfo(handle).FlashSize;
    return VekGetFlashChipNameById(FlInfo(handle).FlashId, nullptr);
}

VEK_STATUS _VekDrellGetFlashChipId(VEK_ADAPTER_HANDLE handle, uint16_t* flash_id) {
    if (flash_id == nullptr) return VEK_INVALID_PARAMETER;
    // Unlike the size query, this one identifies the chip first if that has not happened yet, and
    // so may take the semaphore and use the bus.
    const VEK_STATUS status = _VekDrellGetFlashInformation(handle);
    if (status != VEK_SUCCESS) return status;
    *flash_id = FlInfo(handle).FlashId;
    return VekGetFlashChipNameById(FlInfo(handle).FlashId, nullptr);
}

VEK_STATUS _VekDrellGetFlashInfoStructure(VEK_ADAPTER_HANDLE handle, VEK_FLASH_INFO* flash_info) {
    if (flash_info == nullptr) return VEK_INVALID_PARAMETER;
    // The caller gets a snapshot: later changes to the handle's description do not reach it. It is
    // filled even when the lookup below answers an error.
    std::memcpy(flash_info, &FlInfo(handle), sizeof(VEK_FLASH_INFO));
    return VekGetFlashChipNameById(FlInfo(handle).FlashId, nullptr);
}

// ---- Single reads and writes ----------------------------------------------------------

VEK_STATUS _VekDrellReadFlash(VEK_ADAPTER_HANDLE handle, uint32_t address, uint32_t* value, uint32_t width) {
    // The width is a code, not a byte count: 0 reads one byte, 1 two and 2 four. It also indexes
    // kSizeBits, so anything larger must be refused here.
    if (width > 2 || value == nullptr) return VEK_INVALID_PARAMETER;
    bool taken = false;
    VEK_STATUS status = FlTakeOwnership(handle, FALSE, &taken, __func__);
    if (status != VEK_SUCCESS) return status;
    status = _VekDrellEnableSpiAccess(handle);
    // With 528-byte pages the chip takes the page number from bit 10 up and the byte within the
    // page below it. Address 1000 is byte 472 of page 1 and becomes 1024 + 472 = 1496.
    if (FlPageSize(handle) == 528) address = (address % 528) | ((address / 528) << 10);
    static constexpr uint32_t kSizeBits[3] = {0x20000, 0x40000, 0};
    if (status == VEK_SUCCESS) {
        (void)FlWrite(handle, DRELL_SPI_HEADER,
                      uint32_t(FlInfo(handle).ChipInformation.ReadOpcode) << 24 | (address & 0xFFFFFFu));
        status = _VekDrellSetSpiControlRegister(handle, (FlControl(handle) & kFlAccess) | kFlSingle | kSizeBits[width]);
    }
    uint32_t word = 0;
    if (status == VEK_SUCCESS) word = FlRead(handle, DRELL_SPI_DATA_IN, &status);
    (void)_VekDrellSetSpiControlRegister(handle, (FlControl(handle) & kFlKeepSpeed) | kFlEnd);
    (void)_VekDrellDisableSpiAccess(handle);
    // The clean-up runs whether or not the read succeeded, and only then is the status looked at,
    // so an error cannot leave the semaphore held. On failure the caller's value is left as it
    // was.
    if (taken) (void)VekReleaseFlashOwnership(handle);
    if (status != VEK_SUCCESS) return status;
    // The first flash byte arrives most significant, but values are little-endian in flash, so the
    // bytes are turned round. Bytes 0x34 0x12 arrive as 0x3412 and are answered as 0x1234.
    if (width == 0) {
        *value = word & 0xFFu;
    } else if (width == 1) {
        *value = ((word & 0xFFu) << 8) | ((word >> 8) & 0xFFu);
    } else {
        *value = __builtin_bswap32(word);
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekDrellReadFlash8(VEK_ADAPTER_HANDLE handle, uint32_t address, uint8_t* value) {
    if (value == nullptr) return VEK_INVALID_PARAMETER;
    uint32_t word = 0;
    const VEK_STATUS status = _VekDrellReadFlash(handle, address, &word, 0);
    // The caller's byte is written only on success, so a value it preset survives a failed read.
    if (status == VEK_SUCCESS) *value = static_cast<uint8_t>(word);
    return status;
}

VEK_STATUS _VekDrellReadFlash16(VEK_ADAPTER_HANDLE handle, uint32_t address, uint16_t* value) {
    if (value == nullptr) return VEK_INVALID_PARAMETER;
    uint32_t word = 0;
    const VEK_STATUS status = _VekDrellReadFlash(handle, address, &word, 1);
    if (status == VEK_SUCCESS) *value = static_cast<uint16_t>(word);
    return status;
}

VEK_STATUS _VekDrellReadFlash32(VEK_ADAPTER_HANDLE handle, uint32_t address, uint32_t* value) {
    return _VekDrellReadFlash(handle, address, value, 2);
}

VEK_STATUS _VekDrellWriteFlash(VEK_ADAPTER_HANDLE handle, uint32_t address, uint32_t value, uint32_t width) {
    if (width > 2) return VEK_INVALID_PARAMETER;
    static constexpr uint32_t kSizeBits[3] = {0x20000, 0x40000, 0};
    // The bytes are turned the opposite way to _VekDrellReadFlash, so that a value written and
    // read back at the same width matches: 0x1234 goes out as 0x3412, low byte first. Bits above
    // the width are dropped.
    uint32_t data = value & 0xFFu;
    if (width == 1) data = ((value & 0xFFu) << 8) | ((value >> 8) & 0xFFu);
    if (width == 2) data = __builtin_bswap32(value);
    bool taken = false;
    VEK_STATUS status = FlTakeOwnership(handle, TRUE, &taken, __func__);
    if (status != VEK_SUCCESS) return status;
    // One program command without any erase; the caller makes sure that the target bytes are
    // erased. The sequence is enable, header, data, and then the control write that starts the
    // transfer, because the control write sends what the two registers hold at that moment.
    status = _VekDrellEnableSpiAccess(handle);
    if (status == VEK_SUCCESS) {
        (void)_VekDrellFlashWriteEnable(handle);
        (void)FlWrite(handle, DRELL_SPI_HEADER,
                      uint32_t(FlInfo(handle).ChipInformation.ProgramOpcode) << 24 | (address & 0xFFFFFFu));
        (void)FlWrite(handle, DRELL_SPI_DATA_OUT, data);
        status = _VekDrellSetSpiControlRegister(handle, (FlControl(handle) & kFlKeepSpeed) | kFlSingle | kSizeBits[width]);
    }
    if (status == VEK_SUCCESS) {
        // The end of the SPI transfer only means that the chip has the bytes. The write counts as
        // done once the chip's own status says ready, and otherwise becomes VEK_TIMEOUT.
        if (_VekDrellIsFlashBusy(handle)) {
            VekMaskedDebugPrint(kFlBusTrace, "%s: Flash programming FAILED!\n", __func__);
            status = VEK_TIMEOUT;
        } else {
            VekMaskedDebugPrint(kFlBusTrace, "%s: Flash Write DONE.\n", __func__);
        }
    }
    (void)_VekDrellFlashWriteDisable(handle);
    (void)_VekDrellDisableSpiAccess(handle);
    if (taken) (void)VekReleaseFlashOwnership(handle);
    return status;
}

VEK_STATUS _VekDrellWriteFlash8(VEK_ADAPTER_HANDLE handle, uint32_t address, uint8_t value) {
    return _VekDrellWriteFlash(handle, address, value, 0);
}

VEK_STATUS _VekDrellWriteFlash16(VEK_ADAPTER_HANDLE handle, uint32_t address, uint16_t value) {
    return _VekDrellWriteFlash(handle, address, value, 1);
}

VEK_STATUS _VekDrellWriteFlash32(VEK_ADAPTER_HANDLE handle, uint32_t address, uint32_t value) {
    return _VekDrellWriteFlash(handle, address, value, 2);
}

// ---- Reads of regions and of the whole flash -------------------------------------------------

VEK_STATUS _VekDrellReadFlashData(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t* buffer, uint32_t* length,
                                  VEK_PROGRESS_CALLBACK progress) {
    VekMaskedDebugPrint(kEntryTrace, "Entering %s\n", __func__);
    if (length == nullptr) return VEK_INVALID_PARAMETER;
    const uint32_t flash_size = FlInfo(handle).FlashSize;
    // A request that does not fit, or a null buffer, stores the flash size in `length`, so a
    // caller can ask for the size that way. The check also covers a flash not yet identified,
    // whose size is zero.
    if (buffer == nullptr || flash_size == 0 || !FlFits(offset, *length, flash_size)) {
        *length = flash_size;
        return VEK_NOT_ENOUGH_SPACE;
    }
    VekMaskedDebugPrint(kFlBusTrace, "Using DRELL way, Spi Speed: 0x%03x\n", 0u);
    const uint64_t start = VekGetTimeStamp();
    bool taken = false;
    VEK_STATUS status = FlTakeOwnership(handle, FALSE, &taken, __func__);
    if (status != VEK_SUCCESS) return status;
    status = _VekDrellEnableSpiAccess(handle);
    (void)FlWrite(handle, DRELL_SPI_HEADER,
                  uint32_t(FlInfo(handle).ChipInformation.ReadOpcode) << 24 | (offset & 0xFFFFFFu));
    // The header bit belongs to the first chunk only. After it the chip counts the address up by
    // itself while the command stays open, so one read command serves the whole region, and the
    // end bit is sent once after the loop.
    const uint32_t base = (FlControl(handle) & kFlAccess) | kFlHeader;
    for (uint32_t position = 0; status == VEK_SUCCESS && position < *length;) {
        const uint32_t count = *length - position < 4 ? *length - position : 4;
        const uint32_t control = (position == 0 ? base : base & ~kFlHeader) | kFlData | (count & 3u) << 19;
        status = _VekDrellSetSpiControlRegister(handle, control);
        const uint32_t word = status == VEK_SUCCESS ? FlRead(handle, DRELL_SPI_DATA_IN, &status) : 0;
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kFlBusTrace, "ERROR 0x%X: Read flash failed.\n", status);
            break;
        }
        // The first byte of a chunk is the most significant one. A last chunk of three bytes is
        // taken with shifts of 16, 8 and 0.
        for (uint32_t i = 0; i < count; ++i) buffer[position + i] = static_cast<uint8_t>(word >> (8 * (count - 1 - i)));
        position += count;
        FlProgress(progress, position, flash_size);
    }
    (void)_VekDrellSetSpiControlRegister(handle, FlControl(handle) | kFlEnd);
    (void)_VekDrellDisableSpiAccess(handle);
    if (taken) (void)VekReleaseFlashOwnership(handle);
    VekMaskedDebugPrint(kFlBusTrace, "%s: ReadFlash TimeElapsed: %d ms.\n", __func__,
                        static_cast<int>(FlMilliseconds(start)));
    return status;
}

VEK_STATUS _VekDrellReadFlashImage(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint32_t* size,
                                   VEK_PROGRESS_CALLBACK progress) {
    if (size == nullptr) return VEK_INVALID_PARAMETER;
    const uint32_t flash_size = FlInfo(handle).FlashSize;
    // On input `size` is the buffer's capacity, on return the flash size. The buffer must hold the
    // whole flash; a smaller one is refused and told the size it needs.
    if (buffer == nullptr || *size < flash_size || flash_size == 0) {
        *size = flash_size;
        return VEK_NOT_ENOUGH_SPACE;
    }
    // A separate length goes to the region read because that call may change it; the caller's size
    // is the flash size afterwards, whatever the read's status.
    uint32_t length = flash_size;
    const VEK_STATUS status = _VekDrellReadFlashData(handle, 0, buffer, &length, progress);
    *size = flash_size;
    return status;
}

// ---- Page programming ------------------------------------------------------------------

// Chunks of up to four bytes follow each other from the offset; a page
// command opens at the first chunk and wherever a page begins, and a chunk
// never crosses a page boundary.
VEK_STATUS _VekDrellWriteWholeFlash(VEK_ADAPTER_HANDLE handle, const uint8_t* data, uint32_t length, uint32_t offset,
                                    VEK_PROGRESS_CALLBACK progress) {
    VekMaskedDebugPrint(kFlBusTrace, "Entering %s\n", __func__);
    uint32_t flash_size = 0;
    VEK_STATUS status = FlFlashSize(handle, &flash_size);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kFlFailTrace, "Flash size cannot be defined\n");
        return status;
    }
    // A page size of zero would make the modulo below divide by zero, so an unset one falls back
    // to 256.
    const uint32_t page = FlPageSize(handle) != 0 ? FlPageSize(handle) : 256;
    VekMaskedDebugPrint(kFlBusTrace, "FlashSize: %d KB, PageSize: %d\n", static_cast<int>(flash_size / 1024),
                        static_cast<int>(page));
    // Refusing a length of zero also guarantees that at least one page command is open when the
    // code after the loop closes it.
    if (data == nullptr || length == 0 || !FlFits(offset, length, flash_size)) {
        VekMaskedDebugPrint(kFlBusTrace, "Flash image doesn't fit flash device\n");
        return VEK_FLASH_IMAGE_BAD;
    }
    VekMaskedDebugPrint(kFlBusTrace, "%s: Programming FLASH using DRELL way\n", __func__);
    bool taken = false;
    status = FlTakeOwnership(handle, TRUE, &taken, __func__);
    if (status != VEK_SUCCESS) return status;
    (void)_VekDrellEnableSpiAccess(handle);
    (void)_VekDrellFlashWriteEnable(handle);
    bool failed = false;
    bool open = false;
    const uint8_t opcode = FlInfo(handle).ChipInformation.ProgramOpcode;
    for (uint32_t position = 0; position < length && !failed;) {
        const uint32_t address = offset + position;
        uint32_t control_bits = 0;
        if (!open || address % page == 0) {
            // At a page boundary the previous page has to be ended and finished first. The chip
            // ignores a new program command while busy, and its write enable is gone after the
            // page, so it is sent again.
            if (open) {
                failed = FlClosePage(handle, __func__);
                if (failed) break;
                (void)_VekDrellFlashWriteEnable(handle);
            }
            (void)FlWrite(handle, DRELL_SPI_HEADER, uint32_t(opcode) << 24 | (address & 0xFFFFFFu));
            control_bits = kFlHeader;
            open = true;
        }
        uint32_t count = length - position < 4 ? length - position : 4;
        // With 256-byte pages and a start at 510, two bytes are left in the page: the first chunk
        // is two bytes and the next one opens a page at 512. A serial flash wraps inside the page,
        // so bytes sent past its end would land at its start.
        const uint32_t to_page_end = page - address % page;
        if (count > to_page_end) count = to_page_end;
        (void)FlWrite(handle, DRELL_SPI_DATA_OUT, FlChunk(data + position, count));
        (void)_VekDrellSetSpiControlRegister(handle,
                                             (FlControl(handle) & kFlKeepSpeed) | control_bits | kFlData | (count & 3u) << 19);
        position += count;
        FlProgress(progress, position, length);
    }
    // After a failed page the chip is still busy, so no further close is tried; otherwise the last
    // page is still open here and is only programmed once it is closed.
    if (!failed) {
        (void)FlWrite(handle, DRELL_SPI_DATA_OUT, 0);
        failed = FlClosePage(handle, __func__);
    }
    FlCloseWrite(handle, taken);
    return failed ? VEK_FLASH_BUSY : VEK_SUCCESS;
}

// Page by page, each page sent whole (the rest filled with 0xFF) and closed.
VEK_STATUS _VekDrellWriteFlashAtmel(VEK_ADAPTER_HANDLE handle, const uint8_t* data, uint32_t length, uint32_t offset,
                                    VEK_PROGRESS_CALLBACK progress) {
    uint32_t flash_size = 0;
    VEK_STATUS status = FlFlashSize(handle, &flash_size);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kFlFailTrace, "%s: Flash size cannot be defined\n", __func__);
        return status;
    }
    const uint32_t page = FlPageSize(handle) != 0 ? FlPageSize(handle) : 512;
    VekMaskedDebugPrint(kFlBusTrace, "Using FlashSize: %d KB, PageSize: %d\n", static_cast<int>(flash_size / 1024),
                        static_cast<int>(page));
    if (data == nullptr || length == 0 || !FlFits(offset, length, flash_size)) {
        VekMaskedDebugPrint(kFlBusTrace, "Flash image doesn't fit flash device\n");
        return VEK_FLASH_IMAGE_BAD;
    }
    // Rounded up: 1000 bytes in 512-byte pages make two pages, the second holding 488 bytes of
    // data and 24 of fill.
    const uint32_t pages = (length + page - 1) / page;
    VekMaskedDebugPrint(kFlBusTrace,
                        "Programming FLASH using page-by-page programming (Offset=%d, ImageSize=%d, Pages: %d, "
                        "ImageSize/PageSize: %d. Speed: 0x%02x)\n",
                        static_cast<int>(offset), static_cast<int>(length), static_cast<int>(pages),
                        static_cast<int>(length / page), 0u);
    bool taken = false;
    status = FlTakeOwnership(handle, TRUE, &taken, __func__);
    if (status != VEK_SUCCESS) return status;
    (void)_VekDrellEnableSpiAccess(handle);
    (void)_VekDrellFlashWriteEnable(handle);
    const uint8_t opcode = FlInfo(handle).ChipInformation.ProgramOpcode;
    bool failed = false;
    uint32_t written = 0;
    for (uint32_t p = 0; p < pages && !failed; ++p) {
        // `written` grows by a full page each round, fill included, so the addresses stay whole
        // pages away from the offset. The offset itself therefore has to lie on a page boundary.
        const uint32_t address = offset + written;
        (void)FlWrite(handle, DRELL_SPI_HEADER, uint32_t(opcode) << 24 | (address & 0xFFFFFFu));
        VekMaskedDebugPrint(kFlBusTrace, "==== Page %4d start (Address=0x%08x)\n", static_cast<int>(p), address);
        const uint32_t base = (FlControl(handle) & kFlAccess) | kFlHeader;
        for (uint32_t in_page = 0; in_page < page;) {
            const uint32_t count = page - in_page < 4 ? page - in_page : 4;
            uint32_t word = 0;
            for (uint32_t i = 0; i < count; ++i) {
                const uint32_t at = written + i;
                // The comparison keeps the read inside the caller's data. With 1002 bytes the
                // chunk at 1000 carries two data bytes and then 0xFF twice. Flash behind the data
                // in the last page receives 0xFF as well.
                word = word << 8 | (at < length ? data[at] : 0xFFu);
            }
            if (written + count > length) {
                VekMaskedDebugPrint(kFlBusTrace, "Filling rest of the page: %d of %d (compoundNum=%d, TxData=0x%08x)\n",
                                    static_cast<int>(in_page), static_cast<int>(page), static_cast<int>(count), word);
            }
            (void)FlWrite(handle, DRELL_SPI_DATA_OUT, word);
            (void)_VekDrellSetSpiControlRegister(handle,
                                                 (in_page == 0 ? base : base & ~kFlHeader) | kFlData | (count & 3u) << 19);
            in_page += count;
            written += count;
            // Chunks that run past the data are not reported, so the percentage cannot exceed 100.
            if (written <= length) FlProgress(progress, written, length);
        }
        VekMaskedDebugPrint(kFlBusTrace, "++++ Page %4d DONE  (Index  =0x%08x), releasing chip select\n",
                            static_cast<int>(p), written);
        failed = FlClosePage(handle, __func__);
    }
    FlCloseWrite(handle, taken);
    return failed ? VEK_FLASH_BUSY : VEK_SUCCESS;
}

// ---- Erases ------------------------------------------------------------------------------

VEK_STATUS _VekDrellEraseFlash(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(kEntryTrace, "Entering %s\n", __func__);
    bool taken = false;
    VEK_STATUS status = FlTakeOwnership(handle, TRUE, &taken, __func__);
    if (status != VEK_SUCCESS) return status;
    (void)_VekDrellEnableSpiAccess(handle);
    (void)_VekDrellFlashWriteEnable(handle);
    (void)FlSpiCommand(handle, FlInfo(handle).ChipInformation.ChipEraseOpcode, kFlCommand);
    // The erase runs inside the chip after the one-byte command, and this poll is what waits for
    // it. It can take far longer than any page write.
    if (_VekDrellIsFlashBusy(handle)) {
        VekMaskedDebugPrint(kFlBusTrace, "%s: ERASE FAILED!\n", __func__);
        status = VEK_FLASH_WRITE_FAILED;
    }
    FlCloseWrite(handle, taken);
    return status;
}

VEK_STATUS _VekDrellEraseFlashAtmel(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(kEntryTrace, "Entering %s\n", __func__);
    const uint32_t page = FlPageSize(handle) != 0 ? FlPageSize(handle) : 512;
    // The block erase covers eight pages, which for 512-byte pages is 4096 bytes, the step that
    // the shift by 12 below makes. A 4 MB chip then has 1024 blocks.
    const uint32_t block = 8 * page;
    const uint32_t blocks = FlInfo(handle).FlashChipSize / block;
    VekMaskedDebugPrint(kFlBusTrace, "PageSize: %d, Number of blocks: %d\n", static_cast<int>(page),
                        static_cast<int>(blocks));
    bool taken = false;
    VEK_STATUS status = FlTakeOwnership(handle, TRUE, &taken, __func__);
    if (status != VEK_SUCCESS) return status;
    (void)_VekDrellEnableSpiAccess(handle);
    (void)_VekDrellFlashWriteEnable(handle);
    const uint8_t opcode = FlInfo(handle).ChipInformation.SmallEraseOpcode;
    for (uint32_t b = 0; b < blocks; ++b) {
        (void)FlWrite(handle, DRELL_SPI_HEADER, uint32_t(opcode) << 24 | ((b << 12) & 0xFFFFFFu));
        (void)_VekDrellSetSpiControlRegister(handle, (FlControl(handle) & kFlAccess) | kFlAddressCommand);
        // Each block must finish before the next command is sent. A failure ends the loop, and the
        // blocks before it stay erased.
        if (_VekDrellIsFlashBusy(handle)) {
            VekMaskedDebugPrint(kFlBusTrace, "%s: ERASE FAILED (block %d)!\n", __func__, static_cast<int>(b));
            status = VEK_FLASH_WRITE_FAILED;
            break;
        }
    }
    FlCloseWrite(handle, taken);
    return status;
}

VEK_STATUS _VekDrellEraseFlashImage(VEK_ADAPTER_HANDLE handle) {
    VekMaskedDebugPrint(kEntryTrace, "Entering %s\n", __func__);
    const uint64_t start = VekGetTimeStamp();
    // Atmel chips are cleared block by block, the others with a single chip-erase command; the
    // time in the trace covers either.
    const VEK_STATUS status = FlIsAtmel(handle) ? _VekDrellEraseFlashAtmel(handle) : _VekDrellEraseFlash(handle);
    VekMaskedDebugPrint(kFlBusTrace, "%s: Flash Erase finished with status 0x%08x. TimeElapsed: %d ms.\n", __func__,
                        status, static_cast<int>(FlMilliseconds(start)));
    return status;
}

VEK_STATUS _VekDrellEraseFlashRegion(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t length) {
    const uint64_t started = VekGetTimeStamp();
    // The region is widened to whole sectors: offset 0x1800 with length 0x1000 gives start 0x1000
    // and end 0x3000, so two sectors are erased, including bytes the caller did not name. The end
    // is computed in 64 bits so that it cannot wrap near 4 GB.
    const uint64_t start = offset / kFlSectorBytes * kFlSectorBytes;
    const uint64_t end = (uint64_t(offset) + length + kFlSectorBytes - 1) / kFlSectorBytes * kFlSectorBytes;
    VekMaskedDebugPrint(kFlBusTrace, "%s: Calculated Start: 0x%08x, End 0x%08x\n", __func__,
                        static_cast<uint32_t>(start), static_cast<uint32_t>(end));
    const uint32_t flash_size = FlInfo(handle).FlashSize;
    // The rounded end is checked, not the requested one, and before ownership is taken, so a
    // refused region has changed nothing.
    if (end > flash_size) {
        VekMaskedDebugPrint(kFlBusTrace, "Region offset: %08x + Region Size: %08x exceeded FlashSize: %08x\n", offset,
                            length, flash_size);
        return VEK_INVALID_PARAMETER;
    }
    bool taken = false;
    VEK_STATUS status = FlTakeOwnership(handle, TRUE, &taken, __func__);
    if (status != VEK_SUCCESS) return status;
    (void)_VekDrellEnableSpiAccess(handle);
    (void)_VekDrellFlashWriteEnable(handle);
    const bool atmel = FlIsAtmel(handle);
    const uint8_t opcode = FlInfo(handle).ChipInformation.SmallEraseOpcode;
    for (uint64_t address = start; address < end; address += kFlSectorBytes) {
        // Chips other than Atmel lose the write enable with each finished erase, so it is sent
        // again for every sector.
        if (!atmel) (void)_VekDrellFlashWriteEnable(handle);
        VekMaskedDebugPrint(kFlBusTrace, "%s: Erasing Sector %d...\n", __func__, static_cast<int>(address));
        (void)FlWrite(handle, DRELL_SPI_HEADER, uint32_t(opcode) << 24 | (static_cast<uint32_t>(address) & 0xFFFFFFu));
        (void)_VekDrellSetSpiControlRegister(handle, (FlControl(handle) & kFlKeepSpeed) | kFlAddressCommand);
        if (_VekDrellIsFlashBusy(handle)) {
            VekMaskedDebugPrint(kFlBusTrace, "%s: Sector Erase FAILED! (sector %d)\n", __func__, static_cast<int>(address));
            // Sectors before the failing one are already erased and stay so; the caller cannot
            // count on the region's old contents after an error.
            status = VEK_TIMEOUT;
            break;
        }
    }
    (void)_VekDrellFlashWriteDisable(handle);
    (void)_VekDrellDisableSpiAccess(handle);
    if (taken) (void)VekReleaseFlashOwnership(handle);
    if (status == VEK_SUCCESS) {
        VekMaskedDebugPrint(kFlBusTrace, "%s: Flash Sector Erase DONE. TimeElapsed: %d ms.\n", __func__,
                            static_cast<int>(FlMilliseconds(started)));
    }
    return status;
}

// ---- Region and image writes ---------------------------------------------------------------

// Nothing is programmed over flash that could not be erased.
VEK_STATUS _VekDrellWriteFlashRegionEx(VEK_ADAPTER_HANDLE handle, uint8_t* data, uint32_t length, uint32_t offset,
                                       uint32_t flags, VEK_PROGRESS_CALLBACK progress) {
    VekMaskedDebugPrint(kEntryTrace, "Entering %s\n", __func__);
    const uint64_t start = VekGetTimeStamp();
    uint32_t flash_size = 0;
    VEK_STATUS status = FlFlashSize(handle, &flash_size);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kFlBusTrace, "%s: Flash size cannot be defined\n", __func__);
        return status;
    }
    // Flag bit 0 means that the caller has already erased the target. Without it the erase goes to
    // whole sectors, so data sharing the first or last sector with the region is lost unless the
    // caller includes it in the write.
    if ((flags & 1u) == 0) {
        VekMaskedDebugPrint(kFlBusTrace, "Erasing flash...\n");
        // A region that is exactly the whole reported flash takes the image erase, which for most
        // chips is one command instead of one per sector.
        status = offset == 0 && length == flash_size ? VekEraseFlashImage(handle)
                                                     : VekEraseFlashRegion(handle, offset, length);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kFlBusTrace, "Flash could not be erased\n");
            return status;
        }
    }
    status = FlIsAtmel(handle) ? _VekDrellWriteFlashAtmel(handle, data, length, offset, progress)
                               : _VekDrellWriteWholeFlash(handle, data, length, offset, progress);
    VekMaskedDebugPrint(kFlBusTrace, "%s: Flash Programming DONE. TimeElapsed: %d ms.\n", __func__,
                        static_cast<int>(FlMilliseconds(start)));
    return status;
}

VEK_STATUS _VekDrellWriteFlashRegion(VEK_ADAPTER_HANDLE handle, uint8_t* data, uint32_t length, uint32_t offset,
                                     VEK_PROGRESS_CALLBACK progress) {
    // Flags of zero mean that the region is always erased before it is programmed.
    const VEK_STATUS status = _VekDrellWriteFlashRegionEx(handle, data, length, offset, 0, progress);
    if (status != VEK_SUCCESS) VekMaskedDebugPrint(kFlBusTrace, "%s: Flash size cannot be defined\n", __func__);
    return status;
}

// The whole flash: the adapter's MAC addresses carried into the image unless
// flags 0x2 say otherwise, the flash erased, the image written and the NVM
// checksums brought up to date. A failed erase ends the write.
VEK_STATUS _VekDrellWriteFlashImageEx(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length, uint32_t flags,
                                      VEK_PROGRESS_CALLBACK progress) {
    VekMaskedDebugPrint(kEntryTrace, "Entering %s\n", __func__);
    if ((flags & 0x2u) == 0) {
        // This changes the caller's image buffer, and it comes before the erase so that a failure
        // here ends the call with the old flash contents still in place.
        const VEK_STATUS status = _VekDrellPreserveMacAddresses(handle, image, length);
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(kFlBusTrace, "Preserve MAC addresses failed!");
            return status;
        }
    }
    VEK_STATUS status = VekEraseFlashImage(handle);
    if (status != VEK_SUCCESS) return status;
    // Flag 1 keeps the region write from erasing a second time, as the flash was cleared just
    // above. From the erase until this succeeds the flash holds no complete image.
    status = VekWriteFlashRegionEx(handle, image, length, 0, 1, progress);
    if (status != VEK_SUCCESS) return status;
    // The checksums come last because they are brought up to date for what is then in flash,
    // including the MAC addresses carried over. Their status becomes the status of the whole
    // write.
    return _VekDrellUpdateNvmChecksums(handle);
}

VEK_STATUS _VekDrellWriteFlashImage(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length,
                                    VEK_PROGRESS_CALLBACK progress) {
    return _VekDrellWriteFlashImageEx(handle, image, length, 0, progress);
}

}  // extern "C"

extern "C" {

namespace {

// The table ties the generic flash slots to this family's functions. The reads and writes of one,
// two and four bytes have their own rows, while the width-coded functions behind them are not
// entered. A new operation needs a row here to be reachable through its slot.
constexpr vek_slot_rows::Row<vek_slot_rows::NoFacts> kFlashSlotRows[] = {
    {VEK_SLOT(GetFlashSize, _VekDrellGetFlashSize)},
    {VEK_SLOT(GetFlashChipId, _VekDrellGetFlashChipId)},
    {VEK_SLOT(GetFlashInfoStructure, _VekDrellGetFlashInfoStructure)},
    {VEK_SLOT(IsFlashModuleSupported, _VekDrellIsFlashModuleSupported)},
    {VEK_SLOT(GetFlashModuleSize, _VekDrellGetFlashModuleSize)},
    {VEK_SLOT(GetFlashModuleSizeFromBuffer, _VekDrellGetFlashModuleSizeFromBuffer)},
    {VEK_SLOT(GetModuleFromComboImage, _VekDrellGetModuleFromComboImage)},
    {VEK_SLOT(GetFlashModulePointerOffset, _VekDrellGetFlashModulePointer)},
    {VEK_SLOT(GetFlashModuleOffset, _VekDrellGetFlashModuleOffset)},
    {VEK_SLOT(ReadFlash32, _VekDrellReadFlash32)},
    {VEK_SLOT(ReadFlash16, _VekDrellReadFlash16)},
    {VEK_SLOT(ReadFlash8, _VekDrellReadFlash8)},
    {VEK_SLOT(ReadFlashImage, _VekDrellReadFlashImage)},
    {VEK_SLOT(ReadFlashModule, _VekDrellReadFlashModule)},
    {VEK_SLOT(EnableFlashWrites, _VekDrellFlashWriteEnable)},
    {VEK_SLOT(DisableFlashWrites, _VekDrellFlashWriteDisable)},
    {VEK_SLOT(WriteFlash32, _VekDrellWriteFlash32)},
    {VEK_SLOT(WriteFlash16, _VekDrellWriteFlash16)},
    {VEK_SLOT(WriteFlash8, _VekDrellWriteFlash8)},
    {VEK_SLOT(EraseFlashImage, _VekDrellEraseFlashImage)},
    {VEK_SLOT(EraseFlashRegion, _VekDrellEraseFlashRegion)},
    {VEK_SLOT(UpdateFlashModule, _VekDrellUpdateFlashModule)},
    {VEK_SLOT(UpdateModuleChecksum, _VekDrellUpdateModuleChecksum)},
    {VEK_SLOT(WriteFlashImage, _VekDrellWriteFlashImage)},
    {VEK_SLOT(WriteFlashImageEx, _VekDrellWriteFlashImageEx)},
    {VEK_SLOT(WriteFlashRegion, _VekDrellWriteFlashRegion)},
    {VEK_SLOT(WriteFlashRegionEx, _VekDrellWriteFlashRegionEx)},
    {VEK_SLOT(WriteSharedFlashImageEx, _VekDrellWriteSharedFlashImageEx)},
    {VEK_SLOT(AcquireFlashOwnership, _VekDrellAcquireFlashOwnership)},
    {VEK_SLOT(ReleaseFlashOwnership, _VekDrellReleaseFlashOwnership)},
    {VEK_SLOT(FlashWriteStatusRegister, _VekDrellWriteStatusRegister)},
    {VEK_SLOT(UpdateEepromChecksum, _VekDrellUpdateNvmChecksums)},
    {VEK_SLOT(ValidateEepromChecksum, _VekDrellValidateNvmChecksums)},
    {VEK_SLOT(ValidateImageForUpdate, _VekDrellValidateImageForUpdate)},
    {VEK_SLOT(VerifyNvm, _VekDrellVerifyNvm)},
    {VEK_SLOT(VerifyNvmModule, _VekDrellVerifyNvmModule)},
    {VEK_SLOT(ReadETrackId, _VekDrellReadETrackId)},
    {VEK_SLOT(WriteETrackId, _VekDrellWriteETrackId)},
    {VEK_SLOT(GetEepromVersion, _VekDrellGetEepromVersion)},
};
// The table is checked while compiling, so a row that breaks the rules of Sound stops the build
// instead of failing on an adapter.
static_assert(vek_slot_rows::Sound(kFlashSlotRows));

}  // namespace

void _VekDrellInitFlashFunctions(VEK_ADAPTER_HANDLE handle) {
    vek_slot_rows::Fill(kFlashSlotRows, vek_slot_rows::NoFacts{}, handle->Functions);
    // The private function table may be absent, so its one entry is set only when it exists; the
    // public slots are filled either way.
    if (handle->PrivateFunctions != nullptr) {
        handle->PrivateFunctions->GetOriginalETrackIdOffset = _VekDrellGetOriginalETrackIdOffset;
    }
}

}  // extern "C"
