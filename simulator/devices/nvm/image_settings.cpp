// The EEPROM image keys of a machine description.
#include "devices/nvm/image_settings.h"

#include "sim_pci.h"

namespace sim::nvm {

namespace {

// Words 0-2 hold the address low byte first.
bool StationAddressWords(const std::string& text, std::vector<uint16_t>* image) {
    uint8_t mac[6];
    if (!ParseMacAddress(text, mac)) return false;
    // The first byte goes into the low half, so an address starting 02:11 gives word 0 the value
    // 0x1102.
    for (size_t word = 0; word < 3; ++word) (*image)[word] = static_cast<uint16_t>(mac[2 * word] | mac[2 * word + 1] << 8);
    return true;
}

}  // namespace

// The return value tells whether the key belongs here; whether its value was acceptable goes to ok
// separately.
bool ImageSettings::Take(const std::string& key, const std::string& value, bool* ok) {
    *ok = true;
    if (key == "mac") {
        mac_ = value;
    } else if (key == "words") {
        *ok = ParseWordSettings(value, 256, &words_);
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
        *error = "bad value " + QuotedValue(mac_) + " for mac";
        return false;
    }
    // Applied after the address, so an explicit word 0 to 2 overrides the one derived from mac.
    for (const auto& [address, word] : words_) {
        if (address >= image->size()) {
            *error = "a word lies beyond the EEPROM";
            return false;
        }
        (*image)[address] = static_cast<uint16_t>(word);
    }
    // Comes last so that the sum covers every earlier change, and it replaces the last word even
    // if that was set explicitly. Arithmetic wraps at 16 bits: a target of 0x0010 with a sum of
    // 0x0020 stores 0xFFF0.
    if (checksum_) {
        uint16_t sum = 0;
        for (size_t i = 0; i + 1 < image->size(); ++i) sum = static_cast<uint16_t>(sum + (*image)[i]);
        image->back() = static_cast<uint16_t>(checksum_sum - sum);
    }
    return true;
}

}  // namespace sim::nvm
