// The 100-gigabit shared code's device set-up: MAC type, the one-call
// initialisation and its shut-down, resets and their polls, firmware
// resources, capabilities, the PFA/PBA walk, PHY-type conversion, register
// defaults; and the admin-command wrappers the set-up and the adapter layer
// send, among them the MAC read and write (0x0107, 0x0108) and the
// alternate-RAM read (0x0902).
#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>

#include "merx_adminq.h"
#include "merx_controlq.h"
#include "merx_i.h"
#include "merx_nvm.h"
#include "merx_os.h"
#include "merx_sched.h"
#include "merx_recipes.h"
#include "merx_flex_pipe.h"
#include "merx_setup.h"
#include "merx_switch.h"
#include "merx_type.h"
#include "vek_os.h"

namespace {

// The top two bits, 30 and 31, select the interrupt timer units that merx_init_hw stores; a value
// of 3 there picks the coarser pair.
constexpr uint32_t kGranularityRegister = 0xB820C;
constexpr uint32_t kResetControl = 0xB8180;
constexpr uint32_t kResetStatus = 0xB8188;
constexpr uint32_t kNvmLoadStatus = 0xB6008;
constexpr uint32_t kPfControl = 0x91000;
constexpr uint32_t kDeviceStatus = 0xB612C;
// Bits 3 and 4 of the load status. Both must be set before the device counts as ready, so the
// tests compare against the whole mask: a status of 0x08 is still not ready.
constexpr uint32_t kFirmwareReady = 0x18;
// Counted in steps of kResetPollMs, so 200 waits of 100 ms give the firmware about 20 seconds to
// load after the reset itself has ended.
constexpr uint32_t kResetDoneWaits = 200;
constexpr uint32_t kResetPollMs = 100;
constexpr uint32_t kPfResetPolls = 2000000;
// The element count merx_query_caps tries first. A firmware list that needs more costs one further
// command with a larger buffer.
constexpr uint32_t kFirstCapabilityCount = 80;
constexpr uint32_t kCapabilityBytes = sizeof(merx_aqc_list_caps_elem);
constexpr uint16_t kDefaultBurstSize = 15360;
constexpr uint16_t kMultiPortFrameSize = 9728;

// An inclusive range of device ids that share one MAC type; a single id is written with first
// equal to last.
struct MacTypeRow {
    uint16_t first, last;
    merx_mac_type type;
};
// The ranges must not overlap. merx_set_mac_type scans the whole table without stopping, so the
// last matching row would win. As they stand the order of rows is free: 0x159B matches only the
// row 0x1599 to 0x159D and gives MERX_MAC_GENERIC.
constexpr MacTypeRow kMacTypes[] = {
    {0x1590, 0x1590, MERX_MAC_FPGA},        {0x1888, 0x1888, MERX_MAC_FPGA},    {0xF0A5, 0xF0A6, MERX_MAC_FPGA},
    {0x1896, 0x1896, MERX_MAC_MULTI_PORT},  {0x1591, 0x1593, MERX_MAC_GENERIC}, {0x1599, 0x159D, MERX_MAC_GENERIC},
    {0x188A, 0x188E, MERX_MAC_GENERIC},     {0x1890, 0x1894, MERX_MAC_GENERIC},
};

// Register defaults. The sideband access enable is the one whose purpose the
// driver knows; the rest are the firmware's settings, named by the step of
// the defaults that writes them.
struct RegisterValue {
    // The value replaces the whole register, unlike RegisterBits below.
    uint32_t offset, value;
};
// The bits are ORed into what the register already holds, so its other bits keep their state.
struct RegisterBits {
    uint32_t offset, bits;
};
constexpr uint32_t kFpgaDefaultRegisters[] = {0x994E0, 0x994E4};
constexpr uint32_t kFpgaDefaultValue = 0x101;
constexpr RegisterBits kFullInitSetBits[] = {{0x99498, 0x20000}, {0x1223C4, 0x80000200}, {0x49318, 0x8}};
constexpr uint32_t kFullInitFieldRegister = 0xFC0B8;
constexpr uint32_t kFullInitFieldMask = 0x3F80;  // bits 7-13
constexpr uint32_t kFullInitFieldShift = 7;
// The value is one bit narrower than the field. Shifted by 7 it is 0x1F80, so bits 7 to 12 end up
// set while the mask 0x3F80 also clears bit 13.
constexpr uint32_t kFullInitFieldValue = 0x3F;
// Eight words take the offsets 0x2D2D68 to 0x2D2D84. The fill block starts at 0x2D2DA8, so the
// registers between the two blocks are left alone.
constexpr uint32_t kFullInitWordsBase = 0x2D2D68;  // one word each, step 4
constexpr uint32_t kFullInitWords[] = {0x10200400, 0x20400800, 0x207C1000, 0x10200100,
                                       0x10200200, 0x10200280, 0x183005C0, 0x3A740F40};
constexpr uint32_t kFullInitFillBase = 0x2D2DA8;  // eight words, step 4, each 8
constexpr uint32_t kFullInitFillCount = 8;
constexpr uint32_t kFullInitFillValue = 8;
constexpr uint32_t kFullInitDoneRegister = 0x2941F8;
constexpr uint32_t kSidebandAccessEnable = 0x2300F0;  // low byte 0xFF: sideband targets readable and writable
// These are written on every initialisation that gets as far as the register defaults, whether or
// not full_init is set.
constexpr RegisterValue kAlwaysWords[] = {
    {kSidebandAccessEnable, 0xFFFF}, {0x2300F4, 0xFFFF}, {0x2300E8, 0xFFFF}, {0x2300F8, 0x80000001},
    {0x2300FC, 0x80000002},
};

// A read followed by a write, with no lock of its own. Another writer of the same register between
// the two would lose its change.
void SetBits(merx_hw* hw, uint32_t offset, uint32_t bits) { merx_wr32(hw, offset, merx_rd32(hw, offset) | bits); }

// Copies the 32-byte descriptor out first, so a reply byte can be picked by its offset without
// depending on the descriptor's field layout. The offset must be below 32.
uint8_t DescriptorByte(const merx_aq_desc& desc, unsigned at) {
    uint8_t bytes[32];
    std::memcpy(bytes, &desc, sizeof(bytes));
    return bytes[at];
}

// Nothing checks the range: at plus length must stay within the descriptor. The bytes go in as
// they lie in memory, so a multi-byte value takes the host's byte order.
void SetDescriptorBytes(merx_aq_desc* desc, unsigned at, const void* value, unsigned length) {
    std::memcpy(reinterpret_cast<uint8_t*>(desc) + at, value, length);
}

// memcpy instead of a pointer cast keeps the read valid for offsets that are not aligned for T and
// does not break the aliasing rules.
template <typename T>
T DescriptorValue(const merx_aq_desc& desc, unsigned at) {
    T value;
    std::memcpy(&value, reinterpret_cast<const uint8_t*>(&desc) + at, sizeof(value));
    return value;
}

// Clearing the pointer matters as much as the free: merx_aq_mac_address_read tests it to tell
// whether the ports exist.
void FreePorts(merx_hw* hw) {
    VEK_FREE(hw->ports);
    hw->ports = nullptr;
}

// The control queues this set-up brought up (none on the CSR window).
bool OwnsControlQueues(const merx_hw* hw) { return !(hw->revision_id != 0 && hw->tools_aq_only); }

// Stores one firmware capability element in the device or the function set and logs it. The
// element's three numbers mean different things for each capability id. The on/off capabilities
// compare number with 1, so a value of 2 reads as off.
void ParseCapability(merx_hw* hw, const merx_aqc_list_caps_elem& element, uint32_t index, bool device) {
    merx_caps& caps = device ? hw->device_caps.common : hw->function_caps.common;
    const char* prefix = device ? "dev cap" : "func cap";
    const uint32_t number = element.number;
    const uint32_t logical = element.logical_id;
    const uint32_t physical = element.phys_id;
    switch (element.cap) {
    case merx_cap_switching_mode: caps.sw_mode = number; merx_debug_print(hw, MERX_DBG_INIT, "%s: switching mode = %d\n", prefix, number); break;
    case merx_cap_manageability_mode:
        caps.mgmt_mode = number;
        caps.mgmt_protocol = logical;
        merx_debug_print(hw, MERX_DBG_INIT, "%s: manageability mode = %d\n", prefix, number);
        merx_debug_print(hw, MERX_DBG_INIT, "%s: manageability protocol = %d\n", prefix, logical);
        break;
    case merx_cap_os2bmc: caps.os2bmc = number; merx_debug_print(hw, MERX_DBG_INIT, "%s: OS2BMC = %d\n", prefix, number); break;
    case merx_cap_valid_functions: caps.valid_funcs = number; merx_debug_print(hw, MERX_DBG_INIT, "%s: valid functions = %d\n", prefix, number); break;
    case merx_cap_wol_proxy:
        caps.wol_proxy_filters = number;
        caps.wol_proxy_vsi_seid = logical;
        // The three flags are the low bits of the physical id: a physical id of 5 gives the flags
        // 1, 0, 1.
        for (unsigned bit = 0; bit < 3; ++bit) caps.wol_proxy_flags[bit] = (physical >> bit) & 1;
        merx_debug_print(hw, MERX_DBG_INIT, "%s: WOL proxy filters = %d\n", prefix, number);
        merx_debug_print(hw, MERX_DBG_INIT, "%s: WOL proxy VSI seid = %d\n", prefix, logical);
        break;
    case merx_cap_evb_802_1_qbg: caps.evb_802_1_qbg = number == 1; merx_debug_print(hw, MERX_DBG_INIT, "%s: 802.1Qbg = %d\n", prefix, number); break;
    case merx_cap_evb_802_1_qbh: caps.evb_802_1_qbh = number == 1; merx_debug_print(hw, MERX_DBG_INIT, "%s: 802.1Qbh = %d\n", prefix, number); break;
    case merx_cap_vsi:
        if (device) {
            hw->device_caps.host_vsi_count = number;
            merx_debug_print(hw, MERX_DBG_INIT, "%s: num VSI alloc to host = %d\n", prefix, number);
        } else {
            // The function's share is worked out from the device set, so the device list must have
            // been parsed before the function list. With valid_funcs 0x0F four functions share
            // MERX_MAX_VSI and each gets a quarter. A bitmap of 0 gives a share of 0 instead of a
            // division by zero. The number the firmware sends here is only logged.
            const uint32_t functions = merx_hweight8(hw->device_caps.common.valid_funcs);
            hw->function_caps.guaranteed_vsi_count = functions != 0 ? MERX_MAX_VSI / functions : 0;
            merx_debug_print(hw, MERX_DBG_INIT, "%s: num guaranteed VSI (fw) = %d\n", prefix, number);
            merx_debug_print(hw, MERX_DBG_INIT, "%s: num guaranteed VSI = %d\n", prefix,
                             hw->function_caps.guaranteed_vsi_count);
        }
        break;
    case merx_cap_dcb:
        caps.dcb = number == 1;
        caps.active_tc_bitmap = logical;
        caps.maxtc = physical;
        merx_debug_print(hw, MERX_DBG_INIT, "%s: DCB = %d\n", prefix, caps.dcb);
        merx_debug_print(hw, MERX_DBG_INIT, "%s: active TC bitmap = %d\n", prefix, logical);
        merx_debug_print(hw, MERX_DBG_INIT, "%s: TC max = %d\n", prefix, physical);
        break;
    case merx_cap_iscsi: caps.iscsi = number == 1; merx_debug_print(hw, MERX_DBG_INIT, "%s: iSCSI = %d\n", prefix, caps.iscsi); break;
    case merx_cap_rss:
        caps.rss_table_size = number;
        caps.rss_table_entry_width = logical;
        merx_debug_print(hw, MERX_DBG_INIT, "%s: RSS table size = %d\n", prefix, number);
        merx_debug_print(hw, MERX_DBG_INIT, "%s: RSS table width = %d\n", prefix, logical);
        break;
    case merx_cap_rxq:
        caps.num_rxq = number;
        caps.rx_first_queue = physical;
        merx_debug_print(hw, MERX_DBG_INIT, "%s: num Rx queues = %d\n", prefix, number);
        merx_debug_print(hw, MERX_DBG_INIT, "%s: Rx first queue ID = %d\n", prefix, physical);
        break;
    case merx_cap_txq:
        caps.num_txq = number;
        caps.tx_first_queue = physical;
        merx_debug_print(hw, MERX_DBG_INIT, "%s: num Tx queues = %d\n", prefix, number);
        merx_debug_print(hw, MERX_DBG_INIT, "%s: Tx first queue ID = %d\n", prefix, physical);
        break;
    case merx_cap_msix:
        caps.num_msix_vectors = number;
        caps.msix_first_vector = physical;
        merx_debug_print(hw, MERX_DBG_INIT, "%s: MSIX vector count = %d\n", prefix, number);
        merx_debug_print(hw, MERX_DBG_INIT, "%s: MSIX first vector index = %d\n", prefix, physical);
        break;
    case merx_cap_1588:
        // The two lists pack the same capability differently. For the device list, number
        // 0x01000021 means enabled (bit 24), owned timer 1 (bits 0 to 2) and associated timer 2
        // (bits 4 to 6).
        if (device) {
            caps.ieee_1588 = (number >> 24) & 1;
            hw->device_caps.ts_logical_id = logical;
            hw->device_caps.ts_physical_id = physical;
            hw->device_caps.ts_tmr_owned = number & 7;
            hw->device_caps.ts_tmr_assoc = (number >> 4) & 7;
            const unsigned bits[5] = {3, 7, 24, 25, 26};
            for (unsigned i = 0; i < 5; ++i) hw->device_caps.ts_flags[i] = (number >> bits[i]) & 1;
        } else {
            // In the function list the enable is bit 0 instead of bit 24. The clock frequency is a
            // three-bit field from bit 16, with the clock source at bit 20, so 0x00130001 means
            // enabled, frequency 3 and source 1.
            caps.ieee_1588 = number & 1;
            hw->function_caps.ts_src_tmr = (number >> 4) & 1;
            hw->function_caps.ts_clk_freq = (number >> 16) & 7;
            hw->function_caps.ts_clk_src = (number >> 20) & 1;
            hw->function_caps.ts_ena = (number >> 24) & 1;
            for (unsigned i = 0; i < 3; ++i) hw->function_caps.ts_flags[i] = (number >> i) & 1;
        }
        merx_debug_print(hw, MERX_DBG_INIT, "%s: IEEE 1588 = %d\n", prefix, caps.ieee_1588);
        break;
    case merx_cap_max_mtu: caps.max_mtu = number; merx_debug_print(hw, MERX_DBG_INIT, "%s: max MTU = %d\n", prefix, number); break;
    // A known id that is passed over on purpose of the switch: it stores nothing and does not
    // reach the unknown-capability message.
    case merx_cap_skipped: break;
    case merx_cap_pending_update:
        for (unsigned bit = 0; bit < 3; ++bit) caps.cap_0x49_flags[bit] = (number >> bit) & 1;
        break;
    case merx_cap_gpio_led:
        // The pin number comes from the firmware and is used as an array index, so numbers from 12
        // up are dropped before the write. The SDP case does the same from 8 up.
        if (physical < 12) {
            caps.led[physical] = 1;
            merx_debug_print(hw, MERX_DBG_INIT, "%s: LED - PIN %d\n", prefix, physical);
        }
        break;
    case merx_cap_gpio_sdp:
        if (physical < 8) {
            caps.sdp[physical] = 1;
            merx_debug_print(hw, MERX_DBG_INIT, "%s: SDP - PIN %d\n", prefix, physical);
        }
        break;
    case merx_cap_wr_csr_prot:
        // The logical id is the upper half and number the lower half. The cast to 64 bits has to
        // come before the shift, since a 32-bit value cannot be shifted by 32. Logical id 1 with
        // number 2 gives 0x100000002.
        caps.wr_csr_prot = uint64_t(logical) << 32 | number;
        merx_debug_print(hw, MERX_DBG_INIT, "%s: wr_csr_prot = 0x%llX\n", prefix,
                         static_cast<unsigned long long>(caps.wr_csr_prot));
        break;
    case merx_cap_inline_ipsec: caps.inline_ipsec = number == 1; merx_debug_print(hw, MERX_DBG_INIT, "%s: inline IPsec = %d\n", prefix, caps.inline_ipsec); break;
    case merx_cap_logical_ports:
        // Kept in hw itself and not in either capability set, so if both lists carry this element
        // the function list, read second, decides. merx_init_hw sizes the port array from it.
        hw->lport_count = static_cast<uint8_t>(number);
        merx_debug_print(hw, MERX_DBG_INIT, "%s: num enabled logical ports = %d\n", prefix, hw->lport_count);
        merx_debug_print(hw, MERX_DBG_INIT, "%s: enabled logical port bitmap = 0x%x\n", prefix, hw->lport_bitmap);
        break;
    case merx_cap_cem: caps.mgmt_cem = number == 1; merx_debug_print(hw, MERX_DBG_INIT, "%s: CEM = %d\n", prefix, caps.mgmt_cem); break;
    default:
        merx_debug_print(hw, MERX_DBG_INIT, "%s: unknown capability[%d]: 0x%x\n", prefix, index, element.cap);
        break;
    }
}

// ---- Transmit scheduler ----
// The scheduler's layers and each port's tree; a failure leaves none of
// them behind.
int32_t SetUpSchedulerTrees(merx_hw* hw) {
    if (merx_sched_query_res_alloc(hw) != MERX_SUCCESS) {
        merx_debug_print(hw, MERX_DBG_SCHED, "Failed to get scheduler allocated resources\n");
    }
    // Each tree is built on an entry of hw->ports, so the port array must exist and port_count
    // must be set before this runs. One failing port takes down the trees of the ports before it
    // as well.
    for (uint32_t i = 0; i < hw->port_count; ++i) {
        const int32_t status = merx_sched_init_port(&hw->ports[i]);
        if (status != MERX_SUCCESS) {
            merx_sched_cleanup_all(hw);
            return status;
        }
    }
    // Layer 0 is not accepted as the software entry point, so the set-up is refused here even
    // though the port trees were built.
    if (hw->sw_entry_layer == 0) {
        merx_debug_print(hw, MERX_DBG_SCHED, "invalid sw entry point\n");
        merx_sched_cleanup_all(hw);
        return MERX_ERR_CFG;
    }
    return MERX_SUCCESS;
}
// ---- end of transmit scheduler ----

// The clean-up of merx_init_hw's failures after its control queues came up.
int32_t FailInit(merx_hw* hw, int32_t status) {
    FreePorts(hw);
    if (OwnsControlQueues(hw)) merx_shutdown_all_ctrlq(hw);
    return status;
}

}  // namespace

