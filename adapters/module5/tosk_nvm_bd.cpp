// The shadow-RAM operations of a 40-gigabit adapter in base-driver mode:
// every request goes to the operating system's driver, and a busy driver is
// asked again 100 ms later for at most 180 s; read-only pages are rewritten
// word by word and the checksum is asked of the driver. Also the base
// driver's state byte and the wait for it.
#include <functional>
#include <memory>
#include <new>
#include <vector>

#include "shared/tosk_nvm.h"
#include "tosk_aq.h"
#include "tosk_nvm_ops.h"
#include "tosk_private.h"
#include "vek_base.h"
#include "vek_branding.h"
#include "vek_device.h"
#include "vek_flash.h"
#include "vek_os.h"
#include "vek_pci.h"

namespace {

constexpr uint32_t kBusyTries = 1800;  // 180 s, 100 ms apart
constexpr uint32_t kPageBytes = 4096;
// What `ReadDriverStatus` returns for state byte 2. The wait loop takes it as a sign that the
// driver has accepted the work.
constexpr VEK_STATUS kWritingActive = 0x086A2047u;
constexpr uint32_t kTransactionSingle = 3;
constexpr uint32_t kTransactionChecksum = 4;

#define EE_MSG(...) VekMaskedDebugPrint(TOSK_DEBUG_EEPROM, __VA_ARGS__)

// Every driver request in this file goes through here. A request may run several times before the
// driver takes it, so the lambda must be repeatable with the same arguments. Any answer other than
// busy is left to the caller to judge.
VEK_STATUS WhileBusy(const std::function<VEK_STATUS()>& request) {
    return ToskWhileBaseDriverBusy(request, kBusyTries);
}

// The size is in 16-bit words: the callers compare word offsets with it and allocate that many
// `uint16_t`. Whatever the reason for a failure, callers see only `VEK_EEPROM_SIZE_INCORRECT`.
VEK_STATUS Size(VEK_ADAPTER_HANDLE handle, uint32_t* size) {
    if (VekGetEepromSize(handle, size) == VEK_SUCCESS) return VEK_SUCCESS;
    EE_MSG("Error: Can not retrieve Eeprom size.");
    return VEK_EEPROM_SIZE_INCORRECT;
}

// Waits at most 4 s for one piece of a longer write; `step_us` sets how often the driver is asked.
// With 20000 that is up to 200 questions, with 1000 up to 4000.
VEK_STATUS WaitWritten(VEK_ADAPTER_HANDLE handle, uint32_t step_us) {
    const VEK_STATUS status = _VekToskBaseDriverWaitForStatus(handle, 4000, step_us);
    return status == kWritingActive ? VEK_SUCCESS : status;
}

}  // namespace

extern "C" {

VEK_STATUS _VekToskBaseDriverReadEeprom16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t* value) {
    if (value == nullptr) {
        EE_MSG("Error: Invalid parameter.");
        return 1;
    }
    uint32_t size = 0;
    const VEK_STATUS sized = Size(handle, &size);
    if (sized != VEK_SUCCESS) return sized;
    // Offsets are in words, so the last valid one is size - 1. The check comes before the driver
    // is asked for anything.
    if (offset >= size) {
        EE_MSG("Error: Offset is beyond Eeprom/Shadow RAM limit.");
        return 1;
    }
    return WhileBusy([&] { return _VekBaseDriverReadEeprom16(handle, offset, value); });
}

VEK_STATUS _VekToskBaseDriverReadEepromBuffer16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t count,
                                                uint16_t* values) {
    if (values == nullptr || count == 0) {
        EE_MSG("Error: Invalid parameter.");
        return 1;
    }
    uint32_t size = 0;
    const VEK_STATUS sized = Size(handle, &size);
    if (sized != VEK_SUCCESS) return sized;
    // The room left is compared by subtraction, so a large offset plus count cannot wrap past the
    // check. With a size of 0x8000, offset 0x7FFF and count 2, only one word is left and the read
    // is refused.
    if (offset >= size || count > size - offset) {
        EE_MSG("Error: Offset is beyond Eeprom limit.");
        return 1;
    }
    // The driver's buffer request counts in bytes, so both word figures are doubled: offset 0x10
    // with count 4 becomes byte 0x20 for 8 bytes.
    return WhileBusy([&] { return _VekBaseDriverReadNvmBuffer(handle, 0, offset * 2, values, count * 2); });
}

