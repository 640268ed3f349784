// Small helpers of the adapter access library: heap memory, operating-system
// type names, bit reversal, the banner year and the capability walk over a
// copy of a device's configuration space.
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <unordered_map>

#include "vek_base.h"

char Global_Year[5] = {};  // C linkage from vek_base.h

// The file and line identify the caller for tracing; they do not change what
// is allocated.
// Each live block remembers the source file that took it, so that a caller
// can see that a step gave back all it took.
namespace vek_live_memory {

struct LiveBlocks {
    std::mutex lock;
    std::unordered_map<void*, const char*> files;
};

// Never destroyed: blocks are freed by static destructors too.
LiveBlocks& Blocks() {
    static auto* blocks = new LiveBlocks;
    return *blocks;
}

}  // namespace vek_live_memory

extern "C" void* _VekAllocateMemory(size_t size, const char* file, int /*line*/) {
    void* memory = std::calloc(size, 1);
    if (memory != nullptr) {
        vek_live_memory::LiveBlocks& blocks = vek_live_memory::Blocks();
        const std::lock_guard<std::mutex> held(blocks.lock);
        blocks.files[memory] = file != nullptr ? file : "";
    }
    return memory;
}

extern "C" void _VekFreeMemory(void* memory, const char* /*file*/, int /*line*/) {
    if (memory != nullptr) {
        vek_live_memory::LiveBlocks& blocks = vek_live_memory::Blocks();
        const std::lock_guard<std::mutex> held(blocks.lock);
        blocks.files.erase(memory);
    }
    std::free(memory);
}

extern "C" uint32_t _VekLiveAllocations(const char* file_suffix) {
    vek_live_memory::LiveBlocks& blocks = vek_live_memory::Blocks();
    const std::lock_guard<std::mutex> held(blocks.lock);
    const size_t suffix = file_suffix != nullptr ? std::strlen(file_suffix) : 0;
    uint32_t count = 0;
    for (const auto& block : blocks.files) {
        const size_t length = std::strlen(block.second);
        if (length >= suffix && std::strcmp(block.second + length - suffix, file_suffix != nullptr ? file_suffix : "") == 0) {
            ++count;
        }
    }
    return count;
}

namespace {

// Indexed by the operating-system type code; every name but the first is
// padded to 15 characters so that the type lines up in reports.
constexpr const char* kOsTypeNames[] = {
    "Unknown",
    "DOS            ", "EFI32          ", "EFI64          ", "LINUX32        ", "WIN3XX         ",
    "WIN9X          ", "OS2            ", "WINNT4         ", "WIN2K          ", "WINXP32        ",
    "WINXP64        ", "WINXP64E       ", "LINUX64        ", "FREEBSD32      ", "FREEBSD64e     ",
    "LINUX64E       ", "ESXI32         ", "ESXI64E        ", "NWS            ", "EFI64E         ",
    "LINUXPPC       ", "LINUXPPC64     ", "COUNT          ", "SOLARIS_X86    ", "SOLARIS_64E    ",
    "SOLARIS_SPARC32", "SOLARIS_SPARC64",
};
static_assert(std::size(kOsTypeNames) == 28, "type codes 1 to 27 and the unknown name");

constexpr size_t kConfigurationSpaceSize = 256;
constexpr uint8_t kPciCapabilityPointerOffset = 0x34;
constexpr uint8_t kStatusLowByteOffset = 6;
constexpr uint8_t kStatusCapabilityListBit = 0x10;
// A standard capability takes at least 4 bytes of the 192 behind the header,
// so a list with more entries than that is corrupt (or loops).
constexpr unsigned kPciMaximumCapabilitySteps = 48;

}  // namespace

extern "C" const char* VekGetOsTypeName(uint32_t type) {
    if (type >= std::size(kOsTypeNames)) return kOsTypeNames[0];
    return kOsTypeNames[type];
}

extern "C" uint32_t VekReverseBits(uint32_t value, uint32_t count) {
    uint32_t result = 0;
    for (uint32_t bit = 0; bit < count && bit < 32; ++bit) {
        const uint32_t target = count - 1 - bit;
        if (target < 32 && (value & (1u << bit)) != 0) result |= 1u << target;
    }
    return result;
}

extern "C" const char* VekGetBannerYear() {
    std::memcpy(Global_Year, "2019", sizeof(Global_Year));
    return Global_Year;
}

extern "C" uint8_t* VekFindPciCapability(uint8_t* configuration, uint8_t capability_id, uint8_t* offset) {
    if (capability_id == 0 || configuration == nullptr) return nullptr;
    if ((configuration[kStatusLowByteOffset] & kStatusCapabilityListBit) == 0) return nullptr;

    uint8_t pointer = configuration[kPciCapabilityPointerOffset];
    for (unsigned step = 0; step < kPciMaximumCapabilitySteps && pointer != 0 && pointer != 0xFF; ++step) {
        static_assert(kConfigurationSpaceSize > 0xFF, "pointer + 1 stays inside the copy");
        if (configuration[pointer] == capability_id) {
            if (offset != nullptr) *offset = pointer;
            return &configuration[pointer];
        }
        pointer = configuration[pointer + 1];
    }
    return nullptr;
}