extern "C" {

// ---- MAC type and set-up -------------------------------------------------------------

int32_t merx_set_mac_type(merx_hw* hw) {
    merx_debug_print(hw, MERX_DBG_TRACE, "merx_set_mac_type\n");
    int32_t status = MERX_SUCCESS;
    if (hw->vendor_id != 0x8086) {
        status = MERX_ERR_DEVICE_NOT_SUPPORTED;
    } else {
        hw->mac_type = MERX_MAC_UNKNOWN;
        for (const MacTypeRow& row : kMacTypes) {
            if (hw->device_id >= row.first && hw->device_id <= row.last) hw->mac_type = row.type;
        }
        // These two flags are only set here, not cleared, so hw is expected to start out with them
        // at 0. Later steps branch on the flags and not on mac_type.
        if (hw->mac_type == MERX_MAC_FPGA) hw->is_fpga = 1;
        if (hw->mac_type == MERX_MAC_MULTI_PORT) hw->is_multi_port = 1;
    }
    merx_debug_print(hw, MERX_DBG_INIT, "found mac_type: %d, status: %d\n", hw->mac_type, status);
    return status;
}

// Brings the device from reset to a usable state. The order is fixed by what each step feeds the
// next: the MAC type picks the reset, the control queues carry the commands, the capabilities give
// the port count, and the ports carry the scheduler trees. Each failure undoes what was set up
// before it, so a caller must not call merx_shutdown_hw to clean up after one.
int32_t merx_init_hw(merx_hw* hw) {
    merx_debug_print(hw, MERX_DBG_TRACE, "merx_init_hw\n");
    int32_t status = merx_set_mac_type(hw);
    if (status != MERX_SUCCESS) return status;
    // Three bits, so the function number is between 0 and 7.
    hw->pf_number = static_cast<uint8_t>(merx_rd32(hw, kMerxPfNumberRegister) & 7);
    if (!hw->skip_reset) {
        // A multi-port device gets the core reset (kind 1), the others a reset of their own
        // function only (kind 4).
        status = merx_trigger_reset(hw, hw->is_multi_port ? 1 : 4);
        if (status != MERX_SUCCESS) return status;
    }
    if ((merx_rd32(hw, kGranularityRegister) >> 30) == 3) {
        hw->itr_granularity = 4;
        hw->intrl_granularity = 8;
    } else {
        hw->itr_granularity = 2;
        hw->intrl_granularity = 4;
    }
    hw->fw_vsi_num = 0xFF;
    if (OwnsControlQueues(hw)) {
        status = merx_init_all_ctrlq(hw);
        // Up to this point nothing has been allocated here, so failures return directly. From the
        // next step on they go through FailInit.
        if (status != MERX_SUCCESS) return status;
    }
    status = merx_init_nvm(hw);
    if (status != MERX_SUCCESS) return FailInit(hw, status);
    // Success with only part of the set-up done: the control queues are up, but no capabilities
    // were read and no port array was allocated. Callers have to look at fw_recovery before they
    // rely on either.
    if (hw->fw_recovery) return MERX_SUCCESS;
    status = merx_read_all_caps(hw);
    if (status != MERX_SUCCESS) return FailInit(hw, status);
    // One entry more than the firmware's logical port count, so a count of 0 still yields one
    // port. lport_count is filled in by the capability read just above.
    hw->port_count = static_cast<uint8_t>(hw->lport_count + 1);
    hw->ports = static_cast<merx_port_info*>(VEK_ALLOCATE(hw->port_count * sizeof(merx_port_info)));
    if (hw->ports == nullptr) return FailInit(hw, MERX_ERR_NO_MEMORY);
    // The clearing has to come before the back pointers are set, or it would wipe them.
    std::memset(hw->ports, 0, hw->port_count * sizeof(merx_port_info));
    for (unsigned i = 0; i < hw->port_count; ++i) hw->ports[i].hw = hw;
    status = merx_get_initial_sw_cfg(hw);
    if (status != MERX_SUCCESS) return FailInit(hw, status);
    hw->veb_mode = hw->is_multi_port ? 0 : 1;
    // ---- Transmit scheduler: resources, each port's tree, burst size ----
    if (hw->full_init) {
        // Without full_init no trees are built here, and the later steps run without them.
        status = SetUpSchedulerTrees(hw);
        if (status != MERX_SUCCESS) return FailInit(hw, status);
    }
    merx_init_list_head(&hw->aggregators);
    // A burst size that is already set is kept. The result is dropped on purpose, so a failure to
    // set the default does not stop the initialisation.
    if (hw->rl_burst_size == 0) (void)merx_cfg_rl_burst_size(hw, kDefaultBurstSize);
    // ---- end of transmit scheduler ----
    status = merx_alloc_switch_info(hw);
    if (status != MERX_SUCCESS) {
        // The scheduler goes first because its trees were built on the entries of hw->ports, which
        // FailInit frees.
        merx_sched_cleanup_all(hw);
        return FailInit(hw, status);
    }
    merx_apply_register_defaults(hw);
    if (hw->is_multi_port) {
        for (unsigned i = 0; i < hw->port_count; ++i) {
            const uint8_t address[6] = {0xDE, 0xAD, 0xBE, 0xEF, 0x00, static_cast<uint8_t>(i + 1)};
            std::memcpy(hw->ports[i].mac_addr, address, 6);
            std::memcpy(hw->ports[i].perm_addr, address, 6);
        }
        // The profile sets differ by device: 4 and 5 are common to both, 3 is for multi-port
        // devices only, and 2 and 6 are for the others.
        for (uint32_t profile : {3u, 4u, 5u}) merx_init_rx_flex_profile(hw, profile);
    } else {
        for (uint32_t profile : {2u, 6u, 4u, 5u}) merx_init_rx_flex_profile(hw, profile);
    }
    if (hw->is_multi_port && hw->full_init) {
        status = merx_aq_mac_config(hw, kMultiPortFrameSize, nullptr);
        if (status != MERX_SUCCESS) {
            // The last step that can fail, so the clean-up covers everything: the switch rules,
            // then the scheduler, then the ports and the control queues through FailInit.
            merx_free_switch_filters(hw);
            merx_sched_cleanup_all(hw);
            return FailInit(hw, status);
        }
    }
    return MERX_SUCCESS;
}

// Takes down what merx_init_hw built, in an order that keeps each step's data alive. The switch
// rules and the scheduler trees go while the port array still exists, and the control queues are
// shut down only after that.
void merx_shutdown_hw(merx_hw* hw) {
    merx_free_switch_filters(hw);
    // ---- Transmit scheduler ----
    merx_sched_cleanup_all(hw);
    merx_sched_clear_agg(hw);
    // ---- end of transmit scheduler ----
    // ---- RPX package ----
    merx_free_pkg_copy(hw);
    // ---- end of RPX package ----
    FreePorts(hw);
    merx_shutdown_all_ctrlq(hw);
    merx_clear_all_vsi_ctx(hw);
}

int32_t merx_alloc_switch_info(merx_hw* hw) {
    auto* info = static_cast<merx_switch_info*>(VEK_ALLOCATE(sizeof(merx_switch_info)));
    if (info == nullptr) return MERX_ERR_NO_MEMORY;
    std::memset(info, 0, sizeof(*info));
    // Stored in hw before the recipes are initialised, because merx_init_sw_recipes gets only hw
    // and has no other way to reach the new structure.
    hw->switch_data = info;
    merx_init_list_head(&info->vsi_list_map_head);
    const int32_t status = merx_init_sw_recipes(hw);
    if (status != MERX_SUCCESS) {
        // The pointer is cleared along with the free, so that a later merx_free_switch_filters
        // sees nothing to do instead of freeing the structure twice.
        VEK_FREE(info);
        hw->switch_data = nullptr;
    }
    return status;
}

// The VSI-list maps, every recipe's active and replay rules (advanced rules
// with their header copies), the table of recipes and the switch
// information go; the firmware forgets its rules with the reset of the next
// opening.
void merx_free_switch_filters(merx_hw* hw) {
    merx_switch_info* info = hw->switch_data;
    // Makes the call harmless when the switch information was never allocated or is already gone.
    if (info == nullptr) return;
    while (!merx_list_empty(&info->vsi_list_map_head)) {
        merx_list_head* link = merx_list_del(info->vsi_list_map_head.next);
        // The list link sits inside its entry, so the start of the allocation is found by stepping
        // back over the link's offset. Freeing the link address itself would pass the allocator a
        // pointer it did not hand out.
        VEK_FREE(reinterpret_cast<uint8_t*>(link) - offsetof(merx_vsi_list_map, list_entry));
    }
    if (info->recp_list != nullptr) {
        for (uint32_t i = 0; i < MERX_MAX_NUM_RECIPES; ++i) {
            merx_list_head* rules = &info->recp_list[i].filt_rules;
            // Advanced-rule entries own a copy of their headers.
            if (info->recp_list[i].adv_rule) merx_free_advanced_entries(rules);
            while (!merx_list_empty(rules)) {
                merx_list_head* link = merx_list_del(rules->next);
                VEK_FREE(reinterpret_cast<uint8_t*>(link) - offsetof(merx_filter_entry, list_entry));
            }
            info->recp_list[i].root_rid = static_cast<uint8_t>(i);
            // The lock lives in the recipe table, so it is destroyed after its list has been
            // emptied and before the table is freed.
            merx_destroy_lock(&info->recp_list[i].filt_rule_lock);
        }
        merx_free_all_replay_rules(hw);
        VEK_FREE(info->recp_list);
    }
    VEK_FREE(info);
    hw->switch_data = nullptr;
}

// ---- Resets ------------------------------------------------------------------------------

int32_t merx_trigger_reset(merx_hw* hw, uint32_t kind) {
    uint32_t bit = 0;
    switch (kind) {
    case 1: bit = 0x1; merx_debug_print(hw, MERX_DBG_INIT, "CoreR requested\n"); break;
    case 2: bit = 0x2; merx_debug_print(hw, MERX_DBG_INIT, "GlobalR requested\n"); break;
    case 3: bit = 0x4; merx_debug_print(hw, MERX_DBG_INIT, "EMP Reset requested\n"); break;
    case 4: return merx_pf_sw_reset(hw);
    default: return MERX_ERR_INVALID_PARAM;
    }
    // The register read that follows discards its value: reading from a PCI device pushes the
    // posted write out to it, so the polling does not start before the trigger has arrived.
    SetBits(hw, kMerxResetTrigger, bit);
    (void)merx_rd32(hw, kDeviceStatus);
    return merx_wait_reset_done(hw);
}

// Waits in two stages: first until the two low status bits report no reset in progress, then until
// the firmware's load bits are both set. Either stage running out gives MERX_ERR_RESET_FAILED.
int32_t merx_wait_reset_done(merx_hw* hw) {
    // The device supplies part of the limit in its low six bits, and 10 polls are added. The
    // result lies between 10 and 73 polls of 100 ms, so from 1 to 7.3 seconds.
    const uint32_t allowed = (merx_rd32(hw, kResetControl) & 0x3F) + 10;
    uint32_t polls = 0;
    uint32_t status = 0;
    do {
        // The delay comes before the first read, which gives a reset that was just triggered time
        // to show up in the status.
        VekDelayMilliseconds(kResetPollMs);
        status = merx_rd32(hw, kResetStatus);
        ++polls;
    } while ((status & 3) != 0 && polls < allowed);
    if ((status & 3) != 0) {
        merx_debug_print(hw, MERX_DBG_INIT, "Global reset polling failed to complete.\n");
        return MERX_ERR_RESET_FAILED;
    }
    uint32_t loaded = 0;
    for (uint32_t wait = 0; wait < kResetDoneWaits; ++wait) {
        loaded = merx_rd32(hw, kNvmLoadStatus);
        if ((loaded & kFirmwareReady) == kFirmwareReady) {
            merx_debug_print(hw, MERX_DBG_INIT, "Global reset processes done. %d\n", wait);
            return MERX_SUCCESS;
        }
        VekDelayMilliseconds(kResetPollMs);
    }
    merx_debug_print(hw, MERX_DBG_INIT, "Wait for Reset Done timed out. GLNVM_ULD = 0x%x\n", loaded & kFirmwareReady);
    return MERX_ERR_RESET_FAILED;
}

int32_t merx_pf_sw_reset(merx_hw* hw) {
    // A wider reset is already running or the firmware is not loaded yet. That reset covers this
    // function too, so the code waits for it to end and does not ask for one of its own.
    if ((merx_rd32(hw, kResetStatus) & 3) != 0 || (merx_rd32(hw, kNvmLoadStatus) & kFirmwareReady) != kFirmwareReady) {
        return merx_wait_reset_done(hw) == MERX_SUCCESS ? MERX_SUCCESS : MERX_ERR_RESET_FAILED;
    }
    // The bit is set by the driver and cleared by the device once the function reset has finished,
    // which is what the loop polls for.
    SetBits(hw, kPfControl, 1);
    for (uint32_t poll = 0; poll < kPfResetPolls; ++poll) {
        if ((merx_rd32(hw, kPfControl) & 1) == 0) return MERX_SUCCESS;
        VekDelayMilliseconds(1);
    }
    merx_debug_print(hw, MERX_DBG_INIT, "PF reset polling failed to complete.\n");
    return MERX_ERR_RESET_FAILED;
}

// ---- Firmware resources ---------------------------------------------------------------------

int32_t merx_aq_req_res(merx_hw* hw, uint16_t resource, uint16_t access, uint8_t sdp, uint32_t* timeout,
                        merx_sq_cd* cd) {
    merx_debug_print(hw, MERX_DBG_TRACE, "merx_aq_req_res\n");
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, merx_aqc_opc_req_res);
    SetDescriptorBytes(&desc, merx_aqc::request_resource::kResourceId, &resource, 2);
    SetDescriptorBytes(&desc, merx_aqc::request_resource::kAccessType, &access, 2);
    SetDescriptorBytes(&desc, merx_aqc::request_resource::kTimeout, timeout, 4);
    // The field is four bytes wide, so the one-byte number is widened first and the upper bytes
    // are sent as zero.
    const uint32_t sdp_word = sdp;
    SetDescriptorBytes(&desc, merx_aqc::request_resource::kResourceNumber, &sdp_word, 4);
    *timeout = 0;
    const int32_t status = merx_aq_send_cmd(hw, &desc, nullptr, 0, cd);
    const uint32_t returned = DescriptorValue<uint32_t>(desc, merx_aqc::request_resource::kTimeout);
    // For this resource the command's own status is not the answer; a separate field in the reply
    // is. 0 means granted. 1 is an error that carries a time to wait, so merx_acquire_res keeps
    // trying. 2 means there is nothing to do. Other values are errors with the timeout left at 0,
    // which ends the attempt.
    if (resource == MERX_RES_GLOBAL_CONFIG) {
        // A send that failed has answered nothing: it fails whatever the
        // global status field holds.
        if (status != MERX_SUCCESS) return status;
        switch (DescriptorValue<uint16_t>(desc, merx_aqc::request_resource::kGlobalStatus)) {
        case 0: *timeout = returned; return MERX_SUCCESS;
        case 1: *timeout = returned; return MERX_ERR_AQ_ERROR;
        case 2: return MERX_ERR_AQ_NO_WORK;
        default: return MERX_ERR_AQ_ERROR;
        }
    }
    // A busy reply is a failure that still carries a useful time, which merx_acquire_res uses as
    // its waiting budget. After other failures the timeout stays 0.
    if (status == MERX_SUCCESS || hw->cq[MERX_CQ_ADMIN].sq_last_status == MERX_AQ_RC_EBUSY) *timeout = returned;
    return status;
}