VEK_STATUS _VekToskBaseDriverWriteEeprom16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint16_t value) {
    uint32_t size = 0;
    const VEK_STATUS sized = Size(handle, &size);
    if (sized != VEK_SUCCESS) return sized;
    if (offset >= size) {
        EE_MSG("Error: Offset is beyond Eeprom limit.");
        return 1;
    }
    // The result returned is that of the write request. The wait after it runs whether or not the
    // request succeeded, and its own result is dropped.
    const VEK_STATUS status =
        WhileBusy([&] { return _VekBaseDriverWriteEeprom16(handle, kTransactionSingle, offset, &value); });
    (void)_VekToskBaseDriverWaitForStatus(handle, 180000, 100000);
    return status;
}

// `done`, `start` and `total` are byte counts, while the parameters are words. The loop moves
// between whole pages and single words, and `done` is the only progress kept between the two ways.
VEK_STATUS _VekToskBaseDriverWriteShadowRamBuffer16(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t count,
                                                    uint16_t* values) {
    const VEK_STATUS checked = ToskCheckShadowRamWrite(handle, offset, count);
    if (checked != VEK_SUCCESS) return checked;
    const std::vector<uint16_t> copy(values, values + count);
    // `bytes` points into `copy`, so `copy` must stay alive and unchanged until the last request
    // has been answered.
    const auto* bytes = reinterpret_cast<const uint8_t*>(copy.data());
    const uint32_t total = count * 2;
    const uint32_t start = offset * 2;
    // One page or less goes as a single transaction; a longer write in pages,
    // the one that reaches the end closing it. A page the driver refuses for
    // a read-only word, the single one too, goes word by word.
    bool word_mode = false;
    uint32_t done = 0;
    while (done < total) {
        if (!word_mode) {
            const uint32_t piece = total - done < kPageBytes ? total - done : kPageBytes;
            // A write of 5000 words is 10000 bytes: 4096 and 4096 go as middle transactions and
            // the remaining 1808 as the last. A write of 4096 bytes or less never opens a longer
            // transaction, so it goes as a single one.
            const uint32_t transaction = total <= kPageBytes  ? kTransactionSingle
                                         : done + piece >= total ? TOSK_NVM_TRANSACTION_LAST
                                                                 : TOSK_NVM_TRANSACTION_MIDDLE;
            const VEK_STATUS status = WhileBusy([&] {
                return _VekBaseDriverWriteNvm(handle, transaction, 0, 0, start + done, bytes + done, piece);
            });
            // `done` is not moved on a refusal, so the same page is started again from its first
            // word in word mode.
            if (status == VEK_FLASH_REGION_PROTECTED) {
                EE_MSG("Read Only word detected on page at address %d, switch to writing word by word.",
                       static_cast<int>(start + done));
                word_mode = true;
                continue;
            }
            // Any other failure ends the write here, and the pages before this one stay written.
            if (status != VEK_SUCCESS) return status;
            const VEK_STATUS written = WaitWritten(handle, 20000);
            if (written != VEK_SUCCESS) return written;
            done += piece;
            continue;
        }
        // The word that reaches the end closes the transaction, as a page
        // reaching it does: left open, the process's next single write or
        // erase through the driver would be refused.
        const uint32_t transaction = done + 2 >= total ? TOSK_NVM_TRANSACTION_LAST : TOSK_NVM_TRANSACTION_MIDDLE;
        // A refused word is passed over and keeps its old content; the words around it are still
        // written. Other failures end the write.
        const VEK_STATUS status = WhileBusy([&] {
            return _VekBaseDriverWriteNvm(handle, transaction, 0, 0, start + done, bytes + done, 2);
        });
        if (status != VEK_SUCCESS && status != VEK_FLASH_REGION_PROTECTED) return status;
        // A refused word started nothing in the driver, so only an accepted one is waited for,
        // with a shorter step than a page.
        if (status == VEK_SUCCESS) {
            const VEK_STATUS written = WaitWritten(handle, 1000);
            if (written != VEK_SUCCESS) return written;
        }
        done += 2;
        // Whole pages again from the next page boundary on.
        if (done % kPageBytes == 0) word_mode = false;
    }
    return VEK_SUCCESS;
}

