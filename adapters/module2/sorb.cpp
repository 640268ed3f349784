// The family's driver shared code: the bit-banged Microwire EEPROM with its
// cached 64-word image (checksum 0xBABA, signature word 10) and the MAC
// address, the hardware initialisation with the optics identified from word
// 13 and the XPAK vendor bytes, resets, counter clearing, flow control,
// receive addresses and the multicast hash, the link check with its 8 x 8
// retries, MDIO and MAC loopback; and the module's EEPROM slots.
// Every register access goes through the core's accessors of the adapter,
// so it works over the mapped set and the I/O window alike.
#include <cstring>

#include "brel_i.h"

namespace {

// Brings the adapter up, maintains its address, filter and link state, and gives handle-level
// access to its EEPROM. sorb_init_hw is the main path: it resets the MAC, loads the EEPROM image
// into hw->eeprom, derives the PHY type from it, settles the station address, then clears tables
// and counters, sets flow control and checks the link. Later calls build on what this leaves in
// sorb_hw, above all phy_type, adapter_stopped and the cached image. An EEPROM write invalidates
// that cache, so the next cached getter reloads it. The word-level handle functions at the end go
// to the part itself, not to the cache.
constexpr uint32_t EE_SK = 0x01;
constexpr uint32_t EE_CS = 0x02;
constexpr uint32_t EE_DI = 0x04;
constexpr uint32_t EE_DO = 0x08;
constexpr uint32_t kEepromDelayUs = 50;
constexpr uint32_t kEepromWritePolls = 200;
// The cached copy of this word doubles as the valid flag of the whole image: storing 0 in it
// forces a reload.
constexpr uint16_t kSignatureWord = 10;
constexpr uint16_t kDeviceIdWord = 13;
constexpr uint32_t kReceiveAddresses = 3;
// 128 registers of 32 bits give 4096 bits, one for each value of the 12-bit multicast hash.
constexpr uint32_t kTableDwords = 128;
constexpr uint32_t kLinkAttempts = 8;
constexpr uint32_t kLinkPolls = 8;
constexpr uint32_t kLinkPollUs = 13;
constexpr uint32_t kMdioPolls = 10;
constexpr uint32_t kMdioPollUs = 10;
constexpr uint32_t kMdioBusy = 0x40000000;
constexpr uint32_t kMdioWrite = 0x04000000;
constexpr uint32_t kMdioRead = 0x08000000;
constexpr uint32_t kBadLinkGrowth = 250;
constexpr uint32_t kLfcCounter = 0x2190;
constexpr uint32_t kRfcCounter = 0x2188;

#define SORB_ENTER() VekMaskedDebugPrint(kEntryTrace, "Entering %s\n", __func__)
#define SORB_DEBUG(...) VekMaskedDebugPrint(kSharedTrace, __VA_ARGS__)

// The accessor's status is dropped; value starts at 0 so that an access which stores nothing reads
// as 0 instead of as garbage.
uint32_t Read(sorb_hw* hw, uint32_t offset) {
    uint32_t value = 0;
    VekReadMacRegister32(hw->back, offset, &value);
    return value;
}

void Write(sorb_hw* hw, uint32_t offset, uint32_t value) { VekWriteMacRegister32(hw->back, offset, value); }

// The top two bits must be 01, so 0x4000 to 0x7FFF pass. Both 0 and 0xFFFF fail, which lets a
// zeroed word mark the cache as invalid.
bool SignatureValid(uint16_t word) { return (word & 0xC000) == 0x4000; }

// Register in the low 16 bits, device from bit 16, port from bit 21: register 0x803A, port 0,
// device 1 gives 0x1803A. The arguments are not masked, so an oversized one would spill into its
// neighbour's field.
uint32_t Command(uint32_t reg, uint32_t port, uint32_t device) { return reg | port << 21 | device << 16; }

// Polls the MDIO command register for busy to clear; the last value read.
uint32_t MdioWait(sorb_hw* hw, bool* done) {
    // The first read comes without a delay; after it there are at most 10 polls of 10
    // microseconds, so one phase waits about 100 microseconds at worst.
    uint32_t value = Read(hw, BREL_MDIO_COMMAND);
    for (uint32_t poll = 0; poll < kMdioPolls && (value & kMdioBusy) != 0; ++poll) {
        VekDelayMicroseconds(kMdioPollUs);
        value = Read(hw, BREL_MDIO_COMMAND);
    }
    // done is only ever cleared here, never set. The caller starts it as true and passes it to
    // both phases of an access, so a timeout in either one sticks.
    if ((value & kMdioBusy) != 0) *done = false;
    return value;
}

// Set by the last MDIO access that ran out of polls; the slots report it.
thread_local bool last_mdio_timed_out = false;

// Starts at slot 1 because slot 0 holds the station address. Writing 0 to the high register also
// drops bit 31, which sorb_rar_set sets in each entry it writes.
void ClearReceiveAddresses(sorb_hw* hw) {
    for (uint32_t n = 1; n < kReceiveAddresses; ++n) {
        Write(hw, BREL_RAL(n), 0);
        Write(hw, BREL_RAH(n), 0);
    }
}

// text is used as the format string, so it must take one string and then three byte values, in
// that order; the second call completes the same output line.
void LogAddress(const char* function, const char* text, const uint8_t* address) {
    SORB_DEBUG(text, function, address[0], address[1], address[2]);
    SORB_DEBUG("%.2X %.2X %.2X\n", address[3], address[4], address[5]);
}

bool LinkAndAligned(sorb_hw* hw) {
    return (Read(hw, BREL_XPCSS) & (1u << 12)) != 0 && (Read(hw, BREL_STATUS) & BREL_STATUS_LINK_UP) != 0;
}

}  // namespace

