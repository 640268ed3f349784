// The integrated-LAN MACs (types 19-27): set-up of the operation tables, the
// software flag they share with the management firmware, MAC and PHY reset,
// hardware initialisation, link set-up and the link check.
//
// The PHY sits behind the chipset's MAC-PHY interconnect and the firmware may
// own it: every PHY access sequence runs under the software flag (EXTCNF_CTRL
// bit 5), and a global reset drops that flag.
#include <initializer_list>

#include "pelk_common.h"
#include "pelk_mac.h"
#include "pelk_nvm.h"
#include "pelk_osdep.h"
#include "pelk_parts_sov8lan.h"
#include "pelk_phy.h"
#include "pelk_sov8lan_regs.h"
#include "pelk_type.h"

namespace {

// Both limits count reads one millisecond apart: about 100 ms for the flag to become free, then
// about one second for the driver's own claim to read back.
constexpr uint32_t kSwflagFreeReads = 100;
constexpr uint32_t kSwflagSetReads = 1000;
// A blocked PHY reset is polled 31 times with 10 ms after each read, so one check can take about
// 310 ms.
constexpr uint32_t kResetBlockReads = 31;
constexpr uint32_t kResetBlockWaitMs = 10;
// With 100 microseconds between reads this allows about 150 ms.
constexpr uint32_t kLanInitReads = 1500;
constexpr uint32_t kPhyIdTries = 100;
constexpr uint32_t kToggleBitPolls = 21;

// Family tests compare enum values, so the order of the MAC types matters: a new type has to be
// placed where every >= and <= test in this code gives the right answer for it.
bool HubType(const pelk_hw* hw) { return hw->mac.type >= pelk_hoblan; }
bool LateHub(const pelk_hw* hw) { return hw->mac.type >= pelk_hob_hbx; }
bool FirmwareValid(pelk_hw* hw) {
    using namespace sov8lan_regs;
    return (pelk_read_reg(hw, kFwsm) & kFwsmFwValid) != 0;
}

// Bits outside the mask are written back as read. The read and the write are separate accesses, so
// nothing else may change the register in between.
void ClearBits(pelk_hw* hw, uint32_t offset, uint32_t bits) {
    pelk_write_reg(hw, offset, pelk_read_reg(hw, offset) & ~bits);
}
void SetBits(pelk_hw* hw, uint32_t offset, uint32_t bits) { pelk_write_reg(hw, offset, pelk_read_reg(hw, offset) | bits); }

// Read-modify-write of a PHY register through the unlocked operations.
using pelk_shared::UpdatePhy;

// The same for a caller that holds the PHY.
int32_t UpdatePhyLocked(pelk_hw* hw, uint32_t offset, uint16_t clear, uint16_t set) {
    // The clear mask is applied before the set mask, so a bit named in both ends up set. A failed
    // read returns early and leaves the register unwritten.
    uint16_t value = 0;
    int32_t ret_val = hw->phy.ops.read_reg_locked(hw, offset, &value);
    if (ret_val != PELK_SUCCESS) return ret_val;
    return hw->phy.ops.write_reg_locked(hw, offset, static_cast<uint16_t>((value & ~clear) | set));
}

// PCI configuration offset 0 holds the vendor ID. pelk_reset_hw_sov8lan calls this on both sides
// of the global reset, so the register holds the word again afterwards.
void WriteConfigWordTo0C(pelk_hw* hw) {
    using namespace sov8lan_regs;
    uint16_t word = 0;
    pelk_read_pci_cfg16(hw, 0, &word);
    pelk_write_reg(hw, kStrap, word);
}

}  // namespace

