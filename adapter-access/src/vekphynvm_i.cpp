// The NVM of an external PHY. The flash PHY keeps its firmware in a SPI
// flash that the host reaches one flash command at a time through the PHY's
// NVR interface (MDIO device 0x1E); the register-EEPROM PHY keeps its
// microcode in an EEPROM behind a byte interface in its own registers, which
// the host reaches over combined I2C or MDIO. Both are shared with the PHY's
// own processor, so every access holds PHY flash ownership.
#include <cstdio>

#include "vek_branding.h"
#include "vek_device.h"
#include "vek_phynvm.h"

namespace {

// The masks are bit sets: kPhyNvmFlashTrace, 0x00080180, holds both bits of kPhyTrace and adds
// 0x00080000 for the flash steps.
constexpr VEK_DEBUG_PRINT_MASK kPhyNvmEntryTrace = 0x00010000u;
constexpr VEK_DEBUG_PRINT_MASK kPhyTrace = 0x00000180u;
constexpr VEK_DEBUG_PRINT_MASK kPhyNvmFlashTrace = 0x00080180u;
constexpr VEK_DEBUG_PRINT_MASK kDetectTrace = 0x00000200u;

// This has to stay a macro: __func__ expands where it is used, so the trace names the entered
// function. Inside a helper function it would print the helper's own name.
#define VEK_PHY_NVM_ENTER() VekMaskedDebugPrint(kPhyNvmEntryTrace, "Entering: %s\n", __func__)

// ---- The NVR interface (MDIO device 0x1E) ----
constexpr uint32_t kNvrDevice = 0x1E;
constexpr uint32_t kPmaDevice = 1;
constexpr uint32_t kStandardControl = 0x0000;
constexpr uint32_t kFirmwareVersion = 0x0020;
constexpr uint32_t kNvrCommand = 0x0100;
constexpr uint32_t kNvrAddressHigh = 0x0102;
constexpr uint32_t kNvrAddressLow = 0x0103;
constexpr uint32_t kNvrDataHigh = 0x0104;
constexpr uint32_t kNvrDataLow = 0x0105;
constexpr uint32_t kGlobalControl2 = 0xC001;
constexpr uint32_t kNvrResetControl = 0xC006;
constexpr uint32_t kNvrConfiguration = 0xC450;
constexpr uint32_t kNvrProvisioning2 = 0xC451;
constexpr uint32_t kNvrProvisioning3 = 0xC452;
constexpr uint32_t kBoardVersion2 = 0xC885;
constexpr uint32_t kBoardVersion3 = 0xC88F;
constexpr uint32_t kPmaControl = 0x0000;

constexpr uint16_t kCommandBusy = 1u << 8;
constexpr uint16_t kCommandAcquired = 1u << 13;
constexpr uint16_t kCommandExecute = 1u << 15;
// The complement, 0x0773, is made of the three fields that _VekAquantiaChangePhyNvrConfig
// replaces: data bytes in 0x0700, dummy bytes in 0x0070 and address bytes in 0x0003. If a field
// grows, this mask must shrink with it, or old bits are ORed into the new count.
constexpr uint16_t kConfigurationKept = 0xF88C;  // bits 15..11, 7, 3 and 2
constexpr uint16_t kResetBit = 1u << 15;
constexpr uint16_t kResetControlBit = 1u << 14;

// Command words: execute, write and continue bits over the flash's opcode.
constexpr uint16_t kNvrReadStatus = 0x8005;
constexpr uint16_t kReadDataFlashStatus = 0x80D7;
// A read command carries the execute bit alone, so 0x809F is 0x8000 over the JEDEC ID opcode 0x9F.
// Commands that send something to the flash also carry 0x4000, as in 0xC006, which is 0xC000 over
// the write enable opcode 0x06.
constexpr uint16_t kNvrReadJedecId = 0x809F;
constexpr uint16_t kFastRead = 0x800B;
constexpr uint16_t kNvrWriteEnable = 0xC006;
constexpr uint16_t kNvrWriteDisable = 0xC004;
constexpr uint16_t kChipErase = 0xC0C7;
constexpr uint16_t kSetBinaryPageSize = 0xC03D;
// A byte is programmed as a one-byte page program; the fast-read opcode
// that a write bit would send instead programs nothing.
constexpr uint16_t kByteProgram = 0xC002;
// The continue bit is 0x0400: 0xC402 is 0x8000 | 0x4000 | 0x0400 over opcode 0x02. It keeps the
// page program open for the next four bytes; the last unit of a page is sent without it, as
// 0xC002, which ends the program.
constexpr uint16_t kPageProgramContinue = 0xC402;
constexpr uint16_t kPageProgramLast = 0xC002;
constexpr uint16_t kBufferProgramContinue = 0xC482;
constexpr uint16_t kBufferProgramLast = 0xC082;

// The DataFlash part: ready in bit 7, binary page size in bit 0, and the
// confirmation bytes of its page-size and chip-erase commands.
constexpr uint32_t kDataFlashDevice = 0x2400;
constexpr uint8_t kDataFlashReady = 0x80;
constexpr uint8_t kDataFlashBinaryPages = 0x01;
// The low byte of the low word goes out first, so 0x802A and 0x00A6 follow opcode 0x3D as 0x2A,
// 0x80, 0xA6. The configuration asks for three data bytes, so the upper byte of the high word is
// not part of the sequence.
constexpr uint16_t kPageSizeDataLow = 0x802A;
constexpr uint16_t kPageSizeDataHigh = 0x00A6;
// By the same byte order the chip erase is sent as 0xC7, 0x94, 0x80, 0x9A. Other parts take the
// bare opcode 0xC7 after a write enable.
constexpr uint16_t kEraseDataLow = 0x8094;
constexpr uint16_t kEraseDataHigh = 0x009A;
// Here a set bit means busy, the opposite sense of kDataFlashReady, so the two status bytes can't
// share one test.
constexpr uint8_t kFlashBusy = 0x01;
constexpr uint8_t kFlashWriteLatch = 0x02;
constexpr uint8_t kFlashEraseError = 0x20;

constexpr uint32_t kPhyFlashPageBytes = 256;
constexpr uint32_t kUnitBytes = 4;
constexpr uint32_t kUnitsPerPage = kPhyFlashPageBytes / kUnitBytes;

// Waits.
constexpr uint32_t kInterfacePolls = 300;     // x 10 ms
constexpr uint32_t kInterfacePollMs = 10;
constexpr uint32_t kCommandPolls = 3000;      // x 10 us
constexpr uint32_t kCommandPollUs = 10;
constexpr uint32_t kDetectPolls = 500;        // x 1 ms
// These are status looks with a wait between them, so an erase gets about 14.9 seconds (149 waits
// of 100 ms) plus the time that the status commands take.
constexpr uint32_t kErasePolls = 150;         // x 100 ms
constexpr uint32_t kErasePollMs = 100;
constexpr uint32_t kPageDonePolls = 60;       // x 100 us
constexpr uint32_t kPageDonePollUs = 100;
constexpr uint32_t kResetPolls = 15;          // x 100 ms

// ---- The register-EEPROM PHY ----
constexpr uint16_t kEepromPhyId = 0x3E5;
constexpr uint32_t kEepromPhyReload = 13;
constexpr uint32_t kEepromPhyWriteEnable = 17;
constexpr uint32_t kEepromPhyMarker = 20;
constexpr uint32_t kEepromPhyVersion = 36;
constexpr uint32_t kEepromCommand = 0x5005;
constexpr uint32_t kEepromStatus = 0x5006;
constexpr uint32_t kEepromAddress = 0x5007;
constexpr uint32_t kEepromReadData = 0x5008;
constexpr uint32_t kEepromWriteData = 0x5009;
constexpr uint16_t kEepromRead = 1;
constexpr uint16_t kEepromWrite = 2;
constexpr uint16_t kEepromDone = 1;
constexpr uint16_t kMarkerValue = 0xD232;
constexpr uint16_t kReloadValue = 0xDEAD;
// The count is of reads, and there is no wait after the last one: 501 reads are 500 waits of 1 ms,
// about half a second for a byte.
constexpr uint32_t kEepromPolls = 501;  // x 1 ms
constexpr uint32_t kEepromPhySize = 0xFFFF;
constexpr uint8_t kFirstI2cAddress = 0xBE;
constexpr uint32_t kOwnershipPauseBytes = 512;
constexpr uint32_t kMdioAddresses = 32;

// A failed step traces its message and hands its status on.
VEK_STATUS Traced(VEK_STATUS status, VEK_DEBUG_PRINT_MASK mask, const char* message) {
    // The message is passed as an argument of "%s" and not as the format, so a percent sign in it
    // is printed as it stands. Success logs nothing, which lets callers wrap a step without
    // testing it first.
    if (status != VEK_SUCCESS) VekMaskedDebugPrint(mask, "%s", message);
    return status;
}

VEK_STATUS ReadNvr(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint16_t* value) {
    return VekReadPhyRegister16Ex(handle, kNvrDevice, reg, value);
}

VEK_STATUS WriteNvr(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint16_t value) {
    return VekWritePhyRegister16Ex(handle, kNvrDevice, reg, value);
}

// The answer comes from the device ID cached in the handle, not from the flash. Until a detection
// has stored the ID, a DataFlash part is handled with the commands of the other parts.
bool IsDataFlash(VEK_ADAPTER_HANDLE handle) { return handle->PhyFlashInfo.DeviceId == kDataFlashDevice; }

// The product is formed in 64 bits, so a large image can't overflow it: 512 of 4096 bytes gives
// 51200 / 4096 = 12. A zero total is skipped to avoid a division by zero, and a null callback is
// allowed.
void ReportPercent(VEK_PROGRESS_CALLBACK progress, uint64_t done, uint64_t total) {
    if (progress != nullptr && total != 0) progress(static_cast<uint8_t>(done * 100 / total));
}

// Polls the NVR command until `bits` read clear: at most `polls` reads,
// `wait_us` apart.
VEK_STATUS WaitForNvrCommand(VEK_ADAPTER_HANDLE handle, uint16_t bits, uint32_t polls, uint32_t wait_us) {
    // The count starts at 1 and is tested before the delay, so the last read is not followed by a
    // useless wait: 3000 polls of 10 us are 3000 reads and 2999 waits, about 30 ms. A failed
    // register read ends the wait at once with its own status, so VEK_TIMEOUT means that the bits
    // really stayed set.
    for (uint32_t poll = 1;; ++poll) {
        uint16_t command = 0;
        const VEK_STATUS status = ReadNvr(handle, kNvrCommand, &command);
        if (status != VEK_SUCCESS) return status;
        if ((command & bits) == 0) return VEK_SUCCESS;
        if (poll >= polls) return VEK_TIMEOUT;
        VekDelayMicroseconds(wait_us);
    }
}

// The waits on the execute bit that carry no bound of their own get the
// image read's.
VEK_STATUS WaitForExecute(VEK_ADAPTER_HANDLE handle, uint16_t bits = kCommandExecute) {
    // Waiting here matters before a data register is read or the next command is written, because
    // commands share one command register and one pair of data registers. Callers that also need
    // the interface idle pass the busy bit along with the execute bit.
    return WaitForNvrCommand(handle, bits, kCommandPolls, kCommandPollUs);
}

// A register that can't be read counts as busy. The waiting loop therefore keeps trying through a
// passing read error, and a lasting one ends as a timeout and not as the read's own status.
bool _VekAquantiaIsPhyNvrBusy(VEK_ADAPTER_HANDLE handle) {
    uint16_t command = 0;
    if (ReadNvr(handle, kNvrCommand, &command) != VEK_SUCCESS) {
        VekMaskedDebugPrint(kPhyTrace, "Can't read PHY global control 2 register.\n");
        return true;
    }
    return (command & kCommandBusy) != 0;
}

VEK_STATUS _VekAquantiaWaitForNvr(VEK_ADAPTER_HANDLE handle) {
    VEK_PHY_NVM_ENTER();
    // The test comes before the count, so an idle interface returns without a delay. A busy one
    // gets 300 waits of 10 ms, about 3 seconds, and one last look after the final wait.
    for (uint32_t polls = 0; _VekAquantiaIsPhyNvrBusy(handle); ++polls) {
        if (polls == kInterfacePolls) {
            VekMaskedDebugPrint(kPhyNvmFlashTrace, "Timeout, PHY NVR is busy.\n");
            return VEK_TIMEOUT;
        }
        VekDelayMilliseconds(kInterfacePollMs);
    }
    return VEK_SUCCESS;
}

}  // namespace

