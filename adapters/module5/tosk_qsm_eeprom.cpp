// The Qsm PHY set's memories: the EEPROM behind its I2C master, the NIMB RAM
// that holds its processor firmware, and the microcode of its SBus master
// and SerDes processors, loaded over the SBus and checked by CRC
// interrupts; with the firmware versions and the KR training logs.
#include <cstdio>

#include "tosk_link.h"
#include "tosk_private.h"
#include "tosk_qsm.h"
#include "vek_base.h"
#include "vek_branding.h"
#include "vek_device.h"
#include "vek_flash.h"
#include "vek_os.h"
#include "vek_phynvm.h"

extern "C" {
// The fuse control as the EEPROM preparation found it, put back by the
// release; valid only while the access is prepared.
uint16_t Global_QsmFusesControl = 0;
// The processors' interrupts: kind (1 SBus master, 2 SerDes), interrupt
// code, check (mask in bits 0-15, expected answer in bits 16-31).
const uint32_t Global_QsmInterrupt[7][3] = {
    {2, 0x3C0000, 0x0000FF},  // SerDes microcode CRC
    {2, 0x3D0000, 0x3D00FF},  // KR training log value
    {2, 0, 0},                // SerDes firmware version
    {2, 0x3F0000, 0},         // SerDes build
    {1, 0, 0},                // SBus master firmware version
    {1, 1, 0},                // SBus master build
    {1, 2, 0},                // SBus master microcode CRC
};
}  // extern "C"

namespace tosk_qsm_eeprom {

// The constants from here to kEepromData are register numbers of device 31, which the four access
// helpers below fill in. Those after them are sizes, SBus receiver numbers and a flash module
// number, and none of them is a register.
constexpr uint32_t kFuses = 0xF418;
constexpr uint32_t kEepromPresence = 0xF428;
constexpr uint32_t kSbusCommand = 0xF441;
constexpr uint32_t kSbusAddress = 0xF442;
constexpr uint32_t kSbusExecute = 0xF443;
constexpr uint32_t kSbusDataLow = 0xF444;
constexpr uint32_t kSbusDataHigh = 0xF445;
constexpr uint32_t kSbusReadLow = 0xF448;
constexpr uint32_t kSbusReadHigh = 0xF449;
constexpr uint32_t kRamAddress = 0xF840;
constexpr uint32_t kRamWrite = 0xF841;
constexpr uint32_t kRamRead = 0xF842;
constexpr uint32_t kRamCommand = 0xF843;
constexpr uint32_t kRamIncrement = 0xF844;
// The upload reads this register once at its end; only a failure of the read counts, the value
// itself decides nothing.
constexpr uint32_t kRamDone = 0xF847;
constexpr uint32_t kEepromCommand = 0xF848;
constexpr uint32_t kEepromAddress = 0xF849;
constexpr uint32_t kEepromStatus = 0xF84A;
constexpr uint32_t kEepromData = 0xF84B;
constexpr uint32_t kEepromBytes = 0x10000;
// Counted in 16-bit words, so 0x8000 words take 0x10000 bytes in a caller's buffer.
constexpr uint32_t kRamWords = 0x8000;
// A receiver number goes into the high byte of the SBus address register, so register 0x14 of this
// one is addressed as 0xFD14.
constexpr uint8_t kMaster = 0xFD;
constexpr uint8_t kAllSerdes = 0xFF;
constexpr uint32_t kFlashModulePhyFirmware = 9;

using tosk_qsm::Logged;
// Keeps the earlier failure. Both arguments are evaluated before the call, so a release or
// clean-up passed as `next` runs even when `first` already holds an error.
VEK_STATUS First(VEK_STATUS first, VEK_STATUS next) { return first != VEK_SUCCESS ? first : next; }

// Direct PHY access, around the adapter's PHY operations.
VEK_STATUS DirectRead(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint16_t* value) {
    return _VekToskReadPhyRegister16Ex(handle, TOSK_QSM_GLOBAL_DEVICE, reg, value);
}
VEK_STATUS DirectWrite(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint16_t value) {
    return _VekToskWritePhyRegister16Ex(handle, TOSK_QSM_GLOBAL_DEVICE, reg, value);
}
// This pair goes through the adapter's PHY operations and serves the SBus registers and the NIMB
// version. The EEPROM and NIMB RAM registers use the direct pair above.
VEK_STATUS Read(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint16_t* value) {
    return VekReadPhyRegister16Ex(handle, TOSK_QSM_GLOBAL_DEVICE, reg, value);
}
VEK_STATUS Write(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint16_t value) {
    return VekWritePhyRegister16Ex(handle, TOSK_QSM_GLOBAL_DEVICE, reg, value);
}

// `index` counts words, not bytes, and the caller must keep it inside the buffer. The bytes 34 12
// give 0x1234.
uint16_t Word(const uint8_t* words, uint32_t index) {
    return static_cast<uint16_t>(words[2 * index] | words[2 * index + 1] << 8);
}

// The 64-bit arguments keep 100 * done from overflowing, and a total of 0 is skipped before it can
// divide. The loops call this before or during their work, so the last report stays below 100:
// offset 65400 of 65536 gives 99.
void Report(VEK_PROGRESS_CALLBACK progress, uint64_t done, uint64_t total) {
    if (progress != nullptr && total != 0) progress(static_cast<uint8_t>(100 * done / total));
}

// A byte operation inside a prepared access, or prepared and released
// around it.
template <typename Operation>
VEK_STATUS WithAccess(VEK_ADAPTER_HANDLE handle, const char* message, Operation operation) {
    // Inside an access that somebody else prepared, only the operation runs; releasing here would
    // end that access under its owner.
    if (handle->PhyFlashOwned) return operation();
    VEK_STATUS status = _VekToskQsmPrepareEepromAccess(handle);
    // A failed preparation has already given back what it took, so there is nothing to release on
    // this path.
    if (status != VEK_SUCCESS) return Logged(status, message);
    status = operation();
    // The release runs whether or not the operation worked, and the operation's error is reported
    // ahead of one from the release.
    return First(status, _VekToskQsmReleaseEepromAccess(handle));
}

// The interrupt of one row of Global_QsmInterrupt.
VEK_STATUS RowInterrupt(VEK_ADAPTER_HANDLE handle, unsigned row, uint8_t receiver, uint16_t data, uint16_t* answer) {
    // The row's three columns become the kind, code and check arguments. The receiver is not part
    // of the row, because the SerDes rows are sent to different lanes.
    return _VekToskQsmSpicoInterrupt(handle, receiver, Global_QsmInterrupt[row][0], Global_QsmInterrupt[row][1],
                                     Global_QsmInterrupt[row][2], data, answer);
}

// One SBus write of a fixed sequence, with the message to log if it fails. The order of the rows
// in a table is the order in which they are sent.
struct SbusStep {
    uint8_t receiver, reg;
    uint32_t data;
    const char* failure;
};

// Stops at the first failing write. The steps before it stay in effect, and those after it are not
// sent. `count` must not exceed the number of rows in the table.
VEK_STATUS RunSteps(VEK_ADAPTER_HANDLE handle, const SbusStep* steps, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const VEK_STATUS status = _VekToskQsmSbusWrite(handle, steps[i].receiver, steps[i].reg, steps[i].data);
        if (status != VEK_SUCCESS) return Logged(status, steps[i].failure);
    }
    return VEK_SUCCESS;
}

