// The 40-gigabit flash primitives. Multi-byte writes go out byte by byte
// with the least significant byte at the lowest offset on every path, so a
// value reads back as it was written.
#include "tosk_flash_io.h"

#include <cstring>

#include "shared/tosk_nvm.h"
#include "tosk_flash.h"
#include "tosk_nvm_ops.h"
#include "tosk_osdep.h"
#include "tosk_private.h"
#include "vek_base.h"
#include "vek_device.h"
#include "vek_flash.h"
#include "vek_os.h"
#include "vek_pci.h"

namespace {

// Reads, writes and erases the flash over four paths: the memory-mapped window, bit-banged serial
// lines, a command and data register pair, and the base driver. Accesses through the window and
// the erase commands first wait for the flash to be idle, while serial reads request the lines and
// give them back. Wider writes are split into bytes, and the wider writes and the erases lift the
// chip's protection beforehand on the MAC type that needs it. The image and sector functions are
// mostly built on the general VekReadFlash and VekWriteFlash calls, and
// _VekToskSetupSerialFlashAccess fills in the pins and hooks the serial code works with.
constexpr uint32_t kFlashControl = 0xB6108u;
// Request and grant share the control register with the four serial lines in bits 0-3, so updates
// to it have to preserve the other bits.
constexpr uint32_t kBitBangRequest = 0x10u;
constexpr uint32_t kBitBangGrant = 0x20u;
constexpr uint32_t kFlBusy = 0x40000000u;
constexpr uint32_t kSectorErase = 0x20000000u;
constexpr uint32_t kWholeErase = 0x80000000u;
constexpr uint32_t kEmpCommand = 0xB6120u;
constexpr uint32_t kEmpData = 0xB6124u;
constexpr uint32_t kSpiControl = 0xB7020u;
constexpr uint32_t kDebugFlashFailure = 0x880000u;
// 1800 tries 100 ms apart come to 180 seconds, the same limit that kPageBusyLimitMs states in
// milliseconds.
constexpr uint32_t kBaseDriverBusyTries = 1800;
constexpr uint32_t kPageBusyLimitMs = 180000;

// clang-format off
constexpr const char* kEraseBusy = "Flash is busy (or you are in the normal programming mode)and is not clearing. Erase did not succeed.\n";
// clang-format on

#define FLASH_MSG(...) VekMaskedDebugPrint(VEK_DEBUG_FLASH_ACCESS, __VA_ARGS__)

// The serial lines may be used in blank-flash mode, or when the private block exists and has
// direct_access set. Both the request and the release test this.
bool SerialAllowed(VEK_ADAPTER_HANDLE handle) {
    const VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    return _VekToskGetFlashProgrammingMode(handle) == 1 || (block != nullptr && block->direct_access != 0);
}

// Best effort: the result is dropped, and other MAC types are left alone.
void Unprotect(VEK_ADAPTER_HANDLE handle) {
    if (handle->MacType == VEK_MAC_TOSK_PF) (void)_VekToskUnprotectSerialFlash(handle);
}

// Byte writes of a wider value, least significant byte first.
template <typename T>
VEK_STATUS WriteBytes(VEK_ADAPTER_HANDLE handle, uint32_t offset, T value,
                      VEK_STATUS (*write8)(VEK_ADAPTER_HANDLE, uint32_t, uint8_t)) {
    // Done once for the whole value, since the byte writers do not lift the protection themselves.
    Unprotect(handle);
    for (uint32_t i = 0; i < sizeof(T); ++i) {
        // Writing 0x11223344 at 0x100 puts 0x44 at 0x100 and 0x11 at 0x103. A failure stops the
        // loop with the lower bytes already written.
        const VEK_STATUS status = write8(handle, offset + i, static_cast<uint8_t>(value >> (8 * i)));
        if (status != VEK_SUCCESS) return status;
    }
    return VEK_SUCCESS;
}

// Wraps a window read of any width in the idle check; the caller passes the function that does the
// reading.
template <typename T>
VEK_STATUS MemRead(VEK_ADAPTER_HANDLE handle, uint32_t offset, T* value,
                   VEK_STATUS (*read)(VEK_ADAPTER_HANDLE, uint32_t, T*)) {
    // The result is true when the flash is still busy, and the two zeros select the default wait
    // of 500 ms.
    if (_VekToskWaitForFlashIdle(handle, 0, 0)) {
        FLASH_MSG("FLASH mem-mapped read failed - it seems the FLASH is busy.\n");
        return VEK_FLASH_READ_FAILED;
    }
    return read(handle, offset, value);
}

// Holds the serial interface for the length of one read, whatever its width.
template <typename T>
VEK_STATUS SerialRead(VEK_ADAPTER_HANDLE handle, uint32_t offset, T* value,
                      VEK_STATUS (*read)(VEK_ADAPTER_HANDLE, uint32_t, T*)) {
    if (_VekToskRequestSerialFlashInterface(handle) != VEK_SUCCESS) {
        FLASH_MSG("FLASH bit banging read failed - FLASH access was not granted.\n");
        return VEK_FLASH_READ_FAILED;
    }
    // The status is kept until after the release, so the lines are given back even when the read
    // fails.
    const VEK_STATUS status = read(handle, offset, value);
    (void)_VekToskReleaseSerialFlashInterface(handle);
    return status;
}

// One base-driver read, repeated 100 ms apart while the driver is busy.
VEK_STATUS BaseDriverRead(VEK_ADAPTER_HANDLE handle, uint32_t offset, void* buffer, uint32_t length,
                          uint32_t tries) {
    return ToskWhileBaseDriverBusy([&] { return _VekBaseDriverReadNvmBuffer(handle, 0, offset, buffer, length); },
                                   tries);
}

// Checks the range, reads into a local buffer and copies out only on success, so the caller's
// value is untouched by a failure.
template <typename T>
VEK_STATUS BaseDriverReadValue(VEK_ADAPTER_HANDLE handle, uint32_t offset, T* value) {
    if (value == nullptr) return 1;
    uint32_t size = 0;
    const VEK_STATUS sized = VekGetFlashSize(handle, &size);
    if (sized != VEK_SUCCESS) return sized;
    // Written as a subtraction because offset + sizeof(T) could wrap; the first test keeps size -
    // offset from going below zero. With size 0x400000, a four-byte read at 0x3FFFFE has two bytes
    // left and is refused.
    if (offset >= size || sizeof(T) > size - offset) return VEK_FLASH_INDEX_OUT_OF_RANGE;
    uint8_t bytes[sizeof(T)] = {};
    VEK_STATUS status = VEK_SUCCESS;
    // The driver reads inside one 4 KB page: a value across two is read byte by byte.
    if (sizeof(T) == 2 && offset / TOSK_SECTOR_BYTES != (offset + 1) / TOSK_SECTOR_BYTES) {
        // A two-byte read at 0xFFF becomes one read at 0xFFF in the first page and one at 0x1000
        // in the second, the latter only if the former succeeded.
        status = BaseDriverRead(handle, offset, &bytes[0], 1, kBaseDriverBusyTries);
        if (status == VEK_SUCCESS) status = BaseDriverRead(handle, offset + 1, &bytes[1], 1, kBaseDriverBusyTries);
    } else {
        status = BaseDriverRead(handle, offset, bytes, sizeof(T), kBaseDriverBusyTries);
    }
    if (status == VEK_SUCCESS) std::memcpy(value, bytes, sizeof(T));
    return status;
}

// Waits at most polls times step_ms for an erase to finish, and returns false if the busy bit
// never clears.
bool WaitFlBusyClear(tosk_hw* hw, uint32_t polls, uint32_t step_ms) {
    for (uint32_t i = 0; i < polls; ++i) {
        // The delay comes first, so the busy bit is not sampled immediately after the command was
        // written.
        tosk_msec_delay(step_ms);
        if ((tosk_rd32(hw, kFlashControl) & kFlBusy) == 0) return true;
    }
    return false;
}

}  // namespace

