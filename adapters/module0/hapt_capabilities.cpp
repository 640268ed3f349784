// What a gigabit adapter can do and how its link is set: receive-address
// entries, filters, RSS, IPsec, offloads, the SFP cage, pause time, the link
// modes and the link-settings record; the interrupt mask switch; and the
// small steps initialisation, start and release take (driver-loaded
// indication, start bits, default feature settings).
#include <cstring>

#include "hapt_device.h"
#include "hapt_i.h"
#include "hapt_offload.h"
#include "shared/pelk_osdep.h"
#include "shared/pelk_type.h"
#include "vek_private.h"
#include "vek_settings.h"

namespace {

using hapt::CTRL;
using hapt::STATUS;
using hapt::CTRL_EXT;
// Offsets into the MAC register space, passed to Read and WriteChecked. IMS and IMC are separate
// registers for enabling and masking causes, so _VekHaptSetInterrupts needs no read before its
// write.
constexpr uint32_t CONNSW = 0x0034;
constexpr uint32_t ICR = 0x00C0;
constexpr uint32_t IMS = 0x00D0;
constexpr uint32_t IMC = 0x00D8;
constexpr uint32_t FCTTV = 0x0170;
constexpr uint32_t EIMC = 0x1528;
using hapt::PCS_LCTL;
constexpr uint32_t PBACL = 0x5B68;
constexpr uint32_t kLinkModeRegister = 0x0010;

constexpr uint32_t ICR_LINK_STATUS_CHANGE = 1u << 2;
constexpr uint32_t kLinkModeBits = 3u << 22;
using hapt::kLinkSettingsSize;

// Link-mode codes as the core's name table knows them.
constexpr uint32_t kModeUnknown = 0;
// These codes are not the values of the two-bit field in CTRL_EXT. SGMII is code 3 here but field
// value 2, and SerDes is code 4 but field value 3, so _VekHaptGetLinkMode translates with a
// switch.
constexpr uint32_t kModeCopper = 2;
constexpr uint32_t kModeSgmii = 3;
constexpr uint32_t kModeSerdes = 4;
constexpr uint32_t kMode1000BaseKx = 5;
constexpr uint32_t kMode2500BaseKx = 26;

// Offload capability words by MAC code.
struct OffloadRow {
    // Both bounds are inclusive and are compared with the adapter's MacType.
    uint32_t first;
    uint32_t last;
    uint32_t word;
};
// The first row that covers the code wins. Taking SOV10 as an example, 0x00016055 contains
// 0x10000, 0x4000 and 0x2000, so it has timesync, Wirelock and TSO, but neither 0x8000 (IPsec) nor
// 0x4000000 (tuple filters).
constexpr OffloadRow kOffloadRows[] = {
    {VEK_MAC_HAPT_Q311, VEK_MAC_HAPT_Q313, 0x00002055},   {VEK_MAC_HAPT_Q314, VEK_MAC_HAPT_Q314, 0x00012055},
    {VEK_MAC_HAPT_Q340LAN, VEK_MAC_HAPT_SOV9, 0x00002055}, {VEK_MAC_HAPT_SOV10, VEK_MAC_HAPT_SOV10, 0x00016055},
    {VEK_MAC_HAPT_HOB, VEK_MAC_HAPT_HOB2, 0x00006055},     {VEK_MAC_HAPT_HOB_HBX, VEK_MAC_HAPT_Q315, 0x00002055},
    {VEK_MAC_HAPT_Q316, VEK_MAC_HAPT_Q316, 0x0809E055},    {VEK_MAC_HAPT_Q316_VF, VEK_MAC_HAPT_Q316_VF, 0x00002055},
    {VEK_MAC_HAPT_Q320, VEK_MAC_HAPT_Q411, 0x0D652055},    {VEK_MAC_HAPT_Q401, VEK_MAC_HAPT_Q406, 0x0D612055},
};
static_assert(sizeof(kOffloadRows) / sizeof(kOffloadRows[0]) == 10, "ten ranges of offload words");

// The offload capabilities the default feature settings look at.
constexpr uint32_t kOffloadTso = 0x2000;
constexpr uint32_t kOffloadIpsec = 0x8000;
constexpr uint32_t kOffloadWirelock = 0x4000;
constexpr uint32_t kOffloadTupleFilters = 0x4000000;
constexpr uint32_t kOffloadTimesync = 0x10000;

using hapt::Read;
// Hands back the status of the register write. Sequences below often drop it for the earlier
// writes and return only that of the last one.
VEK_STATUS WriteChecked(VEK_ADAPTER_HANDLE handle, uint32_t offset, uint32_t value) {
    return VekWriteMacRegister32(handle, offset, value);
}

// The advertised masks that carry 2500 full duplex, as the shared code marks it.
uint32_t HwMaskToRecord(uint16_t mask) {
    // Bit 7 of the shared code's mask becomes bit 10 of the record: 0x0AF is 0x2F plus 0x80 and
    // turns into 0x2F plus 0x400, which is 0x42F. Only these two exact masks are converted;
    // another value, such as 0x2F, passes through unchanged.
    if (mask == 0x0AF) return 0x42F;
    if (mask == 0x08F) return 0x40F;
    return mask;
}

bool Is2500BaseKx(VEK_ADAPTER_HANDLE handle) {
    // STATUS is read only once the MAC code and device ID match. The last test wants bit 12 set
    // and bit 13 clear.
    return handle->MacType == VEK_MAC_HAPT_Q411 && handle->DeviceId == 0x1F45 && ((Read(handle, STATUS) >> 12) & 3) == 1;
}

}  // namespace