// Works in two requests that must keep this order: the checksum word is first set to the base
// value, then the driver is asked to compute the checksum. Each request is followed by its own
// wait of up to 180 s, and the first failure ends the sequence.
VEK_STATUS _VekToskBaseDriverUpdateSRChecksum(VEK_ADAPTER_HANDLE handle) {
    const uint16_t base = TOSK_SR_CHECKSUM_BASE;
    VEK_STATUS status = WhileBusy(
        [&] { return _VekBaseDriverWriteEeprom16(handle, TOSK_NVM_TRANSACTION_MIDDLE, TOSK_SR_CHECKSUM_WORD, &base); });
    if (status != VEK_SUCCESS) {
        EE_MSG("Error: Timeout while sending IOCLT.");
        return status;
    }
    // The first write has to be through before the checksum request goes out; otherwise the driver
    // could still be busy with the word that the checksum replaces.
    status = _VekToskBaseDriverWaitForStatus(handle, 180000, 100000);
    if (status != VEK_SUCCESS) {
        EE_MSG("Error: Waiting for completion timeout.");
        return status;
    }
    const uint8_t unused = 0;
    status = WhileBusy([&] { return _VekBaseDriverWriteNvm(handle, kTransactionChecksum, 0, 0, 0, &unused, 1); });
    if (status != VEK_SUCCESS) {
        EE_MSG("Error: Can't update EEPROM checksum.");
        return status;
    }
    status = _VekToskBaseDriverWaitForStatus(handle, 180000, 100000);
    if (status != VEK_SUCCESS) EE_MSG("Error: Waiting for checksum update completion timeout.");
    return status;
}

// The update is checked by recomputing the sum in software. A mismatch, or a failure to check,
// leads to one more update, and the status of that second update is the result.
VEK_STATUS _VekToskBaseDriverUpdateEepromChecksum(VEK_ADAPTER_HANDLE handle) {
    VEK_STATUS status = _VekToskBaseDriverUpdateSRChecksum(handle);
    if (status != VEK_SUCCESS) {
        EE_MSG("Error: EEPROM checksum update.");
        return status;
    }
    if (_VekToskBaseDriverVerifyShadowRamSwChecksum(handle) != VEK_SUCCESS) {
        status = _VekToskBaseDriverUpdateSRChecksum(handle);
        if (status != VEK_SUCCESS) EE_MSG("Error: EEPROM checksum update again.");
        return status;
    }
    EE_MSG("EEPROM checksum updated.");
    return VEK_SUCCESS;
}

// Reads the whole shadow RAM and compares the sum computed here with the stored word. It changes
// nothing, so it can be called at any time to test the content.
VEK_STATUS _VekToskBaseDriverVerifyShadowRamSwChecksum(VEK_ADAPTER_HANDLE handle) {
    uint32_t size = 0;
    VEK_STATUS status = Size(handle, &size);
    if (status != VEK_SUCCESS) return status;
    uint16_t stored = 0;
    uint16_t first = 0;
    uint16_t second = 0;
    // The two skipped areas must be known before the sum is made, since their words do not count
    // towards it. The chain stops at the first failed read and `status` keeps its code.
    if ((status = VekReadEeprom16(handle, TOSK_SR_CHECKSUM_WORD, &stored)) != VEK_SUCCESS ||
        (status = VekReadEeprom16(handle, TOSK_SR_FIRST_SKIPPED_AREA, &first)) != VEK_SUCCESS ||
        (status = VekReadEeprom16(handle, TOSK_SR_SECOND_SKIPPED_AREA, &second)) != VEK_SUCCESS) {
        return status;
    }
    // The nothrow form gives null instead of an exception, so a lack of memory comes back as a
    // status. The smart pointer frees the buffer on each return below.
    std::unique_ptr<uint16_t[]> words(new (std::nothrow) uint16_t[size]);
    if (words == nullptr) {
        EE_MSG("Can't allocate memory for Shadoe RAM module");
        return VEK_RESOURCE_ALLOCATION_FAILED;
    }
    status = VekReadEepromBuffer16(handle, 0, size, words.get());
    if (status != VEK_SUCCESS) return status;
    return tosk_checksum_of_words(words.get(), size, first, second) == stored ? VEK_SUCCESS
                                                                              : VEK_MANAGEABILITY_CRC_FAILURE;
}

}  // extern "C"

