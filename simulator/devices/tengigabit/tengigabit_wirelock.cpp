// The 10-gigabit MAC's Wirelock engine on the data path (ring/wirelock.h on
// this family's registers): transmit control 0x08A04, channel 0x08A08 and
// 0x08A0C, packet number 0x08A14, key 0x08A1C-0x08A28; receive control
// 0x08F04, channel 0x08F08 and 0x08F0C, SA 0x08F10, packet number 0x08F18,
// key 0x08F20-0x08F2C. Each side runs while its security control register
// (0x08800 transmit, 0x08D00 receive) reads 0.
#include "devices/ring/wirelock.h"
#include "devices/tengigabit/tengigabit_device.h"

namespace sim::tengigabit {

namespace {

constexpr ring::WirelockLayout kWirelock = {0x08A04, 0x08A08, 0x08A14, 0x08A1C, 0x08F04,
                                            0x08F08, 0x08F0C, 0x08F10, 0x08F18, 0x08F20};
constexpr uint32_t kSecurityTxControl = 0x08800;
constexpr uint32_t kSecurityRxControl = 0x08D00;
constexpr uint32_t kAskWirelock = 1u << 18;     // data descriptor word 2
constexpr uint32_t kWlProcessed = 1u << 17;     // write-back word 2
constexpr unsigned kWlCodeShift = 27;
// The registers a MAC reset clears: the two controls' runs of holding
// registers (0x08A04-0x08A28, 0x08F04-0x08F2C).
constexpr uint32_t kWlTxFirst = 0x08A04;
constexpr uint32_t kWlTxCount = 10;
constexpr uint32_t kWlRxFirst = 0x08F04;
constexpr uint32_t kWlRxCount = 11;

}  // namespace

void TengigabitDevice::SealWirelockFrame(const ring::TransmitPacket& packet, ring::Frame* frame) {
    if ((packet.first_words[0] & kAskWirelock) == 0 || Peek(kSecurityTxControl) != 0) return;
    uint32_t next = 0;
    const auto registers = ring::ReadWirelock(kWirelock, [this](uint32_t at) { return Peek(at); });
    if (ring::SealWirelockFrame(registers, *frame, &next)) values_[kWirelock.tx_packet_number] = next;
}

const ring::Frame* TengigabitDevice::OpenWirelockFrame(const ring::Frame& wire, ring::Frame* opened,
                                                       uint32_t* status) {
    if (Peek(kSecurityRxControl) != 0 || wire.size() < 14 || wire[12] != 0x88 || wire[13] != 0xE5) return &wire;
    *opened = wire;
    const auto registers = ring::ReadWirelock(kWirelock, [this](uint32_t at) { return Peek(at); });
    const ring::WirelockVerdict verdict = ring::OpenWirelockFrame(registers, *opened);
    if (verdict.receipt == ring::WirelockReceipt::kDropped) return nullptr;
    if (verdict.receipt == ring::WirelockReceipt::kPlain) return &wire;
    if (verdict.advance) values_[kWirelock.rx_packet_number] = verdict.next_packet_number;
    if (!faults.wirelock_not_processed) *status |= kWlProcessed | verdict.code << kWlCodeShift;
    return opened;
}

void TengigabitDevice::ResetWirelockRegisters() {
    for (uint32_t i = 0; i < kWlTxCount; ++i) values_[kWlTxFirst + 4 * i] = 0;
    for (uint32_t i = 0; i < kWlRxCount; ++i) values_[kWlRxFirst + 4 * i] = 0;
}

}  // namespace sim::tengigabit
