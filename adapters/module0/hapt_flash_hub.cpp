// The integrated hub's flash as the module's flash slots reach it: through
// the shared code's routines on the hub's flash controller, which address the
// LAN region of the platform flash and its two NVM banks.
#include <initializer_list>

#include "hapt_flash.h"
#include "hapt_i.h"
#include "shared/pelk_common.h"
#include "shared/pelk_osdep.h"
#include "shared/pelk_parts_sov8lan.h"
#include "shared/pelk_type.h"
#include "vek_flash.h"
#include "vek_os.h"
#include "vek_slot_rows.h"

namespace {

using hapt::kSectorBytes;

// The shared code's structure of an open adapter; NULL for a bad handle.
pelk_hw* HubHw(VEK_ADAPTER_HANDLE handle) { return VEK_HANDLE_VALID(handle) ? VekHaptHw(handle) : nullptr; }

// Works because the sector size is a power of two: 0x1234 becomes 0x1000, and an aligned value
// stays as it is.
uint32_t RoundDown(uint32_t value) { return value & ~(kSectorBytes - 1); }
// Computed in 64 bits, because the addition could wrap in 32: 0xFFFFF001 becomes 0x100000000
// instead of 0. A value of 0 stays 0.
uint64_t RoundUp(uint32_t value) { return (uint64_t(value) + kSectorBytes - 1) & ~uint64_t(kSectorBytes - 1); }

}  // namespace

extern "C" {

VEK_STATUS _VekSov8ReadFlash8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t* value) {
    pelk_hw* hw = HubHw(handle);
    // HubHw turns a bad handle into NULL, so a bad handle and a missing result pointer give the
    // same status here and in the other hub reads.
    if (hw == nullptr || value == nullptr) return VEK_INVALID_PARAMETER;
    return pelk_read_flash_byte_sov8lan(hw, offset, value) == PELK_SUCCESS ? VEK_SUCCESS : VEK_FLASH_READ_FAILED;
}

VEK_STATUS _VekSov8ReadFlash16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t* value) {
    pelk_hw* hw = HubHw(handle);
    if (hw == nullptr || value == nullptr) return VEK_INVALID_PARAMETER;
    return pelk_read_flash_word_sov8lan(hw, offset / 2, value) == PELK_SUCCESS ? VEK_SUCCESS : VEK_FLASH_READ_FAILED;
}

VEK_STATUS _VekSov8ReadFlash32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value) {
    pelk_hw* hw = HubHw(handle);
    if (hw == nullptr || value == nullptr) return VEK_INVALID_PARAMETER;
    uint16_t low = 0;
    uint16_t high = 0;
    // The low word is at the lower address, and a failed low read skips the high one. At offset
    // 0x100, word 0x80 holding 0x5678 and word 0x81 holding 0x1234 give 0x12345678.
    const bool read = pelk_read_flash_word_sov8lan(hw, offset / 2, &low) == PELK_SUCCESS &&
                      pelk_read_flash_word_sov8lan(hw, offset / 2 + 1, &high) == PELK_SUCCESS;
    *value = uint32_t(high) << 16 | low;
    return read ? VEK_SUCCESS : VEK_FLASH_READ_FAILED;
}

VEK_STATUS _VekSov8WriteFlash8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t value) {
    pelk_hw* hw = HubHw(handle);
    if (hw == nullptr) return VEK_INVALID_PARAMETER;
    return pelk_write_flash_byte_sov8lan(hw, offset, value) == PELK_SUCCESS ? VEK_SUCCESS : VEK_FLASH_WRITE_FAILED;
}

VEK_STATUS _VekSov8WriteFlash16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t value) {
    pelk_hw* hw = HubHw(handle);
    if (hw == nullptr) return VEK_INVALID_PARAMETER;
    return pelk_write_flash_word_sov8lan(hw, offset / 2, value) == PELK_SUCCESS ? VEK_SUCCESS
                                                                                : VEK_FLASH_WRITE_FAILED;
}

VEK_STATUS _VekSov8WriteFlash32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value) {
    pelk_hw* hw = HubHw(handle);
    if (hw == nullptr) return VEK_INVALID_PARAMETER;
    // Low word first, matching the 32-bit read: 0x12345678 at offset 0x100 puts 0x5678 in word
    // 0x80 and then 0x1234 in word 0x81. The high word is not attempted after a failed low one.
    const bool written =
        pelk_write_flash_word_sov8lan(hw, offset / 2, static_cast<uint16_t>(value)) == PELK_SUCCESS &&
        pelk_write_flash_word_sov8lan(hw, offset / 2 + 1, static_cast<uint16_t>(value >> 16)) == PELK_SUCCESS;
    return written ? VEK_SUCCESS : VEK_FLASH_WRITE_FAILED;
}

