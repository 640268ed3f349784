// The generic NVM access of the 10-gigabit family: EEPROM parameters, the
// bit-banged SPI EEPROM behind EEC, the EEPROM read and write registers, the
// software semaphore between drivers (SMBI, SWESMBI) and the
// software/firmware synchronisation register.
#include <algorithm>

#include "varn_manage.h"
#include "varn_nvm.h"
#include "varn_osdep.h"
#include "varn_slot_api.h"
#include "varn_status.h"
#include "varn_type.h"

namespace {

constexpr uint32_t kSemaphoreDelayMs = 10;
constexpr uint32_t kSmbiAttempts = 2000;
constexpr uint32_t kSwesmbiAttempts = 2000;
constexpr uint32_t kSwfwAttempts = 200;
constexpr uint32_t kGrantPollUs = 5;
constexpr uint32_t kEerdEewrPollUs = 5;
constexpr uint32_t kSpiReadyPollUs = 5;
constexpr uint32_t kPageWriteMs = 10;  // a page's programming time

uint32_t ReadEec(varn_hw* hw) { return varn_read_reg(hw, varn_mval(hw, VARN_EEC)); }

// Every write to EEC reaches the device and settles before the next step.
void WriteEec(varn_hw* hw, uint32_t eec) {
    varn_write_reg(hw, varn_mval(hw, VARN_EEC), eec);
    varn_write_flush(hw);
    varn_usec_delay(1);
}

uint16_t Swapped(uint16_t word) { return static_cast<uint16_t>((word >> 8) | (word << 8)); }

// Read and write opcodes; an 8-bit-address part takes the ninth address bit
// in bit 3 of the opcode.
uint8_t Opcode(const varn_hw* hw, uint8_t opcode, uint32_t word) {
    if (hw->eeprom.address_bits == 8 && word >= 128) opcode |= VARN_EEPROM_A8_OPCODE_SPI;
    return opcode;
}

// The parameters come from the MAC type's own initialiser when it has one.
void InitParams(varn_hw* hw) { (void)varn_init_eeprom_params(hw); }

bool InRange(const varn_hw* hw, uint32_t offset, uint32_t words) {
    return offset + words <= hw->eeprom.word_size;
}

bool IsPowerOfTwoPage(uint32_t words) { return words != 0 && words <= VARN_EEPROM_PAGE_SIZE_MAX && (words & (words - 1)) == 0; }

// Transfers in chunks of at most 256 words, stopping at the first failure.
template <typename Transfer>
int32_t InChunks(varn_hw* hw, uint16_t offset, uint16_t words, uint16_t* data, Transfer transfer) {
    int32_t status = VARN_SUCCESS;
    for (uint32_t done = 0; done < words && status == VARN_SUCCESS;) {
        const uint16_t count = static_cast<uint16_t>(std::min<uint32_t>(words - done, VARN_EEPROM_RD_BUFFER_MAX_COUNT));
        status = transfer(hw, static_cast<uint16_t>(offset + done), count, data + done);
        done += count;
    }
    return status;
}

}  // namespace

