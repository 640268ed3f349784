// A fast-ethernet controller as a PCI function of a machine description:
// `pci ... model=fast-ethernet KEY=VALUE ...` puts a FastEthernetDevice
// behind the function's memory BAR and I/O BAR.
#include <cstdio>

#include "devices/fastethernet/fastethernet_device.h"
#include "devices/nvm/image_settings.h"
#include "devices/setting_table.h"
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

struct FastEthernetSettings {
    fastethernet::Config config;
    nvm::ImageSettings image;
};

// The model's keys on its pci line:
// - `eeprom-words`: 64 (6 address bits, default) or 256 (8): the Microwire
//   part on register 0x0E
// - `mac`: twelve hexadecimal digits: EEPROM words 0-2, low byte first
// - `words`: `ADDRESS:VALUE,...`: further EEPROM words
// - `checksum`: the last word makes all words sum to 0xBABA
// - `phy-id`: the PHY identifier (default 0x0A5E0150; 0x004DD061 and
//   0x00154061 are the hub-integrated PHYs that report link in register 17)
// - `media`: `copper` (PHY address 1, default) or `fiber` (address 0)
// - `nvm-name`: the EEPROM's file name in the state directory
// - `flash`: a power of two from 64K to 1M: a parallel flash
//   (`simulator/devices/flash/parallel_flash.*`) behind the second memory BAR
// - `flash-id`: the flash's identification, maker byte high (default 0xBFD5, a
//   128 KB part)
// - `csr-1d`: the general status byte at CSR 0x1D (default 0x40): bit 3 a
//   security engine, bits 5-4 its DES kind
// - `plug`: `loopback`: a plug in the port sends every transmitted frame back,
//   at 10 or 100 Mb/s, and gives the port link at its own best mode
// - `loopback`: `refused`: neither configure byte 10 nor PHY register 0 bit 14
//   loops frames back
// - `cable`: the cable record as for the gigabit model
//   (`PAIR:STATE@METRES,...`): what the PHY's cable test finds
constexpr SettingKey<FastEthernetSettings> kFastEthernetKeys[] = {
    {"eeprom-words",
     [](FastEthernetSettings& s, const std::string& v) {
         return ReadNumber(v, 64, 256, &s.config.eeprom_words) && (s.config.eeprom_words == 64 || s.config.eeprom_words == 256);
     }},
    {"phy-id", [](FastEthernetSettings& s, const std::string& v) { return ReadNumber(v, 0, 0xFFFFFFFFu, &s.config.phy_id); }},
    {"media",
     [](FastEthernetSettings& s, const std::string& v) {
         s.config.fiber = v == "fiber";
         return v == "copper" || v == "fiber";
     }},
    {"flash",
     [](FastEthernetSettings& s, const std::string& v) {
         return ReadNumber(v, 0x10000, 0x100000, &s.config.flash_size) && IsPowerOfTwo(s.config.flash_size);
     }},
    {"flash-id", [](FastEthernetSettings& s, const std::string& v) { return ReadNumber(v, 0, 0xFFFF, &s.config.flash_id); }},
    {"nvm-name", [](FastEthernetSettings& s, const std::string& v) { return ReadStateName(v, &s.config.name); }},
    // ---- diagnostics
    {"csr-1d", [](FastEthernetSettings& s, const std::string& v) { return ReadNumber(v, 0, 0xFF, &s.config.general_status); }},
    {"plug",
     [](FastEthernetSettings& s, const std::string& v) {
         s.config.loopback_plug = v == "loopback";
         return s.config.loopback_plug;
     }},
    {"loopback",
     [](FastEthernetSettings& s, const std::string& v) {
         s.config.loopback_refused = v == "refused";
         return s.config.loopback_refused;
     }},
    {"cable", [](FastEthernetSettings& s, const std::string& v) { return phy::ParseCable(v, &s.config.cable); }},
    // ---- end of diagnostics
};

}  // namespace

bool AttachFastEthernetModel(Machine& machine, PciFunction& function, const ModelSettings& settings,
                             std::string* error) {
    const PciBar& registers = function.bars[0];
    if (registers.kind != BarKind::Memory32 && registers.kind != BarKind::Memory64) {
        *error = "model=fast-ethernet needs bar0 as a memory BAR";
        return false;
    }
    FastEthernetSettings given;
    given.config.name = DefaultEepromName(function.address);
    if (!ReadSettings<FastEthernetSettings>(settings, kFastEthernetKeys, "fast-ethernet", given, error,
                                            nvm::TakeImageKey<FastEthernetSettings>)) {
        return false;
    }
    fastethernet::Config& config = given.config;
    if (!given.image.Build(config.eeprom_words, 0xBABA, &config.eeprom_image, error)) return false;
    if (!machine.ClaimStateName(config.name, error)) return false;
    auto device = std::make_unique<fastethernet::FastEthernetDevice>(std::move(config));
    device->AttachToFunction(machine, function);
    function.model = std::move(device);
    return true;
}

}  // namespace sim
