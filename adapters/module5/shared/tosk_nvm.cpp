// The shadow RAM as the shared code reaches it: its size and mode from the
// device's registers, ownership of the NVM resource through the firmware,
// word reads by register (GLNVM_SRCTL) or by admin command, word writes by
// admin command, and the software checksum over the words.
#include "tosk_nvm.h"

#include <algorithm>
#include <vector>

#include "tosk_osdep.h"
#include "tosk_prototype.h"

namespace {

// Gives access to the shadow RAM in 16-bit words, by register or by admin command as a flag in
// hw->flags selects. tosk_init_nvm has to run first, since the range checks and the checksum use
// the size it stores, and acquire and release look at its blank-mode flag. Reads and writes by
// admin command pass one range check and are then converted from words to bytes. The checksum code
// reads sector by sector through the double-underscore functions, which leave taking and releasing
// the NVM resource to the caller.
constexpr uint32_t kNvmTimeoutMs = 18000;
// One below 18,000,000, so the test with > gives up once the full 18 seconds, the same span as
// kNvmTimeoutMs, have passed on the microsecond timer.
constexpr uint64_t kAcquireGiveUpUs = 17'999'999;
constexpr uint32_t kAcquireRetryMs = 10;
// With kSrctlPollUs between polls, the wait comes to at least 100,000 x 5 us = 500 ms before a
// time-out.
constexpr uint32_t kSrctlPolls = 100'000;
constexpr uint32_t kSrctlPollUs = 5;
constexpr uint32_t kSrctlDone = 0x80000000u;
constexpr uint32_t kSrctlStart = 0x40000000u;
constexpr uint32_t kSrctlAddressShift = 14;
constexpr uint32_t kSkippedAreaWords = 512;

#define NVM_MSG(hw, ...) tosk_debug_print((hw), VEK_DEBUG_SHARED_CODE, __VA_ARGS__)

// In blank mode acquire and release both report success without sending a command.
bool Blank(const tosk_hw* hw) { return hw->nvm.blank_nvm_mode != 0; }

// The admin layer copies the completed descriptor of each NVM command here.
tosk_asq_cmd_details NvmDetails(tosk_hw* hw) {
    tosk_asq_cmd_details details = {};
    // Points into hw, so the descriptor copy outlives this local structure and can be read after
    // the command returns.
    details.wb_desc = &hw->nvmupd.nvm_wb_desc;
    return details;
}

// The admin NVM commands move at most one sector and never cross one.
enum class RangeFault { kNone, kBeyond, kTooLong, kTwoSectors };
RangeFault CheckRange(const tosk_hw* hw, uint32_t offset, uint32_t words) {
    if (offset + words > hw->nvm.sr_size) return RangeFault::kBeyond;
    if (words > TOSK_SR_SECTOR_WORDS) return RangeFault::kTooLong;
    // Compares the sectors of the first and last word. With sectors of 2048 words, 16 words at
    // 2040 end at 2055 and are refused, while 8 words end at 2047 and pass. The test for zero
    // words keeps offset + words - 1 from wrapping at offset 0.
    if (words != 0 && offset / TOSK_SR_SECTOR_WORDS != (offset + words - 1) / TOSK_SR_SECTOR_WORDS) {
        return RangeFault::kTwoSectors;
    }
    return RangeFault::kNone;
}

// The 16-bit sum of `count` words that start at word `at`, leaving out the
// checksum word and the two 512-word areas.
uint16_t SumWords(const uint16_t* words, uint32_t at, uint32_t count, uint16_t first, uint16_t second) {
    uint16_t sum = 0;
    for (uint32_t k = 0; k < count; ++k) {
        // Exclusions go by position in the shadow RAM, while words is indexed from the start of
        // the piece; the caller must pass the true position in at, or the wrong words are left
        // out.
        const uint32_t i = at + k;
        if (i == TOSK_SR_CHECKSUM_WORD) continue;
        // The end of the area is computed in 32 bits, so an area starting near 0xFFFF does not
        // wrap round to word 0.
        if (i >= first && i < uint32_t(first) + kSkippedAreaWords) continue;
        if (i >= second && i < uint32_t(second) + kSkippedAreaWords) continue;
        // The sum wraps modulo 65536, so the sums of separate pieces can be added in any order and
        // give the same total.
        sum = static_cast<uint16_t>(sum + words[k]);
    }
    return sum;
}

}  // namespace

