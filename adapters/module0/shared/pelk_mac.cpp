// Generic MAC operations shared by many gigabit MAC types: bus information,
// link checks, flow control, address tables, LEDs, master disable, the
// software/firmware semaphore, adaptive IFS and statistics.
#include <algorithm>
#include <cstring>

#include "pelk_common.h"
#include "pelk_mac.h"
#include "pelk_manage.h"
#include "pelk_nvm.h"
#include "pelk_osdep.h"
#include "pelk_phy.h"
#include "pelk_type.h"

namespace {

// pelk_update_adaptive_generic widens the gap only when more packets than this went out, and
// leaves the mode at this many or fewer once collisions are rare again.
constexpr uint32_t kMinTransmitsForIfs = 1000;
// With these defaults the gap runs 0, 40, 50, 60, 70, 80 and then stays, one step for each update
// that finds frequent collisions.
constexpr uint16_t kIfsMin = 40;
constexpr uint16_t kIfsMax = 80;
constexpr uint16_t kIfsStep = 10;
constexpr uint16_t kIfsRatio = 4;
constexpr uint16_t NVM_LAN_FUNC_STRIDE = 0x40;

// The statistics registers, in the order they are cleared (each clears on read).
constexpr uint32_t kBaseStatistics[] = {
    0x4000, 0x4008, 0x4010, 0x4014, 0x4018, 0x401C, 0x4020, 0x4028, 0x4030, 0x4038, 0x4040, 0x4048, 0x404C,
    0x4050, 0x4054, 0x4058, 0x4074, 0x4078, 0x407C, 0x4080, 0x4088, 0x408C, 0x4090, 0x4094, 0x40A0, 0x40A4,
    0x40A8, 0x40AC, 0x40B0, 0x40C0, 0x40C4, 0x40C8, 0x40CC, 0x40D0, 0x40D4, 0x40F0, 0x40F4,
};
// A register added to or dropped from the table stops the build until this count is changed with
// it.
static_assert(sizeof(kBaseStatistics) / sizeof(kBaseStatistics[0]) == 37, "37 base statistics registers");

// Receive-address pair n: its low and high halves as elements 2n and 2n + 1
// of a table of 32-bit registers; pairs from 16 on live in a second table.
void RarLocation(uint32_t index, uint32_t* base, uint32_t* element) {
    // Pair 3 gives elements 6 and 7 of PELK_RA; pair 18 gives elements 4 and 5 of PELK_RA2,
    // because the second table counts from zero again.
    if (index < PELK_RAR_ENTRIES_LOW) {
        *base = PELK_RA;
        *element = index * 2;
    } else {
        *base = PELK_RA2;
        *element = (index - PELK_RAR_ENTRIES_LOW) * 2;
    }
}

// The multicast table has a power-of-two number of registers up to the
// shadow's size; other counts are taken to the nearest bound.
uint32_t MtaRegisters(const pelk_hw* hw) {
    // The lower bound matters to the hash: a count of 0 would make its mask 0 * 32 - 1, which
    // wraps to all ones. The upper bound keeps register indexes inside mta_shadow.
    return std::clamp<uint32_t>(hw->mac.mta_reg_count, 1, PELK_MTA_SHADOW_WORDS);
}

// In these two modes the MAC itself sends pause frames, so they are the ones that need watermarks.
bool HasTransmitPause(pelk_fc_mode mode) { return mode == pelk_fc_tx_pause || mode == pelk_fc_full; }

// Flow control from the two sides' pause advertisements.
pelk_fc_mode ResolveFlowControl(pelk_hw* hw, bool local_pause, bool local_asm, bool partner_pause, bool partner_asm,
                                const char* name) {
    // Both sides advertise symmetric pause. That alone does not show that full was wanted here,
    // since pelk_commit_fc_settings_generic advertises receive-only pause with the same bits as
    // full. requested_mode tells the two apart, and a request other than full ends as
    // receive-only.
    if (local_pause && partner_pause) {
        if (hw->fc.requested_mode == pelk_fc_full) {
            pelk_hw_dbg("%s: Flow Control = FULL.\n", name);
            return pelk_fc_full;
        }
        pelk_hw_dbg("%s: Flow Control = Rx PAUSE frames only.\n", name);
        return pelk_fc_rx_pause;
    }
    // This side offers to send pause but not to obey it, and the partner, with both bits, can obey
    // it; so pause frames go one way, from here to the partner.
    if (!local_pause && local_asm && partner_pause && partner_asm) {
        pelk_hw_dbg("%s: Flow Control = Tx PAUSE frames only.\n", name);
        return pelk_fc_tx_pause;
    }
    // The mirror case: the partner offers just the asymmetric bit, so it sends pause frames and
    // this side obeys them. The remaining combinations, such as symmetric here against nothing
    // there, fall through to none.
    if (local_pause && local_asm && !partner_pause && partner_asm) {
        pelk_hw_dbg("%s: Flow Control = Rx PAUSE frames only.\n", name);
        return pelk_fc_rx_pause;
    }
    pelk_hw_dbg("%s: Flow Control = NONE.\n", name);
    return pelk_fc_none;
}

int32_t ForceFlowControl(pelk_hw* hw, const char* name) {
    const int32_t ret_val = pelk_force_mac_fc_generic(hw);
    if (ret_val != PELK_SUCCESS) pelk_hw_dbg("%s: Error forcing flow control settings\n", name);
    return ret_val;
}

void SetLanId(pelk_hw* hw) {
    if (hw->mac.ops.set_lan_id != nullptr) hw->mac.ops.set_lan_id(hw);
}

// A fiber or SerDes partner that sends no configuration symbols on the
// second look: autonegotiation is given up and the link forced up at full
// duplex. Logged under the caller's name.
int32_t ForcePelkLinkUp(pelk_hw* hw, uint32_t ctrl, const char* caller) {
    pelk_hw_dbg("%s: NOT Rx'ing /C/, disable AutoNeg and force link.\n", caller);
    // ANE is masked out of the register value only; tx_config_word keeps it, which is how
    // ResumePelkAutoneg can later restore the full advertisement. Negotiation goes off before SLU
    // and FD force the link.
    pelk_write_reg(hw, PELK_TXCW, hw->mac.tx_config_word & ~PELK_TXCW_ANE);
    pelk_write_reg(hw, PELK_CTRL, ctrl | PELK_CTRL_SLU | PELK_CTRL_FD);
    // Both callers arrive with autoneg_failed already true, so for fiber and SerDes media this
    // call begins by forcing current_mode into CTRL.
    const int32_t ret_val = pelk_config_fc_after_link_up_generic(hw);
    if (ret_val != PELK_SUCCESS) pelk_hw_dbg("%s: Error configuring flow control\n", caller);
    return ret_val;
}

// A forced link whose partner sends configuration symbols again goes back
// to autonegotiation.
void ResumePelkAutoneg(pelk_hw* hw, uint32_t ctrl, const char* caller) {
    pelk_hw_dbg("%s: Rx'ing /C/, enable AutoNeg and stop forcing link.\n", caller);
    // Relies on pelk_commit_fc_settings_generic having stored the word earlier. SLU is dropped
    // afterwards, so that negotiation and not the forced state decides the link.
    pelk_write_reg(hw, PELK_TXCW, hw->mac.tx_config_word);
    pelk_write_reg(hw, PELK_CTRL, ctrl & ~PELK_CTRL_SLU);
    // A provisional value on SerDes: pelk_check_for_serdes_link_generic reads TXCW again straight
    // afterwards and, with ANE back on, sets the flag from STATUS and RXCW.
    hw->mac.serdes_has_link = true;
}

}  // namespace

// Bus information.

