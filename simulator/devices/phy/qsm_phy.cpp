// The Qsm external PHY set: its EEPROM engine, processor RAM, serial bus
// with the processors' interrupts, and the reset line.
#include "devices/phy/qsm_phy.h"

namespace sim::phy {

namespace {

// Answers clause-45 register traffic for a PHY set whose device 31 drives an EEPROM, a RAM and a
// serial bus. Write stores the word and then starts whatever that register triggers; the engines
// take their operands from earlier writes, so address and data must come before the command.
// Results go back into the register map or, for the EEPROM, into a status word that Read withholds
// until a deadline. Serial-bus writes pass through SbusWrite, which stores them or collects them
// as microcode, and some stored ones raise an interrupt whose answer lands in another bus
// register.
constexpr uint32_t kQsmGlobal = 31;
constexpr uint32_t kQsmFirmware = 0x0000;
constexpr uint32_t kQsmReset = 0xF404;
constexpr uint32_t kQsmFuses = 0xF418;
constexpr uint32_t kQsmEepromStatusFitted = 0xF428;
constexpr uint32_t kQsmSbusCommand = 0xF441;
constexpr uint32_t kQsmSbusAddress = 0xF442;
constexpr uint32_t kQsmSbusExecute = 0xF443;
constexpr uint32_t kQsmSbusDataLow = 0xF444;
constexpr uint32_t kQsmSbusDataHigh = 0xF445;
constexpr uint32_t kQsmSbusReadLow = 0xF448;
constexpr uint32_t kQsmSbusReadHigh = 0xF449;
constexpr uint32_t kQsmRamAddress = 0xF840;
constexpr uint32_t kQsmRamWrite = 0xF841;
constexpr uint32_t kQsmRamRead = 0xF842;
constexpr uint32_t kQsmRamCommand = 0xF843;
constexpr uint32_t kQsmRamIncrement = 0xF844;
constexpr uint32_t kQsmEepromCommand = 0xF848;
constexpr uint32_t kQsmEepromAddress = 0xF849;
constexpr uint32_t kQsmEepromStatus = 0xF84A;
constexpr uint32_t kQsmEepromData = 0xF84B;
constexpr uint32_t kQsmAlarms = 0xF705;
constexpr uint32_t kQsmTemperature = 0xF707;
constexpr uint16_t kQsmTemperatureAlarm = 0x40;
constexpr uint16_t kQsmConversion = 0x20;

constexpr uint16_t kQsmEepromRead = 1u << 8;
// These codes fill the high byte of the status word, with the EEPROM byte below a done code:
// 0x015A is done with 0x5A.
constexpr uint16_t kQsmCodeDone = 1;
constexpr uint16_t kQsmCodeBusy = 2;
constexpr uint16_t kQsmCodeRefused = 3;

constexpr uint8_t kQsmMaster = 0xFD;
constexpr uint8_t kQsmAllSerdes = 0xFF;
constexpr uint8_t kQsmLanes = 5;

}  // namespace

QsmPhy::QsmPhy(QsmPhyConfig config) : config_(config) {
    Set(kQsmGlobal, kQsmFirmware, config_.firmware);
    Set(kQsmGlobal, kQsmEepromStatusFitted, config_.eeprom_fitted ? 0x0002 : 0x0000);
    Set(1, 2, 0x002B);
}

uint16_t QsmPhy::Peek(uint32_t mmd, uint32_t reg) const {
    auto it = registers_.find(Key(mmd, reg));
    return it == registers_.end() ? 0 : it->second;
}

uint32_t QsmPhy::SbusPeek(uint8_t receiver, uint8_t reg) const {
    auto it = sbus_.find(static_cast<uint16_t>(receiver << 8 | reg));
    return it == sbus_.end() ? 0 : it->second;
}

// Counts a rising edge only. The line starts out as high, so a first high level is no release and
// a repeated one counts nothing.
void QsmPhy::ResetLine(bool high) {
    if (high && line_low_) ++gpio_resets;
    line_low_ = !high;
}

uint16_t QsmPhy::Read(uint32_t mmd, uint32_t reg, uint64_t now) {
    if (mmd == kQsmGlobal) {
        if (reg == kQsmEepromStatus) {
            if (stuck_busy || now < eeprom_done_at_) return static_cast<uint16_t>(kQsmCodeBusy << 8);
            return eeprom_result_;
        }
        if (reg == kQsmSbusExecute) return stuck_busy ? 0x0003 : 0x0000;
        if (reg == kQsmAlarms) {
            const uint16_t alarms = Peek(kQsmGlobal, kQsmAlarms) | (alarm_latched_ ? kQsmTemperatureAlarm : 0);
            // Reading consumes the latch, so each latched alarm is reported once.
            alarm_latched_ = false;
            return alarms;
        }
        if (reg == kQsmRamCommand) {
            const uint16_t command = Peek(kQsmGlobal, kQsmRamCommand);
            // Bit 1 is also the whole of command 2, so a finished RAM write reads back as 0.
            return stuck_busy ? command | 0x2 : command & ~0x2;
        }
    }
    return Peek(mmd, reg);
}

void QsmPhy::Write(uint32_t mmd, uint32_t reg, uint16_t value, uint64_t now) {
    if (mmd == kQsmGlobal && (reg == kQsmFirmware || reg == kQsmEepromStatus || reg == kQsmEepromStatusFitted ||
                           reg == kQsmSbusReadLow || reg == kQsmSbusReadHigh || reg == kQsmRamRead)) {
        return;  // read-only
    }
    if (mmd == kQsmGlobal && reg == kQsmAlarms) value &= static_cast<uint16_t>(~kQsmTemperatureAlarm);  // status
    Set(mmd, reg, value);
    if (mmd != kQsmGlobal) return;
    switch (reg) {
    case kQsmAlarms:
        if ((value & kQsmConversion) != 0) {
            // A conversion: the alarm latches as the temperature rises past the threshold.
            const uint16_t reading = Peek(kQsmGlobal, kQsmTemperature);
            // The low byte is the temperature and the high byte the threshold: 0x5A5F is 95
            // against 90 and counts as above, while equal bytes do not.
            const bool above = (reading & 0xFF) > (reading >> 8);
            // After a read has cleared the alarm, a conversion at or below the threshold must come
            // before it can latch again.
            if (above && !above_threshold_ && !alarm_never_sets) alarm_latched_ = true;
            above_threshold_ = above;
        }
        break;
    case kQsmReset:
        reset_writes.push_back(value);
        break;
    case kQsmEepromCommand:
        StartEeprom(value, now);
        break;
    case kQsmSbusExecute:
        if ((value & 1) != 0) ExecuteSbus();
        break;
    case kQsmRamAddress:
        ram_address_ = value;
        break;
    case kQsmRamCommand:
        RamCommand(value);
        break;
    default:
        break;
    }
}

// The engine reaches the EEPROM only while the fuse control opens it.
void QsmPhy::StartEeprom(uint16_t command, uint64_t now) {
    const uint32_t address = Peek(kQsmGlobal, kQsmEepromAddress);
    eeprom_done_at_ = now + config_.eeprom_ns;
    // The fuse bit is checked on each command. A refusal also waits out the deadline, then shows
    // 0x0300, and neither counter moves.
    if ((Peek(kQsmGlobal, kQsmFuses) & 1) == 0 || !config_.eeprom_fitted) {
        eeprom_result_ = static_cast<uint16_t>(kQsmCodeRefused << 8);
        return;
    }
    if ((command & kQsmEepromRead) != 0) {
        ++eeprom_reads;
    } else {
        ++eeprom_writes;
        const uint8_t mask = weak_cell ? 0xFE : 0xFF;
        eeprom[address] = static_cast<uint8_t>(Peek(kQsmGlobal, kQsmEepromData) & mask);
    }
    // A write returns the byte as stored, so a host can compare it: 0xFF written with weak_cell on
    // gives 0x01FE.
    eeprom_result_ = static_cast<uint16_t>(kQsmCodeDone << 8 | eeprom[address]);
}

void QsmPhy::RamCommand(uint16_t command) {
    const uint16_t increment = Peek(kQsmGlobal, kQsmRamIncrement);
    // Wraps the running address: from 0x7FFF with the write increment on, the second write lands
    // in word 0. The address register itself keeps what the host wrote.
    const uint32_t at = ram_address_ % kRamWords;
    if (command == 1) {
        Set(kQsmGlobal, kQsmRamRead, ram[at]);
        if ((increment & 0x1) != 0) ++ram_address_;
    } else if (command == 2) {
        ram[at] = Peek(kQsmGlobal, kQsmRamWrite);
        if ((increment & 0x2) != 0) ++ram_address_;
    }
}

void QsmPhy::ExecuteSbus() {
    if (stuck_busy) return;
    ++sbus_commands;
    const uint16_t address = Peek(kQsmGlobal, kQsmSbusAddress);
    // Bus address 0xFD14 means register 0x14 of receiver 0xFD. Commands other than 0x21 and 0x22
    // are counted and do nothing else.
    const uint8_t receiver = static_cast<uint8_t>(address >> 8);
    const uint8_t reg = static_cast<uint8_t>(address);
    const uint16_t command = Peek(kQsmGlobal, kQsmSbusCommand);
    if (command == 0x21) {
        SbusWrite(receiver, reg, uint32_t(Peek(kQsmGlobal, kQsmSbusDataHigh)) << 16 | Peek(kQsmGlobal, kQsmSbusDataLow));
    } else if (command == 0x22) {
        const uint32_t data = SbusPeek(receiver, reg);
        Set(kQsmGlobal, kQsmSbusReadLow, static_cast<uint16_t>(data));
        Set(kQsmGlobal, kQsmSbusReadHigh, static_cast<uint16_t>(data >> 16));
    }
}

void QsmPhy::SbusWrite(uint8_t receiver, uint8_t reg, uint32_t data) {
    // Taken before the store, since the microcode is cleared below only when its enable bit goes
    // from 0 to 1.
    const uint32_t before = SbusPeek(receiver, reg);
    // Burst words go into the processor's instruction memory, not a register.
    if (receiver == kQsmMaster && reg == 0x14 && (SbusPeek(kQsmMaster, 1) & 0x200) != 0 &&
        (SbusPeek(kQsmMaster, 3) & 0x80000000u) != 0) {
        sbus_master_microcode.push_back(data);
        return;
    }
    // Needs bit 30 of register 0 at this same broadcast address set beforehand; otherwise the word
    // is stored as an ordinary register.
    if (receiver == kQsmAllSerdes && reg == 0x0A && (SbusPeek(kQsmAllSerdes, 0) & 0x40000000u) != 0) {
        serdes_microcode.push_back(data);
        return;
    }
    sbus_[static_cast<uint16_t>(receiver << 8 | reg)] = data;
    // Opening the instruction memory starts a new load.
    if (receiver == kQsmMaster && reg == 1 && (data & 0x200) != 0 && (before & 0x200) == 0) sbus_master_microcode.clear();
    // Writing register 0 again with bit 30 still set keeps the words collected so far.
    if (receiver == kQsmAllSerdes && reg == 0 && (data & 0x40000000u) != 0 && (before & 0x40000000u) == 0) {
        serdes_microcode.clear();
    }
    // The code comes from register 2, which must be written before this trigger; a lane's
    // interrupt carries code and data in the write itself.
    if (receiver == kQsmMaster && reg == 7 && data == 1) Interrupt(kQsmMaster, true, SbusPeek(kQsmMaster, 2));
    if (receiver >= 1 && receiver <= kQsmLanes && reg == 3) Interrupt(receiver, false, data);
}

void QsmPhy::Interrupt(uint8_t receiver, bool master, uint32_t value) {
    interrupts.push_back({receiver, value});
    uint16_t answer = 0;
    if (master) {
        const uint16_t code = static_cast<uint16_t>(value);
        if (code == 0) answer = config_.sbus_firmware;
        if (code == 1) answer = config_.sbus_build;
        if (code == 2) {
            const bool good = !sbus_master_microcode.empty() && !wrong_crc;
            // Here 1 means a good CRC, while the SerDes answer below uses 0 for good. With no
            // microcode collected, either check fails unless overridden.
            answer = sbus_crc_answer.value_or(good ? 1 : 0);
        }
        sbus_[static_cast<uint16_t>(kQsmMaster << 8 | 8)] = uint32_t(answer) << 16 | (stuck_busy ? 0x8000u : 0u);
        return;
    }
    // 0x003D0012 is code 0x3D with data 0x12, looked up in kr_values; data without an entry
    // answers 0, as does an unknown code.
    const uint16_t code = static_cast<uint16_t>(value >> 16);
    const uint16_t data = static_cast<uint16_t>(value);
    if (code == 0) answer = config_.serdes_firmware;
    if (code == 0x3F) answer = config_.serdes_build;
    if (code == 0x3C) {
        const bool good = !serdes_microcode.empty() && !wrong_crc;
        answer = serdes_crc_answer.value_or(good ? 0x0000 : 0x00FF);
    }
    if (code == 0x3D) {
        auto found = kr_values.find(data);
        answer = found != kr_values.end() ? found->second : 0;
    }
    sbus_[static_cast<uint16_t>(receiver << 8 | 4)] = answer | (stuck_busy ? 0x10000u : 0u);
}

}  // namespace sim::phy
