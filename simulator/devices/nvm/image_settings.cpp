// The EEPROM image keys of a machine description.
#include "devices/nvm/image_settings.h"

#include <sstream>

#include "sim_pci.h"

namespace sim::nvm {

namespace {

// Twelve hexadecimal digits, separators allowed; words 0-2 low byte first.
bool StationAddressWords(const std::string& text, std::vector<uint16_t>* image) {
    std::string digits;
    for (char c : text) {
        if (c != ':' && c != '-') digits += c;
    }
    if (digits.size() != 12 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
    for (size_t word = 0; word < 3; ++word) {
        const unsigned low = static_cast<unsigned>(std::stoul(digits.substr(4 * word, 2), nullptr, 16));
        const unsigned high = static_cast<unsigned>(std::stoul(digits.substr(4 * word + 2, 2), nullptr, 16));
        (*image)[word] = static_cast<uint16_t>(low | high << 8);
    }
    return true;
}

}  // namespace

bool ImageSettings::Take(const std::string& key, const std::string& value, bool* ok) {
    *ok = true;
    if (key == "mac") {
        mac_ = value;
    } else if (key == "words") {
        std::istringstream items(value);
        std::string item;
        while (*ok && std::getline(items, item, ',')) {
            const size_t colon = item.find(':');
            uint64_t address = 0;
            uint64_t number = 0;
            *ok = colon != std::string::npos && ParseNumber(item.substr(0, colon), &address) &&
                  ParseNumber(item.substr(colon + 1), &number) && address < 256 && number <= 0xFFFF;
            words_.emplace_back(address, number);
        }
    } else if (key == "checksum") {
        *ok = value.empty();
        checksum_ = true;
    } else {
        return false;
    }
    return true;
}

bool ImageSettings::Build(size_t words, uint16_t checksum_sum, std::vector<uint16_t>* image,
                          std::string* error) const {
    image->assign(words, 0x0000);
    if (!mac_.empty() && !StationAddressWords(mac_, image)) {
        *error = "bad value '" + mac_ + "' for mac";
        return false;
    }
    for (const auto& [address, word] : words_) {
        if (address >= image->size()) {
            *error = "a word lies beyond the EEPROM";
            return false;
        }
        (*image)[address] = static_cast<uint16_t>(word);
    }
    if (checksum_) {
        uint16_t sum = 0;
        for (size_t i = 0; i + 1 < image->size(); ++i) sum = static_cast<uint16_t>(sum + (*image)[i]);
        image->back() = static_cast<uint16_t>(checksum_sum - sum);
    }
    return true;
}

}  // namespace sim::nvm