extern "C" {

// Returns FALSE once the flash is idle and TRUE when it is still busy at the limit, so a true
// result is the failure. A handle without hardware also counts as busy.
BOOLEAN _VekToskWaitForFlashIdle(VEK_ADAPTER_HANDLE handle, uint32_t timeout_ms, uint32_t step_ms) {
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr) return TRUE;
    // A zero in either argument replaces both, so a timeout given with a zero step is not kept.
    // The defaults allow up to 51 register reads with 50 waits of 10 ms between them.
    if (timeout_ms == 0 || step_ms == 0) {
        timeout_ms = 500;
        step_ms = 10;
    }
    // MAC types above VEK_MAC_TOSK_PF report busy in the top bit of another register.
    const bool spi = handle->MacType > VEK_MAC_TOSK_PF;
    for (uint32_t waited = 0;; waited += step_ms) {
        const uint32_t value = tosk_rd32(hw, spi ? kSpiControl : kFlashControl);
        // On the other types busy means all three bits together, 0x40000030; a value with only
        // some of them set counts as idle.
        const bool busy = spi ? (value & 0x80000000u) != 0
                              : (value & (kFlBusy | kBitBangGrant | kBitBangRequest)) ==
                                    (kFlBusy | kBitBangGrant | kBitBangRequest);
        if (!busy) return FALSE;
        // Tested after the register read, so the flash gets one last look when the full time has
        // passed.
        if (waited >= timeout_ms) return TRUE;
        VekDelayMilliseconds(step_ms);
    }
}

