// A chipset function (the LPC bridge of the hubs with an integrated LAN)
// as far as the LAN's diagnostics meet it: configuration dword 60 (0xF0)
// holds the root complex base as the firmware left it, bit 0 enabling it,
// and the 16 KB there is decoded as the chipset's register block. Within it
// the SPI controller's flash component words read as the firmware set them
// (`spi-words=OFFSET:VALUE,...`, offsets into the block, dwords); the rest
// of the block reads 0 and takes no writes.
//
// Keys: `spi-bar=DWORD` the value of dword 60 (the block is decoded only
// when enabled and below 4 GB); `spi-words=...`.
//
// The SPI controller's flash component words the diagnostics read sit at
// 0x38C4, 0x38C8 and 0x30E0 of the block.
#include <cstdint>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "sim_machine.h"
#include "sim_pci.h"

namespace sim {

namespace {

constexpr unsigned kChipsetSpiBarOffset = 0xF0;  // dword 60
constexpr uint64_t kChipsetBlockBytes = 0x4000;
constexpr uint64_t kChipsetFourGb = 0x100000000ull;

bool ParseChipsetWords(const std::string& text, std::map<uint64_t, uint32_t>* words) {
    std::istringstream items(text);
    std::string item;
    while (std::getline(items, item, ',')) {
        const size_t colon = item.find(':');
        uint64_t offset = 0;
        uint64_t value = 0;
        if (colon == std::string::npos || !ParseNumber(item.substr(0, colon), &offset) ||
            !ParseNumber(item.substr(colon + 1), &value) || offset + 4 > kChipsetBlockBytes || (offset & 3) != 0 ||
            value > 0xFFFFFFFFu) {
            return false;
        }
        (*words)[offset] = static_cast<uint32_t>(value);
    }
    return true;
}

}  // namespace

bool AttachChipsetModel(Machine&, PciFunction& function, const ModelSettings& settings, std::string* error) {
    uint64_t bar = 0;
    auto words = std::make_shared<std::map<uint64_t, uint32_t>>();
    for (const auto& [key, value] : settings) {
        bool ok = true;
        if (key == "spi-bar") {
            ok = ParseNumber(value, &bar) && bar <= 0xFFFFFFFFu;
        } else if (key == "spi-words") {
            ok = ParseChipsetWords(value, words.get());
        } else {
            *error = "unknown chipset key " + QuotedValue(key);
            return false;
        }
        if (!ok) {
            *error = "bad value " + QuotedValue(value) + " for " + key;
            return false;
        }
    }
    for (unsigned i = 0; i < 4; ++i) function.config[kChipsetSpiBarOffset + i] = static_cast<uint8_t>(bar >> (8 * i));
    const uint64_t base = bar & ~1ull;
    if ((bar & 1) == 0 || base + kChipsetBlockBytes > kChipsetFourGb) return true;
    PciFunction::DecodedRange range;
    range.base = base;
    range.length = kChipsetBlockBytes;
    range.read = [words](uint64_t offset, unsigned width) -> uint64_t {
        const auto it = words->find(offset & ~3ull);
        if (it == words->end()) return 0;
        const uint64_t value = it->second >> (8 * (offset & 3));
        return width >= 4 ? value : value & ((1ull << (8 * width)) - 1);
    };
    range.write = [](uint64_t, unsigned, uint64_t) {};
    function.decoded_ranges.push_back(range);
    NoteMemoryDecodersChanged();
    return true;
}

}  // namespace sim
