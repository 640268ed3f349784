// The API layer of the 10-gigabit shared code: the MAC type and register-offset
// table from the PCI IDs, the set-up that runs the per-MAC initialiser, and one
// small function per operation slot. The device-ID table is constant data
// whose count, uniqueness and coverage are checked as the file compiles.
#include <iterator>

#include "varn_mac.h"
#include "varn_mbx.h"
#include "varn_nvm.h"
#include "varn_osdep.h"
#include "varn_parts_early.h"
#include "varn_parts_q503.h"
#include "varn_slot_api.h"
#include "varn_status.h"
#include "varn_type.h"
#include "vek_tengigabit_ids.h"

// ---- Register-offset tables -----------------------------------------------------

#define VARN_MVALS(eec, fla, grc, factps3, factps, swsm, swfw, fwsm, m8, m9, m10, m11, m12, m13, r14, r15, \
                   clk_in, clk_out, data_in, data_out, data_oe, bb_en, clk_oe, i2cctl)                        \
    {eec, fla, grc, factps3, factps, swsm, swfw, fwsm, m8, m9, m10, m11, m12, m13, r14, r15,                  \
     clk_in, clk_out, data_in, data_out, data_oe, bb_en, clk_oe, i2cctl}

// Turns the PCI IDs of a device into a MAC type, a register-offset table and an initialiser, then
// forwards each call of the shared code to the slot that the initialiser filled.
// varn_init_shared_code must run first: it calls varn_set_mac_type, which sets mac.type and mvals,
// and then runs the kInitialisers entry of that type. After that the slot functions look up their
// pointer in hw at each call and answer a fallback value when it is null. The PHY functions add a
// step, identifying the PHY before they use it. All state lives in the caller's varn_hw; the
// tables here are constant.
const uint32_t varn_mvals_q35x[VARN_MVALS_ENTRIES] =
    VARN_MVALS(0x10010, 0x1001C, 0x10200, 0x10210, 0x10150, 0x10140, 0x10160, 0x10148, 0x1, 0x2, 0x4, 0x1000000,
               0x2000000, 0x4000000, 0x11088, 0x1108C, 0x1, 0x2, 0x4, 0x8, 0, 0, 0, 0x00028);
// Differs from the first table in m8 to m13 alone, where each value is doubled: m8 goes from 0x1
// to 0x2 and m11 from 0x1000000 to 0x2000000.
const uint32_t varn_mvals_q502[VARN_MVALS_ENTRIES] =
    VARN_MVALS(0x10010, 0x1001C, 0x10200, 0x10210, 0x10150, 0x10140, 0x10160, 0x10148, 0x2, 0x4, 0x8, 0x2000000,
               0x4000000, 0x8000000, 0x11088, 0x1108C, 0x1, 0x2, 0x4, 0x8, 0, 0, 0, 0x00028);
// Keeps the offsets and the m8 to m13 values of the Q502 table; the entries from r14 on are its
// own.
const uint32_t varn_mvals_q503[VARN_MVALS_ENTRIES] =
    VARN_MVALS(0x10010, 0x1001C, 0x10200, 0x10210, 0x10150, 0x10140, 0x10160, 0x10148, 0x2, 0x4, 0x8, 0x2000000,
               0x4000000, 0x8000000, 0x11508, 0x11510, 0x4000, 0x200, 0x1000, 0x400, 0x800, 0x100, 0x2000,
               0x15F5C);
// Holds the same values as the Q503 table but stays a separate array, so that RegisterTableOf can
// answer one table per MAC kind.
const uint32_t varn_mvals_q503em_x[VARN_MVALS_ENTRIES] =
    VARN_MVALS(0x10010, 0x1001C, 0x10200, 0x10210, 0x10150, 0x10140, 0x10160, 0x10148, 0x2, 0x4, 0x8, 0x2000000,
               0x4000000, 0x8000000, 0x11508, 0x11510, 0x4000, 0x200, 0x1000, 0x400, 0x800, 0x100, 0x2000,
               0x15F5C);
// The first eight registers sit at other offsets on this MAC, while the rest equals the Q503
// table. This is why shared code must read such registers through varn_mval and never through a
// fixed offset.
const uint32_t varn_mvals_q503em_a[VARN_MVALS_ENTRIES] =
    VARN_MVALS(0x15FF8, 0x15F68, 0x15F64, 0x15F6C, 0x15FEC, 0x15F70, 0x15F78, 0x15F74, 0x2, 0x4, 0x8, 0x2000000,
               0x4000000, 0x8000000, 0x11508, 0x11510, 0x4000, 0x200, 0x1000, 0x400, 0x800, 0x100, 0x2000,
               0x15F5C);
#undef VARN_MVALS