int32_t merx_aq_release_res(merx_hw* hw, uint16_t resource, uint8_t sdp, merx_sq_cd* cd) {
    merx_debug_print(hw, MERX_DBG_TRACE, "merx_aq_release_res\n");
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, merx_aqc_opc_release_res);
    SetDescriptorBytes(&desc, merx_aqc::release_resource::kResourceId, &resource, 2);
    const uint32_t sdp_word = sdp;
    SetDescriptorBytes(&desc, merx_aqc::release_resource::kResourceNumber, &sdp_word, 4);
    return merx_aq_send_cmd(hw, &desc, nullptr, 0, cd);
}

// Asks for the resource and, while it is busy, asks again about every 10 ms. MERX_ERR_AQ_NO_WORK
// is returned as it is and means the resource was not acquired, so the caller must not release it.
int32_t merx_acquire_res(merx_hw* hw, uint16_t resource, uint16_t access, uint32_t timeout_ms) {
    merx_debug_print(hw, MERX_DBG_TRACE, "merx_acquire_res\n");
    uint32_t returned = timeout_ms;
    int32_t status = merx_aq_req_res(hw, resource, access, 0, &returned, nullptr);
    if (status != MERX_SUCCESS && status != MERX_ERR_AQ_NO_WORK) {
        merx_debug_print(hw, MERX_DBG_RES, "resource %d acquire type %d failed.\n", resource, access);
    }
    // The first reply sets the whole budget. If it says 25 ms, remaining runs 15, 5, 0 and three
    // more requests are made. Later replies cannot extend it, but one that returns 0 ends the loop
    // at once.
    uint32_t remaining = returned;
    while (status != MERX_SUCCESS && status != MERX_ERR_AQ_NO_WORK && remaining != 0 && returned != 0) {
        VekDelayMilliseconds(10);
        // Compared before subtracting because the value is unsigned: taking 10 from 5 would wrap
        // to a huge wait.
        remaining = remaining > 10 ? remaining - 10 : 0;
        returned = remaining;
        status = merx_aq_req_res(hw, resource, access, 0, &returned, nullptr);
    }
    if (status == MERX_ERR_AQ_NO_WORK) {
        if (access == MERX_RES_WRITE) merx_debug_print(hw, MERX_DBG_RES, "resource indicates no work to do.\n");
        else merx_debug_print(hw, MERX_DBG_RES, "Warning: MERX_ERR_AQ_NO_WORK not expected\n");
        return status;
    }
    if (status != MERX_SUCCESS) merx_debug_print(hw, MERX_DBG_RES, "resource acquire timed out.\n");
    return status;
}

