// The generic PHY layer of the 10-gigabit MACs: the clause-45 MDIO engine,
// PHY discovery and its type table, semaphore-guarded register access, PHY
// reset with the manageability veto, copper power, abilities and link set-up,
// the TN PHY's link check and firmware versions, and the over-temperature
// check.
#include "varn_mac.h"
#include "varn_manage.h"
#include "varn_osdep.h"
#include "varn_phy.h"
#include "varn_slot_api.h"
#include "varn_status.h"
#include "varn_type.h"

namespace {

constexpr uint32_t kMmngc = 0x042D0;
constexpr uint32_t kMmngcVeto = 1u << 0;
// MdioCycle writes the command exactly as given, so these three values must already contain the
// bit that starts a cycle.
constexpr uint32_t kMscaAddressCycle = 0x40000000;
constexpr uint32_t kMscaWrite = 0x44000000;
constexpr uint32_t kMscaRead = 0x4C000000;

// varn_reset_phy_generic writes the reset bit to register 0 of this device type and, for most PHY
// types, polls it there.
constexpr uint32_t kMmdPcs = 4;
constexpr uint32_t kPhyIdHigh = 0x0002;
constexpr uint32_t kPhyIdLow = 0x0003;
constexpr uint32_t kPhySpeedAbility = 0x0004;
constexpr uint32_t kPhyExtAbility = 0x000B;
constexpr uint32_t kPhyResetDone = 0xCC02;
constexpr uint32_t kPhyOvertemp = 0x9005;
constexpr uint16_t kPhyOvertempBit = 1u << 3;
constexpr uint16_t kPhyReset = 1u << 15;
// Together with kResetPollMs this allows 30 times 100 ms, about 3 seconds, for a reset.
constexpr uint32_t kResetPolls = 30;
constexpr uint32_t kResetPollMs = 100;
constexpr uint16_t kPhyLowPower = 1u << 11;
constexpr uint16_t kAutonegRestart = 1u << 9;
constexpr uint32_t kTnLinkPolls = 10;
constexpr uint16_t kPhyExtAbility10GBaseT = 1u << 2;
constexpr uint16_t kPhyExtAbility1000BaseT = 1u << 5;
// Must stay in kPhyTypes, because varn_identify_phy_generic looks up the type of its fallback PHY
// there.
constexpr uint32_t kQ503DefaultPhyId = 0x01540223;

// Identifier → PHY type; anything else falls to the ability register.
struct PhyIdentifier {
    uint32_t identifier;
    uint32_t type;
};
// Entries are compared over all 32 bits. varn_get_phy_id clears the low four bits before the
// look-up, so a PHY read as 0x01540223 is looked up as 0x01540220. Entries that end in another
// digit match ids set in other ways, such as kQ503DefaultPhyId. When adding a part, enter its id
// with the revision digit at 0.
constexpr PhyIdentifier kPhyTypes[] = {
    {0x00A19410, varn_phy_tn},    {0x01540200, varn_phy_fw_copper},    {0x01540220, varn_phy_fw_copper},
    {0x01540221, varn_phy_fw_copper},    {0x01540223, varn_phy_fw_copper},    {0x03A1B420, varn_phy_fw_copper},
    {0x01540240, varn_phy_ext_copper}, {0x01540241, varn_phy_ext_copper}, {0x01540242, varn_phy_ext_copper},
    {0x01540250, varn_phy_ext_copper}, {0x01540251, varn_phy_ext_copper}, {0x01540252, varn_phy_ext_copper},
    {0x01410CD0, varn_phy_ext_1g_t}, {0x01410DA0, varn_phy_ext_1g_t},
    {0x0043A400, varn_phy_copper_43a4}, {0x03429850, varn_phy_nl},
};

// One MDIO cycle: MSCA with its busy bit, then up to 100 polls 10 µs apart.
bool MdioCycle(varn_hw* hw, uint32_t command) {
    varn_write_reg(hw, VARN_MSCA, command);
    // The delay comes before the read, so even a quick cycle costs one interval; a device that
    // stays busy costs about 1 ms before false is returned.
    for (uint32_t i = 0; i < VARN_MDIO_POLLS; ++i) {
        varn_usec_delay(VARN_MDIO_POLL_US);
        if ((varn_read_reg(hw, VARN_MSCA) & VARN_MSCA_BUSY) == 0) return true;
    }
    return false;
}

// Register in bits 15:0, device type from bit 16 and PHY address from bit 21: register 0x0020 of
// device 7 at address 3 gives 0x00670020. Nothing is masked, so device type and address must each
// stay below 32 or they would spill into the neighbouring field or the command bits.
uint32_t MdioFields(varn_hw* hw, uint32_t reg, uint32_t device_type) {
    return reg | device_type << 16 | hw->phy.addr << 21;
}

// The speeds the requested and the supported masks both hold.
bool Offered(varn_hw* hw, uint32_t speed) {
    // A speed needs both masks, so while speeds_supported is still 0 nothing is offered;
    // varn_setup_phy_link_generic fills it first for this reason.
    return (hw->phy.autoneg_advertised & speed) != 0 && (hw->phy.speeds_supported & speed) != 0;
}

// Read-modify-write of an autonegotiation register: clear, then set when wanted.
void UpdateAutoneg(varn_hw* hw, uint32_t reg, uint16_t clear, uint16_t set) {
    uint16_t value = 0;
    (void)hw->phy.ops.read_reg(hw, reg, VARN_MDIO_AUTO_NEG_DEV_TYPE, &value);
    // Clearing comes first, so a bit in both masks ends up set and a bit in clear alone is
    // withdrawn. With clear 0x0180 and set 0x0100 the value 0x01E1 becomes 0x0161.
    value = static_cast<uint16_t>((value & ~clear) | set);
    (void)hw->phy.ops.write_reg(hw, reg, VARN_MDIO_AUTO_NEG_DEV_TYPE, value);
}

void RestartAutoneg(varn_hw* hw) {
    // Under the veto the new advertisement stays in the registers but negotiation is not
    // restarted, which keeps the running link up.
    if (varn_check_reset_blocked(hw)) return;
    UpdateAutoneg(hw, 0x0000, 0, kAutonegRestart);
}

}  // namespace

