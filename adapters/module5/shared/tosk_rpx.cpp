// RPX profile packages: lookup, validation, apply, roll-back and the
// profile-list record.
//
// The package comes from a file: its segment and section offsets, sizes and
// command lengths are checked against the length the caller gives before a
// byte past them is read or anything is sent, and its fields are read by
// byte offset, whatever the image's alignment.
#include "tosk_rpx.h"

#include <cstddef>
#include <cstring>

#include "tosk_adminq.h"
#include "tosk_osdep.h"
#include "tosk_prototype.h"

namespace {

// The messages go out with the shared code's other messages.
constexpr uint32_t kRpxDebug = 0;
// This fills the upper half of a device table entry's first word, so the table is compared by
// vendor and device together.
constexpr uint32_t kRpxVendor = 0x8086;
// The package header is two 32-bit words, and the table of segment offsets starts right behind
// them at byte 8.
constexpr uint32_t kRpxPackageHeaderBytes = 8;
constexpr uint32_t kRpxSegmentHeaderBytes = sizeof(tosk_segment_header);
constexpr uint32_t kRpxProfileFixedBytes = sizeof(tosk_profile_segment);
constexpr uint32_t kRpxDeviceEntryBytes = 8;
constexpr uint32_t kRpxSectionHeaderBytes = sizeof(tosk_profile_section_header);
constexpr uint32_t kRpxCommandBytes = sizeof(tosk_profile_aq_command);
constexpr uint32_t kRpxSectionTypeAt = 4;  // in a section header
constexpr uint32_t kRpxSectionSizeAt = 12;
constexpr uint32_t kRpxCommandLengthAt = 20;  // in a command record
// The segment header takes 4 + 4 + 4 + 32 = 44 bytes, so the profile's own version starts at 44
// and its name at 48.
constexpr uint32_t kRpxProfileVersionAt = 44;
constexpr uint32_t kRpxProfileNameAt = 48;
// A command with more data than this needs the large-buffer flag; exactly 512 bytes does not.
constexpr uint16_t kRpxLargeBuffer = 512;
// The length is handed to the send routine as 16 bits, so a longer section would be cut by the
// cast.
constexpr uint32_t kRpxMaxSendBytes = 0xFFFF;

// Opcodes a parser profile never needs and that could rewrite the NVM or
// any register: a command section carrying one is refused.
constexpr uint16_t kRpxForbiddenOpcodes[] = {tosk_aqc_opc_nvm_erase, tosk_aqc_opc_nvm_update,
                                             tosk_aqc_opc_debug_write_reg};

// Copying the bytes avoids an unaligned access, since package offsets may be odd. They are taken
// in host order, so the little-endian fields read correctly on a little-endian host.
uint32_t RpxRead32(const uint8_t* at) {
    uint32_t value;
    std::memcpy(&value, at, sizeof(value));
    return value;
}

uint16_t RpxRead16(const uint8_t* at) {
    uint16_t value;
    std::memcpy(&value, at, sizeof(value));
    return value;
}

// Whether `length` bytes from `offset` lie inside `size` bytes.
bool RpxInside(uint64_t offset, uint64_t length, uint64_t size) { return offset <= size && length <= size - offset; }

// A profile segment whose layout was checked against its buffer: the
// device table, the section table and every section with its data lie
// inside the segment, and the segment inside the caller's buffer.
struct RpxProfile {
    // Points into the caller's image and is not owned; it is writable because tosk_write_profile
    // marks sections through it.
    uint8_t* base = nullptr;
    uint32_t device_count = 0;
    uint32_t section_count = 0;
    uint32_t section_table = 0;  // offset of the first section offset