// ---- The base driver's own state ----------------------------------------------

namespace {

constexpr uint32_t kTransactionStatus = 7;
constexpr VEK_STATUS kReadingActive = 0x086A2046u;
constexpr VEK_STATUS kAuthenticationFailed = 0xC86A2039u;

// The driver's status byte, or the failure of reading it.
VEK_STATUS ReadDriverStatus(VEK_ADAPTER_HANDLE handle, bool* read_failed) {
    uint8_t state = 0;
    // One byte is read under the status transaction. Busy is no read failure: it means the driver
    // is at work, and the wait loop asks again.
    const VEK_STATUS read = _VekBaseDriverReadNvm(handle, kTransactionStatus, 0, 0, &state, 1);
    *read_failed = read != VEK_SUCCESS && read != VEK_FLASH_BUSY;
    if (read != VEK_SUCCESS) return read;
    // States 3 and 4 both read as busy, so the wait loop goes on for them. State 5 and unknown
    // values are final errors that end a wait at once.
    switch (state) {
    case 0: return VEK_SUCCESS;
    case 1: return kReadingActive;
    case 2: return kWritingActive;
    case 3:
    case 4: return VEK_FLASH_BUSY;
    case 5:
        EE_MSG("Read/write flash via Base Driver error reported by driver.\n");
        return kAuthenticationFailed;
    default:
        EE_MSG("Unexpected status returned from driver.\n");
        return VEK_IOCTL_FAILED;
    }
}

}  // namespace

extern "C" {

// Asks once without waiting. The flag that tells a failed read from a reported state is dropped,
// so a caller sees just the status code.
VEK_STATUS _VekToskBaseDriverGetStatus(VEK_ADAPTER_HANDLE handle) {
    bool read_failed = false;
    return ReadDriverStatus(handle, &read_failed);
}

// Polls until the driver reports something other than busy. Elapsed time is counted from the
// delays alone, so slow status reads make the real wait longer than `total_ms`.
VEK_STATUS _VekToskBaseDriverWaitForStatus(VEK_ADAPTER_HANDLE handle, uint32_t total_ms, uint32_t step_us) {
    // Widened before multiplying, because a large `total_ms` times 1000 would overflow 32 bits.
    const uint64_t total_us = uint64_t(total_ms) * 1000u;
    // A zero step would never advance the loop. These cases return success without asking the
    // driver, so a success here does not prove that the driver is idle.
    if (step_us == 0 || total_ms == 0 || step_us > total_us) return VEK_SUCCESS;
    // With 180000 ms and a step of 100000 us the loop asks at most 1800 times. The first question
    // comes before the first delay.
    for (uint64_t waited = 0; waited < total_us; waited += step_us) {
        bool read_failed = false;
        const VEK_STATUS status = ReadDriverStatus(handle, &read_failed);
        EE_MSG("Returned status from driver 0x%X.\n", status);
        // The driver's own read error is replaced by `VEK_IO_FAILURE`; the original code appears
        // only in the debug output.
        if (read_failed) {
            EE_MSG("Reading driver status failed with error 0x%X.\n", status);
            return VEK_IO_FAILURE;
        }
        // Both active states end the wait as success, just as the idle state does through the next
        // line.
        if (status == kReadingActive || status == kWritingActive) return VEK_SUCCESS;
        if (status != VEK_FLASH_BUSY) return status;
        VekDelayMicroseconds(step_us);
    }
    return VEK_TIMEOUT;
}

}  // extern "C"

#undef EE_MSG
