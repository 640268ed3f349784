// The Q302 and Q308: copper parts with a first-generation nuq PHY. Beyond
// the usual operations: the PHY's DSP tuning after link changes (an AGC
// adjustment for long cables, a feed-forward-equaliser fallback when idle
// errors pile up), the cable length from the AGC registers, the PHY script of
// the first-revision parts, the link partner's duplex after a speed
// downgrade, LPLU for the second revision, the LED routines' register 0x14,
// and on the Q308 the transmit-FIFO wrap and DSP-reset toggling workarounds.
#include <initializer_list>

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

using pelk_shared::PELK_EECD_ADDR_BITS;
constexpr uint32_t PELK_EECD_TYPE_SPI = 0x00002000;
constexpr uint32_t PELK_TDFH = 0x03410;
constexpr uint32_t PELK_TDFT = 0x03418;
constexpr uint32_t PELK_TDFHS = 0x03420;
constexpr uint32_t PELK_TDFTS = 0x03428;
constexpr uint32_t PELK_TDH = 0x03810;
constexpr uint32_t PELK_TDT = 0x03818;
constexpr uint16_t NVM_SIZE_WORD = 0x12;
// After the shift this leaves a value from 0 to 7, which pelk_init_nvm_params_q302 turns into a
// word count.
constexpr uint16_t NVM_SIZE_MASK = 0x1C00;  // bits 10-12
constexpr uint16_t NVM_SIZE_SHIFT = 10;
constexpr uint32_t kLedControlActivityMask = 0x00000F00;
constexpr uint32_t kLedControlActivity = 0x07000300;

constexpr uint32_t Q302_PHY_ID = 0x02A80380;
constexpr uint16_t PHY_AUTONEG_EXP = 0x06;
constexpr uint16_t NWAY_ER_LP_NWAY_CAPS = 0x0001;
constexpr uint16_t NWAY_ER_PAR_DETECT_FAULT = 0x0010;
constexpr uint16_t NWAY_LPAR_10T_FD_CAPS = 0x0040;
constexpr uint16_t NWAY_LPAR_100TX_FD_CAPS = 0x0100;
using pelk_shared::PHY_1000T_STATUS;
constexpr uint16_t SR_1000T_IDLE_ERROR_CNT = 0x00FF;
constexpr uint16_t NUQ_PORT_CONFIG = 0x10;
constexpr uint16_t NUQ_PSCFR_SMART_SPEED = 0x0080;
constexpr uint16_t NUQ_GMII_FIFO = 0x14;
constexpr uint16_t NUQ_GMII_FLEX_SPD = 0x0010;
constexpr uint16_t NUQ_GMII_SPD = 0x0020;
constexpr uint16_t NUQ_ANALOG_FUSE_STATUS = 0x20D0;
constexpr uint16_t NUQ_ANALOG_FUSE_CONTROL = 0x20DC;
constexpr uint16_t NUQ_ANALOG_FUSE_BYPASS = 0x20DE;
constexpr uint16_t NUQ_ANALOG_SPARE_FUSE_STATUS = 0x20D1;
constexpr uint16_t NUQ_PHY_CONTROL = 0x0000;
constexpr uint16_t NUQ_TX_CONTROL = 0x2F5B;
constexpr uint16_t NUQ_DSP_RESET = 0x1F33;
constexpr uint16_t NUQ_FFE = 0x1F35;
// Four registers are read for the cable length; the four in kAgcParameters are the ones whose top
// bits are changed for long cables.
constexpr uint16_t kAgcRegisters[] = {0x1172, 0x1272, 0x1472, 0x1872};
constexpr uint16_t kAgcParameters[] = {0x1171, 0x1271, 0x1471, 0x1871};
constexpr uint16_t kEdgeAdaptMask = 0xC000;
constexpr uint16_t kSignExtension = 0x8000;
constexpr uint16_t kAgcValueShift = 7;
constexpr uint16_t kMaxAgcValue = 127;
// Compared with min_cable_length, which is the table value less 10, so a cable counts as long from
// a table value of 60 upwards.
constexpr uint16_t kLongCable = 50;
constexpr uint32_t kFifoHeader = 16;
constexpr uint32_t kFifoGranularity = 16;
constexpr uint32_t kFifoPad = 992;
constexpr uint32_t kFifoWorkaroundMin = 1024;
// The total must exceed this, so five idle errors are tolerated and the sixth triggers the
// fallback.
constexpr uint16_t kFfeIdleErrors = 5;

// Cable length in metres by AGC value.
constexpr uint16_t pelk_nuq_cable_length_table[128] = {
    5,   5,   5,   5,   5,   5,   5,   5,   5,   5,   5,   5,   5,   5,   5,   5,   5,   10,  10,  10,  10,  10,
    10,  10,  20,  20,  20,  20,  20,  25,  25,  25,  25,  25,  25,  25,  30,  30,  30,  30,  40,  40,  40,  40,
    40,  40,  40,  40,  40,  50,  50,  50,  50,  50,  50,  50,  60,  60,  60,  60,  60,  60,  60,  60,  60,  70,
    70,  70,  70,  70,  70,  80,  80,  80,  80,  80,  80,  90,  90,  90,  90,  90,  90,  90,  90,  90,  100, 100,
    100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 110, 110, 110, 110, 110, 110, 110, 110, 110, 110,
    110, 110, 110, 110, 110, 110, 110, 110, 120, 120, 120, 120, 120, 120, 120, 120, 120, 120};

