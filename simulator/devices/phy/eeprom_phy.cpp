// The register-EEPROM PHY: its EEPROM sequencer and its two bus faces.
#include "devices/phy/eeprom_phy.h"

#include <algorithm>

namespace sim::phy {

namespace {

constexpr uint16_t kIdentifier = 0;
constexpr uint16_t kReload = 13;
constexpr uint16_t kWriteEnable = 17;
constexpr uint16_t kFirmwareVersion = 36;
constexpr uint16_t kEepromCommand = 0x5005;
constexpr uint16_t kEepromStatus = 0x5006;
constexpr uint16_t kEepromAddress = 0x5007;
constexpr uint16_t kEepromReadData = 0x5008;
constexpr uint16_t kEepromWriteData = 0x5009;
constexpr uint16_t kReadCommand = 1;
constexpr uint16_t kWriteCommand = 2;
constexpr uint16_t kReloadKey = 0xDEAD;
constexpr uint16_t kDone = 1;

}  // namespace

EepromPhy::EepromPhy(EepromPhyConfig config) : config_(std::move(config)), eeprom_(config_.eeprom_bytes, 0xFF) {
    // An image shorter than the array leaves the tail at 0xFF, and a longer one is cut at the
    // array's end.
    std::copy_n(config_.image.begin(), std::min(config_.image.size(), eeprom_.size()), eeprom_.begin());
    registers_[kIdentifier] = config_.identifier;
    registers_[kFirmwareVersion] = config_.firmware_version;
}

uint16_t EepromPhy::Peek(uint16_t reg) const {
    const auto found = registers_.find(reg);
    return found == registers_.end() ? 0 : found->second;
}

uint16_t EepromPhy::ReadRegister(uint16_t reg, uint64_t now_ns) {
    // The status is worked out at each read from the time the last command set, so it is never
    // stored in the register map.
    if (reg == kEepromStatus) return !done_never && now_ns >= done_at_ ? kDone : 0;
    return Peek(reg);
}

// A command acts at once on the array; the status shows done only after the
// EEPROM's cycle.
void EepromPhy::WriteRegister(uint16_t reg, uint16_t value, uint64_t now_ns) {
    register_writes.emplace_back(reg, value);
    if (reg == kIdentifier || reg == kFirmwareVersion || reg == kEepromStatus) return;  // read-only
    registers_[reg] = value;
    // The reload is only counted; no register is refilled from the EEPROM here.
    if (reg == kReload && value == kReloadKey) ++reloads;
    if (reg != kEepromCommand || (value != kReadCommand && value != kWriteCommand)) return;
    // The command uses the address register as it stands now, so the host must write address and
    // data before the command. Addresses wrap at the array's size: with 256 bytes, 0x0102 reaches
    // byte 2.
    const uint32_t address = Peek(kEepromAddress) % eeprom_.size();
    if (value == kReadCommand) {
        registers_[kEepromReadData] = eeprom_[address];
    } else {
        const uint8_t byte = static_cast<uint8_t>(Peek(kEepromWriteData));
        eeprom_[address] = byte;
        // The byte is stored whatever the write-enable register holds; the log records whether it
        // was 1, so a test can tell an enabled write from one that was not.
        byte_writes.push_back({address, byte, Peek(kWriteEnable) == 1});
    }
    // A command given while an earlier one is still pending restarts the wait from its own time.
    done_at_ = now_ns + config_.eeprom_ns;
}

// The device number is ignored and the register number cut to 16 bits, so each MMD reaches the
// same registers.
uint16_t EepromPhyMdio::Read(uint32_t, uint32_t reg, uint64_t now_ns) {
    return phy_.ReadRegister(static_cast<uint16_t>(reg), now_ns);
}

void EepromPhyMdio::Write(uint32_t, uint32_t reg, uint16_t value, uint64_t now_ns) {
    phy_.WriteRegister(static_cast<uint16_t>(reg), value, now_ns);
}

}  // namespace sim::phy