// The NVR steps the families' own flash routines share.
extern "C" {

// Sets how many data, dummy and address bytes the next commands move, keeping the other bits of
// the register. For a fast read of four bytes, (4, 1, 3), the fields become 0x0400 | 0x0010 |
// 0x0003 = 0x0413. The setting stays until the next call, so each kind of command needs its own
// call first; counts are masked, and a data count of 8 would turn into 0.
VEK_STATUS _VekAquantiaChangePhyNvrConfig(VEK_ADAPTER_HANDLE handle, uint32_t data_bytes, uint32_t dummy_bytes,
                                          uint32_t address_bytes) {
    VEK_PHY_NVM_ENTER();
    uint16_t value = 0;
    VEK_STATUS status = Traced(ReadNvr(handle, kNvrConfiguration, &value), kPhyTrace,
                               "Can't read PHY NVR configuration register 1.\n");
    if (status != VEK_SUCCESS) return status;
    value = static_cast<uint16_t>((value & kConfigurationKept) | (data_bytes & 0x7) << 8 | (dummy_bytes & 0x7) << 4 |
                                  (address_bytes & 0x3));
    return Traced(WriteNvr(handle, kNvrConfiguration, value), kPhyTrace,
                  "Can't write PHY NVR configuration register 1.\n");
}

// The offset is split over two registers: 0x12345 is written as 0x0001 and 0x2345. It takes effect
// with a command whose configuration has address bytes. A run of image units needs it once, at the
// start, since the position moves on with the data.
VEK_STATUS _VekAquantiaSetPhyFlashOffset(VEK_ADAPTER_HANDLE handle, uint32_t offset) {
    VEK_PHY_NVM_ENTER();
    VEK_STATUS status = Traced(WriteNvr(handle, kNvrAddressHigh, static_cast<uint16_t>(offset >> 16)), kPhyNvmFlashTrace,
                               "Can't set required offset - high word.\n");
    if (status != VEK_SUCCESS) return status;
    return Traced(WriteNvr(handle, kNvrAddressLow, static_cast<uint16_t>(offset)), kPhyNvmFlashTrace,
                  "Can't set required offset - low word.\n");
}

// Reads the flash's own status byte by running a status command through the NVR. This has a side
// effect that callers must allow for: the configuration is left at one data byte with no dummy or
// address bytes, and the command and data registers are overwritten. On a failure *flash_status
// keeps its former value.
VEK_STATUS _VekAquantiaGetPhyFlashControl(VEK_ADAPTER_HANDLE handle, uint8_t* flash_status) {
    VEK_PHY_NVM_ENTER();
    VEK_STATUS status = Traced(_VekAquantiaChangePhyNvrConfig(handle, 1, 0, 0), kPhyNvmFlashTrace,
                               "Can't change NVR configuration.\n");
    if (status != VEK_SUCCESS) return status;
    status = Traced(WriteNvr(handle, kNvrCommand, IsDataFlash(handle) ? kReadDataFlashStatus : kNvrReadStatus),
                    kPhyNvmFlashTrace, "Can't write command to external PHY.\n");
    if (status != VEK_SUCCESS) return status;
    status = WaitForExecute(handle);
    if (status != VEK_SUCCESS) return Traced(status, kPhyNvmFlashTrace, "Can't read data from PHY.\n");
    uint16_t data = 0;
    status = Traced(ReadNvr(handle, kNvrDataLow, &data), kPhyNvmFlashTrace,
                    "Can't read flash status register from external PHY.\n");
    if (status == VEK_SUCCESS) *flash_status = static_cast<uint8_t>(data);
    return status;
}

// A status that can't be read counts as busy, so no caller goes on to a new operation on the
// strength of a failed read. As it uses the status command, it also changes the NVR configuration.
bool _VekAquantiaIsPhyFlashBusy(VEK_ADAPTER_HANDLE handle) {
    uint8_t flash_status = 0;
    if (_VekAquantiaGetPhyFlashControl(handle, &flash_status) != VEK_SUCCESS) {
        VekMaskedDebugPrint(kPhyNvmFlashTrace, "Can't read PHY flash control register.\n");
        return true;
    }
    return IsDataFlash(handle) ? (flash_status & kDataFlashReady) == 0 : (flash_status & kFlashBusy) != 0;
}

}  // extern "C"

