// The Q303: a fiber-only MAC with a 64-word Microwire EEPROM and no PHY, its
// receive-address write, LEDs on software pin 0, link set-up with the fixed
// flow-control registers, and reset and init with the revision-2 workaround
// that keeps memory-write-and-invalidate off while the receiver is reset.
//
// Register offsets are named as on the later parts; pelk_read_reg and
// pelk_write_reg move them to the Q303's map.
#include "pelk_common.h"
#include "pelk_family_common.h"
#include "pelk_mac.h"
#include "pelk_nvm.h"
#include "pelk_osdep.h"
#include "pelk_parts_early.h"
#include "pelk_type.h"

namespace {

constexpr uint32_t PELK_RCTL_RST = 0x00000001;
constexpr uint8_t kMwiWorkaroundRevision = 2;
constexpr uint16_t kPciCommandMwi = 0x0010;

// The test is for equality, so a part with a higher or lower revision takes the plain path through
// both reset and init.
bool NeedsMwiWorkaround(const pelk_hw* hw) { return hw->revision_id == kMwiWorkaroundRevision; }

// Consults the command word kept in hw->bus, so memory-write-and-invalidate comes back only where
// that copy has the bit set. It depends on pci_cmd_word still holding the bit after
// pelk_clear_pci_mwi has run.
void RestoreMwi(pelk_hw* hw) {
    if ((hw->bus.pci_cmd_word & kPciCommandMwi) != 0) pelk_set_pci_mwi(hw);
}

}  // namespace

