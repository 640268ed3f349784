// The first 10-gigabit device model: registers with their side effects, the
// EEPROM lines, MDIO, statistics, FIFO pages and the two descriptor rings.
#include "devices/first10g/first10g_device.h"

#include <cstring>

#include "devices/nvm/word_state.h"
#include "sim_kwmodule.h"
#include "sim_machine.h"
#include "sim_physical.h"

namespace sim::first10g {

namespace {

// Registers.
constexpr uint32_t CTRL = 0x00;
constexpr uint32_t STATUS = 0x10;
constexpr uint32_t EECD = 0x18;
constexpr uint32_t ICR = 0x80;
constexpr uint32_t ICS = 0x88;
constexpr uint32_t IMS = 0x90;
constexpr uint32_t IMC = 0x98;
constexpr uint32_t RDBAL = 0x118;
constexpr uint32_t RDBAH = 0x11C;
constexpr uint32_t RDLEN = 0x120;
constexpr uint32_t RDH = 0x128;
constexpr uint32_t RDT = 0x130;
constexpr uint32_t TDBAL = 0x608;
constexpr uint32_t TDBAH = 0x60C;
constexpr uint32_t TDLEN = 0x610;
constexpr uint32_t TDH = 0x618;
constexpr uint32_t TDT = 0x620;
constexpr uint32_t XPCSS = 0x720;
constexpr uint32_t MDIO_COMMAND = 0x758;
constexpr uint32_t MDIO_DATA = 0x760;
constexpr uint32_t STATISTICS_FIRST = 0x2000;
constexpr uint32_t STATISTICS_LAST = 0x21DC;
constexpr uint32_t RX_FIFO_PAGE = 0x4058;
constexpr uint32_t TX_FIFO_PAGE = 0x4060;
constexpr uint32_t RX_FIFO_WINDOW = 0x5000;
constexpr uint32_t TX_FIFO_WINDOW = 0x6000;
constexpr uint32_t FIFO_WINDOW_BYTES = 0x1000;

// The counters the model keeps: 64-bit pairs, low register first.
constexpr uint32_t RX_PACKETS = 0x2000;
constexpr uint32_t RX_BYTES = 0x2008;
constexpr uint32_t TX_PACKETS = 0x2100;
constexpr uint32_t TX_BYTES = 0x2108;

constexpr uint32_t CTRL_LINK_RESET = 1u << 3;
constexpr uint32_t CTRL_MAC_LOOPBACK = 1u << 5;
constexpr uint32_t CTRL_GLOBAL_RESET = 1u << 26;
constexpr uint32_t STATUS_LINK_UP = 1u << 1;
constexpr uint32_t STATUS_PCI_X = 1u << 13;
constexpr uint32_t XPCSS_ALIGNED = 1u << 12;
constexpr uint32_t ICR_LINK_CHANGE = 1u << 2;
constexpr uint32_t EE_SK = 0x01;
constexpr uint32_t EE_CS = 0x02;
constexpr uint32_t EE_DI = 0x04;
constexpr uint32_t EE_DO = 0x08;
constexpr uint32_t MDIO_BUSY = 1u << 30;
constexpr uint32_t MDIO_WRITE = 1u << 26;
constexpr uint32_t MDIO_READ = 1u << 27;
// First of five consecutive registers of MDIO device 1, each holding one character of the optics
// vendor name; the constructor fills them.
constexpr uint32_t kOpticsVendorRegister = 0x803A;
constexpr uint32_t kDescriptorBytes = 16;

// Tells the counter registers from the other offsets in their range. In the first blocks each
// 32-bit register counts, but from 0x2050 and from 0x2170 only those on 8-byte boundaries do:
// 0x2058 is a counter, 0x205C an ordinary register.
bool IsStatistics(uint32_t offset) {
    if (offset < STATISTICS_FIRST || offset > STATISTICS_LAST || (offset & 3) != 0) return false;
    if (offset <= 0x2048 || (offset >= 0x2100 && offset <= 0x2148) || offset == 0x2150) return true;
    if (offset >= 0x2050 && offset <= 0x2080) return (offset & 7) == 0;
    return offset >= 0x2170 && offset <= 0x21D8 && (offset & 7) == 0;
}

// The bits a store keeps in the receive and transmit ring registers and
// their neighbours: address alignment, length granules and 16-bit indexes.
// Registers not listed keep every bit.
struct First10gWritable {
    uint32_t offset;
    uint32_t bits;
};
// The length masks keep multiples of 128 bytes, or eight descriptors: a store of 0x1234 to RDLEN
// is kept as 0x1200, a ring of 288 descriptors. The base masks force 16-byte alignment, the size
// of one descriptor.
constexpr First10gWritable kFirst10gWritable[] = {
    {0x0108, 0x8000FFF8}, {0x0110, 0x0000FFF8}, {0x0118, 0xFFFFFFF0}, {0x0120, 0x000FFF80}, {0x0128, 0x0000FFFF},
    {0x0130, 0x0000FFFF}, {0x0138, 0x0000FFFF}, {0x0608, 0xFFFFFFF0}, {0x0610, 0x000FFF80}, {0x0618, 0x0000FFFF},
    {0x0620, 0x0000FFFF}, {0x0628, 0x0000FFFF}, {0x0640, 0x0000FFFF},
};

uint32_t First10gKeptBits(uint32_t offset) {
    for (const First10gWritable& row : kFirst10gWritable) {
        if (row.offset == offset) return row.bits;
    }
    return 0xFFFFFFFFu;
}

// Assembles a little-endian value byte by byte, so it works on any host and at any alignment. The
// rings use it for the buffer address in a descriptor's first eight bytes.
uint64_t Get64(const uint8_t* bytes) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
}

}  // namespace

