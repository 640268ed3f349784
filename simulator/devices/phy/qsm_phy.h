// The Qsm external PHY set as the MAC's MDIO port reaches it: clause-45
// registers, with the set's own machinery in device 31 (reset control, the
// EEPROM engine behind its fuse, the processor RAM, the SBus master and its
// SerDes, the processors' interrupts and the temperature alarm). The register
// map is qsm_phy.cpp; the faults are the members below.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "devices/phy/mdio_device.h"

namespace sim::phy {

struct QsmPhyConfig {
    uint16_t firmware = 0x1A2B;         // 31.0x0000, the processor firmware version
    uint16_t sbus_firmware = 0x2C3D;    // SBus master interrupt 0
    uint16_t sbus_build = 0x3E4F;       // SBus master interrupt 1
    uint16_t serdes_firmware = 0x4A5B;  // SerDes interrupt 0
    uint16_t serdes_build = 0x5C6D;     // SerDes interrupt 0x3F
    bool eeprom_fitted = true;          // 31.0xF428 bit 1
    uint64_t eeprom_ns = 200'000;       // one EEPROM byte
};

class QsmPhy : public MdioDevice {
public:
    static constexpr uint32_t kEepromBytes = 0x10000;
    static constexpr uint32_t kRamWords = 0x8000;

    explicit QsmPhy(QsmPhyConfig config = QsmPhyConfig());

    uint16_t Read(uint32_t mmd, uint32_t reg, uint64_t now_ns) override;
    void Write(uint32_t mmd, uint32_t reg, uint16_t value, uint64_t now_ns) override;

    uint16_t Peek(uint32_t mmd, uint32_t reg) const;
    void Set(uint32_t mmd, uint32_t reg, uint16_t value) { registers_[Key(mmd, reg)] = value; }
    // A receiver's 32-bit register on the serial bus.
    uint32_t SbusPeek(uint8_t receiver, uint8_t reg) const;

    // The reset line from the controller's GPIO: a release after a low
    // level resets the set.
    void ResetLine(bool high);

    std::vector<uint8_t> eeprom = std::vector<uint8_t>(kEepromBytes, 0xFF);
    std::vector<uint16_t> ram = std::vector<uint16_t>(kRamWords, 0);
    std::vector<uint32_t> sbus_master_microcode;  // burst words into 0xFD.0x14
    std::vector<uint32_t> serdes_microcode;       // burst words into 0xFF.0x0A
    std::map<uint16_t, uint16_t> kr_values;       // SerDes interrupt 0x3D: data -> answer
    // Test overrides of the CRC answers (else the checks' own verdict).
    std::optional<uint16_t> sbus_crc_answer;
    std::optional<uint16_t> serdes_crc_answer;

    bool stuck_busy = false;
    bool alarm_never_sets = false;
    bool wrong_crc = false;
    bool weak_cell = false;  // EEPROM writes keep bit 0 clear

    std::vector<uint16_t> reset_writes;  // 31.0xF404 as written
    unsigned gpio_resets = 0;
    unsigned eeprom_reads = 0;
    unsigned eeprom_writes = 0;
    unsigned sbus_commands = 0;
    struct Interrupt {
        uint8_t receiver;
        uint32_t value;  // the interrupt register as written
    };
    std::vector<Interrupt> interrupts;
    const QsmPhyConfig& config() const { return config_; }

private:
    static uint32_t Key(uint32_t mmd, uint32_t reg) { return (mmd & 0x1F) << 16 | (reg & 0xFFFF); }
    void StartEeprom(uint16_t command, uint64_t now);
    void ExecuteSbus();
    void SbusWrite(uint8_t receiver, uint8_t reg, uint32_t data);
    void Interrupt(uint8_t receiver, bool master, uint32_t value);
    void RamCommand(uint16_t command);

    QsmPhyConfig config_;
    std::map<uint32_t, uint16_t> registers_;
    std::map<uint16_t, uint32_t> sbus_;  // receiver << 8 | register
    uint64_t eeprom_done_at_ = 0;
    uint16_t eeprom_result_ = 0;  // 31.0xF84A once the operation is over
    bool line_low_ = false;
    bool alarm_latched_ = false;
    bool above_threshold_ = false;  // at the last conversion
    uint32_t ram_address_ = 0;
};

}  // namespace sim::phy
