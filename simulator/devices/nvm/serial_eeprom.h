// Serial EEPROM chips as a MAC sees them on its four EEPROM lines (clock,
// chip select, data in, data out). Both chips work on one word store, which
// the MAC's register-driven NVM access reads and writes as well. Every
// family's device model puts these chips behind its EEPROM lines.
//
// The SPI instructions: READ 0x03, WRITE 0x02 (one page, programmed in one
// write cycle), WREN 0x06, WRDI 0x04, RDSR 0x05 and WRSR 0x01; a busy part
// answers only RDSR. A Microwire part's ERAL and WRAL change the whole array
// in one write cycle.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace sim::nvm {

// The NVM contents: 16-bit words, each kept low byte first in the byte view.
class NvmStorage {
public:
    explicit NvmStorage(size_t words) : words_(words, 0xFFFF) {}
    size_t Words() const { return words_.size(); }
    uint16_t Word(size_t index) const { return index < words_.size() ? words_[index] : 0xFFFF; }
    void SetWord(size_t index, uint16_t value);
    uint8_t Byte(size_t index) const;
    void SetByte(size_t index, uint8_t value);
    // Bytes programmed in one write cycle (byte index, value): one change
    // notice for them all, so a page is kept, or fails to be kept, as one.
    void SetBytes(const std::vector<std::pair<uint32_t, uint8_t>>& bytes);
    const std::vector<uint16_t>& All() const { return words_; }
    void Load(const std::vector<uint16_t>& words);  // without the change notice
    // The words as a state file keeps them, low byte first, and back
    // (without the change notice).
    std::vector<uint8_t> Bytes() const;
    void LoadBytes(const std::vector<uint8_t>& bytes);
    std::function<void()> on_change;                 // after every change

private:
    std::vector<uint16_t> words_;
};

// A fault on one NVM write, for the tests of what a driver does when a
// write does not go through: the part refuses it (nothing changes), is slow
// to finish it (it lands, but the part stays busy far longer than a driver
// waits), or loses power while programming it (the write is torn).
enum class WriteFault { kNone, kRefused, kSlow, kTorn };
constexpr uint64_t kSlowWriteNs = 2'500'000'000;  // longer than any driver waits

// One chip on the lines. Drive() is called whenever the MAC's pin outputs
// change; DataOut() is the level of the chip's data-out line now.
class EepromChip {
public:
    virtual ~EepromChip() = default;
    virtual void Drive(bool chip_select, bool clock, bool data_in, uint64_t now_ns) = 0;
    virtual bool DataOut(uint64_t now_ns) const = 0;
    virtual bool Busy(uint64_t now_ns) const { return stuck_busy || now_ns < busy_until_ns_; }

    uint64_t program_time_ns = 3'000'000;  // self-timed write cycle
    bool stuck_busy = false;               // fault: a write cycle that never ends
    uint32_t writes_done = 0;              // completed write commands (words or pages)
    // Asked once for every write the chip is about to program.
    std::function<WriteFault()> on_write;
    // The MAC in front of the chip may keep the host from some words: true
    // for a word index whose writes from the lines are dropped.
    std::function<bool(size_t word)> word_guarded;

protected:
    WriteFault TakeWrite() const { return on_write ? on_write() : WriteFault::kNone; }
    bool Guarded(size_t word) const { return word_guarded && word_guarded(word); }
    uint64_t busy_until_ns_ = 0;
};

// A Microwire part: chip select active high, a start bit, two opcode bits,
// the word address, 16-bit words; READ, WRITE, ERASE and the four commands of
// opcode 00 (EWEN, EWDS, ERAL, WRAL), each write needing EWEN. Data is sampled
// and shifted out on the rising clock edge; after a write, raising chip select
// again shows the programming status on data out (low while busy).
class MicrowireEeprom : public EepromChip {
public:
    MicrowireEeprom(NvmStorage& storage, unsigned address_bits) : storage_(storage), address_bits_(address_bits) {}
    void Drive(bool chip_select, bool clock, bool data_in, uint64_t now_ns) override;
    bool DataOut(uint64_t now_ns) const override;
    bool write_enabled() const { return write_enabled_; }

private:
    enum class Phase { kIdle, kOpcode, kAddress, kReadOut, kWriteData, kWriteReady, kIgnore };
    void Sample(bool bit, uint64_t now_ns);
    void FillAll(uint16_t value);