    // These accessors check nothing themselves: the index must be below section_count and
    // RpxLayout must have accepted the segment.
    uint32_t SectionAt(uint32_t index) const { return RpxRead32(base + section_table + 4 * index); }
    uint8_t* Section(uint32_t index) const { return base + SectionAt(index); }
    uint32_t Type(uint32_t index) const { return RpxRead32(Section(index) + kRpxSectionTypeAt); }
    uint32_t Size(uint32_t index) const { return RpxRead32(Section(index) + kRpxSectionSizeAt); }
};

// Walks the variable parts from front to back, reading each count only once its own bytes are
// known to be inside. With one device and two skipped words, the skip count is at 84 + 8 = 92, the
// section count at 92 + 4 + 8 = 104 and the section offsets start at 108. A false return can leave
// *profile partly filled, so callers must not use it then.
bool RpxLayout(void* segment, uint32_t profile_size, RpxProfile* profile) {
    if (segment == nullptr || profile_size < kRpxProfileFixedBytes) return false;
    uint8_t* base = static_cast<uint8_t*>(segment);
    const uint32_t size = RpxRead32(base + offsetof(tosk_segment_header, size));
    // From here the segment's own size is the limit, not profile_size, so bytes that follow the
    // segment in the buffer never count as part of it.
    if (RpxRead32(base) != TOSK_SEGMENT_TYPE_PROFILE || size < kRpxProfileFixedBytes || size > profile_size) {
        return false;
    }
    const uint32_t devices = RpxRead32(base + offsetof(tosk_profile_segment, device_count));
    // The sum is done in 64 bits because the count is untrusted: 0x20000000 devices times 8 would
    // wrap to 0 in 32 bits and look like an empty table.
    const uint64_t skipped_at = kRpxProfileFixedBytes + uint64_t(devices) * kRpxDeviceEntryBytes;
    if (!RpxInside(skipped_at, 4, size)) return false;
    const uint64_t count_at = skipped_at + 4 + uint64_t(RpxRead32(base + skipped_at)) * 4;
    if (!RpxInside(count_at, 4, size)) return false;
    const uint32_t sections = RpxRead32(base + count_at);
    if (!RpxInside(count_at + 4, uint64_t(sections) * 4, size)) return false;
    profile->base = base;
    profile->device_count = devices;
    profile->section_count = sections;
    // The cast loses nothing, since the check above placed this offset within the 32-bit size.
    profile->section_table = static_cast<uint32_t>(count_at + 4);
    for (uint32_t i = 0; i < sections; ++i) {
        const uint32_t at = profile->SectionAt(i);
        // The header has to be inside before Size and Type may read from it.
        if (!RpxInside(at, kRpxSectionHeaderBytes, size)) return false;
        const uint32_t data = profile->Size(i);
        if (!RpxInside(uint64_t(at) + kRpxSectionHeaderBytes, data, size)) return false;
        const uint32_t type = profile->Type(i);
        if (type == TOSK_SECTION_COMMAND || type == TOSK_SECTION_COMMAND_RUN) {
            // This minimum also keeps the subtraction below from wrapping. With 30 data bytes, the
            // 22-byte record leaves room for a data length of at most 8.
            if (data < kRpxCommandBytes) return false;
            const uint8_t* record = profile->Section(i) + kRpxSectionHeaderBytes;
            if (RpxRead16(record + kRpxCommandLengthAt) > data - kRpxCommandBytes) return false;
        }
    }
    return true;
}

bool RpxForbidden(uint16_t opcode) {
    for (uint16_t forbidden : kRpxForbiddenOpcodes) {
        if (opcode == forbidden) return true;
    }
    return false;
}

// An empty device table places no restriction and matches every device. Otherwise only the first
// word of each 8-byte entry is compared.
bool RpxListsDevice(const RpxProfile& profile, uint16_t device_id) {
    if (profile.device_count == 0) return true;
    // For device id 0x1234 this gives 0x80861234.
    const uint32_t wanted = kRpxVendor << 16 | device_id;
    for (uint32_t i = 0; i < profile.device_count; ++i) {
        if (RpxRead32(profile.base + kRpxProfileFixedBytes + i * kRpxDeviceEntryBytes) == wanted) return true;
    }
    return false;
}

// Sends one data section, header and data, with 0x0270.
int32_t RpxWriteSection(tosk_hw* hw, const RpxProfile& profile, uint32_t index, uint32_t track_id) {
    // Widened so that a size near 4 GB cannot wrap past the limit. The largest data part accepted
    // is 65519 bytes, which with the 16-byte header makes 65535.
    const uint64_t bytes = uint64_t(profile.Size(index)) + kRpxSectionHeaderBytes;
    if (bytes > kRpxMaxSendBytes) return TOSK_ERR_INVALID_SIZE;
    uint32_t error_offset = 0;
    uint32_t error_info = 0;
    const int32_t status = tosk_aq_write_profile(hw, profile.Section(index), static_cast<uint16_t>(bytes), track_id,
                                                 &error_offset, &error_info, nullptr);
    if (status != TOSK_SUCCESS) {
        tosk_debug_print(hw, kRpxDebug, "Failed to write profile: section %d, offset %d, info %d\n",
                         static_cast<int>(index), static_cast<int>(error_offset), static_cast<int>(error_info));
    }
    return status;
}

// Runs every check before anything is sent and hands the checked layout back through `profile`, so
// apply and roll-back need not parse again. The track id and direction failures share one status
// value; only the debug message tells them apart.
int32_t RpxValidate(tosk_hw* hw, void* segment, uint32_t profile_size, uint32_t track_id, bool rollback,
                    RpxProfile* profile) {
    if (track_id == TOSK_INVALID_TRACK_ID) {
        tosk_debug_print(hw, kRpxDebug, "Invalid track_id\n");
        return TOSK_ERR_FIRMWARE_TOO_OLD;
    }
    if (!RpxLayout(segment, profile_size, profile)) {
        tosk_debug_print(hw, kRpxDebug, "Profile reaches past its package\n");
        return TOSK_ERR_PARAM;
    }
    if (!RpxListsDevice(*profile, hw->device_id)) {
        tosk_debug_print(hw, kRpxDebug, "Device doesn't support RPX\n");
        return TOSK_ERR_DEVICE_NOT_SUPPORTED;
    }
    // Section types outside the ones tested here pass, and apply and roll-back skip them.
    for (uint32_t i = 0; i < profile->section_count; ++i) {
        const uint32_t type = profile->Type(i);
        const bool applying = type == TOSK_SECTION_WRITE || type == TOSK_SECTION_COMMAND;
        if (rollback && (applying || type == TOSK_SECTION_COMMAND_RUN)) {
            tosk_debug_print(hw, kRpxDebug, "Not a roll-back package\n");
            return TOSK_ERR_FIRMWARE_TOO_OLD;
        }
        // A section already marked as run shows that the image was at least partly applied, so it
        // is refused here, and above for roll-back too.
        if (!rollback && (type == TOSK_SECTION_ROLLBACK_WRITE || type == TOSK_SECTION_COMMAND_RUN)) {
            tosk_debug_print(hw, kRpxDebug, "Not an original package\n");
            return TOSK_ERR_FIRMWARE_TOO_OLD;
        }
    }
    // Opcodes are checked for the whole table up front; finding a refused one during apply would
    // leave the earlier sections already written. In the roll-back direction no command section
    // gets this far.
    for (uint32_t i = 0; i < profile->section_count; ++i) {
        if (profile->Type(i) != TOSK_SECTION_COMMAND) continue;
        const uint16_t opcode = RpxRead16(profile->Section(i) + kRpxSectionHeaderBytes);
        if (RpxForbidden(opcode)) {
            tosk_debug_print(hw, kRpxDebug, "Command not allowed in a profile: section %d, opcode 0x%04X\n",
                             static_cast<int>(i), static_cast<unsigned>(opcode));
            return TOSK_ERR_PARAM;
        }
    }
    return TOSK_SUCCESS;
}

}  // namespace

