// The external PHYs of the 40-gigabit boards: reset and firmware download of
// the download-type PHY, the kind-1 PHY's EEPROM image and detection, the
// board PHY's firmware version, PHY-flash ownership, I2C words and bytes
// through an MDIO port's command register and the PHY ID NVM.
#include "tosk_ext_phy_ops.h"

#include <cstdio>
#include <initializer_list>

#include "tosk_link.h"
#include "tosk_osdep.h"
#include "tosk_private.h"
#include "vek_base.h"
#include "vek_branding.h"
#include "vek_device.h"
#include "vek_flash.h"
#include "vek_os.h"
#include "vek_phynvm.h"

namespace tosk_ext_phy_ops {

constexpr uint32_t kDebugPhyEeprom = 0x180;
constexpr uint32_t kCortinaSelect = 0x881C0u;  // + 4 x port
// Cleared in a port's I2C parameter register before the command register is used.
constexpr uint32_t kBitBangEnable = 1u << 8;
constexpr uint32_t kI2cRead = 1u << 27;
// _VekToskWaitForI2CCommandReady polls this bit; the error bit is looked at only after it is set.
constexpr uint32_t kI2cReady = 1u << 29;
constexpr uint32_t kI2cError = 1u << 31;
constexpr uint32_t kSidebandBusy = 1u << 31;
constexpr uint32_t kPhyRunning = 0x2040;
// At one millisecond between reads, WaitRunning gives up after about two seconds.
constexpr uint32_t kPhyPolls = 2000;

// One row of a register sequence. WriteRows narrows the value to 16 bits, so a row must not hold
// more than 0xFFFF.
struct PhyWrite {
    uint32_t device;
    uint32_t reg;
    uint32_t value;
};

// Loads the PHY processor's boot stub through the memory window and points
// it at the download window.
constexpr PhyWrite BcmWriteSequencePriorUpload[] = {
    {30, 0x418C, 0x0000}, {30, 0x4188, 0x48F0}, {30, 0x4186, 0x8000}, {30, 0x4181, 0x017C}, {30, 0x4181, 0x0040},
    {1, 0xA819, 0x0000},  {1, 0xA81A, 0xC300},  {1, 0xA81B, 0x0010},  {1, 0xA81C, 0x0000},  {1, 0xA817, 0x0009},
    {1, 0xA819, 0x0000},  {1, 0xA81A, 0xFFFF},  {1, 0xA81B, 0x1018},  {1, 0xA81C, 0xE59F},  {1, 0xA817, 0x0009},
    {1, 0xA819, 0x0004},  {1, 0xA81A, 0xFFFF},  {1, 0xA81B, 0x1F11},  {1, 0xA81C, 0xEE09},  {1, 0xA817, 0x0009},
    {1, 0xA819, 0x0008},  {1, 0xA81A, 0xFFFF},  {1, 0xA81B, 0x0000},  {1, 0xA81C, 0xE3A0},  {1, 0xA817, 0x0009},
    {1, 0xA819, 0x000C},  {1, 0xA81A, 0xFFFF},  {1, 0xA81B, 0x1806},  {1, 0xA81C, 0xE3A0},  {1, 0xA817, 0x0009},
    {1, 0xA819, 0x0010},  {1, 0xA81A, 0xFFFF},  {1, 0xA81B, 0x0002},  {1, 0xA81C, 0xE8A0},  {1, 0xA817, 0x0009},
    {1, 0xA819, 0x0014},  {1, 0xA81A, 0xFFFF},  {1, 0xA81B, 0x0001},  {1, 0xA81C, 0xE150},  {1, 0xA817, 0x0009},
    {1, 0xA819, 0x0018},  {1, 0xA81A, 0xFFFF},  {1, 0xA81B, 0xFFFC},  {1, 0xA81C, 0x3AFF},  {1, 0xA817, 0x0009},
    {1, 0xA819, 0x001C},  {1, 0xA81A, 0xFFFF},  {1, 0xA81B, 0xFFFE},  {1, 0xA81C, 0xEAFF},  {1, 0xA817, 0x0009},
    {1, 0xA819, 0x0020},  {1, 0xA81A, 0xFFFF},  {1, 0xA81B, 0x0021},  {1, 0xA81C, 0x0004},  {1, 0xA817, 0x0009},
    {30, 0x4181, 0x0000}, {1, 0xA81A, 0x0000},  {1, 0xA819, 0x0000},  {1, 0xA817, 0x0038},
};
// Catches a row lost or added by accident while editing; a deliberate change of the sequence has
// to change this count too.
static_assert(sizeof(BcmWriteSequencePriorUpload) / sizeof(BcmWriteSequencePriorUpload[0]) == 59, "the stub sequence has 59 rows");

// Starts the processor on the downloaded firmware.
constexpr PhyWrite BcmWriteSequencePostUpload[] = {
    {1, 0xA817, 0x0000}, {1, 0xA819, 0x0000}, {1, 0xA81A, 0xC300}, {1, 0xA81B, 0x0000}, {1, 0xA81C, 0x0000},
    {1, 0xA817, 0x0009}, {30, 0x8004, 0x5555}, {1, 0xA003, 0x0000}, {1, 0x0000, 0x8000},
};
static_assert(sizeof(BcmWriteSequencePostUpload) / sizeof(BcmWriteSequencePostUpload[0]) == 9, "the start sequence has 9 rows");

// Writes the rows strictly in order and stops at the first failure. The rows before it stay
// written, so the PHY may be left part way through a sequence.
VEK_STATUS WriteRows(VEK_ADAPTER_HANDLE handle, const PhyWrite* rows, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const VEK_STATUS status =
            _VekToskWritePhyRegister16Ex(handle, rows[i].device, rows[i].reg, static_cast<uint16_t>(rows[i].value));
        if (status != VEK_SUCCESS) return status;
    }
    return VEK_SUCCESS;
}

