// A first 10-gigabit controller as a PCI function of a machine description
// (`model=first-10g`): its key table, each row saying what its key sets, and
// the attach function. `mac`, `words` and `checksum` are the image keys of
// devices/nvm/image_settings.h over a 64-word EEPROM summing to 0xBABA.
#include <cstdio>
#include <map>
#include <string>

#include "devices/first10g/first10g_device.h"
#include "devices/nvm/image_settings.h"
#include "devices/setting_table.h"
#include "sim_machine.h"
#include "sim_pci.h"

namespace sim {

namespace {

struct First10gSettings {
    first10g::Config config;
    nvm::ImageSettings image;
    first10g::Faults faults;
};

constexpr SettingKey<First10gSettings> kFirst10gKeys[] = {
    // The five XPAK vendor bytes at PHY registers 1.0x803A-0x803E.
    {"optics",
     [](First10gSettings& s, const std::string& v) {
         s.config.optics_vendor = v;
         return !v.empty() && v.size() <= 5;
     }},
    // No value: device status bit 13, the bus in PCI-X mode.
    {"pci-x", [](First10gSettings& s, const std::string& v) { return ReadFlag(v, &s.config.pci_x); }},
    // A power of two from 64K to 1M: a parallel flash behind the second
    // memory BAR; `flash-id` its identification (default 0xBFD7).
    {"flash",
     [](First10gSettings& s, const std::string& v) {
         return ReadNumber(v, 0x10000, 0x100000, &s.config.flash_size) && IsPowerOfTwo(s.config.flash_size);
     }},
    {"flash-id", [](First10gSettings& s, const std::string& v) { return ReadNumber(v, 0, 0xFFFF, &s.config.flash_id); }},
    // Faults for the self tests: OFFSET:BITS[,...] register bits that always
    // read 1 or 0 (on a FIFO window offset, that word of every page), cause
    // BITS that never latch, and a device-control bit 5 that never sticks (the
    // link state then reports loopback mode 0).
    {"stuck-high", [](First10gSettings& s, const std::string& v) { return ReadRegisterBits(v, first10g::First10gDevice::kRegisterSize, &s.faults.stuck_high); }},
    {"stuck-low", [](First10gSettings& s, const std::string& v) { return ReadRegisterBits(v, first10g::First10gDevice::kRegisterSize, &s.faults.stuck_low); }},
    {"never-latch", [](First10gSettings& s, const std::string& v) { return ReadNumber(v, 1, 0xFFFFFFFFu, &s.faults.never_latch); }},
    {"mac-loopback-refused", [](First10gSettings& s, const std::string& v) { return ReadFlag(v, &s.faults.refuse_mac_loopback); }},
};

}  // namespace

bool AttachFirst10gModel(Machine& machine, PciFunction& function, const ModelSettings& settings, std::string* error) {
    const PciBar& registers = function.bars[0];
    if (registers.kind != BarKind::Memory32 && registers.kind != BarKind::Memory64) {
        *error = "model=first-10g needs bar0 as a memory BAR";
        return false;
    }
    First10gSettings given;
    char name[48];
    std::snprintf(name, sizeof(name), "first10g-%04x-%02x-%02x.%x", function.address.segment, function.address.bus,
                  function.address.device, function.address.function);
    given.config.name = name;
    if (!ReadSettings<First10gSettings>(settings, kFirst10gKeys, "first-10g", given, error,
                                        nvm::TakeImageKey<First10gSettings>)) {
        return false;
    }
    first10g::Config& config = given.config;
    if (!given.image.Build(64, 0xBABA, &config.eeprom_image, error)) return false;
    if (!machine.ClaimStateName(config.name, error)) return false;
    auto device = std::make_unique<first10g::First10gDevice>(std::move(config));
    device->faults = given.faults;
    device->AttachToFunction(machine, function);
    function.model = std::move(device);
    return true;
}

}  // namespace sim
