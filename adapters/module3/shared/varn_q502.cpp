// The Q502: a 10GBASE-T MAC whose NVM is a shadow RAM in front of a flash,
// reached through EERD/EEWR under the software/firmware semaphore, with its
// own checksum rule, the flash commit, reset, start, LEDs, the thermal sensor
// and the copper link capabilities. The Q503 family starts from this table;
// varn_request_ctrl_reset is the one reset request under the PHY semaphore
// that the embedded Q503 variants' reset uses too.
#include <iterator>

#include "varn_mac.h"
#include "varn_manage.h"
#include "varn_mbx.h"
#include "varn_nvm.h"
#include "varn_osdep.h"
#include "varn_parts_early.h"
#include "varn_phy.h"
#include "varn_slot_api.h"
#include "varn_status.h"
#include "varn_type.h"

namespace {

// Fills the operation tables of a MAC and supplies the functions behind them, from register locks
// to LEDs. Locking has two levels: the short hardware semaphore (SMBI, then REGSMP) guards the
// SW_FW_SYNC register, and bits in that register own a resource for as long as its work lasts.
// Single NVM transfers take the NVM resource for themselves, while the checksum and commit
// functions hold it once across many generic reads and writes. Reset must have run before the
// thermal functions do anything, because it is what enables them. varn_init_ops_Q502 runs before
// all of these, as it puts them into their slots.
constexpr uint32_t kSemaphorePolls = 10000;
constexpr uint32_t kSwfwRegsmp = 0x80000000u;  // the hardware semaphore over SW_FW_SYNC
constexpr uint32_t kSwfwAttemptsBeforeQ503 = 200;
constexpr uint32_t kSwfwAttemptsQ503 = 1000;
// The union of the three groups SoftwareBits lets through: 0xF | 0x400 | 0x1800 = 0x1C0F. Leaving
// out the 0x1800 group gives kSwfwAllButI2c, 0x40F.
constexpr uint32_t kSwfwAllSoftware = 0x1C0F;
constexpr uint32_t kSwfwI2cBits = 0x1800;
constexpr uint32_t kSwfwAllButI2c = 0x40F;
constexpr uint32_t kSwfwFlash = 0x400;

constexpr uint32_t kEecFlashUpdate = 1u << 23;
constexpr uint32_t kEecSecondBank = 1u << 25;
constexpr uint32_t kEecFlashUpdateDone = 1u << 26;
constexpr uint32_t kFlashUpdatePolls = 20000;
constexpr uint32_t kFlashUpdatePollMs = 5;
constexpr uint32_t kFlashUpdatePollFpgaMs = 150;

// Bits 26 and 3 of the control register. A reset counts as finished when both read 0.
constexpr uint32_t kCtrlResetPending = 0x4000008u;
constexpr uint32_t kMacFlagDoubleReset = 0x1;
constexpr uint32_t kRxPacketBuffer0 = 0x3C00;
constexpr uint32_t kRxPacketBufferSize = 0x60000;
constexpr uint32_t kLedControl = 0x200;
constexpr uint32_t kMacForceLinkUp = 0x4330;
constexpr uint32_t kForceLinkBits = 0x70001;
constexpr uint32_t kLedModeLinkUp = 4;
constexpr uint32_t kFwsmThermal = 1u << 0;
constexpr uint16_t kFpgaDeviceId = 0xF0C2;

constexpr uint32_t kThermalData = 0xC820;
constexpr uint32_t kThermalCaution = 0xC421;
constexpr uint32_t kThermalMaximum = 0xC423;

constexpr int32_t VARN_ERR_THERMAL_DISABLED = -36;
constexpr int32_t VARN_ERR_LED_INDEX = -5;

// The register bits a request covers: software and firmware owners.
uint32_t SoftwareBits(uint32_t mask) { return (mask & 0xF) | (mask & kSwfwFlash) | (mask & kSwfwI2cBits); }

// Firmware owns a resource through other bits than software does, so a request has to look at
// both. The low four bits move up by 5, bit 0 also covers 0x10, and the 0x1800 pair moves up by 2
// to 0x6000. A mask of 0x1 gives 0x10 | 0x20 = 0x30, a mask of 0x2 gives 0x40. The 0x400 bit has
// no firmware counterpart here.
uint32_t FirmwareBits(uint32_t mask) {
    return ((mask & 0x1) != 0 ? 0x10u : 0u) | ((mask & 0xF) << 5) | ((mask & kSwfwI2cBits) << 2);
}

uint32_t SwFwSync(varn_hw* hw) { return varn_mval(hw, VARN_SW_FW_SYNC); }

// The protected blocks an image update carries over.
constexpr varn_protected_block kQ502ProtectedBlocks[] = {
    {0x07, 0x8, 1, 1, 1, 0x100, nullptr},     {0x08, 0x8, 1, 1, 1, 0x100, nullptr},
    {0x09, 0x1, 1, 1, 3, 0xFFFF, nullptr},    {0x0A, 0x1, 1, 1, 3, 0xFFFF, nullptr},
    {0x09, 0x200, 1, 0, 0, 0xFFFF, nullptr},  {0x0A, 0x200, 1, 0, 0, 0xFFFF, nullptr},
    {0x17, 0x80, 1, 0, 0, 0xFFFF, nullptr},   {0x28, 0x800, 1, 0, 6, 0xFFFF, nullptr},
    {0x27, 0x400, 1, 0, 8, 0xFFFF, nullptr},  {0x30, 0x40, 0, 0, 2, 0xFFFF, nullptr},
    {0x33, 0x40, 0, 0, 3, 0xFFFF, nullptr},   {0x37, 0x2, 1, 0, 6, 0xFFFF, nullptr},
    {0x38, 0x20, 0, 0, 1, 0x3, nullptr},      {0x06, 0x100, 1, 7, 1, 0x2000, nullptr},
    {0x00, 0x100, 0, 0, 1, 0x700, nullptr},   {0x04, 0x10, 0, 0, 1, 0xFFFF, nullptr},
    {0x0F, 0x10, 0, 0, 1, 0xFFFF, nullptr},   {0x05, 0x10, 0, 0, 1, 0xFFFF, nullptr},
    {0x06, 0x20, 1, 0x11, 3, 0xFFFF, nullptr}, {0x20, 0x1000, 1, 0, 0, 0xFFFF, nullptr},
};
// A row lost or added by accident stops the build.
static_assert(std::size(kQ502ProtectedBlocks) == 20, "20 protected-block rows");

// One NVM transfer under the NVM resource.
template <typename Transfer>
int32_t UnderNvmResource(varn_hw* hw, Transfer transfer) {
    // The transfer must not take the NVM resource again. varn_acquire_swfw_sync_Q502 cannot tell
    // its own caller's software bit from another driver's, so a nested request would wait out its
    // attempts, clear the bits and fail.
    if (varn_acquire_swfw_semaphore(hw, VARN_GSSR_EEP_SM) != VARN_SUCCESS) return VARN_ERR_SWFW_SYNC;
    const int32_t status = transfer();
    // Given back whether the transfer worked or not; the transfer's own status is what the caller
    // sees.
    varn_release_swfw_semaphore(hw, VARN_GSSR_EEP_SM);
    return status;
}

// Any failure is printed as a timeout, which fits because the poll returns either success or its
// one timeout error.
void PrintCommitResult(int32_t status, const char* function) {
    if (status == VARN_SUCCESS) varn_hw_dbg("%s: Flash update complete\n", function);
    else varn_hw_dbg("%s: Flash update time out\n", function);
}

}  // namespace

