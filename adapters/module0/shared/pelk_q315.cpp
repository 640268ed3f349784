// The Q315 family (Q315, Q316, Q320, Q410, Q411, and the start of the Q401
// and Q406 parts): the init-function-pointer routines, the MAC parameters
// and slots, media detection from the strapped link mode and the pluggable
// module, the two MAC resets, hardware initialisation, the statistics clear
// and the smaller switch, VLAN and FIFO operations.
//
// Link set-up is in pelk_q315_link.cpp; PHY access, I2C, the thermal sensor
// and EEE in pelk_q315_phy.cpp; what the Q401 and Q406 add in pelk_q401_hw.cpp.
#include "pelk_common.h"
#include "pelk_mac.h"
#include "pelk_manage.h"
#include "pelk_mbx.h"
#include "pelk_nvm.h"
#include "pelk_osdep.h"
#include "pelk_parts_q315.h"
#include "pelk_phy.h"
#include "pelk_type.h"

namespace {

constexpr uint32_t PELK_CTRL_DEV_RST = 0x20000000;
using pelk_shared::PELK_CTRL_RST;
constexpr uint32_t PELK_STATUS_DEV_RST_SET = 0x00100000;
using pelk_shared::PELK_EECD_PRES;
using pelk_shared::PELK_CTRL_EXT_SDP3_DATA;
using pelk_shared::PELK_CTRL_EXT_LINK_MODE_MASK;
constexpr uint32_t PELK_CTRL_EXT_LINK_MODE_GMII = 0x00000000;
using pelk_shared::PELK_CTRL_EXT_LINK_MODE_1000BASE_KX;
using pelk_shared::PELK_CTRL_EXT_LINK_MODE_SGMII;
constexpr uint32_t PELK_CTRL_EXT_LINK_MODE_PCIE_SERDES = 0x00C00000;
using pelk_shared::PELK_CTRL_I2C_ENA;
constexpr uint32_t PELK_MDIC_DEST = 0x80000000;
using pelk_shared::PELK_SCTL;
using pelk_shared::PELK_ICR;
using pelk_shared::PELK_RCTL;
using pelk_shared::PELK_TCTL_EXT;
constexpr uint32_t PELK_TCTL_EXT_COLD_MASK = 0x000FFC00;
constexpr uint32_t PELK_TCTL_EXT_COLD_SHIFT = 10;
using pelk_shared::PELK_MDICNFG_EXT_MDIO;
constexpr uint32_t PELK_MDICNFG_COM_MDIO = 0x40000000;
constexpr uint32_t PELK_GCR_CMPL_TMOUT_MASK = 0x0000F000;
constexpr uint32_t PELK_GCR_CMPL_TMOUT_10ms = 0x00001000;
constexpr uint32_t PELK_GCR_CMPL_TMOUT_RESEND = 0x00010000;
constexpr uint32_t PELK_GCR_CAP_VER2 = 0x00040000;
constexpr uint32_t PELK_CCMCTL = 0x05B48;
constexpr uint32_t PELK_GIOCTL = 0x05B44;
constexpr uint32_t PELK_SCCTL = 0x05B4C;
constexpr uint32_t PELK_UTA = 0x0A000;
constexpr uint32_t PELK_VMOLR_REPLICATION = 0x0581C;
constexpr uint32_t PELK_DTXSWC_Q316 = 0x03500;
constexpr uint32_t PELK_DTXSWC_Q410 = 0x05ACC;
constexpr uint32_t PELK_DTXSWC_VMDQ_LOOPBACK_EN = 0x80000000;
constexpr uint32_t PELK_VT_CTL_VM_REPL_EN = 0x40000000;
using pelk_shared::PELK_RFCTL;
constexpr uint32_t PELK_RFCTL_LEF = 0x00040000;
constexpr uint32_t PELK_RFCTL_IPV6_EX_DIS = 0x00010000;
constexpr uint32_t PELK_RXDCTL0 = 0x02828;
constexpr uint32_t PELK_RXDCTL_QUEUE_ENABLE = 0x02000000;
constexpr uint32_t PELK_RLPML = 0x05004;
constexpr uint32_t PELK_RCTL_EN = 0x00000002;
using pelk_shared::PELK_RCTL_SBP;
constexpr uint32_t PELK_RCTL_LPE = 0x00000020;
constexpr uint32_t PELK_MANC_REG = 0x05820;
constexpr uint32_t SWFW_PWRTS_SM = 0x0100;  // the shared device reset
constexpr uint16_t NVM_MDICNFG_PORT0 = 0x0024;
constexpr uint16_t NVM_MDICNFG_EXT_MDIO = 0x0004;
constexpr uint16_t NVM_MDICNFG_COM_MDIO = 0x0008;
constexpr uint8_t SFP_IDENTIFIER_OFFSET = 0x00;
constexpr uint8_t SFP_FLAGS_OFFSET = 0x06;
constexpr uint8_t SFP_IDENTIFIER_SFF = 0x02;
constexpr uint8_t SFP_IDENTIFIER_SFP = 0x03;
constexpr uint8_t SFP_FLAG_1000BASE_SX = 0x01;
constexpr uint8_t SFP_FLAG_1000BASE_LX = 0x02;
constexpr uint8_t SFP_FLAG_1000BASE_T = 0x08;
constexpr uint8_t SFP_FLAG_100BASE_FX = 0x20;
constexpr uint16_t kNoDeviceFlushId = 0x0438;

constexpr uint16_t kFpgaDeviceIds[] = {0xF0E0, 0xF0E1, 0xF0E2, 0xF0F0, 0xF0F8, 0xF0F9};
static_assert(sizeof(kFpgaDeviceIds) / sizeof(kFpgaDeviceIds[0]) == 6, "six FPGA builds");

// The receive packet-buffer sizes of the Q320, by index.
constexpr uint16_t pelk_q320_rxpbs_table[] = {36, 72, 144, 1, 2, 4, 8, 16, 35, 70, 140};
static_assert(sizeof(pelk_q320_rxpbs_table) / sizeof(pelk_q320_rxpbs_table[0]) == 11, "eleven packet-buffer sizes");

// Statistics registers that clear on read, beyond the base set.
constexpr uint32_t kQ315FamilyCounters[] = {
    0x405C, 0x4060, 0x4064, 0x4068, 0x406C, 0x4070, 0x40D8, 0x40DC, 0x40E0, 0x40E4, 0x40E8, 0x40EC,
    0x4004, 0x400C, 0x4034, 0x403C, 0x40F8, 0x40FC, 0x40B4, 0x40B8, 0x40BC, 0x4100, 0x4124, 0x4104,
    0x4108, 0x410C, 0x4110, 0x4118, 0x411C, 0x4120, 0x402C, 0x403C, 0x40FC, 0x4104, 0x4108, 0x410C,
    0x4110, 0x411C, 0x4118, 0x4124, 0x4128, 0x412C, 0x4130, 0x4134, 0x4138,
};
static_assert(sizeof(kQ315FamilyCounters) / sizeof(kQ315FamilyCounters[0]) == 45, "45 family counters");
constexpr uint32_t kSerdesCounter = 0x4228;

// The reset script of a Q315 that came up without an NVM: (register, offset, data).
struct ScriptWrite {
    uint32_t reg;
    uint8_t offset;
    uint8_t data;
};
constexpr ScriptWrite kResetScriptQ315[] = {
    {PELK_SCTL, 0x00, 0x0C},    {PELK_SCTL, 0x01, 0x78},    {PELK_SCTL, 0x1B, 0x23},
    {PELK_SCTL, 0x23, 0x15},    {PELK_CCMCTL, 0x14, 0x00},  {PELK_CCMCTL, 0x10, 0x00},
    {PELK_GIOCTL, 0x00, 0xEC},  {PELK_GIOCTL, 0x61, 0xDF},  {PELK_GIOCTL, 0x34, 0x05},
    {PELK_GIOCTL, 0x2F, 0x81},  {PELK_SCCTL, 0x02, 0x47},   {PELK_SCCTL, 0x14, 0x00},
    {PELK_SCCTL, 0x10, 0x00},
};
static_assert(sizeof(kResetScriptQ315) / sizeof(kResetScriptQ315[0]) == 13, "thirteen script writes");

bool IsFpga(uint16_t device_id) {
    for (uint16_t id : kFpgaDeviceIds) {
        if (id == device_id) return true;
    }
    return false;
}

// Writes the common prologue of both resets: interrupts masked, receive and
// transmit off, then time for pending DMA to end.
void QuiesceForReset(pelk_hw* hw, const char* name) {
    pelk_hw_dbg("%s: Masking off all interrupts\n", name);
    pelk_write_reg(hw, PELK_IMC, 0xFFFFFFFF);
    pelk_write_reg(hw, PELK_RCTL, 0);
    // TCTL is replaced whole, not edited, so the transmit set-up does not survive this call. The
    // flush sends the posted writes out before the ten milliseconds start.
    pelk_write_reg(hw, PELK_TCTL, 8);
    pelk_write_flush(hw);
    pelk_msec_delay(10);
}

}  // namespace