extern "C" {

// Claims the flag in two phases: wait until it reads clear, then set it and read back until the
// bit sticks. The flag does not nest: a caller that already holds it waits out the first phase and
// gets PELK_ERR_SETUP. Code that holds the flag therefore uses the _locked accessors, and every
// success needs one release.
int32_t pelk_acquire_swflag_sov8lan(pelk_hw* hw) {
    using namespace sov8lan_regs;
    PELK_DEBUG_FUNC();
    VekMaskedDebugPrint(PELK_DEBUG_SHARED, "Shared code requesting mutex acquire, we ignore");
    int32_t ret_val = PELK_SUCCESS;
    uint32_t extcnf = 0;
    uint32_t reads = 0;
    for (; reads < kSwflagFreeReads; ++reads) {
        extcnf = pelk_read_reg(hw, kExtcnfCtrl);
        if ((extcnf & kExtcnfSwflag) == 0) break;
        pelk_msec_delay(1);
    }
    // The count reaches the limit only when no read found the flag clear, since the break leaves
    // it lower.
    if (reads == kSwflagFreeReads) {
        pelk_hw_dbg("%s: SW has already locked the resource.\n", __func__);
        ret_val = PELK_ERR_SETUP;
    } else {
        pelk_write_reg(hw, kExtcnfCtrl, extcnf | kExtcnfSwflag);
        for (reads = 0; reads < kSwflagSetReads; ++reads) {
            extcnf = pelk_read_reg(hw, kExtcnfCtrl);
            if ((extcnf & kExtcnfSwflag) != 0) return PELK_SUCCESS;
            pelk_msec_delay(1);
        }
        pelk_hw_dbg("%s: Failed to acquire the semaphore, FW or HW has it: FWSM=0x%8.8x EXTCNF_CTRL=0x%8.8x)\n",
                    __func__, pelk_read_reg(hw, kFwsm), extcnf);
        // The claim never read back, so the request bit is withdrawn; otherwise a failed acquire
        // could leave the flag set with no holder to release it.
        pelk_write_reg(hw, kExtcnfCtrl, extcnf & ~kExtcnfSwflag);
        ret_val = PELK_ERR_SETUP;
    }
    VekMaskedDebugPrint(PELK_DEBUG_SHARED, "Shared code requesting mutex release, we ignore");
    return ret_val;
}

// Writes only when the flag is still set. A cleared flag is logged and otherwise ignored, so a
// release after the flag was lost does no register write.
void pelk_release_swflag_sov8lan(pelk_hw* hw) {
    using namespace sov8lan_regs;
    PELK_DEBUG_FUNC();
    const uint32_t extcnf = pelk_read_reg(hw, kExtcnfCtrl);
    if ((extcnf & kExtcnfSwflag) != 0) {
        pelk_write_reg(hw, kExtcnfCtrl, extcnf & ~kExtcnfSwflag);
    } else {
        pelk_hw_dbg("%s: Semaphore unexpectedly released by sw/fw/hw\n", __func__);
    }
    VekMaskedDebugPrint(PELK_DEBUG_SHARED, "Shared code requesting mutex release, we ignore");
}

// Waits for the firmware to permit a PHY reset. Callers treat a block differently: link set-up and
// the post-reset steps skip their work and report success, while a required LANPHYPC toggle fails
// with PELK_ERR_PHY.
int32_t pelk_check_reset_block_sov8lan(pelk_hw* hw) {
    using namespace sov8lan_regs;
    PELK_DEBUG_FUNC();
    // The driver's own setting wins and avoids the polling.
    if (hw->phy.reset_disable) return kResetBlocked;
    for (uint32_t i = 0; i < kResetBlockReads; ++i) {
        if ((pelk_read_reg(hw, kFwsm) & kFwsmRspciphy) != 0) return PELK_SUCCESS;
        pelk_msec_delay(kResetBlockWaitMs);
    }
    return kResetBlocked;
}

bool pelk_check_mng_mode_sov8lan(pelk_hw* hw) {
    using namespace sov8lan_regs;
    PELK_DEBUG_FUNC();
    // Bit 15 must be set and bits 1 to 3 must hold exactly 2. For example 0x8004 passes, while
    // 0x800C fails because its field reads 6.
    return (pelk_read_reg(hw, kFwsm) & 0x800E) == 0x8004;
}

bool pelk_check_mng_mode_hoblan(pelk_hw* hw) {
    using namespace sov8lan_regs;
    PELK_DEBUG_FUNC();
    // Only bits 15 and 2 are tested here, so 0x800C, which the older check rejects, counts as
    // management mode.
    return (pelk_read_reg(hw, kFwsm) & 0x8004) == 0x8004;
}

void pelk_power_down_phy_copper_sov8lan(pelk_hw* hw) {
    // The PHY stays powered while management mode is on or a reset is blocked. The mode is tested
    // first because the reset check may poll for some 310 ms.
    if (!hw->mac.ops.check_mng_mode(hw) && hw->phy.ops.check_reset_block(hw) == PELK_SUCCESS) {
        pelk_power_down_phy_copper(hw);
    }
}

// Types before pelk_hob2lan return untouched, so pelk_init_phy_workarounds_hoblan can call this
// for every type. While the gate bit is set the hardware is held off configuring the PHY, so
// whoever closes the gate has to consider when it opens again.
void pelk_gate_hw_phy_config_sov8lan(pelk_hw* hw, bool gate) {
    using namespace sov8lan_regs;
    PELK_DEBUG_FUNC();
    if (hw->mac.type < pelk_hob2lan) return;
    if (gate) {
        SetBits(hw, kExtcnfCtrl, kExtcnfGateConfig);
    } else {
        ClearBits(hw, kExtcnfCtrl, kExtcnfGateConfig);
    }
}

void pelk_toggle_lanphypc_hob_hbx(pelk_hw* hw) {
    using namespace sov8lan_regs;
    PELK_DEBUG_FUNC();
    // Replaces the two-bit field at bits 26 and 27 with the value 2 and keeps the rest of the
    // register.
    pelk_write_reg(hw, kFextnvm3, (pelk_read_reg(hw, kFextnvm3) & 0xF3FFFFFFu) | 0x08000000u);
    const uint32_t ctrl = pelk_read_reg(hw, PELK_CTRL);
    // The override is set with the other LANPHYPC bits clear, held for 1 ms, then removed. Both
    // writes start from the same saved CTRL value, so the other bits come out as they went in. The
    // flushes push each write to the device before the delay starts; without them the pulse could
    // be shorter.
    pelk_write_reg(hw, PELK_CTRL, (ctrl & ~kCtrlLanphypcBits) | kCtrlLanphypcOverride);
    pelk_write_flush(hw);
    pelk_msec_delay(1);
    pelk_write_reg(hw, PELK_CTRL, ctrl & ~kCtrlLanphypcBits);
    pelk_write_flush(hw);
    // Older types give no completion bit to poll here, so they get a fixed 50 ms.
    if (!LateHub(hw)) {
        pelk_msec_delay(50);
        return;
    }
    // Polls up to 21 times at 5 ms, about 105 ms, and then waits 30 ms in either case. A timeout
    // is not reported; the caller finds out by probing the PHY again.
    for (uint32_t i = 0; i < kToggleBitPolls; ++i) {
        pelk_msec_delay(5);
        if ((pelk_read_reg(hw, PELK_CTRL_EXT) & kCtrlExtLpcd) != 0) break;
    }
    pelk_msec_delay(30);
}

// Whether the PHY answers; the caller holds the software flag.
bool pelk_check_phy_reachable_hoblan(pelk_hw* hw) {
    using namespace sov8lan_regs;
    uint16_t id1 = 0;
    uint16_t id2 = 0;
    int32_t ret_val = PELK_SUCCESS;
    bool read_ok = false;
    for (uint32_t retry = 0; retry < 2 && !read_ok; ++retry) {
        ret_val = hw->phy.ops.read_reg_locked(hw, 2, &id1);
        // A register that reads all ones means that nothing answered, even when the access itself
        // reported success.
        if (ret_val != PELK_SUCCESS || id1 == 0xFFFF) continue;
        ret_val = hw->phy.ops.read_reg_locked(hw, 3, &id2);
        if (ret_val != PELK_SUCCESS || id2 == 0xFFFF) continue;
        read_ok = true;
    }
    bool reachable = false;
    if (read_ok) {
        // The low four bits are the revision and are kept out of the ID. For example 0x1234 and
        // 0x5678 give ID 0x12345670 and revision 8.
        const uint32_t id = static_cast<uint32_t>(id1) << 16 | (id2 & 0xFFF0u);
        if (hw->phy.id == 0 && id != 0) {
            hw->phy.id = id;
            hw->phy.revision = id2 & 0xF;
            reachable = true;
        } else if (hw->phy.id != 0 && hw->phy.id == id) {
            reachable = true;
        }
    }
    if (!reachable) {
        if (!LateHub(hw)) {
            // The slow-mode retry runs without the flag, which is then taken again because the
            // caller expects to hold it on return. A failed second acquire counts as unreachable,
            // even if the ID was read.
            hw->phy.ops.release(hw);
            ret_val = pelk_set_mdio_slow_mode_wq(hw);
            if (ret_val == PELK_SUCCESS) ret_val = pelk_get_phy_id(hw);
            const int32_t acquired = hw->phy.ops.acquire(hw);
            return ret_val == PELK_SUCCESS && acquired == PELK_SUCCESS;
        }
        reachable = ret_val == PELK_SUCCESS;
    }
    // Without valid firmware the driver itself ends SMBus mode on both sides, first in the PHY
    // register and then in the MAC.
    if (reachable && LateHub(hw) && !FirmwareValid(hw)) {
        (void)UpdatePhyLocked(hw, kPhyCvSmbusCtrl, 0x0001, 0);
        ClearBits(hw, PELK_CTRL_EXT, kCtrlExtForceSmbus);
    }
    return reachable;
}

// Brings the PHY to a state where it answers, then resets it. It closes the configuration gate,
// probes under the software flag, toggles LANPHYPC if the probes fail, and drops the flag before
// the reset. pelk_init_phy_params_hoblan clears phy.id beforehand, so the probes here can fill it
// in.
int32_t pelk_init_phy_workarounds_hoblan(pelk_hw* hw) {
    using namespace sov8lan_regs;
    PELK_DEBUG_FUNC();
    // Firmware validity is sampled once, so all later decisions in this function agree with each
    // other.
    const uint32_t fwsm = pelk_read_reg(hw, kFwsm);
    const bool fw_valid = (fwsm & kFwsmFwValid) != 0;
    pelk_gate_hw_phy_config_sov8lan(hw, true);
    int32_t ret_val = hw->phy.ops.acquire(hw);
    if (ret_val != PELK_SUCCESS) {
        pelk_hw_dbg("%s: Failed to initialize PHY flow\n", __func__);
    } else {
        bool toggle = false;
        bool test_firmware = false;
        // Later types escalate: probe, force SMBus and wait 50 ms, probe again through the
        // fall-through, then ask for a toggle. pelk_hob2lan enters at the second probe.
        // pelk_hoblan does not probe and asks for the toggle directly.
        switch (hw->mac.type) {
            case pelk_hob_hbx:
            case pelk_hob_hby:
            case pelk_hob_gen5:
            case pelk_hob_gen6:
                if (pelk_check_phy_reachable_hoblan(hw)) break;
                SetBits(hw, PELK_CTRL_EXT, kCtrlExtForceSmbus);
                pelk_msec_delay(50);
                [[fallthrough]];
            case pelk_hob2lan:
                if (pelk_check_phy_reachable_hoblan(hw)) break;
                toggle = true;
                break;
            case pelk_hoblan:
                toggle = true;
                test_firmware = true;
                break;
            default:
                break;
        }
        // Valid firmware cancels the toggle only for pelk_hoblan. An unreachable PHY on the other
        // types is toggled whether or not the firmware is valid.
        if (toggle && !(test_firmware && fw_valid)) {
            if (hw->phy.ops.check_reset_block(hw) != PELK_SUCCESS) {
                pelk_hw_dbg("%s: Required LANPHYPC toggle blocked by QE\n", __func__);
                ret_val = PELK_ERR_PHY;
            } else {
                pelk_toggle_lanphypc_hob_hbx(hw);
                // SMBus may still be forced from the steps above, so a first failed probe clears
                // that and tries once more. Only the second failure is an error.
                if (LateHub(hw) && !pelk_check_phy_reachable_hoblan(hw)) {
                    ClearBits(hw, PELK_CTRL_EXT, kCtrlExtForceSmbus);
                    if (!pelk_check_phy_reachable_hoblan(hw)) ret_val = PELK_ERR_PHY;
                }
            }
        }
        // With no valid firmware, bit 12 of the power register is cleared if it is set. This is
        // best effort: a failed access does not change the result.
        if (LateHub(hw) && !fw_valid) {
            pelk_msec_delay(1);
            uint16_t value = 0;
            if (hw->phy.ops.read_reg_locked(hw, kPhyPowerCtrl, &value) == PELK_SUCCESS && (value & 0x1000) != 0) {
                (void)hw->phy.ops.write_reg_locked(hw, kPhyPowerCtrl, static_cast<uint16_t>(value & ~0x1000));
            }
        }
        hw->phy.ops.release(hw);
        if (ret_val == PELK_SUCCESS) {
            // A blocked reset is not an error at this point, since the PHY already answers. A
            // block that is still in force after a completed reset is returned to the caller.
            if (hw->phy.ops.check_reset_block(hw) == PELK_SUCCESS) {
                ret_val = pelk_phy_hw_reset_generic(hw);
                if (ret_val == PELK_SUCCESS) ret_val = hw->phy.ops.check_reset_block(hw);
            }
        }
    }
    // This also runs after a failure, because the gate was closed at the top whatever came later.
    // On other types, or with valid firmware, this function leaves it closed.
    if (hw->mac.type == pelk_hob2lan && !fw_valid) {
        pelk_msec_delay(10);
        pelk_gate_hw_phy_config_sov8lan(hw, false);
    }
    return ret_val;
}

// Fills the MAC parameters and operation slots from the MAC type, writing common values first and
// overriding them for later types below. Slots not named here, such as config_collision_dist, keep
// what they held before the call.
int32_t pelk_init_mac_params_sov8lan(pelk_hw* hw) {
    using namespace sov8lan_regs;
    PELK_DEBUG_FUNC();
    pelk_mac_info& mac = hw->mac;
    hw->phy.media_type = pelk_media_type_copper;
    mac.mta_reg_count = 32;
    // This is a starting value: pelk_hob2lan is lowered to 5 and the late types are raised to 12
    // further down, so 7 remains for the types in between.
    mac.rar_entry_count = mac.type == pelk_sov8lan ? 6 : 7;
    mac.adaptive_ifs = true;
    mac.has_fw_mode_reg = true;
    mac.asf_firmware_present = true;
    mac.arc_subsystem_valid = false;

    const bool hub = HubType(hw);
    mac.ops.get_bus_info = pelk_get_bus_info_sov8lan;
    mac.ops.set_lan_id = pelk_set_lan_id_single_port;
    mac.ops.reset_hw = pelk_reset_hw_sov8lan;
    mac.ops.init_hw = pelk_init_hw_sov8lan;
    mac.ops.setup_link = pelk_setup_link_sov8lan;
    mac.ops.setup_physical_interface = LateHub(hw) ? pelk_setup_copper_link_hob_hbx : pelk_setup_copper_link_sov8lan;
    mac.ops.check_for_link = pelk_check_for_copper_link_sov8lan;
    mac.ops.get_link_up_info = pelk_get_link_up_info_sov8lan;
    mac.ops.clear_hw_cntrs = pelk_clear_hw_cntrs_sov8lan;
    mac.ops.update_mc_addr_list =
        mac.type >= pelk_hob2lan ? pelk_update_mc_addr_list_hob2lan : pelk_update_mc_addr_list_generic;
    mac.ops.check_mng_mode = hub ? pelk_check_mng_mode_hoblan : pelk_check_mng_mode_sov8lan;
    mac.ops.id_led_init = hub ? pelk_id_led_init_hoblan : pelk_id_led_init_generic;
    mac.ops.blink_led = pelk_blink_led_generic;
    mac.ops.setup_led = hub ? pelk_setup_led_hoblan : pelk_setup_led_generic;
    mac.ops.cleanup_led = hub ? pelk_cleanup_led_hoblan : pelk_cleanup_led_sov8lan;
    mac.ops.led_on = hub ? pelk_led_on_hoblan : pelk_led_on_sov8lan;
    mac.ops.led_off = hub ? pelk_led_off_hoblan : pelk_led_off_sov8lan;
    if (mac.type == pelk_hob2lan) mac.ops.rar_set = pelk_rar_set_hob2lan;
    if (LateHub(hw)) {
        mac.ops.rar_set = pelk_rar_set_hob_hbx;
        mac.ops.set_obff_timer = pelk_set_obff_timer_hob_hbx;
    }
    if (hub) {
        uint16_t revision = 0;
        pelk_read_pci_cfg16(hw, kPciRevisionOffset, &revision);
        // Up to pelk_hob_hbx only the low four bits count as the revision. A config value of 0x21
        // gives 0x01 there and 0x21 on later types.
        hw->revision_id = static_cast<uint8_t>(mac.type <= pelk_hob_hbx ? revision & 0x0F : revision & 0xFF);
    }
    if (mac.type == pelk_hob2lan) mac.rar_entry_count = 5;
    if (LateHub(hw)) mac.rar_entry_count = 12;

    if (mac.type == pelk_sov8lan) pelk_set_dstl_lock_loss_workaround_sov8lan(hw, true);
    // The flag makes pelk_init_hw_sov8lan skip the identification LED and pelk_reset_hw_sov8lan
    // skip its last register update.
    if (hw->device_id == kDeviceAlt1 || hw->device_id == kDeviceAlt2) mac.alternate_device_id = true;
    return PELK_SUCCESS;
}

namespace {

// Installs what both PHY set-ups share. It has to run before the first PHY access, since the
// accesses that follow depend on the acquire and release slots and the address set here.
void InstallCommonPhyOps(pelk_hw* hw) {
    pelk_phy_operations& ops = hw->phy.ops;
    hw->phy.addr = 1;
    hw->phy.reset_delay_us = 100;
    ops.acquire = pelk_acquire_swflag_sov8lan;
    ops.release = pelk_release_swflag_sov8lan;
    ops.check_reset_block = pelk_check_reset_block_sov8lan;
    ops.get_cfg_done = pelk_get_cfg_done_sov8lan;
    ops.reset = pelk_phy_hw_reset_sov8lan;
    ops.power_up = pelk_power_up_phy_copper;
    ops.power_down = pelk_power_down_phy_copper_sov8lan;
}

}  // namespace

// Finds out which PHY is fitted by trying register accessors until an address scan succeeds, then
// reads the ID and installs the matching operations. An unknown ID ends in PELK_ERR_PHY with the
// common slots already filled.
int32_t pelk_init_phy_params_sov8lan(pelk_hw* hw) {
    using namespace sov8lan_regs;
    PELK_DEBUG_FUNC();
    pelk_phy_info& phy = hw->phy;
    InstallCommonPhyOps(hw);
    phy.ops.get_cable_length = pelk_get_cable_length_nuq_2;
    phy.ops.read_reg = pelk_read_phy_reg_nuq;
    phy.ops.write_reg = pelk_write_phy_reg_nuq;
    phy.ops.set_d0_lplu_state = pelk_set_d0_lplu_state_sov8lan;
    phy.ops.set_d3_lplu_state = pelk_set_d3_lplu_state_sov8lan;

    int32_t ret_val = pelk_scan_phy_address(hw);
    if (ret_val != PELK_SUCCESS) {
        // The second accessor pair stays installed when its scan succeeds, so the ID reads below
        // use the pair that found the PHY.
        phy.ops.read_reg = pelk_read_phy_reg_zk;
        phy.ops.write_reg = pelk_write_phy_reg_zk;
        ret_val = pelk_scan_phy_address(hw);
        if (ret_val != PELK_SUCCESS) {
            pelk_hw_dbg("%s: Cannot determine PHY addr. Erroring out\n", __func__);
            return ret_val;
        }
    }
    // Clearing the ID first makes the loop judge only values read now. It stops at the first ID
    // with a known type, and a failed read ends it at once. After 100 tries without a match the
    // switch below rejects the ID.
    phy.id = 0;
    for (uint32_t i = 0; i < kPhyIdTries && pelk_phy_type_from_id(phy.id) == pelk_phy_undefined; ++i) {
        pelk_msec_delay(1);
        ret_val = pelk_get_phy_id(hw);
        if (ret_val != PELK_SUCCESS) return ret_val;
    }
    switch (phy.id) {
        case kPhyIdNuq3:
            phy.type = pelk_phy_nuq_3;
            phy.autoneg_mask = 0x2F;
            // Only this case sets the locked accessors; the other two PHY types leave those slots
            // as they were.
            phy.ops.read_reg_locked = pelk_read_phy_reg_nuq_locked;
            phy.ops.write_reg_locked = pelk_write_phy_reg_nuq_locked;
            phy.ops.get_info = pelk_get_phy_info_nuq;
            phy.ops.check_polarity = pelk_check_polarity_nuq;
            phy.ops.force_speed_duplex = pelk_phy_force_speed_duplex_nuq;
            return PELK_SUCCESS;
        case kPhyIdJor1:
        case kPhyIdJor2:
        case kPhyIdJor3:
        case kPhyIdJor4:
            phy.type = pelk_phy_jor;
            phy.autoneg_mask = 0x0F;
            phy.ops.get_info = pelk_get_phy_info_jor;
            phy.ops.check_polarity = pelk_check_polarity_jor;
            phy.ops.force_speed_duplex = pelk_phy_force_speed_duplex_jor;
            return PELK_SUCCESS;
        case kPhyIdZk:
            phy.type = pelk_phy_zk;
            phy.autoneg_mask = 0x2F;
            // Set again here because the scan may already have succeeded with the first accessor
            // pair.
            phy.ops.read_reg = pelk_read_phy_reg_zk;
            phy.ops.write_reg = pelk_write_phy_reg_zk;
            phy.ops.commit = pelk_phy_sw_reset_generic;
            phy.ops.get_info = pelk_get_phy_info_m88;
            phy.ops.check_polarity = pelk_check_polarity_m88;
            phy.ops.force_speed_duplex = pelk_phy_force_speed_duplex_m88;
            return PELK_SUCCESS;
        default:
            return PELK_ERR_PHY;
    }
}

// Installs the accessors first, since the bring-up already reads the PHY through them, then
// identifies the PHY and adds the operations for its type. The same LPLU routine serves both the
// D0 and the D3 slot.
int32_t pelk_init_phy_params_hoblan(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_phy_info& phy = hw->phy;
    InstallCommonPhyOps(hw);
    phy.autoneg_mask = 0x2F;
    phy.ops.set_page = pelk_set_page_nuq;
    phy.ops.read_reg = pelk_read_phy_reg_wq;
    phy.ops.read_reg_locked = pelk_read_phy_reg_wq_locked;
    phy.ops.read_reg_page = pelk_read_phy_reg_page_wq;
    phy.ops.write_reg = pelk_write_phy_reg_wq;
    phy.ops.write_reg_locked = pelk_write_phy_reg_wq_locked;
    phy.ops.write_reg_page = pelk_write_phy_reg_page_wq;
    phy.ops.set_d0_lplu_state = pelk_set_lplu_state_hoblan;
    phy.ops.set_d3_lplu_state = pelk_set_lplu_state_hoblan;

    // The reachability probe stores an ID only while this field is zero; a stale value would be
    // compared instead.
    phy.id = 0;
    int32_t ret_val = pelk_init_phy_workarounds_hoblan(hw);
    if (ret_val != PELK_SUCCESS) return ret_val;
    // The bring-up may finish without an ID, for example when pelk_hoblan skips its toggle. That
    // type first tries a plain read, while the others go straight to slow MDIO mode.
    if (phy.id == 0) {
        bool found = false;
        if (hw->mac.type == pelk_hoblan) {
            ret_val = pelk_get_phy_id(hw);
            if (ret_val != PELK_SUCCESS) return ret_val;
            // 0xFFFFFFF0 is what two all-ones registers become once the revision bits are masked
            // off, so it means no answer, just as zero does.
            found = phy.id != 0 && phy.id != 0xFFFFFFF0u;
        }
        if (!found) {
            ret_val = pelk_set_mdio_slow_mode_wq(hw);
            if (ret_val != PELK_SUCCESS) return ret_val;
            ret_val = pelk_get_phy_id(hw);
            if (ret_val != PELK_SUCCESS) return ret_val;
        }
    }
    phy.type = pelk_phy_type_from_id(phy.id);
    switch (phy.type) {
        case pelk_phy_q318:
            phy.ops.check_polarity = pelk_check_polarity_m88;
            phy.ops.force_speed_duplex = pelk_phy_force_speed_duplex_m88;
            phy.ops.get_cable_length = pelk_get_cable_length_m88;
            phy.ops.get_info = pelk_get_phy_info_m88;
            return PELK_SUCCESS;
        case pelk_phy_q317:
        case pelk_phy_q319:
        case pelk_phy_hub_late:
            phy.ops.check_polarity = pelk_check_polarity_q317;
            phy.ops.force_speed_duplex = pelk_phy_force_speed_duplex_q317;
            phy.ops.get_cable_length = pelk_get_cable_length_q317;
            phy.ops.get_info = pelk_get_phy_info_q317;
            phy.ops.commit = pelk_phy_sw_reset_generic;
            return PELK_SUCCESS;
        default:
            return PELK_ERR_PHY;
    }
}

// Only installs the hooks and touches no hardware. The choice of PHY hook depends on hw->mac.type,
// which must be set by now.
void pelk_init_function_pointers_sov8lan(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    hw->mac.ops.init_mac_params = pelk_init_mac_params_sov8lan;
    hw->nvm.ops.init_nvm_params = pelk_init_nvm_params_sov8lan;
    hw->phy.ops.init_phy_params = HubType(hw) ? pelk_init_phy_params_hoblan : pelk_init_phy_params_sov8lan;
}

// A timeout is logged but not returned. The bit is cleared in either case, so that a later wait
// does not take this reset's indication for its own.
void pelk_lan_init_done_sov8lan(pelk_hw* hw) {
    using namespace sov8lan_regs;
    PELK_DEBUG_FUNC();
    uint32_t i = 0;
    for (; i < kLanInitReads; ++i) {
        if ((pelk_read_reg(hw, PELK_STATUS) & kStatusLanInitDone) != 0) break;
        pelk_usec_delay(100);
    }
    if (i == kLanInitReads) pelk_hw_dbg("%s: LAN_INIT_DONE not set, increase timeout\n", __func__);
    ClearBits(hw, PELK_STATUS, kStatusLanInitDone);
}

// Waits until the hardware has loaded its configuration after a reset. Types up to pelk_sov9lan
// signal this through auto-read done, later ones through the LAN-init bit. Timeouts in these waits
// are only logged; the result depends on the NVM check at the end, which early types skip.
int32_t pelk_get_cfg_done_sov8lan(pelk_hw* hw) {
    using namespace sov8lan_regs;
    PELK_DEBUG_FUNC();
    (void)pelk_get_cfg_done_generic(hw);
    const bool early = hw->mac.type <= pelk_sov9lan;
    if (early) {
        if (pelk_get_auto_rd_done_generic(hw) != PELK_SUCCESS) {
            pelk_hw_dbg("%s: Auto Read Done did not complete\n", __func__);
        }
    } else {
        pelk_lan_init_done_sov8lan(hw);
    }
    const uint32_t status = pelk_read_reg(hw, PELK_STATUS);
    if ((status & kStatusPhyResetAsserted) != 0) {
        pelk_write_reg(hw, PELK_STATUS, status & ~kStatusPhyResetAsserted);
    } else {
        pelk_hw_dbg("%s: PHY Reset Asserted not set - needs delay\n", __func__);
    }
    if (early) {
        // An early part without an EEPROM has nothing to load PHY settings from, so the driver
        // runs the script for this PHY type itself.
        if ((pelk_read_reg(hw, PELK_EECD) & kEecPresent) == 0 && hw->phy.type == pelk_phy_nuq_3) {
            (void)pelk_phy_init_script_nuq3(hw);
        }
        return PELK_SUCCESS;
    }
    uint32_t bank = 0;
    // Later types need a valid NVM bank. The error reaches pelk_reset_hw_sov8lan, which then
    // returns before its closing steps.
    if (pelk_valid_nvm_bank_detect_sov8lan(hw, &bank) != PELK_SUCCESS) {
        pelk_hw_dbg("%s: EEPROM not present\n", __func__);
        return PELK_ERR_SETUP;
    }
    return PELK_SUCCESS;
}

// Reapplies what a PHY reset wipes out: the workarounds for the type, the LCD configuration, then
// the OEM bits. Both reset paths end here. A blocked reset returns success with nothing done, so
// success does not prove that the settings were written.
int32_t pelk_post_phy_reset_sov8lan(pelk_hw* hw) {
    using namespace sov8lan_regs;
    PELK_DEBUG_FUNC();
    if (hw->phy.ops.check_reset_block(hw) != PELK_SUCCESS) return PELK_SUCCESS;
    pelk_msec_delay(10);
    int32_t ret_val = PELK_SUCCESS;
    if (hw->mac.type == pelk_hoblan) ret_val = pelk_wq_phy_workarounds_sov8lan(hw);
    if (hw->mac.type == pelk_hob2lan) ret_val = pelk_yx_phy_workarounds_sov8lan(hw);
    if (ret_val != PELK_SUCCESS) return ret_val;
    if (hw->device_id == kDeviceTuning) {
        ret_val = pelk_wq_phy_tuning_workaround_sov8lan(hw);
        if (ret_val != PELK_SUCCESS) return ret_val;
    }
    if (HubType(hw)) (void)UpdatePhy(hw, kPhyHvOemBitsDebug, 0x0010, 0);
    ret_val = pelk_sw_lcd_config_sov8lan(hw);
    if (ret_val != PELK_SUCCESS) return ret_val;
    ret_val = pelk_oem_bits_config_sov8lan(hw, true);
    if (hw->mac.type != pelk_hob2lan) return ret_val;
    // pelk_hob2lan without valid firmware gets its gate opened only now, after the driver's own
    // configuration and a further 10 ms, so that the hardware's configuration does not run into
    // it.
    if (!FirmwareValid(hw)) {
        pelk_msec_delay(10);
        pelk_gate_hw_phy_config_sov8lan(hw, false);
    }
    ret_val = hw->phy.ops.acquire(hw);
    if (ret_val != PELK_SUCCESS) return ret_val;
    // The EMI access expects the flag to be held. The flag is released before the result is looked
    // at, so a failed write does not keep it.
    ret_val = pelk_write_emi_reg_locked(hw, kEmiPostResetYx, kEmiPostResetYxValue);
    hw->phy.ops.release(hw);
    return ret_val;
}

int32_t pelk_phy_hw_reset_sov8lan(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    // The gate is closed before the reset so that automatic configuration cannot start at once.
    // pelk_post_phy_reset_sov8lan opens it under the same type and firmware condition.
    if (hw->mac.type == pelk_hob2lan && !FirmwareValid(hw)) pelk_gate_hw_phy_config_sov8lan(hw, true);
    const int32_t ret_val = pelk_phy_hw_reset_generic(hw);
    if (ret_val != PELK_SUCCESS) return ret_val;
    return pelk_post_phy_reset_sov8lan(hw);
}

// Stops traffic, resets the MAC and, if the firmware permits, the PHY in the same CTRL write, then
// restores what the reset lost. Failures before the reset, apart from the PCIe master timeout,
// return without issuing it.
int32_t pelk_reset_hw_sov8lan(pelk_hw* hw) {
    using namespace sov8lan_regs;
    PELK_DEBUG_FUNC();
    if (pelk_disable_pcie_master_generic(hw) != PELK_SUCCESS) {
        pelk_hw_dbg("%s: PCI-E Master disable polling has failed.\n", __func__);
    }
    pelk_hw_dbg("%s: Masking off all interrupts\n", __func__);
    // Interrupts are masked and both directions stopped before the reset. The flush and the 10 ms
    // give transfers already under way time to finish.
    pelk_write_reg(hw, PELK_IMC, 0xFFFFFFFFu);
    pelk_write_reg(hw, kRctl, 0);
    pelk_write_reg(hw, PELK_TCTL, kTctlPsp);
    pelk_write_flush(hw);
    pelk_msec_delay(10);
    if (hw->mac.type == pelk_sov8lan) {
        pelk_write_reg(hw, kPba, 0x8);
        pelk_write_reg(hw, kPbs, 0x10);
    }
    if (hw->mac.type == pelk_hoblan) {
        // The NVM setting is read ahead of the reset and kept in hw, where it stays available
        // without another NVM read.
        uint16_t word = 0;
        const int32_t ret_val = pelk_read_nvm(hw, kNvmK1Config, 1, &word);
        if (ret_val != PELK_SUCCESS) return ret_val;
        hw->family.sov8lan.nvm_k1_enabled = (word & 0x1) != 0;
    }
    uint32_t ctrl = pelk_read_reg(hw, PELK_CTRL);
    // If the PHY reset is blocked, the global reset still goes ahead but leaves the PHY alone.
    if (hw->phy.ops.check_reset_block(hw) == PELK_SUCCESS) {
        ctrl |= kCtrlPhyReset;
        if (hw->mac.type == pelk_hob2lan && !FirmwareValid(hw)) pelk_gate_hw_phy_config_sov8lan(hw, true);
    }
    // A failed acquire does not stop the reset; the result only decides whether the lock hook is
    // called afterwards.
    const int32_t flag = pelk_acquire_swflag_sov8lan(hw);
    WriteConfigWordTo0C(hw);
    pelk_hw_dbg("%s: Issuing a global reset to sov8lan\n", __func__);
    pelk_write_reg(hw, PELK_CTRL, ctrl | kCtrlGlobalReset);
    // No register is touched for 20 ms after the reset is issued, not even for a flush, since the
    // device is still resetting.
    pelk_msec_delay(20);
    WriteConfigWordTo0C(hw);
    if (hw->mac.type == pelk_hob2lan) {
        pelk_write_reg(hw, kFextnvm3, (pelk_read_reg(hw, kFextnvm3) & 0xF3FFFFFFu) | 0x08000000u);
    }
    // The global reset has dropped the flag; only the lock hook remains.
    if (flag == PELK_SUCCESS) VekMaskedDebugPrint(PELK_DEBUG_SHARED, "Shared code requesting mutex release, we ignore");
    // The local copy still tells whether this call reset the PHY; the register itself has been
    // through the reset and cannot be asked.
    if ((ctrl & kCtrlPhyReset) != 0) {
        int32_t ret_val = hw->phy.ops.get_cfg_done(hw);
        if (ret_val != PELK_SUCCESS) return ret_val;
        ret_val = pelk_post_phy_reset_sov8lan(hw);
        if (ret_val != PELK_SUCCESS) return ret_val;
    }
    if (hw->mac.type == pelk_hoblan) pelk_write_reg(hw, kCrcOffset, 0x65656565u);
    // Interrupts are masked again after the reset, and reading the cause register drops anything
    // already pending.
    pelk_write_reg(hw, PELK_IMC, 0xFFFFFFFFu);
    (void)pelk_read_reg(hw, kIcr);
    if (!hw->mac.alternate_device_id) SetBits(hw, kKabgtxd, 0x50000);
    return PELK_SUCCESS;
}

// Sets required register bits by MAC type, mostly by OR, so it can run again without harm.
// pelk_init_hw_sov8lan calls it first, because a reset returns these registers to their defaults.
void pelk_initialize_hw_bits_sov8lan(pelk_hw* hw) {
    using namespace sov8lan_regs;
    PELK_DEBUG_FUNC();
    SetBits(hw, PELK_CTRL_EXT, HubType(hw) ? 0x500000u : 0x400000u);
    SetBits(hw, kTxdctl0, 0x400000u);
    SetBits(hw, kTxdctl1, 0x400000u);
    SetBits(hw, kTarc0, hw->mac.type == pelk_sov8lan ? 0x3D800000u : 0x0D800000u);
    uint32_t tarc1 = pelk_read_reg(hw, kTarc1);
    // Bit 28 of TARC1 is made the opposite of bit 28 in TCTL. Starting from zero, TARC1 becomes
    // 0x45000000 when the TCTL bit is set and 0x55000000 when it is clear.
    if ((pelk_read_reg(hw, PELK_TCTL) & (1u << 28)) != 0) {
        tarc1 &= ~(1u << 28);
    } else {
        tarc1 |= 1u << 28;
    }
    pelk_write_reg(hw, kTarc1, tarc1 | 0x45000000u);
    if (hw->mac.type == pelk_sov8lan) pelk_write_reg(hw, PELK_STATUS, pelk_read_reg(hw, PELK_STATUS) & 0x7FFFFFFFu);
    SetBits(hw, kRfctl, hw->mac.type == pelk_sov8lan ? 0x300C0u : 0xC0u);
    if (LateHub(hw)) {
        SetBits(hw, kPbeccsts, 0x10000);
        SetBits(hw, PELK_CTRL, 0x80000);
    }
}

// Brings the MAC from reset to running: fixed bits, LED, receive addresses, multicast table, link,
// then transmit queues and counters. An LED failure is only logged, while a failed PHY reset ends
// the call early.
int32_t pelk_init_hw_sov8lan(pelk_hw* hw) {
    using namespace sov8lan_regs;
    PELK_DEBUG_FUNC();
    pelk_initialize_hw_bits_sov8lan(hw);
    if (!hw->mac.alternate_device_id && hw->mac.ops.id_led_init(hw) != PELK_SUCCESS) {
        pelk_hw_dbg("%s: Error initializing identification LED\n", __func__);
    }
    pelk_init_rx_addrs_generic(hw, hw->mac.rar_entry_count);
    pelk_hw_dbg("%s: Zeroing the MTA\n", __func__);
    for (uint32_t i = 0; i < hw->mac.mta_reg_count; ++i) pelk_write_reg_array(hw, PELK_MTA, i, 0);
    // This PHY type gets a full reset with its post-reset configuration before link set-up; the
    // result of the register update before it is ignored.
    if (hw->phy.type == pelk_phy_q318) {
        (void)UpdatePhy(hw, kPhyHvOemBitsDebug, 0x0010, 0);
        const int32_t ret_val = pelk_phy_hw_reset_sov8lan(hw);
        if (ret_val != PELK_SUCCESS) return ret_val;
    }
    // The result is kept and returned at the end, so the queues, the snoop setting and the
    // counters are set up even when the link set-up fails.
    const int32_t ret_val = hw->mac.ops.setup_link(hw);
    for (uint32_t txdctl : {kTxdctl0, kTxdctl1}) {
        // Clears bits 0 to 5, 16 to 21 and 24, then sets the low field to 31, the middle field to
        // 1 and bit 24. Bit 22, set earlier by pelk_initialize_hw_bits_sov8lan, lies outside the
        // mask and survives.
        pelk_write_reg(hw, txdctl, (pelk_read_reg(hw, txdctl) & 0xFEC0FFC0u) | 0x0101001Fu);
    }
    pelk_set_pcie_no_snoop_generic(hw, hw->mac.type == pelk_sov8lan ? 0x3Fu : 0xFFFFFFC0u);
    SetBits(hw, PELK_CTRL_EXT, 0x20000);
    // Cleared last, so that events counted during link set-up do not show up in the statistics.
    pelk_clear_hw_cntrs_sov8lan(hw);
    return ret_val;
}

int32_t pelk_get_bus_info_sov8lan(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    const int32_t ret_val = pelk_get_bus_info_pcie_generic(hw);
    // An unknown width is reported as x1, even if the query failed; its result is returned
    // unchanged.
    if (hw->bus.width == pelk_bus_width_unknown) hw->bus.width = pelk_bus_width_pcie_x1;
    return ret_val;
}

// Resolves the flow-control mode, sets up the PHY for the MAC type, then programs pause timing and
// watermarks. While the firmware blocks resets, the link is left as it is and success is returned.
int32_t pelk_setup_link_sov8lan(pelk_hw* hw) {
    using namespace sov8lan_regs;
    PELK_DEBUG_FUNC();
    if (hw->phy.ops.check_reset_block(hw) != PELK_SUCCESS) return PELK_SUCCESS;
    // The requested mode is rewritten only when it was left at the default. The current mode is a
    // separate copy, so a later change to it does not lose the request.
    if (hw->fc.requested_mode == pelk_fc_default) hw->fc.requested_mode = pelk_fc_full;
    hw->fc.current_mode = hw->fc.requested_mode;
    pelk_hw_dbg("%s: After fix-ups FlowControl is now = %x\n", __func__, static_cast<unsigned>(hw->fc.current_mode));
    int32_t ret_val = hw->mac.ops.setup_physical_interface(hw);
    if (ret_val != PELK_SUCCESS) return ret_val;
    pelk_write_reg(hw, PELK_FCTTV, hw->fc.pause_time);
    // The range test relies on the order of the PHY type enum. These PHYs need the pause time in
    // their own register as well as in the MAC.
    if (hw->phy.type >= pelk_phy_q318 && hw->phy.type <= pelk_phy_hub_late) {
        pelk_write_reg(hw, kFcrtv, hw->fc.refresh_time);
        ret_val = hw->phy.ops.write_reg(hw, kPhyHvPauseTime, hw->fc.pause_time);
        if (ret_val != PELK_SUCCESS) return ret_val;
    }
    return pelk_set_fc_watermarks_generic(hw);
}

namespace {

void SetUpMacForCopper(pelk_hw* hw) {
    using namespace sov8lan_regs;
    const uint32_t ctrl = pelk_read_reg(hw, PELK_CTRL);
    // Clearing the force bits lets the MAC follow the speed and duplex that the PHY resolves
    // instead of a fixed setting.
    pelk_write_reg(hw, PELK_CTRL, (ctrl & ~(kCtrlForceSpeed | kCtrlForceDuplex)) | kCtrlSetLinkUp);
}

}  // namespace

int32_t pelk_setup_copper_link_sov8lan(pelk_hw* hw) {
    using namespace sov8lan_regs;
    PELK_DEBUG_FUNC();
    SetUpMacForCopper(hw);
    // The interconnect is configured before the PHY: its timeout register goes to the maximum,
    // then the low six bits of the in-band parameter are added to what it holds.
    int32_t ret_val = pelk_write_dstl_reg_generic(hw, kDstlTimeouts, 0xFFFF);
    if (ret_val != PELK_SUCCESS) return ret_val;
    uint16_t inband = 0;
    ret_val = pelk_read_dstl_reg_generic(hw, kDstlInbandParam, &inband);
    if (ret_val != PELK_SUCCESS) return ret_val;
    ret_val = pelk_write_dstl_reg_generic(hw, kDstlInbandParam, static_cast<uint16_t>(inband | 0x3F));
    if (ret_val != PELK_SUCCESS) return ret_val;
    switch (hw->phy.type) {
        case pelk_phy_nuq_3:
            ret_val = pelk_copper_link_setup_nuq(hw);
            break;
        case pelk_phy_jor: {
            uint16_t value = 0;
            ret_val = hw->phy.ops.read_reg(hw, kPhyJorModeCtrl, &value);
            if (ret_val != PELK_SUCCESS) return ret_val;
            // Bit 7 is the automatic choice and bit 6 the fixed one. Starting from 0x00C0, mdix 1
            // writes 0x0000, mdix 2 writes 0x0040, and any other value writes 0x00C0.
            value = static_cast<uint16_t>(value & ~0x0080);
            switch (hw->phy.mdix) {
                case 1:
                    value = static_cast<uint16_t>(value & ~0x0040);
                    break;
                case 2:
                    value = static_cast<uint16_t>(value | 0x0040);
                    break;
                default:
                    value = static_cast<uint16_t>(value | 0x0080);
                    break;
            }
            ret_val = hw->phy.ops.write_reg(hw, kPhyJorModeCtrl, value);
            break;
        }
        case pelk_phy_zk:
        case pelk_phy_q318:
            ret_val = pelk_copper_link_setup_m88(hw);
            break;
        case pelk_phy_q317:
        case pelk_phy_q319:
            ret_val = pelk_copper_link_setup_q317(hw);
            break;
        default:
            break;
    }
    if (ret_val != PELK_SUCCESS) return ret_val;
    return pelk_setup_copper_link_generic(hw);
}

// Late types skip the interconnect writes and use a single PHY set-up, so there is no switch on
// the PHY type.
int32_t pelk_setup_copper_link_hob_hbx(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    SetUpMacForCopper(hw);
    const int32_t ret_val = pelk_copper_link_setup_q317(hw);
    if (ret_val != PELK_SUCCESS) return ret_val;
    return pelk_setup_copper_link_generic(hw);
}

namespace {

// The inter-packet gap and the PHY's receive timing for the resolved speed
// (types 23-27 with link).
int32_t ApplyLinkTiming(pelk_hw* hw) {
    using namespace sov8lan_regs;
    uint16_t speed = 0;
    uint16_t duplex = 0;
    int32_t ret_val = pelk_get_speed_and_duplex_copper_generic(hw, &speed, &duplex);
    if (ret_val != PELK_SUCCESS) return ret_val;
    uint32_t tipg = pelk_read_reg(hw, kTipg) & 0xFFFFFC00u;
    uint16_t emi_value = 1;
    // 10 Mb/s half duplex gets a gap of 0xFF and the EMI value 0. From pelk_hob_hby on, 10 or 100
    // Mb/s full duplex gets 0x0C. Everything else gets 0x08, for example 100 Mb/s full duplex on
    // pelk_hob2lan.
    if (duplex == kHalfDuplex && speed == kSpeed10) {
        tipg |= 0xFF;
        emi_value = 0;
    } else if (hw->mac.type >= pelk_hob_hby && duplex == kFullDuplex && speed != kSpeed1000) {
        tipg |= 0x0C;
    } else {
        tipg |= 0x08;
    }
    pelk_write_reg(hw, kTipg, tipg);
    ret_val = hw->phy.ops.acquire(hw);
    if (ret_val != PELK_SUCCESS) return ret_val;
    // This result is kept across the best-effort updates below and tested only after the release,
    // so the flag is given back on failure too.
    ret_val = pelk_write_emi_reg_locked(hw, LateHub(hw) ? kEmiRxConfigHbx : kEmiRxConfigYx, emi_value);
    if (LateHub(hw)) {
        uint16_t value = 0;
        if (hw->phy.ops.read_reg_locked(hw, kPhyPllClockGate, &value) == PELK_SUCCESS) {
            // The top five bits stay and the low eleven are replaced, by 0xFA at gigabit and by
            // decimal 1000 otherwise. For example 0x1234 becomes 0x10FA or 0x13E8.
            value = static_cast<uint16_t>((value & 0xF800) | (speed == kSpeed1000 ? 0xFA : 1000));
            (void)hw->phy.ops.write_reg_locked(hw, kPhyPllClockGate, value);
        }
        if (speed == kSpeed1000) (void)UpdatePhyLocked(hw, kPhyKmrnModeCtrl, 0, 0x0200);
    }
    hw->phy.ops.release(hw);
    if (ret_val != PELK_SUCCESS) return ret_val;
    if (hw->mac.type >= pelk_hob_hby) {
        ret_val = hw->phy.ops.acquire(hw);
        if (ret_val != PELK_SUCCESS) return ret_val;
        if (speed == kSpeed1000) {
            uint16_t value = 0;
            ret_val = hw->phy.ops.read_reg_locked(hw, kPhyRxTiming, &value);
            // Raises the field in bits 2 to 11 to at least 0x18 and leaves larger values alone.
            // For example 0x0041 holds 0x10 in the field and becomes 0x0061, since 0x60 is 0x18
            // shifted left by two.
            if (ret_val == PELK_SUCCESS && ((value & 0xFFC) >> 2) < 0x18) {
                ret_val = hw->phy.ops.write_reg_locked(hw, kPhyRxTiming, static_cast<uint16_t>((value & 0xF003) | 0x60));
            }
        } else {
            ret_val = hw->phy.ops.write_reg_locked(hw, kPhyRxTiming, 0xC023);
        }
        hw->phy.ops.release(hw);
    }
    return ret_val;
}

}  // namespace

// Polls the link and, when it is up, applies the per-type timing, workarounds, EEE and flow
// control. It works only while get_link_status is set. With the link down the flag stays set, so
// the next call polls again.
int32_t pelk_check_for_copper_link_sov8lan(pelk_hw* hw) {
    using namespace sov8lan_regs;
    PELK_DEBUG_FUNC();
    if (!hw->mac.get_link_status) return PELK_SUCCESS;
    bool link = false;
    int32_t ret_val = pelk_phy_has_link_generic(hw, 1, 0, &link);
    if (ret_val != PELK_SUCCESS) return ret_val;
    // This workaround also runs with the link down, because it takes the link state as an
    // argument; the timing below needs a resolved speed and so waits for link.
    if (hw->mac.type == pelk_hoblan) {
        ret_val = pelk_k1_gig_workaround_wq(hw, link);
        if (ret_val != PELK_SUCCESS) return ret_val;
    }
    if (hw->mac.type >= pelk_hob2lan && link) {
        ret_val = ApplyLinkTiming(hw);
        if (ret_val != PELK_SUCCESS) return ret_val;
    }
    if (LateHub(hw)) SetBits(hw, kFextnvm4, 0x7);
    if (hw->device_id == 0x1559 || hw->device_id == 0x155A || hw->device_id == 0x15A2 || hw->device_id == 0x15A3) {
        ret_val = pelk_link_k1_workaround_hob_hbx(hw, link);
        if (ret_val != PELK_SUCCESS) return ret_val;
    }
    if (LateHub(hw)) {
        ret_val = pelk_platform_pm_hob_hbx(hw, link);
        if (ret_val != PELK_SUCCESS) return ret_val;
    }
    // Cleared on each pass, so that the ability of a former link partner is not carried over to a
    // new one.
    hw->family.sov8lan.eee_lp_ability = 0;
    if (LateHub(hw)) {
        uint32_t fextnvm6 = pelk_read_reg(hw, kFextnvm6);
        // Only pelk_hob_hby copies bit 31 from the PCIe register; other late types write back the
        // value they read.
        if (hw->mac.type == pelk_hob_hby) {
            fextnvm6 = (fextnvm6 & ~0x80000000u) | (pelk_read_reg(hw, kPcieAnaAd) & 0x80000000u);
        }
        pelk_write_reg(hw, kFextnvm6, fextnvm6);
    }
    if (!link) return PELK_SUCCESS;
    // From here on the link is up, and later calls return at once until the flag is set again.
    hw->mac.get_link_status = false;
    if (hw->mac.type == pelk_hoblan || hw->mac.type == pelk_hob2lan) {
        if (hw->mac.type == pelk_hob2lan) {
            ret_val = pelk_k1_workaround_yx(hw);
            if (ret_val != PELK_SUCCESS) return ret_val;
        }
        if (hw->phy.type == pelk_phy_q318) {
            ret_val = pelk_link_stall_workaround_wq(hw);
            if (ret_val != PELK_SUCCESS) return ret_val;
        }
        // The three-bit field at 0x7000 is cleared for full duplex and set to 1 for half duplex,
        // using the duplex that the MAC reports.
        const bool full = (pelk_read_reg(hw, PELK_STATUS) & kStatusFullDuplex) != 0;
        (void)UpdatePhy(hw, kPhyKmrnFifoCtrlStat, 0x7000, full ? 0 : 0x1000);
    }
    (void)pelk_check_downshift_generic(hw);
    if (hw->phy.type >= pelk_phy_hub_late) {
        ret_val = pelk_set_eee_hoblan(hw);
        if (ret_val != PELK_SUCCESS) return ret_val;
    }
    // With autonegotiation off there is no negotiated result to apply, so collision distance and
    // flow control are skipped. The caller gets PELK_ERR_SETUP even though the link is up.
    if (!hw->mac.autoneg) return PELK_ERR_SETUP;
    hw->mac.ops.config_collision_dist(hw);
    ret_val = pelk_config_fc_after_link_up_generic(hw);
    if (ret_val != PELK_SUCCESS) pelk_hw_dbg("%s: Error configuring flow control\n", __func__);
    return ret_val;
}

int32_t pelk_get_link_up_info_sov8lan(pelk_hw* hw, uint16_t* speed, uint16_t* duplex) {
    using namespace sov8lan_regs;
    PELK_DEBUG_FUNC();
    const int32_t ret_val = pelk_get_speed_and_duplex_copper_generic(hw, speed, duplex);
    // The speed is tested last because it is meaningful only after a successful query. At gigabit
    // on this MAC and PHY pair, the workaround's result replaces the query's.
    if (ret_val == PELK_SUCCESS && hw->mac.type == pelk_sov8lan && hw->phy.type == pelk_phy_nuq_3 &&
        *speed == kSpeed1000) {
        return pelk_dstl_lock_loss_workaround_sov8lan(hw);
    }
    return ret_val;
}

}  // extern "C"
