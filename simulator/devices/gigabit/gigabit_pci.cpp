// A gigabit controller as a PCI function of a machine description:
// `pci ... model=gigabit KEY=VALUE ...` puts a GigabitDevice behind the
// function's BAR 0, its I/O BAR and, when asked, its configuration window.
#include <array>
#include <cstdlib>
#include <sstream>

#include "devices/gigabit/gigabit_device.h"
#include "devices/gigabit/gigabit_sriov.h"
#include "devices/gigabit/gigabit_vf.h"
#include "sim_machine.h"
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

bool ParseMac(const std::string& text, std::array<uint8_t, 6>* mac) {
    std::string digits;
    for (char c : text) {
        if (c != ':' && c != '-') digits += c;
    }
    if (digits.size() != 12) return false;
    for (size_t i = 0; i < 6; ++i) {
        char* end = nullptr;
        const std::string pair = digits.substr(2 * i, 2);
        (*mac)[i] = static_cast<uint8_t>(std::strtoul(pair.c_str(), &end, 16));
        if (*end != '\0') return false;
    }
    return true;
}

// Words 0x3F of the section make its 64 words sum to 0xBABA.
void FixSectionChecksum(std::vector<uint16_t>* image, size_t start) {
    if (image->size() < start + 0x40) image->resize(start + 0x40, 0x0000);
    uint16_t sum = 0;
    for (size_t i = start; i < start + 0x3F; ++i) sum = static_cast<uint16_t>(sum + (*image)[i]);
    (*image)[start + 0x3F] = static_cast<uint16_t>(0xBABA - sum);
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
    bool checksum = false;
    bool have_mac = false;
    std::array<uint8_t, 6> mac{};
    uint32_t holds = 0;
    bool swesmbi_held = false;
    bool overheated = false;
    uint32_t link_mode = 0;
    uint32_t i2c_phy = 0;
    int32_t pll_recoveries = 0;
    int serdes_partner = 0;
    std::string flash_error;
    gigabit::WriteFault write_fault = gigabit::WriteFault::kNone;
    uint32_t write_fault_at = 0;
    std::vector<std::pair<size_t, uint16_t>> words;
    gigabit::Faults hub_faults;
    unsigned sriov_vfs = 0;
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
        } else if (key == "reset-route") {
            if (value == "any") config.reset_route = gigabit::ResetRoute::kAny;
            else if (value == "io") config.reset_route = gigabit::ResetRoute::kIoWindow;
            else if (value == "duplicate") config.reset_route = gigabit::ResetRoute::kCtrlDuplicate;
            else ok = false;
        } else if (key == "eecd") {
            if (value == "q301") config.eecd_style = gigabit::EecdStyle::kQ301;
            else if (value == "q302") config.eecd_style = gigabit::EecdStyle::kQ302;
            else ok = false;
        } else if (key == "mdio") {
            ok = value == "bitbang";
            config.bitbang_mdio = ok;
        } else if (key == "signal-pin") {
            ok = value == "loss";
            config.loss_of_signal_pin = ok;
        } else if (key == "phy-id") {
            ok = ParseCount(value, 0xFFFFFFFF, &number);
            config.phy_id = static_cast<uint32_t>(number);
        } else if (key == "phy-address") {
            ok = ParseCount(value, 31, &number);
            config.phy_address = static_cast<uint32_t>(number);
        } else if (key == "csr-window") {
            ok = value.empty() || value == "yes";
            config.csr_window = true;
        } else if (key == "mphy") {
            ok = value.empty();
            config.mphy = true;
        } else if (key == "timer") {
            ok = value == "older" || value == "later";
            config.later_timer = value == "later";
        } else if (key == "sfp") {
            ok = value.empty();
            sfp = true;
        } else if (key == "flash") {
            ok = value == "yes" || value == "no";
            flash = value == "yes" ? 1 : 0;
        } else if (key == "invm") {
            ok = ParseWords(value, &config.invm_image) && config.invm_image.size() <= 64;
        } else if (key == "flash-nvm") {
            ok = value.empty();
            config.flash_nvm = true;
            config.nvm_words = 2048;
        } else if (key == "size-word-lock") {
            ok = value.empty();
            config.size_word_lock = true;
        } else if (key == "flash-shared") {
            ok = value.empty();
            config.flash_shared = true;
        } else if (key == "fla-strap") {
            uint64_t number = 0;
            ok = ParseCount(value, 0xFFFFFFFFu, &number);
            config.fla_strap = static_cast<uint32_t>(number);
        } else if (key == "sections") {
            ok = value == "4";
            config.port_sections = true;
        } else if (key == "mac") {
            ok = ParseMac(value, &mac);
            have_mac = true;
        } else if (key == "words") {
            // ADDRESS:VALUE pairs, comma-separated.
            std::istringstream items(value);
            std::string item;
            ok = !value.empty();
            while (ok && std::getline(items, item, ',')) {
                const size_t colon = item.find(':');
                uint64_t address = 0;
                uint64_t word = 0;
                ok = colon != std::string::npos && ParseCount(item.substr(0, colon), 0x7FFF, &address) &&
                     ParseCount(item.substr(colon + 1), 0xFFFF, &word);
                if (ok) words.emplace_back(static_cast<size_t>(address), static_cast<uint16_t>(word));
            }
        } else if (key == "checksum") {
            ok = value.empty();
            checksum = true;
        } else if (key == "fw-holds") {
            ok = ParseCount(value, 0xFFFF, &number);
            holds = static_cast<uint32_t>(number);
        } else if (key == "swesmbi-held") {
            ok = value.empty();
            swesmbi_held = true;
        } else if (key == "link-mode") {
            if (value == "internal") link_mode = 0;
            else if (value == "1000base-kx") link_mode = 1;
            else if (value == "sgmii") link_mode = 2;
            else if (value == "serdes") link_mode = 3;
            else ok = false;
        } else if (key == "serdes-partner") {
            // What the far end of a fiber or SerDes link does.
            if (value == "autoneg") serdes_partner = 0;
            else if (value == "forced") serdes_partner = 1;
            else if (value == "none") serdes_partner = 2;
            else if (value == "noise") serdes_partner = 3;
            else ok = false;
        } else if (key == "i2c-phy") {
            ok = ParseCount(value, 7, &number) && number >= 1;
            i2c_phy = static_cast<uint32_t>(number);
        } else if (key == "pll-recoveries") {
            if (value == "never") {
                pll_recoveries = -1;
            } else {
                ok = ParseCount(value, 100, &number);
                pll_recoveries = static_cast<int32_t>(number);
            }
        } else if (key == "overheated") {
            ok = value.empty();
            overheated = true;
        } else if (key == "flash-region") {
            // FIRST:LAST 4 KB sectors of the LAN region (both banks).
            const size_t colon = value.find(':');
            uint64_t first = 0;
            ok = colon != std::string::npos && ParseCount(value.substr(0, colon), 0x1FFF, &first) &&
                 ParseCount(value.substr(colon + 1), 0x1FFF, &number) && number >= first;
            config.hub_flash.first_sector = static_cast<uint32_t>(first);
            config.hub_flash.last_sector = static_cast<uint32_t>(number);
        } else if (key == "flash-erase-code") {
            ok = ParseCount(value, 3, &number);
            config.hub_flash.erase_code = static_cast<uint32_t>(number);
        } else if (key == "bank0" || key == "bank1") {
            ok = ParseWords(value, &config.hub_flash.banks[key == "bank1" ? 1 : 0]);
        } else if (key == "eec-bank") {
            ok = value.empty();
            config.hub_flash.eec_bank = true;
        } else if (key == "bank-size-code") {
            ok = ParseCount(value, 0x1F, &number);
            config.hub_flash.bank_size_code = static_cast<uint32_t>(number);
        } else if (key == "flash-descriptor") {
            ok = value == "invalid";
            hub_faults.flash_descriptor_invalid = true;
        } else if (key == "flash-busy") {
            ok = value.empty();
            hub_faults.flash_stuck_busy = true;
        } else if (key == "flash-erase-error") {
            // The next N erase cycles end with the error bit, or every one.
            ok = value == "always" || (ParseCount(value, 0xFFFFFFFE, &number) && number >= 1);
            hub_faults.flash_erase_errors = value == "always" ? UINT32_MAX : static_cast<uint32_t>(number);
        } else if (key == "flash-stuck-byte") {
            ok = ParseCount(value, 0xFFFFFF, &number);
            hub_faults.flash_stuck_byte = static_cast<int64_t>(number);
        } else if (key == "flash-parallel") {
            flash::ParallelFlashConfig parallel;
            ok = ParseCount("0x" + value, 0xFFFF, &number) && flash::ParallelFlashConfigFor(static_cast<uint16_t>(number), &parallel);
            config.parallel_flash_id = static_cast<uint16_t>(number);
        } else if (key == "flash-bar") {
            ok = ParseCount(value, 5, &number) && number >= 1;
            config.flash_bar = static_cast<int>(number);
        } else if (flash::ParseSpiFlashSetting(key, value, &config.spi_flash_config, &config.spi_flash,
                                               &flash_error)) {
            if (!flash_error.empty()) {
                *error = flash_error;
                return false;
            }
        } else if (key == "packet-buffer") {
            if (value == "direct") config.packet_buffer = gigabit::PacketBuffer::kDirect;
            else if (value == "paged") config.packet_buffer = gigabit::PacketBuffer::kPaged;
            else if (value == "corrib") config.packet_buffer = gigabit::PacketBuffer::kCorrib;
            else if (value == "q320") config.packet_buffer = gigabit::PacketBuffer::kQ320;
            else if (value == "q401") config.packet_buffer = gigabit::PacketBuffer::kQ401;
            else ok = false;
        } else if (key == "nvm-fault") {
            // KIND@N: the N-th NVM write (from 1) is refused, slow (times out) or torn by a power loss.
            const size_t at = value.find('@');
            const std::string kind = value.substr(0, at);
            ok = at != std::string::npos && ParseCount(value.substr(at + 1), 0xFFFFFFFF, &number) && number >= 1;
            write_fault_at = static_cast<uint32_t>(number);
            if (kind == "refuse") write_fault = gigabit::WriteFault::kRefused;
            else if (kind == "timeout") write_fault = gigabit::WriteFault::kSlow;
            else if (kind == "power-loss") write_fault = gigabit::WriteFault::kTorn;
            else ok = false;
        } else if (key == "sriov") {
            ok = ParseCount(value, gigabit::GigabitDevice::kVfMailboxes, &number) && number >= 1;
            sriov_vfs = static_cast<unsigned>(number);
        } else {
            *error = "unknown gigabit key " + QuotedValue(key);
            return false;
        }
        if (!ok) {
            *error = "bad value " + QuotedValue(value) + " for " + key;
            return false;
        }
    }
    // The station address goes into each section the part has, the last
    // byte counting up per section; then the checksums are made right.
    const size_t sections = config.port_sections ? 4 : 1;
    if (have_mac || checksum) {
        const size_t needed = config.port_sections ? 0x140 : 0x40;
        if (config.nvm_image.size() < needed) config.nvm_image.resize(needed, 0x0000);
    }
    for (size_t port = 0; port < sections && have_mac; ++port) {
        const size_t start = port == 0 ? 0 : 0x40 + 0x40 * port;
        std::array<uint8_t, 6> own = mac;
        own[5] = static_cast<uint8_t>(own[5] + port);
        for (size_t i = 0; i < 3; ++i) config.nvm_image[start + i] = static_cast<uint16_t>(own[2 * i] | own[2 * i + 1] << 8);
    }
    for (const auto& [address, word] : words) {
        if (config.nvm_image.size() <= address) config.nvm_image.resize(address + 1, 0x0000);
        config.nvm_image[address] = word;
    }
    for (size_t port = 0; port < sections && checksum; ++port) {
        FixSectionChecksum(&config.nvm_image, port == 0 ? 0 : 0x40 + 0x40 * port);
    }
    if (config.nvm_image.size() > config.nvm_words) {
        *error = "the NVM image is larger than nvm-words";
        return false;
    }
    if (config.flash_bar >= 0) {
        const PciBar& window = function.bars[config.flash_bar];
        if (window.kind != BarKind::Memory32 && window.kind != BarKind::Memory64) {
            *error = "flash-bar names no memory BAR";
            return false;
        }
    }
    if (!machine.ClaimStateName(config.name, error)) return false;
    auto device = std::make_unique<gigabit::GigabitDevice>(std::move(config));
    if (flash >= 0) device->board.flash_present = flash == 1;
    device->board.function = function.address.function & 3;
    device->firmware.holds_resources = holds;
    device->faults.firmware_holds_swesmbi = swesmbi_held;
    device->faults.flash_descriptor_invalid = hub_faults.flash_descriptor_invalid;
    device->faults.flash_stuck_busy = hub_faults.flash_stuck_busy;
    device->faults.flash_erase_errors = hub_faults.flash_erase_errors;
    device->faults.flash_stuck_byte = hub_faults.flash_stuck_byte;
    device->faults.nvm_write_fault = write_fault;
    device->faults.nvm_write_fault_at = write_fault_at;
    if (overheated) device->board.thermal_status = 0x2000;
    device->board.link_mode = link_mode;
    device->board.i2c_phy_address = i2c_phy;
    device->board.pll_recoveries_needed = pll_recoveries;
    device->board.partner_autoneg = serdes_partner == 0;
    device->board.signal = serdes_partner != 2;
    device->board.invalid_symbols = serdes_partner == 3;
    if (sfp) {
        device->board.sfp.assign(512, 0);
        device->board.sfp[0] = 0x03;  // identifier: a pluggable transceiver
    }
    device->AttachToFunction(machine, function);
    if (sriov_vfs != 0) device->sriov = std::make_shared<gigabit::GigabitSriov>(machine, function, *device, sriov_vfs);
    function.model = std::move(device);
    return true;
}

