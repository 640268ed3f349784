// The Q503 maps' malicious-driver detection, source-address pruning, EEE
// and DMA-coalescing registers, from the hardware's side.
#include "devices/tengigabit/tengigabit_device.h"

namespace sim::tengigabit {

namespace mdd_registers {

// Gives the three Q503 maps their per-queue event words and a few plain holding registers, and
// latches a queue's bit when a caller reports it. DetectMaliciousQueue sets the bits in values_,
// where the host reads them and later clears them through WriteOneToClear. A report counts only if
// the host has already switched detection on in that direction's DMA control register, which is
// read again at each report.
constexpr uint32_t kTransmitQueues = 0x08130;
constexpr uint32_t kReceiveQueues = 0x02FB0;
constexpr uint32_t kQueueWords = 4;
constexpr uint32_t kTransmitDmaControl = 0x04A80;
constexpr uint32_t kTransmitDetection = 0x3u << 5;
constexpr uint32_t kReceiveDmaControl = 0x02F00;
constexpr uint32_t kReceiveDetection = 0x3u << 28;
constexpr uint32_t kPruning = 0x050B0;
constexpr uint32_t kEeeControl = 0x043A0;
constexpr uint32_t kCoalescingControl = 0x02400;
constexpr uint32_t kCoalescingThresholds = 0x03300;
constexpr uint32_t kTrafficClasses = 8;

}  // namespace mdd_registers

void TengigabitDevice::AddMddRegisters(Table& table, RegisterMap map) {
    using namespace mdd_registers;
    if (map != RegisterMap::kQ503 && map != RegisterMap::kQ503EmX && map != RegisterMap::kQ503EmA) return;
    for (uint32_t k = 0; k < kQueueWords; ++k) {
        table[kTransmitQueues + 4 * k] = {"TXMDD", &TengigabitDevice::ReadPlain, &TengigabitDevice::WriteOneToClear};
        table[kReceiveQueues + 4 * k] = {"RXMDD", &TengigabitDevice::ReadPlain, &TengigabitDevice::WriteOneToClear};
    }
    const Register plain = {"mdd", &TengigabitDevice::ReadPlain, &TengigabitDevice::WritePlain};
    for (uint32_t offset : {kPruning, kPruning + 4, kEeeControl, kCoalescingControl}) table[offset] = plain;
    for (uint32_t tc = 0; tc < kTrafficClasses; ++tc) table[kCoalescingThresholds + 4 * tc] = plain;
}

// Writing 0x20 to 0x08134 clears queue 37 and keeps the word's other latched bits.
void TengigabitDevice::WriteOneToClear(uint32_t offset, uint32_t value) { values_[offset] &= ~value; }

// Returns true only when the event was latched. Both detection bits of the direction must be set;
// one alone is not enough. A word covers 32 queues, so transmit queue 37 sets bit 5 of the word at
// 0x08134.
bool TengigabitDevice::DetectMaliciousQueue(bool transmit, unsigned queue) {
    using namespace mdd_registers;
    if (queue >= kQueues || !HasRegister(kTransmitQueues)) return false;
    const uint32_t detection = transmit ? Peek(kTransmitDmaControl) & kTransmitDetection
                                        : Peek(kReceiveDmaControl) & kReceiveDetection;
    if (detection != (transmit ? kTransmitDetection : kReceiveDetection)) return false;
    values_[(transmit ? kTransmitQueues : kReceiveQueues) + 4 * (queue / 32)] |= 1u << (queue % 32);
    return true;
}

}  // namespace sim::tengigabit