extern "C" int32_t pelk_get_bus_info_pci_generic(pelk_hw* hw) {
    const uint32_t status = pelk_read_reg(hw, PELK_STATUS);
    PELK_DEBUG_FUNC();
    pelk_bus_info* bus = &hw->bus;
    bus->type = (status & PELK_STATUS_PCIX_MODE) != 0 ? pelk_bus_type_pcix : pelk_bus_type_pci;
    if (bus->type == pelk_bus_type_pci) {
        bus->speed = (status & PELK_STATUS_PCI66) != 0 ? pelk_bus_speed_66 : pelk_bus_speed_33;
    } else {
        switch (status & PELK_STATUS_PCIX_SPEED) {
            case PELK_STATUS_PCIX_SPEED_66:
                bus->speed = pelk_bus_speed_66;
                break;
            case PELK_STATUS_PCIX_SPEED_100:
                bus->speed = pelk_bus_speed_100;
                break;
            case PELK_STATUS_PCIX_SPEED_133:
                bus->speed = pelk_bus_speed_133;
                break;
            default:
                bus->speed = pelk_bus_speed_reserved;
                break;
        }
    }
    bus->width = (status & PELK_STATUS_BUS64) != 0 ? pelk_bus_width_64 : pelk_bus_width_32;
    SetLanId(hw);
    return PELK_SUCCESS;
}

extern "C" int32_t pelk_get_bus_info_pcie_generic(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_bus_info* bus = &hw->bus;
    bus->type = pelk_bus_type_pci_express;
    uint16_t link_status = 0;
    // A failed capability read is no error to the caller: speed and width become unknown, the LAN
    // id is still set and the result is PELK_SUCCESS.
    if (pelk_read_pcie_cap_word(hw, PCIE_LINK_STATUS, &link_status) != 0) {
        bus->speed = pelk_bus_speed_unknown;
        bus->width = pelk_bus_width_unknown;
    } else {
        switch (link_status & PCIE_LINK_SPEED_MASK) {
            case PCIE_LINK_SPEED_2500:
                bus->speed = pelk_bus_speed_2500;
                break;
            case PCIE_LINK_SPEED_5000:
                bus->speed = pelk_bus_speed_5000;
                break;
            default:
                bus->speed = pelk_bus_speed_unknown;
                break;
        }
        // The field holds the negotiated lane count and is cast straight to the enum, so the PCI
        // Express values of pelk_bus_width must equal lane counts: a field of 4 has to be the
        // enumerator for four lanes.
        bus->width = static_cast<pelk_bus_width>((link_status & PCIE_LINK_WIDTH_MASK) >> PCIE_LINK_WIDTH_SHIFT);
    }
    SetLanId(hw);
    return PELK_SUCCESS;
}

extern "C" void pelk_set_lan_id_multi_port_pcie(pelk_hw* hw) {
    const uint32_t status = pelk_read_reg(hw, PELK_STATUS);
    hw->bus.func = static_cast<uint16_t>((status & PELK_STATUS_FUNC_MASK) >> PELK_STATUS_FUNC_SHIFT);
}

extern "C" void pelk_set_lan_id_multi_port_pci(pelk_hw* hw) {
    uint16_t pci_header_type = 0;
    pelk_read_pci_cfg16(hw, PCI_HEADER_TYPE_REGISTER, &pci_header_type);
    // STATUS is asked for the function number only when the PCI header says that the device has
    // several functions; otherwise the port is function 0. The zero start value makes a read that
    // stores nothing count as a single function.
    if ((pci_header_type & PCI_HEADER_TYPE_MULTIFUNC) != 0) {
        const uint32_t status = pelk_read_reg(hw, PELK_STATUS);
        hw->bus.func = static_cast<uint16_t>((status & PELK_STATUS_FUNC_MASK) >> PELK_STATUS_FUNC_SHIFT);
    } else {
        hw->bus.func = 0;
    }
}

extern "C" void pelk_set_lan_id_single_port(pelk_hw* hw) { hw->bus.func = 0; }

// Link checks.

extern "C" int32_t pelk_check_for_copper_link_generic(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    // Only after an interrupt or a reset has said the link may have changed.
    if (!hw->mac.get_link_status) return PELK_SUCCESS;

    bool link = false;
    int32_t ret_val = pelk_phy_has_link_generic(hw, 1, 0, &link);
    if (ret_val != PELK_SUCCESS) return ret_val;
    // get_link_status stays true here and on a read error, so the next call asks the PHY again.
    if (!link) return PELK_SUCCESS;

    // Cleared before the autoneg test, so with forced settings the link counts as handled although
    // the function then returns PELK_ERR_SETUP; that result does not mean that the link is down.
    hw->mac.get_link_status = false;
    pelk_check_downshift_generic(hw);
    // With forced speed and duplex there is nothing to negotiate.
    if (!hw->mac.autoneg) return PELK_ERR_SETUP;

    pelk_config_collision_dist(hw);
    ret_val = pelk_config_fc_after_link_up_generic(hw);
    if (ret_val != PELK_SUCCESS) pelk_hw_dbg("%s: Error configuring flow control\n", __func__);
    return ret_val;
}

// A partner that does not negotiate gets one check's grace; on the next the
// link is forced up. A partner that starts sending configuration symbols
// again takes the link back to autonegotiation.
extern "C" int32_t pelk_check_for_fiber_link_generic(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    const uint32_t ctrl = pelk_read_reg(hw, PELK_CTRL);
    const uint32_t status = pelk_read_reg(hw, PELK_STATUS);
    const uint32_t rxcw = pelk_read_reg(hw, PELK_RXCW);

    // Light is present (SWDPIN1), yet there is neither link nor any configuration symbol from the
    // partner. The first such check just sets autoneg_failed; the next one forces the link.
    // Without light neither happens, so the grace is not used up while the cable is out.
    if ((ctrl & PELK_CTRL_SWDPIN1) != 0 && (status & PELK_STATUS_LU) == 0 && (rxcw & PELK_RXCW_C) == 0) {
        if (!hw->mac.autoneg_failed) {
            hw->mac.autoneg_failed = true;
            return PELK_SUCCESS;
        }
        return ForcePelkLinkUp(hw, ctrl, __func__);
    }
    if ((ctrl & PELK_CTRL_SLU) != 0 && (rxcw & PELK_RXCW_C) != 0) ResumePelkAutoneg(hw, ctrl, __func__);
    return PELK_SUCCESS;
}

