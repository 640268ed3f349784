// Three further ways to an adapter's flash besides the bit-banged lines: the
// controller's own flash software interface (FLSW: a command, a data and a
// byte-count register), the flash mapped into a memory window of the device,
// and the OS base driver, which carries flash and register accesses as NVM
// requests. Each is a set of interchangeable implementations of the flash
// slots; the families choose one when they fill an adapter's slots.
#include <algorithm>
#include <cstring>

#include "vek_flash.h"
#include "vek_pci.h"

namespace {

constexpr VEK_DEBUG_PRINT_MASK kFlashTrace = 0x00080000u;
constexpr VEK_DEBUG_PRINT_MASK kFailureTrace = 0x00880000u;
constexpr VEK_DEBUG_PRINT_MASK kLibraryTrace = 0x00010000u;

// FLSW command register.
constexpr uint32_t kFlswAddressMask = 0x00FFFFFFu;
constexpr uint32_t kFlswOpcodeMask = 0x0F000000u;
constexpr uint32_t kFlswAccepted = 1u << 28;
constexpr uint32_t kFlswBusy = 1u << 29;
constexpr uint32_t kFlswDone = 1u << 30;
constexpr uint32_t kFlswError = 1u << 31;
constexpr uint32_t kFlswRead = 0x00000000u;
constexpr uint32_t kFlswWrite = 0x01000000u;
constexpr uint32_t kFlswErase = 0x02000000u;
constexpr uint32_t kFlswMaxByteCount = 4095;
constexpr uint32_t kFlswPolls = 10'000'000;
constexpr uint32_t kReadBurstDwords = 1023;
constexpr uint32_t kWriteBurstDwords = 64;
constexpr uint32_t kSectorBytes = 4096;
constexpr uint32_t kEraseChunkBytes = 16384;
constexpr uint32_t kEraseChunkPauseMs = 10;

// The long loops give the flash back now and then so that the device's
// firmware can use it.
constexpr uint32_t kOwnershipRunBytes = 4096;
constexpr uint32_t kOwnershipRunDwords = 4096;
constexpr uint32_t kOwnershipPauseMs = 5;
constexpr uint32_t kMappedWriteWaitUs = 2;
constexpr uint32_t kVerifyProgressBytes = 1000;

// The base driver's single transaction, and where its flash starts.
constexpr uint32_t kBaseDriverTransaction = 9;
constexpr uint32_t kBaseDriverModule = 0;

VEK_STATUS ReadRegister(VEK_ADAPTER_STRUCTURE* adapter, uint32_t offset, uint32_t* value) {
    return VekReadMacRegister32(adapter, offset, value);
}

// The flash size the family reports; 0 when it cannot tell.
uint32_t FlashSize(VEK_ADAPTER_HANDLE handle) {
    uint32_t size = 0;
    if (VekGetFlashSize(handle, &size) != VEK_SUCCESS) return 0;
    return size;
}

uint32_t ChipSize(VEK_ADAPTER_HANDLE handle) {
    uint32_t size = 0;
    VekGetFlashChipSize(handle, &size);
    return size;
}

void Report(VEK_PROGRESS_CALLBACK progress, uint64_t done, uint64_t all) {
    if (progress != nullptr && all != 0) progress(static_cast<uint8_t>(done * 100 / all));
}

// Ownership that the family does not implement counts as held.
bool OwnershipTaken(VEK_STATUS status) { return status == VEK_SUCCESS || status == VEK_NOT_IMPLEMENTED; }

// The pause in a long loop: ownership given back for 5 ms and taken again.
VEK_STATUS PauseOwnership(VEK_ADAPTER_HANDLE handle, BOOLEAN write_access) {
    VekReleaseFlashOwnership(handle);
    VekDelayMilliseconds(kOwnershipPauseMs);
    const VEK_STATUS status = VekAcquireFlashOwnership(handle, write_access);
    if (OwnershipTaken(status)) return VEK_SUCCESS;
    VekMaskedDebugPrint(kFailureTrace, "Lost flash access!\n");
    return status;
}

// A flash value of `width` bytes, the first flash byte lowest.
uint32_t FromBytes(const uint8_t* bytes, uint32_t width) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < width; ++i) value |= uint32_t(bytes[i]) << (8 * i);
    return value;
}