    NvmStorage& storage_;
    unsigned address_bits_;
    bool cs_ = false;
    bool sk_ = false;
    Phase phase_ = Phase::kIdle;
    uint32_t shift_ = 0;
    unsigned count_ = 0;
    uint32_t opcode_ = 0;
    uint32_t address_ = 0;
    bool out_ = true;
    bool write_enabled_ = false;
    bool write_all_ = false;  // WRAL: the word goes to every address
};

// An SPI part (mode 0): chip select active low, 8-bit instructions, 8- or
// 16-bit byte addresses (an 8-bit part takes address bit 8 in bit 3 of the
// instruction), bytes most significant bit first. Input is sampled on the
// rising edge, output changes on the falling edge. Writes need the write
// enable latch, stay inside one page (wrapping to its start) and are
// programmed when chip select rises; the latch clears when a write or a
// status write ends, taken or not. A command sent at the other address width
// is taken at the part's own, as a part does: an 8-bit part takes the high
// byte of a 16-bit address as its address and the rest as data; a 16-bit
// part takes an 8-bit address and the first data byte as its address, and
// does not know the instructions that carry address bit 8.
//
// The status register: bit 0 busy, bit 1 the write enable latch, bits 2-3
// block protection (01 the upper quarter of the array, 10 the upper half,
// 11 all of it: a page write there is dropped), bit 7 WPEN. The status write
// (0x01, one byte) needs the latch, changes bits 2, 3 and 7 only and keeps
// the part busy for its write time. The write-protect pin is not wired, so
// WPEN locks nothing.
class SpiEeprom : public EepromChip {
public:
    static constexpr uint8_t kStatusBusy = 0x01;
    static constexpr uint8_t kStatusWriteLatch = 0x02;
    static constexpr uint8_t kStatusProtectBits = 0x0C;
    static constexpr uint8_t kStatusWpen = 0x80;

    SpiEeprom(NvmStorage& storage, unsigned address_bits, unsigned page_bytes)
        : storage_(storage), address_bits_(address_bits), page_bytes_(page_bytes) {}
    void Drive(bool chip_select, bool clock, bool data_in, uint64_t now_ns) override;
    bool DataOut(uint64_t now_ns) const override;
    bool write_enable_latch() const { return wel_; }
    // The written status bits (block protection and WPEN). The register is
    // not kept in the state directory: a new run starts unprotected.
    uint8_t status_bits() const { return status_; }
    void set_status_bits(uint8_t bits) { status_ = static_cast<uint8_t>(bits & (kStatusProtectBits | kStatusWpen)); }

    // The instructions the chip has seen, in order (opcode byte as received).
    std::vector<uint8_t> instructions;
    // Byte address and length of every page write programmed.
    struct PageWrite {
        uint32_t address;
        uint32_t bytes;
    };
    std::vector<PageWrite> page_writes;

private:
    enum class Phase { kDeselected, kInstruction, kAddress, kReadOut, kStatusOut, kStatusIn, kWriteData, kIgnore };
    void SampleByte(uint8_t byte, uint64_t now_ns);
    void Select();
    void Deselect(uint64_t now_ns);
    void ProgramPage(uint64_t now_ns);
    void WriteStatus(uint64_t now_ns);
    bool Protected(uint32_t byte_address) const;
    uint8_t NextOutputByte(uint64_t now_ns);

    NvmStorage& storage_;
    unsigned address_bits_;
    unsigned page_bytes_;
    bool selected_ = false;
    bool sk_ = false;
    Phase phase_ = Phase::kDeselected;
    uint8_t shift_in_ = 0;
    unsigned bits_in_ = 0;
    uint8_t instruction_ = 0;
    uint32_t address_ = 0;
    unsigned address_bytes_left_ = 0;
    uint8_t shift_out_ = 0;
    unsigned bits_out_ = 8;  // bits of shift_out_ already presented
    bool out_ = true;
    bool wel_ = false;
    bool wren_pending_ = false;
    uint8_t status_ = 0;                // bits 2, 3 and 7 as written
    std::vector<uint8_t> status_in_;    // the bytes a status write sent
    std::vector<std::pair<uint32_t, uint8_t>> page_buffer_;
    uint32_t page_start_ = 0;
};

}  // namespace sim::nvm