extern "C" int32_t pelk_check_for_serdes_link_generic(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    const uint32_t ctrl = pelk_read_reg(hw, PELK_CTRL);
    uint32_t status = pelk_read_reg(hw, PELK_STATUS);
    uint32_t rxcw = pelk_read_reg(hw, PELK_RXCW);

    // Unlike the fiber check this has no test of SWDPIN1, so a port with no partner at all also
    // uses up its grace and ends with a forced link.
    if ((status & PELK_STATUS_LU) == 0 && (rxcw & PELK_RXCW_C) == 0) {
        if (!hw->mac.autoneg_failed) {
            hw->mac.autoneg_failed = true;
            return PELK_SUCCESS;
        }
        const int32_t ret_val = ForcePelkLinkUp(hw, ctrl, __func__);
        if (ret_val != PELK_SUCCESS) return ret_val;
    } else if ((ctrl & PELK_CTRL_SLU) != 0 && (rxcw & PELK_RXCW_C) != 0) {
        ResumePelkAutoneg(hw, ctrl, __func__);
    } else if ((pelk_read_reg(hw, PELK_TXCW) & PELK_TXCW_ANE) == 0) {
        // Link forced: it holds while the receiver stays synchronised.
        pelk_usec_delay(10);
        rxcw = pelk_read_reg(hw, PELK_RXCW);
        if ((rxcw & PELK_RXCW_SYNCH) != 0) {
            // Invalid codewords while the receiver is still in sync leave serdes_has_link as it
            // was; loss of sync clears it.
            if ((rxcw & PELK_RXCW_IV) == 0) {
                hw->mac.serdes_has_link = true;
                pelk_hw_dbg("%s: SERDES: Link up - forced.\n", __func__);
            }
        } else {
            hw->mac.serdes_has_link = false;
            pelk_hw_dbg("%s: SERDES: Link down - force failed.\n", __func__);
        }
    }

    // TXCW is read again because the branches above may have changed it: ForcePelkLinkUp clears
    // ANE and so skips this block, while ResumePelkAutoneg sets it and so has its result judged at
    // once. Link up takes STATUS.LU, sync and no invalid codewords together; missing one of them
    // clears serdes_has_link.
    if ((pelk_read_reg(hw, PELK_TXCW) & PELK_TXCW_ANE) != 0) {
        status = pelk_read_reg(hw, PELK_STATUS);
        if ((status & PELK_STATUS_LU) != 0) {
            pelk_usec_delay(10);
            rxcw = pelk_read_reg(hw, PELK_RXCW);
            if ((rxcw & PELK_RXCW_SYNCH) != 0) {
                if ((rxcw & PELK_RXCW_IV) == 0) {
                    hw->mac.serdes_has_link = true;
                    pelk_hw_dbg("%s: SERDES: Link up - autoneg completed successfully.\n", __func__);
                } else {
                    hw->mac.serdes_has_link = false;
                    pelk_hw_dbg("%s: SERDES: Link down - invalid codewords detected in autoneg.\n", __func__);
                }
            } else {
                hw->mac.serdes_has_link = false;
                pelk_hw_dbg("%s: SERDES: Link down - no sync.\n", __func__);
            }
        } else {
            hw->mac.serdes_has_link = false;
            pelk_hw_dbg("%s: SERDES: Link down - autoneg failed\n", __func__);
        }
    }
    return PELK_SUCCESS;
}

extern "C" int32_t pelk_setup_fiber_serdes_link_generic(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    const uint32_t ctrl = pelk_read_reg(hw, PELK_CTRL);
    pelk_config_collision_dist(hw);
    // This writes TXCW and saves tx_config_word, so the advertisement is in place before LRST is
    // dropped and negotiation begins. A current_mode it does not know ends the set-up here, with
    // LRST as it was.
    int32_t ret_val = pelk_commit_fc_settings_generic(hw);
    if (ret_val != PELK_SUCCESS) return ret_val;

    pelk_hw_dbg("%s: Auto-negotiation enabled\n", __func__);
    pelk_write_reg(hw, PELK_CTRL, ctrl & ~PELK_CTRL_LRST);
    // The flush pushes the CTRL write out to the device, so that the 1 ms wait is not partly spent
    // while the write is still on its way.
    pelk_write_flush(hw);
    pelk_msec_delay(1);

    // Without an optical signal there is nothing to negotiate with.
    if (hw->phy.media_type != pelk_media_type_internal_serdes && (ctrl & PELK_CTRL_SWDPIN1) == 0) {
        pelk_hw_dbg("%s: No signal detected\n", __func__);
        return PELK_SUCCESS;
    }
    ret_val = pelk_poll_fiber_serdes_link_generic(hw);
    return ret_val;
}

extern "C" int32_t pelk_poll_fiber_serdes_link_generic(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    for (uint32_t i = 0; i < PELK_FIBER_LINK_POLLS; ++i) {
        pelk_msec_delay(10);
        if ((pelk_read_reg(hw, PELK_STATUS) & PELK_STATUS_LU) != 0) {
            hw->mac.autoneg_failed = false;
            pelk_hw_dbg("%s: Valid Link Found\n", __func__);
            return PELK_SUCCESS;
        }
    }
    pelk_hw_dbg("%s: Never got a valid link from auto-neg!!!\n", __func__);
    // Setting the flag first takes away the one-check grace, so the generic fiber and SerDes
    // checks force the link within this call if the partner stays silent. It is cleared again
    // after success, which gives the next loss of link its grace back; after an error it stays
    // set.
    hw->mac.autoneg_failed = true;
    const int32_t ret_val = pelk_check_for_link(hw);
    if (ret_val != PELK_SUCCESS) {
        pelk_hw_dbg("%s: Error while checking for link\n", __func__);
        return ret_val;
    }
    hw->mac.autoneg_failed = false;
    return PELK_SUCCESS;
}

// The speed and duplex the status register reports, logged under `caller`:
// 2500 only where the part can run at it, and then only with the 1000 bit.
extern "C" int32_t pelk_read_status_speed_and_duplex(pelk_hw* hw, uint16_t* speed, uint16_t* duplex,
                                                     const char* caller, bool can_run_2500) {
    // One reading serves both results, so speed and duplex belong to the same moment. The 1000 bit
    // is tested before the 100 bit, and with neither set the speed is 10.
    const uint32_t status = pelk_read_reg(hw, PELK_STATUS);
    if ((status & PELK_STATUS_SPEED_1000) != 0) {
        if (can_run_2500 && (status & PELK_STATUS_SPEED_2500) != 0) {
            *speed = SPEED_2500;
            pelk_hw_dbg("%s: 2500 Mbs, ", caller);
        } else {
            *speed = SPEED_1000;
            pelk_hw_dbg("%s: 1000 Mbs, ", caller);
        }
    } else if ((status & PELK_STATUS_SPEED_100) != 0) {
        *speed = SPEED_100;
        pelk_hw_dbg("%s: 100 Mbs, ", caller);
    } else {
        *speed = SPEED_10;
        pelk_hw_dbg("%s: 10 Mbs, ", caller);
    }
    if ((status & PELK_STATUS_FD) != 0) {
        *duplex = FULL_DUPLEX;
        pelk_hw_dbg("%s: Full Duplex\n", caller);
    } else {
        *duplex = HALF_DUPLEX;
        pelk_hw_dbg("%s: Half Duplex\n", caller);
    }
    return PELK_SUCCESS;
}

extern "C" int32_t pelk_get_speed_and_duplex_copper_generic(pelk_hw* hw, uint16_t* speed, uint16_t* duplex) {
    PELK_DEBUG_FUNC();
    // pelk_q406 is the one type allowed to report 2500 here; another type with both speed bits set
    // reports 1000.
    return pelk_read_status_speed_and_duplex(hw, speed, duplex, __func__, hw->mac.type == pelk_q406);
}

extern "C" int32_t pelk_get_speed_and_duplex_fiber_serdes_generic(pelk_hw*, uint16_t* speed, uint16_t* duplex) {
    // No register is read: the answer is 1000 full duplex whether or not a link is up, so callers
    // must learn the link state elsewhere.
    PELK_DEBUG_FUNC();
    *speed = SPEED_1000;
    *duplex = FULL_DUPLEX;
    return PELK_SUCCESS;
}

// Flow control.

extern "C" int32_t pelk_setup_link_generic(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    // A PHY reset blocked by the firmware means the firmware owns the link.
    if (hw->phy.ops.check_reset_block != nullptr && hw->phy.ops.check_reset_block(hw) != 0) return PELK_SUCCESS;

    // The default mode is a request to take the setting from the NVM. pelk_set_default_fc_generic
    // replaces it in requested_mode, so a later set-up does not read the NVM again.
    if (hw->fc.requested_mode == pelk_fc_default) {
        const int32_t ret_val = pelk_set_default_fc_generic(hw);
        if (ret_val != PELK_SUCCESS) return ret_val;
    }
    // Must come before the physical set-up, since pelk_commit_fc_settings_generic builds the
    // advertisement from current_mode. requested_mode is kept apart because negotiation later
    // overwrites current_mode and ResolveFlowControl still needs to know what was asked for.
    hw->fc.current_mode = hw->fc.requested_mode;
    pelk_hw_dbg("%s: After fix-ups FlowControl is now = %x\n", __func__, static_cast<unsigned>(hw->fc.current_mode));

    if (hw->mac.ops.setup_physical_interface != nullptr) {
        const int32_t ret_val = hw->mac.ops.setup_physical_interface(hw);
        if (ret_val != PELK_SUCCESS) return ret_val;
    }

    pelk_hw_dbg("%s: Initializing the Flow Control address, type and timer regs\n", __func__);
    pelk_write_reg(hw, PELK_FCT, PELK_FLOW_CONTROL_TYPE);
    pelk_write_reg(hw, PELK_FCAH, PELK_FLOW_CONTROL_ADDRESS_HIGH);
    pelk_write_reg(hw, PELK_FCAL, PELK_FLOW_CONTROL_ADDRESS_LOW);
    pelk_write_reg(hw, PELK_FCTTV, hw->fc.pause_time);
    return pelk_set_fc_watermarks_generic(hw);
}

