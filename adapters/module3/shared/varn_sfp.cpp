// Pluggable modules: SFP+ and QSFP+ identification from the module EEPROM
// (identifier, compliance, cable and vendor bytes), the supported-module
// rule, the module's physical layer, and the module-specific initialisation
// sequences in the NVM with the NL PHY's command script.
#include "varn_mac.h"
#include "varn_osdep.h"
#include "varn_phy.h"
#include "varn_slot_api.h"
#include "varn_status.h"
#include "varn_type.h"

namespace {

// SFP+ EEPROM bytes.
constexpr uint8_t kSfpIdentifier = 0;
// Byte offsets in the module EEPROM, passed as they stand to the read_i2c_eeprom slot. The bit
// constants further down belong to particular bytes, so a mask must be paired with the byte it was
// defined for.
constexpr uint8_t kSfp10gComp = 3;
constexpr uint8_t kSfp1gComp = 6;
constexpr uint8_t kSfpCableTech = 8;
constexpr uint8_t kSfpCableCompliance = 60;
constexpr uint8_t kSfpVendorOui = 37;
constexpr uint8_t kSfpIdSfp = 0x03;
// These compliance bits serve both module families. The SFP+ path tests them in byte 3 and the
// QSFP+ path in byte 131, and the 1 Gb/s SX and LX bits are shared the same way between bytes 6
// and 134.
constexpr uint8_t kSfp10gSr = 1u << 4;
constexpr uint8_t kSfp10gLr = 1u << 5;
constexpr uint8_t kSfp10gBit7 = 1u << 7;
constexpr uint8_t kSfp1gSx = 1u << 0;
constexpr uint8_t kSfp1gLx = 1u << 1;
constexpr uint8_t kSfp1gT = 1u << 3;
// Tested in byte 8, as is the active bit below. The QSFP+ cable bits sit in byte 131 with other
// positions: bit 3 means active here but passive there, so the two sets can't be swapped.
constexpr uint8_t kSfpPassiveCable = 1u << 2;
constexpr uint8_t kSfpActiveCable = 1u << 3;
// Has the same value as kSfpPassiveCable but applies to byte 60, which is read only once byte 8
// has marked the cable as active.
constexpr uint8_t kSfpActiveLimiting = 1u << 2;

// QSFP+ EEPROM bytes.
constexpr uint8_t kQsfpIdQsfpPlus = 0x0D;
// The QSFP+ offsets from here to the vendor bytes are all at 128 or above, in the upper half of
// the 256-byte map. The identifier is the exception and is read from byte 0.
constexpr uint8_t kQsfpConnector = 130;
constexpr uint8_t kQsfp10gComp = 131;
constexpr uint8_t kQsfp1gComp = 134;
constexpr uint8_t kQsfpCableLength = 146;
constexpr uint8_t kQsfpDeviceTech = 147;
constexpr uint8_t kQsfpVendorOui = 165;
constexpr uint8_t kQsfpActiveCable = 1u << 0;
constexpr uint8_t kQsfpPassiveCable = 1u << 3;
constexpr uint8_t kQsfpNotSeparable = 0x23;

// Vendors.
constexpr uint32_t kOuiMaker = 0x001B2100;
// Vendor values are in the form that Oui() builds, with the three ID bytes in the upper 24 bits
// and a zero low byte. A new vendor constant has to end in 00 or it can never match.
constexpr uint32_t kOuiTyco = 0x00407600;
constexpr uint32_t kOuiFtl = 0x00906500;
constexpr uint32_t kOuiAvago = 0x00176A00;

// Tested in the capability word that the MAC's get_device_caps slot delivers. When set, it ends
// the vendor check for optics of both families.
constexpr uint16_t kDeviceCapsAllowAnySfp = 1u << 0;
// NVM word address, not a module EEPROM offset. The word there holds the address of the list that
// varn_get_sfp_init_sequence_offsets walks.
constexpr uint16_t kSfpInitSequencePointer = 0x2B;

// Physical-layer bits returned by varn_get_supported_phy_sfp_layer_generic. Each is a distinct bit
// of a 64-bit mask, though that function returns at most one of them per call.
constexpr uint64_t kLayerSfpPlusCu = 0x8;
constexpr uint64_t kLayerSfpActiveDa = 0x2000;
constexpr uint64_t kLayer10gSr = 0x40;
constexpr uint64_t kLayer10gLr = 0x10;
constexpr uint64_t kLayer1000BaseT = 0x2;
constexpr uint64_t kLayer1000BaseSx = 0x4000;

// Every identification failure after the identifier ends here: no module.
int32_t NotPresent(varn_hw* hw, bool keep_nl) {
    // Recording "not present" also rearms set-up: when the same module is identified later, its
    // type differs from this value and sfp_setup_needed is raised again.
    hw->phy.sfp_type = varn_sfp_type_not_present;
    // The NL PHY is a device of its own in front of the module, so its id and type must survive a
    // missing module. For other types both are cleared, so that no identity of a removed module
    // remains.
    if (!keep_nl) {
        hw->phy.id = 0;
        hw->phy.type = varn_phy_unknown;
    }
    return VARN_ERR_SFP_NOT_PRESENT;
}

// Port 1 takes the even value of a pair.
uint32_t ForPort(varn_hw* hw, uint32_t port0_type) { return port0_type + (hw->bus.lan_id != 0 ? 1 : 0); }

// The one warning for modules accepted only because the user allowed them.
void WarnUnsupported(const char* operation) {
    varn_hw_dbg("%s: WARNING: The adapter maker qualifies its adapters only with its own optics. Untested modules "
                "are not supported and may cause unstable operation or damage to the module or the adapter; the "
                "maker takes no responsibility for such harm.\n",
                operation);
}

// Reads consecutive EEPROM bytes one by one and stops at the first failure, leaving the rest of
// out as the caller set it. out must have room for count bytes.
bool ReadBytes(varn_hw* hw, uint8_t first, uint8_t count, uint8_t* out) {
    for (uint8_t i = 0; i < count; ++i) {
        if (hw->phy.ops.read_i2c_eeprom(hw, static_cast<uint8_t>(first + i), &out[i]) != VARN_SUCCESS) return false;
    }
    return true;
}

// Packs three bytes, first byte highest, so 00 1B 21 becomes 0x001B2100. The casts come before the
// shifts because a uint8_t is promoted to signed int, and a first byte of 0x80 or more would
// otherwise be shifted into the sign bit.
uint32_t Oui(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8;
}

bool DeviceAllowsAnyModule(varn_hw* hw) {
    // The status of the capability read is dropped. Starting from zero means that a read which
    // stores nothing counts as "not every module allowed", and the stricter vendor check follows.
    uint16_t caps = 0;
    (void)hw->mac.ops.get_device_caps(hw, &caps);
    return (caps & kDeviceCapsAllowAnySfp) != 0;
}

// A module that nothing vouches for: accepted with a warning when the user
// allows it, else refused.
int32_t AcceptUnlisted(varn_hw* hw, const char* operation, const char* refusal) {
    // The user's permission leaves phy.type as identification set it, so the layer lookup still
    // works for the module. A refusal overwrites phy.type with the unsupported type, for which
    // that lookup gives 0.
    if (hw->allow_unsupported_sfp) {
        WarnUnsupported(operation);
        return VARN_SUCCESS;
    }
    // refusal is itself the format string, with operation as its only argument, so a caller must
    // pass a text with exactly one %s.
    varn_hw_dbg(refusal, operation);
    hw->phy.type = varn_phy_sfp_unsupported;
    return VARN_ERR_SFP_NOT_SUPPORTED;
}

}  // namespace

