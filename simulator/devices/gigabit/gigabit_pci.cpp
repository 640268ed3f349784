// A gigabit controller as a PCI function of a machine description:
// `pci ... model=gigabit KEY=VALUE ...` puts a GigabitDevice behind the
// function's BAR 0, its I/O BAR and, when asked, its configuration window.
#include <array>
#include <cstdlib>
#include <sstream>

#include "devices/gigabit/gigabit_device.h"
#include "devices/gigabit/gigabit_sriov.h"
#include "devices/gigabit/gigabit_vf.h"
#include "devices/setting_table.h"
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

// What a description gives: the device's configuration and the board,
// firmware and fault settings applied once the device is built.
struct GigabitSettings {
    gigabit::Config config;
    bool sfp = false;
    int flash = -1;  // the part's own default
    bool checksum = false;
    bool have_mac = false;
    std::array<uint8_t, 6> mac{};
    uint32_t holds = 0;
    bool swesmbi_held = false;
    bool overheated = false;
    bool phy_reset_blocked = false;
    uint32_t link_mode = 0;
    uint32_t i2c_phy = 0;
    int32_t pll_recoveries = 0;
    int serdes_partner = 0;
    gigabit::WriteFault write_fault = gigabit::WriteFault::kNone;
    uint32_t write_fault_at = 0;
    std::vector<std::pair<size_t, uint16_t>> words;
    gigabit::Faults hub_faults;
    unsigned sriov_vfs = 0;
    uint32_t wire_drop_every = 0;
    bool loopback_refused = false;
    bool loopback_plug = false;
    gigabit::Faults::Qav qav = gigabit::Faults::Qav::kAsBuilt;
    bool mailbox_loses = false;
    bool receive_stopped = false;
    // ---- offloads
    bool checksums_not_inserted = false;
};

// A number up to `limit` into `field`.
template <typename Field>
bool ReadCount(const std::string& text, uint64_t limit, Field* field) {
    uint64_t number = 0;
    const bool ok = ParseCount(text, limit, &number);
    *field = static_cast<Field>(number);
    return ok;
}

// OFFSET:BITS pairs separated by commas, each OR-ed into `bits`.
bool ReadStuckBits(const std::string& text, std::map<uint32_t, uint32_t>* bits) {
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = text.find(',', start);
        const std::string pair = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const size_t colon = pair.find(':');
        uint64_t offset = 0;
        uint64_t mask = 0;
        if (colon == std::string::npos || !ParseCount(pair.substr(0, colon), 0x1FFFC, &offset) ||
            !ParseCount(pair.substr(colon + 1), 0xFFFFFFFFu, &mask) || offset % 4 != 0) {
            return false;
        }
        (*bits)[static_cast<uint32_t>(offset)] |= static_cast<uint32_t>(mask);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return true;
}

using gigabit::Family;
using gigabit::Media;
using S = GigabitSettings;
constexpr uint32_t kQ406DeviceId = 0x15F2;
using V = const std::string&;

