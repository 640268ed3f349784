// A switch host-interface endpoint as a PCI function of a machine
// description: `pci ... model=switch-host KEY=VALUE ...`.
//
//   vf                 a virtual function (its MAC address sits in the first
//                      queue's base registers)
//   mac=ADDRESS        the address the switch manager gave it (none: the
//                      address registers are empty)
//   bar4-access        this PEP reaches the switch registers (BAR4)
//   sim-mode           the switch manager is simulated
//   link=SPEEDxWIDTH   negotiated PCI Express link (default 8000x8)
//   link-caps=SPEEDxWIDTH  what the endpoint can do (default: the link)
//   pep=N              the PEP number in the VPD's read-only resource
//   vpd-rw             ... in its read-write resource instead
//   vpd=HEX | none     a VPD image of its own, or no VPD capability
//   msix-vectors=N     MSI-X table size (default 64)
//   vpd-never-ready    fault: the VPD flag is never set
//   stuck-queue=N      fault: queue N ignores being disabled
#include <cctype>
#include <cstdio>

#include "devices/switchhost/switchhost_device.h"
#include "sim_machine.h"
#include "sim_pci.h"

namespace sim {

namespace {

bool ParseLink(const std::string& text, switchhost::Link* link) {
    const size_t x = text.find('x');
    uint64_t speed = 0, width = 0;
    if (x == std::string::npos || !ParseNumber(text.substr(0, x), &speed) || !ParseNumber(text.substr(x + 1), &width)) {
        return false;
    }
    if ((speed != 2500 && speed != 5000 && speed != 8000 && speed != 16000) || width == 0 || width > 32) return false;
    link->speed = static_cast<uint32_t>(speed);
    link->width = static_cast<uint32_t>(width);
    return true;
}

bool ParseHexBytes(const std::string& text, std::vector<uint8_t>* bytes) {
    if (text.size() % 2 != 0 || text.size() > 2 * 0x8000) return false;
    bytes->clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        unsigned value = 0;
        if (std::sscanf(text.substr(i, 2).c_str(), "%2x", &value) != 1 || !std::isxdigit(text[i]) ||
            !std::isxdigit(text[i + 1])) {
            return false;
        }
        bytes->push_back(static_cast<uint8_t>(value));
    }
    return true;
}

}  // namespace

bool AttachSwitchHostModel(Machine&, PciFunction& function, const ModelSettings& settings, std::string* error) {
    switchhost::Config config;
    switchhost::Faults faults;
    bool link_caps_given = false;
    bool read_write = false;
    bool own_image = false;
    uint64_t pep = 0;
    bool pep_given = false;
    for (const auto& [key, value] : settings) {
        uint64_t number = 0;
        bool ok = true;
        if (key == "vf") {
            ok = value.empty();
            config.virtual_function = true;
        } else if (key == "mac") {
            ok = ParseMacAddress(value, config.mac);
            config.has_mac = true;
        } else if (key == "bar4-access") {
            ok = value.empty();
            config.bar4_access = true;
        } else if (key == "sim-mode") {
            ok = value.empty();
            config.sim_mode = true;
        } else if (key == "link") {
            ok = ParseLink(value, &config.link);
        } else if (key == "link-caps") {
            ok = ParseLink(value, &config.link_caps);
            link_caps_given = true;
        } else if (key == "pep") {
            ok = ParseNumber(value, &pep) && pep <= 99;
            pep_given = true;
        } else if (key == "vpd-rw") {
            ok = value.empty();
            read_write = true;
        } else if (key == "vpd") {
            if (value == "none") {
                config.vpd = false;
            } else {
                ok = ParseHexBytes(value, &config.vpd_image);
                own_image = true;
            }
        } else if (key == "msix-vectors") {
            ok = ParseNumber(value, &number) && number >= 1 && number <= 2048;
            config.msix_vectors = static_cast<uint16_t>(number);
        } else if (key == "vpd-never-ready") {
            ok = value.empty();
            faults.vpd_never_ready = true;
        } else if (key == "stuck-queue") {
            ok = ParseNumber(value, &number) && number < 128;
            faults.stuck_queue = static_cast<int>(number);
        } else {
            *error = "unknown switch-host key " + QuotedValue(key);
            return false;
        }
        if (!ok) {
            *error = "bad value " + QuotedValue(value) + " for " + key;
            return false;
        }
    }
    if (!link_caps_given) config.link_caps = config.link;
    if (!own_image) config.vpd_image = switchhost::VpdImageWithPep(pep_given ? static_cast<unsigned>(pep) : 0, read_write);
    auto device = std::make_unique<switchhost::SwitchHostDevice>(std::move(config));
    device->faults = faults;
    if (!device->AttachToFunction(function, error)) return false;
    function.model = std::move(device);
    return true;
}

}  // namespace sim
