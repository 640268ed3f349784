// The embedded Q503 variants (Q503EM_x and Q503EM_a): their operation tables,
// media and PHY type by device ID and board strapping, link capabilities,
// physical layer, PHY and SFP identification, the SFP pins, the MDIO clock
// and the MAC reset.
#include <initializer_list>

#include "varn_mac.h"
#include "varn_manage.h"
#include "varn_osdep.h"
#include "varn_parts_early.h"
#include "varn_parts_q503.h"
#include "varn_phy.h"
#include "varn_slot_api.h"
#include "varn_status.h"
#include "varn_type.h"

namespace {

// The backplane ports whose PHY is an SGMII link.
constexpr uint16_t kSgmiiDeviceA = 0x15C6;
constexpr uint16_t kSgmiiDeviceB = 0x15C7;
constexpr uint32_t kMngIfSel = 0x11178;
constexpr uint32_t kMngIfSelMdioActive = 1u << 1;
// The address sits in bits 3-7 of the register, so it is shifted down by 3 and then masked to five
// bits, giving 0 to 31.
constexpr uint32_t kMngIfSelMdioAddressShift = 3;
constexpr uint32_t kMngIfSelMdioAddressMask = 0x1F;
constexpr uint32_t kMngIfSel2500 = 1u << 20;
constexpr uint32_t kCtrlDeviceReset = 1u << 26;
constexpr uint32_t kMdioClockSelect = 1u << 16;
constexpr uint32_t kBusTypeInternal = 4;

// Linear match of the device ID against the list; an empty list matches nothing.
bool IsAny(const varn_hw* hw, std::initializer_list<uint16_t> ids) {
    for (uint16_t id : ids) {
        if (hw->device_id == id) return true;
    }
    return false;
}

bool IsFirmwarePhyDevice(const varn_hw* hw) { return IsAny(hw, {0x15E4, 0x15E5}); }

// The choice depends on bus.lan_id, so SetLanId has to run before a caller ORs this into the
// semaphore mask; port 0 gets the PHY0 bit and any other port the PHY1 bit.
uint32_t PortPhyMask(const varn_hw* hw) { return hw->bus.lan_id == 0 ? VARN_GSSR_PHY0_SM : VARN_GSSR_PHY1_SM; }

// The hook is optional. Without it bus.lan_id keeps its earlier value, which PortPhyMask and
// varn_set_sfp_sdp_q503em then use.
void SetLanId(varn_hw* hw) {
    if (hw->mac.ops.set_lan_id != nullptr) hw->mac.ops.set_lan_id(hw);
}

// The selection a board of the device straps, or 0 where none is expected.
uint32_t ExpectedMngIfSel(uint16_t device_id) {
    // Because 0 means that nothing is expected, a device whose correct strapping were really 0
    // could not be checked through this table.
    switch (device_id) {
        case 0x15C2:
        case 0x15C3:
            return 0x500;
        case 0x15C4:
            return 0x20000001;
        case 0x15CE:
            return 0x290020FB;
        default:
            return 0;
    }
}

// Works on the cached nw_mng_if_sel, not on the register, so varn_read_mng_if_sel_q503em must have
// run first. On the Q503EM_x type the bit is ignored.
bool KrAt2500(const varn_hw* hw) {
    return hw->mac.type == varn_mac_q503em_a && (hw->phy.nw_mng_if_sel & kMngIfSel2500) != 0;
}

}  // namespace

