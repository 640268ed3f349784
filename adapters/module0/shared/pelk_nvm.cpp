// Generic NVM operations: the default nvm table, register-driven and
// bit-banged EEPROM access, the checksum, the board part number, the
// permanent MAC address, the firmware version and the protected blocks that an
// image update keeps.
#include <cstring>

#include "pelk_common.h"
#include "pelk_mac.h"
#include "pelk_nvm.h"
#include "pelk_osdep.h"
#include "pelk_parts_q315.h"
#include "pelk_phy.h"
#include "pelk_setup.h"
#include "pelk_type.h"

namespace {

// One word may take up to 100000 polls with a 5 microsecond delay after each, so a dead interface
// costs at least half a second per word before the read gives up.
constexpr uint32_t kEerdPolls = 100000;
// With a 5 microsecond wait per poll, the hardware has about 5 milliseconds to grant the pins.
constexpr uint32_t kGrantPolls = 1000;
// With 50 microseconds per poll, a Microwire word has about 10 milliseconds to finish programming.
constexpr uint32_t kMicrowireWritePolls = 200;
constexpr uint16_t kPbaNumericLength = 11;  // "123456-078" and its terminator

// The order of the tests matters: once offset is known to be below word_size, the subtraction
// cannot go negative, and comparing words with the remaining room avoids an offset + words sum
// that could wrap if narrowed. With word_size 64 and offset 60, four words pass and five are
// refused. A request for zero words is refused too.
bool OutOfBounds(const pelk_hw* hw, uint16_t offset, uint16_t words) {
    return offset >= hw->nvm.word_size || words > hw->nvm.word_size - offset || words == 0;
}

// A part with no acquire hook counts as acquired, so the bit-banged paths also work where no
// arbitration is needed.
int32_t AcquireNvm(pelk_hw* hw) { return hw->nvm.ops.acquire != nullptr ? hw->nvm.ops.acquire(hw) : PELK_SUCCESS; }

void ReleaseNvm(pelk_hw* hw) {
    if (hw->nvm.ops.release != nullptr) hw->nvm.ops.release(hw);
}

// A range the part does not hold is refused, logged under the caller's name.
bool NvmRangeRefused(const pelk_hw* hw, uint16_t offset, uint16_t words, const char* caller) {
    if (!OutOfBounds(hw, offset, words)) return false;
    pelk_hw_dbg("%s: nvm parameter(s) out of bounds\n", caller);
    return true;
}

// Takes the bit-banged EEPROM and readies it; a part that does not come ready
// is given back at once, so the caller releases it only after a success.
int32_t TakeReadyNvm(pelk_hw* hw) {
    int32_t ret_val = AcquireNvm(hw);
    if (ret_val != PELK_SUCCESS) return ret_val;
    ret_val = pelk_ready_nvm_eeprom(hw);
    if (ret_val != PELK_SUCCESS) ReleaseNvm(hw);
    return ret_val;
}

using pelk_shared::SwapBytes;

// The ninth address bit of a byte-addressed SPI part with 8 address bits
// travels in the opcode.
uint16_t SpiOpcode(const pelk_hw* hw, uint16_t opcode, uint16_t offset) {
    // SPI parts are addressed in bytes, so word 128 is byte 256 and needs a ninth bit. Word 130 is
    // byte 0x104: the shift-out sends just the low eight bits, 0x04, and the opcode carries the
    // lost 0x100.
    if (hw->nvm.address_bits == 8 && offset >= 128) opcode |= NVM_A8_OPCODE_SPI;
    return opcode;
}

char HexDigit(uint16_t nibble) {
    // Masking here lets callers pass a word merely shifted into place: 0x1234 >> 8 is 0x12, which
    // yields '2'.
    nibble &= 0xF;
    return static_cast<char>(nibble < 10 ? '0' + nibble : 'A' + nibble - 10);
}

}  // namespace

namespace {

// One NVM word; a failed read is logged under the caller's name.
int32_t ReadNvmWord(pelk_hw* hw, uint16_t offset, uint16_t* value, const char* caller) {
    const int32_t ret_val = pelk_read_nvm(hw, offset, 1, value);
    if (ret_val != PELK_SUCCESS) pelk_hw_dbg("%s: NVM Read Error\n", caller);
    return ret_val;
}

}  // namespace

// Fills the table with defaults. Just reload and the three protected-block entries point at
// working functions from here; the others get the pelk_null handlers. The checksum, EERD,
// Microwire and SPI functions below are therefore not reached through the table until something
// installs them, and calling this again afterwards would overwrite such entries.
extern "C" void pelk_init_nvm_ops_generic(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_nvm_operations* nvm = &hw->nvm.ops;
    nvm->init_nvm_params = pelk_null_ops_generic;
    nvm->acquire = pelk_null_ops_generic;
    nvm->read = pelk_null_read_nvm;
    nvm->release = pelk_null_nvm_generic;
    nvm->reload = pelk_reload_nvm_generic;
    nvm->update = pelk_null_ops_generic;
    nvm->valid_led_default = pelk_null_led_default;
    nvm->validate = pelk_null_ops_generic;
    nvm->write = pelk_null_write_nvm;
    nvm->get_protected_block_size = pelk_get_protected_block_size_generic;
    nvm->read_protected_blocks = pelk_read_protected_blocks_generic;
    nvm->write_protected_blocks = pelk_write_protected_blocks_generic;
}

// Words 0x00..0x3F sum to 0xBABA.
extern "C" int32_t pelk_validate_nvm_checksum_generic(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    uint16_t checksum = 0;
    // The bound is inclusive because the checksum word itself is part of the sum; the update
    // function below stops one word earlier.
    for (uint16_t i = 0; i <= NVM_CHECKSUM_REG; ++i) {
        uint16_t nvm_data = 0;
        const int32_t ret_val = ReadNvmWord(hw, i, &nvm_data, __func__);
        if (ret_val != PELK_SUCCESS) return ret_val;
        // The cast keeps the sum modulo 0x10000, so carries out of the top bit are meant to be
        // dropped.
        checksum = static_cast<uint16_t>(checksum + nvm_data);
    }
    if (checksum != NVM_SUM) {
        pelk_hw_dbg("%s: NVM Checksum Invalid\n", __func__);
        return PELK_ERR_NVM_ACCESS;
    }
    return PELK_SUCCESS;
}

// Sums the words before the checksum word and stores whatever brings the total to NVM_SUM, so that
// the validation above then passes. It must run after other changes to those words, since a later
// change makes the stored value stale. A failed read returns before anything is written.
extern "C" int32_t pelk_update_nvm_checksum_generic(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    uint16_t checksum = 0;
    for (uint16_t i = 0; i < NVM_CHECKSUM_REG; ++i) {
        uint16_t nvm_data = 0;
        const int32_t ret_val = pelk_read_nvm(hw, i, 1, &nvm_data);
        if (ret_val != PELK_SUCCESS) {
            pelk_hw_dbg("%s: NVM Read Error while updating checksum.\n", __func__);
            return ret_val;
        }
        checksum = static_cast<uint16_t>(checksum + nvm_data);
    }
    // The subtraction also works modulo 0x10000. If the other words sum to 0xC000, the stored word
    // is 0xBABA - 0xC000 = 0xFABA, and 0xC000 + 0xFABA wraps back to 0xBABA.
    checksum = static_cast<uint16_t>(NVM_SUM - checksum);
    const int32_t ret_val = pelk_write_nvm(hw, NVM_CHECKSUM_REG, 1, &checksum);
    if (ret_val != PELK_SUCCESS) pelk_hw_dbg("%s: NVM Write Error while updating checksum.\n", __func__);
    return ret_val;
}

