// The Q503 family's firmware as the host interface meets it: a shadow RAM in
// front of the flash that commands read, write a word of and commit.
#include <algorithm>

#include "devices/tengigabit/tengigabit_device.h"

namespace sim::tengigabit {

namespace {

constexpr uint32_t HOST_MEMORY = 0x15800;
constexpr uint32_t HOST_MEMORY_END = 0x15F00;
constexpr uint32_t SHADOW_DATA = 0x1580C;  // where a read's words land, two to a register
constexpr uint8_t READ_SHADOW = 0x31;
constexpr uint8_t WRITE_SHADOW = 0x33;
constexpr uint8_t COMMIT_SHADOW = 0x36;

bool IsShadowCommand(uint8_t code) { return code == READ_SHADOW || code == WRITE_SHADOW || code == COMMIT_SHADOW; }

}  // namespace

// The shadow-RAM commands carry a 16-bit length in header bytes 1 (high) and
// 2 (low); every other command its data length in byte 1.
uint32_t TengigabitDevice::HostBlockWords(uint32_t header) const {
    const uint8_t code = static_cast<uint8_t>(header);
    uint32_t length = (header >> 8) & 0xFF;
    if (FirmwareServesNvm() && IsShadowCommand(code)) length = ((header >> 8) & 0xFF) << 8 | ((header >> 16) & 0xFF);
    return std::min<uint32_t>(1 + (length + 3) / 4, (HOST_MEMORY_END - HOST_MEMORY) / 4);
}

// Shadow-RAM commands of the Q503 maps: addresses and lengths in bytes, big
// endian; a read fills the shared memory from SHADOW_DATA on, a write takes
// the word in bytes 12-13 as the host put it, a commit copies the shadow RAM
// into the flash. A commit that cannot keep the flash ends without status.
bool TengigabitDevice::ServeFirmwareCommand(uint8_t code) {
    if (!FirmwareServesNvm() || !IsShadowCommand(code)) return false;
    auto byte = [this](uint32_t index) {
        return static_cast<uint8_t>(values_[HOST_MEMORY + (index & ~3u)] >> (8 * (index & 3)));
    };
    auto big_endian = [&](uint32_t first, uint32_t count) {
        uint32_t value = 0;
        for (uint32_t i = 0; i < count; ++i) value = value << 8 | byte(first + i);
        return value;
    };
    bool ok = true;
    const uint32_t first_word = big_endian(4, 4) / 2;
    if (code == READ_SHADOW) {
        const uint32_t count = big_endian(8, 2) / 2;
        for (uint32_t i = 0; i < count; i += 2) {
            const uint32_t at = SHADOW_DATA + 2 * i;
            if (at >= HOST_MEMORY_END) break;
            const uint32_t low = ShadowWord(first_word + i);
            const uint32_t high = i + 1 < count ? ShadowWord(first_word + i + 1) : 0;
            values_[at] = high << 16 | low;
        }
    } else if (code == WRITE_SHADOW) {
        const uint16_t word = static_cast<uint16_t>(byte(12) | byte(13) << 8);
        if (first_word < shadow_.size()) shadow_[first_word] = word;
    } else {
        ++counters.commits;
        ok = CommitShadow();
    }
    host_status_valid_ = ok && !(faults.host_interface == HostInterfaceFault::kNoStatus && HostFaultApplies(code));
    return true;
}

}  // namespace sim::tengigabit
