// A PCI Express downstream port (a virtual PCI-to-PCI bridge) with a slot:
// a type-1 header with its bus numbers, and a PCI Express capability whose
// Slot Capabilities, Slot Control and Slot Status behave as a hot-plug
// controller does. Power follows the Power Controller Control bit after a
// delay; the functions on the buses behind the bridge lose power with it.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "sim_pci.h"

namespace sim {

class PcieBridge : public DeviceModel {
public:
    struct Config {
        uint8_t secondary = 0;
        uint8_t subordinate = 0;  // the secondary bus when 0
        bool hot_plug = false;          // Slot Capabilities bit 6
        bool power_controller = false;  // bit 1
        bool power_indicator = false;   // bit 4
        uint64_t power_delay_ns = 20ull * 1000 * 1000;
        // Fault: the Power Controller Control bit does not take writes.
        bool power_bit_stuck = false;
    };

    PcieBridge(Machine& machine, PciFunction& function, const Config& config);

    uint8_t capability() const { return capability_; }
    bool slot_powered() const { return slot_powered_; }
    // Every change of the Power Indicator Control field: (virtual time in ns, new field).
    std::vector<std::pair<uint64_t, unsigned>> indicator_changes;
    unsigned slot_control_writes = 0;

private:
    bool ReadHook(unsigned offset, unsigned width, uint32_t* value);
    bool WriteHook(unsigned offset, unsigned width, uint32_t value);
    uint16_t SlotControl() const;
    bool CardPresent() const;
    void ApplyPower();

    Machine& machine_;
    PciFunction& function_;
    Config config_;
    uint8_t capability_ = 0;
    bool slot_powered_ = true;
    bool writing_ = false;
};

}  // namespace sim