// Reads device.0x0000 every millisecond until the PHY runs (0x2040).
VEK_STATUS WaitRunning(VEK_ADAPTER_HANDLE handle, uint32_t device) {
    // A failed read ends the wait at once with its own status; only a PHY that answers with
    // another value uses up the polls and gives VEK_TIMEOUT.
    for (uint32_t poll = 0; poll < kPhyPolls; ++poll) {
        uint16_t value = 0;
        const VEK_STATUS status = _VekToskReadPhyRegister16Ex(handle, device, 0x0000, &value);
        if (status != VEK_SUCCESS) return status;
        if (value == kPhyRunning) return VEK_SUCCESS;
        VekDelayMilliseconds(1);
    }
    return VEK_TIMEOUT;
}

// Turns a position into a percentage: 512 of 2048 gives 25. The 64-bit arithmetic keeps 100 * done
// from overflowing for large images, and a total of 0 is skipped to avoid dividing by zero.
void Report(VEK_PROGRESS_CALLBACK progress, uint64_t done, uint64_t total) {
    if (progress != nullptr && total != 0) progress(static_cast<uint8_t>(100 * done / total));
}

// Logs the message only for a failure and returns the status unchanged. That allows both "return
// Failed(...)" and a plain call on a path that still has to release something.
VEK_STATUS Failed(VEK_STATUS status, const char* message) {
    if (status != VEK_SUCCESS) VekMaskedDebugPrint(TOSK_DEBUG_PHY, "%s", message);
    return status;
}

// Lets I2cWord tell whether a caller up the stack already holds the interface, so that it neither
// takes it twice nor releases it too early.
bool HoldsInterface(VEK_ADAPTER_HANDLE handle) { return handle->PhyInterfaceOwned != FALSE; }

}  // namespace tosk_ext_phy_ops

