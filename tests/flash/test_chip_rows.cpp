// Every flash chip the simulated machine fits, driven from the chip's side:
// the parallel parts by their ID (identification, size, program, page size
// and whole-chip erase in their own command set), and the serial chips the
// device models build (identification, read, page program and each erase
// opcode the part has, the whole-chip erase among them, and an opcode it
// lacks doing nothing). A chip row set up wrongly answers the product as a
// wrong part would, so each row is sent its commands here, not only the ones
// a family's own paths happen to send.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "devices/flash/parallel_flash.h"
#include "devices/flash/spi_flash.h"
#include "devices/fortygigabit/fortygigabit_device.h"
#include "devices/queuepair/queuepair_device.h"
#include "sim_machine.h"
#include "sim_pci.h"
#include "test_support.h"

namespace test_chip_rows_cases {

using sim::flash::ParallelCommands;
using sim::flash::ParallelFlash;
using sim::flash::ParallelFlashConfig;
using sim::flash::SpiFlash;

// A byte pattern with no 0xFF and no 0x00, different from its neighbours.
uint8_t Pattern(uint32_t at) { return static_cast<uint8_t>(0x11 + (at * 7 + at / 251) % 0xDD); }

void Fill(std::vector<uint8_t>& contents) {
    for (uint32_t i = 0; i < contents.size(); ++i) contents[i] = Pattern(i);
}

// ------------------------------------------------------------ parallel parts

constexpr uint64_t kLater = 1'000'000'000;  // past any program or erase time

struct ParallelRow {
    uint16_t id;
    ParallelCommands commands;
    uint32_t size;
    uint32_t page_bytes;  // the page-program set's page
};

// The parts' data sheets: ID (maker high), command set, array size.
constexpr ParallelRow kParallelRows[] = {
    {0x012A, ParallelCommands::kProgramVerify, 0x40000, 0}, {0x2002, ParallelCommands::kProgramVerify, 0x10000, 0},
    {0x31B4, ParallelCommands::kProgramVerify, 0x20000, 0}, {0x31B8, ParallelCommands::kProgramVerify, 0x10000, 0},
    {0x31B9, ParallelCommands::kProgramVerify, 0x8000, 0},  {0x31BD, ParallelCommands::kProgramVerify, 0x40000, 0},
    {0x89B4, ParallelCommands::kProgramVerify, 0x20000, 0}, {0x89BD, ParallelCommands::kProgramVerify, 0x40000, 0},
    {0x1F03, ParallelCommands::kJedecByte, 0x10000, 0},     {0x1F05, ParallelCommands::kJedecByte, 0x20000, 0},
    {0x1F07, ParallelCommands::kJedecByte, 0x40000, 0},     {0x1F13, ParallelCommands::kJedecByte, 0x80000, 0},
    {0x1F17, ParallelCommands::kJedecByte, 0x20000, 0},     {0x1F3D, ParallelCommands::kJedecByte, 0x10000, 0},
    {0x2027, ParallelCommands::kJedecByte, 0x10000, 0},     {0xBFB4, ParallelCommands::kJedecByte, 0x10000, 0},
    {0xBFD4, ParallelCommands::kJedecByte, 0x10000, 0},     {0xBFD5, ParallelCommands::kJedecByte, 0x20000, 0},
    {0xBFD6, ParallelCommands::kJedecByte, 0x40000, 0},     {0xBFD7, ParallelCommands::kJedecByte, 0x80000, 0},
    {0x1F35, ParallelCommands::kJedecPage, 0x20000, 128},   {0x1FBA, ParallelCommands::kJedecPage, 0x40000, 256},
    {0x1FDC, ParallelCommands::kJedecPage, 0x8000, 64},     {0xBF3D, ParallelCommands::kJedecPage, 0x10000, 128},
};

// The bus cycles of each command set, as a programmer sends them.
class ParallelBus {
public:
    explicit ParallelBus(ParallelFlash& chip) : chip_(chip) {}
    uint8_t Read(uint32_t at) { return chip_.Read(at, now_); }
    void Write(uint32_t at, uint8_t value) { chip_.Write(at, value, now_); }
    void Unlock() {
        Write(0x5555, 0xAA);
        Write(0x2AAA, 0x55);
    }
    void Wait() { now_ += kLater; }
    uint16_t Identify(ParallelCommands commands) {
        if (commands == ParallelCommands::kProgramVerify) {
            Write(0, 0x90);
        } else {
            Unlock();
            Write(0x5555, 0x90);
        }
        const uint16_t id = static_cast<uint16_t>(Read(0) << 8 | Read(1));
        if (commands == ParallelCommands::kProgramVerify) {
            Write(0, 0xFF);  // any other command leaves the ID mode
        } else {
            Write(0, 0xF0);
        }
        return id;
    }
    void ProgramByte(ParallelCommands commands, uint32_t at, uint8_t value) {
        if (commands == ParallelCommands::kProgramVerify) {
            Write(at, 0x40);
        } else {
            Unlock();
            Write(0x5555, 0xA0);
        }
        Write(at, value);
        Wait();
    }
    void EraseChip(ParallelCommands commands) {
        if (commands == ParallelCommands::kProgramVerify) {
            Write(0, 0x20);
            Write(0, 0x20);
        } else {
            Unlock();
            Write(0x5555, 0x80);
            Unlock();
            Write(0x5555, 0x10);
        }
        Wait();
    }

private:
    ParallelFlash& chip_;
    uint64_t now_ = 0;
};

TEST(ParallelChipRows, EachPartAnswersItsIdHoldsItsSizeProgramsAndErasesWhole) {
    for (const ParallelRow& row : kParallelRows) {
        SCOPED_TRACE(testing::Message() << "part 0x" << std::hex << row.id);
        ParallelFlashConfig config;
        ASSERT_TRUE(sim::flash::ParallelFlashConfigFor(row.id, &config));
        ParallelFlash chip(config);
        ParallelBus bus(chip);
        EXPECT_EQ(bus.Identify(row.commands), row.id);

        // The array is the part's size: its last byte is its own, the
        // address one past it is the first byte again.
        Fill(chip.contents());
        ASSERT_EQ(chip.contents().size(), row.size);
        EXPECT_EQ(bus.Read(row.size - 1), Pattern(row.size - 1));
        EXPECT_EQ(bus.Read(row.size + 3), Pattern(3));

        bus.EraseChip(row.commands);
        bool erased = true;
        for (uint32_t at = 0; at < row.size && erased; ++at) erased = bus.Read(at) == 0xFF;
        EXPECT_TRUE(erased);

        if (row.commands != ParallelCommands::kJedecPage) {
            bus.ProgramByte(row.commands, row.size - 2, 0x5A);
            EXPECT_EQ(bus.Read(row.size - 2), 0x5A);
            EXPECT_EQ(bus.Read(row.size - 3), 0xFF);
            continue;
        }
        // A page loads until a byte of another page arrives, which ends the
        // load and is not written: the page's last byte is kept, the next
        // page's first is not.
        const uint32_t page = row.page_bytes;
        bus.Unlock();
        bus.Write(0x5555, 0xA0);
        bus.Write(2 * page, 0x3C);
        bus.Write(3 * page - 1, 0x4B);
        bus.Write(3 * page, 0x69);
        bus.Wait();
        EXPECT_EQ(bus.Read(2 * page), 0x3C);
        EXPECT_EQ(bus.Read(3 * page - 1), 0x4B);
        EXPECT_EQ(bus.Read(3 * page), 0xFF);
    }
}

// ------------------------------------------------------------- serial chips

// Mode 0, most significant bit first, on the chip's own lines.
class SpiPins {
public:
    explicit SpiPins(SpiFlash& chip) : chip_(chip) {}
    std::vector<uint8_t> Command(const std::vector<uint8_t>& out, size_t in = 0) {
        chip_.Drive(false, false, false, now_);
        for (uint8_t byte : out) {
            for (int bit = 7; bit >= 0; --bit) {
                const bool value = (byte >> bit & 1) != 0;
                chip_.Drive(false, false, value, now_);
                chip_.Drive(false, true, value, now_);
            }
        }
        std::vector<uint8_t> answer(in, 0);
        for (uint8_t& byte : answer) {
            for (int bit = 7; bit >= 0; --bit) {
                chip_.Drive(false, false, false, now_);
                byte = static_cast<uint8_t>(byte | (chip_.DataOut() ? 1 : 0) << bit);
                chip_.Drive(false, true, false, now_);
            }
        }
        chip_.Drive(false, false, false, now_);
        chip_.Drive(true, false, false, now_);
        return answer;
    }
    std::vector<uint8_t> Read(uint32_t at, size_t bytes) {
        return Command({0x03, uint8_t(at >> 16), uint8_t(at >> 8), uint8_t(at)}, bytes);
    }
    // Write enable, the command, then the chip's time to finish it.
    void Written(const std::vector<uint8_t>& command) {
        Command({0x06});
        Command(command);
        now_ += 5 * kLater;
        EXPECT_EQ(Command({0x05}, 1)[0] & 0x01, 0) << "still busy";
    }

private:
    SpiFlash& chip_;
    uint64_t now_ = 0;
};

struct SpiRow {
    const char* name;
    std::string machine;  // a one-function machine whose model fits the chip
    uint8_t maker;
    uint8_t type;
    uint32_t size;
    // The part's erase opcodes with the bytes each erases (0: the whole
    // chip), and opcodes of other parts it does not take.
    std::vector<std::pair<uint8_t, uint32_t>> erases;
    std::vector<uint8_t> not_erases;
};

constexpr const char* kFortyLine =
    "pci 0000:0d:00.0 id=8086:1572 subsystem=8086:0001 class=020000 bar0=mem:0xe0000000:16M model=fortygigabit "
    "mac=001b21400d00 flash=256K";

const std::vector<SpiRow>& SpiRows() {
    static const std::vector<SpiRow> rows = {
        // The 40-gigabit function's own chip: 256-byte sectors, 64 KB
        // blocks, 0xC7 for the whole chip and no 0x60.
        {"forty-gigabit C224", std::string(kFortyLine) + "\n", 0xC2, 0x24, 0x40000,
         {{0x20, 256}, {0xD8, 0x10000}, {0xC7, 0}}, {0x60, 0x52}},
        // A chip of another ID on that function erases as the common part.
        {"forty-gigabit other ID", std::string(kFortyLine) + " flash-id=0xEF40\n", 0xEF, 0x40, 0x40000,
         {{0x20, 0x1000}, {0xD8, 0x10000}, {0xC7, 0}, {0x60, 0}}, {0x52}},
        // The queue-pair board's chip: 64 KB sectors by 0xD8, 0xC7 whole.
        {"queue pair", "pci 0000:03:00.0 id=1678:0100 subsystem=1678:0001 class=020000 bar0=mem:0xf0300000:4K "
                       "model=queue-pair mac=001234567803\n",
         0xFF, 0xFF, 1u << 20, {{0xD8, 0x10000}, {0xC7, 0}}, {0x20, 0x60}},
    };
    return rows;
}

SpiFlash* ChipOf(sim::Machine& machine, const std::string& name) {
    if (name == "queue pair") {
        sim::PciFunction* function = machine.pci->Find(0, 3, 0, 0);
        auto* model = function != nullptr ? dynamic_cast<sim::queuepair::QueuePairFunction*>(function->model.get())
                                          : nullptr;
        return model != nullptr ? &model->board().flash() : nullptr;
    }
    sim::PciFunction* function = machine.pci->Find(0, 0x0D, 0, 0);
    sim::fortygigabit::FortygigabitDevice* device =
        function != nullptr ? sim::fortygigabit::DeviceOf(*function) : nullptr;
    return device != nullptr ? device->chip() : nullptr;
}

TEST(SerialChipRows, EachModelsChipAnswersItsIdReadsProgramsAndErasesByItsOwnOpcodes) {
    for (const SpiRow& row : SpiRows()) {
        SCOPED_TRACE(row.name);
        testing_support::ScopedMachine machine(row.machine);
        SpiFlash* chip = ChipOf(*machine, row.name);
        ASSERT_NE(chip, nullptr);
        ASSERT_EQ(chip->Size(), row.size);
        SpiPins pins(*chip);
        const std::vector<uint8_t> id = pins.Command({0x9F}, 2);
        EXPECT_EQ(id, (std::vector<uint8_t>{row.maker, row.type}));

        Fill(chip->contents());
        EXPECT_EQ(pins.Read(row.size - 2, 4),
                  (std::vector<uint8_t>{Pattern(row.size - 2), Pattern(row.size - 1), Pattern(0), Pattern(1)}));

        // Each erase clears its aligned block around an address inside it,
        // and nothing on either side.
        for (const auto& [opcode, bytes] : row.erases) {
            SCOPED_TRACE(testing::Message() << "erase 0x" << std::hex << int(opcode));
            Fill(chip->contents());
            const uint32_t block = bytes == 0 ? row.size : bytes;
            const uint32_t first = bytes == 0 ? 0 : 2 * block;
            const uint32_t inside = first + block / 2 + 3;
            pins.Written(bytes == 0 ? std::vector<uint8_t>{opcode}
                                    : std::vector<uint8_t>{opcode, uint8_t(inside >> 16), uint8_t(inside >> 8),
                                                           uint8_t(inside)});
            uint32_t left = 0;
            for (uint32_t at = first; at < first + block; ++at) left += chip->contents()[at] != 0xFF;
            EXPECT_EQ(left, 0u) << "bytes the erase left";
            if (bytes != 0) {
                EXPECT_EQ(chip->contents()[first - 1], Pattern(first - 1));
                EXPECT_EQ(chip->contents()[first + block], Pattern(first + block));
            }
        }
        for (uint8_t opcode : row.not_erases) {
            SCOPED_TRACE(testing::Message() << "opcode 0x" << std::hex << int(opcode));
            Fill(chip->contents());
            pins.Written({opcode, 0x00, 0x10, 0x00});
            pins.Written({opcode});
            uint32_t changed = 0;
            for (uint32_t at = 0; at < row.size; ++at) changed += chip->contents()[at] != Pattern(at);
            EXPECT_EQ(changed, 0u);
        }

        // A page program clears bits of what it lands on, nothing more.
        std::fill(chip->contents().begin() + 0x300, chip->contents().begin() + 0x310, 0xFF);
        pins.Written({0x02, 0x00, 0x03, 0x04, 0xA5, 0x3C});
        EXPECT_EQ(pins.Read(0x303, 4), (std::vector<uint8_t>{0xFF, 0xA5, 0x3C, 0xFF}));
    }
}

}  // namespace test_chip_rows_cases