constexpr SettingKey<GigabitSettings> kGigabitKeys[] = {
    {"family",
     [](S& s, V v) {
         return ReadChoice(v,
                           {{"q303", Family::kQ303},
                            {"classic", Family::kClassic},
                            {"q311", Family::kQ311},
                            {"server", Family::kServer},
                            {"hub", Family::kHub},
                            {"q401", Family::kQ401}},
                           &s.config.family);
     }},
    {"eeprom",
     [](S& s, V v) {
         using gigabit::EepromKind;
         return ReadChoice(v, {{"none", EepromKind::kNone}, {"microwire", EepromKind::kMicrowire}, {"spi", EepromKind::kSpi}},
                           &s.config.eeprom);
     }},
    {"nvm-words", [](S& s, V v) { return ReadCount(v, 0x8000, &s.config.nvm_words) && s.config.nvm_words >= 64; }},
    {"nvm", [](S& s, V v) { return ParseWords(v, &s.config.nvm_image); }},
    {"nvm-name", [](S& s, V v) { return ReadStateName(v, &s.config.name); }},
    {"media",
     [](S& s, V v) {
         return ReadChoice(v, {{"copper", Media::kCopper}, {"fiber", Media::kFiber}, {"serdes", Media::kSerdes}},
                           &s.config.media);
     }},
    {"reset-route",
     [](S& s, V v) {
         using gigabit::ResetRoute;
         return ReadChoice(v,
                           {{"any", ResetRoute::kAny},
                            {"io", ResetRoute::kIoWindow},
                            {"duplicate", ResetRoute::kCtrlDuplicate}},
                           &s.config.reset_route);
     }},
    {"eecd",
     [](S& s, V v) {
         using gigabit::EecdStyle;
         return ReadChoice(v, {{"q301", EecdStyle::kQ301}, {"q302", EecdStyle::kQ302}}, &s.config.eecd_style);
     }},
    {"mdio",
     [](S& s, V v) {
         s.config.bitbang_mdio = v == "bitbang";
         return s.config.bitbang_mdio;
     }},
    {"signal-pin",
     [](S& s, V v) {
         s.config.loss_of_signal_pin = v == "loss";
         return s.config.loss_of_signal_pin;
     }},
    {"phy-id", [](S& s, V v) { return ReadCount(v, 0xFFFFFFFF, &s.config.phy_id); }},
    // PAIR:STATE@METRES,... (see phy::ParseCable)
    {"cable", [](S& s, V v) { return phy::ParseCable(v, &s.config.cable); }},
    {"phy-address", [](S& s, V v) { return ReadCount(v, 31, &s.config.phy_address); }},
    {"csr-window",
     [](S& s, V v) {
         s.config.csr_window = true;
         return v.empty() || v == "yes";
     }},
    {"mphy", [](S& s, V v) { return ReadFlag(v, &s.config.mphy); }},
    {"timer",
     [](S& s, V v) {
         s.config.later_timer = v == "later";
         return v == "older" || v == "later";
     }},
    {"sfp", [](S& s, V v) { return ReadFlag(v, &s.sfp); }},
    {"flash",
     [](S& s, V v) {
         s.flash = v == "yes" ? 1 : 0;
         return v == "yes" || v == "no";
     }},
    {"invm", [](S& s, V v) { return ParseWords(v, &s.config.invm_image) && s.config.invm_image.size() <= 64; }},
    {"flash-nvm",
     [](S& s, V v) {
         s.config.nvm_words = 2048;
         return ReadFlag(v, &s.config.flash_nvm);
     }},
    {"size-word-lock", [](S& s, V v) { return ReadFlag(v, &s.config.size_word_lock); }},
    {"flash-shared", [](S& s, V v) { return ReadFlag(v, &s.config.flash_shared); }},
    {"fla-strap", [](S& s, V v) { return ReadCount(v, 0xFFFFFFFFu, &s.config.fla_strap); }},
    {"sections",
     [](S& s, V v) {
         s.config.port_sections = true;
         return v == "4";
     }},
    {"mac",
     [](S& s, V v) {
         s.have_mac = true;
         return ParseMac(v, &s.mac);
     }},
    // ADDRESS:VALUE pairs, comma-separated.
    {"words",
     [](S& s, V v) {
         std::istringstream items(v);
         std::string item;
         bool ok = !v.empty();
         while (ok && std::getline(items, item, ',')) {
             const size_t colon = item.find(':');
             uint64_t address = 0;
             uint64_t word = 0;
             ok = colon != std::string::npos && ParseCount(item.substr(0, colon), 0x7FFF, &address) &&
                  ParseCount(item.substr(colon + 1), 0xFFFF, &word);
             if (ok) s.words.emplace_back(static_cast<size_t>(address), static_cast<uint16_t>(word));
         }
         return ok;
     }},
    {"checksum", [](S& s, V v) { return ReadFlag(v, &s.checksum); }},
    {"fw-holds", [](S& s, V v) { return ReadCount(v, 0xFFFF, &s.holds); }},
    {"swesmbi-held", [](S& s, V v) { return ReadFlag(v, &s.swesmbi_held); }},
    {"link-mode",
     [](S& s, V v) {
         return ReadChoice(v, {{"internal", 0u}, {"1000base-kx", 1u}, {"sgmii", 2u}, {"serdes", 3u}}, &s.link_mode);
     }},
    // What the far end of a fiber or SerDes link does.
    {"serdes-partner",
     [](S& s, V v) {
         return ReadChoice(v, {{"autoneg", 0}, {"forced", 1}, {"none", 2}, {"noise", 3}}, &s.serdes_partner);
     }},
    {"i2c-phy", [](S& s, V v) { return ReadCount(v, 7, &s.i2c_phy) && s.i2c_phy >= 1; }},
    {"pll-recoveries",
     [](S& s, V v) {
         if (v != "never") return ReadCount(v, 100, &s.pll_recoveries);
         s.pll_recoveries = -1;
         return true;
     }},
    {"overheated", [](S& s, V v) { return ReadFlag(v, &s.overheated); }},
    // The firmware keeps the host from resetting the PHY (MANC bit 18).
    {"phy-reset",
     [](S& s, V v) {
         s.phy_reset_blocked = v == "blocked";
         return v == "blocked" || v == "allowed";
     }},
    // FIRST:LAST 4 KB sectors of the LAN region (both banks).
    {"flash-region",
     [](S& s, V v) {
         const size_t colon = v.find(':');
         uint64_t first = 0;
         uint64_t last = 0;
         const bool ok = colon != std::string::npos && ParseCount(v.substr(0, colon), 0x1FFF, &first) &&
                         ParseCount(v.substr(colon + 1), 0x1FFF, &last) && last >= first;
         s.config.hub_flash.first_sector = static_cast<uint32_t>(first);
         s.config.hub_flash.last_sector = static_cast<uint32_t>(last);
         return ok;
     }},
    {"flash-erase-code", [](S& s, V v) { return ReadCount(v, 3, &s.config.hub_flash.erase_code); }},
    // LOW:HIGH, the opcode menu the platform programmed (entries 0-3, 4-7).
    {"flash-menu",
     [](S& s, V v) {
         const size_t colon = v.find(':');
         uint64_t low = 0;
         uint64_t high = 0;
         const bool ok = colon != std::string::npos && ParseCount(v.substr(0, colon), 0xFFFFFFFF, &low) &&
                         ParseCount(v.substr(colon + 1), 0xFFFFFFFF, &high);
         s.config.hub_flash.platform_menu[0] = static_cast<uint32_t>(low);
         s.config.hub_flash.platform_menu[1] = static_cast<uint32_t>(high);
         return ok;
     }},
    {"bank0", [](S& s, V v) { return ParseWords(v, &s.config.hub_flash.banks[0]); }},
    {"bank1", [](S& s, V v) { return ParseWords(v, &s.config.hub_flash.banks[1]); }},
    {"eec-bank", [](S& s, V v) { return ReadFlag(v, &s.config.hub_flash.eec_bank); }},
    {"bank-size-code", [](S& s, V v) { return ReadCount(v, 0x1F, &s.config.hub_flash.bank_size_code); }},
    {"flash-descriptor",
     [](S& s, V v) {
         s.hub_faults.flash_descriptor_invalid = true;
         return v == "invalid";
     }},
    {"flash-busy", [](S& s, V v) { return ReadFlag(v, &s.hub_faults.flash_stuck_busy); }},
    // The next N erase cycles end with the error bit, or every one.
    {"flash-erase-error",
     [](S& s, V v) {
         uint64_t number = 0;
         const bool ok = v == "always" || (ParseCount(v, 0xFFFFFFFE, &number) && number >= 1);
         s.hub_faults.flash_erase_errors = v == "always" ? UINT32_MAX : static_cast<uint32_t>(number);
         return ok;
     }},
    {"flash-stuck-byte", [](S& s, V v) { return ReadCount(v, 0xFFFFFF, &s.hub_faults.flash_stuck_byte); }},
    {"flash-parallel",
     [](S& s, V v) {
         flash::ParallelFlashConfig parallel;
         uint64_t number = 0;
         const bool ok = ParseCount("0x" + v, 0xFFFF, &number) &&
                         flash::ParallelFlashConfigFor(static_cast<uint16_t>(number), &parallel);
         s.config.parallel_flash_id = static_cast<uint16_t>(number);
         return ok;
     }},
    {"flash-bar", [](S& s, V v) { return ReadCount(v, 5, &s.config.flash_bar) && s.config.flash_bar >= 1; }},
    {"packet-buffer",
     [](S& s, V v) {
         using gigabit::PacketBuffer;
         return ReadChoice(v,
                           {{"direct", PacketBuffer::kDirect},
                            {"paged", PacketBuffer::kPaged},
                            {"corrib", PacketBuffer::kCorrib},
                            {"q320", PacketBuffer::kQ320},
                            {"q401", PacketBuffer::kQ401}},
                           &s.config.packet_buffer);
     }},
    // KIND@N: the N-th NVM write (from 1) is refused, slow (times out) or torn by a power loss.
    {"nvm-fault",
     [](S& s, V v) {
         using gigabit::WriteFault;
         const size_t at = v.find('@');
         const bool ok = at != std::string::npos && ReadCount(v.substr(at + 1), 0xFFFFFFFF, &s.write_fault_at) &&
                         s.write_fault_at >= 1;
         return ReadChoice(v.substr(0, at),
                           {{"refuse", WriteFault::kRefused}, {"timeout", WriteFault::kSlow}, {"power-loss", WriteFault::kTorn}},
                           &s.write_fault) &&
                ok;
     }},
    // Every N-th frame the part sends is lost on the way (1: every frame).
    {"wire-drop", [](S& s, V v) { return ReadCount(v, 0xFFFFFFFFu, &s.wire_drop_every) && s.wire_drop_every >= 1; }},
    // The part takes no loopback mode (loopback=refused).
    {"loopback",
     [](S& s, V v) {
         s.loopback_refused = v == "refused";
         return s.loopback_refused;
     }},
    // A loopback plug in the port (plug=loopback): frames sent come back.
    {"plug",
     [](S& s, V v) {
         s.loopback_plug = v == "loopback";
         return s.loopback_plug;
     }},
    // The PF's mailbox memory drops its writes (mailbox=lose-message).
    {"mailbox",
     [](S& s, V v) {
         s.mailbox_loses = v == "lose-message";
         return s.mailbox_loses;
     }},
    // The receive path takes nothing more: every frame arriving is lost
    // (receive=stopped).
    {"receive",
     [](S& s, V v) {
         s.receive_stopped = v == "stopped";
         return s.receive_stopped;
     }},
    // ---- offloads: transmit checksums the descriptors ask for are left as
    // written (offload=no-checksum-insertion).
    {"offload",
     [](S& s, V v) {
         s.checksums_not_inserted = v == "no-checksum-insertion";
         return s.checksums_not_inserted;
     }},
    // The q401 map's QAV arbiter: the shaper ignores the idle slope, launch
    // times are ignored, or ready queues are served in turn.
    {"qav",
     [](S& s, V v) {
         using Q = gigabit::Faults::Qav;
         return ReadChoice(v, {{"no-idle-slope", Q::kNoIdleSlope}, {"no-launch-time", Q::kNoLaunchTime},
                               {"round-robin", Q::kRoundRobin}},
                           &s.qav);
     }},
    {"sriov",
     [](S& s, V v) { return ReadCount(v, gigabit::GigabitDevice::kVfMailboxes, &s.sriov_vfs) && s.sriov_vfs >= 1; }},
    // ---- self tests: register bits that always read 1 or 0,
    // OFFSET:BITS[,OFFSET:BITS...]
    {"stuck-high", [](S& s, V v) { return ReadStuckBits(v, &s.hub_faults.stuck_high); }},
    {"stuck-low", [](S& s, V v) { return ReadStuckBits(v, &s.hub_faults.stuck_low); }},
};

