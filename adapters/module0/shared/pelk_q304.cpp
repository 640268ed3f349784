// The Q304 and Q305: copper parts with an M88 PHY and fiber (TBI) parts.
// The Q304 reaches its PHY by driving the management clock and data lines
// through two software pins of CTRL, keeps bad frames at gigabit for the TBI
// compatibility workaround (and corrects the statistics for them), needs a
// polarity workaround on forced 10 Mb/s links and forces its MAC to what the
// PHY negotiated. The Q305 resets through the I/O window and writes odd VLAN
// words in a particular order.
#include <initializer_list>

#include "pelk_common.h"
#include "pelk_family_common.h"
#include "pelk_mac.h"
#include "pelk_nvm.h"
#include "pelk_osdep.h"
#include "pelk_parts_early.h"
#include "pelk_phy.h"
#include "pelk_type.h"

namespace {

constexpr uint32_t PELK_CTRL_ILOS = 0x00000080;
using pelk_shared::PELK_CTRL_SPD_100;
constexpr uint32_t PELK_CTRL_SPD_1000 = 0x00000200;
// The field is two bits wide and has to be cleared before a speed is set. Leaving both bits zero
// selects 10 Mb/s, which is why there is no constant for that speed.
constexpr uint32_t PELK_CTRL_SPD_MASK = 0x00000300;
constexpr uint32_t PELK_CTRL_MDIO = 0x00100000;      // software pin 2: MDIO data
constexpr uint32_t PELK_CTRL_MDC = 0x00200000;       // software pin 3: MDIO clock
constexpr uint32_t PELK_CTRL_MDIO_DIR = 0x01000000;  // pin 2 is an output
constexpr uint32_t PELK_CTRL_MDC_DIR = 0x02000000;   // pin 3 is an output
constexpr uint32_t PELK_CTRL_EXT_PHY_RESET = 0x00000010;      // pin 4 value
constexpr uint32_t PELK_CTRL_EXT_PHY_RESET_DIR = 0x00000100;  // pin 4 direction

constexpr uint32_t kTbiCompatibilityOn = 0x1;
constexpr uint32_t kTbiSbpOn = 0x2;

constexpr uint16_t M88_PHY_SPEC_STATUS = 0x11;
constexpr uint16_t M88_PSSR_DPLX = 0x2000;
using pelk_shared::M88_PSSR_SPEED;
using pelk_shared::M88_PSSR_1000MBS;
constexpr uint16_t M88_PSSR_100MBS = 0x4000;
using pelk_shared::M88_PAGE_ADDRESS;
using pelk_shared::M88_PAGE_DATA;
constexpr uint16_t NVM_SWDPIO_EXT = 0x0F;
constexpr uint32_t Q304_PHY_ID = 0x01410C50;
constexpr uint32_t Q305_PHY_ID = 0x01410C30;
constexpr uint32_t kMaxPhyRegister = 31;
// Applied after each pin change. A bit sent by ShiftOut takes three changes (data, clock up, clock
// down), so 30 us.
constexpr uint32_t kMdioHalfClockUs = 10;

bool IsQ304(const pelk_hw* hw) { return hw->mac.type == pelk_q304; }
// Decides the media for the whole driver: these two ids are fiber, and any other id is treated as
// copper.
bool IsFiberId(uint16_t id) { return id == 0x1001 || id == 0x1009; }
// Matches when either of the two low bits is set: 0x1 and 0x2 qualify, 0x4 does not. Callers test
// mac.autoneg themselves, because this looks at the forced setting alone.
bool Forced10(const pelk_hw* hw) { return (hw->mac.forced_speed_duplex & 0x3) != 0; }

// ---- Bit-banged MDIO on CTRL pins 2 (data) and 3 (clock) ----------------------------

void WritePins(pelk_hw* hw, uint32_t ctrl) {
    pelk_write_reg(hw, PELK_CTRL, ctrl);
    // Without the flush the write could sit in a bridge while the delay runs, and two edges could
    // then reach the PHY closer together than the half clock.
    pelk_write_flush(hw);
    pelk_usec_delay(kMdioHalfClockUs);
}

// Updates the caller's copy of CTRL as well as the register, so the next pin change starts from
// the current clock level.
void RaiseClock(pelk_hw* hw, uint32_t* ctrl) {
    *ctrl |= PELK_CTRL_MDC;
    WritePins(hw, *ctrl);
}

void LowerClock(pelk_hw* hw, uint32_t* ctrl) {
    *ctrl &= ~PELK_CTRL_MDC;
    WritePins(hw, *ctrl);
}

// Sends the low count bits of data, highest first, and leaves the clock low. The count must be 1
// to 32, as the starting mask is 1 shifted by count - 1. CTRL is read once and then tracked in a
// local copy.
void ShiftOut(pelk_hw* hw, uint32_t data, uint32_t count) {
    uint32_t ctrl = pelk_read_reg(hw, PELK_CTRL) | PELK_CTRL_MDIO_DIR | PELK_CTRL_MDC_DIR;
    for (uint32_t mask = 1u << (count - 1); mask != 0; mask >>= 1) {
        if ((data & mask) != 0) {
            ctrl |= PELK_CTRL_MDIO;
        } else {
            ctrl &= ~PELK_CTRL_MDIO;
        }
        // Data is placed while the clock is low and has settled for one half clock before the
        // rising edge on which the PHY samples it.
        WritePins(hw, ctrl);
        RaiseClock(hw, &ctrl);
        LowerClock(hw, &ctrl);
    }
}

// Collects 16 bits, highest first, after handing the data line to the PHY. It has to follow a
// ShiftOut of the read command directly, since it relies on the clock being low and the PHY being
// ready to answer.
uint16_t ShiftIn(pelk_hw* hw) {
    // Dropping the direction bit releases the line; if the pin remained an output, both ends would
    // drive it.
    uint32_t ctrl = pelk_read_reg(hw, PELK_CTRL) & ~(PELK_CTRL_MDIO_DIR | PELK_CTRL_MDIO);
    WritePins(hw, ctrl);
    // The turnaround bit.
    RaiseClock(hw, &ctrl);
    LowerClock(hw, &ctrl);
    uint16_t data = 0;
    for (int i = 0; i < 16; ++i) {
        data = static_cast<uint16_t>(data << 1);
        RaiseClock(hw, &ctrl);
        // The pin is sampled while the clock is high. LowerClock clears nothing but the clock bit
        // in this copy, so the data bit can still be tested after the clock has fallen.
        ctrl = pelk_read_reg(hw, PELK_CTRL);
        LowerClock(hw, &ctrl);
        if ((ctrl & PELK_CTRL_MDIO) != 0) data |= 1;
    }
    // One more clock pulse after the last data bit finishes the frame with the clock low, ready
    // for the next ShiftOut.
    RaiseClock(hw, &ctrl);
    LowerClock(hw, &ctrl);
    return data;
}

// A register number has five bits in the frame, so 31 passes and 32 is refused. A larger number
// would spill into the PHY address field next to it and reach a different PHY.
int32_t CheckRegister(uint32_t offset) {
    if (offset <= kMaxPhyRegister) return PELK_SUCCESS;
    pelk_hw_dbg("%s: PHY Address %d is out of range\n", "pelk_read_write_phy_reg_q304", static_cast<int>(offset));
    return PELK_ERR_RANGE;
}

}  // namespace