// Both registers report completion through the same done bit, so the flag merely selects which one
// is polled. The bit is tested before the first delay, so an access that has already finished
// costs no wait.
extern "C" int32_t pelk_poll_eerd_eewr_done(pelk_hw* hw, bool write_register) {
    PELK_DEBUG_FUNC();
    const uint32_t reg = write_register ? PELK_EEWR : PELK_EERD;
    for (uint32_t i = 0; i < kEerdPolls; ++i) {
        if ((pelk_read_reg(hw, reg) & PELK_NVM_RW_REG_DONE) != 0) return PELK_SUCCESS;
        pelk_usec_delay(5);
    }
    return PELK_ERR_NVM_ACCESS;
}

// Reads through the EERD register, where the hardware runs the serial protocol itself, so this
// path neither acquires the part nor touches the EECD pins. Each word is a separate start, poll
// and fetch. On a timeout the loop stops, and the entries of data before the failing one are
// already filled.
extern "C" int32_t pelk_read_nvm_eerd(pelk_hw* hw, uint16_t offset, uint16_t words, uint16_t* data) {
    PELK_DEBUG_FUNC();
    if (NvmRangeRefused(hw, offset, words, __func__)) return PELK_ERR_NVM_ACCESS;
    int32_t ret_val = PELK_SUCCESS;
    for (uint16_t i = 0; i < words; ++i) {
        // The word address and the start bit go out in a single write, so the access begins with
        // its address already in place.
        const uint32_t eerd = (static_cast<uint32_t>(offset + i) << PELK_NVM_RW_ADDR_SHIFT) | PELK_NVM_RW_REG_START;
        pelk_write_reg(hw, PELK_EERD, eerd);
        ret_val = pelk_poll_eerd_eewr_done(hw, false);
        if (ret_val != PELK_SUCCESS) {
            pelk_hw_dbg("%s: NVM read error: %d\n", __func__, static_cast<int>(ret_val));
            break;
        }
        // The same register returns the result: PELK_NVM_RW_REG_DATA is used as a shift count that
        // brings the data field down to bit 0.
        data[i] = static_cast<uint16_t>(pelk_read_reg(hw, PELK_EERD) >> PELK_NVM_RW_REG_DATA);
    }
    return ret_val;
}

// The EEPROM's pins are the host's only while the hardware grants them.
extern "C" int32_t pelk_acquire_nvm_generic(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    uint32_t eecd = pelk_read_reg(hw, PELK_EECD);
    // Raising the request bit asks for the pins; they may be driven once the grant bit reads back
    // as set.
    pelk_write_reg(hw, PELK_EECD, eecd | PELK_EECD_REQ);
    eecd = pelk_read_reg(hw, PELK_EECD);
    uint32_t timeout = kGrantPolls;
    while (timeout != 0) {
        if ((eecd & PELK_EECD_GNT) != 0) break;
        pelk_usec_delay(5);
        eecd = pelk_read_reg(hw, PELK_EECD);
        --timeout;
    }
    // A count of zero means that no poll saw the grant. The request is then withdrawn, so a failed
    // acquire leaves nothing for the caller to release.
    if (timeout == 0) {
        eecd &= ~PELK_EECD_REQ;
        pelk_write_reg(hw, PELK_EECD, eecd);
        pelk_hw_dbg("%s: Could not acquire NVM grant\n", __func__);
        return PELK_ERR_NVM_ACCESS;
    }
    return PELK_SUCCESS;
}

// The part is deselected first, while the host still owns the pins, and the request bit is dropped
// afterwards. In the opposite order the stop sequence would drive pins that the hardware may
// already have taken back.
extern "C" void pelk_release_nvm_generic(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_stop_nvm(hw);
    const uint32_t eecd = pelk_read_reg(hw, PELK_EECD);
    pelk_write_reg(hw, PELK_EECD, eecd & ~PELK_EECD_REQ);
}

// Sets the EEPROM reset bit while keeping the other bits of the register, and flushes so that the
// write reaches the device before returning. It does not wait for the reload to complete, so a
// caller that depends on the reloaded values has to wait on its own.
extern "C" void pelk_reload_nvm_generic(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_usec_delay(10);
    const uint32_t ctrl_ext = pelk_read_reg(hw, PELK_CTRL_EXT) | PELK_CTRL_EXT_EE_RST;
    pelk_write_reg(hw, PELK_CTRL_EXT, ctrl_ext);
    pelk_write_flush(hw);
}

// Works on the caller's copy of EECD and writes it back whole, so the data and chip select bits
// set in that copy go out together with the clock edge. The flush pushes the write to the device
// before the delay starts; otherwise the pulse could come out shorter than delay_usec.
extern "C" void pelk_eec_clock_high(pelk_hw* hw, uint32_t* eecd) {
    *eecd |= PELK_EECD_SK;
    pelk_write_reg(hw, PELK_EECD, *eecd);
    pelk_write_flush(hw);
    pelk_usec_delay(hw->nvm.delay_usec);
}

// Counterpart of the clock-high step, with the same shared copy and the same flush before the
// delay. A high step followed by a low step makes one full clock pulse.
extern "C" void pelk_eec_clock_low(pelk_hw* hw, uint32_t* eecd) {
    *eecd &= ~PELK_EECD_SK;
    pelk_write_reg(hw, PELK_EECD, *eecd);
    pelk_write_flush(hw);
    pelk_usec_delay(hw->nvm.delay_usec);
}

// Most significant bit first, presented on DI and clocked in on the rising edge.
extern "C" void pelk_shift_out_eec_bits(pelk_hw* hw, uint16_t data, uint16_t count) {
    PELK_DEBUG_FUNC();
    // With a count of zero the mask below would be built with a negative shift, which is
    // undefined.
    if (count == 0) return;
    uint32_t eecd = pelk_read_reg(hw, PELK_EECD);
    if (hw->nvm.type == pelk_nvm_eeprom_spi) {
        eecd |= PELK_EECD_DO;
    } else if (hw->nvm.type == pelk_nvm_eeprom_microwire) {
        eecd &= ~PELK_EECD_DO;
    }
    // The mask starts at the highest bit to send and moves down. For a count of 3 it runs 0b100,
    // 0b010, 0b001 and then 0, which ends the loop; bits of data above the count are not sent.
    uint32_t mask = 1u << (count - 1);
    do {
        eecd &= ~PELK_EECD_DI;
        if ((data & mask) != 0) eecd |= PELK_EECD_DI;
        // DI must be stable before the rising edge, so it is written, flushed and given its setup
        // time before the clock moves.
        pelk_write_reg(hw, PELK_EECD, eecd);
        pelk_write_flush(hw);
        pelk_usec_delay(hw->nvm.delay_usec);
        pelk_eec_clock_high(hw, &eecd);
        pelk_eec_clock_low(hw, &eecd);
        mask >>= 1;
    } while (mask != 0);
    // DI is left low so that the last data bit does not linger on the line into the next phase of
    // the command.
    eecd &= ~PELK_EECD_DI;
    pelk_write_reg(hw, PELK_EECD, eecd);
}