extern "C" int32_t pelk_set_default_fc_generic(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    uint16_t offset = NVM_INIT_CONTROL2_REG;
    if (hw->mac.type == pelk_q410 && hw->bus.func > 0) {
        // Functions above 0 have their own copy of the word: function 1 reads 0x40 * 2 = 0x80
        // words past NVM_INIT_CONTROL2_REG, function 3 reads 0x100 past it. Function 0 uses the
        // plain offset.
        offset = static_cast<uint16_t>(NVM_LAN_FUNC_STRIDE * (hw->bus.func + 1) + NVM_INIT_CONTROL2_REG);
    }
    uint16_t nvm_data = 0;
    const int32_t ret_val = pelk_read_nvm(hw, offset, 1, &nvm_data);
    if (ret_val != PELK_SUCCESS) {
        // The read error is still returned, which ends the current link set-up, but full is now
        // stored as the request, so another attempt goes on with it.
        hw->fc.requested_mode = pelk_fc_full;
        return ret_val;
    }
    if ((nvm_data & NVM_WORD0F_PAUSE_MASK) == 0) {
        hw->fc.requested_mode = pelk_fc_none;
    } else if ((nvm_data & NVM_WORD0F_PAUSE_MASK) == NVM_WORD0F_ASM_DIR) {
        hw->fc.requested_mode = pelk_fc_tx_pause;
    } else {
        hw->fc.requested_mode = pelk_fc_full;
    }
    return PELK_SUCCESS;
}

extern "C" int32_t pelk_set_fc_watermarks_generic(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    uint32_t fcrtl = 0;
    uint32_t fcrth = 0;
    // Thresholds only matter when the MAC sends pause frames.
    if (HasTransmitPause(hw->fc.current_mode)) {
        fcrtl = hw->fc.low_water;
        // The XON enable shares a register with the low threshold. With it the MAC tells the
        // partner when there is room again, instead of leaving it to wait out the pause time.
        if (hw->fc.send_xon) fcrtl |= PELK_FCRTL_XONE;
        fcrth = hw->fc.high_water;
    }
    // In the other modes both registers are written as zero, which clears thresholds left from an
    // earlier mode.
    pelk_write_reg(hw, PELK_FCRTL, fcrtl);
    pelk_write_reg(hw, PELK_FCRTH, fcrth);
    return PELK_SUCCESS;
}

extern "C" int32_t pelk_commit_fc_settings_generic(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    uint32_t txcw = 0;
    switch (hw->fc.current_mode) {
        case pelk_fc_none:
            txcw = PELK_TXCW_ANE | PELK_TXCW_FD;
            break;
        case pelk_fc_rx_pause:
        case pelk_fc_full:
            // Receive-only pause is advertised as symmetric and asymmetric;
            // the MAC then ignores the pause it would send.
            txcw = PELK_TXCW_ANE | PELK_TXCW_FD | PELK_TXCW_PAUSE | PELK_TXCW_ASM_DIR;
            break;
        case pelk_fc_tx_pause:
            txcw = PELK_TXCW_ANE | PELK_TXCW_FD | PELK_TXCW_ASM_DIR;
            break;
        default:
            pelk_hw_dbg("%s: Flow control param set incorrectly\n", __func__);
            return PELK_ERR_SETUP;
    }
    pelk_write_reg(hw, PELK_TXCW, txcw);
    hw->mac.tx_config_word = txcw;
    return PELK_SUCCESS;
}

extern "C" int32_t pelk_force_mac_fc_generic(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    // Only the two flow control enables change in CTRL. An unknown mode returns before the write,
    // so the register keeps its old setting.
    uint32_t ctrl = pelk_read_reg(hw, PELK_CTRL);
    pelk_hw_dbg("%s: hw->fc.current_mode = %u\n", __func__, static_cast<unsigned>(hw->fc.current_mode));
    switch (hw->fc.current_mode) {
        case pelk_fc_none:
            ctrl &= ~(PELK_CTRL_TFCE | PELK_CTRL_RFCE);
            break;
        case pelk_fc_rx_pause:
            ctrl &= ~PELK_CTRL_TFCE;
            ctrl |= PELK_CTRL_RFCE;
            break;
        case pelk_fc_tx_pause:
            ctrl &= ~PELK_CTRL_RFCE;
            ctrl |= PELK_CTRL_TFCE;
            break;
        case pelk_fc_full:
            ctrl |= PELK_CTRL_TFCE | PELK_CTRL_RFCE;
            break;
        default:
            pelk_hw_dbg("%s: Flow control param set incorrectly\n", __func__);
            return PELK_ERR_SETUP;
    }
    pelk_write_reg(hw, PELK_CTRL, ctrl);
    return PELK_SUCCESS;
}