extern "C" {

// Checks segments as it walks, so a malformed one ahead of the match fails the lookup, while those
// behind the match are not looked at. The result points into the caller's package, and
// *segment_size is left untouched when nothing is returned.
tosk_segment_header* tosk_find_segment_in_package(uint32_t segment_type, tosk_package_header* package,
                                                  uint32_t package_size, uint32_t* segment_size) {
    if (package == nullptr || package_size < kRpxPackageHeaderBytes) return nullptr;
    uint8_t* base = reinterpret_cast<uint8_t*>(package);
    const uint32_t count = RpxRead32(base + offsetof(tosk_package_header, segment_count));
    if (!RpxInside(kRpxPackageHeaderBytes, uint64_t(count) * 4, package_size)) return nullptr;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = RpxRead32(base + kRpxPackageHeaderBytes + 4 * i);
        if (!RpxInside(at, kRpxSegmentHeaderBytes, package_size)) return nullptr;
        uint8_t* segment = base + at;
        const uint32_t size = RpxRead32(segment + offsetof(tosk_segment_header, size));
        // A segment's size counts its own 44-byte header, so a smaller value is malformed.
        if (size < kRpxSegmentHeaderBytes || !RpxInside(at, size, package_size)) return nullptr;
        if (RpxRead32(segment) != segment_type) continue;
        if (segment_size != nullptr) *segment_size = size;
        return reinterpret_cast<tosk_segment_header*>(segment);
    }
    return nullptr;
}

