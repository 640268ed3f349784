// The register engines a driver reaches the NVM through one word at a time:
// the read register (EERD) and the write register (EEWR), and the software
// semaphore (SWSM) drivers take before they touch the NVM. The gigabit and
// 10-gigabit parts share them; each family places the registers in its own
// map, passes its bit positions and decides where a word comes from, how
// long an operation takes and which faults stop it.
#pragma once

#include <cstdint>

namespace sim::nvm {

// Where the fields of a word register lie.
struct WordRegisterBits {
    uint32_t start = 1u << 0;
    uint32_t done = 1u << 1;
    unsigned address_shift = 2;
    uint32_t address_mask = 0x3FFF;
    unsigned data_shift = 16;
};

// One word register: a write with the start bit begins an operation on the
// word address it carries; the register then reads back that address and
// the data, with the done bit once the operation's time has come.
class WordRegister {
public:
    // `idle_done`: before its first operation the register reports done (a
    // write engine, which a driver may wait for before starting a write).
    explicit WordRegister(bool idle_done, WordRegisterBits bits = {}) : bits_(bits), idle_done_(idle_done) {}

    // The word address a write starts an operation on; false when the start
    // bit is clear and nothing starts.
    bool Started(uint32_t value, uint32_t* address) const {
        if ((value & bits_.start) == 0) return false;
        *address = (value >> bits_.address_shift) & bits_.address_mask;
        return true;
    }
    // The data word a write carries.
    uint16_t Data(uint32_t value) const { return static_cast<uint16_t>(value >> bits_.data_shift); }

    // The operation on `address` with `data` ends at `done_at`.
    void Latch(uint32_t address, uint16_t data, uint64_t done_at) {
        latched_ = static_cast<uint32_t>(data) << bits_.data_shift | address << bits_.address_shift;
        done_at_ = done_at;
    }

    // `stalled`: a fault keeps the done bit from ever coming.
    uint32_t Read(uint64_t now, bool stalled) const {
        const bool done = !stalled && (idle_done_ || done_at_ != 0) && now >= done_at_;
        return done ? latched_ | bits_.done : latched_;
    }

    void Reset() {
        latched_ = 0;
        done_at_ = 0;
    }

private:
    WordRegisterBits bits_;
    bool idle_done_;
    uint32_t latched_ = 0;
    uint64_t done_at_ = 0;
};

// The bits of the software semaphore register; `kept` are the bits a write
// stores (the rest read back as zero).
struct SemaphoreBits {
    uint32_t smbi = 1u << 0;     // taken between drivers
    uint32_t swesmbi = 1u << 1;  // taken between software and firmware
    uint32_t kept = ~0u;
};

// A read that finds SMBI clear sets it: the reader owns it now. `stored` is
// the register as the part keeps it; `held_elsewhere`: another agent keeps
// SMBI and the read never takes it.
inline uint32_t ReadSemaphore(uint32_t& stored, bool held_elsewhere, SemaphoreBits bits = {}) {
    const uint32_t value = stored;
    if (held_elsewhere) return value | bits.smbi;
    stored = value | bits.smbi;
    return value;
}

// SWESMBI sticks only while the firmware does not hold it. True when the
// write took SWESMBI for software.
inline bool WriteSemaphore(uint32_t& stored, uint32_t value, bool firmware_holds_swesmbi, SemaphoreBits bits = {}) {
    if (firmware_holds_swesmbi) value &= ~bits.swesmbi;
    const bool taken = (value & bits.swesmbi) != 0 && (stored & bits.swesmbi) == 0;
    stored = value & bits.kept;
    return taken;
}

}  // namespace sim::nvm