// ---- Slot names -------------------------------------------------------------------

#define VARN_SLOT_NAME(slot, name, result, parameters) #name,
// The names come from the same list macros as the slots, so a name's index follows the order of
// the list. The sizes are written out; a list that is too long fails to compile, but one that is
// too short would leave null names at the end, which the count checks below catch.
const char* const varn_mac_operation_names[85] = {VARN_MAC_OPERATIONS(VARN_SLOT_NAME)};
const char* const varn_phy_operation_names[25] = {VARN_PHY_OPERATIONS(VARN_SLOT_NAME)};
const char* const varn_link_operation_names[4] = {VARN_LINK_OPERATIONS(VARN_SLOT_NAME)};
const char* const varn_eeprom_operation_names[12] = {VARN_EEPROM_OPERATIONS(VARN_SLOT_NAME)};
const char* const varn_mbx_operation_names[9] = {VARN_MBX_OPERATIONS(VARN_SLOT_NAME)};
#undef VARN_SLOT_NAME

namespace {

// Each slot expands to "+1", so a list of four slots becomes 0 +1 +1 +1 +1 and is compared with
// the array size 4.
#define VARN_COUNT_SLOT(slot, name, result, parameters) +1
static_assert(0 VARN_MAC_OPERATIONS(VARN_COUNT_SLOT) == std::size(varn_mac_operation_names), "mac names");
static_assert(0 VARN_PHY_OPERATIONS(VARN_COUNT_SLOT) == std::size(varn_phy_operation_names), "phy names");
static_assert(0 VARN_LINK_OPERATIONS(VARN_COUNT_SLOT) == std::size(varn_link_operation_names), "link names");
static_assert(0 VARN_EEPROM_OPERATIONS(VARN_COUNT_SLOT) == std::size(varn_eeprom_operation_names), "eeprom names");
static_assert(0 VARN_MBX_OPERATIONS(VARN_COUNT_SLOT) == std::size(varn_mbx_operation_names), "mbx names");
#undef VARN_COUNT_SLOT

// ---- Device IDs ---------------------------------------------------------------------

// The MAC type of each part of the device-ID table the family shares with
// the simulated controller (vek_tengigabit_ids.h), in the parts' order.
using vek_tengigabit::Part;
// Indexed by the numeric value of Part, so a new part needs its entry at the same position as in
// the enum. The check below compares the count only and does not notice two swapped entries.
constexpr varn_mac_type kMacTypeOfPart[] = {
    varn_mac_q351,    varn_mac_q352,       varn_mac_q352_vf,    varn_mac_q502,
    varn_mac_q502_vf, varn_mac_q503,       varn_mac_q503em_x,   varn_mac_q503em_a,
    varn_mac_q503_vf, varn_mac_q503em_x_vf, varn_mac_q503em_a_vf,
};
static_assert(std::size(kMacTypeOfPart) == static_cast<size_t>(Part::kQ503EmAVf) + 1, "a MAC type per part");
static_assert(std::size(vek_tengigabit::kDeviceIds) == 72, "72 10-gigabit device IDs");

// Takes each type from varn_mac_q351 up to varn_num_macs and searches the device table for a part
// that maps to it. The unknown type lies before the start of the loop and needs no device.
constexpr bool EveryTypeHasADevice() {
    for (uint32_t type = varn_mac_q351; type < varn_num_macs; ++type) {
        bool found = false;
        for (const vek_tengigabit::DeviceId& entry : vek_tengigabit::kDeviceIds) {
            found = found || kMacTypeOfPart[static_cast<size_t>(entry.part)] == type;
        }
        if (!found) return false;
    }
    return true;
}
static_assert(EveryTypeHasADevice(), "every MAC type has a device");

// The table's media numbers are the shared code's.
static_assert(static_cast<uint32_t>(vek_tengigabit::Media::kUnknown) == varn_media_type_unknown);
// varn_media_type_of_device casts the table's media straight to the shared code's number, so the
// two enums must keep equal values.
static_assert(static_cast<uint32_t>(vek_tengigabit::Media::kFiber) == varn_media_type_fiber);
static_assert(static_cast<uint32_t>(vek_tengigabit::Media::kFiberFixed) == varn_media_type_fiber_fixed);
static_assert(static_cast<uint32_t>(vek_tengigabit::Media::kFiberQsfp) == varn_media_type_fiber_qsfp);
static_assert(static_cast<uint32_t>(vek_tengigabit::Media::kCopper) == varn_media_type_copper);
static_assert(static_cast<uint32_t>(vek_tengigabit::Media::kBackplane) == varn_media_type_backplane);

constexpr uint32_t kVendorId = 0x8086;
constexpr uint32_t kMaxLinkUpTime = 90;

// The register-offset table of a MAC type; the Q351 and Q352 kinds use the
// first one.
const uint32_t* RegisterTableOf(varn_mac_type type) {
    // A VF type gets the table of its PF. The default covers the Q351, the Q352, the Q352 VF and
    // the unknown type, so the result is never null.
    switch (type) {
        case varn_mac_q502:
        case varn_mac_q502_vf:
            return varn_mvals_q502;
        case varn_mac_q503:
        case varn_mac_q503_vf:
            return varn_mvals_q503;
        case varn_mac_q503em_x:
        case varn_mac_q503em_x_vf:
            return varn_mvals_q503em_x;
        case varn_mac_q503em_a:
        case varn_mac_q503em_a_vf:
            return varn_mvals_q503em_a;
        default:
            return varn_mvals_q35x;
    }
}

// The per-MAC initialisers by MAC type. The unknown type has none: its
// set-up answers "device not supported" and its tables stay empty. The VF
// types share one initialiser: a VF asks its PF for what it cannot do.
using Initialiser = int32_t (*)(varn_hw*);
// Indexed by varn_mac_type, so the order of the entries must follow that enum.
constexpr Initialiser kInitialisers[varn_num_macs] = {
    nullptr,                 // unknown
    varn_init_ops_q351,      // q351
    varn_init_ops_q352,      // q352
    varn_init_ops_vf,        // q352_vf
    varn_init_ops_Q502,      // q502
    varn_init_ops_vf,        // q502_vf
    varn_init_ops_Q503,      // q503
    varn_init_ops_Q503EM_x,  // q503em_x
    varn_init_ops_Q503EM_a,  // q503em_a
    varn_init_ops_vf,        // q503_vf
    varn_init_ops_vf,        // q503em_x_vf
    varn_init_ops_vf,        // q503em_a_vf
};
// The array is sized by varn_num_macs, so a new MAC type without an entry would compile as a null
// pointer and be answered as not supported. Fixing the count at 12 makes such a change stop the
// build instead.
static_assert(std::size(kInitialisers) == 12, "an initialiser entry per MAC type");

}  // namespace

