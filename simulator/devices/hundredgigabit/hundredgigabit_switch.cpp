// The 100-gigabit firmware's embedded switch: its VSIs, the switch
// resources (switch ids, counters, VSI and prune lists, large actions,
// recipes), storm control, mirror rules, and the rule table that the add,
// update and remove commands program record by record. A command whose
// record fails changes nothing; the failing record's status and the
// command's return value say why.
#include <cstring>

#include "devices/hundredgigabit/hundredgigabit_device.h"

namespace sim::hundredgigabit {

namespace switch_model {

using adminq::Command;
using adminq::Descriptor;
using adminq::Reply;


// Bit 15 of the VSI number word says that the low bits name a VSI. AddVsi picks a number itself
// without it; the other VSI commands refuse.
constexpr uint16_t kNumberValid = 0x8000;
constexpr unsigned kVsiInfoBytes = 128;
constexpr unsigned kVsiNumbers = 1024;  // 10-bit numbers
// Applies to each resource type separately, not to all of them together.
constexpr unsigned kResourceLimit = 1024;
// Bit 7 of a type word. It is masked off before the type is looked up, so it never becomes part of
// a key.
constexpr uint16_t kSharedFlag = 0x80;
// Rule ids run from 0 to 63, which matches the 0x3F mask that the mirror commands use.
constexpr unsigned kMirrorRules = 64;
// The largest 19-bit value, 524287, is still accepted.
constexpr uint32_t kStormThresholdLimit = 0x7FFFF;

// Resource types the firmware hands out, and the large actions each
// wide-table entry holds.
constexpr uint16_t kWideTable1 = 0x0A;  // one large action an entry
constexpr uint16_t kWideTable2 = 0x0B;
constexpr uint16_t kWideTable4 = 0x0C;
constexpr uint16_t kResourceTypes[] = {0x00, 0x01, 0x03, 0x04, 0x05, 0x07, kWideTable1, kWideTable2, kWideTable4};
// The result 0 also serves as the test for a type that holds no large actions; FreeResource relies
// on that.
unsigned LargeActionWords(uint16_t type) {
    switch (type) {
    case kWideTable1: return 1;
    case kWideTable2: return 2;
    case kWideTable4: return 4;
    default: return 0;
    }
}
bool KnownResource(uint16_t type) {
    for (uint16_t known : kResourceTypes) {
        if (known == type) return true;
    }
    return false;
}

// Puts the value together from bytes, low byte first, so the result does not depend on the host's
// byte order or on alignment. Callers check the length beforehand.
uint16_t Get16(const std::vector<uint8_t>& data, size_t at) {
    return static_cast<uint16_t>(data[at] | data[at + 1] << 8);
}
uint32_t Get32(const std::vector<uint8_t>& data, size_t at) {
    return uint32_t(Get16(data, at)) | uint32_t(Get16(data, at + 2)) << 16;
}
void Put16(std::vector<uint8_t>& data, size_t at, uint16_t value) {
    data[at] = static_cast<uint8_t>(value);
    data[at + 1] = static_cast<uint8_t>(value >> 8);
}

// Record types of the rule commands.
constexpr uint16_t kLookupRx = 0;
constexpr uint16_t kLookupTx = 1;
constexpr uint16_t kLargeAction = 2;
// The order of the next four values matters: SwitchRules tests them as one range from kListSet to
// kPruneClear and splits the two list kinds after kListClear.
constexpr uint16_t kListSet = 3;
constexpr uint16_t kListClear = 4;
constexpr uint16_t kPruneSet = 5;
constexpr uint16_t kPruneClear = 6;
// Every record starts with type, status, and two words at bytes 4 and 6 whose meaning depends on
// the type. A failing record gets its status in bytes 2 and 3.
constexpr unsigned kHeadBytes = 8;
constexpr unsigned kLookupBytes = 16;
constexpr unsigned kHeaderBytes = 16;

// The recipes of the fixed lookup types.
bool FixedRecipe(uint16_t recipe) { return recipe <= 5 || (recipe >= 8 && recipe <= 10); }

// The one element {type, count, ids} of a resource allocation or free:
// false when there is none, the type is unknown or the ids do not fit.
bool ResourceElement(const Descriptor& desc, const std::vector<uint8_t>& data, uint16_t* type, uint16_t* count) {
    // The length must be checked before type and count are read from the first four bytes.
    if (desc.Word(adminq::switch_resources::kEntryCount) == 0 || data.size() < 4) return false;
    *type = Get16(data, 0) & static_cast<uint16_t>(~kSharedFlag);
    *count = Get16(data, 2);
    // Each id takes two bytes after the 4-byte element head, so a count of 3 needs at least 10
    // bytes. Longer buffers are accepted.
    return KnownResource(*type) && *count != 0 && data.size() >= 4u + 2u * *count;
}

}  // namespace switch_model

// The table is created on first use with one zeroed VSI for this function, numbered 8 plus the PF
// number: PF 2 gets VSI 10. Because the optional stays set, freeing that VSI later does not bring
// it back.
std::map<uint16_t, HundredgigabitDevice::SwitchVsi>& HundredgigabitDevice::switch_vsis() {
    if (!switch_vsis_) {
        switch_vsis_.emplace();
        (*switch_vsis_)[static_cast<uint16_t>(8 + config_.pf_number)] = {
            std::vector<uint8_t>(switch_model::kVsiInfoBytes, 0), 0};
    }
    return *switch_vsis_;
}

// ---- Resources -------------------------------------------------------------------------

// One element {type, count, ids}: the ids come back allocated.
void HundredgigabitDevice::AllocateResource(adminq::Command& command, adminq::Reply& reply) {
    namespace m = switch_model;
    adminq::Descriptor& desc = command.desc;
    std::vector<uint8_t>& data = command.data;
    uint16_t type = 0;
    uint16_t count = 0;
    if (!m::ResourceElement(desc, data, &type, &count)) {
        desc.retval = kRcInvalid;
        return;
    }
    // The set is created empty on the first request for a type, and it is the record of which ids
    // are taken.
    std::set<uint16_t>& taken = resources[type];
    if (taken.size() + count > m::kResourceLimit) {
        desc.retval = adminq::kRcNoSpace;
        return;
    }
    const auto first = first_resource_id.find(type);
    // Without a configured start, ids begin at (type + 1) * 16, which is 64 for type 0x03.
    // ResourceIdRange may then change both the start and the end.
    uint32_t id = first != first_resource_id.end() ? first->second : (uint32_t(type) + 1) * 16;
    uint32_t end = 0x10000;
    ResourceIdRange(type, first != first_resource_id.end(), &id, &end);  // recipes: below 64
    std::vector<uint16_t> given;
    // Collects the lowest free ids. They skip over taken ones, so the result need not be
    // consecutive.
    for (; id < end && given.size() < count; ++id) {
        if (taken.count(static_cast<uint16_t>(id)) == 0) given.push_back(static_cast<uint16_t>(id));
    }
    // Ids are only collected up to here; nothing is marked as taken, so a request that cannot be
    // met in full leaves the set as it was.
    if (given.size() < count) {
        desc.retval = adminq::kRcNoSpace;
        return;
    }
    for (size_t i = 0; i < given.size(); ++i) {
        taken.insert(given[i]);
        m::Put16(data, 4 + 2 * i, given[i]);
        // Types 0x03 and 0x04 are lists of VSIs. The empty entry made here is what SwitchRules
        // looks for before it sets or clears members.
        if (type == 0x03 || type == 0x04) vsi_lists[{type, given[i]}];
    }
    reply.data = data;
}

// Every id named must be allocated, else nothing is freed.
void HundredgigabitDevice::FreeResource(adminq::Command& command, adminq::Reply&) {
    namespace m = switch_model;
    adminq::Descriptor& desc = command.desc;
    const std::vector<uint8_t>& data = command.data;
    uint16_t type = 0;
    uint16_t count = 0;
    if (!m::ResourceElement(desc, data, &type, &count)) {
        desc.retval = kRcInvalid;
        return;
    }
    std::set<uint16_t>& taken = resources[type];
    // A separate pass checks all the ids first, because erasing during the check would leave the
    // earlier ones freed when a later one is unknown.
    for (uint16_t i = 0; i < count; ++i) {
        if (taken.count(m::Get16(data, 4 + 2u * i)) == 0) {
            desc.retval = adminq::kRcNoEntry;
            return;
        }
    }
    // Frees the id together with what hangs on it: its VSI list, its large action words, or its
    // recipe for type 0x05. Erasing a list key that does not exist does nothing, so other types
    // need no test there.
    for (uint16_t i = 0; i < count; ++i) {
        const uint16_t id = m::Get16(data, 4 + 2u * i);
        taken.erase(id);
        vsi_lists.erase({type, id});
        if (m::LargeActionWords(type) != 0) large_actions.erase(id);
        if (type == 0x05) recipes.erase(id);
    }
}

// Records {type, limit, in use, 0} of every resource type; their number in byte 16.
void HundredgigabitDevice::ResourceAllocation(adminq::Command& command, adminq::Reply& reply) {
    namespace m = switch_model;
    constexpr size_t kTypes = sizeof(m::kResourceTypes) / sizeof(m::kResourceTypes[0]);
    // Nine types of 8 bytes each make 72 bytes. A smaller buffer gets an error, not a shortened
    // table.
    if (command.desc.datalen < kTypes * 8) {
        command.desc.retval = kRcNoMemory;
        return;
    }
    reply.data.assign(kTypes * 8, 0);
    for (size_t i = 0; i < kTypes; ++i) {
        const uint16_t type = m::kResourceTypes[i];
        m::Put16(reply.data, 8 * i, type);
        m::Put16(reply.data, 8 * i + 2, static_cast<uint16_t>(m::kResourceLimit));
        m::Put16(reply.data, 8 * i + 4, static_cast<uint16_t>(resources[type].size()));
    }
    command.desc.SetWord(adminq::switch_resources::kEntryCount, static_cast<uint16_t>(kTypes));
}

// The allocated ids of the type in byte 16 from the descriptor in byte 18
// on, as many as the buffer holds; byte 18 answers the next (0: no more).
void HundredgigabitDevice::ResourceDescriptors(adminq::Command& command, adminq::Reply& reply) {
    namespace m = switch_model;
    adminq::Descriptor& desc = command.desc;
    const uint16_t type = desc.Word(adminq::switch_resources::kResourceType) & 0x7F;
    if (!m::KnownResource(type) || command.data.empty()) {
        desc.retval = kRcInvalid;
        return;
    }
    const std::set<uint16_t>& taken = resources[type];
    // The cursor is a position in the ascending set, not an id, so allocating or freeing between
    // two calls shifts what it points to.
    const size_t from = desc.Word(adminq::switch_resources::kNextDescriptor);
    const size_t room = command.data.size() / 2;
    // The reply is as long as the request buffer, and the unused end stays zero.
    reply.data.assign(command.data.size(), 0);
    size_t index = 0;
    size_t written = 0;
    for (uint16_t id : taken) {
        if (index++ < from) continue;
        if (written == room) break;
        m::Put16(reply.data, 2 * written++, id);
    }
    // With 10 ids and an 8-byte buffer, the first call returns 4 ids and answers 4, the second
    // answers 8, and the third returns the last 2 and answers 0.
    desc.SetWord(adminq::switch_resources::kNextDescriptor,
                 from + written < taken.size() ? static_cast<uint16_t>(from + written) : uint16_t(0));
}

// ---- VSIs ------------------------------------------------------------------------------

void HundredgigabitDevice::AnswerVsiCounts(adminq::Descriptor& desc) {
    // Every VSI command that succeeds ends here, so the counts describe the table after the
    // change. The free count stops at 0 if the capacity is set below the number in use, where the
    // subtraction would wrap.
    const size_t used = switch_vsis().size();
    desc.SetWord(adminq::vsi_by_number::kVsisAllocated, static_cast<uint16_t>(used));
    desc.SetWord(adminq::vsi_by_number::kVsisUnallocated,
                 static_cast<uint16_t>(used < vsi_capacity ? vsi_capacity - used : 0));
}

// Byte 16 names the VSI number (bit 15) or leaves it to the pool; byte 22
// the type flags; the buffer holds the 128-byte properties.
void HundredgigabitDevice::AddVsi(adminq::Command& command, adminq::Reply&) {
    namespace m = switch_model;
    adminq::Descriptor& desc = command.desc;
    auto& vsis = switch_vsis();
    // The length must be exactly 128 bytes, since the buffer is stored as it is and GetVsi returns
    // it unchanged.
    if (command.data.size() != m::kVsiInfoBytes) {
        desc.retval = kRcInvalid;
        return;
    }
    // The VSI that the function starts with counts against the capacity too.
    if (vsis.size() >= vsi_capacity) {
        desc.retval = adminq::kRcNoSpace;
        return;
    }
    const uint16_t asked = desc.Word(adminq::vsi_by_number::kVsiNumber);
    uint16_t number = 0;
    // A word of 0x8005 asks for number 5 and fails if that is taken. Without bit 15 the search
    // below takes the lowest free number, which is 0 while only the function's own VSI exists.
    if ((asked & m::kNumberValid) != 0) {
        number = asked & 0x3FF;
        if (vsis.count(number) != 0) {
            desc.retval = adminq::kRcExists;
            return;
        }
    } else {
        while (number < m::kVsiNumbers && vsis.count(number) != 0) ++number;
    }
    vsis[number] = {command.data, desc.Word(adminq::vsi_by_number::kFlags)};
    // The answer carries the bare number without bit 15, so a later command has to set that bit
    // again.
    desc.SetWord(adminq::vsi_by_number::kVsiNumber, number);
    AnswerVsiCounts(desc);
}

void HundredgigabitDevice::UpdateVsi(adminq::Command& command, adminq::Reply&) {
    namespace m = switch_model;
    adminq::Descriptor& desc = command.desc;
    const uint16_t asked = desc.Word(adminq::vsi_by_number::kVsiNumber);
    auto vsi = switch_vsis().find(asked & 0x3FF);
    if ((asked & m::kNumberValid) == 0 || command.data.size() != m::kVsiInfoBytes) {
        desc.retval = kRcInvalid;
        return;
    }
    if (vsi == switch_vsis().end()) {
        desc.retval = adminq::kRcNoEntry;
        return;
    }
    // Replaces all 128 bytes at once, without merging single sections. The flags given when the
    // VSI was added are kept.
    vsi->second.info = command.data;
    AnswerVsiCounts(desc);
}

void HundredgigabitDevice::GetVsi(adminq::Command& command, adminq::Reply& reply) {
    namespace m = switch_model;
    adminq::Descriptor& desc = command.desc;
    const uint16_t asked = desc.Word(adminq::vsi_by_number::kVsiNumber);
    auto vsi = switch_vsis().find(asked & 0x3FF);
    // Here the size of the offered buffer counts, not data sent along, and a larger one is
    // accepted.
    if ((asked & m::kNumberValid) == 0 || desc.datalen < m::kVsiInfoBytes) {
        desc.retval = kRcInvalid;
        return;
    }
    if (vsi == switch_vsis().end()) {
        desc.retval = adminq::kRcNoEntry;
        return;
    }
    reply.data = vsi->second.info;
    desc.SetWord(adminq::vsi_by_number::kVsiNumber, vsi->first);
    AnswerVsiCounts(desc);
}

// Byte 18 bit 0 keeps the number allocated: the VSI's properties go, its number stays taken.
void HundredgigabitDevice::FreeVsi(adminq::Command& command, adminq::Reply&) {
    namespace m = switch_model;
    adminq::Descriptor& desc = command.desc;
    const uint16_t asked = desc.Word(adminq::vsi_by_number::kVsiNumber);
    auto vsi = switch_vsis().find(asked & 0x3FF);
    if ((asked & m::kNumberValid) == 0) {
        desc.retval = kRcInvalid;
        return;
    }
    if (vsi == switch_vsis().end()) {
        desc.retval = adminq::kRcNoEntry;
        return;
    }
    // Keeping the number resets both properties and flags but leaves the entry in the table. It
    // still counts as allocated, and AddVsi will not give the number out again.
    if ((desc.Byte(adminq::vsi_by_number::kKeepAllocated) & 1) != 0) {
        vsi->second = {std::vector<uint8_t>(m::kVsiInfoBytes, 0), 0};
    } else {
        switch_vsis().erase(vsi);
    }
    AnswerVsiCounts(desc);
}

// ---- Mirror rules and storm control -------------------------------------------------------

// Byte 16: the rule (bit 7 set) or a new one; 18 type; 20 entry count; 22
// destination VSI. Types 1 and 2 carry their entries (VSI number, bit 15
// add) in the buffer, 6 and 7 none.
void HundredgigabitDevice::SetMirrorRule(adminq::Command& command, adminq::Reply&) {
    namespace m = switch_model;
    adminq::Descriptor& desc = command.desc;
    const uint16_t named = desc.Word(adminq::mirror_rule::kRuleId);
    const uint16_t type = desc.Word(adminq::mirror_rule::kRuleType);
    const uint16_t count = desc.Word(adminq::mirror_rule::kEntryCount);
    const uint16_t destination = desc.Word(adminq::mirror_rule::kDestinationVsi);
    const bool with_entries = type == 1 || type == 2;
    if (!with_entries && type != 6 && type != 7) {
        desc.retval = kRcInvalid;
        return;
    }
    // Types 1 and 2 need at least one entry and exactly two bytes for each, so 3 entries mean 6
    // bytes. Types 6 and 7 must have neither a count nor data.
    if (with_entries ? (count == 0 || command.data.size() != 2u * count) : (count != 0 || !command.data.empty())) {
        desc.retval = kRcInvalid;
        return;
    }
    if (switch_vsis().count(destination) == 0) {
        desc.retval = kRcInvalid;
        return;
    }
    // All entries are checked before a rule is touched, so a bad one cannot leave it half changed.
    // Entries that remove a VSI must name an existing VSI as well.
    for (uint16_t i = 0; i < count; ++i) {
        if (switch_vsis().count(m::Get16(command.data, 2u * i) & 0x7FF) == 0) {
            desc.retval = kRcInvalid;
            return;
        }
    }
    uint16_t id = 0;
    // Bit 7 says that the rule is named: 0x85 means rule 5, which must exist already. Otherwise
    // the lowest free id from 0 to 63 is used.
    if ((named & 0x80) != 0) {
        id = named & 0x3F;
        if (mirror_rules.count(id) == 0) {
            desc.retval = adminq::kRcNoEntry;
            return;
        }
    } else {
        while (id < m::kMirrorRules && mirror_rules.count(id) != 0) ++id;
        if (id == m::kMirrorRules) {
            desc.retval = adminq::kRcNoSpace;
            return;
        }
    }
    // For an existing rule, type and destination are overwritten, while the entries only edit the
    // set of VSIs it already holds. A new id starts with an empty set.
    MirrorRule& rule = mirror_rules[id];
    rule.type = type;
    rule.destination = destination;
    for (uint16_t i = 0; i < count; ++i) {
        const uint16_t entry = m::Get16(command.data, 2u * i);
        // An entry of 0x800A adds VSI 10 and 0x000A takes it out. Adding a member twice or
        // removing one that is not there is no error.
        if ((entry & 0x8000) != 0) {
            rule.vsis.insert(entry & 0x7FF);
        } else {
            rule.vsis.erase(entry & 0x7FF);
        }
    }
    // The id is answered without bit 7, which must be set to name the rule in a later command.
    desc.SetWord(adminq::mirror_rule::kRuleId, id);
}

void HundredgigabitDevice::DeleteMirrorRule(adminq::Command& command, adminq::Reply&) {
    namespace m = switch_model;
    adminq::Descriptor& desc = command.desc;
    const uint16_t named = desc.Word(adminq::mirror_rule::kRuleId);
    if ((named & 0x80) == 0) {
        desc.retval = kRcInvalid;
        return;
    }
    auto rule = mirror_rules.find(named & 0x3F);
    if (rule == mirror_rules.end()) {
        desc.retval = adminq::kRcNoEntry;
        return;
    }
    // Emptying the rule but keeping its entry reserves the id, so the search in SetMirrorRule
    // passes over it.
    if ((desc.Byte(adminq::mirror_rule::kKeepAllocated) & 1) != 0) {
        rule->second = {};
    } else {
        mirror_rules.erase(rule);
    }
}

void HundredgigabitDevice::WriteStormConfig(adminq::Command& command, adminq::Reply&) {
    namespace m = switch_model;
    adminq::Descriptor& desc = command.desc;
    const uint32_t broadcast = desc.Dword(adminq::storm_control::kBroadcastThreshold);
    const uint32_t multicast = desc.Dword(adminq::storm_control::kMulticastThreshold);
    // Both thresholds are tested before anything is stored, so a refused write keeps the old
    // settings.
    if (broadcast > m::kStormThresholdLimit || multicast > m::kStormThresholdLimit) {
        desc.retval = kRcInvalid;
        return;
    }
    // Stored as broadcast, multicast, control; ReadStormConfig depends on this order.
    storm_config = {broadcast, multicast, desc.Dword(adminq::storm_control::kControl)};
}

void HundredgigabitDevice::ReadStormConfig(adminq::Command& command, adminq::Reply&) {
    command.desc.SetDword(adminq::storm_control::kBroadcastThreshold, storm_config[0]);
    command.desc.SetDword(adminq::storm_control::kMulticastThreshold, storm_config[1]);
    command.desc.SetDword(adminq::storm_control::kControl, storm_config[2]);
}

// ---- Switch rules ----------------------------------------------------------------------------

// Byte 16: the number of records in the buffer. Lookup records are 16 bytes
// plus their header length (16 or 0); an add needs the header and answers
// the rule index in bytes 12-13; update and remove name the index. List
// records set or clear VSIs of an allocated list; a large action fills an
// allocated wide-table entry. The records are carried out on a copy of the
// tables that replaces them only when every record succeeded.
void HundredgigabitDevice::SwitchRules(adminq::Command& command, adminq::Reply& reply) {
    namespace m = switch_model;
    adminq::Descriptor& desc = command.desc;
    // Statuses and new rule indexes are written into this copy, which becomes the reply.
    std::vector<uint8_t> data = command.data;
    const uint16_t opcode = desc.opcode;
    const uint16_t records = desc.Word(adminq::switch_rule_commands::kRecordCount);
    if (records == 0 || data.empty()) {
        desc.retval = kRcInvalid;
        return;
    }
    // Only these three tables can change here. VSIs and allocated resource ids serve only for
    // checks, so they are used directly and not copied.
    auto rules = switch_rules;
    auto lists = vsi_lists;
    auto actions = large_actions;
    const auto& vsis = switch_vsis();
    size_t at = 0;
    uint16_t failure = 0;
    // Records run in order and each sees the effect of those before it. The first failure ends the
    // loop, so at most one record gets a status.
    for (uint16_t record = 0; record < records && failure == 0; ++record) {
        if (at + m::kHeadBytes > data.size()) {
            failure = kRcInvalid;
            break;
        }
        // `at` moves on to the next record before the status is written, so the start of this one
        // has to be remembered.
        const size_t start = at;
        const uint16_t type = m::Get16(data, at);
        // For a lookup record these words are the recipe and the source. For a large action or a
        // list they are the id and the number of items that follow.
        const uint16_t word4 = m::Get16(data, at + 4);
        const uint16_t word6 = m::Get16(data, at + 6);
        // ---- Advanced rules: lookup records with a packet (hundredgigabit_recipes.cpp) ----
        if ((type == m::kLookupRx || type == m::kLookupTx) &&
            AdvancedRuleRecord(opcode, command.data, &at, rules, data, &failure)) {
            if (failure != 0 && start + 4 <= data.size()) m::Put16(data, start + 2, failure);
            continue;
        }
        // ---- end of advanced rules ----
        if (type == m::kLookupRx || type == m::kLookupTx) {
            if (at + m::kLookupBytes > data.size()) {
                failure = kRcInvalid;
                break;
            }
            const uint16_t index = m::Get16(data, at + 12);
            const uint16_t header_length = m::Get16(data, at + 14);
            const bool with_header = header_length == m::kHeaderBytes;
            // A header is either absent or exactly 16 bytes, so the record takes 16 or 32 bytes
            // and has to lie wholly inside the buffer.
            if ((header_length != 0 && !with_header) || at + m::kLookupBytes + header_length > data.size()) {
                failure = kRcInvalid;
            } else if (opcode == adminq::opcode::kAddSwitchRules) {
                SwitchRule rule;
                rule.direction = type;
                rule.recipe = word4;
                rule.source = word6;
                rule.action = m::Get32(data, at + 8);
                if (with_header) std::memcpy(rule.header.data(), data.data() + at + m::kLookupBytes, m::kHeaderBytes);
                bool duplicate = false;
                // The action is left out of the comparison: the same match with another action
                // counts as a duplicate and has to go through an update. Since the copied table is
                // searched, two equal records in one command collide as well.
                for (const auto& held : rules) {
                    const SwitchRule& other = held.second;
                    duplicate = duplicate || (other.direction == rule.direction && other.recipe == rule.recipe &&
                                              other.source == rule.source && other.header == rule.header);
                }
                // The order of the tests decides the status: a malformed rule is reported before a
                // duplicate, and a duplicate before a full table.
                if (!with_header || !m::FixedRecipe(rule.recipe)) {
                    failure = kRcInvalid;
                } else if (duplicate) {
                    failure = adminq::kRcExists;
                } else if (rules.size() >= rule_capacity) {
                    failure = adminq::kRcNoSpace;
                } else {
                    // Takes the lowest free index from 0x21 on. Three adds to an empty table get
                    // 0x21, 0x22 and 0x23, because each sees the rules added before it in the
                    // copy.
                    uint16_t given = 0x21;
                    while (rules.count(given) != 0) ++given;
                    rules[given] = rule;
                    m::Put16(data, at + 12, given);
                }
            } else {
                auto held = rules.find(index);
                if (held == rules.end()) {
                    failure = adminq::kRcNoEntry;
                } else if (opcode == adminq::opcode::kUpdateSwitchRules) {
                    // An update changes the action and nothing else; the match fields in the
                    // record are ignored, since the index alone picks the rule.
                    held->second.action = m::Get32(data, at + 8);
                } else {
                    rules.erase(held);
                }
            }
            at += m::kLookupBytes + header_length;
        } else if (type == m::kLargeAction) {
            // The item count sets the record length: a large action of 2 words takes 8 + 2 * 4 =
            // 16 bytes.
            const size_t end = at + m::kHeadBytes + 4u * word6;
            unsigned room = 0;
            // The wide table that holds the id decides how many words fit. Id ranges of the three
            // types can overlap, and then the last match, the widest, counts.
            for (uint16_t wide : {m::kWideTable1, m::kWideTable2, m::kWideTable4}) {
                if (resources[wide].count(word4) != 0) room = m::LargeActionWords(wide);
            }
            // This command cannot remove a large action; its words go when FreeResource frees the
            // id.
            if (opcode == adminq::opcode::kRemoveSwitchRules || end > data.size() || word6 == 0) {
                failure = kRcInvalid;
            } else if (room == 0) {
                failure = adminq::kRcNoEntry;
            } else if (word6 > room) {
                failure = kRcInvalid;
            } else {
                // Add and update both replace the words completely. Without the clear, new words
                // would be appended to the old ones.
                std::vector<uint32_t>& words = actions[word4];
                words.clear();
                for (uint16_t i = 0; i < word6; ++i) words.push_back(m::Get32(data, at + m::kHeadBytes + 4u * i));
            }
            at = end;
        } else if (type >= m::kListSet && type <= m::kPruneClear) {
            const size_t end = at + m::kHeadBytes + 2u * word6;
            // Record types 3 and 4 address lists of resource type 0x03, and 5 and 6 those of 0x04.
            // The pair of type and id is the key under which AllocateResource created the list.
            const uint16_t list_type = type <= m::kListClear ? 0x03 : 0x04;
            const bool set = type == m::kListSet || type == m::kPruneSet;
            auto list = lists.find({list_type, word4});
            // Setting and clearing are chosen by the record type, so the remove opcode is refused
            // for lists. An empty record is refused too.
            if (opcode == adminq::opcode::kRemoveSwitchRules || end > data.size() || word6 == 0) {
                failure = kRcInvalid;
            } else if (list == lists.end()) {
                failure = adminq::kRcNoEntry;
            } else {
                for (uint16_t i = 0; i < word6 && failure == 0; ++i) {
                    const uint16_t vsi = m::Get16(data, at + m::kHeadBytes + 2u * i);
                    if (vsis.count(vsi) == 0) {
                        failure = kRcInvalid;
                    } else if (set) {
                        // Setting a VSI that is already in the list succeeds without effect, while
                        // clearing one that is not there fails the whole command.
                        list->second.insert(vsi);
                    } else if (list->second.erase(vsi) == 0) {
                        failure = adminq::kRcNoEntry;
                    }
                }
            }
            at = end;
        } else {
            failure = kRcInvalid;
        }
        // Puts the status in bytes 2 and 3 of the failing record. The breaks above for a record
        // cut short skip this, so then only the command's return value shows the error.
        if (failure != 0 && start + 4 <= data.size()) m::Put16(data, start + 2, failure);
    }
    // The reply still goes out, so that the host can find the failing record. Indexes already
    // written into earlier add records have no rule behind them, because the copied tables are
    // dropped.
    if (failure != 0) {
        desc.retval = failure;
        reply.data = data;
        return;
    }
    // Every record succeeded, so the three tables change together, and the reply carries the
    // indexes given to the added rules.
    switch_rules = std::move(rules);
    vsi_lists = std::move(lists);
    large_actions = std::move(actions);
    reply.data = std::move(data);
}

}  // namespace sim::hundredgigabit
