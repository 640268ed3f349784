// FEC, supported physical layers and PHY debug mode of a 40-gigabit
// adapter: each reads or sets the PHY through the firmware's PHY
// capabilities and configuration commands and turns every shared-code
// failure into the adapter interface's command failure.
#include "tosk_link.h"

#include <algorithm>
#include <cstring>

#include "shared/tosk_prototype.h"
#include "tosk_aq.h"
#include "tosk_nvm_ops.h"
#include "tosk_osdep.h"
#include "tosk_private.h"
#include "vek_device.h"
#include "vek_os.h"

namespace {

namespace abilities = tosk_aqc::phy_abilities;
namespace config = tosk_aqc::phy_config;

// These are separate bits, so the capabilities query can combine them (1 | 4 | 8 = 13 when both
// kinds are possible), while the mode query answers with exactly one of them.
enum FecMode : uint32_t { kFecNone = 1, kFecBoth = 2, kFecFirst = 4, kFecSecond = 8 };
// FEC bits of the capabilities' and the configuration's FEC byte.
constexpr uint8_t kFecCapableFirst = 0x01;
constexpr uint8_t kFecCapableSecond = 0x02;
// The request bits sit beside the capability bits in the same byte, so a byte read from the
// firmware tells both what is possible and what is asked for.
constexpr uint8_t kFecRequestFirst = 0x04;
constexpr uint8_t kFecRequestSecond = 0x08;
constexpr uint8_t kFecRequestAuto = 0x10;
// The complement of the three request bits: 0x04 | 0x08 | 0x10 is 0x1C, which leaves 0xE3. A new
// request bit has to be taken out of this mask too.
constexpr uint8_t kFecKeptBits = 0xE3;
// This bit belongs to the abilities byte, not to the FEC byte, although its value equals
// kFecRequestAuto.
constexpr uint8_t kAbilityAutoFec = 0x10;

// The current PHY capabilities; false (logged with `message`) on a failure.
bool Capabilities(tosk_hw* hw, uint8_t* caps, const char* function, const char* message) {
    // The second flag is false to get the settings in force; the readers that want the initial
    // values pass true. `message` is used as the format string and must hold one %s, which the
    // function name fills.
    if (tosk_aq_get_phy_capabilities(hw, false, false, caps, nullptr) == TOSK_SUCCESS) return true;
    VekMaskedDebugPrint(TOSK_DEBUG_ERROR, message, function);
    return false;
}

// Returns the status it was given, so each exit of a traced function can log and return in one
// statement.
VEK_STATUS Leave(const char* function, VEK_STATUS status) {
    VekMaskedDebugPrint(TOSK_DEBUG_TRACE, "Leaving %s with status 0x%X.\n", function, status);
    return status;
}

// A FEC query: the current capabilities' FEC byte read as `answer` says.
VEK_STATUS FecQuery(VEK_ADAPTER_HANDLE handle, uint32_t* out, const char* function, uint32_t (*answer)(uint8_t)) {
    // `function` comes from the caller's __func__, so the trace names the interface function and
    // not this helper. `answer` is a plain function pointer, so a lambda passed for it cannot
    // capture anything.
    VekMaskedDebugPrint(TOSK_DEBUG_TRACE, "Entering %s.\n", function);
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr || out == nullptr) return Leave(function, VEK_INVALID_PARAMETER);
    uint8_t caps[abilities::kSize] = {};
    // `out` is written after this succeeds, so a failed query leaves the caller's value as it was.
    if (!Capabilities(hw, caps, function, "%s: ERROR: Failed to get PHY capabilities\n")) {
        return Leave(function, VEK_TOSK_AQ_COMMAND_FAILED);
    }
    *out = answer(caps[abilities::kFec]);
    return Leave(function, VEK_SUCCESS);
}