// Both NVM banks; the first bank that will not erase is reported.
VEK_STATUS _VekSov8EraseFlashImage(VEK_ADAPTER_HANDLE handle) {
    pelk_hw* hw = HubHw(handle);
    if (hw == nullptr) return VEK_INVALID_PARAMETER;
    (void)_VekHaptMapAndIdFlash(handle);
    for (uint32_t bank = 0; bank < 2; ++bank) {
        if (pelk_erase_flash_bank_sov8lan(hw, bank) != PELK_SUCCESS) return VEK_FLASH_WRITE_FAILED;
    }
    return VEK_SUCCESS;
}

// The banks are the region's erase units: each bank the 4 KB-aligned region
// touches is erased, and no other.
VEK_STATUS _VekSov8EraseFlashRegion(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t length) {
    pelk_hw* hw = HubHw(handle);
    if (hw == nullptr) return VEK_INVALID_PARAMETER;
    (void)_VekHaptMapAndIdFlash(handle);
    const uint64_t start = RoundDown(offset);
    const uint64_t end = start + RoundUp(length);
    // Both sides are compared in 64 bits, so a very large length cannot wrap to a small end and
    // pass. Nothing has been erased yet when this refuses.
    if (end > handle->FlashInfo.FlashSize) return VEK_INVALID_PARAMETER;
    // The shared code keeps the bank size in words, hence the factor 2: 0x800 words make a 4 KB
    // bank.
    const uint64_t bank_bytes = 2ull * hw->nvm.flash_bank_size;
    for (uint32_t bank = 0; bank < 2; ++bank) {
        const uint64_t bank_start = bank * bank_bytes;
        // Both ranges exclude their end, so ranges that only meet do not overlap: with 4 KB banks,
        // the region 0x1000 to 0x2000 touches bank 1 but not bank 0. A bank size of 0 matches
        // nothing, and the call then succeeds without erasing.
        const bool touched = bank_bytes != 0 && start < bank_start + bank_bytes && end > bank_start;
        if (touched && pelk_erase_flash_bank_sov8lan(hw, bank) != PELK_SUCCESS) return VEK_FLASH_WRITE_FAILED;
    }
    return VEK_SUCCESS;
}

}  // extern "C"

// ---- Software-sequenced cycles of the hub's flash controller -------------------------------

namespace {

// Returned when the controller raises its error bit during a cycle, which keeps that case apart
// from VEK_TIMEOUT.
constexpr VEK_STATUS kHardwareFailure = 0xC86A2019u;
// Status and control share the dword at this offset: the status is the low byte and the control
// the upper 24 bits. A control of 0x4020 is therefore written as 0x402000.
constexpr uint32_t kSsStatus = 0x90;
// Two opcodes in 16 bits: the chip's write enable in the low byte and its status write enable in
// the high byte.
constexpr uint32_t kPrefixOpcodes = 0x94;
constexpr uint32_t kOpcodeTypes = 0x96;
constexpr uint32_t kOpcodeMenu = 0x98;
constexpr uint32_t kCycleAddress = 0x08;
// Holds the byte to program before a write cycle, and the bytes read once a read cycle is done.
constexpr uint32_t kCycleData = 0x10;
constexpr uint32_t kLockStatus = 0x04;
constexpr uint8_t kInProgress = 0x01;
constexpr uint8_t kHubDone = 0x04;
constexpr uint8_t kError = 0x08;
// A bit of the shifted control value, not of the raw dword, where it sits 8 bits higher. No row of
// the cycle table sets it; _VekSovFlashControlRunCycle adds it.
constexpr uint32_t kStart = 1u << 1;
// With a microsecond between polls, this allows a busy controller roughly 5 ms.
constexpr uint32_t kIdlePolls = 4999;
constexpr uint32_t kCyclePolls = 5000;
// An erase takes far longer than a byte cycle, so its limit comes to at least 15 seconds of delay.
constexpr uint32_t kHubErasePolls = 15000000;
constexpr uint16_t kOpcodeTypeValue = 0xFA6F;
constexpr uint32_t kSectorStep = 4096;

// One row of the cycle table: the control bits cleared and set.
struct Cycle {
    // Cleared bits go first, then the set ones, and bits in neither keep their value. For
    // kReadByte a control of 0x4330 loses the bits in 0x4374, becomes 0 and ends as 0x4020.
    uint32_t clear;
    uint32_t set;
    // Handed to _VekSovFlashControlRunCycle as its limit, so erases can wait longer than byte
    // cycles.
    uint32_t polls;
};
// Bits 6:4 of each set value are the opcode's place in the menu that the identification writes:
// 0x4250 holds 5, the ID opcode; 0x4020 holds 2, opcode 0x03; 0x64 and 0x74 hold 6 and 7, the
// chip's own erase opcodes. Bit 14 is set in the rows whose cycle moves data through kCycleData
// and in no other. Menu and table have to change together.
constexpr Cycle kReadId = {0x4374, 0x4250, kCyclePolls};
constexpr Cycle kReadByte = {0x4374, 0x4020, kCyclePolls};
constexpr Cycle kWriteByte = {0x4378, 0x4014, kCyclePolls};
constexpr Cycle kWriteDisable = {0x4370, 0x30, kCyclePolls};
constexpr Cycle kWriteStatus = {0x0370, 0x400C, kCyclePolls};
constexpr Cycle kEraseSmall = {0x4078, 0x64, kHubErasePolls};
constexpr Cycle kEraseLarge = {0x437C, 0x74, kHubErasePolls};

// For these parts the mapped flash address is the base of the controller's registers, not the
// flash contents, so flash bytes are reached through cycles. The byte pointer makes the register
// constants plain byte offsets.
volatile uint8_t* Controller(VEK_ADAPTER_HANDLE handle) {
    return static_cast<volatile uint8_t*>(handle->FlashInfo.MappedFlashAddress);
}

}  // namespace

