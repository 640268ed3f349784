// The 40-gigabit shared code's set-up: MAC type, port and PF number, the
// capability lists, the PF reset, the post-reset register set-up, MAC
// validation, the part number, filter control and the packet-type table.
#include "tosk_common.h"

#include <bit>
#include <cstring>

#include "tosk_nvm.h"
#include "tosk_osdep.h"
#include "tosk_prototype.h"
#include "tosk_registers.h"

namespace {

// Prints under the shared-code debug mask and needs a tosk_hw at hand.
// tosk_internally_validate_ptype_table has none, so it calls VekMaskedDebugPrint itself. The macro
// is undefined again at the end of the file.
#define SC_MSG(hw, ...) tosk_debug_print((hw), VEK_DEBUG_SHARED_CODE, __VA_ARGS__)

constexpr uint16_t kIntelVendor = 0x8086;
constexpr uint32_t kPortNumber = 0x1C0480;     // bits 0-1
constexpr uint32_t kFunctionRouting = 0xBE4A8;  // bit 4: the PF number is the whole low byte
constexpr uint32_t kPfFunction = 0x9C000;
constexpr uint32_t kResetTrigger = 0x78E8C;
constexpr uint32_t kResetDelay = 0xB8180;       // bits 0-5: the global-reset delay
constexpr uint32_t kPfReset = 0x92400;          // bit 0: PF software reset
constexpr uint32_t kPortDisable = 0xB8120;      // four registers, bit 0 set: port disabled
constexpr uint32_t kNvmGens = 0xB6100;
constexpr uint32_t kFilterControl = 0x1C0AC0;
constexpr uint32_t kFilterSpace = 0xC20D0;
constexpr uint16_t kPbaFlagsWord = 0x15;
constexpr uint16_t kPbaPointerWord = 0x16;
constexpr uint16_t kPbaFlags = 0xFAFA;
// One row for each value a uint8_t can hold, so tosk_ptype_entry can index the table without a
// range check.
constexpr uint32_t kPtypeRows = 0x100;

// Both ends of a range are inclusive; a single device ID has first equal to last.
struct MacTypeRange {
    uint16_t first, last;
    uint32_t type;
};
// No two ranges overlap, so their order does not matter to the first-match search. Keep it so when
// adding IDs: 0x37CD is a VF between the PF entries 0x37CC and 0x37CE-0x37D3, which is why those
// are not one range.
constexpr MacTypeRange kMacTypes[] = {
    {0x0CF8, 0x0CF8, TOSK_MAC_PF},     {0x0D58, 0x0D58, TOSK_MAC_PF},     {0x104E, 0x104F, TOSK_MAC_PF},
    {0x154B, 0x154B, TOSK_MAC_PF},     {0x1572, 0x1574, TOSK_MAC_PF},     {0x1580, 0x158B, TOSK_MAC_PF},
    {0x15FF, 0x15FF, TOSK_MAC_PF},     {0xFAFA, 0xFAFA, TOSK_MAC_PF},     {0x154C, 0x154C, TOSK_MAC_VF},
    {0x1571, 0x1571, TOSK_MAC_VF},     {0x1889, 0x1889, TOSK_MAC_VF},     {0xFAFB, 0xFAFB, TOSK_MAC_VF},
    {0x374C, 0x374C, TOSK_MAC_SDM_PF}, {0x37CC, 0x37CC, TOSK_MAC_SDM_PF}, {0x37CE, 0x37D3, TOSK_MAC_SDM_PF},
    {0xF0A2, 0xF0A2, TOSK_MAC_SDM_PF}, {0x374D, 0x374D, TOSK_MAC_SDM_VF}, {0x37CD, 0x37CD, TOSK_MAC_SDM_VF},
    {0xF0A3, 0xF0A4, TOSK_MAC_SDM_VF},
};

// True for VF device IDs as well as PF ones, but tosk_init_shared_code turns the VF types away
// before it asks. The answer ends up in hw->is_fpga, which makes tosk_pf_reset set up and wait for
// the slower device.
bool IsFpga(uint16_t device_id) {
    return device_id == 0x154B || device_id == 0x154C || device_id == 0xF0A2 || device_id == 0xF0A3;
}

// One record into the block of its list; false for an id this code does not know.
bool ParseRecord(tosk_hw* hw, tosk_hw_capabilities* caps, const tosk_capability_element& record) {
    // The meaning of these three values depends on the record id. Most yes/no capabilities are
    // only ever raised to 1 here, so a record that says no leaves a 1 from an earlier parse of the
    // same block standing.
    const uint32_t number = record.number;
    const uint32_t logical = record.logical_id;
    const uint32_t physical = record.phys_id;
    switch (record.id) {
    case tosk_cap_switch_mode:
        caps->switch_mode = number;
        SC_MSG(hw, "HW Capability: Switch mode = %d\n", number);
        break;
    case tosk_cap_management_mode:
        caps->management_mode = number;
        // The logical id carries the MCTP protocols only from major revision 2 on; for older
        // records the field is cleared rather than filled with an unrelated value.
        caps->mng_protocols_over_mctp = record.major_rev >= 2 ? logical : 0;
        SC_MSG(hw, "HW Capability: Management Mode = %d\n", number);
        break;
    case tosk_cap_npar:
        caps->npar_enable = number;
        SC_MSG(hw, "HW Capability: NPAR enable = %d\n", number);
        break;
    case tosk_cap_os2bmc:
        caps->os2bmc = number;
        SC_MSG(hw, "HW Capability: OS2BMC = %d\n", number);
        break;
    case tosk_cap_valid_functions:
        caps->valid_functions = number;
        SC_MSG(hw, "HW Capability: Valid Functions = %d\n", number);
        break;
    case tosk_cap_wol_proxy:
        if ((physical & 0x1u) != 0) caps->apm_wol_support = 1;
        if ((physical & 0x2u) != 0) caps->acpi_prog_method = 1;
        if ((physical & 0x4u) != 0) caps->proxy_support = 1;
        // These two go into hw itself and not into the capability block, so the device and
        // function lists share them and the record parsed last wins.
        hw->num_wol_proxy_filters = static_cast<uint16_t>(number);
        hw->wol_proxy_vsi_seid = static_cast<uint16_t>(logical);
        SC_MSG(hw, "HW Capability: WOL proxy filters = %d\n", number);
        break;
    case tosk_cap_sriov:
        if (number == 1) caps->sr_iov_1_1 = 1;
        SC_MSG(hw, "HW Capability: SR-IOV = %d\n", caps->sr_iov_1_1);
        break;
    case tosk_cap_vf:
        caps->num_vfs = number;
        caps->vf_base_id = logical;
        SC_MSG(hw, "HW Capability: VF count = %d\n", number);
        SC_MSG(hw, "HW Capability: VF base_id = %d\n", logical);
        break;
    case tosk_cap_quplex:
        if (number == 1) caps->quplex = 1;
        SC_MSG(hw, "HW Capability: Quplex = %d\n", caps->quplex);
        break;
    case tosk_cap_802_1_qbg:
        if (number == 1) caps->evb_802_1_qbg = 1;
        SC_MSG(hw, "HW Capability: 802.1Qbg = %d\n", number);
        break;
    case tosk_cap_802_1_qbh:
        if (number == 1) caps->evb_802_1_qbh = 1;
        SC_MSG(hw, "HW Capability: 802.1Qbh = %d\n", number);
        break;
    case tosk_cap_vsi:
        caps->num_vsis = number;
        SC_MSG(hw, "HW Capability: VSI count = %d\n", number);
        break;
    case tosk_cap_dcb:
        // The traffic-class map and count are taken only when DCB is on; otherwise both fields
        // keep what they held.
        if (number == 1) {
            caps->dcb = 1;
            caps->enabled_tcmap = logical;
            caps->maxtc = physical;
        }
        SC_MSG(hw, "HW Capability: DCB = %d\n", caps->dcb);
        break;
    case tosk_cap_fcoe:
        if (number == 1) caps->fcoe = 1;
        SC_MSG(hw, "HW Capability: FCOE = %d\n", caps->fcoe);
        break;
    case tosk_cap_iscsi:
        if (number == 1) caps->iscsi = 1;
        SC_MSG(hw, "HW Capability: iSCSI = %d\n", caps->iscsi);
        break;
    case tosk_cap_rss:
        caps->rss = 1;
        caps->rss_table_size = number;
        caps->rss_table_entry_width = logical;
        SC_MSG(hw, "HW Capability: RSS table size = %d\n", number);
        SC_MSG(hw, "HW Capability: RSS table width = %d\n", logical);
        break;
    case tosk_cap_rx_queue_pairs:
        caps->num_rx_qp = number;
        // The Tx queue record writes the same base_queue, so whichever of the two comes later in
        // the list decides it.
        caps->base_queue = physical;
        SC_MSG(hw, "HW Capability: Rx QP = %d\n", number);
        SC_MSG(hw, "HW Capability: base_queue = %d\n", physical);
        break;
    case tosk_cap_tx_queue_pairs:
        caps->num_tx_qp = number;
        caps->base_queue = physical;
        SC_MSG(hw, "HW Capability: Tx QP = %d\n", number);
        SC_MSG(hw, "HW Capability: base_queue = %d\n", physical);
        break;
    case tosk_cap_msix:
        caps->num_msix_vectors = number;
        SC_MSG(hw, "HW Capability: MSIX vector count = %d\n", number);
        break;
    case tosk_cap_vf_msix:
        caps->num_msix_vectors_vf = number;
        SC_MSG(hw, "HW Capability: MSIX VF vector count = %d\n", number);
        break;
    case tosk_cap_trafsort:
        caps->trafsort = 1;
        caps->trafsort_guaranteed = number;
        caps->trafsort_best_effort = logical;
        SC_MSG(hw, "HW Capability: Trafsort guaranteed = %d\n", number);
        SC_MSG(hw, "HW Capability: Trafsort best effort = %d\n", logical);
        break;
    case tosk_cap_ieee_1588:
        if (number == 1) caps->ieee_1588 = 1;
        SC_MSG(hw, "HW Capability: IEEE 1588 = %d\n", caps->ieee_1588);
        break;
    case tosk_cap_iwarp:
        if (number == 1) caps->iwarp = 1;
        SC_MSG(hw, "HW Capability: iWARP = %d\n", caps->iwarp);
        break;
    case tosk_cap_led:
        // The pin number comes from the firmware and is used as an array index, so 30 and above is
        // logged but not stored. The SDP case has the same limit.
        if (physical < 30) caps->led[physical] = 1;
        SC_MSG(hw, "HW Capability: LED - PIN %d\n", physical);
        break;
    case tosk_cap_sdp:
        if (physical < 30) caps->sdp[physical] = 1;
        SC_MSG(hw, "HW Capability: SDP - PIN %d\n", physical);
        break;
    case tosk_cap_mdio:
        if (number == 1) {
            caps->mdio_port_num = physical;
            caps->mdio_port_mode = logical;
        }
        // Logs the stored fields and not the record, so a record whose number is not 1 shows the
        // earlier port and mode.
        SC_MSG(hw, "HW Capability: MDIO port number = %d\n", caps->mdio_port_num);
        SC_MSG(hw, "HW Capability: MDIO port mode = %d\n", caps->mdio_port_mode);
        break;
    case tosk_cap_wr_csr_prot:
        // The logical id is the high half and the number the low half: 0x1 and 0x2 give
        // 0x100000002. The cast has to come before the shift, because a 32-bit value cannot be
        // shifted by 32.
        caps->wr_csr_prot = uint64_t(logical) << 32 | number;
        SC_MSG(hw, "HW Capability: wr_csr_prot = 0x%llX\n", static_cast<unsigned long long>(caps->wr_csr_prot));
        break;
    case tosk_cap_nvm_management:
        if ((number & 0x1u) != 0) caps->sec_rev_disabled = 1;
        if ((number & 0x2u) != 0) caps->update_disabled = 1;
        break;
    case tosk_cap_flex10:
        // In revision 1 the number is a plain yes that means both enabled and capable. In other
        // revisions bit 0 is enabled and bit 1 capable, so a number of 2 means capable but not
        // enabled there, while in revision 1 it sets neither.
        if (record.major_rev == 1) {
            if (number == 1) {
                caps->flex10_enable = 1;
                caps->flex10_capable = 1;
            }
        } else {
            if ((number & 0x1u) != 0) caps->flex10_enable = 1;
            if ((number & 0x2u) != 0) caps->flex10_capable = 1;
        }
        caps->flex10_mode = logical;
        caps->flex10_status = physical;
        SC_MSG(hw, "HW Capability: Flex10 mode = %d\n", logical);
        SC_MSG(hw, "HW Capability: Flex10 status = %d\n", physical);
        break;
    case tosk_cap_cem:
        if (number == 1) caps->cem = 1;
        SC_MSG(hw, "HW Capability: CEM = %d\n", caps->cem);
        break;
    default:
        return false;
    }
    return true;
}

// The second-generation NVM says whether the device runs four ports
// whatever the port registers report.
bool NvmForcesFourPorts(tosk_hw* hw) {
    // Without NVM ownership the answer is no, and the caller keeps the port count it took from the
    // registers.
    if (tosk_acquire_nvm(hw, TOSK_RESOURCE_READ) != TOSK_SUCCESS) return false;
    uint16_t word = 0;
    // The top bit of the word counts only if the read succeeded. The answer is held in a local so
    // that the release below runs whether the read worked or not.
    const bool four = tosk_aq_read_nvm(hw, 0x48, 0x56, sizeof(word), &word, true, nullptr) == TOSK_SUCCESS &&
                      (word & 0x8000u) != 0;
    (void)tosk_release_nvm(hw);
    return four;
}

// The packet-type decode table: row n decodes packet type n. `known` is 1
// for a type the receive path decodes; `outer` bit 0 an IPv4 header, bits
// 2-3 (0x0C) an SCTP header whose CRC the receive path checks, bit 4 UDP,
// bit 5 TCP; `payload` the deepest layer decoded (2 L3, 3 L4). The device
// reports 0x16 for IPv4 with no L4 it decodes, 0x18 UDP, 0x1A TCP and 0x1B
// SCTP over IPv4; every other type is unknown.
struct PtypeRow {
    // Repeats the row's own index; tosk_internally_validate_ptype_table compares the two to find a
    // misplaced row.
    uint8_t ptype;
    uint8_t known;
    uint8_t outer;
    uint8_t payload;
};
// The four header masks share no bits, so they can be ORed into `outer`: SCTP over IPv4 is 0x0D,
// UDP 0x11 and TCP 0x21.
constexpr uint8_t kPtypeIpv4 = 0x01;
constexpr uint8_t kPtypeSctp = 0x0C;
constexpr uint8_t kPtypeUdp = 0x10;
constexpr uint8_t kPtypeTcp = 0x20;
// Built at compile time by a lambda that is called on the spot, so no set-up call has to run
// before the first lookup.
constexpr auto tosk_ptype_lookup = [] {
    struct Table {
        PtypeRow rows[kPtypeRows];
    } table = {};
    // Each row first gets its own number and known = 0, so types without an entry below read as
    // unknown and still pass the index check. A new row must repeat its index as its first value.
    for (uint32_t n = 0; n < kPtypeRows; ++n) table.rows[n] = {static_cast<uint8_t>(n), 0, 0, 0};
    table.rows[0x16] = {0x16, 1, kPtypeIpv4, 2};
    table.rows[0x18] = {0x18, 1, kPtypeIpv4 | kPtypeUdp, 3};
    table.rows[0x1A] = {0x1A, 1, kPtypeIpv4 | kPtypeTcp, 3};
    table.rows[0x1B] = {0x1B, 1, kPtypeIpv4 | kPtypeSctp, 3};
    return table;
}();

}  // namespace