// The base class is initialised first, so it reads the configuration before config_ moves from it.
First10gDevice::First10gDevice(Config config)
    : EepromBoard({config.name, 64, config.eeprom_image, config.flash_size, config.flash_id}),
      config_(std::move(config)),
      tx_fifo_(kTransmitFifoBytes),
      rx_fifo_(kReceiveFifoBytes) {
    // The port's callbacks hold a plain pointer to this object, so the device must stay at the
    // same address for as long as the port can call them.
    port_.receive = [this](const ring::Frame& frame) { return ReceiveFrame(frame); };
    port_.abilities = [] { return ring::kAbility10G; };
    port_.partner_changed = [this] { FollowWire(); };
    for (uint32_t i = 0; i < 5; ++i) {
        // A vendor name shorter than five characters is filled up with spaces, and a longer one is
        // cut.
        const uint8_t byte = i < config_.optics_vendor.size() ? static_cast<uint8_t>(config_.optics_vendor[i]) : ' ';
        // PHY registers are keyed by device number above bit 16 and register number below it, so
        // the first character sits at 0x1803A. Mdio builds its keys the same way.
        phy_[1u << 16 | (kOpticsVendorRegister + i)] = byte;
    }
}

// Connects the device to the function's BARs: the first memory BAR serves the registers, the
// second the flash if one is fitted, and the first I/O BAR an indirect window. The machine and
// function are kept as plain pointers and must outlive their use here.
void First10gDevice::AttachToFunction(Machine& machine, PciFunction& function) {
    machine_ = &machine;
    function_ = &function;
    unsigned memory_bars = 0;
    bool io = false;
    for (PciBar& bar : function.bars) {
        const bool is_memory = bar.kind == BarKind::Memory32 || bar.kind == BarKind::Memory64;
        // The count goes up for each memory BAR tested here, so the second one fails this test but
        // leaves the count at 2, which the flash branch below relies on. A third matches neither
        // branch.
        if (is_memory && memory_bars++ == 0) {
            bar.read = [this](uint64_t offset, unsigned width) -> uint64_t {
                return offset < kRegisterSize ? Read(static_cast<uint32_t>(offset), width) : 0;
            };
            bar.write = [this](uint64_t offset, unsigned width, uint64_t value) {
                if (offset < kRegisterSize) Write(static_cast<uint32_t>(offset), width, value);
            };
        } else if (is_memory && memory_bars == 2 && flash_) {
            flash::ServeBar(bar, *flash_, [this] { return Now(); });
        } else if (bar.kind == BarKind::Io && !io) {
            io = true;
            // The I/O window: the register offset at +0, its data at +4.
            bar.read = [this](uint64_t offset, unsigned width) -> uint64_t {
                if (offset == 0) return io_offset_;
                // The data port acts on whichever offset was last stored at +0. An offset beyond
                // the register space reads as 0, and writes to it are dropped.
                return offset == 4 && io_offset_ < kRegisterSize ? Read(io_offset_, width) : 0;
            };
            bar.write = [this](uint64_t offset, unsigned width, uint64_t value) {
                if (offset == 0) io_offset_ = static_cast<uint32_t>(value);
                else if (offset == 4 && io_offset_ < kRegisterSize) Write(io_offset_, width, value);
            };
        }
    }
}

// Looks a counter up without creating or clearing it, unlike a register read by the host, which
// resets it.
uint32_t First10gDevice::counter(uint32_t offset) const {
    const auto found = counters_.find(offset);
    return found != counters_.end() ? found->second : 0;
}