// Adapter-interface bits of the capabilities' PHY-type mask.
struct PhyLayerBit {
    // A bit position, used as a shift count, and not a mask as in the link-mode table further
    // down.
    uint8_t bit;
    uint32_t layer;
};
// Several PHY types may share one layer: bits 10 and 24 both give 0x8000, bits 11 and 23 both give
// 0x10000. Results are therefore ORed, and a reported bit without a row adds nothing.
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
    // Chooses the half of the 64-bit result that `layer` goes to; the same layer value means
    // different things in the two halves.
    bool second;
};
constexpr ExtendedBit kExtendedLayers[] = {
    {0, 0x2000000, false}, {1, 0x4000000, false}, {2, 0x8000000, false},
    {3, 0x2000000, false}, {6, 0x1, true},         {7, 0x2, true},
};

}  // namespace

extern "C" {

VEK_STATUS _VekToskGetFecMode(VEK_ADAPTER_HANDLE handle, uint32_t* mode) {
    // The order of the tests decides when several request bits are set: auto wins over first, and
    // first over second. 0x14 reads as kFecBoth and 0x0C as kFecFirst, while 0x03, which has
    // capability bits alone, reads as kFecNone.
    return FecQuery(handle, mode, __func__, [](uint8_t fec) -> uint32_t {
        return (fec & kFecRequestAuto) != 0     ? kFecBoth
               : (fec & kFecRequestFirst) != 0  ? kFecFirst
               : (fec & kFecRequestSecond) != 0 ? kFecSecond
                                                : kFecNone;
    });
}

VEK_STATUS _VekToskGetFecCapabilities(VEK_ADAPTER_HANDLE handle, uint32_t* capabilities) {
    return FecQuery(handle, capabilities, __func__, [](uint8_t fec) -> uint32_t {
        // Running without FEC is reported as possible in every case, so a byte of 0 gives 1, 0x02
        // gives 9 and 0x03 gives 13.
        return ((fec & kFecCapableFirst) != 0 ? kFecNone | kFecFirst : kFecNone) |
               ((fec & kFecCapableSecond) != 0 ? kFecSecond : 0u);
    });
}

VEK_STATUS _VekToskSetFecMode(VEK_ADAPTER_HANDLE handle, uint32_t mode) {
    VekMaskedDebugPrint(TOSK_DEBUG_TRACE, "Entering %s.\n", __func__);
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr) return Leave(__func__, VEK_INVALID_PARAMETER);
    uint8_t caps[abilities::kSize] = {};
    if (!Capabilities(hw, caps, __func__, "%s: AQ ERROR: Failed to get PHY capabilities\n")) {
        return Leave(__func__, VEK_TOSK_AQ_COMMAND_FAILED);
    }
    // The command carries the whole configuration, and a field left at zero is sent as zero. The
    // current values are therefore copied over first, so that changing FEC does not also change
    // PHY types, speeds or energy settings.
    uint8_t request[16] = {};
    std::memcpy(request + config::kPhyType, caps + abilities::kPhyType, 4);
    request[config::kLinkSpeed] = caps[abilities::kLinkSpeed];
    request[config::kAbilities] = caps[abilities::kAbilities];
    std::memcpy(request + config::kEeeCapability, caps + abilities::kEeeCapability, 2);
    std::memcpy(request + config::kEeer, caps + abilities::kEeer, 4);
    request[config::kD3Lpan] = caps[abilities::kD3Lpan];
    request[config::kPhyTypeExt] = caps[abilities::kPhyTypeExt];
    // Firmware 6.0 and later of the first MAC takes the FEC byte alone.
    if (handle->MacType == VEK_MAC_TOSK_PF && hw->aq.fw_maj_ver >= 6) request[config::kAbilities] &= ~kAbilityAutoFec;
    // The old request is dropped before the new one is added, otherwise the two would mix. A byte
    // of 0x17 becomes 0x03, and mode kFecFirst then makes it 0x07.
    uint8_t fec = caps[abilities::kFec] & kFecKeptBits;
    // Asking for both kinds at once (4 | 8 = 12) is the same as kFecBoth and goes out as the auto
    // bit. A mode with none of these bits, such as kFecNone, leaves all three request bits clear.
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
        VekMaskedDebugPrint(TOSK_DEBUG_ERROR, "%s: AQ ERROR: Can't set FEC setiings.\n", __func__);
        return Leave(__func__, VEK_TOSK_AQ_COMMAND_FAILED);
    }
    return Leave(__func__, VEK_SUCCESS);
}

