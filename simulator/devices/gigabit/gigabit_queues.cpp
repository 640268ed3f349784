// The gigabit MAC's transmit and receive side as the driver programs it:
// - per queue a register block with the ring's base, length, head and tail,
//   the split and buffer control (receive), the queue control with its enable
//   bit 25 and the head write-back address (transmit); queues 0-3 at
//   0x2800/0x3800 + 0x100 n, queues 4-15 of the server parts at
//   0xC000/0xE000 + 0x40 n; the transmit arbitration counts of the parts
//   before the server map at 0x3840 + 0x100 n (queue enable in bit 10);
// - the receive and transmit controls with their enable bits, the gap, the
//   packet-buffer split (PBA) and early receive threshold, the receive
//   filter and checksum controls, VMOLR, the packet-buffer sizes;
// - the interrupt cause register, cleared by reading, with set (IMS) and
//   clear (IMC) of the mask, the extended mask clear (0x1528) and PBACL;
// - MANC keeps the driver-loaded bit 27 the host sets.
// The descriptors themselves are fetched and written back by the data path
// (gigabit_dma.cpp); a test reads a ring's registers back with
// TransmitQueue() and ReceiveQueue().
//
// The transmit and receive side: per queue a register
// block holding the ring's base (low, high), length, head, tail, queue control
// (bit 25 enables the queue), SRRCTL (receive) and the head write-back address
// TDWBAL/TDWBAH (transmit); queues 0-3 at 0x2800 and 0x3800 + 0x100 n, queues
// 4-15 of `server` and `q401` at 0xC000 and 0xE000 + 0x40 n; the older maps
// have the transmit arbitration counts at 0x3840 + 0x100 n (bit 10). The
// `q303` map has one transmit ring at 0x420 and receive rings at 0x110 and
// 0x138, each with base, length, head and tail in the same order (head at
// +0x10, tail at +0x18) and no queue control, beside RCTL, TIPG, ICR, IMS,
// IMC, the receive delay timer (0x108) and the transmit delay (0x440). RCTL,
// TCTL and their enable bit 1, TIPG, PBA (0x1000, reset 48 KB receive / 16 KB
// transmit; 26 KB on `hub`), ERT (0x2008), RXPBS/TXPBS, RXCSUM, RFCTL, MRQC
// (0x5818), VMOLR and PBACL are plain storage. ICR latches the causes
// `GigabitDevice::RaiseInterrupt` gives until it is read, IMS sets mask bits
// and IMC clears them, 0x1528 clears the extended mask (0x1524). A write to
// ICS (0xC8, reads 0) raises its causes as the events would, masked or not; a
// raised cause that IMS lets through marks the kernel module's interrupt watch
// of the function's line (`KwModule::RaiseInterrupt`) and sends the function's
// interrupt message (`SendInterruptMessage`, devices/msix_table.h): vector 0
// until vectors are allocated. The vectors (`gigabit_msix.cpp`): the `server`
// and `q401` maps latch extended causes in EICR (0x1580, cleared by reading or
// by writing ones) from EICS (0x1520) and, with MSI-X on and a cause bitmap
// programmed, bit 31 from an unmasked legacy cause; EIMS (0x1524) sets the
// extended mask, 0x1528 clears it. An unmasked extended cause n goes to vector
// n when GPIE (0x1514) bit 4 is set and to each vector i whose bitmap (0x1600
// + 4i, ten of them) holds it; sending clears the vector's causes named in
// EIAC (0x152C). A vector whose table entry (or the whole function) is masked
// keeps its message pending, read in PBACL (0x5B68, which keeps what the
// driver wrote; ones drop pending messages), and sends it when a table write
// unmasks it. The `q311` map routes causes 20-24 (the others as 24) by the
// 4-bit fields of 0xE4 (bit 3 valid, bits 2:0 the vector). The model gives its
// MSI capability 64-bit addresses (an `msi=` key still decides). CTRL_EXT bit
// 28, MANC bit 27 and SWSM bit 3 keep the driver-loaded indication; every
// CTRL_EXT bit 13 reload is counted (`GigabitDevice::eeprom_reloads`). Tests
// read a ring back with `TransmitQueue(n)` and `ReceiveQueue(n)` and the units
// with `TransmitUnitEnabled()`/`ReceiveUnitEnabled()`; the rings live in the
// kernel module's DMA memory, whose live buffers are
// `machine.physical->Buffers()` (the `kw-dma-fails=N` key, or
// `KwModule::failing_device_dma`, makes the N-th allocation fail).
#include "devices/gigabit/gigabit_device.h"
#include "devices/gigabit/gigabit_registers.h"

namespace sim::gigabit {

namespace {

constexpr uint32_t EIMS = 0x1524;
constexpr uint32_t EIMC = 0x1528;
constexpr uint32_t MANC_DRIVER_LOADED = 1u << 27;
constexpr uint32_t kUnitEnable = 1u << 1;
constexpr uint32_t kQueueEnable = 1u << 25;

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
