// A word-organised NVM (a shadow RAM, an EEPROM image) kept in the
// machine's state directory as little-endian bytes, shared by the models
// that persist one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sim {
class Machine;
}

namespace sim::nvm {

class NvmStorage;

// Replaces `words` with the saved contents when the state directory holds a
// file of `name` of exactly their size; false (words unchanged) otherwise.
bool LoadWords(Machine& machine, const std::string& name, std::vector<uint16_t>* words);
bool SaveWords(Machine& machine, const std::string& name, const std::vector<uint16_t>& words);

// Keeps an EEPROM's words as `name` in the state directory: the saved words
// come in now, and every change is saved at once. A change that cannot be
// kept is a write the part failed: the words go back to what was kept and
// `failed` runs, so that the part never reports the write finished.
void KeepInState(Machine& machine, const std::string& name, NvmStorage& storage, std::function<void()> failed);

}  // namespace sim::nvm