// Reads bits most significant first: each pass moves the earlier bits up and adds the new one at
// the bottom, so the bits 1, 0, 1 give 5. The command and address must already have been shifted
// out, because this merely clocks the answer.
extern "C" uint16_t pelk_shift_in_eec_bits(pelk_hw* hw, uint16_t count) {
    PELK_DEBUG_FUNC();
    uint32_t eecd = pelk_read_reg(hw, PELK_EECD);
    eecd &= ~(PELK_EECD_DO | PELK_EECD_DI);
    uint16_t data = 0;
    for (uint16_t i = 0; i < count; ++i) {
        data = static_cast<uint16_t>(data << 1);
        pelk_eec_clock_high(hw, &eecd);
        // The register is read again after the rising edge because DO is driven by the part and
        // the local copy cannot know it. The fresh value still has the clock bit set, and the low
        // step that follows clears it.
        eecd = pelk_read_reg(hw, PELK_EECD);
        eecd &= ~PELK_EECD_DI;
        if ((eecd & PELK_EECD_DO) != 0) data |= 1;
        pelk_eec_clock_low(hw, &eecd);
    }
    return data;
}

// Ends one command and readies the part for the next.
extern "C" void pelk_standby_nvm(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    uint32_t eecd = pelk_read_reg(hw, PELK_EECD);
    if (hw->nvm.type == pelk_nvm_eeprom_microwire) {
        // Microwire chip select is active high, so dropping it ends the command. One clock pulse
        // is given around the reselect, which leaves the part selected with the clock low, ready
        // for the next opcode.
        eecd &= ~(PELK_EECD_CS | PELK_EECD_SK);
        pelk_write_reg(hw, PELK_EECD, eecd);
        pelk_write_flush(hw);
        pelk_usec_delay(hw->nvm.delay_usec);
        pelk_eec_clock_high(hw, &eecd);
        eecd |= PELK_EECD_CS;
        pelk_write_reg(hw, PELK_EECD, eecd);
        pelk_write_flush(hw);
        pelk_usec_delay(hw->nvm.delay_usec);
        pelk_eec_clock_low(hw, &eecd);
    } else if (hw->nvm.type == pelk_nvm_eeprom_spi) {
        // Chip select is active low on SPI parts: a pulse high ends the command.
        eecd |= PELK_EECD_CS;
        pelk_write_reg(hw, PELK_EECD, eecd);
        pelk_write_flush(hw);
        pelk_usec_delay(hw->nvm.delay_usec);
        eecd &= ~PELK_EECD_CS;
        pelk_write_reg(hw, PELK_EECD, eecd);
        pelk_write_flush(hw);
        pelk_usec_delay(hw->nvm.delay_usec);
    }
}

// Deselects the part without selecting it again, unlike the standby step. The release function
// calls this before it gives up the pins.
extern "C" void pelk_stop_nvm(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    uint32_t eecd = pelk_read_reg(hw, PELK_EECD);
    if (hw->nvm.type == pelk_nvm_eeprom_spi) {
        eecd |= PELK_EECD_CS;
        // This single write carries both the raised chip select and the lowered clock.
        pelk_eec_clock_low(hw, &eecd);
    } else if (hw->nvm.type == pelk_nvm_eeprom_microwire) {
        eecd &= ~(PELK_EECD_CS | PELK_EECD_DI);
        pelk_write_reg(hw, PELK_EECD, eecd);
        // With chip select already low, one more full clock pulse completes the Microwire stop.
        pelk_eec_clock_high(hw, &eecd);
        pelk_eec_clock_low(hw, &eecd);
    }
}

// Selects the part and, on SPI, waits until it can accept commands. It must run after the acquire,
// since it drives the EECD pins. NVM types other than Microwire and SPI need nothing here and
// return success.
extern "C" int32_t pelk_ready_nvm_eeprom(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    uint32_t eecd = pelk_read_reg(hw, PELK_EECD);
    if (hw->nvm.type == pelk_nvm_eeprom_microwire) {
        // Clock and data are brought low in a write of their own before chip select rises, so the
        // part does not see an edge as it is being selected.
        eecd &= ~(PELK_EECD_DI | PELK_EECD_SK);
        pelk_write_reg(hw, PELK_EECD, eecd);
        eecd |= PELK_EECD_CS;
        pelk_write_reg(hw, PELK_EECD, eecd);
    } else if (hw->nvm.type == pelk_nvm_eeprom_spi) {
        eecd &= ~(PELK_EECD_CS | PELK_EECD_SK);
        pelk_write_reg(hw, PELK_EECD, eecd);
        pelk_write_flush(hw);
        pelk_usec_delay(1);
        // A part still busy with a write answers its status with bit 0 set.
        uint32_t timeout = NVM_MAX_RETRY_SPI;
        while (timeout != 0) {
            // The status command is sent afresh on each pass, and the standby below ends it before
            // the next try. When the part is ready the loop breaks before that standby, so the
            // status command is still open on return; this is why the SPI read and write functions
            // begin with a standby.
            pelk_shift_out_eec_bits(hw, NVM_RDSR_OPCODE_SPI, hw->nvm.opcode_bits);
            const uint8_t spi_stat = static_cast<uint8_t>(pelk_shift_in_eec_bits(hw, 8));
            if ((spi_stat & NVM_STATUS_RDY_SPI) == 0) break;
            pelk_usec_delay(5);
            pelk_standby_nvm(hw);
            --timeout;
        }
        if (timeout == 0) {
            pelk_hw_dbg("%s: SPI NVM Status error\n", __func__);
            return PELK_ERR_NVM_ACCESS;
        }
    }
    return PELK_SUCCESS;
}

// Sends a complete read command per word: opcode, word address, then 16 bits in. Microwire
// addresses count words, so the offset is used unscaled, and the bits arrive in word order without
// a byte swap.
extern "C" int32_t pelk_read_nvm_microwire(pelk_hw* hw, uint16_t offset, uint16_t words, uint16_t* data) {
    PELK_DEBUG_FUNC();
    if (NvmRangeRefused(hw, offset, words, __func__)) return PELK_ERR_NVM_ACCESS;
    const int32_t ret_val = TakeReadyNvm(hw);
    if (ret_val != PELK_SUCCESS) return ret_val;
    for (uint16_t i = 0; i < words; ++i) {
        pelk_shift_out_eec_bits(hw, NVM_READ_OPCODE_MICROWIRE, hw->nvm.opcode_bits);
        pelk_shift_out_eec_bits(hw, static_cast<uint16_t>(offset + i), hw->nvm.address_bits);
        data[i] = pelk_shift_in_eec_bits(hw, 16);
        // Ends this word's command; the next opcode would otherwise be taken as a continuation of
        // it.
        pelk_standby_nvm(hw);
    }
    ReleaseNvm(hw);
    return ret_val;
}

