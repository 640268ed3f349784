// A 100-gigabit adapter as a PCI function of a machine description:
// `pci ... bar0=mem64:ADDRESS:8M model=hundred-gigabit KEY=VALUE ...`. The
// IDs, revision and subsystem come from the line itself; the keys set the
// firmware's versions and state.
#include <cstdio>

#include "devices/hundredgigabit/hundredgigabit_device.h"
#include "sim_machine.h"
#include "sim_pci.h"

namespace sim {

namespace {

// "MAJOR.MINOR" into bytes 1 and 2 of a version (branch and patch 0).
bool ParseVersion(const std::string& text, std::array<uint8_t, 4>* version) {
    unsigned major = 0, minor = 0;
    char end = 0;
    if (std::sscanf(text.c_str(), "%u.%u%c", &major, &minor, &end) != 2 || major > 255 || minor > 255) return false;
    *version = {0, static_cast<uint8_t>(major), static_cast<uint8_t>(minor), 0};
    return true;
}

}  // namespace

bool AttachHundredGigabitModel(Machine& machine, PciFunction& function, const ModelSettings& settings,
                               std::string* error) {
    const PciBar& registers = function.bars[0];
    if ((registers.kind != BarKind::Memory32 && registers.kind != BarKind::Memory64) ||
        registers.size < hundredgigabit::HundredgigabitDevice::kWindowLength) {
        *error = "model=hundred-gigabit needs bar0 as a memory BAR of at least 8M";
        return false;
    }
    hundredgigabit::Config config;
    config.pf_number = function.address.function & 7;
    std::vector<std::pair<uint64_t, uint16_t>> words;
    for (const auto& [key, value] : settings) {
        uint64_t number = 0;
        bool ok = true;
        if (key == "fw") {
            ok = ParseVersion(value, &config.fw_version);
        } else if (key == "api") {
            ok = ParseVersion(value, &config.api_version);
        } else if (key == "recovery") {
            ok = ParseNumber(value, &number) && number <= 0xFF;
            config.recovery = static_cast<uint32_t>(number);
        } else if (key == "blank") {
            ok = value.empty();
            config.nvm_loaded = false;
        } else if (key == "words") {
            ok = ParseWordSettings(value, 512u << config.sr_size_code, &words);
        } else {
            *error = "unknown hundred-gigabit key '" + key + "'";
            return false;
        }
        if (!ok) {
            *error = "bad value '" + value + "' for " + key;
            return false;
        }
    }
    auto model = std::make_unique<hundredgigabit::HundredgigabitDevice>(machine, std::move(config));
    for (const auto& [address, word] : words) model->config().shadow_ram[address] = word;
    model->AttachBar(function);
    function.model = std::move(model);
    return true;
}

}  // namespace sim
