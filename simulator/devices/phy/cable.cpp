// The cable record and its description text.
#include "devices/phy/cable.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

namespace sim::phy {

// Turns a comma-separated cable description into a Cable record and derives measurements from such
// a record. ParseCable feeds each item to ParseItem, which tries the fixed words and prefixes
// first and the per-pair form last. PulseEcho then draws one pair's echo trace from the parsed
// state, length, offset and noise, while CableCount scales a length on its own.
bool Cable::AllGood() const { return FirstFaultyPair() < 0; }

int Cable::FirstFaultyPair() const {
    for (size_t i = 0; i < pairs.size(); ++i) {
        if (pairs[i].state != PairState::kGood) return static_cast<int>(i);
    }
    return -1;
}

namespace {

bool ParseState(const std::string& text, PairState* state) {
    struct Name {
        const char* text;
        PairState state;
    };
    constexpr Name kNames[] = {{"good", PairState::kGood},
                               {"open", PairState::kOpen},
                               {"short", PairState::kShort},
                               {"mismatch", PairState::kMismatch},
                               {"unusable", PairState::kUnusable}};
    for (const Name& name : kNames) {
        if (text == name.text) {
            *state = name.state;
            return true;
        }
    }
    return false;
}

// The text after `prefix` when `item` starts with it, else null.
const char* After(const std::string& item, const char* prefix) {
    const size_t length = std::char_traits<char>::length(prefix);
    return item.compare(0, length, prefix) == 0 ? item.c_str() + length : nullptr;
}

// A whole decimal number, nothing after it, from `low` to `high`.
bool ReadBounded(const char* text, long low, long high, long* value) {
    char* end = nullptr;
    const long read = std::strtol(text, &end, 10);
    // A number too big for long comes back from strtol as its extreme value, which the range check
    // then rejects.
    if (*text == '\0' || *end != '\0' || read < low || read > high) return false;
    *value = read;
    return true;
}

bool ParseItem(const std::string& item, Cable* cable) {
    if (item == "partner:absent") {
        cable->partner = false;
        return true;
    }
    if (item == "partner:present") {
        cable->partner = true;
        return true;
    }
    if (item == "link:up") {
        cable->link_stays_up = true;
        return true;
    }
    long number = 0;
    if (const char* text = After(item, "link:drops@")) {
        if (!ReadBounded(text, 0, 1000, &number)) return false;
        cable->link_drops_at_read = static_cast<uint32_t>(number);
        return true;
    }
    if (const char* text = After(item, "dc:")) {
        if (!ReadBounded(text, -128, 127, &number)) return false;
        cable->dc = static_cast<int>(number);
        return true;
    }
    if (const char* text = After(item, "noise:")) {
        if (!ReadBounded(text, 0, 100, &number)) return false;
        cable->noise = static_cast<int>(number);
        return true;
    }
    if (item == "engine:stuck") {
        cable->engine_stuck = true;
        return true;
    }
    const size_t colon = item.find(':');
    const size_t at = item.find('@');
    if (colon != 1 || at == std::string::npos || at < colon) return false;
    const char pair = item[0];
    if (pair < '0' || pair > '3') return false;
    CablePair parsed;
    if (!ParseState(item.substr(colon + 1, at - colon - 1), &parsed.state)) return false;
    const std::string metres = item.substr(at + 1);
    char* end = nullptr;
    parsed.metres = std::strtod(metres.c_str(), &end);
    // strtod also accepts "nan"; the negated comparison rejects it, where a plain `< 0.0` would
    // let it through.
    if (metres.empty() || *end != '\0' || !(parsed.metres >= 0.0) || parsed.metres > 250.0) return false;
    cable->pairs[static_cast<size_t>(pair - '0')] = parsed;
    return true;
}

}  // namespace

bool ParseCable(const std::string& text, Cable* cable) {
    // Items work on a copy, so a bad one leaves the caller's cable untouched. Settings the text
    // doesn't name keep their earlier values, and a later item overrides an earlier one.
    Cable parsed = *cable;
    std::istringstream items(text);
    std::string item;
    bool any = false;
    while (std::getline(items, item, ',')) {
        if (!ParseItem(item, &parsed)) return false;
        any = true;
    }
    // Empty text yields no items at all and is refused here.
    if (!any) return false;
    *cable = parsed;
    return true;
}

// The frame is 303 bytes: zeros up to the marker at 24, then signed samples resting at the cable's
// dc level.
std::vector<uint8_t> PulseEcho(const Cable& cable, unsigned pair) {
    constexpr size_t kMarkerAt = 24;
    constexpr size_t kEchoAt = kMarkerAt + 19;
    constexpr size_t kSamples = 251;
    std::vector<uint8_t> frame(kEchoAt + kSamples + 9, 0x00);
    frame[kMarkerAt] = 0x7F;
    auto put = [&](size_t at, int value) {
        value = value < -128 ? -128 : value > 126 ? 126 : value;  // never a second marker
        frame[at] = static_cast<uint8_t>(static_cast<int8_t>(value));
    };
    for (size_t i = kMarkerAt + 1; i < frame.size(); ++i) put(i, cable.dc);
    const CablePair& p = cable.pairs[pair % 4];
    // Only open and short pairs echo, with opposite signs; the other states leave a flat trace.
    const int peak = p.state == PairState::kOpen ? 90 : p.state == PairState::kShort ? -120 : 0;
    if (peak != 0) {
        const long n = std::lround(p.metres / 0.8144 + 1.9);
        // At 80 m, 80 / 0.8144 + 1.9 rounds to 100, putting the peak at frame index 143. The
        // limits 6 and 249 keep the peak and both its neighbours inside the frame.
        const size_t sample = static_cast<size_t>(n < 6 ? 6 : n > 249 ? 249 : n);
        put(kEchoAt + sample - 1, cable.dc + peak / 2);
        put(kEchoAt + sample, cable.dc + peak);
        put(kEchoAt + sample + 1, cable.dc + peak / 2);
    }
    if (cable.noise > 0) {
        // The seed depends only on the pair, so the same cable always gives the same trace.
        uint32_t state = 0x9E3779B9u * (pair % 4 + 1);
        for (size_t i = kMarkerAt + 1; i < frame.size(); ++i) {
            state = state * 1664525u + 1013904223u;
            // With noise 3 the remainder runs 0 to 6, so the offset runs -3 to 3.
            const int offset = static_cast<int>((state >> 16) % static_cast<uint32_t>(2 * cable.noise + 1)) - cable.noise;
            put(i, static_cast<int8_t>(frame[i]) + offset);
        }
    }
    return frame;
}

// 50 m with no offset gives 62; the result is held to 0 through 255.
uint16_t CableCount(double metres, double offset) {
    const double count = std::round((metres + offset) / 0.8018);
    if (count < 0) return 0;
    return static_cast<uint16_t>(count > 255 ? 255 : count);
}

}  // namespace sim::phy