// The flash chip's keys, which the SPI flash part reads.
bool TakeSpiFlashKey(GigabitSettings& s, const std::string& key, const std::string& value, bool*, std::string* error) {
    return flash::ParseSpiFlashSetting(key, value, &s.config.spi_flash_config, &s.config.spi_flash, error);
}

struct GigabitVfSettings {
    Machine* machine;
    gigabit::GigabitDevice* pf = nullptr;
    uint64_t vf = 0;
};

constexpr SettingKey<GigabitVfSettings> kGigabitVfKeys[] = {
    {"vf", [](GigabitVfSettings& s, V v) { return ParseCount(v, gigabit::GigabitDevice::kVfMailboxes - 1, &s.vf); }},
};

// The physical function, which an earlier line must have described.
bool TakePfKey(GigabitVfSettings& s, const std::string& key, const std::string& value, bool*, std::string* error) {
    if (key != "pf") return false;
    PciAddress address;
    PciFunction* parent = ParsePciAddress(value, &address) ? s.machine->pci->Find(address) : nullptr;
    s.pf = parent != nullptr ? dynamic_cast<gigabit::GigabitDevice*>(parent->model.get()) : nullptr;
    if (s.pf == nullptr) *error = "pf=" + QuotedValue(value) + " names no gigabit function described before";
    return true;
}

}  // namespace