extern "C" {

uint32_t _VekHaptGetNumberOfRarEntries(VEK_ADAPTER_HANDLE handle) {
    pelk_hw* hw = VekHaptHw(handle);
    return hw != nullptr ? hw->mac.rar_entry_count : 0;
}

uint32_t _VekHaptGetAdapterFamily(VEK_ADAPTER_HANDLE) { return 0; }

// Looks the MAC code up in kOffloadRows. A code outside the ranges gets VEK_NOT_IMPLEMENTED and
// leaves OffloadCapabilities as it was.
VEK_STATUS _VekHaptInitializeOffloadCapabilities(VEK_ADAPTER_HANDLE handle) {
    for (const OffloadRow& row : kOffloadRows) {
        if (handle->MacType >= row.first && handle->MacType <= row.last) {
            handle->OffloadCapabilities = row.word;
            return VEK_SUCCESS;
        }
    }
    return VEK_NOT_IMPLEMENTED;
}

uint32_t _VekHaptGetIpSecMaxSaCount(VEK_ADAPTER_HANDLE handle) { return handle->MacType >= VEK_MAC_HAPT_Q316 ? 256 : 0; }

BOOLEAN _VekHaptIsWirelockCapable(VEK_ADAPTER_HANDLE handle) {
    return handle->MacType >= VEK_MAC_HAPT_Q316 || handle->MacType == VEK_MAC_HAPT_SOV10 ? TRUE : FALSE;
}

// Kind 0 gives 8 on every MAC code, kind 1 gives 8 only on codes above Q316_VF, and other kinds
// give 0.
uint32_t _VekHaptGetFilterCount(VEK_ADAPTER_HANDLE handle, uint32_t kind) {
    if (kind == 0) return 8;
    return kind == 1 && handle->MacType > VEK_MAC_HAPT_Q316_VF ? 8 : 0;
}

// Either output pointer may be null. With the quplex configuration enabled the call still
// succeeds, but it reports 0 queues and does not write table_size, so a caller should set that
// variable beforehand.
VEK_STATUS _VekHaptGetRssHwSpecs(VEK_ADAPTER_HANDLE handle, uint32_t* queues, uint32_t* table_size) {
    if (queues != nullptr) *queues = 0;
    if (handle->QuplexConfiguration.Enable) return VEK_SUCCESS;
    const uint32_t code = handle->MacType;
    const uint32_t count = code == VEK_MAC_HAPT_Q401 || code == VEK_MAC_HAPT_Q406 ? 4 : code == VEK_MAC_HAPT_Q402 ? 2 : 8;
    if (queues != nullptr) *queues = count;
    if (table_size != nullptr) *table_size = 128;
    return VEK_SUCCESS;
}

// Acts only on the exact values 1 and 0; another nonzero value changes nothing and still returns
// success. The results of the register writes are not reported.
VEK_STATUS _VekHaptSetInterrupts(VEK_ADAPTER_HANDLE handle, BOOLEAN enable) {
    const uint32_t code = handle->MacType;
    if (enable == 1) {
        WriteChecked(handle, IMS, 0xFFFFFFFFu);
    } else if (enable == 0) {
        // Q303 leaves bit 3 out of the mask-off write; the other codes write all ones.
        WriteChecked(handle, IMC, code == VEK_MAC_HAPT_Q303 ? 0xFFFFFFF7u : 0xFFFFFFFFu);
        // Some codes need more than IMC when masking: Q315 and codes from Q316 up also write EIMC
        // and PBACL, while Q314 writes PBACL alone. The PBACL value differs by code, covering the
        // low 10 bits on Q315, 5 on Q314 and 25 from Q316 up.
        if (code == VEK_MAC_HAPT_Q315) {
            WriteChecked(handle, EIMC, 0xFFFFFFFFu);
            WriteChecked(handle, PBACL, 0x3FF);
        } else if (code == VEK_MAC_HAPT_Q314) {
            WriteChecked(handle, PBACL, 0x1F);
        } else if (code >= VEK_MAC_HAPT_Q316) {
            WriteChecked(handle, EIMC, 0xFFFFFFFFu);
            WriteChecked(handle, PBACL, 0x1FFFFFF);
        }
    }
    return VEK_SUCCESS;
}

// Answers from what the shared code has already recorded, without reading the cage: 0 for copper,
// 1 for fiber or internal SerDes, 2 when no module is present or there is no shared-code
// structure, and 3 for another media type.
uint32_t _VekHaptGetSfpType(VEK_ADAPTER_HANDLE handle) {
    pelk_hw* hw = VekHaptHw(handle);
    if (hw == nullptr || !hw->family.q315.sfp_present) return 2;
    switch (hw->phy.media_type) {
        case pelk_media_type_copper:
            return 0;
        case pelk_media_type_fiber:
        case pelk_media_type_internal_serdes:
            return 1;
        default:
            return 3;
    }
}

BOOLEAN _VekHaptIsSfpModulePresent(VEK_ADAPTER_HANDLE handle) {
    pelk_hw* hw = VekHaptHw(handle);
    // Codes up to HOB_GEN6 answer FALSE before the q315 family data is looked at.
    if (hw == nullptr || handle->MacType <= VEK_MAC_HAPT_HOB_GEN6) return FALSE;
    return hw->family.q315.sfp_present ? TRUE : FALSE;
}

VEK_STATUS _VekHaptGetFlowControlPauseTime(VEK_ADAPTER_HANDLE handle, uint32_t* pause_time) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    if (pause_time == nullptr) return VEK_INVALID_PARAMETER;
    *pause_time = Read(handle, FCTTV);
    return VEK_SUCCESS;
}

