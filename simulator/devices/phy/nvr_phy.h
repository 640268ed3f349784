// An external 10-gigabit PHY whose firmware sits in a SPI flash behind the
// PHY's NVR interface (MDIO device 0x1E). The host runs one flash command per
// write of the NVR command register: the interface selects the flash, sends
// the opcode, as many address bytes of the NVR address as the configuration
// register says, its dummy bytes, and then sends the data registers' bytes
// (write bit) or fills them from the flash. The continue bit keeps the flash
// selected, and the next command then only moves data. A command that sends
// an address advances the NVR address by its data bytes, so consecutive reads
// walk the flash.
//
// Registers (device 0x1E): 0x0000 standard control (bit 15 starts a PHY
// reset, which device 1 register 0 bit 15 shows until it is over), 0x0020
// firmware version, 0x0100 command (opcode 7:0, busy 8, continue 10, write
// 14, execute 15 clearing when done), 0x0102/0x0103 address high/low,
// 0x0104/0x0105 data high/low (data low holds bytes 0 and 1, byte 0 low),
// 0xC001 global control 2, 0xC006 NVR global reset control, 0xC450
// configuration (data bytes 10:8, dummy bytes 6:4, address bytes 1:0),
// 0xC451/0xC452 provisioning, 0xC885/0xC88F the board's version words. Any
// other register holds what was written.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "devices/flash/spi_flash.h"
#include "devices/phy/mdio_device.h"

namespace sim::phy {

struct NvrPhyConfig {
    uint16_t firmware_version = 0x0312;   // 30.0x0020
    uint16_t board_version_2 = 0x0045;    // 30.0xC885
    uint16_t board_version_3 = 0x0007;    // 30.0xC88F
    uint64_t command_ns = 20'000;         // the execute bit stays set this long
    uint64_t reset_ns = 300'000'000;      // 1.0 bit 15 clears this long after a reset starts
    bool flash_fitted = true;
    flash::SpiFlashConfig flash;
};

struct NvrPhyFaults {
    bool nvr_busy_forever = false;        // command bit 8 never clears
    bool execute_never_clears = false;    // command bit 15 stays set after a command
};

class NvrPhy : public MdioDevice {
public:
    static constexpr uint32_t kNvrDevice = 0x1E;
    static constexpr uint32_t kPmaDevice = 1;

    explicit NvrPhy(NvrPhyConfig config);

    uint16_t Read(uint32_t mmd, uint32_t reg, uint64_t now_ns) override;
    void Write(uint32_t mmd, uint32_t reg, uint16_t value, uint64_t now_ns) override;

    // The flash behind the interface; null when none is fitted.
    flash::SpiFlash* flash() { return flash_.get(); }
    uint16_t Peek(uint32_t mmd, uint32_t reg) const;

    NvrPhyFaults faults;
    // Every command word that started a flash command.
    std::vector<uint16_t> commands;
    uint32_t resets = 0;

private:
    static uint32_t Key(uint32_t mmd, uint32_t reg) { return (mmd & 0x1F) << 16 | (reg & 0xFFFF); }
    void Execute(uint16_t command, uint64_t now_ns);
    uint8_t Exchange(uint8_t out, uint64_t now_ns);
    void Deselect(uint64_t now_ns);

    NvrPhyConfig config_;
    std::unique_ptr<flash::SpiFlash> flash_;
    std::map<uint32_t, uint16_t> registers_;
    uint64_t command_done_at_ = 0;
    uint64_t reset_done_at_ = 0;
    bool transaction_open_ = false;  // the last command had the continue bit
};

}  // namespace sim::phy