void ToBytes(uint32_t value, uint8_t* bytes, uint32_t width) {
    for (uint32_t i = 0; i < width; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

// ---- FLSW -----------------------------------------------------------------------------

VEK_STATUS WaitReady(VEK_ADAPTER_HANDLE handle) {
    const VEK_STATUS status = _VekFlswWaitForCompletion(handle, nullptr);
    if (status != VEK_SUCCESS) VekMaskedDebugPrint(kFlashTrace, "Flash not ready!\n");
    return status;
}

VEK_STATUS FlswReadBytes(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t count, uint32_t* value) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (value == nullptr) return VEK_INVALID_PARAMETER;
    if (uint64_t(offset) + count > FlashSize(handle)) {
        VekMaskedDebugPrint(kFlashTrace, "Error: Trying to write beyond Flash Size");
        return VEK_INVALID_PARAMETER;
    }
    if (count > 4) return VEK_INVALID_PARAMETER;
    const VEK_STATUS ready = _VekFlswWaitForCompletion(handle, nullptr);
    if (ready != VEK_SUCCESS) return ready;
    _VekFlswSetByteCount(handle, count);
    _VekFlswIssueCommand(handle, kFlswRead, offset);
    _VekFlswWaitForCompletion(handle, nullptr);
    uint32_t data = 0;
    const VEK_STATUS status = ReadRegister(handle, handle->FlashInfo.FlashDataRegister, &data);
    *value = count >= 4 ? data : data & ((1u << (8 * count)) - 1);
    return status;
}

VEK_STATUS FlswWriteBytes(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t count, uint32_t value) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (uint64_t(offset) + count > FlashSize(handle)) {
        VekMaskedDebugPrint(kFlashTrace, "Error: Trying to write beyond Flash Size");
        return VEK_INVALID_PARAMETER;
    }
    if (count > 4) return VEK_INVALID_PARAMETER;
    const VEK_STATUS ready = _VekFlswWaitForCompletion(handle, nullptr);
    if (ready != VEK_SUCCESS) return ready;
    VekAcquireFlashOwnership(handle, TRUE);
    _VekFlswSetByteCount(handle, count);
    _VekFlswIssueCommand(handle, kFlswWrite, offset);
    _VekFlswWaitForCompletion(handle, nullptr);
    VEK_STATUS status = VekWriteMacRegister32(handle, handle->FlashInfo.FlashDataRegister, value);
    if (status == VEK_SUCCESS) status = _VekFlswWaitForCompletion(handle, nullptr);
    VekReleaseFlashOwnership(handle);
    return status;
}

// ---- Mapped window --------------------------------------------------------------------

// The checks every mapped access makes: the window, the size and the bounds
// of an access of `width` bytes.
VEK_STATUS CheckMapped(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t width) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (handle->FlashInfo.MappedFlashAddress == nullptr) return VEK_INVALID_PARAMETER;
    const uint32_t size = FlashSize(handle);
    if (size == 0 || size < width || offset > size - width) return VEK_INVALID_PARAMETER;
    return VEK_SUCCESS;
}

volatile uint8_t* Mapped(VEK_ADAPTER_HANDLE handle, uint32_t offset) {
    return static_cast<volatile uint8_t*>(handle->FlashInfo.MappedFlashAddress) + offset;
}

// A 16-bit access must not cross a dword, a 32-bit one must be aligned.
bool Misaligned(uint32_t offset, uint32_t width) {
    return (width == 4 && offset % 4 != 0) || (width == 2 && offset % 4 == 3);
}

// The plain access under ownership, unless the caller already holds it.
template <typename Access>
VEK_STATUS WithOwnership(VEK_ADAPTER_HANDLE handle, BOOLEAN write_access, Access access) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    const BOOLEAN held =
        write_access ? handle->FlashInfo.FlashOwnedForWriting : handle->FlashInfo.FlashOwnedForReading;
    if (held) return access();
    const VEK_STATUS taken = VekAcquireFlashOwnership(handle, write_access);
    if (taken != VEK_SUCCESS) return taken;
    const VEK_STATUS status = access();
    VekReleaseFlashOwnership(handle);
    return status;
}

// ---- Base driver ----------------------------------------------------------------------

uint32_t BaseDriverFlashOffset(VEK_ADAPTER_HANDLE handle) {
    uint32_t offset = 0;
    if (VekGetFlashOffset(handle, &offset) != VEK_SUCCESS) return 0;
    return offset;
}

VEK_STATUS CheckBaseDriverAccess(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t width) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    uint32_t size = 0;
    const VEK_STATUS status = VekGetFlashSize(handle, &size);
    if (status != VEK_SUCCESS) return status;
    if (size < width || offset > size - width) return VEK_INVALID_PARAMETER;
    if (Misaligned(offset, width)) return VEK_FLASH_INDEX_OUT_OF_RANGE;
    return VEK_SUCCESS;
}

