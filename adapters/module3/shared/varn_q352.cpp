// The Q352: AUTOC writes under the link-firmware lock with a pipeline reset,
// smart speed on backplanes, lasers and rate select on SFP+ cages, multispeed
// fibre, the SFP initialisation sequence from the NVM, the shared I2C bus of
// the QSFP board, a reset that keeps manageability and wake-up settings, the
// NVM read-path choice and the protected-block table. Later MAC types start
// from this table.
#include <initializer_list>
#include <iterator>

#include "varn_mac.h"
#include "varn_manage.h"
#include "varn_mbx.h"
#include "varn_nvm.h"
#include "varn_osdep.h"
#include "varn_parts_early.h"
#include "varn_phy.h"
#include "varn_slot_api.h"
#include "varn_status.h"
#include "varn_type.h"

namespace {

constexpr uint32_t kCtrlMacReset = 1u << 26;
constexpr uint32_t kCtrlExt = 0x00018;
constexpr uint32_t kCtrlExtNsDis = 1u << 16;
constexpr uint32_t kAutoc2 = 0x042A8;
constexpr uint32_t kCorectl = 0x14F00;

constexpr uint32_t kLms10gSerial = 0x6000;
constexpr uint32_t kLmsSgmii = 0xA000;
constexpr uint32_t kLmsKx4KxAnSgmii = 0xE000;
constexpr uint32_t kAutocFlushInverted = 1u << 15;  // inverted to flush the link pipeline
constexpr uint32_t kAutocKr = 1u << 16;
constexpr uint32_t kAutoc2SerialPmaMask = 0x30000;
constexpr uint32_t kAutoc2Sfi = 0x20000;
// Covers bits 28 to 30. varn_reset_pipeline_q352 and varn_reset_hw_q352 clear all three, while the
// D3 path sets only bits 28 and 30, so whatever the D3 path sets is undone by the next pipeline
// reset or hardware reset.
constexpr uint32_t kAutoc2LinkDisable = 0x70000000u;
constexpr uint32_t kAutoc2LinkDisableOnD3 = (1u << 28) | (1u << 30);
constexpr uint32_t kAnlp1StateMask = 0xF0000;

constexpr uint32_t kEsdpSdp0 = 1u << 0;  // QSFP bus request
constexpr uint32_t kEsdpSdp1 = 1u << 1;  // QSFP bus grant
constexpr uint32_t kEsdpSdp3 = 1u << 3;  // transmit laser off
constexpr uint32_t kEsdpSdp5 = 1u << 5;  // rate select: 10 Gb/s
constexpr uint32_t kEsdpSdp5Dir = 1u << 13;
constexpr uint32_t kEsdpSdp0Native = 1u << 8;
constexpr uint32_t kEsdpQsfpClear = kEsdpSdp0 | (1u << 9) | (1u << 16) | (1u << 17);
// Together with kI2cBusPollMs this bounds the wait for the shared bus: 200 polls, 5 ms apart, give
// up after about one second.
constexpr uint32_t kI2cBusPolls = 200;
constexpr uint32_t kI2cBusPollMs = 5;

constexpr uint32_t kLinkFirmwareLock = 0x8;  // software/firmware resource of the link firmware
constexpr uint16_t kQsfpDevice = 0x1558;
constexpr uint16_t kFpgaDevice = 0xF0C4;
// First word offset that the register path does not serve: 0x3FFF still goes through EERD, 0x4000
// is bit-banged.
constexpr uint16_t kEepromRegisterLimit = 0x4000;

constexpr uint16_t kFirmwarePointer = 0x000F;

// The blocks an image update carries over.
constexpr varn_protected_block kQ352ProtectedBlocks[] = {
    {0x07, 0x8, 1, 1, 1, 0x100, nullptr},      {0x08, 0x8, 1, 1, 1, 0x100, nullptr},
    {0x09, 0x1, 1, 1, 3, 0xFFFF, nullptr},     {0x0A, 0x1, 1, 1, 3, 0xFFFF, nullptr},
    {0x09, 0x200, 1, 0, 0, 0xFFFF, nullptr},   {0x0A, 0x200, 1, 0, 0, 0xFFFF, nullptr},
    {0x17, 0x80, 1, 0, 0, 0xFFFF, nullptr},    {0x28, 0x800, 1, 0, 6, 0xFFFF, nullptr},
    {0x27, 0x400, 1, 0, 8, 0xFFFF, nullptr},   {0x30, 0x40, 0, 0, 7, 0xFFFF, nullptr},
    {0x37, 0x2, 1, 0, 6, 0xFFFF, nullptr},     {0x38, 0x20, 0, 0, 1, 0x3, nullptr},
    {0x06, 0x100, 1, 7, 1, 0x2700, nullptr},   {0x06, 0x20, 1, 0x11, 3, 0xFFFF, nullptr},
    {0x20, 0x1000, 1, 0, 0, 0xFFFF, nullptr},
};
// Ties the table to its expected length, so adding or dropping a row fails the build until this
// count is changed on purpose.
static_assert(std::size(kQ352ProtectedBlocks) == 15, "15 protected-block rows");

void FlushQ352(varn_hw* hw) { varn_write_flush(hw); }

// True for the three link modes that negotiate over KX, KX4 or KR. Only in these modes do the
// set-up and start functions wait for autonegotiation, and only in these does
// varn_setup_mac_link_q352 choose the speed through the ability bits instead of the link mode.
bool IsKxAutoneg(uint32_t autoc) {
    const uint32_t lms = autoc & VARN_AUTOC_LMS_MASK;
    return lms == VARN_AUTOC_LMS_KX4_KX || lms == VARN_AUTOC_LMS_KX4_KX_AN_1G || lms == kLmsKx4KxAnSgmii;
}

// Prefers the AUTOC value saved by the first reset, because varn_setup_mac_link_q352 narrows the
// live register. After a request for 1 Gb/s only, the live value has lost KX4 and KR, and
// capabilities derived from it would no longer offer 10 Gb/s.
uint32_t StoredOrCurrentAutoc(varn_hw* hw) {
    return hw->mac.orig_link_settings_stored ? hw->mac.orig_autoc : varn_read_reg(hw, VARN_AUTOC);
}

// Through the slot: a later MAC type may protect AUTOC its own way.
int32_t ProtAutocWrite(varn_hw* hw, uint32_t autoc, bool locked) {
    if (hw->mac.ops.prot_autoc_write == nullptr) return VARN_NOT_IMPLEMENTED;
    return hw->mac.ops.prot_autoc_write(hw, autoc, locked);
}

// A pointer word that leads nowhere.
bool NoPointer(uint16_t pointer) { return pointer == 0 || pointer == 0xFFFF; }

// Polls LINKS for the end of autonegotiation; false after 4.5 s.
bool AutonegCompletes(varn_hw* hw) {
    for (uint32_t i = 0; i < 45; ++i) {
        if ((varn_read_reg(hw, VARN_LINKS) & VARN_LINKS_AN_COMPLETE) != 0) return true;
        varn_msec_delay(100);
    }
    return false;
}

// Polls the link without waiting: up to `polls` times, 100 ms apart.
int32_t PollLink(varn_hw* hw, uint32_t polls, bool* link_up) {
    // Success means only that the link could be read, not that it is up. A link that stays down
    // for all polls also returns VARN_SUCCESS, so the caller must look at *link_up. The delay
    // comes before each read, which gives the preceding set-up at least 100 ms to take effect.
    uint32_t speed = 0;
    for (uint32_t i = 0; i < polls; ++i) {
        varn_msec_delay(100);
        const int32_t status = varn_check_link(hw, &speed, link_up, false);
        if (status != VARN_SUCCESS) return status;
        if (*link_up) return VARN_SUCCESS;
    }
    return VARN_SUCCESS;
}

// The shared-bus handshake of the QSFP board around one I2C byte.
template <typename Access>
int32_t OnSharedBus(varn_hw* hw, const char* function, Access access) {
    // Boards without the shared bus go straight to the access and touch no pins. On the QSFP board
    // the request bit is raised, the grant bit is polled, and the access runs only once the grant
    // is seen; otherwise the result stays VARN_ERR_I2C. The function name is passed in so that the
    // timeout message names the caller and not this helper.
    if (!hw->phy.qsfp_shared_i2c_bus) return access();
    varn_write_reg(hw, VARN_ESDP, varn_read_reg(hw, VARN_ESDP) | kEsdpSdp0);
    FlushQ352(hw);
    bool granted = false;
    for (uint32_t i = 0; i < kI2cBusPolls && !granted; ++i) {
        granted = (varn_read_reg(hw, VARN_ESDP) & kEsdpSdp1) != 0;
        // The delay is skipped once the grant is seen, so a bus that is free at once costs no
        // waiting.
        if (!granted) varn_msec_delay(kI2cBusPollMs);
    }
    int32_t status = VARN_ERR_I2C;
    if (granted) status = access();
    else varn_hw_dbg("%s: Driver can't access resource, acquiring I2C bus timeout.\n", function);
    // The request is withdrawn after a timeout as well as after an access. Left raised, it would
    // go on claiming the bus from the other side of the handshake.
    varn_write_reg(hw, VARN_ESDP, varn_read_reg(hw, VARN_ESDP) & ~kEsdpSdp0);
    FlushQ352(hw);
    return status;
}

}  // namespace