namespace {

// The abilities the firmware reports, read under the tools queue.
VEK_STATUS ReadReportedAbilities(VEK_ADAPTER_HANDLE handle, tosk_hw* hw, uint8_t (&caps)[abilities::kSize]) {
    const VEK_STATUS acquired = _VekToskAcquireToolsAq(handle, TRUE);
    if (acquired != VEK_SUCCESS) return acquired;
    const int32_t status = tosk_aq_get_phy_capabilities(hw, false, true, caps, nullptr);
    // The queue is given back before the result is judged, so a failed command does not leave it
    // held.
    _VekToskReleaseToolsAq(handle);
    return status == TOSK_SUCCESS ? VEK_SUCCESS : VEK_TOSK_AQ_COMMAND_FAILED;
}

}  // namespace

// The two words of PHY types are the low and the high half of the slot's
// one 64-bit output.
VEK_STATUS _VekToskGetSupportedPhyLayerType(VEK_ADAPTER_HANDLE handle, uint64_t* layers) {
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr || layers == nullptr) return VEK_INVALID_PARAMETER;
    *layers = 0;
    // The output has been zeroed by now, so the caller finds no layers in it on this and the later
    // failures.
    if (handle->MacType == VEK_MAC_TOSK_PF && hw->is_fpga) return VEK_NOT_IMPLEMENTED;
    uint8_t caps[abilities::kSize] = {};
    const VEK_STATUS read = ReadReportedAbilities(handle, hw, caps);
    if (read != VEK_SUCCESS) return read;
    // Kept as two 32-bit words until the end, where the second is widened before the shift;
    // shifting a 32-bit value by 32 would be undefined.
    uint32_t first = 0, second = 0;
    uint32_t mask = 0;
    // Copied rather than read through a cast pointer, because the field lies at a byte offset that
    // need not be aligned for a 32-bit access.
    std::memcpy(&mask, caps + abilities::kPhyType, sizeof(mask));
    for (const PhyLayerBit& row : kPhyLayers) {
        // A mask of 0x401 has bits 0 and 10 set and gives 0x100000 | 0x8000 = 0x108000.
        if ((mask >> row.bit) & 1u) first |= row.layer;
    }
    const uint8_t extended = caps[abilities::kPhyTypeExt];
    for (const ExtendedBit& row : kExtendedLayers) {
        // An extended byte of 0x41 puts 0x2000000 in the first word for bit 0 and 0x1 in the
        // second for bit 6, so on its own it yields 0x102000000.
        if ((extended >> row.bit) & 1u) (row.second ? second : first) |= row.layer;
    }
    *layers = uint64_t{second} << 32 | first;
    return VEK_SUCCESS;
}

VEK_STATUS _VekToskSetPhyDebugMode(VEK_ADAPTER_HANDLE handle, BOOLEAN enable, BOOLEAN all_ports) {
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr) return VEK_INVALID_PARAMETER;
    VekMaskedDebugPrint(TOSK_DEBUG_PHY, "%s PHY Debug mode.\n", enable ? "Enabling" : "Disabling");
    const VEK_STATUS acquired = _VekToskAcquireToolsAq(handle, TRUE);
    if (acquired != VEK_SUCCESS) return acquired;
    // `all_ports` is looked at first: the value 1 selects 0x30 whatever `enable` says. Otherwise
    // `enable` chooses between 0x10 and 0x00.
    const uint8_t flags = all_ports == 1 ? 0x30 : enable ? 0x10 : 0x00;
    const int32_t status = tosk_aq_set_phy_debug(hw, flags, nullptr);
    _VekToskReleaseToolsAq(handle);
    return status == TOSK_SUCCESS ? VEK_SUCCESS : VEK_TOSK_AQ_COMMAND_FAILED;
}

}  // extern "C"