extern "C" {

// The three hooks have to run in a fixed order: the MAC hook sets phy.media_type, which the PHY
// hook reads to decide whether there is a PHY at all.
void pelk_init_function_pointers_q304(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    hw->mac.ops.init_mac_params = pelk_init_mac_params_q304;
    hw->nvm.ops.init_nvm_params = pelk_init_nvm_params_q304;
    hw->phy.ops.init_phy_params = pelk_init_phy_params_q304;
}

// Picks the link operations by media and shares the rest. The physical set-up, link check and
// speed query are switched as a set, because the fiber versions work from MAC registers and the
// copper ones from the PHY. Hooks not assigned here, such as rar_set and read_mac_addr, keep the
// value they had.
int32_t pelk_init_mac_params_q304(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_mac_info& mac = hw->mac;
    const bool fiber = IsFiberId(hw->device_id);
    hw->phy.media_type = fiber ? pelk_media_type_fiber : pelk_media_type_copper;
    mac.mta_reg_count = 128;
    mac.rar_entry_count = 15;
    mac.ops.get_bus_info = pelk_get_bus_info_pci_generic;
    mac.ops.set_lan_id = pelk_set_lan_id_multi_port_pci;
    mac.ops.reset_hw = pelk_reset_hw_q304;
    mac.ops.init_hw = pelk_init_hw_q304;
    mac.ops.setup_link = pelk_setup_link_q304;
    if (fiber) {
        mac.ops.setup_physical_interface = pelk_setup_fiber_link_q304;
        mac.ops.check_for_link = pelk_check_for_fiber_link_q304;
        mac.ops.get_link_up_info = pelk_get_speed_and_duplex_fiber_serdes_generic;
    } else {
        mac.ops.setup_physical_interface = pelk_setup_copper_link_q304;
        mac.ops.check_for_link = pelk_check_for_copper_link_q304;
        mac.ops.get_link_up_info = pelk_get_speed_and_duplex_copper_generic;
    }
    mac.ops.update_mc_addr_list = pelk_update_mc_addr_list_generic;
    mac.ops.write_vfta = pelk_write_vfta_q304;
    mac.ops.clear_vfta = pelk_clear_vfta_generic;
    mac.ops.led_on = pelk_led_on_q304;
    mac.ops.led_off = pelk_led_off_q304;
    mac.ops.clear_hw_cntrs = pelk_clear_hw_cntrs_q304;
    // On a Q305 the setter just logs and returns, so the call changes state for a fiber Q304
    // alone. A copper Q304 keeps the flag it came with.
    if (!IsQ304(hw) || fiber) pelk_set_tbi_compatibility_q304(hw, false);
    return PELK_SUCCESS;
}

int32_t pelk_init_nvm_params_q304(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    // These parts have no request/grant around the EEPROM.
    pelk_use_microwire_nvm(hw, false);
    return PELK_SUCCESS;
}

// Installs the access hooks, resets the PHY and then checks its identity. The order matters: the
// reset and the id read both go through hooks assigned above them. An id that does not match the
// one expected for the MAC type ends in PELK_ERR_PHY.
int32_t pelk_init_phy_params_q304(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_phy_info& phy = hw->phy;
    if (phy.media_type != pelk_media_type_copper) {
        phy.type = pelk_phy_none;
        return PELK_SUCCESS;
    }
    phy.addr = 1;
    phy.autoneg_mask = 0x2F;
    phy.reset_delay_us = 10000;
    phy.type = pelk_phy_m88;
    phy.ops.power_up = pelk_power_up_phy_copper;
    phy.ops.power_down = pelk_power_down_phy_copper;
    phy.ops.check_polarity = pelk_check_polarity_m88;
    phy.ops.commit = pelk_phy_sw_reset_generic;
    phy.ops.force_speed_duplex = pelk_phy_force_speed_duplex_q304;
    phy.ops.get_cable_length = pelk_get_cable_length_m88;
    phy.ops.get_cfg_done = pelk_get_cfg_done_generic;
    phy.ops.get_info = pelk_get_phy_info_m88;
    if (IsQ304(hw)) {
        phy.ops.read_reg = pelk_read_phy_reg_q304;
        phy.ops.write_reg = pelk_write_phy_reg_q304;
        phy.ops.reset = pelk_phy_hw_reset_q304;
    } else {
        phy.ops.read_reg = pelk_read_phy_reg_m88;
        phy.ops.write_reg = pelk_write_phy_reg_m88;
        phy.ops.reset = pelk_phy_hw_reset_generic;
    }
    // On a Q305 the query is false whatever the caller asked for, so the reset is skipped only on
    // a Q304 that had it disabled beforehand.
    if (!pelk_init_phy_disabled_q304(hw)) {
        const int32_t ret_val = phy.ops.reset(hw);
        if (ret_val != PELK_SUCCESS) {
            pelk_hw_dbg("%s: Resetting PHY during init failed.\n", __func__);
            return ret_val;
        }
        // Gives the PHY time to recover from the reset before its id registers are read.
        pelk_msec_delay(20);
    }
    const int32_t ret_val = pelk_get_phy_id(hw);
    if (ret_val != PELK_SUCCESS) return ret_val;
    const uint32_t expected = IsQ304(hw) ? Q304_PHY_ID : Q305_PHY_ID;
    return phy.id == expected ? PELK_SUCCESS : PELK_ERR_PHY;
}

// ---- TBI compatibility ---------------------------------------------------------------

void pelk_set_tbi_compatibility_q304(pelk_hw* hw, bool state) {
    PELK_DEBUG_FUNC();
    if (!IsQ304(hw)) {
        pelk_hw_dbg("%s: TBI compatibility workaround for Q304 only.\n", __func__);
        return;
    }
    // Two independent flags share this word: bit 0 says the workaround is allowed, bit 1 says bad
    // frames are being kept right now. Each setter changes its own bit and preserves the other.
    uint32_t& bits = hw->family.q304.tbi_compatibility;
    bits = state ? (bits | kTbiCompatibilityOn) : (bits & ~kTbiCompatibilityOn);
}

bool pelk_tbi_compatibility_enabled_q304(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    if (!IsQ304(hw)) {
        pelk_hw_dbg("%s: TBI compatibility workaround for Q304 only.\n", __func__);
        return false;
    }
    return (hw->family.q304.tbi_compatibility & kTbiCompatibilityOn) != 0;
}

// Keeps the rule that the store flag is turned on only while the workaround is enabled; a request
// to turn it on without that clears it instead. This is the software record alone, and callers
// must change the matching RCTL bit themselves.
void pelk_set_tbi_sbp_q304(pelk_hw* hw, bool state) {
    PELK_DEBUG_FUNC();
    uint32_t& bits = hw->family.q304.tbi_compatibility;
    if (state && pelk_tbi_compatibility_enabled_q304(hw)) {
        bits |= kTbiSbpOn;
    } else {
        bits &= ~kTbiSbpOn;
    }
}

bool pelk_tbi_sbp_enabled_q304(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    if (!IsQ304(hw)) {
        pelk_hw_dbg("%s: TBI compatibility workaround for Q304 only.\n", __func__);
        return false;
    }
    return (hw->family.q304.tbi_compatibility & kTbiSbpOn) != 0;
}

// A frame kept under store-bad-packets was counted as a CRC error; count it
// as a good frame one byte shorter (the MAC counted the carrier-extend byte).
void pelk_tbi_adjust_stats_q304(pelk_hw* hw, pelk_tbi_stats* stats, uint32_t frame_len, const uint8_t* mac_addr,
                                uint32_t max_frame_size) {
    // Does nothing unless bad frames are being kept, so a caller may pass each frame it accepted
    // through the workaround. The frame_len is the length with the extra byte and must be at least
    // 1, because the subtraction below is unsigned.
    if (stats == nullptr || mac_addr == nullptr || !pelk_tbi_sbp_enabled_q304(hw)) return;
    const uint32_t length = frame_len - 1;
    // The counters are unsigned, so a count already at zero is left there instead of wrapping to a
    // huge value.
    if (stats->crcerrs != 0) --stats->crcerrs;
    ++stats->gprc;
    stats->gorc += length;
    bool broadcast = true;
    // Broadcast is tested before multicast because an all-ones address also has the group bit set
    // and would otherwise be counted as multicast.
    for (int i = 0; i < 6; ++i) broadcast = broadcast && mac_addr[i] == 0xFF;
    if (broadcast) {
        ++stats->bprc;
    } else if ((mac_addr[0] & 0x01) != 0) {
        ++stats->mprc;
    }
    // A frame of exactly the maximum size was one byte over it when the MAC counted it, so it had
    // been taken for an oversized one.
    if (length == max_frame_size && stats->roc != 0) --stats->roc;
    struct Bin {
        uint32_t length;
        uint64_t* from;
        uint64_t* to;
    };
    // Only lengths on the upper edge of a size class were put in the wrong one. A frame_len of 128
    // gives length 127: it was counted in prc255 and moves to prc127. A frame_len of 200 gives
    // 199, which is in the same class either way, so no entry matches.
    const Bin bins[] = {{64, &stats->prc127, &stats->prc64},     {127, &stats->prc255, &stats->prc127},
                        {255, &stats->prc511, &stats->prc255},   {511, &stats->prc1023, &stats->prc511},
                        {1023, &stats->prc1522, &stats->prc1023}};
    for (const Bin& bin : bins) {
        if (length != bin.length) continue;
        if (*bin.from != 0) --*bin.from;
        ++*bin.to;
    }
    // At 1523 bytes the frame was beyond the largest class, so there is no counter to take it
    // from, just one to add to.
    if (length == 1522) ++stats->prc1522;
}

// Has an effect only if called before pelk_init_phy_params_q304, which reads the flag once. It is
// ignored on a Q305.
void pelk_disable_init_phy_q304(pelk_hw* hw, bool disable) {
    PELK_DEBUG_FUNC();
    if (IsQ304(hw)) hw->family.q304.init_phy_disabled = disable;
}

bool pelk_init_phy_disabled_q304(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    return IsQ304(hw) ? hw->family.q304.init_phy_disabled : false;
}

// ---- PHY access and reset --------------------------------------------------------------

int32_t pelk_read_phy_reg_q304(pelk_hw* hw, uint32_t offset, uint16_t* data) {
    PELK_DEBUG_FUNC();
    const int32_t ret_val = CheckRegister(offset);
    if (ret_val != PELK_SUCCESS) return ret_val;
    // The 32 one bits are the preamble that lets the PHY find the start of the frame.
    ShiftOut(hw, 0xFFFFFFFF, 32);
    // The 14 bits are start 01, read 10, five bits of PHY address and five of register. PHY 1 and
    // register 0x11 give 0x1800 | 0x20 | 0x11 = 0x1831. Sending stops there because the turnaround
    // and the data are clocked in by ShiftIn.
    ShiftOut(hw, 0x1800 | (hw->phy.addr << 5) | offset, 14);
    *data = ShiftIn(hw);
    return PELK_SUCCESS;
}

int32_t pelk_write_phy_reg_q304(pelk_hw* hw, uint32_t offset, uint16_t data) {
    PELK_DEBUG_FUNC();
    const int32_t ret_val = CheckRegister(offset);
    if (ret_val != PELK_SUCCESS) return ret_val;
    ShiftOut(hw, 0xFFFFFFFF, 32);
    // The write frame goes out in one piece: start 01, write 01, PHY address from bit 23, register
    // from bit 18, turnaround 10, then the data. PHY 1 and register 4 give 0x50920000 with the
    // value in the low 16 bits. With its preamble that is 64 bits, close to 2 ms of busy waiting.
    ShiftOut(hw, 0x50020000u | (hw->phy.addr << 23) | (offset << 18) | data, 32);
    return PELK_SUCCESS;
}

// The reset line is active low: pin 4 is made an output, held low for 10 ms and raised again. The
// flush before each delay makes the pulse width and the recovery time real. A missing get_cfg_done
// hook counts as success.
int32_t pelk_phy_hw_reset_q304(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    uint32_t ctrl_ext = pelk_read_reg(hw, PELK_CTRL_EXT);
    ctrl_ext |= PELK_CTRL_EXT_PHY_RESET_DIR;
    ctrl_ext &= ~PELK_CTRL_EXT_PHY_RESET;
    pelk_write_reg(hw, PELK_CTRL_EXT, ctrl_ext);
    pelk_write_flush(hw);
    pelk_msec_delay(10);
    ctrl_ext |= PELK_CTRL_EXT_PHY_RESET;
    pelk_write_reg(hw, PELK_CTRL_EXT, ctrl_ext);
    pelk_write_flush(hw);
    pelk_usec_delay(150);
    return hw->phy.ops.get_cfg_done != nullptr ? hw->phy.ops.get_cfg_done(hw) : PELK_SUCCESS;
}

// Blocks for seconds: the fixed waits come to 1150 ms, the first loop can add 2 s and the final
// link wait up to 2 s more. Callers need a context that may sleep. The first failed PHY access
// ends the sequence and is returned.
int32_t pelk_polarity_reversal_workaround_q304(pelk_hw* hw) {
    if (hw->phy.ops.write_reg == nullptr) return PELK_SUCCESS;
    auto write = [hw](uint16_t offset, uint16_t value) { return hw->phy.ops.write_reg(hw, offset, value); };
    int32_t ret_val = write(M88_PAGE_ADDRESS, 0x0019);
    if (ret_val == PELK_SUCCESS) ret_val = write(M88_PAGE_DATA, 0xFFFF);
    // The page register is put back to 0 after each visit to page 0x19, so that later register
    // accesses meet the page they expect.
    if (ret_val == PELK_SUCCESS) ret_val = write(M88_PAGE_ADDRESS, 0x0000);
    if (ret_val != PELK_SUCCESS) return ret_val;
    for (int i = 0; i < 20; ++i) {
        uint16_t status = 0;
        ret_val = hw->phy.ops.read_reg(hw, PHY_STATUS, &status);
        // The MII link bit latches low, so the first read may report an old loss of link and the
        // second gives the present state.
        if (ret_val == PELK_SUCCESS) ret_val = hw->phy.ops.read_reg(hw, PHY_STATUS, &status);
        if (ret_val != PELK_SUCCESS) return ret_val;
        if ((status & ~MII_SR_LINK_STATUS) == 0) break;
        pelk_msec_delay(100);
    }
    pelk_msec_delay(1000);
    ret_val = write(M88_PAGE_ADDRESS, 0x0019);
    if (ret_val != PELK_SUCCESS) return ret_val;
    pelk_msec_delay(50);
    for (uint16_t value : {uint16_t{0xFFF0}, uint16_t{0xFF00}}) {
        ret_val = write(M88_PAGE_DATA, value);
        if (ret_val != PELK_SUCCESS) return ret_val;
        pelk_msec_delay(50);
    }
    ret_val = write(M88_PAGE_DATA, 0x0000);
    if (ret_val == PELK_SUCCESS) ret_val = write(M88_PAGE_ADDRESS, 0x0000);
    if (ret_val != PELK_SUCCESS) return ret_val;
    // The answer is thrown away: the call serves to wait for the link to return, and a link that
    // stays down is not an error here.
    bool link = false;
    return pelk_phy_has_link_generic(hw, 20, 100000, &link);
}

int32_t pelk_phy_force_speed_duplex_q304(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    const int32_t ret_val = pelk_phy_force_speed_duplex_m88(hw);
    if (ret_val != PELK_SUCCESS) return ret_val;
    // Runs after forcing succeeded, because forcing at 10 Mb/s is what calls for the workaround.
    // Autonegotiated links and other forced speeds skip it.
    if (!hw->mac.autoneg && Forced10(hw)) return pelk_polarity_reversal_workaround_q304(hw);
    return PELK_SUCCESS;
}

// Copies the result of the PHY's negotiation into CTRL, so it makes sense only once the PHY has
// link. The forced speed and duplex fields are cleared first, since leftovers from an earlier link
// would mix with the new ones. A failed status read leaves CTRL as it was.
int32_t pelk_config_mac_to_phy_q304(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    if (hw->phy.ops.read_reg == nullptr) return PELK_SUCCESS;
    uint32_t ctrl = pelk_read_reg(hw, PELK_CTRL);
    ctrl |= pelk_older::PELK_CTRL_FRCSPD | pelk_older::PELK_CTRL_FRCDPX;
    ctrl &= ~(PELK_CTRL_FD | PELK_CTRL_ILOS | PELK_CTRL_SPD_MASK);
    uint16_t status = 0;
    const int32_t ret_val = hw->phy.ops.read_reg(hw, M88_PHY_SPEC_STATUS, &status);
    if (ret_val != PELK_SUCCESS) return ret_val;
    if ((status & M88_PSSR_DPLX) != 0) ctrl |= PELK_CTRL_FD;
    hw->mac.ops.config_collision_dist(hw);
    // A status of 0x6000 means 100 Mb/s full duplex and sets FD and SPD_100. If neither speed
    // matches, the cleared field already stands for 10 Mb/s.
    if ((status & M88_PSSR_SPEED) == M88_PSSR_1000MBS) {
        ctrl |= PELK_CTRL_SPD_1000;
    } else if ((status & M88_PSSR_SPEED) == M88_PSSR_100MBS) {
        ctrl |= PELK_CTRL_SPD_100;
    }
    pelk_write_reg(hw, PELK_CTRL, ctrl);
    return PELK_SUCCESS;
}

// ---- Link -------------------------------------------------------------------------------

int32_t pelk_setup_copper_link_q304(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    uint32_t ctrl = pelk_read_reg(hw, PELK_CTRL) | PELK_CTRL_SLU;
    int32_t ret_val = PELK_SUCCESS;
    if (IsQ304(hw)) {
        // The Q304 MAC stays in forced mode from here on and gets its real speed and duplex later
        // from pelk_config_mac_to_phy_q304.
        pelk_write_reg(hw, PELK_CTRL, ctrl | pelk_older::PELK_CTRL_FRCSPD | pelk_older::PELK_CTRL_FRCDPX);
        ret_val = hw->phy.ops.reset(hw);
        if (ret_val != PELK_SUCCESS) return ret_val;
        hw->phy.reset_disable = false;
    } else {
        // The Q305 must not have these bits left over, as its speed and duplex are not written
        // from the PHY's status later on.
        pelk_write_reg(hw, PELK_CTRL, ctrl & ~(pelk_older::PELK_CTRL_FRCSPD | pelk_older::PELK_CTRL_FRCDPX));
    }
    ret_val = pelk_copper_link_setup_m88(hw);
    if (ret_val != PELK_SUCCESS) return ret_val;
    if (hw->mac.autoneg) {
        ret_val = pelk_copper_link_autoneg(hw);
        if (ret_val != PELK_SUCCESS) return ret_val;
    } else {
        pelk_hw_dbg("%s: Forcing Speed and Duplex\n", __func__);
        ret_val = pelk_phy_force_speed_duplex_q304(hw);
        if (ret_val != PELK_SUCCESS) {
            pelk_hw_dbg("%s: Error Forcing Speed and Duplex\n", __func__);
            return ret_val;
        }
    }
    bool link = false;
    ret_val = pelk_phy_has_link_generic(hw, 10, 10, &link);
    if (ret_val != PELK_SUCCESS) return ret_val;
    if (!link) {
        pelk_hw_dbg("%s: Unable to establish link!!!\n", __func__);
        return PELK_SUCCESS;
    }
    pelk_hw_dbg("%s: Valid link established!!!\n", __func__);
    // The MAC has to match the PHY before flow control is resolved in the last step.
    if (IsQ304(hw)) {
        ret_val = pelk_config_mac_to_phy_q304(hw);
        if (ret_val != PELK_SUCCESS) return ret_val;
    } else {
        hw->mac.ops.config_collision_dist(hw);
    }
    return pelk_config_fc_after_link_up_generic(hw);
}

// Works only while get_link_status is set and clears it once link is seen, so repeated calls on a
// stable link cost nothing. While the link stays down the flag remains set and the next call tries
// again.
int32_t pelk_check_for_copper_link_q304(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_mac_info& mac = hw->mac;
    if (!mac.get_link_status) return PELK_SUCCESS;
    bool link = false;
    int32_t ret_val = pelk_phy_has_link_generic(hw, 1, 0, &link);
    if (ret_val != PELK_SUCCESS || !link) return ret_val;
    mac.get_link_status = false;
    (void)pelk_check_downshift_generic(hw);
    if (!mac.autoneg) {
        if (Forced10(hw)) {
            // Interrupts are masked because the workaround disturbs the link. The causes gathered
            // meanwhile are read and raised again without bit 2, and then the sources in 0x9D are
            // enabled.
            pelk_write_reg(hw, PELK_IMC, 0xFFFFFFFF);
            (void)pelk_polarity_reversal_workaround_q304(hw);
            const uint32_t icr = pelk_read_reg(hw, pelk_older::PELK_ICR);
            pelk_write_reg(hw, pelk_older::PELK_ICS, icr & ~0x4u);
            pelk_write_reg(hw, pelk_older::PELK_IMS, 0x9D);
        }
        // With negotiation off there is nothing to resolve, so the MAC and flow-control steps are
        // skipped. The caller gets PELK_ERR_SETUP even though the link is up.
        return PELK_ERR_SETUP;
    }
    if (IsQ304(hw)) {
        ret_val = pelk_config_mac_to_phy_q304(hw);
        if (ret_val != PELK_SUCCESS) {
            pelk_hw_dbg("%s: Error configuring MAC to PHY settings\n", __func__);
            return ret_val;
        }
    } else {
        mac.ops.config_collision_dist(hw);
    }
    ret_val = pelk_config_fc_after_link_up_generic(hw);
    if (ret_val != PELK_SUCCESS) pelk_hw_dbg("%s: Error configuring flow control\n", __func__);
    if (pelk_tbi_compatibility_enabled_q304(hw)) {
        uint16_t speed = 0;
        uint16_t duplex = 0;
        const int32_t status = mac.ops.get_link_up_info(hw, &speed, &duplex);
        if (status != PELK_SUCCESS) {
            pelk_hw_dbg("%s: Error getting link speed and duplex\n", __func__);
            return status;
        }
        const uint32_t rctl = pelk_read_reg(hw, pelk_older::PELK_RCTL);
        // Bad frames are kept at 1000 Mb/s alone. The software flag and the RCTL bit change
        // together, and testing the flag first means RCTL is written when the speed class changes,
        // not on each check.
        if (speed == 1000 && !pelk_tbi_sbp_enabled_q304(hw)) {
            pelk_set_tbi_sbp_q304(hw, true);
            pelk_write_reg(hw, pelk_older::PELK_RCTL, rctl | pelk_older::PELK_RCTL_SBP);
            ret_val = PELK_SUCCESS;
        } else if (speed != 1000 && pelk_tbi_sbp_enabled_q304(hw)) {
            pelk_set_tbi_sbp_q304(hw, false);
            pelk_write_reg(hw, pelk_older::PELK_RCTL, rctl & ~pelk_older::PELK_RCTL_SBP);
        }
    }
    return ret_val;
}

// Handles two opposite cases from one snapshot of the registers: a partner that sends light but no
// configuration words gets a forced link, and a forced link whose partner begins to send them goes
// back to negotiation.
int32_t pelk_check_for_fiber_link_q304(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_mac_info& mac = hw->mac;
    const uint32_t ctrl = pelk_read_reg(hw, PELK_CTRL);
    const uint32_t status = pelk_read_reg(hw, PELK_STATUS);
    const uint32_t rxcw = pelk_read_reg(hw, PELK_RXCW);
    const bool signal = (ctrl & PELK_CTRL_SWDPIN1) == 0;
    if (signal && (status & PELK_STATUS_LU) == 0 && (rxcw & PELK_RXCW_C) == 0) {
        // The first miss is only noted, which gives negotiation until the next call to finish. The
        // link is forced on the second one.
        if (!mac.autoneg_failed) {
            mac.autoneg_failed = true;
            return PELK_SUCCESS;
        }
        pelk_hw_dbg("%s: NOT RXing /C/, disable AutoNeg and force link.\n", __func__);
        pelk_write_reg(hw, PELK_TXCW, mac.tx_config_word & ~PELK_TXCW_ANE);
        pelk_write_reg(hw, PELK_CTRL, ctrl | PELK_CTRL_SLU | PELK_CTRL_FD);
        const int32_t ret_val = pelk_config_fc_after_link_up_generic(hw);
        if (ret_val != PELK_SUCCESS) pelk_hw_dbg("%s: Error configuring flow control\n", __func__);
        return ret_val;
    }
    if ((ctrl & PELK_CTRL_SLU) != 0 && (rxcw & PELK_RXCW_C) != 0) {
        pelk_hw_dbg("%s: RXing /C/, enable AutoNeg and stop forcing link.\n", __func__);
        pelk_write_reg(hw, PELK_TXCW, mac.tx_config_word);
        // Dropping SLU ends the forced link. The full configuration word is restored first, so
        // negotiation is enabled again by the time the MAC stops forcing.
        pelk_write_reg(hw, PELK_CTRL, ctrl & ~PELK_CTRL_SLU);
        mac.serdes_has_link = true;
    }
    return PELK_SUCCESS;
}

int32_t pelk_setup_fiber_link_q304(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    const uint32_t ctrl = pelk_read_reg(hw, PELK_CTRL);
    hw->mac.ops.config_collision_dist(hw);
    const int32_t ret_val = pelk_commit_fc_settings_generic(hw);
    if (ret_val != PELK_SUCCESS) return ret_val;
    pelk_hw_dbg("%s: Auto-negotiation enabled\n", __func__);
    // Clearing the link reset starts negotiation, so the configuration word must already be
    // committed. The flush makes the 1 ms count from the release.
    pelk_write_reg(hw, PELK_CTRL, ctrl & ~PELK_CTRL_LRST);
    pelk_write_flush(hw);
    pelk_msec_delay(1);
    // The pin reads 1 when there is no light. Polling for link would be pointless then, so this
    // returns success and leaves a later signal to the link check.
    if ((pelk_read_reg(hw, PELK_CTRL) & PELK_CTRL_SWDPIN1) != 0) {
        pelk_hw_dbg("%s: No signal detected\n", __func__);
        return PELK_SUCCESS;
    }
    return pelk_poll_fiber_serdes_link_generic(hw);
}

int32_t pelk_setup_link_q304(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    if (IsQ304(hw)) {
        uint16_t word = 0;
        if (hw->nvm.ops.read(hw, NVM_SWDPIO_EXT, 1, &word) != PELK_SUCCESS) {
            pelk_hw_dbg("%s: NVM Read Error\n", __func__);
            return PELK_ERR_NVM_ACCESS;
        }
        // Bits 4-7 of the word are the directions of software pins 4-7.
        pelk_write_reg(hw, PELK_CTRL_EXT, static_cast<uint32_t>(word & 0xF0) << 4);
    }
    return pelk_setup_link_generic(hw);
}

// Expects pelk_reset_hw_q304 to have run. Tables are cleared before the link comes up so that no
// frame meets stale filters, and the counters are cleared last, even if link set-up failed, whose
// result is returned.
int32_t pelk_init_hw_q304(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_write_reg(hw, pelk_older::PELK_VET, 0);
    hw->mac.ops.clear_vfta(hw);
    pelk_init_rx_addrs_generic(hw, hw->mac.rar_entry_count);
    pelk_zero_multicast_table(hw, __func__);
    pelk_pcix_mmrbc_workaround_generic(hw);
    const int32_t ret_val = hw->mac.ops.setup_link(hw);
    pelk_clear_hw_cntrs_q304(hw);
    return ret_val;
}

int32_t pelk_reset_hw_q304(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_hw_dbg("%s: Masking off all interrupts\n", __func__);
    pelk_write_reg(hw, PELK_IMC, 0xFFFFFFFF);
    pelk_write_reg(hw, pelk_older::PELK_RCTL, 0);
    pelk_write_reg(hw, PELK_TCTL, pelk_older::PELK_TCTL_PSP);
    pelk_write_flush(hw);
    // Writing 0 to RCTL has just switched off storing of bad frames, so the software flag must
    // follow; otherwise the link check would think the bit was still set and not write it again.
    pelk_set_tbi_sbp_q304(hw, false);
    pelk_msec_delay(10);
    const uint32_t ctrl = pelk_read_reg(hw, PELK_CTRL);
    pelk_hw_dbg("%s: Issuing a global reset to Q304/Q305 MAC\n", __func__);
    int32_t ret_val = PELK_SUCCESS;
    if (IsQ304(hw)) {
        pelk_write_reg(hw, PELK_CTRL, ctrl | pelk_older::PELK_CTRL_RST);
    } else {
        // A failure is remembered but does not stop the sequence: the NVM reload, the mask and the
        // cause read still run before it is returned.
        ret_val = pelk_write_ctrl_through_io(hw, ctrl | pelk_older::PELK_CTRL_RST);
    }
    pelk_reload_nvm(hw);
    pelk_msec_delay(2);
    // The mask is set a second time because the global reset does not preserve the one written at
    // the start.
    pelk_write_reg(hw, PELK_IMC, 0xFFFFFFFF);
    (void)pelk_read_reg(hw, pelk_older::PELK_ICR);
    return ret_val;
}

// A copper Q305 drives its LED low to light it; the others drive it high.
int32_t pelk_led_on_q304(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    uint32_t ctrl = pelk_read_reg(hw, PELK_CTRL) | PELK_CTRL_SWDPIO0;
    const bool active_low = !IsQ304(hw) && hw->phy.media_type == pelk_media_type_copper;
    ctrl = active_low ? (ctrl & ~PELK_CTRL_SWDPIN0) : (ctrl | PELK_CTRL_SWDPIN0);
    pelk_write_reg(hw, PELK_CTRL, ctrl);
    return PELK_SUCCESS;
}

int32_t pelk_led_off_q304(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    uint32_t ctrl = pelk_read_reg(hw, PELK_CTRL) | PELK_CTRL_SWDPIO0;
    const bool active_low = !IsQ304(hw) && hw->phy.media_type == pelk_media_type_copper;
    // Exact opposite of the level chosen in pelk_led_on_q304; the two polarity tests must stay the
    // same or one of them would leave the LED in the wrong state.
    ctrl = active_low ? (ctrl | PELK_CTRL_SWDPIN0) : (ctrl & ~PELK_CTRL_SWDPIN0);
    pelk_write_reg(hw, PELK_CTRL, ctrl);
    return PELK_SUCCESS;
}

// The Q305 loses the even word when an odd one is written alone.
void pelk_write_vfta_q304(pelk_hw* hw, uint32_t index, uint32_t value) {
    PELK_DEBUG_FUNC();
    // Even indexes and the Q304 go straight to the generic write, so the test also guarantees that
    // index - 1 below cannot drop under zero.
    if (hw->mac.type != pelk_q305 || (index & 1) == 0) {
        pelk_write_vfta_generic(hw, index, value);
        return;
    }
    // For index 5, word 4 is read first, word 5 is written, and then word 4 is put back. The flush
    // in between keeps the two writes in that order at the device.
    const uint32_t previous = pelk_read_reg_array(hw, PELK_VFTA, index - 1);
    pelk_write_reg_array(hw, PELK_VFTA, index, value);
    pelk_write_flush(hw);
    pelk_write_reg_array(hw, PELK_VFTA, index - 1, previous);
    pelk_write_flush(hw);
}

// Called directly at the end of pelk_init_hw_q304 and also installed as the hook, so both ways of
// clearing cover the same set.
void pelk_clear_hw_cntrs_q304(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_clear_hw_cntrs_base_generic(hw);
    pelk_clear_family_counters(hw, 18);
}

}  // extern "C"
