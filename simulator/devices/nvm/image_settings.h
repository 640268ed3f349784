// The description keys that give a small EEPROM its first contents, shared by
// the models whose image is a MAC address in words 0-2, some set words and a
// checksum word at the end: `mac=`, `words=ADDR:VALUE,...` and `checksum`.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sim::nvm {

class ImageSettings {
public:
    // Takes the key when it is one of the three; *ok says whether its value
    // was good.
    bool Take(const std::string& key, const std::string& value, bool* ok);
    // The image of `words` words (zeros elsewhere); with `checksum` the last
    // word makes the sum `checksum_sum`.
    bool Build(size_t words, uint16_t checksum_sum, std::vector<uint16_t>* image, std::string* error) const;

private:
    std::string mac_;
    std::vector<std::pair<uint64_t, uint16_t>> words_;
    bool checksum_ = false;
};

// Hands a key to the image keys of a model's settings (kept in its member
// `image`), for the table reader's keys outside the table.
template <typename Settings>
bool TakeImageKey(Settings& settings, const std::string& key, const std::string& value, bool* ok, std::string*) {
    return settings.image.Take(key, value, ok);
}

}  // namespace sim::nvm