// Returns nothing, so a release that fails for good goes unnoticed by the caller. Only a command
// timeout is retried, a millisecond apart and at most sq_cmd_timeout times; other errors end the
// attempt.
void merx_release_res(merx_hw* hw, uint16_t resource) {
    merx_debug_print(hw, MERX_DBG_TRACE, "merx_release_res\n");
    int32_t status = merx_aq_release_res(hw, resource, 0, nullptr);
    for (uint32_t retry = 0; status == MERX_ERR_AQ_TIMEOUT && retry < hw->cq[MERX_CQ_ADMIN].sq_cmd_timeout; ++retry) {
        VekDelayMilliseconds(1);
        status = merx_aq_release_res(hw, resource, 0, nullptr);
    }
}

// ---- Capabilities -------------------------------------------------------------------------------

int32_t merx_aq_list_caps(merx_hw* hw, void* buffer, uint16_t buffer_size, uint32_t* count, uint16_t opcode,
                          merx_sq_cd* cd) {
    if (opcode != merx_aqc_opc_list_func_caps && opcode != merx_aqc_opc_list_dev_caps) return MERX_ERR_INVALID_PARAM;
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, opcode);
    desc.flags |= MERX_AQ_FLAG_BUF;
    const int32_t status = merx_aq_send_cmd(hw, &desc, buffer, buffer_size, cd);
    const uint32_t returned = desc.param1;
    if (status != MERX_SUCCESS) {
        // With a buffer that is too small, the firmware's count tells how many elements are
        // needed. It is passed on so that merx_query_caps can size its second attempt.
        if (hw->cq[MERX_CQ_ADMIN].sq_last_status == MERX_AQ_RC_ENOMEM && count != nullptr) *count = returned;
        return status;
    }
    // The firmware's count is outside input: no element beyond the buffer.
    const uint32_t elements = returned < buffer_size / kCapabilityBytes ? returned : buffer_size / kCapabilityBytes;
    const auto* list = static_cast<const merx_aqc_list_caps_elem*>(buffer);
    for (uint32_t i = 0; i < elements; ++i) ParseCapability(hw, list[i], i, opcode == merx_aqc_opc_list_dev_caps);
    if (count != nullptr) *count = returned;
    return MERX_SUCCESS;
}

