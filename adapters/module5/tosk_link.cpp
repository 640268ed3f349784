// FEC, supported physical layers and PHY debug mode of a 40-gigabit
// adapter: each reads or sets the PHY through the firmware's PHY
// capabilities and configuration commands and turns every shared-code
// failure into the adapter interface's command failure.
#include "tosk_link.h"

#include <cstring>

#include "shared/tosk_prototype.h"
#include "tosk_aq.h"
#include "tosk_nvm_ops.h"
#include "tosk_private.h"
#include "vek_os.h"

namespace {

namespace abilities = tosk_aqc::phy_abilities;
namespace config = tosk_aqc::phy_config;

constexpr uint32_t kDebugTrace = 0x10000;
constexpr uint32_t kDebugError = 0x1000;
constexpr uint32_t kDebugPhy = 0x180;
constexpr uint32_t kFirstMac = 0x50001;

enum FecMode : uint32_t { kFecNone = 1, kFecBoth = 2, kFecFirst = 4, kFecSecond = 8 };
// FEC bits of the capabilities' and the configuration's FEC byte.
constexpr uint8_t kFecCapableFirst = 0x01;
constexpr uint8_t kFecCapableSecond = 0x02;
constexpr uint8_t kFecRequestFirst = 0x04;
constexpr uint8_t kFecRequestSecond = 0x08;
constexpr uint8_t kFecRequestAuto = 0x10;
constexpr uint8_t kFecKeptBits = 0xE3;
constexpr uint8_t kAbilityAutoFec = 0x10;

// The current PHY capabilities; false (logged with `message`) on a failure.
bool Capabilities(tosk_hw* hw, uint8_t* caps, const char* function, const char* message) {
    if (tosk_aq_get_phy_capabilities(hw, false, false, caps, nullptr) == TOSK_SUCCESS) return true;
    VekMaskedDebugPrint(kDebugError, message, function);
    return false;
}

VEK_STATUS Leave(const char* function, VEK_STATUS status) {
    VekMaskedDebugPrint(kDebugTrace, "Leaving %s with status 0x%X.\n", function, status);
    return status;
}

// Adapter-interface bits of the capabilities' PHY-type mask.
struct PhyLayerBit {
    uint8_t bit;
    uint32_t layer;
};
constexpr PhyLayerBit kPhyLayers[] = {
    {0, 0x100000},  {1, 0x200},      {2, 0x80},      {3, 0x800},     {4, 0x4000},    {5, 0x1000},
    {6, 0x200000},  {7, 0x400000},   {8, 0x800000},  {9, 0x1000000}, {10, 0x8000},   {11, 0x10000},
    {17, 0x4},      {18, 0x2},       {19, 0x1},      {20, 0x40},     {21, 0x10},     {22, 0x8},
    {23, 0x10000},  {24, 0x8000},    {25, 0x20000},  {26, 0x40000},  {30, 0x80000},
};
// The extended byte's bits: into the first output, or (second) the second.
struct ExtendedBit {
    uint8_t bit;
    uint32_t layer;
    bool second;
};
constexpr ExtendedBit kExtendedLayers[] = {
    {0, 0x2000000, false}, {1, 0x4000000, false}, {2, 0x8000000, false},
    {3, 0x2000000, false}, {6, 0x1, true},         {7, 0x2, true},
};

}  // namespace

extern "C" {

VEK_STATUS _VekToskGetFecMode(VEK_ADAPTER_HANDLE handle, uint32_t* mode) {
    VekMaskedDebugPrint(kDebugTrace, "Entering %s.\n", __func__);
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr || mode == nullptr) return Leave(__func__, VEK_INVALID_PARAMETER);
    uint8_t caps[abilities::kSize] = {};
    if (!Capabilities(hw, caps, __func__, "%s: ERROR: Failed to get PHY capabilities\n")) {
        return Leave(__func__, VEK_TOSK_AQ_COMMAND_FAILED);
    }
    const uint8_t fec = caps[abilities::kFec];
    *mode = (fec & kFecRequestAuto) != 0     ? kFecBoth
            : (fec & kFecRequestFirst) != 0  ? kFecFirst
            : (fec & kFecRequestSecond) != 0 ? kFecSecond
                                             : kFecNone;
    return Leave(__func__, VEK_SUCCESS);
}

VEK_STATUS _VekToskGetFecCapabilities(VEK_ADAPTER_HANDLE handle, uint32_t* capabilities) {
    VekMaskedDebugPrint(kDebugTrace, "Entering %s.\n", __func__);
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr || capabilities == nullptr) return Leave(__func__, VEK_INVALID_PARAMETER);
    uint8_t caps[abilities::kSize] = {};
    if (!Capabilities(hw, caps, __func__, "%s: ERROR: Failed to get PHY capabilities\n")) {
        return Leave(__func__, VEK_TOSK_AQ_COMMAND_FAILED);
    }
    const uint8_t fec = caps[abilities::kFec];
    *capabilities = ((fec & kFecCapableFirst) != 0 ? kFecNone | kFecFirst : kFecNone) |
                    ((fec & kFecCapableSecond) != 0 ? kFecSecond : 0u);
    return Leave(__func__, VEK_SUCCESS);
}