// The whole layout must be valid even if the wanted section comes first. Device and direction are
// not checked, and the result points into the caller's image.
tosk_profile_section_header* tosk_find_section_in_profile(uint32_t section_type, tosk_profile_segment* profile,
                                                          uint32_t profile_size) {
    RpxProfile layout;
    if (!RpxLayout(profile, profile_size, &layout)) return nullptr;
    for (uint32_t i = 0; i < layout.section_count; ++i) {
        if (layout.Type(i) == section_type) return reinterpret_cast<tosk_profile_section_header*>(layout.Section(i));
    }
    return nullptr;
}

// Sends nothing and leaves the image unchanged, so it can be called ahead of an apply or
// roll-back, which repeat the same checks.
int32_t tosk_validate_profile(tosk_hw* hw, tosk_profile_segment* profile, uint32_t profile_size, uint32_t track_id,
                              bool rollback) {
    RpxProfile layout;
    return RpxValidate(hw, profile, profile_size, track_id, rollback, &layout);
}

// Stops at the first failing section without undoing the earlier ones. If a command had already
// run by then, its mark makes a second call with this image fail validation.
int32_t tosk_write_profile(tosk_hw* hw, tosk_profile_segment* profile, uint32_t profile_size, uint32_t track_id) {
    RpxProfile layout;
    const int32_t valid = RpxValidate(hw, profile, profile_size, track_id, false, &layout);
    if (valid != TOSK_SUCCESS) return valid;
    for (uint32_t i = 0; i < layout.section_count; ++i) {
        const uint32_t type = layout.Type(i);
        if (type == TOSK_SECTION_COMMAND) {
            uint8_t* section = layout.Section(i);
            auto* record = reinterpret_cast<tosk_profile_aq_command*>(section + kRpxSectionHeaderBytes);
            const int32_t status = tosk_aq_exec_profile_command(hw, record);
            if (status != TOSK_SUCCESS) {
                tosk_debug_print(hw, kRpxDebug, "Failed to execute aq: section %d, opcode %u\n",
                                 static_cast<int>(i),
                                 static_cast<unsigned>(RpxRead16(section + kRpxSectionHeaderBytes)));
                return status;
            }
            const uint32_t run = TOSK_SECTION_COMMAND_RUN;
            // Only the type field changes, and only after success, so a failed command keeps its
            // original type. Write sections get no mark.
            std::memcpy(section + kRpxSectionTypeAt, &run, sizeof(run));
        } else if (type == TOSK_SECTION_WRITE) {
            const int32_t status = RpxWriteSection(hw, layout, i, track_id);
            if (status != TOSK_SUCCESS) return status;
        }
    }
    return TOSK_SUCCESS;
}

int32_t tosk_rollback_profile(tosk_hw* hw, tosk_profile_segment* profile, uint32_t profile_size,
                              uint32_t track_id) {
    RpxProfile layout;
    const int32_t valid = RpxValidate(hw, profile, profile_size, track_id, true, &layout);
    if (valid != TOSK_SUCCESS) return valid;
    // The decrement inside the test lets the unsigned index reach 0: three sections are visited as
    // 2, 1, 0, and an empty table not at all.
    for (uint32_t i = layout.section_count; i-- > 0;) {
        if (layout.Type(i) != TOSK_SECTION_ROLLBACK_WRITE) continue;
        const int32_t status = RpxWriteSection(hw, layout, i, track_id);
        if (status != TOSK_SUCCESS) return status;
    }
    return TOSK_SUCCESS;
}

