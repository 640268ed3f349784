// A copper PHY of clause-22 registers 0-31 (a 1000BASE-T part), as a MAC's
// MDIO engine or its firmware reaches it: it has no MMDs, so the device
// number of a request means nothing to it. Registers 2 and 3 hold its
// identifier and register 1 its status; writes do not change them. A
// software reset (register 0 bit 15) completes at once and reads back
// clear. A register above 31 does not exist and reads 0xFFFF.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "devices/phy/mdio_device.h"

namespace sim::phy {

class Clause22Phy : public MdioDevice {
public:
    explicit Clause22Phy(uint32_t identifier);
    uint16_t Read(uint32_t mmd, uint32_t reg, uint64_t now_ns) override;
    void Write(uint32_t mmd, uint32_t reg, uint16_t value, uint64_t now_ns) override;

    uint16_t Peek(uint32_t reg) const { return reg < registers_.size() ? registers_[reg] : 0xFFFF; }
    void Set(uint32_t reg, uint16_t value) { registers_.at(reg) = value; }
    std::vector<std::pair<uint32_t, uint16_t>> writes;  // (register, value) as they came
    uint32_t resets = 0;

private:
    std::array<uint16_t, 32> registers_{};
};

}  // namespace sim::phy
