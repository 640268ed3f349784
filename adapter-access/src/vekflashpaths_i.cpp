// Three further ways to an adapter's flash besides the bit-banged lines: the
// controller's own flash software interface (FLSW: a command, a data and a
// byte-count register), the flash mapped into a memory window of the device,
// and the OS base driver, which carries flash and register accesses as NVM
// requests. Each is a set of interchangeable implementations of the flash
// slots; the families choose one when they fill an adapter's slots.
#include <algorithm>
#include <cstring>

#include "vek_flash.h"
#include "vek_flash_i.h"
#include "vek_pci.h"

namespace {

using vek_flash::ChipSize;
using vek_flash::FlashSize;
using vek_flash::OwnershipTaken;

using vek_flash::kFailureTrace;
using vek_flash::kFlashTrace;
using vek_flash::kLibraryTrace;
using vek_flash::kOwnershipPauseMs;
using vek_flash::kOwnershipRunBytes;
using vek_flash::kVerifyProgressBytes;

// FLSW command register.
constexpr uint32_t kFlswAddressMask = 0x00FFFFFFu;
// The command register packs three things: the address in bits 0 to 23, the opcode in bits 24 to
// 27 and the controller's answer in bits 28 to 31. An erase at 0x12000 is therefore written as
// 0x02012000.
constexpr uint32_t kFlswOpcodeMask = 0x0F000000u;
constexpr uint32_t kFlswAccepted = 1u << 28;
constexpr uint32_t kFlswBusy = 1u << 29;
constexpr uint32_t kFlswDone = 1u << 30;
constexpr uint32_t kFlswError = 1u << 31;
constexpr uint32_t kFlswRead = 0x00000000u;
constexpr uint32_t kFlswWrite = 0x01000000u;
constexpr uint32_t kFlswErase = 0x02000000u;
// _VekFlswSetByteCount refuses a larger count, so both burst sizes below must stay within it when
// turned into bytes.
constexpr uint32_t kFlswMaxByteCount = 4095;
// Polls are spaced by a delay of 1 us, so a command that does not finish is given up after at
// least 10 seconds.
constexpr uint32_t kFlswPolls = 10'000'000;
// 1023 dwords are 4092 bytes, the largest whole number of dwords that fits the byte count limit of
// 4095; one dword more would make 4096 and be refused.
constexpr uint32_t kReadBurstDwords = 1023;
constexpr uint32_t kWriteBurstDwords = 64;
constexpr uint32_t kSectorBytes = 4096;
// Four sectors are erased under one ownership before it is given back.
constexpr uint32_t kEraseChunkBytes = 16384;
constexpr uint32_t kEraseChunkPauseMs = 10;

// The long loops give the flash back now and then so that the device's
// firmware can use it.
constexpr uint32_t kOwnershipRunDwords = 4096;
constexpr uint32_t kMappedWriteWaitUs = 2;

// The base driver's single transaction, and where its flash starts.
constexpr uint32_t kBaseDriverTransaction = 9;
constexpr uint32_t kBaseDriverModule = 0;

// The FLSW code goes through this one place to read the command and data registers.
VEK_STATUS ReadRegister(VEK_ADAPTER_STRUCTURE* adapter, uint32_t offset, uint32_t* value) {
    return VekReadMacRegister32(adapter, offset, value);
}

// The percentage is computed in 64 bits, so done * 100 does not wrap for a 32-bit byte count. 1023
// of 1250 dwords gives 81, as fractions are cut off. A missing callback or a total of zero reports
// nothing, which also keeps the division from a zero divisor.
void Report(VEK_PROGRESS_CALLBACK progress, uint64_t done, uint64_t all) {
    if (progress != nullptr && all != 0) progress(static_cast<uint8_t>(done * 100 / all));
}

// The pause in a long loop: ownership given back for 5 ms and taken again.
VEK_STATUS PauseOwnership(VEK_ADAPTER_HANDLE handle, BOOLEAN write_access) {
    // The caller must hold the ownership when it comes here, and must pass the same kind of access
    // it took, since that is the kind it gets back.
    VekReleaseFlashOwnership(handle);
    VekDelayMilliseconds(kOwnershipPauseMs);
    const VEK_STATUS status = VekAcquireFlashOwnership(handle, write_access);
    // Whatever OwnershipTaken accepts is turned into VEK_SUCCESS, so callers can compare with that
    // one value. With any other status the ownership was already given back above and has not been
    // regained.
    if (OwnershipTaken(status)) return VEK_SUCCESS;
    VekMaskedDebugPrint(kFailureTrace, "Lost flash access!");
    return status;
}

// A flash value of `width` bytes, the first flash byte lowest.
uint32_t FromBytes(const uint8_t* bytes, uint32_t width) {
    // Built with shifts and not by copying memory, so the result does not depend on the host's
    // byte order: the bytes 78 56 34 12 give 0x12345678 for width 4 and 0x5678 for width 2. The
    // width must not exceed 4, or the shift would leave the 32 bits.
    uint32_t value = 0;
    for (uint32_t i = 0; i < width; ++i) value |= uint32_t(bytes[i]) << (8 * i);
    return value;
}

// The reverse of FromBytes: 0x12345678 becomes 78 56 34 12. A width below 4 drops the upper bytes
// of the value, and `bytes` must have room for `width` bytes.
void ToBytes(uint32_t value, uint8_t* bytes, uint32_t width) {
    for (uint32_t i = 0; i < width; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

// ---- FLSW -----------------------------------------------------------------------------

VEK_STATUS WaitReady(VEK_ADAPTER_HANDLE handle) {
    // Passing no error pointer means that only a timeout counts here; an error bit left by an
    // earlier command does not stop the new transfer.
    const VEK_STATUS status = _VekFlswWaitForCompletion(handle, nullptr);
    if (status != VEK_SUCCESS) VekMaskedDebugPrint(kFlashTrace, "Flash not ready!\n");
    return status;
}

// What both range transfers check before the first burst: the handle, the
// flash size, the buffer and the range; then an earlier command must finish.
VEK_STATUS PrepareFlswRange(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t length, const uint8_t* buffer,
                            bool length_ok) {
    // `length_ok` carries the caller's own rule about the length: the read demands whole dwords,
    // while the write passes true because it handles the odd bytes itself.
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    uint32_t size = 0;
    const VEK_STATUS sized = VekGetFlashSize(handle, &size);
    if (sized != VEK_SUCCESS) return sized;
    // The sum is taken in 64 bits. In 32 bits an offset of 0xFFFFFFFC with a length of 8 would
    // wrap to 4 and pass as in range.
    if (buffer == nullptr || !length_ok || uint64_t(offset) + length > size) return VEK_INVALID_PARAMETER;
    return WaitReady(handle);
}

// The byte count has to be in its register before the command that works with it is issued.
// `dwords` must be at most 1023 so that the count stays within the limit, which both callers
// ensure by cutting their transfers into bursts.
VEK_STATUS StartFlswBurst(VEK_ADAPTER_HANDLE handle, uint32_t opcode, uint32_t address, uint32_t dwords) {
    _VekFlswSetByteCount(handle, dwords * 4);
    return _VekFlswIssueCommand(handle, opcode, address);
}

// A single access: within the flash, at most a dword, after any earlier
// command has finished.
VEK_STATUS PrepareFlswSingle(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t count) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    // As with ranges, the 64-bit sum keeps an offset near the top of the 32-bit range from
    // wrapping. Reads pass through this check as well, so they log the same message.
    if (uint64_t(offset) + count > FlashSize(handle)) {
        VekMaskedDebugPrint(kFlashTrace, "Error: Trying to write beyond Flash Size");
        return VEK_INVALID_PARAMETER;
    }
    if (count > 4) return VEK_INVALID_PARAMETER;
    return _VekFlswWaitForCompletion(handle, nullptr);
}

// A rejected read command, a completion that never comes or one with the
// error bit leaves the data register holding whatever it held before: the
// read answers that failure and the caller's value stays as it was.
VEK_STATUS FlswReadBytes(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t count, uint32_t* value) {
    // An invalid handle takes precedence over a missing result, the same order of answers as in
    // ReadWidth.
    if (value == nullptr) return VEK_HANDLE_VALID(handle) ? VEK_INVALID_PARAMETER : VEK_INVALID_ADAPTER_HANDLE;
    const VEK_STATUS ready = PrepareFlswSingle(handle, offset, count);
    if (ready != VEK_SUCCESS) return ready;
    _VekFlswSetByteCount(handle, count);
    // From here on each step runs only if the one before succeeded, so the first failure is the
    // one returned and the later registers are left alone.
    VEK_STATUS status = _VekFlswIssueCommand(handle, kFlswRead, offset);
    BOOLEAN error = FALSE;
    if (status == VEK_SUCCESS) status = _VekFlswWaitForCompletion(handle, &error);
    // The error bit is judged only after the wait has succeeded, so a timeout keeps its own
    // status.
    if (status == VEK_SUCCESS && error) status = VEK_FLASH_READ_FAILED;
    uint32_t data = 0;
    if (status == VEK_SUCCESS) status = ReadRegister(handle, handle->FlashInfo.FlashDataRegister, &data);
    // Only the low `count` bytes belong to the request: count 1 keeps 0xFF, 2 keeps 0xFFFF and 3
    // keeps 0xFFFFFF. A full dword takes the other branch because shifting a 32-bit value by 32 is
    // undefined in C++.
    if (status == VEK_SUCCESS) *value = count >= 4 ? data : data & ((1u << (8 * count)) - 1);
    return status;
}

// A write step's completion: the controller sets the error bit with done
// when it could not program the bytes, which is a failed write, not a
// finished one.
VEK_STATUS WaitWritten(VEK_ADAPTER_HANDLE handle) {
    // Asking for the error bit is what sets this apart from WaitReady, which looks for a timeout
    // alone.
    BOOLEAN error = FALSE;
    const VEK_STATUS status = _VekFlswWaitForCompletion(handle, &error);
    if (status != VEK_SUCCESS) return status;
    return error ? VEK_FLASH_WRITE_FAILED : VEK_SUCCESS;
}

// A rejected command, a completion that never comes or one with the error
// bit ends the write with that failure: the bytes did not reach the flash.
VEK_STATUS FlswWriteBytes(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t count, uint32_t value) {
    const VEK_STATUS ready = PrepareFlswSingle(handle, offset, count);
    if (ready != VEK_SUCCESS) return ready;
    // Taken only after the checks, so the early return above has nothing to give back.
    VekAcquireFlashOwnership(handle, TRUE);
    _VekFlswSetByteCount(handle, count);
    VEK_STATUS status = _VekFlswIssueCommand(handle, kFlswWrite, offset);
    // The order is fixed: the command must be accepted and report done before the data register is
    // written, and the second wait then tells whether the data itself was programmed. Leaving out
    // the first wait would hand over data before the controller has finished with the command.
    if (status == VEK_SUCCESS) status = WaitWritten(handle);
    if (status == VEK_SUCCESS) status = VekWriteMacRegister32(handle, handle->FlashInfo.FlashDataRegister, value);
    if (status == VEK_SUCCESS) status = WaitWritten(handle);
    // Reached on success and on failure alike, so a rejected command or a timeout does not leave
    // the flash owned.
    VekReleaseFlashOwnership(handle);
    return status;
}

// ---- Mapped window --------------------------------------------------------------------

// The checks every mapped access makes: the window, the size and the bounds
// of an access of `width` bytes.
VEK_STATUS CheckMapped(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t width) {
    // The handle comes first because the window address and the size are both read through it.
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (handle->FlashInfo.MappedFlashAddress == nullptr) return VEK_INVALID_PARAMETER;
    const uint32_t size = FlashSize(handle);
    // The size is compared with the width before the subtraction, as size - width would wrap to a
    // huge limit for a flash smaller than the access. With a size of 0x100000 and a width of 4 the
    // last offset allowed is 0xFFFFC.
    if (size == 0 || size < width || offset > size - width) return VEK_INVALID_PARAMETER;
    return VEK_SUCCESS;
}

// Offsets count bytes, hence the byte pointer. The volatile type keeps the compiler from dropping
// or merging accesses to the device. Callers run CheckMapped first, as nothing is checked here.
volatile uint8_t* Mapped(VEK_ADAPTER_HANDLE handle, uint32_t offset) {
    return static_cast<volatile uint8_t*>(handle->FlashInfo.MappedFlashAddress) + offset;
}

// A 16-bit access must not cross a dword, a 32-bit one must be aligned.
bool Misaligned(uint32_t offset, uint32_t width) {
    // For two bytes the offsets 0, 1 and 2 within a dword are fine, since offset 1 covers bytes 1
    // and 2. Offset 3 would need byte 3 and the first byte of the next dword. Single bytes always
    // pass.
    return (width == 4 && offset % 4 != 0) || (width == 2 && offset % 4 == 3);
}

// Reads check the alignment (the core then puts the value together from
// bytes); writes wait 2 us before the store.
VEK_STATUS MemRead(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t width, uint32_t* value) {
    const VEK_STATUS checked = CheckMapped(handle, offset, width);
    if (checked != VEK_SUCCESS) return checked;
    // Bounds are checked before alignment, so an access that fails both answers
    // VEK_INVALID_PARAMETER, and this status means an offset inside the flash that does not suit
    // the width.
    if (Misaligned(offset, width)) return VEK_FLASH_INDEX_OUT_OF_RANGE;
    volatile uint8_t* at = Mapped(handle, offset);
    *value = width == 1 ? VekReadRegister8(at) : width == 2 ? VekReadRegister16(at) : VekReadRegister32(at);
    // `value` is written only on the way here; the failures above leave it alone.
    return VEK_SUCCESS;
}

VEK_STATUS MemWrite(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t width, uint32_t value) {
    const VEK_STATUS checked = CheckMapped(handle, offset, width);
    if (checked != VEK_SUCCESS) return checked;
    // The wait comes before each store, so consecutive writes through this function are at least
    // this far apart.
    VekDelayMicroseconds(kMappedWriteWaitUs);
    volatile uint8_t* at = Mapped(handle, offset);
    if (width == 1) VekWriteRegister8(at, static_cast<uint8_t>(value));
    else if (width == 2) VekWriteRegister16(at, static_cast<uint16_t>(value));
    else VekWriteRegister32(at, value);
    // Success says that the store was made; nothing is read back here to compare.
    return VEK_SUCCESS;
}

// The plain access under ownership, unless the caller already holds it.
template <typename Access>
VEK_STATUS WithOwnership(VEK_ADAPTER_HANDLE handle, BOOLEAN write_access, Access access) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    // The flag looked at matches the kind of access: ownership taken for reading alone does not
    // count for a write, which then acquires its own.
    const BOOLEAN held =
        write_access ? handle->FlashInfo.FlashOwnedForWriting : handle->FlashInfo.FlashOwnedForReading;
    // A caller that already owns the flash keeps it. Releasing here would take the ownership away
    // from the middle of its longer sequence.
    if (held) return access();
    const VEK_STATUS taken = VekAcquireFlashOwnership(handle, write_access);
    if (taken != VEK_SUCCESS) return taken;
    const VEK_STATUS status = access();
    // Given back whether the access succeeded or not, since this function took it; the access's
    // own status is what the caller gets.
    VekReleaseFlashOwnership(handle);
    return status;
}

// The slot forms of one width over a path's access of any width. A missing
// result is refused before the path is asked; a failed read leaves it as it
// was.
using WidthRead = VEK_STATUS (*)(VEK_ADAPTER_HANDLE, uint32_t, uint32_t, uint32_t*);
using WidthWrite = VEK_STATUS (*)(VEK_ADAPTER_HANDLE, uint32_t, uint32_t, uint32_t);

// The access function is a template argument, so each combination of type and path becomes a
// function of its own, and sizeof(T) tells the path how many bytes to move.
template <typename T, WidthRead read>
VEK_STATUS ReadWidth(VEK_ADAPTER_HANDLE handle, uint32_t offset, T* value) {
    if (value == nullptr) return VEK_HANDLE_VALID(handle) ? VEK_INVALID_PARAMETER : VEK_INVALID_ADAPTER_HANDLE;
    // The path fills a local dword, which is then narrowed to T. Handing it the caller's pointer
    // would let a 32-bit store run past an 8-bit or 16-bit variable.
    uint32_t data = 0;
    const VEK_STATUS status = read(handle, offset, sizeof(T), &data);
    if (status == VEK_SUCCESS) *value = static_cast<T>(data);
    return status;
}

// The value is widened to 32 bits without sign, since the forms use unsigned types, and sizeof(T)
// tells the path how many of its low bytes count.
template <typename T, WidthWrite write>
VEK_STATUS WriteWidth(VEK_ADAPTER_HANDLE handle, uint32_t offset, T value) {
    return write(handle, offset, sizeof(T), value);
}

// The plain access under ownership, unless the caller already holds it.
template <typename T, VEK_STATUS (*access)(VEK_ADAPTER_HANDLE, uint32_t, T*)>
VEK_STATUS ReadOwned(VEK_ADAPTER_HANDLE handle, uint32_t offset, T* value) {
    // The lambda borrows the arguments by reference, which holds because WithOwnership runs it
    // before returning and does not keep it.
    return WithOwnership(handle, FALSE, [&] { return access(handle, offset, value); });
}

template <typename T, VEK_STATUS (*access)(VEK_ADAPTER_HANDLE, uint32_t, T)>
VEK_STATUS WriteOwned(VEK_ADAPTER_HANDLE handle, uint32_t offset, T value) {
    // Asks for write ownership, so a caller that holds the flash only for reading does not skip
    // the acquisition.
    return WithOwnership(handle, TRUE, [&] { return access(handle, offset, value); });
}

// What a range read checks first: the handle (`bad_handle` when it is not
// valid), the buffer and the range against the chip, and the flash size.
VEK_STATUS CheckRangeRead(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t length, const uint8_t* buffer,
                          VEK_STATUS bad_handle, uint32_t* flash_size) {
    // The callers differ in what they answer for a bad handle: the mapped read passes
    // VEK_INVALID_ADAPTER_HANDLE, the base driver read VEK_INVALID_PARAMETER.
    if (!VEK_HANDLE_VALID(handle)) {
        VekMaskedDebugPrint(kFlashTrace, "Invalid adapter handle!");
        return bad_handle;
    }
    // The limit here is the chip, while the size handed back is that of VekGetFlashSize. A range
    // may therefore pass this check and still end beyond the returned size. The mapped read
    // fetches that part over the serial lines, and the base driver read cuts it off.
    if (buffer == nullptr || uint64_t(offset) + length > ChipSize(handle)) {
        VekMaskedDebugPrint(kFlashTrace, "Trying to read beyond flash size!");
        return VEK_INVALID_PARAMETER;
    }
    return VekGetFlashSize(handle, flash_size);
}

// ---- Base driver ----------------------------------------------------------------------

uint32_t BaseDriverFlashOffset(VEK_ADAPTER_HANDLE handle) {
    // The result is added to the offset of each flash access through the base driver. If it cannot
    // be determined, 0 is used and the caller's offset goes out unchanged.
    uint32_t offset = 0;
    if (VekGetFlashOffset(handle, &offset) != VEK_SUCCESS) return 0;
    return offset;
}

VEK_STATUS CheckBaseDriverAccess(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t width) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    uint32_t size = 0;
    const VEK_STATUS status = VekGetFlashSize(handle, &size);
    if (status != VEK_SUCCESS) return status;
    // The width is compared first for the same reason as in CheckMapped: the subtraction is
    // unsigned.
    if (size < width || offset > size - width) return VEK_INVALID_PARAMETER;
    // A dword at offset 6 of a larger flash gets this status, while one past the end gets
    // VEK_INVALID_PARAMETER from the line above.
    if (Misaligned(offset, width)) return VEK_FLASH_INDEX_OUT_OF_RANGE;
    return VEK_SUCCESS;
}

