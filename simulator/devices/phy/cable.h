// The copper cable behind a PHY's connector, as its TDR engine sees it:
// four pairs, each good or carrying one fault at a distance, and a link
// partner that is there or not. PHY models hold one and turn it into the
// result words of their own engine.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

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
    bool link_stays_up = false;  // a pulse-capture set-up cannot drop the link
    // The pulse-capture link-state register shows the drop only from this
    // read on ("link:drops@N"; 0 or 1: at the first read); reads so far.
    uint32_t link_drops_at_read = 0;
    uint32_t link_state_reads = 0;
    int dc = 0;                  // the quiet line's level in an echo capture
    int noise = 0;               // the echo capture's noise: every sample off by up to this much
    bool AllGood() const;
    // The first pair that carries a fault, or -1.
    int FirstFaultyPair() const;
};

// "PAIR:STATE@METRES,..." with STATE good, open, short, mismatch or
// unusable, plus the items "partner:absent", "engine:stuck", "link:up" and
// "link:drops@N" (a pulse set-up sees the link drop at its Nth read). False (and
// the cable untouched) on anything else.
bool ParseCable(const std::string& text, Cable* cable);

// The frame a pulse-capture PHY returns after a pulse down `pair`: filler,
// the marker 0x7F, a quiet window at the DC level and 251 echo samples: a
// positive peak for an open, a negative one for a short, at the sample whose
// distance (0.8144 m a sample from sample 1.9 on) is the fault's. With
// noise, every byte after the marker moves by a pseudo-random amount of at
// most `noise`, the same for each capture of a pair.
std::vector<uint8_t> PulseEcho(const Cable& cable, unsigned pair);

// The count c of a distance d in an engine that reports c * 0.8018 - offset
// metres: (d + offset) / 0.8018 rounded, kept within 0-255.
uint16_t CableCount(double metres, double offset);

}  // namespace sim::phy
