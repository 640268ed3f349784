// Description keys as a table: each key with what reads its value into the
// settings gathered before anything is built. A model's keys are read in the
// order the description's map gives them, the machine's own lines (the
// keywords, a pci line's keys) in the order written; a key neither the table
// nor the other readers know is refused as unknown, a value its reader
// cannot take as bad, in the words every model uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "sim_pci.h"

namespace sim {

template <typename Settings>
struct SettingKey {
    std::string_view key;
    // Parses `value` and keeps it in `settings`; false: the value is bad.
    bool (*read)(Settings& settings, const std::string& value);
};

// Keys outside the table that another part reads (a flash chip's keys, the
// image keys): true when it takes `key`, with *ok saying whether the value
// was good; a message it leaves in *error ends the reading with it.
template <typename Settings>
using OtherKeys =
    std::function<bool(Settings& settings, const std::string& key, const std::string& value, bool* ok, std::string* error)>;

// A settings record with a `refusal` text lets its readers refuse in words
// of their own: a reader that answers false with a refusal set ends the
// reading with that message instead of "bad value".
template <typename Settings>
concept RefusesInOwnWords = requires(Settings settings) { settings.refusal = std::string(); };

// Reads one key through its row of `table` (or `others`). `model` names the
// reader in the unknown-key message ("unknown MODEL key").
template <typename Settings>
bool ReadSetting(std::type_identity_t<std::span<const SettingKey<Settings>>> table, std::string_view model,
                 Settings& settings, const std::string& key, const std::string& value, std::string* error,
                 const std::type_identity_t<OtherKeys<Settings>>& others = {}) {
    bool ok = true;
    const SettingKey<Settings>* entry = nullptr;
    for (const SettingKey<Settings>& candidate : table) {
        if (candidate.key == key) entry = &candidate;
    }
    if (entry != nullptr) {
        ok = entry->read(settings, value);
    } else if (std::string message; others && others(settings, key, value, &ok, &message)) {
        if (!message.empty()) {
            *error = message;
            return false;
        }
    } else {
        *error = "unknown " + std::string(model) + " key " + QuotedValue(key);
        return false;
    }
    if (!ok) {
        if constexpr (RefusesInOwnWords<Settings>) {
            if (!settings.refusal.empty()) {
                *error = settings.refusal;
                return false;
            }
        }
        *error = "bad value " + QuotedValue(value) + " for " + key;
        return false;
    }
    return true;
}

// Reads every key the description gave, in the map's order.
template <typename Settings>
bool ReadSettings(const ModelSettings& given, std::type_identity_t<std::span<const SettingKey<Settings>>> table,
                  std::string_view model,
                  Settings& settings, std::string* error,
                  const std::type_identity_t<OtherKeys<Settings>>& others = {}) {
    for (const auto& [key, value] : given) {
        if (!ReadSetting<Settings>(table, model, settings, key, value, error, others)) return false;
    }
    return true;
}

// True when no two rows of `table` share a key (a second row would never be
// read): for a static_assert beside a table.
template <typename Settings, size_t count>
consteval bool KeysDiffer(const SettingKey<Settings> (&table)[count]) {
    for (size_t i = 0; i < count; ++i) {
        for (size_t j = i + 1; j < count; ++j) {
            if (table[i].key == table[j].key) return false;
        }
    }
    return true;
}

// A number (decimal or 0x-hexadecimal) from `low` to `high` into `field`.
template <typename Field>
bool ReadNumber(const std::string& text, uint64_t low, uint64_t high, Field* field) {
    uint64_t number = 0;
    if (!ParseNumber(text, &number) || number < low || number > high) return false;
    *field = static_cast<Field>(number);
    return true;
}

// One of the values a key names by words.
template <typename Value>
struct Choice {
    std::string_view text;
    Value value;
};

template <typename Value>
bool ReadChoice(const std::string& text, std::initializer_list<Choice<std::type_identity_t<Value>>> choices,
                Value* field) {
    for (const Choice<Value>& choice : choices) {
        if (choice.text == text) {
            *field = choice.value;
            return true;
        }
    }
    return false;
}

inline bool IsPowerOfTwo(uint64_t number) { return number != 0 && (number & (number - 1)) == 0; }

// Register bits a fault holds: OFFSET:BITS[,OFFSET:BITS...], each offset a
// dword inside a register window of `window_bytes`, each mask not zero; the
// masks are OR-ed into `bits` by offset.
inline bool ReadRegisterBits(const std::string& text, uint32_t window_bytes, std::map<uint32_t, uint32_t>* bits) {
    size_t start = 0;
    while (true) {
        const size_t end = text.find(',', start);
        const std::string pair = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const size_t colon = pair.find(':');
        uint32_t offset = 0;
        uint32_t mask = 0;
        if (colon == std::string::npos || !ReadNumber(pair.substr(0, colon), 0, window_bytes - 4, &offset) ||
            offset % 4 != 0 || !ReadNumber(pair.substr(colon + 1), 1, 0xFFFFFFFFu, &mask)) {
            return false;
        }
        (*bits)[offset] |= mask;
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

// A key that stands alone, without a value: it sets `flag`.
inline bool ReadFlag(const std::string& text, bool* flag) {
    *flag = true;
    return text.empty();
}

// A name for the model's state files: not empty, no directory in it.
inline bool ReadStateName(const std::string& text, std::string* name) {
    *name = text;
    return !text.empty() && text.find('/') == std::string::npos;
}

}  // namespace sim