extern "C" {

uint8_t _VekSovFlashControlReadSsStatus(VEK_ADAPTER_HANDLE handle) {
    return pelk_read_flash_reg8(handle, Controller(handle), kSsStatus);
}

void _VekSovFlashControlWriteSsStatus(VEK_ADAPTER_HANDLE handle, uint8_t status) {
    (void)pelk_write_flash_reg8(handle, Controller(handle), kSsStatus, status);
}

uint32_t _VekSovFlashControlReadSsControl(VEK_ADAPTER_HANDLE handle) {
    return pelk_read_flash_reg32(handle, Controller(handle), kSsStatus) >> 8;
}

// The control goes out as the dword at the status byte, with a 0 status.
void _VekSovFlashControlWriteSsControl(VEK_ADAPTER_HANDLE handle, uint32_t control) {
    (void)pelk_write_flash_reg32(handle, Controller(handle), kSsStatus, (control & 0xFFFFFF) << 8);
}

void _VekSovFlashControlWriteOpcodeTypes(VEK_ADAPTER_HANDLE handle, uint16_t types) {
    (void)pelk_write_flash_reg16(handle, Controller(handle), kOpcodeTypes, types);
}

void _VekSovFlashControlWriteOpcodeMenu(VEK_ADAPTER_HANDLE handle, uint32_t low, uint32_t high) {
    (void)pelk_write_flash_reg32(handle, Controller(handle), kOpcodeMenu, low);
    (void)pelk_write_flash_reg32(handle, Controller(handle), kOpcodeMenu + 4, high);
}

// A previous cycle's error is cleared, not reported.
VEK_STATUS _VekSovFlashControlWaitIdle(VEK_ADAPTER_HANDLE handle) {
    const uint8_t status = _VekSovFlashControlReadSsStatus(handle);
    // A latched error skips the busy poll and goes straight to the clearing below.
    if ((status & kError) == 0) {
        uint32_t reads = 0;
        while ((_VekSovFlashControlReadSsStatus(handle) & kInProgress) != 0) {
            VekDelayMicroseconds(1);
            if (++reads >= kIdlePolls) return VEK_TIMEOUT;
        }
    }
    // Writing done and error as ones clears them. A done flag left from the last cycle would make
    // the next one look finished at its first poll.
    _VekSovFlashControlWriteSsStatus(handle, static_cast<uint8_t>(_VekSovFlashControlReadSsStatus(handle) | kHubDone | kError));
    return VEK_SUCCESS;
}

VEK_STATUS _VekSovFlashControlRunCycle(VEK_ADAPTER_HANDLE handle, uint32_t limit) {
    // The start bit goes out in a write of its own, after the control that describes the cycle, so
    // the controller starts with everything in place.
    _VekSovFlashControlWriteSsControl(handle, _VekSovFlashControlReadSsControl(handle) | kStart);
    if (limit == 0) return VEK_TIMEOUT;
    // Reads the status at most limit - 1 times: 4999 for a limit of 5000. A limit of 1 starts the
    // cycle and reports a timeout without reading the status.
    for (uint32_t i = 0; i + 1 < limit; ++i) {
        const uint8_t status = _VekSovFlashControlReadSsStatus(handle);
        // Error is tested before done, so a status with both bits set counts as a failure.
        if ((status & kError) != 0) return kHardwareFailure;
        if ((status & kHubDone) != 0) return VEK_SUCCESS;
        VekDelayMicroseconds(1);
    }
    return VEK_TIMEOUT;
}

}  // extern "C"