// ---------------------------------------------------------------- memory-mapped

VEK_STATUS _VekToskMemReadFlash8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t* value) {
    return MemRead(handle, offset, value, VekMemReadFlash8);
}

VEK_STATUS _VekToskMemReadFlash16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t* value) {
    return MemRead(handle, offset, value, VekMemReadFlash16);
}

VEK_STATUS _VekToskMemReadFlash32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value) {
    return MemRead(handle, offset, value, VekMemReadFlash32);
}

// Unlike the wider forms, this does not lift the write protection. WriteBytes calls it for each
// byte, so the idle check is repeated before each one.
VEK_STATUS _VekToskMemWriteFlash8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t value) {
    if (_VekToskWaitForFlashIdle(handle, 0, 0)) {
        FLASH_MSG("FLASH mem-mapped write failed - it seems the FLASH is busy.\n");
        return VEK_FLASH_WRITE_FAILED;
    }
    const VEK_STATUS status = VekMemWriteFlash8(handle, offset, value);
    if (status != VEK_SUCCESS) FLASH_MSG("8 bit FLASH mem-mapped write error on address 0x%x.", offset);
    return status;
}

VEK_STATUS _VekToskMemWriteFlash16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t value) {
    return WriteBytes(handle, offset, value, _VekToskMemWriteFlash8);
}

VEK_STATUS _VekToskMemWriteFlash32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value) {
    return WriteBytes(handle, offset, value, _VekToskMemWriteFlash8);
}

// ---------------------------------------------------------------- bit-banged serial

VEK_STATUS _VekToskRequestSerialFlashInterface(VEK_ADAPTER_HANDLE handle) {
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr || !SerialAllowed(handle)) return VEK_TOSK_RESOURCE_UNAVAILABLE;
    // Read, then written back with one bit added, because the same register carries the clock,
    // select and data lines.
    tosk_wr32(hw, kFlashControl, tosk_rd32(hw, kFlashControl) | kBitBangRequest);
    // Ten looks with 10 microseconds after each, so a refusal costs about 100 microseconds.
    for (unsigned i = 0; i < 10; ++i) {
        if ((tosk_rd32(hw, kFlashControl) & kBitBangGrant) != 0) return VEK_SUCCESS;
        tosk_usec_delay(10);
    }
    return VEK_TOSK_RESOURCE_UNAVAILABLE;
}

VEK_STATUS _VekToskReleaseSerialFlashInterface(VEK_ADAPTER_HANDLE handle) {
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr || !SerialAllowed(handle)) return VEK_TOSK_RESOURCE_UNAVAILABLE;
    // Clears just the request bit and leaves the other bits as they were.
    tosk_wr32(hw, kFlashControl, tosk_rd32(hw, kFlashControl) & ~kBitBangRequest);
    return VEK_SUCCESS;
}

