// The copper cable behind a PHY's connector, as its TDR engine sees it:
// four pairs, each good or carrying one fault at a distance, and a link
// partner that is there or not. PHY models hold one and turn it into the
// result words of their own engine.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace sim::phy {

enum class PairState : uint8_t { kGood, kOpen, kShort, kMismatch, kUnusable };

struct CablePair {
    PairState state = PairState::kGood;
    double metres = 0.0;  // distance of the fault (for a good pair: the cable's length)
};

struct Cable {
    std::array<CablePair, 4> pairs{};
    bool partner = true;       // a link partner at the far end
    bool engine_stuck = false;  // the TDR engine never finishes
    bool AllGood() const;
    // The first pair that carries a fault, or -1.
    int FirstFaultyPair() const;
};

// "PAIR:STATE@METRES,..." with STATE good, open, short, mismatch or
// unusable, plus the items "partner:absent" and "engine:stuck". False (and
// the cable untouched) on anything else.
bool ParseCable(const std::string& text, Cable* cable);

// The count c of a distance d in an engine that reports c * 0.8018 - offset
// metres: (d + offset) / 0.8018 rounded, kept within 0-255.
uint16_t CableCount(double metres, double offset);

}  // namespace sim::phy