namespace {

// Waits for an idle controller, programs address and data, then the control
// as the cycle's row has it, and runs the cycle.
VEK_STATUS RunCycle(VEK_ADAPTER_HANDLE handle, const Cycle& cycle, uint32_t address, const uint32_t* data) {
    // Also clears the flags of the previous cycle, which the polling at the end depends on. If the
    // controller stays busy, none of its cycle registers are touched.
    const VEK_STATUS idle = _VekSovFlashControlWaitIdle(handle);
    if (idle != VEK_SUCCESS) return idle;
    (void)pelk_write_flash_reg32(handle, Controller(handle), kCycleAddress, address);
    // Cycles without data to send pass NULL and leave the register as it is.
    if (data != nullptr) (void)pelk_write_flash_reg32(handle, Controller(handle), kCycleData, *data);
    // Read, change and write back, so control bits outside the row's masks survive from cycle to
    // cycle.
    const uint32_t control = (_VekSovFlashControlReadSsControl(handle) & ~cycle.clear) | cycle.set;
    _VekSovFlashControlWriteSsControl(handle, control);
    return _VekSovFlashControlRunCycle(handle, cycle.polls);
}

// The handle is checked first, because Controller reads through it.
bool HubHandle(VEK_ADAPTER_HANDLE handle) { return VEK_HANDLE_VALID(handle) && Controller(handle) != nullptr; }

}  // namespace