namespace {

// Waits while the flash is busy: at most `polls` looks, `wait_us` apart.
VEK_STATUS WaitForFlash(VEK_ADAPTER_HANDLE handle, uint32_t polls, uint32_t wait_us) {
    // Each look is a full status command, so the NVR configuration must be set again after this
    // wait. With 60 polls of 100 us a page gets 59 waits, about 5.9 ms, on top of the commands'
    // own time.
    for (uint32_t poll = 0; _VekAquantiaIsPhyFlashBusy(handle); ++poll) {
        if (poll + 1 >= polls) return VEK_TIMEOUT;
        VekDelayMicroseconds(wait_us);
    }
    return VEK_SUCCESS;
}

// Sends write enable or write disable and then reads the status back, because the command's
// completion doesn't show whether the flash took it. The closing status read leaves one data byte
// and no address bytes configured, so a program or erase that follows must set its own
// configuration.
VEK_STATUS _VekAquantiaEnablePhyFlashWrite(VEK_ADAPTER_HANDLE handle, BOOLEAN enable) {
    VEK_PHY_NVM_ENTER();
    VEK_STATUS status = _VekAquantiaChangePhyNvrConfig(handle, 0, 0, 0);
    if (status != VEK_SUCCESS) return status;
    status = Traced(WriteNvr(handle, kNvrCommand, enable ? kNvrWriteEnable : kNvrWriteDisable), kPhyNvmFlashTrace,
                    "Can't write command.\n");
    if (status != VEK_SUCCESS) return status;
    uint8_t flash_status = 0;
    status = Traced(_VekAquantiaGetPhyFlashControl(handle, &flash_status), kPhyNvmFlashTrace,
                    "Can't read PHY flash control word.\n");
    if (status != VEK_SUCCESS) return status;
    // Both sides are reduced to bool before they are compared, so any nonzero `enable` matches a
    // set latch. A latch in the wrong state is an error in both directions.
    if (((flash_status & kFlashWriteLatch) != 0) != (enable != FALSE)) {
        VekMaskedDebugPrint(kPhyNvmFlashTrace, "Can't change flash write state.\n");
        return VEK_CONFIGURATION_FAILED;
    }
    return VEK_SUCCESS;
}

// Reads a register, sets and clears bits, writes it back.
VEK_STATUS UpdateNvr(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint16_t set, uint16_t clear, const char* read_failure,
                     const char* write_failure, uint16_t* written = nullptr) {
    uint16_t value = 0;
    VEK_STATUS status = Traced(ReadNvr(handle, reg, &value), kPhyTrace, read_failure);
    if (status != VEK_SUCCESS) return status;
    // The clear mask is applied last, so a bit named in both masks ends up clear. Bits in neither
    // mask are written back as they were read.
    value = static_cast<uint16_t>((value | set) & ~clear);
    if (written != nullptr) *written = value;
    return Traced(WriteNvr(handle, reg, value), kPhyTrace, write_failure);
}

// Takes the NVR over from the PHY's processor by a fixed sequence of register writes around a PHY
// reset. The order is part of the protocol: the interface is claimed first, the reset follows, and
// the reset control bit is let go after the PHY has had 100 ms. The first failing step returns its
// status, and the steps before it are not undone here.
VEK_STATUS _VekAquantiaAcquirePhyFlash(VEK_ADAPTER_HANDLE handle) {
    VEK_PHY_NVM_ENTER();
    const char* const control2 = "Can't write PHY global control 2 register.\n";
    const char* const reset_read = "Can't read PHY NVR global reset control register.\n";
    const char* const reset_write = "Can't write PHY NVR global reset control register.\n";
    VEK_STATUS status =
        Traced(WriteNvr(handle, kNvrProvisioning3, 3), kPhyTrace, "Can't write PHY provisioning 3 register.\n");
    if (status != VEK_SUCCESS) return status;
    status = UpdateNvr(handle, kNvrCommand, kCommandAcquired, 0, "Can't read PHY NVR control register.\n",
                       "Can't write PHY NVR control register.\n");
    if (status != VEK_SUCCESS) return status;
    // Sets bits 6 and 0 and leaves the rest. _VekAquantiaReleasePhyFlash takes them away one after
    // the other, bit 0 along with its reset and bit 6 as its last step.
    status = UpdateNvr(handle, kGlobalControl2, 0x0041, 0, control2, control2);
    if (status != VEK_SUCCESS) return status;
    uint16_t value = 0;
    status = Traced(ReadNvr(handle, kNvrResetControl, &value), kPhyTrace, reset_read);
    if (status != VEK_SUCCESS) return status;
    // A register that already holds something is left alone; an empty one gets bit 14, which stays
    // set across the reset below and is cleared after the delay.
    if (value == 0) {
        status = Traced(WriteNvr(handle, kNvrResetControl, kResetControlBit), kPhyTrace, reset_write);
        if (status != VEK_SUCCESS) return status;
    }
    status = Traced(ReadNvr(handle, kStandardControl, &value), kPhyTrace, "Can't read PHY standard control register.\n");
    if (status != VEK_SUCCESS) return status;
    status = Traced(WriteNvr(handle, kStandardControl, static_cast<uint16_t>(value | kResetBit)), kPhyTrace,
                    "Can't write PHY NVR standard control register.\n");
    if (status != VEK_SUCCESS) return status;
    status = Traced(ReadNvr(handle, kStandardControl, &value), kPhyTrace,
                    "Can't read PHY NVR standard control register.\n");
    if (status != VEK_SUCCESS) return status;
    // The reset bit may have cleared itself by the time it is read back. It is written off by hand
    // if it still reads set, so the PHY is not held in reset during the wait.
    if ((value & kResetBit) != 0) {
        status = Traced(WriteNvr(handle, kStandardControl, static_cast<uint16_t>(value & ~kResetBit)), kPhyTrace,
                        "Can't write PHY NVR standard control register.\n");
        if (status != VEK_SUCCESS) return status;
    }
    VekDelayMilliseconds(100);
    status = Traced(ReadNvr(handle, kNvrResetControl, &value), kPhyTrace, reset_read);
    if (status != VEK_SUCCESS) return status;
    // The register is read again and not reused from before the reset, so whatever else it holds
    // by now is kept when bit 14 is cleared.
    if ((value & kResetControlBit) != 0) {
        status = Traced(WriteNvr(handle, kNvrResetControl, static_cast<uint16_t>(value & ~kResetControlBit)),
                        kPhyTrace, reset_write);
        if (status != VEK_SUCCESS) return status;
    }
    return Traced(WriteNvr(handle, kNvrProvisioning2, 0x1FF), kPhyTrace,
                  "Can't write PHY NVR provisioning 2 register.\n");
}

// Loads the three confirmation bytes into the data registers before the command, since writing the
// command starts the transfer. The change shows up after a power cycle, so the caller must not go
// on to write pages in the same session.
VEK_STATUS _VekAquantiaSetPhyFlashBinaryPageSize(VEK_ADAPTER_HANDLE handle) {
    VEK_PHY_NVM_ENTER();
    VEK_STATUS status = _VekAquantiaChangePhyNvrConfig(handle, 3, 0, 0);
    if (status == VEK_SUCCESS) status = WriteNvr(handle, kNvrDataLow, kPageSizeDataLow);
    if (status == VEK_SUCCESS) status = WriteNvr(handle, kNvrDataHigh, kPageSizeDataHigh);
    if (status == VEK_SUCCESS) status = WriteNvr(handle, kNvrCommand, kSetBinaryPageSize);
    return status;
}

// Erases the whole chip and waits for the result; the caller must already hold the ownership. The
// part decides the preparation: a DataFlash is unlocked by three confirmation bytes, the others by
// the write latch. Success means that the flash went idle and reported no erase error. Turning the
// write latch off again is left to the caller.
VEK_STATUS _VekAquantiaErasePhyFlashWithoutPreparing(VEK_ADAPTER_HANDLE handle) {
    VEK_PHY_NVM_ENTER();
    VEK_STATUS status = VEK_SUCCESS;
    if (IsDataFlash(handle)) {
        status = _VekAquantiaChangePhyNvrConfig(handle, 3, 0, 0);
        if (status != VEK_SUCCESS) return status;
        status = WriteNvr(handle, kNvrDataLow, kEraseDataLow);
        if (status == VEK_SUCCESS) status = WriteNvr(handle, kNvrDataHigh, kEraseDataHigh);
        if (Traced(status, kPhyNvmFlashTrace, "Can't write data low word.\n") != VEK_SUCCESS) return status;
    } else {
        status = _VekAquantiaEnablePhyFlashWrite(handle, TRUE);
        if (status != VEK_SUCCESS) return status;
        // Enabling the write ended in a status read, which left one data byte configured. The bare
        // erase opcode must go out with no data behind it, so the counts return to zero.
        status = _VekAquantiaChangePhyNvrConfig(handle, 0, 0, 0);
        if (status != VEK_SUCCESS) return status;
    }
    status = Traced(WriteNvr(handle, kNvrCommand, kChipErase), kPhyNvmFlashTrace, "Can't write command.\n");
    if (status != VEK_SUCCESS) return status;
    // The PHY must have sent the erase before the flash is asked for its status: the status
    // command uses the same command register and would overwrite it.
    status = WaitForExecute(handle);
    if (status != VEK_SUCCESS) return status;
    status = WaitForFlash(handle, kErasePolls, kErasePollMs * 1000);
    if (status != VEK_SUCCESS) return status;
    uint8_t flash_status = 0;
    status = Traced(_VekAquantiaGetPhyFlashControl(handle, &flash_status), kPhyNvmFlashTrace,
                    "Can't read PHY flash control register.\n");
    if (status != VEK_SUCCESS) return status;
    if ((flash_status & kFlashEraseError) != 0) {
        VekMaskedDebugPrint(kPhyNvmFlashTrace, "Erase error.\n");
        return VEK_FLASH_NOT_ERASED;
    }
    return VEK_SUCCESS;
}

// Ownership for one byte access, unless the caller holds it.
struct ByteOwnership {
    // An object of this type must stay a local that isn't copied, as its destructor gives the
    // ownership back and a copy would release it a second time.
    VEK_ADAPTER_HANDLE handle;
    bool taken = false;
    // `failure` is logged when the ownership cannot be taken (nullptr: nothing).
    VEK_STATUS Take(const char* failure) {
        // Ownership that somebody already holds is used but not recorded in `taken`, so the
        // destructor leaves it in place. Without this, a byte access inside a longer operation
        // would release the flash under its caller.
        if (handle->PhyFlashOwned) return VEK_SUCCESS;
        VEK_STATUS status = VekAcquirePhyFlashOwnership(handle);
        if (failure != nullptr) status = Traced(status, kPhyNvmFlashTrace, failure);
        taken = status == VEK_SUCCESS;
        return status;
    }
    ~ByteOwnership() {
        if (taken) VekReleasePhyFlashOwnership(handle);
    }
};

// ---- The register-EEPROM PHY's byte interface ----

VEK_STATUS WaitForEepromDone(VEK_ADAPTER_HANDLE handle, VEK_STATUS never_done) {
    // `never_done` lets the caller turn a byte that doesn't finish into a read or a write failure,
    // while a failing register access keeps its own status. The first look comes without a delay.
    for (uint32_t poll = 1;; ++poll) {
        uint16_t value = 0;
        const VEK_STATUS status = VekReadPhyRegister16(handle, kEepromStatus, &value);
        if (status != VEK_SUCCESS) return status;
        if ((value & kEepromDone) != 0) return VEK_SUCCESS;
        if (poll >= kEepromPolls) return never_done;
        VekDelayMilliseconds(1);
    }
}

// Writes one byte for a caller that holds the ownership. Address and data go in first because the
// command register starts the write. The address register has 16 bits, so the offset must be below
// 0x10000; 0x10001 would address byte 1. It returns after the done bit, so the next byte may
// follow directly.
VEK_STATUS _VekCortinaWritePhyEeprom8Unlocked(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t value) {
    VEK_PHY_NVM_ENTER();
    VEK_STATUS status = VekWritePhyRegister16(handle, kEepromAddress, static_cast<uint16_t>(offset));
    if (status == VEK_SUCCESS) status = VekWritePhyRegister16(handle, kEepromWriteData, value);
    if (status == VEK_SUCCESS) status = VekWritePhyRegister16(handle, kEepromCommand, kEepromWrite);
    if (status != VEK_SUCCESS) return status;
    return WaitForEepromDone(handle, VEK_EEPROM_WRITE_FAILURE);
}

// Reads one byte for a caller that holds the ownership: address, command, wait, data. The data
// register is valid once the done bit is seen, so the wait can't be moved behind the read. *value
// is written on success alone.
VEK_STATUS _VekCortinaReadPhyEeprom8Unlocked(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t* value) {
    VEK_PHY_NVM_ENTER();
    VEK_STATUS status = VekWritePhyRegister16(handle, kEepromAddress, static_cast<uint16_t>(offset));
    if (status == VEK_SUCCESS) status = VekWritePhyRegister16(handle, kEepromCommand, kEepromRead);
    if (status == VEK_SUCCESS) status = WaitForEepromDone(handle, VEK_EEPROM_READ_FAILURE);
    if (status != VEK_SUCCESS) return status;
    uint16_t data = 0;
    status = VekReadPhyRegister16(handle, kEepromReadData, &data);
    if (status == VEK_SUCCESS) *value = static_cast<uint8_t>(data);
    return status;
}

// Long EEPROM transfers give the PHY its interface back every 512 bytes.
VEK_STATUS PauseOwnership(VEK_ADAPTER_HANDLE handle, uint32_t position, bool* held) {
    // Position 0 is a multiple too, so a transfer starting there pauses before its first byte; the
    // image write starts at 1 and first pauses at 512. `held` tells the caller whether there is
    // still something to release, which matters when taking the ownership back fails: a second
    // release would then give up what isn't held.
    if (position % kOwnershipPauseBytes != 0) return VEK_SUCCESS;
    VekReleasePhyFlashOwnership(handle);
    *held = false;
    VekDelayMilliseconds(5);
    const VEK_STATUS status = VekAcquirePhyFlashOwnership(handle);
    *held = status == VEK_SUCCESS;
    return status;
}

void ReportEeprom(VEK_PROGRESS_CALLBACK progress, uint32_t position, uint32_t length) {
    // One report per 256 bytes: for a length of 4096, position 1024 reports 25. The start position
    // is reported as 0 if the loop includes it.
    if ((position & 0xFF) == 0) ReportPercent(progress, position, length);
}

// The version of the register-EEPROM PHY after its detection.
VEK_STATUS CortinaVersion(VEK_ADAPTER_HANDLE handle, uint16_t* version) {
    // The detection runs for each version query, because it finds and selects the address that the
    // register read after it depends on. A handle without a detection function is refused before
    // anything is touched.
    if (handle->Functions.DetectPhyEeprom == nullptr) return VEK_INVALID_PARAMETER;
    VEK_PHY_EEPROM_INFO description = {};
    VEK_STATUS status = handle->Functions.DetectPhyEeprom(handle, &description);
    if (status == VEK_SUCCESS) status = VekReadPhyRegister16Ex(handle, 0, kEepromPhyVersion, version);
    return Traced(status, kPhyTrace, "ERROR: Can't read PHY global control 2 register.\n");
}

// Collects the three registers that hold the version's parts. The first failure stops the reads
// and leaves the later words alone, so the words are good for use on success alone.
VEK_STATUS TinmarshVersion(VEK_ADAPTER_HANDLE handle, uint16_t (&words)[3]) {
    VEK_STATUS status = ReadNvr(handle, kFirmwareVersion, &words[0]);
    if (status == VEK_SUCCESS) status = ReadNvr(handle, kBoardVersion2, &words[1]);
    if (status == VEK_SUCCESS) status = ReadNvr(handle, kBoardVersion3, &words[2]);
    return status;
}

// `record` must point to a VEK_PHY_FIRMWARE_VERSION, which the untyped pointer can't enforce. The
// present flag tells a component that is really 0 from one that the PHY doesn't have: with
// `present` at 3, a value of 0 in the third place is stored as the flag alone and the fourth as
// plain 0.
void FillVersion(void* record, const uint32_t (&values)[5], uint32_t present) {
    auto* version = static_cast<VEK_PHY_FIRMWARE_VERSION*>(record);
    for (uint32_t i = 0; i < 5; ++i) version->Components[i] = i < present ? (values[i] | VEK_PHY_VERSION_PRESENT) : 0;
}

// The flash's size from its JEDEC answer; 0 for a part the PHY cannot use.
uint32_t PhyFlashSize(uint8_t maker, uint8_t first, uint8_t second) {
    // For this maker the low five bits of the second byte give the size: 0x24 & 0x1F is 4, hence
    // 0x80000 bytes. The other makers are judged by the third byte, where 0x15 gives 0x200000 and
    // 0x13 gives 0x80000.
    if (maker == 0x1F) {
        switch (first & 0x1F) {
            case 3: return 0x40000;
            case 4: return 0x80000;
            case 5: return 0x100000;
            case 6: return 0x200000;
            default: return 0;
        }
    }
    if (maker == 0x20 || maker == 0xC2 || maker == 0xEF) {
        if (second == 0x15 || second == 0xFF) return 0x200000;
        if (second == 0x13) return 0x80000;
    }
    return 0;
}

// A wide access as two narrower ones, the high half at the lower offset;
// the first failure ends it.
template <typename Half, typename Whole>
VEK_STATUS ReadHalves(VEK_ADAPTER_HANDLE handle, uint32_t offset, Whole* value,
                      VEK_STATUS (*read)(VEK_ADAPTER_HANDLE, uint32_t, Half*), const char* high_failure,
                      const char* low_failure) {
    // The bytes 0x12 at offset 10 and 0x34 at offset 11 become 0x1234; for a 32-bit value the
    // second read is at offset + 2. *value is set after both reads have worked, so a failure can't
    // leave half a value. No ownership is taken here, so a caller that needs both halves from one
    // moment must hold it around the call.
    Half high = 0;
    Half low = 0;
    VEK_STATUS status = Traced(read(handle, offset, &high), kPhyNvmFlashTrace, high_failure);
    if (status != VEK_SUCCESS) return status;
    status = Traced(read(handle, offset + sizeof(Half), &low), kPhyNvmFlashTrace, low_failure);
    if (status == VEK_SUCCESS) *value = static_cast<Whole>(static_cast<Whole>(high) << (8 * sizeof(Half)) | low);
    return status;
}

// Half is named by the caller and picks the width of the steps, while Whole follows from the
// value. 0x1234 at offset 10 writes 0x12 there and 0x34 at 11. If the second write fails, the high
// half is already in the flash and is not taken back.
template <typename Half, typename Whole>
VEK_STATUS WriteHalves(VEK_ADAPTER_HANDLE handle, uint32_t offset, Whole value,
                       VEK_STATUS (*write)(VEK_ADAPTER_HANDLE, uint32_t, Half), const char* high_failure,
                       const char* low_failure) {
    const VEK_STATUS status =
        Traced(write(handle, offset, static_cast<Half>(value >> (8 * sizeof(Half)))), kPhyNvmFlashTrace, high_failure);
    if (status != VEK_SUCCESS) return status;
    return Traced(write(handle, offset + sizeof(Half), static_cast<Half>(value)), kPhyNvmFlashTrace, low_failure);
}

// The version text: the present components' values, as many as the format takes.
void FormatVersion(char* text, uint32_t text_size, const VEK_PHY_FIRMWARE_VERSION& version, const char* format) {
    // The present flag is masked off so that the bare number is printed. All five components are
    // passed in every case; snprintf ignores arguments that the format doesn't use, so "%X.%X.%X"
    // prints the first three. Text that doesn't fit is cut and still terminated.
    const uint32_t mask = ~VEK_PHY_VERSION_PRESENT;
    const uint32_t* c = version.Components;
    std::snprintf(text, text_size, format, c[0] & mask, c[1] & mask, c[2] & mask, c[3] & mask, c[4] & mask);
}

// Records a found PHY in the handle, where the I2C and MDIO register functions take the address
// from. It returns true so that the searches can chain it behind their test in one condition.
// `description` may be null.
bool CortinaDetected(VEK_ADAPTER_HANDLE handle, uint32_t address, VEK_PHY_EEPROM_INFO* description) {
    handle->PhyEepromAddress = address;
    handle->PhyEepromInfo.Size = kEepromPhySize;
    handle->PhyEepromInfo.Detected = TRUE;
    if (description != nullptr) *description = handle->PhyEepromInfo;
    VekMaskedDebugPrint(kDetectTrace, "Detected Cortina PHY at address 0x%04X\n", address);
    return true;
}

VEK_STATUS CortinaNotFound(VEK_ADAPTER_HANDLE handle) {
    // The trace goes by what an earlier detection left in the handle, while the status reports the
    // search that has just failed. The stored address and the detected flag are not reset, so a
    // caller must go by the status.
    if (handle->PhyEepromInfo.Detected) {
        VekMaskedDebugPrint(kDetectTrace, "Detected Cortina PHY at address 0x%04X\n", handle->PhyEepromAddress);
    } else {
        VekMaskedDebugPrint(kDetectTrace, "Unable to detect Cortina PHY!\n");
    }
    return VEK_HARDWARE_FAILURE;
}

}  // namespace