void First10gDevice::set_counter(uint32_t offset, uint32_t value) { counters_[offset] = value; }

// Link and lane alignment are separate: with the never_aligned fault STATUS still shows the link
// up, while XPCSS, which asks here, does not report alignment.
bool First10gDevice::LinkUp() const { return link_ && !faults.never_aligned; }

void First10gDevice::FollowWire() {
    SetLink(port_.connected() && (port_.PartnerAbilities() & ring::kAbility10G) != 0);
}

void First10gDevice::SetLink(bool up) {
    // The comparison has to come before the assignment, so that only a real change of state raises
    // the link-change cause.
    if (up != link_) Raise(ICR_LINK_CHANGE);
    link_ = up;
}

// Causes latch in the cause register whether masked or not; an unmasked one
// interrupts the host: the kernel module's handler for the function's line
// marks its watched context.
void First10gDevice::Raise(uint32_t causes) {
    causes &= ~faults.never_latch;
    interrupt_cause_ |= causes;
    // A masked cause stays latched for ICR to read but goes no further. The same holds while no
    // machine or no kernel module is present.
    if ((causes & interrupt_mask_) == 0 || machine_ == nullptr || machine_->module == nullptr) return;
    ++interrupts_raised_;
    KwModule& module = *machine_->module;
    for (uint32_t context : module.interrupt_contexts) {
        // The handler's interrupt line is read from the byte 8 before the end of its context. It
        // is compared with the function's interrupt-line byte at configuration offset 0x3C, and a
        // context whose byte cannot be reached is skipped.
        const uint8_t* line = machine_->physical->KernelPointer(context + kw::context::kBytes - 8, 1);
        if (line != nullptr && (function_ == nullptr || *line == function_->config[0x3C])) module.RaiseInterrupt(context);
    }
}

uint64_t First10gDevice::Read(uint32_t offset, unsigned width) {
    EnsurePoweredUp();
    // The whole aligned register is read even for a narrow access, so a one-byte read of a counter
    // or of ICR clears all of it.
    uint32_t value = ReadRegister(offset & ~3u);
    if (auto high = faults.stuck_high.find(offset & ~3u); high != faults.stuck_high.end()) value |= high->second;
    // Applied after the stuck-high bits, so a bit named in both reads as 0.
    if (auto low = faults.stuck_low.find(offset & ~3u); low != faults.stuck_low.end()) value &= ~low->second;
    // Cuts a narrow read out of the register: one byte at offset 0x12 is STATUS shifted right by
    // 16 and masked with 0xFF.
    return width >= 4 ? value : (value >> (8 * (offset & 3))) & ((1u << (8 * width)) - 1);
}

void First10gDevice::Write(uint32_t offset, unsigned width, uint64_t value) {
    EnsurePoweredUp();
    if (width != 4 || (offset & 3) != 0) return;  // the driver writes whole registers
    WriteRegister(offset, static_cast<uint32_t>(value));
}

uint32_t First10gDevice::ReadRegister(uint32_t offset) {
    if (IsStatistics(offset)) {
        const uint32_t value = counter(offset);
        // Counters clear on read. The two halves of a 64-bit pair are separate registers, and
        // reading one leaves the other as it is.
        counters_[offset] = 0;
        return value;
    }
    if (offset >= RX_FIFO_WINDOW && offset < RX_FIFO_WINDOW + FIFO_WINDOW_BYTES) {
        // The page register is a byte offset into the FIFO and the window shows 4 KB from there:
        // with page 0x1000, offset 0x5010 reads FIFO byte 0x1010. Reads that would pass the end
        // give 0.
        const uint32_t at = registers_[RX_FIFO_PAGE] + (offset - RX_FIFO_WINDOW);
        uint32_t value = 0;
        if (at + 4 <= rx_fifo_.size()) std::memcpy(&value, &rx_fifo_[at], 4);
        return value;
    }
    if (offset >= TX_FIFO_WINDOW && offset < TX_FIFO_WINDOW + FIFO_WINDOW_BYTES) {
        const uint32_t at = registers_[TX_FIFO_PAGE] + (offset - TX_FIFO_WINDOW);
        uint32_t value = 0;
        if (at + 4 <= tx_fifo_.size()) std::memcpy(&value, &tx_fifo_[at], 4);
        return value;
    }
    switch (offset) {
        case CTRL: return control_;
        case STATUS: return (link_ ? STATUS_LINK_UP : 0) | (config_.pci_x ? STATUS_PCI_X : 0);
        // The pins the host drives read back as last written; only the data-out bit comes from the
        // EEPROM chip, sampled at the current time.
        case EECD: return (eeprom_host_ & ~EE_DO) | (chip_->DataOut(Now()) ? EE_DO : 0);
        case ICR: {
            const uint32_t value = interrupt_cause_;
            // Reading acknowledges every latched cause at once, while a write to ICR clears only
            // the bits set in the value.
            interrupt_cause_ = 0;
            return value;
        }
        case IMS: return interrupt_mask_;
        case XPCSS: return LinkUp() ? XPCSS_ALIGNED : 0;
        case MDIO_COMMAND: return mdio_command_;
        case MDIO_DATA: return mdio_data_;
        default: break;
    }
    const auto found = registers_.find(offset);
    return found != registers_.end() ? found->second : 0;
}