extern "C" {

int32_t tosk_init_nvm(tosk_hw* hw) {
    TOSK_DEBUG_FUNC();
    const uint32_t gens = tosk_rd32(hw, TOSK_GLNVM_GENS);
    // The three-bit field is a power of two in units of 512 words, or 1 KB: a field of 6 gives 512
    // << 6 = 32768 words, 64 KB.
    hw->nvm.sr_size = 512u << ((gens >> 5) & 7u);
    if ((tosk_rd32(hw, TOSK_GLNVM_FLA) & 0x40u) != 0) {
        hw->nvm.timeout = kNvmTimeoutMs;
        hw->nvm.blank_nvm_mode = 0;
        return TOSK_SUCCESS;
    }
    // The size is already stored at this point, but the caller gets an error and nvm.timeout is
    // not set.
    hw->nvm.blank_nvm_mode = 1;
    NVM_MSG(hw, "NVM init error: unsupported blank mode.");
    return TOSK_ERR_NVM_BLANK_MODE;
}

int32_t tosk_acquire_nvm(tosk_hw* hw, uint32_t access) {
    TOSK_DEBUG_FUNC();
    if (Blank(hw)) return TOSK_SUCCESS;
    uint64_t time_left = 0;
    int32_t status =
        tosk_aq_request_resource(hw, TOSK_NVM_RESOURCE_ID, static_cast<uint16_t>(access), 0, &time_left, nullptr);
    uint32_t timer = tosk_rd32(hw, TOSK_PRTTSYN_TIMER);
    // The firmware gives the time left in milliseconds and the timer counts microseconds, hence
    // the factor of 1000. The result is a point on the device's clock, not a duration.
    hw->nvm.hw_semaphore_timeout = time_left * 1000 + timer;
    // Only a busy answer earns this one quick repeat; its status and time_left replace the first
    // ones and are what the checks below judge.
    if (status == TOSK_ERR_RESOURCE_BUSY) {
        (void)tosk_release_nvm(hw);
        tosk_msec_delay(kAcquireRetryMs);
        status = tosk_aq_request_resource(hw, TOSK_NVM_RESOURCE_ID, static_cast<uint16_t>(access), 0, &time_left,
                                          nullptr);
    }
    if (status == TOSK_SUCCESS) return TOSK_SUCCESS;
    NVM_MSG(hw, "NVM acquire type %d failed time_left=%llu ret=%d aq_err=%d", static_cast<int>(access),
            static_cast<unsigned long long>(time_left), status, static_cast<int>(hw->aq.asq_last_status));
    // With no time left reported there is no owner to wait out, so the failure goes back at once.
    if (time_left == 0) return status;
    // The firmware said how long the owner keeps it: retry on the device's
    // own clock, whose 32-bit count may wrap meanwhile.
    uint64_t elapsed = 0;
    // Elapsed time is added up from the step between successive readings, so previous must move
    // forward on each failed pass.
    uint32_t previous = timer;
    for (;;) {
        tosk_msec_delay(kAcquireRetryMs);
        timer = tosk_rd32(hw, TOSK_PRTTSYN_TIMER);
        // A wrap is counted as timer - previous + 0xFFFFFFFF.
        elapsed += timer >= previous ? timer - previous : uint64_t{timer} + 0xFFFFFFFFu - previous;
        status = tosk_aq_request_resource(hw, TOSK_NVM_RESOURCE_ID, static_cast<uint16_t>(access), 0, &time_left,
                                          nullptr);
        if (status == TOSK_SUCCESS) {
            hw->nvm.hw_semaphore_timeout = time_left * 1000 + timer;
            return TOSK_SUCCESS;
        }
        // Each request also refreshes time_left, so the wait ends early when the firmware stops
        // naming a remaining time, even if 18 seconds have not passed.
        if (elapsed > kAcquireGiveUpUs || time_left == 0) break;
        previous = timer;
    }
    // Drops the expiry stored after the first request, because the resource was not obtained.
    hw->nvm.hw_semaphore_timeout = 0;
    NVM_MSG(hw, "NVM acquire timed out, wait %llu ms before trying again. status=%d aq_err=%d",
            static_cast<unsigned long long>(time_left), status, static_cast<int>(hw->aq.asq_last_status));
    return status;
}

int32_t tosk_release_nvm(tosk_hw* hw) {
    TOSK_DEBUG_FUNC();
    if (Blank(hw)) return TOSK_SUCCESS;
    int32_t status = tosk_aq_release_resource(hw, TOSK_NVM_RESOURCE_ID, 0, nullptr);
    // The command's time-out in milliseconds is how often a lost release is sent again.
    const uint32_t retries = hw->aq.asq_cmd_timeout / 1000u;
    // Only a time-out of the admin queue is repeated, 1 ms apart; any other failure is returned as
    // it is.
    for (uint32_t i = 0; i < retries && status == TOSK_ERR_ADMIN_QUEUE_TIMEOUT; ++i) {
        tosk_msec_delay(1);
        status = tosk_aq_release_resource(hw, TOSK_NVM_RESOURCE_ID, 0, nullptr);
    }
    return status;
}

// ---------------------------------------------------------------- register reads

int32_t tosk_poll_sr_srctl_done_bit(tosk_hw* hw) {
    // Tests the bit before each delay, so a register that is already done costs no wait.
    for (uint32_t i = 0; i < kSrctlPolls; ++i) {
        if ((tosk_rd32(hw, TOSK_GLNVM_SRCTL) & kSrctlDone) != 0) return TOSK_SUCCESS;
        tosk_usec_delay(kSrctlPollUs);
    }
    NVM_MSG(hw, "Done bit in GLNVM_SRCTL not set");
    return TOSK_ERR_TIMEOUT;
}

int32_t tosk_read_nvm_word_srctl(tosk_hw* hw, uint32_t offset, uint16_t* data) {
    // Refused before the register is touched; the last valid offset is sr_size - 1.
    if (offset >= hw->nvm.sr_size) {
        NVM_MSG(hw, "NVM read error: Offset %d beyond Shadow RAM limit %d", static_cast<int>(offset),
                static_cast<int>(hw->nvm.sr_size));
        return TOSK_ERR_PARAM;
    }
    // The done bit is awaited twice: here so that an earlier operation is finished before a new
    // address is written, and again after the start so that the data register holds this word.
    int32_t status = tosk_poll_sr_srctl_done_bit(hw);
    if (status == TOSK_SUCCESS) {
        // Address and start bit go out in a single write: offset 0x10 gives 0x40000 | 0x40000000 =
        // 0x40040000. The word read comes back in the upper half of the data register.
        tosk_wr32(hw, TOSK_GLNVM_SRCTL, (offset << kSrctlAddressShift) | kSrctlStart);
        status = tosk_poll_sr_srctl_done_bit(hw);
        if (status == TOSK_SUCCESS) *data = static_cast<uint16_t>(tosk_rd32(hw, TOSK_GLNVM_SRDATA) >> 16);
    }
    if (status != TOSK_SUCCESS) NVM_MSG(hw, "NVM read error: Couldn't access Shadow RAM address: 0x%x", offset);
    return status;
}

int32_t tosk_read_nvm_buffer_srctl(tosk_hw* hw, uint32_t offset, uint16_t* words, uint16_t* data) {
    int32_t status = TOSK_SUCCESS;
    uint16_t read = 0;
    // Stops at the first failure. words then returns how many were read, and those entries of data
    // are valid.
    for (; read < *words; ++read) {
        status = tosk_read_nvm_word_srctl(hw, offset + read, &data[read]);
        if (status != TOSK_SUCCESS) break;
    }
    *words = read;
    return status;
}

// ---------------------------------------------------------------- admin-command reads and writes

int32_t tosk_read_nvm_aq(tosk_hw* hw, uint8_t module, uint32_t offset, uint16_t words, void* data, bool last) {
    // Each kind of range fault is logged in its own words but returns the same TOSK_ERR_NVM, and
    // no command is sent.
    switch (CheckRange(hw, offset, words)) {
    case RangeFault::kBeyond:
        NVM_MSG(hw, "NVM write error: offset %d beyond Shadow RAM limit %d", static_cast<int>(offset + words),
                static_cast<int>(hw->nvm.sr_size));
        return TOSK_ERR_NVM;
    case RangeFault::kTooLong:
        NVM_MSG(hw, "NVM write fail error: tried to write %d words, limit is %d.", static_cast<int>(words),
                static_cast<int>(TOSK_SR_SECTOR_WORDS));
        return TOSK_ERR_NVM;
    case RangeFault::kTwoSectors:
        NVM_MSG(hw, "NVM write error: cannot spread over two sectors in a single write offset=%d words=%d",
                static_cast<int>(offset), static_cast<int>(words));
        return TOSK_ERR_NVM;
    case RangeFault::kNone:
        break;
    }
    tosk_asq_cmd_details details = NvmDetails(hw);
    // The command counts in bytes, so offset and length are doubled.
    return tosk_aq_read_nvm(hw, module, offset * 2, static_cast<uint16_t>(words * 2), data, last, &details);
}

int32_t tosk_read_nvm_word_aq(tosk_hw* hw, uint32_t offset, uint16_t* data) {
    return tosk_read_nvm_aq(hw, 0, offset, 1, data, true);
}

int32_t tosk_read_nvm_buffer_aq(tosk_hw* hw, uint32_t offset, uint16_t* words, uint16_t* data) {
    const uint32_t total = *words;
    uint32_t done = 0;
    int32_t status = TOSK_SUCCESS;
    while (done < total) {
        const uint32_t at = offset + done;
        const uint32_t left = total - done;
        // The first piece runs only to the next sector boundary and later ones start on a
        // boundary, so each passes CheckRange's sector test. With sectors of 2048 words, 100 words
        // at 2000 are read as 48 and then 52, and only the second is marked last. A request for 0
        // words sends nothing and succeeds.
        const uint32_t piece = at % TOSK_SR_SECTOR_WORDS != 0
                                   ? std::min(left, TOSK_SR_SECTOR_WORDS - at % TOSK_SR_SECTOR_WORDS)
                                   : std::min(left, TOSK_SR_SECTOR_WORDS);
        status = tosk_read_nvm_aq(hw, 0, at, static_cast<uint16_t>(piece), data + done, done + piece == total);
        if (status != TOSK_SUCCESS) break;
        done += piece;
    }
    *words = static_cast<uint16_t>(done);
    return status;
}

int32_t __tosk_read_nvm_word(tosk_hw* hw, uint32_t offset, uint16_t* data) {
    if ((hw->flags & TOSK_HW_FLAG_AQ_SRCTL_ACCESS_ENABLE) != 0) return tosk_read_nvm_word_aq(hw, offset, data);
    return tosk_read_nvm_word_srctl(hw, offset, data);
}

// Takes no ownership, so it suits callers that already hold the resource; tosk_read_nvm_buffer is
// the form that acquires by itself.
int32_t __tosk_read_nvm_buffer(tosk_hw* hw, uint32_t offset, uint16_t* words, uint16_t* data) {
    if ((hw->flags & TOSK_HW_FLAG_AQ_SRCTL_ACCESS_ENABLE) != 0) return tosk_read_nvm_buffer_aq(hw, offset, words, data);
    return tosk_read_nvm_buffer_srctl(hw, offset, words, data);
}

int32_t tosk_read_nvm_word(tosk_hw* hw, uint32_t offset, uint16_t* data) {
    return __tosk_read_nvm_word(hw, offset, data);
}

int32_t tosk_read_nvm_buffer(tosk_hw* hw, uint32_t offset, uint16_t* words, uint16_t* data) {
    if ((hw->flags & TOSK_HW_FLAG_AQ_SRCTL_ACCESS_ENABLE) == 0) {
        return tosk_read_nvm_buffer_srctl(hw, offset, words, data);
    }
    // Ownership is taken once around the whole buffer, not per sector, and given back whether or
    // not the read succeeds. The register path above skips this step.
    int32_t status = tosk_acquire_nvm(hw, TOSK_RESOURCE_READ);
    if (status != TOSK_SUCCESS) return status;
    status = tosk_read_nvm_buffer_aq(hw, offset, words, data);
    (void)tosk_release_nvm(hw);
    return status;
}

int32_t tosk_write_nvm_aq(tosk_hw* hw, uint8_t module, uint32_t offset, uint16_t words, void* data, bool last) {
    const char* fault = nullptr;
    switch (CheckRange(hw, offset, words)) {
    case RangeFault::kBeyond:
        fault = "%s: NVM write error: offset beyond Shadow RAM limit.";
        break;
    case RangeFault::kTooLong:
        fault = "%s: NVM write fail error: cannot write more than 4KB in a single write.";
        break;
    case RangeFault::kTwoSectors:
        fault = "%s: NVM write error: cannot spread over two sectors in a single write.";
        break;
    case RangeFault::kNone:
        break;
    }
    // The chosen text is itself the format string, and its %s takes the function name, so any new
    // message here needs exactly that one placeholder.
    if (fault != nullptr) {
        NVM_MSG(hw, fault, "tosk_write_nvm_aq");
        return TOSK_ERR_NVM;
    }
    tosk_asq_cmd_details details = NvmDetails(hw);
    return tosk_aq_update_nvm(hw, module, offset * 2, static_cast<uint16_t>(words * 2), data, last, 0, &details);
}

// Sent with last clear, as in __tosk_write_nvm_buffer; tosk_update_nvm_checksum is the writer here
// that sets it.
int32_t __tosk_write_nvm_word(tosk_hw* hw, uint32_t offset, void* data) {
    return tosk_write_nvm_aq(hw, 0, offset, 1, data, false);
}

int32_t __tosk_write_nvm_buffer(tosk_hw* hw, uint8_t module, uint32_t offset, uint16_t words, void* data) {
    return tosk_write_nvm_aq(hw, module, offset, words, data, false);
}

// ---------------------------------------------------------------- checksum

int32_t tosk_calc_nvm_checksum(tosk_hw* hw, uint16_t* checksum) {
    uint16_t first = 0;
    uint16_t second = 0;
    // These two words hold the start positions of the areas to leave out, so they must be known
    // before any summing. Any read failure in this function is reported as TOSK_ERR_NVM_CHECKSUM,
    // whatever its cause.
    if (__tosk_read_nvm_word(hw, TOSK_SR_FIRST_SKIPPED_AREA, &first) != TOSK_SUCCESS ||
        __tosk_read_nvm_word(hw, TOSK_SR_SECOND_SKIPPED_AREA, &second) != TOSK_SUCCESS) {
        return TOSK_ERR_NVM_CHECKSUM;
    }
    const uint32_t size = hw->nvm.sr_size;
    std::vector<uint16_t> sector(TOSK_SR_SECTOR_WORDS);
    uint16_t sum = 0;
    // One sector buffer is reused for each step, and starting on sector boundaries lets the admin
    // path read each piece with one command.
    for (uint32_t i = 0; i < size; i += TOSK_SR_SECTOR_WORDS) {
        // A shadow RAM smaller than a sector loads only what it has.
        uint16_t words = static_cast<uint16_t>(std::min(TOSK_SR_SECTOR_WORDS, size - i));
        if (__tosk_read_nvm_buffer(hw, i, &words, sector.data()) != TOSK_SUCCESS) return TOSK_ERR_NVM_CHECKSUM;
        // Passes i as the position, so the exclusions hold across sector boundaries. The final
        // subtraction makes the counted words plus the checksum equal TOSK_SR_CHECKSUM_BASE modulo
        // 65536.
        sum = static_cast<uint16_t>(sum + SumWords(sector.data(), i, words, first, second));
    }
    *checksum = static_cast<uint16_t>(TOSK_SR_CHECKSUM_BASE - sum);
    return TOSK_SUCCESS;
}

// Applies the same rule to an image in memory, which must begin at word 0 because exclusions go by
// position. The caller supplies the two area starts.
uint16_t tosk_checksum_of_words(const uint16_t* words, uint32_t size, uint16_t first, uint16_t second) {
    return static_cast<uint16_t>(TOSK_SR_CHECKSUM_BASE - SumWords(words, 0, size, first, second));
}

int32_t tosk_update_nvm_checksum(tosk_hw* hw) {
    uint16_t checksum = 0;
    const int32_t status = tosk_calc_nvm_checksum(hw, &checksum);
    if (status != TOSK_SUCCESS) return status;
    // The old checksum word is left out of the sum, so it need not be cleared first. last is set,
    // marking this as the closing write.
    return tosk_write_nvm_aq(hw, 0, TOSK_SR_CHECKSUM_WORD, 1, &checksum, true);
}

int32_t tosk_validate_nvm_checksum(tosk_hw* hw, uint16_t* checksum) {
    uint16_t computed = 0;
    const int32_t status = tosk_calc_nvm_checksum(hw, &computed);
    uint16_t stored = 0;
    (void)__tosk_read_nvm_word(hw, TOSK_SR_CHECKSUM_WORD, &stored);
    if (status != TOSK_SUCCESS) return status;
    // The computed value is handed out even when it differs from the stored one, so a caller can
    // report it; checksum may be null, and is left alone if the calculation failed.
    if (checksum != nullptr) *checksum = computed;
    return computed != stored ? TOSK_ERR_NVM_CHECKSUM : TOSK_SUCCESS;
}

}  // extern "C"

#undef NVM_MSG