extern "C" {

// Installs just the three parameter hooks. The remaining hooks and limits appear once those hooks
// have run, so calling a reset or link operation before them would go through pointers this code
// has not filled in.
void pelk_init_function_pointers_q303(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    hw->mac.ops.init_mac_params = pelk_init_mac_params_q303;
    hw->nvm.ops.init_nvm_params = pelk_init_nvm_params_q303;
    hw->phy.ops.init_phy_params = pelk_init_phy_params_q303;
}

// Fills the operation table without touching a register. The media type is a constant because the
// part has no copper variant, and rar_entry_count and mta_reg_count set here bound the
// receive-address and multicast loops in pelk_init_hw_q303.
int32_t pelk_init_mac_params_q303(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_mac_info& mac = hw->mac;
    hw->phy.media_type = pelk_media_type_fiber;
    mac.mta_reg_count = 128;
    mac.rar_entry_count = 15;
    mac.ops.get_bus_info = pelk_get_bus_info_q303;
    mac.ops.set_lan_id = pelk_set_lan_id_multi_port_pci;
    mac.ops.reset_hw = pelk_reset_hw_q303;
    mac.ops.init_hw = pelk_init_hw_q303;
    mac.ops.setup_link = pelk_setup_link_q303;
    mac.ops.setup_physical_interface = pelk_setup_fiber_serdes_link_generic;
    mac.ops.check_for_link = pelk_check_for_fiber_link_generic;
    mac.ops.update_mc_addr_list = pelk_update_mc_addr_list_generic;
    mac.ops.write_vfta = pelk_write_vfta_generic;
    mac.ops.clear_vfta = pelk_clear_vfta_generic;
    mac.ops.read_mac_addr = pelk_read_mac_addr_q303;
    mac.ops.rar_set = pelk_rar_set_q303;
    mac.ops.led_on = pelk_led_on_q303;
    mac.ops.led_off = pelk_led_off_q303;
    mac.ops.clear_hw_cntrs = pelk_clear_hw_cntrs_q303;
    mac.ops.get_link_up_info = pelk_get_speed_and_duplex_fiber_serdes_generic;
    return PELK_SUCCESS;
}

int32_t pelk_init_nvm_params_q303(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_nvm_info& nvm = hw->nvm;
    nvm.type = pelk_nvm_eeprom_microwire;
    // The size and the address width belong together: 6 address bits reach exactly 2^6 = 64 words.
    // Change one and the other must follow.
    nvm.word_size = 64;
    nvm.address_bits = 6;
    nvm.opcode_bits = 3;
    nvm.delay_usec = 50;
    nvm.ops.read = pelk_read_nvm_microwire;
    nvm.ops.release = pelk_stop_nvm;
    nvm.ops.write = pelk_write_nvm_microwire;
    nvm.ops.update = pelk_update_nvm_checksum_generic;
    nvm.ops.validate = pelk_validate_nvm_checksum_generic;
    return PELK_SUCCESS;
}

int32_t pelk_init_phy_params_q303(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    hw->phy.type = pelk_phy_none;
    return PELK_SUCCESS;
}

// Nothing is read from the hardware here; the type is fixed and the speed and width are reported
// as unknown.
int32_t pelk_get_bus_info_q303(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    hw->bus.type = pelk_bus_type_pci;
    hw->bus.speed = pelk_bus_speed_unknown;
    hw->bus.width = pelk_bus_width_unknown;
    return PELK_SUCCESS;
}

int32_t pelk_read_mac_addr_q303(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    return pelk_read_station_address_words(hw, false, __func__);
}

// Packs the six bytes lowest first: bytes 1, 2, 3, 4, 5, 6 become low 0x04030201 and high 0x0605,
// before the valid bit is added. An entry takes two consecutive registers, so index 3 lands in
// array slots 6 and 7.
int32_t pelk_rar_set_q303(pelk_hw* hw, const uint8_t* addr, uint32_t index) {
    PELK_DEBUG_FUNC();
    const uint32_t low = static_cast<uint32_t>(addr[0]) | static_cast<uint32_t>(addr[1]) << 8 |
                         static_cast<uint32_t>(addr[2]) << 16 | static_cast<uint32_t>(addr[3]) << 24;
    uint32_t high = static_cast<uint32_t>(addr[4]) | static_cast<uint32_t>(addr[5]) << 8;
    // An all-zero address leaves the entry invalid.
    if (low != 0 || high != 0) high |= PELK_RAH_AV;
    // The low half goes first because the high half carries the valid bit; an entry that was
    // invalid becomes valid only once its low half is in place.
    pelk_write_reg_array(hw, PELK_RA, index << 1, low);
    pelk_write_reg_array(hw, PELK_RA, (index << 1) + 1, high);
    return PELK_SUCCESS;
}

int32_t pelk_led_on_q303(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    const uint32_t ctrl = pelk_read_reg(hw, PELK_CTRL);
    // The direction bit is set along with the value so that the pin really is driven. The other
    // CTRL bits are written back as they were read.
    pelk_write_reg(hw, PELK_CTRL, ctrl | PELK_CTRL_SWDPIN0 | PELK_CTRL_SWDPIO0);
    return PELK_SUCCESS;
}

int32_t pelk_led_off_q303(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    const uint32_t ctrl = pelk_read_reg(hw, PELK_CTRL);
    pelk_write_reg(hw, PELK_CTRL, (ctrl & ~PELK_CTRL_SWDPIN0) | PELK_CTRL_SWDPIO0);
    return PELK_SUCCESS;
}

int32_t pelk_setup_link_q303(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    int32_t ret_val = pelk_set_default_fc_generic(hw);
    if (ret_val != PELK_SUCCESS) return ret_val;
    // The part cannot send pause frames of its own.
    hw->fc.requested_mode = static_cast<pelk_fc_mode>(hw->fc.requested_mode & ~0x2u);
    hw->fc.current_mode = hw->fc.requested_mode;
    pelk_hw_dbg("%s: After fix-ups FlowControl is now = %x\n", __func__, static_cast<unsigned>(hw->fc.current_mode));
    ret_val = hw->mac.ops.setup_physical_interface(hw);
    if (ret_val != PELK_SUCCESS) return ret_val;
    pelk_hw_dbg("%s: Initializing Flow Control address, type and timer regs\n", __func__);
    // These four registers are written whatever mode was chosen, and are reached only if the
    // physical interface came up without an error code.
    pelk_write_reg(hw, PELK_FCAL, PELK_FLOW_CONTROL_ADDRESS_LOW);
    pelk_write_reg(hw, PELK_FCAH, PELK_FLOW_CONTROL_ADDRESS_HIGH);
    pelk_write_reg(hw, PELK_FCT, PELK_FLOW_CONTROL_TYPE);
    pelk_write_reg(hw, PELK_FCTTV, hw->fc.pause_time);
    return pelk_set_fc_watermarks_generic(hw);
}

// Programs filters and addresses first and brings the link up last. On revision 2 the receive
// addresses are written while the receiver is held in reset, with memory-write-and-invalidate off
// for that whole stretch.
int32_t pelk_init_hw_q303(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_write_reg(hw, pelk_older::PELK_VET, 0);
    hw->mac.ops.clear_vfta(hw);
    if (NeedsMwiWorkaround(hw)) {
        pelk_hw_dbg("%s: Disabling MWI on Q303 rev 2.0\n", __func__);
        pelk_clear_pci_mwi(hw);
        pelk_write_reg(hw, pelk_older::PELK_RCTL, PELK_RCTL_RST);
        // The flush pushes the posted write out to the device, so the 5 ms are counted from the
        // actual start of the receiver reset.
        pelk_write_flush(hw);
        pelk_msec_delay(5);
    }
    pelk_init_rx_addrs_generic(hw, hw->mac.rar_entry_count);
    if (NeedsMwiWorkaround(hw)) {
        // Takes the receiver out of reset and gives it 1 ms before memory-write-and-invalidate may
        // return. Restoring it earlier would break the rule that it stays off during the reset.
        pelk_write_reg(hw, pelk_older::PELK_RCTL, 0);
        pelk_write_flush(hw);
        pelk_msec_delay(1);
        RestoreMwi(hw);
    }
    pelk_hw_dbg("%s: Zeroing the MTA\n", __func__);
    for (uint32_t i = 0; i < hw->mac.mta_reg_count; ++i) pelk_write_reg_array(hw, PELK_MTA, i, 0);
    const int32_t ret_val = pelk_setup_link_q303(hw);
    // Runs even when link set-up failed, and the caller still gets the link result. Being last, it
    // also discards what was counted while the link was being set up.
    pelk_clear_hw_cntrs_q303(hw);
    return ret_val;
}

int32_t pelk_reset_hw_q303(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    if (NeedsMwiWorkaround(hw)) {
        pelk_hw_dbg("%s: Disabling MWI on Q303 rev 2\n", __func__);
        // Must come before the global reset below, since that reset takes the receiver with it.
        pelk_clear_pci_mwi(hw);
    }
    pelk_quiesce_mac(hw, __func__);
    const uint32_t ctrl = pelk_read_reg(hw, PELK_CTRL);
    pelk_hw_dbg("%s: Issuing a global reset to Q303/Q304 MAC\n", __func__);
    pelk_write_reg(hw, PELK_CTRL, ctrl | pelk_older::PELK_CTRL_RST);
    pelk_reload_nvm(hw);
    pelk_msec_delay(2);
    // The interrupt mask is written again after the reset rather than relying on the state from
    // before it, and the cause register is then read to drop anything pending.
    pelk_write_reg(hw, PELK_IMC, 0xFFFFFFFF);
    (void)pelk_read_reg(hw, pelk_older::PELK_ICR);
    if (NeedsMwiWorkaround(hw)) RestoreMwi(hw);
    return PELK_SUCCESS;
}

void pelk_clear_hw_cntrs_q303(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_clear_hw_cntrs_base_generic(hw);
    pelk_clear_family_counters(hw, 12);
}

}  // extern "C"