extern "C" int32_t pelk_config_fc_after_link_up_generic(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    const pelk_media_type media = hw->phy.media_type;
    const bool serial = media == pelk_media_type_fiber || media == pelk_media_type_internal_serdes;
    int32_t ret_val = PELK_SUCCESS;

    // A forced link (or copper before negotiation is read) gets the requested setting as it is.
    if ((hw->mac.autoneg_failed && serial) || (!hw->mac.autoneg_failed && media == pelk_media_type_copper)) {
        // For copper with autonegotiation this is a first setting, replaced below once the
        // partner's abilities are read. If negotiation has not completed, it is what stays in
        // force.
        ret_val = ForceFlowControl(hw, __func__);
        if (ret_val != PELK_SUCCESS) return ret_val;
    }

    if (media == pelk_media_type_copper && hw->mac.autoneg) {
        // The status register latches; the second read tells the present state.
        uint16_t mii_status = 0;
        ret_val = pelk_read_phy_reg(hw, PHY_STATUS, &mii_status);
        if (ret_val != PELK_SUCCESS) return ret_val;
        ret_val = pelk_read_phy_reg(hw, PHY_STATUS, &mii_status);
        if (ret_val != PELK_SUCCESS) return ret_val;
        if ((mii_status & MII_SR_AUTONEG_COMPLETE) == 0) {
            pelk_hw_dbg("%s: Copper PHY and Auto Neg has not completed.\n", __func__);
            return PELK_SUCCESS;
        }
        uint16_t adv = 0;
        uint16_t lp_ability = 0;
        ret_val = pelk_read_phy_reg(hw, PHY_AUTONEG_ADV, &adv);
        if (ret_val != PELK_SUCCESS) return ret_val;
        ret_val = pelk_read_phy_reg(hw, PHY_LP_ABILITY, &lp_ability);
        if (ret_val != PELK_SUCCESS) return ret_val;

        // current_mode now holds what both sides support, while requested_mode is untouched. The
        // duplex test below may still lower the outcome to none.
        hw->fc.current_mode =
            ResolveFlowControl(hw, (adv & NWAY_AR_PAUSE) != 0, (adv & NWAY_AR_ASM_DIR) != 0,
                               (lp_ability & NWAY_LPAR_PAUSE) != 0, (lp_ability & NWAY_LPAR_ASM_DIR) != 0, __func__);

        uint16_t speed = 0;
        uint16_t duplex = 0;
        ret_val = pelk_get_speed_and_duplex(hw, &speed, &duplex);
        if (ret_val != PELK_SUCCESS) {
            pelk_hw_dbg("%s: Error getting link speed and duplex\n", __func__);
            return ret_val;
        }
        // Pause frames exist only on full-duplex links.
        if (duplex == HALF_DUPLEX) hw->fc.current_mode = pelk_fc_none;
        return ForceFlowControl(hw, __func__);
    }

    if (media == pelk_media_type_internal_serdes && hw->mac.autoneg) {
        const uint32_t pcs_status = pelk_read_reg(hw, PELK_PCS_LSTAT);
        // Unfinished negotiation is no error: ret_val is still PELK_SUCCESS at this point and
        // current_mode keeps its value until a later call.
        if ((pcs_status & PELK_PCS_LSTS_AN_COMPLETE) == 0) {
            pelk_hw_dbg("%s: PCS Auto Neg has not completed.\n", __func__);
            return ret_val;
        }
        const uint32_t adv = pelk_read_reg(hw, PELK_PCS_ANADV);
        const uint32_t lp_ability = pelk_read_reg(hw, PELK_PCS_LPAB);
        hw->fc.current_mode = ResolveFlowControl(
            hw, (adv & PELK_TXCW_PCS_PAUSE) != 0, (adv & PELK_TXCW_PCS_ASM_DIR) != 0,
            (lp_ability & PELK_TXCW_PCS_PAUSE) != 0, (lp_ability & PELK_TXCW_PCS_ASM_DIR) != 0, __func__);
        const uint32_t pcs_ctrl = pelk_read_reg(hw, PELK_PCS_LCTL);
        pelk_write_reg(hw, PELK_PCS_LCTL, pcs_ctrl | PELK_PCS_LCTL_FORCE_FCTRL);
        return ForceFlowControl(hw, __func__);
    }
    return PELK_SUCCESS;
}

extern "C" void pelk_config_collision_dist_generic(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    uint32_t tctl = pelk_read_reg(hw, PELK_TCTL);
    tctl &= ~PELK_TCTL_COLD;
    tctl |= static_cast<uint32_t>(PELK_COLLISION_DISTANCE) << PELK_COLD_SHIFT;
    pelk_write_reg(hw, PELK_TCTL, tctl);
    pelk_write_flush(hw);
}

// Receive addresses.

extern "C" int32_t pelk_rar_set_generic(pelk_hw* hw, const uint8_t* addr, uint32_t index) {
    PELK_DEBUG_FUNC();
    // Address 02:11:22:33:44:55 gives a low half of 0x33221102 and a high half of 0x5544, before
    // the valid bit is added.
    const uint32_t rar_low = static_cast<uint32_t>(addr[0]) | (static_cast<uint32_t>(addr[1]) << 8) |
                             (static_cast<uint32_t>(addr[2]) << 16) | (static_cast<uint32_t>(addr[3]) << 24);
    uint32_t rar_high = static_cast<uint32_t>(addr[4]) | (static_cast<uint32_t>(addr[5]) << 8);
    // The all-zero address clears the entry instead of matching it.
    if (rar_low != 0 || rar_high != 0) rar_high |= PELK_RAH_AV;

    uint32_t base = 0;
    uint32_t element = 0;
    RarLocation(index, &base, &element);
    // The low half goes first and is flushed, because the valid bit sits in the high half: an
    // entry that was clear becomes valid only when its whole address is in place.
    pelk_write_reg_array(hw, base, element, rar_low);
    pelk_write_flush(hw);
    pelk_write_reg_array(hw, base, element + 1, rar_high);
    pelk_write_flush(hw);
    return PELK_SUCCESS;
}

extern "C" void pelk_init_rx_addrs_generic(pelk_hw* hw, uint16_t rar_count) {
    PELK_DEBUG_FUNC();
    pelk_hw_dbg("%s: Programming MAC Address into RAR[0]\n", __func__);
    // Entry 0 holds the station's own address, so mac.addr must be filled before this runs. The
    // loop below starts at 1 to leave it alone.
    pelk_rar_set(hw, hw->mac.addr, 0);
    pelk_hw_dbg("%s: Clearing RAR[1-%u]\n", __func__, static_cast<unsigned>(rar_count - 1));
    const uint8_t zero[6] = {0, 0, 0, 0, 0, 0};
    for (uint32_t i = 1; i < rar_count; ++i) pelk_rar_set(hw, zero, i);
}

extern "C" int32_t pelk_check_alt_mac_addr_generic(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    uint16_t nvm_data = 0;
    int32_t ret_val = pelk_read_nvm(hw, NVM_COMPAT, 1, &nvm_data);
    if (ret_val != PELK_SUCCESS) return ret_val;

    const pelk_mac_type type = hw->mac.type;
    // These comparisons depend on the order of the enumerators in pelk_mac_type: a type added in
    // the middle of the enum falls inside or outside the range by its position.
    if (type <= pelk_q308_b || type == pelk_q313 || type >= pelk_q320) return PELK_SUCCESS;

    uint16_t nvm_alt_mac_addr_offset = 0;
    ret_val = pelk_read_nvm(hw, NVM_ALT_MAC_ADDR_PTR, 1, &nvm_alt_mac_addr_offset);
    if (ret_val != PELK_SUCCESS) {
        pelk_hw_dbg("%s: NVM Read Error\n", __func__);
        return ret_val;
    }
    // Zero or an erased word means that no alternate address is stored. The present address stays,
    // and that counts as success.
    if (nvm_alt_mac_addr_offset == 0x0000 || nvm_alt_mac_addr_offset == 0xFFFF) return PELK_SUCCESS;

    // Each LAN function has its own three words.
    if (hw->bus.func >= 1 && hw->bus.func <= 3) {
        // A pointer of 0x100 and function 2 give words 0x106 to 0x108; function 0 uses the pointer
        // as it is.
        nvm_alt_mac_addr_offset = static_cast<uint16_t>(nvm_alt_mac_addr_offset + 3 * hw->bus.func);
    }
    uint8_t alt_mac_addr[6];
    for (uint16_t i = 0; i < 3; ++i) {
        ret_val = pelk_read_nvm(hw, static_cast<uint16_t>(nvm_alt_mac_addr_offset + i), 1, &nvm_data);
        if (ret_val != PELK_SUCCESS) {
            pelk_hw_dbg("%s: NVM Read Error\n", __func__);
            return ret_val;
        }
        alt_mac_addr[i * 2] = static_cast<uint8_t>(nvm_data & 0xFF);
        alt_mac_addr[i * 2 + 1] = static_cast<uint8_t>(nvm_data >> 8);
    }
    // Bit 0 of the first byte marks a group address, which cannot name a single station. The test
    // also catches erased words, where this byte reads 0xFF.
    if ((alt_mac_addr[0] & 0x01) != 0) {
        pelk_hw_dbg("%s: Ignoring Alternate Mac Address with MC bit set\n", __func__);
        return PELK_SUCCESS;
    }
    // The address goes into receive entry 0 and not into mac.addr. It has to be read back, as
    // pelk_get_mac_addr_generic does, before pelk_init_rx_addrs_generic runs, or that writes the
    // old mac.addr over it.
    pelk_rar_set(hw, alt_mac_addr, 0);
    return PELK_SUCCESS;
}