// At most two commands are sent: one with room for 80 elements and, if the firmware answers that
// the buffer is too small, one sized from the count it returned. Other errors end the loop with
// their own status.
int32_t merx_query_caps(merx_hw* hw, uint16_t opcode) {
    uint32_t count = kFirstCapabilityCount;
    int32_t status = MERX_SUCCESS;
    for (unsigned attempt = 0; attempt < 2; ++attempt) {
        // The size is checked against 0xFFFF because the command takes a 16-bit length; the cast
        // further down would otherwise cut it short and describe a smaller buffer than the one
        // allocated.
        const uint32_t bytes = count * kCapabilityBytes;
        if (bytes > 0xFFFF) {
            // A count no buffer of the command can hold.
            return MERX_ERR_INVALID_SIZE;
        }
        void* buffer = VEK_ALLOCATE(bytes);
        if (buffer == nullptr) return MERX_ERR_NO_MEMORY;
        std::memset(buffer, 0, bytes);
        uint32_t returned = 0;
        status = merx_aq_list_caps(hw, buffer, static_cast<uint16_t>(bytes), &returned, opcode, nullptr);
        VEK_FREE(buffer);
        if (status == MERX_SUCCESS || hw->cq[MERX_CQ_ADMIN].sq_last_status != MERX_AQ_RC_ENOMEM) break;
        count = returned;
    }
    return status;
}

// The device list has to come first: the function list's VSI share is computed from the
// valid_funcs bitmap that the device list delivers.
int32_t merx_read_all_caps(merx_hw* hw) {
    const int32_t status = merx_query_caps(hw, merx_aqc_opc_list_dev_caps);
    if (status != MERX_SUCCESS) return status;
    return merx_query_caps(hw, merx_aqc_opc_list_func_caps);
}

namespace {

// A fixed buffer that formatted lines are appended to; what does not fit is
// cut off.
struct TextBuffer {
    // The text is borrowed, not owned: whoever creates the buffer allocates and frees it, and sets
    // the first byte so that it is a valid string from the start.
    char* text;
    size_t capacity;
    size_t used;