// Installed as PreAccessHook. After the request it puts the lines in a defined starting state:
// select at 1, data out at 0 and clock low.
void _VekToskSerialFlashEnableBitInterface(VEK_ADAPTER_STRUCTURE* adapter) {
    (void)_VekToskRequestSerialFlashInterface(adapter);
    _VekSerialFlashSetChipSelect(adapter, 1);
    _VekSerialFlashSetDataOut(adapter, 0);
    _VekSerialFlashClockLow(adapter);
}

// Installed as PostAccessHook, the counterpart that gives the interface back after an access.
void _VekToskSerialFlashDisableBitInterface(VEK_ADAPTER_STRUCTURE* adapter) {
    (void)_VekToskReleaseSerialFlashInterface(adapter);
}

// Describes the serial lines to the shared serial-flash code. It has to run before
// _VekToskUnprotectSerialFlash, which skips hooks that are null and so would not request the
// lines.
VEK_STATUS _VekToskSetupSerialFlashAccess(VEK_ADAPTER_HANDLE handle) {
    if (handle == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_FLASH_INFO& flash = handle->FlashInfo;
    flash.SerialControlRegister = 0;
    flash.ClockMask = flash.ChipSelectMask = flash.SerialDataRegister = 0;
    flash.DataOutMask = flash.DataInMask = 0;
    flash.DataInShift = 0;
    flash.PreAccessHook = flash.PostAccessHook = nullptr;
    // Control and data use the same register, with clock, select, data out and data in on bits 0
    // to 3.
    flash.SerialControlRegister = kFlashControl;
    flash.ClockMask = 0x1;
    flash.ChipSelectMask = 0x2;
    flash.SerialDataRegister = kFlashControl;
    flash.DataOutMask = 0x4;
    flash.DataInMask = 0x8;
    // Must match DataInMask: mask 0x8 is bit 3, and a shift of 3 brings it down to 0 or 1.
    flash.DataInShift = 3;
    flash.PreAccessHook = _VekToskSerialFlashEnableBitInterface;
    flash.PostAccessHook = _VekToskSerialFlashDisableBitInterface;
    return VEK_SUCCESS;
}

// Reads the chip's status register between the two hooks and rewrites it only when a bit under the
// mask is set.
VEK_STATUS _VekToskUnprotectSerialFlash(VEK_ADAPTER_HANDLE handle) {
    if (handle == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    const VEK_FLASH_INFO& flash = handle->FlashInfo;
    if (flash.PreAccessHook != nullptr) flash.PreAccessHook(handle);
    const uint8_t status = _VekSerialFlashReadStatusRegister(handle);
    if (flash.PostAccessHook != nullptr) flash.PostAccessHook(handle);
    // The mask covers bits 2 to 5 and bit 7. A status of 0x1C leads to a write, while 0x43 gives 0
    // and saves both the write and the delay.
    if ((status & 0xBCu) != 0) {
        (void)_VekSerialFlashWriteStatusRegister(handle, TRUE);
        // Gives the chip time to finish the status write before the caller goes on to erase or
        // program.
        VekDelayMilliseconds(15);
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekToskSerialReadFlash8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t* value) {
    return SerialRead(handle, offset, value, VekSerialReadFlash8);
}

VEK_STATUS _VekToskSerialReadFlash16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t* value) {
    return SerialRead(handle, offset, value, VekSerialReadFlash16);
}

VEK_STATUS _VekToskSerialReadFlash32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value) {
    // One request and release cover all four bytes.
    return SerialRead(handle, offset, value, VekSerialReadFlash32);
}

// ---------------------------------------------------------------- EMP writes

VEK_STATUS _VekToskEmpWriteFlash8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t value) {
    // Writes one byte through the command and data registers in three steps: wait until the
    // interface is ready, issue the command, wait for completion.
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_STATUS status = VEK_TOSK_RESOURCE_UNAVAILABLE;
    for (unsigned i = 0; i < 100; ++i) {
        const uint32_t command = tosk_rd32(hw, kEmpCommand);
        // Ready means bit 31 set with bits 30 and 27 both clear. The loop gives up after 100 looks
        // 5 microseconds apart.
        if ((command & 0x80000000u) != 0 && (command & 0x48000000u) == 0) {
            status = VEK_SUCCESS;
            break;
        }
        tosk_usec_delay(5);
    }
    if (status == VEK_SUCCESS) {
        // The data goes in first, because the command write that follows starts the operation.
        tosk_wr32(hw, kEmpData, value);
        // The offset is limited to 24 bits, so 0x1234 is sent as 0x05001234. Bit 31 is written as
        // 0, and seeing it set again below means the command has finished.
        tosk_wr32(hw, kEmpCommand, (offset & 0xFFFFFFu) | 0x05000000u);
        // Failure is assumed until completion is seen, within 200 polls of 20 microseconds, about
        // 4 ms.
        status = VEK_FLASH_WRITE_FAILED;
        for (unsigned i = 0; i < 200; ++i) {
            tosk_usec_delay(20);
            if ((tosk_rd32(hw, kEmpCommand) & 0x80000000u) != 0) {
                status = VEK_SUCCESS;
                break;
            }
        }
    }
    if (status != VEK_SUCCESS) {
        // The status tells the cases apart: resource unavailable means the interface never became
        // ready, write failed means the command did not complete.
        VekMaskedDebugPrint(kDebugFlashFailure, "%s: ERROR 0x%X - failed to write flash at offset: 0x%X\n",
                            "_VekToskEmpWriteFlash8", status, offset);
    }
    return status;
}