extern "C" {

// An Intel ID outside the table gives TOSK_MAC_GENERIC, not TOSK_MAC_UNKNOWN. For example 0x1583
// falls in 0x1580-0x158B and is a PF, while 0x1575 matches no range and is generic.
uint32_t tosk_mac_type_of_ids(uint16_t vendor_id, uint16_t device_id) {
    if (vendor_id != kIntelVendor) return TOSK_MAC_UNKNOWN;
    for (const MacTypeRange& range : kMacTypes) {
        if (device_id >= range.first && device_id <= range.last) return range.type;
    }
    return TOSK_MAC_GENERIC;
}

// For a vendor other than Intel it returns an error and leaves hw->mac_type as it was.
int32_t tosk_set_mac_type(tosk_hw* hw) {
    TOSK_DEBUG_FUNC();
    int32_t status = TOSK_SUCCESS;
    if (hw->vendor_id == kIntelVendor) {
        hw->mac_type = tosk_mac_type_of_ids(hw->vendor_id, hw->device_id);
    } else {
        status = TOSK_ERR_DEVICE_NOT_SUPPORTED;
    }
    SC_MSG(hw, "%s: tosk_set_mac_type found mac: %d, returns: %d\n", __func__, hw->mac_type, status);
    return status;
}

// The PCI IDs must already be in hw. The MAC type comes first because the checks and flags below
// depend on it, and the NVM set-up comes last and supplies the return value. tosk_configure_hw and
// the partition arithmetic later use the pf_id stored here.
int32_t tosk_init_shared_code(tosk_hw* hw) {
    TOSK_DEBUG_FUNC();
    (void)tosk_set_mac_type(hw);
    // Only the two PF types go on; VF, generic and unknown devices are refused before any register
    // is read.
    if (hw->mac_type != TOSK_MAC_PF && hw->mac_type != TOSK_MAC_SDM_PF) return TOSK_ERR_DEVICE_NOT_SUPPORTED;
    hw->get_link_info = 1;
    hw->port = static_cast<uint8_t>(tosk_rd32(hw, kPortNumber) & 0x3u);
    const uint32_t routing = tosk_rd32(hw, kFunctionRouting);
    const uint32_t function = tosk_rd32(hw, kPfFunction);
    // With routing bit 4 clear only the low three bits hold the PF number. A function value of
    // 0x2B gives PF 43 with the bit set and PF 3 without it.
    hw->pf_id = static_cast<uint8_t>((routing & 0x10u) != 0 ? function & 0xFFu : function & 0x7u);
    hw->is_fpga = IsFpga(hw->device_id) ? 1 : 0;
    if (hw->mac_type == TOSK_MAC_SDM_PF) {
        // Set before tosk_init_nvm, so the NVM code sees the flags from its first access. ORed in,
        // so flags set earlier stay.
        hw->flags |= TOSK_HW_FLAG_AQ_SRCTL_ACCESS_ENABLE | TOSK_HW_FLAG_NVM_READ_REQUIRES_LOCK;
    }
    return tosk_init_nvm(hw);
}

// Fills the device or the function block from `count` records, then works out ports and partitions
// for hw. The count is in records, not bytes. Any other list type returns with nothing changed.
// hw->pf_id and hw->mac_type must be set before the call.
void tosk_parse_discover_capabilities(tosk_hw* hw, const void* records, uint32_t count, uint16_t list_type) {
    tosk_hw_capabilities* caps = nullptr;
    if (list_type == TOSK_CAPS_DEVICE) caps = &hw->dev_caps;
    else if (list_type == TOSK_CAPS_FUNCTION) caps = &hw->func_caps;
    else return;
    const auto* bytes = static_cast<const uint8_t*>(records);
    // A null list only skips the records; the port and partition steps below still run.
    for (uint32_t i = 0; bytes != nullptr && i < count; ++i) {
        tosk_capability_element record;
        // Copied out because the list arrives as raw bytes and need not be aligned for the record
        // type.
        std::memcpy(&record, bytes + i * sizeof(record), sizeof(record));
        (void)ParseRecord(hw, caps, record);
    }
    // FCoE is reported in the log and then switched off, so code that reads the block afterwards
    // never sees it as supported.
    if (caps->fcoe) SC_MSG(hw, "device is FCoE capable\n");
    caps->fcoe = 0;

    uint16_t ports = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        uint64_t value = 0;
        (void)tosk_aq_debug_read_register(hw, kPortDisable + 4 * i, &value, nullptr);
        // The bit means disabled, so a clear bit counts as a port.
        if ((value & 0x1u) == 0) ++ports;
    }
    if (hw->mac_type == TOSK_MAC_SDM_PF && NvmForcesFourPorts(hw)) ports = 4;
    hw->num_ports = ports;
    // Taken from the block just parsed: each set bit in valid_functions is one PF.
    const uint32_t functions = static_cast<uint32_t>(std::popcount(caps->valid_functions));
    // With four ports, PF 5 is in partition 5 / 4 + 1 = 2, and a valid_functions of 0xFF gives 8 /
    // 4 = 2 partitions per port. With no port enabled the division is skipped and both fields keep
    // their old values.
    if (ports != 0) {
        hw->partition_id = static_cast<uint16_t>(hw->pf_id / ports + 1);
        hw->num_partitions = static_cast<uint16_t>(functions / ports);
    }
}