extern "C" {

// ---- The hardware semaphore and the synchronisation register -----------------------

int32_t varn_get_swfw_sync_semaphore(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    // varn_release_swfw_sync_semaphore tests the same flag, so it must not change while the
    // semaphore is held: SMBI would stay set, or be cleared without having been taken.
    if (!hw->mac.set_lben) {
        bool taken = false;
        for (uint32_t i = 0; i < kSemaphorePolls && !taken; ++i) {
            // Nothing writes SMBI here: the read itself claims it, and reading 0 means this caller
            // now has it. An extra read of this register elsewhere would therefore take the
            // semaphore by accident.
            taken = (varn_read_reg(hw, varn_mval(hw, VARN_SWSM)) & VARN_SWSM_SMBI) == 0;
            if (!taken) varn_usec_delay(VARN_SEMAPHORE_POLL_US);
        }
        // Nothing is held yet at this point, so this exit has nothing to give back, unlike the one
        // at the end.
        if (!taken) {
            varn_hw_dbg("%s: Software semaphore SMBI between device drivers not granted.\n\n", __func__);
            return VARN_ERR_EEPROM;
        }
    }
    // The second half works like the first: a read that shows bit 31 clear has taken it.
    // SW_FW_SYNC may be changed from here until the release.
    for (uint32_t i = 0; i < kSemaphorePolls; ++i) {
        if ((varn_read_reg(hw, SwFwSync(hw)) & kSwfwRegsmp) == 0) return VARN_SUCCESS;
        varn_usec_delay(VARN_SEMAPHORE_POLL_US);
    }
    varn_hw_dbg("%s: REGSMP Software NVM semaphore not granted.\n\n", __func__);
    // Unless set_lben skipped it, SMBI was taken above. Leaving it set would make every later
    // caller wait out all its polls.
    varn_release_swfw_sync_semaphore(hw);
    return VARN_ERR_EEPROM;
}

void varn_release_swfw_sync_semaphore(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    // Undone in the reverse order of the taking: REGSMP first, then SMBI. The other bits of the
    // register are written back as read, so the resource owners recorded there survive the
    // release. The flush at the end pushes the writes out to the device before the caller goes on
    // to delay or poll.
    varn_write_reg(hw, SwFwSync(hw), varn_read_reg(hw, SwFwSync(hw)) & ~kSwfwRegsmp);
    if (!hw->mac.set_lben) {
        varn_write_reg(hw, varn_mval(hw, VARN_SWSM), varn_read_reg(hw, varn_mval(hw, VARN_SWSM)) & ~VARN_SWSM_SMBI);
    }
    varn_write_flush(hw);
}

// When the attempts run out, a firmware bit still set is taken as one the
// firmware left behind (a firmware that stopped never clears it) and the
// resource is taken anyway; software bits still set are another driver's
// that it never gave back, so every resource's software bits are cleared and
// this request fails (the next one finds them free).
//
// A firmware bit taken over once is not waited for again by the same
// structure: a firmware that never lets go would otherwise cost the whole
// wait (a second on the Q502) on every NVM word, minutes for one checksum
// update. A bit that reads clear again shows a live firmware, and is waited
// for as before from then on.
int32_t varn_acquire_swfw_sync_Q502(varn_hw* hw, uint32_t mask) {
    VARN_DEBUG_FUNC();
    const uint32_t software = SoftwareBits(mask);
    const uint32_t firmware = FirmwareBits(mask);
    uint32_t& taken_over = hw->mac.swfw_firmware_taken_over;
    // The comparison depends on the order of the MAC type enumeration: types before varn_mac_q503
    // get 200 attempts, that one and later ones 1000.
    const uint32_t attempts = hw->mac.type < varn_mac_q503 ? kSwfwAttemptsBeforeQ503 : kSwfwAttemptsQ503;
    for (uint32_t i = 0; i < attempts; ++i) {
        if (varn_get_swfw_sync_semaphore(hw) != VARN_SUCCESS) {
            varn_hw_dbg("%s: Failed to get NVM access and register semaphore, returning VARN_ERR_SWFW_SYNC\n",
                        __func__);
            return VARN_ERR_SWFW_SYNC;
        }
        const uint32_t sync = varn_read_reg(hw, SwFwSync(hw));
        // Forgets a takeover for each requested firmware bit that now reads clear. With firmware
        // 0x30 and sync 0x10, the expression firmware & ~sync is 0x20, so 0x20 is dropped from
        // taken_over and 0x10 stays if it was there.
        taken_over &= ~(firmware & ~sync);
        // Firmware bits taken over earlier do not count as busy. With mask 0x1 and taken_over 0x10
        // the test covers 0x1 | 0x20 = 0x21, so a sync of 0x10 is granted at once, while 0x20 or
        // 0x1 still makes the request wait.
        if ((sync & (software | (firmware & ~taken_over))) == 0) {
            // The whole register is written back with the new bits added. This read and write pair
            // loses no other owner's change because the hardware semaphore is held around both.
            varn_write_reg(hw, SwFwSync(hw), sync | software);
            varn_release_swfw_sync_semaphore(hw);
            return VARN_SUCCESS;
        }
        // The semaphore is dropped before the pause, since the present owner needs it to clear its
        // own bit. Sleeping with it held would keep the resource busy for the whole wait.
        varn_release_swfw_sync_semaphore(hw);
        varn_msec_delay(VARN_SWFW_SYNC_POLL_MS);
    }
    // One last look after the attempts, again under the hardware semaphore, decides which of the
    // outcomes described above applies.
    if (varn_get_swfw_sync_semaphore(hw) != VARN_SUCCESS) {
        // clang-format off
        varn_hw_dbg("%s: Failed to get NVM sempahore and register semaphore while forcefully ignoring FW sempahore bit(s) and setting SW semaphore bit(s), returning VARN_ERR_SWFW_SYNC\n", __func__);
        // clang-format on
        return VARN_ERR_SWFW_SYNC;
    }
    const uint32_t sync = varn_read_reg(hw, SwFwSync(hw));
    if ((sync & firmware) != 0) {
        // Just the bits found set are remembered. If firmware is 0x30 and sync shows 0x20, then
        // 0x20 is recorded and 0x10 is waited for as usual next time.
        taken_over |= sync & firmware;
        varn_write_reg(hw, SwFwSync(hw), sync | software);
        varn_release_swfw_sync_semaphore(hw);
        varn_msec_delay(VARN_SWFW_SYNC_POLL_MS);
        return VARN_SUCCESS;
    }
    // The release takes the hardware semaphore itself, so it is given back
    // first: taken twice, the second take would wait out all its polls.
    varn_release_swfw_sync_semaphore(hw);
    if ((sync & software) != 0) {
        // The 0x1800 bits are cleared only if the request asked for one of them: a mask of 0x1
        // clears 0x40F, a mask of 0x801 clears 0x1C0F. Owners of the 0x1800 group are thus left
        // alone by requests that have nothing to do with it.
        varn_release_swfw_sync_Q502(hw, (mask & kSwfwI2cBits) != 0 ? kSwfwAllSoftware : kSwfwAllButI2c);
        varn_hw_dbg("%s: Resource not released by other SW, returning VARN_ERR_SWFW_SYNC\n", __func__);
    } else {
        // Neither group is set at this last look. The request still fails, but it has marked
        // nothing as owned, so a later one can succeed.
        varn_hw_dbg("%s: Returning error VARN_ERR_SWFW_SYNC\n", __func__);
    }
    return VARN_ERR_SWFW_SYNC;
}

void varn_release_swfw_sync_Q502(varn_hw* hw, uint32_t mask) {
    VARN_DEBUG_FUNC();
    (void)varn_get_swfw_sync_semaphore(hw);
    // Bits of the mask outside 0x1C0F are ignored, so a release cannot clear a firmware bit. It
    // does not check who set a software bit either; callers must pass just what they acquired.
    varn_write_reg(hw, SwFwSync(hw), varn_read_reg(hw, SwFwSync(hw)) & ~(mask & kSwfwAllSoftware));
    varn_release_swfw_sync_semaphore(hw);
}

void varn_init_swfw_sync_Q502(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    // Taking and releasing the pair once clears a hardware semaphore that was left set. When the
    // take times out on REGSMP it has already done that release itself.
    if (varn_get_swfw_sync_semaphore(hw) == VARN_SUCCESS) varn_release_swfw_sync_semaphore(hw);
    // Acquiring everything and giving it back leaves the software bits clear. If a stale software
    // bit blocks the request, the acquire waits out its attempts and clears the bits on its way to
    // failing, so that path needs no release here.
    if (varn_acquire_swfw_sync_Q502(hw, kSwfwAllSoftware) == VARN_SUCCESS) {
        varn_release_swfw_sync_Q502(hw, kSwfwAllSoftware);
    }
}

// ---- NVM words -----------------------------------------------------------------------

int32_t varn_init_eeprom_params_Q502(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    varn_eeprom_info& eeprom = hw->eeprom;
    // The type doubles as the mark that the parameters are known, so later calls return without
    // touching the register.
    if (eeprom.type != varn_eeprom_uninitialized) return VARN_SUCCESS;
    eeprom.semaphore_delay = 10;
    eeprom.type = varn_flash;
    const uint32_t eec = varn_read_reg(hw, varn_mval(hw, VARN_EEC));
    // The size field of EEC is an exponent: each step of 1 doubles the number of words. The sum of
    // field and shift has to stay below 16, because 1 << 16 no longer fits word_size and the cast
    // would turn it into 0.
    eeprom.word_size = static_cast<uint16_t>(1u << (((eec & VARN_EEC_SIZE_MASK) >> VARN_EEC_SIZE_SHIFT) +
                                                    VARN_EEPROM_WORD_SIZE_SHIFT));
    varn_hw_dbg("%s: Eeprom params: type = %d, size = %d\n", __func__, eeprom.type, eeprom.word_size);
    return VARN_SUCCESS;
}

int32_t varn_read_eerd_Q502(varn_hw* hw, uint16_t offset, uint16_t* data) {
    VARN_DEBUG_FUNC();
    return UnderNvmResource(hw, [&] { return varn_read_eerd_generic(hw, offset, data); });
}

int32_t varn_read_eerd_buffer_Q502(varn_hw* hw, uint16_t offset, uint16_t words, uint16_t* data) {
    VARN_DEBUG_FUNC();
    // One hold covers the whole buffer, so no other user of the resource can change words halfway
    // through.
    return UnderNvmResource(hw, [&] { return varn_read_eerd_buffer_generic(hw, offset, words, data); });
}

int32_t varn_write_eewr_Q502(varn_hw* hw, uint16_t offset, uint16_t data) {
    VARN_DEBUG_FUNC();
    // This changes the shadow RAM. The flash gets the word with the commit in
    // varn_update_eeprom_checksum_Q502, which also brings the checksum into line with it.
    return UnderNvmResource(hw, [&] { return varn_write_eewr_generic(hw, offset, data); });
}

int32_t varn_write_eewr_buffer_Q502(varn_hw* hw, uint16_t offset, uint16_t words, uint16_t* data) {
    VARN_DEBUG_FUNC();
    return UnderNvmResource(hw, [&] { return varn_write_eewr_buffer_generic(hw, offset, words, data); });
}

// The caller holds the NVM resource. Sections the word size cannot hold
// whole add nothing.
int32_t varn_calc_eeprom_checksum_Q502(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    uint16_t sum = 0;
    // Uses the generic read, because varn_read_eerd_Q502 would ask for the resource the caller
    // already holds. The function name is spelled out since __func__ inside a lambda names the
    // lambda's call operator.
    auto read = [&](uint16_t word, uint16_t* value) {
        if (varn_read_eerd_generic(hw, word, value) == VARN_SUCCESS) return true;
        varn_hw_dbg("%s: EEPROM read failed\n", "varn_calc_eeprom_checksum_Q502");
        return false;
    };
    // Stops short of the checksum word, which cannot be part of the sum it is derived from.
    for (uint16_t word = 0; word < VARN_EEPROM_CHECKSUM; ++word) {
        uint16_t value = 0;
        if (!read(word, &value)) return VARN_ERR_EEPROM;
        sum = static_cast<uint16_t>(sum + value);
    }
    const uint32_t size = hw->eeprom.word_size;
    for (uint16_t pointer_word = VARN_PCIE_ANALOG_PTR; pointer_word < VARN_FW_PTR; ++pointer_word) {
        // Words 4 and 5 are not followed as section pointers.
        if (pointer_word == 0x04 || pointer_word == 0x05) continue;
        uint16_t pointer = 0;
        if (!read(pointer_word, &pointer)) return VARN_ERR_EEPROM;
        // 0 and 0xFFFF (what erased flash reads as) mean that there is no section. A pointer
        // beyond the device is treated the same way and is not an error.
        if (pointer == 0 || pointer == 0xFFFF || pointer >= size) continue;
        uint16_t length = 0;
        if (!read(pointer, &length)) return VARN_ERR_EEPROM;
        // The last word of the section must lie inside the device. With a size of 0x4000 and a
        // pointer of 0x3FF0, a length of 0x0F ends at 0x3FFF and is summed, while 0x10 would end
        // at 0x4000 and the section is skipped.
        if (length == 0 || length == 0xFFFF || static_cast<uint32_t>(pointer) + length >= size) continue;
        // The length word itself is not added: pointer 0x100 with length 3 sums words 0x101 to
        // 0x103.
        for (uint32_t word = pointer + 1u; word <= static_cast<uint32_t>(pointer) + length; ++word) {
            uint16_t value = 0;
            if (!read(static_cast<uint16_t>(word), &value)) return VARN_ERR_EEPROM;
            sum = static_cast<uint16_t>(sum + value);
        }
    }
    // Chosen so that the words summed plus the checksum give VARN_EEPROM_SUM modulo 0x10000. The
    // 16-bit cast keeps the result within 0 to 0xFFFF, which lets callers tell it from a negative
    // error.
    return static_cast<uint16_t>(VARN_EEPROM_SUM - sum);
}

// Through the slot, so that a MAC type built on this one uses its own rule.
static int32_t CalcChecksum(varn_hw* hw) {
    if (hw->eeprom.ops.calc_checksum == nullptr) return VARN_NOT_IMPLEMENTED;
    return hw->eeprom.ops.calc_checksum(hw);
}

// Reading word 0 first initialises the parameters and shows the NVM answers.
static int32_t ReadFirstWord(varn_hw* hw, const char* function) {
    uint16_t word = 0;
    const int32_t status = varn_read_eeprom(hw, 0, &word);
    if (status != VARN_SUCCESS) varn_hw_dbg("%s: EEPROM read failed\n", function);
    return status;
}

int32_t varn_validate_eeprom_checksum_Q502(varn_hw* hw, uint16_t* checksum_val) {
    VARN_DEBUG_FUNC();
    // This comes before the acquire because the Q502's read slot takes the NVM resource itself and
    // could not get it while this function holds it.
    int32_t status = ReadFirstWord(hw, __func__);
    if (status != VARN_SUCCESS) return status;
    if (varn_acquire_swfw_semaphore(hw, VARN_GSSR_EEP_SM) != VARN_SUCCESS) return VARN_ERR_SWFW_SYNC;
    status = CalcChecksum(hw);
    if (status >= 0) {
        const uint16_t checksum = static_cast<uint16_t>(status);
        uint16_t stored = 0;
        status = varn_read_eerd_generic(hw, VARN_EEPROM_CHECKSUM, &stored);
        if (status == VARN_SUCCESS && stored != checksum) {
            varn_hw_dbg("%s: Invalid EEPROM checksum\n", __func__);
            status = VARN_ERR_EEPROM_CHECKSUM;
        }
        // The computed sum is handed out whenever there is one, also on a mismatch or when the
        // stored word could not be read. The status alone tells whether the NVM is good.
        if (checksum_val != nullptr) *checksum_val = checksum;
    }
    varn_release_swfw_semaphore(hw, VARN_GSSR_EEP_SM);
    return status;
}

int32_t varn_update_eeprom_checksum_Q502(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    int32_t status = ReadFirstWord(hw, __func__);
    if (status != VARN_SUCCESS) return status;
    // The sum, the write of the checksum and the commit share one hold, so no other user of the
    // resource can change a word in between. That is why the generic write is used below.
    if (varn_acquire_swfw_semaphore(hw, VARN_GSSR_EEP_SM) != VARN_SUCCESS) return VARN_ERR_SWFW_SYNC;
    status = CalcChecksum(hw);
    if (status >= 0) {
        status = varn_write_eewr_generic(hw, VARN_EEPROM_CHECKSUM, static_cast<uint16_t>(status));
        // Committed only after the checksum was written; otherwise the flash would receive changed
        // words under an old checksum.
        if (status == VARN_SUCCESS) status = varn_update_flash_Q502(hw);
    }
    varn_release_swfw_semaphore(hw, VARN_GSSR_EEP_SM);
    return status;
}

// ---- The flash commit ------------------------------------------------------------------

// The commit's wait: up to 20000 reads of EEC with 5 ms between two of them
// (150 ms on the FPGA platform), 99.995 s (2999.85 s) in all. A caller that
// bounds its whole operation in time has set the adapter's wait deadline
// (VekSetWaitDeadline: the IO-mode utility's change): the poll also ends,
// timed out, where its next pause would end past it. Without one (every
// other caller) the poll runs its whole count.
int32_t varn_poll_flash_update_done_Q502(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    const uint32_t pause = hw->mac.fpga_platform ? kFlashUpdatePollFpgaMs : kFlashUpdatePollMs;
    for (uint32_t i = 0; i < kFlashUpdatePolls; ++i) {
        // There is no pause before the first read, so a commit that is already done returns at
        // once. 20000 reads therefore have 19999 pauses between them: 19999 x 5 ms = 99.995 s.
        if (i != 0) {
            if (!VekWaitFitsDeadline(hw->adapter, pause)) break;
            varn_msec_delay(pause);
        }
        if ((varn_read_reg(hw, varn_mval(hw, VARN_EEC)) & kEecFlashUpdateDone) != 0) return VARN_SUCCESS;
    }
    varn_hw_dbg("%s: Flash update status polling timed out\n", __func__);
    return VARN_ERR_EEPROM;
}

int32_t varn_update_flash_Q502(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    // An earlier commit has to be finished before a new one is requested, and if it does not
    // finish nothing is started. The caller holds the NVM resource, as
    // varn_update_eeprom_checksum_Q502 does.
    int32_t status = varn_poll_flash_update_done_Q502(hw);
    if (status == VARN_ERR_EEPROM) {
        varn_hw_dbg("%s: Flash update time out\n", __func__);
        return status;
    }
    const uint32_t eec = varn_mval(hw, VARN_EEC);
    varn_write_reg(hw, eec, varn_read_reg(hw, eec) | kEecFlashUpdate);
    status = varn_poll_flash_update_done_Q502(hw);
    PrintCommitResult(status, __func__);
    // MAC types built on this one, and later revisions of the part itself, are done after the
    // second poll.
    if (hw->mac.type != varn_mac_q502 || hw->revision_id != 0) return status;
    // The revision-0 part: entry 0 read again, bit 23 written back where bit
    // 25 (the second bank) is set, and a third poll, whatever the second
    // answered.
    const uint32_t value = varn_read_reg(hw, eec);
    if ((value & kEecSecondBank) != 0) varn_write_reg(hw, eec, value | kEecFlashUpdate);
    status = varn_poll_flash_update_done_Q502(hw);
    PrintCommitResult(status, __func__);
    return status;
}

int32_t varn_get_protected_blocks_Q502(varn_hw* hw, varn_protected_block* blocks, uint32_t* count, uint32_t mask,
                                       uint16_t* image, uint32_t image_size) {
    VARN_DEBUG_FUNC();
    if (count == nullptr) return VARN_ERR_INVALID_ARGUMENT;
    // Each call works on its own copy of the rows, so nothing done to them can reach the constant
    // table or another adapter's call.
    varn_protected_block table[std::size(kQ502ProtectedBlocks)];
    for (size_t i = 0; i < std::size(kQ502ProtectedBlocks); ++i) table[i] = kQ502ProtectedBlocks[i];
    return varn_get_protected_blocks_from_table(hw, table, std::size(table), blocks, count, mask, image, image_size);
}

// ---- Reset and start ---------------------------------------------------------------------

// One reset request under the PHY semaphore: `bit` set in the control
// register, then up to ten polls 1 us apart for the reset bits to clear.
int32_t varn_request_ctrl_reset(varn_hw* hw, uint32_t phy_mask, uint32_t bit, const char* caller, bool* completed) {
    const int32_t status = varn_acquire_swfw_semaphore(hw, phy_mask);
    // On this exit *completed has not been written; the caller may look at it only after
    // VARN_SUCCESS.
    if (status != VARN_SUCCESS) {
        varn_hw_dbg("%s: semaphore failed with %d\n", caller, status);
        return VARN_ERR_SWFW_SYNC;
    }
    varn_write_reg(hw, VARN_CTRL, varn_read_reg(hw, VARN_CTRL) | bit);
    varn_write_flush(hw);
    // The semaphore covers the request, not the wait. The flush before it makes sure the reset bit
    // has reached the device while the PHY is still held.
    varn_release_swfw_semaphore(hw, phy_mask);
    *completed = false;
    // Running out of polls is not an error here: the function still returns VARN_SUCCESS with
    // *completed false, and the caller decides what that means.
    for (uint32_t i = 0; i < 10 && !*completed; ++i) {
        varn_usec_delay(1);
        *completed = (varn_read_reg(hw, VARN_CTRL) & kCtrlResetPending) == 0;
    }
    return VARN_SUCCESS;
}

int32_t varn_reset_hw_Q502(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    const uint32_t phy_mask = hw->phy.phy_semaphore_mask;
    // Traffic has to be stopped and pending transmits cleared before the reset bit is set. If
    // stopping fails, no reset is requested.
    int32_t status = varn_stop_adapter(hw);
    if (status != VARN_SUCCESS) return status;
    varn_clear_tx_pending(hw);
    bool failed = false;
    for (bool again = true; again;) {
        again = false;
        bool completed = false;
        status = varn_request_ctrl_reset(hw, phy_mask, VARN_CTRL_RST, __func__, &completed);
        if (status != VARN_SUCCESS) return status;
        if (hw->mac.fpga_platform) varn_msec_delay(1000);
        // An unfinished poll does not end the sequence: the waits, a repeated reset and the
        // register setup below still run, and the failure is reported at the end. A second pass
        // that completes does not take back a failure of the first.
        if (!completed) {
            varn_hw_dbg("%s: Reset polling failed to complete.\n\n", __func__);
            failed = true;
        }
        varn_msec_delay(100);
        // The flag asks for one more reset. It is cleared before going round again, otherwise the
        // loop would not end.
        if ((hw->mac.flags & kMacFlagDoubleReset) != 0) {
            hw->mac.flags = static_cast<uint8_t>(hw->mac.flags & ~kMacFlagDoubleReset);
            again = true;
        }
    }
    // Written after the last reset, which puts registers back to their defaults; done earlier, the
    // value would be lost.
    varn_write_reg(hw, kRxPacketBuffer0, kRxPacketBufferSize);
    varn_reset_addresses(hw);
    // ThermalApplies depends on this flag, so the thermal functions answer
    // VARN_ERR_THERMAL_DISABLED until a reset has seen the bit. The flag is set here but not
    // cleared when the bit is absent.
    if ((varn_read_reg(hw, varn_mval(hw, VARN_FWSM)) & kFwsmThermal) != 0) hw->mac.thermal_sensor_enabled = true;
    return failed ? VARN_ERR_RESET_FAILED : VARN_SUCCESS;
}

int32_t varn_start_hw_Q502(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    (void)varn_set_phy_power(hw, true);
    const int32_t status = varn_start_hw_generic(hw);
    // The queue defaults are applied only on top of a generic start that worked.
    if (status == VARN_SUCCESS) varn_start_hw_queue_defaults(hw);
    return status;
}

// ---- LEDs -----------------------------------------------------------------------------------

int32_t varn_blink_led_start_Q502(varn_hw* hw, uint32_t index) {
    VARN_DEBUG_FUNC();
    // The register has one byte for each of four LEDs. An index of 4 would shift a 32-bit value by
    // 32, which C++ leaves undefined.
    if (index > 3) return VARN_ERR_LED_INDEX;
    uint32_t speed = 0;
    bool link_up = false;
    (void)varn_check_link(hw, &speed, &link_up, false);
    // With the link down, the MAC is forced to report it up so that the LED can blink.
    // varn_blink_led_stop_Q502 takes the forcing away again.
    if (!link_up) varn_write_reg(hw, kMacForceLinkUp, varn_read_reg(hw, kMacForceLinkUp) | kForceLinkBits);
    uint32_t led = varn_read_reg(hw, kLedControl);
    // Clears the old mode before blink is added, in this LED's byte alone: index 2 shifts by 16
    // and touches nothing outside bits 16 to 23.
    led &= ~(VARN_LED_MODE_MASK << (8 * index));
    led |= VARN_LED_BLINK << (8 * index);
    varn_write_reg(hw, kLedControl, led);
    varn_write_flush(hw);
    return VARN_SUCCESS;
}

int32_t varn_blink_led_stop_Q502(varn_hw* hw, uint32_t index) {
    VARN_DEBUG_FUNC();
    if (index > 3) return VARN_ERR_LED_INDEX;
    uint32_t led = varn_read_reg(hw, kLedControl);
    led &= ~(VARN_LED_MODE_MASK << (8 * index));
    // The LED goes back to showing link-up whatever mode it had before the blinking, as the start
    // does not save it.
    led |= kLedModeLinkUp << (8 * index);
    led &= ~(VARN_LED_BLINK << (8 * index));
    varn_write_reg(hw, kLedControl, led);
    // Removed whether or not the start had to set them, since nothing records that. Left in place,
    // the bits would keep a dead link looking up.
    varn_write_reg(hw, kMacForceLinkUp, varn_read_reg(hw, kMacForceLinkUp) & ~kForceLinkBits);
    varn_write_flush(hw);
    return VARN_SUCCESS;
}

// ---- Thermal sensor ----------------------------------------------------------------------

static int32_t ThermalApplies(varn_hw* hw) {
    // Relies on the order of the type enumeration: varn_mac_q352_vf and everything before it have
    // no sensor support here. The tests go from does not apply to switched off, and the caller can
    // tell these by the error.
    if (hw->mac.type <= varn_mac_q352_vf) return VARN_NOT_IMPLEMENTED;
    // The port whose LAN ID bit is set does not serve the sensor, so one port of the device
    // reports it.
    if ((varn_read_reg(hw, VARN_STATUS) & VARN_STATUS_LAN_ID_1) != 0) return VARN_NOT_IMPLEMENTED;
    if (!hw->mac.thermal_sensor_enabled) return VARN_ERR_THERMAL_DISABLED;
    return VARN_SUCCESS;
}

int32_t varn_get_thermal_sensor_data_Q502(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    int32_t status = ThermalApplies(hw);
    if (status != VARN_SUCCESS) return status;
    uint16_t value = 0;
    status = varn_read_phy_reg(hw, kThermalData, VARN_MDIO_VENDOR_DEV_TYPE, &value);
    // The temperature is the high byte of the PHY word: 0x2D80 gives 0x2D, that is 45. After a
    // failed read the previous value stays.
    if (status == VARN_SUCCESS) hw->mac.thermal_sensor_data[0].temp = static_cast<uint8_t>(value >> 8);
    return status;
}

int32_t varn_init_thermal_sensor_thresh_Q502(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    int32_t status = ThermalApplies(hw);
    if (status != VARN_SUCCESS) return status;
    // Cleared before the PHY is read, so a failed read leaves zeros and not the thresholds of an
    // earlier call. Entry 0 is filled in only after both reads have worked.
    for (varn_thermal_diode_data& sensor : hw->mac.thermal_sensor_data) sensor = {};
    uint16_t caution = 0;
    uint16_t maximum = 0;
    status = varn_read_phy_reg(hw, kThermalCaution, VARN_MDIO_VENDOR_DEV_TYPE, &caution);
    if (status == VARN_SUCCESS) status = varn_read_phy_reg(hw, kThermalMaximum, VARN_MDIO_VENDOR_DEV_TYPE, &maximum);
    if (status != VARN_SUCCESS) return status;
    varn_thermal_diode_data& sensor = hw->mac.thermal_sensor_data[0];
    sensor.location = 1;
    sensor.caution_thresh = static_cast<uint8_t>(caution >> 8);
    sensor.max_op_thresh = static_cast<uint8_t>(maximum >> 8);
    return VARN_SUCCESS;
}

// ---- Media and link ----------------------------------------------------------------------

uint32_t varn_get_media_type_Q502(varn_hw*) { return 4; }  // copper

uint64_t varn_get_supported_physical_layer_Q502(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    uint16_t ability = 0;
    (void)varn_read_phy_reg(hw, VARN_MDIO_PHY_EXT_ABILITY, VARN_MDIO_PMA_PMD_DEV_TYPE, &ability);
    // Translates PHY ability bits into layer bits: 0x4 to 0x1, 0x20 to 0x2 and 0x80 to 0x4, so an
    // ability of 0x24 gives 0x3. The ability starts at 0, so a read that delivers nothing adds no
    // layer. The Q503 type adds its two further bits whatever the PHY says.
    uint64_t layer = 0;
    if ((ability & 0x4) != 0) layer |= 0x1;
    if ((ability & 0x20) != 0) layer |= 0x2;
    if ((ability & 0x80) != 0) layer |= 0x4;
    if (hw->mac.type == varn_mac_q503) layer |= 0x60000;
    return layer;
}

int32_t varn_get_link_capabilities_Q502(varn_hw* hw, uint32_t* speed, bool* autoneg) {
    VARN_DEBUG_FUNC();
    // The FPGA platform has one fixed answer and the PHY is not asked.
    if (hw->mac.fpga_platform) {
        *speed = VARN_LINK_SPEED_1GB_FULL;
        *autoneg = false;
        return VARN_SUCCESS;
    }
    (void)varn_get_copper_link_capabilities_generic(hw, speed, autoneg);
    return VARN_SUCCESS;
}

int32_t varn_setup_mac_link_Q502(varn_hw* hw, uint32_t speed, bool autoneg_wait_to_complete) {
    VARN_DEBUG_FUNC();
    // Setting up the link is left entirely to the PHY; no MAC register is written here.
    return varn_setup_phy_link_speed(hw, speed, autoneg_wait_to_complete);
}

// ---- The operation tables --------------------------------------------------------------

int32_t varn_init_ops_Q502(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    // Set before the tables are filled, because the choice of setup_link below depends on it, as
    // does the pause of the flash poll later.
    hw->mac.fpga_platform = hw->device_id == kFpgaDeviceId;
    (void)varn_init_phy_ops_generic(hw);
    // The generic tables come first and the assignments below replace parts of them; in the other
    // order the generic ones would win. A failure here does not stop the filling and is returned
    // at the end.
    const int32_t status = varn_init_ops_generic(hw);

    varn_phy_operations& phy = hw->phy.ops;
    phy.reset = nullptr;
    phy.init = varn_init_phy_ops_generic;
    phy.set_phy_power = varn_set_copper_phy_power;

    varn_mac_operations& mac = hw->mac.ops;
    mac.read_analog_reg8 = nullptr;
    mac.write_analog_reg8 = nullptr;
    mac.reset_hw = varn_reset_hw_Q502;
    mac.start_hw = varn_start_hw_Q502;
    mac.enable_relaxed_ordering = varn_enable_relaxed_ordering_gen2;
    mac.get_media_type = varn_get_media_type_Q502;
    mac.get_supported_physical_layer = varn_get_supported_physical_layer_Q502;
    mac.get_san_mac_addr = varn_get_san_mac_addr_generic;
    mac.set_san_mac_addr = varn_set_san_mac_addr_generic;
    mac.get_device_caps = varn_get_device_caps_generic;
    mac.get_wwn_prefix = varn_get_wwn_prefix_generic;
    mac.get_fcoe_boot_status = varn_get_fcoe_boot_status_generic;
    mac.acquire_swfw_sync = varn_acquire_swfw_sync_Q502;
    mac.release_swfw_sync = varn_release_swfw_sync_Q502;
    mac.init_swfw_sync = varn_init_swfw_sync_Q502;
    mac.disable_sec_rx_path = varn_disable_sec_rx_path_generic;
    mac.enable_sec_rx_path = varn_enable_sec_rx_path_generic;
    mac.set_quplex = varn_set_quplex_generic;
    mac.set_quplex_san_mac = varn_set_quplex_san_mac_generic;
    mac.clear_quplex = varn_clear_quplex_generic;
    mac.insert_mac_addr = varn_insert_mac_addr_generic;
    mac.set_vfta = varn_set_vfta_generic;
    mac.set_vlvf = varn_set_vlvf_generic;
    mac.clear_vfta = varn_clear_vfta_generic;
    mac.init_uta_tables = varn_init_uta_tables_generic;
    mac.set_mac_anti_spoofing = varn_set_mac_anti_spoofing;
    mac.set_vlan_anti_spoofing = varn_set_vlan_anti_spoofing;
    mac.get_link_capabilities = varn_get_link_capabilities_Q502;
    // On the FPGA platform the slot keeps what the generic setup put there.
    if (!hw->mac.fpga_platform) mac.setup_link = varn_setup_mac_link_Q502;
    mac.setup_rxpba = varn_set_rxpba_generic;
    mac.check_link = varn_check_mac_link_generic;
    mac.bypass_rw = varn_bypass_rw_generic;
    mac.bypass_valid_rd = varn_bypass_valid_rd_generic;
    mac.bypass_set = varn_bypass_set_generic;
    mac.bypass_rd_eep = varn_bypass_rd_eep_generic;
    mac.get_thermal_sensor_data = varn_get_thermal_sensor_data_Q502;
    mac.init_thermal_sensor_thresh = varn_init_thermal_sensor_thresh_Q502;

    varn_eeprom_operations& eeprom = hw->eeprom.ops;
    eeprom.init_params = varn_init_eeprom_params_Q502;
    eeprom.read = varn_read_eerd_Q502;
    eeprom.read_buffer = varn_read_eerd_buffer_Q502;
    eeprom.write = varn_write_eewr_Q502;
    eeprom.write_buffer = varn_write_eewr_buffer_Q502;
    eeprom.validate_checksum = varn_validate_eeprom_checksum_Q502;
    eeprom.update_checksum = varn_update_eeprom_checksum_Q502;
    // CalcChecksum goes through this slot, so a type that replaces it changes what the validate
    // and update functions above compute.
    eeprom.calc_checksum = varn_calc_eeprom_checksum_Q502;
    eeprom.get_protected_blocks = varn_get_protected_blocks_Q502;

    varn_set_mac_table_sizes(hw, 384);

    hw->mbx.ops.init_params = varn_init_mbx_params_pf;
    mac.blink_led_start = varn_blink_led_start_Q502;
    mac.blink_led_stop = varn_blink_led_stop_Q502;
    mac.set_fw_drv_ver = varn_set_fw_drv_ver_generic;
    mac.get_rtrup2tc = varn_dcb_get_rtrup2tc_generic;
    return status;
}

}  // extern "C"