void First10gDevice::WriteRegister(uint32_t offset, uint32_t value) {
    if (IsStatistics(offset)) return;
    switch (offset) {
        case CTRL:
            if ((value & CTRL_LINK_RESET) != 0) ++link_resets_;
            if (faults.refuse_mac_loopback) value &= ~CTRL_MAC_LOOPBACK;
            // The resets finish at once; the link-reset bit is a strobe.
            control_ = value & ~(CTRL_LINK_RESET | CTRL_GLOBAL_RESET);
            return;
        case EECD:
            eeprom_host_ = value & ~EE_DO;
            // Each store to EECD sets all three input lines together, so the host clocks the
            // EEPROM with one store per edge of EE_SK.
            chip_->Drive((value & EE_CS) != 0, (value & EE_SK) != 0, (value & EE_DI) != 0, Now());
            return;
        case ICR: interrupt_cause_ &= ~value; return;
        // Causes set by software take the same path as the device's own, including the mask check
        // and the interrupt.
        case ICS: Raise(value); return;
        // IMS only adds mask bits and IMC only removes them, so neither needs a read first. IMS
        // reads back the combined mask.
        case IMS: interrupt_mask_ |= value; return;
        case IMC: interrupt_mask_ &= ~value; return;
        case MDIO_COMMAND: Mdio(value); return;
        case MDIO_DATA: mdio_data_ = value; return;
        default: break;
    }
    registers_[offset] = value & First10gKeptBits(offset);
    // Only a store to the tail starts transmission, and it must already be in registers_, because
    // the ring code reads it from there. Base, length and head therefore have to be set up first.
    if (offset == TDT) RunTransmitRing();
}

// Clause-45 frames: an address cycle names the register of a device, a
// read or write cycle then moves its data. Busy clears when done.
void First10gDevice::Mdio(uint32_t command) {
    mdio_command_ = command;
    // Without the busy bit the command is stored but no cycle runs.
    if ((command & MDIO_BUSY) == 0) return;
    const uint32_t device = command >> 16 & 0x1F;
    // Neither direction bit means an address cycle. Storing 0x4001803A selects register 0x803A;
    // 0x48010000 then reads it from device 1. If both direction bits are set, the write is done.
    if ((command & (MDIO_WRITE | MDIO_READ)) == 0) {
        mdio_address_ = command & 0xFFFF;
    } else if ((command & MDIO_WRITE) != 0) {
        uint16_t data = static_cast<uint16_t>(mdio_data_);
        if (device == 1 && mdio_address_ == 0) data &= 0x7FFF;  // the PHY reset clears itself
        phy_[device << 16 | mdio_address_] = data;
    } else {
        const auto found = phy_.find(device << 16 | mdio_address_);
        // Read data arrives in the upper 16 bits of the data register, whereas a write takes its
        // data from the lower 16. A PHY register without an entry reads as 0.
        mdio_data_ = uint32_t(found != phy_.end() ? found->second : 0) << 16;
    }
    // Under the mdio_never_done fault the cycle has still taken effect; only the busy bit stays
    // set.
    if (!faults.mdio_never_done) mdio_command_ &= ~MDIO_BUSY;
}

void First10gDevice::Count(uint32_t packets_low, uint32_t bytes_low, size_t length) {
    auto add = [this](uint32_t low, uint64_t amount) {
        // Joins the pair to 64 bits so that a carry reaches the high register: a low half of
        // 0xFFFFFFFF plus 1 becomes 0 with the high half one greater.
        const uint64_t total = (uint64_t(counter(low + 4)) << 32 | counter(low)) + amount;
        counters_[low] = static_cast<uint32_t>(total);
        counters_[low + 4] = static_cast<uint32_t>(total >> 32);
    };
    add(packets_low, 1);
    add(bytes_low, length);
}