VEK_STATUS _VekHaptSetFlowControlPauseTime(VEK_ADAPTER_HANDLE handle, uint32_t pause_time) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    // Only the shared code's record changes here, not the FCTTV register, so
    // _VekHaptGetFlowControlPauseTime does not show the new value merely because this call
    // returned. The value is cut to 16 bits: 0x12345 is stored as 0x2345.
    VekHaptHw(handle)->fc.pause_time = static_cast<uint16_t>(pause_time);
    return VEK_SUCCESS;
}

// Reading ICR clears the device's pending causes.
BOOLEAN _VekHaptHasLinkChanged(VEK_ADAPTER_HANDLE handle) {
    if (!VEK_HANDLE_VALID(handle)) return FALSE;
    // The other causes returned by this read are dropped, so a caller that also needs them must
    // not poll the link through this function first.
    return (Read(handle, ICR) & ICR_LINK_STATUS_CHANGE) != 0 ? TRUE : FALSE;
}

VEK_STATUS _VekHaptGetLinkSettings(VEK_ADAPTER_HANDLE handle, void* settings) {
    if (settings == nullptr) return VEK_INVALID_PARAMETER;
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    // The whole record is copied and no size is checked, so the caller's buffer must hold a full
    // LinkSettings structure.
    std::memcpy(settings, &handle->LinkSettings, sizeof(handle->LinkSettings));
    return VEK_SUCCESS;
}

// Translates the shared code's present settings into the record form. A null argument leaves the
// record untouched.
void _VekHaptHwToLinkSettings(const pelk_hw* hw, VEK_LINK_SETTINGS* settings) {
    if (hw == nullptr || settings == nullptr) return;
    settings->Size = kLinkSettingsSize;
    settings->AutoNegEnabled = hw->mac.autoneg ? TRUE : FALSE;
    settings->AutoNegAdvertisedSpeedDuplex = HwMaskToRecord(hw->phy.autoneg_advertised);
    settings->AutoNegAdvertisedFlowControl = static_cast<uint32_t>(hw->fc.requested_mode);
    settings->ForcedSpeedDuplex = hw->mac.forced_speed_duplex;
    // A fixed value, not derived from hw.
    settings->LoopbackMode = 0xFFFF;
    settings->AutoNegWaitToComplete = hw->phy.autoneg_wait_to_complete ? 1 : 0;
}