extern "C" void pelk_get_mac_addr_generic(pelk_hw* hw, uint8_t* addr) {
    PELK_DEBUG_FUNC();
    const uint32_t rar_low = pelk_read_reg_array(hw, PELK_RA, 0);
    const uint32_t rar_high = pelk_read_reg_array(hw, PELK_RA, 1);
    for (int i = 0; i < 4; ++i) addr[i] = static_cast<uint8_t>(rar_low >> (i * 8));
    for (int i = 0; i < 2; ++i) addr[i + 4] = static_cast<uint8_t>(rar_high >> (i * 8));
}

// Multicast and VLAN tables.

// The hash takes the top bits of the address's last two bytes; the filter
// type moves the window further down.
extern "C" uint32_t pelk_hash_mc_addr_generic(pelk_hw* hw, const uint8_t* mc_addr) {
    PELK_DEBUG_FUNC();
    // There are 32 hash bits to a register: 128 registers give the mask 0xFFF, and the loop then
    // finds bit_shift = 4, the number of bits the hash has beyond eight.
    const uint32_t hash_mask = MtaRegisters(hw) * 32 - 1;
    uint32_t bit_shift = 0;
    while ((hash_mask >> bit_shift) > 0xFF) ++bit_shift;
    switch (hw->mac.mc_filter_type) {
        case 1:
            bit_shift += 1;
            break;
        case 2:
            bit_shift += 2;
            break;
        case 3:
            bit_shift += 4;
            break;
        default:
            break;
    }
    // With the mask 0xFFF and filter type 0, last bytes 0xA7 and 0x31 give (0xA7 >> 4) | (0x31 <<
    // 4) = 0x31A. Filter type 3 makes the shift 8, so the fifth byte goes in whole: 0xA7 | 0x3100,
    // masked to 0x1A7.
    return hash_mask &
           ((static_cast<uint32_t>(mc_addr[4]) >> (8 - bit_shift)) | (static_cast<uint32_t>(mc_addr[5]) << bit_shift));
}

extern "C" void pelk_update_mc_addr_list_generic(pelk_hw* hw, const uint8_t* mc_addr_list, uint32_t mc_addr_count) {
    PELK_DEBUG_FUNC();
    // The table is rebuilt from nothing at each call, so the list must hold the full set of wanted
    // addresses. One left out loses its bit, and a count of 0 clears the table.
    std::memset(hw->mac.mta_shadow, 0, sizeof(hw->mac.mta_shadow));
    const uint32_t registers = MtaRegisters(hw);
    for (uint32_t i = 0; i < mc_addr_count; ++i) {
        const uint32_t hash_value = pelk_hash_mc_addr_generic(hw, mc_addr_list + i * 6);
        // The low five bits of the hash pick the bit and the rest pick the register: 0x31A gives
        // register 24, bit 26. Addresses with the same hash share a bit, so the filter can also
        // let through frames for an address that is not in the list.
        const uint32_t hash_reg = (hash_value >> 5) & (registers - 1);
        const uint32_t hash_bit = hash_value & 0x1F;
        hw->mac.mta_shadow[hash_reg] |= 1u << hash_bit;
    }
    // The test comes before the decrement, so the unsigned index runs from registers - 1 down to 0
    // and the body does not see it wrap. One flush afterwards serves the whole table.
    for (uint32_t i = registers; i-- > 0;) pelk_write_reg_array(hw, PELK_MTA, i, hw->mac.mta_shadow[i]);
    pelk_write_flush(hw);
}

extern "C" void pelk_write_vfta_generic(pelk_hw* hw, uint32_t offset, uint32_t value) {
    PELK_DEBUG_FUNC();
    // The value replaces a whole 32-bit register, so a caller that changes one VLAN must pass the
    // register's other bits along with it.
    pelk_write_reg_array(hw, PELK_VFTA, offset, value);
    pelk_write_flush(hw);
}

extern "C" void pelk_clear_vfta_generic(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    for (uint32_t offset = 0; offset < PELK_VFTA_ENTRIES; ++offset) {
        pelk_write_reg_array(hw, PELK_VFTA, offset, 0);
        pelk_write_flush(hw);
    }
}

// LEDs. Each of the four LEDs owns one byte of LEDCTL.

extern "C" int32_t pelk_valid_led_default_generic(pelk_hw* hw, uint16_t* data) {
    PELK_DEBUG_FUNC();
    const int32_t ret_val = pelk_read_nvm(hw, NVM_ID_LED_SETTINGS, 1, data);
    // A failed read, a zero word and an erased word end alike in the default. The read error is
    // dropped on purpose of the result: the function returns PELK_SUCCESS, and LED set-up goes on
    // without a readable NVM.
    if (ret_val != PELK_SUCCESS || *data == 0x0000 || *data == 0xFFFF) *data = NVM_ID_LED_DEFAULT;
    return PELK_SUCCESS;
}

// Each nibble of the NVM's LED word says what LED i shows in the two
// identification patterns: 2, 5 and 8 mean on in mode 2; 3, 6 and 9 off in
// mode 2; 4, 5 and 6 on in mode 1; 7, 8 and 9 off in mode 1.
extern "C" int32_t pelk_id_led_init_generic(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    uint16_t data = 0;
    const int32_t ret_val = hw->nvm.ops.valid_led_default != nullptr ? hw->nvm.ops.valid_led_default(hw, &data)
                                                                     : pelk_valid_led_default_generic(hw, &data);
    if (ret_val != PELK_SUCCESS) return ret_val;

    // The three copies start from the present register, so where a nibble says nothing about a
    // pattern, the LED keeps its current byte in that pattern.
    const uint32_t ledctl = pelk_read_reg(hw, PELK_LEDCTL);
    hw->mac.ledctl_default = ledctl;
    hw->mac.ledctl_mode1 = ledctl;
    hw->mac.ledctl_mode2 = ledctl;
    for (uint32_t i = 0; i < 4; ++i) {
        // Nibble i is moved down by 4 * i, and byte i of LEDCTL starts at bit 8 * i. With data
        // 0x0800, LED 2 has nibble 8 and shift 16: off in mode 1, on in mode 2.
        const uint32_t temp = (data >> (i << 2)) & 0xF;
        const uint32_t shift = i << 3;
        // Replaces the LED's whole byte, so its invert and blink bits go along with the old mode.
        auto set_led = [shift](uint32_t* ledctl, uint32_t mode) {
            *ledctl = (*ledctl & ~(0xFFu << shift)) | (mode << shift);
        };
        // Settings 4-6 turn the LED on in mode 1, 7-9 off; in mode 2 the
        // settings 2, 5, 8 turn it on and 3, 6, 9 off.
        if (temp >= 4 && temp <= 6) set_led(&hw->mac.ledctl_mode1, PELK_LEDCTL_MODE_LED_ON);
        if (temp >= 7 && temp <= 9) set_led(&hw->mac.ledctl_mode1, PELK_LEDCTL_MODE_LED_OFF);
        if (temp == 2 || temp == 5 || temp == 8) set_led(&hw->mac.ledctl_mode2, PELK_LEDCTL_MODE_LED_ON);
        if (temp == 3 || temp == 6 || temp == 9) set_led(&hw->mac.ledctl_mode2, PELK_LEDCTL_MODE_LED_OFF);
    }
    return PELK_SUCCESS;
}

extern "C" int32_t pelk_setup_led_generic(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    // Only a MAC type that uses this very set-up may run it.
    if (hw->mac.ops.setup_led != pelk_setup_led_generic) return PELK_ERR_SETUP;

    if (hw->phy.media_type == pelk_media_type_fiber) {
        uint32_t ledctl = pelk_read_reg(hw, PELK_LEDCTL);
        // Saved for pelk_cleanup_led_generic. The copper branch saves nothing and depends on
        // ledctl_default and ledctl_mode1 from pelk_id_led_init_generic, which must have run
        // before.
        hw->mac.ledctl_default = ledctl;
        ledctl &= ~(PELK_LEDCTL_LED0_IVRT | PELK_LEDCTL_LED0_BLINK | PELK_LEDCTL_LED0_MODE_MASK);
        ledctl |= PELK_LEDCTL_MODE_LED_OFF;
        pelk_write_reg(hw, PELK_LEDCTL, ledctl);
    } else if (hw->phy.media_type == pelk_media_type_copper) {
        pelk_write_reg(hw, PELK_LEDCTL, hw->mac.ledctl_mode1);
    }
    return PELK_SUCCESS;
}

