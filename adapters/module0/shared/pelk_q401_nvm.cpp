// The NVM of the Q401 class (types 33 and 34; type 35 has a twin set with
// the same behaviour and a few differently worded messages).
#include "pelk_common.h"
#include "pelk_mac.h"
#include "pelk_manage.h"
#include "pelk_nvm.h"
#include "pelk_osdep.h"
#include "pelk_parts_q315.h"
#include "pelk_phy.h"
#include "pelk_setup.h"
#include "pelk_type.h"

namespace {

// Gives the Q401 and Q406 classes their NVM operations, over shadow RAM backed by a flash or over
// the one-time-programmable iNVM. InitTwinNvmParams picks the set once, from the flash check.
// Shadow RAM transfers hold a software/firmware resource bit, which is itself changed only under
// the hardware semaphore; writes alter the shadow RAM alone until a checksum update copies it to
// the flash. iNVM reads search the records and fall back on defaults or device identifiers. Shared
// helpers do the work, and a TwinPart argument or an operations table leads them back to the right
// class's entry points.
constexpr uint32_t kSwFwSync = 0x05B5C;
constexpr uint32_t kShadowRamWrite = 0x12018;
constexpr uint32_t kInvmData = 0x12120;
constexpr uint32_t kInvmDwords = 64;

constexpr uint32_t kEecdFlashUpdate = 0x00800000;
constexpr uint32_t kEecdFlashUpdateDone = 0x04000000;

constexpr uint16_t kSwFwSyncNvm = 0x0001;
using pelk_shared::kSwFwSyncAttempts;
constexpr uint32_t kSwFwSyncWaitMs = 5;
constexpr uint32_t kSemaphoreWaitUs = 50;
constexpr int32_t kSwFwSyncTimeout = -13;
// Positive, unlike the timeout code above, so callers have to compare with PELK_SUCCESS rather
// than test for a negative value.
constexpr int32_t kNvmResourceNotObtained = 13;

constexpr uint16_t kChunkWords = 512;
constexpr uint32_t kShadowWritePolls = 100000;
constexpr uint32_t kQ401FlashUpdatePolls = 20000;
constexpr uint32_t kPollWaitUs = 5;

// iNVM records.
constexpr uint32_t kRecordTypeMask = 0x7;
// Records are told apart by their low three bits. A word record also carries its address in bits 9
// to 15 and its data in bits 16 to 31.
constexpr uint32_t kRecordEnd = 0;
constexpr uint32_t kRecordWord = 1;
constexpr uint32_t kRecordCsr = 2;
constexpr uint32_t kRecordKey = 4;
// Lengths include the header dword, so that a search can step over the payload without taking it
// for a record.
constexpr uint32_t kCsrRecordDwords = 2;
constexpr uint32_t kKeyRecordDwords = 9;
constexpr uint32_t kWordAddressShift = 9;
constexpr uint32_t kWordAddressMask = 0x7F;
constexpr uint32_t kWordDataShift = 16;

// NVM words a flash-less part answers without a record, or from its
// identifiers.
constexpr uint16_t kWordSubsystemDevice = 0x0B;
constexpr uint16_t kWordSubsystemVendor = 0x0C;
constexpr uint16_t kWordDevice = 0x0D;
constexpr uint16_t kWordVendor = 0x0E;

// The value is used only when the iNVM has no record for the word, so a programmed record
// overrides it.
struct InvmDefault {
    uint16_t word;
    uint16_t value;
};
constexpr InvmDefault kInvmDefaults[] = {
    {NVM_ID_LED_SETTINGS, 0xFFFF},
    {NVM_INIT_CONTROL2_REG, 0x7243},
    {0x13, 0x00C1},
    {0x1C, 0x0184},
    {0x1F, 0x200C},
};
static_assert(sizeof(kInvmDefaults) / sizeof(kInvmDefaults[0]) == 5, "five words with a default");

// The LED default of the class: a reserved or unreadable word 4 gives these.
constexpr uint16_t kLedDefaultSerdes = 0x0118;
constexpr uint16_t kLedDefaultCopper = 0x0819;

// The two sets differ only in how some of their messages are worded.
enum class TwinPart { kQ401, kQ406 };

int32_t PollSemaphoreFree(pelk_hw* hw, uint32_t tries) {
    for (uint32_t i = 0; i < tries; ++i) {
        // Nothing is written to take SMBI: a read that finds the bit clear counts as having
        // obtained it. This is why the caller must release the semaphore if a later step fails.
        if ((pelk_read_reg(hw, PELK_SWSM) & PELK_SWSM_SMBI) == 0) return PELK_SUCCESS;
        pelk_usec_delay(kSemaphoreWaitUs);
    }
    return PELK_ERR_NVM_ACCESS;
}

void LogSmbiSet(TwinPart twin, const char* name) {
    if (twin == TwinPart::kQ401) {
        pelk_hw_dbg("%s: Driver can't access device - SMBI bit is set.\n", name);
    } else {
        pelk_hw_dbg("%s: Driver can't access device -\n", name);
        pelk_hw_dbg("%s: SMBI bit is set.\n", name);
    }
}

// SMBI, then SWESMBI. An SMBI bit left set by an agent that is gone is forced
// free once per initialisation.
int32_t GetHwSemaphore(pelk_hw* hw, TwinPart twin, const char* name) {
    // The number of polls grows with the NVM size, and the added one guarantees at least one try.
    // With 1024 words there are 1025 polls 50 us apart, about 51 ms for each stage.
    const uint32_t tries = static_cast<uint32_t>(hw->nvm.word_size) + 1;
    if (PollSemaphoreFree(hw, tries) != PELK_SUCCESS) {
        if (!hw->family.q315.smbi_clear_once) {
            LogSmbiSet(twin, name);
            return PELK_ERR_NVM_ACCESS;
        }
        // The flag is cleared before the forced release, so a second stuck semaphore is reported
        // as an error instead of being broken again.
        hw->family.q315.smbi_clear_once = false;
        pelk_put_hw_semaphore_generic(hw);
        if (PollSemaphoreFree(hw, tries) != PELK_SUCCESS) {
            LogSmbiSet(twin, name);
            return PELK_ERR_NVM_ACCESS;
        }
    }
    for (uint32_t i = 0; i < tries; ++i) {
        const uint32_t swsm = pelk_read_reg(hw, PELK_SWSM);
        // The write is only a request. The bit is owned once it reads back as set, so the
        // read-back must not be dropped.
        pelk_write_reg(hw, PELK_SWSM, swsm | PELK_SWSM_SWESMBI);
        if ((pelk_read_reg(hw, PELK_SWSM) & PELK_SWSM_SWESMBI) != 0) return PELK_SUCCESS;
        pelk_usec_delay(kSemaphoreWaitUs);
    }
    // SMBI was obtained in the first stage and has to be given back, or the next acquire would
    // find it set.
    pelk_put_hw_semaphore_generic(hw);
    pelk_hw_dbg("%s: Driver can't access the NVM\n", name);
    return PELK_ERR_NVM_ACCESS;
}

int32_t AcquireSwFwSync(pelk_hw* hw, uint16_t mask, TwinPart twin, const char* name) {
    const uint32_t swmask = mask;
    // Software owns the low half of the register and firmware the high half. For the NVM mask
    // 0x0001 the bits tested are 0x00000001 and 0x00010000, and either one means the resource is
    // busy.
    const uint32_t fwmask = static_cast<uint32_t>(mask) << 16;
    for (uint32_t attempt = 0; attempt < kSwFwSyncAttempts; ++attempt) {
        if (twin == TwinPart::kQ401 ? pelk_get_hw_semaphore_q401(hw) != PELK_SUCCESS
                                : pelk_get_hw_semaphore_q406(hw) != PELK_SUCCESS) {
            // A semaphore failure ends the acquire at once; only a busy resource bit leads to
            // another attempt.
            return kSwFwSyncTimeout;
        }
        const uint32_t swfw_sync = pelk_read_reg(hw, kSwFwSync);
        if ((swfw_sync & (swmask | fwmask)) == 0) {
            // The semaphore covers just this test and set. From here on the software bit alone
            // marks ownership, and the release function has to clear it.
            pelk_write_reg(hw, kSwFwSync, swfw_sync | swmask);
            pelk_put_hw_semaphore_generic(hw);
            return PELK_SUCCESS;
        }
        // The semaphore is dropped before waiting, because the current owner needs it to clear its
        // own bit.
        pelk_put_hw_semaphore_generic(hw);
        pelk_msec_delay(kSwFwSyncWaitMs);
    }
    pelk_hw_dbg("%s: Driver can't access resource, SW_FW_SYNC timeout.\n", name);
    return kSwFwSyncTimeout;
}

// The release must not leave the bit set, so it waits for the hardware
// semaphore as long as an acquire would, and longer than anyone holds it
// legitimately; past that the bit is left to the firmware's recovery.
void ReleaseSwFwSync(pelk_hw* hw, uint16_t mask, TwinPart twin, const char* name) {
    for (uint32_t attempt = 0; attempt < kSwFwSyncAttempts; ++attempt) {
        const int32_t ret_val =
            twin == TwinPart::kQ401 ? pelk_get_hw_semaphore_q401(hw) : pelk_get_hw_semaphore_q406(hw);
        if (ret_val == PELK_SUCCESS) {
            const uint32_t swfw_sync = pelk_read_reg(hw, kSwFwSync);
            // Only the software bits in mask are cleared; the firmware's half and other resources
            // keep their state. The register is read again under the semaphore because it may have
            // changed since the acquire.
            pelk_write_reg(hw, kSwFwSync, swfw_sync & ~static_cast<uint32_t>(mask));
            pelk_put_hw_semaphore_generic(hw);
            return;
        }
        pelk_msec_delay(kSwFwSyncWaitMs);
    }
    pelk_hw_dbg("%s: Driver can't release resource, hardware semaphore timeout.\n", name);
}

int32_t AcquireNvm(pelk_hw* hw, TwinPart twin) {
    return twin == TwinPart::kQ401 ? pelk_acquire_swfw_sync_q401(hw, kSwFwSyncNvm)
                               : pelk_acquire_swfw_sync_q406(hw, kSwFwSyncNvm);
}

void ReleaseNvm(pelk_hw* hw, TwinPart twin) {
    if (twin == TwinPart::kQ401) {
        pelk_release_swfw_sync_q401(hw, kSwFwSyncNvm);
    } else {
        pelk_release_swfw_sync_q406(hw, kSwFwSyncNvm);
    }
}

uint16_t ChunkLength(uint16_t words, uint32_t done) {
    // The subtraction is unsigned, so done must not exceed words. A transfer of 1200 words runs in
    // chunks of 512, 512 and 176.
    const uint32_t left = words - done;
    return static_cast<uint16_t>(left < kChunkWords ? left : kChunkWords);
}

// The resource is held for one chunk at a time, so that the firmware is not
// kept from the NVM during a long transfer.
int32_t ReadShadowRam(pelk_hw* hw, uint16_t offset, uint16_t words, uint16_t* data, TwinPart twin) {
    // Zero words succeed without taking the resource. When a later chunk fails, the earlier ones
    // are already in the caller's buffer.
    for (uint32_t done = 0; done < words; done += kChunkWords) {
        if (AcquireNvm(hw, twin) != PELK_SUCCESS) return kNvmResourceNotObtained;
        const int32_t ret_val =
            pelk_read_nvm_eerd(hw, static_cast<uint16_t>(offset + done), ChunkLength(words, done), data + done);
        // Released before the result is looked at, so a failed read does not leave the resource
        // bit set.
        ReleaseNvm(hw, twin);
        if (ret_val != PELK_SUCCESS) return ret_val;
    }
    return PELK_SUCCESS;
}

// One word after the other, each waited for. A word whose write never
// completes ends the transfer with a failure: the shadow RAM no longer holds
// what the caller asked for.
int32_t WriteShadowRamWords(pelk_hw* hw, uint16_t offset, uint16_t words, const uint16_t* data, const char* name) {
    // The order of the tests matters: once offset is known to be below word_size, the subtraction
    // cannot go negative. With 1024 words and offset 1020, at most four words are accepted. The
    // resource is not taken here, so the caller must hold it.
    if (offset >= hw->nvm.word_size || words > hw->nvm.word_size - offset || words == 0) {
        pelk_hw_dbg("%s: nvm parameter(s) out of bounds\n", name);
        return PELK_ERR_NVM_ACCESS;
    }
    for (uint32_t i = 0; i < words; ++i) {
        // Data, word address and start bit go out in a single register write, so each word is one
        // complete command.
        const uint32_t srwr = (static_cast<uint32_t>(data[i]) << PELK_NVM_RW_REG_DATA) |
                              ((offset + i) << PELK_NVM_RW_ADDR_SHIFT) | PELK_NVM_RW_REG_START;
        pelk_write_reg(hw, kShadowRamWrite, srwr);
        bool done = false;
        // A word gets up to 100000 polls 5 us apart, about half a second. Words written before a
        // timeout stay in the shadow RAM.
        for (uint32_t poll = 0; poll < kShadowWritePolls; ++poll) {
            if ((pelk_read_reg(hw, kShadowRamWrite) & PELK_NVM_RW_REG_DONE) != 0) {
                done = true;
                break;
            }
            pelk_usec_delay(kPollWaitUs);
        }
        if (!done) {
            pelk_hw_dbg("%s: Shadow RAM write of word 0x%04x did not complete\n", name,
                        static_cast<unsigned>(offset + i));
            return PELK_ERR_NVM_ACCESS;
        }
    }
    return PELK_SUCCESS;
}

int32_t WriteShadowRam(pelk_hw* hw, uint16_t offset, uint16_t words, uint16_t* data, TwinPart twin) {
    for (uint32_t done = 0; done < words; done += kChunkWords) {
        if (AcquireNvm(hw, twin) != PELK_SUCCESS) return kNvmResourceNotObtained;
        // Other agents can get the resource between chunks, so a long write is not atomic. It
        // reaches the flash only when the checksum is updated afterwards.
        const uint16_t start = static_cast<uint16_t>(offset + done);
        const uint16_t length = ChunkLength(words, done);
        const int32_t ret_val = twin == TwinPart::kQ401 ? pelk_write_nvm_srwr(hw, start, length, data + done)
                                                    : __pelk_write_nvm_srwr(hw, start, length, data + done);
        ReleaseNvm(hw, twin);
        if (ret_val != PELK_SUCCESS) return ret_val;
    }
    return PELK_SUCCESS;
}

// The generic rule, read straight from the shadow RAM while the resource is
// held for the whole check.
int32_t ValidateChecksum(pelk_hw* hw, TwinPart twin) {
    if (AcquireNvm(hw, twin) != PELK_SUCCESS) return kNvmResourceNotObtained;
    auto* const read = hw->nvm.ops.read;
    // The installed read operation takes the NVM resource itself and would find this function's
    // own software bit set, waiting until it timed out. The unlocked reader is therefore swapped
    // in while the generic check runs, and the original pointer is put back before the resource is
    // released.
    hw->nvm.ops.read = pelk_read_nvm_eerd;
    const int32_t ret_val = pelk_validate_nvm_checksum_generic(hw);
    hw->nvm.ops.read = read;
    ReleaseNvm(hw, twin);
    return ret_val;
}

int32_t PollFlashUpdateDone(pelk_hw* hw) {
    // 20000 polls 5 us apart give an update about 100 ms to finish.
    for (uint32_t i = 0; i < kQ401FlashUpdatePolls; ++i) {
        if ((pelk_read_reg(hw, PELK_EECD) & kEecdFlashUpdateDone) != 0) return PELK_SUCCESS;
        pelk_usec_delay(kPollWaitUs);
    }
    return PELK_ERR_NVM_ACCESS;
}

// The shadow RAM goes to the flash once a previous update is done.
int32_t UpdateFlash(pelk_hw* hw, TwinPart twin, const char* name) {
    int32_t ret_val = twin == TwinPart::kQ401 ? pelk_pool_flash_update_done_q401(hw) : pelk_pool_flash_update_done_q406(hw);
    if (ret_val == PELK_SUCCESS) {
        // The done bit is awaited before this request, so a new update does not start on top of a
        // running one, and again after it, so success means the copy has finished. Other EECD bits
        // are preserved.
        pelk_write_reg(hw, PELK_EECD, pelk_read_reg(hw, PELK_EECD) | kEecdFlashUpdate);
        ret_val = twin == TwinPart::kQ401 ? pelk_pool_flash_update_done_q401(hw) : pelk_pool_flash_update_done_q406(hw);
        if (ret_val == PELK_SUCCESS) {
            pelk_hw_dbg("%s: Flash update complete\n", name);
            return PELK_SUCCESS;
        }
    }
    pelk_hw_dbg("%s: Flash update time out\n", name);
    return PELK_ERR_NVM_ACCESS;
}

int32_t UpdateChecksum(pelk_hw* hw, TwinPart twin, const char* name) {
    uint16_t nvm_data = 0;
    // A single word is tried before the resource is taken, so an unreadable memory is reported
    // without acquiring anything.
    int32_t ret_val = pelk_read_nvm_eerd(hw, 0, 1, &nvm_data);
    if (ret_val != PELK_SUCCESS) {
        pelk_hw_dbg("%s: EEPROM read failed\n", name);
        return ret_val;
    }
    if (AcquireNvm(hw, twin) != PELK_SUCCESS) return kNvmResourceNotObtained;
    uint16_t checksum = 0;
    for (uint16_t i = 0; i < NVM_CHECKSUM_REG; ++i) {
        // The unlocked reader is used because the resource is already held; the class's read
        // operation would try to acquire it a second time.
        ret_val = pelk_read_nvm_eerd(hw, i, 1, &nvm_data);
        if (ret_val != PELK_SUCCESS) {
            ReleaseNvm(hw, twin);
            if (twin == TwinPart::kQ401) {
                pelk_hw_dbg("%s: NVM Read Error while updating checksum.\n", name);
            } else {
                pelk_hw_dbg("%s: NVM Read Error while updating\n", name);
                pelk_hw_dbg("%s: checksum.\n", name);
            }
            return ret_val;
        }
        checksum = static_cast<uint16_t>(checksum + nvm_data);
    }
    // The arithmetic wraps at 16 bits and makes all words, the checksum included, add up to
    // NVM_SUM. If the words before it add up to 0x0100, the stored value is NVM_SUM - 0x0100.
    checksum = static_cast<uint16_t>(NVM_SUM - checksum);
    ret_val = twin == TwinPart::kQ401 ? pelk_write_nvm_srwr(hw, NVM_CHECKSUM_REG, 1, &checksum)
                                  : __pelk_write_nvm_srwr(hw, NVM_CHECKSUM_REG, 1, &checksum);
    ReleaseNvm(hw, twin);
    if (ret_val != PELK_SUCCESS) {
        pelk_hw_dbg("%s: NVM Write Error while updating checksum.\n", name);
        return ret_val;
    }
    // The flash copy starts only after the checksum word has been written, so the flash receives
    // the data and its checksum together. The resource has been released by then and is not held
    // during the waits.
    return twin == TwinPart::kQ401 ? pelk_update_flash_q401(hw) : pelk_update_flash_q406(hw);
}

// The first word record for the address, from the start of the iNVM.
int32_t ReadInvmWord(pelk_hw* hw, uint8_t address, uint16_t* data, const char* name) {
    // The index moves by the length of each record, so the increment is left to the body. A long
    // record near the end simply carries it past the last dword and ends the search.
    for (uint32_t i = 0; i < kInvmDwords;) {
        const uint32_t record = pelk_read_reg(hw, kInvmData + 4 * i);
        const uint32_t type = record & kRecordTypeMask;
        // A zero type marks unused memory, so nothing beyond it is examined.
        if (type == kRecordEnd) break;
        if (type == kRecordCsr) {
            i += kCsrRecordDwords;
            continue;
        }
        if (type == kRecordKey) {
            i += kKeyRecordDwords;
            continue;
        }
        // A record 0x202F1401 has type 1, address 0x0A and data 0x202F. Addresses are seven bits
        // wide, so a request above 0x7F finds no match.
        if (type == kRecordWord && ((record >> kWordAddressShift) & kWordAddressMask) == address) {
            *data = static_cast<uint16_t>(record >> kWordDataShift);
            pelk_hw_dbg("%s: Read INVM Word 0x%02x = %x", name, static_cast<unsigned>(address),
                        static_cast<unsigned>(*data));
            return PELK_SUCCESS;
        }
        // Word records for other addresses, and types without a length of their own, count as one
        // dword.
        ++i;
    }
    pelk_hw_dbg("%s: Requested word 0x%02x not found in OTP\n", name, static_cast<unsigned>(address));
    return PELK_ERR_INVM_VALUE_NOT_FOUND;
}

int32_t InvmLookup(pelk_hw* hw, uint8_t address, uint16_t* data, TwinPart twin) {
    return twin == TwinPart::kQ401 ? pelk_read_invm_word_q401(hw, address, data)
                               : pelk_read_invm_word_q406(hw, address, data);
}

bool IsStationAddressWord(uint32_t word) { return word <= 2; }

uint16_t NotMapped(uint32_t word, const char* name) {
    pelk_hw_dbg("%s: NVM word 0x%02x is not mapped.\n", name, static_cast<unsigned>(word));
    return 0xFFFF;
}

// Every NVM word other than the station address has an answer: a record, a
// default, an identifier, or 0xFFFF for a word the iNVM does not map.
uint16_t InvmWordOrDefault(pelk_hw* hw, uint32_t word, TwinPart twin, const char* name) {
    // The identifiers come from the hw structure and not from the iNVM, so they must be filled in
    // before these words are read.
    switch (word) {
        case kWordSubsystemDevice: return hw->subsystem_device_id;
        case kWordSubsystemVendor: return hw->subsystem_vendor_id;
        case kWordDevice: return hw->device_id;
        case kWordVendor: return hw->vendor_id;
        default: break;
    }
    for (const InvmDefault& entry : kInvmDefaults) {
        if (entry.word != word) continue;
        uint16_t value = 0;
        // For word 0x13 a record's data is returned if there is one, and 0x00C1 otherwise. A
        // failed lookup is therefore not an error here.
        return InvmLookup(hw, static_cast<uint8_t>(word), &value, twin) == PELK_SUCCESS ? value : entry.value;
    }
    // Words outside the table are not searched for in the iNVM; they get 0xFFFF and a debug
    // message.
    return NotMapped(word, name);
}

int32_t ValidLedDefault(pelk_hw* hw, uint16_t* data) {
    const int32_t ret_val = pelk_read_nvm(hw, NVM_ID_LED_SETTINGS, 1, data);
    // A failed read is replaced by the class default and still reported as success. On a Q401
    // without a flash or a record, the LED word reads 0xFFFF from the defaults table and so
    // becomes 0x0819 on copper.
    if (ret_val != PELK_SUCCESS || *data == 0x0000 || *data == 0xFFFF) {
        *data = hw->phy.media_type == pelk_media_type_internal_serdes ? kLedDefaultSerdes : kLedDefaultCopper;
    }
    return PELK_SUCCESS;
}

// A flash-less NVM cannot be written, so its checksum cannot be either.
int32_t UpdateInvmChecksum(pelk_hw*) {
    PELK_DEBUG_FUNC();
    // Reported as an error so that a caller does not take the checksum for updated; validation on
    // such parts is a null operation instead.
    pelk_hw_dbg("%s: The iNVM cannot be written\n", __func__);
    return PELK_ERR_SETUP;
}

// What differs between the twins' NVM set-up: their operations, and the
// flash check that picks the shadow RAM or the iNVM.
struct TwinNvmOps {
    decltype(pelk_nvm_operations::acquire) acquire;
    decltype(pelk_nvm_operations::release) release;
    decltype(pelk_nvm_operations::valid_led_default) valid_led_default;
    bool (*flash_present)(pelk_hw*);
    decltype(pelk_nvm_operations::read) read_shadow_ram;
    decltype(pelk_nvm_operations::write) write_shadow_ram;
    decltype(pelk_nvm_operations::validate) validate;
    decltype(pelk_nvm_operations::update) update;
    decltype(pelk_nvm_operations::read) read_invm;
};

int32_t InitTwinNvmParams(pelk_hw* hw, const TwinNvmOps& twin) {
    // Runs first because the assignments below replace operations in the same structure. Its
    // status is returned at the end, but the class's operations are installed whatever it is.
    const int32_t ret_val = pelk_init_nvm_params_q315(hw);
    pelk_nvm_operations* nvm = &hw->nvm.ops;
    nvm->acquire = twin.acquire;
    nvm->release = twin.release;
    nvm->valid_led_default = twin.valid_led_default;
    // The choice is made here once; afterwards callers reach the right memory through the
    // operations without checking for a flash again.
    if (twin.flash_present(hw)) {
        hw->nvm.type = pelk_nvm_flash_hw;
        nvm->read = twin.read_shadow_ram;
        nvm->write = twin.write_shadow_ram;
        nvm->validate = twin.validate;
        nvm->update = twin.update;
    } else {
        // Without a flash the NVM is the one-time-programmable memory: it cannot be written.
        hw->nvm.type = pelk_nvm_invm;
        nvm->read = twin.read_invm;
        nvm->write = pelk_null_write_nvm;
        nvm->validate = pelk_null_ops_generic;
        nvm->update = UpdateInvmChecksum;
    }
    return ret_val;
}

// The initialisers are positional and must keep the member order of TwinNvmOps. Several members
// are plain function pointers of the same type, so swapped entries could still compile.
const TwinNvmOps kQ401NvmOps = {pelk_acquire_nvm_q401,         pelk_release_nvm_q401, pelk_valid_led_default_q401,
                                pelk_get_flash_presence_q401,  pelk_read_nvm_srrd_q401, pelk_write_nvm_srwr_q401,
                                pelk_validate_nvm_checksum_q401, pelk_update_nvm_checksum_q401, pelk_read_invm_q401};
const TwinNvmOps kQ406NvmOps = {pelk_acquire_nvm_q406,         pelk_release_nvm_q406, pelk_valid_led_default_q406,
                                pelk_get_flash_presence_q406,  pelk_read_nvm_srrd_q406, pelk_write_nvm_srwr_q406,
                                pelk_validate_nvm_checksum_q406, pelk_update_nvm_checksum_q406, pelk_read_invm_q406};

}  // namespace

