// The 100-gigabit firmware's device-access commands: the plugged module's
// I2C memory (the I2C commands and the module-EEPROM command), the port's
// identification LED, alternate-RAM writes, write-done and port clear, the
// sideband queue's register messages behind their gate, and the NVM
// configuration elements.
#include <cstring>

#include "devices/hundredgigabit/hundredgigabit_device.h"
#include "sim_machine.h"

namespace sim::hundredgigabit {

namespace {

constexpr unsigned kAccessPageBytes = 256;
// I2C commands (0x06E2, 0x06E3).
constexpr uint8_t kI2cModuleNodeType = 38;
// The length field can hold up to 15, but a transfer above 4 bytes is refused.
constexpr uint8_t kI2cMaxLength = 4;
// Module EEPROM (0x06EE).
constexpr uint16_t kEepromBusBits = 0x07FF;
// Either of bits 11 and 12 makes the command's page byte count; with both clear the access goes to
// page 0.
constexpr uint16_t kEepromPageControl = 0x1800;
constexpr uint16_t kEepromWrite = 0x8000;
// Alternate RAM (0x0900, 0x0904).
constexpr uint8_t kAltResetNeeded = 0x02;
// Units are 32-bit words, and functions follow one another, so function 2 owns units 128 to 191.
constexpr uint32_t kAltUnitsPerPf = 64;
// Sideband messages (0x0C00): {device, 0, opcode, flags, source, 0,
// address low, address high, data}; a read's answer at bytes 4-7.
constexpr uint16_t kSbReadLength = 12;
constexpr uint16_t kSbWriteLength = 16;
constexpr uint32_t kSbGate = 0x2300F0;
constexpr uint8_t kSbMaxDevice = 15;
// NVM configuration (0x0704, 0x0705).
constexpr uint8_t kCfgAll = 0x01;
constexpr uint8_t kCfgImmediate = 0x02;
constexpr size_t kCfgRecordBytes = 6;

bool AccessBuffered(const adminq::Descriptor& desc) { return (desc.flags & adminq::kFlagBuffer) != 0; }

// Appends one little-endian record with two zero bytes in the middle: id 0x1234 with value 1
// becomes 34 12 00 00 01 00.
void AccessPutRecord(std::vector<uint8_t>& out, uint16_t id, uint16_t value) {
    const uint8_t record[kCfgRecordBytes] = {static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8), 0, 0,
                                             static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    out.insert(out.end(), record, record + kCfgRecordBytes);
}

}  // namespace

// A module with the usual two addresses: 0xA0 with four pages and 0xA2
// with one, each byte a value of its own.
std::map<std::pair<uint8_t, uint8_t>, std::array<uint8_t, 256>> HundredgigabitDevice::DefaultModulePages() {
    std::map<std::pair<uint8_t, uint8_t>, std::array<uint8_t, 256>> pages;
    const std::pair<uint8_t, uint8_t> places[] = {{0xA0, 0}, {0xA0, 1}, {0xA0, 2}, {0xA0, 3}, {0xA2, 0}};
    uint8_t seed = 0x11;
    for (const auto& place : places) {
        std::array<uint8_t, 256>& page = pages[place];
        // Sums wrap at 8 bits, and the upper half of a page is shifted by one more. Byte 0x80 of
        // the first page is 0x11 + 384 + 1 = 402, stored as 0x92.
        for (unsigned i = 0; i < kAccessPageBytes; ++i) page[i] = static_cast<uint8_t>(seed + i * 3 + (i >> 7));
        // The five pages start at 0x11, 0x3E, 0x6B, 0x98 and 0xC5, so a read from the wrong page
        // shows in its first byte.
        seed = static_cast<uint8_t>(seed + 0x2D);
    }
    return pages;
}

// The page an access reaches: the one the page flag names, else page 0.
std::array<uint8_t, 256>* HundredgigabitDevice::ModulePage(uint8_t address, bool select, uint8_t page) {
    // Null stands for an unplugged module as well as for an address or page it does not have, and
    // both callers answer it with an I/O error. Otherwise the pointer leads into module_pages
    // itself, so a write through it changes the module.
    if (!link.module_present) return nullptr;
    auto found = module_pages.find({address, select ? page : uint8_t(0)});
    return found != module_pages.end() ? &found->second : nullptr;
}

void HundredgigabitDevice::I2cRead(adminq::Command& command, adminq::Reply&) { I2cTransfer(command, false); }

void HundredgigabitDevice::I2cWrite(adminq::Command& command, adminq::Reply&) { I2cTransfer(command, true); }

// Both I2C commands end here, differing only in the direction of the copy. All checks come before
// the first byte moves, so a refused write leaves the module unchanged. A length of 0 passes and
// moves nothing.
void HundredgigabitDevice::I2cTransfer(adminq::Command& command, bool write) {
    namespace i2c = adminq::i2c;
    adminq::Descriptor& desc = command.desc;
    const uint8_t length = desc.Byte(i2c::kParameters) & 0x0F;
    if (desc.Byte(i2c::kPort) != 0 || desc.Byte(i2c::kNodePart) != 1 ||
        desc.Byte(i2c::kNodeType) != kI2cModuleNodeType || length > kI2cMaxLength) {
        desc.retval = kRcInvalid;
        return;
    }
    const uint16_t memory = desc.Word(i2c::kMemoryAddress);
    // The command carries a 7-bit bus address while the pages are keyed by the 8-bit form: 0x50
    // becomes 0xA0 and 0x51 becomes 0xA2. These commands cannot select a page and reach page 0
    // only.
    std::array<uint8_t, 256>* page = ModulePage(static_cast<uint8_t>(desc.Word(i2c::kBusAddress) << 1), false, 0);
    // The sum is computed as int and cannot wrap. Two bytes at 254 fit; three are refused. A
    // missing page is reported as an I/O error even when the range is bad too.
    if (page == nullptr || memory + length > kAccessPageBytes) {
        desc.retval = page == nullptr ? adminq::kRcIoError : kRcInvalid;
        return;
    }
    for (uint8_t i = 0; i < length; ++i) {
        if (write) {
            (*page)[memory + i] = desc.Byte(i2c::kWriteData + i);
        } else {
            desc.SetByte(i2c::kReadData + i, (*page)[memory + i]);
        }
    }
}

// The firmware serves one port: a multi-port form must name port 0.
void HundredgigabitDevice::PortLed(adminq::Command& command, adminq::Reply&) {
    namespace led = adminq::port_led;
    adminq::Descriptor& desc = command.desc;
    if (desc.Byte(led::kPortValid) != 0 && desc.Byte(led::kPort) != 0) {
        desc.retval = kRcInvalid;
        return;
    }
    const bool on = desc.Byte(led::kIdentify) == 1;
    // A change is logged with its time only when the state differs from the last one. The first
    // command is logged in any case, so an initial "off" leaves a trace as well.
    if (on != led_identify || led_changes.empty()) led_changes.push_back({machine_.clock.Now(), on});
    led_identify = on;
}

void HundredgigabitDevice::ModuleEeprom(adminq::Command& command, adminq::Reply& reply) {
    namespace eeprom = adminq::module_eeprom;
    adminq::Descriptor& desc = command.desc;
    // The port number has nine bits, the ninth being bit 0 of the high byte. Any number but 0 is
    // refused below.
    const uint16_t lport = static_cast<uint16_t>(desc.Byte(eeprom::kPort) | (desc.Byte(eeprom::kPortHigh) & 1) << 8);
    const uint16_t address = desc.Word(eeprom::kAddress);
    const uint16_t memory = desc.Word(eeprom::kMemoryAddress);
    const uint16_t length = desc.datalen;
    const bool write = (address & kEepromWrite) != 0;
    // The transfer length is the descriptor's datalen and must stay inside one page. A write must
    // also bring that many bytes, or the copy below would read past its data.
    if (lport != 0 || !AccessBuffered(desc) || length == 0 || memory + length > kAccessPageBytes ||
        (write && command.data.size() < length)) {
        desc.retval = kRcInvalid;
        return;
    }
    // Of the eleven bus bits only the low seven survive the shift and the cast to 8 bits; 0x50
    // gives 0xA0.
    const uint8_t bus = static_cast<uint8_t>((address & kEepromBusBits) << 1);
    std::array<uint8_t, 256>* page = ModulePage(bus, (address & kEepromPageControl) != 0, desc.Byte(eeprom::kPage));
    if (page == nullptr) {
        desc.retval = adminq::kRcIoError;
        return;
    }
    if (write) {
        std::memcpy(page->data() + memory, command.data.data(), length);
    } else {
        reply.data.assign(page->begin() + memory, page->begin() + memory + length);
    }
}

void HundredgigabitDevice::AltRamWrite(adminq::Command& command, adminq::Reply&) {
    adminq::Descriptor& desc = command.desc;
    const uint32_t first = desc.Dword(adminq::alt_ram::kAddress0);
    const uint32_t second = desc.Dword(adminq::alt_ram::kAddress1);
    // Both addresses are checked before either unit is written, so a refused command changes
    // nothing. If they are equal, the second value stays.
    if (first >= alt_ram_.size() || second >= alt_ram_.size()) {
        desc.retval = kRcInvalid;
        return;
    }
    alt_ram_[first] = desc.Dword(adminq::alt_ram::kValue0);
    alt_ram_[second] = desc.Dword(adminq::alt_ram::kValue1);
    alt_ram_pending = true;
}

void HundredgigabitDevice::AltRamWriteDone(adminq::Command& command, adminq::Reply&) {
    ++alt_ram_write_dones;
    // The reset-needed flag is set if a write or a clear came since the last write-done. Reporting
    // it also consumes it, so a second write-done in a row answers 0.
    command.desc.SetByte(adminq::alt_ram::kWriteDoneFlags, alt_ram_pending ? kAltResetNeeded : 0);
    alt_ram_pending = false;
}

// Clears the units of this function.
void HundredgigabitDevice::AltRamClearPort(adminq::Command&, adminq::Reply&) {
    // Function 3 clears units 192 to 255. There is no bounds check, so alt_ram_ must hold at least
    // 64 units for each function number up to this one.
    const uint32_t first = kAltUnitsPerPf * (config_.pf_number & 7);
    std::fill(alt_ram_.begin() + first, alt_ram_.begin() + first + kAltUnitsPerPf, 0u);
    alt_ram_pending = true;
}

// Register messages come on the sideband queue only, and reach their target
// while the gate's low byte is 0xFF.
void HundredgigabitDevice::SidebandMessage(adminq::Command& command, adminq::Reply& reply) {
    adminq::Descriptor& desc = command.desc;
    const uint16_t length = desc.Word(adminq::sideband::kLength);
    const std::vector<uint8_t>& message = command.data;
    // The queue is checked before the message is looked at, so a command from any other queue gets
    // the bad-opcode answer whatever it holds.
    if (origin_ != &queue(QueueSet::kSideband)) {
        desc.retval = kRcBadOpcode;
        return;
    }
    // Length and opcode must agree: opcode 0 is a read of 12 bytes, opcode 1 a write of 16. The
    // size check precedes the byte accesses, which depend on it.
    if (!AccessBuffered(desc) || (length != kSbReadLength && length != kSbWriteLength) || message.size() < length ||
        message[0] > kSbMaxDevice || message[2] > 1 || (message[2] == 1) != (length == kSbWriteLength)) {
        desc.retval = kRcInvalid;
        return;
    }
    // The gate is read anew for each message, so closing it affects the next one at once.
    if ((Read(kSbGate) & 0xFF) != 0xFF) {
        desc.retval = adminq::kRcSidebandFailed;
        return;
    }
    uint16_t low = 0;
    uint32_t high = 0;
    std::memcpy(&low, message.data() + 6, 2);
    std::memcpy(&high, message.data() + 8, 4);
    // The address is joined from its two parts: low 0x00F0 and high 0x0023 give 0x002300F0.
    // Together with the device number it forms the key, so the same address on two devices names
    // two registers.
    const std::pair<uint8_t, uint32_t> place = {message[0], high << 16 | low};
    if (message[2] == 1) {
        uint32_t data = 0;
        std::memcpy(&data, message.data() + 12, 4);
        sideband_registers[place] = data;
        return;
    }
    // A register never written reads as 0, and reading it creates no entry.
    auto found = sideband_registers.find(place);
    const uint32_t value = found != sideband_registers.end() ? found->second : 0;
    // The answer is the request's first 12 bytes with the value laid over bytes 4 to 7; the caller
    // gets its device, opcode and high address back unchanged.
    reply.data.assign(message.begin(), message.begin() + kSbReadLength);
    std::memcpy(reply.data.data() + 4, &value, 4);
}

// Flag 2 chooses the immediate fields, else the feature configuration;
// flag 1 reads every element, else the one the field id names.
void HundredgigabitDevice::NvmConfigElementsRead(adminq::Command& command, adminq::Reply& reply) {
    adminq::Descriptor& desc = command.desc;
    if (!NvmAllowed(desc, false)) return;
    const uint8_t flags = desc.Byte(adminq::nvm_config::kFlags);
    const std::map<uint16_t, uint16_t>& elements = (flags & kCfgImmediate) != 0 ? immediate_fields : feature_config;
    std::vector<uint8_t> out;
    if ((flags & kCfgAll) != 0) {
        // The map is ordered, so the records come out by ascending id.
        for (const auto& [id, value] : elements) AccessPutRecord(out, id, value);
    } else {
        auto found = elements.find(desc.Word(adminq::nvm_config::kElementId));
        if (found == elements.end()) {
            desc.retval = kRcInvalid;
            return;
        }
        AccessPutRecord(out, found->first, found->second);
    }
    const uint16_t count = static_cast<uint16_t>(out.size() / kCfgRecordBytes);
    // The count is stored before the buffer check, so a caller refused for lack of room still
    // learns how many records there are. Ten elements, for example, need 60 bytes.
    desc.SetWord(adminq::nvm_config::kElementCount, count);
    if (!AccessBuffered(desc) || out.size() > desc.datalen) {
        desc.retval = kRcNoMemory;
        return;
    }
    reply.data = out;
}

// Every element named must exist; a refused command changes nothing.
void HundredgigabitDevice::NvmConfigElementsWrite(adminq::Command& command, adminq::Reply&) {
    adminq::Descriptor& desc = command.desc;
    if (!NvmAllowed(desc, true)) return;
    std::map<uint16_t, uint16_t>& elements =
        (desc.Byte(adminq::nvm_config::kFlags) & kCfgImmediate) != 0 ? immediate_fields : feature_config;
    const uint16_t count = desc.Word(adminq::nvm_config::kElementCount);
    // A count of 0 is refused, and the data must hold every record announced: three elements need
    // 18 bytes.
    if (count == 0 || command.data.size() < count * kCfgRecordBytes) {
        desc.retval = kRcInvalid;
        return;
    }
    // Changes go into a copy that replaces the table only after the last record has passed. An
    // unknown id in the middle therefore discards the records before it too.
    std::map<uint16_t, uint16_t> changed = elements;
    for (uint16_t i = 0; i < count; ++i) {
        const uint8_t* record = command.data.data() + kCfgRecordBytes * i;
        const uint16_t id = static_cast<uint16_t>(record[0] | record[1] << 8);
        if (changed.count(id) == 0) {
            desc.retval = kRcInvalid;
            return;
        }
        // Bytes 2 and 3 of a record are ignored. If an id appears twice, the later record wins.
        changed[id] = static_cast<uint16_t>(record[4] | record[5] << 8);
    }
    elements = changed;
}

}  // namespace sim::hundredgigabit