// The array's capacity is not passed in, so the caller must provide room for three entries, or
// four from Q320 up. The handle is used without a validity check and must already be valid.
VEK_STATUS _VekHaptGetSupportedLinkMode(VEK_ADAPTER_HANDLE handle, uint32_t* modes, uint32_t* count) {
    if (handle->MacType < VEK_MAC_HAPT_Q315) return VEK_FEATURE_NOT_SUPPORTED;
    if (modes == nullptr || count == nullptr) return VEK_INVALID_PARAMETER;
    modes[0] = VekRegisterLinkMode(kModeCopper, "Copper");
    modes[1] = VekRegisterLinkMode(kModeSgmii, "SGMII");
    modes[2] = VekRegisterLinkMode(kModeSerdes, "SerDes");
    *count = 3;
    if (handle->MacType >= VEK_MAC_HAPT_Q320) {
        modes[3] = VekRegisterLinkMode(kMode1000BaseKx, "1000BASE-KX");
        *count = 4;
    }
    return VEK_SUCCESS;
}

uint32_t _VekHaptGetLinkMode(VEK_ADAPTER_HANDLE handle) {
    const uint32_t unknown = VekRegisterLinkMode(kModeUnknown, "Unknown");
    if (!VEK_HANDLE_VALID(handle) || handle->MacType < VEK_MAC_HAPT_Q315) return unknown;
    // Shifting bits 22 and 23 down gives 0 to 3; with only bit 23 set, 0x800000 >> 22 is 2, which
    // is SGMII. Value 1 reaches the default case, where the device and STATUS decide between the
    // two KX speeds.
    switch ((Read(handle, CTRL_EXT) & kLinkModeBits) >> 22) {
        case 0:
            return VekRegisterLinkMode(kModeCopper, "Copper");
        case 2:
            return VekRegisterLinkMode(kModeSgmii, "SGMII");
        case 3:
            return VekRegisterLinkMode(kModeSerdes, "SerDes");
        default:
            if (Is2500BaseKx(handle)) return VekRegisterLinkMode(kMode2500BaseKx, "2500BASE-KX");
            return VekRegisterLinkMode(kMode1000BaseKx, "1000BASE-KX");
    }
}

// Changes the link mode by read-modify-write. All registers are read up front, and ctrl_ext starts
// with the link-mode field cleared, so each branch only sets the bits it needs. CTRL_EXT is
// written last, after CTRL, CONNSW and PCS_LCTL where a branch changes those, and only the status
// of that final write is returned.
VEK_STATUS _VekHaptSetLinkMode(VEK_ADAPTER_HANDLE handle, uint32_t mode) {
    if (!VEK_HANDLE_VALID(handle)) return VEK_INVALID_ADAPTER_HANDLE;
    const uint32_t code = handle->MacType;
    if (code < VEK_MAC_HAPT_Q315) return VEK_FEATURE_NOT_SUPPORTED;
    const bool later = code >= VEK_MAC_HAPT_Q320;
    if (mode == kMode1000BaseKx && !later) return VEK_INVALID_PARAMETER;
    uint32_t ctrl_ext = Read(handle, CTRL_EXT) & ~kLinkModeBits;
    uint32_t connsw = Read(handle, CONNSW);
    uint32_t pcs = Read(handle, PCS_LCTL);
    uint32_t ctrl = Read(handle, CTRL);
    const bool early = code <= VEK_MAC_HAPT_Q316;  // codes 60 to 62
    // The register is read only on the early codes. When bit 8 is set, the copper and SGMII
    // branches leave CTRL_EXT bit 10 as they found it.
    const bool link_mode_strapped = early && (Read(handle, kLinkModeRegister) & (1u << 8)) != 0;
    if (mode == kModeCopper) {
        if (early && !link_mode_strapped) ctrl_ext &= ~(1u << 10);
        return WriteChecked(handle, CTRL_EXT, ctrl_ext);
    }
    if (mode == kModeSgmii) {
        ctrl_ext |= 1u << 23;
        if (early) {
            if (link_mode_strapped) return WriteChecked(handle, CTRL_EXT, ctrl_ext);
            ctrl_ext |= 1u << 10;
            // CTRL_EXT is written twice: first with bit 10 set and bit 6 as read, then the same
            // value with bit 6 cleared.
            WriteChecked(handle, CTRL_EXT, ctrl_ext);
            return WriteChecked(handle, CTRL_EXT, ctrl_ext & ~(1u << 6));
        }
        // Codes between Q316 and Q320 need only the CTRL_EXT change.
        if (!later) return WriteChecked(handle, CTRL_EXT, ctrl_ext);
        WriteChecked(handle, CONNSW, connsw & ~(1u << 2));
        // PCS_LCTL bits 16 and 18 differ by mode: SGMII sets 16 and clears 18, SerDes sets both,
        // and 1000BASE-KX clears both. CONNSW bit 2 is set for SerDes only.
        WriteChecked(handle, PCS_LCTL, (pcs | (1u << 16)) & ~(1u << 18));
        return WriteChecked(handle, CTRL_EXT, ctrl_ext);
    }
    if (mode == kModeSerdes && later) {
        WriteChecked(handle, CTRL, ctrl | (1u << 7));
        WriteChecked(handle, CONNSW, connsw | (1u << 2));
        WriteChecked(handle, PCS_LCTL, pcs | (1u << 16) | (1u << 18));
        return WriteChecked(handle, CTRL_EXT, ctrl_ext | kLinkModeBits);
    }
    if (mode == kMode1000BaseKx) {
        // 0xA40 sets bits 6, 9 and 11 and keeps the rest of CTRL.
        WriteChecked(handle, CTRL, ctrl | 0xA40);
        WriteChecked(handle, CONNSW, connsw & ~(1u << 2));
        WriteChecked(handle, PCS_LCTL, pcs & ~((1u << 16) | (1u << 18)));
        return WriteChecked(handle, CTRL_EXT, ctrl_ext | (1u << 22));
    }
    return WriteChecked(handle, CTRL_EXT, ctrl_ext);
}