extern "C" {

// ---- EEPROM primitives -----------------------------------------------------------

void sorb_select_eeprom(sorb_hw* hw) {
    // Clock and data go low in a write of their own before chip select rises, so the part is not
    // selected in the middle of a clock pulse.
    uint32_t eecd = Read(hw, BREL_EECD);
    eecd &= ~(EE_SK | EE_DI);
    Write(hw, BREL_EECD, eecd);
    eecd |= EE_CS;
    Write(hw, BREL_EECD, eecd);
}

// Works on the caller's copy of EECD and updates it, so a run of clock edges needs no re-read and
// leaves the other bits as the caller had them.
void sorb_raise_eeprom_clock(sorb_hw* hw, uint32_t* eecd) {
    *eecd |= EE_SK;
    Write(hw, BREL_EECD, *eecd);
    VekDelayMicroseconds(kEepromDelayUs);
}

void sorb_lower_eeprom_clock(sorb_hw* hw, uint32_t* eecd) {
    *eecd &= ~EE_SK;
    Write(hw, BREL_EECD, *eecd);
    VekDelayMicroseconds(kEepromDelayUs);
}

// Sends the low count bits of value, highest first: value 6 with count 3 puts 1, 1, 0 on DI. The
// clock must already be low on entry, as sorb_select_eeprom and sorb_standby_eeprom leave it.
void sorb_shift_out_eeprom_bits(sorb_hw* hw, uint16_t value, uint16_t count) {
    uint32_t eecd = Read(hw, BREL_EECD);
    eecd &= ~(EE_DI | EE_DO);
    for (int bit = count - 1; bit >= 0; --bit) {
        eecd = (eecd & ~EE_DI) | (((value >> bit) & 1) != 0 ? EE_DI : 0);
        Write(hw, BREL_EECD, eecd);
        // DI settles for one delay before the rising edge on which the part takes the bit.
        VekDelayMicroseconds(kEepromDelayUs);
        sorb_raise_eeprom_clock(hw, &eecd);
        sorb_lower_eeprom_clock(hw, &eecd);
    }
    eecd &= ~EE_DI;
    Write(hw, BREL_EECD, eecd);
}

// Ends a command by dropping chip select, gives one clock pulse that starts while deselected, and
// leaves the part selected with the clock low. The next command can therefore follow without
// another sorb_select_eeprom.
void sorb_standby_eeprom(sorb_hw* hw) {
    uint32_t eecd = Read(hw, BREL_EECD);
    eecd &= ~(EE_CS | EE_SK);
    Write(hw, BREL_EECD, eecd);
    VekDelayMicroseconds(kEepromDelayUs);
    eecd |= EE_SK;
    Write(hw, BREL_EECD, eecd);
    VekDelayMicroseconds(kEepromDelayUs);
    eecd |= EE_CS;
    Write(hw, BREL_EECD, eecd);
    VekDelayMicroseconds(kEepromDelayUs);
    eecd &= ~EE_SK;
    Write(hw, BREL_EECD, eecd);
    VekDelayMicroseconds(kEepromDelayUs);
}

// A Microwire read: the start bit and read opcode (binary 110), six address bits, then 16 data
// bits clocked in. The delays alone add up to about 3 ms a word, so loading all 64 words takes
// roughly 200 ms. Only the low six bits of word are sent, so callers must keep it below 64.
uint16_t sorb_read_eeprom_word(sorb_hw* hw, uint16_t word) {
    sorb_select_eeprom(hw);
    sorb_shift_out_eeprom_bits(hw, 6, 3);
    sorb_shift_out_eeprom_bits(hw, word, 6);
    // The shifting worked on its own copy of the register, so a new one is taken for the clock
    // edges that follow.
    uint32_t eecd = Read(hw, BREL_EECD);
    eecd &= ~(EE_DI | EE_DO);
    uint16_t value = 0;
    for (int i = 0; i < 16; ++i) {
        sorb_raise_eeprom_clock(hw, &eecd);
        // The highest bit arrives first, and DO is sampled while the clock is high.
        value = static_cast<uint16_t>(value << 1 | ((Read(hw, BREL_EECD) & EE_DO) != 0 ? 1 : 0));
        sorb_lower_eeprom_clock(hw, &eecd);
    }
    sorb_standby_eeprom(hw);
    return value;
}

// The part shows ready on DO once it has programmed the word; one that
// never does answers VEK_TIMEOUT after the last poll.
VEK_STATUS sorb_write_eeprom_word(sorb_hw* hw, uint16_t word, uint16_t value) {
    sorb_select_eeprom(hw);
    // Write enable (10011 and four filler bits) has to come first, since a Microwire part ignores
    // writes until it is enabled.
    sorb_shift_out_eeprom_bits(hw, 19, 5);
    sorb_shift_out_eeprom_bits(hw, 0, 4);
    sorb_standby_eeprom(hw);
    sorb_shift_out_eeprom_bits(hw, 5, 3);
    sorb_shift_out_eeprom_bits(hw, word, 6);
    sorb_shift_out_eeprom_bits(hw, value, 16);
    // Dropping chip select after the last data bit starts the programming cycle; raising it again
    // lets DO show the ready state.
    sorb_standby_eeprom(hw);
    bool ready = false;
    // Up to 200 polls of 50 microseconds, so about 10 ms before the write counts as timed out.
    for (uint32_t poll = 0; poll < kEepromWritePolls && !ready; ++poll) {
        VekDelayMicroseconds(kEepromDelayUs);
        ready = (Read(hw, BREL_EECD) & EE_DO) != 0;
    }
    sorb_standby_eeprom(hw);
    // Write disable (10000 and four filler bits) is sent after a timeout too, so the part is not
    // left open to further writes.
    sorb_shift_out_eeprom_bits(hw, 16, 5);
    sorb_shift_out_eeprom_bits(hw, 0, 4);
    uint32_t eecd = Read(hw, BREL_EECD);
    // Deselects the part and gives it a last clock pulse, leaving it unselected, unlike
    // sorb_standby_eeprom.
    eecd &= ~(EE_CS | EE_DI);
    Write(hw, BREL_EECD, eecd);
    eecd |= EE_SK;
    Write(hw, BREL_EECD, eecd);
    VekDelayMicroseconds(kEepromDelayUs);
    eecd &= ~EE_SK;
    Write(hw, BREL_EECD, eecd);
    VekDelayMicroseconds(kEepromDelayUs);
    // The cached image no longer matches the part, and after a timeout its content is uncertain,
    // so the cache is dropped in both cases.
    hw->eeprom[kSignatureWord] = 0;
    return ready ? VEK_SUCCESS : VEK_TIMEOUT;
}

// Sums the first 63 words as read from the part and writes the last one so that all 64 add up to
// the fixed sum modulo 65536. A sum of 0xC000 gives 0xBABA - 0xC000 = 0xFABA. The write's status
// is dropped, so callers cannot learn of a timeout from here.
void sorb_update_eeprom_checksum(sorb_hw* hw) {
    uint16_t sum = 0;
    for (uint16_t i = 0; i < BREL_EEPROM_WORDS - 1; ++i) sum = static_cast<uint16_t>(sum + sorb_read_eeprom_word(hw, i));
    (void)sorb_write_eeprom_word(hw, BREL_EEPROM_WORDS - 1, static_cast<uint16_t>(BREL_EEPROM_SUM - sum));
}

// Reads the part and leaves the cached image as it is.
uint16_t sorb_validate_eeprom_checksum(sorb_hw* hw) {
    uint16_t sum = 0;
    for (uint16_t i = 0; i < BREL_EEPROM_WORDS; ++i) sum = static_cast<uint16_t>(sum + sorb_read_eeprom_word(hw, i));
    return sum == BREL_EEPROM_SUM ? 1 : 0;
}

// Loads the whole image into the cache and answers 1 only if both checksum and signature hold.
uint16_t sorb_get_eeprom_data(sorb_hw* hw) {
    SORB_ENTER();
    SORB_DEBUG("%s: sorb_ee: Reading eeprom data\n", __func__);
    uint16_t sum = 0;
    for (uint16_t i = 0; i < BREL_EEPROM_WORDS; ++i) {
        hw->eeprom[i] = sorb_read_eeprom_word(hw, i);
        sum = static_cast<uint16_t>(sum + hw->eeprom[i]);
    }
    if (sum != BREL_EEPROM_SUM) {
        SORB_DEBUG("%s: sorb_ee: Checksum invalid.\n", __func__);
        // The signature word may look right although the sum is wrong; clearing it keeps
        // sorb_check_eeprom_image from accepting this image.
        hw->eeprom[kSignatureWord] = 0;
        return 0;
    }
    if (!SignatureValid(hw->eeprom[kSignatureWord])) {
        SORB_DEBUG("%s: sorb_ee: Signature invalid.\n", __func__);
        return 0;
    }
    return 1;
}

// Reads the part only when the cached signature is not valid. While the part holds a bad image,
// each cached getter therefore pays for a full reload and fails again.
uint16_t sorb_check_eeprom_image(sorb_hw* hw) {
    if (SignatureValid(hw->eeprom[kSignatureWord])) return 1;
    return sorb_get_eeprom_data(hw);
}

// 0 stands for an index out of range and for an invalid image as well as for a word that really is
// 0.
uint16_t sorb_get_ee_word(sorb_hw* hw, uint16_t word) {
    if (word >= BREL_EEPROM_WORDS || !sorb_check_eeprom_image(hw)) return 0;
    return hw->eeprom[word];
}

// Word 9 forms the upper half: word 8 = 0x1234 and word 9 = 0x5678 give 0x56781234.
uint32_t sorb_get_ee_words_8_9(sorb_hw* hw) {
    if (!sorb_check_eeprom_image(hw)) return 0;
    return uint32_t(hw->eeprom[9]) << 16 | hw->eeprom[8];
}

uint16_t sorb_get_ee_word_3(sorb_hw* hw) { return sorb_get_ee_word(hw, 3); }
uint16_t sorb_get_ee_signature(sorb_hw* hw) { return sorb_get_ee_word(hw, kSignatureWord); }
uint16_t sorb_get_ee_word_11(sorb_hw* hw) { return sorb_get_ee_word(hw, 11); }
uint16_t sorb_get_ee_word_12(sorb_hw* hw) { return sorb_get_ee_word(hw, 12); }
uint16_t sorb_get_ee_device_id(sorb_hw* hw) { return sorb_get_ee_word(hw, kDeviceIdWord); }
uint16_t sorb_get_ee_word_14(sorb_hw* hw) { return sorb_get_ee_word(hw, 14); }
uint16_t sorb_get_ee_word_15(sorb_hw* hw) { return sorb_get_ee_word(hw, 15); }
uint16_t sorb_get_ee_word_32(sorb_hw* hw) { return sorb_get_ee_word(hw, 32); }
uint8_t sorb_get_ee_word_34_low(sorb_hw* hw) { return static_cast<uint8_t>(sorb_get_ee_word(hw, 34)); }
uint8_t sorb_get_ee_word_34_high(sorb_hw* hw) { return static_cast<uint8_t>(sorb_get_ee_word(hw, 34) >> 8); }

// FALSE, with the buffer untouched, while the image is not valid.
BOOLEAN sorb_get_ee_mac_addr(sorb_hw* hw, uint8_t* mac_addr) {
    if (!sorb_check_eeprom_image(hw)) return FALSE;
    for (int i = 0; i < 6; ++i) {
        // Two address bytes to a word, low byte first: word 0 = 0x2211 gives bytes 0x11 and 0x22.
        mac_addr[i] = static_cast<uint8_t>(hw->eeprom[i / 2] >> (8 * (i % 2)));
        SORB_DEBUG("%s: mac(%d) = %.2X\n", __func__, i, mac_addr[i]);
    }
    return TRUE;
}

BOOLEAN mac_addr_valid(const uint8_t* mac_addr) {
    SORB_ENTER();
    // The lowest bit of the first byte marks a group address, so this also turns away the
    // broadcast address.
    if ((mac_addr[0] & 1) != 0) {
        SORB_DEBUG("%s: MAC address is multicast\n", __func__);
        return FALSE;
    }
    static constexpr uint8_t kZeros[6] = {};
    if (std::memcmp(mac_addr, kZeros, sizeof(kZeros)) == 0) {
        SORB_DEBUG("%s: MAC address is all zeros\n", __func__);
        return FALSE;
    }
    return TRUE;
}

// ---- Hardware initialisation and resets ------------------------------------------

uint32_t sorb_mac_reset(sorb_hw* hw) {
    Write(hw, BREL_CTRL, 0x07F40000);
    VekDelayMilliseconds(1);
    const uint32_t control = Read(hw, BREL_CTRL);
    // phy_type comes from sorb_identify_phy, which sorb_init_hw calls after its reset. In a first
    // initialisation this branch therefore runs only if phy_type was already 4 on entry.
    if (hw->phy_type == 4) {
        (void)sorb_write_phy_reg(hw, 0, 0, 1, 0x8000);
        (void)sorb_read_phy_reg(hw, 0, 0, 1);
    }
    return control;
}

// Fills six bytes: the low bytes of registers 0x803A to 0x803E and a terminator, so that the
// result can be compared as a string.
static void sorb_identify_xpak_vendor(sorb_hw* hw, char* vendor) {
    SORB_ENTER();
    for (uint32_t i = 0; i < 5; ++i) vendor[i] = static_cast<char>(sorb_read_phy_reg(hw, 0x803A + i, 0, 1) & 0xFF);
    vendor[5] = '\0';
}

// Goes by the device ID stored in the EEPROM, not the one on the bus, so eeprom_device_id must be
// set first. Device 0x109E has no case and gets type 0. Type 4 is the one that changes behaviour
// elsewhere here, in sorb_mac_reset and sorb_check_for_bad_link.
static void sorb_identify_phy(sorb_hw* hw) {
    SORB_ENTER();
    switch (hw->eeprom_device_id) {
        case 0x1A48: {
            char vendor[6] = {};
            sorb_identify_xpak_vendor(hw, vendor);
            hw->phy_type = std::strcmp(vendor, "MORVO") == 0 ? 3 : 1;
            break;
        }
        case 0x1B48: hw->phy_type = 2; break;
        case 0x1048: hw->phy_type = 4; break;
        default:
            hw->phy_type = 0;
            SORB_DEBUG("%s: Unknown physical layer module\n", __func__);
            return;
    }
    SORB_DEBUG("%s: Identified optics module type %u\n", __func__, hw->phy_type);
}

// Answers FALSE when the EEPROM image is invalid or no usable station address is found; both exits
// come before adapter_stopped is cleared. A link that stays down does not make it fail, since that
// result is kept only in hw->link_up.
BOOLEAN sorb_init_hw(sorb_hw* hw) {
    SORB_ENTER();
    SORB_DEBUG("%s: Issuing a global reset to MAC\n", __func__);
    (void)sorb_mac_reset(hw);
    SORB_DEBUG("%s: Issuing an EE reset to MAC\n", __func__);
    Write(hw, BREL_EEPROM_RESET, 0x2000);
    VekDelayMilliseconds(10);
    // Must precede the next three steps: the device ID, the PHY type and the fallback station
    // address come from this image.
    if (!sorb_get_eeprom_data(hw)) return FALSE;
    hw->eeprom_device_id = hw->eeprom[kDeviceIdWord];
    sorb_identify_phy(hw);
    sorb_init_rx_addrs(hw);
    if (!mac_addr_valid(hw->mac_addr)) {
        SORB_DEBUG("%s: MAC address invalid after sorb_init_rx_addrs\n", __func__);
        return FALSE;
    }
    // Has to be cleared before sorb_clear_hw_cntrs, which returns at once while the adapter counts
    // as stopped.
    hw->adapter_stopped = 0;
    const uint32_t status = Read(hw, BREL_STATUS);
    if ((status & BREL_STATUS_PCI_X) != 0) {
        static constexpr uint32_t kSpeeds[] = {2, 3, 4, 5};
        hw->bus_type = 2;
        // Status bits 14 and 15 pick the entry: binary 01 gives 3.
        hw->bus_speed = kSpeeds[(status >> 14) & 3];
    } else {
        hw->bus_type = 1;
        hw->bus_speed = (status & (1u << 11)) != 0 ? 2 : 1;
    }
    hw->bus_width = (status & (1u << 12)) != 0 ? 2 : 1;
    SORB_DEBUG("%s: Zeroing the MTA\n", __func__);
    for (uint32_t i = 0; i < kTableDwords; ++i) Write(hw, BREL_MTA(i), 0);
    sorb_clear_filter_table(hw);
    sorb_clear_hw_cntrs(hw);
    const BOOLEAN result = sorb_setup_fc(hw);
    sorb_check_for_link(hw);
    return result;
}

// Both paths answer FALSE, so adapter_stopped and not the result tells whether the adapter is
// stopped.
BOOLEAN sorb_adapter_stop(sorb_hw* hw) {
    SORB_ENTER();
    if (hw->adapter_stopped != 0) {
        SORB_DEBUG("%s: Exiting because the adapter is already stopped!!!\n", __func__);
        return FALSE;
    }
    hw->adapter_stopped = 1;
    SORB_DEBUG("%s: Masking off all interrupts\n", __func__);
    Write(hw, BREL_IMC, 0xFFFFFFFF);
    // Receive and transmit are switched off and given 10 ms before the reset.
    Write(hw, BREL_RCTL, Read(hw, BREL_RCTL) & ~BREL_ENABLE);
    Write(hw, BREL_TCTL, Read(hw, BREL_TCTL) & ~BREL_ENABLE);
    VekDelayMilliseconds(10);
    SORB_DEBUG("%s: Issuing a global reset to MAC\n", __func__);
    (void)sorb_mac_reset(hw);
    SORB_DEBUG("%s: Masking off all interrupts\n", __func__);
    // The interrupts are masked once more because the reset came after the first masking.
    Write(hw, BREL_IMC, 0xFFFFFFFF);
    (void)Read(hw, BREL_ICR);
    return FALSE;
}

// The values are thrown away: the reading itself is what clears the counters. The loops with a
// step of 8 touch every second register, for example 0x2170, 0x2178 and so on up to 0x21D8.
void sorb_clear_hw_cntrs(sorb_hw* hw) {
    SORB_ENTER();
    if (hw->adapter_stopped != 0) {
        SORB_DEBUG("%s: Exiting because the adapter is stopped!!!\n", __func__);
        return;
    }
    for (uint32_t i = 0; i <= 18; ++i) (void)Read(hw, 0x2000 + 4 * i);
    for (uint32_t i = 0; i <= 6; ++i) (void)Read(hw, 0x2050 + 8 * i);
    for (uint32_t i = 0; i <= 18; ++i) (void)Read(hw, 0x2100 + 4 * i);
    (void)Read(hw, 0x2150);
    for (uint32_t i = 0; i <= 13; ++i) (void)Read(hw, 0x2170 + 8 * i);
}

// Applies to PHY type 4 only. A counter is suspicious when it exceeds its saved value by more than
// 250: with 100 saved, 350 passes and 351 is bad. Both saved values are replaced on each call, so
// the result depends on how often it is called.
BOOLEAN sorb_check_for_bad_link(sorb_hw* hw) {
    if (hw->phy_type != 4) return FALSE;
    const uint32_t lfc = Read(hw, kLfcCounter);
    const uint32_t rfc = Read(hw, kRfcCounter);
    BOOLEAN bad = FALSE;
    if (lfc > hw->last_lfc_count + kBadLinkGrowth || rfc > hw->last_rfc_count + kBadLinkGrowth) {
        SORB_DEBUG("%s: BAD LINK! too many LFC/RFC since last check\n", __func__);
        bad = TRUE;
    }
    hw->last_lfc_count = lfc;
    hw->last_rfc_count = rfc;
    return bad;
}

BOOLEAN sorb_setup_fc(sorb_hw* hw) {
    SORB_ENTER();
    // Both mode bits are cleared first so that an earlier mode does not linger when the new one
    // sets fewer bits.
    uint32_t control = Read(hw, BREL_CTRL) & ~(3u << 27);
    switch (hw->fc) {
        case 0: control |= 1u << 7; break;
        case 1: control |= 1u << 27; break;
        case 2: control |= 1u << 28; break;
        case 3: control |= 3u << 27; break;
        default: SORB_DEBUG("%s: Flow control param set incorrectly\n", __func__); break;
    }
    Write(hw, BREL_CTRL, control);
    // Modes 2 and 3 use the pause time; a value of 0 leaves the register as it is.
    if ((hw->fc == 2 || hw->fc == 3) && hw->fc_pause_time != 0) Write(hw, BREL_PAUSE_TIME, hw->fc_pause_time);
    if ((hw->fc & 2) != 0) {
        // Bit 31 of the high threshold carries the XON choice, so fc_high_water must stay below
        // it.
        Write(hw, BREL_FCRTH, hw->fc_high_water | (hw->fc_send_xon != 0 ? 0x80000000u : 0));
        Write(hw, BREL_FCRTL, hw->fc_low_water);
    } else {
        Write(hw, BREL_FCRTH, 0);
        Write(hw, BREL_FCRTL, 0);
    }
    return TRUE;
}

// ---- Addresses -------------------------------------------------------------------

void sorb_rar_set(sorb_hw* hw, const uint8_t* addr, uint32_t index) {
    SORB_ENTER();
    const uint32_t low = uint32_t(addr[0]) | uint32_t(addr[1]) << 8 | uint32_t(addr[2]) << 16 | uint32_t(addr[3]) << 24;
    const uint32_t high = uint32_t(addr[4]) | uint32_t(addr[5]) << 8 | 0x80000000u;
    Write(hw, BREL_RAL(index), low);
    Write(hw, BREL_RAH(index), high);
}

// Takes 12 bits from the last two address bytes, at a position set by mc_filter_type. For bytes 4
// and 5 of 0xAB and 0xCD, type 0 gives 0xCDA and type 3 gives 0xDAB. An unknown type logs and
// hashes to 0.
uint32_t sorb_hash_mc_addr(sorb_hw* hw, const uint8_t* addr) {
    SORB_ENTER();
    uint32_t hash = 0;
    switch (hw->mc_filter_type) {
        case 0: hash = uint32_t(addr[5]) << 4 | addr[4] >> 4; break;
        case 1: hash = uint32_t(addr[5]) << 5 | addr[4] >> 3; break;
        case 2: hash = uint32_t(addr[5]) << 6 | addr[4] >> 2; break;
        case 3: hash = uint32_t(addr[5]) << 8 | addr[4]; break;
        default: SORB_DEBUG("%s: MC filter type param set incorrectly\n", __func__); break;
    }
    return hash & 0xFFF;
}

// Replaces the whole multicast set; a count of 0 just clears it. The first two addresses get exact
// receive slots 1 and 2, and later ones share the hash table, where different addresses can fall
// on the same bit.
void sorb_mc_addr_list_update(sorb_hw* hw, const uint8_t* list, uint32_t count, uint32_t gap) {
    SORB_ENTER();
    hw->num_mc_addrs = count;
    SORB_DEBUG("%s:  Clearing RAR[1-15]\n", __func__);
    ClearReceiveAddresses(hw);
    SORB_DEBUG("%s:  Clearing MTA\n", __func__);
    for (uint32_t i = 0; i < kTableDwords; ++i) Write(hw, BREL_MTA(i), 0);
    uint32_t next_rar = 1;
    for (uint32_t i = 0; i < count; ++i) {
        // gap is the number of bytes between one six-byte address and the next, 0 for a packed
        // list.
        const uint8_t* addr = list + i * (6 + gap);
        SORB_DEBUG("%s:  Adding the multicast addresses:\n", __func__);
        SORB_DEBUG("%s:  MC Addr #%d =%.2X %.2X %.2X %.2X %.2X %.2X\n", __func__, static_cast<int>(i), addr[0],
                   addr[1], addr[2], addr[3], addr[4], addr[5]);
        if (next_rar < kReceiveAddresses) {
            sorb_rar_set(hw, addr, next_rar);
            SORB_DEBUG("%s: Added a multicast address to RAR[%d]\n", __func__, static_cast<int>(next_rar));
            ++next_rar;
            continue;
        }
        const uint32_t hash = sorb_hash_mc_addr(hw, addr);
        SORB_DEBUG("%s:  Hash value = 0x%03X\n", __func__, hash);
        // The upper seven hash bits choose the register and the lower five the bit: 0xCDA is
        // register 102, bit 26. The register is read back first so that bits of earlier addresses
        // survive.
        const uint32_t offset = BREL_MTA(hash >> 5);
        Write(hw, offset, Read(hw, offset) | 1u << (hash & 0x1F));
    }
    SORB_DEBUG("%s: MC Update Complete\n", __func__);
}

void sorb_clear_filter_table(sorb_hw* hw) {
    for (uint32_t i = 0; i < kTableDwords; ++i) Write(hw, BREL_FILTER(i), 0);
}

void sorb_write_filter_table(sorb_hw* hw, uint32_t index, uint32_t value) {
    // An index of 128 or more is dropped without notice.
    if (index < kTableDwords) Write(hw, BREL_FILTER(index), value);
}

// A valid hw->mac_addr overrides slot 0. Otherwise the EEPROM address is copied into hw->mac_addr
// and slot 0 is not written. If that copy fails, hw->mac_addr stays invalid, which sorb_init_hw
// checks for right after this call.
void sorb_init_rx_addrs(sorb_hw* hw) {
    SORB_ENTER();
    if (mac_addr_valid(hw->mac_addr)) {
        SORB_DEBUG("%s: Overriding MAC Address in RAR[0]\n", __func__);
        LogAddress(__func__, "%s:  New MAC Addr =%.2X %.2X %.2X ", hw->mac_addr);
        sorb_rar_set(hw, hw->mac_addr, 0);
    } else {
        (void)sorb_get_ee_mac_addr(hw, hw->mac_addr);
        LogAddress(__func__, "%s:  Keeping Permanent MAC Addr =%.2X %.2X %.2X ", hw->mac_addr);
    }
    SORB_DEBUG("%s: Clearing RAR[1-15]\n", __func__);
    ClearReceiveAddresses(hw);
}

// ---- Link ------------------------------------------------------------------------

void sorb_check_for_link(sorb_hw* hw) {
    SORB_ENTER();
    const uint32_t xpcss = Read(hw, BREL_XPCSS);
    const uint32_t status = Read(hw, BREL_STATUS);
    const bool up = (status & BREL_STATUS_LINK_UP) != 0;
    if ((xpcss & (1u << 12)) != 0 && up) {
        hw->link_up = 1;
        return;
    }
    // The status register's word stands: an unaligned link it reports up is
    // only noted, not reset.
    if (up) {
        SORB_DEBUG("%s: XPCSS Not Aligned while Status:LU is set.\n", __func__);
        return;
    }
    hw->link_up = 0;
    // Each attempt requests a link reset and then polls 8 times, 13 microseconds apart, so a dead
    // link costs about 0.8 ms in delays over all 8 attempts. Setting link_up ends both loops.
    for (uint32_t attempt = 0; attempt < kLinkAttempts && hw->link_up == 0; ++attempt) {
        Write(hw, BREL_CTRL, Read(hw, BREL_CTRL) | BREL_CTRL_LINK_RESET);
        for (uint32_t poll = 0; poll < kLinkPolls; ++poll) {
            if (LinkAndAligned(hw)) {
                hw->link_up = 1;
                break;
            }
            VekDelayMicroseconds(kLinkPollUs);
        }
    }
}

// ---- MDIO ------------------------------------------------------------------------

uint32_t sorb_write_phy_reg(sorb_hw* hw, uint32_t reg, uint32_t port, uint32_t device, uint16_t value) {
    const uint32_t command = Command(reg, port, device);
    bool done = true;
    Write(hw, BREL_MDIO_DATA, value);
    Write(hw, BREL_MDIO_COMMAND, command | kMdioBusy);
    (void)MdioWait(hw, &done);
    Write(hw, BREL_MDIO_COMMAND, command | kMdioBusy | kMdioWrite);
    const uint32_t last = MdioWait(hw, &done);
    last_mdio_timed_out = !done;
    return last;
}

// Same two phases as a write, but the answer sits in the upper half of the data register. After a
// timeout the value is still returned, so callers who care must ask sorb_last_mdio_status.
uint16_t sorb_read_phy_reg(sorb_hw* hw, uint32_t reg, uint32_t port, uint32_t device) {
    const uint32_t command = Command(reg, port, device);
    bool done = true;
    Write(hw, BREL_MDIO_COMMAND, command | kMdioBusy);
    (void)MdioWait(hw, &done);
    Write(hw, BREL_MDIO_COMMAND, command | kMdioBusy | kMdioRead);
    (void)MdioWait(hw, &done);
    last_mdio_timed_out = !done;
    return static_cast<uint16_t>(Read(hw, BREL_MDIO_DATA) >> 16);
}

// Covers the latest access only, as each one overwrites the flag. The flag is kept per thread, not
// per adapter: ask on the thread that made the access and before it makes another.
VEK_STATUS sorb_last_mdio_status(sorb_hw*) { return last_mdio_timed_out ? VEK_TIMEOUT : VEK_SUCCESS; }

// ---- Loopback --------------------------------------------------------------------

BOOLEAN sorb_set_mac_loopback(sorb_hw* hw) {
    SORB_ENTER();
    Write(hw, BREL_LOOPBACK_CONTROL, Read(hw, BREL_LOOPBACK_CONTROL) | 1u << 10);
    Write(hw, BREL_CTRL, Read(hw, BREL_CTRL) | BREL_CTRL_MAC_LOOPBACK);
    return TRUE;
}

BOOLEAN sorb_set_loopback_mode(sorb_hw* hw, uint32_t mode) {
    SORB_ENTER();
    switch (mode) {
        case 0:
            SORB_DEBUG("%s: Removing loopback mode.\n", __func__);
            Write(hw, BREL_CTRL, Read(hw, BREL_CTRL) & ~BREL_CTRL_MAC_LOOPBACK);
            return TRUE;
        case 1:
            SORB_DEBUG("%s: Setting mac loopback mode.\n", __func__);
            return sorb_set_mac_loopback(hw);
        case 255:
            SORB_DEBUG("%s: Loopback mode \"sorb_lbm_invalid\" specified - not setting loopback.\n", __func__);
            return FALSE;
        default:
            SORB_DEBUG("%s: Invalid loopback mode 0x%x specified.\n", __func__, mode);
            return FALSE;
    }
}

// ---- The module's EEPROM slots -----------------------------------------------------

VEK_STATUS _VekBrelGetEepromSize(VEK_ADAPTER_HANDLE handle, uint32_t* size) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (size == nullptr) return VEK_INVALID_PARAMETER;
    *size = BREL_EEPROM_WORDS;
    return VEK_SUCCESS;
}

