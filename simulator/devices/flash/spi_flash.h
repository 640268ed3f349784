// A serial (SPI) flash chip on four lines (chip select, clock, data in, data
// out), mode 0, most significant bit first: the ID, read, program, status and
// erase commands of its part (spi_flash.cpp), and the DataFlash variant's
// page commands. Programs and erases take their time on the virtual clock; any
// block-protect bit protects the whole array; the contents persist as
// `<name>.flash` in the state directory.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace sim::flash {

struct SpiFlashConfig {
    bool answers_jedec = true;
    uint8_t jedec[3] = {0xFF, 0xFF, 0xFF};  // maker, memory type, capacity
    // Answers of the older ID commands (0x90, 0xAB, 0x15) as the two bytes
    // they repeat; a command not listed is not answered (data out stays high).
    std::map<uint8_t, uint16_t> legacy_ids;
    uint32_t size = 64 * 1024;  // addresses beyond it wrap
    // Erase opcodes and the bytes each erases; 0 bytes is the whole chip.
    std::map<uint8_t, uint32_t> erases = {{0x20, 4096}, {0xD8, 65536}, {0xC7, 0}, {0x60, 0}};
    uint8_t word_program = 0;  // auto-address-increment word program; 0 = none
    uint8_t protect = 0;       // block-protect bits (status bits 2-5) at power-up
    uint64_t page_program_ns = 1'000'000;
    uint64_t word_program_ns = 10'000;
    uint64_t sector_erase_ns = 45'000'000;
    uint64_t block_erase_ns = 300'000'000;
    uint64_t chip_erase_ns = 2'000'000'000;
    uint64_t status_write_ns = 5'000'000;
    bool dataflash = false;
    bool binary_pages = true;  // DataFlash: the binary page size is set at power-up
    uint32_t page_bytes = 256;  // DataFlash: the binary page size
    // Fault: an erase never finishes (the chip stays busy and nothing is erased).
    bool erase_never_finishes = false;
    // Faults: a chip that never finishes (busy from power-up), a status
    // register that takes no writes, a byte that never programs (-1: none).
    bool busy_forever = false;
    bool status_writes_ignored = false;
    int64_t stuck_address = -1;
    // A program the controller's own port starts (FLSW, a mapped window)
    // takes at least this long.
    uint64_t byte_program_ns = 8'000;
};

// A description's flash settings (`flash-...` keys of a device line). False
// for a key that is not a flash key; *error is set when the value is bad.
bool ParseSpiFlashSetting(const std::string& key, const std::string& value, SpiFlashConfig* config, bool* fitted,
                          std::string* error);

class SpiFlash {
public:
    static constexpr uint8_t kStatusBusy = 0x01;
    static constexpr uint8_t kStatusWriteLatch = 0x02;
    static constexpr uint8_t kStatusProtectBits = 0x3C;

    explicit SpiFlash(SpiFlashConfig config);
    // A chip that holds `contents` (its size is theirs): a model that builds
    // its image hands it over rather than having an erased array filled and
    // then copied over.
    SpiFlash(SpiFlashConfig config, std::vector<uint8_t> contents);

    // The controller's lines changed.
    void Drive(bool chip_select_high, bool clock, bool data_in, uint64_t now_ns);
    bool DataOut() const { return out_; }
    uint8_t Status(uint64_t now_ns) const;
    // DataFlash: the power-up after a page-size change; the change takes effect.
    void PowerCycle();
    bool binary_page_size_requested() const { return binary_page_size_requested_; }

    std::vector<uint8_t>& contents() { return contents_; }
    uint32_t Size() const { return static_cast<uint32_t>(contents_.size()); }
    bool Busy(uint64_t now_ns) const { return busy_forever || now_ns < busy_until_ns_; }

    // The port of a controller that sequences the chip itself (the flash
    // software interface, a mapped window): the same rules as over the pins.
    // A program only clears bits, an erase sets whole blocks to 0xFF, and
    // neither runs while the chip is busy or protected; each keeps the chip
    // busy for its time. False when the chip refused.
    uint8_t ArrayByte(uint32_t address) const { return contents_[address % contents_.size()]; }
    bool ControllerProgram(uint32_t address, const uint8_t* bytes, size_t count, uint64_t now_ns);
    bool ControllerErase(uint32_t address, uint32_t bytes, uint64_t now_ns);
    // A status write the controller sends: the block-protect bits and bit 7
    // (unless the status takes no writes); busy for the status write time.
    bool ControllerWriteStatus(uint8_t value, uint64_t now_ns);
    const SpiFlashConfig& config() const { return config_; }
    // After every program or erase that changed the contents.
    std::function<void()> on_change;