extern "C" {

// Resets devices 1 and 3 of the PHY and waits for both to run. The interface is held from the
// first write to the last poll, and every path after the acquisition reaches the release.
VEK_STATUS _VekToskBcmResetPhy(VEK_ADAPTER_HANDLE handle) {
    using namespace tosk_ext_phy_ops;
    if (ToskHw(handle) == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_STATUS status = VekAcquirePhyInterfaceOwnership(handle);
    if (status != VEK_SUCCESS) return Failed(status, "Can't disable link management.");
    status = _VekToskWritePhyRegister16Ex(handle, 30, 0x4191, 1);
    if (status == VEK_SUCCESS) {
        VekDelayMilliseconds(1);
        status = _VekToskWritePhyRegister16Ex(handle, 1, 0x0000, 0x8000);
    }
    // Each step runs only if the one before it succeeded, so status keeps the first failure. Both
    // resets are written before either wait starts, and each wait has its own two-second limit.
    if (status == VEK_SUCCESS) status = _VekToskWritePhyRegister16Ex(handle, 3, 0x0000, 0x8000);
    if (status == VEK_SUCCESS) status = WaitRunning(handle, 1);
    if (status == VEK_SUCCESS) status = WaitRunning(handle, 3);
    Failed(status, "Can't Reset PHY.");
    VekReleasePhyInterfaceOwnership(handle);
    return status;
}

// Downloads the image in three stages: the boot stub, the image words, then the start sequence.
// Success needs both a running processor and a good verdict register. It takes no ownership
// itself; _VekToskBcmUploadFirmwareModule holds the interface around it.
VEK_STATUS _VekToskBcmUploadFirmware(VEK_ADAPTER_HANDLE handle, const uint8_t* image, uint32_t count,
                                     VEK_PROGRESS_CALLBACK progress) {
    using namespace tosk_ext_phy_ops;
    if (image == nullptr || count == 0) return VEK_INVALID_PARAMETER;
    // The image is outside input: its size is checked before the PHY is touched.
    if (count % 4 != 0) return VEK_FLASH_IMAGE_BAD;
    VEK_STATUS status = WriteRows(handle, BcmWriteSequencePriorUpload, sizeof(BcmWriteSequencePriorUpload) / sizeof(BcmWriteSequencePriorUpload[0]));
    for (uint32_t word = 0; status == VEK_SUCCESS && word < count / 4; ++word) {
        // Reports every 64 words, which is 256 bytes. A 1024-byte image reports 0, 25, 50 and 75;
        // 100 is not reported here.
        if (word % 64 == 0) Report(progress, 4ull * word, count);
        const uint8_t* at = image + 4 * word;
        // The image is little-endian: bytes 11 22 33 44 (hex) give low 0x2211 and high 0x4433.
        const uint16_t low = static_cast<uint16_t>(at[0] | at[1] << 8);
        const uint16_t high = static_cast<uint16_t>(at[2] | at[3] << 8);
        // The high half goes out before the low half, as in the stub only the pair makes a word.
        // No address is written in this loop, so the words are placed by their order alone and
        // none may be skipped or repeated.
        status = _VekToskWritePhyRegister16Ex(handle, 1, 0xA81C, high);
        if (status == VEK_SUCCESS) status = _VekToskWritePhyRegister16Ex(handle, 1, 0xA81B, low);
    }
    if (status == VEK_SUCCESS) status = WriteRows(handle, BcmWriteSequencePostUpload, sizeof(BcmWriteSequencePostUpload) / sizeof(BcmWriteSequencePostUpload[0]));
    if (status != VEK_SUCCESS) return Failed(status, "Could not upload PHY firmaware image.");
    status = WaitRunning(handle, 1);
    if (status != VEK_SUCCESS) return Failed(status, "PHY processor not running after firmware upload");
    uint16_t verdict = 0;
    status = _VekToskReadPhyRegister16Ex(handle, 30, 0x400D, &verdict);
    if (status != VEK_SUCCESS) return Failed(status, "PHY processor not running after firmware upload");
    // Accepts values whose top two bits are 01; 0x3FFF and 0x8000 both fail. The processor can be
    // running and the download still be rejected here.
    if (verdict < 0x4000 || verdict > 0x7FFF) {
        return Failed(VEK_FIRMWARE_CRC_INVALID, "PHY firmware uploaded with CRC error");
    }
    return VEK_SUCCESS;
}

// Wraps the download in interface ownership. Only kind 0 is accepted, and the kind is judged after
// the interface is taken, so a wrong kind still passes through the release below.
VEK_STATUS _VekToskBcmUploadFirmwareModule(VEK_ADAPTER_HANDLE handle, uint32_t kind, uint8_t* image, uint32_t count,
                                           VEK_PROGRESS_CALLBACK progress) {
    using namespace tosk_ext_phy_ops;
    if (ToskHw(handle) == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    VEK_STATUS status = VekAcquirePhyInterfaceOwnership(handle);
    if (status != VEK_SUCCESS) return Failed(status, "Can't disable link management.");
    status = kind == 0 ? _VekToskBcmUploadFirmware(handle, image, count, progress) : VEK_INVALID_PARAMETER;
    Failed(status, "Can't upload PHY FW module.");
    VekReleasePhyInterfaceOwnership(handle);
    return status;
}

// Builds five version fields from three registers. Reads of 0x0102, 0x0034 and 0x0005 give 1, 2,
// 3, 4 and 5. The record must point to a VEK_PHY_FIRMWARE_VERSION and is written only after all
// three reads succeed.
VEK_STATUS _VekToskTinmarshGetPhyFirmwareVersionEx(VEK_ADAPTER_HANDLE handle, uint32_t kind, void* record) {
    if (kind != 0 || record == nullptr) return VEK_INVALID_PARAMETER;
    uint16_t first = 0;
    uint16_t second = 0;
    uint16_t third = 0;
    VEK_STATUS status = _VekToskReadPhyRegisterSafe16Ex(handle, 30, 0x0020, &first);
    if (status == VEK_SUCCESS) status = _VekToskReadPhyRegisterSafe16Ex(handle, 30, 0xC885, &second);
    if (status == VEK_SUCCESS) status = _VekToskReadPhyRegisterSafe16Ex(handle, 30, 0xC88F, &third);
    if (status != VEK_SUCCESS) return status;
    auto* version = static_cast<VEK_PHY_FIRMWARE_VERSION*>(record);
    const uint32_t fields[5] = {static_cast<uint32_t>(first >> 8), first & 0xFFu, (second >> 4) & 0xFu,
                                second & 0xFu, third & 0xFFu};
    // Marks each field as present, which keeps a field of value 0 distinct from one never filled
    // in. The string function below strips the mark again.
    for (int i = 0; i < 5; ++i) version->Components[i] = VEK_PHY_VERSION_PRESENT | fields[i];
    return VEK_SUCCESS;
}

// Formats the five fields in hexadecimal, so a field of 26 prints as 1A. If the version can't be
// read, the text is left untouched and the result is still VEK_SUCCESS, so a caller should
// initialize the text first.
VEK_STATUS _VekToskTinmarshGetPhyFirmwareVersionExString(VEK_ADAPTER_HANDLE handle, uint32_t kind, char* text,
                                                         uint32_t text_size) {
    VEK_PHY_FIRMWARE_VERSION version = {};
    if (_VekToskTinmarshGetPhyFirmwareVersionEx(handle, kind, &version) != VEK_SUCCESS) return VEK_SUCCESS;
    if (text == nullptr || text_size == 0) return VEK_INVALID_PARAMETER;
    uint32_t field[5];
    for (int i = 0; i < 5; ++i) field[i] = version.Components[i] & ~VEK_PHY_VERSION_PRESENT;
    // A buffer that is too small gets a shortened but terminated text, and that still counts as
    // success.
    snprintf(text, text_size, "%X.%X.%X.%X.%X", field[0], field[1], field[2], field[3], field[4]);
    return VEK_SUCCESS;
}

// Reads the image byte by byte while holding PHY flash ownership. On a failure the bytes read so
// far stay in the buffer. A count of 0 with a null buffer is accepted and only probes the device.
VEK_STATUS _VekToskCortinaReadPhyEepromImage(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint32_t count,
                                             VEK_PROGRESS_CALLBACK progress) {
    using namespace tosk_ext_phy_ops;
    if (buffer == nullptr && count != 0) return VEK_INVALID_PARAMETER;
    VEK_STATUS status = VekAcquirePhyFlashOwnership(handle);
    if (status != VEK_SUCCESS) return status;
    uint8_t probe = 0;
    // Starts as a timeout so that a hundred failed probes, about ten seconds with the pauses, need
    // no extra check; the copy loop below then doesn't run.
    status = VEK_TIMEOUT;
    for (uint32_t attempt = 0; attempt < 100; ++attempt) {
        if (VekReadPhyEeprom8(handle, 0, &probe) == VEK_SUCCESS) {
            status = VEK_SUCCESS;
            break;
        }
        VekDelayMilliseconds(100);
    }
    for (uint32_t offset = 0; status == VEK_SUCCESS && offset < count; ++offset) {
        if (offset % 256 == 0) Report(progress, offset, count);
        status = VekReadPhyEeprom8(handle, offset, &buffer[offset]);
    }
    VekReleasePhyFlashOwnership(handle);
    return status;
}

// Writes the image with its first byte last, so an interrupted write leaves byte 0 at 0. Holds PHY
// flash ownership throughout, including the reload at the end.
VEK_STATUS _VekToskCortinaWritePhyEepromImage(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t count,
                                              uint32_t /*unused*/, VEK_PROGRESS_CALLBACK progress) {
    using namespace tosk_ext_phy_ops;
    if (image == nullptr || count == 0) return VEK_INVALID_PARAMETER;
    VEK_STATUS status = VekAcquirePhyFlashOwnership(handle);
    if (status != VEK_SUCCESS) return status;
    status = VEK_TIMEOUT;
    for (uint32_t attempt = 0; attempt < 100; ++attempt) {
        // This write doubles as the readiness test: it is retried every 100 ms, up to a hundred
        // times. The closing part writes 0 to the same register.
        if (VekWritePhyRegister16(handle, 0x11, 1) == VEK_SUCCESS) {
            status = VEK_SUCCESS;
            break;
        }
        VekDelayMilliseconds(100);
    }
    // Nothing has been written to the EEPROM yet, so this exit only gives the ownership back and
    // skips the closing writes.
    if (status != VEK_SUCCESS) {
        VekReleasePhyFlashOwnership(handle);
        return status;
    }
    // Byte 0 marks a valid image: it stays 0 until everything else is in.
    status = VekWritePhyEeprom8(handle, 0, 0);
    for (uint32_t offset = 1; status == VEK_SUCCESS && offset < count; ++offset) {
        if (offset % 256 == 0) Report(progress, offset, count);
        status = VekWritePhyEeprom8(handle, offset, image[offset]);
    }
    // Reached with success only if every other byte was written. An image of one byte skips the
    // loop and goes straight from the 0 to its real value.
    if (status == VEK_SUCCESS) status = VekWritePhyEeprom8(handle, 0, image[0]);
    if (progress != nullptr) progress(100);
    // The closing writes and the reload run whatever happened before; the
    // first failure is the result.
    VEK_STATUS closing = VekWritePhyRegister16(handle, 0x11, 0);
    if (closing == VEK_SUCCESS) closing = VekWritePhyRegister16(handle, 0x14, 0xD232);
    if (closing == VEK_SUCCESS) closing = _VekCortinaReloadPhyEeprom(handle);
    VekReleasePhyFlashOwnership(handle);
    return status != VEK_SUCCESS ? status : closing;
}

// Searches the four MDIO ports for the PHY and stops at the first one that answers. An earlier
// detection is reused without touching the hardware. When several flagged ports fail, the result
// is the status of the last one tried.
VEK_STATUS _VekToskCortinaDetectI2CPhyEeprom(VEK_ADAPTER_HANDLE handle, VEK_PHY_EEPROM_INFO* description) {
    using namespace tosk_ext_phy_ops;
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    tosk_hw* hw = &block->hw;
    if (handle->PhyEepromInfo.Detected) {
        VekMaskedDebugPrint(TOSK_DEBUG_PHY,
                            "Cortina PHY already detected at port 0x%X. Skipping detection - using previous values.",
                            block->cortina_mdio_port);
        if (description != nullptr) *description = handle->PhyEepromInfo;
        return VEK_SUCCESS;
    }
    VEK_STATUS status = VekAcquirePhyInterfaceOwnership(handle);
    if (status != VEK_SUCCESS) return Failed(status, "Can't acquire PHY interface during Cortina PHY discovery");
    VekDelayMilliseconds(100);
    // No flagged port: nothing to search, and nothing failed.
    status = VEK_SUCCESS;
    // Ports 2 and 3 search 3, 2, 1, 0 and ports 0 and 1 search 0, 1, 2, 3, so each half of the
    // ports begins at its own end.
    const bool descending = hw->port > 1;
    for (uint32_t step = 0; step < 4; ++step) {
        const uint8_t port = static_cast<uint8_t>(descending ? 3 - step : step);
        // Bit 0 of the port's select register flags it for the search. With no port flagged the
        // function returns success but never fills in the description.
        if ((tosk_rd32(hw, kCortinaSelect + 4 * port) & 1u) == 0) continue;
        // Recorded before the attempt and not restored after a failed one, so following a failed
        // search it names the last port tried.
        block->cortina_mdio_port = port;
        status = _VekCortinaDetectI2CPhyEeprom(handle, description);
        if (status == VEK_SUCCESS) {
            VekMaskedDebugPrint(TOSK_DEBUG_PHY, "Detected Cortina PHY at port 0x%X", port);
            break;
        }
        VekMaskedDebugPrint(TOSK_DEBUG_PHY, "Can't detected Cortina PHY at port 0x%X", port);
    }
    VekReleasePhyInterfaceOwnership(handle);
    VekMaskedDebugPrint(TOSK_DEBUG_PHY, "Leaving: %s with status 0x%X", __func__, status);
    return status;
}

// Takes the NVM first and the PHY interface second. If the second step fails the first is undone,
// so a failure leaves neither held.
VEK_STATUS _VekToskAcquirePhyFlashOwnership(VEK_ADAPTER_HANDLE handle) {
    using namespace tosk_ext_phy_ops;
    VEK_STATUS status = VekAcquireFlashOwnership(handle, TRUE);
    if (status != VEK_SUCCESS) {
        return Failed(status, "ERROR: Failed to get NVM ownership (to arbitrate PHY flash access).");
    }
    status = VekAcquirePhyInterfaceOwnership(handle);
    if (status != VEK_SUCCESS) {
        VekReleaseFlashOwnership(handle);
        return Failed(status, "ERROR: Failed to turn off FW link management.");
    }
    // Set only once both are held.
    handle->PhyFlashOwned = TRUE;
    return VEK_SUCCESS;
}

// Releases in the reverse order of the acquisition. The owned flag is cleared only after both
// releases have succeeded.
VEK_STATUS _VekToskReleasePhyFlashOwnership(VEK_ADAPTER_HANDLE handle) {
    using namespace tosk_ext_phy_ops;
    VEK_STATUS status = VekReleasePhyInterfaceOwnership(handle);
    if (status != VEK_SUCCESS) return Failed(status, "ERROR: Failed to turn on FW link management.");
    status = VekReleaseFlashOwnership(handle);
    if (status != VEK_SUCCESS) {
        return Failed(status, "ERROR: Failed to release NVM ownership (to arbitrate PHY flash access).");
    }
    handle->PhyFlashOwned = FALSE;
    return VEK_SUCCESS;
}

// Polls up to a hundred times with 100 microseconds between reads, so about 10 ms at least before
// VEK_TIMEOUT. Ready only means the command has finished; whether it worked is for the caller to
// check in the error bit. The port is not checked here, which I2cWord does beforehand.
VEK_STATUS _VekToskWaitForI2CCommandReady(VEK_ADAPTER_HANDLE handle, uint8_t port) {
    using namespace tosk_ext_phy_ops;
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    for (uint32_t poll = 0; poll < 100; ++poll) {
        uint32_t command = 0;
        const VEK_STATUS status = VekReadMacRegister32(handle, TOSK_I2C_COMMAND + 4u * port, &command);
        if (status != VEK_SUCCESS) return Failed(status, "Can't read data from I2C register.");
        if ((command & kI2cReady) != 0) return VEK_SUCCESS;
        tosk_usec_delay(100);
    }
    return VEK_TIMEOUT;
}

}  // extern "C"

namespace tosk_ext_phy_ops {

// One word over the command register; `write` selects the direction.
VEK_STATUS I2cWord(VEK_ADAPTER_HANDLE handle, uint8_t reg, uint8_t device, uint8_t port, bool write, uint16_t* data) {
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (port > 3) {
        VekMaskedDebugPrint(TOSK_DEBUG_PHY, "Invalid port number");
        return VEK_INVALID_PARAMETER;
    }
    // Ownership is taken only if nobody holds the interface yet, and only what was taken here is
    // released at the end. A caller moving many words can therefore hold it once around all of
    // them.
    const bool took = !HoldsInterface(handle);
    if (took) {
        const VEK_STATUS status =
            write ? VekAcquirePhyInterfaceOwnership(handle) : VekAcquirePhyFlashOwnership(handle);
        if (status != VEK_SUCCESS) return Failed(status, "ERROR: Failed to acquire PHY NVM ownership");
        // Runs only when ownership was taken here. A caller that already holds the interface has
        // to clear this bit itself, as PhyIdNvmImage does.
        tosk_wr32(hw, TOSK_I2C_PARAMS + 4u * port, tosk_rd32(hw, TOSK_I2C_PARAMS + 4u * port) & ~kBitBangEnable);
    }
    // Keeps three address bits: device 0xA8 shifted right by one is 0x54, whose low three bits are
    // 4, giving 0x04000000.
    const uint32_t address = ((device >> 1) & 7u) << 24;
    // Data sits in bits 0-15, the register in 16-23, the address in 24-26 and the read flag in 27.
    // For device 0xA8 and register 0x10, writing 0xBEEF gives 0x0410BEEF and reading gives
    // 0x0C100000.
    const uint32_t command = write ? (*data | static_cast<uint32_t>(reg) << 16 | address)
                                   : ((static_cast<uint32_t>(reg) << 16) + kI2cRead) | address;
    tosk_wr32(hw, TOSK_I2C_COMMAND + 4u * port, command);
    VEK_STATUS status = _VekToskWaitForI2CCommandReady(handle, port);
    if (status == VEK_SUCCESS) {
        // Read again after the wait because the helper returns only a status. For a read, the low
        // 16 bits are the data; on an error *data keeps its old value.
        const uint32_t result = tosk_rd32(hw, TOSK_I2C_COMMAND + 4u * port);
        if ((result & kI2cError) != 0) {
            status = Failed(VEK_IO_FAILURE, write ? "Can't write command to I2C (error on CMD CSR)."
                                                  : "Can't read command to I2C (error on CMD CSR).");
        } else if (!write) {
            *data = static_cast<uint16_t>(result);
        }
    }
    // The release must match the acquisition above: a write took only the interface, a read took
    // the whole PHY flash ownership.
    if (took) {
        if (write) {
            VekReleasePhyInterfaceOwnership(handle);
        } else {
            VekReleasePhyFlashOwnership(handle);
        }
    }
    return status;
}

}  // namespace tosk_ext_phy_ops

extern "C" {

// Passes the address of its own by-value parameter, since I2cWord takes a pointer for both
// directions and doesn't change it when writing.
VEK_STATUS _VekToskWriteI2CWordByMdioPort(VEK_ADAPTER_HANDLE handle, uint8_t reg, uint8_t device, uint8_t port,
                                          uint16_t data) {
    using namespace tosk_ext_phy_ops;
    return I2cWord(handle, reg, device, port, true, &data);
}

VEK_STATUS _VekToskReadI2CWordByMdioPort(VEK_ADAPTER_HANDLE handle, uint8_t reg, uint8_t device, uint8_t port,
                                         uint16_t* data) {
    using namespace tosk_ext_phy_ops;
    if (data == nullptr) return VEK_INVALID_PARAMETER;
    return I2cWord(handle, reg, device, port, false, data);
}

// Changes one byte by reading the word around it, replacing half and writing the word back, so the
// neighbour keeps its value.
VEK_STATUS _VekToskWriteI2CByteByMdioPort(VEK_ADAPTER_HANDLE handle, uint8_t reg, uint8_t device, uint8_t port,
                                          uint8_t value) {
    using namespace tosk_ext_phy_ops;
    // Rounds down to the even register that holds the word. Writing 0xAB to register 5 reads the
    // word at 4, say 0x1234, and writes back 0xAB34; for register 4 it would be 0x12AB.
    const uint8_t aligned = static_cast<uint8_t>(reg & 0xFE);
    uint16_t word = 0;
    VEK_STATUS status = _VekToskReadI2CWordByMdioPort(handle, aligned, device, port, &word);
    if (status != VEK_SUCCESS) return Failed(status, "ERROR: Unable to read data.");
    word = (reg & 1) != 0 ? static_cast<uint16_t>((word & 0x00FF) | value << 8)
                          : static_cast<uint16_t>((word & 0xFF00) | value);
    status = _VekToskWriteI2CWordByMdioPort(handle, aligned, device, port, word);
    return Failed(status, "ERROR: Unable to write data.");
}

VEK_STATUS _VekToskReadI2CByteByMdioPort(VEK_ADAPTER_HANDLE handle, uint8_t reg, uint8_t device, uint8_t port,
                                         uint8_t* value) {
    using namespace tosk_ext_phy_ops;
    if (value == nullptr) return VEK_INVALID_PARAMETER;
    uint16_t word = 0;
    // Unlike the byte write, this reads at the register as given, odd or even, and the wanted byte
    // is the low one of the word.
    const VEK_STATUS status = _VekToskReadI2CWordByMdioPort(handle, reg, device, port, &word);
    if (status != VEK_SUCCESS) return Failed(status, "ERROR: Unable to read data.");
    *value = static_cast<uint8_t>(word);
    return VEK_SUCCESS;
}

// Finds the PHY ID NVM by trying to read its register 0 on port 1 and then on port 3. The address
// and port it leaves in the private block are what the byte and image functions below use, so it
// has to run before them. Finding nothing is still a success; phy_id_nvm_present carries the
// answer.
VEK_STATUS _VekToskGetPhyIdNvmConfiguration(VEK_ADAPTER_HANDLE handle) {
    using namespace tosk_ext_phy_ops;
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // Cleared before the MAC check, so an unsupported device can't keep a stale answer from an
    // earlier call.
    block->phy_id_nvm_present = 0;
    if (handle->MacType != VEK_MAC_TOSK_SDM_PF) {
        VekMaskedDebugPrint(kDebugPhyEeprom, "INFO: Skip getting PHY ID NVMR configuration for this device.");
        return VEK_INVALID_PARAMETER;
    }
    block->phy_id_nvm_address = 0xA8;
    block->phy_id_nvm_size = 256;
    block->phy_id_nvm_present = 1;
    uint8_t probe = 0;
    for (uint8_t port : {uint8_t{1}, uint8_t{3}}) {
        // Stored before the read, so on success the block already names the port that answered. If
        // neither answers it stays at 3 and the present flag goes back to 0.
        block->phy_id_nvm_port = port;
        if (_VekToskReadI2CByteByMdioPort(handle, 0, block->phy_id_nvm_address, port, &probe) == VEK_SUCCESS) {
            VekMaskedDebugPrint(kDebugPhyEeprom, port == 1 ? "INFO: PHY ID NVM detected on port 1."
                                                        : "INFO: PHY ID NVM detected on port 3.");
            return VEK_SUCCESS;
        }
    }
    block->phy_id_nvm_present = 0;
    VekMaskedDebugPrint(kDebugPhyEeprom, "INFO: PHY ID NVM not detected.");
    return VEK_SUCCESS;
}

// Probes the hardware again on each call rather than trusting an earlier result, and so refreshes
// the stored port too.
BOOLEAN _VekToskIsPhyIdNvmSupported(VEK_ADAPTER_HANDLE handle) {
    using namespace tosk_ext_phy_ops;
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    if (block == nullptr) return FALSE;
    // A failure is only logged: the configuration call clears the present flag before it can fail
    // on the MAC type, so the return below then gives FALSE.
    if (_VekToskGetPhyIdNvmConfiguration(handle) != VEK_SUCCESS) {
        VekMaskedDebugPrint(kDebugPhyEeprom, "ERROR: Unable to get OCP Phy Id Configuration");
    }
    return block->phy_id_nvm_present != 0 ? TRUE : FALSE;
}

// Reads one byte at the stored address and port. Only the low 8 bits of the offset reach the
// device, so the caller must keep it within 0-255.
VEK_STATUS _VekToskReadPhyIdNvm8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t* value) {
    using namespace tosk_ext_phy_ops;
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    const VEK_STATUS status = _VekToskReadI2CByteByMdioPort(handle, static_cast<uint8_t>(offset),
                                                            block->phy_id_nvm_address, block->phy_id_nvm_port, value);
    if (status != VEK_SUCCESS) VekMaskedDebugPrint(kDebugPhyEeprom, "ERROR: Phy Id NVM byte read failed.");
    return status;
}

// Goes through the read-modify-write of the byte function, so one call costs a word read and a
// word write. The offset has the same 0-255 limit as for reading.
VEK_STATUS _VekToskWritePhyIdNvm8(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint8_t value) {
    using namespace tosk_ext_phy_ops;
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    const VEK_STATUS status = _VekToskWriteI2CByteByMdioPort(handle, static_cast<uint8_t>(offset),
                                                             block->phy_id_nvm_address, block->phy_id_nvm_port, value);
    if (status != VEK_SUCCESS) VekMaskedDebugPrint(kDebugPhyEeprom, "ERROR: Phy Id NVM byte write failed.");
    return status;
}

}  // extern "C"

namespace tosk_ext_phy_ops {

// Moves a PHY ID NVM image a word at a time: bytes 2k and 2k + 1 (low byte
// first) at device register 2k. A trailing odd byte goes by itself.
VEK_STATUS PhyIdNvmImage(VEK_ADAPTER_HANDLE handle, uint8_t* bytes, uint32_t length, bool write,
                         VEK_PROGRESS_CALLBACK progress) {
    VEK_TOSK_ADAPTER_INTERFACE* block = ToskPrivate(handle);
    if (block == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    // The device holds 256 bytes and its registers are 8 bits wide: a longer
    // image would wrap to register 0 and write over the image's first bytes.
    if ((bytes == nullptr && length != 0) || length > 256) return VEK_INVALID_PARAMETER;
    // Taken once around the whole image instead of once per word. A length of 0 also gets here,
    // moves nothing and returns success.
    VEK_STATUS status = VekAcquirePhyFlashOwnership(handle);
    if (status != VEK_SUCCESS) return Failed(status, "ERROR: Failed to acquire PHY NVM ownership");
    tosk_hw* hw = &block->hw;
    const uint8_t port = block->phy_id_nvm_port;
    const uint8_t device = block->phy_id_nvm_address;
    // I2cWord skips this step when it finds the interface already held, so it is done here for the
    // whole transfer.
    tosk_wr32(hw, TOSK_I2C_PARAMS + 4u * port, tosk_rd32(hw, TOSK_I2C_PARAMS + 4u * port) & ~kBitBangEnable);
    // Reports about every tenth of the image. The fallback to 1 keeps images shorter than 10 bytes
    // from taking a remainder by zero.
    const uint32_t step = length / 10 != 0 ? length / 10 : 1;
    for (uint32_t offset = 0; status == VEK_SUCCESS && offset < length; offset += 2) {
        // Offsets are always even, so the second test catches odd multiples of the step. With 256
        // bytes the step is 25: offset 24 reports for 25, and offset 50 matches directly.
        if (offset % step == 0 || (offset + 1) % step == 0) Report(progress, offset, length);
        const uint8_t reg = static_cast<uint8_t>(offset);
        // True only for the last byte of an odd length. Going by bytes here avoids touching
        // bytes[length], which lies outside the caller's buffer, and on a write the device's next
        // byte is preserved.
        if (offset + 1 == length) {
            status = write ? _VekToskWriteI2CByteByMdioPort(handle, reg, device, port, bytes[offset])
                           : _VekToskReadI2CByteByMdioPort(handle, reg, device, port, &bytes[offset]);
            if (write && status == VEK_SUCCESS) VekDelayMilliseconds(10);
        } else if (write) {
            const uint16_t word = static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
            status = _VekToskWriteI2CWordByMdioPort(handle, reg, device, port, word);
            // The pause follows each successful write and is still inside the ownership; a full
            // 256-byte image is 128 words and so waits at least 1.28 seconds.
            if (status == VEK_SUCCESS) VekDelayMilliseconds(10);
        } else {
            uint16_t word = 0;
            status = _VekToskReadI2CWordByMdioPort(handle, reg, device, port, &word);
            if (status == VEK_SUCCESS) {
                bytes[offset] = static_cast<uint8_t>(word);
                bytes[offset + 1] = static_cast<uint8_t>(word >> 8);
            }
        }
        if (status != VEK_SUCCESS) VekMaskedDebugPrint(kDebugPhyEeprom, "ERROR: Phy Id NVM byte read failed.");
    }
    VekReleasePhyFlashOwnership(handle);
    return status;
}

}  // namespace tosk_ext_phy_ops

extern "C" {

VEK_STATUS _VekToskReadPhyIdNvmImage(VEK_ADAPTER_HANDLE handle, uint8_t* buffer, uint32_t length,
                                     VEK_PROGRESS_CALLBACK progress) {
    using namespace tosk_ext_phy_ops;
    return PhyIdNvmImage(handle, buffer, length, false, progress);
}

// The image is only read, although the parameter isn't const: both directions share PhyIdNvmImage,
// which needs a writable pointer for reading.
VEK_STATUS _VekToskWritePhyIdNvmImage(VEK_ADAPTER_HANDLE handle, uint8_t* image, uint32_t length,
                                      VEK_PROGRESS_CALLBACK progress) {
    using namespace tosk_ext_phy_ops;
    return PhyIdNvmImage(handle, image, length, true, progress);
}

// Adds two bytes and folds the carry back into the low end: 0xF0 + 0x20 = 0x110 becomes 0x10 + 1 =
// 0x11. One fold is enough, since the largest sum, 0x1FE, becomes 0xFF.
uint8_t _VekToskAddWithCarry8(uint8_t first, uint8_t second) {
    const uint32_t sum = static_cast<uint32_t>(first) + second;
    return static_cast<uint8_t>((sum & 0xFFu) + (sum >> 8));
}

// Polls until the busy bit clears, up to a thousand times with 10 microseconds between reads, so
// about 10 ms at least. The optional status receives the last register value on success and on
// timeout alike, but isn't written for an invalid handle.
VEK_STATUS _VekToskWaitForSidebandDone(VEK_ADAPTER_HANDLE handle, uint32_t* status) {
    using namespace tosk_ext_phy_ops;
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    uint32_t value = 0;
    for (uint32_t poll = 0; poll < 1000; ++poll) {
        value = tosk_rd32(hw, TOSK_SIDEBAND_COMMAND);
        if ((value & kSidebandBusy) == 0) {
            if (status != nullptr) *status = value;
            return VEK_SUCCESS;
        }
        tosk_usec_delay(10);
    }
    if (status != nullptr) *status = value;
    VekMaskedDebugPrint(0x80, "ERROR: timeout on SB Nexa\n");
    return 0xC86A4012u;
}

}  // extern "C"
