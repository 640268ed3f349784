// The NVM of the integrated-LAN parts (MAC types 19-27). They have no EEPROM:
// their NVM is a region of the platform flash that holds two banks, one of
// them valid at a time, reached through a small flash controller.
#include "pelk_common.h"
#include "pelk_nvm.h"
#include "pelk_osdep.h"
#include "pelk_parts_sov8lan.h"
#include "pelk_type.h"

namespace {

// Flash-controller registers, in bytes from the flash-register base.
constexpr uint32_t kFlashRegion = 0x00;
constexpr uint32_t kFlashStatus = 0x04;
constexpr uint32_t kFlashControl = 0x06;
constexpr uint32_t kFlashAddress = 0x08;
constexpr uint32_t kFlashData = 0x10;

// Done and the two error bits are acknowledged by writing them back as ones, as
// pelk_flash_cycle_init_sov8lan does.
constexpr uint16_t kStatusDone = 0x0001;
constexpr uint16_t kStatusError = 0x0002;
constexpr uint16_t kStatusError2 = 0x0004;
// A two-bit code that tells how many bytes one erase cycle clears; pelk_erase_flash_bank_sov8lan
// turns it into a size.
constexpr uint16_t kStatusEraseSizeShift = 3;
constexpr uint16_t kStatusEraseSizeMask = 0x3;
constexpr uint16_t kStatusInProgress = 0x0020;
constexpr uint16_t kStatusDescriptorValid = 0x4000;

constexpr uint16_t kControlGo = 0x0001;
constexpr uint16_t kControlCycleShift = 1;
constexpr uint16_t kControlCycleMask = 0x0006;
// The count field holds the number of bytes less one, so a size of 1, 2 or 4 goes in as 0, 1 or 3.
constexpr uint16_t kControlCountShift = 8;
constexpr uint16_t kControlCountMask = 0x0300;
constexpr uint16_t kCycleRead = 0;
constexpr uint16_t kCycleWrite = 2;
constexpr uint16_t kCycleErase = 3;

constexpr uint32_t kSectorBytes = 4096;
// The region register gives the first sector in its low half and the last one from bit 16 up, each
// as a 13-bit sector number.
constexpr uint32_t kSectorMask = 0x1FFF;
constexpr uint32_t kLastSectorShift = 16;
constexpr uint32_t kFlashOffsetMask = 0xFFFFFF;

// Counted in polls with a 1 us wait between them, so a cycle that does not end holds the caller
// for about 10 seconds.
constexpr uint32_t kCycleTimeout = 10000000;
constexpr uint32_t kCycleInitPolls = 10000000;
constexpr uint32_t kDataCycleAttempts = 11;
constexpr uint32_t kWriteRetries = 100;
constexpr uint32_t kWriteRetryWaitUs = 100;
constexpr uint32_t kEraseRetries = 9;
constexpr uint32_t kCommitByteWaitUs = 100;
constexpr uint32_t kCommitSettleMs = 10;

// MAC registers.
constexpr uint32_t kMacFlashBankSize = 0x0000C;  // bits 1-5: bank size in KB words less one (types 25-27)
constexpr uint32_t kMacFlashRegisters = 0x0E000;  // the flash controller in the register window (types 25-27)
// Both bits must be set before the bank 1 bit beside them means anything.
constexpr uint32_t kEecBankSignatureValid = 0x00000300;
constexpr uint32_t kEecBank1Valid = 0x00400000;

// NVM layout.
constexpr uint16_t kSignatureWord = 0x13;
constexpr uint16_t kSignatureDwordPair = 0x12;  // the dword with word 0x13 in its high half
constexpr uint32_t kSignatureByte = 0x27;       // byte offset of word 0x13's high byte
// The top two bits of word 0x13 go from 11b (erased or being written) to 10b (valid) to 00b
// (retired). Each step only clears bits, so a bank can change state without an erase.
constexpr uint8_t kSignatureMask = 0xC0;
constexpr uint8_t kSignatureValid = 0x80;
constexpr uint16_t kSignatureBeingWritten = 0xC000;
constexpr uint16_t kSignatureWrittenBit = 0x4000;
constexpr uint16_t kChecksumValidWord = 0x19;
constexpr uint16_t kChecksumValidMask = 0x0040;
constexpr uint16_t kChecksumValidWordLate = 0x03;  // from type 24
constexpr uint16_t kChecksumValidMaskLate = 0x0001;
constexpr uint16_t kLedDefault = 0x1981;

// This rests on the order of the MAC type enumerators. Where a new type stands relative to
// pelk_hob_hby decides its register width, where its flash registers lie, and which read and
// update methods it gets.
bool DwordController(const pelk_hw* hw) { return hw->mac.type >= pelk_hob_hby; }

// The words written but not yet committed. An entry counts only while its modified flag is set;
// then it takes precedence over the flash, both for reads and for the next commit.
pelk_shadow_word* ShadowRam(pelk_hw* hw) { return hw->family.sov8lan.shadow_ram; }

// Any write not yet committed is dropped here. The 0xFFFF is only a filler, as the value of an
// entry that is not modified is not used.
void ClearShadowRam(pelk_hw* hw) {
    for (uint32_t i = 0; i < PELK_SHADOW_RAM_WORDS; ++i) ShadowRam(hw)[i] = {0xFFFF, false};
}

uint16_t ReadStatus(pelk_hw* hw) { return pelk_read_flash_reg16(hw->adapter, hw->flash_base, kFlashStatus); }

// From type 25 the block takes 32-bit writes only: status in the low half,
// control in the high half.
void WriteStatus(pelk_hw* hw, uint16_t status) {
    // The 32-bit write puts zeros in the control half as well. RunDataCycle and the erase
    // therefore set up control only after pelk_flash_cycle_init_sov8lan has written the status.
    if (DwordController(hw)) {
        pelk_write_flash_reg32(hw->adapter, hw->flash_base, kFlashStatus, status);
    } else {
        pelk_write_flash_reg16(hw->adapter, hw->flash_base, kFlashStatus, status);
    }
}

uint16_t ReadControl(pelk_hw* hw, bool dword) {
    if (dword) return static_cast<uint16_t>(pelk_read_flash_reg32(hw->adapter, hw->flash_base, kFlashStatus) >> 16);
    return pelk_read_flash_reg16(hw->adapter, hw->flash_base, kFlashControl);
}

void WriteControl(pelk_hw* hw, bool dword, uint16_t control) {
    // The zeros in the low half acknowledge no status bit. A four-byte write, control 0x0304, goes
    // out as 0x03040000.
    if (dword) {
        pelk_write_flash_reg32(hw->adapter, hw->flash_base, kFlashStatus, static_cast<uint32_t>(control) << 16);
    } else {
        pelk_write_flash_reg16(hw->adapter, hw->flash_base, kFlashControl, control);
    }
}

// The cycle loop the byte, word and dword reads and writes share: up to 11
// attempts, the next one only after a cycle that ended (done or error).
int32_t RunDataCycle(pelk_hw* hw, const char* func, uint32_t offset, uint8_t size, uint16_t cycle, bool dword,
                     uint32_t write_data, uint32_t* read_data) {
    // The offset is in bytes from the start of the NVM region; the controller wants the address in
    // the whole flash. With the region at 0x1000, offset 0x26 becomes 0x1026.
    const uint32_t address = (offset & kFlashOffsetMask) + hw->nvm.flash_base_addr;
    int32_t ret_val = PELK_ERR_NVM_ACCESS;
    for (uint32_t attempt = 0; attempt < kDataCycleAttempts; ++attempt) {
        pelk_usec_delay(1);
        // Each attempt needs its own init: it clears the done and error bits of the cycle before,
        // which would otherwise be taken for the result of this one.
        ret_val = pelk_flash_cycle_init_sov8lan(hw);
        if (ret_val != PELK_SUCCESS) return ret_val;
        uint16_t control = ReadControl(hw, dword);
        // Only the count and cycle fields are replaced; the other control bits keep what was read.
        // A two-byte write gives (1 << 8) | (2 << 1) = 0x0104.
        control = static_cast<uint16_t>((control & ~(kControlCountMask | kControlCycleMask)) |
                                        (((size - 1u) << kControlCountShift) & kControlCountMask) |
                                        (cycle << kControlCycleShift));
        WriteControl(hw, dword, control);
        // Address and data must be in place before pelk_flash_cycle_sov8lan sets the go bit, which
        // starts the cycle.
        pelk_write_flash_reg32(hw->adapter, hw->flash_base, kFlashAddress, address);
        if (cycle == kCycleWrite) {
            const uint32_t data = size == 1 ? (write_data & 0xFF) : size == 2 ? (write_data & 0xFFFF) : write_data;
            pelk_write_flash_reg32(hw->adapter, hw->flash_base, kFlashData, data);
        }
        ret_val = pelk_flash_cycle_sov8lan(hw, kCycleTimeout);
        if (ret_val == PELK_SUCCESS) {
            if (read_data != nullptr) {
                const uint32_t data = pelk_read_flash_reg32(hw->adapter, hw->flash_base, kFlashData);
                *read_data = size == 1 ? (data & 0xFF) : size == 2 ? (data & 0xFFFF) : data;
            }
            return PELK_SUCCESS;
        }
        // With neither done nor error set the cycle may still be running, so another must not be
        // started on top of it. A cycle that ended in an error is tried again.
        const uint16_t status = ReadStatus(hw);
        if ((status & (kStatusError | kStatusDone)) == 0) {
            pelk_hw_dbg("%s: Timeout error - flash cycle did not complete.\n", func);
            return ret_val;
        }
    }
    return ret_val;
}

// For example 0x8A is valid (10b), while 0xCA (11b, still being written) and 0x0A (00b, retired)
// are not.
bool SignatureValid(uint8_t byte) { return (byte & kSignatureMask) == kSignatureValid; }

// The result is in words, like flash_bank_size; callers that need a byte offset double it.
uint32_t BankOffset(const pelk_hw* hw, uint32_t bank) { return bank == 1 ? hw->nvm.flash_bank_size : 0; }

// The valid bank, or bank 0 with the message when none is found.
uint32_t ValidBankOrFirst(pelk_hw* hw, const char* func) {
    // Any failure of the detection, a failed flash read included, leads to bank 0. Reads then come
    // from bank 0, and a commit copies from it into bank 1.
    uint32_t bank = 0;
    if (pelk_valid_nvm_bank_detect_sov8lan(hw, &bank) != PELK_SUCCESS) {
        pelk_hw_dbg("%s: Could not detect valid bank, assuming bank 0\n", func);
        bank = 0;
    }
    return bank;
}

// The offset is tested first, so size - offset cannot wrap, and the subtraction avoids an offset +
// words sum. With a size of 2048, offset 2047 allows one word and refuses two. A request for zero
// words is refused too.
bool NvmBoundsBad(const pelk_hw* hw, uint16_t offset, uint16_t words) {
    const uint32_t size = hw->nvm.word_size < PELK_SHADOW_RAM_WORDS ? hw->nvm.word_size : PELK_SHADOW_RAM_WORDS;
    return offset >= size || words > size - offset || words == 0;
}

// The readers' checks and set-up: false for a range outside the NVM, else
// the NVM is taken and *flash_offset is where `offset` lies in the valid bank.
bool BeginRead(pelk_hw* hw, const char* func, uint16_t offset, uint16_t words, uint32_t* flash_offset) {
    if (NvmBoundsBad(hw, offset, words)) {
        pelk_hw_dbg("%s: nvm parameter(s) out of bounds\n", func);
        pelk_hw_dbg("%s: NVM read error: %d\n", func, PELK_ERR_NVM_ACCESS);
        return false;
    }
    // The NVM is taken before the bank is looked up, because the detection may run flash cycles of
    // its own and the answer must hold until the read ends.
    hw->nvm.ops.acquire(hw);
    *flash_offset = offset + BankOffset(hw, ValidBankOrFirst(hw, func));
    return true;
}

// Call this only after BeginRead returned true, since it releases what BeginRead took. A refused
// range must return without coming here.
int32_t EndRead(pelk_hw* hw, const char* func, int32_t ret_val) {
    hw->nvm.ops.release(hw);
    if (ret_val != PELK_SUCCESS) pelk_hw_dbg("%s: NVM read error: %d\n", func, ret_val);
    return ret_val;
}

// Ends a failed commit: the shadow RAM keeps its words for the next try.
int32_t CommitFailed(pelk_hw* hw, const char* func, int32_t ret_val) {
    hw->nvm.ops.release(hw);
    pelk_hw_dbg("%s: NVM update error: %d\n", func, ret_val);
    return ret_val;
}

// After the whole new bank is written: the new bank becomes valid, then the
// old one loses its signature.
void CommitSucceeded(pelk_hw* hw) {
    // The words are dropped while the NVM is still held. After the release another caller could
    // add a write that the copy has not seen, and clearing then would lose it.
    ClearShadowRam(hw);
    hw->nvm.ops.release(hw);
    hw->nvm.ops.reload(hw);
    pelk_msec_delay(kCommitSettleMs);
}


// The copy of the types up to 24, a byte at a time: the valid bank merged
// with the shadow words. The new bank stays marked as being written (word
// 0x13 bits 15-14 = 11b) until the copy is whole.
int32_t CopyBankBytes(pelk_hw* hw, uint32_t old_offset, uint32_t new_offset) {
    const pelk_shadow_word* shadow = ShadowRam(hw);
    for (uint32_t i = 0; i < hw->nvm.word_size; ++i) {
        // A modified word needs no flash read; for any other the shadow value is replaced by the
        // word from the old bank.
        uint16_t data = shadow[i].value;
        if (!shadow[i].modified) {
            const int32_t ret_val = pelk_read_flash_word_sov8lan(hw, old_offset + i, &data);
            if (ret_val != PELK_SUCCESS) return ret_val;
        }
        // With both bits forced on, the signature reads 11b and SignatureValid refuses it, so a
        // copy cut short is not chosen as the valid bank.
        if (i == kSignatureWord) data |= kSignatureBeingWritten;
        pelk_usec_delay(kCommitByteWaitUs);
        // Offsets are in words here and in bytes for the write, low byte first: 0x1A86 puts 0x86
        // at the even address and 0x1A at the odd one.
        int32_t ret_val = pelk_retry_write_flash_byte_sov8lan(hw, 2 * (new_offset + i), static_cast<uint8_t>(data));
        if (ret_val != PELK_SUCCESS) return ret_val;
        pelk_usec_delay(kCommitByteWaitUs);
        ret_val = pelk_retry_write_flash_byte_sov8lan(hw, 2 * (new_offset + i) + 1, static_cast<uint8_t>(data >> 8));
        if (ret_val != PELK_SUCCESS) return ret_val;
    }
    return PELK_SUCCESS;
}

// Clearing bits needs no erase: signature 10b marks the new bank valid, and
// only then does the old bank's signature byte go to 0.
int32_t MoveSignatureBytes(pelk_hw* hw, uint32_t old_offset, uint32_t new_offset) {
    uint16_t signature = 0;
    int32_t ret_val = pelk_read_flash_word_sov8lan(hw, new_offset + kSignatureWord, &signature);
    if (ret_val != PELK_SUCCESS) return ret_val;
    // Dropping bit 14 turns 11b into 10b: a high byte of 0xDA becomes 0x9A. The low byte is
    // unchanged and is not written again.
    signature &= static_cast<uint16_t>(~kSignatureWrittenBit);
    ret_val = pelk_retry_write_flash_byte_sov8lan(hw, 2 * (new_offset + kSignatureWord) + 1,
                                                  static_cast<uint8_t>(signature >> 8));
    if (ret_val != PELK_SUCCESS) return ret_val;
    // The old bank is retired last, so at least one bank carries a valid signature at each moment.
    // Byte 0x27 is the high byte of word 0x13, as 2 * 0x13 + 1 = 0x27.
    return pelk_retry_write_flash_byte_sov8lan(hw, 2 * old_offset + kSignatureByte, 0);
}

// The same for types 25-27 in dwords: word 0x13 is the high half of pair 0x12.
int32_t CopyBankDwords(pelk_hw* hw, uint32_t old_offset, uint32_t new_offset) {
    const pelk_shadow_word* shadow = ShadowRam(hw);
    // The index stays even, so each dword holds word i in its low half and word i + 1 in its high
    // half.
    for (uint32_t i = 0; i + 1 < hw->nvm.word_size; i += 2) {
        uint32_t dword = 0;
        int32_t ret_val = pelk_read_flash_dword_sov8lan(hw, old_offset + i, &dword);
        if (ret_val != PELK_SUCCESS) return ret_val;
        // Each half is replaced on its own. If only word i + 1 is modified, to 0x1234, a flash
        // dword of 0xAAAABBBB becomes 0x1234BBBB.
        if (shadow[i].modified) dword = (dword & 0xFFFF0000u) | shadow[i].value;
        if (shadow[i + 1].modified) dword = (dword & 0x0000FFFFu) | (static_cast<uint32_t>(shadow[i + 1].value) << 16);
        // The shift puts the mark on word 0x13, the high half, and leaves word 0x12 alone.
        if (i == kSignatureDwordPair) dword |= static_cast<uint32_t>(kSignatureBeingWritten) << 16;
        pelk_usec_delay(kCommitByteWaitUs);
        ret_val = pelk_retry_write_flash_dword_sov8lan(hw, new_offset + i, dword);
        if (ret_val != PELK_SUCCESS) return ret_val;
    }
    return PELK_SUCCESS;
}

int32_t MoveSignatureDwords(pelk_hw* hw, uint32_t old_offset, uint32_t new_offset) {
    uint32_t dword = 0;
    int32_t ret_val = pelk_read_flash_dword_sov8lan(hw, new_offset + kSignatureDwordPair, &dword);
    if (ret_val != PELK_SUCCESS) return ret_val;
    // Bit 14 of word 0x13 is bit 30 of the dword. Clearing it makes the new bank valid, and this
    // must succeed before the old bank is touched.
    ret_val = pelk_retry_write_flash_dword_sov8lan(hw, new_offset + kSignatureDwordPair,
                                                   dword & ~(static_cast<uint32_t>(kSignatureWrittenBit) << 16));
    if (ret_val != PELK_SUCCESS) return ret_val;
    // The old dword is read first so that word 0x12 and the low byte of word 0x13 go back
    // unchanged; only the signature's byte, bits 24-31, is cleared.
    ret_val = pelk_read_flash_dword_sov8lan(hw, old_offset + kSignatureDwordPair, &dword);
    if (ret_val != PELK_SUCCESS) return ret_val;
    return pelk_retry_write_flash_dword_sov8lan(hw, old_offset + kSignatureDwordPair, dword & 0x00FFFFFFu);
}

// Both commits: the checksum into the shadow RAM; for a flash written by
// software the bank that is not valid erased, the copy, the signature moved.
// A failure leaves the old bank valid and the shadow RAM as it was.
int32_t RunCommit(pelk_hw* hw, const char* func, int32_t (*copy)(pelk_hw*, uint32_t, uint32_t),
                  int32_t (*move_signature)(pelk_hw*, uint32_t, uint32_t)) {
    // The checksum has to be settled before the copy, since the copy takes its words from the
    // shadow RAM.
    int32_t ret_val = pelk_update_nvm_checksum_generic(hw);
    if (ret_val != PELK_SUCCESS) {
        pelk_hw_dbg("%s: NVM update error: %d\n", func, ret_val);
        return ret_val;
    }
    // For any other NVM type no bank is erased or written here, and the shadow words stay where
    // they are.
    if (hw->nvm.type != pelk_nvm_flash_sw) return PELK_SUCCESS;

    hw->nvm.ops.acquire(hw);
    // The valid bank is looked up again on each commit, because each successful one moves the
    // image to the other bank.
    const uint32_t old_bank = ValidBankOrFirst(hw, func);
    const uint32_t old_offset = BankOffset(hw, old_bank);
    const uint32_t new_offset = BankOffset(hw, old_bank == 0 ? 1 : 0);
    // Programming can only clear bits, so the target bank must be erased before the copy. The
    // valid bank is not touched until the signature moves.
    ret_val = pelk_erase_flash_bank_sov8lan(hw, old_bank == 0 ? 1 : 0);
    if (ret_val != PELK_SUCCESS) return CommitFailed(hw, func, ret_val);
    ret_val = copy(hw, old_offset, new_offset);
    if (ret_val != PELK_SUCCESS) {
        pelk_hw_dbg("%s: Flash commit failed.\n", func);
        return CommitFailed(hw, func, ret_val);
    }
    // This comes only after a complete copy: from here on the new bank can be chosen for reads.
    ret_val = move_signature(hw, old_offset, new_offset);
    if (ret_val != PELK_SUCCESS) return CommitFailed(hw, func, ret_val);
    CommitSucceeded(hw);
    return PELK_SUCCESS;
}

}  // namespace

