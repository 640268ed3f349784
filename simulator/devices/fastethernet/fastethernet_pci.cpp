// A fast-ethernet controller as a PCI function of a machine description:
// `pci ... model=fast-ethernet KEY=VALUE ...` puts a FastEthernetDevice
// behind the function's memory BAR and I/O BAR.
#include <cstdio>

#include "devices/fastethernet/fastethernet_device.h"
#include "devices/nvm/image_settings.h"
#include "sim_machine.h"
#include "sim_pci.h"

namespace sim {

namespace {

std::string DefaultEepromName(const PciAddress& address) {
    char name[48];
    std::snprintf(name, sizeof(name), "fastethernet-%04x-%02x-%02x.%x", address.segment, address.bus, address.device,
                  address.function);
    return name;
}

}  // namespace

bool AttachFastEthernetModel(Machine& machine, PciFunction& function, const ModelSettings& settings,
                             std::string* error) {
    const PciBar& registers = function.bars[0];
    if (registers.kind != BarKind::Memory32 && registers.kind != BarKind::Memory64) {
        *error = "model=fast-ethernet needs bar0 as a memory BAR";
        return false;
    }
    fastethernet::Config config;
    config.name = DefaultEepromName(function.address);
    nvm::ImageSettings image_settings;
    for (const auto& [key, value] : settings) {
        uint64_t number = 0;
        bool ok = true;
        if (image_settings.Take(key, value, &ok)) {
        } else if (key == "eeprom-words") {
            ok = ParseNumber(value, &number) && (number == 64 || number == 256);
            config.eeprom_words = static_cast<uint32_t>(number);
        } else if (key == "phy-id") {
            ok = ParseNumber(value, &number) && number <= 0xFFFFFFFFu;
            config.phy_id = static_cast<uint32_t>(number);
        } else if (key == "media") {
            ok = value == "copper" || value == "fiber";
            config.fiber = value == "fiber";
        } else if (key == "link") {
            ok = value == "up" || value == "down";
            config.link = value == "up";
        } else if (key == "flash") {
            ok = ParseNumber(value, &number) && number >= 0x10000 && number <= 0x100000 && (number & (number - 1)) == 0;
            config.flash_size = static_cast<uint32_t>(number);
        } else if (key == "flash-id") {
            ok = ParseNumber(value, &number) && number <= 0xFFFF;
            config.flash_id = static_cast<uint16_t>(number);
        } else if (key == "nvm-name") {
            ok = !value.empty() && value.find('/') == std::string::npos;
            config.name = value;
        } else {
            *error = "unknown fast-ethernet key " + QuotedValue(key);
            return false;
        }
        if (!ok) {
            *error = "bad value " + QuotedValue(value) + " for " + key;
            return false;
        }
    }
    if (!image_settings.Build(config.eeprom_words, 0xBABA, &config.eeprom_image, error)) return false;
    if (!machine.ClaimStateName(config.name, error)) return false;
    auto device = std::make_unique<fastethernet::FastEthernetDevice>(std::move(config));
    device->AttachToFunction(machine, function);
    function.model = std::move(device);
    return true;
}

}  // namespace sim