extern "C" {

// ---- The flash PHY ----

VEK_STATUS _VekAquantiaGetExternalPhyFirmwareVersion(VEK_ADAPTER_HANDLE handle, uint16_t* version) {
    VEK_PHY_NVM_ENTER();
    return Traced(ReadNvr(handle, kFirmwareVersion, version), kPhyTrace, "Can't read PHY global control 2 register.\n");
}

// Waits for the interface, claims it, and for a DataFlash part also checks its page size, because
// the page routines here work with 256 bytes. A part found with another page size is switched, and
// the call still fails on purpose: the new size needs a power cycle, and pages written before it
// would land at the wrong addresses.
VEK_STATUS _VekAquantiaPreparePhyFlash(VEK_ADAPTER_HANDLE handle) {
    VEK_PHY_NVM_ENTER();
    VEK_STATUS status = Traced(_VekAquantiaWaitForNvr(handle), kPhyNvmFlashTrace, "Waiting for NVR interface timeout.\n");
    if (status != VEK_SUCCESS) return status;
    status = Traced(_VekAquantiaAcquirePhyFlash(handle), kPhyNvmFlashTrace, "Can't acquire PHY flash.\n");
    if (status != VEK_SUCCESS || !IsDataFlash(handle)) return status;
    uint8_t flash_status = 0;
    status = _VekAquantiaGetPhyFlashControl(handle, &flash_status);
    if (status != VEK_SUCCESS || (flash_status & kDataFlashBinaryPages) != 0) return status;
    // The part runs with its 264-byte pages: switch it to 256 once; that
    // takes a power cycle.
    VekMaskedDebugPrint(kPhyNvmFlashTrace, "PHY flash page size is not supported.\n");
    status = _VekAquantiaSetPhyFlashBinaryPageSize(handle);
    if (status != VEK_SUCCESS) return status;
    VekMaskedDebugPrint(kPhyNvmFlashTrace, "PHY flash page size is changed.\n");
    VekMaskedDebugPrint(kPhyNvmFlashTrace, "PowerOn reset is required.\n");
    return VEK_FLASH_WRITE_FAILED;
}

// Hands the flash interface back to the PHY's processor with a reset in between. If the global
// control 2 register starts at 0, it goes through 0x0041, 0x8041, 0x0040 and at the end 0x0000.
// The delays of 250 ms and 200 ms belong to the sequence, so a release takes close to half a
// second.
VEK_STATUS _VekAquantiaReleasePhyFlash(VEK_ADAPTER_HANDLE handle) {
    VEK_PHY_NVM_ENTER();
    const char* const control2 = "Can't write PHY global control 2 register.\n";
    uint16_t value = 0;
    VEK_STATUS status = Traced(ReadNvr(handle, kGlobalControl2, &value), kPhyTrace, control2);
    if (status != VEK_SUCCESS) return status;
    // Bit 15 is written as 0 first, so that the next write raises it from a known low state
    // whatever the register held before.
    value = static_cast<uint16_t>((value & ~kResetBit) | 0x0041);
    status = Traced(WriteNvr(handle, kGlobalControl2, value), kPhyTrace, control2);
    if (status != VEK_SUCCESS) return status;
    status = Traced(WriteNvr(handle, kGlobalControl2, static_cast<uint16_t>(value | kResetBit)), kPhyTrace, control2);
    if (status != VEK_SUCCESS) return status;
    VekDelayMilliseconds(250);
    value = static_cast<uint16_t>(value & ~(kResetBit | 0x0001));
    status = Traced(WriteNvr(handle, kGlobalControl2, value), kPhyTrace, control2);
    if (status != VEK_SUCCESS) return status;
    status = UpdateNvr(handle, kNvrCommand, 0, 0, "Can't read PHY NVR control register.\n",
                       "Can't write PHY NVR control register.\n");
    if (status != VEK_SUCCESS) return status;
    status = Traced(WriteNvr(handle, kNvrProvisioning3, 0), kPhyTrace, "Can't write PHY NVR provisioning 3 register.\n");
    if (status != VEK_SUCCESS) return status;
    VekDelayMilliseconds(200);
    // `value` still holds what was written after the reset, so this drops bit 6 without another
    // read. It comes last, after the provisioning register is back at 0 and the PHY has had its
    // 200 ms.
    return Traced(WriteNvr(handle, kGlobalControl2, static_cast<uint16_t>(value & ~0x0040)), kPhyTrace, control2);
}

// Resets the PHY in two stages, first through global control 2 and then through the standard
// control register, and waits until the PMA device shows its reset bit clear. The provisioning
// bits are set up before the first stage and cleared before the second.
VEK_STATUS _VekAquantiaResetPhy(VEK_ADAPTER_HANDLE handle) {
    VEK_PHY_NVM_ENTER();
    const char* const read_failure = "Can't read control register.\n";
    const char* const write_failure = "Can't write control register.\n";
    VEK_STATUS status = UpdateNvr(handle, kNvrProvisioning3, 0x1, 0x2, read_failure, write_failure);
    if (status == VEK_SUCCESS) status = UpdateNvr(handle, kGlobalControl2, kResetBit, 0, read_failure, write_failure);
    if (status != VEK_SUCCESS) return status;
    VekDelayMilliseconds(250);
    status = UpdateNvr(handle, kNvrProvisioning3, 0, 0x3, read_failure, write_failure);
    if (status == VEK_SUCCESS) status = UpdateNvr(handle, kStandardControl, kResetBit, 0, read_failure, write_failure);
    if (status != VEK_SUCCESS) return status;
    // Up to 15 looks, 100 ms apart, so a reset that doesn't end is given up after about 1.5
    // seconds. A register error ends the wait at once, and its status is returned in place of a
    // timeout.
    for (uint32_t polls = 0; polls < kResetPolls; ++polls) {
        uint16_t control = 0;
        status = Traced(VekReadPhyRegister16Ex(handle, kPmaDevice, kPmaControl, &control), kPhyTrace, read_failure);
        if (status != VEK_SUCCESS) return status;
        if ((control & kResetBit) == 0) {
            // The PHY gets another 500 ms after its reset bit clears. The traced time counts from
            // the start of the polling: clear at the third look gives 500 + 2 * 100 = 700 ms,
            // without the 250 ms from between the two stages.
            VekDelayMilliseconds(500);
            VekMaskedDebugPrint(kPhyTrace, "GlobalControlRegister check: PHY reset is done after %d ms.\n",
                                static_cast<int>(500 + 100 * polls));
            return VEK_SUCCESS;
        }
        VekDelayMilliseconds(100);
    }
    return VEK_TIMEOUT;
}

// Identifies the flash by its JEDEC ID and stores maker, device and size in the handle. The other
// flash routines depend on this, since the device ID chooses between the two command sets. Once
// the ownership is taken, errors are carried in `status` and not returned directly, so that every
// path reaches the release at the end.
VEK_STATUS _VekAquantiaDetectPhyFlash(VEK_ADAPTER_HANDLE handle, VEK_PHY_FLASH_INFO* description) {
    VEK_PHY_NVM_ENTER();
    uint32_t phy_id = 0;
    (void)VekGetPhyId(handle, &phy_id);
    VEK_STATUS status = Traced(VekAcquirePhyFlashOwnership(handle), kPhyNvmFlashTrace, "Waiting for NVR interface timeout.");
    if (status != VEK_SUCCESS) return status;
    // Four data bytes are requested although three are used, so the answer fills both data
    // registers.
    status = _VekAquantiaChangePhyNvrConfig(handle, 4, 0, 0);
    if (status == VEK_SUCCESS) {
        status = Traced(WriteNvr(handle, kNvrCommand, kNvrReadJedecId), kPhyNvmFlashTrace, "Can't execute NVR command.\n");
    }
    if (status == VEK_SUCCESS) {
        status = WaitForNvrCommand(handle, kCommandExecute | kCommandBusy, kDetectPolls, 1000);
        // A command that doesn't finish is taken to mean that no flash is there. Other errors,
        // such as a failing register read, pass through unchanged.
        if (status == VEK_TIMEOUT) status = VEK_FLASH_DOES_NOT_EXIST;
        Traced(status, kPhyNvmFlashTrace, "NVR command timed out.\n");
    }
    uint16_t low = 0;
    uint16_t high = 0;
    if (status == VEK_SUCCESS) {
        status = ReadNvr(handle, kNvrDataLow, &low);
        if (status == VEK_SUCCESS) status = ReadNvr(handle, kNvrDataHigh, &high);
        Traced(status, kPhyNvmFlashTrace, "Can't read PHY NVR data low register.\n");
    }
    if (status == VEK_SUCCESS) {
        VEK_PHY_FLASH_INFO& info = handle->PhyFlashInfo;
        // The first byte received sits in the low half of the low word. Low 0x241F with high
        // 0x0000 gives maker 0x1F, device 0x2400 and 0x80000 bytes; low 0x40EF with high 0x0015
        // gives maker 0xEF, device 0x4015 and 0x200000 bytes.
        const uint8_t maker = static_cast<uint8_t>(low);
        const uint8_t first = static_cast<uint8_t>(low >> 8);
        const uint8_t second = static_cast<uint8_t>(high);
        info.ManufacturerId = maker;
        info.DeviceId = static_cast<uint32_t>(first) << 8 | second;
        info.SizeInBytes = PhyFlashSize(maker, first, second);
        if (info.SizeInBytes == 0) {
            VekMaskedDebugPrint(kPhyNvmFlashTrace, "PHY flash is not available.\n");
            status = VEK_FLASH_DOES_NOT_EXIST;
        } else {
            info.Detected = TRUE;
        }
        // The description is filled for an unknown part as well, so the caller can see the IDs of
        // a flash whose size came out as 0.
        if (description != nullptr) *description = info;
    }
    VekReleasePhyFlashOwnership(handle);
    return status;
}

// Takes the ownership, erases the chip and turns writing off again. The write disable is sent even
// after a failed erase, which may have set the latch before it stopped; the erase's own error
// takes precedence in the result.
VEK_STATUS _VekAquantiaErasePhyFlash(VEK_ADAPTER_HANDLE handle) {
    VEK_PHY_NVM_ENTER();
    VEK_STATUS status = Traced(VekAcquirePhyFlashOwnership(handle), kPhyNvmFlashTrace, "Waiting for NVR interface timeout.");
    if (status != VEK_SUCCESS) return status;
    status = _VekAquantiaErasePhyFlashWithoutPreparing(handle);
    const VEK_STATUS disabled = _VekAquantiaEnablePhyFlashWrite(handle, FALSE);
    if (status == VEK_SUCCESS) status = disabled;
    VekReleasePhyFlashOwnership(handle);
    return status;
}

// Reads one byte under its own ownership or the caller's; the local object gives back what it took
// on each return. Fast read, opcode 0x0B, needs one dummy byte behind the three address bytes,
// hence the configuration (1, 1, 3). The result arrives in the low byte of the low data word.
VEK_STATUS _VekAquantiaReadPhyFlash8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t* value) {
    VEK_PHY_NVM_ENTER();
    ByteOwnership ownership{handle};
    VEK_STATUS status = ownership.Take("Waiting for NVR interface timeout.\n");
    if (status != VEK_SUCCESS) return status;
    status = _VekAquantiaChangePhyNvrConfig(handle, 1, 1, 3);
    if (status != VEK_SUCCESS) return status;
    status = Traced(_VekAquantiaSetPhyFlashOffset(handle, offset), kPhyNvmFlashTrace, "Can't set required offset for read.\n");
    if (status != VEK_SUCCESS) return status;
    status = Traced(WriteNvr(handle, kNvrCommand, kFastRead), kPhyNvmFlashTrace, "Command write to NVR failed.\n");
    if (status == VEK_SUCCESS) status = WaitForExecute(handle, kCommandExecute | kCommandBusy);
    if (status != VEK_SUCCESS) return status;
    uint16_t data = 0;
    status = Traced(ReadNvr(handle, kNvrDataLow, &data), kPhyNvmFlashTrace, "Can't read data from NVR interface.\n");
    if (status == VEK_SUCCESS) *value = static_cast<uint8_t>(data);
    return status;
}