VEK_STATUS _VekToskEmpWriteFlash16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t value) {
    return WriteBytes(handle, offset, value, _VekToskEmpWriteFlash8);
}

VEK_STATUS _VekToskEmpWriteFlash32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value) {
    // Each of the four bytes goes through a full command cycle of its own.
    return WriteBytes(handle, offset, value, _VekToskEmpWriteFlash8);
}

// ---------------------------------------------------------------- base driver

VEK_STATUS _VekToskBaseDriverReadFlash8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t* value) {
    return BaseDriverReadValue(handle, offset, value);
}

VEK_STATUS _VekToskBaseDriverReadFlash16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t* value) {
    // The width for which BaseDriverReadValue splits a read that crosses a 4 KB page.
    return BaseDriverReadValue(handle, offset, value);
}

VEK_STATUS _VekToskBaseDriverReadFlash32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value) {
    return BaseDriverReadValue(handle, offset, value);
}

// Copies the whole flash in 4 KB pages. On entry *size is the buffer's capacity; on success, or
// when the buffer is too small, it becomes the flash size, so a caller can allocate and try again.
VEK_STATUS _VekToskBaseDriverReadFlashImage(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint32_t* size,
                                            VEK_PROGRESS_CALLBACK progress) {
    if (buffer == nullptr || size == nullptr) return 1;
    uint32_t flash_size = 0;
    const VEK_STATUS sized = VekGetFlashSize(handle, &flash_size);
    if (sized != VEK_SUCCESS) {
        FLASH_MSG("Error: Can not retrieve flash size.\n");
        return sized;
    }
    if (*size < flash_size) {
        FLASH_MSG("Error: Buffer is too small.\n");
        *size = flash_size;
        return VEK_NOT_ENOUGH_SPACE;
    }
    *size = flash_size;
    // A 4 MB flash gives 1024 pages.
    const uint32_t pages = flash_size / TOSK_SECTOR_BYTES;
    for (uint32_t page = 0; page < pages; ++page) {
        // The busy limit applies to each page separately: 180000 / 100 = 1800 tries.
        const VEK_STATUS status = BaseDriverRead(handle, page * TOSK_SECTOR_BYTES, buffer + page * TOSK_SECTOR_BYTES,
                                                 TOSK_SECTOR_BYTES, kPageBusyLimitMs / 100);
        if (status != VEK_SUCCESS) {
            FLASH_MSG("Error: Can not read Flash page %d (offset: %d).\n", static_cast<int>(page),
                      static_cast<int>(page * TOSK_SECTOR_BYTES));
            return status;
        }
        // Reports the share finished before this page, so the last of 1024 pages gives 1023 * 100
        // / 1024 = 99 and 100 is never passed.
        if (progress != nullptr) progress(static_cast<uint8_t>(page * 100 / pages));
    }
    return VEK_SUCCESS;
}

