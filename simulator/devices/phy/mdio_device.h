// A device on an MDIO bus as the MAC's management port reaches it: 16-bit
// registers addressed by device (MMD) and register. MAC models keep a map of
// such devices by PHY address beside their own PHYs; the external PHYs of this
// folder (clause45_phy, qsm_phy, nvr_phy, eeprom_phy, download_phy) are such
// devices, each header saying what its registers do.
#pragma once

#include <cstdint>

namespace sim::phy {

class MdioDevice {
public:
    virtual ~MdioDevice() = default;
    virtual uint16_t Read(uint32_t mmd, uint32_t reg, uint64_t now_ns) = 0;
    virtual void Write(uint32_t mmd, uint32_t reg, uint16_t value, uint64_t now_ns) = 0;
};

}  // namespace sim::phy