extern "C" {

int32_t pelk_init_nvm_params_q401(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    return InitTwinNvmParams(hw, kQ401NvmOps);
}

int32_t pelk_init_nvm_params_q406(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    return InitTwinNvmParams(hw, kQ406NvmOps);
}

int32_t pelk_get_hw_semaphore_q401(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    // The entry point passes its own __func__, so messages from the shared helper carry the name
    // of the function that was called.
    return GetHwSemaphore(hw, TwinPart::kQ401, __func__);
}

int32_t pelk_get_hw_semaphore_q406(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    return GetHwSemaphore(hw, TwinPart::kQ406, __func__);
}

int32_t pelk_acquire_swfw_sync_q401(pelk_hw* hw, uint16_t mask) {
    PELK_DEBUG_FUNC();
    return AcquireSwFwSync(hw, mask, TwinPart::kQ401, __func__);
}

int32_t pelk_acquire_swfw_sync_q406(pelk_hw* hw, uint16_t mask) {
    PELK_DEBUG_FUNC();
    return AcquireSwFwSync(hw, mask, TwinPart::kQ406, __func__);
}

void pelk_release_swfw_sync_q401(pelk_hw* hw, uint16_t mask) {
    PELK_DEBUG_FUNC();
    ReleaseSwFwSync(hw, mask, TwinPart::kQ401, __func__);
}

void pelk_release_swfw_sync_q406(pelk_hw* hw, uint16_t mask) {
    PELK_DEBUG_FUNC();
    ReleaseSwFwSync(hw, mask, TwinPart::kQ406, __func__);
}

int32_t pelk_acquire_nvm_q401(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    // Only the NVM bit is requested, so holders of other bits in the same register do not block
    // this acquire.
    return pelk_acquire_swfw_sync_q401(hw, kSwFwSyncNvm);
}

int32_t pelk_acquire_nvm_q406(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    return pelk_acquire_swfw_sync_q406(hw, kSwFwSyncNvm);
}

void pelk_release_nvm_q401(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_release_swfw_sync_q401(hw, kSwFwSyncNvm);
}

void pelk_release_nvm_q406(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_release_swfw_sync_q406(hw, kSwFwSyncNvm);
}

int32_t pelk_read_nvm_srrd_q401(pelk_hw* hw, uint16_t offset, uint16_t words, uint16_t* data) {
    PELK_DEBUG_FUNC();
    return ReadShadowRam(hw, offset, words, data, TwinPart::kQ401);
}

int32_t pelk_read_nvm_srrd_q406(pelk_hw* hw, uint16_t offset, uint16_t words, uint16_t* data) {
    PELK_DEBUG_FUNC();
    return ReadShadowRam(hw, offset, words, data, TwinPart::kQ406);
}

int32_t pelk_write_nvm_srwr(pelk_hw* hw, uint16_t offset, uint16_t words, uint16_t* data) {
    PELK_DEBUG_FUNC();
    // Writes without taking the NVM resource, for callers that already hold it, such as the
    // checksum update and the chunked write.
    return WriteShadowRamWords(hw, offset, words, data, __func__);
}

int32_t __pelk_write_nvm_srwr(pelk_hw* hw, uint16_t offset, uint16_t words, uint16_t* data) {
    PELK_DEBUG_FUNC();
    return WriteShadowRamWords(hw, offset, words, data, __func__);
}

int32_t pelk_write_nvm_srwr_q401(pelk_hw* hw, uint16_t offset, uint16_t words, uint16_t* data) {
    PELK_DEBUG_FUNC();
    // This is the locking variant and the one installed as the write operation; it must not be
    // called with the NVM resource already held.
    return WriteShadowRam(hw, offset, words, data, TwinPart::kQ401);
}

int32_t pelk_write_nvm_srwr_q406(pelk_hw* hw, uint16_t offset, uint16_t words, uint16_t* data) {
    PELK_DEBUG_FUNC();
    return WriteShadowRam(hw, offset, words, data, TwinPart::kQ406);
}

int32_t pelk_validate_nvm_checksum_q401(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    return ValidateChecksum(hw, TwinPart::kQ401);
}

int32_t pelk_validate_nvm_checksum_q406(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    return ValidateChecksum(hw, TwinPart::kQ406);
}

int32_t pelk_update_nvm_checksum_q401(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    return UpdateChecksum(hw, TwinPart::kQ401, __func__);
}

int32_t pelk_update_nvm_checksum_q406(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    return UpdateChecksum(hw, TwinPart::kQ406, __func__);
}

int32_t pelk_update_flash_q401(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    return UpdateFlash(hw, TwinPart::kQ401, __func__);
}

int32_t pelk_update_flash_q406(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    return UpdateFlash(hw, TwinPart::kQ406, __func__);
}

int32_t pelk_pool_flash_update_done_q401(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    return PollFlashUpdateDone(hw);
}

int32_t pelk_pool_flash_update_done_q406(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    return PollFlashUpdateDone(hw);
}

int32_t pelk_read_invm_word_q401(pelk_hw* hw, uint8_t address, uint16_t* data) {
    PELK_DEBUG_FUNC();
    return ReadInvmWord(hw, address, data, __func__);
}

int32_t pelk_read_invm_word_q406(pelk_hw* hw, uint8_t address, uint16_t* data) {
    PELK_DEBUG_FUNC();
    return ReadInvmWord(hw, address, data, __func__);
}

// Words in order; a missing station-address word ends the read at once.
int32_t pelk_read_invm_q401(pelk_hw* hw, uint16_t offset, uint16_t words, uint16_t* data) {
    PELK_DEBUG_FUNC();
    for (uint32_t i = 0; i < words; ++i) {
        // Widened to 32 bits so that an offset near the top of the range does not wrap round to
        // the station address.
        const uint32_t word = static_cast<uint32_t>(offset) + i;
        if (IsStationAddressWord(word)) {
            if (pelk_read_invm_word_q401(hw, static_cast<uint8_t>(word), &data[i]) != PELK_SUCCESS) {
                pelk_hw_dbg("%s: MAC Addr not found in iNVM\n", __func__);
                // Words stored before the missing one stay in the caller's buffer, but there is no
                // default to stand in for a station address.
                return PELK_ERR_INVM_VALUE_NOT_FOUND;
            }
            continue;
        }
        data[i] = InvmWordOrDefault(hw, word, TwinPart::kQ401, __func__);
    }
    return PELK_SUCCESS;
}

// One request per call, chosen by its offset: the station address comes as
// its three words together, any other word alone. The caller's count bounds
// what is stored.
int32_t pelk_read_invm_q406(pelk_hw* hw, uint16_t offset, uint16_t words, uint16_t* data) {
    PELK_DEBUG_FUNC();
    if (words == 0) return PELK_SUCCESS;
    if (offset == 0) {
        int32_t ret_val = PELK_SUCCESS;
        // A caller asking for two words gets two, and one asking for eight gets only the first
        // three filled.
        const uint16_t count = words < 3 ? words : 3;
        for (uint16_t i = 0; i < count; ++i) {
            // All requested words are tried even after a miss, unlike the Q401 read. A miss always
            // gives the same code, so combining the results with OR keeps that code intact.
            ret_val |= pelk_read_invm_word_q406(hw, static_cast<uint8_t>(i), &data[i]);
        }
        if (ret_val != PELK_SUCCESS) pelk_hw_dbg("%s: MAC Addr not found in iNVM\n", __func__);
        return ret_val;
    }
    // Inside the station address only its first word starts a request.
    data[0] = offset <= 3 ? NotMapped(offset, __func__) : InvmWordOrDefault(hw, offset, TwinPart::kQ406, __func__);
    return PELK_SUCCESS;
}

int32_t pelk_valid_led_default_q401(pelk_hw* hw, uint16_t* data) {
    PELK_DEBUG_FUNC();
    return ValidLedDefault(hw, data);
}

int32_t pelk_valid_led_default_q406(pelk_hw* hw, uint16_t* data) {
    PELK_DEBUG_FUNC();
    return ValidLedDefault(hw, data);
}

}  // extern "C"
