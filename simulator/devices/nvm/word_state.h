// A word-organised NVM (a shadow RAM, an EEPROM image) kept in the
// machine's state directory as little-endian bytes, shared by the models
// that persist one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {
class Machine;
}

namespace sim::nvm {

// Replaces `words` with the saved contents when the state directory holds a
// file of `name` of exactly their size; false (words unchanged) otherwise.
bool LoadWords(Machine& machine, const std::string& name, std::vector<uint16_t>* words);
bool SaveWords(Machine& machine, const std::string& name, const std::vector<uint16_t>& words);

}  // namespace sim::nvm
