// The q340lan: a dual-port PCI Express MAC whose copper ports use the
// external GGQ332 PHY (paged through register 22, or 29 for registers 30
// and 31) joined to the MAC by the interconnect behind register 0x0034;
// device 0x1098 runs an internal SerDes instead. Software and firmware share
// the NVM, each port's PHY and the MAC control registers through SW_FW_SYNC.
#include <initializer_list>

#include "pelk_common.h"
#include "pelk_family_common.h"
#include "pelk_mac.h"
#include "pelk_manage.h"
#include "pelk_nvm.h"
#include "pelk_osdep.h"
#include "pelk_parts_early.h"
#include "pelk_parts_q315.h"
#include "pelk_phy.h"
#include "pelk_type.h"

namespace {

using pelk_shared::PELK_SW_FW_SYNC;
using pelk_shared::PELK_DSTL_CTRL;
// Bit 21 of the control register, just above the five-bit register number in bits 16-20. Setting
// it makes the write a read request instead of a store.
constexpr uint32_t PELK_DSTL_READ = 0x00200000;
using pelk_shared::PELK_TCTL_EXT;
constexpr uint32_t PELK_TIPG = 0x00410;
using pelk_shared::PELK_TXDCTL1;
using pelk_shared::PELK_TARC0;
using pelk_shared::PELK_TARC1;
using pelk_shared::PELK_RFCTL;
constexpr uint32_t PELK_5F04 = 0x05F04;
using pelk_shared::PELK_EECD_ADDR_BITS;
using pelk_shared::PELK_EECD_SIZE_MASK;
using pelk_shared::PELK_EECD_SIZE_SHIFT;
constexpr uint32_t PELK_FWSM_ARC_MASK = 0x0000000E;
constexpr uint32_t PELK_CTRL_EXT_LINK_MODE = 0x00C00000;
constexpr uint32_t PELK_CFG_DONE_PORT_1 = 0x00080000;

using pelk_shared::SWFW_EEP_SM;
using pelk_shared::SWFW_PHY0_SM;
using pelk_shared::SWFW_PHY1_SM;
// Guards DSTL_CTRL. Unlike the two PHY bits it is not chosen by port, so both functions contend
// for this one resource.
constexpr uint16_t SWFW_CSR_SM = 0x8;
constexpr uint32_t kQ340SwFwSyncAttempts = 50;
constexpr uint32_t kReleaseAttempts = 200;

constexpr uint32_t Q340LAN_PHY_ID = 0x01410CA0;
constexpr uint16_t GGQ332_PAGE_SELECT = 22;
constexpr uint16_t GGQ332_PAGE_SELECT_HIGH = 29;  // for registers 30 and 31
constexpr uint16_t GGQ332_PSCR = 16;
constexpr uint16_t GGQ332_PSCR_POLARITY_OFF = 0x0002;
// Two-bit field, bits 5 and 6. Setup writes 0 for mdix 1, 0x0020 for mdix 2 and the full 0x0060
// for other values, so it has to be cleared before a new choice is ORed in.
constexpr uint16_t GGQ332_PSCR_CROSSOVER = 0x0060;
constexpr uint16_t GGQ332_PSCR_MDIX = 0x0020;
constexpr uint16_t GGQ332_REG26 = 26;
// These composite numbers hold the page in the bits above bit 4 and the register in the low five
// bits, so 85 is 2 * 32 + 21. AccessGgq332 splits them again.
constexpr uint16_t GGQ332_MAC_CONTROL = 85;       // page 2, register 21
constexpr uint16_t GGQ332_CABLE_LENGTH = 186;     // page 5, register 26
constexpr uint16_t GGQ332_INBAND_CONTROL = 6192;  // page 193, register 16
// Page 193, register 20: 193 * 32 + 20.
constexpr uint16_t GGQ332_POWER_MANAGEMENT = 6196;
// Page 194, register 18: 194 * 32 + 18.
constexpr uint16_t GGQ332_KMRN_MODE = 6226;
constexpr uint16_t kInbandHalfDuplex = 0x0800;
// Spent three times in a paged access while the workaround is on, which adds about 600
// microseconds to each successful one.
constexpr uint32_t kMdicWorkaroundUs = 200;

// Two overlapping ranges in one table: entry [code] is the lower bound and entry [code + 5] the
// upper one. With eleven entries the highest usable code is 5, whose upper bound is the last
// entry, 255.
constexpr uint16_t pelk_ggq332_cable_length_table[] = {0, 60, 115, 150, 150, 60, 115, 150, 180, 180, 255};

// Function 0 takes the PHY0 bit and a nonzero function the PHY1 bit. Acquire and release both
// derive the mask here, so bus.func must be settled before the first PHY access and must not
// change while the PHY is held.
uint16_t PhyMask(const pelk_hw* hw) { return hw->bus.func != 0 ? SWFW_PHY1_SM : SWFW_PHY0_SM; }

// Sets bits in an interconnect register and keeps the rest; it cannot clear any. A failed read
// returns before the write, so a register whose old value is unknown is left alone.
int32_t UpdateDstl(pelk_hw* hw, uint32_t reg, uint16_t set) {
    uint16_t value = 0;
    int32_t ret_val = pelk_read_dstl_reg_q340lan(hw, reg, &value);
    if (ret_val != PELK_SUCCESS) return ret_val;
    return pelk_write_dstl_reg_q340lan(hw, reg, static_cast<uint16_t>(value | set));
}

using pelk_shared::UpdatePhy;

// The clear mask is applied before the set mask, so a bit named in both ends up set. Passing 0 for
// either mask turns that half off.
void UpdateRegister(pelk_hw* hw, uint32_t offset, uint32_t clear, uint32_t set) {
    pelk_write_reg(hw, offset, (pelk_read_reg(hw, offset) & ~clear) | set);
}

// Far-end loopback of the interconnect off; a failure is only logged.
void DisableFarEndLoopback(pelk_hw* hw, const char* caller) {
    if (UpdateDstl(hw, 9, 0x0200) != PELK_SUCCESS) pelk_hw_dbg("%s: Error disabling far-end loopback\n", caller);
}

// One GGQ332 access with its page select; the PHY resource is held around it.
int32_t AccessGgq332(pelk_hw* hw, uint32_t offset, uint16_t* data, bool read) {
    // Page select and data access have to happen under one hold of the PHY resource. If it were
    // dropped between them, another user could select a different page and the access would land
    // in the wrong register.
    int32_t ret_val = pelk_acquire_phy_q340lan(hw);
    if (ret_val != PELK_SUCCESS) return ret_val;
    // Example: offset 6192 gives page 193 (6192 / 32) and register 16 (the remainder), so page 193
    // is written to register 22 first. Plain registers below 32 give page 0, which is selected
    // explicitly too, because an earlier access may have left another page active.
    const uint16_t page = static_cast<uint16_t>(offset >> 5);
    const uint32_t reg = offset & 0x1F;
    const uint32_t page_select = reg < 30 ? GGQ332_PAGE_SELECT : GGQ332_PAGE_SELECT_HIGH;
    ret_val = pelk_write_phy_reg_mdic(hw, page_select, page);
    if (ret_val == PELK_SUCCESS && hw->family.q340lan.mdic_workaround) {
        // Some parts lose a page select: read it back and pace the access.
        pelk_usec_delay(kMdicWorkaroundUs);
        uint16_t read_back = 0;
        ret_val = pelk_read_phy_reg_mdic(hw, page_select, &read_back);
        // A page that did not stick is reported as a PHY error and the data access is skipped,
        // since a write would otherwise change a register on some other page.
        if (ret_val == PELK_SUCCESS && read_back != page) ret_val = PELK_ERR_PHY;
        if (ret_val == PELK_SUCCESS) {
            pelk_usec_delay(kMdicWorkaroundUs);
            ret_val = read ? pelk_read_phy_reg_mdic(hw, reg, data) : pelk_write_phy_reg_mdic(hw, reg, *data);
            pelk_usec_delay(kMdicWorkaroundUs);
        }
    } else if (ret_val == PELK_SUCCESS) {
        ret_val = read ? pelk_read_phy_reg_mdic(hw, reg, data) : pelk_write_phy_reg_mdic(hw, reg, *data);
    }
    // Reached on success and on failure alike once the acquire has worked. A new early return
    // above this line would leave the resource taken.
    pelk_release_phy_q340lan(hw);
    return ret_val;
}

// The PHY's in-band control register read twice per pass until two reads
// agree (at most five passes).
int32_t ReadInbandControl(pelk_hw* hw, uint16_t* value) {
    // If the fifth pass still disagrees, the caller gets the first value of that pass together
    // with PELK_SUCCESS. Only a failed register read is reported as an error.
    for (int pass = 0; pass < 5; ++pass) {
        uint16_t second = 0;
        int32_t ret_val = hw->phy.ops.read_reg(hw, GGQ332_INBAND_CONTROL, value);
        if (ret_val != PELK_SUCCESS) return ret_val;
        ret_val = hw->phy.ops.read_reg(hw, GGQ332_INBAND_CONTROL, &second);
        if (ret_val != PELK_SUCCESS) return ret_val;
        if (*value == second) break;
    }
    return PELK_SUCCESS;
}

// Brings three places in line with the link speed: interconnect register 16, the low ten bits of
// TIPG, and the half-duplex bit in the PHY's in-band control register. It stops at the first
// failure, so after an error the earlier places already hold the new setting while the PHY keeps
// the old one.
int32_t ConfigureInterconnect(pelk_hw* hw, uint16_t dstl16, uint32_t gap, bool half_duplex) {
    int32_t ret_val = pelk_write_dstl_reg_q340lan(hw, 16, dstl16);
    if (ret_val != PELK_SUCCESS) return ret_val;
    UpdateRegister(hw, PELK_TIPG, 0x3FF, gap);
    uint16_t value = 0;
    ret_val = ReadInbandControl(hw, &value);
    if (ret_val != PELK_SUCCESS) return ret_val;
    // Written in both directions, so a link that moves from half to full duplex loses the bit
    // again.
    value = half_duplex ? static_cast<uint16_t>(value | kInbandHalfDuplex)
                        : static_cast<uint16_t>(value & ~kInbandHalfDuplex);
    return hw->phy.ops.write_reg(hw, GGQ332_INBAND_CONTROL, value);
}

}  // namespace