    // The format attribute counts the hidden this pointer as argument 1, so the format is argument
    // 2 and the values start at 3.
    __attribute__((format(printf, 2, 3))) void Add(const char* format, ...) {
        if (used >= capacity) return;
        va_list values;
        va_start(values, format);
        const int written = std::vsnprintf(text + used, capacity - used, format, values);
        va_end(values);
        // vsnprintf returns the length the full line would have had, so used can move past
        // capacity. With 990 of 1000 bytes used, a 30-character line stores 9 characters and the
        // terminator and sets used to 1020; the check at the top then drops later lines and keeps
        // capacity - used from wrapping.
        if (written > 0) used += static_cast<size_t>(written);
    }
};

}  // namespace

// Logs the function's capability set, not the device's, as a single message. It is diagnostic
// only, so a failed allocation is silently ignored.
void merx_dump_caps(merx_hw* hw) {
    constexpr size_t kDumpBytes = 1000;
    auto* text = static_cast<char*>(VEK_ALLOCATE(kDumpBytes));
    if (text == nullptr) return;
    const merx_caps& caps = hw->function_caps.common;
    TextBuffer dump{text, kDumpBytes, 0};
    text[0] = '\0';
    dump.Add("\tcapabilities:\n");
    dump.Add("\tsw_mode = %d mgmt_mode = %d os2bmc = %d\n", caps.sw_mode, caps.mgmt_mode, caps.os2bmc);
    dump.Add("\tevb_802_1_qbg = %d evb_802_1_qbh = %d mgmt_cem = %d\n", caps.evb_802_1_qbg, caps.evb_802_1_qbh,
        caps.mgmt_cem);
    dump.Add("\tieee_1588 = %d\n", caps.ieee_1588);
    dump.Add("\tdcb = %d maxtc = %d\n", caps.dcb, caps.maxtc);
    dump.Add("\tiscsi = %d\n", caps.iscsi);
    dump.Add("\trss_table_size = %d rss_table_entry_width = %d\n", caps.rss_table_size, caps.rss_table_entry_width);
    dump.Add("\tled[0] = %d sdp[0] = %d led_pin_num = %d sdp_pin_num = %d\n", caps.led[0], caps.sdp[0], caps.led_pin_num,
        caps.sdp_pin_num);
    dump.Add("\tnum_rxq = %d num_txq = %d\n", caps.num_rxq, caps.num_txq);
    dump.Add("\tnum_msix_vectors = %d\n", caps.num_msix_vectors);
    // The text is passed as a value and not as the format, so a percent sign in it would be
    // printed and not interpreted.
    merx_info_print(hw, "%s", text);
    VEK_FREE(text);
}

// ---- Firmware resource allocation ------------------------------------------------------------

int32_t merx_aq_alloc_free_res(merx_hw* hw, uint16_t entries, void* buffer, uint16_t buffer_size, uint16_t opcode,
                               merx_sq_cd* cd) {
    merx_debug_print(hw, MERX_DBG_TRACE, "merx_aq_alloc_free_res\n");
    // Each entry needs at least two bytes of buffer. The check keeps the firmware from being told
    // of more entries than the caller's buffer could hold.
    if (buffer == nullptr || buffer_size < 2u * entries) return MERX_ERR_INVALID_PARAM;
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, opcode);
    // RD goes with BUF because this buffer carries data to the firmware. merx_aq_list_caps, whose
    // buffer only takes a reply, sets BUF alone.
    desc.flags |= MERX_AQ_FLAG_BUF | MERX_AQ_FLAG_RD;
    desc.param0 = entries;
    return merx_aq_send_cmd(hw, &desc, buffer, buffer_size, cd);
}

namespace {

// The resource buffer {type, count, ids}: allocated, sent as one entry, freed.
int32_t ResourceCommand(merx_hw* hw, uint16_t type, uint16_t count, uint16_t* ids, uint16_t opcode) {
    // Two header words and one word for each id: a count of 3 gives 2 * 3 + 4 = 10 bytes.
    const uint16_t bytes = static_cast<uint16_t>(2u * count + 4u);
    auto* buffer = static_cast<uint16_t*>(VEK_ALLOCATE(bytes));
    if (buffer == nullptr) return MERX_ERR_NO_MEMORY;
    std::memset(buffer, 0, bytes);
    buffer[0] = type;
    buffer[1] = count;
    // ids is input when freeing and output when allocating. The allocation sends zeros in the id
    // words and receives the ids in the same place.
    if (opcode == merx_aqc_opc_free_res) std::memcpy(buffer + 2, ids, 2u * count);
    // The entry count in the descriptor differs by direction: an allocation is sent as one entry
    // whatever its count, a free with the number of ids.
    const int32_t status =
        merx_aq_alloc_free_res(hw, opcode == merx_aqc_opc_free_res ? count : 1, buffer, bytes, opcode, nullptr);
    // ids is written only after success, so a failed allocation leaves the caller's array as it
    // was.
    if (status == MERX_SUCCESS && opcode == merx_aqc_opc_alloc_res) std::memcpy(ids, buffer + 2, 2u * count);
    if (status != MERX_SUCCESS && opcode == merx_aqc_opc_free_res) {
        merx_debug_print(hw, MERX_DBG_SW, "CQ CMD Buffer:\n");
    }
    VEK_FREE(buffer);
    return status;
}

}  // namespace

// A shared resource is marked by bit 0x80 in the type word. merx_free_hw_res sends the type
// exactly as it is given and does not add the bit.
int32_t merx_obtain_hw_res(merx_hw* hw, uint16_t type, uint16_t count, bool shared, uint16_t* ids) {
    return ResourceCommand(hw, static_cast<uint16_t>(shared ? type | 0x80 : type), count, ids, merx_aqc_opc_alloc_res);
}

int32_t merx_free_hw_res(merx_hw* hw, uint16_t type, uint16_t count, const uint16_t* ids) {
    // The cast is sound because ResourceCommand writes to ids only for the allocate opcode; for a
    // free it just reads them.
    return ResourceCommand(hw, type, count, const_cast<uint16_t*>(ids), merx_aqc_opc_free_res);
}

// ---- PFA and PBA -------------------------------------------------------------------------------

int32_t merx_find_pfa_tlv(merx_hw* hw, uint16_t* position, uint16_t* length, uint16_t module_type) {
    uint16_t pointer = 0;
    // Word 0x40 holds the address of the array, and the array's first word holds its length.
    // Failures of these two reads return their own status, while a failed read inside the walk is
    // reported as MERX_ERR_DOES_NOT_EXIST.
    int32_t status = merx_read_sr_word_locked(hw, 0x40, &pointer);
    if (status != MERX_SUCCESS) {
        merx_debug_print(hw, MERX_DBG_INIT, "Preserved Field Array pointer.\n");
        return status;
    }
    uint16_t pfa_length = 0;
    status = merx_read_sr_word_locked(hw, pointer, &pfa_length);
    if (status != MERX_SUCCESS) {
        merx_debug_print(hw, MERX_DBG_INIT, "Failed to read PFA length.\n");
        return status;
    }
    // Kept in 32 bits so that an address near 0xFFFF plus the length does not wrap around and end
    // the walk too early.
    const uint32_t end = uint32_t(pointer) + pfa_length;
    for (uint32_t at = uint32_t(pointer) + 1; at < end;) {
        uint16_t type = 0;
        uint16_t tlv_length = 0;
        if (merx_read_sr_word_locked(hw, static_cast<uint16_t>(at), &type) != MERX_SUCCESS) {
            merx_debug_print(hw, MERX_DBG_INIT, "Failed to read TLV type.\n");
            return MERX_ERR_DOES_NOT_EXIST;
        }
        if (merx_read_sr_word_locked(hw, static_cast<uint16_t>(at + 1), &tlv_length) != MERX_SUCCESS) {
            merx_debug_print(hw, MERX_DBG_INIT, "Failed to read TLV length.\n");
            return MERX_ERR_DOES_NOT_EXIST;
        }
        if (type == module_type) {
            if (tlv_length == 0) return MERX_ERR_INVALID_SIZE;
            *position = static_cast<uint16_t>(at);
            *length = tlv_length;
            return MERX_SUCCESS;
        }
        // The length does not count the type and length words, hence the 2. A record at 0x101 with
        // length 5 is followed by one at 0x108. A record of length 0 still moves the walk on by 2,
        // so it cannot loop in place.
        at += uint32_t(tlv_length) + 2;
    }
    return MERX_ERR_DOES_NOT_EXIST;
}

