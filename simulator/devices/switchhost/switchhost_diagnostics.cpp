// What the family's self tests meet in the register window: the per-queue
// ring registers keep only their hardware bits, the MSI-X table behind the
// second BAR is also reached through register words 0x11000 + 4v, and
// writing 0x90000000 to 0x12400 + v fires vector v through the shared
// message delivery. Faults: stuck register bits, a vector that never fires,
// a vector that ignores its mask.
#include "devices/msix_table.h"
#include "devices/switchhost/switchhost_device.h"
#include "sim_machine.h"
#include "sim_pci.h"

namespace sim::switchhost {

namespace {

constexpr uint32_t kShdTxQueues = 0x8000;
constexpr uint32_t kShdRxQueues = 0x4000;
constexpr uint32_t kShdQueueStride = 64;
constexpr uint32_t kShdQueueBlocks = 256;
constexpr uint32_t kShdTableWords = 0x11000;
constexpr uint32_t kShdTriggers = 0x12400;
constexpr uint32_t kShdTriggerCount = 0x300;
constexpr uint32_t kShdFire = 0x90000000u;
constexpr uint32_t kShdEntryBytes = 16;
constexpr uint32_t kShdMaskBit = 1;

// Kept bits by word within a queue's block: base low (128-byte aligned),
// base high, ring length (128-byte granules up to 1 MB), head.
constexpr uint32_t kShdBaseLow = 0x0;
constexpr uint32_t kShdBaseHigh = 0x1;
constexpr uint32_t kShdLength = 0x2;
constexpr uint32_t kShdTxHead = 0xD;
constexpr uint32_t kShdRxHead = 0xE;
uint32_t ShdKeptBits(uint32_t index) {
    const bool tx = index >= kShdTxQueues && index < kShdTxQueues + kShdQueueStride * kShdQueueBlocks;
    const bool rx = index >= kShdRxQueues && index < kShdRxQueues + kShdQueueStride * kShdQueueBlocks;
    if (!tx && !rx) return 0xFFFFFFFFu;
    switch (index % kShdQueueStride) {
        case kShdBaseLow: return 0xFFFFFF80u;
        case kShdBaseHigh: return 0xFFFFFFFFu;
        case kShdLength: return 0x000FFF80u;
        case kShdTxHead: return tx ? 0x0000FFFFu : 0xFFFFFFFFu;
        case kShdRxHead: return rx ? 0x0000FFFFu : 0xFFFFFFFFu;
        default: return 0xFFFFFFFFu;
    }
}

}  // namespace

uint32_t SwitchHostDevice::ApplyStuckBits(uint32_t index, uint32_t value) const {
    if (auto high = faults.stuck_high.find(index); high != faults.stuck_high.end()) value |= high->second;
    if (auto low = faults.stuck_low.find(index); low != faults.stuck_low.end()) value &= ~low->second;
    return value;
}

bool SwitchHostDevice::DiagnosticRegisterWrite(uint32_t index, uint32_t& value) {
    // A VF's MAC address sits in its first queue's base words; the host
    // never writes it there.
    const bool vf_address = config_.virtual_function && index >= kShdTxQueues && index < kShdTxQueues + kShdQueueStride;
    if (!vf_address) value &= ShdKeptBits(index);
    if (function_ == nullptr) return false;
    const uint32_t table_words = 4u * config_.msix_vectors;
    if (index >= kShdTableWords && index < kShdTableWords + table_words) {
        const int bir = msix_bar_;
        if (bir >= 0) function_->WriteBar(bir, uint64_t(index - kShdTableWords) * 4, 4, value);
        registers_[index] = value;
        return true;
    }
    if (index >= kShdTriggers && index < kShdTriggers + kShdTriggerCount) {
        const uint32_t vector = index - kShdTriggers;
        registers_[index] = value;
        if (value != kShdFire || machine_ == nullptr || vector >= config_.msix_vectors ||
            static_cast<int>(vector) == faults.never_fires) {
            return true;
        }
        const int bir = msix_bar_;
        const uint64_t control = uint64_t(vector) * kShdEntryBytes + 12;
        const bool lift = static_cast<int>(vector) == faults.ignores_mask && bir >= 0;
        const uint64_t saved = lift ? function_->ReadBar(bir, control, 4) : 0;
        if (lift) function_->WriteBar(bir, control, 4, saved & ~uint64_t(kShdMaskBit));
        SendInterruptMessage(*machine_, *function_, vector);
        if (lift) function_->WriteBar(bir, control, 4, saved);
        return true;
    }
    return false;
}

}  // namespace sim::switchhost