VEK_STATUS BaseDriverRead(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t width, uint32_t* value) {
    const VEK_STATUS checked = CheckBaseDriverAccess(handle, offset, width);
    if (checked != VEK_SUCCESS) return checked;
    // The driver's answer is taken as plain bytes and put together by FromBytes, so only `width`
    // bytes count and the host's byte order does not matter.
    uint8_t bytes[4] = {};
    const VEK_STATUS status = _VekBaseDriverReadNvm(handle, kBaseDriverTransaction, kBaseDriverModule,
                                                    BaseDriverFlashOffset(handle) + offset, bytes, width);
    // Assigned only after the request succeeded, which ReadWidth relies on to leave its caller's
    // value alone.
    if (status == VEK_SUCCESS) *value = FromBytes(bytes, width);
    return status;
}

VEK_STATUS BaseDriverWrite(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t width, uint32_t value) {
    const VEK_STATUS checked = CheckBaseDriverAccess(handle, offset, width);
    if (checked != VEK_SUCCESS) return checked;
    uint8_t bytes[4] = {};
    // The low `width` bytes are laid out first byte lowest, mirroring the read: a 16-bit 0x1234 is
    // sent as 34 12.
    ToBytes(value, bytes, width);
    return _VekBaseDriverWriteNvm(handle, kBaseDriverTransaction, 0, kBaseDriverModule,
                                  BaseDriverFlashOffset(handle) + offset, bytes, width);
}