VEK_STATUS BaseDriverRead(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t width, uint32_t* value) {
    const VEK_STATUS checked = CheckBaseDriverAccess(handle, offset, width);
    if (checked != VEK_SUCCESS) return checked;
    if (value == nullptr) return VEK_INVALID_PARAMETER;
    uint8_t bytes[4] = {};
    const VEK_STATUS status = _VekBaseDriverReadNvm(handle, kBaseDriverTransaction, kBaseDriverModule,
                                                    BaseDriverFlashOffset(handle) + offset, bytes, width);
    if (status == VEK_SUCCESS) *value = FromBytes(bytes, width);
    return status;
}

VEK_STATUS BaseDriverWrite(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t width, uint32_t value) {
    const VEK_STATUS checked = CheckBaseDriverAccess(handle, offset, width);
    if (checked != VEK_SUCCESS) return checked;
    uint8_t bytes[4] = {};
    ToBytes(value, bytes, width);
    return _VekBaseDriverWriteNvm(handle, kBaseDriverTransaction, 0, kBaseDriverModule,
                                  BaseDriverFlashOffset(handle) + offset, bytes, width);
}

// The size in/out protocol of the image reads: a buffer too small (or none)
// learns the flash size.
bool AskedForSize(VEK_ADAPTER_HANDLE handle, const uint8_t* buffer, uint32_t* size) {
    const uint32_t flash_size = FlashSize(handle);
    if (buffer != nullptr && *size >= flash_size) return false;
    *size = flash_size;
    return true;
}

}  // namespace

extern "C" {

// ---- FLSW primitives ------------------------------------------------------------------

VEK_STATUS _VekFlswSetByteCount(VEK_ADAPTER_STRUCTURE* adapter, uint32_t count) {
    if (count > kFlswMaxByteCount) return VEK_INVALID_PARAMETER;
    VekWriteMacRegister32(adapter, adapter->FlashInfo.FlashByteCountRegister, count);
    return VEK_SUCCESS;
}

VEK_STATUS _VekFlswIssueCommand(VEK_ADAPTER_STRUCTURE* adapter, uint32_t opcode, uint32_t address) {
    if ((address & ~kFlswAddressMask) != 0 || (opcode & ~kFlswOpcodeMask) != 0) return VEK_INVALID_PARAMETER;
    const uint32_t command_register = adapter->FlashInfo.FlashCommandRegister;
    VekWriteMacRegister32(adapter, command_register, opcode | address);
    uint32_t command = 0;
    ReadRegister(adapter, command_register, &command);
    if ((command & kFlswAccepted) != 0) return VEK_SUCCESS;
    VekMaskedDebugPrint(kFlashTrace, "Hardware rejected opcode=%x, addr=%x\n", opcode, address);
    return VEK_INVALID_PARAMETER;
}

VEK_STATUS _VekFlswWaitForCompletion(VEK_ADAPTER_STRUCTURE* adapter, BOOLEAN* error) {
    const uint32_t command_register = adapter->FlashInfo.FlashCommandRegister;
    for (uint32_t poll = 0; poll < kFlswPolls; ++poll) {
        uint32_t command = 0;
        ReadRegister(adapter, command_register, &command);
        const bool busy = (command & kFlswBusy) != 0;
        if (error != nullptr) *error = (command & kFlswError) != 0 && !busy ? TRUE : FALSE;
        if ((command & kFlswDone) != 0 && !busy) return VEK_SUCCESS;
        VekDelayMicroseconds(1);
    }
    return VEK_TIMEOUT;
}

VEK_STATUS _VekFlswFlashWriteEnable(VEK_ADAPTER_HANDLE) { return VEK_SUCCESS; }
VEK_STATUS _VekFlswFlashWriteDisable(VEK_ADAPTER_HANDLE) { return VEK_SUCCESS; }

// ---- FLSW single accesses ---------------------------------------------------------------

VEK_STATUS _VekFlswReadFlashBytes(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t count, uint32_t* value) {
    return FlswReadBytes(handle, offset, count, value);
}

VEK_STATUS _VekFlswWriteFlashBytes(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t count, uint32_t value) {
    return FlswWriteBytes(handle, offset, count, value);
}

VEK_STATUS VekFlswReadFlash8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t* value) {
    if (value == nullptr) return VEK_HANDLE_VALID(handle) ? VEK_INVALID_PARAMETER : VEK_INVALID_ADAPTER_HANDLE;
    uint32_t data = 0;
    const VEK_STATUS status = FlswReadBytes(handle, offset, 1, &data);
    *value = static_cast<uint8_t>(data);
    return status;
}

