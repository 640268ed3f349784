// The SR-IOV capability of a gigabit physical function and the windows of
// its virtual functions (see gigabit_sriov.h).
#include "devices/gigabit/gigabit_sriov.h"

#include <algorithm>

#include "devices/gigabit/gigabit_device.h"
#include "sim_machine.h"

namespace sim::gigabit {

namespace {

// Offsets inside the capability.
constexpr unsigned HEADER = 0x00;
constexpr unsigned CONTROL = 0x08;
constexpr unsigned TOTAL_VFS = 0x0C;  // InitialVFs 15:0, TotalVFs 31:16
constexpr unsigned NUM_VFS = 0x10;
constexpr unsigned OFFSET_STRIDE = 0x14;
constexpr unsigned VF_DEVICE_ID = 0x18;  // bits 31:16
constexpr unsigned SUPPORTED_PAGE_SIZES = 0x1C;
constexpr unsigned SYSTEM_PAGE_SIZE = 0x20;
constexpr unsigned VF_BAR0 = 0x24;
constexpr unsigned VF_BARS = 6;

constexpr uint16_t kSriovCapabilityId = 0x0010;
constexpr uint16_t kVfEnable = 0x0001;
constexpr uint16_t kVfMemorySpaceEnable = 0x0008;
constexpr uint32_t kSupportedPageSizes = 0x553;  // 4K, 8K, 64K, 256K, 1M, 4M
constexpr uint64_t kBasePage = 4096;
constexpr unsigned kRegisterBar = 0;
constexpr unsigned kMsixBar = 3;

// The PF registers of the virtual functions.
constexpr uint32_t VFRE = 0x0C8C;
constexpr uint32_t VFTE = 0x0C90;
constexpr uint32_t VF_INDIRECT_ADDRESS = 0x5B88;
constexpr uint32_t VF_INDIRECT_DATA = 0x5B8C;
constexpr uint32_t kIndirectEnable = 0x80000000u;
constexpr unsigned kIndirectVfShift = 16;
constexpr uint32_t kIndirectOffsetMask = 0x3FFF;

// The bits software can change in each dword of the capability.
uint32_t WritableBits(unsigned offset) {
    if (offset == CONTROL || offset == NUM_VFS) return 0x0000FFFFu;
    if (offset == SYSTEM_PAGE_SIZE) return 0xFFFFFFFFu;
    if (offset >= VF_BAR0 && offset < VF_BAR0 + 4 * VF_BARS) {
        const unsigned bar = (offset - VF_BAR0) / 4;
        // Implemented BARs decode 16 KB per VF; the others read 0.
        return bar == kRegisterBar || bar == kMsixBar ? ~uint32_t(GigabitSriov::kVfWindow - 1) : 0;
    }
    return 0;
}

}  // namespace

GigabitSriov::GigabitSriov(Machine& machine, PciFunction& function, GigabitDevice& pf, unsigned total)
    : function_(function) {
    total = std::clamp(total, 1u, GigabitDevice::kVfMailboxes);
    for (unsigned n = 0; n < total; ++n) vfs_.push_back(std::make_unique<GigabitVfDevice>(machine, &pf, n));
    msix_.resize(total);
    function_.express = true;
    PutConfig32(HEADER, kSriovCapabilityId | 1u << 16);
    PutConfig32(TOTAL_VFS, total | total << 16);
    PutConfig32(OFFSET_STRIDE, kFirstVfOffset | uint32_t(kVfStride) << 16);
    PutConfig32(VF_DEVICE_ID, uint32_t(kVfDeviceId) << 16);
    PutConfig32(SUPPORTED_PAGE_SIZES, kSupportedPageSizes);
    PutConfig32(SYSTEM_PAGE_SIZE, 1);

    auto config_write = function_.config_write;
    function_.config_write = [this, config_write](unsigned offset, unsigned width, uint32_t value) {
        if (offset >= kCapability && offset < kCapability + kLength) return WriteCapability(offset, width, value);
        return config_write ? config_write(offset, width, value) : false;
    };
    PciBar& registers = function_.bars[0];
    auto read = registers.read;
    auto write = registers.write;
    registers.read = [this, read](uint64_t offset, unsigned width) -> uint64_t {
        uint32_t value = 0;
        if (width == 4 && ReadPfRegister(static_cast<uint32_t>(offset), &value)) return value;
        return read ? read(offset, width) : 0;
    };
    registers.write = [this, write](uint64_t offset, unsigned width, uint64_t value) {
        if (width == 4 && WritePfRegister(static_cast<uint32_t>(offset), static_cast<uint32_t>(value))) return;
        if (write) write(offset, width, value);
    };
}

uint32_t GigabitSriov::Config32(unsigned offset) const {
    const uint8_t* at = function_.config + kCapability + offset;
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

void GigabitSriov::PutConfig32(unsigned offset, uint32_t value) {
    uint8_t* at = function_.config + kCapability + offset;
    for (unsigned i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint16_t GigabitSriov::Control() const { return static_cast<uint16_t>(Config32(CONTROL)); }
uint16_t GigabitSriov::NumVfs() const { return static_cast<uint16_t>(Config32(NUM_VFS)); }
uint32_t GigabitSriov::VfBar(unsigned index) const { return Config32(VF_BAR0 + 4 * (index % VF_BARS)); }

// A VF's share of a VF BAR is 16 KB rounded up to the system page size (the
// lowest bit set in the System Page Size register).
uint64_t GigabitSriov::Stride() const {
    const uint32_t pages = Config32(SYSTEM_PAGE_SIZE);
    const uint64_t page = pages == 0 ? kBasePage : kBasePage << __builtin_ctz(pages);
    return std::max(page, kVfWindow);
}

// Writes land in the writable bits of each dword they touch; the decoded
// windows follow the new state.
bool GigabitSriov::WriteCapability(unsigned offset, unsigned width, uint32_t value) {
    for (unsigned i = 0; i < width && offset + i < kCapability + kLength;) {
        const unsigned dword = (offset + i - kCapability) / 4 * 4;
        uint32_t merged = Config32(dword);
        while (i < width && (offset + i - kCapability) / 4 * 4 == dword) {
            const unsigned shift = 8 * ((offset + i) % 4);
            merged = (merged & ~(0xFFu << shift)) | (((value >> (8 * i)) & 0xFFu) << shift);
            ++i;
        }
        const uint32_t writable = WritableBits(dword);
        PutConfig32(dword, (Config32(dword) & ~writable) | (merged & writable));
    }
    Decode();
    return true;
}

void GigabitSriov::Decode() {
    function_.decoded_ranges.clear();
    decoded_ = 0;
    const uint16_t control = Control();
    if ((control & kVfEnable) == 0 || (control & kVfMemorySpaceEnable) == 0) return;
    decoded_ = std::min<unsigned>(NumVfs(), total());
    const uint64_t stride = Stride();
    const uint64_t registers = VfBar(kRegisterBar) & ~0xFu;
    const uint64_t msix = VfBar(kMsixBar) & ~0xFu;
    for (unsigned n = 0; n < decoded_; ++n) {
        GigabitVfDevice* vf = vfs_[n].get();
        if (registers != 0) {
            function_.decoded_ranges.push_back(
                {registers + n * stride, kVfWindow,
                 [vf](uint64_t offset, unsigned width) -> uint64_t {
                     return vf->Read(static_cast<uint32_t>(offset), width);
                 },
                 [vf](uint64_t offset, unsigned width, uint64_t value) {
                     vf->Write(static_cast<uint32_t>(offset), width, static_cast<uint32_t>(value));
                 }});
        }
        if (msix != 0) {
            std::map<uint32_t, uint32_t>* table = &msix_[n];
            function_.decoded_ranges.push_back(
                {msix + n * stride, kVfWindow,
                 [table](uint64_t offset, unsigned) -> uint64_t {
                     auto it = table->find(static_cast<uint32_t>(offset & ~3u));
                     return it != table->end() ? it->second : 0;
                 },
                 [table](uint64_t offset, unsigned width, uint64_t value) {
                     if (width == 4) (*table)[static_cast<uint32_t>(offset & ~3u)] = static_cast<uint32_t>(value);
                 }});
        }
    }
}

// The VF the indirect window names; none while the window is off or names
// a VF the capability does not have.
GigabitVfDevice* GigabitSriov::IndirectVf() {
    const unsigned number = indirect_address_ >> kIndirectVfShift & 0x7F;
    if ((indirect_address_ & kIndirectEnable) == 0 || number >= total()) return nullptr;
    return vfs_[number].get();
}

bool GigabitSriov::ReadPfRegister(uint32_t offset, uint32_t* value) {
    switch (offset) {
    case VFRE: *value = receive_enables; return true;
    case VFTE: *value = transmit_enables; return true;
    case VF_INDIRECT_ADDRESS: *value = indirect_address_; return true;
    case VF_INDIRECT_DATA:
        *value = IndirectVf() != nullptr ? IndirectVf()->Read(indirect_address_ & kIndirectOffsetMask, 4) : 0;
        return true;
    default: return false;
    }
}

bool GigabitSriov::WritePfRegister(uint32_t offset, uint32_t value) {
    switch (offset) {
    case VFRE: receive_enables = value; return true;
    case VFTE: transmit_enables = value; return true;
    case VF_INDIRECT_ADDRESS: indirect_address_ = value; return true;
    case VF_INDIRECT_DATA:
        if (IndirectVf() != nullptr) IndirectVf()->Write(indirect_address_ & kIndirectOffsetMask, 4, value);
        return true;
    default: return false;
    }
}

}  // namespace sim::gigabit