// Programming is locked in the part by default, so the words are bracketed by a write-enable and a
// write-disable command. Each word is its own command and is polled to completion before the next
// is sent. Words written before a timeout stay written.
extern "C" int32_t pelk_write_nvm_microwire(pelk_hw* hw, uint16_t offset, uint16_t words, uint16_t* data) {
    PELK_DEBUG_FUNC();
    if (NvmRangeRefused(hw, offset, words, __func__)) return PELK_ERR_NVM_ACCESS;
    const int32_t ret_val = TakeReadyNvm(hw);
    if (ret_val != PELK_SUCCESS) return ret_val;

    // The enable opcode is two bits longer than a normal one and its address two bits shorter, so
    // the command keeps its usual length. With 3 opcode and 6 address bits, 5 + 4 clocks equal 3 +
    // 6.
    pelk_shift_out_eec_bits(hw, NVM_EWEN_OPCODE_MICROWIRE, static_cast<uint16_t>(hw->nvm.opcode_bits + 2));
    pelk_shift_out_eec_bits(hw, 0, static_cast<uint16_t>(hw->nvm.address_bits - 2));
    pelk_standby_nvm(hw);

    for (uint16_t words_written = 0; words_written < words; ++words_written) {
        pelk_shift_out_eec_bits(hw, NVM_WRITE_OPCODE_MICROWIRE, hw->nvm.opcode_bits);
        pelk_shift_out_eec_bits(hw, static_cast<uint16_t>(offset + words_written), hw->nvm.address_bits);
        pelk_shift_out_eec_bits(hw, data[words_written], 16);
        // Dropping chip select starts the programming, and raising it again makes the part show
        // its busy state on DO, which the loop below polls.
        pelk_standby_nvm(hw);

        // The part holds DO low while it programs the word.
        uint32_t widx = 0;
        for (; widx < kMicrowireWritePolls; ++widx) {
            if ((pelk_read_reg(hw, PELK_EECD) & PELK_EECD_DO) != 0) break;
            pelk_usec_delay(50);
        }
        // The counter reaches the limit only if no poll saw DO high, as the break leaves it lower.
        // The part is released here because this return bypasses the release at the end.
        if (widx == kMicrowireWritePolls) {
            pelk_hw_dbg("%s: NVM Write did not complete\n", __func__);
            ReleaseNvm(hw);
            return PELK_ERR_NVM_ACCESS;
        }
        // Ends the status phase so that the next opcode, or the write-disable below, starts as a
        // new command.
        pelk_standby_nvm(hw);
    }

    // Locks the array again, with the same lengthened opcode and shortened address as the enable
    // command.
    pelk_shift_out_eec_bits(hw, NVM_EWDS_OPCODE_MICROWIRE, static_cast<uint16_t>(hw->nvm.opcode_bits + 2));
    pelk_shift_out_eec_bits(hw, 0, static_cast<uint16_t>(hw->nvm.address_bits - 2));
    ReleaseNvm(hw);
    return ret_val;
}

// Reads the whole range with one command: the part advances its own address after each byte for as
// long as it stays selected, so there must be no standby between words.
extern "C" int32_t pelk_read_nvm_spi(pelk_hw* hw, uint16_t offset, uint16_t words, uint16_t* data) {
    PELK_DEBUG_FUNC();
    if (NvmRangeRefused(hw, offset, words, __func__)) return PELK_ERR_NVM_ACCESS;
    const int32_t ret_val = TakeReadyNvm(hw);
    if (ret_val != PELK_SUCCESS) return ret_val;
    // Ends the status command that the ready check left open; the read opcode must follow a fresh
    // chip select.
    pelk_standby_nvm(hw);
    pelk_shift_out_eec_bits(hw, SpiOpcode(hw, NVM_READ_OPCODE_SPI, offset), hw->nvm.opcode_bits);
    // Word offsets become byte addresses by doubling. On a part with 8 address bits the shift-out
    // drops bit 8, which the opcode has already carried.
    pelk_shift_out_eec_bits(hw, static_cast<uint16_t>(offset * 2), hw->nvm.address_bits);
    // The part sends the low byte of each word first.
    for (uint16_t i = 0; i < words; ++i) data[i] = SwapBytes(pelk_shift_in_eec_bits(hw, 16));
    ReleaseNvm(hw);
    return ret_val;
}

// Page by page: a write must not cross a page of the part, or it wraps to the
// start of that page.
extern "C" int32_t pelk_write_nvm_spi(pelk_hw* hw, uint16_t offset, uint16_t words, uint16_t* data) {
    PELK_DEBUG_FUNC();
    if (NvmRangeRefused(hw, offset, words, __func__)) return PELK_ERR_NVM_ACCESS;
    // Each pass of the outer loop handles one page, with its own acquire, ready check, write
    // enable and release. The ready check of the next pass also waits for a part still programming
    // the previous page. If a later pass fails, the earlier pages remain written.
    int32_t ret_val = PELK_SUCCESS;
    uint16_t widx = 0;
    while (widx < words) {
        ret_val = TakeReadyNvm(hw);
        if (ret_val != PELK_SUCCESS) return ret_val;
        pelk_standby_nvm(hw);
        pelk_shift_out_eec_bits(hw, NVM_WREN_OPCODE_SPI, hw->nvm.opcode_bits);
        // The write-enable command takes effect when chip select goes high, so it has to be ended
        // before the write opcode. SPI parts clear the enable after a write, which is why it is
        // sent again for each page.
        pelk_standby_nvm(hw);

        pelk_shift_out_eec_bits(hw, SpiOpcode(hw, NVM_WRITE_OPCODE_SPI, offset), hw->nvm.opcode_bits);
        pelk_shift_out_eec_bits(hw, static_cast<uint16_t>((offset + widx) * 2), hw->nvm.address_bits);

        while (widx < words) {
            // Swapped so that the low byte leaves first, matching the byte order that the read
            // function undoes.
            pelk_shift_out_eec_bits(hw, SwapBytes(data[widx]), 16);
            ++widx;
            const uint32_t next_byte = static_cast<uint32_t>(offset + widx) * 2;
            // Tests whether the next word would open a new page. With 32-byte pages and four words
            // from offset 14, words 14 and 15 go out, the next byte is 32, and the loop breaks;
            // the second pass then addresses word 16. A page size of zero turns the splitting off.
            if (hw->nvm.page_size != 0 && next_byte % hw->nvm.page_size == 0) {
                pelk_standby_nvm(hw);
                break;
            }
        }
        pelk_msec_delay(hw->nvm.write_delay_ms);
        ReleaseNvm(hw);
    }
    return ret_val;
}

// Takes the address from the first receive address register pair, not from the NVM, so it reports
// what those registers hold at the time of the call. The current address is overwritten with the
// permanent one.
extern "C" int32_t pelk_read_mac_addr_generic(pelk_hw* hw) {
    const uint32_t rar_low = pelk_read_reg_array(hw, PELK_RA, 0);
    const uint32_t rar_high = pelk_read_reg_array(hw, PELK_RA, 1);
    // The first address byte sits in the lowest byte of the register: 0x33221100 gives 00, 11, 22,
    // 33. The fifth and sixth bytes come from the low half of the second register in the same way.
    for (int i = 0; i < 4; ++i) hw->mac.perm_addr[i] = static_cast<uint8_t>(rar_low >> (i * 8));
    for (int i = 0; i < 2; ++i) hw->mac.perm_addr[i + 4] = static_cast<uint8_t>(rar_high >> (i * 8));
    std::memcpy(hw->mac.addr, hw->mac.perm_addr, sizeof(hw->mac.addr));
    return PELK_SUCCESS;
}