VEK_STATUS VekFlswReadFlash16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t* value) {
    if (value == nullptr) return VEK_HANDLE_VALID(handle) ? VEK_INVALID_PARAMETER : VEK_INVALID_ADAPTER_HANDLE;
    uint32_t data = 0;
    const VEK_STATUS status = FlswReadBytes(handle, offset, 2, &data);
    *value = static_cast<uint16_t>(data);
    return status;
}

VEK_STATUS VekFlswReadFlash32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value) {
    return FlswReadBytes(handle, offset, 4, value);
}

VEK_STATUS VekFlswWriteFlash8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t value) {
    return FlswWriteBytes(handle, offset, 1, value);
}

VEK_STATUS VekFlswWriteFlash16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t value) {
    return FlswWriteBytes(handle, offset, 2, value);
}

VEK_STATUS VekFlswWriteFlash32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value) {
    return FlswWriteBytes(handle, offset, 4, value);
}

// ---- FLSW ranges ------------------------------------------------------------------------

VEK_STATUS _VekFlswReadFlashData(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t length, uint8_t* buffer,
                                 VEK_PROGRESS_CALLBACK progress) {
    VekMaskedDebugPrint(kLibraryTrace, "Entering _VekFlswReadFlashData\n");
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    uint32_t size = 0;
    const VEK_STATUS sized = VekGetFlashSize(handle, &size);
    if (sized != VEK_SUCCESS) return sized;
    if (buffer == nullptr || length % 4 != 0 || uint64_t(offset) + length > size) return VEK_INVALID_PARAMETER;
    const VEK_STATUS ready = WaitReady(handle);
    if (ready != VEK_SUCCESS) return ready;
    const uint32_t all = length / 4;
    uint32_t done = 0;
    while (done < all) {
        const uint32_t burst = std::min(all - done, kReadBurstDwords);
        _VekFlswSetByteCount(handle, burst * 4);
        const VEK_STATUS issued = _VekFlswIssueCommand(handle, kFlswRead, offset + done * 4);
        if (issued != VEK_SUCCESS) return issued;
        for (uint32_t i = 0; i < burst; ++i) {
            if (_VekFlswWaitForCompletion(handle, nullptr) != VEK_SUCCESS) return VEK_TIMEOUT;
            uint32_t data = 0;
            ReadRegister(handle, handle->FlashInfo.FlashDataRegister, &data);
            ToBytes(data, buffer + (done + i) * 4, 4);
        }
        done += burst;
        Report(progress, done, all);
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekFlswWriteFlashData(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t length, const uint8_t* data,
                                  VEK_PROGRESS_CALLBACK progress) {
    VekMaskedDebugPrint(kLibraryTrace, "Entering _VekFlswWriteFlashData\n");
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    uint32_t size = 0;
    const VEK_STATUS sized = VekGetFlashSize(handle, &size);
    if (sized != VEK_SUCCESS) return sized;
    if (data == nullptr || uint64_t(offset) + length > size) return VEK_INVALID_PARAMETER;
    const VEK_STATUS ready = WaitReady(handle);
    if (ready != VEK_SUCCESS) return ready;
    const uint32_t all = length / 4;
    uint32_t done = 0;
    while (done < all) {
        const uint32_t burst = std::min(all - done, kWriteBurstDwords);
        _VekFlswSetByteCount(handle, burst * 4);
        const VEK_STATUS issued = _VekFlswIssueCommand(handle, kFlswWrite, offset + done * 4);
        if (issued != VEK_SUCCESS) return issued;
        VEK_STATUS status = _VekFlswWaitForCompletion(handle, nullptr);
        VekAcquireFlashOwnership(handle, TRUE);
        for (uint32_t i = 0; i < burst && status == VEK_SUCCESS; ++i) {
            VekWriteMacRegister32(handle, handle->FlashInfo.FlashDataRegister, FromBytes(data + (done + i) * 4, 4));
            status = _VekFlswWaitForCompletion(handle, nullptr);
        }
        VekReleaseFlashOwnership(handle);
        done += burst;
        Report(progress, done, all);
        if (status != VEK_SUCCESS) return status;
    }
    const uint32_t tail = length % 4;
    for (uint32_t i = 0; i < tail; ++i) {
        const uint32_t at = all * 4 + i;
        const VEK_STATUS status = VekWriteFlash8(handle, offset + at, data[at]);
        if (status != VEK_SUCCESS) return status;
    }
    if (tail != 0 && progress != nullptr) progress(100);
    return VEK_SUCCESS;
}

VEK_STATUS _VekFlswReadFlashImage(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint32_t* size,
                                  VEK_PROGRESS_CALLBACK progress) {
    VekMaskedDebugPrint(kFlashTrace, "Entering _VekFlswReadFlashImage\n");
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (size == nullptr) return VEK_INVALID_PARAMETER;
    if (AskedForSize(handle, buffer, size)) return VEK_NOT_ENOUGH_SPACE;
    return _VekFlswReadFlashData(handle, 0, *size, buffer, progress);
}

// The erase covers every 4 KB sector from the one holding the offset to the
// one holding the region's last byte, so a write that follows never lands on
// flash that was not erased.
VEK_STATUS VekFlswEraseFlashRegion(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t size) {
    VekMaskedDebugPrint(kLibraryTrace, "Entering VekFlswEraseFlashRegion\n");
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    const uint64_t start = offset - offset % kSectorBytes;
    const uint64_t end = (uint64_t(offset) + size + kSectorBytes - 1) / kSectorBytes * kSectorBytes;
    const uint32_t flash_size = FlashSize(handle);
    if (end > flash_size) {
        VekMaskedDebugPrint(kFlashTrace, "Region offset: %08x + Region Size: %08x exceeded FlashSize: %08x\n", offset,
                            size, flash_size);
        return VEK_INVALID_PARAMETER;
    }
    VEK_STATUS status = WaitReady(handle);
    if (status != VEK_SUCCESS) return status;
    for (uint64_t chunk = start; chunk < end; chunk += kEraseChunkBytes) {
        VekAcquireFlashOwnership(handle, TRUE);
        const uint64_t chunk_end = std::min(chunk + kEraseChunkBytes, end);
        for (uint64_t sector = chunk; sector < chunk_end; sector += kSectorBytes) {
            const uint32_t address = static_cast<uint32_t>(sector);
            status = _VekFlswIssueCommand(handle, kFlswErase, address);
            if (status != VEK_SUCCESS) {
                VekMaskedDebugPrint(kFlashTrace, "Cannot erase sector %08x\n", address);
                break;
            }
            status = _VekFlswWaitForCompletion(handle, nullptr);
            if (status != VEK_SUCCESS) {
                VekMaskedDebugPrint(kFlashTrace, "Sector erase timed out for sector %08x\n", address);
                break;
            }
        }
        VekReleaseFlashOwnership(handle);
        if (chunk_end >= end) break;
        VekDelayMilliseconds(kEraseChunkPauseMs);
        if (status != VEK_SUCCESS) break;
    }
    return status;
}

// The erase takes whole sectors; the bytes of those sectors outside the
// region are read first and written back with it, so that a region write
// never wipes its neighbours.
VEK_STATUS _VekFlswWriteFlashRegion(VEK_ADAPTER_HANDLE handle, uint8_t* data, uint32_t length, uint32_t offset,
                                    VEK_PROGRESS_CALLBACK progress) {
    VekMaskedDebugPrint(kLibraryTrace, "Entering _VekFlswWriteFlashRegion\n");
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    uint32_t size = 0;
    const VEK_STATUS sized = VekGetFlashSize(handle, &size);
    if (sized != VEK_SUCCESS) {
        VekMaskedDebugPrint(kFailureTrace, "Flash size cannot be defined\n");
        return sized;
    }
    if (data == nullptr || length == 0 || uint64_t(offset) + length > size) {
        VekMaskedDebugPrint(kFailureTrace, "Flash image doesn't fit flash device\n");
        return VEK_FLASH_IMAGE_BAD;
    }
    const uint32_t start = offset - offset % kSectorBytes;
    const uint32_t end = static_cast<uint32_t>(
        std::min<uint64_t>((uint64_t(offset) + length + kSectorBytes - 1) / kSectorBytes * kSectorBytes, size));
    const uint32_t span = (end - start + 3) / 4 * 4;
    const bool whole_sectors = start == offset && end == offset + length;
    uint8_t* merged = nullptr;
    if (!whole_sectors) {
        merged = static_cast<uint8_t*>(VEK_ALLOCATE(span));
        if (merged == nullptr) return VEK_RESOURCE_ALLOCATION_FAILED;
        const VEK_STATUS read = _VekFlswReadFlashData(handle, start, std::min(span, size - start) / 4 * 4, merged,
                                                      nullptr);
        if (read != VEK_SUCCESS) {
            VekMaskedDebugPrint(kFailureTrace, "Flash region cannot be erased\n");
            VEK_FREE(merged);
            return read;
        }
        std::memcpy(merged + (offset - start), data, length);
    }
    VEK_STATUS status = VekEraseFlashRegion(handle, offset, length);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kFailureTrace, "Flash region cannot be erased\n");
    } else {
        status = whole_sectors ? _VekFlswWriteFlashData(handle, offset, length, data, progress)
                               : _VekFlswWriteFlashData(handle, start, end - start, merged, progress);
        if (status != VEK_SUCCESS) VekMaskedDebugPrint(kFailureTrace, "Flash region cannot be written\n");
    }
    if (merged != nullptr) VEK_FREE(merged);
    return status;
}

