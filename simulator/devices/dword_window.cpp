// The BAR of dword registers declared in dword_window.h.
#include "devices/dword_window.h"

#include <utility>

#include "sim_pci.h"

namespace sim {

// Installs read and write handlers on the BAR that own the two callbacks and turn byte offsets and
// widths into dword accesses.
void ServeDwordWindow(PciBar& bar, uint64_t length, std::function<uint32_t(uint32_t offset)> read,
                      std::function<void(uint32_t offset, uint32_t value)> write) {
    bar.read = [length, read = std::move(read)](uint64_t offset, unsigned width) -> uint64_t {
        if (offset + width > length) return 0;
        const uint32_t value = read(static_cast<uint32_t>(offset & ~3u));
        // A 2-byte read at offset 6 fetches dword 4, shifts it right by 16 and masks with 0xFFFF;
        // width 4 has its own mask because shifting 1u by 32 is undefined.
        return (value >> (8 * (offset & 3))) & (width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1);
    };
    bar.write = [length, write = std::move(write)](uint64_t offset, unsigned width, uint64_t value) {
        if (offset + width > length || width != 4) return;
        write(static_cast<uint32_t>(offset), static_cast<uint32_t>(value));
    };
}

}  // namespace sim