// Read, change and write back, so the other bits of the register keep their state. If the read
// fails nothing is written.
VEK_STATUS SetBit(VEK_ADAPTER_HANDLE handle, uint32_t reg, uint16_t bit) {
    uint16_t value = 0;
    VEK_STATUS status = DirectRead(handle, reg, &value);
    if (status == VEK_SUCCESS) status = DirectWrite(handle, reg, value | bit);
    return status;
}

// The burst upload's set-up and restart of each processor.
const SbusStep kMasterSetup[] = {{kMaster, 1, 0xC0, "Can't disable SPICO for SBus."},
                                  {kMaster, 1, 0x240, "Can't enable IMEM for SBus."},
                                  {kMaster, 3, 0x80000000u, "Can't set burst upload for SBus."}};
// The first two rows differ only in bit 0 of register 7, which is set and then dropped. The switch
// to burst mode has to come last, directly before the data.
const SbusStep kSerdesSetup[] = {{kAllSerdes, 7, 0x11, "Can't disable SPICO for SerDes."},
                                  {kAllSerdes, 7, 0x10, "Can't clear SPICO reset for SerDes."},
                                  {kAllSerdes, 0, 0x40000000u, "Can't set burst IMEM upload for SerDes."}};
// Leaves the upload mode in the reverse sense of the set-up: the IMEM access is closed and ECC
// turned on before the processor is enabled, so that it starts on the finished microcode.
const SbusStep kMasterFinish[] = {{kMaster, 1, 0x40, "Can't clear IMEM for SBus."},
                                   {kMaster, 0x16, 0xC0000, "Can't turn on ECC for SBus."},
                                   {kMaster, 1, 0x140, "Can't enable SPICO for SBus."}};
// Same idea as for the master, with one more step at the end: the core interrupt is enabled after
// the processor, and the CRC check that follows is itself an interrupt.
const SbusStep kSerdesFinish[] = {{kAllSerdes, 0, 0, "Can't clear IMEM for SerDes."},
                                   {kAllSerdes, 0x0B, 0xC0000, "Can't turn on ECC for SerDes."},
                                   {kAllSerdes, 7, 2, "Can't enable SPICO for SerDes."},
                                   {kAllSerdes, 8, 0, "Can't enable core interrupt for SerDes."}};

}  // namespace tosk_qsm_eeprom