    // Faults.
    bool busy_forever = false;
    bool status_writes_ignored = false;
    int64_t stuck_address = -1;
    bool erase_never_finishes = false;

    // What the chip saw: every instruction byte, and the programs and erases
    // it carried out (start address and bytes).
    std::vector<uint8_t> instructions;
    struct Operation {
        uint32_t address;
        uint32_t bytes;
    };
    std::vector<Operation> programs;
    std::vector<Operation> erased;

    // A controller with a sequencer of its own (the hub's flash controller)
    // works on the array directly, without the lines: programming only
    // clears bits, and an erase sets the aligned block of `bytes` that holds
    // `address` to 0xFF (0 bytes: the whole chip). Both are recorded and
    // reported through on_change.
    void Program(uint32_t address, const std::vector<uint8_t>& bytes);
    void Erase(uint32_t address, uint32_t bytes);
    // The same for a part's own commit engine, whose time the part keeps
    // (its commit takes it as a whole), under the chip's faults as over the
    // pins: a byte that never programs stays, a busy chip carries out
    // nothing, and an erase that never finishes leaves the chip busy for
    // good. False where the chip carried nothing out.
    bool SequencedProgram(uint32_t address, const std::vector<uint8_t>& bytes);
    bool SequencedErase(uint32_t address, uint32_t bytes);
    // The bytes the last of these changed, for a save of that range alone.
    Operation last_change{0, 0};

private:
    enum class Phase { kInstruction, kAddress, kData, kOutput, kIgnore };
    void Select();
    void Deselect(uint64_t now_ns);
    void TakeByte(uint8_t byte, uint64_t now_ns);
    void StartInstruction(uint8_t opcode, uint64_t now_ns);
    void AddressComplete();
    uint8_t NextOutputByte(uint64_t now_ns);
    bool Writable() const {
        if (config_.dataflash) return true;
        return write_latch_ && (status_ & kStatusProtectBits) == 0;
    }
    bool StartDataFlashInstruction(uint8_t opcode, uint64_t now_ns);
    void ProgramPage(uint64_t now_ns);
    void DeselectDataFlash(uint64_t now_ns);
    void ProgramByte(uint32_t address, uint8_t value);
    void ProgramArray(uint32_t address, const uint8_t* bytes, size_t count);
    void EraseBlock(uint32_t address, uint32_t bytes, uint64_t now_ns);
    bool Protected() const { return (status_ & kStatusProtectBits) != 0; }
    // The bytes of one page as the array keeps it, and a command's address
    // as an index into the array (DataFlash pages of either layout).
    uint32_t PageBytes() const;
    uint32_t ArrayIndex(uint32_t address) const;

    SpiFlashConfig config_;
    std::vector<uint8_t> contents_;
    uint8_t status_ = 0;  // the written bits: block protection and bit 7
    bool write_latch_ = false;
    bool status_write_enabled_ = false;  // 0x50: the next instruction may write the status
    bool word_programming_ = false;      // inside an auto-address-increment sequence
    uint32_t word_address_ = 0;
    uint64_t busy_until_ns_ = 0;
    bool binary_pages_ = true;
    bool binary_page_size_requested_ = false;

    bool selected_ = false;
    bool clock_ = false;
    bool out_ = true;
    Phase phase_ = Phase::kInstruction;
    uint8_t shift_in_ = 0;
    unsigned bits_in_ = 0;
    uint8_t shift_out_ = 0xFF;
    unsigned bits_out_ = 8;
    uint8_t opcode_ = 0;
    uint32_t address_ = 0;
    unsigned address_bytes_ = 0;
    unsigned output_index_ = 0;
    unsigned dummy_bytes_ = 0;  // fast read: bytes to skip after the address
    std::vector<uint8_t> data_;
};

}  // namespace sim::flash