extern "C" int32_t pelk_cleanup_led_generic(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_write_reg(hw, PELK_LEDCTL, hw->mac.ledctl_default);
    return PELK_SUCCESS;
}

// Blinking starts from pattern 2: every LED that is lit there blinks.
extern "C" int32_t pelk_blink_led_generic(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    uint32_t ledctl_blink = 0;
    if (hw->phy.media_type == pelk_media_type_fiber) {
        ledctl_blink = PELK_LEDCTL_LED0_BLINK | PELK_LEDCTL_MODE_LED_ON;
    } else {
        ledctl_blink = hw->mac.ledctl_mode2;
        for (uint32_t i = 0; i < 32; i += 8) {
            const uint32_t mode = (hw->mac.ledctl_mode2 >> i) & PELK_LEDCTL_LED0_MODE_MASK;
            // Inversion is taken from the default word, because set_led overwrites that bit in the
            // pattern. A LED is lit when it is on and not inverted, or off and inverted.
            const bool inverted = ((hw->mac.ledctl_default >> i) & PELK_LEDCTL_LED0_IVRT) != 0;
            if ((mode == PELK_LEDCTL_MODE_LED_ON && !inverted) || (mode == PELK_LEDCTL_MODE_LED_OFF && inverted)) {
                ledctl_blink &= ~(PELK_LEDCTL_LED0_MODE_MASK << i);
                ledctl_blink |= (PELK_LEDCTL_LED0_BLINK | PELK_LEDCTL_MODE_LED_ON) << i;
            }
        }
    }
    pelk_write_reg(hw, PELK_LEDCTL, ledctl_blink);
    return PELK_SUCCESS;
}

// On fiber parts the LED hangs on software-definable pin 0, driven low to light.
extern "C" int32_t pelk_led_on_generic(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    if (hw->phy.media_type == pelk_media_type_fiber) {
        uint32_t ctrl = pelk_read_reg(hw, PELK_CTRL);
        ctrl &= ~PELK_CTRL_SWDPIN0;
        ctrl |= PELK_CTRL_SWDPIO0;
        pelk_write_reg(hw, PELK_CTRL, ctrl);
    } else if (hw->phy.media_type == pelk_media_type_copper) {
        pelk_write_reg(hw, PELK_LEDCTL, hw->mac.ledctl_mode2);
    }
    return PELK_SUCCESS;
}

extern "C" int32_t pelk_led_off_generic(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    if (hw->phy.media_type == pelk_media_type_fiber) {
        uint32_t ctrl = pelk_read_reg(hw, PELK_CTRL);
        // A high level puts the fiber LED out, with the pin still an output. Copper goes back to
        // pattern 1, the state in which pelk_setup_led_generic left it.
        ctrl |= PELK_CTRL_SWDPIN0 | PELK_CTRL_SWDPIO0;
        pelk_write_reg(hw, PELK_CTRL, ctrl);
    } else if (hw->phy.media_type == pelk_media_type_copper) {
        pelk_write_reg(hw, PELK_LEDCTL, hw->mac.ledctl_mode1);
    }
    return PELK_SUCCESS;
}

// Automatic crossover needs autonegotiation.
extern "C" int32_t pelk_validate_mdi_setting_generic(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    // The setting is changed to 1 even though the call fails, so a second call in the same state
    // succeeds.
    if (!hw->mac.autoneg && (hw->phy.mdix == 0 || hw->phy.mdix == 3)) {
        pelk_hw_dbg("%s: Invalid MDI setting detected\n", __func__);
        hw->phy.mdix = 1;
        return PELK_ERR_SETUP;
    }
    return PELK_SUCCESS;
}

extern "C" int32_t pelk_validate_mdi_setting_crossover_generic(pelk_hw*) {
    PELK_DEBUG_FUNC();
    return PELK_SUCCESS;
}

extern "C" int32_t pelk_get_auto_rd_done_generic(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    // The bit is tested before each 1 ms wait, so a device that has already finished costs no
    // delay. The longest wait is about PELK_AUTO_READ_DONE_TIMEOUT milliseconds.
    for (uint32_t i = 0; i < PELK_AUTO_READ_DONE_TIMEOUT; ++i) {
        if ((pelk_read_reg(hw, PELK_EECD) & PELK_EECD_AUTO_RD) != 0) return PELK_SUCCESS;
        pelk_msec_delay(1);
    }
    pelk_hw_dbg("%s: Auto read by HW from NVM has not completed.\n", __func__);
    return PELK_ERR_AUTO_READ;
}

// PCI Express master control.

extern "C" int32_t pelk_disable_pcie_master_generic(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    // On other buses there is nothing to stop, and success lets a caller go on without testing the
    // bus itself. bus.type must have been filled in by then.
    if (hw->bus.type != pelk_bus_type_pci_express) return PELK_SUCCESS;
    const uint32_t ctrl = pelk_read_reg(hw, PELK_CTRL);
    pelk_write_reg(hw, PELK_CTRL, ctrl | PELK_CTRL_GIO_MASTER_DISABLE);
    for (uint32_t timeout = 0; timeout < PELK_MASTER_DISABLE_TIMEOUT; ++timeout) {
        if ((pelk_read_reg(hw, PELK_STATUS) & PELK_STATUS_GIO_MASTER_ENABLE) == 0) return PELK_SUCCESS;
        pelk_usec_delay(100);
    }
    // After a timeout the disable request stays set in CTRL; pelk_enable_pcie_master_generic is
    // the function here that takes it back.
    pelk_hw_dbg("%s: Master requests are pending.\n", __func__);
    return PELK_ERR_MASTER_BUSY;
}

extern "C" void pelk_enable_pcie_master_generic(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    if (hw->bus.type != pelk_bus_type_pci_express) return;
    const uint32_t ctrl = pelk_read_reg(hw, PELK_CTRL);
    pelk_write_reg(hw, PELK_CTRL, ctrl & ~PELK_CTRL_GIO_MASTER_DISABLE);
}

extern "C" void pelk_set_pcie_no_snoop_generic(pelk_hw* hw, uint32_t no_snoop) {
    PELK_DEBUG_FUNC();
    if (hw->bus.type != pelk_bus_type_pci_express || no_snoop == 0) return;
    uint32_t gcr = pelk_read_reg(hw, PELK_GCR);
    // Only the six no-snoop bits change; the integrated-LAN parts pass their
    // setting with every bit above them set.
    gcr &= ~PELK_PCIE_NO_SNOOP_ALL;
    // The field is replaced, so a no-snoop bit that the caller leaves out ends cleared. A plain 0,
    // however, has already returned above and leaves the register as it is.
    gcr |= no_snoop & PELK_PCIE_NO_SNOOP_ALL;
    pelk_write_reg(hw, PELK_GCR, gcr);
}