// Joins two NVM words into one number, the first as the high half: 0x1234 and 0x5678 give
// 0x12345678. The output may be half filled when the second read fails, so it is to be used after
// a success only.
extern "C" int32_t pelk_read_pba_num_generic(pelk_hw* hw, uint32_t* pba_num) {
    PELK_DEBUG_FUNC();
    if (pba_num == nullptr) return PELK_ERR_ARGUMENT;
    uint16_t nvm_data = 0;
    int32_t ret_val = ReadNvmWord(hw, NVM_PBA_OFFSET_0, &nvm_data, __func__);
    if (ret_val != PELK_SUCCESS) return ret_val;
    // The guard value marks a part number stored as a string; the second word is then a pointer
    // and not digits, so no numeric value exists.
    if (nvm_data == NVM_PBA_PTR_GUARD) {
        pelk_hw_dbg("%s: NVM Not Supported\n", __func__);
        return PELK_ERR_UNSUPPORTED;
    }
    *pba_num = static_cast<uint32_t>(nvm_data) << 16;
    ret_val = ReadNvmWord(hw, NVM_PBA_OFFSET_1, &nvm_data, __func__);
    if (ret_val != PELK_SUCCESS) return ret_val;
    *pba_num |= nvm_data;
    return PELK_SUCCESS;
}

// Gives the buffer size, terminator included, that the string function below requires for the same
// NVM contents. Both decide between the numeric and the string form by the guard word and refuse
// the same section lengths, so the two must be changed together.
extern "C" int32_t pelk_read_pba_length_generic(pelk_hw* hw, uint32_t* pba_num_size) {
    PELK_DEBUG_FUNC();
    if (pba_num_size == nullptr) {
        pelk_hw_dbg("%s: PBA buffer size was null\n", __func__);
        return PELK_ERR_ARGUMENT;
    }
    uint16_t nvm_data = 0;
    uint16_t pba_ptr = 0;
    int32_t ret_val = ReadNvmWord(hw, NVM_PBA_OFFSET_0, &nvm_data, __func__);
    if (ret_val != PELK_SUCCESS) return ret_val;
    ret_val = ReadNvmWord(hw, NVM_PBA_OFFSET_1, &pba_ptr, __func__);
    if (ret_val != PELK_SUCCESS) return ret_val;
    if (nvm_data != NVM_PBA_PTR_GUARD) {
        *pba_num_size = kPbaNumericLength;
        return PELK_SUCCESS;
    }
    uint16_t length = 0;
    ret_val = ReadNvmWord(hw, pba_ptr, &length, __func__);
    if (ret_val != PELK_SUCCESS) return ret_val;
    // Both values are what a blank or erased word would hold. Refusing zero also keeps the size
    // calculation below from going under zero.
    if (length == 0x0000 || length == 0xFFFF) {
        pelk_hw_dbg("%s: NVM PBA number section invalid length\n", __func__);
        return PELK_ERR_PBA_SECTION;
    }
    // Two characters per word after the length word, and the terminator.
    *pba_num_size = static_cast<uint32_t>(length) * 2 - 1;
    return PELK_SUCCESS;
}

// Produces a terminated string from either storage form. Buffer sizes are checked before the first
// character is stored, but a read error halfway through the string form leaves a partly filled
// buffer without a terminator.
extern "C" int32_t pelk_read_pba_string_generic(pelk_hw* hw, uint8_t* pba_num, uint32_t pba_num_size) {
    PELK_DEBUG_FUNC();
    if ((hw->mac.type == pelk_q401 || hw->mac.type == pelk_q402) && !pelk_get_flash_presence_q401(hw)) {
        pelk_hw_dbg("%s: Flashless no PBA string\n", __func__);
        return PELK_ERR_PBA_SECTION;
    }
    if (pba_num == nullptr) {
        pelk_hw_dbg("%s: PBA string buffer was null\n", __func__);
        return PELK_ERR_ARGUMENT;
    }
    uint16_t nvm_data = 0;
    uint16_t pba_ptr = 0;
    int32_t ret_val = ReadNvmWord(hw, NVM_PBA_OFFSET_0, &nvm_data, __func__);
    if (ret_val != PELK_SUCCESS) return ret_val;
    ret_val = ReadNvmWord(hw, NVM_PBA_OFFSET_1, &pba_ptr, __func__);
    if (ret_val != PELK_SUCCESS) return ret_val;

    if (nvm_data != NVM_PBA_PTR_GUARD) {
        // The numeric form: six digits, a dash and three digits, the first of them 0.
        pelk_hw_dbg("%s: NVM PBA number is not stored as string\n", __func__);
        if (pba_num_size < kPbaNumericLength) {
            pelk_hw_dbg("%s: PBA string buffer too small\n", __func__);
            return PELK_ERR_BUFFER_SIZE;
        }
        // The first word gives four digits and the second the other four, two on each side of the
        // dash. With 0x1234 and 0x5678 the result is "123456-078".
        pba_num[0] = static_cast<uint8_t>(HexDigit(nvm_data >> 12));
        pba_num[1] = static_cast<uint8_t>(HexDigit(nvm_data >> 8));
        pba_num[2] = static_cast<uint8_t>(HexDigit(nvm_data >> 4));
        pba_num[3] = static_cast<uint8_t>(HexDigit(nvm_data));
        pba_num[4] = static_cast<uint8_t>(HexDigit(pba_ptr >> 12));
        pba_num[5] = static_cast<uint8_t>(HexDigit(pba_ptr >> 8));
        pba_num[6] = '-';
        pba_num[7] = '0';
        pba_num[8] = static_cast<uint8_t>(HexDigit(pba_ptr >> 4));
        pba_num[9] = static_cast<uint8_t>(HexDigit(pba_ptr));
        pba_num[10] = '\0';
        return PELK_SUCCESS;
    }

    uint16_t length = 0;
    ret_val = ReadNvmWord(hw, pba_ptr, &length, __func__);
    if (ret_val != PELK_SUCCESS) return ret_val;
    if (length == 0x0000 || length == 0xFFFF) {
        pelk_hw_dbg("%s: NVM PBA number section invalid length\n", __func__);
        return PELK_ERR_PBA_SECTION;
    }
    // The same size that the length function reports: a section length of 6 needs at least 11
    // bytes.
    if (pba_num_size < static_cast<uint32_t>(length) * 2 - 1) {
        pelk_hw_dbg("%s: PBA string buffer too small\n", __func__);
        return PELK_ERR_BUFFER_SIZE;
    }
    // The section's words after the length word hold two characters each, high byte first.
    for (uint16_t i = 0; i < length - 1; ++i) {
        ret_val = ReadNvmWord(hw, static_cast<uint16_t>(pba_ptr + 1 + i), &nvm_data, __func__);
        if (ret_val != PELK_SUCCESS) return ret_val;
        pba_num[i * 2] = static_cast<uint8_t>(nvm_data >> 8);
        pba_num[i * 2 + 1] = static_cast<uint8_t>(nvm_data & 0xFF);
    }
    // This is the last byte the size check allowed for: index 10 of 11 when the length is 6.
    pba_num[(length - 1) * 2] = '\0';
    return PELK_SUCCESS;
}