// Programs one byte in steps that are skipped once `status` holds an error. Programming this kind
// of flash can turn 1 bits into 0 but not back, so outside a DataFlash the byte must have been
// erased before if it needs bits set. An offset at or beyond the flash's size is refused before
// the write is enabled.
VEK_STATUS _VekAquantiaWritePhyFlash8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t value) {
    VEK_PHY_NVM_ENTER();
    ByteOwnership ownership{handle};
    VEK_STATUS status = ownership.Take("ERROR: Failed to acquire PHY NVM ownership\n");
    if (status != VEK_SUCCESS) return status;
    status = Traced(_VekAquantiaChangePhyNvrConfig(handle, 1, 0, 3), kPhyNvmFlashTrace, "Can't change NVR configuration.\n");
    uint32_t size = 0;
    if (status == VEK_SUCCESS) {
        status = Traced(VekGetPhyFlashSize(handle, &size), kPhyNvmFlashTrace, "Can't get flash size.\n");
    }
    if (status == VEK_SUCCESS && offset >= size) {
        VekMaskedDebugPrint(kPhyNvmFlashTrace, "Specified offset is not in range of flash.\n");
        status = VEK_INVALID_PARAMETER;
    }
    if (status == VEK_SUCCESS) {
        status = Traced(_VekAquantiaEnablePhyFlashWrite(handle, TRUE), kPhyNvmFlashTrace, "Can't enable write in PHY flash.\n");
    }
    // The write enable leaves its own configuration behind: the program
    // needs its address bytes back.
    if (status == VEK_SUCCESS) {
        status = Traced(_VekAquantiaChangePhyNvrConfig(handle, 1, 0, 3), kPhyNvmFlashTrace,
                        "Can't change NVR configuration.\n");
    }
    if (status == VEK_SUCCESS) {
        status = Traced(_VekAquantiaSetPhyFlashOffset(handle, offset), kPhyNvmFlashTrace,
                        "Can't set required offset for write.\n");
    }
    if (status == VEK_SUCCESS) {
        status = Traced(WriteNvr(handle, kNvrDataLow, value), kPhyNvmFlashTrace, "Can't set data to write - low word.\n");
    }
    if (status == VEK_SUCCESS) {
        status = Traced(WriteNvr(handle, kNvrCommand, kByteProgram), kPhyNvmFlashTrace, "Command write to NVR failed.\n");
    }
    if (status == VEK_SUCCESS) {
        // The wait ends when the PHY has sent the program command. It doesn't look at the flash's
        // busy bit, which the page routine does by WaitForFlash.
        status = Traced(WaitForExecute(handle), kPhyNvmFlashTrace, "Can't read PHY NVR control register.\n");
    }
    if (!IsDataFlash(handle)) _VekAquantiaEnablePhyFlashWrite(handle, FALSE);
    return status;
}