extern "C" {

// varn_identify_phy_q503em leaves the PHY type of the two SGMII ports alone, so code that switches
// on phy.type for them relies on this query having run before.
uint32_t varn_get_media_type_Q503em(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    // The SGMII backplane ports' PHY type is set by this query.
    if (hw->device_id == kSgmiiDeviceA || hw->device_id == kSgmiiDeviceB) hw->phy.type = varn_phy_sgmii;
    return varn_media_type_of_device(hw, varn_mac_q503em_x, varn_mac_q503em_a);
}

// Speed and width are reported as 0, in keeping with the internal bus type that
// varn_init_ops_Q503EM sets; the useful result is the refreshed port number.
int32_t varn_get_bus_info_Q503em(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    hw->bus.speed = 0;
    hw->bus.width = 0;
    SetLanId(hw);
    return VARN_SUCCESS;
}

int32_t varn_get_link_capabilities_Q503em(varn_hw* hw, uint32_t* speed, bool* autoneg) {
    VARN_DEBUG_FUNC();
    // Tested first, so the platform's fixed 1 Gb/s without autonegotiation wins over whatever PHY
    // or media type is recorded. varn_init_ops_Q503EM sets the flag by device ID.
    if (hw->mac.fpga_platform) {
        *speed = VARN_LINK_SPEED_1GB_FULL;
        *autoneg = false;
        return VARN_SUCCESS;
    }
    // The firmware-run PHY has no fixed speed set here; the answer is whatever speeds_supported
    // holds at the time of the call.
    if (hw->phy.type == varn_phy_fw_controlled) {
        *speed = hw->phy.speeds_supported;
        *autoneg = true;
        return VARN_SUCCESS;
    }
    if (varn_get_media_type(hw) == varn_media_type_fiber) {
        *autoneg = false;
        // The range test relies on the 1G SX and LX types being contiguous in the enumeration, SX
        // core 0 first and LX core 1 last. A type inserted between them would be reported as 1
        // Gb/s. Types outside the range, an empty cage included, take the 10 Gb/s branch.
        const uint32_t sfp = hw->phy.sfp_type;
        if (sfp >= varn_sfp_type_1g_sx_core0 && sfp <= varn_sfp_type_1g_lx_core1) {
            *speed = VARN_LINK_SPEED_1GB_FULL;
        } else {
            *speed = hw->phy.multispeed_fiber ? VARN_LINK_SPEED_10GB_FULL | VARN_LINK_SPEED_1GB_FULL
                                              : VARN_LINK_SPEED_10GB_FULL;
        }
        return VARN_SUCCESS;
    }
    *autoneg = true;
    switch (hw->phy.type) {
        // The strapped 2.5 Gb/s mode is tested before the device ID, so a 0x15C3 port strapped for
        // it reports 2.5 Gb/s and not 1 Gb/s. The physical layer query tests in the same order and
        // must stay in step.
        case varn_phy_kr_backplane:
            *speed = KrAt2500(hw) ? VARN_LINK_SPEED_2_5GB_FULL
                     : hw->device_id == 0x15C3 ? VARN_LINK_SPEED_1GB_FULL
                                               : VARN_LINK_SPEED_10GB_FULL | VARN_LINK_SPEED_1GB_FULL;
            break;
        case varn_phy_ext_1g_t:
        case varn_phy_sgmii:
            *speed = VARN_LINK_SPEED_1GB_FULL;
            break;
        case varn_phy_kx4_backplane:
            *speed = VARN_LINK_SPEED_2_5GB_FULL | VARN_LINK_SPEED_10GB_FULL | VARN_LINK_SPEED_1GB_FULL;
            break;
        // PHY types without a case of their own land here, among them the external copper PHY and
        // the internal serial link.
        default:
            *speed = VARN_LINK_SPEED_10GB_FULL | VARN_LINK_SPEED_1GB_FULL;
            break;
    }
    return VARN_SUCCESS;
}

uint64_t varn_get_supported_physical_layer_Q503em(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    // Identified afresh each time: the module in the cage may have changed
    // since the last identification.
    if (hw->phy.ops.identify != nullptr) (void)hw->phy.ops.identify(hw);
    if (varn_get_media_type(hw) == varn_media_type_fiber) return varn_get_supported_phy_sfp_layer_generic(hw);
    switch (hw->phy.type) {
        case varn_phy_kr_backplane:
            // Same order of tests as in the link capabilities: strapping first, then the 1 Gb/s
            // device, then the two-speed default. The default 0xA00 is 0x800 together with 0x200,
            // the value the 1 Gb/s device gets alone.
            if (KrAt2500(hw)) return 0x10000;
            if (hw->device_id == 0x15C3) return 0x200;
            return 0xA00;
        case varn_phy_internal_serial:
            return 0xA00;
        case varn_phy_kx4_backplane:
            return 0x280;
        case varn_phy_ext_copper: {
            // The status of the read is dropped. Starting from 0 means that a read which fails
            // without storing a value yields layer 0, not a stale ability.
            uint16_t ability = 0;
            (void)varn_read_phy_reg(hw, 0x000B, VARN_MDIO_PMA_PMD_DEV_TYPE, &ability);
            // The two ability bits are translated independently: an ability of 0x24 has both 0x4
            // and 0x20 set and gives layer 0x3, while 0x20 alone gives 0x2.
            uint64_t layer = 0;
            if ((ability & 0x4) != 0) layer |= 0x1;
            if ((ability & 0x20) != 0) layer |= 0x2;
            return layer;
        }
        case varn_phy_ext_1g_t:
            return 0x2;
        case varn_phy_sgmii:
            return 0x200;
        case varn_phy_fw_controlled: {
            // Built from the supported speeds, one layer bit per speed: 1 Gb/s with 100 Mb/s gives
            // 0x2 | 0x4 = 0x6. Other speeds add nothing.
            uint64_t layer = 0;
            if ((hw->phy.speeds_supported & VARN_LINK_SPEED_1GB_FULL) != 0) layer |= 0x2;
            if ((hw->phy.speeds_supported & VARN_LINK_SPEED_100_FULL) != 0) layer |= 0x4;
            if ((hw->phy.speeds_supported & VARN_LINK_SPEED_10_FULL) != 0) layer |= 0x8000;
            return layer;
        }
        default:
            return 0;
    }
}

// A strapping that differs from the board's is reported; the set-up goes on
// with what the register holds.
int32_t varn_read_mng_if_sel_q503em(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    hw->phy.nw_mng_if_sel = varn_read_reg(hw, kMngIfSel);
    // The PHY address is taken from the strapping only on the Q503EM_a type and only with bit 1
    // set; otherwise phy.addr keeps its value. For example 0x2A has bit 1 set, and 0x2A >> 3 = 5
    // becomes the address. The value expected of device 0x15CE, 0x290020FB, gives 31.
    if (hw->mac.type == varn_mac_q503em_a && (hw->phy.nw_mng_if_sel & kMngIfSelMdioActive) != 0) {
        hw->phy.addr = (hw->phy.nw_mng_if_sel >> kMngIfSelMdioAddressShift) & kMngIfSelMdioAddressMask;
    }
    const uint32_t expected = ExpectedMngIfSel(hw->device_id);
    // Compares the whole register, so a difference in a single bit is reported. The function
    // returns success either way, and the cached value is the one read, never the expected one.
    if (expected != 0 && expected != hw->phy.nw_mng_if_sel) {
        varn_hw_dbg("%s: Invalid NW_MNG_IF_SEL: 0x%08X for device: 0x%04X\n", __func__, hw->phy.nw_mng_if_sel,
                    hw->device_id);
    } else {
        varn_hw_dbg("%s: NW_MNG_IF_SEL value: 0x%08X for device: 0x%04X\n", __func__, hw->phy.nw_mng_if_sel,
                    hw->device_id);
    }
    return VARN_SUCCESS;
}

int32_t varn_supported_sfp_modules_Q503em(varn_hw* hw, bool* linear) {
    VARN_DEBUG_FUNC();
    // Decides from the sfp_type already recorded and does no I/O, so the module must be identified
    // beforehand. An empty cage and an unsupported module have separate error codes, and *linear
    // is written only on success.
    switch (hw->phy.sfp_type) {
        case varn_sfp_type_not_present:
            return VARN_ERR_SFP_NOT_PRESENT;
        case varn_sfp_type_da_cu_core0:
        case varn_sfp_type_da_cu_core1:
            *linear = true;
            return VARN_SUCCESS;
        case varn_sfp_type_srlr_core0:
        case varn_sfp_type_srlr_core1:
        case varn_sfp_type_da_act_lmt_core0:
        case varn_sfp_type_da_act_lmt_core1:
        case varn_sfp_type_1g_sx_core0:
        case varn_sfp_type_1g_sx_core1:
        case varn_sfp_type_1g_lx_core0:
        case varn_sfp_type_1g_lx_core1:
            *linear = false;
            return VARN_SUCCESS;
        default:
            return VARN_ERR_SFP_NOT_SUPPORTED;
    }
}

int32_t varn_identify_sfp_module_Q503em(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    // The generic identification comes first because the check below reads the sfp_type it is to
    // record; its error is passed on unchanged and the check is then skipped.
    const int32_t status = varn_identify_module_generic(hw);
    if (status != VARN_SUCCESS) return status;
    bool linear = false;
    return varn_supported_sfp_modules_Q503em(hw, &linear);
}

// An empty cage keeps the link operations it had.
int32_t varn_setup_sfp_modules_Q503em(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    bool linear = false;
    const int32_t status = varn_supported_sfp_modules_Q503em(hw, &linear);
    // An unsupported module leaves here as well, so neither the link operations nor the PHY reset
    // hook change on any error.
    if (status != VARN_SUCCESS) return status;
    varn_init_mac_link_ops_Q503em(hw);
    // varn_reset_hw_Q503em runs this set-up before it looks at the reset hook, so clearing the
    // hook here already skips the PHY reset in that same pass.
    hw->phy.ops.reset = nullptr;
    return VARN_SUCCESS;
}

int32_t varn_identify_phy_q503em(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    // The port number must be current before the switch: the SFP pin set-up and the port's
    // semaphore bit both depend on it.
    SetLanId(hw);
    (void)varn_read_mng_if_sel_q503em(hw);
    switch (hw->device_id) {
        case 0x15A7:
        case 0x15AB:
        case 0x15C2:
        case 0x15C3:
            hw->phy.type = varn_phy_kr_backplane;
            return VARN_SUCCESS;
        case 0x15AA:
            hw->phy.type = varn_phy_kx4_backplane;
            return VARN_SUCCESS;
        case 0x15B0:
            hw->phy.type = varn_phy_internal_serial;
            return VARN_SUCCESS;
        case 0x15AE:
            hw->phy.type = varn_phy_ext_1g_t;
            return VARN_SUCCESS;
        case 0x15AC:
            // This device sets its SFP pins and checks the CS4227 before identifying the module;
            // the result of that check does not stop the identification.
            varn_set_sfp_sdp_q503em(hw);
            (void)varn_check_cs4227(hw);
            return varn_identify_sfp_module_Q503em(hw);
        case 0x15C4:
            return varn_identify_sfp_module_Q503em(hw);
        case 0x15CE: {
            const int32_t status = varn_identify_sfp_module_Q503em(hw);
            // On this device a failed identification is also recorded in phy.type, so later
            // switches on the type see an unidentified module instead of an earlier value. The
            // error itself still goes to the caller.
            if (status != VARN_SUCCESS) hw->phy.type = varn_phy_sfp_unidentified;
            return status;
        }
        case 0x15AD:
        case 0x15C8:
            return varn_identify_phy_generic(hw);
        case 0x15E4:
        case 0x15E5:
            // ORed in, so bits already in the mask survive and a repeated identification changes
            // nothing.
            hw->phy.phy_semaphore_mask |= PortPhyMask(hw);
            hw->phy.type = varn_phy_fw_controlled;
            return VARN_SUCCESS;
        // Other devices succeed with phy.type untouched; for the SGMII ports it comes from the
        // media type query.
        default:
            return VARN_SUCCESS;
    }
}

void varn_set_sfp_sdp_q503em(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    uint32_t esdp = varn_read_reg(hw, VARN_ESDP);
    // Ports other than 0 clear bits 1 and 17 and set bit 9 before the step common to both. With
    // 0x00030102 in the register, such a port ends at 0x00000200, while port 0 only loses bits 8
    // and 16 and ends at 0x00020002.
    if (hw->bus.lan_id != 0) {
        esdp &= ~((1u << 1) | (1u << 17));
        esdp |= 1u << 9;
    }
    esdp &= ~((1u << 8) | (1u << 16));
    varn_write_reg(hw, VARN_ESDP, esdp);
    // Flushed so that the pin change reaches the device before the caller goes on, for instance to
    // identify the module.
    varn_write_flush(hw);
}

void varn_select_mdio_clock_q503em(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    const bool clear = IsAny(hw, {0x15AD, 0x15C6, 0x15C7, 0x15C8, 0x15CA, 0x15CE});
    const bool set = IsFirmwarePhyDevice(hw);
    // Devices in neither list keep their clock setting, and the register is not even read. The two
    // lists share no ID, so set and clear cannot both hold.
    if (!clear && !set) return;
    const uint32_t value = varn_read_reg(hw, VARN_HLREG0);
    varn_write_reg(hw, VARN_HLREG0, set ? value | kMdioClockSelect : value & ~kMdioClockSelect);
}

int32_t varn_start_ext_phy_q503em(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    uint16_t value = 0;
    int32_t status = varn_read_phy_reg(hw, 0xCC02, VARN_MDIO_PMA_PMD_DEV_TYPE, &value);
    // With both low bits clear there is nothing to release, and the successful status is returned
    // without touching the second register. A failed read returns its error through the same line.
    if (status != VARN_SUCCESS || (value & 0x3) == 0) return status;
    status = varn_read_phy_reg(hw, 0xC479, VARN_MDIO_VENDOR_DEV_TYPE, &value);
    if (status != VARN_SUCCESS) return status;
    // Only bit 15 is cleared and the rest is written back as read: 0x8001 becomes 0x0001.
    return varn_write_phy_reg(hw, 0xC479, VARN_MDIO_VENDOR_DEV_TYPE, static_cast<uint16_t>(value & ~0x8000u));
}

int32_t varn_reset_hw_Q503em(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    const uint32_t phy_mask = hw->phy.phy_semaphore_mask;
    // Nothing is reset unless the adapter stopped; a failure here ends the call before any PHY or
    // MAC state is changed by the steps below.
    int32_t status = varn_stop_adapter(hw);
    if (status != VARN_SUCCESS) {
        varn_hw_dbg("%s: Failed to stop adapter, STATUS = %d\n", __func__, status);
        return status;
    }
    varn_clear_tx_pending(hw);
    // Set before the PHY initialisation, which may already use the MDIO bus.
    varn_select_mdio_clock_q503em(hw);
    if (hw->phy.ops.init != nullptr) {
        status = hw->phy.ops.init(hw);
        // A failed PHY initialisation is only logged. The MAC reset still takes place, so an empty
        // or unsupported SFP cage does not prevent it.
        if (status != VARN_SUCCESS) varn_hw_dbg("%s: Failed to initialize PHY ops, STATUS = %d\n", __func__, status);
    }
    // The test must follow the initialisation, since that is where the PHY type is identified.
    // Unlike the initialisation, a failed start ends the reset.
    if (hw->phy.type == varn_phy_ext_copper) {
        status = varn_start_ext_phy_q503em(hw);
        if (status != VARN_SUCCESS) {
            varn_hw_dbg("%s: Failed to start the external PHY, STATUS = %d\n", __func__, status);
            return status;
        }
    }
    if (hw->phy.sfp_setup_needed) {
        if (hw->mac.ops.setup_sfp != nullptr) (void)hw->mac.ops.setup_sfp(hw);
        // Cleared whatever the set-up returned, and even without a hook, so one request leads to
        // one attempt.
        hw->phy.sfp_setup_needed = false;
    }
    if (!hw->phy.reset_disable && hw->phy.ops.reset != nullptr) {
        // Of the PHY reset's errors only overtemperature stops the sequence; others are ignored
        // and the MAC reset goes on.
        if (hw->phy.ops.reset(hw) == VARN_ERR_OVERTEMP) return VARN_ERR_OVERTEMP;
    }
    // Kept apart from status, which each pass overwrites. Once a pass times out the failure
    // sticks: a second pass that completes still ends in VARN_ERR_RESET_FAILED, after the
    // remaining set-up has been done.
    int32_t remembered = VARN_SUCCESS;
    for (bool again = true; again;) {
        again = false;
        uint32_t reset_bit = VARN_CTRL_LNK_RST;
        // The link reset is the default. Only when no full reset is forced and the link is up is
        // the device reset bit used instead. link_up starts false, so a link check that stores
        // nothing leaves the default.
        if (!hw->force_full_reset) {
            uint32_t speed = 0;
            bool link_up = false;
            (void)varn_check_link(hw, &speed, &link_up, false);
            if (link_up) reset_bit = kCtrlDeviceReset;
        }
        bool completed = false;
        status = varn_request_ctrl_reset(hw, phy_mask, reset_bit, __func__, &completed);
        if (status != VARN_SUCCESS) return status;
        if (!completed) {
            varn_hw_dbg("%s: Reset polling failed to complete.\n", __func__);
            remembered = VARN_ERR_RESET_FAILED;
        }
        varn_msec_delay(50);
        // The flag is cleared before the repeat, so one request gives exactly one extra pass and
        // the loop ends. The second pass checks the link again and may pick the other reset bit.
        if ((hw->mac.flags & VARN_FLAGS_DOUBLE_RESET_REQUIRED) != 0) {
            hw->mac.flags = static_cast<uint8_t>(hw->mac.flags & ~VARN_FLAGS_DOUBLE_RESET_REQUIRED);
            again = true;
        }
    }
    (void)varn_get_mac_addr(hw, hw->mac.perm_addr);
    // Stored before the receive addresses are initialised, and renewed on every reset that gets
    // this far.
    hw->mac.num_rar_entries = 128;
    (void)varn_init_rx_addrs(hw);
    // Applied a second time, together with the SFP pins of device 0x15AC below, so that the
    // settings hold whatever state the MAC reset left the registers in.
    varn_select_mdio_clock_q503em(hw);
    if (hw->device_id == 0x15AC) varn_set_sfp_sdp_q503em(hw);
    if (remembered != VARN_SUCCESS) varn_hw_dbg("%s: Reset HW failed, STATUS = %d\n", __func__, remembered);
    return remembered;
}

void varn_init_mac_link_ops_Q503em(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    varn_mac_operations& mac = hw->mac.ops;
    // Slots not assigned in the chosen branch keep what the earlier initialisation put there, so
    // this must run after the base operation tables are filled.
    switch (varn_get_media_type(hw)) {
        case varn_media_type_copper:
            // This device keeps the link operations it already has.
            if (hw->device_id == 0x15AE) break;
            if (hw->mac.type == varn_mac_q503em_x) {
                mac.setup_link = varn_setup_mac_link_t_Q503em;
                mac.check_link = varn_check_link_t_Q503em;
            } else if (IsFirmwarePhyDevice(hw)) {
                mac.setup_link = varn_setup_sgmii_fw;
                mac.check_link = varn_check_mac_link_generic;
            } else {
                mac.setup_link = varn_setup_mac_link_t_Q503em;
            }
            break;
        case varn_media_type_backplane:
            if (IsAny(hw, {0x15C6, 0x15C7})) mac.setup_link = varn_setup_sgmii;
            break;
        case varn_media_type_fiber:
            // The laser hooks are cleared because the multispeed set-up installed below is shared
            // code; the steps particular to this family are supplied through set_rate_select_speed
            // and setup_mac_link.
            mac.disable_tx_laser = nullptr;
            mac.enable_tx_laser = nullptr;
            mac.flap_tx_laser = nullptr;
            mac.setup_link = varn_setup_mac_link_multispeed_fiber;
            mac.set_rate_select_speed = varn_set_soft_rate_select_speed;
            mac.setup_mac_link =
                IsAny(hw, {0x15C4, 0x15CE}) ? varn_setup_mac_link_sfp_q503a : varn_setup_mac_link_sfp_q503em;
            break;
        default:
            break;
    }
}

int32_t varn_init_phy_ops_Q503em(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    varn_phy_info& phy = hw->phy;
    // The port number and the strapping are read first: the semaphore masks and the SFP pins below
    // depend on the one, the 2.5 Gb/s backplane test on the other.
    SetLanId(hw);
    (void)varn_read_mng_if_sel_q503em(hw);
    phy.media_type = varn_get_media_type(hw);
    if (phy.media_type == varn_media_type_fiber) {
        // Assigned, not ORed, so earlier bits are dropped. The device switch below comes later on
        // purpose: for 0x15CE it adds the port's PHY bit to this mask.
        phy.phy_semaphore_mask = 0x1806;
        varn_set_sfp_sdp_q503em(hw);
        phy.ops.identify_sfp = varn_identify_sfp_module_Q503em;
    }
    // The register access hooks go in before the identification, so that any PHY access it makes
    // already passes through them.
    switch (hw->device_id) {
        case 0x15AC:
            phy.phy_semaphore_mask = 0x1806;
            break;
        case 0x15AE:
            phy.ops.read_reg_mdi = varn_read_phy_reg_mdi_22;
            phy.ops.write_reg_mdi = varn_write_phy_reg_mdi_22;
            break;
        case 0x15C8:
        case 0x15CE:
            phy.ops.read_reg = varn_read_phy_reg_q503a;
            phy.ops.write_reg = varn_write_phy_reg_q503a;
            phy.phy_semaphore_mask |= PortPhyMask(hw);
            break;
        case 0x15E4:
        case 0x15E5:
            phy.ops.read_reg_mdi = varn_read_phy_reg_mdi_22;
            phy.ops.write_reg_mdi = varn_write_phy_reg_mdi_22;
            phy.ops.read_reg = varn_read_phy_reg_q503a;
            phy.ops.write_reg = varn_write_phy_reg_q503a;
            phy.ops.check_overtemp = varn_check_fw_phy_overtemp;
            phy.phy_semaphore_mask |= PortPhyMask(hw);
            break;
        default:
            break;
    }
    // Everything below depends on the PHY or SFP type found here, so it cannot move ahead of this
    // call. A failure does not stop the set-up; it is returned at the end, and without a hook the
    // result is VARN_NOT_IMPLEMENTED.
    const int32_t identified = phy.ops.identify != nullptr ? phy.ops.identify(hw) : VARN_NOT_IMPLEMENTED;
    varn_init_mac_link_ops_Q503em(hw);
    // Any recorded SFP type drops the reset hook, including the one for an empty cage. It has to
    // precede the switch, where the external copper and firmware-run PHYs install reset hooks of
    // their own.
    if (phy.sfp_type != varn_sfp_type_not_known) phy.ops.reset = nullptr;
    switch (phy.type) {
        case varn_phy_kr_backplane:
        case varn_phy_kx4_backplane:
        case varn_phy_internal_serial:
            // The internal serial link shares the register access of the two backplane types but
            // has no link set-up of its own, hence the null.
            phy.ops.setup_link = phy.type == varn_phy_kr_backplane    ? varn_setup_kr_q503em
                                 : phy.type == varn_phy_kx4_backplane ? varn_setup_kx4_q503em
                                                                      : nullptr;
            phy.ops.read_reg = varn_read_phy_reg_q503em;
            phy.ops.write_reg = varn_write_phy_reg_q503em;
            break;
        case varn_phy_ext_copper:
            phy.ops.setup_internal_link = varn_setup_internal_phy_t_q503em;
            // Only a Q503EM_x with bits 6 and 7 of this register both clear gets the low-power
            // entry hook; otherwise the slot is left as it was.
            if (hw->mac.type == varn_mac_q503em_x && (varn_read_reg(hw, 0x11158) & 0xC0) == 0) {
                phy.ops.enter_lplu = varn_enter_lplu_t_q503em;
            }
            phy.ops.handle_lasi = varn_handle_lasi_ext_t_q503em;
            phy.ops.reset = varn_reset_phy_t_Q503em;
            break;
        case varn_phy_ext_1g_t:
            phy.ops.setup_link = nullptr;
            phy.ops.reset = nullptr;
            break;
        case varn_phy_sgmii:
            phy.ops.setup_link = nullptr;
            break;
        case varn_phy_fw_controlled:
            phy.ops.setup_link = varn_setup_fw_link;
            phy.ops.reset = varn_reset_fw_phy;
            break;
        default:
            break;
    }
    return identified;
}

int32_t varn_init_ops_Q503EM(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    // The Q503 table is filled first and then adjusted, so every assignment below overrides it.
    // Its status is returned at the end but does not cut the adjustments short.
    const int32_t status = varn_init_ops_Q503(hw);
    varn_mac_operations& mac = hw->mac.ops;
    varn_phy_operations& phy = hw->phy.ops;

    // These slots are emptied so that operations inherited from the Q503 table are not used on the
    // embedded parts; callers have to expect null in them.
    mac.get_thermal_sensor_data = nullptr;
    mac.init_thermal_sensor_thresh = nullptr;
    hw->mac.thermal_sensor_enabled = false;
    mac.bypass_rw = nullptr;
    mac.bypass_valid_rd = nullptr;
    mac.bypass_set = nullptr;
    mac.bypass_rd_eep = nullptr;
    mac.get_san_mac_addr = nullptr;
    mac.set_san_mac_addr = nullptr;
    mac.get_wwn_prefix = nullptr;
    mac.get_fcoe_boot_status = nullptr;
    mac.disable_sec_rx_path = nullptr;
    mac.enable_sec_rx_path = nullptr;
    mac.prot_autoc_read = nullptr;
    mac.prot_autoc_write = nullptr;

    mac.get_bus_info = varn_get_bus_info_Q503em;
    mac.get_media_type = varn_get_media_type_Q503em;
    mac.setup_sfp = varn_setup_sfp_modules_Q503em;
    hw->bus.type = kBusTypeInternal;
    mac.get_link_capabilities = varn_get_link_capabilities_Q503em;
    mac.reset_hw = varn_reset_hw_Q503em;
    mac.get_supported_physical_layer = varn_get_supported_physical_layer_Q503em;
    mac.setup_fc =
        varn_get_media_type(hw) == varn_media_type_copper ? varn_setup_fc_generic : varn_setup_fc_Q503em;
    phy.init = varn_init_phy_ops_Q503em;

    // The device exceptions come after the general flow control choice above, since they undo it.
    // The firmware-run PHYs also differ in how they are identified.
    if (hw->device_id == 0x15AE) {
        mac.setup_fc = nullptr;
        phy.set_phy_power = nullptr;
        phy.identify = varn_identify_phy_q503em;
    } else if (IsFirmwarePhyDevice(hw)) {
        mac.setup_fc = nullptr;
        phy.set_phy_power = nullptr;
        phy.get_firmware_version = nullptr;
        phy.identify = varn_identify_fw_phy;
    } else {
        phy.identify = varn_identify_phy_q503em;
    }
    // PHY power control survives only on copper ports outside the exceptions above.
    if (varn_get_media_type(hw) != varn_media_type_copper) phy.set_phy_power = nullptr;
    // Only ever set here, never cleared; the link capabilities query then answers with its fixed
    // speed.
    if (hw->device_id == 0xF0C7 || hw->device_id == 0xF0C9) hw->mac.fpga_platform = true;

    hw->eeprom.ops.init_params = varn_init_eeprom_params_Q502;
    return status;
}

int32_t varn_init_ops_Q503EM_x(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    // The common embedded table comes first; the sideband, semaphore and link access of this
    // variant are then laid over it.
    const int32_t status = varn_init_ops_Q503EM(hw);
    varn_mac_operations& mac = hw->mac.ops;
    hw->link.addr = 0xBE;
    mac.read_nexa_sb_reg = varn_read_nexa_sb_reg_q503;
    mac.write_nexa_sb_reg = varn_write_nexa_sb_reg_q503;
    mac.acquire_swfw_sync = varn_acquire_swfw_sync_Q503em;
    mac.release_swfw_sync = varn_release_swfw_sync_Q503em;
    varn_link_operations& link = hw->link.ops;
    link.read = varn_read_i2c_combined_generic;
    link.read_unlocked = varn_read_i2c_combined_generic_unlocked;
    link.write = varn_write_i2c_combined_generic;
    link.write_unlocked = varn_write_i2c_combined_generic_unlocked;
    if (hw->device_id == 0x15AE) {
        mac.setup_fc = nullptr;
        mac.setup_eee = nullptr;
        mac.init_led_link_act = nullptr;
    } else if (hw->device_id == 0x15A7) {
        // With this hook, switching EEE on device 0x15A7 goes through the internal link control,
        // which varn_enable_eee_q503 and varn_disable_eee_q503 reach over the sideband, before the
        // MAC's own bits change.
        mac.setup_eee = varn_setup_eee_Q503;
    }
    return status;
}

int32_t varn_init_ops_Q503EM_a(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    const int32_t status = varn_init_ops_Q503EM(hw);
    varn_mac_operations& mac = hw->mac.ops;
    // The two SGMII ports use the same sideband access as the Q503EM_x variant; the remaining
    // devices use the q503a one.
    if (IsAny(hw, {0x15C6, 0x15C7})) {
        mac.read_nexa_sb_reg = varn_read_nexa_sb_reg_q503;
        mac.write_nexa_sb_reg = varn_write_nexa_sb_reg_q503;
    } else {
        mac.read_nexa_sb_reg = varn_read_nexa_sb_reg_q503a;
        mac.write_nexa_sb_reg = varn_write_nexa_sb_reg_q503a;
    }
    mac.acquire_swfw_sync = varn_acquire_swfw_sync_Q503a;
    mac.release_swfw_sync = varn_release_swfw_sync_Q503a;
    // Replaces the flow control set-up chosen by varn_init_ops_Q503EM. Fiber has none, only its
    // own autonegotiation, and copper keeps the earlier choice.
    switch (varn_get_media_type(hw)) {
        case varn_media_type_fiber:
            mac.setup_fc = nullptr;
            mac.fc_autoneg = varn_fc_autoneg_fiber_q503em_a;
            break;
        case varn_media_type_backplane:
            mac.fc_autoneg = varn_fc_autoneg_backplane_q503em_a;
            mac.setup_fc = varn_setup_fc_backplane_q503em_a;
            break;
        default:
            break;
    }
    // Last, so that it wins over the media type's choice and fills the setup_fc slot that
    // varn_init_ops_Q503EM emptied for these devices. EEE is supported and advertised at 100 Mb/s
    // and 1 Gb/s, not at 10 Mb/s.
    if (IsFirmwarePhyDevice(hw)) {
        hw->phy.eee_speeds_supported = VARN_LINK_SPEED_100_FULL | VARN_LINK_SPEED_1GB_FULL;
        hw->phy.eee_speeds_advertised = VARN_LINK_SPEED_100_FULL | VARN_LINK_SPEED_1GB_FULL;
        mac.fc_autoneg = varn_fc_autoneg_sgmii_q503em_a;
        mac.setup_fc = varn_setup_fc_fw_phy;
        mac.setup_eee = varn_setup_fw_phy_eee;
    }
    return status;
}

}  // extern "C"