// Groups the Q302 and the Q308; the _b type falls outside. The group gets its own LED setting, PHY
// script and LPLU path, and has AGC tuning turned off.
bool IsFirstRevision(const pelk_hw* hw) { return hw->mac.type == pelk_q302 || hw->mac.type == pelk_q308; }
pelk_dev_spec_q302& Q302Area(pelk_hw* hw) { return hw->family.q302; }

using pelk_shared::UpdatePhy;

// Clears bits 8 to 11 only, then turns on bits 8 and 9 together with bits 24 to 26; other LED bits
// keep their values.
void SetActivityLed(pelk_hw* hw) {
    const uint32_t ledctl = pelk_read_reg(hw, PELK_LEDCTL);
    pelk_write_reg(hw, PELK_LEDCTL, (ledctl & ~kLedControlActivityMask) | kLedControlActivity);
}

// The PHY is parked (transmitter off, powered down) while the DSP settings
// change, then brought back.
int32_t WithPhyParked(pelk_hw* hw, const uint16_t* offsets, const uint16_t* clear, const uint16_t* set, size_t count) {
    // The transmitter setting is saved before it is overwritten and is written back as the last
    // step, once the PHY is running again.
    uint16_t saved = 0;
    int32_t ret_val = hw->phy.ops.read_reg(hw, NUQ_TX_CONTROL, &saved);
    if (ret_val != PELK_SUCCESS) return ret_val;
    ret_val = hw->phy.ops.write_reg(hw, NUQ_TX_CONTROL, 0x0003);
    if (ret_val != PELK_SUCCESS) return ret_val;
    pelk_msec_delay(20);
    ret_val = hw->phy.ops.write_reg(hw, NUQ_PHY_CONTROL, 0x0140);
    if (ret_val != PELK_SUCCESS) return ret_val;
    for (size_t i = 0; i < count; ++i) {
        // A clear mask of 0xFFFF means that the whole register is replaced, so it is written
        // directly; other masks go through UpdatePhy to keep the remaining bits.
        ret_val = clear[i] == 0xFFFF ? hw->phy.ops.write_reg(hw, offsets[i], set[i])
                                     : UpdatePhy(hw, offsets[i], clear[i], set[i]);
        if (ret_val != PELK_SUCCESS) return ret_val;
    }
    ret_val = hw->phy.ops.write_reg(hw, NUQ_PHY_CONTROL, 0x3300);
    if (ret_val != PELK_SUCCESS) return ret_val;
    pelk_msec_delay(20);
    return hw->phy.ops.write_reg(hw, NUQ_TX_CONTROL, saved);
}

}  // namespace