// The size in/out protocol of the image reads: a buffer too small (or none)
// learns the flash size.
bool AskedForSize(VEK_ADAPTER_HANDLE handle, const uint8_t* buffer, uint32_t* size) {
    // The result true means that the caller must stop and answer VEK_NOT_ENOUGH_SPACE, with the
    // size already filled in. When it is false the size is left as the caller gave it, and that
    // value sets how much the image read asks for.
    const uint32_t flash_size = FlashSize(handle);
    if (buffer != nullptr && *size >= flash_size) return false;
    *size = flash_size;
    // A caller can thus ask twice: once with a size of 0 to learn the length, then again with a
    // buffer of that length.
    return true;
}

}  // namespace

// The three widths of each path's single accesses.
#define VEK_FLASH_WIDTH_FORMS(PREFIX, SUFFIX, READ, WRITE)                                                          \
    VEK_STATUS PREFIX##ReadFlash8##SUFFIX(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t* value) {          \
        return READ<uint8_t>(handle, offset, value);                                                            \
    }                                                                                                           \
    VEK_STATUS PREFIX##ReadFlash16##SUFFIX(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t* value) {        \
        return READ<uint16_t>(handle, offset, value);                                                           \
    }                                                                                                           \
    VEK_STATUS PREFIX##ReadFlash32##SUFFIX(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value) {        \
        return READ<uint32_t>(handle, offset, value);                                                           \
    }                                                                                                           \
    VEK_STATUS PREFIX##WriteFlash8##SUFFIX(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t value) {          \
        return WRITE<uint8_t>(handle, offset, value);                                                           \
    }                                                                                                           \
    VEK_STATUS PREFIX##WriteFlash16##SUFFIX(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t value) {        \
        return WRITE<uint16_t>(handle, offset, value);                                                          \
    }                                                                                                           \
    VEK_STATUS PREFIX##WriteFlash32##SUFFIX(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value) {        \
        return WRITE<uint32_t>(handle, offset, value);                                                          \
    }