extern "C" {

// ---- Media, identification, capabilities ---------------------------------------------------

uint32_t varn_get_media_type_q352(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    // The PHY type decides before the device ID does: an identified copper PHY is copper on any
    // device. The answer can therefore change once identification has run, which is why
    // varn_init_phy_ops_q352 chooses the link operations again after identifying.
    switch (hw->phy.type) {
        case varn_phy_tn:
        case varn_phy_fw_copper:
        case varn_phy_copper_unknown:
            return varn_media_type_copper;
        default:
            break;
    }
    const uint32_t media = varn_media_type_of_device(hw, varn_mac_q352, varn_mac_q352);
    // A side effect of a plain query: fixed fibre is marked as multispeed here.
    // varn_init_mac_link_ops_q352 relies on it, since it asks for the media type first and tests
    // multispeed_fiber afterwards.
    if (media == varn_media_type_fiber_fixed) hw->phy.multispeed_fiber = true;
    return media;
}

int32_t varn_identify_phy_q352(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    int32_t status = varn_identify_phy_generic(hw);
    // Only when the generic PHY search fails and the media is not copper is the module in the cage
    // tried.
    if (status != VARN_SUCCESS && varn_get_media_type(hw) != varn_media_type_copper) {
        status = varn_identify_module_generic(hw);
    }
    // Nothing found is not an error: the type becomes varn_phy_none and the caller gets success,
    // whatever the searches returned. An unsupported module, by contrast, is reported even if the
    // status was success.
    if (hw->phy.type == varn_phy_unknown) {
        hw->phy.type = varn_phy_none;
        return VARN_SUCCESS;
    }
    if (hw->phy.type == varn_phy_sfp_unsupported) return VARN_ERR_SFP_NOT_SUPPORTED;
    return status;
}

int32_t varn_get_link_capabilities_q352(varn_hw* hw, uint32_t* speed, bool* autoneg) {
    VARN_DEBUG_FUNC();
    // The FPGA platform is answered before any register is looked at: 1 Gb/s, no autonegotiation.
    if (hw->mac.fpga_platform) {
        *speed = VARN_LINK_SPEED_1GB_FULL;
        *autoneg = false;
        return VARN_SUCCESS;
    }
    // Relies on the order of the SFP type enumeration: every value from the first 1 Gb/s copper
    // type to the last LX type is taken as a 1 Gb/s module. A new type inserted between them would
    // be treated the same way.
    if (hw->phy.sfp_type >= varn_sfp_type_1g_cu_core0 && hw->phy.sfp_type <= varn_sfp_type_1g_lx_core1) {
        *speed = VARN_LINK_SPEED_1GB_FULL;
        *autoneg = true;
        return VARN_SUCCESS;
    }
    const uint32_t autoc = StoredOrCurrentAutoc(hw);
    const bool kx4_or_kr = (autoc & (kAutocKr | VARN_AUTOC_KX4)) != 0;
    // The link mode gives the base answer. In the KX modes the ability bits add to it: with KX4
    // and KX set in a plain KX4/KX mode the result is 10 Gb/s and 1 Gb/s, and in the SGMII variant
    // 100 Mb/s is present from the start.
    switch (autoc & VARN_AUTOC_LMS_MASK) {
        case VARN_AUTOC_LMS_1G_LINK_NO_AN:
            *speed = VARN_LINK_SPEED_1GB_FULL;
            *autoneg = false;
            break;
        case VARN_AUTOC_LMS_10G_LINK_NO_AN:
        case kLms10gSerial:
            *speed = VARN_LINK_SPEED_10GB_FULL;
            *autoneg = false;
            break;
        case VARN_AUTOC_LMS_1G_AN:
            *speed = VARN_LINK_SPEED_1GB_FULL;
            *autoneg = true;
            break;
        case VARN_AUTOC_LMS_KX4_KX:
        case VARN_AUTOC_LMS_KX4_KX_AN_1G:
            *speed = VARN_LINK_SPEED_UNKNOWN;
            if (kx4_or_kr) *speed |= VARN_LINK_SPEED_10GB_FULL;
            if ((autoc & VARN_AUTOC_KX) != 0) *speed |= VARN_LINK_SPEED_1GB_FULL;
            *autoneg = true;
            break;
        case kLmsSgmii:
            *speed = VARN_LINK_SPEED_1GB_FULL | VARN_LINK_SPEED_100_FULL;
            *autoneg = false;
            break;
        case kLmsKx4KxAnSgmii:
            *speed = VARN_LINK_SPEED_100_FULL;
            if (kx4_or_kr) *speed |= VARN_LINK_SPEED_10GB_FULL;
            if ((autoc & VARN_AUTOC_KX) != 0) *speed |= VARN_LINK_SPEED_1GB_FULL;
            *autoneg = true;
            break;
        default:
            return VARN_ERR_LINK_SETUP;
    }
    // Multispeed fibre can be switched between both speeds whatever the current link mode says, so
    // both are added last. This also overrides the autonegotiation answer of the switch: true,
    // except on QSFP fibre.
    if (hw->phy.multispeed_fiber) {
        *speed |= VARN_LINK_SPEED_10GB_FULL | VARN_LINK_SPEED_1GB_FULL;
        *autoneg = hw->phy.media_type != varn_media_type_fiber_qsfp;
    }
    return VARN_SUCCESS;
}

uint64_t varn_get_supported_physical_layer_q352(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    // Both registers are sampled before the identify call, and the PHY type is tested after it, so
    // the branch below uses the freshly identified type.
    const uint32_t autoc = varn_read_reg(hw, VARN_AUTOC);
    const uint32_t autoc2 = varn_read_reg(hw, kAutoc2);
    (void)varn_identify_phy(hw);
    if (hw->phy.type == varn_phy_tn || hw->phy.type == varn_phy_fw_copper ||
        hw->phy.type == varn_phy_copper_unknown) {
        // Copper is answered from the PHY's own ability register, not from AUTOC. Each recognised
        // bit maps to one layer bit: an ability of 0x24 has 0x4 and 0x20 set and yields 0x1 | 0x2
        // = 0x3. The variable starts at zero, so a failed read that leaves it alone reports no
        // layer.
        uint16_t ability = 0;
        (void)varn_read_phy_reg(hw, VARN_MDIO_PHY_EXT_ABILITY, VARN_MDIO_PMA_PMD_DEV_TYPE, &ability);
        uint64_t layer = 0;
        if ((ability & 0x4) != 0) layer |= 0x1;
        if ((ability & 0x20) != 0) layer |= 0x2;
        if ((ability & 0x80) != 0) layer |= 0x4;
        return layer;
    }
    switch (autoc & VARN_AUTOC_LMS_MASK) {
        case VARN_AUTOC_LMS_1G_LINK_NO_AN:
        case VARN_AUTOC_LMS_1G_AN:
            // With the KX bit clear the 1 Gb/s port leads to a pluggable module, so the module
            // decides the layer.
            return (autoc & VARN_AUTOC_1G_KX) != 0 ? 0x600 : varn_get_supported_phy_sfp_layer_generic(hw);
        case VARN_AUTOC_LMS_10G_LINK_NO_AN:
            switch (autoc & VARN_AUTOC_10G_PMA) {
                case 0x100:
                    return 0x100;
                case 0x080:
                    return 0x80;
                case 0x000:
                    return 0x1000;
                default:
                    return 0;
            }
        case kLms10gSerial:
            return (autoc2 & kAutoc2SerialPmaMask) == 0 ? 0x800 : varn_get_supported_phy_sfp_layer_generic(hw);
        case VARN_AUTOC_LMS_KX4_KX:
        case VARN_AUTOC_LMS_KX4_KX_AN_1G: {
            // Abilities add up here, because a backplane can offer several at once: KX, KX4 and KR
            // together give 0x200 | 0x80 | 0x800 = 0xA80.
            uint64_t layer = 0;
            if ((autoc & VARN_AUTOC_KX) != 0) layer |= 0x200;
            if ((autoc & VARN_AUTOC_KX4) != 0) layer |= 0x80;
            if ((autoc & kAutocKr) != 0) layer |= 0x800;
            return layer;
        }
        default:
            return 0;
    }
}

// ---- Link firmware and the protected AUTOC ----------------------------------------------------

// NVM word 0x0F leads to the firmware modules, (that + 2) to the link
// firmware's parameters, whose second word says whether it runs.
bool varn_verify_lesm_fw_enabled_q352(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    // Each failure on the way, be it a failed read or a pointer of 0 or 0xFFFF, counts as firmware
    // not running. The callers then use AUTOC without taking the lock.
    uint16_t pointer = 0;
    if (varn_read_eeprom(hw, kFirmwarePointer, &pointer) != VARN_SUCCESS || NoPointer(pointer)) return false;
    uint16_t parameters = 0;
    if (varn_read_eeprom(hw, static_cast<uint16_t>(pointer + 2), &parameters) != VARN_SUCCESS ||
        NoPointer(parameters)) {
        return false;
    }
    uint16_t state = 0;
    return varn_read_eeprom(hw, static_cast<uint16_t>(parameters + 1), &state) == VARN_SUCCESS &&
           (state & 0x8000) != 0;
}

int32_t varn_verify_fw_version_q352(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    // Only fibre ports depend on the firmware version; all other media pass without an NVM read.
    // The test uses the stored media_type, so that field has to be filled in before the call.
    if (hw->phy.media_type != varn_media_type_fiber) return VARN_SUCCESS;
    uint16_t offset = kFirmwarePointer;
    // Follows two pointers and ends on the version word. The word at 0x0F plus 4 is the next place
    // to read, and the word found there plus 7 holds the version. If 0x0F holds 0x0100, the second
    // pointer is read at 0x0104; if that holds 0x0200, the version is read at 0x0207.
    for (uint16_t step : {uint16_t{4}, uint16_t{7}}) {
        uint16_t pointer = 0;
        if (varn_read_eeprom(hw, offset, &pointer) != VARN_SUCCESS) {
            varn_hw_dbg("%s: eeprom read at offset %d failed\n", __func__, offset);
            return VARN_ERR_EEPROM_VERSION;
        }
        if (NoPointer(pointer)) return VARN_ERR_EEPROM_VERSION;
        offset = static_cast<uint16_t>(pointer + step);
    }
    uint16_t version = 0;
    if (varn_read_eeprom(hw, offset, &version) != VARN_SUCCESS) {
        varn_hw_dbg("%s: eeprom read at offset %d failed\n", __func__, offset);
        return VARN_ERR_EEPROM_VERSION;
    }
    // Version 6 is the first one accepted; 5 and below fail with the same code as an unreadable
    // NVM.
    return version > 5 ? VARN_SUCCESS : VARN_ERR_EEPROM_VERSION;
}

// Forces the link logic to take up a new AUTOC by writing it twice, first with one link-mode bit
// inverted and then as intended. It does not take the link-firmware lock itself, so a caller must
// already hold it when that firmware runs.
int32_t varn_reset_pipeline_q352(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    const uint32_t autoc2 = varn_read_reg(hw, kAutoc2);
    // The link-disable bits, which the D3 path may have set, are cleared first so that the link is
    // enabled when autonegotiation is restarted below.
    if ((autoc2 & kAutoc2LinkDisable) != 0) {
        varn_write_reg(hw, kAutoc2, autoc2 & ~kAutoc2LinkDisable);
        FlushQ352(hw);
    }
    const uint32_t autoc = varn_read_reg(hw, VARN_AUTOC) | VARN_AUTOC_AN_RESTART;
    // Bit 15 lies inside the link-mode field, so the mode really changes for a moment: 0x6000
    // becomes 0xE000. The restart bit is part of both writes.
    varn_write_reg(hw, VARN_AUTOC, autoc ^ kAutocFlushInverted);
    uint32_t anlp1 = 0;
    // Waits up to 10 x 4 ms = 40 ms for the state field to leave zero, which shows that
    // autonegotiation has started under the inverted mode.
    for (uint32_t i = 0; i < 10; ++i) {
        varn_msec_delay(4);
        anlp1 = varn_read_reg(hw, VARN_ANLP1);
        if ((anlp1 & kAnlp1StateMask) != 0) break;
    }
    const bool started = (anlp1 & kAnlp1StateMask) != 0;
    if (!started) varn_hw_dbg("%s: auto negotiation not completed\n", __func__);
    // Written back even when the poll timed out; otherwise the port would be left in the inverted
    // link mode. The timeout is still reported through the return value.
    varn_write_reg(hw, VARN_AUTOC, autoc);
    FlushQ352(hw);
    return started ? VARN_SUCCESS : VARN_ERR_RESET_FAILED;
}

// First half of a guarded read-modify-write. When the link firmware runs, the lock stays held on
// return and *locked says so; the caller hands that flag to prot_autoc_write_q352, which releases
// the lock. On VARN_ERR_SWFW_SYNC nothing is held and *reg_val is not written.
int32_t prot_autoc_read_q352(varn_hw* hw, bool* locked, uint32_t* reg_val) {
    VARN_DEBUG_FUNC();
    *locked = false;
    if (varn_verify_lesm_fw_enabled_q352(hw)) {
        if (varn_acquire_swfw_semaphore(hw, kLinkFirmwareLock) != VARN_SUCCESS) return VARN_ERR_SWFW_SYNC;
        *locked = true;
    }
    *reg_val = varn_read_reg(hw, VARN_AUTOC);
    return VARN_SUCCESS;
}

// The lock is always given back, also one the caller took and also when the
// manageability veto keeps the write from happening.
int32_t prot_autoc_write_q352(varn_hw* hw, uint32_t reg_val, bool locked) {
    VARN_DEBUG_FUNC();
    int32_t status = VARN_SUCCESS;
    // A reset veto skips both the write and the pipeline reset but still returns success, so
    // success does not prove that AUTOC now holds the requested value.
    if (!varn_check_reset_blocked(hw)) {
        // A caller that already holds the lock passes locked as true; taking the lock again here
        // would wait on itself.
        if (!locked && varn_verify_lesm_fw_enabled_q352(hw)) {
            if (varn_acquire_swfw_semaphore(hw, kLinkFirmwareLock) != VARN_SUCCESS) return VARN_ERR_SWFW_SYNC;
            locked = true;
        }
        varn_write_reg(hw, VARN_AUTOC, reg_val);
        status = varn_reset_pipeline_q352(hw);
    }
    if (locked) varn_release_swfw_semaphore(hw, kLinkFirmwareLock);
    return status;
}

// ---- Link set-up -------------------------------------------------------------------------------

int32_t varn_setup_mac_link_q352(varn_hw* hw, uint32_t speed, bool autoneg_wait_to_complete) {
    VARN_DEBUG_FUNC();
    const uint32_t current = varn_read_reg(hw, VARN_AUTOC);
    const uint32_t autoc2 = varn_read_reg(hw, kAutoc2);
    // The request is cut down to what the port can do. If nothing remains, for instance 100 Mb/s
    // asked of a 10 Gb/s serial port, the call fails before any register is written.
    uint32_t capabilities = 0;
    bool autoneg = false;
    int32_t status = varn_get_link_capabilities(hw, &capabilities, &autoneg);
    if (status != VARN_SUCCESS) return status;
    speed &= capabilities;
    if (speed == VARN_LINK_SPEED_UNKNOWN) return VARN_ERR_LINK_SETUP;
    // Shows which backplane abilities the port had at first. The live register cannot serve for
    // this, since an earlier call may have removed KX4 or KR from it, and they could then never be
    // switched on again.
    const uint32_t reference = hw->mac.orig_link_settings_stored ? hw->mac.orig_autoc : current;
    uint32_t autoc = current;
    const uint32_t lms = autoc & VARN_AUTOC_LMS_MASK;
    const bool sfi = (autoc2 & kAutoc2SerialPmaMask) == kAutoc2Sfi;
    if (IsKxAutoneg(autoc)) {
        autoc &= ~(VARN_AUTOC_KX4 | VARN_AUTOC_KX | kAutocKr);
        if ((speed & VARN_LINK_SPEED_10GB_FULL) != 0) {
            if ((reference & VARN_AUTOC_KX4) != 0) autoc |= VARN_AUTOC_KX4;
            // Smart speed works through this line: while smart_speed_active is set, KR is left out
            // even though the port has it, and the link can come up on KX4 or KX.
            if ((reference & kAutocKr) != 0 && !hw->phy.smart_speed_active) autoc |= kAutocKr;
        }
        if ((speed & VARN_LINK_SPEED_1GB_FULL) != 0) autoc |= VARN_AUTOC_KX;
    } else if ((autoc & VARN_AUTOC_1G_KX) == 0 &&
               (lms == VARN_AUTOC_LMS_1G_LINK_NO_AN || lms == VARN_AUTOC_LMS_1G_AN)) {
        // On SFI ports the speed is chosen by the link mode, and only for a request of exactly one
        // speed. Asking for 10 Gb/s alone moves a 1 Gb/s mode to 0x6000, while asking for both
        // speeds leaves the mode as it is.
        if (speed == VARN_LINK_SPEED_10GB_FULL && sfi) autoc = (autoc & ~VARN_AUTOC_LMS_MASK) | kLms10gSerial;
    } else if (lms == kLms10gSerial && sfi && (autoc & VARN_AUTOC_1G_KX) == 0) {
        if (speed == VARN_LINK_SPEED_1GB_FULL) {
            // The module type varn_phy_qsfp_maker gets the autonegotiating 1 Gb/s mode even when
            // the capabilities say no autonegotiation.
            const bool an = autoneg || hw->phy.type == varn_phy_qsfp_maker;
            autoc = (autoc & ~VARN_AUTOC_LMS_MASK) | (an ? VARN_AUTOC_LMS_1G_AN : VARN_AUTOC_LMS_1G_LINK_NO_AN);
        }
    }
    // An unchanged value returns at once, without a pipeline reset, so a link that is already up
    // in the right mode is not disturbed.
    if (autoc == current) return VARN_SUCCESS;
    status = ProtAutocWrite(hw, autoc, false);
    if (status != VARN_SUCCESS) return status;
    // The new value is tested, not the old one. A timeout does not undo the write; it only changes
    // the status returned after the final settling delay.
    if (autoneg_wait_to_complete && IsKxAutoneg(autoc) && !AutonegCompletes(hw)) {
        varn_hw_dbg("%s: Autoneg did not complete.\n", __func__);
        status = VARN_ERR_AUTONEG_NOT_COMPLETE;
    }
    varn_msec_delay(50);
    return status;
}

int32_t varn_setup_mac_link_smartspeed(varn_hw* hw, uint32_t speed, bool autoneg_wait_to_complete) {
    VARN_DEBUG_FUNC();
    // Read before the first attempt, because the attempts below rewrite the ability bits in AUTOC.
    // The downgrade decision needs the abilities as they were on entry.
    const uint32_t autoc = varn_read_reg(hw, VARN_AUTOC);
    hw->phy.autoneg_advertised = speed & (VARN_LINK_SPEED_10GB_FULL | VARN_LINK_SPEED_1GB_FULL |
                                          VARN_LINK_SPEED_100_FULL);
    hw->phy.smart_speed_active = false;
    bool link_up = false;
    int32_t status = VARN_SUCCESS;
    // Up to three attempts at full ability, each followed by five polls of 100 ms, so about 1.5 s
    // of polling before a downgrade is considered. A set-up or link-check error ends the whole
    // sequence.
    for (uint32_t attempt = 0; attempt < 3 && !link_up; ++attempt) {
        status = varn_setup_mac_link_q352(hw, speed, autoneg_wait_to_complete);
        if (status != VARN_SUCCESS) return status;
        status = PollLink(hw, 5, &link_up);
        if (status != VARN_SUCCESS) return status;
    }
    // Dropping KR helps only if KR was on and KX4 or KX remains to take over. With KR alone the
    // downgrade would leave nothing to negotiate.
    if (!link_up && (autoc & kAutocKr) != 0 && (autoc & (VARN_AUTOC_KX4 | VARN_AUTOC_KX)) != 0) {
        hw->phy.smart_speed_active = true;
        status = varn_setup_mac_link_q352(hw, speed, autoneg_wait_to_complete);
        if (status != VARN_SUCCESS) return status;
        status = PollLink(hw, 6, &link_up);
        if (status != VARN_SUCCESS) return status;
    }
    // The downgrade did not help or was not possible, so the flag is cleared and the link is set
    // up once more. This brings KR back into AUTOC instead of leaving the port at reduced ability.
    if (!link_up) {
        hw->phy.smart_speed_active = false;
        status = varn_setup_mac_link_q352(hw, speed, autoneg_wait_to_complete);
    }
    uint32_t link_speed = 0;
    if (link_up && varn_check_link(hw, &link_speed, &link_up, false) == VARN_SUCCESS && link_up &&
        link_speed == VARN_LINK_SPEED_1GB_FULL) {
        varn_hw_dbg("%s: Smartspeed has downgraded the link speed from the maximum advertised\n", __func__);
    }
    return status;
}

int32_t varn_start_mac_link_q352(varn_hw* hw, bool autoneg_wait_to_complete) {
    VARN_DEBUG_FUNC();
    // The pipeline reset rewrites AUTOC, so the link-firmware lock is needed whenever that
    // firmware runs. The result of the pipeline reset is dropped; failure shows only through the
    // lock status or through the wait for autonegotiation.
    if (varn_verify_lesm_fw_enabled_q352(hw)) {
        const int32_t status = varn_acquire_swfw_semaphore(hw, kLinkFirmwareLock);
        if (status != VARN_SUCCESS) return status;
        (void)varn_reset_pipeline_q352(hw);
        varn_release_swfw_semaphore(hw, kLinkFirmwareLock);
    } else {
        (void)varn_reset_pipeline_q352(hw);
    }
    if (autoneg_wait_to_complete && IsKxAutoneg(varn_read_reg(hw, VARN_AUTOC)) && !AutonegCompletes(hw)) {
        varn_hw_dbg("%s: Autoneg did not complete.\n", __func__);
        varn_msec_delay(50);
        return VARN_ERR_AUTONEG_NOT_COMPLETE;
    }
    varn_msec_delay(50);
    return VARN_SUCCESS;
}

int32_t varn_setup_copper_link_q352(varn_hw* hw, uint32_t speed, bool autoneg_wait_to_complete) {
    VARN_DEBUG_FUNC();
    // The MAC side is started even if the PHY set-up failed, and only the PHY's status reaches the
    // caller.
    const int32_t status = varn_setup_phy_link_speed(hw, speed, autoneg_wait_to_complete);
    (void)varn_start_mac_link_q352(hw, autoneg_wait_to_complete);
    return status;
}

void varn_stop_mac_link_on_d3_q352(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    uint16_t control = 0;
    (void)varn_read_eeprom(hw, 0x0001, &control);
    // The link is disabled only if nobody needs it while the device sleeps: no manageability, no
    // wake-up, and the NVM control word has bit 0x2 set.
    if (!varn_manageability_present(hw) && !hw->wol_enabled && (control & 0x2) != 0) {
        varn_write_reg(hw, kAutoc2, varn_read_reg(hw, kAutoc2) | kAutoc2LinkDisableOnD3);
    }
}

// ---- Lasers and rate select -----------------------------------------------------------------

void varn_disable_tx_laser_multispeed_fiber(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    const uint32_t esdp = varn_read_reg(hw, VARN_ESDP);
    // When resets are vetoed the laser stays on, since switching it off would drop the link that
    // the veto protects.
    if (varn_check_reset_blocked(hw)) return;
    varn_write_reg(hw, VARN_ESDP, esdp | kEsdpSdp3);
    FlushQ352(hw);
    varn_usec_delay(100);
}

void varn_enable_tx_laser_multispeed_fiber(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    varn_write_reg(hw, VARN_ESDP, varn_read_reg(hw, VARN_ESDP) & ~kEsdpSdp3);
    FlushQ352(hw);
    varn_msec_delay(100);
}

void varn_flap_tx_laser_multispeed_fiber(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    // Flaps once per arming: the flag is cleared at the end, and further calls do nothing until it
    // is set again, as varn_start_hw_q352 does. The laser is off for about 100 us, then gets 100
    // ms to settle.
    if (varn_check_reset_blocked(hw) || !hw->mac.autotry_restart) return;
    varn_disable_tx_laser_multispeed_fiber(hw);
    varn_enable_tx_laser_multispeed_fiber(hw);
    hw->mac.autotry_restart = false;
}

void varn_set_hard_rate_select_speed(varn_hw* hw, uint32_t speed) {
    VARN_DEBUG_FUNC();
    uint32_t esdp = varn_read_reg(hw, VARN_ESDP);
    // Exactly one speed must be given; a mask of both falls into the default case and leaves the
    // pins unchanged. The direction bit is set in both cases, so that the pin drives the module.
    switch (speed) {
        case VARN_LINK_SPEED_10GB_FULL:
            esdp |= kEsdpSdp5Dir | kEsdpSdp5;
            break;
        case VARN_LINK_SPEED_1GB_FULL:
            esdp = (esdp & ~kEsdpSdp5) | kEsdpSdp5Dir;
            break;
        default:
            varn_hw_dbg("%s: Invalid fixed module speed\n", __func__);
            return;
    }
    varn_write_reg(hw, VARN_ESDP, esdp);
    FlushQ352(hw);
}

void varn_init_mac_link_ops_q352(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    varn_mac_operations& mac = hw->mac.ops;
    // The laser slots are emptied when manageability is enabled, because switching the laser would
    // cut the link that the management firmware shares. They are assigned in both cases, so a
    // repeated call also removes functions set earlier.
    const bool lasers = varn_get_media_type(hw) == varn_media_type_fiber && !varn_manageability_enabled(hw);
    mac.disable_tx_laser = lasers ? varn_disable_tx_laser_multispeed_fiber : nullptr;
    mac.enable_tx_laser = lasers ? varn_enable_tx_laser_multispeed_fiber : nullptr;
    mac.flap_tx_laser = lasers ? varn_flap_tx_laser_multispeed_fiber : nullptr;
    // Multispeed fibre gets two layers: setup_link tries the speeds, and setup_mac_link programs
    // one of them. Fixed fibre selects its rate by software, other modules through the rate-select
    // pin.
    if (hw->phy.multispeed_fiber) {
        mac.setup_link = varn_setup_mac_link_multispeed_fiber;
        mac.setup_mac_link = varn_setup_mac_link_q352;
        mac.set_rate_select_speed = varn_get_media_type(hw) == varn_media_type_fiber_fixed
                                        ? varn_set_soft_rate_select_speed
                                        : varn_set_hard_rate_select_speed;
        return;
    }
    // Smart speed is for backplanes only, and only while the link firmware is not running, so that
    // the two do not both steer the same link.
    const bool smart = varn_get_media_type(hw) == varn_media_type_backplane &&
                       (hw->phy.smart_speed == 0 || hw->phy.smart_speed == 1) &&
                       !varn_verify_lesm_fw_enabled_q352(hw);
    mac.setup_link = smart ? varn_setup_mac_link_smartspeed : varn_setup_mac_link_q352;
}

// ---- Reset and start-up ----------------------------------------------------------------------

int32_t varn_reset_hw_q352(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    int32_t status = varn_stop_adapter(hw);
    if (status != VARN_SUCCESS) return status;
    varn_clear_tx_pending(hw);
    status = hw->phy.ops.init != nullptr ? hw->phy.ops.init(hw) : VARN_SUCCESS;
    // PHY initialisation comes first because it identifies the module, and the SFP set-up depends
    // on that type. The flag is cleared even when the set-up fails, so the next reset does not
    // repeat it by itself.
    if (hw->phy.sfp_setup_needed) {
        status = hw->mac.ops.setup_sfp != nullptr ? hw->mac.ops.setup_sfp(hw) : VARN_NOT_IMPLEMENTED;
        hw->phy.sfp_setup_needed = false;
    }
    if (!hw->phy.reset_disable && hw->phy.ops.reset != nullptr) (void)hw->phy.ops.reset(hw);
    // Taken before the reset changes the register. It is the mode that manageability or wake-up is
    // using at this moment and is merged into the saved value further down.
    const uint32_t kept_lms = varn_read_reg(hw, VARN_AUTOC) & VARN_AUTOC_LMS_MASK;

    for (bool again = true; again;) {
        again = false;
        // The link reset is the default. If the link is up and no full reset is forced, the
        // lighter MAC reset is used instead, which leaves the link to others that share it.
        uint32_t reset = VARN_CTRL_LNK_RST;
        if (!hw->force_full_reset) {
            uint32_t speed = 0;
            bool link_up = false;
            (void)varn_check_link(hw, &speed, &link_up, false);
            if (link_up) reset = kCtrlMacReset;
        }
        varn_write_reg(hw, VARN_CTRL, varn_read_reg(hw, VARN_CTRL) | reset);
        FlushQ352(hw);
        uint32_t ctrl = 0;
        for (uint32_t i = 0; i < 10; ++i) {
            varn_usec_delay(1);
            ctrl = varn_read_reg(hw, VARN_CTRL);
            if ((ctrl & (kCtrlMacReset | VARN_CTRL_LNK_RST)) == 0) break;
        }
        if ((ctrl & (kCtrlMacReset | VARN_CTRL_LNK_RST)) != 0) {
            varn_hw_dbg("%s: Reset polling failed to complete.\n", __func__);
            status = VARN_ERR_RESET_FAILED;
        }
        varn_msec_delay(50);
        // The flag is cleared before the second pass, so the loop runs twice at most for one
        // request.
        if ((hw->mac.flags & VARN_FLAGS_DOUBLE_RESET_REQUIRED) != 0) {
            hw->mac.flags = static_cast<uint8_t>(hw->mac.flags & ~VARN_FLAGS_DOUBLE_RESET_REQUIRED);
            again = true;
        }
    }

    const uint32_t autoc = varn_read_reg(hw, VARN_AUTOC);
    uint32_t autoc2 = varn_read_reg(hw, kAutoc2);
    if ((autoc2 & kAutoc2LinkDisable) != 0) {
        autoc2 &= ~kAutoc2LinkDisable;
        varn_write_reg(hw, kAutoc2, autoc2);
        FlushQ352(hw);
    }
    // The first reset records the settings as the port came up, after the link-disable bits were
    // removed from autoc2. Later resets take the other branch and restore this record, which also
    // serves as the reference for capabilities and link set-up.
    if (!hw->mac.orig_link_settings_stored) {
        hw->mac.orig_autoc = autoc;
        hw->mac.orig_autoc2 = autoc2;
        hw->mac.orig_link_settings_stored = true;
    } else {
        // The link mode in use is carried into the record, so that restoring AUTOC does not change
        // the speed under manageability or wake-up. With 0x6000 recorded and the 1 Gb/s mode
        // active before the reset, the 1 Gb/s mode is what gets restored.
        if ((hw->phy.multispeed_fiber && varn_manageability_enabled(hw)) || hw->wol_enabled) {
            hw->mac.orig_autoc = (hw->mac.orig_autoc & ~VARN_AUTOC_LMS_MASK) | kept_lms;
        }
        if (autoc != hw->mac.orig_autoc) {
            const int32_t written = ProtAutocWrite(hw, hw->mac.orig_autoc, false);
            if (written != VARN_SUCCESS) return written;
        }
        // Only the upper half of the register is compared and restored; the lower 16 bits keep the
        // value read after the reset.
        if ((hw->mac.orig_autoc2 & 0xFFFF0000u) != (autoc2 & 0xFFFF0000u)) {
            varn_write_reg(hw, kAutoc2, (hw->mac.orig_autoc2 & 0xFFFF0000u) | (autoc2 & 0xFFFF));
        }
    }

    varn_reset_addresses(hw);
    return status;
}

// After a reset: the permanent address, 128 receive addresses initialised,
// the last one given to a valid SAN address, and the WWN prefixes.
void varn_reset_addresses(varn_hw* hw) {
    (void)varn_get_mac_addr(hw, hw->mac.perm_addr);
    // Set again at each reset, since the SAN branch below takes one entry away. Without this the
    // count would shrink by one with each reset.
    hw->mac.num_rar_entries = 128;
    (void)varn_init_rx_addrs(hw);
    (void)varn_get_san_mac_addr(hw, hw->mac.san_addr);
    if (varn_validate_mac_addr(hw->mac.san_addr) == VARN_SUCCESS) {
        // The SAN address takes the last entry, index 127, and the count then drops to 127, so
        // that ordinary address handling covers indexes 0 to 126 and cannot overwrite it. The
        // index must be computed before the decrement.
        hw->mac.san_mac_rar_index = static_cast<uint8_t>(hw->mac.num_rar_entries - 1);
        (void)varn_set_rar(hw, hw->mac.san_mac_rar_index, hw->mac.san_addr, 0, VARN_RAH_AV);
        (void)varn_clear_quplex(hw, hw->mac.san_mac_rar_index, 0xFFFFFFFFu);
        --hw->mac.num_rar_entries;
    }
    (void)varn_get_wwn_prefix(hw, &hw->mac.wwnn_prefix, &hw->mac.wwpn_prefix);
}

int32_t varn_start_hw_q352(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    const int32_t status = varn_start_hw_generic(hw);
    if (status != VARN_SUCCESS) return status;
    varn_start_hw_queue_defaults(hw);
    // Arms one laser flap for the next multispeed link set-up.
    hw->mac.autotry_restart = true;
    return VARN_SUCCESS;
}

int32_t varn_start_hw_rev_0_q352(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    hw->phy.media_type = varn_get_media_type(hw);
    (void)varn_identify_phy(hw);
    (void)varn_init_rx_addrs(hw);
    (void)varn_clear_vfta(hw);
    (void)varn_clear_hw_cntrs(hw);
    varn_write_reg(hw, kCtrlExt, varn_read_reg(hw, kCtrlExt) | kCtrlExtNsDis);
    FlushQ352(hw);
    varn_write_reg(hw, 0x02F08, 0);
    FlushQ352(hw);
    // RTTDQSEL selects the queue that the following RTTBCNRC write applies to, so the two writes
    // must stay paired and in this order.
    for (uint32_t i = 0; i < hw->mac.max_tx_queues; ++i) {
        varn_write_reg(hw, VARN_RTTDQSEL, i);
        varn_write_reg(hw, VARN_RTTBCNRC, 0);
    }
    FlushQ352(hw);
    const uint16_t control = VekReadAdapterPciConfig16(hw->adapter, VARN_PCI_DEVICE_CONTROL2);
    // Bits are only added to the PCI control word, which is read first so that its other settings
    // survive.
    VekWriteAdapterPciConfig16(hw->adapter, VARN_PCI_DEVICE_CONTROL2, control | 0x5);
    hw->adapter_stopped = false;
    return VARN_SUCCESS;
}

// ---- SFP set-up and the shared I2C bus --------------------------------------------------------

int32_t varn_setup_sfp_modules_q352(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    if (hw->phy.sfp_type == varn_sfp_type_not_known) return VARN_SUCCESS;
    // The module type is known by now, so the link operations are chosen again to match it. The
    // PHY reset slot is emptied as well, and varn_reset_hw_q352 skips an empty slot.
    varn_init_mac_link_ops_q352(hw);
    hw->phy.ops.reset = nullptr;
    uint16_t list_offset = 0;
    uint16_t data_offset = 0;
    int32_t status = varn_get_sfp_init_sequence_offsets(hw, &list_offset, &data_offset);
    // A module without an initialisation sequence is fine as it is: no lock is taken and nothing
    // is written.
    if (status == VARN_ERR_SFP_NO_INIT_SEQ_PRESENT) return VARN_SUCCESS;
    if (status != VARN_SUCCESS) return status;
    if (varn_acquire_swfw_semaphore(hw, kLinkFirmwareLock) != VARN_SUCCESS) return VARN_ERR_SWFW_SYNC;
    // The word at data_offset itself is skipped; the sequence starts one word later and runs up to
    // 0xFFFF, which is an end mark and is not written. With words 0x0012, 0x0034, 0xFFFF after
    // data_offset, two values go to the core.
    for (uint32_t offset = data_offset + 1u;; ++offset) {
        uint16_t word = 0;
        if (varn_read_eeprom(hw, static_cast<uint16_t>(offset), &word) != VARN_SUCCESS) {
            // The lock must be given back on this path too, or the link firmware and later AUTOC
            // writes would be shut out.
            varn_release_swfw_semaphore(hw, kLinkFirmwareLock);
            varn_msec_delay(hw->eeprom.semaphore_delay);
            varn_hw_dbg("%s: eeprom read at offset %d failed\n", __func__, offset);
            return VARN_ERR_PHY;
        }
        if (word == 0xFFFF) break;
        varn_write_reg(hw, kCorectl, word);
        FlushQ352(hw);
    }
    // Released before the AUTOC write, because that write takes the same lock itself when the link
    // firmware runs. The delay in between gives the firmware a chance to get the lock.
    varn_release_swfw_semaphore(hw, kLinkFirmwareLock);
    varn_msec_delay(hw->eeprom.semaphore_delay);
    status = ProtAutocWrite(hw, hw->mac.orig_autoc | kLms10gSerial, false);
    if (status != VARN_SUCCESS) {
        varn_hw_dbg("%s: sfp module setup not complete\n", __func__);
        return VARN_ERR_SFP_SETUP_NOT_COMPLETE;
    }
    return VARN_SUCCESS;
}

int32_t varn_read_i2c_byte_q352(varn_hw* hw, uint8_t byte_offset, uint8_t dev_addr, uint8_t* data) {
    VARN_DEBUG_FUNC();
    return OnSharedBus(hw, __func__, [&] { return varn_read_i2c_byte_generic(hw, byte_offset, dev_addr, data); });
}

int32_t varn_write_i2c_byte_q352(varn_hw* hw, uint8_t byte_offset, uint8_t dev_addr, uint8_t data) {
    VARN_DEBUG_FUNC();
    return OnSharedBus(hw, __func__, [&] { return varn_write_i2c_byte_generic(hw, byte_offset, dev_addr, data); });
}

// ---- NVM read path and protected blocks ----------------------------------------------------------

// EERD reaches only the first 16K words of an SPI part; beyond them, and on
// other parts, the lines are bit-banged.
int32_t varn_read_eeprom_q352(varn_hw* hw, uint16_t offset, uint16_t* data) {
    VARN_DEBUG_FUNC();
    if (hw->eeprom.type == varn_eeprom_spi && offset < kEepromRegisterLimit) {
        return varn_read_eerd_generic(hw, offset, data);
    }
    return varn_read_eeprom_bit_bang_generic(hw, offset, data);
}

int32_t varn_read_eeprom_buffer_q352(varn_hw* hw, uint16_t offset, uint16_t words, uint16_t* data) {
    VARN_DEBUG_FUNC();
    // The whole range must fit below the limit, otherwise the entire read is bit-banged. From
    // 0x3FF0, 16 words end exactly at 0x4000 and use EERD; 17 words do not. The sum is formed in
    // 32 bits, so a large offset cannot wrap round to a small one.
    if (hw->eeprom.type == varn_eeprom_spi && static_cast<uint32_t>(offset) + words <= kEepromRegisterLimit) {
        return varn_read_eerd_buffer_generic(hw, offset, words, data);
    }
    return varn_read_eeprom_buffer_bit_bang_generic(hw, offset, words, data);
}

int32_t varn_get_protected_blocks_q352(varn_hw* hw, varn_protected_block* blocks, uint32_t* count, uint32_t mask,
                                       uint16_t* image, uint32_t image_size) {
    VARN_DEBUG_FUNC();
    // Only the count pointer is checked here; the other arguments go on to the table walker as
    // they are.
    if (count == nullptr) return VARN_ERR_INVALID_ARGUMENT;
    return varn_get_protected_blocks_from_table(hw, kQ352ProtectedBlocks, std::size(kQ352ProtectedBlocks), blocks,
                                                count, mask, image, image_size);
}

// ---- Receive enable and the analog core ---------------------------------------------------------

int32_t varn_enable_rx_dma_q352(varn_hw* hw, uint32_t regval) {
    VARN_DEBUG_FUNC();
    (void)varn_disable_sec_rx_path(hw);
    // Receive is switched while the security receive path is stopped, and the path is started
    // again whichever way the enable bit went. Only that bit of regval is acted on.
    if ((regval & VARN_RXCTRL_RXEN) != 0) varn_enable_rx(hw);
    else varn_disable_rx(hw);
    (void)varn_enable_sec_rx_path(hw);
    return VARN_SUCCESS;
}

int32_t varn_read_analog_reg8_q352(varn_hw* hw, uint32_t reg, uint8_t* val) {
    VARN_DEBUG_FUNC();
    return varn_read_analog_window(hw, kCorectl, reg, val);
}

int32_t varn_write_analog_reg8_q352(varn_hw* hw, uint32_t reg, uint8_t val) {
    VARN_DEBUG_FUNC();
    return varn_write_analog_window(hw, kCorectl, reg, val);
}

// ---- The operation tables --------------------------------------------------------------------------

int32_t varn_init_phy_ops_q352(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    varn_phy_operations& phy = hw->phy.ops;
    // The bus pins and I2C functions have to be ready before identify runs below, because
    // identifying a module may read it over I2C. Clearing the request bit here means that the
    // driver starts without a claim on the bus.
    if (hw->device_id == kQsfpDevice) {
        hw->phy.qsfp_shared_i2c_bus = true;
        const uint32_t esdp = (varn_read_reg(hw, VARN_ESDP) | kEsdpSdp0Native) & ~kEsdpQsfpClear;
        varn_write_reg(hw, VARN_ESDP, esdp);
        FlushQ352(hw);
        phy.read_i2c_byte = varn_read_i2c_byte_q352;
        phy.write_i2c_byte = varn_write_i2c_byte_q352;
    }
    const int32_t status = phy.identify != nullptr ? phy.identify(hw) : VARN_NOT_IMPLEMENTED;
    // Must follow identify, which can change the media type and the multispeed flag. The copper
    // branch below must in turn come after this call, since both assign setup_link and the last
    // one counts.
    varn_init_mac_link_ops_q352(hw);
    if (hw->phy.sfp_type != varn_sfp_type_not_known) phy.reset = nullptr;
    varn_mac_operations& mac = hw->mac.ops;
    if (varn_get_media_type(hw) == varn_media_type_copper) {
        mac.setup_link = varn_setup_copper_link_q352;
        mac.get_link_capabilities = varn_get_copper_link_capabilities_generic;
    }
    if (hw->phy.type == varn_phy_tn) {
        phy.setup_link = varn_setup_phy_link_tnx;
        phy.check_link = varn_check_phy_link_tnx;
        phy.get_firmware_version = varn_get_phy_firmware_version_tnx;
    } else if (hw->phy.type == varn_phy_fw_copper) {
        phy.get_firmware_version = varn_get_phy_firmware_version_generic;
    }
    return status;
}

int32_t varn_init_ops_q352(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    (void)varn_init_phy_ops_generic(hw);
    // The generic tables are filled in first and the assignments below replace single slots. Moved
    // further down, these calls could overwrite the Q352 functions. The status is kept and
    // returned only after the tables are complete.
    const int32_t status = varn_init_ops_generic(hw);

    hw->phy.ops.identify = varn_identify_phy_q352;
    hw->phy.ops.init = varn_init_phy_ops_q352;

    varn_mac_operations& mac = hw->mac.ops;
    mac.reset_hw = varn_reset_hw_q352;
    mac.enable_relaxed_ordering = varn_enable_relaxed_ordering_gen2;
    mac.get_media_type = varn_get_media_type_q352;
    mac.get_supported_physical_layer = varn_get_supported_physical_layer_q352;
    mac.disable_sec_rx_path = varn_disable_sec_rx_path_generic;
    mac.enable_sec_rx_path = varn_enable_sec_rx_path_generic;
    mac.enable_rx_dma = varn_enable_rx_dma_q352;
    mac.read_analog_reg8 = varn_read_analog_reg8_q352;
    mac.write_analog_reg8 = varn_write_analog_reg8_q352;
    mac.start_hw = hw->revision_id == 0 ? varn_start_hw_rev_0_q352 : varn_start_hw_q352;
    mac.get_san_mac_addr = varn_get_san_mac_addr_generic;
    mac.set_san_mac_addr = varn_set_san_mac_addr_generic;
    mac.get_device_caps = varn_get_device_caps_generic;
    mac.get_wwn_prefix = varn_get_wwn_prefix_generic;
    mac.get_fcoe_boot_status = varn_get_fcoe_boot_status_generic;
    mac.prot_autoc_read = prot_autoc_read_q352;
    mac.prot_autoc_write = prot_autoc_write_q352;
    mac.set_quplex = varn_set_quplex_generic;
    mac.set_quplex_san_mac = varn_set_quplex_san_mac_generic;
    mac.clear_quplex = varn_clear_quplex_generic;
    mac.insert_mac_addr = varn_insert_mac_addr_generic;
    mac.set_vfta = varn_set_vfta_generic;
    mac.set_vlvf = varn_set_vlvf_generic;
    mac.clear_vfta = varn_clear_vfta_generic;
    mac.init_uta_tables = varn_init_uta_tables_generic;
    mac.setup_sfp = varn_setup_sfp_modules_q352;
    mac.set_mac_anti_spoofing = varn_set_mac_anti_spoofing;
    mac.set_vlan_anti_spoofing = varn_set_vlan_anti_spoofing;
    mac.get_link_capabilities = varn_get_link_capabilities_q352;
    mac.check_link = varn_check_mac_link_generic;
    mac.setup_rxpba = varn_set_rxpba_generic;
    // A first choice, made before the PHY is identified; varn_init_phy_ops_q352 repeats it with
    // the identified type.
    varn_init_mac_link_ops_q352(hw);
    mac.set_fw_drv_ver = varn_set_fw_drv_ver_generic;
    mac.get_thermal_sensor_data = varn_get_thermal_sensor_data_generic;
    mac.init_thermal_sensor_thresh = varn_init_thermal_sensor_thresh_generic;
    mac.bypass_rw = varn_bypass_rw_generic;
    mac.bypass_valid_rd = varn_bypass_valid_rd_generic;
    mac.bypass_set = varn_bypass_set_generic;
    mac.bypass_rd_eep = varn_bypass_rd_eep_generic;
    mac.get_rtrup2tc = varn_dcb_get_rtrup2tc_generic;

    varn_set_mac_table_sizes(hw, 512);
    // Makes varn_get_link_capabilities_q352 report a fixed 1 Gb/s on this device ID.
    hw->mac.fpga_platform = hw->device_id == kFpgaDevice;

    hw->mbx.ops.init_params = varn_init_mbx_params_pf;
    varn_eeprom_operations& eeprom = hw->eeprom.ops;
    eeprom.read = varn_read_eeprom_q352;
    eeprom.read_buffer = varn_read_eeprom_buffer_q352;
    eeprom.get_protected_blocks = varn_get_protected_blocks_q352;
    return status;
}

}  // extern "C"