// ---- Mapped window ----------------------------------------------------------------------

VEK_STATUS VekMemReadFlash8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t* value) {
    const VEK_STATUS checked = CheckMapped(handle, offset, 1);
    if (checked != VEK_SUCCESS) return checked;
    if (value == nullptr) return VEK_INVALID_PARAMETER;
    *value = VekReadRegister8(Mapped(handle, offset));
    return VEK_SUCCESS;
}

VEK_STATUS VekMemReadFlash16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t* value) {
    const VEK_STATUS checked = CheckMapped(handle, offset, 2);
    if (checked != VEK_SUCCESS) return checked;
    if (value == nullptr) return VEK_INVALID_PARAMETER;
    if (Misaligned(offset, 2)) return VEK_FLASH_INDEX_OUT_OF_RANGE;
    *value = VekReadRegister16(Mapped(handle, offset));
    return VEK_SUCCESS;
}

VEK_STATUS VekMemReadFlash32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value) {
    const VEK_STATUS checked = CheckMapped(handle, offset, 4);
    if (checked != VEK_SUCCESS) return checked;
    if (value == nullptr) return VEK_INVALID_PARAMETER;
    if (Misaligned(offset, 4)) return VEK_FLASH_INDEX_OUT_OF_RANGE;
    *value = VekReadRegister32(Mapped(handle, offset));
    return VEK_SUCCESS;
}