namespace {
// The macro above names READ and WRITE with the type as their only template argument. ReadWidth
// and WriteWidth also need the path's function, so these wrappers fix it for each path.
template <typename T>
VEK_STATUS FlswRead(VEK_ADAPTER_HANDLE h, uint32_t o, T* v) { return ReadWidth<T, FlswReadBytes>(h, o, v); }
template <typename T>
VEK_STATUS FlswWrite(VEK_ADAPTER_HANDLE h, uint32_t o, T v) { return WriteWidth<T, FlswWriteBytes>(h, o, v); }
template <typename T>
VEK_STATUS MemReadOf(VEK_ADAPTER_HANDLE h, uint32_t o, T* v) { return ReadWidth<T, MemRead>(h, o, v); }
template <typename T>
VEK_STATUS MemWriteOf(VEK_ADAPTER_HANDLE h, uint32_t o, T v) { return WriteWidth<T, MemWrite>(h, o, v); }
// Ownership forms the outer layer and the width form the inner one: the flash is acquired first,
// then MemReadOf checks the result pointer and reads, and the release follows.
template <typename T>
VEK_STATUS MemReadOwned(VEK_ADAPTER_HANDLE h, uint32_t o, T* v) { return ReadOwned<T, MemReadOf<T>>(h, o, v); }
template <typename T>
VEK_STATUS MemWriteOwned(VEK_ADAPTER_HANDLE h, uint32_t o, T v) { return WriteOwned<T, MemWriteOf<T>>(h, o, v); }
template <typename T>
VEK_STATUS BaseDriverReadOf(VEK_ADAPTER_HANDLE h, uint32_t o, T* v) { return ReadWidth<T, BaseDriverRead>(h, o, v); }
// There is no owned variant for the base driver; the range read and the verify further down hold
// ownership around their whole loops instead.
template <typename T>
VEK_STATUS BaseDriverWriteOf(VEK_ADAPTER_HANDLE h, uint32_t o, T v) { return WriteWidth<T, BaseDriverWrite>(h, o, v); }
}  // namespace