extern "C" {

// Installs just the three init hooks. The rest of the operation table is filled in when those run,
// and the MAC hook has to come before the PHY hook because it decides the media type that the PHY
// hook tests.
void pelk_init_function_pointers_q340lan(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    hw->mac.ops.init_mac_params = pelk_init_mac_params_q340lan;
    hw->nvm.ops.init_nvm_params = pelk_init_nvm_params_q340lan;
    hw->phy.ops.init_phy_params = pelk_init_phy_params_q340lan;
}

int32_t pelk_init_mac_params_q340lan(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_mac_info& mac = hw->mac;
    const bool serdes = hw->device_id == 0x1098;
    hw->phy.media_type = serdes ? pelk_media_type_internal_serdes : pelk_media_type_copper;
    mac.mta_reg_count = 128;
    mac.rar_entry_count = 15;
    mac.asf_firmware_present = true;
    mac.has_fw_mode_reg = true;
    // Any nonzero value in bits 1-3 of FWSM counts as valid. This is sampled once here and not
    // refreshed later in this driver part.
    mac.arc_subsystem_valid = (pelk_read_reg(hw, PELK_FWSM) & PELK_FWSM_ARC_MASK) != 0;
    mac.adaptive_ifs = false;
    mac.ops.check_for_link = serdes ? pelk_check_for_serdes_link_generic : pelk_check_for_copper_link_generic;
    mac.ops.setup_physical_interface = serdes ? pelk_setup_fiber_serdes_link_generic : pelk_setup_copper_link_q340lan;
    mac.ops.get_bus_info = pelk_get_bus_info_pcie_generic;
    mac.ops.reset_hw = pelk_reset_hw_q340lan;
    mac.ops.init_hw = pelk_init_hw_q340lan;
    mac.ops.setup_link = pelk_setup_link_generic;
    mac.ops.check_mng_mode = pelk_check_mng_mode_generic;
    mac.ops.update_mc_addr_list = pelk_update_mc_addr_list_generic;
    mac.ops.write_vfta = pelk_write_vfta_generic;
    mac.ops.clear_vfta = pelk_clear_vfta_generic;
    mac.ops.read_mac_addr = pelk_read_mac_addr_q340lan;
    mac.ops.id_led_init = pelk_id_led_init_generic;
    mac.ops.blink_led = pelk_blink_led_generic;
    mac.ops.setup_led = pelk_setup_led_generic;
    mac.ops.cleanup_led = pelk_cleanup_led_generic;
    mac.ops.led_on = pelk_led_on_generic;
    mac.ops.led_off = pelk_led_off_generic;
    mac.ops.clear_hw_cntrs = pelk_clear_hw_cntrs_q340lan;
    mac.ops.get_link_up_info = pelk_get_link_up_info_q340lan;
    // Not assigned in this function, so the caller must have installed set_lan_id beforehand.
    mac.ops.set_lan_id(hw);
    return PELK_SUCCESS;
}

int32_t pelk_init_nvm_params_q340lan(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_nvm_info& nvm = hw->nvm;
    const uint32_t eecd = pelk_read_reg(hw, PELK_EECD);
    const bool wide = (eecd & PELK_EECD_ADDR_BITS) != 0;
    nvm.type = pelk_nvm_eeprom_spi;
    nvm.opcode_bits = 8;
    nvm.delay_usec = 1;
    nvm.address_bits = wide ? 16 : 8;
    nvm.page_size = wide ? 32 : 8;
    // The size field is a power of two offset by 6: field 0 gives 2^6 = 64 words and field 5 gives
    // 2^11 = 2048. The exponent is capped at 14, or 16384 words. Without a cap, an exponent of 16
    // or more would not fit the 16-bit word_size and would be truncated to 0.
    uint32_t size = ((eecd & PELK_EECD_SIZE_MASK) >> PELK_EECD_SIZE_SHIFT) + 6;
    if (size > 14) size = 14;
    nvm.word_size = static_cast<uint16_t>(1u << size);
    nvm.ops.acquire = pelk_acquire_nvm_q340lan;
    nvm.ops.release = pelk_release_nvm_q340lan;
    nvm.ops.read = pelk_read_nvm_eerd;
    nvm.ops.write = pelk_write_nvm_q340lan;
    nvm.ops.update = pelk_update_nvm_checksum_generic;
    nvm.ops.validate = pelk_validate_nvm_checksum_generic;
    nvm.ops.valid_led_default = pelk_valid_led_default_generic;
    return PELK_SUCCESS;
}

int32_t pelk_init_phy_params_q340lan(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_phy_info& phy = hw->phy;
    // On the SerDes device there is no PHY to drive, so the function leaves before installing any
    // PHY operation. Code that uses phy.ops must therefore check the media type or the pointer
    // first.
    if (phy.media_type != pelk_media_type_copper) {
        phy.type = pelk_phy_none;
        return PELK_SUCCESS;
    }
    phy.addr = 1;
    phy.autoneg_mask = 0x2F;
    phy.reset_delay_us = 100;
    phy.type = pelk_phy_ggq332;
    phy.ops.acquire = pelk_acquire_phy_q340lan;
    phy.ops.release = pelk_release_phy_q340lan;
    phy.ops.read_reg = pelk_read_phy_reg_ggq332_q340lan;
    phy.ops.write_reg = pelk_write_phy_reg_ggq332_q340lan;
    phy.ops.check_polarity = pelk_check_polarity_m88;
    phy.ops.get_info = pelk_get_phy_info_m88;
    phy.ops.check_reset_block = pelk_check_reset_block_generic;
    phy.ops.commit = pelk_phy_sw_reset_generic;
    phy.ops.reset = pelk_phy_hw_reset_generic;
    phy.ops.get_cfg_done = pelk_get_cfg_done_q340lan;
    phy.ops.set_d3_lplu_state = pelk_set_d3_lplu_state_generic;
    phy.ops.force_speed_duplex = pelk_phy_force_speed_duplex_q340lan;
    phy.ops.get_cable_length = pelk_get_cable_length_q340lan;
    phy.ops.cfg_on_link_up = pelk_cfg_on_link_up_q340lan;
    phy.ops.power_up = pelk_power_up_phy_copper;
    phy.ops.power_down = pelk_power_down_phy_copper_q340lan;
    // Done last, after the register access functions are in place. An identifier other than the
    // expected one yields PELK_ERR_PHY even if the read itself failed with a different code.
    const int32_t ret_val = pelk_get_phy_id(hw);
    if (phy.id != Q340LAN_PHY_ID) return PELK_ERR_PHY;
    return ret_val;
}

// ---- Resources ---------------------------------------------------------------------------

int32_t pelk_acquire_swfw_sync_q340lan(pelk_hw* hw, uint16_t mask) {
    PELK_DEBUG_FUNC();
    return pelk_take_swfw_sync(hw, mask, kQ340SwFwSyncAttempts, __func__);
}

// A release that never gets the hardware semaphore gives up after 200 tries
// 5 ms apart instead of spinning forever; the resource then stays taken.
void pelk_release_swfw_sync_q340lan(pelk_hw* hw, uint16_t mask) {
    PELK_DEBUG_FUNC();
    for (uint32_t i = 0; i < kReleaseAttempts; ++i) {
        if (pelk_get_hw_semaphore_generic(hw) == PELK_SUCCESS) {
            // SW_FW_SYNC is shared by software and firmware, so this read-modify-write is done
            // with the hardware semaphore held. Otherwise a bit that someone else changed between
            // the read and the write would be lost.
            pelk_write_reg(hw, PELK_SW_FW_SYNC, pelk_read_reg(hw, PELK_SW_FW_SYNC) & ~static_cast<uint32_t>(mask));
            pelk_put_hw_semaphore_generic(hw);
            return;
        }
        pelk_msec_delay(5);
    }
    pelk_hw_dbg("%s: Could not release resource 0x%x: hardware semaphore not obtained.\n", __func__,
                static_cast<unsigned>(mask));
}

int32_t pelk_acquire_phy_q340lan(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    return pelk_acquire_swfw_sync_q340lan(hw, PhyMask(hw));
}

void pelk_release_phy_q340lan(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_release_swfw_sync_q340lan(hw, PhyMask(hw));
}

// Two locks in a fixed order: the SW_FW_SYNC bit first, then the generic NVM acquire. If the
// second fails the first is given back, so an error return leaves the caller with nothing to
// release.
int32_t pelk_acquire_nvm_q340lan(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    int32_t ret_val = pelk_acquire_swfw_sync_q340lan(hw, SWFW_EEP_SM);
    if (ret_val != PELK_SUCCESS) return ret_val;
    ret_val = pelk_acquire_nvm_generic(hw);
    if (ret_val != PELK_SUCCESS) pelk_release_swfw_sync_q340lan(hw, SWFW_EEP_SM);
    return ret_val;
}

void pelk_release_nvm_q340lan(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    // Reverse order of the acquire: the generic NVM access ends before the SW_FW_SYNC bit lets the
    // next owner in.
    pelk_release_nvm_generic(hw);
    pelk_release_swfw_sync_q340lan(hw, SWFW_EEP_SM);
}

int32_t pelk_acquire_mac_csr_q340lan(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    return pelk_acquire_swfw_sync_q340lan(hw, SWFW_CSR_SM);
}

void pelk_release_mac_csr_q340lan(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_release_swfw_sync_q340lan(hw, SWFW_CSR_SM);
}

// ---- Interconnect and PHY registers --------------------------------------------------------

int32_t pelk_write_dstl_reg_q340lan(pelk_hw* hw, uint32_t offset, uint16_t data) {
    PELK_DEBUG_FUNC();
    const int32_t ret_val = pelk_acquire_mac_csr_q340lan(hw);
    if (ret_val != PELK_SUCCESS) return ret_val;
    // Only the low five bits of offset survive the mask, so callers may pass longer numbers:
    // 0x0684 addresses register 4 and 0x0689 register 9. The data goes in the low 16 bits, and
    // with the read bit clear the write is a store.
    pelk_write_reg(hw, PELK_DSTL_CTRL, ((offset << 16) & 0x001F0000) | data);
    // Pushes the posted write out to the device, so that the two-microsecond wait starts from its
    // arrival and not from when the CPU issued it.
    pelk_write_flush(hw);
    pelk_usec_delay(2);
    pelk_release_mac_csr_q340lan(hw);
    return PELK_SUCCESS;
}

int32_t pelk_read_dstl_reg_q340lan(pelk_hw* hw, uint32_t offset, uint16_t* data) {
    PELK_DEBUG_FUNC();
    const int32_t ret_val = pelk_acquire_mac_csr_q340lan(hw);
    if (ret_val != PELK_SUCCESS) return ret_val;
    // A read takes two steps: this write names the register with the read bit set, and after the
    // delay the result is picked up from the low 16 bits of the same control register. The CSR
    // resource stays held across both, since another access in between would replace the result.
    pelk_write_reg(hw, PELK_DSTL_CTRL, ((offset & 0x1F) << 16) | PELK_DSTL_READ);
    pelk_write_flush(hw);
    pelk_usec_delay(2);
    *data = static_cast<uint16_t>(pelk_read_reg(hw, PELK_DSTL_CTRL) & 0xFFFF);
    pelk_release_mac_csr_q340lan(hw);
    return PELK_SUCCESS;
}

int32_t pelk_read_phy_reg_ggq332_q340lan(pelk_hw* hw, uint32_t offset, uint16_t* data) {
    PELK_DEBUG_FUNC();
    return AccessGgq332(hw, offset, data, true);
}

int32_t pelk_write_phy_reg_ggq332_q340lan(pelk_hw* hw, uint32_t offset, uint16_t data) {
    PELK_DEBUG_FUNC();
    // The address of the by-value parameter is passed so that reads and writes can share one
    // helper; on a write the helper only reads through it.
    return AccessGgq332(hw, offset, &data, false);
}

// ---- Reset and initialisation ---------------------------------------------------------------

int32_t pelk_reset_hw_q340lan(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    if (pelk_disable_pcie_master_generic(hw) != PELK_SUCCESS) {
        pelk_hw_dbg("%s: PCI-E Master disable polling has failed.\n", __func__);
    }
    pelk_quiesce_mac(hw, __func__);
    const uint32_t ctrl = pelk_read_reg(hw, PELK_CTRL);
    // The PHY resource is held across the reset write so that firmware is not in the middle of a
    // PHY access when the MAC goes down.
    int32_t ret_val = pelk_acquire_phy_q340lan(hw);
    if (ret_val != PELK_SUCCESS) return ret_val;
    pelk_hw_dbg("%s: Issuing a global reset to MAC\n", __func__);
    pelk_write_reg(hw, PELK_CTRL, ctrl | pelk_older::PELK_CTRL_RST);
    pelk_release_phy_q340lan(hw);
    DisableFarEndLoopback(hw, __func__);
    ret_val = pelk_get_auto_rd_done_generic(hw);
    if (ret_val != PELK_SUCCESS) return ret_val;
    // Goes after the reset, which would undo an earlier mask. The ICR value is thrown away: the
    // read is made for its effect on the device.
    pelk_write_reg(hw, PELK_IMC, 0xFFFFFFFF);
    (void)pelk_read_reg(hw, pelk_older::PELK_ICR);
    return pelk_check_alt_mac_addr_generic(hw);
}

void pelk_initialize_hw_bits_q340lan(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    UpdateRegister(hw, pelk_older::PELK_TXDCTL0, 0, 0x00400000);
    UpdateRegister(hw, PELK_TXDCTL1, 0, 0x00400000);
    // The mask is 0x78000000 for copper. On the SerDes device bit 20 is cleared as well, giving
    // 0x78100000.
    uint32_t clear = 0x78000000;  // bits 27-30
    if (hw->phy.media_type != pelk_media_type_copper) clear |= 0x00100000;
    UpdateRegister(hw, PELK_TARC0, clear, 0);
    const uint32_t tarc1 = pelk_read_reg(hw, PELK_TARC1);
    const bool multiple_requests = (pelk_read_reg(hw, PELK_TCTL) & 0x10000000) != 0;
    // Bit 28 of TARC1 is kept the inverse of bit 28 of TCTL: set when the TCTL bit is clear,
    // cleared when it is set. Code that changes that TCTL bit later has to update TARC1 too.
    pelk_write_reg(hw, PELK_TARC1, multiple_requests ? (tarc1 & ~0x10000000u) : (tarc1 | 0x10000000u));
    UpdateRegister(hw, PELK_RFCTL, 0, 0x00030000);
}

int32_t pelk_init_hw_q340lan(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_initialize_hw_bits_q340lan(hw);
    // An LED failure is only logged, since the port can work without it. Link setup below is
    // treated differently: its error ends the initialisation.
    if (hw->mac.ops.id_led_init(hw) != PELK_SUCCESS) pelk_hw_dbg("%s: Error initializing identification LED\n", __func__);
    pelk_hw_dbg("%s: Initializing the IEEE VLAN\n", __func__);
    hw->mac.ops.clear_vfta(hw);
    pelk_init_rx_addrs_generic(hw, hw->mac.rar_entry_count);
    pelk_hw_dbg("%s: Zeroing the MTA\n", __func__);
    for (uint32_t i = 0; i < hw->mac.mta_reg_count; ++i) pelk_write_reg_array(hw, PELK_MTA, i, 0);
    int32_t ret_val = hw->mac.ops.setup_link(hw);
    if (ret_val != PELK_SUCCESS) return ret_val;
    DisableFarEndLoopback(hw, __func__);
    for (uint32_t offset : {pelk_older::PELK_TXDCTL0, PELK_TXDCTL1}) {
        // The AND clears bits 16-22 and bit 24, and the OR then sets bits 16, 22 and 24. Bits
        // 16-22 thus read 0x41 whatever was there before, while bit 23 and the bits outside this
        // range keep their values.
        pelk_write_reg(hw, offset, (pelk_read_reg(hw, offset) & 0xFE80FFFF) | 0x01410000);
    }
    UpdateRegister(hw, PELK_TCTL, 0, 0x01000000);
    // Replaces the ten-bit field in bits 10-19: 0x00010000 shifted down by 10 is 64.
    UpdateRegister(hw, PELK_TCTL_EXT, 0x000FFC00, 0x00010000);
    // Same gap as the 1000 Mb/s case; pelk_cfg_on_link_up_q340lan changes it to 9 if the link
    // comes up slower.
    UpdateRegister(hw, PELK_TIPG, 0x3FF, 8);
    UpdateRegister(hw, PELK_5F04, 0x00100000, 0);
    // The MDI workaround stays on unless the interconnect says the PHY keeps
    // its page selects.
    hw->family.q340lan.mdic_workaround = true;
    uint16_t reg31 = 0;
    ret_val = pelk_read_dstl_reg_q340lan(hw, 31, &reg31);
    // Tests bits 2 and 3 for the pattern 01: 0x0004 switches the workaround off, while 0x0000,
    // 0x0008 and 0x000C leave it on. A failed read also leaves it on, the slower but more careful
    // setting, and its error becomes the return value once the counters have been cleared.
    if (ret_val == PELK_SUCCESS && ((reg31 >> 2) & 0x3) == 0x1) hw->family.q340lan.mdic_workaround = false;
    pelk_clear_hw_cntrs_q340lan(hw);
    return ret_val;
}

void pelk_clear_hw_cntrs_q340lan(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_clear_hw_cntrs_base_generic(hw);
    pelk_clear_family_counters(hw, 30);
}

// ---- Link ----------------------------------------------------------------------------------

int32_t pelk_setup_copper_link_q340lan(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    UpdateRegister(hw, PELK_CTRL, pelk_older::PELK_CTRL_FRCSPD | pelk_older::PELK_CTRL_FRCDPX, PELK_CTRL_SLU);
    int32_t ret_val = pelk_write_dstl_reg_q340lan(hw, 0x0684, 0xFFFF);
    if (ret_val == PELK_SUCCESS) ret_val = UpdateDstl(hw, 0x0689, 0x003F);
    if (ret_val == PELK_SUCCESS) ret_val = UpdateDstl(hw, 2, 0x0010);
    if (ret_val == PELK_SUCCESS) ret_val = pelk_copper_link_setup_ggq332_q340lan(hw);
    if (ret_val != PELK_SUCCESS) return ret_val;
    return pelk_setup_copper_link_generic(hw);
}

int32_t pelk_copper_link_setup_ggq332_q340lan(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_phy_info& phy = hw->phy;
    int32_t ret_val = PELK_SUCCESS;
    // With reset_disable set, the crossover and polarity settings stay as they are, because they
    // are followed by a PHY reset through commit. The interconnect and in-band steps after this
    // block run in both cases.
    if (!phy.reset_disable) {
        ret_val = UpdatePhy(hw, GGQ332_MAC_CONTROL, 0, 0x0017);
        if (ret_val != PELK_SUCCESS) return ret_val;
        uint16_t pscr = 0;
        ret_val = phy.ops.read_reg(hw, GGQ332_PSCR, &pscr);
        if (ret_val != PELK_SUCCESS) return ret_val;
        // Example: an old value of 0x0060 with mdix 2 is first cleared to 0 and then becomes
        // 0x0020. Without the clear it would stay at 0x0060, the automatic choice.
        pscr &= ~GGQ332_PSCR_CROSSOVER;
        if (phy.mdix == 2) {
            pscr |= GGQ332_PSCR_MDIX;
        } else if (phy.mdix != 1) {
            pscr |= GGQ332_PSCR_CROSSOVER;
        }
        pscr = phy.disable_polarity_correction ? static_cast<uint16_t>(pscr | GGQ332_PSCR_POLARITY_OFF)
                                               : static_cast<uint16_t>(pscr & ~GGQ332_PSCR_POLARITY_OFF);
        ret_val = phy.ops.write_reg(hw, GGQ332_PSCR, pscr);
        if (ret_val != PELK_SUCCESS) return ret_val;
        ret_val = phy.ops.commit(hw);
        if (ret_val != PELK_SUCCESS) {
            pelk_hw_dbg("%s: Error Resetting the PHY\n", __func__);
            return ret_val;
        }
    }
    ret_val = pelk_write_dstl_reg_q340lan(hw, 0, 0x0808);
    if (ret_val == PELK_SUCCESS) ret_val = UpdateDstl(hw, 31, 0x2000);
    if (ret_val == PELK_SUCCESS) ret_val = UpdatePhy(hw, GGQ332_REG26, 0x2000, 0);
    if (ret_val != PELK_SUCCESS) return ret_val;
    UpdateRegister(hw, PELK_CTRL_EXT, PELK_CTRL_EXT_LINK_MODE, 0);
    uint16_t power = 0;
    ret_val = phy.ops.read_reg(hw, GGQ332_POWER_MANAGEMENT, &power);
    if (ret_val != PELK_SUCCESS) return ret_val;
    // In manageability mode firmware may be using the PHY, so the power management and in-band
    // registers are left as found. The KMRN mode bit below is set either way.
    if (!hw->mac.ops.check_mng_mode(hw)) {
        ret_val = phy.ops.write_reg(hw, GGQ332_POWER_MANAGEMENT, static_cast<uint16_t>(power | 0x0001));
        if (ret_val == PELK_SUCCESS) ret_val = UpdatePhy(hw, GGQ332_INBAND_CONTROL, kInbandHalfDuplex, 0);
        if (ret_val != PELK_SUCCESS) return ret_val;
    }
    return UpdatePhy(hw, GGQ332_KMRN_MODE, 0, 0x0010);
}

int32_t pelk_cfg_on_link_up_q340lan(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    if (hw->phy.media_type != pelk_media_type_copper) return PELK_SUCCESS;
    uint16_t speed = 0;
    uint16_t duplex = 0;
    const int32_t ret_val = pelk_get_speed_and_duplex_copper_generic(hw, &speed, &duplex);
    if (ret_val != PELK_SUCCESS) return ret_val;
    // Anything other than 1000 takes the 10/100 path. Duplex is passed only there, since the 1000
    // path always configures full duplex.
    return speed == 1000 ? pelk_cfg_dstl_1000_q340lan(hw) : pelk_cfg_dstl_10_100_q340lan(hw, duplex);
}

int32_t pelk_cfg_dstl_1000_q340lan(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    return ConfigureInterconnect(hw, 0x0000, 8, false);
}

int32_t pelk_cfg_dstl_10_100_q340lan(pelk_hw* hw, uint16_t duplex) {
    PELK_DEBUG_FUNC();
    // Here a duplex value of 1 means half duplex; any other value clears the half-duplex bit.
    return ConfigureInterconnect(hw, 0x0004, 9, duplex == 1);
}

int32_t pelk_phy_force_speed_duplex_q340lan(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_phy_info& phy = hw->phy;
    if (phy.ops.read_reg == nullptr) return PELK_SUCCESS;
    uint16_t pscr = 0;
    int32_t ret_val = phy.ops.read_reg(hw, GGQ332_PSCR, &pscr);
    if (ret_val != PELK_SUCCESS) return ret_val;
    // Clearing both crossover bits selects the same manual setting as mdix 1, because automatic
    // crossover is not used with a forced speed.
    pscr &= ~GGQ332_PSCR_CROSSOVER;
    ret_val = phy.ops.write_reg(hw, GGQ332_PSCR, pscr);
    if (ret_val != PELK_SUCCESS) return ret_val;
    pelk_hw_dbg("%s: GGQ332 PSCR: %X\n", __func__, static_cast<unsigned>(pscr));
    uint16_t control = 0;
    ret_val = phy.ops.read_reg(hw, PHY_CONTROL, &control);
    if (ret_val != PELK_SUCCESS) return ret_val;
    pelk_phy_force_speed_duplex_setup(hw, &control);
    // Bit 15 is the reset bit of the standard MII control register, so the forced settings are
    // written and the PHY reset in one access.
    ret_val = phy.ops.write_reg(hw, PHY_CONTROL, static_cast<uint16_t>(control | 0x8000));
    if (ret_val != PELK_SUCCESS) return ret_val;
    pelk_usec_delay(1);
    if (phy.autoneg_wait_to_complete) {
        pelk_hw_dbg("%s: Waiting for forced speed/duplex link on GGQ332 phy.\n", __func__);
        bool link = false;
        ret_val = pelk_phy_has_link_generic(hw, 20, 100000, &link);
        if (ret_val != PELK_SUCCESS) return ret_val;
        // Without link after the first wait, the DSP is reset and the link gets a second chance.
        // The outcome of the second wait is not tested, so a port with no cable still returns
        // success; only register errors are passed on.
        if (!link) {
            ret_val = pelk_phy_reset_dsp_generic(hw);
            if (ret_val != PELK_SUCCESS) return ret_val;
        }
        ret_val = pelk_phy_has_link_generic(hw, 20, 100000, &link);
        if (ret_val != PELK_SUCCESS) return ret_val;
    }
    uint16_t mac_control = 0;
    ret_val = phy.ops.read_reg(hw, GGQ332_MAC_CONTROL, &mac_control);
    if (ret_val != PELK_SUCCESS) return ret_val;
    // Rebuilds the low three bits after the PHY reset above: 4 if either of the two low bits of
    // forced_speed_duplex is set, otherwise 5. Bit 4 is set in both cases, so 0x0017 becomes
    // 0x0014 or 0x0015.
    mac_control &= ~0x0007;
    mac_control |= (hw->mac.forced_speed_duplex & 0x03) != 0 ? 4 : 5;
    mac_control |= 0x0010;
    return phy.ops.write_reg(hw, GGQ332_MAC_CONTROL, mac_control);
}

int32_t pelk_get_cable_length_q340lan(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_phy_info& phy = hw->phy;
    if (phy.ops.read_reg == nullptr) return PELK_SUCCESS;
    uint16_t value = 0;
    const int32_t ret_val = phy.ops.read_reg(hw, GGQ332_CABLE_LENGTH, &value);
    if (ret_val != PELK_SUCCESS) return ret_val;
    const uint16_t code = value & 0x7;
    // Codes 6 and 7 would index past the end of the table through code + 5, so they are refused
    // and the stored lengths keep their old values.
    if (code > 5) return PELK_ERR_PHY;
    phy.min_cable_length = pelk_ggq332_cable_length_table[code];
    phy.max_cable_length = pelk_ggq332_cable_length_table[code + 5];
    // Midpoint of the range: code 1 gives bounds 60 and 115, so (60 + 115) / 2 = 87 after integer
    // division.
    phy.cable_length = static_cast<uint16_t>((phy.min_cable_length + phy.max_cable_length) / 2);
    return PELK_SUCCESS;
}

int32_t pelk_get_cfg_done_q340lan(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    const uint32_t mask = hw->bus.func == 1 ? PELK_CFG_DONE_PORT_1 : PELK_NVM_CFG_DONE_PORT_0;
    // Polls up to 100 times, 1 ms apart, for the done bit of this port. A timeout is returned as
    // PELK_ERR_AUTO_READ, leaving the decision to the caller.
    for (int i = 0; i < 100; ++i) {
        if ((pelk_read_reg(hw, PELK_MNG_NVM_CONTROL) & mask) != 0) return PELK_SUCCESS;
        pelk_msec_delay(1);
    }
    pelk_hw_dbg("%s: MNG configuration cycle has not completed.\n", __func__);
    return PELK_ERR_AUTO_READ;
}

int32_t pelk_get_link_up_info_q340lan(pelk_hw* hw, uint16_t* speed, uint16_t* duplex) {
    PELK_DEBUG_FUNC();
    if (hw->phy.media_type != pelk_media_type_copper) {
        return pelk_get_speed_and_duplex_fiber_serdes_generic(hw, speed, duplex);
    }
    // On copper, reading the link state also reconfigures the interconnect for the speed found, so
    // this is not a pure query. The status returned is that of the speed read; the result of the
    // reconfiguration is dropped.
    const int32_t ret_val = pelk_get_speed_and_duplex_copper_generic(hw, speed, duplex);
    (void)hw->phy.ops.cfg_on_link_up(hw);
    return ret_val;
}

void pelk_power_down_phy_copper_q340lan(pelk_hw* hw) {
    // The PHY stays powered while manageability mode is active or a PHY reset is blocked, since
    // firmware may still depend on it.
    if (!hw->mac.ops.check_mng_mode(hw) && hw->phy.ops.check_reset_block(hw) == 0) {
        pelk_power_down_phy_copper(hw);
    }
}

int32_t pelk_read_mac_addr_q340lan(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    // The alternate address check has to come first, and its failure means the address is not read
    // at all.
    const int32_t ret_val = pelk_check_alt_mac_addr_generic(hw);
    if (ret_val != PELK_SUCCESS) return ret_val;
    return pelk_read_mac_addr_generic(hw);
}

// ---- NVM -------------------------------------------------------------------------------------

int32_t pelk_write_nvm_q340lan(pelk_hw* hw, uint16_t offset, uint16_t words, uint16_t* data) {
    PELK_DEBUG_FUNC();
    // Works on the caller's buffer in place, so after a write the array may differ from what was
    // passed in.
    pelk_validate_nvm_bits_q340lan(hw, offset, words, data);
    return pelk_write_nvm_spi(hw, offset, words, data);
}

// Word 0x19 keeps bit 12 set and word 0x1B bits 6-9 clear, whatever the
// caller wrote.
void pelk_validate_nvm_bits_q340lan(pelk_hw*, uint16_t offset, uint16_t words, uint16_t* data) {
    PELK_DEBUG_FUNC();
    if (data == nullptr) return;
    for (uint32_t i = 0; i < words; ++i) {
        // Computed in 32 bits, so a range running past 0xFFFF does not wrap round to low word
        // numbers. Example: offset 0x18 with four words puts word 0x19 in data[1] and word 0x1B in
        // data[3].
        const uint32_t word = offset + i;
        if (word == 0x19) data[i] |= 0x1000;
        if (word == 0x1B) data[i] &= 0xFC3F;
    }
}

}  // extern "C"
