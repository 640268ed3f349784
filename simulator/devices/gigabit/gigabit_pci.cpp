// A gigabit controller as a PCI function of a machine description:
// `pci ... model=gigabit KEY=VALUE ...` puts a GigabitDevice behind the
// function's BAR 0, its I/O BAR and, when asked, its configuration window.
#include <cstdlib>
#include <sstream>

#include "devices/gigabit/gigabit_device.h"
#include "sim_pci.h"

namespace sim {

namespace {

bool ParseCount(const std::string& text, uint64_t limit, uint64_t* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    const unsigned long long number = std::strtoull(text.c_str(), &end, 0);
    if (*end != '\0' || number > limit) return false;
    *value = number;
    return true;
}

template <typename Word>
bool ParseWords(const std::string& text, std::vector<Word>* words) {
    std::istringstream items(text);
    std::string item;
    while (std::getline(items, item, ',')) {
        uint64_t value = 0;
        if (!ParseCount(item, static_cast<Word>(~Word{0}), &value)) return false;
        words->push_back(static_cast<Word>(value));
    }
    return !words->empty();
}

std::string DefaultNvmName(const PciAddress& address) {
    char name[48];
    std::snprintf(name, sizeof(name), "gigabit-%04x-%02x-%02x.%x", address.segment, address.bus, address.device,
                  address.function);
    return name;
}

}  // namespace

bool AttachGigabitModel(Machine& machine, PciFunction& function, const ModelSettings& settings, std::string* error) {
    using gigabit::Config;
    using gigabit::EepromKind;
    using gigabit::Family;
    using gigabit::Media;
    const PciBar& registers = function.bars[0];
    if ((registers.kind != BarKind::Memory32 && registers.kind != BarKind::Memory64) ||
        registers.size != gigabit::GigabitDevice::kWindowLength) {
        *error = "model=gigabit needs bar0 as a 128K memory BAR";
        return false;
    }
    Config config;
    config.name = DefaultNvmName(function.address);
    bool sfp = false;
    int flash = -1;  // the part's own default
    for (const auto& [key, value] : settings) {
        bool ok = true;
        uint64_t number = 0;
        if (key == "family") {
            if (value == "q303") config.family = Family::kQ303;
            else if (value == "classic") config.family = Family::kClassic;
            else if (value == "q311") config.family = Family::kQ311;
            else if (value == "server") config.family = Family::kServer;
            else if (value == "hub") config.family = Family::kHub;
            else if (value == "q401") config.family = Family::kQ401;
            else ok = false;
        } else if (key == "eeprom") {
            if (value == "none") config.eeprom = EepromKind::kNone;
            else if (value == "microwire") config.eeprom = EepromKind::kMicrowire;
            else if (value == "spi") config.eeprom = EepromKind::kSpi;
            else ok = false;
        } else if (key == "nvm-words") {
            ok = ParseCount(value, 0x8000, &number) && number >= 64;
            config.nvm_words = static_cast<uint32_t>(number);
        } else if (key == "nvm") {
            ok = ParseWords(value, &config.nvm_image);
        } else if (key == "nvm-name") {
            ok = !value.empty() && value.find('/') == std::string::npos;
            config.name = value;
        } else if (key == "media") {
            if (value == "copper") config.media = Media::kCopper;
            else if (value == "fiber") config.media = Media::kFiber;
            else if (value == "serdes") config.media = Media::kSerdes;
            else ok = false;
        } else if (key == "csr-window") {
            ok = value.empty() || value == "yes";
            config.csr_window = true;
        } else if (key == "sfp") {
            ok = value.empty();
            sfp = true;
        } else if (key == "flash") {
            ok = value == "yes" || value == "no";
            flash = value == "yes" ? 1 : 0;
        } else if (key == "invm") {
            ok = ParseWords(value, &config.invm_image) && config.invm_image.size() <= 64;
        } else {
            *error = "unknown gigabit key '" + key + "'";
            return false;
        }
        if (!ok) {
            *error = "bad value '" + value + "' for " + key;
            return false;
        }
    }
    auto device = std::make_unique<gigabit::GigabitDevice>(std::move(config));
    if (flash >= 0) device->board.flash_present = flash == 1;
    if (sfp) {
        device->board.sfp.assign(512, 0);
        device->board.sfp[0] = 0x03;  // identifier: a pluggable transceiver
    }
    device->AttachToFunction(machine, function);
    function.model = std::move(device);
    return true;
}

}  // namespace sim
