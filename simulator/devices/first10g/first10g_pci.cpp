// A first 10-gigabit controller as a PCI function of a machine description:
// `pci ... model=first-10g KEY=VALUE ...` puts a First10gDevice behind the
// function's memory and I/O BARs.
#include <cstdio>

#include "devices/first10g/first10g_device.h"
#include "devices/nvm/image_settings.h"
#include "sim_machine.h"
#include "sim_pci.h"

namespace sim {

bool AttachFirst10gModel(Machine& machine, PciFunction& function, const ModelSettings& settings, std::string* error) {
    const PciBar& registers = function.bars[0];
    if (registers.kind != BarKind::Memory32 && registers.kind != BarKind::Memory64) {
        *error = "model=first-10g needs bar0 as a memory BAR";
        return false;
    }
    first10g::Config config;
    char name[48];
    std::snprintf(name, sizeof(name), "first10g-%04x-%02x-%02x.%x", function.address.segment, function.address.bus,
                  function.address.device, function.address.function);
    config.name = name;
    nvm::ImageSettings image_settings;
    for (const auto& [key, value] : settings) {
        uint64_t number = 0;
        bool ok = true;
        if (image_settings.Take(key, value, &ok)) {
        } else if (key == "optics") {
            ok = !value.empty() && value.size() <= 5;
            config.optics_vendor = value;
        } else if (key == "link") {
            ok = value == "up" || value == "down";
            config.link = value == "up";
        } else if (key == "pci-x") {
            ok = value.empty();
            config.pci_x = true;
        } else if (key == "flash") {
            ok = ParseNumber(value, &number) && number >= 0x10000 && number <= 0x100000 && (number & (number - 1)) == 0;
            config.flash_size = static_cast<uint32_t>(number);
        } else if (key == "flash-id") {
            ok = ParseNumber(value, &number) && number <= 0xFFFF;
            config.flash_id = static_cast<uint16_t>(number);
        } else {
            *error = "unknown first-10g key " + QuotedValue(key);
            return false;
        }
        if (!ok) {
            *error = "bad value " + QuotedValue(value) + " for " + key;
            return false;
        }
    }
    if (!image_settings.Build(64, 0xBABA, &config.eeprom_image, error)) return false;
    if (!machine.ClaimStateName(config.name, error)) return false;
    auto device = std::make_unique<first10g::First10gDevice>(std::move(config));
    device->AttachToFunction(machine, function);
    function.model = std::move(device);
    return true;
}

}  // namespace sim
