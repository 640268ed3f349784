// The internal link block of the embedded Q503 parts (Q503EM_x, Q503EM_a):
// the MAC's own KR/KX/SFI serial block between the MAC and the port. Its
// registers sit behind the sideband (q503_firmware.cpp); its loopback turns
// every frame the MAC sends round in the block, before the port's wire, as
// the part's transceiver loopback.
#include "devices/tengigabit/tengigabit_device.h"

namespace sim::tengigabit {

namespace {
// Device type 0, the port's copy of the block's control register: LAN 0's
// at 0x4010, LAN 1's 0x4000 further on; bit 10 loops the serial lane back.
constexpr uint32_t kInternalLinkControl = 0x4010;
constexpr uint32_t kInternalLinkPortStride = 0x4000;
constexpr uint32_t kInternalLinkLoopback = 1u << 10;
}  // namespace

bool TengigabitDevice::InternalLinkLoopsBack() const {
    if (config_.map != RegisterMap::kQ503EmX && config_.map != RegisterMap::kQ503EmA) return false;
    const uint32_t key = kInternalLinkControl + (config_.function & 1) * kInternalLinkPortStride;
    const auto it = sideband.find(key);
    return it != sideband.end() && (it->second & kInternalLinkLoopback) != 0;
}

}  // namespace sim::tengigabit
