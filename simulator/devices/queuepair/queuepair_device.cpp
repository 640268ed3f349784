// The queue-pair adapter's register window and its EEPROM, flash, MDIO and
// indexed-register engines (queuepair_device.h).
#include "devices/queuepair/queuepair_device.h"

#include "devices/dword_window.h"
#include "devices/nvm/word_state.h"
#include "sim_machine.h"
#include "sim_physical.h"

namespace sim::queuepair {

namespace {

constexpr uint32_t kEepromRead = 1u << 16;
constexpr uint32_t kEepromWrite = 1u << 17;
constexpr uint32_t kFlashBusy = 0x1;
constexpr uint32_t kFifoEmpty = 0x2;  // bits 1-2 = 01
constexpr uint32_t kClause45Done = 0x1;
// The MDIO command's operation (bits 31:28).
constexpr unsigned kMdio45Address = 0;
constexpr unsigned kMdio45Write = 1;
constexpr unsigned kMdio45Read = 3;
constexpr unsigned kMdio22Write = 5;
constexpr unsigned kMdio22Read = 6;
// The window's registers the board answers itself: EEPROM command and data,
// flash command and data, port control and the queue-pair and completion
// queue doorbells.
constexpr uint32_t kEepromCommandRegister = 0x20;
constexpr uint32_t kEepromDataRegister = 0x24;
constexpr uint32_t kFlashCommandRegister = 0x28;
constexpr uint32_t kFlashDataRegister = 0x2C;
constexpr uint32_t kPortControlRegister = 0x30;
constexpr uint32_t kQpDoorbellRegister = 0x40;
constexpr uint32_t kCqDoorbellRegister = 0x44;

constexpr uint8_t kWriteStatus = 0x01;
constexpr uint8_t kPageProgram = 0x02;
constexpr uint8_t kReadStatus = 0x05;
constexpr uint8_t kWriteEnable = 0x06;
constexpr uint8_t kFastRead = 0x0B;
constexpr uint8_t kChipErase = 0xC7;
constexpr uint8_t kSectorErase = 0xD8;
constexpr uint32_t kSectorBytes = 0x10000;

constexpr uint32_t kPhy45Id = 0x0E7A1050;
constexpr uint32_t kPhy22Id = 0x0E7A2060;
constexpr uint16_t kFirmwareReady = 0x70;
constexpr uint16_t kFirmwareStuck = 0x10;

flash::SpiFlashConfig FlashPart() {
    flash::SpiFlashConfig part;
    part.size = kFlashBytes;
    // The chip's own erase times (time is virtual: a long erase costs the
    // driver's polls, not a test's wall time).
    part.erases = {{kSectorErase, kSectorBytes}, {kChipErase, 0}};
    return part;
}

bool Clause22Type(unsigned type) { return type == 2 || type == 5; }

// The frame counters of a port block (0x2100-0x218C, port p at + 0x200p):
// transmitted bytes 0x2100/0x2104 and frames 0x2108, received bytes
// 0x213C/0x2140 and frames 0x2144; the others count nothing the model
// moves. All clear when read.
constexpr uint32_t kQpCountersFirst = 0x2100;
constexpr uint32_t kQpCountersLast = 0x218C;
constexpr uint32_t kQpLaneStatus = 0x280C;
constexpr uint32_t kQpLaneSync = 0x2800;

bool QpCounterRegister(uint32_t reg) {
    const uint32_t base = reg >= 0x2300 ? reg - 0x200 : reg;
    return base >= kQpCountersFirst && base <= kQpCountersLast && (base & 3) == 0;
}

}  // namespace

Board::Board(Config config) : config_(std::move(config)), nvm_(kEepromWords), flash_(FlashPart()) {
    queues_[0] = std::make_unique<PortQueues>(*this, 0);
    queues_[1] = std::make_unique<PortQueues>(*this, 1);
    for (unsigned port = 0; port < 2; ++port) {
        loopback_plug[port] = config_.loopback_plug;
        lane_status[port] = config_.lane_status;
        lane_sync[port] = config_.lane_sync;
    }
    nvm_.Load(config_.eeprom_image);
    // An option-ROM-like header, so that a fresh part does not read blank.
    const bool blank = !config_.eeprom_image.empty() && config_.eeprom_image[0] == 0xFFFF;
    if (!blank) {
        for (uint32_t i = 0; i < 32; ++i) flash_.contents()[i] = static_cast<uint8_t>(i == 0 ? 0x55 : i == 1 ? 0xAA : i);
    }
    for (unsigned address = 0; address < 2; ++address) {
        Phy& phy = phys_[address];
        phy.clause22 = Clause22Type(config_.phy_type);
        phy.id = phy.clause22 ? kPhy22Id : kPhy45Id;
        if (phy.clause22) {
            phy.registers[0] = 0x1140;
            phy.registers[1] = 0x7949;
            phy.registers[2] = static_cast<uint16_t>(phy.id >> 16);
            phy.registers[3] = static_cast<uint16_t>(phy.id);
        } else {
            phy.registers[1u << 16 | 2] = static_cast<uint16_t>(phy.id >> 16);
            phy.registers[1u << 16 | 3] = static_cast<uint16_t>(phy.id);
        }
    }
}

void Board::Attach(Machine& machine) { machine_ = &machine; }

uint64_t Board::Now() const { return machine_ != nullptr ? machine_->clock.Now() : 0; }

PhysicalSpace* Board::memory() const { return machine_ != nullptr ? machine_->physical.get() : nullptr; }

void Board::SetIndexedBits(uint32_t reg, uint32_t bits, bool on) {
    if (on) indexed_[reg] |= bits;
    else indexed_[reg] &= ~bits;
}

void Board::CountFrame(unsigned port, bool transmit, uint64_t bytes) {
    const uint32_t base = 0x200 * (port & 1);
    const uint32_t low = base + (transmit ? 0x2100 : 0x213C);
    const uint64_t total = (uint64_t(indexed_[low + 4]) << 32 | indexed_[low]) + bytes;
    indexed_[low] = static_cast<uint32_t>(total);
    indexed_[low + 4] = static_cast<uint32_t>(total >> 32);
    ++indexed_[base + (transmit ? 0x2108 : 0x2144)];
}

// The state directory is known once the whole description is read: the saved
// EEPROM and flash come in on the first access.
void Board::EnsureLoaded() {
    if (loaded_ || machine_ == nullptr) return;
    loaded_ = true;
    std::vector<uint8_t> bytes;
    if (machine_->LoadState(config_.name + ".flash", kFlashBytes, &bytes)) flash_.contents() = bytes;
    // A change that cannot be kept is a write the part failed: the EEPROM
    // engine never finishes again, the flash stays busy.
    nvm::KeepInState(*machine_, config_.name + ".nvm", nvm_, [this] { eeprom_store_failed_ = true; });
    flash_.on_change = [this] {
        const auto& change = flash_.last_change;
        if (!machine_->PatchState(config_.name + ".flash", flash_.contents(), change.address,
                                  change.bytes == 0 ? flash_.Size() : change.bytes)) {
            flash_.busy_forever = true;
        }
    };
}

// ---- The EEPROM engine: a command completes at once unless the fault holds
// it or a write could not be kept.
uint32_t Board::EepromCommand(uint32_t value) {
    EnsureLoaded();
    const uint32_t word = value & 0xFFFF;
    if (faults.eeprom_never_done || eeprom_store_failed_) return value;
    if ((value & kEepromRead) != 0) {
        eeprom_data = word < kEepromWords ? nvm_.Word(word) : 0xFFFF;
    } else if ((value & kEepromWrite) != 0 && word < kEepromWords) {
        nvm_.SetWord(word, static_cast<uint16_t>(eeprom_data));
        if (eeprom_store_failed_) return value;
    }
    return value & ~(kEepromRead | kEepromWrite);
}

// ---- The flash controller: one SPI instruction per command.
void Board::FlashCommand(uint32_t value) {
    EnsureLoaded();
    flash_command = value;
    const uint8_t opcode = static_cast<uint8_t>(value >> 24);
    const uint32_t address = value & 0xFFFFFF;
    const uint64_t now = Now();
    flash_.instructions.push_back(opcode);
    switch (opcode) {
        case kWriteEnable: write_latch_ = true; break;
        case kReadStatus: flash_data = flash_.Status(now) | (write_latch_ ? flash::SpiFlash::kStatusWriteLatch : 0); break;
        case kWriteStatus:
            // The status byte travels in the argument's low byte.
            if (write_latch_ && flash_.ControllerWriteStatus(static_cast<uint8_t>(address), now)) write_latch_ = false;
            break;
        case kFastRead: {
            const uint32_t at = address & ~3u;
            flash_data = 0;
            for (uint32_t i = 0; i < 4; ++i) flash_data |= uint32_t(flash_.ArrayByte(at + i)) << (8 * i);
            break;
        }
        case kPageProgram: {
            if (!write_latch_) break;
            const uint8_t bytes[4] = {static_cast<uint8_t>(flash_data), static_cast<uint8_t>(flash_data >> 8),
                                      static_cast<uint8_t>(flash_data >> 16), static_cast<uint8_t>(flash_data >> 24)};
            if (flash_.ControllerProgram(address & ~3u, bytes, 4, now)) write_latch_ = false;
            break;
        }
        case kSectorErase:
            if (write_latch_ && flash_.ControllerErase(address & ~(kSectorBytes - 1), kSectorBytes, now)) {
                write_latch_ = false;
            }
            break;
        case kChipErase:
            if (write_latch_ && flash_.ControllerErase(0, flash_.Size(), now)) write_latch_ = false;
            break;
        default: break;
    }
}

// ---- The indexed space and the MDIO engine.
uint32_t Board::ReadIndexed(uint32_t reg) {
    for (unsigned port = 0; port < 2; ++port) {
        if (reg == kQpLaneStatus + 0x200 * port) return LinkUp(port) ? lane_status[port] : 0;
        if (reg == kQpLaneSync + 0x200 * port) return LinkUp(port) ? lane_sync[port] : 0;
    }
    if (QpCounterRegister(reg)) {
        const uint32_t value = indexed_[reg];
        indexed_[reg] = 0;
        return value;
    }
    auto found = indexed_.find(reg);
    return found != indexed_.end() ? found->second : 0;
}

void Board::WriteIndexed(uint32_t reg, uint32_t value) {
    indexed_writes.emplace_back(reg, value);
    if (reg == kMdioStatus) {
        indexed_[reg] &= ~(value & kClause45Done);  // write 1 to clear
        return;
    }
    indexed_[reg] = value;
    if (reg == kMdioCommand && (value & 0x20000) != 0) MdioCycle(value);
    // The low half of a port's control-QP context address comes last.
    if (reg == 0x00 || reg == 0x08) queues(reg / 8).ContextWritten(uint64_t(indexed_[reg + 4]) << 32 | value);
}

uint16_t Board::ReadPhy45(Phy& phy, unsigned device, uint16_t reg) {
    const uint64_t now = Now();
    if (device == 3 && reg == kHeartbeatRegister) {
        if (!phy.firmware_started || faults.no_heartbeat) return 0x1234;
        return static_cast<uint16_t>((now - phy.started_ns) / 1'000'000);  // counts milliseconds
    }
    if (device == 3 && reg == kFirmwareStateRegister) {
        if (!phy.firmware_started) return 0;
        return faults.firmware_state_low ? kFirmwareStuck : kFirmwareReady;
    }
    auto found = phy.registers.find(device << 16 | reg);
    if (found != phy.registers.end()) return found->second;
    // The PHY's link (3.0x0021 bit 15) follows its port's; the speed
    // register (7.0x0030) reads 10 Gb/s until a test sets it.
    const unsigned port = &phy == &phys_[1] ? 1 : 0;
    if (device == 3 && reg == 0x0021) return LinkUp(port) ? 0x8000 : 0;
    if (device == 7 && reg == 0x0030) return 0x19;
    return 0;
}

void Board::WritePhy45(Phy& phy, unsigned device, uint16_t reg, uint16_t value) {
    phy.registers[device << 16 | reg] = value;
    // The last line of the firmware start script sets the run bit.
    if (device == 1 && reg == 0xC300 && value == 0x02 && !phy.firmware_started) {
        phy.firmware_started = true;
        phy.started_ns = Now();
    }
}

void Board::MdioCycle(uint32_t command) {
    const unsigned operation = command >> 28;
    const unsigned address = (command >> 23) & 31;
    const unsigned field = (command >> 18) & 31;
    const uint16_t data = static_cast<uint16_t>(command);
    auto found = phys_.find(address);
    Phy* phy = found != phys_.end() ? &found->second : nullptr;
    uint16_t result = data;
    switch (operation) {
        case kMdio45Address:
            if (phy != nullptr) phy->address[field] = data;
            break;
        case kMdio45Write:
            if (phy != nullptr && !phy->clause22) WritePhy45(*phy, field, phy->address[field], data);
            break;
        case kMdio45Read:
            result = phy != nullptr && !phy->clause22 ? ReadPhy45(*phy, field, phy->address[field]) : 0xFFFF;
            break;
        case kMdio22Write:  // the register in the device field
            ++clause22_cycles;
            if (phy != nullptr && phy->clause22) {
                uint16_t value = data;
                if (field == 0 && (value & 0x8000) != 0 && !faults.reset_never_clears) value &= 0x7FFF;
                phy->registers[field] = value;
            }
            break;
        case kMdio22Read:  // the register in bits 0-4
            ++clause22_cycles;
            result = phy != nullptr && phy->clause22 ? phy->registers[data & 31] : 0xFFFF;
            break;
        default: break;
    }
    indexed_[kMdioCommand] = (command & 0xFFFF0000u & ~0x20000u) | result;
    if (operation <= kMdio45Read && !faults.clause45_never_done) indexed_[kMdioStatus] |= kClause45Done;
}

// ---- One function's window.
void QueuePairFunction::AttachToFunction(Machine& machine, PciFunction& function) {
    board_->Attach(machine);
    PciBar& bar = function.bars[0];
    ServeDwordWindow(
        bar, kWindowBytes, [this](uint32_t offset) { return Read(offset); },
        [this](uint32_t offset, uint32_t value) { Write(offset, value); });
}

uint32_t QueuePairFunction::Read(uint32_t offset) {
    Board& board = *board_;
    switch (offset) {
        case kEepromCommandRegister: return board.eeprom_command;
        case kEepromDataRegister: return board.eeprom_data;
        case kFlashCommandRegister: {
            uint32_t value = board.flash_command & 0xFFFFFFF8u;
            if (board.faults.flash_busy_forever || board.flash().busy_forever) value |= kFlashBusy;
            if (!board.faults.fifo_never_empty) value |= kFifoEmpty;
            return value;
        }
        case kFlashDataRegister: return board.flash_data;
        default: break;
    }
    if (offset >= 0x50 && offset < 0x90 && (offset & 7) == 4) {
        board.window_accesses.emplace_back((offset - 0x54) / 8, registers_[(offset - 4) / 4]);
        return board.ReadIndexed(registers_[(offset - 4) / 4]);
    }
    return registers_[offset / 4];
}

void QueuePairFunction::Write(uint32_t offset, uint32_t value) {
    Board& board = *board_;
    switch (offset) {
        case kEepromCommandRegister: board.eeprom_command = board.EepromCommand(value); return;
        case kEepromDataRegister: board.eeprom_data = value & 0xFFFF; return;
        case kFlashCommandRegister: board.FlashCommand(value); return;
        case kFlashDataRegister: board.flash_data = value; return;
        case kPortControlRegister: board.port_control_writes.emplace_back(port_, value); break;
        case kQpDoorbellRegister: registers_[offset / 4] = value; board.queues(port_).QpDoorbell(value); return;
        case kCqDoorbellRegister: registers_[offset / 4] = value; board.queues(port_).CqDoorbell(value); return;
        default: break;
    }
    if (offset >= 0x50 && offset < 0x90 && (offset & 7) == 4) {
        board.window_accesses.emplace_back((offset - 0x54) / 8, registers_[(offset - 4) / 4]);
        board.WriteIndexed(registers_[(offset - 4) / 4], value);
        return;
    }
    registers_[offset / 4] = value;
}

}  // namespace sim::queuepair