// Reads from offset 0 under one ownership for the whole image. A null buffer is accepted if the
// length is 0; the call then reads nothing and reports 100 percent. Errors leave the loop by
// `break` and not by `return`, because the release behind it must run.
VEK_STATUS _VekAquantiaReadPhyFlashImage(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint32_t length,
                                         VEK_PROGRESS_CALLBACK progress) {
    VEK_PHY_NVM_ENTER();
    if (buffer == nullptr && length != 0) return VEK_INVALID_PARAMETER;
    VEK_STATUS status = Traced(VekAcquirePhyFlashOwnership(handle), kPhyNvmFlashTrace, "Waiting for NVR interface timeout.\n");
    if (status != VEK_SUCCESS) return status;
    // Four data bytes to a command, one dummy byte for the fast read and three address bytes.
    // Nothing in the loop may ask for the flash's status, as that would overwrite this setting in
    // the middle of the run.
    status = _VekAquantiaChangePhyNvrConfig(handle, 4, 1, 3);
    if (status == VEK_SUCCESS) {
        status = Traced(_VekAquantiaSetPhyFlashOffset(handle, 0), kPhyNvmFlashTrace, "Can't set required offset for write.\n");
    }
    for (uint32_t position = 0; status == VEK_SUCCESS && position < length; position += kUnitBytes) {
        status = Traced(WriteNvr(handle, kNvrCommand, kFastRead), kPhyNvmFlashTrace, "Can't write command to NVR.");
        if (status != VEK_SUCCESS) break;
        status = WaitForExecute(handle, kCommandExecute | kCommandBusy);
        if (Traced(status, kPhyNvmFlashTrace, "PHY flash read error.") != VEK_SUCCESS) break;
        uint16_t low = 0;
        uint16_t high = 0;
        status = ReadNvr(handle, kNvrDataLow, &low);
        if (status == VEK_SUCCESS) status = ReadNvr(handle, kNvrDataHigh, &high);
        if (Traced(status, kPhyNvmFlashTrace, "Can't read data from PHY flash.") != VEK_SUCCESS) break;
        // The flash has moved on to the next unit by itself. A short last
        // unit fills only what is left of the buffer.
        const uint8_t unit[kUnitBytes] = {static_cast<uint8_t>(low), static_cast<uint8_t>(low >> 8),
                                          static_cast<uint8_t>(high), static_cast<uint8_t>(high >> 8)};
        // With a length of 10 the units start at 0, 4 and 8, and the last one stores two bytes.
        // The full unit is read from the flash even then.
        for (uint32_t i = 0; i < kUnitBytes && position + i < length; ++i) buffer[position + i] = unit[i];
        if (position % kPhyFlashPageBytes == 0) ReportPercent(progress, position, length);
    }
    if (status == VEK_SUCCESS && progress != nullptr) progress(100);
    VekReleasePhyFlashOwnership(handle);
    return status;
}

// Programs one 256-byte page as 64 units of four bytes. The caller has already set the page's
// offset and the configuration (4, 0, 3), and for parts other than the DataFlash enabled the
// write, because the units carry on from there without further setup.
VEK_STATUS _VekGenericWriteAquantiaPhyFlashPage(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length,
                                                uint32_t position) {
    VEK_PHY_NVM_ENTER();
    if (image == nullptr) return VEK_INVALID_PARAMETER;
    const bool dataflash = IsDataFlash(handle);
    VEK_STATUS status = VEK_SUCCESS;
    for (uint32_t unit = 0; unit < kUnitsPerPage && status == VEK_SUCCESS; ++unit) {
        // The position is widened to 64 bits so that it can't wrap near the top of the 32-bit
        // range and pass the length test below with a small value.
        const uint64_t at = static_cast<uint64_t>(position) + unit * kUnitBytes;
        uint8_t bytes[kUnitBytes];
        // Bytes past the image are sent as 0xFF, the erased state, which programs nothing in
        // erased cells. For a length of 0x102 the page at 0x100 takes two bytes from the image and
        // 254 of padding.
        for (uint32_t i = 0; i < kUnitBytes; ++i) bytes[i] = at + i < length ? image[at + i] : 0xFF;
        status = WriteNvr(handle, kNvrDataLow, static_cast<uint16_t>(bytes[1] << 8 | bytes[0]));
        if (status == VEK_SUCCESS) status = WriteNvr(handle, kNvrDataHigh, static_cast<uint16_t>(bytes[3] << 8 | bytes[2]));
        const bool last = unit + 1 == kUnitsPerPage;
        // 63 units keep the transfer open and the last one closes it, which is what starts the
        // programming. The DataFlash goes through its buffer with its own opcode, but by the same
        // rule. Both data registers must be loaded before the command is written.
        const uint16_t command = dataflash ? (last ? kBufferProgramLast : kBufferProgramContinue)
                                           : (last ? kPageProgramLast : kPageProgramContinue);
        if (status == VEK_SUCCESS) {
            status = Traced(WriteNvr(handle, kNvrCommand, command), kPhyNvmFlashTrace, "Can't write command to NVR.");
        }
        if (status == VEK_SUCCESS) status = Traced(WaitForExecute(handle), kPhyNvmFlashTrace, "NVR command error.");
    }
    // The flash is waited for even when a unit failed, so it isn't left busy for the caller's next
    // command. The unit's error is the one returned.
    const VEK_STATUS done = WaitForFlash(handle, kPageDonePolls, kPageDonePollUs);
    return status != VEK_SUCCESS ? status : done;
}