// Waits up to `tries` times 100 ms for the two low status bits to clear. With tries at 0 it fails
// without reading the register.
int32_t tosk_poll_globr(tosk_hw* hw, uint32_t tries) {
    uint32_t status = 0;
    for (uint32_t i = 0; i < tries; ++i) {
        status = tosk_rd32(hw, GLGEN_RSTAT);
        if ((status & 0x3u) == 0) return TOSK_SUCCESS;
        tosk_msec_delay(100);
    }
    SC_MSG(hw, "%s: Global reset failed.\n", __func__);
    SC_MSG(hw, "%s: TOSK_GLGEN_RSTAT = 0x%x\n", __func__, status);
    return TOSK_ERR_RESET_FAILED;
}

// Waits out any global reset, then for the firmware modules, and asks for a PF reset only if no
// global reset was under way. It sleeps between polls and can take many seconds. hw->is_fpga must
// be set first, as tosk_init_shared_code does.
int32_t tosk_pf_reset(tosk_hw* hw) {
    TOSK_DEBUG_FUNC();
    if (hw->is_fpga) {
        tosk_wr32(hw, kResetTrigger, tosk_rd32(hw, kResetTrigger) | 0x2u);
        // Replaces only the six delay bits; 8 gives the longest wait the limit below allows.
        tosk_wr32(hw, kResetDelay, (tosk_rd32(hw, kResetDelay) & ~0x3Fu) | 8u);
    }
    const uint32_t delay = tosk_rd32(hw, kResetDelay) & 0x3Fu;
    // The delay is scaled to 100 ms polls and capped at 160, or 16 seconds: a delay of 5 gives 100
    // polls, 8 gives 160. A delay of 0 gives no polls, so a reset still running then fails at
    // once.
    const uint32_t tries = delay * 20 < 160 ? delay * 20 : 160;
    uint32_t waits = 0;
    while ((tosk_rd32(hw, GLGEN_RSTAT) & 0x3u) != 0) {
        // Checked after the read, so the status is looked at once more after the last sleep before
        // giving up.
        if (waits == tries) {
            SC_MSG(hw, "%s: Global reset polling failed to complete.\n", __func__);
            return TOSK_ERR_RESET_FAILED;
        }
        tosk_msec_delay(100);
        ++waits;
    }
    uint32_t uld = 0;
    bool ready = false;
    // Up to 200 polls of 10 ms, about two seconds, for both module bits.
    for (uint32_t i = 0; i < 200; ++i) {
        uld = tosk_rd32(hw, GLNVM_ULD);
        if ((uld & 0x18u) == 0x18u) {
            SC_MSG(hw, "%s: Core and Global modules ready %d\n", __func__, i);
            ready = true;
            break;
        }
        tosk_msec_delay(10);
    }
    // After the time-out only a register with neither bit set is an error; with one of the two set
    // the reset goes on.
    if (!ready && (uld & 0x18u) == 0) {
        SC_MSG(hw, "%s: wait for FW Reset complete timedout\n", __func__);
        SC_MSG(hw, "%s: TOSK_GLNVM_ULD = 0x%x\n", __func__, uld);
        return TOSK_ERR_RESET_FAILED;
    }
    // A global reset that had to be waited for takes the place of the PF reset, so the request is
    // made only if the first status read was already clear.
    if (waits == 0) {
        tosk_wr32(hw, kPfReset, tosk_rd32(hw, kPfReset) | 0x1u);
        bool global = false;
        bool done = false;
        for (uint32_t pass = 0; pass < 200 && !done; ++pass) {
            // The device clears the request bit when the PF reset is done, so the bit that was
            // just set is also the one to poll.
            if ((tosk_rd32(hw, kPfReset) & 0x1u) == 0) {
                done = true;
            } else if ((tosk_rd32(hw, GLGEN_RSTAT) & 0x3u) != 0) {
                // A global reset began in the meantime. The PF request bit is no longer worth
                // polling, so the loop ends and the wait moves to tosk_poll_globr with the same
                // number of tries.
                global = done = true;
            } else {
                // Stretches each of the 200 passes from 1 ms to 501 ms, so the same loop gives the
                // slower device far more time.
                if (hw->is_fpga) tosk_msec_delay(500);
                tosk_msec_delay(1);
            }
        }
        if (!done) {
            SC_MSG(hw, "%s: PF reset polling failed to complete.\n", __func__);
            return TOSK_ERR_RESET_FAILED;
        }
        if (global && tosk_poll_globr(hw, tries) != TOSK_SUCCESS) return TOSK_ERR_RESET_FAILED;
    }
    if (hw->is_fpga) tosk_msec_delay(2000);
    return TOSK_SUCCESS;
}