bool AttachGigabitModel(Machine& machine, PciFunction& function, const ModelSettings& settings, std::string* error) {
    const PciBar& registers = function.bars[0];
    if ((registers.kind != BarKind::Memory32 && registers.kind != BarKind::Memory64) ||
        registers.size != gigabit::GigabitDevice::kWindowLength) {
        *error = "model=gigabit needs bar0 as a 128K memory BAR";
        return false;
    }
    GigabitSettings given;
    given.config.name = DefaultNvmName(function.address);
    if (!ReadSettings<GigabitSettings>(settings, kGigabitKeys, "gigabit", given, error, TakeSpiFlashKey)) return false;
    gigabit::Config& config = given.config;
    const bool have_mac = given.have_mac;
    const bool checksum = given.checksum;
    const std::array<uint8_t, 6>& mac = given.mac;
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
    for (const auto& [address, word] : given.words) {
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
    config.q406 = function.ReadConfig(2, 2) == kQ406DeviceId;
    for (uint16_t q315 : {0x10A7, 0x10A9, 0x10AA, 0x10AC, 0x10D6, 0x10E2, 0xF0E0, 0xFF20}) {
        if (function.ReadConfig(2, 2) == q315) config.pool_number = true;
    }
    auto device = std::make_unique<gigabit::GigabitDevice>(std::move(config));
    if (given.flash >= 0) device->board.flash_present = given.flash == 1;
    device->board.function = function.address.function & 3;
    device->firmware.holds_resources = given.holds;
    device->faults.firmware_holds_swesmbi = given.swesmbi_held;
    device->faults.flash_descriptor_invalid = given.hub_faults.flash_descriptor_invalid;
    device->faults.flash_stuck_busy = given.hub_faults.flash_stuck_busy;
    device->faults.flash_erase_errors = given.hub_faults.flash_erase_errors;
    device->faults.flash_stuck_byte = given.hub_faults.flash_stuck_byte;
    device->faults.stuck_high = given.hub_faults.stuck_high;
    device->faults.stuck_low = given.hub_faults.stuck_low;
    device->faults.nvm_write_fault = given.write_fault;
    device->faults.nvm_write_fault_at = given.write_fault_at;
    if (given.overheated) device->board.thermal_status = 0x2000;
    if (given.phy_reset_blocked) device->firmware.manc |= 1u << 18;
    device->board.link_mode = given.link_mode;
    device->port().drop_every = given.wire_drop_every;
    device->faults.loopback_refused = given.loopback_refused;
    device->faults.qav = given.qav;
    device->faults.mailbox_loses_messages = given.mailbox_loses;
    device->port().receive_stopped = given.receive_stopped;
    device->faults.transmit_checksums_not_inserted = given.checksums_not_inserted;
    device->phy().loopback_refused = given.loopback_refused;
    if (given.loopback_plug) device->FitLoopbackPlug();
    device->board.i2c_phy_address = given.i2c_phy;
    device->board.pll_recoveries_needed = given.pll_recoveries;
    device->board.partner_autoneg = given.serdes_partner == 0;
    device->board.signal = given.serdes_partner != 2;
    device->board.invalid_symbols = given.serdes_partner == 3;
    if (given.sfp) {
        device->board.sfp.assign(512, 0);
        device->board.sfp[0] = 0x03;  // identifier: a pluggable transceiver
    }
    device->AttachToFunction(machine, function);
    if (given.sriov_vfs != 0) {
        device->sriov = std::make_shared<gigabit::GigabitSriov>(machine, function, *device, given.sriov_vfs);
    }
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
    GigabitVfSettings given{&machine};
    if (!ReadSettings<GigabitVfSettings>(settings, kGigabitVfKeys, "gigabit-vf", given, error, TakePfKey)) return false;
    gigabit::GigabitDevice* pf = given.pf;
    const uint64_t vf_number = given.vf;
    auto device = std::make_unique<gigabit::GigabitVfDevice>(machine, pf, static_cast<unsigned>(vf_number));
    device->AttachToFunction(function);
    function.model = std::move(device);
    return true;
}

}  // namespace sim