namespace {

// The media query returns a plain number and no status, so this value also stands for its
// failures: no hardware, no queue or a failed link query.
constexpr uint32_t kUnknownMedia = 0xFFFF;
constexpr VEK_STATUS kNotInThisMode = 0xC86A0007u;

// The registered link modes: code, name, PHY-type bits of the abilities,
// bits of their extension byte and the PHY types the link reports.
struct LinkMode {
    uint32_t code;
    const char* name;
    // A mask, where bit n goes with link type n in the last column: 0x01000400 has bits 10 and 24,
    // and its row lists the types 10 and 24. Keep both columns in step when a row changes.
    uint32_t phy_bits;
    uint8_t extension;
    // The copper row fills all five places and has no ending zero, so a search has to be bounded
    // by the array and not by a terminator.
    uint8_t link_types[5];  // 0-terminated (type 0 is SGMII's, listed alone)
};
constexpr uint32_t kUnknownMode = 0;
// Has to equal the code of the SGMII row, because the link-mode query finds that row by this
// value.
constexpr uint32_t kSgmiiMode = 3;
// In the order the supported modes are reported.
constexpr LinkMode kLinkModes[] = {
    {3, "SGMII", 0x00000001, 0, {}},
    {13, "KX 1gb", 0x00000002, 0, {1}},
    {12, "KX4 10gb No AN", 0x00000004, 0, {2}},
    {17, "KR 10gb Serial No Backplane AN", 0x00000008, 0, {3}},
    {28, "KR4 40gb Serial No Backplane AN", 0x00000010, 0, {4}},
    {6, "XAUI 10gb No AN", 0x00000020, 0, {5}},
    {18, "XFI 10gb Serial No Backplane AN", 0x00000040, 0, {6}},
    {16, "SFI 10gb Serial No Backplane AN", 0x00000080, 0, {7}},
    {29, "XLAUI", 0x00000100, 0, {8}},
    {30, "XLPPI", 0x00000200, 0, {9}},
    {32, "CR4 40gb", 0x01000400, 0, {10, 24}},
    {31, "CR1 10gb", 0x00C00800, 0, {11, 22, 23}},
    {2, "Copper", 0x000E0000, 0xC0, {17, 18, 19, 48, 49}},
    {35, "SR 10gb", 0x00100000, 0, {20}},
    {33, "LR 10gb", 0x00200000, 0, {21}},
    {36, "SR4 40gb", 0x02000000, 0, {25}},
    {34, "LR4 40gb", 0x04000000, 0, {26}},
    {27, "KR2 20gb Serial No Backplane AN", 0x40000000, 0, {30}},
    {37, "KR 25gb", 0, 0x01, {31}},
    {38, "CR 25gb", 0, 0x02, {32}},
    {39, "SR 25gb", 0, 0x04, {33}},
    {40, "LR 25gb", 0, 0x08, {34}},
    // Reported by the link only.
    {41, "AOC 25gb", 0, 0, {35}},
    {42, "ACC 25gb", 0, 0, {36}},
};

// The link-speed byte's bits and the library's speed bits they read as.
constexpr struct {
    // The rows cover all eight bits of the byte, so no reported speed is dropped in the
    // translation.
    uint8_t link;
    uint32_t library;
} kSpeeds[] = {{0x01, 0x400}, {0x02, 0x8},   {0x04, 0x20},  {0x08, 0x80},
               {0x10, 0x200}, {0x20, 0x100}, {0x40, 0x1000}, {0x80, 0x800}};

// Each set bit is translated by itself and the results are ORed: 0x0A is 0x02 and 0x08, which
// gives 0x8 | 0x80 = 0x88.
uint32_t LibrarySpeeds(uint8_t link_speed) {
    uint32_t speeds = 0;
    for (const auto& row : kSpeeds) {
        if ((link_speed & row.link) != 0) speeds |= row.library;
    }
    return speeds;
}

// The numbering found in hw->media_type, which differs from the one handed to callers. Zero has no
// name here and means that the type is not known yet.
enum ToskMedia : uint32_t { kToskFiber = 1, kToskCopper = 2, kToskBackplane = 3, kToskFiber2 = 4, kToskDirect = 5 };

// Devices whose external copper PHY the firmware does not name.
bool CopperBoard(uint16_t device_id) { return device_id == 0x1586 || device_id == 0x1589 || device_id == 0x37D2; }

// The PHY abilities with the initial values; an unknown PHY (a module
// still being identified) is asked again after 100, 200, 400 and 800 ms.
int32_t InitialCapabilities(tosk_hw* hw, uint8_t* caps) {
    // Up to five requests are made with 1500 ms of waiting in all. The caller holds the tools
    // queue during that time, so other users of the queue may have to wait as long.
    uint32_t wait_ms = 100;
    for (unsigned attempt = 0;; ++attempt) {
        const int32_t status = tosk_aq_get_phy_capabilities(hw, false, true, caps, nullptr);
        // A retry needs both the returned status and the firmware's last queue code to say that
        // the PHY is unknown; success or a different failure returns at once. The fifth attempt
        // returns its status whatever it is.
        if (status != TOSK_ERR_UNKNOWN_PHY || hw->aq.asq_last_status != TOSK_AQ_RC_UNKNOWN_PHY || attempt == 4) {
            return status;
        }
        VekDelayMilliseconds(wait_ms);
        wait_ms *= 2;
    }
}

}  // namespace