// Expects six bytes. Besides null it refuses group addresses, which have bit 0 of the first byte
// set and include broadcast, and the all-zero address.
int32_t tosk_validate_mac_addr(const uint8_t* address) {
    TOSK_DEBUG_FUNC();
    if (address == nullptr) return TOSK_ERR_PARAM;
    if ((address[0] & 0x1u) != 0) return TOSK_ERR_MAC_ADDR;
    for (unsigned i = 0; i < 6; ++i) {
        if (address[i] != 0) return TOSK_SUCCESS;
    }
    return TOSK_ERR_MAC_ADDR;
}

// Follows a chain of NVM words: the marker, a pointer, then a block that starts with its length.
// The buffer is terminated only on success, so on an error it may be untouched or partly filled
// and must not be read as a string.
int32_t tosk_read_pba_string(tosk_hw* hw, uint8_t* buffer, uint32_t size) {
    if (buffer == nullptr) return TOSK_ERR_PARAM;
    uint16_t flags = 0;
    int32_t status = tosk_read_nvm_word(hw, kPbaFlagsWord, &flags);
    // A flags word that is not the PBA marker is a failure too: the caller
    // must not take an unfilled buffer for the part number.
    if (status != TOSK_SUCCESS || flags != kPbaFlags) {
        SC_MSG(hw, "%s: Failed to read PBA flags or flag is invalid.\n", __func__);
        return status != TOSK_SUCCESS ? status : TOSK_ERR_DEVICE_NOT_SUPPORTED;
    }
    uint16_t pointer = 0;
    status = tosk_read_nvm_word(hw, kPbaPointerWord, &pointer);
    if (status != TOSK_SUCCESS) {
        SC_MSG(hw, "%s: Failed to read PBA Block pointer.\n", __func__);
        return status;
    }
    uint16_t length = 0;
    status = tosk_read_nvm_word(hw, pointer, &length);
    if (status != TOSK_SUCCESS) {
        SC_MSG(hw, "%s: Failed to read PBA Block size.\n", __func__);
        return status;
    }
    // The length word counts itself. A length of 6 means 5 data words, 10 characters and a buffer
    // of at least 11 bytes. A length of 0 or 1 gives an empty string; the test for 0 keeps the
    // subtraction from wrapping round.
    const uint32_t data_words = length != 0 ? length - 1u : 0u;
    if (size < 2 * data_words + 1) {
        SC_MSG(hw, "%s: Buffer to small for PBA data.\n", __func__);
        return TOSK_ERR_PARAM;
    }
    for (uint32_t i = 0; i < data_words; ++i) {
        uint16_t word = 0;
        status = tosk_read_nvm_word(hw, pointer + 1 + i, &word);
        if (status != TOSK_SUCCESS) {
            SC_MSG(hw, "%s: Failed to read PBA Block word %d.\n", __func__, static_cast<int>(i));
            return status;
        }
        // The high byte is the earlier character: 0x4B31 becomes "K1".
        buffer[2 * i] = static_cast<uint8_t>(word >> 8);
        buffer[2 * i + 1] = static_cast<uint8_t>(word);
    }
    buffer[2 * data_words] = '\0';
    return TOSK_SUCCESS;
}