extern "C" {

// ---- EEPROM

VEK_STATUS _VekToskQsmPrepareEepromAccess(VEK_ADAPTER_HANDLE handle) {
    using namespace tosk_qsm_eeprom;
    if (ToskPrivate(handle) == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // Two holds are taken in a fixed order, the flash first and the PHY interface second. Each
    // failure path below gives back what was taken so far, in reverse order.
    VEK_STATUS status = VekAcquireFlashOwnership(handle, TRUE);
    if (status != VEK_SUCCESS) return Logged(status, "ERROR: Failed to get NVM ownership (to arbitrate PHY flash access).");
    status = VekAcquirePhyInterfaceOwnership(handle);
    if (status != VEK_SUCCESS) {
        VekReleaseFlashOwnership(handle);
        return Logged(status, "ERROR: Failed to turn off FW link management.");
    }
    uint16_t fuses = 0;
    status = DirectRead(handle, kFuses, &fuses);
    if (status == VEK_SUCCESS) {
        // There is one saved value for the whole program, so only one access may be prepared at a
        // time. Preparing again before the release would save a value that already has bit 0 set,
        // and the release would then put that one back.
        Global_QsmFusesControl = fuses;
        // Only bit 0 is raised; the other fuse bits go back as they were read.
        status = DirectWrite(handle, kFuses, fuses | 0x1);
    }
    if (status == VEK_SUCCESS) {
        // The changed fuse control gets 200 ms before the reset is asserted. Keep the delays
        // between these writes when changing the sequence.
        VekDelayMilliseconds(200);
        status = DirectWrite(handle, TOSK_QSM_RESET_CONTROL, 0x3000);
    }
    if (status == VEK_SUCCESS) {
        VekDelayMilliseconds(50);
        // From 0x3000 to 0x2000 drops bit 12 and keeps bit 13. Bit 13 then stays set for the whole
        // access, until the release writes 0 to this register.
        status = DirectWrite(handle, TOSK_QSM_RESET_CONTROL, 0x2000);
    }
    // Reached when any of the register steps failed. PhyFlashOwned is still unset here, so the
    // caller owes no release.
    if (status != VEK_SUCCESS) {
        VekReleasePhyInterfaceOwnership(handle);
        VekReleaseFlashOwnership(handle);
        return status;
    }
    // Set last, so the flag stands for a complete preparation: both holds taken, the fuse value
    // saved and the reset sequence done. WithAccess and the release rely on that.
    handle->PhyFlashOwned = TRUE;
    return VEK_SUCCESS;
}

VEK_STATUS _VekToskQsmReleaseEepromAccess(VEK_ADAPTER_HANDLE handle) {
    using namespace tosk_qsm_eeprom;
    if (ToskPrivate(handle) == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // Without a prepared access the saved fuse value means nothing, so a second release returns
    // success before it touches a register.
    if (!handle->PhyFlashOwned) {
        VekMaskedDebugPrint(TOSK_DEBUG_PHY, "Warning. Resources for QSM EEPROM access are already released.");
        return VEK_SUCCESS;
    }
    // Undoes the preparation: first the fuse control, then after 200 ms the reset control, and
    // only then the two holds, since the register writes need the PHY. An error on the way returns
    // with PhyFlashOwned still set, so a later call goes through the sequence again.
    VEK_STATUS status = DirectWrite(handle, kFuses, Global_QsmFusesControl);
    if (status != VEK_SUCCESS) return status;
    VekDelayMilliseconds(200);
    status = DirectWrite(handle, TOSK_QSM_RESET_CONTROL, 0);
    if (status != VEK_SUCCESS) return status;
    status = VekReleasePhyInterfaceOwnership(handle);
    if (status != VEK_SUCCESS) return Logged(status, "ERROR: Failed to turn off FW link management.");
    status = VekReleaseFlashOwnership(handle);
    if (status != VEK_SUCCESS) return Logged(status, "ERROR: Failed to get NVM ownership (to arbitrate PHY flash access).");
    // Cleared only after every step succeeded; from here on WithAccess prepares an access of its
    // own again.
    handle->PhyFlashOwned = FALSE;
    return VEK_SUCCESS;
}

VEK_STATUS _VekToskQsmWaitForEepromOperationCompletion(VEK_ADAPTER_HANDLE handle, uint8_t* byte) {
    using namespace tosk_qsm_eeprom;
    // One wait before the first read and up to 199 pauses of 200 microseconds between reads add up
    // to about 40 ms of delay before the operation is given up.
    VekDelayMicroseconds(100);
    uint16_t value = 0;
    uint32_t code = 2;
    for (unsigned read = 0; read < 200; ++read) {
        if (read > 0) VekDelayMicroseconds(200);
        const VEK_STATUS status = DirectRead(handle, kEepromStatus, &value);
        if (status != VEK_SUCCESS) return status;
        // Bits 8 to 10 hold the completion code and 2 means still running. A status of 0x0142
        // gives code 1 with the data byte 0x42 in the low half.
        code = (value >> 8) & 7u;
        if (code != 2) break;
    }
    if (code != 2)
        VekMaskedDebugPrint(TOSK_DEBUG_PHY, "Operation completed with status code %d.", static_cast<int>(code));
    // The byte is handed out for failing codes and for a timeout too, so callers must look at the
    // returned status before they use it.
    if (byte != nullptr) *byte = static_cast<uint8_t>(value);
    // Codes 0 and 1 both count as success. Any other code, not only a 2 that never went away, is
    // returned as a timeout.
    return code == 0 || code == 1 ? VEK_SUCCESS : VEK_TIMEOUT;
}

VEK_STATUS _VekToskQsmReadPhyEepromByte(VEK_ADAPTER_HANDLE handle, uint32_t address, uint8_t* value) {
    using namespace tosk_qsm_eeprom;
    // Needs a prepared access and does not check for one. The address is cut to 16 bits here, so
    // the range check belongs to the callers.
    VEK_STATUS status = DirectWrite(handle, kEepromAddress, static_cast<uint16_t>(address));
    if (status != VEK_SUCCESS) return Logged(status, "Can't write address to I2C interface.");
    uint16_t command = 0;
    status = DirectRead(handle, kEepromCommand, &command);
    // Bit 0x100 selects a read, and the write of this register starts the operation, so the
    // address must already be in place. The other command bits are kept.
    if (status == VEK_SUCCESS) status = DirectWrite(handle, kEepromCommand, command | 0x100);
    // The wait fills this local even on failure; copying it out only after success keeps the
    // caller's value unchanged when the read fails.
    uint8_t byte = 0;
    if (status == VEK_SUCCESS) status = _VekToskQsmWaitForEepromOperationCompletion(handle, &byte);
    if (status == VEK_SUCCESS) {
        *value = byte;
        VekMaskedDebugPrint(TOSK_DEBUG_PHY, "Successful read reom address 0x%04X.", address);
    } else {
        VekMaskedDebugPrint(TOSK_DEBUG_PHY, "Read fgailed at address 0x%04X.", address);
    }
    return status;
}

// The status register's low byte is the byte the EEPROM shows, which need
// not echo the write: a different one is logged, and the wait's result holds.
VEK_STATUS _VekToskQsmWritePhyEepromByte(VEK_ADAPTER_HANDLE handle, uint32_t address, uint8_t value) {
    using namespace tosk_qsm_eeprom;
    // Address, data and command must be written in this order, because the command write sets the
    // operation going with whatever the other two registers hold. As with the read, the access
    // must be prepared and the address in range.
    VEK_STATUS status = DirectWrite(handle, kEepromAddress, static_cast<uint16_t>(address));
    if (status != VEK_SUCCESS) return Logged(status, "Can't write address to I2C interface.");
    uint16_t data = 0;
    status = DirectRead(handle, kEepromData, &data);
    // Only the low byte is replaced: a register of 0xAB12 and a value of 0x34 give 0xAB34.
    if (status == VEK_SUCCESS) status = DirectWrite(handle, kEepromData, static_cast<uint16_t>((data & 0xFF00) | value));
    if (status != VEK_SUCCESS) return Logged(status, "Can't write data to I2C interface.");
    uint16_t command = 0;
    status = DirectRead(handle, kEepromCommand, &command);
    // With bit 0x100 cleared the same command register starts a write instead of a read.
    if (status == VEK_SUCCESS) status = DirectWrite(handle, kEepromCommand, static_cast<uint16_t>(command & ~0x100u));
    if (status != VEK_SUCCESS) return Logged(status, "Can't execute I2C command.");
    uint8_t shown = 0;
    status = _VekToskQsmWaitForEepromOperationCompletion(handle, &shown);
    if (status == VEK_SUCCESS && shown != value) {
        const char* differs =
            "Write should be successful at address 0x%04X but values wanted (0x%X) and written (0x%X) differs.";
        VekMaskedDebugPrint(TOSK_DEBUG_PHY, differs, address, value, shown);
    }
    if (status == VEK_SUCCESS) {
        VekMaskedDebugPrint(TOSK_DEBUG_PHY, "Successful write to address 0x%04X.", address);
    } else {
        VekMaskedDebugPrint(TOSK_DEBUG_PHY, "Write fgailed at address 0x%04X.", address);
    }
    return status;
}

VEK_STATUS _VekToskQsmReadPhyEeprom8(VEK_ADAPTER_HANDLE handle, uint32_t address, uint8_t* value) {
    using namespace tosk_qsm_eeprom;
    // The address is checked before the handle and before any hold is taken, so a bad parameter
    // causes no PHY traffic.
    if (address > 0xFFFF || value == nullptr) return VEK_INVALID_PARAMETER;
    if (ToskPrivate(handle) == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // A single byte outside a prepared access pays for the whole preparation and release, at least
    // 450 ms of fixed delays. Callers with many bytes should prepare once and stay inside that
    // access.
    return WithAccess(handle, "Can't prepare EEPROM access.",
                      [&] { return _VekToskQsmReadPhyEepromByte(handle, address, value); });
}

VEK_STATUS _VekToskQsmWritePhyEeprom8(VEK_ADAPTER_HANDLE handle, uint32_t address, uint8_t value) {
    using namespace tosk_qsm_eeprom;
    if (address > 0xFFFF) return VEK_INVALID_PARAMETER;
    if (ToskPrivate(handle) == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    return WithAccess(handle, "Can't disable link manageability.",
                      [&] { return _VekToskQsmWritePhyEepromByte(handle, address, value); });
}

VEK_STATUS _VekToskQsmDetectPhyEeprom(VEK_ADAPTER_HANDLE handle, VEK_PHY_EEPROM_INFO* description) {
    using namespace tosk_qsm_eeprom;
    if (ToskPrivate(handle) == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    uint16_t presence = 0;
    VEK_STATUS status = Logged(DirectRead(handle, kEepromPresence, &presence), "Can't read EEPROM status.");
    if (status != VEK_SUCCESS) return status;
    // With bit 1 set the EEPROM counts as present without further test. With it clear, a trial
    // read of address 0 decides: only the status of that read matters, not the byte.
    if ((presence & 0x2) == 0) {
        uint8_t byte = 0;
        status = _VekToskQsmReadPhyEeprom8(handle, 0, &byte);
        if (status != VEK_SUCCESS) return status;
    }
    VekMaskedDebugPrint(TOSK_DEBUG_PHY, "QSM EEPROM detected..");
    // The adapter's record changes only once the EEPROM is found; a failed detection leaves the
    // earlier contents and `description` alone.
    handle->PhyEepromInfo.Size = kEepromBytes;
    handle->PhyEepromInfo.Detected = 1;
    if (description != nullptr) *description = handle->PhyEepromInfo;
    return VEK_SUCCESS;
}

VEK_STATUS _VekToskQsmReadPhyEepromImage(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint32_t count,
                                         VEK_PROGRESS_CALLBACK progress) {
    using namespace tosk_qsm_eeprom;
    // A count of 0 is accepted: the access is prepared and released and no byte is read.
    if (buffer == nullptr || count > kEepromBytes) return VEK_INVALID_PARAMETER;
    // One preparation covers the whole image, which is why the loop uses the byte function
    // directly. Going through WithAccess unprepared for each of 65536 bytes would spend about 450
    // ms on every one, more than eight hours in all.
    VEK_STATUS status = _VekToskQsmPrepareEepromAccess(handle);
    if (status != VEK_SUCCESS) return Logged(status, "Can't disable link manageability.");
    // Lets an operation that is still running finish before the first address is written. The null
    // pointer says that its byte is not wanted.
    status = Logged(_VekToskQsmWaitForEepromOperationCompletion(handle, nullptr),
                    "Timeout in waiting for QSMs I2C interface.");
    for (uint32_t offset = 0; status == VEK_SUCCESS && offset < count; ++offset) {
        if (offset % 200 == 0) Report(progress, offset, count);
        // A failure ends the loop through the status in its condition. The bytes read before it
        // remain in the buffer.
        status = Logged(_VekToskQsmReadPhyEepromByte(handle, offset, &buffer[offset]), "Can't read byte from QSMs EEPROM.");
    }
    // The access is released after a failed read as well, and the read's error is the one
    // returned.
    return First(status, _VekToskQsmReleaseEepromAccess(handle));
}

VEK_STATUS _VekToskQsmWritePhyEepromImage(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length, uint32_t,
                                          VEK_PROGRESS_CALLBACK progress) {
    using namespace tosk_qsm_eeprom;
    if (image == nullptr || length > kEepromBytes) return VEK_INVALID_PARAMETER;
    VEK_STATUS status = _VekToskQsmPrepareEepromAccess(handle);
    if (status != VEK_SUCCESS) return Logged(status, "Can't disable link manageability.");
    // Bytes are written in ascending order and the first failure stops the loop, so a failed call
    // leaves the EEPROM with new contents below the failing offset and the old ones from there on.
    for (uint32_t offset = 0; status == VEK_SUCCESS && offset < length; ++offset) {
        if (offset % 200 == 0) Report(progress, offset, length);
        status = Logged(_VekToskQsmWritePhyEepromByte(handle, offset, image[offset]), "Can't write byte to QSMs EEPROM.");
    }
    return First(status, _VekToskQsmReleaseEepromAccess(handle));
}

VEK_STATUS _VekToskQsmErasePhyEeprom(VEK_ADAPTER_HANDLE handle) {
    using namespace tosk_qsm_eeprom;
    VEK_STATUS status = _VekToskQsmPrepareEepromAccess(handle);
    if (status != VEK_SUCCESS) return Logged(status, "Can't disable link manageability.");
    // Erasing means writing 0 to each of the 65536 addresses. Every write waits at least 100
    // microseconds for its completion, so the loop takes more than 6.5 seconds, and it reports no
    // progress.
    for (uint32_t address = 0; status == VEK_SUCCESS && address < kEepromBytes; ++address) {
        status = Logged(_VekToskQsmWritePhyEepromByte(handle, address, 0), "Can't erase byte in QSMs EEPROM.");
    }
    return First(status, _VekToskQsmReleaseEepromAccess(handle));
}

VEK_STATUS _VekToskQsmSetEepromAccessParameters(VEK_ADAPTER_HANDLE handle, uint32_t p1, uint32_t p2, uint32_t p3) {
    using namespace tosk_qsm_eeprom;
    // Each parameter is split into two registers, high byte first: a p3 of 0x1234 writes 0x12 to
    // 0xF860 and 0x34 to 0xF861. p2 and p1 follow in the same way in the next four registers.
    VEK_STATUS status = DirectWrite(handle, 0xF860, static_cast<uint16_t>(p3 >> 8 & 0xFF));
    if (status == VEK_SUCCESS) status = DirectWrite(handle, 0xF861, static_cast<uint16_t>(p3 & 0xFF));
    // The two byte registers of p2 carry only its low 16 bits; a larger value is marked by a 1 in
    // 0xF866, written before those bytes.
    if (status == VEK_SUCCESS && p2 > 0xFFFF) {
        status = Logged(DirectWrite(handle, 0xF866, 1), "Can't write data to NIMB RAM.");
    }
    if (status == VEK_SUCCESS) status = DirectWrite(handle, 0xF862, static_cast<uint16_t>(p2 >> 8 & 0xFF));
    if (status == VEK_SUCCESS) status = DirectWrite(handle, 0xF863, static_cast<uint16_t>(p2 & 0xFF));
    if (status == VEK_SUCCESS) status = DirectWrite(handle, 0xF864, static_cast<uint16_t>(p1 >> 8 & 0xFF));
    if (status == VEK_SUCCESS) status = DirectWrite(handle, 0xF865, static_cast<uint16_t>(p1 & 0xFF));
    return status;
}

// ---- SBus

// A command still running is waited for a while, then the next one is
// started anyway.
VEK_STATUS _VekToskQsmExecuteSbusCommand(VEK_ADAPTER_HANDLE handle) {
    using namespace tosk_qsm_eeprom;
    uint16_t value = 0;
    for (unsigned read = 0; read < 20; ++read) {
        const VEK_STATUS status = Read(handle, kSbusExecute, &value);
        if (status != VEK_SUCCESS) return status;
        // Bits 0 and 1 must both be clear for the SBus to count as idle, here and in the wait
        // after the start.
        if ((value & 3) == 0) break;
        VekDelayMicroseconds(100);
    }
    // Starts whatever the command, address and data registers hold, so callers fill those first.
    // The burst upload uses this to repeat a write with nothing but new data.
    VEK_STATUS status = Write(handle, kSbusExecute, 1);
    if (status != VEK_SUCCESS) return status;
    for (unsigned read = 0; read < 20; ++read) {
        status = Read(handle, kSbusExecute, &value);
        if (status != VEK_SUCCESS) return status;
        if ((value & 3) == 0) {
            VekMaskedDebugPrint(TOSK_DEBUG_PHY, "Command executed correctly.");
            return VEK_SUCCESS;
        }
        VekDelayMicroseconds(100);
    }
    // Twenty reads with 100 microseconds after each give the command about 2 ms, plus the time of
    // the register accesses.
    return VEK_TIMEOUT;
}

VEK_STATUS _VekToskQsmSbusWrite(VEK_ADAPTER_HANDLE handle, uint8_t receiver, uint8_t reg, uint32_t data) {
    using namespace tosk_qsm_eeprom;
    // 0x21 is the write command and 0x22 the read command. All registers are filled before the
    // execute call, and the first failure skips the rest, so a half-filled command is not started.
    VEK_STATUS status = Logged(Write(handle, kSbusCommand, 0x21), "Can't set SBus command.");
    if (status == VEK_SUCCESS) {
        // The receiver is the high byte and the register the low one: receiver 0xFD with register
        // 7 gives 0xFD07.
        status = Logged(Write(handle, kSbusAddress, static_cast<uint16_t>(receiver << 8 | reg)), "Can't set SBus address.");
    }
    if (status == VEK_SUCCESS) {
        status = Logged(Write(handle, kSbusDataHigh, static_cast<uint16_t>(data >> 16)), "Can't write high data word.");
    }
    if (status == VEK_SUCCESS) {
        status = Logged(Write(handle, kSbusDataLow, static_cast<uint16_t>(data)), "Can't write low data word.");
    }
    if (status == VEK_SUCCESS) status = Logged(_VekToskQsmExecuteSbusCommand(handle), "Can't execute SBus command.");
    // A second message on top of the step's own, so the trace shows both the step that failed and
    // the SBus write it belonged to. The status passes through unchanged.
    return Logged(status, "Can't write data through SBus.");
}

VEK_STATUS _VekToskQsmSbusRead(VEK_ADAPTER_HANDLE handle, uint8_t receiver, uint8_t reg, uint32_t* data) {
    using namespace tosk_qsm_eeprom;
    if (data == nullptr) return VEK_INVALID_PARAMETER;
    VEK_STATUS status = Logged(Write(handle, kSbusCommand, 0x22), "Can't set SBus command.");
    if (status == VEK_SUCCESS) {
        status = Logged(Write(handle, kSbusAddress, static_cast<uint16_t>(receiver << 8 | reg)), "Can't set SBus address.");
    }
    if (status == VEK_SUCCESS) status = Logged(_VekToskQsmExecuteSbusCommand(handle), "Can't execute SBus command.");
    uint16_t high = 0, low = 0;
    if (status == VEK_SUCCESS) status = Logged(Read(handle, kSbusReadHigh, &high), "Can't read high data word.");
    if (status == VEK_SUCCESS) status = Logged(Read(handle, kSbusReadLow, &low), "Can't read low data word.");
    // `data` is written only when both halves were read; a high word of 0x0001 and a low word of
    // 0x8000 give 0x00018000.
    if (status == VEK_SUCCESS) *data = uint32_t(high) << 16 | low;
    return Logged(status, "Can't read data via SBus.");
}

VEK_STATUS _VekToskQsmSpicoInterrupt(VEK_ADAPTER_HANDLE handle, uint8_t receiver, uint32_t kind, uint32_t code,
                                     uint32_t check, uint16_t data, uint16_t* answer) {
    using namespace tosk_qsm_eeprom;
    if (kind != 1 && kind != 2) return VEK_INVALID_PARAMETER;
    // The two kinds of processor differ in their registers, in the place of the data and the
    // answer within the 32-bit value, and in the busy bit. The next lines pick the layout, and the
    // rest of the method is shared.
    const bool master = kind == 1;
    const uint8_t interrupt_reg = master ? 2 : 3;
    const uint8_t status_reg = master ? 8 : 4;
    const uint32_t busy = master ? 1u << 15 : 1u << 16;
    // For a SerDes the code sits in the high half and the data in the low: code 0x3D0000 with data
    // 0xD003 gives 0x003DD003. For the master it is the other way round: code 2 with data 1 gives
    // 0x00010002.
    const uint32_t value = (uint32_t(data) << (master ? 16 : 0)) | code;
    VEK_STATUS status = Logged(_VekToskQsmSbusWrite(handle, receiver, interrupt_reg, value), "Can't set selected interrupt.");
    // The master needs this second write to register 7 before its answer is polled; a SerDes acts
    // on the first write alone.
    if (status == VEK_SUCCESS && master) {
        status = Logged(_VekToskQsmSbusWrite(handle, kMaster, 7, 1), "Can't select interrupt for SBus module.");
    }
    if (status != VEK_SUCCESS) return status;
    for (unsigned read = 0; read < 20; ++read) {
        uint32_t reply = 0;
        status = Logged(_VekToskQsmSbusRead(handle, receiver, status_reg, &reply), "Can't read data via SBus interface.");
        if (status != VEK_SUCCESS) return status;
        if ((reply & busy) == 0) {
            // The master answers in bits 16 to 31, a SerDes in bits 0 to 15. A master reply of
            // 0x00010000 is therefore the answer 1.
            const uint16_t result = static_cast<uint16_t>(master ? reply >> 16 : reply);
            // Stored before the check, so the caller has the answer even when VEK_IO_FAILURE is
            // returned. The KR training logs depend on this order.
            if (answer != nullptr) *answer = result;
            // With the check 0x0000FF the mask is 0xFF and the expected answer 0, so 0x0100 passes
            // and 0x0001 fails. A check of 0 masks everything away and accepts any answer, which
            // leaves the judgement to the caller.
            return (result & (check & 0xFFFF)) == (check >> 16) ? VEK_SUCCESS : VEK_IO_FAILURE;
        }
        VekDelayMicroseconds(100);
    }
    // The busy bit was still set after 20 reads; `answer` has not been written.
    return VEK_TIMEOUT;
}

// ---- Microcode and NIMB firmware

// A NIMB RAM command; 0xC86A0004 when it stays busy.
VEK_STATUS _VekToskQsmExecuteNimbCommand(VEK_ADAPTER_HANDLE handle, uint16_t command) {
    using namespace tosk_qsm_eeprom;
    // The register that takes the command also shows its progress: bit 1 stays set while the RAM
    // is busy. The address register, and for a write the data register, must be filled beforehand.
    VEK_STATUS status = DirectWrite(handle, kRamCommand, command);
    for (unsigned read = 0; status == VEK_SUCCESS && read < 20; ++read) {
        uint16_t value = 0;
        status = DirectRead(handle, kRamCommand, &value);
        if (status == VEK_SUCCESS && (value & 0x2) == 0) return VEK_SUCCESS;
        VekDelayMicroseconds(100);
    }
    // The loop ends either on a failed register access, whose status is passed on, or after 20
    // busy reads.
    return status != VEK_SUCCESS ? status : VEK_TIMEOUT;
}

VEK_STATUS _VekToskQsmPrepareSbusUpload(VEK_ADAPTER_HANDLE handle) {
    using namespace tosk_qsm_eeprom;
    // After this the master is disabled and waits for burst data, until
    // _VekToskQsmFinishSbusUpload enables it again.
    return RunSteps(handle, kMasterSetup, 3);
}

VEK_STATUS _VekToskQsmPrepareSerdesUpload(VEK_ADAPTER_HANDLE handle) {
    using namespace tosk_qsm_eeprom;
    return RunSteps(handle, kSerdesSetup, 3);
}

// The processor runs again and checks the CRC of what it was given: 1 is good.
VEK_STATUS _VekToskQsmFinishSbusUpload(VEK_ADAPTER_HANDLE handle) {
    using namespace tosk_qsm_eeprom;
    VEK_STATUS status = RunSteps(handle, kMasterFinish, 3);
    uint16_t answer = 0;
    if (status == VEK_SUCCESS) {
        // Row 6 has a check of 0, so the interrupt succeeds with any answer and the CRC result has
        // to be compared separately below.
        status = Logged(RowInterrupt(handle, 6, kMaster, 0, &answer), "Can't read data delivered by interrupt for SBus.");
    }
    if (status == VEK_SUCCESS && answer != 1) {
        VekMaskedDebugPrint(TOSK_DEBUG_PHY, "CRC check failed for SBus.");
        status = VEK_FIRMWARE_CRC_INVALID;
    }
    return status;
}

// A CRC error shows in the answer's low byte and fails the row's check.
VEK_STATUS _VekToskQsmFinishSerdesUpload(VEK_ADAPTER_HANDLE handle) {
    using namespace tosk_qsm_eeprom;
    VEK_STATUS status = RunSteps(handle, kSerdesFinish, 4);
    uint16_t answer = 0;
    if (status == VEK_SUCCESS) {
        // The upload went to receiver 0xFF, but the CRC question is put to receiver 1, whose reply
        // can be read back. Row 0 expects a low byte of 0, so a CRC error arrives here as
        // VEK_IO_FAILURE.
        status = Logged(RowInterrupt(handle, 0, 1, 0, &answer), "Can't read data deilvered by interrupt for SerDes.");
    }
    return status;
}

VEK_STATUS _VekToskQsmUploadFirmwareIndirect(VEK_ADAPTER_HANDLE handle, uint32_t kind, const uint8_t* words,
                                             uint32_t count, VEK_PROGRESS_CALLBACK progress) {
    using namespace tosk_qsm_eeprom;
    if (words == nullptr && count != 0) return VEK_INVALID_PARAMETER;
    // Starts as a failure, so a kind other than 1 or 2 falls through both tests and returns before
    // any register is written.
    VEK_STATUS status = VEK_INVALID_PARAMETER;
    if (kind == 1) status = _VekToskQsmPrepareSbusUpload(handle);
    if (kind == 2) status = _VekToskQsmPrepareSerdesUpload(handle);
    if (status != VEK_SUCCESS) return Logged(status, "Can't configure indirect FW upload for module.");
    // Must come after the preparation, because its steps go through _VekToskQsmSbusWrite and leave
    // their own command and address in these registers.
    status = Logged(Write(handle, kSbusCommand, 0x21), "Can't set write operation.");
    if (status == VEK_SUCCESS) {
        // Receiver 0xFD with register 0x14, or receiver 0xFF with register 0x0A. It is set once
        // for the whole burst; the loop changes only the data registers.
        status = Logged(Write(handle, kSbusAddress, kind == 1 ? 0xFD14 : 0xFF0A), "Can't set device address for write.");
    }
    // Two 16-bit words make one SBus value, so `count` should be even: 8 words give 4 values, and
    // 7 give 3 with the last word left out.
    const uint32_t values = count / 2;
    for (uint32_t i = 0; status == VEK_SUCCESS && i < values; ++i) {
        // The second word of each pair is the high half: the bytes 01 00 02 00 are the words 1 and
        // 2 and go out as 0x00020001.
        const uint32_t value = uint32_t(Word(words, 2 * i + 1)) << 16 | Word(words, 2 * i);
        status = Write(handle, kSbusDataHigh, static_cast<uint16_t>(value >> 16));
        if (status == VEK_SUCCESS) status = Write(handle, kSbusDataLow, static_cast<uint16_t>(value));
        if (status == VEK_SUCCESS) status = _VekToskQsmExecuteSbusCommand(handle);
        // Only logs; the status stays in the variable and ends the loop at its condition.
        Logged(status, "Can't burst write data.");
        if (i % 200 == 0) Report(progress, i, values);
    }
    if (status != VEK_SUCCESS) return status;
    status = kind == 1 ? _VekToskQsmFinishSbusUpload(handle) : _VekToskQsmFinishSerdesUpload(handle);
    return Logged(status, "Can't restore previous configuration.");
}

VEK_STATUS _VekToskQsmUploadNimbFirmware(VEK_ADAPTER_HANDLE handle, const uint8_t* words, uint32_t count,
                                         BOOLEAN reset, VEK_PROGRESS_CALLBACK progress) {
    using namespace tosk_qsm_eeprom;
    if (words == nullptr || count == 0) return VEK_INVALID_PARAMETER;
    // Tested before the reset, so an image too large for the RAM leaves the PHY running as it was.
    if (count > kRamWords) return VEK_FLASH_IMAGE_BAD;
    VEK_STATUS status = VEK_SUCCESS;
    if (reset == 1) {
        // Selection 5 is bits 0 and 2, which the header maps to 0x4000 and 0x2000 in the reset
        // control register. They are cleared again after the upload.
        status = Logged(_VekToskQsmResetPhyEx(handle, 5), "Can't reset QSM.");
        if (status != VEK_SUCCESS) return status;
    }
    // With auto increment on, the address is written once and the loop supplies only data. Without
    // it every word would need its own address.
    status = Logged(SetBit(handle, kRamIncrement, 0x2), "Can't set auto incrementation.");
    if (status == VEK_SUCCESS) status = Logged(DirectWrite(handle, kRamAddress, 0), "Can't set starting address in PHY NIMB RAM.");
    for (uint32_t address = 0; status == VEK_SUCCESS && address < count; ++address) {
        status = DirectWrite(handle, kRamWrite, Word(words, address));
        if (status != VEK_SUCCESS) {
            VekMaskedDebugPrint(TOSK_DEBUG_PHY, "Can't write data to NIMB RAM, address %#X.", address);
            break;
        }
        // The word waits in the write register until command 2 stores it, so data and command must
        // alternate.
        status = _VekToskQsmExecuteNimbCommand(handle, 2);
        if (address % 200 == 0) Report(progress, address, count);
    }
    // Done after a failed upload too, so the bits set by the reset above do not stay behind.
    // Without `reset` this call has not touched the register and leaves it alone.
    if (reset == 1) status = First(status, DirectWrite(handle, TOSK_QSM_RESET_CONTROL, 0));
    VekDelayMilliseconds(100);
    uint16_t done = 0;
    return First(status, DirectRead(handle, kRamDone, &done));
}

VEK_STATUS _VekToskQsmDownloadNimbFirmware(VEK_ADAPTER_HANDLE handle, uint16_t* words, uint32_t* count) {
    using namespace tosk_qsm_eeprom;
    if (words == nullptr || count == nullptr) return VEK_INVALID_PARAMETER;
    *count = kRamWords;
    VEK_STATUS status = Logged(SetBit(handle, kRamIncrement, 0x1), "Can't set auto incrementation.");
    if (status == VEK_SUCCESS) status = Logged(DirectWrite(handle, kRamAddress, 0), "Can't set starting address in PHY NIMB RAM.");
    // Reads the whole RAM, whatever the size of the firmware in it, so `words` must have room for
    // 0x8000 entries. `count` was set before the first access and holds that number even when the
    // download fails.
    for (uint32_t address = 0; status == VEK_SUCCESS && address < kRamWords; ++address) {
        // Command 1 fetches the word into the read register, so it has to complete before the
        // register is read.
        status = _VekToskQsmExecuteNimbCommand(handle, 1);
        if (status == VEK_SUCCESS) status = DirectRead(handle, kRamRead, &words[address]);
    }
    return status;
}

// The module is outside input: every index and length it carries must stay
// inside it.
VEK_STATUS _VekToskQsmGetUcodeModuleFromBuffer(const uint8_t* words, uint32_t word_count, uint32_t kind,
                                               uint32_t* first, uint32_t* length) {
    using namespace tosk_qsm_eeprom;
    if (kind < 1 || kind > 3) {
        VekMaskedDebugPrint(TOSK_DEBUG_PHY, "Can't get uCode from buffer.");
        return VEK_INVALID_PARAMETER;
    }
    if (words == nullptr || first == nullptr || length == nullptr) return VEK_INVALID_PARAMETER;
    // Words 1 to 3 hold the indexes of the three kinds, so at least four words are needed before
    // any of them may be read.
    if (word_count < 4) return VEK_FLASH_IMAGE_BAD;
    // The number of words at the start of the section that are not code, the size word included;
    // they are skipped below.
    const uint32_t header = kind == 3 ? 2 : 3;
    // The stored index counts from its own position: for kind 2, a 10 in word 2 points to word 12.
    const uint64_t index = uint64_t(Word(words, kind)) + kind;
    if (index >= word_count) return VEK_FLASH_IMAGE_BAD;
    const uint32_t size = Word(words, static_cast<uint32_t>(index));
    // The size includes the section's own header, so a smaller one would make the subtraction
    // below wrap around. For a section of kind 2 at word 12 with size 0x103, the code starts at
    // word 15 and is 0x100 words long, and the module needs at least 271 words.
    if (size < header || index + size > word_count) return VEK_FLASH_IMAGE_BAD;
    *first = static_cast<uint32_t>(index) + header;
    *length = size - header;
    return VEK_SUCCESS;
}

VEK_STATUS _VekToskQsmUploadFirmwareModule(VEK_ADAPTER_HANDLE handle, uint32_t kind, uint8_t* words, uint32_t size,
                                           VEK_PROGRESS_CALLBACK progress) {
    using namespace tosk_qsm_eeprom;
    if (ToskPrivate(handle) == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (words == nullptr) return VEK_INVALID_PARAMETER;
    uint32_t module_size = 0;
    VEK_STATUS status = VekGetFlashModuleSize(handle, kFlashModulePhyFirmware, &module_size);
    if (status != VEK_SUCCESS) return status;  // nothing taken yet, so nothing to give back
    uint32_t first = 0;
    // `size` is in bytes and the upload functions count words. These defaults describe a buffer
    // that is plain code from its first byte.
    uint32_t length = size / 2;
    // The size alone tells the two inputs apart: a buffer at least as large as the flash's PHY
    // firmware module is taken for a whole module and searched for its section, and a smaller one
    // is uploaded as it is.
    if (size >= module_size) {
        status = _VekToskQsmGetUcodeModuleFromBuffer(words, size / 2, kind, &first, &length);
        if (status != VEK_SUCCESS) return Logged(status, "Can't get uCode from buffer.");
    }
    // A hold the caller already has (a prepared EEPROM access) stays with
    // the caller: the hold is one flag, and giving it back here would hand
    // the PHY to the firmware's link management under that access.
    const bool took = !handle->PhyInterfaceOwned;
    status = VekAcquirePhyInterfaceOwnership(handle);
    if (status != VEK_SUCCESS) return Logged(status, "Can't disable link management.");
    // The search above already rejects these kinds for a whole module; this test catches them for
    // plain code.
    if (kind == 0 || kind > 3) {
        status = Logged(VEK_INVALID_PARAMETER, "Can't upload PHY FW module.");
    } else {
        // `first` counts words, hence the factor 2 on a byte pointer. It is 0 for plain code.
        const uint8_t* code = words + 2 * first;
        // The NIMB firmware goes straight into RAM with the PHY held in reset, while the two
        // microcodes take the SBus burst with its CRC check.
        status = kind == 3 ? _VekToskQsmUploadNimbFirmware(handle, code, length, 1, progress)
                           : _VekToskQsmUploadFirmwareIndirect(handle, kind, code, length, progress);
        Logged(status, "Can't upload PHY FW module.");
    }
    // Reached after success and failure alike; the result of the upload is returned, not that of
    // giving the hold back.
    if (took) VekReleasePhyInterfaceOwnership(handle);
    return status;
}

// ---- Versions and KR training logs

VEK_STATUS _VekToskQsmGetSbusFirmwareVersion(VEK_ADAPTER_HANDLE handle, uint16_t* firmware, uint16_t* build) {
    using namespace tosk_qsm_eeprom;
    // Two separate interrupts, so if the second fails `firmware` is already filled in while the
    // error is returned.
    VEK_STATUS status = Logged(RowInterrupt(handle, 4, kMaster, 0, firmware), "Can't read SBus FW version.");
    if (status == VEK_SUCCESS) status = Logged(RowInterrupt(handle, 5, kMaster, 0, build), "Can't read SBus build version.");
    return status;
}

VEK_STATUS _VekToskQsmGetSerdesFirmwareVersion(VEK_ADAPTER_HANDLE handle, uint16_t* firmware, uint16_t* build) {
    using namespace tosk_qsm_eeprom;
    // Receiver 1 answers for the SerDes here, as it does in the CRC check; the KR logs address it
    // as lane 0.
    VEK_STATUS status = Logged(RowInterrupt(handle, 2, 1, 0, firmware), "Can't read SerDes FW version.");
    if (status == VEK_SUCCESS) status = Logged(RowInterrupt(handle, 3, 1, 0, build), "Can't read SerDes build version.");
    return status;
}

VEK_STATUS _VekToskQsmGetFirmwareVersionEx(VEK_ADAPTER_HANDLE handle, uint32_t kind, void* record) {
    using namespace tosk_qsm_eeprom;
    if (record == nullptr) return VEK_INVALID_PARAMETER;
    // The untyped pointer must lead to a whole VEK_PHY_FIRMWARE_VERSION, since all its components
    // are written on success.
    auto* version = static_cast<VEK_PHY_FIRMWARE_VERSION*>(record);
    uint16_t firmware = 0, build = 0;
    VEK_STATUS status = VEK_SUCCESS;
    if (kind == 1) {
        status = _VekToskQsmGetSbusFirmwareVersion(handle, &firmware, &build);
    } else if (kind == 2) {
        status = _VekToskQsmGetSerdesFirmwareVersion(handle, &firmware, &build);
    } else if (kind == 3) {
        // The NIMB version is a plain register, 31.0, and needs neither an interrupt nor the SBus.
        // It has no build number.
        status = Read(handle, 0x0000, &firmware);
    } else {
        return VEK_INVALID_PARAMETER;
    }
    // Leaves before the record is cleared, so a failed query keeps its earlier contents.
    if (status != VEK_SUCCESS) return status;
    for (uint32_t& component : version->Components) component = 0;
    // The flag tells a version of 0 from a component that was not supplied. Component 2 stays 0,
    // without the flag, for kind 3.
    version->Components[0] = VEK_PHY_VERSION_PRESENT | firmware;
    if (kind != 3) version->Components[2] = VEK_PHY_VERSION_PRESENT | build;
    return VEK_SUCCESS;
}

// A version that cannot be read leaves the text as it was and is reported.
VEK_STATUS _VekToskQsmGetFirmwareVersionExString(VEK_ADAPTER_HANDLE handle, uint32_t kind, char* text,
                                                 uint32_t text_size) {
    if (text == nullptr || text_size == 0) return VEK_INVALID_PARAMETER;
    VEK_PHY_FIRMWARE_VERSION version = {};
    const VEK_STATUS status = _VekToskQsmGetFirmwareVersionEx(handle, kind, &version);
    if (status != VEK_SUCCESS) return status;
    // The flag has to go before printing, or it would show up among the digits.
    const uint32_t field0 = version.Components[0] & ~VEK_PHY_VERSION_PRESENT;
    const uint32_t field2 = version.Components[2] & ~VEK_PHY_VERSION_PRESENT;
    // The flag on component 2, not its value, chooses the format, so a build number of 0 is still
    // printed.
    if ((version.Components[2] & VEK_PHY_VERSION_PRESENT) != 0) {
        // Each part has at least four hex digits: version 0x12 and build 0xA3 give "0012.00A3". A
        // text that does not fit is cut off and still terminated.
        std::snprintf(text, text_size, "%-4.4X.%-4.4X", field0, field2);
    } else {
        std::snprintf(text, text_size, "%-4.4X", field0);
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekToskQsmGetKrTrainingLogs(VEK_ADAPTER_HANDLE handle, uint8_t lane, uint16_t* record) {
    using namespace tosk_qsm_eeprom;
    if (record == nullptr) return VEK_INVALID_PARAMETER;
    // Pairs the place in the caller's record with the number sent as the interrupt's data.
    struct Entry {
        uint8_t word;
        uint16_t number;
    };
    // Words 0 and 12 have no entry and are therefore never written. The highest word is 38, so the
    // record needs 39 words.
    static const Entry kLog[] = {
        {1, 0xD003},  {2, 0xD300},  {3, 0xD301},  {4, 0xD302},  {5, 0xD303},  {6, 0xD304},  {7, 0xD305},
        {8, 0xD306},  {9, 0xD307},  {10, 0xD002}, {11, 0xD006}, {13, 0xD00A}, {14, 0xD10A}, {15, 0xD20A},
        {16, 0xD00B}, {17, 0xD10B}, {18, 0xD20B}, {19, 0xD00F}, {20, 0xD10F}, {21, 0xD20F}, {22, 0xD00E},
        {23, 0xD10E}, {24, 0xD20E}, {25, 0xD005}, {26, 0xD004}, {27, 0xD008}, {28, 0xD108}, {29, 0xD208},
        {30, 0xD009}, {31, 0xD109}, {32, 0xD209}, {33, 0xD00D}, {34, 0xD10D}, {35, 0xD20D}, {36, 0xD00C},
        {37, 0xD10C}, {38, 0xD20C}};
    // Receiver numbers of the SerDes start at 1, so lane 0 is receiver 1 and lane 3 receiver 4.
    const uint8_t receiver = static_cast<uint8_t>(lane + 1);
    for (const Entry& entry : kLog) {
        uint16_t answer = 0;
        // Each value is a separate interrupt. One that fails on the bus or times out leaves its
        // word as it was, and the loop goes on with the next.
        const VEK_STATUS status = RowInterrupt(handle, 1, receiver, entry.number, &answer);
        // An answer that fails the row's check is kept all the same.
        if (status == VEK_SUCCESS || status == VEK_IO_FAILURE) record[entry.word] = answer;
    }
    // Success is returned whatever the single reads did, so a caller who must tell missing words
    // from read ones has to preset the record.
    return VEK_SUCCESS;
}

}  // extern "C"
