// The link-status record, the media type and the PHY's switchable features:
// what the firmware reports through get link information (0x0607) and the
// PHY capabilities (0x0600), and what set PHY configuration (0x0601) asks.
#include <cstring>

#include "tosk_osdep.h"
#include "tosk_prototype.h"

namespace {

namespace abilities = tosk_aqc::phy_abilities;
namespace config = tosk_aqc::phy_config;

// Answers questions about the link from the state cached in hw, refreshing it through admin
// commands where needed, and switches one PHY feature on or off. The media type comes from the
// cached PHY type or, failing that, from the mask of PHY types, without a command. Speed and
// status queries ask the firmware only while hw->get_link_info is set, whereas
// tosk_update_link_info asks on every call. The feature switch reads the PHY's capabilities and
// sends them back as a configuration with the feature's fields changed.
enum Media : uint32_t { kUnknown = 0, kFiber = 1, kCopper = 2, kBackplane = 3, kDirectAttach = 5 };

// Media of PHY types 1 to 49; 0 leaves the choice to the PHY-type mask.
constexpr uint8_t kMediaByPhyType[50] = {
    0,                                          // 0 (not a PHY type)
    3, 3, 3, 3, 0, 0, 0, 0, 0,                  // 1-9
    5, 5, 5, 5, 0, 0, 0, 2, 2, 2,               // 10-19
    1, 1, 5, 5, 5, 1, 1, 1, 1, 0,               // 20-29
    3, 3, 5, 1, 1, 5, 5, 0, 0, 0,               // 30-39
    0, 0, 0, 0, 0, 0, 0, 0, 2, 2,               // 40-49
};

// A media group of the PHY-type mask: the bits of its low and high words.
struct MaskGroup {
    // Covers bits 0 to 31 of the mask; high covers bits 32 to 39.
    uint32_t low;
    uint8_t high;
    uint32_t media;
};
// No two groups share a bit, so their order does not affect the answer. A bit added to one group
// must stay out of the others.
constexpr MaskGroup kMaskGroups[] = {
    {0x1E300000u, 0x0C, kFiber},
    {0x000E0000u, 0xC0, kCopper},
    {0x01C03C00u, 0x32, kDirectAttach},
    {0x4000001Eu, 0x01, kBackplane},
};

constexpr uint8_t kLinkUp = 0x01;
constexpr uint8_t kMediaAvailable = 0x40;
constexpr uint8_t kFecCapabilityBits = 0x0C;
constexpr uint8_t kAbilityAutoFecRequest = 0x20;
constexpr uint32_t kFeatureBit = 0x10000;

// Copying with memcpy allows any byte offset in the reply, aligned or not, and takes the bytes in
// the host's order.
uint32_t Dword(const uint8_t* bytes, unsigned at) {
    uint32_t value;
    std::memcpy(&value, bytes + at, sizeof(value));
    return value;
}

uint16_t Word(const uint8_t* bytes, unsigned at) {
    uint16_t value;
    std::memcpy(&value, bytes + at, sizeof(value));
    return value;
}

}  // namespace

// A known PHY type wins over the mask: type 17 gives copper at once. Types outside 1 to 49, and
// those with a 0 in the table, fall through to the mask.
uint32_t tosk_get_media_type(tosk_hw* hw) {
    const uint32_t phy_type = hw->link_info.phy_type;
    if (phy_type >= 1 && phy_type <= 49 && kMediaByPhyType[phy_type] != kUnknown) return kMediaByPhyType[phy_type];
    const uint32_t low = static_cast<uint32_t>(hw->phy_types);
    const uint8_t high = static_cast<uint8_t>(hw->phy_types >> 32);
    // The first group that matches settles it. 0x00300000 lies wholly in the fiber group and gives
    // fiber; 0x00320000 adds a copper bit and gives unknown. An empty mask matches no group.
    for (const MaskGroup& group : kMaskGroups) {
        if ((low & group.low) == 0 && (high & group.high) == 0) continue;
        // A mask naming types of another media as well says nothing certain.
        const bool outside = (low & ~group.low) != 0 || (high & ~group.high) != 0;
        return outside ? kUnknown : group.media;
    }
    return kUnknown;
}