extern "C" {

int32_t pelk_init_nvm_params_sov8lan(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    hw->nvm.type = pelk_nvm_flash_sw;
    if (!DwordController(hw)) {
        // Only the types up to 24 need flash registers mapped by the caller; for the later ones
        // flash_base is set below from the register window.
        if (hw->flash_base == nullptr) {
            pelk_hw_dbg("%s: ERROR: Flash registers not mapped\n", __func__);
            return PELK_ERR_SETUP;
        }
        // For a region of 0x00020001 the first sector is 1 and the last 2: the base address is
        // 4096, and the 8192 bytes make two banks of 4096 bytes, or 2048 words each.
        const uint32_t region = pelk_read_flash_reg32(hw->adapter, hw->flash_base, kFlashRegion);
        const uint32_t base_sector = region & kSectorMask;
        const uint32_t last_sector = (region >> kLastSectorShift) & kSectorMask;
        hw->nvm.flash_base_addr = base_sector * kSectorBytes;
        // The region holds both banks; the bank size is in words.
        hw->nvm.flash_bank_size = (last_sector + 1 - base_sector) * kSectorBytes / 4;
    } else {
        hw->nvm.flash_base_addr = 0;
        // A field value of 15 gives (15 + 1) * 1024 = 16384 words for one bank.
        hw->nvm.flash_bank_size = (((pelk_read_reg(hw, kMacFlashBankSize) >> 1) & 0x1F) + 1) * 1024;
        hw->flash_base = hw->register_base + kMacFlashRegisters;
    }
    hw->nvm.word_size = PELK_SHADOW_RAM_WORDS;
    ClearShadowRam(hw);
    pelk_mutex_init(hw);
    pelk_mutex_init(hw);

    pelk_nvm_operations* nvm = &hw->nvm.ops;
    nvm->acquire = pelk_acquire_nvm_sov8lan;
    nvm->release = pelk_release_nvm_sov8lan;
    // Read and update must suit the controller's access width, so they are chosen as a pair. The
    // write method is shared, as it touches only the shadow RAM.
    if (DwordController(hw)) {
        nvm->read = pelk_read_nvm_hby;
        nvm->update = pelk_update_nvm_checksum_hby;
    } else {
        nvm->read = pelk_read_nvm_sov8lan;
        nvm->update = pelk_update_nvm_checksum_sov8lan;
    }
    nvm->write = pelk_write_nvm_sov8lan;
    nvm->validate = pelk_validate_nvm_checksum_sov8lan;
    nvm->valid_led_default = pelk_valid_led_default_sov8lan;
    return PELK_SUCCESS;
}

// The answer is success in every case, and the callers here drop it. If taking the NVM could fail,
// BeginRead, RunCommit and pelk_write_nvm_sov8lan would have to check it.
int32_t pelk_acquire_nvm_sov8lan(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_mutex_acquire(hw);
    return PELK_SUCCESS;
}

void pelk_release_nvm_sov8lan(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_mutex_release(hw);
}

// Prepares the controller for one cycle: old errors acknowledged, no cycle running, done cleared.
// Without the last step pelk_flash_cycle_sov8lan would see a leftover done bit and return before
// its own cycle had ended.
int32_t pelk_flash_cycle_init_sov8lan(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    uint16_t status = ReadStatus(hw);
    if ((status & kStatusDescriptorValid) == 0) {
        pelk_hw_dbg("%s: Flash descriptor invalid.  SW Sequencing must be used.\n", __func__);
        return PELK_ERR_NVM_ACCESS;
    }
    // Acknowledge an error an earlier cycle left behind.
    status |= kStatusError | kStatusError2;
    WriteStatus(hw, status);
    if ((status & kStatusInProgress) == 0) {
        WriteStatus(hw, static_cast<uint16_t>(status | kStatusDone));
        return PELK_SUCCESS;
    }
    // Another cycle is still running; it is left to finish, with up to 10,000,000 polls 1 us
    // apart, before done is cleared.
    for (uint32_t i = 0; i < kCycleInitPolls; ++i) {
        status = ReadStatus(hw);
        if ((status & kStatusInProgress) == 0) {
            WriteStatus(hw, static_cast<uint16_t>(status | kStatusDone));
            return PELK_SUCCESS;
        }
        pelk_usec_delay(1);
    }
    pelk_hw_dbg("%s: Flash controller busy, cannot get access\n", __func__);
    return PELK_ERR_NVM_ACCESS;
}

// Starts the cycle already set up in control, address and data, and polls for its end. The caller
// must have run pelk_flash_cycle_init_sov8lan first.
int32_t pelk_flash_cycle_sov8lan(pelk_hw* hw, uint32_t timeout) {
    PELK_DEBUG_FUNC();
    const bool dword = DwordController(hw);
    WriteControl(hw, dword, static_cast<uint16_t>(ReadControl(hw, dword) | kControlGo));
    uint16_t status = 0;
    uint32_t polls = 0;
    do {
        status = ReadStatus(hw);
        if ((status & kStatusDone) != 0) break;
        pelk_usec_delay(1);
    } while (polls++ < timeout);
    // Done alone is not enough, as a cycle can end with the error bit set. Both that case and a
    // timeout give the same code, so callers read the status again to tell them apart.
    return (status & kStatusDone) != 0 && (status & kStatusError) == 0 ? PELK_SUCCESS : PELK_ERR_NVM_ACCESS;
}

// Reads one or two bytes at a byte offset, using 16-bit control access. On failure *data is left
// as it was.
int32_t pelk_read_flash_data_sov8lan(pelk_hw* hw, uint32_t offset, uint8_t size, uint16_t* data) {
    PELK_DEBUG_FUNC();
    if (size < 1 || size > 2 || offset > kFlashOffsetMask) return PELK_ERR_NVM_ACCESS;
    uint32_t value = 0;
    const int32_t ret_val = RunDataCycle(hw, __func__, offset, size, kCycleRead, false, 0, &value);
    if (ret_val == PELK_SUCCESS) *data = static_cast<uint16_t>(value);
    return ret_val;
}

// Four-byte reads exist only for the types from 25 on; earlier ones are refused before any
// register is touched.
int32_t pelk_read_flash_data32_sov8lan(pelk_hw* hw, uint32_t offset, uint32_t* data) {
    PELK_DEBUG_FUNC();
    if (offset > kFlashOffsetMask || !DwordController(hw)) return PELK_ERR_NVM_ACCESS;
    return RunDataCycle(hw, __func__, offset, 4, kCycleRead, true, 0, data);
}

int32_t pelk_write_flash_data_sov8lan(pelk_hw* hw, uint32_t offset, uint8_t size, uint16_t data) {
    PELK_DEBUG_FUNC();
    const bool dword = DwordController(hw);
    if (dword ? size != 4 : (size < 1 || size > 2)) return PELK_ERR_NVM_ACCESS;
    if (offset > kFlashOffsetMask) return PELK_ERR_NVM_ACCESS;
    return RunDataCycle(hw, __func__, offset, size, kCycleWrite, dword, data, nullptr);
}

int32_t pelk_write_flash_data32_sov8lan(pelk_hw* hw, uint32_t offset, uint32_t data) {
    PELK_DEBUG_FUNC();
    const bool dword = DwordController(hw);
    if (dword && offset > kFlashOffsetMask) return PELK_ERR_NVM_ACCESS;
    return RunDataCycle(hw, __func__, offset, 4, kCycleWrite, dword, data, nullptr);
}

// The offset is in bytes here, while the word and dword readers below take it in words and double
// it.
int32_t pelk_read_flash_byte_sov8lan(pelk_hw* hw, uint32_t offset, uint8_t* data) {
    if (DwordController(hw)) return PELK_ERR_NVM_ACCESS;
    uint16_t word = 0;
    const int32_t ret_val = pelk_read_flash_data_sov8lan(hw, offset, 1, &word);
    if (ret_val == PELK_SUCCESS) *data = static_cast<uint8_t>(word);
    return ret_val;
}

int32_t pelk_read_flash_word_sov8lan(pelk_hw* hw, uint32_t offset, uint16_t* data) {
    PELK_DEBUG_FUNC();
    if (data == nullptr) return PELK_ERR_NVM_ACCESS;
    return pelk_read_flash_data_sov8lan(hw, offset * 2, 2, data);
}

int32_t pelk_read_flash_dword_sov8lan(pelk_hw* hw, uint32_t offset, uint32_t* data) {
    PELK_DEBUG_FUNC();
    if (data == nullptr) return PELK_ERR_NVM_ACCESS;
    return pelk_read_flash_data32_sov8lan(hw, offset * 2, data);
}

// The types from 25 on get an error from this, as pelk_write_flash_data_sov8lan refuses a size of
// 1 for them.
int32_t pelk_write_flash_byte_sov8lan(pelk_hw* hw, uint32_t offset, uint8_t data) {
    PELK_DEBUG_FUNC();
    return pelk_write_flash_data_sov8lan(hw, offset, 1, data);
}

int32_t pelk_write_flash_word_sov8lan(pelk_hw* hw, uint32_t offset, uint16_t data) {
    PELK_DEBUG_FUNC();
    return pelk_write_flash_data_sov8lan(hw, offset * 2, 2, data);
}

// The offset is in bytes. One first try and up to 100 retries, each of which may run 11 cycles,
// make at most 1111 cycles for a byte.
int32_t pelk_retry_write_flash_byte_sov8lan(pelk_hw* hw, uint32_t offset, uint8_t byte) {
    PELK_DEBUG_FUNC();
    int32_t ret_val = pelk_write_flash_byte_sov8lan(hw, offset, byte);
    for (uint32_t retry = 0; ret_val != PELK_SUCCESS && retry < kWriteRetries; ++retry) {
        pelk_hw_dbg("%s: Retrying Byte %2.2X at offset %u\n", __func__, byte, offset);
        pelk_usec_delay(kWriteRetryWaitUs);
        ret_val = pelk_write_flash_byte_sov8lan(hw, offset, byte);
    }
    return ret_val == PELK_SUCCESS ? PELK_SUCCESS : PELK_ERR_NVM_ACCESS;
}

// Unlike the byte version this takes the offset in words: pair 0x12 is written at byte 0x24. The
// messages print the byte offset.
int32_t pelk_retry_write_flash_dword_sov8lan(pelk_hw* hw, uint32_t offset, uint32_t dword) {
    PELK_DEBUG_FUNC();
    const uint32_t byte_offset = offset * 2;
    int32_t ret_val = pelk_write_flash_data32_sov8lan(hw, byte_offset, dword);
    for (uint32_t retry = 0; ret_val != PELK_SUCCESS && retry < kWriteRetries; ++retry) {
        pelk_hw_dbg("%s: Retrying Byte %8.8X at offset %u\n", __func__, dword, byte_offset);
        pelk_usec_delay(kWriteRetryWaitUs);
        ret_val = pelk_write_flash_data32_sov8lan(hw, byte_offset, dword);
    }
    return ret_val == PELK_SUCCESS ? PELK_SUCCESS : PELK_ERR_NVM_ACCESS;
}

// An erase whose cycles keep failing answers the failure: programming a bank
// that is not erased would leave it holding neither image.
int32_t pelk_erase_flash_bank_sov8lan(pelk_hw* hw, uint32_t bank) {
    PELK_DEBUG_FUNC();
    const uint32_t bank_bytes = 2 * hw->nvm.flash_bank_size;
    // The erase size is read from the controller on each call, because it decides both the step
    // between addresses and the number of cycles.
    const uint16_t code = (ReadStatus(hw) >> kStatusEraseSizeShift) & kStatusEraseSizeMask;
    uint32_t cycle_bytes = 256;
    uint32_t cycles = 1;
    switch (code) {
        case 1:
            cycle_bytes = 4 * 1024;
            break;
        case 2:
            cycle_bytes = 8 * 1024;
            break;
        case 3:
            cycle_bytes = 64 * 1024;
            break;
        default:
            // Code 0 means 256 bytes per cycle, so a bank of 4096 bytes takes 16 cycles.
            cycles = bank_bytes / cycle_bytes;
            break;
    }
    if (cycles == 0) return PELK_SUCCESS;
    // The erase does not go through RunDataCycle, so the region's base address is added here. The
    // bank size is in words, hence the doubled bank_bytes.
    const uint32_t start = hw->nvm.flash_base_addr + (bank == 1 ? bank_bytes : 0);
    const bool dword = DwordController(hw);
    // Counted over the whole bank and not reset for each block: nine failed cycles are tolerated
    // in all, and the tenth ends the erase.
    uint32_t failures = 0;
    for (uint32_t j = 0; j < cycles; ++j) {
        for (;;) {
            int32_t ret_val = pelk_flash_cycle_init_sov8lan(hw);
            if (ret_val != PELK_SUCCESS) return ret_val;
            const uint16_t control = ReadControl(hw, dword);
            WriteControl(hw, dword,
                         static_cast<uint16_t>((control & ~kControlCycleMask) | (kCycleErase << kControlCycleShift)));
            pelk_write_flash_reg32(hw->adapter, hw->flash_base, kFlashAddress, start + j * cycle_bytes);
            ret_val = pelk_flash_cycle_sov8lan(hw, kCycleTimeout);
            if (ret_val == PELK_SUCCESS) break;
            // The cycle neither finished nor failed, so it may still be running and is not
            // repeated.
            if ((ReadStatus(hw) & (kStatusError | kStatusDone)) == 0) return ret_val;
            if (++failures > kEraseRetries) {
                pelk_hw_dbg("%s: Flash erase failed at offset %u\n", __func__, start + j * cycle_bytes);
                return PELK_ERR_NVM_ACCESS;
            }
        }
    }
    return PELK_SUCCESS;
}

int32_t pelk_valid_nvm_bank_detect_sov8lan(pelk_hw* hw, uint32_t* bank) {
    PELK_DEBUG_FUNC();
    // These two types can report the valid bank in a register, which saves the flash reads. When
    // its valid bits are not both set, the signatures decide as for the other types.
    if (hw->mac.type == pelk_sov8lan || hw->mac.type == pelk_sov9lan) {
        const uint32_t eec = pelk_read_reg(hw, PELK_EECD);
        if ((eec & kEecBankSignatureValid) == kEecBankSignatureValid) {
            *bank = (eec & kEecBank1Valid) != 0 ? 1 : 0;
            return PELK_SUCCESS;
        }
        pelk_hw_dbg("%s: Unable to determine valid NVM bank via EEC - reading flash signature\n", __func__);
    }
    *bank = 0;
    // The first valid signature wins, so bank 0 is taken if both banks carry one. A failed read
    // ends the search without a look at the other bank.
    for (uint32_t candidate = 0; candidate < 2; ++candidate) {
        uint8_t signature = 0;
        int32_t ret_val = PELK_SUCCESS;
        if (DwordController(hw)) {
            uint32_t dword = 0;
            // The read starts at word 0x13 itself, not at pair 0x12 as in the commit, so the
            // signature's byte is bits 8-15 of the result.
            ret_val = pelk_read_flash_dword_sov8lan(hw, BankOffset(hw, candidate) + kSignatureWord, &dword);
            signature = static_cast<uint8_t>(dword >> 8);
        } else {
            ret_val = pelk_read_flash_byte_sov8lan(hw, 2 * BankOffset(hw, candidate) + kSignatureByte, &signature);
        }
        if (ret_val != PELK_SUCCESS) return ret_val;
        if (SignatureValid(signature)) {
            *bank = candidate;
            return PELK_SUCCESS;
        }
    }
    pelk_hw_dbg("%s: ERROR: No valid NVM bank present\n", __func__);
    return PELK_ERR_NVM_ACCESS;
}

int32_t pelk_read_nvm_sov8lan(pelk_hw* hw, uint16_t offset, uint16_t words, uint16_t* data) {
    PELK_DEBUG_FUNC();
    uint32_t flash_offset = 0;
    if (!BeginRead(hw, __func__, offset, words, &flash_offset)) return PELK_ERR_NVM_ACCESS;
    const pelk_shadow_word* shadow = ShadowRam(hw);
    int32_t ret_val = PELK_SUCCESS;
    for (uint32_t i = 0; i < words; ++i) {
        // A word written but not yet committed is answered from the shadow RAM, so a caller reads
        // back its own writes at once.
        if (shadow[offset + i].modified) {
            data[i] = shadow[offset + i].value;
            continue;
        }
        uint16_t word = 0;
        ret_val = pelk_read_flash_word_sov8lan(hw, flash_offset + i, &word);
        // The words already stored in data stay there, but the caller gets the error and cannot
        // rely on the rest.
        if (ret_val != PELK_SUCCESS) break;
        data[i] = word;
    }
    return EndRead(hw, __func__, ret_val);
}

// The late parts read the flash in aligned dwords: words go in pairs, a
// single word left at the end comes from the proper half of its dword.
int32_t pelk_read_nvm_hby(pelk_hw* hw, uint16_t offset, uint16_t words, uint16_t* data) {
    PELK_DEBUG_FUNC();
    uint32_t flash_offset = 0;
    if (!BeginRead(hw, __func__, offset, words, &flash_offset)) return PELK_ERR_NVM_ACCESS;
    const pelk_shadow_word* shadow = ShadowRam(hw);
    int32_t ret_val = PELK_SUCCESS;
    for (uint32_t i = 0; i < words; i += 2) {
        const pelk_shadow_word& first = shadow[offset + i];
        uint32_t dword = 0;
        if (words - i == 1) {
            if (first.modified) {
                data[i] = first.value;
                continue;
            }
            const uint32_t word_offset = flash_offset + i;
            // Word 0x13 of bank 0 is odd, so the dword at 0x12 is read and its high half taken;
            // word 0x12 would be the low half of the same dword.
            ret_val = pelk_read_flash_dword_sov8lan(hw, word_offset & ~1u, &dword);
            if (ret_val != PELK_SUCCESS) break;
            data[i] = static_cast<uint16_t>((word_offset & 1) == 0 ? dword : dword >> 16);
            continue;
        }
        const pelk_shadow_word& second = shadow[offset + i + 1];
        // The flash is read only if at least one word of the pair is not in the shadow RAM.
        if (first.modified && second.modified) {
            data[i] = first.value;
            data[i + 1] = second.value;
            continue;
        }
        ret_val = pelk_read_flash_dword_sov8lan(hw, flash_offset + i, &dword);
        if (ret_val != PELK_SUCCESS) break;
        data[i] = first.modified ? first.value : static_cast<uint16_t>(dword);
        data[i + 1] = second.modified ? second.value : static_cast<uint16_t>(dword >> 16);
    }
    return EndRead(hw, __func__, ret_val);
}

// Nothing reaches the flash here. The words wait in the shadow RAM until the update method commits
// them, and are lost if it is cleared before that.
int32_t pelk_write_nvm_sov8lan(pelk_hw* hw, uint16_t offset, uint16_t words, uint16_t* data) {
    PELK_DEBUG_FUNC();
    if (NvmBoundsBad(hw, offset, words)) {
        pelk_hw_dbg("%s: nvm parameter(s) out of bounds\n", __func__);
        return PELK_ERR_NVM_ACCESS;
    }
    hw->nvm.ops.acquire(hw);
    pelk_shadow_word* shadow = ShadowRam(hw);
    for (uint32_t i = 0; i < words; ++i) shadow[offset + i] = {data[i], true};
    hw->nvm.ops.release(hw);
    return PELK_SUCCESS;
}

int32_t pelk_update_nvm_checksum_sov8lan(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    return RunCommit(hw, __func__, CopyBankBytes, MoveSignatureBytes);
}

int32_t pelk_update_nvm_checksum_hby(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    return RunCommit(hw, __func__, CopyBankDwords, MoveSignatureDwords);
}

// This check can write: if the NVM's checksum-valid bit is clear, it sets the bit and commits,
// which for software-written flash erases and programs a bank. The checksum itself is compared
// only afterwards.
int32_t pelk_validate_nvm_checksum_sov8lan(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    const bool late = hw->mac.type >= pelk_hob_hbx;
    const uint16_t word = late ? kChecksumValidWordLate : kChecksumValidWord;
    const uint16_t mask = late ? kChecksumValidMaskLate : kChecksumValidMask;
    uint16_t data = 0;
    // Read, write and update each take and release the NVM themselves, so it is not held across
    // the three steps.
    int32_t ret_val = hw->nvm.ops.read(hw, word, 1, &data);
    if (ret_val != PELK_SUCCESS) return ret_val;
    if ((data & mask) == 0) {
        data |= mask;
        ret_val = hw->nvm.ops.write(hw, word, 1, &data);
        if (ret_val != PELK_SUCCESS) return ret_val;
        ret_val = hw->nvm.ops.update(hw);
        if (ret_val != PELK_SUCCESS) return ret_val;
    }
    return pelk_validate_nvm_checksum_generic(hw);
}

int32_t pelk_valid_led_default_sov8lan(pelk_hw* hw, uint16_t* data) {
    PELK_DEBUG_FUNC();
    const int32_t ret_val = hw->nvm.ops.read(hw, NVM_ID_LED_SETTINGS, 1, data);
    // A failed read and the blank values 0x0000 and 0xFFFF are all replaced by the default, so the
    // caller gets a usable setting and success in each case.
    if (ret_val != PELK_SUCCESS || *data == 0x0000 || *data == 0xFFFF) *data = kLedDefault;
    return PELK_SUCCESS;
}

}  // extern "C"