// The PBA section of an image in memory (image given) or of the NVM (null).
extern "C" int32_t pelk_get_pba_block_size(pelk_hw* hw, uint16_t* image, uint32_t image_words,
                                           uint16_t* pba_block_size) {
    PELK_DEBUG_FUNC();
    uint16_t pba_word[2] = {0, 0};
    if (image != nullptr) {
        // The second part number word must exist in the image; the first word is covered by the
        // same test only because it lies before it.
        if (image_words < NVM_PBA_OFFSET_1 + 1u) return PELK_ERR_RANGE;
        pba_word[0] = image[NVM_PBA_OFFSET_0];
        pba_word[1] = image[NVM_PBA_OFFSET_1];
    } else {
        const int32_t ret_val = pelk_read_nvm(hw, NVM_PBA_OFFSET_0, 2, pba_word);
        if (ret_val != PELK_SUCCESS) return ret_val;
    }

    // Stays zero for the numeric form, which has no separate section, so success with a size of
    // zero means that the two words are all there is.
    uint16_t length = 0;
    if (pba_word[0] == NVM_PBA_PTR_GUARD) {
        if (image != nullptr) {
            if (pba_word[1] >= image_words) return PELK_ERR_RANGE;
            length = image[pba_word[1]];
        } else {
            const int32_t ret_val = pelk_read_nvm(hw, pba_word[1], 1, &length);
            if (ret_val != PELK_SUCCESS) return ret_val;
        }
        if (length == 0x0000 || length == 0xFFFF) return PELK_ERR_PBA_SECTION;
    }
    // A null output is allowed, which lets a caller just check that the section is valid.
    if (pba_block_size != nullptr) *pba_block_size = length;
    return PELK_SUCCESS;
}

// Saves the two part number words and, for the string form, the section they point to. The section
// is copied together with its leading length word, because the write function below relies on
// finding the length there. The caller provides the section buffer, and max_pba_block_size is its
// capacity in words.
extern "C" int32_t pelk_read_pba_block(pelk_hw* hw, uint16_t* image, uint32_t image_words,
                                       uint16_t max_pba_block_size, pelk_pba* pba) {
    if (pba == nullptr) return PELK_ERR_RANGE;
    if (image != nullptr) {
        if (image_words < NVM_PBA_OFFSET_1 + 1u) return PELK_ERR_RANGE;
        pba->words[0] = image[NVM_PBA_OFFSET_0];
        pba->words[1] = image[NVM_PBA_OFFSET_1];
    } else {
        const int32_t ret_val = pelk_read_nvm(hw, NVM_PBA_OFFSET_0, 2, pba->words);
        if (ret_val != PELK_SUCCESS) return ret_val;
    }
    // In the numeric form the two words are the whole part number, so no section buffer is needed
    // and a null one is accepted.
    if (pba->words[0] != NVM_PBA_PTR_GUARD) return PELK_SUCCESS;

    if (pba->section == nullptr) return PELK_ERR_RANGE;
    uint16_t pba_block_size = 0;
    int32_t ret_val = pelk_get_pba_block_size(hw, image, image_words, &pba_block_size);
    if (ret_val != PELK_SUCCESS) return ret_val;
    // The size comes from the NVM or the image, so it is compared with the buffer's capacity
    // before the copy.
    if (pba_block_size > max_pba_block_size) return PELK_ERR_RANGE;
    if (image != nullptr) {
        // The section may end exactly at the end of the image: pointer 100 and size 28 fit an
        // image of 128 words, while size 29 does not.
        if (static_cast<uint32_t>(pba->words[1]) + pba_block_size > image_words) return PELK_ERR_RANGE;
        std::memcpy(pba->section, &image[pba->words[1]], pba_block_size * sizeof(uint16_t));
        return PELK_SUCCESS;
    }
    return pelk_read_nvm(hw, pba->words[1], pba_block_size, pba->section);
}

// Counterpart of the read function: puts the two words back first and then the section at the
// address the second word gives. The pointer words are already stored when a missing section
// buffer or a range error is found, so a failure can leave them changed.
extern "C" int32_t pelk_write_pba_block(pelk_hw* hw, uint16_t* image, uint32_t image_words, pelk_pba* pba) {
    if (pba == nullptr) return PELK_ERR_RANGE;
    if (image != nullptr) {
        if (image_words < NVM_PBA_OFFSET_1 + 1u) return PELK_ERR_RANGE;
        image[NVM_PBA_OFFSET_0] = pba->words[0];
        image[NVM_PBA_OFFSET_1] = pba->words[1];
    } else {
        const int32_t ret_val = pelk_write_nvm(hw, NVM_PBA_OFFSET_0, 2, pba->words);
        if (ret_val != PELK_SUCCESS) return ret_val;
    }
    if (pba->words[0] != NVM_PBA_PTR_GUARD) return PELK_SUCCESS;

    if (pba->section == nullptr) return PELK_ERR_RANGE;
    // The length word is counted in its own value, so copying this many words writes the length
    // and the text together.
    const uint16_t length = pba->section[0];  // the section's own length word
    if (image != nullptr) {
        if (static_cast<uint32_t>(pba->words[1]) + length > image_words) return PELK_ERR_RANGE;
        std::memcpy(&image[pba->words[1]], pba->section, length * sizeof(uint16_t));
        return PELK_SUCCESS;
    }
    return pelk_write_nvm(hw, pba->words[1], length, pba->section);
}

// Protected blocks. A pointer-based block is found through the word at its
// word_address; 0xFFFF there means the image has no such block.

extern "C" int32_t pelk_get_protected_block_size_generic(pelk_hw* hw, pelk_protected_block* block, uint16_t* image,
                                                         uint32_t image_words) {
    PELK_DEBUG_FUNC();
    if (block == nullptr) return PELK_ERR_ARGUMENT;
    if (block->word_count != 0) return PELK_SUCCESS;

    uint32_t pointer = 0;
    if (block->pointer_based) {
        uint16_t word = 0;
        if (image != nullptr) {
            if (block->word_address >= image_words) return PELK_ERR_ARGUMENT;
            word = image[block->word_address];
        } else {
            const int32_t ret_val = pelk_read_nvm(hw, static_cast<uint16_t>(block->word_address), 1, &word);
            if (ret_val != PELK_SUCCESS) return ret_val;
        }
        // Reported as success with a count of zero, so an absent block is not an error to the
        // caller.
        if (word == 0xFFFF) {
            block->word_count = 0;
            return PELK_SUCCESS;
        }
        pointer = word;
    }

    // The size sits in different bits of the size word for the two types. A word of 0x0040 gives
    // 0x0040 >> 1 = 32 words for type A, and 0x4000 gives 0x4000 >> 9 = 32 words for type B. Other
    // types are refused, as their layout is not known here.
    unsigned shift = 0;
    if (block->block_type == PELK_PROTECTED_BLOCK_TYPE_A) {
        shift = 1;
    } else if (block->block_type == PELK_PROTECTED_BLOCK_TYPE_B) {
        shift = 9;
    } else {
        return PELK_ERR_ARGUMENT;
    }
    uint16_t size_word = 0;
    if (image != nullptr) {
        // The size word is the second word of the block, so the image must reach at least one word
        // beyond the pointer.
        if (image_words < pointer + 2) return PELK_ERR_ARGUMENT;
        size_word = image[pointer + 1];
    } else {
        const int32_t ret_val = pelk_read_nvm(hw, static_cast<uint16_t>(pointer + 1), 1, &size_word);
        if (ret_val != PELK_SUCCESS) return ret_val;
    }
    block->word_count = size_word >> shift;
    return PELK_SUCCESS;
}