// A virtual function tied to mailbox `vf` of the physical function `pf`,
// which an earlier line of the description must have made.
bool AttachGigabitVfModel(Machine& machine, PciFunction& function, const ModelSettings& settings, std::string* error) {
    const PciBar& registers = function.bars[0];
    if ((registers.kind != BarKind::Memory32 && registers.kind != BarKind::Memory64) ||
        registers.size < gigabit::GigabitVfDevice::kWindowLength) {
        *error = "model=gigabit-vf needs bar0 as a memory BAR of 16K or more";
        return false;
    }
    gigabit::GigabitDevice* pf = nullptr;
    uint64_t vf_number = 0;
    for (const auto& [key, value] : settings) {
        if (key == "pf") {
            PciAddress address;
            PciFunction* parent = ParsePciAddress(value, &address) ? machine.pci->Find(address) : nullptr;
            pf = parent != nullptr ? dynamic_cast<gigabit::GigabitDevice*>(parent->model.get()) : nullptr;
            if (pf == nullptr) {
                *error = "pf=" + QuotedValue(value) + " names no gigabit function described before";
                return false;
            }
        } else if (key == "vf") {
            if (!ParseCount(value, gigabit::GigabitDevice::kVfMailboxes - 1, &vf_number)) {
                *error = "bad value " + QuotedValue(value) + " for vf";
                return false;
            }
        } else {
            *error = "unknown gigabit-vf key " + QuotedValue(key);
            return false;
        }
    }
    auto device = std::make_unique<gigabit::GigabitVfDevice>(machine, pf, static_cast<unsigned>(vf_number));
    device->AttachToFunction(function);
    function.model = std::move(device);
    return true;
}

}  // namespace sim
