// The 100-gigabit firmware's recipes: the firmware's own recipes of the
// fixed lookup types, recipes a driver writes into recipe ids it allocated,
// each switch profile's recipe bitmap, and the advanced rules that match a
// packet of several headers through a root recipe.
#include <cstring>

#include "devices/hundredgigabit/hundredgigabit_device.h"

namespace sim::hundredgigabit {

namespace recipe_model {


constexpr uint16_t kRecipeResource = 0x05;
constexpr uint32_t kRecipeIds = 64;
constexpr uint32_t kFirmwareRecipes = 12;  // the fixed lookup types' recipes
constexpr size_t kElementBytes = 64;
constexpr uint8_t kRootBit = 0x80;
constexpr uint8_t kLookupUnused = 0x80;
constexpr uint8_t kFieldVectorWords = 48;
constexpr uint16_t kProfiles = 256;
constexpr size_t kRecordBytes = 16;
constexpr size_t kMaxPacketBytes = 128;

uint16_t RecipeGet16(const std::vector<uint8_t>& data, size_t at) {
    return static_cast<uint16_t>(data[at] | data[at + 1] << 8);
}
uint32_t RecipeGet32(const std::vector<uint8_t>& data, size_t at) {
    return uint32_t(RecipeGet16(data, at)) | uint32_t(RecipeGet16(data, at + 2)) << 16;
}

uint64_t ElementBitmap(const uint8_t* element) {
    uint64_t bits = 0;
    for (unsigned i = 0; i < 8; ++i) bits |= uint64_t(element[4 + i]) << (8 * i);
    return bits;
}

}  // namespace recipe_model

std::map<uint16_t, HundredgigabitDevice::RecipeElement> HundredgigabitDevice::FirmwareRecipes() {
    namespace m = recipe_model;
    std::map<uint16_t, RecipeElement> held;
    for (uint16_t id = 0; id < m::kFirmwareRecipes; ++id) {
        RecipeElement& element = held[id];
        // Bytes that differ from their neighbours and are never zero, so a
        // copy shows where each came from.
        for (size_t i = 0; i < element.size(); ++i) element[i] = static_cast<uint8_t>(1 + (id * 13 + i * 7) % 251);
        element[0] = static_cast<uint8_t>(id);
        element[16] = static_cast<uint8_t>(id | m::kRootBit);
        for (unsigned i = 17; i <= 21; ++i) element[i] = static_cast<uint8_t>(element[i] % m::kFieldVectorWords);
        element[32] = static_cast<uint8_t>(0x80 | element[32] % m::kFieldVectorWords);
        for (unsigned i = 0; i < 8; ++i) element[4 + i] = static_cast<uint8_t>(id / 8 == i ? 1u << (id % 8) : 0);
    }
    return held;
}

void HundredgigabitDevice::ResourceIdRange(uint16_t type, bool named_first, uint32_t* id, uint32_t* end) {
    namespace m = recipe_model;
    if (type != m::kRecipeResource) return;
    if (!named_first) *id = m::kFirmwareRecipes;
    *end = m::kRecipeIds;
}

// Byte 16: the number of 64-byte elements. Each names a recipe id the
// function allocated (byte 0, and byte 16 without the root bit); lookup
// indexes are field-vector words or unused; a root's bitmap names
// allocated recipes. Nothing is kept unless every element is sound.
void HundredgigabitDevice::AddRecipes(adminq::Command& command, adminq::Reply&) {
    namespace m = recipe_model;
    adminq::Descriptor& desc = command.desc;
    const std::vector<uint8_t>& data = command.data;
    const uint16_t count = desc.Word(adminq::recipe::kElementCount);
    if (count == 0 || data.size() != count * m::kElementBytes) {
        desc.retval = kRcInvalid;
        return;
    }
    const std::set<uint16_t>& allocated = resources[m::kRecipeResource];
    std::map<uint16_t, RecipeElement> written;
    for (uint16_t n = 0; n < count; ++n) {
        const uint8_t* e = data.data() + n * m::kElementBytes;
        const uint16_t id = e[0];
        bool sound = allocated.count(id) != 0 && (e[16] & 0x7F) == id;
        for (unsigned i = 17; i <= 21; ++i) sound = sound && (e[i] == m::kLookupUnused || e[i] < m::kFieldVectorWords);
        if ((e[32] & 0x80) != 0) sound = sound && (e[32] & 0x3F) < m::kFieldVectorWords;
        if ((e[16] & m::kRootBit) != 0) {
            const uint64_t bits = m::ElementBitmap(e);
            for (uint16_t bit = 0; bit < m::kRecipeIds; ++bit) {
                if ((bits >> bit & 1) != 0) sound = sound && allocated.count(bit) != 0;
            }
        }
        if (!sound) {
            desc.retval = kRcInvalid;
            return;
        }
        std::memcpy(written[id].data(), e, m::kElementBytes);
    }
    for (const auto& [id, element] : written) recipes[id] = element;
}

// Byte 18: the recipe id; its element comes back, and 1 in byte 16.
void HundredgigabitDevice::GetRecipe(adminq::Command& command, adminq::Reply& reply) {
    namespace m = recipe_model;
    adminq::Descriptor& desc = command.desc;
    if (desc.datalen < m::kElementBytes) {
        desc.retval = kRcInvalid;
        return;
    }
    auto held = recipes.find(desc.Word(adminq::recipe::kRecipeId));
    if (held == recipes.end()) {
        desc.retval = adminq::kRcNoEntry;
        return;
    }
    reply.data.assign(held->second.begin(), held->second.end());
    desc.SetWord(adminq::recipe::kElementCount, 1);
}

// Byte 16: the profile; bytes 24-31: the recipes it runs, each one held.
void HundredgigabitDevice::AssociateRecipes(adminq::Command& command, adminq::Reply&) {
    namespace m = recipe_model;
    adminq::Descriptor& desc = command.desc;
    const uint16_t profile = desc.Word(adminq::recipe::kProfileId);
    const uint64_t bits =
        uint64_t(desc.Dword(adminq::recipe::kBitmapLow)) | uint64_t(desc.Dword(adminq::recipe::kBitmapHigh)) << 32;
    bool sound = profile < m::kProfiles;
    for (uint16_t bit = 0; bit < m::kRecipeIds; ++bit) {
        if ((bits >> bit & 1) != 0) sound = sound && recipes.count(bit) != 0;
    }
    if (!sound) {
        desc.retval = kRcInvalid;
        return;
    }
    profile_recipes[profile] = bits;
}

void HundredgigabitDevice::GetRecipeAssociation(adminq::Command& command, adminq::Reply&) {
    namespace m = recipe_model;
    adminq::Descriptor& desc = command.desc;
    const uint16_t profile = desc.Word(adminq::recipe::kProfileId);
    if (profile >= m::kProfiles) {
        desc.retval = kRcInvalid;
        return;
    }
    const auto held = profile_recipes.find(profile);
    const uint64_t bits = held == profile_recipes.end() ? 0 : held->second;
    desc.SetDword(adminq::recipe::kBitmapLow, static_cast<uint32_t>(bits));
    desc.SetDword(adminq::recipe::kBitmapHigh, static_cast<uint32_t>(bits >> 32));
}

// An add with a packet of even length (at most 128 bytes) on a root recipe
// the function wrote; the packet is the rule's match. Update and remove
// records name the rule by index without a header, as for the fixed lookups.
bool HundredgigabitDevice::AdvancedRuleRecord(uint16_t opcode, const std::vector<uint8_t>& data, size_t* at,
                                              std::map<uint16_t, SwitchRule>& rules, std::vector<uint8_t>& answer,
                                              uint16_t* failure) {
    namespace m = recipe_model;
    const size_t start = *at;
    if (start + m::kRecordBytes > data.size()) return false;
    const uint16_t length = m::RecipeGet16(data, start + 14);
    if (length == 0 || length == 16) return false;
    *at = start + m::kRecordBytes + length;
    const uint16_t recipe = m::RecipeGet16(data, start + 4);
    const auto held = recipes.find(recipe);
    if (opcode != adminq::opcode::kAddSwitchRules || length % 2 != 0 || length > m::kMaxPacketBytes ||
        *at > data.size() ||
        recipe < m::kFirmwareRecipes || held == recipes.end() || (held->second[16] & m::kRootBit) == 0) {
        *failure = kRcInvalid;
        return true;
    }
    SwitchRule rule;
    rule.direction = m::RecipeGet16(data, start);
    rule.recipe = recipe;
    rule.source = m::RecipeGet16(data, start + 6);
    rule.action = m::RecipeGet32(data, start + 8);
    rule.packet.assign(data.begin() + static_cast<long>(start + m::kRecordBytes), data.begin() + static_cast<long>(*at));
    for (const auto& other : rules) {
        const SwitchRule& o = other.second;
        if (o.direction == rule.direction && o.recipe == rule.recipe && o.source == rule.source &&
            o.packet == rule.packet) {
            *failure = adminq::kRcExists;
            return true;
        }
    }
    if (rules.size() >= rule_capacity) {
        *failure = adminq::kRcNoSpace;
        return true;
    }
    uint16_t given = 0x21;
    while (rules.count(given) != 0) ++given;
    rules[given] = std::move(rule);
    answer[start + 12] = static_cast<uint8_t>(given);
    answer[start + 13] = static_cast<uint8_t>(given >> 8);
    return true;
}

}  // namespace sim::hundredgigabit