namespace {

// The first word of a block: its own word, or pointer + pointer_offset.
int32_t BlockStart(pelk_hw* hw, const pelk_protected_block* block, const uint16_t* image, uint32_t image_words,
                   uint16_t* pointer, uint16_t* start) {
    *start = static_cast<uint16_t>(block->word_address);
    *pointer = 0;
    // A block that is not pointer-based starts at its own address, and the returned pointer stays
    // zero.
    if (!block->pointer_based) return PELK_SUCCESS;
    if (image != nullptr) {
        if (block->word_address >= image_words) return PELK_ERR_ARGUMENT;
        *pointer = image[block->word_address];
    } else {
        const int32_t ret_val = pelk_read_nvm(hw, static_cast<uint16_t>(block->word_address), 1, pointer);
        if (ret_val != PELK_SUCCESS) return ret_val;
    }
    *start = static_cast<uint16_t>(block->pointer_offset + *pointer);
    return PELK_SUCCESS;
}

}  // namespace

// Copies word_count words into saved_words, from the image if one is given and from the NVM
// otherwise. The count must have been worked out beforehand, and saved_words must have room for
// that many words; neither is checked here.
extern "C" int32_t pelk_read_protected_block_generic(pelk_hw* hw, pelk_protected_block* block, uint16_t* image,
                                                     uint32_t image_words) {
    PELK_DEBUG_FUNC();
    if (block == nullptr || block->saved_words == nullptr) return PELK_ERR_ARGUMENT;
    uint16_t pointer = 0;
    uint16_t start = 0;
    const int32_t ret_val = BlockStart(hw, block, image, image_words, &pointer, &start);
    if (ret_val != PELK_SUCCESS) return ret_val;
    if (image == nullptr) {
        return pelk_read_nvm(hw, start, static_cast<uint16_t>(block->word_count), block->saved_words);
    }
    if (static_cast<uint32_t>(start) + block->word_count > image_words) return PELK_ERR_ARGUMENT;
    std::memcpy(block->saved_words, &image[start], block->word_count * sizeof(uint16_t));
    return PELK_SUCCESS;
}

namespace {

// Every block must have somewhere to keep its words before any is touched.
int32_t ForEachProtectedBlock(pelk_hw* hw, pelk_protected_block* blocks, uint16_t count, uint16_t* image,
                              uint32_t image_words,
                              int32_t (*each)(pelk_hw*, pelk_protected_block*, uint16_t*, uint32_t)) {
    if (blocks == nullptr) return PELK_ERR_ARGUMENT;
    // This separate first pass makes a missing buffer fail the whole call before a single block
    // has been read or written.
    for (uint16_t i = 0; i < count; ++i) {
        if (blocks[i].saved_words == nullptr) return PELK_ERR_ARGUMENT;
    }
    for (uint16_t i = 0; i < count; ++i) {
        const int32_t ret_val = each(hw, &blocks[i], image, image_words);
        // The first failure ends the walk, and blocks handled before it keep their result.
        if (ret_val != PELK_SUCCESS) return ret_val;
    }
    return PELK_SUCCESS;
}

}  // namespace

extern "C" int32_t pelk_read_protected_blocks_generic(pelk_hw* hw, pelk_protected_block* blocks, uint16_t count,
                                                      uint16_t* image, uint32_t image_words) {
    PELK_DEBUG_FUNC();
    return ForEachProtectedBlock(hw, blocks, count, image, image_words, pelk_read_protected_block_generic);
}

// Puts the saved bits (those in preserve_mask) back over the device's
// current words, into the image or into the NVM.
extern "C" int32_t pelk_write_protected_block_generic(pelk_hw* hw, pelk_protected_block* block, uint16_t* image,
                                                      uint32_t image_words) {
    PELK_DEBUG_FUNC();
    if (block == nullptr || block->saved_words == nullptr) return PELK_ERR_ARGUMENT;
    uint16_t pointer = 0;
    uint16_t start = 0;
    int32_t ret_val = BlockStart(hw, block, image, image_words, &pointer, &start);
    if (ret_val != PELK_SUCCESS) return ret_val;
    // Without a valid pointer there is no place to merge into, and the start worked out from
    // 0xFFFF would name unrelated words.
    if (block->pointer_based && pointer == 0xFFFF) {
        pelk_hw_dbg("%s: Error. Cannot merge record %d", __func__, static_cast<int>(block->word_address));
        return PELK_ERR_NVM_ACCESS;
    }
    // The whole block is checked before the first word is stored, so a range error leaves the
    // image untouched.
    if (image != nullptr && static_cast<uint32_t>(start) + block->word_count > image_words) return PELK_ERR_ARGUMENT;

    for (uint32_t i = 0; i < block->word_count; ++i) {
        const uint16_t word_offset = static_cast<uint16_t>(start + i);
        uint16_t current = 0;
        // The base word comes from the NVM even when the result goes into the image, so the bits
        // outside the mask are the device's and not the image's.
        ret_val = pelk_read_nvm(hw, word_offset, 1, &current);
        if (ret_val != PELK_SUCCESS) return ret_val;
        // Bits set in preserve_mask come from the saved copy and the others from the current word.
        // With current 0x1234, saved 0xABCD and a mask of 0xFF00, the merged word is 0xAB34.
        uint16_t merged = static_cast<uint16_t>((current & ~block->preserve_mask) |
                                                (block->saved_words[i] & block->preserve_mask));
        if (image != nullptr) {
            image[word_offset] = merged;
        } else {
            ret_val = pelk_write_nvm(hw, word_offset, 1, &merged);
            if (ret_val != PELK_SUCCESS) return ret_val;
        }
    }
    return PELK_SUCCESS;
}

extern "C" int32_t pelk_write_protected_blocks_generic(pelk_hw* hw, pelk_protected_block* blocks, uint16_t count,
                                                       uint16_t* image, uint32_t image_words) {
    PELK_DEBUG_FUNC();
    return ForEachProtectedBlock(hw, blocks, count, image, image_words, pelk_write_protected_block_generic);
}

// Blocks of the second kind carry a signature in their first word; without
// it the block holds nothing worth keeping.
extern "C" int32_t pelk_validate_protected_block(pelk_hw* hw, pelk_protected_block* block, uint16_t* image,
                                                 uint32_t image_words, bool* skip) {
    PELK_DEBUG_FUNC();
    *skip = false;
    // Other types have no signature to check and are kept without reading anything.
    if (block->block_type != PELK_PROTECTED_BLOCK_TYPE_B) return PELK_SUCCESS;
    uint16_t first_word = 0;
    // Works on a copy of the descriptor that is cut down to one word and points at a local buffer,
    // so the caller's count and saved_words are left alone.
    pelk_protected_block first = *block;
    first.word_count = 1;
    first.saved_words = &first_word;
    const int32_t ret_val = pelk_read_protected_blocks(hw, &first, 1, image, image_words);
    if (ret_val != PELK_SUCCESS) return ret_val;
    *skip = first_word != NVM_PROTECTED_BLOCK_SIGNATURE;
    return PELK_SUCCESS;
}

