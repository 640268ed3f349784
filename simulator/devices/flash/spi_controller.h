// The SPI controller the 40-gigabit and 100-gigabit MACs put in front of
// their flash (registers 0xB7020-0xB7300). A command is an opcode (0xB70F4:
// 0x11000 read, 0x21000 write, 0x41000 sector erase), a byte address
// (0xB70F8) and a byte count (0xB70FC), started by a write of a start word
// with bit 31 to 0xB7020; data moves one dword per access of 0xB7100
// (write queue) and 0xB7300 (read queue). While the command runs 0xB7020
// bit 31 reads busy; then 0xB7024 holds the result: bit 31 error, bit 30
// data-size mismatch.
//
// What the controller checks: a read or write moves 4 to 64 bytes in whole
// dwords inside one 64-byte-aligned block, and only below the flash's end
// (else the error bit); a write's queued dwords and a read's start-word
// dword count (bits 8-15) must match the count (else the mismatch bit). An
// erase clears the 4 KB sector that holds the address. Each model hands the
// controller the array it reaches; programming only clears bits.
//
// 0xB7020 bit 31 reads busy for `busy_ns` (20 µs) after a start; a start while
// busy is not taken. Reads answer only below the flash size. Faults:
// `busy_forever`, `errors` (the next n commands end with the error bit) and
// `mismatches` (with the mismatch bit), counting only commands of
// `fault_opcode` when it is set; nothing moves for a refused command.
// `carried_out` lists the commands carried out {opcode, address, count}.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace sim::flash {

class SpiController {
public:
    static constexpr uint32_t kControl = 0xB7020;   // bit 31 busy; written with the start word
    static constexpr uint32_t kResult = 0xB7024;    // bit 31 error, bit 30 size mismatch
    static constexpr uint32_t kOpcode = 0xB70F4;
    static constexpr uint32_t kAddress = 0xB70F8;
    static constexpr uint32_t kCount = 0xB70FC;
    static constexpr uint32_t kWriteData = 0xB7100;
    static constexpr uint32_t kReadData = 0xB7300;
    static constexpr uint32_t kRead = 0x11000;
    static constexpr uint32_t kWrite = 0x21000;
    static constexpr uint32_t kErase = 0x41000;
    static constexpr uint32_t kError = 0x80000000u;
    static constexpr uint32_t kMismatch = 0x40000000u;
    static constexpr uint32_t kBlockBytes = 64;
    static constexpr uint32_t kSectorBytes = 4096;

    // The flash as the controller reaches it: its size in bytes (0: none),
    // a byte, a program of bytes (clears bits) and the erase of the 4 KB
    // sector at an aligned address.
    struct Array {
        std::function<uint32_t()> size;
        std::function<uint8_t(uint32_t)> read;
        std::function<void(uint32_t, const std::vector<uint8_t>&)> program;
        std::function<void(uint32_t)> erase_sector;
    };

    explicit SpiController(Array array) : array_(std::move(array)) {}

    // Register access at `now_ns`; false for an offset that is not the
    // controller's (the caller serves it).
    bool Read(uint32_t offset, uint64_t now_ns, uint32_t* value);
    bool Write(uint32_t offset, uint32_t value, uint64_t now_ns);

    // How long each command keeps the controller busy.
    uint64_t busy_ns = 20'000;
    // Faults: a controller that never finishes; the next `errors` commands
    // end with the error bit, the next `mismatches` with the mismatch bit
    // (nothing moves for either), counting only commands of `fault_opcode`
    // when it is set.
    bool busy_forever = false;
    unsigned errors = 0;
    unsigned mismatches = 0;
    uint32_t fault_opcode = 0;

    // The commands that changed or read the flash, in order.
    struct Command {
        uint32_t opcode;
        uint32_t address;
        uint32_t count;
    };
    std::vector<Command> carried_out;

private:
    void Start(uint32_t start_word, uint64_t now_ns);
    uint32_t Check(uint32_t opcode, uint32_t address, uint32_t count, uint32_t start_word) const;

    Array array_;
    uint32_t opcode_ = 0;
    uint32_t address_ = 0;
    uint32_t count_ = 0;
    uint32_t result_ = 0;
    uint64_t busy_until_ns_ = 0;
    std::vector<uint32_t> in_;
    std::vector<uint32_t> out_;
    size_t out_next_ = 0;
};

}  // namespace sim::flash