extern "C" {

// Answers 0 for copper, 1 for fiber, 6 for direct attach, 7 for backplane and 0xFFFF for unknown.
// Once the tools queue is acquired, each way out has to release it.
uint32_t _VekToskGetMediaType(VEK_ADAPTER_HANDLE handle) {
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr) return kUnknownMedia;
    if (_VekToskAcquireToolsAq(handle, TRUE) != VEK_SUCCESS) return kUnknownMedia;
    uint32_t media = kUnknownMedia;
    const bool copper_board = CopperBoard(hw->device_id);
    // A module still being identified reports no media type for a while.
    for (unsigned attempt = 0; attempt <= 10; ++attempt) {
        // The first query runs without delay, so a module that is already identified costs no
        // waiting. The worst case is eleven queries and one second of delays.
        if (attempt > 0) VekDelayMilliseconds(100);
        // No output is passed in; the query refreshes the fields of `hw` that the loop and the
        // switch below read.
        if (tosk_aq_get_link_info(hw, true, nullptr, nullptr) != TOSK_SUCCESS) {
            _VekToskReleaseToolsAq(handle);
            return kUnknownMedia;
        }
        // A copper board stops after one query even with type 0, because waiting is meant for
        // modules and the switch's default case knows the answer for these boards.
        if (hw->media_type != 0 || copper_board) break;
        // Without a module present there is nothing to wait for, so the loop ends early and the
        // media stays unknown.
        if ((hw->link_info.link_info & TOSK_LINK_MEDIA_AVAILABLE) == 0 || attempt == 10) {
            VekMaskedDebugPrint(TOSK_DEBUG_MEDIA, "Media type unknown.\n");
            break;
        }
    }
    switch (hw->media_type) {
    case kToskFiber:
    case kToskFiber2:
        VekMaskedDebugPrint(TOSK_DEBUG_MEDIA, "Media type is fiber.\n");
        media = 1;
        break;
    case kToskCopper:
        VekMaskedDebugPrint(TOSK_DEBUG_MEDIA, "Media type is copper.\n");
        media = 0;
        break;
    case kToskBackplane:
        VekMaskedDebugPrint(TOSK_DEBUG_MEDIA, "Media type is backplane.\n");
        media = 7;
        break;
    case kToskDirect:
        VekMaskedDebugPrint(TOSK_DEBUG_MEDIA, "Media type is Direct Attach.\n");
        media = 6;
        break;
    default:
        // Reached when the firmware names no type; a type it does name takes precedence over the
        // device list.
        if (copper_board) media = 0;
        break;
    }
    _VekToskReleaseToolsAq(handle);
    return media;
}

