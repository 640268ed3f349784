// The gigabit MAC's transmit and receive queue registers as the driver
// programs them: per queue a register block (ring base, length, head, tail,
// split and queue control, head write-back), the interrupt causes and their
// routing, the driver-loaded indication; the rings live in the kernel
// module's DMA memory. The data path over them is gigabit_dma.cpp.
#include "devices/gigabit/gigabit_device.h"
#include "devices/gigabit/gigabit_registers.h"

namespace sim::gigabit {

namespace {

constexpr uint32_t EIMS = 0x1524;
constexpr uint32_t EIMC = 0x1528;
constexpr uint32_t MANC_DRIVER_LOADED = 1u << 27;
constexpr uint32_t kUnitEnable = 1u << 1;
constexpr uint32_t kQueueEnable = 1u << 25;
constexpr uint32_t kSwitchControlQ316 = 0x3500;
constexpr uint32_t kSwitchControlLater = 0x5ACC;

constexpr PlainRegister kUnitRegisters[] = {
    {0x0100, "RCTL", 0},        {0x0410, "TIPG", 0},      {0x1000, "PBA", 0x00100030},
    {0x2008, "ERT", 0},         {0x2404, "RXPBS", 0},     {0x3404, "TXPBS", 0},
    {0x5000, "RXCSUM", 0},      {0x5008, "RFCTL", 0},     {0x5818, "MRQC", 0},
    {0x5B68, "PBACL", 0},       {0x1524, "EIMS", 0},      {0x581C, "VMD_CTL", 0},
};

// Offsets inside a queue's block.
constexpr uint32_t kReceiveRegisters[] = {0x00, 0x04, 0x08, 0x0C, 0x10, 0x18, 0x28};
constexpr uint32_t kTransmitRegisters[] = {0x00, 0x04, 0x08, 0x10, 0x18, 0x28, 0x38, 0x3C};

constexpr uint32_t kTailOffset = 0x18;

}  // namespace

// The Q303 keeps its rings low in the map, with the same order inside a
// block: one transmit ring at 0x420 and two receive rings at 0x110 and 0x138.
uint32_t GigabitDevice::TransmitBlock(unsigned queue, Family family) {
    if (family == Family::kQ303) return kQ303TransmitBlock;
    return queue < 4 ? 0x3800 + 0x100 * queue : 0xE000 + 0x40 * queue;
}
uint32_t GigabitDevice::ReceiveBlock(unsigned queue, Family family) {
    if (family == Family::kQ303) return kQ303ReceiveBlock + kQ303ReceiveStride * (queue & 1);
    return queue < 4 ? 0x2800 + 0x100 * queue : 0xC000 + 0x40 * queue;
}

void GigabitDevice::AddQueueRegisters(Table& table, Family family) {
    if (family == Family::kQ303) {
        AddQ303QueueRegisters(table);
        return;
    }
    for (const PlainRegister& reg : kUnitRegisters) {
        if (table.count(reg.offset) == 0) table[reg.offset] = {reg.name, reg.reset, nullptr, nullptr};
    }
    table[ICR] = {"ICR", 0, &GigabitDevice::ReadIcr, &GigabitDevice::WriteReadOnly};
    table[IMS] = {"IMS", 0, nullptr, &GigabitDevice::WriteIms};
    table[IMC] = {"IMC", 0, &GigabitDevice::ReadZero, &GigabitDevice::WriteImc};
    table[EIMC] = {"EIMC", 0, &GigabitDevice::ReadZero, &GigabitDevice::WriteEimc};
    AddCauseSetRegister(table);
    AddVectorRegisters(table, family);
    table[MANC] = {"MANC", 0, &GigabitDevice::ReadManc, &GigabitDevice::WriteManc};
    const bool server_map = family == Family::kServer || family == Family::kQ401;
    const unsigned queues = server_map ? kQueueBlocks : 4;
    for (unsigned queue = 0; queue < queues; ++queue) {
        for (uint32_t offset : kReceiveRegisters) table[ReceiveBlock(queue, family) + offset] = {"RXQ", 0, nullptr, nullptr};
        for (uint32_t offset : kTransmitRegisters) table[TransmitBlock(queue, family) + offset] = {"TXQ", 0, nullptr, nullptr};
        // Moving the transmit tail hands the descriptors up to it to the device.
        table[TransmitBlock(queue, family) + kTailOffset] = {"TDT", 0, nullptr, &GigabitDevice::WriteTransmitTail};
        if (queue < 4 && !server_map) table[0x3840 + 0x100 * queue] = {"TARC", 0, nullptr, nullptr};
        table[0x5AD0 + 4 * queue] = {"VMOLR", 0, nullptr, nullptr};
    }
    // The PF's switch control (VM loopback, anti-spoofing per pool), kept as
    // written: at 0x3500 on the Q316 and at 0x5ACC on the later parts.
    if (server_map) {
        table[kSwitchControlQ316] = {"DTXSWC", 0, nullptr, nullptr};
        table[kSwitchControlLater] = {"DTXSWC", 0, nullptr, nullptr};
    }
}

// The Q303's units and rings: RCTL, TCTL (in the family's table), TIPG, the
// interrupt cause and mask registers, and per ring base (low, high), length,
// head and tail, with the receive delay timer (0x108) and the transmit
// interrupt delay (0x440) kept as written. It has no queue control: a ring
// runs whenever its unit is enabled.
void GigabitDevice::AddQ303QueueRegisters(Table& table) {
    table[RCTL] = {"RCTL", 0, nullptr, nullptr};
    table[0x0410] = {"TIPG", 0, nullptr, nullptr};
    table[0x0108] = {"RDTR", 0, nullptr, nullptr};
    table[0x0440] = {"TIDV", 0, nullptr, nullptr};
    table[ICR] = {"ICR", 0, &GigabitDevice::ReadIcr, &GigabitDevice::WriteReadOnly};
    table[IMS] = {"IMS", 0, nullptr, &GigabitDevice::WriteIms};
    table[IMC] = {"IMC", 0, &GigabitDevice::ReadZero, &GigabitDevice::WriteImc};
    constexpr uint32_t kRingRegisters[] = {0x00, 0x04, 0x08, 0x10, 0x18};
    for (unsigned queue = 0; queue < 2; ++queue) {
        for (uint32_t offset : kRingRegisters) {
            table[ReceiveBlock(queue, Family::kQ303) + offset] = {"RXQ", 0, nullptr, nullptr};
        }
    }
    for (uint32_t offset : kRingRegisters) table[kQ303TransmitBlock + offset] = {"TXQ", 0, nullptr, nullptr};
    table[kQ303TransmitBlock + kTailOffset] = {"TDT", 0, nullptr, &GigabitDevice::WriteTransmitTail};
}

GigabitDevice::QueueRing GigabitDevice::TransmitQueue(unsigned queue) const {
    return RingAt(TransmitBlock(queue, config_.family));
}
GigabitDevice::QueueRing GigabitDevice::ReceiveQueue(unsigned queue) const {
    return RingAt(ReceiveBlock(queue, config_.family));
}

GigabitDevice::QueueRing GigabitDevice::RingAt(uint32_t block) const {
    QueueRing ring;
    ring.base = static_cast<uint64_t>(Peek(block + 0x04)) << 32 | Peek(block);
    ring.length = Peek(block + 0x08);
    ring.head = Peek(block + 0x10);
    ring.tail = Peek(block + 0x18);
    if (config_.family == Family::kQ303) {
        // Past a Q303 ring's tail lie other registers, not a queue control.
        ring.enabled = true;
        return ring;
    }
    ring.enabled = (Peek(block + 0x28) & kQueueEnable) != 0;
    ring.split_control = Peek(block + 0x0C);
    ring.writeback = static_cast<uint64_t>(Peek(block + 0x3C)) << 32 | Peek(block + 0x38);
    return ring;
}

bool GigabitDevice::TransmitUnitEnabled() const { return (Peek(TCTL) & kUnitEnable) != 0; }
bool GigabitDevice::ReceiveUnitEnabled() const { return (Peek(RCTL) & kUnitEnable) != 0; }

void GigabitDevice::RaiseInterrupt(uint32_t causes) {
    values_[ICR] |= causes;
    SignalCauses(causes);
}

uint32_t GigabitDevice::ReadIcr(uint32_t) {
    const uint32_t causes = values_[ICR];
    values_[ICR] = 0;
    return causes;
}

void GigabitDevice::WriteIms(uint32_t, uint32_t value) { values_[IMS] |= value; }
void GigabitDevice::WriteEimc(uint32_t, uint32_t value) { values_[EIMS] &= ~value; }

void GigabitDevice::WriteManc(uint32_t, uint32_t value) { values_[MANC] = value & MANC_DRIVER_LOADED; }

}  // namespace sim::gigabit