// Picks the table entries that match type_mask and are really present. With a null blocks array it
// just counts them, so a caller can size the array first and call again. On the second call count
// goes in as the capacity and comes back as the number stored; on an error it is left as it was.
extern "C" int32_t pelk_get_protected_blocks_from_table(pelk_hw* hw, const pelk_protected_block* table,
                                                        uint16_t table_entries, pelk_protected_block* blocks,
                                                        uint16_t* count, uint32_t type_mask, uint16_t* image,
                                                        uint32_t image_words) {
    PELK_DEBUG_FUNC();
    uint16_t found = 0;
    for (uint16_t i = 0; i < table_entries; ++i) {
        // A copy, so the table stays constant while the size is filled in. The copied saved_words
        // is whatever the table holds, and the read and write functions refuse a null one, so
        // buffers must be attached before either is called.
        pelk_protected_block entry = table[i];
        // The types are tested as bits, so one mask can ask for several kinds at once.
        if ((entry.block_type & type_mask) == 0) continue;
        if (entry.pointer_based) {
            uint16_t pointer = 0;
            const int32_t ret_val = pelk_read_nvm(hw, static_cast<uint16_t>(entry.word_address), 1, &pointer);
            if (ret_val != PELK_SUCCESS) return ret_val;
            // An entry whose pointer is 0xFFFF has no block on this device and is passed over,
            // neither counted nor treated as an error.
            if (pointer == 0xFFFF) continue;
        }
        bool skip = false;
        int32_t ret_val = pelk_validate_protected_block(hw, &entry, image, image_words, &skip);
        if (ret_val != PELK_SUCCESS) return ret_val;
        if (skip) continue;
        if (blocks != nullptr) {
            // The capacity is looked at when one more entry is about to be stored, so an array of
            // exactly the right size succeeds.
            if (found >= *count) return PELK_ERR_BUFFER_SIZE;
            ret_val = pelk_get_protected_block_size(hw, &entry, image, image_words);
            blocks[found] = entry;
            if (ret_val != PELK_SUCCESS) return ret_val;
        }
        ++found;
    }
    *count = found;
    return PELK_SUCCESS;
}

namespace {

// Words 0x42 and 0x43 give the ETrack identifier in one of two orders.
void ReadEtrack(pelk_hw* hw, uint16_t etrack_hi, pelk_fw_version* fw_vers) {
    uint16_t etrack_lo = 0;
    // A top nibble of 8 marks the word as the high half: 0x8000 with 0x04A1 gives 0x800004A1. If
    // the top bit is clear, the halves are the other way round and the second word goes on top.
    // For top nibbles 9 to F neither branch runs, and etrack_id keeps the zero set by the caller.
    if ((etrack_hi >> 12) == 0x8) {
        pelk_read_nvm(hw, NVM_ETRACK_WORD, 1, &etrack_lo);
        fw_vers->etrack_id = (static_cast<uint32_t>(etrack_hi) << 16) | etrack_lo;
    } else if ((etrack_hi & 0x8000) == 0) {
        pelk_read_nvm(hw, NVM_ETRACK_WORD, 1, &etrack_lo);
        fw_vers->etrack_id = (static_cast<uint32_t>(etrack_lo) << 16) | etrack_hi;
    }
}

// The minor number of a decimal version is written in binary-coded decimal.
void ReadDecimalVersion(pelk_hw* hw, pelk_fw_version* fw_vers) {
    uint16_t version = 0;
    pelk_read_nvm(hw, NVM_VERSION, 1, &version);
    fw_vers->nvm_major = static_cast<uint16_t>(version >> 12);
    // The two minor digits sit either in the middle of the word or at its low end, and a nonzero
    // third nibble tells which. Both 0x1630 and 0x1063 give major 1 and digits 0x63.
    const uint16_t bcd = (version & 0x0F00) != 0 ? static_cast<uint16_t>((version >> 4) & 0xFF)
                                                 : static_cast<uint16_t>(version & 0xFF);
    // Turns the two decimal digits into a plain number: 0x63 becomes 6 * 10 + 3 = 63.
    fw_vers->nvm_minor = static_cast<uint16_t>(((bcd >> 4) * 10 + (bcd & 0xF)) & 0xFF);
    fw_vers->nvm_build = 0;
}

}  // namespace

// Missing words leave fields at zero: NVM read errors are not reported here.
extern "C" void pelk_get_fw_version(pelk_hw* hw, pelk_fw_version* fw_vers) {
    // Clearing first is what makes an unset field read as zero, since the branches below fill in
    // only what they find.
    std::memset(fw_vers, 0, sizeof(*fw_vers));
    uint16_t etrack_hi = 0;
    switch (hw->mac.type) {
        case pelk_q315:
        case pelk_q316:
        case pelk_q320:
        case pelk_q411: {
            pelk_read_nvm(hw, NVM_ETRACK_HIWORD, 1, &etrack_hi);
            // The same marker that ReadEtrack uses also selects the version format: decimal with a
            // top nibble of 8, otherwise three binary fields. In the second form 0x1234 means
            // major 1, minor 0x23 and build 4.
            if ((etrack_hi >> 12) == 0x8) {
                ReadDecimalVersion(hw, fw_vers);
            } else {
                uint16_t version = 0;
                pelk_read_nvm(hw, NVM_VERSION, 1, &version);
                fw_vers->nvm_major = static_cast<uint16_t>(version >> 12);
                fw_vers->nvm_minor = static_cast<uint16_t>((version >> 4) & 0xFF);
                fw_vers->nvm_build = static_cast<uint16_t>(version & 0xF);
            }
            ReadEtrack(hw, etrack_hi, fw_vers);
            return;
        }
        case pelk_q401:
            // Without a flash the version comes from the internal memory, and the NVM words below
            // are not consulted. With a flash, this part is handled like the two that follow.
            if (!pelk_get_flash_presence_q401(hw)) {
                pelk_read_invm_version(hw, fw_vers);
                return;
            }
            [[fallthrough]];
        case pelk_q410:
        case pelk_q406: {
            pelk_read_nvm(hw, NVM_ETRACK_HIWORD, 1, &etrack_hi);
            uint16_t comb_offset = 0;
            pelk_read_nvm(hw, NVM_COMB_VER_PTR, 1, &comb_offset);
            // Zero and 0xFFFF both mean that no combined image is recorded, so the offset must not
            // be followed.
            if (comb_offset != 0x0000 && comb_offset != 0xFFFF) {
                uint16_t comb_hi = 0;
                uint16_t comb_lo = 0;
                pelk_read_nvm(hw, static_cast<uint16_t>(comb_offset + 0x84), 1, &comb_hi);
                pelk_read_nvm(hw, static_cast<uint16_t>(comb_offset + 0x83), 1, &comb_lo);
                // Both words must hold real data; if either is blank, option_rom_valid stays false
                // and the three option ROM numbers stay zero.
                if (comb_hi != 0x0000 && comb_hi != 0xFFFF && comb_lo != 0x0000 && comb_lo != 0xFFFF) {
                    fw_vers->option_rom_valid = true;
                    fw_vers->option_rom_major = static_cast<uint16_t>(comb_lo >> 8);
                    // The build number straddles the two words: the low byte of comb_lo is its
                    // high half and the high byte of comb_hi its low half. With comb_lo 0x0102 and
                    // comb_hi 0x0304, the result is major 1, build 0x0203 and patch 4; the cast
                    // drops the major number from the shifted value.
                    fw_vers->option_rom_build = static_cast<uint16_t>((comb_hi >> 8) | (comb_lo << 8));
                    fw_vers->option_rom_patch = static_cast<uint16_t>(comb_hi & 0xFF);
                }
            }
            ReadDecimalVersion(hw, fw_vers);
            ReadEtrack(hw, etrack_hi, fw_vers);
            return;
        }
        case pelk_q402:
            pelk_read_invm_version(hw, fw_vers);
            return;
        default:
            pelk_read_nvm(hw, NVM_ETRACK_HIWORD, 1, &etrack_hi);
            return;
    }
}