extern "C" {

// Each line produces six functions, reads and writes of 8, 16 and 32 bits. The first gives names
// such as VekFlswReadFlash8, the third such as VekMemReadFlash8WithSemaphore. An empty argument
// leaves the suffix out.
VEK_FLASH_WIDTH_FORMS(VekFlsw, , FlswRead, FlswWrite)
VEK_FLASH_WIDTH_FORMS(VekMem, , MemReadOf, MemWriteOf)
VEK_FLASH_WIDTH_FORMS(VekMem, WithSemaphore, MemReadOwned, MemWriteOwned)
VEK_FLASH_WIDTH_FORMS(_VekBaseDriver, , BaseDriverReadOf, BaseDriverWriteOf)
#undef VEK_FLASH_WIDTH_FORMS

// ---- FLSW primitives ------------------------------------------------------------------

VEK_STATUS _VekFlswSetByteCount(VEK_ADAPTER_STRUCTURE* adapter, uint32_t count) {
    // A count that is refused does not reach the register, which then still holds the previous
    // one.
    if (count > kFlswMaxByteCount) return VEK_INVALID_PARAMETER;
    VekWriteMacRegister32(adapter, adapter->FlashInfo.FlashByteCountRegister, count);
    return VEK_SUCCESS;
}

// The caller sets the byte count beforehand for reads and writes; the sector erase sends none.
// Success means only that the controller took the command, so _VekFlswWaitForCompletion has to
// follow before its result is used.
VEK_STATUS _VekFlswIssueCommand(VEK_ADAPTER_STRUCTURE* adapter, uint32_t opcode, uint32_t address) {
    // Bits outside the two fields would spill into each other or into the status bits, so they are
    // refused before the register is touched. This limits addresses to 24 bits, the first 16 MB.
    if ((address & ~kFlswAddressMask) != 0 || (opcode & ~kFlswOpcodeMask) != 0) return VEK_INVALID_PARAMETER;
    const uint32_t command_register = adapter->FlashInfo.FlashCommandRegister;
    VekWriteMacRegister32(adapter, command_register, opcode | address);
    // Starts at 0, which lacks the accepted bit, so a register read that leaves it untouched
    // counts as a rejection.
    uint32_t command = 0;
    ReadRegister(adapter, command_register, &command);
    if ((command & kFlswAccepted) != 0) return VEK_SUCCESS;
    VekMaskedDebugPrint(kFlashTrace, "Hardware rejected opcode=%x, addr=%x\n", opcode, address);
    return VEK_INVALID_PARAMETER;
}

// Polls until done is set with busy clear. VEK_SUCCESS means that the command ended, not that it
// worked: a caller that cares must pass `error` and look at it. Passing nullptr ignores the error
// bit.
VEK_STATUS _VekFlswWaitForCompletion(VEK_ADAPTER_STRUCTURE* adapter, BOOLEAN* error) {
    const uint32_t command_register = adapter->FlashInfo.FlashCommandRegister;
    for (uint32_t poll = 0; poll < kFlswPolls; ++poll) {
        uint32_t command = 0;
        ReadRegister(adapter, command_register, &command);
        const bool busy = (command & kFlswBusy) != 0;
        // Written anew on each poll, so on return it reflects the last one. The error bit does not
        // count while the controller is still busy.
        if (error != nullptr) *error = (command & kFlswError) != 0 && !busy ? TRUE : FALSE;
        // The error bit alone does not end the wait; without done the polling goes on until the
        // limit.
        if ((command & kFlswDone) != 0 && !busy) return VEK_SUCCESS;
        VekDelayMicroseconds(1);
    }
    return VEK_TIMEOUT;
}

// Both answer success without touching the adapter: the FLSW writes in this path send their
// command directly and issue no separate write enable.
VEK_STATUS _VekFlswFlashWriteEnable(VEK_ADAPTER_HANDLE) { return VEK_SUCCESS; }
VEK_STATUS _VekFlswFlashWriteDisable(VEK_ADAPTER_HANDLE) { return VEK_SUCCESS; }

// ---- FLSW single accesses ---------------------------------------------------------------

VEK_STATUS _VekFlswReadFlashBytes(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t count, uint32_t* value) {
    // Unlike the typed forms this takes the count from the caller, so three bytes can be read at
    // once; they arrive in the low 24 bits.
    return FlswReadBytes(handle, offset, count, value);
}

// The count may be up to 4 and applies to the low bytes of the value. Ownership is taken and given
// back inside the call.
VEK_STATUS _VekFlswWriteFlashBytes(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t count, uint32_t value) {
    return FlswWriteBytes(handle, offset, count, value);
}

// ---- FLSW ranges ------------------------------------------------------------------------

// A rejected command, a completion that never comes or one with the error
// bit ends the read with that failure at the dword it reached: the data
// register holds nothing of the flash then, so it never lands in the buffer.
VEK_STATUS _VekFlswReadFlashData(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t length, uint8_t* buffer,
                                 VEK_PROGRESS_CALLBACK progress) {
    VekMaskedDebugPrint(kLibraryTrace, "Entering _VekFlswReadFlashData\n");
    // The data register delivers whole dwords, so a length that is no multiple of 4 is refused
    // before any command is issued.
    const VEK_STATUS prepared = PrepareFlswRange(handle, offset, length, buffer, length % 4 == 0);
    if (prepared != VEK_SUCCESS) return prepared;
    // A length of 0 gives no dwords: the loop is skipped and the call succeeds without a command.
    const uint32_t all = length / 4;
    uint32_t done = 0;
    while (done < all) {
        // 5000 bytes are 1250 dwords and go as bursts of 1023 and 227. The second starts 4092
        // bytes after the offset, and progress reads 81 and then 100.
        const uint32_t burst = std::min(all - done, kReadBurstDwords);
        const VEK_STATUS issued = StartFlswBurst(handle, kFlswRead, offset + done * 4, burst);
        if (issued != VEK_SUCCESS) return issued;
        for (uint32_t i = 0; i < burst; ++i) {
            BOOLEAN error = FALSE;
            // One command covers the burst, yet each dword has its own completion, and the data
            // register is read only after it. A timeout is the only failure the wait returns,
            // hence the fixed status.
            if (_VekFlswWaitForCompletion(handle, &error) != VEK_SUCCESS) return VEK_TIMEOUT;
            if (error) return VEK_FLASH_READ_FAILED;
            uint32_t data = 0;
            ReadRegister(handle, handle->FlashInfo.FlashDataRegister, &data);
            // Stored byte by byte, so the buffer needs no alignment and holds the flash bytes in
            // order on any host.
            ToBytes(data, buffer + (done + i) * 4, 4);
        }
        done += burst;
        Report(progress, done, all);
    }
    return VEK_SUCCESS;
}

// A completion with the error bit (a protected chip, a byte that would not
// program) ends the write with that failure, as a timeout does.
VEK_STATUS _VekFlswWriteFlashData(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t length, const uint8_t* data,
                                  VEK_PROGRESS_CALLBACK progress) {
    VekMaskedDebugPrint(kLibraryTrace, "Entering _VekFlswWriteFlashData\n");
    // Any length is accepted because the one to three bytes after the last whole dword are written
    // separately at the end.
    const VEK_STATUS prepared = PrepareFlswRange(handle, offset, length, data, true);
    if (prepared != VEK_SUCCESS) return prepared;
    const uint32_t all = length / 4;
    uint32_t done = 0;
    while (done < all) {
        // At most 256 bytes go out under one command. For 261 bytes that is a burst of 64 dwords,
        // a burst of 1, and one remaining byte at index 260.
        const uint32_t burst = std::min(all - done, kWriteBurstDwords);
        const VEK_STATUS issued = StartFlswBurst(handle, kFlswWrite, offset + done * 4, burst);
        if (issued != VEK_SUCCESS) return issued;
        // The command itself must be done before the first dword is handed over; if it failed, the
        // loop below does not run at all.
        VEK_STATUS status = WaitWritten(handle);
        VekAcquireFlashOwnership(handle, TRUE);
        // The status is part of the loop condition, so the first dword that fails ends the burst
        // and no further data is sent.
        for (uint32_t i = 0; i < burst && status == VEK_SUCCESS; ++i) {
            VekWriteMacRegister32(handle, handle->FlashInfo.FlashDataRegister, FromBytes(data + (done + i) * 4, 4));
            status = WaitWritten(handle);
        }
        // Ownership is held for one burst at a time and released before the status is looked at,
        // so the failing return below leaves nothing held.
        VekReleaseFlashOwnership(handle);
        done += burst;
        Report(progress, done, all);
        if (status != VEK_SUCCESS) return status;
    }
    // These bytes go through VekWriteFlash8 and not through the burst code, which knows only whole
    // dwords.
    const uint32_t tail = length % 4;
    for (uint32_t i = 0; i < tail; ++i) {
        const uint32_t at = all * 4 + i;
        const VEK_STATUS status = VekWriteFlash8(handle, offset + at, data[at]);
        if (status != VEK_SUCCESS) return status;
    }
    // For a length below 4 the dword loop never ran, and this is the only progress report.
    if (tail != 0 && progress != nullptr) progress(100);
    return VEK_SUCCESS;
}

VEK_STATUS _VekFlswReadFlashImage(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint32_t* size,
                                  VEK_PROGRESS_CALLBACK progress) {
    VekMaskedDebugPrint(kFlashTrace, "Entering _VekFlswReadFlashImage\n");
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (size == nullptr) return VEK_INVALID_PARAMETER;
    // Checked before the read so that a buffer too small for the flash is not written to.
    if (AskedForSize(handle, buffer, size)) return VEK_NOT_ENOUGH_SPACE;
    return _VekFlswReadFlashData(handle, 0, *size, buffer, progress);
}

// The erase covers every 4 KB sector from the one holding the offset to the
// one holding the region's last byte, so a write that follows never lands on
// flash that was not erased.
VEK_STATUS VekFlswEraseFlashRegion(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t size) {
    VekMaskedDebugPrint(kLibraryTrace, "Entering VekFlswEraseFlashRegion\n");
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    // Offset 5000 with size 5000 gives start 4096 and end 12288, so the sectors at 4096 and 8192
    // are erased. The end is computed in 64 bits because the sum and the rounding could pass the
    // 32-bit range.
    const uint64_t start = offset - offset % kSectorBytes;
    const uint64_t end = (uint64_t(offset) + size + kSectorBytes - 1) / kSectorBytes * kSectorBytes;
    const uint32_t flash_size = FlashSize(handle);
    // The rounded end is compared, not the requested one, so a region is refused if its last
    // sector would reach past the flash.
    if (end > flash_size) {
        VekMaskedDebugPrint(kFlashTrace, "Region offset: %08x + Region Size: %08x exceeded FlashSize: %08x\n", offset,
                            size, flash_size);
        return VEK_INVALID_PARAMETER;
    }
    VEK_STATUS status = WaitReady(handle);
    if (status != VEK_SUCCESS) return status;
    // Chunks are counted from the first sector and need not lie on 16 KB boundaries; the last one
    // may be shorter.
    for (uint64_t chunk = start; chunk < end; chunk += kEraseChunkBytes) {
        VekAcquireFlashOwnership(handle, TRUE);
        const uint64_t chunk_end = std::min(chunk + kEraseChunkBytes, end);
        for (uint64_t sector = chunk; sector < chunk_end; sector += kSectorBytes) {
            const uint32_t address = static_cast<uint32_t>(sector);
            // An erase command carries just the sector's address, with no byte count set before
            // it.
            status = _VekFlswIssueCommand(handle, kFlswErase, address);
            if (status != VEK_SUCCESS) {
                VekMaskedDebugPrint(kFlashTrace, "Cannot erase sector %08x\n", address);
                // Leaves only the sector loop, so that the release below still runs; the check at
                // the end of the chunk loop then stops the rest.
                break;
            }
            status = _VekFlswWaitForCompletion(handle, nullptr);
            if (status != VEK_SUCCESS) {
                VekMaskedDebugPrint(kFlashTrace, "Sector erase timed out for sector %08x\n", address);
                break;
            }
        }
        VekReleaseFlashOwnership(handle);
        // After the last chunk no pause is needed, and the status of its last step is returned as
        // it stands.
        if (chunk_end >= end) break;
        // The pause sits between the release and the next acquisition; placed before the release
        // it would give nobody else a turn.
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
    // An empty region is refused here, unlike in the range write, where it succeeds without doing
    // anything.
    if (data == nullptr || length == 0 || uint64_t(offset) + length > size) {
        VekMaskedDebugPrint(kFailureTrace, "Flash image doesn't fit flash device\n");
        return VEK_FLASH_IMAGE_BAD;
    }
    // The region is widened to sector boundaries. Offset 5000 and length 5000 give start 4096, end
    // 12288 and a span of 8192 bytes. The end is capped at the flash size, so the write does not
    // run past it.
    const uint32_t start = offset - offset % kSectorBytes;
    const uint32_t end = static_cast<uint32_t>(
        std::min<uint64_t>((uint64_t(offset) + length + kSectorBytes - 1) / kSectorBytes * kSectorBytes, size));
    const uint32_t span = (end - start + 3) / 4 * 4;
    // If the region already starts and ends on sector boundaries there are no neighbours to keep,
    // and the caller's data is written directly without an extra buffer.
    const bool whole_sectors = start == offset && end == offset + length;
    uint8_t* merged = nullptr;
    if (!whole_sectors) {
        merged = static_cast<uint8_t*>(VEK_ALLOCATE(span));
        if (merged == nullptr) return VEK_RESOURCE_ALLOCATION_FAILED;
        // This has to come before the erase: afterwards the neighbouring bytes exist only in this
        // buffer. If the read fails, the function returns with the flash still unchanged.
        const VEK_STATUS read = _VekFlswReadFlashData(handle, start, std::min(span, size - start) / 4 * 4, merged,
                                                      nullptr);
        if (read != VEK_SUCCESS) {
            VekMaskedDebugPrint(kFailureTrace, "Flash region cannot be erased\n");
            VEK_FREE(merged);
            return read;
        }
        // The new data replaces its part of the old contents. In the example it lands at index 904
        // of the buffer, which is 5000 - 4096.
        std::memcpy(merged + (offset - start), data, length);
    }
    // The original region is passed, not the widened one. The merge depends on the erase rounding
    // to the same 4 KB sectors, as VekFlswEraseFlashRegion does.
    VEK_STATUS status = VekEraseFlashRegion(handle, offset, length);
    if (status != VEK_SUCCESS) {
        VekMaskedDebugPrint(kFailureTrace, "Flash region cannot be erased\n");
    } else {
        // Both branches write from a sector start to the end of what was erased; the merged one
        // also restores the bytes around the region.
        status = whole_sectors ? _VekFlswWriteFlashData(handle, offset, length, data, progress)
                               : _VekFlswWriteFlashData(handle, start, end - start, merged, progress);
        if (status != VEK_SUCCESS) VekMaskedDebugPrint(kFailureTrace, "Flash region cannot be written\n");
    }
    // One exit serves the failed erase, the failed write and the success, so the buffer is freed
    // in each case.
    if (merged != nullptr) VEK_FREE(merged);
    return status;
}

// ---- Mapped window ----------------------------------------------------------------------

// Through the window as far as it reaches, the rest over the serial lines.
VEK_STATUS VekMemReadFlashData(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t length, uint8_t* buffer,
                               VEK_PROGRESS_CALLBACK progress) {
    VekMaskedDebugPrint(kFlashTrace, "Entering VekMemReadFlashData\n");
    uint32_t window = 0;
    // `window` receives the flash size, taken as the reach of the mapped window. The range itself
    // may extend up to the chip's size.
    const VEK_STATUS checked = CheckRangeRead(handle, offset, length, buffer, VEK_INVALID_ADAPTER_HANDLE, &window);
    if (checked != VEK_SUCCESS) return checked;
    // Must come before the percentages below, which divide by the length.
    if (length == 0) return VEK_SUCCESS;
    if (handle->FlashInfo.MappedFlashAddress == nullptr) {
        VekMaskedDebugPrint(kFlashTrace, "Flash not mapped! Using bit-banging.");
        return VekSerialReadFlashData(handle, length, buffer, offset, progress,
                                      static_cast<uint8_t>(uint64_t(offset) * 100 / length));
    }
    // This cannot wrap, since the range was checked against the chip size in 64 bits.
    const uint32_t end = offset + length;
    // With offset 0x70000, length 0x20000 and a window of 0x80000 the mapped part ends at 0x80000,
    // and 0x10000 bytes remain. An offset beyond the window gives mapped_end equal to offset, so
    // the loop is empty and the whole range goes over the serial lines.
    const uint32_t mapped_end = std::max(offset, std::min(end, window));
    // Held across the loop, which is why the loop uses the plain VekMemReadFlash8 and not the form
    // that acquires for each byte.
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
        // Counted from the bytes done, not from the address, so the first run has full length
        // wherever the range starts.
        if (done % kOwnershipRunBytes == 0) {
            Report(progress, done, length);
            status = PauseOwnership(handle, FALSE);
            if (status != VEK_SUCCESS) {
                VekReleaseFlashOwnership(handle);
                return status;
            }
        }
    }
    // Given back before the serial part, so that call starts without ownership held from here.
    VekReleaseFlashOwnership(handle);
    if (mapped_end < end) {
        // The last argument is the share already read through the window, 50 in the example above.
        // Buffer and offset both move on by the mapped part.
        return VekSerialReadFlashData(handle, end - mapped_end, buffer + (mapped_end - offset), mapped_end, progress,
                                      static_cast<uint8_t>(uint64_t(done) * 100 / length));
    }
    return VEK_SUCCESS;
}

VEK_STATUS VekMemReadFlashImageWithSemaphore(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint32_t* size,
                                             VEK_PROGRESS_CALLBACK progress) {
    VekMaskedDebugPrint(kFlashTrace, "Entering VekMemReadFlashImageWithSemaphore\n");
    if (!VEK_HANDLE_VALID(handle) || handle->FlashInfo.MappedFlashAddress == nullptr) {
        VekMaskedDebugPrint(kFlashTrace, "Flash not mapped!");
        return VEK_INVALID_PARAMETER;
    }
    if (size == nullptr) return VEK_INVALID_PARAMETER;
    // Sizes up to the chip are allowed, more than the flash size that AskedForSize compares with.
    // The part beyond the window is then read over the serial lines by VekMemReadFlashData.
    const uint32_t chip_size = ChipSize(handle);
    if (*size > chip_size) {
        *size = chip_size;
        return VEK_INVALID_PARAMETER;
    }
    if (AskedForSize(handle, buffer, size)) return VEK_NOT_ENOUGH_SPACE;
    return VekMemReadFlashData(handle, 0, *size, buffer, progress);
}

// ---- Base driver ------------------------------------------------------------------------

VEK_STATUS _VekBaseDriverReadRegister32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value) {
    // The offset goes out as given. BaseDriverFlashOffset is added for flash accesses only, so a
    // register offset must not pass through BaseDriverRead.
    return _VekBaseDriverReadNvm(handle, kBaseDriverTransaction, kBaseDriverModule, offset, value, 4);
}

