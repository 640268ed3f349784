// Physical address space of the simulated machine: BAR windows of the PCI
// functions, DMA memory the kernel module hands out (with fake physical and
// kernel-side addresses), and plain RAM. Serves the mappings of /dev/mem and of
// the module's device, and the module's kernel-side view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace sim {

class Machine;
class PciFunction;

class PhysicalSpace {
public:
    explicit PhysicalSpace(Machine& machine);
    ~PhysicalSpace();
    PhysicalSpace(const PhysicalSpace&) = delete;
    PhysicalSpace& operator=(const PhysicalSpace&) = delete;

    // A mapping of physical memory as the memory device makes it: a range in a
    // BAR becomes reserved address space registered as a memory window (the
    // register accessors reach the device model through it), a range inside a
    // DMA buffer maps that buffer, anything else is zeroed RAM. nullptr with
    // *error set on failure (EPERM for BARs a bound driver holds).
    void* Map(uint64_t physical, size_t length, int protection, int* error);
    int Unmap(void* address, size_t length);  // 0 or -errno
    size_t LiveMappings() const { return mappings_.size(); }

    // DMA memory of the kernel module.
    struct DmaBuffer {
        uint64_t physical = 0;
        uint32_t kernel_address = 0;
        size_t size = 0;
        uint8_t* host = nullptr;
        uint32_t device_handle = 0;  // 0 for memory not tied to a device
    };
    DmaBuffer* Allocate(size_t size, uint32_t alignment, uint32_t device_handle);
    bool Free(uint32_t kernel_address);
    const std::vector<DmaBuffer>& Buffers() const { return buffers_; }

    // The module's kernel-side mappings of physical ranges (its map request
    // when user mappings are off): fake 32-bit kernel addresses.
    uint32_t KernelMap(uint64_t physical, uint32_t length);
    bool KernelUnmap(uint32_t kernel_address);
    bool KernelToPhysical(uint32_t kernel_address, uint64_t* physical) const;
    // Host memory behind a kernel-side range, nullptr when it is not memory.
    uint8_t* KernelPointer(uint32_t kernel_address, size_t length);
    uint64_t KernelRead(uint32_t kernel_address, unsigned width);
    bool KernelWrite(uint32_t kernel_address, unsigned width, uint64_t value);

    // Firmware tables: bytes the firmware left in RAM (mappings of RAM show
    // them; RAM elsewhere reads as zeros).
    void PutFirmware(uint64_t physical, std::vector<uint8_t> bytes);
    // The MMCONFIG window: base | bus << 20 | device << 15 | function << 12
    // reaches the 4 KB configuration space of that function on segment 0.
    void SetConfigWindow(uint64_t base, unsigned buses);
    // A kernel-side range copied out byte by byte (memory that is not DMA memory).
    bool KernelReadBlock(uint32_t kernel_address, void* buffer, size_t length);

    // Device-side access to physical memory (DMA by a device model).
    uint64_t Read(uint64_t physical, unsigned width);
    void Write(uint64_t physical, unsigned width, uint64_t value);
    bool ReadBlock(uint64_t physical, void* buffer, size_t length);
    bool WriteBlock(uint64_t physical, const void* buffer, size_t length);

private:
    enum class Kind { Window, Dma, Ram };
    struct Mapping {
        Kind kind;
        size_t length;
        uint64_t physical;
    };
    struct KernelMapping {
        uint64_t physical;
        uint32_t length;
    };
    DmaBuffer* BufferAt(uint64_t physical, size_t length);
    // What decodes a physical address in memory space: a function's decoded
    // range, else one of its memory BARs; the first function in bus order wins
    // where decoders overlap. Found in an index of disjoint pieces sorted by
    // address, rebuilt when the bus's decoders change, so an access (DMA
    // memory above all, which no BAR holds) costs a binary search rather
    // than a walk over every function's BARs.
    struct Decoder {
        uint64_t start = 0;
        uint64_t end = 0;   // last address, inclusive
        uint64_t base = 0;  // the decoder's own base: offset = physical - base
        PciFunction* function = nullptr;
        int bar = -1;
        const void* range = nullptr;  // the PciFunction::DecodedRange, when not a BAR
    };
    const Decoder* DecoderAt(uint64_t physical);
    void IndexDecoders();
    std::vector<Decoder> decoders_;
    uint64_t decoders_count_ = ~0ull;
    // Gives back what a mapping took (a DMA buffer's memory stays).
    static int Release(void* address, const Mapping& mapping);
    bool InConfigWindow(uint64_t physical, size_t length) const;
    PciFunction* ConfigFunctionAt(uint64_t physical, unsigned* offset);
    bool FirmwareOverlaps(uint64_t physical, size_t length) const;
    void CopyFirmware(uint64_t physical, uint8_t* out, size_t length) const;
    std::map<uint64_t, std::vector<uint8_t>> firmware_;  // by start address
    uint64_t config_window_base_ = 0;
    uint64_t config_window_length_ = 0;
    Machine& machine_;
    std::map<void*, Mapping> mappings_;
    std::vector<DmaBuffer> buffers_;
    std::map<uint32_t, KernelMapping> kernel_mappings_;  // by kernel base
    uint64_t next_physical_ = 0x40000000;    // DMA memory from 1 GB up
    uint32_t next_kernel_ = 0xD0000000u;     // kernel-side DMA addresses
    uint32_t next_kernel_map_ = 0xE0000000u; // kernel-side mappings
};

}  // namespace sim
