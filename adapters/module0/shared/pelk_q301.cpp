// The Q301 family (Q301, Q306, Q307): copper parts with an M88 PHY, fiber
// parts and, on the later Q306/Q307, internal-SerDes parts; a Microwire
// EEPROM of 64 or 256 words; the second port's station address; the PHY
// class, VCO and SerDes-amplitude adjustments; a reset through a route the
// part acknowledges.
#include "pelk_common.h"
#include "pelk_family_common.h"
#include "pelk_mac.h"
#include "pelk_manage.h"
#include "pelk_nvm.h"
#include "pelk_osdep.h"
#include "pelk_parts_early.h"
#include "pelk_phy.h"
#include "pelk_type.h"

namespace {

constexpr uint32_t PELK_CTRL_EXT_RO_DIS = 0x00020000;
constexpr uint32_t PELK_EECD_SIZE = 0x00000200;

constexpr uint16_t M88_PHY_SPEC_CTRL = 0x10;
constexpr uint16_t M88_ASSERT_CRS_ON_TX = 0x0008;
constexpr uint16_t M88_EXT_PHY_SPEC_CTRL = 0x1A;
using pelk_shared::M88_PAGE_ADDRESS;
using pelk_shared::M88_PAGE_DATA;
constexpr uint16_t NVM_SERDES_AMPLITUDE = 0x06;
constexpr uint16_t NVM_PHY_CLASS = 0x07;
constexpr uint16_t NVM_PHY_CLASS_A = 0x8000;
constexpr uint32_t M88_Q301_PHY_ID = 0x01410C20;

// An id found in neither this list nor kSerdesIds is taken as copper by pelk_init_mac_params_q301,
// so a new optical part must be listed here or there to get the right link routines.
constexpr uint16_t kFiberIds[] = {0x1011, 0x1012, 0x1027, 0x107A, 0x109B};
constexpr uint16_t kSerdesIds[] = {0x1028, 0x107B};

using pelk_shared::Contains;

// The later Q306 and Q307 parts (types 6 and 8).
bool IsLaterPart(const pelk_hw* hw) { return hw->mac.type == pelk_q306_b || hw->mac.type == pelk_q307_b; }

// Clears first and sets second, so a bit present in both masks ends up set. A failed read returns
// before the write and leaves the register as it was. With clear 0x0100 and set 0, a register
// holding 0x0934 becomes 0x0834.
int32_t ReadModifyWritePhy(pelk_hw* hw, uint32_t offset, uint16_t clear, uint16_t set) {
    uint16_t value = 0;
    int32_t ret_val = hw->phy.ops.read_reg(hw, offset, &value);
    if (ret_val != PELK_SUCCESS) return ret_val;
    return hw->phy.ops.write_reg(hw, offset, static_cast<uint16_t>((value & ~clear) | set));
}

}  // namespace