VEK_STATUS _VekBaseDriverWriteRegister32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value) {
    uint8_t bytes[4] = {};
    // The value travels lowest byte first, as flash data does in BaseDriverWrite.
    ToBytes(value, bytes, 4);
    return _VekBaseDriverWriteNvm(handle, kBaseDriverTransaction, 0, kBaseDriverModule, offset, bytes, 4);
}

VEK_STATUS _VekVarnBaseDriverReadFlashData(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t length,
                                           uint8_t* buffer, VEK_PROGRESS_CALLBACK progress) {
    VekMaskedDebugPrint(kFlashTrace, "Entering _VekVarnBaseDriverReadFlashData\n");
    uint32_t size = 0;
    VEK_STATUS status = CheckRangeRead(handle, offset, length, buffer, VEK_INVALID_PARAMETER, &size);
    if (status != VEK_SUCCESS) return status;
    uint32_t end = offset + length;
    // A range that starts inside the flash but ends beyond it is shortened. With size 0x80000,
    // offset 0x7FFF0 and length 0x20 only 16 bytes are read, the rest of the buffer stays
    // untouched and the call can still succeed. A start at or past the end is an error.
    if (end > size) {
        if (offset >= size) {
            VekMaskedDebugPrint(kFlashTrace, "FlashSize lower then offset");
            return VEK_FLASH_INDEX_OUT_OF_RANGE;
        }
        VekMaskedDebugPrint(kFlashTrace, "FlashSize %x", size);
        end = size;
    }
    status = VekAcquireFlashOwnership(handle, FALSE);
    if (!OwnershipTaken(status)) return status;
    // OwnershipTaken may accept a status other than VEK_SUCCESS. Without this reset an empty
    // range, for which the loop does not run, would return it.
    status = VEK_SUCCESS;
    uint32_t dwords = 0;
    // The steps keep the alignment of the offset. Where the 32-bit read refuses unaligned dwords,
    // as BaseDriverRead does, the offset must be a multiple of 4.
    for (uint32_t at = offset; at < end; at += 4) {
        uint32_t value = 0;
        status = VekReadFlash32(handle, at, &value);
        if (status != VEK_SUCCESS) break;
        uint8_t bytes[4];
        ToBytes(value, bytes, 4);
        // The last dword may reach past the range, so only the bytes left are copied: a length of
        // 10 copies 4, 4 and 2 and does not overrun the buffer.
        std::memcpy(buffer + (at - offset), bytes, std::min<uint32_t>(4, end - at));
        // 4096 dwords are 16 KB read between two pauses.
        if (++dwords % kOwnershipRunDwords == 0) {
            Report(progress, at + 4 - offset, length);
            status = PauseOwnership(handle, FALSE);
            // PauseOwnership has given the ownership back before it failed, so there is nothing to
            // release on this return.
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
        VekMaskedDebugPrint(kFlashTrace, "Invalid adapter handle!");
        return VEK_INVALID_PARAMETER;
    }
    const uint32_t chip_size = ChipSize(handle);
    if (*size > chip_size) {
        *size = chip_size;
        return VEK_INVALID_PARAMETER;
    }
    // This image read does not accept a missing buffer as a question for the size. To learn it,
    // the caller passes a buffer with a size that is too small.
    if (buffer == nullptr) {
        VekMaskedDebugPrint(kFlashTrace, "Invalid adapter handle!");
        return VEK_INVALID_PARAMETER;
    }
    if (AskedForSize(handle, buffer, size)) return VEK_NOT_ENOUGH_SPACE;
    return _VekVarnBaseDriverReadFlashData(handle, 0, *size, buffer, progress);
}

// Compares the whole flash from offset 0 with the image; the unnamed argument plays no part.
// `failing_offset` is written only when a byte cannot be read or differs, so after any other
// status it holds what the caller put there.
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
    // The sizes must match exactly, since the loop runs over the flash size and indexes the image
    // with it.
    if (image_size != size) {
        VekMaskedDebugPrint(kFailureTrace, "There is a mismatch between flash and file sizes\n");
        return VEK_INVALID_PARAMETER;
    }
    status = VekAcquireFlashOwnership(handle, FALSE);
    if (!OwnershipTaken(status)) return status;
    status = VEK_SUCCESS;
    for (uint32_t at = 0; at < size; ++at) {
        // The first report is 0 percent, and as `at` stays below the size, 100 is not reported
        // from here.
        if (at % kVerifyProgressBytes == 0) Report(progress, at, size);
        uint8_t byte = 0;
        if (VekReadFlash8(handle, at, &byte) != VEK_SUCCESS) {
            *failing_offset = at;
            // An unreadable byte and a differing one share the offset output and are told apart by
            // the status alone.
            status = VEK_FLASH_READ_FAILED;
            break;
        }
        if (byte != image[at]) {
            *failing_offset = at;
            status = VEK_FLASH_IMAGE_BAD;
            break;
        }
        // Tested on at + 1, the number of bytes compared, so the first pause comes after a full
        // run and not at offset 0.
        if ((at + 1) % kOwnershipRunBytes == 0) {
            const VEK_STATUS taken = PauseOwnership(handle, FALSE);
            if (taken != VEK_SUCCESS) return taken;
        }
    }
    VekReleaseFlashOwnership(handle);
    return status;
}

}  // extern "C"