extern "C" {

// Chooses the identification routine by the port's media type. Both routines check the media type
// again, because they can also be called directly.
int32_t varn_identify_module_generic(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    switch (varn_get_media_type(hw)) {
        case varn_media_type_fiber:
            return varn_identify_sfp_module_generic(hw);
        case varn_media_type_fiber_qsfp:
            return varn_identify_qsfp_module_generic(hw);
        default:
            // Ports of another media type have no module cage to read, so no I2C access is made,
            // and phy.id and phy.type keep what they hold.
            hw->phy.sfp_type = varn_sfp_type_not_present;
            return VARN_ERR_SFP_NOT_PRESENT;
    }
}

// Identifies an SFP+ module in three stages: the identifier byte, then the compliance and cable
// bytes that select sfp_type, then the vendor bytes that select phy.type. The support rule at the
// end uses the results of all three, so their order matters. The results are left in hw->phy, and
// the return value says only whether the module is accepted.
int32_t varn_identify_sfp_module_generic(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    if (varn_get_media_type(hw) != varn_media_type_fiber) {
        hw->phy.sfp_type = varn_sfp_type_not_present;
        return VARN_ERR_SFP_NOT_PRESENT;
    }
    // Runs before a type is chosen, because ForPort reads hw->bus.lan_id to pick between the two
    // values of a pair.
    hw->mac.ops.set_lan_id(hw);
    // Taken once, before phy.type can change. With an NL PHY the vendor stage is skipped, and a
    // failed read leaves phy.id and phy.type alone.
    const bool nl = hw->phy.type == varn_phy_nl;
    uint8_t identifier = 0;
    if (hw->phy.ops.read_i2c_eeprom(hw, kSfpIdentifier, &identifier) != VARN_SUCCESS) return NotPresent(hw, nl);
    // Another identifier means that something answered but is not an SFP or SFP+ module, so the
    // result is "not supported" rather than "not present".
    if (identifier != kSfpIdSfp) {
        hw->phy.type = varn_phy_sfp_unsupported;
        return VARN_ERR_SFP_NOT_SUPPORTED;
    }
    uint8_t comp_1g = 0;
    uint8_t comp_10g = 0;
    uint8_t cable = 0;
    // The reads are chained with ||, so the first failure skips the rest. A module pulled out
    // midway therefore costs one failed access and not three.
    if (hw->phy.ops.read_i2c_eeprom(hw, kSfp1gComp, &comp_1g) != VARN_SUCCESS ||
        hw->phy.ops.read_i2c_eeprom(hw, kSfp10gComp, &comp_10g) != VARN_SUCCESS ||
        hw->phy.ops.read_i2c_eeprom(hw, kSfpCableTech, &cable) != VARN_SUCCESS) {
        return NotPresent(hw, nl);
    }
    // Saved before sfp_type is overwritten, since the comparison below decides whether the module
    // needs its set-up again.
    const uint32_t previous = hw->phy.sfp_type;
    // Passive is tested before active everywhere below, so a cable that sets both bits is handled
    // as passive.
    const bool passive = (cable & kSfpPassiveCable) != 0;
    const bool active = (cable & kSfpActiveCable) != 0;
    // Remains when no rule below matches. varn_get_sfp_init_sequence_offsets later answers this
    // value with "not supported".
    uint32_t type = varn_sfp_type_not_known;
    // This MAC uses single types that don't depend on the port, so ForPort is not applied. It has
    // no rule for active cables or 1 Gb/s modules.
    if (hw->mac.type == varn_mac_q351) {
        if (passive) {
            type = varn_sfp_type_da_cu;
        } else if ((comp_10g & kSfp10gSr) != 0) {
            type = varn_sfp_type_sr;
        } else if ((comp_10g & kSfp10gLr) != 0) {
            type = varn_sfp_type_lr;
        }
    } else if (passive) {
        type = ForPort(hw, varn_sfp_type_da_cu_core0);
    } else if (active) {
        // An active cable gets a type only if byte 60 marks it as limiting. Otherwise the type
        // stays not_known, although the cable rule at the end still returns success.
        uint8_t compliance = 0;
        if (hw->phy.ops.read_i2c_eeprom(hw, kSfpCableCompliance, &compliance) != VARN_SUCCESS) return NotPresent(hw, nl);
        if ((compliance & kSfpActiveLimiting) != 0) type = ForPort(hw, varn_sfp_type_da_act_lmt_core0);
    } else if ((comp_10g & (kSfp10gSr | kSfp10gLr)) != 0) {
        // SR and LR share one type per port. The 10 Gb/s bits are tested before the 1 Gb/s ones,
        // so a module that offers both speeds is typed by its 10 Gb/s side.
        type = ForPort(hw, varn_sfp_type_srlr_core0);
    } else if ((comp_10g & kSfp10gBit7) != 0) {
        type = ForPort(hw, varn_sfp_type_10g_bit7_core0);
    } else if ((comp_1g & kSfp1gT) != 0) {
        type = ForPort(hw, varn_sfp_type_1g_cu_core0);
    } else if ((comp_1g & kSfp1gSx) != 0) {
        type = ForPort(hw, varn_sfp_type_1g_sx_core0);
    } else if ((comp_1g & kSfp1gLx) != 0) {
        type = ForPort(hw, varn_sfp_type_1g_lx_core0);
    }
    hw->phy.sfp_type = type;
    // Only ever raised here, never cleared: identifying the same module twice must not drop a
    // set-up that is still pending.
    if (type != previous) hw->phy.sfp_setup_needed = true;
    // Both speeds must use the same kind of optic: SX with SR, or LX with LR. With 0x01 in byte 6
    // and 0x10 in byte 3 the module is multispeed; with 0x01 and 0x20 (SX with LR) it is not.
    hw->phy.multispeed_fiber = ((comp_1g & kSfp1gSx) != 0 && (comp_10g & kSfp10gSr) != 0) ||
                               ((comp_1g & kSfp1gLx) != 0 && (comp_10g & kSfp10gLr) != 0);

    if (!nl) {
        hw->phy.id = identifier;
        uint8_t oui[3] = {};
        // By now sfp_type is already written. If the module vanishes here, NotPresent puts it back
        // to "not present" and clears the id stored just above.
        if (!ReadBytes(hw, kSfpVendorOui, 3, oui)) return NotPresent(hw, nl);
        switch (Oui(oui)) {
            case kOuiMaker:
                hw->phy.type = varn_phy_sfp_maker;
                break;
            case kOuiTyco:
                if (passive) hw->phy.type = varn_phy_sfp_passive_tyco;
                break;
            case kOuiFtl:
                // Active cables of this vendor get a type of their own, because the layer lookup
                // reports them as active direct attach and the vendor's other modules by their
                // compliance bits.
                hw->phy.type = active ? varn_phy_sfp_ftl_active : varn_phy_sfp_ftl;
                break;
            case kOuiAvago:
                hw->phy.type = varn_phy_sfp_avago;
                break;
            default:
                // For an unlisted vendor the cable kind is kept in the type, since
                // varn_get_supported_phy_sfp_layer_generic tells cables from optics by phy.type
                // alone.
                hw->phy.type = passive  ? varn_phy_sfp_passive_unknown
                               : active ? varn_phy_sfp_active_unknown
                                        : varn_phy_sfp_unknown;
                break;
        }
    }

    // Direct-attach cables are accepted from every vendor, and varn_mac_q351 accepts every module
    // that gets this far. Neither case reads the device capabilities.
    if (passive || active || hw->mac.type == varn_mac_q351) return VARN_SUCCESS;
    if (DeviceAllowsAnyModule(hw)) return VARN_SUCCESS;
    // A range test over the enum: it relies on the 1 Gb/s and bit-7 types standing next to each
    // other, from 1g_cu_core0 to 10g_bit7_core1. A type inserted between them would be accepted
    // whatever its vendor.
    if ((type >= varn_sfp_type_1g_cu_core0 && type <= varn_sfp_type_10g_bit7_core1) ||
        hw->phy.type == varn_phy_sfp_maker) {
        return VARN_SUCCESS;
    }
    return AcceptUnlisted(hw, __func__, "%s: SFP+ module not supported\n");
}

// The QSFP+ counterpart of the SFP+ routine, with the same stages but no special case for the NL
// PHY. Cables are finished before the vendor bytes are read; only optics go through the vendor
// rule.
int32_t varn_identify_qsfp_module_generic(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    if (varn_get_media_type(hw) != varn_media_type_fiber_qsfp) {
        hw->phy.sfp_type = varn_sfp_type_not_present;
        return VARN_ERR_SFP_NOT_PRESENT;
    }
    // As in the SFP+ routine, the port number must be known before ForPort picks a type.
    hw->mac.ops.set_lan_id(hw);
    uint8_t identifier = 0;
    if (hw->phy.ops.read_i2c_eeprom(hw, 0, &identifier) != VARN_SUCCESS) return NotPresent(hw, false);
    if (identifier != kQsfpIdQsfpPlus) {
        hw->phy.type = varn_phy_sfp_unsupported;
        return VARN_ERR_SFP_NOT_SUPPORTED;
    }
    // Stored before the compliance reads; if one of them fails, NotPresent resets it to 0.
    hw->phy.id = identifier;
    uint8_t comp_10g = 0;
    uint8_t comp_1g = 0;
    if (hw->phy.ops.read_i2c_eeprom(hw, kQsfp10gComp, &comp_10g) != VARN_SUCCESS ||
        hw->phy.ops.read_i2c_eeprom(hw, kQsfp1gComp, &comp_1g) != VARN_SUCCESS) {
        return NotPresent(hw, false);
    }
    const uint32_t previous = hw->phy.sfp_type;
    // Decides two things: the shared SR/LR type here, and further down whether the vendor check
    // applies at all.
    const bool optic = (comp_10g & (kSfp10gSr | kSfp10gLr)) != 0;
    if ((comp_10g & kQsfpPassiveCable) != 0) {
        hw->phy.type = varn_phy_qsfp_passive_unknown;
        hw->phy.sfp_type = ForPort(hw, varn_sfp_type_da_cu_core0);
    } else if (optic) {
        // phy.type is not set on this branch because it depends on the vendor bytes, which are
        // read near the end.
        hw->phy.sfp_type = ForPort(hw, varn_sfp_type_srlr_core0);
    } else {
        bool active = (comp_10g & kQsfpActiveCable) != 0;
        // Some active cables don't set the active bit, so they are recognised by their build: a
        // connector that can't be separated, a nonzero cable length and a transmitter technology
        // of 0 in the upper four bits of byte 147. With 0x23, 3 and 0x0F the last test gives 0x0F
        // >> 4 = 0, so the cable is active; 0xA0 gives 10 and it is not.
        if (!active) {
            uint8_t connector = 0;
            uint8_t length = 0;
            uint8_t technology = 0;
            if (hw->phy.ops.read_i2c_eeprom(hw, kQsfpConnector, &connector) != VARN_SUCCESS ||
                hw->phy.ops.read_i2c_eeprom(hw, kQsfpCableLength, &length) != VARN_SUCCESS ||
                hw->phy.ops.read_i2c_eeprom(hw, kQsfpDeviceTech, &technology) != VARN_SUCCESS) {
                return NotPresent(hw, false);
            }
            active = connector == kQsfpNotSeparable && length != 0 && (technology >> 4) == 0;
        }
        // Neither cable nor 10 Gb/s optic. The 1 Gb/s bits alone don't qualify a QSFP+ module,
        // unlike in the SFP+ routine.
        if (!active) {
            hw->phy.type = varn_phy_sfp_unsupported;
            return VARN_ERR_SFP_NOT_SUPPORTED;
        }
        hw->phy.type = varn_phy_qsfp_active_unknown;
        hw->phy.sfp_type = ForPort(hw, varn_sfp_type_da_act_lmt_core0);
    }
    // Reached by cables and optics alike, before the vendor check, so the flag can be raised even
    // for an optic that is then refused.
    if (hw->phy.sfp_type != previous) hw->phy.sfp_setup_needed = true;
    hw->phy.multispeed_fiber = ((comp_1g & kSfp1gSx) != 0 && (comp_10g & kSfp10gSr) != 0) ||
                               ((comp_1g & kSfp1gLx) != 0 && (comp_10g & kSfp10gLr) != 0);
    // A cable already has its final phy.type and needs no vendor match.
    if (!optic) return VARN_SUCCESS;

    uint8_t oui[3] = {};
    if (!ReadBytes(hw, kQsfpVendorOui, 3, oui)) return NotPresent(hw, false);
    // Only two vendor outcomes exist for QSFP+ optics. Both lead the layer lookup to byte 131, so
    // the distinction matters just for the acceptance test that follows.
    hw->phy.type = Oui(oui) == kOuiMaker ? varn_phy_qsfp_maker : varn_phy_qsfp_unknown;
    if (DeviceAllowsAnyModule(hw) || hw->phy.type == varn_phy_qsfp_maker) return VARN_SUCCESS;
    return AcceptUnlisted(hw, __func__, "%s: QSFP module not supported\n");
}

// Identifies the module afresh and maps the result to one layer bit, or 0 if there is none. The
// status of the identification is dropped, because sfp_type and phy.type carry what is needed: a
// missing module is caught by the next test, and a refused one has the unsupported type and falls
// to the default.
uint64_t varn_get_supported_phy_sfp_layer_generic(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    (void)hw->phy.ops.identify_sfp(hw);
    if (hw->phy.sfp_type == varn_sfp_type_not_present) return 0;
    // Both start at zero and the read results below are ignored, so a failed read that stores
    // nothing matches no bit and the function returns 0.
    uint8_t comp_10g = 0;
    uint8_t comp_1g = 0;
    switch (hw->phy.type) {
        case varn_phy_sfp_passive_tyco:
        case varn_phy_sfp_passive_unknown:
        case varn_phy_qsfp_passive_unknown:
            // For cables phy.type settles the layer, without another EEPROM access.
            return kLayerSfpPlusCu;
        case varn_phy_sfp_active_unknown:
        case varn_phy_sfp_ftl_active:
        case varn_phy_qsfp_active_unknown:
            return kLayerSfpActiveDa;
        case varn_phy_qsfp_maker:
        case varn_phy_qsfp_unknown:
            (void)hw->phy.ops.read_i2c_eeprom(hw, kQsfp10gComp, &comp_10g);
            if ((comp_10g & kSfp10gSr) != 0) return kLayer10gSr;
            if ((comp_10g & kSfp10gLr) != 0) return kLayer10gLr;
            return 0;
        case varn_phy_sfp_avago:
        case varn_phy_sfp_ftl:
        case varn_phy_sfp_unknown:
        case varn_phy_sfp_maker:
            (void)hw->phy.ops.read_i2c_eeprom(hw, kSfp1gComp, &comp_1g);
            (void)hw->phy.ops.read_i2c_eeprom(hw, kSfp10gComp, &comp_10g);
            // The order sets the priority, since only one layer is returned. A module with 0x10 in
            // byte 3 and 0x01 in byte 6 reports the SR layer (0x40) and not its 1000BASE-SX side.
            if ((comp_10g & kSfp10gSr) != 0) return kLayer10gSr;
            if ((comp_10g & kSfp10gLr) != 0) return kLayer10gLr;
            if ((comp_1g & kSfp1gT) != 0) return kLayer1000BaseT;
            if ((comp_1g & kSfp1gSx) != 0) return kLayer1000BaseSx;
            return 0;
        default:
            return 0;
    }
}

// Finds the init sequence for the current module in the NVM. The pointer word leads to a list
// whose first word is skipped; then come pairs of type id and data address, ended by 0xFFFF. If
// the pointer holds 0x0100, the ids lie at 0x0101, 0x0103 and so on, with their addresses at
// 0x0102, 0x0104. On success *data_offset is the start of the sequence and *list_offset the word
// that held it. The module must have been identified first.
int32_t varn_get_sfp_init_sequence_offsets(varn_hw* hw, uint16_t* list_offset, uint16_t* data_offset) {
    VARN_DEBUG_FUNC();
    // A local copy, because the mapping below changes the type for the search only;
    // hw->phy.sfp_type must keep the real one.
    uint32_t sfp_type = hw->phy.sfp_type;
    if (sfp_type == varn_sfp_type_not_known) return VARN_ERR_SFP_NOT_SUPPORTED;
    if (sfp_type == varn_sfp_type_not_present) return VARN_ERR_SFP_NOT_PRESENT;
    if (hw->device_id == 0x10E1 && sfp_type == varn_sfp_type_da_cu) return VARN_ERR_SFP_NOT_SUPPORTED;
    // The 1 Gb/s, active and bit-7 modules share the optics' sequences.
    if (sfp_type >= varn_sfp_type_da_act_lmt_core0 && sfp_type <= varn_sfp_type_10g_bit7_core1) {
        // Keeps the port while changing the type: odd values belong to port 0 and even ones to
        // port 1, the same pairing that ForPort produces.
        sfp_type = (sfp_type & 1) != 0 ? varn_sfp_type_srlr_core0 : varn_sfp_type_srlr_core1;
    }
    if (hw->eeprom.ops.read(hw, kSfpInitSequencePointer, list_offset) != VARN_SUCCESS) {
        varn_hw_dbg("%s: eeprom read at offset %d failed\n", __func__, kSfpInitSequencePointer);
        return VARN_ERR_SFP_NO_INIT_SEQ_PRESENT;
    }
    // 0 and 0xFFFF both mean that the NVM has no list, which is reported differently from a list
    // that lacks this module.
    if (*list_offset == 0 || *list_offset == 0xFFFF) return VARN_ERR_SFP_NO_INIT_SEQ_PRESENT;
    ++*list_offset;
    uint16_t id = 0;
    if (hw->eeprom.ops.read(hw, *list_offset, &id) != VARN_SUCCESS) {
        varn_hw_dbg("%s: eeprom read at offset %d failed\n", __func__, *list_offset);
        return VARN_ERR_PHY;
    }
    while (id != 0xFFFF) {
        if (id == sfp_type) {
            // The word after the id is the address of its sequence.
            ++*list_offset;
            if (hw->eeprom.ops.read(hw, *list_offset, data_offset) != VARN_SUCCESS) {
                varn_hw_dbg("%s: eeprom read at offset %d failed\n", __func__, *list_offset);
                return VARN_ERR_PHY;
            }
            // A listed module can still have no sequence; such an entry counts as unsupported and
            // ends the search.
            if (*data_offset == 0 || *data_offset == 0xFFFF) {
                varn_hw_dbg("%s: SFP+ module not supported\n", __func__);
                return VARN_ERR_SFP_NOT_SUPPORTED;
            }
            return VARN_SUCCESS;
        }
        *list_offset = static_cast<uint16_t>(*list_offset + 2);
        if (hw->eeprom.ops.read(hw, *list_offset, &id) != VARN_SUCCESS) {
            varn_hw_dbg("%s: eeprom read at offset %d failed\n", __func__, *list_offset);
            return VARN_ERR_PHY;
        }
    }
    varn_hw_dbg("%s: No matching SFP+ module found\n", __func__);
    return VARN_ERR_SFP_NOT_SUPPORTED;
}

// Resets the PHY, waits for the reset bit to clear, then runs the command script for the current
// module from the NVM. The script depends on hw->phy.sfp_type, so identification must come first.
// An error partway through leaves the registers written so far as they are.
int32_t varn_reset_phy_nl(varn_hw* hw) {
    VARN_DEBUG_FUNC();
    // A blocked reset counts as success, and the script isn't run either.
    if (varn_check_reset_blocked(hw)) return VARN_SUCCESS;
    uint16_t value = 0;
    (void)hw->phy.ops.read_reg(hw, 0x0000, 4, &value);
    (void)hw->phy.ops.write_reg(hw, 0x0000, 4, static_cast<uint16_t>(value | 0x8000));
    bool done = false;
    // Polls up to 100 times with 10 ms between reads, so it gives up after about a second. The
    // wait is skipped once the bit has cleared.
    for (int i = 0; i < 100 && !done; ++i) {
        (void)hw->phy.ops.read_reg(hw, 0x0000, 4, &value);
        done = (value & 0x8000) == 0;
        if (!done) varn_msec_delay(10);
    }
    if (!done) {
        varn_hw_dbg("%s: PHY reset did not complete.\n", __func__);
        return VARN_ERR_PHY;
    }
    uint16_t list_offset = 0;
    uint16_t data_offset = 0;
    int32_t status = varn_get_sfp_init_sequence_offsets(hw, &list_offset, &data_offset);
    if (status != VARN_SUCCESS) return status;
    uint16_t word = 0;
    (void)hw->eeprom.ops.read(hw, data_offset, &word);  // the header word
    // Commands start after the header word, whose value isn't used.
    ++data_offset;
    // Every NVM read of the script fails the same way.
    auto read = [hw](uint16_t offset, uint16_t* out) {
        // The function name in the message is written out because __func__ inside a lambda names
        // its call operator and not the enclosing function.
        if (hw->eeprom.ops.read(hw, offset, out) == VARN_SUCCESS) return true;
        varn_hw_dbg("%s: eeprom read at offset %d failed\n", "varn_reset_phy_nl", offset);
        return false;
    };
    for (;;) {
        if (!read(data_offset, &word)) return VARN_ERR_PHY;
        // Each command word has its type in the top four bits and an operand in the lower twelve.
        // 0x1003, for example, splits into type 1 and operand 3.
        const uint16_t control = word >> 12;
        const uint16_t data = word & 0x0FFF;
        switch (control) {
            case 0x0:
                // The operand is the delay in milliseconds: 0x0032 waits 50 ms, and 4095 ms is the
                // longest delay one command can ask for.
                varn_hw_dbg("%s: DELAY: %d MS\n", __func__, data);
                ++data_offset;
                varn_msec_delay(data);
                break;
            case 0x1: {
                varn_hw_dbg("%s: DATA:\n", __func__);
                ++data_offset;
                // A data command is followed by a start register and then as many values as the
                // operand says. 0x1002 takes three more words: the register and two values,
                // written to that register and the next. With operand 0 the register word is still
                // consumed but nothing is written.
                uint16_t reg = 0;
                if (!read(data_offset, &reg)) return VARN_ERR_PHY;
                ++data_offset;
                for (uint16_t i = 0; i < data; ++i) {
                    uint16_t value_word = 0;
                    if (!read(data_offset, &value_word)) return VARN_ERR_PHY;
                    (void)hw->phy.ops.write_reg(hw, reg, 1, value_word);
                    varn_hw_dbg("%s: Wrote %4.4x to %4.4x\n", __func__, value_word, reg);
                    // The script position and the register advance together. When the loop ends,
                    // data_offset is already at the next command word.
                    ++data_offset;
                    ++reg;
                }
                break;
            }
            case 0xF:
                ++data_offset;
                varn_hw_dbg("%s: CONTROL:\n", __func__);
                // 0xFFFF ends the script and is the only way to leave the loop with success.
                // 0xF000 is a start marker with no effect, and other operands are errors.
                if (data == 0xFFF) {
                    varn_hw_dbg("%s: EOL\n", __func__);
                    return VARN_SUCCESS;
                }
                if (data != 0) {
                    varn_hw_dbg("%s: Bad control value\n", __func__);
                    return VARN_ERR_PHY;
                }
                varn_hw_dbg("%s: SOL\n", __func__);
                break;
            // An unknown type gives no clue to how many words belong to it, so the script can't be
            // continued past it.
            default:
                varn_hw_dbg("%s: Bad control type\n", __func__);
                return VARN_ERR_PHY;
        }
    }
}

}  // extern "C"
