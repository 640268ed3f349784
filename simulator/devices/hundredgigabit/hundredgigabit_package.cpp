// The 100-gigabit firmware's package side: the change lock (resource 3),
// the global configuration lock (resource 4), download of a package's
// buffers (0x0C40), upload of its sections (0x0C41) and update buffers
// (0x0C42), with a pipeline that records every section it takes.
#include <algorithm>
#include <cstring>

#include "devices/hundredgigabit/hundredgigabit_device.h"

namespace sim::hundredgigabit {

namespace package_model {

// Takes a package from the driver buffer by buffer, records its sections and hands them back on
// request. PackageResource grants the locks the handlers test: DownloadPackage needs the global
// lock taken for writing, UploadSection the global lock in either mode, UpdatePackage the change
// lock. Each handler cuts its data out with BufferOf and has CheckBuffer parse it before any
// section is used. Downloaded buffers gather in `download_` and replace `package_buffers`, which
// UploadSection reads, only when the last one arrives.
constexpr uint16_t kChangeLock = 3;
constexpr uint16_t kGlobalLock = 4;
constexpr uint16_t kWriteAccess = 2;
constexpr uint16_t kGranted = 0;
constexpr uint16_t kHeld = 1;
constexpr uint16_t kNoWork = 2;
constexpr uint32_t kChangeHoldMs = 30000;
constexpr uint32_t kGlobalHoldMs = 60000;
constexpr uint32_t kBusyLeftMs = 20;  // what a busy answer says is left
constexpr uint32_t kRegister1 = 0x20F0FC;
constexpr uint32_t kRegister2 = 0x20F108;
constexpr size_t kBufferBytes = 4096;
constexpr uint32_t kBadHeader = 1;   // error information: the buffer header
constexpr uint32_t kBadSection = 2;  // a section entry

// Reads low byte first whatever the host's order; the caller must know that `at + 1` is inside the
// buffer.
uint16_t Le16(const std::vector<uint8_t>& bytes, size_t at) {
    return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}
uint32_t Le32(const std::vector<uint8_t>& bytes, size_t at) {
    return uint32_t(Le16(bytes, at)) | uint32_t(Le16(bytes, at + 2)) << 16;
}

// One eight-byte entry of the section table; the offset counts from the start of the buffer, not
// from the end of the table.
struct Section {
    uint32_t type;
    uint16_t offset;
    uint16_t size;
};

// The buffer's sections, or the refusal {error offset, information}.
struct Checked {
    // After a refusal this may still hold the entries before the bad one, so test `refused` first.
    std::vector<Section> sections;
    bool refused = false;
    uint32_t error_offset = 0;
    uint32_t error_info = 0;
};

// The buffer starts with a count word and an end word, and the eight-byte entries follow from byte
// 4. Checks run from the outside in, so each read is known to be inside the buffer.
Checked CheckBuffer(const std::vector<uint8_t>& buffer) {
    Checked checked;
    auto refuse = [&checked](uint32_t offset, uint32_t info) {
        checked.refused = true;
        checked.error_offset = offset;
        checked.error_info = info;
        return checked;
    };
    // 12 bytes are the header and one entry, the least a buffer can be.
    if (buffer.size() < 12 || buffer.size() > kBufferBytes) return refuse(2, kBadHeader);
    const uint32_t count = Le16(buffer, 0);
    const uint32_t end = Le16(buffer, 2);
    if (end != buffer.size()) return refuse(2, kBadHeader);
    // 511 entries end at 4 + 8 * 511 = 4092, still inside 4096 bytes; 512 would end at 4100.
    if (count == 0 || count > 511 || 4 + 8 * count > end) return refuse(0, kBadHeader);
    for (uint32_t i = 0; i < count; ++i) {
        const size_t at = 4 + 8 * i;
        const Section section{Le32(buffer, at), Le16(buffer, at + 4), Le16(buffer, at + 6)};
        // Data may not reach back into the table: with two entries it can start at 20 at the
        // earliest. Empty sections are refused, and the error offset is that of the entry, 12 for
        // the second one.
        if (section.offset < 4 + 8 * count || section.size == 0 || uint32_t(section.offset) + section.size > end) {
            return refuse(static_cast<uint32_t>(at), kBadSection);
        }
        checked.sections.push_back(section);
    }
    return checked;
}

// The command's buffer as the firmware read it (none without one).
std::vector<uint8_t> BufferOf(const adminq::Command& command) {
    // An empty result needs no special case in the handlers, as CheckBuffer refuses anything under
    // 12 bytes.
    if ((command.desc.flags & adminq::kFlagBuffer) == 0) return {};
    // Takes the shorter of the two lengths, so a stated length beyond the data cannot read past
    // its end.
    return std::vector<uint8_t>(command.data.begin(), command.data.begin() + std::min<size_t>(command.data.size(),
                                                                                         command.desc.datalen));
}

// The refusal replaces any answer data with eight bytes: the offset, then the information.
void WriteRefusal(adminq::Reply& reply, uint32_t error_offset, uint32_t error_info) {
    reply.data.assign(8, 0);
    std::memcpy(reply.data.data(), &error_offset, 4);
    std::memcpy(reply.data.data() + 4, &error_info, 4);
}

}  // namespace package_model

bool HundredgigabitDevice::PackageRegister(uint32_t offset) {
    return offset == package_model::kRegister1 || offset == package_model::kRegister2;
}

bool HundredgigabitDevice::PackageRegisterWrite(uint32_t offset, uint32_t value) {
    if (!PackageRegister(offset)) return false;
    package_register_writes.emplace_back(offset, value);
    return true;
}

// Resources 3 and 4; false for any other resource. The global lock answers
// in its global-status field (the return value stays 0); the change lock
// as a resource does, busy with the time left.
bool HundredgigabitDevice::PackageResource(adminq::Descriptor& desc, bool release) {
    using namespace package_model;
    const uint16_t id = desc.Word(adminq::resource::kResourceId);
    if (id != kChangeLock && id != kGlobalLock) return false;
    // Releasing a lock that is not held changes nothing and still counts as handled.
    if (release) {
        if (id == kChangeLock) change_lock_held = false;
        else global_lock_held = false;
        return true;
    }
    if (id == kChangeLock) {
        // Scripted busy answers come first and are used up one per request: with 2 set and the
        // lock free, the third request gets it.
        if (change_lock_busy_answers > 0 || change_lock_held) {
            if (change_lock_busy_answers > 0) --change_lock_busy_answers;
            desc.retval = kRcBusy;
            desc.SetDword(adminq::resource::kTimeout, kBusyLeftMs);
            return true;
        }
        change_lock_held = true;
        desc.SetDword(adminq::resource::kTimeout, kChangeHoldMs);
        return true;
    }
    const bool write = desc.Word(adminq::resource::kAccessType) == kWriteAccess;
    if (global_lock_busy_answers > 0 || global_lock_held) {
        if (global_lock_busy_answers > 0) --global_lock_busy_answers;
        desc.SetWord(adminq::resource::kGlobalStatus, kHeld);
        desc.SetDword(adminq::resource::kTimeout, kBusyLeftMs);
        return true;
    }
    // Once a package is loaded, a write request is told there is nothing to do and does not get
    // the lock. A read request still gets it, which a read-back needs.
    if (write && package_loaded) {
        desc.SetWord(adminq::resource::kGlobalStatus, kNoWork);
        return true;
    }
    global_lock_held = true;
    // Kept for DownloadPackage, which refuses a holder that asked for anything but write access.
    global_lock_write = write;
    upload_cursor_.clear();  // a read-back starts from each type's first section
    desc.SetWord(adminq::resource::kGlobalStatus, kGranted);
    desc.SetDword(adminq::resource::kTimeout, kGlobalHoldMs);
    return true;
}

// A scripted refusal for this buffer of the sequence: answered, and the
// sequence abandoned.
bool HundredgigabitDevice::RefusePackageBuffer(uint16_t opcode, adminq::Command& command, adminq::Reply& reply) {
    // The index is the number of buffers already taken in this sequence, so 0 means the first one.
    const unsigned index =
        opcode == adminq::opcode::kDownloadPackage ? static_cast<unsigned>(download_.size()) : update_buffers_;
    if (!package_refusal || package_refusal->opcode != opcode || package_refusal->buffer != index) return false;
    command.desc.retval = package_refusal->retval;
    package_model::WriteRefusal(reply, package_refusal->error_offset, package_refusal->error_info);
    // Cleared once used, so the same buffer goes through when the driver tries again.
    package_refusal.reset();
    if (opcode == adminq::opcode::kDownloadPackage) download_.clear();
    else update_buffers_ = 0;
    return true;
}

void HundredgigabitDevice::DownloadPackage(adminq::Command& command, adminq::Reply& reply) {
    if (!global_lock_held || !global_lock_write) {
        command.desc.retval = kRcNotPermitted;
        return;
    }
    // Comes before the buffer check, so a scripted refusal is given even for a malformed buffer.
    if (RefusePackageBuffer(adminq::opcode::kDownloadPackage, command, reply)) return;
    std::vector<uint8_t> buffer = package_model::BufferOf(command);
    const package_model::Checked checked = package_model::CheckBuffer(buffer);
    if (checked.refused) {
        command.desc.retval = kRcInvalid;
        package_model::WriteRefusal(reply, checked.error_offset, checked.error_info);
        // One bad buffer drops those gathered before it, and the next download starts a new
        // package. The package already in `package_buffers` stays.
        download_.clear();
        return;
    }
    // Must be tested before this buffer is added below, as an empty list is what marks the first
    // buffer.
    if (download_.empty()) {  // a new package: the profile tables start empty
        pipeline_blocks = {};
        pipeline_fill_.clear();
    }
    for (const package_model::Section& section : checked.sections) {
        pipeline.push_back({adminq::opcode::kDownloadPackage, section.type,
                            std::vector<uint8_t>(buffer.begin() + section.offset,
                                                 buffer.begin() + section.offset + section.size)});
        PipelineTake(adminq::opcode::kDownloadPackage, section.type, pipeline.back().data);
    }
    // Moved only after the loop, which still copies the sections out of it.
    download_.push_back(std::move(buffer));
    // Bit 0 marks the last buffer; until it comes, UploadSection does not see the new package.
    if ((command.desc.Byte(adminq::package::kFlags) & 1) != 0) {
        package_buffers = std::move(download_);
        // A moved-from vector need not be empty, and the next download relies on an empty list to
        // see a new package.
        download_.clear();
        package_loaded = true;
    }
}

// Each section asked for is filled from the running package's next section
// of its type: a read-back that goes through the buffers in order gets each
// section as it was downloaded.
void HundredgigabitDevice::UploadSection(adminq::Command& command, adminq::Reply& reply) {
    if (!global_lock_held) {
        command.desc.retval = kRcNotPermitted;
        return;
    }
    // The request is itself a package buffer: its entries name the types wanted and the room for
    // each, and the data is filled in place.
    std::vector<uint8_t> buffer = package_model::BufferOf(command);
    const package_model::Checked checked = package_model::CheckBuffer(buffer);
    if (checked.refused || !package_loaded) {
        command.desc.retval = kRcInvalid;
        return;
    }
    for (const package_model::Section& section : checked.sections) {
        // A type not asked for before starts at 0. The count lasts across commands until the
        // global lock is next granted.
        size_t& served = upload_cursor_[section.type];
        const std::vector<uint8_t>* found = nullptr;
        size_t seen = 0;
        for (const std::vector<uint8_t>& held : package_buffers) {
            for (const package_model::Section& kept : package_model::CheckBuffer(held).sections) {
                if (kept.type != section.type) continue;
                // `seen` counts sections of this type across all buffers: with `served` at 2, two
                // matches are passed over and the third is copied.
                if (seen++ == served) {
                    found = &held;
                    // Copies the smaller size: a longer request keeps its own bytes after the
                    // data, a shorter one gets only the start of the section.
                    std::memcpy(buffer.data() + section.offset, held.data() + kept.offset,
                                std::min(section.size, kept.size));
                    break;
                }
            }
            // The break above leaves only the loop over one buffer's sections; this one ends the
            // search.
            if (found != nullptr) break;
        }
        // Asking for more sections of a type than the package has fails the whole command, with no
        // data in the answer.
        if (found == nullptr) {
            command.desc.retval = kRcInvalid;
            return;
        }
        ++served;
    }
    reply.data = std::move(buffer);
}

void HundredgigabitDevice::UpdatePackage(adminq::Command& command, adminq::Reply& reply) {
    if (!change_lock_held) {
        command.desc.retval = kRcNotPermitted;
        return;
    }
    if (RefusePackageBuffer(adminq::opcode::kUpdatePackage, command, reply)) return;
    // Stands before the parsing, so a refusal here keeps the buffer's sections out of the record.
    if (PipelineRefusesUpdate(command)) return;
    const std::vector<uint8_t> buffer = package_model::BufferOf(command);
    const package_model::Checked checked = package_model::CheckBuffer(buffer);
    if (checked.refused) {
        command.desc.retval = kRcInvalid;
        package_model::WriteRefusal(reply, checked.error_offset, checked.error_info);
        update_buffers_ = 0;
        return;
    }
    // Updates are recorded like downloads, but this loop does not add them to `package_buffers`,
    // the source for uploads.
    for (const package_model::Section& section : checked.sections) {
        pipeline.push_back({adminq::opcode::kUpdatePackage, section.type,
                            std::vector<uint8_t>(buffer.begin() + section.offset,
                                                 buffer.begin() + section.offset + section.size)});
        PipelineTake(adminq::opcode::kUpdatePackage, section.type, pipeline.back().data);
    }
    // Bit 0 ends the sequence and sets the count back to 0, so a scripted refusal counts the next
    // sequence from its first buffer.
    update_buffers_ = (command.desc.Byte(adminq::package::kFlags) & 1) != 0 ? 0 : update_buffers_ + 1;
}

}  // namespace sim::hundredgigabit