// Copies the PBA string out of its record as text with a terminating zero. If a word fails to read
// halfway, the bytes before it have been written but the terminator has not, so buffer must not be
// used as a string after an error.
int32_t merx_read_pba_text(merx_hw* hw, uint8_t* buffer, uint32_t buffer_size) {
    uint16_t tlv = 0;
    uint16_t tlv_length = 0;
    int32_t status = merx_find_pfa_tlv(hw, &tlv, &tlv_length, 0x16);
    if (status != MERX_SUCCESS) {
        merx_debug_print(hw, MERX_DBG_INIT, "Failed to read PBA Block TLV.\n");
        return status;
    }
    // The first data word is the section's size in words and counts itself. It must fit in the
    // record's length, or the text would be read from whatever follows the record.
    uint16_t size = 0;
    status = merx_read_sr_word_locked(hw, static_cast<uint16_t>(tlv + 2), &size);
    if (status != MERX_SUCCESS) {
        merx_debug_print(hw, MERX_DBG_INIT, "Failed to read PBA Section size.\n");
        return status;
    }
    // A size word of 0 holds no text, not 65535 words of it.
    if (size == 0 || tlv_length < size) {
        merx_debug_print(hw, MERX_DBG_INIT, "Invalid PBA Block TLV size.\n");
        return MERX_ERR_INVALID_SIZE;
    }
    // A size of 6 leaves 5 words, which is 10 characters, so the buffer needs 11 bytes with the
    // terminator.
    const uint32_t words = size - 1u;
    if (buffer == nullptr || buffer_size < 2 * words + 1) {
        merx_debug_print(hw, MERX_DBG_INIT, "Buffer too small for PBA data.\n");
        return MERX_ERR_INVALID_PARAM;
    }
    for (uint32_t i = 0; i < words; ++i) {
        uint16_t word = 0;
        status = merx_read_sr_word_locked(hw, static_cast<uint16_t>(tlv + 3 + i), &word);
        if (status != MERX_SUCCESS) {
            merx_debug_print(hw, MERX_DBG_INIT, "Failed to read PBA Block word %d.\n", static_cast<int>(i));
            return status;
        }
        // Each word holds two characters with the first in the high byte: 0x4B31 becomes 'K' and
        // then '1'.
        buffer[2 * i] = static_cast<uint8_t>(word >> 8);
        buffer[2 * i + 1] = static_cast<uint8_t>(word);
    }
    buffer[2 * words] = 0;
    return MERX_SUCCESS;
}

// ---- PHY types and link speeds ---------------------------------------------------------------

uint16_t merx_phy_type_to_link_speed(uint64_t low, uint64_t high) {
    struct Band {
        // The highest bit number of the band. A band starts just after the one before it, so the
        // table must stay in ascending order.
        unsigned last;
        uint16_t speed;
    };
    constexpr Band kBands[] = {{1, 0x2}, {6, 0x4}, {9, 0x8}, {11, 0x10}, {18, 0x20},
                               {29, 0x80}, {35, 0x100}, {50, 0x200}, {63, 0x400}};
    constexpr uint16_t kUnknown = 0x8000;
    uint16_t low_speed = kUnknown;
    // A value and itself minus 1 have no bit in common only when a single bit is set; the test for
    // 0 is separate because 0 would pass too.
    if (low != 0 && (low & (low - 1)) == 0) {
        unsigned bit = 0;
        while (((low >> bit) & 1) == 0) ++bit;
        // The first band whose last bit is not below the given bit wins. Bit 12 passes over 1, 6,
        // 9 and 11 and stops at 18, which gives speed 0x20. The last band ends at 63, so a single
        // low bit always resolves.
        for (const Band& band : kBands) {
            if (bit <= band.last) {
                low_speed = band.speed;
                break;
            }
        }
    }
    // Only bits 0 to 4 of the high mask are known, and they share the speed 0x400.
    const uint16_t high_speed = high != 0 && (high & (high - 1)) == 0 && high <= 0x10 ? 0x400 : kUnknown;
    // The two comparisons are equal when both masks resolve or neither does, and both cases are
    // ambiguous.
    if ((low_speed == kUnknown) == (high_speed == kUnknown)) return kUnknown;
    return low_speed != kUnknown ? low_speed : high_speed;
}

// The reverse of merx_phy_type_to_link_speed, done by asking it about one bit at a time, so the
// two cannot drift apart. speeds should not contain 0x8000: that is the unknown result, and it
// would match high bits 5 to 19.
void merx_link_speeds_to_phy_types(uint64_t* low, uint64_t* high, uint16_t speeds) {
    *low = 0;
    *high = 0;
    for (unsigned bit = 0; bit < 64; ++bit) {
        if ((merx_phy_type_to_link_speed(uint64_t(1) << bit, 0) & speeds) != 0) *low |= uint64_t(1) << bit;
    }
    for (unsigned bit = 0; bit < 20; ++bit) {
        if ((merx_phy_type_to_link_speed(0, uint64_t(1) << bit) & speeds) != 0) *high |= uint64_t(1) << bit;
    }
}

// ---- Register defaults and receive flex profiles -----------------------------------------------

void merx_apply_register_defaults(merx_hw* hw) {
    if (hw->is_fpga && hw->full_init) {
        for (const uint32_t offset : kFpgaDefaultRegisters) merx_wr32(hw, offset, kFpgaDefaultValue);
    }
    if (hw->full_init) {
        for (const RegisterBits& set : kFullInitSetBits) SetBits(hw, set.offset, set.bits);
        // Read, clear the field, then insert the new value, so that the bits outside 7 to 13
        // survive.
        merx_wr32(hw, kFullInitFieldRegister,
                  (merx_rd32(hw, kFullInitFieldRegister) & ~kFullInitFieldMask) |
                      (kFullInitFieldValue << kFullInitFieldShift));
        for (uint32_t i = 0; i < std::size(kFullInitWords); ++i) {
            merx_wr32(hw, kFullInitWordsBase + 4 * i, kFullInitWords[i]);
        }
        for (uint32_t i = 0; i < kFullInitFillCount; ++i) {
            merx_wr32(hw, kFullInitFillBase + 4 * i, kFullInitFillValue);
        }
        // Written after the other full_init registers; keep it behind them when adding to the
        // list.
        merx_wr32(hw, kFullInitDoneRegister, 1);
    }
    for (const RegisterValue& word : kAlwaysWords) merx_wr32(hw, word.offset, word.value);
}

void merx_init_rx_flex_profile(merx_hw* hw, uint32_t profile) {
    // Each base offset is a row of four-byte registers indexed by profile, so profile 6 writes
    // 0x45C818 in the first row, 0x45C918 in the next, and so on.
    const uint32_t at = 4 * profile;
    switch (profile) {
    case 2:
    case 6:
        merx_wr32(hw, 0x45C800 + at, 0x40000038);
        merx_wr32(hw, 0x45C900 + at, 0x40000039);
        merx_wr32(hw, 0x45CA00 + at, 0x40000005);
        // The only value in which profiles 2 and 6 differ.
        merx_wr32(hw, 0x45CB00 + at, profile == 2 ? 0x40000006u : 0x40000013u);
        merx_wr32(hw, 0x45D000 + at, 0x20002918);
        merx_wr32(hw, 0x45D100 + at, 0x2221);
        merx_wr32(hw, 0x45D200 + at, 0x100F0000);
        merx_wr32(hw, 0x45D300 + at, 0x26161711);
        merx_wr32(hw, 0x45D400 + at, 0x2827);
        break;
    case 3: merx_wr32(hw, 0x45C800 + at, 0x40000013); break;
    case 4: merx_wr32(hw, 0x45C800 + at, 0x4000000D); break;
    case 5:
        merx_wr32(hw, 0x45C800 + at, 0x40000038);
        merx_wr32(hw, 0x45C900 + at, 0x40000039);
        merx_wr32(hw, 0x45CA00 + at, 0x4000003B);
        break;
    // An unknown profile is logged and writes nothing. The caller gets no sign of it, since the
    // function returns no status.
    default: merx_debug_print(hw, MERX_DBG_INIT, "Field init for profile ID %d not supported\n", profile); break;
    }
}