// A speed of 0 also stands for a failed query, so callers can't tell the two apart here.
uint32_t tosk_get_link_speed(tosk_hw* hw) {
    if (hw->get_link_info && tosk_aq_get_link_info(hw, true, nullptr, nullptr) != TOSK_SUCCESS) return 0;
    return hw->link_info.link_speed;
}

int32_t tosk_update_link_info(tosk_hw* hw) {
    const int32_t status = tosk_aq_get_link_info(hw, true, nullptr, nullptr);
    if (status != TOSK_SUCCESS) return status;
    const tosk_link_status& info = hw->link_info;
    const bool media = (info.link_info & kMediaAvailable) != 0;
    const bool up = (info.link_info & kLinkUp) != 0;
    const bool was_up = (hw->link_info_old.link_info & kLinkUp) != 0;
    // Capabilities are read only with media present, and not when the link has just gone from up
    // to down. In the skipped cases fec_info and module_type are not refreshed here.
    if (!media || (!up && was_up)) return TOSK_SUCCESS;
    uint8_t caps[abilities::kSize];
    const int32_t read = tosk_aq_get_phy_capabilities(hw, false, false, caps, nullptr);
    if (read != TOSK_SUCCESS) return read;
    hw->link_info.fec_info = caps[abilities::kFec] & kFecCapabilityBits;
    std::memcpy(hw->link_info.module_type, caps + abilities::kModuleType, sizeof(hw->link_info.module_type));
    return TOSK_SUCCESS;
}

// link_up may be null when only the refresh matters, and is left unwritten when the query fails.
int32_t tosk_get_link_status(tosk_hw* hw, bool* link_up) {
    if (hw->get_link_info) {
        const int32_t status = tosk_aq_get_link_info(hw, true, nullptr, nullptr);
        if (status != TOSK_SUCCESS) {
            tosk_debug_print(hw, TOSK_DEBUG_LINK, "get link failed: status %d\n", status);
            return status;
        }
    }
    if (link_up != nullptr) *link_up = (hw->link_info.link_info & kLinkUp) != 0;
    return TOSK_SUCCESS;
}

int32_t tosk_set_phy_feature_enable(tosk_hw* hw, bool enable) {
    uint8_t caps[abilities::kSize];
    int32_t status = tosk_aq_get_phy_capabilities(hw, false, true, caps, nullptr);
    if (status != TOSK_SUCCESS) return status;
    // This word comes from the read whose fourth argument is true. It is saved because the next
    // read reuses caps, and enabling puts it back. Zero ends the call with an error, for disabling
    // as well.
    const uint16_t initial_word = Word(caps, abilities::kEeeCapability);
    if (initial_word == 0) return TOSK_ERR_CONFIG;
    status = tosk_aq_get_phy_capabilities(hw, false, false, caps, nullptr);
    if (status != TOSK_SUCCESS) return status;
    // The request starts zeroed and is filled from the second read, so the PHY types, speeds and
    // other settings go back as reported, apart from the added abilities bit and the FEC byte cut
    // to its low five bits.
    uint8_t request[16] = {};
    std::memcpy(request + config::kPhyType, caps + abilities::kPhyType, 4);
    request[config::kLinkSpeed] = caps[abilities::kLinkSpeed];
    request[config::kAbilities] = caps[abilities::kAbilities] | kAbilityAutoFecRequest;
    request[config::kD3Lpan] = caps[abilities::kD3Lpan];
    request[config::kFec] = caps[abilities::kFec] & 0x1F;
    const uint32_t current = Dword(caps, abilities::kEeer);
    const uint16_t word = enable ? initial_word : 0;
    // Only bit 16 changes: disabling turns 0x00010006 into 0x00000006 and sends a capability word
    // of 0 with it.
    const uint32_t dword = enable ? current | kFeatureBit : current & ~kFeatureBit;
    std::memcpy(request + config::kEeeCapability, &word, sizeof(word));
    std::memcpy(request + config::kEeer, &dword, sizeof(dword));
    return tosk_aq_set_phy_config(hw, request, nullptr);
}