extern "C" {

// Installs only the three parameter initializers; the remaining operations are filled in when
// those run.
void pelk_init_function_pointers_q301(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    hw->mac.ops.init_mac_params = pelk_init_mac_params_q301;
    hw->nvm.ops.init_nvm_params = pelk_init_nvm_params_q301;
    hw->phy.ops.init_phy_params = pelk_init_phy_params_q301;
}

// The media type is settled first because the link setup, link check and speed routines below are
// all picked from it. Device ids decide it, and copper is the fallback for an id in neither table.
int32_t pelk_init_mac_params_q301(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_mac_info& mac = hw->mac;
    if (Contains(kFiberIds, hw->device_id)) {
        hw->phy.media_type = pelk_media_type_fiber;
    } else if (Contains(kSerdesIds, hw->device_id)) {
        hw->phy.media_type = pelk_media_type_internal_serdes;
    } else {
        hw->phy.media_type = pelk_media_type_copper;
    }
    mac.mta_reg_count = 128;
    // pelk_init_hw_q301 hands this count to the receive-address setup, so it has to be in place
    // before the hardware is initialized.
    mac.rar_entry_count = 15;
    mac.ops.get_bus_info = pelk_get_bus_info_pci_generic;
    mac.ops.set_lan_id = pelk_set_lan_id_multi_port_pci;
    mac.ops.reset_hw = pelk_reset_hw_q301;
    mac.ops.init_hw = pelk_init_hw_q301;
    mac.ops.setup_link = pelk_setup_link_generic;
    const bool copper = hw->phy.media_type == pelk_media_type_copper;
    mac.ops.setup_physical_interface = copper ? pelk_setup_copper_link_q301 : pelk_setup_fiber_serdes_link_q301;
    switch (hw->phy.media_type) {
        case pelk_media_type_copper:
            mac.ops.check_for_link = pelk_check_for_copper_link_generic;
            break;
        case pelk_media_type_fiber:
            mac.ops.check_for_link = pelk_check_for_fiber_link_generic;
            break;
        case pelk_media_type_internal_serdes:
            mac.ops.check_for_link = pelk_check_for_serdes_link_generic;
            break;
        // The chain above assigns only the three media types handled here, so this guards against
        // one being added there without a link check.
        default:
            return PELK_ERR_SETUP;
    }
    mac.ops.get_link_up_info =
        copper ? pelk_get_speed_and_duplex_copper_generic : pelk_get_speed_and_duplex_fiber_serdes_generic;
    mac.ops.update_mc_addr_list = pelk_update_mc_addr_list_generic;
    mac.ops.write_vfta = pelk_write_vfta_generic;
    mac.ops.clear_vfta = pelk_clear_vfta_generic;
    mac.ops.read_mac_addr = pelk_read_mac_addr_q301;
    mac.ops.id_led_init = pelk_id_led_init_generic;
    mac.ops.setup_led = pelk_setup_led_generic;
    mac.ops.cleanup_led = pelk_cleanup_led_generic;
    mac.ops.led_on = pelk_led_on_generic;
    mac.ops.led_off = pelk_led_off_generic;
    mac.ops.clear_hw_cntrs = pelk_clear_hw_cntrs_q301;
    return PELK_SUCCESS;
}

int32_t pelk_init_nvm_params_q301(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    // The size bit in EECD tells the two EEPROM sizes apart: set selects the larger part, clear
    // the smaller.
    pelk_use_microwire_nvm(hw, (pelk_read_reg(hw, PELK_EECD) & PELK_EECD_SIZE) != 0);
    hw->nvm.ops.acquire = pelk_acquire_nvm_generic;
    hw->nvm.ops.release = pelk_release_nvm_generic;
    return PELK_SUCCESS;
}

// Fills in the address and the access routines before reading the PHY id, then accepts exactly one
// id. Any other value gives PELK_ERR_PHY, while a failed id read returns its own error. The media
// type plays no part here.
int32_t pelk_init_phy_params_q301(pelk_hw* hw) {
    pelk_phy_info& phy = hw->phy;
    phy.addr = 1;
    phy.autoneg_mask = 0x2F;
    phy.reset_delay_us = 10000;
    phy.type = pelk_phy_m88;
    phy.ops.check_polarity = pelk_check_polarity_m88;
    phy.ops.commit = pelk_phy_sw_reset_generic;
    phy.ops.force_speed_duplex = pelk_phy_force_speed_duplex_m88;
    phy.ops.get_cable_length = pelk_get_cable_length_m88;
    phy.ops.get_cfg_done = pelk_get_cfg_done_generic;
    phy.ops.read_reg = pelk_read_phy_reg_m88;
    phy.ops.reset = pelk_phy_hw_reset_generic;
    phy.ops.write_reg = pelk_write_phy_reg_m88;
    phy.ops.get_info = pelk_get_phy_info_m88;
    phy.ops.power_up = pelk_power_up_phy_copper;
    phy.ops.power_down = pelk_power_down_phy_copper_q301;
    const int32_t ret_val = pelk_get_phy_id(hw);
    if (ret_val != PELK_SUCCESS) return ret_val;
    return phy.id == M88_Q301_PHY_ID ? PELK_SUCCESS : PELK_ERR_PHY;
}

// The second port of a dual part answers to the first port's address with
// the last bit flipped.
int32_t pelk_read_mac_addr_q301(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    return pelk_read_station_address_words(hw, hw->bus.func == 1, __func__);
}

// Applies to pelk_q306_b alone; other types succeed without touching the EEPROM or the PHY. A
// failed EEPROM read returns that error, whereas a failed PHY write is reported as PELK_ERR_PHY.
int32_t pelk_set_phy_mode_q301(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    if (hw->mac.type != pelk_q306_b) return PELK_SUCCESS;
    uint16_t word = 0;
    const int32_t ret_val = hw->nvm.ops.read(hw, NVM_PHY_CLASS, 1, &word);
    if (ret_val != PELK_SUCCESS) return ret_val;
    // A word of 0xFFFF also has the class bit set, so it must be excluded separately. 0x8000 goes
    // on to the PHY writes; 0x0000 and 0xFFFF both leave the PHY alone.
    if ((word & NVM_PHY_CLASS_A) == 0 || word == 0xFFFF) return PELK_SUCCESS;
    // The page has to be selected before the data write, because M88_PAGE_DATA reaches whichever
    // page was chosen last.
    if (hw->phy.ops.write_reg(hw, M88_PAGE_ADDRESS, 0x000B) != PELK_SUCCESS) return PELK_ERR_PHY;
    if (hw->phy.ops.write_reg(hw, M88_PAGE_DATA, 0x8104) != PELK_SUCCESS) return PELK_ERR_PHY;
    hw->phy.reset_disable = false;
    return PELK_SUCCESS;
}

// Changes one bit on each of two PHY pages. The page in use on entry is saved first and selected
// again at the end, so that later paged accesses find the page they expect.
int32_t pelk_set_vco_speed_q301(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    uint16_t default_page = 0;
    int32_t ret_val = hw->phy.ops.read_reg(hw, M88_PAGE_ADDRESS, &default_page);
    if (ret_val != PELK_SUCCESS) return ret_val;
    // Page 5: bit 8 off; page 4: bit 11 on.
    ret_val = hw->phy.ops.write_reg(hw, M88_PAGE_ADDRESS, 0x0005);
    // Each later step runs only while ret_val is still success, so the first error skips the rest
    // of the sequence and is the one returned.
    if (ret_val == PELK_SUCCESS) ret_val = ReadModifyWritePhy(hw, M88_PAGE_DATA, 0x0100, 0);
    if (ret_val == PELK_SUCCESS) ret_val = hw->phy.ops.write_reg(hw, M88_PAGE_ADDRESS, 0x0004);
    if (ret_val == PELK_SUCCESS) ret_val = ReadModifyWritePhy(hw, M88_PAGE_DATA, 0, 0x0800);
    if (ret_val != PELK_SUCCESS) return ret_val;
    return hw->phy.ops.write_reg(hw, M88_PAGE_ADDRESS, default_page);
}

// Copies the low four bits of an EEPROM word into the PHY. The write replaces the whole register
// rather than merging: a word of 0x1234 writes 0x0004.
int32_t pelk_adjust_serdes_amplitude_q301(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    uint16_t word = 0;
    const int32_t ret_val = hw->nvm.ops.read(hw, NVM_SERDES_AMPLITUDE, 1, &word);
    if (ret_val != PELK_SUCCESS) return ret_val;
    // All ones is taken as an unprogrammed word, so the PHY keeps its present setting and the call
    // still succeeds.
    if (word == 0xFFFF) return PELK_SUCCESS;
    return hw->phy.ops.write_reg(hw, M88_EXT_PHY_SPEC_CTRL, static_cast<uint16_t>(word & 0x000F));
}

int32_t pelk_setup_fiber_serdes_link_q301(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    // IsLaterPart matches only the two _b types, so plain pelk_q306 goes straight to the generic
    // setup. On the later parts the PHY adjustments must succeed before the link is started; fiber
    // gets the VCO step but not the amplitude step.
    if (IsLaterPart(hw)) {
        int32_t ret_val = PELK_SUCCESS;
        if (hw->phy.media_type == pelk_media_type_internal_serdes) {
            ret_val = pelk_adjust_serdes_amplitude_q301(hw);
            if (ret_val != PELK_SUCCESS) return ret_val;
        }
        ret_val = pelk_set_vco_speed_q301(hw);
        if (ret_val != PELK_SUCCESS) return ret_val;
    }
    return pelk_setup_fiber_serdes_link_generic(hw);
}

// Prepares the MAC control bits, then the PHY, and starts the link last. Each PHY step must
// succeed before the next one runs, so an error means the generic link setup was not reached.
int32_t pelk_setup_copper_link_q301(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    uint32_t ctrl = pelk_read_reg(hw, PELK_CTRL);
    ctrl |= PELK_CTRL_SLU;
    ctrl &= ~(pelk_older::PELK_CTRL_FRCSPD | pelk_older::PELK_CTRL_FRCDPX);
    pelk_write_reg(hw, PELK_CTRL, ctrl);
    int32_t ret_val = pelk_set_phy_mode_q301(hw);
    if (ret_val != PELK_SUCCESS) return ret_val;
    if (IsLaterPart(hw)) {
        // With an empty clear mask this only turns the bit on and keeps the rest of the register.
        ret_val = ReadModifyWritePhy(hw, M88_PHY_SPEC_CTRL, 0, M88_ASSERT_CRS_ON_TX);
        if (ret_val != PELK_SUCCESS) return ret_val;
    }
    ret_val = pelk_copper_link_setup_m88(hw);
    if (ret_val != PELK_SUCCESS) return ret_val;
    return pelk_setup_copper_link_generic(hw);
}

void pelk_power_down_phy_copper_q301(pelk_hw* hw) {
    // Manageability on the SMBus keeps the PHY powered.
    if ((pelk_read_reg(hw, PELK_MANC) & PELK_MANC_SMBUS_EN) == 0) pelk_power_down_phy_copper(hw);
}

// A failed LED initialization is only logged. A failed link setup does not stop the steps after it
// either; its result is kept and returned at the end.
int32_t pelk_init_hw_q301(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    if (hw->mac.ops.id_led_init(hw) != PELK_SUCCESS) pelk_hw_dbg("%s: Error initializing identification LED\n", __func__);
    pelk_hw_dbg("%s: Initializing the IEEE VLAN\n", __func__);
    if (hw->mac.type == pelk_q301 || hw->mac.type == pelk_q306) pelk_write_reg(hw, pelk_older::PELK_VET, 0);
    hw->mac.ops.clear_vfta(hw);
    pelk_init_rx_addrs_generic(hw, hw->mac.rar_entry_count);
    pelk_zero_multicast_table(hw, __func__);
    if (hw->mac.type == pelk_q301 || hw->mac.type == pelk_q306) pelk_pcix_mmrbc_workaround_generic(hw);
    const int32_t ret_val = hw->mac.ops.setup_link(hw);
    pelk_set_tx_descriptor_writeback(hw, pelk_older::PELK_TXDCTL0);
    pelk_clear_hw_cntrs_q301(hw);
    // These two device ids need the RO_DIS bit as well; it is merged in so that the other CTRL_EXT
    // bits survive.
    if (hw->device_id == 0x10B5 || hw->device_id == 0x1099) {
        pelk_write_reg(hw, PELK_CTRL_EXT, pelk_read_reg(hw, PELK_CTRL_EXT) | PELK_CTRL_EXT_RO_DIS);
    }
    return ret_val;
}

// Quiets the MAC, resets it, and then masks interrupts again, since the reset may have undone the
// earlier state. Only the route through I/O space can report an error, and the cleanup after it
// runs regardless.
int32_t pelk_reset_hw_q301(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_quiesce_mac(hw, __func__);
    // Read after the MAC is quiet and reused for the reset write, so the reset bit is added to the
    // current control settings.
    const uint32_t ctrl = pelk_read_reg(hw, PELK_CTRL);
    pelk_hw_dbg("%s: Issuing a global reset to Q301/Q306/Q307 MAC\n", __func__);
    int32_t ret_val = PELK_SUCCESS;
    if (IsLaterPart(hw)) {
        // These parts take the reset only through the duplicate of CTRL.
        pelk_write_reg(hw, pelk_older::PELK_CTRL_DUP, ctrl | pelk_older::PELK_CTRL_RST);
    } else {
        ret_val = pelk_write_ctrl_through_io(hw, ctrl | pelk_older::PELK_CTRL_RST);
    }
    pelk_msec_delay(5);
    pelk_write_reg(hw, PELK_MANC, pelk_read_reg(hw, PELK_MANC) & ~pelk_older::PELK_MANC_ARP_EN);
    // Mask every source before reading ICR; that read is made for its effect, and its value is
    // dropped.
    pelk_write_reg(hw, PELK_IMC, 0xFFFFFFFF);
    (void)pelk_read_reg(hw, pelk_older::PELK_ICR);
    return ret_val;
}

void pelk_clear_hw_cntrs_q301(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_clear_hw_cntrs_base_generic(hw);
    pelk_clear_family_counters(hw, 21);
}

}  // extern "C"