// Does not check settings for null; tosk_set_filter_control does that before it calls here.
int32_t tosk_validate_filter_control(tosk_hw* hw, const tosk_filter_control_settings* settings) {
    // These limits must come before the size sum, because the trafsort values are used there as
    // shift counts.
    if (settings->pe_filt_num > 10 || settings->pe_cntx_num > 9 || settings->trafsort_filt_num > 5 ||
        settings->trafsort_cntx_num > 3) {
        return TOSK_ERR_PARAM;
    }
    // Each value is a power-of-two step: a context value of 1 and a filter value of 2 need 1024 +
    // 4096 = 5120. The largest accepted pair needs 4096 + 32768 = 36864, which still fits the
    // 16-bit field it is compared with. The pe values do not count towards it.
    const uint32_t needed = (512u << settings->trafsort_cntx_num) + (1024u << settings->trafsort_filt_num);
    if ((tosk_rd32(hw, kFilterSpace) & 0xFFFFu) < needed) return TOSK_ERR_INVALID_SIZE;
    return TOSK_SUCCESS;
}

// Nothing is written unless the settings pass validation. Success means the value was handed over
// for writing; the result of the write itself is not returned.
int32_t tosk_set_filter_control(tosk_hw* hw, const tosk_filter_control_settings* settings) {
    if (settings == nullptr) return TOSK_ERR_PARAM;
    const int32_t status = tosk_validate_filter_control(hw, settings);
    if (status != TOSK_SUCCESS) return status;
    // The low 20 bits are rebuilt from the settings and the upper 12 keep their value, so a
    // setting left at zero is switched off and does not stay from before.
    uint32_t value = tosk_read_fw_register(hw, kFilterControl) & ~0xFFFFFu;
    value |= settings->pe_filt_num & 0x1Fu;
    value |= (settings->pe_cntx_num & 0x1Fu) << 5;
    value |= (settings->trafsort_filt_num & 0xFu) << 10;
    // The four counts fill bits 0 to 15. pe values of 2 and 1 with trafsort values of 1 and 2 give
    // 0x2 + 0x20 + 0x400 + 0x8000 = 0x8422. The limits checked earlier are smaller than these
    // masks, so no accepted value is cut.
    value |= (settings->trafsort_cntx_num & 0x3u) << 14;
    // Takes exactly 1 as on, while the three settings below take any non-zero value.
    if (settings->trafsort_enable == 1) value |= 1u << 16;
    if (settings->hash_lut_size != 0) value |= 1u << 17;
    if (settings->enable_ethtype != 0) value |= 1u << 18;
    if (settings->enable_macvlan != 0) value |= 1u << 19;
    (void)tosk_write_fw_register(hw, kFilterControl, value);
    return TOSK_SUCCESS;
}