extern "C" {

VEK_STATUS _VekSovFlashControlSSReadData(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t* value) {
    if (!HubHandle(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (value == nullptr) return VEK_INVALID_PARAMETER;
    // The address is cut to 24 bits, so 0x01000010 reads the byte at 0x10.
    const VEK_STATUS status = RunCycle(handle, kReadByte, offset & 0xFFFFFF, nullptr);
    // After a failed cycle the caller's byte keeps its old value.
    if (status == VEK_SUCCESS) *value = pelk_read_flash_reg8(handle, Controller(handle), kCycleData);
    return status;
}

VEK_STATUS _VekSovFlashControlSSWriteData(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value) {
    if (!HubHandle(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    // The rest of the value is masked off, so only the byte being programmed reaches the data
    // register.
    const uint32_t byte = value & 0xFF;
    return RunCycle(handle, kWriteByte, offset & 0xFFFFFF, &byte);
}

VEK_STATUS _VekSovFlashControlWriteDisable(VEK_ADAPTER_HANDLE handle) {
    if (!HubHandle(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    return RunCycle(handle, kWriteDisable, 0, nullptr);
}

VEK_STATUS _VekSovFlashControlUnprotect(VEK_ADAPTER_HANDLE handle) {
    // Sampled before the idle wait, which clears the very two bits the decision below rests on.
    const uint8_t status = _VekSovFlashControlReadSsStatus(handle);
    if ((status & (kHubDone | kError)) == 0) return VEK_SUCCESS;
    VekDelayMilliseconds(1);
    const uint32_t value = status & 0x32;
    (void)_VekSovFlashControlWaitIdle(handle);
    return RunCycle(handle, kWriteStatus, 0, &value);
}

VEK_STATUS _VekSovFlashControlWriteEnable(VEK_ADAPTER_HANDLE handle) {
    if (!HubHandle(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    // The upper byte of the flash ID is the maker's code. For any other maker this succeeds
    // without running a cycle.
    if ((handle->FlashInfo.ChipInformation.FlashId >> 8) != 0xBF) return VEK_SUCCESS;
    return _VekSovFlashControlUnprotect(handle);
}

// An empty or wrapping region is a bad parameter. Steps are 4 KB whatever
// the chip's small sector.
VEK_STATUS _VekSovFlashControlSSEraseRegion(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t length) {
    if (!HubHandle(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    (void)_VekSovFlashControlUnprotect(handle);
    // The end is formed in 64 bits, so a region running past 4 GB shows up as too large instead of
    // wrapping to a small value.
    const uint64_t end = uint64_t(offset) + length;
    if (length == 0 || end > 0xFFFFFFFFull) return VEK_INVALID_PARAMETER;
    // Steps are counted from the offset, and a partial last step erases a whole sector: offset
    // 0x1000 with length 0x1800 erases at 0x1000 and 0x2000. The 64-bit counter keeps the last
    // addition from wrapping.
    for (uint64_t at = offset; at < end; at += kSectorStep) {
        const VEK_STATUS status = RunCycle(handle, kEraseSmall, static_cast<uint32_t>(at) & 0xFFFFFF, nullptr);
        // Sectors already erased stay erased; the caller learns that the region failed but not
        // where.
        if (status != VEK_SUCCESS) return status;
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekSovFlashControlSSEraseFlash(VEK_ADAPTER_HANDLE handle) {
    if (!HubHandle(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    const VEK_FLASH_CHIP_INFORMATION& chip = handle->FlashInfo.ChipInformation;
    // A 1 MB chip with 64 KB units gives 16 passes. An erase size of 0 would divide by zero, so it
    // counts as no units, and the function then returns just the result of the idle wait.
    const uint32_t count = chip.LargeEraseSize != 0 ? chip.Size / chip.LargeEraseSize : 0;
    VEK_STATUS status = _VekSovFlashControlWaitIdle(handle);
    if (status != VEK_SUCCESS || count == 0) return status;
    for (uint32_t i = 0; i < count; ++i) {
        status = RunCycle(handle, kEraseLarge, i * chip.LargeEraseSize, nullptr);
        if (status != VEK_SUCCESS) return status;
        // After the last unit this wait gives the returned status, so success also means the
        // controller has become idle again.
        status = _VekSovFlashControlWaitIdle(handle);
    }
    return status;
}

VEK_STATUS _VekSovFlashControlSSReadId(VEK_ADAPTER_HANDLE handle, uint16_t* id) {
    if (!HubHandle(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (id == nullptr) return VEK_INVALID_PARAMETER;
    const VEK_STATUS status = RunCycle(handle, kReadId, 0, nullptr);
    if (status == VEK_SUCCESS) {
        // The first byte read is the maker's code and belongs in the upper half of the ID: data of
        // 0x000086BF gives 0xBF86.
        const uint32_t data = pelk_read_flash_reg32(handle, Controller(handle), kCycleData);
        *id = static_cast<uint16_t>((data & 0xFF) << 8 | ((data >> 8) & 0xFF));
    }
    // Older parts repeat their one ID byte: they are Winbond parts.
    if (*id != 0 && (*id >> 8) == (*id & 0xFF)) *id = static_cast<uint16_t>(0xEF00 | (*id & 0xFF));
    return status;
}

}  // extern "C"

namespace {

// The controller's data write takes a byte widened to its register.
VEK_STATUS WriteFlashControlByte(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t value) {
    return _VekSovFlashControlSSWriteData(handle, offset, value);
}

// Only the 8-bit accessors, the erases and the write enables are replaced; every other slot keeps
// what it held.
constexpr vek_slot_rows::Row<vek_slot_rows::NoFacts> kFlashControlSlotRows[] = {
    {VEK_SLOT(ReadFlash8, _VekSovFlashControlSSReadData)},
    {VEK_SLOT(WriteFlash8, WriteFlashControlByte)},
    {VEK_SLOT(EraseFlashImage, _VekSovFlashControlSSEraseFlash)},
    {VEK_SLOT(EraseFlashRegion, _VekSovFlashControlSSEraseRegion)},
    {VEK_SLOT(EnableFlashWrites, _VekSovFlashControlWriteEnable)},
    {VEK_SLOT(DisableFlashWrites, _VekSovFlashControlWriteDisable)},
};
static_assert(vek_slot_rows::Sound(kFlashControlSlotRows));

}  // namespace

extern "C" {

// The byte accessors, erases and write enables of the flash controller.
void _VekSovInitFlashControlFunctions(VEK_ADAPTER_HANDLE handle) {
    vek_slot_rows::Fill(kFlashControlSlotRows, vek_slot_rows::NoFacts{}, handle->Functions);
}

VEK_STATUS _VekSovFlashControlIdentifyFlash(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle) || !VekHaptIsHubLan(handle->MacType) || Controller(handle) == nullptr) {
        return VEK_FLASH_IMAGE_BAD;
    }
    // Chips answer different ID opcodes, so each is tried until the ID is one the chip table
    // knows.
    for (const uint8_t opcode : {0x90, 0xAB, 0x15, 0x9F}) {
        // The ID opcode is in place 5, where kReadId looks for it: with 0x9F the high dword is
        // 0x00009F05. The erase places 6 and 7 stay 0 until the chip is known.
        _VekSovFlashControlWriteOpcodeMenu(handle, 0x04030201u, 0x05u | uint32_t(opcode) << 8);
        _VekSovFlashControlWriteOpcodeTypes(handle, kOpcodeTypeValue);
        // Starts at 0 on each pass, so a failed read is looked up as 0 and not as the previous
        // opcode's answer.
        uint16_t id = 0;
        (void)_VekSovFlashControlSSReadId(handle, &id);
        if (VekGetFlashChipNameById(id, nullptr) != VEK_SUCCESS) {
            VekMaskedDebugPrint(0x80000, "FlashId 0x%04x is not recognized, trying another method to ID\n", id);
            continue;
        }
        // The lookup gets a copy, so id keeps what the chip answered for the message below.
        uint16_t lookup = id;
        const VEK_FLASH_CHIP_INFORMATION* row = nullptr;
        VekGetFlashChipTableEntry(&lookup, &row);
        (void)VekSetFlashChipInformation(handle, row, 0);
        const VEK_FLASH_CHIP_INFORMATION& chip = handle->FlashInfo.ChipInformation;
        // Written a second time now that the chip's erase opcodes are known. With ID opcode 0x9F,
        // small erase 0x20 and large erase 0xD8, the high dword is 0xD8209F05.
        _VekSovFlashControlWriteOpcodeMenu(handle, 0x04030201u,
                                           0x05u | uint32_t(opcode) << 8 | uint32_t(chip.SmallEraseOpcode) << 16 |
                                               uint32_t(chip.LargeEraseOpcode) << 24);
        (void)pelk_write_flash_reg16(handle, Controller(handle), kPrefixOpcodes,
                                     static_cast<uint16_t>(chip.WriteEnableOpcode | chip.StatusWriteEnableOpcode << 8));
        if (chip.Size == 0) {
            VekMaskedDebugPrint(0x80000, "Flash 0x%04x not in table, setting size to 64k default\n", id);
            handle->FlashInfo.ChipInformation.Size = 0x10000;
        }
        return VEK_SUCCESS;
    }
    return VEK_FLASH_IMAGE_BAD;
}

// A flash with a descriptor: its signature in the first dword, and the
// component table giving the size.
VEK_STATUS _VekSovDetectDescriptorFlash(VEK_ADAPTER_HANDLE handle) {
    if (!HubHandle(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    // When this bit is clear, the software-sequenced accessors are installed before the first
    // flash read below.
    if ((pelk_read_flash_reg16(handle, Controller(handle), kLockStatus) & (1u << 14)) == 0) {
        _VekSovInitFlashControlFunctions(handle);
    }
    uint32_t signature = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        uint8_t byte = 0;
        (void)VekReadFlash8(handle, i, &byte);
        // Put together from single bytes, lowest first: 5A A5 F0 0F gives 0x0FF0A55A. Each byte
        // starts at 0, so a failed read cannot complete the signature.
        signature |= uint32_t(byte) << (8 * i);
    }
    if (signature != 0x0FF0A55Au) return VEK_FLASH_IMAGE_BAD;
    // The pointer counts units of 16 bytes: a value of 0x03 puts the component byte at offset
    // 0x30.
    uint8_t pointer = 0;
    (void)VekReadFlash8(handle, 4, &pointer);
    uint8_t component = 0;
    (void)VekReadFlash8(handle, uint32_t(pointer) * 16, &component);
    // The low three bits are a power of two above 512 KB: 0 gives 512 KB, 5 gives 16 MB, and the
    // largest, 7, gives 64 MB, which still fits in 32 bits.
    const uint32_t size = 0x80000u << (component & 7);
    // All three sizes are set alike, because other routines check against different ones; the
    // hub's region erase, for instance, uses FlashSize.
    handle->FlashInfo.FlashChipSize = size;
    handle->FlashInfo.ChipInformation.Size = size;
    handle->FlashInfo.FlashSize = size;
    return VEK_SUCCESS;
}

}  // extern "C"
