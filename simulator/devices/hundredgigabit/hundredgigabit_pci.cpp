// A 100-gigabit adapter as a PCI function of a machine description
// (`model=hundred-gigabit` or `-reduced`, BAR 0 of at least 8 MB): its key
// table, each row saying what its key sets, and the attach function.
#include <cstdio>

#include "devices/hundredgigabit/hundredgigabit_device.h"
#include "devices/setting_table.h"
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

struct HundredgigabitSettings {
    hundredgigabit::Config config;
    uint64_t version_timeouts = 0;
    std::string words_text = {};
};

constexpr SettingKey<HundredgigabitSettings> kHundredgigabitKeys[] = {
    // MAJOR.MINOR: the firmware and API versions the version command reports.
    {"fw", [](HundredgigabitSettings& s, const std::string& v) { return ParseVersion(v, &s.config.fw_version); }},
    {"api", [](HundredgigabitSettings& s, const std::string& v) { return ParseVersion(v, &s.config.api_version); }},
    // 0x83048 bits 16-23 (0x0B, 0x0C, 0x30, 0x31, 0x33 are recovery modes).
    {"recovery", [](HundredgigabitSettings& s, const std::string& v) { return ReadNumber(v, 0, 0xFF, &s.config.recovery); }},
    // No value: 0xB6108 bit 6 clear, a blank flash.
    {"blank",
     [](HundredgigabitSettings& s, const std::string& v) {
         s.config.nvm_loaded = false;
         return v.empty();
     }},
    // 12 hex digits: PF 0's port MAC; PF n's adds n to the last byte.
    {"mac", [](HundredgigabitSettings& s, const std::string& v) { return ParseMacAddress(v, s.config.mac.data()); }},
    // The shadow-RAM size code (512 << code words); the reduced variant's
    // firmware also knows codes 6 and 7 (65,536 words).
    {"sr-size",
     [](HundredgigabitSettings& s, const std::string& v) {
         return ReadNumber(v, 0, s.config.reduced ? 7u : 5u, &s.config.sr_size_code);
     }},
    // No value: the PFA's last TLV (0x133) claims more words than the PFA holds.
    {"pfa-overrun", [](HundredgigabitSettings& s, const std::string& v) { return ReadFlag(v, &s.config.pfa_overrun); }},
    // No value: 0x1D2580/0x1D2500 read 0, a PF given no LAN queues.
    {"no-lan-queues", [](HundredgigabitSettings& s, const std::string& v) { return ReadFlag(v, &s.config.no_lan_queues); }},
    // WORD,WORD,...: shadow-RAM words the firmware refuses to update (return
    // value 1).
    {"read-only",
     [](HundredgigabitSettings& s, const std::string& v) {
         bool ok = true;
         for (size_t from = 0; ok && from <= v.size();) {
             size_t comma = v.find(',', from);
             if (comma == std::string::npos) comma = v.size();
             uint64_t word = 0;
             ok = ParseNumber(v.substr(from, comma - from), &word) && word <= 0xFFFF;
             s.config.read_only_words.insert(static_cast<uint16_t>(word));
             from = comma + 1;
         }
         return ok;
     }},
    // ---- Flash modules ----
    // No value: 0x9DE74 bit 3, the flash readable in BAR 0 at 16 MB (a BAR of 32 MB).
    {"flash-window", [](HundredgigabitSettings& s, const std::string& v) { return ReadFlag(v, &s.config.flash_window); }},
    // No value: 0x75750 bit 0, programming mode 1 (the version text ends "DBG").
    {"debug-mode",
     [](HundredgigabitSettings& s, const std::string& v) { return ReadFlag(v, &s.config.programming_mode_1); }},
    // FLAGS,MIN14,MIN7: PFA TLV 0x130, the minimum security revisions (flags
    // bit 0 module 14, bit 1 module 7).
    {"min-sec-rev",
     [](HundredgigabitSettings& s, const std::string& v) {
         uint64_t flags = 0, m14 = 0, m7 = 0;
         const size_t first = v.find(',');
         const size_t second = first == std::string::npos ? first : v.find(',', first + 1);
         if (second == std::string::npos || !ParseNumber(v.substr(0, first), &flags) ||
             !ParseNumber(v.substr(first + 1, second - first - 1), &m14) || !ParseNumber(v.substr(second + 1), &m7) ||
             flags > 0xFFFF || m14 > 0xFFFFFFFFu || m7 > 0xFFFFFFFFu) {
             return false;
         }
         s.config.min_security_revision = {static_cast<uint16_t>(flags), static_cast<uint16_t>(m14),
                                           static_cast<uint16_t>(m14 >> 16), static_cast<uint16_t>(m7),
                                           static_cast<uint16_t>(m7 >> 16)};
         return true;
     }},
    // ---- end of flash modules ----
    // ADDRESS:VALUE,...: shadow-RAM words set once the image is built, which
    // gives the words there are; the checksum word is recomputed unless 0x3F
    // is among them.
    {"words",
     [](HundredgigabitSettings& s, const std::string& v) {
         s.words_text = v;
         return true;
     }},
};

