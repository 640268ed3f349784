// Rate-limit profiles, the per-VSI counters and the firmware-state and
// DCBX-status registers.
#include "devices/hundredgigabit/hundredgigabit_bw.h"

#include <cstring>

#include "devices/hundredgigabit/hundredgigabit_device.h"

namespace sim::hundredgigabit {
namespace {

constexpr uint32_t kBwDcbxStatus = 0x83020;  // the LLDP agent's DCBX status, bits 0-2
// One 32-bit counter per VSI, 768 in a row: VSI 5 is at 0x295818 and the last one at 0x296400.
constexpr uint32_t kBwVsiCounterBase = 0x295804;
constexpr uint32_t kBwVsiCounters = 768;

// Copying the bytes avoids an unaligned access. There is no bounds check, so the caller must make
// sure that at + 2 lies within the data.
uint16_t BwLoad16(const std::vector<uint8_t>& data, size_t at) {
    uint16_t value = 0;
    std::memcpy(&value, data.data() + at, sizeof(value));
    return value;
}
void BwStore16(std::vector<uint8_t>& data, size_t at, uint16_t value) { std::memcpy(data.data() + at, &value, 2); }

// Levels count from 1, so level 1 is layers[0]. A level out of range, an unknown type and a layer
// without profiles of that type all give 0, which Execute refuses as invalid.
uint16_t BwCapacity(const SchedulerConfig& config, uint8_t level, uint8_t type) {
    if (level == 0 || level > config.layers.size()) return 0;
    const SchedLayer& layer = config.layers[level - 1u];
    // The profile types: committed rate, excess rate, shared rate limit.
    constexpr uint8_t kCirProfile = 0;
    constexpr uint8_t kEirProfile = 1;
    constexpr uint8_t kSrlProfile = 2;
    switch (type) {
    case kCirProfile: return layer.cir_profiles;
    case kEirProfile: return layer.eir_profiles;
    case kSrlProfile: return layer.srl_profiles;
    default: return 0;
    }
}

}  // namespace

// Add, query and remove share one pass over the records. It works on copies of the table and the
// next id, which are stored only after the last record, so an error at any record leaves the
// profiles as they were and hands out no id.
void RateProfiles::Execute(const SchedulerConfig& config, adminq::Command& command, adminq::Reply& reply) {
    adminq::Descriptor& desc = command.desc;
    const uint16_t count = desc.Word(adminq::scheduler::kCount);
    const size_t bytes = size_t(count) * kRateProfileBytes;
    // Each record takes 12 bytes, so a count of 3 needs 36. A count of 0 passes and changes
    // nothing.
    if ((desc.flags & adminq::kFlagBuffer) == 0 || command.data.size() < bytes) {
        desc.retval = kRcInvalid;
        return;
    }
    std::map<uint16_t, RateProfile> table = profiles_;
    uint16_t next = next_id_;
    // The answer begins as a copy of the request, and each command overwrites only the fields it
    // has to report.
    std::vector<uint8_t> answer(command.data.begin(), command.data.begin() + static_cast<long>(bytes));
    for (size_t at = 0; at < bytes; at += kRateProfileBytes) {
        RateProfile p;
        p.level = answer[at];
        p.type = answer[at + 1] & 0x3;
        const uint16_t id = BwLoad16(answer, at + 2);
        p.max_burst = BwLoad16(answer, at + 4);
        p.multiplier = BwLoad16(answer, at + 6);
        p.wake_up = BwLoad16(answer, at + 8);
        p.encode = BwLoad16(answer, at + 10);
        const uint16_t capacity = BwCapacity(config, p.level, p.type);
        if (capacity == 0) {
            desc.retval = kRcInvalid;
            return;
        }
        auto found = table.find(id);
        // An id alone is not enough: a query or remove must also give the level and type under
        // which the profile was added.
        const bool named = found != table.end() && found->second.level == p.level && found->second.type == p.type;
        switch (desc.opcode) {
        case adminq::opcode::kAddRateLimitProfiles: {
            size_t used = 0;
            // The count runs over the working copy, so records added earlier in the same command
            // use up capacity too. With room for one more, a command adding two of the same kind
            // fails as a whole.
            for (const auto& entry : table) used += entry.second.level == p.level && entry.second.type == p.type;
            // A full table is reported ahead of a zero multiplier when both apply.
            if (used >= capacity || p.multiplier == 0) {
                desc.retval = used >= capacity ? adminq::kRcNoSpace : kRcInvalid;
                return;
            }
            table[next] = p;
            // The new id goes back in the record's id field. From a fresh table, two adds get 0x31
            // and 0x32; removing a profile does not step the number back.
            BwStore16(answer, at + 2, next++);
            break;
        }
        case adminq::opcode::kQueryRateLimitProfiles:
            if (!named) {
                desc.retval = kRcInvalid;
                return;
            }
            BwStore16(answer, at + 4, found->second.max_burst);
            BwStore16(answer, at + 6, found->second.multiplier);
            BwStore16(answer, at + 8, found->second.wake_up);
            BwStore16(answer, at + 10, found->second.encode);
            break;
        // Every opcode other than add and query removes. The entry leaves the working copy at
        // once, so naming the same id twice in one command fails on the second record.
        default:
            if (!named) {
                desc.retval = kRcInvalid;
                return;
            }
            table.erase(found);
            break;
        }
    }
    profiles_ = std::move(table);
    next_id_ = next;
    reply.data = std::move(answer);
    desc.SetWord(adminq::scheduler::kProcessed, count);
}

void HundredgigabitDevice::RateProfileCommand(adminq::Command& command, adminq::Reply& reply) {
    rate_profiles.Execute(scheduler.config, command, reply);
}

// An empty result means that the offset belongs to none of these registers. A VSI without an entry
// reads as 0.
std::optional<uint32_t> HundredgigabitDevice::BwRegisterRead(uint32_t offset) {
    if (offset == kBwDcbxStatus) return lldp.dcbx_status & 0x7u;
    if (offset >= kBwVsiCounterBase && offset < kBwVsiCounterBase + 4 * kBwVsiCounters && offset % 4 == 0) {
        auto found = vsi_counters.find(static_cast<uint16_t>((offset - kBwVsiCounterBase) / 4));
        return found != vsi_counters.end() ? found->second : 0;
    }
    return std::nullopt;
}

// The DCBX status is read-only; a VSI counter is cleared by any write.
// The firmware state (0xB6134) is a plain register, which the recovery
// tests set.
bool HundredgigabitDevice::BwRegisterWrite(uint32_t offset, uint32_t value) {
    (void)value;
    // True means the offset was recognised, even though this write has no effect.
    if (offset == kBwDcbxStatus) return true;
    if (offset >= kBwVsiCounterBase && offset < kBwVsiCounterBase + 4 * kBwVsiCounters && offset % 4 == 0) {
        // Clearing drops the entry, which BwRegisterRead then shows as 0.
        vsi_counters.erase(static_cast<uint16_t>((offset - kBwVsiCounterBase) / 4));
        return true;
    }
    return false;
}

}  // namespace sim::hundredgigabit
