// The physical address space: mappings, DMA memory and the kernel-side
// view (sim_physical.h).
#include "sim_physical.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "sim_machine.h"
#include "sim_pci.h"

namespace sim {

namespace {

// The unit for heap blocks, DMA addresses and kernel addresses. KernelUnmap masks with kPage - 1,
// so it has to stay a power of two.
constexpr uint64_t kPage = 4096;

// With a unit of 4096, 5000 becomes (5000 + 4095) / 4096 * 4096 = 8192, while 4096 and 0 stay as
// they are. The unit must not be 0.
uint64_t RoundUp(uint64_t value, uint64_t unit) { return (value + unit - 1) / unit * unit; }

// Assembles the value byte by byte, so neither host byte order nor alignment matters: bytes 34 12
// with width 2 give 0x1234. Width is at most 8, since a larger one would shift past 64 bits.
uint64_t LoadLittle(const uint8_t* bytes, unsigned width) {
    uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) value |= uint64_t(bytes[i]) << (8 * i);
    return value;
}

void StoreLittle(uint8_t* bytes, unsigned width, uint64_t value) {
    for (unsigned i = 0; i < width; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Reads that nothing answers return this: 0xFF for width 1, 0xFFFF for width 2. Width 8 is handled
// apart because shifting a 64-bit value by 64 is undefined.
uint64_t AllOnes(unsigned width) { return width >= 8 ? ~0ull : (1ull << (8 * width)) - 1; }

// Whole pages from the heap, zeroed as a fresh mapping is (freed with free).
void* ZeroedPages(size_t length) {
    // aligned_alloc wants a size that is a multiple of the alignment, hence the rounding before
    // the call.
    const size_t rounded = RoundUp(length, kPage);
    void* memory = std::aligned_alloc(kPage, rounded);
    if (memory != nullptr) std::memset(memory, 0, rounded);
    return memory;
}

}  // namespace

PhysicalSpace::PhysicalSpace(Machine& machine) : machine_(machine) {}

PhysicalSpace::~PhysicalSpace() {
    // A DMA mapping releases nothing here, as its bytes belong to a buffer; the loop below then
    // frees each buffer's memory once.
    for (auto& [address, mapping] : mappings_) Release(address, mapping);
    for (DmaBuffer& buffer : buffers_) std::free(buffer.host);
}

// Every DMA access of a model comes through here, and a loopback run holds
// thousands of buffers: they stay in physical-address order (addresses are
// handed out upward and a free keeps the order), so the only buffer that can
// hold an address is the last one starting at or below it.
PhysicalSpace::DmaBuffer* PhysicalSpace::BufferAt(uint64_t physical, size_t length) {
    auto after = std::upper_bound(buffers_.begin(), buffers_.end(), physical,
                                  [](uint64_t address, const DmaBuffer& buffer) { return address < buffer.physical; });
    if (after == buffers_.begin()) return nullptr;
    DmaBuffer& buffer = *(after - 1);
    // Written with subtractions so that a huge length cannot wrap the sum. For a buffer at 0x1000
    // of size 0x100, address 0x10F0 passes with length 0x10 and fails with 0x11: the whole range
    // must lie in this one buffer.
    if (physical - buffer.physical < buffer.size && length <= buffer.size - (physical - buffer.physical)) return &buffer;
    return nullptr;
}

// Picks one of three backings, in this order: a faulting window for device addresses, a pointer
// into an existing DMA buffer, or a heap copy of the firmware bytes. The choice is recorded in
// mappings_ under the returned address, which is how Unmap knows what to undo.
void* PhysicalSpace::Map(uint64_t physical, size_t length, int protection, int* error) {
    if (length == 0) {
        *error = EINVAL;
        return nullptr;
    }
    bool in_bar = InConfigWindow(physical, length);
    for (auto& function : machine_.pci->functions) {
        for (const PciBar& bar : function->bars) {
            if (bar.kind != BarKind::Memory32 && bar.kind != BarKind::Memory64) continue;
            // One shared byte is enough: a BAR at 0x1000 of size 0x1000 turns a mapping of 0x1800
            // to 0x27FF into a window as a whole, including the part past the BAR.
            if (physical < bar.address + bar.size && bar.address < physical + length) {
                // With strict /dev/mem the kernel refuses ranges a driver has claimed.
                if (function->owned_bars && !function->driver.empty()) {
                    *error = EPERM;
                    return nullptr;
                }
                in_bar = true;
            }
        }
        // A decoded range makes the mapping a window as a BAR does, but the ownership check above
        // applies to BARs alone.
        for (const PciFunction::DecodedRange& range : function->decoded_ranges) {
            if (physical < range.base + range.length && range.base < physical + length) in_bar = true;
        }
    }
    if (in_bar) {
        // Reserved address space: any direct access faults, the register
        // accessors reach the device through the window.
        void* base = mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (base == MAP_FAILED) {
            *error = errno;
            return nullptr;
        }
        Machine::MemoryWindow window;
        window.base = reinterpret_cast<uintptr_t>(base);
        window.length = length;
        // The callbacks keep the physical address, not the BAR found above. Read and Write look up
        // the decoder at each access, so a BAR moved after the mapping is followed correctly.
        window.read = [this, physical](uint64_t offset, unsigned width) { return Read(physical + offset, width); };
        window.write = [this, physical](uint64_t offset, unsigned width, uint64_t value) {
            Write(physical + offset, width, value);
        };
        machine_.memory_windows.push_back(window);
        mappings_[base] = Mapping{Kind::Window, length, physical};
        return base;
    }
    // The caller gets the buffer's own bytes, so what a model writes by DMA shows through this
    // pointer at once. A request that runs past the buffer's end does not match and falls through
    // to plain memory.
    if (DmaBuffer* buffer = BufferAt(physical, length)) {
        void* address = buffer->host + (physical - buffer->physical);
        mappings_[address] = Mapping{Kind::Dma, length, physical};
        return address;
    }
    // Plain memory comes from the heap, page-aligned and zeroed as a fresh
    // mapping is (a block may hold what an earlier mapping saw, a root
    // pointer's signature, say): the firmware-table scans map and unmap a few
    // bytes thousands of times, and a real unmap of each flushed the address
    // translations. Under AddressSanitizer a use after the unmap is still
    // caught, as a use after free. The product maps this memory read-write;
    // a read-only request is not enforced here.
    (void)protection;
    void* memory = ZeroedPages(length);
    if (memory == nullptr) {
        *error = ENOMEM;
        return nullptr;
    }
    // This is a snapshot: writes to it do not reach firmware_, and an image put later does not
    // appear in it. Bytes without firmware stay 0 here, whereas Read answers all ones where no
    // firmware overlaps the access.
    CopyFirmware(physical, static_cast<uint8_t*>(memory), length);
    mappings_[memory] = Mapping{Kind::Ram, length, physical};
    return memory;
}

// Takes exactly the address Map returned. The length argument is ignored in favour of the recorded
// one, and an unknown or already unmapped address answers -EINVAL.
int PhysicalSpace::Unmap(void* address, size_t) {
    auto it = mappings_.find(address);
    if (it == mappings_.end()) return -EINVAL;
    // A copy, because erasing the entry would leave a reference dangling before Release uses it.
    Mapping mapping = it->second;
    mappings_.erase(it);
    if (mapping.kind == Kind::Window) {
        // The window leaves the machine's list before munmap, since the system may hand the same
        // address to a later mapping.
        auto& windows = machine_.memory_windows;
        windows.erase(std::remove_if(windows.begin(), windows.end(),
                                     [address](const Machine::MemoryWindow& window) {
                                         return window.base == reinterpret_cast<uintptr_t>(address);
                                     }),
                      windows.end());
    }
    return Release(address, mapping);
}

// Undoes a mapping the way it was made: free for heap memory, munmap for a window. For DMA there
// is nothing to do, because Free or the destructor releases the buffer itself.
int PhysicalSpace::Release(void* address, const Mapping& mapping) {
    if (mapping.kind == Kind::Ram) {
        std::free(address);
        return 0;
    }
    if (mapping.kind == Kind::Window && munmap(address, mapping.length) != 0) return -errno;
    return 0;
}

// Returns a pointer into buffers_, which holds only until the next Allocate or Free moves the
// elements. Null means a zero size or no memory.
PhysicalSpace::DmaBuffer* PhysicalSpace::Allocate(size_t size, uint32_t alignment, uint32_t device_handle) {
    if (size == 0) return nullptr;
    uint64_t unit = alignment > kPage ? alignment : kPage;
    uint64_t length = RoundUp(size, kPage);
    // From the heap, zeroed as the module's memory is, for the reason plain
    // memory is (above): adapters allocate and free their rings and buffers
    // at every open and release, and a real unmap of each flushed the
    // address translations of every thread.
    void* host = ZeroedPages(length);
    if (host == nullptr) return nullptr;
    DmaBuffer buffer;
    // Addresses only rise and freed ones are not handed out again, which keeps buffers_ sorted for
    // BufferAt. With next_physical_ at 0x103000, an alignment of 0x4000 and a size of 5000, the
    // buffer starts at 0x104000 and the next search begins at 0x106000.
    buffer.physical = RoundUp(next_physical_, unit);
    next_physical_ = buffer.physical + length;
    buffer.kernel_address = static_cast<uint32_t>(RoundUp(next_kernel_, kPage));
    next_kernel_ = static_cast<uint32_t>(buffer.kernel_address + length);
    // The size asked for, not the rounded length: an access beyond it misses the buffer even
    // though the heap block extends to the page end.
    buffer.size = size;
    buffer.host = static_cast<uint8_t*>(host);
    buffer.device_handle = device_handle;
    buffers_.push_back(buffer);
    return &buffers_.back();
}

// Matches only the start address of a buffer, not one inside it. The erase shifts later elements
// down, so DmaBuffer pointers held elsewhere no longer point at the same buffer.
bool PhysicalSpace::Free(uint32_t kernel_address) {
    for (auto it = buffers_.begin(); it != buffers_.end(); ++it) {
        if (it->kernel_address == kernel_address) {
            std::free(it->host);
            buffers_.erase(it);
            return true;
        }
    }
    return false;
}

// Maps whole pages but keeps the offset within the first. Physical 0xFEB00010 with length 0x20
// records page 0xFEB00000 with length 0x30 and returns base + 0x10. Nothing checks what lives at
// the address; that is decided at each access.
uint32_t PhysicalSpace::KernelMap(uint64_t physical, uint32_t length) {
    uint64_t offset = physical % kPage;
    uint32_t base = static_cast<uint32_t>(RoundUp(next_kernel_map_, kPage));
    next_kernel_map_ = static_cast<uint32_t>(base + RoundUp(offset + length, kPage));
    kernel_mappings_[base] = KernelMapping{physical - offset, static_cast<uint32_t>(offset + length)};
    return base + static_cast<uint32_t>(offset);
}

bool PhysicalSpace::KernelUnmap(uint32_t kernel_address) {
    // KernelMap returned base plus an offset below one page, so clearing the low 12 bits recovers
    // the key.
    uint32_t base = kernel_address & ~uint32_t(kPage - 1);
    return kernel_mappings_.erase(base) != 0;
}

// Searches the KernelMap mappings first, then the kernel addresses of the DMA buffers. On false,
// *physical is left unset.
bool PhysicalSpace::KernelToPhysical(uint32_t kernel_address, uint64_t* physical) const {
    for (const auto& [base, mapping] : kernel_mappings_) {
        if (kernel_address >= base && kernel_address - base < mapping.length) {
            *physical = mapping.physical + (kernel_address - base);
            return true;
        }
    }
    for (const DmaBuffer& buffer : buffers_) {
        if (kernel_address >= buffer.kernel_address && kernel_address - buffer.kernel_address < buffer.size) {
            *physical = buffer.physical + (kernel_address - buffer.kernel_address);
            return true;
        }
    }
    return false;
}

// Gives a direct pointer only where DMA memory backs the whole range. A kernel mapping of device
// registers translates but finds no buffer, so it answers null and must go through KernelRead and
// KernelWrite.
uint8_t* PhysicalSpace::KernelPointer(uint32_t kernel_address, size_t length) {
    uint64_t physical = 0;
    if (!KernelToPhysical(kernel_address, &physical)) return nullptr;
    DmaBuffer* buffer = BufferAt(physical, length == 0 ? 1 : length);
    return buffer != nullptr ? buffer->host + (physical - buffer->physical) : nullptr;
}

uint64_t PhysicalSpace::KernelRead(uint32_t kernel_address, unsigned width) {
    uint64_t physical = 0;
    if (!KernelToPhysical(kernel_address, &physical)) return AllOnes(width);
    return Read(physical, width);
}

// True means only that the kernel address translated; Write may still drop the value if nothing at
// the physical address accepts it.
bool PhysicalSpace::KernelWrite(uint32_t kernel_address, unsigned width, uint64_t value) {
    uint64_t physical = 0;
    if (!KernelToPhysical(kernel_address, &physical)) return false;
    Write(physical, width, value);
    return true;
}

void PhysicalSpace::PutFirmware(uint64_t physical, std::vector<uint8_t> bytes) {
    // An empty image is not stored, and a second one at the same address replaces the first.
    if (!bytes.empty()) firmware_[physical] = std::move(bytes);
}

void PhysicalSpace::SetConfigWindow(uint64_t base, unsigned buses) {
    config_window_base_ = base;
    // Each bus takes 1 MB: 32 devices of 8 functions with 4096 bytes each. Zero buses give length
    // 0, which switches the window off.
    config_window_length_ = uint64_t(buses) << 20;
}

bool PhysicalSpace::InConfigWindow(uint64_t physical, size_t length) const {
    return config_window_length_ != 0 && physical < config_window_base_ + config_window_length_ &&
           config_window_base_ < physical + length;
}

PciFunction* PhysicalSpace::ConfigFunctionAt(uint64_t physical, unsigned* offset) {
    // Bits 20 and up select the bus, 19-15 the device, 14-12 the function and 11-0 the register.
    // An address 0x1A3010 past the base is bus 1, device 0x14, function 3, offset 0x010. The
    // window covers segment 0 only.
    uint64_t at = physical - config_window_base_;
    *offset = static_cast<unsigned>(at & 0xFFF);
    return machine_.pci->Find(0, static_cast<uint8_t>(at >> 20), static_cast<uint8_t>(at >> 15 & 0x1F),
                              static_cast<uint8_t>(at >> 12 & 0x7));
}

bool PhysicalSpace::FirmwareOverlaps(uint64_t physical, size_t length) const {
    for (const auto& [start, bytes] : firmware_) {
        if (start < physical + length && physical < start + bytes.size()) return true;
    }
    return false;
}

// Copies just the parts that images cover and leaves the rest of out alone, so callers zero it
// first. For an image at 0xF0000 of 0x20 bytes and a request at 0xF0010, 0x10 bytes from image
// offset 0x10 land at out[0].
void PhysicalSpace::CopyFirmware(uint64_t physical, uint8_t* out, size_t length) const {
    for (const auto& [start, bytes] : firmware_) {
        uint64_t from = std::max(start, physical);
        uint64_t to = std::min<uint64_t>(start + bytes.size(), physical + length);
        if (from < to) std::memcpy(out + (from - physical), bytes.data() + (from - start), to - from);
    }
}

// Reads one byte at a time through Read, so it also works on registers and firmware, where
// ReadBlock would fail. Only the first address is translated; the others follow it in physical
// space.
bool PhysicalSpace::KernelReadBlock(uint32_t kernel_address, void* buffer, size_t length) {
    uint64_t physical = 0;
    if (!KernelToPhysical(kernel_address, &physical)) return false;
    auto* out = static_cast<uint8_t*>(buffer);
    for (size_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(Read(physical + i, 1));
    return true;
}

// Flattens decoders that may overlap into sorted, disjoint pieces, so DecoderAt needs one binary
// search. The pieces hold pointers to functions and into their decoded_ranges, which is why a
// change to those must move the decoder count.
void PhysicalSpace::IndexDecoders() {
    // Every decoder in priority order: bus order, a function's ranges before
    // its BARs (as each function answers for itself).
    std::vector<Decoder> all;
    for (auto& function : machine_.pci->functions) {
        for (const PciFunction::DecodedRange& range : function->decoded_ranges) {
            if (range.length == 0) continue;
            // Ends are inclusive, so a range reaching the top of the address space does not wrap
            // to 0.
            all.push_back({range.base, range.base + (range.length - 1), range.base, function.get(), -1, &range});
        }
        for (int i = 0; i < 6; ++i) {
            const PciBar& bar = function->bars[i];
            if ((bar.kind != BarKind::Memory32 && bar.kind != BarKind::Memory64) || bar.size == 0) continue;
            all.push_back({bar.address, bar.address + (bar.size - 1), bar.address, function.get(), i, nullptr});
        }
    }
    // Cut the address space at every decoder's edges; each piece belongs to
    // the first decoder that covers it.
    std::vector<uint64_t> edges;
    for (const Decoder& d : all) {
        edges.push_back(d.start);
        if (d.end != ~0ull) edges.push_back(d.end + 1);
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    decoders_.clear();
    // Say A covers 0x1000-0x2FFF and comes before B at 0x2000-0x3FFF. The edges 0x1000, 0x2000,
    // 0x3000 and 0x4000 give A the first two pieces, joined into one, and B the third; the piece
    // from 0x4000 has no owner and stays a gap.
    for (size_t e = 0; e < edges.size(); ++e) {
        const uint64_t start = edges[e];
        const uint64_t end = e + 1 < edges.size() ? edges[e + 1] - 1 : ~0ull;
        for (const Decoder& d : all) {
            // Testing the start is enough, as no decoder begins or ends inside a piece.
            if (d.start > start || d.end < start) continue;
            if (!decoders_.empty() && decoders_.back().end + 1 == start && decoders_.back().function == d.function &&
                decoders_.back().bar == d.bar && decoders_.back().range == d.range) {
                decoders_.back().end = end;
            } else {
                // The base is the decoder's own start, not the piece's: in a piece cut from 0x3000
                // of a BAR at 0x2000, the first register offset is still 0x1000.
                decoders_.push_back({start, end, d.base, d.function, d.bar, d.range});
            }
            break;
        }
    }
    decoders_count_ = MemoryDecoderCount();
}

// Rebuilds the index when the decoder count has moved since the last build. The pointer returned
// is good until the next rebuild.
const PhysicalSpace::Decoder* PhysicalSpace::DecoderAt(uint64_t physical) {
    if (decoders_count_ != MemoryDecoderCount()) IndexDecoders();
    auto after = std::upper_bound(decoders_.begin(), decoders_.end(), physical,
                                  [](uint64_t address, const Decoder& d) { return address < d.start; });
    if (after == decoders_.begin()) return nullptr;
    const Decoder& d = *(after - 1);
    // The last piece starting at or below the address may end before it, which means the address
    // lies in a gap.
    return physical <= d.end ? &d : nullptr;
}

// The first match answers: decoders, the configuration window, DMA buffers, then firmware. Window
// mappings and kernel reads both end up here, so this order defines what an address means; Write
// keeps the same one.
uint64_t PhysicalSpace::Read(uint64_t physical, unsigned width) {
    if (const Decoder* d = DecoderAt(physical)) {
        if (d->range != nullptr) {
            const auto* range = static_cast<const PciFunction::DecodedRange*>(d->range);
            return range->read ? range->read(physical - d->base, width) : AllOnes(width);
        }
        return d->function->ReadBar(d->bar, physical - d->base, width);
    }
    if (InConfigWindow(physical, width)) {
        unsigned offset = 0;
        PciFunction* function = ConfigFunctionAt(physical, &offset);
        // An absent function reads all ones, as on a real bus. So does an access crossing the
        // function's 4 KB, such as width 4 at offset 0xFFE.
        if (function == nullptr || offset + width > 4096) return AllOnes(width);
        return function->ReadConfig(offset, width);
    }
    if (DmaBuffer* buffer = BufferAt(physical, width)) return LoadLittle(buffer->host + (physical - buffer->physical), width);
    if (FirmwareOverlaps(physical, width)) {
        // Bytes of the access that no image covers read 0. The array bounds the width to 8.
        uint8_t bytes[8] = {};
        CopyFirmware(physical, bytes, width);
        return LoadLittle(bytes, width);
    }
    return AllOnes(width);
}

void PhysicalSpace::Write(uint64_t physical, unsigned width, uint64_t value) {
    if (const Decoder* d = DecoderAt(physical)) {
        if (d->range != nullptr) {
            const auto* range = static_cast<const PciFunction::DecodedRange*>(d->range);
            if (range->write) range->write(physical - d->base, width, value);
            return;
        }
        d->function->WriteBar(d->bar, physical - d->base, width, value);
        return;
    }
    if (InConfigWindow(physical, width)) {
        unsigned offset = 0;
        PciFunction* function = ConfigFunctionAt(physical, &offset);
        if (function != nullptr && offset + width <= 4096) function->WriteConfig(offset, width, static_cast<uint32_t>(value));
        return;
    }
    // Firmware and empty addresses take no writes: the value is dropped without a report.
    if (DmaBuffer* buffer = BufferAt(physical, width)) StoreLittle(buffer->host + (physical - buffer->physical), width, value);
}

// An empty block copies nothing, whatever its (possibly null) buffer.
bool PhysicalSpace::ReadBlock(uint64_t physical, void* out, size_t length) {
    // Reaches DMA memory only, with no register side effects. The whole block must lie in one
    // buffer, and even an empty block needs an address inside one to answer true.
    DmaBuffer* buffer = BufferAt(physical, length);
    if (buffer == nullptr) return false;
    if (length != 0) std::memcpy(out, buffer->host + (physical - buffer->physical), length);
    return true;
}

bool PhysicalSpace::WriteBlock(uint64_t physical, const void* in, size_t length) {
    DmaBuffer* buffer = BufferAt(physical, length);
    if (buffer == nullptr) return false;
    // memcpy must not be given a null pointer even for 0 bytes, so the empty block skips it.
    if (length != 0) std::memcpy(buffer->host + (physical - buffer->physical), in, length);
    return true;
}

}  // namespace sim