VEK_STATUS VekMemWriteFlash8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t value) {
    const VEK_STATUS checked = CheckMapped(handle, offset, 1);
    if (checked != VEK_SUCCESS) return checked;
    VekDelayMicroseconds(kMappedWriteWaitUs);
    VekWriteRegister8(Mapped(handle, offset), value);
    return VEK_SUCCESS;
}

VEK_STATUS VekMemWriteFlash16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t value) {
    const VEK_STATUS checked = CheckMapped(handle, offset, 2);
    if (checked != VEK_SUCCESS) return checked;
    VekDelayMicroseconds(kMappedWriteWaitUs);
    VekWriteRegister16(Mapped(handle, offset), value);
    return VEK_SUCCESS;
}

VEK_STATUS VekMemWriteFlash32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value) {
    const VEK_STATUS checked = CheckMapped(handle, offset, 4);
    if (checked != VEK_SUCCESS) return checked;
    VekDelayMicroseconds(kMappedWriteWaitUs);
    VekWriteRegister32(Mapped(handle, offset), value);
    return VEK_SUCCESS;
}

VEK_STATUS VekMemReadFlash8WithSemaphore(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t* value) {
    return WithOwnership(handle, FALSE, [&] { return VekMemReadFlash8(handle, offset, value); });
}

VEK_STATUS VekMemReadFlash16WithSemaphore(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t* value) {
    return WithOwnership(handle, FALSE, [&] { return VekMemReadFlash16(handle, offset, value); });
}

VEK_STATUS VekMemReadFlash32WithSemaphore(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value) {
    return WithOwnership(handle, FALSE, [&] { return VekMemReadFlash32(handle, offset, value); });
}

VEK_STATUS VekMemWriteFlash8WithSemaphore(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t value) {
    return WithOwnership(handle, TRUE, [&] { return VekMemWriteFlash8(handle, offset, value); });
}

VEK_STATUS VekMemWriteFlash16WithSemaphore(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t value) {
    return WithOwnership(handle, TRUE, [&] { return VekMemWriteFlash16(handle, offset, value); });
}

VEK_STATUS VekMemWriteFlash32WithSemaphore(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value) {
    return WithOwnership(handle, TRUE, [&] { return VekMemWriteFlash32(handle, offset, value); });
}

