// A clause-45 PHY on the MDIO bus of a MAC (the 10- and 40-gigabit models): 16-bit registers
// addressed by (MMD, register), the identifier and ability registers the
// driver probes, a reset in 4.0 bit 15 that clears itself after a set time
// (and the reset-done register 1.0xCC02 that some PHYs report it in), and
// an over-temperature flag in 1.0x9005 bit 3. Its loopbacks turn frames the
// MAC sends back towards the MAC: the PCS loopback (3.0 bit 14), the PHY XS
// loopback (4.0 bit 14) and the copper PHYs' system-interface loopback
// (30.0xC47A bit 11). A 10GBASE-T PHY (1.0xB bit 2) advertises at power-up
// every speed its abilities (1.4) name: 7.0x20 bit 12, 7.0xC400 bit 15 and
// 7.0x10 bit 8.
//
// A PHY in front of an SFP+ cage (the NL PHY) reads the module's memories
// for the MAC over its own two-wire bus: writing 1.0xC30A with bit 8 set
// reads the byte at bits 7:0 of the device at bits 15:9 (8-bit address
// form); 1.0xC30C bits 1:0 read 3 while the read runs, then 1 when the
// device answered (the byte in the high half of 1.0xC30B) or 2 when none did.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "devices/i2c/i2c_bus.h"
#include "devices/phy/cable.h"
#include "devices/phy/mdio_device.h"

namespace sim::phy {

struct Clause45PhyConfig {
    uint32_t address = 0;           // MDIO address 0-31
    uint32_t identifier = 0x01540200;  // 1.2 (high half) and 1.3 (low half)
    uint16_t abilities = 0x0011;    // 1.4: bit 0 10 Gb/s, bit 4 1 Gb/s, bit 5 100 Mb/s
    uint16_t extended = 0x0004;     // 1.0xB: bit 2 or 5 marks copper abilities
    uint16_t firmware_version = 0x0102;     // 30.0x20
    uint16_t tn_firmware_version = 0x0304;  // 30.0xB
    uint64_t reset_ns = 5'000'000;  // 4.0 bit 15 clears this long after it was set
    bool reset_never_completes = false;
    bool over_temperature = false;  // 1.0x9005 bit 3
    uint64_t module_read_ns = 1'000'000;  // a module byte read through 1.0xC30A
    bool module_read_never_done = false;  // 1.0xC30C stays busy
    // ---- The copper PHY's cable diagnostic (clause45_phy_tdr.cpp): what it
    // finds on pairs A to D, how long it runs, and a run that never ends.
    struct TdrPair {
        uint16_t fault = 0;              // 3 bits: the pair's fault code, 0 for none
        uint8_t worst_metres = 0;        // where the pair's worst reflection is
        uint8_t worst_amplitude = 0x5C;  // how strong it is
    };
    std::array<TdrPair, 4> tdr_pairs{};
    uint64_t tdr_ns = 1'500'000'000;
    bool tdr_never_completes = false;
    // The cable behind the connector (cable.h). With `cable_fitted` both
    // engines read their results from it: the fault codes and reflections
    // above, and the copper TN PHY's own engine in 30.0 (bit 12 written starts
    // it and reads set while it runs; the other bits are kept), 30.17 (a status nibble per pair, pair A lowest: 0x2 open,
    // 0x3 short, 0x4 mismatch, 0x8 unusable) and 30.18-21 (each pair's
    // length, or its fault's distance, in tenths of a metre).
    Cable cable;
    bool cable_fitted = false;
};

class Clause45Phy : public MdioDevice {
public:
    explicit Clause45Phy(Clause45PhyConfig config);

    uint16_t Read(uint32_t mmd, uint32_t reg, uint64_t now) override;
    void Write(uint32_t mmd, uint32_t reg, uint16_t value, uint64_t now) override;

    // A register as the PHY holds it, without side effects; and set from
    // the wire's side (the link partner, link status).
    uint16_t Peek(uint32_t mmd, uint32_t reg) const;
    void Set(uint32_t mmd, uint32_t reg, uint16_t value) { registers_[Key(mmd, reg)] = value; }

    // A loopback inside the PHY is on: what the MAC sends comes back to it
    // and nothing reaches the wire.
    bool LoopsBack() const;

    // A device on the PHY's own two-wire bus (a module memory in its cage).
    void AddModule(std::unique_ptr<i2c::Device> device) { modules_.push_back(std::move(device)); }
    uint32_t module_reads = 0;  // reads started through 1.0xC30A

    const Clause45PhyConfig& config() const { return config_; }
    Clause45PhyConfig& config() { return config_; }
    uint32_t resets = 0;   // writes that set 4.0 bit 15
    uint32_t writes = 0;   // every register write
    uint32_t tdr_runs = 0;  // cable diagnostics started through 30.0xC470

private:
    static uint32_t Key(uint32_t mmd, uint32_t reg) { return (mmd & 0x1F) << 16 | (reg & 0xFFFF); }
    bool Resetting(uint64_t now) const;
    void ReadModule(uint16_t request, uint64_t now);

    Clause45PhyConfig config_;
    std::map<uint32_t, uint16_t> registers_;
    uint64_t reset_done_at_ = 0;
    bool reset_started_ = false;
    std::vector<std::unique_ptr<i2c::Device>> modules_;
    uint64_t module_done_at_ = 0;
    uint16_t module_status_ = 0;  // 1.0xC30C once the read is over
    // ---- The cable diagnostic (clause45_phy_tdr.cpp).
    bool TdrRegister(uint32_t mmd, uint32_t reg) const;
    uint16_t ReadTdr(uint32_t reg, uint64_t now);
    void WriteTdr(uint32_t reg, uint16_t value, uint64_t now);
    uint64_t tdr_done_at_ = 0;
    bool tdr_running_ = false;
    void TakeCable();
    uint16_t ReadCopperTdr(uint32_t reg, uint64_t now);
    uint64_t copper_tdr_done_at_ = 0;
    bool copper_tdr_running_ = false;
    bool copper_tdr_ran_ = false;
};

}  // namespace sim::phy
