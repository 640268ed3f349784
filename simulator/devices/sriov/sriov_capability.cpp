// The SR-IOV capability of a physical function (see sriov_capability.h).
#include "devices/sriov/sriov_capability.h"

#include <algorithm>

namespace sim::sriov {

namespace {

// Offsets inside the capability.
constexpr unsigned SRIOV_HEADER = 0x00;
constexpr unsigned SRIOV_CONTROL = 0x08;
constexpr unsigned SRIOV_TOTAL_VFS = 0x0C;  // InitialVFs 15:0, TotalVFs 31:16
constexpr unsigned SRIOV_NUM_VFS = 0x10;
// First VF offset in bits 15:0, VF stride in bits 31:16.
constexpr unsigned SRIOV_OFFSET_STRIDE = 0x14;
constexpr unsigned SRIOV_VF_DEVICE_ID = 0x18;  // bits 31:16
constexpr unsigned SRIOV_SUPPORTED_PAGE_SIZES = 0x1C;
// Bit n selects pages of 4096 << n bytes.
constexpr unsigned SRIOV_SYSTEM_PAGE_SIZE = 0x20;
constexpr unsigned SRIOV_VF_BAR0 = 0x24;
constexpr unsigned SRIOV_VF_BARS = 6;

constexpr uint16_t kSriovCapabilityId = 0x0010;
constexpr uint16_t kSriovVfEnable = 0x0001;
constexpr uint16_t kSriovVfMemorySpaceEnable = 0x0008;
constexpr uint32_t kSriovSupportedPageSizes = 0x553;  // 4K, 8K, 64K, 256K, 1M, 4M
constexpr uint64_t kSriovBasePage = 4096;
constexpr unsigned kSriovRegisterBar = 0;
constexpr unsigned kSriovMsixBar = 3;

}  // namespace

// Lays out the read-only and starting values, then puts its own handler in front of the function's
// configuration writes. That handler holds `this`, so the object must outlive any configuration
// write to the function, and the function must outlive the object.
SriovCapability::SriovCapability(PciFunction& function, const SriovLayout& layout, std::vector<VfWindow> windows)
    : function_(function), layout_(layout), windows_(std::move(windows)) {
    // One table per VF. Neither this vector nor windows_ changes size afterwards, which keeps the
    // element pointers taken in Decode valid.
    msix_.resize(windows_.size());
    const uint32_t count = total();
    function_.express = true;
    // The ID fills the low half and version 1 starts at bit 16; the next-capability bits stay 0.
    PutConfig32(SRIOV_HEADER, kSriovCapabilityId | 1u << 16);
    // InitialVFs and TotalVFs are the same: 8 windows give 0x00080008.
    PutConfig32(SRIOV_TOTAL_VFS, count | count << 16);
    PutConfig32(SRIOV_OFFSET_STRIDE, layout_.first_vf_offset | uint32_t(layout_.vf_stride) << 16);
    PutConfig32(SRIOV_VF_DEVICE_ID, uint32_t(layout_.vf_device_id) << 16);
    PutConfig32(SRIOV_SUPPORTED_PAGE_SIZES, kSriovSupportedPageSizes);
    PutConfig32(SRIOV_SYSTEM_PAGE_SIZE, 1);

    // The earlier handler is copied before it is replaced, so writes that start outside the
    // capability still reach it.
    auto config_write = function_.config_write;
    function_.config_write = [this, config_write](unsigned offset, unsigned width, uint32_t value) {
        if (offset >= kCapability && offset < kCapability + kLength) return WriteCapability(offset, width, value);
        return config_write ? config_write(offset, width, value) : false;
    };
}

uint32_t SriovCapability::Config32(unsigned offset) const {
    const uint8_t* at = function_.config + kCapability + offset;
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

// Stores the value without regard to WritableBits, which is how the constructor sets fields that
// software cannot change.
void SriovCapability::PutConfig32(unsigned offset, uint32_t value) {
    uint8_t* at = function_.config + kCapability + offset;
    for (unsigned i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint16_t SriovCapability::Control() const { return static_cast<uint16_t>(Config32(SRIOV_CONTROL)); }
uint16_t SriovCapability::NumVfs() const { return static_cast<uint16_t>(Config32(SRIOV_NUM_VFS)); }
// The index wraps at six, so no index reads past the VF BARs.
uint32_t SriovCapability::VfBar(unsigned index) const { return Config32(SRIOV_VF_BAR0 + 4 * (index % SRIOV_VF_BARS)); }

// The bits software can change in each dword of the capability.
uint32_t SriovCapability::WritableBits(unsigned offset) const {
    // The upper halves of both dwords keep their value whatever is written.
    if (offset == SRIOV_CONTROL || offset == SRIOV_NUM_VFS) return 0x0000FFFFu;
    if (offset == SRIOV_SYSTEM_PAGE_SIZE) return 0xFFFFFFFFu;
    if (offset >= SRIOV_VF_BAR0 && offset < SRIOV_VF_BAR0 + 4 * SRIOV_VF_BARS) {
        // With a 0x4000 window the writable mask is 0xFFFFC000, so writing all ones to an
        // implemented BAR reads back its size mask. This needs a window that is a power of two.
        const unsigned bar = (offset - SRIOV_VF_BAR0) / 4;
        // Implemented BARs decode a window per VF; the others read 0.
        return bar == kSriovRegisterBar || bar == kSriovMsixBar ? ~uint32_t(layout_.window - 1) : 0;
    }
    return 0;
}

// A VF's share of a VF BAR is its window rounded up to the system page size
// (the lowest bit set in the System Page Size register).
uint64_t SriovCapability::Stride() const {
    const uint32_t pages = Config32(SRIOV_SYSTEM_PAGE_SIZE);
    // Zero is handled apart because __builtin_ctz is undefined for it. A register of 0x10 gives 64
    // KB pages, which then outweigh a 16 KB window; a register of 1 gives 4 KB, and the window
    // decides.
    const uint64_t page = pages == 0 ? kSriovBasePage : kSriovBasePage << __builtin_ctz(pages);
    return std::max(page, layout_.window);
}

// Writes land in the writable bits of each dword they touch; the decoded
// windows follow the new state.
bool SriovCapability::WriteCapability(unsigned offset, unsigned width, uint32_t value) {
    // Goes dword by dword, dropping bytes past the capability's end. A four-byte write at 0x16A
    // puts two bytes into dword 0x08 and two into 0x0C, each under its own writable mask.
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
    // Runs once, after the last dword, so the windows are built from the complete new state.
    Decode();
    return true;
}

// Rebuilds the function's decoded ranges from the registers. The whole list is cleared, so a range
// put there by anything else is lost at the next write to the capability.
void SriovCapability::Decode() {
    function_.decoded_ranges.clear();
    NoteMemoryDecodersChanged();
    decoded_ = 0;
    const uint16_t control = Control();
    // Both enable bits are needed; without them the list stays empty and Enabled() answers 0.
    if ((control & kSriovVfEnable) == 0 || (control & kSriovVfMemorySpaceEnable) == 0) return;
    // Software may write any NumVFs; the clamp keeps the indexing of windows_ and msix_ in bounds.
    decoded_ = std::min<unsigned>(NumVfs(), total());
    const uint64_t stride = Stride();
    // The low four bits of a memory BAR are not address bits. A base of 0 counts as not yet set
    // and gets no windows.
    const uint64_t registers = VfBar(kSriovRegisterBar) & ~0xFu;
    const uint64_t msix = VfBar(kSriovMsixBar) & ~0xFu;
    for (unsigned n = 0; n < decoded_; ++n) {
        const VfWindow* vf = &windows_[n];
        if (registers != 0) {
            // VF n starts n strides above the base: with 0xE0000000 and a 0x4000 stride, VF 3 is
            // at 0xE000C000. Only the window itself is decoded, so a larger page size leaves gaps
            // between VFs.
            function_.decoded_ranges.push_back(
                {registers + n * stride, layout_.window,
                 [vf](uint64_t offset, unsigned width) -> uint64_t {
                     return vf->read(static_cast<uint32_t>(offset), width);
                 },
                 [vf](uint64_t offset, unsigned width, uint64_t value) {
                     vf->write(static_cast<uint32_t>(offset), width, static_cast<uint32_t>(value));
                 }});
        }
        if (msix != 0) {
            // The table lives outside the ranges, so its contents survive a rebuild and turning
            // the VFs off and on.
            std::map<uint32_t, uint32_t>* table = &msix_[n];
            function_.decoded_ranges.push_back(
                {msix + n * stride, layout_.window,
                 [table](uint64_t offset, unsigned) -> uint64_t {
                     auto it = table->find(static_cast<uint32_t>(offset & ~3u));
                     return it != table->end() ? it->second : 0;
                 },
                 [table](uint64_t offset, unsigned width, uint64_t value) {
                     // Only four-byte writes are kept; other widths are dropped, and a dword never
                     // written reads 0.
                     if (width == 4) (*table)[static_cast<uint32_t>(offset & ~3u)] = static_cast<uint32_t>(value);
                 }});
        }
    }
}

}  // namespace sim::sriov
