// Word-organised NVM contents in the state directory.
#include "devices/nvm/word_state.h"

#include <memory>

#include "devices/nvm/serial_eeprom.h"
#include "sim_machine.h"

namespace sim::nvm {

// Moves 16-bit words to and from the machine's saved state as byte pairs, low byte first, and ties
// an EEPROM's storage to that state. KeepInState takes in what was saved before it installs its
// change notice. From then on each notice writes the whole array and refreshes a private copy of
// the last words kept.
bool LoadWords(Machine& machine, const std::string& name, std::vector<uint16_t>* words) {
    std::vector<uint8_t> bytes;
    if (!machine.LoadState(name, words->size() * 2, &bytes)) return false;
    for (size_t i = 0; i < words->size(); ++i) (*words)[i] = static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return true;
}

bool SaveWords(Machine& machine, const std::string& name, const std::vector<uint16_t>& words) {
    std::vector<uint8_t> bytes(words.size() * 2);
    for (size_t i = 0; i < words.size(); ++i) {
        bytes[2 * i] = static_cast<uint8_t>(words[i]);
        bytes[2 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
    }
    return machine.SaveState(name, bytes);
}

void KeepInState(Machine& machine, const std::string& name, NvmStorage& storage, std::function<void()> failed) {
    std::vector<uint8_t> bytes;
    if (machine.LoadState(name, storage.Words() * 2, &bytes)) storage.LoadBytes(bytes);
    auto kept = std::make_shared<std::vector<uint16_t>>(storage.All());
    // The notice holds the machine and the storage by reference, so both must outlive it.
    storage.on_change = [&machine, name, &storage, kept, failed = std::move(failed)] {
        if (machine.SaveState(name, storage.Bytes())) {
            *kept = storage.All();
            return;
        }
        // Load raises no change notice, so putting the words back cannot re-enter this handler.
        storage.Load(*kept);
        if (failed) failed();
    };
}

}  // namespace sim::nvm