VEK_STATUS _VekToskGetSupportedLinkMode(VEK_ADAPTER_HANDLE handle, uint32_t* modes, uint32_t* count) {
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr || modes == nullptr || count == nullptr) return VEK_INVALID_PARAMETER;
    uint8_t caps[abilities::kSize] = {};
    const VEK_STATUS read = ReadReportedAbilities(handle, hw, caps);
    if (read != VEK_SUCCESS) return read;
    uint32_t phy_bits = 0;
    std::memcpy(&phy_bits, caps + abilities::kPhyType, sizeof(phy_bits));
    const uint8_t extension = caps[abilities::kPhyTypeExt];
    uint32_t found = 0;
    for (const LinkMode& mode : kLinkModes) {
        // A row matches through either mask, so copper is found by its PHY-type bits or by its
        // extension bits. A row with both masks zero cannot match, which keeps the modes reported
        // by the link alone out of this list.
        if ((phy_bits & mode.phy_bits) == 0 && (extension & mode.extension) == 0) continue;
        // The array's size is not passed in, so the caller has to provide room for the 22 rows
        // that have a non-zero mask.
        modes[found++] = VekRegisterLinkMode(mode.code, mode.name);
    }
    *count = found;
    return VEK_SUCCESS;
}

uint32_t _VekToskGetLinkMode(VEK_ADAPTER_HANDLE handle) {
    // Registered before anything can fail, so that the failure exits below have a valid mode to
    // return.
    const uint32_t unknown = VekRegisterLinkMode(kUnknownMode, "Unknown");
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr || _VekToskAcquireToolsAq(handle, TRUE) != VEK_SUCCESS) return unknown;
    const int32_t status = tosk_aq_get_link_info(hw, true, nullptr, nullptr);
    _VekToskReleaseToolsAq(handle);
    if (status != TOSK_SUCCESS) return unknown;
    const uint32_t phy_type = hw->link_info.phy_type;
    // A non-zero type is looked up in the rows' type lists: 23 gives "CR1 10gb" and 49 gives
    // "Copper". A type in no list falls through to the unknown mode.
    for (const LinkMode& mode : kLinkModes) {
        // SGMII is link PHY type 0, the zero the other rows end with.
        const bool match = phy_type == 0 ? mode.code == kSgmiiMode
                                         : std::find(std::begin(mode.link_types), std::end(mode.link_types),
                                                     phy_type) != std::end(mode.link_types);
        if (match) return VekRegisterLinkMode(mode.code, mode.name);
    }
    return unknown;
}