// Through the window as far as it reaches, the rest over the serial lines.
VEK_STATUS VekMemReadFlashData(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t length, uint8_t* buffer,
                               VEK_PROGRESS_CALLBACK progress) {
    VekMaskedDebugPrint(kFlashTrace, "Entering VekMemReadFlashData\n");
    if (!VEK_HANDLE_VALID(handle)) {
        VekMaskedDebugPrint(kFlashTrace, "Invalid adapter handle!\n");
        return VEK_INVALID_ADAPTER_HANDLE;
    }
    if (buffer == nullptr || uint64_t(offset) + length > ChipSize(handle)) {
        VekMaskedDebugPrint(kFlashTrace, "Trying to read beyond flash size!\n");
        return VEK_INVALID_PARAMETER;
    }
    uint32_t window = 0;
    const VEK_STATUS sized = VekGetFlashSize(handle, &window);
    if (sized != VEK_SUCCESS) return sized;
    if (length == 0) return VEK_SUCCESS;
    if (handle->FlashInfo.MappedFlashAddress == nullptr) {
        VekMaskedDebugPrint(kFlashTrace, "Flash not mapped! Using bit-banging.\n");
        return VekSerialReadFlashData(handle, length, buffer, offset, progress,
                                      static_cast<uint8_t>(uint64_t(offset) * 100 / length));
    }
    const uint32_t end = offset + length;
    const uint32_t mapped_end = std::max(offset, std::min(end, window));
    VEK_STATUS status = VekAcquireFlashOwnership(handle, FALSE);
    if (!OwnershipTaken(status)) return status;
    uint32_t done = 0;
    for (uint32_t at = offset; at < mapped_end; ++at) {
        status = VekMemReadFlash8(handle, at, &buffer[done]);
        if (status != VEK_SUCCESS) {
            VekReleaseFlashOwnership(handle);
            return status;
        }
        ++done;
        if (done % kOwnershipRunBytes == 0) {
            Report(progress, done, length);
            status = PauseOwnership(handle, FALSE);
            if (status != VEK_SUCCESS) {
                VekReleaseFlashOwnership(handle);
                return status;
            }
        }
    }
    VekReleaseFlashOwnership(handle);
    if (mapped_end < end) {
        return VekSerialReadFlashData(handle, end - mapped_end, buffer + (mapped_end - offset), mapped_end, progress,
                                      static_cast<uint8_t>(uint64_t(done) * 100 / length));
    }
    return VEK_SUCCESS;
}

VEK_STATUS VekMemReadFlashImageWithSemaphore(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint32_t* size,
                                             VEK_PROGRESS_CALLBACK progress) {
    VekMaskedDebugPrint(kFlashTrace, "Entering VekMemReadFlashImageWithSemaphore\n");
    if (!VEK_HANDLE_VALID(handle) || handle->FlashInfo.MappedFlashAddress == nullptr) {
        VekMaskedDebugPrint(kFlashTrace, "Flash not mapped!\n");
        return VEK_INVALID_PARAMETER;
    }
    if (size == nullptr) return VEK_INVALID_PARAMETER;
    const uint32_t chip_size = ChipSize(handle);
    if (*size > chip_size) {
        *size = chip_size;
        return VEK_INVALID_PARAMETER;
    }
    if (AskedForSize(handle, buffer, size)) return VEK_NOT_ENOUGH_SPACE;
    return VekMemReadFlashData(handle, 0, *size, buffer, progress);
}

// ---- Base driver ------------------------------------------------------------------------

VEK_STATUS _VekBaseDriverReadFlash8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t* value) {
    uint32_t data = 0;
    const VEK_STATUS status = BaseDriverRead(handle, offset, 1, value != nullptr ? &data : nullptr);
    if (status == VEK_SUCCESS) *value = static_cast<uint8_t>(data);
    return status;
}

VEK_STATUS _VekBaseDriverReadFlash16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t* value) {
    uint32_t data = 0;
    const VEK_STATUS status = BaseDriverRead(handle, offset, 2, value != nullptr ? &data : nullptr);
    if (status == VEK_SUCCESS) *value = static_cast<uint16_t>(data);
    return status;
}

VEK_STATUS _VekBaseDriverReadFlash32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value) {
    return BaseDriverRead(handle, offset, 4, value);
}

VEK_STATUS _VekBaseDriverWriteFlash8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t value) {
    return BaseDriverWrite(handle, offset, 1, value);
}

VEK_STATUS _VekBaseDriverWriteFlash16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t value) {
    return BaseDriverWrite(handle, offset, 2, value);
}

VEK_STATUS _VekBaseDriverWriteFlash32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value) {
    return BaseDriverWrite(handle, offset, 4, value);
}

VEK_STATUS _VekBaseDriverReadRegister32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value) {
    return _VekBaseDriverReadNvm(handle, kBaseDriverTransaction, kBaseDriverModule, offset, value, 4);
}

VEK_STATUS _VekBaseDriverWriteRegister32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value) {
    uint8_t bytes[4] = {};
    ToBytes(value, bytes, 4);
    return _VekBaseDriverWriteNvm(handle, kBaseDriverTransaction, 0, kBaseDriverModule, offset, bytes, 4);
}