// The driver-loaded indication: CTRL_EXT bit 28 on most parts, a bit of
// MANC or SWSM on some, nothing on the oldest.
VEK_STATUS _VekHaptSetDriverLoaded(VEK_ADAPTER_HANDLE handle, uint32_t set) {
    const uint32_t code = handle->MacType;
    uint32_t offset = CTRL_EXT;
    uint32_t bit = 1u << 28;
    // The oldest codes have no such indication, so the call succeeds without touching a register.
    if (code <= VEK_MAC_HAPT_Q306) return VEK_SUCCESS;
    if (code == VEK_MAC_HAPT_Q302 || code == VEK_MAC_HAPT_Q308) {
        offset = 0x5820;
        bit = 1u << 27;
    } else if (code == VEK_MAC_HAPT_Q313 || code == VEK_MAC_HAPT_Q314) {
        offset = 0x5B50;
        bit = 1u << 3;
    }
    const uint32_t value = Read(handle, offset);
    // Only the value 1 sets the bit; any other value clears it. The register's remaining bits are
    // written back as read.
    return WriteChecked(handle, offset, set == 1 ? value | bit : value & ~bit);
}

void _VekHaptSetStartBits(VEK_ADAPTER_HANDLE handle) {
    pelk_hw* hw = VekHaptHw(handle);
    // The test uses the shared code's MAC type rather than the adapter's MacType. Types other than
    // these two need no start bits and return untouched.
    if (hw == nullptr || (hw->mac.type != pelk_hob_hby && hw->mac.type != pelk_hob_gen5)) return;
    WriteChecked(handle, 0x5BBC, Read(handle, 0x5BBC) | (1u << 13));
    // Bit 28 is cleared and bit 29 set in a single write, so the register never holds a
    // half-changed pair.
    WriteChecked(handle, 0x3840, (Read(handle, 0x3840) & ~(1u << 28)) | (1u << 29));
}

// The defaults of the offloads the adapter has.
void _VekHaptSetDefaultFeatureSettings(VEK_ADAPTER_HANDLE handle) {
    if (VekIsOffloadModeSupported(handle, kOffloadTso)) VekSetDefaultTsoMss(handle);
    if (VekIsOffloadModeSupported(handle, kOffloadWirelock)) _VekHaptSetWirelockDefaults(handle);
    if (VekIsOffloadModeSupported(handle, kOffloadIpsec)) VekSetDefaultIpSecConfiguration(handle);
    if (VekIsOffloadModeSupported(handle, kOffloadTupleFilters)) _VekHaptSetDefaultTupleFilters(handle);
    if (VekIsOffloadModeSupported(handle, kOffloadTimesync)) _VekHaptSetDefaultTimesyncSettings(handle);
}

}  // extern "C"