// Checks the layout but neither the device nor the track id. `work` must hold 64 bytes, which
// cannot be checked here.
int32_t tosk_add_profile_info_to_list(tosk_hw* hw, tosk_profile_segment* profile, uint32_t profile_size,
                                      uint8_t* work, uint32_t track_id) {
    RpxProfile layout;
    if (work == nullptr || !RpxLayout(profile, profile_size, &layout)) return TOSK_ERR_PARAM;
    tosk_profile_info info;
    std::memset(&info, 0, sizeof(info));
    info.section.table_size = 1;
    info.section.data_end = TOSK_PROFILE_INFO_SIZE;
    info.section.type = TOSK_SECTION_PROFILE_INFO;
    // The data follow the 16-byte section header, which leaves 64 - 16 = 48 bytes for the size
    // below.
    info.section.offset = kRpxSectionHeaderBytes;
    info.section.size = TOSK_PROFILE_INFO_SIZE - kRpxSectionHeaderBytes;
    info.track_id = track_id;
    // Version and name come from the profile's own fields, not from the similar ones in the
    // segment header.
    std::memcpy(info.version, layout.base + kRpxProfileVersionAt, sizeof(info.version));
    info.operation = TOSK_PROFILE_INFO_ADD;
    std::memcpy(info.name, layout.base + kRpxProfileNameAt, sizeof(info.name));
    std::memcpy(work, &info, sizeof(info));
    return tosk_aq_write_profile(hw, work, TOSK_PROFILE_INFO_SIZE, track_id, nullptr, nullptr, nullptr);
}

// Trusts the record: the caller must have made sure that data_length bytes follow it and that the
// opcode is acceptable, as RpxValidate does for tosk_write_profile.
int32_t tosk_aq_exec_profile_command(tosk_hw* hw, tosk_profile_aq_command* command) {
    if (command == nullptr) return TOSK_ERR_PARAM;
    uint8_t* record = reinterpret_cast<uint8_t*>(command);
    const uint16_t opcode = RpxRead16(record + offsetof(tosk_profile_aq_command, opcode));
    const uint16_t length = RpxRead16(record + offsetof(tosk_profile_aq_command, data_length));
    tosk_aq_desc desc;
    tosk_aq_fill_direct_desc(&desc, opcode);
    // Or-ing keeps the flags set by the fill routine; the record can add flags but not clear them.
    desc.flags |= RpxRead16(record + offsetof(tosk_profile_aq_command, flags));
    // The parameter area is the second half of the 32-byte descriptor, bytes 16 to 31.
    uint8_t* params = reinterpret_cast<uint8_t*>(&desc) + 16;
    std::memcpy(params, record + offsetof(tosk_profile_aq_command, params), 16);
    int32_t status;
    if (length != 0) {
        desc.flags |= TOSK_AQ_FLAG_BUF | TOSK_AQ_FLAG_RD;
        if (length > kRpxLargeBuffer) desc.flags |= TOSK_AQ_FLAG_LB;
        desc.datalen = length;
        status = tosk_osdep_asq_send_command(hw, &desc, record + kRpxCommandBytes, length, nullptr);
    } else {
        status = tosk_osdep_asq_send_command(hw, &desc, nullptr, 0, nullptr);
    }
    if (status != TOSK_SUCCESS) {
        tosk_debug_print(hw, kRpxDebug, "unable to exec RPX AQ opcode %u, error %d\n",
                         static_cast<unsigned>(opcode), static_cast<int>(status));
        return status;
    }
    // The firmware replies in the parameter bytes, so the caller's record now holds the reply
    // instead of the original parameters. After a failure the record stays as it was.
    std::memcpy(record + offsetof(tosk_profile_aq_command, params), params, 16);
    return TOSK_SUCCESS;
}

}  // extern "C"
