// A parallel flash chip as the older adapters carry it behind their flash
// window: byte reads and writes on an address bus, commands written as data.
// Its ID (maker byte high) tells its size and which of three command sets it
// speaks:
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace sim {
struct PciBar;
}

namespace sim::flash {

enum class ParallelCommands { kProgramVerify, kJedecByte, kJedecPage };

struct ParallelFlashConfig {
    uint16_t id = 0;
    ParallelCommands commands = ParallelCommands::kJedecByte;
    uint32_t size = 0;
    uint32_t page_bytes = 128;  // the page-program set
    uint64_t program_ns = 20'000;
    uint64_t page_program_ns = 5'000'000;
    uint64_t chip_erase_ns = 100'000'000;
    // Faults: a program or erase that never ends (the toggle bit never
    // settles), a byte that never programs (-1: none).
    bool busy_forever = false;
    int64_t stuck_address = -1;
};

// The part's data sheet by its ID; false for a part the model does not know.
bool ParallelFlashConfigFor(uint16_t id, ParallelFlashConfig* config);

class ParallelFlash {
public:
    explicit ParallelFlash(ParallelFlashConfig config);

    uint8_t Read(uint32_t address, uint64_t now_ns);
    void Write(uint32_t address, uint8_t value, uint64_t now_ns);

    std::vector<uint8_t>& contents() { return contents_; }
    const ParallelFlashConfig& config() const { return config_; }
    bool identification_mode() const { return mode_ == Mode::kId; }
    std::function<void()> on_change;
    bool busy_forever = false;
    int64_t stuck_address = -1;

    // Every write the chip received (commands and data), and the erases it
    // carried out.
    struct Cycle {
        uint32_t address;
        uint8_t value;
    };
    std::vector<Cycle> writes;
    uint32_t chip_erases = 0;

private:
    enum class Mode {
        kRead,
        kUnlocked1,      // 0xAA at 0x5555 seen
        kUnlocked2,      // and 0x55 at 0x2AAA: the command comes next
        kProgram,        // the next write is the byte to program
        kPageLoad,       // bytes of one page are loading
        kEraseSetup,     // 0x80 seen: a second unlock and 0x10 follow
        kEraseUnlocked1,
        kEraseUnlocked2,
        kId,
        kProgramVerify,  // 0xC0: the next read verifies the programmed byte
        kEraseConfirm,   // 0x20 once: 0x20 again erases
        kEraseVerify,    // 0xA0 at an address: the next read verifies it
    };
    bool Busy(uint64_t now_ns) const { return busy_forever || now_ns < busy_until_ns_; }
    void Program(uint32_t address, uint8_t value);
    void CommitPage(uint64_t now_ns);
    void WriteProgramVerify(uint32_t address, uint8_t value, uint64_t now_ns);
    void WriteJedec(uint32_t address, uint8_t value, uint64_t now_ns);

    ParallelFlashConfig config_;
    std::vector<uint8_t> contents_;
    Mode mode_ = Mode::kRead;
    bool after_id_ = false;  // an unlock started in ID mode returns there unless it resets
    uint64_t busy_until_ns_ = 0;
    bool toggle_ = false;
    std::vector<Cycle> page_;
};

// Puts the chip behind a memory BAR of its adapter: every byte of an access
// is a bus cycle on the chip, at the machine time `now` gives.
void ServeBar(PciBar& bar, ParallelFlash& chip, std::function<uint64_t()> now);

}  // namespace sim::flash