// Chooses the 10 ms completion timeout only if the field is still zero and the version 2
// capability bit is clear; a timeout already set is kept. The resend bit is cleared in every case.
// So 0x00010000 becomes 0x00001000, while 0x00050000 becomes 0x00040000.
extern "C" void pelk_set_completion_timeout_q315(pelk_hw* hw) {
    uint32_t gcr = pelk_read_reg(hw, PELK_GCR);
    if ((gcr & PELK_GCR_CMPL_TMOUT_MASK) == 0 && (gcr & PELK_GCR_CAP_VER2) == 0) gcr |= PELK_GCR_CMPL_TMOUT_10ms;
    gcr &= ~PELK_GCR_CMPL_TMOUT_RESEND;
    pelk_write_reg(hw, PELK_GCR, gcr);
}

namespace {

// Zero means that no switch control register is known for the part, and the loopback and
// anti-spoof setters then return without a write. A further part with this switch has to be added
// here first.
uint32_t SwitchControlRegister(const pelk_hw* hw) {
    if (hw->mac.type == pelk_q316) return PELK_DTXSWC_Q316;
    if (hw->mac.type == pelk_q410 || hw->mac.type == pelk_q411) return PELK_DTXSWC_Q410;
    return 0;
}

}  // namespace

extern "C" {

// Fills in only the four initialisers. The MAC's other operations appear when
// pelk_init_mac_params_q315 is run through its slot.
void pelk_init_function_pointers_q315(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    hw->mac.ops.init_mac_params = pelk_init_mac_params_q315;
    hw->nvm.ops.init_nvm_params = pelk_init_nvm_params_q315;
    hw->phy.ops.init_phy_params = pelk_init_phy_params_q315;
    hw->mbx.ops.init_mbx_params = pelk_init_mbx_params_pf;
}

// The Q401 and Q406 start from the Q315 family, with NVM initialisers of
// their own.
void pelk_init_function_pointers_q401(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    // The base routine goes first, since it writes the same NVM slot and would undo the line
    // below.
    pelk_init_function_pointers_q315(hw);
    hw->nvm.ops.init_nvm_params = pelk_init_nvm_params_q401;
}

void pelk_init_function_pointers_q406(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    // As for the Q401, the NVM slot may be replaced only after the base routine has filled it.
    pelk_init_function_pointers_q315(hw);
    hw->nvm.ops.init_nvm_params = pelk_init_nvm_params_q406;
}

// Detects the medium first, because the choice of setup_physical_interface depends on it. The
// status of the detection is ignored, as it leaves copper or SerDes as the type even when the
// module cannot be read. The comparisons by size rely on the order of the MAC types in their enum,
// so the place of a new type there decides which operations it gets.
int32_t pelk_init_mac_params_q315(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_mac_info* mac = &hw->mac;
    pelk_mac_operations* ops = &mac->ops;
    (void)pelk_get_media_type_q315(hw);

    mac->mta_reg_count = 128;
    // The zero count for Q315 makes the UTA loop in pelk_init_hw_q315 do no writes. The receive
    // address count starts at 16 and is raised to 24 for Q316 and Q320 and to 32 for Q410 and
    // Q411.
    mac->uta_reg_count = mac->type == pelk_q315 ? 0 : 128;
    mac->rar_entry_count = 16;
    if (mac->type == pelk_q316 || mac->type == pelk_q320) mac->rar_entry_count = 24;
    if (mac->type == pelk_q410 || mac->type == pelk_q411) mac->rar_entry_count = 32;
    if (mac->type > pelk_q320) hw->family.q315.eee_off = false;
    if (mac->type > pelk_q411) hw->family.q315.smbi_clear_once = true;
    mac->asf_firmware_present = true;
    mac->has_fw_mode_reg = true;
    mac->arc_subsystem_valid = (pelk_read_reg(hw, PELK_FWSM) & 0xE) != 0;

    ops->get_bus_info = pelk_get_bus_info_pcie_generic;
    ops->reset_hw = mac->type <= pelk_q316 ? pelk_reset_hw_q315 : pelk_reset_hw_q320;
    if (mac->type <= pelk_q411) {
        ops->init_hw = pelk_init_hw_q315;
    } else if (mac->type == pelk_q406) {
        ops->init_hw = pelk_init_hw_q406;
    } else {
        ops->init_hw = pelk_init_hw_q401;
    }
    ops->setup_link = pelk_setup_link_generic;
    // Q406 is tested before the medium, so it gets its own copper routine whatever was detected.
    if (mac->type == pelk_q406) {
        ops->setup_physical_interface = pelk_setup_copper_link_q406;
    } else if (hw->phy.media_type == pelk_media_type_copper) {
        ops->setup_physical_interface = pelk_setup_copper_link_q315;
    } else {
        ops->setup_physical_interface = pelk_setup_serdes_link_q315;
    }
    ops->shutdown_serdes = pelk_shutdown_serdes_link_q315;
    ops->power_up_serdes = pelk_power_up_serdes_link_q315;
    ops->check_for_link = pelk_check_for_link_q315;
    ops->get_link_up_info = pelk_get_link_up_info_q315;
    ops->get_thermal_sensor_data = pelk_get_thermal_sensor_data_generic;
    ops->init_thermal_sensor_thresh = pelk_init_thermal_sensor_thresh_generic;
    ops->read_mac_addr = pelk_read_mac_addr_q315;
    ops->config_collision_dist = pelk_config_collision_dist_q315;
    ops->clear_hw_cntrs = pelk_clear_hw_cntrs_q315;
    ops->update_mc_addr_list = pelk_update_mc_addr_list_generic;
    if (mac->type == pelk_q410 || mac->type == pelk_q411) {
        ops->write_vfta = pelk_write_vfta_q410;
        ops->clear_vfta = pelk_clear_vfta_q410;
    } else {
        ops->write_vfta = pelk_write_vfta_generic;
        ops->clear_vfta = pelk_clear_vfta_generic;
    }
    if (mac->type >= pelk_q320) ops->validate_mdi_setting = pelk_validate_mdi_setting_crossover_generic;
    ops->id_led_init = pelk_id_led_init_generic;
    ops->blink_led = pelk_blink_led_generic;
    ops->setup_led = pelk_setup_led_generic;
    ops->cleanup_led = pelk_cleanup_led_generic;
    ops->led_on = pelk_led_on_generic;
    ops->led_off = pelk_led_off_generic;
    if (mac->type <= pelk_q411) {
        ops->acquire_swfw_sync = pelk_acquire_swfw_sync_q315;
        ops->release_swfw_sync = pelk_release_swfw_sync_q315;
    } else if (mac->type == pelk_q406) {
        ops->acquire_swfw_sync = pelk_acquire_swfw_sync_q406;
        ops->release_swfw_sync = pelk_release_swfw_sync_q406;
    } else {
        ops->acquire_swfw_sync = pelk_acquire_swfw_sync_q401;
        ops->release_swfw_sync = pelk_release_swfw_sync_q401;
    }

    mac->fpga_device = IsFpga(hw->device_id);
    if (ops->set_lan_id != nullptr) ops->set_lan_id(hw);
    return PELK_SUCCESS;
}

bool pelk_sgmii_active_q315(pelk_hw* hw) { return hw->family.q315.sgmii_active; }

// Tells whether the SGMII PHY is reached over external MDIO. Q315 and Q316 show this in MDIC, the
// other listed parts in MDICNFG, and types not listed, Q406 among them, answer false. On a true
// answer pelk_get_media_type_q315 settles on copper without probing for a module.
bool pelk_sgmii_uses_mdio_q315(pelk_hw* hw) {
    switch (hw->mac.type) {
        case pelk_q315:
        case pelk_q316:
            return (pelk_read_reg(hw, PELK_MDIC) & PELK_MDIC_DEST) != 0;
        case pelk_q320:
        case pelk_q410:
        case pelk_q411:
        case pelk_q401:
        case pelk_q402:
            return (pelk_read_reg(hw, PELK_MDICNFG) & PELK_MDICNFG_EXT_MDIO) != 0;
        default:
            return false;
    }
}

// The link mode strapped in CTRL_EXT, refined by what a pluggable module
// says about itself.
int32_t pelk_get_media_type_q315(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_dev_spec_q315* dev_spec = &hw->family.q315;
    // Cleared before the first return, so that a repeated detection does not keep flags from the
    // module that was there before.
    dev_spec->sgmii_active = false;
    dev_spec->sfp_present = false;
    uint32_t ctrl_ext = pelk_read_reg(hw, PELK_CTRL_EXT);
    const uint32_t link_mode = ctrl_ext & PELK_CTRL_EXT_LINK_MODE_MASK;
    if (link_mode == PELK_CTRL_EXT_LINK_MODE_1000BASE_KX) {
        hw->phy.media_type = pelk_media_type_internal_serdes;
        return PELK_SUCCESS;
    }
    if (link_mode == PELK_CTRL_EXT_LINK_MODE_GMII) {
        hw->phy.media_type = pelk_media_type_copper;
        return PELK_SUCCESS;
    }
    if (link_mode == PELK_CTRL_EXT_LINK_MODE_SGMII && pelk_sgmii_uses_mdio_q315(hw)) {
        hw->phy.media_type = pelk_media_type_copper;
        dev_spec->sgmii_active = true;
        return PELK_SUCCESS;
    }
    const int32_t ret_val = pelk_set_sfp_media_type_q315(hw);
    // When the module is unreadable or unknown, the strap decides: SGMII means copper with
    // sgmii_active set, anything else means SerDes. The status is passed on, so an unreadable
    // module gives an error and an unknown one success, with a media type set in both cases.
    if (ret_val != PELK_SUCCESS || hw->phy.media_type == pelk_media_type_unknown) {
        hw->phy.media_type = pelk_media_type_internal_serdes;
        if (link_mode == PELK_CTRL_EXT_LINK_MODE_SGMII) {
            hw->phy.media_type = pelk_media_type_copper;
            dev_spec->sgmii_active = true;
        }
        return ret_val;
    }
    // The link mode is rewritten to fit the module: SGMII for copper, PCIE_SERDES otherwise. A
    // module with the 100BASE-FX flag keeps the strapped mode. ctrl_ext still holds the value read
    // at the top, which the module probe has put back before returning.
    if ((dev_spec->sfp_flags & SFP_FLAG_100BASE_FX) == 0) {
        ctrl_ext &= ~PELK_CTRL_EXT_LINK_MODE_MASK;
        ctrl_ext |= hw->phy.media_type == pelk_media_type_copper ? PELK_CTRL_EXT_LINK_MODE_SGMII
                                                                 : PELK_CTRL_EXT_LINK_MODE_PCIE_SERDES;
        pelk_write_reg(hw, PELK_CTRL_EXT, ctrl_ext);
    }
    return PELK_SUCCESS;
}

int32_t pelk_set_sfp_media_type_q315(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_dev_spec_q315* dev_spec = &hw->family.q315;
    const uint32_t ctrl_ext = pelk_read_reg(hw, PELK_CTRL_EXT);
    // I2C is enabled and the SDP3 data bit cleared only for the probe. The value read before is
    // written back at the end on every path, so the caller finds the register as it was.
    pelk_write_reg(hw, PELK_CTRL_EXT, (ctrl_ext & ~PELK_CTRL_EXT_SDP3_DATA) | PELK_CTRL_I2C_ENA);
    pelk_write_flush(hw);

    uint8_t identifier = 0;
    int32_t ret_val = PELK_ERR_PHY;
    // A module may not answer at once. There are three tries with 100 ms after each failure, so an
    // empty cage costs at least 300 ms. If all fail, the flags are not read and the last error is
    // returned.
    for (uint32_t attempt = 0; attempt < 3; ++attempt) {
        ret_val = pelk_read_sfp_data_byte(hw, SFP_IDENTIFIER_OFFSET, &identifier);
        if (ret_val == PELK_SUCCESS) break;
        pelk_msec_delay(100);
    }
    if (ret_val == PELK_SUCCESS) {
        ret_val = pelk_read_sfp_data_byte(hw, SFP_FLAGS_OFFSET, &dev_spec->sfp_flags);
    }
    if (ret_val == PELK_SUCCESS) {
        if (identifier != SFP_IDENTIFIER_SFF && identifier != SFP_IDENTIFIER_SFP) {
            hw->phy.media_type = pelk_media_type_unknown;
        } else {
            dev_spec->sfp_present = true;
            const uint8_t flags = dev_spec->sfp_flags;
            // The order of the tests matters when several flags are set. With 0x21 both the SX and
            // the FX bit are present and the first test wins, giving SerDes without sgmii_active.
            // 0x20 alone gives SerDes with sgmii_active, and 0x08 alone gives copper with it.
            if ((flags & (SFP_FLAG_1000BASE_SX | SFP_FLAG_1000BASE_LX)) != 0) {
                hw->phy.media_type = pelk_media_type_internal_serdes;
            } else if ((flags & SFP_FLAG_100BASE_FX) != 0) {
                dev_spec->sgmii_active = true;
                hw->phy.media_type = pelk_media_type_internal_serdes;
            } else if ((flags & SFP_FLAG_1000BASE_T) != 0) {
                dev_spec->sgmii_active = true;
                hw->phy.media_type = pelk_media_type_copper;
            } else {
                hw->phy.media_type = pelk_media_type_unknown;
                pelk_hw_dbg("%s: PHY module has not been recognized\n", __func__);
            }
        }
    }
    pelk_write_reg(hw, PELK_CTRL_EXT, ctrl_ext);
    return ret_val;
}

// Writes the table in its order, ignoring the status of the single writes. Other MAC types return
// success without a write, so a caller need not test the type.
int32_t pelk_reset_init_script_q315(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    if (hw->mac.type != pelk_q315) return PELK_SUCCESS;
    pelk_hw_dbg("%s: Running reset init script for Q315\n", __func__);
    for (const ScriptWrite& write : kResetScriptQ315) {
        (void)pelk_write_8bit_ctrl_reg_generic(hw, write.reg, write.offset, write.data);
    }
    return PELK_SUCCESS;
}

int32_t pelk_reset_hw_q315(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    if (pelk_disable_pcie_master_generic(hw) != PELK_SUCCESS) {
        pelk_hw_dbg("%s: PCI-E Master disable polling has failed.\n", __func__);
    }
    pelk_set_completion_timeout_q315(hw);
    QuiesceForReset(hw, __func__);
    const uint32_t ctrl = pelk_read_reg(hw, PELK_CTRL);
    pelk_hw_dbg("%s: Issuing a global reset to MAC\n", __func__);
    pelk_write_reg(hw, PELK_CTRL, ctrl | PELK_CTRL_RST);
    // Without an NVM the auto read may not complete, so a timeout is only logged and the reset
    // goes on. The presence bit is tested right after, and when it is clear the script writes its
    // fixed register values.
    if (pelk_get_auto_rd_done_generic(hw) != PELK_SUCCESS) {
        pelk_hw_dbg("%s: Auto Read Done did not complete\n", __func__);
    }
    if ((pelk_read_reg(hw, PELK_EECD) & PELK_EECD_PRES) == 0) (void)pelk_reset_init_script_q315(hw);
    pelk_write_reg(hw, PELK_IMC, 0xFFFFFFFF);
    (void)pelk_read_reg(hw, PELK_ICR);
    return pelk_check_alt_mac_addr_generic(hw);
}

int32_t pelk_reset_hw_q320(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    // The request is used up at once, so the next reset is an ordinary one unless the flag is
    // raised again. On Q320 the request is dropped and only the port reset is used.
    bool global_device_reset = hw->family.q315.global_reset_pending;
    hw->family.q315.global_reset_pending = false;
    if (hw->mac.type == pelk_q320) global_device_reset = false;

    uint32_t ctrl = pelk_read_reg(hw, PELK_CTRL);
    if (pelk_disable_pcie_master_generic(hw) != PELK_SUCCESS) {
        pelk_hw_dbg("%s: PCI-E Master disable polling has failed.\n", __func__);
    }
    QuiesceForReset(hw, __func__);

    bool reset_lock_held = false;
    // A device reset reaches beyond this port, so it is done only under the shared lock; if the
    // lock cannot be had, a port reset takes its place. DEV_RST_SET already showing in STATUS
    // means that a device reset has happened, and then the port reset is enough even with the
    // lock.
    if (global_device_reset && hw->mac.ops.acquire_swfw_sync != nullptr &&
        hw->mac.ops.acquire_swfw_sync(hw, SWFW_PWRTS_SM) == PELK_SUCCESS) {
        reset_lock_held = true;
        ctrl |= (pelk_read_reg(hw, PELK_STATUS) & PELK_STATUS_DEV_RST_SET) != 0 ? PELK_CTRL_RST : PELK_CTRL_DEV_RST;
    } else {
        ctrl |= PELK_CTRL_RST;
    }
    pelk_write_reg(hw, PELK_CTRL, ctrl);
    if (hw->device_id != kNoDeviceFlushId) pelk_write_flush(hw);
    pelk_msec_delay(5);

    if (pelk_get_auto_rd_done_generic(hw) != PELK_SUCCESS) {
        pelk_hw_dbg("%s: Auto Read Done did not complete\n", __func__);
    }
    pelk_write_reg(hw, PELK_STATUS, PELK_STATUS_DEV_RST_SET);
    pelk_write_reg(hw, PELK_IMC, 0xFFFFFFFF);
    (void)pelk_read_reg(hw, PELK_ICR);
    // MDICNFG is filled in after the reset, which would undo an earlier setting. A failure is only
    // logged.
    if (pelk_reset_mdicnfg_q320(hw) != PELK_SUCCESS) {
        pelk_hw_dbg("%s: Could not reset MDICNFG based on EEPROM\n", __func__);
    }
    const int32_t ret_val = pelk_check_alt_mac_addr_generic(hw);
    // The lock is held until the steps after the reset are done. The status of the address check
    // is saved before the release, which has no part in the result.
    if (reset_lock_held && hw->mac.ops.release_swfw_sync != nullptr) hw->mac.ops.release_swfw_sync(hw, SWFW_PWRTS_SM);
    return ret_val;
}

// Where an SGMII PHY of a Q320 port is reached, as its NVM section says.
int32_t pelk_reset_mdicnfg_q320(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    if (hw->mac.type != pelk_q320 || !pelk_sgmii_active_q315(hw)) return PELK_SUCCESS;
    // Function 0 uses word 0x0024, function 1 uses 0x40 + 0x64 = 0x00A4 and function 2 uses
    // 0x00E4. The two NVM bits can only switch bits on in MDICNFG: a clear NVM bit leaves the
    // register bit as the reset left it.
    const uint16_t word = hw->bus.func == 0 ? NVM_MDICNFG_PORT0
                                            : static_cast<uint16_t>(0x40 * hw->bus.func + 0x64);
    uint16_t nvm_data = 0;
    const int32_t ret_val = hw->nvm.ops.read(hw, word, 1, &nvm_data);
    if (ret_val != PELK_SUCCESS) {
        pelk_hw_dbg("%s: NVM Read Error\n", __func__);
        return ret_val;
    }
    uint32_t mdicnfg = pelk_read_reg(hw, PELK_MDICNFG);
    if ((nvm_data & NVM_MDICNFG_EXT_MDIO) != 0) mdicnfg |= PELK_MDICNFG_EXT_MDIO;
    if ((nvm_data & NVM_MDICNFG_COM_MDIO) != 0) mdicnfg |= PELK_MDICNFG_COM_MDIO;
    pelk_write_reg(hw, PELK_MDICNFG, mdicnfg);
    return PELK_SUCCESS;
}

// Clears the VLAN, address and multicast tables before the link is set up, so that old filter
// entries are gone when traffic can start. The link status is returned at the end, so the MTU and
// the counters are set even if the link failed.
int32_t pelk_init_hw_q315(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    const uint16_t rar_count = hw->mac.rar_entry_count;
    if (hw->mac.ops.id_led_init != nullptr && hw->mac.ops.id_led_init(hw) != PELK_SUCCESS) {
        pelk_hw_dbg("%s: Error initializing identification LED\n", __func__);
    }
    pelk_hw_dbg("%s: Initializing the IEEE VLAN\n", __func__);
    pelk_clear_vfta(hw);
    pelk_init_rx_addrs_generic(hw, rar_count);
    pelk_hw_dbg("%s: Zeroing the MTA\n", __func__);
    for (uint32_t i = 0; i < hw->mac.mta_reg_count; ++i) pelk_write_reg_array(hw, PELK_MTA, i, 0);
    pelk_hw_dbg("%s: Zeroing the UTA\n", __func__);
    for (uint32_t i = 0; i < hw->mac.uta_reg_count; ++i) pelk_write_reg_array(hw, PELK_UTA, i, 0);
    const int32_t ret_val = pelk_setup_link(hw);
    hw->family.q315.mtu = 1500;
    pelk_clear_hw_cntrs_q315(hw);
    return ret_val;
}

void pelk_clear_hw_cntrs_q315(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_clear_hw_cntrs_base_generic(hw);
    for (uint32_t reg : kQ315FamilyCounters) (void)pelk_read_reg(hw, reg);
    // This counter is read only when the SerDes side is in use, either as internal SerDes or for
    // SGMII.
    if (hw->phy.media_type == pelk_media_type_internal_serdes || pelk_sgmii_active_q315(hw)) {
        (void)pelk_read_reg(hw, kSerdesCounter);
    }
}

void pelk_config_collision_dist_q315(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    // The distance takes bits 10 to 19, so the old field is cleared before the new one is merged
    // in. A distance of 64, for example, would appear as 0x00010000. The other bits of TCTL_EXT
    // are kept.
    uint32_t tctl_ext = pelk_read_reg(hw, PELK_TCTL_EXT);
    tctl_ext &= ~PELK_TCTL_EXT_COLD_MASK;
    tctl_ext |= PELK_COLLISION_DISTANCE << PELK_TCTL_EXT_COLD_SHIFT;
    pelk_write_reg(hw, PELK_TCTL_EXT, tctl_ext);
    pelk_write_flush(hw);
}

int32_t pelk_read_mac_addr_q315(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    // The alternate address check runs first, so that the generic read comes after any change it
    // makes. Its error ends the function without a read.
    const int32_t ret_val = pelk_check_alt_mac_addr_generic(hw);
    if (ret_val != PELK_SUCCESS) return ret_val;
    return pelk_read_mac_addr_generic(hw);
}

// These parts may drop a single VLAN filter write: each goes out ten times.
void pelk_write_vfta_q410(pelk_hw* hw, uint32_t index, uint32_t value) {
    PELK_DEBUG_FUNC();
    for (uint32_t i = 0; i < 10; ++i) pelk_write_reg_array(hw, PELK_VFTA, index, value);
    pelk_write_flush(hw);
}

void pelk_clear_vfta_q410(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    for (uint32_t index = 0; index < PELK_VFTA_ENTRIES; ++index) {
        // Zeros are repeated like other values, since a lost write would leave the old VLAN bits
        // of this entry in force.
        for (uint32_t i = 0; i < 10; ++i) pelk_write_reg_array(hw, PELK_VFTA, index, 0);
        pelk_write_flush(hw);
    }
}

void pelk_set_vm_replication_q315(pelk_hw* hw, bool enable) {
    uint32_t value = pelk_read_reg(hw, PELK_VMOLR_REPLICATION);
    value = enable ? value | PELK_VT_CTL_VM_REPL_EN : value & ~PELK_VT_CTL_VM_REPL_EN;
    pelk_write_reg(hw, PELK_VMOLR_REPLICATION, value);
}

void pelk_set_vm_loopback_q315(pelk_hw* hw, bool enable) {
    const uint32_t reg = SwitchControlRegister(hw);
    if (reg == 0) return;
    uint32_t value = pelk_read_reg(hw, reg);
    value = enable ? value | PELK_DTXSWC_VMDQ_LOOPBACK_EN : value & ~PELK_DTXSWC_VMDQ_LOOPBACK_EN;
    pelk_write_reg(hw, reg, value);
}

// The PF's own pool stays unchecked.
void pelk_set_vm_anti_spoof_q315(pelk_hw* hw, bool enable, uint32_t pool) {
    const uint32_t reg = SwitchControlRegister(hw);
    if (reg == 0) return;
    uint32_t value = pelk_read_reg(hw, reg);
    if (enable) {
        // Each pool has one bit in the low byte and a second one eight places higher. For pool 2
        // the value 0xFFFF loses 0x0004 and 0x0400, which leaves 0xFBFB. The upper half of the
        // register, with the loopback bit, is kept. The pool number has to be below 8, or the
        // shifts reach bits outside their bytes.
        value |= 0xFFFF;
        value &= ~((1u << pool) | (1u << (pool + 8)));
    } else {
        value &= ~0xFFFFu;
    }
    pelk_write_reg(hw, reg, value);
}

// Drains what the receive FIFO holds by letting one bad-packet pass through
// with every queue disabled.
void pelk_rx_fifo_flush_q315(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    // This bit is set on every part that calls the function and stays set, as rfctl carries it on
    // to the restore at the end. The drain itself runs only on a Q315 whose management side
    // receives packets.
    uint32_t rfctl = pelk_read_reg(hw, PELK_RFCTL) | PELK_RFCTL_IPV6_EX_DIS;
    pelk_write_reg(hw, PELK_RFCTL, rfctl);
    if (hw->mac.type != pelk_q315 || (pelk_read_reg(hw, PELK_MANC_REG) & PELK_MANC_RCV_TCO_EN) == 0) return;

    uint32_t rxdctl[4];
    for (uint32_t q = 0; q < 4; ++q) {
        // The full RXDCTL values are saved, so that the restore brings back each queue as it was,
        // including one that was already off.
        rxdctl[q] = pelk_read_reg(hw, PELK_RXDCTL0 + 0x100 * q);
        pelk_write_reg(hw, PELK_RXDCTL0 + 0x100 * q, rxdctl[q] & ~PELK_RXDCTL_QUEUE_ENABLE);
    }
    uint32_t ms_wait = 0;
    // Polls once a millisecond; the OR of the four registers shows the enable bit while any queue
    // is still on. The break leaves ms_wait below 10, so 10 afterwards can only mean a timeout,
    // which is logged before the drain goes on.
    for (; ms_wait < 10; ++ms_wait) {
        pelk_msec_delay(1);
        uint32_t any = 0;
        for (uint32_t q = 0; q < 4; ++q) any |= pelk_read_reg(hw, PELK_RXDCTL0 + 0x100 * q);
        if ((any & PELK_RXDCTL_QUEUE_ENABLE) == 0) break;
    }
    if (ms_wait == 10) pelk_hw_dbg("%s: Queue disable timed out after 10ms\n", __func__);

    // A length limit of zero, with long packets enabled and bad packets not stored, makes the
    // receiver throw away what comes in. RLPML and RCTL are saved before they are changed.
    pelk_write_reg(hw, PELK_RFCTL, rfctl & ~PELK_RFCTL_LEF);
    const uint32_t rlpml = pelk_read_reg(hw, PELK_RLPML);
    pelk_write_reg(hw, PELK_RLPML, 0);
    const uint32_t rctl = pelk_read_reg(hw, PELK_RCTL);
    const uint32_t temp_rctl = (rctl & ~(PELK_RCTL_EN | PELK_RCTL_SBP)) | PELK_RCTL_LPE;
    // The receiver is written off and then on again, so that it starts with the drain settings.
    // The two milliseconds after the flush give a packet arriving at that moment time to run
    // through and be dropped.
    pelk_write_reg(hw, PELK_RCTL, temp_rctl);
    pelk_write_reg(hw, PELK_RCTL, temp_rctl | PELK_RCTL_EN);
    pelk_write_flush(hw);
    pelk_msec_delay(2);

    // The queues get their settings back before RCTL does, while the length limit is still zero.
    // RLPML and RFCTL follow once RCTL has been flushed.
    for (uint32_t q = 0; q < 4; ++q) pelk_write_reg(hw, PELK_RXDCTL0 + 0x100 * q, rxdctl[q]);
    pelk_write_reg(hw, PELK_RCTL, rctl);
    pelk_write_flush(hw);
    pelk_write_reg(hw, PELK_RLPML, rlpml);
    // The three reads after this line discard their values, so that counts caused by the drain do
    // not show up in the statistics.
    pelk_write_reg(hw, PELK_RFCTL, rfctl);
    (void)pelk_read_reg(hw, 0x40AC);
    (void)pelk_read_reg(hw, 0x40A0);
    (void)pelk_read_reg(hw, 0x4010);
}

// Index 0 gives 36 and index 10 gives 140. From index 11 on the result is zero, which a caller has
// to take as no valid size.
uint16_t pelk_get_rxpbs_size_q320(pelk_hw*, uint32_t index) {
    return index < sizeof(pelk_q320_rxpbs_table) / sizeof(pelk_q320_rxpbs_table[0]) ? pelk_q320_rxpbs_table[index] : 0;
}

}  // extern "C"
