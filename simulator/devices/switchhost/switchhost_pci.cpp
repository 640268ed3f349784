// A switch host-interface endpoint as a PCI function of a machine
// description (`model=switch-host`): its key table, with the keys' legend
// above it, and the attach function.
#include <cctype>
#include <cstdio>
#include <map>
#include <string>

#include "devices/flash/spi_flash.h"
#include "devices/setting_table.h"
#include "devices/switchhost/switchhost_device.h"
#include "sim_machine.h"
#include "sim_pci.h"

namespace sim {

namespace {

// WORD:BITS[,WORD:BITS...], each pair OR-ed into `bits`.
bool SwitchHostReadStuckBits(const std::string& text, std::map<uint32_t, uint32_t>* bits) {
    size_t start = 0;
    while (true) {
        const size_t end = text.find(',', start);
        const std::string pair = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const size_t colon = pair.find(':');
        uint32_t word = 0;
        uint32_t mask = 0;
        if (colon == std::string::npos ||
            !ReadNumber(pair.substr(0, colon), 0, switchhost::SwitchHostDevice::kRegisterBytes / 4 - 1, &word) ||
            !ReadNumber(pair.substr(colon + 1), 1, 0xFFFFFFFFu, &mask)) {
            return false;
        }
        (*bits)[word] |= mask;
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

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

struct SwitchHostSettings {
    switchhost::Config config;
    switchhost::Faults faults;
    bool link_caps_given = false;
    bool read_write = false;
    bool own_image = false;
    uint64_t pep = 0;
    bool pep_given = false;
    // ---- mailboxes ----
    int pf_bus = -1;
    int vf_index = 0;
    bool ari = false;
};

// The keys:
//   vf                 a virtual function (its MAC address sits in the first
//                      queue's base registers)
//   mac=ADDRESS        the address the switch manager gave it (none: the
//                      address registers are empty)
//   bar4-access        this PEP reaches the switch registers: register 0 bit 2
//                      set and BAR4 answers (without it BAR4 reads all ones)
//   sim-mode           the switch manager is simulated
//   link=SPEEDxWIDTH   negotiated PCI Express link (default 8000x8)
//   link-caps=SPEEDxWIDTH  what the endpoint can do (default: the link)
//   pep=N              the PEP number in the VPD's read-only resource
//   vpd-rw             ... in its read-write resource instead
//   vpd=HEX | none     a VPD image of its own, or no VPD capability
//   msix-vectors=N     MSI-X table size (default 64)
//   vpd-never-ready    fault: the VPD flag is never set
//   stuck-queue=N      fault: queue N ignores being disabled
//   tx-never-done      fault: transmit descriptors are never marked done and
//                      the head write-back word is never written
//   pf=BUS             a VF function: its mailbox is VF `vf-index` of the
//                      PF at BUS:00.0 (described before it)
//   vf-index=N         the VF number at that PF (default 0)
//   reset-never-completes  fault: the data-path reset never reports done
//   data-path-busy     fault: the data path stays busy
//   sm-wrong-version   the switch manager answers with version 2
//   sm-silent          the switch manager never answers
//   ari                the hierarchy above is ARI capable (configuration
//                      word 0x190 bit 4)
//
//   The switch's NVM flash behind BAR4 (a 1 MB chip with JEDEC ID EF4014
//   holding a valid NVM image by default; a DataFlash starts erased):
//   flash-chip=HEX6 | none, flash-size=BYTES, flash-dataflash=PAGE,
//   flash-fault=busy-forever | erase-fails, flash-protect=BITS
//   flash-name=NAME    its file in the state directory (default
//                      switchhost-SSSS-BB-DD.F)
//   flash-blank        a new flash is erased, not an NVM image
//   spi-busy-ns=N      how long each SPI transaction keeps the master busy
//   spi-never-idle     fault: the SPI master's busy bit never clears
//   semaphore-held     fault: another agent holds the flash semaphore
constexpr SettingKey<SwitchHostSettings> kSwitchHostKeys[] = {
    {"vf", [](SwitchHostSettings& s, const std::string& v) { return ReadFlag(v, &s.config.virtual_function); }},
    {"mac",
     [](SwitchHostSettings& s, const std::string& v) {
         s.config.has_mac = true;
         return ParseMacAddress(v, s.config.mac);
     }},
    {"bar4-access", [](SwitchHostSettings& s, const std::string& v) { return ReadFlag(v, &s.config.bar4_access); }},
    {"sim-mode", [](SwitchHostSettings& s, const std::string& v) { return ReadFlag(v, &s.config.sim_mode); }},
    {"link", [](SwitchHostSettings& s, const std::string& v) { return ParseLink(v, &s.config.link); }},
    {"link-caps",
     [](SwitchHostSettings& s, const std::string& v) {
         s.link_caps_given = true;
         return ParseLink(v, &s.config.link_caps);
     }},
    {"pep",
     [](SwitchHostSettings& s, const std::string& v) {
         s.pep_given = true;
         return ParseNumber(v, &s.pep) && s.pep <= 99;
     }},
    {"vpd-rw", [](SwitchHostSettings& s, const std::string& v) { return ReadFlag(v, &s.read_write); }},
    {"vpd",
     [](SwitchHostSettings& s, const std::string& v) {
         if (v == "none") {
             s.config.vpd = false;
             return true;
         }
         s.own_image = true;
         return ParseHexBytes(v, &s.config.vpd_image);
     }},
    {"msix-vectors",
     [](SwitchHostSettings& s, const std::string& v) { return ReadNumber(v, 1, 2048, &s.config.msix_vectors); }},
    {"vpd-never-ready", [](SwitchHostSettings& s, const std::string& v) { return ReadFlag(v, &s.faults.vpd_never_ready); }},
    {"stuck-queue", [](SwitchHostSettings& s, const std::string& v) { return ReadNumber(v, 0, 127, &s.faults.stuck_queue); }},
    {"tx-never-done", [](SwitchHostSettings& s, const std::string& v) { return ReadFlag(v, &s.faults.tx_never_done); }},
    // ---- mailboxes ----
    {"pf", [](SwitchHostSettings& s, const std::string& v) { return ReadNumber(v, 0, 255, &s.pf_bus); }},
    {"vf-index", [](SwitchHostSettings& s, const std::string& v) { return ReadNumber(v, 0, 63, &s.vf_index); }},
    {"reset-never-completes",
     [](SwitchHostSettings& s, const std::string& v) { return ReadFlag(v, &s.faults.reset_never_completes); }},
    {"data-path-busy", [](SwitchHostSettings& s, const std::string& v) { return ReadFlag(v, &s.faults.data_path_busy); }},
    {"sm-wrong-version",
     [](SwitchHostSettings& s, const std::string& v) { return ReadFlag(v, &s.faults.sm_wrong_version); }},
    {"sm-silent", [](SwitchHostSettings& s, const std::string& v) { return ReadFlag(v, &s.faults.sm_silent); }},
    {"ari", [](SwitchHostSettings& s, const std::string& v) { return ReadFlag(v, &s.ari); }},
    // The flash behind BAR4.
    {"flash-name", [](SwitchHostSettings& s, const std::string& v) { return ReadStateName(v, &s.config.flash_name); }},
    {"flash-blank",
     [](SwitchHostSettings& s, const std::string& v) {
         bool blank = false;
         const bool ok = ReadFlag(v, &blank);
         s.config.flash_nvm_image = !blank;
         return ok;
     }},
    {"spi-busy-ns",
     [](SwitchHostSettings& s, const std::string& v) { return ReadNumber(v, 0, 1'000'000'000, &s.config.spi_busy_ns); }},
    {"spi-never-idle", [](SwitchHostSettings& s, const std::string& v) { return ReadFlag(v, &s.faults.spi_never_idle); }},
    {"semaphore-held", [](SwitchHostSettings& s, const std::string& v) { return ReadFlag(v, &s.faults.semaphore_held); }},
    // ---- self tests: register words whose bits always read 1 or 0
    // (WORD:BITS[,WORD:BITS...]), an MSI-X vector that never fires, one
    // that fires through its mask.
    {"stuck-high", [](SwitchHostSettings& s, const std::string& v) { return SwitchHostReadStuckBits(v, &s.faults.stuck_high); }},
    {"stuck-low", [](SwitchHostSettings& s, const std::string& v) { return SwitchHostReadStuckBits(v, &s.faults.stuck_low); }},
    {"vector-never-fires", [](SwitchHostSettings& s, const std::string& v) { return ReadNumber(v, 0, 2047, &s.faults.never_fires); }},
    {"vector-ignores-mask", [](SwitchHostSettings& s, const std::string& v) { return ReadNumber(v, 0, 2047, &s.faults.ignores_mask); }},
};

bool SwitchHostFlashKey(SwitchHostSettings& s, const std::string& key, const std::string& value, bool* ok,
                        std::string* error) {
    std::string message;
    if (!flash::ParseSpiFlashSetting(key, value, &s.config.flash_chip, &s.config.flash_fitted, &message)) return false;
    if (!message.empty()) *ok = false;
    (void)error;
    return true;
}

}  // namespace

bool AttachSwitchHostModel(Machine& machine, PciFunction& function, const ModelSettings& settings, std::string* error) {
    SwitchHostSettings given;
    char flash_name[48];
    std::snprintf(flash_name, sizeof(flash_name), "switchhost-%04x-%02x-%02x.%x", function.address.segment,
                  function.address.bus, function.address.device, function.address.function);
    given.config.flash_name = flash_name;
    if (!ReadSettings<SwitchHostSettings>(settings, kSwitchHostKeys, "switch-host", given, error, SwitchHostFlashKey)) {
        return false;
    }
    if (given.config.virtual_function) given.config.flash_fitted = false;  // a VF never reaches BAR4
    if (given.config.flash_fitted && !machine.ClaimStateName(given.config.flash_name, error)) return false;
    switchhost::Config& config = given.config;
    if (!given.link_caps_given) config.link_caps = config.link;
    if (!given.own_image) {
        config.vpd_image = switchhost::VpdImageWithPep(given.pep_given ? static_cast<unsigned>(given.pep) : 0, given.read_write);
    }
    auto device = std::make_unique<switchhost::SwitchHostDevice>(std::move(config));
    device->faults = given.faults;
    if (!device->AttachToFunction(function, error)) return false;
    // ---- mailboxes ----
    if (given.ari) function.config[0x190] |= 0x10;
    if (given.pf_bus >= 0) {
        PciFunction* pf = machine.pci->Find(0, static_cast<uint8_t>(given.pf_bus), 0, 0);
        auto* pf_device = pf != nullptr ? dynamic_cast<switchhost::SwitchHostDevice*>(pf->model.get()) : nullptr;
        if (pf_device == nullptr) {
            *error = "model=switch-host pf= names no switch host-interface function described before";
            return false;
        }
        device->LinkToPf(pf_device, static_cast<unsigned>(given.vf_index));
    }
    device->AttachFlash(machine);
    function.model = std::move(device);
    return true;
}

}  // namespace sim