VEK_STATUS _VekToskSetFecMode(VEK_ADAPTER_HANDLE handle, uint32_t mode) {
    VekMaskedDebugPrint(kDebugTrace, "Entering %s.\n", __func__);
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr) return Leave(__func__, VEK_INVALID_PARAMETER);
    uint8_t caps[abilities::kSize] = {};
    if (!Capabilities(hw, caps, __func__, "%s: AQ ERROR: Failed to get PHY capabilities\n")) {
        return Leave(__func__, VEK_TOSK_AQ_COMMAND_FAILED);
    }
    uint8_t request[16] = {};
    std::memcpy(request + config::kPhyType, caps + abilities::kPhyType, 4);
    request[config::kLinkSpeed] = caps[abilities::kLinkSpeed];
    request[config::kAbilities] = caps[abilities::kAbilities];
    std::memcpy(request + config::kEeeCapability, caps + abilities::kEeeCapability, 2);
    std::memcpy(request + config::kEeer, caps + abilities::kEeer, 4);
    request[config::kD3Lpan] = caps[abilities::kD3Lpan];
    request[config::kPhyTypeExt] = caps[abilities::kPhyTypeExt];
    // Firmware 6.0 and later of the first MAC takes the FEC byte alone.
    if (handle->MacType == kFirstMac && hw->aq.fw_maj_ver >= 6) request[config::kAbilities] &= ~kAbilityAutoFec;
    uint8_t fec = caps[abilities::kFec] & kFecKeptBits;
    const bool both = (mode & kFecBoth) != 0 || (mode & (kFecFirst | kFecSecond)) == (kFecFirst | kFecSecond);
    if (both) {
        fec |= kFecRequestAuto;
    } else if ((mode & kFecFirst) != 0) {
        fec |= kFecRequestFirst;
    } else if ((mode & kFecSecond) != 0) {
        fec |= kFecRequestSecond;
    }
    request[config::kFec] = fec;
    ToskPrivate(handle)->fec_mode = mode;
    if (tosk_aq_set_phy_config(hw, request, nullptr) != TOSK_SUCCESS) {
        VekMaskedDebugPrint(kDebugError, "%s: AQ ERROR: Can't set FEC setiings.\n", __func__);
        return Leave(__func__, VEK_TOSK_AQ_COMMAND_FAILED);
    }
    return Leave(__func__, VEK_SUCCESS);
}

VEK_STATUS _VekToskGetSupportedPhyLayerType(VEK_ADAPTER_HANDLE handle, uint32_t* first, uint32_t* second) {
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr || first == nullptr || second == nullptr) return VEK_INVALID_PARAMETER;
    *first = 0;
    *second = 0;
    if (handle->MacType == kFirstMac && hw->is_fpga) return VEK_NOT_IMPLEMENTED;
    const VEK_STATUS acquired = _VekToskAcquireToolsAq(handle, TRUE);
    if (acquired != VEK_SUCCESS) return acquired;
    uint8_t caps[abilities::kSize] = {};
    const int32_t status = tosk_aq_get_phy_capabilities(hw, false, true, caps, nullptr);
    _VekToskReleaseToolsAq(handle);
    if (status != TOSK_SUCCESS) return VEK_TOSK_AQ_COMMAND_FAILED;
    uint32_t mask = 0;
    std::memcpy(&mask, caps + abilities::kPhyType, sizeof(mask));
    for (const PhyLayerBit& row : kPhyLayers) {
        if ((mask >> row.bit) & 1u) *first |= row.layer;
    }
    const uint8_t extended = caps[abilities::kPhyTypeExt];
    for (const ExtendedBit& row : kExtendedLayers) {
        if ((extended >> row.bit) & 1u) (row.second ? *second : *first) |= row.layer;
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekToskSetPhyDebugMode(VEK_ADAPTER_HANDLE handle, BOOLEAN enable, BOOLEAN all_ports) {
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr) return VEK_INVALID_PARAMETER;
    VekMaskedDebugPrint(kDebugPhy, "%s PHY Debug mode.\n", enable ? "Enabling" : "Disabling");
    const VEK_STATUS acquired = _VekToskAcquireToolsAq(handle, TRUE);
    if (acquired != VEK_SUCCESS) return acquired;
    const uint8_t flags = all_ports == 1 ? 0x30 : enable ? 0x10 : 0x00;
    const int32_t status = tosk_aq_set_phy_debug(hw, flags, nullptr);
    _VekToskReleaseToolsAq(handle);
    return status == TOSK_SUCCESS ? VEK_SUCCESS : VEK_TOSK_AQ_COMMAND_FAILED;
}

}  // extern "C"