// The ring from the head up to the tail: each descriptor's buffer leaves as
// one frame and the descriptor is written back done.
void First10gDevice::RunTransmitRing() {
    if (machine_ == nullptr) return;
    const uint32_t count = registers_[TDLEN] / kDescriptorBytes;
    // A zero length must stop here, since the count is the divisor in the index calculations
    // below.
    if (count == 0) return;
    PhysicalSpace& memory = *machine_->physical;
    const uint64_t base = uint64_t(registers_[TDBAH]) << 32 | registers_[TDBAL];
    uint32_t head = registers_[TDH] % count;
    const uint32_t tail = registers_[TDT] % count;
    // Equal indexes mean an empty ring. With 8 descriptors, head 6 and tail 1, the loop sends 6, 7
    // and 0.
    while (head != tail) {
        const uint64_t slot = base + uint64_t(head) * kDescriptorBytes;
        uint8_t descriptor[kDescriptorBytes] = {};
        // A descriptor that cannot be read ends the run with the head still on it, so the next
        // tail store starts there again.
        if (!memory.ReadBlock(slot, descriptor, sizeof(descriptor))) break;
        uint32_t command = 0;
        std::memcpy(&command, descriptor + 8, 4);
        // The low 20 bits of the command word at byte 8 are the buffer length; a length of 0 still
        // completes the descriptor and is passed to the port as an empty frame.
        ring::Frame frame(command & 0xFFFFF);
        if (!frame.empty()) memory.ReadBlock(Get64(descriptor), frame.data(), frame.size());
        descriptor[12] |= 0x01;
        // Only the status byte goes back to memory, which leaves the address and command in the
        // descriptor as the driver wrote them.
        memory.WriteBlock(slot + 12, descriptor + 12, 1);
        for (uint8_t byte : frame) {
            tx_fifo_[tx_fifo_at_] = byte;
            // The FIFO is a ring of its own whose position carries over from frame to frame, so
            // the newest bytes overwrite the oldest.
            tx_fifo_at_ = (tx_fifo_at_ + 1) % kTransmitFifoBytes;
        }
        Count(TX_PACKETS, TX_BYTES, frame.size());
        head = (head + 1) % count;
        // The head register moves on before the frame leaves, so code reached through Transmit
        // already sees this descriptor as consumed.
        registers_[TDH] = head;
        port_.Transmit(frame, (control_ & CTRL_MAC_LOOPBACK) != 0);
    }
}

// A frame arriving: into the buffer at the receive head, while the head has
// not reached the tail.
bool First10gDevice::ReceiveFrame(const ring::Frame& frame) {
    // Each false return here means the frame was not taken, and ring registers, counters and FIFO
    // are left as they were.
    if (machine_ == nullptr) return false;
    const uint32_t count = registers_[RDLEN] / kDescriptorBytes;
    if (count == 0) return false;
    const uint32_t head = registers_[RDH] % count;
    // Head equal to tail means no buffer is free, so a ring of N descriptors can offer at most N -
    // 1 of them at a time.
    if (head == registers_[RDT] % count) return false;
    PhysicalSpace& memory = *machine_->physical;
    const uint64_t slot = (uint64_t(registers_[RDBAH]) << 32 | registers_[RDBAL]) + uint64_t(head) * kDescriptorBytes;
    uint8_t descriptor[kDescriptorBytes] = {};
    if (!memory.ReadBlock(slot, descriptor, sizeof(descriptor))) return false;
    if (!frame.empty()) memory.WriteBlock(Get64(descriptor), frame.data(), frame.size());
    descriptor[8] = static_cast<uint8_t>(frame.size());
    // The length is stored low byte first in 16 bits: 1518 bytes (0x05EE) become 0xEE and 0x05.
    descriptor[9] = static_cast<uint8_t>(frame.size() >> 8);
    descriptor[12] = 0x03;  // done, end of packet
    // Writes back only the second half of the descriptor, so the buffer address in the first half
    // stays in place.
    memory.WriteBlock(slot + 8, descriptor + 8, 8);
    for (uint8_t byte : frame) {
        rx_fifo_[rx_fifo_at_] = byte;
        rx_fifo_at_ = (rx_fifo_at_ + 1) % kReceiveFifoBytes;
    }
    Count(RX_PACKETS, RX_BYTES, frame.size());
    // The head advances last, once data and descriptor are in memory, so a driver that sees the
    // new head finds the frame complete.
    registers_[RDH] = (head + 1) % count;
    return true;
}

}  // namespace sim::first10g