// The keys only the reduced variant knows.
bool TakeReducedKey(HundredgigabitSettings& s, const std::string& key, const std::string& value, bool* ok, std::string*) {
    if (!s.config.reduced) return false;
    if (key == "version-timeouts") {
        // 0-100: the first version requests are answered only after the
        // driver's 20-second wait.
        *ok = ReadNumber(value, 0, 100, &s.version_timeouts);
    } else if (key == "checksum-answer") {
        // What a checksum verification answers instead of the sum.
        uint16_t answer = 0;
        *ok = ReadNumber(value, 0, 0xFFFF, &answer);
        s.config.checksum_answer = answer;
    } else {
        return false;
    }
    return true;
}

bool AttachModel(Machine& machine, PciFunction& function, const ModelSettings& settings, std::string* error,
                 bool reduced) {
    const std::string model = reduced ? "hundred-gigabit-reduced" : "hundred-gigabit";
    const PciBar& registers = function.bars[0];
    if ((registers.kind != BarKind::Memory32 && registers.kind != BarKind::Memory64) ||
        registers.size < hundredgigabit::HundredgigabitDevice::kWindowLength) {
        *error = "model=" + model + " needs bar0 as a memory BAR of at least 8M";
        return false;
    }
    hundredgigabit::Config config;
    config.reduced = reduced;
    const PciAddress& at = function.address;
    config.pf_number = at.function & 7;
    config.segment = at.segment;
    config.bus = at.bus;
    config.device = at.device;
    config.device_id = static_cast<uint16_t>(function.config[2] | function.config[3] << 8);  // flash modules
    char name[48];
    std::snprintf(name, sizeof(name), "hundredgigabit-%04x-%02x-%02x.%x", at.segment, at.bus, at.device, at.function);
    config.state_name = name;
    HundredgigabitSettings given{std::move(config)};
    if (!ReadSettings<HundredgigabitSettings>(settings, kHundredgigabitKeys, model, given, error, TakeReducedKey)) {
        return false;
    }
    config = std::move(given.config);
    const uint64_t version_timeouts = given.version_timeouts;
    const std::string& words_text = given.words_text;
    std::vector<std::pair<uint64_t, uint16_t>> words;
    // The image follows the size and MAC keys wherever they stand; set words
    // keep the checksum right unless the checksum word is among them.
    config.shadow_ram = hundredgigabit::BuildImage(config);
    if (!words_text.empty() && !ParseWordSettings(words_text, config.shadow_ram.size(), &words)) {
        *error = "bad value " + QuotedValue(words_text) + " for words";
        return false;
    }
    bool checksum_set = false;
    for (const auto& [address, word] : words) {
        config.shadow_ram[address] = word;
        checksum_set = checksum_set || address == 0x3F;
    }
    if (!checksum_set) config.shadow_ram[0x3F] = hundredgigabit::ShadowRamChecksum(config.shadow_ram);
    if (!machine.ClaimStateName(config.state_name, error)) return false;
    auto device = std::make_unique<hundredgigabit::HundredgigabitDevice>(machine, std::move(config));
    if (version_timeouts != 0) {
        // Each late answer comes after the driver's 20-second wait has ended.
        hundredgigabit::Fault late;
        late.opcode = adminq::opcode::kGetVersion;
        late.remaining = static_cast<int>(version_timeouts);
        late.delivery = adminq::Delivery::kLate;
        late.delay_ns = 20'050'000'000ull;
        device->faults.push_back(late);
    }
    device->AttachBar(function);
    function.model = std::move(device);
    return true;
}

}  // namespace

bool AttachHundredGigabitModel(Machine& machine, PciFunction& function, const ModelSettings& settings,
                               std::string* error) {
    return AttachModel(machine, function, settings, error, false);
}

bool AttachReducedHundredGigabitModel(Machine& machine, PciFunction& function, const ModelSettings& settings,
                                      std::string* error) {
    return AttachModel(machine, function, settings, error, true);
}

}  // namespace sim
