// A queue-pair adapter's function as a PCI function of a machine description
// (`model=queue-pair`): its key table, each row saying what its key sets, and
// the attach function.
#include <cstdio>

#include "devices/queuepair/queuepair_device.h"
#include "devices/setting_table.h"
#include "sim_machine.h"
#include "sim_pci.h"

namespace sim {

namespace {

using queuepair::kEepromWords;

// The image's section map: word 0 places section 1 at word 9; sections of 16,
// 64, 16 and 16 words follow, each with its length word and signature.
constexpr uint16_t kSection1 = 9;
constexpr uint16_t kLengths[4] = {4, 16, 4, 4};
constexpr uint16_t kSignatures[5] = {0x5746, 0x5753, 0x414D, 0x4F52, 0x464E};

std::vector<uint16_t> DefaultImage(const uint8_t mac[6], unsigned phy_type) {
    std::vector<uint16_t> image(kEepromWords, 0x0000);
    image[0] = (kSection1 - 1) / 4;
    uint16_t start[5] = {kSection1};
    for (unsigned k = 0; k < 4; ++k) {
        image[start[k] + 1] = kLengths[k];
        start[k + 1] = static_cast<uint16_t>(start[k] + 4 * kLengths[k]);
    }
    start[4] = static_cast<uint16_t>(start[3] + 4 * (kLengths[0] + kLengths[1] + kLengths[2] + kLengths[3]));
    for (unsigned k = 0; k < 5; ++k) image[start[k] + 2] = kSignatures[k];
    const uint16_t s2 = start[1];
    for (unsigned i = 0; i < 3; ++i) image[s2 + 5 + i] = static_cast<uint16_t>(mac[2 * i] << 8 | mac[2 * i + 1]);
    image[s2 + 12] = static_cast<uint16_t>(phy_type << 8 | phy_type);
    image[s2 + 56] = 0x0001;  // port 0's PHY at MDIO address 0, port 1's at 1
    uint16_t sum = 0;
    for (unsigned i = 0; i < 63; ++i) sum = static_cast<uint16_t>(sum + image[s2 + i]);
    image[s2 + 63] = sum;
    return image;
}

struct QueuePairSettings {
    queuepair::Config config;
    uint8_t mac[6] = {0x00, 0x1B, 0x21, 0x00, 0x00, 0x01};
    bool blank = false;
    std::vector<std::pair<uint64_t, uint16_t>> words;
};

constexpr SettingKey<QueuePairSettings> kQueuePairKeys[] = {
    // `mac`: twelve hexadecimal digits: section 2 words 5-7, high byte first (port p adds p to the
    // last byte)
    {"mac", [](QueuePairSettings& s, const std::string& v) { return ParseMacAddress(v, s.mac); }},
    // `phy-type`: the PHY type of both ports (default 4); 2 and 5 give clause-22 1-gigabit PHYs,
    // others clause-45 PHYs with firmware
    {"phy-type", [](QueuePairSettings& s, const std::string& v) { return ReadNumber(v, 1, 255, &s.config.phy_type); }},
    // `blank`: an EEPROM of 0xFFFF and an erased flash
    {"blank", [](QueuePairSettings& s, const std::string& v) { return ReadFlag(v, &s.blank); }},
    // `words`: `ADDRESS:VALUE,...`: EEPROM words set after the image is built (to break a signature
    // or a checksum)
    {"words", [](QueuePairSettings& s, const std::string& v) { return ParseWordSettings(v, kEepromWords, &s.words); }},
    // `nvm-name`: the files' name in the state directory (`NAME.nvm`, `NAME.flash`)
    {"nvm-name", [](QueuePairSettings& s, const std::string& v) { return ReadStateName(v, &s.config.name); }},
    // ---- diagnostics
    // A loopback plug in both ports: frames sent come back.
    // `plug`: `loopback`: a loopback plug in both ports (frames sent come back)
    {"plug",
     [](QueuePairSettings& s, const std::string& v) {
         s.config.loopback_plug = v == "loopback";
         return s.config.loopback_plug;
     }},
    // lanes=STATUS:SYNC, the lane registers' values while the link is up.
    // `lanes`: `STATUS:SYNC`: what the lane registers of both ports read while the link is up
    // (default `0xF:0x0F0F0000`)
    {"lanes",
     [](QueuePairSettings& s, const std::string& v) {
         const size_t colon = v.find(':');
         return colon != std::string::npos &&
                ReadNumber(v.substr(0, colon), 0, 0xFFFFFFFFu, &s.config.lane_status) &&
                ReadNumber(v.substr(colon + 1), 0, 0xFFFFFFFFu, &s.config.lane_sync);
     }},
};

}  // namespace

bool AttachQueuePairModel(Machine& machine, PciFunction& function, const ModelSettings& settings,
                          std::string* error) {
    const PciBar& registers = function.bars[0];
    if (registers.kind != BarKind::Memory32 && registers.kind != BarKind::Memory64) {
        *error = "model=queue-pair needs bar0 as a memory BAR";
        return false;
    }
    const PciAddress& at = function.address;
    if (at.function != 0) {
        PciFunction* first = machine.pci->Find(at.segment, at.bus, at.device, 0);
        auto* port0 = first != nullptr ? dynamic_cast<queuepair::QueuePairFunction*>(first->model.get()) : nullptr;
        if (port0 == nullptr) {
            *error = "a queue-pair port above 0 needs function 0 of its device as a queue-pair port";
            return false;
        }
        if (!settings.empty()) {
            *error = "a queue-pair port above 0 takes its settings from function 0";
            return false;
        }
        auto model = std::make_unique<queuepair::QueuePairFunction>(port0->shared_board(), at.function);
        model->AttachToFunction(machine, function);
        function.model = std::move(model);
        return true;
    }
    QueuePairSettings given;
    char name[48];
    std::snprintf(name, sizeof(name), "queuepair-%04x-%02x-%02x", at.segment, at.bus, at.device);
    given.config.name = name;
    if (!ReadSettings<QueuePairSettings>(settings, kQueuePairKeys, "queue-pair", given, error)) return false;
    queuepair::Config& config = given.config;
    const uint8_t* mac = given.mac;
    const bool blank = given.blank;
    const auto& words = given.words;
    config.eeprom_image = blank ? std::vector<uint16_t>(kEepromWords, 0xFFFF) : DefaultImage(mac, config.phy_type);
    for (const auto& [address, word] : words) config.eeprom_image[address] = static_cast<uint16_t>(word);
    if (!machine.ClaimStateName(config.name, error)) return false;
    auto model = std::make_unique<queuepair::QueuePairFunction>(std::make_shared<queuepair::Board>(std::move(config)), 0);
    model->AttachToFunction(machine, function);
    function.model = std::move(model);
    return true;
}

}  // namespace sim