VEK_STATUS _VekVarnBaseDriverReadFlashData(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t length,
                                           uint8_t* buffer, VEK_PROGRESS_CALLBACK progress) {
    VekMaskedDebugPrint(kFlashTrace, "Entering _VekVarnBaseDriverReadFlashData\n");
    if (!VEK_HANDLE_VALID(handle)) {
        VekMaskedDebugPrint(kFlashTrace, "Invalid adapter handle!\n");
        return VEK_INVALID_PARAMETER;
    }
    if (buffer == nullptr || uint64_t(offset) + length > ChipSize(handle)) {
        VekMaskedDebugPrint(kFlashTrace, "Trying to read beyond flash size!\n");
        return VEK_INVALID_PARAMETER;
    }
    uint32_t size = 0;
    VEK_STATUS status = VekGetFlashSize(handle, &size);
    if (status != VEK_SUCCESS) return status;
    uint32_t end = offset + length;
    if (end > size) {
        if (offset >= size) {
            VekMaskedDebugPrint(kFlashTrace, "FlashSize lower then offset\n");
            return VEK_FLASH_INDEX_OUT_OF_RANGE;
        }
        VekMaskedDebugPrint(kFlashTrace, "FlashSize %x\n", size);
        end = size;
    }
    status = VekAcquireFlashOwnership(handle, FALSE);
    if (!OwnershipTaken(status)) return status;
    status = VEK_SUCCESS;
    uint32_t dwords = 0;
    for (uint32_t at = offset; at < end; at += 4) {
        uint32_t value = 0;
        status = VekReadFlash32(handle, at, &value);
        if (status != VEK_SUCCESS) break;
        uint8_t bytes[4];
        ToBytes(value, bytes, 4);
        std::memcpy(buffer + (at - offset), bytes, std::min<uint32_t>(4, end - at));
        if (++dwords % kOwnershipRunDwords == 0) {
            Report(progress, at + 4 - offset, length);
            status = PauseOwnership(handle, FALSE);
            if (status != VEK_SUCCESS) return status;
        }
    }
    VekReleaseFlashOwnership(handle);
    return status;
}

VEK_STATUS _VekBaseDriverReadFlashImage(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint32_t* size,
                                        VEK_PROGRESS_CALLBACK progress) {
    VekMaskedDebugPrint(kFlashTrace, "Entering _VekVarnBaseDriverReadFlashImage\n");
    if (!VEK_HANDLE_VALID(handle) || size == nullptr) {
        VekMaskedDebugPrint(kFlashTrace, "Invalid adapter handle!\n");
        return VEK_INVALID_PARAMETER;
    }
    const uint32_t chip_size = ChipSize(handle);
    if (*size > chip_size) {
        *size = chip_size;
        return VEK_INVALID_PARAMETER;
    }
    if (buffer == nullptr) {
        VekMaskedDebugPrint(kFlashTrace, "Invalid adapter handle!\n");
        return VEK_INVALID_PARAMETER;
    }
    if (AskedForSize(handle, buffer, size)) return VEK_NOT_ENOUGH_SPACE;
    return _VekVarnBaseDriverReadFlashData(handle, 0, *size, buffer, progress);
}

VEK_STATUS _VekBaseDriverVerifyFlash(VEK_ADAPTER_HANDLE handle, uint32_t, uint8_t* image, uint32_t image_size,
                                     uint32_t* failing_offset, VEK_PROGRESS_CALLBACK progress) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (image == nullptr || failing_offset == nullptr) return VEK_INVALID_PARAMETER;
    uint32_t size = 0;
    uint32_t chip_size = 0;
    VEK_STATUS status = VekGetFlashSize(handle, &size);
    if (status != VEK_SUCCESS) return status;
    status = VekGetFlashChipSize(handle, &chip_size);
    if (status != VEK_SUCCESS) return status;
    if (image_size != size) {
        VekMaskedDebugPrint(kFailureTrace, "There is a mismatch between flash and file sizes\n");
        return VEK_INVALID_PARAMETER;
    }
    status = VekAcquireFlashOwnership(handle, FALSE);
    if (!OwnershipTaken(status)) return status;
    status = VEK_SUCCESS;
    for (uint32_t at = 0; at < size; ++at) {
        if (at % kVerifyProgressBytes == 0) Report(progress, at, size);
        uint8_t byte = 0;
        if (VekReadFlash8(handle, at, &byte) != VEK_SUCCESS) {
            *failing_offset = at;
            status = VEK_FLASH_READ_FAILED;
            break;
        }
        if (byte != image[at]) {
            *failing_offset = at;
            status = VEK_FLASH_IMAGE_BAD;
            break;
        }
        if ((at + 1) % kOwnershipRunBytes == 0) {
            const VEK_STATUS taken = PauseOwnership(handle, FALSE);
            if (taken != VEK_SUCCESS) return taken;
        }
    }
    VekReleaseFlashOwnership(handle);
    return status;
}

}  // extern "C"
