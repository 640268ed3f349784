// A parallel (byte-wide) flash chip as it sits behind a memory BAR: reads
// return its bytes; writes are JEDEC commands. Two unlock cycles (0xAA at
// 0x5555, 0x55 at 0x2AAA) precede each command written at 0x5555: 0x90
// enters the identification mode (offset 0 reads the maker byte, offset 1
// the device byte) until 0xF0 is written anywhere; 0xA0 programs the next
// byte written (it only clears bits); 0x80 followed by a second unlock and
// 0x10 erases the whole chip to 0xFF. Operations complete at once, so the
// toggle bit (bit 6 of consecutive reads) never toggles.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace sim::flash {

class ParallelFlash {
public:
    ParallelFlash(uint16_t id, uint32_t size) : id_(id), contents_(size, 0xFF) {}

    uint8_t Read(uint32_t offset) const;
    void Write(uint32_t offset, uint8_t value);

    std::vector<uint8_t>& contents() { return contents_; }
    bool identification_mode() const { return identifying_; }
    uint32_t programs = 0;  // bytes programmed
    uint32_t erases = 0;
    std::function<void()> on_change;

private:
    enum class Step { kIdle, kUnlocked1, kUnlocked2, kProgram, kErase1, kErase2, kErase3 };
    void Command(uint32_t offset, uint8_t value);

    uint16_t id_;  // maker byte high, device byte low
    std::vector<uint8_t> contents_;
    Step step_ = Step::kIdle;
    bool erase_setup_ = false;
    bool identifying_ = false;
};

}  // namespace sim::flash