// A PCI-X command word may ask for a larger read than the device was built
// for; bring it down to the designed size.
extern "C" void pelk_pcix_mmrbc_workaround_generic(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    if (hw->bus.type != pelk_bus_type_pcix) return;
    uint16_t pcix_cmd = 0;
    uint16_t pcix_stat_hi_word = 0;
    pelk_read_pci_cfg16(hw, PCIX_COMMAND_REGISTER, &pcix_cmd);
    pelk_read_pci_cfg16(hw, PCIX_STATUS_REGISTER_HI, &pcix_stat_hi_word);
    const uint16_t cmd_mmrbc = static_cast<uint16_t>((pcix_cmd & PCIX_COMMAND_MMRBC_MASK) >> PCIX_COMMAND_MMRBC_SHIFT);
    uint16_t stat_mmrbc =
        static_cast<uint16_t>((pcix_stat_hi_word & PCIX_STATUS_HI_MMRBC_MASK) >> PCIX_STATUS_HI_MMRBC_SHIFT);
    if (stat_mmrbc == PCIX_STATUS_HI_MMRBC_4K) stat_mmrbc = PCIX_STATUS_HI_MMRBC_2K;
    // The codes grow with the read size, so they compare as numbers: a command of 3 against a
    // designed 1 is lowered to 1. A designed 4K has just been taken as 2K, and a command at or
    // below the limit is not rewritten.
    if (cmd_mmrbc > stat_mmrbc) {
        pcix_cmd = static_cast<uint16_t>((pcix_cmd & ~PCIX_COMMAND_MMRBC_MASK) | (stat_mmrbc << PCIX_COMMAND_MMRBC_SHIFT));
        pelk_write_pci_cfg16(hw, PCIX_COMMAND_REGISTER, &pcix_cmd);
    }
}

extern "C" int32_t pelk_write_8bit_ctrl_reg_generic(pelk_hw* hw, uint32_t reg, uint32_t offset, uint8_t data) {
    PELK_DEBUG_FUNC();
    // One write carries both values: offset 0x12 and data 0x34 go out as 0x1234. The ready bit is
    // then polled in this same register, with 5 microseconds before each look.
    pelk_write_reg(hw, reg, (offset << 8) | data);
    for (uint32_t i = 0; i < PELK_8BIT_REGISTER_POLLS; ++i) {
        pelk_usec_delay(5);
        if ((pelk_read_reg(hw, reg) & PELK_8BIT_REGISTER_READY) != 0) return PELK_SUCCESS;
    }
    pelk_hw_dbg("%s: Reg %08x did not indicate ready\n", __func__, static_cast<unsigned>(reg));
    return PELK_ERR_PHY;
}

// The software/firmware semaphore takes two steps: SMBI, which reading sets
// when it was clear, keeps other software out; SWESMBI, which sticks only
// when the firmware does not hold it, keeps the firmware out.
extern "C" int32_t pelk_get_hw_semaphore_generic(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    // The number of tries follows the NVM size, so nvm.word_size must be set first: 64 words give
    // 65 tries 50 microseconds apart, about 3.3 ms for each of the two steps.
    const uint32_t timeout = static_cast<uint32_t>(hw->nvm.word_size) + 1;
    uint32_t i = 0;
    for (; i < timeout; ++i) {
        if ((pelk_read_reg(hw, PELK_SWSM) & PELK_SWSM_SMBI) == 0) break;
        pelk_usec_delay(50);
    }
    // Nothing is released on this path, because SMBI belongs to another holder.
    if (i == timeout) {
        pelk_hw_dbg("%s: Driver can't access device - SMBI bit is set.\n", __func__);
        return PELK_ERR_NVM_ACCESS;
    }
    for (i = 0; i < timeout; ++i) {
        const uint32_t swsm = pelk_read_reg(hw, PELK_SWSM);
        pelk_write_reg(hw, PELK_SWSM, swsm | PELK_SWSM_SWESMBI);
        if ((pelk_read_reg(hw, PELK_SWSM) & PELK_SWSM_SWESMBI) != 0) break;
        pelk_usec_delay(50);
    }
    if (i == timeout) {
        // SMBI was won in the first step and must be given back here, or other software would stay
        // locked out.
        pelk_put_hw_semaphore_generic(hw);
        pelk_hw_dbg("%s: Driver can't access the NVM\n", __func__);
        return PELK_ERR_NVM_ACCESS;
    }
    return PELK_SUCCESS;
}

extern "C" void pelk_put_hw_semaphore_generic(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    const uint32_t swsm = pelk_read_reg(hw, PELK_SWSM);
    // Both bits are cleared without asking who set them, so only the holder may call this. It also
    // serves when just the first step had been won.
    pelk_write_reg(hw, PELK_SWSM, swsm & ~(PELK_SWSM_SMBI | PELK_SWSM_SWESMBI));
}

// Adaptive inter-frame spacing: widen the gap while collisions are frequent.

extern "C" void pelk_update_adaptive_generic(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_mac_info* mac = &hw->mac;
    if (!mac->adaptive_ifs) {
        pelk_hw_dbg("%s: Not in Adaptive IFS mode!\n", __func__);
        return;
    }
    // Collisions are frequent when ifs_ratio times their number exceeds the packets sent: with a
    // ratio of 4 and 2000 packets that starts at 501 collisions (2004 > 2000). The product is
    // taken in 64 bits so that it cannot wrap.
    if (static_cast<uint64_t>(mac->ifs_ratio) * mac->collision_delta > mac->tx_packet_delta) {
        if (mac->tx_packet_delta > kMinTransmitsForIfs) {
            mac->in_ifs_mode = true;
            // The limit is tested before the step is added, so the gap ends exactly on ifs_max_val
            // only if the steps from ifs_min_val land on it, as 40 plus four times 10 does on 80.
            if (mac->current_ifs_val < mac->ifs_max_val) {
                if (mac->current_ifs_val == 0) {
                    mac->current_ifs_val = mac->ifs_min_val;
                } else {
                    mac->current_ifs_val = static_cast<uint16_t>(mac->current_ifs_val + mac->ifs_step_size);
                }
                pelk_write_reg(hw, PELK_AIT, mac->current_ifs_val);
            }
        }
    } else if (mac->in_ifs_mode && mac->tx_packet_delta <= kMinTransmitsForIfs) {
        // The gap drops to zero in one go, and only when traffic is light. Under heavy traffic
        // with few collisions the widened gap stays.
        mac->current_ifs_val = 0;
        mac->in_ifs_mode = false;
        pelk_write_reg(hw, PELK_AIT, 0);
    }
}

extern "C" void pelk_reset_adaptive_generic(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    pelk_mac_info* mac = &hw->mac;
    if (!mac->adaptive_ifs) {
        pelk_hw_dbg("%s: Not in Adaptive IFS mode!\n", __func__);
        return;
    }
    mac->current_ifs_val = 0;
    mac->ifs_min_val = kIfsMin;
    mac->ifs_max_val = kIfsMax;
    mac->ifs_step_size = kIfsStep;
    mac->ifs_ratio = kIfsRatio;
    mac->in_ifs_mode = false;
    // Written so that the device agrees with current_ifs_val; values set earlier in the ifs fields
    // have been replaced by the built-in ones.
    pelk_write_reg(hw, PELK_AIT, 0);
}

extern "C" void pelk_clear_hw_cntrs_base_generic(pelk_hw* hw) {
    PELK_DEBUG_FUNC();
    // Reading is what clears a counter, so the values are thrown away; whoever needs them must
    // collect them before this call.
    for (const uint32_t reg : kBaseStatistics) (void)pelk_read_reg(hw, reg);
}

extern "C" void pelk_stop_adapter(pelk_hw* hw, bool* stopped) {
    PELK_DEBUG_FUNC();
    // The flag is the caller's and turns a second stop into a no-op, with no masking and no reset.
    // Code that starts the adapter again must clear it, or the next stop does nothing.
    if (*stopped) {
        pelk_hw_dbg("%s: Exiting because the adapter is already stopped!!!\n", __func__);
        return;
    }
    pelk_hw_dbg("%s: Masking off all interrupts\n", __func__);
    pelk_write_reg(hw, PELK_IMC, 0xFFFFFFFF);
    *stopped = true;
    pelk_reset_hw(hw);
}
