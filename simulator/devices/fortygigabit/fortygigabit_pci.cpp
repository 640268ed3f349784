// A 40-gigabit controller as a PCI function of a machine description:
// `pci ... model=fortygigabit KEY=VALUE ...` puts a FortygigabitDevice behind
// the function's memory BAR 0 (registers below 4 MB, the flash window above
// them when the BAR is large enough), its configuration-space register
// window (the address at dword 38, the data at dword 39) and its base
// driver's NVM service.
#include <array>
#include <cstdio>
#include <memory>

#include "devices/fortygigabit/fortygigabit_device.h"
#include "devices/setting_table.h"
#include "sim_machine.h"
#include "sim_pci.h"

namespace sim {

namespace fortygigabit {

class FortygigabitFunction : public DeviceModel {
public:
    FortygigabitFunction(Machine& machine, Config config)
        : device(std::make_unique<FortygigabitDevice>(machine, std::move(config))) {}
    ring::FramePort* WirePort() override { return device->WirePort(); }
    void WireJoined(bool joined) override { device->WireJoined(joined); }
    std::unique_ptr<FortygigabitDevice> device;
};

FortygigabitDevice* DeviceOf(PciFunction& function) {
    auto* model = dynamic_cast<FortygigabitFunction*>(function.model.get());
    return model != nullptr ? model->device.get() : nullptr;
}

}  // namespace fortygigabit

namespace {

using fortygigabit::Config;

constexpr unsigned kCsrAddressOffset = 38 * 4;
constexpr unsigned kCsrDataOffset = 39 * 4;
constexpr uint32_t kCsrEnable = 0x80000000u;
constexpr uint64_t kMb = 1024 * 1024;

bool ParseVersion(const std::string& text, uint16_t* major, uint16_t* minor) {
    unsigned a = 0, b = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%u.%u%c", &a, &b, &tail) != 2 || a > 0xFFFF || b > 0xFFFF) return false;
    *major = static_cast<uint16_t>(a);
    *minor = static_cast<uint16_t>(b);
    return true;
}

// A capability record of the firmware's lists: id, number, logical and
// physical id.
std::array<uint8_t, 32> Capability(uint16_t id, uint32_t number, uint32_t logical = 0, uint32_t physical = 0) {
    std::array<uint8_t, adminq::kCapabilityRecordSize> record = {};
    auto put = [&record](unsigned at, uint32_t value, unsigned bytes) {
        for (unsigned i = 0; i < bytes; ++i) record[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    put(adminq::kCapabilityId, id, 2);
    record[adminq::kCapabilityMajorRevision] = 1;
    put(adminq::kCapabilityNumber, number, 4);
    put(adminq::kCapabilityLogicalId, logical, 4);
    put(adminq::kCapabilityPhysicalId, physical, 4);
    return record;
}

struct FortygigabitSettings {
    Config config;
    uint64_t flash_size = 0;
    std::vector<std::pair<uint64_t, uint16_t>> words = {};
    uint32_t phy_id = 0;  // the port's external clause-45 PHY (0: none)
    // The PHY types the port's PHY abilities report (bytes 0-3 of both
    // records): a port the firmware has set up for its media. 0 leaves a
    // PHY that names none, whose configuration the firmware refuses.
    uint64_t phy_types = 0;
    // The device capability records' partitioning: the NPAR value and the
    // Flex10 flag (none listed while not given).
    uint64_t npar = 0;
    bool npar_given = false;
    bool flex10 = false;
    bool loopback_plug = false;  // plug=loopback
    // ---- self-test support: an autoload structure of this many registers
    // (autoload=N) and the registers a reset's autoload leaves different.
    uint64_t autoload = 0;
    uint64_t autoload_mismatch = 0;
};

// The autoload structure autoload=N lays at shadow-RAM word 0x100 for both
// reset types: a type-1 record for one register, then a type-2 record of
// N - 1 registers 4 bytes apart, each value with bytes of its own.
void LayAutoload(std::vector<uint16_t>& words, uint32_t registers) {
    constexpr uint32_t kStart = 0x100;
    constexpr uint32_t kFirstRegister = 0x2E0000;
    const uint32_t elements = registers - 1;
    auto value = [](uint32_t k) { return 0x5A3C9617u ^ (k * 0x01030507u); };
    std::vector<uint16_t> s = {0};
    s.push_back(static_cast<uint16_t>(kFirstRegister << 4 | 1));
    s.push_back(static_cast<uint16_t>(kFirstRegister >> 12));
    s.push_back(static_cast<uint16_t>(value(0)));
    s.push_back(static_cast<uint16_t>(value(0) >> 16));
    const uint32_t array = kFirstRegister + 4;
    s.push_back(static_cast<uint16_t>(array << 4 | 2));
    s.push_back(static_cast<uint16_t>(array >> 12));
    s.push_back(static_cast<uint16_t>(elements << 5));  // stride selector 0: 4 bytes
    for (uint32_t k = 1; k <= elements; ++k) {
        s.push_back(static_cast<uint16_t>(value(k)));
        s.push_back(static_cast<uint16_t>(value(k) >> 16));
    }
    s[0] = static_cast<uint16_t>(s.size() - 1);
    for (size_t i = 0; i < s.size() && kStart + i < words.size(); ++i) words[kStart + i] = s[i];
    words[0x3B] = kStart;
    words[0x3C] = kStart;
}

constexpr SettingKey<FortygigabitSettings> kFortygigabitKeys[] = {
    {"fw",
     [](FortygigabitSettings& s, const std::string& v) { return ParseVersion(v, &s.config.fw_major, &s.config.fw_minor); }},
    {"api",
     [](FortygigabitSettings& s, const std::string& v) { return ParseVersion(v, &s.config.api_major, &s.config.api_minor); }},
    {"mac", [](FortygigabitSettings& s, const std::string& v) { return ParseMacAddress(v, s.config.lan_mac.data()); }},
    {"direct-access", [](FortygigabitSettings& s, const std::string& v) { return ReadFlag(v, &s.config.direct_access); }},
    {"queues",
     [](FortygigabitSettings& s, const std::string& v) {
         s.config.queues = false;
         return v == "none";
     }},
    {"recovery",
     [](FortygigabitSettings& s, const std::string& v) { return ReadNumber(v, 0, 0xFF, &s.config.firmware_state); }},
    {"flash",
     [](FortygigabitSettings& s, const std::string& v) {
         return ReadNumber(v, 0x10000, 16 * kMb, &s.flash_size) && IsPowerOfTwo(s.flash_size);
     }},
    {"flash-id", [](FortygigabitSettings& s, const std::string& v) { return ReadNumber(v, 0, 0xFFFF, &s.config.flash_id); }},
    {"words",
     [](FortygigabitSettings& s, const std::string& v) {
         return ParseWordSettings(v, s.config.shadow_ram.size(), &s.words);
     }},
    // The port's external PHY, by its identifier.
    {"phy", [](FortygigabitSettings& s, const std::string& v) { return ReadNumber(v, 1, 0xFFFFFFFFu, &s.phy_id); }},
    {"phy-types",
     [](FortygigabitSettings& s, const std::string& v) { return ReadNumber(v, 1, 0xFFFFFFFFu, &s.phy_types); }},
    {"npar",
     [](FortygigabitSettings& s, const std::string& v) {
         s.npar_given = true;
         return ReadNumber(v, 0, 0xFFFFFFFFu, &s.npar);
     }},
    {"flex10", [](FortygigabitSettings& s, const std::string& v) { return ReadFlag(v, &s.flex10); }},
    // A loopback plug in the port: frames sent come back, the link is up.
    {"plug",
     [](FortygigabitSettings& s, const std::string& v) {
         s.loopback_plug = v == "loopback";
         return s.loopback_plug;
     }},
    // The protocol engine: `pe=disabled` clears 0xB81A0 bit 0.
    {"pe",
     [](FortygigabitSettings& s, const std::string& v) {
         s.config.pe_enabled = v == "enabled";
         return v == "enabled" || v == "disabled";
     }},
    // ---- self-test support
    {"autoload", [](FortygigabitSettings& s, const std::string& v) { return ReadNumber(v, 1, 100, &s.autoload); }},
    {"autoload-mismatch",
     [](FortygigabitSettings& s, const std::string& v) { return ReadNumber(v, 0, 0xFFFF, &s.autoload_mismatch); }},
    // The PF number the function reports (its PCI function number otherwise).
    {"pf",
     [](FortygigabitSettings& s, const std::string& v) {
         uint64_t number = 0;
         if (!ReadNumber(v, 0, 15, &number)) return false;
         s.config.pf_number = static_cast<uint8_t>(number);
         return true;
     }},
};

}  // namespace

bool AttachFortygigabitModel(Machine& machine, PciFunction& function, const ModelSettings& settings,
                             std::string* error) {
    PciBar& registers = function.bars[0];
    if ((registers.kind != BarKind::Memory32 && registers.kind != BarKind::Memory64) || registers.size < 4 * kMb) {
        *error = "model=fortygigabit needs bar0 as a memory BAR of 4M or more";
        return false;
    }
    Config config;
    const PciAddress& at = function.address;
    char name[48];
    std::snprintf(name, sizeof(name), "fortygigabit-%04x-%02x-%02x.%x", at.segment, at.bus, at.device, at.function);
    config.state_name = name;
    config.pf_number = at.function;
    config.port = static_cast<uint8_t>(at.function & 3);
    FortygigabitSettings given{std::move(config)};
    if (!ReadSettings<FortygigabitSettings>(settings, kFortygigabitKeys, "fortygigabit", given, error)) return false;
    config = std::move(given.config);
    const uint64_t flash_size = given.flash_size;
    const uint32_t phy_id = given.phy_id;
    const auto& words = given.words;
    if (given.autoload != 0) LayAutoload(config.shadow_ram, static_cast<uint32_t>(given.autoload));
    for (const auto& [address, word] : words) config.shadow_ram[address] = word;
    // Every function valid, an RSS table of 512; sixteen queue pairs of the PF.
    config.device_capabilities = {Capability(adminq::capability::kValidFunctions, 0xF),
                                  Capability(adminq::capability::kRss, 512, 8)};
    if (given.npar_given) {
        config.device_capabilities.push_back(Capability(adminq::capability::kNpar, static_cast<uint32_t>(given.npar)));
    }
    if (given.flex10) config.device_capabilities.push_back(Capability(adminq::capability::kFlex10, 1));
    const uint32_t base_queue = 64u * config.pf_number;
    config.function_capabilities = {Capability(adminq::capability::kRxQueues, 16, 0, base_queue),
                                    Capability(adminq::capability::kTxQueues, 16, 0, base_queue)};
    if (flash_size != 0) {
        // The active shadow-RAM bank leads the flash; the rest is erased.
        config.flash.assign(flash_size, 0xFF);
        for (size_t i = 0; i < config.shadow_ram.size() && 2 * i + 1 < flash_size; ++i) {
            config.flash[2 * i] = static_cast<uint8_t>(config.shadow_ram[i]);
            config.flash[2 * i + 1] = static_cast<uint8_t>(config.shadow_ram[i] >> 8);
        }
        if (config.flash_id == 0xFFFF) config.flash_id = 0xC224;
        // The window (bit 3) sits above the registers, 8 MB wide (code 7)
        // where the BAR has room for it, else 2 MB (code 5), else nowhere.
        if (registers.size >= 16 * kMb) config.flash_bar_config = 0x8 | 7u << 6;
        else if (registers.size >= 8 * kMb) config.flash_bar_config = 0x8 | 5u << 6;
    }
    if (!machine.ClaimStateName(config.state_name, error)) return false;
    auto model = std::make_unique<fortygigabit::FortygigabitFunction>(machine, std::move(config));
    fortygigabit::FortygigabitDevice* device = model->device.get();
    device->AttachBar(function, 0);
    if (phy_id != 0) {
        // The port's PHY on MDIO interface 0, at the address after the port number.
        phy::Clause45PhyConfig phy;
        phy.address = uint32_t(device->config().port) + 1;
        phy.identifier = phy_id;
        device->SetPortPhyAddress(0, device->config().port, phy.address);
        device->AddPhy(0, phy);
    }
    for (unsigned i = 0; given.phy_types != 0 && i < 4; ++i) {
        device->phy_abilities[i] = device->phy_abilities_initial[i] = static_cast<uint8_t>(given.phy_types >> (8 * i));
    }
    // The firmware reports the speeds its PHY types run (the link-speed byte).
    device->phy_abilities[4] = device->phy_abilities_initial[4] =
        fortygigabit::FortygigabitDevice::TypeSpeeds(static_cast<uint32_t>(given.phy_types));
    if (given.loopback_plug) device->FitLoopbackPlug();
    device->interrupt_function = &function;  // self-test support
    device->autoload_mismatch = static_cast<uint32_t>(given.autoload_mismatch);
    device->ServeBaseDriver(function);
    auto csr_address = std::make_shared<uint32_t>(0);
    function.config_read = [device, csr_address](unsigned offset, unsigned width, uint32_t* value) {
        if (width != 4) return false;
        if (offset == kCsrAddressOffset) {
            *value = *csr_address;
            return true;
        }
        if (offset != kCsrDataOffset) return false;
        const uint32_t reg = *csr_address & ~kCsrEnable;
        *value = (*csr_address & kCsrEnable) != 0 && reg < fortygigabit::FortygigabitDevice::kWindowLength ? device->Read(reg)
                                                                                              : 0xFFFFFFFFu;
        return true;
    };
    function.config_write = [device, csr_address](unsigned offset, unsigned width, uint32_t value) {
        if (width != 4) return false;
        if (offset == kCsrAddressOffset) {
            *csr_address = value;
            return true;
        }
        if (offset != kCsrDataOffset) return false;
        const uint32_t reg = *csr_address & ~kCsrEnable;
        if ((*csr_address & kCsrEnable) != 0 && reg < fortygigabit::FortygigabitDevice::kWindowLength) device->Write(reg, value);
        return true;
    };
    function.model = std::move(model);
    return true;
}

}  // namespace sim