// ---------------------------------------------------------------- images, sectors and regions

VEK_STATUS _VekToskReadFlashImage(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint32_t* size,
                                  VEK_PROGRESS_CALLBACK progress) {
    if (size == nullptr) return 1;
    uint32_t flash_size = 0;
    const VEK_STATUS sized = VekGetFlashSize(handle, &flash_size);
    if (sized != VEK_SUCCESS) return sized;
    // A null buffer is treated like one that is too small, which makes it a way to ask for the
    // needed size.
    if (buffer == nullptr || *size < flash_size) {
        *size = flash_size;
        return VEK_NOT_ENOUGH_SPACE;
    }
    if (handle->FlashInfo.MappedFlashAddress == nullptr) {
        FLASH_MSG("FLASH mem-mapped read failed - it seems the FLASH in not MM.\n");
        return VEK_FLASH_READ_FAILED;
    }
    // The idle check is made once for the whole image, not before each word.
    if (_VekToskWaitForFlashIdle(handle, 0, 0)) {
        FLASH_MSG("FLASH mem-mapped read failed - it seems the FLASH is busy.\n");
        return VEK_FLASH_READ_FAILED;
    }
    // Keeps the percentage below from dividing by zero.
    if (flash_size == 0) return VEK_INVALID_ADAPTER_HANDLE;
    for (uint32_t offset = 0; offset + 4 <= flash_size; offset += 4) {
        // Offsets go up in fours and 10000 is a multiple of four, so progress is reported once in
        // 2500 words.
        if (progress != nullptr && offset % 10000 == 0) {
            // Widened to 64 bits because offset * 100 would pass 32 bits from about 43 MB on.
            progress(static_cast<uint8_t>(uint64_t(offset) * 100 / flash_size));
        }
        uint32_t word = 0;
        const VEK_STATUS status = VekReadFlash32(handle, offset, &word);
        if (status != VEK_SUCCESS) {
            FLASH_MSG("ERROR 0x%X: Read flash failed.\n", status);
            return status;
        }
        // Copied bytewise, so the caller's buffer needs no particular alignment.
        std::memcpy(buffer + offset, &word, sizeof(word));
    }
    *size = flash_size;
    return VEK_SUCCESS;
}

VEK_STATUS _VekToskReadFlashSector(VEK_ADAPTER_HANDLE handle, uint32_t sector, uint8_t* buffer, uint32_t* size) {
    if (size == nullptr || buffer == nullptr) {
        FLASH_MSG("_VekToskReadFlashSector error: Invalid argument\n");
        return 1;
    }
    if (*size < TOSK_SECTOR_BYTES) {
        FLASH_MSG("_VekToskReadFlashSector error: buffer too small\n");
        return VEK_FLASH_READ_FAILED;
    }
    VEK_STATUS status = VEK_SUCCESS;
    for (uint32_t i = 0; i < TOSK_SECTOR_BYTES; ++i) {
        // The sector number becomes a byte offset: byte 5 of sector 3 is read at 0x3005.
        status = VekReadFlash8(handle, (sector & 0xFFFFFFu) * TOSK_SECTOR_BYTES + i, &buffer[i]);
        if (status != VEK_SUCCESS) {
            FLASH_MSG("_VekToskReadFlashSector error: flash read failed");
            // Leaves the loop without returning, so *size is set to 4096 even after a failure. The
            // caller has to go by the status, not the size.
            break;
        }
    }
    *size = TOSK_SECTOR_BYTES;
    return status;
}