// ---- Admin-command wrappers -----------------------------------------------------------------------

int32_t merx_aq_firmware_version(merx_hw* hw, merx_sq_cd* cd) {
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, merx_aqc_opc_get_ver);
    const int32_t status = merx_aq_send_cmd(hw, &desc, nullptr, 0, cd);
    if (status != MERX_SUCCESS) return status;
    for (unsigned i = 0; i < 4; ++i) {
        hw->api_version[i] = DescriptorByte(desc, merx_aqc::get_version::kApiVersion + i);
        hw->fw_version[i] = DescriptorByte(desc, merx_aqc::get_version::kFirmwareVersion + i);
    }
    hw->fw_build_number = DescriptorValue<uint32_t>(desc, merx_aqc::get_version::kFirmwareBuild);
    return MERX_SUCCESS;
}

// Tells the firmware that a queue is going away. It is sent on the queue passed in, not on the
// admin queue by default, so that queue must still be working. With tools_aq_only nothing is sent
// and the call reports success.
int32_t merx_aq_queue_shutdown(merx_hw* hw, merx_ctl_q_info* cq, bool unloading) {
    if (hw->tools_aq_only) return MERX_SUCCESS;
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, merx_aqc_opc_q_shutdown);
    if (unloading) desc.param0 = 1;
    return merx_send_on_sq(hw, cq, &desc, nullptr, 0, nullptr);
}

int32_t merx_aq_set_pf_context(merx_hw* hw, uint8_t pf_number, merx_sq_cd* cd) {
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, merx_aqc_opc_set_pf_context);
    desc.param0 = pf_number;
    return merx_aq_send_cmd(hw, &desc, nullptr, 0, cd);
}

int32_t merx_aq_mac_config(merx_hw* hw, uint16_t max_frame_size, merx_sq_cd* cd) {
    // A frame size of 0 is refused here and not passed on to the firmware. merx_init_hw sends 9728
    // on multi-port devices.
    if (max_frame_size == 0) return MERX_ERR_INVALID_PARAM;
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, merx_aqc_opc_set_mac_cfg);
    desc.param0 = max_frame_size;
    return merx_aq_send_cmd(hw, &desc, nullptr, 0, cd);
}

// The reply holds 8-byte entries {logical port, type, address}; only as
// many entries as the buffer holds are read, whatever count the firmware
// claims.
int32_t merx_aq_mac_address_read(merx_hw* hw, void* buffer, uint16_t buffer_size, merx_sq_cd* cd) {
    constexpr uint16_t kMultiPortBytes = 168;
    constexpr uint16_t kEntryBytes = 8;
    // The addresses are stored in the port array, so the call works only after merx_init_hw has
    // allocated it. After a start in firmware recovery it ends here.
    if (hw->port_count == 0 || hw->ports == nullptr) return MERX_ERR_NOT_READY;
    // A multi-port device must offer room for 21 entries of 8 bytes, others for a single entry.
    // The check comes before the send, so a short buffer costs no command.
    if (buffer_size < (hw->is_multi_port ? kMultiPortBytes : kEntryBytes)) return MERX_ERR_BUF_TOO_SHORT;
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, merx_aqc_opc_manage_mac_read);
    desc.flags |= MERX_AQ_FLAG_BUF;
    if (hw->is_multi_port) {
        const uint8_t all[2] = {0xFF, 1};
        SetDescriptorBytes(&desc, merx_aqc::mac_address_read::kPortRequest, all, 2);
    }
    const int32_t status = merx_aq_send_cmd(hw, &desc, buffer, buffer_size, cd);
    if (status != MERX_SUCCESS) return status;
    // The reply can succeed and still hold no usable address. Without this flag bit the ports keep
    // the addresses they have.
    if ((DescriptorByte(desc, merx_aqc::mac_address_read::kFlags) & 0x10) == 0) {
        merx_debug_print(hw, 0x100, "got invalid MAC address\n");
        return MERX_ERR_CFG;
    }
    const uint32_t count =
        std::min<uint32_t>(DescriptorByte(desc, merx_aqc::mac_address_read::kEntryCount), buffer_size / kEntryBytes);
    const auto* entries = static_cast<const uint8_t*>(buffer);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* entry = entries + kEntryBytes * i;
        // Only entries of type 0 are taken as port addresses; the others are skipped.
        if (entry[1] != 0) continue;
        for (unsigned p = 0; p < hw->port_count; ++p) {
            merx_port_info& port = hw->ports[p];
            // On a multi-port device the entry goes to the port whose lport it names, and an entry
            // that names no known port is ignored. On other devices the logical port is not looked
            // at and port 0 gets the address.
            if (hw->is_multi_port ? port.lport != entry[0] : p != 0) continue;
            std::memcpy(port.mac_addr, entry + 2, 6);
            std::memcpy(port.perm_addr, entry + 2, 6);
        }
        // With a single port the first type 0 entry is final; going on would let a later one
        // overwrite it.
        if (!hw->is_multi_port) break;
    }
    return MERX_SUCCESS;
}

// address must point to six bytes in transmission order. lport is used only on multi-port devices,
// where flag bit 4 is added to the caller's flags to go with it; on others it is ignored.
int32_t merx_aq_mac_address_write(merx_hw* hw, const uint8_t* address, uint8_t lport, uint8_t flags, merx_sq_cd* cd) {
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, merx_aqc_opc_manage_mac_write);
    uint8_t command_flags = flags;
    if (hw->is_multi_port) {
        command_flags |= 4;
        SetDescriptorBytes(&desc, merx_aqc::mac_address_write::kLogicalPort, &lport, 1);
    }
    SetDescriptorBytes(&desc, merx_aqc::mac_address_write::kFlags, &command_flags, 1);
    // The address is sent as a 16-bit and a 32-bit number with the first byte most significant.
    // The bytes 1, 2, 3, 4, 5, 6 give high 0x0102 and low 0x03040506. The reply of the read
    // command is copied byte by byte instead, so the two layouts must not be mixed.
    const uint16_t high = static_cast<uint16_t>(address[0] << 8 | address[1]);
    const uint32_t low = uint32_t(address[2]) << 24 | uint32_t(address[3]) << 16 | uint32_t(address[4]) << 8 | address[5];
    SetDescriptorBytes(&desc, merx_aqc::mac_address_write::kAddressBytes0To1, &high, 2);
    SetDescriptorBytes(&desc, merx_aqc::mac_address_write::kAddressBytes2To5, &low, 4);
    return merx_aq_send_cmd(hw, &desc, nullptr, 0, cd);
}

// Reads two words with one command. The second is optional: value1 may be null, but address1 is
// sent all the same. On failure neither output is written.
int32_t merx_aq_alt_ram_read(merx_hw* hw, uint32_t address0, uint32_t* value0, uint32_t address1, uint32_t* value1) {
    if (value0 == nullptr) return MERX_ERR_INVALID_PARAM;
    merx_aq_desc desc;
    merx_fill_dflt_direct_cmd_desc(&desc, merx_aqc_opc_read_alt_direct);
    SetDescriptorBytes(&desc, merx_aqc::alt_ram_read::kAddress0, &address0, 4);
    SetDescriptorBytes(&desc, merx_aqc::alt_ram_read::kAddress1, &address1, 4);
    const int32_t status = merx_aq_send_cmd(hw, &desc, nullptr, 0, nullptr);
    if (status != MERX_SUCCESS) return status;
    *value0 = DescriptorValue<uint32_t>(desc, merx_aqc::alt_ram_read::kValue0);
    if (value1 != nullptr) *value1 = DescriptorValue<uint32_t>(desc, merx_aqc::alt_ram_read::kValue1);
    return MERX_SUCCESS;
}

// Sends a descriptor the caller has prepared on the admin queue. The reply comes back in the same
// descriptor and, if one is given, in buffer.
int32_t merx_adminq_send_cmd(merx_hw* hw, merx_aq_desc* desc, void* buffer, uint16_t buffer_size, merx_sq_cd* cd) {
    return merx_send_on_sq(hw, &hw->cq[MERX_CQ_ADMIN], desc, buffer, buffer_size, cd);
}

}  // extern "C"
