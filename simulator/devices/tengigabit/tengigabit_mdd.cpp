// The Q503 maps' malicious-driver detection, source-address pruning, EEE
// and DMA-coalescing registers, from the hardware's side.
//
// Malicious-driver detection: 0x08130 + 4k (transmit) and 0x02FB0 + 4k
// (receive), k = 0-3, hold one bit per queue, 32 queues a register. The
// device sets a queue's bit when it catches the queue's driver misbehaving
// (DetectMaliciousQueue, what a test plays) while detection is on in that
// direction: transmit DMA control 0x04A80 bits 5-6, receive DMA control
// 0x02F00 bits 28-29. A bit stays set until software writes 1 to it; writing
// 0 changes nothing.
//
// Source-address pruning (0x050B0 pools 0-31, 0x050B4 pools 32-63), the EEE
// control (0x043A0), the DMA-coalescing control (0x02400) and the eight
// DMA-coalescing thresholds (0x03300 + 4i) hold what is written.
//
// Detection flags a queue only while both bits of its direction are set;
// otherwise DetectMaliciousQueue answers false and flags nothing. A flag stays
// until software writes 1 to its bit, as a restore of the VF does. The receive
// buffer sizes (0x03C00 + 4i), the maximum frame (0x04268) and the EtherType
// anti-spoofing bits (0x08200 + 4n bits 23:16) are the registers every map
// keeps. Limits: nothing a VF sends is checked, so the flags come only from a
// test; the EEE and coalescing settings change no link or DMA timing.
#include "devices/tengigabit/tengigabit_device.h"

namespace sim::tengigabit {

namespace mdd_registers {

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

void TengigabitDevice::WriteOneToClear(uint32_t offset, uint32_t value) { values_[offset] &= ~value; }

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