extern "C" {

void pelk_init_function_pointers_q302(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    hw->mac.ops.init_mac_params = pelk_init_mac_params_q302;
    hw->nvm.ops.init_nvm_params = pelk_init_nvm_params_q302;
    hw->phy.ops.init_phy_params = pelk_init_phy_params_q302;
}

// Every part in this family is copper, so nothing here depends on the device id. The link check
// and speed routines are this family's own because they carry the DSP tuning and the duplex
// correction.
int32_t pelk_init_mac_params_q302(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_mac_info& mac = hw->mac;
    hw->phy.media_type = pelk_media_type_copper;
    mac.mta_reg_count = 128;
    mac.rar_entry_count = 15;
    mac.asf_firmware_present = true;
    mac.ops.get_bus_info = pelk_get_bus_info_pci_generic;
    mac.ops.set_lan_id = pelk_set_lan_id_single_port;
    mac.ops.reset_hw = pelk_reset_hw_q302;
    mac.ops.init_hw = pelk_init_hw_q302;
    mac.ops.setup_link = pelk_setup_link_generic;
    mac.ops.setup_physical_interface = pelk_setup_copper_link_q302;
    mac.ops.check_for_link = pelk_check_for_link_q302;
    mac.ops.get_link_up_info = pelk_get_link_up_info_q302;
    mac.ops.update_mc_addr_list = pelk_update_mc_addr_list_generic;
    mac.ops.write_vfta = pelk_write_vfta_generic;
    mac.ops.clear_vfta = pelk_clear_vfta_generic;
    mac.ops.id_led_init = pelk_id_led_init_generic;
    mac.ops.setup_led = pelk_setup_led_q302;
    mac.ops.cleanup_led = pelk_cleanup_led_q302;
    mac.ops.led_on = pelk_led_on_generic;
    mac.ops.led_off = pelk_led_off_generic;
    mac.ops.clear_hw_cntrs = pelk_clear_hw_cntrs_q302;
    return PELK_SUCCESS;
}

// One EECD bit tells Microwire from SPI, and another gives the larger or smaller variant of
// either. A Microwire part is finished at once, while an SPI part must be read to learn its size.
int32_t pelk_init_nvm_params_q302(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_nvm_info& nvm = hw->nvm;
    const uint32_t eecd = pelk_read_reg(hw, PELK_EECD);
    const bool wide = (eecd & PELK_EECD_ADDR_BITS) != 0;
    if ((eecd & PELK_EECD_TYPE_SPI) == 0) {
        pelk_use_microwire_nvm(hw, wide);
        nvm.ops.acquire = pelk_acquire_nvm_generic;
        nvm.ops.release = pelk_release_nvm_generic;
        return PELK_SUCCESS;
    }
    nvm.type = pelk_nvm_eeprom_spi;
    nvm.address_bits = wide ? 16 : 8;
    nvm.page_size = wide ? 32 : 8;
    nvm.delay_usec = 1;
    nvm.opcode_bits = 8;
    nvm.ops.acquire = pelk_acquire_nvm_generic;
    nvm.ops.read = pelk_read_nvm_spi;
    nvm.ops.release = pelk_release_nvm_generic;
    nvm.ops.update = pelk_update_nvm_checksum_generic;
    nvm.ops.valid_led_default = pelk_valid_led_default_generic;
    nvm.ops.validate = pelk_validate_nvm_checksum_generic;
    nvm.ops.write = pelk_write_nvm_spi;
    // The size word is read as from a 64-word part, then sizes the part.
    nvm.word_size = 64;
    uint16_t size_word = 0;
    const int32_t ret_val = pelk_read_nvm_spi(hw, NVM_SIZE_WORD, 1, &size_word);
    if (ret_val != PELK_SUCCESS) return ret_val;
    const uint16_t size = (size_word & NVM_SIZE_MASK) >> NVM_SIZE_SHIFT;
    // The field counts powers of two from 256 words: 0x0400 gives size 1 and 256 words, 0x0800
    // gives size 2 and 512 words. Zero keeps the 64 words set above.
    if (size != 0) nvm.word_size = static_cast<uint16_t>(1u << (size + 7));
    return PELK_SUCCESS;
}

// The id is read only after the address and access routines are set, and must match exactly;
// another id fails with PELK_ERR_PHY.
int32_t pelk_init_phy_params_q302(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_phy_info& phy = hw->phy;
    phy.addr = 1;
    phy.autoneg_mask = 0x2F;
    phy.reset_delay_us = 10000;
    phy.type = pelk_phy_nuq;
    phy.ops.check_polarity = pelk_check_polarity_nuq;
    phy.ops.force_speed_duplex = pelk_phy_force_speed_duplex_nuq;
    phy.ops.get_cable_length = pelk_get_cable_length_nuq_q302;
    phy.ops.get_cfg_done = pelk_get_cfg_done_generic;
    phy.ops.get_info = pelk_get_phy_info_nuq;
    phy.ops.read_reg = pelk_read_phy_reg_nuq;
    phy.ops.write_reg = pelk_write_phy_reg_nuq;
    phy.ops.reset = pelk_phy_hw_reset_q302;
    phy.ops.set_d3_lplu_state = pelk_set_d3_lplu_state_q302;
    phy.ops.power_up = pelk_power_up_phy_copper;
    phy.ops.power_down = pelk_power_down_phy_copper_q302;
    const int32_t ret_val = pelk_get_phy_id(hw);
    if (ret_val != PELK_SUCCESS) return ret_val;
    return phy.id == Q302_PHY_ID ? PELK_SUCCESS : PELK_ERR_PHY;
}

// ---- Switches offered to callers ------------------------------------------------------

void pelk_init_script_state_q302(pelk_hw* hw, bool state) {
    PELK_DEBUG_FUNC();
    // phy.type is assigned by pelk_init_phy_params_q302, so the switch takes effect only when
    // called after that.
    if (hw->phy.type != pelk_phy_nuq) {
        pelk_hw_dbg("%s: Initialization script not necessary.\n", __func__);
        return;
    }
    Q302Area(hw).phy_init_script = state;
}

void pelk_set_ttl_workaround_state_q302(pelk_hw* hw, bool state) {
    PELK_DEBUG_FUNC();
    // On the second revision the request is ignored, and the stored state stays as it was.
    if (IsFirstRevision(hw)) Q302Area(hw).ttl_workaround = state;
}

bool pelk_ttl_workaround_enabled_q302(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    return Q302Area(hw).ttl_workaround;
}

// Returns from the enclosing function, so it fits only functions with an int32_t result, and must
// come before they touch the stored setting.
#define PELK_NUQ_REV1_ONLY(hw)                                                      \
    do {                                                                            \
        if ((hw)->phy.type != pelk_phy_nuq) {                                       \
            pelk_hw_dbg("%s: Supported only on NUQ (Rev 1) PHY.\n", __func__);      \
            return PELK_ERR_PHY;                                                    \
        }                                                                           \
    } while (false)

// The value is stored without a range check. The link code acts on 1 (tuning allowed) and 2
// (tuning applied); 0 keeps the AGC adjustment off. pelk_setup_copper_link_q302 overwrites
// whatever is stored here.
int32_t pelk_set_dsp_config_q302(pelk_hw* hw, uint32_t value) {
    PELK_DEBUG_FUNC();
    PELK_NUQ_REV1_ONLY(hw);
    Q302Area(hw).dsp_config = value;
    return PELK_SUCCESS;
}

int32_t pelk_get_dsp_config_q302(pelk_hw* hw, uint32_t* value) {
    PELK_DEBUG_FUNC();
    PELK_NUQ_REV1_ONLY(hw);
    *value = Q302Area(hw).dsp_config;
    return PELK_SUCCESS;
}

// In the link code 0 allows the idle-error check, 1 means the fallback is in force, and any other
// value suppresses the check without ever being undone on link loss.
int32_t pelk_set_ffe_config_q302(pelk_hw* hw, uint32_t value) {
    PELK_DEBUG_FUNC();
    PELK_NUQ_REV1_ONLY(hw);
    Q302Area(hw).ffe_config = value;
    return PELK_SUCCESS;
}

int32_t pelk_get_ffe_config_q302(pelk_hw* hw, uint32_t* value) {
    PELK_DEBUG_FUNC();
    PELK_NUQ_REV1_ONLY(hw);
    *value = Q302Area(hw).ffe_config;
    return PELK_SUCCESS;
}

#undef PELK_NUQ_REV1_ONLY

// ---- PHY ---------------------------------------------------------------------------------

int32_t pelk_phy_init_script_q302(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    if (!Q302Area(hw).phy_init_script) return PELK_SUCCESS;
    pelk_msec_delay(20);
    uint16_t saved = 0;
    const int32_t ret_val = hw->phy.ops.read_reg(hw, NUQ_TX_CONTROL, &saved);
    auto write = [hw](uint16_t offset, uint16_t value) { (void)hw->phy.ops.write_reg(hw, offset, value); };
    write(NUQ_TX_CONTROL, 0x0003);
    pelk_msec_delay(20);
    write(NUQ_PHY_CONTROL, 0x0140);
    pelk_msec_delay(5);
    // The first revision gets the full list in order, the second a single register.
    if (IsFirstRevision(hw)) {
        static constexpr uint16_t kScript[][2] = {{0x1F95, 0x0001}, {0x1F71, 0xBD21}, {0x1F79, 0x0018},
                                                  {0x1F30, 0x1600}, {0x1F31, 0x0014}, {0x1F32, 0x161C},
                                                  {0x1F94, 0x0003}, {0x1F96, 0x003F}, {0x2010, 0x0008}};
        for (const auto& step : kScript) write(step[0], step[1]);
    } else {
        write(0x1F73, 0x0099);
    }
    write(NUQ_PHY_CONTROL, 0x3300);
    pelk_msec_delay(20);
    write(NUQ_TX_CONTROL, saved);
    if (hw->mac.type == pelk_q308) {
        // Analog fuse trim: the coarse and fine settings from the fuses,
        // adjusted, go to the fuse control unless the spare fuse is set.
        uint16_t spare = 0;
        (void)hw->phy.ops.read_reg(hw, NUQ_ANALOG_SPARE_FUSE_STATUS, &spare);
        // A set spare-fuse bit skips the trim altogether.
        if ((spare & 0x0100) == 0) {
            uint16_t fused = 0;
            (void)hw->phy.ops.read_reg(hw, NUQ_ANALOG_FUSE_STATUS, &fused);
            uint16_t coarse = fused & 0x0070;
            uint16_t fine = fused & 0x0F80;
            // Above 0x0040 both parts drop by one step: fused 0x5350 splits into coarse 0x0050 and
            // fine 0x0300, which become 0x0040 and 0x0280, so 0x52C0 is written. At exactly 0x0040
            // only the fine part drops: 0x5640 gives 0x5140. Lower coarse values pass unchanged.
            if (coarse > 0x0040) {
                coarse = static_cast<uint16_t>(coarse - 0x0010);
                fine = static_cast<uint16_t>(fine - 0x0080);
            } else if (coarse == 0x0040) {
                fine = static_cast<uint16_t>(fine - 0x0500);
            }
            // The masks keep each part within its own bits after the subtractions. The top four
            // bits are carried over and the low four are written as zero.
            const uint16_t value =
                static_cast<uint16_t>((fused & 0xF000) | (coarse & 0x0070) | (fine & 0x0F80));
            write(NUQ_ANALOG_FUSE_CONTROL, value);
            write(NUQ_ANALOG_FUSE_BYPASS, 0x0002);
        }
    }
    return ret_val;
}

// A PHY reset discards the tuning, so the script and the activity LED setting are applied again
// afterwards. Only a failure of the reset itself is reported.
int32_t pelk_phy_hw_reset_q302(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    const int32_t ret_val = pelk_phy_hw_reset_generic(hw);
    if (ret_val != PELK_SUCCESS) return ret_val;
    (void)pelk_phy_init_script_q302(hw);
    if (IsFirstRevision(hw)) SetActivityLed(hw);
    return PELK_SUCCESS;
}

int32_t pelk_setup_copper_link_q302(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    uint32_t ctrl = pelk_read_reg(hw, PELK_CTRL);
    ctrl |= PELK_CTRL_SLU;
    ctrl &= ~(pelk_older::PELK_CTRL_FRCSPD | pelk_older::PELK_CTRL_FRCDPX);
    pelk_write_reg(hw, PELK_CTRL, ctrl);
    hw->phy.reset_disable = false;
    if (IsFirstRevision(hw)) {
        // Zero keeps pelk_config_dsp_after_link_change_q302 from applying the AGC adjustment on
        // the first revision; the second starts at 1, allowed but not yet applied.
        Q302Area(hw).dsp_config = 0;
        hw->phy.mdix = 1;
    } else {
        Q302Area(hw).dsp_config = 1;
    }
    const int32_t ret_val = pelk_copper_link_setup_nuq(hw);
    if (ret_val != PELK_SUCCESS) return ret_val;
    // A fallback still marked as active would suppress the idle-error check, so the mark is
    // dropped and the new link is judged afresh.
    if (hw->mac.autoneg && Q302Area(hw).ffe_config == 1) Q302Area(hw).ffe_config = 0;
    if (IsFirstRevision(hw)) SetActivityLed(hw);
    return pelk_setup_copper_link_generic(hw);
}

// Acts only while get_link_status is set. With no link the flag stays set, so the next call polls
// again, and any DSP tuning is undone. With a link the flag is cleared, and the tuning, collision
// distance and flow control follow.
int32_t pelk_check_for_link_q302(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_mac_info& mac = hw->mac;
    if (!mac.get_link_status) return PELK_SUCCESS;
    bool link = false;
    const int32_t ret_val = pelk_phy_has_link_generic(hw, 1, 0, &link);
    if (ret_val != PELK_SUCCESS) return ret_val;
    if (!link) return pelk_config_dsp_after_link_change_q302(hw, false);
    mac.get_link_status = false;
    (void)pelk_check_downshift_generic(hw);
    // With autonegotiation off there is nothing further to configure; callers get PELK_ERR_SETUP
    // even though the link is up and the flag has been cleared.
    if (!mac.autoneg) return PELK_ERR_SETUP;
    (void)pelk_config_dsp_after_link_change_q302(hw, true);
    mac.ops.config_collision_dist(hw);
    const int32_t fc = pelk_config_fc_after_link_up_generic(hw);
    if (fc != PELK_SUCCESS) pelk_hw_dbg("%s: Error configuring flow control\n", __func__);
    return fc;
}

// Runs two small state machines kept in the device area. On link-up, dsp_config goes from 1 to 2
// for a long cable, and ffe_config from 0 to 1 when idle errors pile up. On link loss each is
// returned to its earlier value. A state changes only after its register writes succeed, except
// that ffe_config is marked just before its write.
int32_t pelk_config_dsp_after_link_change_q302(pelk_hw* hw, bool link_up) {
    PELK_DEBUG_FUNC();
    pelk_dev_spec_q302& area = Q302Area(hw);
    int32_t ret_val = PELK_SUCCESS;
    if (link_up) {
        uint16_t speed = 0;
        uint16_t duplex = 0;
        ret_val = hw->mac.ops.get_link_up_info(hw, &speed, &duplex);
        if (ret_val != PELK_SUCCESS) {
            pelk_hw_dbg("%s: Error getting link speed and duplex\n", __func__);
            return ret_val;
        }
        // Both adjustments concern 1000 Mb/s only; at lower speeds the cable length is not even
        // measured.
        if (speed != 1000) return PELK_SUCCESS;
        ret_val = hw->phy.ops.get_cable_length(hw);
        if (ret_val != PELK_SUCCESS) return ret_val;
        if (area.dsp_config == 1 && hw->phy.min_cable_length >= kLongCable) {
            for (uint16_t offset : kAgcParameters) {
                ret_val = UpdatePhy(hw, offset, kEdgeAdaptMask, 0);
                if (ret_val != PELK_SUCCESS) return ret_val;
            }
            area.dsp_config = 2;
        }
        // Long cables skip the idle-error check, as does any link whose fallback is already in
        // force.
        if (area.ffe_config != 0 || hw->phy.min_cable_length >= kLongCable) return PELK_SUCCESS;
        uint16_t idle = 0;
        ret_val = hw->phy.ops.read_reg(hw, PHY_1000T_STATUS, &idle);  // clears the count
        if (ret_val != PELK_SUCCESS) return ret_val;
        uint32_t polls = 20;
        uint32_t sum = 0;
        for (uint32_t i = 0; i < polls; ++i) {
            pelk_usec_delay(1000);
            ret_val = hw->phy.ops.read_reg(hw, PHY_1000T_STATUS, &idle);
            if (ret_val != PELK_SUCCESS) return ret_val;
            sum += idle & SR_1000T_IDLE_ERROR_CNT;
            // Counts add up across polls: readings of 3 and then 3 make 6, which exceeds the limit
            // of 5 and switches to the fallback.
            if (sum > kFfeIdleErrors) {
                area.ffe_config = 1;
                return hw->phy.ops.write_reg(hw, NUQ_FFE, 0x0069);
            }
            // Sampling lasts about 20 ms on a clean link. The first error stretches it to 100
            // polls, so the caller may be held for roughly 100 ms.
            if (sum != 0) polls = 100;
        }
        return PELK_SUCCESS;
    }
    // Only an applied adjustment is undone. The top two bits are cleared and then bit 15 is set,
    // so they end as binary 10, and the state returns to 1 so that the next long link can be tuned
    // again.
    if (area.dsp_config == 2) {
        const uint16_t offsets[] = {kAgcParameters[0], kAgcParameters[1], kAgcParameters[2], kAgcParameters[3]};
        const uint16_t clear[] = {kEdgeAdaptMask, kEdgeAdaptMask, kEdgeAdaptMask, kEdgeAdaptMask};
        const uint16_t set[] = {kSignExtension, kSignExtension, kSignExtension, kSignExtension};
        ret_val = WithPhyParked(hw, offsets, clear, set, 4);
        if (ret_val != PELK_SUCCESS) return ret_val;
        area.dsp_config = 1;
    }
    if (area.ffe_config == 1) {
        const uint16_t offsets[] = {NUQ_FFE};
        // The full mask makes WithPhyParked write 0x002A as it stands instead of merging it.
        const uint16_t clear[] = {0xFFFF};
        const uint16_t set[] = {0x002A};
        ret_val = WithPhyParked(hw, offsets, clear, set, 1);
        if (ret_val != PELK_SUCCESS) return ret_val;
        area.ffe_config = 0;
    }
    return PELK_SUCCESS;
}

// Averages the four AGC readings and looks the length up in the table, with a margin of 10 metres
// either way. Results go into the phy structure, which stays untouched if a read fails or a
// reading is out of range.
int32_t pelk_get_cable_length_nuq_q302(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    uint32_t sum = 0;
    uint16_t smallest = kMaxAgcValue + 1;
    for (uint16_t offset : kAgcRegisters) {
        uint16_t value = 0;
        const int32_t ret_val = hw->phy.ops.read_reg(hw, offset, &value);
        if (ret_val != PELK_SUCCESS) return ret_val;
        const uint16_t agc = static_cast<uint16_t>(value >> kAgcValueShift);
        // Zero and 127 are the ends of the range and are rejected, so accepted readings run from 1
        // to 126.
        if (agc == 0 || agc >= kMaxAgcValue) return PELK_ERR_PHY;
        sum += agc;
        if (agc < smallest) smallest = agc;
    }
    // Below a total of 200 the smallest reading is left out: 20, 30, 30, 30 gives (110 - 20) / 3 =
    // 30, which is 25 metres. From 200 on all four count: four readings of 60 give 60, which is 60
    // metres.
    const uint32_t index = sum < 200 ? (sum - smallest) / 3 : sum / 4;
    const uint16_t length = pelk_nuq_cable_length_table[index < 128 ? index : 127];
    pelk_phy_info& phy = hw->phy;
    // The lower bound stops at zero instead of wrapping. A table value of 5 gives 0 to 15 and a
    // midpoint of 7; 25 gives 15 to 35 and 25.
    phy.min_cable_length = length > 10 ? static_cast<uint16_t>(length - 10) : 0;
    phy.max_cable_length = static_cast<uint16_t>(length + 10);
    phy.cable_length = static_cast<uint16_t>((phy.min_cable_length + phy.max_cable_length) / 2);
    return PELK_SUCCESS;
}

// Takes the generic result and corrects the duplex only when the PHY has flagged a speed
// downgrade. The correction can only turn the answer into half duplex, which is the value 1 here.
int32_t pelk_get_link_up_info_q302(pelk_hw* hw, uint16_t* speed, uint16_t* duplex) {
    PELK_DEBUG_FUNC();
    int32_t ret_val = pelk_get_speed_and_duplex_copper_generic(hw, speed, duplex);
    if (ret_val != PELK_SUCCESS || !hw->phy.speed_downgraded) return ret_val;
    // After a downgrade the partner may only have offered half duplex.
    uint16_t expansion = 0;
    ret_val = hw->phy.ops.read_reg(hw, PHY_AUTONEG_EXP, &expansion);
    if (ret_val != PELK_SUCCESS) return ret_val;
    // A partner that cannot autonegotiate has not offered full duplex, so half is assumed without
    // reading its abilities.
    if ((expansion & NWAY_ER_LP_NWAY_CAPS) == 0) {
        *duplex = 1;
        return PELK_SUCCESS;
    }
    uint16_t ability = 0;
    ret_val = hw->phy.ops.read_reg(hw, PHY_LP_ABILITY, &ability);
    if (ret_val != PELK_SUCCESS) return ret_val;
    // The ability bit tested depends on the resolved speed, and at 1000 neither condition applies.
    // At 100, a partner without the 100TX full-duplex bit is reported as half.
    if ((*speed == 100 && (ability & NWAY_LPAR_100TX_FD_CAPS) == 0) ||
        (*speed == 10 && (ability & NWAY_LPAR_10T_FD_CAPS) == 0)) {
        *duplex = 1;
    }
    return PELK_SUCCESS;
}

// The first revision uses the generic routine. On the second, the flex-speed bit in register 0x14
// switches LPLU, and smart speed is turned off while it is active.
int32_t pelk_set_d3_lplu_state_q302(pelk_hw* hw, bool active) {
    PELK_DEBUG_FUNC();
    if (IsFirstRevision(hw)) return pelk_set_d3_lplu_state_generic(hw, active);
    uint16_t data = 0;
    int32_t ret_val = hw->phy.ops.read_reg(hw, NUQ_GMII_FIFO, &data);
    if (ret_val != PELK_SUCCESS) return ret_val;
    pelk_phy_info& phy = hw->phy;
    if (!active) {
        ret_val = hw->phy.ops.write_reg(hw, NUQ_GMII_FIFO, static_cast<uint16_t>(data & ~NUQ_GMII_FLEX_SPD));
        if (ret_val != PELK_SUCCESS) return ret_val;
        // Leaving LPLU restores the smart-speed choice: 1 sets the bit, 2 clears it, and any other
        // value leaves the port register alone.
        if (phy.smart_speed == 1) return UpdatePhy(hw, NUQ_PORT_CONFIG, 0, NUQ_PSCFR_SMART_SPEED);
        if (phy.smart_speed == 2) return UpdatePhy(hw, NUQ_PORT_CONFIG, NUQ_PSCFR_SMART_SPEED, 0);
        return PELK_SUCCESS;
    }
    // LPLU is entered only for these three advertisement masks; for others the call succeeds with
    // nothing changed.
    if (phy.autoneg_advertised != 0x2F && phy.autoneg_advertised != 0x0F && phy.autoneg_advertised != 0x03) {
        return PELK_SUCCESS;
    }
    ret_val = hw->phy.ops.write_reg(hw, NUQ_GMII_FIFO, static_cast<uint16_t>(data | NUQ_GMII_FLEX_SPD));
    if (ret_val != PELK_SUCCESS) return ret_val;
    return UpdatePhy(hw, NUQ_PORT_CONFIG, NUQ_PSCFR_SMART_SPEED, 0);
}

// Saves register 0x14 before clearing its SPD bit, and pelk_cleanup_led_q302 writes the saved
// value back. Calls should be paired, because a second setup would save the value already changed.
int32_t pelk_setup_led_q302(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    int32_t ret_val = hw->phy.ops.read_reg(hw, NUQ_GMII_FIFO, &Q302Area(hw).spd_default);
    if (ret_val != PELK_SUCCESS) return ret_val;
    ret_val = hw->phy.ops.write_reg(hw, NUQ_GMII_FIFO, static_cast<uint16_t>(Q302Area(hw).spd_default & ~NUQ_GMII_SPD));
    if (ret_val != PELK_SUCCESS) return ret_val;
    pelk_write_reg(hw, PELK_LEDCTL, hw->mac.ledctl_mode1);
    return PELK_SUCCESS;
}

// Relies on spd_default having been filled by pelk_init_hw_q302 or pelk_setup_led_q302. LEDCTL is
// restored only once the PHY write has succeeded.
int32_t pelk_cleanup_led_q302(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    const int32_t ret_val = hw->phy.ops.write_reg(hw, NUQ_GMII_FIFO, Q302Area(hw).spd_default);
    if (ret_val != PELK_SUCCESS) return ret_val;
    pelk_write_reg(hw, PELK_LEDCTL, hw->mac.ledctl_default);
    return PELK_SUCCESS;
}

void pelk_power_down_phy_copper_q302(pelk_hw* hw) {
    if ((pelk_read_reg(hw, PELK_MANC) & PELK_MANC_SMBUS_EN) == 0) pelk_power_down_phy_copper(hw);
}

int32_t pelk_init_hw_q302(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    if (hw->mac.ops.id_led_init(hw) != PELK_SUCCESS) pelk_hw_dbg("%s: Error initializing identification LED\n", __func__);
    // Gives spd_default a valid value even if LED cleanup is called without a setup before it. A
    // failure here ends the initialization early, unlike an LED failure.
    int32_t ret_val = hw->phy.ops.read_reg(hw, NUQ_GMII_FIFO, &Q302Area(hw).spd_default);
    if (ret_val != PELK_SUCCESS) return ret_val;
    const uint32_t pba = pelk_read_reg(hw, pelk_older::PELK_PBA);
    // The low half of PBA gives the start and the high half the size in bytes. For 0x00080028 the
    // start is 0x28 << 7 = 0x1400, the value loaded into the FIFO pointers, and the size is 8 <<
    // 10 = 8192.
    Q302Area(hw).tx_fifo_start = (pba & 0xFFFF) << 7;
    Q302Area(hw).tx_fifo_size = (pba >> 16) << 10;
    pelk_hw_dbg("%s: Initializing the IEEE VLAN\n", __func__);
    hw->mac.ops.clear_vfta(hw);
    pelk_init_rx_addrs_generic(hw, hw->mac.rar_entry_count);
    pelk_zero_multicast_table(hw, __func__);
    // The steps after link setup run whatever its result, which is returned at the end.
    ret_val = hw->mac.ops.setup_link(hw);
    pelk_set_tx_descriptor_writeback(hw, pelk_older::PELK_TXDCTL0);
    pelk_clear_hw_cntrs_q302(hw);
    return ret_val;
}

// Quiets the MAC, resets it by the route its type needs, then reapplies the PHY script and LED
// setting on the first revision. Only the I/O route can yield an error, and the later steps run
// anyway.
int32_t pelk_reset_hw_q302(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    // The software copy of the FIFO position must restart with the hardware, or the wrap check
    // would work from a stale offset.
    Q302Area(hw).tx_fifo_head = 0;
    pelk_quiesce_mac(hw, __func__);
    uint32_t ctrl = pelk_read_reg(hw, PELK_CTRL);
    if (IsFirstRevision(hw)) {
        // The PHY is reset before the MAC on the first revision.
        pelk_write_reg(hw, PELK_CTRL, ctrl | PELK_CTRL_PHY_RST);
        pelk_write_flush(hw);
        pelk_msec_delay(5);
    }
    pelk_hw_dbg("%s: Issuing a global reset to Q302/Q308 MAC\n", __func__);
    int32_t ret_val = PELK_SUCCESS;
    // pelk_q302 and pelk_q302_b are reset through I/O space; the other types take an ordinary
    // register write.
    if (hw->mac.type == pelk_q302 || hw->mac.type == pelk_q302_b) {
        ret_val = pelk_write_ctrl_through_io(hw, ctrl | pelk_older::PELK_CTRL_RST);
    } else {
        pelk_write_reg(hw, PELK_CTRL, ctrl | pelk_older::PELK_CTRL_RST);
    }
    pelk_msec_delay(20);
    pelk_write_reg(hw, PELK_MANC, pelk_read_reg(hw, PELK_MANC) & ~pelk_older::PELK_MANC_ARP_EN);
    if (IsFirstRevision(hw)) {
        (void)pelk_phy_init_script_q302(hw);
        SetActivityLed(hw);
    }
    pelk_hw_dbg("%s: Masking off all interrupts\n", __func__);
    // Interrupts are masked again after the reset, and ICR is then read for its effect alone.
    pelk_write_reg(hw, PELK_IMC, 0xFFFFFFFF);
    (void)pelk_read_reg(hw, pelk_older::PELK_ICR);
    return ret_val;
}

// ---- Q308 workarounds ---------------------------------------------------------------------

int32_t pelk_fifo_workaround_q308(pelk_hw* hw, uint16_t length) {
    PELK_DEBUG_FUNC();
    if (hw->mac.type != pelk_q308) return PELK_SUCCESS;
    const pelk_dev_spec_q302& area = Q302Area(hw);
    // Adds the 16-byte header and rounds up to 16 bytes: 1514 becomes 1536. This must match the
    // sum in pelk_update_tx_fifo_head_q308, or the tracked head drifts.
    const uint32_t fifo_length = (length + kFifoHeader + kFifoGranularity - 1) & ~(kFifoGranularity - 1);
    // Frames of up to 992 bytes round to less than 1024 and never need the workaround.
    if (fifo_length < kFifoWorkaroundMin) return PELK_SUCCESS;
    // A frame may run past the end by less than 992 bytes. With a FIFO of 8192, a 1536-byte entry
    // passes at head 7000 (8536 is below 9184) but needs a reset at head 7648.
    if (area.tx_fifo_head + fifo_length < area.tx_fifo_size + kFifoPad) return PELK_SUCCESS;
    // A wrap is due: only an idle transmitter may have its FIFO reset.
    if (pelk_read_reg(hw, PELK_TDT) != pelk_read_reg(hw, PELK_TDH) ||
        pelk_read_reg(hw, PELK_TDFT) != pelk_read_reg(hw, PELK_TDFH) ||
        pelk_read_reg(hw, PELK_TDFTS) != pelk_read_reg(hw, PELK_TDFHS)) {
        return PELK_ERR_FIFO_NOT_IDLE;
    }
    const uint32_t tctl = pelk_read_reg(hw, PELK_TCTL);
    // The transmitter is disabled while the four FIFO pointers move, then the original TCTL value
    // is written back.
    pelk_write_reg(hw, PELK_TCTL, tctl & ~pelk_older::PELK_TCTL_EN);
    for (uint32_t offset : {PELK_TDFT, PELK_TDFH, PELK_TDFTS, PELK_TDFHS}) {
        pelk_write_reg(hw, offset, area.tx_fifo_start);
    }
    pelk_write_reg(hw, PELK_TCTL, tctl);
    pelk_write_flush(hw);
    Q302Area(hw).tx_fifo_head = 0;
    return PELK_SUCCESS;
}

void pelk_update_tx_fifo_head_q308(pelk_hw* hw, uint32_t length) {
    PELK_DEBUG_FUNC();
    if (hw->mac.type != pelk_q308) return;
    pelk_dev_spec_q302& area = Q302Area(hw);
    area.tx_fifo_head += (length + kFifoHeader + kFifoGranularity - 1) & ~(kFifoGranularity - 1);
    // Wraps by subtraction so that the overrun is kept: with a size of 8192, head 7600 plus 1536
    // gives 9136, which becomes 944.
    if (area.tx_fifo_head > area.tx_fifo_size) area.tx_fifo_head -= area.tx_fifo_size;
}

// Meant to be called repeatedly while the link is down. After a parallel-detection fault, it
// alternates the DSP-reset register between 2 and 0, one write per call, with ttl_count holding
// the position between calls. Despite its name it serves both first-revision types.
int32_t pelk_nuq_ttl_workaround_q308(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_dev_spec_q302& area = Q302Area(hw);
    if (!IsFirstRevision(hw) || !area.ttl_workaround) return PELK_SUCCESS;
    bool link = false;
    int32_t ret_val = pelk_phy_has_link_generic(hw, 1, 0, &link);
    if (ret_val != PELK_SUCCESS) return ret_val;
    if (link) {
        // A zero count means that no toggling is under way, so the register needs no write;
        // otherwise the link coming up ends the sequence.
        if (area.ttl_count == 0) return PELK_SUCCESS;
        area.ttl_count = 0;
        return hw->phy.ops.write_reg(hw, NUQ_DSP_RESET, 0);
    }
    if (area.ttl_count == 0) {
        uint16_t expansion = 0;
        ret_val = hw->phy.ops.read_reg(hw, PHY_AUTONEG_EXP, &expansion);
        if (ret_val != PELK_SUCCESS) return ret_val;
        // Without a fault the count stays at zero, so the register is checked again on the next
        // call.
        if ((expansion & NWAY_ER_PAR_DETECT_FAULT) == 0) return PELK_SUCCESS;
        area.ttl_count = 1;
    }
    // Counts 1 to 10 give ten alternating writes, starting with 2 and ending with 0. The next call
    // writes 0 again and clears the count, so a new fault is needed to restart.
    if (area.ttl_count > 10) {
        area.ttl_count = 0;
        return hw->phy.ops.write_reg(hw, NUQ_DSP_RESET, 0);
    }
    const uint16_t value = (area.ttl_count & 1) != 0 ? 2 : 0;
    ++area.ttl_count;
    return hw->phy.ops.write_reg(hw, NUQ_DSP_RESET, value);
}

void pelk_clear_hw_cntrs_q302(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_clear_hw_cntrs_base_generic(hw);
    pelk_clear_family_counters(hw, 21);
}

}  // extern "C"