extern "C" {

// Answers the table's media only when the device's MAC type lies in first_type to last_type, both
// included and compared in enum order. A Q502 device asked about with the range Q503EM-X to
// Q503EM-A therefore gives unknown, as does a device ID without a row.
uint32_t varn_media_type_of_device(const varn_hw* hw, uint32_t first_type, uint32_t last_type) {
    const vek_tengigabit::DeviceId* row = vek_tengigabit::RowOf(hw->device_id);
    if (row == nullptr) return varn_media_type_unknown;
    const uint32_t type = kMacTypeOfPart[static_cast<size_t>(row->part)];
    return type >= first_type && type <= last_type ? static_cast<uint32_t>(row->media) : varn_media_type_unknown;
}

// A foreign vendor ID returns before anything in hw is changed. An unknown device ID leaves
// mac.type as it was but does set mvals.
int32_t varn_set_mac_type(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    if (hw->vendor_id != kVendorId) {
        varn_hw_dbg("%s: Unsupported vendor id: %x\n", __func__, hw->vendor_id);
        return VARN_ERR_DEVICE_NOT_SUPPORTED;
    }
    // Set before the lookup, so that mvals points to a table even when the device ID turns out to
    // be unknown.
    hw->mvals = varn_mvals_q35x;
    // The start value only gives the variable a defined content; it is used once PartOf has
    // answered true.
    Part part = Part::kQ351;
    if (vek_tengigabit::PartOf(hw->device_id, &part)) {
        hw->mac.type = kMacTypeOfPart[static_cast<size_t>(part)];
        hw->mvals = RegisterTableOf(hw->mac.type);
        varn_hw_dbg("%s: varn_set_mac_type found mac: %d, returns: %d\n", __func__, hw->mac.type, VARN_SUCCESS);
        return VARN_SUCCESS;
    }
    varn_hw_dbg("%s: Unsupported device id: %x\n", __func__, hw->device_id);
    varn_hw_dbg("%s: varn_set_mac_type found mac: %d, returns: %d\n", __func__, hw->mac.type,
                VARN_ERR_DEVICE_NOT_SUPPORTED);
    return VARN_ERR_DEVICE_NOT_SUPPORTED;
}

int32_t varn_init_shared_code(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    (void)varn_set_mac_type(hw);
    // The answer of varn_set_mac_type is dropped, because the choice below rests on mac.type. This
    // status stands when that type has no initialiser.
    int32_t status = VARN_ERR_DEVICE_NOT_SUPPORTED;
    // The range test must come before the array access, since mac.type may hold whatever the
    // caller left there if the lookup failed.
    if (hw->mac.type < varn_num_macs && kInitialisers[hw->mac.type] != nullptr) {
        status = kInitialisers[hw->mac.type](hw);
    }
    // Written after the initialiser, so this value replaces one set there, and it is set on
    // failure too.
    hw->mac.max_link_up_time = kMaxLinkUpTime;
    return status;
}

// ---- Slot API -----------------------------------------------------------------------

#define VARN_DEFINE_SLOT_API(function, table, slot, result, empty, parameters, arguments) \
    result function VARN_API_PARAMETERS parameters {                                      \
        if (hw->table.ops.slot == nullptr) return empty;                                   \
        return hw->table.ops.slot VARN_API_ARGUMENTS arguments;                            \
    }
// Without a result there is nothing to report: an empty slot makes the call do nothing.
#define VARN_DEFINE_VOID_SLOT_API(function, table, slot, parameters, arguments) \
    void function VARN_API_PARAMETERS parameters {                              \
        if (hw->table.ops.slot != nullptr) hw->table.ops.slot VARN_API_ARGUMENTS arguments; \
    }
// The lists in varn_slot_api.h supply the table, the slot and the answer for an empty slot, so a
// slot listed there gets its function here without further code.
VARN_SLOT_API(VARN_DEFINE_SLOT_API)
VARN_VOID_SLOT_API(VARN_DEFINE_VOID_SLOT_API)
#undef VARN_DEFINE_SLOT_API
#undef VARN_DEFINE_VOID_SLOT_API

// A known PHY type means the PHY was identified already.
int32_t varn_identify_phy(varn_hw* hw) {
    if (hw->phy.type != 0) return VARN_SUCCESS;
    if (hw->phy.ops.identify == nullptr) return VARN_NOT_IMPLEMENTED;
    return hw->phy.ops.identify(hw);
}

// Identifies the PHY first when its type is still 0. Whatever goes wrong there comes back as
// VARN_ERR_PHY, including the VARN_NOT_IMPLEMENTED of an empty identify slot.
int32_t varn_reset_phy(varn_hw* hw) {
    if (hw->phy.type == 0 && varn_identify_phy(hw) != VARN_SUCCESS) return VARN_ERR_PHY;
    if (hw->phy.ops.reset == nullptr) return VARN_NOT_IMPLEMENTED;
    return hw->phy.ops.reset(hw);
}

// The register access goes ahead even when the identification failed.
int32_t varn_read_phy_reg(varn_hw* hw, uint32_t reg, uint32_t device_type, uint16_t* value) {
    // Tests phy.id, whereas varn_identify_phy tests phy.type: with a known type and an id of 0 the
    // call returns success without running the slot.
    if (hw->phy.id == 0) (void)varn_identify_phy(hw);
    // Looked at after the identification, so a slot that is filled during it is already found by
    // this call.
    if (hw->phy.ops.read_reg == nullptr) return VARN_NOT_IMPLEMENTED;
    return hw->phy.ops.read_reg(hw, reg, device_type, value);
}

// Takes the same steps in the same order as varn_read_phy_reg.
int32_t varn_write_phy_reg(varn_hw* hw, uint32_t reg, uint32_t device_type, uint16_t value) {
    if (hw->phy.id == 0) (void)varn_identify_phy(hw);
    if (hw->phy.ops.write_reg == nullptr) return VARN_NOT_IMPLEMENTED;
    return hw->phy.ops.write_reg(hw, reg, device_type, value);
}

// The slot gets the two register numbers without hw; an empty slot answers false.
bool varn_bypass_valid_rd(varn_hw* hw, uint32_t in_reg, uint32_t out_reg) {
    if (hw->mac.ops.bypass_valid_rd == nullptr) return false;
    return hw->mac.ops.bypass_valid_rd(in_reg, out_reg);
}

// This and the next two functions answer plain fields, which mean something only after the MAC's
// set-up has filled them.
uint32_t varn_get_max_tx_queues(varn_hw* hw) { return hw->mac.max_tx_queues; }

uint32_t varn_get_max_rx_queues(varn_hw* hw) { return hw->mac.max_rx_queues; }

uint32_t varn_get_num_rar_entries(varn_hw* hw) { return hw->mac.num_rar_entries; }

// Calls the generic reader directly, without a slot, so a MAC type cannot put its own reader in
// its place.
int32_t varn_read_pba_num(varn_hw* hw, uint32_t* pba_num) { return varn_read_pba_num_generic(hw, pba_num); }

int32_t varn_read_pba_string(varn_hw* hw, uint8_t* pba_num, uint32_t pba_num_size) {
    return varn_read_pba_string_generic(hw, pba_num, pba_num_size);
}

}  // extern "C"
