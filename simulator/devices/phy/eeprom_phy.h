// An external PHY that keeps its microcode in an EEPROM behind a register
// interface, identified by 0x3E5 in register 0. The host reaches its 16-bit
// registers over MDIO (page 0 at its PHY address) or over the combined I2C
// protocol at its bus address; both faces lead to the same registers.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "devices/i2c/i2c_bus.h"
#include "devices/phy/mdio_device.h"

namespace sim::phy {

struct EepromPhyConfig {
    uint16_t identifier = 0x3E5;
    uint16_t firmware_version = 0x1234;
    uint32_t eeprom_bytes = 0x10000;
    uint64_t eeprom_ns = 1'000'000;
    std::vector<uint8_t> image;  // the EEPROM's first bytes; the rest read 0xFF
};

class EepromPhy {
public:
    explicit EepromPhy(EepromPhyConfig config);

    uint16_t ReadRegister(uint16_t reg, uint64_t now_ns);
    void WriteRegister(uint16_t reg, uint16_t value, uint64_t now_ns);

    std::vector<uint8_t>& eeprom() { return eeprom_; }
    uint16_t Peek(uint16_t reg) const;

    bool done_never = false;  // fault: the status never shows done
    // Every EEPROM byte write as it arrived: address, value, write enable on.
    struct ByteWrite {
        uint32_t address;
        uint8_t value;
        bool enabled;
    };
    std::vector<ByteWrite> byte_writes;
    // Register writes in order (the closing steps of an image write).
    std::vector<std::pair<uint16_t, uint16_t>> register_writes;
    uint32_t reloads = 0;

private:
    EepromPhyConfig config_;
    std::vector<uint8_t> eeprom_;
    std::map<uint16_t, uint16_t> registers_;
    uint64_t done_at_ = 0;
};

// The PHY on the MDIO bus: page 0 at the address it is attached at.
class EepromPhyMdio : public MdioDevice {
public:
    explicit EepromPhyMdio(EepromPhy& phy) : phy_(phy) {}
    uint16_t Read(uint32_t mmd, uint32_t reg, uint64_t now_ns) override;
    void Write(uint32_t mmd, uint32_t reg, uint16_t value, uint64_t now_ns) override;

private:
    EepromPhy& phy_;
};

// The PHY on a two-wire bus, speaking the checksummed register protocol.
class EepromPhyI2c : public i2c::ChecksumRegisters {
public:
    EepromPhyI2c(uint8_t address, EepromPhy& phy, std::function<uint64_t()> clock)
        : ChecksumRegisters(address), phy_(phy), clock_(std::move(clock)) {}

protected:
    uint16_t ReadRegister(uint16_t reg) override { return phy_.ReadRegister(reg, clock_()); }
    void WriteRegister(uint16_t reg, uint16_t value) override { phy_.WriteRegister(reg, value, clock_()); }

private:
    EepromPhy& phy_;
    std::function<uint64_t()> clock_;
};

}  // namespace sim::phy