// Starts the erase by writing the control register and then polls it. The idle check comes first,
// so that a running operation is not disturbed.
VEK_STATUS _VekToskEraseFlashSector(VEK_ADAPTER_HANDLE handle, uint32_t sector) {
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (_VekToskWaitForFlashIdle(handle, 0, 0)) {
        FLASH_MSG("%s", kEraseBusy);
        return VEK_FLASH_WRITE_FAILED;
    }
    Unprotect(handle);
    // The sector number sits above bit 18 and below the erase bit at 29, which leaves 11 bits,
    // sectors 0 to 2047 or 8 MB. Sector 3 is written as 0x200C0000.
    tosk_wr32(hw, kFlashControl, kSectorErase | sector << 18);
    // 200 polls of 10 ms allow the sector two seconds.
    return WaitFlBusyClear(hw, 200, 10) ? VEK_SUCCESS : VEK_FLASH_WRITE_FAILED;
}

// Replaces one whole sector and ignores data beyond 4096 bytes. There is no rollback: a failed
// byte write leaves the sector erased and only partly filled.
VEK_STATUS _VekToskWriteFlashSector(VEK_ADAPTER_HANDLE handle, uint32_t sector, const uint8_t* data, uint32_t size) {
    if (data == nullptr || size < TOSK_SECTOR_BYTES) {
        FLASH_MSG("_VekToskWriteFlashSector: InvalidParameter\n");
        return 1;
    }
    // The erase has to come first, because programming flash can only turn 1 bits into 0.
    VEK_STATUS status = _VekToskEraseFlashSector(handle, sector);
    if (status != VEK_SUCCESS) {
        FLASH_MSG("_VekToskWriteFlashSector: error erasing sector: 0x%X\n", sector);
        return status;
    }
    for (uint32_t i = 0; i < TOSK_SECTOR_BYTES; ++i) {
        status = VekWriteFlash8(handle, sector * TOSK_SECTOR_BYTES + i, data[i]);
        if (status != VEK_SUCCESS) {
            FLASH_MSG("_VekToskWriteFlashSector: error writing sector: 0x%X, byte: 0x%X\n", sector, i);
            return status;
        }
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekToskEraseFlashImage(VEK_ADAPTER_HANDLE handle) {
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (_VekToskWaitForFlashIdle(handle, 0, 0)) {
        FLASH_MSG("%s", kEraseBusy);
        return VEK_FLASH_WRITE_FAILED;
    }
    Unprotect(handle);
    // The erase bit is added to the register's present contents, unlike the sector erase, which
    // writes a complete new value.
    tosk_wr32(hw, kFlashControl, tosk_rd32(hw, kFlashControl) | kWholeErase);
    // 40000 polls of 10 ms allow 400 seconds, so this call can block for several minutes.
    if (WaitFlBusyClear(hw, 40000, 10)) return VEK_SUCCESS;
    FLASH_MSG("FL_BUSY bit indicates Flash is busy and is not clearing. Erase did not succeed.\n");
    return VEK_FLASH_WRITE_FAILED;
}

VEK_STATUS _VekToskEraseFlashRegion(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t length) {
    // Protection is lifted here, before the shared serial routine does the erasing; its status is
    // returned unchanged.
    Unprotect(handle);
    return _VekSerialEraseFlashRegion(handle, offset, length);
}

VEK_STATUS _VekToskWriteFlashRegionEx(VEK_ADAPTER_HANDLE handle, uint8_t* data, uint32_t length, uint32_t offset,
                                      uint32_t flags, VEK_PROGRESS_CALLBACK progress) {
    // Done once, ahead of the generic writer, which handles the data, flags and progress.
    Unprotect(handle);
    return VekGenericWriteFlashRegionEx(handle, data, length, offset, flags, progress);
}

VEK_STATUS _VekToskWriteFlashRegion(VEK_ADAPTER_HANDLE handle, uint8_t* data, uint32_t length, uint32_t offset,
                                    VEK_PROGRESS_CALLBACK progress) {
    // The plain form passes flags of 0 and so gets the same unprotect step.
    return _VekToskWriteFlashRegionEx(handle, data, length, offset, 0, progress);
}

}  // extern "C"

#undef FLASH_MSG