VEK_STATUS _VekToskSetLinkMode(VEK_ADAPTER_HANDLE handle, uint32_t code) {
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr) return VEK_INVALID_PARAMETER;
    uint32_t phy_bits = 0;
    uint8_t extension = 0;
    // The codes in the table are unique, so running through to the end still takes the masks from
    // a single row.
    for (const LinkMode& mode : kLinkModes) {
        if (mode.code != code) continue;
        phy_bits = mode.phy_bits;
        extension = mode.extension;
    }
    // Checked before the first firmware command, so a refused request leaves the PHY configuration
    // untouched.
    if (hw->dev_caps.flex10_enable) {
        VekMaskedDebugPrint(TOSK_DEBUG_ALL, "Speed & duplex settings are not available in current mode\n");
        return kNotInThisMode;
    }
    uint8_t caps[abilities::kSize] = {};
    if (tosk_aq_get_phy_capabilities(hw, false, false, caps, nullptr) != TOSK_SUCCESS) {
        VekMaskedDebugPrint(TOSK_DEBUG_ERROR, "ERROR: Failed to get PHY capabilities\n");
        return VEK_TOSK_AQ_COMMAND_FAILED;
    }
    uint8_t request[16] = {};
    uint8_t speed = caps[abilities::kLinkSpeed];
    // A direct-attach cable is not offered the 0x04 speed, just as the capabilities query below
    // leaves it out: 0x0C becomes 0x08.
    if (hw->media_type == kToskDirect) speed &= ~0x04;
    uint8_t ability = caps[abilities::kAbilities];
    if (handle->MacType == VEK_MAC_TOSK_PF && hw->aq.fw_maj_ver >= 6)
        ability &= ~(kAbilityAutoFec | TOSK_ABILITY_ATOMIC_RESTART);
    // The chosen mode's bits replace the reported ones instead of being added to them, which
    // limits the PHY to that mode. Code 32 sends 0x01000400 with extension 0, and code 38 sends 0
    // with extension 0x02.
    std::memcpy(request + config::kPhyType, &phy_bits, sizeof(phy_bits));
    request[config::kLinkSpeed] = speed;
    // The restart bit is added here whatever the step above cleared, so it goes out for all
    // firmware versions.
    request[config::kAbilities] = ability | TOSK_ABILITY_ATOMIC_RESTART;
    std::memcpy(request + config::kEeeCapability, caps + abilities::kEeeCapability, 2);
    std::memcpy(request + config::kEeer, caps + abilities::kEeer, 4);
    request[config::kD3Lpan] = caps[abilities::kD3Lpan];
    request[config::kPhyTypeExt] = extension;
    if (tosk_aq_set_phy_config(hw, request, nullptr) != TOSK_SUCCESS) {
        VekMaskedDebugPrint(TOSK_DEBUG_ERROR, "ERROR: AQ set link settings failed\n");
        return VEK_TOSK_AQ_COMMAND_FAILED;
    }
    return VEK_SUCCESS;
}

VEK_STATUS _VekToskGetLinkCapabilities(VEK_ADAPTER_HANDLE handle, uint32_t* capabilities) {
    tosk_hw* hw = ToskHw(handle);
    if (hw == nullptr || capabilities == nullptr) return VEK_INVALID_PARAMETER;
    // Answered without asking the firmware. 0x28 is 0x8 | 0x20 in the library's bits, the values
    // that link-speed bits 0x02 and 0x04 translate to.
    if (hw->is_fpga) {
        *capabilities = 0x28;
        return VEK_SUCCESS;
    }
    // The pause comes before the queue is acquired, so it does not keep other users of the queue
    // waiting.
    VekDelayMilliseconds(10);
    const VEK_STATUS acquired = _VekToskAcquireToolsAq(handle, TRUE);
    if (acquired != VEK_SUCCESS) return acquired;
    uint8_t caps[abilities::kSize] = {};
    // The outcome is kept in a variable so that success and failure both pass the single release
    // at the end. On failure `capabilities` is not written.
    VEK_STATUS result = VEK_SUCCESS;
    if (InitialCapabilities(hw, caps) != TOSK_SUCCESS) {
        result = VEK_TOSK_AQ_COMMAND_FAILED;
    } else {
        uint8_t speed = caps[abilities::kLinkSpeed];
        if (hw->media_type == kToskDirect) speed &= ~0x04;
        // The 25-gigabit active cables report a speed their PHY type cannot run.
        if ((speed & 0x08) != 0 && tosk_aq_get_link_info(hw, true, nullptr, nullptr) == TOSK_SUCCESS &&
            (hw->link_info.phy_type == 35 || hw->link_info.phy_type == 36)) {
            // Types 35 and 36 are the AOC and ACC rows of the link-mode table. A speed byte of
            // 0x0C becomes 0x04 and is reported as 0x20; if the link query fails, the bit stays.
            speed &= ~0x08;
        }
        *capabilities = LibrarySpeeds(speed);
    }
    _VekToskReleaseToolsAq(handle);
    return result;
}

}  // extern "C"