VEK_STATUS VekWriteAquantiaPhyFlashPage(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length,
                                        uint32_t position) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_PRIVATE_ADAPTER_FUNCTIONS* table = handle->PrivateFunctions;
    // A family's own page routine goes first, and any answer but VEK_NOT_IMPLEMENTED is final. One
    // that answers so must not have sent anything yet, because the generic routine then programs
    // the page from its first unit and relies on the offset and configuration being untouched.
    if (table != nullptr && table->WriteAquantiaPhyFlashPage != nullptr) {
        const VEK_STATUS status = table->WriteAquantiaPhyFlashPage(handle, image, length, position);
        if (status != VEK_NOT_IMPLEMENTED) return status;
    }
    return _VekGenericWriteAquantiaPhyFlashPage(handle, image, length, position);
}

// Writes the image page by page from offset 0 under one ownership. Each page gets its setup anew,
// as the wait at the end of the previous page ran status commands that changed the configuration.
// The first error ends the loop, and the write disable and the release follow in any case.
VEK_STATUS _VekAquantiaWritePhyFlashImage(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length,
                                          BOOLEAN erase_first, VEK_PROGRESS_CALLBACK progress) {
    VEK_PHY_NVM_ENTER();
    if (image == nullptr && length != 0) return VEK_INVALID_PARAMETER;
    VEK_STATUS status = Traced(VekAcquirePhyFlashOwnership(handle), kPhyNvmFlashTrace, "Waiting for NVR interface timeout.\n");
    if (status != VEK_SUCCESS) return status;
    const bool dataflash = IsDataFlash(handle);
    // The comparison is with 1 exactly, so another nonzero value does not erase.
    if (erase_first == 1) {
        status = Traced(_VekAquantiaErasePhyFlashWithoutPreparing(handle), kPhyNvmFlashTrace, "Can't erase PHY flash.\n");
    }
    // Rounds up to whole pages, so 257 bytes take 2 pages and 0 bytes take none. The sum is formed
    // in 64 bits because adding 255 to a length near the 32-bit limit would wrap to a tiny page
    // count.
    const uint32_t pages = static_cast<uint32_t>((static_cast<uint64_t>(length) + kPhyFlashPageBytes - 1) / kPhyFlashPageBytes);
    for (uint32_t page = 0; page < pages && status == VEK_SUCCESS; ++page) {
        // Such a flash drops its write latch after each page program, so the latch must be set
        // again for the next page. The DataFlash's buffer program doesn't use it.
        if (!dataflash) {
            status = Traced(_VekAquantiaEnablePhyFlashWrite(handle, TRUE), kPhyNvmFlashTrace,
                            "Can't enable write in PHY flash.\n");
            if (status != VEK_SUCCESS) break;
        }
        // This has to come after the write enable, whose status read leaves one data byte and no
        // address bytes configured.
        status = _VekAquantiaChangePhyNvrConfig(handle, 4, 0, 3);
        if (status != VEK_SUCCESS) break;
        status = Traced(_VekAquantiaSetPhyFlashOffset(handle, page * kPhyFlashPageBytes), kPhyNvmFlashTrace,
                        "Can't set required offset for write.\n");
        if (status != VEK_SUCCESS) break;
        status = VekWriteAquantiaPhyFlashPage(handle, image, length, page * kPhyFlashPageBytes);
        if (status != VEK_SUCCESS) {
            // The number traced is the page's index and not its byte offset: page 0x10 starts at
            // 0x1000.
            VekMaskedDebugPrint(kPhyNvmFlashTrace, "Can't set write PHY flash page 0x%X.\n", page);
            break;
        }
        ReportPercent(progress, static_cast<uint64_t>(page) * kPhyFlashPageBytes, length);
    }
    if (status == VEK_SUCCESS && progress != nullptr) {
        progress(100);
        progress(100);
    }
    if (!dataflash) {
        // The latch is cleared after a failure as well, so that a stopped write doesn't leave the
        // flash open for programming. The error of the write is kept ahead of one from here.
        const VEK_STATUS disabled = _VekAquantiaEnablePhyFlashWrite(handle, FALSE);
        if (status == VEK_SUCCESS) status = disabled;
    }
    VekReleasePhyFlashOwnership(handle);
    return status;
}

// ---- 16- and 32-bit accessors: the byte at the lower offset is the high one ----

VEK_STATUS _VekReadPhyFlash16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t* value) {
    VEK_PHY_NVM_ENTER();
    return ReadHalves<uint8_t>(handle, offset, value, VekReadPhyFlash8, "Can't read data from PHY flash - high byte.\n",
                               "Can't read data from PHY flash - low byte.\n");
}

// Built from two 16-bit reads, so the value is big-endian in the flash: the bytes 0x11, 0x22,
// 0x33, 0x44 from offset 8 on give 0x11223344. No alignment is asked for.
VEK_STATUS _VekReadPhyFlash32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t* value) {
    VEK_PHY_NVM_ENTER();
    return ReadHalves<uint16_t>(handle, offset, value, VekReadPhyFlash16,
                                "Can't read data from PHY flash - high word.\n",
                                "Can't read data from PHY flash - low word.\n");
}

VEK_STATUS _VekWritePhyFlash16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t value) {
    VEK_PHY_NVM_ENTER();
    return WriteHalves<uint8_t>(handle, offset, value, VekWritePhyFlash8, "Can't write data to PHY flash - high byte.\n",
                                "Can't write data to PHY flash - low byte.\n");
}

// Stores in the order that _VekReadPhyFlash32 reads back. The halves are separate writes, so a
// failure in the second leaves the first in place.
VEK_STATUS _VekWritePhyFlash32(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value) {
    VEK_PHY_NVM_ENTER();
    return WriteHalves<uint16_t>(handle, offset, value, VekWritePhyFlash16,
                                 "Can't write data to PHY flash - high word.\n",
                                 "Can't write data to PHY flash - low word.\n");
}

// ---- Firmware versions ----

VEK_STATUS _VekCortinaGetPhyFirmwareVersion(VEK_ADAPTER_HANDLE handle, uint16_t* version) {
    VEK_PHY_NVM_ENTER();
    return CortinaVersion(handle, version);
}

VEK_STATUS _VekCortinaGetPhyFirmwareVersionEx(VEK_ADAPTER_HANDLE handle, uint32_t kind, void* record) {
    VEK_PHY_NVM_ENTER();
    if (kind != VEK_PHY_VERSION_KIND_DEFAULT || record == nullptr) return VEK_INVALID_PARAMETER;
    uint16_t word = 0;
    const VEK_STATUS status = CortinaVersion(handle, &word);
    if (status != VEK_SUCCESS) return status;
    // The word is split into two 4-bit parts and one byte: 0x1234 gives 1, 2 and 0x34. The last
    // two places are filler and are stored without the present flag.
    FillVersion(record, {static_cast<uint32_t>(word >> 12), (word >> 8) & 0xFu, word & 0xFFu, 0, 0}, 3);
    return VEK_SUCCESS;
}

VEK_STATUS _VekCortinaGetPhyFirmwareVersionExString(VEK_ADAPTER_HANDLE handle, uint32_t kind, char* text,
                                                    uint32_t text_size) {
    VEK_PHY_NVM_ENTER();
    VEK_PHY_FIRMWARE_VERSION version = {};
    if (text == nullptr || text_size == 0) return VEK_SUCCESS;
    // A version that can't be read is not reported: the call succeeds and leaves the text as it
    // was. A caller that wants to tell the difference should pass an empty text in or use the
    // record function. For the word 0x1234 the text is "1.2.34".
    if (_VekCortinaGetPhyFirmwareVersionEx(handle, kind, &version) != VEK_SUCCESS) return VEK_SUCCESS;
    FormatVersion(text, text_size, version, "%X.%X.%X");
    return VEK_SUCCESS;
}

VEK_STATUS _VekTinmarshGetPhyFirmwareVersionEx(VEK_ADAPTER_HANDLE handle, uint32_t kind, void* record) {
    VEK_PHY_NVM_ENTER();
    if (kind != VEK_PHY_VERSION_KIND_DEFAULT || record == nullptr) return VEK_INVALID_PARAMETER;
    uint16_t words[3] = {};
    const VEK_STATUS status = TinmarshVersion(handle, words);
    if (status != VEK_SUCCESS) return status;
    // The first word gives two bytes, the second its two low nibbles and the third its low byte:
    // 0x0203, 0x0045 and 0x0067 become 2, 3, 4, 5 and 0x67, printed as "2.3.4.5.67".
    FillVersion(record,
                {static_cast<uint32_t>(words[0] >> 8), words[0] & 0xFFu, (words[1] >> 4) & 0xFu, words[1] & 0xFu,
                 words[2] & 0xFFu},
                5);
    return VEK_SUCCESS;
}

VEK_STATUS _VekTinmarshGetPhyFirmwareVersionExString(VEK_ADAPTER_HANDLE handle, uint32_t kind, char* text,
                                                     uint32_t text_size) {
    VEK_PHY_NVM_ENTER();
    VEK_PHY_FIRMWARE_VERSION version = {};
    if (text == nullptr || text_size == 0) return VEK_SUCCESS;
    // As with the three-part version, a failed read leaves the text untouched and still returns
    // success.
    if (_VekTinmarshGetPhyFirmwareVersionEx(handle, kind, &version) != VEK_SUCCESS) return VEK_SUCCESS;
    FormatVersion(text, text_size, version, "%X.%X.%X.%X.%X");
    return VEK_SUCCESS;
}

// ---- The register-EEPROM PHY ----