extern "C" {

int32_t varn_init_eeprom_params_generic(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    varn_eeprom_info& eeprom = hw->eeprom;
    if (eeprom.type != varn_eeprom_uninitialized) return VARN_SUCCESS;
    eeprom.type = varn_eeprom_none;
    eeprom.semaphore_delay = kSemaphoreDelayMs;
    eeprom.word_page_size = 0;
    const uint32_t eec = ReadEec(hw);
    if ((eec & VARN_EEC_PRES) != 0) {
        eeprom.type = varn_eeprom_spi;
        const uint32_t size = (eec & VARN_EEC_SIZE_MASK) >> VARN_EEC_SIZE_SHIFT;
        eeprom.word_size = static_cast<uint16_t>(1u << (size + VARN_EEPROM_WORD_SIZE_SHIFT));
    }
    eeprom.address_bits = (eec & VARN_EEC_ADDR_SIZE) != 0 ? 16 : 8;
    varn_hw_dbg("%s: Eeprom params: type = %d, size = %d, address bits: %d\n", __func__, eeprom.type,
                eeprom.word_size, eeprom.address_bits);
    return VARN_SUCCESS;
}

// ---- Bit-banged SPI --------------------------------------------------------------

int32_t varn_acquire_eeprom(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    if (varn_acquire_swfw_semaphore(hw, VARN_GSSR_EEP_SM) != VARN_SUCCESS) return VARN_ERR_SWFW_SYNC;
    uint32_t eec = ReadEec(hw) | VARN_EEC_REQ;
    WriteEec(hw, eec);
    for (uint32_t i = 0; i < VARN_EEPROM_GRANT_ATTEMPTS; ++i) {
        eec = ReadEec(hw);
        if ((eec & VARN_EEC_GNT) != 0) break;
        varn_usec_delay(kGrantPollUs);
    }
    if ((eec & VARN_EEC_GNT) == 0) {
        WriteEec(hw, eec & ~VARN_EEC_REQ);
        varn_hw_dbg("%s: Could not acquire EEPROM grant\n", __func__);
        varn_release_swfw_semaphore(hw, VARN_GSSR_EEP_SM);
        return VARN_ERR_EEPROM;
    }
    // Clock low and chip selected.
    WriteEec(hw, eec & ~(VARN_EEC_CS | VARN_EEC_SK));
    return VARN_SUCCESS;
}

void varn_release_eeprom(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    uint32_t eec = ReadEec(hw);
    eec = (eec | VARN_EEC_CS) & ~VARN_EEC_SK;
    WriteEec(hw, eec);
    varn_write_reg(hw, varn_mval(hw, VARN_EEC), eec & ~VARN_EEC_REQ);
    varn_release_swfw_semaphore(hw, VARN_GSSR_EEP_SM);
    varn_msec_delay(hw->eeprom.semaphore_delay);
}

void varn_standby_eeprom(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    const uint32_t eec = ReadEec(hw);
    WriteEec(hw, eec | VARN_EEC_CS);
    WriteEec(hw, eec & ~VARN_EEC_CS);
}

void varn_raise_eeprom_clk(varn_hw* hw, uint32_t* eec) {
    *eec |= VARN_EEC_SK;
    WriteEec(hw, *eec);
}

void varn_lower_eeprom_clk(varn_hw* hw, uint32_t* eec) {
    *eec &= ~VARN_EEC_SK;
    WriteEec(hw, *eec);
}

void varn_shift_out_eeprom_bits(varn_hw* hw, uint16_t data, uint16_t count) {
    VARN_DEBUG_FUNC();
    uint32_t eec = ReadEec(hw);
    for (uint32_t mask = count != 0 ? 1u << (count - 1) : 0; mask != 0; mask >>= 1) {
        eec = (data & mask) != 0 ? eec | VARN_EEC_DI : eec & ~VARN_EEC_DI;
        WriteEec(hw, eec);
        varn_raise_eeprom_clk(hw, &eec);
        varn_lower_eeprom_clk(hw, &eec);
    }
    eec &= ~VARN_EEC_DI;
    varn_write_reg(hw, varn_mval(hw, VARN_EEC), eec);
    varn_write_flush(hw);
}

uint16_t varn_shift_in_eeprom_bits(varn_hw* hw, uint16_t count) {
    VARN_DEBUG_FUNC();
    uint32_t eec = ReadEec(hw) & ~(VARN_EEC_DO | VARN_EEC_DI);
    uint16_t data = 0;
    for (uint16_t i = 0; i < count; ++i) {
        data = static_cast<uint16_t>(data << 1);
        varn_raise_eeprom_clk(hw, &eec);
        eec = ReadEec(hw) & ~VARN_EEC_DI;
        if ((eec & VARN_EEC_DO) != 0) data |= 1;
        varn_lower_eeprom_clk(hw, &eec);
    }
    return data;
}

int32_t varn_ready_eeprom(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    for (uint32_t i = 0; i < VARN_EEPROM_MAX_RETRY_SPI; i += 5) {
        varn_shift_out_eeprom_bits(hw, VARN_EEPROM_RDSR_OPCODE_SPI, VARN_EEPROM_OPCODE_BITS);
        const uint16_t status = varn_shift_in_eeprom_bits(hw, 8);
        if ((status & VARN_EEPROM_STATUS_RDY_SPI) == 0) return VARN_SUCCESS;
        varn_usec_delay(kSpiReadyPollUs);
        varn_standby_eeprom(hw);
    }
    varn_hw_dbg("%s: SPI EEPROM Status error\n", __func__);
    return VARN_ERR_EEPROM;
}

// The lines granted and the chip ready; a chip that stays busy gives the
// lines back.
static int32_t BeginTransfer(varn_hw* hw) {
    const int32_t status = varn_acquire_eeprom(hw);
    if (status != VARN_SUCCESS) return status;
    if (varn_ready_eeprom(hw) != VARN_SUCCESS) {
        varn_release_eeprom(hw);
        return VARN_ERR_EEPROM;
    }
    return VARN_SUCCESS;
}

int32_t varn_read_eeprom_buffer_bit_bang(varn_hw* hw, uint16_t offset, uint16_t words, uint16_t* data) {
    VARN_DEBUG_FUNC();
    const int32_t status = BeginTransfer(hw);
    if (status != VARN_SUCCESS) return status;
    for (uint32_t i = 0; i < words; ++i) {
        const uint32_t word = offset + i;
        varn_standby_eeprom(hw);
        varn_shift_out_eeprom_bits(hw, Opcode(hw, VARN_EEPROM_READ_OPCODE_SPI, word), VARN_EEPROM_OPCODE_BITS);
        varn_shift_out_eeprom_bits(hw, static_cast<uint16_t>(word * 2), hw->eeprom.address_bits);
        // The byte at the lower address is the word's low byte.
        data[i] = Swapped(varn_shift_in_eeprom_bits(hw, 16));
    }
    varn_release_eeprom(hw);
    return VARN_SUCCESS;
}

int32_t varn_write_eeprom_buffer_bit_bang(varn_hw* hw, uint16_t offset, uint16_t words, uint16_t* data) {
    VARN_DEBUG_FUNC();
    const int32_t status = BeginTransfer(hw);
    if (status != VARN_SUCCESS) return status;
    const uint32_t page = hw->eeprom.word_page_size;
    for (uint32_t i = 0; i < words;) {
        const uint32_t first = offset + i;
        varn_standby_eeprom(hw);
        varn_shift_out_eeprom_bits(hw, VARN_EEPROM_WREN_OPCODE_SPI, VARN_EEPROM_OPCODE_BITS);
        varn_standby_eeprom(hw);
        varn_shift_out_eeprom_bits(hw, Opcode(hw, VARN_EEPROM_WRITE_OPCODE_SPI, first), VARN_EEPROM_OPCODE_BITS);
        varn_shift_out_eeprom_bits(hw, static_cast<uint16_t>(first * 2), hw->eeprom.address_bits);
        // One page burst: up to the page's last word, or one word while the
        // page size is not known.
        do {
            varn_shift_out_eeprom_bits(hw, Swapped(data[i]), 16);
            ++i;
        } while (page != 0 && ((offset + i) & (page - 1)) != 0 && i < words);
        varn_standby_eeprom(hw);
        varn_msec_delay(kPageWriteMs);
    }
    varn_release_eeprom(hw);
    return VARN_SUCCESS;
}

int32_t varn_read_eeprom_bit_bang_generic(varn_hw* hw, uint16_t offset, uint16_t* data) {
    VARN_DEBUG_FUNC();
    InitParams(hw);
    if (offset >= hw->eeprom.word_size) return VARN_ERR_EEPROM;
    return varn_read_eeprom_buffer_bit_bang(hw, offset, 1, data);
}

int32_t varn_write_eeprom_generic(varn_hw* hw, uint16_t offset, uint16_t data) {
    VARN_DEBUG_FUNC();
    InitParams(hw);
    if (offset >= hw->eeprom.word_size) return VARN_ERR_EEPROM;
    return varn_write_eeprom_buffer_bit_bang(hw, offset, 1, &data);
}

int32_t varn_read_eeprom_buffer_bit_bang_generic(varn_hw* hw, uint16_t offset, uint16_t words, uint16_t* data) {
    VARN_DEBUG_FUNC();
    InitParams(hw);
    if (words == 0) return VARN_ERR_INVALID_ARGUMENT;
    if (!InRange(hw, offset, words)) return VARN_ERR_EEPROM;
    return InChunks(hw, offset, words, data, varn_read_eeprom_buffer_bit_bang);
}

int32_t varn_write_eeprom_buffer_bit_bang_generic(varn_hw* hw, uint16_t offset, uint16_t words, uint16_t* data) {
    VARN_DEBUG_FUNC();
    InitParams(hw);
    if (words == 0) return VARN_ERR_INVALID_ARGUMENT;
    if (!InRange(hw, offset, words)) return VARN_ERR_EEPROM;
    // Long writes go faster in page bursts; the detection's outcome only
    // decides the burst length.
    if (hw->eeprom.word_page_size == 0 && words > VARN_EEPROM_PAGE_SIZE_MAX) {
        (void)varn_detect_eeprom_page_size_generic(hw, offset);
    }
    return InChunks(hw, offset, words, data, varn_write_eeprom_buffer_bit_bang);
}

// The test pattern goes to the 128-word block that holds the offset: a chip
// wraps each command inside its page, so only from a block start does the
// first word tell the page size (from an unaligned offset a 32-word page
// reads as 64) and does the pattern stay inside the block. The block's words
// are saved first and written back before the caller's write, so a write
// that fails later never leaves the pattern behind. Without the saved words
// nothing is written, and the page size stays unknown.
int32_t varn_detect_eeprom_page_size_generic(varn_hw* hw, uint16_t offset) {
    VARN_DEBUG_FUNC();
    constexpr uint16_t kBlock = VARN_EEPROM_PAGE_SIZE_MAX;
    uint16_t saved[kBlock];
    uint16_t pattern[kBlock];
    const uint16_t start = static_cast<uint16_t>(offset & ~(kBlock - 1));
    if (!InRange(hw, start, kBlock)) return VARN_ERR_EEPROM;
    int32_t status = varn_read_eeprom_buffer_bit_bang(hw, start, kBlock, saved);
    if (status != VARN_SUCCESS) return status;
    for (uint16_t i = 0; i < kBlock; ++i) pattern[i] = i;

    hw->eeprom.word_page_size = kBlock;
    status = varn_write_eeprom_buffer_bit_bang(hw, start, kBlock, pattern);
    hw->eeprom.word_page_size = 0;
    uint16_t first = 0;
    if (status == VARN_SUCCESS) status = varn_read_eeprom_buffer_bit_bang(hw, start, 1, &first);
    // A chip with a smaller page wrapped the burst inside its page: the first
    // word holds the pattern value one page from the end.
    const uint32_t page = kBlock - static_cast<uint32_t>(first);
    if (status == VARN_SUCCESS && IsPowerOfTwoPage(page)) hw->eeprom.word_page_size = static_cast<uint16_t>(page);

    const int32_t restored = varn_write_eeprom_buffer_bit_bang(hw, start, kBlock, saved);
    if (status != VARN_SUCCESS) return status;
    varn_hw_dbg("%s: Detected EEPROM page size = %d words.", __func__, hw->eeprom.word_page_size);
    return restored;
}

// ---- EEPROM read and write registers -----------------------------------------------

int32_t varn_poll_eerd_eewr_done(varn_hw* hw, uint32_t ee_reg) {
    VARN_DEBUG_FUNC();
    const uint32_t reg = ee_reg == 0 ? VARN_EERD : VARN_EEWR;
    for (uint32_t i = 0; i < VARN_EERD_EEWR_POLLS; ++i) {
        if ((varn_read_reg(hw, reg) & VARN_EEPROM_RW_DONE) != 0) return VARN_SUCCESS;
        varn_usec_delay(kEerdEewrPollUs);
    }
    varn_hw_dbg("%s: EEPROM read/write done polling timed out\n", __func__);
    return VARN_ERR_EEPROM;
}

// The whole request must lie inside the NVM before the first access, so a
// buffer never runs past the NVM's end.
static int32_t CheckRegisterRequest(varn_hw* hw, const char* caller, uint16_t offset, uint16_t words) {
    InitParams(hw);
    if (words == 0) {
        varn_hw_dbg("%s: Invalid EEPROM words\n", caller);
        return VARN_ERR_INVALID_ARGUMENT;
    }
    if (!InRange(hw, offset, words)) {
        varn_hw_dbg("%s: Invalid EEPROM offset\n", caller);
        return VARN_ERR_EEPROM;
    }
    return VARN_SUCCESS;
}

int32_t varn_read_eerd_buffer_generic(varn_hw* hw, uint16_t offset, uint16_t words, uint16_t* data) {
    VARN_DEBUG_FUNC();
    const int32_t status = CheckRegisterRequest(hw, __func__, offset, words);
    if (status != VARN_SUCCESS) return status;
    for (uint32_t i = 0; i < words; ++i) {
        const uint32_t eerd = ((offset + i) << VARN_EEPROM_RW_ADDR_SHIFT) | VARN_EEPROM_RW_START;
        varn_write_reg(hw, VARN_EERD, eerd);
        if (varn_poll_eerd_eewr_done(hw, 0) != VARN_SUCCESS) {
            varn_hw_dbg("%s: Eeprom read timed out\n", __func__);
            return VARN_ERR_EEPROM;
        }
        data[i] = static_cast<uint16_t>(varn_read_reg(hw, VARN_EERD) >> VARN_EEPROM_RW_DATA_SHIFT);
    }
    return VARN_SUCCESS;
}

int32_t varn_read_eerd_generic(varn_hw* hw, uint16_t offset, uint16_t* data) {
    return varn_read_eerd_buffer_generic(hw, offset, 1, data);
}

int32_t varn_write_eewr_buffer_generic(varn_hw* hw, uint16_t offset, uint16_t words, uint16_t* data) {
    VARN_DEBUG_FUNC();
    const int32_t status = CheckRegisterRequest(hw, __func__, offset, words);
    if (status != VARN_SUCCESS) return status;
    for (uint32_t i = 0; i < words; ++i) {
        const uint32_t eewr = (static_cast<uint32_t>(data[i]) << VARN_EEPROM_RW_DATA_SHIFT) |
                              ((offset + i) << VARN_EEPROM_RW_ADDR_SHIFT) | VARN_EEPROM_RW_START;
        if (varn_poll_eerd_eewr_done(hw, 1) != VARN_SUCCESS) {
            varn_hw_dbg("%s: Eeprom write EEWR timed out\n", __func__);
            return VARN_ERR_EEPROM;
        }
        varn_write_reg(hw, VARN_EEWR, eewr);
        if (varn_poll_eerd_eewr_done(hw, 1) != VARN_SUCCESS) {
            varn_hw_dbg("%s: Eeprom write EEWR timed out\n", __func__);
            return VARN_ERR_EEPROM;
        }
    }
    return VARN_SUCCESS;
}

int32_t varn_write_eewr_generic(varn_hw* hw, uint16_t offset, uint16_t data) {
    return varn_write_eewr_buffer_generic(hw, offset, 1, &data);
}

// ---- Semaphores ------------------------------------------------------------------------

int32_t varn_get_eeprom_semaphore(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    if (hw->mac.set_lben) return VARN_SUCCESS;
    const uint32_t swsm_reg = varn_mval(hw, VARN_SWSM);
    // The read that finds SMBI clear takes it.
    bool smbi = false;
    for (uint32_t i = 0; i < kSmbiAttempts && !smbi; ++i) {
        smbi = (varn_read_reg(hw, swsm_reg) & VARN_SWSM_SMBI) == 0;
        if (!smbi) varn_usec_delay(VARN_SEMAPHORE_POLL_US);
    }
    if (!smbi) {
        varn_hw_dbg("%s: Driver can't access the Eeprom - SMBI Semaphore not granted.\n", __func__);
        // A driver that died holding it leaves it set: clear it once and retry.
        varn_release_eeprom_semaphore(hw);
        varn_usec_delay(VARN_SEMAPHORE_POLL_US);
        if ((varn_read_reg(hw, swsm_reg) & VARN_SWSM_SMBI) != 0) {
            varn_hw_dbg("%s: Software semaphore SMBI between device drivers not granted.\n\n", __func__);
            return VARN_ERR_EEPROM;
        }
    }
    for (uint32_t i = 0; i < kSwesmbiAttempts; ++i) {
        varn_write_reg(hw, swsm_reg, varn_read_reg(hw, swsm_reg) | VARN_SWSM_SWESMBI);
        if ((varn_read_reg(hw, swsm_reg) & VARN_SWSM_SWESMBI) != 0) return VARN_SUCCESS;
        varn_usec_delay(VARN_SEMAPHORE_POLL_US);
    }
    varn_hw_dbg("%s: SWESMBI Software EEPROM semaphore not granted.\n\n", __func__);
    varn_release_eeprom_semaphore(hw);
    return VARN_ERR_EEPROM;
}

void varn_release_eeprom_semaphore(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    if (hw->mac.set_lben) return;
    const uint32_t swsm_reg = varn_mval(hw, VARN_SWSM);
    varn_write_reg(hw, swsm_reg, varn_read_reg(hw, swsm_reg) & ~(VARN_SWSM_SMBI | VARN_SWSM_SWESMBI));
    varn_write_flush(hw);
}

// A resource held by firmware or another driver is waited for, but never
// taken from its owner: after the last attempt the answer is a failure and
// every owner's bit stays as it was.
int32_t varn_acquire_swfw_sync(varn_hw* hw, uint32_t mask) {
    VARN_DEBUG_FUNC();
    const uint32_t busy_bits = mask | (mask << VARN_GSSR_FW_SHIFT);
    for (uint32_t attempt = 0; attempt < kSwfwAttempts; ++attempt) {
        if (varn_get_eeprom_semaphore(hw) != VARN_SUCCESS) return VARN_ERR_SWFW_SYNC;
        const uint32_t gssr = varn_read_reg(hw, VARN_GSSR);
        if ((gssr & busy_bits) == 0) {
            varn_write_reg(hw, VARN_GSSR, gssr | mask);
            varn_release_eeprom_semaphore(hw);
            return VARN_SUCCESS;
        }
        varn_release_eeprom_semaphore(hw);
        varn_msec_delay(VARN_SWFW_SYNC_POLL_MS);
    }
    varn_hw_dbg("%s: SW_FW_SYNC 0x%x still busy\n", __func__, mask);
    return VARN_ERR_SWFW_SYNC;
}

void varn_release_swfw_sync(varn_hw* hw, uint32_t mask) {
    VARN_DEBUG_FUNC();
    (void)varn_get_eeprom_semaphore(hw);
    varn_write_reg(hw, VARN_GSSR, varn_read_reg(hw, VARN_GSSR) & ~mask);
    varn_release_eeprom_semaphore(hw);
}

}  // extern "C"