// Only logs rows whose stored type differs from their index; it returns nothing and changes
// nothing, so a bad row does not stop the caller.
void tosk_internally_validate_ptype_table() {
    VekMaskedDebugPrint(VEK_DEBUG_SHARED_CODE, "%s: internally_validate_ptype_table\n", __func__);
    VekMaskedDebugPrint(VEK_DEBUG_SHARED_CODE, "%s: Table size:  0x%x\n", __func__, kPtypeRows);
    for (uint32_t n = 0; n < kPtypeRows; ++n) {
        if (tosk_ptype_lookup.rows[n].ptype != n) {
            VekMaskedDebugPrint(VEK_DEBUG_SHARED_CODE, "%s: Row 0x%X contains ptype 0x%X\n", __func__, n,
                                tosk_ptype_lookup.rows[n].ptype);
        }
    }
}

// Needs hw->back and hw->pf_id in place, since the first write goes through the adapter handle and
// the next ones are per PF. An NVM error comes after those writes, which are not undone.
int32_t tosk_configure_hw(tosk_hw* hw) {
    TOSK_DEBUG_FUNC();
    VEK_ADAPTER_HANDLE handle = hw->back;
    (void)_VekToskWriteRegisterViaFw(handle, kResetDelay, 8);
    // The per-PF registers are four bytes apart: PF 3 writes 0x10003 to 0xC080C.
    const uint32_t r = 4u * hw->pf_id;
    tosk_wr32(hw, 0xC0800 + r, 0x10000u + hw->pf_id);
    tosk_wr32(hw, 0xC0C00 + r, hw->pf_id);
    tosk_wr32(hw, 0xC0B00 + r, 0x80000000u);
    // Only the low four bits are replaced, with 1; the rest of the register is read back and kept.
    // The next line does the same.
    tosk_wr32(hw, 0x442F0, (tosk_rd32(hw, 0x442F0) & ~0xFu) | 1u);
    tosk_wr32(hw, 0xAE080, (tosk_rd32(hw, 0xAE080) & ~0xFu) | 1u);
    // Relies on the numeric order of the MAC type values: types from TOSK_MAC_SDM_PF up finish
    // here, without the autoload check and the last register write.
    if (hw->mac_type >= TOSK_MAC_SDM_PF) return TOSK_SUCCESS;
    const uint32_t gens = tosk_rd32(hw, kNvmGens);
    // Bits 0 and 25 must both be set; either one missing means the NVM was not loaded into the
    // device.
    if ((gens & 0x1u) == 0 || (gens & (1u << 25)) == 0) {
        SC_MSG(hw, "%s: NVM Autoload failed : Error Configuring HW\n", __func__);
        return TOSK_ERR_NVM_AUTOLOAD;
    }
    (void)tosk_write_fw_register(hw, 0x246280, 2);
    return TOSK_SUCCESS;
}

// The four bytes of packet type `ptype`'s decode row (type, known, outer,
// payload), as the receive checks of the diagnostics read them.
void tosk_ptype_entry(uint8_t ptype, uint8_t entry[4]) {
    // `entry` must have room for four bytes. An unknown type is no error: its row comes back with
    // the type number and three zeros.
    const PtypeRow& row = tosk_ptype_lookup.rows[ptype];
    entry[0] = row.ptype;
    entry[1] = row.known;
    entry[2] = row.outer;
    entry[3] = row.payload;
}

}  // extern "C"

#undef SC_MSG
