// The 40-gigabit firmware's parser profiles: profile sections written with
// 0x0270 and the profile list read with 0x0271.
#include <algorithm>
#include <cstdint>

#include "devices/fortygigabit/fortygigabit_device.h"

namespace sim::fortygigabit {

using adminq::Command;
using adminq::Descriptor;
using adminq::Reply;

namespace profile_fields {
// The section header at the start of the buffer.
constexpr uint32_t kHeaderBytes = 16;
constexpr uint32_t kTableSizeAt = 0;
constexpr uint32_t kDataEndAt = 2;
constexpr uint32_t kTypeAt = 4;
constexpr uint32_t kTargetAt = 8;
constexpr uint32_t kSizeAt = 12;
// Section types the parser takes.
constexpr uint32_t kProfileInfo = 0x0010;
constexpr uint32_t kWrite = 0x0800;
constexpr uint32_t kRollbackWrite = 0x1800;
// The profile-information record (type 0x10) after its header.
constexpr uint32_t kInfoBytes = 64;
constexpr uint32_t kInfoTrackAt = 16;
constexpr uint32_t kInfoVersionAt = 20;
constexpr uint32_t kInfoOperationAt = 24;
constexpr uint32_t kInfoReservedAt = 25;
constexpr uint32_t kInfoNameAt = 32;
constexpr uint8_t kAdd = 1;
// A profile-list entry: track id, version, 8 reserved bytes, name; the
// list starts with the entry count.
constexpr size_t kListEntryBytes = 48;
constexpr size_t kListEntryNameAt = 16;
constexpr uint16_t kLargeBufferBytes = 512;
// Error information the firmware answers with a refused section.
constexpr uint32_t kErrorBuffer = 1;     // no buffer to the firmware, or its length is wrong
constexpr uint32_t kErrorSize = 2;       // the header's size disagrees with the buffer
constexpr uint32_t kErrorType = 3;       // a section type the parser does not take
constexpr uint32_t kErrorRecord = 4;     // a field of the profile-information record
constexpr uint32_t kErrorDuplicate = 5;  // the track is already in the list
constexpr uint32_t kErrorParser = 6;     // parser memory refused the data

uint32_t Le32(const std::vector<uint8_t>& bytes, size_t at) {
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}
uint16_t Le16(const std::vector<uint8_t>& bytes, size_t at) {
    return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}
void Refuse(Descriptor& desc, uint32_t offset, uint32_t info) {
    desc.retval = kRcInvalid;
    desc.SetDword(adminq::profile_section::kErrorOffset, offset);
    desc.SetDword(adminq::profile_section::kErrorInfo, info);
}
bool BufferFits(const Command& command) {
    const Descriptor& desc = command.desc;
    if ((desc.flags & adminq::kFlagBuffer) == 0 || command.data.size() != desc.datalen) return false;
    return desc.datalen <= kLargeBufferBytes || (desc.flags & adminq::kFlagLargeBuffer) != 0;
}
}  // namespace profile_fields

void FortygigabitDevice::WriteProfileSection(Command& command, Reply&) {
    namespace f = profile_fields;
    Descriptor& desc = command.desc;
    const std::vector<uint8_t>& data = command.data;
    const uint32_t track_id = desc.Dword(adminq::profile_section::kTrackId);
    if (!f::BufferFits(command) || (desc.flags & adminq::kFlagToFirmware) == 0 || data.size() < f::kHeaderBytes) {
        f::Refuse(desc, 0, f::kErrorBuffer);
        return;
    }
    if (uint64_t(f::Le32(data, f::kSizeAt)) + f::kHeaderBytes != data.size()) {
        f::Refuse(desc, f::kSizeAt, f::kErrorSize);
        return;
    }
    const uint32_t type = f::Le32(data, f::kTypeAt);
    const uint32_t target = f::Le32(data, f::kTargetAt);
    if (type == f::kWrite || type == f::kRollbackWrite) {
        if (refused_parser_offsets.count(target) != 0) {
            f::Refuse(desc, f::kHeaderBytes, f::kErrorParser);
            return;
        }
        profile_sections.push_back({track_id, type, target, {data.begin() + f::kHeaderBytes, data.end()}});
    } else if (type == f::kProfileInfo) {
        // The record's header is fixed, and it names the track it came with.
        const std::pair<uint32_t, uint32_t> fields[] = {
            {f::kTableSizeAt, 1}, {f::kDataEndAt, f::kInfoBytes}, {f::kTargetAt, f::kHeaderBytes}};
        if (data.size() != f::kInfoBytes) {
            f::Refuse(desc, f::kSizeAt, f::kErrorSize);
            return;
        }
        for (const auto& [at, expected] : fields) {
            const uint32_t value = at == f::kTargetAt ? f::Le32(data, at) : f::Le16(data, at);
            if (value != expected) {
                f::Refuse(desc, at, f::kErrorRecord);
                return;
            }
        }
        if (f::Le32(data, f::kInfoTrackAt) != track_id) {
            f::Refuse(desc, f::kInfoTrackAt, f::kErrorRecord);
            return;
        }
        if (data[f::kInfoOperationAt] != f::kAdd) {
            f::Refuse(desc, f::kInfoOperationAt, f::kErrorRecord);
            return;
        }
        for (uint32_t at = f::kInfoReservedAt; at < f::kInfoNameAt; ++at) {
            if (data[at] != 0) {
                f::Refuse(desc, at, f::kErrorRecord);
                return;
            }
        }
        for (const Profile& profile : profiles) {
            if (profile.track_id == track_id) {
                f::Refuse(desc, f::kInfoTrackAt, f::kErrorDuplicate);
                return;
            }
        }
        Profile profile{track_id, {}, {}};
        std::copy_n(data.begin() + f::kInfoVersionAt, profile.version.size(), profile.version.begin());
        std::copy_n(data.begin() + f::kInfoNameAt, profile.name.size(), profile.name.begin());
        profiles.push_back(profile);
    } else {
        f::Refuse(desc, f::kTypeAt, f::kErrorType);
        return;
    }
    desc.SetDword(adminq::profile_section::kErrorOffset, 0);
    desc.SetDword(adminq::profile_section::kErrorInfo, 0);
}

void FortygigabitDevice::GetProfileList(Command& command, Reply& reply) {
    namespace f = profile_fields;
    Descriptor& desc = command.desc;
    if (!f::BufferFits(command) || (desc.flags & adminq::kFlagToFirmware) != 0 ||
        desc.Byte(adminq::get_profile_list::kFlags) != 0) {
        desc.retval = kRcInvalid;
        return;
    }
    const size_t needed = 4 + profiles.size() * f::kListEntryBytes;
    if (desc.datalen < needed) {
        desc.retval = kRcNoMemory;
        reply.datalen = static_cast<uint16_t>(needed);
        return;
    }
    reply.data.assign(needed, 0);
    const auto put32 = [&reply](size_t at, uint32_t value) {
        for (unsigned i = 0; i < 4; ++i) reply.data[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    put32(0, static_cast<uint32_t>(profiles.size()));
    for (size_t i = 0; i < profiles.size(); ++i) {
        const size_t at = 4 + i * f::kListEntryBytes;
        put32(at, profiles[i].track_id);
        std::copy(profiles[i].version.begin(), profiles[i].version.end(), reply.data.begin() + at + 4);
        std::copy(profiles[i].name.begin(), profiles[i].name.end(), reply.data.begin() + at + f::kListEntryNameAt);
    }
    reply.datalen = static_cast<uint16_t>(needed);
}

}  // namespace sim::fortygigabit