VEK_STATUS _VekCortinaDetectI2CPhyEeprom(VEK_ADAPTER_HANDLE handle, VEK_PHY_EEPROM_INFO* description) {
    VEK_PHY_NVM_ENTER();
    uint32_t phy_id = 0;
    (void)VekGetPhyId(handle, &phy_id);
    const auto answers = [handle](uint8_t address) {
        uint16_t value = 0;
        return VekReadI2CCombined(handle, 0, &value, address) == VEK_SUCCESS && value == kEepromPhyId;
    };
    if (answers(kFirstI2cAddress) && CortinaDetected(handle, kFirstI2cAddress, description)) return VEK_SUCCESS;
    // Addresses are in the 8-bit form, where bit 0 is the direction, so the scan takes the even
    // ones, 128 in all. The counter is wider than a byte: a uint8_t would wrap from 0xFE to 0 and
    // the loop would not end.
    for (uint32_t address = 0; address <= 0xFE; address += 2) {
        if (answers(static_cast<uint8_t>(address)) && CortinaDetected(handle, address, description)) return VEK_SUCCESS;
    }
    return CortinaNotFound(handle);
}

// Looks for the PHY on the MDIO bus, first at the address now in use and then at all 32. The scan
// changes the handle's PHY address as it goes: a match leaves the found address selected, and a
// search without one leaves the last address that could be set.
VEK_STATUS _VekCortinaDetectMdioPhyEeprom(VEK_ADAPTER_HANDLE handle, VEK_PHY_EEPROM_INFO* description) {
    VEK_PHY_NVM_ENTER();
    const auto answers = [handle] {
        uint16_t value = 0;
        return VekReadPhyRegister16Ex(handle, 0, 0, &value) == VEK_SUCCESS && value == kEepromPhyId;
    };
    if (answers() && CortinaDetected(handle, VekGetPhyAddress(handle), description)) return VEK_SUCCESS;
    for (uint32_t address = 0; address < kMdioAddresses; ++address) {
        if (VekSetPhyAddress(handle, address) != VEK_SUCCESS) continue;
        if (answers() && CortinaDetected(handle, address, description)) return VEK_SUCCESS;
    }
    return CortinaNotFound(handle);
}

// The detection's result is dropped, and the address comes from the handle. If nothing is found,
// that is whatever an earlier detection stored there, so the return value is no proof of a PHY.
uint32_t _VekCortinaGetI2CPhyAddress(VEK_ADAPTER_HANDLE handle) {
    VEK_PHY_NVM_ENTER();
    VEK_PHY_EEPROM_INFO description = {};
    (void)VekDetectPhyEeprom(handle, &description);
    return handle->PhyEepromAddress;
}

// Goes to the address that detection stored, so a detection must have succeeded before. The
// register number travels as 16 bits and the address as 8.
VEK_STATUS _VekCortinaReadI2CPhyRegister16(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint16_t* value) {
    return VekReadI2CCombined(handle, static_cast<uint16_t>(reg), value, static_cast<uint8_t>(handle->PhyEepromAddress));
}

// The device number is accepted to fit the common signature and ignored, because the combined I2C
// access addresses by register number alone.
VEK_STATUS _VekCortinaReadI2CPhyRegister16Ex(VEK_ADAPTER_HANDLE handle, uint32_t, uint32_t reg, uint16_t* value) {
    return _VekCortinaReadI2CPhyRegister16(handle, reg, value);
}

VEK_STATUS _VekCortinaWriteI2CPhyRegister16(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint16_t value) {
    return VekWriteI2CCombined(handle, static_cast<uint16_t>(reg), value,
                               static_cast<uint8_t>(handle->PhyEepromAddress));
}

VEK_STATUS _VekCortinaWriteI2CPhyRegister16Ex(VEK_ADAPTER_HANDLE handle, uint32_t, uint32_t reg, uint16_t value) {
    return _VekCortinaWriteI2CPhyRegister16(handle, reg, value);
}

// The address is selected before each access, since another user of the handle may have changed it
// in the meantime. If that fails, nothing is read, as the access would go to a different PHY.
VEK_STATUS _VekCortinaReadMdioPhyRegister16(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint16_t* value) {
    const VEK_STATUS status = VekSetPhyAddress(handle, handle->PhyEepromAddress);
    if (status != VEK_SUCCESS) return status;
    return VekReadPhyRegister16Ex(handle, 0, reg, value);
}

VEK_STATUS _VekCortinaWriteMdioPhyRegister16(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint16_t value) {
    const VEK_STATUS status = VekSetPhyAddress(handle, handle->PhyEepromAddress);
    if (status != VEK_SUCCESS) return status;
    return VekWritePhyRegister16Ex(handle, 0, reg, value);
}

VEK_STATUS _VekCortinaReadPhyEeprom8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t* value) {
    VEK_PHY_NVM_ENTER();
    // An image operation holds the ownership for all its bytes; a byte must
    // not give it back.
    ByteOwnership ownership{handle};
    // A null message keeps a failed acquisition out of the trace; the status still goes to the
    // caller.
    const VEK_STATUS status = ownership.Take(nullptr);
    if (status != VEK_SUCCESS) return status;
    return _VekCortinaReadPhyEeprom8Unlocked(handle, offset, value);
}

VEK_STATUS _VekCortinaWritePhyEeprom8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t value) {
    VEK_PHY_NVM_ENTER();
    // An image operation holds the ownership for all its bytes; a byte must
    // not give it back.
    ByteOwnership ownership{handle};
    const VEK_STATUS status = ownership.Take(nullptr);
    if (status != VEK_SUCCESS) return status;
    return _VekCortinaWritePhyEeprom8Unlocked(handle, offset, value);
}

// Clears byte 0 and nothing else. That byte marks the image as valid, so this invalidates the
// image while its other bytes stay readable.
VEK_STATUS _VekCortinaErasePhyEeprom(VEK_ADAPTER_HANDLE handle) {
    VEK_PHY_NVM_ENTER();
    return _VekCortinaWritePhyEeprom8(handle, 0, 0);
}

// Reads byte by byte from offset 0 and lets go of the ownership at each multiple of 512. The
// contents are therefore not read under one unbroken ownership, and the PHY may use its EEPROM
// between two blocks.
VEK_STATUS _VekCortinaReadPhyEepromImage(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint32_t length,
                                         VEK_PROGRESS_CALLBACK progress) {
    VEK_PHY_NVM_ENTER();
    if (buffer == nullptr && length != 0) return VEK_INVALID_PARAMETER;
    VEK_STATUS status = VekAcquirePhyFlashOwnership(handle);
    if (status != VEK_SUCCESS) return status;
    bool held = true;
    for (uint32_t position = 0; position < length && status == VEK_SUCCESS; ++position) {
        ReportEeprom(progress, position, length);
        status = PauseOwnership(handle, position, &held);
        if (status == VEK_SUCCESS) status = _VekCortinaReadPhyEeprom8Unlocked(handle, position, &buffer[position]);
    }
    // If taking the ownership back failed in a pause, there is nothing left to release, and the
    // status already holds that error.
    if (held) VekReleasePhyFlashOwnership(handle);
    return status;
}

// Byte 0 marks a valid image: it is 0 while the rest is written and gets the
// image's own value last.
VEK_STATUS _VekCortinaWritePhyEepromImage(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length, uint32_t,
                                          VEK_PROGRESS_CALLBACK progress) {
    VEK_PHY_NVM_ENTER();
    // An empty image is refused here, unlike in the flash routines, because the last step needs
    // image[0].
    if (image == nullptr || length == 0) return VEK_INVALID_PARAMETER;
    VEK_STATUS status = VekAcquirePhyFlashOwnership(handle);
    if (status != VEK_SUCCESS) return status;
    bool held = true;
    status = VekWritePhyRegister16(handle, kEepromPhyWriteEnable, 1);
    // The mark goes first: if the transfer stops after this, byte 0 stays 0 and the half-written
    // image isn't taken for a valid one. The loop therefore starts at 1, and for a one-byte image
    // it doesn't run at all.
    if (status == VEK_SUCCESS) status = _VekCortinaWritePhyEeprom8Unlocked(handle, 0, 0);
    for (uint32_t position = 1; position < length && status == VEK_SUCCESS; ++position) {
        ReportEeprom(progress, position, length);
        status = PauseOwnership(handle, position, &held);
        if (status == VEK_SUCCESS) status = _VekCortinaWritePhyEeprom8Unlocked(handle, position, image[position]);
    }
    if (status == VEK_SUCCESS) {
        status = _VekCortinaWritePhyEeprom8Unlocked(handle, 0, image[0]);
        if (status != VEK_SUCCESS) {
            VekReleasePhyFlashOwnership(handle);
            return status;
        }
    }
    if (progress != nullptr) progress(100);
    VEK_STATUS closing = VekWritePhyRegister16(handle, kEepromPhyWriteEnable, 0);
    // The marker is written after the write enable is taken back, and is skipped if that fails.
    // `closing` keeps these results apart from `status`, so that they don't hide an error of the
    // transfer.
    if (closing == VEK_SUCCESS) closing = VekWritePhyRegister16(handle, kEepromPhyMarker, kMarkerValue);
    if (held) VekReleasePhyFlashOwnership(handle);
    const VEK_STATUS reloaded = _VekCortinaReloadPhyEeprom(handle);
    // The earliest error wins: the transfer's, then that of the closing writes, then the reload's.
    // The reload has run by now whatever the others returned.
    if (status == VEK_SUCCESS) status = closing != VEK_SUCCESS ? closing : reloaded;
    return status;
}

// Makes the PHY load its microcode from the EEPROM again by writing the reload value to its
// register. It waits 100 ms before the write and, if the write worked, 500 ms after it, so a
// successful call takes at least 600 ms and the PHY has had that time when the caller goes on.
VEK_STATUS _VekCortinaReloadPhyEeprom(VEK_ADAPTER_HANDLE handle) {
    VEK_PHY_NVM_ENTER();
    VekDelayMilliseconds(100);
    const VEK_STATUS status = VekWritePhyRegister16(handle, kEepromPhyReload, kReloadValue);
    if (status == VEK_SUCCESS) VekDelayMilliseconds(500);
    return status;
}

}  // extern "C"