VEK_STATUS _VekBrelReadEeprom16(VEK_ADAPTER_HANDLE handle, uint32_t word, uint16_t* value) {
    if (!VEK_HANDLE_VALID(handle) || BrelHw(handle) == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (value == nullptr) return VEK_INVALID_PARAMETER;
    if (word >= BREL_EEPROM_WORDS) return VEK_EEPROM_INDEX_OUT_OF_RANGE;
    *value = sorb_read_eeprom_word(BrelHw(handle), static_cast<uint16_t>(word));
    return VEK_SUCCESS;
}

VEK_STATUS _VekBrelWriteEeprom16(VEK_ADAPTER_HANDLE handle, uint32_t word, uint16_t value) {
    if (!VEK_HANDLE_VALID(handle) || BrelHw(handle) == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (word >= BREL_EEPROM_WORDS) return VEK_EEPROM_INDEX_OUT_OF_RANGE;
    return sorb_write_eeprom_word(BrelHw(handle), static_cast<uint16_t>(word), value);
}

// Computes what the last word should hold and writes nothing; the stored checksum word is not part
// of the sum.
VEK_STATUS _VekBrelCalculateEepromChecksum(VEK_ADAPTER_HANDLE handle, uint16_t* checksum) {
    if (!VEK_HANDLE_VALID(handle) || BrelHw(handle) == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (checksum == nullptr) return VEK_INVALID_PARAMETER;
    uint16_t sum = 0;
    for (uint32_t i = 0; i < BREL_EEPROM_WORDS - 1; ++i) {
        uint16_t word = 0;
        (void)_VekBrelReadEeprom16(handle, i, &word);
        sum = static_cast<uint16_t>(sum + word);
    }
    *checksum = static_cast<uint16_t>(BREL_EEPROM_SUM - sum);
    return VEK_SUCCESS;
}

VEK_STATUS _VekBrelUpdateEepromChecksum(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle) || BrelHw(handle) == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    sorb_update_eeprom_checksum(BrelHw(handle));
    // Reports success once the handle is valid, whatever became of the write.
    return VEK_SUCCESS;
}

// From word 0 with write_all, else from word 3 (keeping the MAC address); with
// a previous image only the words that differ from it.
VEK_STATUS _VekBrelWriteEepromImage(VEK_ADAPTER_HANDLE handle, uint16_t* image, uint32_t word_count,
                                    BOOLEAN write_all, uint16_t* old_image) {
    if (!VEK_HANDLE_VALID(handle) || BrelHw(handle) == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    if (image == nullptr) return VEK_EEPROM_IMAGE_BAD;
    // A longer image is cut at the EEPROM size. When given, old_image must hold at least this many
    // words too.
    const uint32_t last = word_count < BREL_EEPROM_WORDS ? word_count : BREL_EEPROM_WORDS;
    for (uint32_t i = write_all ? 0 : 3; i < last; ++i) {
        if (old_image != nullptr && old_image[i] == image[i]) continue;
        const VEK_STATUS status = _VekBrelWriteEeprom16(handle, i, image[i]);
        // Stops at the first failure: earlier words stay written and the checksum is not brought
        // up to date.
        if (status != VEK_SUCCESS) return status;
    }
    // Runs even if no word was written, for example with a word_count of 3 and write_all off.
    return VekUpdateEepromChecksumAndCrcs(handle);
}

// The station address of a valid image; an invalid image has none to give.
VEK_STATUS _VekBrelReadAdapterMacAddress(VEK_ADAPTER_HANDLE handle, uint8_t* mac_address) {
    if (mac_address == nullptr) return VEK_INVALID_PARAMETER;
    if (!VEK_HANDLE_VALID(handle) || BrelHw(handle) == nullptr) return VEK_INVALID_ADAPTER_HANDLE;
    return sorb_get_ee_mac_addr(BrelHw(handle), mac_address) ? VEK_SUCCESS : VEK_EEPROM_IMAGE_BAD;
}

}  // extern "C"