extern "C" {

// Has to run before the functions here that go through hw->phy.ops. It overwrites its slots
// unconditionally, so part-specific replacements belong after it. The PHY type is left alone, and
// identification fills it later.
int32_t varn_init_phy_ops_generic(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    varn_phy_operations& ops = hw->phy.ops;
    // There is no generic link check; a part that has one must install it, and users of the slot
    // must expect null.
    ops.check_link = nullptr;
    ops.identify = varn_identify_phy_generic;
    ops.reset = varn_reset_phy_generic;
    ops.read_reg = varn_read_phy_reg_generic;
    ops.write_reg = varn_write_phy_reg_generic;
    ops.read_reg_mdi = varn_read_phy_reg_mdi;
    ops.write_reg_mdi = varn_write_phy_reg_mdi;
    ops.setup_link = varn_setup_phy_link_generic;
    ops.setup_link_speed = varn_setup_phy_link_speed_generic;
    ops.get_firmware_version = varn_get_phy_firmware_version_generic;
    ops.read_i2c_byte = varn_read_i2c_byte_generic;
    ops.write_i2c_byte = varn_write_i2c_byte_generic;
    ops.read_i2c_sff8472 = varn_read_i2c_sff8472_generic;
    ops.read_i2c_eeprom = varn_read_i2c_eeprom_generic;
    ops.write_i2c_eeprom = varn_write_i2c_eeprom_generic;
    ops.i2c_bus_clear = varn_i2c_bus_clear;
    ops.identify_sfp = varn_identify_module_generic;
    ops.read_i2c_byte_unlocked = varn_read_i2c_byte_generic_unlocked;
    ops.write_i2c_byte_unlocked = varn_write_i2c_byte_generic_unlocked;
    ops.check_overtemp = varn_tn_check_overtemp;
    hw->phy.sfp_type = varn_sfp_type_not_known;
    return VARN_SUCCESS;
}

// Takes no semaphore itself; varn_write_phy_reg_generic holds it around the call. Clause 45 needs
// two cycles, one to latch the register address and one to move the data, and nothing else may use
// the bus between them.
int32_t varn_write_phy_reg_mdi(varn_hw* hw, uint32_t reg, uint32_t device_type, uint16_t value) {
    // The data must be in place before the write cycle starts, since that cycle sends what the
    // register holds.
    varn_write_reg(hw, VARN_MSRWD, value);
    const uint32_t fields = MdioFields(hw, reg, device_type);
    if (!MdioCycle(hw, fields | kMscaAddressCycle)) {
        varn_hw_dbg("%s: PHY address cmd didn't complete\n\n", __func__);
        return VARN_ERR_PHY;
    }
    if (!MdioCycle(hw, fields | kMscaWrite)) {
        varn_hw_dbg("%s: PHY write cmd didn't complete\n\n", __func__);
        return VARN_ERR_PHY;
    }
    return VARN_SUCCESS;
}

// The same two cycles as a write, with the data fetched at the end. On failure value is not
// touched, which is why callers set their variable to 0 beforehand.
int32_t varn_read_phy_reg_mdi(varn_hw* hw, uint32_t reg, uint32_t device_type, uint16_t* value) {
    const uint32_t fields = MdioFields(hw, reg, device_type);
    if (!MdioCycle(hw, fields | kMscaAddressCycle)) {
        varn_hw_dbg("%s: PHY address command did not complete.\n\n", __func__);
        varn_hw_dbg("%s: PHY address command did not complete, returning VARN_ERR_PHY\n", __func__);
        return VARN_ERR_PHY;
    }
    if (!MdioCycle(hw, fields | kMscaRead)) {
        varn_hw_dbg("%s: PHY read command didn't complete\n\n", __func__);
        varn_hw_dbg("%s: PHY read command didn't complete, returning VARN_ERR_PHY\n", __func__);
        return VARN_ERR_PHY;
    }
    *value = static_cast<uint16_t>(varn_read_reg(hw, VARN_MSRWD) >> 16);
    return VARN_SUCCESS;
}

// Guards the raw access with the semaphore of this port's PHY. hw->phy.phy_semaphore_mask must be
// set by then, which varn_identify_phy_generic does before it probes.
int32_t varn_read_phy_reg_generic(varn_hw* hw, uint32_t reg, uint32_t device_type, uint16_t* value) {
    VARN_DEBUG_FUNC();
    const uint32_t mask = hw->phy.phy_semaphore_mask;
    if (hw->mac.ops.acquire_swfw_sync(hw, mask) != VARN_SUCCESS) return VARN_ERR_SWFW_SYNC;
    const int32_t status = hw->phy.ops.read_reg_mdi(hw, reg, device_type, value);
    // Released whether or not the read worked, so a failed access does not leave the PHY locked
    // for others.
    hw->mac.ops.release_swfw_sync(hw, mask);
    return status;
}

int32_t varn_write_phy_reg_generic(varn_hw* hw, uint32_t reg, uint32_t device_type, uint16_t value) {
    VARN_DEBUG_FUNC();
    const uint32_t mask = hw->phy.phy_semaphore_mask;
    if (hw->mac.ops.acquire_swfw_sync(hw, mask) != VARN_SUCCESS) return VARN_ERR_SWFW_SYNC;
    const int32_t status = hw->phy.ops.write_reg_mdi(hw, reg, device_type, value);
    hw->mac.ops.release_swfw_sync(hw, mask);
    return status;
}

// Returns varn_phy_unknown for an id outside the table, which makes varn_probe_phy fall back on
// the ability register.
uint32_t varn_get_phy_type_from_id(uint32_t phy_id) {
    VARN_DEBUG_FUNC();
    uint32_t type = varn_phy_unknown;
    for (const PhyIdentifier& entry : kPhyTypes) {
        // The search does not stop at a match, so if an id were listed twice the later entry would
        // win.
        if (entry.identifier == phy_id) type = entry.type;
    }
    varn_hw_dbg("%s: phy type found is %d\n", __func__, type);
    return type;
}

bool varn_validate_phy_addr(varn_hw* hw, uint32_t phy_addr) {
    VARN_DEBUG_FUNC();
    uint16_t high = 0;
    // The register access takes its PHY address from hw, so the candidate has to be stored before
    // the read. It stays there even when nobody answers, and the caller has to put it right.
    hw->phy.addr = phy_addr;
    (void)hw->phy.ops.read_reg(hw, kPhyIdHigh, VARN_MDIO_PMA_PMD_DEV_TYPE, &high);
    varn_hw_dbg("%s: PHY ID HIGH is 0x%04X\n", __func__, high);
    // An id word of all zeros or all ones is taken as no PHY at this address; a failed read that
    // leaves the starting 0 falls in here too.
    if (high != 0 && high != 0xFFFF) return true;
    varn_hw_dbg("%s: Unable to validate PHY address 0x%04X\n", __func__, phy_addr);
    return false;
}

int32_t varn_get_phy_id(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    uint16_t high = 0;
    uint16_t low = 0;
    int32_t status = hw->phy.ops.read_reg(hw, kPhyIdHigh, VARN_MDIO_PMA_PMD_DEV_TYPE, &high);
    if (status == VARN_SUCCESS) {
        hw->phy.id = static_cast<uint32_t>(high) << 16;
        status = hw->phy.ops.read_reg(hw, kPhyIdLow, VARN_MDIO_PMA_PMD_DEV_TYPE, &low);
        // The low four bits are the revision and are kept apart: words 0x0154 and 0x0223 give id
        // 0x01540220 and revision 3.
        hw->phy.id |= low & 0xFFF0u;
        hw->phy.revision = low & 0xFu;
    }
    varn_hw_dbg("%s: PHY_ID_HIGH 0x%04X, PHY_ID_LOW 0x%04X\n", __func__, high, low);
    return status;
}

// On success address, id, revision and type in hw->phy describe the PHY found. The type is then a
// known one or one of the two fallbacks, so later calls to varn_identify_phy_generic return at
// once.
bool varn_probe_phy(varn_hw* hw, uint16_t phy_addr) {
    VARN_DEBUG_FUNC();
    if (!varn_validate_phy_addr(hw, phy_addr)) return false;
    if (varn_get_phy_id(hw) != VARN_SUCCESS) return false;
    hw->phy.type = varn_get_phy_type_from_id(hw->phy.id);
    if (hw->phy.type == varn_phy_unknown) {
        uint16_t ability = 0;
        (void)hw->phy.ops.read_reg(hw, kPhyExtAbility, VARN_MDIO_PMA_PMD_DEV_TYPE, &ability);
        // Either copper ability bit is enough to call an unlisted PHY copper; with neither, or
        // with an unreadable register, it becomes generic.
        hw->phy.type = (ability & (kPhyExtAbility10GBaseT | kPhyExtAbility1000BaseT)) != 0 ? varn_phy_copper_unknown
                                                                                           : varn_phy_generic;
    }
    return true;
}

// Sets the semaphore mask, then finds the PHY at a given address or by a scan. A type already
// known ends the call early, so a fresh search needs hw->phy.type put back to varn_phy_unknown.
int32_t varn_identify_phy_generic(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    if (hw->phy.phy_semaphore_mask == 0) {
        // Must precede the probing, whose register reads take the semaphore with this mask.
        hw->phy.phy_semaphore_mask = hw->bus.lan_id != 0 ? VARN_GSSR_PHY1_SM : VARN_GSSR_PHY0_SM;
    }
    if (hw->phy.type != varn_phy_unknown) return VARN_SUCCESS;
    int32_t status = VARN_ERR_PHY_ADDR_INVALID;
    if (hw->phy.nw_mng_if_sel != 0) {
        // The address sits in bits 7:3, so 0x28 means address 5. A nonzero selector is final: if
        // nobody answers there, neither the scan nor the Q503 default is tried.
        const uint16_t address = static_cast<uint16_t>((hw->phy.nw_mng_if_sel >> 3) & 0x1F);
        return varn_probe_phy(hw, address) ? VARN_SUCCESS : VARN_ERR_PHY_ADDR_INVALID;
    }
    // The first address that answers wins, so a second PHY at a higher address is not seen.
    for (uint16_t address = 0; address < 32; ++address) {
        if (varn_probe_phy(hw, address)) {
            status = VARN_SUCCESS;
            break;
        }
    }
    // The Q503 may hide its PHY from the bus before its firmware starts it;
    // it is always the same part there.
    if (hw->phy.type == varn_phy_unknown && hw->mac.type == varn_mac_q503) {
        varn_hw_dbg("%s: Unable to read PHY dev ID from HW, assuming default.\n", __func__);
        hw->phy.id = kQ503DefaultPhyId;
        hw->phy.addr = 0;
        hw->phy.type = varn_get_phy_type_from_id(hw->phy.id);
        return VARN_SUCCESS;
    }
    // A failed scan leaves the last candidate, 31, in hw->phy.addr; put it back to 0.
    if (status != VARN_SUCCESS) hw->phy.addr = 0;
    return status;
}

// Tells whether the veto bit forbids disturbing the PHY. Reset, power-down and the restart of
// negotiation ask here first and skip their step when it is set. The Q351 is answered without
// reading the register.
bool varn_check_reset_blocked(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    if (hw->mac.type == varn_mac_q351) return false;
    if ((varn_read_reg(hw, kMmngc) & kMmngcVeto) != 0) {
        varn_hw_dbg("%s: MNG_VETO bit detected.\n\n", __func__);
        return true;
    }
    return false;
}

// VARN_SUCCESS does not prove that a reset took place: no PHY, an overheated PHY and a veto all
// end the call early with it. Otherwise the reset bit is written and polled, so the call can block
// for about 3 seconds.
int32_t varn_reset_phy_generic(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    if (hw->phy.type == varn_phy_unknown) {
        const int32_t status = varn_identify_phy_generic(hw);
        if (status != VARN_SUCCESS) return status;
    }
    if (hw->phy.type == varn_phy_none) return VARN_SUCCESS;
    // An overheated PHY is left alone unless reset_if_overtemp asks for the reset. Some parts have
    // no temperature check, hence the test for null.
    if (!hw->phy.reset_if_overtemp && hw->phy.ops.check_overtemp != nullptr &&
        hw->phy.ops.check_overtemp(hw) == VARN_ERR_OVERTEMP) {
        return VARN_SUCCESS;
    }
    if (varn_check_reset_blocked(hw)) return VARN_SUCCESS;
    (void)hw->phy.ops.write_reg(hw, 0x0000, kMmdPcs, kPhyReset);
    uint16_t value = 0;
    for (uint32_t i = 0; i < kResetPolls; ++i) {
        varn_msec_delay(kResetPollMs);
        // This PHY type reports completion in a register of its own, where either of the two low
        // bits is enough; the others clear the reset bit themselves when they are done.
        if (hw->phy.type == varn_phy_ext_copper) {
            const int32_t status = hw->phy.ops.read_reg(hw, kPhyResetDone, VARN_MDIO_PMA_PMD_DEV_TYPE, &value);
            if (status != VARN_SUCCESS) return status;
            if ((value & 0x3) != 0) {
                varn_usec_delay(2);
                break;
            }
        } else {
            const int32_t status = hw->phy.ops.read_reg(hw, 0x0000, kMmdPcs, &value);
            if (status != VARN_SUCCESS) return status;
            if ((value & kPhyReset) == 0) {
                varn_usec_delay(2);
                break;
            }
        }
    }
    if ((value & kPhyReset) != 0) {
        varn_hw_dbg("%s: PHY reset polling failed to complete.\n\n", __func__);
        return VARN_ERR_RESET_FAILED;
    }
    return VARN_SUCCESS;
}

int32_t varn_set_copper_phy_power(varn_hw* hw, bool on) {
    VARN_DEBUG_FUNC();
    // Power-down is skipped while manageability is present, because it may still need the link;
    // power-up goes ahead in either case.
    if (!on && varn_manageability_present(hw)) return VARN_SUCCESS;
    uint16_t value = 0;
    int32_t status = hw->phy.ops.read_reg(hw, 0x0000, VARN_MDIO_VENDOR_DEV_TYPE, &value);
    if (status != VARN_SUCCESS) return status;
    if (on) {
        // The register is read first so that its other bits survive the write.
        value &= static_cast<uint16_t>(~kPhyLowPower);
    } else {
        if (varn_check_reset_blocked(hw)) return VARN_SUCCESS;
        value |= kPhyLowPower;
    }
    return hw->phy.ops.write_reg(hw, 0x0000, VARN_MDIO_VENDOR_DEV_TYPE, value);
}

int32_t varn_get_copper_link_capabilities_generic(varn_hw* hw, uint32_t* speed, bool* autoneg) {
    VARN_DEBUG_FUNC();
    *autoneg = true;
    int32_t status = VARN_SUCCESS;
    // The ability register is read just while the cached mask is 0, so a mask set beforehand is
    // taken as it is and the PHY is not asked.
    if (hw->phy.speeds_supported == 0) {
        uint16_t ability = 0;
        status = hw->phy.ops.read_reg(hw, kPhySpeedAbility, VARN_MDIO_PMA_PMD_DEV_TYPE, &ability);
        uint32_t speeds = 0;
        if ((ability & 0x1) != 0) speeds |= VARN_LINK_SPEED_10GB_FULL;
        if ((ability & 0x10) != 0) speeds |= VARN_LINK_SPEED_1GB_FULL;
        if ((ability & 0x20) != 0) speeds |= VARN_LINK_SPEED_100_FULL;
        // The ability bits tested above do not cover 2.5 and 5 Gb, so these follow from the MAC
        // type. With ability 0x31 a Q503 gets 10 Gb, 1 Gb, 100 Mb and these two, while a Q503EM
        // part gets 10 Gb and 1 Gb.
        if (hw->mac.type == varn_mac_q503) speeds |= VARN_LINK_SPEED_2_5GB_FULL | VARN_LINK_SPEED_5GB_FULL;
        if (hw->mac.type == varn_mac_q503em_x || hw->mac.type == varn_mac_q503em_a) {
            speeds &= ~VARN_LINK_SPEED_100_FULL;
        }
        hw->phy.speeds_supported = speeds;
    }
    *speed = hw->phy.speeds_supported;
    return status;
}

// Programs the advertisement speed by speed and then restarts negotiation, in that order because
// the new bits count from the next negotiation. A speed not offered is actively withdrawn. The
// capability call is made for its side effect of filling speeds_supported.
int32_t varn_setup_phy_link_generic(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    uint32_t speed = 0;
    bool autoneg = false;
    (void)varn_get_copper_link_capabilities_generic(hw, &speed, &autoneg);
    UpdateAutoneg(hw, 0x0020, 1u << 12, Offered(hw, VARN_LINK_SPEED_10GB_FULL) ? 1u << 12 : 0);
    uint16_t clear = 1u << 15;
    uint16_t set = Offered(hw, VARN_LINK_SPEED_1GB_FULL) ? 1u << 15 : 0;
    if (hw->mac.type == varn_mac_q503) {
        // These two bits are added to the clear mask for the Q503 alone; on other MACs they keep
        // what they held.
        clear |= (1u << 11) | (1u << 10);
        if (Offered(hw, VARN_LINK_SPEED_5GB_FULL)) set |= 1u << 11;
        if (Offered(hw, VARN_LINK_SPEED_2_5GB_FULL)) set |= 1u << 10;
    }
    UpdateAutoneg(hw, 0xC400, clear, set);
    // Bit 7 is cleared too and not set again, so what it stood for is no longer advertised after
    // this call.
    UpdateAutoneg(hw, 0x0010, (1u << 8) | (1u << 7), Offered(hw, VARN_LINK_SPEED_100_FULL) ? 1u << 8 : 0);
    RestartAutoneg(hw);
    return VARN_SUCCESS;
}

// Differs from the generic set-up in two ways: 1 Gb has another register and bit, and the register
// of a speed that the PHY does not support is left as it is instead of being cleared.
int32_t varn_setup_phy_link_tnx(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    uint32_t speed = 0;
    bool autoneg = false;
    (void)varn_get_copper_link_capabilities_generic(hw, &speed, &autoneg);
    struct Field {
        uint32_t speed;
        uint32_t reg;
        uint16_t bit;
    };
    constexpr Field kFields[] = {
        {VARN_LINK_SPEED_10GB_FULL, 0x0020, 1u << 12},
        {VARN_LINK_SPEED_1GB_FULL, 0x0017, 1u << 14},
        {VARN_LINK_SPEED_100_FULL, 0x0010, 1u << 8},
    };
    for (const Field& field : kFields) {
        if ((speed & field.speed) == 0) continue;
        UpdateAutoneg(hw, field.reg, field.bit, (hw->phy.autoneg_advertised & field.speed) != 0 ? field.bit : 0);
    }
    RestartAutoneg(hw);
    return VARN_SUCCESS;
}

// Stores the wanted speeds as the advertisement mask, then runs the link set-up, which reads them
// from hw. The wait flag has no effect, and the result is VARN_SUCCESS whatever the set-up
// returned, so the link state has to be checked separately.
int32_t varn_setup_phy_link_speed_generic(varn_hw* hw, uint32_t speed, bool autoneg_wait_to_complete) {
    VARN_DEBUG_FUNC();
    (void)autoneg_wait_to_complete;
    constexpr uint32_t kSpeeds = VARN_LINK_SPEED_10GB_FULL | VARN_LINK_SPEED_5GB_FULL | VARN_LINK_SPEED_2_5GB_FULL |
                                 VARN_LINK_SPEED_1GB_FULL | VARN_LINK_SPEED_100_FULL | VARN_LINK_SPEED_10_FULL;
    hw->phy.autoneg_advertised = 0;
    // Bits outside the known speeds are dropped, so a mask without a known speed leaves nothing to
    // advertise.
    hw->phy.autoneg_advertised |= speed & kSpeeds;
    (void)varn_setup_phy_link(hw);
    return VARN_SUCCESS;
}

// Polls up to ten times, 10 µs apart, and stops at the first sign of link. speed is preset to 10
// Gb and keeps that value without a link, so look at link_up first.
int32_t varn_check_phy_link_tnx(varn_hw* hw, uint32_t* speed, bool* link_up) {
    VARN_DEBUG_FUNC();
    *link_up = false;
    *speed = VARN_LINK_SPEED_10GB_FULL;
    int32_t status = VARN_SUCCESS;
    for (uint32_t i = 0; i < kTnLinkPolls; ++i) {
        varn_usec_delay(10);
        uint16_t value = 0;
        status = hw->phy.ops.read_reg(hw, 0x0001, VARN_MDIO_VENDOR_DEV_TYPE, &value);
        // Bit 3 is the link and bit 4 selects 1 Gb: 0x08 means up at 10 Gb, 0x18 up at 1 Gb.
        if ((value & (1u << 3)) != 0) {
            *link_up = true;
            if ((value & (1u << 4)) != 0) *speed = VARN_LINK_SPEED_1GB_FULL;
            break;
        }
    }
    return status;
}

int32_t varn_get_phy_firmware_version_generic(varn_hw* hw, uint16_t* firmware_version) {
    VARN_DEBUG_FUNC();
    return hw->phy.ops.read_reg(hw, 0x0020, VARN_MDIO_VENDOR_DEV_TYPE, firmware_version);
}

// Same as the generic form but from register 0x000B. varn_get_nvm_version takes the upper byte as
// major and the lower as minor.
int32_t varn_get_phy_firmware_version_tnx(varn_hw* hw, uint16_t* firmware_version) {
    VARN_DEBUG_FUNC();
    return hw->phy.ops.read_reg(hw, 0x000B, VARN_MDIO_VENDOR_DEV_TYPE, firmware_version);
}

int32_t varn_tn_check_overtemp(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    // Other devices are reported as normal without touching the bus, so this function can sit in
    // the generic table for every part.
    if (hw->device_id != 0x151C) return VARN_SUCCESS;
    uint16_t value = 0;
    (void)hw->phy.ops.read_reg(hw, kPhyOvertemp, VARN_MDIO_PMA_PMD_DEV_TYPE, &value);
    if ((value & kPhyOvertempBit) == 0) return VARN_SUCCESS;
    varn_hw_dbg("%s: Device over temperature\n", __func__);
    return VARN_ERR_OVERTEMP;
}

}  // extern "C"
